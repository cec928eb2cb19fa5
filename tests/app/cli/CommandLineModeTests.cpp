// QevFormatConverter --convert as a user's script runs it: the built program as a child
// process, with no display, a HOME of its own and a chosen search path.

#include "ProcessProbe.h"

#include <CommandLineMode.h>
#include <ConversionCommand.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <csignal>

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

    juce::String commandFor (const juce::StringArray& arguments, const juce::String& path) const
    {
        juce::String command = "cd " + temp.get().getFullPathName().quoted()
                               + " && exec env -u DISPLAY -u XDG_CACHE_HOME HOME="
                               + temp.file ("home").getFullPathName().quoted() + " PATH=" + path.quoted()
                               + " LANG=C.UTF-8 " + juce::String (QEV_APP_EXECUTABLE).quoted();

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

    qevtest::TempFolder temp;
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

TEST_F (CommandLine, InterruptStopsLikeStopAndListsTheFilesNotStarted)
{
    const auto marker = "43." + juce::String (juce::Random().nextInt ({ 100000, 999999 }));
    qevtest::writeScript (temp.file ("slow-bin/ffmpeg"), "/bin/sleep " + marker + "\n");

    juce::StringArray inputs{ "--convert", "--jobs", "1" };
    for (const auto* name : { "one.wav", "two.wav", "three.wav" })
        inputs.add (makeAudio (name).getFullPathName());

    const auto rc = temp.file ("rc.txt"), pid = temp.file ("pid.txt"), err = temp.file ("err.txt");
    qevtest::runShell ("(" + commandFor (inputs, temp.file ("slow-bin").getFullPathName() + ":/usr/bin:/bin")
                       + " >/dev/null 2>" + err.getFullPathName().quoted() + " & echo $! >"
                       + pid.getFullPathName().quoted() + "; wait $!; echo $? >"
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
    EXPECT_TRUE (errors.contains ("Not converted: " + inputs[3])) << errors;
    EXPECT_TRUE (errors.contains ("Not started: " + inputs[4])) << errors;
    EXPECT_TRUE (errors.contains ("Not started: " + inputs[5])) << errors;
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
    EXPECT_TRUE (touchedRun.err.endsWith ("\n1 of 2 converted, 1 up to date\n")) << touchedRun.err;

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

TEST (CommandLineParsing, SeparatesOptionsValuesAndInputs)
{
    CommandLineMode::Request request;
    juce::String error;

    ASSERT_TRUE (CommandLineMode::parse (
        { "--convert", "--gain=-3", "--channels", "mono", "a.wav", "--", "--odd name.wav" },
        request,
        error))
        << error;
    EXPECT_EQ (request.gain, "-3");
    EXPECT_EQ (request.channels, "mono");
    EXPECT_EQ (request.inputs, juce::StringArray ("a.wav", "--odd name.wav"));
    EXPECT_FALSE (request.update);

    ASSERT_TRUE (CommandLineMode::parse ({ "--convert", "--update", "a.wav" }, request, error)) << error;
    EXPECT_TRUE (request.update);
    EXPECT_TRUE (CommandLineMode::usage().contains ("--update")) << "--help names it";

    EXPECT_TRUE (CommandLineMode::isRequested ({ "--convert", "x" }));
    EXPECT_TRUE (CommandLineMode::isRequested ({ "--version" }));
    EXPECT_FALSE (CommandLineMode::isRequested ({ "/music/song.flac" }));
    EXPECT_FALSE (CommandLineMode::isRequested ({}));
}
} // namespace
