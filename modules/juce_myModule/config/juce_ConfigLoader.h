#pragma once

namespace juce
{

/** Reads files from the per-user data folder. Has no instances. */
class ConfigLoader
{
public:
    /** The per-user data folder, ending with a slash; empty until the session sets it. */
    static String fullpath;

    /** With size <= 0: the size of the named file (0 if unknown). Otherwise reads at most
        size bytes into buffer with one read and returns the count (0 on failure).
        Returns -1 when the name is nothing or a folder.
    */
    static int loadConfig (void* buffer, int size, String name);

    ConfigLoader() = delete;
};

} // namespace juce
