/*
 * Wraps Linux file system calls that take paths as raw bytes and turns their failures into return
 * values: an errno code, false, -1 or an empty optional. The one piece of shared mutable state is
 * an atomic count of runs, raised by runBegins and lowered by runEnds, which must be paired. While
 * it is above zero, checkNotOnMessageThreadDuringRun objects to disk work on the message thread,
 * and functions that use it call it before touching the disk. Both folder listings go through
 * entriesOf and differ in the kind of entry they keep.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace juce
{

namespace
{
std::atomic<int> posixRunsGoingOn{ 0 };

bool messageThreadCheckFromEnvironment()
{
    // Initialised once, on the first call, so a later change to the environment has no effect.
    // Only the exact text "1" switches it on.
    static const bool fromEnvironment = []
    {
        const auto* value = std::getenv ("QEV_CHECK_MESSAGE_THREAD_DISK");
        return value != nullptr && std::strcmp (value, "1") == 0;
    }();
    return fromEnvironment;
}

/** Called first by every function of PosixFiles. */
void checkNotOnMessageThreadDuringRun (const char* function)
{
    // The count is tested first, so outside a run the check costs one relaxed atomic load. The
    // count guards no other data, so no stronger ordering is needed.
    if (posixRunsGoingOn.load (std::memory_order_relaxed) == 0 || !MessageManager::existsAndIsCurrentThread())
        return;

    // Tested before the assertion, which does nothing in release builds; the abort works in both.
    if (messageThreadCheckFromEnvironment())
    {
        std::fprintf (stderr, "PosixFiles::%s called on the message thread while a run goes on\n", function);
        std::abort();
    }

    jassertfalse;
}
} // namespace

void PosixFiles::runBegins() noexcept { ++posixRunsGoingOn; }

void PosixFiles::runEnds() noexcept
{
    jassert (posixRunsGoingOn.load() > 0);
    --posixRunsGoingOn;
}

bool PosixFiles::checksMessageThread() noexcept
{
#if JUCE_DEBUG
    return true;
#else
    return messageThreadCheckFromEnvironment();
#endif
}

bool PosixFiles::writeAll (int fd, const void* data, size_t size)
{
    checkNotOnMessageThreadDuringRun ("writeAll");

    // Each pass moves on by what was accepted: with 10 bytes of which 4 are written, the next pass
    // offers the remaining 6. A size of 0 returns true without any write.
    for (auto* bytes = static_cast<const char*> (data); size > 0;)
    {
        const auto written = retryWhileInterrupted ([&] { return ::write (fd, bytes, size); });

        // A result of 0 also ends the loop, which could otherwise repeat without progress.
        if (written <= 0)
            return false;

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}

int PosixFiles::makeFolders (const std::string& folder, mode_t mode)
{
    checkNotOnMessageThreadDuringRun ("makeFolders");

    struct stat info;

    if (::stat (folder.c_str(), &info) == 0)
        return S_ISDIR (info.st_mode) ? 0 : ENOTDIR;

    const auto slash = folder.find_last_of ('/');

    // Parents come first: "/a/b" recurses into "/a", whose only slash is at index 0, so the
    // recursion stops before it would pass an empty path. A relative name without a slash stops it
    // too.
    if (slash != std::string::npos && slash > 0)
        if (const auto error = makeFolders (folder.substr (0, slash), mode); error != 0)
            return error;

    // EEXIST is accepted because another thread or process may have made the folder since the
    // first stat, and the stat below decides whether it really is one.
    if (::mkdir (folder.c_str(), mode) != 0 && errno != EEXIST)
        return errno;

    if (::stat (folder.c_str(), &info) != 0)
        return errno;

    return S_ISDIR (info.st_mode) ? 0 : ENOTDIR;
}

namespace
{
enum class Kinds
{
    all,
    filesOnly,
    foldersOnly
};

std::vector<std::string> entriesOf (const std::string& folder, int& error, Kinds kinds)
{
    std::vector<std::string> names;
    auto* directory = ::opendir (folder.c_str());
    error = directory == nullptr ? errno : 0;

    if (directory == nullptr)
        return names;

    // A symbolic link counts as no folder here, even when it points to one: its entry type is not
    // DT_DIR, and lstat does not follow it. An entry whose lstat fails is also treated as no
    // folder.
    const auto isFolder = [&folder] (const dirent& entry)
    {
        if (entry.d_type != DT_UNKNOWN)
            return entry.d_type == DT_DIR;

        struct stat info;
        return ::lstat ((folder + "/" + entry.d_name).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
    };

    // With Kinds::all the test stops before isFolder, so no lstat is made. Otherwise the two
    // booleans must agree: filesOnly keeps entries for which isFolder is false.
    while (auto* entry = ::readdir (directory))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0
            && (kinds == Kinds::all || isFolder (*entry) == (kinds == Kinds::foldersOnly)))
            names.emplace_back (entry->d_name);

    ::closedir (directory);
    return names;
}
} // namespace

std::vector<std::string> PosixFiles::namesIn (const std::string& folder, int& error, bool leaveOutFolders)
{
    checkNotOnMessageThreadDuringRun ("namesIn");

    return entriesOf (folder, error, leaveOutFolders ? Kinds::filesOnly : Kinds::all);
}

std::vector<std::string> PosixFiles::foldersIn (const std::string& folder, int& error)
{
    checkNotOnMessageThreadDuringRun ("foldersIn");

    return entriesOf (folder, error, Kinds::foldersOnly);
}

bool PosixFiles::entryExists (const std::string& path)
{
    checkNotOnMessageThreadDuringRun ("entryExists");

    struct stat info;
    return ::lstat (path.c_str(), &info) == 0;
}

bool PosixFiles::isFolder (const std::string& path)
{
    checkNotOnMessageThreadDuringRun ("isFolder");

    struct stat info;
    return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

bool PosixFiles::removeRegularFile (const std::string& path)
{
    checkNotOnMessageThreadDuringRun ("removeRegularFile");

    struct stat info;
    return ::lstat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::unlink (path.c_str()) == 0;
}

bool PosixFiles::removeEmptyFolder (const std::string& folder)
{
    checkNotOnMessageThreadDuringRun ("removeEmptyFolder");
    return ::rmdir (folder.c_str()) == 0;
}

int PosixFiles::renameFile (const std::string& from, const std::string& to)
{
    checkNotOnMessageThreadDuringRun ("renameFile");

    return ::rename (from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PosixFiles::renameKeepingTimes (const std::string& from, const std::string& to)
{
    checkNotOnMessageThreadDuringRun ("renameKeepingTimes");

    struct stat before;
    // Read before the rename, since afterwards the old name is gone and the times may have
    // changed.
    const bool known = ::lstat (from.c_str(), &before) == 0;

    if (::rename (from.c_str(), to.c_str()) != 0)
        return errno;

    if (known)
    {
        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        ::utimensat (AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    return 0;
}

int64 PosixFiles::sizeOf (const std::string& path)
{
    checkNotOnMessageThreadDuringRun ("sizeOf");

    struct stat info;
    return ::stat (path.c_str(), &info) == 0 ? (int64) info.st_size : -1;
}

std::optional<dev_t> PosixFiles::deviceOf (const std::string& path)
{
    checkNotOnMessageThreadDuringRun ("deviceOf");

    struct stat info;

    if (::stat (path.c_str(), &info) != 0)
        return std::nullopt;

    return info.st_dev;
}

std::optional<int64> PosixFiles::freeBytesOn (const std::string& folder)
{
    checkNotOnMessageThreadDuringRun ("freeBytesOn");

    struct statvfs disk;

    if (::statvfs (folder.c_str(), &disk) != 0 || disk.f_blocks == 0)
        return std::nullopt;

    // Widened before multiplying, so the product is formed in 64 bits: 1000 available blocks of
    // 4096 bytes give 4096000.
    return (int64) disk.f_bavail * (int64) disk.f_frsize;
}

bool PosixFiles::isOnFuse (const std::string& path)
{
    struct statfs where;
    return ::statfs (path.c_str(), &where) == 0 && where.f_type == FUSE_SUPER_MAGIC;
}

void PosixFiles::startWritingOut (const std::string& path)
{
    checkNotOnMessageThreadDuringRun ("startWritingOut");

    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    // Offset 0 with length 0 covers the file through to its end. Failures are dropped, as callers
    // get no result.
    if (fd >= 0)
    {
        ::sync_file_range (fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close (fd);
    }
}

int PosixFiles::flushFileSystemOf (const std::string& folder)
{
    checkNotOnMessageThreadDuringRun ("flushFileSystemOf");

    const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return errno;

    // The error is saved before close, which could overwrite errno.
    const int error = ::syncfs (fd) == 0 ? 0 : errno;
    ::close (fd);
    return error;
}

} // namespace juce
