#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

/**
    An M3U playlist of the inputs rewritten for their outputs: each entry that names a file
    the run converted points at that file's output instead, by a path relative to where the
    rewritten playlist goes; every other entry is left out, with its reason. Comment lines
    (#EXTM3U, #EXTINF, ...) and blank lines are kept byte for byte, and so are each line's
    ending (LF or CRLF), a byte order mark and the playlist's encoding: UTF-8, or, for an
    .m3u whose bytes are no UTF-8, the legacy encoding Windows writes it in, in which the
    new entries are written too. An #EXTINF says what the entry after it is: it goes with an
    entry that is left out.

    Bad input stays harmless: a URL, an absolute path outside the dropped folders, a ".."
    that leaves them and a link that leads out of them are left out without any file being
    opened; only the names an entry leads to are looked up (the file's type and its real
    path), and only inside the dropped folders or at an input of the run. A name spelled in
    another case than the disk's (a playlist made on Windows) is looked for in the folders
    on its way, each listed only when it lies inside the dropped folders. Nothing here
    writes. Window-free; any thread.
*/
class PlaylistRewriter
{
public:
    /** Why an entry is not in the rewritten playlist. */
    enum class LeftOut
    {
        url,               ///< a URL (http://, file://, ...), not a file of the library
        outsideTheFolders, ///< outside the dropped folders (absolute, by "..", or through a link)
        noSuchFile,        ///< no file of that name
        notAFile,          ///< a folder, a device, ...
        notInTheRun,       ///< a file in the dropped folders that the run did not list
        notConverted,      ///< a file of the run that has no output (failed, skipped, ...)
        notInTheEncoding,  ///< its output's name cannot be written in the playlist's encoding
        notOnALine         ///< its output's path holds a line break: no playlist line holds it
    };

    /** The reason as the log names it, translated. */
    static juce::String describe (LeftOut reason);

    /** An entry left out: its line (1 for the first), its text as it can be shown, why. */
    struct Omission
    {
        int lineNumber = 0;
        juce::String entry;
        LeftOut reason = LeftOut::noSuchFile;
    };

    /** What a file is, as an entry leads to it: looked up (lexical path, bytes), it exists
        as a regular file at a real path (links resolved), or not. */
    struct Lookup
    {
        enum class Kind
        {
            regularFile,
            missing,
            notAFile
        };

        Kind kind = Kind::missing;
        std::string realPath;
    };

    /** Looks a path up on the disk (stat and realpath). */
    static Lookup lookUp (const std::string& path);

    /** The run as the playlist meets it. Paths are bytes. */
    struct Run
    {
        /** The folder the playlist is in, as the list names it: relative entries start here. */
        std::string playlistFolder;

        /** The dropped folders, as given: the entries may lead anywhere inside them. */
        std::vector<std::string> droppedFolders;

        /** Every file the run listed, by its real path: its output (a path), or empty when
            it has none. An entry may name these wherever they are. */
        std::map<std::string, std::string> outputOfInput;

        /** The listed paths (lexically whole, as the list has them) of those files, so that
            one outside the dropped folders is looked up at all. */
        std::vector<std::string> listedPaths;

        /** The folder the rewritten playlist goes into: its entries are relative to it. */
        std::string outputFolder;

        /** The encoding of an .m3u whose bytes are no UTF-8, as iconv names it. */
        std::string legacyEncoding = "WINDOWS-1252";

        /** How a path is looked up; lookUp unless a test says otherwise. */
        std::function<Lookup (const std::string&)> look = lookUp;
    };

    struct Result
    {
        std::string bytes;             ///< the rewritten playlist
        int entries = 0;               ///< entries it holds
        std::vector<Omission> leftOut; ///< in the order of the lines
        bool legacyEncoding = false;   ///< read and written in Run::legacyEncoding
    };

    /** The playlist (its bytes; isM3u8 for an .m3u8, which is UTF-8 whatever its bytes)
        rewritten for the run. */
    static Result rewrite (const std::string& playlist, bool isM3u8, const Run& run);

    /** A path with "." and ".." taken out and its slashes made single, by its text alone
        (bytes, absolute); nothing when ".." would climb above the root. */
    static std::optional<std::string> lexicallyNormal (const std::string& absolutePath);

    /** The path of target relative to folder (both absolute and lexically normal, bytes):
        "../CD2/x.wav". */
    static std::string relativePath (const std::string& folder, const std::string& target);
};
