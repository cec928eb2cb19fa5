#pragma once

#include <juce_core/juce_core.h>

#include <string>

/**
    Where a run's outputs go, as the session writes them and the card layer reads them: the
    destination of a run, the folders the program names, and the readable name of a name
    that is no UTF-8 text. Window-free; any thread.
*/
namespace RunOutputs
{
/** Name of the folder, created beside each input file, that receives the converted files. */
inline constexpr const char* outputFolderName = "QEV_Wav";

/** The hidden folder, at the top of a chosen output folder, where FFmpeg writes the run's
    outputs until they are complete: they take their names in the folders the player reads
    only when finished, in the player's order, and nothing half-written ever holds a slot
    there. */
inline constexpr const char* unfinishedFolderName = ".qev-unfinished";

/** Where the outputs of a run go. */
struct Destination
{
    /** The chosen folder (a path text), the device's card say; empty: a "QEV_Wav" folder
        beside each input. */
    juce::String folder;

    /** Dropped folders (path texts): an input below one of them keeps its place in it,
        below the folder's own name, when a folder is chosen. */
    juce::StringArray droppedFolders;
};

/** A file name for the bytes of a name that may not be UTF-8 text. Well-formed UTF-8 is
    kept as it is. Other names are read in the legacy encoding of the interface language
    (GB18030 for Simplified Chinese, Big5 for Traditional Chinese, Windows-1252 otherwise),
    as Windows archives write them, when every byte decodes to a character that is not a
    control character; otherwise each byte that is no UTF-8 becomes "_".
*/
juce::String readableFileName (const std::string& nameBytes);

/** The legacy encoding of the interface language, as iconv names it: what Windows writes
    names and playlists in ("GB18030", "BIG5", "WINDOWS-1252"). */
const char* legacyNameEncoding();

/** A file name (bytes) without its last extension: "song.mp3" gives "song", ".mp3" an
    empty name, and a name without a dot stays whole. */
std::string stemOf (const std::string& nameBytes);
} // namespace RunOutputs
