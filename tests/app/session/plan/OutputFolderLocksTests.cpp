// Two runs never write into the same output folder at once: the second leaves those files
// out, naming the run that holds the folder.
#include "../ConversionRun.h"

#include <Localisation.h>
#include <OutputFolderLocks.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <unistd.h>

TEST (OutputFolderLocks, AFolderIsOneRunsAtATimeWhateverPathLeadsToIt)
{
    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;
    const auto folder = temp.file ("card/Album");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (temp.file ("card").createSymbolicLink (temp.file ("link"), true));

    OutputFolderLocks first, second;
    EXPECT_TRUE (first.claim (folder.getFullPathName()).isEmpty());
    EXPECT_TRUE (first.claim (folder.getFullPathName()).isEmpty()) << "claimed twice by the same run";

    const auto why = second.claim (temp.file ("link/Album").getFullPathName());
    EXPECT_TRUE (
        why.contains ("another run of the program (process " + juce::String ((int) ::getpid()) + ")"))
        << why;

    // A folder that is not made yet is the same folder once it is.
    EXPECT_TRUE (first.claim (temp.file ("card/New").getFullPathName()).isEmpty());
    EXPECT_TRUE (second.claim (temp.file ("link/New").getFullPathName()).isNotEmpty());

    // A folder made only to be claimed goes with the claim while nothing was written in it.
    first.releaseAll();
    EXPECT_FALSE (temp.file ("card/New").exists());
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_TRUE (second.claim (folder.getFullPathName()).isEmpty());
}

TEST (OutputFolderLocks, ASecondRunLeavesOutTheFilesOfAFolderTheFirstHolds)
{
    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;
    const auto song = temp.file ("music/a.flac");
    song.getParentDirectory().createDirectory();
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=d=0.3 -y "
                                  + song.getFullPathName().quoted()),
               0);
    const auto other = temp.file ("elsewhere/b.flac");
    other.getParentDirectory().createDirectory();
    ASSERT_TRUE (song.copyFileTo (other));

    // The other run: the session's own place for locks, the folder beside the song.
    OutputFolderLocks otherRun;
    ASSERT_TRUE (otherRun.claim (temp.file ("music/QEV_Wav").getFullPathName()).isEmpty());

    qevtest::ConversionRun run;
    ASSERT_TRUE (run.runToTheEnd (song.getFullPathName() + "\n" + other.getFullPathName(),
                                  "/usr/bin/ffmpeg",
                                  "-ar 8000"));
    const auto log = run.session.getLog().getText();

    EXPECT_TRUE (log.contains ("another run of the program (process " + juce::String ((int) ::getpid())
                               + ") is writing into " + temp.file ("music/QEV_Wav").getFullPathName()))
        << log;
    EXPECT_FALSE (temp.file ("music/QEV_Wav/a.wav").exists());
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (temp.file ("elsewhere/QEV_Wav/b.wav")));
    ASSERT_EQ (run.summaries().size(), 1u);
    EXPECT_EQ (run.summaries()[0].converted, 1);
    EXPECT_EQ (run.summaries()[0].notConverted, 1);

    // Once the other run is done, the folder is free again.
    otherRun.releaseAll();
    ASSERT_TRUE (run.runToTheEnd (song.getFullPathName(), "/usr/bin/ffmpeg", "-ar 8000"));
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (temp.file ("music/QEV_Wav/a.wav")));
}

// A second run started onto the chosen folder a first run is writing into touches nothing
// of it: no hidden folder of the first run's is removed, nothing is put in order or said to
// be written there.
TEST (OutputFolderLocks, ASecondRunOntoTheSameChosenFolderLeavesTheFirstRunsFilesAlone)
{
    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;
    juce::StringArray songs;

    for (int i = 1; i <= 4; ++i)
    {
        const auto song = temp.file ("music/Album/" + juce::String (i) + ".flac");
        song.getParentDirectory().createDirectory();
        ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=d=2 -y "
                                      + song.getFullPathName().quoted()),
                   0);
        songs.add (song.getFullPathName());
    }

    const auto card = temp.file ("card");
    ASSERT_TRUE (card.createDirectory());
    const ConversionCommand::Destination destination{ card.getFullPathName(), {} };

    qevtest::ConversionRun first (2), second (2);
    first.session.setFFmpegPath ("/usr/bin/ffmpeg");
    second.session.setFFmpegPath ("/usr/bin/ffmpeg");
    ASSERT_TRUE (first.session.start (songs.joinIntoString ("\n"), "-ar 8000", destination));
    // The first holds the folder once its preparation has claimed it.
    ASSERT_TRUE (first.waitForTheStart());
    ASSERT_TRUE (second.session.start (songs.joinIntoString ("\n"), "-ar 8000", destination));
    ASSERT_TRUE (second.waitForTheEnd());
    ASSERT_TRUE (first.waitForTheEnd());

    ASSERT_EQ (second.summaries().size(), 1u);
    EXPECT_EQ (second.summaries()[0].converted, 0);
    EXPECT_EQ (second.summaries()[0].notConverted, 4);
    EXPECT_FALSE (second.session.getLog().getText().contains ("written to"))
        << second.session.getLog().getText();

    ASSERT_EQ (first.summaries().size(), 1u);
    EXPECT_EQ (first.summaries()[0].converted, 4) << first.session.getLog().getText();

    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (card.getChildFile (juce::String (i) + ".wav"))) << i;
}
