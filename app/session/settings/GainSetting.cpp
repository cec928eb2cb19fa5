#include "GainSetting.h"

#include <cmath>

namespace GainSetting
{
namespace
{
constexpr double stepsPerDecibel = 1.0 / step;
} // namespace

double rounded (double decibels)
{
    // A decimal text such as "-0.25" is a hair off its half in binary: nudged back onto it.
    const auto steps = decibels * stepsPerDecibel;
    return std::round (steps + std::copysign (1e-9, steps)) / stepsPerDecibel;
}

bool isOnStep (double decibels) { return std::abs (decibels - rounded (decibels)) < 1e-9; }

bool isInRange (double decibels) { return decibels >= lowest && decibels <= highest; }

juce::NormalisableRange<double> range()
{
    juce::NormalisableRange<double> linear (
        lowest,
        highest,
        [] (double start, double end, double proportion) { return start + (end - start) * proportion; },
        [] (double start, double end, double value) { return (value - start) / (end - start); },
        [] (double start, double end, double value) { return juce::jlimit (start, end, rounded (value)); });
    linear.interval = step;
    return linear;
}

juce::String text (double decibels)
{
    // "-0.0" would look like a gain where there is none.
    const auto value = rounded (decibels);
    return juce::String::formatted ("%.1f", value == 0.0 ? 0.0 : value);
}
} // namespace GainSetting
