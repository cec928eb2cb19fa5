#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace juce
{

namespace
{
constexpr uint16 formatExtensibleTag = 0xfffe;

/** A file system may take direct I/O for some writes and not others (alignment): the rest
    of the file then goes through the page cache. True when there was direct I/O to drop. */
bool dropDirectIo (int fd)
{
    const auto flags = ::fcntl (fd, F_GETFL);
    return flags >= 0 && (flags & O_DIRECT) != 0 && ::fcntl (fd, F_SETFL, flags & ~O_DIRECT) == 0;
}

// The sub-format GUIDs of WAVE_FORMAT_EXTENSIBLE after their first two bytes, which hold
// a plain format tag.
constexpr uint8 extensibleSubFormatTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

enum class HeaderScan
{
    needMore,
    notWav,
    found
};

/** Finds the samples in the first bytes of a WAV stream: where they start and the canonical
    "fmt " body for them. */
HeaderScan scanStreamHeader (const std::vector<uint8>& bytes, uint8* format, size_t& dataStart)
{
    const auto size = bytes.size();

    if (size < 12)
        return HeaderScan::needMore;

    if (std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return HeaderScan::notWav;

    bool haveFormat = false;

    for (size_t position = 12;;)
    {
        if (size < position + 8)
            return HeaderScan::needMore;

        const auto* chunk = bytes.data() + position;
        const auto chunkSize = (size_t) ByteOrder::littleEndianInt (chunk + 4);
        const auto body = position + 8;

        if (std::memcmp (chunk, "data", 4) == 0)
        {
            if (!haveFormat)
                return HeaderScan::notWav;

            // A pipe gives FFmpeg no way back to fill in the size: the samples run to the end.
            dataStart = body;
            return HeaderScan::found;
        }

        if (std::memcmp (chunk, "fmt ", 4) == 0 && !haveFormat)
        {
            if (chunkSize < (size_t) CanonicalWav::formatSize)
                return HeaderScan::notWav;

            if (size < body + chunkSize)
                return HeaderScan::needMore;

            std::memcpy (format, chunk + 8, (size_t) CanonicalWav::formatSize);

            if (ByteOrder::littleEndianShort (format) == formatExtensibleTag)
            {
                // Only a sub-format that is a plain tag can be named by the plain header.
                const auto* subFormat = chunk + 8 + 24;

                if (chunkSize < 40 || std::memcmp (subFormat + 2, extensibleSubFormatTail, 14) != 0
                    || ByteOrder::littleEndianShort (subFormat) == formatExtensibleTag)
                    return HeaderScan::notWav;

                format[0] = subFormat[0];
                format[1] = subFormat[1];
            }

            if (!CanonicalWav::hasConsistentFormat (format))
                return HeaderScan::notWav;

            haveFormat = true;
        }

        position = body + chunkSize + (chunkSize & 1);
    }
}
} // namespace

struct CanonicalWavWriter::Checksum
{
    Checksum()
        : state (XXH3_createState())
    {
        XXH3_64bits_reset (state);
    }
    ~Checksum() { XXH3_freeState (state); }

    void add (const void* bytes, size_t numBytes) { XXH3_64bits_update (state, bytes, numBytes); }
    XXH64_hash_t value() const { return XXH3_64bits_digest (state); }

    XXH3_state_t* state;
};

//==============================================================================
CanonicalWavWriter::CanonicalWavWriter (int destinationFd, bool measureSampleLevels)
    : fd (destinationFd)
    , measureLevels (measureSampleLevels)
    , checksum (std::make_unique<Checksum>())
{
    block.reserve (blockSize);
}

CanonicalWavWriter::~CanonicalWavWriter() = default;

bool CanonicalWavWriter::fail (Failure why, int error)
{
    if (failure == Failure::none)
    {
        failure = why;
        errorNumber = error;
    }

    return false;
}

bool CanonicalWavWriter::write (const void* bytes, size_t numBytes)
{
    if (failure != Failure::none)
        return false;

    auto* next = static_cast<const uint8*> (bytes);

    if (!headerWritten)
    {
        size_t used = 0;

        if (!takeHeaderBytes (next, numBytes, used))
            return false;

        next += used;
        numBytes -= used;
    }

    return numBytes == 0 || writeSamples (next, numBytes);
}

bool CanonicalWavWriter::takeHeaderBytes (const uint8* bytes, size_t numBytes, size_t& used)
{
    // The header is small: it is gathered whole and scanned again as it grows.
    streamHeader.insert (streamHeader.end(), bytes, bytes + numBytes);
    used = numBytes;

    size_t dataStart = 0;
    const auto scan = scanStreamHeader (streamHeader, format, dataStart);

    if (scan == HeaderScan::notWav)
        return fail (Failure::notWav);

    if (scan == HeaderScan::needMore)
        return streamHeader.size() <= maxStreamHeaderSize || fail (Failure::notWav);

    // The sizes stay 0 until the end: a file cut off here never passes for a whole one.
    uint8 header[CanonicalWav::headerSize];
    CanonicalWav::writeHeader (header, format, 0);
    block.insert (block.end(), header, header + CanonicalWav::headerSize);
    headerWritten = true;

    SampleLevels::Encoding encoding;

    if (measureLevels
        && SampleLevels::encodingOf (ByteOrder::littleEndianShort (format),
                                     ByteOrder::littleEndianShort (format + 14),
                                     encoding))
        levels.emplace (encoding);

    std::vector<uint8> samples (streamHeader.begin() + (std::ptrdiff_t) dataStart, streamHeader.end());
    streamHeader = {};
    return samples.empty() || writeSamples (samples.data(), samples.size());
}

bool CanonicalWavWriter::writeSamples (const uint8* bytes, size_t numBytes)
{
    if (dataSize + (int64) numBytes > CanonicalWav::maxDataSize)
        return fail (Failure::tooLarge);

    checksum->add (bytes, numBytes);

    if (levels.has_value())
        levels->add (bytes, numBytes);

    dataSize += (int64) numBytes;

    while (numBytes > 0)
    {
        const auto room = blockSize - block.size();
        const auto taken = std::min (room, numBytes);
        block.insert (block.end(), bytes, bytes + taken);
        bytes += taken;
        numBytes -= taken;

        if (block.size() == blockSize && !flushBlock())
            return false;
    }

    return true;
}

bool CanonicalWavWriter::flushBlock()
{
    if (block.empty())
        return true;

    if (!writeAt (written, block.data(), block.size()))
        return false;

    written += (int64) block.size();
    block.clear();
    return true;
}

bool CanonicalWavWriter::writeAt (int64 position, const uint8* bytes, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto put =
            retryWhileInterrupted ([&] { return ::pwrite (fd, bytes, numBytes, (off_t) position); });

        if (put < 0 && errno == EINVAL && dropDirectIo (fd))
            continue;

        if (put <= 0)
            return fail (Failure::writeFailed, put < 0 ? errno : ENOSPC);

        bytes += put;
        position += put;
        numBytes -= (size_t) put;
    }

    return true;
}

bool CanonicalWavWriter::finish()
{
    if (failure != Failure::none)
        return false;

    if (!headerWritten)
        return fail (Failure::notWav);

    // A killed FFmpeg can stop inside a sample frame: the part frame is not kept.
    const auto blockAlign = (int64) jmax ((uint16) 1, ByteOrder::littleEndianShort (format + 12));
    const auto cut = dataSize % blockAlign;

    if (cut != 0)
    {
        if (!flushBlock())
            return false;

        dataSize -= cut;
        written -= cut;

        if (::ftruncate (fd, (off_t) written) != 0)
            return fail (Failure::writeFailed, errno);

        // What was cut off was counted: the checksum is taken again from the file.
        checksum = std::make_unique<Checksum>();
        std::vector<uint8> buffer (blockSize);

        for (int64 position = CanonicalWav::headerSize; position < written;)
        {
            const auto want = (size_t) jmin ((int64) blockSize, written - position);
            const auto got =
                retryWhileInterrupted ([&] { return ::pread (fd, buffer.data(), want, (off_t) position); });

            if (got < 0 && errno == EINVAL && dropDirectIo (fd))
                continue;

            if (got <= 0)
                return fail (Failure::writeFailed, got < 0 ? errno : EIO);

            checksum->add (buffer.data(), (size_t) got);
            position += got;
        }
    }

    if ((dataSize & 1) != 0)
    {
        const uint8 pad = 0;
        checksum->add (&pad, 1);
        block.push_back (pad);
    }

    if (!flushBlock())
        return false;

    CanonicalWav::writeHeader (finalHeader, format, (uint32) dataSize);
    return writeAt (0, finalHeader, CanonicalWav::headerSize);
}

CanonicalWavWriter::ReadBack
CanonicalWavWriter::readBack (int readFd, bool fromDevice, const std::function<bool()>& shouldAbort)
{
    jassert (failure == Failure::none && headerWritten);

    if (fromDevice)
    {
        // The written pages must reach the device before they can be dropped and read
        // from there.
        if (::fdatasync (fd) != 0)
        {
            errorNumber = errno;
            return ReadBack::unreadable;
        }

        ::posix_fadvise (readFd, 0, 0, POSIX_FADV_DONTNEED);
    }

    struct stat info;

    if (::fstat (readFd, &info) != 0)
    {
        errorNumber = errno;
        return ReadBack::unreadable;
    }

    if ((int64) info.st_size != written)
        return ReadBack::differs;

    std::vector<uint8> buffer (blockSize);
    Checksum reread;

    for (int64 position = 0; position < written;)
    {
        if (shouldAbort && shouldAbort())
            return ReadBack::aborted;

        const auto want = (size_t) jmin ((int64) blockSize, written - position);
        const auto got =
            retryWhileInterrupted ([&] { return ::pread (readFd, buffer.data(), want, (off_t) position); });

        if (got < 0 && errno == EINVAL && dropDirectIo (readFd))
            continue;

        if (got < 0)
        {
            errorNumber = errno;
            return ReadBack::unreadable;
        }

        if (got == 0)
            return ReadBack::differs;

        auto* bytes = buffer.data();
        auto count = (size_t) got;

        // The header was written last and is compared as it is; the rest by its checksum.
        if (position < CanonicalWav::headerSize)
        {
            const auto inHeader = std::min (count, (size_t) (CanonicalWav::headerSize - position));

            if (std::memcmp (bytes, finalHeader + position, inHeader) != 0)
                return ReadBack::differs;

            bytes += inHeader;
            count -= inHeader;
        }

        reread.add (bytes, count);
        position += got;
    }

    return reread.value() == checksum->value() ? ReadBack::same : ReadBack::differs;
}

} // namespace juce
