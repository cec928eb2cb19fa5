// How conversions resample and requantise: libsoxr and TPDF dither by default, FFmpeg's own
// resampler without dither as the way back; measured on real conversions with a spectrum.
#include "../ConversionRun.h"

#include <OptionCatalogue.h>
#include <SoundQuality.h>
#include <Spectrum.h>
#include <TestSupport.h>
#include <CaseName.h>
#include <gtest/gtest.h>

namespace
{
// The one place the resampler's options are written out: the other tests take them from
// SoundQuality.
const juce::String resampler = " -resampler soxr -precision 28 -cheby 1 -rematrix_maxval 1";
const juce::String dither = " -dither_method triangular";

/** Positions in the embedded catalogue. */
constexpr int mono = 0, stereo = 1, bits16 = 0, bits24 = 1, float32 = 2;

int sampleRateIndex (int rate)
{
    const std::map<int, int> positions{ { 96000, 2 }, { 48000, 5 },  { 44100, 6 }, { 22050, 8 },
                                        { 16000, 9 }, { 11025, 10 }, { 8000, 11 } };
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

// What the header says decides: its bits, its rate and its channels, in each format read.
TEST (SoundQuality, AnInputIsDitheredUnlessItsHeaderShowsNothingToRequantise)
{
    qevtest::TempFolder temp;
    const auto tone = juce::String ("sine=frequency=440:sample_rate=16000:duration=0.2");
    const auto options16 = "-ac 1 -acodec pcm_s16le -ar 16000 -af \"volume=0.0dB\"" + resampler + dither;
    const auto options24 = "-ac 1 -acodec pcm_s24le -ar 16000 -af \"volume=0.0dB\"" + resampler + dither;
    const auto withGain16 = "-ac 1 -acodec pcm_s16le -ar 16000 -af \"volume=-6.0dB\"" + resampler + dither;
    const auto fourChannels16 = "-ac 4 -acodec pcm_s16le -ar 16000 -af \"volume=0.0dB\"" + resampler + dither;
    const auto at8000 = "-ac 1 -acodec pcm_s16le -ar 8000 -af \"volume=0.0dB\"" + resampler + dither;
    const auto stereo16 = "-ac 2 -acodec pcm_s16le -ar 16000 -af \"volume=0.0dB\"" + resampler + dither;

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
        { "g.wav", "-c:a pcm_s16le -ac 4", fourChannels16, false },
        { "g2.wav", "-c:a pcm_s16le -ac 4", options16, true },
        { "n.wav", "-c:a pcm_s16le", at8000, true },
        { "o.wav", "-c:a pcm_s16le", stereo16, true },
        { "p.wav", "-c:a pcm_s16le -ac 2", stereo16, false },
        { "q.flac", "-sample_fmt s16", at8000, true },
        { "r.flac", "-sample_fmt s16 -ac 2", stereo16, false },
        { "s.flac", "-sample_fmt s16 -ac 2", options16, true },
        { "t.aiff", "-c:a pcm_s16be", at8000, true },
        { "u.aiff", "-c:a pcm_s16be -ac 2", stereo16, false },
        { "v.aiff", "-c:a pcm_s16be -ac 2", options16, true },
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

//==============================================================================
// Anything that makes new sample values for an integer output is dithered: a narrower
// output, a gain, and as much a new rate or a channel mix, whose values fall between the old
// steps. Only the same bits (or fewer), rate and channels at 0 dB keep every sample as it was.
namespace
{
struct DitherCase
{
    std::string name;
    SoundQuality::SampleFormat input;
    juce::String outputCodes; ///< the catalogue's codes and the gain
    bool dithered;
};

void PrintTo (const DitherCase& c, std::ostream* os) { *os << c.name; }

class DitherDecision : public ::testing::TestWithParam<DitherCase>
{
};

TEST_P (DitherDecision, FollowsEverythingThatRequantises)
{
    const auto& c = GetParam();
    const auto arguments = c.outputCodes + " " + SoundQuality::argumentsAfter (c.outputCodes);
    EXPECT_EQ (SoundQuality::requantises (c.input, arguments), c.dithered) << arguments;
}

SoundQuality::SampleFormat pcm (int bits, int rate, int channels)
{
    return { true, false, bits, rate, channels };
}

const DitherCase ditherCases[] = {
    { "Same16BitRateAndChannels",
      pcm (16, 44100, 2),
      "-ac 2 -acodec pcm_s16le -ar 44100 -af \"volume=0.0dB\"",
      false },
    { "Same24BitRateAndChannels",
      pcm (24, 48000, 1),
      "-ac 1 -acodec pcm_s24le -ar 48000 -af \"volume=0.0dB\"",
      false },
    { "NarrowerInputIsExact",
      pcm (16, 44100, 1),
      "-ac 1 -acodec pcm_s24le -ar 44100 -af \"volume=0.0dB\"",
      false },
    { "EightBitsTo16AreExact",
      pcm (8, 8000, 1),
      "-ac 1 -acodec pcm_s16le -ar 8000 -af \"volume=0.0dB\"",
      false },
    { "CodesThatKeepTheInputsRateAndChannels",
      pcm (16, 22050, 2),
      "-acodec pcm_s16le -af \"volume=0.0dB\"",
      false },
    { "WiderInput", pcm (24, 44100, 2), "-ac 2 -acodec pcm_s16le -ar 44100 -af \"volume=0.0dB\"", true },
    { "AGain", pcm (16, 44100, 2), "-ac 2 -acodec pcm_s16le -ar 44100 -af \"volume=-0.1dB\"", true },
    { "To8kHz", pcm (16, 44100, 1), "-ac 1 -acodec pcm_s16le -ar 8000 -af \"volume=0.0dB\"", true },
    { "To11kHz", pcm (16, 44100, 1), "-ac 1 -acodec pcm_s16le -ar 11025 -af \"volume=0.0dB\"", true },
    { "To22kHz", pcm (16, 44100, 1), "-ac 1 -acodec pcm_s16le -ar 22050 -af \"volume=0.0dB\"", true },
    { "UpTo48kHz", pcm (16, 44100, 2), "-ac 2 -acodec pcm_s16le -ar 48000 -af \"volume=0.0dB\"", true },
    { "StereoToMono", pcm (16, 44100, 2), "-ac 1 -acodec pcm_s16le -ar 44100 -af \"volume=0.0dB\"", true },
    { "MonoToStereo", pcm (16, 44100, 1), "-ac 2 -acodec pcm_s16le -ar 44100 -af \"volume=0.0dB\"", true },
    { "SurroundToStereo",
      pcm (24, 48000, 6),
      "-ac 2 -acodec pcm_s24le -ar 48000 -af \"volume=0.0dB\"",
      true },
    { "FloatInput",
      { true, true, 32, 44100, 2 },
      "-ac 2 -acodec pcm_s24le -ar 44100 -af \"volume=0.0dB\"",
      true },
    { "UnknownInput", {}, "-ac 2 -acodec pcm_s16le -ar 44100 -af \"volume=0.0dB\"", true },
};

INSTANTIATE_TEST_SUITE_P (Conversions,
                          DitherDecision,
                          ::testing::ValuesIn (ditherCases),
                          qevtest::CaseName());

/** A 16-bit input whose channels hold a 1 kHz tone at these levels (dBFS, -200 for silence),
    rounded with TPDF dither as a careful master is. */
juce::File makeTone16 (const juce::File& file, const std::vector<double>& channelDb, int rate, double seconds)
{
    static const std::map<size_t, const char*> layouts{ { 1, "mono" }, { 2, "stereo" }, { 6, "5.1" } };
    juce::StringArray expressions;

    for (const auto db : channelDb)
        expressions.add (juce::String (std::pow (10.0, db / 20.0), 12) + "*sin(2*PI*1000*t)");

    return makeInput (file,
                      "'aevalsrc=" + expressions.joinIntoString ("|") + ":c=" + layouts.at (channelDb.size())
                          + ":s=" + juce::String (rate) + ":d=" + juce::String (seconds) + "'",
                      "-af aresample=dither_method=triangular -c:a pcm_s16le");
}

ConversionChoices choicesWithChannels (int bitIndex, int rate, int channelIndex)
{
    auto choices = choicesFor (bitIndex, rate);
    choices.channelIndex = channelIndex;
    return choices;
}
} // namespace

//==============================================================================
// The same file comes out at one level whatever the bit depth: FFmpeg's own mix keeps float
// outputs of a downmix louder (3 dB from stereo, 7.7 from 5.1) than integer ones.
namespace
{
struct LevelCase
{
    std::string name;
    size_t inputChannels;
    int outputChannelIndex;
};

void PrintTo (const LevelCase& c, std::ostream* os) { *os << c.name; }

class DownmixLevel : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P (DownmixLevel, IsTheSameAt16And24BitsAndInFloat)
{
    const auto& c = GetParam();
    qevtest::TempFolder temp;
    const auto input =
        makeTone16 (temp.file ("in.wav"), std::vector<double> (c.inputChannels, -12.0), 44100, 1.0);
    std::map<int, double> levels;

    for (const auto bits : { bits16, bits24, float32 })
    {
        SCOPED_TRACE (bits);
        const auto samples = convert (input, choicesWithChannels (bits, 44100, c.outputChannelIndex), false);
        ASSERT_FALSE (samples.empty());
        levels[bits] = qevtest::Spectrum (samples, 44100.0, 8192).sineLevelDb (1000.0);
    }

    EXPECT_NEAR (levels[bits24], levels[bits16], 0.05);
    EXPECT_NEAR (levels[float32], levels[bits16], 0.05);
}

const LevelCase levelCases[] = {
    { "MonoToMono", 1, mono },       { "MonoToStereo", 1, stereo }, { "StereoToMono", 2, mono },
    { "StereoToStereo", 2, stereo }, { "SurroundToMono", 6, mono }, { "SurroundToStereo", 6, stereo },
};

INSTANTIATE_TEST_SUITE_P (Layouts, DownmixLevel, ::testing::ValuesIn (levelCases), qevtest::CaseName());

//==============================================================================
// A quiet tone on a CD-quality file that is only resampled or mixed down to 16 bits is
// requantised all the same: without dither it turns into harmonics, with it into plain noise.
struct QuietToneCase
{
    std::string name;
    std::vector<double> inputDb;
    int outputRate;
    int outputChannelIndex;
    double expectedDb;
};

void PrintTo (const QuietToneCase& c, std::ostream* os) { *os << c.name; }

class QuietTone16Bit : public ::testing::TestWithParam<QuietToneCase>
{
};

TEST_P (QuietTone16Bit, KeepsItsLevelAndNoHarmonicAboveTheNoise)
{
    const auto& c = GetParam();
    qevtest::TempFolder temp;
    const auto input = makeTone16 (temp.file ("quiet.wav"), c.inputDb, 44100, 6.0);
    const auto output =
        convert (input, choicesWithChannels (bits16, c.outputRate, c.outputChannelIndex), false);
    const qevtest::Spectrum spectrum (steadyPart (output, c.outputRate), c.outputRate, 8192);

    EXPECT_NEAR (spectrum.sineLevelDb (1000.0), c.expectedDb, 0.5);

    for (int harmonic = 2; harmonic * 1000.0 < 0.45 * c.outputRate; ++harmonic)
        EXPECT_LT (spectrum.overLocalFloorDb (1000.0 * harmonic), 6.0) << "harmonic " << harmonic;
}

const QuietToneCase quietToneCases[] = {
    { "MonoTo8kHz", { -90.0 }, 8000, mono, -90.0 },
    { "LeftOfStereoToMono", { -84.0, -200.0 }, 44100, mono, -90.0 },
};

INSTANTIATE_TEST_SUITE_P (Conversions,
                          QuietTone16Bit,
                          ::testing::ValuesIn (quietToneCases),
                          qevtest::CaseName());
} // namespace

// Nothing to requantise, nothing changed: the output's samples are the input's, byte for byte.
TEST (SoundQuality, TheSameBitsRateAndChannelsAt0dBKeepEveryByte)
{
    qevtest::TempFolder temp;

    const struct
    {
        const char* name;
        const char* codec;
        int rate;
        int channelIndex;
        int bitIndex;
    } cases[] = {
        { "16 bit 44.1 kHz stereo", "pcm_s16le", 44100, stereo, bits16 },
        { "24 bit 48 kHz mono", "pcm_s24le", 48000, mono, bits24 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input =
            makeInput (temp.file (juce::String (c.codec) + ".wav"),
                       "anoisesrc=a=0.3:r=" + juce::String (c.rate) + ":d=1",
                       juce::String ("-ac ") + (c.channelIndex == stereo ? "2" : "1") + " -c:a " + c.codec);
        qevtest::ConversionRun run;
        ASSERT_TRUE (run.runToTheEnd (
            input.getFullPathName(),
            "/usr/bin/ffmpeg",
            run.session.optionArgumentsFor (choicesWithChannels (c.bitIndex, c.rate, c.channelIndex))));
        ASSERT_EQ (run.summaries().back().converted, 1);

        juce::MemoryBlock in, out;
        ASSERT_TRUE (input.loadFileAsData (in));
        ASSERT_TRUE (ConversionCommand::outputFileFor (input).loadFileAsData (out));
        // The input's samples follow its "data" chunk's header; the output's, the 44-byte header.
        const auto* inBytes = static_cast<const char*> (in.getData());
        const auto dataAt = std::search (inBytes, inBytes + in.getSize(), "data", "data" + 4) - inBytes + 8;
        ASSERT_LT ((size_t) dataAt, in.getSize());
        ASSERT_EQ (out.getSize() - 44, in.getSize() - (size_t) dataAt);
        EXPECT_EQ (
            std::memcmp (static_cast<const char*> (out.getData()) + 44, inBytes + dataAt, out.getSize() - 44),
            0);
    }
}
