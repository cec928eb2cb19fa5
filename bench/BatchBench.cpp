// A batch conversion as the panel runs it, without a window: the input list goes through
// ConversionCommand::queueConversions into the real FFMpegHelper's runner, which runs FFmpeg,
// interprets its output and rewrites every output file. bench/run times this process against
// a shell script of the very command lines printed by --print-commands (run there without
// their leading exec, which would end the script).

#include <ConversionCommand.h>
#include <ConversionReport.h>

#include <atomic>
#include <cstdio>

namespace
{
/** Counts the files the run ended and those that became canonical WAV files. */
class EndedFiles : public juce::FFMpegHelperRunnerListener
{
public:
    void ffMessageUpdate (juce::String message, void* data, int) override
    {
        if (message == "end")
            runEnded.signal();

        if (message != "end item" || data == nullptr)
            return;

        ++ended;

        if (ConversionReport::fileWasConverted (*static_cast<const juce::FFMpegHelper::ProgressInfo*> (data)))
            ++converted;
    }

    std::atomic<int> ended{ 0 }, converted{ 0 };

    /** Waited on rather than polling the thread, which would wake every 2 ms beside FFmpeg. */
    juce::WaitableEvent runEnded;
};

int usage()
{
    std::fprintf (stderr,
                  "usage: QevBatchBench <input-list-file> <ffmpeg> <option-text> [--print-commands]\n"
                  "  Converts every file of the list as the panel would, or prints the command lines.\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        return usage();

    const auto listText = juce::File (juce::String::fromUTF8 (argv[1])).loadFileAsString();
    const auto ffmpeg = juce::String::fromUTF8 (argv[2]);
    const auto options = juce::String::fromUTF8 (argv[3]);

    if (argc == 5)
    {
        if (juce::String (argv[4]) != "--print-commands")
            return usage();

        juce::Array<juce::CommandRunner::CommandInfo> commands;
        ConversionCommand::queueConversions (listText, ffmpeg, options, commands);

        for (const auto& command : commands)
            std::printf ("%s\n", command.commandLine.toRawUTF8());

        return 0;
    }

    EndedFiles endedFiles;
    juce::FFMpegHelper helper;
    helper.addListener (&endedFiles);

    const auto startTicks = juce::Time::getHighResolutionTicks();
    helper.progress.total =
        ConversionCommand::queueConversions (listText, ffmpeg, options, helper.runner.commandQueue);
    helper.runner.startThread();
    endedFiles.runEnded.wait (-1);
    helper.runner.waitForThreadToExit (-1);
    const auto seconds =
        juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);

    std::printf ("files=%d ended=%d converted=%d seconds=%.3f\n",
                 helper.progress.total,
                 endedFiles.ended.load(),
                 endedFiles.converted.load(),
                 seconds);
    return 0;
}
