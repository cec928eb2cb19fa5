/*
 * Builds the fixed 44-byte WAV header in memory and checks a file on disk against the same layout,
 * so a change to an offset or to the pad rule in one has to be made in the other.
 */
#include <cstring>

namespace juce
{

namespace
{
// Shifting out single bytes makes the result independent of the host's byte order and of p's
// alignment.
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
    // The RIFF size counts the pad byte but the "data" size does not: 3 bytes of samples give 36 +
    // 3 + 1 = 40 here and 3 at offset 40. Above maxDataSize this 32-bit sum can wrap.
    writeLittleEndian32 (header + 4, (uint32) (headerSize - 8) + dataSize + pad);
    std::memcpy (header + 8, "WAVEfmt ", 8);
    writeLittleEndian32 (header + 16, (uint32) formatSize);
    std::memcpy (header + 20, format, (size_t) formatSize);
    std::memcpy (header + 36, "data", 4);
    writeLittleEndian32 (header + 40, dataSize);
}

bool CanonicalWav::isCanonical (const File& file)
{
    FileInputStream in (file);

    if (!in.openedOk())
        return false;

    const auto length = in.getTotalLength();

    // A longer file could not match its 32-bit RIFF size.
    if (length < headerSize || length - 8 > (int64) 0xffffffffu)
        return false;

    uint8 header[headerSize];

    if (in.read (header, headerSize) != headerSize)
        return false;

    const auto formatTag = ByteOrder::littleEndianShort (header + 20);

    // An odd "data" size (24-bit mono, an odd number of samples) is followed by the pad byte
    // that RIFF asks for, which the size does not count.
    const auto dataSize = (int64) ByteOrder::littleEndianInt (header + 40);

    // Channels, rates and the pad byte's value are not examined. The sizes are compared as int64,
    // so adding the pad to 0xffffffff cannot wrap to 0.
    return std::memcmp (header, "RIFF", 4) == 0 && std::memcmp (header + 8, "WAVEfmt ", 8) == 0
           && ByteOrder::littleEndianInt (header + 16) == (uint32) formatSize
           && (formatTag == pcm || formatTag == ieeeFloat) && std::memcmp (header + 36, "data", 4) == 0
           && (int64) ByteOrder::littleEndianInt (header + 4) == length - 8
           && dataSize + (dataSize & 1) == length - headerSize;
}

} // namespace juce
