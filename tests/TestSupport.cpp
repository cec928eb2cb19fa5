/*
 * Gives tests scratch folders, message-loop pumping and shell commands. The pumping functions
 * drive JUCE's message manager, so they belong on the message thread.
 */
#include "TestSupport.h"

namespace qevtest
{

// The random name keeps concurrent test processes apart; getNonexistentSibling covers a name
// already taken.
TempFolder::TempFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("qev-test-" + juce::String::toHexString (juce::Random().nextInt64()))
                  .getNonexistentSibling (false))
{
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // Tested before the deadline, so a condition that already holds succeeds even with a timeout
    // of 0.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

int runShell (const juce::String& command, juce::String* outputOut)
{
    juce::ChildProcess process;

    if (! process.start (juce::StringArray { "/bin/sh", "-c", command }))
        return -1;

    // Read to the end before waiting: a child blocked on a full pipe would never exit.
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);

    if (outputOut != nullptr)
        *outputOut = output;

    return (int) process.getExitCode();
}

juce::File writeScript (const juce::File& file, const juce::String& body)
{
    file.getParentDirectory().createDirectory();
    // The explicit "\n" keeps a carriage return out of the interpreter line.
    file.replaceWithText ("#!/bin/sh\n" + body, false, false, "\n");
    file.setExecutePermission (true);
    return file;
}

} // namespace qevtest
