#pragma once

namespace juce
{

/**
    The levels of a stream of samples: how many reach full scale, and the highest magnitude.
    It is fed block by block in the byte order WAV files hold (little-endian, interleaved;
    channels make no difference), so the same measure reads a finished output file and a
    stream of samples from a pipe. The one place that reads an output's samples.

    Full scale is the highest and the lowest code of an integer format (an integer output
    clips there), and a magnitude of 1 or more for float. Magnitudes are relative to full
    scale: 1.0 is 0 dBFS; float samples may go above it.
*/
class SampleLevels
{
public:
    /** The sample encodings measured, little-endian. */
    enum class Encoding
    {
        unsigned8,
        signed16,
        signed24,
        signed32,
        float32,
        float64
    };

    explicit SampleLevels (Encoding encodingToRead) noexcept;

    /** The encoding of a WAV "fmt " tag (1 PCM, 3 float) with its bits per sample; false
        for any other. */
    static bool encodingOf (uint16 formatTag, int bitsPerSample, Encoding& encodingOut) noexcept;

    /** Measures the next numBytes; a sample split between two blocks is measured whole. */
    void add (const void* bytes, size_t numBytes) noexcept;

    /** Samples at full scale so far. */
    int64 fullScaleSamples() const noexcept { return atFullScale; }

    /** The highest magnitude so far, 1.0 being full scale. */
    double peak() const noexcept { return highest; }

    int64 samples() const noexcept { return measured; }

    bool isInteger() const noexcept { return encoding != Encoding::float32 && encoding != Encoding::float64; }

    /** Measures the samples of a canonical WAV (CanonicalWav: its format at a fixed place,
        its samples from byte 44 on), read in blocks; path is a path text (PathText). Nothing
        when it is no canonical WAV of a measured encoding, or cannot be read; with
        integerOnly, nothing for a float file either, whose samples are then not read at all.
    */
    static std::optional<SampleLevels> ofCanonicalWav (const String& path, bool integerOnly = false);

private:
    Encoding encoding;
    int bytesPerSample;
    uint8 partial[8] = {};
    int partialBytes = 0;
    int64 atFullScale = 0;
    int64 measured = 0;
    double highest = 0.0;

    void measure (const uint8* sample) noexcept;
};

} // namespace juce
