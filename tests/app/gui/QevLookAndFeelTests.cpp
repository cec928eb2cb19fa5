#include "QevLookAndFeel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{
/** Draws text in black on white with the given look and feel as the default. */
juce::Image drawText (QevLookAndFeel& lookAndFeel, const juce::String& text)
{
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();

    juce::Image image (juce::Image::RGB, 200, 40, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        g.setColour (juce::Colours::black);
        g.setFont (juce::Font (24.0f));
        g.drawText (text, image.getBounds(), juce::Justification::centredLeft);
    }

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
    return countInkPixels (a) > 20 && countInkPixels (b) > 20 && countDifferentPixels (a, b) > 20;
}
} // namespace

namespace
{
/** What a widget shows when drawn with the look and feel on the panel's grey, as the window
    draws it: the colour most of it has (its background) and its darkest colour (its text). */
struct Drawn
{
    juce::Colour background, darkest;
    int darkPixels = 0;
};

Drawn draw (QevLookAndFeel& lookAndFeel, juce::Component& widget)
{
    widget.setLookAndFeel (&lookAndFeel);
    widget.setBounds (0, 0, 220, 28);

    juce::Image image (juce::Image::RGB, widget.getWidth(), widget.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xffc6c6c6));
        widget.paintEntireComponent (g, false);
    }

    widget.setLookAndFeel (nullptr);

    std::map<juce::uint32, int> counts;
    Drawn drawn;
    drawn.darkest = juce::Colours::white;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            ++counts[pixel.getARGB()];

            if (pixel.getBrightness() < drawn.darkest.getBrightness())
                drawn.darkest = pixel;

            if (pixel.getBrightness() < 0.3f)
                ++drawn.darkPixels;
        }

    const auto mostCommon =
        std::max_element (counts.begin(),
                          counts.end(),
                          [] (const auto& a, const auto& b) { return a.second < b.second; });
    drawn.background = juce::Colour (mostCommon->first);
    return drawn;
}
} // namespace

// Black text on white boxes and buttons, and on the panel's grey for labels and check boxes,
// as the window shows them: drawn pixels, not the scheme's table.
TEST (QevLookAndFeel, DrawsDarkTextOnWhiteWidgetsAndOnThePanel)
{
    // The program's default look and feel from the start, as the application installs it:
    // fonts find their typeface through it, and text takes its colour when it is set.
    QevLookAndFeel lookAndFeel;
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);

    juce::TextButton button ("button", {});
    button.setButtonText ("Copy Output Log");
    juce::ComboBox box;
    box.addItem ("44100", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    juce::TextEditor editor;
    editor.setText ("/music/song.mp3");
    juce::Label label ("label", "Sample Rate:");
    juce::ToggleButton toggle ("Only new and changed files");

    const juce::Colour white (0xffffffff), panelGrey (0xffc6c6c6);
    const struct
    {
        const char* what;
        juce::Component& widget;
        juce::Colour background;
    } cases[] = {
        { "a button", button, white },        { "an option box", box, white },
        { "the file list", editor, white },   { "a label", label, panelGrey },
        { "a check box", toggle, panelGrey },
    };

    for (const auto& c : cases)
    {
        const auto drawn = draw (lookAndFeel, c.widget);
        EXPECT_EQ (drawn.background.toString(), c.background.toString()) << c.what;
        EXPECT_LT (drawn.darkest.getBrightness(), 0.15f) << c.what << ": " << drawn.darkest.toString();
        EXPECT_GT (drawn.darkPixels, 40) << c.what;
    }

    juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
}

TEST (QevLookAndFeel, DrawsChineseWithTheDefaultFont)
{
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

    const auto regular = juce::Font (15.0f, juce::Font::plain).withTypefaceStyle ("Regular");
    EXPECT_EQ (lookAndFeel.getTypefaceForFont (regular)->getName(), "WenQuanYi Micro Hei");
    EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font (18.0f))->getName(), "WenQuanYi Micro Hei");

    const juce::Font named ("DejaVu Serif", 15.0f, juce::Font::plain);
    EXPECT_NE (lookAndFeel.getTypefaceForFont (named)->getName(), "WenQuanYi Micro Hei");
}

TEST (QevLookAndFeel, FallsBackToTheFrameworkTypefaceWhenTheFileIsMissingOrBroken)
{
    const juce::File missing ("/nonexistent/wqy-microhei.ttc");
    const auto notAFont = juce::File::createTempFile (".ttc");
    notAFont.replaceWithText ("not a font");

    for (const auto& file : { missing, notAFont })
    {
        QevLookAndFeel lookAndFeel (file);
        EXPECT_FALSE (lookAndFeel.hasChineseCapableTypeface()) << file.getFullPathName();

        auto typeface = lookAndFeel.getTypefaceForFont (juce::Font (15.0f));
        ASSERT_NE (typeface, nullptr);
        EXPECT_NE (typeface->getName(), "WenQuanYi Micro Hei");
        EXPECT_TRUE (drawsDistinctGlyphs (lookAndFeel, "Start", "Stop"));
    }

    notAFont.deleteFile();
}

namespace
{
/** Draws text with exactly the given typeface, black on white. The outlines are filled as
    paths: the renderer's glyph cache knows fonts by name and size only, so it would hand
    the second of two typefaces with the same name the first one's glyphs.
*/
juce::Image drawWithTypeface (const juce::Typeface::Ptr& typeface, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (juce::Font (typeface).withHeight (26.0f), text, 4.0f, 34.0f);
    juce::Path outlines;
    glyphs.createPath (outlines);

    juce::Image image (juce::Image::RGB, 480, 48, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    g.setColour (juce::Colours::black);
    g.fillPath (outlines);
    return image;
}
} // namespace

TEST (QevLookAndFeel, DrawsExactlyAsTheFrameworkTypefaceMadeFromTheSameFile)
{
    // The typeface is read by FreeType from the file; JUCE's own one from the file's bytes
    // must give the same outlines, advances and metrics, pixel for pixel.
    const auto file = QevLookAndFeel::defaultTypefaceFile();
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data)) << "fonts-wqy-microhei is missing";
    const auto framework = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    ASSERT_NE (framework, nullptr);

    QevLookAndFeel lookAndFeel;
    ASSERT_TRUE (lookAndFeel.hasChineseCapableTypeface());
    const auto own = lookAndFeel.getTypefaceForFont (juce::Font (18.0f));
    ASSERT_NE (own, framework);

    EXPECT_EQ (own->getName(), framework->getName());
    EXPECT_EQ (own->getStyle(), framework->getStyle());
    EXPECT_FLOAT_EQ (own->getAscent(), framework->getAscent());
    EXPECT_FLOAT_EQ (own->getDescent(), framework->getDescent());

    for (const auto* utf8 : { "Start Stop AV To WAV: 44.1 kHz, 16-bit",
                              "单声道 立体声 开始 停止 输出文件夹",
                              "單聲道 轉換完成 (3/4) — 錯誤!",
                              "Mixed 混合 text, ¿¡ äöü ß" })
    {
        const auto text = juce::String::fromUTF8 (utf8);
        EXPECT_FLOAT_EQ (own->getStringWidth (text), framework->getStringWidth (text)) << utf8;

        const auto a = drawWithTypeface (own, text);
        const auto b = drawWithTypeface (framework, text);
        EXPECT_GT (countInkPixels (a), 100) << utf8;
        EXPECT_EQ (countDifferentPixels (a, b), 0) << utf8;
    }
}
