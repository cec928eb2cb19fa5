#pragma once

#include <juce_core/juce_core.h>
#include <vector>

/**
    The device presets: what choosing one in the window (or with --preset on the command
    line) sets. Window-free.
*/
struct DevicePreset
{
    juce::String name;
    bool hasGain = false; ///< whether the gain can be chosen (the window shows its slider)
    double gainDecibels = 0.0;
    int bitIndex = 0;     ///< position in the bit depth box
    int channelIndex = 0; ///< position in the channel box

    /** "default" and "Vozazi", in the order the window lists them. */
    static const std::vector<DevicePreset>& all();

    /** The preset of that name (exact, as listed), or nullptr. */
    static const DevicePreset* find (const juce::String& name);

    /** The one selected when the program starts: "Vozazi". */
    static const DevicePreset& atStartUp();
};
