#include "StagingFolder.h"

#include <juce_myModule/juce_myModule.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string bytesOf (const juce::File& file) { return juce::PathText::toBytes (file.getFullPathName()); }

/** True when the folder belongs to a run that no longer lives. */
bool runHasEnded (const std::string& folder)
{
    struct stat status;

    // Only a real folder of this user: another user's cannot be removed anyway, and a link
    // would lead the removal elsewhere.
    if (::lstat (folder.c_str(), &status) != 0 || !S_ISDIR (status.st_mode) || status.st_uid != ::geteuid())
        return false;

    const int fd =
        ::open ((folder + "/" + StagingFolder::ownerFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
    {
        // An earlier version's folder has no lock file: its run surely ended when nothing
        // was written in it for a day.
        constexpr time_t aDay = 24 * 60 * 60;
        return errno == ENOENT && std::time (nullptr) - status.st_mtime > aDay;
    }

    const bool free = juce::retryWhileInterrupted ([fd] { return ::flock (fd, LOCK_EX | LOCK_NB); }) == 0;
    ::close (fd);
    return free;
}
} // namespace

StagingFolder::StagingFolder()
    : StagingFolder (juce::File::getSpecialLocation (juce::File::tempDirectory))
{
}

StagingFolder::StagingFolder (const juce::File& parentFolder)
    : parent (parentFolder)
{
}

StagingFolder::~StagingFolder() { remove(); }

int StagingFolder::removeLeftovers (const juce::File& parentFolder)
{
    int error = 0;
    int removed = 0;
    const auto top = bytesOf (parentFolder);

    for (const auto& name : juce::PosixFiles::foldersIn (top, error))
        if (name.rfind (namePrefix, 0) == 0 && runHasEnded (top + "/" + name))
            removed += juce::File (juce::PathText::fromBytes (top + "/" + name)).deleteRecursively() ? 1 : 0;

    return removed;
}

juce::File StagingFolder::make()
{
    remove();
    removeLeftovers (parent);

    // Made under a name no other run looks at, locked, and only then named as a staging
    // folder: a rename keeps the lock, which belongs to the open file.
    auto pattern = bytesOf (parent.getChildFile (".qev-making-XXXXXX"));

    if (::mkdtemp (pattern.data()) == nullptr)
        return {};

    const auto owner = pattern + "/" + ownerFileName;
    const int fd = ::open (owner.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const auto named = bytesOf (parent) + "/" + namePrefix + std::to_string ((long) ::getpid()) + "-"
                       + pattern.substr (pattern.size() - 6);

    if (fd < 0 || juce::retryWhileInterrupted ([fd] { return ::flock (fd, LOCK_EX | LOCK_NB); }) != 0
        || juce::PosixFiles::renameFile (pattern, named) != 0)
    {
        if (fd >= 0)
            ::close (fd);

        juce::File (juce::PathText::fromBytes (pattern)).deleteRecursively();
        return {};
    }

    ownerDescriptor = fd;
    made = juce::File (juce::PathText::fromBytes (named));
    return made;
}

void StagingFolder::remove()
{
    // The folder goes first: while it is locked, no other run takes it for a dead one's.
    if (made != juce::File())
        made.deleteRecursively();

    if (ownerDescriptor >= 0)
        ::close (ownerDescriptor);

    made = juce::File();
    ownerDescriptor = -1;
}
