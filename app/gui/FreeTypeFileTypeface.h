#pragma once

#include <juce_graphics/juce_graphics.h>

// FreeType's own handle types, so that this header does not need FreeType's include path.
typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

/**
    A typeface that FreeType reads straight from its file, which FreeType maps into memory
    and touches only where a glyph is needed.

    Going through Typeface::createSystemTypefaceFor (data, size) instead needs the whole 5 MB
    collection in memory, copies it once more, and makes JUCE scan every system font first;
    that was most of the program's start-up time.

    It follows JUCE 7.0.5's FreeTypeTypeface (juce_graphics/native/juce_freetype_Fonts.cpp):
    face 0, the Unicode character map, unhinted outlines in units of ascent + descent, the
    same outline walk and the same kerning pairs, so that text looks exactly the same.
    Compare with that file when JUCE is upgraded.
*/
class FreeTypeFileTypeface : public juce::CustomTypeface
{
public:
    /** Returns nullptr when FreeType cannot open the file or it has no usable outlines. */
    static juce::Typeface::Ptr open (const juce::File& file);

    ~FreeTypeFileTypeface() override;

protected:
    /** Called by JUCE, on whichever thread first draws the character. */
    bool loadGlyphIfPossible (juce::juce_wchar character) override;

private:
    explicit FreeTypeFileTypeface (const juce::File& file);

    void addKerning (unsigned long character, unsigned int glyphIndex);

    FT_Library library = nullptr;
    FT_Face face = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FreeTypeFileTypeface)
};
