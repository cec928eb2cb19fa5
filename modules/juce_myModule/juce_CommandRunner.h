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

    The owner appends to commandQueue only while the thread is not running, then calls
    startThread(). Commands left in the queue by a stopped run are run first next time.
*/
class CommandRunner : public Thread,
                      public ListenerMgr<CommandRunnerListener>
{
public:
    /** One queued command. Copied freely. */
    struct CommandInfo
    {
        String inputPath;
        String outputPath;
        String commandLine;
        bool queued = false;

        /** Filled in by the runner before "end item": how the command's child ended. */
        CommandOutcome outcome;
    };

    CommandRunner();
    ~CommandRunner() override;

    void run() override;

    /** Calls commandMessageUpdate on every listener, on the calling thread. */
    void sent2Listener (String message, void* data, int size);

    /** Ends a run early: asks the thread to exit, kills the current command's whole
        process group and waits up to timeoutMs for the thread. Safe to call from the
        message thread while the runner starts or reaps a child. Returns true when the
        thread has stopped.
    */
    bool stopRunning (int timeoutMs = 2000);

    /** Sends SIGKILL to the current command's process group, if a child is running. */
    void killCurrentCommand();

    //==============================================================================
    static constexpr int bufferSize = 16384;
    static constexpr int readChunkSize = 64;

    Array<CommandInfo> commandQueue;
    HeapBlock<char> readBuffer;
    const int readBufferSize = bufferSize;
    ShellChildProcess childProcess;
    CmdRingBuff<char> outputRing { bufferSize };

private:
    void runOneCommand (CommandInfo& command);
    bool deliverCompleteLines();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandRunner)
};

} // namespace juce
