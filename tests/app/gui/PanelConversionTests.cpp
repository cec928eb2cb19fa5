#include "Application.h"
#include "SoundQuality.h"
#include "MainContentComponentTestAccess.h"
#include "OptionCatalogue.h"
#include "PanelTestEnvironment.h"
#include "ProcessProbe.h"

#include <ConversionCommand.h>
#include <ConversionReport.h>
#include <InputFileList.h>
#include <cmath>
#include <fcntl.h>
#include <CaseName.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{
// The info line after a full success starts with this. The fixture's wait matches it as a prefix,
// because a count of clipped files or the output folder may follow.
const juce::String allDone = "all done";
const juce::String notConverted = "Some files were not converted";
// Tests compare whole logs with this text, so it must match to the character. A run with an empty
// list logs just this, leading newlines included, and unlike notConvertedLogEnd it has no newline
// at its end.
const juce::String doneText = "\n\nall done!\nYou can check then output files and close this application.";
/** The end of a run that did not convert everything: the info line, and the log's last line. */
juce::String notConvertedEnd (const char* count) { return notConverted + " (" + count + ")"; }
// For "4 of 5 converted" this gives a blank line, then "Some files were not converted (4 of 5
// converted)" and a newline.
juce::String notConvertedLogEnd (const char* count) { return "\n\n" + notConvertedEnd (count) + "\n"; }
const juce::String ffmpegMissingMessage =
    "ffmpeg file is not exists. \nYou can download FFMPEG from:\nhttps://ffmpeg.org/download.html";

/** Makes a short input with the real FFmpeg from a lavfi source. */
juce::File makeAudio (const juce::File& file,
                      const juce::String& source = "sine=frequency=440:duration=1",
                      const juce::String& options = {})
{
    // FFmpeg does not create missing folders for its output, so nested test paths need this first.
    file.getParentDirectory().createDirectory();
    // The source stands between single quotes, so it may hold | and brackets but no single quote.
    // The options are left unquoted so that the shell splits them into separate arguments. The
    // path may hold any character and goes through the same quoting as the application's own
    // commands. With -y an existing file is replaced without a question.
    const auto status =
        qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i '" + source + "' " + options
                           + " -y " + ConversionCommand::quoteForShell (file.getFullPathName()));
    // ASSERT_EQ would not compile here, since it returns without a value. A failure is recorded
    // and the test goes on with the file name.
    EXPECT_EQ (status, 0) << file.getFullPathName();
    return file;
}

// Fields of a WAV header's format chunk. Tag 1 is integer PCM and tag 3 is IEEE float; all zeros
// mean that the file was missing or too short to hold a header.
struct WavFormat
{
    int formatTag = 0, channels = 0, sampleRate = 0, bits = 0;
};

// Reads at fixed offsets, which is right only for a canonical WAV, where the format chunk directly
// follows the 12-byte RIFF header. Its id and size fill bytes 12 to 19, so the format tag is at
// 20.
WavFormat readWavFormat (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);

    // A canonical header takes 44 bytes: 12 for RIFF, 24 for the format chunk and 8 for the start
    // of the data chunk. A file that cannot be read leaves the block empty and ends here too.
    if (data.getSize() < 44)
        return {};

    const auto* bytes = static_cast<const char*> (data.getData());
    // The jump from 24 to 34 passes over the byte rate (4 bytes at 28) and the block size (2 bytes
    // at 32).
    return { juce::ByteOrder::littleEndianShort (bytes + 20),
             juce::ByteOrder::littleEndianShort (bytes + 22),
             (int) juce::ByteOrder::littleEndianInt (bytes + 24),
             juce::ByteOrder::littleEndianShort (bytes + 34) };
}

// The default of -1000 dB means that nothing was measured. It is far below any level the tests
// expect, so a comparison with a real level fails instead of passing by chance.
struct Level
{
    double peakDb = -1000.0, rmsDb = -1000.0;
};

/** Peak and RMS, in dB full scale, over every sample of a canonical WAV of 16-bit integer
    or 32-bit float samples.
*/
Level readLevel (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    const auto format = readWavFormat (file);
    // Everything after the 44-byte header is taken as sound, so the data chunk must be the last
    // one in the file.
    const auto* samples = static_cast<const char*> (data.getData()) + 44;
    // Counts single samples over all channels, not frames. One second of 32-bit stereo at 44100 Hz
    // has 352800 bytes of data, which gives 352800 / 4 = 88200.
    const auto sampleCount = ((int) data.getSize() - 44) / (format.bits / 8);

    double peak = 0.0, sumOfSquares = 0.0;

    for (int i = 0; i < sampleCount; ++i)
    {
        double value = 0.0;

        if (format.formatTag == 3 && format.bits == 32)
        {
            float f;
            // Copying the four bytes avoids reading a float through a char pointer, which the
            // language does not allow and which may be misaligned. Float samples already have full
            // scale at 1.0, so no division follows.
            std::memcpy (&f, samples + 4 * i, 4);
            value = f;
        }
        else if (format.formatTag == 1 && format.bits == 16)
        {
            // The cast brings back the sign, as the byte-order function returns an unsigned value.
            // The bytes 00 80 read as 32768, become -32768 and give -1.0.
            value = (juce::int16) juce::ByteOrder::littleEndianShort (samples + 2 * i) / 32768.0;
        }
        else
        {
            // Other formats, such as 24-bit PCM, end up here. Returning at the first sample
            // records one failure instead of one for each sample.
            ADD_FAILURE() << "unexpected format " << format.formatTag << "/" << format.bits;
            return {};
        }

        peak = std::max (peak, std::abs (value));
        sumOfSquares += value * value;
    }

    // Without samples the mean below would be 0 / 0, which is not a number.
    if (sampleCount == 0)
        return {};

    // The peak is an amplitude, hence the factor 20. The mean of the squares is a power, so the
    // factor 10 gives the RMS level without a square root. A sine with a peak of 0.9 gives about
    // -0.9 dB peak and, from 0.81 / 2 = 0.405, about -3.9 dB RMS.
    return { 20.0 * std::log10 (peak), 10.0 * std::log10 (sumOfSquares / sampleCount) };
}

//==============================================================================
class PanelConversion : public ::testing::Test
{
protected:
    // The order matters: the number of jobs is set before the panel is built on the session, and
    // FFmpeg's path is set last, once the preset is in. If the wait for the preset fails,
    // GoogleTest does not run the test body.
    void SetUp() override
    {
        session = std::make_unique<ConversionSession> (OptionCatalogue::userDataFolder());
        // One file at a time: the log and the progress line as they were before several
        // files could convert at once.
        session->setNumJobs (1);
        panel = std::make_unique<MainContentComponent> (*session);
        access = std::make_unique<MainContentComponentTestAccess> (*panel);
        // The preset arrives while the message loop runs. Waiting for it here keeps it from
        // landing later on top of the formats that a test has chosen.
        ASSERT_TRUE (qevtest::pumpUntil ([this] { return access->presetApplied(); }));
        access->useFFmpeg ("/usr/bin/ffmpeg");
    }

    void TearDown() override
    {
        // Each object goes before the one it was built on: accessor, panel, session. One test also
        // calls this by hand before it builds its own window; the second call by the framework
        // then finds empty pointers, which do no harm.
        access = nullptr;
        panel = nullptr;
        session = nullptr;
    }

    juce::String info() const { return access->infoLabel().getText(); }
    juce::String logView() const { return access->contentEditor().getText(); }

    void selectDefaultPresetThen (const juce::String& sampleRate,
                                  const juce::String& bits,
                                  const juce::String& channels)
    {
        // The preset comes first because choosing one sets the formats itself and would undo the
        // three choices below. Synchronous notification means that the panel has reacted before
        // the next line runs.
        access->productCombo().setSelectedId (1, juce::sendNotificationSync);
        selectByText (access->sampleRateBox(), sampleRate);
        selectByText (access->bitDepthBox(), bits);
        selectByText (access->channelBox(), channels);
    }

    // Goes by the visible text, so the order of the items may change without breaking tests. If no
    // item has that text, the assertion at the end fails; it leaves this helper but not the test
    // that called it.
    static void selectByText (juce::ComboBox& box, const juce::String& text)
    {
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == text)
                box.setSelectedItemIndex (i, juce::sendNotificationSync);

        ASSERT_EQ (box.getText(), text);
    }

    // Calls the handler directly, so it works on a disabled button as well and its immediate
    // effects can be checked on the next line. The same button stops a run: a second call while
    // one is going on asks for the stop.
    void clickStart() { panel->buttonClicked (&access->startButton()); }

    /** Waits until the run has ended and everything it posted has been shown. */
    bool waitForTheEndOfTheRun (int timeoutMs = 120000)
    {
        // The session can be finished before the panel has shown it, so the info line, the button
        // and the log view must have caught up as well. The info line must not still hold an
        // earlier run's end when this is called, or that text would count.
        return qevtest::pumpUntil (
            [this]
            {
                return !session->isRunning()
                       && (info().startsWith (allDone) || info().startsWith (notConverted))
                       && access->startButton().getButtonText() == "Start" && viewHasTakenInTheLog();
            },
            timeoutMs);
    }

    /** The log view has taken in every line of the log (as it does at its next refresh). */
    bool viewHasTakenInTheLog() const
    {
        // A view of text with n line breaks has n + 1 lines: "a\nb\n" has two breaks and three
        // lines, the last one empty.
        return access->contentEditor().getNumLines()
               == access->logText().retainCharacters ("\n").length() + 1;
    }

    /** Presses Start with the list given and waits for the end of the run. */
    bool convert (const juce::StringArray& inputs)
    {
        access->inputFilesEditor().setText (inputs.joinIntoString ("\n"));
        // Wipes the end message of the run before, which waitForTheEndOfTheRun would otherwise
        // take for the end of this one.
        access->infoLabel().setText ({}, juce::dontSendNotification);
        clickStart();
        return waitForTheEndOfTheRun();
    }

    // The exact log entry of a success without clipped samples, with the blank line that closes
    // it. An entry that reports clipping has more text after "Conversion successful" and does not
    // match.
    static juce::String convertedEntry (const juce::File& input)
    {
        return "Converting: " + input.getFullPathName() + " => "
               + ConversionCommand::outputFileFor (input).getFullPathName() + "\nConversion successful\n\n";
    }

    // Members are destroyed in reverse order, so the environment and the temporary folder outlast
    // the session and the panel. Derived fixtures may also use both in their own member
    // initialisers, since the base is complete by then.
    PanelTestEnvironment environment;
    qevtest::TempFolder folder;
    std::unique_ptr<ConversionSession> session;
    std::unique_ptr<MainContentComponent> panel;
    std::unique_ptr<MainContentComponentTestAccess> access;
};
} // namespace

//==============================================================================
TEST_F (PanelConversion, AddsDroppedAudioFilesAndFoldersOnce)
{
    const auto top = folder.file ("drops");
    const auto a = makeAudio (top.getChildFile ("a.wav"));
    const auto nested = makeAudio (top.getChildFile ("sub/deeper/b.flac"));
    const auto capitals = makeAudio (top.getChildFile ("sub/LOUD.MP3"));
    top.getChildFile ("sub/notes.txt").replaceWithText ("not audio");
    top.getChildFile ("sub/score.mid").replaceWithText ("outside the list");

    auto& list = access->inputFilesEditor();
    const auto text = [&list] { return list.getText(); };

    // The steps build on one another: each expected text is the whole list after that step and all
    // those before it, so they cannot be reordered alone. An empty expected text means that no
    // line is added.
    const struct
    {
        const char* what;
        juce::StringArray dropped;
        juce::String listAfter;
    } steps[] = {
        { "a file", { a.getFullPathName() }, a.getFullPathName() },
        { "an extension outside the list and a missing .mid",
          { top.getChildFile ("sub/score.mid").getFullPathName(), "/nowhere/x.mid" },
          a.getFullPathName() + "\n" },
        { "a file in capitals, and a missing file with an accepted extension",
          { capitals.getFullPathName(), "/nowhere/missing.ogg" },
          a.getFullPathName() + "\n" + capitals.getFullPathName() + "\n/nowhere/missing.ogg" },
        { "a folder with subfolders: only the files not yet listed",
          { top.getFullPathName() },
          a.getFullPathName() + "\n" + capitals.getFullPathName() + "\n/nowhere/missing.ogg\n"
              + nested.getFullPathName() },
        { "duplicates of existing lines", { a.getFullPathName(), nested.getFullPathName() }, {} },
    };

    for (const auto& step : steps)
    {
        const auto before = text();
        // Interest is expected even for drops that add nothing; which files are taken is decided
        // in filesDropped.
        ASSERT_TRUE (panel->isInterestedInFileDrag (step.dropped)) << step.what;
        panel->filesDropped (step.dropped, 10, 10);

        // A drop that adds no line still leaves the list ending in exactly one newline, ready for
        // the next path.
        const auto expected = step.listAfter.isNotEmpty() ? step.listAfter : before.trim() + "\n";
        EXPECT_EQ (text(), expected) << step.what;
        EXPECT_EQ (list.getCaretPosition(), expected.length()) << step.what;
    }

    // The clear button empties the list, and there is nothing left to undo.
    access->clearInputButton().triggerClick();
    // triggerClick posts the click instead of running it, so the list is emptied only once the
    // message loop has turned.
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return text().isEmpty(); }));
    list.undo();
    EXPECT_EQ (text(), "");

    // The hidden toggle does nothing.
    panel->buttonClicked (&access->overrideToggle());
    EXPECT_EQ (text(), "");

    // What was not added is named in the log, with its reason.
    for (const auto& notAdded : { top.getChildFile ("sub/score.mid").getFullPathName(),
                                  juce::String ("/nowhere/x.mid"),
                                  top.getChildFile ("sub/notes.txt").getFullPathName() })
        EXPECT_TRUE (logView().contains ("    " + notAdded + "\n")) << logView();
    // Files are judged by their extension, not by whether they exist: the missing x.mid is refused
    // here, while the missing .ogg went into the list above.
    EXPECT_TRUE (logView().contains ("Not added to the list (not an audio or video format):")) << logView();
}

//==============================================================================
TEST_F (PanelConversion, StartWithoutTheFFmpegFileOnlyExplainsWhereToGetIt)
{
    // The input is real, so FFmpeg is the one thing this run lacks.
    const auto input = makeAudio (folder.file ("in.wav"));
    access->inputFilesEditor().setText (input.getFullPathName());

    // Start looks on the search path too: nothing is there either.
    ASSERT_TRUE (environment.ffmpeg().deleteFile());

    for (const juce::String path : { "", "/nowhere/ffmpeg" })
    {
        // Puts old text into the view first, refreshing it by hand, so that the check below proves
        // the message replaces a log and does not merely fill an empty view.
        session->getLog().append ("old log\n");
        panel->timerCallback (0);
        access->useFFmpeg (path);

        clickStart();

        // Shown at once, in place of the last run's log, and what Copy Output Log copies.
        EXPECT_EQ (logView(), ffmpegMissingMessage) << path;
        // The message has two line breaks and therefore three lines. An old line left in the view
        // would raise the count.
        EXPECT_EQ (access->contentEditor().getNumLines(), 3) << path;
        EXPECT_FALSE (session->isRunning()) << path;
        EXPECT_EQ (session->getNumLeftQueued(), 0) << path;

        // Gives late refreshes time to run, so that the checks below see the settled state and not
        // just the one right after the click.
        qevtest::pumpFor (250);
        EXPECT_EQ (access->startButton().getButtonText(), "Start") << path;
        EXPECT_TRUE (info().contains ("apt install ffmpeg")) << path;
        EXPECT_FALSE (access->startButton().isEnabled()) << path;
        EXPECT_FALSE (ConversionCommand::outputFileFor (input).exists()) << path;
        // The missing FFmpeg has disabled the button. Enabling it again lets the second round
        // prove that it is disabled anew.
        access->startButton().setEnabled (true);
    }
}

// FFmpeg installed while the program runs is found when the window comes back to the front.
TEST_F (PanelConversion, FFmpegInstalledLaterIsFoundWhenTheWindowIsActivatedAgain)
{
    // The fixture's panel was built while FFmpeg could be found, so it is dropped here. The window
    // below builds its own on a new session made after the deletion; being a local object, it is
    // gone before the framework's TearDown destroys that session.
    TearDown();
    ASSERT_TRUE (environment.ffmpeg().deleteFile());
    session = std::make_unique<ConversionSession> (OptionCatalogue::userDataFolder());
    QevFormatConverterApplication::MainWindow window ("window under test", *session);
    auto& shown = *dynamic_cast<MainContentComponent*> (window.getContentComponent());
    MainContentComponentTestAccess shownAccess (shown);

    EXPECT_FALSE (shownAccess.startButton().isEnabled());
    EXPECT_EQ (shownAccess.infoLabel().getText(),
               "FFmpeg was not found. Install it (on Debian: apt install ffmpeg) or download it from "
               "https://ffmpeg.org/download.html");

    // What the window does when it becomes active again (Xvfb has no window manager to
    // make it so).
    qevtest::writeScript (environment.ffmpeg(), "exit 0\n");
    shown.checkFFmpeg();
    EXPECT_TRUE (shownAccess.startButton().isEnabled());
    EXPECT_EQ (shownAccess.ffmpegPathEditor().getText(), environment.ffmpeg().getFullPathName());
    EXPECT_EQ (shownAccess.infoLabel().getText(), "");
}

// A run without files still goes through its whole end: closing text, info line and unlocked
// controls. The view and the log are checked separately because the view is a copy that a refresh
// brings up to date.
TEST_F (PanelConversion, StartWithAnEmptyListOnlyReportsTheEnd)
{
    ASSERT_TRUE (convert ({}));

    EXPECT_EQ (logView(), doneText);
    EXPECT_EQ (access->logText(), doneText);
    EXPECT_EQ (info(), allDone);
    EXPECT_TRUE (access->inputFilesEditor().isEnabled());
    EXPECT_TRUE (access->clearInputButton().isEnabled());
    EXPECT_TRUE (access->ffmpegPathEditor().isEnabled());
}

//==============================================================================
TEST_F (PanelConversion, ConvertsEveryAudioInputToTheChosenFormatAndReportsAFileThatIsNotAudio)
{
    const juce::File inputs[] = {
        makeAudio (folder.file ("in/tone.mp3"), "sine=frequency=440:duration=1"),
        makeAudio (folder.file ("in/tone two.flac"), "sine=frequency=440:duration=1", "-ac 2"),
        makeAudio (folder.file ("in/other/tone.ogg"), "sine=frequency=880:duration=1", "-ar 48000"),
        makeAudio (folder.file ("in/pcm.wav"), "sine=frequency=220:duration=2", "-ac 2 -c:a pcm_s24le"),
    };
    const auto notAudio = folder.file ("in/notes.mp3");
    notAudio.replaceWithText ("These are notes, not sound.\n");

    selectDefaultPresetThen ("22050", "24", "mono");

    juce::StringArray list;
    for (const auto& input : inputs)
        list.add (input.getFullPathName());
    list.add (notAudio.getFullPathName());

    ASSERT_TRUE (convert (list));

    juce::String expectedLog;

    for (const auto& input : inputs)
    {
        const auto output = ConversionCommand::outputFileFor (input);
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (output)) << output.getFullPathName();

        const auto format = readWavFormat (output);
        EXPECT_EQ (format.formatTag, 1) << output.getFullPathName();
        EXPECT_EQ (format.sampleRate, 22050) << output.getFullPathName();
        EXPECT_EQ (format.bits, 24) << output.getFullPathName();
        EXPECT_EQ (format.channels, 1) << output.getFullPathName();

        expectedLog << convertedEntry (input);
    }

    // The file that is not audio is named with FFmpeg's own reason, and the run says so.
    const auto log = access->logText();
    ASSERT_TRUE (log.startsWith (expectedLog)) << log;
    const auto failure = log.substring (expectedLog.length());
    EXPECT_TRUE (failure.startsWith ("Converting: " + notAudio.getFullPathName() + " => "
                                     + ConversionCommand::outputFileFor (notAudio).getFullPathName() + "\n"))
        << failure;
    EXPECT_TRUE (failure.contains ("(exit code ")) << failure;
    EXPECT_FALSE (failure.contains ("Conversion successful")) << failure;
    EXPECT_TRUE (failure.contains (notAudio.getFullPathName() + ": ")) << failure;
    // After the closing line, what needs the user: the file not converted, with its reason.
    const auto notConvertedList =
        "1 file was not converted:\nNot converted: " + notAudio.getFullPathName() + "\n    exit code 1: ";
    EXPECT_TRUE (log.contains (notConvertedLogEnd ("4 of 5 converted") + "\n" + notConvertedList)) << log;
    EXPECT_TRUE (log.endsWith ("\n")) << log;
    EXPECT_FALSE (log.contains ("all done"));
    EXPECT_EQ (info(), notConvertedEnd ("4 of 5 converted"));
    EXPECT_FALSE (juce::CanonicalWav::isCanonical (ConversionCommand::outputFileFor (notAudio)));
}

TEST_F (PanelConversion, TheVozaziPresetLowersTheLevelByTwentyDecibels)
{
    // A sine close to full scale, -0.9 dBFS peak, the same in both channels: FFmpeg's mono
    // downmix (default preset) then keeps its level, and stereo (Vozazi) needs no upmix,
    // which would lower it by 3 dB.
    const auto input =
        makeAudio (folder.file ("loud.wav"), "aevalsrc=0.9*sin(2*PI*440*t)|0.9*sin(2*PI*440*t):s=44100:d=1");
    const auto output = ConversionCommand::outputFileFor (input);

    selectDefaultPresetThen ("44100", "16", "mono");
    ASSERT_TRUE (convert ({ input.getFullPathName() }));
    ASSERT_EQ (info(), allDone);
    const auto plain = readLevel (output);
    EXPECT_NEAR (plain.peakDb, -0.9, 0.1);

    // The preset itself: 32-bit float, stereo, -20 dB.
    access->productCombo().setSelectedId (2, juce::sendNotificationSync);
    ASSERT_EQ (panel->getAudioComboString(),
               juce::String ("-ac 2 -acodec pcm_f32le -ar 44100 -af \"volume=-20.0dB\" ")
                   + SoundQuality::resamplerArguments);
    ASSERT_TRUE (convert ({ input.getFullPathName() }));
    ASSERT_EQ (info(), allDone);

    const auto format = readWavFormat (output);
    EXPECT_EQ (format.formatTag, 3);
    EXPECT_EQ (format.bits, 32);
    EXPECT_EQ (format.channels, 2);

    const auto lowered = readLevel (output);
    EXPECT_NEAR (lowered.peakDb - plain.peakDb, -20.0, 1.0);
    EXPECT_NEAR (lowered.rmsDb - plain.rmsDb, -20.0, 1.0);
}

// A file whose samples were cut at full scale is converted, and the window says so: its block
// in the log with the count and the gain that avoids it, the information line at the end.
TEST_F (PanelConversion, AClippedFileIsConvertedAndTheInformationLineSaysSo)
{
    // The input has to be float: its peak of 1.2 lies above full scale, and an integer format
    // would already have cut it in the input.
    const auto hot =
        makeAudio (folder.file ("hot.wav"), "aevalsrc=1.2*sin(2*PI*440*t):s=44100:d=1", "-c:a pcm_f32le");
    const auto calm = makeAudio (folder.file ("calm.wav"));

    selectDefaultPresetThen ("44100", "16", "mono");
    ASSERT_TRUE (convert ({ hot.getFullPathName(), calm.getFullPathName() }));
    // The file counts as converted, so the line still starts with the normal end message, which is
    // also what lets convert see the end of the run.
    EXPECT_EQ (info(), allDone + ". Files clipped: 1 (see the log)");

    const auto log = access->logText();
    // An entry ends with a blank line, so this cuts out the block of the one file and leaves the
    // other's text out of the checks.
    const auto hotBlock = log.fromFirstOccurrenceOf (hot.getFullPathName() + " =>", false, false)
                              .upToFirstOccurrenceOf ("\n\n", false, false);
    EXPECT_TRUE (hotBlock.contains ("Conversion successful")) << hotBlock;
    // A peak of 1.2 is 20 * log10(1.2) = 1.58 dB, shown as +1.6. A gain of -2 dB, a whole number,
    // brings it to about 0.95, just below full scale. The number of clipped samples in front is
    // left open.
    EXPECT_TRUE (hotBlock.contains (" samples clipped (peak +1.6 dBFS): a gain of -2 dB avoids it"))
        << hotBlock;
    EXPECT_TRUE (log.contains (convertedEntry (calm))) << "a file with headroom says nothing";
}

TEST_F (PanelConversion, ConvertsPathsThatTheShellWouldOtherwiseReadAsCode)
{
    // If a shell ran the touch commands in the folder names below, it would create this file in
    // its working directory. A file left by an earlier run is removed first, or it would fail the
    // test for no reason.
    const auto canary = juce::File::getCurrentWorkingDirectory().getChildFile ("qev-canary");
    canary.deleteFile();

    // Each path tries another hazard: repeated blanks, both kinds of quotes, the two forms of
    // command substitution, characters beyond ASCII, and separators with a backslash. makeAudio
    // quotes its path in the same way, so even creating the inputs depends on it.
    const juce::File inputs[] = {
        makeAudio (folder.file ("with blanks/a  b.wav")),
        makeAudio (folder.file ("quotes \"double\" and 'single'/x.mp3")),
        makeAudio (folder.file ("dollar $HOME $(touch qev-canary)/y.flac")),
        makeAudio (folder.file ("back `touch qev-canary` quote/z.ogg")),
        makeAudio (folder.file (juce::String::fromUTF8 ("non-ASCII Ünïcödé 音频/声音.wav"))),
        makeAudio (folder.file ("semi;colon & pipe | back\\slash/w.wav")),
    };

    juce::StringArray list;
    juce::String expectedLog;

    for (const auto& input : inputs)
    {
        list.add (input.getFullPathName());
        expectedLog << convertedEntry (input);
    }

    ASSERT_TRUE (convert (list));

    // Comparing the whole log also shows that paths are logged as they are, without the quoting
    // meant for the shell.
    EXPECT_EQ (access->logText(), expectedLog + doneText);
    EXPECT_EQ (info(), allDone);
    EXPECT_FALSE (canary.exists());

    for (const auto& input : inputs)
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (ConversionCommand::outputFileFor (input)))
            << input.getFullPathName();
}

//==============================================================================
TEST_F (PanelConversion, StopKillsTheCommandKeepsTheRestQueuedAndTheNextStartRunsItFirst)
{
    // A stand-in FFmpeg that takes its time, recognisable by a unique sleep.
    const auto marker = "37." + juce::String (juce::Random().nextInt ({ 100000, 999999 }));
    const auto fakeFFmpeg = qevtest::writeScript (folder.file ("slow/ffmpeg"), "/bin/sleep " + marker + "\n");
    access->useFFmpeg (fakeFFmpeg.getFullPathName());

    juce::StringArray inputs;
    for (const auto* name : { "one.wav", "two.wav", "three.wav" })
        inputs.add (makeAudio (folder.file (name)).getFullPathName());

    access->inputFilesEditor().setText (inputs.joinIntoString ("\n"));
    clickStart();
    ASSERT_TRUE (qevtest::pumpUntil (
        [&] {
            return access->startButton().getButtonText() == "Stop"
                   && !qevtest::processesWith (marker).isEmpty();
        }));

    // While it runs: drops are refused, the list is locked, quitting is refused with a message.
    RecordingLookAndFeel lookAndFeel;
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    EXPECT_TRUE (warnIfConversionRunning (*session));
    EXPECT_TRUE (qevtest::pumpUntil ([&] { return lookAndFeel.messages.size() == 1; }));
    EXPECT_EQ (lookAndFeel.messages[0], "You should stop the running task first !");
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    qevtest::pumpFor (50);
    juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);

    EXPECT_FALSE (panel->isInterestedInFileDrag ({ "/tmp/more.wav" }));
    EXPECT_FALSE (access->inputFilesEditor().isEnabled());
    EXPECT_FALSE (access->clearInputButton().isEnabled());
    EXPECT_FALSE (access->ffmpegPathEditor().isEnabled());
    EXPECT_EQ (info(), "Converting: 1/3 " + inputs[0]);

    // Stop answers at once; the end of the run brings Start back.
    clickStart();
    EXPECT_EQ (access->startButton().getButtonText(), "Stopping");

    ASSERT_TRUE (waitForTheEndOfTheRun());
    EXPECT_TRUE (qevtest::processesWith (marker).isEmpty())
        << qevtest::processesWith (marker).joinIntoString ("\n");
    EXPECT_EQ (session->getLeftQueuedInputs(), juce::StringArray (inputs[1], inputs[2]));
    EXPECT_EQ (info(), notConvertedEnd ("0 of 3 converted, stopped"));
    EXPECT_TRUE (access->logText().startsWith ("Converting: " + inputs[0] + " => ")) << access->logText();
    // The file the Stop cut off says so, not which signal ended its FFmpeg.
    EXPECT_TRUE (access->logText().contains ("Not converted (stopped)\n")) << access->logText();
    EXPECT_FALSE (access->logText().contains ("signal 9")) << access->logText();
    EXPECT_TRUE (access->logText().contains (
        "Stopped: 2 files were not started; they are converted first at the next Start.\n"))
        << access->logText();
    EXPECT_TRUE (access->logText().contains (notConvertedLogEnd ("0 of 3 converted, stopped")
                                             + "\n1 file was not converted:\nNot converted: " + inputs[0]
                                             + "\n"))
        << access->logText();
    EXPECT_TRUE (panel->isInterestedInFileDrag ({ "/tmp/more.wav" }));
    EXPECT_TRUE (access->inputFilesEditor().isEnabled());
    EXPECT_FALSE (warnIfConversionRunning (*session));

    // The stand-in now hands over to the real FFmpeg: the two left over run first, then the
    // rest of the list; a file still queued is not queued again.
    qevtest::writeScript (fakeFFmpeg, "exec /usr/bin/ffmpeg \"$@\"\n");
    ASSERT_TRUE (convert (inputs));

    // One line for the files the stopped run left, not a block each.
    EXPECT_EQ (
        access->logText(),
        juce::String ("2 files of the list were left by the stopped run: they are converted first, once\n\n")
            + convertedEntry (juce::File (inputs[1])) + convertedEntry (juce::File (inputs[2]))
            + convertedEntry (juce::File (inputs[0])) + doneText);
    EXPECT_EQ (info(), allDone);
    EXPECT_EQ (session->getNumLeftQueued(), 0);
}

//==============================================================================
/** Every text the info line showed at the panel's events, seen from a listener of the session. */
struct InfoLineTexts : public ConversionSession::Listener
{
    InfoLineTexts (ConversionSession& s, juce::Label& l)
        : session (s)
        , label (l)
    {
        session.addListener (this);
    }
    ~InfoLineTexts() override { session.removeListener (this); }

    void fileStarted (const ConversionSession::FileReport&) override { texts.add (label.getText()); }
    void fileProgress (const ConversionSession::FileReport&) override { texts.add (label.getText()); }
    void fileEnded (const ConversionSession::FileReport&) override { texts.add (label.getText()); }
    void runEnded (const ConversionSession::RunSummary&) override { texts.add (label.getText()); }

    /** The last progress text the line showed before the end. */
    juce::String lastProgress() const
    {
        for (int i = texts.size(); --i >= 0;)
            if (texts[i].startsWith ("Converting:"))
                return texts[i];

        return {};
    }

    ConversionSession& session;
    juce::Label& label;
    juce::StringArray texts;
};

/** "3/14" of a progress text, "3 of 14" of an end text: the two numbers. */
std::pair<int, int> countIn (const juce::String& text, const juce::String& between)
{
    const auto tokens = juce::StringArray::fromTokens (text, " (),:", "");

    for (const auto& token : tokens)
        if (between == "/" && token.containsChar ('/')
            && token.upToFirstOccurrenceOf ("/", false, false).containsOnly ("0123456789"))
            return { token.upToFirstOccurrenceOf ("/", false, false).getIntValue(),
                     token.fromFirstOccurrenceOf ("/", false, false).getIntValue() };

    for (int i = 1; i + 1 < tokens.size(); ++i)
        if (between == "of" && tokens[i] == "of" && tokens[i - 1].containsOnly ("0123456789"))
            return { tokens[i - 1].getIntValue(), tokens[i + 1].getIntValue() };

    return { -1, -1 };
}

// The progress line and the end count the same inputs: a line of the list that names no
// file, a file that is no audio and the files found up to date are counted by both, one
// file at a time or several at once.
TEST_F (PanelConversion, TheProgressLineAndTheEndCountTheSameInputs)
{
    const auto one = makeAudio (folder.file ("in/one.flac")).getFullPathName();
    const auto two = makeAudio (folder.file ("in/two.mp3")).getFullPathName();
    const auto notAudio = folder.file ("in/notes.mp3");
    notAudio.replaceWithText ("These are notes, not sound.\n");
    const auto missing = folder.file ("in/gone.mp3").getFullPathName();
    const juce::StringArray list{ one, missing, two, notAudio.getFullPathName() };

    const struct
    {
        const char* name;
        int jobs;
        bool onlyNewAndChanged;
        const char* end;
    } cases[] = {
        { "one at a time", 1, false, "Some files were not converted (2 of 4 converted)" },
        { "two at once", 2, false, "Some files were not converted (2 of 4 converted)" },
        // The run before converted the two: they are up to date, and counted done at once.
        { "two at once, two up to date",
          2,
          true,
          "Some files were not converted (0 of 4 converted, 2 up to date)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        session->setNumJobs (c.jobs);

        if (c.onlyNewAndChanged)
        {
            access->onlyNewAndChangedToggle().setToggleState (true, juce::sendNotificationSync);
            ASSERT_TRUE (convert (list));
        }

        InfoLineTexts seen (*session, access->infoLabel());
        ASSERT_TRUE (convert (list));
        EXPECT_EQ (info(), c.end);

        const auto progress = countIn (seen.lastProgress(), "/");
        const auto end = countIn (info(), "of");
        EXPECT_EQ (progress.second, end.second) << seen.lastProgress() << " | " << info();
        EXPECT_EQ (end.second, list.size()) << info();

        // Several at once, the line counts the files done: at the last one, all of them.
        if (c.jobs > 1)
        {
            EXPECT_EQ (progress.first, progress.second) << seen.lastProgress();
            EXPECT_TRUE (seen.lastProgress().contains ("/4 done, 100%")) << seen.lastProgress();
        }
        else
        {
            EXPECT_TRUE (seen.lastProgress().startsWith ("Converting: 4/4 ")) << seen.lastProgress();
        }
    }

    access->onlyNewAndChangedToggle().setToggleState (false, juce::sendNotificationSync);
}

//==============================================================================
/** What the stand-in FFmpeg prints for the second of three files before it waits. */
struct ProgressCase
{
    const char* what;
    const char* durationLine;
    const char* progressLine; // nullptr: none
    const char* percentage;   // nullptr: the line shows none
};

// GoogleTest finds this function by the argument's type, so it has to be in the same namespace as
// ProgressCase. It names the case in messages, where the raw bytes of the struct would be printed
// otherwise.
void PrintTo (const ProgressCase& c, std::ostream* os) { *os << c.what; }

class PanelProgressLine : public PanelConversion, public ::testing::WithParamInterface<ProgressCase>
{
};

TEST_P (PanelProgressLine, ShowsTheFileNumberThePercentageAndThePath)
{
    const auto& c = GetParam();
    const auto marker = "41." + juce::String (juce::Random().nextInt ({ 100000, 999999 }));

    // The script looks for the input path in its second argument, so it depends on the order of
    // arguments in the command. The other files match no branch and end at once, which brings the
    // run to the second.
    juce::String slowFile = "case \"$2\" in *second*)\n";
    slowFile << "  echo '" << c.durationLine << "'\n";
    if (c.progressLine != nullptr)
        slowFile << "  printf '%s\\r' '" << c.progressLine << "'\n";
    // Holds the run at the second file, so that the expected line stays on show while the test
    // looks for it.
    slowFile << "  /bin/sleep " << marker << ";;\nesac\n";

    access->useFFmpeg (qevtest::writeScript (folder.file ("bin/ffmpeg"), slowFile).getFullPathName());

    juce::StringArray inputs;
    for (const auto* name : { "first.wav", "second.wav", "third.wav" })
        inputs.add (makeAudio (folder.file (name)).getFullPathName());

    access->inputFilesEditor().setText (inputs.joinIntoString ("\n"));
    clickStart();

    const auto expected = juce::String ("Converting: 2/3 ")
                          + (c.percentage != nullptr ? juce::String (c.percentage) + " " : juce::String())
                          + inputs[1];
    // An expectation and not an assertion, so that after a failure the test still reaches the Stop
    // below and leaves no run behind.
    EXPECT_TRUE (
        qevtest::pumpUntil ([&] { return info() == expected && !qevtest::processesWith (marker).isEmpty(); }))
        << c.what << ": " << info();

    // Whatever it showed, the line never shows a number that is not one.
    EXPECT_FALSE (info().containsIgnoreCase ("inf") || info().containsIgnoreCase ("nan")) << info();

    clickStart();
    EXPECT_TRUE (waitForTheEndOfTheRun());
}

INSTANTIATE_TEST_SUITE_P (
    DurationAndTime,
    PanelProgressLine,
    ::testing::Values (
        ProgressCase{ "40 percent",
                      "  Duration: 00:00:10.00, start: 0.000000, bitrate: 1411 kb/s",
                      "size=     100kB time=00:00:04.00 bitrate= 204.8kbits/s speed=1.0x",
                      "40%" },
        ProgressCase{ "past the duration",
                      "  Duration: 00:00:10.00, start: 0.000000, bitrate: 1411 kb/s",
                      "size=     300kB time=00:00:12.00 bitrate= 204.8kbits/s speed=1.0x",
                      "120%" },
        ProgressCase{ "only the duration so far", "  Duration: 00:01:40.00, start: 0.000000", nullptr, "0%" },
        ProgressCase{ "a duration of 0",
                      "  Duration: 00:00:00.00, start: 0.000000, bitrate: N/A",
                      "size=     100kB time=00:00:04.00 bitrate= 204.8kbits/s speed=1.0x",
                      nullptr }),
    [] (const auto& info) { return qevtest::nameFromWords (info.param.what); });

//==============================================================================
TEST_F (PanelConversion, TheLogViewShowsExactlyTheLogAndEachStartBeginsAFreshOne)
{
    const auto first = makeAudio (folder.file ("first.wav"));
    const auto second = makeAudio (folder.file ("second.flac"));

    // Every state the log passes through is the start of the final log: nothing is shown
    // twice, out of order or lost; and after each refresh the view shows the last line.
    juce::StringArray logsSeen;
    auto& view = access->contentEditor();
    // The end of a range lies one past its last line, so with seven lines the view is at the
    // bottom when the end is 7.
    const auto showsTheLastLine = [&] { return view.getVisibleLines().getEnd() == view.getNumLines(); };
    // Counted here and checked once after the run, since an expectation inside the polling would
    // report the same failure many times over.
    int refreshesNotAtTheEnd = 0;
    const auto watchTheView = [&]
    {
        // Polling sees the same text again and again; only a change is kept.
        if (logsSeen.isEmpty() || logsSeen[logsSeen.size() - 1] != logView())
            logsSeen.add (logView());

        if (!showsTheLastLine())
            ++refreshesNotAtTheEnd;
    };
    access->inputFilesEditor().setText (first.getFullPathName() + "\n" + second.getFullPathName());
    clickStart();
    ASSERT_TRUE (qevtest::pumpUntil (
        [&]
        {
            // Comes before the condition, so that the final state is recorded too.
            watchTheView();
            return !session->isRunning() && viewHasTakenInTheLog() && info() == allDone;
        }));

    // A single state would mean that the log reached the view in one piece, and the prefix check
    // below would then prove little.
    EXPECT_GE (logsSeen.size(), 2);
    for (const auto& seen : logsSeen)
        EXPECT_TRUE (access->logText().startsWith (seen)) << seen;
    EXPECT_EQ (refreshesNotAtTheEnd, 0);

    ASSERT_TRUE (convert ({ first.getFullPathName() }));
    // There is no trace of the two files converted before: Start has emptied the log and the view.
    EXPECT_EQ (logView(), convertedEntry (first) + doneText);

    ASSERT_TRUE (convert ({ second.getFullPathName() }));
    EXPECT_EQ (logView(), convertedEntry (second) + doneText);
    EXPECT_EQ (access->logText(), logView());
    EXPECT_TRUE (showsTheLastLine());

    ASSERT_TRUE (convert ({ first.getFullPathName(), second.getFullPathName() }));
    EXPECT_EQ (logView(), convertedEntry (first) + convertedEntry (second) + doneText);

    // A selection the user made stays where it is; new text still goes to the end.
    view.setSelectedLines ({ 0, 2 });
    const auto selected = view.getSelectedText();
    // Text is added to the log directly and the refresh is called by hand, so nothing else can
    // change the view between the selection and the checks.
    session->getLog().append ("more\n");
    panel->timerCallback (0);
    EXPECT_TRUE (logView().endsWith ("more\n"));
    EXPECT_EQ (view.getSelectedText(), selected);
    EXPECT_TRUE (showsTheLastLine());

    // The next Start empties the log and the selection.
    ASSERT_TRUE (convert ({ first.getFullPathName() }));
    EXPECT_TRUE (view.getSelectedLines().isEmpty());
}

TEST_F (PanelConversion, KeyboardShortcutsStartStopAndCopyAndTheTooltipsNameThem)
{
    EXPECT_TRUE (access->addFilesButton().getTooltip().contains ("(Ctrl+O)"));
    EXPECT_TRUE (access->addFilesButton().getTooltip().endsWith ("(Ctrl+Shift+O)"));
    EXPECT_TRUE (access->startButton().getTooltip().endsWith ("(Ctrl+Enter)"));
    EXPECT_TRUE (access->copyLogButton().getTooltip().endsWith ("(Ctrl+Shift+C)"));

    const auto input = makeAudio (folder.file ("keys.wav"));
    access->inputFilesEditor().setText (input.getFullPathName());

    // The list editor leaves Ctrl+Enter alone, so it reaches the panel from there too.
    const juce::KeyPress ctrlEnter (juce::KeyPress::returnKey, juce::ModifierKeys::commandModifier, 0);
    EXPECT_FALSE (access->inputFilesEditor().keyPressed (ctrlEnter));
    EXPECT_EQ (access->inputFilesEditor().getText(), input.getFullPathName());

    ASSERT_TRUE (panel->keyPressed (ctrlEnter));
    EXPECT_EQ (access->startButton().getButtonText(), "Stop");
    ASSERT_TRUE (waitForTheEndOfTheRun());
    EXPECT_EQ (logView(), convertedEntry (input) + doneText);

    juce::SystemClipboard::copyTextToClipboard ("before");
    const juce::KeyPress ctrlShiftC ('c',
                                     juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier,
                                     0);
    EXPECT_FALSE (access->inputFilesEditor().keyPressed (ctrlShiftC));
    ASSERT_TRUE (panel->keyPressed (ctrlShiftC));
    ASSERT_TRUE (
        qevtest::pumpUntil ([] { return juce::SystemClipboard::getTextFromClipboard() != "before"; }));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), access->logText());

    EXPECT_FALSE (panel->keyPressed (juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0)));
}

TEST_F (PanelConversion, CopyPutsTheWholeLogOnTheClipboard)
{
    const auto input = makeAudio (folder.file ("copy me.wav"));
    ASSERT_TRUE (convert ({ input.getFullPathName() }));

    juce::SystemClipboard::copyTextToClipboard ("before");
    access->copyLogButton().triggerClick();
    ASSERT_TRUE (
        qevtest::pumpUntil ([] { return juce::SystemClipboard::getTextFromClipboard() != "before"; }));

    const auto copied = access->logText();
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), copied);

    // An empty log leaves the clipboard alone.
    session->getLog().clear();
    // Calls the handler directly and not through a posted click, so there is nothing to wait for
    // before checking that the clipboard is unchanged.
    panel->buttonClicked (&access->copyLogButton());
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), copied);
}

//==============================================================================
/** A stand-in for zenity, which the panel's choosers run: it writes down the arguments it
    was given and prints the paths it was told to give, joined as zenity joins them, by the
    separator it was asked for (none for a chooser of one file).
*/
class PanelFileChooser : public PanelConversion
{
protected:
    void answerWith (const juce::StringArray& paths)
    {
        juce::MemoryOutputStream names;

        for (const auto& path : paths)
        {
            names << path;
            names.writeByte (0);
        }

        ASSERT_TRUE (answers.replaceWithData (names.getData(), names.getDataSize()));
        // bash: dash's read takes no NUL-separated names.
        const auto zenity = environment.ffmpeg().getSiblingFile ("zenity");
        zenity.replaceWithText (
            "#!/bin/bash\nsep=\nfor a in \"$@\"; do case \"$a\" in --separator=*) sep=\"${a#--separator=}\";; esac;"
            " printf '%s\\n' \"$a\"; done > '"
                + arguments.getFullPathName() + "'\n[ -s '" + answers.getFullPathName()
                + "' ] || exit 1\nfirst=1; while IFS= read -r -d '' p; do [ $first = 1 ] || printf '%s' \"$sep\";"
                  " printf '%s' \"$p\"; first=0; done < '"
                + answers.getFullPathName() + "'; printf '\\n'\n",
            false,
            false,
            "\n");
        zenity.setExecutePermission (true);
    }

    juce::StringArray argumentsGiven() const
    {
        return juce::StringArray::fromLines (arguments.loadFileAsString().trimEnd());
    }

    juce::File arguments = folder.file ("zenity-arguments.txt"), answers = folder.file ("zenity-answers.bin");

    // "which" must find the stand-in, so the system's folders come after it.
    ScopedEnvironmentVariable path{ "PATH",
                                    environment.ffmpeg().getParentDirectory().getFullPathName()
                                        + ":/usr/bin:/bin" };
};

// Every name a file system allows ends as exactly one list line, after what was listed; the
// chooser names its filter, and the next one opens where the last files came from; a
// cancelled one changes nothing.
TEST_F (PanelFileChooser, AddFilesAddsEveryChosenFileWhateverItsNameAndOpensWhereTheUserWas)
{
    const auto chosenFolder = folder.file ("Music: live");
    juce::StringArray chosen;

    for (const auto* name :
         { "a.wav", "a:b.mp3", "x|y.flac", " leading space.mp3", "say \"hi\".ogg", "中文.flac" })
        chosen.add (makeAudio (chosenFolder.getChildFile (juce::CharPointer_UTF8 (name))).getFullPathName());

    access->inputFilesEditor().setText ("/already/listed.wav");
    answerWith (chosen);
    access->addFilesButton().triggerClick();

    ASSERT_TRUE (
        qevtest::pumpUntil ([&] { return access->inputFilesEditor().getText() != "/already/listed.wav"; }));
    EXPECT_EQ (access->inputFilesEditor().getText(), "/already/listed.wav\n" + chosen.joinIntoString ("\n"));

    const auto given = argumentsGiven();
    EXPECT_TRUE (given.contains ("--file-selection")) << given.joinIntoString (" ");
    EXPECT_TRUE (given.contains ("--title=Choose a preset file to load.")) << given.joinIntoString (" ");
    EXPECT_TRUE (given.contains ("--multiple")) << given.joinIntoString (" ");
    EXPECT_TRUE (given.contains ("--file-filter=Audio and video files | "
                                 + InputFileList::audioFilePattern().replaceCharacter (';', ' ')))
        << given.joinIntoString (" ");
    EXPECT_TRUE (given.joinIntoString (" ").contains (" *.[mM][pP]3 ")) << given.joinIntoString (" ");

    // Cancelled: nothing changes; it opened in the folder the last files came from.
    arguments.deleteFile();
    answerWith ({});
    const auto listBefore = access->inputFilesEditor().getText();
    access->addFilesButton().triggerClick();
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return arguments.existsAsFile(); }));
    qevtest::pumpFor (400);
    EXPECT_EQ (access->inputFilesEditor().getText(), listBefore);
    EXPECT_TRUE (argumentsGiven().contains ("--filename=" + chosenFolder.getFullPathName() + "/"))
        << argumentsGiven().joinIntoString (" ");
}

// Both choosers open where the user last was, also after a restart: the + button's in the
// folder files were last chosen from (remembered in config.json), the output folder's (Ctrl+D,
// one folder) in the folder chosen last, or where files came from before one was chosen.
TEST_F (PanelFileChooser, TheChoosersOpenWhereTheUserLastWasAfterARestartToo)
{
    const auto musicFolder = folder.file ("Music: 中文");
    const auto song = makeAudio (musicFolder.getChildFile ("a.flac")).getFullPathName();
    answerWith ({ song });
    access->addFilesButton().triggerClick();
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return access->inputFilesEditor().getText() == song; }));

    const auto restart = [this]
    {
        access = nullptr;
        panel = nullptr;
        session = nullptr;
        session = std::make_unique<ConversionSession> (OptionCatalogue::userDataFolder());
        panel = std::make_unique<MainContentComponent> (*session);
        access = std::make_unique<MainContentComponentTestAccess> (*panel);
    };
    const auto openedIn = [this] (std::function<void()> open)
    {
        arguments.deleteFile();
        open();
        EXPECT_TRUE (qevtest::pumpUntil ([&] { return arguments.existsAsFile(); }));
        qevtest::pumpFor (300);
        return argumentsGiven();
    };
    const auto pressCtrlD = [this]
    { panel->keyPressed (juce::KeyPress ('d', juce::ModifierKeys::ctrlModifier, 0)); };

    restart();
    answerWith ({});
    const auto plus = openedIn ([this] { access->addFilesButton().triggerClick(); });
    EXPECT_TRUE (plus.contains ("--filename=" + musicFolder.getFullPathName() + "/"))
        << plus.joinIntoString (" ");

    // No folder chosen yet: the output chooser opens where the files came from.
    const auto card = folder.file ("card");
    ASSERT_TRUE (card.createDirectory());
    answerWith ({ card.getFullPathName() });
    const auto first = openedIn (pressCtrlD);
    EXPECT_TRUE (first.contains ("--directory")) << first.joinIntoString (" ");
    EXPECT_FALSE (first.contains ("--multiple")) << first.joinIntoString (" ");
    EXPECT_TRUE (first.contains ("--title=Where the converted files go")) << first.joinIntoString (" ");
    EXPECT_TRUE (first.contains ("--filename=" + musicFolder.getFullPathName() + "/"))
        << first.joinIntoString (" ");
    EXPECT_EQ (session->getOutputFolder(), card.getFullPathName());

    restart();
    answerWith ({});
    const auto again = openedIn (pressCtrlD);
    EXPECT_TRUE (again.contains ("--filename=" + card.getFullPathName() + "/")) << again.joinIntoString (" ");
    EXPECT_EQ (session->getOutputFolder(), card.getFullPathName()) << "a cancelled chooser changes nothing";

    // The output folder's choice is not where files are added from.
    const auto plusAgain = openedIn ([this] { access->addFilesButton().triggerClick(); });
    EXPECT_TRUE (plusAgain.contains ("--filename=" + musicFolder.getFullPathName() + "/"))
        << plusAgain.joinIntoString (" ");
}

TEST_F (PanelFileChooser, TheFFmpegChooserTakesOnlyAFileThatExists)
{
    const auto other = qevtest::writeScript (folder.file ("tools/ffmpeg"), "exit 0\n");
    const auto before = access->ffmpegPathEditor().getText();

    const struct
    {
        juce::String answer;
        juce::String pathAfter;
    } cases[] = {
        { "/nowhere/ffmpeg", before },
        { {}, before },
        { other.getFullPathName(), other.getFullPathName() },
    };

    for (const auto& c : cases)
    {
        arguments.deleteFile();
        answerWith (c.answer.isEmpty() ? juce::StringArray() : juce::StringArray (c.answer));
        access->ffmpegPathButton().triggerClick();
        ASSERT_TRUE (qevtest::pumpUntil ([&] { return arguments.existsAsFile(); })) << c.answer;
        qevtest::pumpFor (400);

        EXPECT_EQ (access->ffmpegPathEditor().getText(), c.pathAfter) << c.answer;

        const auto given = argumentsGiven();
        EXPECT_TRUE (given.contains ("--title=select Path for FFMPEG application"))
            << given.joinIntoString (" ");
        EXPECT_FALSE (given.contains ("--multiple")) << given.joinIntoString (" ");
        EXPECT_FALSE (given.joinIntoString (" ").contains ("--file-filter")) << given.joinIntoString (" ");
    }

    // The session owns the path: the chosen file is its FFmpeg at once.
    EXPECT_EQ (access->session().getFFmpegPath(), other.getFullPathName());
}

//==============================================================================
// A folder dropped and converted into a chosen folder, as onto a device's card: its
// structure below its own name, and the end of the run says the card can be removed.
TEST_F (PanelConversion, ConvertsADroppedFolderIntoTheChosenFolderInItsStructure)
{
    const auto album = folder.file ("music/Album");
    const auto a = makeAudio (album.getChildFile ("CD1/a: first.wav"));
    const auto b = makeAudio (album.getChildFile ("b.flac"));
    const auto card = folder.file ("card");
    ASSERT_TRUE (card.createDirectory());

    EXPECT_EQ (access->outputFolderButton().getButtonText(), "Output: beside each file");
    session->setOutputFolder (card.getFullPathName());
    // The list is filled by a drop and not through convert, which would replace it with plain
    // paths. Dropped as one folder, the files keep their places below the folder's own name.
    panel->filesDropped ({ album.getFullPathName() }, 10, 10);
    clickStart();
    ASSERT_TRUE (qevtest::pumpUntil (
        [this] { return !session->isRunning() && access->startButton().getButtonText() == "Start"; },
        120000));

    // The colon in "a: first.wav" becomes an underscore, since file systems common on cards, such
    // as FAT, do not allow it in names. The CD1 folder is kept.
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (card.getChildFile ("Album/CD1/a_ first.wav")));
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (card.getChildFile ("Album/b.wav")));
    // With a chosen folder, no output folder may appear beside the inputs.
    EXPECT_FALSE (album.getChildFile ("QEV_Wav").exists());
    // A plain folder is no card: the info line says where everything is, and no more.
    EXPECT_EQ (info(), "all done. Everything is written to " + card.getFullPathName());
    juce::ignoreUnused (a, b);
}

// Preview says in the log what Start would do, the info line counts it, and nothing is made:
// no output, no output folder. Start reads Stop while it goes on, and Start afterwards does
// what it said.
TEST_F (PanelConversion, PreviewSaysWhatStartWouldDoAndChangesNothing)
{
    const auto album = folder.file ("music/Album");
    const auto a = makeAudio (album.getChildFile ("a.wav"));
    const auto b = makeAudio (album.getChildFile ("b.flac"));
    panel->filesDropped ({ album.getFullPathName() }, 10, 10);
    access->onlyNewAndChangedToggle().setToggleState (true, juce::sendNotificationSync);

    const auto preview = [this]
    {
        panel->buttonClicked (&access->previewButton());
        EXPECT_TRUE (session->isRunning());
        EXPECT_EQ (access->startButton().getButtonText(), "Stop");
        EXPECT_FALSE (access->previewButton().isEnabled());
        return qevtest::pumpUntil (
            [this]
            {
                return !session->isRunning() && access->startButton().getButtonText() == "Start"
                       && info().startsWith ("Preview:") && viewHasTakenInTheLog();
            },
            60000);
    };

    ASSERT_TRUE (preview());
    EXPECT_EQ (info(), "Preview: 2 to convert, 0 up to date, 0 to move, 0 to remove; nothing was changed");
    EXPECT_TRUE (
        logView().startsWith ("Preview: what a run would do. Nothing was changed.\n\nTo convert: 2 files\n"))
        << logView();
    EXPECT_TRUE (logView().contains (a.getFullPathName() + " => "
                                     + ConversionCommand::outputFileFor (a).getFullPathName()
                                     + "\n    (new)\n"))
        << logView();
    EXPECT_TRUE (logView().contains ("Room on ")) << logView();
    EXPECT_FALSE (album.getChildFile ("QEV_Wav").exists());
    EXPECT_TRUE (access->previewButton().isEnabled());

    clickStart();
    ASSERT_TRUE (waitForTheEndOfTheRun());
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (ConversionCommand::outputFileFor (b)));

    // Converted since, and recorded: a second preview finds both up to date.
    ASSERT_TRUE (preview());
    EXPECT_EQ (info(), "Preview: 0 to convert, 2 up to date, 0 to move, 0 to remove; nothing was changed");
    EXPECT_TRUE (logView().contains ("Up to date: " + a.getFullPathName() + "\n")) << logView();
    EXPECT_TRUE (logView().contains ("Nothing to do: a run would change nothing.")) << logView();
}
