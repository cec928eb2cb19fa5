#include "LineWrap.h"

#include <algorithm>

namespace
{
/** Full-width punctuation that closes something: a row never starts with it. */
bool closesAPhrase (juce::juce_wchar c) noexcept
{
    switch (c)
    {
        case 0x3001: // 、
        case 0x3002: // 。
        case 0x3009: // 〉
        case 0x300b: // 》
        case 0x300d: // 」
        case 0x300f: // 』
        case 0x3011: // 】
        case 0xff01: // ！
        case 0xff09: // ）
        case 0xff0c: // ，
        case 0xff0e: // ．
        case 0xff1a: // ：
        case 0xff1b: // ；
        case 0xff1f: // ？
            return true;
        default: return false;
    }
}

/** Full-width punctuation that opens something: a row never ends with it. */
bool opensAPhrase (juce::juce_wchar c) noexcept
{
    switch (c)
    {
        case 0x3008: // 〈
        case 0x300a: // 《
        case 0x300c: // 「
        case 0x300e: // 『
        case 0x3010: // 【
        case 0xff08: // （
            return true;
        default: return false;
    }
}

/** Whether a row may start at a character, given the one before it. */
bool mayBreakBetween (juce::juce_wchar before, juce::juce_wchar after) noexcept
{
    using namespace LineWrap;

    if (isSpace (after))
        return false;

    if (isSpace (before))
        return true;

    return (isWide (before) || isWide (after)) && !closesAPhrase (after) && !opensAPhrase (before);
}
} // namespace

namespace LineWrap
{
void findRowStarts (const juce::String& text,
                    int numCharacters,
                    const float* edges,
                    float width,
                    std::vector<int>& rowStarts,
                    float laterRowsWidth)
{
    const auto widthOfRow = [&] (int start)
    { return start == 0 || laterRowsWidth < 0.0f ? width : laterRowsWidth; };

    rowStarts.assign (1, 0);

    // Most lines fit whole; they need no look at their characters.
    if (*std::max_element (edges, edges + numCharacters + 1) - edges[0] <= width)
        return;

    int rowStart = 0;
    int lastBreak = 0; // the last place in this row where a new row may start; rowStart when none
    juce::juce_wchar previous = 0;
    int i = 0;

    for (auto t = text.getCharPointer(); !t.isEmpty(); ++i)
    {
        const auto c = t.getAndAdvance();

        if (i > rowStart && mayBreakBetween (previous, c))
            lastBreak = i;

        previous = c;

        if (i == rowStart || isSpace (c) || edges[i + 1] - edges[rowStart] <= widthOfRow (rowStart))
            continue;

        // This character does not fit: the row ends at the last break, or else just before it.
        rowStart = lastBreak > rowStart ? lastBreak : i;
        rowStarts.push_back (rowStart);
        lastBreak = rowStart;

        // The word carried over, with this character, may itself be too wide.
        if (i > rowStart && edges[i + 1] - edges[rowStart] > widthOfRow (rowStart))
        {
            rowStart = lastBreak = i;
            rowStarts.push_back (rowStart);
        }
    }
}
} // namespace LineWrap
