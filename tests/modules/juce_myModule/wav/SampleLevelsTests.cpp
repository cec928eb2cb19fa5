// The one measure of an output's samples: full-scale samples and the peak, for every
// encoding, fed whole or byte by byte, and read from a canonical WAV.
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

namespace
{
using Encoding = juce::SampleLevels::Encoding;

// Takes the low bytes of value, lowest first, so a negative number comes out in two's complement
// of the width asked for: -32768 in 2 bytes gives 0x00 0x80, and -4194304 in 3 bytes gives 0x00
// 0x00 0xc0.
std::vector<juce::uint8> littleEndian (juce::int64 value, int bytes)
{
    std::vector<juce::uint8> out;

    for (int i = 0; i < bytes; ++i)
        out.push_back ((juce::uint8) ((value >> (8 * i)) & 0xff));

    return out;
}

// The literal's type picks the width: 1.5f gives the 4 bytes of a float32 sample and 0.5 the 8
// bytes of a float64 one. The bytes are copied in the host's own order, so they are little-endian
// only on a little-endian machine.
template <typename Float>
std::vector<juce::uint8> floatBytes (Float value)
{
    std::vector<juce::uint8> out (sizeof (Float));
    std::memcpy (out.data(), &value, sizeof (Float));
    return out;
}

std::vector<juce::uint8> joined (std::initializer_list<std::vector<juce::uint8>> parts)
{
    std::vector<juce::uint8> out;

    for (const auto& part : parts)
        out.insert (out.end(), part.begin(), part.end());

    return out;
}
} // namespace

TEST (SampleLevels, CountsFullScaleAndFindsThePeakInEveryEncoding)
{
    // The peak is the largest magnitude over full scale: -16384 / 32768 is 0.5. In 8 bits the
    // middle is 128, so 0 and 255 are the two extremes and 192 is only 64 / 128. In 32 bits the
    // positive extreme counts as full scale although its peak stays just under 1.0.
    const struct
    {
        const char* name;
        Encoding encoding;
        std::vector<juce::uint8> bytes;
        juce::int64 fullScale;
        double peak;
    } cases[] = {
        { "16 bit: both extremes count, one step below does not",
          Encoding::signed16,
          joined ({ littleEndian (32767, 2),
                    littleEndian (-32768, 2),
                    littleEndian (32766, 2),
                    littleEndian (0, 2) }),
          2,
          1.0 },
        { "16 bit: headroom",
          Encoding::signed16,
          joined ({ littleEndian (-16384, 2), littleEndian (100, 2) }),
          0,
          0.5 },
        { "8 bit unsigned", Encoding::unsigned8, { 0, 255, 128, 192 }, 2, 1.0 },
        { "24 bit",
          Encoding::signed24,
          joined ({ littleEndian (8388607, 3), littleEndian (-4194304, 3), littleEndian (-8388608, 3) }),
          2,
          1.0 },
        { "32 bit",
          Encoding::signed32,
          joined ({ littleEndian (2147483647, 4), littleEndian (-1073741824, 4) }),
          1,
          2147483647.0 / 2147483648.0 },
        { "float: above full scale is kept",
          Encoding::float32,
          joined ({ floatBytes (1.5f), floatBytes (-0.25f), floatBytes (-1.0f) }),
          2,
          1.5 },
        { "double", Encoding::float64, joined ({ floatBytes (0.5), floatBytes (-2.0) }), 1, 2.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        juce::SampleLevels whole (c.encoding);
        whole.add (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (whole.fullScaleSamples(), c.fullScale);
        EXPECT_DOUBLE_EQ (whole.peak(), c.peak);

        // A pipe hands over blocks of any length: samples split between them count once.
        juce::SampleLevels byteByByte (c.encoding);
        for (const auto byte : c.bytes)
            byteByByte.add (&byte, 1);

        EXPECT_EQ (byteByByte.fullScaleSamples(), c.fullScale);
        EXPECT_DOUBLE_EQ (byteByByte.peak(), c.peak);
        // Compares the sample counts too: a split sample that was dropped or counted twice could
        // leave the peak as it was.
        EXPECT_EQ (byteByByte.samples(), whole.samples());
    }
}

TEST (SampleLevels, ReadsACanonicalWavAndNothingElse)
{
    qevtest::TempFolder temp;
    const auto samples =
        joined ({ littleEndian (32767, 2), littleEndian (-32768, 2), littleEndian (1000, 2) });

    // Builds a mono file by hand: 44 bytes of header, then the body. The RIFF size is 36 plus the
    // body because its first 8 bytes are not counted. No pad byte is written, so the body must
    // have an even size, as the 6 and 8 bytes used here have.
    const auto writeWav =
        [] (juce::MemoryOutputStream& wav, int tag, int bits, const std::vector<juce::uint8>& body)
    {
        wav.write ("RIFF", 4);
        wav.writeInt (36 + (int) body.size());
        wav.write ("WAVEfmt ", 8);
        wav.writeInt (16);
        wav.writeShort ((short) tag);
        wav.writeShort (1);
        wav.writeInt (44100);
        wav.writeInt (44100 * bits / 8);
        wav.writeShort ((short) (bits / 8));
        wav.writeShort ((short) bits);
        wav.write ("data", 4);
        wav.writeInt ((int) body.size());
        wav.write (body.data(), body.size());
    };

    juce::MemoryOutputStream wav, floatWav;
    writeWav (wav, 1, 16, samples);
    writeWav (floatWav, 3, 32, joined ({ floatBytes (1.5f), floatBytes (0.25f) }));

    const auto file = temp.file ("out.wav");
    ASSERT_TRUE (file.replaceWithData (wav.getData(), wav.getDataSize()));

    const auto levels = juce::SampleLevels::ofCanonicalWav (file.getFullPathName());
    ASSERT_TRUE (levels.has_value());
    EXPECT_TRUE (levels->isInteger());
    EXPECT_EQ (levels->fullScaleSamples(), 2);
    // Six bytes of 16-bit mono are three samples; the third, 1000, is not at full scale.
    EXPECT_EQ (levels->samples(), 3);

    // A float file is not read when only integer outputs are wanted.
    EXPECT_TRUE (juce::SampleLevels::ofCanonicalWav (file.getFullPathName(), true).has_value());
    // The same path now holds a float file, so the flag alone decides: without it the peak of 1.5
    // is read, with it there is no value.
    ASSERT_TRUE (file.replaceWithData (floatWav.getData(), floatWav.getDataSize()));
    ASSERT_TRUE (juce::SampleLevels::ofCanonicalWav (file.getFullPathName()).has_value());
    EXPECT_DOUBLE_EQ (juce::SampleLevels::ofCanonicalWav (file.getFullPathName())->peak(), 1.5);
    EXPECT_FALSE (juce::SampleLevels::ofCanonicalWav (file.getFullPathName(), true).has_value());
    ASSERT_TRUE (file.replaceWithData (wav.getData(), wav.getDataSize()));

    // Cut short: the measure does not pretend to know.
    ASSERT_TRUE (file.replaceWithData (wav.getData(), wav.getDataSize() - 2));
    // The header still claims 6 bytes of samples but only 4 follow.
    EXPECT_FALSE (juce::SampleLevels::ofCanonicalWav (file.getFullPathName()).has_value());

    // The text is longer than 44 bytes, so its content has to be the reason for refusing it, not
    // its length.
    ASSERT_TRUE (file.replaceWithText ("no WAV at all, but long enough to hold a header of 44 bytes"));
    EXPECT_FALSE (juce::SampleLevels::ofCanonicalWav (file.getFullPathName()).has_value());
    EXPECT_FALSE (
        juce::SampleLevels::ofCanonicalWav (temp.file ("missing.wav").getFullPathName()).has_value());
}
