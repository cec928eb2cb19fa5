#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace juce
{

namespace
{
/** What the child needs to run the shell, and where it leaves the error of a step that
    failed. The child shares our memory until it runs the shell or ends, so it writes here
    and we read it once clone has returned.
*/
struct ChildStart
{
    char* const* arguments;
    char* const* environment;
    int outputFd;
    int streamFd; ///< -1, or what the child gets as its descriptor 3
    pid_t parentId;
    int error; ///< 0, or the errno of the step that failed in the child
};

/** The kernel's own sigaction (not libc's, whose layout differs): the child sets it with
    the bare system call. SIG_DFL is 0, so the zero value resets a signal.
*/
struct KernelSignalAction
{
    void (*handler) (int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

constexpr KernelSignalAction defaultSignalAction{};
constexpr unsigned long noSignals = 0;
constexpr int kernelSignalCount = 64;

/** The descriptor a stream given to the child arrives on: the first after the standard three. */
constexpr int streamTarget = 3;

/** The child's stack while it shares our memory; it needs a few hundred bytes. */
constexpr size_t childStackSize = 32 * 1024;

/** Ends the child whose step failed, with that step's error noted for the parent. */
[[noreturn]] __attribute__ ((noinline, no_sanitize ("address", "thread", "undefined"))) void
failInChild (ChildStart& start)
{
    start.error = errno != 0 ? errno : EINVAL;
    syscall (SYS_exit_group, 127);
    __builtin_unreachable();
}

/** Runs in the child, on its own small stack, while our thread waits (CLONE_VFORK) and
    shares our memory: only bare system calls (which set nothing of libc's but our errno),
    no allocation. Sanitizers are kept out, as their runtime would take the child's calls
    for ours. Ends in execve or in exit_group with 127 and the error noted.
*/
__attribute__ ((noinline, no_sanitize ("address", "thread", "undefined"))) int
runShellInChild (void* argument)
{
    auto& start = *static_cast<ChildStart*> (argument);

    // Every signal back to its default before any is let in: a handler of ours must never
    // run in this copy of us, and what execve would pass on (an ignored SIGPIPE or SIGHUP,
    // above all) must not reach the shell. The bare call also resets libc's own two.
    for (int signalNumber = 1; signalNumber <= kernelSignalCount; ++signalNumber)
        if (signalNumber != SIGKILL && signalNumber != SIGSTOP)
            syscall (SYS_rt_sigaction, signalNumber, &defaultSignalAction, nullptr, sizeof (noSignals));

    // Own process group (0: the child's id), so that a kill of the group also reaches what
    // the shell started.
    if (syscall (SYS_setpgid, 0, 0) != 0)
        failInChild (start);

    // Should we die in any way (SIGKILL, a crash), the kernel kills the command. The signal
    // comes when the thread that made the child ends: that is the runner's thread, which
    // never ends before it has reaped its child. The command is "exec ffmpeg ...", so
    // FFmpeg is this very process and keeps the setting. Had we died already, the child
    // would have a new parent and no signal would ever come: then it ends here.
    if (syscall (SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        failInChild (start);

    if ((pid_t) syscall (SYS_getppid) != start.parentId)
        syscall (SYS_exit_group, 127);

    // The pipe goes onto 1 and 2 before /dev/null onto 0, so that a pipe that got one of the
    // standard numbers (ours closed) is copied before anything replaces it. A pipe already
    // on its number only loses close-on-exec.
    for (const int target : { STDOUT_FILENO, STDERR_FILENO })
    {
        const auto moved = start.outputFd == target ? syscall (SYS_fcntl, target, F_SETFD, 0)
                                                    : syscall (SYS_dup3, start.outputFd, target, 0);
        if (moved < 0)
            failInChild (start);
    }

    // The stream goes onto 3 before /dev/null is opened, which could take that number.
    if (start.streamFd >= 0)
    {
        const auto moved = start.streamFd == streamTarget
                               ? syscall (SYS_fcntl, streamTarget, F_SETFD, 0)
                               : syscall (SYS_dup3, start.streamFd, streamTarget, 0);
        if (moved < 0)
            failInChild (start);
    }

    const auto nullFd = syscall (SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY, 0);

    if (nullFd < 0 || (nullFd != STDIN_FILENO && syscall (SYS_dup3, nullFd, STDIN_FILENO, 0) < 0))
        failInChild (start);

    // Then nothing else of ours stays open in the child (another component's pipe, say).
    // Kernels before 5.9 lack close_range: each number up to the limit is closed instead.
    const unsigned int firstClosed = start.streamFd >= 0 ? streamTarget + 1 : STDERR_FILENO + 1;

    if (syscall (SYS_close_range, firstClosed, ~0U, 0) != 0)
    {
        rlimit limit{};
        syscall (SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit);

        for (rlim_t fd = firstClosed; fd < limit.rlim_cur && fd < (rlim_t) 1 << 20; ++fd)
            syscall (SYS_close, (long) fd);
    }

    // Nothing blocked, as a fresh process has it; the handlers are all default by now.
    syscall (SYS_rt_sigprocmask, SIG_SETMASK, &noSignals, nullptr, sizeof (noSignals));
    syscall (SYS_execve, "/bin/sh", start.arguments, start.environment);
    failInChild (start);
}

/** Starts the child that runs /bin/sh with the arguments; returns its id, or 0 with the
    child (if any) reaped. Blocks our signals meanwhile, so that none is handled in the child
    before it has reset them, and gives them back afterwards.
*/
pid_t startShell (char* const* arguments, char* const* environment, int outputFd, int streamFd)
{
    ChildStart start{ arguments, environment, outputFd, streamFd, getpid(), 0 };

    // clone with CLONE_VM | CLONE_VFORK, as posix_spawn does inside: the child shares our
    // memory (no copy of the page tables as fork makes, which cost time per command), and
    // we wait until it runs the shell or fails, so a failed step is known when clone returns.
    alignas (16) char childStack[childStackSize];

    sigset_t everySignal, previousMask;
    sigfillset (&everySignal);
    pthread_sigmask (SIG_SETMASK, &everySignal, &previousMask);

    const pid_t child =
        clone (runShellInChild, childStack + childStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);

    pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);

    if (child <= 0)
        return 0;

    if (start.error != 0)
    {
        // The failed child has ended: reap it, so it leaves no zombie.
        retryWhileInterrupted ([child] { return waitpid (child, nullptr, 0); });

        errno = start.error;
        return 0;
    }

    return child;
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
    return CommandLineTokeniser::rawPieces (commandLine);
}

bool ShellChildProcess::start (const String& commandLine, int streamFd)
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

    const pid_t child = startShell (argv, emptyEnvironment, outputPipe[1], streamFd);
    close (outputPipe[1]);

    if (child == 0)
    {
        close (outputPipe[0]);
        return false;
    }

    // No setpgid from here: the child has made its group before the start returned (it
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

    const auto got = retryWhileInterrupted ([&] { return read (fd, destBuffer, (size_t) maxBytes); });
    return got >= 0 ? (int) got : 0;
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

    retryWhileInterrupted ([&] { return waitid (P_PID, (id_t) childPid, &info, WEXITED | WNOWAIT); });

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
    const auto result =
        retryWhileInterrupted ([&] { return waitpid ((pid_t) pid, &status, block ? 0 : WNOHANG); });

    if (result == 0)
        return false;

    reaped = true;

    // ECHILD: someone else has waited for it (SIGCHLD set to be ignored does that); how it
    // ended is unknown, which must not read as a success.
    outcome = result > 0 ? outcomeFromWaitStatus (status) : CommandOutcome::exitedWith (-1);
    return true;
}

} // namespace juce
