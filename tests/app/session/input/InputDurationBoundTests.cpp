// The longest an input can play, from its header alone: never shorter than what FFmpeg makes
// of it (the room check would let a run start that the disk cannot hold), exact where the
// format says so, and nothing for what it cannot tell.

#include <ConversionCommand.h>
#include <InputDurationBound.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
double ffmpegSeconds (const juce::File& file)
{
    // What a conversion makes of it: the decoded length, not the header's claim.
    juce::String out;
    qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -i "
                           + ConversionCommand::quotePathForShell (file.getFullPathName())
                           + " -f null - -progress pipe:1 | sed -n 's/^out_time_us=//p' | tail -1",
                       &out);
    return (double) out.trim().getLargeIntValue() / 1.0e6;
}

TEST (InputDurationBound, IsNeverShorterThanTheDecodedInputAndExactWhereTheFormatSaysSo)
{
    struct Row
    {
        const char* name;
        juce::String arguments;
        double mostOverTrue; ///< how far above the decoded length the bound may be
    };

    const juce::String longTag = juce::String::repeatedString ("a cover picture's worth of tag ", 4000);

    const Row rows[] = {
        { "pcm.wav", "-ac 2 -ar 44100 -acodec pcm_s16le", 1.001 },
        { "float.wav", "-ac 2 -ar 44100 -acodec pcm_f32le", 1.001 },
        { "six.wav", "-ac 6 -ar 48000 -acodec pcm_s24le", 1.001 },
        { "alaw.wav", "-ac 1 -ar 8000 -acodec pcm_alaw", 1.001 },
        { "song.flac", "-ac 2 -ar 44100", 1.0001 },
        { "song.mp3", "-ac 2 -ar 44100 -b:a 128k", 128.0 / 32 * 1.05 },
        { "speech.mp3", "-ac 1 -ar 8000 -b:a 8k", 1.2 },
        { "tagged.mp3", "-ac 1 -ar 22050 -b:a 32k -metadata comment=\"" + longTag + "\"", 32.0 / 8 * 1.05 },
        { "layer2.mp2", "-ac 2 -ar 48000 -acodec mp2 -b:a 192k", 192.0 / 32 * 1.05 },
    };

    qevtest::TempFolder temp;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto file = temp.file (row.name);
        ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i anoisesrc=d=3.3:a=0.3 "
                                      + row.arguments + " -y "
                                      + ConversionCommand::quotePathForShell (file.getFullPathName())),
                   0);
        const auto decoded = ffmpegSeconds (file);
        ASSERT_GT (decoded, 3.0);

        const auto bound = InputDurationBound::mostSecondsOf (file.getFullPathName().toStdString());
        ASSERT_TRUE (bound.has_value());
        EXPECT_GE (*bound, decoded - 0.001);
        EXPECT_LE (*bound, decoded * row.mostOverTrue + 0.05);
    }
}

// Formats whose bytes say nothing sure of their length, and what is no audio, get nothing:
// the room check then takes the least any input holds.
TEST (InputDurationBound, TellsNothingOfWhatItCannotBound)
{
    qevtest::TempFolder temp;

    for (const auto* name : { "a.ogg", "a.m4a", "a.aac", "a.opus" })
    {
        SCOPED_TRACE (name);
        const auto file = temp.file (name);
        ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i anoisesrc=d=1 -y "
                                      + ConversionCommand::quotePathForShell (file.getFullPathName())),
                   0);
        EXPECT_FALSE (InputDurationBound::mostSecondsOf (file.getFullPathName().toStdString()).has_value());
    }

    const auto text = temp.file ("notes.mp3");
    ASSERT_TRUE (text.replaceWithText ("no audio here, only words"));
    const auto cut = temp.file ("cut.flac");
    ASSERT_TRUE (cut.replaceWithText ("fLaC"));

    for (const auto& file : { text, cut, temp.file ("missing.wav"), temp.get() })
        EXPECT_FALSE (InputDurationBound::mostSecondsOf (file.getFullPathName().toStdString()).has_value())
            << file.getFullPathName();
}
} // namespace
