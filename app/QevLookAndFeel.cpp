#include "QevLookAndFeel.h"

QevLookAndFeel::QevLookAndFeel()
    : QevLookAndFeel (defaultTypefaceFile())
{
}

QevLookAndFeel::QevLookAndFeel (const juce::File& typefaceFile)
    : LookAndFeel_V4 (LookAndFeel_V4::getLightColourScheme())
{
    juce::MemoryBlock fontData;

    if (typefaceFile.existsAsFile() && typefaceFile.loadFileAsData (fontData) && fontData.getSize() > 0)
    {
        auto typeface = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());

        // FreeType accepts any bytes here; a face without a name did not parse.
        if (typeface != nullptr && typeface->getName().isNotEmpty())
            sansSerifTypeface = typeface;
    }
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
