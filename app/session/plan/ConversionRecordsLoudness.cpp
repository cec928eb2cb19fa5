// The loudness notes of the records: what a measuring command found of an input, kept so
// that a later run of the same input measures nothing again.
#include "ConversionRecords.h"
#include "RecordFiles.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace RecordFiles;

//==============================================================================
namespace
{
/** The first field of a loudness note: what it is, and its layout. */
constexpr const char* loudnessMagic = "QevFormatConverter loudness 1";

std::string figureField (double value)
{
    // Infinities get a fixed spelling here, since fieldFigure() compares the text with "-inf" to
    // recognise digital silence.
    if (std::isinf (value))
        return value < 0 ? "-inf" : "inf";

    char text[64];
    std::snprintf (text, sizeof (text), "%.17g", value);
    return text;
}

// The inverse of figureField(): the two must agree on every spelling, or notes already on disk
// would be read as other figures.
double fieldFigure (const std::string& field)
{
    if (field == "-inf")
        return -std::numeric_limits<double>::infinity();

    return std::strtod (field.c_str(), nullptr);
}
} // namespace

std::string ConversionRecords::loudnessNotePathFor (const std::string& inputBytes) const
{
    // Swaps the last part of the records' path for "loudness": with records in "/c/records", the
    // notes go to "/c/loudness/".
    return folderBytes.substr (0, folderBytes.find_last_of ('/') + 1) + "loudness/"
           + nameOfHash (fnv1a (inputBytes));
}

juce::String ConversionRecords::noteLoudness (const juce::String& inputPath,
                                              const FileState& inputWhenMeasured,
                                              const juce::String& measuringCommand,
                                              const LoudnessNote& note) const
{
    const auto inputBytes = juce::PathText::toBytes (inputPath);
    std::string text;

    // loudnessOf() picks these fields by position, so their order and number are the layout; a
    // change to either needs a new loudnessMagic and new indices there. Each field is preceded by
    // its length in bytes, "-inf" giving "4 -inf", so a space or line break within a path or
    // command does not blur where the field ends.
    for (const auto& field : { std::string (loudnessMagic),
                               inputBytes,
                               std::to_string (inputWhenMeasured.size),
                               std::to_string (inputWhenMeasured.modifiedNs),
                               std::to_string (inputWhenMeasured.inode),
                               std::to_string (inputWhenMeasured.changedNs),
                               measuringCommand.toStdString(),
                               figureField (note.integrated),
                               figureField (note.truePeak),
                               figureField (note.seconds) })
        text += std::to_string (field.size()) + " " + field + "\n";

    return replaceWhole (loudnessNotePathFor (inputBytes), text);
}

std::optional<ConversionRecords::LoudnessNote>
ConversionRecords::loudnessOf (const juce::String& inputPath, const juce::String& measuringCommand) const
{
    const auto inputBytes = juce::PathText::toBytes (inputPath);
    const auto fields = readFields (loudnessNotePathFor (inputBytes));

    // Two inputs may share a hash: the note names its own.
    if (!fields.has_value() || fields->size() != 10 || (*fields)[0] != loudnessMagic
        || (*fields)[1] != inputBytes || (*fields)[6] != measuringCommand.toStdString())
        return std::nullopt;

    // The state is taken afresh, so a note about an input that was since edited or replaced is not
    // used.
    const auto now = stateOf (inputPath);

    // The numbers are compared as the text noteLoudness() wrote, so a garbled field simply fails
    // to match and nothing has to be parsed.
    if (!now.exists || std::to_string (now.size) != (*fields)[2]
        || std::to_string (now.modifiedNs) != (*fields)[3] || std::to_string (now.inode) != (*fields)[4]
        || std::to_string (now.changedNs) != (*fields)[5])
        return std::nullopt;

    return LoudnessNote{ fieldFigure ((*fields)[7]), fieldFigure ((*fields)[8]), fieldFigure ((*fields)[9]) };
}
