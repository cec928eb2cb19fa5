// A batch conversion as the window runs it, without a window: the input list goes to a real
// ConversionSession, whose runner runs FFmpeg, interprets its output and writes every
// output file. bench/run times this process against a shell script of the command lines
// printed by --print-commands, FFmpeg writing each output itself (run there without their
// leading exec, which would end the script).

#include <ConversionCommand.h>
#include <ConversionSession.h>
#include <PlayerOrder.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace
{
/** Counts the files the run ended and those that became canonical WAV files, and ends the
    message loop with the run. Message thread.
*/
class EndedFiles : public ConversionSession::Listener
{
public:
    void fileEnded (const ConversionSession::FileReport& file) override
    {
        ++ended;
        converted += file.converted ? 1 : 0;
    }

    void runEnded (const ConversionSession::RunSummary& summary) override
    {
        total = summary.total;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    int ended = 0, converted = 0, total = 0;
};

int usage()
{
    std::fprintf (
        stderr,
        "usage: QevBatchBench <input-list-file> <ffmpeg> <option-text> [--print-commands | --jobs=N]\n"
        "                     [--max-group=N] [--output=DIR [--no-player-order]]\n"
        "       QevBatchBench --put-in-order <folder>\n"
        "  Converts every file of the list as the window would (N files at once, the\n"
        "  cores by default; short files up to --max-group to one FFmpeg, 1 for none;\n"
        "  into DIR as a chosen output folder, there in the player's order unless told\n"
        "  not to, and then counts DIR's folders whose files are out of that order), or\n"
        "  prints the one-file command lines; or puts a folder's files in the player's\n"
        "  order, as the end of a run into a chosen folder does when it finds them out of it.\n");
    return 2;
}

int putInOrder (const char* folder)
{
    const auto before = PlayerOrder::entriesInDirectoryOrder (folder);
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const auto failed = PlayerOrder::putInOrder ({ folder }, folder);
    const auto seconds =
        juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
    const auto after = PlayerOrder::entriesInDirectoryOrder (folder);
    const bool inOrder = std::is_sorted (after.begin(), after.end(), PlayerOrder::comesBefore);

    std::printf ("entries=%d seconds=%.3f in_order=%d failed=%d\n",
                 (int) before.size(),
                 seconds,
                 inOrder ? 1 : 0,
                 failed.size());
    return failed.isEmpty() && inOrder ? 0 : 1;
}

/** Folders under top (itself included) whose files are not in the player's order in their
    directory's order. */
int foldersOutOfOrder (const std::string& top)
{
    int count = 0;
    std::vector<std::string> files;

    for (const auto& name : PlayerOrder::entriesInDirectoryOrder (top))
    {
        const auto path = top + "/" + name;
        struct stat info;

        if (::lstat (path.c_str(), &info) != 0)
            continue;

        if (S_ISDIR (info.st_mode))
            count += foldersOutOfOrder (path);
        else
            files.push_back (name);
    }

    return count + (std::is_sorted (files.begin(), files.end(), PlayerOrder::comesBefore) ? 0 : 1);
}

/** The number after "name=" when argument is that option; nothing otherwise. */
std::optional<int> numberOption (const juce::String& argument, const juce::String& name)
{
    if (!argument.startsWith (name + "="))
        return std::nullopt;

    return argument.fromFirstOccurrenceOf ("=", false, false).getIntValue();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && juce::String (argv[1]) == "--put-in-order")
        return putInOrder (argv[2]);

    if (argc < 4 || argc > 7)
        return usage();

    const auto listText = juce::File (juce::String::fromUTF8 (argv[1])).loadFileAsString();
    const auto ffmpeg = juce::String::fromUTF8 (argv[2]);
    const auto options = juce::String::fromUTF8 (argv[3]);

    bool printCommands = false;
    int jobs = ConversionSession::defaultNumJobs();
    int maxGroup = ConversionCommand::defaultMaxGroupFiles;
    ConversionCommand::Destination destination;
    bool keepsPlayerOrder = true;

    for (int i = 4; i < argc; ++i)
    {
        const juce::String argument (argv[i]);

        if (argument == "--print-commands")
            printCommands = true;
        else if (const auto n = numberOption (argument, "--jobs"); n.has_value() && *n >= 1)
            jobs = *n;
        else if (const auto m = numberOption (argument, "--max-group"); m.has_value() && *m >= 1)
            maxGroup = *m;
        else if (argument.startsWith ("--output="))
            destination.folder = argument.fromFirstOccurrenceOf ("=", false, false);
        else if (argument == "--no-player-order")
            keepsPlayerOrder = false;
        else
            return usage();
    }

    if (printCommands)
    {
        juce::Array<juce::CommandRunner::CommandInfo> commands;
        ConversionCommand::queueConversions (listText, ffmpeg, options, commands);

        // FFmpeg alone writes the same output into its file: what a user's own script runs.
        for (const auto& command : commands)
            std::printf ("%s\n",
                         (command.streamsOutput ? ConversionCommand::buildCommandLine (ffmpeg,
                                                                                       command.inputPath,
                                                                                       options,
                                                                                       command.outputPath)
                                                : command.commandLine)
                             .toRawUTF8());

        return 0;
    }

    juce::ScopedJuceInitialiser_GUI messageThread;
    const auto settings = juce::File::createTempFile ("settings");
    EndedFiles endedFiles;
    int status = 0;

    {
        ConversionSession session (settings);
        session.setNumJobs (jobs);
        session.setMaxGroupFiles (maxGroup);
        session.setKeepsPlayerOrder (keepsPlayerOrder);
        session.addListener (&endedFiles);
        session.setFFmpegPath (ffmpeg);

        const auto startTicks = juce::Time::getHighResolutionTicks();

        if (session.start (listText, options, destination))
            juce::MessageManager::getInstance()->runDispatchLoop();
        else
            status = 1;

        const auto seconds =
            juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);

        // Our own peak only: each FFmpeg is a process of its own.
        rusage usage{};
        ::getrusage (RUSAGE_SELF, &usage);

        std::printf ("files=%d ended=%d converted=%d seconds=%.3f jobs=%d maxrss_kb=%ld\n",
                     endedFiles.total,
                     endedFiles.ended,
                     endedFiles.converted,
                     seconds,
                     jobs,
                     usage.ru_maxrss);

        if (destination.folder.isNotEmpty())
            std::printf ("folders_out_of_order=%d\n", foldersOutOfOrder (destination.folder.toStdString()));
    }

    settings.deleteRecursively();
    return status;
}
