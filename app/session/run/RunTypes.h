#pragma once

#include "ClippingCheck.h"

#include <juce_core/juce_core.h>
#include <juce_myModule/juce_myModule.h>

#include <optional>
#include <vector>

//==============================================================================
/** One file of a run as the listeners and the log see it: what the helper knew of it, with
    index and total counted over the whole run. */
struct FileReport
{
    juce::FFMpegHelper::ProgressInfo progress;

    /** Valid in fileEnded: its command exited with 0 and left a canonical WAV. */
    bool converted = false;

    /** Valid in fileEnded: why the session itself did not let the file be converted (its
        output would not fit, or could not be given its name); empty when FFmpeg's outcome
        tells why. */
    juce::String notConvertedBecause;

    /** Valid in fileEnded for a converted file: whether its samples clipped, and by how much. */
    ClippingCheck::Result clipping;

    /** The input had several audio streams: the one FFmpeg converted. */
    std::optional<juce::AudioStreamChoice> audioStream;
};

//==============================================================================
/** What became of one playlist of a run (PlaylistStep). */
struct PlaylistOutcome
{
    juce::String input;    ///< the list's line (a path text)
    juce::String playlist; ///< the list's line, as it can be shown
    juce::String output;   ///< where it goes (a path text); empty when that is not known

    /** It stands there rewritten for this run: written now, or already so (unchanged). */
    bool written = false;
    bool unchanged = false;

    int entries = 0; ///< entries it holds
    int leftOut = 0; ///< entries left out

    /** The entries left out, "entry (why)" each, translated. */
    juce::StringArray leftOutEntries;

    /** Why it was not written, translated; empty when it was. */
    juce::String notWrittenBecause;
};

//==============================================================================
/** The counts of a finished run. */
struct RunSummary
{
    int total = 0;        ///< commands the run had queued
    int converted = 0;    ///< files that ended converted
    int notConverted = 0; ///< files that ended without a usable output, and list lines
                          ///< that could not be queued
    int skipped = 0;      ///< list lines left out because another command converts the file
    int upToDate = 0;     ///< files left out because their output is up to date
    int leftQueued = 0;   ///< commands not started because of a Stop; they run first next time
    bool stopped = false; ///< Stop was pressed during the run
    int clipped = 0;      ///< converted files whose samples clipped

    /** The chosen output folder, once everything written to it is on its disk (so that
        a card can be removed); empty for outputs beside the files, or when the flush
        failed (flushError says why). */
    juce::String flushedFolder;
    juce::String flushError;

    /** A folder the run wrote into that the player will not play in order, and why (empty
        when nothing more is known than that its order could not be put right). */
    struct FolderOutOfOrder
    {
        juce::String folder;
        juce::String reason;
    };

    /** The folders the run wrote into that are left out of the player's order: while one
        is, the card is not said to be ready to be removed. */
    std::vector<FolderOutOfOrder> foldersOutOfOrder;

    /** The chosen folder is on a card (a FAT or exFAT file system), which the user may want
        to remove once everything is written. */
    bool onACard = false;

    /** Every playlist among the run's inputs, in list order: written or not, and why. */
    std::vector<PlaylistOutcome> playlists;

    /** The playlists that were not written. */
    int playlistsNotWritten() const noexcept
    {
        int count = 0;

        for (const auto& playlist : playlists)
            count += playlist.written ? 0 : 1;

        return count;
    }

    /** True when every file of the run was converted and nothing was stopped. */
    bool allConverted() const noexcept { return !stopped && notConverted == 0; }

    /** Every input the run accounts for: converted, up to date, not converted (list lines
        that could not be queued included) or not started; a line naming a file that another
        command converts is not counted again.
    */
    int inputs() const noexcept { return converted + upToDate + notConverted + leftQueued; }
};

//==============================================================================
/** Where a run's preparation stands, from Start to its first FFmpeg: the output folder
    claimed and what a killed run left there finished (starting), the list's files looked up
    (reading), the inputs described by FFmpeg for the room check (weighing), the output
    folders made (makingFolders). */
struct RunPreparation
{
    enum class Stage
    {
        starting,
        reading,
        weighing,
        makingFolders
    };

    Stage stage = Stage::starting;
    int done = 0;  ///< files or folders of the stage done so far
    int total = 0; ///< of how many (0 for starting)
};

//==============================================================================
/** Where a whole run stands: for the progress line when several files convert at once. */
struct RunProgress
{
    struct RunningFile
    {
        juce::String inputPath;
        double fraction = 0.0; ///< 0 to 1, from FFmpeg's time and the file's duration
    };

    int total = 0; ///< every input the run counts at its end: its commands and settledAtStart
    int ended = 0; ///< files finished, converted or not, settledAtStart among them

    std::vector<RunningFile> running;
    double elapsedSeconds = 0.0;

    /** Of the ended files, those converted that wait for the files before them in their
        folder to take their names (on a card, in the player's order). */
    int waiting = 0;

    /** FFmpegs at work on the running files: fewer than the files where short files share
        one (0: not told). */
    int commandsRunning = 0;

    /** Inputs the run settled before its first FFmpeg: list lines not converted, files up to
        date. Done from the start; no part of the pace. */
    int settledAtStart = 0;

    /** Finished files plus each running file's fraction, over the total; 0 to 1. */
    double overallFraction() const;

    /** Seconds the run will still take at its pace so far; nothing while too little is
        known to say (the first 5 seconds, or before 2 % of its commands' work is done).
    */
    std::optional<double> secondsLeft() const;
};
