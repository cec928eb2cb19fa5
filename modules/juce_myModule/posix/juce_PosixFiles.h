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

    /** The folders in a folder, in directory order, their kind read as namesIn reads it. */
    static std::vector<std::string> foldersIn (const std::string& folder, int& error);

    /** True when something, of any kind, stands under path (a link is not followed). */
    static bool entryExists (const std::string& path);

    /** True when path names a folder (links followed). */
    static bool isFolder (const std::string& path);

    /** Deletes path when it is a regular file (never a folder, nor what a link names); false
        when there was none or it could not be deleted. */
    static bool removeRegularFile (const std::string& path);

    /** Removes a folder that is empty; false otherwise (errno tells why). */
    static bool removeEmptyFolder (const std::string& folder);

    /** rename(2): 0, or the error that kept the file from its new name. */
    static int renameFile (const std::string& from, const std::string& to);

    /** renameFile, then the entry gets back the access and modification times it had
        before: FUSE's FAT driver gives a renamed file the time of the rename, which would
        make a moved output look changed. 0, or the error of the rename (the times are
        given back as well as the file system allows). */
    static int renameKeepingTimes (const std::string& from, const std::string& to);

    /** The size of the file path names (links followed); -1 when there is none. */
    static int64 sizeOf (const std::string& path);

    /** The device that holds path (links followed); nullopt when it cannot be read. */
    static std::optional<dev_t> deviceOf (const std::string& path);

    /** Bytes free to an unprivileged writer on the disk that holds folder; nullopt when the
        disk cannot be asked or gives no size at all (some FUSE file systems report 0
        blocks), which says nothing of its room. */
    static std::optional<int64> freeBytesOn (const std::string& folder);

    /** True when path is on a file system served through FUSE (fusefat, exfat-fuse), whose
        driver gets small requests through the page cache and large ones past it. */
    static bool isOnFuse (const std::string& path);

    /** Asks the kernel to begin writing a file's data out to its disk, without waiting. */
    static void startWritingOut (const std::string& path);

    /** Writes out everything the file system that holds folder has in memory (syncfs) and
        waits for it: 0, or the error. */
    static int flushFileSystemOf (const std::string& folder);

    //==============================================================================
    /** A run of the program that keeps its disk work off the message thread says so while
        it goes on (a count: several may go on at once). Each function above then asserts
        that the message thread is not the one calling it: on a card through FUSE a single
        call can take as long as reading a whole folder, and the window would stop
        answering. Any thread may call these. */
    static void runBegins() noexcept;
    static void runEnds() noexcept;

    /** Whether the check is on: in debug builds (a jassert), and in any build when the
        environment has QEV_CHECK_MESSAGE_THREAD_DISK=1 when the first check is made, where
        a call that trips it names itself on stderr and aborts (the tests run so). */
    static bool checksMessageThread() noexcept;
};

} // namespace juce
