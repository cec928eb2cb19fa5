#pragma once

#include "ConversionJob.h"
#include "LoudnessQueue.h"

#include <juce_core/juce_core.h>
#include <juce_myModule/juce_myModule.h>

#include <map>

/**
    Which job goes to a lane next: the queue of a run's commands (with what a stopped run
    left in it, first), the short files that may share an FFmpeg, and the files of failed
    groups waiting to be converted again alone.

    Groups take the next short files of the queue, as many as groupSizeFor allows, while
    their inputs stay under maxGroupInputBytes and the group's real command line stays under
    maxGroupCommandBytes; long files keep their places.

    Window-free and thread-free: the session calls it under its lock (while a run goes on,
    its preparation included) or on the message thread (while none does).
*/
class JobScheduler
{
public:
    /** The queued commands; what a stopped run left stays here for the next start. */
    juce::Array<juce::CommandRunner::CommandInfo>& queue() noexcept { return pending; }
    const juce::Array<juce::CommandRunner::CommandInfo>& queue() const noexcept { return pending; }

    /** A run begins: these inputs (with their sizes) may share an FFmpeg, whose commands
        are built from ffmpegPath and optionArguments, for lanes lanes, at most maxGroupFiles
        to a group. A group's FFmpeg writes the files bound for a card into stagingFolder, on
        a fast local disk, and each is then written once onto the card; other files, and all
        without a staging folder, it writes in place. */
    void beginRun (std::map<juce::String, juce::int64> groupableInputs,
                   const juce::String& ffmpegPath,
                   const juce::String& optionArguments,
                   int lanes,
                   int maxGroupFiles,
                   const juce::File& stagingFolder = {});

    /** Commands queued, or loudness still to measure. */
    bool hasWork() const noexcept { return !pending.isEmpty() || loudnessQueue.hasMeasuringToDo(); }

    /** Whether takeNextJob has a job now: a loudness to measure, or a command whose gain is
        known. False while every queued command waits for a measuring job under way. */
    bool hasJobToTake() const;

    /** The files that follow loudness matching, measured first (a job of its own each). */
    LoudnessQueue& loudness() noexcept { return loudnessQueue; }
    const LoudnessQueue& loudness() const noexcept { return loudnessQueue; }

    /** Takes the next job: a measuring one while loudness is left to measure, otherwise the
        first queued command whose gain is known (its command line then made with that gain);
        hasJobToTake must be true. */
    ConversionJob takeNextJob();

    /** Files of a failed group go to the front of the queue, in their order, to be converted
        alone (never grouped again), each keeping its number and its "Converting" line. */
    void convertAgainAlone (const std::vector<std::pair<ConversionJob::Member, juce::String>>& files);

    /** A job that was handed to a lane but not started goes back to the front, as its files
        (a measuring one: its file is measured first again). */
    void putBack (const ConversionJob& job);

private:
    juce::Array<juce::CommandRunner::CommandInfo> pending;
    LoudnessQueue loudnessQueue;
    std::map<juce::String, juce::int64> groupable;
    std::map<juce::String, ConversionJob::Retry> retries;
    juce::String ffmpeg, options;
    int numLanes = 1;
    int maxFiles = 1;
    juce::File staging;
    int stagedFiles = 0;
};
