// The run's preparation (the folder's claim, the plan with its room check, the output
// folders) on a thread of its own: Start returns at once, the message loop goes on, the
// listeners hear how far it is, and a Stop ends it at once, leaving nothing made.

#include "../ConversionRun.h"
#include "FatCard.h"
#include "ProcessProbe.h"

#include <ConversionCommand.h>
#include <ConversionReport.h>
#include <Localisation.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
constexpr const char* cdOptions = "-ac 2 -ar 44100 -acodec pcm_s16le";

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** Counts its callbacks: the message loop answers while they go on. */
struct Ticks : juce::Timer
{
    /** Message thread. */
    void timerCallback() override { ++count; }
    int count = 0;
};

/** The events of a run as lines, the preparation's with its progress line. */
struct PreparationRecorder : ConversionSession::Listener
{
    void runPreparing (const RunPreparation& preparation) override
    {
        events.add ("preparing: " + ConversionReport::preparationLine (preparation));
    }

    void runStarted (int total) override { events.add ("run started " + juce::String (total)); }
    void runEnded (const ConversionSession::RunSummary&) override { events.add ("run ended"); }

    juce::StringArray events;
};

/** The staging folders of this process in the temporary folder. */
juce::Array<juce::File> stagingFolders()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .findChildFiles (juce::File::findDirectories,
                         false,
                         "qev-staging-" + juce::String ((int) ::getpid()) + "-*");
}

/** Four inputs onto a small FAT card through FUSE, with an FFmpeg whose room-check probes
    hang (they would be killed only after 20 seconds): a preparation that takes as long as
    the test lets it. Ogg inputs say nothing of their length in their first bytes, so the
    room check asks FFmpeg. */
class SlowPreparation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        installTranslationTable (TranslationTable::english);

        for (int i = 1; i <= 4; ++i)
        {
            const auto input = temp.file ("in/Album/track" + juce::String (i) + ".ogg");
            input.getParentDirectory().createDirectory();
            ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration=1 -y "
                                          + ConversionCommand::quotePathForShell (input.getFullPathName())),
                       0);
            inputs.add (input.getFullPathName());
        }

        card = std::make_unique<qevtest::FatCard> (temp.file ("place"), qevtest::CardFormat::fat, "", 16384);

        if (!card->valid())
            GTEST_SKIP() << card->whyNotMounted();

        useSlowProbes (true);
        run.session.addListener (&recorder);
    }

    void TearDown() override
    {
        run.session.removeListener (&recorder);
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    /** The probes ("-hide_banner", which no conversion has) sleep, recognisably; the
        conversions are the real FFmpeg's. Slow or not, the script stays where it is. */
    void useSlowProbes (bool slow)
    {
        qevtest::writeScript (
            ffmpeg,
            (slow ? "case \"$*\" in *-hide_banner*) exec /bin/sleep " + marker + ";; esac\n" : juce::String())
                + "exec /usr/bin/ffmpeg \"$@\"\n");
        run.session.setFFmpegPath (ffmpeg.getFullPathName());
    }

    juce::File destination() const { return card->mountPoint.getChildFile ("Songs"); }

    bool start()
    {
        return run.session.start (
            inputs.joinIntoString ("\n"),
            cdOptions,
            { destination().getFullPathName(), { temp.file ("in/Album").getFullPathName() } });
    }

    qevtest::TempFolder temp;
    juce::StringArray inputs;
    std::unique_ptr<qevtest::FatCard> card;
    const juce::String marker = "43." + juce::String (juce::Random().nextInt ({ 100000, 999999 }));
    const juce::File ffmpeg = temp.file ("bin/ffmpeg");
    qevtest::ConversionRun run{ 2 };
    PreparationRecorder recorder;
};
} // namespace

// Start returns while the room check waits for its FFmpegs, the message loop goes on
// meanwhile, and the preparation says where it stands; Stop then ends the run at once,
// the probes killed, every line said as not converted, and nothing left on the card, no
// folder claimed and no staging folder. The next Start converts as ever.
TEST_F (SlowPreparation, StartReturnsAtOnceAndStopEndsThePreparationLeavingNothingMade)
{
    Ticks ticks;
    ticks.startTimer (10);
    const auto pressed = nowMs();
    ASSERT_TRUE (start());
    // A probe here sleeps for 43 seconds: a Start that prepared first would take as long.
    EXPECT_LT (nowMs() - pressed, 2000.0) << "Start waited for the preparation";
    EXPECT_TRUE (run.session.isRunning());
    EXPECT_FALSE (start()) << "a second Start while it prepares";

    ASSERT_TRUE (qevtest::pumpUntil ([&] { return !qevtest::processesWith (marker).isEmpty(); }, 30000));
    const auto weighing = "preparing: Preparing: 0 of 4 files weighed";
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return recorder.events.contains (weighing); }, 5000))
        << recorder.events.joinIntoString ("\n");

    const auto ticksThen = ticks.count;
    qevtest::pumpFor (300);
    EXPECT_GE (ticks.count - ticksThen, 5) << "the message loop stood still while the run prepared";

    const auto preparation = run.session.getPreparation();
    ASSERT_TRUE (preparation.has_value());
    EXPECT_EQ (preparation->stage, RunPreparation::Stage::weighing);
    EXPECT_EQ (preparation->total, 4);
    EXPECT_FALSE (recorder.events.contains ("run started 0"));

    const auto stopped = nowMs();
    run.session.stop();
    ASSERT_TRUE (run.waitForTheEnd (15000));
    EXPECT_LT (nowMs() - stopped, 5000.0) << "the Stop waited for the probes";
    EXPECT_TRUE (qevtest::processesWith (marker).isEmpty())
        << qevtest::processesWith (marker).joinIntoString ("\n");

    // Each event in its order: the preparation's before the run's start, once each change.
    EXPECT_EQ (std::count (recorder.events.begin(), recorder.events.end(), juce::String (weighing)), 1)
        << recorder.events.joinIntoString ("\n");
    EXPECT_LT (recorder.events.indexOf (weighing), recorder.events.indexOf ("run started 0"));
    EXPECT_EQ (recorder.events[recorder.events.size() - 1], "run ended");

    ASSERT_EQ (run.summaries().size(), 1u);
    const auto& summary = run.summaries()[0];
    EXPECT_TRUE (summary.stopped);
    EXPECT_EQ (summary.total, 0);
    EXPECT_EQ (summary.converted, 0);
    EXPECT_EQ (summary.notConverted, 4);
    EXPECT_EQ (summary.leftQueued, 0);
    EXPECT_EQ (summary.inputs(), 4);

    const auto log = run.session.getLog().getText();

    for (const auto& input : inputs)
        EXPECT_TRUE (log.contains ("Not converted: " + input + "\n  (stopped before the run began)\n"))
            << log;

    EXPECT_TRUE (log.endsWith ("\n\nSome files were not converted (0 of 4 converted, stopped)\n")) << log;
    EXPECT_EQ (run.session.getNumLeftQueued(), 0);
    EXPECT_FALSE (run.session.getPreparation().has_value());

    // Nothing on the card: the folder made to be claimed went with its claim.
    const auto onTheCard =
        qevtest::entriesAsReaddirGivesThem (card->mountPoint.getFullPathName().toStdString());
    EXPECT_TRUE (onTheCard.empty()) << onTheCard.front();
    EXPECT_TRUE (stagingFolders().isEmpty());

    // The next Start prepares and converts as ever, into a folder no one holds.
    useSlowProbes (false);
    recorder.events.clear();
    ASSERT_TRUE (start());
    ASSERT_TRUE (run.waitForTheEnd());
    ASSERT_EQ (run.summaries().size(), 2u);
    EXPECT_EQ (run.summaries()[1].converted, 4) << run.session.getLog().getText();
    EXPECT_FALSE (run.summaries()[1].stopped);

    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (
            destination().getChildFile ("Album/track" + juce::String (i) + ".wav")));

    const auto folder = ::open (destination().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE (folder, 0);
    EXPECT_EQ (::flock (folder, LOCK_EX | LOCK_NB), 0) << "the run's claim outlived it";
    ::close (folder);
}

TEST (PreparationLine, SaysTheStageAndItsCountWithThousandsApart)
{
    installTranslationTable (TranslationTable::english);
    using Stage = RunPreparation::Stage;

    const struct
    {
        RunPreparation preparation;
        const char* line;
    } cases[] = {
        { { Stage::starting, 0, 0 }, "Preparing the run" },
        { { Stage::reading, 1200, 3000 }, "Preparing: 1,200 of 3,000 files read" },
        { { Stage::weighing, 0, 4 }, "Preparing: 0 of 4 files weighed" },
        { { Stage::weighing, 999, 1234567 }, "Preparing: 999 of 1,234,567 files weighed" },
        { { Stage::makingFolders, 12, 150 }, "Preparing: 12 of 150 output folders made" },
        { { Stage::reading, 0, 0 }, "Preparing the run" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ConversionReport::preparationLine (c.preparation), c.line);

    juce::LocalisedStrings::setCurrentMappings (nullptr);
}
