#pragma once

#include <ConversionReport.h>
#include <ConversionSession.h>
#include <TestSupport.h>

#include <vector>

namespace qevtest
{

/** A conversion run as the window drives it, without the window: a real ConversionSession
    (settings in a folder of its own), its events recorded as they reach the message thread.
*/
class ConversionRun : private ConversionSession::Listener
{
public:
    using Ended = ConversionSession::FileReport;

    explicit ConversionRun (int jobs = 1)
        : session (settings.get())
    {
        session.setNumJobs (jobs);
        session.addListener (this);
    }

    ~ConversionRun() override { session.removeListener (this); }

    /** Starts a run of the list text with FFmpeg and the option arguments and pumps the
        message loop (generously) until it has ended. False when it did not start or end.
    */
    bool runToTheEnd (const juce::String& listText,
                      const juce::String& ffmpeg,
                      const juce::String& options,
                      int timeoutMs = 120000)
    {
        return start (listText, ffmpeg, options) && waitForTheEnd (timeoutMs);
    }

    bool start (const juce::String& listText, const juce::String& ffmpeg, const juce::String& options)
    {
        session.setFFmpegPath (ffmpeg);
        runs.clear();
        files.clear();
        starts = 0;
        return session.start (listText, options);
    }

    /** Pumps the message loop until the run started last has prepared and queued its files
        (runStarted has come): what a test that touches the inputs between the queueing and
        the conversion waits for. False when it ended first, or did not start in time. */
    bool waitForTheStart (int timeoutMs = 60000)
    {
        return pumpUntil ([this] { return starts > 0 || !session.isRunning(); }, timeoutMs) && starts > 0;
    }

    bool waitForTheEnd (int timeoutMs = 120000)
    {
        return pumpUntil ([this] { return !session.isRunning(); }, timeoutMs);
    }

    /** The files that have ended, in the order their events arrived. */
    const std::vector<Ended>& ended() const { return files; }

    /** The summaries of the runs that have ended. */
    const std::vector<ConversionSession::RunSummary>& summaries() const { return runs; }

    TempFolder settings;
    ConversionSession session;

private:
    void fileEnded (const ConversionSession::FileReport& file) override { files.push_back (file); }
    void runEnded (const ConversionSession::RunSummary& summary) override { runs.push_back (summary); }
    void runStarted (int) override { ++starts; }

    std::vector<Ended> files;
    int starts = 0;
    std::vector<ConversionSession::RunSummary> runs;
};

} // namespace qevtest
