#pragma once

namespace juce
{

/**
    The canonical WAV file that simple players expect, and that WavNormaliser writes:
    "RIFF" and its size, "WAVE", a 16-byte "fmt " chunk, "data" and its size, then the
    samples (and the pad byte that RIFF asks for after an odd number of them). That is a
    header of exactly 44 bytes and nothing else in the file.
*/
class CanonicalWav
{
public:
    /** Bytes before the samples. */
    static constexpr int headerSize = 44;

    /** Bytes of the "fmt " chunk's body: tag, channels, sample rate, byte rate, block
        align, bits per sample. */
    static constexpr int formatSize = 16;

    /** The largest sample body that a 32-bit RIFF size can describe behind the header
        (36 bytes of it count, plus room for a pad byte). */
    static constexpr int64 maxDataSize = (int64) 0xffffffff - 36 - 1;

    /** The format tags the header may carry. */
    enum FormatTag : uint16
    {
        pcm = 1,
        ieeeFloat = 3
    };

    /** Fills header (headerSize bytes) with the canonical header for the given "fmt "
        body (formatSize bytes, copied as it is) and dataSize bytes of samples. */
    static void writeHeader (uint8* header, const uint8* format, uint32 dataSize) noexcept;

    /** True when file is a canonical WAV: the 44-byte header with tag 1 or 3, a RIFF size
        of length - 8 and a "data" size of length - 44 (length - 45 when odd: the pad byte
        follows). A missing or unreadable file is not. */
    static bool isCanonical (const File& file);
};

} // namespace juce
