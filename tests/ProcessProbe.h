#pragma once

// Looks at processes through /proc, so tests can see what a kill left behind and whether
// every child was reaped.

#include <juce_core/juce_core.h>
#include <algorithm>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace qevtest
{

struct ProcessState
{
    int pid = 0;
    char state = '?';
    int parentPid = 0;
    int groupId = 0;

    /** A zombie or dead entry no longer runs anything. */
    bool isLive() const noexcept { return state != 'Z' && state != 'X' && state != 'x'; }
};

/** The process's entry from /proc/<pid>/stat; pid 0 in the result when there is none. */
inline ProcessState readProcessState (int pid)
{
    const auto text = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const int nameEnd = text.lastIndexOfChar (')'); // the name may hold blanks and parentheses

    if (nameEnd < 0)
        return {};

    const auto fields = juce::StringArray::fromTokens (text.substring (nameEnd + 1), " ", "");

    if (fields.size() < 4)
        return {};

    return { pid, (char) fields[1][0], fields[2].getIntValue(), fields[3].getIntValue() };
}

inline std::vector<ProcessState> allProcesses()
{
    std::vector<ProcessState> result;

    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();

        if (name.containsOnly ("0123456789"))
            if (const auto state = readProcessState (name.getIntValue()); state.pid != 0)
                result.push_back (state);
    }

    return result;
}

/** Live processes whose parent is parentPid. */
inline std::vector<int> liveChildrenOf (int parentPid)
{
    std::vector<int> result;

    for (const auto& p : allProcesses())
        if (p.parentPid == parentPid && p.isLive())
            result.push_back (p.pid);

    return result;
}

/** Children of this test process that have ended but were never waited for. */
inline std::vector<int> zombieChildrenOfThisProcess()
{
    std::vector<int> result;

    for (const auto& p : allProcesses())
        if (p.parentPid == (int) getpid() && !p.isLive())
            result.push_back (p.pid);

    return result;
}

inline bool isLive (int pid)
{
    const auto state = readProcessState (pid);
    return state.pid != 0 && state.isLive();
}

/** A killed process whose parent died too is reaped by init a moment later; this waits for
    that (generously) and tells whether it is gone.
*/
inline bool waitUntilGone (int pid, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (isLive (pid))
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (10);
    }

    return true;
}

/** Waits (generously) until parentPid has a live child and returns its pid, or 0. */
inline int waitForChildOf (int parentPid, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        if (const auto children = liveChildrenOf (parentPid); !children.empty())
            return children.front();

        if (juce::Time::getMillisecondCounter() > deadline)
            return 0;

        juce::Thread::sleep (10);
    }
}

/** The whole of a /proc file: such files report size 0, and a process that ends meanwhile
    makes the read fail (ESRCH), which just ends the text.
*/
inline std::string readProcFile (const juce::String& path)
{
    std::string text;
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd >= 0)
    {
        char chunk[512];

        for (ssize_t got; (got = ::read (fd, chunk, sizeof (chunk))) > 0;)
            text.append (chunk, (size_t) got);

        ::close (fd);
    }

    return text;
}

/** Live processes other than this one whose command line holds marker, as "pid: line". */
inline juce::StringArray processesWith (const juce::String& marker)
{
    juce::StringArray found;

    for (const auto& entry :
         juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "[0-9]*"))
    {
        auto commandLine = readProcFile (entry.getChildFile ("cmdline").getFullPathName());
        std::replace (commandLine.begin(), commandLine.end(), '\0', ' ');

        // A reaped or zombie process has no command line left; only live ones count.
        if (juce::String (commandLine).contains (marker)
            && entry.getFileName().getIntValue() != (int) ::getpid())
            found.add (entry.getFileName() + ": " + commandLine);
    }

    return found;
}

} // namespace qevtest
