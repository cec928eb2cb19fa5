/*
 * Clicks the panel's Start button again and again with real FFmpeg conversions behind it, then
 * checks that no zombie child, no process working on the inputs and no extra file descriptor
 * remains. Each cycle sets the input list, starts, lets messages run for a random time and clicks
 * again to stop if the session is still running. It must be idle before the next cycle, because
 * the same button both starts and stops. The time from Stop to idle is printed, and only the
 * 60-second wait limits it.
 */
#include "MainContentComponentTestAccess.h"
#include "OptionCatalogue.h"
#include "PanelTestEnvironment.h"
#include "ProcessProbe.h"

#include <ConversionCommand.h>
#include <ReliabilitySupport.h>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>
#include <vector>

namespace
{
// The descriptor opened to read the folder is counted too, but it is in both readings and cancels
// out in their difference. The result is 0 if the folder can't be opened.
int openFileDescriptors()
{
    int count = 0;

    if (auto* folder = ::opendir ("/proc/self/fd"))
    {
        while (const auto* entry = ::readdir (folder))
            if (entry->d_name[0] != '.')
                ++count;

        ::closedir (folder);
    }

    return count;
}

/** Makes a 3-second input with the real FFmpeg from a lavfi sine. */
juce::File makeAudio (const juce::File& file, int frequency)
{
    file.getParentDirectory().createDirectory();
    const auto status = qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i 'sine=frequency="
                                           + juce::String (frequency) + ":duration=3' -y "
                                           + ConversionCommand::quoteForShell (file.getFullPathName()));
    // A failure is recorded without ending the test, and the path is returned either way; a fatal
    // assertion can't be used in a function that returns a value.
    EXPECT_EQ (status, 0) << file.getFullPathName();
    return file;
}
} // namespace

//==============================================================================
// One file at a time, and two at once, where Stop has several commands to end.
class StartStopSoak : public ::testing::TestWithParam<int>
{
};

TEST_P (StartStopSoak, StopAtARandomMomentLeavesNoProcessZombieOrFileDescriptor)
{
    // The environment comes first so that HOME is already private when the user data folder is
    // asked for. The session outlives the panel, which is built on it.
    PanelTestEnvironment environment;
    qevtest::TempFolder folder;
    ConversionSession session (OptionCatalogue::userDataFolder());
    session.setNumJobs (GetParam());
    auto panel = std::make_unique<MainContentComponent> (session);
    MainContentComponentTestAccess access (*panel);
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return access.presetApplied(); }));
    // The "ffmpeg" on the private PATH only exits with 0, so the panel is given the real one by
    // its full path.
    access.useFFmpeg ("/usr/bin/ffmpeg");

    const auto inputFolder = folder.file ("inputs");
    juce::StringArray inputs;
    int frequency = 220;

    // The frequency rises before each use: 330 Hz for a.wav, 440 for b.flac, up to 1100 for h.ogg.
    for (const auto* name : { "a.wav", "b.flac", "c.mp3", "d.ogg", "e.wav", "f.flac", "g.mp3", "h.ogg" })
        inputs.add (makeAudio (inputFolder.getChildFile (name), frequency += 110).getFullPathName());

    // Both must hold: the session has ended and the button shows it, so the next click means
    // Start.
    const auto idle = [&] { return access.startButton().getButtonText() == "Start" && !session.isRunning(); };

    const int cycles = qevtest::campaignRuns (20);
    juce::Random random;
    std::vector<double> stopToIdleMs;
    int endedBeforeStop = 0, listFilled = 0;

    // Messages left from the setup are handled before the baseline count is taken.
    qevtest::pumpFor (200);
    const auto descriptorsBefore = openFileDescriptors();

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        // Commands left over by the last Stop run first; only once they are all done does the
        // list come back, so that the queue never grows from cycle to cycle.
        const auto refill = session.getNumLeftQueued() == 0;
        listFilled += refill ? 1 : 0;
        // With an empty list, the click runs just the commands still queued.
        access.inputFilesEditor().setText (refill ? inputs.joinIntoString ("\n") : juce::String());

        panel->buttonClicked (&access.startButton());
        // The pause is 0 to 300 ms, so a Stop can come right after the Start or well into the
        // work.
        qevtest::pumpFor (random.nextInt (301));

        if (!session.isRunning())
        {
            // Everything was converted before the Stop: a click now would start a new run.
            ++endedBeforeStop;
            ASSERT_TRUE (qevtest::pumpUntil (idle, 60000)) << "cycle " << cycle;
            continue;
        }

        // The clock is read before the click, so time spent inside the click handler counts as
        // well.
        const auto clicked = juce::Time::getMillisecondCounterHiRes();
        panel->buttonClicked (&access.startButton());
        ASSERT_TRUE (qevtest::pumpUntil (idle, 60000)) << "cycle " << cycle;
        stopToIdleMs.push_back (juce::Time::getMillisecondCounterHiRes() - clicked);
    }

    // What the last cycle posted is shown and its children have been waited for.
    qevtest::pumpFor (500);

    const auto zombies = qevtest::zombieChildrenOfThisProcess();
    const auto leftOver = qevtest::processesWith (inputFolder.getFullPathName());
    const auto descriptorChange = openFileDescriptors() - descriptorsBefore;

    std::sort (stopToIdleMs.begin(), stopToIdleMs.end());
    // Nearest-rank percentile, rounded up: 20 times give (1980 + 99) / 100 = 20, so index 19, the
    // slowest; 200 give rank 198, index 197. The empty case is taken out first because size() - 1
    // would wrap around.
    const auto percentile99 =
        stopToIdleMs.empty()
            ? 0.0
            : stopToIdleMs[std::min (stopToIdleMs.size() - 1, (stopToIdleMs.size() * 99 + 99) / 100 - 1)];

    std::cout << "FIGURE start/stop, " << GetParam() << " at once, cycles: " << cycles << " ("
              << stopToIdleMs.size() << " stopped, " << endedBeforeStop
              << " ended before the Stop, list filled " << listFilled << " times)" << std::endl;
    std::cout << "FIGURE start/stop, " << GetParam() << " at once, zombie children: " << zombies.size()
              << std::endl;
    std::cout << "FIGURE start/stop, " << GetParam() << " at once, FFmpeg processes left: " << leftOver.size()
              << std::endl;
    std::cout << "FIGURE start/stop, " << GetParam()
              << " at once, open file descriptor change: " << descriptorChange << std::endl;
    std::cout << "FIGURE start/stop, " << GetParam()
              << " at once, Stop to idle, 99th percentile: " << juce::String (percentile99, 1) << " ms"
              << std::endl;

    EXPECT_TRUE (zombies.empty()) << "first zombie: " << (zombies.empty() ? 0 : zombies.front());
    EXPECT_TRUE (leftOver.isEmpty()) << leftOver.joinIntoString ("\n");
    EXPECT_EQ (descriptorChange, 0);
}

INSTANTIATE_TEST_SUITE_P (Jobs,
                          StartStopSoak,
                          ::testing::Values (1, 2),
                          [] (const auto& info) { return info.param == 1 ? "OneAtATime" : "TwoAtOnce"; });
