// Xlib's names (None, Status, Bool...) stay in this file: JUCE declares its X11 helpers
// only where they are asked for, before its header is first included.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "DesktopScaleSettings.h"

DesktopScale::Settings desktopScaleSettings()
{
    DesktopScale::Settings settings;
    settings.gdkScale = juce::SystemStats::getEnvironmentVariable ("GDK_SCALE", {});
    settings.gdkDpiScale = juce::SystemStats::getEnvironmentVariable ("GDK_DPI_SCALE", {});

    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem->getDisplay();

    if (display == nullptr)
        return settings;

    // Only a desktop's settings daemon (gsd-xsettings, xsettingsd) answers XSETTINGS.
    if (auto* xSettings = windowSystem->getXSettings())
    {
        const auto integerSetting = [xSettings] (const char* name) -> std::optional<int>
        {
            const auto setting = xSettings->getSetting (name);

            if (setting.type == juce::XWindowSystemUtilities::XSetting::Type::integer)
                return setting.integerValue;

            return {};
        };

        settings.xsettingsWindowScale = integerSetting ("Gdk/WindowScalingFactor");
        settings.xsettingsXftDpi = integerSetting ("Xft/DPI");
    }

    // What xrdb loads lives in this property of the first screen's root window.
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const juce::XWindowSystemUtilities::GetXProperty resources (
        display,
        juce::X11Symbols::getInstance()->xRootWindow (display, 0),
        XA_RESOURCE_MANAGER,
        0,
        1 << 20,
        false,
        XA_STRING);

    if (resources.success && resources.data != nullptr && resources.actualFormat == 8)
        settings.xResources =
            juce::String::fromUTF8 (reinterpret_cast<const char*> (resources.data), (int) resources.numItems);

    return settings;
}
