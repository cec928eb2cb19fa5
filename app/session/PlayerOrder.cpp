#include "PlayerOrder.h"

#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace PlayerOrder
{
namespace
{
juce::String textOf (const std::string& bytes) { return juce::PathText::fromBytes (bytes); }

std::string parentOf (const std::string& folder) { return folder.substr (0, folder.find_last_of ('/')); }

std::string nameOf (const std::string& folder) { return folder.substr (folder.find_last_of ('/') + 1); }

/** Moves every name from one folder into another, in the given order; the error of the first
    rename that failed, or 0. */
int moveAll (const std::vector<std::string>& names, const std::string& from, const std::string& to)
{
    for (const auto& name : names)
        if (::rename ((from + "/" + name).c_str(), (to + "/" + name).c_str()) != 0)
            return errno;

    return 0;
}

/** Files a killed run left waiting go back into their folder, but never over a file of the
    same name there: that one was written after the kill, so it is the newer output and the
    waiting one goes. Counts what went back and what went; the first error, or 0. */
int putBackWaitingFiles (const std::string& waiting, const std::string& folder, KilledRunLeftovers& counts)
{
    for (const auto& name : entriesInDirectoryOrder (waiting))
    {
        const auto from = waiting + "/" + name, to = folder + "/" + name;

        if (juce::PosixFiles::entryExists (to))
        {
            if (!juce::PosixFiles::removeRegularFile (from))
                return errno;

            ++counts.olderFilesRemoved;
        }
        else if (const auto error = juce::PosixFiles::renameFile (from, to); error != 0)
        {
            return error;
        }
        else
        {
            ++counts.filesPutBack;
        }
    }

    return 0;
}

std::vector<std::string> sorted (std::vector<std::string> names)
{
    std::sort (names.begin(), names.end(), comesBefore);
    return names;
}

/** The files (not folders) of a folder, in directory order. */
std::vector<std::string> filesIn (const std::string& folder)
{
    int error = 0;
    return juce::PosixFiles::namesIn (folder, error, true);
}

/** Where a folder's files wait while it is emptied: beside it, or inside the top folder,
    which has nothing beside it on the same file system. */
std::string waitingFolderFor (const std::string& folder, const std::string& top)
{
    return folder == top ? top + "/.qev-order" : parentOf (folder) + "/.qev-order-" + nameOf (folder);
}

/** Files only move: FUSE's FAT driver empties a folder that is renamed, so folders stay
    where they are (the run made them in order, before any file). Once a folder holds none
    of its files, every slot after its folders is free, and the files come back into them
    in order. */
int reorder (const std::string& folder, const std::string& top)
{
    const auto waiting = waitingFolderFor (folder, top);

    if (::mkdir (waiting.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;

    // Files a killed run left waiting go back first.
    KilledRunLeftovers leftovers;
    auto error = putBackWaitingFiles (waiting, folder, leftovers);

    if (error == 0)
        error = moveAll (filesIn (folder), folder, waiting);

    // Back in order, whatever happened: nothing stays in the waiting folder.
    const auto second = moveAll (sorted (entriesInDirectoryOrder (waiting)), waiting, folder);
    ::rmdir (waiting.c_str());
    return error != 0 ? error : second;
}
} // namespace

bool comesBefore (const std::string& first, const std::string& second)
{
    const auto a = textOf (first), b = textOf (second);
    const auto natural = a.compareNatural (b, false);
    return natural != 0 ? natural < 0 : first < second;
}

std::vector<std::string> entriesInDirectoryOrder (const std::string& folder)
{
    int error = 0;
    return juce::PosixFiles::namesIn (folder, error);
}

bool keepsEntriesInCreationOrder (const std::string& folder)
{
    char resolved[PATH_MAX];

    if (::realpath (folder.c_str(), resolved) == nullptr)
        return false;

    const std::string path (resolved);
    std::ifstream mounts ("/proc/self/mountinfo");
    std::string line, bestMountPoint, bestType;

    // Fields: id, parent, device, root, mount point, options, optional fields, "-", type, ...
    while (std::getline (mounts, line))
    {
        std::istringstream fields (line);
        std::string id, parent, device, root, mountPoint, field;
        fields >> id >> parent >> device >> root >> mountPoint;

        while (fields >> field && field != "-")
        {
        }

        std::string type;
        fields >> type;

        const bool contains = path == mountPoint || mountPoint == "/"
                              || path.compare (0, mountPoint.size() + 1, mountPoint + "/") == 0;

        if (contains && mountPoint.size() >= bestMountPoint.size())
        {
            bestMountPoint = mountPoint;
            bestType = type;
        }
    }

    for (const auto* type : { "vfat", "msdos", "exfat", "fuse.fusefat", "fuse.exfat", "fuse.fuse-exfat" })
        if (bestType == type)
            return true;

    return false;
}

bool isWaitingFolderName (const std::string& name)
{
    return name == ".qev-order" || name.rfind (".qev-order-", 0) == 0;
}

int putBackWaitingFolder (const std::string& waitingFolder, KilledRunLeftovers& counts)
{
    const auto parent = parentOf (waitingFolder);
    const auto name = nameOf (waitingFolder);
    const auto home =
        name == ".qev-order" ? parent : parent + "/" + name.substr (std::strlen (".qev-order-"));
    int failed = juce::PosixFiles::makeFolders (home, 0777);

    if (failed == 0)
        failed = putBackWaitingFiles (waitingFolder, home, counts);

    if (failed == 0 && !juce::PosixFiles::removeEmptyFolder (waitingFolder))
        failed = errno;

    return failed;
}

KilledRunLeftovers finishWhatAKilledRunLeft (const std::string& top)
{
    KilledRunLeftovers leftovers;
    std::vector<std::string> folders{ top };

    // Only folders are read: a FAT card through FUSE reads a whole folder for each lookup.
    for (size_t i = 0; i < folders.size(); ++i)
    {
        int error = 0;

        for (const auto& name : juce::PosixFiles::foldersIn (folders[i], error))
        {
            const auto path = folders[i] + "/" + name;

            if (!isWaitingFolderName (name))
            {
                folders.push_back (path);
                continue;
            }

            const int failed = putBackWaitingFolder (path, leftovers);

            if (failed != 0)
                leftovers.failed.add (textOf (path) + ": " + juce::String (::strerror (failed)));
        }
    }

    return leftovers;
}

juce::StringArray putInOrder (std::vector<std::string> folders, const std::string& top)
{
    juce::StringArray failed;
    std::sort (folders.begin(), folders.end());
    folders.erase (std::unique (folders.begin(), folders.end()), folders.end());

    if (!keepsEntriesInCreationOrder (top))
        return failed;

    for (const auto& folder : folders)
    {
        const auto files = filesIn (folder);

        if (files == sorted (files))
            continue;

        if (const auto error = reorder (folder, top); error != 0)
            failed.add (textOf (folder) + ": " + juce::String (::strerror (error)));
    }

    return failed;
}

} // namespace PlayerOrder
