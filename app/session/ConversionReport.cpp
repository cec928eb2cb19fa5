/*
 * Builds the translated text shown and logged while audio files are converted: a line per progress
 * step, start and end entries per file, a line for the whole run, and its closing summary. The
 * functions keep no state; each works from the progress, outcome or summary passed in. The verdict
 * for a file is taken separately from its wording, so a caller passes the result of the file check
 * into the end-of-item text.
 */
#include "ConversionReport.h"
#include "ConversionSession.h"
#include "Localisation.h"

#include <cmath>

namespace ConversionReport
{
std::optional<double> percentOf (float time, float duration)
{
    // The negated comparison also rejects a NaN duration, which a plain "duration <= 0" test would
    // let through to the division.
    if (!(duration > 0.0f) || !std::isfinite (duration) || !std::isfinite (time))
        return std::nullopt;

    const float percent = time * 100.0f / duration;

    // Finite inputs can still overflow float in the multiplication: a time of 1e37 times 100
    // becomes infinity. A time of 30 in a duration of 120 gives 25; a time past the duration gives
    // more than 100, as nothing is clamped.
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

    // The path is joined on after formatting, so a percent sign in a file name is never read as a
    // format specifier.
    return juce::translate ("converting:") + counts + progress.inputPath;
}

juce::String startItemLogText (const juce::FFMpegHelper::ProgressInfo& progress)
{
    return juce::translate ("converting:") + " " + progress.inputPath + " => " + progress.outputPath + "\n";
}

bool fileWasConverted (const juce::FFMpegHelper::ProgressInfo& progress)
{
    // Success alone is not enough: the written file must also pass the WAV check, which runs only
    // after a successful outcome.
    return progress.outcome.succeeded()
           && juce::CanonicalWav::isCanonical (juce::File (progress.writtenPath()));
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

    // A successful outcome can still arrive here with converted false, so the reason then names
    // the output file instead of the command.
    const auto why = progress.outcome.succeeded() ? juce::translate ("no valid WAV file was written")
                                                  : describeOutcome (progress.outcome);

    auto text = juce::translate ("Not converted") + " (" + why + ")";

    if (progress.lastOutputLine.isNotEmpty())
        text << ": " << progress.lastOutputLine;

    return text + "\n\n";
}

juce::String runProgressLine (const RunProgress& progress)
{
    auto line =
        juce::translate ("converting:") + juce::String::formatted (" %d/%d ", progress.ended, progress.total)
        + juce::translate ("done") + juce::String::formatted (", %.0f%%", progress.overallFraction() * 100.0);

    if (const auto left = progress.secondsLeft())
    {
        // Rounds to whole minutes: 100 seconds gives 2, while 20 seconds gives 0 and takes the
        // "less than a minute" wording.
        const auto minutes = juce::roundToInt (*left / 60.0);
        line << ", "
             << (minutes >= 1
                     ? LocalisableText{ "about %1 min left", { juce::String (minutes) } }.translated()
                     : juce::translate ("less than a minute left"));
    }

    // A group of short files puts dozens in work at once: the line names a few.
    constexpr int namesShown = 4;
    juce::StringArray names;
    for (const auto& file : progress.running)
    {
        // With six files running, four are named and the fifth pass adds "and 2 more"; with
        // exactly four, no suffix appears.
        if (names.size() == namesShown && (int) progress.running.size() > namesShown)
        {
            names.add (LocalisableText{ "and %1 more",
                                        { juce::String ((int) progress.running.size() - namesShown) } }
                           .translated());
            break;
        }

        names.add (juce::File (file.inputPath).getFileName());
    }

    if (!names.isEmpty())
        line << ": " << names.joinIntoString (", ");

    return line;
}

juce::String convertedCountText (int converted, int inputs, bool stopped)
{
    // The whole phrase is one translation key, so a translation can reorder the numbers; %1 must
    // stay the converted count.
    return LocalisableText{
        stopped ? "%1 of %2 converted, stopped" : "%1 of %2 converted",
        { juce::String (converted), juce::String (inputs) }
    }.translated();
}

juce::String runEndText (const ConversionSession::RunSummary& summary)
{
    if (summary.allConverted())
        return juce::translate ("all done");

    return juce::translate ("file_not_converted") + " ("
           + convertedCountText (summary.converted, summary.inputs(), summary.stopped) + ")";
}

juce::String skippedInputLogText (const ConversionCommand::SkippedInput& skipped)
{
    const auto verdict = juce::translate (skipped.convertedByAnotherCommand ? "Skipped" : "Not converted");

    return verdict + ": " + skipped.line + "\n  (" + skipped.reason + ")\n\n";
}
} // namespace ConversionReport
