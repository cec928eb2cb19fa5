#include "ConversionJob.h"
#include "ConversionReport.h"

void ConversionJob::started (const juce::FFMpegHelper::ProgressInfo& helperProgress)
{
    durationsSeen = 0;

    for (auto& member : members)
        member.duration = isGroup() ? 0.0f : helperProgress.duration;
}

void ConversionJob::durationPrinted (float seconds)
{
    if (members.empty())
        return;

    // A file alone takes every Duration line its command prints, the last one counting.
    members[juce::jmin (durationsSeen, members.size() - 1)].duration = seconds;
    ++durationsSeen;
}

FileReport ConversionJob::reportOf (size_t member,
                                    const juce::FFMpegHelper::ProgressInfo& helperProgress,
                                    int runTotal) const
{
    jassert (member < members.size());
    const auto& file = members[member];
    FileReport report{ helperProgress, false, {}, {}, {} };
    report.progress.inputPath = file.command.inputPath;
    report.progress.commandLine = file.command.commandLine;
    report.progress.outputPath = file.command.outputPath;
    report.progress.temporaryPath = file.command.temporaryPath;
    report.progress.duration = file.duration;
    report.progress.time = isGroup() ? juce::jmin (helperProgress.time, file.duration) : helperProgress.time;
    report.progress.index = file.fileNumber;
    report.progress.total = runTotal;

    // A group's inputs are on its command line in the order of its members.
    if (const auto choice = helperProgress.audioStreamChoices.find ((int) member);
        choice != helperProgress.audioStreamChoices.end())
        report.audioStream = choice->second;

    return report;
}

std::vector<RunProgress::RunningFile> ConversionJob::progressAt (float seconds) const
{
    std::vector<RunProgress::RunningFile> files;

    for (const auto& member : members)
    {
        const auto percent = ConversionReport::percentOf (seconds, member.duration);
        files.push_back ({ member.command.inputPath,
                           percent.has_value() ? juce::jlimit (0.0, 1.0, *percent / 100.0) : 0.0 });
    }

    return files;
}

size_t ConversionJob::firstUnfinishedAt (float seconds) const
{
    const auto files = progressAt (seconds);

    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].fraction < 1.0)
            return i;

    return members.empty() ? 0 : members.size() - 1;
}

std::optional<juce::OutputPump::Result>
ConversionJob::writeOutput (size_t member,
                            bool commandSucceeded,
                            juce::ReadBackLock* readBackLock,
                            const std::function<bool()>& shouldStop) const
{
    if (!isGroup())
        return std::nullopt;

    const auto& file = members[member];

    if (file.stagingPath.isEmpty())
    {
        juce::WavNormaliser::normaliseInPlace (file.command.temporaryPath, shouldStop);
        return std::nullopt;
    }

    juce::OutputPump::Result result;

    if (commandSucceeded)
        result = juce::OutputPump::writeFromFile (
            file.stagingPath,
            file.command.temporaryPath,
            true,
            { file.command.directIo, file.command.readsBackFromDevice, readBackLock },
            shouldStop);

    juce::PosixFiles::removeRegularFile (juce::PathText::toBytes (file.stagingPath));
    return result;
}
