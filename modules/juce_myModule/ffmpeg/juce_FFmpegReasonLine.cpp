#include <cstring>
#include <set>

namespace juce
{

namespace
{
/** Every error text a cause line may end in: the system's error descriptions as the C
    locale words them (FFmpeg runs with an empty environment) and FFmpeg's own.
*/
const std::set<String>& knownErrorTexts()
{
    static const std::set<String> texts = []
    {
        std::set<String> all;

        for (int error = 1; error < 256; ++error)
            if (const char* description = ::strerrordesc_np (error))
                all.insert (String::fromUTF8 (description));

        for (const char* text : { "Bitstream filter not found",
                                  "Internal bug, should not have happened",
                                  "Buffer too small",
                                  "Decoder not found",
                                  "Demuxer not found",
                                  "Encoder not found",
                                  "End of file",
                                  "Immediate exit requested",
                                  "Generic error in an external library",
                                  "Filter not found",
                                  "Invalid data found when processing input",
                                  "Muxer not found",
                                  "Option not found",
                                  "Not yet implemented in FFmpeg, patches welcome",
                                  "Protocol not found",
                                  "Stream not found",
                                  "Bug detected, please report the issue",
                                  "Unknown error occurred",
                                  "Experimental feature",
                                  "Input changed",
                                  "Output changed" })
            all.insert (text);

        return all;
    }();

    return texts;
}

/** Starts of the lines that describe, announce or count, and name no cause. */
constexpr const char* noisePrefixes[] = {
    "size=",           "frame=",       "video:",    "ffmpeg version", "built with", "configuration:",
    "Copyright",       "Input #",      "Output #",  "Metadata:",      "Duration:",  "Stream #",
    "Stream mapping:", "Chapters:",    "Chapter #", "Side data:",     "Press [q]",  "Guessed Channel Layout",
    "Program ",        "Enter command"
};

/** Closing lines that say that something failed but not what. */
constexpr const char* verdictTexts[] = { "Error marking filters as finished",
                                         "Exiting normally, received signal",
                                         "Received > 3 system signals",
                                         "Terminating thread with return code",
                                         "Consider increasing the value for the 'analyzeduration'",
                                         "Error while opening encoder for output stream" };

/** "libavutil      57. 28.100 / 57. 28.100": a library line of the version banner. */
bool isLibraryVersionLine (const String& line)
{
    if (!line.startsWith ("lib"))
        return false;

    const auto name = line.upToFirstOccurrenceOf (" ", false, false);
    const auto rest = line.fromFirstOccurrenceOf (" ", false, false).trimStart();

    return name.length() > 3 && name.containsOnly ("abcdefghijklmnopqrstuvwxyz") && rest.isNotEmpty()
           && CharacterFunctions::isDigit (rest[0]);
}

/** "encoder         : Lavf59.27.100", "major_brand: M4A ": an entry of a metadata block.
    Keys shorter than 16 characters are padded with blanks before the colon; longer ones
    are lower-case words.
*/
bool isMetadataEntry (const String& line)
{
    const int colon = line.indexOf (": ");

    if (colon <= 0)
        return false;

    const auto key = line.substring (0, colon);
    const auto bareKey = key.trimEnd();

    if (bareKey.isEmpty() || bareKey.containsAnyOf (" \t/[]()'\""))
        return false;

    return bareKey.length() < key.length() || bareKey.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789_-");
}

/** The line names an absolute path: it starts with one or holds one after a blank or a quote. */
bool namesAPath (const String& line)
{
    return line.startsWithChar ('/') || line.contains (" /") || line.contains ("'/");
}
} // namespace

//==============================================================================
String FFmpegReasonLine::errorTextOf (const String& line)
{
    const int separator = line.lastIndexOf (": ");

    if (separator < 0)
        return {};

    const auto tail = line.substring (separator + 2);
    return knownErrorTexts().count (tail) > 0 ? tail : String();
}

FFmpegReasonLine::Kind FFmpegReasonLine::classify (const String& line)
{
    if (errorTextOf (line).isNotEmpty())
        return Kind::cause;

    if (line.startsWith ("Conversion failed") || line.contains ("muxing overhead:")
        || isLibraryVersionLine (line) || isMetadataEntry (line))
        return Kind::noise;

    for (const auto* prefix : noisePrefixes)
        if (line.startsWith (prefix))
            return Kind::noise;

    for (const auto* verdict : verdictTexts)
        if (line.contains (verdict))
            return Kind::verdict;

    return Kind::plain;
}

void FFmpegReasonLine::clear()
{
    lastCause = {};
    lastCauseWithPath = {};
    lastPlain = {};
    lastVerdict = {};
    lastPartsPlain = {};
    causeExplanation = {};
}

void FFmpegReasonLine::add (const String& line)
{
    switch (classify (line))
    {
        case Kind::cause:
            lastCause = line;
            // The file the cause line names, and what the reader said instead of its word;
            // without the reader's address ("[mp3 @ 0x55ec98a63880] "), which differs in
            // every run.
            causeExplanation = errorTextOf (line) == "Invalid argument" && lastPartsPlain.isNotEmpty()
                                   ? line.dropLastCharacters ((int) std::strlen ("Invalid argument"))
                                         + lastPartsPlain.fromFirstOccurrenceOf ("] ", false, false)
                                   : String();

            if (namesAPath (line))
                lastCauseWithPath = line;

            break;

        case Kind::plain:
            lastPlain = line;

            // "[mp3 @ 0x55ec98a63880] ...": a demuxer, decoder or muxer speaking.
            if (line.startsWithChar ('[') && line.upToFirstOccurrenceOf ("]", false, false).contains (" @ "))
                lastPartsPlain = line;

            break;

        case Kind::verdict: lastVerdict = line; break;
        case Kind::noise: break;
    }
}

String FFmpegReasonLine::get() const
{
    if (causeExplanation.isNotEmpty())
        return causeExplanation;

    if (lastCause.isNotEmpty())
        return lastCauseWithPath.isNotEmpty() && errorTextOf (lastCauseWithPath) == errorTextOf (lastCause)
                   ? lastCauseWithPath
                   : lastCause;

    return lastPlain.isNotEmpty() ? lastPlain : lastVerdict;
}

String FFmpegReasonLine::pick (const StringArray& lines)
{
    FFmpegReasonLine reason;

    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();

        if (trimmed.isNotEmpty())
            reason.add (trimmed);
    }

    return reason.get();
}

} // namespace juce
