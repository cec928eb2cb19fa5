/*
 * Checks where LineWrap::findRowStarts breaks a line of text into rows, with made-up character
 * widths so that no font affects the result. A table of cases goes through wrap(), which measures
 * the text, asks for the row starts and cuts the text there, so that whole rows can be compared. A
 * separate test calls the function directly to give later rows a width of their own.
 */
#include "LineWrap.h"

#include <gtest/gtest.h>

namespace
{
/** A typewriter's measure: every character 10 pixels wide, a Chinese one 20. */
std::vector<float> typewriterEdges (const juce::String& text)
{
    // The leading zero gives one edge more than there are characters: "ab" yields 0, 10, 20, so
    // character i spans edges[i] to edges[i + 1].
    std::vector<float> edges{ 0.0f };

    // getAndAdvance steps over a whole character, not a byte, which keeps the edges in line with
    // the indices substring uses.
    for (auto t = text.getCharPointer(); !t.isEmpty();)
        edges.push_back (edges.back() + (LineWrap::isWide (t.getAndAdvance()) ? 20.0f : 10.0f));

    return edges;
}

// Rows keep their trailing spaces, so joined together they give the text back. An empty text has a
// single edge, hence a count of 0, and must still give one row start.
juce::StringArray wrap (const juce::String& text, float width)
{
    const auto edges = typewriterEdges (text);
    std::vector<int> rowStarts;
    LineWrap::findRowStarts (text, (int) edges.size() - 1, edges.data(), width, rowStarts);

    juce::StringArray rows;

    // A row ends where the next one starts; the last has no successor and runs to the end of the
    // text.
    for (size_t i = 0; i < rowStarts.size(); ++i)
        rows.add (text.substring (rowStarts[i], i + 1 < rowStarts.size() ? rowStarts[i + 1] : text.length()));

    return rows;
}

struct WrapCase
{
    const char* name;
    const char* text;
    // In pixels of the typewriter's measure: 50 holds five Latin characters, or two Chinese ones,
    // as a third would reach 60.
    float width;
    std::vector<const char*> rows;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WrapCase; failures then show the case's name instead of raw bytes.
void PrintTo (const WrapCase& c, std::ostream* os) { *os << c.name; }

class LineWrapRows : public ::testing::TestWithParam<WrapCase>
{
};
} // namespace

TEST_P (LineWrapRows, BreaksLikeAMultiLineTextBox)
{
    const auto& c = GetParam();
    juce::StringArray expected;

    // The cases hold UTF-8 bytes, which juce::String's plain const char* constructor does not
    // decode.
    for (const auto* row : c.rows)
        expected.add (juce::String::fromUTF8 (row));

    EXPECT_EQ (wrap (juce::String::fromUTF8 (c.text), c.width), expected);
}

INSTANTIATE_TEST_SUITE_P (
    Texts,
    LineWrapRows,
    ::testing::Values (
        WrapCase{ "an empty line is one row", "", 50.0f, { "" } },
        WrapCase{ "a line that fits", "abc de", 60.0f, { "abc de" } },
        WrapCase{ "words break after their space", "aaa bbb ccc", 60.0f, { "aaa ", "bbb ", "ccc" } },
        WrapCase{ "spaces hang past the edge", "aaaa     bb", 50.0f, { "aaaa     ", "bb" } },
        WrapCase{ "a path without spaces breaks anywhere",
                  "/a/b/cdefgh.mp3",
                  50.0f,
                  { "/a/b/", "cdefg", "h.mp3" } },
        WrapCase{ "a word too long for a row of its own",
                  "ab cdefghijk l",
                  50.0f,
                  { "ab ", "cdefg", "hijk ", "l" } },
        WrapCase{ "a converted entry breaks at its spaces",
                  "Converting: /m/in.mp3 => /m/QEV_Wav/in.wav",
                  170.0f,
                  { "Converting: ", "/m/in.mp3 => ", "/m/QEV_Wav/in.wav" } },
        WrapCase{ "Chinese breaks between characters",
                  "\xe9\x9f\xb3\xe4\xb9\x90\xe6\x96\x87\xe4\xbb\xb6\xe8\xbd\xac\xe6\x8d\xa2",
                  50.0f,
                  { "\xe9\x9f\xb3\xe4\xb9\x90", "\xe6\x96\x87\xe4\xbb\xb6", "\xe8\xbd\xac\xe6\x8d\xa2" } },
        WrapCase{ "a full-width comma never starts a row",
                  "\xe4\xbd\xa0\xe5\xa5\xbd\xef\xbc\x8c\xe4\xb8\x96\xe7\x95\x8c",
                  40.0f,
                  { "\xe4\xbd\xa0", "\xe5\xa5\xbd\xef\xbc\x8c", "\xe4\xb8\x96\xe7\x95\x8c" } },
        WrapCase{ "Latin next to Chinese breaks at the change",
                  "abc\xe6\x96\x87\xe4\xbb\xb6",
                  40.0f,
                  { "abc", "\xe6\x96\x87\xe4\xbb\xb6" } },
        WrapCase{ "a row narrower than a character holds one", "abc", 5.0f, { "a", "b", "c" } },
        WrapCase{ "tabs and carriage returns count as spaces",
                  "ab\tcd\ref",
                  40.0f,
                  { "ab\t", "cd\r", "ef" } }),
    [] (const auto& info)
    {
        // GoogleTest accepts only letters, digits and underscores here, and names must stay unique
        // after the change: "a full-width comma..." becomes "a_full_width_comma...".
        auto name = juce::String (info.param.name).replaceCharacters (" -", "__");
        return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_").toStdString();
    });

// Rows after the first may be given less room: those of an indented line hang under its text.
TEST (LineWrap, GivesTheRowsAfterTheFirstTheRoomTheyAreGiven)
{
    const juce::String text ("aaa bbb ccc ddd");
    const auto edges = typewriterEdges (text);
    std::vector<int> rowStarts;

    LineWrap::findRowStarts (text, text.length(), edges.data(), 80.0f, rowStarts);
    // "aaa bbb " ends exactly at 80, and "ccc ddd" needs 70, so two rows are enough.
    EXPECT_EQ (rowStarts, (std::vector<int>{ 0, 8 }));

    // With 40 for later rows, "ccc ddd" no longer fits and breaks at 12. The vector still holds
    // the earlier starts, so this also checks that they are replaced, not added to.
    LineWrap::findRowStarts (text, text.length(), edges.data(), 80.0f, rowStarts, 40.0f);
    EXPECT_EQ (rowStarts, (std::vector<int>{ 0, 8, 12 }));
}
