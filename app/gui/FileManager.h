#pragma once

#include <juce_core/juce_core.h>

/** Shows a folder in the desktop's file manager. */
namespace FileManager
{
/** Opens the folder (a path text, juce::PathText) with xdg-open, which asks the desktop's
    file manager; the folder reaches it as its exact bytes, as one argument, through no
    shell. Returns at once; false when xdg-open could not be started.
*/
bool openFolder (const juce::String& folder);
} // namespace FileManager
