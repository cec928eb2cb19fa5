/*
 * Turns the state and results of a conversion run into translated text for the log, the progress
 * line and the run's closing message; it changes nothing and keeps no state. During a run,
 * preparationLine and runProgressLine tell how far it is, while startItemLogText and
 * endItemLogText make the log block of one file. whyNotConverted picks the most telling cause of a
 * failure and is shared by the log and by callers that want the bare reason. At the end,
 * runEndText joins the count with the clipping, playlist and flush sentences. fileWasConverted is
 * the exception: it decides a result, and reads the output file to do so.
 */
#include "ConversionReport.h"
#include "ConversionSession.h"
#include "Localisation.h"
#include "OutputRoom.h"

#include <cmath>
#include <cstring>

namespace ConversionReport
{
// Empty when no sensible share exists. 30 of 120 seconds gives 25. The result is not held to 100:
// a time past the duration gives more.
std::optional<double> percentOf (float time, float duration)
{
    // Written as "not greater than zero" so that a NaN duration is refused along with zero and
    // negative ones: a comparison with NaN is false.
    if (!(duration > 0.0f) || !std::isfinite (duration) || !std::isfinite (time))
        return std::nullopt;

    const float percent = time * 100.0f / duration;

    // Finite inputs can still overflow a float: a time of 1e37 times 100 is past its largest value
    // and becomes infinite.
    if (!std::isfinite (percent))
        return std::nullopt;

    return (double) percent;
}

// With file 3 of 10 at a quarter of its length, the middle part reads " 3/10 25% "; when the
// percentage is not wanted or not known, it is " 3/10 ". The input path is appended, not passed
// through the format, so a "%" in a file name does no harm.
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
    auto text =
        juce::translate ("converting:") + " " + progress.inputPath + " => " + progress.outputPath + "\n";

    // A name the run had to change (a stem two inputs share, a name that is no UTF-8 text or
    // one the card would not take) is said plainly: the user looks for the input's name.
    const juce::File input (progress.inputPath), output (progress.outputPath);

    // The expected name is the input's with its extension exchanged: "song.flac" should give
    // "song.wav", so "song_2.wav" earns the extra line. With no output path there is nothing to
    // compare.
    if (progress.outputPath.isNotEmpty()
        && output.getFileName() != input.getFileNameWithoutExtension() + ".wav")
        text << LocalisableText{ "The output's name differs from the input's: %1", { output.getFileName() } }
                    .translated()
             << "\n";

    return text;
}

// FFmpeg's success alone is not enough: the file at writtenPath must also be a canonical WAV. That
// test comes last, so the file is not looked at after a failure.
bool fileWasConverted (const juce::FFMpegHelper::ProgressInfo& progress)
{
    // A file this program wrote itself counts only once it was read back whole.
    if (progress.outputStreamed && progress.streamed.verdict != juce::OutputPump::Result::Verdict::written)
        return false;

    return progress.outcome.succeeded()
           && juce::CanonicalWav::isCanonical (juce::File (progress.writtenPath()));
}

// An empty text means that the write itself has nothing to tell, and whyNotConverted then falls
// back on FFmpeg's outcome. That is so for outputs that were not streamed, whose streamed fields
// are not consulted.
juce::String whyNotWritten (const juce::FFMpegHelper::ProgressInfo& progress)
{
    using Verdict = juce::OutputPump::Result::Verdict;

    if (!progress.outputStreamed)
        return {};

    const auto systemReason = juce::String (std::strerror (progress.streamed.errorNumber));

    switch (progress.streamed.verdict)
    {
        // A full target is told before the general case, since the system's own words would send
        // the user looking for a problem with permissions.
        case Verdict::couldNotWrite:
            // "Operation not permitted" is all fusefat says of a full card.
            if (progress.streamed.targetFull)
                return LocalisableText{
                    "the card is full: %1 were written before it refused more",
                    { OutputRoom::sizeText (progress.streamed.bytesWritten) }
                }.translated();

            return LocalisableText{
                "the output could not be written: %1",
                { progress.outputPath + ": " + systemReason }
            }.translated();
        // Here the write and the reading back both worked and only the bytes disagree, so there is
        // no system error to quote.
        case Verdict::notKept:
            return juce::translate ("the card did not keep what was written: read back, its bytes differ");
        case Verdict::unreadable:
            return LocalisableText{
                "the output could not be read back: %1",
                { progress.outputPath + ": " + systemReason }
            }.translated();
        // Blamed on the stream only if FFmpeg says it succeeded. After a failed command the
        // missing WAV is just a consequence, and the empty text lets the command's own outcome be
        // told.
        case Verdict::notWav:
            return progress.outcome.succeeded() ? juce::translate ("FFmpeg wrote no WAV stream")
                                                : juce::String();
        // No text for these: written is no failure, and whyNotConverted deals with an output too
        // large before it asks here. They are listed by name instead of under a default, so that a
        // compiler can warn about a verdict added later.
        case Verdict::written:
        case Verdict::tooLarge:
        case Verdict::abandoned: break;
    }

    return {};
}

// The outcome supplies both the text key and the number put in place of its %1.
juce::String describeOutcome (const juce::CommandOutcome& outcome)
{
    return LocalisableText{
        outcome.describeKey(),
        { juce::String (outcome.describedNumber()) }
    }.translated();
}

namespace
{
/** The outcome and FFmpeg's reason line, "(" and ")" around the outcome or not. */
juce::String whyNotConverted (const juce::FFMpegHelper::ProgressInfo& progress, bool outcomeInParentheses)
{
    // Only the cause goes inside the parentheses. FFmpeg's reason line is added after them, so the
    // log reads "(cause): reason line" and the bare form "cause: reason line".
    const auto enclose = [outcomeInParentheses] (const juce::String& text)
    { return outcomeInParentheses ? "(" + text + ")" : text; };

    // A WAV's sizes are 32-bit: FFmpeg writes such an output to its end, warns that it is
    // broken and succeeds; the rewrite leaves it as it is.
    if (progress.outputTooLarge)
        return enclose (LocalisableText{
            "the output would be larger than the %1 a WAV file can hold",
            { "4 GiB" } }.translated());

    // What went wrong with the file itself says more than FFmpeg's broken pipe.
    if (const auto written = whyNotWritten (progress); written.isNotEmpty())
        return enclose (written);

    // Reached when neither the size nor the write explains the failure. A command that succeeded
    // must then have left a file that is no valid WAV; otherwise its exit is described.
    auto text = enclose (progress.outcome.succeeded() ? juce::translate ("no valid WAV file was written")
                                                      : describeOutcome (progress.outcome));

    if (progress.reasonLine.isNotEmpty())
        text << ": " << progress.reasonLine;

    return text;
}
} // namespace

// A reason set on the report itself goes before anything read from the progress, but only for a
// file that was not converted.
juce::String endItemLogText (const FileReport& file)
{
    if (!file.converted && file.notConvertedBecause.isNotEmpty())
        return juce::translate ("Not converted") + " (" + file.notConvertedBecause + ")\n\n";

    const auto clipping = file.converted ? ClippingCheck::logLine (file.clipping) : juce::String();

    // The verdict's text ends in an empty line, which would part the clipping line from it; it is
    // trimmed off and put back after the clipping line, so both stay in one block.
    if (clipping.isNotEmpty())
        return endItemLogText (file.progress, file.converted).trimEnd() + "\n" + clipping + "\n\n";

    return endItemLogText (file.progress, file.converted);
}

juce::String replacedOutputText (const juce::String& outputPath, const juce::String& earlierInput)
{
    return LocalisableText{
        "replaces %1, converted earlier from %2",
        { juce::File (outputPath).getFileName(), earlierInput }
    }.translated();
}

// With three streams, the second chosen and both details known, this gives "3 audio streams:
// converted stream 2 (eng, stereo)". An unknown language or channel layout is dropped before
// joining, so no stray comma or empty parentheses appear.
juce::String audioStreamText (const juce::AudioStreamChoice& choice)
{
    juce::StringArray details;
    details.add (choice.language);
    details.add (choice.channels);
    details.removeEmptyStrings();

    auto text = LocalisableText{
        "%1 audio streams: converted stream %2",
        { juce::String (choice.audioStreams), juce::String (choice.chosen) }
    }.translated();

    if (!details.isEmpty())
        text << " (" << details.joinIntoString (", ") << ")";

    if (choice.isDefault)
        text << juce::translate (", the default");

    return text;
}

// The same order of reasons as in the log's text, but without parentheses, for a place where the
// reason stands alone.
juce::String whyNotConverted (const FileReport& file)
{
    return file.notConvertedBecause.isNotEmpty() ? file.notConvertedBecause
                                                 : whyNotConverted (file.progress, false);
}

juce::String endItemLogText (const juce::FFMpegHelper::ProgressInfo& progress, bool converted)
{
    if (converted)
        return juce::translate ("file_converte_ok") + "\n\n";

    return juce::translate ("Not converted") + " " + whyNotConverted (progress, true) + "\n\n";
}

juce::String preparationLine (const RunPreparation& preparation)
{
    // Thousands apart, as a long list's counts are read at a glance.
    const auto count = [] (int number)
    {
        // A negative count is shown as 0, which also keeps a minus sign out of the grouping below.
        auto digits = juce::String (juce::jmax (0, number));

        // Works from the right, so the commas already set do not shift the places still to come:
        // "1234567" becomes "1234,567" at 4, then "1,234,567" at 1. Three digits or fewer start at
        // 0 or below and stay as they are.
        for (auto at = digits.length() - 3; at > 0; at -= 3)
            digits = digits.substring (0, at) + "," + digits.substring (at);

        return digits;
    };

    const char* text = nullptr;

    switch (preparation.stage)
    {
        case RunPreparation::Stage::reading: text = "Preparing: %1 of %2 files read"; break;
        case RunPreparation::Stage::weighing: text = "Preparing: %1 of %2 files weighed"; break;
        case RunPreparation::Stage::makingFolders: text = "Preparing: %1 of %2 output folders made"; break;
        case RunPreparation::Stage::starting: break;
    }

    // The starting stage has nothing to count, and a total of 0 would read as "0 of 0": both get
    // the plain sentence.
    if (text == nullptr || preparation.total <= 0)
        return juce::translate ("Preparing the run");

    return LocalisableText{ text, { count (preparation.done), count (preparation.total) } }.translated();
}

// Built from left to right: files ended, files waiting, overall share, time left, how files share
// FFmpeg runs, then names. Parts that do not apply are left out together with their separator.
juce::String runProgressLine (const RunProgress& progress)
{
    auto line = juce::translate ("converting:")
                + juce::String::formatted (" %d/%d ", progress.ended, progress.total)
                + juce::translate ("done");

    // Otherwise a user would look in vain for their blocks in the log, or their files on the card.
    if (progress.waiting > 0)
        line << " "
             << LocalisableText{
                    "(%1 of them waiting for the files before them)",
                    { juce::String (progress.waiting) }
                }.translated();

    line << juce::String::formatted (", %.0f%%", progress.overallFraction() * 100.0);

    if (const auto left = progress.secondsLeft())
    {
        // Rounded to whole minutes: 100 seconds gives "about 2 min left", 45 seconds still gives
        // 1, and 20 seconds rounds to 0 and takes the other wording.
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
        // Tested before a name is added, so it fires on the fifth file: with six in work, four
        // names and "and 2 more" are shown. With exactly four, all are named and no tail follows.
        if (names.size() == namesShown && (int) progress.running.size() > namesShown)
        {
            names.add (LocalisableText{ "and %1 more",
                                        { juce::String ((int) progress.running.size() - namesShown) } }
                           .translated());
            break;
        }

        names.add (juce::File (file.inputPath).getFileName());
    }

    // Short files share an FFmpeg: the line says so, so that the count of files in work is
    // not read as the number converting at once.
    const auto files = (int) progress.running.size();

    // Said only when there are more files than commands, as five files in two commands. With one
    // file to a command the names alone tell it.
    if (progress.commandsRunning > 0 && files > progress.commandsRunning)
        line << ": "
             << LocalisableText{
                    progress.commandsRunning == 1
                        ? "%1 files in 1 FFmpeg run, short files together"
                        : "%1 files in %2 FFmpeg runs at once, short files together",
                    { juce::String (files), juce::String (progress.commandsRunning) }
                }.translated();

    if (!names.isEmpty())
        line << ": " << names.joinIntoString (", ");

    return line;
}

// Each combination has a whole sentence as its key, so a translation may order the words as its
// language needs. With 3 up to date and a stop, it reads "5 of 12 converted, 3 up to date,
// stopped".
juce::String convertedCountText (int converted, int inputs, bool stopped, int upToDate)
{
    if (upToDate > 0)
        return LocalisableText{
            stopped ? "%1 of %2 converted, %3 up to date, stopped" : "%1 of %2 converted, %3 up to date",
            { juce::String (converted), juce::String (inputs), juce::String (upToDate) }
        }.translated();

    return LocalisableText{
        stopped ? "%1 of %2 converted, stopped" : "%1 of %2 converted",
        { juce::String (converted), juce::String (inputs) }
    }.translated();
}

// The tail is built from its end: each later part is put in front of what is there. It therefore
// reads clipped files, then playlists, then the flush, with a sentence break before each part
// present. A new part's place in this function decides its place in the text, in reverse.
juce::String runEndText (const RunSummary& summary)
{
    const auto flushed = flushText (summary);
    // The sentence break is the language's own: "。" in Chinese.
    auto tail = flushed.isNotEmpty() ? juce::translate (". ") + flushed : juce::String();

    if (const auto playlists = playlistsText (summary); playlists.isNotEmpty())
        tail = juce::translate (". ") + playlists + tail;

    // A clipped file is converted, so the run can be "all done": the line says what to look at.
    if (summary.clipped > 0)
        tail = juce::translate (". ")
               + LocalisableText{ "Files clipped: %1 (see the log)", { juce::String (summary.clipped) } }
                     .translated()
               + tail;

    // Files up to date count towards "all done", but are named apart, so that a run that converted
    // few or none does not seem to have done the whole list.
    if (summary.allConverted() && summary.upToDate > 0)
        return LocalisableText{
            "all done (%1 converted, %2 up to date)",
            { juce::String (summary.converted), juce::String (summary.upToDate) }
        }.translated()
               + tail;

    if (summary.allConverted())
        return juce::translate ("all done") + tail;

    return juce::translate ("file_not_converted") + " ("
           + convertedCountText (summary.converted, summary.inputs(), summary.stopped, summary.upToDate) + ")"
           + tail;
}

// An empty text when the run had no playlists, which runEndText takes as a sign to add no
// sentence.
juce::String playlistsText (const RunSummary& summary)
{
    // One already as the run would write it is counted as up to date, as files are.
    int written = 0, entries = 0, leftOut = 0, upToDate = 0;

    for (const auto& playlist : summary.playlists)
        if (playlist.written && playlist.unchanged)
            ++upToDate;
        else if (playlist.written)
        {
            // Entries and omissions are summed over playlists written anew only, so the figures in
            // the parentheses match the count before them.
            ++written;
            entries += playlist.entries;
            leftOut += playlist.leftOut;
        }

    juce::StringArray parts;

    if (written > 0)
        parts.add (
            LocalisableText{ "Playlists written: %1 (entries: %2, left out: %3)",
                             { juce::String (written), juce::String (entries), juce::String (leftOut) } }
                .translated());

    if (upToDate > 0)
        parts.add (LocalisableText{ "Playlists up to date: %1", { juce::String (upToDate) } }.translated());

    if (const auto notWritten = summary.playlistsNotWritten(); notWritten > 0)
        parts.add (LocalisableText{ "Playlists not written: %1 (see the log)", { juce::String (notWritten) } }
                       .translated());

    return parts.joinIntoString ("; ");
}

// A folder without a reason stands bare: two folders give "A (reason); B".
juce::String foldersOutOfOrderText (const RunSummary& summary)
{
    juce::StringArray folders;

    for (const auto& left : summary.foldersOutOfOrder)
        folders.add (left.reason.isEmpty() ? left.folder : left.folder + " (" + left.reason + ")");

    return folders.joinIntoString ("; ");
}

// The order of the cases carries the promise that the card can be removed: folders out of order
// are dealt with before any wording that makes it. onACard changes the wording about removal
// alone, not which case is chosen. A new case must keep this order.
juce::String flushText (const RunSummary& summary)
{
    const bool everyFolderInOrder = summary.foldersOutOfOrder.empty();
    const auto& folder = summary.flushedFolder;

    // An empty folder means that no finished flush can be reported: with an error the user is
    // warned, without one there is nothing to say. The error is not looked at when a folder is
    // set, so a failed flush has to come with the folder empty.
    if (folder.isEmpty())
        return summary.flushError.isEmpty()
                   ? juce::String()
                   : LocalisableText{
                         "Writing to the output folder could not be finished (%1): do not remove the card yet",
                         { summary.flushError }
                     }.translated();

    // "Can be removed" only when it is true: everything the run wrote is on the card, and
    // every folder it wrote into plays in order. A file that failed leaves the card whole.
    if (summary.allConverted())
    {
        if (everyFolderInOrder)
            return LocalisableText{
                summary.onACard ? "Everything is written to %1 and the card can be removed"
                                : "Everything is written to %1",
                { folder }
            }.translated();

        return LocalisableText{
            summary.onACard ? "Everything is written to %1, but these folders are not in the player's "
                              "order: %2; do not remove the card yet"
                            : "Everything is written to %1, but these folders are not in the player's "
                              "order: %2",
            { folder, foldersOutOfOrderText (summary) }
        }.translated();
    }

    // The count stands before it: this says where the files are and whether the card may go.
    if (!everyFolderInOrder)
        return LocalisableText{
            // Comes before the cases for no converted file, so the warning about the order is not
            // lost when nothing new was written.
            summary.onACard ? "The files converted are written to %1, but these folders are not in "
                              "the player's order: %2; do not remove the card yet"
                            : "The files converted are written to %1, but these folders are not in "
                              "the player's order: %2",
            { folder, foldersOutOfOrderText (summary) }
        }.translated();

    // The files up to date are there already: "no file" would read as an empty folder.
    if (summary.converted == 0 && summary.upToDate > 0)
        return LocalisableText{
            summary.onACard ? "Nothing new is written to %1; the card can be removed"
                            : "Nothing new is written to %1",
            { folder }
        }.translated();

    // By now nothing was up to date either, as the case above has taken those runs.
    if (summary.converted == 0)
        return LocalisableText{
            summary.onACard ? "No file is written to %1; the card can be removed"
                            : "No file is written to %1",
            { folder }
        }.translated();

    return LocalisableText{
        summary.onACard ? "The files converted are written to %1 and the card can be "
                          "removed; the others are not on it"
                        : "The files converted are written to %1; the others are not",
        { folder }
    }.translated();
}

// The verdict is translated once, not per line, as a list can be long. The empty line at the end
// closes the block.
juce::String upToDateLogText (const juce::StringArray& lines)
{
    juce::String text;
    const auto verdict = juce::translate ("Up to date") + ": ";

    for (const auto& line : lines)
        text << verdict << line << "\n";

    return text + "\n";
}

// One file has a sentence of its own, not a number put into the plural one, since the verb changes
// with it.
juce::String queuedByTheStoppedRunText (int lines)
{
    return lines == 1
               ? juce::translate (
                   "1 file of the list was left by the stopped run: it is converted first, once")
               : LocalisableText{
                     "%1 files of the list were left by the stopped run: they are converted first, once",
                     { juce::String (lines) }
                 }.translated();
}

juce::String skippedInputLogText (const ConversionCommand::SkippedInput& skipped)
{
    // A line that another command converts is no failure, so it must not carry the verdict a user
    // would search the log for.
    const auto verdict = juce::translate (skipped.convertedByAnotherCommand ? "Skipped" : "Not converted");

    return verdict + ": " + skipped.line + "\n  (" + skipped.reason + ")\n\n";
}
} // namespace ConversionReport

namespace ConversionReport
{
// Only the last part of the path is shown, to keep the button short: "/media/card/Music" reads
// "Output: Music". An empty folder means that no folder was chosen.
juce::String outputFolderButtonText (const juce::String& folder)
{
    if (folder.isEmpty())
        return juce::translate ("Output: beside each file");

    return juce::translate ("Output:") + " " + juce::File (folder).getFileName();
}
} // namespace ConversionReport

namespace ConversionReport
{
namespace
{
// clang-format off
const char* const ffmpegMissingLogKey = "ffmpeg file is not exists. \nYou can download FFMPEG from:\nhttps://ffmpeg.org/download.html";
// These texts are lookup keys for juce::translate, which returns the key itself if it finds no
// translation. Changing even one letter, the spelling included, parts a key from its translations,
// so both have to be changed together.
const char* const ffmpegMissingInfoKey = "FFmpeg was not found. Install it (on Debian: apt install ffmpeg) or download it from https://ffmpeg.org/download.html";
// clang-format on
} // namespace

juce::String ffmpegMissingLogText() { return juce::translate (ffmpegMissingLogKey); }

juce::String ffmpegMissingInfoText() { return juce::translate (ffmpegMissingInfoKey); }
} // namespace ConversionReport
