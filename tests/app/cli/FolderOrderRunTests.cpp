// The folders runs of the built program make on a card stand in the player's order as the
// card holds them, however they were named on the command line; a folder a later run adds
// is put among its siblings where the card lets a folder move, and named where it does not.
#include "FatCard.h"

#include <CaseName.h>
#include <ProgramRun.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
struct OrderCase
{
    const char* name;
    qevtest::CardFormat format;
    std::vector<juce::StringArray> runs; ///< each run's inputs, below songs/
    std::vector<std::pair<juce::String, juce::String>>
        folders;                 ///< folder of the card -> its order, "|" between
    bool leftOutOfOrder = false; ///< the last run can only name the folder out of order
    const char* mountedUnder =
        ""; ///< a folder of the card's mount point ("NO NAME", as a desktop mounts a card)
};

void PrintTo (const OrderCase& orderCase, std::ostream* out) { *out << orderCase.name; }

class FolderOrderRun : public ::testing::TestWithParam<OrderCase>
{
protected:
    void SetUp() override
    {
        const juce::String under (GetParam().mountedUnder);
        card = std::make_unique<qevtest::FatCard> (under.isEmpty() ? temp.get() : temp.file (under),
                                                   GetParam().format);

        if (!card->valid())
            GTEST_SKIP() << card->whyNotMounted();
    }

    /** An album with one song, unless it is a folder of albums: an artist has Album 10 and
        Album 2. */
    void makeInput (const juce::String& name)
    {
        const juce::StringArray albums = name.contains ("Artist")
                                             ? juce::StringArray{ name + "/Album 10", name + "/Album 2" }
                                             : juce::StringArray{ name };

        for (const auto& album : albums)
        {
            const auto song = temp.file ("songs/" + album + "/01 Song.flac");
            ASSERT_TRUE (song.getParentDirectory().createDirectory());
            ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=d=1 -y "
                                          + song.getFullPathName().quoted()),
                       0);
        }
    }

    qevtest::TempFolder temp;
    std::unique_ptr<qevtest::FatCard> card;
};

TEST_P (FolderOrderRun, FoldersStandInThePlayersOrderOnTheCard)
{
    const auto& param = GetParam();
    qevtest::ProgramOutcome last;

    for (const auto& inputs : param.runs)
    {
        juce::StringArray arguments{ "--convert", "--output", card->mountPoint.getFullPathName() };

        for (const auto& input : inputs)
        {
            makeInput (input);
            arguments.add ("songs/" + input);
        }

        last = qevtest::runProgram (temp.get(), QEV_APP_EXECUTABLE, arguments);
        ASSERT_EQ (last.status, 0) << last.out << last.err;
    }

    for (const auto& [folder, order] : param.folders)
        EXPECT_EQ (card->directoryOrder (folder).joinIntoString ("|"), order) << "in " << folder;

    const auto top = card->mountPoint.getFullPathName();

    if (param.leftOutOfOrder)
    {
        EXPECT_TRUE (
            last.out.contains ("The player's order could not be put right in " + top
                               + ": the folder Album C is out of order and was left there: renaming a "
                                 "folder through fusefat empties it\n"))
            << last.out;
        EXPECT_TRUE (last.out.contains ("Everything is written to " + top
                                        + ", but these folders are not in the player's order: " + top
                                        + " (the folder Album C is out of order and was left there"))
            << last.out;
        EXPECT_FALSE ((last.out + last.err).contains ("can be removed")) << last.out << last.err;
    }
    else
    {
        EXPECT_FALSE (last.out.contains ("could not be put right")) << last.out;
        EXPECT_TRUE (last.out.contains ("Everything is written to " + top + " and the card can be removed"))
            << last.out;
    }

    // Nothing of what the runs wrote is lost on the way.
    for (const auto& inputs : param.runs)
        for (const auto& input : inputs)
            for (const auto& album : input.contains ("Artist")
                                         ? juce::StringArray{ input + "/Album 10", input + "/Album 2" }
                                         : juce::StringArray{ input })
                EXPECT_TRUE (card->mountPoint.getChildFile (album + "/01 Song.wav").existsAsFile()) << album;
}

using qevtest::CardFormat;

INSTANTIATE_TEST_SUITE_P (
    Orders,
    FolderOrderRun,
    ::testing::Values (
        OrderCase{ "namedCThenAOnFat",
                   CardFormat::fat,
                   { { "Album C", "Album A" } },
                   { { "", "Album A|Album C" } } },
        OrderCase{ "namedCThenAOnExfat",
                   CardFormat::exfat,
                   { { "Album C", "Album A" } },
                   { { "", "Album A|Album C" } } },
        OrderCase{ "aLaterBOnExfat",
                   CardFormat::exfat,
                   { { "Album C", "Album A" }, { "Album B" } },
                   { { "", "Album A|Album B|Album C" } } },
        OrderCase{ "aLaterBOnFatIsNamed",
                   CardFormat::fat,
                   { { "Album C", "Album A" }, { "Album B" } },
                   { { "", "Album A|Album C|Album B" } },
                   true },
        OrderCase{ "aLaterBOnExfatMountedWithASpace",
                   CardFormat::exfat,
                   { { "Album C", "Album A" }, { "Album B" } },
                   { { "", "Album A|Album B|Album C" } },
                   false,
                   "NO NAME" },
        OrderCase{ "aLaterBOnFatMountedWithASpace",
                   CardFormat::fat,
                   { { "Album C", "Album A" }, { "Album B" } },
                   { { "", "Album A|Album C|Album B" } },
                   true,
                   "NO NAME" },
        OrderCase{ "numbersOnFat", CardFormat::fat, { { "10", "2" } }, { { "", "2|10" } } },
        OrderCase{ "numbersOnExfat", CardFormat::exfat, { { "10", "2" } }, { { "", "2|10" } } },
        OrderCase{ "nestedOnFat",
                   CardFormat::fat,
                   { { "Z Artist", "A Artist" } },
                   { { "", "A Artist|Z Artist" },
                     { "A Artist", "Album 2|Album 10" },
                     { "Z Artist", "Album 2|Album 10" } } },
        OrderCase{ "nestedOnExfat",
                   CardFormat::exfat,
                   { { "Z Artist", "A Artist" } },
                   { { "", "A Artist|Z Artist" },
                     { "A Artist", "Album 2|Album 10" },
                     { "Z Artist", "Album 2|Album 10" } } }),
    qevtest::CaseName());
} // namespace
