// No FFmpeg outlives QevFormatConverter --convert: the built program, converting two files
// at once with a stand-in FFmpeg that writes part of its output and then waits, is killed,
// crashes or loses its terminal; a second later no process of the commands' groups is left.

#include "FatCard.h"
#include "ProcessProbe.h"
#include "ReliabilitySupport.h"

#include <ConversionCommand.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <unistd.h>

namespace
{
class ProcessLifetime : public ::testing::Test
{
protected:
    ProcessLifetime()
    {
        temp.file ("home").createDirectory();

        // The stand-in writes the start of a WAV to its output (the last argument but "-y")
        // and then waits in a process that carries the marker; it execs, as FFmpeg is run.
        qevtest::writeScript (temp.file ("bin/ffmpeg"),
                              "for a; do [ \"$a\" = -y ] || out=$a; done\n"
                              "printf 'RIFF' > \"$out\"\n"
                              "exec /bin/sleep "
                                  + marker + "\n");

        for (const auto* name : { "one.wav", "two.wav", "three.wav" })
        {
            const auto file = temp.file ("music/" + juce::String (name));
            file.getParentDirectory().createDirectory();
            EXPECT_EQ (
                qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration=0.3 -y "
                                   + file.getFullPathName().quoted()),
                0);
            inputs.add (file.getFullPathName());
        }
    }

    ~ProcessLifetime() override
    {
        // Whatever a failed check left running goes now.
        for (const int group : groups)
            ::kill (-group, SIGKILL);

        if (programId > 0)
            ::kill (programId, SIGKILL);
    }

    /** Starts the program in the background (the wrapper shell first runs shellPrelude) and
        waits until both stand-ins run; notes their process groups.
    */
    void startConverting (const juce::String& shellPrelude = {})
    {
        juce::String command =
            shellPrelude + " cd " + temp.get().getFullPathName().quoted()
            + " && exec env -u DISPLAY HOME=" + temp.file ("home").getFullPathName().quoted()
            + " PATH=" + (temp.file ("bin").getFullPathName() + ":/usr/bin:/bin").quoted() + " LANG=C.UTF-8 "
            + juce::String (QEV_APP_EXECUTABLE).quoted() + " --convert --jobs 2";

        for (const auto& input : inputs)
            command << " " << input.quoted ('\'');

        qevtest::runShell ("(" + command + " >/dev/null 2>" + temp.file ("err.txt").getFullPathName().quoted()
                           + " & echo $! >" + temp.file ("pid.txt").getFullPathName().quoted()
                           + "; wait $!; echo $? >" + temp.file ("rc.txt").getFullPathName().quoted()
                           + ") >/dev/null 2>&1 &");

        ASSERT_TRUE (qevtest::pumpUntil ([&] { return standIns().size() == 2; }, 20000))
            << standIns().size() << " stand-ins run";
        programId = temp.file ("pid.txt").loadFileAsString().trim().getIntValue();
        ASSERT_GT (programId, 0);

        for (const int pid : standIns())
            groups.insert (qevtest::readProcessState (pid).groupId);

        ASSERT_EQ (groups.size(), 2u);
        ASSERT_EQ (groups.count (qevtest::readProcessState (programId).groupId), 0u)
            << "each command runs in a group of its own";
    }

    /** The live stand-in processes. */
    std::vector<int> standIns() const
    {
        std::vector<int> pids;

        for (const auto& line : qevtest::processesWith (marker))
            pids.push_back (line.upToFirstOccurrenceOf (":", false, false).getIntValue());

        return pids;
    }

    /** Waits for the program's exit status as the shell reports it ("137" for SIGKILL). */
    juce::String exitStatus()
    {
        const auto rc = temp.file ("rc.txt");
        qevtest::pumpUntil ([&] { return rc.loadFileAsString().trim().isNotEmpty(); }, 20000);
        return rc.loadFileAsString().trim();
    }

    /** Live processes left in the commands' groups, as "pid: command line". */
    juce::StringArray leftInTheGroups() const
    {
        juce::StringArray left;

        for (const auto& p : qevtest::allProcesses())
            if (p.isLive() && groups.count (p.groupId) > 0)
                left.add (juce::String (p.pid) + ": "
                          + qevtest::readProcFile ("/proc/" + juce::String (p.pid) + "/cmdline"));

        return left;
    }

    /** The files in the inputs' output folder. */
    juce::StringArray outputs() const
    {
        juce::StringArray names;

        for (const auto& f : temp.file ("music/QEV_Wav").findChildFiles (juce::File::findFiles, false, "*"))
            names.add (f.getFileName());

        return names;
    }

    qevtest::TempFolder temp;
    const juce::String marker = "47." + juce::String (juce::Random().nextInt ({ 100000, 999999 }));
    juce::StringArray inputs;
    int programId = 0;
    std::set<int> groups;
};

// SIGKILL at a random moment of a real run, two songs at once, beside the files and onto a
// FAT card (where finished files may be waiting for the ones before them): no FFmpeg is
// left, and the next run converts every file. Files left under their final names that are
// not canonical WAV files are counted. QEV_CAMPAIGN_RUNS sets the number of kills (the
// campaign: 50).
class ProcessLifetimeCampaign : public ::testing::TestWithParam<bool>
{
};

TEST_P (ProcessLifetimeCampaign, SigkillAtRandomMomentsLeavesNoFFmpegAndTheNextRunConvertsAll)
{
    const bool ontoACard = GetParam();
    qevtest::TempFolder temp;
    temp.file ("home").createDirectory();
    juce::StringArray arguments{ "--convert", "--jobs", "2" };
    std::unique_ptr<qevtest::FatCard> card;

    if (ontoACard)
    {
        // The next run keeps a killed run's finished outputs until their replacements are
        // whole, so the card holds the six songs twice.
        card =
            std::make_unique<qevtest::FatCard> (temp.get(), qevtest::CardFormat::fat, juce::String(), 524288);
        if (!card->valid())
            GTEST_SKIP() << card->whyNotMounted();

        arguments.addArray ({ "--output", card->mountPoint.getFullPathName() });
    }

    for (int i = 1; i <= 6; ++i)
    {
        const auto song = temp.file ("songs/song" + juce::String (i) + ".flac");
        song.getParentDirectory().createDirectory();
        ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=frequency="
                                      + juce::String (200 * i) + ":duration=90 -ac 2 -ar 44100 -y "
                                      + song.getFullPathName().quoted()),
                   0);
        arguments.add (song.getFullPathName());
    }

    juce::String command = "cd " + temp.get().getFullPathName().quoted()
                           + " && exec env -u DISPLAY HOME=" + temp.file ("home").getFullPathName().quoted()
                           + " PATH=/usr/bin:/bin LANG=C.UTF-8 " + juce::String (QEV_APP_EXECUTABLE).quoted();
    for (const auto& argument : arguments)
        command << " " << argument.quoted ('\'');

    const auto rc = temp.file ("rc.txt"), pid = temp.file ("pid.txt");
    const auto outputFolder = ontoACard ? card->mountPoint : temp.file ("songs/QEV_Wav");
    const auto unfinished =
        ontoACard ? outputFolder.getChildFile (ConversionCommand::unfinishedFolderName) : outputFolder;
    const auto ffmpegLeft = [&]
    {
        juce::StringArray left;
        for (const auto& line : qevtest::processesWith (temp.file ("songs").getFullPathName()))
            if (line.contains ("/usr/bin/ffmpeg "))
                left.add (line);
        return left;
    };

    juce::Random random;
    const int runs = qevtest::campaignRuns (3);
    int ffmpegRunningAtKill = 0, ffmpegLeftAfter = 0, notCanonical = 0, nextRunsIncomplete = 0,
        temporaryLeft = 0;

    for (int run = 0; run < runs; ++run)
    {
        rc.deleteFile();
        qevtest::runShell ("(" + command + " >/dev/null 2>&1 & echo $! >" + pid.getFullPathName().quoted()
                           + "; wait $!; echo $? >" + rc.getFullPathName().quoted() + ") >/dev/null 2>&1 &");
        ASSERT_TRUE (qevtest::pumpUntil ([&] { return pid.loadFileAsString().trim().getIntValue() > 0; }));
        const int programId = pid.loadFileAsString().trim().getIntValue();
        pid.deleteFile();

        juce::Thread::sleep (random.nextInt ({ 0, 1500 }));
        ffmpegRunningAtKill += ffmpegLeft().size();
        ::kill (programId, SIGKILL);
        ASSERT_TRUE (qevtest::pumpUntil ([&] { return rc.loadFileAsString().trim().isNotEmpty(); }, 20000));

        // Within a second no FFmpeg is left.
        qevtest::pumpUntil ([&] { return ffmpegLeft().isEmpty(); }, 1000);
        const auto left = ffmpegLeft();
        ffmpegLeftAfter += left.size();
        EXPECT_TRUE (left.isEmpty()) << left.joinIntoString ("\n");

        // What FFmpeg had begun lies only under a hidden temporary name: every file under an
        // output's own name is complete and canonical.
        for (const auto& wav : outputFolder.findChildFiles (juce::File::findFiles, false, "*.wav"))
            if (!juce::CanonicalWav::isCanonical (wav))
            {
                ++notCanonical;
                ADD_FAILURE() << "not canonical under its own name: " << wav.getFullPathName();
            }

        temporaryLeft += unfinished.findChildFiles (juce::File::findFiles, false, "*.part").size();

        // The next run, left alone, converts every file.
        const int status = qevtest::runShell (command + " >/dev/null 2>&1");
        int canonical = 0;
        for (const auto& wav : outputFolder.findChildFiles (juce::File::findFiles, false, "*.wav"))
            canonical += juce::CanonicalWav::isCanonical (wav) ? 1 : 0;

        EXPECT_EQ (status, 0);
        EXPECT_EQ (canonical, 6);
        EXPECT_EQ (
            outputFolder.findChildFiles (juce::File::findFiles | juce::File::findDirectories, false, ".*")
                .size(),
            0)
            << "the next run leaves no temporary file";

        if (ontoACard)
        {
            EXPECT_EQ (card->directoryOrder().joinIntoString ("|"),
                       "song1.wav|song2.wav|song3.wav|song4.wav|song5.wav|song6.wav");
        }

        nextRunsIncomplete += status == 0 && canonical == 6 ? 0 : 1;

        for (const auto& wav : outputFolder.findChildFiles (juce::File::findFiles, false, "*.wav"))
            wav.deleteFile();
    }

    std::cout << "FIGURE SIGKILL at random moments of a two-at-a-time run"
              << (ontoACard ? " onto a FAT card (FUSE)" : "") << ": " << runs << " kills, "
              << ffmpegRunningAtKill << " FFmpeg running at the kills, " << ffmpegLeftAfter
              << " left a second later; " << notCanonical << " non-canonical files under final names; "
              << temporaryLeft << " temporary files left by the kills (removed by the next run); "
              << nextRunsIncomplete << " next runs that did not convert every file" << std::endl;
}

// SIGKILL, a crash, an abort: the program has no say; the kernel ends the commands.
INSTANTIATE_TEST_SUITE_P (Destination,
                          ProcessLifetimeCampaign,
                          ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? "OntoAFatCard" : "BesideTheFiles"; });

TEST_F (ProcessLifetime, NoFFmpegOutlivesTheProgramKilledOrCrashed)
{
    for (const int deathSignal : { SIGKILL, SIGSEGV, SIGABRT })
    {
        SCOPED_TRACE (strsignal (deathSignal));
        groups.clear();
        startConverting();
        ASSERT_EQ (::kill (programId, deathSignal), 0);

        EXPECT_EQ (exitStatus(), juce::String (128 + deathSignal));
        juce::Thread::sleep (1000);
        EXPECT_TRUE (leftInTheGroups().isEmpty()) << leftInTheGroups().joinIntoString ("\n");

        temp.file ("rc.txt").deleteFile();
        temp.file ("music/QEV_Wav").deleteRecursively();
    }
}

// A closed terminal sends SIGHUP: the run stops as Stop does, the commands are killed and
// their unfinished outputs removed.
TEST_F (ProcessLifetime, AClosedTerminalStopsTheRunAndRemovesWhatItLeft)
{
    startConverting();
    ASSERT_EQ (::kill (programId, SIGHUP), 0);

    EXPECT_EQ (exitStatus(), "1");
    juce::Thread::sleep (1000);
    EXPECT_TRUE (leftInTheGroups().isEmpty()) << leftInTheGroups().joinIntoString ("\n");
    EXPECT_TRUE (outputs().isEmpty()) << outputs().joinIntoString (", ");

    const auto errors = temp.file ("err.txt").loadFileAsString();
    EXPECT_TRUE (errors.contains ("Stopping")) << errors;
    EXPECT_TRUE (errors.contains ("Not started: " + inputs[2])) << errors;
}

// Under nohup (SIGHUP ignored from the start) a hangup changes nothing: the run goes on.
TEST_F (ProcessLifetime, UnderNohupAHangupLetsTheRunGoOn)
{
    startConverting ("trap '' HUP;");
    ASSERT_EQ (::kill (programId, SIGHUP), 0);

    juce::Thread::sleep (500);
    EXPECT_TRUE (qevtest::isLive (programId));
    EXPECT_EQ (standIns().size(), 2u);
    EXPECT_TRUE (temp.file ("rc.txt").loadFileAsString().isEmpty());

    ASSERT_EQ (::kill (programId, SIGTERM), 0);
    EXPECT_EQ (exitStatus(), "1");
    EXPECT_TRUE (leftInTheGroups().isEmpty()) << leftInTheGroups().joinIntoString ("\n");
}
} // namespace
