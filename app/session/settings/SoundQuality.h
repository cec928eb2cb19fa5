#pragma once

#include <juce_core/juce_core.h>

/**
    How a conversion resamples and requantises: the FFmpeg options that follow the
    catalogue's codes and the gain. Window-free; the only file it reads is an input's header.

    By default every conversion resamples with libsoxr at very high precision (no alias above
    -140 dBFS, a passband flat to 0.01 dB) and, whenever an integer output gets sample values
    it has to round (a narrower output, a gain, a new sample rate, a channel mix), adds flat
    TPDF dither so that quiet passages keep noise rather than distortion.
    These are options of FFmpeg's own automatic resampler, so they reach it without a second
    "-af" (FFmpeg keeps only the last one of an output, and the gain's must stay).
*/
namespace SoundQuality
{
/** libsoxr, very high precision, a Chebyshev passband: flat up to the band's very edge. A
    channel mix is scaled so that no output channel can exceed its inputs' full scale, for
    every output format: FFmpeg by itself does that only for integer outputs, which left a
    float output of a downmix 3 dB (stereo) to 7.7 dB (5.1) louder than a 16-bit one. */
inline constexpr const char* resamplerArguments = "-resampler soxr -precision 28 -cheby 1 -rematrix_maxval 1";

/** Flat TPDF: no noise shaping, which on small players adds more total noise than it hides. */
inline constexpr const char* ditherArguments = "-dither_method triangular";

/** The bits of an integer PCM output that the option arguments choose ("-acodec pcm_s16le"
    gives 16, pcm_u8 8, pcm_s24le 24); 0 for a float output or none named. */
int integerOutputBits (const juce::String& optionArguments);

/** The sample rate the option arguments ask for ("-ar 8000"); 0 when they keep the input's. */
int outputSampleRate (const juce::String& optionArguments);

/** The channels the option arguments ask for ("-ac 1"); 0 when they keep the input's. */
int outputChannels (const juce::String& optionArguments);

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
    int sampleRate = 0;
    int channels = 0;
};

SampleFormat readSampleFormat (const juce::String& inputPath);

/** The arguments that follow the catalogue's codes and the gain in optionArguments: the
    resampler, and the dither for an integer output below 32 bits. */
juce::String argumentsAfter (const juce::String& optionArguments);

/** Whether converting source with optionArguments makes sample values that an integer
    output has to round: anything but integer PCM no wider than the output at its own sample
    rate and channels, at 0 dB. An unknown source is taken to need it: dither costs little,
    rounding a quiet passage into distortion more. */
bool requantises (const SampleFormat& source, const juce::String& optionArguments);

/** The option arguments as one input's command gets them: without the dither when the
    conversion does not requantise (a 16-bit 44.1 kHz stereo WAV to the same at 0 dB then
    stays sample for sample what it was). Reads the input's header; the same input always
    gets the same arguments, alone or in a group.
*/
juce::String argumentsForInput (const juce::String& optionArguments, const juce::String& inputPath);
} // namespace SoundQuality
