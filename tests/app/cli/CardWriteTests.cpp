// What the program writes onto a card, as a user's script runs it: each output written once,
// canonical, byte for byte what the same conversion writes beside its input; and a file
// counts only when the card gives back what was written.
#include "FatCard.h"

#include <ReliabilitySupport.h>
#include <ProgramRun.h>
#include <TestSupport.h>
#include <juce_myModule/juce_myModule.h>
#include <gtest/gtest.h>

namespace
{
class CardWrite : public ::testing::Test
{
protected:
    void SetUp() override { temp.file ("home").createDirectory(); }

    juce::File makeSong (const juce::String& relativePath, double seconds)
    {
        const auto song = temp.file (relativePath);
        song.getParentDirectory().createDirectory();
        EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i anoisesrc=d="
                                      + juce::String (seconds) + ":r=48000:a=0.3 -ac 2 -c:a libmp3lame -y "
                                      + song.getFullPathName().quoted()),
                   0);
        return song;
    }

    /** The program with these arguments after --convert; environment entries go first. */
    qevtest::ProgramOutcome run (const juce::StringArray& arguments, const juce::String& environment = {})
    {
        auto all = arguments;
        all.insert (0, "--convert");
        return qevtest::runProgram (temp.get(), QEV_APP_EXECUTABLE, all, environment);
    }

    qevtest::TempFolder temp;
};

/** Every entry under folder, hidden ones too, by relative path. */
juce::StringArray everythingIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getRelativePathFrom (folder));

    names.sort (false);
    return names;
}

/** The files under folder, hidden ones too, by relative path. */
juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        names.add (entry.getFile().getRelativePathFrom (folder));

    names.sort (false);
    return names;
}

int occurrences (const juce::String& text, const juce::String& part)
{
    int count = 0;

    for (auto at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
        ++count;

    return count;
}

// FFmpeg's float WAV has a longer header than 44 bytes, with a count it writes last: onto a
// card through FUSE, the output must still be the one written beside the input, byte for byte.
TEST_F (CardWrite, AFloatOutputOnACardIsByteForByteTheOneWrittenBesideItsInput)
{
    for (const auto format : { qevtest::CardFormat::fat, qevtest::CardFormat::exfat })
    {
        SCOPED_TRACE (format == qevtest::CardFormat::fat ? "fusefat" : "exfat-fuse");
        const auto place = temp.file (format == qevtest::CardFormat::fat ? "fat" : "exfat");
        place.createDirectory();
        qevtest::FatCard card (place, format);

        if (!card.valid())
        {
            std::cout << "not run: " << card.whyNotMounted() << std::endl;
            continue;
        }

        makeSong ("songs/Long Song.mp3", 20.0);
        // The Vozazi preset writes 32-bit float.
        const juce::StringArray float32{ "--preset", "Vozazi" };

        auto beside = float32;
        beside.add ("songs/Long Song.mp3");
        const auto first = run (beside);
        ASSERT_EQ (first.status, 0) << first.err;

        auto onto = float32;
        onto.addArray ({ "--output", card.mountPoint.getFullPathName(), "songs/Long Song.mp3" });
        const auto second = run (onto);
        ASSERT_EQ (second.status, 0) << second.err;

        const auto local = qevtest::contentsOf (temp.file ("songs/QEV_Wav/Long Song.wav"));
        const auto onTheCard = qevtest::contentsOf (card.mountPoint.getChildFile ("Long Song.wav"));
        ASSERT_GT (local.getSize(), 3000000u);
        EXPECT_TRUE (local == onTheCard)
            << local.getSize() << " bytes beside, " << onTheCard.getSize() << " on the card";
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (card.mountPoint.getChildFile ("Long Song.wav")));
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (static_cast<const char*> (onTheCard.getData()) + 20),
                   3);
        EXPECT_EQ (everythingIn (card.mountPoint), juce::StringArray ({ "Long Song.wav" }));
    }
}

// A card that does not keep what it was given, or refuses the file: the file is not
// converted, the reason says so, and nothing of it is left under any name. Alone and in a
// group of short files (which the group's FFmpeg writes on the local disk first).
TEST_F (CardWrite, ACardThatDoesNotKeepWhatWasWrittenLeavesTheFileNotConverted)
{
    qevtest::FatCard card (temp.get());

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    struct Row
    {
        const char* fault;
        const char* reason;
    };

    const Row rows[] = {
        { "other-bytes", "the card did not keep what was written: read back, its bytes differ" },
        { "refuses-files", ": Permission denied" },
    };

    makeSong ("songs/Long Song.mp3", 40.0);

    for (int i = 1; i <= 6; ++i)
        makeSong ("prompts/prompt " + juce::String (i) + ".mp3", 0.5);

    const auto runOnto = [&] (const juce::String& folder, const char* fault)
    {
        juce::File (folder).createDirectory();
        return run ({ "--jobs", "1", "--output", folder, "songs/Long Song.mp3", "prompts" },
                    "LD_PRELOAD=" + juce::String (QEV_FAKE_CARD_LIBRARY).quoted() + " QEV_FAKE_CARD_FOLDER="
                        + card.mountPoint.getFullPathName().quoted() + " QEV_FAKE_CARD_FAULT=" + fault);
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.fault);
        const auto folder = card.mountPoint.getChildFile (row.fault);
        const auto outcome = runOnto (folder.getFullPathName(), row.fault);

        EXPECT_NE (outcome.status, 0) << outcome.err;
        EXPECT_TRUE (outcome.err.contains ("0 of 7 converted")) << outcome.err;
        EXPECT_EQ (occurrences (outcome.out, row.reason), 7) << outcome.out;
        EXPECT_FALSE (outcome.out.contains ("Conversion successful")) << outcome.out;
        EXPECT_EQ (filesIn (folder), juce::StringArray()) << outcome.out;
    }

    // The same run onto a card that keeps what it is given converts them all, canonical.
    const auto folder = card.mountPoint.getChildFile ("good");
    const auto outcome = runOnto (folder.getFullPathName(), "none");
    EXPECT_EQ (outcome.status, 0) << outcome.err;
    EXPECT_TRUE (outcome.err.contains ("7 of 7 converted")) << outcome.err;
    const auto written = filesIn (folder);
    EXPECT_EQ (written.size(), 7) << written.joinIntoString (", ");

    for (const auto& name : written)
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (folder.getChildFile (name))) << name;
}

// fusefat tells no size for a FAT32 card and refuses a write past its last cluster with
// "Operation not permitted": the file is named as not converted because the card is full,
// with what it took before it refused, and nothing of it is left; the card stays whole, and
// the closing line says so.
TEST_F (CardWrite, ACardFullThroughADriverThatTellsNoSizeIsNamedAsFull)
{
    qevtest::FatCard card (temp.get(), qevtest::CardFormat::fat, "-F 32", 40000);

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    ASSERT_FALSE (juce::PosixFiles::freeBytesOn (card.mountPoint.getFullPathName().toStdString()).has_value())
        << "this fusefat tells the card's size: the room check would refuse the file first";

    // About 2 MB stay free; the output needs more than 5.
    ASSERT_EQ (qevtest::runShell ("head -c 38000000 /dev/zero > "
                                  + card.mountPoint.getChildFile ("filler.bin").getFullPathName().quoted()),
               0);
    makeSong ("songs/Long Song.mp3", 30.0);

    const auto outcome = run ({ "--output", card.mountPoint.getFullPathName(), "songs/Long Song.mp3" });

    EXPECT_EQ (outcome.status, 1) << outcome.err;
    EXPECT_TRUE (outcome.err.contains ("0 of 1 converted")) << outcome.err;
    EXPECT_TRUE (outcome.out.contains ("(the card is full: ")) << outcome.out;
    EXPECT_TRUE (outcome.out.contains (" MB were written before it refused more)")) << outcome.out;
    EXPECT_FALSE (outcome.out.contains ("Operation not permitted")) << outcome.out;
    EXPECT_TRUE (
        outcome.out.endsWith ("Some files were not converted (0 of 1 converted). No file is written to "
                              + card.mountPoint.getFullPathName() + "; the card can be removed\n"))
        << outcome.out;
    EXPECT_EQ (filesIn (card.mountPoint), juce::StringArray ({ "filler.bin" })) << outcome.out;
}
} // namespace
