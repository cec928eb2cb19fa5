#pragma once

namespace juce
{

/**
    How one command ended. The runner records it when the child has been reaped and
    hands it on with "end item", so that a failure is never mistaken for a success.
*/
struct CommandOutcome
{
    enum class Kind
    {
        notRun,       ///< the command has not been started (yet)
        exited,       ///< the child exited by itself; exitCode holds its status
        signalled,    ///< the child was ended by a signal; signalNumber holds it
        failedToStart ///< empty command line, or pipe or fork failed
    };

    Kind kind = Kind::notRun;
    int exitCode = 0;
    int signalNumber = 0;

    /** True only for a child that exited by itself with status 0. */
    bool succeeded() const noexcept { return kind == Kind::exited && exitCode == 0; }

    /** A short English description for logs, e.g. "exit code 1" or "killed by signal 9". */
    String describe() const;

    /** describe() before its number goes in: "exit code %1", "killed by signal %1", "not run",
        "could not be started". The program's translation tables hold these as keys, so a
        window can show the description in its own language; "%1" is describedNumber().
    */
    const char* describeKey() const noexcept;

    /** The number describe() puts in the place of "%1": the exit code or the signal number,
        0 for the kinds without a number. */
    int describedNumber() const noexcept;

    static CommandOutcome exitedWith (int code) noexcept { return { Kind::exited, code, 0 }; }
    static CommandOutcome killedBySignal (int signal) noexcept { return { Kind::signalled, 0, signal }; }
    static CommandOutcome couldNotStart() noexcept { return { Kind::failedToStart, 0, 0 }; }
};

} // namespace juce
