// Short files converted several to one FFmpeg: each output is byte for byte what the file's
// own command writes, for every option of the catalogue and every preset; a failing file
// ends with the verdict and reason it gets alone; Stop and the counts hold per file; long
// files keep a command of their own.
#include "../ConversionRun.h"

#include <ConversionCommand.h>
#include <DevicePreset.h>
#include <OptionCatalogue.h>
#include <ProcessProbe.h>
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

namespace
{
const juce::String groupNote = "one of ";

/** A real audio file made by FFmpeg from a lavfi source and output options. */
juce::File makeInput (const juce::File& file, const juce::String& source, const juce::String& options = {})
{
    file.getParentDirectory().createDirectory();
    const auto status = qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i " + source + " "
                                           + options + " -y " + file.getFullPathName().quoted());
    EXPECT_EQ (status, 0) << file.getFullPathName();
    return file;
}

/** The log cut into each file's block, by input: its verdict lines, without the line that
    says it ran in a group (the session shows it when asked to). */
std::map<juce::String, juce::String> blocksByInput (const juce::String& logText, int* groupedOut = nullptr)
{
    std::map<juce::String, juce::String> blocks;
    int grouped = 0;

    for (const auto& block : juce::StringArray::fromTokens (logText.replace ("\n\n", "\x01"), "\x01", ""))
    {
        // Without a translation table the log shows the key, "converting:".
        if (!block.startsWithIgnoreCase ("converting: "))
            continue;

        auto lines = juce::StringArray::fromLines (block);
        const auto input =
            lines[0].fromFirstOccurrenceOf (": ", false, false).upToFirstOccurrenceOf (" => ", false, false);

        // After the "Converting" line and the one naming a changed output name, if any.
        for (int i = 1; i < juce::jmin (3, lines.size()); ++i)
        {
            if (!lines[i].contains (groupNote))
                continue;

            // The group's command line: one FFmpeg with an input and a map for each file.
            EXPECT_TRUE (lines[i].contains (" -map 1:a:0 ") && lines[i].contains ("exec ")) << lines[i];
            lines.remove (i);
            ++grouped;
            break;
        }

        blocks[input] = lines.joinIntoString ("\n");
    }

    if (groupedOut != nullptr)
        *groupedOut = grouped;

    return blocks;
}

struct RunResult
{
    std::map<juce::String, juce::String> blocks;
    std::map<juce::String, bool> converted;
    int grouped = 0;
    ConversionSession::RunSummary summary;
};

RunResult
runAll (const juce::StringArray& inputs, const juce::String& options, int maxGroupFiles, int jobs = 1)
{
    qevtest::ConversionRun run (jobs);
    run.session.setMaxGroupFiles (maxGroupFiles);
    run.session.setLogsGroupCommands (true);
    RunResult result;

    EXPECT_TRUE (run.runToTheEnd (inputs.joinIntoString ("\n"), "/usr/bin/ffmpeg", options));

    for (const auto& file : run.ended())
        result.converted[file.progress.inputPath] = file.converted;

    result.blocks = blocksByInput (run.session.getLog().getText(), &result.grouped);

    if (!run.summaries().empty())
        result.summary = run.summaries().back();

    return result;
}

/** No hidden temporary file is left in any QEV_Wav folder under folder. */
bool noTemporaryFilesUnder (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, true, ".*.part").isEmpty();
}

//==============================================================================
/** One row: what the option arguments of a run stand for. */
struct OptionRow
{
    juce::String name;
    ConversionChoices choices;
};

std::vector<OptionRow> everyCatalogueOptionAndPreset()
{
    qevtest::TempFolder settings;
    ConversionSession session (settings.get());
    const auto& catalogue = session.getCatalogue();
    std::vector<OptionRow> rows;

    const std::pair<const char*, int ConversionChoices::*> groups[] = {
        { OptionCatalogue::sampleRateGroup, &ConversionChoices::sampleRateIndex },
        { OptionCatalogue::bitGroup, &ConversionChoices::bitIndex },
        { OptionCatalogue::channelGroup, &ConversionChoices::channelIndex },
    };

    for (const auto& [group, field] : groups)
    {
        for (int index = 0; OptionCatalogue::codeAt (catalogue, group, index).isNotEmpty(); ++index)
        {
            ConversionChoices choices;
            choices.*field = index;
            rows.push_back ({ OptionCatalogue::codeAt (catalogue, group, index), choices });
        }
    }

    for (const auto& preset : DevicePreset::all())
    {
        ConversionChoices choices;
        choices.bitIndex = preset.bitIndex;
        choices.channelIndex = preset.channelIndex;
        choices.gainDecibels = preset.gainDecibels;
        choices.sampleRateIndex = OptionCatalogue::defaultIndex (catalogue, OptionCatalogue::sampleRateGroup);
        rows.push_back ({ "preset " + preset.name, choices });
    }

    for (const auto gain : { -24.0, -7.5, -0.1 })
    {
        ConversionChoices choices;
        choices.gainDecibels = gain;
        choices.bitIndex = 2;
        rows.push_back ({ "gain " + juce::String (gain), choices });
    }

    return rows;
}

TEST (ShortFileGroups, EveryOutputOfAGroupIsByteForByteTheFileConvertedAlone)
{
    qevtest::TempFolder temp;
    qevtest::TempFolder settings;
    ConversionSession optionMaker (settings.get());

    // Three kinds of source: mono 16 kHz WAV and MP3 prompts, a stereo 44.1 kHz FLAC chime.
    const juce::File sources[] = {
        makeInput (temp.file ("sources/prompt.wav"), "sine=frequency=440:sample_rate=16000:duration=1"),
        makeInput (temp.file ("sources/prompt.mp3"), "sine=frequency=660:sample_rate=16000:duration=1"),
        makeInput (temp.file ("sources/chime.flac"),
                   "sine=frequency=880:sample_rate=44100:duration=0.7",
                   "-af aformat=channel_layouts=stereo"),
    };

    // Copies of each in a folder of their own: the copies are converted in groups.
    constexpr int copies = 8;
    juce::StringArray alone, together;
    std::map<juce::String, juce::File> sourceOf;

    for (const auto& source : sources)
    {
        alone.add (source.getFullPathName());

        for (int i = 0; i < copies; ++i)
        {
            const auto copy = temp.file ("copies/" + juce::String (i) + "-" + source.getFileName());
            copy.getParentDirectory().createDirectory();
            ASSERT_TRUE (source.copyFileTo (copy));
            together.add (copy.getFullPathName());
            sourceOf[copy.getFullPathName()] = source;
        }
    }

    for (const auto& row : everyCatalogueOptionAndPreset())
    {
        SCOPED_TRACE (row.name.toStdString());
        const auto options = optionMaker.optionArgumentsFor (row.choices);

        const auto reference = runAll (alone, options, 1);
        ASSERT_EQ (reference.summary.converted, 3) << options;
        EXPECT_EQ (reference.grouped, 0);

        const auto grouped = runAll (together, options, ConversionCommand::defaultMaxGroupFiles);
        ASSERT_EQ (grouped.summary.converted, together.size()) << options;
        EXPECT_GE (grouped.grouped, together.size() / 2) << "most of the copies run in groups";

        for (const auto& copy : together)
        {
            const auto expected = qevtest::contentsOf (ConversionCommand::outputFileFor (sourceOf[copy]));
            const auto output = ConversionCommand::outputFileFor (juce::File (copy));
            EXPECT_TRUE (qevtest::sameBytes (qevtest::contentsOf (output), expected))
                << copy << " with " << options;
        }

        EXPECT_TRUE (noTemporaryFilesUnder (temp.get()));
    }
}

//==============================================================================
TEST (ShortFileGroups, AMixedBatchEndsWithTheVerdictsReasonsAndOutputsItGetsWithoutGroups)
{
    qevtest::TempFolder temp;
    juce::StringArray inputs;

    for (int i = 0; i < 10; ++i)
    {
        inputs.add (
            makeInput (temp.file ("batch/good" + juce::String (i) + ".wav"),
                       "sine=frequency=" + juce::String (300 + 10 * i) + ":sample_rate=16000:duration=1")
                .getFullPathName());
        inputs.add (
            makeInput (temp.file ("batch/good" + juce::String (i) + ".mp3"),
                       "sine=frequency=" + juce::String (500 + 10 * i) + ":sample_rate=16000:duration=1")
                .getFullPathName());
    }

    // Not audio, and cut short: each among good files, so that it lands in a group.
    const auto notAudio = temp.file ("batch/notes.mp3");
    ASSERT_TRUE (notAudio.replaceWithText ("this is no sound at all\n"));
    inputs.insert (3, notAudio.getFullPathName());

    const auto wholeMp3 = makeInput (temp.file ("whole.mp3"), "sine=sample_rate=16000:duration=2");
    const auto cutMp3 = temp.file ("batch/cut.mp3");
    ASSERT_TRUE (cutMp3.replaceWithData (qevtest::contentsOf (wholeMp3).getData(), 3000));
    inputs.insert (6, cutMp3.getFullPathName());

    const auto wholeWav = makeInput (temp.file ("whole.wav"), "sine=sample_rate=16000:duration=2");
    const auto cutWav = temp.file ("batch/cut.wav");
    ASSERT_TRUE (cutWav.replaceWithData (qevtest::contentsOf (wholeWav).getData(), 20000));
    inputs.insert (9, cutWav.getFullPathName());

    // A WAV header that promises far more than the file holds.
    const auto hollowWav = temp.file ("batch/hollow.wav");
    ASSERT_TRUE (hollowWav.replaceWithData (qevtest::contentsOf (wholeWav).getData(), 44));
    inputs.insert (12, hollowWav.getFullPathName());

    // Gone between the list and its conversion: a queued input that FFmpeg cannot open.
    const auto missing = temp.file ("batch/missing.wav");
    const auto missingSource = temp.file ("missing-source.wav");
    makeInput (missingSource, "sine=sample_rate=16000:duration=1");
    inputs.insert (15, missing.getFullPathName());

    // FFmpeg waits at a gate until the input is gone, so that it goes once queued and before
    // any FFmpeg reads it.
    const auto gate = temp.file ("gate");
    const auto ffmpeg = qevtest::writeScript (temp.file ("bin/ffmpeg"),
                                              "while [ ! -e " + gate.getFullPathName().quoted()
                                                  + " ]; do /bin/sleep 0.01; done\n"
                                                    "exec /usr/bin/ffmpeg \"$@\"\n");

    const auto runOnce = [&] (int maxGroupFiles, int jobs)
    {
        temp.file ("batch/QEV_Wav").deleteRecursively();
        EXPECT_TRUE (missingSource.copyFileTo (missing));
        gate.deleteFile();

        qevtest::ConversionRun run (jobs);
        run.session.setMaxGroupFiles (maxGroupFiles);
        run.session.setLogsGroupCommands (true);
        EXPECT_TRUE (run.start (inputs.joinIntoString ("\n"),
                                ffmpeg.getFullPathName(),
                                "-ac 1 -af \"volume=-20.0dB\""));
        EXPECT_TRUE (run.waitForTheStart());
        EXPECT_TRUE (missing.deleteFile());
        EXPECT_TRUE (gate.create());
        EXPECT_TRUE (run.waitForTheEnd());

        RunResult result;
        for (const auto& file : run.ended())
            result.converted[file.progress.inputPath] = file.converted;
        result.blocks = blocksByInput (run.session.getLog().getText(), &result.grouped);
        result.summary = run.summaries().back();

        std::map<juce::String, juce::MemoryBlock> outputs;
        for (const auto& output :
             temp.file ("batch/QEV_Wav").findChildFiles (juce::File::findFiles, false, "*"))
            outputs[output.getFileName()] = qevtest::contentsOf (output);

        EXPECT_TRUE (noTemporaryFilesUnder (temp.get()));
        return std::make_pair (result, outputs);
    };

    const auto [alone, aloneOutputs] = runOnce (1, 1);

    // One lane, and two: a file of a failed group is queued again for whichever is free.
    for (const int jobs : { 1, 2 })
    {
        SCOPED_TRACE ("jobs " + std::to_string (jobs));
        const auto [grouped, groupedOutputs] = runOnce (ConversionCommand::defaultMaxGroupFiles, jobs);

        EXPECT_EQ (alone.grouped, 0);
        EXPECT_GT (grouped.grouped, 0) << "some files ran in groups";
        EXPECT_FALSE (alone.converted.at (notAudio.getFullPathName()));
        EXPECT_FALSE (alone.converted.at (missing.getFullPathName()));
        EXPECT_EQ (alone.summary.total, inputs.size());

        // The files of a failed group were converted again, alone: every file's verdict and
        // reason is the one it gets alone.
        EXPECT_EQ (grouped.converted, alone.converted);
        EXPECT_EQ (grouped.blocks, alone.blocks);
        EXPECT_EQ (grouped.summary.converted, alone.summary.converted);
        EXPECT_EQ (grouped.summary.notConverted, alone.summary.notConverted);
        EXPECT_EQ (grouped.summary.total, alone.summary.total);

        ASSERT_EQ (groupedOutputs.size(), aloneOutputs.size());

        for (const auto& [name, bytes] : aloneOutputs)
        {
            ASSERT_EQ (groupedOutputs.count (name), 1u) << name;
            EXPECT_TRUE (qevtest::sameBytes (groupedOutputs.at (name), bytes)) << name;
        }
    }
}

//==============================================================================
TEST (ShortFileGroups, StopEndsEveryFileOfTheRunningGroupAndTheNextRunConvertsThemAll)
{
    qevtest::TempFolder temp;
    // A stand-in FFmpeg that sleeps; its unique length finds it among the processes.
    const auto marker = "29." + juce::String (juce::Random::getSystemRandom().nextInt (1000000) + 1000000);
    const auto ffmpeg = qevtest::writeScript (temp.file ("bin/ffmpeg"), "exec /bin/sleep " + marker + "\n");

    juce::StringArray inputs;
    for (int i = 0; i < 12; ++i)
        inputs.add (
            makeInput (temp.file ("in/p" + juce::String (i) + ".wav"), "sine=sample_rate=16000:duration=1")
                .getFullPathName());

    qevtest::ConversionRun run (1);
    ASSERT_TRUE (run.start (inputs.joinIntoString ("\n"), ffmpeg.getFullPathName(), "-ac 1"));
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return !qevtest::processesWith (marker).isEmpty(); }));

    // Half of the twelve go to the first FFmpeg, and all six are in work.
    const auto inWork = run.session.getRunProgress().running;
    ASSERT_EQ (inWork.size(), 6u);
    EXPECT_EQ (qevtest::processesWith (marker).size(), 1);

    run.session.stop();
    ASSERT_TRUE (run.waitForTheEnd());

    const auto summary = run.summaries().back();
    EXPECT_EQ (summary.notConverted, 6);
    EXPECT_EQ (summary.leftQueued, 6);
    EXPECT_EQ (summary.inputs(), 12);
    ASSERT_EQ (run.ended().size(), 6u);

    for (const auto& file : run.ended())
    {
        EXPECT_FALSE (file.converted);
        EXPECT_FALSE (juce::File (file.progress.outputPath).exists());
    }

    EXPECT_TRUE (noTemporaryFilesUnder (temp.get()));
    EXPECT_TRUE (qevtest::processesWith (marker).isEmpty());

    // The next run starts with the six left, which keep their commands, and then the six
    // again; FFmpeg is real this time.
    qevtest::writeScript (ffmpeg, "exec /usr/bin/ffmpeg \"$@\"\n");
    ASSERT_TRUE (run.runToTheEnd (inputs.joinIntoString ("\n"), ffmpeg.getFullPathName(), "-ac 1"));
    EXPECT_EQ (run.summaries().back().converted, 12);

    for (const auto& input : inputs)
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (ConversionCommand::outputFileFor (juce::File (input))))
            << input;
}

//==============================================================================
TEST (ShortFileGroups, AGroupOfLongPathsStaysWithinWhatTheShellTakesAsOneArgument)
{
    qevtest::TempFolder temp;
    const auto source = makeInput (temp.file ("source.wav"), "sine=sample_rate=16000:duration=0.2");

    // Paths of about 3,000 bytes: 32 such files would make a command line of some 190 KB,
    // which the system refuses to start.
    auto folder = temp.get();
    for (int level = 0; level < 14; ++level)
        folder = folder.getChildFile (juce::String::repeatedString ("d", 200) + juce::String (level));
    ASSERT_TRUE (folder.createDirectory());

    juce::StringArray inputs;
    for (int i = 0; i < 64; ++i)
    {
        const auto input =
            folder.getChildFile (juce::String (i) + juce::String::repeatedString ("n", 180) + ".wav");
        ASSERT_TRUE (source.copyFileTo (input));
        inputs.add (input.getFullPathName());
    }

    qevtest::ConversionRun run (1);
    run.session.setLogsGroupCommands (true);
    ASSERT_TRUE (run.runToTheEnd (inputs.joinIntoString ("\n"), "/usr/bin/ffmpeg", "-ac 1"));
    EXPECT_EQ (run.summaries().back().converted, 64);

    int grouped = 0;
    blocksByInput (run.session.getLog().getText(), &grouped);
    // All but the last few go in groups that start: a group too long to start would be
    // converted again file by file, without its note.
    EXPECT_GE (grouped, 48);

    for (const auto& line : juce::StringArray::fromLines (run.session.getLog().getText()))
    {
        if (line.contains (groupNote))
        {
            EXPECT_LT (line.getNumBytesAsUTF8(), (size_t) 128 * 1024);
        }
    }
}

//==============================================================================
TEST (ShortFileGroups, ARunOfLongFilesGivesEachItsOwnCommand)
{
    qevtest::TempFolder temp;
    juce::StringArray inputs;

    // Eight seconds of stereo 44.1 kHz WAV: 1.4 MB, more than a short file.
    for (int i = 0; i < 8; ++i)
        inputs.add (makeInput (temp.file ("long/l" + juce::String (i) + ".wav"),
                               "sine=sample_rate=44100:duration=8",
                               "-af aformat=channel_layouts=stereo")
                        .getFullPathName());

    const auto result = runAll (inputs, "-ac 1", ConversionCommand::defaultMaxGroupFiles);
    EXPECT_EQ (result.summary.converted, 8);
    EXPECT_EQ (result.grouped, 0);
}

TEST (ShortFileGroups, OnlyShortRegularFilesOfOneStreamFormatsMayShareAnFFmpeg)
{
    qevtest::TempFolder temp;
    const auto shortWav = makeInput (temp.file ("a.wav"), "sine=sample_rate=16000:duration=1");
    const auto shortMp4 = makeInput (temp.file ("a.m4a"), "sine=sample_rate=16000:duration=1");
    const auto shortUpperCase = temp.file ("B.MP3");
    ASSERT_TRUE (shortWav.copyFileTo (shortUpperCase));
    const auto longWav = makeInput (temp.file ("long.wav"), "sine=sample_rate=44100:duration=12");
    const auto fifo = temp.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const std::pair<juce::File, bool> cases[] = {
        { shortWav, true }, { shortUpperCase, true }, { shortMp4, false },
        { longWav, false }, { fifo, false },          { temp.file ("none.wav"), false },
    };

    for (const auto& [file, groupable] : cases)
    {
        juce::int64 size = -1;
        EXPECT_EQ (ConversionCommand::isGroupableInput (file.getFullPathName(), size), groupable)
            << file.getFullPathName();

        if (groupable)
        {
            EXPECT_EQ (size, file.getSize());
        }
    }
}

TEST (ShortFileGroups, GroupsTakeHalfOfEachLanesShareAndShrinkTowardsTheEnd)
{
    const struct
    {
        int queued, lanes, maxFiles, expected;
    } cases[] = {
        { 1000, 2, 32, 32 }, { 100, 2, 32, 25 }, { 40, 1, 32, 20 }, { 8, 2, 32, 2 },   { 3, 2, 32, 1 },
        { 3, 1, 32, 1 },     { 4, 1, 32, 2 },    { 0, 1, 32, 1 },   { 1000, 1, 1, 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ConversionCommand::groupSizeFor (c.queued, c.lanes, c.maxFiles), c.expected)
            << c.queued << " queued on " << c.lanes << " lanes";
}

} // namespace
