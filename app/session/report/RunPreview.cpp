/*
 * Turns a finished plan into lists that can be shown, and those lists into text; nothing here
 * touches a file beyond asking whether an output exists. fromPlan sorts the plan's conversions
 * into those to do and those up to date, and copies its moves, removals, skipped lines and room.
 * It leaves playlists and aStoppedRunLeftWork at their defaults, so whoever knows them has to set
 * them before logText is called. logText writes the sections in a fixed order, and summaryText
 * gives only four counts.
 */
#include "RunPreview.h"
#include "ConversionReport.h"
#include "Localisation.h"
#include "OutputRoom.h"
#include "RunPlan.h"

namespace
{
// Maps a record's reason to the preview's own. noRecord and upToDate share the fallback
// noRecordYet. The switch has no default, so a compiler that warns about unhandled enum values can
// point out a kind added later.
RunPreview::Why whyOf (ConversionRecords::Reason::Kind kind)
{
    using Kind = ConversionRecords::Reason::Kind;
    using Why = RunPreview::Why;

    switch (kind)
    {
        case Kind::inputChanged: return Why::inputChanged;
        case Kind::optionsChanged: return Why::optionsChanged;
        case Kind::outputChanged: return Why::outputChanged;
        case Kind::recordUnusable: return Why::recordUnusable;
        case Kind::noRecord:
        case Kind::upToDate: break;
    }

    return Why::noRecordYet;
}

// Singular and plural are two whole keys, so that a translation can word each freely; only the
// plural has a %1 for the count.
juce::String countedHeading (const char* oneKey, const char* manyKey, int count)
{
    return count == 1 ? juce::translate (oneKey)
                      : LocalisableText{ manyKey, { juce::String (count) } }.translated();
}
} // namespace

RunPreview RunPreview::fromPlan (const RunPlan& plan, bool onlyNewAndChangedFiles)
{
    RunPreview preview;
    preview.stopped = plan.stopped;

    // A stopped plan yields the flag alone. logText and summaryText both test it first, so the
    // empty lists are not mistaken for a run with nothing to do.
    if (plan.stopped)
        return preview;

    // The commands a stopped run left run first, before the list's own.
    for (const auto& command : plan.queuedKept)
        preview.toConvert.push_back ({ ConversionCommand::displayableLine (command.inputPath),
                                       command.outputPath,
                                       Why::leftByAStoppedRun,
                                       {} });

    for (const auto& conversion : plan.lines.conversions)
    {
        const auto line = ConversionCommand::displayableLine (conversion.line);

        // An up-to-date line is listed by its input alone and needs no why, so it is done with
        // before the reasons are looked up.
        if (conversion.upToDate)
        {
            preview.upToDate.add (line);
            continue;
        }

        const auto output = conversion.output.getFullPathName();
        // newFile is the starting point and stays unless one of the two branches below finds a
        // better reason.
        Conversion planned{ line, output, Why::newFile, {} };

        // A reason recorded in the plan goes before the test for an existing output. Both maps are
        // keyed by the output's full path, so the lookup needs the same text as output. A reason
        // without a kind counts as noRecordYet, yet keeps its words in detail, which logText
        // prefers.
        if (const auto because = plan.convertedAgainBecause.find (output);
            because != plan.convertedAgainBecause.end())
        {
            const auto kind = plan.convertedAgainKind.find (output);
            planned.why = kind != plan.convertedAgainKind.end() ? whyOf (kind->second) : Why::noRecordYet;
            planned.detail = because->second;
        }
        else if (!onlyNewAndChangedFiles && conversion.output.existsAsFile())
            planned.why = Why::everyFileConverted;

        preview.toConvert.push_back (planned);
    }

    // Keeping the card in step: its removals and moves come before any conversion, and a
    // moved output's file is up to date once moved.
    for (const auto& move : plan.mirror.moves)
        preview.toMove.push_back ({ move.from, move.to });

    for (const auto& removal : plan.mirror.removals)
        preview.toRemove.add (removal.output);

    preview.leftForTheUser = plan.mirror.filesNotMadeNames;

    for (const auto& skipped : plan.queuedLeftOut)
        preview.notConverted.add (skipped);

    // A line a stopped run left queued is among the conversions already, first.
    for (const auto& skipped : plan.lines.skipped)
        if (!skipped.input.queuedByTheStoppedRun)
            preview.notConverted.add (skipped.input);

    // The values follow the order of Room's fields: place, freeNow, freeAfter, afterIsAtLeast.
    // With 10 bytes free and 4 needed, 6 are left; when the need is an upper bound, those 6 are
    // the least that will be left. The difference goes below zero when the outputs need more than
    // is free, and is kept so here.
    for (const auto& disk : plan.room)
        preview.room.push_back (
            { disk.place, disk.freeBytes, disk.freeBytes - disk.needs, disk.needsAtMost });

    preview.roomNotes = plan.roomNotes;
    preview.recordsUnusable = plan.recordsUnusable;
    return preview;
}

// Each value has its own case and there is no default; the empty text at the end is reached only
// by a number outside the enum.
juce::String RunPreview::whyText (Why why)
{
    switch (why)
    {
        case Why::newFile: return juce::translate ("new");
        case Why::inputChanged: return juce::translate ("the input changed");
        case Why::optionsChanged: return juce::translate ("the options changed");
        case Why::outputChanged: return juce::translate ("its output changed");
        case Why::noRecordYet: return juce::translate ("no record yet");
        case Why::recordUnusable: return juce::translate ("its record cannot be used");
        case Why::everyFileConverted:
            return juce::translate ("its output is written again: every file is converted");
        case Why::leftByAStoppedRun: return juce::translate ("left by the stopped run, converted first");
    }

    return {};
}

// Builds the text from top to bottom. The sections that list files close with a blank line of
// their own, so leaving out an empty one leaves no gap.
juce::String RunPreview::logText() const
{
    juce::String text;
    text << juce::translate ("Preview: what a run would do. Nothing was changed.") << "\n\n";

    if (stopped)
        return text + juce::translate ("The preview was stopped before it had looked at everything.") + "\n";

    if (aStoppedRunLeftWork)
        text << juce::translate ("a stopped run left work to finish; the next run finishes it") << "\n\n";

    if (recordsUnusable.isNotEmpty())
        text << recordsUnusable << "\n\n";

    for (const auto& note : roomNotes)
        text << note << "\n\n";

    if (!toConvert.empty())
    {
        // The heading counts the same vector that the loop prints, so the commands left by a
        // stopped run are included in the number.
        text << countedHeading ("To convert: 1 file", "To convert: %1 files", (int) toConvert.size()) << "\n";

        for (const auto& conversion : toConvert)
        {
            // What changed, in the records' words, says more than its kind.
            text << "  " << conversion.input << " => " << conversion.output << "\n    ("
                 << (conversion.detail.isNotEmpty() ? conversion.detail : whyText (conversion.why)) << ")\n";
        }

        text << "\n";
    }

    if (!upToDate.isEmpty())
        text << ConversionReport::upToDateLogText (upToDate);

    if (!toMove.empty())
    {
        text << countedHeading ("To move: 1 file", "To move: %1 files", (int) toMove.size()) << "\n";

        for (const auto& move : toMove)
            text << "  " << move.from << " -> " << move.to << "\n";

        text << "\n";
    }

    if (!toRemove.isEmpty())
    {
        text << countedHeading ("To remove: 1 file", "To remove: %1 files", toRemove.size()) << "\n";

        for (const auto& path : toRemove)
            text << "  " << path << "\n";

        text << "\n";
    }

    if (!leftForTheUser.isEmpty())
    {
        text << countedHeading ("Left as they are, not made by this program: 1 file",
                                "Left as they are, not made by this program: %1 files",
                                leftForTheUser.size())
             << "\n";

        for (const auto& path : leftForTheUser)
            text << "  " << path << "\n";

        text << "\n";
    }

    if (!playlists.isEmpty())
    {
        text << countedHeading ("Playlists to write once the files have ended: 1",
                                "Playlists to write once the files have ended: %1",
                                playlists.size())
             << "\n";

        for (const auto& path : playlists)
            text << "  " << path << "\n";

        text << "\n";
    }

    for (const auto& skipped : notConverted)
        text << ConversionReport::skippedInputLogText (skipped);

    // Only what would change a file counts here: conversions, moves, removals and playlists.
    // Up-to-date files, files left for the user and lines not converted may have been listed
    // above, and this sentence still follows.
    if (toConvert.empty() && toMove.empty() && toRemove.isEmpty() && playlists.isEmpty())
        text << juce::translate ("Nothing to do: a run would change nothing.") << "\n\n";

    // The room comes last, one line a disk. A negative freeAfter is shown as 0, since a disk
    // cannot have less than nothing free: 10 free and 12 needed gives 0, not -2. afterIsAtLeast
    // picks the wording, and both wordings take the same three values.
    for (const auto& disk : room)
        text << LocalisableText{ disk.afterIsAtLeast ? "Room on %1: %2 free now, at least %3 after the run"
                                                     : "Room on %1: %2 free now, %3 after the run",
                                 { disk.place,
                                   OutputRoom::sizeText (disk.freeNow),
                                   OutputRoom::sizeText (juce::jmax ((juce::int64) 0, disk.freeAfter)) } }
                    .translated()
             << "\n";

    return text;
}

// Gives the counts even when they are all zero. Conversions include those left by a stopped run;
// lines not converted, playlists and files left for the user are not mentioned.
juce::String RunPreview::summaryText() const
{
    if (stopped)
        return juce::translate ("Preview stopped; nothing was changed");

    return LocalisableText{
        "Preview: %1 to convert, %2 up to date, %3 to move, %4 to remove; nothing was changed",
        { juce::String ((int) toConvert.size()),
          juce::String (upToDate.size()),
          juce::String ((int) toMove.size()),
          juce::String (toRemove.size()) }
    }.translated();
}
