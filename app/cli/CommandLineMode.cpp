#include "CommandLineMode.h"
#include "CardCheck.h"
#include "CardMend.h"
#include "ConversionReport.h"
#include "ConversionSession.h"
#include "DevicePreset.h"
#include "GainSetting.h"
#include "InputFileList.h"
#include "Localisation.h"
#include "NotConvertedList.h"
#include "OptionCatalogue.h"

#include <atomic>
#include <map>
#include <set>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace CommandLineMode
{
namespace
{
/** Set by SIGINT, SIGTERM or SIGHUP; read by the message thread's timer. */
std::atomic<bool> stopSignalled{ false };

extern "C" void onStopSignal (int) { stopSignalled = true; }

void installStopHandlers()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);

    // A closed terminal stops the run as Stop does, so that the running FFmpeg is killed and
    // its unfinished output removed. Under nohup (SIGHUP ignored from the start) the run
    // goes on, as the user asked.
    struct sigaction hangup = {};
    if (sigaction (SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaction (SIGHUP, &action, nullptr);
}

/** Writes and flushes; false when the stream is closed or full (errno says why). */
bool write (FILE* stream, const juce::String& text)
{
    const bool written = std::fputs (text.toRawUTF8(), stream) >= 0;
    return std::fflush (stream) == 0 && written;
}

/** The last line of every usage error. */
juce::String tryHelpText()
{
    return LocalisableText{ "Try '%1'.", { programName + " --help" } }.translated() + "\n";
}

/** Standard output, which a reader may close at any time (`| head`): the first write that
    fails says so once on stderr, and the output is given up; the conversions go on.
*/
class LogOutput
{
public:
    void print (const juce::String& text)
    {
        if (closed || text.isEmpty())
            return;

        if (!write (stdout, text))
        {
            closed = true;
            write (stderr,
                   LocalisableText{ "The log could not be written to standard output: %1",
                                    { juce::String (std::strerror (errno)) } }
                           .translated()
                       + "\n");
        }
    }

private:
    bool closed = false;
};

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

/** The choices the window would show after start-up, changed as the request asks; notice:
    what the user is told of a value taken otherwise than written (a rounded gain). */
bool resolveChoices (const Request& request,
                     const rapidjson::Document& catalogue,
                     ConversionChoices& choices,
                     juce::String& error,
                     juce::String& notice)
{
    const auto* preset =
        request.preset.isEmpty() ? &DevicePreset::atStartUp() : DevicePreset::find (request.preset);

    if (preset == nullptr)
    {
        juce::StringArray names;
        for (const auto& p : DevicePreset::all())
            names.add (p.name);

        error = LocalisableText{
            "unknown preset \"%1\" (choose from %2)",
            { request.preset, names.joinIntoString (", ") }
        }.translated();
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
            error = LocalisableText{
                "%1 \"%2\" is not offered (choose from %3)",
                { juce::String (option), text, labelsOf (catalogue, group) }
            }.translated();
            return false;
        }
    }

    if (request.gain.isNotEmpty())
    {
        const auto gain = request.gain.getDoubleValue();

        // The window's slider range; anything else is a typing error more likely than a wish.
        if (!request.gain.trim().containsOnly ("-+.0123456789") || !GainSetting::isInRange (gain))
        {
            error = LocalisableText{
                "--gain takes decibels from -24 to 0, not \"%1\"",
                { request.gain }
            }.translated();
            return false;
        }

        // The window's slider takes the same step; the run goes on with what it says.
        if (!GainSetting::isOnStep (gain))
            notice = LocalisableText{
                "--gain %1 is applied as %2 dB: the gain goes in steps of 0.1 dB",
                { request.gain.trim(), GainSetting::text (gain) }
            }.translated();

        choices.gainDecibels = GainSetting::rounded (gain);
    }

    return true;
}

/** Follows the run: the log to stdout, progress to stderr, and what was not converted. */
class Reporter : public ConversionSession::Listener, private juce::Timer
{
public:
    Reporter (ConversionSession& sessionToFollow,
              LogOutput& logOutput,
              bool quietMode,
              bool stopsLoopAtEnd = true)
        : session (sessionToFollow)
        , output (logOutput)
        , quiet (quietMode)
        , stopsLoop (stopsLoopAtEnd)
        , progressBar (::isatty (STDERR_FILENO) == 1)
    {
        session.addListener (this);
        startTimer (50);
    }

    ~Reporter() override { session.removeListener (this); }

    /** A card too small for the run is said up front, even with --quiet: fewer files will
        be on it than were named. */
    /** Message thread: the preparation's count, in the place of the bar, until the run starts. */
    void runPreparing (const RunPreparation& preparation) override
    {
        if (quiet || !progressBar)
            return;

        write (stderr, "\r\x1b[K" + ConversionReport::preparationLine (preparation));
        barShown = true;
    }

    void runStarted (int total) override
    {
        juce::ignoreUnused (total);
        clearBar();

        for (const auto& note : session.getRoomNotes())
            write (stderr, note + "\n");
    }

    void inputSkipped (const ConversionCommand::SkippedInput& input) override { notConverted.add (input); }

    void fileStarted (const ConversionSession::FileReport& file) override
    {
        printLog();

        if (!quiet && !progressBar)
            write (stderr,
                   "[" + juce::String (namedNotTaken + file.progress.index) + "/"
                       + juce::String (namedNotTaken + file.progress.total) + "] " + file.progress.inputPath
                       + "\n");

        showBar (file);
    }

    void fileProgress (const ConversionSession::FileReport& file) override { showBar (file); }

    void fileEnded (const ConversionSession::FileReport& file) override
    {
        clearBar();
        printLog();

        notConverted.add (file);

        if (file.converted)
            convertedOutputs.push_back ({ file.progress.inputPath, file.progress.outputPath });

        if (file.converted && file.clipping.clipped())
            clipped.add (file.progress.inputPath + "\n    " + ClippingCheck::logLine (file.clipping));
    }

    void runEnded (const ConversionSession::RunSummary& runSummary) override
    {
        clearBar();
        printLog();
        summary = runSummary;
        ended = true;

        if (stopsLoop)
            juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    /** Says how the run ended and returns the exit status. The count is of every input the
        user named: files named that were not taken at all (namedNotTaken) count as not
        converted, as the run counts the list lines it could not queue, so that stdout's last
        line and stderr's give the same figures.

        stdout ends with one line after the log's entries: "all done", or the count, and for a
        chosen folder what became of it (whether the card can be removed), said once. stderr
        names what clipped, what was not converted and not started, then gives the count;
        --quiet leaves the count out, so that a run that converted everything cleanly prints
        nothing.
    */
    int finish()
    {
        auto count = summary;
        count.notConverted += namedNotTaken;

        if (!quiet)
            output.print (ConversionReport::runEndText (count) + "\n");

        // Converted, but not as the user would want: named even with --quiet.
        for (const auto& entry : clipped)
            write (stderr, juce::translate ("Clipped") + ": " + entry + "\n");

        for (const auto& entry : notConverted.getEntries())
            write (stderr, juce::translate ("Not converted") + ": " + entry + "\n");

        for (const auto& playlist : count.playlists)
            if (!playlist.written)
                write (stderr,
                       LocalisableText{ "Playlist not written: %1", { playlist.playlist } }.translated()
                           + "\n    " + playlist.notWrittenBecause + "\n");

        const auto notStarted = session.getLeftQueuedInputs();

        for (const auto& input : notStarted)
            write (stderr, juce::translate ("Not started") + ": " + input + "\n");

        if (!notStarted.isEmpty())
            write (stderr,
                   LocalisableText{ "Not started: %1 files; run the command again to convert them",
                                    { juce::String (notStarted.size()) } }
                           .translated()
                       + "\n");

        if (!quiet)
            write (stderr,
                   ConversionReport::convertedCountText (count.converted,
                                                         count.inputs(),
                                                         count.stopped,
                                                         count.upToDate)
                       + "\n");

        return count.allConverted() && notStarted.isEmpty() && count.playlistsNotWritten() == 0
                   ? allConverted
                   : someNotConverted;
    }

    bool ended = false;

    /** Files named that were not taken at all: not converted, done before the run began, so
        that the progress counts the inputs the end counts. */
    int namedNotTaken = 0;

    /** The files that ended converted and their outputs, as the session named them. */
    std::vector<CardMend::RunOutput> convertedOutputs;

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
            output.print (text);
    }

    /** The run's files ended and its share done, which never go back whichever of the files
        at once reports, and the name of the one that did. */
    void showBar (const ConversionSession::FileReport& file)
    {
        if (quiet || !progressBar)
            return;

        auto run = session.getRunProgress();
        run.total += namedNotTaken;
        run.ended += namedNotTaken;
        run.settledAtStart += namedNotTaken;
        barEnded = juce::jmax (barEnded, run.ended);
        barPercent = juce::jmax (barPercent, juce::jlimit (0.0, 100.0, run.overallFraction() * 100.0));

        // A file whose FFmpeg has read all of its input is not done until it has ended.
        if (barEnded < run.total)
            barPercent = juce::jmin (barPercent, 99.0);

        constexpr int width = 30;
        const auto filled = juce::roundToInt (barPercent * width / 100.0);
        write (stderr,
               "\r\x1b[K[" + juce::String::repeatedString ("#", filled)
                   + juce::String::repeatedString (".", width - filled) + "] " + juce::String (barEnded) + "/"
                   + juce::String (run.total) + " " + juce::String ((int) std::floor (barPercent)) + "% "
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
    LogOutput& output;
    const bool quiet, stopsLoop, progressBar;
    bool barShown = false, stopping = false;
    int barEnded = 0;
    double barPercent = 0.0;
    size_t printedBytes = 0;
    NotConvertedList notConverted;
    juce::StringArray clipped;
    ConversionSession::RunSummary summary;
};

/** --fix: CardMend, its conversions run by the session as --convert runs them. */
int fixCard (const std::string& top,
             const CardCheck::Report& report,
             const CardCheck::Card& card,
             const CardCheck::Target& target,
             ConversionSession& session,
             const ConversionChoices& choices,
             LogOutput& output,
             bool quiet)
{
    const auto log = [&output] (const juce::String& line) { output.print (line + "\n"); };
    installStopHandlers();

    const auto convert =
        [&] (const juce::StringArray& inputs, const ConversionCommand::Destination& destination)
    {
        session.setOnlyNewAndChangedFiles (false, false);
        session.setKeepsCardInStep (false, false);
        session.setLogsRunEnd (false);
        session.setKeepsPlayerOrder (false);
        // The run writes into the hidden folder: whether the card may go is --fix's own
        // closing line, once every file has taken its place and been read again.
        session.setLogsFlushLine (false);
        Reporter reporter (session, output, quiet, false);

        if (session.start (inputs.joinIntoString ("\n"), session.optionArgumentsFor (choices), destination))
        {
            while (!reporter.ended)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        }
        else
            write (stderr, session.getLog().getText().trim() + "\n");

        return reporter.convertedOutputs;
    };

    const auto outcome =
        CardMend::mend (top, report, card, target, log, convert, [] { return stopSignalled.load(); });
    return outcome.clean ? allConverted : someNotConverted;
}

/** --check DIR and --fix DIR. */
int checkOrFixCard (const Request& request,
                    ConversionSession& session,
                    const ConversionChoices& choices,
                    LogOutput& output)
{
    // parse made the card's folder a full path, and found it a folder.
    const auto top = juce::PathText::toBytes (request.card);

    const auto target = CardCheck::targetFromArguments (session.optionArgumentsFor (choices));
    const auto card = CardCheck::read (top);
    const auto report = CardCheck::judge (card, target);

    if (!request.quiet || request.check)
        output.print (report.text());

    if (request.check)
    {
        if (report.hasMendable())
            output.print (LocalisableText{ "QevFormatConverter --fix %1 mends what it can of this",
                                           { request.card.quoted() } }
                              .translated()
                          + "\n");

        return report.isClean() ? allConverted : someNotConverted;
    }

    return fixCard (top, report, card, target, session, choices, output, request.quiet);
}

/** Says on stderr what of the drop is not taken; returns how many of them count as inputs. */
int sayWhatIsNotTaken (const InputFileList::DropResult& drop, const juce::StringArray& paths, bool quiet)
{
    // A path the user named is named back when it is not taken, and counted as an input, as
    // is a FIFO or an unreadable file in a folder; the other files in the folders named
    // (covers, say) are no inputs, and are named in one list.
    int namedNotTaken = 0;
    juce::Array<InputFileList::NotAdded> leftOutOfFolders;

    for (const auto& entry : drop.notAdded)
    {
        using Reason = InputFileList::NotAdded::Reason;
        struct stat info;
        const bool named = paths.contains (entry.path);

        if (named || entry.reason == Reason::notRegularFile || entry.reason == Reason::unreadable)
        {
            const bool missing = entry.reason == Reason::notAudio
                                 && ::stat (juce::PathText::toBytes (entry.path).c_str(), &info) != 0;
            write (stderr,
                   juce::translate ("Not converted") + ": " + entry.path + "\n    "
                       + (missing ? juce::translate ("no such file") : InputFileList::describe (entry))
                       + "\n");
            ++namedNotTaken;
        }
        else
            leftOutOfFolders.add (entry);
    }

    // --quiet names what was not converted alone, and these were no inputs.
    if (!leftOutOfFolders.isEmpty() && !quiet)
        write (stderr, InputFileList::notAddedLogText (leftOutOfFolders, juce::translate ("Left out")));

    return namedNotTaken;
}

/** What follows the choices for --convert: the session set as asked, the files named taken
    as a drop takes them, those not taken said, and the run followed to its end. */
int convertFiles (const Request& request,
                  ConversionSession& session,
                  const ConversionChoices& choices,
                  LogOutput& output)
{
    if (request.jobs.isNotEmpty())
        session.setNumJobs (request.jobs.getIntValue());

    // Only when asked for here: a script gets the same run whatever the window remembers.
    session.setOnlyNewAndChangedFiles (request.update, false);
    session.setKeepsCardInStep (request.mirror, false);

    // The remembered setting holds unless the option asks for the earlier sound.
    if (request.ffmpegResampler)
        session.setFFmpegResampler (true, false);

    // Loudness matching as config.json says, changed for this run as asked (parse checked it).
    auto loudness = session.getLoudness();

    if (request.loudness.isNotEmpty())
        loudness.mode = *LoudnessMatch::modeNamed (request.loudness);

    if (request.loudnessTarget.isNotEmpty())
        loudness.target = request.loudnessTarget.getDoubleValue();

    if (request.loudnessCeiling.isNotEmpty())
        loudness.ceiling = request.loudnessCeiling.getDoubleValue();

    session.setLoudness (loudness, false);

    // Paths are taken as a drop takes them, made absolute first as a shell user expects.
    juce::StringArray paths;
    for (const auto& input : request.inputs)
        paths.add (juce::File::getCurrentWorkingDirectory().getChildFile (input).getFullPathName());

    // parse made the output folder a full path, and found it a folder.
    ConversionCommand::Destination destination;
    destination.folder = request.output;

    const auto drop = InputFileList::addDroppedFiles ({}, paths, juce::StringArray{ destination.folder });
    destination.droppedFolders = drop.droppedFolders;
    const auto namedNotTaken = sayWhatIsNotTaken (drop, paths, request.quiet);

    installStopHandlers();
    session.setLogsRunEnd (false);
    // The last line says what became of the folder, once, with the count before it.
    session.setLogsFlushLine (false);
    Reporter reporter (session, output, request.quiet);
    reporter.namedNotTaken = namedNotTaken;

    // A file named twice, or named and in a folder named, is one input: it is converted once,
    // with no note that it was "listed twice", which only a list would explain.
    // Each line looked up once: a library of thousands of files is no quadratic search.
    juce::StringArray listLines;
    std::set<juce::String> listed;

    for (const auto& line : juce::StringArray::fromTokens (drop.listText, "\n", ""))
        if (listed.insert (line).second)
            listLines.add (line);

    const auto list = listLines.joinIntoString ("\n");
    const auto arguments = session.optionArgumentsFor (choices);

    if (!(request.dryRun ? session.preview (list, arguments, destination)
                         : session.start (list, arguments, destination)))
    {
        write (stderr, session.getLog().getText().trim() + "\n");
        return someNotConverted;
    }

    if (!reporter.ended)
        juce::MessageManager::getInstance()->runDispatchLoop();

    // What a run would do is the whole answer: it succeeds as a run would, unless stopped.
    if (request.dryRun)
    {
        const auto preview = session.getPreview();
        const bool complete = preview.has_value() && !preview->stopped;

        // The plan is what was asked for: --quiet leaves out the count, not the plan.
        if (request.quiet && preview.has_value())
            output.print (preview->logText());
        else if (preview.has_value())
            write (stderr, preview->summaryText() + "\n");

        return complete ? allConverted : someNotConverted;
    }

    // The files left out of folders are no inputs: the status follows the count alone.
    return reporter.finish();
}
} // namespace

int refuseWithoutDisplay()
{
    installTranslationForUserLocale();
    write (
        stderr,
        programName + ": "
            + juce::translate (
                "there is no display to open the window on (DISPLAY is not set, or its display cannot be reached)")
            + "\n"
            + LocalisableText{ "To convert without a window: %1",
                               { programName + " --convert [options] FILE|FOLDER..." } }
                  .translated()
            + "\n" + tryHelpText());
    return badUsage;
}

int run (const juce::StringArray& arguments)
{
    // A reader that closes stdout ends the log, not the conversions (LogOutput).
    std::signal (SIGPIPE, SIG_IGN);

    juce::ScopedJuceInitialiser_GUI messageThread;
    installTranslationForUserLocale();

    Request request;
    UsageError error;
    LogOutput output;

    if (!parse (arguments, request, error))
    {
        const auto then = error.then == UsageError::Then::usage     ? "\n\n" + usage()
                          : error.then == UsageError::Then::tryHelp ? "\n" + tryHelpText()
                                                                    : juce::String ("\n");
        write (stderr, programName + ": " + error.why + then);
        return badUsage;
    }

    if (request.help)
    {
        output.print (usage());
        return allConverted;
    }

    if (request.version)
    {
        output.print (programName + " " + JUCE_APPLICATION_VERSION_STRING + "\n");
        return allConverted;
    }

    if (request.complete)
    {
        const auto lines = completionsAfter (request.completeAfter);
        output.print (lines.isEmpty() ? juce::String() : lines.joinIntoString ("\n") + "\n");
        return allConverted;
    }

    ConversionSession session (OptionCatalogue::userDataFolder());
    ConversionChoices choices;

    if (session.getCatalogueLoad().leavesFileAlone())
        write (stderr, session.getCatalogueLoad().notice() + "\n");

    // The choices are read against the catalogue the session loaded.
    juce::String why, notice;

    if (!resolveChoices (request, session.getCatalogue(), choices, why, notice))
    {
        write (stderr, programName + ": " + why + "\n");
        return badUsage;
    }

    if (notice.isNotEmpty())
        write (stderr, programName + ": " + notice + "\n");

    return request.check || request.fix ? checkOrFixCard (request, session, choices, output)
                                        : convertFiles (request, session, choices, output);
}
} // namespace CommandLineMode
