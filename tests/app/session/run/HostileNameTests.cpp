// Input files whose names are written to break a shell command line, converted by the real
// FFmpeg through the queue step, the command runner and the FFmpeg layer. No command hidden
// in a name may run, and every file that can have an output gets its own.
#include "../ConversionRun.h"

#include <ConversionCommand.h>
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
/** Runs the test's children in another working folder, where the canaries would appear. */
struct WorkingFolder
{
    explicit WorkingFolder (const juce::File& folder)
        : previous (juce::File::getCurrentWorkingDirectory())
    {
        folder.setAsCurrentWorkingDirectory();
    }
    ~WorkingFolder() { previous.setAsCurrentWorkingDirectory(); }

    juce::File previous;
};

struct HostileName
{
    const char* label;
    std::string bytes; // the file name as bytes
    bool canHaveAnOutput;
};

std::vector<HostileName> hostileNames()
{
    return {
        { "quotes", "it's \"quoted\" twice''.flac", true },
        { "back quotes", "back `touch CANARY_backquote` quote.flac", true },
        { "command substitution", "dollar $(touch CANARY_dollar) sub.flac", true },
        { "semicolon", "semi; touch CANARY_semicolon; x.flac", true },
        { "pipe", "pipe | touch CANARY_pipe | x.flac", true },
        { "ampersand", "amp & touch CANARY_amp & x.flac", true },
        { "leading dash", "-y -i x.flac", true },
        { "variables and backslashes", "$HOME ${PATH} \\\\ \\\" \\n.flac", true },
        { "tab and blanks", "tab\tand  blanks .flac", true },
        { "255-byte name", std::string (250, 'L') + ".flac", true },
        // The output name, "...MMM.wav", would be 257 bytes: longer than a name may be.
        { "255-byte name, too long an output name", std::string (253, 'M') + ".a", false },
    };
}

/** A FLAC file of exactly frames samples at 8 kHz, so each output tells its input apart.
    Made under a plain name, then moved, so that no shell ever sees the hostile one.
*/
bool makeFlac (const juce::File& file, int frames)
{
    // A random name: tests running at the same time make their own files.
    const auto plain = juce::File::createTempFile (".flac");
    return qevtest::runShell (
               "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=sample_rate=8000 -af atrim=end_sample="
               + juce::String (frames) + " -y " + plain.getFullPathName().quoted())
               == 0
           && file.getParentDirectory().createDirectory() && plain.moveFileTo (file);
}

juce::StringArray canaries (const juce::File& folder)
{
    juce::StringArray found;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "CANARY_*"))
        found.add (f.getFullPathName());
    return found;
}

constexpr const char* options = "-ac 1 -ar 8000 -acodec pcm_s16le";

TEST (HostileNames, RunNoCommandAndConvertEachFileIntoItsOwnOutput)
{
    qevtest::TempFolder temp;
    WorkingFolder workingFolder (temp.get());
    const auto folder = temp.file ("in; `touch CANARY_folder` $(touch CANARY_folder2) 'dir'");
    ASSERT_TRUE (folder.createDirectory());

    const auto names = hostileNames();
    juce::StringArray list;
    std::vector<juce::File> inputs;

    for (size_t i = 0; i < names.size(); ++i)
    {
        inputs.push_back (folder.getChildFile (
            juce::String::fromUTF8 (names[i].bytes.data(), (int) names[i].bytes.size())));
        ASSERT_EQ (inputs.back().getFileName().toStdString(), names[i].bytes);
        ASSERT_TRUE (makeFlac (inputs.back(), 400 * (int) (i + 1))) << names[i].label;
        list.add (inputs.back().getFullPathName());
    }

    juce::Array<juce::CommandRunner::CommandInfo> queue;
    const auto plan =
        ConversionCommand::queueConversions (list.joinIntoString ("\n"), "/usr/bin/ffmpeg", options, queue);
    const auto canHaveAnOutput =
        (int) std::count_if (names.begin(), names.end(), [] (auto& n) { return n.canHaveAnOutput; });
    ASSERT_EQ (plan.queued, canHaveAnOutput);

    // A name too long for its output is reported before the run, and nothing is run for it.
    ASSERT_EQ (plan.skipped.size(), (int) names.size() - canHaveAnOutput);
    for (const auto& skipped : plan.skipped)
        EXPECT_EQ (skipped.reason, "the output file name would be too long") << skipped.line;

    qevtest::ConversionRun run;
    ASSERT_TRUE (run.runToTheEnd (list.joinIntoString ("\n"), "/usr/bin/ffmpeg", options));
    ASSERT_EQ (run.summaries().size(), 1u);
    EXPECT_EQ (run.summaries()[0].total, canHaveAnOutput);
    const auto ended = run.ended();
    ASSERT_EQ (ended.size(), (size_t) canHaveAnOutput);

    int rightOutputs = 0, expectedOutputs = 0;
    size_t endedIndex = 0;

    for (size_t i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE (names[i].label);

        if (!names[i].canHaveAnOutput)
        {
            EXPECT_EQ (plan.skipped.getReference (0).line, inputs[i].getFullPathName());
            continue;
        }

        const auto& e = ended[endedIndex++];
        EXPECT_EQ (e.progress.inputPath, inputs[i].getFullPathName());
        EXPECT_TRUE (e.converted) << e.progress.lastOutputLine;

        ++expectedOutputs;
        // The output's path text names a tab as \x09: the file itself has the tab.
        const auto output = juce::File (juce::String::fromUTF8 (
            juce::PathText::toBytes (ConversionCommand::outputFileFor (inputs[i]).getFullPathName())
                .c_str()));
        const auto decoded = qevtest::decodeWithFFmpeg (output);
        const bool right =
            e.converted && decoded.exitCode == 0 && decoded.samples.getSize() == (size_t) (2 * 400 * (i + 1));
        EXPECT_TRUE (right) << output.getFullPathName() << " holds " << decoded.samples.getSize() << " bytes";
        rightOutputs += right ? 1 : 0;
    }

    const auto ran = canaries (temp.get());
    EXPECT_TRUE (ran.isEmpty()) << ran.joinIntoString ("\n");
    std::cout << "FIGURE hostile names: canary commands run " << ran.size()
              << "; converted to the right output " << rightOutputs << "/" << expectedOutputs
              << "; a name too long for its output reported as not converted before the run" << std::endl;
}

// A line feed in a list line ends the line, so a name with one is listed as its path text,
// "\x0A" in place of the line feed: that line converts exactly that file. A raw line feed
// still splits the line, and its halves are no files of their own.
TEST (HostileNames, ANameWithALineFeedIsConvertedThroughItsPathText)
{
    qevtest::TempFolder temp;
    const auto made = temp.file ("made.flac");
    ASSERT_TRUE (makeFlac (made, 400));
    const auto rawPath = temp.get().getFullPathName().toStdString() + "/line\nfeed\r.flac";
    ASSERT_EQ (::rename (made.getFullPathName().toRawUTF8(), rawPath.c_str()), 0);
    const auto listed = juce::PathText::fromBytes (rawPath);
    EXPECT_TRUE (listed.endsWith ("/line\\x0Afeed\\x0D.flac")) << listed;

    qevtest::ConversionRun run;
    ASSERT_TRUE (run.runToTheEnd (listed, "/usr/bin/ffmpeg", options));
    const auto ended = run.ended();
    ASSERT_EQ (ended.size(), 1u);
    EXPECT_TRUE (ended[0].converted) << ended[0].progress.lastOutputLine;
    EXPECT_EQ (ended[0].progress.inputPath, listed);

    const auto outputBytes = temp.get().getFullPathName().toStdString() + "/QEV_Wav/line\nfeed\r.wav";
    EXPECT_EQ (ended[0].progress.outputPath, juce::PathText::fromBytes (outputBytes));
    const auto decoded =
        qevtest::decodeWithFFmpeg (juce::File (juce::String::fromUTF8 (outputBytes.c_str())));
    EXPECT_EQ (decoded.samples.getSize(), (size_t) 800);

    juce::Array<juce::CommandRunner::CommandInfo> queue;
    const auto plan = ConversionCommand::queueConversions (juce::String::fromUTF8 (rawPath.c_str()),
                                                           "/usr/bin/ffmpeg",
                                                           options,
                                                           queue);
    EXPECT_EQ (plan.queued, 0);
    ASSERT_EQ (plan.skipped.size(), 2);
    EXPECT_EQ (plan.skipped.getReference (0).reason, "no such file");
    EXPECT_EQ (plan.skipped.getReference (1).reason, "not a full path: it must start with /");
}

// A name whose bytes are no UTF-8 (Latin-1 or GBK names from Windows archives) is converted
// from its exact bytes, listed as its path text; its output gets a readable name. A file
// whose name those bytes turn into when read as UTF-8 is a decoy that is never touched.
TEST (HostileNames, ANameThatIsNoUtf8IsConvertedFromItsExactBytes)
{
    qevtest::TempFolder temp;
    struct Case
    {
        std::string name;
        std::string outputName;
    };
    const Case cases[] = { { "caf\xe9.flac", "caf\xc3\xa9.wav" },
                           { "bad \xff\xfe name.flac", "bad \xc3\xbf\xc3\xbe name.wav" },
                           { "undefined \x81\x8d.flac", "undefined __.wav" },
                           { "over\xc0\xaflong.flac", "over\xc3\x80\xc2\xaflong.wav" } };
    juce::StringArray lines;

    for (const auto& c : cases)
    {
        const auto made = temp.file ("made.flac");
        ASSERT_TRUE (makeFlac (made, 400));
        const auto rawPath = temp.get().getFullPathName().toStdString() + "/" + c.name;
        ASSERT_EQ (::rename (made.getFullPathName().toRawUTF8(), rawPath.c_str()), 0);
        lines.add (juce::PathText::fromBytes (rawPath));
    }

    const auto decoy = temp.file ("caf\xef\xbf\xbd.flac");
    ASSERT_TRUE (makeFlac (decoy, 800));

    qevtest::ConversionRun run;
    ASSERT_TRUE (run.runToTheEnd (lines.joinIntoString ("\n"), "/usr/bin/ffmpeg", options));
    const auto ended = run.ended();
    ASSERT_EQ (ended.size(), std::size (cases));

    for (size_t i = 0; i < ended.size(); ++i)
    {
        SCOPED_TRACE (cases[i].name);
        EXPECT_TRUE (ended[i].converted) << ended[i].progress.lastOutputLine;
        const auto output =
            temp.get().getFullPathName() + "/QEV_Wav/" + juce::String::fromUTF8 (cases[i].outputName.c_str());
        EXPECT_EQ (ended[i].progress.outputPath, output);
        EXPECT_EQ (qevtest::decodeWithFFmpeg (juce::File (output)).samples.getSize(), (size_t) 800);
    }

    EXPECT_FALSE (temp.file ("QEV_Wav/caf\xef\xbf\xbd.wav").exists());
}

// A juce::String that came in holding bytes that are no UTF-8 (not as a path text) would
// reach the command line re-encoded, as another name. A file of that other name beside it must not be
// converted in its place: such a name is not converted, and never reported as converted.
class NameNotUtf8 : public ::testing::TestWithParam<const char*>
{
};

TEST_P (NameNotUtf8, IsNeverConvertedIntoAnotherFilesOutput)
{
    qevtest::TempFolder temp;
    const std::string rawName = GetParam();
    const std::string rawPath = temp.get().getFullPathName().toStdString() + "/" + rawName;
    const auto made = temp.file ("made.flac");
    ASSERT_TRUE (makeFlac (made, 400));
    ASSERT_EQ (::rename (made.getFullPathName().toRawUTF8(), rawPath.c_str()), 0);

    // The text a list holds for it: the bytes taken as UTF-8, as JUCE takes file names.
    const auto listed = juce::String (juce::CharPointer_UTF8 (rawPath.c_str()));

    // The name those bytes turn into once read character by character, given to a decoy.
    juce::String reencoded;
    for (auto p = listed.getCharPointer(); !p.isEmpty();)
        reencoded << juce::String::charToString (p.getAndAdvance());

    const bool decoyPossible = reencoded.toStdString() != rawPath;
    if (decoyPossible)
    {
        ASSERT_TRUE (makeFlac (juce::File (reencoded), 800));
    }

    juce::Array<juce::CommandRunner::CommandInfo> queue;
    const auto plan = ConversionCommand::queueConversions (listed, "/usr/bin/ffmpeg", options, queue);
    const auto queued = plan.queued;

    // Reported as not converted, its bytes shown escaped: the log never holds malformed UTF-8.
    ASSERT_EQ (plan.skipped.size(), 1);
    const auto& skipped = plan.skipped.getReference (0);
    EXPECT_EQ (skipped.reason, "the name is not valid UTF-8 text");
    EXPECT_FALSE (skipped.convertedByAnotherCommand);
    // Every byte past ASCII in these names belongs to no well-formed sequence.
    juce::String escapedName;
    for (const auto byte : rawName)
        escapedName << (static_cast<unsigned char> (byte) < 0x80
                            ? juce::String::charToString ((juce::juce_wchar) byte)
                            : "\\x"
                                  + juce::String::toHexString ((int) static_cast<unsigned char> (byte))
                                        .toUpperCase());
    EXPECT_EQ (skipped.line, temp.get().getFullPathName() + "/" + escapedName);

    qevtest::ConversionRun run;
    ASSERT_TRUE (run.runToTheEnd (listed, "/usr/bin/ffmpeg", options));
    const auto ended = run.ended();
    ASSERT_EQ (run.summaries().size(), 1u);
    EXPECT_EQ (run.summaries()[0].total, queued);

    for (const auto& e : ended)
    {
        EXPECT_FALSE (e.converted) << "reported as converted: " << e.progress.outputPath;
        std::cout << "  not UTF-8: " << e.progress.outcome.describe() << ": " << e.progress.lastOutputLine
                  << std::endl;
    }

    const auto wavs = temp.get().findChildFiles (juce::File::findFiles, true, "*.wav");
    EXPECT_EQ (wavs.size(), 0) << wavs[0].getFullPathName();
    EXPECT_EQ (queued, 0);
    std::cout << "FIGURE name not UTF-8: queued " << queued << "; reported converted "
              << std::count_if (ended.begin(), ended.end(), [] (auto& e) { return e.converted; })
              << "; outputs written " << wavs.size()
              << " (decoy with the re-encoded name: " << (decoyPossible ? "present" : "impossible") << ")"
              << std::endl;
}

// Bytes that are no UTF-8 at all, an overlong form of "/" that JUCE's own check lets through
// (JUCE's String also copies such text past the end of its buffer), and a surrogate.
INSTANTIATE_TEST_SUITE_P (Names,
                          NameNotUtf8,
                          ::testing::Values ("bad \xff\xfe name.flac",
                                             "over\xc0\xaflong.flac",
                                             "surrogate \xed\xa0\x80.flac"));

} // namespace
