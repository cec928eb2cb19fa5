// The check of the canonical WAV layout that decides whether an output counts as converted.
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

using juce::CanonicalWav;

namespace
{
/** The fields of a "fmt " chunk, written as given (nothing derived). */
struct Format
{
    juce::uint16 tag = 1, channels = 1;
    juce::uint32 sampleRate = 44100, byteRate = 88200;
    juce::uint16 blockAlign = 2, bitsPerSample = 16;
};

// Writes the 44 header bytes in little-endian order, then bodyBytes filler bytes. The three sizes
// go in as given, so a case can let them contradict the real length: with fmtSize 18 still only 16
// bytes of format fields follow.
juce::MemoryBlock wavBytes (juce::uint32 riffSize,
                            juce::uint32 fmtSize,
                            const Format& format,
                            juce::uint32 dataSize,
                            size_t bodyBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) riffSize);
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt ((int) fmtSize);
    out.writeShort ((short) format.tag);
    out.writeShort ((short) format.channels);
    out.writeInt ((int) format.sampleRate);
    out.writeInt ((int) format.byteRate);
    out.writeShort ((short) format.blockAlign);
    out.writeShort ((short) format.bitsPerSample);
    out.write ("data", 4);
    out.writeInt ((int) dataSize);
    out.writeRepeatedByte (0x11, bodyBytes);
    return out.getMemoryBlock();
}

// Varies only the tag and keeps the defaults of Format, which agree with each other: 44100 frames
// of 2 bytes give the byte rate 88200.
juce::MemoryBlock wavBytes (juce::uint32 riffSize,
                            juce::uint32 fmtSize,
                            juce::uint16 tag,
                            juce::uint32 dataSize,
                            size_t bodyBytes)
{
    Format format;
    format.tag = tag;
    return wavBytes (riffSize, fmtSize, format, dataSize, bodyBytes);
}

struct Case
{
    // Also the name of the file on disk, so it must hold no slash.
    const char* name;
    juce::MemoryBlock bytes;
    bool canonical;
};

void expectVerdicts (const std::vector<Case>& cases)
{
    qevtest::TempFolder temp;

    for (const auto& c : cases)
    {
        const auto file = temp.file (juce::String (c.name) + ".wav");
        // A failed write returns from this helper at once, and the remaining cases go unchecked.
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        EXPECT_EQ (CanonicalWav::isCanonical (file), c.canonical) << c.name;
    }
}
} // namespace

TEST (CanonicalWav, NeedsTheExact44ByteHeaderAndTruthfulSizes)
{
    // The RIFF size counts what follows its own field: 36 more header bytes plus the body. With
    // 101 data bytes the pad byte makes the body 102 and the RIFF size 138, while the data size
    // stays 101.
    expectVerdicts ({
        { "pcm", wavBytes (36 + 100, 16, 1, 100, 100), true },
        { "empty data", wavBytes (36, 16, 1, 0, 0), true },
        { "odd data with its pad byte", wavBytes (36 + 102, 16, 1, 101, 102), true },
        { "odd data without its pad byte", wavBytes (36 + 101, 16, 1, 101, 101), false },
        { "even data one byte short of the file", wavBytes (36 + 101, 16, 1, 100, 101), false },
        { "extensible tag", wavBytes (36 + 100, 16, 0xfffe, 100, 100), false },
        { "data size larger than the file", wavBytes (36 + 100, 16, 1, 0xffffffff, 100), false },
        { "riff size wrong", wavBytes (36, 16, 1, 100, 100), false },
        { "fmt size 18", wavBytes (36 + 100, 18, 1, 100, 100), false },
        { "header only, cut", juce::MemoryBlock ("RIFF", 4), false },
    });

    // A file that cannot be read gives a plain false, the same answer as a wrong layout.
    EXPECT_FALSE (CanonicalWav::isCanonical (juce::File ("/nonexistent/qev/missing.wav")));
}
