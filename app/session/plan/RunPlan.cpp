#include "RunPlan.h"
#include "PlayerOrder.h"
#include "RoomCheck.h"

#include <algorithm>
#include <map>
#include <set>

namespace
{
/** A folder still to be made will be on the file system of its nearest existing one. */
std::string nearestExistingFolder (std::string folder)
{
    while (!juce::PosixFiles::isFolder (folder) && folder.find_last_of ('/') != std::string::npos)
        folder = folder.substr (0, juce::jmax ((size_t) 1, folder.find_last_of ('/')));

    return folder;
}
} // namespace

namespace
{
/** The outputs that do not fit go, the later ones in the player's order first, before
    anything is written (RoomCheck); the commands a stopped run left run first, so they
    count among the outputs as well. */
void leaveOutWhatHasNoRoom (const RunPlan::Request& request,
                            const juce::Array<juce::CommandRunner::CommandInfo>& queued,
                            RunPlan& plan)
{
    std::vector<RoomCheck::Output> outputs;
    juce::Array<int> conversionOf; // -1: a queued command

    for (const auto& command : queued)
    {
        if (std::none_of (plan.queuedLeftOut.begin(),
                          plan.queuedLeftOut.end(),
                          [&] (const auto& out)
                          { return out.line == ConversionCommand::displayableLine (command.inputPath); }))
        {
            outputs.push_back ({ command.inputPath, command.outputPath, command.temporaryPath });
            conversionOf.add (-1);
        }
    }

    for (int i = 0; i < plan.lines.conversions.size(); ++i)
    {
        const auto& conversion = plan.lines.conversions.getReference (i);

        if (!conversion.upToDate)
        {
            outputs.push_back ({ conversion.line,
                                 conversion.output.getFullPathName(),
                                 conversion.temporary.getFullPathName() });
            conversionOf.add (i);
        }
    }

    if (outputs.empty())
        return;

    RoomCheck::Watch watch;
    watch.shouldStop = request.shouldStop;

    if (request.progress != nullptr)
        watch.probed = [&request] (int probed, int toProbe) {
            request.progress ({ RunPlan::Progress::Stage::weighing, probed, toProbe });
        };

    juce::StringArray removedFirst;

    for (const auto& removal : plan.mirror.removals)
        removedFirst.add (removal.output);

    const auto room = RoomCheck::weigh (outputs,
                                        request.ffmpegPath,
                                        request.optionArguments,
                                        request.destination.folder,
                                        watch,
                                        removedFirst);

    if (room.stopped)
    {
        plan.stopped = true;
        return;
    }

    plan.roomNotes = room.notes;
    plan.room = room.disks;

    juce::Array<ConversionCommand::PlannedConversion> kept;
    std::set<int> leftOutConversions;

    for (size_t k = 0; k < outputs.size(); ++k)
    {
        const auto& why = room.leftOut[(int) k];

        if (why.isEmpty())
            continue;

        const auto line = ConversionCommand::displayableLine (outputs[k].inputPath);
        plan.claimedFolders.erase (outputs[k].inputPath);

        if (conversionOf[(int) k] < 0)
        {
            plan.queuedLeftOut.add ({ line, why, false });
        }
        else
        {
            leftOutConversions.insert (conversionOf[(int) k]);
            plan.lines.skipped.add (
                { plan.lines.conversions[conversionOf[(int) k]].lineIndex, { line, why, false } });
        }
    }

    for (int i = 0; i < plan.lines.conversions.size(); ++i)
        if (leftOutConversions.count (i) == 0)
            kept.add (plan.lines.conversions[i]);

    plan.lines.conversions = kept;
    std::stable_sort (plan.lines.skipped.begin(),
                      plan.lines.skipped.end(),
                      [] (const auto& a, const auto& b) { return a.lineIndex < b.lineIndex; });
}
} // namespace

namespace
{
/** True once the request's Stop was seen; remembered in the plan. */
bool planStopped (const RunPlan::Request& request, RunPlan& plan)
{
    return plan.stopped = plan.stopped || (request.shouldStop != nullptr && request.shouldStop());
}
} // namespace

RunPlan RunPlan::readList (const Request& request,
                           const juce::Array<juce::CommandRunner::CommandInfo>& queued)
{
    RunPlan plan;

    plan.lines = ConversionCommand::planConversions (
        request.inputListText,
        request.destination,
        queued,
        [&] (int read, int lines)
        {
            if (request.progress != nullptr)
                request.progress ({ Progress::Stage::reading, read, lines });

            return !planStopped (request, plan);
        });

    if (plan.lines.stopped)
    {
        plan.stopped = true;
        return plan;
    }

    // Another run writing into the same folder would write the same temporary files.
    std::set<juce::String> named;
    const auto needs = [&plan, &named] (const juce::String& input, const juce::String& folder)
    {
        plan.folderOf[input] = folder;

        if (named.insert (folder).second)
            plan.foldersToClaim.add (folder);
    };

    for (const auto& conversion : plan.lines.conversions)
        needs (conversion.line,
               request.destination.folder.isNotEmpty()
                   ? request.destination.folder
                   : conversion.output.getParentDirectory().getFullPathName());

    for (const auto& command : queued)
    {
        const auto known = request.queuedFolders.find (command.inputPath);
        needs (command.inputPath,
               known != request.queuedFolders.end()
                   ? known->second
                   : juce::File (command.outputPath).getParentDirectory().getFullPathName());
    }

    return plan;
}

void RunPlan::leaveOutWhatIsNotOurs (const std::map<juce::String, juce::String>& refused,
                                     const juce::Array<juce::CommandRunner::CommandInfo>& queued)
{
    const auto whyNotOurs = [&] (const juce::String& input)
    {
        const auto known = refused.find (folderOf[input]);
        return known != refused.end() ? known->second : juce::String();
    };

    juce::Array<ConversionCommand::PlannedConversion> claimed;

    for (const auto& conversion : lines.conversions)
    {
        if (const auto why = whyNotOurs (conversion.line); why.isNotEmpty())
        {
            lines.skipped.add ({ conversion.lineIndex,
                                 { ConversionCommand::displayableLine (conversion.line), why, false } });
        }
        else
        {
            claimed.add (conversion);
            claimedFolders[conversion.line] = folderOf[conversion.line];
        }
    }

    for (const auto& command : queued)
    {
        if (const auto why = whyNotOurs (command.inputPath); why.isNotEmpty())
            queuedLeftOut.add ({ ConversionCommand::displayableLine (command.inputPath), why, false });
        else
            claimedFolders[command.inputPath] = folderOf[command.inputPath];
    }

    lines.conversions = claimed;
    std::stable_sort (lines.skipped.begin(),
                      lines.skipped.end(),
                      [] (const auto& a, const auto& b) { return a.lineIndex < b.lineIndex; });
}

RunPlan RunPlan::make (const Request& request, const juce::Array<juce::CommandRunner::CommandInfo>& queued)
{
    auto plan = readList (request, queued);

    if (!plan.stopped)
        plan.decide (request, queued);

    return plan;
}

void RunPlan::decide (const Request& request, const juce::Array<juce::CommandRunner::CommandInfo>& queued)
{
    auto& plan = *this;
    const auto stopped = [&request, &plan] { return planStopped (request, plan); };

    {
        // On a card, what is written is read back from the card itself; through a FUSE
        // driver, past the page cache.
        std::map<std::string, std::pair<bool, bool>> cardFolders;

        for (auto& conversion : plan.lines.conversions)
        {
            if (stopped())
                return;

            auto folder = juce::PathText::toBytes (conversion.output.getParentDirectory().getFullPathName());
            auto known = cardFolders.find (folder);

            if (known == cardFolders.end())
            {
                const auto existing = nearestExistingFolder (folder);
                const auto onACard = PlayerOrder::keepsEntriesInCreationOrder (existing);
                known = cardFolders
                            .emplace (folder,
                                      std::pair (onACard, onACard && juce::PosixFiles::isOnFuse (existing)))
                            .first;
            }

            // Onto a card the program writes the file itself, once, from FFmpeg's stream;
            // on a local disk FFmpeg writing it and the rewrite in place are faster than
            // carrying every byte through a pipe.
            conversion.onACard = known->second.first;
            conversion.streamsOutput = known->second.first;
            conversion.directIo = known->second.second;
        }
    }

    std::map<juce::String, bool> recordedInFolder;

    for (auto& conversion : plan.lines.conversions)
    {
        if (request.records == nullptr)
            break;

        if (stopped())
            return;

        const auto command =
            ConversionCommand::commandFor (conversion, request.ffmpegPath, request.optionArguments);

        // Its gain is not known yet: no record can vouch for the command it will get.
        if (conversion.measuredFirst)
        {
            conversion.upToDate = false;

            if (conversion.output.existsAsFile())
                plan.convertedAgainBecause[conversion.output.getFullPathName()] =
                    juce::translate ("its loudness is measured first");

            continue;
        }

        const auto verdict = request.records->check (command);
        conversion.upToDate = verdict == ConversionRecords::Verdict::upToDate;

        if (verdict == ConversionRecords::Verdict::recordUnusable && plan.recordsUnusable.isEmpty())
            plan.recordsUnusable =
                juce::translate ("a record is damaged or cannot be read") + ": "
                + request.records->recordFileFor (command.inputPath, command.outputPath).getFullPathName();

        // A new file needs no reason; one whose output stands is converted again for one.
        if (!conversion.upToDate && conversion.output.existsAsFile())
        {
            const auto why = request.records->whyNotUpToDate (command);
            const auto folder = conversion.output.getParentDirectory().getFullPathName();
            plan.convertedAgainBecause[conversion.output.getFullPathName()] = why.text;
            plan.convertedAgainKind[conversion.output.getFullPathName()] = why.kind;
            auto& recorded = recordedInFolder[folder];
            recorded = recorded || !why.noRecord;
        }
        else if (conversion.upToDate)
            recordedInFolder[conversion.output.getParentDirectory().getFullPathName()] = true;
    }

    for (const auto& [folder, recorded] : recordedInFolder)
        if (!recorded)
            plan.foldersNeverRecorded.add (folder);

    // What the mirror removes and moves is done before any conversion: a moved output is up
    // to date, and the room check counts what the removals free.
    if (request.mirrors && request.destination.folder.isNotEmpty() && !stopped())
    {
        MirrorPlan::Request mirrorRequest;
        mirrorRequest.destination = request.destination;
        mirrorRequest.ffmpegPath = request.ffmpegPath;
        mirrorRequest.optionArguments = request.optionArguments;
        mirrorRequest.makers = request.makers;
        mirrorRequest.records = request.records;
        mirrorRequest.shouldStop = request.shouldStop;
        plan.mirror = MirrorPlan::decide (mirrorRequest, plan.lines, plan.stopped);

        if (plan.stopped)
            return;
    }

    if (request.weighsRoom && !stopped())
        leaveOutWhatHasNoRoom (request, queued, plan);

    if (stopped())
        return;

    // Outputs share a name when inputs of several folders meet in one, or when names differ
    // only in what the card cannot hold: the file replaced is named in its block.
    if (request.makers != nullptr)
        for (const auto& conversion : plan.lines.conversions)
            if (!conversion.upToDate)
                if (const auto maker = request.makers->makerOf (conversion.output.getFullPathName());
                    maker.isNotEmpty() && maker != conversion.line)
                    plan.replacedFrom[conversion.output.getFullPathName()] = maker;

    if (request.maxGroupFiles > 1)
    {
        // A stopped run may have left commands with other options: those go alone.
        const auto noteIfGroupable = [&] (const juce::CommandRunner::CommandInfo& command)
        {
            juce::int64 size = 0;

            if (ConversionCommand::isGroupableInput (command.inputPath, size)
                && command.commandLine
                       == ConversionCommand::buildCommandLine (request.ffmpegPath,
                                                               command.inputPath,
                                                               request.optionArguments,
                                                               ConversionCommand::outputArgumentOf (command)))
                plan.groupableInputs[command.inputPath] = size;
        };

        for (const auto& command : queued)
            noteIfGroupable (command);

        // A file whose gain waits for its loudness gets its command later, alone.
        for (const auto& conversion : plan.lines.conversions)
            if (!conversion.upToDate && !conversion.measuredFirst)
                noteIfGroupable (
                    ConversionCommand::commandFor (conversion, request.ffmpegPath, request.optionArguments));
    }

    if (request.destination.folder.isNotEmpty() && request.keepsPlayerOrder)
    {
        plan.outputsWaitForTheirTurn = PlayerOrder::keepsEntriesInCreationOrder (
            nearestExistingFolder (juce::PathText::toBytes (request.destination.folder)));
    }

    ConversionCommand::decideFolders (plan.lines);

    // Files a stopped run left whose folder another run took meanwhile, or whose card has
    // no room for them now, are not this run's.
    for (const auto& command : queued)
        if (std::none_of (queuedLeftOut.begin(),
                          queuedLeftOut.end(),
                          [&] (const auto& out)
                          { return out.line == ConversionCommand::displayableLine (command.inputPath); }))
            queuedKept.add (command);
}
