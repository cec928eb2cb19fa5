#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <vector>

/**
    Decides when each finished output of a run takes its name, so that a card that keeps
    entries in the order they were made (FAT, exFAT) gets every folder's new files in the
    player's order (PlayerOrder::comesBefore) as they land, without a pass afterwards: an
    output waits until every output before it in its folder has ended, converted or not.
    Two files at once finish out of order; this puts them back in order at no cost but the
    wait.

    Window-free and not thread-safe: the session calls it under a lock of its own, and
    renames what it releases, in that order, under the same lock.
*/
class OutputPlacement
{
public:
    /** Nothing waits: every output is released as it ends (outputs beside the files, or a
        file system whose order does not matter). */
    OutputPlacement() = default;

    /** The outputs (path texts) of a run, each of which will end exactly once. */
    explicit OutputPlacement (const juce::StringArray& outputPaths);

    /** An output has ended: finished (waiting for its name) or not (it takes no name, but
        the ones after it need not wait for it). Returns the finished outputs whose turn has
        now come, in the order they are to take their names; an output that was not expected
        is released at once. */
    juce::StringArray ended (const juce::String& outputPath, bool finished);

    /** Every finished output still waiting, in order (the run is over: what it waits for
        will not come). */
    juce::StringArray releaseAll();

    /** Finished outputs waiting for the ones before them. */
    int numWaiting() const noexcept { return waiting; }

private:
    enum class State
    {
        expected,
        finished,
        done
    };

    struct Output
    {
        std::string name;
        juce::String path;
        State state = State::expected;
    };

    struct Folder
    {
        std::vector<Output> outputs; ///< in the player's order
        size_t next = 0;             ///< the first that has not taken its turn
    };

    std::map<juce::String, Folder> folders; ///< by path text
    int waiting = 0;
};
