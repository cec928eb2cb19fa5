#pragma once

#include "ConversionRecords.h"
#include "RunTypes.h"

#include <juce_core/juce_core.h>
#include <juce_myModule/juce_myModule.h>

#include <functional>
#include <optional>
#include <vector>

//==============================================================================
/**
    One FFmpeg command and the files it converts: a file alone, or a group of short files
    that share an FFmpeg because its start costs more than their conversion. Every file of
    a job lives the same life, whatever N is: it is numbered when the command starts, its
    progress comes from FFmpeg's Duration line for it and the command's time, it is made
    canonical (or written, from FFmpeg's stream or a staged file) and judged on its own
    (endMember), and its block reaches the log whole. A file of a group that did not pass is
    converted again alone (a job of one), keeping its number. What a command shared by
    several files changes is said here, so that the session never asks how many there are.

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

    /** What the job's command does with its files. A conversion writes each file and judges
        it; a measuring job (loudness matching) runs FFmpeg's loudness measure on one input,
        writes nothing, and is no file of the run: the session keeps its figures. */
    enum class Kind
    {
        conversion,
        measuring
    };

    Kind kind = Kind::conversion;

    //==============================================================================
    // What follows from a command shared by several files, said once here for the session.

    /** The output being written while the command runs, which other lanes weigh against their
        disk's room: a file alone's (helperProgress's); none for several files, which are
        short. */
    juce::String writtenPathWhileRunning (const juce::FFMpegHelper::ProgressInfo& helperProgress) const;

    /** Whether the file's output is weighed against its disk's room once FFmpeg has said how
        long it is: a file alone is; files that share a command are short. */
    bool weighsRoomAsItRuns() const noexcept;

    /** Whether the files' "Converting" lines may be logged as the command starts, when only
        one lane runs: a file alone's; several files' blocks are written whole as each ends. */
    bool logsStartAtOnce() const noexcept;

    /** The line under each file's "Converting" line that says the files ran in one command,
        when asked (logsGroupCommands); empty for a file alone. */
    juce::String sharedCommandNote (bool logsGroupCommands) const;

    /** Whether a file that did not pass is converted again alone (a job of one): only its
        own command says what it gets, and why. True when files share the command. */
    bool convertsFailedFilesAgainAlone() const noexcept;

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

    /** How finishMember left a member's output. */
    struct Finished
    {
        /** The program wrote the file (from FFmpeg's stream, or once from the file staged on
            the local disk): how that went, its samples measured. Otherwise FFmpeg wrote it
            and it was made canonical in place. */
        std::optional<juce::OutputPump::Result> written;

        /** Longer than a WAV file's 32-bit sizes can describe: left as FFmpeg wrote it. */
        bool tooLarge = false;
    };

    /** Finishes a member's output once the command has ended, the same step whatever N is.
        A file that streamed is written by the pump that took FFmpeg's stream (ended here:
        only what it wrote is left to be proved); a file staged on the local disk (bound for
        a card) is written from there once, canonical, then read back (OutputPump), and the
        staged file goes (nothing is written after a failed command); any other is made
        canonical in place, whatever the command's outcome (a file cut short gets truthful
        sizes). Its writes wait for the read backs of the run's readBackLock (none: for
        none); shouldStop abandons a rewrite between blocks. The lane's runner thread. */
    Finished finishMember (size_t member,
                           bool commandSucceeded,
                           juce::OutputPump& pump,
                           juce::ReadBackLock* readBackLock,
                           const std::function<bool()>& shouldStop) const;

    /** What a member's end needs of the lane and the run. */
    struct Ending
    {
        const juce::FFMpegHelper::ProgressInfo& helperProgress; ///< the command's, as it ended
        juce::OutputPump& pump;                                 ///< the helper's
        juce::ReadBackLock* readBackLock = nullptr;             ///< the run's
        std::function<bool()> shouldStopFinishing;              ///< a Stop that came after the command ended
        std::function<bool()> runStopped;                       ///< the run was asked to stop
        juce::String refusal;                                   ///< why the room check refused the file
        juce::String ffmpegPath;
        juce::String optionArguments;
        int runTotal = 0;
    };

    /** A member's whole end, once the command has ended, the same whatever N is: its output
        finished (finishMember), its report, its verdict (converted, or why not: refused for
        room, not written, or stopped while its output was being finished) and, converted,
        its clipping check (of the samples measured as the program wrote them, or read once
        from the file made canonical in place). The lane's runner thread. */
    FileReport endMember (size_t member, const Ending& ending) const;

private:
    size_t durationsSeen = 0;
};
