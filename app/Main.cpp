// The process entry: the command-line mode when the arguments ask for it (no window, no
// display needed), JUCE's standard application main routine with the window otherwise.
#include "Application.h"
#include "CommandLineMode.h"

#include <cstring>

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new QevFormatConverterApplication(); }

int main (int argc, char* argv[])
{
    // As path texts: a file name need not be UTF-8 text, and must reach the list whole.
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::PathText::fromBytes (argv[i], std::strlen (argv[i])));

    if (CommandLineMode::isRequested (arguments))
        return CommandLineMode::run (arguments);

    QevFormatConverterApplication::launchArguments() = arguments;
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
