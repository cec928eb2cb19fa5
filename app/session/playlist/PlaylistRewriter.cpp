#include "PlaylistRewriter.h"

#include <ConversionCommand.h>
#include <RunOutputs.h>
#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iconv.h>
#include <sys/stat.h>

namespace
{
const std::string byteOrderMark = "\xEF\xBB\xBF";

/** Converts between encodings as iconv names them; nothing when a character has no place
    in the other one. */
std::optional<std::string> convert (const std::string& bytes, const char* to, const char* from)
{
    const auto converter = ::iconv_open (to, from);

    if (converter == (iconv_t) -1)
        return std::nullopt;

    std::string converted (bytes.size() * 4 + 8, '\0');
    auto* in = const_cast<char*> (bytes.data());
    auto inLeft = bytes.size();
    auto* out = converted.data();
    auto outLeft = converted.size();
    const auto result = ::iconv (converter, &in, &inLeft, &out, &outLeft);
    ::iconv_close (converter);

    if (result == (size_t) -1 || inLeft != 0)
        return std::nullopt;

    converted.resize (converted.size() - outLeft);
    return converted;
}

bool isUtf8 (const std::string& bytes)
{
    return juce::PathText::isWellFormedUtf8 (bytes.data(), bytes.size());
}

/** "scheme://...": a URL, whatever its scheme (a file:// one too: the library's own files
    are named by paths). */
bool isUrl (const std::string& entry)
{
    const auto colon = entry.find ("://");

    if (colon == std::string::npos || colon == 0 || !std::isalpha ((unsigned char) entry[0]))
        return false;

    return std::all_of (entry.begin(),
                        entry.begin() + (std::ptrdiff_t) colon,
                        [] (char c)
                        { return std::isalnum ((unsigned char) c) || c == '+' || c == '-' || c == '.'; });
}

/** "C:\Music\x.mp3": a Windows path, which names no file here. */
bool isWindowsAbsolute (const std::string& entry)
{
    return entry.size() >= 3 && std::isalpha ((unsigned char) entry[0]) && entry[1] == ':'
           && (entry[2] == '\\' || entry[2] == '/');
}

bool isInside (const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return true;

    return path.size() > folder.size() && path.compare (0, folder.size(), folder) == 0
           && path[folder.size()] == '/';
}

std::string trimmed (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t");

    if (first == std::string::npos)
        return {};

    return text.substr (first, text.find_last_not_of (" \t") - first + 1);
}

/** The real path of a folder (links resolved), or the folder itself when it cannot be told. */
std::string realFolder (const std::string& folder)
{
    char resolved[PATH_MAX];
    return ::realpath (folder.c_str(), resolved) != nullptr ? std::string (resolved) : folder;
}

/** One line of the playlist: its text and its ending ("\n", "\r\n" or none, for a last line
    without one). */
struct Line
{
    std::string text, ending;
};

std::vector<Line> linesOf (const std::string& bytes)
{
    std::vector<Line> lines;

    for (size_t start = 0; start < bytes.size();)
    {
        const auto end = bytes.find ('\n', start);
        Line line;
        line.text = bytes.substr (start, end == std::string::npos ? std::string::npos : end - start);
        line.ending = end == std::string::npos ? "" : "\n";

        if (!line.text.empty() && line.text.back() == '\r')
        {
            line.text.pop_back();
            line.ending = "\r" + line.ending;
        }

        lines.push_back (line);
        start = end == std::string::npos ? bytes.size() : end + 1;
    }

    return lines;
}

/** Decides what one entry becomes. */
class EntryJudge
{
public:
    explicit EntryJudge (const PlaylistRewriter::Run& runToUse)
        : run (runToUse)
    {
        for (const auto& folder : run.droppedFolders)
            if (const auto normal = PlaylistRewriter::lexicallyNormal (folder))
            {
                droppedFolders.push_back (*normal);
                realDroppedFolders.push_back (realFolder (*normal));
            }

        for (const auto& listed : run.listedPaths)
            if (const auto normal = PlaylistRewriter::lexicallyNormal (listed))
                listedPaths.push_back (*normal);

        std::sort (listedPaths.begin(), listedPaths.end());
    }

    /** The output an entry (bytes, as the line holds them) leads to, or why it leads to none. */
    struct Verdict
    {
        std::string output;
        PlaylistRewriter::LeftOut reason = PlaylistRewriter::LeftOut::noSuchFile;
    };

    Verdict judge (const std::vector<std::string>& spellings) const
    {
        using LeftOut = PlaylistRewriter::LeftOut;
        std::optional<Verdict> best;

        // The first spelling that names a file decides; otherwise the first one's reason.
        for (const auto& spelling : spellings)
        {
            const auto verdict = judgeOne (spelling);

            if (!verdict.output.empty() || verdict.reason != LeftOut::noSuchFile)
                return verdict;

            if (!best.has_value())
                best = verdict;
        }

        return best.value_or (Verdict{ {}, LeftOut::noSuchFile });
    }

private:
    Verdict judgeOne (const std::string& entry) const
    {
        using LeftOut = PlaylistRewriter::LeftOut;

        if (isUrl (entry))
            return { {}, LeftOut::url };

        // A name holds no NUL: the system would read the path only up to it.
        if (entry.find ('\0') != std::string::npos)
            return { {}, LeftOut::noSuchFile };

        if (isWindowsAbsolute (entry))
            return { {}, LeftOut::outsideTheFolders };

        const auto joined = entry.front() == '/' ? entry : run.playlistFolder + "/" + entry;
        const auto path = PlaylistRewriter::lexicallyNormal (joined);

        // By the text first: a path that leads out of the folders is not even looked up.
        if (!path.has_value() || !mayLookUp (*path))
            return { {}, LeftOut::outsideTheFolders };

        auto found = run.look (*path);

        // A playlist made on Windows may spell a name in another case than the disk has it.
        if (found.kind == PlaylistRewriter::Lookup::Kind::missing)
            if (const auto alike = spelledAlike (*path); alike.has_value())
                found = run.look (*alike);

        if (found.kind == PlaylistRewriter::Lookup::Kind::missing)
            return { {}, LeftOut::noSuchFile };

        if (found.kind == PlaylistRewriter::Lookup::Kind::notAFile)
            return { {}, LeftOut::notAFile };

        const auto input = run.outputOfInput.find (found.realPath);

        // Links resolved: one that leads out of the folders leads to no file of theirs,
        // unless to an input the run itself listed.
        if (input == run.outputOfInput.end())
            return { {},
                     std::any_of (realDroppedFolders.begin(),
                                  realDroppedFolders.end(),
                                  [&] (const auto& folder) { return isInside (found.realPath, folder); })
                         ? LeftOut::notInTheRun
                         : LeftOut::outsideTheFolders };

        if (input->second.empty())
            return { {}, LeftOut::notConverted };

        return { input->second, LeftOut::noSuchFile };
    }

    /** The one path inside a dropped folder that names path in another case, component by
        component (only folders inside the dropped folders are listed); nothing when there is
        none, or more than one. */
    std::optional<std::string> spelledAlike (const std::string& path) const
    {
        for (size_t i = 0; i < droppedFolders.size(); ++i)
        {
            const auto& root = droppedFolders[i];

            if (!isInside (path, root))
                continue;

            auto current = root;

            for (size_t start = root == "/" ? 1 : root.size() + 1; start <= path.size();)
            {
                auto end = path.find ('/', start);
                end = end == std::string::npos ? path.size() : end;
                const auto name = path.substr (start, end - start);
                start = end + 1;
                const auto here = (current == "/" ? "" : current) + "/" + name;

                if (juce::PosixFiles::entryExists (here))
                {
                    current = here;
                    continue;
                }

                // A folder reached through a link that leads out of the folders is not listed.
                if (const auto real = realFolder (current);
                    real != realDroppedFolders[i] && !isInside (real, realDroppedFolders[i]))
                    return std::nullopt;

                int error = 0;
                std::optional<std::string> match;

                for (const auto& candidate : juce::PosixFiles::namesIn (current, error))
                    if (juce::PathText::fromBytes (candidate).equalsIgnoreCase (
                            juce::PathText::fromBytes (name)))
                    {
                        if (match.has_value())
                            return std::nullopt;

                        match = candidate;
                    }

                if (!match.has_value())
                    return std::nullopt;

                current = (current == "/" ? "" : current) + "/" + *match;
            }

            return current;
        }

        return std::nullopt;
    }

    /** By its text: inside a dropped folder, or an input the run listed. */
    bool mayLookUp (const std::string& path) const
    {
        return std::binary_search (listedPaths.begin(), listedPaths.end(), path)
               || std::any_of (droppedFolders.begin(),
                               droppedFolders.end(),
                               [&] (const auto& folder) { return isInside (path, folder); });
    }

    const PlaylistRewriter::Run& run;
    std::vector<std::string> droppedFolders, realDroppedFolders, listedPaths;
};
} // namespace

juce::String PlaylistRewriter::describe (LeftOut reason)
{
    switch (reason)
    {
        case LeftOut::url: return juce::translate ("a URL, not a file of the library");
        case LeftOut::outsideTheFolders: return juce::translate ("outside the dropped folders");
        case LeftOut::noSuchFile: return juce::translate ("no such file");
        case LeftOut::notAFile: return juce::translate ("not a file");
        case LeftOut::notInTheRun: return juce::translate ("not among the files of this run");
        case LeftOut::notConverted: return juce::translate ("not converted in this run");
        case LeftOut::notInTheEncoding:
            return juce::translate ("the name of its output cannot be written in the playlist's encoding");
        case LeftOut::notOnALine: return juce::translate ("the name of its output holds a line break");
    }

    return {};
}

PlaylistRewriter::Lookup PlaylistRewriter::lookUp (const std::string& path)
{
    struct stat info;

    if (::stat (path.c_str(), &info) != 0)
        return { errno == ENOENT || errno == ENOTDIR ? Lookup::Kind::missing : Lookup::Kind::notAFile, {} };

    if (!S_ISREG (info.st_mode))
        return { Lookup::Kind::notAFile, {} };

    char resolved[PATH_MAX];

    if (::realpath (path.c_str(), resolved) == nullptr)
        return { Lookup::Kind::notAFile, {} };

    return { Lookup::Kind::regularFile, resolved };
}

std::optional<std::string> PlaylistRewriter::lexicallyNormal (const std::string& absolutePath)
{
    std::vector<std::string> parts;

    for (size_t start = 0; start <= absolutePath.size();)
    {
        auto end = absolutePath.find ('/', start);

        if (end == std::string::npos)
            end = absolutePath.size();

        const auto part = absolutePath.substr (start, end - start);

        if (part == "..")
        {
            if (parts.empty())
                return std::nullopt;

            parts.pop_back();
        }
        else if (!part.empty() && part != ".")
            parts.push_back (part);

        start = end + 1;
    }

    std::string path;

    for (const auto& part : parts)
        path += "/" + part;

    return path.empty() ? std::string ("/") : path;
}

std::string PlaylistRewriter::relativePath (const std::string& folder, const std::string& target)
{
    const auto split = [] (const std::string& path)
    {
        std::vector<std::string> parts;

        for (size_t start = 1; start < path.size();)
        {
            auto end = path.find ('/', start);

            if (end == std::string::npos)
                end = path.size();

            parts.push_back (path.substr (start, end - start));
            start = end + 1;
        }

        return parts;
    };

    const auto from = split (folder), to = split (target);
    size_t common = 0;

    while (common < from.size() && common + 1 < to.size() && from[common] == to[common])
        ++common;

    std::string relative;

    for (auto i = common; i < from.size(); ++i)
        relative += "../";

    for (auto i = common; i < to.size(); ++i)
        relative += (i > common ? "/" : "") + to[i];

    return relative;
}

PlaylistRewriter::Result PlaylistRewriter::rewrite (const std::string& playlist, bool isM3u8, const Run& run)
{
    Result result;
    auto body = playlist;
    const bool hasMark = body.compare (0, byteOrderMark.size(), byteOrderMark) == 0;

    if (hasMark)
        body.erase (0, byteOrderMark.size());

    // An .m3u8 is UTF-8 by its name, one with a byte order mark by the mark; an .m3u is
    // UTF-8 when its bytes are (as most players now read it), else in the legacy encoding.
    result.legacyEncoding = !isM3u8 && !hasMark && !isUtf8 (body);
    const auto legacy = run.legacyEncoding.c_str();
    const auto outputFolder = lexicallyNormal (run.outputFolder).value_or (run.outputFolder);
    const EntryJudge judge (run);

    result.bytes = hasMark ? byteOrderMark : std::string();

    // The #EXTINF lines (and other directives) waiting for the entry they describe.
    std::string described;
    int lineNumber = 0;

    for (const auto& line : linesOf (body))
    {
        ++lineNumber;
        const auto entry = trimmed (line.text);

        if (entry.empty() || entry.front() == '#')
        {
            // #EXTINF and #EXTVLCOPT describe the entry that follows; the rest stands alone.
            if (entry.rfind ("#EXTINF", 0) == 0 || entry.rfind ("#EXTVLCOPT", 0) == 0)
                described += line.text + line.ending;
            else
                result.bytes += described + line.text + line.ending, described.clear();

            continue;
        }

        // The bytes as the file names on the disk hold them, then as text: a playlist made on
        // Windows names them in its legacy encoding, the disk perhaps in UTF-8. A Windows
        // playlist's backslashes are its folders.
        std::vector<std::string> spellings{ entry };
        auto shown = entry;

        if (result.legacyEncoding)
            if (const auto decoded = convert (entry, "UTF-8", legacy);
                decoded.has_value() && *decoded != entry)
                spellings.push_back (shown = *decoded);

        if (entry.find ('/') == std::string::npos && entry.find ('\\') != std::string::npos)
            for (size_t i = 0, n = spellings.size(); i < n; ++i)
            {
                auto slashes = spellings[i];
                std::replace (slashes.begin(), slashes.end(), '\\', '/');
                spellings.push_back (slashes);
            }

        auto verdict = judge.judge (spellings);
        std::string written;

        if (!verdict.output.empty())
        {
            const auto output = lexicallyNormal (verdict.output).value_or (verdict.output);
            written = relativePath (outputFolder, output);

            // A line that begins with "#" is a comment, and blanks before an entry are dropped
            // by those who read it: "./" keeps such a name whole.
            if (written.front() == '#' || written.front() == ' ' || written.front() == '\t')
                written = "./" + written;

            if (written.find_first_of ("\r\n") != std::string::npos)
                verdict.reason = LeftOut::notOnALine, written.clear();

            if (result.legacyEncoding && !written.empty())
            {
                const auto encoded = convert (written, legacy, "UTF-8");

                if (!encoded.has_value())
                    verdict.reason = LeftOut::notInTheEncoding, written.clear();
                else
                    written = *encoded;
            }
        }

        if (written.empty())
        {
            result.leftOut.push_back (
                { lineNumber,
                  ConversionCommand::displayableLine (juce::PathText::fromBytes (shown)),
                  verdict.reason });
            described.clear();
            continue;
        }

        result.bytes += described + written + line.ending;
        described.clear();
        ++result.entries;
    }

    result.bytes += described;
    return result;
}
