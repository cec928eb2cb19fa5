// A card that does not keep what it is given, for the program run with this library in
// LD_PRELOAD. Under the folder QEV_FAKE_CARD_FOLDER names, QEV_FAKE_CARD_FAULT chooses:
//   "other-bytes": a file opened for reading gives one byte other than was written (byte 1000);
//   "refuses-files": a new file cannot be made (Permission denied).
// Everything else, and every other folder, goes to the system as it is.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{
constexpr int maxTrackedFd = 4096;
bool givesOtherBytes[maxTrackedFd] = {};

const char* fault() { return getenv ("QEV_FAKE_CARD_FAULT"); }

bool onTheCard (const char* path)
{
    const char* folder = getenv ("QEV_FAKE_CARD_FOLDER");
    return path != nullptr && folder != nullptr && *folder != 0
           && strncmp (path, folder, strlen (folder)) == 0;
}

bool faultIs (const char* name) { return fault() != nullptr && strcmp (fault(), name) == 0; }

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

int openOnTheCard (int (*realOpen) (const char*, int, ...), const char* path, int flags, mode_t mode)
{
    if (onTheCard (path) && (flags & O_CREAT) != 0 && faultIs ("refuses-files"))
    {
        errno = EACCES;
        return -1;
    }

    const int fd = realOpen (path, flags, mode);

    if (fd >= 0 && fd < maxTrackedFd)
        givesOtherBytes[fd] = onTheCard (path) && (flags & O_ACCMODE) == O_RDONLY && faultIs ("other-bytes");

    return fd;
}

ssize_t readOnTheCard (int fd, void* buffer, ssize_t got, off_t offset)
{
    constexpr off_t changedByte = 1000;

    if (got > 0 && fd >= 0 && fd < maxTrackedFd && givesOtherBytes[fd] && offset <= changedByte
        && changedByte < offset + got)
        static_cast<unsigned char*> (buffer)[changedByte - offset] ^= 0x5a;

    return got;
}

mode_t modeFrom (int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t) va_arg (arguments, int) : 0;
}
} // namespace

extern "C"
{
    int open (const char* path, int flags, ...)
    {
        va_list arguments;
        va_start (arguments, flags);
        const auto mode = modeFrom (flags, arguments);
        va_end (arguments);
        static const auto real = next<int (*) (const char*, int, ...)> ("open");
        return openOnTheCard (real, path, flags, mode);
    }

    int open64 (const char* path, int flags, ...)
    {
        va_list arguments;
        va_start (arguments, flags);
        const auto mode = modeFrom (flags, arguments);
        va_end (arguments);
        static const auto real = next<int (*) (const char*, int, ...)> ("open64");
        return openOnTheCard (real, path, flags, mode);
    }

    int close (int fd)
    {
        if (fd >= 0 && fd < maxTrackedFd)
            givesOtherBytes[fd] = false;

        static const auto real = next<int (*) (int)> ("close");
        return real (fd);
    }

    ssize_t pread (int fd, void* buffer, size_t count, off_t offset)
    {
        static const auto real = next<ssize_t (*) (int, void*, size_t, off_t)> ("pread");
        return readOnTheCard (fd, buffer, real (fd, buffer, count, offset), offset);
    }

    ssize_t pread64 (int fd, void* buffer, size_t count, off_t offset)
    {
        static const auto real = next<ssize_t (*) (int, void*, size_t, off_t)> ("pread64");
        return readOnTheCard (fd, buffer, real (fd, buffer, count, offset), offset);
    }
}
