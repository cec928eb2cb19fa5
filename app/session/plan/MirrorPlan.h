#pragma once

#include "ConversionCommand.h"
#include "ConversionRecords.h"

#include <juce_core/juce_core.h>

#include <functional>

/**
    What keeping the card in step asks of a run into a chosen folder, decided before anything
    is touched: for each dropped folder, the part of the chosen folder that mirrors it (the
    dropped folder's own name there) is brought to what the dropped folder holds now.

    - An output the program made (a maker note proves which input made it) whose input is no
      longer there is removed, and a folder left with nothing in it goes.
    - An input renamed or moved inside the dropped folders (the same file: device, inode,
      size and modification time; or the same bytes) has its output moved to the new name,
      when the records prove the output is what the run's options make: its conversion is
      then up to date.
    - A file the program did not make is never touched: it is counted and named.

    Only paths inside a mirrored folder, resolved, are ever named: the walk never follows a
    link, and a target whose folder resolves elsewhere is no move. Reading only (the folders,
    the notes, the records, the inputs' bytes where a hash decides); window-free; the plan
    makes it on the run's preparation thread.
*/
struct MirrorPlan
{
    /** An output to remove (a path text), and why, translated. */
    struct Removal
    {
        juce::String output;
        juce::String why;
    };

    /** An output to move (path texts), and why, translated; input and commandLine are what
        its records and maker note say once it is moved. */
    struct Move
    {
        juce::String from;
        juce::String to;
        juce::String why;
        juce::String input;
        juce::String commandLine;
    };

    juce::Array<Removal> removals;
    juce::Array<Move> moves;

    /** Folders (path texts) that hold nothing once the removals and moves are done, the
        deepest first: they go after them. */
    juce::StringArray foldersToRemove;

    /** Files in the mirrored folders that the program did not make (or that were changed
        since it made them), left as they are: how many, and their paths. */
    int filesNotMade = 0;
    juce::StringArray filesNotMadeNames;

    /** The mirrored folders (path texts), one for each dropped folder that has one. */
    juce::StringArray mirroredFolders;

    bool changesNothing() const noexcept
    {
        return removals.isEmpty() && moves.isEmpty() && foldersToRemove.isEmpty();
    }

    /** What the plan needs to know. */
    struct Request
    {
        ConversionCommand::Destination destination;
        juce::String ffmpegPath;
        juce::String optionArguments;

        /** The notes of which input made each output (always kept). */
        const ConversionRecords* makers = nullptr;

        /** The records that prove an output is what the options make now (a move needs
            them); null moves nothing. */
        const ConversionRecords* records = nullptr;

        std::function<bool()> shouldStop;
    };

    /** Decides, for the dropped folders of the request's destination, against the run's
        conversions: the ones that a move brings up to date are marked so (upToDate). An
        empty plan without a chosen folder. stopped is set when shouldStop said so. */
    static MirrorPlan
    decide (const Request& request, ConversionCommand::ConversionPlan& lines, bool& stopped);

    /** The list a run that keeps the card in step converts: the lines of listText outside
        the dropped folders, then every audio file each dropped folder holds now
        (InputFileList::searchFolder), so that a list made when the folder was dropped
        still brings the card to what the folder holds: a renamed file is found under its
        new name, a deleted one is no line. Reads the folders only. */
    static juce::String listAsTheFoldersHoldIt (const juce::String& listText,
                                                const ConversionCommand::Destination& destination);

    /** The folder (a path text) in the chosen one that mirrors a dropped folder: its own
        name there, as a card takes it. */
    static juce::String mirroredFolderOf (const juce::String& droppedFolder,
                                          const ConversionCommand::Destination& destination);

    /** True when path (a path text; it or the folders above it may not exist yet) lies
        inside folder once every link of what exists is resolved, and names no "." or "..". */
    static bool isInside (const juce::String& path, const juce::String& folder);
};
