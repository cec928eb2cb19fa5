#pragma once

#include <juce_core/juce_core.h>
#include <optional>

//==============================================================================
/**
    How much larger than 96 dpi the desktop draws its programs, as GTK and Qt programs
    beside ours learn it: from the environment, the X resources and the XSETTINGS of the
    desktop's settings daemon. Window-free; the application reads these from X and applies
    the result once, at start.
*/
namespace DesktopScale
{
/** What the desktop says, each as found; an empty text or no value where it says nothing. */
struct Settings
{
    juce::String gdkScale;                   // GDK_SCALE: a whole window factor
    juce::String gdkDpiScale;                // GDK_DPI_SCALE: a factor for text only
    std::optional<int> xsettingsWindowScale; // XSETTINGS Gdk/WindowScalingFactor
    std::optional<int> xsettingsXftDpi;      // XSETTINGS Xft/DPI, in 1024ths of a dpi
    juce::String xResources;                 // the RESOURCE_MANAGER text (xrdb -query)
};

/** The largest scale applied; beyond it the smallest window no longer fits any screen. */
constexpr double largest = 4.0;

/** The dpi the resources give Xft ("Xft.dpi: 192"), or nothing. A line naming Xft.dpi
    itself wins over the looser "Xft*dpi", "*.dpi" and "*dpi"; values that are not
    positive numbers count as none.
*/
std::optional<double> xftDpiFromResources (const juce::String& resources);

/** The scale the desktop asks for, or nothing when it says nothing about one.

    The window factor is GDK_SCALE when it is a whole number of at least 1, else XSETTINGS
    Gdk/WindowScalingFactor when at least 1, else 1. The text factor is the font dpi over
    96 (XSETTINGS Xft/DPI, else Xft.dpi of the X resources, else 96) times GDK_DPI_SCALE
    when that is a positive number. The scale is the larger of the two, kept between 1 and
    largest: desktops at 200 % give both factors as 2 (GNOME: window factor 2, Xft/DPI 192;
    KDE: GDK_SCALE 2, GDK_DPI_SCALE 0.5 against an Xft.dpi of 192), and where only one is
    set, that one decides. Taking the larger rather than the product is what keeps a
    desktop that sets both from doubling the scale twice.
*/
std::optional<double> scaleFor (const Settings& settings);

/** The global scale to give JUCE so that its windows come out at desired, given the
    scale JUCE already applies to the main display of its own accord (nativeScale; JUCE
    7.0.5 finds one only through XSETTINGS, GNOME's settings or the monitor's size, and
    only under a window manager). A nativeScale that is not positive counts as 1.
*/
double globalScaleFor (double desired, double nativeScale);
} // namespace DesktopScale
