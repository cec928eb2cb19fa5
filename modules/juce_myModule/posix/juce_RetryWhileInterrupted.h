#pragma once

namespace juce
{

/** Calls a system call again for as long as a signal interrupts it (-1 or another negative
    result, with errno EINTR), and returns its last result. */
template <typename SystemCall>
auto retryWhileInterrupted (SystemCall&& call) -> decltype (call())
{
    for (;;)
    {
        const auto result = call();

        if (!(result < 0 && errno == EINTR))
            return result;
    }
}

} // namespace juce
