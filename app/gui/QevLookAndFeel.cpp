/*
 * Puts one typeface, opened once at construction, behind fonts that ask for the default sans-serif
 * name, leaves other fonts to LookAndFeel_V4, and fits the option boxes' text to their size.
 */
#include "QevLookAndFeel.h"
#include "FreeTypeFileTypeface.h"

QevLookAndFeel::QevLookAndFeel()
    : QevLookAndFeel (defaultTypefaceFile())
{
}

QevLookAndFeel::QevLookAndFeel (const juce::File& typefaceFile)
    : LookAndFeel_V4 (LookAndFeel_V4::getLightColourScheme())
    , sansSerifTypeface (FreeTypeFileTypeface::open (typefaceFile))
{
}

QevLookAndFeel::~QevLookAndFeel() = default;

juce::Typeface::Ptr QevLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // A null typeface sends even the default name to the base class.
    if (sansSerifTypeface != nullptr && font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        return sansSerifTypeface;

    return LookAndFeel_V4::getTypefaceForFont (font);
}

juce::File QevLookAndFeel::defaultTypefaceFile()
{
    return juce::File ("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
}

juce::Font QevLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // A box 16 pixels high gives 13.6; from 18 pixels up the cap of 15 holds.
    return { juce::jmin (15.0f, (float) box.getHeight() * 0.85f) };
}

void QevLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // LookAndFeel_V4 draws the arrow from 27 pixels before the box's right edge.
    label.setBounds (1, 1, box.getWidth() - 28, box.getHeight() - 2);
    // The label starts at x = 1, so its width of 28 less than the box ends it right where the
    // arrow begins.
    label.setBorderSize ({ 1, 4, 1, 2 });
    label.setFont (getComboBoxFont (box));
}
