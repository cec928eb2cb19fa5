// QevFormatConverter --convert as a user's script runs it: the built program as a child
// process, with no display, a HOME of its own and a chosen search path.

#include "FatCard.h"
#include "ProcessProbe.h"

#include <CommandLineMode.h>
#include <ConversionCommand.h>
#include <ConversionSession.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <csignal>
#include <regex>
#include <sys/prctl.h>

namespace
{
struct Outcome
{
    int status = -1;
    juce::String out, err;
};

class CommandLine : public ::testing::Test
{
protected:
    CommandLine() { temp.file ("home").createDirectory(); }

    /** Runs the program with the arguments (each quoted) and waits for it. */
    Outcome run (const juce::StringArray& arguments, const juce::String& path = "/usr/bin:/bin")
    {
        Outcome outcome;
        const auto out = temp.file ("out.txt"), err = temp.file ("err.txt");
        outcome.status =
            qevtest::runShell (commandFor (arguments, path) + " >" + out.getFullPathName().quoted() + " 2>"
                               + err.getFullPathName().quoted());
        outcome.out = out.loadFileAsString();
        outcome.err = err.loadFileAsString();
        return outcome;
    }

    /** As run, but the arguments after "--" are a command of their own that starts the
        program (a wrapper such as xvfb-run), in the same environment. */
    Outcome runThrough (const juce::StringArray& arguments)
    {
        Outcome outcome;
        const auto out = temp.file ("out.txt"), err = temp.file ("err.txt");
        auto command = commandFor ({}, "/usr/bin:/bin")
                           .upToLastOccurrenceOf (juce::String (QEV_APP_EXECUTABLE).quoted(), false, false);

        for (int i = 1; i < arguments.size(); ++i)
            command << " " << arguments[i].quoted ('\'');

        outcome.status = qevtest::runShell (command + " >" + out.getFullPathName().quoted() + " 2>"
                                            + err.getFullPathName().quoted());
        outcome.out = out.loadFileAsString();
        outcome.err = err.loadFileAsString();
        return outcome;
    }

    juce::String commandFor (const juce::StringArray& arguments, const juce::String& path) const
    {
        juce::String command = "cd " + temp.get().getFullPathName().quoted()
                               + " && exec env -u DISPLAY -u XDG_CACHE_HOME HOME="
                               + temp.file ("home").getFullPathName().quoted() + " PATH=" + path.quoted()
                               + " LANG=" + language + " " + juce::String (QEV_APP_EXECUTABLE).quoted();

        for (const auto& argument : arguments)
            command << " " << argument.quoted ('\'');

        return command;
    }

    juce::File makeAudio (const juce::String& relativePath, double seconds = 0.3)
    {
        const auto file = temp.file (relativePath);
        file.getParentDirectory().createDirectory();
        EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration="
                                      + juce::String (seconds) + " -y " + file.getFullPathName().quoted()),
                   0);
        return file;
    }

    /** The format tag, channels and sample rate of a WAV header. */
    static juce::String formatOf (const juce::File& wav)
    {
        juce::MemoryBlock header;
        juce::FileInputStream (wav).readIntoMemoryBlock (header, 44);
        if (header.getSize() < 44)
            return "short";

        const auto* bytes = static_cast<const char*> (header.getData());
        return juce::String (juce::ByteOrder::littleEndianShort (bytes + 20)) + " "
               + juce::String (juce::ByteOrder::littleEndianShort (bytes + 22)) + " "
               + juce::String ((int) juce::ByteOrder::littleEndianInt (bytes + 24));
    }

    /** The last line of text, without its line feed. */
    static juce::String lastLineOf (const juce::String& text)
    {
        return text.trimCharactersAtEnd ("\n").fromLastOccurrenceOf ("\n", false, false);
    }

    qevtest::TempFolder temp;
    juce::String language = "C.UTF-8";
};

TEST_F (CommandLine, VersionAndHelpNeedNoDisplay)
{
    const auto version = run ({ "--version" });
    EXPECT_EQ (version.status, 0) << version.err;
    EXPECT_EQ (version.out, "QevFormatConverter 1.2.6\n");

    const auto help = run ({ "--help" });
    EXPECT_EQ (help.status, 0) << help.err;
    EXPECT_TRUE (help.out.startsWith ("Usage: QevFormatConverter --convert [options] FILE|FOLDER..."))
        << help.out;
}

TEST_F (CommandLine, BadUsageExitsWithTwoAndSaysWhy)
{
    const auto input = makeAudio ("in.flac");

    const struct
    {
        juce::StringArray arguments;
        const char* why;
    } cases[] = {
        { { "--convert" }, "no file or folder to convert" },
        { { "--convert", "--bogus", "in.flac" }, "unknown option --bogus" },
        { { "--convert", "in.flac", "--gain" }, "--gain needs a value" },
        { { "--convert", "--preset", "Nope", "in.flac" }, "unknown preset \"Nope\"" },
        { { "--convert", "--sample-rate", "12345", "in.flac" }, "--sample-rate \"12345\" is not offered" },
        { { "--convert", "--channels", "surround", "in.flac" }, "--channels \"surround\" is not offered" },
        { { "--convert", "--gain", "+6", "in.flac" }, "--gain takes decibels from -24 to 0" },
        { { "--convert", "--jobs", "0", "in.flac" }, "--jobs takes a number from 1 to" },
        { { "--convert", "--loudness", "loud", "in.flac" },
          "--loudness takes off, track or album, not \"loud\"" },
        { { "--convert", "--loudness-target", "-80", "in.flac" },
          "--loudness-target takes LUFS from -70 to -5" },
        { { "--convert", "--loudness-target=-4.9", "in.flac" },
          "--loudness-target takes LUFS from -70 to -5" },
        { { "--convert", "--loudness-target", "quiet", "in.flac" },
          "--loudness-target takes LUFS from -70 to -5" },
        { { "--convert", "--loudness-ceiling", "0.5", "in.flac" },
          "--loudness-ceiling takes dBTP from -9 to 0" },
        { { "--convert", "--loudness-ceiling", "-9.5", "in.flac" },
          "--loudness-ceiling takes dBTP from -9 to 0" },
        { { "--convert", "--quiet=yes", "in.flac" }, "--quiet takes no value" },
        { { "--convert", "in.flac", "--convert" }, "unknown option --convert" },
    };

    for (const auto& c : cases)
    {
        const auto outcome = run (c.arguments);
        EXPECT_EQ (outcome.status, 2) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (outcome.err.contains (c.why)) << outcome.err;
        EXPECT_EQ (outcome.out, "");
    }

    EXPECT_FALSE (ConversionCommand::outputFileFor (input).exists());
}

// Without a display the window cannot open: the program says so, and how to convert
// without it, instead of crashing. Options of --convert before it (or without it) are bad
// usage with or without a display, never files for the window.
TEST_F (CommandLine, WithoutADisplayOrWithOptionsBeforeConvertItSaysWhyAndExitsWithTwo)
{
    makeAudio ("album/one.flac");
    makeAudio ("in.flac");
    const auto noOutputs = [this]
    {
        return temp.get().findChildFiles (juce::File::findFilesAndDirectories, true, "QEV_Wav").isEmpty()
               && temp.get().findChildFiles (juce::File::findFiles, true, "*.wav").isEmpty();
    };

    for (const auto& arguments : { juce::StringArray(), juce::StringArray ("in.flac") })
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto outcome = run (arguments);
        EXPECT_EQ (outcome.status, 2) << outcome.err;
        EXPECT_TRUE (outcome.err.startsWith ("QevFormatConverter: there is no display to open the window on"))
            << outcome.err;
        EXPECT_TRUE (outcome.err.contains ("To convert without a window: QevFormatConverter --convert"))
            << outcome.err;
        EXPECT_FALSE (outcome.err.contains ("egmentation")) << outcome.err;
        EXPECT_EQ (outcome.out, "");
    }

    const struct
    {
        juce::StringArray arguments;
        const char* why;
    } misplaced[] = {
        { { "--jobs", "2", "--convert", "album" }, "--convert comes first; --jobs is one of its options" },
        { { "-q", "--convert", "album" }, "--convert comes first; -q is one of its options" },
        { { "--output=album", "in.flac" }, "--convert comes first; --output is one of its options" },
        { { "in.flac", "--convert" }, "--convert comes first\n" },
    };

    for (const bool withDisplay : { false, true })
    {
        for (const auto& c : misplaced)
        {
            SCOPED_TRACE (c.arguments.joinIntoString (" ") + (withDisplay ? " (with a display)" : ""));
            // A display of its own; should the window open after all, it is ended.
            juce::StringArray arguments;
            if (withDisplay)
                arguments = { "--", "timeout", "60", "xvfb-run", "-a", QEV_APP_EXECUTABLE };
            arguments.addArray (c.arguments);

            const auto outcome = withDisplay ? runThrough (arguments) : run (arguments);
            EXPECT_EQ (outcome.status, 2) << outcome.err;
            EXPECT_TRUE (outcome.err.startsWith ("QevFormatConverter: " + juce::String (c.why)))
                << outcome.err;
            EXPECT_TRUE (
                outcome.err.contains ("Usage: QevFormatConverter --convert [options] FILE|FOLDER..."))
                << outcome.err;
            EXPECT_TRUE (noOutputs());
        }
    }
}

// On a terminal the bar counts the run's files ended and its share done, which never go
// back, although two files at once report in turn.
TEST_F (CommandLine, TheTerminalsProgressBarNeverGoesBack)
{
    for (int i = 1; i <= 6; ++i)
        makeAudio ("album/song " + juce::String (i) + ".flac", i == 1 ? 6.0 : 1.5);

    // script gives the program a terminal; what it printed there lands in the file.
    const auto script = temp.file ("run.sh");
    ASSERT_TRUE (
        script.replaceWithText (commandFor ({ "--convert", "--jobs", "2", "album" }, "/usr/bin:/bin") + "\n",
                                false,
                                false,
                                "\n"));
    const auto typescript = temp.file ("typescript.txt");
    ASSERT_EQ (qevtest::runShell ("script -qec " + ("sh " + script.getFullPathName().quoted()).quoted ('\'')
                                  + " " + typescript.getFullPathName().quoted() + " </dev/null >/dev/null"),
               0)
        << typescript.loadFileAsString();

    const auto shown = typescript.loadFileAsString().toStdString();
    const std::regex bar ("\\] ([0-9]+)/([0-9]+) ([0-9]+)% ");
    int bars = 0, lastEnded = 0, lastPercent = 0;

    for (auto it = std::sregex_iterator (shown.begin(), shown.end(), bar); it != std::sregex_iterator();
         ++it, ++bars)
    {
        const auto ended = std::stoi ((*it)[1]), total = std::stoi ((*it)[2]), percent = std::stoi ((*it)[3]);
        EXPECT_EQ (total, 6);
        EXPECT_GE (ended, lastEnded) << it->str();
        EXPECT_GE (percent, lastPercent) << it->str();
        EXPECT_TRUE (percent < 100 || ended == 6) << it->str();
        lastEnded = ended;
        lastPercent = percent;
    }

    EXPECT_GT (bars, 6) << shown;
}

// Usage errors and --help speak the user's language too.
TEST_F (CommandLine, UsageErrorsAndHelpAreInTheUsersLanguage)
{
    makeAudio ("in.flac");
    language = "zh_CN.UTF-8";

    const auto help = run ({ "--help" });
    EXPECT_EQ (help.status, 0) << help.err;
    EXPECT_TRUE (help.out.startsWith (
        juce::String::fromUTF8 ("用法：QevFormatConverter --convert [选项] 文件|文件夹...")))
        << help.out;
    EXPECT_TRUE (help.out.contains (juce::String::fromUTF8 ("不显示日志和进度；只列出未转换的文件")))
        << help.out;
    EXPECT_FALSE (help.out.contains ("the window")) << help.out;

    const struct
    {
        juce::StringArray arguments;
        const char* why;
    } cases[] = {
        { { "--convert", "--bogus", "in.flac" }, "未知选项 --bogus" },
        { { "--convert" }, "没有要转换的文件或文件夹" },
        { { "--convert", "--jobs", "0", "in.flac" }, "--jobs 的取值为 1 到" },
        { { "-q", "--convert", "in.flac" }, "--convert 须放在最前；-q 是它的选项之一" },
        { {}, "没有可以打开窗口的显示器" },
    };

    for (const auto& c : cases)
    {
        const auto outcome = run (c.arguments);
        EXPECT_EQ (outcome.status, 2) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (outcome.err.startsWith ("QevFormatConverter: " + juce::String::fromUTF8 (c.why)))
            << outcome.err;
    }

    language = "zh_TW.UTF-8";
    const auto traditional = run ({ "--convert", "--bogus", "in.flac" });
    EXPECT_TRUE (traditional.err.contains (juce::String::fromUTF8 ("未知選項 --bogus"))) << traditional.err;
    EXPECT_TRUE (traditional.err.contains (juce::String::fromUTF8 ("請試試「QevFormatConverter --help」。")))
        << traditional.err;
}

// Without options it converts as the window does after start-up: the Vozazi preset
// (32-bit float, stereo, -20 dB) at the catalogue's sample rate.
TEST_F (CommandLine, ConvertsFilesAndFoldersAsTheWindowDoesAfterStartUp)
{
    const auto single = makeAudio ("single.mp3");
    const auto inFolder = makeAudio ("album/track 1.flac");
    const auto inSubfolder = makeAudio ("album/cd2/track 2.ogg");

    const auto outcome = run ({ "--convert", "single.mp3", temp.file ("album").getFullPathName() });
    EXPECT_EQ (outcome.status, 0) << outcome.err;

    for (const auto& input : { single, inFolder, inSubfolder })
    {
        const auto output = ConversionCommand::outputFileFor (input);
        EXPECT_EQ (formatOf (output), "3 2 44100") << output.getFullPathName();
        EXPECT_TRUE (outcome.out.contains ("Converting: " + input.getFullPathName() + " => "
                                           + output.getFullPathName()))
            << outcome.out;
    }

    EXPECT_EQ (outcome.out.retainCharacters ("\n").length() > 3, true);
    EXPECT_TRUE (outcome.err.contains ("3 of 3 converted")) << outcome.err;

    // Options choose as the window's boxes do; --quiet leaves stdout empty.
    const auto chosen =
        run ({ "--convert", "--quiet", "--preset", "default", "--sample-rate", "22050", "single.mp3" });
    EXPECT_EQ (chosen.status, 0) << chosen.err;
    EXPECT_EQ (chosen.out, "");
    EXPECT_EQ (formatOf (ConversionCommand::outputFileFor (single)), "1 1 22050");
}

TEST_F (CommandLine, AFileThatIsNotConvertedIsNamedWithItsReasonAndTheStatusIsOne)
{
    const auto good = makeAudio ("good.wav");
    const auto bad = temp.file ("bad.mp3");
    ASSERT_TRUE (bad.replaceWithText ("this is no mp3"));

    const auto notes = temp.file ("notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("a text file"));

    const auto outcome = run ({ "--convert", "good.wav", "bad.mp3", "notes.txt", "gone.mp3" });
    EXPECT_EQ (outcome.status, 1) << outcome.err;

    // Every name counts: the one converted, of the four named, whichever way each failed.
    EXPECT_TRUE (outcome.err.contains ("Not converted: " + temp.file ("gone.mp3").getFullPathName()))
        << outcome.err;
    EXPECT_TRUE (outcome.err.endsWith ("1 of 4 converted\n")) << outcome.err;
    EXPECT_TRUE (outcome.err.contains ("Not converted: " + notes.getFullPathName()
                                       + "\n    not an audio or video format"))
        << outcome.err;
    EXPECT_TRUE (outcome.err.contains ("Not converted: " + bad.getFullPathName())) << outcome.err;
    EXPECT_TRUE (outcome.err.contains ("exit code")) << outcome.err;
    EXPECT_TRUE (ConversionCommand::outputFileFor (good).existsAsFile());
    EXPECT_FALSE (ConversionCommand::outputFileFor (bad).exists());

    // No FFmpeg anywhere: nothing converted, and the user is told where to get it.
    const auto noFFmpeg = run ({ "--convert", "good.wav" }, temp.file ("empty-bin").getFullPathName());
    EXPECT_EQ (noFFmpeg.status, 1);
    EXPECT_TRUE (noFFmpeg.err.contains ("ffmpeg.org")) << noFFmpeg.err;
}

// Ctrl-C as the user's script would see it, in each language: the files not started are
// named, and what to do about them is said in a command line's words, not the window's.
TEST_F (CommandLine, InterruptStopsLikeStopAndListsTheFilesNotStarted)
{
    const auto marker = "43." + juce::String (juce::Random().nextInt ({ 100000, 999999 }));
    qevtest::writeScript (temp.file ("slow-bin/ffmpeg"), "/bin/sleep " + marker + "\n");

    juce::StringArray inputs{ "--convert", "--jobs", "1" };
    for (const auto* name : { "one.wav", "two.wav", "three.wav" })
        inputs.add (makeAudio (name).getFullPathName());

    const struct
    {
        const char* language;
        const char* notStarted;
        const char* notStartedCount;
        const char* count;
    } cases[] = {
        { "C.UTF-8",
          "Not started: ",
          "Not started: 2 files; run the command again to convert them",
          "0 of 3 converted, stopped" },
        { "zh_CN.UTF-8",
          "未开始: ",
          "未开始：2 个文件；再次运行该命令即可转换它们",
          "已转换 0 个，共 3 个，已停止" },
        { "zh_TW.UTF-8",
          "未開始: ",
          "未開始：2 個檔案；再次執行該命令即可轉換它們",
          "已轉換 0 個，共 3 個，已停止" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.language);
        language = c.language;
        const auto rc = temp.file ("rc.txt"), pid = temp.file ("pid.txt"), out = temp.file ("out.txt"),
                   err = temp.file ("err.txt");
        rc.deleteFile();
        qevtest::runShell ("("
                           + commandFor (inputs, temp.file ("slow-bin").getFullPathName() + ":/usr/bin:/bin")
                           + " >" + out.getFullPathName().quoted() + " 2>" + err.getFullPathName().quoted()
                           + " & echo $! >" + pid.getFullPathName().quoted() + "; wait $!; echo $? >"
                           + rc.getFullPathName().quoted() + ") >/dev/null 2>&1 &");

        ASSERT_TRUE (qevtest::pumpUntil ([&] { return !qevtest::processesWith (marker).isEmpty(); }, 20000));
        const auto programId = pid.loadFileAsString().trim().getIntValue();
        ASSERT_GT (programId, 0);
        ASSERT_EQ (::kill (programId, SIGINT), 0);

        ASSERT_TRUE (qevtest::pumpUntil ([&] { return rc.loadFileAsString().trim().isNotEmpty(); }, 20000));
        EXPECT_EQ (rc.loadFileAsString().trim(), "1");
        EXPECT_TRUE (qevtest::processesWith (marker).isEmpty())
            << qevtest::processesWith (marker).joinIntoString ("\n");

        const auto errors = err.loadFileAsString();
        EXPECT_TRUE (errors.contains (juce::String::fromUTF8 (c.notStarted) + inputs[4])) << errors;
        EXPECT_TRUE (errors.contains (juce::String::fromUTF8 (c.notStarted) + inputs[5])) << errors;
        EXPECT_TRUE (errors.contains (juce::String::fromUTF8 (c.notStartedCount) + "\n")) << errors;
        EXPECT_EQ (lastLineOf (errors), juce::String::fromUTF8 (c.count)) << errors;

        // The window's words stay in the window: no Start button here.
        const auto log = out.loadFileAsString();
        EXPECT_TRUE (lastLineOf (log).endsWith ("(" + juce::String::fromUTF8 (c.count) + ")")) << log;

        for (const auto& text : { errors, log })
            for (const auto* windowWord : { "Start", "开始”", "開始」", "list", "列表", "清單" })
                EXPECT_FALSE (text.contains (juce::String::fromUTF8 (windowWord))) << windowWord << "\n"
                                                                                   << text;
    }
}

// stdout ends with one line of its own after the log's entries, with one empty line before
// it at most, and that line gives the count that stderr's last line gives: every input
// named counts, whether the run took it or not. The files in a folder that are not audio
// are no inputs; a line on stderr counts them, in a command line's words.
TEST_F (CommandLine, TheLogEndsWithOneLineWhoseCountStandardErrorRepeats)
{
    makeAudio ("good.wav");
    makeAudio ("album/one.flac");
    makeAudio ("album/two.ogg");
    ASSERT_TRUE (temp.file ("album/cover.jpg").replaceWithText ("no picture"));
    ASSERT_TRUE (temp.file ("bad.mp3").replaceWithText ("this is no mp3"));
    ASSERT_TRUE (temp.file ("notes.txt").replaceWithText ("a text file"));

    const struct
    {
        juce::StringArray arguments;
        int status;
        const char* lastLine;
        const char* count;
    } cases[] = {
        { { "--convert", "good.wav" }, 0, "all done", "1 of 1 converted" },
        { { "--convert", "album" }, 0, "all done", "2 of 2 converted" },
        { { "--convert", "good.wav", "bad.mp3" },
          1,
          "Some files were not converted (1 of 2 converted)",
          "1 of 2 converted" },
        { { "--convert", "good.wav", "notes.txt", "gone.mp3", "bad.mp3" },
          1,
          "Some files were not converted (1 of 4 converted)",
          "1 of 4 converted" },
        { { "--convert", "notes.txt", "gone.txt" },
          1,
          "Some files were not converted (0 of 2 converted)",
          "0 of 2 converted" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto outcome = run (c.arguments);
        EXPECT_EQ (outcome.status, c.status) << outcome.err;
        EXPECT_TRUE (outcome.out.endsWith ("\n")) << outcome.out;
        EXPECT_FALSE (outcome.out.contains ("\n\n\n")) << outcome.out;
        EXPECT_EQ (lastLineOf (outcome.out), c.lastLine) << outcome.out;
        EXPECT_EQ (lastLineOf (outcome.err), c.count) << outcome.err;
    }

    // A file named twice, or named and in a folder named, is one input converted once, with no
    // note about a list.
    makeAudio ("again/three.flac");
    const auto twice = run ({ "--convert", "good.wav", "good.wav", "again", "again/three.flac" });
    EXPECT_EQ (twice.status, 0) << twice.err;
    EXPECT_EQ (lastLineOf (twice.err), "2 of 2 converted") << twice.err;
    EXPECT_EQ (twice.out.retainCharacters ("\n").length(), 2 * 3 + 1) << twice.out;
    EXPECT_FALSE (twice.out.contains ("Skipped")) << twice.out;

    // Into a chosen folder, with a name that was no input at all: the last line counts every
    // name and says where the files are, once; the count stands once.
    ASSERT_TRUE (temp.file ("out").createDirectory());
    const auto chosen = run ({ "--convert", "--output", "out", "good.wav", "notes.txt" });
    EXPECT_EQ (chosen.status, 1) << chosen.err;
    EXPECT_EQ (lastLineOf (chosen.out),
               "Some files were not converted (1 of 2 converted). The files converted are written to "
                   + temp.file ("out").getFullPathName() + "; the others are not")
        << chosen.out;
    EXPECT_EQ (chosen.out.indexOf (temp.file ("out").getFullPathName() + ";"),
               chosen.out.lastIndexOf (temp.file ("out").getFullPathName() + ";"))
        << chosen.out;
    EXPECT_FALSE (chosen.out.contains ("Everything is written")) << chosen.out;
    EXPECT_EQ (chosen.out.indexOf ("1 of 2"), chosen.out.lastIndexOf ("1 of 2")) << chosen.out;

    const auto folder = run ({ "--convert", "album" });
    EXPECT_TRUE (folder.err.contains ("Left out (not an audio or video format):\n    "
                                      + temp.file ("album/cover.jpg").getFullPathName() + "\n"))
        << folder.err;
    EXPECT_FALSE (folder.err.contains ("list")) << folder.err;
}

// --quiet: nothing at all when every file was converted; otherwise each file that was not,
// with its reason, and nothing else.
TEST_F (CommandLine, QuietPrintsOnlyWhatWasNotConverted)
{
    makeAudio ("good.wav");
    ASSERT_TRUE (temp.file ("bad.mp3").replaceWithText ("this is no mp3"));

    makeAudio ("album/one.flac");
    ASSERT_TRUE (temp.file ("album/cover.jpg").replaceWithText ("no picture"));

    const auto allConverted = run ({ "--convert", "--quiet", "good.wav", "album" });
    EXPECT_EQ (allConverted.status, 0) << allConverted.err;
    EXPECT_EQ (allConverted.out, "");
    EXPECT_EQ (allConverted.err, "");

    const auto some = run ({ "--convert", "-q", "good.wav", "bad.mp3", "notes.txt" });
    EXPECT_EQ (some.status, 1);
    EXPECT_EQ (some.out, "");

    juce::StringArray lines;
    lines.addLines (some.err.trimEnd());
    ASSERT_EQ (lines.size(), 4) << some.err;
    EXPECT_EQ (lines[0], "Not converted: " + temp.file ("notes.txt").getFullPathName());
    EXPECT_EQ (lines[1], "    no such file");
    EXPECT_EQ (lines[2], "Not converted: " + temp.file ("bad.mp3").getFullPathName());
    // Said once: the reason alone, not "Not converted" again.
    EXPECT_TRUE (lines[3].startsWith ("    exit code")) << lines[3];
}

TEST_F (CommandLine, AClippedFileIsNamedEvenWhenQuiet)
{
    const auto hot = temp.file ("hot.wav");
    ASSERT_EQ (
        qevtest::runShell (
            "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=1.3335*sin(2*PI*1000*t):s=44100:d=0.5' "
            "-c:a pcm_f32le -y "
            + hot.getFullPathName().quoted()),
        0);
    makeAudio ("calm.wav");

    const auto quiet = run ({ "--convert", "-q", "--preset", "default", "hot.wav", "calm.wav" });
    EXPECT_EQ (quiet.status, 0) << "a clipped file is converted";
    EXPECT_EQ (quiet.out, "");

    juce::StringArray lines;
    lines.addLines (quiet.err.trimEnd());
    ASSERT_EQ (lines.size(), 2) << quiet.err;
    EXPECT_EQ (lines[0], "Clipped: " + hot.getFullPathName());
    EXPECT_TRUE (lines[1].startsWith ("    ")
                 && lines[1].endsWith (" samples clipped (peak +2.5 dBFS): a gain of -3 dB avoids it"))
        << lines[1];

    const auto told = run ({ "--convert", "--preset", "default", "hot.wav", "calm.wav" });
    EXPECT_EQ (told.status, 0);
    EXPECT_EQ (lastLineOf (told.out), "all done. Files clipped: 1 (see the log)");
    EXPECT_TRUE (told.out.contains (lines[1].trim())) << "the hot file's block says it";
}

// FFmpeg's command carries the gain with one decimal: a finer --gain is rounded to it, halves
// away from zero as the window's box does, and the user is told; the output is the rounded
// gain's, byte for byte.
TEST_F (CommandLine, AGainFinerThanATenthIsRoundedAndSaid)
{
    makeAudio ("in.wav");
    const auto output = ConversionCommand::outputFileFor (temp.file ("in.wav"));
    std::map<juce::String, juce::MemoryBlock> outputs;

    for (const juce::String gain : { "-0.25", "-0.3", "-0.2" })
    {
        SCOPED_TRACE (gain.toStdString());
        const auto outcome = run ({ "--convert", "--preset", "default", "--gain", gain, "in.wav" });
        EXPECT_EQ (outcome.status, 0) << outcome.err;
        EXPECT_EQ (
            outcome.err.contains (
                "QevFormatConverter: --gain -0.25 is applied as -0.3 dB: the gain goes in steps of 0.1 dB\n"),
            gain == "-0.25")
            << outcome.err;
        ASSERT_TRUE (output.loadFileAsData (outputs[gain]));
    }

    EXPECT_TRUE (outputs["-0.25"] == outputs["-0.3"]);
    EXPECT_FALSE (outputs["-0.25"] == outputs["-0.2"]);

    // Beyond the range it is still bad usage, rounded or not.
    const auto below = run ({ "--convert", "--preset", "default", "--gain", "-24.06", "in.wav" });
    EXPECT_EQ (below.status, 2);
    EXPECT_TRUE (below.err.contains ("--gain takes decibels from -24 to 0, not \"-24.06\"")) << below.err;
}

// The way back: what FFmpeg's own command writes, sample for sample.
TEST_F (CommandLine, FFmpegResamplerGivesTheSamplesOfTheEarlierCommand)
{
    const auto input = temp.file ("tone.wav");
    ASSERT_EQ (
        qevtest::runShell (
            "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=0.5*sin(2*PI*7900*t):s=48000:d=0.5' "
            "-c:a pcm_s24le -y "
            + input.getFullPathName().quoted()),
        0);
    const auto earlier = temp.file ("earlier.wav");
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -i " + input.getFullPathName().quoted()
                                  + " -ac 1 -acodec pcm_s16le -ar 16000 -af volume=0.0dB -f wav -y "
                                  + earlier.getFullPathName().quoted()),
               0);

    const auto samplesOf = [] (const juce::File& wav)
    {
        juce::MemoryBlock bytes;
        wav.loadFileAsData (bytes);
        const auto* begin = static_cast<const char*> (bytes.getData());
        const auto* end = begin + bytes.getSize();
        const char tag[] = "data";
        const auto* found = std::search (begin, end, tag, tag + 4);
        return found + 8 > end ? juce::MemoryBlock()
                               : juce::MemoryBlock (found + 8, (size_t) (end - found - 8));
    };
    const auto output = temp.file ("QEV_Wav/tone.wav");

    for (const bool wayBack : { true, false })
    {
        SCOPED_TRACE (wayBack);
        juce::StringArray arguments{ "--convert", "-q", "--preset", "default", "--sample-rate", "16000" };
        if (wayBack)
            arguments.add ("--ffmpeg-resampler");

        arguments.add ("tone.wav");
        const auto outcome = run (arguments);
        ASSERT_EQ (outcome.status, 0) << outcome.err;
        EXPECT_EQ (samplesOf (output) == samplesOf (earlier), wayBack);
    }
}

// `--convert … | head -n 1`: the reader goes away after the first line. The conversions go
// on to the end, stderr says once that the log could not be written, the status is the
// run's, and no child is left behind, running or unreaped. Two at a time, so that an FFmpeg
// runs when the first write fails. The test process takes the program's orphans (a
// subreaper), so that any child the program left would show here.
TEST_F (CommandLine, AClosedStandardOutputEndsTheLogNotTheRun)
{
    juce::Array<juce::File> inputs;
    for (int i = 1; i <= 6; ++i)
        inputs.add (makeAudio ("album/song " + juce::String (i) + ".flac"));

    ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto rc = temp.file ("rc.txt"), err = temp.file ("err.txt"), head = temp.file ("head.txt");
    const auto status = qevtest::runShell (
        "{ (" + commandFor ({ "--convert", "--jobs", "2", "album" }, "/usr/bin:/bin") + ") 2>"
        + err.getFullPathName().quoted() + "; echo $? >" + rc.getFullPathName().quoted() + "; } | head -n 1 >"
        + head.getFullPathName().quoted());
    EXPECT_EQ (status, 0);

    juce::StringArray leftBehind;
    for (const auto& process : qevtest::allProcesses())
        if (process.parentPid == (int) ::getpid())
            leftBehind.add (juce::String (process.pid) + " " + juce::String::charToString (process.state));

    ::prctl (PR_SET_CHILD_SUBREAPER, 0);

    EXPECT_EQ (rc.loadFileAsString().trim(), "0");
    EXPECT_TRUE (head.loadFileAsString().startsWith ("Converting: ")) << head.loadFileAsString();
    EXPECT_TRUE (leftBehind.isEmpty()) << leftBehind.joinIntoString ("\n");

    for (const auto& input : inputs)
        EXPECT_EQ (formatOf (ConversionCommand::outputFileFor (input)), "3 2 44100")
            << input.getFullPathName();

    const auto errors = err.loadFileAsString();
    const juce::String notice = "The log could not be written to standard output: Broken pipe\n";
    EXPECT_TRUE (errors.contains (notice)) << errors;
    EXPECT_EQ (errors.indexOf (notice), errors.lastIndexOf (notice)) << errors;
    EXPECT_EQ (lastLineOf (errors), "6 of 6 converted") << errors;
}

//==============================================================================
// The options are one table (CommandLineMode::options): --help is made from it, and the
// manual page and the bash completion must offer every option in it and no other.

juce::StringArray namesIn (const std::vector<CommandLineMode::Option>& options)
{
    juce::StringArray names;

    for (const auto& option : options)
    {
        names.add (option.name);
        if (option.shortName != nullptr)
            names.add (option.shortName);
    }

    names.sort (false);
    return names;
}

juce::String manualPageSource()
{
    return juce::File (QEV_SOURCE_DIR).getChildFile ("resources/QevFormatConverter.1.in").loadFileAsString();
}

/** The text of a section of the manual page, from its .SH line to the next. */
juce::String manualSection (const juce::String& page, const juce::String& title)
{
    return page.fromFirstOccurrenceOf ("\n.SH " + title + "\n", false, false)
        .upToFirstOccurrenceOf ("\n.SH ", false, false);
}

TEST (ManualPage, DocumentsEveryOptionOfTheProgramAndNoOther)
{
    const auto options = manualSection (manualPageSource(), "OPTIONS");
    juce::StringArray lines, documented;
    lines.addLines (options);

    // Each option is the tag of a .TP item: the line after it, as ".BI \-\-jobs " n"".
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == ".TP")
            for (const auto& token :
                 juce::StringArray::fromTokens (lines[i + 1].replace ("\\-", "-"), " ,\"", ""))
                if (token.startsWith ("-"))
                    documented.add (token);

    documented.sort (false);
    EXPECT_EQ (documented.joinIntoString (" "), namesIn (CommandLineMode::options()).joinIntoString (" "));
}

// Each example is a paragraph of its own, and every signal that stops a run is named.
TEST (ManualPage, SetsEveryExampleApartAndNamesTheSignalsThatStop)
{
    const auto page = manualPageSource();
    const auto examples = manualSection (page, "EXAMPLES");
    juce::StringArray lines;
    lines.addLines (examples);

    for (int i = 0; i + 1 < lines.size(); ++i)
    {
        if (lines[i] == ".RE")
        {
            EXPECT_EQ (lines[i + 1], ".PP") << "no paragraph break before: " << lines[i + 2];
        }
    }

    for (const auto* signal : { "SIGINT", "SIGTERM", "SIGHUP" })
        EXPECT_TRUE (manualSection (page, "DESCRIPTION").contains (signal)) << signal;
}

TEST (ManualPage, HasTheSectionsOfBothModesAndManFindsNoFault)
{
    const auto page = manualPageSource();

    for (const auto* section :
         { "NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES" })
        EXPECT_TRUE (page.contains ("\n.SH " + juce::String (section) + "\n")) << section;

    const auto synopsis = manualSection (page, "SYNOPSIS");
    EXPECT_TRUE (synopsis.contains (".B QevFormatConverter\n.RI [ file | folder ...]")) << synopsis;
    EXPECT_TRUE (synopsis.contains (".B QevFormatConverter \\-\\-convert\n")) << synopsis;

    for (const auto status :
         { CommandLineMode::allConverted, CommandLineMode::someNotConverted, CommandLineMode::badUsage })
        EXPECT_TRUE (
            manualSection (page, "EXIT STATUS").contains (".B " + juce::String ((int) status) + "\n"));

    // gettext's order.
    const auto environment = manualSection (page, "ENVIRONMENT");
    int last = -1;
    for (const auto* variable : { ".B LANGUAGE\n", ".B LC_ALL\n", ".B LC_MESSAGES\n", ".B LANG\n" })
    {
        const auto at = environment.indexOf (variable);
        EXPECT_GT (at, last) << variable;
        last = at;
    }

    EXPECT_TRUE (manualSection (page, "FILES").contains ("QEV/QevFormatConverter/config.json"));
    EXPECT_TRUE (manualSection (page, "EXAMPLES").contains ("parallel \\-\\-sshlogin"));

    qevtest::TempFolder temp;
    const auto configured = temp.file ("QevFormatConverter.1");
    ASSERT_TRUE (
        configured.replaceWithText (page.replace ("@PROJECT_VERSION@", JUCE_APPLICATION_VERSION_STRING)));
    juce::String warnings;
    EXPECT_EQ (qevtest::runShell ("man --warnings -E UTF-8 -l " + configured.getFullPathName().quoted()
                                      + " 2>&1 >/dev/null",
                                  &warnings),
               0);
    EXPECT_EQ (warnings, "");
}

TEST_F (CommandLine, HelpShowsEveryOptionOfTheTable)
{
    const auto help = run ({ "--help" });
    juce::StringArray lines, shown;
    lines.addLines (help.out);

    for (const auto& line : lines)
        if (line.startsWith ("  -"))
            for (const auto& token :
                 juce::StringArray::fromTokens (line.trim().upToFirstOccurrenceOf ("  ", false, false),
                                                " ,",
                                                ""))
                if (token.startsWith ("-"))
                    shown.add (token);

    shown.sort (false);
    EXPECT_EQ (shown.joinIntoString (" "), namesIn (CommandLineMode::options()).joinIntoString (" "));
}

/** bash's completion of the installed script, run as bash runs it on Tab: in a child shell,
    in the folder "music", with the program found on the PATH as "QevFormatConverter".
*/
class Completion : public CommandLine
{
protected:
    Completion()
    {
        temp.file ("music/my folder").createDirectory();
        temp.file ("music/my song.flac").replaceWithText ("");
        temp.file ("music/other.mp3").replaceWithText ("");
        temp.file ("bin").createDirectory();
        juce::File (QEV_APP_EXECUTABLE).createSymbolicLink (temp.file ("bin/QevFormatConverter"), true);
    }

    /** What Tab offers for the last of the words (as typed, quotes and all), sorted. */
    juce::String offered (const juce::StringArray& words)
    {
        juce::String array;
        for (const auto& word : words)
            array << " '" << word.replace ("'", "'\\''") << "'"; // as typed: quotes stay in the word

        const auto script =
            juce::File (QEV_SOURCE_DIR).getChildFile ("resources/completion/QevFormatConverter.bash");
        const auto tab = temp.file ("tab.sh");
        tab.replaceWithText ("source " + script.getFullPathName().quoted ('\'')
                                 + "\nCOMP_WORDS=(QevFormatConverter" + array
                                 + ")\nCOMP_CWORD=" + juce::String (words.size())
                                 + "\n_QevFormatConverter\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n",
                             false,
                             false,
                             "\n");

        juce::String output;
        qevtest::runShell ("cd " + temp.file ("music").getFullPathName().quoted()
                               + " && env -u XDG_CONFIG_HOME HOME="
                               + temp.file ("home").getFullPathName().quoted()
                               + " PATH=" + (temp.file ("bin").getFullPathName() + ":/usr/bin:/bin").quoted()
                               + " LANG=C.UTF-8 bash " + tab.getFullPathName().quoted(),
                           &output);

        juce::StringArray lines;
        lines.addLines (output.trimEnd());
        lines.sort (false);
        return lines.joinIntoString (" | ");
    }

    void writeConfig (const juce::String& text)
    {
        const auto config = temp.file ("home/.config/QEV/QevFormatConverter/config.json");
        config.getParentDirectory().createDirectory();
        ASSERT_TRUE (config.replaceWithText (text));
    }
};

TEST_F (Completion, OffersEveryOptionOfTheTableWhereItMayStand)
{
    juce::StringArray first, afterConvert;
    for (const auto& option : CommandLineMode::options())
    {
        if (option.place != CommandLineMode::Place::afterFirst)
            first.add (option.name);
        if (option.place != CommandLineMode::Place::first)
            afterConvert.add (option.name);
    }

    first.sort (false);
    afterConvert.sort (false);
    EXPECT_EQ (offered ({ "-" }), first.joinIntoString (" | "));
    EXPECT_EQ (offered ({ "--convert", "--" }), afterConvert.joinIntoString (" | "));

    // Together, every long option of the table.
    juce::StringArray all (first);
    all.mergeArray (afterConvert);
    for (const auto& option : CommandLineMode::options())
        EXPECT_TRUE (all.contains (option.name)) << option.name;
}

TEST_F (Completion, OffersTheValuesOfEachOptionAndNamesWithSpaces)
{
    const struct
    {
        juce::StringArray words;
        const char* offers;
    } cases[] = {
        { { "--convert", "--preset", "" }, "Vozazi | default" },
        { { "--convert", "--preset", "=", "V" }, "Vozazi" },
        { { "--convert", "--preset", "=" }, "Vozazi | default" },
        { { "--convert", "--quiet", "--channels", "" }, "mono | stereo" },
        { { "--convert", "--bit-depth", "" }, "16 | 24 | 32" },
        { { "--convert", "--sample-rate", "4" }, "44100 | 48000" },
        { { "--convert", "--gain", "" }, "" },
        { { "--convert", "--loudness", "" }, "album | off | track" },
        { { "" }, "my folder | my song.flac | other.mp3" },
        { { "--convert", "my\\ s" }, "my song.flac" },
        { { "--convert", "'my f" }, "my folder" },
        { { "--convert", "\"my" }, "my folder | my song.flac" },
        { { "--convert", "--preset", "Vozazi", "o" }, "other.mp3" },
        { { "--convert", "--", "-" }, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (offered (c.words), c.offers) << c.words.joinIntoString (" ");

    juce::StringArray jobs;
    for (int n = 1; n <= ConversionSession::maximumNumJobs(); ++n)
        jobs.add (juce::String (n));

    jobs.sort (false);
    EXPECT_EQ (offered ({ "--convert", "--jobs", "" }), jobs.joinIntoString (" | "));
}

// The choices come from the user's own config.json when the program can use it, from the
// built-in catalogue when it cannot, as a run would take them.
TEST_F (Completion, OffersTheChoicesOfTheUsersOwnCatalogue)
{
    writeConfig (
        R"({"samplerate":{"default":0,"value":[{"text":"12345","code":"-ar 12345"},)"
        R"({"text":"54321","code":"-ar 54321"}]},"bit":{"default":0,"value":[{"text":"8","code":"-acodec pcm_u8"}]},)"
        R"("channel":{"default":0,"value":[{"text":"quad","code":"-ac 4"}]}})");
    EXPECT_EQ (offered ({ "--convert", "--sample-rate", "" }), "12345 | 54321");
    EXPECT_EQ (offered ({ "--convert", "--bit-depth", "" }), "8");
    EXPECT_EQ (offered ({ "--convert", "--channels", "" }), "quad");

    writeConfig ("{ this is no JSON");
    EXPECT_EQ (offered ({ "--convert", "--channels", "" }), "mono | stereo");
    EXPECT_TRUE (offered ({ "--convert", "--sample-rate", "" }).contains ("44100"));

    writeConfig (R"({"samplerate":{"value":[]},"bit":{},"channel":7})");
    EXPECT_EQ (offered ({ "--convert", "--bit-depth", "" }), "16 | 24 | 32");
}

// The parsing itself, in process.
// --update: a second run leaves what is up to date, says so, and counts it; a touched input
// converts again; without it, everything converts as before. Two processes at once share
// the records in the cache folder of HOME.
TEST_F (CommandLine, UpdateConvertsOnlyNewAndChangedFilesAndCountsTheRest)
{
    const auto first = makeAudio ("music/first.flac");
    const auto second = makeAudio ("music/second.mp3");
    const auto other = makeAudio ("more/other.ogg");
    const auto records = temp.file ("home/.cache/QEV/QevFormatConverter/records");

    const auto firstRun = run ({ "--convert", "--update", "music" });
    EXPECT_EQ (firstRun.status, 0) << firstRun.err;
    EXPECT_TRUE (firstRun.err.contains ("2 of 2 converted\n")) << firstRun.err;
    EXPECT_EQ (records.findChildFiles (juce::File::findFiles, true).size(), 2);

    const auto outputTime = ConversionCommand::outputFileFor (first).getLastModificationTime();
    const auto secondRun = run ({ "--convert", "--update", "music" });
    EXPECT_EQ (secondRun.status, 0) << secondRun.err;
    EXPECT_TRUE (secondRun.err.contains ("0 of 2 converted, 2 up to date\n")) << secondRun.err;
    EXPECT_TRUE (secondRun.out.contains ("Up to date: " + first.getFullPathName() + "\n")) << secondRun.out;
    EXPECT_TRUE (secondRun.out.contains ("Up to date: " + second.getFullPathName() + "\n")) << secondRun.out;
    EXPECT_TRUE (secondRun.out.contains ("all done (0 converted, 2 up to date)")) << secondRun.out;
    EXPECT_FALSE (secondRun.out.contains ("Converting")) << secondRun.out;
    EXPECT_EQ (ConversionCommand::outputFileFor (first).getLastModificationTime(), outputTime);

    ASSERT_EQ (qevtest::runShell ("touch -d '2003-04-05' " + second.getFullPathName().quoted()), 0);
    const auto touchedRun = run ({ "--convert", "--update", "--quiet", "music" });
    EXPECT_EQ (touchedRun.status, 0) << touchedRun.err;
    // --quiet names only what was not converted: here nothing.
    EXPECT_EQ (touchedRun.err, "");

    // Without --update, as before: every file, and the count as before.
    const auto everything = run ({ "--convert", "music" });
    EXPECT_TRUE (everything.err.contains ("2 of 2 converted\n")) << everything.err;
    EXPECT_FALSE (everything.out.contains ("Up to date")) << everything.out;

    // Two at once on two folders, then both again: each process's records are whole.
    records.deleteRecursively();
    // Each in a subshell of its own: commandFor ends in exec.
    const auto inBackground = "("
                              + commandFor ({ "--convert", "--update", "--quiet", "music" }, "/usr/bin:/bin")
                              + ") >/dev/null 2>&1 & ";
    const auto inFront = "(" + commandFor ({ "--convert", "--update", "--quiet", "more" }, "/usr/bin:/bin")
                         + ") >/dev/null 2>&1; status=$?; wait $! && exit $status";
    ASSERT_EQ (qevtest::runShell (inBackground + inFront), 0);
    const auto bothAgain = run ({ "--convert", "--update", "music", "more" });
    EXPECT_EQ (bothAgain.status, 0) << bothAgain.err;
    EXPECT_TRUE (bothAgain.err.endsWith ("\n0 of 3 converted, 3 up to date\n"))
        << bothAgain.err << bothAgain.out;
    juce::ignoreUnused (other);
}

// Into a chosen folder, inputs of two folders, or of names the card cannot hold, meet in one
// output name: the block of the file that replaces another input's output says which, with
// or without --update. Not when the same input converts again, nor when the old output was
// gone already.
TEST_F (CommandLine, ReplacingTheOutputOfAnotherInputIsSaid)
{
    const auto plain = makeAudio ("d1/a_b.flac").getFullPathName();
    const auto odd = makeAudio ("d2/a:b.flac").getFullPathName();
    const auto output = temp.file ("out/a_b.wav");
    ASSERT_TRUE (output.getParentDirectory().createDirectory());

    // An output another program wrote in the place of the one converted is no conversion of
    // the input noted.
    enum class Before
    {
        nothing,
        outputDeleted,
        outputOverwritten
    };

    const struct
    {
        const char* what;
        juce::String input;
        bool update;
        Before before;
        juce::String earlier; ///< the input the block names, or empty: no such line
    } runs[] = {
        { "the first", plain, false, Before::nothing, {} },
        { "another input", odd, false, Before::nothing, plain },
        { "the same input again", odd, false, Before::nothing, {} },
        { "another input, --update", plain, true, Before::nothing, odd },
        { "another input over an output gone", odd, true, Before::outputDeleted, {} },
        { "another input over an output another program wrote", plain, false, Before::outputOverwritten, {} },
    };

    for (const auto& r : runs)
    {
        if (r.before == Before::outputDeleted)
        {
            ASSERT_TRUE (output.deleteFile());
        }
        else if (r.before == Before::outputOverwritten)
        {
            ASSERT_TRUE (output.replaceWithText ("not a conversion"));
        }

        juce::StringArray arguments{ "--convert", "--output", "out" };
        if (r.update)
            arguments.add ("--update");
        arguments.add (r.input);

        const auto outcome = run (arguments);
        ASSERT_EQ (outcome.status, 0) << r.what << "\n" << outcome.err << outcome.out;
        ASSERT_TRUE (output.existsAsFile()) << r.what;

        if (r.earlier.isEmpty())
        {
            EXPECT_FALSE (outcome.out.contains ("replaces")) << r.what << "\n" << outcome.out;
            continue;
        }

        EXPECT_TRUE (
            outcome.out.contains ("Converting: " + r.input + " => " + output.getFullPathName() + "\n")
            && outcome.out.contains ("\nreplaces a_b.wav, converted earlier from " + r.earlier + "\n"))
            << r.what << "\n"
            << outcome.out;
    }
}

// The parser checks every argument before anything runs: what it refuses, with what it
// says after the reason, and the folders it makes full paths.
TEST (CommandLineParsing, ChecksFoldersAndNumbersAndSaysWhatFollowsTheReason)
{
    qevtest::TempFolder temp;
    const auto card = temp.file ("card"), album = temp.file ("album");
    ASSERT_TRUE (card.createDirectory());
    ASSERT_TRUE (album.createDirectory());
    ASSERT_TRUE (temp.file ("file.flac").replaceWithText ("x"));
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (temp.get().setAsCurrentWorkingDirectory());

    using Then = CommandLineMode::UsageError::Then;
    const struct
    {
        juce::StringArray arguments;
        const char* why; // nullptr: accepted
        Then then;
    } cases[] = {
        { { "--jobs", "2", "--convert", "a.wav" },
          "--convert comes first; --jobs is one of its options",
          Then::usage },
        { { "a.wav", "--convert" }, "--convert comes first", Then::usage },
        { { "--convert", "--bogus", "a.wav" }, "unknown option --bogus", Then::tryHelp },
        { { "--convert", "--jobs", "0", "a.wav" }, "--jobs takes a number from 1 to", Then::nothing },
        { { "--convert", "--jobs", "2x", "a.wav" }, "--jobs takes a number from 1 to", Then::nothing },
        { { "--convert", "--output", "nowhere", "a.wav" },
          "--output \"nowhere\" is not a folder",
          Then::nothing },
        { { "--convert", "--output", "file.flac", "a.wav" },
          "--output \"file.flac\" is not a folder",
          Then::nothing },
        { { "--fix", "nowhere" }, "--fix \"nowhere\" is not a folder", Then::nothing },
        { { "--check", "file.flac" }, "--check \"file.flac\" is not a folder", Then::nothing },
        // --check reads no --jobs, and --help asks for nothing to be checked.
        { { "--check", "card", "--jobs", "0" }, nullptr, Then::tryHelp },
        { { "--convert", "--output", "nowhere", "--help" }, nullptr, Then::tryHelp },
        { { "--convert", "--jobs", "1", "--output", "album", "a.wav" }, nullptr, Then::tryHelp },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        CommandLineMode::Request request;
        CommandLineMode::UsageError error;
        const bool usable = CommandLineMode::parse (c.arguments, request, error);

        EXPECT_EQ (usable, c.why == nullptr) << error.why;

        if (c.why != nullptr)
        {
            EXPECT_TRUE (error.why.startsWith (c.why)) << error.why;
            EXPECT_EQ (error.then, c.then);
        }
    }

    // The folders given relative to the working folder come out as full paths.
    CommandLineMode::Request request;
    CommandLineMode::UsageError error;
    ASSERT_TRUE (CommandLineMode::parse ({ "--convert", "--output", "album", "a.wav" }, request, error))
        << error.why;
    EXPECT_EQ (request.output, album.getFullPathName());
    ASSERT_TRUE (CommandLineMode::parse ({ "--fix", "card" }, request, error)) << error.why;
    EXPECT_EQ (request.card, card.getFullPathName());

    previous.setAsCurrentWorkingDirectory();
}

// On a terminal, standard error says how far the run's preparation is, in the bar's place,
// until the first file starts: here the room check onto a small FAT card waits a second for
// each probing FFmpeg.
TEST_F (CommandLine, OnATerminalSaysHowFarThePreparationIsUntilTheFirstFileStarts)
{
    qevtest::FatCard card (temp.file ("place"), qevtest::CardFormat::fat, "", 16384);

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    // Ogg inputs say nothing of their length in their first bytes: the room check asks FFmpeg.
    juce::StringArray arguments{ "--convert", "--output", card.mountPoint.getFullPathName() };

    for (int i = 1; i <= 3; ++i)
        arguments.add (makeAudio ("in/track" + juce::String (i) + ".ogg", 1.0).getFullPathName());

    qevtest::writeScript (
        temp.file ("bin/ffmpeg"),
        "case \"$*\" in *-hide_banner*) /bin/sleep 1;; esac\nexec /usr/bin/ffmpeg \"$@\"\n");
    const auto runIt = qevtest::writeScript (
        temp.file ("run.sh"),
        commandFor (arguments, temp.file ("bin").getFullPathName() + ":/usr/bin:/bin") + " >/dev/null\n");
    const auto terminal = temp.file ("terminal.txt");

    // script(1) gives the program a terminal, and writes what it shows.
    ASSERT_EQ (qevtest::runShell ("script -qec " + runIt.getFullPathName().quoted() + " /dev/null >"
                                  + terminal.getFullPathName().quoted()),
               0)
        << terminal.loadFileAsString();

    const auto shown = terminal.loadFileAsString();
    const auto preparing = shown.indexOf ("\r\x1b[KPreparing: 0 of 3 files weighed");
    EXPECT_GE (preparing, 0) << shown;
    EXPECT_LT (preparing, shown.indexOf ("\r\x1b[K[")) << "before the first file's bar: " << shown;
    EXPECT_TRUE (shown.trimEnd().endsWith ("3 of 3 converted")) << shown;
}

TEST (CommandLineParsing, SeparatesOptionsValuesAndInputs)
{
    CommandLineMode::Request request;
    CommandLineMode::UsageError error;

    ASSERT_TRUE (CommandLineMode::parse (
        { "--convert", "--gain=-3", "--channels", "mono", "a.wav", "--", "--odd name.wav" },
        request,
        error))
        << error.why;
    EXPECT_EQ (request.gain, "-3");
    EXPECT_EQ (request.channels, "mono");
    EXPECT_EQ (request.inputs, juce::StringArray ("a.wav", "--odd name.wav"));
    EXPECT_FALSE (request.update);

    ASSERT_TRUE (CommandLineMode::parse ({ "--convert", "--update", "a.wav" }, request, error)) << error.why;
    EXPECT_TRUE (request.update);
    EXPECT_TRUE (CommandLineMode::usage().contains ("--update")) << "--help names it";

    EXPECT_TRUE (CommandLineMode::isRequested ({ "--convert", "x" }));
    EXPECT_TRUE (CommandLineMode::isRequested ({ "--version" }));
    EXPECT_TRUE (CommandLineMode::isRequested ({ "--complete", "" }));
    // An option of --convert before it: the mode was meant (and run() refuses it), not the window.
    EXPECT_TRUE (CommandLineMode::isRequested ({ "--quiet", "x" }));
    EXPECT_TRUE (CommandLineMode::isRequested ({ "x", "--convert" }));
    EXPECT_FALSE (CommandLineMode::isRequested ({ "/music/song.flac" }));
    EXPECT_FALSE (CommandLineMode::isRequested ({}));
}
} // namespace

// --dry-run says what the run would do, with every option of --convert (--update among them),
// exits as a run that succeeds, and leaves everything as it was: no output, no QEV_Wav or
// chosen folder made, no record, no note of which input made an output.
TEST_F (CommandLine, DryRunSaysThePlanAndChangesNothing)
{
    const auto first = makeAudio ("music/first.flac");
    const auto second = makeAudio ("music/second.mp3");
    const auto cache = temp.file ("home/.cache/QEV/QevFormatConverter");

    const auto before = run ({ "--convert", "--update", "--dry-run", "music" });
    EXPECT_EQ (before.status, 0) << before.err;
    EXPECT_TRUE (
        before.out.startsWith ("Preview: what a run would do. Nothing was changed.\n\nTo convert: 2 files\n"))
        << before.out;
    EXPECT_TRUE (before.out.contains ("  " + first.getFullPathName() + " => "
                                      + ConversionCommand::outputFileFor (first).getFullPathName()
                                      + "\n    (new)\n"))
        << before.out;
    EXPECT_TRUE (before.out.contains ("Room on ")) << before.out;
    EXPECT_TRUE (before.err.endsWith (
        "Preview: 2 to convert, 0 up to date, 0 to move, 0 to remove; nothing was changed\n"))
        << before.err;
    EXPECT_FALSE (temp.file ("music/QEV_Wav").exists());
    EXPECT_FALSE (cache.exists());

    // Into a chosen folder that does not exist: it is refused as the run refuses it.
    const auto missing = run ({ "--convert", "--dry-run", "--output", "card", "music" });
    EXPECT_EQ (missing.status, 2) << missing.err;
    EXPECT_FALSE (temp.file ("card").exists());

    ASSERT_EQ (run ({ "--convert", "--update", "--quiet", "music" }).status, 0);
    ASSERT_EQ (qevtest::runShell ("touch -d '2003-04-05' " + second.getFullPathName().quoted()), 0);
    const auto records = cache.findChildFiles (juce::File::findFiles, true);
    const auto outputTime = ConversionCommand::outputFileFor (first).getLastModificationTime();

    const auto changed = run ({ "--convert", "--update", "--dry-run", "music" });
    EXPECT_EQ (changed.status, 0) << changed.err;
    EXPECT_TRUE (changed.out.contains ("To convert: 1 file\n  " + second.getFullPathName() + " => "
                                       + ConversionCommand::outputFileFor (second).getFullPathName()
                                       + "\n    (the input changed since it was converted: its time)\n"))
        << changed.out;
    EXPECT_TRUE (changed.out.contains ("Up to date: " + first.getFullPathName() + "\n")) << changed.out;

    const auto louder = run ({ "--convert", "--update", "--dry-run", "--gain", "-3", "music" });
    EXPECT_TRUE (louder.out.contains ("To convert: 2 files\n")) << louder.out;
    EXPECT_TRUE (louder.out.contains ("(the gain changed from -20.0 dB to -3.0 dB)")) << louder.out;

    // --quiet leaves out the count on stderr, not the plan, which is what was asked for.
    const auto quiet = run ({ "--convert", "--dry-run", "--quiet", "music" });
    EXPECT_EQ (quiet.status, 0);
    EXPECT_EQ (quiet.err, "");
    EXPECT_TRUE (quiet.out.contains ("(its output is written again: every file is converted)")) << quiet.out;

    EXPECT_EQ (cache.findChildFiles (juce::File::findFiles, true), records);
    EXPECT_EQ (ConversionCommand::outputFileFor (first).getLastModificationTime(), outputTime);

    const auto misplaced = run ({ "--dry-run", "--convert", "music" });
    EXPECT_EQ (misplaced.status, 2) << misplaced.err;
    EXPECT_TRUE (misplaced.err.contains ("--dry-run is one of its options")) << misplaced.err;
}
