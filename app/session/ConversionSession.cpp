#include "ConversionSession.h"
#include "Localisation.h"
#include "ConversionCommand.h"
#include "ConversionReport.h"
#include "OptionCatalogue.h"
#include "OutputRoom.h"
#include "PlayerOrder.h"
#include "SoundQuality.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/statvfs.h>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const onlyNewAndChangedKey = "onlyNewAndChangedFiles";
const char* const ffmpegResamplerKey = "ffmpegResampler";

} // namespace

//==============================================================================
/** One FFmpeg helper with its runner thread, and the number of the file it converts. */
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
    int fileNumber = 0;

    /** The "Converting: ... => ..." line of the file in work, held back when several files
        convert at once so that each file's block reaches the log whole. Lane thread only.
    */
    juce::String heldStartText;

    /** The input's size and modification time before FFmpeg read it, for its record. Lane
        thread only. */
    ConversionRecords::FileState inputWhenStarted;

    /** What the message thread may read of the file in work; guarded by the session's lock. */
    juce::String inputInWork;
    double fractionDone = 0.0;

    /** The file in work's output as FFmpeg writes it and the size it will have once known
        (0 before); guarded by the session's lock, as the other lanes weigh it. */
    juce::String writtenPath;
    juce::int64 expectedBytes = 0;

    /** Whether the output's room was weighed, and why the file was refused; lane thread only. */
    bool roomWeighed = false;
    juce::String refusal;

    /** A file converted together with others by one FFmpeg. */
    struct GroupMember
    {
        juce::CommandRunner::CommandInfo command;
        int fileNumber = 0;
        juce::String startText; ///< held until the file ends
        float duration = 0.0f;  ///< seconds, from its input's Duration line; 0 until known
        ConversionRecords::FileState inputWhenStarted;
    };

    /** The files of the group command waiting in the runner's queue, until it starts; set
        under the session's lock. */
    std::vector<juce::CommandRunner::CommandInfo> groupQueued;
    juce::String groupCommandLine;

    /** The files of the group command in work. Lane thread only. */
    std::vector<GroupMember> group;

    /** Duration lines the group command has printed so far, one per input. Lane thread only. */
    size_t groupDurationsSeen = 0;

    /** What the message thread may read of the group in work; guarded by the session's lock. */
    std::vector<RunProgress::RunningFile> groupInWork;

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

namespace
{
/** Deletes the file FFmpeg wrote for a file that was not converted; false when there was
    none. */
bool removeUnfinishedOutput (const juce::String& writtenPath)
{
    const auto bytes = juce::PathText::toBytes (writtenPath);
    struct stat info;

    return juce::File::isAbsolutePath (writtenPath) && ::lstat (bytes.c_str(), &info) == 0
           && S_ISREG (info.st_mode) && ::unlink (bytes.c_str()) == 0;
}

/** Asks the kernel to begin writing a file's data to its disk, without waiting for it. */
void startWritingOut (const juce::String& path)
{
    const int fd = ::open (juce::PathText::toBytes (path).c_str(), O_RDONLY | O_CLOEXEC);

    if (fd >= 0)
    {
        ::sync_file_range (fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close (fd);
    }
}

/** Puts a complete, canonical output under its own name; the system's reason when it
    cannot be. Until then nothing under that name looks converted. */
juce::String putInPlace (const juce::FFMpegHelper::ProgressInfo& progress)
{
    if (progress.temporaryPath.isEmpty())
        return {};

    if (::rename (juce::PathText::toBytes (progress.temporaryPath).c_str(),
                  juce::PathText::toBytes (progress.outputPath).c_str())
        == 0)
        return {};

    return ::strerror (errno);
}
} // namespace

//==============================================================================
ConversionSession::ConversionSession (const juce::File& folder)
    : settingsFolder (folder)
{
    settingsFolder.createDirectory();
    juce::ConfigLoader::fullpath = settingsFolder.getFullPathName() + "/";
    catalogueLoad = OptionCatalogue::load (catalogue);
    ffmpegPath = juce::FFMpegHelper::findFFmpegExecutable();

    const auto* logCommands = std::getenv ("QEV_LOG_GROUP_COMMANDS");
    logsGroupCommands = logCommands != nullptr && juce::String (logCommands) == "1";

    // A number the user chose once is kept in the catalogue file as "jobs".
    const auto& stored = catalogue.IsObject() ? catalogue.FindMember ("jobs") : catalogue.MemberEnd();
    const bool jobsStored = catalogue.IsObject() && stored != catalogue.MemberEnd() && stored->value.IsInt();
    jobsChosenByUser = jobsStored;
    makeLanes (jobsStored ? stored->value.GetInt() : defaultNumJobs());

    const auto& storedFolder =
        catalogue.IsObject() ? catalogue.FindMember ("outputFolder") : catalogue.MemberEnd();

    if (catalogue.IsObject() && storedFolder != catalogue.MemberEnd() && storedFolder->value.IsString())
    {
        outputFolderChosenByUser = true;
        outputFolder = juce::String::fromUTF8 (storedFolder->value.GetString(),
                                               (int) storedFolder->value.GetStringLength());
    }

    const auto& onlyNew =
        catalogue.IsObject() ? catalogue.FindMember (onlyNewAndChangedKey) : catalogue.MemberEnd();

    if (catalogue.IsObject() && onlyNew != catalogue.MemberEnd() && onlyNew->value.IsBool())
        setOnlyNewAndChangedFiles (onlyNew->value.GetBool(), true);

    const auto& plainResampler =
        catalogue.IsObject() ? catalogue.FindMember (ffmpegResamplerKey) : catalogue.MemberEnd();

    if (catalogue.IsObject() && plainResampler != catalogue.MemberEnd() && plainResampler->value.IsBool())
        setFFmpegResampler (plainResampler->value.GetBool(), true);
}

void ConversionSession::setFFmpegResampler (bool useFFmpegResampler, bool chosenByUser)
{
    JUCE_ASSERT_MESSAGE_THREAD
    ffmpegResampler = useFFmpegResampler;
    ffmpegResamplerChosenByUser = ffmpegResamplerChosenByUser || chosenByUser;
}

void ConversionSession::setOnlyNewAndChangedFiles (bool onlyNewAndChanged, bool chosenByUser)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    // The lanes read it while a run goes on.
    if (running)
        return;

    onlyNewAndChangedFiles = onlyNewAndChanged;
    onlyNewAndChangedChosenByUser = onlyNewAndChangedChosenByUser || chosenByUser;
}

void ConversionSession::setRecordsFolder (const juce::File& folder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    if (!running)
        records = ConversionRecords (folder);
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

int ConversionSession::defaultNumJobs() { return juce::jmax (1, juce::SystemStats::getNumCpus()); }

int ConversionSession::maximumNumJobs() { return 2 * defaultNumJobs(); }

void ConversionSession::setNumJobs (int jobs)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    if (running)
        return;

    jobsChosenByUser = true;
    makeLanes (jobs);
}

void ConversionSession::setMaxGroupFiles (int maxFiles)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (!running);

    if (!running)
        maxGroupFiles = juce::jmax (1, maxFiles);
}

void ConversionSession::makeLanes (int count)
{
    waitForLanesToEnd();
    const auto wanted = (size_t) juce::jlimit (1, maximumNumJobs(), count);

    while (lanes.size() > wanted)
        lanes.pop_back();

    while (lanes.size() < wanted)
        lanes.push_back (std::make_unique<Lane> (*this));
}

RunProgress ConversionSession::getRunProgress() const
{
    const juce::ScopedLock sl (lock);
    RunProgress progress;
    progress.total = runTotal;
    progress.waiting = (int) filesWaitingForTheirNames.size();
    progress.ended = counts.converted + counts.notConverted + progress.waiting;
    progress.elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - runStartMs) / 1000.0;

    for (const auto& lane : lanes)
    {
        if (lane->inputInWork.isNotEmpty())
            progress.running.push_back ({ lane->inputInWork, lane->fractionDone });

        progress.running.insert (progress.running.end(), lane->groupInWork.begin(), lane->groupInWork.end());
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
    const auto fraction = overallFraction();

    if (elapsedSeconds < 5.0 || fraction < 0.02)
        return std::nullopt;

    return elapsedSeconds * (1.0 - fraction) / fraction;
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

void ConversionSession::setFFmpegPath (const juce::String& path) { ffmpegPath = path; }

bool ConversionSession::hasFFmpeg() const
{
    return juce::File::isAbsolutePath (ffmpegPath) && juce::File (ffmpegPath).exists();
}

bool ConversionSession::findFFmpegAgain()
{
    if (!hasFFmpeg())
        ffmpegPath = juce::FFMpegHelper::findFFmpegExecutable();

    return hasFFmpeg();
}

//==============================================================================
juce::String ConversionSession::optionArgumentsFor (const ConversionChoices& choices) const
{
    const std::pair<const char*, int> chosen[] = {
        { OptionCatalogue::channelGroup, choices.channelIndex },
        { OptionCatalogue::bitGroup, choices.bitIndex },
        { OptionCatalogue::sampleRateGroup, choices.sampleRateIndex },
    };

    juce::StringArray arguments;

    for (const auto& [group, index] : chosen)
    {
        const auto code = OptionCatalogue::codeAt (catalogue, group, index);

        if (code.isNotEmpty())
            arguments.add (code);
    }

    arguments.add (juce::String::formatted ("-af \"volume=%.1fdB\"", choices.gainDecibels));

    if (!ffmpegResampler)
        arguments.add (SoundQuality::argumentsAfter (arguments.joinIntoString (" ")));

    return arguments.joinIntoString (" ");
}

void ConversionSession::saveChoices (const ConversionChoices& choices)
{
    JUCE_ASSERT_MESSAGE_THREAD

    OptionCatalogue::setDefaultIndex (catalogue, OptionCatalogue::channelGroup, choices.channelIndex);
    OptionCatalogue::setDefaultIndex (catalogue, OptionCatalogue::bitGroup, choices.bitIndex);
    OptionCatalogue::setDefaultIndex (catalogue, OptionCatalogue::sampleRateGroup, choices.sampleRateIndex);

    // The first-run file stays as it was until the user has chosen a number of jobs.
    if (jobsChosenByUser && catalogue.IsObject())
    {
        catalogue.RemoveMember ("jobs");
        catalogue.AddMember ("jobs", getNumJobs(), catalogue.GetAllocator());
    }

    if (outputFolderChosenByUser && catalogue.IsObject())
    {
        catalogue.RemoveMember ("outputFolder");
        catalogue.AddMember ("outputFolder",
                             rapidjson::Value (outputFolder.toRawUTF8(), catalogue.GetAllocator()),
                             catalogue.GetAllocator());
    }

    if (onlyNewAndChangedChosenByUser && catalogue.IsObject())
    {
        catalogue.RemoveMember (onlyNewAndChangedKey);
        catalogue.AddMember (rapidjson::StringRef (onlyNewAndChangedKey),
                             onlyNewAndChangedFiles,
                             catalogue.GetAllocator());
    }

    if (ffmpegResamplerChosenByUser && catalogue.IsObject())
    {
        catalogue.RemoveMember (ffmpegResamplerKey);
        catalogue.AddMember (rapidjson::StringRef (ffmpegResamplerKey),
                             ffmpegResampler,
                             catalogue.GetAllocator());
    }

    // Without a data folder there is nowhere to save; the next start uses the embedded catalogue.
    if (juce::File::isAbsolutePath (juce::ConfigLoader::fullpath))
        OptionCatalogue::writeFileAtomically (
            juce::File (juce::ConfigLoader::fullpath + OptionCatalogue::fileName),
            OptionCatalogue::serialise (catalogue));
}

void ConversionSession::setOutputFolder (const juce::String& folder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    outputFolder = folder;
    outputFolderChosenByUser = true;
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
    waitForLanesToEnd();

    stopRequested = false;
    recordsProblemSaid = false;
    log.clear();

    int lanesToStart = 0;
    ConversionCommand::QueuePlan plan;
    juce::StringArray outputs;
    juce::String recordsUnusable;

    // Asked on this thread before anything on disk changes; the lanes are not running.
    const auto isUpToDate = [this, &recordsUnusable] (const juce::CommandRunner::CommandInfo& command)
    {
        const auto verdict = records.check (command);

        if (verdict == ConversionRecords::Verdict::recordUnusable && recordsUnusable.isEmpty())
            recordsUnusable =
                juce::translate ("a record is damaged or cannot be read") + ": "
                + records.recordFileFor (command.inputPath, command.outputPath).getFullPathName();

        return verdict == ConversionRecords::Verdict::upToDate;
    };

    {
        const juce::ScopedLock sl (lock);
        plan = ConversionCommand::queueConversions (inputListText,
                                                    ffmpegPath,
                                                    optionArguments,
                                                    pending,
                                                    destination,
                                                    onlyNewAndChangedFiles
                                                        ? ConversionCommand::UpToDateCheck (isUpToDate)
                                                        : ConversionCommand::UpToDateCheck());
        runDestination = destination;
        foldersWritten.clear();
        filesWaitingForTheirNames.clear();
        runTotal = pending.size();
        filesStarted = 0;
        counts = {};
        counts.upToDate = plan.upToDate.size();

        // Which queued files may share an FFmpeg: short ones whose command is exactly the one
        // these options make (a stopped run may have left commands with other options).
        runOptionArguments = optionArguments;
        groupableInputs.clear();
        retries.clear();

        if (maxGroupFiles > 1)
        {
            for (const auto& command : pending)
            {
                juce::int64 size = 0;

                if (ConversionCommand::isGroupableInput (command.inputPath, size)
                    && command.commandLine
                           == ConversionCommand::buildCommandLine (ffmpegPath,
                                                                   command.inputPath,
                                                                   optionArguments,
                                                                   command.temporaryPath))
                    groupableInputs[command.inputPath] = size;
            }
        }

        for (const auto& skipped : plan.skipped)
            ++(skipped.convertedByAnotherCommand ? counts.skipped : counts.notConverted);

        for (const auto& command : pending)
            outputs.add (command.outputPath);

        runStartMs = juce::Time::getMillisecondCounterHiRes();
        lanesToStart = juce::jmin ((int) lanes.size(), runTotal);
        lanesRunning = lanesToStart;
    }

    {
        // On a card that keeps entries in the order they were made, each output takes its
        // name only after the ones before it in its folder: the folders fill in the
        // player's order however the files finish. No lane runs yet.
        const juce::ScopedLock placing (placementLock);
        placement =
            destination.folder.isNotEmpty() && keepsPlayerOrder
                    && PlayerOrder::keepsEntriesInCreationOrder (juce::PathText::toBytes (destination.folder))
                ? OutputPlacement (outputs)
                : OutputPlacement();
    }

    running = true;
    RunSummary started;
    started.total = runTotal;
    post ({ Event::Kind::runStarted, {}, started, {} });

    if (recordsUnusable.isNotEmpty())
        sayRecordsUnusable (recordsUnusable);

    // Every line that is not converted says so, ahead of the files that are.
    for (const auto& skipped : plan.skipped)
    {
        log.append (ConversionReport::skippedInputLogText (skipped));
        post ({ Event::Kind::inputSkipped, {}, {}, skipped });
    }

    if (!plan.upToDate.isEmpty())
        log.append (ConversionReport::upToDateLogText (plan.upToDate));

    if (lanesToStart == 0)
    {
        finishRun();
        return true;
    }

    for (int i = 0; i < lanesToStart; ++i)
    {
        auto& lane = *lanes[(size_t) i];

        {
            const juce::ScopedLock sl (lock);
            lane.runner().commandQueue.add (takeNextCommand (lane));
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

int ConversionSession::getNumLeftQueued() const
{
    const juce::ScopedLock sl (lock);
    return pending.size();
}

juce::StringArray ConversionSession::getLeftQueuedInputs() const
{
    const juce::ScopedLock sl (lock);
    juce::StringArray inputs;

    for (const auto& command : pending)
        inputs.add (command.inputPath);

    return inputs;
}

//==============================================================================
void ConversionSession::handleLaneMessage (Lane& lane, const juce::String& message)
{
    jassert (lane.isOwnThread());

    // The lane's runner thread; the helper's progress record is this thread's alone.
    auto file = [&lane, this]
    {
        FileReport report{ lane.helper.progress, false, {}, {} };
        report.progress.index = lane.fileNumber;
        report.progress.total = runTotal;
        return report;
    };

    if (message == "start item" || !lane.group.empty())
    {
        bool groupStarts = false;

        {
            const juce::ScopedLock sl (lock);
            groupStarts = message == "start item" && !lane.groupQueued.empty();
        }

        if (groupStarts || !lane.group.empty())
        {
            handleGroupMessage (lane, message);
            return;
        }
    }

    if (message == "start item")
    {
        // A file of a failed group, now converted alone: it keeps its number and its block.
        std::optional<Retry> retry;

        {
            const juce::ScopedLock sl (lock);
            const auto found = retries.find (lane.helper.progress.inputPath);

            if (found != retries.end())
            {
                retry = found->second;
                retries.erase (found);
            }

            lane.fileNumber = retry.has_value() ? retry->fileNumber : ++filesStarted;
            lane.inputInWork = lane.helper.progress.inputPath;
            lane.fractionDone = 0.0;
            lane.writtenPath = lane.helper.progress.writtenPath();
            lane.expectedBytes = 0;
        }

        lane.roomWeighed = false;
        lane.refusal = {};

        // Before FFmpeg reads it: a record never vouches for an input that changed under it.
        if (onlyNewAndChangedFiles)
            lane.inputWhenStarted = ConversionRecords::stateOf (lane.helper.progress.inputPath);

        if (retry.has_value())
        {
            lane.heldStartText = retry->startText;
            post ({ Event::Kind::fileProgress, file(), {}, {} });
            return;
        }

        auto report = file();
        const auto startText = ConversionReport::startItemLogText (report.progress);

        // One file at a time, its start shows at once; with several, each file's block is
        // written whole when it ends, so that blocks never interleave.
        if (lanes.size() == 1)
            log.append (startText);
        else
            lane.heldStartText = startText;

        post ({ Event::Kind::fileStarted, report, {}, {} });
    }
    else if (message == "time" || message == "duration" || message == "output format")
    {
        auto report = file();

        {
            const juce::ScopedLock sl (lock);
            const auto percent = ConversionReport::percentOf (report.progress.time, report.progress.duration);
            lane.fractionDone = percent.has_value() ? juce::jlimit (0.0, 1.0, *percent / 100.0) : 0.0;
        }

        post ({ Event::Kind::fileProgress, report, {}, {} });

        // Once FFmpeg has said how long the input is and what it writes, the output's size is
        // known exactly: a file that would not fit is stopped before it fills the disk.
        if (!lane.roomWeighed && report.progress.duration > 0.0f
            && report.progress.outputBytesPerSecond > 0.0)
        {
            lane.roomWeighed = true;
            lane.refusal = weighRoomFor (lane);

            if (lane.refusal.isNotEmpty())
                lane.runner().killCurrentCommand();
        }
    }
    else if (message == "end item")
    {
        endFile (file(), lane.heldStartText, lane.refusal, lane.inputWhenStarted);
        lane.heldStartText = {};

        {
            const juce::ScopedLock sl (lock);
            lane.inputInWork = {};
            lane.writtenPath = {};
            lane.expectedBytes = 0;
        }

        feedNextCommand (lane);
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

juce::String ConversionSession::weighRoomFor (Lane& lane)
{
    // The lane's runner thread.
    const auto& progress = lane.helper.progress;
    const auto expected = OutputRoom::outputBytes (progress.duration, progress.outputBytesPerSecond);
    const auto folder = juce::File (progress.writtenPath()).getParentDirectory().getFullPathName();
    const auto sizeOf = [] (const juce::String& path) -> juce::int64
    {
        struct stat info;
        return ::stat (juce::PathText::toBytes (path).c_str(), &info) == 0 ? (juce::int64) info.st_size : 0;
    };

    OutputRoom room;
    room.durationSeconds = progress.duration;
    room.bytesPerSecond = progress.outputBytesPerSecond;
    room.alreadyWritten = sizeOf (progress.writtenPath());
    // Named as the user knows it: the output's folder, on the same disk as the written file.
    room.folder = juce::File (progress.outputPath).getParentDirectory().getFullPathName();

    // A file system that gives no size at all (some FUSE ones, fusefat on a small FAT32) says
    // nothing of its room: it is not taken for a full one.
    struct statvfs disk;
    room.freeBytes = ::statvfs (juce::PathText::toBytes (folder).c_str(), &disk) == 0 && disk.f_blocks > 0
                         ? (juce::int64) disk.f_bavail * (juce::int64) disk.f_frsize
                         : std::numeric_limits<juce::int64>::max();

    const juce::ScopedLock sl (lock);
    lane.expectedBytes = expected;

    // The files converting beside it on the same disk still need their rest.
    const auto deviceOf = [] (const juce::String& path) -> dev_t
    {
        struct stat info;
        return ::stat (
                   juce::PathText::toBytes (juce::File (path).getParentDirectory().getFullPathName()).c_str(),
                   &info)
                       == 0
                   ? info.st_dev
                   : (dev_t) -1;
    };
    const auto device = deviceOf (progress.writtenPath());

    for (const auto& other : lanes)
        if (other.get() != &lane && other->expectedBytes > 0 && deviceOf (other->writtenPath) == device)
            room.neededBeside +=
                juce::jmax ((juce::int64) 0, other->expectedBytes - sizeOf (other->writtenPath));

    // A refused file writes nothing more: the files beside it may have its room.
    auto refusal = room.refusal();

    if (refusal.isNotEmpty())
        lane.expectedBytes = 0;

    return refusal;
}

void ConversionSession::endFile (FileReport report,
                                 const juce::String& startText,
                                 const juce::String& refusal,
                                 const ConversionRecords::FileState& inputWhenStarted)
{
    // The lane's runner thread, once the file's output has been made canonical (or not).
    report.converted = refusal.isEmpty() && ConversionReport::fileWasConverted (report.progress);

    if (report.converted)
        report.clipping = ClippingCheck::check (ffmpegPath,
                                                report.progress.inputPath,
                                                runOptionArguments,
                                                report.progress.writtenPath(),
                                                [this] { return stopRequested.load(); });

    const auto outputPath = report.progress.outputPath;
    const bool finished = report.converted;

    // A finished file starts on its way to the card now, while the next one converts, so
    // that the flush at the end of the run waits only for the last ones.
    if (finished && runDestination.folder.isNotEmpty())
        startWritingOut (report.progress.writtenPath());

    EndedFile file{ std::move (report), startText, refusal, inputWhenStarted };

    // One file at a time takes its name, in the order the placement releases them.
    const juce::ScopedLock placing (placementLock);

    if (finished)
    {
        const juce::ScopedLock sl (lock);
        filesWaitingForTheirNames.emplace (outputPath, std::move (file));
    }
    else
    {
        settleFile (std::move (file));
    }

    for (const auto& path : placement.ended (outputPath, finished))
        settleFile (takeWaitingFile (path));
}

ConversionSession::EndedFile ConversionSession::takeWaitingFile (const juce::String& outputPath)
{
    const juce::ScopedLock sl (lock);
    const auto found = filesWaitingForTheirNames.find (outputPath);
    jassert (found != filesWaitingForTheirNames.end());
    auto file = std::move (found->second);
    filesWaitingForTheirNames.erase (found);
    return file;
}

void ConversionSession::settleFile (EndedFile file)
{
    // Under the placement lock, on a lane's thread (or the last one's, as the run ends).
    auto& report = file.report;
    juce::String placeError;

    if (report.converted)
    {
        placeError = putInPlace (report.progress);
        report.converted = placeError.isEmpty();
    }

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

    if (file.refusal.isNotEmpty())
        report.notConvertedBecause = file.refusal;
    else if (placeError.isNotEmpty())
        report.notConvertedBecause =
            juce::translate ("the finished file could not be given its name") + ": " + placeError;

    auto entry = ConversionReport::endItemLogText (report);

    // What a failed or stopped FFmpeg left (the rewrite even makes a playable WAV of a
    // killed file's first seconds) must not pass for a converted file. Start deleted any
    // older output, so what stands here now is this run's own.
    if (!report.converted && removeUnfinishedOutput (report.progress.writtenPath()))
        entry = entry.dropLastCharacters (1) + juce::translate ("Its unfinished output was removed:") + " "
                + report.progress.outputPath + "\n\n";

    log.append (file.startText + entry);

    {
        const juce::ScopedLock sl (lock);
        ++(report.converted ? counts.converted : counts.notConverted);
        counts.clipped += report.converted && report.clipping.clipped() ? 1 : 0;

        if (report.converted && runDestination.folder.isNotEmpty())
            foldersWritten.push_back (juce::PathText::toBytes (
                juce::File (report.progress.outputPath).getParentDirectory().getFullPathName()));
    }

    post ({ Event::Kind::fileEnded, report, {}, {} });
}

//==============================================================================
void ConversionSession::handleGroupMessage (Lane& lane, const juce::String& message)
{
    // The lane's runner thread. FFmpeg prints one Duration line per input, in order, and one
    // progress line for the whole command; its inputs advance together.
    if (message == "start item")
    {
        startGroup (lane);
    }
    else if (message == "duration")
    {
        if (lane.groupDurationsSeen < lane.group.size())
            lane.group[lane.groupDurationsSeen].duration = lane.helper.progress.duration;

        ++lane.groupDurationsSeen;
    }
    else if (message == "time")
    {
        std::optional<size_t> firstUnfinished;

        {
            const juce::ScopedLock sl (lock);

            for (size_t i = 0; i < lane.group.size(); ++i)
            {
                const auto percent =
                    ConversionReport::percentOf (lane.helper.progress.time, lane.group[i].duration);
                const auto fraction = percent.has_value() ? juce::jlimit (0.0, 1.0, *percent / 100.0) : 0.0;
                lane.groupInWork[i].fraction = fraction;

                if (fraction < 1.0 && !firstUnfinished.has_value())
                    firstUnfinished = i;
            }
        }

        post ({ Event::Kind::fileProgress,
                groupMemberReport (lane, firstUnfinished.value_or (lane.group.size() - 1)),
                {},
                {} });
    }
    else if (message == "end item")
    {
        endGroup (lane);
    }
}

void ConversionSession::startGroup (Lane& lane)
{
    {
        const juce::ScopedLock sl (lock);
        lane.group.clear();
        lane.groupInWork.clear();

        for (const auto& command : lane.groupQueued)
        {
            lane.group.push_back ({ command,
                                    ++filesStarted,
                                    {},
                                    0.0f,
                                    onlyNewAndChangedFiles ? ConversionRecords::stateOf (command.inputPath)
                                                           : ConversionRecords::FileState() });
            lane.groupInWork.push_back ({ command.inputPath, 0.0 });
        }

        lane.groupQueued.clear();
    }

    lane.groupDurationsSeen = 0;

    // Each file's block is written whole when it ends, as the group's files end together.
    // Only when asked for does it say that it ran in a group: the log stays as it is alone.
    const auto note = LocalisableText{
        "(one of %1 files converted by one FFmpeg command)",
        { juce::String ((int) lane.group.size()) }
    }.translated();

    for (size_t i = 0; i < lane.group.size(); ++i)
    {
        auto report = groupMemberReport (lane, i);
        lane.group[i].startText = ConversionReport::startItemLogText (report.progress);

        if (logsGroupCommands)
            lane.group[i].startText << "  " << note << ": " << lane.groupCommandLine << "\n";
        post ({ Event::Kind::fileStarted, report, {}, {} });
    }
}

ConversionSession::FileReport ConversionSession::groupMemberReport (const Lane& lane, size_t member) const
{
    const auto& file = lane.group[member];
    FileReport report{ lane.helper.progress, false, {}, {} };
    report.progress.inputPath = file.command.inputPath;
    report.progress.commandLine = file.command.commandLine;
    report.progress.outputPath = file.command.outputPath;
    report.progress.temporaryPath = file.command.temporaryPath;
    report.progress.duration = file.duration;
    report.progress.time = juce::jmin (lane.helper.progress.time, file.duration);
    report.progress.index = file.fileNumber;
    report.progress.total = runTotal;
    return report;
}

void ConversionSession::endGroup (Lane& lane)
{
    // The helper made nothing canonical: the group command names no output of its own. Each
    // file is made canonical and judged here, as its own command's output would be.
    const bool stopAlreadyRequested = lane.runner().threadShouldExit();
    std::vector<juce::CommandRunner::CommandInfo> again;

    for (size_t i = 0; i < lane.group.size(); ++i)
    {
        const auto& member = lane.group[i];
        juce::WavNormaliser::normaliseInPlace (member.command.temporaryPath,
                                               [&lane, stopAlreadyRequested] {
                                                   return !stopAlreadyRequested
                                                          && lane.runner().threadShouldExit();
                                               });

        auto report = groupMemberReport (lane, i);

        // A file whose output did not pass is converted again alone, unless the run stops:
        // only its own command says what it gets, and why.
        if (!ConversionReport::fileWasConverted (report.progress) && !stopRequested
            && !lane.runner().threadShouldExit())
        {
            removeUnfinishedOutput (member.command.temporaryPath);

            const juce::ScopedLock sl (lock);
            retries[member.command.inputPath] = { member.fileNumber,
                                                  ConversionReport::startItemLogText (report.progress) };
            again.push_back (member.command);
            continue;
        }

        endFile (report, member.startText, {}, member.inputWhenStarted);
    }

    {
        // First in the queue, for whichever lane is free first; never grouped again.
        const juce::ScopedLock sl (lock);
        lane.groupInWork.clear();
        pending.insertArray (0, again.data(), (int) again.size());
    }

    lane.group.clear();
    feedNextCommand (lane);
}

void ConversionSession::feedNextCommand (Lane& lane)
{
    jassert (lane.isOwnThread());

    // Called on the lane's own thread between two of its commands, the one moment its queue
    // may be touched while it runs.
    if (stopRequested)
        return;

    const juce::ScopedLock sl (lock);

    if (lane.runner().commandQueue.isEmpty() && !pending.isEmpty())
        lane.runner().commandQueue.add (takeNextCommand (lane));
}

juce::CommandRunner::CommandInfo ConversionSession::takeNextCommand (Lane& lane)
{
    // Under the session's lock, with the queue not empty.
    auto first = pending.removeAndReturn (0);
    const auto firstGroupable = groupableInputs.find (first.inputPath);

    if (firstGroupable == groupableInputs.end())
        return first;

    auto bytes = firstGroupable->second;
    groupableInputs.erase (firstGroupable);

    const auto wanted = (size_t) ConversionCommand::groupSizeFor ((int) groupableInputs.size() + 1,
                                                                  (int) lanes.size(),
                                                                  maxGroupFiles);
    std::vector<juce::CommandRunner::CommandInfo> members{ first };

    // What a file adds to the group's command line: its input, its output and its options.
    const auto optionBytes = ConversionCommand::quoteArguments (runOptionArguments).getNumBytesAsUTF8() + 80;
    const auto commandBytesOf = [optionBytes] (const juce::CommandRunner::CommandInfo& command)
    {
        return ConversionCommand::quotePathForShell (command.inputPath).getNumBytesAsUTF8()
               + ConversionCommand::quotePathForShell (command.temporaryPath).getNumBytesAsUTF8()
               + optionBytes;
    };
    auto commandBytes = ffmpegPath.getNumBytesAsUTF8() + 64 + commandBytesOf (first);

    // The next short files of the queue join it; long ones keep their places.
    for (int i = 0; i < pending.size() && members.size() < wanted;)
    {
        const auto& candidate = pending.getReference (i);
        const auto groupable = groupableInputs.find (candidate.inputPath);
        const auto candidateBytes = groupable != groupableInputs.end() ? commandBytesOf (candidate) : 0;

        if (groupable != groupableInputs.end()
            && bytes + groupable->second <= ConversionCommand::maxGroupInputBytes
            && commandBytes + candidateBytes <= (size_t) ConversionCommand::maxGroupCommandBytes)
        {
            bytes += groupable->second;
            commandBytes += candidateBytes;
            groupableInputs.erase (groupable);
            members.push_back (pending.removeAndReturn (i));
        }
        else
        {
            ++i;
        }
    }

    if (members.size() == 1)
        return first;

    juce::StringArray inputs, outputs;

    for (const auto& member : members)
    {
        inputs.add (member.inputPath);
        outputs.add (member.temporaryPath);
    }

    // Names no file of its own: every file of the group is reported, made canonical and
    // judged by the session (handleGroupMessage).
    juce::CommandRunner::CommandInfo command;
    command.commandLine =
        ConversionCommand::buildGroupCommandLine (ffmpegPath, inputs, runOptionArguments, outputs);
    lane.groupQueued = std::move (members);
    lane.groupCommandLine = command.commandLine;
    return command;
}

void ConversionSession::finishRun()
{
    // The last lane's thread as it ends, or the message thread for a run with no command.
    jassert (juce::MessageManager::existsAndIsCurrentThread()
             || std::any_of (lanes.begin(), lanes.end(), [] (const auto& l) { return l->isOwnThread(); }));

    RunSummary summary;
    settleWaitingFiles();

    {
        const juce::ScopedLock sl (lock);

        // A command handed to a lane just before the Stop goes back to the front of the queue;
        // a group that did not start, as its files.
        for (auto it = lanes.rbegin(); it != lanes.rend(); ++it)
        {
            auto& lane = **it;
            auto& queue = lane.runner().commandQueue;

            for (int i = queue.size(); --i >= 0;)
            {
                if (queue.getReference (i).inputPath.isEmpty() && !lane.groupQueued.empty())
                    pending.insertArray (0, lane.groupQueued.data(), (int) lane.groupQueued.size());
                else
                    pending.insert (0, queue.getReference (i));
            }

            queue.clear();
            lane.groupQueued.clear();
            lane.groupInWork.clear();
        }

        counts.total = runTotal;
        counts.stopped = stopRequested;
        counts.leftQueued = pending.size();
        summary = counts;
    }

    if (runDestination.folder.isNotEmpty())
        finishWritingTo (summary);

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

void ConversionSession::settleWaitingFiles()
{
    // The last lane's thread as the run ends: what the waiting files wait for will not come
    // (a Stop left it unstarted).
    const juce::ScopedLock placing (placementLock);

    for (const auto& path : placement.releaseAll())
        settleFile (takeWaitingFile (path));
}

void ConversionSession::finishWritingTo (RunSummary& summary)
{
    // Called on the last lane's thread, or the message thread for a run with no command.
    std::vector<std::string> folders;
    const auto top = juce::PathText::toBytes (runDestination.folder);

    {
        const juce::ScopedLock sl (lock);
        folders = foldersWritten;
    }

    // Every folder from each output up to the chosen one: rebuilding one in order makes a
    // new entry in its parent.
    for (size_t i = 0, n = folders.size(); i < n; ++i)
        for (auto folder = folders[i];
             folder.size() > top.size() && folder.compare (0, top.size(), top) == 0;)
        {
            folder = folder.substr (0, folder.find_last_of ('/'));
            folders.push_back (folder);
        }

    // Empty unless a killed run left files in it, which the next run into it deletes.
    ::rmdir ((top + "/" + ConversionCommand::unfinishedFolderName).c_str());

    // Files that took the slots of deleted ones, or that were already there, can still be
    // out of order; the folders that are in order are only read.
    if (keepsPlayerOrder)
        for (const auto& failed : PlayerOrder::putInOrder (folders, top))
            log.append (juce::translate ("The player's order could not be put right in") + " " + failed
                        + "\n");

    // On the card only once its file system has written everything out.
    const int fd = ::open (top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::syncfs (fd) == 0;
    const auto error = flushed ? juce::String() : juce::String (::strerror (errno));

    if (fd >= 0)
        ::close (fd);

    if (flushed)
        summary.flushedFolder = runDestination.folder;
    else
        summary.flushError = error;

    log.append (ConversionReport::flushText (summary) + "\n");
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
