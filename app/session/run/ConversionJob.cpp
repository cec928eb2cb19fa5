#include "ConversionJob.h"
#include "ClippingCheck.h"
#include "ConversionReport.h"
#include "Localisation.h"

void ConversionJob::started (const juce::FFMpegHelper::ProgressInfo& helperProgress)
{
    durationsSeen = 0;

    // A file alone keeps the helper's duration until FFmpeg prints its own; files that share
    // a command each wait for their own line.
    for (auto& member : members)
        member.duration = members.size() > 1 ? 0.0f : helperProgress.duration;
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
    // The command's time runs over every file it converts: each file's own ends at its length.
    report.progress.time =
        members.size() > 1 ? juce::jmin (helperProgress.time, file.duration) : helperProgress.time;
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

juce::String
ConversionJob::writtenPathWhileRunning (const juce::FFMpegHelper::ProgressInfo& helperProgress) const
{
    return members.size() == 1 ? helperProgress.writtenPath() : juce::String();
}

bool ConversionJob::weighsRoomAsItRuns() const noexcept { return members.size() == 1; }

bool ConversionJob::logsStartAtOnce() const noexcept { return members.size() == 1; }

juce::String ConversionJob::sharedCommandNote (bool logsGroupCommands) const
{
    // A group's files say that they ran in one only when asked: the log stays as it is alone.
    if (members.size() < 2 || !logsGroupCommands)
        return {};

    return "  "
           + LocalisableText{ "(one of %1 files converted by one FFmpeg command)",
                              { juce::String ((int) members.size()) } }
                 .translated()
           + ": " + command.commandLine + "\n";
}

bool ConversionJob::convertsFailedFilesAgainAlone() const noexcept { return members.size() > 1; }

ConversionJob::Finished ConversionJob::finishMember (size_t member,
                                                     bool commandSucceeded,
                                                     juce::OutputPump& pump,
                                                     juce::ReadBackLock* readBackLock,
                                                     const std::function<bool()>& shouldStop) const
{
    jassert (member < members.size());
    const auto& file = members[member];
    Finished finished;

    if (file.stagingPath.isNotEmpty())
    {
        finished.written = juce::OutputPump::Result{};

        if (commandSucceeded)
            finished.written = juce::OutputPump::writeFromFile (
                file.stagingPath,
                file.command.temporaryPath,
                true,
                { file.command.directIo, file.command.readsBackFromDevice, readBackLock },
                shouldStop);

        juce::PosixFiles::removeRegularFile (juce::PathText::toBytes (file.stagingPath));
    }
    else if (file.command.streamsOutput && pump.isActive())
    {
        // Written as FFmpeg converted: only what it wrote is left to be proved.
        finished.written = pump.end (commandSucceeded, shouldStop);
    }
    else
    {
        const auto& written =
            file.command.temporaryPath.isNotEmpty() ? file.command.temporaryPath : file.command.outputPath;
        finished.tooLarge = juce::WavNormaliser::normaliseInPlace (written, shouldStop)
                            == juce::WavNormaliser::Result::tooLarge;
    }

    if (finished.written.has_value())
        finished.tooLarge = finished.written->verdict == juce::OutputPump::Result::Verdict::tooLarge;

    return finished;
}

FileReport ConversionJob::endMember (size_t member, const Ending& ending) const
{
    const auto finished = finishMember (member,
                                        ending.helperProgress.outcome.succeeded(),
                                        ending.pump,
                                        ending.readBackLock,
                                        ending.shouldStopFinishing);

    auto report = reportOf (member, ending.helperProgress, ending.runTotal);
    report.progress.outputTooLarge = finished.tooLarge;

    if (finished.written.has_value())
    {
        report.progress.outputStreamed = true;
        report.progress.streamed = *finished.written;
    }

    const auto& refusal = ending.refusal;
    report.converted = refusal.isEmpty() && ConversionReport::fileWasConverted (report.progress);

    // A converted file is still converted when it clipped; the user is told by how much.
    // An output the program wrote was measured as it was written; one made canonical in
    // place is read once here.
    if (report.converted)
        report.clipping =
            ClippingCheck::check (ending.ffmpegPath,
                                  report.progress.inputPath,
                                  ending.optionArguments,
                                  report.progress.outputStreamed
                                      ? report.progress.streamed.levels
                                      : juce::SampleLevels::ofCanonicalWav (report.progress.writtenPath()),
                                  ending.runStopped);

    if (!report.converted && refusal.isEmpty())
        report.notConvertedBecause = ConversionReport::whyNotWritten (report.progress);

    // FFmpeg had finished; a Stop came while its output was being made canonical.
    if (!report.converted && refusal.isEmpty() && report.notConvertedBecause.isEmpty()
        && ending.runStopped != nullptr && ending.runStopped() && report.progress.outcome.succeeded()
        && !report.progress.outputTooLarge)
        report.notConvertedBecause = juce::translate ("stopped while its output was being finished");

    // Its FFmpeg was ended by the run's Stop: the user's own act, not a fault of the file,
    // whatever signal ended it.
    if (!report.converted && refusal.isEmpty() && report.notConvertedBecause.isEmpty()
        && ending.runStopped != nullptr && ending.runStopped()
        && report.progress.outcome.kind == juce::CommandOutcome::Kind::signalled)
        report.notConvertedBecause = juce::translate ("stopped");

    return report;
}
