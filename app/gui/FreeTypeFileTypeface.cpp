/*
 * Turns a font file into a JUCE typeface whose glyphs are vector paths read through FreeType. The
 * open function hands out a typeface only when the constructor kept a usable face, so the glyph
 * methods use the face without testing it. Characters are loaded one at a time: the outline is
 * converted, stored with its advance, and followed by the character's kerning pairs. All these
 * measures are divided by ascender minus descender, which makes the font's height 1.
 */
#include "FreeTypeFileTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace
{
// Adds each contour as a closed subpath. On false, shape may already hold part of the glyph, so
// the caller has to discard it.
bool appendOutline (juce::Path& shape, const FT_Outline& outline, float scaleX)
{
    // FreeType's y axis points up and JUCE's points down: at a scale of 0.001, a y of 700 becomes
    // -0.7.
    const auto scaleY = -scaleX;
    const auto* contours = outline.contours;
    const auto* tags = outline.tags;
    const auto* points = outline.points;

    for (int c = 0; c < outline.n_contours; ++c)
    {
        // Each entry of contours is the index of a contour's last point: entries 3 and 7 mean
        // points 0 to 3 and 4 to 7.
        const int startPoint = (c == 0) ? 0 : contours[c - 1] + 1;
        const int endPoint = contours[c];

        for (int p = startPoint; p <= endPoint; ++p)
        {
            auto x = scaleX * static_cast<float> (points[p].x);
            auto y = scaleY * static_cast<float> (points[p].y);

            if (p == startPoint)
            {
                // A contour may begin with a control point, which the path cannot start from. It
                // starts at the last point if that is on the curve, otherwise halfway between the
                // two: control points at x 0 and 100 give a start at 50. The first point is then
                // still used as a control point below.
                if (FT_CURVE_TAG (tags[p]) == FT_CURVE_TAG_CONIC)
                {
                    auto x2 = scaleX * static_cast<float> (points[endPoint].x);
                    auto y2 = scaleY * static_cast<float> (points[endPoint].y);

                    if (FT_CURVE_TAG (tags[endPoint]) != FT_CURVE_TAG_ON)
                    {
                        x2 = (x + x2) * 0.5f;
                        y2 = (y + y2) * 0.5f;
                    }

                    shape.startNewSubPath (x2, y2);
                }
                else
                {
                    shape.startNewSubPath (x, y);
                }
            }

            if (FT_CURVE_TAG (tags[p]) == FT_CURVE_TAG_ON)
            {
                if (p != startPoint)
                    shape.lineTo (x, y);
            }
            else if (FT_CURVE_TAG (tags[p]) == FT_CURVE_TAG_CONIC)
            {
                const int nextIndex = (p == endPoint) ? startPoint : p + 1;
                auto x2 = scaleX * static_cast<float> (points[nextIndex].x);
                auto y2 = scaleY * static_cast<float> (points[nextIndex].y);

                // Two conic control points in a row imply a curve point halfway between them. The
                // second one stays for the next pass, as the control point of its own segment.
                if (FT_CURVE_TAG (tags[nextIndex]) == FT_CURVE_TAG_CONIC)
                {
                    x2 = (x + x2) * 0.5f;
                    y2 = (y + y2) * 0.5f;
                }
                else
                {
                    // The next point is on the curve and ends this segment, so it is skipped;
                    // otherwise it would add a needless line.
                    ++p;
                }

                shape.quadraticTo (x, y, x2, y2);
            }
            else if (FT_CURVE_TAG (tags[p]) == FT_CURVE_TAG_CUBIC)
            {
                const int next1 = p + 1;
                // When the second control point is the contour's last point, the curve ends at the
                // contour's start.
                const int next2 = (p == endPoint - 1) ? startPoint : p + 2;

                // Testing p against endPoint first keeps the tag lookups inside the contour.
                if (p >= endPoint || FT_CURVE_TAG (tags[next1]) != FT_CURVE_TAG_CUBIC
                    || FT_CURVE_TAG (tags[next2]) != FT_CURVE_TAG_ON)
                    return false;

                shape.cubicTo (x,
                               y,
                               scaleX * static_cast<float> (points[next1].x),
                               scaleY * static_cast<float> (points[next1].y),
                               scaleX * static_cast<float> (points[next2].x),
                               scaleY * static_cast<float> (points[next2].y));
                // Together with the loop's own step this passes both control points and the end
                // point.
                p += 2;
            }
        }

        shape.closeSubPath();
    }

    return true;
}
} // namespace

juce::Typeface::Ptr FreeTypeFileTypeface::open (const juce::File& file)
{
    if (!file.existsAsFile())
        return nullptr;

    juce::Typeface::Ptr typeface (new FreeTypeFileTypeface (file));

    // The constructor cannot return a failure, so a null face reports it. Returning here drops the
    // last reference, and the destructor releases the library.
    if (static_cast<FreeTypeFileTypeface&> (*typeface).face == nullptr)
        return nullptr;

    return typeface;
}

FreeTypeFileTypeface::FreeTypeFileTypeface (const juce::File& file)
{
    if (FT_Init_FreeType (&library) != 0)
    {
        library = nullptr;
        return;
    }

    if (FT_New_Face (library, file.getFullPathName().toRawUTF8(), 0, &face) != 0)
    {
        face = nullptr;
        return;
    }

    // Bitmap-only or degenerate faces would give no outlines, or divide by zero below.
    if (!FT_IS_SCALABLE (face) || face->ascender - face->descender <= 0)
    {
        // Nulling the face after freeing it tells open that the font is unusable and keeps the
        // destructor from freeing it twice.
        FT_Done_Face (face);
        face = nullptr;
        return;
    }

    // A font without a Unicode map falls back to its first one; character codes are then looked up
    // in that map's encoding.
    if (FT_Select_Charmap (face, FT_ENCODING_UNICODE) != 0 && face->num_charmaps > 0)
        FT_Set_Charmap (face, face->charmaps[0]);

    // The descender is normally negative, so an ascender of 800 and a descender of -200 give an
    // ascent of 0.8.
    setCharacteristics (juce::String::fromUTF8 (face->family_name),
                        juce::String::fromUTF8 (face->style_name),
                        static_cast<float> (face->ascender)
                            / static_cast<float> (face->ascender - face->descender),
                        L' ');
}

FreeTypeFileTypeface::~FreeTypeFileTypeface()
{
    // The face goes first, because closing the library also destroys the faces still open in it.
    if (face != nullptr)
        FT_Done_Face (face);

    if (library != nullptr)
        FT_Done_FreeType (library);
}

bool FreeTypeFileTypeface::loadGlyphIfPossible (juce::juce_wchar character)
{
    // A character the font lacks gives index 0, which loads the font's missing-glyph shape.
    const auto glyphIndex = FT_Get_Char_Index (face, static_cast<FT_ULong> (character));

    // Without scaling, the outline and metrics come in font units, so no character size has to be
    // set beforehand.
    if (FT_Load_Glyph (face,
                       glyphIndex,
                       FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING)
            != 0
        || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;

    const auto scale = 1.0f / static_cast<float> (face->ascender - face->descender);
    juce::Path shape;

    if (!appendOutline (shape, face->glyph->outline, scale))
        return false;

    // An advance of 500 in a font 1000 units high is stored as 0.5.
    addGlyph (character, shape, static_cast<float> (face->glyph->metrics.horiAdvance) * scale);

    if ((face->face_flags & FT_FACE_FLAG_KERNING) != 0)
        addKerning (static_cast<FT_ULong> (character), glyphIndex);

    return true;
}

// Tries the character as the left half of a pair with every character in the active map, so the
// cost per glyph grows with the size of the font.
void FreeTypeFileTypeface::addKerning (unsigned long character, unsigned int glyphIndex)
{
    const auto height = static_cast<float> (face->ascender - face->descender);
    FT_UInt rightGlyphIndex = 0;
    auto rightCharCode = FT_Get_First_Char (face, &rightGlyphIndex);

    // FreeType reports the end of the map with glyph index 0.
    while (rightGlyphIndex != 0)
    {
        FT_Vector kerning;

        // Pairs without an adjustment are not stored. A kerning of -50 at a height of 1000 becomes
        // -0.05.
        if (FT_Get_Kerning (face, glyphIndex, rightGlyphIndex, FT_KERNING_UNSCALED, &kerning) == 0
            && kerning.x != 0)
            addKerningPair (static_cast<juce::juce_wchar> (character),
                            static_cast<juce::juce_wchar> (rightCharCode),
                            static_cast<float> (kerning.x) / height);

        rightCharCode = FT_Get_Next_Char (face, rightCharCode, &rightGlyphIndex);
    }
}
