// What a run stages on the local disk goes at the next run once its run no longer lives,
// however it ended; a live run's folder (two runs at once) is never touched.

#include <CaseName.h>
#include <StagingFolder.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Matches on the name prefix alone, so a plain file with that prefix would be listed too, and it
// does not look into subfolders. The names are sorted because the test compares whole lists.
juce::StringArray stagingFoldersIn (const juce::File& parent)
{
    juce::StringArray names;

    for (const auto& entry : parent.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        if (entry.getFileName().startsWith (StagingFolder::namePrefix))
            names.add (entry.getFileName());

    names.sort (false);
    return names;
}

/** A run in a process of its own: it makes its staging folder in parent, says so through a
    pipe, and lives until it is killed. */
class StagingProcess
{
public:
    explicit StagingProcess (const juce::File& parent)
    {
        int ends[2];

        // If the pipe fails, pid stays -1 and ready stays false, so the test stops at its ASSERT
        // and the destructor has nothing to end.
        if (::pipe (ends) != 0)
            return;

        pid = ::fork();

        if (pid == 0)
        {
            ::close (ends[0]);
            // The child never leaves the loop below, so this object's destructor never runs in it.
            // After SIGKILL the folder therefore stays on the disk.
            StagingFolder folder (parent);
            const char made = folder.make() != juce::File() ? 'y' : 'n';
            juce::ignoreUnused (::write (ends[1], &made, 1));

            // pause() returns after a handled signal; the loop keeps the child from going on into
            // the test's own code.
            for (;;)
                ::pause();
        }

        ::close (ends[1]);
        char made = 'n';
        // The read waits for the child's byte, so the folder exists once the constructor returns.
        // The parent's write end is closed first: a child that dies early then gives an end of
        // file here instead of an endless wait.
        ready = pid > 0 && ::read (ends[0], &made, 1) == 1 && made == 'y';
        ::close (ends[0]);
    }

    /** Ends the process as a kill -9 would: nothing of its own clean-up runs. */
    void kill()
    {
        // The guard matters: kill() with pid -1 would signal all processes it may reach, and with
        // 0 the whole process group. Waiting afterwards makes sure the process is gone, its file
        // locks with it, before the test goes on.
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        // Makes a second call harmless, as when the destructor follows an explicit kill().
        pid = -1;
    }

    ~StagingProcess() { kill(); }

    bool ready = false;

private:
    pid_t pid = -1;
};

TEST (StagingFolder, AKilledRunsFolderGoesAtTheNextRunAndALiveRunsStays)
{
    qevtest::TempFolder temp;
    StagingProcess killed (temp.get()), alive (temp.get());
    ASSERT_TRUE (killed.ready && alive.ready);
    ASSERT_EQ (stagingFoldersIn (temp.get()).size(), 2);

    killed.kill();

    StagingFolder thisRun (temp.get());
    const auto made = thisRun.make();
    ASSERT_NE (made, juce::File());
    EXPECT_TRUE (
        made.getFileName().startsWith (StagingFolder::namePrefix + juce::String ((int) ::getpid()) + "-"))
        << made.getFullPathName();

    // The killed run's is gone; the live run's and this run's stay.
    const auto left = stagingFoldersIn (temp.get());
    // Three folders were made in all: killed's, alive's and this run's. One gone leaves two.
    ASSERT_EQ (left.size(), 2) << left.joinIntoString (", ");
    EXPECT_TRUE (left.contains (made.getFileName()));

    // alive's folder outlives its process, while remove() takes this run's away at once. So
    // nextRun meets one leftover and must end up with its own folder alone.
    alive.kill();
    thisRun.remove();
    EXPECT_FALSE (made.exists());

    StagingFolder nextRun (temp.get());
    ASSERT_NE (nextRun.make(), juce::File());
    EXPECT_EQ (stagingFoldersIn (temp.get()), juce::StringArray (nextRun.folder().getFileName()));
    nextRun.remove();
    EXPECT_TRUE (stagingFoldersIn (temp.get()).isEmpty());
}

struct LeftoverCase
{
    std::string name;
    juce::String entryName;
    bool folder;
    bool withOwnerFile;
    // Counts only when folder and withOwnerFile are both true.
    bool ownerLocked;
    int daysOld;
    bool removed;
};

void PrintTo (const LeftoverCase& c, std::ostream* out) { *out << c.name; }

class StagingLeftovers : public ::testing::TestWithParam<LeftoverCase>
{
};

TEST_P (StagingLeftovers, OnlyWhatNoLiveRunOwnsGoes)
{
    const auto& c = GetParam();
    qevtest::TempFolder temp;
    const auto entry = temp.file (c.entryName);
    int lockHolder = -1;

    if (c.folder)
    {
        ASSERT_TRUE (entry.createDirectory());
        ASSERT_TRUE (entry.getChildFile ("a.wav").replaceWithText ("staged"));

        if (c.withOwnerFile)
        {
            const auto owner = entry.getChildFile (StagingFolder::ownerFileName);
            ASSERT_TRUE (owner.create());

            if (c.ownerLocked)
            {
                // An flock lock belongs to the open file description, so a second open of the same
                // file conflicts with it even inside one process. This lets the test itself play
                // the live run for as long as lockHolder stays open.
                lockHolder = ::open (owner.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
                ASSERT_EQ (::flock (lockHolder, LOCK_EX | LOCK_NB), 0);
            }
        }
    }
    else
    {
        ASSERT_TRUE (entry.replaceWithText ("not a folder"));
    }

    // The age is set last, because adding files to a folder renews its modification time.
    if (c.daysOld > 0)
    {
        ASSERT_TRUE (entry.setLastModificationTime (juce::Time::getCurrentTime()
                                                    - juce::RelativeTime::days (c.daysOld)));
    }

    EXPECT_EQ (StagingFolder::removeLeftovers (temp.get()), c.removed ? 1 : 0);
    EXPECT_EQ (entry.exists(), !c.removed);

    if (lockHolder >= 0)
        ::close (lockHolder);
}

// Without an owner file the age decides: 0 days stays, 2 days goes. With one the lock decides:
// unlocked goes at 0 days, locked stays even at 3.
INSTANTIATE_TEST_SUITE_P (
    StagingFolder,
    StagingLeftovers,
    ::testing::Values (
        LeftoverCase{ "ItsRunEnded", "qev-staging-123-abcdef", true, true, false, 0, true },
        LeftoverCase{ "ItsRunLives", "qev-staging-123-abcdef", true, true, true, 0, false },
        LeftoverCase{ "ItsRunLivesThoughItIsOld", "qev-staging-123-abcdef", true, true, true, 3, false },
        LeftoverCase{ "AnEarlierVersionsRecentFolderStays",
                      "qev-staging-abcdef",
                      true,
                      false,
                      false,
                      0,
                      false },
        LeftoverCase{ "AnEarlierVersionsOldFolderGoes", "qev-staging-abcdef", true, false, false, 2, true },
        LeftoverCase{ "AFileOfThatNameStays", "qev-staging-123-abcdef", false, false, false, 2, false },
        LeftoverCase{ "AnotherFolderStays", "qev-other-123-abcdef", true, true, false, 2, false }),
    qevtest::CaseName());
} // namespace
