#pragma once

#include <juce_core/juce_core.h>
#include <vector>

//==============================================================================
/**
    Where a line of text breaks into rows no wider than a given width, the way a multi-line
    text box wraps: after a run of spaces where it can, between Chinese (and other wide East
    Asian) characters, and anywhere in a word too long for a row of its own, so that a path
    without spaces still wraps. Spaces at the end of a row hang past its edge rather than
    start the next row. Every row holds at least one character.

    The caller measures the text (the same measurement it draws with), so the rows found
    here are exactly the rows drawn.
*/
namespace LineWrap
{
/** Fills rowStarts with the index of the character each row starts at; the first is 0, and
    an empty line is one row.

    edges holds numCharacters + 1 values, numCharacters being text.length(): the x of each
    character's left edge and, last, the right edge of the text, growing from left to right.
    Rows after the first are laterRowsWidth wide when it is given (not negative): a line
    whose later rows hang under its indented text has less room for them.
*/
void findRowStarts (const juce::String& text,
                    int numCharacters,
                    const float* edges,
                    float width,
                    std::vector<int>& rowStarts,
                    float laterRowsWidth = -1.0f);

/** True for the characters a row may hang past its edge. */
inline bool isSpace (juce::juce_wchar c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == 0x3000;
}

/** True for the characters between which a line may break without a space: Chinese,
    Japanese and Korean characters and their full-width punctuation.
*/
inline bool isWide (juce::juce_wchar c) noexcept
{
    return c >= 0x1100
           && ((c <= 0x115f)                       // Hangul Jamo
               || (c >= 0x2e80 && c <= 0xa4cf)     // CJK radicals and punctuation, kana, CJK ideographs, Yi
               || (c >= 0xac00 && c <= 0xd7a3)     // Hangul syllables
               || (c >= 0xf900 && c <= 0xfaff)     // CJK compatibility ideographs
               || (c >= 0xfe30 && c <= 0xfe4f)     // CJK compatibility forms
               || (c >= 0xff00 && c <= 0xff60)     // full-width forms
               || (c >= 0xffe0 && c <= 0xffe6)     // full-width signs
               || (c >= 0x20000 && c <= 0x3fffd)); // CJK ideographs beyond the first plane
}
} // namespace LineWrap
