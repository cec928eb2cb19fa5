/*
 * Reduces the desktop's scale settings to one factor and divides out what JUCE already applies.
 * Texts pass through positiveNumber, so a malformed value counts as absent and the next source is
 * tried. Nothing is kept between calls.
 */
#include "DesktopScale.h"

#include <algorithm>
#include <cmath>

namespace
{
/** The number text holds, when it holds a positive number and nothing else. */
std::optional<double> positiveNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    // Checked before the conversion, since getDoubleValue would read "192dpi" as 192. A lone "."
    // passes here but converts to 0 and is refused below.
    if (trimmed.isEmpty() || !trimmed.containsOnly ("0123456789.")
        || trimmed.indexOfChar ('.') != trimmed.lastIndexOfChar ('.'))
        return {};

    const auto value = trimmed.getDoubleValue();
    return value > 0.0 ? std::optional<double> (value) : std::nullopt;
}
} // namespace

namespace DesktopScale
{
std::optional<double> xftDpiFromResources (const juce::String& resources)
{
    // From the most to the least specific name Xft looks the dpi up by.
    const char* const names[] = { "Xft.dpi", "Xft*dpi", "*.dpi", "*dpi" };
    // One slot per name, so precedence does not depend on line order. A repeated name overwrites
    // its slot, even with nothing when the later value is malformed.
    std::optional<double> found[std::size (names)];

    for (const auto& line : juce::StringArray::fromLines (resources))
    {
        const auto colon = line.indexOfChar (':');

        if (colon < 0)
            continue;

        const auto name = line.substring (0, colon).trim();

        for (size_t i = 0; i < std::size (names); ++i)
            if (name == names[i])
                found[i] = positiveNumber (line.substring (colon + 1));
    }

    for (const auto& dpi : found)
        if (dpi.has_value())
            return dpi;

    return {};
}

std::optional<double> scaleFor (const Settings& settings)
{
    std::optional<double> windowFactor;

    // A fractional GDK_SCALE such as 1.5 is passed over, leaving the choice to XSETTINGS.
    if (const auto gdkScale = positiveNumber (settings.gdkScale);
        gdkScale.has_value() && *gdkScale >= 1.0 && *gdkScale == std::floor (*gdkScale))
        windowFactor = *gdkScale;
    else if (settings.xsettingsWindowScale.value_or (0) >= 1)
        windowFactor = (double) *settings.xsettingsWindowScale;

    std::optional<double> dpi;

    if (settings.xsettingsXftDpi.value_or (0) > 0)
        dpi = *settings.xsettingsXftDpi / 1024.0;
    else
        dpi = xftDpiFromResources (settings.xResources);

    const auto dpiScale = positiveNumber (settings.gdkDpiScale);

    // Without this return the defaults below would yield 1.0, indistinguishable from a desktop
    // that asks for 1.
    if (!windowFactor.has_value() && !dpi.has_value() && !dpiScale.has_value())
        return {};

    // With only a dpi of 144, the text factor is 1.5 and beats the default window factor of 1.
    const auto textFactor = dpi.value_or (96.0) / 96.0 * dpiScale.value_or (1.0);
    return std::clamp (std::max (windowFactor.value_or (1.0), textFactor), 1.0, largest);
}

double globalScaleFor (double desired, double nativeScale)
{
    // For example, desired 3 over a native 2 gives 1.5.
    return desired / (nativeScale > 0.0 ? nativeScale : 1.0);
}
} // namespace DesktopScale
