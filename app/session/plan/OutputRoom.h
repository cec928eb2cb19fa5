#pragma once

#include <juce_core/juce_core.h>

/**
    Whether a file's output fits, decided before it is written: FFmpeg's Duration line and
    its description of a PCM output give the output's size exactly (duration x rate x
    channels x bytes per sample, and the 44-byte header). Window-free; any thread.
*/
struct OutputRoom
{
    double durationSeconds = 0.0;
    double bytesPerSecond = 0.0;
    juce::int64 alreadyWritten = 0; ///< what FFmpeg has written of this output so far
    juce::int64 freeBytes = 0;      ///< free on the output's disk, for an ordinary user
    juce::int64 neededBeside = 0;   ///< what the files converting beside it on that disk still need
    juce::String folder;            ///< the output's folder, as a path text

    /** The size of the canonical output: the samples and the 44-byte header. */
    static juce::int64 outputBytes (double durationSeconds, double bytesPerSecond);

    /** Why the file cannot be written, translated; empty when it fits. An output past what
        a WAV file's 32-bit sizes hold is refused whatever the room (FAT32 holds no file of
        4 GiB either), with the input's length and the most these settings allow. */
    juce::String refusal() const;

    /** "85.3 MB", as file managers count. */
    static juce::String sizeText (juce::int64 bytes);

    /** "1:02:03" */
    static juce::String durationText (double seconds);
};
