#pragma once

#include "ConversionCommand.h"
#include "ConversionRecords.h"
#include "RoomCheck.h"
#include "MirrorPlan.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

/**
    Every decision of a run, made before anything on disk is touched: what each line of the
    list becomes (converted into which output, skipped and why, or up to date), which files
    may share an FFmpeg, and whether outputs wait for their turn to keep the player's order.
    Making it reads the file system (the inputs, the records, the mount table) and changes
    nothing there. It is made in two parts: readList says what each line becomes and which
    output folders the run needs (foldersToClaim); the preparation claims them against other
    runs, and leaveOutWhatIsNotOurs takes out what another run holds; decide makes the rest.
    ConversionCommand::applyPlan then carries its conversions out and decides nothing.

    Window-free; the session makes it on the run's preparation thread, before any lane
    runs; the request's watch lets a Stop end it where it is.
*/
struct RunPlan
{
    /** How far the making of a plan has got: list lines read (their files looked up), then
        inputs weighed for the room check (described by FFmpeg). */
    struct Progress
    {
        enum class Stage
        {
            reading,
            weighing
        };

        Stage stage = Stage::reading;
        int done = 0;
        int total = 0;
    };

    /** What the run is asked to do. */
    struct Request
    {
        juce::String inputListText;
        juce::String ffmpegPath;
        juce::String optionArguments;
        ConversionCommand::Destination destination;

        /** The records that may prove outputs up to date; null converts every file. */
        const ConversionRecords* records = nullptr;

        /** The notes of which input made each output, asked of the outputs this run
            replaces; null asks nothing. */
        const ConversionRecords* makers = nullptr;

        int maxGroupFiles = 1;
        bool keepsPlayerOrder = true;

        /** Keep the card in step: into a chosen folder, the part that mirrors each dropped
            folder is brought to what the folder holds now (MirrorPlan). */
        bool mirrors = false;

        /** The folders claimed for the commands already queued, by input, when they were
            planned; they are claimed again (foldersToClaim). */
        std::map<juce::String, juce::String> queuedFolders;

        /** Whether the outputs are weighed against the room on their disks before any is
            written (RoomCheck): where not all fit, only the first ones in the player's order
            are converted. Off, each file is weighed only once its FFmpeg has started. */
        bool weighsRoom = false;

        /** True once the plan should be given up (a Stop): checked between lines, files and
            folders, and by the room check's FFmpegs, which are killed. Any thread. */
        std::function<bool()> shouldStop;

        /** Told how far the plan has got; called on the thread that makes it and on the room
            check's probing threads. */
        std::function<void (const Progress&)> progress;
    };

    /** shouldStop said to stop before everything was decided: nothing else here counts. */
    bool stopped = false;

    /** Every line: converted (with its output, or up to date) or skipped with its reason. */
    ConversionCommand::ConversionPlan lines;

    /** Inputs to be converted (new or left queued) that may share an FFmpeg, with their
        sizes: short files whose command is exactly the one these options make. */
    std::map<juce::String, juce::int64> groupableInputs;

    /** Outputs into a chosen folder on a card that keeps entries in the order they were
        made take their names only after the ones before them in their folder. */
    bool outputsWaitForTheirTurn = false;

    /** The output folders the run needs claimed, in the order they are first needed, and
        the folder of each input to be converted (new or left queued). */
    juce::StringArray foldersToClaim;
    std::map<juce::String, juce::String> folderOf;

    /** The output folder claimed for each input to be converted (new or left queued). */
    std::map<juce::String, juce::String> claimedFolders;

    /** Commands a stopped run left queued that this run leaves out (their folder another
        run holds now, or their disk has no room for them): they leave the queue, with that
        reason. */
    juce::Array<ConversionCommand::SkippedInput> queuedLeftOut;

    /** The commands a stopped run left queued that this run keeps, in their order: the
        queue the run begins with, before the new ones. */
    juce::Array<juce::CommandRunner::CommandInfo> queuedKept;

    /** For each disk that cannot hold every output: how many it holds, translated. */
    juce::StringArray roomNotes;

    /** The outputs this run replaces that an earlier run converted from another input:
        output path -> that input (path texts). Read before the run replaces the old outputs. */
    std::map<juce::String, juce::String> replacedFrom;

    /** With mirrors: the outputs to remove and to move, the folders that go, and the files
        the program did not make, before any conversion (a move's conversion is up to date);
        empty otherwise. */
    MirrorPlan mirror;

    /** Why the records could not be used (a record that is damaged or unreadable, named);
        empty when they could, or were not asked. */
    juce::String recordsUnusable;

    /** With only new and changed files: why an output that stands is converted again (what
        changed, or that nothing was recorded for it), by output path. */
    std::map<juce::String, juce::String> convertedAgainBecause;

    /** What the reason of each output in convertedAgainBecause is about. */
    std::map<juce::String, ConversionRecords::Reason::Kind> convertedAgainKind;

    /** The room check's figures for each disk it asked (RoomCheck::Result::disks). */
    std::vector<RoomCheck::Result::DiskRoom> room;

    /** The output folders where outputs stand and not one of them has a record: the run
        that made them was not asked to keep records. */
    juce::StringArray foldersNeverRecorded;

    /** The first part: every line's verdict and output, after the commands already queued (a
        stopped run's, which run first), and the folders to claim. */
    static RunPlan readList (const Request& request,
                             const juce::Array<juce::CommandRunner::CommandInfo>& queued);

    /** What the claim found, by folder (why another run holds it; folders not named are
        this run's): a line whose folder is not ours is left out with that reason, a queued
        command too (queuedLeftOut); the others are noted in claimedFolders. */
    void leaveOutWhatIsNotOurs (const std::map<juce::String, juce::String>& refused,
                                const juce::Array<juce::CommandRunner::CommandInfo>& queued);

    /** The second part: cards, records, room, groups, order, and the queue kept. */
    void decide (const Request& request, const juce::Array<juce::CommandRunner::CommandInfo>& queued);

    /** readList then decide, claiming nothing: for callers that hold their folders. */
    static RunPlan make (const Request& request, const juce::Array<juce::CommandRunner::CommandInfo>& queued);
};
