// A Stop that arrives while the finished output of a large conversion is being made canonical
// in place: the runner's thread ends by itself, and the output is either its complete
// canonical form or a file that no check takes for a canonical one (the session deletes it),
// with no temporary file left behind.
#include <WavBytes.h>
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
    // Extensible PCM becomes plain PCM, the rest of the format as it was.
    const qevtest::Format stereo16{ 1, 2, 44100, 44100 * 4, 4, 16 };
    return qevtest::wavBytes ((juce::uint32) (36 + sampleBytes), 16, stereo16, (juce::uint32) sampleBytes, 0);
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

TEST (StopDuringRewrite, LeavesTheOutputCanonicalOrNeverPassingForItAndNoTemporaryFile)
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
    const auto writtenSize = (juce::int64) extensibleHeader().getSize() + sampleBytes;

    const int runs = qevtest::campaignRuns (3);
    int rewritten = 0, leftIncomplete = 0;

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
              {},
              {} });
        helper.progress.outputPath = output.getFullPathName();
        helper.progress.total = 1;

        // The move itself leaves no trace to wait for: each run stops at another delay after
        // the fake FFmpeg has written its last byte, from at once to after the move's end
        // (0, 7, ... 56 ms, in an order that gives CI's few runs a spread).
        ASSERT_TRUE (helper.runner.startThread());
        ASSERT_TRUE (qevtest::pumpUntil (
            [&] { return output.getSize() >= writtenSize || !helper.runner.isThreadRunning(); },
            120000));
        juce::Thread::sleep ((run * 5 + 3) % 9 * 7);

        // The thread must end by itself: stopRunning never ends it by force.
        ASSERT_TRUE (helper.runner.stopRunning (120000));
        EXPECT_EQ (counter.endItems.load(), 1);
        EXPECT_EQ (counter.ends.load(), 1);
        EXPECT_FALSE (tempFile.exists()) << "run " << run;

        if (isHeaderThenSilence (output, canonicalHeader()))
            ++rewritten;
        else if (!juce::CanonicalWav::isCanonical (output))
            ++leftIncomplete;
        else
            ADD_FAILURE() << "run " << run << ": a damaged output passes for a canonical WAV";
    }

    std::cout << "FIGURE stop during rewrite: " << runs << " runs, " << rewritten << " rewritten whole, "
              << leftIncomplete << " left incomplete and never canonical, "
              << (runs - rewritten - leftIncomplete) << " damaged and passing for canonical" << std::endl;
}

} // namespace
