// Path texts: every byte string a Linux name can hold, written as well-formed UTF-8 on one
// line, and read back to exactly those bytes.
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <random>

namespace
{
using juce::PathText;

// One row of the table. The label names the row in a failure message, bytes is what goes into
// fromBytes, and text is the exact result expected.
struct Case
{
    const char* label;
    std::string bytes;
    const char* text;
};

std::vector<Case> cases()
{
    // The last two rows show when a backslash needs an escape. The four bytes \x41 left alone
    // would read back as the letter A, so their backslash becomes \x5C. In the last row the first
    // backslash is followed by another one, not by x, so it can stay, and \x0A after it still
    // reads as the line feed.
    return {
        { "plain ASCII", "/music/a b.mp3", "/music/a b.mp3" },
        { "UTF-8 kept", "/m/\xe4\xb8\xad\xe6\x96\x87.flac", "/m/\xe4\xb8\xad\xe6\x96\x87.flac" },
        { "line feed", "/m/a\nb.flac", "/m/a\\x0Ab.flac" },
        { "carriage return and tab", "/m/a\rb\tc", "/m/a\\x0Db\\x09c" },
        { "delete", "/m/\x7f", "/m/\\x7F" },
        { "Latin-1", "/m/caf\xe9.flac", "/m/caf\\xE9.flac" },
        { "GBK", "/m/\xd6\xd0\xce\xc4.mp3", "/m/\\xD6\\xD0\\xCE\\xC4.mp3" },
        { "overlong slash", "/m/\xc0\xaf", "/m/\\xC0\\xAF" },
        { "surrogate", "/m/\xed\xa0\x80", "/m/\\xED\\xA0\\x80" },
        { "cut-short sequence at the end", "/m/\xe4\xb8", "/m/\\xE4\\xB8" },
        { "backslash alone stays", "/m/a\\b\\x\\x4", "/m/a\\b\\x\\x4" },
        { "backslash that would read as an escape", "/m/\\x41", "/m/\\x5Cx41" },
        { "escaped backslash before an escape", "/m/\\\n", "/m/\\\\x0A" },
    };
}

TEST (PathText, WritesEachNameAsItsTextAndReadsItBack)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.label);
        const auto text = PathText::fromBytes (c.bytes);
        EXPECT_EQ (text.toStdString(), std::string (c.text));
        EXPECT_EQ (PathText::toBytes (text), c.bytes);
        EXPECT_TRUE (PathText::isWellFormedUtf8 (text.toRawUTF8(), std::strlen (text.toRawUTF8())));
        EXPECT_FALSE (text.containsChar ('\n'));
    }
}

TEST (PathText, ReadsEscapesTypedByHandInEitherCase)
{
    // In these literals a doubled backslash is an escape as a user would type it, while \xe9 is
    // the single byte it stands for.
    EXPECT_EQ (PathText::toBytes ("/m/caf\\xe9.flac"), "/m/caf\xe9.flac");
    EXPECT_EQ (PathText::toBytes ("/m/caf\\xE9.flac"), "/m/caf\xe9.flac");
    // An escape needs two hex digits: g is not one, and in the next check the text ends after the
    // first, so both stay as typed.
    EXPECT_EQ (PathText::toBytes ("/m/\\xg0"), "/m/\\xg0");
    EXPECT_EQ (PathText::toBytes ("/m/end\\x4"), "/m/end\\x4");
}

// Random byte strings, the kind of names a fuzzer would make: the round trip is exact and
// the text is always one line of well-formed UTF-8.
TEST (PathText, RoundTripsRandomBytes)
{
    std::mt19937 random (12345);
    // Bytes start at 1 because a Linux name cannot hold NUL. Length 0 brings in the empty string.
    std::uniform_int_distribution<int> byte (1, 255), length (0, 40);
    // Half of the bytes come from this list, so that whole escapes, near escapes and cut UTF-8
    // sequences turn up often; evenly drawn bytes would rarely line up that way.
    const char favourites[] = { '\\', 'x', '4', '1', 'F', '\n', '/', '\xe4', '\xb8', '\xad' };

    for (int i = 0; i < 20000; ++i)
    {
        std::string bytes;

        for (int n = length (random); n > 0; --n)
            bytes += (random() % 2) != 0 ? favourites[random() % sizeof (favourites)] : (char) byte (random);

        const auto text = PathText::fromBytes (bytes);
        ASSERT_EQ (PathText::toBytes (text), bytes) << text;
        ASSERT_TRUE (PathText::isWellFormedUtf8 (text.toRawUTF8(), std::strlen (text.toRawUTF8())));
        ASSERT_FALSE (text.containsChar ('\n') || text.containsChar ('\r'));
    }
}

} // namespace
