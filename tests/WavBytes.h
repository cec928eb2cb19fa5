/*
 * Builds WAV images in memory from header values taken as given, so a test can make sizes that
 * contradict the content. The overload taking a tag puts it into an otherwise default Format and
 * passes that to the full one, which writes a 44-byte header and then the body.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace qevtest
{

/** WAV files made byte by byte, for the checks of the canonical layout. */

/** The fields of a "fmt " chunk, written as given (nothing derived). */
struct Format
{
    // The defaults agree with each other: 1 channel of 16 bits gives blockAlign 2, and 44100 * 2
    // gives byteRate 88200.
    juce::uint16 tag = 1, channels = 1;
    juce::uint32 sampleRate = 44100, byteRate = 88200;
    juce::uint16 blockAlign = 2, bitsPerSample = 16;
};

// For a consistent file with 100 body bytes, pass riffSize 136 (36 + 100), fmtSize 16 and dataSize
// 100.
inline juce::MemoryBlock wavBytes (juce::uint32 riffSize,
                                   juce::uint32 fmtSize,
                                   const Format& format,
                                   juce::uint32 dataSize,
                                   size_t bodyBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) riffSize);
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    // Only the number varies: 16 bytes of fields follow whatever fmtSize says.
    out.writeInt ((int) fmtSize);
    out.writeShort ((short) format.tag);
    out.writeShort ((short) format.channels);
    out.writeInt ((int) format.sampleRate);
    out.writeInt ((int) format.byteRate);
    out.writeShort ((short) format.blockAlign);
    out.writeShort ((short) format.bitsPerSample);
    out.write ("data", 4);
    out.writeInt ((int) dataSize);
    out.writeRepeatedByte (0x11, bodyBytes);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock wavBytes (juce::uint32 riffSize,
                                   juce::uint32 fmtSize,
                                   juce::uint16 tag,
                                   juce::uint32 dataSize,
                                   size_t bodyBytes)
{
    Format format;
    format.tag = tag;
    return wavBytes (riffSize, fmtSize, format, dataSize, bodyBytes);
}

} // namespace qevtest
