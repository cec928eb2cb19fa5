// Runs of the built program onto a card, as a user's script runs them: the records follow
// the program's own moves on the card, and albums a card holds out of order are put in
// order where the file system lets a folder be renamed with what it holds.
#include "FatCard.h"

#include <ProgramRun.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
class CardRun : public ::testing::TestWithParam<qevtest::CardFormat>
{
protected:
    void SetUp() override
    {
        card = std::make_unique<qevtest::FatCard> (temp.get(), GetParam());

        if (!card->valid())
            GTEST_SKIP() << card->whyNotMounted();

        temp.file ("home").createDirectory();
    }

    void makeSong (const juce::String& relativePath, int frequency)
    {
        const auto song = temp.file (relativePath);
        song.getParentDirectory().createDirectory();
        ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=frequency="
                                      + juce::String (frequency) + ":duration=1 -y "
                                      + song.getFullPathName().quoted()),
                   0);
    }

    /** The program onto the card, with these arguments after --output CARD. */
    qevtest::ProgramOutcome run (const juce::StringArray& arguments)
    {
        juce::StringArray all{ "--convert", "--output", card->mountPoint.getFullPathName() };
        all.addArray (arguments);
        return qevtest::runProgram (temp.get(), QEV_APP_EXECUTABLE, all);
    }

    /** Unmounts the card and mounts it again: what the card itself holds, no driver's memory. */
    void mountAgain()
    {
        const auto point = card->mountPoint.getFullPathName().quoted();
        ASSERT_EQ (qevtest::runShell ("fusermount -u " + point), 0);
        ASSERT_EQ (GetParam() == qevtest::CardFormat::fat
                       ? qevtest::runShell ("fusefat -o rw+ " + card->image.getFullPathName().quoted() + " "
                                            + point + " >/dev/null 2>&1")
                       : qevtest::runShell ("mount.exfat-fuse " + card->loopDevice.quoted() + " " + point
                                            + " >/dev/null 2>&1"),
                   0);
    }

    qevtest::TempFolder temp;
    std::unique_ptr<qevtest::FatCard> card;
};

std::string formatName (const ::testing::TestParamInfo<qevtest::CardFormat>& info)
{
    return info.param == qevtest::CardFormat::fat ? "fusefat" : "exfatFuse";
}

// A second run adds a song that sorts first: the ones already on the card move out and back
// to make room, and keep their times, so that the next run finds every output up to date,
// also once the card is mounted again.
TEST_P (CardRun, OnlyNewAndChangedFilesFollowTheProgramsOwnMoves)
{
    makeSong ("songs/Album/02 Song.flac", 300);
    makeSong ("songs/Album/03 Song.flac", 400);

    const auto first = run ({ "--update", "songs/Album" });
    ASSERT_EQ (first.status, 0) << first.err << first.out;
    EXPECT_TRUE (first.err.contains ("2 of 2 converted")) << first.err;

    // Past FAT's two-second clock, so that a rename's new time would show.
    juce::Thread::sleep (2100);

    makeSong ("songs/Album/01 Song.flac", 200);
    const auto second = run ({ "--update", "songs/Album" });
    ASSERT_EQ (second.status, 0) << second.err << second.out;
    EXPECT_TRUE (second.err.contains ("1 of 3 converted, 2 up to date")) << second.err;
    EXPECT_EQ (card->directoryOrder ("Album"),
               juce::StringArray ({ "01 Song.wav", "02 Song.wav", "03 Song.wav" }));

    const auto third = run ({ "--update", "songs/Album" });
    EXPECT_EQ (third.status, 0) << third.err;
    EXPECT_TRUE (third.err.contains ("0 of 3 converted, 3 up to date")) << third.err << third.out;

    mountAgain();
    const auto fourth = run ({ "--update", "songs/Album" });
    EXPECT_EQ (fourth.status, 0) << fourth.err;
    EXPECT_TRUE (fourth.err.contains ("0 of 3 converted, 3 up to date")) << fourth.err << fourth.out;
}

// A card filled elsewhere holds its albums out of order. A run into one of them puts them in
// order through exfat-fuse, with everything they hold; through fusefat, which empties a
// folder that is renamed, they stay, and the log names the first one out of order and why.
TEST_P (CardRun, AlbumsOutOfOrderArePutInOrderOrNamed)
{
    const auto top = card->mountPoint;

    for (const auto* album : { "Album C", "Album A", "Album B" })
        ASSERT_TRUE (top.getChildFile (album).getChildFile ("old.wav").create());

    makeSong ("songs/Album A/new.flac", 300);
    const auto outcome = run ({ "songs/Album A" });
    ASSERT_EQ (outcome.status, 0) << outcome.err << outcome.out;

    const auto line = "The player's order could not be put right in " + top.getFullPathName()
                      + ": the folder Album C is out of order and was left there: renaming a folder "
                        "through fusefat empties it\n";

    if (GetParam() == qevtest::CardFormat::fat)
    {
        EXPECT_TRUE (outcome.out.contains (line)) << outcome.out;
        EXPECT_EQ (card->directoryOrder(), juce::StringArray ({ "Album C", "Album A", "Album B" }));
    }
    else
    {
        EXPECT_FALSE (outcome.out.contains ("could not be put right")) << outcome.out;
        EXPECT_EQ (card->directoryOrder(), juce::StringArray ({ "Album A", "Album B", "Album C" }));
    }

    for (const auto* file : { "Album A/old.wav", "Album A/new.wav", "Album B/old.wav", "Album C/old.wav" })
        EXPECT_TRUE (top.getChildFile (file).existsAsFile()) << file;
}

INSTANTIATE_TEST_SUITE_P (Card,
                          CardRun,
                          ::testing::Values (qevtest::CardFormat::fat, qevtest::CardFormat::exfat),
                          formatName);
} // namespace
