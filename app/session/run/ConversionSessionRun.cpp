#include "ConversionSession.h"
#include "ConversionReport.h"
#include "ConversionSessionLane.h"
#include "Localisation.h"
#include "MirrorSteps.h"
#include "RunPlan.h"

#include <algorithm>
#include <set>

namespace
{
/** How often, at most, the preparation's progress reaches the listeners; a preparation
    shorter than this says nothing of itself. */
constexpr int preparationShownMs = 100;
} // namespace

//==============================================================================
bool ConversionSession::start (const juce::String& inputListText,
                               const juce::String& optionArguments,
                               const ConversionCommand::Destination& destination)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (running)
        return false;

    if (!hasFFmpeg())
    {
        log.clear();
        log.append (ConversionReport::ffmpegMissingLogText());
        return false;
    }

    // The threads of the last run have sent their end already; they are only returning.
    // From here until the lanes start, nothing but the preparation touches the run's state.
    waitForLanesToEnd();
    waitForPreparationToEnd();

    // preview() sets runPreviews for its own start; a start of its own is a run.
    if (!std::exchange (startsPreview, false))
        runPreviews = false;

    stopRequested = false;
    recordsProblemSaid = false;
    log.clear();
    runDestination = destination;
    runOptionArguments = optionArguments;
    runPlaylists = {};
    runLoudness = settings.getLoudness();
    loudnessMeasured = 0;

    {
        const juce::ScopedLock sl (lock);
        runInputsWithOutputs.clear();
        runTotal = 0;
        runSettledAtStart = 0;
        filesStarted = 0;
        filesEnded = 0;
        counts = {};
        runStartMs = juce::Time::getMillisecondCounterHiRes();
        preparing = true;
        preparationNow = {};
        roomNotes.clear();
        lastPreview.reset();
    }

    shownPreparation.reset();
    startTimer (preparationShownMs);
    running = true;
    juce::PosixFiles::runBegins();
    preparation = std::make_unique<Preparation> (*this, inputListText);
    preparation->startThread (juce::Thread::Priority::normal);
    return true;
}

void ConversionSession::stop()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (!running)
        return;

    // During the preparation, the flag ends it where it is (the room check's FFmpegs are
    // killed); the lanes it has started, or starts, see it as well.
    const juce::ScopedLock sl (laneStartLock);
    stopRequested = true;

    // Commands not yet started stay queued and run first at the next start.
    for (auto& lane : lanes)
    {
        lane->runner().signalThreadShouldExit();
        lane->runner().killCurrentCommand();
    }
}

juce::StringArray ConversionSession::getRoomNotes() const
{
    const juce::ScopedLock sl (lock);
    return roomNotes;
}

std::optional<RunPreparation> ConversionSession::getPreparation() const
{
    const juce::ScopedLock sl (lock);

    if (!preparing)
        return std::nullopt;

    return preparationNow;
}

bool ConversionSession::isPreparationThread() const noexcept
{
    return preparation != nullptr && juce::Thread::getCurrentThread() == preparation.get();
}

void ConversionSession::waitForPreparationToEnd()
{
    // It has posted the run's end, or started the lanes, already: it is only returning.
    if (preparation != nullptr)
        preparation->waitForThreadToExit (-1);

    preparation.reset();
}

void ConversionSession::notePreparation (const RunPreparation& now)
{
    // The preparation's thread, or the room check's probing threads.
    const juce::ScopedLock sl (lock);
    preparationNow = now;
}

void ConversionSession::timerCallback()
{
    // Message thread, every preparationShownMs while the run prepares: the listeners hear
    // where it stands, once for each change. Posted under the lock that the preparation
    // takes as it ends, so it always comes before runStarted (or runEnded).
    const juce::ScopedLock sl (lock);

    if (!preparing)
    {
        stopTimer();
        return;
    }

    const auto& now = preparationNow;

    if (shownPreparation.has_value() && shownPreparation->stage == now.stage
        && shownPreparation->done == now.done && shownPreparation->total == now.total)
        return;

    shownPreparation = now;
    Event event{ Event::Kind::runPreparing, {}, {}, {} };
    event.preparation = now;
    post (std::move (event));
}

//==============================================================================
void ConversionSession::claimOutputFolders (RunPlan& plan,
                                            const juce::Array<juce::CommandRunner::CommandInfo>& queued)
{
    // Preparation thread: the plan names the folders, this step claims them (a flock on
    // each, against other runs of any instance), and the plan leaves out what it did not get.
    jassert (isPreparationThread());
    std::map<juce::String, juce::String> refused;

    for (const auto& folder : plan.foldersToClaim)
        if (const auto why = folderLocks.claim (folder); why.isNotEmpty())
            refused[folder] = why;

    plan.leaveOutWhatIsNotOurs (refused, queued);
}

void ConversionSession::prepareRun (const juce::String& inputListText)
{
    jassert (isPreparationThread());

    if (runPreviews)
        return previewRun (inputListText);

    const auto& destination = runDestination;
    const auto stopped = [this] { return stopRequested.load(); };

    notePreparation ({});

    // What a killed run left in the chosen folder is finished first, once this run holds it:
    // it is no decision of this run, and the plan must see the folder as it will stay.
    // A chosen folder that another run holds is left alone: its files are left out (the
    // plan says why) and nothing of it is finished, ordered or flushed here.
    juce::String killedRunLeft;
    const bool holdsDestination =
        destination.folder.isEmpty() || folderLocks.claim (destination.folder).isEmpty();

    if (stopped())
        return endStoppedPreparation (inputListText, {});

    MirrorSteps::Done mirrorLeft;

    if (destination.folder.isNotEmpty() && holdsDestination)
    {
        killedRunLeft = OutputSettler::finishWhatAKilledRunLeft (destination.folder);

        // A killed run that kept the card in step left its journal: its steps are finished.
        mirrorLeft = MirrorSteps::finishWhatAKilledRunLeft (destination.folder, &records, records);
        killedRunLeft += MirrorSteps::logText (mirrorLeft);
    }

    // The queue a stopped run left is read and changed here, outside the lock (the disk is
    // touched meanwhile), and put back whole.
    juce::Array<juce::CommandRunner::CommandInfo> queue;

    {
        const juce::ScopedLock sl (lock);
        queue = scheduler.queue();
    }

    // Every decision next, reading only; then the one step that writes.
    // The playlists are no conversions: they are written once the files have ended.
    const auto request = planRequestFor (inputListText, holdsDestination);
    auto plan = RunPlan::readList (request, queue);

    if (!plan.stopped)
    {
        claimOutputFolders (plan, queue);
        planLoudness (plan);
        plan.decide (request, queue);
    }

    if (plan.stopped)
        return endStoppedPreparation (inputListText, killedRunLeft);

    queue = plan.queuedKept;

    // Removals and moves come before any conversion, as the plan weighed the room.
    const auto mirrored = MirrorSteps::carryOut (plan.mirror, destination.folder, &records, records);

    auto applied = ConversionCommand::applyPlan (
        plan.lines,
        ffmpegPath,
        runOptionArguments,
        queue,
        [this, &stopped] (int made, int folders)
        {
            notePreparation ({ RunPreparation::Stage::makingFolders, made, folders });
            return !stopped();
        });

    if (applied.stopped)
        return endStoppedPreparation (inputListText,
                                      killedRunLeft + MirrorSteps::logText (mirrored, &plan.mirror));

    applied.skipped.insertArray (0, plan.queuedLeftOut.begin(), plan.queuedLeftOut.size());
    notePlaylists (inputListText, request.inputListText, plan, queue);
    runReplacesFrom = plan.replacedFrom;
    runConvertsAgainBecause = plan.convertedAgainBecause;
    folderOfQueued = plan.claimedFolders;

    juce::StringArray outputs;

    for (const auto& command : queue)
        outputs.add (command.outputPath);

    settler.beginRun (holdsDestination ? destination.folder : juce::String(),
                      outputs,
                      plan.outputsWaitForTheirTurn,
                      keepsPlayerOrder);
    settler.noteFoldersTouched (mirrorLeft.foldersTouched);
    settler.noteFoldersTouched (mirrored.foldersTouched);

    // A group's FFmpeg writes a card's files here, on the local disk, and each is then
    // written once onto the card. Without one, groups write onto the card itself.
    const auto stagingFolder = staging.make();
    int lanesToStart = 0;
    int toMeasure = 0;

    {
        const juce::ScopedLock sl (lock);
        scheduler.queue() = queue;
        scheduler.beginRun (plan.groupableInputs,
                            ffmpegPath,
                            runOptionArguments,
                            (int) lanes.size(),
                            maxGroupFiles,
                            stagingFolder);
        beginLoudness (plan, queue, sl);
        toMeasure = scheduler.loudness().numToMeasure();
        roomNotes = plan.roomNotes;
        runTotal = scheduler.queue().size();
        counts.upToDate = applied.upToDate.size();

        for (const auto& skipped : applied.skipped)
            ++(skipped.convertedByAnotherCommand ? counts.skipped : counts.notConverted);

        runSettledAtStart = counts.notConverted + counts.upToDate;

        runStartMs = juce::Time::getMillisecondCounterHiRes();
        lanesToStart = juce::jmin ((int) lanes.size(), runTotal);
        lanesRunning = lanesToStart;
        preparing = false;
    }

    RunSummary started;
    started.total = runTotal + runSettledAtStart;
    post ({ Event::Kind::runStarted, {}, started, {} });

    if (killedRunLeft.isNotEmpty())
        log.append (killedRunLeft + "\n");

    if (const auto steps = MirrorSteps::logText (mirrored, &plan.mirror); steps.isNotEmpty())
        log.append (steps + "\n");

    if (plan.mirror.filesNotMade > 0)
        log.append (MirrorSteps::filesNotMadeText (plan.mirror.filesNotMade) + "\n\n");

    if (plan.recordsUnusable.isNotEmpty())
        sayRecordsUnusable (plan.recordsUnusable);

    // Once a run: otherwise every file converted again looks like a fault of this run.
    if (!plan.foldersNeverRecorded.isEmpty())
        log.append (
            LocalisableText{ "Nothing was recorded for the files in %1: the run that converted them was "
                             "made without 'Only new and changed files' (--update), which keeps the "
                             "records. They are converted again once, and recorded.",
                             { plan.foldersNeverRecorded.joinIntoString (", ") } }
                .translated()
            + "\n\n");

    for (const auto& note : plan.roomNotes)
        log.append (note + "\n\n");

    if (toMeasure > 0)
        log.append (LocalisableText{ "Loudness: %1 files are measured first.", { juce::String (toMeasure) } }
                        .translated()
                    + "\n\n");

    // Every line that is not converted says so, ahead of the files that are. The lines a
    // stopped run left queued are converted first: one line says so for all of them, where
    // hundreds of blocks would read as an alarm.
    int queuedByTheStoppedRun = 0;

    for (const auto& skipped : applied.skipped)
    {
        if (skipped.queuedByTheStoppedRun)
            ++queuedByTheStoppedRun;
        else
            log.append (ConversionReport::skippedInputLogText (skipped));

        post ({ Event::Kind::inputSkipped, {}, {}, skipped });
    }

    if (queuedByTheStoppedRun > 0)
        log.append (ConversionReport::queuedByTheStoppedRunText (queuedByTheStoppedRun) + "\n\n");

    if (!applied.upToDate.isEmpty())
        log.append (ConversionReport::upToDateLogText (applied.upToDate));

    {
        // A Stop that came after the plan was applied finds the queue whole: its files are
        // not started, and run first at the next Start, as after any Stop.
        const juce::ScopedLock sl (laneStartLock);

        if (lanesToStart > 0 && !stopRequested)
        {
            // The run's own: its writes wait while one of its files is read back from a card.
            const auto readBackLock = std::make_shared<juce::ReadBackLock>();

            for (auto& lane : lanes)
                lane->helper.readBackLock = readBackLock;

            for (int i = 0; i < lanesToStart; ++i)
            {
                auto& lane = *lanes[(size_t) i];

                {
                    // A lane with nothing to take yet (every file waits for a loudness
                    // measured on another) waits for one as it starts.
                    const juce::ScopedLock sessionLock (lock);

                    if (scheduler.hasJobToTake())
                        queueNextJob (lane, sessionLock);
                }

                lane.helper.progress.total = runTotal;
                lane.runner().startThread (juce::Thread::Priority::normal);
            }

            return;
        }
    }

    {
        const juce::ScopedLock sl (lock);
        lanesRunning = 0;
    }

    finishRun();
}

void ConversionSession::notePlaylists (const juce::String& inputListText,
                                       const juce::String& listWithoutPlaylists,
                                       const RunPlan& plan,
                                       const juce::Array<juce::CommandRunner::CommandInfo>& queue)
{
    // The preparation's thread, before the lanes start: what the playlists will need of the
    // run, each input with the output planned for it.
    jassert (isPreparationThread());
    runPlaylists.playlists = PlaylistStep::playlistsIn (inputListText);
    runPlaylists.destination = runDestination;

    if (runPlaylists.playlists.isEmpty())
        return;

    runPlaylists.listedInputs = juce::StringArray::fromTokens (listWithoutPlaylists, "\n", "");
    std::set<juce::String> upToDate;

    for (const auto& conversion : plan.lines.conversions)
    {
        runPlaylists.plannedOutputs[conversion.line] = conversion.output.getFullPathName();

        if (conversion.upToDate)
            upToDate.insert (conversion.line);
    }

    for (const auto& command : queue)
    {
        runPlaylists.plannedOutputs.emplace (command.inputPath, command.outputPath);
        runPlaylists.listedInputs.addIfNotAlreadyThere (command.inputPath);
    }

    {
        const juce::ScopedLock sl (lock);
        runInputsWithOutputs.insert (upToDate.begin(), upToDate.end());
    }

    // Beside the files, each playlist's folder is claimed as its files' are; into a chosen
    // folder, that folder as a whole.
    for (const auto& playlist : runPlaylists.playlists)
    {
        const auto folder = runDestination.folder.isNotEmpty()
                                ? runDestination.folder
                                : PlaylistStep::outputFolderFor (playlist, runPlaylists);

        if (const auto why = folderLocks.claim (folder); why.isNotEmpty())
            runPlaylists.heldByAnotherRun[playlist] = why;
    }

    runPlaylists.hasItsOutput = [this] (const juce::String& input)
    {
        // The thread that finishes the run, once every lane has ended.
        const juce::ScopedLock sl (lock);
        return runInputsWithOutputs.count (input) > 0;
    };
}

RunPlan::Request ConversionSession::planRequestFor (const juce::String& inputListText, bool mayKeepCardInStep)
{
    // The preparation's thread: what the run going on asks of its plan. Kept in step, the
    // list is what the dropped folders hold now, so that a renamed file is found under its
    // new name; the playlists are no conversions.
    RunPlan::Request request;
    request.mirrors = mayKeepCardInStep && keepsCardInStep && runDestination.folder.isNotEmpty();
    request.inputListText = PlaylistStep::withoutPlaylists (
        request.mirrors ? MirrorPlan::listAsTheFoldersHoldIt (inputListText, runDestination) : inputListText);
    request.ffmpegPath = ffmpegPath;
    request.optionArguments = runOptionArguments;
    request.destination = runDestination;
    request.records = keepsRecords() ? &records : nullptr;
    request.makers = &records;
    request.maxGroupFiles = maxGroupFiles;
    request.keepsPlayerOrder = keepsPlayerOrder;
    request.queuedFolders = folderOfQueued;
    request.weighsRoom = weighsRoomFirst;
    request.shouldStop = [this] { return stopRequested.load(); };
    request.progress = [this] (const RunPlan::Progress& progress)
    {
        notePreparation ({ progress.stage == RunPlan::Progress::Stage::reading
                               ? RunPreparation::Stage::reading
                               : RunPreparation::Stage::weighing,
                           progress.done,
                           progress.total });
    };
    return request;
}

void ConversionSession::endStoppedPreparation (const juce::String& inputListText,
                                               const juce::String& killedRunLeft)
{
    // The preparation's thread, after a Stop that came before anything of the plan was
    // made: the list's lines were not queued, so each is said as not converted, and the
    // commands a stopped run left stay queued as they were.
    const auto why = juce::translate ("stopped before the run began");
    std::set<juce::String> said;
    juce::Array<ConversionCommand::SkippedInput> notConverted;

    for (const auto& line : juce::StringArray::fromTokens (inputListText.trim(), "\n", ""))
        if (line.containsNonWhitespaceChars() && said.insert (line).second)
            notConverted.add ({ ConversionCommand::displayableLine (line), why, false });

    settler.beginRun ({}, {}, false, keepsPlayerOrder);

    {
        const juce::ScopedLock sl (lock);
        counts.notConverted = notConverted.size();
        lanesRunning = 0;
        preparing = false;
    }

    post ({ Event::Kind::runStarted, {}, {}, {} });

    // What a killed run left was finished before the Stop: the log says so, as ever.
    if (killedRunLeft.isNotEmpty())
        log.append (killedRunLeft + "\n");

    for (const auto& skipped : notConverted)
    {
        log.append (ConversionReport::skippedInputLogText (skipped));
        post ({ Event::Kind::inputSkipped, {}, {}, skipped });
    }

    finishRun();
}

//==============================================================================
void ConversionSession::finishRun()
{
    // The last lane's thread as it ends, or the preparation's for a run with no command
    // started.
    jassert (isPreparationThread()
             || std::any_of (lanes.begin(), lanes.end(), [] (const auto& l) { return l->isOwnThread(); }));

    RunSummary summary;
    settler.settleEveryFileLeft ([this] (OutputSettler::EndedFile& file) { fileSettled (file); });

    staging.remove();

    {
        const juce::ScopedLock sl (lock);

        // A job handed to a lane just before the Stop goes back to the front of the queue,
        // as its files.
        for (auto it = lanes.rbegin(); it != lanes.rend(); ++it)
        {
            auto& lane = **it;

            if (lane.queuedJob.has_value())
                scheduler.putBack (*lane.queuedJob);

            lane.queuedJob.reset();
            lane.runner().commandQueue.clear();
            lane.inWork.clear();
        }

        counts.total = runTotal;
        counts.stopped = stopRequested;
        counts.leftQueued = scheduler.queue().size();
        summary = counts;
        runPlaylists.stopped = stopRequested;
    }

    // Before the card's order and flush: a playlist is written onto the card with its files.
    summary.playlists = PlaylistStep::writePlaylists (runPlaylists);

    for (const auto& playlist : summary.playlists)
    {
        log.append (PlaylistStep::logText (playlist));

        // Noted as the program's own, as every output is: what keeps the card in step with
        // the library knows it from a file of the user's.
        if (playlist.written && !playlist.unchanged)
            records.noteMaker (playlist.output, playlist.input);
    }

    if (juce::StringArray outOfOrder; settler.finishRun (summary, outOfOrder))
    {
        // The closing line names them too: a card with such a folder is not ready.
        // Each is "folder: why".
        for (const auto& failed : outOfOrder)
        {
            const auto folder = failed.upToFirstOccurrenceOf (": ", false, false);

            if (std::none_of (summary.foldersOutOfOrder.begin(),
                              summary.foldersOutOfOrder.end(),
                              [&] (const auto& left) { return left.folder == folder; }))
                summary.foldersOutOfOrder.push_back (
                    { folder, failed.fromFirstOccurrenceOf (": ", false, false) });
        }

        for (const auto& failed : outOfOrder)
            log.append (juce::translate ("The player's order could not be put right in") + " " + failed
                        + "\n");

        // Said once: in the closing line when the log ends with one that counts.
        const bool closingLineSaysIt = logsRunEnd && !(summary.allConverted() && summary.upToDate == 0);

        if (logsFlushLine && !closingLineSaysIt)
            log.append (ConversionReport::flushText (summary) + "\n");
    }

    if (!logsRunEnd)
    {
        post ({ Event::Kind::runEnded, {}, summary, {} });
        return;
    }

    if (summary.leftQueued > 0)
        log.append (LocalisableText{
                        "Stopped: %1 files were not started; they are converted first at the next Start.",
                        { juce::String (summary.leftQueued) } }
                        .translated()
                    + "\n");

    if (summary.allConverted() && summary.upToDate == 0 && summary.playlists.empty())
        log.append (juce::translate ("done_string"));
    else
    {
        auto closing = summary;

        if (!logsFlushLine)
        {
            closing.flushedFolder = {};
            closing.flushError = {};
        }

        log.append ("\n\n" + ConversionReport::runEndText (closing) + "\n");
    }

    post ({ Event::Kind::runEnded, {}, summary, {} });
}
