#include "ConversionSession.h"
#include "ConversionSessionLane.h"
#include "Localisation.h"
#include "RunPlan.h"

#include <set>

// Loudness matching in a run: what the plan knows of each input's loudness, the measuring
// jobs on the lanes, and the gain each conversion then gets; and which job a lane takes next.

void ConversionSession::planLoudness (RunPlan& plan)
{
    // The preparation thread, between the claim and the plan's decisions: an input whose
    // loudness the records hold (and, for an album, every file of its folder) gets its
    // command with its gain now, so that a record can prove it up to date; the others are
    // measured first and converted whatever the records say.
    jassert (isPreparationThread());
    runLoudnessFiles.clear();

    if (runLoudness.mode == LoudnessMatch::Mode::off)
        return;

    LoudnessQueue known;
    known.begin (runLoudness, {});

    for (const auto& conversion : plan.lines.conversions)
    {
        LoudnessQueue::File file;
        file.inputPath = conversion.line;

        if (runLoudness.mode == LoudnessMatch::Mode::album)
            file.album = juce::File (conversion.line).getParentDirectory().getFullPathName();

        file.baseOptions = runOptionArguments;
        file.measuringCommand =
            LoudnessMatch::measuringCommandLine (ffmpegPath, conversion.line, runOptionArguments);

        if (const auto note = records.loudnessOf (conversion.line, file.measuringCommand))
            file.measured = LoudnessMatch::fromFigures (note->integrated, note->truePeak, note->seconds);

        known.add (file);
        runLoudnessFiles.push_back (std::move (file));
    }

    for (auto& conversion : plan.lines.conversions)
    {
        if (known.waitsFor (conversion.line))
            conversion.measuredFirst = true;
        else if (const auto decided = known.decidedFor (conversion.line))
            conversion.optionArguments = decided->optionArguments;
    }
}

void ConversionSession::beginLoudness (const RunPlan& plan,
                                       const juce::Array<juce::CommandRunner::CommandInfo>& queue,
                                       const juce::ScopedLock& sessionLockHeld)
{
    // The preparation thread, under the session's lock, as the scheduler begins the run:
    // what a stopped run left stays for its queued files; the files of this run join them,
    // the queued ones and those up to date (an album's gain counts every file of it).
    juce::ignoreUnused (sessionLockHeld);
    std::set<juce::String> queued, upToDate;

    for (const auto& command : queue)
        queued.insert (command.inputPath);

    for (const auto& conversion : plan.lines.conversions)
        if (conversion.upToDate)
            upToDate.insert (conversion.line);

    // Only what a stopped run left queued keeps what it knew; this run's own files come as
    // this run planned them.
    auto leftByTheStoppedRun = queued;

    for (const auto& file : runLoudnessFiles)
        leftByTheStoppedRun.erase (file.inputPath);

    auto& loudness = scheduler.loudness();
    loudness.begin (runLoudness, leftByTheStoppedRun, ffmpegPath);

    for (auto& file : runLoudnessFiles)
        if (queued.count (file.inputPath) != 0 || upToDate.count (file.inputPath) != 0)
            loudness.add (std::move (file));

    runLoudnessFiles.clear();
}

juce::String ConversionSession::optionArgumentsOf (const juce::String& inputPath)
{
    const juce::ScopedLock sl (lock);

    if (const auto decided = scheduler.loudness().decidedFor (inputPath))
        return decided->optionArguments;

    return runOptionArguments;
}

juce::String ConversionSession::loudnessLineOf (const juce::String& inputPath)
{
    const juce::ScopedLock sl (lock);

    if (const auto decided = scheduler.loudness().decidedFor (inputPath))
        return decided->logLine;

    return {};
}

void ConversionSession::startMeasuring (Lane& lane)
{
    // The lane's runner thread, as a measuring job's FFmpeg starts: figures are kept only for
    // an input as it is now.
    for (auto& member : lane.job.members)
        member.inputWhenStarted = ConversionRecords::stateOf (member.command.inputPath);

    lane.measuringOutput.text = {};
    lane.measuringOutput.collecting = true;
}

void ConversionSession::endMeasuring (Lane& lane)
{
    // The lane's runner thread, once a measuring job's FFmpeg has ended. A Stop's kill leaves
    // nothing: its inputs are measured again first at the next start. A shared FFmpeg that
    // failed has its inputs measured again alone: only its own says which cannot be measured.
    lane.measuringOutput.collecting = false;
    const auto& outcome = lane.helper.progress.outcome;
    const auto output = std::move (lane.measuringOutput.text);
    lane.measuringOutput.text = {};
    const auto stopped = stopRequested || lane.runner().threadShouldExit();

    if (!outcome.succeeded() && (stopped || lane.job.members.size() > 1))
    {
        const juce::ScopedLock sl (lock);

        for (auto it = lane.job.members.rbegin(); it != lane.job.members.rend(); ++it)
            scheduler.loudness().giveBack (it->command.inputPath, !stopped);

        return;
    }

    std::vector<LoudnessMatch::Measurement> found;

    for (size_t i = 0; i < lane.job.members.size(); ++i)
    {
        const auto& member = lane.job.members[i];
        const auto& input = member.command.inputPath;
        found.push_back (LoudnessMatch::measurementOf (output, (int) i, outcome.succeeded()));
        const auto& measurement = found.back();

        // What FFmpeg could not measure is not kept: a later run tries again. The rest is, for
        // the input as it was while measured (a note replaced whole by a rename), under the
        // command that measures it alone.
        if (outcome.succeeded()
            && measurement.problem != juce::translate ("FFmpeg could not measure its loudness")
            && ConversionRecords::stateOf (input) == member.inputWhenStarted)
        {
            const auto error =
                records.noteLoudness (input,
                                      member.inputWhenStarted,
                                      member.command.commandLine,
                                      { measurement.integrated, measurement.truePeak, measurement.seconds });

            if (error.isNotEmpty())
                sayRecordsUnusable (error);
        }
    }

    loudnessMeasured += (int) found.size();
    const juce::ScopedLock sl (lock);

    for (size_t i = 0; i < found.size(); ++i)
        scheduler.loudness().measured (lane.job.members[i].command.inputPath, found[i]);
}

void ConversionSession::feedNextJob (Lane& lane)
{
    jassert (lane.isOwnThread());

    // Called on the lane's own thread between two of its commands, the one moment its queue
    // may be touched while it runs. While every queued command waits for a loudness measured
    // on another lane, it waits too: that measure frees them.
    for (;;)
    {
        if (stopRequested || lane.runner().threadShouldExit())
            return;

        {
            const juce::ScopedLock sl (lock);

            if (!lane.runner().commandQueue.isEmpty() || !scheduler.hasWork())
                return;

            if (scheduler.hasJobToTake())
                return queueNextJob (lane, sl);

            // Nothing under way can free them: they stay queued.
            if (!scheduler.loudness().measuringGoesOn())
                return;
        }

        juce::Thread::sleep (5);
    }
}

void ConversionSession::queueNextJob (Lane& lane, const juce::ScopedLock& sessionLockHeld)
{
    juce::ignoreUnused (sessionLockHeld);
    jassert (scheduler.hasJobToTake() && !lane.queuedJob.has_value());

    lane.queuedJob = scheduler.takeNextJob();
    lane.runner().commandQueue.add (lane.queuedJob->command);
}
