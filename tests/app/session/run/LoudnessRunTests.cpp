// Loudness matching on real conversions through the session: the outputs measured again by
// FFmpeg's own ebur128, the gain the ceiling holds, inputs that keep their level, the
// figures the records keep for a later run, and a Stop while measuring. Runs with no display.

#include "../ConversionRun.h"

#include <ConversionCommand.h>
#include <Localisation.h>
#include <LoudnessMatch.h>
#include <SoundQuality.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
const juce::String ffmpeg = "/usr/bin/ffmpeg";

/** 16-bit stereo at 44.1 kHz: what the inputs hold, so no channel mix or rate changes the
    level between the input and its output. */
juce::String stereoOptions()
{
    const juce::String codes = "-ac 2 -acodec pcm_s16le -ar 44100 -af \"volume=0.0dB\"";
    return codes + " " + SoundQuality::argumentsAfter (codes);
}

struct Figures
{
    double integrated = 0.0;
    double truePeak = 0.0;
};

/** The file measured independently of the program: FFmpeg's ebur128 on it. */
Figures measured (const juce::File& file)
{
    juce::String output;
    qevtest::runShell (ffmpeg + " -nostdin -hide_banner -i " + file.getFullPathName().quoted()
                           + " -af ebur128=peak=true:framelog=verbose -f null - 2>&1",
                       &output);
    const auto summary = output.fromLastOccurrenceOf ("Summary:", false, false);
    const auto valueAfter = [&summary] (const char* key)
    {
        const auto text = summary.fromFirstOccurrenceOf (key, false, false).trimStart();
        return text.startsWith ("-inf") ? -INFINITY : text.getDoubleValue();
    };
    return { valueAfter ("I:"), valueAfter ("Peak:") };
}

/** Makes a stereo 16-bit file of FFmpeg's filter source, at a gain. */
juce::File
make (const qevtest::TempFolder& temp, const juce::String& name, const juce::String& source, double gain)
{
    const auto file = temp.file (name);
    file.getParentDirectory().createDirectory();
    EXPECT_EQ (qevtest::runShell (ffmpeg + " -nostdin -v error -f lavfi -i " + source.quoted()
                                  + " -af volume=" + juce::String (gain, 1)
                                  + "dB -ac 2 -ar 44100 -c:a pcm_s16le -y "
                                  + file.getFullPathName().quoted()),
               0)
        << name;
    return file;
}

juce::String noise (double seconds)
{
    return "anoisesrc=c=pink:a=0.3:d=" + juce::String (seconds) + ":seed=7";
}

class Loudness : public ::testing::Test
{
protected:
    Loudness()
    {
        installTranslationTable (TranslationTable::english);
        run.session.setRecordsFolder (temp.file ("cache/records"));
    }

    ~Loudness() override { juce::LocalisedStrings::setCurrentMappings (nullptr); }

    void choose (LoudnessMatch::Mode mode, double target = -16.0, double ceiling = -1.0)
    {
        run.session.setLoudness ({ mode, target, ceiling }, false);
    }

    bool convert (const juce::Array<juce::File>& inputs, const juce::String& withFFmpeg = ffmpeg)
    {
        juce::StringArray lines;

        for (const auto& input : inputs)
            lines.add (input.getFullPathName());

        return run.runToTheEnd (lines.joinIntoString ("\n"), withFFmpeg, stereoOptions());
    }

    /** The block of the log that converted the input. */
    juce::String blockOf (const juce::File& input)
    {
        const auto log = run.session.getLog().getText();
        return log.fromFirstOccurrenceOf ("Converting: " + input.getFullPathName() + " ", true, false)
            .upToFirstOccurrenceOf ("\n\n", false, false);
    }

    static juce::File outputOf (const juce::File& input) { return ConversionCommand::outputFileFor (input); }

    qevtest::TempFolder temp;
    qevtest::ConversionRun run{ 2 };
};
} // namespace

// Songs made at levels from -45 to -18 LUFS (pink noise, a sine at a quarter of the rate
// whose samples miss its peaks, and short bursts in a quiet song) come out at the target in track mode; in
// album mode each folder keeps the differences between its songs, one gain for all of them.
TEST_F (Loudness, TrackAndAlbumReachTheTargetOrKeepTheAlbumsLevels)
{
    // Quiet but for a burst every half second: its true peak, not its loudness, limits it.
    const juce::String spiky = "aevalsrc=if(lt(mod(t\\,0.5)\\,0.002)\\,0.9*sin(2*PI*2000*t)\\,"
                               "0.01*sin(2*PI*11025*t+PI/4)):s=44100:d=4";
    const juce::Array<juce::File> inputs{
        make (temp, "one/quiet.wav", noise (4), -20.0),
        make (temp, "one/loud.wav", noise (4), -2.0),
        make (temp, "one/between.wav", "aevalsrc=0.5*sin(2*PI*11025*t+PI/4):s=44100:d=4", -12.0),
        make (temp, "two/spiky.wav", spiky, 0.0),
        make (temp, "two/soft.wav", noise (4), -14.0),
    };

    std::map<juce::String, Figures> in;

    for (const auto& input : inputs)
        in[input.getFullPathName()] = measured (input);

    choose (LoudnessMatch::Mode::track);
    ASSERT_TRUE (convert (inputs));
    EXPECT_EQ (run.summaries().back().converted, inputs.size());
    EXPECT_EQ (run.session.getLoudnessMeasured(), inputs.size());

    for (const auto& input : inputs)
    {
        const auto out = measured (outputOf (input));
        const auto block = blockOf (input);

        // The ceiling decides for the spiky song.
        if (block.contains ("held by the ceiling"))
            EXPECT_LT (out.integrated, -16.0 + 0.5) << block;
        else
            EXPECT_NEAR (out.integrated, -16.0, 0.5) << block;

        EXPECT_LE (out.truePeak, -1.0 + 0.1) << block;
        EXPECT_TRUE (
            block.contains (LoudnessMatch::figureText (in[input.getFullPathName()].integrated) + " LUFS"))
            << block;
        EXPECT_TRUE (block.contains ("to -16 LUFS") || block.contains ("held by the ceiling")) << block;
    }

    EXPECT_TRUE (blockOf (inputs[3]).contains ("held by the ceiling of -1 dBTP")) << blockOf (inputs[3]);

    // Album: every file of a folder the same gain, so their differences stay.
    choose (LoudnessMatch::Mode::album);
    ASSERT_TRUE (convert (inputs));

    for (const auto& folder : { juce::Array<juce::File>{ inputs[0], inputs[1], inputs[2] },
                                juce::Array<juce::File>{ inputs[3], inputs[4] } })
    {
        const auto firstIn = in[folder[0].getFullPathName()];
        const auto firstOut = measured (outputOf (folder[0]));

        for (const auto& input : folder)
        {
            const auto out = measured (outputOf (input));
            EXPECT_NEAR (out.integrated - firstOut.integrated,
                         in[input.getFullPathName()].integrated - firstIn.integrated,
                         0.1)
                << input.getFullPathName();
            EXPECT_LE (out.truePeak, -1.0 + 0.1) << blockOf (input);
            EXPECT_TRUE (blockOf (input).contains ("its album (" + juce::String (folder.size())
                                                   + " files in its folder)"))
                << blockOf (input);
        }
    }

    // The first folder's loudest song leaves room to its true peak: the album is at the target.
    double sum = 0.0;

    for (int i = 0; i < 3; ++i)
        sum += std::pow (10.0, measured (outputOf (inputs[i])).integrated / 10.0);

    EXPECT_NEAR (10.0 * std::log10 (sum / 3.0), -16.0, 0.5) << blockOf (inputs[0]);
}

// What cannot be matched converts at its own level, the reason in its block, and never gets
// a gain: digital silence, a file shorter than the 400 ms the measure needs, one FFmpeg cannot
// measure (here its measure fails, as with a damaged stream the decoder still gets through).
// The level is measured on the mix the output gets, its matrix normalised as the
// conversion's is: a 5.1 input mixed to stereo or mono, and stereo to mono, land at the
// target at every bit depth.
TEST_F (Loudness, EveryChannelMixAndBitDepthReachesTheTarget)
{
    const auto input = temp.file ("mix/six.flac");
    input.getParentDirectory().createDirectory();
    ASSERT_EQ (qevtest::runShell (ffmpeg + " -nostdin -v error -f lavfi -i " + noise (6).quoted()
                                  + " -filter_complex \"[0]volume=-12dB,asplit=6[a][b][c][d][e][f];"
                                    "[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1\" -c:a flac -y "
                                  + input.getFullPathName().quoted()),
               0);
    const auto stereo = make (temp, "mix/two.wav", noise (6), -12.0);

    const struct
    {
        const juce::File& file;
        int channels;
        const char* codec;
    } cases[] = {
        { input, 2, "pcm_s16le" }, { input, 2, "pcm_f32le" },  { input, 1, "pcm_s16le" },
        { input, 1, "pcm_f32le" }, { stereo, 1, "pcm_s16le" }, { stereo, 1, "pcm_f32le" },
    };

    choose (LoudnessMatch::Mode::track);

    for (const auto& c : cases)
    {
        const auto what = c.file.getFileName() + " to " + juce::String (c.channels) + " channels, " + c.codec;
        const juce::String codes =
            "-ac " + juce::String (c.channels) + " -acodec " + c.codec + " -ar 44100 -af \"volume=0.0dB\"";
        ASSERT_TRUE (run.runToTheEnd (c.file.getFullPathName(),
                                      ffmpeg,
                                      codes + " " + SoundQuality::argumentsAfter (codes)))
            << what;
        EXPECT_NEAR (measured (outputOf (c.file)).integrated, -16.0, 0.5) << what << "\n" << blockOf (c.file);
    }
}

TEST_F (Loudness, WhatCannotBeMeasuredKeepsItsLevelAndSaysWhy)
{
    const auto fails =
        qevtest::writeScript (temp.file ("ffmpeg-that-cannot-measure"),
                              "case \"$*\" in *ebur128*) echo 'ebur128: Invalid data' >&2; exit 1;; esac\n"
                              "exec "
                                  + ffmpeg + " \"$@\"\n");
    const struct
    {
        const char* name;
        juce::String source;
        juce::String ffmpegPath;
        const char* reason;
    } cases[] = {
        { "silence.wav", "anullsrc=r=44100:cl=stereo:d=2", ffmpeg, "it is digital silence" },
        { "short.wav", noise (0.3), ffmpeg, "it is shorter than the 400 ms the loudness measure needs" },
        { "unmeasurable.wav", noise (2), fails.getFullPathName(), "FFmpeg could not measure its loudness" },
    };

    choose (LoudnessMatch::Mode::track, -9.0);

    for (const auto& c : cases)
    {
        const auto input = make (temp, juce::String ("bad/") + c.name, c.source, -30.0);
        ASSERT_TRUE (convert ({ input }, c.ffmpegPath)) << c.name;
        ASSERT_EQ (run.summaries().back().converted, 1) << c.name;

        const auto block = blockOf (input);
        EXPECT_TRUE (block.contains (juce::String ("Loudness: converted at its own level: ") + c.reason))
            << block;

        // Its own level: the same samples, 16 bit to 16 bit at 0 dB.
        const auto before = measured (input), after = measured (outputOf (input));

        if (std::isfinite (before.truePeak))
            EXPECT_NEAR (after.truePeak, before.truePeak, 0.05) << c.name;
        else
            EXPECT_FALSE (std::isfinite (after.truePeak)) << c.name;

        EXPECT_TRUE (run.ended().back().progress.commandLine.contains ("volume=0.0dB")) << c.name;
    }
}

// A measurement is kept beside the records: an unchanged input is not measured again, so
// --update finds every output up to date (its command is the one its gain made); a changed
// song of an album is measured alone, and its whole folder converted at the new gain.
TEST_F (Loudness, AnUnchangedInputIsNotMeasuredAgain)
{
    const juce::Array<juce::File> inputs{ make (temp, "a/1.wav", noise (2), -20.0),
                                          make (temp, "a/2.wav", noise (2), -8.0),
                                          make (temp, "b/3.wav", noise (2), -14.0) };
    run.session.setOnlyNewAndChangedFiles (true, false);
    choose (LoudnessMatch::Mode::album);

    ASSERT_TRUE (convert (inputs));
    EXPECT_EQ (run.session.getLoudnessMeasured(), 3);
    EXPECT_TRUE (run.session.getLog().getText().contains ("Loudness: 3 files are measured first."));

    ASSERT_TRUE (convert (inputs));
    EXPECT_EQ (run.session.getLoudnessMeasured(), 0);
    EXPECT_EQ (run.summaries().back().upToDate, 3);
    EXPECT_FALSE (run.session.getLog().getText().contains ("measured first"));

    // A song of the first album made louder: it alone is measured, its album converted again.
    make (temp, "a/2.wav", noise (2), -4.0);
    ASSERT_TRUE (convert (inputs));
    EXPECT_EQ (run.session.getLoudnessMeasured(), 1);
    EXPECT_EQ (run.summaries().back().converted, 2);
    EXPECT_EQ (run.summaries().back().upToDate, 1);
    EXPECT_NEAR (measured (outputOf (inputs[1])).integrated - measured (outputOf (inputs[0])).integrated,
                 measured (inputs[1]).integrated - measured (inputs[0]).integrated,
                 0.1);
}

// A Stop while the loudness is measured leaves no note, half or whole, of what it was
// measuring and no output: every file stays queued, and the next run measures them and
// converts them at their gains.
TEST_F (Loudness, AStopWhileMeasuringLeavesNothingHalfDone)
{
    const auto started = temp.file ("measuring-started");
    const auto slow =
        qevtest::writeScript (temp.file ("ffmpeg-measuring-slowly"),
                              "case \"$*\" in *ebur128*) touch " + started.getFullPathName().quoted()
                                  + "; exec sleep 30;; esac\nexec " + ffmpeg + " \"$@\"\n");
    const juce::Array<juce::File> inputs{ make (temp, "s/1.wav", noise (2), -20.0),
                                          make (temp, "s/2.wav", noise (2), -8.0) };
    choose (LoudnessMatch::Mode::album);

    juce::StringArray lines{ inputs[0].getFullPathName(), inputs[1].getFullPathName() };
    ASSERT_TRUE (run.start (lines.joinIntoString ("\n"), slow.getFullPathName(), stereoOptions()));
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return started.existsAsFile(); }, 30000));
    run.session.stop();
    ASSERT_TRUE (run.waitForTheEnd (30000));

    EXPECT_EQ (run.summaries().back().converted, 0);
    EXPECT_EQ (run.summaries().back().leftQueued, 2);
    EXPECT_EQ (run.session.getLoudnessMeasured(), 0);

    for (const auto& input : inputs)
        EXPECT_FALSE (outputOf (input).exists());

    // Nothing in the notes' folder: neither a note nor a file a rename would have replaced.
    const auto notes = temp.file ("cache/loudness");
    EXPECT_TRUE (!notes.exists()
                 || notes.findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());

    ASSERT_TRUE (run.runToTheEnd ({}, ffmpeg, stereoOptions()));
    EXPECT_EQ (run.summaries().back().converted, 2);
    EXPECT_EQ (run.session.getLoudnessMeasured(), 2);
    EXPECT_NEAR (measured (outputOf (inputs[1])).integrated - measured (outputOf (inputs[0])).integrated,
                 measured (inputs[1]).integrated - measured (inputs[0]).integrated,
                 0.1);
    EXPECT_EQ (notes.findChildFiles (juce::File::findFiles, true, "*").size(), 2)
        << run.session.getLog().getText();
}

// Inputs share a measuring FFmpeg; when it fails (here: any with a second input), each is
// measured again alone and matched all the same.
TEST_F (Loudness, AMeasureThatFilesSharedAndFailedIsTakenAgainAlone)
{
    const auto failsShared =
        qevtest::writeScript (temp.file ("ffmpeg-failing-shared-measures"),
                              "case \"$*\" in *ebur128@m1*) exit 1;; esac\nexec " + ffmpeg + " \"$@\"\n");
    juce::Array<juce::File> inputs;

    for (int i = 0; i < 6; ++i)
        inputs.add (make (temp, "shared/" + juce::String (i) + ".wav", noise (1), -4.0 * i));

    run.session.setNumJobs (1);
    choose (LoudnessMatch::Mode::track);
    ASSERT_TRUE (convert (inputs, failsShared.getFullPathName()));
    EXPECT_EQ (run.summaries().back().converted, inputs.size());
    EXPECT_EQ (run.session.getLoudnessMeasured(), inputs.size());

    for (const auto& input : inputs)
        EXPECT_NEAR (measured (outputOf (input)).integrated, -16.0, 0.5) << blockOf (input);
}
