/*
 * Finds out whether a converted file reached beyond full scale, by how much, and which gain would
 * avoid it. The check that takes a path reads the output's levels and hands them to the one that
 * takes levels. A float output is judged by its own peak; an integer output no longer shows how
 * far its samples went over, so the input is converted once more to float and that peak is
 * measured. An empty result means no clipping found, and also that the check could not be
 * finished. logLine puts a result into words.
 */
#include "ClippingCheck.h"
#include "ConversionCommand.h"
#include "GainSetting.h"
#include "Localisation.h"
#include "SoundQuality.h"

#include <juce_myModule/juce_myModule.h>

#include <cmath>

namespace ClippingCheck
{
juce::String floatCommandLine (const juce::String& ffmpegPath,
                               const juce::String& inputPath,
                               const juce::String& optionArguments)
{
    auto words =
        ConversionCommand::splitArguments (SoundQuality::argumentsForInput (optionArguments, inputPath));

    // Only the integer sample format is swapped for float, so values above 1.0 survive. The other
    // options stay, the gain among them, so the measured peak belongs to the same processing as
    // the output.
    for (auto& word : words)
        if (SoundQuality::integerOutputBits (word) > 0)
            word = "pcm_f32le";

    juce::StringArray quoted;

    for (const auto& word : words)
        quoted.add (ConversionCommand::quoteForShell (word));

    // exec puts FFmpeg in the shell's place, so a kill reaches FFmpeg itself. The samples come as
    // raw float32 without a header on standard output, the encoding check gives to its
    // SampleLevels; error output is discarded so that it cannot mix with them.
    return "exec " + ConversionCommand::quotePathForShell (ffmpegPath) + " -nostdin -v quiet -i "
           + ConversionCommand::quotePathForShell (inputPath) + " " + quoted.joinIntoString (" ")
           + " -f f32le - 2>/dev/null";
}

Result check (const juce::String& ffmpegPath,
              const juce::String& inputPath,
              const juce::String& optionArguments,
              const juce::String& outputPath,
              const std::function<bool()>& shouldAbort)
{
    return check (ffmpegPath,
                  inputPath,
                  optionArguments,
                  juce::SampleLevels::ofCanonicalWav (outputPath),
                  shouldAbort);
}

namespace
{
// At gain 0 with a peak of +1.3 dB this gives floor (-1.35) = -2. At gain -1.5 with +0.5 dB it
// gives floor (-2.05) = -3.
double suggestedGainFor (double peakDecibels, const juce::String& optionArguments)
{
    // A whole decibel at or below what brings the peak under full scale, with a hair more so
    // that the dither's step stays clear too; from a gain of tenths it is rounded down.
    return std::floor (SoundQuality::gainOf (optionArguments) - (peakDecibels + 0.05));
}
} // namespace

Result check (const juce::String& ffmpegPath,
              const juce::String& inputPath,
              const juce::String& optionArguments,
              const std::optional<juce::SampleLevels>& output,
              const std::function<bool()>& shouldAbort)
{
    // The cheap way out: without a sample at full scale nothing can have been clipped, and no
    // second conversion is started.
    if (!output.has_value() || output->fullScaleSamples() == 0)
        return {};

    // A float output keeps what is above full scale, but a player's converter cuts it there:
    // its own peak says by how much, with no second conversion.
    if (!output->isInteger())
    {
        if (output->peak() <= 1.0)
            return {};

        Result result;
        result.clippedSamples = output->fullScaleSamples();
        // The peak is above 1.0 here, so the decibels are positive: a peak of 2.0 gives about
        // +6.0.
        result.peakDecibels = 20.0 * std::log10 (output->peak());
        result.suggestedGain = suggestedGainFor (result.peakDecibels, optionArguments);
        result.aboveFullScaleInFloat = true;
        return result;
    }

    juce::SampleLevels unclipped (juce::SampleLevels::Encoding::float32);
    juce::ShellChildProcess ffmpeg;

    if (!ffmpeg.start (floatCommandLine (ffmpegPath, inputPath, optionArguments)))
        return {};

    std::vector<char> block (1 << 16);

    for (;;)
    {
        if (shouldAbort && shouldAbort())
        {
            ffmpeg.kill();
            ffmpeg.waitForExit();
            return {};
        }

        // The wait is limited so that shouldAbort is asked again even while FFmpeg delivers
        // nothing.
        if (!ffmpeg.waitForOutput (100))
            continue;

        const auto got = ffmpeg.readProcessOutput (block.data(), (int) block.size());

        if (got <= 0)
            break;

        unclipped.add (block.data(), (size_t) got);
    }

    // The outcome is read only after the exit. A conversion that failed midway may have missed the
    // loudest part, so its peak is not used.
    ffmpeg.waitForExit();

    // Samples that only touch full scale lost nothing.
    if (!ffmpeg.getOutcome().succeeded() || unclipped.peak() <= 1.0)
        return {};

    Result result;
    // The count comes from the integer output, the peak from the float pass.
    result.clippedSamples = output->fullScaleSamples();
    result.peakDecibels = 20.0 * std::log10 (unclipped.peak());
    result.suggestedGain = suggestedGainFor (result.peakDecibels, optionArguments);
    return result;
}

juce::String groupedDigits (juce::int64 count)
{
    // The sign is taken off first, or -123456 would become "-,123,456". Commas go in from the
    // right: 1234567 becomes "1234,567", then "1,234,567".
    auto digits = juce::String (count);
    const auto sign = count < 0 ? juce::String ("-") : juce::String();
    digits = digits.trimCharactersAtStart ("-");

    for (int at = digits.length() - 3; at > 0; at -= 3)
        digits = digits.substring (0, at) + "," + digits.substring (at);

    return sign + digits;
}

juce::String logLine (const Result& result)
{
    if (!result.clipped())
        return {};

    const auto count = groupedDigits (result.clippedSamples);
    const auto peak = juce::String::formatted ("%+.1f", result.peakDecibels);

    // Advice the program cannot follow is none: past the lowest gain the user is told so.
    if (result.suggestedGain < GainSetting::lowest)
    {
        const auto lowest = juce::String (juce::roundToInt (GainSetting::lowest));

        return (result.aboveFullScaleInFloat
                    ? LocalisableText{ "%1 samples above full scale (peak %2 dBFS), which a player clips: even the lowest gain, %3 dB, does not avoid it",
                                       { count, peak, lowest } }
                    : LocalisableText{ "%1 samples clipped (peak %2 dBFS): even the lowest gain, %3 dB, does not avoid it",
                                       { count, peak, lowest } })
            .translated();
    }

    // suggestedGain is a whole number already, so this only changes its type and does not round it
    // up.
    const auto gain = juce::String (juce::roundToInt (result.suggestedGain));

    return (result.aboveFullScaleInFloat
                ? LocalisableText{ "%1 samples above full scale (peak %2 dBFS), which a player clips: a gain of %3 dB avoids it",
                                   { count, peak, gain } }
                : LocalisableText{ "%1 samples clipped (peak %2 dBFS): a gain of %3 dB avoids it",
                                   { count, peak, gain } })
        .translated();
}
} // namespace ClippingCheck
