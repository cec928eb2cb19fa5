#pragma once

#include "ConversionCommand.h"

#include <juce_core/juce_core.h>

#include <vector>

struct RunPlan;

/**
    What a run would do, said before it does any of it (--dry-run, the window's Preview):
    the files it would convert and why, those up to date, the outputs it would move or
    remove, the files it would leave for the user, the lines it would not convert, and the
    room on each disk before and after. A plain value: filled from a RunPlan (fromPlan) or
    by any other planner, and said in the log's words (logText). Window-free; any thread.
*/
struct RunPreview
{
    /** Why a file would be converted. */
    enum class Why
    {
        newFile,            ///< no output of it stands yet
        inputChanged,       ///< its input changed since it was converted
        optionsChanged,     ///< the options changed since
        outputChanged,      ///< its output is gone, or was changed since
        noRecordYet,        ///< its output stands, but nothing was recorded of it
        recordUnusable,     ///< its record is of an earlier version, or cannot be read
        everyFileConverted, ///< its output stands and is written again (not only new and changed files)
        leftByAStoppedRun   ///< a stopped run left it queued: it is converted first
    };

    struct Conversion
    {
        juce::String input;  ///< as it can be shown
        juce::String output; ///< a path text
        Why why = Why::newFile;
        juce::String detail; ///< what changed, in the records' words; may be empty
    };

    struct Move
    {
        juce::String from, to;
    };

    /** The room on a disk that outputs go to: free now, and free once the run is done. */
    struct Room
    {
        juce::String place;
        juce::int64 freeNow = 0;
        juce::int64 freeAfter = 0;
        bool afterIsAtLeast = false; ///< freeAfter is the least there will be (not weighed exactly)
    };

    std::vector<Conversion> toConvert;
    juce::StringArray upToDate;
    std::vector<Move> toMove;
    juce::StringArray toRemove;
    juce::StringArray leftForTheUser; ///< files the program did not make, left as they are
    juce::StringArray playlists; ///< written once the files have ended, their entries pointing at the outputs
    juce::Array<ConversionCommand::SkippedInput> notConverted;
    std::vector<Room> room;
    juce::StringArray roomNotes; ///< a disk that cannot hold every output: what it holds
    juce::String recordsUnusable;

    /** A run stopped or killed earlier left work half done in the chosen folder (files
        waiting to be put in order, unfinished files): the next run finishes it. */
    bool aStoppedRunLeftWork = false;

    /** The preview was stopped before everything was looked at: it says so, and nothing else. */
    bool stopped = false;

    /** The plan's verdicts: its conversions (with the why of each from the records' reasons),
        those up to date, the lines it skips, the commands a stopped run left, the room. */
    static RunPreview fromPlan (const RunPlan& plan, bool onlyNewAndChangedFiles);

    /** In the log's words, section by section; empty sections say nothing. Translated. */
    juce::String logText() const;

    /** One line for the info line: what the preview found, and that nothing was changed. */
    juce::String summaryText() const;

    /** The words of a why, translated. */
    static juce::String whyText (Why why);
};
