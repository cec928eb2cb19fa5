// What the program writes onto a card, as a user's script runs it: each output written once,
// canonical, byte for byte what the same conversion writes beside its input; and a file
// counts only when the card gives back what was written.
#include "FatCard.h"

#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <juce_myModule/juce_myModule.h>
#include <gtest/gtest.h>

namespace
{
struct Outcome
{
    int status = -1;
    juce::String out, err;
};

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
    Outcome run (const juce::StringArray& arguments, const juce::String& environment = {})
    {
        juce::String command =
            "cd " + temp.get().getFullPathName().quoted() + " && exec env -u DISPLAY -u XDG_CACHE_HOME HOME="
            + temp.file ("home").getFullPathName().quoted() + " PATH=/usr/bin:/bin LANG=C.UTF-8 "
            + environment + " " + juce::String (QEV_APP_EXECUTABLE).quoted() + " --convert";

        for (const auto& argument : arguments)
            command << " " << argument.quoted ('\'');

        Outcome outcome;
        const auto out = temp.file ("out.txt"), err = temp.file ("err.txt");
        outcome.status = qevtest::runShell (command + " >" + out.getFullPathName().quoted() + " 2>"
                                            + err.getFullPathName().quoted());
        outcome.out = out.loadFileAsString();
        outcome.err = err.loadFileAsString();
        return outcome;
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
// converted, the reason says so, and nothing of it is left under any name.
TEST_F (CardWrite, ACardThatDoesNotKeepWhatWasWrittenLeavesTheFileNotConverted)
{
    struct Row
    {
        const char* fault;
        const char* reason;
    };

    const Row rows[] = {
        { "other-bytes", "the card did not keep what was written: read back, its bytes differ" },
        { "refuses-files", "Long Song.wav: Permission denied" },
    };

    makeSong ("songs/Long Song.mp3", 5.0);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.fault);
        const auto card = temp.file (juce::String ("card-") + row.fault);
        ASSERT_TRUE (card.createDirectory());

        const auto outcome =
            run ({ "--output", card.getFullPathName(), "songs/Long Song.mp3" },
                 "LD_PRELOAD=" + juce::String (QEV_FAKE_CARD_LIBRARY).quoted() + " QEV_FAKE_CARD_FOLDER="
                     + card.getFullPathName().quoted() + " QEV_FAKE_CARD_FAULT=" + row.fault);

        EXPECT_NE (outcome.status, 0) << outcome.err;
        EXPECT_TRUE (outcome.err.contains ("0 of 1 converted")) << outcome.err;
        EXPECT_TRUE (outcome.err.contains (row.reason)) << outcome.err;
        EXPECT_TRUE (outcome.out.contains (row.reason)) << outcome.out;
        EXPECT_FALSE (outcome.out.contains ("Conversion successful")) << outcome.out;
        EXPECT_EQ (everythingIn (card), juce::StringArray()) << outcome.out;
    }

    // The same run onto a card that keeps what it is given converts it.
    const auto card = temp.file ("card-good");
    ASSERT_TRUE (card.createDirectory());
    const auto outcome = run ({ "--output", card.getFullPathName(), "songs/Long Song.mp3" },
                              "LD_PRELOAD=" + juce::String (QEV_FAKE_CARD_LIBRARY).quoted()
                                  + " QEV_FAKE_CARD_FOLDER=/elsewhere" + " QEV_FAKE_CARD_FAULT=other-bytes");
    EXPECT_EQ (outcome.status, 0) << outcome.err;
    EXPECT_EQ (everythingIn (card), juce::StringArray ({ "Long Song.wav" }));
}
} // namespace
