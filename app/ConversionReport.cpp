/*
 * Builds the log and progress texts for a conversion and decides whether a file counts as
 * converted. The texts come from the helper's progress record, with the fixed words passed through
 * juce::translate. A file passes fileWasConverted when its command succeeded and the output has a
 * 44-byte WAV header whose sizes match the file's length; endItemLogText takes that verdict as a
 * parameter instead of testing the file again.
 */
#include "ConversionReport.h"
#include "Localisation.h"

#include <cmath>

namespace ConversionReport
{
std::optional<double> percentOf (float time, float duration)
{
    // Written as a negated comparison so that a NaN duration is refused along with zero and
    // negative ones.
    if (!(duration > 0.0f) || !std::isfinite (duration) || !std::isfinite (time))
        return std::nullopt;

    const float percent = time * 100.0f / duration;

    // Finite inputs can still overflow a float when the time is multiplied by 100.
    if (!std::isfinite (percent))
        return std::nullopt;

    return (double) percent;
}

juce::String progressLine (const juce::FFMpegHelper::ProgressInfo& progress, bool withPercentage)
{
    const auto percent = withPercentage ? percentOf (progress.time, progress.duration) : std::nullopt;

    const auto counts =
        percent.has_value()
            ? juce::String::formatted (" %d/%d %.0f%% ", progress.index, progress.total, *percent)
            : juce::String::formatted (" %d/%d ", progress.index, progress.total);

    return juce::translate ("converting:") + counts + progress.inputPath;
}

juce::String startItemLogText (const juce::FFMpegHelper::ProgressInfo& progress)
{
    return juce::translate ("converting:") + " " + progress.inputPath + " => " + progress.outputPath + "\n";
}

namespace
{
juce::uint32 readLittleEndian32 (const char* bytes) { return juce::ByteOrder::littleEndianInt (bytes); }
} // namespace

bool isCanonicalWav (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (!in.openedOk())
        return false;

    const auto length = in.getTotalLength();

    // The RIFF size field has 32 bits and leaves out the first 8 bytes of the file, so a longer
    // file cannot state its size.
    if (length < 44 || length - 8 > (juce::int64) 0xffffffffu)
        return false;

    char header[44];

    if (in.read (header, 44) != 44)
        return false;

    const auto formatTag = juce::ByteOrder::littleEndianShort (header + 20);

    // An odd "data" size (24-bit mono, an odd number of samples) is followed by the pad byte
    // that RIFF asks for, which the size does not count.
    const auto dataSize = (juce::int64) readLittleEndian32 (header + 40);

    // With 3 data bytes the file is 48 bytes long: the RIFF size must be 40, and 3 + 1 must equal
    // 48 - 44.
    return std::memcmp (header, "RIFF", 4) == 0 && std::memcmp (header + 8, "WAVE", 4) == 0
           && std::memcmp (header + 12, "fmt ", 4) == 0 && readLittleEndian32 (header + 16) == 16
           && (formatTag == 1 || formatTag == 3) && std::memcmp (header + 36, "data", 4) == 0
           && (juce::int64) readLittleEndian32 (header + 4) == length - 8
           && dataSize + (dataSize & 1) == length - 44;
}

bool fileWasConverted (const juce::FFMpegHelper::ProgressInfo& progress)
{
    return progress.outcome.succeeded() && isCanonicalWav (juce::File (progress.outputPath));
}

juce::String describeOutcome (const juce::CommandOutcome& outcome)
{
    return LocalisableText{
        outcome.describeKey(),
        { juce::String (outcome.describedNumber()) }
    }.translated();
}

juce::String endItemLogText (const juce::FFMpegHelper::ProgressInfo& progress, bool converted)
{
    if (converted)
        return juce::translate ("file_converte_ok") + "\n\n";

    // A command that succeeded gets here when the header check failed, so the reason names the
    // file and not the outcome.
    const auto why = progress.outcome.succeeded() ? juce::translate ("no valid WAV file was written")
                                                  : describeOutcome (progress.outcome);

    auto text = juce::translate ("Not converted") + " (" + why + ")";

    if (progress.lastOutputLine.isNotEmpty())
        text << ": " << progress.lastOutputLine;

    return text + "\n\n";
}
} // namespace ConversionReport
