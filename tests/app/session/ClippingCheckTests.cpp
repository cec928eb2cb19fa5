// Clipping is never silent: a converted file whose samples were cut at full scale says how
// many and which gain avoids it, alone and in a group; a file with headroom says nothing.
#include "ConversionRun.h"

#include <ClippingCheck.h>
#include <Spectrum.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
/** A float WAV of a 1 kHz sine whose peak is peakDb above (or below) full scale. */
juce::File makeTone (const juce::File& file, double peakDb)
{
    file.getParentDirectory().createDirectory();
    const auto amplitude = std::pow (10.0, peakDb / 20.0);
    EXPECT_EQ (qevtest::runShell (
                   "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=" + juce::String (amplitude, 6)
                   + "*sin(2*PI*1000*t):s=44100:d=0.5' -c:a pcm_f32le -y " + file.getFullPathName().quoted()),
               0);
    return file;
}

/** Samples of a 16-bit output at its lowest or highest code, counted apart from the program. */
juce::int64 fullScaleSamplesOf (const juce::File& output)
{
    const auto samples = qevtest::readCanonicalWav (output);
    return std::count_if (samples.begin(),
                          samples.end(),
                          [] (double v) { return v <= -1.0 || v >= 32767.0 / 32768.0; });
}

/** Mono, 16 bit, 44100 Hz, 0 dB: the default preset. */
ConversionChoices defaultChoices()
{
    ConversionChoices choices;
    choices.channelIndex = 0;
    choices.bitIndex = 0;
    choices.sampleRateIndex = 6;
    return choices;
}
} // namespace

TEST (ClippingCheck, AHotFileIsNamedWithItsCountAndTheGainThatAvoidsItAloneAndInAGroup)
{
    qevtest::TempFolder temp;
    juce::StringArray hot, calm;

    for (int i = 0; i < 4; ++i)
    {
        hot.add (makeTone (temp.file ("hot" + juce::String (i) + ".wav"), 2.5).getFullPathName());
        calm.add (makeTone (temp.file ("calm" + juce::String (i) + ".wav"), -0.5).getFullPathName());
    }

    for (const int maxGroupFiles : { 1, 32 })
    {
        SCOPED_TRACE (maxGroupFiles);
        qevtest::ConversionRun run;
        run.session.setMaxGroupFiles (maxGroupFiles);
        run.session.setLogsGroupCommands (true);

        juce::StringArray inputs;
        for (int i = 0; i < hot.size(); ++i)
            inputs.add (hot[i]), inputs.add (calm[i]);

        ASSERT_TRUE (run.runToTheEnd (inputs.joinIntoString ("\n"),
                                      "/usr/bin/ffmpeg",
                                      run.session.optionArgumentsFor (defaultChoices())));
        ASSERT_EQ (run.summaries().back().converted, inputs.size());
        EXPECT_EQ (run.summaries().back().clipped, hot.size());
        EXPECT_TRUE (ConversionReport::runEndText (run.summaries().back()).contains ("Files clipped: 4"))
            << ConversionReport::runEndText (run.summaries().back());

        const auto log = run.session.getLog().getText();
        EXPECT_EQ (log.contains ("one of "), maxGroupFiles > 1) << "the files ran in groups, or alone";

        for (const auto& file : run.ended())
        {
            const auto output = juce::File (file.progress.outputPath);
            const bool isHot = hot.contains (file.progress.inputPath);
            SCOPED_TRACE (file.progress.inputPath.toStdString());

            EXPECT_TRUE (file.converted) << "a clipped file is still converted";
            EXPECT_EQ (file.clipping.clipped(), isHot);

            const auto block = log.fromFirstOccurrenceOf (file.progress.inputPath + " =>", false, false)
                                   .upToFirstOccurrenceOf ("\n\n", false, false);

            if (isHot)
            {
                // The sine's samples miss its very top: +2.5 dB less a hair.
                const auto count = fullScaleSamplesOf (output);
                EXPECT_GT (count, 1000);
                EXPECT_EQ (file.clipping.clippedSamples, count);
                EXPECT_TRUE (
                    block.contains (ClippingCheck::groupedDigits (count)
                                    + " samples clipped (peak +2.5 dBFS): a gain of -3 dB avoids it"))
                    << block;
            }
            else
            {
                EXPECT_EQ (fullScaleSamplesOf (output), 0);
                EXPECT_FALSE (block.contains ("clipped")) << block;
            }
        }
    }
}

TEST (ClippingCheck, SamplesThatOnlyTouchFullScaleAndFloatOutputsSayNothing)
{
    qevtest::TempFolder temp;

    // A 16-bit source whose samples reach both extremes: nothing above them was cut.
    const auto touching = temp.file ("touching.wav");
    ASSERT_EQ (
        qevtest::runShell (
            "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=if(lt(mod(n\\,4)\\,2)\\,1\\,-1):s=44100:d=0.2' "
            "-c:a pcm_s16le -y "
            + touching.getFullPathName().quoted()),
        0);

    qevtest::ConversionRun run;
    ASSERT_TRUE (run.runToTheEnd (touching.getFullPathName(),
                                  "/usr/bin/ffmpeg",
                                  run.session.optionArgumentsFor (defaultChoices())));
    ASSERT_EQ (run.ended().size(), 1u);
    EXPECT_GT (fullScaleSamplesOf (ConversionCommand::outputFileFor (touching)), 1000);
    EXPECT_FALSE (run.ended()[0].clipping.clipped());
    EXPECT_EQ (run.summaries().back().clipped, 0);

    // A float output keeps what is above full scale: nothing was cut.
    const auto hot = makeTone (temp.file ("hot.wav"), 3.0);
    auto floatChoices = defaultChoices();
    floatChoices.bitIndex = 2;
    ASSERT_TRUE (run.runToTheEnd (hot.getFullPathName(),
                                  "/usr/bin/ffmpeg",
                                  run.session.optionArgumentsFor (floatChoices)));
    EXPECT_FALSE (run.ended()[0].clipping.clipped());
    EXPECT_FALSE (run.session.getLog().getText().contains ("clipped"));
}

TEST (ClippingCheck, TheLineGroupsThousandsAndSuggestsAWholeDecibelBelowThePeak)
{
    EXPECT_EQ (ClippingCheck::groupedDigits (4596), "4,596");
    EXPECT_EQ (ClippingCheck::groupedDigits (1234567), "1,234,567");
    EXPECT_EQ (ClippingCheck::groupedDigits (999), "999");
    EXPECT_EQ (ClippingCheck::logLine ({}), "");
    EXPECT_EQ (ClippingCheck::logLine ({ 4596, 2.9, -3.0 }),
               "4,596 samples clipped (peak +2.9 dBFS): a gain of -3 dB avoids it");

    // The float conversion keeps the input's own options, codec aside, and writes nothing.
    const auto command = ClippingCheck::floatCommandLine (
        "/usr/bin/ffmpeg",
        "/m/a b.flac",
        "-ac 1 -acodec pcm_s16le -ar 16000 -af \"volume=-3.0dB\" -resampler soxr");
    EXPECT_TRUE (command.contains (
        "\"-acodec\" \"pcm_f32le\" \"-ar\" \"16000\" \"-af\" \"volume=-3.0dB\" \"-resampler\" \"soxr\""))
        << command;
    EXPECT_TRUE (command.endsWith (" -f f32le - 2>/dev/null")) << command;
}
