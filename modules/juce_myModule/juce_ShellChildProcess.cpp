#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace juce
{

namespace
{
bool isCommandLineSeparator (juce_wchar c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/** Moves fd onto target in the child; dup2 onto itself would keep close-on-exec set. */
bool moveOnto (int fd, int target) noexcept
{
    if (fd == target)
        return fcntl (fd, F_SETFD, 0) == 0;

    return dup2 (fd, target) == target;
}

/** Runs in the forked child: only async-signal-safe calls until execve. Never returns. */
[[noreturn]] void execShellInChild (int outputFd, int statusFd, char* const* argv) noexcept
{
    // Own process group, so that a kill of the group also reaches what the shell started.
    setpgid (0, 0);

    // Undo what the parent may have set up that execve would pass on.
    sigset_t none;
    sigemptyset (&none);
    sigprocmask (SIG_SETMASK, &none, nullptr);

    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    sigaction (SIGPIPE, &defaultAction, nullptr);

    const int nullFd = open ("/dev/null", O_RDONLY | O_CLOEXEC);

    const bool wired = nullFd >= 0 && moveOnto (nullFd, STDIN_FILENO) && moveOnto (outputFd, STDOUT_FILENO)
                       && moveOnto (outputFd, STDERR_FILENO);

    if (wired)
    {
        // Leave the child nothing else of ours (another component's pipe, say); the
        // status pipe is close-on-exec and must stay open until execve.
        if (statusFd > 3)
            close_range (3, (unsigned int) statusFd - 1, 0);

        close_range ((unsigned int) statusFd + 1, ~0u, 0);

        char* const emptyEnvironment[] = { nullptr };
        execve ("/bin/sh", argv, emptyEnvironment);
    }

    const int error = errno;
    [[maybe_unused]] const auto written = write (statusFd, &error, sizeof (error));
    _exit (127);
}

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
    StringArray pieces;

    if (commandLine.isEmpty())
        return pieces;

    String piece;
    bool inQuotes = false;

    for (auto p = commandLine.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (!inQuotes && isCommandLineSeparator (c))
        {
            pieces.add (piece);
            piece.clear();
            continue;
        }

        piece << String::charToString (c);

        if (c == '"')
        {
            inQuotes = !inQuotes;
        }
        else if (c == '\\' && inQuotes && !p.isEmpty())
        {
            // The escaped character stays as it is, for the shell to read the same way.
            piece << String::charToString (p.getAndAdvance());
        }
    }

    pieces.add (piece);
    return pieces;
}

bool ShellChildProcess::start (const String& commandLine)
{
    const ScopedLock sl (lock);
    release();
    outcome = CommandOutcome::couldNotStart();

    const auto pieces = splitCommandLine (commandLine);

    if (pieces.joinIntoString ({}).isEmpty())
        return false;

    String joined;

    for (auto& piece : pieces)
        joined << piece << ' ';

    // Everything the child needs is prepared here: after fork it may not allocate.
    std::string shellText = joined.toStdString();
    char shellPath[] = "/bin/sh";
    char dashC[] = "-c";
    char* const argv[] = { shellPath, dashC, shellText.data(), nullptr };

    int outputPipe[2];
    int statusPipe[2];

    if (pipe2 (outputPipe, O_CLOEXEC) != 0)
        return false;

    if (pipe2 (statusPipe, O_CLOEXEC) != 0)
    {
        close (outputPipe[0]);
        close (outputPipe[1]);
        return false;
    }

    const pid_t child = fork();

    if (child == 0)
        execShellInChild (outputPipe[1], statusPipe[1], argv);

    close (outputPipe[1]);
    close (statusPipe[1]);

    if (child < 0)
    {
        close (outputPipe[0]);
        close (statusPipe[0]);
        return false;
    }

    // Also here, so the group exists before anyone can send it a kill.
    setpgid (child, child);

    // The status pipe closes unread at a successful execve; otherwise it carries errno.
    int execError = 0;
    ssize_t got;

    do
        got = read (statusPipe[0], &execError, sizeof (execError));
    while (got < 0 && errno == EINTR);

    close (statusPipe[0]);

    pid = (int) child;
    reaped = false;
    readFd = outputPipe[0];

    if (got > 0)
    {
        release();
        outcome = CommandOutcome::couldNotStart();
        return false;
    }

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
