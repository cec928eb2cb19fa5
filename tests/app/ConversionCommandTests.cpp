/*
 * Tests the way from a typed option code and a list of files to a command that the shell runs:
 * quoting, splitting, the output path, the full command line and the queue of conversions. Where
 * the shell's own reading matters, the tests run printf through /bin/sh and compare what comes
 * back. Texts that carry a command name a canary file, so its absence afterwards shows that the
 * command stayed plain text. The queue tests work on real files in a temporary folder. The last
 * two convert a generated tone with /usr/bin/ffmpeg, once straight through the shell and once
 * through juce::CommandRunner.
 */
#include <gtest/gtest.h>
#include <ConversionCommand.h>
#include <TestSupport.h>

namespace
{
// juce::String's plain const char* constructor is meant for ASCII, so literals with bytes above
// 127 have to be decoded explicitly as UTF-8.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

struct ShellResult
{
    // Stays -1 when the shell cannot be started, so a check for 0 fails instead of passing on an
    // empty output.
    int exitCode = -1;
    std::string output; // the bytes as the child wrote them
};

// Runs command through /bin/sh -c and keeps its standard output byte for byte.
ShellResult runThroughShell (const juce::String& command)
{
    ShellResult result;
    juce::ChildProcess process;

    // The array form gives sh the whole command as one argument; the single-string form of start
    // would cut it into words first. Standard error is not asked for, so messages cannot mix into
    // the compared bytes.
    if (!process.start (juce::StringArray{ "/bin/sh", "-c", command }, juce::ChildProcess::wantStdOut))
        return result;

    char buffer[4096];

    for (;;)
    {
        // Drains the pipe before waiting for the exit, because a child that fills an unread pipe
        // would block. A read may return fewer than 4096 bytes, hence the append of exactly n.
        const auto n = process.readProcessOutput (buffer, (int) sizeof (buffer));

        if (n <= 0)
            break;

        result.output.append (buffer, (size_t) n);
    }

    process.waitForProcessToFinish (60000);
    // Read only after the wait above, since a process that is still running has no exit code yet.
    result.exitCode = (int) process.getExitCode();
    return result;
}

std::string bytesOf (const juce::String& text)
{
    // The explicit length counts UTF-8 bytes, not characters, and leaves out the terminating zero.
    return std::string (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// What the shell hands to a command as its arguments: each one written as <argument>.
juce::String argumentsReceived (const juce::String& quotedArguments)
{
    // The arguments are pasted in as they are, so the shell parses them itself. printf repeats its
    // format for each argument: a "b c" comes back as <a><b c>, which shows where each word ends.
    const auto result = runThroughShell ("printf '<%s>' " + quotedArguments);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ (result.exitCode, 0) << quotedArguments;
    return juce::String::fromUTF8 (result.output.data(), (int) result.output.size());
}

// Writes the expected words in the form argumentsReceived returns: { "a", "b c" } becomes <a><b
// c>, and an empty list becomes an empty text.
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
    // Initialised before the constructor's body runs, so it holds the old folder and not the new
    // one.
    juce::File previous = juce::File::getCurrentWorkingDirectory();
    // A copy would restore the previous folder a second time, possibly while the original is still
    // in use.
    JUCE_DECLARE_NON_COPYABLE (WorkingFolder)
};

// A canary file that a command injected through a quoted text would create.
class ShellQuoting : public ::testing::Test
{
protected:
    // The order of these three members matters: canary is built from temp, and touchCanary from
    // canary.
    qevtest::TempFolder temp;
    juce::File canary = temp.file ("CANARY");
    // The path is not quoted here. The tests that expect it as one word of a split code rely on a
    // temporary path without blanks or quotes.
    juce::String touchCanary = "touch " + canary.getFullPathName();
};
} // namespace

//==============================================================================
TEST_F (ShellQuoting, ShellHandsEveryTextOverUnchangedAsOneArgument)
{
    // Covers the characters that keep a meaning inside double quotes (double quote, backslash,
    // dollar and backquote), command separators, blanks and line breaks, patterns, and texts that
    // look like options. The backslash at the end matters because, left alone, it would escape the
    // closing quote.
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
        // The single-quoted format reaches printf untouched, and printf turns its \n into a line
        // feed. A text that fell apart into two words would print two lines, and one that vanished
        // would lose its content, so the comparison notices both. With the format in front, "-n"
        // is data and not an option of printf.
        const auto result = runThroughShell ("printf '%s\\n' " + ConversionCommand::quoteForShell (text));

        EXPECT_EQ (result.exitCode, 0) << text;
        EXPECT_EQ (result.output, bytesOf (text + "\n")) << text;
    }

    // Checked once after all texts, as one run of touch from any of them would leave the file
    // behind.
    EXPECT_FALSE (canary.exists());
}

// Without the C++ escapes the expected text is "a \"b\" \$c \`d\` \\e": one pair of quotes around
// everything, and a backslash before each character that would still be special between them.
TEST_F (ShellQuoting, QuotedTextIsOneDoubleQuotedStretch)
{
    // One double-quoted stretch: one piece for the runner, one word for the shell.
    EXPECT_EQ (ConversionCommand::quoteForShell ("a \"b\" $c `d` \\e"), "\"a \\\"b\\\" \\$c \\`d\\` \\\\e\"");
}

//==============================================================================
// Catalogue codes must give FFmpeg the words the shell used to make of them.
TEST (SplitArguments, GivesTheWordsTheShellWouldMake)
{
    // These codes hold no unquoted operator, variable or pattern, so the shell only splits and
    // unquotes them and can serve as the reference. For example, "a b"c'd e'f is the single word
    // "a bcd ef", the backslash in "a\,b" stays, and a backslash before a line feed inside double
    // quotes disappears together with it.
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

    // The words are written out here because the shell cannot be the reference: an unquoted line
    // feed would end its command, and an unclosed quote is a syntax error to it. splitArguments
    // takes CR and LF as separators outside quotes, keeps them inside, and lets an unclosed quote
    // run to the end of the code. Empty and blank codes give no words.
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

    // Blanks cut the code even inside an unquoted $( ), so "$(touch X)" without quotes becomes
    // "$(touch" and "X)", while the quoted form stays one word. Operators, $HOME and # come
    // through as ordinary characters, and a line feed separates words without starting a second
    // command.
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
        // Unlike the raw codes of the earlier test, these pass through quoteArguments before the
        // shell sees them.
        const auto quoted = ConversionCommand::quoteArguments (c.code);

        EXPECT_EQ (argumentsReceived (quoted), bracketed (c.words)) << c.code;
    }

    EXPECT_FALSE (canary.exists());
    // No words must give no text at all: a quoted empty word would reach the executable as an
    // extra, empty argument.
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

    // Only what follows the last dot of the file name goes, so a.b.flac gives a.b.wav and ".mp3",
    // which is all extension, gives ".wav". A dot in a folder name does not count, as v1.2/noext
    // shows. a.wav keeps its name and differs from its input only by the QEV_Wav folder.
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
    // exec makes the executable take the shell's place, so its exit code is the one the caller
    // gets. The options stand between input and output, where FFmpeg applies them to the output,
    // and -y lets it overwrite without asking.
    EXPECT_EQ (ConversionCommand::buildCommandLine ("/usr/bin/ffmpeg",
                                                    "/m/a b.mp3",
                                                    "-ac 1 -af \"volume=0.0dB\"",
                                                    "/m/QEV_Wav/a b.wav"),
               "exec \"/usr/bin/ffmpeg\" -i \"/m/a b.mp3\" \"-ac\" \"1\" \"-af\" \"volume=0.0dB\" "
               "\"/m/QEV_Wav/a b.wav\" -y");

    // Empty options must not leave a second blank between input and output, because a line
    // rejoined from its pieces with single blanks would then differ.
    EXPECT_EQ (ConversionCommand::buildCommandLine ("/f", "/in", "", "/out"),
               "exec \"/f\" -i \"/in\" \"/out\" -y");
}

TEST_F (ShellQuoting, CommandLineGivesTheExecutableExactlyItsArguments)
{
    // A stand-in for FFmpeg, itself at an awkward path, that reports what it was given.
    // (Written here with LF line ends: replaceWithText's default CR LF breaks the "#!" line.)
    const auto tool = temp.file (utf8 ("bin $HOME `x` \"q\" \xe6\x97\xa5/ffmpeg"));
    ASSERT_TRUE (tool.getParentDirectory().createDirectory());
    // "$@" in double quotes hands on each argument whole, so the script's output has the form of
    // bracketed. The two false arguments keep the text in UTF-8 without a byte order mark, since
    // "#!" must be the very first bytes.
    ASSERT_TRUE (tool.replaceWithText ("#!/bin/sh\nprintf '<%s>' \"$@\"\n", false, false, "\n"));
    ASSERT_TRUE (tool.setExecutePermission (true));
    // No such file has to exist, as the script only prints its arguments.
    const auto input = utf8 ("/in put/$(touch x) `y` \"q\" \\ \xe6\x97\xa5.mp3");
    const auto output = "/out; " + touchCanary + "/a.wav";

    const auto result =
        runThroughShell (ConversionCommand::buildCommandLine (tool.getFullPathName(),
                                                              input,
                                                              "-ac 2 -af \"volume=-20.0dB\" ; " + touchCanary,
                                                              output));

    EXPECT_EQ (result.exitCode, 0) << result.output;
    // "$@" leaves out the program's own path, so the list begins with -i. The semicolon from the
    // options arrives as a word of its own, followed by touch and the canary's path, while the
    // semicolon inside the output path stays part of that one argument.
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

    // The second case sets the same characters in both roles: tabs and line breaks inside the
    // paths must survive, while in the options they separate words unless quoted. '-ac'<tab>2<CR
    // LF>-ar '4<tab>1' therefore gives -ac, 2, -ar and "4<tab>1".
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

        // The tokeniser reads the entire line, so exec counts as its first word.
        juce::StringArray words{ "exec", c.ffmpeg, "-i", c.input };
        words.addArray (c.optionWords);
        words.addArray ({ c.output, "-y" });

        // A double blank, tab or line break between two parts would be lost in the rejoining and
        // make the two texts differ.
        EXPECT_EQ (juce::ShellChildProcess::splitCommandLine (line).joinIntoString (" "), line) << line;
        EXPECT_EQ (juce::CommandLineTokeniser::words (line), words) << line;
    }
}

//==============================================================================
class QueueConversions : public ::testing::Test
{
protected:
    qevtest::TempFolder temp;
    // queueConversions appends to this array. GoogleTest builds a new fixture for each test, so it
    // starts out empty.
    juce::Array<juce::CommandRunner::CommandInfo> queue;
    const juce::String ffmpeg = "/usr/bin/ffmpeg";
    const juce::String options = "-ac 1 -af \"volume=0.0dB\"";

    // Creates missing parent folders as well. The content is no real audio, which is enough for
    // queueing; only the last fixture needs a file that FFmpeg can read.
    juce::File makeFile (const juce::String& relativePath, const juce::String& content = "audio")
    {
        const auto file = temp.file (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (content);
        return file;
    }

    int queueLines (const juce::StringArray& lines)
    {
        return ConversionCommand::queueConversions (lines.joinIntoString ("\n"), ffmpeg, options, queue);
    }
};

TEST_F (QueueConversions, QueuesExistingFilesOnlyAndFillsEveryField)
{
    const auto existing = makeFile ("in/song one.mp3");
    // The test creates neither this file nor its folder, so the check for gone/QEV_Wav below shows
    // that the parents are made too.
    const auto missing = temp.file ("gone/missing.mp3");
    // A folder with an audio extension, to show that the name alone does not get an entry queued.
    const auto folder = temp.file ("in/folder.flac");
    folder.createDirectory();

    const auto appended = queueLines ({ "",
                                        missing.getFullPathName(),
                                        folder.getFullPathName(),
                                        "",
                                        existing.getFullPathName() + " ", // lines are not trimmed
                                        existing.getFullPathName(),
                                        "" });

    // ASSERT, because reading element 0 below needs the queue to hold one.
    ASSERT_EQ (appended, 1);
    ASSERT_EQ (queue.size(), 1);

    const auto expectedOutput = temp.file ("in/QEV_Wav/song one.wav").getFullPathName();
    const auto& command = queue.getReference (0);
    EXPECT_EQ (command.inputPath, existing.getFullPathName());
    EXPECT_EQ (command.outputPath, expectedOutput);
    EXPECT_EQ (
        command.commandLine,
        ConversionCommand::buildCommandLine (ffmpeg, existing.getFullPathName(), options, expectedOutput));
    EXPECT_TRUE (command.queued);

    // The output folder is made for every line, also for one that queues nothing.
    EXPECT_TRUE (temp.file ("gone/QEV_Wav").isDirectory());
    EXPECT_TRUE (temp.file ("in/QEV_Wav").isDirectory());
}

TEST_F (QueueConversions, TrimsTheWholeListAndAcceptsAnEmptyOne)
{
    const auto existing = makeFile ("a.wav");

    EXPECT_EQ (ConversionCommand::queueConversions ("", ffmpeg, options, queue), 0);
    EXPECT_EQ (ConversionCommand::queueConversions (" \n\t\n", ffmpeg, options, queue), 0);
    // The blanks around this path lie at the two ends of the whole list and are trimmed. Between
    // other lines, a trailing blank would be part of the path, as the test above shows.
    EXPECT_EQ (ConversionCommand::queueConversions ("\n  " + existing.getFullPathName() + " \n\n",
                                                    ffmpeg,
                                                    options,
                                                    queue),
               1);
    ASSERT_EQ (queue.size(), 1);
    EXPECT_EQ (queue.getReference (0).inputPath, existing.getFullPathName());
}

TEST_F (QueueConversions, DeletesAnOldOutputFileButNeverAFolder)
{
    const auto converted = makeFile ("a.mp3");
    const auto oldOutput = makeFile ("QEV_Wav/a.wav", "old result");
    const auto blocked = makeFile ("b.mp3");
    // Makes b.wav a folder with a file in it, exactly where the output of b.mp3 belongs.
    makeFile ("QEV_Wav/b.wav/keep.txt");

    // The blocked file is counted and queued as well: a folder in the way does not hold back its
    // command.
    EXPECT_EQ (queueLines ({ converted.getFullPathName(), blocked.getFullPathName() }), 2);

    // The old result goes when the file is queued, before a conversion has started.
    EXPECT_FALSE (oldOutput.exists());
    EXPECT_TRUE (temp.file ("QEV_Wav/b.wav/keep.txt").existsAsFile());
    EXPECT_TRUE (converted.existsAsFile());
    EXPECT_TRUE (blocked.existsAsFile());
}

TEST_F (QueueConversions, QueuesInputsWithOneBaseNameToTheSameOutput)
{
    const auto mp3 = makeFile ("a.mp3");
    const auto flac = makeFile ("a.flac");

    EXPECT_EQ (queueLines ({ mp3.getFullPathName(), flac.getFullPathName() }), 2);
    ASSERT_EQ (queue.size(), 2);
    EXPECT_EQ (queue.getReference (0).inputPath, mp3.getFullPathName());
    EXPECT_EQ (queue.getReference (1).inputPath, flac.getFullPathName());
    // Both names map to QEV_Wav/a.wav. Neither entry is renamed or dropped, and they keep the
    // order of the list.
    EXPECT_EQ (queue.getReference (0).outputPath, queue.getReference (1).outputPath);
}

TEST_F (QueueConversions, SkipsLinesThatAreNotPlainAbsolutePaths)
{
    makeFile ("rel.mp3");

    // Relative to the working folder the file would exist; FFmpeg would be given a bare name.
    const WorkingFolder workingFolder (temp.get());

    // The first two resolve to the file just made, and juce::File would expand the ~ of the third
    // to the home folder. They are turned down for how they are written, not because a file is
    // missing.
    const auto appended = queueLines ({ "rel.mp3", "./rel.mp3", "~/qev-no-such-folder/rel.mp3" });

    EXPECT_EQ (appended, 0);
    EXPECT_TRUE (queue.isEmpty());
    // A rejected line leaves no output folder behind, unlike an absolute path to a missing file,
    // for which one is made.
    EXPECT_FALSE (temp.file ("QEV_Wav").exists());
    EXPECT_FALSE (juce::File ("~/qev-no-such-folder").exists());
}

TEST_F (QueueConversions, KeepsCommandsLeftFromAStoppedRunInFront)
{
    juce::CommandRunner::CommandInfo leftOver;
    leftOver.inputPath = "/left/over.mp3";
    leftOver.outputPath = "/left/QEV_Wav/over.wav";
    leftOver.commandLine = "left over";
    leftOver.queued = true;
    queue.add (leftOver);

    const auto file = makeFile ("new.ogg");

    // The return value counts the new entries only, so it is 1 although the queue then holds 2.
    EXPECT_EQ (queueLines ({ file.getFullPathName() }), 1);
    ASSERT_EQ (queue.size(), 2);
    EXPECT_EQ (queue.getReference (0).commandLine, "left over");
    EXPECT_EQ (queue.getReference (1).inputPath, file.getFullPathName());
}

TEST_F (QueueConversions, NeverMakesTheInputItsOwnOutput)
{
    // "QEV_Wav" is a link to the input's own folder: the output would be the input.
    const auto folder = temp.file ("linked");
    const auto input = makeFile ("linked/a.wav", "the only copy");
    // Called on the target, with the link to create as its argument: linked/QEV_Wav leads back to
    // linked, so linked/QEV_Wav/a.wav is linked/a.wav itself.
    ASSERT_TRUE (folder.createSymbolicLink (folder.getChildFile ("QEV_Wav"), false));

    // The input is a link to what would be its output.
    const auto target = makeFile ("plain/QEV_Wav/b.wav", "the real data");
    const auto linkedInput = temp.file ("plain/b.wav");
    // Here the input plain/b.wav points at plain/QEV_Wav/b.wav, the very path derived as its
    // output.
    ASSERT_TRUE (target.createSymbolicLink (linkedInput, false));

    // In both cases input and output differ as text, so comparing the paths alone would not show
    // that they are one file.
    EXPECT_EQ (queueLines ({ input.getFullPathName(), linkedInput.getFullPathName() }), 0);
    EXPECT_TRUE (queue.isEmpty());
    // Queueing deletes an old output file, so taking the output for a different file here would
    // destroy the input's data.
    EXPECT_EQ (input.loadFileAsString(), "the only copy");
    EXPECT_EQ (target.loadFileAsString(), "the real data");
}

// A real FFmpeg conversion of a file whose path would break an unquoted shell command,
// with the canary that its injected commands would create.
class ConversionOfAHostilePath : public QueueConversions
{
protected:
    // File names hold no slash, so the injected commands name the canary relative to the
    // shell's working folder, which is the test's own folder.
    WorkingFolder workingFolder{ temp.get() };
    // Lies in the working folder that child processes inherit, which is where a relative "touch
    // CANARY" would put it.
    juce::File canary = temp.file ("CANARY");
    juce::File folder =
        temp.file ("it's \"odd\" $HOME `touch CANARY` \\ " + utf8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"));
    juce::String name = "in put $(touch CANARY); \"q\"\ttab"; // (a list line holds no line feed)
    // Built from folder and name, which therefore have to be declared before it.
    juce::File input = folder.getChildFile (name + ".flac");

    void SetUp() override
    {
        ASSERT_TRUE (folder.createDirectory());

        juce::ChildProcess generator;
        // Started without a shell, so the input appears at its exact path without depending on the
        // quoting under test. The lavfi sine source supplies one second of sound, so no sample
        // file is needed.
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
        // A fatal failure in SetUp keeps the test body from running, and the log tells why FFmpeg
        // wrote no file.
        ASSERT_TRUE (input.existsAsFile()) << generatorLog;

        ASSERT_EQ (
            ConversionCommand::queueConversions (input.getFullPathName(),
                                                 "/usr/bin/ffmpeg",
                                                 "-ac 1 -acodec pcm_s16le -ar 22050 -af \"volume=-20.0dB\"",
                                                 queue),
            1);
        ASSERT_EQ (queue.getReference (0).outputPath,
                   folder.getChildFile ("QEV_Wav/" + name + ".wav").getFullPathName());
    }

    // Shared by both tests below, which differ only in how the queued command is run.
    void expectConvertedWav()
    {
        EXPECT_FALSE (canary.exists());

        // FFmpeg's WAV starts RIFF/WAVE/fmt: the chosen channels and rate reached it as arguments.
        juce::MemoryBlock wav;
        ASSERT_TRUE (juce::File (queue.getReference (0).outputPath).loadFileAsData (wav));
        // Makes sure the reads below, which go up to byte 35, stay inside the data.
        ASSERT_GT (wav.getSize(), 44u);
        const auto* bytes = static_cast<const char*> (wav.getData());
        EXPECT_EQ (juce::String (bytes, 4), "RIFF");
        // Bytes 4 to 7 hold a size that depends on the audio, so the comparison goes on at byte 8.
        EXPECT_EQ (juce::String (bytes + 8, 8), "WAVEfmt ");
        // The fields are little-endian. The values 1, 22050 and 16 repeat the -ac 1, -ar 22050 and
        // pcm_s16le that SetUp queued.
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
            // The data pointer is read as text for these two messages only; nothing is assumed
            // about what it means for others.
            if (message == "new line" || message == "return line")
            {
                // The runner reports from its own thread, so text is written and read under this
                // lock.
                const juce::ScopedLock sl (lock);
                text << juce::String::fromUTF8 (static_cast<const char*> (data)) << "\n";
            }
        }

        juce::CriticalSection lock;
        juce::String text;
    };

    // Declared before the runner so that it is destroyed after it and stays valid for as long as
    // the runner may call it.
    OutputCollector collector;
    juce::CommandRunner runner;
    runner.addListener (&collector);
    // Filled before the thread starts, so the runner finds its work waiting.
    runner.commandQueue.addArray (queue);

    ASSERT_TRUE (runner.startThread());
    ASSERT_TRUE (runner.waitForThreadToExit (120000));

    const juce::ScopedLock sl (collector.lock);
    // Adds FFmpeg's collected output to each failure reported by the checks below.
    SCOPED_TRACE (collector.text.toStdString());
    expectConvertedWav();
}
