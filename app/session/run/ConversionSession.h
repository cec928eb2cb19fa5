#pragma once

#include "ConversionCommand.h"
#include "ConversionRecords.h"
#include "JobScheduler.h"
#include "OptionCatalogue.h"
#include "OutputLog.h"
#include "OutputFolderLocks.h"
#include "OutputSettler.h"
#include "PlaylistStep.h"
#include "StagingFolder.h"
#include "RunPlan.h"
#include "RunPreview.h"
#include "RunTypes.h"
#include "SessionSettings.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_myModule/juce_myModule.h>
#include <rapidjson/document.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <vector>

//==============================================================================
/**
    A conversion run without a window: start and stop, the lanes that run its jobs, its
    progress and its events. The window's panel and the command-line mode are views of it.
    It hands the rest to its rooms:
    - SessionSettings: what is chosen and remembered (the catalogue, "config.json");
    - RunPlan: every decision of a run, made before anything is touched, then applied;
    - JobScheduler: which job (a file alone, or a group of short files) a lane takes next;
    - ConversionJob: the one life of a job's files, from start to verdict;
    - OutputSettler: outputs taking their names, the player's order and the flush.

    The module speaks in string messages with borrowed pointers; this class is the one
    place that turns them into typed events. Those reach the listeners on the message
    thread, in the order they happened, so that no view needs a lock or a posted call.

    Threads: every public function is for the message thread, except getRunProgress() and
    getLog(), which any thread may call (the runner threads write the log while a run goes
    on). Setters that change what a run reads assert that none goes on. Start returns at
    once: the run's preparation (the folder's claim, a killed run's leftovers, the plan, the
    output folders) runs on its "RunPreparationThread", which then starts the lanes. The
    lanes' "CommandRunnerThread"s run the private handlers (handleLaneMessage and what it
    calls), each asserting that it is on its own lane's thread. What a run reads without a lock is
    fixed while it goes on; what lanes share is guarded by the session's lock, which no one
    holds while touching the disk.
*/
class ConversionSession : private juce::AsyncUpdater, private juce::Timer
{
public:
    //==============================================================================
    using FileReport = ::FileReport;
    using RunSummary = ::RunSummary;

    /** Receives the session's events, all on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Message thread, between start() and runStarted, while the run prepares: where it
            stands, each time that changes (looked at every 100 ms, so not at all for a
            preparation that takes less). */
        virtual void runPreparing (const RunPreparation& preparation) { juce::ignoreUnused (preparation); }

        /** Message thread: a run has begun with total commands queued. */
        virtual void runStarted (int total) { juce::ignoreUnused (total); }

        /** Message thread, after runStarted: a line of the list was not queued, and why.
            Unless another command converts the same file, it counts as not converted.
        */
        virtual void inputSkipped (const ConversionCommand::SkippedInput& input)
        {
            juce::ignoreUnused (input);
        }

        /** Message thread: FFmpeg has been started for a file. */
        virtual void fileStarted (const FileReport& file) { juce::ignoreUnused (file); }

        /** Message thread: FFmpeg reported the file's duration or how far it got. */
        virtual void fileProgress (const FileReport& file) { juce::ignoreUnused (file); }

        /** Message thread: a file has ended, its output rewritten and judged. */
        virtual void fileEnded (const FileReport& file) { juce::ignoreUnused (file); }

        /** Message thread: the run is over; isRunning() is false from here on. */
        virtual void runEnded (const RunSummary& summary) { juce::ignoreUnused (summary); }
    };

    //==============================================================================
    /** Creates the settings folder when it is missing and loads the option catalogue from
        its "config.json" (or the embedded one). Finds FFmpeg beside the program or on the
        search path.
    */
    explicit ConversionSession (const juce::File& settingsFolder);

    /** Stops a run that is still going (killing its commands) and waits for its threads. */
    ~ConversionSession() override;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    //==============================================================================
    /** The FFmpeg executable the commands run; empty when none was found. Set on the message
        thread while no run goes on: a running lane's commands keep the one they started with. */
    juce::String getFFmpegPath() const;
    void setFFmpegPath (const juce::String& path);

    /** True when the FFmpeg path is absolute and names an existing file. */
    bool hasFFmpeg() const;

    /** Looks for FFmpeg again (beside the program, then on the search path) when the path
        in use names no file, so that installing FFmpeg needs no restart. Returns hasFFmpeg().
        Message thread; while a run goes on it only answers.
    */
    bool findFFmpegAgain();

    //==============================================================================
    /** The option catalogue that the choices index into. */
    const rapidjson::Document& getCatalogue() const noexcept { return settings.getCatalogue(); }

    /** How "config.json" was loaded; its notice() tells the user about a file that could
        not be used (which is then left as it is).
    */
    const CatalogueLoadResult& getCatalogueLoad() const noexcept { return settings.getCatalogueLoad(); }

    /** The FFmpeg option arguments that choices stand for, e.g. -ac 1 -acodec pcm_s16le
        -ar 44100 -af "volume=0.0dB", followed by the resampler's and the dither's
        (SoundQuality::argumentsAfter) unless getFFmpegResampler().
    */
    juce::String optionArgumentsFor (const ConversionChoices& choices) const;

    /** Remembers the choices in "config.json" of the settings folder. */
    void saveChoices (const ConversionChoices& choices);

    //==============================================================================
    /** Begins a run over the list text (one full path per line) with the FFmpeg option
        arguments (see optionArgumentsFor), after whatever a stopped run left queued.
        Returns false, and writes why into the log, when FFmpeg is missing; returns false
        without a word while a run goes on. Returns at once otherwise, the run going on
        (isRunning()): its preparation runs on a thread of its own (runPreparing tells how
        far it is), then runStarted and the files follow as the lanes take them.
    */
    bool start (const juce::String& inputListText,
                const juce::String& optionArguments,
                const ConversionCommand::Destination& destination = {});

    /** Says what start() with the same arguments would do, and does none of it: the plan
        of the run (RunPreview) goes into the log, and getPreview() holds it. It is a run of
        its own to the listeners (runPreparing, runStarted with no file, runEnded) and to
        stop(); its preparation thread plans only: it claims no folder, finishes nothing a
        killed run left (it says that the next run will), makes no folder and writes no
        record, so that nothing on any disk changes. Returns false as start() does. */
    bool preview (const juce::String& inputListText,
                  const juce::String& optionArguments,
                  const ConversionCommand::Destination& destination = {});

    /** The last run's preview when it was one (preview()); nothing after a start(). Message
        thread, once runEnded has come. */
    std::optional<RunPreview> getPreview() const;

    /** True while the run going on is a preview. */
    bool isPreviewing() const noexcept { return running && runPreviews; }

    //==============================================================================
    /** The chosen output folder (a path text); empty: a "QEV_Wav" folder beside each file.
        Remembered by saveChoices() as "outputFolder" once the user has chosen. */
    void setOutputFolder (const juce::String& folder);
    juce::String getOutputFolder() const { return settings.getOutputFolder(); }

    /** Where the + button's dialog opens: remembered by saveChoices() as "addFilesFolder". */
    void setAddFilesFolder (const juce::String& folder) { settings.setAddFilesFolder (folder); }
    juce::String getAddFilesFolder() const { return settings.getAddFilesFolder(); }

    /** Asks the run to end: kills the commands running and leaves the others queued.
        During the preparation, it ends there (the room check's FFmpegs killed): nothing more
        is made, and the list's lines are said as not converted, stopped before the run
        began. Returns at once; runEnded tells when the run is over.
    */
    void stop();

    /** True from a successful start() until just before runEnded is delivered. */
    bool isRunning() const noexcept { return running; }

    /** Commands not started by a stopped run, which the next start() runs first. */
    int getNumLeftQueued() const;

    /** The inputs of those commands, in the order they will run. */
    juce::StringArray getLeftQueuedInputs() const;

    /** Forgets the commands a stopped run left, for a run whose files are not the next
        Start's to convert (a card's mend says them as not converted itself). Message thread,
        while no run goes on. */
    void dropLeftQueued();

    /** Whether a run's end is written into the log: the note on the files a Stop left
        queued and the closing line ("all done", or the count). The window shows them; the
        command line says the end in its own words. On by default; message thread, while no
        run goes on.
    */
    void setLogsRunEnd (bool shouldLog) noexcept { logsRunEnd = shouldLog; }

    /** Whether the line on the flush of the output folder ("Everything is written to … and
        the card can be removed") is written into the log. Off for a run into a folder that
        is not where its files end (the mend's hidden folder): there it would be untrue. On
        by default; message thread, while no run goes on.
    */
    void setLogsFlushLine (bool shouldLog) noexcept { logsFlushLine = shouldLog; }

    /** The log of the current or last run. Any thread: the runner threads write it, the
        views read it. */
    OutputLog& getLog() noexcept { return log; }

    //==============================================================================
    /** How many FFmpeg commands run at once: 1 to maximumNumJobs(). Message thread, while
        no run goes on. Remembered by saveChoices() once the user has chosen it.
    */
    void setNumJobs (int jobs);
    int getNumJobs() const noexcept { return (int) lanes.size(); }

    /** Whether a run converts only new and changed files: those whose output the records
        do not prove up to date (ConversionRecords); each file it converts is recorded. Off,
        every listed file is converted and nothing is recorded.
        Message thread, while no run goes on. Remembered by saveChoices() once the user has
        chosen it (chosenByUser), as "onlyNewAndChangedFiles" in "config.json".
    */
    void setOnlyNewAndChangedFiles (bool onlyNewAndChanged, bool chosenByUser = true);
    bool getOnlyNewAndChangedFiles() const noexcept { return onlyNewAndChangedFiles; }

    /** Whether a run into a chosen folder keeps the card in step with the dropped folders
        (MirrorPlan): outputs whose input is gone are removed, renamed inputs have their
        outputs moved, before any conversion. It implies only new and changed files, and
        does nothing without a chosen folder. Message thread, while no run goes on.
        Remembered by saveChoices() once the user has chosen it (chosenByUser), as
        "keepCardInStep" in "config.json".
    */
    void setKeepsCardInStep (bool keeps, bool chosenByUser = true);
    bool getKeepsCardInStep() const noexcept { return keepsCardInStep; }

    /** Whether conversions use FFmpeg's own resampler and no dither, as earlier versions
        did (their outputs byte for byte), instead of SoundQuality's. Off by default. Message
        thread; a run keeps the option arguments it started with. Remembered by saveChoices()
        once the user has chosen it (chosenByUser), as "ffmpegResampler" in "config.json",
        which is where a user sets it.
    */
    void setFFmpegResampler (bool useFFmpegResampler, bool chosenByUser = true);
    bool getFFmpegResampler() const noexcept { return settings.getFFmpegResampler(); }

    /** Loudness matching (LoudnessMatch): off, each file to the target, or each folder as
        an album; the target and the true-peak ceiling. Each input is measured first, by a
        measuring job of its own on the lanes, unless the records hold its figures. Message
        thread, while no run goes on. Remembered by saveChoices() once the user has chosen
        it (chosenByUser), as "loudness", "loudnessTarget" and "loudnessCeiling" in
        "config.json".
    */
    void setLoudness (const LoudnessMatch::Settings& loudness, bool chosenByUser = true);
    LoudnessMatch::Settings getLoudness() const noexcept { return settings.getLoudness(); }

    /** How many inputs the last run measured (none whose figures the records held). */
    int getLoudnessMeasured() const noexcept { return loudnessMeasured.load(); }

    /** Where the records of converted files are kept; ConversionRecords::defaultFolder()
        unless set. Message thread, while no run goes on. */
    void setRecordsFolder (const juce::File& folder);

    /** Short files (ConversionCommand::isGroupableInput) are converted up to maxFiles to one
        FFmpeg, whose start costs more than their conversion; 1 converts every file with an
        FFmpeg of its own. Each file still gets its own output, check, verdict and log block,
        and the files of a group that failed are converted again one by one. Message thread,
        while no run goes on.
    */
    void setMaxGroupFiles (int maxFiles);

    /** Whether the block of a file converted in a group shows that group's FFmpeg command
        line, after "(one of 12 files converted by one FFmpeg command)". Off unless the
        environment has QEV_LOG_GROUP_COMMANDS=1 when the session is made. Message thread,
        while no run goes on.
    */
    void setLogsGroupCommands (bool shown);

    /** Whether a run into a chosen folder on a card that keeps entries in the order they
        were made (FAT, exFAT) leaves every folder it wrote in the player's order. On by
        default; off only to measure what the order costs. Message thread, while no run goes
        on. */
    void setKeepsPlayerOrder (bool keeps);

    /** Whether a run weighs every output against the room on its disk before the first
        FFmpeg starts (RoomCheck), converting only the first files in the player's order
        that fit. On by default; off, only each file's own check during the run stands.
        Message thread, while no run goes on. */
    void setWeighsRoomFirst (bool weighs)
    {
        jassert (!running);
        weighsRoomFirst = weighs;
    }

    /** What the current or last run's plan said of disks that cannot hold all of its
        outputs: one translated line each; empty when all fit. Message thread. */
    juce::StringArray getRoomNotes() const;

    /** The number of cores: what a run uses until the user chooses otherwise. */
    static int defaultNumJobs();

    /** Twice the cores. */
    static int maximumNumJobs();

    /** Where the current run stands; callable from any thread. */
    RunProgress getRunProgress() const;

    /** While the run prepares, from start() until it queues its files (or ends): how far
        its preparation is; nothing otherwise. Callable from any thread. */
    std::optional<RunPreparation> getPreparation() const;

    /** The folder that holds "config.json". */
    juce::File getSettingsFolder() const { return settings.getFolder(); }

private:
    class Lane;
    class Preparation;
    struct Event;

    void prepareRun (const juce::String& inputListText);
    void previewRun (const juce::String& inputListText);
    /** mayKeepCardInStep: false where the run does not hold its chosen folder. */
    RunPlan::Request planRequestFor (const juce::String& inputListText, bool mayKeepCardInStep);
    void claimOutputFolders (RunPlan& plan, const juce::Array<juce::CommandRunner::CommandInfo>& queued);
    void notePreparation (const RunPreparation& preparation);
    void timerCallback() override;
    void endStoppedPreparation (const juce::String& inputListText, const juce::String& killedRunLeft);
    void notePlaylists (const juce::String& inputListText,
                        const juce::String& listWithoutPlaylists,
                        const RunPlan& plan,
                        const juce::Array<juce::CommandRunner::CommandInfo>& queue);
    void waitForPreparationToEnd();
    bool isPreparationThread() const noexcept;

    void handleLaneMessage (Lane& lane, const juce::String& message);
    void startJob (Lane& lane);
    void followJob (Lane& lane, const juce::String& message);
    void endJob (Lane& lane);
    juce::String weighRoomFor (Lane& lane);
    void fileSettled (OutputSettler::EndedFile& file);
    void feedNextJob (Lane& lane);
    void planLoudness (RunPlan& plan);
    void beginLoudness (const RunPlan& plan,
                        const juce::Array<juce::CommandRunner::CommandInfo>& queue,
                        const juce::ScopedLock& sessionLockHeld);
    void startMeasuring (Lane& lane);
    void endMeasuring (Lane& lane);
    juce::String optionArgumentsOf (const juce::String& inputPath);
    juce::String loudnessLineOf (const juce::String& inputPath);
    void queueNextJob (Lane& lane, const juce::ScopedLock& sessionLockHeld);
    void finishRun();
    void post (Event event);
    void handleAsyncUpdate() override;
    void waitForLanesToEnd();
    void makeLanes (int count);
    void sayRecordsUnusable (const juce::String& why);

    SessionSettings settings;
    juce::String ffmpegPath; ///< changed only while no run goes on

    OutputLog log;
    std::vector<std::unique_ptr<Lane>> lanes;

    /** Guards the scheduler, the counts, the lanes' jobs in work and the event list, which
        the runner threads share. Never held while touching the disk: the window's refresh
        takes it. */
    juce::CriticalSection lock;
    JobScheduler scheduler;
    int runTotal = 0;
    /** The inputs the plan settled before any FFmpeg (lines not converted, files up to date):
        the progress counts them done from the start, so that its count and the end's are of
        the same inputs. */
    int runSettledAtStart = 0;
    int filesStarted = 0;
    /** Queued files that have ended, converted or not; the list lines the plan left out are
        no part of runTotal, and are counted in runSettledAtStart. */
    int filesEnded = 0;
    int lanesRunning = 0;
    RunSummary counts;
    double runStartMs = 0.0;
    std::vector<Event> events;

    /** Takes each ended file to its name, in the player's order on a card. */
    OutputSettler settler;

    /** Where groups of short files are written on the local disk during a run; made as the
        run's preparation ends, removed as it ends (the last lane's thread). */
    StagingFolder staging;

    /** The output folders a run writes into, held against other runs while it goes on, and
        the folder each queued input's was claimed as, claimed again by the next run.
        Claimed by the preparation, let go on the message thread once the run has ended. */
    OutputFolderLocks folderLocks;
    std::map<juce::String, juce::String> folderOfQueued;

    //==============================================================================
    // Fixed while a run goes on (set by start() and the preparation before the lanes start),
    // so the lanes read them without a lock.
    ConversionCommand::Destination runDestination;
    juce::String runOptionArguments;
    std::map<juce::String, juce::String> runReplacesFrom;         ///< RunPlan::replacedFrom
    std::map<juce::String, juce::String> runConvertsAgainBecause; ///< RunPlan::convertedAgainBecause
    /** The run's playlists and what they need of it, written as it ends; the inputs whose
        outputs stand (up to date, or converted: the lanes add them) are guarded by the
        session's lock. */
    PlaylistStep::Run runPlaylists;
    std::set<juce::String> runInputsWithOutputs;
    bool keepsPlayerOrder = true;
    bool weighsRoomFirst = true;
    juce::StringArray roomNotes; ///< guarded by the session's lock: the preparation writes it
    bool onlyNewAndChangedFiles = false;
    bool keepsCardInStep = false;

    /** Only new and changed files, asked for or implied by keeping the card in step. */
    bool keepsRecords() const noexcept { return onlyNewAndChangedFiles || keepsCardInStep; }

    int maxGroupFiles = ConversionCommand::defaultMaxGroupFiles;
    bool logsGroupCommands = false;
    LoudnessMatch::Settings runLoudness;
    std::vector<LoudnessQueue::File> runLoudnessFiles; ///< planLoudness's, for beginLoudness
    std::atomic<int> loudnessMeasured{ 0 };

    /** Read and written by the lanes at once (each record is a file of its own); replaced
        only while no run goes on. */
    ConversionRecords records;

    /** Set once the log has said, in this run, that the records could not be used. */
    std::atomic<bool> recordsProblemSaid{ false };

    std::atomic<bool> stopRequested{ false };
    bool running = false;

    /** The run going on plans only (preview()): set by the message thread before its
        preparation starts, read there. */
    bool runPreviews = false;
    bool startsPreview = false;

    /** The last preview's plan; guarded by the session's lock. */
    std::optional<RunPreview> lastPreview;

    /** The run's first step, from start() until it has started the lanes or ended the run. */
    std::unique_ptr<Preparation> preparation;

    /** Where the preparation stands, while preparing; guarded by the session's lock. */
    bool preparing = false;
    RunPreparation preparationNow;

    /** What the listeners were last told of it (message thread). */
    std::optional<RunPreparation> shownPreparation;

    /** Held by stop() while it asks the lanes to end, and by the preparation while it looks
        at the Stop and starts them: a lane is never started after a Stop it did not see. */
    juce::CriticalSection laneStartLock;
    std::atomic<bool> logsRunEnd{ true };
    std::atomic<bool> logsFlushLine{ true };

    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConversionSession)
};
