/*
 * Turns dropped paths into new text for the input list and accounts for what was left out.
 * addDroppedFiles sends each folder through searchFolder, whose FolderWalker recurses and puts
 * what it finds into audioFiles or notAdded; other paths are tested one by one. Paths cross
 * between text and bytes through juce::PathText: stat gets the bytes, while the list and the
 * comparisons use the text. Folders are told apart by device and inode, which ends cycles and
 * finds a chosen output folder behind a link. The reasons are then counted for a one-line message,
 * and notAddedLogText can spell them out path by path.
 */
#include "InputFileList.h"
#include "InputFormats.h"
#include "Localisation.h"
#include "RunOutputs.h"

#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace InputFileList
{

juce::String audioFilePattern()
{
    juce::StringArray patterns;

    for (const auto& extension : InputFormats::acceptedExtensions())
    {
        juce::String pattern ("*");

        for (auto p = extension.getCharPointer(); !p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            const auto upper = juce::CharacterFunctions::toUpperCase (c);

            // A dot or digit has no other case and stays as it is, so ".mp3" becomes
            // "*.[mM][pP]3". The extension's letters must be lower case: a capital equals its own
            // upper case and would match only itself.
            if (upper != c)
                pattern << "[" << juce::String::charToString (c) << juce::String::charToString (upper) << "]";
            else
                pattern << juce::String::charToString (c);
        }

        patterns.add (pattern);
    }

    return patterns.joinIntoString (";");
}

bool hasAcceptedExtension (const juce::String& path)
{
    // Only the path is lowered and endsWith compares exactly, so the accepted extensions must be
    // in lower case to match at all.
    const auto lowerCasePath = path.toLowerCase();

    for (const auto& extension : InputFormats::acceptedExtensions())
        if (lowerCasePath.endsWith (extension))
            return true;

    return false;
}

namespace
{
/** An audio or video file to convert, or a playlist to carry over. */
bool isTakenByTheList (const juce::String& path)
{
    return hasAcceptedExtension (path) || InputFormats::isPlaylist (path);
}

bool isOutputFolderName (const char* name)
{
    // As on a player's FAT file system, case does not tell folders apart.
    return ::strcasecmp (name, RunOutputs::outputFolderName) == 0;
}

/** Walks folders by their bytes: juce::File would read a name that is no UTF-8 text as
    another name, and the file would be lost.
*/
struct FolderWalker
{
    FolderContents contents;
    // Device and inode of each folder already entered. One folder can be reached by several paths,
    // so a set of paths would not stop a cycle.
    std::set<std::pair<dev_t, ino_t>> visited;
    // The folders to pass over whatever their name, filled by searchFolder before the walk begins.
    std::set<std::pair<dev_t, ino_t>> outputFolders;

    // An error of 0 means the system gave no reason, and systemError then stays empty.
    void notAdded (const std::string& path, NotAdded::Reason reason, int error = 0)
    {
        contents.notAdded.add ({ juce::PathText::fromBytes (path),
                                 reason,
                                 error != 0 ? juce::String (::strerror (error)) : juce::String() });
    }

    void walk (const std::string& folder, const struct stat& folderInfo)
    {
        // The folder is noted before its entries are read, so a link inside it that leads back to
        // it, or to a folder above it, ends here. A repeated folder gets no entry in notAdded, as
        // its files were already dealt with.
        if (!visited.insert ({ folderInfo.st_dev, folderInfo.st_ino }).second)
            return;

        int error = 0;
        auto names = juce::PosixFiles::namesIn (folder, error);

        if (error != 0)
        {
            notAdded (folder, NotAdded::Reason::unreadable, error);
            return;
        }

        // The directory's own order is arbitrary: of two links to one folder, the same one
        // is always searched.
        std::sort (names.begin(), names.end());

        for (const auto& name : names)
        {
            // The file system's root already ends in a slash: "/" and "a.wav" give "/a.wav", not
            // "//a.wav". The folder is never empty here, because stat fails on an empty path
            // before the walk starts.
            const auto path = (folder.back() == '/' ? folder : folder + "/") + name;
            const auto pathText = juce::PathText::fromBytes (path);
            struct stat info;

            // Links are followed: a link to a song is that song.
            if (::stat (path.c_str(), &info) != 0)
            {
                // A dangling link named "song.wav" is reported as unreadable, but one named
                // "cover.jpg" as not audio: it would not have been taken anyway.
                if (isTakenByTheList (pathText))
                    notAdded (path, NotAdded::Reason::unreadable, errno);
                else
                    notAdded (path, NotAdded::Reason::notAudio);
            }
            else if (S_ISDIR (info.st_mode))
            {
                // Folders are handled before the extension is looked at, so a folder named
                // "live.wav" is searched like any other. Passing one over adds a single entry, and
                // nothing inside it is counted.
                if (isOutputFolderName (name.c_str())
                    || outputFolders.count ({ info.st_dev, info.st_ino }) > 0)
                    notAdded (path, NotAdded::Reason::convertedFiles);
                else
                    walk (path, info);
            }
            else if (!isTakenByTheList (pathText))
                notAdded (path, NotAdded::Reason::notAudio);
            else if (!S_ISREG (info.st_mode))
                notAdded (path, NotAdded::Reason::notRegularFile);
            else
                contents.audioFiles.add (pathText);
        }
    }
};

/** The reason a single dropped path is not taken, if any. */
std::optional<NotAdded::Reason> reasonToLeaveOut (const juce::String& pathText)
{
    // The name is judged first: a FIFO named "pipe" is left out as not audio, and only one named
    // "pipe.wav" as not a regular file.
    if (!isTakenByTheList (pathText))
        return NotAdded::Reason::notAudio;

    struct stat info;

    // A name that exists not (yet) is added as given: the run says what became of it.
    if (::stat (juce::PathText::toBytes (pathText).c_str(), &info) == 0 && !S_ISREG (info.st_mode))
        return NotAdded::Reason::notRegularFile;

    return std::nullopt;
}

juce::String countedClause (int count, const char* one, const char* many)
{
    // The singular text holds no placeholder; only the plural has a %1 for the count to fill.
    if (count == 1)
        return juce::translate (one);

    return LocalisableText{ many, { juce::String (count) } }.translated();
}
} // namespace

FolderContents searchFolder (const juce::File& folder, const juce::StringArray& passOver)
{
    FolderWalker walker;

    for (const auto& outputFolder : passOver)
    {
        struct stat info;

        // A folder that does not exist yet has no inode to compare and nothing in it to find, so
        // it is skipped.
        if (::stat (juce::PathText::toBytes (outputFolder).c_str(), &info) == 0)
            walker.outputFolders.insert ({ info.st_dev, info.st_ino });
    }

    const auto root = juce::PathText::toBytes (folder.getFullPathName());
    struct stat info;

    if (::stat (root.c_str(), &info) != 0 || !S_ISDIR (info.st_mode))
        walker.notAdded (root, NotAdded::Reason::unreadable, errno);
    else
        walker.walk (root, info);

    auto& files = walker.contents.audioFiles;

    // The directory's own order is arbitrary; "track 2" before "track 10", and exact
    // comparison only breaks ties that differ in case.
    std::sort (files.begin(),
               files.end(),
               [] (const juce::String& a, const juce::String& b)
               {
                   // "A.wav" and "a.wav" tie in the natural comparison. std::sort may leave equal
                   // elements in either order, so the exact comparison settles it and puts "A.wav"
                   // first.
                   const auto natural = a.compareNatural (b);
                   return natural != 0 ? natural < 0 : a.compare (b) < 0;
               });

    // Paths that tie here keep the order of the walk, which is itself fixed because each folder's
    // names are sorted.
    std::stable_sort (walker.contents.notAdded.begin(),
                      walker.contents.notAdded.end(),
                      [] (const NotAdded& a, const NotAdded& b)
                      { return a.path.compareNatural (b.path) < 0; });

    // A member of a local object is not moved implicitly on return; without the move both lists
    // would be copied.
    return std::move (walker.contents);
}

DropResult addDroppedFiles (const juce::String& existingListText,
                            const juce::StringArray& droppedPaths,
                            const juce::StringArray& passOver)
{
    const auto existingText = existingListText.trim();
    const auto existingLines = juce::StringArray::fromTokens (existingText, "\n", "");

    DropResult result;
    juce::StringArray additions;

    const auto addUnlessListed = [&] (const juce::String& path)
    {
        // The comparison is exact in case, since "a.wav" and "A.wav" can be two files.
        if (!existingLines.contains (path, false))
            additions.add (path);
    };

    for (const auto& path : droppedPaths)
    {
        struct stat info;
        // A relative path is not looked up as a folder, so juce::File below is only built from
        // absolute paths.
        const bool isFolder = juce::File::isAbsolutePath (path)
                              && ::stat (juce::PathText::toBytes (path).c_str(), &info) == 0
                              && S_ISDIR (info.st_mode);

        // A folder named like an audio file ("x.wav/") is a folder: only its files count.
        if (isFolder)
        {
            const auto contents = searchFolder (juce::File (path), passOver);
            result.droppedFolders.add (juce::File (path).getFullPathName());

            for (const auto& found : contents.audioFiles)
                addUnlessListed (found);

            result.notAdded.addArray (contents.notAdded);
            continue;
        }

        if (const auto reason = reasonToLeaveOut (path))
            result.notAdded.add ({ path, *reason, {} });
        else
            addUnlessListed (path);
    }

    const auto additionText = additions.joinIntoString ("\n");

    result.listText = existingText.isEmpty() ? additionText : existingText + "\n" + additionText;

    // Indexed by the value of NotAdded::Reason, 0 to 3: a further reason needs a larger array here
    // and a clause of its own below.
    int counts[4] = {};

    for (const auto& entry : result.notAdded)
        ++counts[(int) entry.reason];

    // With 5 entries of which 2 are passed-over folders, this gives 3. A folder that could not be
    // read still counts as one.
    result.filesNotAdded = result.notAdded.size() - counts[(int) NotAdded::Reason::convertedFiles];

    juce::StringArray clauses;
    clauses.add (filesNotAddedMessage (counts[(int) NotAdded::Reason::notAudio]));

    if (const auto n = counts[(int) NotAdded::Reason::notRegularFile]; n > 0)
        clauses.add (countedClause (n,
                                    "1 file was not added to the list: not a regular file",
                                    "%1 files were not added to the list: not a regular file"));

    if (const auto n = counts[(int) NotAdded::Reason::unreadable]; n > 0)
        clauses.add (
            countedClause (n, "1 file or folder could not be read", "%1 files or folders could not be read"));

    if (const auto n = counts[(int) NotAdded::Reason::convertedFiles]; n > 0)
        clauses.add (countedClause (n,
                                    "1 QEV_Wav folder of converted files was passed over",
                                    "%1 QEV_Wav folders of converted files were passed over"));

    // The first clause is empty when no entry was left out as not audio; kept, it would start the
    // message with "; ".
    clauses.removeEmptyStrings();
    result.message = clauses.joinIntoString ("; ");
    return result;
}

juce::String describe (const NotAdded& entry)
{
    switch (entry.reason)
    {
        case NotAdded::Reason::notAudio: return juce::translate ("not an audio or video format");
        case NotAdded::Reason::notRegularFile:
            return juce::translate ("not a regular file (a FIFO, socket or device)");
        case NotAdded::Reason::unreadable:
            return juce::translate ("cannot be read")
                   + (entry.systemError.isNotEmpty() ? ": " + entry.systemError : "");
        case NotAdded::Reason::convertedFiles:
            return juce::translate ("a folder of converted files, passed over");
    }

    return {};
}

juce::String notAddedLogText (const juce::Array<NotAdded>& notAdded, const juce::String& heading)
{
    juce::String text;

    // Grouped by reason, so that a folder of cover images reads as one list.
    for (const auto reason : { NotAdded::Reason::convertedFiles,
                               NotAdded::Reason::notRegularFile,
                               NotAdded::Reason::unreadable,
                               NotAdded::Reason::notAudio })
    {
        // Entries keep their given order within a group. A reason missing from the list above
        // would drop its paths from the log without a trace.
        juce::String group;

        for (const auto& entry : notAdded)
            if (entry.reason == reason)
                group << "    " << entry.path
                      << (entry.systemError.isNotEmpty() ? " (" + entry.systemError + ")" : juce::String())
                      << "\n";

        // The heading describes an entry without a system error, because each path already carries
        // its own in brackets.
        if (group.isNotEmpty())
            text << heading << " (" << describe ({ {}, reason, {} }) << "):\n" << group << "\n";
    }

    return text;
}

juce::String filesNotAddedMessage (int count)
{
    if (count <= 0)
        return {};

    if (count == 1)
        return juce::translate ("1 file was not added to the list: not an audio or video format");

    return LocalisableText{
        "%1 files were not added to the list: not an audio or video format",
        { juce::String (count) }
    }.translated();
}

} // namespace InputFileList
