/*
 * Checks how the scheduler cuts a queue of conversions into jobs, by taking jobs and looking at
 * their members and command lines; no job is ever run. A helper fills a scheduler with made-up
 * paths and begins the run, naming the files that may share a job. Taking a job removes its files
 * from the scheduler's queue, so every test depends on the order of its calls. The last two tests
 * hand files back, as a retry or as a whole job, and check that they come out in front.
 */
#include "ConversionCommand.h"
#include "JobScheduler.h"

#include <gtest/gtest.h>

namespace
{
juce::CommandRunner::CommandInfo commandFor (const juce::String& input)
{
    juce::CommandRunner::CommandInfo command;
    command.inputPath = input;
    command.outputPath = input + ".wav";
    command.temporaryPath = input + ".wav.part";
    // FFmpeg writes to the temporary path, not the output path, so tests that rebuild a group's
    // command must pass the temporary paths too.
    command.commandLine =
        ConversionCommand::buildCommandLine ("/usr/bin/ffmpeg", input, "-ar 8000", command.temporaryPath);
    return command;
}

/** A scheduler with files named by index, the short ones (groupable) with their sizes. */
struct Queue
{
    JobScheduler scheduler;

    // A file's index becomes its zero-padded name: 3 gives "/in/00000003.mp3". A larger nameLength
    // only makes the paths, and so the command lines, longer.
    Queue (int files,
           const std::map<int, juce::int64>& shortFiles,
           int lanes,
           int maxGroupFiles,
           int nameLength = 8)
    {
        // Keyed by the exact input path. A file left out of this map counts as long and gets a job
        // of its own.
        std::map<juce::String, juce::int64> groupable;

        for (int i = 0; i < files; ++i)
        {
            const auto input = "/in/" + juce::String (i).paddedLeft ('0', nameLength) + ".mp3";
            scheduler.queue().add (commandFor (input));

            if (const auto found = shortFiles.find (i); found != shortFiles.end())
                groupable[input] = found->second;
        }

        // The program and options match those in commandFor, and the group tests rebuild the
        // expected command line from the same two strings.
        scheduler.beginRun (groupable, "/usr/bin/ffmpeg", "-ar 8000", lanes, maxGroupFiles);
    }

    /** The sizes of the jobs in the order the lanes take them. */
    std::vector<size_t> jobSizes()
    {
        // Empties the scheduler, so a test calls this last, and after earlier takes it gives only
        // the jobs that remain.
        std::vector<size_t> sizes;

        while (scheduler.hasWork())
            sizes.push_back (scheduler.takeNextJob().members.size());

        return sizes;
    }
};

// Covers the indices first to first + count - 1. At the default 1,000 bytes even 32 files come to
// 32,000, far below the size limit on a group, so only the count decides.
std::map<int, juce::int64> shortFiles (int first, int count, juce::int64 bytes = 1000)
{
    std::map<int, juce::int64> files;

    for (int i = first; i < first + count; ++i)
        files[i] = bytes;

    return files;
}
} // namespace

TEST (JobScheduler, GroupsShortFilesLargeFirstAndLongFilesKeepTheirPlaces)
{
    struct Case
    {
        const char* name;
        int files;
        std::map<int, juce::int64> shortOnes;
        int lanes;
        int maxGroupFiles;
        std::vector<size_t> expected;
    };

    // Only short files count towards the share: in "long files after" the 4 short ones give 4/2 =
    // 2, then 1 and 1, where all 9 would have given 4. With 3 MB files the shares 8/2 = 4 and 6/2
    // = 3 are both cut to 2.
    const Case cases[] = {
        { "no short files: each alone", 3, {}, 2, 32, { 1, 1, 1 } },
        { "grouping off", 4, shortFiles (0, 4), 1, 1, { 1, 1, 1, 1 } },
        // Half of each lane's share of what is left: 16/4 = 4, then 12/4 = 3, 9/4 = 2 ...
        { "sixteen short files, two lanes", 16, shortFiles (0, 16), 2, 32, { 4, 3, 2, 1, 1, 1, 1, 1, 1, 1 } },
        { "at most maxGroupFiles", 40, shortFiles (0, 40), 1, 8, { 8, 8, 8, 8, 4, 2, 1, 1 } },
        { "long files after", 9, shortFiles (0, 4), 1, 32, { 2, 1, 1, 1, 1, 1, 1, 1 } },
        // 8 MB of inputs at most: 3 MB files go two at a time.
        { "inputs too large together", 8, shortFiles (0, 8, 3 << 20), 1, 32, { 2, 2, 2, 1, 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Queue queue (c.files, c.shortOnes, c.lanes, c.maxGroupFiles);
        EXPECT_EQ (queue.jobSizes(), c.expected);
    }
}

TEST (JobScheduler, AGroupsCommandLineStaysWithinWhatTheShellTakes)
{
    // Paths of 3,000 bytes: a group of 32 would need some 200 KB of command line.
    Queue queue (64, shortFiles (0, 64), 1, 32, 3000);
    // By count alone this job could hold 64/2 = 32 files. Each adds an input path of 3,008 bytes
    // and a temporary path of 3,017, so the byte limit has to stop it sooner.
    const auto first = queue.scheduler.takeNextJob();
    // Read after the take, so this is the first file the group left behind.
    const auto next = queue.scheduler.queue()[0];

    ASSERT_GT (first.members.size(), 1u);
    EXPECT_TRUE (first.command.outputPath.isEmpty()) << "a group's command names no output of its own";
    EXPECT_LT (first.members.size(), 32u);
    EXPECT_LE (first.command.commandLine.getNumBytesAsUTF8(),
               (size_t) ConversionCommand::maxGroupCommandBytes);

    // As full as the limit allows: one file more would not fit.
    juce::StringArray inputs, outputs;

    for (const auto& member : first.members)
    {
        inputs.add (member.command.inputPath);
        outputs.add (member.command.temporaryPath);
    }

    inputs.add (next.inputPath);
    outputs.add (next.temporaryPath);
    EXPECT_GT (ConversionCommand::buildGroupCommandLine ("/usr/bin/ffmpeg", inputs, "-ar 8000", outputs)
                   .getNumBytesAsUTF8(),
               (size_t) ConversionCommand::maxGroupCommandBytes);

    // The limit holds for the later jobs too, including those of a single file.
    while (queue.scheduler.hasWork())
        EXPECT_LE (queue.scheduler.takeNextJob().command.commandLine.getNumBytesAsUTF8(),
                   (size_t) ConversionCommand::maxGroupCommandBytes);
}

TEST (JobScheduler, AGroupsCommandConvertsItsMembersInQueueOrderPastALongFile)
{
    // File 1 is long; the first group takes 0, 2 and 3, and file 1 goes next, alone.
    auto shortOnes = shortFiles (2, 6);
    shortOnes[0] = 1000;
    // Seven files are short, so the first group takes 7/2 = 3. Four short ones are left once file
    // 1 has gone, which gives the final 2, 1, 1.
    Queue queue (8, shortOnes, 1, 32);

    const auto group = queue.scheduler.takeNextJob();
    juce::StringArray inputs, outputs;

    for (const auto& member : group.members)
    {
        inputs.add (member.command.inputPath);
        outputs.add (member.command.temporaryPath);
    }

    EXPECT_EQ (inputs, (juce::StringArray{ "/in/00000000.mp3", "/in/00000002.mp3", "/in/00000003.mp3" }));
    EXPECT_EQ (group.command.commandLine,
               ConversionCommand::buildGroupCommandLine ("/usr/bin/ffmpeg", inputs, "-ar 8000", outputs));
    EXPECT_EQ (queue.scheduler.takeNextJob().members[0].command.inputPath, "/in/00000001.mp3");
    EXPECT_EQ (queue.jobSizes(), (std::vector<size_t>{ 2, 1, 1 }));
}

TEST (JobScheduler, FilesOfAFailedGroupComeFirstAloneKeepingTheirNumbersAndBlocks)
{
    Queue queue (8, shortFiles (0, 8), 1, 32);
    auto& scheduler = queue.scheduler;
    auto group = scheduler.takeNextJob();
    ASSERT_EQ (group.members.size(), 4u);

    // Members 1 and 3 stand for the files that failed, with the numbers they were given in the
    // group's run. Members 0 and 2 are not handed back, so they must not appear again.
    group.members[1].fileNumber = 2;
    group.members[3].fileNumber = 4;
    scheduler.convertAgainAlone (
        { { group.members[1], "Converting 2\n" }, { group.members[3], "Converting 4\n" } });

    const auto first = scheduler.takeNextJob();
    const auto second = scheduler.takeNextJob();

    ASSERT_EQ (first.members.size(), 1u);
    ASSERT_EQ (second.members.size(), 1u);
    EXPECT_EQ (first.members[0].command.inputPath, "/in/00000001.mp3");
    EXPECT_EQ (second.members[0].command.inputPath, "/in/00000003.mp3");
    ASSERT_TRUE (first.members[0].retry.has_value());
    EXPECT_EQ (first.members[0].retry->fileNumber, 2);
    EXPECT_EQ (second.members[0].retry->startText, "Converting 4\n");

    // The rest of the queue goes on as before, in groups again.
    EXPECT_TRUE (scheduler.takeNextJob().members[0].command.inputPath == "/in/00000004.mp3");
}

TEST (JobScheduler, AJobPutBackRunsFirstAsItsFiles)
{
    Queue queue (8, shortFiles (0, 8), 1, 32);
    auto& scheduler = queue.scheduler;
    const auto group = scheduler.takeNextJob();
    scheduler.putBack (group);

    // Taking the group of 4 left 4 waiting; putting it back must restore all 8, with its members
    // in front in their old order.
    EXPECT_EQ (scheduler.queue().size(), 8);

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (scheduler.queue()[i].inputPath, group.members[(size_t) i].command.inputPath);
}
