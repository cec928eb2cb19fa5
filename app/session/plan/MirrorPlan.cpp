#include "MirrorPlan.h"
#include "InputFileList.h"
#include "Localisation.h"
#include "OutputNames.h"

#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <dirent.h>
#include <sys/stat.h>

namespace
{
std::string parentOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == 0 || slash == std::string::npos ? std::string ("/") : path.substr (0, slash);
}

/** The real path of what exists of path, and the rest of it as it stands: nullopt when the
    rest names "." or "..". */
std::optional<std::string> resolved (const std::string& path)
{
    std::string existing = path, rest;

    for (;;)
    {
        char real[PATH_MAX];

        if (::realpath (existing.c_str(), real) != nullptr)
            return std::string (real) + rest;

        if (existing.size() <= 1)
            return std::nullopt;

        const auto name = existing.substr (existing.find_last_of ('/') + 1);

        if (name == "." || name == "..")
            return std::nullopt;

        rest = "/" + name + rest;
        existing = parentOf (existing);
    }
}

/** A file of the mirrored folders, as the walk found it. */
struct FoundFile
{
    std::string path;
};

/** What a folder of the mirrored part holds, found without following any link. */
struct FoundFolder
{
    std::string path;
    std::vector<FoundFile> files;
    std::vector<FoundFolder> folders;
    bool holdsOther = false; ///< a link, a device, a hidden entry, or what cannot be read
};

FoundFolder walk (const std::string& folder)
{
    FoundFolder found;
    found.path = folder;
    auto* directory = ::opendir (folder.c_str());

    if (directory == nullptr)
    {
        found.holdsOther = true;
        return found;
    }

    // The kinds as the listing gives them: on a card through FUSE each lookup of a name
    // costs a request, and most outputs are never looked at again.
    while (const auto* entry = ::readdir (directory))
    {
        const std::string name (entry->d_name);

        if (name == "." || name == "..")
            continue;

        const auto path = folder + "/" + name;
        auto kind = entry->d_type;

        if (kind == DT_UNKNOWN)
        {
            struct stat info;
            kind = ::lstat (path.c_str(), &info) != 0 ? DT_UNKNOWN
                   : S_ISDIR (info.st_mode)           ? DT_DIR
                   : S_ISREG (info.st_mode)           ? DT_REG
                                                      : DT_UNKNOWN;
        }

        // The program's own hidden folders (a killed run's leftovers) and the user's hidden
        // files stay, and keep their folder.
        if (name[0] == '.' || (kind != DT_DIR && kind != DT_REG))
            found.holdsOther = true;
        else if (kind == DT_DIR)
            found.folders.push_back (walk (path));
        else
            found.files.push_back ({ path });
    }

    ::closedir (directory);

    // In the order of their names, whatever the folder's own: the plan reads the same each time.
    std::sort (found.files.begin(),
               found.files.end(),
               [] (const auto& a, const auto& b) { return a.path < b.path; });
    std::sort (found.folders.begin(),
               found.folders.end(),
               [] (const auto& a, const auto& b) { return a.path < b.path; });
    return found;
}

/** A conversion whose output is not there yet: a file a move may bring up to date. */
struct Candidate
{
    int conversion;
    struct stat info;
};
} // namespace

juce::String MirrorPlan::listAsTheFoldersHoldIt (const juce::String& listText,
                                                 const ConversionCommand::Destination& destination)
{
    juce::StringArray lines;

    for (const auto& line : juce::StringArray::fromTokens (listText.trim(), "\n", ""))
        if (std::none_of (destination.droppedFolders.begin(),
                          destination.droppedFolders.end(),
                          [&] (const auto& root)
                          { return line.startsWith (juce::File::addTrailingSeparator (root)); }))
            lines.add (line);

    for (const auto& root : destination.droppedFolders)
        lines.addArray (InputFileList::searchFolder (juce::File (root), { destination.folder }).audioFiles);

    return lines.joinIntoString ("\n");
}

juce::String MirrorPlan::mirroredFolderOf (const juce::String& droppedFolder,
                                           const ConversionCommand::Destination& destination)
{
    return OutputNames::outputFolderFor (juce::File (juce::File::addTrailingSeparator (droppedFolder) + "x"),
                                         destination);
}

bool MirrorPlan::isInside (const juce::String& path, const juce::String& folder)
{
    const auto real = resolved (juce::PathText::toBytes (path));
    const auto realFolder = resolved (juce::PathText::toBytes (folder));

    return real.has_value() && realFolder.has_value() && real->size() > realFolder->size() + 1
           && real->compare (0, realFolder->size(), *realFolder) == 0 && (*real)[realFolder->size()] == '/';
}

MirrorPlan
MirrorPlan::decide (const Request& request, ConversionCommand::ConversionPlan& lines, bool& stopped)
{
    MirrorPlan plan;
    const auto& destination = request.destination;

    if (destination.folder.isEmpty() || request.makers == nullptr)
        return plan;

    const auto shouldStop = [&] { return stopped = stopped || (request.shouldStop && request.shouldStop()); };

    // The folders the run's outputs go into, and every folder above them: none of them is
    // left empty.
    std::set<std::string> foldersWritten, plannedOutputs;
    std::map<std::pair<dev_t, ino_t>, Candidate> candidatesByFile;
    std::multimap<std::int64_t, int> candidatesBySize;

    for (int i = 0; i < lines.conversions.size(); ++i)
    {
        const auto& conversion = lines.conversions.getReference (i);
        const auto output = juce::PathText::toBytes (conversion.output.getFullPathName());
        plannedOutputs.insert (output);

        for (auto folder = parentOf (output); folder.size() > 1 && foldersWritten.insert (folder).second;)
            folder = parentOf (folder);

        Candidate candidate{ i, {} };

        if (!conversion.upToDate && !juce::PosixFiles::entryExists (output)
            && ::stat (juce::PathText::toBytes (conversion.line).c_str(), &candidate.info) == 0)
        {
            candidatesByFile[{ candidate.info.st_dev, candidate.info.st_ino }] = candidate;
            candidatesBySize.insert ({ (std::int64_t) candidate.info.st_size, i });
        }
    }

    std::set<int> taken;
    std::map<int, std::optional<std::uint64_t>> hashes;
    std::set<std::string> removed; // files and folders that go
    std::set<juce::String> walked;

    const auto findMoved = [&] (const ConversionRecords::MadeFrom& made, juce::String& why) -> int
    {
        if (!made.knowsFile)
            return -1;

        // The same file, renamed or moved (its change time is the rename's).
        if (const auto known = candidatesByFile.find ({ (dev_t) made.device, (ino_t) made.inode });
            known != candidatesByFile.end() && taken.count (known->second.conversion) == 0
            && (std::int64_t) known->second.info.st_size == made.size
            && (std::int64_t) known->second.info.st_mtim.tv_sec * 1000000000LL
                       + known->second.info.st_mtim.tv_nsec
                   == made.modifiedNs)
        {
            why = juce::translate ("renamed or moved");
            return known->second.conversion;
        }

        // A copy of it under another name (copied, then deleted), found by its bytes.
        const auto [first, last] = candidatesBySize.equal_range (made.size);

        for (auto it = first; it != last; ++it)
        {
            if (taken.count (it->second) != 0)
                continue;

            auto known = hashes.find (it->second);

            if (known == hashes.end())
                known = hashes
                            .emplace (it->second,
                                      ConversionRecords::contentHashOf (lines.conversions[it->second].line))
                            .first;

            if (known->second.has_value() && *known->second == made.contentHash)
            {
                why = juce::translate ("the same audio under another name");
                return it->second;
            }
        }

        return -1;
    };

    // Decides each file of a mirrored folder, its sub-folders first.
    std::function<void (const FoundFolder&, const juce::String&)> decideFolder;
    decideFolder = [&] (const FoundFolder& folder, const juce::String& root)
    {
        for (const auto& sub : folder.folders)
            decideFolder (sub, root);

        for (const auto& file : folder.files)
        {
            if (shouldStop())
                return;

            // The output of an input there now: the run's own verdict holds for it.
            if (plannedOutputs.count (file.path) != 0)
                continue;

            const auto path = juce::PathText::fromBytes (file.path);
            const auto made = request.makers->madeFrom (path);

            if (made.input.isEmpty())
            {
                ++plan.filesNotMade;
                plan.filesNotMadeNames.add (path);
                continue;
            }

            struct stat inputInfo;

            if (::stat (juce::PathText::toBytes (made.input).c_str(), &inputInfo) == 0
                && S_ISREG (inputInfo.st_mode))
                continue;

            // Its input is gone: the same file elsewhere in the dropped folders takes the
            // output, when it is what the options make now; else the output goes.
            juce::String how;
            const auto moved = findMoved (made, how);

            if (moved >= 0 && request.records != nullptr && isInside (path, root))
            {
                auto& conversion = lines.conversions.getReference (moved);
                auto before = conversion;
                before.line = made.input;
                before.output = juce::File (path);
                before.temporary = ConversionCommand::temporaryOutputFor (before.output, destination);

                const auto target = conversion.output.getFullPathName();
                const bool targetInside = std::any_of (plan.mirroredFolders.begin(),
                                                       plan.mirroredFolders.end(),
                                                       [&] (const auto& r) { return isInside (target, r); });

                if (targetInside
                    && request.records->recordsCommand (
                        ConversionCommand::commandFor (before, request.ffmpegPath, request.optionArguments)))
                {
                    taken.insert (moved);
                    conversion.upToDate = true;
                    plan.moves.add ({ path,
                                      target,
                                      how + ": " + ConversionCommand::displayableLine (made.input) + " → "
                                          + ConversionCommand::displayableLine (conversion.line),
                                      conversion.line,
                                      ConversionCommand::commandFor (conversion,
                                                                     request.ffmpegPath,
                                                                     request.optionArguments)
                                          .commandLine });
                    removed.insert (file.path);
                    continue;
                }
            }

            if (!isInside (path, root))
                continue;

            plan.removals.add ({ path,
                                 juce::translate ("its input is no longer there") + ": "
                                     + ConversionCommand::displayableLine (made.input) });
            removed.insert (file.path);
        }
    };

    // Folders go once their files are decided: a move's target keeps its folder.
    std::function<void (const FoundFolder&, const juce::String&)> decideFolders;
    decideFolders = [&] (const FoundFolder& folder, const juce::String& root)
    {
        for (const auto& sub : folder.folders)
            decideFolders (sub, root);

        bool empty = !folder.holdsOther && foldersWritten.count (folder.path) == 0;

        for (const auto& file : folder.files)
            empty = empty && removed.count (file.path) != 0;

        for (const auto& sub : folder.folders)
            empty = empty && removed.count (sub.path) != 0;

        if (empty
            && (folder.path == juce::PathText::toBytes (root)
                || isInside (juce::PathText::fromBytes (folder.path), root)))
        {
            removed.insert (folder.path);
            plan.foldersToRemove.add (juce::PathText::fromBytes (folder.path));
        }
    };

    std::vector<std::pair<FoundFolder, juce::String>> roots;

    for (const auto& dropped : destination.droppedFolders)
    {
        const auto root = mirroredFolderOf (dropped, destination);
        const auto rootBytes = juce::PathText::toBytes (root);
        struct stat info;

        // The mirrored folder is a folder of the chosen one itself, never a link out of it.
        if (!walked.insert (root).second || juce::File (root).getFileName().startsWithChar ('.')
            || ::lstat (rootBytes.c_str(), &info) != 0 || !S_ISDIR (info.st_mode)
            || !isInside (root, destination.folder))
            continue;

        plan.mirroredFolders.add (root);
        roots.push_back ({ walk (rootBytes), root });
    }

    for (const auto& [found, root] : roots)
    {
        decideFolder (found, root);

        if (stopped)
            return {};
    }

    // Moves into another mirrored folder come after the files of every folder are known.
    for (const auto& [found, root] : roots)
        decideFolders (found, root);

    return plan;
}
