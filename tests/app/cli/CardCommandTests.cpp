// QevFormatConverter --check and --fix on a FAT card filled elsewhere: the built program as
// a child process, the card a FAT image mounted through FUSE.

#include "FatCard.h"

#include <CardCheck.h>
#include <PlayerOrder.h>
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <iostream>
#include <map>

namespace
{
// What one run of the program left behind. The status stays -1 until run() fills it in, so an
// Outcome that was never run cannot pass for one of the statuses the tests expect: 0, 1 or 2.
struct Outcome
{
    int status = -1;
    juce::String out, err;
};

// Each test gets a fresh temporary folder that holds the program's home, its captured output and
// the image of the card. commandFor() builds the shell line and run() waits for it and collects
// the result; the test with the kills takes the line itself, since it has to stop the process
// midway. Tests that need a card skip where it cannot be mounted.
class CardCommand : public ::testing::Test
{
protected:
    // The members are built before this body runs, so temp exists here although it is declared
    // last. The folder has to be there before a command names it as HOME, and one test passes it
    // as an argument.
    CardCommand() { temp.file ("home").createDirectory(); }

    // The program starts inside the temporary folder, so relative arguments such as "home" are
    // looked up there. LC_ALL and LANGUAGE are emptied because they would take precedence over
    // LANG, which alone is to choose the language. HOME is set and XDG_CACHE_HOME unset to keep
    // the run away from the user's own folders.
    juce::String commandFor (const juce::StringArray& arguments, const juce::String& language = "C.UTF-8")
    {
        juce::String command =
            "cd " + temp.get().getFullPathName().quoted() + " && exec env -u DISPLAY -u XDG_CACHE_HOME HOME="
            + temp.file ("home").getFullPathName().quoted() + " PATH=/usr/bin:/bin LANGUAGE= LC_ALL= LANG="
            + language + " " + juce::String (QEV_APP_EXECUTABLE).quoted();

        // Single quotes keep the shell from expanding or splitting a path such as ".../Folder 01".
        // An argument must not hold a single quote of its own.
        for (const auto& argument : arguments)
            command << " " << argument.quoted ('\'');

        return command;
    }

    // Returns once the program has ended. Both streams go through files that the next run
    // overwrites, so their text is loaded into the Outcome here and an earlier Outcome stays valid
    // after later runs.
    Outcome run (const juce::StringArray& arguments, const juce::String& language = "C.UTF-8")
    {
        Outcome outcome;
        const auto out = temp.file ("out.txt"), err = temp.file ("err.txt");
        const auto command = commandFor (arguments, language);

        outcome.status = qevtest::runShell (command + " >" + out.getFullPathName().quoted() + " 2>"
                                            + err.getFullPathName().quoted());
        outcome.out = out.loadFileAsString();
        outcome.err = err.loadFileAsString();
        return outcome;
    }

    /** The card filled by tests/app/card/messy-card. */
    static void fill (const juce::File& folder, int folders = 2, int tracks = 3)
    {
        // A failed ASSERT returns from fill() alone: the test is marked as failed but goes on with
        // whatever the card holds.
        ASSERT_EQ (qevtest::runShell (juce::String (QEV_TEST_SOURCE_DIR "/app/card/messy-card").quoted() + " "
                                      + folder.getFullPathName().quoted() + " " + juce::String (folders) + " "
                                      + juce::String (tracks)),
                   0);
    }

    static juce::String hashOf (const juce::File& file)
    {
        juce::String out;
        qevtest::runShell ("sha256sum " + file.getFullPathName().quoted(), &out);
        return out.upToFirstOccurrenceOf (" ", false, false);
    }

    // Mounts the same image at the same place again. rw+ asks for a writable mount: with a
    // read-only one, the test that --check changes nothing would prove nothing.
    static bool mount (const qevtest::FatCard& card)
    {
        return qevtest::runShell ("fusefat -o rw+ " + card.image.getFullPathName().quoted() + " "
                                  + card.mountPoint.getFullPathName().quoted())
               == 0;
    }

    static void unmount (const qevtest::FatCard& card)
    {
        qevtest::runShell ("fusermount -u " + card.mountPoint.getFullPathName().quoted());
    }

    // The format the findings are measured against: a 48000 Hz stereo WAV is reported because this
    // asks for 44100 Hz and one channel.
    const juce::StringArray format{ "--preset",    "default", "--sample-rate", "44100",
                                    "--bit-depth", "16",      "--channels",    "mono" };

    // The format goes after the given arguments, so that a folder stays right behind its option:
    // --check, the folder, then --preset and the rest.
    juce::StringArray withFormat (juce::StringArray arguments) const
    {
        arguments.addArray (format);
        return arguments;
    }

    // A test's card is a local object made from this folder, so it is destroyed before the
    // fixture, and its image and mount point are not deleted under it.
    qevtest::TempFolder temp;
};

// The image is hashed only while it is unmounted. The first hash follows one mount and unmount
// without --check, the second one follows the same cycle with --check in it, so a difference comes
// from what was done in between.
TEST_F (CardCommand, CheckReportsEveryKindAndLeavesEveryByteOfTheImageAsItWas)
{
    qevtest::FatCard card (temp.get());

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    fill (card.mountPoint);
    // Added to what the script makes, and before the first hash, so that the file is part of the
    // state compared. It accounts for the "1 empty file" in the summary.
    card.mountPoint.getChildFile ("Folder 01/empty.wav").create();

    // A mount and an unmount of their own may mark the image; what is compared is the
    // image after the same cycle with and without --check.
    unmount (card);
    ASSERT_TRUE (mount (card));
    unmount (card);
    const auto before = hashOf (card.image);
    ASSERT_TRUE (mount (card));

    const auto outcome = run (withFormat ({ "--check", card.mountPoint.getFullPathName() }));
    // Listed while the card is still mounted as --check left it, then compared below with the
    // listing of a new mount.
    const auto orderBefore = card.directoryOrder ("Folder 01");
    unmount (card);
    EXPECT_EQ (hashOf (card.image), before);
    ASSERT_TRUE (mount (card));
    EXPECT_EQ (card.directoryOrder ("Folder 01"), orderBefore);

    // 1 says that something was found. A card with nothing to report gives 0 and arguments that
    // are refused give 2, as the tests further down expect.
    EXPECT_EQ (outcome.status, 1) << outcome.err;

    // Most of these are sought up to their line end, so a longer message would not match. The
    // counts cover both folders: "00 other.wav" and "00 song.mp3" in each make 4 not in the chosen
    // format, and one "00 tagged.wav" in each makes 2 not canonical.
    for (
        const auto* line : {
            "    .DS_Store: macOS metadata\n",
            "    .qev-unfinished: left by a run that was stopped\n",
            "    00 tagged.wav: not a canonical WAV: a \"LIST\" chunk of 26 bytes before the samples\n",
            "    00 other.wav: not in the chosen format: 48000 Hz, not 44100 Hz; channels: 2, not 1\n",
            "    00 song.mp3: not in the chosen format: MP3 file, not WAV\n",
            "    ._00 song.mp3: macOS metadata (AppleDouble)\n",
            "    Thumbs.db: Windows metadata\n",
            "    empty.wav: an empty file\n",
            "    the files are not in the player's order\n",
            "Found: 2 not canonical, 4 not in the chosen format, 2 folders out of order, 5 metadata files, 1 leftover of a stopped run, 1 empty file\n",
        })
        EXPECT_TRUE (outcome.out.contains (line)) << line << "\n" << outcome.out;

    // The name looks like AppleDouble metadata, but the file holds the user's own text. Going by
    // the "._" prefix alone would report it here and have --fix delete it.
    EXPECT_FALSE (outcome.out.contains ("._notes.txt")) << outcome.out;
    EXPECT_TRUE (outcome.out.contains ("Free space: ")) << outcome.out;
    // The way to mend it is named last.
    EXPECT_TRUE (outcome.out.endsWith ("QevFormatConverter --fix \"" + card.mountPoint.getFullPathName()
                                       + "\" mends what it can of this\n"))
        << outcome.out;

    const auto chinese = run (withFormat ({ "--check", card.mountPoint.getFullPathName() }), "zh_CN.UTF-8");
    EXPECT_EQ (chinese.status, 1);
    EXPECT_TRUE (chinese.out.contains ("macOS 元数据（AppleDouble）")) << chinese.out;
    EXPECT_TRUE (chinese.out.contains ("发现：")) << chinese.out;
    // Its parts joined as the language joins a list, not by ", ".
    const auto found =
        chinese.out.fromFirstOccurrenceOf ("发现：", false, false).upToFirstOccurrenceOf ("\n", false, false);
    // Only the rest of the summary line is looked at, so a comma elsewhere in the output cannot
    // decide the result.
    EXPECT_TRUE (found.contains ("，")) << found;
    EXPECT_FALSE (found.contains (", ")) << found;
}

TEST_F (CardCommand, FixMendsEverythingItFoundAndASecondFixFindsNothing)
{
    qevtest::FatCard card (temp.get());

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    fill (card.mountPoint);
    const auto folder = card.mountPoint.getChildFile ("Folder 01");

    // A folder with nothing to convert, its tracks written last first: only renames order it.
    const auto tracksOnly = card.mountPoint.getChildFile ("Folder 03");
    // A FAT folder lists its files as they were created, so copying 03, 02, 01 in turn makes
    // exactly the wrong order.
    tracksOnly.createDirectory();
    for (const auto* name : { "03 track.wav", "02 track.wav", "01 track.wav" })
        folder.getChildFile (name).copyFileTo (tracksOnly.getChildFile (name));

    const auto fixed = run (withFormat ({ "--fix", card.mountPoint.getFullPathName() }));
    EXPECT_EQ (fixed.status, 0) << fixed.out << fixed.err;

    // The 6 removed are the 5 metadata files and the 1 leftover that --check counts on such a
    // card; the 2 rewritten are the tagged files and the 4 converted the files in another format.
    // Folder 03 adds to none of these and shows up only by its own line about the order.
    for (const auto& line :
         juce::StringArray{ "Removed: ",
                            "Rewritten as a canonical WAV: ",
                            "Removed after its conversion: ",
                            "Put in the player's order: " + tracksOnly.getFullPathName() + "\n",
                            "Everything is written: the card can be removed.\n",
                            "Mended: 6 removed, 2 rewritten, 4 converted" })
        EXPECT_TRUE (fixed.out.contains (line)) << line << "\n" << fixed.out;

    // Hidden entries are listed too, so the comparison also fails if metadata or a temporary file
    // of the program stays behind. "00 song.mp3" has given way to "00 song.wav", and "._notes.txt"
    // is kept.
    const juce::StringArray expected{ "._notes.txt",  "00 other.wav", "00 song.wav", "00 tagged.wav",
                                      "01 track.wav", "02 track.wav", "03 track.wav" };
    EXPECT_EQ (card.directoryOrder ("Folder 01"), expected);

    for (const auto& name : expected)
    {
        if (name.endsWith (".wav"))
        {
            EXPECT_TRUE (juce::CanonicalWav::isCanonical (folder.getChildFile (name))) << name;
        }
    }

    EXPECT_EQ (folder.getChildFile ("._notes.txt").loadFileAsString(), "notes of mine");
    EXPECT_EQ (card.directoryOrder(), juce::StringArray ({ "Folder 01", "Folder 02", "Folder 03" }));
    EXPECT_EQ (card.directoryOrder ("Folder 03"),
               juce::StringArray ({ "01 track.wav", "02 track.wav", "03 track.wav" }));

    const auto check = run (withFormat ({ "--check", card.mountPoint.getFullPathName() }));
    EXPECT_EQ (check.status, 0) << check.out;
    EXPECT_TRUE (check.out.endsWith ("Nothing found: the card is ready for the player.\n")) << check.out;

    // Mending has to settle: a --fix that found work on its own result would rewrite the card at
    // each run.
    const auto second = run (withFormat ({ "--fix", card.mountPoint.getFullPathName() }));
    EXPECT_EQ (second.status, 0) << second.out << second.err;
    EXPECT_TRUE (second.out.contains ("Nothing to mend.\n")) << second.out;
}

// SIGKILL at random moments of --fix on a FAT card: whatever stands under a file's own name
// is the file as it was or the complete new one, and the next --fix finishes the job. A few
// kills here; QEV_CAMPAIGN_RUNS of them in the campaign (scripts/campaign runs).
TEST_F (CardCommand, KilledAtAnyMomentEveryFileIsOldOrNewAndTheNextFixFinishes)
{
    qevtest::FatCard card (temp.get());

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    // One command line serves the timing run, the killed runs and the runs that finish the job, so
    // the measured duration fits the process that is killed.
    const auto fixCommand =
        commandFor (withFormat ({ "--fix", card.mountPoint.getFullPathName() })) + " >/dev/null 2>&1";
    const juce::StringArray expected{ "._notes.txt",  "00 other.wav", "00 song.wav", "00 tagged.wav",
                                      "01 track.wav", "02 track.wav", "03 track.wav" };

    // The second pattern takes hidden names but not "." and "..". Without it a waiting folder from
    // one kill would stay for the next round and be judged as part of it. The quotes end before
    // the patterns, or the shell would not expand them.
    const auto refill = [&]
    {
        qevtest::runShell ("rm -rf " + card.mountPoint.getFullPathName().quoted() + "/* "
                           + card.mountPoint.getFullPathName().quoted() + "/.[!.]*");
        fill (card.mountPoint);
    };

    /** Every file of the card under a name of its own, with its bytes. */
    const auto filesOf = [&]
    {
        // The search includes hidden folders, which is what lets the checks find files waiting in
        // one. The keys are paths from the top of the card, such as "Folder 01/02 track.wav".
        std::map<juce::String, juce::MemoryBlock> files;

        for (const auto& file : card.mountPoint.findChildFiles (juce::File::findFiles, true))
        {
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            files[file.getRelativePathFrom (card.mountPoint)] = bytes;
        }

        return files;
    };

    // How long a whole --fix takes: the kills fall within it.
    refill();
    // Taken once and compared in every round, which relies on the script writing the same bytes
    // each time it fills the card.
    const auto original = filesOf();
    const auto started = juce::Time::getMillisecondCounter();
    ASSERT_EQ (qevtest::runShell (fixCommand), 0);
    const auto duration = (int) (juce::Time::getMillisecondCounter() - started);

    juce::Random random;
    const int runs = qevtest::campaignRuns (3);
    // Summed over all rounds for the line printed at the end. The failures do not stop the loop,
    // so the sums are complete.
    int halfFiles = 0, missing = 0, unfinished = 0;

    for (int run = 0; run < runs; ++run)
    {
        refill();
        juce::ChildProcess fix;
        // The shell execs env, which execs the program: the process killed is the program.
        ASSERT_TRUE (fix.start (juce::StringArray{ "/bin/sh", "-c", fixCommand }, 0));
        // Waits from 0 to duration - 1 milliseconds; nextInt needs a limit above zero, hence the
        // jmax. A run that ends before its kill does no harm: its files are then complete new
        // ones.
        juce::Thread::sleep (random.nextInt (juce::jmax (1, duration)));
        fix.kill();
        // The card is read only after the process has ended, or the listing could catch a file
        // that is still changing.
        fix.waitForProcessToFinish (5000);
        juce::Thread::sleep (500);

        for (const auto& [path, bytes] : filesOf())
        {
            // For a file at the top of the card there is no "/" to cut at and both calls return
            // the whole path. The folder of ".DS_Store" is then ".DS_Store" itself, which starts
            // with a dot and is passed over below.
            const auto name = path.fromLastOccurrenceOf ("/", false, false);
            const auto folder = path.upToLastOccurrenceOf ("/", false, false);

            // A file waiting while its folder is put in order is held to what stood under
            // its name in that folder.
            auto home = path;

            // Both kinds of waiting folder lead back to the same name: ".qev-order-Folder 01/02
            // track.wav" and "Folder 01/.qev-order/02 track.wav" become "Folder 01/02 track.wav".
            if (folder.startsWith (".qev-order-"))
                home = folder.fromFirstOccurrenceOf (".qev-order-", false, false) + "/" + name;
            else if (folder.endsWith ("/.qev-order"))
                home = folder.upToLastOccurrenceOf ("/", false, false) + "/" + name;

            // Other hidden names are the steps' own temporary files and new files.
            else if ((folder.startsWith (".") || path.contains ("/.")) && name != "._notes.txt")
                continue;

            // The old bytes are looked up under the home name, but completeness is checked where
            // the file stands now. "00 song.wav" has no original and passes only as a canonical
            // WAV; "00 tagged.wav" before its rewriting is not canonical and passes only as old;
            // "00 song.mp3" can only be old.
            const auto found = original.find (home);
            const bool old = found != original.end() && found->second == bytes;
            const bool complete = name.endsWith (".wav")
                                  && juce::CanonicalWav::isCanonical (card.mountPoint.getChildFile (path));

            if (!old && !complete)
            {
                ++halfFiles;
                ADD_FAILURE() << "neither old nor new: " << path << " after " << run;
            }
        }

        // A WAV is never away from its name but while a reordering holds it in a waiting
        // folder.
        const auto now = filesOf();

        // The other direction: the loop above judges the files that are there and would not notice
        // one that is gone.
        for (const auto& [path, bytes] : original)
        {
            const auto folderName = path.upToFirstOccurrenceOf ("/", false, false);
            const auto name = path.fromLastOccurrenceOf ("/", false, false);

            // Files other than WAVs may vanish, since --fix removes metadata and converted
            // sources. The two waiting places are built from the first part of the path, which
            // fits files that lie directly in a folder at the top.
            if (!name.endsWith (".wav") || path.startsWith (".") || now.count (path) > 0
                || now.count (folderName + "/.qev-order/" + name) > 0
                || now.count (".qev-order-" + folderName + "/" + name) > 0)
                continue;

            ++missing;
            ADD_FAILURE() << "not under its name: " << path << " after " << run;
        }

        // Runs on the card just as the kill left it, without a refill. Status 0 is not enough: the
        // listing of the top must hold the two folders and nothing else, so a waiting folder left
        // behind counts as unfinished.
        const int status = qevtest::runShell (fixCommand);
        const bool finished = status == 0 && card.directoryOrder ("Folder 01") == expected
                              && card.directoryOrder ("Folder 02") == expected
                              && card.directoryOrder() == juce::StringArray ({ "Folder 01", "Folder 02" });
        EXPECT_TRUE (finished) << "run " << run << ": "
                               << card.directoryOrder ("Folder 01").joinIntoString ("|") << " / "
                               << card.directoryOrder().joinIntoString ("|");
        unfinished += finished ? 0 : 1;
    }

    // Printed whether or not the test passes; the last three figures are 0 when everything held.
    std::cout << "FIGURE SIGKILL at random moments of --fix on a FAT card: " << runs << " kills, "
              << halfFiles << " files neither old nor new, " << missing
              << " WAV files away from their names, " << unfinished
              << " next runs that did not finish the job" << std::endl;
}

// A --fix stopped while it put a folder in order leaves files waiting beside it, among them
// a source whose converted file was still in the hidden folder: the next --fix puts them
// back, then mends them as any other file.
TEST_F (CardCommand, FixMendsTheFilesAStoppedFixLeftWaiting)
{
    qevtest::FatCard card (temp.get());

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    fill (card.mountPoint);
    const auto folder = card.mountPoint.getChildFile ("Folder 01");
    // The waiting folder lies beside the folder it belongs to and carries its name after
    // ".qev-order-", which is how its files find their way back.
    const auto waiting = card.mountPoint.getChildFile (".qev-order-Folder 01");
    const auto newFiles = card.mountPoint.getChildFile (".qev-new/card/Folder 01");
    ASSERT_TRUE (waiting.createDirectory());
    ASSERT_TRUE (newFiles.createDirectory());
    // These four bytes are no WAV. If --fix took the file for a finished conversion, "00 song.wav"
    // would fail the canonical check at the end.
    ASSERT_TRUE (newFiles.getChildFile ("00 song.wav").replaceWithText ("half"));

    // Moved, not copied, so the names are missing from Folder 01. The three need different work
    // once they are back: a conversion, a rewriting, and nothing but their place in the order.
    for (const auto* name : { "00 song.mp3", "00 tagged.wav", "02 track.wav" })
        ASSERT_TRUE (folder.getChildFile (name).moveFileTo (waiting.getChildFile (name))) << name;

    const auto fixed = run (withFormat ({ "--fix", card.mountPoint.getFullPathName() }));
    EXPECT_EQ (fixed.status, 0) << fixed.out << fixed.err;
    EXPECT_TRUE (fixed.out.contains ("Put back: " + waiting.getFullPathName() + "\n")) << fixed.out;
    // The path is the one in Folder 01, not the one in the waiting folder: the source was put back
    // first and converted from there.
    EXPECT_TRUE (
        fixed.out.contains ("Removed after its conversion: " + folder.getFullPathName() + "/00 song.mp3\n"))
        << fixed.out;

    const juce::StringArray expected{ "._notes.txt",  "00 other.wav", "00 song.wav", "00 tagged.wav",
                                      "01 track.wav", "02 track.wav", "03 track.wav" };
    EXPECT_EQ (card.directoryOrder ("Folder 01"), expected);
    // Neither the waiting folder nor ".qev-new" may remain at the top.
    EXPECT_EQ (card.directoryOrder(), juce::StringArray ({ "Folder 01", "Folder 02" }));

    for (const auto* name : { "00 song.wav", "00 tagged.wav", "02 track.wav" })
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (folder.getChildFile (name))) << name;
}

// A card that holds 4 of an album's 6 files: said before anything is converted, on stderr and
// in the log, and the card gets the first 4 in the player's order ("track9" before
// "track10"), complete; the last 2 are not converted, with the room they needed, and leave
// nothing on the card.
TEST_F (CardCommand, ACardTooSmallTakesTheFirstFilesInThePlayersOrderAndSaysSoFirst)
{
    qevtest::FatCard card (temp.get(), qevtest::CardFormat::fat, {}, 16384);

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    const auto album = temp.file ("in/Album");
    // Made in a mixed order on purpose. The player's order starts with track1, track2, track3,
    // track9, while comparing plain bytes would start with track1, track10, track11, track2 and
    // fill the card with the wrong files.
    const juce::StringArray tracks{ "track11", "track2", "track9", "track1", "track10", "track3" };

    for (const auto& track : tracks)
        ASSERT_EQ (
            qevtest::runShell ("mkdir -p " + album.getFullPathName().quoted()
                               + " && /usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration=2 -y "
                               + album.getChildFile (track + ".flac").getFullPathName().quoted()),
            0);

    // Stereo 16-bit: 352,844 bytes a file; room for four and a half.
    ASSERT_TRUE (card.leaveFree (1'620'000));

    // Four files take 1,411,376 bytes and five take 1,764,220, so 1,620,000 free bytes end the
    // album after the fourth. The fixture's mono format is not used here: at about half the size
    // all six files would fit.
    const auto outcome = run ({ "--convert",
                                album.getFullPathName(),
                                "--output",
                                card.mountPoint.getFullPathName(),
                                "--sample-rate",
                                "44100",
                                "--bit-depth",
                                "16",
                                "--channels",
                                "stereo" });
    const auto onCard = card.mountPoint.getChildFile ("Album");
    const auto said = outcome.out + outcome.err;

    EXPECT_NE (outcome.status, 0) << said;
    // Stops before the sizes, which the test leaves open. On stderr the note has to be the very
    // first text, ahead of the messages about single files.
    const auto note = card.mountPoint.getFullPathName() + " has room for 4 of 6 files: they need ";
    EXPECT_TRUE (outcome.err.startsWith (note)) << said;
    EXPECT_TRUE (outcome.out.contains (note)) << said;
    EXPECT_TRUE (outcome.err.contains (
        "are free. The first 4 in the player's order are converted, the others are not.\n"))
        << said;

    for (const auto& track : { "track1", "track2", "track3", "track9" })
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (onCard.getChildFile (juce::String (track) + ".wav")))
            << track << "\n"
            << said;

    // These two come last in the player's order. Each is named by its source, with the reason on
    // the line below.
    for (const auto& track : { "track10", "track11" })
    {
        EXPECT_FALSE (onCard.getChildFile (juce::String (track) + ".wav").exists()) << track;
        EXPECT_TRUE (outcome.err.contains (
            "Not converted: " + album.getChildFile (juce::String (track) + ".flac").getFullPathName()
            + "\n    no room on " + card.mountPoint.getFullPathName()
            + ": it and the files before it in the player's order need "))
            << said;
    }

    EXPECT_EQ (card.directoryOrder ("Album"),
               juce::StringArray ({ "track1.wav", "track2.wav", "track3.wav", "track9.wav" }));
    EXPECT_FALSE (card.mountPoint.getChildFile (".qev-unfinished").exists());
    // The room is worked out beforehand, so no write should run into a full card and leave a
    // partial file to report.
    EXPECT_FALSE (said.contains ("No space left")) << said;
    EXPECT_FALSE (said.contains ("unfinished output")) << said;
}

// Needs no card, so it also runs where FUSE is not available.
TEST_F (CardCommand, RefusesWhatIsNoFolderAndArgumentsAfterIt)
{
    // "home" is a real folder, made by the fixture, so the second case can fail only because of
    // the argument after it. "no-such-folder" is looked up in the temporary folder, where nothing
    // has that name.
    const struct
    {
        juce::StringArray arguments;
        const char* error;
    } cases[] = {
        { { "--check", "no-such-folder" }, "--check \"no-such-folder\" is not a folder" },
        { { "--fix", "home", "more" }, "unexpected argument more" },
        { { "--check" }, "--check needs a value" },
    };

    for (const auto& c : cases)
    {
        const auto outcome = run (c.arguments);
        EXPECT_EQ (outcome.status, 2) << c.error;
        EXPECT_TRUE (outcome.err.contains (c.error)) << outcome.err;
    }
}
} // namespace
