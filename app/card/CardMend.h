#pragma once

#include "CardCheck.h"
#include "CardFix.h"

#include <RunOutputs.h>

#include <functional>

/**
    --fix as a whole: every step of CardFix's plan, the conversions through the caller's
    run, the player's order, the flush, the count, and a closing line that is true: the card
    may be removed only when every file the mend touched is written and read back and every
    folder it wrote into is in the player's order. The command line calls it, and the window
    can, with a run of its own.

    Window-free; the thread that calls (the conversions' run needs the message thread).
*/
namespace CardMend
{
/** A file the run converted and the output it wrote, as the run named them (path texts). */
struct RunOutput
{
    juce::String input, output;
};

/** Converts the inputs (path texts) into destination with the current choices and returns
    the files that ended converted. Called at most once, on the calling thread. */
using Convert = std::function<std::vector<RunOutput> (const juce::StringArray& inputs,
                                                      const RunOutputs::Destination& destination)>;

/** True once the user asked to stop: what is begun is finished, nothing new is started. */
using StopRequested = std::function<bool()>;

struct Outcome
{
    bool clean = false;       ///< nothing failed and the card is clean afterwards
    juce::String closingLine; ///< the log's last line, also given to the log
};

/** Mends what report found on the card read at top (bytes), in the target's format. */
Outcome mend (const std::string& top,
              const CardCheck::Report& report,
              const CardCheck::Card& card,
              const CardCheck::Target& target,
              const CardFix::Log& log,
              const Convert& convert,
              const StopRequested& stopRequested);
} // namespace CardMend
