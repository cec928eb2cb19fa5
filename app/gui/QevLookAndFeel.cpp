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
    if (sansSerifTypeface != nullptr && font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        return sansSerifTypeface;

    return LookAndFeel_V4::getTypefaceForFont (font);
}

juce::File QevLookAndFeel::defaultTypefaceFile()
{
    return juce::File ("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
}
