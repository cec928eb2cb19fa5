#pragma once

#include <juce_core/juce_core.h>
#include <juce_myModule/juce_myModule.h>

#include <functional>
#include <optional>

/**
    Whether a converted file clipped, and by how much: a file is still converted when it
    does, but the user is told how many samples were cut and which gain avoids it.
    Window-free; called on the thread that ended the file.

    A float output keeps what goes above full scale, which a player's converter then cuts:
    its samples at or above 1.0 count as clipped when its peak is above it.

    The samples at full scale are counted in the integer output itself (juce::SampleLevels:
    as the program writes it, or read once while a group's file is still in the page cache). How far the
   signal went above full scale cannot be read from an output that was cut there, so only when it was, a
   second FFmpeg converts the input once more with the same options into 32-bit float, which keeps everything
   above full scale, and streams it to us to be measured; nothing is written. A file whose samples only touch
   full scale, with nothing above, did not clip.
*/
namespace ClippingCheck
{
struct Result
{
    juce::int64 clippedSamples = 0;     ///< samples at full scale in the output; 0: it did not clip
    double peakDecibels = 0.0;          ///< the highest peak before the clip, dBFS (above 0)
    double suggestedGain = 0.0;         ///< the gain, in whole decibels, that keeps it below full scale
    bool aboveFullScaleInFloat = false; ///< a float output: kept above 1.0, cut by a player's converter

    bool clipped() const noexcept { return clippedSamples > 0; }
};

/** Measures outputPath (a canonical WAV) that FFmpeg made from inputPath with
    optionArguments; a float output counts its samples above full scale. shouldAbort is asked while the float
    conversion runs, which it ends when it returns true (the result is then "not clipped").
*/
Result check (const juce::String& ffmpegPath,
              const juce::String& inputPath,
              const juce::String& optionArguments,
              const juce::String& outputPath,
              const std::function<bool()>& shouldAbort = {});

/** The same, for an output whose samples were measured as they were written. */
Result check (const juce::String& ffmpegPath,
              const juce::String& inputPath,
              const juce::String& optionArguments,
              const std::optional<juce::SampleLevels>& outputLevels,
              const std::function<bool()>& shouldAbort = {});

/** The FFmpeg command line of the float conversion: the input's own options with its integer
    codec replaced by 32-bit float, streamed raw to standard output, FFmpeg's messages
    discarded. */
juce::String floatCommandLine (const juce::String& ffmpegPath,
                               const juce::String& inputPath,
                               const juce::String& optionArguments);

/** The line a clipped file's log block gets, translated: "4,596 samples clipped (peak
    +2.9 dBFS): a gain of -3 dB avoids it", or "... samples above full scale ..., which a
    player clips: ..." for a float output; a gain below the lowest the program takes is not
    offered. Empty when it did not clip. */
juce::String logLine (const Result& result);

/** A count with its thousands grouped by commas: 4596 gives "4,596". */
juce::String groupedDigits (juce::int64 count);
} // namespace ClippingCheck
