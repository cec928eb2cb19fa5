#include "CommandLineMode.h"
#include "ConversionReport.h"
#include "ConversionSession.h"
#include "DevicePreset.h"
#include "InputFileList.h"
#include "Localisation.h"
#include "OptionCatalogue.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace CommandLineMode
{
namespace
{
const juce::String programName = "QevFormatConverter";

/** Set by SIGINT or SIGTERM; read by the message thread's timer. */
std::atomic<bool> stopSignalled{ false };

extern "C" void onStopSignal (int) { stopSignalled = true; }

void installStopHandlers()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

void write (FILE* stream, const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stream);
    std::fflush (stream);
}

/** The box position whose label is text, either as the catalogue writes it or as the
    interface language shows it; -1 when there is none.
*/
int positionOfLabel (const rapidjson::Document& catalogue, const char* group, const juce::String& text)
{
    const auto items = OptionCatalogue::items (catalogue, group);

    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].label == text || items[i].label == juce::translate (text))
            return (int) i;

    return -1;
}

juce::String labelsOf (const rapidjson::Document& catalogue, const char* group)
{
    juce::StringArray labels;

    for (const auto& item : OptionCatalogue::items (catalogue, group))
        labels.add (item.label);

    return labels.joinIntoString (", ");
}

/** The choices the window would show after start-up, changed as the request asks. */
bool resolveChoices (const Request& request,
                     const rapidjson::Document& catalogue,
                     ConversionChoices& choices,
                     juce::String& error)
{
    const auto* preset =
        request.preset.isEmpty() ? &DevicePreset::atStartUp() : DevicePreset::find (request.preset);

    if (preset == nullptr)
    {
        juce::StringArray names;
        for (const auto& p : DevicePreset::all())
            names.add (p.name);

        error = "unknown preset \"" + request.preset + "\" (choose from " + names.joinIntoString (", ") + ")";
        return false;
    }

    choices.sampleRateIndex = OptionCatalogue::defaultIndex (catalogue, OptionCatalogue::sampleRateGroup);
    choices.bitIndex = preset->bitIndex;
    choices.channelIndex = preset->channelIndex;
    choices.gainDecibels = preset->gainDecibels;

    const std::tuple<const juce::String&, const char*, int&, const char*> options[] = {
        { request.sampleRate, OptionCatalogue::sampleRateGroup, choices.sampleRateIndex, "--sample-rate" },
        { request.bitDepth, OptionCatalogue::bitGroup, choices.bitIndex, "--bit-depth" },
        { request.channels, OptionCatalogue::channelGroup, choices.channelIndex, "--channels" },
    };

    for (const auto& [text, group, index, option] : options)
    {
        if (text.isEmpty())
            continue;

        index = positionOfLabel (catalogue, group, text);

        if (index < 0)
        {
            error = juce::String (option) + " \"" + text + "\" is not offered (choose from "
                    + labelsOf (catalogue, group) + ")";
            return false;
        }
    }

    if (request.gain.isNotEmpty())
    {
        const auto gain = request.gain.getDoubleValue();

        // The window's slider range; anything else is a typing error more likely than a wish.
        if (!request.gain.trim().containsOnly ("-+.0123456789") || gain < -24.0 || gain > 0.0)
        {
            error = "--gain takes decibels from -24 to 0, not \"" + request.gain + "\"";
            return false;
        }

        choices.gainDecibels = gain;
    }

    return true;
}

/** Follows the run: the log to stdout, progress to stderr, and what was not converted. */
class Reporter : public ConversionSession::Listener, private juce::Timer
{
public:
    Reporter (ConversionSession& sessionToFollow, bool quietMode)
        : session (sessionToFollow)
        , quiet (quietMode)
        , progressBar (::isatty (STDERR_FILENO) == 1)
    {
        session.addListener (this);
        startTimer (50);
    }

    ~Reporter() override { session.removeListener (this); }

    void inputSkipped (const ConversionCommand::SkippedInput& input) override
    {
        if (!input.convertedByAnotherCommand)
            notConverted.add (input.line + "\n    " + input.reason);
    }

    void fileStarted (const ConversionSession::FileReport& file) override
    {
        printLog();

        if (!quiet && !progressBar)
            write (stderr,
                   "[" + juce::String (file.progress.index) + "/" + juce::String (file.progress.total) + "] "
                       + file.progress.inputPath + "\n");

        showBar (file, 0.0);
    }

    void fileProgress (const ConversionSession::FileReport& file) override
    {
        const auto percent = ConversionReport::percentOf (file.progress.time, file.progress.duration);
        showBar (file, percent.has_value() ? juce::jlimit (0.0, 100.0, *percent) : 0.0);
    }

    void fileEnded (const ConversionSession::FileReport& file) override
    {
        clearBar();
        printLog();

        if (!file.converted)
            notConverted.add (
                file.progress.inputPath + "\n    "
                + ConversionReport::endItemLogText (file.progress, false).trim().replace ("\n", "\n    "));
    }

    void runEnded (const ConversionSession::RunSummary& runSummary) override
    {
        clearBar();
        printLog();
        summary = runSummary;
        ended = true;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    /** Prints what was not converted and not started; returns the exit status. The count is
        of every input the user named: files named that were not taken at all (namedNotTaken)
        count as not converted, as the run counts the list lines it could not queue.
    */
    int finish (int namedNotTaken)
    {
        for (const auto& entry : notConverted)
            write (stderr, juce::translate ("Not converted") + ": " + entry + "\n");

        const auto notStarted = session.getLeftQueuedInputs();

        for (const auto& input : notStarted)
            write (stderr, juce::translate ("Not started") + ": " + input + "\n");

        write (stderr,
               ConversionReport::convertedCountText (summary.converted,
                                                     summary.inputs() + namedNotTaken,
                                                     summary.stopped,
                                                     summary.upToDate)
                   + "\n");

        return summary.allConverted() && notStarted.isEmpty() ? allConverted : someNotConverted;
    }

    bool ended = false;

private:
    void timerCallback() override
    {
        if (stopSignalled && !stopping)
        {
            stopping = true;
            clearBar();
            write (stderr, juce::translate ("Stopping") + "\n");
            session.stop();
        }
    }

    void printLog()
    {
        const auto text = session.getLog().getTextFrom (printedBytes);
        printedBytes += text.getNumBytesAsUTF8();

        if (!quiet)
            write (stdout, text);
    }

    void showBar (const ConversionSession::FileReport& file, double percent)
    {
        if (quiet || !progressBar)
            return;

        constexpr int width = 30;
        const auto filled = juce::roundToInt (percent * width / 100.0);
        write (stderr,
               "\r\x1b[K[" + juce::String::repeatedString ("#", filled)
                   + juce::String::repeatedString (".", width - filled) + "] "
                   + juce::String (file.progress.index) + "/" + juce::String (file.progress.total) + " "
                   + juce::String (juce::roundToInt (percent)) + "% "
                   + juce::File (file.progress.inputPath).getFileName());
        barShown = true;
    }

    void clearBar()
    {
        if (barShown)
            write (stderr, "\r\x1b[K");

        barShown = false;
    }

    ConversionSession& session;
    const bool quiet, progressBar;
    bool barShown = false, stopping = false;
    size_t printedBytes = 0;
    juce::StringArray notConverted;
    ConversionSession::RunSummary summary;
};
} // namespace

//==============================================================================
bool isRequested (const juce::StringArray& arguments)
{
    const auto first = arguments[0];
    return first == "--convert" || first == "--help" || first == "-h" || first == "--version";
}

bool parse (const juce::StringArray& arguments, Request& request, juce::String& error)
{
    request = {};
    bool optionsEnded = false;

    const std::pair<const char*, juce::String*> valued[] = {
        { "--preset", &request.preset },      { "--sample-rate", &request.sampleRate },
        { "--bit-depth", &request.bitDepth }, { "--channels", &request.channels },
        { "--gain", &request.gain },          { "--jobs", &request.jobs },
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (optionsEnded || !argument.startsWith ("-") || argument == "-")
        {
            request.inputs.add (argument);
            continue;
        }

        if (argument == "--")
            optionsEnded = true;
        else if (argument == "--convert" && i == 0)
            continue;
        else if (argument == "--help" || argument == "-h")
            request.help = true;
        else if (argument == "--version")
            request.version = true;
        else if (argument == "--quiet" || argument == "-q")
            request.quiet = true;
        else if (argument == "--update")
            request.update = true;
        else
        {
            const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
            const auto* match = std::find_if (std::begin (valued),
                                              std::end (valued),
                                              [&name] (const auto& option) { return name == option.first; });

            if (match == std::end (valued))
            {
                error = "unknown option " + argument;
                return false;
            }

            if (argument.contains ("="))
                *match->second = argument.fromFirstOccurrenceOf ("=", false, false);
            else if (i + 1 < arguments.size())
                *match->second = arguments[++i];
            else
            {
                error = name + " needs a value";
                return false;
            }
        }
    }

    if (!request.help && !request.version && request.inputs.isEmpty())
    {
        error = "no file or folder to convert";
        return false;
    }

    return true;
}

juce::String usage()
{
    juce::StringArray presets;
    for (const auto& p : DevicePreset::all())
        presets.add (p.name);

    return "Usage: " + programName
           + " --convert [options] FILE|FOLDER...\n"
             "Converts audio files, and the audio files in folders, into WAV files in a QEV_Wav\n"
             "folder beside each, as the window does. Without options: the choices the window\n"
             "shows right after start-up.\n\n"
             "Options:\n"
             "  --preset NAME        device preset: "
           + presets.joinIntoString (", ")
           + "\n"
             "  --sample-rate TEXT   as the window lists it, e.g. 44100\n"
             "  --bit-depth TEXT     as the window lists it, e.g. 16\n"
             "  --channels TEXT      as the window lists it, e.g. mono, stereo\n"
             "  --gain DB            gain from -24 to 0 dB (the preset's otherwise)\n"
             "  --jobs N             files converted at once, 1 to twice the cores (default:\n"
             "                       the number the window remembers, or the cores)\n"
             "  --update             only new and changed files: a file whose output an earlier\n"
             "                       run made from the same input with the same options, and\n"
             "                       which is unchanged, is left as it is (up to date)\n"
             "  --quiet, -q          no log and no progress; only what was not converted\n"
             "  --help, -h           this text\n"
             "  --version            the program's name and version\n\n"
             "The log goes to standard output, progress to standard error.\n"
             "Exit status: 0 every file converted, 1 some not converted, 2 bad usage.\n";
}

int run (const juce::StringArray& arguments)
{
    juce::ScopedJuceInitialiser_GUI messageThread;
    installTranslationForUserLocale();

    Request request;
    juce::String error;

    if (!parse (arguments, request, error))
    {
        write (stderr, programName + ": " + error + "\nTry '" + programName + " --help'.\n");
        return badUsage;
    }

    if (request.help)
    {
        write (stdout, usage());
        return allConverted;
    }

    if (request.version)
    {
        write (stdout, programName + " " + JUCE_APPLICATION_VERSION_STRING + "\n");
        return allConverted;
    }

    ConversionSession session (OptionCatalogue::userDataFolder());
    ConversionChoices choices;

    if (session.getCatalogueLoad().leavesFileAlone())
        write (stderr, session.getCatalogueLoad().notice() + "\n");

    if (!resolveChoices (request, session.getCatalogue(), choices, error))
    {
        write (stderr, programName + ": " + error + "\n");
        return badUsage;
    }

    if (request.jobs.isNotEmpty())
    {
        const auto jobs = request.jobs.getIntValue();

        if (!request.jobs.containsOnly ("0123456789") || jobs < 1
            || jobs > ConversionSession::maximumNumJobs())
        {
            write (stderr,
                   programName + ": --jobs takes a number from 1 to "
                       + juce::String (ConversionSession::maximumNumJobs()) + ", not \"" + request.jobs
                       + "\"\n");
            return badUsage;
        }

        session.setNumJobs (jobs);
    }

    // Only when asked for here: a script gets the same run whatever the window remembers.
    session.setOnlyNewAndChangedFiles (request.update, false);

    // Paths are taken as a drop takes them, made absolute first as a shell user expects.
    juce::StringArray paths;
    for (const auto& input : request.inputs)
        paths.add (juce::File::getCurrentWorkingDirectory().getChildFile (input).getFullPathName());

    const auto drop = InputFileList::addDroppedFiles ({}, paths);

    if (drop.message.isNotEmpty())
        write (stderr, drop.message + "\n");

    // A file the user named is named back when it is not taken; a folder's are counted above.
    int namedNotTaken = 0;

    for (const auto& path : paths)
    {
        const juce::File named (path);

        if (!named.isDirectory() && !InputFileList::hasAcceptedExtension (path))
        {
            write (stderr,
                   juce::translate ("Not converted") + ": " + path + "\n    "
                       + juce::translate (named.exists() ? "not an audio or video format" : "no such file")
                       + "\n");
            ++namedNotTaken;
        }
    }

    installStopHandlers();
    Reporter reporter (session, request.quiet);
    const auto& listText = drop.listText;

    if (!session.start (listText, session.optionArgumentsFor (choices)))
    {
        write (stderr, session.getLog().getText().trim() + "\n");
        return someNotConverted;
    }

    if (!reporter.ended)
        juce::MessageManager::getInstance()->runDispatchLoop();

    const auto status = reporter.finish (namedNotTaken);
    return drop.filesNotAdded > 0 ? (int) someNotConverted : status;
}
} // namespace CommandLineMode
