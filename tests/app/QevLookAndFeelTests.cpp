/*
 * Checks a look and feel by its colour values, by the names of the typefaces it hands out, and by
 * text drawn into images. Drawing makes the object JUCE's default for a moment, because fonts look
 * up their typeface there, and then resets the default and the typeface cache. Comparing pixels
 * shows whether characters really have glyphs, which a typeface name cannot tell. The tests need
 * the WenQuanYi Micro Hei font file on the machine.
 */
#include "QevLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
/** Draws text in black on white with the given look and feel as the default. */
juce::Image drawText (QevLookAndFeel& lookAndFeel, const juce::String& text)
{
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    // Typefaces are cached by font, so without this a typeface found under an earlier look and
    // feel could be used again.
    juce::Typeface::clearTypefaceCache();

    juce::Image image (juce::Image::RGB, 200, 40, true);
    {
        // The block ends the drawing while the given look and feel is still the default, as the
        // font may not look up its typeface until it draws.
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        g.setColour (juce::Colours::black);
        g.setFont (juce::Font (24.0f));
        g.drawText (text, image.getBounds(), juce::Justification::centredLeft);
    }

    // The callers' objects are local to their tests, so JUCE must not keep pointing to one. The
    // second cache clear keeps its typefaces out of later drawing.
    juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
    return image;
}

int countInkPixels (const juce::Image& image)
{
    int ink = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getBrightness() < 0.5f)
                ++ink;

    return ink;
}

// Both images must have the same size, as the loops follow the first one; drawText makes them all
// 200 x 40.
int countDifferentPixels (const juce::Image& a, const juce::Image& b)
{
    int different = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++different;

    return different;
}

/** A typeface without a glyph draws the same empty box for every missing character, so
    two different characters that come out alike were not really drawn.
*/
bool drawsDistinctGlyphs (QevLookAndFeel& lookAndFeel, const char* first, const char* second)
{
    const auto a = drawText (lookAndFeel, juce::String::fromUTF8 (first));
    const auto b = drawText (lookAndFeel, juce::String::fromUTF8 (second));
    // The ink counts rule out text that drew nothing, and the difference rules out two equal
    // boxes. More than 20 pixels are asked for so that a few stray ones do not pass as a glyph.
    return countInkPixels (a) > 20 && countInkPixels (b) > 20 && countDifferentPixels (a, b) > 20;
}
} // namespace

TEST (QevLookAndFeel, UsesTheLightColourScheme)
{
    QevLookAndFeel lookAndFeel;
    const auto& scheme = lookAndFeel.getCurrentColourScheme();
    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;

    const struct
    {
        // The expected values carry alpha in the top byte, so 0xff at the front means that each
        // colour must be fully opaque.
        UI colour;
        juce::uint32 argb;
    } expected[] = {
        { UI::windowBackground, 0xffefefef }, { UI::widgetBackground, 0xffffffff },
        { UI::menuBackground, 0xffffffff },   { UI::outline, 0xffdddddd },
        { UI::defaultText, 0xff000000 },      { UI::defaultFill, 0xffa9a9a9 },
        { UI::highlightedText, 0xffffffff },  { UI::highlightedFill, 0xff42a2c8 },
        { UI::menuText, 0xff000000 },
    };

    for (const auto& e : expected)
        EXPECT_EQ (scheme.getUIColour (e.colour).getARGB(), e.argb) << (int) e.colour;
}

TEST (QevLookAndFeel, DrawsChineseWithTheDefaultFont)
{
    // Stops here with a clear message when the font package is absent, which would otherwise look
    // like a fault in the drawing.
    ASSERT_TRUE (QevLookAndFeel::defaultTypefaceFile().existsAsFile()) << "fonts-wqy-microhei is missing";

    QevLookAndFeel lookAndFeel;
    ASSERT_TRUE (lookAndFeel.hasChineseCapableTypeface());

    EXPECT_TRUE (drawsDistinctGlyphs (lookAndFeel, "单", "声"));
    EXPECT_TRUE (drawsDistinctGlyphs (lookAndFeel, "單", "聲"));
    EXPECT_TRUE (drawsDistinctGlyphs (lookAndFeel, "Start", "Stop"));
}

TEST (QevLookAndFeel, ServesItsTypefaceOnlyForTheDefaultSansSerifName)
{
    QevLookAndFeel lookAndFeel;
    ASSERT_TRUE (lookAndFeel.hasChineseCapableTypeface());

    // Naming the style "Regular" leaves the default sans-serif name in place, so this font is
    // served just like the plain one below.
    const auto regular = juce::Font (15.0f, juce::Font::plain).withTypefaceStyle ("Regular");
    EXPECT_EQ (lookAndFeel.getTypefaceForFont (regular)->getName(), "WenQuanYi Micro Hei");
    EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font (18.0f))->getName(), "WenQuanYi Micro Hei");

    const juce::Font named ("DejaVu Serif", 15.0f, juce::Font::plain);
    // Only the difference is checked, since the typeface found for this name depends on the fonts
    // installed.
    EXPECT_NE (lookAndFeel.getTypefaceForFont (named)->getName(), "WenQuanYi Micro Hei");
}

TEST (QevLookAndFeel, FallsBackToTheFrameworkTypefaceWhenTheFileIsMissingOrBroken)
{
    const juce::File missing ("/nonexistent/wqy-microhei.ttc");
    const auto notAFont = juce::File::createTempFile (".ttc");
    // JUCE's createTempFile only picks an unused name; this write creates the file, which then
    // exists but cannot be loaded as a font.
    notAFont.replaceWithText ("not a font");

    for (const auto& file : { missing, notAFont })
    {
        QevLookAndFeel lookAndFeel (file);
        EXPECT_FALSE (lookAndFeel.hasChineseCapableTypeface()) << file.getFullPathName();

        auto typeface = lookAndFeel.getTypefaceForFont (juce::Font (15.0f));
        ASSERT_NE (typeface, nullptr);
        EXPECT_NE (typeface->getName(), "WenQuanYi Micro Hei");
        // Only Latin text is asked of the fallback, because whether it has Chinese glyphs depends
        // on the machine.
        EXPECT_TRUE (drawsDistinctGlyphs (lookAndFeel, "Start", "Stop"));
    }

    notAFont.deleteFile();
}
