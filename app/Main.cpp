// The process entry: the command-line mode when the arguments ask for it (no window, no
// display needed), JUCE's standard application main routine with the window otherwise.
#include "Application.h"
#include "CommandLineMode.h"

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new QevFormatConverterApplication(); }

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    if (CommandLineMode::isRequested (arguments))
        return CommandLineMode::run (arguments);

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
