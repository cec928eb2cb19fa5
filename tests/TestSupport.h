#pragma once

#include <juce_events/juce_events.h>
#include <functional>

namespace qevtest
{

/** A fresh folder under the system's temporary folder, deleted with everything in it. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();

    const juce::File& get() const noexcept { return folder; }
    juce::File file (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

private:
    juce::File folder;
    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};

/** Pumps the message loop until condition() holds or timeoutMs has passed. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

/** Pumps the message loop for the given time. */
void pumpFor (int milliseconds);

/** Runs a command through /bin/sh and returns its exit status; output goes to outputOut. */
int runShell (const juce::String& command, juce::String* outputOut = nullptr);

/** Writes an executable shell script and returns its file. */
juce::File writeScript (const juce::File& file, const juce::String& body);

} // namespace qevtest
