/*
 * Runs a list of conversions on background lanes, each an FFmpeg helper with its own thread, and
 * reports to listeners on the message thread. start queues the commands in pending and gives each
 * lane one; a lane's messages arrive in handleLaneMessage, which fetches the next command after a
 * finished file, and the last lane to end calls finishRun. The threads do not call listeners: they
 * post events, which handleAsyncUpdate delivers in order. The lock guards pending, the counts and
 * the events. A run stays open until runEnded is delivered, so running is cleared there and not in
 * stop or finishRun.
 */
#include "ConversionSession.h"
#include "ConversionCommand.h"
#include "ConversionReport.h"
#include "OptionCatalogue.h"

namespace
{
const juce::String ffmpegMissingMessage = "ffmpeg file is not exists. \nYou can download FFMPEG from:\n"
                                          "https://ffmpeg.org/download.html";
} // namespace

//==============================================================================
/** One FFmpeg helper with its runner thread, and the number of the file it converts. */
class ConversionSession::Lane : public juce::FFMpegHelperRunnerListener
{
public:
    explicit Lane (ConversionSession& owner)
        : session (owner)
    {
        helper.addListener (this);
    }

    /** Called on this lane's "CommandRunnerThread". */
    void ffMessageUpdate (juce::String message, void* data, int size) override
    {
        juce::ignoreUnused (data, size);
        session.handleLaneMessage (*this, message);
    }

    juce::CommandRunner& runner() noexcept { return helper.runner; }

    ConversionSession& session;
    juce::FFMpegHelper helper;
    int fileNumber = 0;

    JUCE_DECLARE_NON_COPYABLE (Lane)
};

/** An event on its way from a runner thread to the listeners. */
struct ConversionSession::Event
{
    enum class Kind
    {
        runStarted,
        fileStarted,
        fileProgress,
        fileEnded,
        runEnded
    };

    // file is filled for the three file kinds and summary for the two run kinds; runStarted sets
    // nothing but the summary's total.
    Kind kind;
    FileReport file;
    RunSummary summary;
};

//==============================================================================
ConversionSession::ConversionSession (const juce::File& folder)
    : settingsFolder (folder)
{
    settingsFolder.createDirectory();
    // saveChoices appends the file name straight to this text, so it must end with a slash.
    juce::ConfigLoader::fullpath = settingsFolder.getFullPathName() + "/";
    usedUserCatalogue = OptionCatalogue::load (catalogue);
    ffmpegPath = juce::FFMpegHelper::findFFmpegExecutable();

    lanes.push_back (std::make_unique<Lane> (*this));
}

ConversionSession::~ConversionSession()
{
    // The runner threads call back into this object: they must end while it is whole. The
    // kill ends a command at once and a rewrite under way gives up between blocks.
    stopRequested = true;

    for (auto& lane : lanes)
    {
        lane->runner().signalThreadShouldExit();
        lane->runner().killCurrentCommand();
    }

    // The order matters: until the threads have ended, one of them could trigger another update
    // after the cancel.
    waitForLanesToEnd();
    cancelPendingUpdate();
}

void ConversionSession::addListener (Listener* listener) { listeners.add (listener); }

void ConversionSession::removeListener (Listener* listener) { listeners.remove (listener); }

//==============================================================================
juce::String ConversionSession::getFFmpegPath() const { return ffmpegPath; }

void ConversionSession::setFFmpegPath (const juce::String& path) { ffmpegPath = path; }

bool ConversionSession::hasFFmpeg() const
{
    return juce::File::isAbsolutePath (ffmpegPath) && juce::File (ffmpegPath).exists();
}

//==============================================================================
juce::String ConversionSession::optionArgumentsFor (const ConversionChoices& choices) const
{
    const std::pair<const char*, int> chosen[] = {
        { OptionCatalogue::channelGroup, choices.channelIndex },
        { OptionCatalogue::bitGroup, choices.bitIndex },
        { OptionCatalogue::sampleRateGroup, choices.sampleRateIndex },
    };

    juce::StringArray arguments;

    for (const auto& [group, index] : chosen)
    {
        const auto code = OptionCatalogue::codeAt (catalogue, group, index);

        if (code.isNotEmpty())
            arguments.add (code);
    }

    // A gain of -3 gives -af "volume=-3.0dB"; the quotes are removed and put back around the whole
    // word when queueConversions builds the command line.
    arguments.add (juce::String::formatted ("-af \"volume=%.1fdB\"", choices.gainDecibels));
    return arguments.joinIntoString (" ");
}

// The three list choices become the catalogue's defaults; the gain is not among them. The
// catalogue in memory changes even when there is nowhere to write it.
void ConversionSession::saveChoices (const ConversionChoices& choices)
{
    JUCE_ASSERT_MESSAGE_THREAD

    OptionCatalogue::setDefaultIndex (catalogue, OptionCatalogue::channelGroup, choices.channelIndex);
    OptionCatalogue::setDefaultIndex (catalogue, OptionCatalogue::bitGroup, choices.bitIndex);
    OptionCatalogue::setDefaultIndex (catalogue, OptionCatalogue::sampleRateGroup, choices.sampleRateIndex);

    // Without a data folder there is nowhere to save; the next start uses the embedded catalogue.
    if (juce::File::isAbsolutePath (juce::ConfigLoader::fullpath))
        OptionCatalogue::writeFileAtomically (
            juce::File (juce::ConfigLoader::fullpath + OptionCatalogue::fileName),
            OptionCatalogue::serialise (catalogue));
}

//==============================================================================
bool ConversionSession::start (const juce::String& inputListText, const juce::String& optionArguments)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (running)
        return false;

    // Tested before anything is queued, because queueConversions already deletes existing output
    // files.
    if (!hasFFmpeg())
    {
        log.clear();
        log.append (juce::translate (ffmpegMissingMessage));
        return false;
    }

    // The threads of the last run have sent their end already; they are only returning.
    waitForLanesToEnd();

    stopRequested = false;
    log.clear();

    int lanesToStart = 0;

    {
        const juce::ScopedLock sl (lock);
        ConversionCommand::queueConversions (inputListText, ffmpegPath, optionArguments, pending);
        // Commands left from a stopped run are still at the front and count too: 2 left over and 3
        // new ones give a total of 5.
        runTotal = pending.size();
        filesStarted = 0;
        counts = {};
        lanesToStart = juce::jmin ((int) lanes.size(), runTotal);
        // Set before any thread starts, so a lane that ends quickly cannot bring it to 0 while
        // others are still to be started.
        lanesRunning = lanesToStart;
    }

    running = true;
    post ({ Event::Kind::runStarted, {}, { runTotal } });

    // With no thread there is no "end" message to close the run, so it is closed here; the caller
    // still gets true and the listeners both run events.
    if (lanesToStart == 0)
    {
        finishRun();
        return true;
    }

    for (int i = 0; i < lanesToStart; ++i)
    {
        auto& lane = *lanes[(size_t) i];

        {
            const juce::ScopedLock sl (lock);
            // Lanes started earlier in this loop may already be taking from pending, hence the
            // lock; this lane's own thread is not running yet.
            lane.runner().commandQueue.add (pending.removeAndReturn (0));
        }

        lane.helper.progress.total = runTotal;
        lane.runner().startThread (juce::Thread::Priority::normal);
    }

    return true;
}

// Returns without waiting: the run is over once the lanes have wound down and runEnded has been
// delivered, and until then start refuses.
void ConversionSession::stop()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (!running)
        return;

    // Set before the kill, so that feedNextCommand hands out nothing if the killed command reports
    // its end.
    stopRequested = true;

    // Commands not yet started stay queued and run first at the next start.
    for (auto& lane : lanes)
    {
        lane->runner().signalThreadShouldExit();
        lane->runner().killCurrentCommand();
    }
}

int ConversionSession::getNumLeftQueued() const
{
    const juce::ScopedLock sl (lock);
    return pending.size();
}

juce::StringArray ConversionSession::getLeftQueuedInputs() const
{
    const juce::ScopedLock sl (lock);
    juce::StringArray inputs;

    for (const auto& command : pending)
        inputs.add (command.inputPath);

    return inputs;
}

//==============================================================================
void ConversionSession::handleLaneMessage (Lane& lane, const juce::String& message)
{
    // The lane's runner thread; the helper's progress record is this thread's alone.
    auto file = [&lane, this]
    {
        FileReport report{ lane.helper.progress, false };
        report.progress.index = lane.fileNumber;
        report.progress.total = runTotal;
        return report;
    };

    if (message == "start item")
    {
        {
            const juce::ScopedLock sl (lock);
            lane.fileNumber = ++filesStarted;
        }

        auto report = file();
        log.append (ConversionReport::startItemLogText (report.progress));
        post ({ Event::Kind::fileStarted, report, {} });
    }
    else if (message == "time" || message == "duration")
    {
        post ({ Event::Kind::fileProgress, file(), {} });
    }
    else if (message == "end item")
    {
        auto report = file();
        // Reads the output file's header from disk, so it is done before the lock is taken.
        report.converted = ConversionReport::fileWasConverted (report.progress);
        log.append (ConversionReport::endItemLogText (report.progress, report.converted));

        {
            const juce::ScopedLock sl (lock);
            ++(report.converted ? counts.converted : counts.notConverted);
        }

        post ({ Event::Kind::fileEnded, report, {} });
        // start gave the lane a single command; further ones come from here alone.
        feedNextCommand (lane);
    }
    else if (message == "end")
    {
        bool lastLane = false;

        {
            const juce::ScopedLock sl (lock);
            // Counting down and testing under one lock lets exactly one lane see 0, even when two
            // end together.
            lastLane = --lanesRunning == 0;
        }

        if (lastLane)
            finishRun();
    }
}

void ConversionSession::feedNextCommand (Lane& lane)
{
    // Called on the lane's own thread between two of its commands, the one moment its queue
    // may be touched while it runs.
    if (stopRequested)
        return;

    const juce::ScopedLock sl (lock);

    if (!pending.isEmpty())
        lane.runner().commandQueue.add (pending.removeAndReturn (0));
}

// Runs on the last lane's thread, or on the message thread when no lane was started. No lane is
// converting by now, so their queues may be touched.
void ConversionSession::finishRun()
{
    RunSummary summary;

    {
        const juce::ScopedLock sl (lock);

        // A command handed to a lane just before the Stop goes back to the front of the queue.
        for (auto it = lanes.rbegin(); it != lanes.rend(); ++it)
        {
            // Going backwards keeps the order: with two lanes holding 4 and 5 and 6 still pending,
            // inserting 5 and then 4 at the front gives 4, 5, 6.
            auto& queue = (*it)->runner().commandQueue;
            pending.insertArray (0, queue.begin(), queue.size());
            queue.clear();
        }

        counts.total = runTotal;
        counts.stopped = stopRequested;
        counts.leftQueued = pending.size();
        summary = counts;
    }

    if (summary.allConverted())
        log.append (juce::translate ("done_string"));
    else
        log.append ("\n\n" + juce::translate ("file_not_converted") + "\n");

    post ({ Event::Kind::runEnded, {}, summary });
}

//==============================================================================
void ConversionSession::post (Event event)
{
    {
        const juce::ScopedLock sl (lock);
        events.push_back (std::move (event));
    }

    // JUCE may merge several triggers into one callback, which is why the events are collected in
    // a list.
    triggerAsyncUpdate();
}

void ConversionSession::handleAsyncUpdate()
{
    std::vector<Event> delivered;

    {
        const juce::ScopedLock sl (lock);
        // Emptying the list in one swap lets the listeners run without the lock while the threads
        // go on posting.
        delivered.swap (events);
    }

    for (const auto& event : delivered)
    {
        switch (event.kind)
        {
            case Event::Kind::runStarted:
                listeners.call ([&] (Listener& l) { l.runStarted (event.summary.total); });
                break;
            case Event::Kind::fileStarted:
                listeners.call ([&] (Listener& l) { l.fileStarted (event.file); });
                break;
            case Event::Kind::fileProgress:
                listeners.call ([&] (Listener& l) { l.fileProgress (event.file); });
                break;
            case Event::Kind::fileEnded:
                listeners.call ([&] (Listener& l) { l.fileEnded (event.file); });
                break;
            case Event::Kind::runEnded:
                // Cleared before the listeners are called, so that one of them may call start from
                // its runEnded.
                running = false;
                listeners.call ([&] (Listener& l) { l.runEnded (event.summary); });
                break;
        }
    }
}

void ConversionSession::waitForLanesToEnd()
{
    for (auto& lane : lanes)
        lane->runner().waitForThreadToExit (-1);
}
