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
} // namespace InputFormats
