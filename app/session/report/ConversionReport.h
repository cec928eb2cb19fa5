#pragma once

#include "ConversionCommand.h"
#include "RunTypes.h"

#include <juce_myModule/juce_myModule.h>
#include <optional>

/**
    What the panel shows about a conversion: the progress line, the percentage and the
    verdict on each finished file. Pure functions, callable from any thread.
*/
namespace ConversionReport
{
/** time as a percentage of duration, or nothing when duration gives no finite result
    (0, negative, NaN), so that "inf" or "nan" is never shown. Not clamped: FFmpeg may
    report a time past the duration. */
std::optional<double> percentOf (float time, float duration);

/** "Converting: 2/3 40% /path" (the percentage only when there is one). */
juce::String progressLine (const juce::FFMpegHelper::ProgressInfo& progress, bool withPercentage);

/** The log entry at the start of a file: "Converting: in => out" and a line feed. */
juce::String startItemLogText (const juce::FFMpegHelper::ProgressInfo& progress);

/** The log entry at the end of a file as the session reports it: the session's own reason
    when it has one, otherwise endItemLogText of its progress. */
juce::String endItemLogText (const FileReport& file);

/** The line in a converted file's block when its output replaced one that an earlier run
    converted from another input (a file of another folder, or of a name the card cannot
    hold): "replaces a_b.wav, converted earlier from /music/d1/a_b.mp3". */
juce::String replacedOutputText (const juce::String& outputPath, const juce::String& earlierInput);

/** The line in a file's block when its input had several audio streams: "2 audio streams:
    converted stream 1 (eng, stereo), the default". */
juce::String audioStreamText (const juce::AudioStreamChoice& choice);

/** Why a file was not converted, as its log entry says it, without "Not converted" around
    it: "exit code 1: /music/a.mp3: Invalid data found when processing input". */
juce::String whyNotConverted (const FileReport& file);

/** A file counts as converted only when its command exited with status 0 and the file it
    wrote, read back after the rewrite, is a canonical WAV (juce::CanonicalWav::isCanonical). */
bool fileWasConverted (const juce::FFMpegHelper::ProgressInfo& progress);

/** Why a file whose output the program wrote itself (a streamed one) does not count,
    translated: it could not be written or read back, the card kept other bytes, or FFmpeg's
    stream was no WAV. Empty when nothing went wrong there. */
juce::String whyNotWritten (const juce::FFMpegHelper::ProgressInfo& progress);

/** The command's outcome in the installed language: "exit code 1" in English. */
juce::String describeOutcome (const juce::CommandOutcome& outcome);

/** The log entry at the end of a file: the success text, or why the file was not
    converted: the command's outcome and FFmpeg's line that names the cause
    (FFmpegReasonLine), or that the output would not fit in a WAV file. Ends with two line
    feeds. */
juce::String endItemLogText (const juce::FFMpegHelper::ProgressInfo& progress, bool converted);
/** The progress line of a run with several files at once: "Converting: 3/40 done, 45%,
    about 2 min left: a.mp3, b.flac" (the time left once the run can tell it; the file
    names of the files in work, the first four and "and 28 more" beyond).
*/
juce::String runProgressLine (const RunProgress& progress);

/** The progress line of a run that prepares, before its first FFmpeg: "Preparing: 1,200 of
    3,000 files weighed", or "Preparing the run" while no count is known. */
juce::String preparationLine (const RunPreparation& preparation);

/** "3 of 4 converted", or "3 of 4 converted, stopped" when a Stop ended the run, in the
    interface language; with files found up to date, "3 of 1000 converted, 997 up to date". */
juce::String convertedCountText (int converted, int inputs, bool stopped, int upToDate = 0);

/** What the info line and the log say when a run has ended: "all done", "all done (3
    converted, 997 up to date)" when files were up to date, or that some files were not
    converted, with the count of every input; then what became of the playlists
    (playlistsText). */
juce::String runEndText (const RunSummary& summary);

/** The run's playlists in one sentence: "Playlists written: 2 (entries: 24, left out: 3)",
    and "Playlists not written: 1 (see the log)"; empty for a run without playlists. */
juce::String playlistsText (const RunSummary& summary);

/** What the log says when Start finds no FFmpeg: where to download it, in the log's own
    words. */
juce::String ffmpegMissingLogText();

/** The same for the info line, on one line: how to install FFmpeg on Debian, or where to
    download it. */
juce::String ffmpegMissingInfoText();

/** The output folder control's text: "Output: beside each file", or the chosen folder's
    name. */
juce::String outputFolderButtonText (const juce::String& folder);

/** After a run into a chosen folder, in one sentence: where its files are and, onto a card,
    whether it can be removed. "Can be removed" only when it is true: everything the run
    wrote is on its disk, in every folder it wrote into in the player's order; a file that
    failed leaves the card whole, and the sentence, which follows the count, says only that
    the others are not on it. Otherwise it says not to remove the card yet, and why (the
    folders out of order, the flush that failed). Empty for a run beside the files. */
juce::String flushText (const RunSummary& summary);

/** The folders left out of the player's order, each with its reason when one is known:
    "/card/Album (a file could not be moved: Read-only file system)"; "; " between them. */
juce::String foldersOutOfOrderText (const RunSummary& summary);

/** The log entry of the files left out as up to date: "Up to date: line" for each, one a
    line, so that every name can be found in the log. Ends with two line feeds. */
juce::String upToDateLogText (const juce::StringArray& lines);

/** One line for the lines of the list whose files a stopped run left queued, which this run
    converts first: "308 files of the list were left by the stopped run: …". Translated. */
juce::String queuedByTheStoppedRunText (int lines);

/** The log entry of a list line that was not queued: "Not converted: line", or "Skipped:
    line" when another command converts the same file, then the reason in parentheses on
    a line of its own, indented. Ends with two line feeds. */
juce::String skippedInputLogText (const ConversionCommand::SkippedInput& skipped);
} // namespace ConversionReport
