// Only new and changed files: the records of converted files, and runs that leave out the
// files those records prove up to date. Real FFmpeg behind a stand-in that writes down
// which inputs it was given. Runs with no display.

#include <ConversionCommand.h>
#include <ConversionRecords.h>
#include <ConversionReport.h>
#include <ConversionSession.h>
#include <Localisation.h>
#include <OptionCatalogue.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
const juce::String unusableRecordsText = "The records of converted files could not be used";

/** A session with its own settings and records folders, run to its end. */
class UpdateRun : private ConversionSession::Listener
{
public:
    UpdateRun (const juce::File& settings, const juce::File& recordsFolder, int jobs = 1)
        : session (settings)
    {
        session.setNumJobs (jobs);
        session.setRecordsFolder (recordsFolder);
        session.setOnlyNewAndChangedFiles (true);
        session.addListener (this);
    }

    ~UpdateRun() override { session.removeListener (this); }

    bool start (const juce::StringArray& inputs, const juce::String& ffmpeg, const juce::String& options)
    {
        session.setFFmpegPath (ffmpeg);
        ended = false;
        return session.start (inputs.joinIntoString ("\n"), options);
    }

    bool run (const juce::StringArray& inputs, const juce::String& ffmpeg, const juce::String& options)
    {
        return start (inputs, ffmpeg, options) && qevtest::pumpUntil ([this] { return ended; }, 120000);
    }

    juce::String log() { return session.getLog().getText(); }

    ConversionSession session;
    ConversionSession::RunSummary summary;
    bool ended = false;

private:
    void runEnded (const ConversionSession::RunSummary& s) override
    {
        summary = s;
        ended = true;
    }
};

class OnlyNewAndChanged : public ::testing::Test
{
protected:
    OnlyNewAndChanged()
    {
        installTranslationTable (TranslationTable::english);

        // Real FFmpeg; each call's input (the argument after -i) is written down first.
        ffmpeg = qevtest::writeScript (temp.file ("bin/ffmpeg"), recordingScript());
    }

    ~OnlyNewAndChanged() override { juce::LocalisedStrings::setCurrentMappings (nullptr); }

    juce::File calls() const { return temp.file ("calls.txt"); }

    juce::String recordingScript() const
    {
        return "printf '%s\\n' \"$2\" >> " + calls().getFullPathName().quoted()
               + "\nexec /usr/bin/ffmpeg \"$@\"\n";
    }
    juce::File records() const { return temp.file ("cache/records"); }

    /** The inputs FFmpeg was given since the last call, in order; forgets them. */
    juce::StringArray takeCalls()
    {
        juce::StringArray lines;
        lines.addLines (calls().loadFileAsString());
        lines.removeEmptyStrings();
        calls().deleteFile();
        return lines;
    }

    juce::String makeAudio (const juce::String& name, double seconds = 0.2)
    {
        const auto file = temp.file ("music/" + name);
        file.getParentDirectory().createDirectory();
        EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration="
                                      + juce::String (seconds) + " -y " + file.getFullPathName().quoted()),
                   0);
        return file.getFullPathName();
    }

    static juce::String outputOf (const juce::String& input)
    {
        return ConversionCommand::outputFileFor (juce::File (input)).getFullPathName();
    }

    /** A run of its own session (as a later start of the program would be). */
    ConversionSession::RunSummary runOnce (const juce::StringArray& inputs,
                                           const juce::String& options = "-ac 1",
                                           juce::String* logOut = nullptr)
    {
        UpdateRun run (temp.file ("settings"), records());
        EXPECT_TRUE (run.run (inputs, ffmpeg.getFullPathName(), options));

        if (logOut != nullptr)
            *logOut = run.log();

        return run.summary;
    }

    qevtest::TempFolder temp;
    juce::File ffmpeg;
};

juce::String summaryText (const ConversionSession::RunSummary& summary)
{
    return juce::String::formatted ("converted %d up to date %d not %d",
                                    summary.converted,
                                    summary.upToDate,
                                    summary.notConverted);
}
} // namespace

//==============================================================================
TEST_F (OnlyNewAndChanged, UpToDateFilesAreNeverHandedToFFmpegAndAreCountedAndLoggedApart)
{
    const juce::StringArray inputs{ makeAudio ("one.flac"), makeAudio ("two.mp3"), makeAudio ("three.wav") };

    EXPECT_EQ (summaryText (runOnce (inputs)), "converted 3 up to date 0 not 0");
    EXPECT_EQ (takeCalls(), inputs);

    const auto outputBefore = ConversionRecords::stateOf (outputOf (inputs[0]));
    juce::String log;
    const auto summary = runOnce (inputs, "-ac 1", &log);

    EXPECT_EQ (summaryText (summary), "converted 0 up to date 3 not 0");
    EXPECT_TRUE (summary.allConverted());
    EXPECT_EQ (summary.inputs(), 3);
    EXPECT_TRUE (takeCalls().isEmpty()) << "an up-to-date file was handed to FFmpeg";

    // Left as it is: not deleted and written again.
    EXPECT_TRUE (ConversionRecords::stateOf (outputOf (inputs[0])) == outputBefore);

    for (const auto& input : inputs)
        EXPECT_TRUE (log.contains ("Up to date: " + input + "\n")) << log;

    EXPECT_TRUE (log.endsWith ("all done (0 converted, 3 up to date)\n")) << log;
    EXPECT_FALSE (log.contains (unusableRecordsText)) << log;
}

// Each change makes exactly its own file convert again; the other stays up to date.
TEST_F (OnlyNewAndChanged, AChangedInputOptionOrOutputConvertsThatFileAgain)
{
    const struct
    {
        const char* change;
        std::function<void (const juce::String& input)> make;
        juce::String options = "-ac 1";
        bool bothConvert = false;
    } cases[] = {
        { "input touched, same size",
          [] (const juce::String& input)
          { ASSERT_EQ (qevtest::runShell ("touch -d '2001-02-03 04:05:06.5' " + input.quoted()), 0); } },
        { "input changed in the same second, other size",
          [] (const juce::String& input)
          {
              struct stat before;
              ASSERT_EQ (::stat (input.toRawUTF8(), &before), 0);
              juce::File (input).appendData ("x", 1);
              // Same second, other nanoseconds would do; the size tells it here.
              ASSERT_EQ (qevtest::runShell ("touch -d @" + juce::String ((juce::int64) before.st_mtim.tv_sec)
                                            + " " + input.quoted()),
                         0);
          } },
        { "input mtime differs by nanoseconds only",
          [] (const juce::String& input)
          {
              struct stat before;
              ASSERT_EQ (::stat (input.toRawUTF8(), &before), 0);
              const auto ns = before.st_mtim.tv_nsec == 999999999 ? 0 : before.st_mtim.tv_nsec + 1;
              ASSERT_EQ (qevtest::runShell (juce::String::formatted ("touch -d @%lld.%09ld ",
                                                                     (long long) before.st_mtim.tv_sec,
                                                                     (long) ns)
                                            + input.quoted()),
                         0);
          } },
        { "gain alone changed", [] (const juce::String&) {}, "-ac 1 -af \"volume=-1.0dB\"", true },
        { "output deleted", [] (const juce::String& input) { juce::File (outputOf (input)).deleteFile(); } },
        { "output edited",
          [] (const juce::String& input) { juce::File (outputOf (input)).appendData ("\0\0", 2); } },
        { "output touched",
          [] (const juce::String& input)
          { ASSERT_EQ (qevtest::runShell ("touch " + outputOf (input).quoted()), 0); } },
        { "output replaced by a link to a copy",
          [] (const juce::String& input)
          {
              const auto output = outputOf (input);
              ASSERT_EQ (qevtest::runShell ("cp -p " + output.quoted() + " " + (output + ".copy").quoted()
                                            + " && ln -sf " + (output + ".copy").quoted() + " "
                                            + output.quoted()),
                         0);
          } },
    };

    // What the block of the file converted again says of it; an output that is gone is
    // made anew, with nothing to say.
    const std::map<std::string, juce::String> reasons{
        { "input touched, same size", "the input changed since it was converted: its time" },
        { "input changed in the same second, other size",
          "the input changed since it was converted: its size" },
        { "input mtime differs by nanoseconds only", "the input changed since it was converted: its time" },
        { "gain alone changed", "the gain changed from 0.0 dB to -1.0 dB" },
        { "output deleted", "" },
        { "output edited", "its output was changed since it was converted" },
        { "output touched", "its output was changed since it was converted" },
        { "output replaced by a link to a copy", "its output was changed since it was converted" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change);
        const auto changed = makeAudio ("changed.flac");
        const auto kept = makeAudio ("kept.mp3");
        records().deleteRecursively();

        EXPECT_EQ (summaryText (runOnce ({ changed, kept }, "-ac 1 -af \"volume=0.0dB\"")),
                   "converted 2 up to date 0 not 0");
        takeCalls();

        c.make (changed);
        const auto options = c.bothConvert ? c.options : juce::String ("-ac 1 -af \"volume=0.0dB\"");
        juce::String log;
        const auto summary = runOnce ({ changed, kept }, options, &log);
        const auto reason = reasons.at (c.change);

        if (reason.isEmpty())
            EXPECT_FALSE (log.contains ("Converted again:")) << log;
        else
            EXPECT_TRUE (log.contains ("Conversion successful\nConverted again: " + reason + "\n\n")) << log;

        EXPECT_FALSE (log.contains ("Nothing was recorded")) << log;

        if (c.bothConvert)
        {
            EXPECT_EQ (summaryText (summary), "converted 2 up to date 0 not 0");
            EXPECT_EQ (takeCalls(), juce::StringArray (changed, kept));
        }
        else
        {
            EXPECT_EQ (summaryText (summary), "converted 1 up to date 1 not 0") << log;
            EXPECT_EQ (takeCalls(), juce::StringArray (changed));
            EXPECT_TRUE (log.contains ("Up to date: " + kept + "\n")) << log;
            EXPECT_TRUE (log.endsWith ("all done (1 converted, 1 up to date)\n")) << log;
        }

        // What was converted again is recorded again.
        EXPECT_EQ (summaryText (runOnce ({ changed, kept }, options)), "converted 0 up to date 2 not 0");
        EXPECT_TRUE (takeCalls().isEmpty());
        EXPECT_TRUE (juce::File (outputOf (changed)).existsAsFile());
        temp.file ("music").deleteRecursively();
    }
}

TEST_F (OnlyNewAndChanged, DamagedOrUnreadableRecordsMeanConvertAndAreNamedOnceARun)
{
    const juce::StringArray inputs{ makeAudio ("a.flac"), makeAudio ("b.flac"), makeAudio ("c.flac") };
    runOnce (inputs);
    takeCalls();

    ConversionRecords recordsOf (records());
    std::vector<juce::File> files;

    for (const auto& input : inputs)
    {
        files.push_back (recordsOf.recordFileFor (input, outputOf (input)));
        ASSERT_TRUE (files.back().existsAsFile()) << files.back().getFullPathName();
    }

    // Cut short, garbage, and a record whose last number (the output's time) is no number.
    ASSERT_TRUE (files[0].replaceWithText (files[0].loadFileAsString().dropLastCharacters (3)));
    ASSERT_TRUE (files[1].replaceWithText ("\x01\x02 not a record at all"));
    ASSERT_TRUE (files[2].replaceWithText (files[2].loadFileAsString().dropLastCharacters (2) + "x\n"));

    juce::String log;
    const auto summary = runOnce (inputs, "-ac 1", &log);
    EXPECT_EQ (summaryText (summary), "converted 3 up to date 0 not 0") << log;
    EXPECT_EQ (takeCalls(), inputs);
    EXPECT_EQ (log.indexOf (unusableRecordsText), log.lastIndexOf (unusableRecordsText)) << "said once";
    EXPECT_TRUE (log.contains (unusableRecordsText)) << log;

    // The damaged records were replaced by good ones.
    EXPECT_EQ (summaryText (runOnce (inputs, "-ac 1", &log)), "converted 0 up to date 3 not 0");
    EXPECT_FALSE (log.contains (unusableRecordsText)) << log;

    // A records folder that cannot be written (a file stands in its way): every file still
    // converts, and the log says so once.
    records().deleteRecursively();
    ASSERT_TRUE (records().replaceWithText ("in the way"));
    EXPECT_EQ (summaryText (runOnce (inputs, "-ac 1", &log)), "converted 3 up to date 0 not 0");
    EXPECT_EQ (summaryText (runOnce (inputs, "-ac 1", &log)), "converted 3 up to date 0 not 0");
    EXPECT_TRUE (log.contains (unusableRecordsText)) << log;
    EXPECT_EQ (log.indexOf (unusableRecordsText), log.lastIndexOf (unusableRecordsText)) << "said once";
}

// Other audio of the same size under the same modification time: put in the input's place
// by a rename (another inode), or written over it and its time set back (another change
// time). Either converts again, into the new audio.
TEST_F (OnlyNewAndChanged, AnInputReplacedByOtherAudioOfTheSameSizeAndTimeConvertsAgain)
{
    const struct
    {
        const char* how;
        const char* replace; // $new: the other audio, $input: the input
    } cases[] = {
        { "renamed into its place", "touch -r \"$input\" \"$new\" && mv \"$new\" \"$input\"" },
        { "written over it, time set back",
          "touch -r \"$input\" \"$new.time\" && cat \"$new\" > \"$input\" && touch -r \"$new.time\" "
          "\"$input\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        const auto makeWav = [this] (const juce::String& name, int frequency)
        {
            const auto file = temp.file ("music/" + name);
            file.getParentDirectory().createDirectory();
            EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=frequency="
                                          + juce::String (frequency) + ":duration=0.2 -y "
                                          + file.getFullPathName().quoted()),
                       0);
            return file.getFullPathName();
        };

        const auto input = makeWav ("song.wav", 440);
        const auto other = makeWav ("other.wav", 1760);
        const auto kept = makeWav ("kept.wav", 440);
        ASSERT_EQ (juce::File (input).getSize(), juce::File (other).getSize());
        records().deleteRecursively();

        EXPECT_EQ (summaryText (runOnce ({ input, kept })), "converted 2 up to date 0 not 0");
        takeCalls();
        const auto before = ConversionRecords::stateOf (input);
        juce::MemoryBlock outputBefore, outputAfter;
        ASSERT_TRUE (juce::File (outputOf (input)).loadFileAsData (outputBefore));

        ASSERT_EQ (
            qevtest::runShell (juce::String (c.replace).replace ("$new", other).replace ("$input", input)),
            0);
        const auto after = ConversionRecords::stateOf (input);
        ASSERT_EQ (after.size, before.size);
        ASSERT_EQ (after.modifiedNs, before.modifiedNs);

        juce::String log;
        EXPECT_EQ (summaryText (runOnce ({ input, kept }, "-ac 1", &log)), "converted 1 up to date 1 not 0")
            << log;
        EXPECT_EQ (takeCalls(), juce::StringArray (input));
        ASSERT_TRUE (juce::File (outputOf (input)).loadFileAsData (outputAfter));
        EXPECT_NE (outputAfter, outputBefore) << "the old audio is still there";
        EXPECT_EQ (summaryText (runOnce ({ input, kept })), "converted 0 up to date 2 not 0");
        temp.file ("music").deleteRecursively();
    }
}

// A record written before the records kept the inode and the change time proves nothing
// about them: its file converts again, and the record is not called damaged.
TEST_F (OnlyNewAndChanged, ARecordOfTheOlderLayoutMeansConvertAndIsNotDamaged)
{
    const auto input = makeAudio ("a.flac");
    runOnce ({ input });
    takeCalls();

    // The earlier layout: the same fields without the input's inode and change time.
    const auto recordFile = ConversionRecords (records()).recordFileFor (input, outputOf (input));
    juce::StringArray fields;
    fields.addLines (recordFile.loadFileAsString());
    fields.removeEmptyStrings();
    ASSERT_EQ (fields.size(), 10) << recordFile.loadFileAsString();
    fields.set (0, fields[0].replace ("record 2", "record 1"));
    fields.removeRange (4, 2);
    ASSERT_TRUE (recordFile.replaceWithText (fields.joinIntoString ("\n") + "\n", false, false, "\n"));

    juce::String log;
    EXPECT_EQ (summaryText (runOnce ({ input }, "-ac 1", &log)), "converted 1 up to date 0 not 0") << log;
    EXPECT_EQ (takeCalls(), juce::StringArray (input));
    EXPECT_FALSE (log.contains (unusableRecordsText)) << log;
    EXPECT_EQ (summaryText (runOnce ({ input })), "converted 0 up to date 1 not 0");
}

// A record vouches for the input as FFmpeg read it: one that changed during its conversion
// is not recorded, and converts again next time.
TEST_F (OnlyNewAndChanged, AnInputThatChangesWhileItConvertsIsNotRecorded)
{
    const auto input = makeAudio ("moving.flac");
    const auto steady = makeAudio ("steady.flac");

    // The same stand-in (its path is part of the command line), which this time changes
    // the time of "moving" once FFmpeg has read it.
    qevtest::writeScript (ffmpeg,
                          "/usr/bin/ffmpeg \"$@\"; status=$?\n"
                          "case \"$2\" in *moving*) touch -d '2002-01-01' \"$2\";; esac\nexit $status\n");
    EXPECT_EQ (summaryText (runOnce ({ input, steady })), "converted 2 up to date 0 not 0");

    qevtest::writeScript (ffmpeg, recordingScript());
    EXPECT_EQ (summaryText (runOnce ({ input, steady })), "converted 1 up to date 1 not 0");
    EXPECT_EQ (takeCalls(), juce::StringArray (input));
}

// Off (as it is unless chosen), every file converts, as before, and nothing is recorded.
TEST_F (OnlyNewAndChanged, OffEveryFileConvertsAndNothingIsRecorded)
{
    const juce::StringArray inputs{ makeAudio ("a.flac"), makeAudio ("b.flac") };
    runOnce (inputs);
    takeCalls();
    const auto recordFile = ConversionRecords (records()).recordFileFor (inputs[0], outputOf (inputs[0]));
    const auto recorded = recordFile.loadFileAsString();

    {
        ConversionSession session (temp.file ("settings"));
        EXPECT_FALSE (session.getOnlyNewAndChangedFiles());
        session.setRecordsFolder (records());
        session.setFFmpegPath (ffmpeg.getFullPathName());
        session.setNumJobs (1);
        ASSERT_TRUE (session.start (inputs.joinIntoString ("\n"), "-ac 1"));
        ASSERT_TRUE (qevtest::pumpUntil ([&] { return !session.isRunning(); }, 60000));
        EXPECT_TRUE (session.getLog().getText().endsWith (juce::translate ("done_string")));
    }

    EXPECT_EQ (takeCalls(), inputs);

    // The record still names the output before this run: it no longer vouches for it.
    EXPECT_EQ (recordFile.loadFileAsString(), recorded);
    EXPECT_EQ (summaryText (runOnce (inputs)), "converted 2 up to date 0 not 0");
}

// A run with the choice after runs without it finds no record at all: it says once that
// the earlier run kept none, and each file's block says it was converted again for that.
TEST_F (OnlyNewAndChanged, AfterARunWithoutTheChoiceTheFirstRunWithItSaysWhyEverythingConvertsAgain)
{
    const juce::StringArray inputs{ makeAudio ("a.flac"), makeAudio ("b.flac") };

    {
        ConversionSession session (temp.file ("settings"));
        session.setOnlyNewAndChangedFiles (false);
        session.setRecordsFolder (records());
        session.setFFmpegPath (ffmpeg.getFullPathName());
        ASSERT_TRUE (session.start (inputs.joinIntoString ("\n"), "-ac 1"));
        ASSERT_TRUE (qevtest::pumpUntil ([&] { return !session.isRunning(); }, 60000));
    }

    const auto hint =
        "Nothing was recorded for the files in "
        + juce::File (outputOf (inputs[0])).getParentDirectory().getFullPathName()
        + ": the run that converted them was made without 'Only new and changed files' (--update)";
    juce::String log;
    EXPECT_EQ (summaryText (runOnce (inputs, "-ac 1", &log)), "converted 2 up to date 0 not 0");
    EXPECT_EQ (log.indexOf (hint), log.lastIndexOf (hint)) << log;
    EXPECT_TRUE (log.contains (hint)) << log;
    EXPECT_EQ (log.indexOf ("Converted again: no record of an earlier conversion\n"),
               log.indexOf ("Conversion successful\n") + juce::String ("Conversion successful\n").length())
        << log;

    // Recorded now: the next run finds them up to date and has nothing to explain.
    EXPECT_EQ (summaryText (runOnce (inputs, "-ac 1", &log)), "converted 0 up to date 2 not 0");
    EXPECT_FALSE (log.contains ("Nothing was recorded")) << log;
    EXPECT_FALSE (log.contains ("Converted again")) << log;

    // One new file beside them is no reason for the hint either.
    auto withANewOne = inputs;
    withANewOne.add (makeAudio ("c.flac"));
    EXPECT_EQ (summaryText (runOnce (withANewOne, "-ac 1", &log)), "converted 1 up to date 2 not 0");
    EXPECT_FALSE (log.contains ("Nothing was recorded")) << log;
    EXPECT_FALSE (log.contains ("Converted again")) << log;
}

// Two program instances at once, on overlapping lists, then many writers of one record
// against a reader: no record is ever seen damaged.
TEST_F (OnlyNewAndChanged, TwoInstancesAtOnceDoNotDamageEachOthersRecords)
{
    juce::StringArray shared, firstOnly, secondOnly;
    for (int i = 0; i < 4; ++i)
    {
        shared.add (makeAudio ("shared" + juce::String (i) + ".flac"));
        firstOnly.add (makeAudio ("first" + juce::String (i) + ".flac"));
        secondOnly.add (makeAudio ("second" + juce::String (i) + ".flac"));
    }

    // Both lists are in one folder, as two instances on one folder would be: the second
    // leaves out the files of the output folder the first holds.
    juce::StringArray firstList (shared), secondList (shared);
    firstList.addArray (firstOnly);
    secondList.addArray (secondOnly);

    UpdateRun first (temp.file ("settings1"), records(), 2);
    UpdateRun second (temp.file ("settings2"), records(), 2);
    ASSERT_TRUE (first.start (firstList, ffmpeg.getFullPathName(), "-ac 1"));
    ASSERT_TRUE (second.start (secondList, ffmpeg.getFullPathName(), "-ac 1"));
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return first.ended && second.ended; }, 120000));

    // Whatever each run wrote and recorded, a file is up to date or converts, never damaged.
    juce::StringArray everything (firstList);
    everything.addArray (secondOnly);
    juce::String log;
    const auto summary = runOnce (everything, "-ac 1", &log);
    EXPECT_FALSE (log.contains (unusableRecordsText)) << log;
    EXPECT_EQ (summary.notConverted, 0);
    EXPECT_GE (summary.upToDate, 8) << log;
    takeCalls();

    // Four threads rewrite one record as fast as they can while another checks it.
    const auto input = firstOnly[0];
    juce::CommandRunner::CommandInfo command;
    command.inputPath = input;
    command.outputPath = outputOf (input);
    command.commandLine = "exec /usr/bin/ffmpeg -i " + input.quoted() + " -ac 1 -f wav x";
    const ConversionRecords recordsOf (records());
    const auto inputState = ConversionRecords::stateOf (input);
    std::atomic<bool> done{ false };
    std::atomic<int> unusable{ 0 }, checks{ 0 }, writeErrors{ 0 };
    std::vector<std::thread> writers;

    for (int w = 0; w < 4; ++w)
        writers.emplace_back (
            [&]
            {
                for (int i = 0; i < 500; ++i)
                    if (recordsOf.write (command, inputState).isNotEmpty())
                        ++writeErrors;
            });

    std::thread reader (
        [&]
        {
            while (!done)
            {
                if (recordsOf.check (command) == ConversionRecords::Verdict::recordUnusable)
                    ++unusable;

                ++checks;
            }
        });

    for (auto& writer : writers)
        writer.join();

    done = true;
    reader.join();
    EXPECT_EQ (writeErrors.load(), 0);
    EXPECT_EQ (unusable.load(), 0) << "of " << checks.load() << " checks";
    EXPECT_EQ (recordsOf.check (command), ConversionRecords::Verdict::upToDate);

    // No temporary file of a writer is left.
    EXPECT_EQ (records()
                   .findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, true, "*.tmp")
                   .size(),
               0);
    for (const auto& file : records().findChildFiles (juce::File::findFiles, true))
        EXPECT_FALSE (file.getFileName().startsWithChar ('.')) << file.getFullPathName();
}

//==============================================================================
TEST (OnlyNewAndChangedChoice, TheFirstRunFileStaysAsItWasAndTheChoiceIsRememberedOnceMade)
{
    qevtest::TempFolder untouched, chosen;
    {
        ConversionSession session (untouched.get());
        session.saveChoices ({});
    }
    {
        ConversionSession session (chosen.get());
        session.saveChoices ({});
    }

    const auto firstRunFile = untouched.file (OptionCatalogue::fileName).loadFileAsString();
    EXPECT_FALSE (firstRunFile.contains ("onlyNewAndChangedFiles")) << firstRunFile;

    // The setting read at start does not count as a choice either.
    {
        ConversionSession session (chosen.get());
        EXPECT_FALSE (session.getOnlyNewAndChangedFiles());
        session.setOnlyNewAndChangedFiles (false, false);
        session.saveChoices ({});
    }
    EXPECT_EQ (chosen.file (OptionCatalogue::fileName).loadFileAsString(), firstRunFile);

    {
        ConversionSession session (chosen.get());
        session.setOnlyNewAndChangedFiles (true);
        session.saveChoices ({});
    }
    {
        ConversionSession session (chosen.get());
        EXPECT_TRUE (session.getOnlyNewAndChangedFiles());
        session.setOnlyNewAndChangedFiles (false);
        session.saveChoices ({});
    }
    {
        ConversionSession session (chosen.get());
        EXPECT_FALSE (session.getOnlyNewAndChangedFiles());
        session.saveChoices ({});
    }

    // Once chosen, the key stays, with the last choice.
    const auto afterChoice = juce::JSON::parse (chosen.file (OptionCatalogue::fileName));
    EXPECT_TRUE (afterChoice.hasProperty ("onlyNewAndChangedFiles"));
    EXPECT_FALSE ((bool) afterChoice["onlyNewAndChangedFiles"]);
}

TEST (OnlyNewAndChangedChoice, RecordsLiveInTheUsersCacheFolder)
{
    const auto* saved = std::getenv ("XDG_CACHE_HOME");
    const std::string savedValue = saved != nullptr ? saved : "";
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    ::setenv ("XDG_CACHE_HOME", "/some/cache", 1);
    EXPECT_EQ (ConversionRecords::defaultFolder().getFullPathName(),
               "/some/cache/QEV/QevFormatConverter/records");

    // A relative path is not a cache folder.
    ::setenv ("XDG_CACHE_HOME", "relative/cache", 1);
    EXPECT_EQ (ConversionRecords::defaultFolder(),
               home.getChildFile (".cache/QEV/QevFormatConverter/records"));

    ::unsetenv ("XDG_CACHE_HOME");
    EXPECT_EQ (ConversionRecords::defaultFolder(),
               home.getChildFile (".cache/QEV/QevFormatConverter/records"));

    if (saved != nullptr)
        ::setenv ("XDG_CACHE_HOME", savedValue.c_str(), 1);
}

TEST (OnlyNewAndChangedChoice, TheEndOfARunCountsUpToDateFilesInEachLanguage)
{
    ConversionSession::RunSummary allDone;
    allDone.converted = 3;
    allDone.upToDate = 997;
    auto someFailed = allDone;
    someFailed.notConverted = 1;
    ConversionSession::RunSummary nothingUpToDate;
    nothingUpToDate.converted = 3;

    const struct
    {
        TranslationTable table;
        const char *allDone, *someFailed, *nothingUpToDate;
    } rows[] = {
        { TranslationTable::english,
          "all done (3 converted, 997 up to date)",
          "Some files were not converted (3 of 1001 converted, 997 up to date)",
          "all done" },
        { TranslationTable::simplifiedChinese,
          "全部完成（已转换 3 个，997 个已是最新）",
          "有些文件没有转换 (已转换 3 个，共 1001 个，997 个已是最新)",
          "全部完成" },
        { TranslationTable::traditionalChinese,
          "全部完成（已轉換 3 個，997 個已是最新）",
          "有些檔案沒有轉換 (已轉換 3 個，共 1001 個，997 個已是最新)",
          "全部完成" },
    };

    for (const auto& row : rows)
    {
        installTranslationTable (row.table);
        EXPECT_EQ (ConversionReport::runEndText (allDone), juce::String::fromUTF8 (row.allDone));
        EXPECT_EQ (ConversionReport::runEndText (someFailed), juce::String::fromUTF8 (row.someFailed));
        EXPECT_EQ (ConversionReport::runEndText (nothingUpToDate),
                   juce::String::fromUTF8 (row.nothingUpToDate));
    }

    juce::LocalisedStrings::setCurrentMappings (nullptr);
}
