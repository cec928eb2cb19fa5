/*
 * Holds the files in one vector, found by input path and by gain group through stored positions,
 * next to a count per group of files still unmeasured. A path moves from toMeasure to measuring
 * when taken, then leaves through measured(), which lowers its group's count, or giveBack(), which
 * puts it in front again. At a count of zero waitsFor turns false and decidedFor can work out the
 * gain.
 */
#include "LoudnessQueue.h"

#include <algorithm>

void LoudnessQueue::begin (const LoudnessMatch::Settings& runSettings,
                           const std::set<juce::String>& stillQueued,
                           const juce::String& ffmpegPath)
{
    settings = runSettings;
    auto kept = std::move (files);
    clear();

    // Adding each kept file afresh rebuilds positions and counts, and a file still being measured
    // when the run stopped lands in toMeasure again.
    for (auto& file : kept)
    {
        if (stillQueued.count (file.inputPath) == 0)
            continue;

        if (!file.measured.has_value() && ffmpegPath.isNotEmpty())
            file.measuringCommand =
                LoudnessMatch::measuringCommandLine (ffmpegPath, file.inputPath, file.baseOptions);

        add (std::move (file));
    }
}

void LoudnessQueue::clear()
{
    files.clear();
    indexOf.clear();
    groups.clear();
    unmeasuredIn.clear();
    toMeasure.clear();
    measuring.clear();
    alone.clear();
}

void LoudnessQueue::add (File file)
{
    // A duplicate would raise its group's count twice while measured() lowers it once, so the
    // group would wait for good.
    if (indexOf.count (file.inputPath) != 0)
        return;

    const auto group = groupOf (file);
    indexOf[file.inputPath] = files.size();
    groups[group].push_back (files.size());
    auto& unmeasured = unmeasuredIn[group];

    if (!file.measured.has_value())
    {
        ++unmeasured;
        toMeasure.push_back (file.inputPath);
    }

    files.push_back (std::move (file));
}

const LoudnessQueue::File& LoudnessQueue::takeNextToMeasure()
{
    jassert (!toMeasure.empty());
    // A copy, as the erase destroys the element; the reference returned holds until files next
    // grows or is cleared.
    const auto input = toMeasure.front();
    toMeasure.erase (toMeasure.begin());
    measuring.insert (input);
    return files[indexOf.at (input)];
}

void LoudnessQueue::measured (const juce::String& inputPath, const LoudnessMatch::Measurement& measurement)
{
    measuring.erase (inputPath);
    const auto found = indexOf.find (inputPath);

    if (found == indexOf.end())
        return;

    auto& file = files[found->second];

    // Only a file's first figures lower the count: an album of three goes 3, 2, 1, 0, and figures
    // sent again just replace the old ones.
    if (!file.measured.has_value())
        --unmeasuredIn[groupOf (file)];

    file.measured = measurement;
}

void LoudnessQueue::giveBack (const juce::String& inputPath, bool measureAlone)
{
    // Only a path under measuring returns, so giving it back twice does not queue it twice.
    if (measuring.erase (inputPath) != 0)
        toMeasure.insert (toMeasure.begin(), inputPath);

    if (measureAlone)
        alone.insert (inputPath);
}

bool LoudnessQueue::waitsFor (const juce::String& inputPath) const
{
    const auto found = indexOf.find (inputPath);

    if (found == indexOf.end())
        return false;

    const auto unmeasured = unmeasuredIn.find (groupOf (files[found->second]));
    return unmeasured != unmeasuredIn.end() && unmeasured->second > 0;
}

std::optional<LoudnessQueue::Decided> LoudnessQueue::decidedFor (const juce::String& inputPath) const
{
    const auto found = indexOf.find (inputPath);

    if (found == indexOf.end() || waitsFor (inputPath))
        return std::nullopt;

    const auto& file = files[found->second];
    // waitsFor was false, so each file of the group has its figures and can be dereferenced here
    // and below.
    const auto& own = *file.measured;
    std::optional<LoudnessMatch::Measurement> album;
    int albumFiles = 0;
    Decided decided;

    if (file.album.isNotEmpty())
    {
        std::vector<LoudnessMatch::Measurement> members;

        for (const auto index : groups.at (groupOf (file)))
            members.push_back (*files[index].measured);

        album = LoudnessMatch::albumOf (members);
        albumFiles = (int) members.size();
    }

    // A file without figures of its own keeps its level, even in an album: its peak is not
    // known, so no gain is safe for it.
    if (own.usable && (!album.has_value() || album->usable))
        decided.gain = LoudnessMatch::gainFor (album.has_value() ? *album : own, settings);

    decided.optionArguments = decided.gain.applies && decided.gain.decibels != 0.0
                                  ? LoudnessMatch::withExtraGain (file.baseOptions, decided.gain.decibels)
                                  : file.baseOptions;
    decided.logLine = LoudnessMatch::logText (own, album, albumFiles, decided.gain, settings);
    return decided;
}
