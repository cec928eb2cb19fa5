#include "JobScheduler.h"
#include "ConversionCommand.h"

#include <algorithm>

void JobScheduler::beginRun (std::map<juce::String, juce::int64> groupableInputs,
                             const juce::String& ffmpegPath,
                             const juce::String& optionArguments,
                             int lanes,
                             int maxGroupFiles,
                             const juce::File& stagingFolder)
{
    staging = stagingFolder;
    stagedFiles = 0;
    groupable = std::move (groupableInputs);
    retries.clear();
    ffmpeg = ffmpegPath;
    options = optionArguments;
    numLanes = juce::jmax (1, lanes);
    maxFiles = juce::jmax (1, maxGroupFiles);
}

bool JobScheduler::hasJobToTake() const
{
    if (loudnessQueue.hasMeasuringToDo())
        return true;

    return std::any_of (pending.begin(),
                        pending.end(),
                        [this] (const auto& command) { return !loudnessQueue.waitsFor (command.inputPath); });
}

ConversionJob JobScheduler::takeNextJob()
{
    jassert (hasJobToTake());

    if (loudnessQueue.hasMeasuringToDo())
    {
        // Several files to one FFmpeg, whose start costs about as much as measuring a song,
        // in shares that leave every lane some; a file whose shared FFmpeg failed goes alone.
        ConversionJob job;
        job.kind = ConversionJob::Kind::measuring;
        job.command.queued = true;
        const auto alone = loudnessQueue.nextMeasuresAlone();
        const auto wanted =
            alone ? 1 : ConversionCommand::groupSizeFor (loudnessQueue.numToMeasure(), numLanes, maxFiles);
        const auto options = loudnessQueue.nextBaseOptions();
        juce::StringArray inputs;

        while (loudnessQueue.hasMeasuringToDo() && (int) inputs.size() < wanted
               && (inputs.isEmpty()
                   || (!loudnessQueue.nextMeasuresAlone() && loudnessQueue.nextBaseOptions() == options)))
        {
            const auto& file = loudnessQueue.takeNextToMeasure();
            inputs.add (file.inputPath);
            job.members.push_back ({});
            job.members.back().command.inputPath = file.inputPath;
            job.members.back().command.commandLine = file.measuringCommand;

            // Measured on the command line itself: the shell takes it as one argument.
            if (inputs.size() > 1
                && LoudnessMatch::measuringCommandLine (ffmpeg, inputs, options).getNumBytesAsUTF8()
                       > (size_t) ConversionCommand::maxGroupCommandBytes)
            {
                loudnessQueue.giveBack (file.inputPath);
                inputs.remove (inputs.size() - 1);
                job.members.pop_back();
                break;
            }
        }

        job.command.inputPath = inputs[0];
        job.command.commandLine = inputs.size() == 1
                                      ? job.members[0].command.commandLine
                                      : LoudnessMatch::measuringCommandLine (ffmpeg, inputs, options);
        return job;
    }

    // A command whose gain waits for a measuring job under way keeps its place.
    auto firstTaken = 0;

    while (loudnessQueue.waitsFor (pending.getReference (firstTaken).inputPath))
        ++firstTaken;

    if (firstTaken > 0 || !loudnessQueue.isEmpty())
    {
        auto command = pending.removeAndReturn (firstTaken);

        if (const auto decided = loudnessQueue.decidedFor (command.inputPath))
            command.commandLine =
                ConversionCommand::buildCommandLine (ffmpeg,
                                                     command.inputPath,
                                                     decided->optionArguments,
                                                     ConversionCommand::outputArgumentOf (command));

        pending.insert (0, command);
    }

    const auto memberOf = [this] (const juce::CommandRunner::CommandInfo& command)
    {
        ConversionJob::Member member;
        member.command = command;

        if (const auto retry = retries.find (command.inputPath); retry != retries.end())
        {
            member.retry = retry->second;
            retries.erase (retry);
        }

        return member;
    };

    ConversionJob job;
    const auto first = pending.removeAndReturn (0);
    job.members.push_back (memberOf (first));
    job.command = first;

    const auto firstGroupable = groupable.find (first.inputPath);

    if (firstGroupable == groupable.end())
        return job;

    auto inputBytes = firstGroupable->second;
    groupable.erase (firstGroupable);

    const auto wanted =
        (size_t) ConversionCommand::groupSizeFor ((int) groupable.size() + 1, numLanes, maxFiles);
    // Only a card's files are staged, and always: streaming a group instead (a pipe for each
    // file) could save no more than writing and reading its staged files on the local disk,
    // which the card figures of bench/run measure at well under a hundredth of a run onto a
    // card; staged, a failed group has written nothing onto the card before its files are
    // converted again alone. Numbered in the run, so that no two files of any group meet in
    // the staging folder.
    const auto outputOf = [this] (ConversionJob::Member& member)
    {
        if (staging == juce::File() || !member.command.readsBackFromDevice)
            return member.command.temporaryPath;

        member.stagingPath = staging.getChildFile (juce::String (++stagedFiles) + ".wav").getFullPathName();
        return member.stagingPath;
    };

    juce::StringArray inputs{ first.inputPath }, outputs{ outputOf (job.members[0]) };

    // The next short files of the queue join it; long ones keep their places.
    for (int i = 0; i < pending.size() && (size_t) inputs.size() < wanted;)
    {
        const auto& candidate = pending.getReference (i);
        const auto candidateGroupable = groupable.find (candidate.inputPath);

        if (candidateGroupable != groupable.end()
            && inputBytes + candidateGroupable->second <= ConversionCommand::maxGroupInputBytes)
        {
            ConversionJob::Member member;
            member.command = candidate;
            inputs.add (candidate.inputPath);
            outputs.add (outputOf (member));

            // Measured on the command line itself: the shell takes it as one argument.
            if (ConversionCommand::buildGroupCommandLine (ffmpeg, inputs, options, outputs)
                    .getNumBytesAsUTF8()
                <= (size_t) ConversionCommand::maxGroupCommandBytes)
            {
                inputBytes += candidateGroupable->second;
                groupable.erase (candidateGroupable);
                job.members.push_back (memberOf (pending.removeAndReturn (i)));
                job.members.back().stagingPath = member.stagingPath;
                continue;
            }

            inputs.remove (inputs.size() - 1);
            outputs.remove (outputs.size() - 1);
        }

        ++i;
    }

    // Alone after all: FFmpeg streams it, as any file alone.
    if (job.members.size() == 1)
        job.members[0].stagingPath = {};

    if (job.members.size() > 1)
    {
        // Names no file of its own: every file of the group is made canonical and judged by
        // the job.
        job.command = {};
        job.command.queued = true;
        job.command.commandLine = ConversionCommand::buildGroupCommandLine (ffmpeg, inputs, options, outputs);
    }

    return job;
}

void JobScheduler::convertAgainAlone (
    const std::vector<std::pair<ConversionJob::Member, juce::String>>& files)
{
    for (auto it = files.rbegin(); it != files.rend(); ++it)
    {
        retries[it->first.command.inputPath] = { it->first.fileNumber, it->second };
        pending.insert (0, it->first.command);
    }
}

void JobScheduler::putBack (const ConversionJob& job)
{
    if (job.kind == ConversionJob::Kind::measuring)
    {
        for (auto it = job.members.rbegin(); it != job.members.rend(); ++it)
            loudnessQueue.giveBack (it->command.inputPath);

        return;
    }

    for (auto it = job.members.rbegin(); it != job.members.rend(); ++it)
    {
        pending.insert (0, it->command);

        if (it->retry.has_value())
            retries[it->command.inputPath] = *it->retry;
    }
}
