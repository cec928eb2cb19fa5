#pragma once

#include <juce_core/juce_core.h>

/** The files the program converts, by their names' extensions. Window-free; any thread. */
namespace InputFormats
{
/** The extensions of the audio and video files the list takes, lower case, each one a
    container that the FFmpeg of Debian 12 demuxes and whose audio it decodes. The first
    eleven are ".wav", ".ogg", ".au", ".aac", ".ec3", ".caf", ".aif", ".ape", ".mp3", ".wma"
    and ".flac"; audio formats follow, then video containers from ".mp4" on.
*/
juce::StringArray acceptedExtensions();

/** The extensions of the playlists the list takes, lower case: ".m3u" and ".m3u8". A
    playlist is not converted: after the run's conversions it is written beside their
    outputs, each entry pointing at its output. */
juce::StringArray playlistExtensions();

/** True when the path ends with a playlist's extension, whatever its case. */
bool isPlaylist (const juce::String& path);
} // namespace InputFormats
