#pragma once

#include <juce_core/juce_core.h>

#include <string>

//==============================================================================
/**
    The desktop's file chooser (zenity, a GTK dialog) as the panel runs it: the arguments it
    is started with and the names read back from what it prints.

    zenity prints the chosen paths joined by a separator of the caller's choice. Any text
    that a file name may hold (":", "|", a quote, a leading space, a line feed) would cut a
    name in two, but zenity's paths are absolute and canonical, with no empty component, so
    "//" never occurs inside one: joined by "//", the paths come apart exactly.

    Window-free; any thread.
*/
namespace ChooserResult
{
/** What zenity is asked for. */
struct Request
{
    juce::String title;
    juce::String startFolder;   ///< a path text; empty: the user's home
    juce::String filterName;    ///< the name the dialog shows for the filter
    juce::String filterPattern; ///< "*.a;*.b" as the panel's list takes them
    bool folders = false;       ///< choose folders instead of files
    bool multiple = true;       ///< several at once; otherwise one
};

constexpr const char* separator = "//";

/** The program and its arguments, for a start without a shell (nothing is quoted). */
juce::StringArray zenityArguments (const Request& request);

/** The path texts of what zenity printed on its standard output, in its order: one
    trailing line feed is zenity's own, every other byte is a name's. */
juce::StringArray paths (const std::string& printed);
} // namespace ChooserResult
