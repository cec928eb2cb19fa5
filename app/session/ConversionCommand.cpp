#include "ConversionCommand.h"
#include "SoundQuality.h"

#include "Localisation.h"
#include "PlayerOrder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <functional>
#include <iconv.h>
#include <locale.h>
#include <optional>
#include <set>
#include <map>
#include <stdlib.h>
#include <sys/stat.h>
#include <vector>

namespace ConversionCommand
{

namespace
{
bool isWellFormedUtf8 (const char* text)
{
    return juce::PathText::isWellFormedUtf8 (text, std::strlen (text));
}

// True when both paths name one file, however it is reached (links, "QEV_Wav" being a
// link to the input's own folder, ...): deleting or writing one would destroy the other.
bool isSameFile (const juce::String& first, const juce::String& second)
{
    struct stat firstInfo, secondInfo;

    return ::stat (juce::PathText::toBytes (first).c_str(), &firstInfo) == 0
           && ::stat (juce::PathText::toBytes (second).c_str(), &secondInfo) == 0
           && firstInfo.st_dev == secondInfo.st_dev && firstInfo.st_ino == secondInfo.st_ino;
}

/** Which file a path names, links followed; unknown when there is none. */
struct FileIdentity
{
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

FileIdentity identityOf (const juce::String& path)
{
    struct stat info;

    if (::stat (juce::PathText::toBytes (path).c_str(), &info) != 0)
        return {};

    return { true, info.st_dev, info.st_ino };
}

/** The real path of a folder (links resolved), as a path text; for a folder that does
    not exist yet, its parent's real path and its name, so that a "QEV_Wav" still to be
    made is keyed as it will be.
*/
juce::String realFolderText (const juce::String& folderText)
{
    char resolved[PATH_MAX];

    if (::realpath (juce::PathText::toBytes (folderText).c_str(), resolved) != nullptr)
        return juce::PathText::fromBytes (resolved, std::strlen (resolved));

    const juce::File folder (folderText);
    const auto parent = folder.getParentDirectory().getFullPathName();

    if (parent != folderText && ::realpath (juce::PathText::toBytes (parent).c_str(), resolved) != nullptr)
        return juce::File::addTrailingSeparator (juce::PathText::fromBytes (resolved, std::strlen (resolved)))
               + folder.getFileName();

    return folderText;
}

/** A text as a card's file system compares names: every character of UTF-16's first plane
    in upper case by Unicode's simple mapping, as exFAT's up-case table has it (FAT's rule,
    ASCII letters alone, is part of it). towupper in the C locale, which the program keeps,
    knows ASCII only: the mapping comes from the C.UTF-8 locale, made once.
*/
juce::String foldedForCard (const juce::String& text)
{
    static const locale_t unicode = ::newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
    juce::String folded;
    folded.preallocateBytes (text.getNumBytesAsUTF8() + 1);

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const auto upper = c > 0xffff                ? c
                           : unicode != (locale_t) 0 ? (juce::juce_wchar)::towupper_l ((wint_t) c, unicode)
                                                     : juce::CharacterFunctions::toUpperCase (c);
        // A mapping out of the first plane is none the card makes.
        folded += juce::String::charToString (upper > 0xffff ? c : upper);
    }

    return folded;
}

/** What tells files apart as places to write: the real path of the folder (links
    resolved) and the name, folded as a card folds them (foldedForCard), since a player's
    file system holds "A.wav" and "a.wav", or "É.wav" and "é.wav" on exFAT, as one file.
*/
juce::String outputKeyOf (const juce::File& file)
{
    return foldedForCard (
        juce::File::addTrailingSeparator (realFolderText (file.getParentDirectory().getFullPathName()))
        + file.getFileName());
}

/** True when a name fits on a card and in Linux: 255 UTF-16 units there, 255 bytes here. */
bool fitsOnCard (const juce::String& name)
{
    return name.getNumBytesAsUTF8() <= NAME_MAX
           && juce::CharPointer_UTF16::getBytesRequiredFor (name.getCharPointer()) / 2 <= 255;
}

/** The name with " (number)" before its extension ("a_b.wav" gives "a_b (2).wav"), which a
    file manager and the player's order (PlayerOrder::comesBefore) put after the name itself;
    the part before it is cut between characters so that the whole still fits (fitsOnCard).
*/
juce::String numberedName (const juce::String& name, int number, bool hasExtension)
{
    const auto dot = hasExtension ? name.lastIndexOfChar ('.') : -1;
    auto stem = dot > 0 ? name.substring (0, dot) : name;
    const auto extension = dot > 0 ? name.substring (dot) : juce::String();
    const auto suffix = " (" + juce::String (number) + ")";

    while (!fitsOnCard (stem + suffix + extension) && stem.isNotEmpty())
        stem = stem.dropLastCharacters (1);

    return stem + suffix + extension;
}

/** True when the output could not be created under its name: a name longer than a file
    name may be, or a path longer than the system takes.
*/
bool isNameTooLong (const juce::File& output)
{
    return output.getFileName().getNumBytesAsUTF8() > NAME_MAX
           || output.getFullPathName().getNumBytesAsUTF8() >= PATH_MAX;
}

/** Where a folder of the inputs goes on the card: given the source folder (a path text),
    the card folder it goes into and its card-safe name, the card folder's path text. */
using FolderPlacer = std::function<
    juce::String (const juce::String& source, const juce::String& parent, const juce::String& name)>;

/** The folder an input's output goes into, as a path text. Below a dropped folder, each
    folder's place is placeFolder's, or its card-safe name when there is none. */
juce::String outputFolderFor (const juce::File& input,
                              const Destination& destination,
                              const FolderPlacer& placeFolder = {})
{
    if (destination.folder.isEmpty())
        return input.getParentDirectory().getChildFile (outputFolderName).getFullPathName();

    const auto line = input.getFullPathName();
    juce::String longestRoot;

    for (const auto& root : destination.droppedFolders)
    {
        const auto withSlash = juce::File::addTrailingSeparator (root);

        if (line.startsWith (withSlash) && root.length() > longestRoot.length())
            longestRoot = root;
    }

    auto folder = destination.folder;

    if (longestRoot.isEmpty())
        return folder;

    // A dropped folder keeps its structure below its own name, in names the card takes.
    const auto relative = juce::File (longestRoot).getFileName() + "/"
                          + input.getParentDirectory().getFullPathName().substring (longestRoot.length());
    auto source = juce::File (longestRoot).getParentDirectory().getFullPathName();

    for (const auto& component : juce::StringArray::fromTokens (relative, "/", ""))
    {
        if (component.isEmpty())
            continue;

        source = juce::File::addTrailingSeparator (source) + component;
        const auto name = juce::PathText::fromBytes (
            cardSafeName (readableFileName (juce::PathText::toBytes (component)), false).toStdString());
        folder = placeFolder ? placeFolder (source, folder, name)
                             : juce::File::addTrailingSeparator (folder) + name;
    }

    return folder;
}

/** The output named by outputBaseNameBytes and ".wav" in a folder (a path text). */
juce::File outputFileNamed (const juce::String& folder,
                            const std::string& outputBaseNameBytes,
                            const Destination& destination)
{
    auto name = readableFileName (outputBaseNameBytes) + ".wav";

    if (destination.folder.isNotEmpty())
        name = cardSafeName (name, true);

    // Appended as text: getChildFile would read a name such as "~x.wav" as a home folder.
    return juce::File (juce::File::addTrailingSeparator (folder)
                       + juce::PathText::fromBytes (name.toStdString()));
}

/** The input's file name without its last extension, as bytes. Not
    File::getFileNameWithoutExtension: it keeps ".mp3" whole, where the name without its
    last extension is empty. */
std::string stemBytesOf (const juce::File& input)
{
    const auto fileName = juce::PathText::toBytes (input.getFileName());
    const auto lastDot = fileName.rfind ('.');
    return lastDot != std::string::npos ? fileName.substr (0, lastDot) : fileName;
}

/** The output's name were no rule to change it: the input's name without its last
    extension, followed by ".wav". */
juce::String ownOutputName (const juce::File& input)
{
    const auto fileName = input.getFileName();
    const auto lastDot = fileName.lastIndexOfChar ('.');
    return (lastDot >= 0 ? fileName.substring (0, lastDot) : fileName) + ".wav";
}

const char* legacyNameEncoding()
{
    switch (installedTranslationTable())
    {
        case TranslationTable::simplifiedChinese: return "GB18030";
        case TranslationTable::traditionalChinese: return "BIG5";
        case TranslationTable::english: break;
    }

    return "WINDOWS-1252";
}

/** The bytes decoded from encoding, when every one of them makes a character that is not
    a control character. */
std::optional<std::string> decodeCleanly (const std::string& bytes, const char* encoding)
{
    const auto converter = ::iconv_open ("UTF-8", encoding);

    if (converter == (iconv_t) -1)
        return std::nullopt;

    std::string decoded (bytes.size() * 4 + 4, '\0');
    auto* in = const_cast<char*> (bytes.data());
    auto inLeft = bytes.size();
    auto* out = decoded.data();
    auto outLeft = decoded.size();
    const auto result = ::iconv (converter, &in, &inLeft, &out, &outLeft);
    ::iconv_close (converter);

    if (result == (size_t) -1 || inLeft != 0)
        return std::nullopt;

    decoded.resize (decoded.size() - outLeft);

    for (const auto c : decoded)
        if ((unsigned char) c < 0x20 || c == 0x7f)
            return std::nullopt;

    if (!juce::PathText::isWellFormedUtf8 (decoded.data(), decoded.size()))
        return std::nullopt;

    return decoded;
}
} // namespace

juce::String quoteForShell (const juce::String& text)
{
    juce::String quoted ("\"");
    quoted.preallocateBytes (text.getNumBytesAsUTF8() + 8);

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '\\' || c == '"' || c == '$' || c == '`')
            quoted << '\\';

        quoted << juce::String::charToString (c);
    }

    return quoted + "\"";
}

juce::StringArray splitArguments (const juce::String& argumentText)
{
    return juce::CommandLineTokeniser::words (argumentText);
}

juce::String quotePathForShell (const juce::String& pathText)
{
    const auto bytes = juce::PathText::toBytes (pathText);
    std::string quoted ("\"");
    auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto* end = p + bytes.size();

    while (p < end)
    {
        const auto length = juce::PathText::wellFormedSequenceLength (p, end);

        if (length == 0)
        {
            // The shell's printf makes the byte; the command line itself stays UTF-8 text.
            char octal[32];
            std::snprintf (octal, sizeof (octal), "$(printf '\\%03o')", *p);
            quoted += octal;
            ++p;
            continue;
        }

        if (*p == '\\' || *p == '"' || *p == '$' || *p == '`')
            quoted += '\\';

        quoted.append (reinterpret_cast<const char*> (p), (size_t) length);
        p += length;
    }

    quoted += '"';
    return juce::String::fromUTF8 (quoted.data(), (int) quoted.size());
}

juce::String readableFileName (const std::string& nameBytes)
{
    if (juce::PathText::isWellFormedUtf8 (nameBytes.data(), nameBytes.size()))
        return juce::String::fromUTF8 (nameBytes.data(), (int) nameBytes.size());

    if (const auto decoded = decodeCleanly (nameBytes, legacyNameEncoding()))
        return juce::String::fromUTF8 (decoded->data(), (int) decoded->size());

    std::string replaced;
    auto* p = reinterpret_cast<const unsigned char*> (nameBytes.data());
    const auto* end = p + nameBytes.size();

    while (p < end)
    {
        const auto length = juce::PathText::wellFormedSequenceLength (p, end);

        if (length == 0)
        {
            replaced += '_';
            ++p;
        }
        else
        {
            replaced.append (reinterpret_cast<const char*> (p), (size_t) length);
            p += length;
        }
    }

    return juce::String::fromUTF8 (replaced.data(), (int) replaced.size());
}

juce::String quoteArguments (const juce::String& argumentText)
{
    juce::StringArray quoted;

    for (const auto& word : splitArguments (argumentText))
        quoted.add (quoteForShell (word));

    return quoted.joinIntoString (" ");
}

juce::File outputFileFor (const juce::File& input, const Destination& destination)
{
    return outputFileNamed (outputFolderFor (input, destination), stemBytesOf (input), destination);
}

juce::File outputFileKeepingExtension (const juce::File& input, const Destination& destination)
{
    return outputFileNamed (outputFolderFor (input, destination),
                            juce::PathText::toBytes (input.getFileName()),
                            destination);
}

juce::String cardSafeName (const juce::String& name, bool keepExtension)
{
    juce::String safe;

    for (auto p = name.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        safe << (c < 0x20 || c == 0x7f || juce::String ("\"*:<>?\\|").containsChar (c)
                     ? juce::String ("_")
                     : juce::String::charToString (c));
    }

    juce::String extension;

    if (keepExtension && safe.lastIndexOfChar ('.') > 0)
    {
        extension = safe.fromLastOccurrenceOf (".", true, false);
        safe = safe.upToLastOccurrenceOf (".", false, false);
    }

    // The card drops trailing dots and spaces itself, so that two names would meet.
    safe = safe.trimCharactersAtEnd (". ");

    if (safe.isEmpty())
        safe = "_";

    // Names of DOS devices, with any extension, are not files on FAT.
    static const juce::StringArray reserved{ "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                             "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                             "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
    const auto base = safe.upToFirstOccurrenceOf (".", false, false).trimCharactersAtEnd (" ");

    if (reserved.contains (base, true))
        safe = base + "_" + safe.substring (base.length());

    // The stricter of the card's and Linux's limits, cut between characters.
    while (!fitsOnCard (safe + extension) && safe.isNotEmpty())
        safe = safe.dropLastCharacters (1).trimCharactersAtEnd (". ");

    return (safe.isEmpty() ? juce::String ("_") : safe) + extension;
}

juce::File temporaryOutputFor (const juce::File& output, const Destination& destination)
{
    if (destination.folder.isNotEmpty())
    {
        // Mixed (splitmix64's finaliser) so that paths differing only at their end differ in
        // the first digits too: FAT makes a file's short name from those, and slows down with
        // every name that shares them.
        auto hash = (unsigned long long) output.getFullPathName().hashCode64();
        hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9ULL;
        hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebULL;
        hash ^= hash >> 31;

        char name[32];
        std::snprintf (name, sizeof (name), "%016llx.wav.part", hash);
        return juce::File (juce::File::addTrailingSeparator (destination.folder) + unfinishedFolderName + "/"
                           + juce::String (name));
    }

    const auto name = juce::PathText::toBytes (output.getFileName());
    const auto folder = juce::File::addTrailingSeparator (output.getParentDirectory().getFullPathName());
    std::string temporary = "." + name + ".part";

    if (temporary.size() > NAME_MAX)
    {
        // Cut at a character's start, then tell cut names apart by a hash of the whole.
        auto keep = (size_t) NAME_MAX - 24;

        while (keep > 0 && ((unsigned char) name[keep] & 0xc0) == 0x80)
            --keep;

        char hash[24];
        std::snprintf (hash,
                       sizeof (hash),
                       "-%016llx",
                       (unsigned long long) juce::String (output.getFileName()).hashCode64());
        temporary = "." + name.substr (0, keep) + hash + ".part";
    }

    return juce::File (folder + juce::PathText::fromBytes (temporary));
}

juce::String buildCommandLine (const juce::String& ffmpegPath,
                               const juce::String& inputPath,
                               const juce::String& optionArguments,
                               const juce::String& outputPath)
{
    juce::StringArray parts{ "exec", quotePathForShell (ffmpegPath), "-i", quotePathForShell (inputPath) };

    const auto options = quoteArguments (SoundQuality::argumentsForInput (optionArguments, inputPath));

    if (options.isNotEmpty())
        parts.add (options);

    parts.add ("-f wav");
    parts.add (quotePathForShell (outputPath));
    parts.add ("-y");

    return parts.joinIntoString (" ");
}

bool isGroupableInput (const juce::String& inputPath, juce::int64& sizeOut)
{
    // Formats that hold one audio stream and nothing FFmpeg would convert instead.
    static const juce::StringArray oneStreamExtensions{ "wav", "mp3",  "flac", "aiff", "aif", "aifc", "au",
                                                        "snd", "w64",  "rf64", "wv",   "tta", "ape",  "mpc",
                                                        "ac3", "eac3", "ec3",  "dts",  "amr", "mp2",  "mpga",
                                                        "aac", "dsf",  "dff",  "caf" };
    const auto name = juce::File (inputPath).getFileName();
    const auto dot = name.lastIndexOfChar ('.');

    if (dot < 0 || !oneStreamExtensions.contains (name.substring (dot + 1).toLowerCase()))
        return false;

    struct stat info;

    if (::stat (juce::PathText::toBytes (inputPath).c_str(), &info) != 0 || !S_ISREG (info.st_mode)
        || info.st_size > maxShortInputBytes)
        return false;

    sizeOut = (juce::int64) info.st_size;
    return true;
}

int groupSizeFor (int shortFilesQueued, int lanes, int maxFiles)
{
    return juce::jlimit (1, juce::jmax (1, maxFiles), shortFilesQueued / (2 * juce::jmax (1, lanes)));
}

juce::String buildGroupCommandLine (const juce::String& ffmpegPath,
                                    const juce::StringArray& inputPaths,
                                    const juce::String& optionArguments,
                                    const juce::StringArray& outputPaths)
{
    jassert (inputPaths.size() == outputPaths.size());

    juce::StringArray parts{ "exec", quotePathForShell (ffmpegPath) };

    for (const auto& input : inputPaths)
        parts.add ("-i " + quotePathForShell (input));

    for (int k = 0; k < outputPaths.size(); ++k)
    {
        // Each output gets the options its input gets alone (the dither depends on the input).
        const auto options =
            quoteArguments (SoundQuality::argumentsForInput (optionArguments, inputPaths[k]));

        if (options.isNotEmpty())
            parts.add (options);

        const juce::String index (k);
        parts.add ("-map " + index + ":a:0 -map_metadata " + index + " -map_chapters " + index);
        parts.add ("-f wav");
        parts.add (quotePathForShell (outputPaths[k]));
    }

    parts.add ("-y");
    return parts.joinIntoString (" ");
}

ConversionPlan planConversions (const juce::String& inputListText,
                                const Destination& destination,
                                const juce::Array<juce::CommandRunner::CommandInfo>& queue,
                                const StepWatch& eachLine)
{
    // An input file that has a command: one left from the stopped run, or an earlier line.
    struct QueuedInput
    {
        juce::String path;
        int candidate; // its index in candidates, or -1 for a command from the stopped run
    };

    // A line naming a file, waiting for its output.
    struct Candidate
    {
        int lineIndex;
        juce::String line;
        juce::File plainOutput;
        juce::String plainOutputKey;
        juce::File output;       // once chosen
        juce::String skipReason; // or why it has none
    };

    // Folders of the inputs whose names meet on the card ("A:B" and "A_B", "Album" and
    // "album") are each a folder of their own there: the later one is numbered.
    std::map<juce::String, juce::String> cardFolderOfSource; // source folder -> card folder
    std::map<juce::String, juce::String> sourceOfCardFolder; // card folder key -> source folder
    const FolderPlacer placeFolder =
        [&] (const juce::String& source, const juce::String& parent, const juce::String& name)
    {
        if (const auto known = cardFolderOfSource.find (source); known != cardFolderOfSource.end())
            return known->second;

        for (int number = 1;; ++number)
        {
            const auto folder = juce::File::addTrailingSeparator (parent)
                                + (number == 1 ? name : numberedName (name, number, false));
            const auto key = foldedForCard (folder);

            if (const auto owner = sourceOfCardFolder.find (key);
                owner == sourceOfCardFolder.end() || owner->second == source)
            {
                sourceOfCardFolder[key] = source;
                cardFolderOfSource[source] = folder;
                return folder;
            }
        }
    };

    // Inputs that meet on one output name in different formats ("song.mp3", "song.flac")
    // keep their extension in it; in one format ("a:b.mp3", "a_b.mp3") they are numbered.
    const auto extensionKeyOf = [] (const juce::String& path)
    {
        const auto name = juce::File (path).getFileName();
        const auto dot = name.lastIndexOfChar ('.');
        return foldedForCard (dot >= 0 ? name.substring (dot) : juce::String());
    };

    // A line naming a file that already has a command.
    struct Repeat
    {
        int lineIndex;
        juce::String line;
        int candidate;
        bool samePath;
    };

    ConversionPlan plan;
    // By the file (device and inode), or by the path for a file that is gone.
    std::map<std::pair<dev_t, ino_t>, QueuedInput> queuedFiles;
    std::map<juce::String, QueuedInput> queuedPathsOfNoFile;
    std::vector<Candidate> candidates;
    std::vector<Repeat> repeats;
    std::vector<std::pair<int, SkippedInput>> skipped; // with their line index, for list order
    std::map<juce::String, juce::String> takenOutputs; // output key -> the input that writes it
    std::map<juce::String, int> plainOutputUsers;      // output key -> inputs whose plain output it is
    std::map<juce::String, std::set<juce::String>> plainOutputFormats; // output key -> their extensions
    std::map<juce::String, juce::String> inputsOfRun; // input key, as outputs are keyed -> its line

    for (const auto& command : queue)
    {
        const auto identity = identityOf (command.inputPath);

        if (identity.known)
            queuedFiles.insert ({ { identity.device, identity.inode }, { command.inputPath, -1 } });
        else
            queuedPathsOfNoFile.insert ({ command.inputPath, { command.inputPath, -1 } });

        const auto key = outputKeyOf (juce::File (command.outputPath));
        takenOutputs[key] = command.inputPath;
        ++plainOutputUsers[key];
        plainOutputFormats[key].insert (extensionKeyOf (command.inputPath));
        inputsOfRun[outputKeyOf (juce::File (command.inputPath))] = command.inputPath;
    }

    const auto skip = [&skipped] (int lineIndex, const juce::String& line, const juce::String& reason) {
        skipped.push_back ({ lineIndex, { displayableLine (line), reason, false } });
    };

    const auto lines = juce::StringArray::fromTokens (inputListText.trim(), "\n", "");

    for (int lineIndex = 0; lineIndex < lines.size(); ++lineIndex)
    {
        const auto& line = lines[lineIndex];

        if (eachLine != nullptr && !eachLine (lineIndex, lines.size()))
        {
            plan.stopped = true;
            return plan;
        }

        if (!line.containsNonWhitespaceChars())
            continue;

        // A name whose bytes are not UTF-8 is no text: read character by character it becomes
        // another name, which may be another file's, so such a line is never converted. Tested
        // first: other string operations on such bytes are not safe.
        if (!isWellFormedUtf8 (line.toRawUTF8()))
        {
            skip (lineIndex, line, juce::translate ("the name is not valid UTF-8 text"));
            continue;
        }

        // The line itself goes to FFmpeg, so only a plain absolute path is usable: juce::File
        // would expand "~" and resolve relative paths against a working folder FFmpeg never sees.
        if (line.startsWithChar ('~'))
        {
            skip (lineIndex, line, juce::translate ("not a full path: \"~\" is not expanded"));
            continue;
        }

        if (!line.startsWithChar ('/'))
        {
            skip (lineIndex, line, juce::translate ("not a full path: it must start with /"));
            continue;
        }

        const juce::File input (line);
        const auto inputBytes = juce::PathText::toBytes (line);
        struct stat inputInfo;

        // A NUL cannot be in a name: "\x00" would cut the path short.
        if (inputBytes.find ('\0') != std::string::npos || ::stat (inputBytes.c_str(), &inputInfo) != 0)
        {
            skip (lineIndex,
                  line,
                  errno == ENOENT || errno == ENOTDIR || inputBytes.find ('\0') != std::string::npos
                      ? juce::translate ("no such file")
                      : juce::String (::strerror (errno)));
            continue;
        }

        if (S_ISDIR (inputInfo.st_mode))
        {
            skip (lineIndex, line, juce::translate ("a folder, not a file"));
            continue;
        }

        // FFmpeg would wait for ever on a FIFO, and a device is no recording.
        if (!S_ISREG (inputInfo.st_mode))
        {
            skip (lineIndex, line, juce::translate ("not a regular file (a FIFO, socket or device)"));
            continue;
        }

        const auto plainOutput = outputFileNamed (outputFolderFor (input, destination, placeFolder),
                                                  stemBytesOf (input),
                                                  destination);

        // One file, one command, whatever path leads to it.
        const auto identity = identityOf (line);
        const QueuedInput thisInput{ line, (int) candidates.size() };
        const auto& earlier =
            identity.known
                ? queuedFiles.insert ({ { identity.device, identity.inode }, thisInput }).first->second
                : queuedPathsOfNoFile.insert ({ line, thisInput }).first->second;

        if (earlier.candidate != thisInput.candidate)
        {
            repeats.push_back ({ lineIndex, line, earlier.candidate, earlier.path == line });
            continue;
        }

        inputsOfRun[outputKeyOf (input)] = line;
        candidates.push_back ({ lineIndex, line, plainOutput, outputKeyOf (plainOutput), {}, {} });
        ++plainOutputUsers[candidates.back().plainOutputKey];
        plainOutputFormats[candidates.back().plainOutputKey].insert (extensionKeyOf (line));
    }

    // Outputs are chosen once every input is known: a later input can make an earlier one's
    // name shared.
    for (auto& candidate : candidates)
    {
        const bool shared = plainOutputUsers[candidate.plainOutputKey] > 1
                            && plainOutputFormats[candidate.plainOutputKey].size() > 1;
        const auto folder = candidate.plainOutput.getParentDirectory().getFullPathName();
        auto output =
            shared ? outputFileNamed (folder,
                                      juce::PathText::toBytes (juce::File (candidate.line).getFileName()),
                                      destination)
                   : candidate.plainOutput;
        auto key = shared ? outputKeyOf (output) : candidate.plainOutputKey;

        // A name another input has, or will have as its own, goes to neither: the later
        // input takes the first free number.
        const auto unnumberedName = output.getFileName();

        for (int number = 2; takenOutputs.count (key) != 0; ++number)
        {
            const juce::File numbered (juce::File::addTrailingSeparator (folder)
                                       + numberedName (unnumberedName, number, true));
            const auto numberedKey = outputKeyOf (numbered);

            if (plainOutputUsers.count (numberedKey) == 0 && inputsOfRun.count (numberedKey) == 0
                && takenOutputs.count (numberedKey) == 0)
            {
                output = numbered;
                key = numberedKey;
            }
        }

        const auto readByAnother = inputsOfRun.find (key);

        if (isNameTooLong (output))
            candidate.skipReason = juce::translate ("the output file name would be too long");
        else if (isSameFile (candidate.line, output.getFullPathName()))
            candidate.skipReason = juce::translate ("the output file would be the input file itself");
        // One command would overwrite what another one of the run is reading.
        else if (readByAnother != inputsOfRun.end() && readByAnother->second != candidate.line)
            candidate.skipReason = juce::translate ("its output file is another input of this run") + ": "
                                   + displayableLine (readByAnother->second);
        else
        {
            candidate.output = output;
            takenOutputs[key] = candidate.line;
        }

        if (candidate.skipReason.isNotEmpty())
            skip (candidate.lineIndex, candidate.line, candidate.skipReason);
    }

    for (const auto& candidate : candidates)
        if (candidate.skipReason.isEmpty())
            plan.conversions.add (
                { candidate.lineIndex,
                  candidate.line,
                  candidate.output,
                  temporaryOutputFor (candidate.output, destination),
                  candidate.output.getFileName() != ownOutputName (juce::File (candidate.line)) });

    for (const auto& repeat : repeats)
    {
        SkippedInput entry{ displayableLine (repeat.line), {}, true };

        if (repeat.candidate < 0)
            entry.reason = juce::translate ("already queued from the stopped run; converted once");
        else if (candidates[(size_t) repeat.candidate].skipReason.isNotEmpty())
            entry = { entry.line, candidates[(size_t) repeat.candidate].skipReason, false };
        else if (repeat.samePath)
            entry.reason = juce::translate ("listed twice; converted once");
        else
            entry.reason = juce::translate ("the same file as an earlier line; converted once") + ": "
                           + displayableLine (candidates[(size_t) repeat.candidate].line);

        skipped.push_back ({ repeat.lineIndex, entry });
    }

    std::stable_sort (skipped.begin(),
                      skipped.end(),
                      [] (const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& entry : skipped)
        plan.skipped.add ({ entry.first, entry.second });

    return plan;
}

juce::String outputArgumentOf (const juce::CommandRunner::CommandInfo& command)
{
    return command.streamsOutput ? juce::String (streamedOutput) : command.temporaryPath;
}

juce::CommandRunner::CommandInfo commandFor (const PlannedConversion& conversion,
                                             const juce::String& ffmpegPath,
                                             const juce::String& optionArguments)
{
    juce::CommandRunner::CommandInfo command;
    command.inputPath = conversion.line;
    command.outputPath = conversion.output.getFullPathName();
    command.temporaryPath = conversion.temporary.getFullPathName();
    // Onto a card the program writes the file itself, once; on a local disk FFmpeg writing it
    // and the rewrite in place are faster than carrying every byte through a pipe.
    command.streamsOutput = conversion.onACard;
    command.readsBackFromDevice = conversion.onACard;
    command.commandLine =
        buildCommandLine (ffmpegPath, conversion.line, optionArguments, outputArgumentOf (command));
    return command;
}

AppliedPlan applyPlan (const ConversionPlan& plan,
                       const juce::String& ffmpegPath,
                       const juce::String& optionArguments,
                       juce::Array<juce::CommandRunner::CommandInfo>& queue,
                       const StepWatch& eachFolder)
{
    AppliedPlan result;
    auto skipped = plan.skipped;
    std::vector<std::pair<const PlannedConversion*, juce::CommandRunner::CommandInfo>> ready;

    // A folder that cannot be made (a read-only disk, say) fails its files here, with the
    // system's reason, rather than FFmpeg's account of a missing folder.
    const auto folderNotMade = [] (const PlannedConversion& conversion, const juce::File& folder, int error)
    {
        return NumberedSkip{ conversion.lineIndex,
                             { displayableLine (conversion.line),
                               juce::translate ("the folder for its output cannot be created") + ": "
                                   + displayableLine (folder.getFullPathName()) + ": "
                                   + juce::String (::strerror (error)),
                               false } };
    };

    // New folders are made in the player's order: a card keeps entries in the order they
    // were made, and a player plays folders in that order too. What cannot be made fails its
    // files below, with the reason.
    std::vector<std::string> folders;

    for (const auto& conversion : plan.conversions)
        if (!conversion.upToDate)
            folders.push_back (
                juce::PathText::toBytes (conversion.output.getParentDirectory().getFullPathName()));

    std::sort (folders.begin(), folders.end(), PlayerOrder::folderComesBefore);
    folders.erase (std::unique (folders.begin(), folders.end()), folders.end());

    for (size_t i = 0; i <= folders.size(); ++i)
    {
        // Asked once more after the last: the folders of unfinished files are made below.
        if (eachFolder != nullptr && !eachFolder ((int) i, (int) folders.size()))
        {
            result.stopped = true;
            return result;
        }

        if (i < folders.size())
            juce::PosixFiles::makeFolders (folders[i], 0777);
    }

    for (const auto& conversion : plan.conversions)
    {
        const auto& output = conversion.output;
        const auto folder = output.getParentDirectory();

        auto command = commandFor (conversion, ffmpegPath, optionArguments);
        command.queued = true;

        if (conversion.upToDate)
        {
            result.upToDate.add (displayableLine (conversion.line));
            continue;
        }

        if (const auto folderError =
                juce::PosixFiles::makeFolders (juce::PathText::toBytes (folder.getFullPathName()), 0777);
            folderError != 0)
        {
            skipped.add (folderNotMade (conversion, folder, folderError));
            continue;
        }

        ready.push_back ({ &conversion, command });
    }

    // The folders of unfinished files come after the outputs' own: on a card, the output
    // folders then take the free slots first, as a run without them would.
    for (const auto& [conversion, command] : ready)
    {
        const auto temporaryFolder = conversion->temporary.getParentDirectory();

        if (const auto folderError =
                juce::PosixFiles::makeFolders (juce::PathText::toBytes (temporaryFolder.getFullPathName()),
                                               0777);
            folderError != 0)
        {
            skipped.add (folderNotMade (*conversion, temporaryFolder, folderError));
            continue;
        }

        // What a killed run left under the temporary name goes. The old output stays until
        // its replacement is whole and read back: the settler renames the new file over it,
        // so a Stop, a kill or a full card leaves every file not converted as it was.
        ::unlink (juce::PathText::toBytes (command.temporaryPath).c_str());

        queue.add (command);
        ++result.queued;
    }

    std::stable_sort (skipped.begin(),
                      skipped.end(),
                      [] (const auto& a, const auto& b) { return a.lineIndex < b.lineIndex; });

    for (const auto& entry : skipped)
        result.skipped.add (entry.input);

    return result;
}

AppliedPlan queueConversions (const juce::String& inputListText,
                              const juce::String& ffmpegPath,
                              const juce::String& optionArguments,
                              juce::Array<juce::CommandRunner::CommandInfo>& queue,
                              const Destination& destination,
                              const UpToDateCheck& isUpToDate)
{
    auto plan = planConversions (inputListText, destination, queue);

    if (isUpToDate)
        for (auto& conversion : plan.conversions)
            conversion.upToDate = isUpToDate (commandFor (conversion, ffmpegPath, optionArguments));

    return applyPlan (plan, ffmpegPath, optionArguments, queue);
}

juce::String displayableLine (const juce::String& line)
{
    return juce::PathText::fromBytes (juce::PathText::toBytes (line));
}

} // namespace ConversionCommand
