// The one life of a job's files, whatever the job's size.
#include "ConversionRun.h"

#include <ConversionJob.h>
#include <Localisation.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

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

// FFmpeg has finished; a Stop comes while its output is made canonical in place. The file
// is not converted, and its reason says it was stopped, not that FFmpeg wrote no WAV.
TEST (ConversionJob, AStopWhileTheOutputIsMadeCanonicalSaysItWasStopped)
{
    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;

    // FFmpeg's float WAV has a longer header than 44 bytes: the whole file moves in the rewrite.
    const auto finished = temp.file ("finished.wav");
    ASSERT_EQ (
        qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i anoisesrc=d=200:r=96000 -ac 2 "
                           "-acodec pcm_f32le -y "
                           + finished.getFullPathName().quoted()),
        0);
    const auto marker = temp.file ("ffmpeg-done");
    // Writes the finished file as its output and ends well, as FFmpeg would.
    const auto ffmpeg =
        qevtest::writeScript (temp.file ("bin/ffmpeg"),
                              "for a; do out=\"$last\"; last=\"$a\"; done\n"
                              "cp "
                                  + finished.getFullPathName().quoted() + " \"$out\"\n" + "touch "
                                  + marker.getFullPathName().quoted() + "\nexit 0\n");
    const auto input = temp.file ("in.mp3");
    ASSERT_TRUE (input.replaceWithText ("not read by the stand-in"));

    int stoppedInTheRewrite = 0;

    for (int attempt = 0; attempt < 8 && stoppedInTheRewrite == 0; ++attempt)
    {
        marker.deleteFile();
        qevtest::ConversionRun run;
        ASSERT_TRUE (run.start (input.getFullPathName(), ffmpeg.getFullPathName(), "-ar 44100"));
        ASSERT_TRUE (qevtest::pumpUntil ([&] { return marker.exists() || !run.session.isRunning(); }, 60000));
        juce::Thread::sleep (20 + 10 * attempt); // the stand-in's exit, then the rewrite is under way
        run.session.stop();
        ASSERT_TRUE (run.waitForTheEnd());
        ASSERT_EQ (run.ended().size(), 1u);

        const auto& file = run.ended()[0];
        const auto entry = ConversionReport::endItemLogText (file);
        EXPECT_FALSE (entry.contains ("no valid WAV file")) << entry;

        if (!file.converted && file.progress.outcome.succeeded())
        {
            EXPECT_TRUE (entry.contains ("stopped while its output was being finished")) << entry;
            EXPECT_FALSE (temp.file ("QEV_Wav/in.wav").exists());
            ++stoppedInTheRewrite;
        }
    }

    if (stoppedInTheRewrite == 0)
        GTEST_SKIP() << "no Stop landed in the rewrite on this machine";
}
