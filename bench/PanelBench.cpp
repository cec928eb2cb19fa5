// The real main window and panel on a (virtual) display, driven as a user would: a list of
// input files, Start, and a stand-in FFmpeg from the PATH. Modes:
//
//   option-text          prints the FFmpeg arguments the panel builds for each preset
//   log <list>           times every log refresh of a long run, and samples memory
//   latency <list> <tf>  times each progress line from its write (times in <tf>) to the info line
//   long-log <lines>     a log of that many lines in the panel's view: taking it in, wrapping it
//                        again on a resize, and scrolling through it
//
// Results are printed as key=value pairs; bench/run turns them into figures.

#include <IgnoreXErrors.h>
#include <Application.h>
#include <Localisation.h>
#include <MainComponent.h>
#include <OptionCatalogue.h>
#include <QevLookAndFeel.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

/** The bench's way into the panel, which names this class its friend. */
class MainContentComponentTestAccess
{
public:
    explicit MainContentComponentTestAccess (MainContentComponent& panelToDrive)
        : panel (panelToDrive)
    {
    }

    void setInputList (const juce::String& text) { panel.inputFilesEditor->setText (text, false); }
    void pressStart() { panel.startButton->triggerClick(); }
    void selectPreset (int itemId) { panel.productCombo->setSelectedId (itemId, juce::sendNotificationSync); }
    juce::String infoText() const { return panel.infoLabel->getText(); }
    ConversionSession& session() const { return panel.session; }

    size_t logTextBytes() const { return panel.session.getLog().getNumBytes(); }
    LogView& logView() const { return *panel.contentEditor; }

    MainContentComponent& panel;
};

namespace
{

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

double wallClockSeconds()
{
    timespec ts{};
    ::clock_gettime (CLOCK_REALTIME, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

long residentKilobytes()
{
    long pages = 0, resident = 0;

    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;

        std::fclose (statm);
    }

    return resident * (::sysconf (_SC_PAGESIZE) / 1024);
}

long peakResidentKilobytes()
{
    rusage usage{};
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void pumpFor (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

/** Follows the run on the message thread: files ended, and the end of the run. */
class RunWatcher : public ConversionSession::Listener
{
public:
    void fileEnded (const ConversionSession::FileReport&) override { ++ended; }
    void runEnded (const ConversionSession::RunSummary&) override { hasEnded = true; }

    std::atomic<int> ended{ 0 };
    std::atomic<bool> hasEnded{ false };
};

/** The program's own window with the panel, as the application opens it. */
struct Program
{
    Program()
    {
        qevtest::ignoreXErrorsLikeTheApplication();
        juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
        installTranslationTable (TranslationTable::english);
        juce::Typeface::clearTypefaceCache();
        session = std::make_unique<ConversionSession> (OptionCatalogue::userDataFolder());
        if (const auto jobs = juce::SystemStats::getEnvironmentVariable ("QEV_BENCH_JOBS", {}).getIntValue())
            session->setNumJobs (jobs);
        window.reset (new QevFormatConverterApplication::MainWindow ("QevFormatConverter", *session));
        panel = dynamic_cast<MainContentComponent*> (window->getContentComponent());
        access.reset (new MainContentComponentTestAccess (*panel));
        session->addListener (&watcher);

        // The start-up preset arrives asynchronously; let it settle before anything is driven.
        pumpFor (300);
    }

    ~Program()
    {
        access = nullptr;
        window = nullptr;
        session = nullptr;
        juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    /** Starts the run and pumps until the runner has taken it up; false when Start did nothing. */
    bool start (const juce::String& inputList)
    {
        access->setInputList (inputList);
        access->pressStart();

        for (int i = 0; i < 5000 && !session->isRunning() && !watcher.hasEnded; ++i)
            pumpFor (1);

        return session->isRunning() || watcher.hasEnded;
    }

    /** Pumps for the given time; false once no file has ended for a minute (a stalled run). */
    bool pumpWhileProgressing (int milliseconds)
    {
        pumpFor (milliseconds);
        const auto ended = watcher.ended.load();
        const auto now = nowMs();

        if (ended != lastEnded)
        {
            lastEnded = ended;
            lastProgress = now;
        }

        return now - lastProgress < 60000.0;
    }

    RunWatcher watcher; // outlives the session, which calls it
    QevLookAndFeel lookAndFeel;
    std::unique_ptr<ConversionSession> session;
    std::unique_ptr<QevFormatConverterApplication::MainWindow> window;
    MainContentComponent* panel = nullptr;
    std::unique_ptr<MainContentComponentTestAccess> access;
    int lastEnded = -1;
    double lastProgress = nowMs();
};

int failed (const char* why)
{
    std::printf ("error=%s\n", why);
    return 1;
}

//==============================================================================
int printOptionTexts()
{
    Program program;

    const std::pair<const char*, int> presets[] = { { "vozazi", 2 }, { "default", 1 } };

    for (const auto& [name, itemId] : presets)
    {
        program.access->selectPreset (itemId);
        pumpFor (100);
        std::printf ("%s=%s\n", name, program.panel->getAudioComboString().toRawUTF8());
    }

    return 0;
}

//==============================================================================
struct Refresh
{
    int filesEnded;
    double timerMs; // the panel's timer callback alone
    double totalMs; // that and the repaint it caused
};

double mean (const std::vector<double>& values)
{
    if (values.empty())
        return 0.0;

    double sum = 0.0;

    for (auto v : values)
        sum += v;

    return sum / (double) values.size();
}

int measureLogRefresh (const juce::String& inputList)
{
    Program program;
    auto& panel = *program.panel;
    const auto files = juce::StringArray::fromLines (inputList.trim()).size();
    const int window = juce::jmin (1000, files / 2);

    // Every refresh is one we call and time ourselves.
    panel.stopTimer (0);

    std::vector<Refresh> refreshes;
    long residentAtFirstWindow = 0;
    size_t logBytesAtFirstWindow = 0;

    const auto timedRefresh = [&]
    {
        const auto ended = program.watcher.ended.load();
        const auto t0 = nowMs();
        panel.timerCallback (0);
        const auto t1 = nowMs();

        if (auto* peer = program.window->getPeer())
            peer->performAnyPendingRepaintsNow();

        refreshes.push_back ({ ended, t1 - t0, nowMs() - t0 });
    };

    const auto started = nowMs();

    if (!program.start (inputList))
        return failed ("start-did-nothing");

    while (!program.watcher.hasEnded)
    {
        if (!program.pumpWhileProgressing (100))
            return failed ("run-stalled");

        timedRefresh();

        if (residentAtFirstWindow == 0 && program.watcher.ended >= window)
        {
            residentAtFirstWindow = residentKilobytes();
            logBytesAtFirstWindow = program.access->logTextBytes();
        }
    }

    const auto totalSeconds = (nowMs() - started) / 1000.0;
    pumpFor (100);
    timedRefresh();

    const auto residentAtEnd = residentKilobytes();
    const auto logBytesAtEnd = program.access->logTextBytes();

    std::vector<double> first, last;
    double longest = 0.0, longestTimer = 0.0;

    for (const auto& r : refreshes)
    {
        longest = juce::jmax (longest, r.totalMs);
        longestTimer = juce::jmax (longestTimer, r.timerMs);

        if (r.filesEnded < window)
            first.push_back (r.totalMs);
        else if (r.filesEnded >= files - window)
            last.push_back (r.totalMs);
    }

    std::printf (
        "files=%d ended=%d window=%d total_s=%.2f refreshes=%d longest_ms=%.2f longest_timer_ms=%.2f "
        "first_mean_ms=%.3f first_n=%d last_mean_ms=%.3f last_n=%d "
        "rss_first_kb=%ld rss_end_kb=%ld log_first_bytes=%zu log_end_bytes=%zu peak_rss_kb=%ld\n",
        files,
        program.watcher.ended.load(),
        window,
        totalSeconds,
        (int) refreshes.size(),
        longest,
        longestTimer,
        mean (first),
        (int) first.size(),
        mean (last),
        (int) last.size(),
        residentAtFirstWindow,
        residentAtEnd,
        logBytesAtFirstWindow,
        logBytesAtEnd,
        peakResidentKilobytes());
    return 0;
}

//==============================================================================
/** The percentage shown in an info line such as "Converting: 1/1 12% /in/a.mp3", or -1. */
int shownPercentage (const juce::String& info)
{
    const auto percent = info.indexOfChar ('%');

    if (percent <= 0)
        return -1;

    const auto number = info.substring (0, percent).fromLastOccurrenceOf (" ", false, false);
    return number.containsOnly ("0123456789") && number.isNotEmpty() ? number.getIntValue() : -1;
}

int measureProgressLatency (const juce::String& inputList, const juce::File& writeTimesFile)
{
    Program program;
    std::map<int, double> firstShown; // percentage -> wall-clock seconds

    if (!program.start (inputList))
        return failed ("start-did-nothing");

    while (!program.watcher.hasEnded)
    {
        if (!program.pumpWhileProgressing (1))
            return failed ("run-stalled");

        const auto shown = shownPercentage (program.access->infoText());

        if (shown > 0 && firstShown.count (shown) == 0)
            firstShown[shown] = wallClockSeconds();
    }

    // Line k of the stand-in's record is the time at which it wrote the progress line for k%.
    std::vector<double> latencies;
    int missing = 0, k = 0;

    for (const auto& line : juce::StringArray::fromLines (writeTimesFile.loadFileAsString().trim()))
    {
        ++k;
        const auto seen = firstShown.find (k);

        if (seen == firstShown.end())
            ++missing;
        else
            latencies.push_back ((seen->second - line.getDoubleValue()) * 1000.0);
    }

    std::sort (latencies.begin(), latencies.end());
    const auto percentile = [&] (double p)
    {
        if (latencies.empty())
            return 0.0;

        const auto rank = (size_t) std::ceil (p * (double) latencies.size());
        return latencies[juce::jlimit ((size_t) 1, latencies.size(), rank) - 1];
    };

    std::printf ("lines=%d shown=%d missing=%d p50_ms=%.1f p95_ms=%.1f max_ms=%.1f\n",
                 k,
                 (int) latencies.size(),
                 missing,
                 percentile (0.5),
                 percentile (0.95),
                 latencies.empty() ? 0.0 : latencies.back());
    return 0;
}

//==============================================================================
/** Lines like those of a long run: converted entries with long paths, FFmpeg's reasons,
    Chinese names.
*/
juce::String longLogLine (int i)
{
    const auto folder =
        "/home/user/Music/Collected recordings " + juce::String (i / 100) + "/Disc " + juce::String (i % 7);
    const auto name = juce::String (i % 100).paddedLeft ('0', 2) + " Track number " + juce::String (i);

    if (i % 10 == 9)
        return "Not converted: " + folder + "/" + name
               + ".mp3: [mp3 @ 0x55d0c8a3c2c0] Failed to read frame size: "
                 "Could not seek to 1026. Invalid data found when processing input";

    if (i % 7 == 3)
        return juce::String::fromUTF8 (
                   "Converting: /home/user/\xe9\x9f\xb3\xe4\xb9\x90/\xe6\xb5\x8b\xe8\xaf\x95"
                   "\xe4\xb8\x93\xe8\xbe\x91 ")
               + juce::String (i) + ".flac";

    return "Converting: " + folder + "/" + name + ".flac => " + folder + "/QEV_Wav/" + name + ".wav";
}

struct Timings
{
    std::vector<double> ms;

    void add (double value) { ms.push_back (value); }
    double longest() const { return ms.empty() ? 0.0 : *std::max_element (ms.begin(), ms.end()); }
};

int measureLongLog (int numLines)
{
    Program program;
    auto& panel = *program.panel;
    auto& view = program.access->logView();
    auto& window = *program.window;
    panel.stopTimer (0);

    // Each step starts once the window has shown the last (X11 paints only one frame at a time).
    const auto repaintNow = [&]
    {
        if (auto* peer = window.getPeer())
            peer->performAnyPendingRepaintsNow();
    };
    const auto settle = [] { pumpFor (20); };

    for (int i = 0; i < numLines; ++i)
        program.session->getLog().append (longLogLine (i) + "\n");

    settle();
    auto t0 = nowMs();
    panel.timerCallback (0);
    repaintNow();
    const auto takeInMs = nowMs() - t0;

    // The window's width changes by a few pixels at a time, as when its frame is dragged.
    Timings resizes;

    for (int i = 0; i < 10; ++i)
    {
        settle();
        t0 = nowMs();
        window.setSize (window.getWidth() + (i % 2 == 0 ? -7 : 7), window.getHeight());
        repaintNow();
        resizes.add (nowMs() - t0);
    }

    // Wheel notches from the end upwards, then jumps across the whole log, as by the scroll bar.
    auto* peer = window.getPeer();
    const auto wheelAt = view.getScreenBounds().getCentre().toFloat() - window.getScreenPosition().toFloat();
    Timings wheel, jumps;
    juce::MouseWheelDetails notch{};
    notch.deltaY = 50.0f / 256.0f;

    const auto rowsBefore = view.getVisibleRows();

    for (int i = 0; i < 300 && peer != nullptr; ++i)
    {
        settle();
        t0 = nowMs();
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                wheelAt,
                                juce::Time::currentTimeMillis(),
                                notch);
        repaintNow();
        wheel.add (nowMs() - t0);
    }

    const auto rowsScrolled = rowsBefore.getStart() - view.getVisibleRows().getStart();
    juce::Random random (42);
    auto* bar = dynamic_cast<juce::ScrollBar*> (view.getChildComponent (0));

    for (int i = 0; i < 100 && bar != nullptr; ++i)
    {
        settle();
        t0 = nowMs();
        bar->setCurrentRangeStart (random.nextDouble() * bar->getMaximumRangeLimit(),
                                   juce::sendNotificationSync);
        repaintNow();
        jumps.add (nowMs() - t0);
    }

    std::printf (
        "lines=%d rows=%d log_bytes=%zu take_in_ms=%.1f resize_mean_ms=%.1f resize_longest_ms=%.1f "
        "wheel_rows=%d wheel_mean_ms=%.3f wheel_longest_ms=%.2f jump_mean_ms=%.3f jump_longest_ms=%.2f rss_kb=%ld\n",
        view.getNumLines(),
        view.getNumRows(),
        program.access->logTextBytes(),
        takeInMs,
        mean (resizes.ms),
        resizes.longest(),
        rowsScrolled,
        mean (wheel.ms),
        wheel.longest(),
        mean (jumps.ms),
        jumps.longest(),
        residentKilobytes());
    return 0;
}

int usage()
{
    std::fprintf (
        stderr,
        "usage: QevPanelBench option-text | log <list-file> | latency <list-file> <write-times-file> | "
        "long-log <lines>\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();

    // Every mode builds the real panel, which needs an X display; without one JUCE cannot
    // even measure a font.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::fprintf (stderr, "QevPanelBench needs an X display: DISPLAY is not set\n");
        return 2;
    }

    const juce::String mode (argv[1]);
    juce::ScopedJuceInitialiser_GUI gui;

    if (mode == "option-text" && argc == 2)
        return printOptionTexts();

    if (mode == "log" && argc == 3)
        return measureLogRefresh (juce::File (juce::String::fromUTF8 (argv[2])).loadFileAsString());

    if (mode == "latency" && argc == 4)
        return measureProgressLatency (juce::File (juce::String::fromUTF8 (argv[2])).loadFileAsString(),
                                       juce::File (juce::String::fromUTF8 (argv[3])));

    if (mode == "long-log" && argc == 3)
        return measureLongLog (juce::String (argv[2]).getIntValue());

    return usage();
}
