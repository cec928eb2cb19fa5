/*
 * Gathers skipped lines and failed files as entries of one shape, the path and then its reason
 * indented below, which logText prints under a translated heading that counts them.
 */
#include "NotConvertedList.h"
#include "ConversionReport.h"

#include <Localisation.h>

void NotConvertedList::add (const ConversionCommand::SkippedInput& input)
{
    if (!input.convertedByAnotherCommand)
        entries.add (input.line + "\n    " + input.reason);
}

void NotConvertedList::add (const FileReport& file)
{
    // A reason may span several lines: trim drops its outer line feeds, and the replacement
    // indents each inner line, so the whole reason stays below its path.
    if (!file.converted)
        entries.add (file.progress.inputPath + "\n    "
                     + ConversionReport::whyNotConverted (file).trim().replace ("\n", "\n    "));
}

juce::String NotConvertedList::logText() const
{
    if (entries.isEmpty())
        return {};

    auto text = (entries.size() == 1
                     ? juce::translate ("1 file was not converted:")
                     : LocalisableText{ "%1 files were not converted:", { juce::String (entries.size()) } }
                           .translated())
                + "\n";

    for (const auto& entry : entries)
        text << juce::translate ("Not converted") << ": " << entry << "\n";

    return text;
}
