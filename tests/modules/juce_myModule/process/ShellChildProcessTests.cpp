#include "ProcessProbe.h"
#include "SyscallFailure.h"
#include "TestSupport.h"

#include <CaseName.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using juce::CommandOutcome;
using juce::ShellChildProcess;

namespace
{
/** Everything the child writes, until the pipe ends. */
std::string readAll (ShellChildProcess& child)
{
    std::string output;
    char chunk[64];

    while (const int got = child.readProcessOutput (chunk, (int) sizeof (chunk)))
        output.append (chunk, (size_t) got);

    return output;
}

/** From here on, execve fails as when /bin/sh cannot be run. */
bool forbidExecve() { return qevtest::failSyscall (__NR_execve, EACCES); }

juce::String fdTarget (int pid, int fd)
{
    return juce::File ("/proc/" + juce::String (pid) + "/fd/" + juce::String (fd))
        .getLinkedTarget()
        .getFullPathName();
}
} // namespace

//==============================================================================
TEST (ShellChildProcess, EmptyOrSeparatorOnlyLineDoesNotStart)
{
    for (const auto* line : { "", "   ", " \t\r\n ", " \\\n " })
    {
        ShellChildProcess child;
        EXPECT_FALSE (child.start (line)) << '"' << line << '"';
        EXPECT_EQ (child.getOutcome().kind, CommandOutcome::Kind::failedToStart);
        EXPECT_FALSE (child.isRunning());
        EXPECT_FALSE (child.kill());
        EXPECT_EQ (child.readProcessOutput (nullptr, 0), 0);
    }
}

TEST (ShellChildProcess, MergesBothStreamsAndReportsTheExitCode)
{
    ShellChildProcess child;
    ASSERT_TRUE (child.start ("echo out; echo err >&2; exit 3"));
    EXPECT_EQ (child.getOutcome().kind, CommandOutcome::Kind::notRun); // not ended yet

    EXPECT_EQ (readAll (child), "out\nerr\n");
    child.waitForExit();

    EXPECT_FALSE (child.isRunning());
    EXPECT_EQ (child.getOutcome().kind, CommandOutcome::Kind::exited);
    EXPECT_EQ (child.getOutcome().exitCode, 3);
    EXPECT_FALSE (child.kill()) << "a reaped child must never be signalled";
}

TEST (ShellChildProcess, RunsWithAnEmptyEnvironment)
{
    // HOME is set for every test run; the child must not see it or anything else of ours.
    // The shell itself exports PWD, and with PATH unset it searches its own default path.
    ShellChildProcess child;
    ASSERT_TRUE (child.start ("env"));

    const auto variables = juce::StringArray::fromLines (juce::String (readAll (child)).trim());
    child.waitForExit();

    for (auto& variable : variables)
        EXPECT_TRUE (variable.isEmpty() || variable.startsWith ("PWD=")) << variable;

    EXPECT_TRUE (child.getOutcome().succeeded()) << child.getOutcome().describe();
}

TEST (ShellChildProcess, HoldsOnlyItsStandardStreamsWithStdinFromDevNull)
{
    // A descriptor of ours without close-on-exec (as juce::ChildProcess makes them), and
    // our own stdin on a pipe, so that an inherited stdin would show.
    int strayPipe[2];
    ASSERT_EQ (pipe (strayPipe), 0);
    const int savedStdin = dup (STDIN_FILENO);
    ASSERT_EQ (dup2 (strayPipe[0], STDIN_FILENO), STDIN_FILENO);

    ShellChildProcess first, second;
    const bool started = first.start ("sleep 30") && second.start ("sleep 30");

    dup2 (savedStdin, STDIN_FILENO);
    close (savedStdin);
    ASSERT_TRUE (started);

    for (const int pid : { first.getProcessId(), second.getProcessId() })
    {
        // While the shell starts "sleep", the loader and setlocale open files for a moment,
        // so one look may catch a passing fd 3; a held pipe stays, so look until it settles.
        juce::StringArray fds;
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        do
        {
            fds.clear();

            for (const auto& entry :
                 juce::RangedDirectoryIterator (juce::File ("/proc/" + juce::String (pid) + "/fd"), false))
                fds.add (entry.getFile().getFileName());

            fds.sort (false);

            if (fds.joinIntoString (" ") == "0 1 2")
                break;

            juce::Thread::sleep (10);
        } while (juce::Time::getMillisecondCounter() < deadline);

        EXPECT_EQ (fds.joinIntoString (" "), "0 1 2")
            << "the second child must not hold the first one's pipe";
        EXPECT_EQ (fdTarget (pid, 0), "/dev/null");
        EXPECT_EQ (fdTarget (pid, 1), fdTarget (pid, 2));
    }

    // The child is the leader of a group of its own.
    EXPECT_EQ (qevtest::readProcessState (first.getProcessId()).groupId, first.getProcessId());

    close (strayPipe[0]);
    close (strayPipe[1]);
}

TEST (ShellChildProcess, KillEndsTheWholeCommandNotOnlyTheShell)
{
    ShellChildProcess child;
    ASSERT_TRUE (child.start ("sleep 30; echo x"));

    // The shell does not replace itself by sleep here, so sleep is its child.
    const int sleepPid = qevtest::waitForChildOf (child.getProcessId());
    ASSERT_NE (sleepPid, 0);
    EXPECT_TRUE (child.isRunning());

    EXPECT_TRUE (child.kill());
    EXPECT_TRUE (qevtest::waitUntilGone (sleepPid)) << "sleep survived the kill";

    EXPECT_EQ (readAll (child), "");
    child.waitForExit();

    EXPECT_EQ (child.getOutcome().kind, CommandOutcome::Kind::signalled);
    EXPECT_EQ (child.getOutcome().signalNumber, SIGKILL);
    EXPECT_TRUE (qevtest::zombieChildrenOfThisProcess().empty());
}

TEST (ShellChildProcess, DestructionAndRestartKillAndReapTheRunningChild)
{
    int shellPid = 0;
    int sleepPid = 0;

    {
        ShellChildProcess child;
        ASSERT_TRUE (child.start ("sleep 30; echo x"));
        const int firstShell = child.getProcessId();
        const int firstSleep = qevtest::waitForChildOf (firstShell);
        ASSERT_NE (firstSleep, 0);

        // Starting the next command releases the previous one.
        ASSERT_TRUE (child.start ("sleep 30; echo y"));
        EXPECT_FALSE (qevtest::isLive (firstShell));
        EXPECT_TRUE (qevtest::waitUntilGone (firstSleep));

        shellPid = child.getProcessId();
        sleepPid = qevtest::waitForChildOf (shellPid);
        ASSERT_NE (sleepPid, 0);
    }

    EXPECT_FALSE (qevtest::isLive (shellPid));
    EXPECT_TRUE (qevtest::waitUntilGone (sleepPid));
    EXPECT_TRUE (qevtest::zombieChildrenOfThisProcess().empty());
}

TEST (ShellChildProcess, ReadReturnsAsSoonAsAnyBytesHaveArrived)
{
    qevtest::TempFolder temp;
    const auto go = temp.file ("go");

    // The child waits for our signal before writing more; a read that waited for a full
    // chunk would see nothing until the child gives up.
    ShellChildProcess child;
    ASSERT_TRUE (child.start ("printf 'first\\n'; i=0; while [ ! -e '" + go.getFullPathName()
                              + "' ] && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); done; "
                                "[ -e '"
                              + go.getFullPathName() + "' ] && echo released || echo gave-up"));

    char chunk[64];
    const int got = child.readProcessOutput (chunk, (int) sizeof (chunk));
    EXPECT_EQ (std::string (chunk, (size_t) juce::jmax (0, got)), "first\n");

    go.create();
    EXPECT_EQ (readAll (child), "released\n");
    child.waitForExit();
}

TEST (ShellChildProcess, WaitForOutputSeesBytesAndTheEndOfThePipe)
{
    ShellChildProcess child;
    ASSERT_TRUE (child.start ("read x; echo late"));

    // stdin is /dev/null, so read fails at once and the child writes and ends.
    EXPECT_TRUE (child.waitForOutput (10000));
    EXPECT_EQ (readAll (child), "late\n");
    EXPECT_TRUE (child.waitForOutput (0)) << "the pipe's end must count as readable";
    child.waitForExit();

    child.closePipe();
    EXPECT_TRUE (child.waitForOutput (0));
    EXPECT_EQ (child.readProcessOutput (nullptr, 64), 0);
}

TEST (ShellChildProcess, QuotedTextReachesTheShellIntact)
{
    qevtest::TempFolder temp;
    const auto out = temp.file ("args");

    // Quoted as the command assembly quotes paths: \ " $ ` escaped inside double quotes.
    const juce::String argument = "say \"hi\"\tthere\nline $HOME `x` back\\slash";
    const auto quoted =
        "\""
        + argument.replace ("\\", "\\\\").replace ("\"", "\\\"").replace ("$", "\\$").replace ("`", "\\`")
        + "\"";

    ShellChildProcess child;
    ASSERT_TRUE (child.start ("printf '%s' " + quoted + " > '" + out.getFullPathName() + "'"));
    readAll (child);
    child.waitForExit();

    EXPECT_TRUE (child.getOutcome().succeeded()) << child.getOutcome().describe();
    EXPECT_EQ (out.loadFileAsString(), argument);
}

TEST (ShellChildProcess, ShellThatCannotRunIsNotStartedAndLeavesNoChild)
{
    // The filter cannot be taken back, so it goes into a process of its own: a fresh run of
    // this test binary, not a fork of a process with threads.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT (
        {
            if (!forbidExecve())
            {
                std::fprintf (stderr, "no seccomp filter here\n");
                std::_Exit (2);
            }

            ShellChildProcess child;
            const bool started = child.start ("echo never");
            const auto outcome = child.getOutcome();
            const auto zombies = qevtest::zombieChildrenOfThisProcess();

            std::fprintf (stderr,
                          "started=%d outcome=%s pid=%d zombies=%d\n",
                          (int) started,
                          outcome.describe().toRawUTF8(),
                          child.getProcessId(),
                          (int) zombies.size());

            const bool asExpected = !started && outcome.kind == CommandOutcome::Kind::failedToStart
                                    && child.getProcessId() == 0 && !child.isRunning() && !child.kill()
                                    && child.readProcessOutput (nullptr, 64) == 0 && zombies.empty();
            std::_Exit (asExpected ? 0 : 1);
        },
        ::testing::ExitedWithCode (0),
        "");
}

TEST (ShellChildProcess, FailedStartAfterARunningChildReleasesIt)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT (
        {
            ShellChildProcess child;

            if (!child.start ("sleep 30; echo x"))
                std::_Exit (3);

            const int shellPid = child.getProcessId();

            if (!forbidExecve())
                std::_Exit (2);

            const bool started = child.start ("echo never");
            const bool asExpected = !started && child.getOutcome().kind == CommandOutcome::Kind::failedToStart
                                    && child.getProcessId() == 0 && !qevtest::isLive (shellPid)
                                    && qevtest::zombieChildrenOfThisProcess().empty();
            std::_Exit (asExpected ? 0 : 1);
        },
        ::testing::ExitedWithCode (0),
        "");
}

TEST (ShellChildProcess, SignalsIgnoredOrBlockedHereAreNotPassedOn)
{
    // A shell that is started with a signal ignored can never take it back, and FFmpeg
    // would then, say, see write errors instead of ending at a closed pipe.
    struct sigaction ignore = {}, oldPipe = {}, oldHangup = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    ASSERT_EQ (sigaction (SIGPIPE, &ignore, &oldPipe), 0);
    ASSERT_EQ (sigaction (SIGHUP, &ignore, &oldHangup), 0);

    sigset_t blocked, oldMask;
    sigemptyset (&blocked);
    sigaddset (&blocked, SIGUSR2);
    ASSERT_EQ (pthread_sigmask (SIG_BLOCK, &blocked, &oldMask), 0);

    ShellChildProcess pipeChild, hangupChild;
    const bool started =
        // The shell reads its own status with builtins: dash blocks every signal while it
        // forks, so a grep child could catch it in that moment.
        pipeChild.start ("while read -r line; do case $line in SigBlk*|SigIgn*) echo \"$line\" ;; esac; "
                         "done < /proc/$$/status; kill -PIPE $$; echo survived")
        && hangupChild.start ("kill -HUP $$; echo survived");

    pthread_sigmask (SIG_SETMASK, &oldMask, nullptr);
    sigaction (SIGPIPE, &oldPipe, nullptr);
    sigaction (SIGHUP, &oldHangup, nullptr);
    ASSERT_TRUE (started);

    // Every signal, libc's own real-time ones included, must be as a fresh process has it.
    const auto lines = juce::StringArray::fromLines (juce::String (readAll (pipeChild)).trim());
    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("|");
    EXPECT_EQ (lines[0], "SigBlk:\t0000000000000000");
    EXPECT_EQ (lines[1], "SigIgn:\t0000000000000000");
    EXPECT_EQ (readAll (hangupChild), "");
    pipeChild.waitForExit();
    hangupChild.waitForExit();

    EXPECT_EQ (pipeChild.getOutcome().kind, CommandOutcome::Kind::signalled);
    EXPECT_EQ (pipeChild.getOutcome().signalNumber, SIGPIPE);
    EXPECT_EQ (hangupChild.getOutcome().kind, CommandOutcome::Kind::signalled);
    EXPECT_EQ (hangupChild.getOutcome().signalNumber, SIGHUP);
}

// However we die, the command that execs its program dies with us: the kernel kills it.
TEST (ShellChildProcess, TheCommandDiesWithUsWhenWeAreKilledOrCrash)
{
    // A fork of this process (no other thread runs here), so that it writes where we read.
    GTEST_FLAG_SET (death_test_style, "fast");

    for (const int deathSignal : { SIGKILL, SIGSEGV, SIGABRT })
    {
        SCOPED_TRACE (strsignal (deathSignal));
        qevtest::TempFolder temp;
        const auto pidFile = temp.file ("pid");

        // In a process of its own, which starts the command, notes its id and dies at once.
        EXPECT_EXIT (
            {
                ShellChildProcess child;

                if (!child.start ("exec sleep 30"))
                    std::_Exit (3);

                pidFile.replaceWithText (juce::String (child.getProcessId()));
                std::signal (deathSignal, SIG_DFL);
                std::raise (deathSignal);
                std::_Exit (4);
            },
            ::testing::KilledBySignal (deathSignal),
            "");

        const int pid = pidFile.loadFileAsString().getIntValue();
        ASSERT_GT (pid, 0);

        // Within a second no process of the command's group is left.
        const auto groupIsLive = [pid]
        {
            const auto all = qevtest::allProcesses();
            return std::any_of (all.begin(),
                                all.end(),
                                [pid] (const auto& p) { return p.groupId == pid && p.isLive(); });
        };

        const auto deadline = juce::Time::getMillisecondCounter() + 1000;

        while (groupIsLive() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);

        EXPECT_FALSE (groupIsLive()) << "the command outlived its parent";

        if (groupIsLive())
            ::kill (-pid, SIGKILL);
    }
}

// The child is tied to the thread that started it: a runner's thread reaps its child before
// it ends, and a thread that ended without doing so takes the command with it.
TEST (ShellChildProcess, TheCommandDiesWithTheThreadThatStartedIt)
{
    ShellChildProcess child;
    std::thread starter ([&child] { ASSERT_TRUE (child.start ("exec sleep 30")); });
    starter.join();

    const int pid = child.getProcessId();
    ASSERT_GT (pid, 0);
    child.waitForExit();
    EXPECT_EQ (child.getOutcome().kind, CommandOutcome::Kind::signalled);
    EXPECT_EQ (child.getOutcome().signalNumber, SIGKILL);
}

TEST (ShellChildProcess, PipeOnAStandardNumberStillReachesTheChild)
{
    // With our own stdin and stdout closed, the output pipe gets those numbers; the child
    // must still write into it and read /dev/null.
    const int savedIn = dup (STDIN_FILENO);
    const int savedOut = dup (STDOUT_FILENO);
    ASSERT_GE (savedIn, 0);
    ASSERT_GE (savedOut, 0);
    fflush (stdout);
    close (STDIN_FILENO);
    close (STDOUT_FILENO);

    ShellChildProcess child;
    const bool started = child.start ("read x || echo no-input; echo out; echo err >&2");
    struct stat zero = {};
    const bool pipeTookZero = fstat (STDIN_FILENO, &zero) == 0 && S_ISFIFO (zero.st_mode);
    const auto output = started ? readAll (child) : std::string();
    child.waitForExit();
    child.closePipe(); // before our own streams take their numbers back

    dup2 (savedIn, STDIN_FILENO);
    dup2 (savedOut, STDOUT_FILENO);
    close (savedIn);
    close (savedOut);

    ASSERT_TRUE (started);
    EXPECT_TRUE (pipeTookZero);
    EXPECT_EQ (output, "no-input\nout\nerr\n");
    EXPECT_TRUE (child.getOutcome().succeeded()) << child.getOutcome().describe();
}
