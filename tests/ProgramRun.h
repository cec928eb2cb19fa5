#pragma once

// The built program run as a user's script runs it, for the tests of whole runs: from the
// test's folder, with its own home, no display, the C.UTF-8 language and a plain search path.
#include <TestSupport.h>

namespace qevtest
{
struct ProgramOutcome
{
    int status = -1;
    juce::String out, err;
};

/** Runs executable with arguments (each quoted) from folder, HOME being folder/home; the
    environment text (NAME=value ...) comes before the program. */
inline ProgramOutcome runProgram (const juce::File& folder,
                                  const juce::String& executable,
                                  const juce::StringArray& arguments,
                                  const juce::String& environment = {})
{
    folder.getChildFile ("home").createDirectory();
    juce::String command = "cd " + folder.getFullPathName().quoted()
                           + " && exec env -u DISPLAY -u XDG_CACHE_HOME HOME="
                           + folder.getChildFile ("home").getFullPathName().quoted()
                           + " PATH=/usr/bin:/bin LANG=C.UTF-8 " + environment + " " + executable.quoted();

    for (const auto& argument : arguments)
        command << " " << argument.quoted ('\'');

    ProgramOutcome outcome;
    const auto out = folder.getChildFile ("out.txt"), err = folder.getChildFile ("err.txt");
    outcome.status =
        runShell (command + " >" + out.getFullPathName().quoted() + " 2>" + err.getFullPathName().quoted());
    outcome.out = out.loadFileAsString();
    outcome.err = err.loadFileAsString();
    return outcome;
}
} // namespace qevtest
