#include "DesktopNotification.h"

#include <juce_myModule/juce_myModule.h>

namespace DesktopNotification
{
bool isWanted (double runSeconds, bool windowHasFocus)
{
    return !windowHasFocus && runSeconds > minimumRunSeconds;
}

juce::File findNotifier()
{
    return juce::SearchPath::findExecutable ("notify-send", juce::SearchPath::ofThisProcess());
}

bool send (const juce::String& title, const juce::String& body)
{
    const auto notifier = findNotifier();

    if (!notifier.existsAsFile())
        return false;

    const juce::StringArray command{ notifier.getFullPathName(),
                                     "--app-name=QevFormatConverter",
                                     "--icon=io.github.qev.QevFormatConverter",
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
