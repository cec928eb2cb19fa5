// The check of the canonical WAV layout that decides whether an output counts as converted.
#include <TestSupport.h>
#include <WavBytes.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

using juce::CanonicalWav;
using qevtest::Format;
using qevtest::wavBytes;

namespace
{

struct Case
{
    // Becomes the file name as well as the failure message, so it must not contain a path
    // separator.
    const char* name;
    juce::MemoryBlock bytes;
    bool canonical;
};

// Writes each case to a real file, since the check takes a file and not bytes. A failed write
// leaves this helper at once and skips its remaining cases, but the calling test goes on; a wrong
// verdict is recorded and the next case still runs.
void expectVerdicts (const std::vector<Case>& cases)
{
    qevtest::TempFolder temp;

    for (const auto& c : cases)
    {
        const auto file = temp.file (juce::String (c.name) + ".wav");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        EXPECT_EQ (CanonicalWav::isCanonical (file), c.canonical) << c.name;
    }
}
} // namespace

/** A consistent format: block align and byte rate derived from the other fields. */
Format format (juce::uint16 tag, juce::uint16 channels, juce::uint16 bits, juce::uint32 rate = 44100)
{
    // The division drops fractions: mono with 12 bits gets a block align of 1, and mono with 4
    // bits gets 0.
    const auto align = (juce::uint16) (channels * bits / 8);
    return { tag, channels, rate, rate * align, align, bits };
}

/** A canonical file of that format: 12 blocks of samples behind the 44-byte header. */
juce::MemoryBlock canonicalWav (const Format& f)
{
    // Twelve blocks are an even number of bytes for any block align, so no pad byte is needed:
    // 24-bit mono gives 36. The align is read from the format as it stands, including one changed
    // by with().
    const auto dataSize = (juce::uint32) (12 * f.blockAlign);
    // The RIFF size is 36 plus the data because the first 8 of the 44 header bytes don't count.
    return wavBytes (36 + dataSize, 16, f, dataSize, dataSize);
}

// Works on a copy, and after format() has derived its fields, so a change isn't carried over:
// setting channels to 0 in 16-bit mono leaves the block align at 2. The change is a plain function
// pointer, so a lambda passed here can't capture.
Format with (Format f, void (*change) (Format&))
{
    change (f);
    return f;
}

TEST (CanonicalWav, NeedsTheExact44ByteHeaderAndTruthfulSizes)
{
    // With blocks of one byte, 101 bytes are whole blocks, so the odd cases below turn on the pad
    // byte alone. It is counted in the RIFF size, 36 + 102, but not in the data size of 101.
    const auto mono8 = format (1, 1, 8);

    expectVerdicts ({
        { "pcm", wavBytes (36 + 100, 16, 1, 100, 100), true },
        { "empty data", wavBytes (36, 16, 1, 0, 0), true },
        { "odd data with its pad byte", wavBytes (36 + 102, 16, mono8, 101, 102), true },
        { "odd data without its pad byte", wavBytes (36 + 101, 16, mono8, 101, 101), false },
        { "even data one byte short of the file", wavBytes (36 + 101, 16, 1, 100, 101), false },
        { "extensible tag", wavBytes (36 + 100, 16, 0xfffe, 100, 100), false },
        { "data size larger than the file", wavBytes (36 + 100, 16, 1, 0xffffffff, 100), false },
        { "riff size wrong", wavBytes (36, 16, 1, 100, 100), false },
        { "fmt size 18", wavBytes (36 + 100, 18, 1, 100, 100), false },
        { "header only, cut", juce::MemoryBlock ("RIFF", 4), false },
    });

    // A missing file is simply not canonical.
    EXPECT_FALSE (CanonicalWav::isCanonical (juce::File ("/nonexistent/qev/missing.wav")));
}

TEST (CanonicalWav, JudgesEachFormatByItsOwnRules)
{
    // The contradicting cases keep the data in whole blocks, so its length can't be what rejects
    // them: 16-bit stereo with a block align of 2 gets 24 bytes, which also fit its true blocks of
    // 4. The last two cases do the reverse, with truthful headers but 6 bytes in blocks of 4 and 4
    // bytes in blocks of 3.
    expectVerdicts ({
        // Every format a conversion may choose, in mono and with several channels.
        { "pcm 8 bit", canonicalWav (format (1, 1, 8)), true },
        { "pcm 16 bit stereo", canonicalWav (format (1, 2, 16)), true },
        { "pcm 24 bit stereo", canonicalWav (format (1, 2, 24)), true },
        { "pcm 32 bit six channels", canonicalWav (format (1, 6, 32, 48000)), true },
        { "float 32 bit", canonicalWav (format (3, 1, 32)), true },
        { "float 64 bit stereo", canonicalWav (format (3, 2, 64, 96000)), true },
        { "a-law", canonicalWav (format (6, 1, 8, 8000)), true },
        { "a-law stereo", canonicalWav (format (6, 2, 8, 8000)), true },
        { "mu-law", canonicalWav (format (7, 1, 8, 8000)), true },
        { "mu-law stereo", canonicalWav (format (7, 2, 8, 8000)), true },

        // Bits per sample that the tag does not have.
        { "pcm 12 bit", canonicalWav (format (1, 1, 12)), false },
        { "pcm 0 bit", canonicalWav (format (1, 1, 0)), false },
        { "float 16 bit", canonicalWav (format (3, 1, 16)), false },
        { "float 24 bit", canonicalWav (format (3, 1, 24)), false },
        { "a-law 16 bit", canonicalWav (format (6, 1, 16, 8000)), false },
        { "mu-law 16 bit", canonicalWav (format (7, 1, 16, 8000)), false },
        { "adpcm", canonicalWav (format (2, 1, 4)), false },
        { "unknown tag", canonicalWav (format (0x55, 1, 16)), false },

        // Fields that contradict each other.
        { "block align too small",
          canonicalWav (with (format (1, 2, 16), [] (Format& f) { f.blockAlign = 2; })),
          false },
        { "block align too large",
          canonicalWav (with (format (6, 1, 8, 8000), [] (Format& f) { f.blockAlign = 2; })),
          false },
        { "byte rate of another sample rate",
          canonicalWav (with (format (1, 2, 16), [] (Format& f) { f.byteRate = 48000 * 4; })),
          false },
        { "byte rate of mono",
          canonicalWav (with (format (7, 2, 8, 8000), [] (Format& f) { f.byteRate = 8000; })),
          false },
        { "no channels", canonicalWav (with (format (1, 1, 16), [] (Format& f) { f.channels = 0; })), false },
        { "sample rate 0", canonicalWav (format (1, 1, 16, 0)), false },

        // Samples that end inside a block.
        { "stereo 16 bit data of 6 bytes and a half block",
          wavBytes (36 + 6, 16, format (1, 2, 16), 6, 6),
          false },
        { "24 bit data of 4 bytes", wavBytes (36 + 4, 16, format (1, 1, 24), 4, 4), false },
    });
}
