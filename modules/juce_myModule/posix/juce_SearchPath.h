#pragma once

namespace juce
{

/** Finds programs as the shell does, for commands that are given full paths. */
struct SearchPath
{
    /** This process's PATH, or the usual folders when it has none. */
    static String ofThisProcess();

    /** The first executable file called name in a colon-separated search path; relative
        entries are skipped (commands run with an empty environment and need a full path).
        A non-existent File when there is none. */
    static File findExecutable (const String& name, const String& searchPath);
};

} // namespace juce
