// Two runs of the built program into one folder, started from different environments (a
// desktop session, cron, root and a user, a bind mount of the folder): the second always
// finds the first's claim and writes nothing there.
#include "FatCard.h"

#include <CaseName.h>
#include <TestSupport.h>
#include <juce_myModule/juce_myModule.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
/** Who starts a run: the environment and user a desktop session, cron or sudo give it. */
enum class Starter
{
    desktop, ///< XDG_RUNTIME_DIR, a full search path
    cron,    ///< env -i: no XDG_RUNTIME_DIR, another HOME, a bare PATH, no language
    root,    ///< root with its own home, as sudo gives it
    user     ///< another user (nobody), with a runtime folder of its own
};

struct LockCase
{
    const char* name;
    Starter first, second;
    bool secondThroughABindMount = false;
    bool ontoAFatCard = false;
};

void PrintTo (const LockCase& lockCase, std::ostream* out) { *out << lockCase.name; }

class FolderLockRun : public ::testing::TestWithParam<LockCase>
{
protected:
    void SetUp() override
    {
        const auto& param = GetParam();
        const auto needsRoot = param.first == Starter::user || param.second == Starter::user
                               || param.secondThroughABindMount || param.ontoAFatCard;

        if (needsRoot && ::geteuid() != 0)
            GTEST_SKIP() << "another user, a bind mount or a FUSE card needs root here";

        song = temp.file ("music/Album/01 Song.flac");
        ASSERT_TRUE (song.getParentDirectory().createDirectory());
        ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=d=1 -y "
                                      + song.getFullPathName().quoted()),
                   0);

        // The first run's FFmpeg waits for the word, so that the second starts while the
        // first holds the folder.
        qevtest::writeScript (temp.file ("slow/ffmpeg"),
                              "touch " + temp.file ("started").getFullPathName().quoted() + "\n"
                                  + "while [ ! -e " + temp.file ("go").getFullPathName().quoted()
                                  + " ]; do sleep 0.05; done\nexec /usr/bin/ffmpeg \"$@\"\n");

        // Another user reads the song and writes the outputs and its own home.
        ASSERT_EQ (qevtest::runShell ("chmod -R a+rwX " + temp.get().getFullPathName().quoted()), 0);

        if (param.ontoAFatCard)
        {
            card = std::make_unique<qevtest::FatCard> (temp.file ("fat"));

            if (!card->valid())
                GTEST_SKIP() << card->whyNotMounted();
        }

        output = card != nullptr ? card->mountPoint : temp.file ("out");
        ASSERT_TRUE (output.createDirectory());
        qevtest::runShell ("chmod a+rwx " + output.getFullPathName().quoted());
    }

    void TearDown() override
    {
        if (bound)
            qevtest::runShell ("umount " + temp.file ("bound").getFullPathName().quoted());
    }

    /** The command that starts the program as starter does, into folder, ffmpeg found first
        in searchFirst. */
    juce::String commandFor (Starter starter,
                             const juce::String& tag,
                             const juce::File& folder,
                             const juce::File& searchFirst)
    {
        const auto home = temp.file ("home-" + tag), runtime = temp.file ("runtime-" + tag);
        home.createDirectory();
        runtime.createDirectory();
        qevtest::runShell ("chmod a+rwx " + home.getFullPathName().quoted() + " "
                           + runtime.getFullPathName().quoted());

        const auto path = searchFirst.getFullPathName() + ":/usr/bin:/bin";
        juce::String prefix;

        switch (starter)
        {
            case Starter::desktop:
                prefix = "env -i HOME=" + home.getFullPathName().quoted() + " PATH=" + path.quoted()
                         + " LANG=C.UTF-8 XDG_RUNTIME_DIR=" + runtime.getFullPathName().quoted();
                break;
            case Starter::cron:
                prefix = "env -i HOME=" + home.getFullPathName().quoted() + " PATH=" + path.quoted();
                break;
            case Starter::root:
                prefix = "env -i HOME=" + home.getFullPathName().quoted() + " PATH=" + path.quoted()
                         + " LANG=C.UTF-8 USER=root";
                break;
            case Starter::user:
                prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME="
                         + home.getFullPathName().quoted() + " PATH=" + path.quoted()
                         + " LANG=C.UTF-8 XDG_RUNTIME_DIR=" + runtime.getFullPathName().quoted();
                break;
        }

        return "cd " + temp.get().getFullPathName().quoted() + " && exec " + prefix + " "
               + juce::String (QEV_APP_EXECUTABLE).quoted() + " --convert --output "
               + folder.getFullPathName().quoted() + " "
               + song.getParentDirectory().getFullPathName().quoted();
    }

    qevtest::TempFolder temp;
    std::unique_ptr<qevtest::FatCard> card;
    juce::File song, output;
    bool bound = false;
};

TEST_P (FolderLockRun, TheSecondRunLeavesTheFolderToTheFirst)
{
    const auto& param = GetParam();
    auto secondOutput = output;

    if (param.secondThroughABindMount)
    {
        secondOutput = temp.file ("bound");
        ASSERT_TRUE (secondOutput.createDirectory());
        ASSERT_EQ (qevtest::runShell ("mount --bind " + output.getFullPathName().quoted() + " "
                                      + secondOutput.getFullPathName().quoted()),
                   0);
        bound = true;
    }

    // The first run, in the background: its process number, then its exit status.
    const auto firstPid = temp.file ("first.pid"), firstStatus = temp.file ("first.status");
    const auto first =
        qevtest::writeScript (temp.file ("first.sh"),
                              "echo $$ > " + firstPid.getFullPathName().quoted() + "\n"
                                  + commandFor (param.first, "first", output, temp.file ("slow")));
    ASSERT_EQ (qevtest::runShell ("(sh " + first.getFullPathName().quoted() + " >"
                                  + temp.file ("first.out").getFullPathName().quoted() + " 2>&1; echo $? > "
                                  + firstStatus.getFullPathName().quoted() + ") >/dev/null 2>&1 &"),
               0);

    ASSERT_TRUE (qevtest::pumpUntil ([&] { return temp.file ("started").exists(); }, 60000))
        << temp.file ("first.out").loadFileAsString();

    juce::String secondOut;
    const auto secondStatus = qevtest::runShell (
        commandFor (param.second, "second", secondOutput, juce::File ("/usr/bin")) + " 2>&1",
        &secondOut);
    ASSERT_TRUE (temp.file ("go").create());
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return firstStatus.existsAsFile(); }, 60000));

    const auto pid = firstPid.loadFileAsString().trim();
    EXPECT_EQ (secondStatus, 1) << secondOut;
    EXPECT_TRUE (secondOut.contains ("another run of the program (process " + pid + ") is writing into "
                                     + secondOutput.getFullPathName()))
        << secondOut;
    EXPECT_FALSE (secondOut.contains ("written to")) << secondOut;

    EXPECT_EQ (firstStatus.loadFileAsString().trim(), "0") << temp.file ("first.out").loadFileAsString();
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (output.getChildFile ("Album/01 Song.wav")));
}

INSTANTIATE_TEST_SUITE_P (
    Starters,
    FolderLockRun,
    ::testing::Values (LockCase{ "desktopThenCron", Starter::desktop, Starter::cron },
                       LockCase{ "cronThenDesktop", Starter::cron, Starter::desktop },
                       LockCase{ "userThenRoot", Starter::user, Starter::root },
                       LockCase{ "rootThenUser", Starter::root, Starter::user },
                       LockCase{ "throughABindMount", Starter::desktop, Starter::desktop, true },
                       LockCase{ "cronOntoAFatCard", Starter::desktop, Starter::cron, false, true }),
    qevtest::CaseName());
} // namespace
