#include "LoudnessMatch.h"
#include "ConversionCommand.h"
#include "Localisation.h"
#include "SoundQuality.h"

#include <cmath>

namespace LoudnessMatch
{
namespace
{
/** The value after "key" in the summary's section that begins with section. */
std::optional<double> summaryValue (const juce::String& summary, const char* section, const char* key)
{
    const auto at = summary.indexOf (section);

    if (at < 0)
        return std::nullopt;

    const auto rest = summary.substring (at);
    const auto keyAt = rest.indexOf (key);

    if (keyAt < 0)
        return std::nullopt;

    const auto value =
        rest.substring (keyAt + (int) strlen (key)).trimStart().upToFirstOccurrenceOf (" ", false, false);

    if (value.startsWith ("-inf"))
        return -std::numeric_limits<double>::infinity();

    if (!value.containsAnyOf ("0123456789"))
        return std::nullopt;

    return value.getDoubleValue();
}

juce::String signedFigure (double value)
{
    const auto text = juce::String (value, 1);
    return value >= 0.05 ? "+" + text : (text == "-0.0" ? juce::String ("0.0") : text);
}
} // namespace

juce::String nameOf (Mode mode)
{
    switch (mode)
    {
        case Mode::track: return "track";
        case Mode::album: return "album";
        case Mode::off: break;
    }

    return "off";
}

std::optional<Mode> modeNamed (const juce::String& name)
{
    for (const auto mode : { Mode::off, Mode::track, Mode::album })
        if (name == nameOf (mode))
            return mode;

    return std::nullopt;
}

juce::String figureText (double value)
{
    const auto rounded = std::round (value * 10.0) / 10.0;
    return rounded == std::round (rounded) ? juce::String ((int) rounded) : juce::String (rounded, 1);
}

juce::String measuringCommandLine (const juce::String& ffmpegPath,
                                   const juce::String& inputPath,
                                   const juce::String& optionArguments)
{
    return measuringCommandLine (ffmpegPath, juce::StringArray{ inputPath }, optionArguments);
}

juce::String measuringCommandLine (const juce::String& ffmpegPath,
                                   const juce::StringArray& inputPaths,
                                   const juce::String& optionArguments)
{
    // The output's mix is measured, not the input's: stereo to mono takes half of each side,
    // which is 3 LU less for an equal left and right. The same resampler mixes it (the
    // arguments after the catalogue's codes are its options). A rate below 32 kHz cuts
    // enough of the band that K-weighting counts to change the loudness; above it the
    // input's own rate measures the same, for less work.
    juce::StringArray format;

    if (const auto rate = SoundQuality::outputSampleRate (optionArguments); rate > 0 && rate < 32000)
        format.add ("sample_rates=" + juce::String (rate));

    if (const auto channels = SoundQuality::outputChannels (optionArguments); channels == 1 || channels == 2)
        format.add (juce::String ("channel_layouts=") + (channels == 1 ? "mono" : "stereo"));

    // The conversion's mixing matrix is normalised (-rematrix_maxval): a graph of filters
    // takes no such option from the command line, so the resampler that mixes here is told
    // it, or a 5.1 input would measure 7.8 LU louder than its output.
    juce::String mixing;
    const auto arguments = juce::StringArray::fromTokens (optionArguments, " ", "\"'");

    if (const auto at = arguments.indexOf ("-rematrix_maxval"); at >= 0 && at + 1 < arguments.size())
        mixing = "aresample=rematrix_maxval=" + arguments[at + 1].unquoted() + ",";

    juce::String command =
        "exec " + ConversionCommand::quotePathForShell (ffmpegPath) + " -nostdin -hide_banner";
    juce::StringArray chains, outputs;

    for (int i = 0; i < inputPaths.size(); ++i)
    {
        const auto number = juce::String (i);
        command << " -i " << ConversionCommand::quotePathForShell (inputPaths[i]);
        // Only the first audio stream, as the conversion takes it; video and the rest are
        // ignored. Each filter named, so that its summary says which input it measured.
        chains.add (
            "[" + number + ":a:0]"
            + (format.isEmpty() ? juce::String() : mixing + "aformat=" + format.joinIntoString (":") + ",")
            + "ebur128@m" + number + "=peak=true:framelog=verbose[m" + number + "]");
        outputs.add ("-map " + ConversionCommand::quoteForShell ("[m" + number + "]") + " -f null -");
    }

    if (optionArguments.contains ("-resampler soxr"))
        command << " " << ConversionCommand::quoteArguments (SoundQuality::resamplerArguments);

    return command + " -filter_complex " + ConversionCommand::quoteForShell (chains.joinIntoString (";"))
           + " " + outputs.joinIntoString (" ");
}

Measurement measurementOf (const juce::String& ffmpegOutput, int index, bool commandSucceeded)
{
    // FFmpeg sets its filters up more than once, and each says a summary as it goes: the last
    // one of the filter is what it measured.
    const auto name = "[ebur128@m" + juce::String (index) + " @";
    const auto at = ffmpegOutput.lastIndexOf (name);
    auto summary = at >= 0 ? ffmpegOutput.substring (at) : juce::String();

    if (const auto next = summary.indexOf (1, "[ebur128@"); next > 0)
        summary = summary.substring (0, next);

    double seconds = 0.0;
    const auto input = ffmpegOutput.indexOf ("Input #" + juce::String (index) + ",");

    if (input >= 0)
    {
        const auto duration = ffmpegOutput.indexOf (input, "Duration: ");
        const auto parts = juce::StringArray::fromTokens (
            ffmpegOutput.substring (duration + 10).upToFirstOccurrenceOf (",", false, false),
            ":",
            "");

        if (duration >= 0 && parts.size() == 3)
            seconds =
                parts[0].getIntValue() * 3600.0 + parts[1].getIntValue() * 60.0 + parts[2].getDoubleValue();
    }

    return parseMeasurement (summary, seconds, commandSucceeded);
}

Measurement parseMeasurement (const juce::String& ffmpegOutput, double seconds, bool commandSucceeded)
{
    Measurement m;
    m.seconds = seconds;
    const auto summaryAt = ffmpegOutput.lastIndexOf ("Summary:");
    const auto summary = summaryAt >= 0 ? ffmpegOutput.substring (summaryAt) : juce::String();
    const auto integrated = summaryValue (summary, "Integrated loudness:", "I:");
    const auto peak = summaryValue (summary, "True peak:", "Peak:");

    if (!commandSucceeded || !integrated.has_value() || !peak.has_value())
    {
        m.problem = juce::translate ("FFmpeg could not measure its loudness");
        return m;
    }

    return fromFigures (*integrated, *peak, seconds);
}

Measurement fromFigures (double integrated, double truePeak, double seconds)
{
    Measurement m;
    m.seconds = seconds;
    m.integrated = integrated;
    m.truePeak = truePeak;

    if (!std::isfinite (truePeak))
        m.problem = juce::translate ("it is digital silence");
    else if (seconds > 0.0 && seconds < shortestMeasurable)
        m.problem = juce::translate ("it is shorter than the 400 ms the loudness measure needs");
    else if (integrated <= lowestTarget)
        m.problem = juce::translate ("nothing in it is loud enough to measure (below -70 LUFS)");
    else
        m.usable = true;

    return m;
}

Measurement albumOf (const std::vector<Measurement>& files)
{
    Measurement album;
    double power = 0.0, seconds = 0.0;

    for (const auto& file : files)
    {
        if (!file.usable)
            continue;

        // A file whose length is not known counts as one second.
        const auto weight = file.seconds > 0.0 ? file.seconds : 1.0;
        power += weight * std::pow (10.0, file.integrated / 10.0);
        seconds += weight;
        album.truePeak = juce::jmax (album.truePeak, file.truePeak);
        album.seconds += file.seconds;
    }

    if (seconds <= 0.0)
    {
        album.problem = juce::translate ("no file of its folder has a loudness to follow");
        return album;
    }

    album.usable = true;
    album.integrated = 10.0 * std::log10 (power / seconds);
    return album;
}

Gain gainFor (const Measurement& measured, const Settings& settings)
{
    Gain gain;

    if (!measured.usable)
        return gain;

    gain.applies = true;
    const auto toTarget = std::round ((settings.target - measured.integrated) * 10.0) / 10.0;
    // Rounded down, so that the peak stays at or below the ceiling.
    const auto toCeiling = std::floor ((settings.ceiling - measured.truePeak) * 10.0 + 1.0e-6) / 10.0;
    gain.ceilingDecided = toCeiling < toTarget;
    gain.decibels = gain.ceilingDecided ? toCeiling : toTarget;

    if (gain.decibels == 0.0)
        gain.decibels = 0.0; // no "-0.0"

    return gain;
}

juce::String withExtraGain (const juce::String& optionArguments, double extraDecibels)
{
    const auto volume = optionArguments.indexOf ("volume=");

    if (volume < 0)
        return optionArguments + " -af \"volume=" + juce::String (extraDecibels, 1) + "dB\"";

    const auto end = optionArguments.indexOf (volume, "dB");
    const auto own = optionArguments.substring (volume + 7, end).getDoubleValue();
    auto total = std::round ((own + extraDecibels) * 10.0) / 10.0;

    if (total == 0.0)
        total = 0.0;

    return optionArguments.substring (0, volume + 7) + juce::String (total, 1)
           + optionArguments.substring (end);
}

juce::String logText (const Measurement& file,
                      const std::optional<Measurement>& album,
                      int albumFiles,
                      const Gain& gain,
                      const Settings& settings)
{
    const auto figures = [] (const Measurement& m)
    {
        return juce::String (std::round (m.integrated * 10.0) / 10.0, 1) + " LUFS, "
               + signedFigure (m.truePeak) + " dBTP";
    };

    juce::String text = juce::translate ("Loudness:") + " ";

    if (!file.usable)
        return text + LocalisableText{ "converted at its own level: %1", { file.problem } }.translated();

    text += figures (file);

    if (album.has_value())
    {
        text += "; "
                + LocalisableText{ "its album (%1 files in its folder):", { juce::String (albumFiles) } }
                      .translated()
                + " ";

        if (!album->usable)
            return text
                   + LocalisableText{ "converted at its own level: %1", { album->problem } }.translated();

        text += figures (*album);
    }

    if (gain.ceilingDecided)
        return LocalisableText{
            "%1: gain %2 dB, held by the ceiling of %3 dBTP (the target, %4 LUFS, would need more)",
            { text,
              signedFigure (gain.decibels),
              figureText (settings.ceiling),
              figureText (settings.target) }
        }.translated();

    return LocalisableText{
        "%1: gain %2 dB to %3 LUFS",
        { text, signedFigure (gain.decibels), figureText (settings.target) }
    }.translated();
}
} // namespace LoudnessMatch
