#include "PlayerOrder.h"
#include "InputFormats.h"
#include "Localisation.h"
#include "MountTable.h"

#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace PlayerOrder
{
bool takesAPlace (const std::string& fileName)
{
    return !InputFormats::isPlaylist (juce::PathText::fromBytes (fileName));
}

namespace
{
juce::String textOf (const std::string& bytes) { return juce::PathText::fromBytes (bytes); }

std::string parentOf (const std::string& folder) { return folder.substr (0, folder.find_last_of ('/')); }

std::string nameOf (const std::string& folder) { return folder.substr (folder.find_last_of ('/') + 1); }

/** Moves every name from one folder into another, in the given order; the error of the first
    rename that failed, or 0. */
int moveAll (const std::vector<std::string>& names, const std::string& from, const std::string& to)
{
    // With their times: through FUSE's FAT driver a rename dates the file anew, and the
    // records of converted files would take the moved outputs for changed ones.
    for (const auto& name : names)
        if (const auto error = juce::PosixFiles::renameKeepingTimes (from + "/" + name, to + "/" + name);
            error != 0)
            return error;

    return 0;
}

/** True where renaming a folder loses what it holds (FUSE's FAT driver), for the file
    system that holds path. */
bool renamingEmptiesFoldersAt (const std::string& path);

/** Files a killed run left waiting go back into their folder, but never over a file of the
    same name there: that one was written after the kill, so it is the newer output and the
    waiting one goes. Counts what went back and what went; the first error, or 0. */
int putBackWaitingFiles (const std::string& waiting, const std::string& folder, KilledRunLeftovers& counts)
{
    for (const auto& name : entriesInDirectoryOrder (waiting))
    {
        const auto from = waiting + "/" + name, to = folder + "/" + name;

        // A folder that waited meets one of its name made since: what it holds goes into
        // that one, file by file, by the same rule. Where a renamed folder would lose what
        // it holds, it is made anew and filled the same way.
        const auto fromFolder = juce::PosixFiles::isFolder (from);

        if (fromFolder && !juce::PosixFiles::entryExists (to) && renamingEmptiesFoldersAt (folder))
            if (const auto error = juce::PosixFiles::makeFolders (to, 0777); error != 0)
                return error;

        if (fromFolder && juce::PosixFiles::entryExists (to))
        {
            if (!juce::PosixFiles::isFolder (to))
                return EEXIST;

            if (const auto error = putBackWaitingFiles (from, to, counts); error != 0)
                return error;

            if (!juce::PosixFiles::removeEmptyFolder (from))
                return errno;
        }
        else if (juce::PosixFiles::entryExists (to))
        {
            if (!juce::PosixFiles::removeRegularFile (from))
                return errno;

            ++counts.olderFilesRemoved;
        }
        else if (const auto error = juce::PosixFiles::renameKeepingTimes (from, to); error != 0)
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

/** The files (not folders) of a folder that have a place in the player's order, in
    directory order: a playlist has none (takesAPlace). */
std::vector<std::string> filesIn (const std::string& folder)
{
    int error = 0;
    auto names = juce::PosixFiles::namesIn (folder, error, true);
    names.erase (
        std::remove_if (names.begin(), names.end(), [] (const auto& name) { return !takesAPlace (name); }),
        names.end());
    return names;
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
int reorder (const std::string& folder, const std::string& top, bool trustListing)
{
    const auto waiting = waitingFolderFor (folder, top);

    if (::mkdir (waiting.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;

    // Files a killed run left waiting go back first.
    KilledRunLeftovers leftovers;
    auto error = putBackWaitingFiles (waiting, folder, leftovers);

    int second = 0;

    for (bool everyFile = !trustListing;; everyFile = true)
    {
        // The files already in their places stay: only those from the first one out of place
        // on move, which frees every slot after it. Each rename is a write to the card (and,
        // through FUSE's FAT driver, a new modification time).
        auto files = filesIn (folder);
        const auto wanted = sorted (files);
        size_t inPlace = 0;

        while (!everyFile && inPlace < files.size() && files[inPlace] == wanted[inPlace])
            ++inPlace;

        files.erase (files.begin(), files.begin() + (std::ptrdiff_t) inPlace);

        if (error == 0)
            error = moveAll (files, folder, waiting);

        // Back in order, whatever happened: nothing stays in the waiting folder.
        second = moveAll (sorted (entriesInDirectoryOrder (waiting)), waiting, folder);

        // FAT fills the first free slots, and the listing does not show the holes that
        // removed files left among those kept in place: a file put back may have taken one.
        // Then every file moves once more, and the holes fill in order.
        if (everyFile || error != 0 || second != 0)
            break;

        if (const auto now = filesIn (folder); now == sorted (now))
            break;
    }

    ::rmdir (waiting.c_str());
    return error != 0 ? error : second;
}
} // namespace

std::vector<std::string> entriesInDirectoryOrder (const std::string& folder)
{
    int error = 0;
    return juce::PosixFiles::namesIn (folder, error);
}

bool isFatOrExfat (const std::string& type, const std::string& deviceStart)
{
    for (const auto* fat : { "vfat", "msdos", "exfat", "fuse.fusefat", "fuse.exfat", "fuse.fuse-exfat" })
        if (type == fat)
            return true;

    // exfat-fuse mounts a plain "fuseblk" (as NTFS-3G does): the boot sector tells them apart.
    return (type == "fuseblk" || type == "fuse") && deviceStart.size() >= 11
           && deviceStart.compare (3, 8, "EXFAT   ") == 0;
}

namespace
{
using MountTable::Mount;
using MountTable::mountOf;

/** The first bytes of a mount's device, where this user may read them; else empty. */
std::string deviceStartOf (const Mount& mount)
{
    std::string start (16, '\0');
    const auto fd = ::open (mount.device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return {};

    const auto got = ::pread (fd, start.data(), start.size(), 0);
    ::close (fd);
    return got == (ssize_t) start.size() ? start : std::string();
}

/** True when udev's record of the mount's device, which every user may read, says exFAT:
    a card's device itself is seldom readable but by root. */
bool udevSaysExfat (const Mount& mount)
{
    std::ifstream udev ("/run/udev/data/b" + mount.majorMinor);
    std::string line;

    while (std::getline (udev, line))
        if (line == "E:ID_FS_TYPE=exfat")
            return true;

    return false;
}

/** True for exFAT through exfat-fuse, which lists a folder's entries made since it was
    mounted in another order than the card holds them. */
bool listsOutOfCardOrder (const Mount& mount) { return mount.type == "fuseblk" || mount.type == "fuse"; }
} // namespace

bool keepsEntriesInCreationOrder (const std::string& folder)
{
    const auto mount = mountOf (folder);

    if (!listsOutOfCardOrder (mount))
        return isFatOrExfat (mount.type, {});

    const auto deviceStart = deviceStartOf (mount);
    return deviceStart.empty() ? udevSaysExfat (mount) : isFatOrExfat (mount.type, deviceStart);
}

juce::int64 allocationUnitOf (const std::string& folder)
{
    struct statvfs disk;

    if (::statvfs (folder.c_str(), &disk) != 0)
        return 0;

    const auto blocks = (juce::int64) juce::jmax (disk.f_bsize, disk.f_frsize);
    const auto mount = mountOf (folder);

    if (!isFatOrExfat (mount.type, {}) && !listsOutOfCardOrder (mount))
        return blocks;

    unsigned char boot[110] = {};
    const auto fd = ::open (mount.device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return blocks;

    const auto got = ::pread (fd, boot, sizeof (boot), 0);
    ::close (fd);

    if (got != (ssize_t) sizeof (boot))
        return blocks;

    juce::int64 cluster = 0;

    if (std::memcmp (boot + 3, "EXFAT   ", 8) == 0)
    {
        // Sizes as powers of two: bytes per sector at 108, sectors per cluster at 109.
        if (boot[108] >= 9 && boot[108] <= 12 && boot[109] <= 25 - boot[108])
            cluster = (juce::int64) 1 << (boot[108] + boot[109]);
    }
    else if (isFatOrExfat (mount.type, {}))
    {
        // The BIOS parameter block: bytes per sector at 11, sectors per cluster at 13.
        const auto sector = (juce::int64) (boot[11] | (boot[12] << 8));

        if (sector >= 512 && sector <= 4096 && boot[13] != 0)
            cluster = sector * boot[13];
    }

    return juce::jmax (blocks, cluster);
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

namespace
{
/** The folders a player plays: hidden ones (a name that starts with a dot, Windows'
    "System Volume Information") and the waiting ones are no album and need no place. */
bool isPlayedFolder (const std::string& name)
{
    return !name.empty() && name[0] != '.' && name != "System Volume Information";
}

/** The sub-folders of a folder that a player plays, in directory order. */
std::vector<std::string> playedFoldersIn (const std::string& folder)
{
    int error = 0;
    auto names = juce::PosixFiles::foldersIn (folder, error);
    names.erase (
        std::remove_if (names.begin(), names.end(), [] (const auto& name) { return !isPlayedFolder (name); }),
        names.end());
    return names;
}

/** The first played sub-folder that is not where the player's order wants it, or empty
    when they are all in order (or the listing cannot tell: then the first of them). */
std::string firstFolderOutOfPlace (const std::vector<std::string>& subFolders, bool trustListing)
{
    if (subFolders.size() < 2)
        return {};

    if (!trustListing)
        return subFolders.front();

    const auto wanted = sorted (subFolders);

    for (size_t i = 0; i < subFolders.size(); ++i)
        if (subFolders[i] != wanted[i])
            return subFolders[i];

    return {};
}

/** Every entry from the first sub-folder out of place on waits where the folder's files
    wait, which frees every slot after the ones in place, and comes back: folders first,
    then files, each in the player's order. A killed run leaves them in the waiting
    folder, which the next run empties as it does a folder of files. */
int reorderFolders (const std::string& folder,
                    const std::string& top,
                    const std::string& firstOutOfPlace,
                    bool trustListing)
{
    const auto waiting = waitingFolderFor (folder, top);

    if (::mkdir (waiting.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;

    KilledRunLeftovers leftovers;
    auto error = putBackWaitingFiles (waiting, folder, leftovers);

    auto entries = entriesInDirectoryOrder (folder);
    entries.erase (std::remove_if (entries.begin(),
                                   entries.end(),
                                   [] (const auto& name) { return isWaitingFolderName (name); }),
                   entries.end());

    // What exfat-fuse lists is not the card's order: there every entry moves.
    if (trustListing)
        entries.erase (entries.begin(), std::find (entries.begin(), entries.end(), firstOutOfPlace));

    if (error == 0)
        error = moveAll (entries, folder, waiting);

    // Back in order, whatever happened: nothing stays in the waiting folder.
    int listError = 0;
    auto back = sorted (juce::PosixFiles::foldersIn (waiting, listError));
    const auto files = sorted (filesIn (waiting));
    back.insert (back.end(), files.begin(), files.end());

    const auto second = moveAll (back, waiting, folder);
    ::rmdir (waiting.c_str());
    return error != 0 ? error : second;
}

/** True where renaming a folder loses what is in it: FUSE's FAT driver. */
bool renamingEmptiesFolders (const Mount& mount) { return mount.type == "fuse.fusefat"; }

bool renamingEmptiesFoldersAt (const std::string& path) { return renamingEmptiesFolders (mountOf (path)); }
} // namespace

juce::StringArray putFoldersInOrder (std::vector<std::string> folders, const std::string& top)
{
    juce::StringArray failed;
    std::sort (folders.begin(), folders.end());
    folders.erase (std::unique (folders.begin(), folders.end()), folders.end());

    if (!keepsEntriesInCreationOrder (top))
        return failed;

    const auto mount = mountOf (top);
    const auto trustListing = !listsOutOfCardOrder (mount);

    for (const auto& folder : folders)
    {
        const auto first = firstFolderOutOfPlace (playedFoldersIn (folder), trustListing);

        if (first.empty())
            continue;

        if (renamingEmptiesFolders (mount))
            failed.add (
                textOf (folder) + ": "
                + LocalisableText{ "the folder %1 is out of order and was left there: renaming a folder "
                                   "through fusefat empties it",
                                   { textOf (first) } }
                      .translated());
        else if (const auto error = reorderFolders (folder, top, first, trustListing); error != 0)
            failed.add (textOf (folder) + ": " + juce::String (::strerror (error)));
    }

    return failed;
}

juce::StringArray putInOrder (std::vector<std::string> folders, const std::string& top)
{
    juce::StringArray failed;
    std::sort (folders.begin(), folders.end());
    folders.erase (std::unique (folders.begin(), folders.end()), folders.end());

    if (!keepsEntriesInCreationOrder (top))
        return failed;

    // What exfat-fuse lists is not the card's order: every folder is put in order there.
    const auto trustListing = !listsOutOfCardOrder (mountOf (top));

    for (const auto& folder : folders)
    {
        const auto files = filesIn (folder);

        if (files.size() < 2 || (trustListing && files == sorted (files)))
            continue;

        if (const auto error = reorder (folder, top, trustListing); error != 0)
            failed.add (textOf (folder) + ": " + juce::String (::strerror (error)));
    }

    return failed;
}

OrderKeeping orderKeepingOf (const std::string& top)
{
    if (!keepsEntriesInCreationOrder (top))
        return OrderKeeping::none;

    return listsOutOfCardOrder (mountOf (top)) ? OrderKeeping::unlisted : OrderKeeping::asListed;
}

namespace
{
int removeFile (const std::string& path)
{
    return ::unlink (path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

/** Takes an arrival in where nothing is put in order: over the file of its name, then the
    file it was made from goes. */
void placeDirectly (const std::string& folder, const Arrival& arrival, int& arrived, int& gone)
{
    arrived = juce::PosixFiles::renameFile (arrival.from, folder + "/" + arrival.name);

    if (arrived == 0 && !arrival.replaces.empty() && arrival.replaces != arrival.name)
        gone = removeFile (folder + "/" + arrival.replaces);
}

Settled settle (const std::string& folder,
                const std::string& top,
                const std::vector<Arrival>& arrivals,
                bool trustListing)
{
    Settled settled;
    settled.arrived.assign (arrivals.size(), 0);
    settled.gone.assign (arrivals.size(), 0);

    std::set<std::string> arriving, replaced;

    for (const auto& arrival : arrivals)
    {
        arriving.insert (arrival.name);

        if (!arrival.replaces.empty() && arrival.replaces != arrival.name)
            replaced.insert (arrival.replaces);
    }

    /** The files from the first one out of place on: the folder's files in directory order,
        less those before it that are where the folder will hold them once every arrival is
        in. A file that an arrival replaces is never left in place: it waits until the
        arrival is in. */
    const auto filesToMove = [&]
    {
        auto files = filesIn (folder);
        std::vector<std::string> wanted (arriving.begin(), arriving.end());

        for (const auto& name : files)
            if (arriving.count (name) == 0 && replaced.count (name) == 0)
                wanted.push_back (name);

        std::sort (wanted.begin(), wanted.end(), comesBefore);
        size_t inPlace = 0;

        while (trustListing && inPlace < files.size() && inPlace < wanted.size()
               && files[inPlace] == wanted[inPlace] && arriving.count (files[inPlace]) == 0)
            ++inPlace;

        files.erase (files.begin(), files.begin() + (std::ptrdiff_t) inPlace);
        return files;
    };

    auto files = filesToMove();

    if (files.empty() && arrivals.empty())
        return settled;

    const auto waiting = waitingFolderFor (folder, top);

    if (::mkdir (waiting.c_str(), 0700) != 0)
    {
        settled.error = errno;

        if (settled.error != EEXIST)
        {
            for (size_t i = 0; i < arrivals.size(); ++i)
                placeDirectly (folder, arrivals[i], settled.arrived[i], settled.gone[i]);

            return settled;
        }

        // Files a killed run left waiting go back first, and the folder is looked at again.
        KilledRunLeftovers leftovers;
        settled.error = putBackWaitingFiles (waiting, folder, leftovers);
        files = filesToMove();
    }

    if (settled.error == 0)
        settled.error = moveAll (files, folder, waiting);

    settled.reordered = !files.empty();

    // Back in order, each arrival at its turn; what an arrival replaces goes only once it is
    // in, so that a kill leaves the old file or the new one under each name.
    std::map<std::string, size_t> arrivalAt;

    for (size_t i = 0; i < arrivals.size(); ++i)
        arrivalAt.emplace (arrivals[i].name, i);

    auto comingBack = entriesInDirectoryOrder (waiting);
    comingBack.erase (std::remove_if (comingBack.begin(),
                                      comingBack.end(),
                                      [&] (const std::string& name)
                                      { return arriving.count (name) > 0 || replaced.count (name) > 0; }),
                      comingBack.end());
    comingBack.insert (comingBack.end(), arriving.begin(), arriving.end());
    std::sort (comingBack.begin(), comingBack.end(), comesBefore);

    for (const auto& name : comingBack)
    {
        const auto to = folder + "/" + name;
        const auto arrival = arrivalAt.find (name);

        if (arrival == arrivalAt.end())
        {
            if (const auto error = juce::PosixFiles::renameFile (waiting + "/" + name, to); error != 0)
                settled.error = settled.error != 0 ? settled.error : error;

            continue;
        }

        const auto i = arrival->second;
        const auto& from = arrivals[i];
        settled.arrived[i] = juce::PosixFiles::renameFile (from.from, to);

        if (settled.arrived[i] != 0)
            continue;

        settled.gone[i] = removeFile (waiting + "/" + name);

        // The source of another name waits, unless it could not be moved out.
        if (!from.replaces.empty() && from.replaces != name)
        {
            const auto source = waiting + "/" + from.replaces;
            auto error = ::unlink (source.c_str()) == 0 ? 0 : errno;

            if (error == ENOENT)
                error = removeFile (folder + "/" + from.replaces);

            if (error != 0)
                settled.gone[i] = error;
        }
    }

    // What is left (the originals of arrivals that did not come) goes back, never over a
    // newer file of its name.
    KilledRunLeftovers leftovers;

    if (const auto error = putBackWaitingFiles (waiting, folder, leftovers); error != 0 && settled.error == 0)
        settled.error = error;

    ::rmdir (waiting.c_str());
    return settled;
}
} // namespace

Settled putInOrderWith (const std::string& folder,
                        const std::string& top,
                        const std::vector<Arrival>& arrivals,
                        OrderKeeping keeping)
{
    if (keeping == OrderKeeping::none)
    {
        Settled settled;
        settled.arrived.assign (arrivals.size(), 0);
        settled.gone.assign (arrivals.size(), 0);

        for (size_t i = 0; i < arrivals.size(); ++i)
            placeDirectly (folder, arrivals[i], settled.arrived[i], settled.gone[i]);

        return settled;
    }

    auto settled = settle (folder, top, arrivals, keeping == OrderKeeping::asListed);

    if (keeping != OrderKeeping::asListed || (!settled.reordered && arrivals.empty()))
        return settled;

    // FAT fills the first free slots, and the listing does not show the holes that removed
    // files left among those kept in place: a file put back may have taken one.
    const auto files = filesIn (folder);

    if (settled.error == 0 && !std::is_sorted (files.begin(), files.end(), comesBefore))
    {
        const auto again = settle (folder, top, {}, false);
        settled.error = again.error;
        settled.reordered = true;
    }

    return settled;
}

} // namespace PlayerOrder
