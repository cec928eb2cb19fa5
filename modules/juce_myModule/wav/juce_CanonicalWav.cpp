/*
 * Builds the 44-byte WAV header in memory and checks whether a file on disk has exactly that form.
 * Both directions use the same fixed offsets, with the format body at byte 20 and the data size at
 * byte 40. Building copies the format body unchecked, so a caller that needs a valid one runs the
 * consistency check first, as the file check does.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

namespace juce
{

namespace
{
// Shifting gives the same bytes on a host of either byte order: 44100 (0xac44) becomes 44 ac 00
// 00.
void writeLittleEndian32 (uint8* p, uint32 value) noexcept
{
    p[0] = (uint8) value;
    p[1] = (uint8) (value >> 8);
    p[2] = (uint8) (value >> 16);
    p[3] = (uint8) (value >> 24);
}
} // namespace

void CanonicalWav::writeHeader (uint8* header, const uint8* format, uint32 dataSize) noexcept
{
    const auto pad = dataSize & 1;
    std::memcpy (header, "RIFF", 4);
    // Three sample bytes give 36 + 3 + 1 = 40 here but 3 in the data size. The sum wraps if
    // dataSize exceeds maxDataSize.
    writeLittleEndian32 (header + 4, (uint32) (headerSize - 8) + dataSize + pad);
    std::memcpy (header + 8, "WAVEfmt ", 8);
    writeLittleEndian32 (header + 16, (uint32) formatSize);
    std::memcpy (header + 20, format, (size_t) formatSize);
    std::memcpy (header + 36, "data", 4);
    writeLittleEndian32 (header + 40, dataSize);
}

bool CanonicalWav::hasConsistentFormat (const uint8* format) noexcept
{
    const auto tag = ByteOrder::littleEndianShort (format);
    const auto channels = (uint32) ByteOrder::littleEndianShort (format + 2);
    const auto sampleRate = (uint64) ByteOrder::littleEndianInt (format + 4);
    const auto byteRate = (uint64) ByteOrder::littleEndianInt (format + 8);
    const auto blockAlign = (uint32) ByteOrder::littleEndianShort (format + 12);
    const auto bits = ByteOrder::littleEndianShort (format + 14);

    const bool bitsFitTheTag = (tag == pcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32))
                               || (tag == ieeeFloat && (bits == 32 || bits == 64))
                               || ((tag == aLaw || tag == muLaw) && bits == 8);

    // 24-bit stereo at 48000 Hz needs a block align of 6 and a byte rate of 288000. The product is
    // 64-bit, so an oversized rate cannot wrap round to a matching value.
    return bitsFitTheTag && channels > 0 && sampleRate > 0 && blockAlign == channels * bits / 8
           && byteRate == sampleRate * blockAlign;
}

bool CanonicalWav::isCanonical (const File& file)
{
    // By its bytes (PathText): the name need not be UTF-8 text. Never waits on a FIFO.
    const int fd =
        ::open (PathText::toBytes (file.getFullPathName()).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return false;

    struct stat info;
    uint8 header[headerSize];
    const bool readable = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode)
                          && ::pread (fd, header, headerSize, 0) == (ssize_t) headerSize;
    ::close (fd);

    const auto length = (int64) info.st_size;

    if (!readable || length < headerSize || length - 8 > (int64) 0xffffffffu)
        return false;

    // An odd "data" size (24-bit mono, an odd number of samples) is followed by the pad byte
    // that RIFF asks for, which the size does not count.
    const auto dataSize = (int64) ByteOrder::littleEndianInt (header + 40);

    // The format check must precede the modulo: it guarantees a block align of at least 1, so the
    // division is never by zero.
    return std::memcmp (header, "RIFF", 4) == 0 && std::memcmp (header + 8, "WAVEfmt ", 8) == 0
           && ByteOrder::littleEndianInt (header + 16) == (uint32) formatSize
           && hasConsistentFormat (header + 20) && std::memcmp (header + 36, "data", 4) == 0
           && (int64) ByteOrder::littleEndianInt (header + 4) == length - 8
           && dataSize + (dataSize & 1) == length - headerSize
           && dataSize % ByteOrder::littleEndianShort (header + 32) == 0;
}

} // namespace juce
