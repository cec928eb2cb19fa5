/*
 * Splits the playlist lines off a list of inputs and, once the conversions have ended, writes the
 * playlists anew with entries that lead to the outputs. Both splitting functions share one line
 * test, so no line is taken by both. writePlaylists first builds a lookup from the real path of a
 * listed file to its output, then takes the playlists one by one through checks, reading, naming,
 * rewriting, a comparison with what stands and the write. The first step that fails records its
 * reason and ends that playlist alone; the loop goes on to the next. logText turns an outcome into
 * the log's wording.
 */
#include "PlaylistStep.h"
#include "PlaylistRewriter.h"

#include <CardNames.h>
#include <ConversionCommand.h>
#include <InputFormats.h>
#include <Localisation.h>
#include <OutputNames.h>
#include <juce_myModule/juce_myModule.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace PlaylistStep
{
namespace
{
/** A playlist larger than this is no playlist a player reads: it is not read at all. */
constexpr juce::int64 maxPlaylistBytes = 16 << 20;

// Trimming first keeps a final newline from yielding an empty last line. Blank lines in the middle
// stay as empty strings: "a\n\nb" gives three.
juce::StringArray linesOf (const juce::String& listText)
{
    return juce::StringArray::fromTokens (listText.trim(), "\n", "");
}

// The one test both playlistsIn and withoutPlaylists use: changed in one place, the two still
// split a list without overlap. A blank line is no playlist, so it stays with the inputs.
bool isPlaylistLine (const juce::String& line)
{
    return line.containsNonWhitespaceChars() && InputFormats::isPlaylist (line);
}

std::string bytesOf (const juce::String& pathText) { return juce::PathText::toBytes (pathText); }

// The path must hold a slash. "/music/a.m3u" gives "/music"; for "/a.m3u" the slash is at 0 and
// cutting there would leave an empty text, so "/" is returned instead.
std::string parentOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == 0 ? std::string ("/") : path.substr (0, slash);
}

/** The whole file, or the error that kept it from being read. */
int readWhole (const std::string& path, std::string& bytes)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a pipe; the S_ISREG
    // test below then turns it away.
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return errno;

    struct stat info;

    // Checked on the open descriptor, not on the path, so what was checked is what gets read. The
    // order matters: info holds nothing usable until fstat has succeeded.
    const auto error = ::fstat (fd, &info) != 0          ? errno
                       : !S_ISREG (info.st_mode)         ? EINVAL
                       : info.st_size > maxPlaylistBytes ? EFBIG
                                                         : 0;

    if (error != 0)
    {
        ::close (fd);
        return error;
    }

    // Sized once from fstat, so the memory taken stays within maxPlaylistBytes even if the file
    // grows while it is read.
    bytes.resize ((size_t) info.st_size);
    size_t got = 0;

    // One read may deliver less than asked for, so it is repeated from where the last one ended; a
    // read cut short by a signal is simply tried again.
    while (got < bytes.size())
    {
        const auto n = ::read (fd, bytes.data() + got, bytes.size() - got);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        got += (size_t) n;
    }

    bytes.resize (got);
    ::close (fd);
    return 0;
}

/** Writes bytes under temporary, then renames it over path: a reader, or a kill, finds the
    old playlist or the new one, whole. 0, or the error. */
int writeWhole (const std::string& path, const std::string& temporary, const std::string& bytes)
{
    // The temporary file may lie in another folder than the playlist, so both folders are made
    // before anything is opened.
    for (const auto& folder : { parentOf (path), parentOf (temporary) })
        if (const auto error = juce::PosixFiles::makeFolders (folder, 0777); error != 0)
            return error;

    // O_TRUNC empties a temporary file left from before, so none of its old bytes can trail a
    // shorter playlist.
    const auto fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);

    if (fd < 0)
        return errno;

    auto error = juce::PosixFiles::writeAll (fd, bytes.data(), bytes.size()) ? 0 : errno;

    // Some file systems report a failed write only at close, so its result counts too, but it must
    // not cover an earlier error, which is nearer the cause.
    if (::close (fd) != 0 && error == 0)
        error = errno;

    // Renamed only after a complete write and a good close; on any error before this, the playlist
    // standing at path is untouched.
    if (error == 0)
        error = juce::PosixFiles::renameFile (temporary, path);

    if (error != 0)
        ::unlink (temporary.c_str());

    return error;
}

/** Its name where it goes: the input's, readable, and in a chosen folder one a card takes. */
juce::String outputNameFor (const juce::String& playlist, const Run& run)
{
    const auto readable = RunOutputs::readableFileName (bytesOf (juce::File (playlist).getFileName()));
    return run.destination.folder.isNotEmpty() ? CardNames::cardSafeName (readable, true) : readable;
}

// Sets the reason and nothing else: it ends no step itself, so the caller has to go on to the next
// playlist after it.
juce::String notWritten (PlaylistOutcome& outcome, const juce::String& why)
{
    outcome.notWrittenBecause = why;
    return why;
}
} // namespace

// A planned output of a file in the same folder decides, so the playlist lands beside the outputs
// its entries name. The folders are compared as texts. With no such neighbour in the plan, the
// destination's own rule gives the folder. Given "/in/A/x.flac" planned as "/out/A/x.wav",
// "/in/A/set.m3u" goes to "/out/A".
juce::String outputFolderFor (const juce::String& playlist, const Run& run)
{
    const auto folder = juce::File (playlist).getParentDirectory().getFullPathName();

    for (const auto& [input, output] : run.plannedOutputs)
        if (juce::File (input).getParentDirectory().getFullPathName() == folder)
            return juce::File (output).getParentDirectory().getFullPathName();

    return OutputNames::outputFolderFor (juce::File (playlist), run.destination);
}

juce::StringArray playlistsIn (const juce::String& listText)
{
    juce::StringArray playlists;

    for (const auto& line : linesOf (listText))
        if (isPlaylistLine (line))
            playlists.addIfNotAlreadyThere (line);

    return playlists;
}

juce::String withoutPlaylists (const juce::String& listText)
{
    juce::StringArray kept;

    for (const auto& line : linesOf (listText))
        if (!isPlaylistLine (line))
            kept.add (line);

    return kept.joinIntoString ("\n");
}

// Needs hasItsOutput set whenever a listed input has a planned output, and needs its answers to be
// final: an input still converting would count as one without an output.
std::vector<PlaylistOutcome> writePlaylists (const Run& run)
{
    std::vector<PlaylistOutcome> outcomes;

    if (run.playlists.isEmpty())
        return outcomes;

    // What each file of the run became, by its real path, as every entry is looked up.
    PlaylistRewriter::Run context;

    for (const auto& folder : run.destination.droppedFolders)
        context.droppedFolders.push_back (bytesOf (folder));

    for (const auto& input : run.listedInputs)
    {
        if (!input.startsWithChar ('/'))
            continue;

        // Looked up by real path because an entry can name a listed file by another way, such as
        // through a link. Inputs that are no regular file now are passed over.
        const auto found = PlaylistRewriter::lookUp (bytesOf (input));

        if (found.kind != PlaylistRewriter::Lookup::Kind::regularFile)
            continue;

        context.listedPaths.push_back (bytesOf (input));
        const auto planned = run.plannedOutputs.find (input);
        // An input that has no planned output, or whose output does not stand, is still entered,
        // with an empty text: that tells a file of the run without an output from a file the run
        // never had.
        const auto output = planned != run.plannedOutputs.end() && run.hasItsOutput (input)
                                ? bytesOf (planned->second)
                                : std::string();
        // Two list lines may lead to one real file. The first output that is not empty stays: an
        // empty one is filled in by a later line, a filled one is not replaced.
        auto& known = context.outputOfInput[found.realPath];

        if (known.empty())
            known = output;
    }

    context.legacyEncoding = RunOutputs::legacyNameEncoding();
    // Holds the folded form of the output paths, so names the card would not tell apart count as
    // one.
    std::set<juce::String> outputsTaken;

    for (const auto& playlist : run.playlists)
    {
        PlaylistOutcome outcome;
        outcome.input = playlist;
        outcome.playlist = ConversionCommand::displayableLine (playlist);
        // A copy goes into the vector and done refers to that copy, so later changes must go
        // through done, not outcome. The reference holds for this pass only: the next push_back
        // may move the elements.
        outcomes.push_back (outcome);
        auto& done = outcomes.back();

        if (run.stopped)
        {
            notWritten (done, juce::translate ("the run was stopped"));
            continue;
        }

        if (const auto held = run.heldByAnotherRun.find (playlist); held != run.heldByAnotherRun.end())
        {
            notWritten (done, held->second);
            continue;
        }

        if (!playlist.startsWithChar ('/'))
        {
            notWritten (done, juce::translate ("not a full path: it must start with /"));
            continue;
        }

        // Read before the output name is claimed, so a playlist that cannot be read does not keep
        // the name from another one.
        std::string bytes;

        if (const auto error = readWhole (bytesOf (playlist), bytes); error != 0)
        {
            notWritten (done,
                        error == ENOENT
                            ? juce::translate ("no such file")
                            : juce::translate ("cannot be read") + ": " + juce::String (::strerror (error)));
            continue;
        }

        const auto folder = outputFolderFor (playlist, run);
        const auto output = juce::File::addTrailingSeparator (folder) + outputNameFor (playlist, run);
        done.output = output;

        // Two playlists whose names meet on the card ("A:B.m3u", "A_B.m3u"): the first is written.
        if (!outputsTaken.insert (CardNames::foldedForCard (output)).second)
        {
            notWritten (
                done,
                LocalisableText{ "another playlist of this run is written as %1", { output } }.translated());
            continue;
        }

        // A chosen folder that holds the library itself: the user's playlist is never replaced.
        if (struct stat in, out; ::stat (bytesOf (playlist).c_str(), &in) == 0
                                 && ::stat (bytesOf (output).c_str(), &out) == 0 && in.st_dev == out.st_dev
                                 && in.st_ino == out.st_ino)
        {
            // Device and inode are compared, not the path texts, so an output path that reaches
            // the input through a link is caught as well. An output not there yet fails its stat
            // and passes.
            notWritten (done, juce::translate ("the output file would be the input file itself"));
            continue;
        }

        // These two fields belong to the playlist at hand and must be set anew before each
        // rewrite; the rest of context is shared by the whole loop.
        context.playlistFolder = parentOf (bytesOf (playlist));
        context.outputFolder = bytesOf (folder);
        const auto rewritten =
            PlaylistRewriter::rewrite (bytes, playlist.toLowerCase().endsWith (".m3u8"), context);

        done.entries = rewritten.entries;
        done.leftOut = (int) rewritten.leftOut.size();

        for (const auto& omission : rewritten.leftOut)
            done.leftOutEntries.add (omission.entry + " (" + PlaylistRewriter::describe (omission.reason)
                                     + ")");

        // One written before whose entries have all gone is written again without them: left,
        // it would still name outputs that are no longer there.
        if (rewritten.entries == 0 && !juce::File (output).existsAsFile())
        {
            notWritten (done, juce::translate ("none of its entries has an output in this run"));
            continue;
        }

        // Written again only when it would change: an unchanged library leaves it as it is.
        std::string standing;

        // An output that is missing or cannot be read counts as different and goes on to the
        // write.
        if (readWhole (bytesOf (output), standing) == 0 && standing == rewritten.bytes)
        {
            // Both flags are set: written says that the playlist stands as it should, unchanged
            // that no byte was written for it. The log and the run's closing line tell the two
            // cases apart by the pair.
            done.written = done.unchanged = true;
            continue;
        }

        const auto temporary = ConversionCommand::temporaryOutputFor (juce::File (output), run.destination);

        if (const auto error =
                writeWhole (bytesOf (output), bytesOf (temporary.getFullPathName()), rewritten.bytes);
            error != 0)
        {
            notWritten (done,
                        juce::translate ("it could not be written") + ": "
                            + juce::String (::strerror (error)));
            continue;
        }

        done.written = true;
    }

    return outcomes;
}

// A playlist refused because no entry had an output still lists what was left out, so the log
// shows the cause entry by entry. Both forms close with an empty line, which parts the blocks in
// the log.
juce::String logText (const PlaylistOutcome& outcome)
{
    if (!outcome.written)
    {
        auto text = LocalisableText{ "Playlist not written: %1", { outcome.playlist } }.translated() + "\n  ("
                    + outcome.notWrittenBecause + ")\n";

        for (const auto& entry : outcome.leftOutEntries)
            text << "    " << juce::translate ("Left out") << ": " << entry << "\n";

        return text + "\n";
    }

    auto text =
        LocalisableText{
            outcome.unchanged ? "Playlist up to date: %1 (entries: %2, left out: %3), from %4"
                              : "Playlist written: %1 (entries: %2, left out: %3), from %4",
            { ConversionCommand::displayableLine (outcome.output),
              juce::String (outcome.entries),
              juce::String (outcome.leftOut),
              outcome.playlist }
        }.translated()
        + "\n";

    for (const auto& entry : outcome.leftOutEntries)
        text << "    " << juce::translate ("Left out") << ": " << entry << "\n";

    return text + "\n";
}
} // namespace PlaylistStep
