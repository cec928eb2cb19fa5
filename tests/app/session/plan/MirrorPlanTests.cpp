// What keeping the card in step decides, read from the plan before anything is touched: the
// outputs to remove and to move, and why; the folders that go; the files the program did not
// make. Earlier runs are stood in for by their records and maker notes, written here as a run
// writes them.
#include <ConversionRecords.h>
#include <RunPlan.h>
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using qevtest::treeOf;

class MirrorPlanTest : public ::testing::Test
{
protected:
    const juce::String ffmpeg = "/usr/bin/ffmpeg", options = "-ar 8000";

    juce::File library() const { return temp.file ("Library"); }
    juce::File card() const { return temp.file ("card"); }

    RunPlan::Request request (const juce::String& optionArguments) const
    {
        RunPlan::Request r;
        r.ffmpegPath = ffmpeg;
        r.optionArguments = optionArguments;
        r.destination.folder = card().getFullPathName();
        r.destination.droppedFolders.add (library().getFullPathName());
        r.records = &records;
        r.makers = &records;
        r.mirrors = true;

        juce::StringArray lines;

        for (const auto& entry : juce::RangedDirectoryIterator (library(), true, "*.flac"))
            lines.add (entry.getFile().getFullPathName());

        lines.sort (true);
        r.inputListText = lines.joinIntoString ("\n");
        return r;
    }

    /** What a run converting every file of the library now leaves: each output, its record
        and its maker note. */
    void convertEverything()
    {
        card().createDirectory();
        auto plan = RunPlan::make (request (options), {});

        for (const auto& conversion : plan.lines.conversions)
        {
            conversion.output.getParentDirectory().createDirectory();
            ASSERT_TRUE (conversion.output.replaceWithText ("the output of " + conversion.line));
            ASSERT_EQ (records.write (ConversionCommand::commandFor (conversion, ffmpeg, options),
                                      ConversionRecords::stateOf (conversion.line)),
                       juce::String());
            ASSERT_EQ (records.noteMaker (conversion.output.getFullPathName(), conversion.line),
                       juce::String());
        }
    }

    void makeInput (const juce::String& relative, const juce::String& bytes)
    {
        const auto file = library().getChildFile (relative);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (bytes));
    }

    qevtest::TempFolder temp;
    ConversionRecords records{ temp.file ("cache/records") };
};
} // namespace

// Every kind of change, and the plan's word for each, with nothing on disk changed by making it:
// a file renamed keeps its output (moved, by its inode), a file copied under another name and
// deleted too (by its bytes), a deleted file's output goes with the folder it leaves empty, and
// the user's file stays and is counted.
TEST_F (MirrorPlanTest, NamesEveryRemovalAndMoveBeforeTouchingAnything)
{
    makeInput ("A/1.flac", "one");
    makeInput ("A/2.flac", "two");
    makeInput ("B/3.flac", "three");
    makeInput ("Gone/4.flac", "four");
    convertEverything();
    ASSERT_TRUE (card().getChildFile ("Library/A/mine.txt").replaceWithText ("the user's"));

    ASSERT_TRUE (
        library().getChildFile ("A/1.flac").moveFileTo (library().getChildFile ("A/1 renamed.flac")));
    ASSERT_TRUE (library().getChildFile ("C").createDirectory());
    ASSERT_TRUE (library().getChildFile ("B/3.flac").copyFileTo (library().getChildFile ("C/3.flac")));
    ASSERT_TRUE (library().getChildFile ("B/3.flac").deleteFile());
    ASSERT_TRUE (library().getChildFile ("Gone").deleteRecursively());

    const auto before = treeOf (temp.get());
    const auto plan = RunPlan::make (request (options), {});
    EXPECT_EQ (treeOf (temp.get()), before) << "making the plan changed the disk";

    const auto onCard = [this] (const char* relative)
    { return card().getChildFile ("Library").getChildFile (relative).getFullPathName(); };
    const auto inLibrary = [this] (const char* relative)
    { return library().getChildFile (relative).getFullPathName(); };

    ASSERT_EQ (plan.mirror.moves.size(), 2);
    EXPECT_EQ (plan.mirror.moves[0].from, onCard ("A/1.wav"));
    EXPECT_EQ (plan.mirror.moves[0].to, onCard ("A/1 renamed.wav"));
    EXPECT_EQ (plan.mirror.moves[0].why,
               "renamed or moved: " + inLibrary ("A/1.flac") + " → " + inLibrary ("A/1 renamed.flac"));
    EXPECT_EQ (plan.mirror.moves[1].from, onCard ("B/3.wav"));
    EXPECT_EQ (plan.mirror.moves[1].to, onCard ("C/3.wav"));
    EXPECT_TRUE (plan.mirror.moves[1].why.startsWith ("the same audio under another name: "))
        << plan.mirror.moves[1].why;

    ASSERT_EQ (plan.mirror.removals.size(), 1);
    EXPECT_EQ (plan.mirror.removals[0].output, onCard ("Gone/4.wav"));
    EXPECT_EQ (plan.mirror.removals[0].why, "its input is no longer there: " + inLibrary ("Gone/4.flac"));
    EXPECT_EQ (plan.mirror.foldersToRemove, juce::StringArray (onCard ("B"), onCard ("Gone")));

    EXPECT_EQ (plan.mirror.filesNotMade, 1);
    EXPECT_EQ (plan.mirror.filesNotMadeNames, juce::StringArray (onCard ("A/mine.txt")));

    // A moved output is up to date, as is the file that did not change.
    for (const auto& conversion : plan.lines.conversions)
        EXPECT_TRUE (conversion.upToDate) << conversion.line;
}

// An output made with other options is no move: the file is converted anew at its new name,
// and the old output goes. A link in the mirrored folder is not followed, and what it leads to
// is never named.
TEST_F (MirrorPlanTest, MovesOnlyWhatTheOptionsMakeNowAndFollowsNoLink)
{
    makeInput ("A/1.flac", "one");
    makeInput ("A/2.flac", "two");
    convertEverything();

    const auto outside = temp.file ("outside");
    outside.createDirectory();
    ASSERT_TRUE (card().getChildFile ("Library/A/2.wav").copyFileTo (outside.getChildFile ("2.wav")));
    ASSERT_EQ (records.noteMaker (outside.getChildFile ("2.wav").getFullPathName(),
                                  library().getChildFile ("A/2.flac").getFullPathName()),
               juce::String());
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(),
                          card().getChildFile ("Library/A/link").getFullPathName().toRawUTF8()),
               0);

    ASSERT_TRUE (
        library().getChildFile ("A/1.flac").moveFileTo (library().getChildFile ("A/1 renamed.flac")));
    ASSERT_TRUE (library().getChildFile ("A/2.flac").deleteFile());

    const auto plan = RunPlan::make (request ("-ar 16000"), {});
    EXPECT_TRUE (plan.mirror.moves.isEmpty());

    juce::StringArray removed;

    for (const auto& removal : plan.mirror.removals)
        removed.add (removal.output);

    EXPECT_EQ (removed,
               juce::StringArray (card().getChildFile ("Library/A/1.wav").getFullPathName(),
                                  card().getChildFile ("Library/A/2.wav").getFullPathName()));
    EXPECT_TRUE (plan.mirror.foldersToRemove.isEmpty()) << "the folder holds a link";

    ASSERT_EQ (plan.lines.conversions.size(), 1);
    EXPECT_FALSE (plan.lines.conversions[0].upToDate);

    EXPECT_FALSE (MirrorPlan::isInside (card().getChildFile ("Library/A/link/2.wav").getFullPathName(),
                                        card().getChildFile ("Library").getFullPathName()));
    EXPECT_FALSE (MirrorPlan::isInside (card().getChildFile ("Library/../elsewhere.wav").getFullPathName(),
                                        card().getChildFile ("Library").getFullPathName()));
    EXPECT_TRUE (MirrorPlan::isInside (card().getChildFile ("Library/New/x.wav").getFullPathName(),
                                       card().getChildFile ("Library").getFullPathName()));
}
