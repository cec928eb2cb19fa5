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

    edges holds text.length() + 1 values: the x of each character's left edge and, last, the
    right edge of the text, growing from left to right.
*/
void findRowStarts (const juce::String& text, const float* edges, float width, std::vector<int>& rowStarts);

/** True for the characters a row may hang past its edge. */
bool isSpace (juce::juce_wchar c) noexcept;

/** True for the characters between which a line may break without a space: Chinese,
    Japanese and Korean characters and their full-width punctuation.
*/
bool isWide (juce::juce_wchar c) noexcept;
} // namespace LineWrap
