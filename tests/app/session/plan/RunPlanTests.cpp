// The run's plan decides everything before anything on disk changes; applying it decides
// nothing.
#include <ConversionRecords.h>
#include <FatCard.h>
#include <RunPlan.h>
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
using qevtest::treeOf;

// Makes half a second of tone in whatever format the file's extension names. A failure is reported
// with EXPECT because gtest's ASSERT macros need a function returning void; the path is returned
// even when FFmpeg failed, and the caller's own checks then fail too.
juce::File makeShortInput (const juce::File& file)
{
    // FFmpeg does not create missing folders, so the parent has to exist before the command runs.
    file.getParentDirectory().createDirectory();
    EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=d=0.5 -y "
                                  + file.getFullPathName().quoted()),
               0);
    return file;
}
} // namespace

TEST (RunPlan, DecidesEveryLineAndGroupsWithoutTouchingTheDisk)
{
    qevtest::TempFolder temp;
    const auto a = makeShortInput (temp.file ("album/a.mp3"));
    const auto b = makeShortInput (temp.file ("album/b.flac"));
    const auto big = temp.file ("album/long.wav");
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=d=30 -y "
                                  + big.getFullPathName().quoted()),
               0);
    // Outputs that stand already, and a leftover of a killed run.
    temp.file ("album/QEV_Wav").createDirectory();
    // The old a.wav alone does not spare a.mp3 its conversion: this request is given no records,
    // and the file is still counted among the three conversions below.
    temp.file ("album/QEV_Wav/a.wav").replaceWithText ("an older output");
    temp.file ("album/QEV_Wav/.b.wav.part").replaceWithText ("a killed run's");

    RunPlan::Request request;
    // Five lines: a, b, the long file, a path that does not exist, and a again. Three become
    // conversions and two are skipped, so every line is accounted for on one side or the other.
    request.inputListText = a.getFullPathName() + "\n" + b.getFullPathName() + "\n" + big.getFullPathName()
                            + "\n/no/such/file.mp3\n" + a.getFullPathName();
    request.ffmpegPath = "/usr/bin/ffmpeg";
    request.optionArguments = "-ar 8000";
    request.maxGroupFiles = 32;

    // Taken after all the inputs and old outputs are in place and compared straight after
    // planning, so that a folder made or a leftover deleted by the plan itself would show.
    const auto before = treeOf (temp.get());
    const auto plan = RunPlan::make (request, {});
    EXPECT_EQ (treeOf (temp.get()), before);

    ASSERT_EQ (plan.lines.conversions.size(), 3);
    EXPECT_EQ (plan.lines.skipped.size(), 2) << "the missing file and the repeated line";
    EXPECT_EQ (plan.groupableInputs.count (a.getFullPathName()), 1u);
    EXPECT_EQ (plan.groupableInputs.count (b.getFullPathName()), 1u);
    // The long file is converted like the others; only its place among the groupable inputs is
    // refused. Being groupable is a separate decision from being converted.
    EXPECT_EQ (plan.groupableInputs.count (big.getFullPathName()), 0u) << "5 MB of WAV is not short";
    EXPECT_FALSE (plan.outputsWaitForTheirTurn) << "beside the files nothing waits";

    // Only applying writes: the leftover goes; the old output stays until its replacement
    // is whole.
    juce::Array<juce::CommandRunner::CommandInfo> queue;
    // The plan is handed over as it was made, with the same FFmpeg path and options as in the
    // request. The queue starts empty, so what it holds afterwards comes from this call alone.
    const auto applied = ConversionCommand::applyPlan (plan.lines, "/usr/bin/ffmpeg", "-ar 8000", queue);
    EXPECT_EQ (applied.queued, 3);
    EXPECT_EQ (temp.file ("album/QEV_Wav/a.wav").loadFileAsString(), "an older output");
    EXPECT_FALSE (temp.file ("album/QEV_Wav/.b.wav.part").exists());

    for (const auto& command : queue)
        EXPECT_TRUE (command.queued);
}

TEST (RunPlan, AnUpToDateOutputIsDecidedInThePlanAndLeftAsItIs)
{
    qevtest::TempFolder temp;
    const auto input = makeShortInput (temp.file ("a.mp3"));
    // The records live in the test's own folder. The request keeps only a pointer to them, so they
    // have to outlive both calls to make.
    const ConversionRecords records (temp.file ("records"));

    RunPlan::Request request;
    request.inputListText = input.getFullPathName();
    request.ffmpegPath = "/usr/bin/ffmpeg";
    request.optionArguments = "-ar 8000";
    request.records = &records;

    // Converted and recorded once, as a run would.
    auto plan = RunPlan::make (request, {});
    ASSERT_EQ (plan.lines.conversions.size(), 1);
    EXPECT_FALSE (plan.lines.conversions[0].upToDate);
    // Asking for the command without queueing it tells the test which output path the plan chose,
    // so the file can be put exactly where the next plan will look for it.
    const auto command =
        ConversionCommand::commandFor (plan.lines.conversions[0], "/usr/bin/ffmpeg", "-ar 8000");
    const auto output = juce::File (command.outputPath);
    output.getParentDirectory().createDirectory();
    // This conversion is done by hand and without the -ar 8000 of the request. The next plan still
    // calls the output up to date, so that decision does not come from the sample rate of the
    // audio.
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -i " + input.getFullPathName().quoted()
                                  + " -y " + output.getFullPathName().quoted()),
               0);
    // Written once the output stands, from the command and the input's present state. An empty
    // return means that the write succeeded; otherwise it holds text.
    ASSERT_TRUE (records.write (command, ConversionRecords::stateOf (input.getFullPathName())).isEmpty());

    // The request is unchanged. Between the two plans only the output and its record were added,
    // and they turn upToDate from false to true.
    plan = RunPlan::make (request, {});
    // An up-to-date file stays in the list of conversions and is marked there. It is applyPlan
    // that keeps it out of the queue and reports it under upToDate, hence 0 queued and 1 up to
    // date below.
    ASSERT_EQ (plan.lines.conversions.size(), 1);
    EXPECT_TRUE (plan.lines.conversions[0].upToDate);
    EXPECT_TRUE (plan.groupableInputs.empty()) << "an up-to-date file is not converted, so not grouped";

    // Read before applying, so that the comparison at the end would notice an output written anew
    // as well as one removed.
    juce::MemoryBlock outputBytes;
    ASSERT_TRUE (output.loadFileAsData (outputBytes));
    juce::Array<juce::CommandRunner::CommandInfo> queue;
    const auto applied = ConversionCommand::applyPlan (plan.lines, "/usr/bin/ffmpeg", "-ar 8000", queue);
    EXPECT_EQ (applied.queued, 0);
    EXPECT_EQ (applied.upToDate.size(), 1);
    juce::MemoryBlock after;
    ASSERT_TRUE (output.loadFileAsData (after));
    EXPECT_EQ (after, outputBytes);
}

TEST (RunPlan, CommandsLeftByAStoppedRunAreGroupedOnlyWithTheseOptions)
{
    qevtest::TempFolder temp;
    const auto same = makeShortInput (temp.file ("same.mp3"));
    const auto other = makeShortInput (temp.file ("other.mp3"));

    juce::Array<juce::CommandRunner::CommandInfo> leftQueued;
    // Both calls add to the same array, which then holds one command at 8000 Hz and one at 16000
    // Hz, as a stopped run might have left them.
    ConversionCommand::queueConversions (same.getFullPathName(), "/usr/bin/ffmpeg", "-ar 8000", leftQueued);
    ConversionCommand::queueConversions (other.getFullPathName(), "/usr/bin/ffmpeg", "-ar 16000", leftQueued);

    // No input list is set, so whatever is groupable in this plan can only come from the commands
    // left queued.
    RunPlan::Request request;
    request.ffmpegPath = "/usr/bin/ffmpeg";
    request.optionArguments = "-ar 8000";
    request.maxGroupFiles = 32;

    const auto plan = RunPlan::make (request, leftQueued);
    // Both inputs are equally short and of the same format. Only the options differ, so they alone
    // decide that the first may be grouped and the second may not.
    EXPECT_EQ (plan.groupableInputs.count (same.getFullPathName()), 1u);
    EXPECT_EQ (plan.groupableInputs.count (other.getFullPathName()), 0u);
}

// Onto a card the program writes the file itself and reads it back from the card; past the
// page cache only where the card is served through FUSE, whose driver takes large requests
// only so. Beside the files, or into a folder on a local disk, FFmpeg writes it.
TEST (RunPlan, WritesPastThePageCacheOnlyOntoACardThroughFuse)
{
    struct Case
    {
        // Shown in the trace of a failure and in the message about a skipped card.
        const char* where;
        // Empty when the case needs no card; the flags expected below are all derived from whether
        // it is set.
        std::optional<qevtest::CardFormat> card;
        bool chosenFolder;
    };

    const Case cases[] = {
        { "beside the files", std::nullopt, false },
        { "a folder on the local disk", std::nullopt, true },
        { "a FAT card through fusefat", qevtest::CardFormat::fat, true },
        { "an exFAT card through exfat-fuse", qevtest::CardFormat::exfat, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        qevtest::TempFolder temp;
        const auto input = makeShortInput (temp.file ("album/a.mp3"));
        // Declared after temp and so destroyed before it: the card is gone by the time the folder
        // holding its image is cleaned up.
        std::unique_ptr<qevtest::FatCard> card;
        auto folder = temp.file ("chosen");

        if (c.card.has_value())
        {
            card = std::make_unique<qevtest::FatCard> (temp.file ("image"), *c.card, "", 65536);

            // A card that cannot be mounted skips its own case only. GTEST_SKIP would return from
            // the whole test and drop the cases still to come.
            if (!card->valid())
            {
                std::cout << "skipped, " << c.where << ": " << card->whyNotMounted() << "\n";
                continue;
            }

            folder = card->mountPoint;
        }
        else
            folder.createDirectory();

        RunPlan::Request request;
        request.inputListText = input.getFullPathName();
        request.ffmpegPath = "/usr/bin/ffmpeg";
        request.maxGroupFiles = 1;

        // Left empty, the destination means beside the files. In that case the folder made above
        // is not used.
        if (c.chosenFolder)
            request.destination.folder = folder.getFullPathName();

        const auto plan = RunPlan::make (request, {});
        ASSERT_EQ (plan.lines.conversions.size(), 1);
        const auto& conversion = plan.lines.conversions.getReference (0);
        // The second case also has a chosen folder but expects false here, so it is the card that
        // sets these flags and not the choice of a folder.
        EXPECT_EQ (conversion.onACard, c.card.has_value());
        EXPECT_EQ (conversion.streamsOutput, c.card.has_value());
        EXPECT_EQ (conversion.directIo, c.card.has_value());

        // The command has to carry over what the plan decided. Reading back from the device is
        // checked here only, on the command.
        const auto command = ConversionCommand::commandFor (conversion, "/usr/bin/ffmpeg", {});
        EXPECT_EQ (command.streamsOutput, c.card.has_value());
        EXPECT_EQ (command.readsBackFromDevice, c.card.has_value());
        EXPECT_EQ (command.directIo, c.card.has_value());
    }
}

// The plan names the folders its files need; claiming them is the preparation's step, and
// what it did not get the plan leaves out: a line with the claim's reason, a command a
// stopped run left with it too, and the queue the run keeps is what stays.
TEST (RunPlan, NamesTheFoldersToClaimAndLeavesOutWhatAnotherRunHolds)
{
    qevtest::TempFolder temp;
    const auto ours = makeShortInput (temp.file ("ours/a.mp3"));
    const auto theirs = makeShortInput (temp.file ("theirs/b.mp3"));
    const auto oursLeft = makeShortInput (temp.file ("ours/c.mp3"));
    const auto theirsLeft = makeShortInput (temp.file ("theirs/d.mp3"));

    juce::Array<juce::CommandRunner::CommandInfo> leftQueued;
    // The other run's file is queued first, so the command that is kept is not simply the first in
    // the queue.
    ConversionCommand::queueConversions (theirsLeft.getFullPathName() + "\n" + oursLeft.getFullPathName(),
                                         "/usr/bin/ffmpeg",
                                         "",
                                         leftQueued);
    ASSERT_EQ (leftQueued.size(), 2);

    RunPlan::Request request;
    request.inputListText = theirs.getFullPathName() + "\n" + ours.getFullPathName();
    request.ffmpegPath = "/usr/bin/ffmpeg";

    const auto oursFolder = temp.file ("ours/QEV_Wav").getFullPathName();
    const auto theirsFolder = temp.file ("theirs/QEV_Wav").getFullPathName();
    const auto before = treeOf (temp.get());
    // The steps are called one by one here because the claim falls between them: readList names
    // the folders, leaveOutWhatIsNotOurs takes the refusals, and decide settles what remains.
    auto plan = RunPlan::readList (request, leftQueued);
    // Four files need only two folders, since each folder serves one listed file and one queued
    // command.
    EXPECT_EQ (plan.foldersToClaim, juce::StringArray (theirsFolder, oursFolder))
        << "each once, in the order first needed";
    EXPECT_TRUE (plan.claimedFolders.empty()) << "nothing is claimed by the plan";

    // Only refused folders are passed, each with its reason. A folder not named here counts as
    // claimed, which is how ours gets into claimedFolders below.
    plan.leaveOutWhatIsNotOurs ({ { theirsFolder, "held by another run" } }, leftQueued);
    plan.decide (request, leftQueued);
    EXPECT_EQ (treeOf (temp.get()), before);

    ASSERT_EQ (plan.lines.conversions.size(), 1);
    EXPECT_EQ (plan.lines.conversions[0].line, ours.getFullPathName());
    ASSERT_EQ (plan.lines.skipped.size(), 1);
    EXPECT_EQ (plan.lines.skipped[0].lineIndex, 0) << "in list order";
    EXPECT_EQ (plan.lines.skipped[0].input.reason, "held by another run");
    // A queued command has no line in the list, so it is reported apart from the skipped lines,
    // under its input's path.
    ASSERT_EQ (plan.queuedLeftOut.size(), 1);
    EXPECT_EQ (plan.queuedLeftOut[0].line, theirsLeft.getFullPathName());
    EXPECT_EQ (plan.queuedLeftOut[0].reason, "held by another run");
    ASSERT_EQ (plan.queuedKept.size(), 1);
    EXPECT_EQ (plan.queuedKept[0].inputPath, oursLeft.getFullPathName());
    // Keyed by input, not by folder: the listed file and the kept command both point to the same
    // claimed folder.
    EXPECT_EQ (plan.claimedFolders,
               (std::map<juce::String, juce::String>{ { ours.getFullPathName(), oursFolder },
                                                      { oursLeft.getFullPathName(), oursFolder } }));
    EXPECT_EQ (plan.lines.foldersToMake, std::vector<std::string>{ oursFolder.toStdString() })
        << "only the folders of the files converted are made";
}
