#pragma once

#include "CardCheck.h"

/**
    The judgement of one ".wav" file of a card, for CardCheck::judge: its chunks against the
    canonical 44-byte header, the sound its header counts against the sound the file holds,
    and its format against the target. Pure; any thread.
*/
namespace CardCheck
{
/** Adds the findings of a file whose name ends in ".wav" to findings. */
void judgeWav (const Entry& entry, const Target& target, std::vector<Finding>& findings);
} // namespace CardCheck
