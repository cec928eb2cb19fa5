// What ends on the card is always the newest complete output of the right file: runs
// killed at random moments (the step that puts a folder in order among them), and two
// instances started on the same folder at random offsets. After each, the next run leaves
// every folder in the player's order, no hidden folder, every output canonical and made by
// the newest conversion. QEV_CAMPAIGN_RUNS sets the number of kills and of pairs (the
// campaign: 50).
#include "FatCard.h"

#include <ConversionCommand.h>
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <csignal>
#include <iostream>

namespace
{
class CardTrust : public ::testing::Test
{
protected:
    void SetUp() override
    {
        card = std::make_unique<qevtest::FatCard> (temp.get());

        if (!card->valid())
            GTEST_SKIP() << card->whyNotMounted();

        temp.file ("home").createDirectory();

        for (int i = 1; i <= songs; ++i)
        {
            const auto song =
                temp.file ("songs/Album/" + juce::String (i).paddedLeft ('0', 2) + " Song.flac");
            song.getParentDirectory().createDirectory();
            ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=frequency="
                                          + juce::String (100 * i) + ":duration=2 -y "
                                          + song.getFullPathName().quoted()),
                       0);
        }
    }

    /** The command line of a run of the program onto the card at a sample rate. */
    juce::String commandAt (int rate) const
    {
        juce::String command =
            "cd " + temp.get().getFullPathName().quoted()
            + " && exec env -u DISPLAY HOME=" + temp.file ("home").getFullPathName().quoted()
            + " PATH=/usr/bin:/bin LANG=C.UTF-8 " + juce::String (QEV_APP_EXECUTABLE).quoted();

        for (const auto& argument : juce::StringArray{ "--convert",
                                                       "--jobs",
                                                       "2",
                                                       "--sample-rate",
                                                       juce::String (rate),
                                                       "--output",
                                                       card->mountPoint.getFullPathName(),
                                                       temp.file ("songs/Album").getFullPathName() })
            command << " " << argument.quoted ('\'');

        return command;
    }

    /** Starts a run in the background; its process id. */
    int startInTheBackground (const juce::String& command, const juce::File& rc)
    {
        const auto pid = temp.file ("pid-" + rc.getFileNameWithoutExtension());
        pid.deleteFile();
        rc.deleteFile();
        qevtest::runShell ("(" + command + " >/dev/null 2>&1 & echo $! >" + pid.getFullPathName().quoted()
                           + "; wait $!; echo $? >" + rc.getFullPathName().quoted() + ") >/dev/null 2>&1 &");
        EXPECT_TRUE (qevtest::pumpUntil ([&] { return pid.loadFileAsString().trim().getIntValue() > 0; }));
        return pid.loadFileAsString().trim().getIntValue();
    }

    static bool ended (const juce::File& rc) { return rc.loadFileAsString().trim().isNotEmpty(); }

    /** The sample rate in a canonical WAV's header; 0 for anything else. */
    static int rateOf (const juce::File& wav)
    {
        juce::MemoryBlock header;

        if (!juce::CanonicalWav::isCanonical (wav) || !wav.loadFileAsData (header) || header.getSize() < 28)
            return 0;

        const auto* bytes = static_cast<const juce::uint8*> (header.getData());
        return bytes[24] | (bytes[25] << 8) | (bytes[26] << 16) | (bytes[27] << 24);
    }

    /** What the next run, alone, must leave: counts each fault it finds. */
    struct Faults
    {
        int outOfOrder = 0, hiddenLeft = 0, notCanonical = 0, older = 0, missing = 0;

        int total() const { return outOfOrder + hiddenLeft + notCanonical + older + missing; }
    };

    void checkTheCard (int newestRate, Faults& faults)
    {
        const auto album = card->directoryOrder ("Album");
        auto sorted = album;
        sorted.sort (true);

        if (album != sorted)
        {
            ++faults.outOfOrder;
            ADD_FAILURE() << "out of order: " << album.joinIntoString ("|");
        }

        auto everything = card->directoryOrder();
        everything.addArray (album);

        for (const auto& name : everything)
            if (name.startsWithChar ('.'))
            {
                ++faults.hiddenLeft;
                ADD_FAILURE() << "hidden folder or file left: " << name;
            }

        for (int i = 1; i <= songs; ++i)
        {
            const auto wav =
                card->mountPoint.getChildFile ("Album/" + juce::String (i).paddedLeft ('0', 2) + " Song.wav");
            const auto rate = rateOf (wav);

            if (!wav.existsAsFile())
                ++faults.missing;
            else if (rate == 0)
                ++faults.notCanonical;
            else if (rate != newestRate)
                ++faults.older;

            EXPECT_EQ (rate, newestRate) << wav.getFullPathName();
        }
    }

    /** A file of the user's that sorts first, made last, so that the run's end must put
        the folder in order. */
    void addTheUsersFileLast()
    {
        const auto mine = card->mountPoint.getChildFile ("Album/00 Notes.wav");
        mine.deleteFile();
        mine.getParentDirectory().createDirectory();
        EXPECT_TRUE (mine.replaceWithText ("the user's own"));
    }

    /** Enough that putting the folder in order takes a while to be killed in. */
    static constexpr int songs = 30;

    qevtest::TempFolder temp;
    std::unique_ptr<qevtest::FatCard> card;
};
} // namespace

TEST_F (CardTrust, KilledAtRandomMomentsTheNextRunLeavesOnlyNewestCompleteOutputsInOrder)
{
    juce::Random random;
    const int kills = qevtest::campaignRuns (2);
    const auto rc = temp.file ("rc.txt");
    int inTheOrderStep = 0;
    Faults faults;
    const int rates[] = { 8000, 16000, 11025 };

    // The card holds an earlier run's outputs to begin with.
    ASSERT_EQ (qevtest::runShell (commandAt (22050) + " >/dev/null 2>&1"), 0);

    for (int kill = 0; kill < kills; ++kill)
    {
        addTheUsersFileLast();
        const int pid = startInTheBackground (commandAt (rates[kill % 2]), rc);

        // Every other kill is aimed at the step that puts the folder in order: as soon as its
        // files wait beside it.
        if (kill % 2 == 1)
        {
            const auto waiting = card->mountPoint.getChildFile (".qev-order-Album");
            const auto until = juce::Time::getMillisecondCounter() + 30000;

            while (!waiting.exists() && !ended (rc) && juce::Time::getMillisecondCounter() < until)
                juce::Thread::sleep (1);
        }
        else
        {
            juce::Thread::sleep (random.nextInt ({ 0, 4000 }));
        }

        ::kill (pid, SIGKILL);
        ASSERT_TRUE (qevtest::pumpUntil ([&] { return ended (rc); }, 20000));

        int error = 0;
        for (const auto& name :
             juce::PosixFiles::namesIn (card->mountPoint.getFullPathName().toStdString(), error))
            inTheOrderStep += juce::String (name).startsWith (".qev-order") ? 1 : 0;

        // The next run, alone, at another rate.
        EXPECT_EQ (qevtest::runShell (commandAt (rates[2]) + " >/dev/null 2>&1"), 0);
        checkTheCard (rates[2], faults);
    }

    std::cout
        << "FIGURE SIGKILL at random moments of runs onto a FAT card (FUSE) that put a folder in order: "
        << kills << " kills, " << inTheOrderStep << " of them while files waited to be put in order; after "
        << "each, the next run left " << faults.outOfOrder << " folders out of order, " << faults.hiddenLeft
        << " hidden entries, " << faults.notCanonical << " non-canonical outputs, " << faults.older
        << " outputs older than the newest conversion, " << faults.missing << " missing" << std::endl;
    EXPECT_EQ (faults.total(), 0);
}

TEST_F (CardTrust, TwoInstancesOnTheSameFolderNeverWriteTheSameOutputAtOnce)
{
    juce::Random random;
    const int pairs = qevtest::campaignRuns (2);
    const auto firstRc = temp.file ("first.txt"), secondRc = temp.file ("second.txt");
    int notCanonicalWhileTheyRan = 0, bothFailed = 0;
    Faults faults;

    for (int pair = 0; pair < pairs; ++pair)
    {
        startInTheBackground (commandAt (8000), firstRc);
        juce::Thread::sleep (random.nextInt ({ 0, 1500 }));
        startInTheBackground (commandAt (16000), secondRc);
        ASSERT_TRUE (qevtest::pumpUntil ([&] { return ended (firstRc) && ended (secondRc); }, 120000));

        // Whatever each did, nothing under an output's own name is half of anything.
        for (const auto& wav : card->mountPoint.getChildFile ("Album").findChildFiles (juce::File::findFiles,
                                                                                       false,
                                                                                       "* Song.wav"))
            if (!juce::CanonicalWav::isCanonical (wav))
            {
                ++notCanonicalWhileTheyRan;
                ADD_FAILURE() << "not canonical: " << wav.getFullPathName();
            }

        // One of the two wrote the card; the other left its files out (exit 1), unless they
        // did not meet.
        bothFailed +=
            firstRc.loadFileAsString().trim() != "0" && secondRc.loadFileAsString().trim() != "0" ? 1 : 0;

        EXPECT_EQ (qevtest::runShell (commandAt (11025) + " >/dev/null 2>&1"), 0);
        checkTheCard (11025, faults);
    }

    std::cout << "FIGURE " << pairs
              << " pairs of instances started on the same folder onto a FAT card (FUSE) at "
              << "random offsets: " << notCanonicalWhileTheyRan
              << " non-canonical outputs under final names, " << bothFailed
              << " pairs where neither converted; after each, the next run left " << faults.outOfOrder
              << " folders out of order, " << faults.hiddenLeft << " hidden entries, "
              << faults.notCanonical + faults.older + faults.missing << " wrong or missing outputs"
              << std::endl;
    EXPECT_EQ (bothFailed, 0);
    EXPECT_EQ (faults.total(), 0);
}
