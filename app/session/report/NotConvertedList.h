#pragma once

#include "ConversionCommand.h"
#include "RunTypes.h"

//==============================================================================
/**
    The files of a run that were not converted, each with its reason, gathered from the
    session's events, so that the end of a run can list what needs the user: the command
    line on its standard error, the window at the end of its log. A line converted by
    another command of the run is not among them.

    Window-free; used on the thread the session's events arrive on.
*/
class NotConvertedList
{
public:
    void add (const ConversionCommand::SkippedInput& input);
    void add (const FileReport& file);
    void clear() { entries.clear(); }

    /** "path\n    reason" each, in the order the files ended. */
    const juce::StringArray& getEntries() const noexcept { return entries; }

    /** The list for the end of the log, translated: a heading with the count and one entry
        each ("Not converted: path" and its reason below, indented); empty when every file
        was converted. */
    juce::String logText() const;

private:
    juce::StringArray entries;
};
