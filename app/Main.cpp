// The process entry: the command-line mode when the arguments ask for it (no window, no
// display needed), JUCE's standard application main routine with the window otherwise.
#include "Application.h"
#include "CommandLineMode.h"

#include <cstring>
#include <dlfcn.h>

namespace
{
/** True when the X display the window would open can be opened: Xlib loaded as JUCE loads
    it, and its display opened and closed again. */
bool canOpenDisplay()
{
    auto* xlib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (xlib == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    const auto open = reinterpret_cast<OpenDisplay> (::dlsym (xlib, "XOpenDisplay"));
    const auto close = reinterpret_cast<CloseDisplay> (::dlsym (xlib, "XCloseDisplay"));
    auto* display = open != nullptr && close != nullptr ? open (nullptr) : nullptr;

    if (display != nullptr)
        close (display);

    ::dlclose (xlib);
    return display != nullptr;
}
} // namespace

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

    // JUCE would crash on a display it cannot open: say so, and how to convert without one.
    if (!canOpenDisplay())
        return CommandLineMode::refuseWithoutDisplay();

    QevFormatConverterApplication::launchArguments() = arguments;
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
