#include "ChooserResult.h"

#include <juce_myModule/juce_myModule.h>

namespace ChooserResult
{
juce::StringArray zenityArguments (const Request& request)
{
    juce::StringArray arguments{ "zenity", "--file-selection" };

    if (request.multiple)
        arguments.add ("--multiple");

    arguments.add (juce::String ("--separator=") + separator);

    if (request.title.isNotEmpty())
        arguments.add ("--title=" + request.title);

    if (request.folders)
        arguments.add ("--directory");

    // A folder given with its slash opens in it, with nothing chosen yet.
    if (request.startFolder.isNotEmpty())
        arguments.add ("--filename=" + request.startFolder.trimCharactersAtEnd ("/") + "/");

    if (!request.folders && request.filterPattern.isNotEmpty())
    {
        // zenity takes its patterns apart on spaces, GTK matches them case by case.
        const auto patterns = juce::StringArray::fromTokens (request.filterPattern, ";", {});
        arguments.add ("--file-filter=" + request.filterName + " | " + patterns.joinIntoString (" "));
        arguments.add ("--file-filter=" + juce::translate ("All files") + " | *");
    }

    return arguments;
}

juce::StringArray paths (const std::string& printed)
{
    auto text = printed;

    if (!text.empty() && text.back() == '\n')
        text.pop_back();

    // Each joint is "//" and the next path's leading "/": "///". A joint at a path's very
    // start follows the root, the one path that ends in a slash.
    juce::StringArray found;

    for (size_t start = 0; start < text.size();)
    {
        const auto joint = text.find ("///", start);

        if (joint == std::string::npos)
        {
            found.add (juce::PathText::fromBytes (text.substr (start)));
            break;
        }

        if (joint == start)
        {
            found.add ("/");
            start = joint + 3;
            continue;
        }

        found.add (juce::PathText::fromBytes (text.substr (start, joint - start)));
        start = joint + 2;
    }

    return found;
}
} // namespace ChooserResult
