#include "FileManager.h"

#include <juce_myModule/juce_myModule.h>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace FileManager
{
bool openFolder (const juce::String& folder)
{
    auto path = juce::PathText::toBytes (folder);
    char program[] = "xdg-open";
    char* const argv[] = { program, path.data(), nullptr };
    pid_t child = 0;

    if (::posix_spawnp (&child, program, nullptr, nullptr, argv, environ) != 0)
        return false;

    // xdg-open hands the folder to the file manager and ends; reaped off the message thread.
    juce::Thread::launch ([child] { ::waitpid (child, nullptr, 0); });
    return true;
}
} // namespace FileManager
