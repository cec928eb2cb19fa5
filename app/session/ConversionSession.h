#pragma once

#include "ClippingCheck.h"
#include "ConversionCommand.h"
#include "ConversionRecords.h"
#include "OptionCatalogue.h"
#include "OutputLog.h"
#include "OutputPlacement.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_myModule/juce_myModule.h>
#include <rapidjson/document.h>

#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <vector>

//==============================================================================
/** What the user chose for a run: a position in each option group of the catalogue
    (-1: nothing chosen, which adds no argument) and the gain in decibels.
*/
struct ConversionChoices
{
    int channelIndex = -1;
    int bitIndex = -1;
    int sampleRateIndex = -1;
    double gainDecibels = 0.0;
};

//==============================================================================
/** Where a whole run stands: for the progress line when several files convert at once. */
struct RunProgress
{
    struct RunningFile
    {
        juce::String inputPath;
        double fraction = 0.0; ///< 0 to 1, from FFmpeg's time and the file's duration
    };

    int total = 0; ///< commands in the run
    int ended = 0; ///< files finished, converted or not
    std::vector<RunningFile> running;
    double elapsedSeconds = 0.0;

    /** Of the ended files, those converted that wait for the files before them in their
        folder to take their names (on a card, in the player's order). */
    int waiting = 0;

    /** Finished files plus each running file's fraction, over the total; 0 to 1. */
    double overallFraction() const;

    /** Seconds the run will still take at its pace so far; nothing while too little is
        known to say (the first 5 seconds, or before 2 % is done).
    */
    std::optional<double> secondsLeft() const;
};

//==============================================================================
/**
    A conversion run without a window: the FFmpeg helpers and their runners, the output
    log, the queue with what a stopped run left in it, the run's counts, the option
    catalogue and the settings folder. The window's panel and the command-line mode are
    views of it.

    The module speaks in string messages with borrowed pointers; this class is the one
    place that turns them into typed events. Those reach the listeners on the message
    thread, in the order they happened, so that no view needs a lock or a posted call.

    Threads: every public function is for the message thread, except getRunProgress() and
    getLog(), which any thread may call (the runner threads write the log while a run goes
    on). The lanes' "CommandRunnerThread"s run the private handlers (handleLaneMessage and
    what it calls), each asserting that it is on its own lane's thread.
*/
class ConversionSession : private juce::AsyncUpdater
{
public:
    //==============================================================================
    /** One file of a run: what the helper knew of it, with index and total counted over
        the whole run.
    */
    struct FileReport
    {
        juce::FFMpegHelper::ProgressInfo progress;

        /** Valid in fileEnded: its command exited with 0 and left a canonical WAV. */
        bool converted = false;

        /** Valid in fileEnded: why the session itself did not let the file be converted (its
            output would not fit, or could not be given its name); empty when FFmpeg's outcome
            tells why. */
        juce::String notConvertedBecause;

        /** Valid in fileEnded for a converted file: whether its samples clipped, and by how much. */
        ClippingCheck::Result clipping;
    };

    /** The counts of a finished run. */
    struct RunSummary
    {
        int total = 0;        ///< commands the run had queued
        int converted = 0;    ///< files that ended converted
        int notConverted = 0; ///< files that ended without a usable output, and list lines
                              ///< that could not be queued
        int skipped = 0;      ///< list lines left out because another command converts the file
        int upToDate = 0;     ///< files left out because their output is up to date
        int leftQueued = 0;   ///< commands not started because of a Stop; they run first next time
        bool stopped = false; ///< Stop was pressed during the run
        int clipped = 0;      ///< converted files whose samples clipped

        /** The chosen output folder, once everything written to it is on its disk (so that
            a card can be removed); empty for outputs beside the files, or when the flush
            failed (flushError says why). */
        juce::String flushedFolder;
        juce::String flushError;

        /** True when every file of the run was converted and nothing was stopped. */
        bool allConverted() const noexcept { return !stopped && notConverted == 0; }

        /** Every input the run accounts for: converted, up to date, not converted (list lines
            that could not be queued included) or not started; a line naming a file that another
            command converts is not counted again.
        */
        int inputs() const noexcept { return converted + upToDate + notConverted + leftQueued; }
    };

    /** Receives the session's events, all on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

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
    /** The FFmpeg executable the commands run; empty when none was found. */
    juce::String getFFmpegPath() const;
    void setFFmpegPath (const juce::String& path);

    /** True when the FFmpeg path is absolute and names an existing file. */
    bool hasFFmpeg() const;

    /** Looks for FFmpeg again (beside the program, then on the search path) when the path
        in use names no file, so that installing FFmpeg needs no restart. Returns hasFFmpeg().
    */
    bool findFFmpegAgain();

    //==============================================================================
    /** The option catalogue that the choices index into. */
    const rapidjson::Document& getCatalogue() const noexcept { return catalogue; }

    /** How "config.json" was loaded; its notice() tells the user about a file that could
        not be used (which is then left as it is).
    */
    const CatalogueLoadResult& getCatalogueLoad() const noexcept { return catalogueLoad; }

    /** The FFmpeg option arguments that choices stand for, e.g. -ac 1 -acodec pcm_s16le
        -ar 44100 -af "volume=0.0dB", followed by the resampler's and dither's
        (SoundQuality::argumentsAfter) unless getFFmpegResampler().
    */
    juce::String optionArgumentsFor (const ConversionChoices& choices) const;

    /** Remembers the choices in "config.json" of the settings folder. */
    void saveChoices (const ConversionChoices& choices);

    //==============================================================================
    /** Begins a run over the list text (one full path per line) with the FFmpeg option
        arguments (see optionArgumentsFor), after whatever a stopped run left queued.
        Returns false, and writes why into the log, when FFmpeg is missing; returns false
        without a word while a run goes on.
    */
    bool start (const juce::String& inputListText,
                const juce::String& optionArguments,
                const ConversionCommand::Destination& destination = {});

    //==============================================================================
    /** The chosen output folder (a path text); empty: a "QEV_Wav" folder beside each file.
        Remembered by saveChoices() as "outputFolder" once the user has chosen. */
    void setOutputFolder (const juce::String& folder);
    juce::String getOutputFolder() const { return outputFolder; }

    /** Asks the run to end: kills the commands running and leaves the others queued.
        Returns at once; runEnded tells when the run is over.
    */
    void stop();

    /** True from a successful start() until just before runEnded is delivered. */
    bool isRunning() const noexcept { return running; }

    /** Commands not started by a stopped run, which the next start() runs first. */
    int getNumLeftQueued() const;

    /** The inputs of those commands, in the order they will run. */
    juce::StringArray getLeftQueuedInputs() const;

    /** Whether a run's end is written into the log: the note on the files a Stop left
        queued and the closing line ("all done", or the count). The window shows them; the
        command line says the end in its own words. On by default; message thread, while no
        run goes on.
    */
    void setLogsRunEnd (bool shouldLog) noexcept { logsRunEnd = shouldLog; }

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

    /** Whether conversions use FFmpeg's own resampler and no dither, as earlier versions
        did (their outputs byte for byte), instead of SoundQuality's. Off by default. Message
        thread. Remembered by saveChoices() once the user has chosen it (chosenByUser), as
        "ffmpegResampler" in "config.json", which is where a user sets it.
    */
    void setFFmpegResampler (bool useFFmpegResampler, bool chosenByUser = true);
    bool getFFmpegResampler() const noexcept { return ffmpegResampler; }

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
    void setLogsGroupCommands (bool shown) { logsGroupCommands = shown; }

    /** Whether a run into a chosen folder on a card that keeps entries in the order they
        were made (FAT, exFAT) leaves every folder it wrote in the player's order. On by
        default; off only to measure what the order costs. Message thread, while no run goes
        on. */
    void setKeepsPlayerOrder (bool keeps) { keepsPlayerOrder = keeps; }

    /** The number of cores: what a run uses until the user chooses otherwise. */
    static int defaultNumJobs();

    /** Twice the cores. */
    static int maximumNumJobs();

    /** Where the current run stands; callable from any thread. */
    RunProgress getRunProgress() const;

    /** The folder that holds "config.json". */
    juce::File getSettingsFolder() const { return settingsFolder; }

private:
    class Lane;
    struct Event;

    void handleLaneMessage (Lane& lane, const juce::String& message);
    void handleGroupMessage (Lane& lane, const juce::String& message);
    void startGroup (Lane& lane);
    void endGroup (Lane& lane);
    FileReport groupMemberReport (const Lane& lane, size_t member) const;
    /** A file that has ended, as endFile judged it, until it is settled: its output given
        its name (when converted), recorded, logged and counted. */
    struct EndedFile
    {
        FileReport report;
        juce::String startText;
        juce::String refusal;
        ConversionRecords::FileState inputWhenStarted;
    };

    void endFile (FileReport report,
                  const juce::String& startText,
                  const juce::String& refusal,
                  const ConversionRecords::FileState& inputWhenStarted);
    void settleFile (EndedFile file);
    EndedFile takeWaitingFile (const juce::String& outputPath);
    void settleWaitingFiles();
    void feedNextCommand (Lane& lane);
    juce::String weighRoomFor (Lane& lane);

    juce::CommandRunner::CommandInfo takeNextCommand (Lane& lane);
    void finishRun();
    void finishWritingTo (RunSummary& summary);
    void post (Event event);
    void handleAsyncUpdate() override;
    void waitForLanesToEnd();
    void makeLanes (int count);
    void sayRecordsUnusable (const juce::String& why);

    juce::File settingsFolder;
    rapidjson::Document catalogue;
    CatalogueLoadResult catalogueLoad;
    juce::String ffmpegPath;

    OutputLog log;
    std::vector<std::unique_ptr<Lane>> lanes;

    /** Guards the queue, the counts and the event list, which the runner threads share. */
    juce::CriticalSection lock;
    juce::Array<juce::CommandRunner::CommandInfo> pending;
    int runTotal = 0;
    int filesStarted = 0;
    int lanesRunning = 0;
    RunSummary counts;
    double runStartMs = 0.0;
    bool jobsChosenByUser = false;
    juce::String outputFolder;
    bool outputFolderChosenByUser = false;

    /** Where this run writes, and the folders it has written converted files into (bytes);
        guarded by the lock. */
    ConversionCommand::Destination runDestination;
    std::vector<std::string> foldersWritten;
    bool keepsPlayerOrder = true;

    /** Taken before the lock by whoever settles files, so that outputs take their names one
        at a time in the order the placement releases them; guards the placement. */
    juce::CriticalSection placementLock;
    OutputPlacement placement;

    /** Converted files waiting for the ones before them in their folder, by output; guarded
        by the lock. */
    std::map<juce::String, EndedFile> filesWaitingForTheirNames;

    bool onlyNewAndChangedFiles = false;
    bool onlyNewAndChangedChosenByUser = false;
    bool ffmpegResampler = false;
    bool ffmpegResamplerChosenByUser = false;

    /** Read and written by the lanes at once; replaced only while no run goes on. */
    ConversionRecords records;

    /** Set once the log has said, in this run, that the records could not be used. */
    std::atomic<bool> recordsProblemSaid{ false };
    std::vector<Event> events;

    /** A file of a failed group, queued again to be converted alone: it keeps its number in
        the run and its "Converting" line. */
    struct Retry
    {
        int fileNumber = 0;
        juce::String startText;
    };

    /** The files of failed groups still to be converted alone, by input. */
    std::map<juce::String, Retry> retries;

    /** Queued inputs that may share an FFmpeg with others, with their sizes. */
    std::map<juce::String, juce::int64> groupableInputs;
    juce::String runOptionArguments;
    int maxGroupFiles = ConversionCommand::defaultMaxGroupFiles;
    bool logsGroupCommands = false;

    std::atomic<bool> stopRequested{ false };
    bool running = false;
    std::atomic<bool> logsRunEnd{ true };

    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConversionSession)
};
