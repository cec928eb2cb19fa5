#include "../ConversionRun.h"

#include <ConversionCommand.h>
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <Localisation.h>

#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <set>
#include <stdlib.h>

namespace
{
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

struct ShellResult
{
    int exitCode = -1;
    std::string output; // the bytes as the child wrote them
};

// Runs command through /bin/sh -c and keeps its standard output byte for byte.
ShellResult runThroughShell (const juce::String& command)
{
    ShellResult result;
    juce::ChildProcess process;

    if (!process.start (juce::StringArray{ "/bin/sh", "-c", command }, juce::ChildProcess::wantStdOut))
        return result;

    char buffer[4096];

    for (;;)
    {
        const auto n = process.readProcessOutput (buffer, (int) sizeof (buffer));

        if (n <= 0)
            break;

        result.output.append (buffer, (size_t) n);
    }

    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

std::string bytesOf (const juce::String& text)
{
    return std::string (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// What the shell hands to a command as its arguments: each one written as <argument>.
juce::String argumentsReceived (const juce::String& quotedArguments)
{
    const auto result = runThroughShell ("printf '<%s>' " + quotedArguments);
    EXPECT_EQ (result.exitCode, 0) << quotedArguments;
    return juce::String::fromUTF8 (result.output.data(), (int) result.output.size());
}

juce::String bracketed (const juce::StringArray& words)
{
    juce::String text;

    for (const auto& word : words)
        text << "<" << word << ">";

    return text;
}

// Makes a folder the process's working folder for as long as it lives.
class WorkingFolder
{
public:
    explicit WorkingFolder (const juce::File& folder) { folder.setAsCurrentWorkingDirectory(); }
    ~WorkingFolder() { previous.setAsCurrentWorkingDirectory(); }

private:
    juce::File previous = juce::File::getCurrentWorkingDirectory();
    JUCE_DECLARE_NON_COPYABLE (WorkingFolder)
};

// A canary file that a command injected through a quoted text would create.
class ShellQuoting : public ::testing::Test
{
protected:
    qevtest::TempFolder temp;
    juce::File canary = temp.file ("CANARY");
    juce::String touchCanary = "touch " + canary.getFullPathName();
};
} // namespace

//==============================================================================
TEST_F (ShellQuoting, ShellHandsEveryTextOverUnchangedAsOneArgument)
{
    const juce::String hostile[] = {
        "plain",
        "",
        "with blanks  and  more",
        "say \"hi\"",
        "\"",
        "back\\slash",
        "trailing backslash\\",
        "\\\"",
        "$HOME",
        "${HOME}",
        "$",
        "`id`",
        "`" + touchCanary + "`",
        "$(" + touchCanary + ")",
        "a; " + touchCanary,
        "a | " + touchCanary,
        "a & " + touchCanary,
        "a && " + touchCanary + " || " + touchCanary,
        "line\nfeed",
        "\n",
        "tab\there",
        "carriage\rreturn",
        "'single' quotes",
        "!bang *.wav ~ ? [a] #hash",
        utf8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"),
        "-n",
        "--leading-dashes",
    };

    for (const auto& text : hostile)
    {
        const auto result = runThroughShell ("printf '%s\\n' " + ConversionCommand::quoteForShell (text));

        EXPECT_EQ (result.exitCode, 0) << text;
        EXPECT_EQ (result.output, bytesOf (text + "\n")) << text;
    }

    EXPECT_FALSE (canary.exists());
}

TEST_F (ShellQuoting, QuotedTextIsOneDoubleQuotedStretch)
{
    // One double-quoted stretch: one piece for the runner, one word for the shell.
    EXPECT_EQ (ConversionCommand::quoteForShell ("a \"b\" $c `d` \\e"), "\"a \\\"b\\\" \\$c \\`d\\` \\\\e\"");
}

//==============================================================================
// Catalogue codes must give FFmpeg the words the shell used to make of them.
TEST (SplitArguments, GivesTheWordsTheShellWouldMake)
{
    const juce::String codes[] = {
        "-ar 44100",     "-af \"volume=-20.0dB\"",  "  -ac\t1   -acodec pcm_s16le  ",
        "\"\"",          "-metadata \"\" x",        "\"a b\"c'd e'f",
        "-af \"a\\,b\"", "\"a\\\"b\\\\c\\$d\\`e\"", "a\\ b \\\"c\\\"",
        "'a\\b\"c'",     "\"line\\\ncontinued\"",   "-filter \"x=1: y=2\"",
    };

    for (const auto& code : codes)
    {
        // printf with no arguments still prints its format once, as "<>".
        const auto words = ConversionCommand::splitArguments (code);
        const auto expected = words.isEmpty() ? juce::String ("<>") : bracketed (words);

        EXPECT_EQ (argumentsReceived (code), expected) << code;
    }
}

TEST (SplitArguments, GivesTheCatalogueCodesTheirWords)
{
    struct Case
    {
        juce::String code;
        juce::StringArray words;
    };

    const Case cases[] = {
        { "-ar 44100", { "-ar", "44100" } },
        { "-af \"volume=-20.0dB\"", { "-af", "volume=-20.0dB" } },
        { "-ac 1 -acodec pcm_s16le\n-ar\r\n44100", { "-ac", "1", "-acodec", "pcm_s16le", "-ar", "44100" } },
        { "\"-af\" \"tab\tand\nline\"", { "-af", "tab\tand\nline" } },
        { "\"unclosed quote", { "unclosed quote" } },
        { "", {} },
        { " \t\r\n ", {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ConversionCommand::splitArguments (c.code), c.words) << c.code;
}

TEST_F (ShellQuoting, CatalogueCodesAddArgumentsButNeverACommand)
{
    struct Case
    {
        juce::String code;
        juce::StringArray words;
    };

    const auto canaryPath = canary.getFullPathName();

    const Case cases[] = {
        { "-ar 44100", { "-ar", "44100" } },
        { "-af \"volume=-20.0dB\"", { "-af", "volume=-20.0dB" } },
        { "-ar 44100; " + touchCanary, { "-ar", "44100;", "touch", canaryPath } },
        { "-ar 44100 && " + touchCanary, { "-ar", "44100", "&&", "touch", canaryPath } },
        { "-ar 44100 | " + touchCanary, { "-ar", "44100", "|", "touch", canaryPath } },
        { "-ar 44100 & " + touchCanary, { "-ar", "44100", "&", "touch", canaryPath } },
        { "-ar $(" + touchCanary + ")", { "-ar", "$(touch", canaryPath + ")" } },
        { "-ar \"$(" + touchCanary + ")\"", { "-ar", "$(" + touchCanary + ")" } },
        { "-ar `" + touchCanary + "`", { "-ar", "`touch", canaryPath + "`" } },
        { "-ar $HOME \"${HOME}\"", { "-ar", "$HOME", "${HOME}" } },
        { "-ar 44100\n" + touchCanary, { "-ar", "44100", "touch", canaryPath } },
        { "-ar 44100 > " + canaryPath, { "-ar", "44100", ">", canaryPath } },
        { "-ar '44100' #comment", { "-ar", "44100", "#comment" } },
    };

    for (const auto& c : cases)
    {
        const auto quoted = ConversionCommand::quoteArguments (c.code);

        EXPECT_EQ (argumentsReceived (quoted), bracketed (c.words)) << c.code;
    }

    EXPECT_FALSE (canary.exists());
    EXPECT_TRUE (ConversionCommand::quoteArguments ("").isEmpty());
    EXPECT_TRUE (ConversionCommand::quoteArguments (" \t ").isEmpty());
}

//==============================================================================
TEST (OutputFile, IsTheNameWithoutItsLastExtensionInQevWavBesideTheInput)
{
    struct Case
    {
        juce::String input;
        juce::String output;
    };

    const Case cases[] = {
        { "/music/x/a.mp3", "/music/x/QEV_Wav/a.wav" },
        { "/music/x/a.b.flac", "/music/x/QEV_Wav/a.b.wav" },
        { "/music/x/noext", "/music/x/QEV_Wav/noext.wav" },
        { "/music/x/.mp3", "/music/x/QEV_Wav/.wav" },
        { "/music/x/..mp3", "/music/x/QEV_Wav/..wav" },
        { "/music/x/a.", "/music/x/QEV_Wav/a.wav" },
        { "/music/x/a.wav", "/music/x/QEV_Wav/a.wav" },
        { "/music/my songs/track one.ogg", "/music/my songs/QEV_Wav/track one.wav" },
        { "/music/v1.2/noext", "/music/v1.2/QEV_Wav/noext.wav" },
        { "/music/x/~tilde.mp3", "/music/x/QEV_Wav/~tilde.wav" },
        { "/a.mp3", "/QEV_Wav/a.wav" },
        { utf8 ("/m/\xe6\x97\xa5\xe6\x9c\xac.ape"), utf8 ("/m/QEV_Wav/\xe6\x97\xa5\xe6\x9c\xac.wav") },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ConversionCommand::outputFileFor (juce::File (c.input)).getFullPathName(), c.output)
            << c.input;
}

//==============================================================================
TEST (CommandLine, IsTheQuotedPartsInOrderSeparatedBySingleBlanks)
{
    EXPECT_EQ (ConversionCommand::buildCommandLine ("/usr/bin/ffmpeg",
                                                    "/m/a b.mp3",
                                                    "-ac 1 -af \"volume=0.0dB\"",
                                                    "/m/QEV_Wav/a b.wav"),
               "exec \"/usr/bin/ffmpeg\" -i \"/m/a b.mp3\" \"-ac\" \"1\" \"-af\" \"volume=0.0dB\" "
               "-f wav \"/m/QEV_Wav/a b.wav\" -y");

    EXPECT_EQ (ConversionCommand::buildCommandLine ("/f", "/in", "", "/out"),
               "exec \"/f\" -i \"/in\" -f wav \"/out\" -y");
}

TEST_F (ShellQuoting, CommandLineGivesTheExecutableExactlyItsArguments)
{
    // A stand-in for FFmpeg, itself at an awkward path, that reports what it was given.
    // (Written here with LF line ends: replaceWithText's default CR LF breaks the "#!" line.)
    const auto tool = temp.file (utf8 ("bin $HOME `x` \"q\" \xe6\x97\xa5/ffmpeg"));
    ASSERT_TRUE (tool.getParentDirectory().createDirectory());
    ASSERT_TRUE (tool.replaceWithText ("#!/bin/sh\nprintf '<%s>' \"$@\"\n", false, false, "\n"));
    ASSERT_TRUE (tool.setExecutePermission (true));
    const auto input = utf8 ("/in put/$(touch x) `y` \"q\" \\ \xe6\x97\xa5.mp3");
    const auto output = "/out; " + touchCanary + "/a.wav";

    const auto result =
        runThroughShell (ConversionCommand::buildCommandLine (tool.getFullPathName(),
                                                              input,
                                                              "-ac 2 -af \"volume=-20.0dB\" ; " + touchCanary,
                                                              output));

    EXPECT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (result.output,
               bytesOf (bracketed ({ "-i",
                                     input,
                                     "-ac",
                                     "2",
                                     "-af",
                                     "volume=-20.0dB",
                                     ";",
                                     "touch",
                                     canary.getFullPathName(),
                                     "-f",
                                     "wav",
                                     output,
                                     "-y" })));
    EXPECT_FALSE (canary.exists());
}

// The runner hands the shell the raw pieces of a command line joined by single blanks:
// for the lines built here that must be the line itself, whatever the paths and codes hold,
// and its words must be exactly what the executable is meant to receive.
TEST (CommandLine, ReachesTheShellAsBuiltWithOneWordPerPart)
{
    struct Case
    {
        juce::String ffmpeg, input, options, output;
        juce::StringArray optionWords;
    };

    const Case cases[] = {
        { "/usr/bin/ffmpeg",
          "/m/a.mp3",
          "-ac 1 -af \"volume=0.0dB\"",
          "/m/QEV_Wav/a.wav",
          { "-ac", "1", "-af", "volume=0.0dB" } },
        { "/b i n/ff'mpeg",
          "/in\tput\r\n'x'.mp3",
          "'-ac'\t2\r\n-ar '4\t1'",
          "/o\nut/a.wav",
          { "-ac", "2", "-ar", "4\t1" } },
        { "/f", utf8 ("/\\\"$HOME `id` \\\"\xe6\x97\xa5.flac"), "", "/\"q\"\\.wav", {} },
        { "/f", "/in", "-af \"a\\\"b\" c\\ d", "/out", { "-af", "a\"b", "c d" } },
    };

    for (const auto& c : cases)
    {
        const auto line = ConversionCommand::buildCommandLine (c.ffmpeg, c.input, c.options, c.output);

        juce::StringArray words{ "exec", c.ffmpeg, "-i", c.input };
        words.addArray (c.optionWords);
        words.addArray ({ "-f", "wav", c.output, "-y" });

        EXPECT_EQ (juce::ShellChildProcess::splitCommandLine (line).joinIntoString (" "), line) << line;
        EXPECT_EQ (juce::CommandLineTokeniser::words (line), words) << line;
    }
}

//==============================================================================
class QueueConversions : public ::testing::Test
{
protected:
    qevtest::TempFolder temp;
    juce::Array<juce::CommandRunner::CommandInfo> queue;
    const juce::String ffmpeg = "/usr/bin/ffmpeg";
    const juce::String options = "-ac 1 -af \"volume=0.0dB\"";

    juce::File makeFile (const juce::String& relativePath, const juce::String& content = "audio")
    {
        // Written in place: replaceWithText's temporary name would be too long for a name
        // that is close to the limit.
        const auto file = temp.file (relativePath);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        EXPECT_TRUE (file.appendText (content)) << relativePath;
        return file;
    }

    juce::String path (const juce::String& relativePath) const
    {
        return temp.file (relativePath).getFullPathName();
    }

    ConversionCommand::AppliedPlan queueLines (const juce::StringArray& lines)
    {
        return ConversionCommand::queueConversions (lines.joinIntoString ("\n"), ffmpeg, options, queue);
    }

    // What became of each line, by the line: "-> output" (relative to the test's folder) for
    // a queued one, "skipped: reason" or "not converted: reason" for the others.
    std::map<juce::String, juce::String> outcomes (const ConversionCommand::AppliedPlan& plan) const
    {
        std::map<juce::String, juce::String> byLine;
        const auto prefix = temp.get().getFullPathName() + "/";

        for (const auto& command : queue)
            byLine[command.inputPath] =
                "-> " + command.outputPath.fromFirstOccurrenceOf (prefix, false, false);

        for (const auto& skipped : plan.skipped)
            byLine[skipped.line] =
                (skipped.convertedByAnotherCommand ? "skipped: " : "not converted: ") + skipped.reason;

        return byLine;
    }

    // Never two commands for one output file, whichever names lead to it.
    void expectEveryOutputOnce() const
    {
        std::set<std::string> outputs;

        for (const auto& command : queue)
        {
            char resolved[PATH_MAX];
            const auto folder = juce::File (command.outputPath).getParentDirectory().getFullPathName();
            ASSERT_NE (::realpath (folder.toRawUTF8(), resolved), nullptr) << folder;
            const auto key = (juce::String (resolved) + "/" + juce::File (command.outputPath).getFileName())
                                 .toLowerCase()
                                 .toStdString();
            EXPECT_TRUE (outputs.insert (key).second) << "two commands write " << key;
        }
    }
};

TEST_F (QueueConversions, QueuesExistingFilesOnlyAndFillsEveryField)
{
    const auto existing = makeFile ("in/song one.mp3");
    const auto missing = temp.file ("gone/missing.mp3");
    const auto folder = temp.file ("in/folder.flac");
    folder.createDirectory();

    const auto plan = queueLines ({ "",
                                    missing.getFullPathName(),
                                    folder.getFullPathName(),
                                    "",
                                    existing.getFullPathName() + " ", // lines are not trimmed
                                    existing.getFullPathName(),
                                    "" });

    ASSERT_EQ (plan.queued, 1);
    ASSERT_EQ (queue.size(), 1);

    const auto expectedOutput = temp.file ("in/QEV_Wav/song one.wav").getFullPathName();
    const auto& command = queue.getReference (0);
    EXPECT_EQ (command.inputPath, existing.getFullPathName());
    EXPECT_EQ (command.outputPath, expectedOutput);
    // FFmpeg writes a hidden name beside it, which takes the output's name once canonical.
    EXPECT_EQ (command.temporaryPath, temp.file ("in/QEV_Wav/.song one.wav.part").getFullPathName());
    EXPECT_EQ (command.commandLine,
               ConversionCommand::buildCommandLine (ffmpeg,
                                                    existing.getFullPathName(),
                                                    options,
                                                    command.temporaryPath));

    // Every other line that is not empty is reported, in list order.
    ASSERT_EQ (plan.skipped.size(), 3);
    EXPECT_EQ (plan.skipped.getReference (0).line, missing.getFullPathName());
    EXPECT_EQ (plan.skipped.getReference (0).reason, "no such file");
    EXPECT_EQ (plan.skipped.getReference (1).line, folder.getFullPathName());
    EXPECT_EQ (plan.skipped.getReference (1).reason, "a folder, not a file");
    EXPECT_EQ (plan.skipped.getReference (2).line, existing.getFullPathName() + " ");
    EXPECT_EQ (plan.skipped.getReference (2).reason, "no such file");

    for (const auto& skipped : plan.skipped)
        EXPECT_FALSE (skipped.convertedByAnotherCommand) << skipped.line;

    // The output folder is made for a queued command only.
    EXPECT_FALSE (temp.file ("gone/QEV_Wav").exists());
    EXPECT_TRUE (temp.file ("in/QEV_Wav").isDirectory());
}

TEST_F (QueueConversions, TrimsTheWholeListAndAcceptsAnEmptyOne)
{
    const auto existing = makeFile ("a.wav");

    for (const auto& blank : { "", " \n\t\n", "\n \n\t \n" })
    {
        const auto plan = ConversionCommand::queueConversions (blank, ffmpeg, options, queue);
        EXPECT_EQ (plan.queued, 0);
        EXPECT_TRUE (plan.skipped.isEmpty()) << "blank lines are no inputs";
    }

    const auto plan = ConversionCommand::queueConversions ("\n  " + existing.getFullPathName() + " \n \n\n",
                                                           ffmpeg,
                                                           options,
                                                           queue);
    EXPECT_EQ (plan.queued, 1);
    EXPECT_TRUE (plan.skipped.isEmpty());
    ASSERT_EQ (queue.size(), 1);
    EXPECT_EQ (queue.getReference (0).inputPath, existing.getFullPathName());
}

TEST_F (QueueConversions, ReportsEveryLineItCannotQueueWithItsReason)
{
    makeFile ("rel.mp3");
    makeFile ("a.mp3");
    temp.file ("folder.mp3").createDirectory();

    // A file name of 255 bytes whose output name would be 257.
    const auto longName = makeFile (juce::String::repeatedString ("n", 253) + ".a");

    // A path just short of the limit, whose output path would pass it.
    juce::String deep;
    while (temp.get().getFullPathName().length() + deep.length() < PATH_MAX - 250)
        deep << juce::String::repeatedString ("d", 200) << "/";
    const auto nameLength = PATH_MAX - 1 - (temp.get().getFullPathName().length() + 1 + deep.length());
    const auto deepInput = makeFile (deep + juce::String::repeatedString ("f", nameLength - 4) + ".mp3");
    ASSERT_EQ (deepInput.getFullPathName().length(), PATH_MAX - 1);

    struct Case
    {
        juce::String line;
        juce::String shown; // the line as reported
        juce::String reason;
    };

    const Case cases[] = {
        { "rel.mp3", "rel.mp3", "not a full path: it must start with /" },
        { "./rel.mp3", "./rel.mp3", "not a full path: it must start with /" },
        { " " + path ("a.mp3"), " " + path ("a.mp3"), "not a full path: it must start with /" },
        { "~/qev-no-such-folder/rel.mp3",
          "~/qev-no-such-folder/rel.mp3",
          "not a full path: \"~\" is not expanded" },
        { path ("nothing.mp3"), path ("nothing.mp3"), "no such file" },
        { path ("a.mp3") + "\r", path ("a.mp3") + "\\x0D", "no such file" }, // a list with CR LF
        { path ("a.mp3") + "\x7f", path ("a.mp3") + "\\x7F", "no such file" },
        { path ("tab\there.mp3"), path ("tab\\x09here.mp3"), "no such file" },
        { path ("folder.mp3"), path ("folder.mp3"), "a folder, not a file" },
        { juce::String (juce::CharPointer_UTF8 ((path ("bad ").toStdString() + "\xff\xc0\xaf.mp3").c_str())),
          path ("bad \\xFF\\xC0\\xAF.mp3"),
          "the name is not valid UTF-8 text" },
        { longName.getFullPathName(), longName.getFullPathName(), "the output file name would be too long" },
        { deepInput.getFullPathName(),
          deepInput.getFullPathName(),
          "the output file name would be too long" },
    };

    // Relative to the working folder the file would exist; FFmpeg would be given a bare name.
    const WorkingFolder workingFolder (temp.get());

    // Each case between two other lines, where the list's trimming cannot reach it.
    const auto neighbour = path ("neighbour.mp3");

    for (const auto& c : cases)
    {
        queue.clear();
        const auto plan = queueLines ({ neighbour, c.line, neighbour });

        EXPECT_EQ (plan.queued, 0) << c.shown;
        EXPECT_TRUE (queue.isEmpty()) << c.shown;
        ASSERT_EQ (plan.skipped.size(), 3) << c.shown;
        EXPECT_EQ (plan.skipped.getReference (1).line, c.shown);
        EXPECT_EQ (plan.skipped.getReference (1).reason, c.reason) << c.shown;
        EXPECT_FALSE (plan.skipped.getReference (1).convertedByAnotherCommand) << c.shown;
    }

    EXPECT_FALSE (temp.file ("QEV_Wav/rel.wav").exists());
    EXPECT_FALSE (juce::File ("~/qev-no-such-folder").exists());
}

// The old output stays until the new one is whole and renamed over it; a folder in its
// place stays too.
TEST_F (QueueConversions, KeepsAnOldOutputFileAndAFolderInItsPlace)
{
    const auto converted = makeFile ("a.mp3");
    const auto oldOutput = makeFile ("QEV_Wav/a.wav", "old result");
    const auto blocked = makeFile ("b.mp3");
    makeFile ("QEV_Wav/b.wav/keep.txt");

    EXPECT_EQ (queueLines ({ converted.getFullPathName(), blocked.getFullPathName() }).queued, 2);

    EXPECT_EQ (oldOutput.loadFileAsString(), "old result");
    EXPECT_TRUE (temp.file ("QEV_Wav/b.wav/keep.txt").existsAsFile());
    EXPECT_TRUE (converted.existsAsFile());
    EXPECT_TRUE (blocked.existsAsFile());
}

// Inputs of different formats that would share an output file keep their extension in its
// name; an input whose output is its own keeps the plain name; a name taken all the same
// (one format, names a card takes as one, a kept extension meeting a plain name) gives the
// later input the first free number, and every input converts.
TEST_F (QueueConversions, GivesEveryInputAnOutputFileOfItsOwn)
{
    struct Case
    {
        const char* label;
        juce::StringArray files;                       // made in this order, then listed
        std::map<juce::String, juce::String> outcomes; // by file
    };

    const Case cases[] = {
        { "one stem, two formats",
          { "song.mp3", "song.flac" },
          { { "song.mp3", "-> QEV_Wav/song.mp3.wav" }, { "song.flac", "-> QEV_Wav/song.flac.wav" } } },
        { "only the sharing inputs keep their extension",
          { "song.mp3", "other.ogg", "song.flac", "song.wav" },
          { { "song.mp3", "-> QEV_Wav/song.mp3.wav" },
            { "other.ogg", "-> QEV_Wav/other.wav" },
            { "song.flac", "-> QEV_Wav/song.flac.wav" },
            { "song.wav", "-> QEV_Wav/song.wav.wav" } } },
        { "a kept-extension name taken by a plain one: the later input is numbered",
          { "song.mp3", "song.flac", "song.mp3.flac" },
          { { "song.mp3", "-> QEV_Wav/song.mp3.wav" },
            { "song.flac", "-> QEV_Wav/song.flac.wav" },
            { "song.mp3.flac", "-> QEV_Wav/song.mp3 (2).wav" } } },
        { "the same, the plain name listed first",
          { "song.mp3.flac", "song.mp3", "song.flac" },
          { { "song.mp3.flac", "-> QEV_Wav/song.mp3.wav" },
            { "song.mp3", "-> QEV_Wav/song.mp3 (2).wav" },
            { "song.flac", "-> QEV_Wav/song.flac.wav" } } },
        { "names that differ in case only, two formats",
          { "Song.mp3", "song.flac" },
          { { "Song.mp3", "-> QEV_Wav/Song.mp3.wav" }, { "song.flac", "-> QEV_Wav/song.flac.wav" } } },
        { "names that differ in case only, one format",
          { "Song.mp3", "song.mp3" },
          { { "Song.mp3", "-> QEV_Wav/Song.wav" }, { "song.mp3", "-> QEV_Wav/song (2).wav" } } },
        { "a number that is another input's own name is passed over",
          { "a.mp3", "A.mp3", "a (2).mp3", "A (3).ogg" },
          { { "a.mp3", "-> QEV_Wav/a.wav" },
            { "A.mp3", "-> QEV_Wav/A (4).wav" },
            { "a (2).mp3", "-> QEV_Wav/a (2).wav" },
            { "A (3).ogg", "-> QEV_Wav/A (3).wav" } } },
        { "no extension, or nothing but one",
          { "tone", "tone.mp3", ".mp3", ".flac" },
          { { "tone", "-> QEV_Wav/tone.wav" },
            { "tone.mp3", "-> QEV_Wav/tone.mp3.wav" },
            { ".mp3", "-> QEV_Wav/.mp3.wav" },
            { ".flac", "-> QEV_Wav/.flac.wav" } } },
        { "one name in two folders",
          { "a/song.mp3", "b/song.mp3" },
          { { "a/song.mp3", "-> a/QEV_Wav/song.wav" }, { "b/song.mp3", "-> b/QEV_Wav/song.wav" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto prefix = temp.get().getFullPathName();
        queue.clear();
        juce::StringArray lines;
        std::map<juce::String, juce::String> expected;

        for (const auto& file : c.files)
        {
            lines.add (makeFile (file).getFullPathName());
            expected[lines[lines.size() - 1]] = c.outcomes.at (file).replace ("{}", prefix);
        }

        const auto plan = queueLines (lines);
        EXPECT_EQ (outcomes (plan), expected);
        expectEveryOutputOnce();
        temp.get().deleteRecursively();
        temp.get().createDirectory();
    }
}

// Letters beyond ASCII in either case are one name to exFAT, which folds them by its
// up-case table: the later input is numbered.
TEST_F (QueueConversions, NamesThatExfatFoldsAsOneAreNumbered)
{
    const auto utf8 = [] (const char* text) { return juce::String::fromUTF8 (text); };
    const juce::StringArray lines{
        makeFile (utf8 ("\xc3\x89t\xc3\xa9.mp3")).getFullPathName(),                        // Été
        makeFile (utf8 ("\xc3\xa9T\xc3\x89.mp3")).getFullPathName(),                        // éTÉ
        makeFile (utf8 ("\xce\xa3\xce\xbf\xcf\x86\xce\xaf\xce\xb1.mp3")).getFullPathName(), // Σοφία
        makeFile (utf8 ("\xcf\x83\xce\x9f\xce\xa6\xce\x8a\xce\x91.mp3")).getFullPathName(), // σΟΦΊΑ
        makeFile (utf8 ("\xd0\x81\xd0\xb6.mp3")).getFullPathName(),                         // Ёж
        makeFile (utf8 ("\xd1\x91\xd0\x96.ogg")).getFullPathName(), // ёЖ, another format
    };

    EXPECT_EQ (outcomes (queueLines (lines)),
               (std::map<juce::String, juce::String>{
                   { lines[0], "-> QEV_Wav/" + utf8 ("\xc3\x89t\xc3\xa9.wav") },
                   { lines[1], "-> QEV_Wav/" + utf8 ("\xc3\xa9T\xc3\x89 (2).wav") },
                   { lines[2], "-> QEV_Wav/" + utf8 ("\xce\xa3\xce\xbf\xcf\x86\xce\xaf\xce\xb1.wav") },
                   { lines[3], "-> QEV_Wav/" + utf8 ("\xcf\x83\xce\x9f\xce\xa6\xce\x8a\xce\x91 (2).wav") },
                   { lines[4], "-> QEV_Wav/" + utf8 ("\xd0\x81\xd0\xb6.mp3.wav") },
                   { lines[5], "-> QEV_Wav/" + utf8 ("\xd1\x91\xd0\x96.ogg.wav") } }));
    expectEveryOutputOnce();
}

// Two paths of one folder (a link to it) lead to one output folder.
TEST_F (QueueConversions, SeesThroughLinksToTheSameFolderOrFile)
{
    const auto real = temp.file ("real");
    makeFile ("real/song.mp3");
    makeFile ("real/song.flac");
    ASSERT_TRUE (real.createSymbolicLink (temp.file ("link"), false));

    const auto plan =
        queueLines ({ path ("link/song.mp3"), path ("real/song.flac"), path ("real/song.mp3") });

    EXPECT_EQ (
        outcomes (plan),
        (std::map<juce::String, juce::String>{
            { path ("link/song.mp3"), "-> link/QEV_Wav/song.mp3.wav" },
            { path ("real/song.flac"), "-> real/QEV_Wav/song.flac.wav" },
            { path ("real/song.mp3"),
              "skipped: the same file as an earlier line; converted once: " + path ("link/song.mp3") } }));
    expectEveryOutputOnce();
}

TEST_F (QueueConversions, ConvertsALineListedTwiceOnce)
{
    const auto song = makeFile ("song.mp3").getFullPathName();

    const auto plan = queueLines ({ song, song });

    ASSERT_EQ (queue.size(), 1);
    EXPECT_EQ (queue.getReference (0).outputPath, path ("QEV_Wav/song.wav"));
    ASSERT_EQ (plan.skipped.size(), 1);
    EXPECT_EQ (plan.skipped.getReference (0).reason, "listed twice; converted once");
    EXPECT_TRUE (plan.skipped.getReference (0).convertedByAnotherCommand);
}

// A line that repeats a line whose output is impossible is not converted either.
TEST_F (QueueConversions, ARepeatOfALineThatCannotBeConvertedIsNotConvertedEither)
{
    const auto longName = makeFile (juce::String::repeatedString ("n", 253) + ".a").getFullPathName();

    const auto plan = queueLines ({ longName, longName });

    EXPECT_EQ (plan.queued, 0);
    ASSERT_EQ (plan.skipped.size(), 2);

    for (const auto& skipped : plan.skipped)
    {
        EXPECT_EQ (skipped.reason, "the output file name would be too long");
        EXPECT_FALSE (skipped.convertedByAnotherCommand);
    }
}

// Queueing touches no output: neither one no command of this run writes, nor the old one a
// command will replace.
TEST_F (QueueConversions, LeavesEveryOldOutputAsItIs)
{
    const auto mp3 = makeFile ("song.mp3");
    const auto flac = makeFile ("song.flac");
    const auto earlierResult = makeFile ("QEV_Wav/song.wav", "song.mp3 converted alone, earlier");
    const auto oldMp3Output = makeFile ("QEV_Wav/song.mp3.wav", "old");

    EXPECT_EQ (queueLines ({ mp3.getFullPathName(), flac.getFullPathName() }).queued, 2);

    EXPECT_EQ (earlierResult.loadFileAsString(), "song.mp3 converted alone, earlier");
    EXPECT_EQ (oldMp3Output.loadFileAsString(), "old");
}

TEST_F (QueueConversions, KeepsCommandsLeftFromAStoppedRunInFront)
{
    juce::CommandRunner::CommandInfo leftOver;
    leftOver.inputPath = "/left/over.mp3";
    leftOver.outputPath = "/left/QEV_Wav/over.wav";
    leftOver.commandLine = "left over";
    queue.add (leftOver);

    const auto file = makeFile ("new.ogg");

    EXPECT_EQ (queueLines ({ file.getFullPathName() }).queued, 1);
    ASSERT_EQ (queue.size(), 2);
    EXPECT_EQ (queue.getReference (0).commandLine, "left over");
    EXPECT_EQ (queue.getReference (1).inputPath, file.getFullPathName());
}

// The commands of a stopped run stay as they were; the new lines make way for them.
TEST_F (QueueConversions, TakesTheStoppedRunsCommandsIntoAccount)
{
    const auto mp3 = makeFile ("song.mp3").getFullPathName();
    const auto flac = makeFile ("song.flac").getFullPathName();
    const auto mp3flac = makeFile ("song.mp3.flac").getFullPathName();
    const auto alreadyQueued = "skipped: already queued from the stopped run; converted once";

    // The stopped run had song.mp3 alone, so its output has the plain name.
    queueLines ({ mp3 });
    const auto leftOver = queue.getFirst();

    auto plan = queueLines ({ mp3, flac });
    EXPECT_EQ (outcomes (plan),
               (std::map<juce::String, juce::String>{ { mp3, alreadyQueued },
                                                      { flac, "-> QEV_Wav/song.flac.wav" } }));
    ASSERT_EQ (queue.size(), 2);
    EXPECT_EQ (queue.getReference (0).commandLine, leftOver.commandLine);
    EXPECT_TRUE (plan.skipped.getReference (0).convertedByAnotherCommand);
    expectEveryOutputOnce();

    // The stopped run had song.mp3 and song.flac: song.mp3.flac's plain name is taken.
    queue.clear();
    queueLines ({ mp3, flac });
    plan = queueLines ({ flac, mp3flac });
    EXPECT_EQ (outcomes (plan),
               (std::map<juce::String, juce::String>{ { mp3, "-> QEV_Wav/song.mp3.wav" },
                                                      { flac, alreadyQueued },
                                                      { mp3flac, "-> QEV_Wav/song.mp3.flac.wav" } }));
    expectEveryOutputOnce();
}

TEST_F (QueueConversions, NeverMakesTheInputItsOwnOutput)
{
    // "QEV_Wav" is a link to the input's own folder: the output would be the input.
    const auto folder = temp.file ("linked");
    const auto input = makeFile ("linked/a.wav", "the only copy");
    ASSERT_TRUE (folder.createSymbolicLink (folder.getChildFile ("QEV_Wav"), false));

    // The input is a link to what would be its output.
    const auto target = makeFile ("plain/QEV_Wav/b.wav", "the real data");
    const auto linkedInput = temp.file ("plain/b.wav");
    ASSERT_TRUE (target.createSymbolicLink (linkedInput, false));

    const auto plan = queueLines ({ input.getFullPathName(), linkedInput.getFullPathName() });
    EXPECT_EQ (plan.queued, 0);
    EXPECT_TRUE (queue.isEmpty());
    EXPECT_EQ (input.loadFileAsString(), "the only copy");
    EXPECT_EQ (target.loadFileAsString(), "the real data");

    ASSERT_EQ (plan.skipped.size(), 2);
    for (const auto& skipped : plan.skipped)
        EXPECT_EQ (skipped.reason, "the output file would be the input file itself") << skipped.line;
}

// Two inputs of one stem, converted by the real FFmpeg: each output holds its own input.
TEST_F (QueueConversions, TwoInputsOfOneStemAreBothConvertedIntoTheirOwnFiles)
{
    const auto makeTone = [this] (const juce::String& name, int samples)
    {
        const auto file = temp.file (name);
        juce::String log;
        EXPECT_EQ (
            qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=sample_rate=8000 -af "
                               "atrim=end_sample="
                                   + juce::String (samples) + " -y " + file.getFullPathName().quoted(),
                               &log),
            0)
            << log;
        return file;
    };

    const auto mp3 = makeTone ("song.mp3", 1152 * 2);
    const auto flac = makeTone ("song.flac", 800);

    ASSERT_EQ (ConversionCommand::queueConversions (mp3.getFullPathName() + "\n" + flac.getFullPathName(),
                                                    ffmpeg,
                                                    "-ac 1 -ar 8000 -acodec pcm_s16le",
                                                    queue)
                   .queued,
               2);

    qevtest::ConversionRun run;
    ASSERT_TRUE (run.runToTheEnd (mp3.getFullPathName() + "\n" + flac.getFullPathName(),
                                  ffmpeg,
                                  "-ac 1 -ar 8000 -acodec pcm_s16le"));
    const auto ended = run.ended();
    ASSERT_EQ (ended.size(), 2u);

    for (const auto& e : ended)
        EXPECT_TRUE (e.converted) << e.progress.inputPath << ": " << e.progress.lastOutputLine;

    EXPECT_NE (ended[0].progress.outputPath, ended[1].progress.outputPath);
    EXPECT_EQ (qevtest::decodeWithFFmpeg (juce::File (ended[1].progress.outputPath)).samples.getSize(),
               2u * 800);
    EXPECT_GE (qevtest::decodeWithFFmpeg (juce::File (ended[0].progress.outputPath)).samples.getSize(),
               2u * 1152 * 2);
}

// A real FFmpeg conversion of a file whose path would break an unquoted shell command,
// with the canary that its injected commands would create.
class ConversionOfAHostilePath : public QueueConversions
{
protected:
    // File names hold no slash, so the injected commands name the canary relative to the
    // shell's working folder, which is the test's own folder.
    WorkingFolder workingFolder{ temp.get() };
    juce::File canary = temp.file ("CANARY");
    juce::File folder =
        temp.file ("it's \"odd\" $HOME `touch CANARY` \\ " + utf8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"));
    juce::String name = "in put $(touch CANARY); \"q\"\ttab"; // (a list line holds no line feed)
    juce::File input = folder.getChildFile (name + ".flac");

    void SetUp() override
    {
        ASSERT_TRUE (folder.createDirectory());

        juce::ChildProcess generator;
        ASSERT_TRUE (generator.start (juce::StringArray{ "/usr/bin/ffmpeg",
                                                         "-nostdin",
                                                         "-v",
                                                         "error",
                                                         "-f",
                                                         "lavfi",
                                                         "-i",
                                                         "sine=frequency=440:duration=1",
                                                         "-y",
                                                         input.getFullPathName() }));
        const auto generatorLog = generator.readAllProcessOutput();
        generator.waitForProcessToFinish (60000);
        ASSERT_TRUE (input.existsAsFile()) << generatorLog;

        ASSERT_EQ (
            ConversionCommand::queueConversions (input.getFullPathName(),
                                                 "/usr/bin/ffmpeg",
                                                 "-ac 1 -acodec pcm_s16le -ar 22050 -af \"volume=-20.0dB\"",
                                                 queue)
                .queued,
            1);
        // Path texts: the tab in the name stands as \x09.
        ASSERT_EQ (juce::PathText::toBytes (queue.getReference (0).outputPath),
                   folder.getChildFile ("QEV_Wav/" + name + ".wav").getFullPathName().toStdString());
    }

    void expectConvertedWav()
    {
        EXPECT_FALSE (canary.exists());

        // FFmpeg's WAV starts RIFF/WAVE/fmt: the chosen channels and rate reached it as arguments.
        juce::MemoryBlock wav;
        const auto written = juce::PathText::toBytes (queue.getReference (0).temporaryPath);
        ASSERT_TRUE (juce::File (juce::String::fromUTF8 (written.c_str())).loadFileAsData (wav));
        ASSERT_GT (wav.getSize(), 44u);
        const auto* bytes = static_cast<const char*> (wav.getData());
        EXPECT_EQ (juce::String (bytes, 4), "RIFF");
        EXPECT_EQ (juce::String (bytes + 8, 8), "WAVEfmt ");
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + 22), 1);   // channels
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 24), 22050); // sample rate
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + 34), 16);  // bits per sample
    }
};

TEST_F (ConversionOfAHostilePath, FFmpegConvertsItThroughTheShell)
{
    juce::String log;
    EXPECT_EQ (qevtest::runShell (queue.getReference (0).commandLine, &log), 0) << log;
    expectConvertedWav();
}

// The command runner cuts the command line at blanks, tabs and line breaks outside quoted
// stretches before the shell sees it: the tab in the path must survive that.
TEST_F (ConversionOfAHostilePath, FFmpegConvertsItThroughTheCommandRunner)
{
    struct OutputCollector : public juce::CommandRunnerListener
    {
        void commandMessageUpdate (juce::String message, void* data, int) override
        {
            if (message == "new line" || message == "return line")
            {
                const juce::ScopedLock sl (lock);
                text << juce::String::fromUTF8 (static_cast<const char*> (data)) << "\n";
            }
        }

        juce::CriticalSection lock;
        juce::String text;
    };

    OutputCollector collector;
    juce::CommandRunner runner;
    runner.addListener (&collector);
    runner.commandQueue.addArray (queue);

    ASSERT_TRUE (runner.startThread());
    ASSERT_TRUE (runner.waitForThreadToExit (120000));

    const juce::ScopedLock sl (collector.lock);
    SCOPED_TRACE (collector.text.toStdString());
    expectConvertedWav();
}

//==============================================================================
// FFmpeg would wait for ever on a FIFO, and a device is no recording.
TEST_F (QueueConversions, ConvertsOnlyRegularFiles)
{
    ASSERT_TRUE (temp.file ("in").createDirectory());
    ASSERT_EQ (::mkfifo (path ("in/fifo.mp3").toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("/dev/zero", path ("in/zero.wav").toRawUTF8()), 0);
    const auto good = makeFile ("in/good.mp3");

    const auto plan = queueLines ({ path ("in/fifo.mp3"), path ("in/zero.wav"), good.getFullPathName() });

    EXPECT_EQ (outcomes (plan),
               (std::map<juce::String, juce::String>{
                   { path ("in/fifo.mp3"), "not converted: not a regular file (a FIFO, socket or device)" },
                   { path ("in/zero.wav"), "not converted: not a regular file (a FIFO, socket or device)" },
                   { good.getFullPathName(), "-> in/QEV_Wav/good.wav" } }));
}

// What a killed run left under the temporary name is gone before FFmpeg writes again; the
// old output stays until the new one is whole and takes its place.
TEST_F (QueueConversions, RemovesWhatAKilledRunLeftForTheOutputsItWrites)
{
    const auto input = makeFile ("in/a.mp3");
    const auto old = makeFile ("in/QEV_Wav/a.wav", "old output");
    const auto leftover = makeFile ("in/QEV_Wav/.a.wav.part", "half written");
    const auto otherLeftover = makeFile ("in/QEV_Wav/.b.wav.part", "not this run's");

    const auto plan = queueLines ({ input.getFullPathName() });

    ASSERT_EQ (plan.queued, 1);
    EXPECT_EQ (queue[0].temporaryPath, leftover.getFullPathName());
    EXPECT_TRUE (queue[0].commandLine.contains (
        "-f wav " + ConversionCommand::quoteForShell (leftover.getFullPathName())))
        << queue[0].commandLine;
    EXPECT_EQ (old.loadFileAsString(), "old output");
    EXPECT_FALSE (leftover.exists());
    EXPECT_TRUE (otherLeftover.exists());
}

TEST (TemporaryOutput, IsHiddenBesideTheOutputNeverAWavAndNeverTooLong)
{
    const auto folder = juce::String ("/m/QEV_Wav/");
    EXPECT_EQ (ConversionCommand::temporaryOutputFor (juce::File (folder + "a.wav")).getFullPathName(),
               folder + ".a.wav.part");

    const auto longA = std::string (250, 'a') + ".wav";
    const auto longB = std::string (250, 'a') + "b.wav";
    const auto tempA = ConversionCommand::temporaryOutputFor (juce::File (folder + juce::String (longA)));
    const auto tempB = ConversionCommand::temporaryOutputFor (juce::File (folder + juce::String (longB)));
    EXPECT_LE (tempA.getFileName().getNumBytesAsUTF8(), (size_t) NAME_MAX);
    EXPECT_TRUE (tempA.getFileName().startsWith (".aaaa") && tempA.getFileName().endsWith (".part"));
    EXPECT_NE (tempA, tempB);
}

// Into a chosen folder, unfinished outputs are written outside every folder the player
// reads: in one hidden folder at its top, under short names, one per output.
TEST (TemporaryOutput, IntoAChosenFolderIsInItsHiddenFolderOfUnfinishedFiles)
{
    const ConversionCommand::Destination card{ "/media/card", {} };
    const juce::StringArray outputs{ "/media/card/a.wav",
                                     "/media/card/Album/a.wav",
                                     "/media/card/Album/A.wav",
                                     "/media/card/Album/CD1/" + juce::String::repeatedString ("x", 250)
                                         + ".wav" };
    std::set<juce::String> temporaries;

    for (const auto& output : outputs)
    {
        const auto temporary = ConversionCommand::temporaryOutputFor (juce::File (output), card);
        EXPECT_EQ (temporary.getParentDirectory().getFullPathName(), "/media/card/.qev-unfinished");
        EXPECT_TRUE (temporary.getFileName().endsWith (".wav.part"));
        EXPECT_LE (temporary.getFileName().length(), 32);
        EXPECT_EQ (temporary, ConversionCommand::temporaryOutputFor (juce::File (output), card));
        temporaries.insert (temporary.getFullPathName());
    }

    EXPECT_EQ (temporaries.size(), (size_t) outputs.size());

    // Names that FAT tells apart by their first six characters, as it makes short names.
    std::set<juce::String> starts;
    for (int i = 1; i <= 1000; ++i)
        starts.insert (ConversionCommand::temporaryOutputFor (
                           juce::File ("/media/card/prompts/prompt " + juce::String (i) + ".wav"),
                           card)
                           .getFileName()
                           .substring (0, 6));
    EXPECT_GE (starts.size(), (size_t) 990);
}

// No command of a run reads what another one writes: a converted file listed beside the
// file it came from would be overwritten while it is read.
TEST_F (QueueConversions, NeverWritesAFileThatAnotherInputOfTheRunIs)
{
    const auto song = makeFile ("m/a.mp3");
    const auto converted = makeFile ("m/QEV_Wav/a.wav");

    const auto plan = queueLines ({ song.getFullPathName(), converted.getFullPathName() });

    EXPECT_EQ (
        outcomes (plan),
        (std::map<juce::String, juce::String>{
            { song.getFullPathName(),
              "not converted: its output file is another input of this run: " + converted.getFullPathName() },
            { converted.getFullPathName(), "-> m/QEV_Wav/QEV_Wav/a.wav" } }));
    EXPECT_TRUE (converted.existsAsFile());

    // Listed alone, a file inside QEV_Wav is converted, into a folder no scan takes.
    queue.clear();
    EXPECT_EQ (outcomes (queueLines ({ song.getFullPathName() })),
               (std::map<juce::String, juce::String>{ { song.getFullPathName(), "-> m/QEV_Wav/a.wav" } }));
}

// A QEV_Wav that cannot be made fails its files before FFmpeg runs, with the system's reason.
TEST_F (QueueConversions, AnOutputFolderThatCannotBeMadeFailsItsFilesWithTheSystemsReason)
{
    const auto blocked = makeFile ("blocked/a.mp3");
    makeFile ("blocked/QEV_Wav", "a file where the folder would be");
    const auto fine = makeFile ("fine/b.mp3");

    auto expected =
        std::map<juce::String, juce::String>{ { blocked.getFullPathName(),
                                                "not converted: the folder for its output cannot be created: "
                                                    + path ("blocked/QEV_Wav") + ": Not a directory" },
                                              { fine.getFullPathName(), "-> fine/QEV_Wav/b.wav" } };

    // A read-only file system, where this machine lets the test mount one.
    const auto readOnly = temp.file ("ro");
    ASSERT_TRUE (readOnly.createDirectory());
    const auto input = makeFile ("ro/c.mp3");
    const bool mounted =
        qevtest::runShell ("mount --bind " + readOnly.getFullPathName().quoted() + " "
                           + readOnly.getFullPathName().quoted() + " && mount -o remount,ro,bind "
                           + readOnly.getFullPathName().quoted() + " 2>/dev/null")
        == 0;
    juce::StringArray lines{ blocked.getFullPathName(), fine.getFullPathName() };

    if (mounted)
    {
        lines.add (input.getFullPathName());
        expected[input.getFullPathName()] = "not converted: the folder for its output cannot be created: "
                                            + path ("ro/QEV_Wav") + ": Read-only file system";
    }

    const auto plan = queueLines (lines);

    if (mounted)
        qevtest::runShell ("umount " + readOnly.getFullPathName().quoted());

    EXPECT_EQ (outcomes (plan), expected);
}

// The shell hands a path text over as exactly the bytes it stands for.
TEST_F (ShellQuoting, PathTextReachesTheProgramAsItsExactBytes)
{
    const std::string names[] = { "/m/caf\xe9.flac",
                                  "/m/a\nb\rc.mp3",
                                  "/m/\xd6\xd0 $(x) `y` \"z\".mp3",
                                  "/m/back\\x41slash",
                                  "/m/\xe4\xb8\xad\xff" };

    for (const auto& name : names)
    {
        const auto quoted = ConversionCommand::quotePathForShell (juce::PathText::fromBytes (name));
        EXPECT_TRUE (juce::PathText::isWellFormedUtf8 (quoted.toRawUTF8(), std::strlen (quoted.toRawUTF8())));
        const auto result = runThroughShell ("printf '<%s>' " + quoted);
        EXPECT_EQ (result.output, "<" + name + ">") << quoted;
    }
}
