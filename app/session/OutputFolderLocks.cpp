/*
 * Keeps runs of the program apart with one lock file per output folder. A claim resolves the
 * folder to a canonical path, hashes that into a lock file name and takes an exclusive flock on
 * the file. The open descriptor is the lock, so it stays in the held map until releaseAll() or the
 * destructor closes it. An empty answer lets the caller go on, while any text names the process in
 * the way.
 */
#include "OutputFolderLocks.h"
#include "Localisation.h"

#include <juce_myModule/juce_myModule.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
juce::File defaultLockFolder()
{
    const auto* runtime = std::getenv ("XDG_RUNTIME_DIR");
    const auto base = runtime != nullptr && juce::File::isAbsolutePath (runtime)
                          ? juce::File (runtime)
                          : juce::File::getSpecialLocation (juce::File::tempDirectory);
    // The user id keeps users apart when the base is a temporary folder they share.
    return base.getChildFile ("QevFormatConverter-locks-" + juce::String ((int) ::getuid()));
}

/** The folder as one name for it: where links lead, for the part of it that exists. */
std::string canonicalFolder (const std::string& folder)
{
    auto existing = folder;
    std::string rest;

    // Moves missing trailing parts into rest until a folder exists, as realpath fails on a missing
    // path. With only /a present, /a/b/c becomes /a plus "/b/c".
    while (!juce::PosixFiles::isFolder (existing) && existing.find_last_of ('/') != std::string::npos)
    {
        const auto slash = existing.find_last_of ('/');
        rest = existing.substr (slash) + rest;
        existing = existing.substr (0, juce::jmax ((size_t) 1, slash));
    }

    char resolved[PATH_MAX];
    return ::realpath (existing.c_str(), resolved) != nullptr ? std::string (resolved) + rest : folder;
}
} // namespace

OutputFolderLocks::OutputFolderLocks()
    : OutputFolderLocks (defaultLockFolder())
{
}

OutputFolderLocks::OutputFolderLocks (const juce::File& folder)
    : lockFolder (juce::PathText::toBytes (folder.getFullPathName()))
{
}

OutputFolderLocks::~OutputFolderLocks() { releaseAll(); }

std::string OutputFolderLocks::lockFileFor (const juce::String& folder) const
{
    const auto name = canonicalFolder (juce::PathText::toBytes (folder));
    return lockFolder + "/"
           + juce::String::toHexString ((juce::int64) juce::String (name).hashCode64()).toStdString()
           + juce::String::toHexString ((int) name.size()).toStdString() + ".lock";
}

juce::String OutputFolderLocks::claim (const juce::String& folder)
{
    const auto lockFile = lockFileFor (folder);

    // Must come before the open: flock through a second descriptor would clash with this run's own
    // lock and report it as another run.
    if (held.count (lockFile) > 0)
        return {};

    // Without a place for locks there is no other run to see: the run goes on unlocked.
    if (juce::PosixFiles::makeFolders (lockFolder, 0700) != 0)
        return {};

    // Opened without O_TRUNC, because the file may hold another run's process id. O_CLOEXEC keeps
    // child processes from inheriting the descriptor and so prolonging the lock.
    const int fd = ::open (lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    if (fd < 0)
        return {};

    if (juce::retryWhileInterrupted ([fd] { return ::flock (fd, LOCK_EX | LOCK_NB); }) != 0)
    {
        char text[32] = {};
        const auto got = ::pread (fd, text, sizeof (text) - 1, 0);
        ::close (fd);
        // The holder locks before it writes its id, so the file can still be empty here.
        const auto process = got > 0 ? juce::String (text).trim() : juce::String ("?");

        return LocalisableText{
            "another run of the program (process %1) is writing into %2",
            { process, folder }
        }.translated();
    }

    const auto pid = std::to_string ((long) ::getpid()) + "\n";

    // Emptied first, or "99" written over "12345" would leave old digits behind. A failed write
    // costs only the id in the message, not the lock.
    if (::ftruncate (fd, 0) == 0)
        juce::ignoreUnused (::pwrite (fd, pid.data(), pid.size(), 0));

    held[lockFile] = fd;
    return {};
}

void OutputFolderLocks::releaseAll()
{
    // Closing drops the lock; the file stays, as another run may have it open already.
    for (const auto& [file, fd] : held)
        ::close (fd);

    held.clear();
}
