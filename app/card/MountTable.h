#pragma once

#include <string>

/**
    Which mount holds a path, as /proc/self/mountinfo tells it: what PlayerOrder asks to know
    a card (FAT or exFAT, through FUSE or not) and how it keeps the order of its entries.
    Window-free; any thread.
*/
namespace MountTable
{

/** Where a path's file system is mounted from. */
struct Mount
{
    std::string type;       ///< "vfat", "fuse.fusefat", "fuseblk" ...
    std::string device;     ///< its source: a device, an image, a name
    std::string majorMinor; ///< its device number, "8:17"
};

/** The mount that holds path (links followed): the one with the longest mount point that
    contains it; empty when path cannot be resolved. */
Mount mountOf (const std::string& path);

/** A field of the mount table as the bytes it stands for: the kernel writes a space, tab,
    newline and backslash as \040, \011, \012 and \134 ("/media/me/NO\040NAME"). */
std::string unescapedField (const std::string& field);

} // namespace MountTable
