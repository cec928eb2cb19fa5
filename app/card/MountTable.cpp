/*
 * Finds a path's mount by resolving its links and scanning the process's mount table, read anew at
 * each call, for the longest mount point that contains the result. Fields are split at white space
 * first and unescaped afterwards, so that a mount point with a space in it stays one field.
 */
#include "MountTable.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace MountTable
{

std::string unescapedField (const std::string& field)
{
    std::string bytes;
    const auto isOctal = [&] (size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '7'; };

    for (size_t i = 0; i < field.size(); ++i)
    {
        if (field[i] == '\\' && isOctal (i + 1) && isOctal (i + 2) && isOctal (i + 3))
        {
            // Three octal digits make one byte: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a space. A
            // backslash without three such digits after it is copied as it is.
            bytes += (char) ((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        }
        else
        {
            bytes += field[i];
        }
    }

    return bytes;
}

Mount mountOf (const std::string& path)
{
    char resolved[PATH_MAX];

    if (::realpath (path.c_str(), resolved) == nullptr)
        return {};

    const std::string canonical (resolved);
    std::ifstream mounts ("/proc/self/mountinfo");
    std::string line, bestMountPoint;
    Mount best;

    // Fields: id, parent, major:minor, root, mount point, options, optional fields, "-", type,
    // source, super options.
    while (std::getline (mounts, line))
    {
        std::istringstream fields (line);
        std::string id, parent, majorMinor, root, mountPoint, field;
        fields >> id >> parent >> majorMinor >> root >> mountPoint;

        // The optional fields vary in number, so only the "-" tells where the type begins.
        while (fields >> field && field != "-")
        {
        }

        std::string type, device;
        fields >> type >> device;
        mountPoint = unescapedField (mountPoint);
        device = unescapedField (device);

        // The added slash keeps "/media/a" from containing "/media/ab".
        const bool contains = canonical == mountPoint || mountPoint == "/"
                              || canonical.compare (0, mountPoint.size() + 1, mountPoint + "/") == 0;

        // At equal length the later line wins: a file system mounted over another at the same
        // point hides it.
        if (contains && mountPoint.size() >= bestMountPoint.size())
        {
            bestMountPoint = mountPoint;
            best = { type, device, majorMinor };
        }
    }

    return best;
}

} // namespace MountTable
