#pragma once

#include <juce_core/juce_core.h>

/**
    The input file list: the text of the panel's list editor, one full path per line, and
    the rules for adding dropped or chosen files to it. Window-free.
*/
namespace InputFileList
{

/** The audio file extensions the list accepts, lower case, in the order they are tested:
    ".wav", ".ogg", ".au", ".aac", ".ec3", ".caf", ".aif", ".ape", ".mp3", ".wma", ".flac".
*/
juce::StringArray acceptedExtensions();

/** The accepted extensions as a file pattern, "*.wav;*.ogg;...;*.flac": the filter of the
    add-files chooser.
*/
juce::String audioFilePattern();

/** True when the path, in lower case, ends with one of the accepted extensions. */
bool hasAcceptedExtension (const juce::String& path);

/** Every file (not folder) with an accepted extension, whatever its case, in folder and
    all its subfolders, sorted by full path (numbers in natural order) so that a folder
    always adds its files in the same order. Links to folders that would form a cycle are
    not followed.
*/
juce::StringArray findAudioFiles (const juce::File& folder);

/** Adds dropped paths to the list text and returns the new text.

    A dropped folder adds its audio files (findAudioFiles); a dropped path with an accepted
    extension is added as given, whether it exists or not. A path equal to a line that was
    in the list before the drop is not added again; equal paths within one drop all are.
    The existing text is trimmed, and the additions follow it after a line feed; when
    nothing is added to a non-empty list, the text therefore ends with a line feed.
*/
juce::String mergeDroppedFiles (const juce::String& existingListText, const juce::StringArray& droppedPaths);

} // namespace InputFileList
