// A Stop that arrives while the finished output of a large conversion is being rewritten:
// the runner's thread ends by itself, and the output is either the file as FFmpeg left it
// or its complete canonical rewrite, never a mixture, with no temporary file left behind.
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <atomic>
#include <cstring>
#include <iostream>

namespace
{
constexpr juce::int64 sampleBytes = 200 * 1000 * 1000;

/** The 68-byte header FFmpeg writes for extensible 16-bit stereo PCM. */
juce::MemoryBlock extensibleHeader()
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (60 + sampleBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (40);
    out.writeShort ((short) 0xfffe);
    out.writeShort (2);
    out.writeInt (44100);
    out.writeInt (44100 * 4);
    out.writeShort (4);
    out.writeShort (16);
    out.writeShort (22);
    out.writeShort (16);
    out.writeInt (3);
    const juce::uint8 pcm[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    out.write (pcm, 16);
    out.write ("data", 4);
    out.writeInt ((int) sampleBytes);
    return out.getMemoryBlock();
}

juce::MemoryBlock canonicalHeader()
{
    const auto extensible = extensibleHeader();
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + sampleBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // extensible PCM becomes plain PCM
    out.write (static_cast<const char*> (extensible.getData()) + 22, 14);
    out.write ("data", 4);
    out.writeInt ((int) sampleBytes);
    return out.getMemoryBlock();
}

/** True when file is header followed by exactly sampleBytes zero bytes. */
bool isHeaderThenSilence (const juce::File& file, const juce::MemoryBlock& header)
{
    if (file.getSize() != (juce::int64) header.getSize() + sampleBytes)
        return false;

    juce::FileInputStream in (file);
    juce::HeapBlock<char> block (1 << 16);

    if (in.failedToOpen() || in.read (block, (int) header.getSize()) != (int) header.getSize()
        || std::memcmp (block, header.getData(), header.getSize()) != 0)
        return false;

    for (juce::int64 left = sampleBytes; left > 0;)
    {
        const auto n = (int) juce::jmin<juce::int64> (1 << 16, left);

        if (in.read (block, n) != n)
            return false;

        for (int i = 0; i < n; ++i)
            if (block[i] != 0)
                return false;

        left -= n;
    }

    return true;
}

class EndCounter : public juce::FFMpegHelperRunnerListener
{
public:
    void ffMessageUpdate (juce::String message, void*, int) override
    {
        if (message == "end item")
            ++endItems;
        else if (message == "end")
            ++ends;
    }

    std::atomic<int> endItems{ 0 }, ends{ 0 };
};

TEST (StopDuringRewrite, LeavesTheOutputWholeInOneOfItsTwoFormsAndNoTemporaryFile)
{
    qevtest::TempFolder temp;
    const auto header = temp.file ("header.bin");
    ASSERT_TRUE (header.replaceWithData (extensibleHeader().getData(), extensibleHeader().getSize()));

    // A fast fake FFmpeg: the header, then 200 MB of silence, written to its last argument.
    const auto fake = qevtest::writeScript (temp.file ("ffmpeg"),
                                            "{ cat " + header.getFullPathName().quoted() + "; head -c "
                                                + juce::String (sampleBytes) + " /dev/zero; } > \"$1\"\n");
    const auto output = temp.file ("out.wav");
    const auto tempFile = juce::WavNormaliser::temporaryFileFor (output);

    const int runs = qevtest::campaignRuns (3);
    int asFFmpegLeftIt = 0, rewritten = 0;

    for (int run = 0; run < runs; ++run)
    {
        output.deleteFile();
        juce::FFMpegHelper helper;
        EndCounter counter;
        helper.addListener (&counter);
        helper.runner.commandQueue.add (
            { {},
              output.getFullPathName(),
              fake.getFullPathName().quoted() + " " + output.getFullPathName().quoted(),
              true,
              {} });
        helper.progress.outputPath = output.getFullPathName();
        helper.progress.total = 1;

        // Each run stops at another point of the rewrite, from its first block to after its end
        // (0 %, 10 %, ... 110 %, in an order that gives CI's few runs a spread).
        const auto stopAt = (sampleBytes * ((run * 5 + 11) % 12)) / 10;
        ASSERT_TRUE (helper.runner.startThread());
        ASSERT_TRUE (qevtest::pumpUntil (
            [&] {
                return (tempFile.existsAsFile() && tempFile.getSize() >= stopAt)
                       || !helper.runner.isThreadRunning();
            },
            120000));

        // The thread must end by itself: stopRunning never ends it by force.
        ASSERT_TRUE (helper.runner.stopRunning (120000));
        EXPECT_EQ (counter.endItems.load(), 1);
        EXPECT_EQ (counter.ends.load(), 1);
        EXPECT_FALSE (tempFile.exists()) << "run " << run;

        if (isHeaderThenSilence (output, extensibleHeader()))
            ++asFFmpegLeftIt;
        else if (isHeaderThenSilence (output, canonicalHeader()))
            ++rewritten;
        else
            ADD_FAILURE() << "run " << run << ": the output is neither FFmpeg's file nor its rewrite";
    }

    std::cout << "FIGURE stop during rewrite: " << runs << " runs, " << asFFmpegLeftIt
              << " left as FFmpeg wrote them, " << rewritten << " rewritten whole, "
              << (runs - asFFmpegLeftIt - rewritten) << " damaged" << std::endl;
}

} // namespace
