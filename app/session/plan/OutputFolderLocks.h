#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>
#include <vector>

/**
    Keeps two runs of the program (a double click, a script started twice, the window and a
    cron job, a user and root) from writing into the same output folder at once: a run
    claims each folder it writes into with an advisory lock (flock) on the folder itself,
    and holds it until it is done with the folder. A folder another run holds is not
    written: its files are left out, with a reason that names that run.

    The lock is on the folder, not on a file named after its path in some folder of the
    user's: every run meets it whatever its environment or user, whatever path, link or
    bind mount leads to the folder, and a card gets no file of ours. The kernel keeps it
    (for a FUSE card too, which has no locks of its own) and drops it with the process,
    however the process ends. A folder not made yet is made to be claimed.

    Window-free; one thread at a time: the session's preparation claims (before any lane
    runs), the message thread releases once the run has ended.
*/
class OutputFolderLocks
{
public:
    OutputFolderLocks() = default;
    ~OutputFolderLocks();

    /** Claims a folder (a path text) for this run, or finds it claimed already: empty. When
        another run holds it: why it is left out, naming that run. */
    juce::String claim (const juce::String& folder);

    /** Lets every claimed folder go; a folder made only to be claimed goes too while it is
        still empty. */
    void releaseAll();

    int numClaimed() const noexcept { return (int) held.size(); }

    /** The process that holds an exclusive flock on the file or folder (device, inode), as
        /proc/locks names it; 0 when none is seen. */
    static pid_t holderOf (dev_t device, ino_t inode);

private:
    struct Held
    {
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        std::vector<std::string> made; ///< folders the claim made, the deepest first
    };

    std::vector<Held> held;

    JUCE_DECLARE_NON_COPYABLE (OutputFolderLocks)
};
