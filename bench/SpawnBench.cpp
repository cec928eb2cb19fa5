// The cost of starting one command: ShellChildProcess::start of "exec /bin/true" through
// /bin/sh, read to its end and reaped, against the same start made by posix_spawn (the way
// commands were started before the child had to arrange its own death with its parent) and
// by fork and execve. The three alternate in rounds; medians per start are printed.
//
//   QevSpawnBench [starts per round] [rounds] [MiB of memory to hold]
//
// The memory held (touched, so that it has page tables) stands for a program with a window
// and its libraries: fork copies its page tables, the other two do not.

#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
char shellPath[] = "/bin/sh";
char dashC[] = "-c";
char commandText[] = "exec /bin/true ";
char* const shellArguments[] = { shellPath, dashC, commandText, nullptr };
char* const emptyEnvironment[] = { nullptr };

/** Reads the pipe to its end and reaps the child. */
void finish (int readFd, pid_t child)
{
    char chunk[256];

    while (read (readFd, chunk, sizeof (chunk)) > 0)
    {
    }

    close (readFd);
    int status = 0;
    waitpid (child, &status, 0);
}

bool startWithPosixSpawn()
{
    int outputPipe[2];

    if (pipe2 (outputPipe, O_CLOEXEC) != 0)
        return false;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init (&attributes);
    posix_spawn_file_actions_init (&actions);

    sigset_t none, everyCatchable;
    sigemptyset (&none);
    sigfillset (&everyCatchable);
    sigdelset (&everyCatchable, SIGKILL);
    sigdelset (&everyCatchable, SIGSTOP);

    posix_spawnattr_setflags (&attributes,
                              POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &everyCatchable);
    posix_spawn_file_actions_adddup2 (&actions, outputPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, outputPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    pid_t child = 0;
    const bool spawned =
        posix_spawn (&child, shellPath, &actions, &attributes, shellArguments, emptyEnvironment) == 0;

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    close (outputPipe[1]);

    if (!spawned)
    {
        close (outputPipe[0]);
        return false;
    }

    finish (outputPipe[0], child);
    return true;
}

bool startWithFork()
{
    int outputPipe[2];

    if (pipe2 (outputPipe, O_CLOEXEC) != 0)
        return false;

    const pid_t child = fork();

    if (child == 0)
    {
        setpgid (0, 0);
        dup2 (outputPipe[1], STDOUT_FILENO);
        dup2 (outputPipe[1], STDERR_FILENO);
        const int nullFd = open ("/dev/null", O_RDONLY);
        dup2 (nullFd, STDIN_FILENO);
        closefrom (STDERR_FILENO + 1);
        execve (shellPath, shellArguments, emptyEnvironment);
        _exit (127);
    }

    close (outputPipe[1]);

    if (child < 0)
    {
        close (outputPipe[0]);
        return false;
    }

    finish (outputPipe[0], child);
    return true;
}

bool startWithShellChildProcess()
{
    juce::ShellChildProcess child;

    if (!child.start ("exec /bin/true"))
        return false;

    char chunk[256];

    while (child.readProcessOutput (chunk, (int) sizeof (chunk)) > 0)
    {
    }

    child.waitForExit();
    return child.getOutcome().succeeded();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
}
} // namespace

int main (int argc, char** argv)
{
    const int starts = argc > 1 ? std::max (1, std::atoi (argv[1])) : 200;
    const int rounds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 5;
    const int heldMiB = argc > 3 ? std::max (0, std::atoi (argv[3])) : 64;

    std::vector<char> held ((size_t) heldMiB << 20);

    for (size_t i = 0; i < held.size(); i += 4096)
        held[i] = 1;

    struct Way
    {
        const char* name;
        bool (*start)();
        std::vector<double> microsecondsPerStart;
    };

    Way ways[] = { { "ours", startWithShellChildProcess, {} },
                   { "posix_spawn", startWithPosixSpawn, {} },
                   { "fork", startWithFork, {} } };

    for (int round = 0; round < rounds; ++round)
    {
        for (int w = 0; w < 3; ++w)
        {
            // The order turns each round, so that none always runs on a warmer machine.
            auto& way = ways[(w + round) % 3];
            const auto began = std::chrono::steady_clock::now();

            for (int i = 0; i < starts; ++i)
            {
                if (!way.start())
                {
                    std::fprintf (stderr, "%s: a start failed\n", way.name);
                    return 1;
                }
            }

            const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - began;
            way.microsecondsPerStart.push_back (took.count() / starts);
        }
    }

    std::printf ("ours_us=%.1f posix_spawn_us=%.1f fork_us=%.1f starts=%d rounds=%d held_mib=%d\n",
                 median (ways[0].microsecondsPerStart),
                 median (ways[1].microsecondsPerStart),
                 median (ways[2].microsecondsPerStart),
                 starts,
                 rounds,
                 heldMiB);
    return 0;
}
