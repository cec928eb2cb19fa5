#include "PlayerOrder.h"

#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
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

/** After a failure: whatever stands in the fresh folder goes back where it was. */
void moveBack (const std::string& fresh, const std::string& folder)
{
    moveAll (entriesInDirectoryOrder (fresh), fresh, folder);
    ::rmdir (fresh.c_str());
}

std::vector<std::string> sorted (std::vector<std::string> names)
{
    std::sort (names.begin(), names.end(), comesBefore);
    return names;
}

int reorder (const std::string& folder, bool isTop)
{
    const auto names = sorted (entriesInDirectoryOrder (folder));

    if (isTop)
    {
        // Out into a fresh folder and back: the freed slots are taken again in order.
        const auto fresh = folder + "/.qev-order";

        if (::mkdir (fresh.c_str(), 0700) != 0)
            return errno;

        if (const auto error = moveAll (names, folder, fresh); error != 0)
        {
            moveBack (fresh, folder);
            return error;
        }

        const auto error = moveAll (names, fresh, folder);
        moveBack (fresh, folder);
        return error;
    }

    // A fresh sibling is filled in order and takes the folder's place.
    const auto fresh = parentOf (folder) + "/.qev-order-" + nameOf (folder);
    const auto old = parentOf (folder) + "/.qev-old-" + nameOf (folder);

    if (::mkdir (fresh.c_str(), 0777) != 0)
        return errno;

    if (const auto error = moveAll (names, folder, fresh); error != 0)
    {
        moveBack (fresh, folder);
        return error;
    }

    if (::rename (folder.c_str(), old.c_str()) != 0)
    {
        const auto error = errno;
        moveBack (fresh, folder);
        return error;
    }

    if (::rename (fresh.c_str(), folder.c_str()) != 0)
    {
        const auto error = errno;
        ::rename (old.c_str(), folder.c_str());
        moveBack (fresh, folder);
        return error;
    }

    ::rmdir (old.c_str());
    return 0;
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
    std::vector<std::string> names;

    if (auto* directory = ::opendir (folder.c_str()))
    {
        while (auto* entry = ::readdir (directory))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);

        ::closedir (directory);
    }

    return names;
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

juce::StringArray putInOrder (std::vector<std::string> folders, const std::string& top)
{
    juce::StringArray failed;

    // Deepest first: rebuilding a folder makes a new entry in its parent.
    std::sort (folders.begin(),
               folders.end(),
               [] (const std::string& a, const std::string& b)
               {
                   const auto depth = [] (const std::string& s)
                   { return std::count (s.begin(), s.end(), '/'); };
                   return depth (a) != depth (b) ? depth (a) > depth (b) : a < b;
               });
    folders.erase (std::unique (folders.begin(), folders.end()), folders.end());

    for (const auto& folder : folders)
    {
        if (!keepsEntriesInCreationOrder (folder))
            continue;

        const auto entries = entriesInDirectoryOrder (folder);

        if (entries == sorted (entries))
            continue;

        if (const auto error = reorder (folder, folder == top); error != 0)
            failed.add (textOf (folder) + ": " + juce::String (::strerror (error)));
    }

    return failed;
}

} // namespace PlayerOrder
