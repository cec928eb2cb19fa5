// The window while a run prepares onto a card through FUSE, its room check waiting for
// FFmpeg: Start shows the running look at once, the message loop goes on, the info line says
// how far the preparation is, and Stop ends the run at once. Runs under Xvfb.

#include "FatCard.h"
#include "MainContentComponentTestAccess.h"
#include "OptionCatalogue.h"
#include "PanelTestEnvironment.h"
#include "ProcessProbe.h"

#include <ConversionCommand.h>
#include <gtest/gtest.h>

namespace
{
/** Counts its callbacks: the message loop answers while they go on. */
struct Ticks : juce::Timer
{
    /** Message thread. */
    void timerCallback() override { ++count; }
    int count = 0;
};
} // namespace

/** A FAT card through FUSE and three Ogg inputs, whose length only FFmpeg can tell: its
    probes ("-hide_banner", which no conversion has) sleep here, so that the room check waits. */
class PanelPreparation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!card.valid())
            GTEST_SKIP() << card.whyNotMounted();

        for (int i = 1; i <= 3; ++i)
        {
            const auto input = temp.file ("in/track" + juce::String (i) + ".ogg");
            input.getParentDirectory().createDirectory();
            ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration=1 -y "
                                          + ConversionCommand::quotePathForShell (input.getFullPathName())),
                       0);
            inputs.add (input.getFullPathName());
        }
    }

    PanelTestEnvironment environment;
    qevtest::TempFolder temp;
    // The card's tools are the system's, its making and its unmounting both.
    ScopedEnvironmentVariable systemPath{ "PATH", "/usr/sbin:/usr/bin:/sbin:/bin" };
    qevtest::FatCard card{ temp.file ("place"), qevtest::CardFormat::fat, "", 16384 };
    juce::StringArray inputs;
    const juce::String marker = "44." + juce::String (juce::Random().nextInt ({ 100000, 999999 }));
    const juce::File ffmpeg = qevtest::writeScript (temp.file ("bin/ffmpeg"),
                                                    "case \"$*\" in *-hide_banner*) exec /bin/sleep " + marker
                                                        + ";; esac\nexec /usr/bin/ffmpeg \"$@\"\n");
};

TEST_F (PanelPreparation, AnswersAndSaysHowFarItIsWhileTheRunPreparesAndStopEndsIt)
{
    auto session = std::make_unique<ConversionSession> (OptionCatalogue::userDataFolder());
    auto panel = std::make_unique<MainContentComponent> (*session);
    MainContentComponentTestAccess access (*panel);
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return access.presetApplied(); }));
    access.useFFmpeg (ffmpeg.getFullPathName());
    session->setOutputFolder (card.mountPoint.getFullPathName());
    access.inputFilesEditor().setText (inputs.joinIntoString ("\n"));

    Ticks ticks;
    ticks.startTimer (10);
    const auto pressed = juce::Time::getMillisecondCounterHiRes();
    panel->buttonClicked (&access.startButton());
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - pressed, 2000.0)
        << "Start waited for the preparation";
    EXPECT_EQ (access.startButton().getButtonText(), "Stop");
    EXPECT_FALSE (access.inputFilesEditor().isEnabled());

    ASSERT_TRUE (qevtest::pumpUntil ([&] { return !qevtest::processesWith (marker).isEmpty(); }, 30000));
    ASSERT_TRUE (
        qevtest::pumpUntil ([&] { return access.infoLabel().getText() == "Preparing: 0 of 3 files weighed"; },
                            5000))
        << access.infoLabel().getText();

    const auto ticksThen = ticks.count;
    qevtest::pumpFor (300);
    EXPECT_GE (ticks.count - ticksThen, 5) << "the message loop stood still while the run prepared";
    EXPECT_EQ (access.infoLabel().getText(), "Preparing: 0 of 3 files weighed");

    panel->buttonClicked (&access.startButton());
    EXPECT_EQ (access.startButton().getButtonText(), "Stopping");
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return access.startButton().getButtonText() == "Start"; }, 10000));
    EXPECT_FALSE (session->isRunning());
    EXPECT_TRUE (qevtest::processesWith (marker).isEmpty());
    EXPECT_EQ (access.infoLabel().getText(), "Some files were not converted (0 of 3 converted, stopped)");
    EXPECT_TRUE (
        qevtest::entriesAsReaddirGivesThem (card.mountPoint.getFullPathName().toStdString()).empty());

    panel = nullptr;
    session = nullptr;
}

// Preview onto such a card plans as a run's preparation does, off the window's thread: the
// message loop goes on while its room check waits for FFmpeg, Start reads Stop and ends it,
// and the card's image is byte for byte what it was.
TEST_F (PanelPreparation, PreviewRunsOffTheWindowsThreadAndStopEndsIt)
{
    const auto imageHash = [this]
    {
        juce::String output;
        EXPECT_EQ (qevtest::runShell ("sync && sha256sum " + card.image.getFullPathName().quoted(), &output),
                   0);
        return output;
    };
    const auto imageBefore = imageHash();

    auto session = std::make_unique<ConversionSession> (OptionCatalogue::userDataFolder());
    auto panel = std::make_unique<MainContentComponent> (*session);
    MainContentComponentTestAccess access (*panel);
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return access.presetApplied(); }));
    access.useFFmpeg (ffmpeg.getFullPathName());
    session->setOutputFolder (card.mountPoint.getFullPathName());
    access.inputFilesEditor().setText (inputs.joinIntoString ("\n"));

    Ticks ticks;
    ticks.startTimer (10);
    panel->buttonClicked (&access.previewButton());
    EXPECT_TRUE (session->isPreviewing());
    EXPECT_EQ (access.startButton().getButtonText(), "Stop");
    EXPECT_FALSE (access.previewButton().isEnabled());

    ASSERT_TRUE (qevtest::pumpUntil ([&] { return !qevtest::processesWith (marker).isEmpty(); }, 30000));
    const auto ticksThen = ticks.count;
    qevtest::pumpFor (300);
    EXPECT_GE (ticks.count - ticksThen, 5) << "the message loop stood still while the preview planned";
    EXPECT_EQ (access.infoLabel().getText(), "Preparing: 0 of 3 files weighed");

    panel->buttonClicked (&access.startButton());
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return access.startButton().getButtonText() == "Start"; }, 10000));
    EXPECT_FALSE (session->isRunning());
    EXPECT_TRUE (qevtest::processesWith (marker).isEmpty());
    EXPECT_EQ (access.infoLabel().getText(), "Preview stopped; nothing was changed");
    EXPECT_TRUE (
        session->getLog().getText().contains ("The preview was stopped before it had looked at everything."));
    EXPECT_TRUE (access.previewButton().isEnabled());
    EXPECT_TRUE (
        qevtest::entriesAsReaddirGivesThem (card.mountPoint.getFullPathName().toStdString()).empty());
    EXPECT_EQ (imageHash(), imageBefore);

    panel = nullptr;
    session = nullptr;
}
