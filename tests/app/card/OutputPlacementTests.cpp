// When each finished output takes its name: after every output before it in its folder, in
// the player's order, however the files finish.

#include <OutputPlacement.h>
#include <gtest/gtest.h>

namespace
{
// One file's end, in the order it happens in the run, which need not be the order of the names. A
// failed file has finished false and must not appear in released itself.
struct Ending
{
    const char* output;
    bool finished;
    const char* released; ///< the outputs released by this ending, joined by "|"
};

// The outputs are listed in the order the placement is given them, which may differ from the order
// it must release them in: "track 10" is listed before "Track 1" but comes out last.
struct Case
{
    const char* name;
    std::vector<const char*> outputs;
    std::vector<Ending> endings;
    // What releaseAll must still give after the last ending, empty if nothing waits. An output
    // that never ended is not in it: with 2 and 3 of folder A finished and 1 not, only 2 and 3
    // come out.
    const char* releasedAtTheEnd;
};

juce::StringArray paths (const std::vector<const char*>& outputs)
{
    juce::StringArray all;
    for (const auto* output : outputs)
        all.add (output);
    return all;
}

TEST (OutputPlacement, ReleasesEachFolderInThePlayersOrderAsTheFilesBeforeEnd)
{
    const Case cases[] = {
        { "in order as they end",
          { "/c/A/1.wav", "/c/A/2.wav" },
          { { "/c/A/1.wav", true, "/c/A/1.wav" }, { "/c/A/2.wav", true, "/c/A/2.wav" } },
          "" },
        { "a later file waits for the one before it, natural order",
          { "/c/A/track 10.wav", "/c/A/track 2.wav", "/c/A/Track 1.wav" },
          { { "/c/A/track 10.wav", true, "" },
            { "/c/A/track 2.wav", true, "" },
            { "/c/A/Track 1.wav", true, "/c/A/Track 1.wav|/c/A/track 2.wav|/c/A/track 10.wav" } },
          "" },
        { "a file that failed lets the ones after it go, and takes no name",
          { "/c/A/1.wav", "/c/A/2.wav", "/c/A/3.wav" },
          { { "/c/A/3.wav", true, "" },
            { "/c/A/1.wav", false, "" },
            { "/c/A/2.wav", true, "/c/A/2.wav|/c/A/3.wav" } },
          "" },
        { "folders wait only for their own files",
          { "/c/A/1.wav", "/c/A/2.wav", "/c/B/1.wav", "/c/top.wav" },
          { { "/c/A/2.wav", true, "" },
            { "/c/B/1.wav", true, "/c/B/1.wav" },
            { "/c/top.wav", true, "/c/top.wav" },
            { "/c/A/1.wav", true, "/c/A/1.wav|/c/A/2.wav" } },
          "" },
        { "an output it was not told of goes at once",
          { "/c/A/1.wav" },
          { { "/c/A/9.wav", true, "/c/A/9.wav" },
            { "/c/Z/1.wav", true, "/c/Z/1.wav" },
            { "/c/Z/2.wav", false, "" } },
          "" },
        { "the end of the run releases what still waits, in order",
          { "/c/A/1.wav", "/c/A/2.wav", "/c/A/3.wav", "/c/B/1.wav", "/c/B/2.wav" },
          { { "/c/A/3.wav", true, "" }, { "/c/A/2.wav", true, "" }, { "/c/B/2.wav", true, "" } },
          "/c/A/2.wav|/c/A/3.wav|/c/B/2.wav" },
        { "names that are no UTF-8 text are ordered by their bytes",
          { "/c/A/b\\xE9.wav", "/c/A/a\\xE9.wav" },
          { { "/c/A/b\\xE9.wav", true, "" }, { "/c/A/a\\xE9.wav", true, "/c/A/a\\xE9.wav|/c/A/b\\xE9.wav" } },
          "" },
    };

    for (const auto& c : cases)
    {
        // The same paths recur in several cases, so a failure needs the case's name to be found.
        SCOPED_TRACE (c.name);
        // A new placement for each case, so that no waiting output carries over into the next.
        OutputPlacement placement (paths (c.outputs));
        int waiting = 0;

        for (const auto& ending : c.endings)
        {
            const auto released = placement.ended (ending.output, ending.finished);
            EXPECT_EQ (released.joinIntoString ("|"), ending.released) << ending.output;

            // A finished file adds one and each released file takes one away; a failed file adds
            // none. For the three tracks that gives 1, then 2, then 2 + 1 - 3 = 0.
            waiting += (ending.finished ? 1 : 0) - released.size();
            EXPECT_EQ (placement.numWaiting(), waiting) << ending.output;
        }

        EXPECT_EQ (placement.releaseAll().joinIntoString ("|"), c.releasedAtTheEnd);
        EXPECT_EQ (placement.numWaiting(), 0);
        // The first call must also have forgotten what it gave, or a file would be released twice.
        EXPECT_TRUE (placement.releaseAll().isEmpty());
    }
}

// Outside a card that keeps creation order, nothing waits.
TEST (OutputPlacement, WithoutOutputsReleasesEveryFinishedFileAtOnce)
{
    OutputPlacement placement;
    // 2.wav goes although 1.wav has not ended, since the placement was told of no order to keep.
    EXPECT_EQ (placement.ended ("/c/A/2.wav", true), juce::StringArray ("/c/A/2.wav"));
    EXPECT_TRUE (placement.ended ("/c/A/1.wav", false).isEmpty());
    EXPECT_EQ (placement.numWaiting(), 0);
}
} // namespace
