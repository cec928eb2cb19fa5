// Keeping a card in step with a library that changes (--mirror), as the built program onto a
// FAT card through FUSE (a plain folder where no card can be mounted here): what the card
// holds after each kind of change, the room the removals free, and a kill during the
// removals, which the next run finishes.
#include "FatCard.h"

#include <ProcessProbe.h>
#include <ProgramRun.h>
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sched.h>
#include <sys/stat.h>

namespace
{
class MirrorRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        temp.file ("home").createDirectory();
        fat = std::make_unique<qevtest::FatCard> (temp.get());
        top = fat->valid() ? fat->mountPoint : temp.file ("plain card");
        top.createDirectory();
    }

    /** A song of seconds at frequency under songs/. */
    void makeSong (const juce::String& relativePath, int frequency, double seconds = 1.0)
    {
        const auto song = temp.file ("songs/" + relativePath);
        song.getParentDirectory().createDirectory();
        ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=frequency="
                                      + juce::String (frequency) + ":duration=" + juce::String (seconds)
                                      + " -y " + song.getFullPathName().quoted()),
                   0);
    }

    juce::File song (const juce::String& relativePath) const { return temp.file ("songs/" + relativePath); }
    juce::File onCard (const juce::String& relativePath) const { return top.getChildFile (relativePath); }

    juce::StringArray arguments (const juce::StringArray& more = { "songs/Library" }) const
    {
        juce::StringArray all{ "--convert", "--mirror", "--output", top.getFullPathName() };
        all.addArray (more);
        return all;
    }

    qevtest::ProgramOutcome run()
    {
        return qevtest::runProgram (temp.get(), QEV_APP_EXECUTABLE, arguments());
    }

    /** Every file below folder (relative paths), hidden ones too, sorted. */
    static juce::StringArray filesBelow (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& entry :
             juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getRelativePathFrom (folder) + (entry.isDirectory() ? "/" : ""));

        names.sort (false);
        return names;
    }

    qevtest::TempFolder temp;
    std::unique_ptr<qevtest::FatCard> fat;
    juce::File top;
};

// One library, changed in every way a user changes one, then kept in step: each change has
// its row, and the card holds afterwards what the row says; a third run finds it all up to
// date, and every folder touched is in the player's order.
TEST_F (MirrorRun, EachChangeOfTheLibraryLeavesTheCardInStep)
{
    makeSong ("Library/Album A/01.flac", 200);
    makeSong ("Library/Album A/02.flac", 300);
    makeSong ("Library/Album A/03.flac", 400);
    makeSong ("Library/Album B/01.flac", 500);
    makeSong ("Library/Album B/02.flac", 600);
    makeSong ("Library/Album C/x.flac", 700);
    makeSong ("Library/Album E/1.flac", 800);

    const auto first = run();
    ASSERT_EQ (first.status, 0) << first.err << first.out;
    ASSERT_TRUE (first.err.contains ("7 of 7 converted")) << first.err;

    // The user's own files on the card.
    ASSERT_TRUE (onCard ("Library/Album C/mine.txt").replaceWithText ("the user's"));
    ASSERT_TRUE (onCard ("Library/Album A/notes.txt").replaceWithText ("notes"));

    struct Row
    {
        const char* change;
        std::function<void()> makeChange;
        const char* goneFromCard;     // nullptr: none
        const char* onCardAfterwards; // nullptr: none
        const char* sameBytesAs;      // the output it had before, moved; nullptr: converted anew or kept
        const char* logSays;
    };

    std::map<juce::String, juce::MemoryBlock> before;

    for (const auto* path : { "Library/Album A/03.wav",
                              "Library/Album B/01.wav",
                              "Library/Album B/02.wav",
                              "Library/Album C/x.wav" })
        onCard (path).loadFileAsData (before[path]);

    const Row rows[] = {
        { "delete",
          [&] { song ("Library/Album A/02.flac").deleteFile(); },
          "Library/Album A/02.wav",
          nullptr,
          nullptr,
          "Removed from the card: " },
        { "rename",
          [&] { song ("Library/Album A/03.flac").moveFileTo (song ("Library/Album A/03 Renamed.flac")); },
          "Library/Album A/03.wav",
          "Library/Album A/03 Renamed.wav",
          "Library/Album A/03.wav",
          "(renamed or moved: " },
        { "move to another folder",
          [&]
          {
              song ("Library/Album D").createDirectory();
              song ("Library/Album B/01.flac").moveFileTo (song ("Library/Album D/01.flac"));
          },
          "Library/Album B/01.wav",
          "Library/Album D/01.wav",
          "Library/Album B/01.wav",
          "Album D/01.wav (renamed or moved: " },
        { "replace with other audio under the same name",
          [&]
          {
              song ("Library/Album B/02.flac").deleteFile();
              makeSong ("Library/Album B/02.flac", 900, 2.0);
          },
          nullptr,
          "Library/Album B/02.wav",
          nullptr,
          "Converting: " },
        { "a user's own file on the card, its album deleted",
          [&] { song ("Library/Album C/x.flac").deleteFile(); },
          "Library/Album C/x.wav",
          "Library/Album C/mine.txt",
          nullptr,
          "Album C/x.wav (its input is no longer there: " },
        { "a whole album deleted",
          [&] { song ("Library/Album E").deleteRecursively(); },
          "Library/Album E",
          nullptr,
          nullptr,
          "Removed, left empty: " },
    };

    for (const auto& row : rows)
        row.makeChange();

    const auto second = run();
    ASSERT_EQ (second.status, 0) << second.err << second.out;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.change);

        if (row.goneFromCard != nullptr)
        {
            EXPECT_FALSE (onCard (row.goneFromCard).exists()) << row.goneFromCard;
        }

        if (row.onCardAfterwards != nullptr)
        {
            EXPECT_TRUE (onCard (row.onCardAfterwards).existsAsFile()) << row.onCardAfterwards;
        }

        if (row.sameBytesAs != nullptr)
        {
            juce::MemoryBlock now;
            onCard (row.onCardAfterwards).loadFileAsData (now);
            EXPECT_TRUE (qevtest::sameBytes (now, before[row.sameBytesAs])) << "moved, not converted again";
        }

        EXPECT_TRUE (second.out.contains (row.logSays)) << second.out;
    }

    // Moved, not converted: only the replaced file is.
    EXPECT_TRUE (second.err.contains ("1 of 4 converted, 3 up to date")) << second.err;
    juce::MemoryBlock replaced;
    onCard ("Library/Album B/02.wav").loadFileAsData (replaced);
    EXPECT_FALSE (qevtest::sameBytes (replaced, before["Library/Album B/02.wav"]));

    // The user's files are as they were, and what held one stays.
    EXPECT_EQ (onCard ("Library/Album C/mine.txt").loadFileAsString(), "the user's");
    EXPECT_EQ (onCard ("Library/Album A/notes.txt").loadFileAsString(), "notes");
    EXPECT_TRUE (
        second.out.contains ("2 files on the card that this program did not make were left as they are"))
        << second.out;

    EXPECT_EQ (filesBelow (top),
               juce::StringArray ({ "Library/",
                                    "Library/Album A/",
                                    "Library/Album A/01.wav",
                                    "Library/Album A/03 Renamed.wav",
                                    "Library/Album A/notes.txt",
                                    "Library/Album B/",
                                    "Library/Album B/02.wav",
                                    "Library/Album C/",
                                    "Library/Album C/mine.txt",
                                    "Library/Album D/",
                                    "Library/Album D/01.wav" }));

    if (fat->valid())
    {
        EXPECT_EQ (fat->directoryOrder ("Library/Album A"),
                   juce::StringArray ({ "01.wav", "03 Renamed.wav", "notes.txt" }));
        EXPECT_EQ (fat->directoryOrder ("Library"),
                   juce::StringArray ({ "Album A", "Album B", "Album C", "Album D" }));
    }

    const auto third = run();
    EXPECT_EQ (third.status, 0) << third.err;
    EXPECT_TRUE (third.err.contains ("0 of 4 converted, 4 up to date")) << third.err << third.out;
    EXPECT_FALSE (third.out.contains ("Removed")) << third.out;
    EXPECT_FALSE (third.out.contains ("Moved")) << third.out;
}

// A card too full for a new song has room once the song deleted from the library is gone:
// the room check counts what the removals free, and the new song is converted.
TEST_F (MirrorRun, TheRoomCheckCountsWhatTheRemovalsFree)
{
    if (!fat->valid())
        GTEST_SKIP() << fat->whyNotMounted();

    makeSong ("Library/old.flac", 300, 20.0);
    const auto first = run();
    ASSERT_EQ (first.status, 0) << first.err << first.out;

    song ("Library/old.flac").deleteFile();
    makeSong ("Library/new.flac", 400, 20.0);

    // Less room than the new song takes, and more than it takes once the old one is gone.
    ASSERT_TRUE (fat->leaveFree (onCard ("Library/old.wav").getSize() / 2));

    const auto second = run();
    EXPECT_EQ (second.status, 0) << second.err << second.out;
    EXPECT_FALSE (second.out.contains ("has room for")) << second.out;
    EXPECT_TRUE (onCard ("Library/new.wav").existsAsFile());
    EXPECT_FALSE (onCard ("Library/old.wav").exists());
}

// Names cannot steer a removal out of the mirrored folder: a link inside it to a folder
// outside, holding the program's outputs whose inputs are gone, is left whole, and so is an
// album of the same name as the card's that no dropped folder mirrors.
TEST_F (MirrorRun, NothingOutsideTheMirroredFolderIsRemoved)
{
    makeSong ("Library/a.flac", 300);
    makeSong ("Other/b.flac", 400);
    ASSERT_EQ (run().status, 0);
    ASSERT_EQ (qevtest::runProgram (temp.get(),
                                    QEV_APP_EXECUTABLE,
                                    { "--convert", "--output", top.getFullPathName(), "songs/Other" })
                   .status,
               0);

    // Its input gone, the output of the other album stays: that album was not named.
    song ("Other/b.flac").deleteFile();
    const auto outside = temp.file ("outside");
    outside.createDirectory();
    ASSERT_TRUE (onCard ("Other/b.wav").copyFileTo (outside.getChildFile ("b.wav")));
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(),
                          onCard ("Library/link").getFullPathName().toRawUTF8()),
               fat->valid() ? -1 : 0); // FAT holds no links

    song ("Library/a.flac").deleteFile();
    makeSong ("Library/c.flac", 500);
    const auto second = run();
    EXPECT_EQ (second.status, 0) << second.err << second.out;
    EXPECT_FALSE (onCard ("Library/a.wav").exists());
    EXPECT_TRUE (onCard ("Other/b.wav").existsAsFile());
    EXPECT_TRUE (outside.getChildFile ("b.wav").existsAsFile());
}

// --mirror without a card to keep in step is bad usage.
TEST_F (MirrorRun, WithoutAnOutputFolderIsBadUsage)
{
    makeSong ("Library/a.flac", 300);
    const auto outcome =
        qevtest::runProgram (temp.get(), QEV_APP_EXECUTABLE, { "--convert", "--mirror", "songs/Library" });
    EXPECT_EQ (outcome.status, 2);
    EXPECT_TRUE (outcome.err.contains ("--mirror needs --output DIR")) << outcome.err;
    EXPECT_FALSE (song ("Library/QEV_Wav").exists());
}

// A SIGKILL during the removals: every output is there whole or gone, none half; the journal
// stays, and the next run finishes its steps before anything else, then converts nothing.
// On tmpfs: fusefat, whose client is killed in the middle of its removals, was seen to spin
// for ever on the request it was left with. The run is stopped (SIGSTOP) once its first
// removal is done, so that the kill lands among them whatever the machine's load.
TEST_F (MirrorRun, AKillDuringTheRemovalsIsFinishedByTheNextRun)
{
    const auto memory = juce::File ("/dev/shm").getNonexistentChildFile ("qev-mirror-kill", {});
    ASSERT_TRUE (memory.createDirectory());
    const std::unique_ptr<void, std::function<void (void*)>> removeMemory ((void*) 1,
                                                                           [&memory] (void*)
                                                                           { memory.deleteRecursively(); });
    top = memory.getChildFile ("card");
    ASSERT_TRUE (top.createDirectory());

    constexpr int songs = 240;

    makeSong ("Library/Album/001.wav", 200, 0.05);

    for (int i = 2; i <= songs; ++i)
        ASSERT_TRUE (
            song ("Library/Album/001.wav")
                .copyFileTo (song ("Library/Album/" + juce::String (i).paddedLeft ('0', 3) + ".wav")));

    makeSong ("Library/Kept/k.wav", 300, 0.05);
    const auto first = run();
    ASSERT_EQ (first.status, 0) << first.err << first.out;

    // The album goes, and the file kept is renamed: its move comes after the removals.
    juce::MemoryBlock keptBefore;
    onCard ("Library/Kept/k.wav").loadFileAsData (keptBefore);
    song ("Library/Album").deleteRecursively();
    ASSERT_TRUE (song ("Library/Kept/k.wav").moveFileTo (song ("Library/Kept/k renamed.wav")));

    const auto journal = top.getChildFile (".qev-mirror");
    const auto firstRemoved = onCard ("Library/Album/001.wav");
    const auto pid = temp.file ("pid.txt"), rc = temp.file ("rc.txt");
    juce::String command = "cd " + temp.get().getFullPathName().quoted()
                           + " && exec env -u DISPLAY HOME=" + temp.file ("home").getFullPathName().quoted()
                           + " PATH=/usr/bin:/bin LANG=C.UTF-8 " + juce::String (QEV_APP_EXECUTABLE).quoted();

    for (const auto& argument : arguments())
        command << " " << argument.quoted ('\'');

    qevtest::runShell ("((" + command + ") >/dev/null 2>&1 & echo $! >" + pid.getFullPathName().quoted()
                       + "; wait $!; echo $? >" + rc.getFullPathName().quoted() + ") >/dev/null 2>&1 &");
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return pid.loadFileAsString().trim().getIntValue() > 0; }));
    const int programId = pid.loadFileAsString().trim().getIntValue();

    // Stopped once the first removal is done, with the journal there: mid-way.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    struct stat info;

    while ((::stat (journal.getFullPathName().toRawUTF8(), &info) != 0
            || ::stat (firstRemoved.getFullPathName().toRawUTF8(), &info) == 0)
           && rc.loadFileAsString().isEmpty() && juce::Time::getMillisecondCounter() < deadline)
        ::sched_yield();

    // The signal lands once the process next leaves the kernel: it is looked at once stopped.
    ::kill (programId, SIGSTOP);
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return qevtest::readProcessState (programId).state == 'T'; }));

    // Mid-way: some outputs gone, others still there, each whole.
    const bool journalThere = journal.existsAsFile();
    int left = 0;

    for (int i = 1; i <= songs; ++i)
        if (const auto output = onCard ("Library/Album/" + juce::String (i).paddedLeft ('0', 3) + ".wav");
            output.exists())
        {
            ++left;
            EXPECT_GT (output.getSize(), 44) << output.getFullPathName();
        }

    ::kill (programId, SIGKILL);
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return rc.loadFileAsString().trim().isNotEmpty(); }, 60000));
    ASSERT_EQ (rc.loadFileAsString().trim(), "137") << "the run ended before it was killed";
    ASSERT_TRUE (journalThere);
    EXPECT_GT (left, 0) << "every removal was done before the kill";
    EXPECT_LT (left, songs);
    EXPECT_TRUE (journal.existsAsFile());

    const auto next = run();
    EXPECT_EQ (next.status, 0) << next.err << next.out;
    EXPECT_FALSE (journal.exists());
    EXPECT_FALSE (onCard ("Library/Album").exists());
    EXPECT_TRUE (next.err.contains ("0 of 1 converted, 1 up to date")) << next.err;
    EXPECT_TRUE (next.out.contains ("Removed, left empty: " + onCard ("Library/Album").getFullPathName()))
        << next.out;

    // The move the killed run had not come to is done, its records with it: up to date.
    EXPECT_TRUE (next.out.contains ("Moved on the card: " + onCard ("Library/Kept/k.wav").getFullPathName()))
        << next.out;
    juce::MemoryBlock keptAfter;
    onCard ("Library/Kept/k renamed.wav").loadFileAsData (keptAfter);
    EXPECT_TRUE (qevtest::sameBytes (keptAfter, keptBefore));
    EXPECT_EQ (filesBelow (top),
               juce::StringArray ({ "Library/", "Library/Kept/", "Library/Kept/k renamed.wav" }));
}
} // namespace
