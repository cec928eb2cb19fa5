/*
 * Writes a command's output into a new file as a canonical WAV while the command is still running,
 * then proves it by reading it back. begin() creates the file and a pipe, and a thread moves
 * blocks from the pipe to the writer until the stream ends or a write fails. end() waits for that
 * thread, and finishFile() turns the writer's state and the read back into a Result.
 * writeFromFile() takes the same path without pipe or thread, reading an existing file on the
 * caller's thread. The writer and the file descriptor are shared between threads without a lock of
 * their own, so the thread must be joined before anyone else touches them.
 */
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace juce
{

// Tells a full target from other write errors. EPERM and EFBIG count only when the folder's file
// system reports no free bytes: EFBIG with 4096 bytes free gives false, with 0 free true. An
// unknown amount is taken as 0.
bool OutputPump::refusedAsFull (int errorNumber, int64 bytesWritten) const
{
    // A refusal before the first byte is never put down to a full target.
    if (bytesWritten <= 0)
        return false;

    if (errorNumber == ENOSPC)
        return true;

    // What fusefat says when it has no cluster left, and a size it never tells.
    const auto folder = PathText::toBytes (File (path).getParentDirectory().getFullPathName());
    return (errorNumber == EPERM || errorNumber == EFBIG)
           && PosixFiles::freeBytesOn (folder).value_or (0) == 0;
}

// Destroying a std::thread that is still joinable would terminate the program, so the join in
// release() is needed here too.
OutputPump::~OutputPump() { release(); }

void OutputPump::release()
{
    // The thread ends once every writer of the pipe is gone: the child has ended by the time
    // the runner lets this object go, and the runner closed its own end when it started it.
    if (thread.joinable())
        thread.join();

    // Closed only after the join, because the thread writes through this descriptor.
    if (fileFd >= 0)
        ::close (fileFd);

    // Closed, the file's size tells what it took.
    fileFd = -1;
    writer.reset();
    bytesTaken.store (0, std::memory_order_relaxed);
    active = false;
    writing = {};
}

int OutputPump::makeFile (const String& pathToWrite, const Writing& how)
{
    // Ends whatever an earlier use left behind, so one pump can serve command after command.
    release();
    // Set before anything can fail: after a failed begin(), end() then reports couldNotWrite with
    // openError instead of an empty Result.
    active = true;
    openError = 0;
    path = pathToWrite;
    writing = how;

    // Made new, as FFmpeg would with -y: never written through a link or into another file.
    const auto bytes = PathText::toBytes (path);
    ::unlink (bytes.c_str());
    fileFd = retryWhileInterrupted (
        [&] { return ::open (bytes.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666); });

    if (fileFd < 0)
    {
        openError = errno;
        return fileFd;
    }

    // 635 MB onto fusefat: 8.1 s cached, 5.6 s direct; read back 2.0 s and 1.2 s. A file
    // system that refuses it is written through the cache (CanonicalWavWriter).
    if (writing.directIo)
        writing.directIo = ::fcntl (fileFd, F_SETFL, ::fcntl (fileFd, F_GETFL) | O_DIRECT) == 0;

    return fileFd;
}

bool OutputPump::writeBlock (const uint8* bytes, size_t numBytes)
{
    // Holds nothing until a lock is assigned. Writers share the lock, so they hold up a read back
    // but not each other. The lock is borrowed through a plain pointer and must outlive its use
    // here.
    std::shared_lock<ReadBackLock> notWhileReadBack;

    if (writing.readBackLock != nullptr)
        notWhileReadBack = std::shared_lock<ReadBackLock> (*writing.readBackLock);

    const auto wrote = writer->write (bytes, numBytes);
    bytesTaken.store (writer->getBytesWritten(), std::memory_order_relaxed);
    return wrote;
}

// Returns the pipe's write end, which the caller must close, or -1 with the reason in openError.
// The read end belongs to the thread, which closes it.
int OutputPump::begin (const String& pathToWrite, bool measureSampleLevels, const Writing& how)
{
    if (makeFile (pathToWrite, how) < 0)
        return -1;

    int ends[2];

    if (::pipe2 (ends, O_CLOEXEC) != 0)
    {
        openError = errno;
        return -1;
    }

    // Numbers 0 to 2 would be taken by the child's standard ones before the stream gets 3.
    for (auto& end : ends)
    {
        if (end <= 2)
        {
            const auto moved = ::fcntl (end, F_DUPFD_CLOEXEC, 3);
            ::close (end);
            end = moved;
        }
    }

    // A failed duplication leaves -1 in its place, so only the ends that are still open get
    // closed.
    if (ends[0] < 0 || ends[1] < 0)
    {
        openError = errno;

        for (auto end : ends)
            if (end >= 0)
                ::close (end);

        return -1;
    }

    ::fcntl (ends[0], F_SETPIPE_SZ, pipeSize);
    // Made before the thread starts, since writeBlock() uses it without checking for null.
    writer = std::make_unique<CanonicalWavWriter> (fileFd, measureSampleLevels);
    thread = std::thread ([this, readFd = ends[0]] { pump (readFd); });
    return ends[1];
}

void OutputPump::pump (int readFd)
{
    std::vector<uint8> buffer (CanonicalWavWriter::blockSize);

    for (;;)
    {
        const auto got =
            retryWhileInterrupted ([&] { return ::read (readFd, buffer.data(), buffer.size()); });

        // A read of 0 means that every copy of the write end is closed.
        if (got <= 0)
            break;

        // A file that cannot be written takes nothing more: FFmpeg gets a broken pipe and ends.
        if (!writeBlock (buffer.data(), (size_t) got))
            break;
    }

    ::close (readFd);
}

// Blocks until the stream has ended, so no write end may remain open in the caller. A second call
// returns a default Result, because finishFile() clears active through release().
OutputPump::Result OutputPump::end (bool commandSucceeded, const std::function<bool()>& shouldAbort)
{
    if (!active)
        return {};

    if (thread.joinable())
        thread.join();

    return finishFile (commandSucceeded, shouldAbort);
}

OutputPump::Result OutputPump::writeFromFile (const String& sourcePath,
                                              const String& targetPath,
                                              bool measureSampleLevels,
                                              const Writing& how,
                                              const std::function<bool()>& shouldAbort)
{
    OutputPump copy;
    const auto source = retryWhileInterrupted (
        [&] { return ::open (PathText::toBytes (sourcePath).c_str(), O_RDONLY | O_CLOEXEC); });

    // The source is opened first: when that fails, makeFile() never runs and a file already at
    // targetPath is not unlinked.
    if (source < 0 || copy.makeFile (targetPath, how) < 0)
    {
        Result result;
        result.verdict = Result::Verdict::couldNotWrite;
        result.errorNumber = source < 0 ? errno : copy.openError;

        if (source >= 0)
            ::close (source);

        copy.release();
        return result;
    }

    copy.writer = std::make_unique<CanonicalWavWriter> (copy.fileFd, measureSampleLevels);
    std::vector<uint8> buffer (CanonicalWavWriter::blockSize);
    bool readFailed = false;

    for (;;)
    {
        const auto got =
            retryWhileInterrupted ([&] { return ::read (source, buffer.data(), buffer.size()); });
        readFailed = got < 0;

        if (got <= 0)
            break;

        // A failed write is not a read failure. The writer remembers it, and finishFile() picks it
        // up through getFailure().
        if (!copy.writeBlock (buffer.data(), (size_t) got))
            break;
    }

    ::close (source);
    // A source that could not be read to its end counts as a failed command, so the copy is
    // finished but not read back.
    return copy.finishFile (!readFailed, shouldAbort);
}

OutputPump::Result OutputPump::finishFile (bool commandSucceeded, const std::function<bool()>& shouldAbort)
{
    Result result;

    // Covers both ways begin() can fail: no file, or a file without a pipe and therefore no
    // writer.
    if (fileFd < 0 || writer == nullptr)
    {
        result.verdict = Result::Verdict::couldNotWrite;
        result.errorNumber = openError;
        release();
        return result;
    }

    const auto finished = writer->finish();

    switch (writer->getFailure())
    {
        case CanonicalWavWriter::Failure::none: break;
        case CanonicalWavWriter::Failure::notWav: result.verdict = Result::Verdict::notWav; break;
        case CanonicalWavWriter::Failure::tooLarge: result.verdict = Result::Verdict::tooLarge; break;
        case CanonicalWavWriter::Failure::writeFailed:
            result.verdict = Result::Verdict::couldNotWrite;
            result.errorNumber = writer->getErrorNumber();
            result.bytesWritten = writer->getBytesWritten();
            result.targetFull = refusedAsFull (result.errorNumber, result.bytesWritten);
            break;
    }

    const auto openToRead = [this]
    {
        const auto bytes = PathText::toBytes (path);
        const auto flags = O_RDONLY | O_CLOEXEC;
        auto readFd = writing.directIo
                          ? retryWhileInterrupted ([&] { return ::open (bytes.c_str(), flags | O_DIRECT); })
                          : -1;

        if (readFd < 0)
            readFd = retryWhileInterrupted ([&] { return ::open (bytes.c_str(), flags); });

        return readFd;
    };
    // Only a complete output is read back. If the command failed but the writer finished, the
    // verdict keeps its initial value.
    const auto readFd = finished && commandSucceeded ? openToRead() : -1;

    if (finished && commandSucceeded && readFd < 0)
    {
        result.verdict = Result::Verdict::unreadable;
        result.errorNumber = errno;
    }
    else if (readFd >= 0)
    {
        // The lambda limits the exclusive lock to the read back itself: it is released on return,
        // before the result is evaluated.
        const auto readBack = [&]
        {
            // The run's other writes wait while a card's file is read back (ReadBackLock).
            std::unique_lock<ReadBackLock> alone;

            if (writing.fromDevice && writing.readBackLock != nullptr)
                alone = std::unique_lock<ReadBackLock> (*writing.readBackLock);

            return writer->readBack (readFd, writing.fromDevice, shouldAbort);
        }();
        ::close (readFd);

        switch (readBack)
        {
            // Levels are handed over only once the file is proved to hold what was written.
            case CanonicalWavWriter::ReadBack::same:
                result.verdict = Result::Verdict::written;
                result.levels = writer->getLevels();
                break;
            case CanonicalWavWriter::ReadBack::differs: result.verdict = Result::Verdict::notKept; break;
            case CanonicalWavWriter::ReadBack::unreadable:
                result.verdict = Result::Verdict::unreadable;
                result.errorNumber = writer->getErrorNumber();
                break;
            case CanonicalWavWriter::ReadBack::aborted: break;
        }
    }

    // Comes last because it destroys the writer, from which levels, error number and byte count
    // were taken above.
    release();
    return result;
}

} // namespace juce
