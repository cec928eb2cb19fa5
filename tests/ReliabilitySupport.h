#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <set>

namespace qevtest
{

/** The bytes of a file, or an empty block when it cannot be read. */
inline juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** Every path under folder with its size, so that any change made there shows. */
inline std::set<juce::String> treeOf (const juce::File& folder)
{
    std::set<juce::String> entries;

    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        entries.insert (entry.getFile().getFullPathName() + " " + juce::String (entry.getFileSize()));

    return entries;
}

/** Byte-for-byte equality that, unlike MemoryBlock's operator==, never hands memcmp the null
    pointer of an empty block.
*/
inline bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize()
           && (a.isEmpty() || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

/** The samples FFmpeg decodes from file, as signed 16-bit little-endian bytes plus its
    exit status: "what FFmpeg hears" in the file, for comparing before and after a rewrite.
*/
struct Decoded
{
    int exitCode = -1;
    juce::MemoryBlock samples;
};

inline Decoded decodeWithFFmpeg (const juce::File& file)
{
    Decoded result;
    juce::ChildProcess process;

    if (!process.start (juce::StringArray{ "/usr/bin/ffmpeg",
                                           "-nostdin",
                                           "-v",
                                           "quiet",
                                           "-i",
                                           file.getFullPathName(),
                                           "-f",
                                           "s16le",
                                           "-" },
                        juce::ChildProcess::wantStdOut))
        return result;

    juce::MemoryOutputStream out (result.samples, false);
    char buffer[8192];

    for (;;)
    {
        const auto n = process.readProcessOutput (buffer, (int) sizeof (buffer));

        if (n <= 0)
            break;

        out.write (buffer, (size_t) n);
    }

    out.flush();
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

/** How many times a repeated reliability case runs: QEV_CAMPAIGN_RUNS when set (the
    campaign script's long runs), otherwise the short count that CI uses.
*/
inline int campaignRuns (int ciRuns)
{
    const auto fromEnvironment =
        juce::SystemStats::getEnvironmentVariable ("QEV_CAMPAIGN_RUNS", {}).getIntValue();
    return fromEnvironment > 0 ? fromEnvironment : ciRuns;
}

} // namespace qevtest
