#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/**
    Loudness matching: one constant gain per file (track) or per folder (album), so that
    players that read no ReplayGain tags play songs from different sources at one loudness.
    Loudness is measured as EBU R128 / ITU-R BS.1770 says (integrated loudness, true peak),
    by FFmpeg's own ebur128 filter, on the mix the output gets. The gain is never more than
    keeps the true peak at or below the ceiling; the preset's or the user's own gain stays
    the device's offset on top of the matched level. Window-free.
*/
namespace LoudnessMatch
{
enum class Mode
{
    off,
    track, ///< each file to the target
    album  ///< each folder of inputs one album: one gain for all its files
};

inline constexpr double defaultTarget = -16.0; ///< LUFS: what portable players' users expect
inline constexpr double defaultCeiling = -1.0; ///< dBTP: room for a lossy encoder or a DAC
inline constexpr double lowestTarget = -70.0, highestTarget = -5.0;
inline constexpr double lowestCeiling = -9.0, highestCeiling = 0.0;

/** What the measure needs at least: one 400 ms gating block. */
inline constexpr double shortestMeasurable = 0.4;

struct Settings
{
    Mode mode = Mode::off;
    double target = defaultTarget;
    double ceiling = defaultCeiling;

    bool operator== (const Settings& o) const noexcept
    {
        return mode == o.mode && target == o.target && ceiling == o.ceiling;
    }
};

/** "off", "track", "album": the command line's words and config.json's. */
juce::String nameOf (Mode mode);
std::optional<Mode> modeNamed (const juce::String& name);

/** A target or ceiling as the command line and the log write it: "-16", "-14.5". */
juce::String figureText (double value);

/** One input's figures, or why it has none that a gain may follow. */
struct Measurement
{
    bool usable = false;
    double integrated = -70.0; ///< LUFS
    double truePeak = -200.0;  ///< dBTP
    double seconds = 0.0;
    juce::String problem; ///< translated, when not usable
};

/** The FFmpeg command that measures an input as the conversion's option arguments will mix
    it (their channels, and a sample rate below 32 kHz, through the same resampler), writing
    nothing. */
juce::String measuringCommandLine (const juce::String& ffmpegPath,
                                   const juce::String& inputPath,
                                   const juce::String& optionArguments);

/** One FFmpeg measuring several inputs, each through its own ebur128 (named "m" and its
    number), as each alone would: FFmpeg's start costs about as much as measuring a song. */
juce::String measuringCommandLine (const juce::String& ffmpegPath,
                                   const juce::StringArray& inputPaths,
                                   const juce::String& optionArguments);

/** The figures of input number index (from 0) of a measuring command, from its output: its
    own summary and the length its Duration line gives. */
struct Measurement;
Measurement measurementOf (const juce::String& ffmpegOutput, int index, bool commandSucceeded);

/** An input's figures as the measure gave them, judged: silence (a peak of minus infinity),
    a file shorter than the measure's 400 ms, or nothing above its -70 LUFS gate are not
    usable. */
Measurement fromFigures (double integrated, double truePeak, double seconds);

/** The figures from what the measuring FFmpeg printed (its ebur128 summary) and the input's
    length; silence, a file too short to measure, and no summary at all are not usable. */
Measurement parseMeasurement (const juce::String& ffmpegOutput, double seconds, bool commandSucceeded);

/** Several files as one album: their loudness is the power mean of theirs weighted by their
    lengths, their true peak the highest. Files without usable figures do not count; none
    usable gives none. */
Measurement albumOf (const std::vector<Measurement>& files);

/** The gain to apply, and what decided it. */
struct Gain
{
    bool applies = false;  ///< false: the file converts at its own level (problem says why)
    double decibels = 0.0; ///< on the command's 0.1 dB step
    bool ceilingDecided = false;
};

/** target minus the loudness, held so that the true peak stays at or below the ceiling
    (rounded down to the step there, to the nearest step otherwise). */
Gain gainFor (const Measurement& measured, const Settings& settings);

/** The option arguments with extraDecibels added to their volume filter's gain (one filter
    added when they have none). */
juce::String withExtraGain (const juce::String& optionArguments, double extraDecibels);

/** The log's line for a file: "-9.8 LUFS, +0.4 dBTP: gain -6.2 dB to -16 LUFS", the album's
    figures when album is given, what held the gain, or why the file keeps its level. */
juce::String logText (const Measurement& file,
                      const std::optional<Measurement>& album,
                      int albumFiles,
                      const Gain& gain,
                      const Settings& settings);
} // namespace LoudnessMatch
