#pragma once

#include <Localisation.h>
#include <juce_core/juce_core.h>
#include <juce_myModule/juce_myModule.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

/**
    What a simple player trips on in a card that was filled elsewhere: WAV files that are not
    canonical, audio in another format than the chosen one, folders out of the player's
    order, names a FAT card cannot take, metadata files of other systems and the leftovers of
    a stopped run.

    Two halves: read() looks at a card and records what it saw (Card), changing nothing;
    judge() turns that record into findings, a pure function that the tests hold to a table
    of cards made of values. Window-free; any thread.
*/
namespace CardCheck
{
//==============================================================================
/** What was read of a RIFF/WAVE file: its chunks and its "fmt " body. */
struct WavFacts
{
    juce::RiffLayout layout;
    std::vector<juce::uint8> format; ///< the first up to 40 bytes of the first "fmt " body
};

/** One name in a folder, as it was read. */
struct Entry
{
    enum class Type
    {
        file,
        folder,
        other ///< a link, FIFO, device: looked at no further
    };

    std::string name; ///< bytes
    Type type = Type::file;
    juce::int64 size = 0;
    bool readable = true;
    std::vector<juce::uint8> head; ///< the first bytes of a file that was opened (up to 16)
    std::optional<WavFacts> wav;   ///< for a file that starts "RIFF....WAVE"
};

/** A folder, its entries in directory order. */
struct Folder
{
    std::string path; ///< bytes
    bool readable = true;
    std::vector<Entry> entries;
};

/** Everything read of a card. */
struct Card
{
    std::string top; ///< bytes
    std::vector<Folder> folders;
    bool keepsCreationOrder = false; ///< FAT or exFAT: players read the directory order
    std::optional<juce::int64> freeBytes;
};

/** The format the current choices give; 0 (or none) where a choice leaves it open. */
struct Target
{
    int sampleRate = 0;
    int bits = 0;
    int channels = 0;
    std::optional<bool> isFloat;
};

/** The target that FFmpeg option arguments give ("-ar 44100 -acodec pcm_s16le -ac 2"). */
Target targetFromArguments (const juce::String& ffmpegArguments);

//==============================================================================
/** The kinds of finding, in the order the last line counts them. */
enum class Kind
{
    notCanonical,    ///< a WAV whose header is not the 44-byte canonical one
    notChosenFormat, ///< audio in another rate, bit depth, channels or container
    notInOrder,      ///< a folder whose files are not in the player's order
    badName,         ///< a name a FAT card or the player cannot take
    caseClash,       ///< a name that differs from another only in case
    metadata,        ///< files other systems leave for themselves
    leftover,        ///< what a stopped run of this program left
    empty,
    unreadable,
};

inline constexpr int numKinds = (int) Kind::unreadable + 1;

/** What --fix does about a finding. */
enum class Mend
{
    none,            ///< for the user: a name, an empty or unreadable file
    rewrite,         ///< the canonical rewrite in place; the samples stay
    rewriteToTheEnd, ///< as rewrite, keeping the samples past the size the header gives
    convert,         ///< FFmpeg with the current choices, into the file's place
    remove,          ///< the file or folder goes
    putBack,         ///< the files waiting in a folder of a stopped reordering go back
    reorder          ///< the folder's files are put in the player's order
};

struct Finding
{
    Kind kind;
    std::string name; ///< the entry's name (bytes); empty for the folder itself
    LocalisableText what;
    Mend mend = Mend::none;
};

struct FolderReport
{
    std::string path; ///< bytes
    std::vector<Finding> findings;
};

struct Report
{
    std::vector<FolderReport> folders; ///< only folders with findings, in reading order
    std::array<int, numKinds> counts{};
    std::optional<juce::int64> freeBytes;

    bool isClean() const;

    /** Whether --fix (the window's "Mend the card") would change something. */
    bool hasMendable() const;

    /** The report for the user: per folder its path and a line per finding, then the free
        space, then one line that counts each kind. Translated. */
    juce::String text() const;

    /** The last line: what was found, kind by kind, or that nothing was. Translated. */
    juce::String countsLine() const;
};

/** The findings of a card for the target. Pure: reads nothing but its arguments. */
Report judge (const Card& card, const Target& target);

//==============================================================================
/** Reads the folder top (bytes) and everything below it as judge() needs it, changing
    nothing: names in directory order, sizes, the first bytes and the chunk list of WAV
    files, the file system's order rule and free space. Folders of metadata and leftovers
    are not gone into. */
Card read (const std::string& top);

/** The card as read() would read it now, after changes whose extent is known: only the
    folders in changedFolders are listed again, and of their entries only those whose paths
    are in changedFiles, or that are new, are read; the rest is taken from earlier. A FUSE
    card pays a round trip to its driver for every name looked up, so a --fix reads again
    only what it touched. */
Card readAgain (const Card& earlier,
                const std::set<std::string>& changedFolders,
                const std::set<std::string>& changedFiles);

/** Two lengths of sound (bytes at byteRate) in seconds, with as few decimals as tell them
    apart: "1.0" and "3.0", "0.011" and "0.009". */
std::pair<juce::String, juce::String>
secondsTexts (juce::int64 first, juce::int64 second, juce::int64 byteRate);

/** True when the first bytes are those of an AppleDouble file (macOS's "._name"). */
bool isAppleDouble (const std::vector<juce::uint8>& head);

/** The audio extensions (".mp3", ...) whose files a card's player needs converted;
    lower case. Video containers are left out: a card's video is the user's. */
const juce::StringArray& audioExtensions();
} // namespace CardCheck
