/*
 * Puts the way a command ended into short English, adding the exit code or signal number where the
 * outcome has one.
 */
namespace juce
{

String CommandOutcome::describe() const
{
    switch (kind)
    {
        case Kind::notRun:        return "not run";
        case Kind::exited:        return "exit code " + String (exitCode);
        case Kind::signalled:     return "killed by signal " + String (signalNumber);
        case Kind::failedToStart: return "could not be started";
    }

    return {};
}

} // namespace juce
