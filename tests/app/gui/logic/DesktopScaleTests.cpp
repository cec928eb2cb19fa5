/*
 * Checks how a desktop's settings become one scale factor, in three steps that each have their own
 * table of cases: reading a dpi from X resource text, choosing a scale from the settings together,
 * and dividing out what JUCE applies itself. The inputs are plain values written in the tables, so
 * the results do not depend on the desktop the tests run on. An empty optional means that nothing
 * usable was said, which is kept apart from a scale of 1.0.
 */
#include "DesktopScale.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct ResourceCase
{
    const char* resources;
    // Empty when no entry applies or its value is no positive number. The more specific name wins
    // whatever the order: Xft*dpi 144 beats the *dpi 192 on the line before it.
    std::optional<double> dpi;
};

// Texts as `xrdb -query` prints them (RESOURCE_MANAGER), with what the desktops write.
const ResourceCase resourceCases[] = {
    { "Xft.dpi:\t192\n", 192.0 },
    { "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144.0 },
    { "Xft.dpi: 120.5", 120.5 },
    { "Xft.dpi:\t96\n*dpi:\t192\n", 96.0 },
    { "*dpi:\t192\nXft*dpi:\t144\n", 144.0 },
    { "*.dpi:\t168\n", 168.0 },
    { "Xcursor.size:\t48\n", std::nullopt },
    { "Xft.dpi:\t0\n", std::nullopt },
    { "Xft.dpi:\t-192\n", std::nullopt },
    { "Xft.dpi:\tlarge\n", std::nullopt },
    { "Xft.dpi:\t1.9.2\n", std::nullopt },
    { "XXft.dpi:\t192\n", std::nullopt },
    { "Xft.dpi\t192\n", std::nullopt },
    { "", std::nullopt },
};

struct ScaleCase
{
    const char* what;
    // Filled by position: GDK_SCALE, GDK_DPI_SCALE, the XSETTINGS window factor, Xft/DPI in
    // 1024ths of a dpi, then the resource text.
    DesktopScale::Settings settings;
    std::optional<double> scale;
};

std::vector<ScaleCase> scaleCases()
{
    const juce::String xft192 = "Xft.antialias:\t1\nXft.dpi:\t192\n";

    // The expected scales fit the larger of window factor and text scale, not their product:
    // factor 2 with 192 dpi (192 / 96 = 2) stays 2.0, and factor 1 with 120 * 1024 gives 120 / 96
    // = 1.25.
    return {
        { "nothing said", {}, std::nullopt },
        { "only other resources", { {}, {}, {}, {}, "Xcursor.size:\t24\n" }, std::nullopt },
        { "Xft.dpi 192 (xrdb)", { {}, {}, {}, {}, xft192 }, 2.0 },
        { "Xft.dpi 96", { {}, {}, {}, {}, "Xft.dpi:\t96\n" }, 1.0 },
        { "Xft.dpi 144: 150 %", { {}, {}, {}, {}, "Xft.dpi:\t144\n" }, 1.5 },
        { "Xft.dpi 72 never shrinks", { {}, {}, {}, {}, "Xft.dpi:\t72\n" }, 1.0 },
        { "GDK_SCALE 2", { "2", {}, {}, {}, {} }, 2.0 },
        { "GDK_SCALE 3", { "3", {}, {}, {}, {} }, 3.0 },
        { "GDK_SCALE 1.5 is no whole number", { "1.5", {}, {}, {}, {} }, std::nullopt },
        { "GDK_SCALE 0", { "0", {}, {}, {}, {} }, std::nullopt },
        { "GDK_SCALE text", { "two", {}, {}, {}, {} }, std::nullopt },
        { "GDK_SCALE 2 with Xft.dpi 192 is not doubled", { "2", {}, {}, {}, xft192 }, 2.0 },
        { "KDE at 200 %", { "2", "0.5", {}, {}, xft192 }, 2.0 },
        { "GNOME at 200 %", { {}, {}, 2, 192 * 1024, xft192 }, 2.0 },
        { "GNOME at 100 % with large text", { {}, {}, 1, 120 * 1024, {} }, 1.25 },
        { "XSETTINGS Xft/DPI wins over the resources", { {}, {}, {}, 96 * 1024, xft192 }, 1.0 },
        { "XSETTINGS window factor alone", { {}, {}, 2, {}, {} }, 2.0 },
        { "GDK_SCALE wins over the XSETTINGS window factor", { "1", {}, 3, {}, {} }, 1.0 },
        { "GDK_SCALE 1 keeps the text of Xft.dpi 192", { "1", {}, {}, {}, xft192 }, 2.0 },
        { "GDK_DPI_SCALE alone", { {}, "1.5", {}, {}, {} }, 1.5 },
        { "GDK_DPI_SCALE times Xft.dpi", { {}, "1.5", {}, {}, xft192 }, 3.0 },
        { "GDK_DPI_SCALE that is no number", { {}, "big", {}, {}, {} }, std::nullopt },
        { "clamped at the largest", { "8", {}, {}, {}, {} }, DesktopScale::largest },
        { "Xft.dpi 960 clamped", { {}, {}, {}, {}, "Xft.dpi:\t960\n" }, DesktopScale::largest },
    };
}
} // namespace

TEST (DesktopScale, FindsTheXftDpiInTheXResources)
{
    for (const auto& c : resourceCases)
    {
        EXPECT_EQ (DesktopScale::xftDpiFromResources (c.resources), c.dpi) << c.resources;
    }
}

TEST (DesktopScale, DecidesTheScaleFromWhatTheDesktopSays)
{
    for (const auto& c : scaleCases())
    {
        const auto scale = DesktopScale::scaleFor (c.settings);
        // Ends the test at a mismatch, so that below both optionals hold a value or neither does.
        ASSERT_EQ (scale.has_value(), c.scale.has_value()) << c.what;

        if (scale.has_value())
        {
            EXPECT_DOUBLE_EQ (*scale, *c.scale) << c.what;
        }
    }
}

// What JUCE already applies is counted once: the product is always the scale asked for.
TEST (DesktopScale, GlobalScaleMakesUpOnlyWhatJuceDoesNotApply)
{
    const struct
    {
        // global is desired / native, as 3.0 / 2.0 = 1.5; a native scale of zero or less counts as
        // 1.
        double desired, native, global;
    } cases[] = {
        { 2.0, 1.0, 2.0 }, { 2.0, 2.0, 1.0 }, { 1.0, 2.0, 0.5 },  { 1.5, 1.0, 1.5 },
        { 3.0, 2.0, 1.5 }, { 2.0, 0.0, 2.0 }, { 2.0, -1.0, 2.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ (DesktopScale::globalScaleFor (c.desired, c.native), c.global)
            << c.desired << " over " << c.native;
    }
}
