// The one life of a job's files, whatever the job's size.
#include "../ConversionRun.h"

#include <ConversionJob.h>
#include <Localisation.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

TEST (ConversionJob, AFileAloneFollowsItsOwnDurationAndAGroupsFilesEachTheirs)
{
    juce::FFMpegHelper::ProgressInfo helper;
    helper.duration = 7.0f; // the last command's, kept by the helper until a new one
    helper.time = 3.0f;

    ConversionJob alone;
    alone.members.resize (1);
    alone.members[0].command.inputPath = "/a.mp3";
    alone.started (helper);
    EXPECT_EQ (alone.reportOf (0, helper, 5).progress.duration, 7.0f);
    alone.durationPrinted (10.0f);
    alone.durationPrinted (12.0f); // a file alone: the last Duration line counts
    EXPECT_EQ (alone.reportOf (0, helper, 5).progress.duration, 12.0f);
    EXPECT_DOUBLE_EQ (alone.progressAt (3.0f)[0].fraction, 0.25);

    ConversionJob group;
    group.members.resize (3);
    for (size_t i = 0; i < 3; ++i)
    {
        group.members[i].command.inputPath = "/" + juce::String ((int) i) + ".mp3";
        group.members[i].fileNumber = (int) i + 4;
    }
    group.started (helper);
    group.durationPrinted (2.0f);
    group.durationPrinted (4.0f);
    group.durationPrinted (8.0f);

    const auto files = group.progressAt (3.0f);
    ASSERT_EQ (files.size(), 3u);
    EXPECT_DOUBLE_EQ (files[0].fraction, 1.0);
    EXPECT_DOUBLE_EQ (files[1].fraction, 0.75);
    EXPECT_EQ (group.firstUnfinishedAt (3.0f), 1u);
    EXPECT_EQ (group.firstUnfinishedAt (9.0f), 2u) << "all finished: the last one";

    const auto report = group.reportOf (0, helper, 9);
    EXPECT_EQ (report.progress.inputPath, "/0.mp3");
    EXPECT_EQ (report.progress.index, 4);
    EXPECT_EQ (report.progress.total, 9);
    EXPECT_EQ (report.progress.time, 2.0f) << "a group's file ends at its own duration";
}

namespace
{
// The rewrite of an output in place, held at its first write until the test has pressed Stop:
// the program's own pwrite calls come here first (this test's definition is linked before the
// C library's), so the Stop lands inside the rewrite every time, with no sleep to guess.
std::atomic<bool> holdTheRewrite{ false };
std::atomic<bool> rewriteHeld{ false };
juce::WaitableEvent stopPressed;

bool isAnOutputBeingWritten (int fd)
{
    char path[4096];
    const auto length =
        ::readlink (("/proc/self/fd/" + std::to_string (fd)).c_str(), path, sizeof (path) - 1);
    return length > 0 && std::string (path, (size_t) length).find ("/QEV_Wav/") != std::string::npos;
}
} // namespace

extern "C" ssize_t pwrite (int fd, const void* data, size_t size, off_t offset)
{
    if (holdTheRewrite && isAnOutputBeingWritten (fd) && holdTheRewrite.exchange (false))
    {
        rewriteHeld = true;
        stopPressed.wait (60000);
    }

    return (ssize_t)::syscall (SYS_pwrite64, fd, data, size, offset);
}

// FFmpeg has finished; a Stop comes while its output is made canonical in place. The file
// is not converted, and its reason says it was stopped, not that FFmpeg wrote no WAV.
TEST (ConversionJob, AStopWhileTheOutputIsMadeCanonicalSaysItWasStopped)
{
    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;

    // FFmpeg's float WAV has a longer header than 44 bytes: the whole file moves in the
    // rewrite, in more than one block, and a Stop is looked for between two blocks.
    const auto finished = temp.file ("finished.wav");
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i anoisesrc=d=4:r=96000 -ac 2 "
                                  "-acodec pcm_f32le -y "
                                  + finished.getFullPathName().quoted()),
               0);
    ASSERT_GT (finished.getSize(), 2 * juce::WavNormaliser::copyBlockSize);
    // Writes the finished file as its output and ends well, as FFmpeg would.
    const auto ffmpeg =
        qevtest::writeScript (temp.file ("bin/ffmpeg"),
                              "for a; do out=\"$last\"; last=\"$a\"; done\n"
                              "cp "
                                  + finished.getFullPathName().quoted() + " \"$out\"\nexit 0\n");
    const auto input = temp.file ("in.mp3");
    ASSERT_TRUE (input.replaceWithText ("not read by the stand-in"));

    stopPressed.reset();
    rewriteHeld = false;
    holdTheRewrite = true;
    qevtest::ConversionRun run;
    ASSERT_TRUE (run.start (input.getFullPathName(), ffmpeg.getFullPathName(), "-ar 44100"));
    const auto held =
        qevtest::pumpUntil ([&] { return rewriteHeld.load() || !run.session.isRunning(); }, 60000);
    holdTheRewrite = false;
    const auto heldInTheRewrite = rewriteHeld.load();
    run.session.stop();
    stopPressed.signal();
    ASSERT_TRUE (held);
    ASSERT_TRUE (heldInTheRewrite) << "the run ended without rewriting its output in place";
    ASSERT_TRUE (run.waitForTheEnd());
    ASSERT_EQ (run.ended().size(), 1u);

    const auto& file = run.ended()[0];
    const auto entry = ConversionReport::endItemLogText (file);
    EXPECT_FALSE (file.converted) << entry;
    EXPECT_TRUE (file.progress.outcome.succeeded()) << entry;
    EXPECT_FALSE (entry.contains ("no valid WAV file")) << entry;
    EXPECT_TRUE (entry.contains ("stopped while its output was being finished")) << entry;
    EXPECT_FALSE (temp.file ("QEV_Wav/in.wav").exists());
}

// Whatever N is, each file of a job is finished by the one step: the stream its pump took,
// the file staged on the local disk written once, or FFmpeg's own file made canonical in
// place. A failed command's staged file writes nothing.
TEST (ConversionJob, EveryFileIsFinishedByOneStepWhateverItsJobsSize)
{
    enum class Way
    {
        inPlace,
        streamed,
        staged
    };

    struct Case
    {
        const char* what;
        Way way;
        size_t members;
        bool commandSucceeded;
        bool written;   // the program wrote the file (finished.written)
        bool canonical; // the file stands canonical afterwards
    };

    const Case cases[] = {
        { "a file alone, made canonical in place", Way::inPlace, 1, true, false, true },
        { "a failed file alone, cut short, still gets truthful sizes", Way::inPlace, 1, false, false, true },
        { "a file alone that streamed onto its target", Way::streamed, 1, true, true, true },
        { "a group's file, made canonical in place", Way::inPlace, 3, true, false, true },
        { "a group's file staged on the local disk", Way::staged, 3, true, true, true },
        { "a failed group's staged file", Way::staged, 3, false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        qevtest::TempFolder temp;

        // FFmpeg's WAV: its header is not the canonical one.
        const auto ffmpegWav = temp.file ("ffmpeg.wav");
        ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=d=0.5 "
                                      "-acodec pcm_f32le -y "
                                      + ffmpegWav.getFullPathName().quoted()),
                   0);
        ASSERT_FALSE (juce::CanonicalWav::isCanonical (ffmpegWav));

        ConversionJob job;
        job.members.resize (c.members);

        for (size_t i = 0; i < c.members; ++i)
        {
            auto& command = job.members[i].command;
            command.inputPath = temp.file ("in" + juce::String ((int) i) + ".mp3").getFullPathName();
            command.temporaryPath = temp.file ("out" + juce::String ((int) i) + ".wav").getFullPathName();
            command.streamsOutput = c.way != Way::inPlace;
        }

        const auto& member = job.members.back();
        const juce::File target (member.command.temporaryPath);
        juce::OutputPump pump;

        if (c.way == Way::inPlace)
            ASSERT_TRUE (ffmpegWav.copyFileTo (target));
        else if (c.way == Way::staged)
        {
            job.members.back().stagingPath = temp.file ("staged.wav").getFullPathName();
            ASSERT_TRUE (ffmpegWav.copyFileTo (juce::File (member.stagingPath)));
        }
        else
        {
            const auto fd = pump.begin (target.getFullPathName(), true, {});
            ASSERT_GE (fd, 0);
            juce::MemoryBlock bytes;
            ASSERT_TRUE (ffmpegWav.loadFileAsData (bytes));
            ASSERT_EQ (::write (fd, bytes.getData(), bytes.getSize()), (ssize_t) bytes.getSize());
            ::close (fd);
        }

        const auto finished = job.finishMember (c.members - 1, c.commandSucceeded, pump, nullptr, {});
        EXPECT_EQ (finished.written.has_value(), c.written);
        EXPECT_FALSE (finished.tooLarge);
        EXPECT_FALSE (pump.isActive());
        EXPECT_EQ (target.existsAsFile() && juce::CanonicalWav::isCanonical (target), c.canonical);

        if (c.way == Way::staged)
        {
            EXPECT_FALSE (juce::File (member.stagingPath).exists()) << "the staged file goes";
        }

        if (c.written && c.commandSucceeded)
        {
            EXPECT_EQ (finished.written->verdict, juce::OutputPump::Result::Verdict::written);
            EXPECT_TRUE (finished.written->levels.has_value()) << "measured as it was written";
        }
    }
}
