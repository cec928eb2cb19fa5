// The program killed half way through a run (SIGKILL: a crash, a logout, a power cut as far
// as the program can tell), then run again on the same folder as a user would.
//
// What must hold after the kill: every file under an output's own name is a complete,
// canonical WAV; what FFmpeg had begun lies only under a hidden temporary name. What must
// hold after the next run: every file converted, and nothing temporary left.
//
// QEV_KILL_ROUNDS sets the number of kills (the reliability campaign runs 50); each kill
// lands at a random moment of the run.

#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <csignal>
#include <iostream>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr int numberOfSongs = 6;

int rounds()
{
    const auto* setting = std::getenv ("QEV_KILL_ROUNDS");
    return setting != nullptr ? juce::jmax (1, juce::String (setting).getIntValue()) : 4;
}

class KilledRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (home.createDirectory());
        ASSERT_TRUE (music.createDirectory());

        // Long enough (a few seconds of FFmpeg's work in all, two at once) that kills land
        // while files are being written and while they are being made canonical.
        for (int i = 0; i < numberOfSongs; ++i)
            ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i "
                                          "\"sine=frequency="
                                          + juce::String (300 + 50 * i) + ":duration=40\" -ac 2 -y "
                                          + music.getChildFile ("song " + juce::String (i + 1) + ".flac")
                                                .getFullPathName()
                                                .quoted()),
                       0);
    }

    /** Starts the program converting the folder, two at a time; its process id. */
    pid_t startConverting() const
    {
        const auto command = "exec env -u DISPLAY HOME=" + home.getFullPathName().quoted()
                             + " PATH=/usr/bin:/bin LANG=C.UTF-8 "
                             + juce::String (QEV_APP_EXECUTABLE).quoted() + " --convert --jobs 2 "
                             + music.getFullPathName().quoted() + " >/dev/null 2>&1";
        const auto* commandText = command.toRawUTF8();
        const auto pid = ::fork();

        if (pid == 0)
        {
            ::execl ("/bin/sh", "sh", "-c", commandText, (char*) nullptr);
            ::_exit (127);
        }

        return pid;
    }

    /** Runs the program to its end; its exit status. */
    int convertToTheEnd() const
    {
        const auto pid = startConverting();
        int status = 0;
        ::waitpid (pid, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    struct OutputFolder
    {
        int canonical = 0;
        int notCanonical = 0;
        int temporary = 0;
    };

    OutputFolder lookAtOutputs() const
    {
        OutputFolder seen;

        for (const auto& file :
             music.getChildFile ("QEV_Wav").findChildFiles (juce::File::findFiles, false, "*"))
        {
            if (file.getFileName().startsWith ("."))
                ++seen.temporary;
            else if (juce::CanonicalWav::isCanonical (file))
                ++seen.canonical;
            else
            {
                ++seen.notCanonical;
                ADD_FAILURE() << "not canonical under its own name: " << file.getFullPathName();
            }
        }

        return seen;
    }

    qevtest::TempFolder temp;
    juce::File home = temp.file ("home");
    juce::File music = temp.file ("music");
};

TEST_F (KilledRun, LeavesNoUnfinishedFileUnderAnOutputsNameAndTheNextRunCompletesEveryFile)
{
    std::mt19937 random (std::random_device{}());
    int notCanonicalAfterKills = 0, temporaryAfterKills = 0, completedAfter = 0;
    const int kills = rounds();

    for (int round = 0; round < kills; ++round)
    {
        music.getChildFile ("QEV_Wav").deleteRecursively();

        const auto pid = startConverting();
        ASSERT_GT (pid, 0);
        ::usleep ((useconds_t) std::uniform_int_distribution<int> (50, 2500) (random) * 1000);
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);

        // Whatever FFmpeg is still doing now, it never writes under an output's name.
        ::usleep (1000 * 1000);
        const auto afterKill = lookAtOutputs();
        notCanonicalAfterKills += afterKill.notCanonical;
        temporaryAfterKills += afterKill.temporary;

        EXPECT_EQ (convertToTheEnd(), 0) << "round " << round;
        const auto afterRerun = lookAtOutputs();
        EXPECT_EQ (afterRerun.canonical, numberOfSongs) << "round " << round;
        EXPECT_EQ (afterRerun.temporary, 0) << "round " << round;
        completedAfter += afterRerun.canonical == numberOfSongs && afterRerun.temporary == 0 ? 1 : 0;
    }

    std::cout << "FIGURE killed runs: " << kills << " SIGKILLs at random moments of a two-at-a-time run of "
              << numberOfSongs << " songs; non-canonical files under final names " << notCanonicalAfterKills
              << "; temporary files left by the kills " << temporaryAfterKills
              << " (removed by the next run); next run completed every file " << completedAfter << "/"
              << kills << std::endl;
}

} // namespace
