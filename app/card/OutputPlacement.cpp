/*
 * Keeps a sorted list of expected outputs for each folder and an index of the first that has not
 * had its turn. Each ended() marks one output and moves its folder's index on as far as no
 * expected output blocks it, handing back the finished ones it passes; releaseAll() hands back the
 * rest. States, indexes and the waiting count must change together.
 */
#include "OutputPlacement.h"

#include "PlayerOrder.h"

#include <juce_myModule/juce_myModule.h>

#include <algorithm>

namespace
{
/** An output's folder as a key, and its name as the bytes the player's order compares. */
juce::String folderOf (const juce::String& path)
{
    return juce::File (path).getParentDirectory().getFullPathName();
}

std::string nameOf (const juce::String& path)
{
    return juce::PathText::toBytes (juce::File (path).getFileName());
}
} // namespace

OutputPlacement::OutputPlacement (const juce::StringArray& outputPaths)
{
    for (const auto& path : outputPaths)
        folders[folderOf (path)].outputs.push_back ({ nameOf (path), path, State::expected });

    for (auto& [folder, entry] : folders)
        std::stable_sort (entry.outputs.begin(),
                          entry.outputs.end(),
                          [] (const Output& a, const Output& b)
                          { return PlayerOrder::comesBefore (a.name, b.name); });
}

juce::StringArray OutputPlacement::ended (const juce::String& outputPath, bool finished)
{
    const auto folder = folders.find (folderOf (outputPath));

    if (folder == folders.end())
        return finished ? juce::StringArray (outputPath) : juce::StringArray();

    auto& outputs = folder->second.outputs;
    const auto name = nameOf (outputPath);
    // Only an output still expected matches, so when a name was given twice, each ending takes the
    // next of the two.
    const auto output =
        std::find_if (outputs.begin(),
                      outputs.end(),
                      [&name] (const Output& o) { return o.name == name && o.state == State::expected; });

    if (output == outputs.end())
        return finished ? juce::StringArray (outputPath) : juce::StringArray();

    output->state = finished ? State::finished : State::done;

    if (finished)
        ++waiting;

    juce::StringArray released;
    auto& next = folder->second.next;

    // With a, b and c expected, b finishing first releases nothing and waits; when a finishes, a
    // and b are released together and next stands at c.
    for (; next < outputs.size() && outputs[next].state != State::expected; ++next)
    {
        if (outputs[next].state == State::finished)
        {
            released.add (outputs[next].path);
            --waiting;
        }

        // Marked done so that releaseAll() does not release it a second time.
        outputs[next].state = State::done;
    }

    return released;
}

juce::StringArray OutputPlacement::releaseAll()
{
    juce::StringArray released;

    for (auto& [folderPath, folder] : folders)
    {
        for (auto& output : folder.outputs)
        {
            if (output.state == State::finished)
                released.add (output.path);

            output.state = State::done;
        }

        // Past the end, with no output left as expected: one that still ends as finished after
        // this is released at once.
        folder.next = folder.outputs.size();
    }

    waiting = 0;
    return released;
}
