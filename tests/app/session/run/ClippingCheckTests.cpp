// Clipping is never silent: a converted file whose samples were cut at full scale says how
// many and which gain avoids it, alone and in a group; a file with headroom says nothing.
#include "../ConversionRun.h"

#include <ClippingCheck.h>
#include <Spectrum.h>
#include <TestSupport.h>
#include <CaseName.h>
#include <FatCard.h>
#include <gtest/gtest.h>

namespace
{
/** A float WAV of a 1 kHz sine whose peak is peakDb above (or below) full scale. */
juce::File makeTone (const juce::File& file, double peakDb)
{
    file.getParentDirectory().createDirectory();
    // Decibels to a linear peak: +2.5 dB gives 10^0.125, about 1.33, and -0.5 dB about 0.94.
    const auto amplitude = std::pow (10.0, peakDb / 20.0);
    // The codec is 32-bit float because a 16-bit file would cut the peaks here, and the conversion
    // under test would have nothing left to clip. The single quotes keep the shell away from the
    // parentheses and asterisks of the expression.
    EXPECT_EQ (qevtest::runShell (
                   "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=" + juce::String (amplitude, 6)
                   + "*sin(2*PI*1000*t):s=44100:d=0.5' -c:a pcm_f32le -y " + file.getFullPathName().quoted()),
               0);
    return file;
}

/** Samples of a 16-bit output at its lowest or highest code, counted apart from the program. */
juce::int64 fullScaleSamplesOf (const juce::File& output)
{
    // The samples are scaled so that the lowest code, -32768, reads -1.0 and the highest, 32767,
    // reads 32767/32768, which is why the two limits differ.
    const auto samples = qevtest::readCanonicalWav (output);
    return std::count_if (samples.begin(),
                          samples.end(),
                          [] (double v) { return v <= -1.0 || v >= 32767.0 / 32768.0; });
}

/** Mono, 16 bit, 44100 Hz, 0 dB: the default preset. */
ConversionChoices defaultChoices()
{
    // The rate is the one makeTone writes, so no change of sample rate alters the peaks.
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

    // Four files peak 2.5 dB above full scale and four 0.5 dB below it.
    for (int i = 0; i < 4; ++i)
    {
        hot.add (makeTone (temp.file ("hot" + juce::String (i) + ".wav"), 2.5).getFullPathName());
        calm.add (makeTone (temp.file ("calm" + juce::String (i) + ".wav"), -0.5).getFullPathName());
    }

    // A limit of 1 makes each file run alone, and 32 leaves room for the eight to share a command;
    // both have to report the same.
    for (const int maxGroupFiles : { 1, 32 })
    {
        SCOPED_TRACE (maxGroupFiles);
        // A fresh session for each pass, so the log and the summaries hold that pass alone.
        qevtest::ConversionRun run;
        run.session.setMaxGroupFiles (maxGroupFiles);
        // The "one of " looked for below is in the log only when group commands are logged.
        run.session.setLogsGroupCommands (true);

        juce::StringArray inputs;
        // Hot and calm files alternate, so a count credited to a neighbour in the group would show
        // up on a calm file.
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
        // Without this check the grouped pass could fall back to single commands and still
        // succeed.
        EXPECT_EQ (log.contains ("one of "), maxGroupFiles > 1) << "the files ran in groups, or alone";

        for (const auto& file : run.ended())
        {
            const auto output = juce::File (file.progress.outputPath);
            // Files are matched by input path, so the order in which they ended does not matter.
            const bool isHot = hot.contains (file.progress.inputPath);
            SCOPED_TRACE (file.progress.inputPath.toStdString());

            EXPECT_TRUE (file.converted) << "a clipped file is still converted";
            EXPECT_EQ (file.clipping.clipped(), isHot);

            // Cuts out this file's own part of the log, from its path and arrow to the next blank
            // line, so a message about another file cannot satisfy or spoil the checks.
            const auto block = log.fromFirstOccurrenceOf (file.progress.inputPath + " =>", false, false)
                                   .upToFirstOccurrenceOf ("\n\n", false, false);

            if (isHot)
            {
                // The sine's samples miss its very top: +2.5 dB less a hair.
                const auto count = fullScaleSamplesOf (output);
                // Guards against comparing two counts near zero. Half a second has 22050 samples,
                // and a sine with a peak of 1.33 is beyond 1.0 for a little under half of the
                // time, so around 10000 are expected.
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

TEST (ClippingCheck, SamplesThatOnlyTouchFullScaleSayNothing)
{
    qevtest::TempFolder temp;

    // A 16-bit source whose samples reach both extremes: nothing above them was cut.
    const auto touching = temp.file ("touching.wav");
    // The expression repeats 1, 1, -1, -1, so the 16-bit file holds the highest and the lowest
    // code and nothing between them.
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
    // Has to stop the test on failure, because the first entry is read below.
    ASSERT_EQ (run.ended().size(), 1u);
    // Shows that the output does reach full scale; without that, finding no clipping would prove
    // nothing.
    EXPECT_GT (fullScaleSamplesOf (ConversionCommand::outputFileFor (touching)), 1000);
    EXPECT_FALSE (run.ended()[0].clipping.clipped());
    EXPECT_EQ (run.summaries().back().clipped, 0);
}

//==============================================================================
// What the log says is measured on the mix the output gets, and its advice is one the
// program takes. A float output keeps what goes above full scale, but a player's converter
// cuts it there: it is told the same way.
namespace
{
// One conversion and the report it should give: the input's channels, peak and codec, then the
// output's bit depth and channels as catalogue positions, and the gain in decibels that the
// conversion applies.
struct ClipCase
{
    std::string name;
    int inputChannels;
    double inputPeakDb;
    const char* inputCodec;
    int bitIndex;
    int channelIndex;
    double gain;
    const char* expectedLine; ///< the end of the clipping line; empty: none
};

// gtest finds this by argument-dependent lookup, so a failing case prints its name instead of the
// struct's raw bytes.
void PrintTo (const ClipCase& c, std::ostream* os) { *os << c.name; }

/** Positions in the embedded catalogue. */
constexpr int bits16 = 0, float32 = 2, mono = 0, stereo = 1;

class ClippingReport : public ::testing::TestWithParam<ClipCase>
{
};

/** A 1 kHz sine with its peak at peakDb in every channel. */
juce::File makeEqualChannels (const juce::File& file, int channels, double peakDb, const char* codec)
{
    // Nine decimals keep the peak close to the decibels asked for, which the expected lines give
    // to a tenth.
    const auto one = juce::String (std::pow (10.0, peakDb / 20.0), 9) + "*sin(2*PI*1000*t)";
    juce::StringArray expressions;

    // aevalsrc takes one expression per channel, separated by "|". Two channels give the same sine
    // twice, and the quotes in the command keep the shell from reading the bar as a pipe.
    for (int c = 0; c < channels; ++c)
        expressions.add (one);

    file.getParentDirectory().createDirectory();
    EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc="
                                  + expressions.joinIntoString ("|") + ":s=44100:d=0.5' -c:a "
                                  + juce::String (codec) + " -y " + file.getFullPathName().quoted()),
               0);
    return file;
}

TEST_P (ClippingReport, SaysWhatThePlayerGetsAndAdviceItTakes)
{
    const auto& c = GetParam();
    qevtest::TempFolder temp;
    const auto input = makeEqualChannels (temp.file ("in.wav"), c.inputChannels, c.inputPeakDb, c.inputCodec);
    auto choices = defaultChoices();
    // The bit depth, channels and gain come from the case; the sample rate stays at the default.
    choices.bitIndex = c.bitIndex;
    choices.channelIndex = c.channelIndex;
    choices.gainDecibels = c.gain;

    qevtest::ConversionRun run;
    ASSERT_TRUE (run.runToTheEnd (input.getFullPathName(),
                                  "/usr/bin/ffmpeg",
                                  run.session.optionArgumentsFor (choices)));
    ASSERT_EQ (run.ended().size(), 1u);
    const auto& file = run.ended()[0];
    EXPECT_TRUE (file.converted);

    const auto line = ClippingCheck::logLine (file.clipping);
    const juce::String expected (c.expectedLine);
    EXPECT_EQ (file.clipping.clipped(), expected.isNotEmpty()) << line;
    // The line begins with the number of samples, which the table leaves out; the number is
    // checked on its own below.
    EXPECT_TRUE (line.endsWith (expected)) << line;
    EXPECT_EQ (run.summaries().back().clipped, expected.isNotEmpty() ? 1 : 0);

    if (expected.isNotEmpty())
    {
        // The count is the output's own, counted apart from the program (in its first
        // channel: every channel holds the same).
        const auto samples = qevtest::readCanonicalWav (ConversionCommand::outputFileFor (input));
        const auto atOrAbove = std::count_if (samples.begin(),
                                              samples.end(),
                                              [] (double v) { return std::abs (v) >= 32767.0 / 32768.0; });
        // The reported number covers both channels of a stereo output, while the samples read back
        // are of one, so 100 found here must be reported as 200.
        EXPECT_EQ (file.clipping.clippedSamples,
                   (juce::int64) atOrAbove * (c.channelIndex == stereo ? 2 : 1));
        // The line built from the result has to be the one the user finds in the log.
        EXPECT_TRUE (run.session.getLog().getText().contains (line));
    }
}

// The advice is the gain to set, not a change to add to the present one. With -0.3 dB applied and
// a peak of +2.9 dBFS, -3.2 dB would just reach full scale, so -4 is named; with -6 dB applied and
// +6.0 it is -13. A peak of +6.0 with no gain gets -7, not -6. Where the result would lie below
// -24 dB, the line says that no gain helps. The first two cases show that two equal channels mixed
// to mono keep their level and are not reported.
const ClipCase clipCases[] = {
    { "EqualChannelsAtFullScaleToMono", 2, 0.0, "pcm_s16le", bits16, mono, 0.0, "" },
    { "EqualChannelsJustBelowFullScaleToFloatMono", 2, -1.0, "pcm_f32le", float32, mono, 0.0, "" },
    { "EqualChannelsOverFullScaleToMono",
      2,
      2.5,
      "pcm_f32le",
      bits16,
      mono,
      0.0,
      " samples clipped (peak +2.5 dBFS): a gain of -3 dB avoids it" },
    { "FloatOvershootToFloat",
      1,
      6.0,
      "pcm_f32le",
      float32,
      mono,
      0.0,
      " samples above full scale (peak +6.0 dBFS), which a player clips: a gain of -7 dB avoids it" },
    { "FloatOvershootOfAStereoFileToFloatStereo",
      2,
      6.0,
      "pcm_f32le",
      float32,
      stereo,
      0.0,
      " samples above full scale (peak +6.0 dBFS), which a player clips: a gain of -7 dB avoids it" },
    { "BeyondTheLowestGain",
      1,
      29.5,
      "pcm_f32le",
      bits16,
      mono,
      0.0,
      " samples clipped (peak +29.5 dBFS): even the lowest gain, -24 dB, does not avoid it" },
    { "AdviceCountsTheGainApplied",
      1,
      12.0,
      "pcm_f32le",
      float32,
      mono,
      -6.0,
      " samples above full scale (peak +6.0 dBFS), which a player clips: a gain of -13 dB avoids it" },
    { "AdviceFromAGainOfTenthsStillAvoidsIt",
      1,
      3.2,
      "pcm_f32le",
      bits16,
      mono,
      -0.3,
      " samples clipped (peak +2.9 dBFS): a gain of -4 dB avoids it" },
    { "BeyondTheLowestGainWithTheVozaziGain",
      1,
      25.0,
      "pcm_f32le",
      bits16,
      mono,
      -20.0,
      " samples clipped (peak +5.0 dBFS): even the lowest gain, -24 dB, does not avoid it" },
};

INSTANTIATE_TEST_SUITE_P (Inputs, ClippingReport, ::testing::ValuesIn (clipCases), qevtest::CaseName());
} // namespace

TEST (ClippingCheck, TheLineGroupsThousandsAndSuggestsAWholeDecibelBelowThePeak)
{
    EXPECT_EQ (ClippingCheck::groupedDigits (4596), "4,596");
    EXPECT_EQ (ClippingCheck::groupedDigits (1234567), "1,234,567");
    // Three digits get no separator.
    EXPECT_EQ (ClippingCheck::groupedDigits (999), "999");
    // A result with nothing clipped gives no line at all.
    EXPECT_EQ (ClippingCheck::logLine ({}), "");
    // The members are the number of samples, the peak in dBFS and the advised gain, which is
    // printed as given.
    EXPECT_EQ (ClippingCheck::logLine ({ 4596, 2.9, -3.0 }),
               "4,596 samples clipped (peak +2.9 dBFS): a gain of -3 dB avoids it");
    // This case and the next mark the limit: -24 dB is still offered as advice, -25 dB is out of
    // range and changes the sentence.
    EXPECT_EQ (ClippingCheck::logLine ({ 12, 23.0, -24.0 }),
               "12 samples clipped (peak +23.0 dBFS): a gain of -24 dB avoids it");
    EXPECT_EQ (ClippingCheck::logLine ({ 12, 23.1, -25.0 }),
               "12 samples clipped (peak +23.1 dBFS): even the lowest gain, -24 dB, does not avoid it");
    // The fourth member marks a float output, whose samples were kept and not cut, so the wording
    // changes from "clipped" to "above full scale".
    EXPECT_EQ (
        ClippingCheck::logLine ({ 1200, 0.4, -1.0, true }),
        "1,200 samples above full scale (peak +0.4 dBFS), which a player clips: a gain of -1 dB avoids it");

    // The float conversion keeps the input's own options, codec aside, and writes nothing.
    const auto command = ClippingCheck::floatCommandLine (
        "/usr/bin/ffmpeg",
        "/m/a b.flac",
        "-ac 1 -acodec pcm_s16le -ar 16000 -af \"volume=-3.0dB\" -resampler soxr");
    // The codec is exchanged in its place and the other options follow in their order, so filter,
    // rate and resampler act on the measured samples as they do on the output.
    EXPECT_TRUE (command.contains (
        "\"-acodec\" \"pcm_f32le\" \"-ar\" \"16000\" \"-af\" \"volume=-3.0dB\" \"-resampler\" \"soxr\""))
        << command;
    // Raw 32-bit floats go to standard output, where they can be read without a file, and ffmpeg's
    // messages are thrown away so that they do not mix with the samples.
    EXPECT_TRUE (command.endsWith (" -f f32le - 2>/dev/null")) << command;
}

// Onto a card a float output is measured as it is written, with no second read of the card.
TEST (ClippingCheck, AFloatOutputStreamedOntoACardIsMeasuredAsItIsWritten)
{
    for (const auto format : { qevtest::CardFormat::fat, qevtest::CardFormat::exfat })
    {
        SCOPED_TRACE (format == qevtest::CardFormat::fat ? "FAT" : "exFAT");
        qevtest::TempFolder temp;
        // Built on the temporary folder and declared after it, so the card is destroyed before the
        // folder is deleted.
        qevtest::FatCard card (temp.get(), format, {}, 65536);

        if (!card.valid())
            GTEST_SKIP() << card.whyNotMounted();

        // The source lies in the temporary folder and not on the card, so the output is the file
        // that goes onto the card.
        const auto hot = makeTone (temp.file ("music/hot.wav"), 6.0);
        auto choices = defaultChoices();
        // Position 2 is the float format, the same as float32 above.
        choices.bitIndex = 2;

        qevtest::ConversionRun run;
        run.session.setFFmpegPath ("/usr/bin/ffmpeg");
        ASSERT_TRUE (run.session.start (hot.getFullPathName(),
                                        run.session.optionArgumentsFor (choices),
                                        { card.mountPoint.getFullPathName(), {} }));
        ASSERT_TRUE (run.waitForTheEnd());
        ASSERT_EQ (run.ended().size(), 1u);
        const auto& file = run.ended()[0];
        ASSERT_TRUE (file.converted);
        // Makes sure that the output took the streamed path; otherwise the figures below would say
        // nothing about measuring during the write.
        EXPECT_TRUE (file.progress.outputStreamed) << file.progress.outputPath;
        EXPECT_TRUE (file.clipping.aboveFullScaleInFloat);
        EXPECT_TRUE (
            ClippingCheck::logLine (file.clipping)
                .endsWith (
                    " samples above full scale (peak +6.0 dBFS), which a player clips: a gain of -7 dB avoids it"))
            << ClippingCheck::logLine (file.clipping);

        const auto samples = qevtest::readCanonicalWav (juce::File (file.progress.outputPath));
        // The output is mono, so the count needs no factor for channels. A float file holds values
        // beyond 1.0 in both directions, hence the absolute value.
        EXPECT_EQ (file.clipping.clippedSamples,
                   (juce::int64) std::count_if (samples.begin(),
                                                samples.end(),
                                                [] (double v) { return std::abs (v) >= 1.0; }));
    }
}
