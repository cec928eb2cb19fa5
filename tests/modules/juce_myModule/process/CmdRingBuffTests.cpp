/*
 * Fills and drains small rings of chars past the end of their storage, to check order, counts and
 * searching.
 */
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

namespace
{
std::string drain (CmdRingBuff<char>& ring, int n)
{
    std::string out ((size_t) n, '\0');
    // A read may give fewer than n chars, so the string is cut to the count returned.
    out.resize ((size_t) ring.readData (out.data(), n));
    return out;
}
} // namespace

TEST (CmdRingBuff, DropsWhatDoesNotFitAndKeepsOrderAcrossTheWrap)
{
    CmdRingBuff<char> ring (8);
    EXPECT_EQ (ring.writeData ("abcdef", 6), 6);
    EXPECT_EQ (drain (ring, 4), "abcd");
    EXPECT_EQ (ring.writeData ("ghijklmn", 8), 6); // only six places are free
    EXPECT_TRUE (ring.isFull());
    // The ring now holds efghijkl, and j is the sixth of them.
    EXPECT_EQ (ring.lengthTo ('j'), 6);
    EXPECT_EQ (ring.lengthTo ('z'), -1);
    EXPECT_EQ (drain (ring, 100), "efghijkl");
    EXPECT_EQ (ring.getCount(), 0);
}

TEST (CmdRingBuff, LengthToCountsTheFoundElementAndClearEmpties)
{
    CmdRingBuff<char> ring (4);
    ring.writeData ("\nab", 3);
    EXPECT_EQ (ring.lengthTo ('\n'), 1);
    ring.clear();
    EXPECT_EQ (ring.getCount(), 0);
    EXPECT_EQ (ring.lengthTo ('\0'), -1);
}
