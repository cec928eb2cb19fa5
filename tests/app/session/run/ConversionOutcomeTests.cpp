// However FFmpeg ends, the file counts as converted only when it exited with status 0:
// the fake FFmpeg here always leaves a perfectly good WAV behind, so a "converted" verdict
// could only come from the command's outcome.
#include "../ConversionRun.h"

#include <ConversionCommand.h>
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <CaseName.h>
#include <gtest/gtest.h>

#include <signal.h>

namespace
{
struct EndingCase
{
    const char* name;
    const char* ending; // the fake's last shell line, or a special ffmpeg path
    bool converted;
    const char* outcome; // as the log describes it
};

// The command line execs the fake, so the shell becomes it: a signal that ends the fake is
// the command's own outcome, not the shell's status 128 + signal. A fake that cannot be run
// leaves the shell's exec to fail with 127 (not found) or 126 (not executable).
const EndingCase endingCases[] = {
    { "ExitZero", "exit 0", true, "exit code 0" },
    { "ExitOne", "exit 1", false, "exit code 1" },
    { "Exit255", "exit 255", false, "exit code 255" },
    { "KilledBySigkill", "kill -KILL $$", false, "killed by signal 9" },
    { "KilledBySigsegv", "kill -SEGV $$", false, "killed by signal 11" },
    { "KilledBySigusr1", "kill -USR1 $$", false, "killed by signal 10" },
    { "MissingExecutable", "MISSING", false, "exit code 127" },
    { "NotExecutable", "NOT_EXECUTABLE", false, "exit code 126" },
};

void PrintTo (const EndingCase& c, std::ostream* os) { *os << c.name; }

class ConversionOutcome : public ::testing::TestWithParam<EndingCase>
{
protected:
    qevtest::TempFolder temp;
};

TEST_P (ConversionOutcome, IsAConversionOnlyWhenFFmpegExitedWithZero)
{
    const auto& param = GetParam();

    // A canonical WAV, ready for the fake to leave behind as its output.
    const auto goodWav = temp.file ("good.wav");
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration=0.1 -ac 1 "
                                  "-acodec pcm_s16le -y "
                                  + goodWav.getFullPathName().quoted()),
               0);
    juce::WavNormaliser::normalise (goodWav.getFullPathName());
    ASSERT_TRUE (juce::CanonicalWav::isCanonical (goodWav));

    juce::String ffmpeg =
        qevtest::writeScript (temp.file ("bin/ffmpeg"),
                              // the output is the argument before the final -y
                              "eval output=\\${$(($# - 1))}\n"
                              "cp "
                                  + goodWav.getFullPathName().quoted() + " \"$output\"\n"
                                  + "echo 'size= 1kB time=00:00:00.10 bitrate=1'\n" + param.ending + "\n")
            .getFullPathName();

    if (juce::String (param.ending) == "MISSING")
    {
        ffmpeg = temp.file ("bin/nonexistent-ffmpeg").getFullPathName();
    }
    else if (juce::String (param.ending) == "NOT_EXECUTABLE")
    {
        ASSERT_TRUE (juce::File (ffmpeg).setExecutePermission (false));
    }

    const auto input = temp.file ("music/song.mp3");
    ASSERT_TRUE (input.getParentDirectory().createDirectory());
    ASSERT_TRUE (input.replaceWithText ("not really an mp3"));
    const auto before = qevtest::contentsOf (input);

    qevtest::ConversionRun run;

    // Without the executable nothing is started at all: the log says where to get FFmpeg.
    if (juce::String (param.ending) == "MISSING")
    {
        EXPECT_FALSE (run.start (input.getFullPathName(), ffmpeg, "-ac 1"));
        EXPECT_TRUE (run.session.getLog().getText().contains ("https://ffmpeg.org/download.html"));
        EXPECT_FALSE (run.session.isRunning());
        EXPECT_TRUE (qevtest::sameBytes (qevtest::contentsOf (input), before));
        return;
    }

    ASSERT_TRUE (run.runToTheEnd (input.getFullPathName(), ffmpeg, "-ac 1"));

    const auto ended = run.ended();
    ASSERT_EQ (ended.size(), 1u);
    const auto& outcome = ended[0].progress.outcome;
    EXPECT_EQ (ended[0].converted, param.converted) << outcome.describe();
    EXPECT_EQ (outcome.succeeded(), param.converted) << outcome.describe();
    EXPECT_EQ (outcome.describe(), juce::String (param.outcome));

    // The verdict in the log says why.
    const auto log = ConversionReport::endItemLogText (ended[0].progress, ended[0].converted);
    if (!param.converted)
    {
        EXPECT_TRUE (log.contains (outcome.describe())) << log;
    }

    EXPECT_TRUE (qevtest::sameBytes (qevtest::contentsOf (input), before));
}

INSTANTIATE_TEST_SUITE_P (Endings, ConversionOutcome, ::testing::ValuesIn (endingCases), qevtest::CaseName());

} // namespace

namespace
{
// 24-bit mono with an odd number of samples has an odd "data" size: FFmpeg and the rewrite
// follow it with a pad byte, and such a conversion is still a conversion.
TEST (ConversionOutcomeOfRealFFmpeg, AnOddNumberOfSampleBytesWithItsPadByteCountsAsConverted)
{
    qevtest::TempFolder temp;
    const auto input = temp.file ("odd.flac");
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=sample_rate=8000 "
                                  "-af atrim=end_sample=401 -y "
                                  + input.getFullPathName().quoted()),
               0);

    qevtest::ConversionRun run;
    ASSERT_TRUE (
        run.runToTheEnd (input.getFullPathName(), "/usr/bin/ffmpeg", "-ac 1 -ar 8000 -acodec pcm_s24le"));
    const auto ended = run.ended();
    ASSERT_EQ (ended.size(), 1u);
    EXPECT_TRUE (ended[0].progress.outcome.succeeded()) << ended[0].progress.lastOutputLine;

    const auto output = juce::File (ended[0].progress.outputPath);
    EXPECT_EQ (output.getSize(), 44 + 3 * 401 + 1);
    EXPECT_TRUE (ended[0].converted);
}
} // namespace

namespace
{
// A catalogue may choose a codec other than PCM: A-law and mu-law outputs, rewritten into
// the 44-byte form, are conversions like any other.
TEST (ConversionOutcomeOfRealFFmpeg, ALawAndMuLawOutputsCountAsConverted)
{
    qevtest::TempFolder temp;
    std::vector<qevtest::ConversionRun::Ended> ended;

    for (const juce::String codec : { "pcm_alaw", "pcm_mulaw" })
    {
        const auto input = temp.file (codec + "/in.flac");
        ASSERT_TRUE (input.getParentDirectory().createDirectory());
        ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration=0.5 -y "
                                      + input.getFullPathName().quoted()),
                   0);

        qevtest::ConversionRun run;
        ASSERT_TRUE (
            run.runToTheEnd (input.getFullPathName(), "/usr/bin/ffmpeg", "-ac 2 -ar 8000 -acodec " + codec));
        ended.insert (ended.end(), run.ended().begin(), run.ended().end());
    }

    ASSERT_EQ (ended.size(), 2u);

    for (const auto& e : ended)
    {
        EXPECT_TRUE (e.progress.outcome.succeeded()) << e.progress.lastOutputLine;
        EXPECT_TRUE (e.converted) << e.progress.outputPath;
        EXPECT_EQ (juce::File (e.progress.outputPath).getSize(), 44 + 2 * 4000);
    }
}
} // namespace
