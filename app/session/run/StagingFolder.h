#pragma once

#include <juce_core/juce_core.h>

/**
    The folder on the local disk where a run's groups of short files are written before
    each goes onto the card: "qev-staging-<pid>-XXXXXX" in the temporary folder.

    Its run holds an advisory lock (flock) on the ".owner" file inside for as long as it
    lives, and the kernel drops that lock however the run ends, SIGKILL included. So the
    next run tells a killed run's folder from a live one's (two runs at once) without
    trusting a process number that may have been given to another process since, and
    removes only the dead ones. The folder takes its name only once it is locked, so no
    run ever sees a live one unlocked.

    Window-free. make() is called on the run's preparation thread as a run starts; remove()
    on the thread that ends the run, never at the same time.
*/
class StagingFolder
{
public:
    /** Staging folders are made in parent; the system's temporary folder by default. */
    StagingFolder();
    explicit StagingFolder (const juce::File& parent);

    /** Removes the folder, if one was made. */
    ~StagingFolder();

    /** Removes what runs that no longer live left in the parent folder, then makes this
        run's (removing the one it had). Returns the folder, or an empty File when none could
        be made (groups then write onto the card itself). */
    juce::File make();

    /** Removes this run's folder and lets its lock go. */
    void remove();

    /** This run's folder, or an empty File. */
    juce::File folder() const { return made; }

    /** Removes the staging folders in parent whose runs no longer live: one whose lock is
        free, or one of an earlier version (no lock file) untouched for a day. A live run's
        folder, another user's and anything that is no folder of ours stay. Returns how many
        went. */
    static int removeLeftovers (const juce::File& parent);

    static constexpr const char* namePrefix = "qev-staging-";
    static constexpr const char* ownerFileName = ".owner";

private:
    juce::File parent, made;
    int ownerDescriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (StagingFolder)
};
