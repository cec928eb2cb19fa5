#pragma once

namespace juce
{

/**
    The canonical WAV file that simple players expect, and that WavNormaliser writes:
    "RIFF" and its size, "WAVE", a 16-byte "fmt " chunk, "data" and its size, then the
    samples (and the pad byte that RIFF asks for after an odd number of them). That is a
    header of exactly 44 bytes and nothing else in the file.

    The formats it may carry, each by its own rules: PCM (tag 1) with 8, 16, 24 or 32 bits,
    IEEE float (3) with 32 or 64 bits, A-law (6) and mu-law (7) with 8 bits; always at least
    one channel, a sample rate, a block align of channels * bits / 8, a byte rate of sample
    rate * block align, and a "data" chunk of whole blocks.

    A-law and mu-law take the same 44-byte form as float. FFmpeg writes them (and float)
    with an 18-byte "fmt " chunk and a "fact" chunk, as RIFF asks of formats other than
    PCM; but the extension size is 0, and the fact chunk holds only the number of sample
    frames, which for a format of one byte per sample is the data size / block align. So
    nothing is lost, readers (FFmpeg, libsndfile) take the 44-byte form as the same audio,
    and a simple player that reads a fixed 44-byte header finds the samples where it looks.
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
        ieeeFloat = 3,
        aLaw = 6,
        muLaw = 7
    };

    /** True when the "fmt " body (formatSize bytes) names one of the formats above and its
        channels, sample rate, byte rate, block align and bits per sample agree. */
    static bool hasConsistentFormat (const uint8* format) noexcept;

    /** Fills header (headerSize bytes) with the canonical header for the given "fmt "
        body (formatSize bytes, copied as it is) and dataSize bytes of samples. */
    static void writeHeader (uint8* header, const uint8* format, uint32 dataSize) noexcept;

    /** True when file is a canonical WAV: the 44-byte header with a consistent format (as
        hasConsistentFormat), a RIFF size of length - 8 and a "data" size of length - 44
        (length - 45 when odd: the pad byte follows) holding whole blocks. A missing or
        unreadable file is not. */
    static bool isCanonical (const File& file);
};

} // namespace juce
