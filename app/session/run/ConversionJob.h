#pragma once

#include "ConversionRecords.h"
#include "RunTypes.h"

#include <juce_core/juce_core.h>
#include <juce_myModule/juce_myModule.h>

#include <optional>
#include <vector>

//==============================================================================
/**
    One FFmpeg command and the files it converts: a file alone, or a group of short files
    that share an FFmpeg because its start costs more than their conversion. Every file of
    a job lives the same life, whatever N is: it is numbered when the command starts, its
    progress comes from FFmpeg's Duration line for it and the command's time, it is made
    canonical and judged on its own, and its block reaches the log whole. A file of a group
    that did not pass is converted again alone (a job of one), keeping its number.

    Window-free and thread-free: the lane that runs the job is its only user while it runs.
*/
struct ConversionJob
{
    /** A file of a failed group, queued again to be converted alone: it keeps its number in
        the run and its "Converting" line. */
    struct Retry
    {
        int fileNumber = 0;
        juce::String startText;
    };

    struct Member
    {
        juce::CommandRunner::CommandInfo command;
        std::optional<Retry> retry;

        int fileNumber = 0;     ///< in the run, from 1; set when the command starts
        juce::String startText; ///< the "Converting: ... => ..." line, held until the file ends
        float duration = 0.0f;  ///< seconds, from its input's Duration line; 0 until known
        ConversionRecords::FileState inputWhenStarted;

        /** Where a group's FFmpeg writes this file when it is bound for a card, on a fast
            local disk, before the program writes it once onto the card; otherwise empty. */
        juce::String stagingPath;
    };

    std::vector<Member> members;

    /** What the runner runs: the file's own command alone; for a group, one command that
        names no output of its own (every file is judged by the job). */
    juce::CommandRunner::CommandInfo command;

    bool isGroup() const noexcept { return members.size() > 1; }

    //==============================================================================
    /** Called as the command starts, with the helper's record as it stands: a file alone
        keeps the helper's duration until FFmpeg prints its own. */
    void started (const juce::FFMpegHelper::ProgressInfo& helperProgress);

    /** FFmpeg printed a Duration line: its inputs print one each, in order. */
    void durationPrinted (float seconds);

    /** The report of one member: the helper's record of the command with the member's own
        paths, number, duration and time. */
    FileReport
    reportOf (size_t member, const juce::FFMpegHelper::ProgressInfo& helperProgress, int runTotal) const;

    /** How far each member has got at the command's time, 0 to 1. */
    std::vector<RunProgress::RunningFile> progressAt (float seconds) const;

    /** The first member not yet finished at the command's time (the last one when all are). */
    size_t firstUnfinishedAt (float seconds) const;

    /** Finishes a group member's output, which a file alone's helper does itself. A file
        bound for a card is written from the file the group's FFmpeg left on the local disk,
        once, canonical, then read back (OutputPump), and the local file goes (nothing is
        written for a group that failed); any other is made canonical in place. Its writes
        wait for the read backs of the run's readBackLock (none: for none). Returns how the
        write went, or nullopt when there was none. */
    std::optional<juce::OutputPump::Result> writeOutput (size_t member,
                                                         bool commandSucceeded,
                                                         juce::ReadBackLock* readBackLock,
                                                         const std::function<bool()>& shouldStop) const;

private:
    size_t durationsSeen = 0;
};
