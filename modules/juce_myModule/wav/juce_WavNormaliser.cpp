#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace juce
{

namespace
{
constexpr uint16 formatExtensible = 0xfffe;

// The sub-format GUIDs of WAVE_FORMAT_EXTENSIBLE as stored in the file: a plain format tag
// in the first two bytes (PCM 1, IEEE float 3, A-law 6, ...), then always these 14 bytes.
constexpr uint8 subFormatTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

/** Where the parts of the canonical file lie in the source, found before anything is
    written, so that a file we cannot rewrite is never touched.
*/
struct SourceLayout
{
    uint8 format[CanonicalWav::formatSize]{};
    int64 dataStart = 0;
    int64 dataSize = 0; // bytes that will really be copied
};

enum class ScanResult
{
    usable,
    unsuitable,
    tooLarge,
    readError
};

bool readFully (int fd, int64 position, void* dest, int numBytes)
{
    for (auto* bytes = static_cast<char*> (dest); numBytes > 0;)
    {
        const auto got =
            retryWhileInterrupted ([&] { return ::pread (fd, bytes, (size_t) numBytes, (off_t) position); });

        if (got <= 0)
            return false;

        bytes += got;
        position += got;
        numBytes -= (int) got;
    }

    return true;
}

ScanResult scanSource (int in,
                       int64 fileLength,
                       SourceLayout& layout,
                       WavNormaliser::SampleExtent extent = WavNormaliser::SampleExtent::asDeclared)
{
    const auto chunks = RiffLayout::read (
        fileLength,
        [in] (int64 position, void* into, size_t numBytes)
        { return readFully (in, position, into, (int) numBytes); },
        RiffLayout::upToTheSamples());
    bool haveFormat = false;

    if (!chunks.isRiffWave)
        return chunks.readFailed ? ScanResult::readError : ScanResult::unsuitable;

    for (const auto& chunk : chunks.chunks)
    {
        const auto size = chunk.declaredSize;
        const auto body = chunk.bodyStart();

        if (chunk.id == "data")
        {
            // Samples without a known format cannot be described by the header we write.
            if (!haveFormat)
                return ScanResult::unsuitable;

            // A killed or non-seekable FFmpeg leaves 0xFFFFFFFF (or too much) here: copy
            // what is really there. Beyond what 32 bits can describe the size field may
            // have wrapped, so nothing tells us where the samples end: keep the file.
            const auto available = fileLength - body;

            if (available > WavNormaliser::maxDataSize)
                return ScanResult::tooLarge;

            // FFmpeg, too, reads a size of 0 as "unknown" and plays what follows: so do we.
            layout.dataStart = body;
            layout.dataSize = size == 0 ? available : jmin (size, available);

            if (extent == WavNormaliser::SampleExtent::toTheEnd)
            {
                const auto blockAlign = (int64) ByteOrder::littleEndianShort (layout.format + 12);

                if (blockAlign == 0)
                    return ScanResult::unsuitable;

                layout.dataSize = available - available % blockAlign;
            }

            return ScanResult::usable;
        }

        if (chunk.id == "fmt " && !haveFormat)
        {
            if (size < CanonicalWav::formatSize || chunk.runsPastEnd)
                return ScanResult::unsuitable;

            if (!readFully (in, body, layout.format, CanonicalWav::formatSize))
                return ScanResult::readError;

            if (ByteOrder::littleEndianShort (layout.format) == formatExtensible)
            {
                // The plain header can only name a sub-format that is a plain format tag;
                // anything else would leave samples that no reader could decode.
                uint8 subFormat[16];

                if (size < 40)
                    return ScanResult::unsuitable;

                if (!readFully (in, body + 24, subFormat, 16))
                    return ScanResult::readError;

                if (std::memcmp (subFormat + 2, subFormatTail, 14) != 0
                    || ByteOrder::littleEndianShort (subFormat) == formatExtensible)
                    return ScanResult::unsuitable;

                layout.format[0] = subFormat[0];
                layout.format[1] = subFormat[1];
            }

            haveFormat = true;
        }
    }

    return chunks.readFailed ? ScanResult::readError : ScanResult::unsuitable;
}

/** Deletes the temporary file when the rewrite ends in any way but its taking the output's place. */
struct TemporaryFileRemover
{
    explicit TemporaryFileRemover (const File& f)
        : file (f)
    {
    }
    ~TemporaryFileRemover()
    {
        if (!released)
            file.deleteFile();
    }

    File file;
    bool released = false;
};

bool writeAllAt (int fd, const void* data, size_t size, int64 position)
{
    for (auto* bytes = static_cast<const char*> (data); size > 0;)
    {
        const auto written =
            retryWhileInterrupted ([&] { return ::pwrite (fd, bytes, size, (off_t) position); });

        if (written <= 0)
            return false;

        bytes += written;
        position += written;
        size -= (size_t) written;
    }

    return true;
}

/** Copies count bytes from inFd at offset to the end of outFd. The kernel copies them
    itself where it can (copy_file_range: no trip through our memory, the speed of cp);
    otherwise, across file systems or where it is not supported, through a buffer.
*/
bool copyRange (int inFd, off_t offset, int outFd, size_t count, bool& kernelCopyWorks)
{
    while (count > 0 && kernelCopyWorks)
    {
        const auto copied = ::copy_file_range (inFd, &offset, outFd, nullptr, count, 0);

        if (copied > 0)
        {
            count -= (size_t) copied;
            continue;
        }

        if (copied < 0 && errno == EINTR)
            continue;

        if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
        {
            kernelCopyWorks = false;
            break;
        }

        return false; // a read or write error, or the source ended early
    }

    HeapBlock<char> buffer (count > 0 ? WavNormaliser::copyBlockSize : 0);

    while (count > 0)
    {
        const auto want = jmin (count, (size_t) WavNormaliser::copyBlockSize);
        const auto got = retryWhileInterrupted ([&] { return ::pread (inFd, buffer, want, offset); });

        if (got <= 0 || !PosixFiles::writeAll (outFd, buffer, (size_t) got))
            return false;

        offset += got;
        count -= (size_t) got;
    }

    return true;
}

/** Closes a descriptor on every path out of the rewrite. */
struct ScopedDescriptor
{
    explicit ScopedDescriptor (int fdToOwn)
        : fd (fdToOwn)
    {
    }
    ~ScopedDescriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool close()
    {
        const auto result = ::close (fd);
        fd = -1;
        return result == 0;
    }

    int fd;
};

thread_local int lastFailureError = 0;

/** Keeps the error behind a failure before the clean-up on the way out can change errno. */
WavNormaliser::Result failedWith (int error)
{
    lastFailureError = error;
    return WavNormaliser::Result::failed;
}

WavNormaliser::Result writeCanonical (int in,
                                      const SourceLayout& layout,
                                      const File& temp,
                                      const std::function<bool()>& shouldAbort)
{
    ScopedDescriptor out (
        ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));

    if (out.fd < 0)
        return failedWith (errno);

    const auto pad = (int) (layout.dataSize & 1);
    uint8 header[CanonicalWav::headerSize];
    CanonicalWav::writeHeader (header, layout.format, (uint32) layout.dataSize);

    if (!PosixFiles::writeAll (out.fd, header, sizeof (header)))
        return failedWith (errno);

    // The samples go across in blocks, so that a Stop can abandon a long rewrite between
    // two of them. No fsync: the exchange below replaces only FFmpeg's own output, which a new
    // conversion can make again, and waiting for the disk doubled the time of a batch.
    bool kernelCopyWorks = true;

    for (int64 copied = 0; copied < layout.dataSize;)
    {
        if (copied > 0 && shouldAbort != nullptr && shouldAbort())
            return WavNormaliser::Result::aborted;

        const auto n = jmin ((int64) WavNormaliser::copyBlockSize, layout.dataSize - copied);

        if (!copyRange (in, (off_t) (layout.dataStart + copied), out.fd, (size_t) n, kernelCopyWorks))
            return failedWith (errno);

        copied += n;
    }

    const uint8 zero = 0;

    if (pad != 0 && !PosixFiles::writeAll (out.fd, &zero, 1))
        return failedWith (errno);

    return out.close() ? WavNormaliser::Result::rewritten : failedWith (errno);
}

/** True when path names, itself and not through a link, the regular file that was read. */
bool pathNamesFile (const char* path, const struct stat& original)
{
    struct stat now;
    return ::lstat (path, &now) == 0 && S_ISREG (now.st_mode) && now.st_dev == original.st_dev
           && now.st_ino == original.st_ino;
}

/** Puts the finished temporary file in the output's place, which must still hold the file
    that was read (never a folder, a link or a newer file that took its place meanwhile).
*/
WavNormaliser::Result
replaceOutput (const char* temp, const char* output, const struct stat& original, bool& tempIsOurs)
{
    if (!pathNamesFile (output, original))
        return WavNormaliser::Result::failed;

    // An exchange rather than a rename over the output: on ext4 a rename that replaces a file
    // makes the kernel allocate the new file's blocks there and then (about a second for
    // 1 GiB); the exchange costs nothing, and unlinking the old file far less.
    if (::renameat2 (AT_FDCWD, temp, AT_FDCWD, output, RENAME_EXCHANGE) == 0)
    {
        // Something may have taken the output's place between the look above and the
        // exchange; it would now have the temporary name. Give it its place back.
        if (!pathNamesFile (temp, original))
        {
            tempIsOurs = ::renameat2 (AT_FDCWD, temp, AT_FDCWD, output, RENAME_EXCHANGE) == 0;
            return WavNormaliser::Result::failed;
        }

        tempIsOurs = false;

        // The output is right already; should the unlink fail, FFmpeg's file stays behind
        // under the hidden name, and the next rewrite of this output removes it first.
        ::unlink (temp);
        return WavNormaliser::Result::rewritten;
    }

    // A file system without the exchange: replace the output by a rename, in one step too.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return WavNormaliser::Result::failed;

    if (std::rename (temp, output) != 0)
        return WavNormaliser::Result::failed;

    tempIsOurs = false;
    return WavNormaliser::Result::rewritten;
}

/** Moves the samples down to the end of the canonical header within the file itself, front
    to back, so that no byte is overwritten before it has been read. The header and the cut
    to length come last: until both are done the file never passes for a canonical one.
*/
WavNormaliser::Result
moveSamplesInPlace (int fd, const SourceLayout& layout, const std::function<bool()>& shouldAbort)
{
    jassert (layout.dataStart >= CanonicalWav::headerSize);
    const auto distance = layout.dataStart - CanonicalWav::headerSize;

    if (distance > 0)
    {
        HeapBlock<char> buffer (
            (size_t) jmin ((int64) WavNormaliser::copyBlockSize, jmax ((int64) 1, layout.dataSize)));

        for (int64 moved = 0; moved < layout.dataSize;)
        {
            if (moved > 0 && shouldAbort != nullptr && shouldAbort())
                return WavNormaliser::Result::aborted;

            const auto n = (int) jmin ((int64) WavNormaliser::copyBlockSize, layout.dataSize - moved);

            if (!readFully (fd, layout.dataStart + moved, buffer, n)
                || !writeAllAt (fd, buffer, (size_t) n, CanonicalWav::headerSize + moved))
                return WavNormaliser::Result::failed;

            moved += n;
        }
    }

    const auto end = CanonicalWav::headerSize + layout.dataSize;
    const uint8 zero = 0;

    if ((layout.dataSize & 1) != 0 && !writeAllAt (fd, &zero, 1, end))
        return WavNormaliser::Result::failed;

    // The header goes in before the cut: until the cut, the RIFF size it gives is not the
    // file's length, so a move that stops anywhere never passes for a canonical file. (In
    // this order too, FUSE's FAT driver keeps the cut, which a later write would undo.)
    uint8 header[CanonicalWav::headerSize];
    CanonicalWav::writeHeader (header, layout.format, (uint32) layout.dataSize);

    if (!writeAllAt (fd, header, sizeof (header), 0))
        return WavNormaliser::Result::failed;

    return ::ftruncate (fd, (off_t) (end + (layout.dataSize & 1))) == 0 ? WavNormaliser::Result::rewritten
                                                                        : WavNormaliser::Result::failed;
}

} // namespace

//==============================================================================
int WavNormaliser::lastFailure() noexcept { return lastFailureError; }

File WavNormaliser::temporaryFileFor (const File& output)
{
    return output.getParentDirectory().getChildFile ("." + output.getFileName());
}

WavNormaliser::Result WavNormaliser::normalise (const String& outputPath)
{
    return normalise (outputPath, nullptr);
}

WavNormaliser::Result WavNormaliser::normalise (const String& outputPath, std::function<bool()> shouldAbort)
{
    return normalise (outputPath, std::move (shouldAbort), SampleExtent::asDeclared);
}

WavNormaliser::Result
WavNormaliser::normalise (const String& outputPath, std::function<bool()> shouldAbort, SampleExtent extent)
{
    lastFailureError = 0;

    if (!File::isAbsolutePath (outputPath))
        return Result::leftUnchanged;

    const File output (outputPath);
    const auto outputName = output.getFullPathName();

    // Scan and copy read this one descriptor, so that both see the same file, and the
    // exchange can make sure that this file is what it replaces. A link in the output's
    // place is not followed (replacing the link would leave its target as it was), and a
    // FIFO there must not block the open.
    ScopedDescriptor source (::open (outputName.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));

    if (source.fd < 0)
    {
        const bool absent =
            errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENXIO || errno == ENAMETOOLONG;
        return absent ? Result::leftUnchanged : failedWith (errno);
    }

    struct stat original;

    if (::fstat (source.fd, &original) != 0)
        return failedWith (errno);

    if (!S_ISREG (original.st_mode))
        return Result::leftUnchanged;

    const auto temp = temporaryFileFor (output);
    const auto tempName = temp.getFullPathName();

    // A stale temporary file from an interrupted run would be appended to, not replaced;
    // unlink also removes a dangling link there, which would otherwise be written through.
    if (::unlink (tempName.toRawUTF8()) != 0 && errno != ENOENT)
        return failedWith (errno);

    SourceLayout layout;

    switch (scanSource (source.fd, (int64) original.st_size, layout, extent))
    {
        case ScanResult::usable: break;
        case ScanResult::unsuitable: return Result::leftUnchanged;
        case ScanResult::tooLarge: return Result::tooLarge;
        case ScanResult::readError: return failedWith (errno);
    }

    TemporaryFileRemover remover (temp);
    const auto result = writeCanonical (source.fd, layout, temp, shouldAbort);

    if (result != Result::rewritten)
        return result;

    // A short write that says no error is a disk with no room left: the length tells.
    if (temp.getSize() != CanonicalWav::headerSize + layout.dataSize + (layout.dataSize & 1))
        return failedWith (ENOSPC);

    // The rewritten file keeps the permissions that FFmpeg's output had.
    ::chmod (tempName.toRawUTF8(), original.st_mode & 07777);

    bool tempIsOurs = true;
    const auto replaced = replaceOutput (tempName.toRawUTF8(), outputName.toRawUTF8(), original, tempIsOurs);
    remover.released = !tempIsOurs;
    return replaced;
}

WavNormaliser::Result WavNormaliser::normaliseInPlace (const String& outputPath,
                                                       std::function<bool()> shouldAbort)
{
    if (!File::isAbsolutePath (outputPath))
        return Result::leftUnchanged;

    // As in normalise: never through a link, never waiting on a FIFO.
    ScopedDescriptor file (
        ::open (PathText::toBytes (outputPath).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));

    if (file.fd < 0)
    {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENXIO || errno == ENAMETOOLONG)
            return Result::leftUnchanged;

        // Not writable in place (a read-only file, say): the copy may still replace it.
        return normalise (outputPath, std::move (shouldAbort));
    }

    struct stat original;

    if (::fstat (file.fd, &original) != 0)
        return Result::failed;

    if (!S_ISREG (original.st_mode))
        return Result::leftUnchanged;

    // Under another name too the file is someone else's as well: only this name may change.
    if (original.st_nlink != 1)
    {
        file.close();
        return normalise (outputPath, std::move (shouldAbort));
    }

    SourceLayout layout;

    switch (scanSource (file.fd, (int64) original.st_size, layout))
    {
        case ScanResult::usable: break;
        case ScanResult::unsuitable: return Result::leftUnchanged;
        case ScanResult::tooLarge: return Result::tooLarge;
        case ScanResult::readError: return Result::failed;
    }

    const auto result = moveSamplesInPlace (file.fd, layout, shouldAbort);

    if (result == Result::rewritten && !file.close())
        return Result::failed;

    return result;
}

} // namespace juce
