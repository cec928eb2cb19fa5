#pragma once

#include "RunTypes.h"

#include <RunOutputs.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

/**
    The playlists of a run: taken out of the list before it is planned (they are no
    conversions), and written once the run's files have ended, each into the folder where
    the output of a file beside it goes, its entries pointing at the outputs there
    (PlaylistRewriter). A playlist is written whole: under a temporary name first, then
    renamed over the old one, and only when its bytes would change. Window-free; the
    session runs it on the thread that finishes the run, before the card's order and flush.
*/
namespace PlaylistStep
{
/** The playlist lines of a list (InputFormats::isPlaylist), each once, in list order. */
juce::StringArray playlistsIn (const juce::String& listText);

/** The list without its playlist lines. */
juce::String withoutPlaylists (const juce::String& listText);

/** What the run did, as the playlists meet it. */
struct Run
{
    /** The playlist lines (path texts). */
    juce::StringArray playlists;

    RunOutputs::Destination destination;

    /** Every line of the list that is no playlist (path texts). */
    juce::StringArray listedInputs;

    /** The output planned for each input converted or up to date (path texts). */
    std::map<juce::String, juce::String> plannedOutputs;

    /** Whether an input's output stands once the run has ended: converted, or up to date. */
    std::function<bool (const juce::String& input)> hasItsOutput;

    /** The run was stopped: no playlist is written, what stands stays as it is. */
    bool stopped = false;

    /** The playlists whose output folder another run holds, and why: they are not written. */
    std::map<juce::String, juce::String> heldByAnotherRun;
};

/** The folder a playlist (a list line) goes into: where the run puts the output of a file
    beside it, or would. */
juce::String outputFolderFor (const juce::String& playlist, const Run& run);

/** Writes every playlist of the run; what became of each, in list order. */
std::vector<PlaylistOutcome> writePlaylists (const Run& run);

/** The log's block on a playlist: where it went and how many entries it holds, then each
    entry left out with its reason; or why it was not written. Translated. */
juce::String logText (const PlaylistOutcome& outcome);
} // namespace PlaylistStep
