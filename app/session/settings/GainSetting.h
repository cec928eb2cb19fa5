#pragma once

#include <juce_core/juce_core.h>

/**
    The gain a conversion applies: its range and its step, the same for the window's slider,
    --gain and the advice a clipped file gets. FFmpeg's command carries it with one decimal,
    so a finer value is rounded to that step, and whoever took it says so. Window-free.
*/
namespace GainSetting
{
inline constexpr double lowest = -24.0;
inline constexpr double highest = 0.0;
inline constexpr double step = 0.1;

/** decibels on the step, halves away from zero: -0.25 gives -0.3. */
double rounded (double decibels);

/** Whether decibels is already on the step (within what a decimal text can hold). */
bool isOnStep (double decibels);

bool isInRange (double decibels);

/** The range for a slider: from lowest to highest, snapped as rounded() snaps, so that its
    box shows what is applied. */
juce::NormalisableRange<double> range();

/** The gain as the command and the user see it: one decimal, "-0.3". */
juce::String text (double decibels);
} // namespace GainSetting
