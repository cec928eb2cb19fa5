#include "DevicePreset.h"

const std::vector<DevicePreset>& DevicePreset::all()
{
    // Vozazi players take 32-bit float stereo, 20 dB below the source; the sample rate is
    // left as the user chose it.
    static const std::vector<DevicePreset> presets{
        { "default", false, 0.0, 0, 0 },
        { "Vozazi", true, -20.0, 2, 1 },
    };
    return presets;
}

const DevicePreset* DevicePreset::find (const juce::String& name)
{
    for (const auto& preset : all())
        if (preset.name == name)
            return &preset;

    return nullptr;
}

const DevicePreset& DevicePreset::atStartUp() { return *find ("Vozazi"); }
