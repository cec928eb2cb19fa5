#include "CardMend.h"

#include "PlayerOrder.h"

#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <tuple>
#include <map>

namespace CardMend
{
namespace
{
std::string parentOf (const std::string& path) { return path.substr (0, path.find_last_of ('/')); }

/** At most this many failures are named on the closing line; the log names each. */
constexpr int namedOnClosingLine = 3;

juce::String
closingLineFor (const std::vector<juce::String>& notDone, const juce::String& flushError, bool stopped)
{
    if (notDone.empty() && flushError.isEmpty() && !stopped)
        return juce::translate ("Everything is written: the card can be removed.");

    juce::StringArray why;

    for (size_t i = 0; i < notDone.size() && i < (size_t) namedOnClosingLine; ++i)
        why.add (notDone[i]);

    if (notDone.size() > (size_t) namedOnClosingLine)
        why.add (LocalisableText{ "%1 more", { juce::String ((int) notDone.size() - namedOnClosingLine) } }
                     .translated());

    if (flushError.isNotEmpty())
        why.add (
            LocalisableText{ "the card could not be written completely: %1", { flushError } }.translated());

    if (stopped)
        why.add (juce::translate ("stopped before the end; run --fix again"));

    return LocalisableText{ "Not everything is written: %1", { why.joinIntoString ("; ") } }.translated();
}
/** The folders to put in the player's order. Where the listing is the card's order, every
    folder: one that is in order costs a listing. Where it is not (exfat-fuse shows the
    entries made since it was mounted in another order), each folder put in order moves every
    file: only those found out of order, freshly mounted, and those the mend changed. */
std::vector<std::string> foldersToOrder (const std::vector<std::string>& folders,
                                         const CardCheck::Card& card,
                                         const CardCheck::Target& target,
                                         const std::set<std::string>& changed,
                                         PlayerOrder::OrderKeeping keeping)
{
    if (keeping != PlayerOrder::OrderKeeping::unlisted)
        return folders;

    std::set<std::string> outOfOrder;

    for (const auto& folder : CardCheck::judge (card, target).folders)
        for (const auto& finding : folder.findings)
            if (finding.kind == CardCheck::Kind::notInOrder)
                outOfOrder.insert (folder.path);

    std::vector<std::string> chosen;

    for (const auto& folder : folders)
        if (outOfOrder.count (folder) > 0 || changed.count (folder) > 0)
            chosen.push_back (folder);

    return chosen;
}

/** Where the listing is not the card's order, a folder whose files were all just moved in
    order is in order, whatever the listing shows until the card is mounted again. */
void dropOrderFindings (CardCheck::Report& report, const std::set<std::string>& ordered)
{
    for (auto& folder : report.folders)
    {
        if (ordered.count (folder.path) == 0)
            continue;

        auto& findings = folder.findings;
        const auto before = findings.size();
        findings.erase (std::remove_if (findings.begin(),
                                        findings.end(),
                                        [] (const CardCheck::Finding& f)
                                        { return f.kind == CardCheck::Kind::notInOrder; }),
                        findings.end());
        report.counts[(size_t) CardCheck::Kind::notInOrder] -= (int) (before - findings.size());
    }

    report.folders.erase (std::remove_if (report.folders.begin(),
                                          report.folders.end(),
                                          [] (const CardCheck::FolderReport& f)
                                          { return f.findings.empty(); }),
                          report.folders.end());
}
} // namespace

Outcome mend (const std::string& top,
              const CardCheck::Report& report,
              const CardCheck::Card& card,
              const CardCheck::Target& target,
              const CardFix::Log& log,
              const Convert& convert,
              const StopRequested& stopRequested)
{
    auto plan = CardFix::plan (report, card);
    auto read = card;
    int putBack = 0, removed = 0, rewritten = 0, converted = 0, left = 0, failed = 0;
    std::vector<juce::String> notDone;

    // Each step's failures are named on its own line; the closing line names them again.
    const auto tally = [&] (bool done, int& count, const std::string& path)
    {
        if (done)
            ++count;
        else
        {
            ++failed;
            notDone.push_back (juce::PathText::fromBytes (path));
        }

        return done;
    };

    for (const auto& folder : plan.putBacks)
        tally (CardFix::putBack (folder, log), putBack, folder);

    // A mend killed after a converted file came in, before its source of another name went.
    std::vector<std::string> notRemoved;
    removed += CardFix::finishReplacements (top, log, notRemoved);
    failed += (int) notRemoved.size();

    for (const auto& path : notRemoved)
        notDone.push_back (juce::PathText::fromBytes (path));

    // Files that waited were not read: what is to be done with them is known once they are
    // back. A waiting folder that could not be emptied stays for the next run.
    if (!plan.putBacks.empty() || removed > 0 || !notRemoved.empty())
    {
        read = CardCheck::read (top);
        plan = CardFix::plan (CardCheck::judge (read, target), read);
    }

    std::set<std::string> changedFolders, changedFiles;

    for (const auto& path : plan.removals)
    {
        tally (CardFix::remove (path, log), removed, path);
        changedFolders.insert (parentOf (path));
    }

    std::set<std::string> notRewritten;
    const auto rewriteAll =
        [&] (const std::vector<std::string>& paths, juce::WavNormaliser::SampleExtent extent)
    {
        for (const auto& path : paths)
            if (!stopRequested())
            {
                if (!tally (CardFix::rewrite (path, log, extent), rewritten, path))
                    notRewritten.insert (path);

                changedFolders.insert (parentOf (path));
                changedFiles.insert (path);
            }
    };

    rewriteAll (plan.rewritesToTheEnd, juce::WavNormaliser::SampleExtent::toTheEnd);
    rewriteAll (plan.rewrites, juce::WavNormaliser::SampleExtent::asDeclared);

    // FFmpeg would read no further than the header's size: a file whose samples past it
    // could not be kept by the rewrite is not converted either.
    plan.conversions.erase (std::remove_if (plan.conversions.begin(),
                                            plan.conversions.end(),
                                            [&] (const std::string& path)
                                            { return notRewritten.count (path) > 0; }),
                            plan.conversions.end());

    // The names the converted files take are decided first, from what the folder holds:
    // two sources never aim at one name, and none at a file that stays.
    std::map<std::string, std::string> nameOfSource;
    juce::StringArray inputs;

    for (const auto& newName : CardFix::namesFor (read, plan.conversions))
    {
        if (newName.name.empty())
        {
            log (LocalisableText{
                "Left for you: %1 (%2)",
                { juce::PathText::fromBytes (newName.source), newName.whyLeft.translated() } }
                     .translated());
            ++left;
            continue;
        }

        if (!newName.whyNamed.isEmpty())
            log (newName.whyNamed.translated());

        nameOfSource[newName.source] = newName.name;
        inputs.add (juce::PathText::fromBytes (newName.source));
    }

    // One run for every file, into a hidden folder at the top, each keeping its folder
    // below it: the originals stay whole in their places until each complete new file
    // takes its place by a rename, which the player's order of its folder makes at its turn.
    std::vector<CardFix::Converted> convertedFiles;
    const auto newFiles = CardFix::newFilesFolderIn (top);

    if (!inputs.isEmpty() && !stopRequested())
    {
        RunOutputs::Destination destination;
        destination.folder = juce::PathText::fromBytes (newFiles);
        destination.droppedFolders.add (juce::PathText::fromBytes (top));
        juce::PosixFiles::makeFolders (newFiles, 0755);

        for (const auto& output : convert (inputs, destination))
        {
            const auto source = juce::PathText::toBytes (output.input);

            if (const auto name = nameOfSource.find (source); name != nameOfSource.end())
                convertedFiles.push_back ({ source, juce::PathText::toBytes (output.output), name->second });
        }

        // Each file not converted has its block, with FFmpeg's reason, in the log above.
        for (const auto& input : inputs)
            if (std::none_of (convertedFiles.begin(),
                              convertedFiles.end(),
                              [&] (const CardFix::Converted& c)
                              { return c.source == juce::PathText::toBytes (input); }))
            {
                ++failed;
                notDone.push_back (LocalisableText{ "%1 (not converted)", { input } }.translated());
            }
    }

    // Told to stop, the converted files still take their places; the order waits for the
    // next run.
    const bool stopped = stopRequested();
    CardFix::noteReplacements (top, convertedFiles);
    const auto keeping = PlayerOrder::orderKeepingOf (top);
    const auto settled =
        CardFix::settle (foldersToOrder (plan.folders, read, target, changedFolders, keeping),
                         convertedFiles,
                         top,
                         !stopped,
                         log);
    converted += settled.converted;
    failed += settled.failed;
    notDone.insert (notDone.end(), settled.notDone.begin(), settled.notDone.end());
    changedFolders.insert (settled.changedFolders.begin(), settled.changedFolders.end());
    changedFiles.insert (settled.newFiles.begin(), settled.newFiles.end());

    // New files that did not come in are made again by the next run.
    if (!inputs.isEmpty())
    {
        CardFix::remove (newFiles, [] (const juce::String&) {});
        changedFolders.insert (top);
    }

    const auto flushError = CardFix::flush (top);

    // Only what the mend touched is read again: what it wrote, and the order of the folders
    // it wrote into, must stand as it says.
    auto after = CardCheck::judge (CardCheck::readAgain (read, changedFolders, changedFiles), target);

    if (keeping == PlayerOrder::OrderKeeping::unlisted)
        dropOrderFindings (after, settled.orderedFolders);

    if (!stopped)
        for (const auto& folder : after.folders)
            for (const auto& finding : folder.findings)
            {
                const auto path = finding.name.empty() ? folder.path : folder.path + "/" + finding.name;
                // Names, case and empty files are the user's: the mend never touches them.
                const bool wroteIt = ((finding.kind == CardCheck::Kind::notCanonical
                                       || finding.kind == CardCheck::Kind::notChosenFormat)
                                      && changedFiles.count (path) > 0)
                                     || (finding.kind == CardCheck::Kind::notInOrder
                                         && changedFolders.count (folder.path) > 0);

                if (wroteIt)
                    notDone.push_back (juce::PathText::fromBytes (path) + " (" + finding.what.translated()
                                       + ")");
            }

    juce::StringArray done;

    const std::tuple<int, const char*, const char*> counts[] = {
        { putBack, "%1 folders of waiting files put back", "1 folder of waiting files put back" },
        { removed, "%1 removed", nullptr },
        { rewritten, "%1 rewritten", nullptr },
        { converted, "%1 converted", nullptr },
        { settled.reordered, "%1 folders put in order", "1 folder put in order" },
        { left, "%1 left for you", nullptr },
        { failed, "%1 failed", nullptr },
    };

    for (const auto& [n, key, keyForOne] : counts)
        if (n > 0)
            done.add (n == 1 && keyForOne != nullptr
                          ? juce::translate (keyForOne)
                          : LocalisableText{ key, { juce::String (n) } }.translated());

    log (
        done.isEmpty()
            ? juce::translate ("Nothing to mend.")
            : LocalisableText{ "Mended: %1", { done.joinIntoString (juce::translate (", ")) } }.translated());

    if (!stopped && !after.isClean())
        log (LocalisableText{ "Left for you: %1", { after.countsLine() } }.translated());

    Outcome outcome;
    outcome.closingLine = closingLineFor (notDone, flushError, stopped);
    outcome.clean = !stopped && after.isClean() && notDone.empty() && flushError.isEmpty();
    log (outcome.closingLine);
    return outcome;
}
} // namespace CardMend
