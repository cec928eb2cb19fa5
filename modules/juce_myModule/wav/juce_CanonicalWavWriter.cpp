#include <cerrno>
#include <cstdlib>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace juce
{

namespace
{
constexpr uint16 formatExtensibleTag = 0xfffe;

bool isDirect (int fd)
{
    const auto flags = ::fcntl (fd, F_GETFL);
    return flags >= 0 && (flags & O_DIRECT) != 0;
}

/** The rest of the file goes through the page cache. True when there was direct I/O to drop. */
bool dropDirectIo (int fd)
{
    const auto flags = ::fcntl (fd, F_GETFL);
    return flags >= 0 && (flags & O_DIRECT) != 0 && ::fcntl (fd, F_SETFL, flags & ~O_DIRECT) == 0;
}

/** What direct I/O on fd needs its buffers, places and sizes aligned to: what the file system
    tells (ext4: the device's logical block), at least a page (FUSE drivers tell nothing and
    take anything). */
size_t directIoAlignmentOf (int fd)
{
    auto alignment = (size_t) jmax (4096L, ::sysconf (_SC_PAGESIZE));
    struct statx info;

    if (::statx (fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 && (info.stx_mask & STATX_DIOALIGN) != 0)
        alignment = jmax (alignment, (size_t) info.stx_dio_mem_align, (size_t) info.stx_dio_offset_align);

    return alignment;
}

size_t roundUp (size_t value, size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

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
    if (bytes.size() < 12)
        return HeaderScan::needMore;

    const auto layout = RiffLayout::of (bytes.data(), bytes.size(), RiffLayout::upToTheSamples());

    if (!layout.isRiffWave)
        return HeaderScan::notWav;

    bool haveFormat = false;

    for (const auto& chunk : layout.chunks)
    {
        if (chunk.id == "data")
        {
            if (!haveFormat)
                return HeaderScan::notWav;

            // A pipe gives FFmpeg no way back to fill in the size: the samples run to the end.
            dataStart = (size_t) chunk.bodyStart();
            return HeaderScan::found;
        }

        if (chunk.id == "fmt " && !haveFormat)
        {
            if (chunk.declaredSize < CanonicalWav::formatSize)
                return HeaderScan::notWav;

            if (chunk.runsPastEnd)
                return HeaderScan::needMore;

            const auto* body = bytes.data() + chunk.bodyStart();
            std::memcpy (format, body, (size_t) CanonicalWav::formatSize);

            if (ByteOrder::littleEndianShort (format) == formatExtensibleTag)
            {
                // Only a sub-format that is a plain tag can be named by the plain header.
                const auto* subFormat = body + 24;

                if (chunk.declaredSize < 40 || std::memcmp (subFormat + 2, extensibleSubFormatTail, 14) != 0
                    || ByteOrder::littleEndianShort (subFormat) == formatExtensibleTag)
                    return HeaderScan::notWav;

                format[0] = subFormat[0];
                format[1] = subFormat[1];
            }

            if (!CanonicalWav::hasConsistentFormat (format))
                return HeaderScan::notWav;

            haveFormat = true;
        }
    }

    // The next chunk's header, or the rest of one, is still on its way.
    return HeaderScan::needMore;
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
CanonicalWavWriter::CanonicalWavWriter (int destinationFd, bool measureSampleLevels, size_t directIoAlignment)
    : fd (destinationFd)
    , measureLevels (measureSampleLevels)
    , direct (isDirect (destinationFd))
    , givenAlignment (directIoAlignment)
    , checksum (std::make_unique<Checksum>())
{
    if (direct)
        alignment = alignmentFor (fd);

    // Whole blocks must be whole numbers of the alignment, or none of them could go direct.
    if (direct && (alignment > blockSize || blockSize % alignment != 0))
        leaveDirectIo();

    block = makeAlignedBlock (alignment);
}

CanonicalWavWriter::~CanonicalWavWriter() = default;

size_t CanonicalWavWriter::alignmentFor (int descriptor) const
{
    return givenAlignment != 0 ? givenAlignment : directIoAlignmentOf (descriptor);
}

CanonicalWavWriter::AlignedBlock CanonicalWavWriter::makeAlignedBlock (size_t directAlignment)
{
    const auto memoryAlignment = jmax ((size_t) 4096, directAlignment);
    auto* bytes =
        static_cast<uint8*> (std::aligned_alloc (memoryAlignment, roundUp (blockSize, memoryAlignment)));

    if (bytes == nullptr)
        throw std::bad_alloc();

    return AlignedBlock (bytes);
}

void CanonicalWavWriter::leaveDirectIo()
{
    dropDirectIo (fd);
    direct = false;
}

/** The one place where a refused direct write or read is met: the descriptor leaves direct
    I/O (for good) and the call is made again, through the page cache. */
template <typename SystemCall>
ssize_t CanonicalWavWriter::throughCacheWhereRefused (int descriptor, SystemCall&& call)
{
    const auto done = retryWhileInterrupted (call);

    if (done >= 0 || errno != EINVAL || !dropDirectIo (descriptor))
        return done;

    ++directIoRefusals;

    if (descriptor == fd)
        direct = false;

    return retryWhileInterrupted (call);
}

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
    std::memcpy (block.get(), header, CanonicalWav::headerSize);
    blockUsed = CanonicalWav::headerSize;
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
        const auto room = blockSize - blockUsed;
        const auto taken = std::min (room, numBytes);
        std::memcpy (block.get() + blockUsed, bytes, taken);
        blockUsed += taken;
        bytes += taken;
        numBytes -= taken;

        if (blockUsed == blockSize && !flushBlock())
            return false;
    }

    return true;
}

bool CanonicalWavWriter::flushBlock()
{
    if (blockUsed == 0)
        return true;

    size_t done = 0;

    // Only the last block is short: as much of it as makes whole aligned blocks goes direct,
    // the rest through the cache, and so does everything after it.
    if (direct && blockUsed % alignment != 0)
    {
        done = blockUsed - blockUsed % alignment;

        if (done > 0 && !writeAt (written, block.get(), done))
            return false;

        leaveDirectIo();
    }

    if (!writeAt (written + (int64) done, block.get() + done, blockUsed - done))
        return false;

    written += (int64) blockUsed;
    blockUsed = 0;
    return true;
}

bool CanonicalWavWriter::writeAt (int64 position, const uint8* bytes, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto put =
            throughCacheWhereRefused (fd, [&] { return ::pwrite (fd, bytes, numBytes, (off_t) position); });

        if (put <= 0)
            return fail (Failure::writeFailed, put < 0 ? errno : ENOSPC);

        bytes += put;
        position += put;
        numBytes -= (size_t) put;
    }

    return true;
}

ssize_t CanonicalWavWriter::readAt (int readFd, size_t readAlignment, int64 position, uint8* into, int64 end)
{
    // Asked in whole aligned blocks, which a direct read needs; the file's end gives less.
    const auto want = roundUp ((size_t) jmin ((int64) blockSize, end - position), readAlignment);
    return throughCacheWhereRefused (readFd, [&] { return ::pread (readFd, into, want, (off_t) position); });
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

        // What follows is small and not where whole blocks start: through the cache.
        if (direct)
            leaveDirectIo();

        dataSize -= cut;
        written -= cut;

        if (::ftruncate (fd, (off_t) written) != 0)
            return fail (Failure::writeFailed, errno);

        // What was cut off was counted: the checksum is taken again from the file.
        checksum = std::make_unique<Checksum>();
        const auto buffer = makeAlignedBlock (alignment);

        for (int64 position = CanonicalWav::headerSize; position < written;)
        {
            const auto got = readAt (fd, 1, position, buffer.get(), written);

            if (got <= 0)
                return fail (Failure::writeFailed, got < 0 ? errno : EIO);

            const auto count = jmin ((int64) got, written - position);
            checksum->add (buffer.get(), (size_t) count);
            position += count;
        }
    }

    if ((dataSize & 1) != 0)
    {
        const uint8 pad = 0;
        checksum->add (&pad, 1);
        block[blockUsed++] = pad;
    }

    if (!flushBlock())
        return false;

    // 44 bytes at the front: never a direct write.
    if (direct)
        leaveDirectIo();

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

    const auto readAlignment = isDirect (readFd) ? alignmentFor (readFd) : 1;
    const auto buffer = makeAlignedBlock (readAlignment);
    Checksum reread;

    for (int64 position = 0; position < written;)
    {
        if (shouldAbort && shouldAbort())
            return ReadBack::aborted;

        const auto got = readAt (readFd, readAlignment, position, buffer.get(), written);

        if (got < 0)
        {
            errorNumber = errno;
            return ReadBack::unreadable;
        }

        // Nothing where bytes were written, or more than were (the file grew since fstat).
        if (got == 0 || position + got > written)
            return ReadBack::differs;

        auto* bytes = buffer.get();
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
