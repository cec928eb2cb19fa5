#pragma once

namespace juce
{

/**
    The child process of one command: "/bin/sh" "-c" with an empty environment, standard
    output and standard error on one pipe, standard input from /dev/null, in a process
    group of its own so that a kill ends the whole command and not only the shell. The
    kernel kills the child when we die (a kill, a crash): a command that execs its program
    (as "exec ffmpeg ...") never outlives us.

    juce::ChildProcess cannot be given this start (it passes the inherited environment and
    offers no hook), hence this small holder. One thread (the runner's) starts, reads, waits
    and closes; kill, isRunning, getProcessId and getOutcome may be called from any thread.
    The process id and its reaped state are guarded, so a kill never reaches a process id
    that has already been waited for, and a kill never races a start or a release.
*/
class ShellChildProcess
{
public:
    ShellChildProcess() = default;

    /** Kills a still-running child's process group and reaps it. */
    ~ShellChildProcess();

    /** The pieces the shell will read as the words of commandLine: its words as they stand
        in the text, quotes and backslashes kept (CommandLineTokeniser::rawPieces).
    */
    static StringArray splitCommandLine (const String& commandLine);

    /** Starts commandLine through "/bin/sh" "-c": the pieces joined with one blank each and
        a trailing blank (so a line that ends with a lone backslash has that blank escaped).
        Releases (kills and reaps) any previous child first. Returns false, with the outcome
        failedToStart and process id 0, when the line has no word or when the pipe, the
        child's setup or the execution of the shell failed; the failed child is reaped.
        Call it from a thread that lives until the child has been reaped (the child is
        killed when the thread that started it ends).

        With a streamFd of 0 or more, the child gets that descriptor as its descriptor 3
        (FFmpeg's "pipe:3"); the caller keeps its own and closes it when it likes.
    */
    bool start (const String& commandLine, int streamFd = -1);

    /** One plain read of up to maxBytes from the pipe: returns as soon as any bytes have
        arrived (blocking until then). Returns the count, 0 at end of file, on error or
        when no pipe is open (EINTR is retried).
    */
    int readProcessOutput (void* destBuffer, int maxBytes);

    /** Waits up to timeoutMs (0: not at all) until a read would not block: bytes have
        arrived, every writer has closed the pipe, or no pipe is open. Returns false when
        the time ran out first.
    */
    bool waitForOutput (int timeoutMs);

    /** Non-blocking: false once the child has ended (and been reaped) or when none exists. */
    bool isRunning();

    /** Sends SIGKILL to the child's process group, if it has not yet been reaped. */
    bool kill();

    /** Blocks until the child has ended and been reaped (the pipe is not read). A kill
        from another thread is not held up meanwhile.
    */
    void waitForExit();

    /** Closes the reading end of the pipe, if open. */
    void closePipe();

    /** The child's process id, or 0 when no child has been started. */
    int getProcessId() const;

    /** How the last child ended; notRun while it is running or when none was started,
        failedToStart after a failed start. A child reaped by someone else is reported as
        exit code -1.
    */
    CommandOutcome getOutcome() const;

private:
    void release();
    bool reapIfEnded (bool block);

    mutable CriticalSection lock;
    int pid = 0;
    bool reaped = true;
    int readFd = -1;
    CommandOutcome outcome;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellChildProcess)
};

} // namespace juce
