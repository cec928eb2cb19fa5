// The conversion session without a window: its events, Stop and the commands a stopped run
// leaves queued. Runs with no display.

#include "ProcessProbe.h"
#include "SoundQuality.h"

#include <ConversionCommand.h>
#include <ConversionReport.h>
#include <ConversionSession.h>
#include <Localisation.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
/** Writes down every event as a line, checking that each arrives on the message thread. */
class EventRecorder : public ConversionSession::Listener
{
public:
    void runStarted (int total) override { add ("run started " + juce::String (total)); }

    // The started line carries the path and the ended line does not, so a test ties the two
    // together by their index/total number.
    void fileStarted (const ConversionSession::FileReport& file) override
    {
        add ("file started " + numbered (file) + " " + file.progress.inputPath);
    }

    void fileEnded (const ConversionSession::FileReport& file) override
    {
        // Without a path here, the number is what says which file ended: "file ended 2/3
        // converted" belongs to the line "file started 2/3 ...".
        add ("file ended " + numbered (file) + (file.converted ? " converted" : " not converted"));
    }

    void runEnded (const ConversionSession::RunSummary& summary) override
    {
        // The " stopped" suffix appears only when the summary says so, so an exact match without
        // it also proves that the run ended by itself. Three files stopped during the first give
        // "run ended total 3 converted 0 not 1 left 2 stopped".
        add (juce::String::formatted ("run ended total %d converted %d not %d left %d%s",
                                      summary.total,
                                      summary.converted,
                                      summary.notConverted,
                                      summary.leftQueued,
                                      summary.stopped ? " stopped" : ""));
    }

    // Grows across runs. A test that starts a second run clears it first when it wants to compare
    // that run's events alone.
    juce::StringArray events;
    // Starts true and can only fall to false. Clearing the events does not reset it, so one event
    // on a wrong thread is remembered for the whole test.
    bool allOnTheMessageThread = true;

private:
    static juce::String numbered (const ConversionSession::FileReport& file)
    {
        return juce::String (file.progress.index) + "/" + juce::String (file.progress.total);
    }

    // The check is made before the line is added, on the thread that delivered the event. It is
    // also false when there is no message manager at all.
    void add (const juce::String& event)
    {
        allOnTheMessageThread = allOnTheMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        events.add (event);
    }
};

// Gives each test its own settings folder, an English log and one job at a time. The listener is
// attached before the test body runs, so no event of a run is missed.
class Session : public ::testing::Test
{
protected:
    // Takes its settings folder from temp, so temp must be declared before session: members are
    // built in order of declaration, not in the order of this list.
    Session()
        : session (temp.file ("settings"))
    {
        // The tests compare whole English sentences from the log, so the language must not depend
        // on the machine.
        installTranslationTable (TranslationTable::english);
        // With one job the files run strictly one after another, which makes the exact event lists
        // below repeatable. Tests of parallel work raise the number themselves.
        session.setNumJobs (1);
        session.addListener (&recorder);
    }

    ~Session() override
    {
        // The destructor's body runs before any member is destroyed, so session and recorder are
        // both still alive here.
        session.removeListener (&recorder);
        // The translation table is shared by the whole process. Resetting it keeps this test's
        // English from leaking into the next test.
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    // Makes a real sound file of 0.2 seconds. FFmpeg picks the format from the extension, so
    // "first.flac" is truly FLAC and "second.mp3" truly MP3.
    juce::File makeAudio (const juce::String& name)
    {
        const auto file = temp.file ("music/" + name);
        // FFmpeg does not create folders, and a name may hold one, as "Album/a.flac" does.
        file.getParentDirectory().createDirectory();
        // An EXPECT and not an ASSERT, because an ASSERT returns with no value and would not
        // compile in a method that returns a file.
        EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration=0.2 -y "
                                      + file.getFullPathName().quoted()),
                   0);
        return file;
    }

    // Pumps messages instead of blocking, since the run's events come on this very thread. It is
    // satisfied at once when nothing is running, so a test must first assert that start()
    // succeeded.
    bool waitForTheEnd()
    {
        return qevtest::pumpUntil ([this] { return !session.isRunning(); }, 60000);
    }

    // The order of these three matters: they are destroyed in reverse, so the session goes first,
    // while its listener and the folder of its settings still exist.
    qevtest::TempFolder temp;
    EventRecorder recorder;
    ConversionSession session;
};

TEST_F (Session, ReportsEachFileAndTheRunInOrderOnTheMessageThread)
{
    const auto first = makeAudio ("first.flac");
    const auto second = makeAudio ("second.mp3");
    session.setFFmpegPath ("/usr/bin/ffmpeg");

    // The list is plain text with one path to a line, and the files are numbered in that order.
    ASSERT_TRUE (session.start (first.getFullPathName() + "\n" + second.getFullPathName(), "-ac 1"));
    EXPECT_TRUE (session.isRunning());
    // The refused start must also leave the current run alone: the events below still count two
    // files.
    EXPECT_FALSE (session.start (first.getFullPathName(), "-ac 1")) << "a second start while running";
    ASSERT_TRUE (waitForTheEnd());

    EXPECT_TRUE (recorder.allOnTheMessageThread);
    // The whole list is compared, so an extra, missing or swapped event fails as well. With one
    // job, the second file may start only after the first has ended.
    EXPECT_EQ (recorder.events,
               juce::StringArray (
                   std::initializer_list<juce::String>{ "run started 2",
                                                        "file started 1/2 " + first.getFullPathName(),
                                                        "file ended 1/2 converted",
                                                        "file started 2/2 " + second.getFullPathName(),
                                                        "file ended 2/2 converted",
                                                        "run ended total 2 converted 2 not 0 left 0" }));

    const auto log = session.getLog().getText();
    EXPECT_TRUE (log.startsWith ("Converting: " + first.getFullPathName() + " => ")) << log;
    EXPECT_TRUE (log.endsWith (juce::translate ("done_string"))) << log;
}

TEST_F (Session, StopReturnsAtOnceAndTheCommandsNotStartedRunFirstNextTime)
{
    // A stand-in FFmpeg that takes its time, recognisable by a unique sleep.
    const auto marker = "41." + juce::String (juce::Random().nextInt ({ 100000, 999999 }));
    // The six random digits after "41." let the process search find this test's own sleep and no
    // other. The script writes no output and lasts far longer than the test needs.
    const auto ffmpeg = qevtest::writeScript (temp.file ("bin/ffmpeg"), "/bin/sleep " + marker + "\n");
    session.setFFmpegPath (ffmpeg.getFullPathName());

    juce::StringArray inputs;
    for (const auto* name : { "one.wav", "two.wav", "three.wav" })
        inputs.add (makeAudio (name).getFullPathName());

    ASSERT_TRUE (session.start (inputs.joinIntoString ("\n"), "-ac 1"));
    // Stop must meet a command that is really running. Before the sleep is visible, the count of
    // one file interrupted and two left would not be certain.
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return !qevtest::processesWith (marker).isEmpty(); }));

    // The run ends by an event, not inside stop().
    session.stop();
    // No message has been pumped since stop(), so the session must still say it is running and the
    // recorder must not have seen the end.
    EXPECT_TRUE (session.isRunning());
    EXPECT_FALSE (recorder.events.joinIntoString ("\n").contains ("run ended"));

    ASSERT_TRUE (waitForTheEnd());
    // The interrupted file counts as not converted and the two never started as left: 0 + 1 + 2 =
    // 3.
    EXPECT_EQ (recorder.events[recorder.events.size() - 1],
               "run ended total 3 converted 0 not 1 left 2 stopped");
    // Searches for the sleep that the script launched, not for the script: ending the script alone
    // could leave the sleep behind.
    EXPECT_TRUE (qevtest::processesWith (marker).isEmpty())
        << qevtest::processesWith (marker).joinIntoString ("\n");
    // The inputs left over keep the order of the list, and the interrupted one is not among them.
    EXPECT_EQ (session.getLeftQueuedInputs(), juce::StringArray (inputs[1], inputs[2]));
    EXPECT_TRUE (session.getLog().getText().endsWith (
        "\n\nSome files were not converted (0 of 3 converted, stopped)\n"))
        << session.getLog().getText();

    // The stand-in hands over to the real FFmpeg (the commands left over keep their command
    // lines): the two left over run first, then the list.
    recorder.events.clear();
    // Written to the same path as before, because the queued commands already name it. The quoted
    // "$@" passes each argument on unchanged, even one with spaces.
    qevtest::writeScript (ffmpeg, "exec /usr/bin/ffmpeg \"$@\"\n");
    // Only the first input is listed, yet the run has three files: the two left over and this one,
    // which was interrupted and has to be asked for again.
    ASSERT_TRUE (session.start (inputs[0], "-ac 1"));
    ASSERT_TRUE (waitForTheEnd());

    EXPECT_EQ (recorder.events,
               juce::StringArray (
                   std::initializer_list<juce::String>{ "run started 3",
                                                        "file started 1/3 " + inputs[1],
                                                        "file ended 1/3 converted",
                                                        "file started 2/3 " + inputs[2],
                                                        "file ended 2/3 converted",
                                                        "file started 3/3 " + inputs[0],
                                                        "file ended 3/3 converted",
                                                        "run ended total 3 converted 3 not 0 left 0" }));
    EXPECT_EQ (session.getNumLeftQueued(), 0);
}

// After a run, every file in a QEV_Wav folder is one that the log reports as converted.
TEST_F (Session, LeavesNoOutputForAFileThatFailedOrWasStopped)
{
    const auto good = makeAudio ("good.flac");
    const auto failing = makeAudio ("failing.flac");
    const auto long30s = temp.file ("music/long.flac");
    // Long enough that, converted at playing speed further down, it cannot finish before the test
    // presses Stop.
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration=30 -y "
                                  + long30s.getFullPathName().quoted()),
               0);

    // FFmpeg that writes a whole WAV for "failing" and then reports a failure.
    const auto ffmpeg = qevtest::writeScript (
        temp.file ("bin/ffmpeg"),
        "eval out=\\${$(($# - 1))}\n"
        "case \"$*\" in *failing*) /usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration=1 -f wav -y \"$out\"; "
        "echo 'Error: something went wrong'; exit 1;; esac\n"
        "exec /usr/bin/ffmpeg \"$@\"\n");
    // The script takes the argument before the last as its output and looks for "failing" among
    // all its arguments. The other inputs go straight to the real FFmpeg, so one script serves
    // both runs of this test.
    session.setFFmpegPath (ffmpeg.getFullPathName());

    ASSERT_TRUE (session.start (good.getFullPathName() + "\n" + failing.getFullPathName(), "-ac 1"));
    ASSERT_TRUE (waitForTheEnd());
    EXPECT_TRUE (ConversionCommand::outputFileFor (good).existsAsFile());
    // The script left a complete WAV for this input, so its absence shows that the exit status
    // decided and not the look of the file.
    EXPECT_FALSE (ConversionCommand::outputFileFor (failing).exists());
    EXPECT_TRUE (session.getLog().getText().contains (
        "Its unfinished output was removed: " + ConversionCommand::outputFileFor (failing).getFullPathName()))
        << session.getLog().getText();

    // Stopped half way through a real-time conversion: the partial file goes too.
    const auto partial = ConversionCommand::outputFileFor (long30s);
    // While a file is being converted its bytes are in this temporary file, not under the final
    // name. The test watches this one grow and later checks that neither remains.
    const auto written = ConversionCommand::temporaryOutputFor (partial);
    // The arealtime filter slows FFmpeg to playing speed, so the 30-second input takes about 30
    // seconds.
    ASSERT_TRUE (session.start (long30s.getFullPathName(), "-ac 1 -af arealtime"));
    // Waits until there is real data to remove. The second condition ends the wait early if the
    // run ends by itself, and the next assertion then reports that.
    ASSERT_TRUE (
        qevtest::pumpUntil ([&] { return written.getSize() > 50000 || !session.isRunning(); }, 30000));
    ASSERT_TRUE (session.isRunning());
    session.stop();
    ASSERT_TRUE (waitForTheEnd());
    EXPECT_FALSE (partial.exists());
    EXPECT_FALSE (written.exists());
    // The log gives the final output path, the one a user would look for, although the bytes were
    // in the temporary file.
    EXPECT_TRUE (session.getLog().getText().contains ("Its unfinished output was removed: "
                                                      + partial.getFullPathName()))
        << session.getLog().getText();

    // Sweeps the whole temporary folder instead of checking known names, so a leftover under an
    // unexpected name is found too. Only the QEV_Wav folders count.
    for (const auto& wav : temp.get().findChildFiles (juce::File::findFiles, true, "*.wav"))
    {
        if (wav.getParentDirectory().getFileName() == "QEV_Wav")
        {
            EXPECT_EQ (wav, ConversionCommand::outputFileFor (good));
        }
    }
}

TEST_F (Session, WithoutFFmpegNothingStartsAndTheLogSaysWhereToGetIt)
{
    // Made by calling /usr/bin/ffmpeg directly, so it works whatever path the session has been
    // given.
    const auto input = makeAudio ("in.wav");

    // A bare program name is refused just like a full path that leads nowhere, even though this
    // machine has an FFmpeg.
    for (const juce::String path : { "", "ffmpeg", "/nowhere/ffmpeg" })
    {
        session.setFFmpegPath (path);
        EXPECT_FALSE (session.hasFFmpeg()) << path;
        EXPECT_FALSE (session.start (input.getFullPathName(), "-ac 1")) << path;
        EXPECT_FALSE (session.isRunning()) << path;
        EXPECT_TRUE (session.getLog().getText().contains ("https://ffmpeg.org/download.html")) << path;
    }

    // An event posted by a refused start would arrive only once messages are handled. Without this
    // short pumping, the empty list would prove nothing.
    qevtest::pumpFor (50);
    EXPECT_TRUE (recorder.events.isEmpty()) << recorder.events.joinIntoString ("\n");
    EXPECT_FALSE (ConversionCommand::outputFileFor (input).exists());
}

TEST_F (Session, TheChoicesBecomeTheCatalogueArgumentsAndAreRemembered)
{
    ConversionChoices choices;
    choices.channelIndex = 1;
    choices.bitIndex = 0;
    // An index of -1 means no choice: the expected arguments hold no -ar at all. The others are
    // positions in the catalogue's lists, where channel index 1 gives "-ac 2" and bit index 0
    // gives "pcm_s16le".
    choices.sampleRateIndex = -1;
    choices.gainDecibels = -20.0;
    EXPECT_EQ (session.optionArgumentsFor (choices),
               juce::String ("-ac 2 -acodec pcm_s16le -af \"volume=-20.0dB\" ")
                   + SoundQuality::resamplerArguments + " " + SoundQuality::ditherArguments);

    choices.sampleRateIndex = 0;
    session.saveChoices (choices);

    // A second session on the same folder, opened while the first still lives, can know the
    // catalogue only from what has been written to disk.
    ConversionSession reopened (session.getSettingsFolder());
    EXPECT_TRUE (reopened.getCatalogueLoad().usedUserFile);
    // Both sessions get the same choices, so equal texts show that the catalogue read back gives
    // each index the same meaning.
    EXPECT_EQ (reopened.optionArgumentsFor (choices), session.optionArgumentsFor (choices));
}

// Every line of the list ends in the log: a line that cannot be converted says why and
// counts as not converted, so the run does not end "all done".
TEST_F (Session, ListLinesThatCannotBeConvertedAreLoggedWithTheirReasonAndCounted)
{
    const auto good = makeAudio ("good.flac");
    session.setFFmpegPath ("/usr/bin/ffmpeg");

    // Four lines that fail for four different reasons, then one good file listed twice.
    const juce::StringArray lines{ "~/music/song.mp3",
                                   "relative/song.mp3",
                                   temp.file ("music/missing.mp3").getFullPathName(),
                                   temp.file ("music").getFullPathName(),
                                   good.getFullPathName(),
                                   good.getFullPathName() };

    ASSERT_TRUE (session.start (lines.joinIntoString ("\n"), "-ac 1"));
    ASSERT_TRUE (waitForTheEnd());

    const auto log = session.getLog().getText();
    const std::pair<juce::String, const char*> expected[] = {
        { lines[0], "not a full path: \"~\" is not expanded" },
        { lines[1], "not a full path: it must start with /" },
        { lines[2], "no such file" },
        { lines[3], "a folder, not a file" },
    };

    // The closing bracket is left out of the search, so the log may add more after the reason
    // given here.
    for (const auto& [line, reason] : expected)
        EXPECT_TRUE (log.contains ("Not converted: " + line + "\n  (" + reason)) << log;

    EXPECT_TRUE (log.contains ("Skipped: " + good.getFullPathName() + "\n  (listed twice; converted once)"))
        << log;
    // The event's total counts only the files given to FFmpeg, here 1, while "not 4" counts the
    // refused lines. The log's closing line adds them up: 1 + 4 = 5, the sixth line being the
    // duplicate.
    EXPECT_EQ (recorder.events[recorder.events.size() - 1], "run ended total 1 converted 1 not 4 left 0");
    // Every line is counted once: the four not converted, and the file converted once for two
    // lines.
    EXPECT_TRUE (log.endsWith ("\n\nSome files were not converted (1 of 5 converted)\n")) << log;
}

//==============================================================================
// Several files at once.
TEST_F (Session, TwoAtOnceWriteEachFileBlockWholeAndAFailureLetsTheOthersGoOn)
{
    session.setNumJobs (2);
    session.setFFmpegPath ("/usr/bin/ffmpeg");

    juce::StringArray inputs;
    for (const auto* name : { "a.flac", "b.mp3", "c.ogg", "d.wav" })
        inputs.add (makeAudio (name).getFullPathName());

    const auto bad = temp.file ("music/bad.mp3");
    ASSERT_TRUE (bad.replaceWithText ("no audio here"));
    // Goes in the middle, after b.mp3, so that files are still waiting when it fails and must be
    // converted all the same.
    inputs.insert (2, bad.getFullPathName());

    ASSERT_TRUE (session.start (inputs.joinIntoString ("\n"), "-ac 1"));
    ASSERT_TRUE (waitForTheEnd());
    EXPECT_EQ (recorder.events[recorder.events.size() - 1], "run ended total 5 converted 4 not 1 left 0");

    // Each file's "Converting" line is followed at once by its own verdict.
    const auto lines = juce::StringArray::fromLines (session.getLog().getText());
    int blocks = 0;

    for (int i = 0; i < lines.size(); ++i)
    {
        if (!lines[i].startsWith ("Converting: "))
            continue;

        ++blocks;
        // Cuts the input path out of "Converting: input => output".
        const auto input = lines[i]
                               .fromFirstOccurrenceOf ("Converting: ", false, false)
                               .upToFirstOccurrenceOf (" => ", false, false);
        // Another job's text between the two lines would land here and fail the check. If there is
        // no next line, StringArray returns an empty string, which fails as well.
        const auto verdict = lines[i + 1];
        // Compares two truths, so it works both ways: the bad file must be refused, and no other
        // file may be.
        EXPECT_EQ (verdict.startsWith ("Not converted"), input == bad.getFullPathName())
            << lines.joinIntoString ("\n");
        EXPECT_TRUE (verdict.startsWith ("Not converted") || verdict == "Conversion successful") << verdict;
    }

    // Keeps the loop honest: had it found no "Converting" line, it would have checked nothing and
    // passed.
    EXPECT_EQ (blocks, 5);

    const auto progress = session.getRunProgress();
    // A failed file has ended too, so five of five are done and the fraction is exactly 1.0
    // despite the failure.
    EXPECT_EQ (progress.ended, 5);
    EXPECT_TRUE (progress.running.empty());
    EXPECT_DOUBLE_EQ (progress.overallFraction(), 1.0);
}

TEST_F (Session, TwoAtOnceStopKillsEveryCommandAndKeepsTheRestQueued)
{
    session.setNumJobs (2);
    const auto marker = "47." + juce::String (juce::Random().nextInt ({ 100000, 999999 }));
    const auto ffmpeg = qevtest::writeScript (temp.file ("bin/ffmpeg"), "/bin/sleep " + marker + "\n");
    session.setFFmpegPath (ffmpeg.getFullPathName());

    juce::StringArray inputs;
    for (const auto* name : { "1.wav", "2.wav", "3.wav", "4.wav", "5.wav" })
        inputs.add (makeAudio (name).getFullPathName());

    ASSERT_TRUE (session.start (inputs.joinIntoString ("\n"), "-ac 1"));
    // Waits for both sleeps, so that Stop has two commands to end and the counts below are
    // certain.
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return qevtest::processesWith (marker).size() == 2; }));

    const auto progress = session.getRunProgress();
    EXPECT_EQ (progress.running.size(), 2u);
    EXPECT_EQ (progress.ended, 0);

    session.stop();
    ASSERT_TRUE (waitForTheEnd());
    EXPECT_TRUE (qevtest::processesWith (marker).isEmpty())
        << qevtest::processesWith (marker).joinIntoString ("\n");
    // Both running files count as not converted and the rest stay queued: 0 + 2 + 3 = 5.
    EXPECT_EQ (recorder.events[recorder.events.size() - 1],
               "run ended total 5 converted 0 not 2 left 3 stopped");
    EXPECT_EQ (session.getLeftQueuedInputs(), juce::StringArray (inputs[2], inputs[3], inputs[4]));

    // The three left over run first next time, two at a time.
    recorder.events.clear();
    qevtest::writeScript (ffmpeg, "exec /usr/bin/ffmpeg \"$@\"\n");
    // No new list is given, so the three files of this run come from the queue alone.
    ASSERT_TRUE (session.start ({}, "-ac 1"));
    ASSERT_TRUE (waitForTheEnd());
    EXPECT_EQ (recorder.events[recorder.events.size() - 1], "run ended total 3 converted 3 not 0 left 0");
    EXPECT_EQ (session.getNumLeftQueued(), 0);
}

TEST (RunProgressLine, CountsFinishedAndRunningFilesAndSaysTheTimeLeftOnceItCan)
{
    // The percentage counts an ended file as 1 and a running one by its fraction. In MinutesLeft
    // that is (3 + 0.5 + 0.25) / 40 = 9.4%, shown as 9%; in UnderAMinute 3.5 / 4 = 87.5%, shown as
    // 88%.
    const struct
    {
        const char* name;
        // The number after the running files is the seconds gone by, from which the time left is
        // scaled: 60 seconds for 9.375% makes 640 in all, so 580 remain, about 10 minutes. The
        // rows with only 0.5 or 2 seconds give no estimate.
        RunProgress progress;
        // In ALineSettledAtTheStart the settled line counts for the percentage, 4.5 / 14 = 32%,
        // but not for the speed: 3.5 of 13 files took 60 seconds, so the other 9.5 need about 163,
        // or 3 minutes. Counting it as work would have given 2.
        const char* line;
    } cases[] = {
        { "AtTheStart",
          { 40, 0, { { "/m/a.mp3", 0.0 }, { "/m/b.flac", 0.0 } }, 0.5 },
          "Converting: 0/40 done, 0%: a.mp3, b.flac" },
        { "MinutesLeft",
          { 40, 3, { { "/m/a.mp3", 0.5 }, { "/m/b.flac", 0.25 } }, 60.0 },
          "Converting: 3/40 done, 9%, about 10 min left: a.mp3, b.flac" },
        { "UnderAMinute",
          { 4, 3, { { "/m/d.wav", 0.5 } }, 30.0 },
          "Converting: 3/4 done, 88%, less than a minute left: d.wav" },
        { "NothingRunning", { 2, 2, {}, 9.0 }, "Converting: 2/2 done, 100%, less than a minute left" },
        // A line that named no file is done from the start; the time left is the work's.
        { "ALineSettledAtTheStart",
          { 14, 4, { { "/m/a.mp3", 0.5 } }, 60.0, 0, 0, 1 },
          "Converting: 4/14 done, 32%, about 3 min left: a.mp3" },
        { "FilesWaitingForTheOnesBeforeThem",
          { 5, 3, { { "/m/1 long.wav", 0.5 } }, 2.0, 3 },
          "Converting: 3/5 done (3 of them waiting for the files before them), 70%: 1 long.wav" },
        { "AGroupInWork",
          { 40,
            0,
            { { "/m/1.wav", 0.0 },
              { "/m/2.wav", 0.0 },
              { "/m/3.wav", 0.0 },
              { "/m/4.wav", 0.0 },
              { "/m/5.wav", 0.0 },
              { "/m/6.wav", 0.0 } },
            0.5 },
          "Converting: 0/40 done, 0%: 1.wav, 2.wav, 3.wav, 4.wav, and 2 more" },
        { "ShortFilesSharingOneFFmpeg",
          { 40, 0, { { "/m/1.wav", 0.0 }, { "/m/2.wav", 0.0 }, { "/m/3.wav", 0.0 } }, 0.5, 0, 1 },
          "Converting: 0/40 done, 0%: 3 files in 1 FFmpeg run, short files together: 1.wav, 2.wav, 3.wav" },
        { "GroupsAndFilesAlone",
          { 40,
            0,
            { { "/m/1.wav", 0.0 },
              { "/m/2.wav", 0.0 },
              { "/m/3.wav", 0.0 },
              { "/m/4.wav", 0.0 },
              { "/m/5.wav", 0.0 },
              { "/m/long.flac", 0.5 } },
            0.5,
            0,
            2 },
          "Converting: 0/40 done, 1%: 6 files in 2 FFmpeg runs at once, short files together: 1.wav, 2.wav, 3.wav, 4.wav, and 2 more" },
        { "EachFileAlone",
          { 40, 0, { { "/m/a.mp3", 0.0 }, { "/m/b.flac", 0.0 } }, 0.5, 0, 2 },
          "Converting: 0/40 done, 0%: a.mp3, b.flac" },
    };

    // This test has no fixture, so it installs the English table itself and must reset it at the
    // end.
    installTranslationTable (TranslationTable::english);

    // At most four file names are shown and the rest are counted: six running files give four
    // names "and 2 more". The note on shared runs appears only when there are more files than
    // FFmpeg runs, so two files in two runs get none.
    for (const auto& c : cases)
        EXPECT_EQ (ConversionReport::runProgressLine (c.progress), c.line) << c.name;

    juce::LocalisedStrings::setCurrentMappings (nullptr);
}
} // namespace

// Kept in step with a list made when the folder was dropped: a file renamed since is found
// under its new name and its output follows it, and the old name is no line of the run.
TEST_F (Session, KeepingTheCardInStepReadsTheDroppedFolderAsItIsNow)
{
    session.setFFmpegPath ("/usr/bin/ffmpeg");
    session.setRecordsFolder (temp.file ("records"));
    session.setKeepsCardInStep (true, false);
    const auto a = makeAudio ("Album/a.flac"), b = makeAudio ("Album/b.flac");
    const auto card = temp.file ("card");
    ASSERT_TRUE (card.createDirectory());
    // Holds the folder to write to and the folders that were dropped. The dropped folder's own
    // name is kept on the card, so music/Album/b.flac becomes Album/b.wav there.
    ConversionCommand::Destination destination{ card.getFullPathName(),
                                                { temp.file ("music/Album").getFullPathName() } };
    // Both runs get this same text, so in the second run its line for b.flac names a file that is
    // no longer there.
    const auto list = a.getFullPathName() + "\n" + b.getFullPathName();

    ASSERT_TRUE (session.start (list, "-ac 1", destination));
    ASSERT_TRUE (waitForTheEnd());
    ASSERT_TRUE (card.getChildFile ("Album/b.wav").existsAsFile()) << session.getLog().getText();

    // Only the name changes, not the content, which is what makes the output already on the card
    // still right for it.
    ASSERT_TRUE (b.moveFileTo (temp.file ("music/Album/c.flac")));
    ASSERT_TRUE (session.start (list, "-ac 1", destination));
    ASSERT_TRUE (waitForTheEnd());

    const auto log = session.getLog().getText();
    EXPECT_FALSE (card.getChildFile ("Album/b.wav").exists()) << log;
    EXPECT_TRUE (card.getChildFile ("Album/c.wav").existsAsFile()) << log;
    EXPECT_TRUE (log.contains ("Moved on the card: " + card.getChildFile ("Album/b.wav").getFullPathName()
                               + " → " + card.getChildFile ("Album/c.wav").getFullPathName()))
        << log;
    // An ordinary list would report the missing b.flac with this reason. Here the folder is read
    // again, so the old name is not counted as a failure.
    EXPECT_FALSE (log.contains ("no such file")) << log;
    // Shows that c.wav is the old b.wav moved, not a second conversion, and that the unchanged
    // a.flac was not converted again either.
    EXPECT_FALSE (log.contains ("Converting:")) << log;
}
