// The window's thread during a Start: the longest it does not answer from pressing Start to
// the first FFmpeg, against what the preparation itself takes (what a Start that prepared on
// that thread would make it wait); and how soon a Stop during the preparation ends the run.
//
//   QevStartBench LIST FFMPEG OPTIONS FOLDER
//
// Prints "stop_stage=... stop_ms=..." for a run stopped as it weighs its room (or in whatever
// stage it was first seen), then "stall_ms=... preparation_ms=... first_ffmpeg_ms=..." for a
// run followed to its first FFmpeg and stopped there.

#include <ConversionSession.h>

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

const char* stageName (RunPreparation::Stage stage)
{
    switch (stage)
    {
        case RunPreparation::Stage::starting: return "starting";
        case RunPreparation::Stage::reading: return "reading";
        case RunPreparation::Stage::weighing: return "weighing";
        case RunPreparation::Stage::makingFolders: return "making-folders";
    }

    return "?";
}

/** Marks every moment the message thread answers (a 1 ms timer) and the run's events. */
class Watch : public ConversionSession::Listener, public juce::Timer
{
public:
    explicit Watch (ConversionSession& s)
        : session (s)
    {
        session.addListener (this);
    }

    ~Watch() override { session.removeListener (this); }

    /** Message thread. */
    void timerCallback() override
    {
        alive();
        const auto preparation = session.getPreparation();

        if (preparation.has_value() && !seen.contains (stageName (preparation->stage)))
            seen.add (stageName (preparation->stage));

        if (stopWhenPreparing && !stopped && preparation.has_value()
            && preparation->stage >= RunPreparation::Stage::weighing)
            stop (preparation->stage);
    }

    /** Message thread, as are the other events. */
    void runStarted (int) override
    {
        startedMs = nowMs();

        // The preparation ended before the watch saw it weigh: the Stop comes now.
        if (stopWhenPreparing && !stopped)
        {
            stop (RunPreparation::Stage::makingFolders);
            stopStage = "after-the-preparation";
        }
    }

    void fileStarted (const ConversionSession::FileReport&) override
    {
        if (firstFFmpegMs == 0.0)
            firstFFmpegMs = nowMs();
    }

    void runEnded (const ConversionSession::RunSummary&) override { endedMs = nowMs(); }

    void alive()
    {
        const auto now = nowMs();

        if (lastAliveMs > 0.0 && firstFFmpegMs == 0.0)
            longestGapMs = juce::jmax (longestGapMs, now - lastAliveMs);

        lastAliveMs = now;
    }

    void stop (RunPreparation::Stage stage)
    {
        stopped = true;
        stopStage = stageName (stage);
        stopMs = nowMs();
        session.stop();
    }

    ConversionSession& session;
    juce::StringArray seen; ///< the preparation's stages, as the message thread saw them
    bool stopWhenPreparing = false, stopped = false;
    const char* stopStage = "none";
    double lastAliveMs = 0.0, longestGapMs = 0.0, startedMs = 0.0, firstFFmpegMs = 0.0, stopMs = 0.0,
           endedMs = 0.0;
};

/** Answers messages until the run has ended. */
void pumpUntilEnded (const Watch& watch)
{
    while (watch.endedMs == 0.0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf (stderr, "usage: QevStartBench LIST FFMPEG OPTIONS FOLDER\n");
        return 2;
    }

    const auto listText = juce::File (juce::String::fromUTF8 (argv[1])).loadFileAsString();
    const auto ffmpeg = juce::String::fromUTF8 (argv[2]);
    const auto options = juce::String::fromUTF8 (argv[3]);
    ConversionCommand::Destination destination;
    destination.folder = juce::String::fromUTF8 (argv[4]);

    juce::ScopedJuceInitialiser_GUI messageThread;
    const auto settings = juce::File::createTempFile ("settings");
    int status = 0;

    {
        ConversionSession session (settings);
        session.setFFmpegPath (ffmpeg);

        {
            // A Stop as the room is weighed: until the run has ended.
            Watch watch (session);
            watch.stopWhenPreparing = true;
            watch.startTimer (1);

            if (session.start (listText, options, destination))
                pumpUntilEnded (watch);
            else
                status = 1;

            std::printf ("stop_stage=%s stop_ms=%.1f\n", watch.stopStage, watch.endedMs - watch.stopMs);
            session.dropLeftQueued();
        }

        {
            // Pressing Start, followed to the first FFmpeg, then stopped.
            Watch watch (session);
            watch.startTimer (1);
            watch.alive();
            const auto pressed = nowMs();

            if (session.start (listText, options, destination))
            {
                watch.alive();

                while (watch.firstFFmpegMs == 0.0 && watch.endedMs == 0.0)
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

                session.stop();
                pumpUntilEnded (watch);
            }
            else
                status = 1;

            std::printf ("stall_ms=%.1f preparation_ms=%.1f first_ffmpeg_ms=%.1f stages=%s\n",
                         watch.longestGapMs,
                         watch.startedMs - pressed,
                         watch.firstFFmpegMs - pressed,
                         watch.seen.joinIntoString (",").toRawUTF8());
            session.dropLeftQueued();
        }
    }

    settings.deleteFile();
    return status;
}
