#include "ConversionSession.h"
#include "ConversionSessionLane.h"
#include "ConversionCommand.h"
#include "ConversionReport.h"
#include "LoudnessMatch.h"
#include "Localisation.h"
#include "OutputRoom.h"
#include "RunPlan.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

//==============================================================================
ConversionSession::ConversionSession (const juce::File& folder)
    : settings (folder)
{
    ffmpegPath = juce::FFMpegHelper::findFFmpegExecutable();
    onlyNewAndChangedFiles = settings.getOnlyNewAndChangedFiles();
    keepsCardInStep = settings.getKeepsCardInStep();

    const auto* logCommands = std::getenv ("QEV_LOG_GROUP_COMMANDS");
    logsGroupCommands = logCommands != nullptr && juce::String (logCommands) == "1";

    makeLanes (settings.getStoredJobs().value_or (defaultNumJobs()));
}

ConversionSession::~ConversionSession()
{
    // The runner threads call back into this object: they must end while it is whole. The
    // kill ends a command at once and a rewrite under way gives up between blocks; a
    // preparation sees the flag and starts no lane.
    {
        const juce::ScopedLock sl (laneStartLock);
        stopRequested = true;
    }

    waitForPreparationToEnd();

    for (auto& lane : lanes)
    {
        lane->runner().signalThreadShouldExit();
        lane->runner().killCurrentCommand();
    }

    waitForLanesToEnd();
    cancelPendingUpdate();
    stopTimer();

    // A run whose end was never delivered.
    if (running)
        juce::PosixFiles::runEnds();
}

void ConversionSession::addListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listeners.add (listener);
}

void ConversionSession::removeListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listeners.remove (listener);
}

//==============================================================================
juce::String ConversionSession::getFFmpegPath() const { return ffmpegPath; }

void ConversionSession::setFFmpegPath (const juce::String& path)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    if (!running)
        ffmpegPath = path;
}

bool ConversionSession::hasFFmpeg() const
{
    return juce::File::isAbsolutePath (ffmpegPath) && juce::File (ffmpegPath).exists();
}

bool ConversionSession::findFFmpegAgain()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (!running && !hasFFmpeg())
        ffmpegPath = juce::FFMpegHelper::findFFmpegExecutable();

    return hasFFmpeg();
}

//==============================================================================
juce::String ConversionSession::optionArgumentsFor (const ConversionChoices& choices) const
{
    return settings.optionArgumentsFor (choices);
}

void ConversionSession::saveChoices (const ConversionChoices& choices)
{
    JUCE_ASSERT_MESSAGE_THREAD
    settings.save (choices);
}

void ConversionSession::setOutputFolder (const juce::String& folder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    settings.setOutputFolder (folder);
}

void ConversionSession::setOnlyNewAndChangedFiles (bool onlyNewAndChanged, bool chosenByUser)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    // The lanes read it while a run goes on.
    if (running)
        return;

    onlyNewAndChangedFiles = onlyNewAndChanged;
    settings.setOnlyNewAndChangedFiles (onlyNewAndChanged, chosenByUser);
}

void ConversionSession::setKeepsCardInStep (bool keeps, bool chosenByUser)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    // The lanes read it while a run goes on.
    if (running)
        return;

    keepsCardInStep = keeps;
    settings.setKeepsCardInStep (keeps, chosenByUser);
}

void ConversionSession::setFFmpegResampler (bool useFFmpegResampler, bool chosenByUser)
{
    JUCE_ASSERT_MESSAGE_THREAD
    settings.setFFmpegResampler (useFFmpegResampler, chosenByUser);
}

void ConversionSession::setLoudness (const LoudnessMatch::Settings& loudness, bool chosenByUser)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    if (!running)
        settings.setLoudness (loudness, chosenByUser);
}

void ConversionSession::setRecordsFolder (const juce::File& folder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    if (!running)
        records = ConversionRecords (folder);
}

void ConversionSession::setNumJobs (int jobs)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    if (running)
        return;

    makeLanes (jobs);
    settings.setJobsChosen (getNumJobs());
}

void ConversionSession::setMaxGroupFiles (int maxFiles)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    if (!running)
        maxGroupFiles = juce::jmax (1, maxFiles);
}

void ConversionSession::setLogsGroupCommands (bool shown)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    if (!running)
        logsGroupCommands = shown;
}

void ConversionSession::setKeepsPlayerOrder (bool keeps)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    if (!running)
        keepsPlayerOrder = keeps;
}

int ConversionSession::defaultNumJobs() { return juce::jmax (1, juce::SystemStats::getNumCpus()); }

int ConversionSession::maximumNumJobs() { return 2 * defaultNumJobs(); }

void ConversionSession::makeLanes (int count)
{
    waitForLanesToEnd();
    const auto wanted = (size_t) juce::jlimit (1, maximumNumJobs(), count);

    while (lanes.size() > wanted)
        lanes.pop_back();

    while (lanes.size() < wanted)
        lanes.push_back (std::make_unique<Lane> (*this));
}

void ConversionSession::sayRecordsUnusable (const juce::String& why)
{
    // Once a run: the files concerned are converted, which is all the user needs to know.
    if (!recordsProblemSaid.exchange (true))
        log.append (
            LocalisableText{
                "The records of converted files could not be used (%1); the files concerned are converted.",
                { why } }
                .translated()
            + "\n\n");
}

//==============================================================================
RunProgress ConversionSession::getRunProgress() const
{
    RunProgress progress;
    progress.waiting = settler.numWaiting();

    const juce::ScopedLock sl (lock);
    // The inputs the end counts: the ones settled before the first FFmpeg are done already.
    progress.settledAtStart = runSettledAtStart;
    progress.total = runTotal + runSettledAtStart;
    // A file converted again alone after its group, or waiting for its turn, ends once;
    // never more files than the run queued, whatever a retry or a Stop did.
    progress.ended = juce::jmin (runTotal, filesEnded + progress.waiting) + runSettledAtStart;
    progress.elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - runStartMs) / 1000.0;

    for (const auto& lane : lanes)
    {
        progress.running.insert (progress.running.end(), lane->inWork.begin(), lane->inWork.end());
        progress.commandsRunning += lane->inWork.empty() ? 0 : 1;
    }

    return progress;
}

double RunProgress::overallFraction() const
{
    if (total <= 0)
        return 0.0;

    double done = ended;

    for (const auto& file : running)
        done += juce::jlimit (0.0, 1.0, file.fraction);

    return juce::jlimit (0.0, 1.0, done / total);
}

std::optional<double> RunProgress::secondsLeft() const
{
    // The pace is the work's: the inputs settled at the start took no time.
    const auto work = total - settledAtStart;

    if (work <= 0)
        return std::nullopt;

    double done = ended - settledAtStart;

    for (const auto& file : running)
        done += juce::jlimit (0.0, 1.0, file.fraction);

    const auto fraction = juce::jlimit (0.0, 1.0, done / work);

    if (elapsedSeconds < 5.0 || fraction < 0.02)
        return std::nullopt;

    return elapsedSeconds * (1.0 - fraction) / fraction;
}

int ConversionSession::getNumLeftQueued() const
{
    const juce::ScopedLock sl (lock);
    return scheduler.queue().size();
}

juce::StringArray ConversionSession::getLeftQueuedInputs() const
{
    const juce::ScopedLock sl (lock);
    juce::StringArray inputs;

    for (const auto& command : scheduler.queue())
        inputs.add (command.inputPath);

    return inputs;
}

void ConversionSession::dropLeftQueued()
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    if (running)
        return;

    const juce::ScopedLock sl (lock);
    scheduler.queue().clear();
    scheduler.loudness().clear();
}

//==============================================================================
void ConversionSession::handleLaneMessage (Lane& lane, const juce::String& message)
{
    jassert (lane.isOwnThread());

    if (message == "start")
    {
        // A lane started with nothing it could take yet waits here for a measured loudness.
        if (lane.runner().commandQueue.isEmpty())
            feedNextJob (lane);
    }
    else if (message == "start item")
    {
        startJob (lane);
    }
    else if (message == "time" || message == "duration" || message == "output format")
    {
        if (lane.job.kind == ConversionJob::Kind::conversion)
            followJob (lane, message);
    }
    else if (message == "end item")
    {
        endJob (lane);
        feedNextJob (lane);
    }
    else if (message == "end")
    {
        bool lastLane = false;

        {
            const juce::ScopedLock sl (lock);
            lastLane = --lanesRunning == 0;
        }

        if (lastLane)
            finishRun();
    }
}

void ConversionSession::startJob (Lane& lane)
{
    // The lane's runner thread, as the job's command starts.
    {
        const juce::ScopedLock sl (lock);
        jassert (lane.queuedJob.has_value());
        lane.job = std::move (*lane.queuedJob);
        lane.queuedJob.reset();

        if (lane.job.kind == ConversionJob::Kind::measuring)
        {
            lane.inWork.clear();
            lane.writtenPath = {};
            lane.expectedBytes = 0;
        }
    }

    if (lane.job.kind == ConversionJob::Kind::measuring)
        return startMeasuring (lane);

    {
        const juce::ScopedLock sl (lock);

        for (auto& member : lane.job.members)
            member.fileNumber =
                member.retry.has_value() ? member.retry->fileNumber : runSettledAtStart + ++filesStarted;

        lane.inWork = lane.job.progressAt (0.0f);
        lane.writtenPath = lane.job.writtenPathWhileRunning (lane.helper.progress);
        lane.expectedBytes = 0;
    }

    lane.job.started (lane.helper.progress);
    lane.roomWeighed = false;
    lane.refusal = {};

    const auto groupNote = lane.job.sharedCommandNote (logsGroupCommands);

    for (size_t i = 0; i < lane.job.members.size(); ++i)
    {
        auto& member = lane.job.members[i];

        // Before FFmpeg reads it: a record never vouches for an input that changed under it.
        if (keepsRecords())
            member.inputWhenStarted = ConversionRecords::stateOf (member.command.inputPath);

        const auto report = lane.job.reportOf (i, lane.helper.progress, runTotal + runSettledAtStart);

        // A file converted again alone keeps the block its group began.
        if (member.retry.has_value())
        {
            member.startText = member.retry->startText;
            post ({ Event::Kind::fileProgress, report, {}, {} });
            continue;
        }

        member.startText = ConversionReport::startItemLogText (report.progress) + groupNote;

        // One file at a time, its start shows at once; otherwise each file's block is written
        // whole when it ends, so that blocks never interleave.
        if (lanes.size() == 1 && lane.job.logsStartAtOnce())
        {
            log.append (member.startText);
            member.startText = {};
        }

        post ({ Event::Kind::fileStarted, report, {}, {} });
    }
}

void ConversionSession::followJob (Lane& lane, const juce::String& message)
{
    // The lane's runner thread: FFmpeg printed a Duration line (one per input, in order),
    // how far the command got, or what it writes.
    const auto& progress = lane.helper.progress;

    if (message == "duration")
        lane.job.durationPrinted (progress.duration);

    {
        const juce::ScopedLock sl (lock);
        lane.inWork = lane.job.progressAt (progress.time);
    }

    post ({ Event::Kind::fileProgress,
            lane.job.reportOf (lane.job.firstUnfinishedAt (progress.time),
                               progress,
                               runTotal + runSettledAtStart),
            {},
            {} });

    // Once FFmpeg has said how long the input is and what it writes, the output's size is
    // known exactly: a file that would not fit is stopped before it fills the disk.
    if (lane.job.weighsRoomAsItRuns() && !lane.roomWeighed && lane.job.members[0].duration > 0.0f
        && progress.outputBytesPerSecond > 0.0)
    {
        lane.roomWeighed = true;
        lane.refusal = weighRoomFor (lane);

        if (lane.refusal.isNotEmpty())
            lane.runner().killCurrentCommand();
    }
}

void ConversionSession::endJob (Lane& lane)
{
    // The lane's runner thread, once the command has ended. Each file is finished (written,
    // or made canonical in place), checked and judged on its own by its job, the same way
    // whatever N is; then settled, or queued again alone.
    if (lane.job.kind == ConversionJob::Kind::measuring)
        return endMeasuring (lane);

    const bool stopAlreadyRequested = lane.runner().threadShouldExit();
    const auto shouldStop = [&lane, stopAlreadyRequested]
    { return !stopAlreadyRequested && lane.runner().threadShouldExit(); };
    std::vector<std::pair<ConversionJob::Member, juce::String>> again;

    for (size_t i = 0; i < lane.job.members.size(); ++i)
    {
        const auto& member = lane.job.members[i];
        ConversionJob::Ending ending{ lane.helper.progress,
                                      lane.helper.outputPump(),
                                      lane.helper.readBackLock.get(),
                                      shouldStop,
                                      [this] { return stopRequested.load(); },
                                      lane.refusal,
                                      ffmpegPath,
                                      optionArgumentsOf (member.command.inputPath),
                                      runTotal + runSettledAtStart };
        auto report = lane.job.endMember (i, ending);
        const auto& refusal = lane.refusal;

        {
            // Written whole, or not at all: it needs no more room. Once settled its written
            // file has another name, and weighed by that path it would seem to need it all.
            const juce::ScopedLock sl (lock);
            lane.expectedBytes = 0;
        }

        // A file of a group that did not pass is converted again alone, unless the run stops:
        // only its own command says what it gets, and why.
        if (!report.converted && lane.job.convertsFailedFilesAgainAlone() && !stopRequested
            && !lane.runner().threadShouldExit())
        {
            juce::PosixFiles::removeRegularFile (juce::PathText::toBytes (member.command.temporaryPath));
            again.emplace_back (member, ConversionReport::startItemLogText (report.progress));
            continue;
        }

        settler.fileEnded ({ std::move (report), member.startText, refusal, member.inputWhenStarted, {} },
                           [this] (OutputSettler::EndedFile& file) { fileSettled (file); });
    }

    const juce::ScopedLock sl (lock);

    // First in the queue, for whichever lane is free first.
    if (!again.empty())
        scheduler.convertAgainAlone (again);

    lane.inWork.clear();
    lane.writtenPath = {};
    lane.expectedBytes = 0;
}

void ConversionSession::fileSettled (OutputSettler::EndedFile& file)
{
    // Under the settler's placement lock, on a lane's thread (or the last one's, as the run
    // ends): the file's output is in place, or it was not converted.
    auto& report = file.report;

    // Only an output that is canonical and in place is recorded, and only from an input
    // that did not change while FFmpeg read it. Without the choice, nothing is kept.
    if (report.converted && keepsRecords()
        && ConversionRecords::stateOf (report.progress.inputPath) == file.inputWhenStarted)
    {
        juce::CommandRunner::CommandInfo command;
        command.inputPath = report.progress.inputPath;
        command.outputPath = report.progress.outputPath;
        command.commandLine = report.progress.commandLine;
        const auto recordError = records.write (command, file.inputWhenStarted);

        if (recordError.isNotEmpty())
            sayRecordsUnusable (recordError);
    }

    // Whatever the choice, so that a later run that replaces the output from another input
    // can say so; a note that cannot be written only keeps that line out of the log.
    if (report.converted)
    {
        records.noteMaker (report.progress.outputPath, report.progress.inputPath);
        const juce::ScopedLock sl (lock);
        runInputsWithOutputs.insert (report.progress.inputPath);
    }

    if (file.refusal.isNotEmpty())
        report.notConvertedBecause = file.refusal;
    else if (file.placeError.isNotEmpty())
        report.notConvertedBecause =
            juce::translate ("the finished file could not be given its name") + ": " + file.placeError;

    auto entry = ConversionReport::endItemLogText (report);

    if (const auto replaced = runReplacesFrom.find (report.progress.outputPath);
        report.converted && replaced != runReplacesFrom.end())
        entry = entry.dropLastCharacters (1)
                + ConversionReport::replacedOutputText (report.progress.outputPath, replaced->second)
                + "\n\n";

    if (const auto again = runConvertsAgainBecause.find (report.progress.outputPath);
        report.converted && again != runConvertsAgainBecause.end() && again->second.isNotEmpty())
        entry = entry.dropLastCharacters (1) + juce::translate ("Converted again:") + " " + again->second
                + "\n\n";

    if (report.converted)
        if (const auto loudnessLine = loudnessLineOf (report.progress.inputPath); loudnessLine.isNotEmpty())
            entry = entry.dropLastCharacters (1) + loudnessLine + "\n\n";

    // Otherwise the user cannot tell which language or mix they will hear.
    if (report.audioStream.has_value())
        entry =
            entry.dropLastCharacters (1) + ConversionReport::audioStreamText (*report.audioStream) + "\n\n";

    // What a failed or stopped FFmpeg left (the rewrite even makes a playable WAV of a
    // killed file's first seconds) must not pass for a converted file. It stands under the
    // temporary name only: the older output under the output's name is the user's and
    // stays. A refused file was stopped as it began, its output never stood: what FFmpeg
    // began of it goes without a word.
    if (!report.converted && juce::File::isAbsolutePath (report.progress.writtenPath())
        && juce::PosixFiles::removeRegularFile (juce::PathText::toBytes (report.progress.writtenPath()))
        && file.refusal.isEmpty())
        entry =
            entry.dropLastCharacters (1)
            + (juce::PosixFiles::entryExists (juce::PathText::toBytes (report.progress.outputPath))
                   ? juce::translate ("Its unfinished output was removed; the earlier one stays as it was:")
                   : juce::translate ("Its unfinished output was removed:"))
            + " " + report.progress.outputPath + "\n\n";

    log.append (file.startText + entry);

    {
        const juce::ScopedLock sl (lock);
        ++(report.converted ? counts.converted : counts.notConverted);
        ++filesEnded;
        counts.clipped += report.converted && report.clipping.clipped() ? 1 : 0;
    }

    post ({ Event::Kind::fileEnded, report, {}, {} });
}

//==============================================================================
void ConversionSession::post (Event event)
{
    {
        const juce::ScopedLock sl (lock);
        events.push_back (std::move (event));
    }

    triggerAsyncUpdate();
}

void ConversionSession::handleAsyncUpdate()
{
    std::vector<Event> delivered;

    {
        const juce::ScopedLock sl (lock);
        delivered.swap (events);
    }

    for (const auto& event : delivered)
    {
        switch (event.kind)
        {
            case Event::Kind::runPreparing:
                listeners.call ([&] (Listener& l) { l.runPreparing (event.preparation); });
                break;
            case Event::Kind::runStarted:
                stopTimer();
                listeners.call ([&] (Listener& l) { l.runStarted (event.summary.total); });
                break;
            case Event::Kind::inputSkipped:
                listeners.call ([&] (Listener& l) { l.inputSkipped (event.skipped); });
                break;
            case Event::Kind::fileStarted:
                listeners.call ([&] (Listener& l) { l.fileStarted (event.file); });
                break;
            case Event::Kind::fileProgress:
                listeners.call ([&] (Listener& l) { l.fileProgress (event.file); });
                break;
            case Event::Kind::fileEnded:
                listeners.call ([&] (Listener& l) { l.fileEnded (event.file); });
                break;
            case Event::Kind::runEnded:
                running = false;
                juce::PosixFiles::runEnds();
                stopTimer();

                // Another run may take the folders now; the next Start claims them again.
                folderLocks.releaseAll();

                listeners.call ([&] (Listener& l) { l.runEnded (event.summary); });
                break;
        }
    }
}

void ConversionSession::waitForLanesToEnd()
{
    for (auto& lane : lanes)
        lane->runner().waitForThreadToExit (-1);
}
