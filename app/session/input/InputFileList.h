#pragma once

#include <juce_core/juce_core.h>

/**
    The input file list: the text of the panel's list editor, one full path per line, and
    the rules for adding dropped or chosen files to it. Window-free.
*/
namespace InputFileList
{

/** The accepted extensions (InputFormats::acceptedExtensions) as the add-files chooser's filter:
   "*.[wW][aA][vV];...". The chooser (zenity) matches its patterns case by case, so each letter is a class of
   its lower and upper case, and "A.MP3" or "b.Flac" are offered too.
*/
juce::String audioFilePattern();

/** True when the path ends with one of the accepted extensions, whatever its case. */
bool hasAcceptedExtension (const juce::String& path);

/** A file or folder that a drop or a folder search did not add to the list, and why. */
struct NotAdded
{
    enum class Reason
    {
        notAudio,       ///< no audio or video extension
        notRegularFile, ///< a FIFO, socket or device, whatever its name
        unreadable,     ///< a folder that cannot be listed, a link that leads nowhere, ...
        convertedFiles  ///< a "QEV_Wav" folder: the program's own outputs
    };

    juce::String path; ///< path text (juce::PathText)
    Reason reason = Reason::notAudio;
    juce::String systemError; ///< for unreadable: the system's reason
};

/** The files below a folder: those the list takes, and what was left out, by name. */
struct FolderContents
{
    juce::StringArray audioFiles; ///< path texts, playlists among them
    juce::Array<NotAdded> notAdded;
};

/** Every regular file in folder and all its subfolders with an accepted extension or a
    playlist's (InputFormats::isPlaylist), whatever its case, as path texts (juce::PathText: names that are no
   UTF-8 text, or hold line feeds, keep their exact bytes), sorted by full path (numbers in natural order) so
    that a folder always adds its files in the same order. Everything else is named in
    notAdded: other files, FIFOs and devices, what cannot be read, and "QEV_Wav" folders,
    which hold converted files and are passed over whole, so that a second run never takes
    its own outputs as inputs; so are the folders in passOver (path texts: the chosen
    output folder). Links to folders are followed once: a folder reached again
    (a cycle, or two links to one folder) is not searched again.
*/
FolderContents searchFolder (const juce::File& folder, const juce::StringArray& passOver = {});

/** What a drop did to the list. */
struct DropResult
{
    /** The new list text. */
    juce::String listText;

    /** Every dropped path and every file in a dropped folder that the list did not take,
        with its reason; a passed-over "QEV_Wav" folder is one entry. */
    juce::Array<NotAdded> notAdded;

    /** The dropped paths that are folders: a chosen output folder keeps their structure. */
    juce::StringArray droppedFolders;

    /** The files among notAdded: everything but passed-over folders. */
    int filesNotAdded = 0;

    /** One short line for the info line: how many were not added and why, translated;
        empty when all were added. */
    juce::String message;
};

/** Adds dropped paths (path texts) to the list text.

    A dropped folder adds its audio files and playlists (searchFolder); a dropped path with
    an accepted extension, or a playlist's, is added as given, whether it exists or not, unless it names
   something that is not a regular file (a FIFO, say). Every other dropped path, and every other file in a
    dropped folder, is named in notAdded. A path equal to a line that was in the list before
    the drop is not added again; equal paths within one drop all are. The existing text is
    trimmed, and the additions follow it after a line feed; when nothing is added to a
    non-empty list, the text therefore ends with a line feed.
*/
DropResult addDroppedFiles (const juce::String& existingListText,
                            const juce::StringArray& droppedPaths,
                            const juce::StringArray& passOver = {});

/** The log's account of what a drop left out: one heading per reason, translated, and
    under it each path, indented; empty when nothing was left out.
*/
juce::String notAddedLogText (const juce::Array<NotAdded>& notAdded,
                              const juce::String& heading = juce::translate ("Not added to the list"));

/** The reason as the log and the command line name it, translated. */
juce::String describe (const NotAdded& entry);

/** "3 files were not added to the list: not an audio or video format", translated; empty
    for 0.
*/
juce::String filesNotAddedMessage (int count);

} // namespace InputFileList
