#pragma once

#include "ConversionRecords.h"
#include "OutputPlacement.h"
#include "RunTypes.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

/**
    Settles the files of a run once they have ended: a converted file's output takes its
    name (a rename of the finished, canonical file) when the placement lets it, which on a
    card is only after every output before it in its folder has ended, so that folders fill
    in the player's order. At the end of the run into a chosen folder, what could still be
    out of order is put in order and the folder's file system is flushed, so that a card
    can be removed.

    Threads: beginRun is for the run's preparation thread, before any lane runs; the
    getters of a run that is not going on for the message thread. fileEnded is called on the
    lanes' threads, finishRun on the last lane's thread as the run ends (or the preparation's
    for a run that starts no command).
    Files are settled one at a time, in the order the placement releases them; the
    callback runs under the settler's placement lock, which the caller must never hold
    another lock of its own around.
*/
class OutputSettler
{
public:
    /** A file that has ended, as its job judged it, until it is settled. */
    struct EndedFile
    {
        FileReport report;
        juce::String startText; ///< its "Converting" line, held back with its block
        juce::String refusal;   ///< why the session refused it (no room), or empty
        ConversionRecords::FileState inputWhenStarted;

        /** Set on settling: why a converted file could not be given its name. */
        juce::String placeError;
    };

    /** Called with every file as it is settled, in order: a converted file is in place. */
    using Settled = std::function<void (EndedFile&)>;

    /** A run begins into destinationFolder (a path text; empty: beside the files, or a
        chosen folder another run holds) with these outputs. With outputsWaitForTheirTurn (decided by the
       run's plan: a card that keeps entries in the order they were made), each takes its name after the ones
       before it in its folder; with keepsPlayerOrder, folders still out of order at the end are put in order.
     */
    void beginRun (const juce::String& destinationFolder,
                   const juce::StringArray& outputs,
                   bool outputsWaitForTheirTurn,
                   bool keepsPlayerOrder);

    /** The preparation's thread, after beginRun: folders (byte paths) whose entries the run
        changed before any file was written (the card kept in step), to be put in the
        player's order at the end as the folders written are. */
    void noteFoldersTouched (const std::vector<std::string>& folders);

    /** A lane's thread: a file has ended. A converted one waits for its turn; every file
        whose turn comes is settled now, through settled. */
    void fileEnded (EndedFile file, const Settled& settled);

    /** The last lane's thread as the run ends: the files still waiting are settled (what
        they wait for will not come: a Stop left it unstarted). */
    void settleEveryFileLeft (const Settled& settled);

    /** Converted files waiting for the ones before them; any thread. */
    int numWaiting() const;

    /** Into a chosen folder, as the run ends: removes the empty hidden folder of unfinished
        files, puts the folders it wrote, and the folders in them and in every folder up to
        the chosen one, into the player's order where they still are not (returns the ones
        that could not be, with the reason, in failedFolders),
        and flushes the file system. Sets the summary's flushedFolder or flushError. Does
        nothing, and returns false, for outputs beside the files or a chosen folder this run
        does not hold. */
    bool finishRun (RunSummary& summary, juce::StringArray& failedFolders);

    /** Before a run into a chosen folder (a path text) that this run holds: what a killed
        run left is finished or undone, never over a newer file (files waiting to be put in
        order go back, unfinished outputs in the hidden folder go). Returns the log's lines
        about it, empty when there was nothing. */
    static juce::String finishWhatAKilledRunLeft (const juce::String& destinationFolder);

    /** Whether finishWhatAKilledRunLeft would find anything to finish in the folder: files
        waiting to be put in order, or unfinished outputs. Reads only (folders, not files). */
    static bool aKilledRunLeftWork (const juce::String& destinationFolder);

private:
    void settle (EndedFile& file, const Settled& settled);
    EndedFile takeWaiting (const juce::String& outputPath);

    juce::String folder;
    bool ordered = false;

    /** Taken by whoever settles files, so that outputs take their names one at a time in the
        order the placement releases them; guards the placement. */
    juce::CriticalSection placementLock;
    OutputPlacement placement;

    /** Guards what follows, which the progress line reads from any thread. Never held
        around a call out. */
    juce::CriticalSection waitingLock;
    std::map<juce::String, EndedFile> waiting; ///< by output path
    std::vector<std::string> foldersWritten;   ///< bytes
};
