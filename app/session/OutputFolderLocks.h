#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>

/**
    Keeps two runs of the program (a double click, a script started twice) from writing
    into the same output folder at once: a run claims each folder it writes into, with an
    advisory lock (flock) on a file of its own for that folder in the user's runtime folder,
    and holds it until it is done with the folder. A folder another run holds is not
    written: its files are left out, with a reason that names that run.

    The lock lives outside the folder, so a card gets no file of ours, and the kernel drops
    it with the process, however the process ends.

    Window-free; message thread (the session claims and releases while no lane runs).
*/
class OutputFolderLocks
{
public:
    /** Where the lock files are kept: $XDG_RUNTIME_DIR, else the system's temporary folder,
        in a folder of ours. */
    OutputFolderLocks();

    /** For tests: lock files kept in folder. */
    explicit OutputFolderLocks (const juce::File& folder);

    ~OutputFolderLocks();

    /** Claims a folder (a path text) for this run, or finds it claimed already: empty. When
        another run holds it: why it is left out, naming that run. */
    juce::String claim (const juce::String& folder);

    /** Lets every claimed folder go. */
    void releaseAll();

    int numClaimed() const noexcept { return (int) held.size(); }

private:
    std::string lockFileFor (const juce::String& folder) const;

    std::string lockFolder;
    std::map<std::string, int> held; ///< lock file -> its descriptor

    JUCE_DECLARE_NON_COPYABLE (OutputFolderLocks)
};
