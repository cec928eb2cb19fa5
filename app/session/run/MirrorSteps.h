#pragma once

#include "ConversionRecords.h"
#include "MirrorPlan.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/**
    Carries out what a MirrorPlan decided, before any conversion of the run: the removals,
    then the moves (each output renamed on its card, keeping its times, its records and maker
    note following it), then the folders left empty. Nothing is half done after a kill: the
    steps are first written whole into a journal at the top of the chosen folder, and the next
    run into it finishes every step the journal names (finishWhatAKilledRunLeft), each of
    which is done or not done: a removal or a rename, and the notes that follow a rename,
    written again when they are not there.

    Window-free; the run's preparation thread.
*/
namespace MirrorSteps
{
/** The journal's name at the top of the chosen folder: hidden, as the program's other
    folders there are. */
inline constexpr const char* journalName = ".qev-mirror";

/** What was done. */
struct Done
{
    juce::StringArray removed;               ///< outputs (path texts)
    juce::StringArray moved;                 ///< "from → to"
    juce::StringArray foldersRemoved;        ///< path texts
    juce::StringArray failed;                ///< "path: the system's reason"
    std::vector<std::string> foldersTouched; ///< folders still there whose entries changed (bytes)
};

/** Does the plan's steps in the chosen folder (a path text). records writes the records and
    notes of the moved outputs; null writes none. */
Done carryOut (const MirrorPlan& plan,
               const juce::String& destinationFolder,
               const ConversionRecords* records,
               const ConversionRecords& makers);

/** Before a run into a chosen folder that this run holds: the steps a killed run's journal
    names are finished, and the journal goes. What was done, empty when there was no journal. */
Done finishWhatAKilledRunLeft (const juce::String& destinationFolder,
                               const ConversionRecords* records,
                               const ConversionRecords& makers);

/** The log's lines for what was done, translated: one line for each step (with the plan's
    reason, when the plan is given), and for each failure. */
juce::String logText (const Done& done, const MirrorPlan* plan = nullptr);

/** "3 files on the card that this program did not make were left as they are",
    translated, with its singular form; empty for 0. */
juce::String filesNotMadeText (int count);
} // namespace MirrorSteps
