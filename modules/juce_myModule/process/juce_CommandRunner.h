#pragma once

namespace juce
{

//==============================================================================
/** Receives the runner's messages. Called on the runner's thread, synchronously. */
class CommandRunnerListener
{
public:
    virtual ~CommandRunnerListener() = default;

    /** Called from the "CommandRunnerThread" with one message of the runner's vocabulary:
        "start", "start item", "new line", "return line", "end item", "end all".
        data is borrowed and valid only during the call.
    */
    virtual void commandMessageUpdate (String message, void* data, int size)
    {
        ignoreUnused (message, data, size);
    }
};

//==============================================================================
/**
    A worker thread that runs a queue of shell command lines one after another, each
    as a child process of "/bin/sh" "-c", cuts the child's merged output into lines
    and reports every step to its listeners.

    The owner appends to commandQueue (from any thread: the queue locks itself) and calls
    startThread(). Commands left in the queue by a stopped run are run first next time.
*/
class CommandRunner : public Thread, public ListenerMgr<CommandRunnerListener>
{
public:
    /** One queued command. Copied freely. */
    struct CommandInfo
    {
        String inputPath;
        String outputPath;
        String commandLine;

        /** Set true by whoever queues the command; the runner does not read it. */
        bool queued = false;

        /** Filled in by the runner before "end item": how the command's child ended. */
        CommandOutcome outcome;

        /** Where the command writes its output until it is complete, when not outputPath
            itself; the owner puts it in place. */
        String temporaryPath;

        /** The command writes its output into a pipe (its descriptor 3, FFmpeg's "pipe:3"),
            and the listener writes the file: set by whoever queues the command. */
        bool streamsOutput = false;

        /** The file is on a card: what was written is read back from the device itself,
            not from the page cache, before it counts. Set by whoever queues the command. */
        bool readsBackFromDevice = false;

        /** The listener writes the file, and reads it back, past the page cache (O_DIRECT):
            set by whoever queues the command, which knows the target (a card's FUSE driver
            takes large requests only so). */
        bool directIo = false;

        /** The pipe's write end, which a listener sets at "start item" when the command
            streams its output: the runner hands it to the child and closes it. */
        int outputStreamFd = -1;
    };

    /** Names the thread "CommandRunnerThread"; does not start it. */
    CommandRunner();

    /** Asks the thread to exit, kills a running command's process group and waits until
        the thread has ended (promptly, once the child is dead). Never ends the thread by
        force.
    */
    ~CommandRunner() override;

    /** The thread body: "start", then per queued command "start item", its output lines
        and "end item" (with the command's outcome filled in), then "end all". An exit
        request is honoured before each command; later commands stay queued.
    */
    void run() override;

    /** Registers a listener of the runner's messages (not a juce::Thread::Listener). */
    using ListenerMgr<CommandRunnerListener>::addListener;

    /** Calls commandMessageUpdate on every listener, on the calling thread. */
    void sent2Listener (String message, void* data, int size);

    /** Ends a run early: asks the thread to exit, kills the current command's whole
        process group and waits up to timeoutMs for the thread (never ends it by force).
        Safe to call from the message thread while the runner starts or reaps a child;
        not from the runner's own thread. Returns true when the thread has stopped.
    */
    bool stopRunning (int timeoutMs = 2000);

    /** Sends SIGKILL to the current command's process group. A command that is about to
        be started when this is called is killed as soon as it has started.
    */
    void killCurrentCommand();

    /** Takes bytes as if read from the child: stores them in outputRing and delivers every
        complete line (a line longer than the ring in pieces). The runner's own read loop
        uses it; tests and the fuzzer drive the line cutting through it without a child.
        Runner thread only, or while the thread is not running.
    */
    void takeChildOutput (const char* bytes, int count);

    /** Delivers what the ring still holds once the child has ended: its complete lines,
        then a last unterminated piece. Same threads as takeChildOutput.
    */
    void deliverRemainingOutput();

    //==============================================================================
    /** Capacity of the output ring: the longest line delivered in one piece. */
    static constexpr int bufferSize = 16384;

    /** Bytes asked for per read, small so that lines reach the listeners early. */
    static constexpr int readChunkSize = 64;

    /** Commands not yet started, front first. Every operation holds the queue's own lock, so
        the owner may append from any thread, also while the runner takes from the front.
    */
    Array<CommandInfo, CriticalSection> commandQueue;

    /** Each delivered line, its terminator replaced by a NUL. One byte larger than the
        ring, so that a piece without a terminator still gets its NUL.
    */
    HeapBlock<char> readBuffer;
    const int readBufferSize = bufferSize + 1;

    /** The current command's child (or the last one's, until the next start). */
    ShellChildProcess childProcess;

    /** Bytes read from the child and not yet delivered as lines. Runner thread only. */
    CmdRingBuff<char> outputRing{ bufferSize };

private:
    void runOneCommand (CommandInfo& command);
    void readUntilChildEnded();
    void deliverCompleteLines();
    void deliverPieceOfLine();

    /** How often the read loop looks whether the child has ended while the pipe stays
        quiet (a stray grandchild may hold it open).
    */
    static constexpr int childCheckIntervalMs = 50;

    /** After the child has ended, at most this much is drained: more than a pipe holds,
        but a stray grandchild that writes on and on cannot hold the runner.
    */
    static constexpr int maxDrainAfterExit = 1 << 20;

    char readChunk[readChunkSize] = {};

    /** Orders a kill from another thread against the start of the next child. */
    CriticalSection killLock;
    bool killRequested = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandRunner)
};

} // namespace juce
