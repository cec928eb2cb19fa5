#include "DesktopNotification.h"

#include <unistd.h>

namespace DesktopNotification
{
bool isWanted (double runSeconds, bool windowHasFocus)
{
    return !windowHasFocus && runSeconds > minimumRunSeconds;
}

juce::File findNotifier()
{
    for (const auto& folder :
         juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
    {
        if (!juce::File::isAbsolutePath (folder))
            continue;

        const auto candidate = juce::File (folder).getChildFile ("notify-send");

        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

bool send (const juce::String& title, const juce::String& body)
{
    const auto notifier = findNotifier();

    if (!notifier.existsAsFile())
        return false;

    const juce::StringArray command{ notifier.getFullPathName(),
                                     "--app-name=QevFormatConverter",
                                     "--icon=QevFormatConverter",
                                     title,
                                     body };

    // The notifier returns at once once the desktop has the message; waiting for it on a
    // thread of its own reaps it without holding up the window.
    juce::Thread::launch (
        [command]
        {
            juce::ChildProcess process;

            if (process.start (command, 0))
                process.waitForProcessToFinish (10000);
        });

    return true;
}
} // namespace DesktopNotification
