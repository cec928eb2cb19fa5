#include "ConversionSession.h"
#include "ConversionCommand.h"
#include "ConversionReport.h"
#include "Localisation.h"
#include "OutputRoom.h"
#include "RunPlan.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

//==============================================================================
/** One FFmpeg helper with its runner thread, and the job it runs. */
class ConversionSession::Lane : public juce::FFMpegHelperRunnerListener
{
public:
    explicit Lane (ConversionSession& owner)
        : session (owner)
    {
        helper.addListener (this);
    }

    /** Called on this lane's "CommandRunnerThread". */
    void ffMessageUpdate (juce::String message, void* data, int size) override
    {
        jassert (isOwnThread());
        juce::ignoreUnused (data, size);
        session.handleLaneMessage (*this, message);
    }

    juce::CommandRunner& runner() noexcept { return helper.runner; }

    /** True on this lane's "CommandRunnerThread", the one thread that touches its files. */
    bool isOwnThread() const noexcept { return juce::Thread::getCurrentThread() == &helper.runner; }

    ConversionSession& session;
    juce::FFMpegHelper helper;

    /** The job handed to the runner and not yet started; guarded by the session's lock. */
    std::optional<ConversionJob> queuedJob;

    /** The job in work, from its start to its end. Lane thread only. */
    ConversionJob job;

    /** What the message thread may read of the job in work; guarded by the session's lock. */
    std::vector<RunProgress::RunningFile> inWork;

    /** A file alone: its output as FFmpeg writes it and the size it will have once known (0
        before); guarded by the session's lock, as the other lanes weigh it. */
    juce::String writtenPath;
    juce::int64 expectedBytes = 0;

    /** Whether the output's room was weighed, and why the file was refused; lane thread only. */
    bool roomWeighed = false;
    juce::String refusal;

    JUCE_DECLARE_NON_COPYABLE (Lane)
};

/** An event on its way from a runner thread to the listeners. */
struct ConversionSession::Event
{
    enum class Kind
    {
        runStarted,
        inputSkipped,
        fileStarted,
        fileProgress,
        fileEnded,
        runEnded
    };

    Kind kind;
    FileReport file;
    RunSummary summary;
    ConversionCommand::SkippedInput skipped;
};

//==============================================================================
ConversionSession::ConversionSession (const juce::File& folder)
    : settings (folder)
{
    ffmpegPath = juce::FFMpegHelper::findFFmpegExecutable();
    onlyNewAndChangedFiles = settings.getOnlyNewAndChangedFiles();

    const auto* logCommands = std::getenv ("QEV_LOG_GROUP_COMMANDS");
    logsGroupCommands = logCommands != nullptr && juce::String (logCommands) == "1";

    makeLanes (settings.getStoredJobs().value_or (defaultNumJobs()));
}

ConversionSession::~ConversionSession()
{
    // The runner threads call back into this object: they must end while it is whole. The
    // kill ends a command at once and a rewrite under way gives up between blocks.
    stopRequested = true;

    for (auto& lane : lanes)
    {
        lane->runner().signalThreadShouldExit();
        lane->runner().killCurrentCommand();
    }

    waitForLanesToEnd();
    cancelPendingUpdate();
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

void ConversionSession::setFFmpegResampler (bool useFFmpegResampler, bool chosenByUser)
{
    JUCE_ASSERT_MESSAGE_THREAD
    settings.setFFmpegResampler (useFFmpegResampler, chosenByUser);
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
    progress.total = runTotal;
    // A file converted again alone after its group, or waiting for its turn, ends once;
    // never more files than the run queued, whatever a retry or a Stop did.
    progress.ended = juce::jmin (runTotal, filesEnded + progress.waiting);
    progress.elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - runStartMs) / 1000.0;

    for (const auto& lane : lanes)
        progress.running.insert (progress.running.end(), lane->inWork.begin(), lane->inWork.end());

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
    const auto fraction = overallFraction();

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
}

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
    // From here until the lanes start, nothing but this thread touches the run's state.
    waitForLanesToEnd();

    stopRequested = false;
    recordsProblemSaid = false;
    log.clear();
    runDestination = destination;
    runOptionArguments = optionArguments;

    // What a killed run left in the chosen folder is finished first, once this run holds it:
    // it is no decision of this run, and the plan must see the folder as it will stay.
    // A chosen folder that another run holds is left alone: its files are left out (the
    // plan says why) and nothing of it is finished, ordered or flushed here.
    juce::String killedRunLeft;
    const bool holdsDestination =
        destination.folder.isEmpty() || folderLocks.claim (destination.folder).isEmpty();

    if (destination.folder.isNotEmpty() && holdsDestination)
        killedRunLeft = OutputSettler::finishWhatAKilledRunLeft (destination.folder);

    // Every decision next, reading only; then the one step that writes.
    RunPlan::Request request;
    request.inputListText = inputListText;
    request.ffmpegPath = ffmpegPath;
    request.optionArguments = optionArguments;
    request.destination = destination;
    request.records = onlyNewAndChangedFiles ? &records : nullptr;
    request.makers = &records;
    request.maxGroupFiles = maxGroupFiles;
    request.keepsPlayerOrder = keepsPlayerOrder;
    request.locks = &folderLocks;
    request.queuedFolders = folderOfQueued;
    request.weighsRoom = weighsRoomFirst;

    const auto plan = RunPlan::make (request, scheduler.queue());
    runReplacesFrom = plan.replacedFrom;
    runConvertsAgainBecause = plan.convertedAgainBecause;

    // Files a stopped run left whose folder another run took meanwhile, or whose card has
    // no room for them now, are not this run's.
    for (const auto& leftOut : plan.queuedLeftOut)
        scheduler.queue().removeIf (
            [&] (const auto& command)
            { return ConversionCommand::displayableLine (command.inputPath) == leftOut.line; });

    auto applied = ConversionCommand::applyPlan (plan.lines, ffmpegPath, optionArguments, scheduler.queue());
    applied.skipped.insertArray (0, plan.queuedLeftOut.begin(), plan.queuedLeftOut.size());
    roomNotes = plan.roomNotes;
    folderOfQueued = plan.claimedFolders;

    juce::StringArray outputs;

    for (const auto& command : scheduler.queue())
        outputs.add (command.outputPath);

    settler.beginRun (holdsDestination ? destination.folder : juce::String(),
                      outputs,
                      plan.outputsWaitForTheirTurn,
                      keepsPlayerOrder);
    scheduler.beginRun (plan.groupableInputs,
                        ffmpegPath,
                        optionArguments,
                        (int) lanes.size(),
                        maxGroupFiles,
                        // A group's FFmpeg writes a card's files here, on the local disk, and
                        // each is then written once onto the card. Without one, groups write
                        // onto the card itself.
                        staging.make());

    int lanesToStart = 0;

    {
        const juce::ScopedLock sl (lock);
        runTotal = scheduler.queue().size();
        filesStarted = 0;
        filesEnded = 0;
        counts = {};
        counts.upToDate = applied.upToDate.size();

        for (const auto& skipped : applied.skipped)
            ++(skipped.convertedByAnotherCommand ? counts.skipped : counts.notConverted);

        runStartMs = juce::Time::getMillisecondCounterHiRes();
        lanesToStart = juce::jmin ((int) lanes.size(), runTotal);
        lanesRunning = lanesToStart;
    }

    running = true;
    RunSummary started;
    started.total = runTotal;
    post ({ Event::Kind::runStarted, {}, started, {} });

    if (killedRunLeft.isNotEmpty())
        log.append (killedRunLeft + "\n");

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

    for (const auto& note : roomNotes)
        log.append (note + "\n\n");

    // Every line that is not converted says so, ahead of the files that are.
    for (const auto& skipped : applied.skipped)
    {
        log.append (ConversionReport::skippedInputLogText (skipped));
        post ({ Event::Kind::inputSkipped, {}, {}, skipped });
    }

    if (!applied.upToDate.isEmpty())
        log.append (ConversionReport::upToDateLogText (applied.upToDate));

    if (lanesToStart == 0)
    {
        finishRun();
        return true;
    }

    // The run's own: its writes wait while one of its files is read back from a card.
    const auto readBackLock = std::make_shared<juce::ReadBackLock>();

    for (auto& lane : lanes)
        lane->helper.readBackLock = readBackLock;

    for (int i = 0; i < lanesToStart; ++i)
    {
        auto& lane = *lanes[(size_t) i];

        {
            const juce::ScopedLock sl (lock);
            queueNextJob (lane, sl);
        }

        lane.helper.progress.total = runTotal;
        lane.runner().startThread (juce::Thread::Priority::normal);
    }

    return true;
}

void ConversionSession::stop()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (!running)
        return;

    stopRequested = true;

    // Commands not yet started stay queued and run first at the next start.
    for (auto& lane : lanes)
    {
        lane->runner().signalThreadShouldExit();
        lane->runner().killCurrentCommand();
    }
}

//==============================================================================
void ConversionSession::handleLaneMessage (Lane& lane, const juce::String& message)
{
    jassert (lane.isOwnThread());

    if (message == "start item")
    {
        startJob (lane);
    }
    else if (message == "time" || message == "duration" || message == "output format")
    {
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

        for (auto& member : lane.job.members)
            member.fileNumber = member.retry.has_value() ? member.retry->fileNumber : ++filesStarted;

        lane.inWork = lane.job.progressAt (0.0f);
        lane.writtenPath = lane.job.isGroup() ? juce::String() : lane.helper.progress.writtenPath();
        lane.expectedBytes = 0;
    }

    lane.job.started (lane.helper.progress);
    lane.roomWeighed = false;
    lane.refusal = {};

    // A group's files say that they ran in one only when asked: the log stays as it is alone.
    const auto groupNote = lane.job.isGroup() && logsGroupCommands
                               ? "  "
                                     + LocalisableText{ "(one of %1 files converted by one FFmpeg command)",
                                                        { juce::String ((int) lane.job.members.size()) } }
                                           .translated()
                                     + ": " + lane.job.command.commandLine + "\n"
                               : juce::String();

    for (size_t i = 0; i < lane.job.members.size(); ++i)
    {
        auto& member = lane.job.members[i];

        // Before FFmpeg reads it: a record never vouches for an input that changed under it.
        if (onlyNewAndChangedFiles)
            member.inputWhenStarted = ConversionRecords::stateOf (member.command.inputPath);

        const auto report = lane.job.reportOf (i, lane.helper.progress, runTotal);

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
        if (lanes.size() == 1 && !lane.job.isGroup())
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
            lane.job.reportOf (lane.job.firstUnfinishedAt (progress.time), progress, runTotal),
            {},
            {} });

    // Once FFmpeg has said how long the input is and what it writes, the output's size is
    // known exactly: a file that would not fit is stopped before it fills the disk.
    if (!lane.job.isGroup() && !lane.roomWeighed && lane.job.members[0].duration > 0.0f
        && progress.outputBytesPerSecond > 0.0)
    {
        lane.roomWeighed = true;
        lane.refusal = weighRoomFor (lane);

        if (lane.refusal.isNotEmpty())
            lane.runner().killCurrentCommand();
    }
}

juce::String ConversionSession::weighRoomFor (Lane& lane)
{
    // The lane's runner thread. The disk is asked outside the lock, which the window's
    // refresh takes: on a FUSE card a lookup can read a whole folder.
    const auto& progress = lane.helper.progress;
    const auto written = juce::PathText::toBytes (progress.writtenPath());
    const auto sizeOf = [] (const std::string& path)
    { return juce::jmax ((juce::int64) 0, juce::PosixFiles::sizeOf (path)); };
    const auto folderOf = [] (const std::string& path) { return path.substr (0, path.find_last_of ('/')); };

    OutputRoom room;
    room.durationSeconds = lane.job.members[0].duration;
    room.bytesPerSecond = progress.outputBytesPerSecond;
    room.alreadyWritten = sizeOf (written);
    // Named as the user knows it: the output's folder, on the same disk as the written file.
    room.folder = juce::File (progress.outputPath).getParentDirectory().getFullPathName();

    // A file system that gives no size at all (some FUSE ones, fusefat on a small FAT32) says
    // nothing of its room: it is not taken for a full one.
    room.freeBytes =
        juce::PosixFiles::freeBytesOn (folderOf (written)).value_or (std::numeric_limits<juce::int64>::max());

    const auto expected = OutputRoom::outputBytes (room.durationSeconds, room.bytesPerSecond);
    std::vector<std::pair<std::string, juce::int64>> others;

    {
        const juce::ScopedLock sl (lock);
        lane.expectedBytes = expected;

        for (const auto& other : lanes)
            if (other.get() != &lane && other->expectedBytes > 0)
                others.emplace_back (juce::PathText::toBytes (other->writtenPath), other->expectedBytes);
    }

    // The files converting beside it on the same disk still need their rest.
    const auto device = juce::PosixFiles::deviceOf (folderOf (written));

    for (const auto& [path, bytes] : others)
        if (device.has_value() && juce::PosixFiles::deviceOf (folderOf (path)) == device)
            room.neededBeside += juce::jmax ((juce::int64) 0, bytes - sizeOf (path));

    // A refused file writes nothing more: the files beside it may have its room.
    auto refusal = room.refusal();

    if (refusal.isNotEmpty())
    {
        const juce::ScopedLock sl (lock);
        lane.expectedBytes = 0;
    }

    return refusal;
}

void ConversionSession::endJob (Lane& lane)
{
    // The lane's runner thread, once the command has ended (and the helper made a file
    // alone's output canonical). Each file is made canonical and judged on its own.
    const bool stopAlreadyRequested = lane.runner().threadShouldExit();
    const auto shouldStop = [&lane, stopAlreadyRequested]
    { return !stopAlreadyRequested && lane.runner().threadShouldExit(); };
    std::vector<std::pair<ConversionJob::Member, juce::String>> again;

    for (size_t i = 0; i < lane.job.members.size(); ++i)
    {
        const auto& member = lane.job.members[i];
        const auto written = lane.job.writeOutput (i,
                                                   lane.helper.progress.outcome.succeeded(),
                                                   lane.helper.readBackLock.get(),
                                                   shouldStop);

        auto report = lane.job.reportOf (i, lane.helper.progress, runTotal);

        if (written.has_value())
        {
            report.progress.outputStreamed = true;
            report.progress.streamed = *written;
        }

        const auto refusal = lane.job.isGroup() ? juce::String() : lane.refusal;
        report.converted = refusal.isEmpty() && ConversionReport::fileWasConverted (report.progress);

        // A converted file is still converted when it clipped; the user is told by how much.
        // A streamed output was measured as it was written; a group's is read once here.
        const auto stopped = [this] { return stopRequested.load(); };

        if (report.converted && report.progress.outputStreamed)
            report.clipping = ClippingCheck::check (ffmpegPath,
                                                    report.progress.inputPath,
                                                    runOptionArguments,
                                                    report.progress.streamed.levels,
                                                    stopped);
        else if (report.converted)
            report.clipping = ClippingCheck::check (ffmpegPath,
                                                    report.progress.inputPath,
                                                    runOptionArguments,
                                                    report.progress.writtenPath(),
                                                    stopped);

        if (!report.converted && refusal.isEmpty())
            report.notConvertedBecause = ConversionReport::whyNotWritten (report.progress);

        // FFmpeg had finished; a Stop came while its output was being made canonical.
        if (!report.converted && refusal.isEmpty() && report.notConvertedBecause.isEmpty() && stopRequested
            && report.progress.outcome.succeeded() && !report.progress.outputTooLarge)
            report.notConvertedBecause = juce::translate ("stopped while its output was being finished");

        // A file of a group that did not pass is converted again alone, unless the run stops:
        // only its own command says what it gets, and why.
        if (!report.converted && lane.job.isGroup() && !stopRequested && !lane.runner().threadShouldExit())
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
    if (report.converted && onlyNewAndChangedFiles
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
        records.noteMaker (report.progress.outputPath, report.progress.inputPath);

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

void ConversionSession::feedNextJob (Lane& lane)
{
    jassert (lane.isOwnThread());

    // Called on the lane's own thread between two of its commands, the one moment its queue
    // may be touched while it runs.
    if (stopRequested)
        return;

    const juce::ScopedLock sl (lock);

    if (lane.runner().commandQueue.isEmpty() && scheduler.hasWork())
        queueNextJob (lane, sl);
}

void ConversionSession::queueNextJob (Lane& lane, const juce::ScopedLock& sessionLockHeld)
{
    juce::ignoreUnused (sessionLockHeld);
    jassert (scheduler.hasWork() && !lane.queuedJob.has_value());

    lane.queuedJob = scheduler.takeNextJob();
    lane.runner().commandQueue.add (lane.queuedJob->command);
}

void ConversionSession::finishRun()
{
    // The last lane's thread as it ends, or the message thread for a run with no command.
    jassert (juce::MessageManager::existsAndIsCurrentThread()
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

        if (logsFlushLine)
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

    if (summary.allConverted() && summary.upToDate == 0)
        log.append (juce::translate ("done_string"));
    else
    {
        // The log has said where everything was written already.
        auto withoutFlush = summary;
        withoutFlush.flushedFolder = {};
        withoutFlush.flushError = {};
        log.append ("\n\n" + ConversionReport::runEndText (withoutFlush) + "\n");
    }

    post ({ Event::Kind::runEnded, {}, summary, {} });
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
            case Event::Kind::runStarted:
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
