/*
 * Builds the text from a phrase and a number, both chosen by kind: exited with exitCode 1 gives
 * "exit code 1". Phrases without "%1" pass through replace unchanged.
 */
namespace juce
{

String CommandOutcome::describe() const
{
    return String (describeKey()).replace ("%1", String (describedNumber()));
}

const char* CommandOutcome::describeKey() const noexcept
{
    switch (kind)
    {
        case Kind::notRun: return "not run";
        case Kind::exited: return "exit code %1";
        case Kind::signalled: return "killed by signal %1";
        case Kind::failedToStart: return "could not be started";
    }

    // Reached only when kind holds none of the four enumerators.
    return "";
}

int CommandOutcome::describedNumber() const noexcept
{
    switch (kind)
    {
        case Kind::exited: return exitCode;
        case Kind::signalled: return signalNumber;
        case Kind::notRun:
        case Kind::failedToStart: break;
    }

    return 0;
}

} // namespace juce
