#pragma once

namespace juce
{

/** The few file operations the program makes by the bytes of a path (juce::PathText::toBytes)
    rather than through juce::File, which reads a name as text. */
struct PosixFiles
{
    /** Writes all of data to fd, through short writes and interruptions; false on an error
        (errno tells which). */
    static bool writeAll (int fd, const void* data, size_t size);

    /** mkdir -p: makes the folder and every missing folder above it, new ones with mode.
        0, or the error that kept the deepest folder from being made (ENOTDIR when a file
        stands where a folder should). */
    static int makeFolders (const std::string& folder, mode_t mode);

    /** The names in a folder, "." and ".." left out, in the folder's own (directory) order;
        error is 0, or why the folder could not be read. With leaveOutFolders, only the names
        that are not folders: the kind is taken from the directory entry where the file
        system gives it (a lookup less per name, each of which reads a whole folder on FUSE's
        FAT), else from lstat. */
    static std::vector<std::string>
    namesIn (const std::string& folder, int& error, bool leaveOutFolders = false);
};

} // namespace juce
