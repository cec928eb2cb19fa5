#include "OutputFolderLocks.h"
#include "Localisation.h"

#include <juce_myModule/juce_myModule.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

OutputFolderLocks::~OutputFolderLocks() { releaseAll(); }

pid_t OutputFolderLocks::holderOf (dev_t device, ino_t inode)
{
    // A line: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters have "->" after the
    // number and hold nothing.
    std::ifstream locks ("/proc/locks");
    std::string line;

    while (std::getline (locks, line))
    {
        std::istringstream fields (line);
        std::string number, kind, advisory, access, where;
        long pid = 0;

        if (!(fields >> number >> kind >> advisory >> access >> pid >> where) || kind != "FLOCK"
            || access != "WRITE")
            continue;

        unsigned int major = 0, minor = 0;
        unsigned long long inodeNumber = 0;

        if (std::sscanf (where.c_str(), "%x:%x:%llu", &major, &minor, &inodeNumber) == 3
            && ::makedev (major, minor) == device && (ino_t) inodeNumber == inode)
            return (pid_t) pid;
    }

    return 0;
}

juce::String OutputFolderLocks::claim (const juce::String& folder)
{
    const auto path = juce::PathText::toBytes (folder);

    // A folder not made yet is made now, so that its lock is the one every other run meets.
    std::vector<std::string> made;

    for (auto missing = path; missing.size() > 1 && !juce::PosixFiles::entryExists (missing);
         missing = missing.substr (0, juce::jmax ((size_t) 1, missing.find_last_of ('/'))))
        made.push_back (missing);

    // Where no folder can be made, no run writes: the run goes on and its files say why.
    if (juce::PosixFiles::makeFolders (path, 0777) != 0)
        return {};

    const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status;

    if (fd < 0)
        return {};

    if (::fstat (fd, &status) != 0)
    {
        ::close (fd);
        return {};
    }

    // The same folder by another path: a second flock of this process would exclude itself.
    for (const auto& claimed : held)
        if (claimed.device == status.st_dev && claimed.inode == status.st_ino)
        {
            ::close (fd);
            return {};
        }

    if (juce::retryWhileInterrupted ([fd] { return ::flock (fd, LOCK_EX | LOCK_NB); }) != 0)
    {
        const auto error = errno;
        ::close (fd);

        // A file system that cannot lock at all has no other run to show either.
        if (error != EWOULDBLOCK)
            return {};

        const auto holder = holderOf (status.st_dev, status.st_ino);

        return LocalisableText{
            "another run of the program (process %1) is writing into %2",
            { holder > 0 ? juce::String ((int) holder) : juce::String ("?"), folder }
        }.translated();
    }

    held.push_back ({ fd, status.st_dev, status.st_ino, made });
    return {};
}

void OutputFolderLocks::releaseAll()
{
    // Still ours while the folder goes: a run that claims it meanwhile makes it anew.
    for (const auto& claimed : held)
    {
        for (const auto& folder : claimed.made)
            if (!juce::PosixFiles::removeEmptyFolder (folder))
                break;

        ::close (claimed.fd);
    }

    held.clear();
}
