/*
 * Brings a destination folder in step with a mirror plan: removals first, then moves, then folders
 * left empty. carryOut turns the plan into steps, writes them to a journal in that folder, runs
 * them and deletes the journal. A journal still there means a run was killed midway, and
 * finishWhatAKilledRunLeft runs its steps again, so each step looks at what is on the disk before
 * it acts. That call has to come before carryOut for the same folder, which overwrites the
 * journal. logText turns either outcome into lines for the log.
 */
#include "MirrorSteps.h"
#include "Localisation.h"
#include "RecordFiles.h"

#include <juce_myModule/juce_myModule.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <map>
#include <set>
#include <unistd.h>

namespace
{
// First field of the journal; a file that starts with anything else is read as holding no steps.
constexpr const char* journalMagic = "QevFormatConverter mirror journal 1";

/** One step as the journal holds it: its kind ("remove", "move", "folder") and its fields. */
struct Step
{
    std::string kind;
    // By kind: "remove" has the output and the input it was made from; "move" has from, to, input
    // and command line; "folder" has its path.
    std::vector<std::string> fields;
};

// "/card/A/x.wav" gives "/card/A"; a path without a slash comes back whole.
std::string parentOf (const std::string& path) { return path.substr (0, path.find_last_of ('/')); }

std::string journalPathOf (const juce::String& destinationFolder)
{
    return juce::PathText::toBytes (destinationFolder) + "/" + MirrorSteps::journalName;
}

void addField (std::string& text, const std::string& field)
{
    // The size counts bytes, so "move" is written as "4 move" and a line end; with it a reader can
    // take a path that itself holds a line end as one field.
    text += std::to_string (field.size()) + " " + field + "\n";
}

/** Writes the journal whole and out to the card before any step: 0, or the system's error. */
int writeJournal (const std::string& path, const std::vector<Step>& steps)
{
    std::string text;
    addField (text, journalMagic);

    for (const auto& step : steps)
    {
        addField (text, step.kind);

        for (const auto& field : step.fields)
            addField (text, field);
    }

    const auto fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        return errno;

    // The sync comes before the first step, so that the steps are on the storage by the time
    // anything there changes.
    auto ok = juce::PosixFiles::writeAll (fd, text.data(), text.size()) && ::fdatasync (fd) == 0;
    // Kept before close, which may set errno itself.
    const auto error = errno;
    // close stands on the left of && so that it runs even after a failed write.
    ok = ::close (fd) == 0 && ok;
    // A failure with errno at zero becomes EIO, since 0 tells the caller that the journal is
    // written.
    return ok ? 0 : (error != 0 ? error : EIO);
}

/** The steps of a journal; empty when there is none, or it is not whole (a kill while it was
    written: no step had begun). */
std::vector<Step> readJournal (const std::string& path)
{
    // As long as its steps make it: no cap on its size.
    const auto read = RecordFiles::readFields (path, std::numeric_limits<std::size_t>::max());

    if (!read.has_value())
        return {};

    const auto& fields = *read;

    if (fields.empty() || fields[0] != journalMagic)
        return {};

    std::vector<Step> steps;

    for (size_t i = 1; i < fields.size();)
    {
        const auto& kind = fields[i];
        // Number of fields after the kind; 0 marks an unknown kind, which rejects the whole
        // journal.
        const size_t count = kind == "remove" ? 2 : kind == "move" ? 4 : kind == "folder" ? 1 : 0;

        // The step's last field is at i + count: a "move" at 1 needs fields 2 to 5, so at least 6
        // in all. A step cut short drops the earlier ones too.
        if (count == 0 || i + count >= fields.size())
            return {};

        steps.push_back (
            { kind, { fields.begin() + (long) i + 1, fields.begin() + (long) (i + 1 + count) } });
        i += 1 + count;
    }

    return steps;
}

/** Does each step, each one again where a killed run had done it already. */
MirrorSteps::Done
doSteps (const std::vector<Step>& steps, const ConversionRecords* records, const ConversionRecords& makers)
{
    MirrorSteps::Done done;
    // A set, so a folder that lost or gained several files is reported once.
    std::set<std::string> touched;
    const auto failed = [&done] (const std::string& path, int error)
    { done.failed.add (juce::PathText::fromBytes (path) + ": " + juce::String (::strerror (error))); };

    for (const auto& step : steps)
    {
        const auto& f = step.fields;

        if (step.kind == "remove")
        {
            // Only the output its note still names: a file written there since stays.
            const auto output = juce::PathText::fromBytes (f[0]);

            // An output already gone, as after a killed run, is passed over without a failure.
            if (!juce::PosixFiles::entryExists (f[0])
                || makers.makerOf (output) != juce::PathText::fromBytes (f[1]))
                continue;

            if (juce::PosixFiles::removeRegularFile (f[0]))
            {
                done.removed.add (output);
                touched.insert (parentOf (f[0]));
            }
            else
                failed (f[0], errno);
        }
        else if (step.kind == "move")
        {
            const auto& from = f[0];
            const auto& to = f[1];
            const auto input = juce::PathText::fromBytes (f[2]);

            // After a kill between the rename and the notes, from is gone and to exists: the
            // rename is skipped, but the notes below are still written. A target already taken is
            // not renamed over.
            if (juce::PosixFiles::entryExists (from) && !juce::PosixFiles::entryExists (to))
            {
                if (const auto error = juce::PosixFiles::makeFolders (parentOf (to), 0755); error != 0)
                {
                    failed (parentOf (to), error);
                    // Leaves out the notes as well, as the output has not moved.
                    continue;
                }

                if (const auto error = juce::PosixFiles::renameKeepingTimes (from, to); error != 0)
                {
                    failed (from, error);
                    continue;
                }

                // logText looks up the reason by this same text, built from the plan's move, so
                // both must keep the same form.
                done.moved.add (juce::PathText::fromBytes (from) + " → " + juce::PathText::fromBytes (to));
                touched.insert (parentOf (from));
                touched.insert (parentOf (to));
            }

            // The notes follow the output, so that the next run finds it up to date.
            if (juce::PosixFiles::entryExists (to)
                && makers.makerOf (juce::PathText::fromBytes (to)) != input)
            {
                juce::CommandRunner::CommandInfo command;
                command.inputPath = input;
                command.outputPath = juce::PathText::fromBytes (to);
                command.commandLine = juce::PathText::fromBytes (f[3]);

                if (records != nullptr)
                    records->write (command, ConversionRecords::stateOf (input));

                // Noted last, because the condition above tests the maker: a kill before this line
                // makes the next run write the record again.
                makers.noteMaker (command.outputPath, input);
            }
        }
        else if (step.kind == "folder")
        {
            // Only when it holds nothing: rmdir refuses a folder that does.
            if (juce::PosixFiles::isFolder (f[0]) && juce::PosixFiles::removeEmptyFolder (f[0]))
            {
                done.foldersRemoved.add (juce::PathText::fromBytes (f[0]));
                touched.insert (parentOf (f[0]));
            }
        }
    }

    // A later step may have removed a touched folder: removing /card/A/x.wav touches /card/A, and
    // if /card/A then goes as empty, only /card is left to report.
    for (const auto& folder : touched)
        if (juce::PosixFiles::isFolder (folder))
            done.foldersTouched.push_back (folder);

    return done;
}
} // namespace

namespace MirrorSteps
{
Done carryOut (const MirrorPlan& plan,
               const juce::String& destinationFolder,
               const ConversionRecords* records,
               const ConversionRecords& makers)
{
    // An empty destination would put the journal at the root of the file system.
    if (plan.changesNothing() || destinationFolder.isEmpty())
        return {};

    std::vector<Step> steps;

    // The maker is looked up now and stored, so that doSteps can tell whether the output has since
    // been made from another input.
    for (const auto& removal : plan.removals)
        steps.push_back ({ "remove",
                           { juce::PathText::toBytes (removal.output),
                             juce::PathText::toBytes (makers.makerOf (removal.output)) } });

    for (const auto& move : plan.moves)
        steps.push_back ({ "move",
                           { juce::PathText::toBytes (move.from),
                             juce::PathText::toBytes (move.to),
                             juce::PathText::toBytes (move.input),
                             juce::PathText::toBytes (move.commandLine) } });

    // Last, since removals and moves are what empty these folders. The plan's order is kept, so a
    // nested folder has to be listed before its parent.
    for (const auto& folder : plan.foldersToRemove)
        steps.push_back ({ "folder", { juce::PathText::toBytes (folder) } });

    const auto journal = journalPathOf (destinationFolder);

    // Without a journal nothing is done: a kill could leave a step half done for good.
    if (const auto error = writeJournal (journal, steps); error != 0)
    {
        ::unlink (journal.c_str());
        // No step has run; the journal's own failure is all that is reported.
        Done notDone;
        notDone.failed.add (juce::PathText::fromBytes (journal) + ": " + juce::String (::strerror (error)));
        return notDone;
    }

    // A step that fails is reported in done but not kept for later, as the journal goes either
    // way.
    auto done = doSteps (steps, records, makers);
    ::unlink (journal.c_str());
    return done;
}

Done finishWhatAKilledRunLeft (const juce::String& destinationFolder,
                               const ConversionRecords* records,
                               const ConversionRecords& makers)
{
    const auto journal = journalPathOf (destinationFolder);

    if (!juce::PosixFiles::entryExists (journal))
        return {};

    // A journal that is not whole gives no steps and is deleted all the same.
    auto done = doSteps (readJournal (journal), records, makers);
    ::unlink (journal.c_str());
    return done;
}

// Without a plan the lines carry no reasons; with nothing done the text is empty.
juce::String logText (const Done& done, const MirrorPlan* plan)
{
    juce::String text;
    std::map<juce::String, juce::String> whyRemoved, whyMoved;

    if (plan != nullptr)
    {
        for (const auto& removal : plan->removals)
            whyRemoved[removal.output] = removal.why;

        for (const auto& move : plan->moves)
            whyMoved[move.from + " → " + move.to] = move.why;
    }

    const auto because = [] (const std::map<juce::String, juce::String>& whys, const juce::String& key)
    {
        const auto known = whys.find (key);
        return known != whys.end() ? " (" + known->second + ")" : juce::String();
    };

    for (const auto& output : done.removed)
        text << juce::translate ("Removed from the card") << ": " << output << because (whyRemoved, output)
             << "\n";

    for (const auto& move : done.moved)
        text << juce::translate ("Moved on the card") << ": " << move << because (whyMoved, move) << "\n";

    for (const auto& folder : done.foldersRemoved)
        text << juce::translate ("Removed, left empty") << ": " << folder << "\n";

    for (const auto& failure : done.failed)
        text << juce::translate ("Could not keep the card in step") << ": " << failure << "\n";

    return text;
}

juce::String filesNotMadeText (int count)
{
    if (count <= 0)
        return {};

    // One file has a sentence of its own; for more, the count takes the place of %1, as in "3
    // files on the card".
    return count == 1
               ? juce::translate ("1 file on the card that this program did not make was left as it is")
               : LocalisableText{
                     "%1 files on the card that this program did not make were left as "
                     "they are",
                     { juce::String (count) }
                 }.translated();
}
} // namespace MirrorSteps
