// How conversions resample and requantise: libsoxr and TPDF dither by default, FFmpeg's own
// resampler without dither as the way back; measured on real conversions with a spectrum.
#include "ConversionRun.h"

#include <OptionCatalogue.h>
#include <SoundQuality.h>
#include <Spectrum.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
const juce::String resampler = " -resampler soxr -precision 28 -cheby 1";
const juce::String dither = " -dither_method triangular";

/** Positions in the embedded catalogue. */
constexpr int mono = 0, bits16 = 0, bits24 = 1, float32 = 2;

int sampleRateIndex (int rate)
{
    const std::map<int, int> positions{ { 96000, 2 }, { 48000, 5 }, { 44100, 6 },
                                        { 22050, 8 }, { 16000, 9 }, { 8000, 11 } };
    return positions.at (rate);
}

ConversionChoices choicesFor (int bitIndex, int rate, double gain = 0.0)
{
    ConversionChoices choices;
    choices.channelIndex = mono;
    choices.bitIndex = bitIndex;
    choices.sampleRateIndex = sampleRateIndex (rate);
    choices.gainDecibels = gain;
    return choices;
}

/** A file FFmpeg makes from a lavfi source and output options. */
juce::File makeInput (const juce::File& file, const juce::String& source, const juce::String& options)
{
    file.getParentDirectory().createDirectory();
    EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i " + source + " " + options
                                  + " -y " + file.getFullPathName().quoted()),
               0)
        << file.getFullPathName();
    return file;
}

/** The middle of samples: the start and end of a tone are clicks, whose spectrum is
    everywhere; a conversion keeps them, as it should. */
std::vector<double> steadyPart (const std::vector<double>& samples, double rate)
{
    const auto edge = (size_t) (0.25 * rate);
    return samples.size() > 2 * edge
               ? std::vector<double> (samples.begin() + (long) edge, samples.end() - (long) edge)
               : std::vector<double>();
}

/** A sine from FFmpeg's expression source (its sine source is 18 dB below full scale). */
juce::String sine (double frequency, double dbfs, int rate, double seconds)
{
    return "'aevalsrc=" + juce::String (std::pow (10.0, dbfs / 20.0), 9) + "*sin(2*PI*"
           + juce::String (frequency) + "*t):s=" + juce::String (rate) + ":d=" + juce::String (seconds) + "'";
}

/** Converts one input as the window would with these choices; the output's samples. */
std::vector<double> convert (const juce::File& input, const ConversionChoices& choices, bool ffmpegResampler)
{
    qevtest::ConversionRun run;
    run.session.setFFmpegResampler (ffmpegResampler, false);
    EXPECT_TRUE (run.runToTheEnd (input.getFullPathName(),
                                  "/usr/bin/ffmpeg",
                                  run.session.optionArgumentsFor (choices)));
    EXPECT_EQ (run.summaries().back().converted, 1);
    return qevtest::readCanonicalWav (ConversionCommand::outputFileFor (input));
}
} // namespace

//==============================================================================
TEST (SoundQuality, TheResamplerAndDitherComeAfterTheCodesAndTheGainInOneFilter)
{
    qevtest::TempFolder settings;
    ConversionSession session (settings.get());
    const juce::String codes = "-ac 1 -acodec pcm_s16le -ar 16000 -af \"volume=-3.0dB\"";

    const struct
    {
        const char* name;
        ConversionChoices choices;
        juce::String expected;
    } cases[] = {
        { "16 bit: dithered", choicesFor (bits16, 16000, -3.0), codes + resampler + dither },
        { "24 bit: dithered",
          choicesFor (bits24, 16000, -3.0),
          "-ac 1 -acodec pcm_s24le -ar 16000 -af \"volume=-3.0dB\"" + resampler + dither },
        { "32-bit float: no dither",
          choicesFor (float32, 16000, -3.0),
          "-ac 1 -acodec pcm_f32le -ar 16000 -af \"volume=-3.0dB\"" + resampler },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto arguments = session.optionArgumentsFor (c.choices);
        EXPECT_EQ (arguments, c.expected);
        EXPECT_EQ (arguments.indexOf ("-af"), arguments.lastIndexOf ("-af"))
            << "FFmpeg keeps only the last -af";
    }

    // The way back: the earlier arguments exactly, so the earlier outputs byte for byte.
    session.setFFmpegResampler (true);
    EXPECT_EQ (session.optionArgumentsFor (choicesFor (bits16, 16000, -3.0)), codes);

    // Remembered in config.json, where a user can also set it by hand.
    session.saveChoices (choicesFor (bits16, 16000, -3.0));
    const auto config = juce::JSON::parse (settings.get().getChildFile (OptionCatalogue::fileName));
    EXPECT_TRUE ((bool) config["ffmpegResampler"]);

    ConversionSession reopened (settings.get());
    EXPECT_TRUE (reopened.getFFmpegResampler());
    EXPECT_EQ (reopened.optionArgumentsFor (choicesFor (bits16, 16000, -3.0)), codes);

    // An untouched settings folder says nothing of it.
    qevtest::TempFolder fresh;
    ConversionSession untouched (fresh.get());
    untouched.saveChoices (choicesFor (bits16, 16000));
    EXPECT_FALSE (juce::JSON::parse (fresh.get().getChildFile (OptionCatalogue::fileName))
                      .hasProperty ("ffmpegResampler"));
}

TEST (SoundQuality, OnlyAnInputWiderThanTheOutputOrAGainIsDithered)
{
    qevtest::TempFolder temp;
    const auto tone = juce::String ("sine=frequency=440:sample_rate=16000:duration=0.2");
    const auto options16 = "-ac 1 -acodec pcm_s16le -ar 16000 -af \"volume=0.0dB\"" + resampler + dither;
    const auto options24 = "-ac 1 -acodec pcm_s24le -ar 16000 -af \"volume=0.0dB\"" + resampler + dither;
    const auto withGain16 = "-ac 1 -acodec pcm_s16le -ar 16000 -af \"volume=-6.0dB\"" + resampler + dither;

    const struct
    {
        const char* name;
        const char* options;
        juce::String arguments;
        bool dithered;
    } cases[] = {
        { "a.wav", "-c:a pcm_s16le", options16, false },
        { "b.wav", "-c:a pcm_u8", options16, false },
        { "c.wav", "-c:a pcm_s24le", options16, true },
        { "d.wav", "-c:a pcm_s24le", options24, false },
        { "e.wav", "-c:a pcm_f32le", options24, true },
        { "f.wav", "-c:a pcm_s24le -rf64 always", options16, true },
        // WAVE_FORMAT_EXTENSIBLE: more than two channels.
        { "g.wav", "-c:a pcm_s16le -ac 4", options16, false },
        { "h.flac", "-sample_fmt s16", options16, false },
        { "i.flac", "-sample_fmt s32", options16, true },
        { "j.aiff", "-c:a pcm_s16be", options16, false },
        { "k.aiff", "-c:a pcm_s24be", options16, true },
        { "l.mp3", "", options16, true },
        { "m.wav", "-c:a pcm_s16le", withGain16, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = makeInput (temp.file (c.name), tone, c.options);
        const auto arguments = SoundQuality::argumentsForInput (c.arguments, input.getFullPathName());

        EXPECT_EQ (arguments.contains ("-dither_method"), c.dithered) << arguments;
        EXPECT_TRUE (arguments.contains (resampler.trim()));

        // The command line alone and in a group carry the same arguments.
        const auto alone = ConversionCommand::buildCommandLine ("/usr/bin/ffmpeg",
                                                                input.getFullPathName(),
                                                                c.arguments,
                                                                "/o.wav");
        EXPECT_EQ (alone.contains ("dither_method"), c.dithered) << alone;
    }

    // What cannot be read is taken for wider: dither costs little, truncation distortion more.
    EXPECT_TRUE (SoundQuality::argumentsForInput (options16, temp.file ("missing.wav").getFullPathName())
                     .contains ("-dither_method"));
}

//==============================================================================
// A tone just above the output's Nyquist frequency must leave nothing in the output: what
// the resampler lets through folds back into the band as an alias.
TEST (SoundQuality, AToneAboveTheOutputsNyquistLeavesNothingAboveMinus120dBFS)
{
    qevtest::TempFolder temp;

    for (const int rate : { 44100, 22050, 16000, 8000 })
    {
        SCOPED_TRACE (rate);
        const auto toneHz = 1.03 * rate / 2;
        const auto input = makeInput (temp.file (juce::String (rate) + "/tone.wav"),
                                      sine (toneHz, -1.0, 96000, 3),
                                      "-c:a pcm_f32le");

        const auto ours =
            qevtest::Spectrum (steadyPart (convert (input, choicesFor (float32, rate), false), rate),
                               rate,
                               8192);
        EXPECT_LT (ours.highestSineDb (20.0, rate / 2.0), -120.0);

        // FFmpeg's own resampler lets it through: the measure sees what it is there to see.
        const auto earlier =
            qevtest::Spectrum (steadyPart (convert (input, choicesFor (float32, rate), true), rate),
                               rate,
                               8192);
        EXPECT_GT (earlier.highestSineDb (20.0, rate / 2.0), -100.0);
    }
}

// A -90 dBFS tone is about one step of 16 bits: rounded without dither it becomes a square-ish
// wave full of harmonics; with TPDF dither it stays a tone in plain noise.
TEST (SoundQuality, AQuietToneReducedTo16BitKeepsNoHarmonicAboveTheNoise)
{
    qevtest::TempFolder temp;
    const auto input = makeInput (temp.file ("quiet.wav"), sine (1000, -90.0, 44100, 4), "-c:a pcm_s24le");

    const auto highestHarmonic = [] (const qevtest::Spectrum& spectrum)
    {
        double highest = -200.0;

        for (int harmonic = 2; harmonic <= 9; ++harmonic)
            highest = std::max (highest, spectrum.overLocalFloorDb (1000.0 * harmonic));

        return highest;
    };

    const qevtest::Spectrum ours (convert (input, choicesFor (bits16, 44100), false), 44100.0, 16384);
    EXPECT_NEAR (ours.sineLevelDb (1000.0), -90.0, 1.0);
    EXPECT_LT (highestHarmonic (ours), 6.0);

    const qevtest::Spectrum earlier (convert (input, choicesFor (bits16, 44100), true), 44100.0, 16384);
    EXPECT_GT (highestHarmonic (earlier), 20.0);
}
