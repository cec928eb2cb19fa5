#pragma once

#include <juce_core/juce_core.h>

/**
    How a conversion resamples and requantises: the FFmpeg options that follow the
    catalogue's codes and the gain. Window-free; the only file it reads is an input's header.

    By default every conversion resamples with libsoxr at very high precision (no alias above
    -140 dBFS, a passband flat to 0.01 dB) and, when an integer output is narrower than its
    source, adds flat TPDF dither so that quiet passages keep noise rather than distortion.
    These are options of FFmpeg's own automatic resampler, so they reach it without a second
    "-af" (FFmpeg keeps only the last one of an output, and the gain's must stay).
*/
namespace SoundQuality
{
/** libsoxr, very high precision, a Chebyshev passband: flat up to the band's very edge. */
inline constexpr const char* resamplerArguments = "-resampler soxr -precision 28 -cheby 1";

/** Flat TPDF: no noise shaping, which on small players adds more total noise than it hides. */
inline constexpr const char* ditherArguments = "-dither_method triangular";

/** The bits of an integer PCM output that the option arguments choose ("-acodec pcm_s16le"
    gives 16, pcm_u8 8, pcm_s24le 24); 0 for a float output or none named. */
int integerOutputBits (const juce::String& optionArguments);

/** The gain's decibels in the option arguments ("volume=-3.0dB" gives -3); 0 without one. */
double gainOf (const juce::String& optionArguments);

/** What an input holds per sample, read from its header. Known for WAV (PCM, float and
    WAVE_FORMAT_EXTENSIBLE), FLAC and AIFF/AIFC; anything else (MP3, AAC, Opus, ...) decodes
    to float and is not known here. */
struct SampleFormat
{
    bool known = false;
    bool isFloat = false;
    int bits = 0;
};

SampleFormat readSampleFormat (const juce::String& inputPath);

/** The arguments that follow the catalogue's codes and the gain in optionArguments: the
    resampler, and the dither for an integer output below 32 bits. */
juce::String argumentsAfter (const juce::String& optionArguments);

/** The option arguments as one input's command gets them: without the dither when nothing
    in the conversion asks for it, which is when the input is integer PCM no wider than the
    output and the gain is 0 dB (a 16-bit WAV to 16 bit then stays sample for sample what it
    was). Reads the input's header; the same input always gets the same arguments, alone or
    in a group.
*/
juce::String argumentsForInput (const juce::String& optionArguments, const juce::String& inputPath);
} // namespace SoundQuality
