// The pump's file written as its caller says (past the page cache or not), and the run's
// read-back lock: one run's writes wait while one of its files is read back from the device,
// another run's do not.
#include <FatCard.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <atomic>
#include <thread>

namespace
{
using Verdict = juce::OutputPump::Result::Verdict;

class OutputPumpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        source = temp.file ("source.wav");
        ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=d=2.3 -ac 2 "
                                      "-acodec pcm_s16le -y "
                                      + source.getFullPathName().quoted()),
                   0);
    }

    juce::OutputPump::Result write (const juce::File& target,
                                    const juce::OutputPump::Writing& how,
                                    const std::function<bool()>& shouldAbort = {})
    {
        return juce::OutputPump::writeFromFile (source.getFullPathName(),
                                                target.getFullPathName(),
                                                false,
                                                how,
                                                shouldAbort);
    }

    qevtest::TempFolder temp;
    juce::File source;
};

// While a file is read back from the device, its run's lock is held alone: a write of the
// same run would wait. Another run's lock is free, and a whole file of that run is written
// and read back meanwhile. A read back that is not from the device holds nothing.
TEST_F (OutputPumpTest, AReadBackHoldsItsOwnRunsLockAloneAndNoOtherRuns)
{
    juce::ReadBackLock thisRun, otherRun;

    for (const bool fromDevice : { true, false })
    {
        SCOPED_TRACE (fromDevice ? "from the device" : "from the cache");
        int looks = 0;
        bool thisRunFree = false, otherRunFree = false;
        juce::OutputPump::Result other;

        const auto result =
            write (temp.file (fromDevice ? "device.wav" : "cache.wav"),
                   { false, fromDevice, &thisRun },
                   [&]
                   {
                       if (looks++ == 0)
                       {
                           if ((thisRunFree = thisRun.try_lock_shared()))
                               thisRun.unlock_shared();

                           if ((otherRunFree = otherRun.try_lock_shared()))
                               otherRun.unlock_shared();

                           other = write (temp.file (fromDevice ? "other device.wav" : "other cache.wav"),
                                          { false, true, &otherRun });
                       }

                       return false;
                   });

        EXPECT_EQ (result.verdict, Verdict::written);
        EXPECT_GT (looks, 0);
        EXPECT_EQ (thisRunFree, !fromDevice);
        EXPECT_TRUE (otherRunFree);
        EXPECT_EQ (other.verdict, Verdict::written);
    }
}

// Held alone (as a read back holds it), the run's lock keeps the run's writes from the file:
// the pump makes it and writes nothing until the lock is let go; then all of it.
TEST_F (OutputPumpTest, ARunsWritesWaitWhileOneOfItsFilesIsReadBack)
{
    juce::ReadBackLock run;
    const auto target = temp.file ("waits.wav");
    std::atomic<bool> done{ false };
    juce::OutputPump::Result result;

    run.lock();
    std::thread writer (
        [&]
        {
            result = write (target, { false, true, &run });
            done = true;
        });

    for (int i = 0; i < 1000 && !target.existsAsFile(); ++i)
        juce::Thread::sleep (10);

    ASSERT_TRUE (target.existsAsFile());
    juce::Thread::sleep (200);
    EXPECT_EQ (target.getSize(), 0);
    EXPECT_FALSE (done);
    run.unlock();
    writer.join();

    EXPECT_EQ (result.verdict, Verdict::written);
    EXPECT_GT (target.getSize(), source.getSize() / 2);
}

// Onto a FUSE card, past the page cache or through it as the caller says: the same bytes.
TEST_F (OutputPumpTest, WritesTheSameFilePastTheCacheAsThroughItOntoACard)
{
    for (const auto format : { qevtest::CardFormat::fat, qevtest::CardFormat::exfat })
    {
        SCOPED_TRACE (format == qevtest::CardFormat::fat ? "FAT" : "exFAT");
        qevtest::FatCard card (temp.file (format == qevtest::CardFormat::fat ? "fat" : "exfat"),
                               format,
                               format == qevtest::CardFormat::fat ? "-F 32" : "",
                               65536);

        if (!card.valid())
        {
            std::cout << "skipped: " << card.whyNotMounted() << "\n";
            continue;
        }

        juce::ReadBackLock run;
        const auto direct = card.mountPoint.getChildFile ("direct.wav");
        const auto cached = card.mountPoint.getChildFile ("cached.wav");
        EXPECT_EQ (write (direct, { true, true, &run }).verdict, Verdict::written);
        EXPECT_EQ (write (cached, { false, true, &run }).verdict, Verdict::written);

        juce::MemoryBlock a, b;
        direct.loadFileAsData (a);
        cached.loadFileAsData (b);
        EXPECT_GT (a.getSize(), 0u);
        EXPECT_TRUE (a == b);
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (direct));
    }
}
} // namespace
