// Loudness matching's rules without a run: the gain for a measured file and what holds it,
// the option arguments that carry it, and FFmpeg's own measure read back. Runs with no display.

#include <LoudnessMatch.h>
#include <Localisation.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
LoudnessMatch::Measurement figures (double integrated, double truePeak, double seconds = 10.0)
{
    return LoudnessMatch::fromFigures (integrated, truePeak, seconds);
}
} // namespace

// To the target, on the command's 0.1 dB step; held below the ceiling (rounded down there, so
// the peak stays under it); and nothing for what has no usable figures.
TEST (LoudnessMatch, TheGainGoesToTheTargetUnlessTheCeilingHoldsIt)
{
    const struct
    {
        double integrated, truePeak, target, ceiling;
        bool applies;
        double gain;
        bool ceilingDecided;
    } cases[] = {
        { -9.8, -6.0, -16.0, -1.0, true, -6.2, false },       // louder than the target
        { -30.0, -20.0, -16.0, -1.0, true, 14.0, false },     // quiet, room to its peak
        { -30.0, -4.0, -16.0, -1.0, true, 3.0, true },        // quiet with a loud peak
        { -20.0, -2.96, -16.0, -1.0, true, 1.9, true },       // rounded down at the ceiling
        { -9.8, 0.4, -16.0, -1.0, true, -6.2, false },        // a hot master: the target is lower
        { -12.0, -3.0, -5.0, 0.0, true, 3.0, true },          // the highest target and ceiling
        { -16.0, -1.0, -16.0, -1.0, true, 0.0, false },       // there already
        { -70.0, -60.0, -16.0, -1.0, false, 0.0, false },     // below the measure's gate
        { -70.0, -INFINITY, -16.0, -1.0, false, 0.0, false }, // digital silence
    };

    for (const auto& c : cases)
    {
        const auto gain = LoudnessMatch::gainFor (figures (c.integrated, c.truePeak),
                                                  { LoudnessMatch::Mode::track, c.target, c.ceiling });
        EXPECT_EQ (gain.applies, c.applies) << c.integrated << " " << c.truePeak;
        EXPECT_NEAR (gain.decibels, c.gain, 1.0e-9) << c.integrated << " " << c.truePeak;
        EXPECT_EQ (gain.ceilingDecided, c.ceilingDecided) << c.integrated << " " << c.truePeak;

        if (gain.applies)
        {
            EXPECT_LE (c.truePeak + gain.decibels, c.ceiling + 1.0e-9);
        }
    }

    // Shorter than one 400 ms block: no figures to follow, whatever FFmpeg printed.
    EXPECT_FALSE (LoudnessMatch::gainFor (figures (-20.0, -6.0, 0.3), {}).applies);

    // An album: the power mean of its files by their lengths, its highest peak.
    const auto album = LoudnessMatch::albumOf (
        { figures (-20.0, -8.0, 10.0), figures (-10.0, -1.5, 10.0), figures (-70.0, -INFINITY, 5.0) });
    EXPECT_TRUE (album.usable);
    EXPECT_NEAR (album.integrated,
                 10.0 * std::log10 ((std::pow (10.0, -2.0) + std::pow (10.0, -1.0)) / 2.0),
                 1.0e-9);
    EXPECT_EQ (album.truePeak, -1.5);
}

// The matched gain is added to the one the options carry (the preset's, the device's
// offset), in the command's one decimal; the log says what was measured and what decided.
TEST (LoudnessMatch, TheGainGoesOnTopOfThePresetsAndTheLogSaysWhatDecided)
{
    const juce::String options = "-ac 2 -acodec pcm_s16le -af \"volume=-20.0dB\" -resampler soxr";
    EXPECT_EQ (LoudnessMatch::withExtraGain (options, 6.3),
               "-ac 2 -acodec pcm_s16le -af \"volume=-13.7dB\" -resampler soxr");
    EXPECT_EQ (LoudnessMatch::withExtraGain ("-ac 1", -3.0), "-ac 1 -af \"volume=-3.0dB\"");

    installTranslationTable (TranslationTable::english);
    const LoudnessMatch::Settings settings{ LoudnessMatch::Mode::track, -16.0, -1.0 };
    const auto hot = figures (-9.8, 0.4);
    EXPECT_EQ (LoudnessMatch::logText (hot, {}, 0, LoudnessMatch::gainFor (hot, settings), settings),
               "Loudness: -9.8 LUFS, +0.4 dBTP: gain -6.2 dB to -16 LUFS");

    const auto spiky = figures (-30.0, -4.0);
    EXPECT_EQ (
        LoudnessMatch::logText (spiky, {}, 0, LoudnessMatch::gainFor (spiky, settings), settings),
        "Loudness: -30.0 LUFS, -4.0 dBTP: gain +3.0 dB, held by the ceiling of -1 dBTP (the target, -16 "
        "LUFS, would need more)");

    const auto album = LoudnessMatch::albumOf ({ hot, spiky });
    EXPECT_TRUE (LoudnessMatch::logText (spiky, album, 2, LoudnessMatch::gainFor (album, settings), settings)
                     .startsWith ("Loudness: -30.0 LUFS, -4.0 dBTP; its album (2 files in its folder): "
                                  + juce::String (std::round (album.integrated * 10.0) / 10.0, 1)
                                  + " LUFS, +0.4 dBTP: gain"));
    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

// FFmpeg's own summary read back from its real output: a sine, silence, and an output with
// no summary at all.
TEST (LoudnessMatch, ReadsFFmpegsOwnMeasure)
{
    qevtest::TempFolder temp;
    const auto measure = [&temp] (const juce::String& source)
    {
        const auto file = temp.file ("in.wav");
        EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i " + source.quoted()
                                      + " -ac 2 -c:a pcm_s16le -y " + file.getFullPathName().quoted()),
                   0);
        juce::String output;
        qevtest::runShell (
            LoudnessMatch::measuringCommandLine ("/usr/bin/ffmpeg", file.getFullPathName(), "-ac 2")
                + " 2>&1",
            &output);
        return output;
    };

    // As BS.1770 reads it: a 1 kHz sine at -20 dBFS in both channels is -20 LUFS, its true
    // peak -20 dBTP.
    const auto tone = LoudnessMatch::parseMeasurement (
        measure ("aevalsrc=0.1*sin(2*PI*1000*t)|0.1*sin(2*PI*1000*t):s=48000:d=3"),
        3.0,
        true);
    ASSERT_TRUE (tone.usable) << tone.problem;
    EXPECT_NEAR (tone.integrated, -20.0, 0.1);
    EXPECT_NEAR (tone.truePeak, -20.0, 0.1);

    const auto silence = LoudnessMatch::parseMeasurement (measure ("anullsrc=d=2"), 2.0, true);
    EXPECT_FALSE (silence.usable);
    EXPECT_FALSE (std::isfinite (silence.truePeak));

    EXPECT_FALSE (
        LoudnessMatch::parseMeasurement ("Invalid data found when processing input", 0.0, false).usable);
}
