#pragma once

namespace juce
{

//==============================================================================
/** Receives FFMpegHelper's messages. Called on the runner's thread, synchronously. */
class FFMpegHelperRunnerListener
{
public:
    virtual ~FFMpegHelperRunnerListener() = default;

    /** Called from the "CommandRunnerThread" with one of "start", "start item", "duration",
        "output format" (the bytes per second of a PCM output, as a double), "time", "end item",
        "end". data is borrowed and valid only during the call.
    */
    virtual void ffMessageUpdate (String message, void* data, int size) = 0;
};

//==============================================================================
/**
    The FFmpeg layer over the command runner: owns the runner, reads FFmpeg's Duration and
    progress lines, rewrites every finished output into a canonical WAV and reports
    per-file progress to its listeners.
*/
class FFMpegHelper : public CommandRunnerListener, public ListenerMgr<FFMpegHelperRunnerListener>
{
public:
    /** The state reported to the listener; its address travels with "start item" and
        "end item". Written and read on the runner's thread only (total excepted: the
        owner writes it while the runner is not running).
    */
    struct ProgressInfo
    {
        float duration = 1.0f; ///< seconds, from the Duration line; kept until the next one
        float time = 0.0f;     ///< seconds reached, from the progress lines; 0 at a new duration
        String inputPath;
        String outputPath;

        /** Where FFmpeg writes, when not outputPath itself: the file that is made canonical. */
        String temporaryPath;

        /** The whole command line of the current command, as it was queued. */
        String commandLine;

        /** The file FFmpeg writes: temporaryPath, or outputPath when there is none. */
        const String& writtenPath() const noexcept
        {
            return temporaryPath.isNotEmpty() ? temporaryPath : outputPath;
        }

        int index = 0; ///< 1-based number of the current command within the run
        int total = 0; ///< commands in the run; written by the owner only

        /** How the current command ended; valid at "end item". */
        CommandOutcome outcome;

        /** The last non-empty line the current command printed; valid at "end item". */
        String lastOutputLine;

        /** The line of the current command's output that names why it failed, by
            FFmpegReasonLine's rule (empty when none does); valid at "end item".
        */
        String reasonLine;

        /** Bytes per second of the output's samples, from FFmpeg's description of its output
            stream (PCM: rate x channels x bytes per sample); 0 until it is known. */
        double outputBytesPerSecond = 0.0;

        /** The output was left as FFmpeg wrote it because it is longer than a WAV file's
            32-bit sizes can describe; valid at "end item".
        */
        bool outputTooLarge = false;

        /** The command streamed its output and this helper wrote the file (OutputPump):
            how that went, valid at "end item". */
        bool outputStreamed = false;
        OutputPump::Result streamed;

        /** For each input of the command (by its number on the command line) with several
            audio streams: the one FFmpeg converted; known once FFmpeg has started. */
        std::map<int, AudioStreamChoice> audioStreamChoices;
    };

    /** Finds the FFmpeg executable and registers with the runner. */
    FFMpegHelper();

    /** Stops a running conversion (killing its command) before anything is destroyed. */
    ~FFMpegHelper() override;

    /** The runner's callback, called from the "CommandRunnerThread": turns the runner's
        messages into this helper's. A command that streams its output gets a pump at
        "start item" that writes the file canonical as FFmpeg converts, and reads it back
        before "end item"; any other output is normalised in place before "end item",
        whatever the command's outcome (neither when finishesOutputs is false). A Stop that
        arrives while a rewrite is under way abandons it between blocks, leaving the file
        incomplete and never canonical, so that the runner ends promptly; a file cut short by
        a Stop is still rewritten with truthful sizes.
    */
    void commandMessageUpdate (String message, void* data, int size) override;

    /** Calls ffMessageUpdate on every listener, on the calling thread. */
    void sent2Listener (String message, void* data, int size);

    /** The text after the first startMarker up to the first endMarker found at or after
        the start marker's position; empty when either is missing.
    */
    static String getStringBetween (String text, String startMarker, String endMarker);

    /** Bytes per second of the samples of a PCM output stream as FFmpeg describes it
        ("Stream #0:0: Audio: pcm_f32le (...), 44100 Hz, stereo, flt, 2822 kb/s" gives
        352800); 0 for a line that describes none. */
    static double pcmBytesPerSecond (const String& streamLine);

    /** "hh:mm:ss.ss" to seconds; each field read on its own, non-numbers as 0. */
    static float timeStringToFloat (String text);

    /** The FFmpeg executable to use: "ffmpeg" beside our own executable when that file
        exists, otherwise the first "ffmpeg" on the search path; empty when neither exists.
    */
    static String findFFmpegExecutable();

    /** The search behind findFFmpegExecutable(): "ffmpeg" in folderBesideUs when that file
        exists, otherwise the first executable "ffmpeg" in the colon-separated searchPath
        (relative entries are skipped, since commands run with an empty environment and a
        full path is needed); empty when neither exists.
    */
    static String findFFmpegExecutable (const File& folderBesideUs, const String& searchPath);

    ProgressInfo progress;
    CommandRunner runner;
    String ffmpegPath;

    /** The run's, handed to the pump of each command that streams its output; none: its
        writes wait for no read back. Set by the owner while the runner is not running. */
    std::shared_ptr<ReadBackLock> readBackLock;

    /** Whether "end item" finishes the command's output before the listeners hear of it
        (ends its pump, or makes FFmpeg's file canonical in place), as described above. An
        owner that finishes each output itself sets it false: at "end item" it then ends a
        streaming command's pump (outputPump()) or rewrites the file, on the runner's
        thread, and progress says nothing of either. Set while the runner is not running. */
    bool finishesOutputs = true;

    /** The pump of the command that streams its output: active from "start item" until
        it is ended (by this helper at "end item", or by an owner that finishes outputs). */
    OutputPump& outputPump() noexcept { return pump; }
    const OutputPump& outputPump() const noexcept { return pump; }

private:
    void handleOutputLine (const char* line, int size);
    void handleConsoleLine (const String& trimmedLine);

    FFmpegReasonLine reason;
    AudioStreamChoice::Reader audioStreams;
    OutputPump pump;
    bool describingOutput = false; ///< FFmpeg's lines since "Output #0" describe the output

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFMpegHelper)
};

} // namespace juce
