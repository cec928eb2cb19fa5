#pragma once

#include <juce_core/juce_core.h>

/**
    The input file list: the text of the panel's list editor, one full path per line, and
    the rules for adding dropped or chosen files to it. Window-free.
*/
namespace InputFileList
{

/** The extensions of the audio and video files the list takes, lower case, each one a
    container that the FFmpeg of Debian 12 demuxes and whose audio it decodes. The first
    eleven are ".wav", ".ogg", ".au", ".aac", ".ec3", ".caf", ".aif", ".ape", ".mp3", ".wma"
    and ".flac"; audio formats follow, then video containers.
*/
juce::StringArray acceptedExtensions();

/** The accepted extensions as the add-files chooser's filter: "*.[wW][aA][vV];...". The
    chooser (zenity) matches its patterns case by case, so each letter is a class of its
    lower and upper case, and "A.MP3" or "b.Flac" are offered too.
*/
juce::String audioFilePattern();

/** True when the path ends with one of the accepted extensions, whatever its case. */
bool hasAcceptedExtension (const juce::String& path);

/** The files below a folder: those the list takes, and how many others there were. */
struct FolderContents
{
    juce::StringArray audioFiles;
    int otherFiles = 0;
};

/** Every file (not folder) in folder and all its subfolders: those with an accepted
    extension, whatever its case, sorted by full path (numbers in natural order) so that a
    folder always adds its files in the same order, and the count of all the others. Links
    to folders that would form a cycle are not followed.
*/
FolderContents searchFolder (const juce::File& folder);

/** searchFolder's audio files alone. */
juce::StringArray findAudioFiles (const juce::File& folder);

/** What a drop did to the list. */
struct DropResult
{
    /** The new list text. */
    juce::String listText;

    /** The dropped paths and the files in the dropped folders that the list does not take. */
    int filesNotAdded = 0;

    /** Says how many files were not added and why, translated; empty when all were added. */
    juce::String message;
};

/** Adds dropped paths to the list text.

    A dropped folder adds its audio files (searchFolder); a dropped path with an accepted
    extension is added as given, whether it exists or not. Every other dropped path, and
    every other file in a dropped folder, is counted as not added. A path equal to a line
    that was in the list before the drop is not added again; equal paths within one drop
    all are. The existing text is trimmed, and the additions follow it after a line feed;
    when nothing is added to a non-empty list, the text therefore ends with a line feed.
*/
DropResult addDroppedFiles (const juce::String& existingListText, const juce::StringArray& droppedPaths);

/** addDroppedFiles' new list text alone. */
juce::String mergeDroppedFiles (const juce::String& existingListText, const juce::StringArray& droppedPaths);

/** "3 files were not added to the list: not an audio or video format", translated; empty
    for 0.
*/
juce::String filesNotAddedMessage (int count);

} // namespace InputFileList
