/*
 * Replaces the default sans-serif font with one typeface file and leaves other fonts to
 * LookAndFeel_V4. The constructor loads the file into memory and keeps a typeface only when the
 * file exists, can be read and passes a trial opening by FreeType; getTypefaceForFont() then hands
 * that one out. If a step fails, the typeface stays null and the stock lookup serves all requests.
 */
#include "QevLookAndFeel.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace
{
// JUCE 7.0.5 dereferences a null face when FreeType cannot open the data, so the data is
// tried here first, the same way JUCE will open it (face 0 of a collection).
bool freeTypeCanOpen (const juce::MemoryBlock& data)
{
    FT_Library library = nullptr;

    if (FT_Init_FreeType (&library) != 0)
        return false;

    FT_Face face = nullptr;
    const auto opened = FT_New_Memory_Face (library,
                                            static_cast<const FT_Byte*> (data.getData()),
                                            static_cast<FT_Long> (data.getSize()),
                                            0,
                                            &face)
                        == 0;

    // The face has to go before the library, which owns it and would free it too.
    if (opened)
        FT_Done_Face (face);

    FT_Done_FreeType (library);
    return opened;
}
} // namespace

QevLookAndFeel::QevLookAndFeel()
    : QevLookAndFeel (defaultTypefaceFile())
{
}

QevLookAndFeel::QevLookAndFeel (const juce::File& typefaceFile)
    : LookAndFeel_V4 (LookAndFeel_V4::getLightColourScheme())
{
    juce::MemoryBlock fontData;

    // The tests run left to right, so FreeType is given data only after the load has succeeded.
    if (typefaceFile.existsAsFile() && typefaceFile.loadFileAsData (fontData) && freeTypeCanOpen (fontData))
        sansSerifTypeface = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());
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
