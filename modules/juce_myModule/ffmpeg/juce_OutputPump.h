#pragma once

namespace juce
{

/**
    Carries the WAV stream that FFmpeg writes into a pipe ("pipe:3") into the output file,
    on a thread of its own, through a CanonicalWavWriter: the file is written once, front to
    back, already canonical, while FFmpeg converts; then it is read back and compared.

    begin and end are called on the runner's thread, around the command; the pump's own
    thread only reads the pipe and writes the file. How the file is written (past the page
    cache or not, read back from the device or not, whose read backs its writes wait for) is
    the caller's to say: it knows what the target is.
*/
class OutputPump
{
public:
    /** How the file ended. */
    struct Result
    {
        enum class Verdict
        {
            written,       ///< complete, and the target holds exactly what was written
            notWav,        ///< FFmpeg's stream was no WAV a canonical header can name
            tooLarge,      ///< more samples than a WAV file can hold
            couldNotWrite, ///< the file could not be made or written (errorNumber)
            notKept,       ///< read back, the target held other bytes than were written
            unreadable,    ///< it could not be read back (errorNumber)
            abandoned      ///< ended unchecked: the command failed, or a Stop came
        };

        Verdict verdict = Verdict::abandoned;
        int errorNumber = 0;

        /** couldNotWrite: the bytes of the file the target took before it refused more. */
        int64 bytesWritten = 0;

        /** couldNotWrite: the target took bytes, then refused more with ENOSPC, or with
            EPERM or EFBIG while its file system tells no free room (fusefat gives no size
            at all, and says EPERM when it is full): it is full. */
        bool targetFull = false;
        std::optional<SampleLevels> levels; ///< of the samples, when measured
    };

    /** How a file is written and proved; the caller knows its target. */
    struct Writing
    {
        /** Past the page cache (O_DIRECT): a FUSE driver built on libfuse 2 without
            big_writes (fusefat) takes what passes through the cache one 4 KiB page a
            request, direct I/O in 128 KiB requests. */
        bool directIo = false;

        /** The read back makes the system write the file out and forget it first, so that
            the bytes come from the device itself (a card). */
        bool fromDevice = false;

        /** The run's: each block written holds it shared, a read back from the device alone.
            None: nothing waits. Outlives the pump's work. */
        ReadBackLock* readBackLock = nullptr;
    };

    OutputPump() = default;

    /** Waits for a thread still running (its pipe is closed first). */
    ~OutputPump();

    /** Makes the file at path (a path text, PathText) empty and starts the thread. Returns
        the pipe's write end for the child (the caller passes it on and closes it), or -1
        when the file could not be made: the command then gets no stream and fails, and
        end() names the reason. */
    int begin (const String& pathToWrite, bool measureSampleLevels, const Writing& how);

    /** Once the child has ended: waits until the thread has taken everything, finishes the
        file and, when the command succeeded, reads it back as begin was told. shouldAbort
        may end the read back early. */
    Result end (bool commandSucceeded, const std::function<bool()>& shouldAbort);

    bool isActive() const noexcept { return active; }

    /** The bytes of the file the target has taken so far; any thread. Through some FUSE
        drivers (fusefat) a file's size shows only once it is closed, while its clusters are
        taken as it is written. */
    int64 bytesTakenSoFar() const noexcept { return bytesTaken.load (std::memory_order_relaxed); }

    /** The same for a WAV file that FFmpeg wrote elsewhere (a group's output, on a fast local
        disk): its bytes go through the same writer into a new file at targetPath, once,
        front to back, which is then read back. Called on the calling thread. */
    static Result writeFromFile (const String& sourcePath,
                                 const String& targetPath,
                                 bool measureSampleLevels,
                                 const Writing& how,
                                 const std::function<bool()>& shouldAbort);

    /** The pipe holds this much, so that FFmpeg seldom waits for the file's writes. */
    static constexpr int pipeSize = 1 << 20;

private:
    void pump (int readFd);
    bool writeBlock (const uint8* bytes, size_t numBytes);
    void release();
    int makeFile (const String& pathToWrite, const Writing& how);
    Result finishFile (bool commandSucceeded, const std::function<bool()>& shouldAbort);
    bool refusedAsFull (int errorNumber, int64 bytesWritten) const;

    bool active = false;
    String path;
    int fileFd = -1;
    int openError = 0;
    Writing writing;
    std::unique_ptr<CanonicalWavWriter> writer;
    std::atomic<int64> bytesTaken{ 0 };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (OutputPump)
};

} // namespace juce
