#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace juce
{

namespace
{
/** The spawn attributes and file actions of one start, destroyed on every path out. */
struct SpawnSetup
{
    SpawnSetup()
    {
        attributesReady = posix_spawnattr_init (&attributes) == 0;
        actionsReady = posix_spawn_file_actions_init (&actions) == 0;
    }

    ~SpawnSetup()
    {
        if (attributesReady)
            posix_spawnattr_destroy (&attributes);

        if (actionsReady)
            posix_spawn_file_actions_destroy (&actions);
    }

    /** What the child does before it runs the shell, in this order. */
    bool prepare (int outputFd)
    {
        if (!attributesReady || !actionsReady)
            return false;

        // Undo what the parent may have set up that execve would pass on: a blocked signal
        // stays blocked and an ignored one stays ignored (SIGPIPE, above all, which would
        // turn a closed pipe into write errors instead of the usual quiet end).
        sigset_t none;
        sigemptyset (&none);

        sigset_t everyCatchable;
        sigfillset (&everyCatchable);
        sigdelset (&everyCatchable, SIGKILL);
        sigdelset (&everyCatchable, SIGSTOP);

        // Own process group (0: the child's id), so that a kill of the group also reaches
        // what the shell started.
        const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;

        // The pipe goes onto 1 and 2 before /dev/null onto 0, so that a pipe that got one of
        // the standard numbers (ours closed) is copied before anything replaces it; dup2 onto
        // the same number clears close-on-exec (glibc 2.29 and later). Then nothing else of
        // ours stays open in the child (another component's pipe, say).
        return posix_spawnattr_setflags (&attributes, flags) == 0
               && posix_spawnattr_setpgroup (&attributes, 0) == 0
               && posix_spawnattr_setsigmask (&attributes, &none) == 0
               && posix_spawnattr_setsigdefault (&attributes, &everyCatchable) == 0
               && posix_spawn_file_actions_adddup2 (&actions, outputFd, STDOUT_FILENO) == 0
               && posix_spawn_file_actions_adddup2 (&actions, outputFd, STDERR_FILENO) == 0
               && posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
               && posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1) == 0;
    }

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    bool attributesReady = false;
    bool actionsReady = false;
};

CommandOutcome outcomeFromWaitStatus (int status) noexcept
{
    if (WIFSIGNALED (status))
        return CommandOutcome::killedBySignal (WTERMSIG (status));

    return CommandOutcome::exitedWith (WIFEXITED (status) ? WEXITSTATUS (status) : 0);
}
} // namespace

//==============================================================================
ShellChildProcess::~ShellChildProcess()
{
    const ScopedLock sl (lock);
    release();
}

StringArray ShellChildProcess::splitCommandLine (const String& commandLine)
{
    return CommandLineTokeniser::rawPieces (commandLine);
}

bool ShellChildProcess::start (const String& commandLine)
{
    const ScopedLock sl (lock);
    release();
    pid = 0;
    outcome = CommandOutcome::couldNotStart();

    const auto pieces = splitCommandLine (commandLine);

    if (pieces.isEmpty())
        return false;

    String joined;

    for (auto& piece : pieces)
        joined << piece << ' ';

    std::string shellText = joined.toStdString();
    char shellPath[] = "/bin/sh";
    char dashC[] = "-c";
    char* const argv[] = { shellPath, dashC, shellText.data(), nullptr };
    char* const emptyEnvironment[] = { nullptr };

    int outputPipe[2];

    if (pipe2 (outputPipe, O_CLOEXEC) != 0)
        return false;

    // posix_spawn shares our memory with the child until it runs the shell (no copy of the
    // page tables as fork makes, which cost us time per command) and waits until then, so
    // a failed execve comes back as its result, and the failed child has been reaped.
    SpawnSetup setup;
    pid_t child = 0;
    const bool spawned =
        setup.prepare (outputPipe[1])
        && posix_spawn (&child, "/bin/sh", &setup.actions, &setup.attributes, argv, emptyEnvironment) == 0;

    close (outputPipe[1]);

    if (!spawned)
    {
        close (outputPipe[0]);
        return false;
    }

    // No setpgid from here: the child has made its group before posix_spawn returned (it
    // fails otherwise), so a kill of the group cannot come too early; and after execve
    // a setpgid on the child is refused anyway.
    pid = (int) child;
    reaped = false;
    readFd = outputPipe[0];
    outcome = {};
    return true;
}

int ShellChildProcess::readProcessOutput (void* destBuffer, int maxBytes)
{
    const int fd = [this]
    {
        const ScopedLock sl (lock);
        return readFd;
    }();

    if (fd < 0 || maxBytes <= 0)
        return 0;

    for (;;)
    {
        const auto got = read (fd, destBuffer, (size_t) maxBytes);

        if (got >= 0)
            return (int) got;

        if (errno != EINTR)
            return 0;
    }
}

bool ShellChildProcess::waitForOutput (int timeoutMs)
{
    const int fd = [this]
    {
        const ScopedLock sl (lock);
        return readFd;
    }();

    if (fd < 0)
        return true;

    pollfd entry{ fd, POLLIN, 0 };
    const int ready = poll (&entry, 1, timeoutMs);

    if (ready < 0)
        return errno != EINTR;

    return ready > 0;
}

bool ShellChildProcess::isRunning()
{
    const ScopedLock sl (lock);
    return !reapIfEnded (false);
}

bool ShellChildProcess::kill()
{
    const ScopedLock sl (lock);

    if (pid <= 0 || reaped)
        return false;

    return ::kill (-pid, SIGKILL) == 0;
}

void ShellChildProcess::waitForExit()
{
    const int childPid = [this]
    {
        const ScopedLock sl (lock);
        return reaped ? 0 : pid;
    }();

    if (childPid <= 0)
        return;

    // Wait without reaping and without the lock: the ended child stays a zombie, so its
    // id (and group) cannot be reused while a kill from another thread may still arrive.
    siginfo_t info{};

    while (waitid (P_PID, (id_t) childPid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR)
    {
    }

    const ScopedLock sl (lock);
    reapIfEnded (true);
}

void ShellChildProcess::closePipe()
{
    const ScopedLock sl (lock);

    if (readFd >= 0)
    {
        close (readFd);
        readFd = -1;
    }
}

int ShellChildProcess::getProcessId() const
{
    const ScopedLock sl (lock);
    return pid;
}

CommandOutcome ShellChildProcess::getOutcome() const
{
    const ScopedLock sl (lock);
    return outcome;
}

//==============================================================================
void ShellChildProcess::release()
{
    if (pid > 0 && !reaped)
    {
        ::kill (-pid, SIGKILL);
        reapIfEnded (true);
    }

    if (readFd >= 0)
    {
        close (readFd);
        readFd = -1;
    }
}

bool ShellChildProcess::reapIfEnded (bool block)
{
    if (pid <= 0 || reaped)
        return true;

    int status = 0;
    pid_t result;

    do
        result = waitpid ((pid_t) pid, &status, block ? 0 : WNOHANG);
    while (result < 0 && errno == EINTR);

    if (result == 0)
        return false;

    reaped = true;

    // ECHILD: someone else has waited for it (SIGCHLD set to be ignored does that); how it
    // ended is unknown, which must not read as a success.
    outcome = result > 0 ? outcomeFromWaitStatus (status) : CommandOutcome::exitedWith (-1);
    return true;
}

} // namespace juce
