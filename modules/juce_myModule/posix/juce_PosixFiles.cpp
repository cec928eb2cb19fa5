#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace juce
{

bool PosixFiles::writeAll (int fd, const void* data, size_t size)
{
    for (auto* bytes = static_cast<const char*> (data); size > 0;)
    {
        const auto written = retryWhileInterrupted ([&] { return ::write (fd, bytes, size); });

        if (written <= 0)
            return false;

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}

int PosixFiles::makeFolders (const std::string& folder, mode_t mode)
{
    struct stat info;

    if (::stat (folder.c_str(), &info) == 0)
        return S_ISDIR (info.st_mode) ? 0 : ENOTDIR;

    const auto slash = folder.find_last_of ('/');

    if (slash != std::string::npos && slash > 0)
        if (const auto error = makeFolders (folder.substr (0, slash), mode); error != 0)
            return error;

    if (::mkdir (folder.c_str(), mode) != 0 && errno != EEXIST)
        return errno;

    if (::stat (folder.c_str(), &info) != 0)
        return errno;

    return S_ISDIR (info.st_mode) ? 0 : ENOTDIR;
}

std::vector<std::string> PosixFiles::namesIn (const std::string& folder, int& error, bool leaveOutFolders)
{
    std::vector<std::string> names;
    auto* directory = ::opendir (folder.c_str());
    error = directory == nullptr ? errno : 0;

    if (directory == nullptr)
        return names;

    const auto isFolder = [&folder] (const dirent& entry)
    {
        if (entry.d_type != DT_UNKNOWN)
            return entry.d_type == DT_DIR;

        struct stat info;
        return ::lstat ((folder + "/" + entry.d_name).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
    };

    while (auto* entry = ::readdir (directory))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0
            && !(leaveOutFolders && isFolder (*entry)))
            names.emplace_back (entry->d_name);

    ::closedir (directory);
    return names;
}

} // namespace juce
