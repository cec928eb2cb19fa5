#pragma once

#include <ConversionReport.h>
#include <juce_myModule/juce_myModule.h>

#include <vector>

namespace qevtest
{

/** A conversion run as the panel drives it: the real FFMpegHelper and its runner, and the
    verdict of ConversionReport::fileWasConverted on each file at "end item" (taken there,
    on the runner's thread, while the output is as the run left it).
*/
class ConversionRun : public juce::FFMpegHelperRunnerListener
{
public:
    struct Ended
    {
        juce::FFMpegHelper::ProgressInfo progress;
        bool converted = false;
    };

    ConversionRun() { helper.addListener (this); }
    ~ConversionRun() override { helper.runner.stopRunning (60000); }

    /** Queues the commands, starts the runner and waits (generously) until the run ends. */
    bool runToTheEnd (const juce::Array<juce::CommandRunner::CommandInfo>& commands, int timeoutMs = 120000)
    {
        start (commands);
        return helper.runner.waitForThreadToExit (timeoutMs);
    }

    void start (const juce::Array<juce::CommandRunner::CommandInfo>& commands)
    {
        helper.runner.commandQueue.addArray (commands);
        helper.progress.total = helper.runner.commandQueue.size();
        helper.runner.startThread();
    }

    std::vector<Ended> ended() const
    {
        const juce::ScopedLock sl (lock);
        return endedFiles;
    }

    void ffMessageUpdate (juce::String message, void* data, int) override
    {
        if (message != "end item")
            return;

        const auto& progress = *static_cast<const juce::FFMpegHelper::ProgressInfo*> (data);
        const Ended e{ progress, ConversionReport::fileWasConverted (progress) };
        const juce::ScopedLock sl (lock);
        endedFiles.push_back (e);
    }

    juce::FFMpegHelper helper;

private:
    juce::CriticalSection lock;
    std::vector<Ended> endedFiles;
};

} // namespace qevtest
