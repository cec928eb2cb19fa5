/*
 * Checks a text log that takes appended pieces and hands them back as lines, ranges of lines or
 * whole text. A log with n line feeds has n + 1 lines, so an empty log holds one empty line, and
 * the expected values build on that rule. A table of cases cuts texts at different places, two
 * tests cover line ranges and change reporting, and the last one reads while a second thread
 * appends.
 */
#include "OutputLog.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{
juce::StringArray allLines (const OutputLog& log) { return log.getLines (0, log.getNumLines()); }

struct LinesCase
{
    const char* name;
    std::vector<const char*> appends;
    std::vector<const char*> lines;
};

void PrintTo (const LinesCase& c, std::ostream* os) { *os << c.name; }

class OutputLogLines : public ::testing::TestWithParam<LinesCase>
{
};
} // namespace

TEST_P (OutputLogLines, SplitsAtLineFeedsWhereverTheAppendsWereCut)
{
    const auto& c = GetParam();
    OutputLog log;
    juce::String whole;

    for (const auto* piece : c.appends)
    {
        log.append (juce::String::fromUTF8 (piece));
        // The joined pieces are the reference: "ab", "c\nd" and "e\n" must leave the same text and
        // byte count as "abc\nde\n" appended at once.
        whole << juce::String::fromUTF8 (piece);
    }

    juce::StringArray expected;
    for (const auto* line : c.lines)
        expected.add (juce::String::fromUTF8 (line));

    EXPECT_EQ (allLines (log), expected);
    EXPECT_EQ (log.getNumLines(), expected.size());
    EXPECT_EQ (log.getText(), whole);
    EXPECT_EQ (log.getNumBytes(), whole.getNumBytesAsUTF8());
    // Joining the lines with line feeds also restores a final one, because a text that ends in a
    // line feed has an empty last line.
    EXPECT_EQ (log.getTextOfLines ({ 0, log.getNumLines() }), whole);
}

INSTANTIATE_TEST_SUITE_P (
    Texts,
    OutputLogLines,
    ::testing::Values (LinesCase{ "empty", {}, { "" } },
                       LinesCase{ "one unterminated line", { "a" }, { "a" } },
                       LinesCase{ "one terminated line", { "a\n" }, { "a", "" } },
                       LinesCase{ "blank lines", { "\n\n" }, { "", "", "" } },
                       LinesCase{ "a line cut across appends", { "ab", "c\nd", "e\n" }, { "abc", "de", "" } },
                       LinesCase{ "an empty append", { "x", "", "\n" }, { "x", "" } },
                       LinesCase{ "non-ASCII",
                                  { "Converting: /m\xc3\xbcsic/\xe6\xbc\xa2.mp3\n\xe5\xad\x97" },
                                  { "Converting: /m\xc3\xbcsic/\xe6\xbc\xa2.mp3", "\xe5\xad\x97" } },
                       LinesCase{ "a carriage return stays inside its line", { "a\rb\n" }, { "a\rb", "" } }),
    [] (const auto& info)
    {
        // gtest takes letters, digits and underscores in a test name, so "non-ASCII" becomes
        // non_ASCII. Digits are dropped too, so two case names must differ in more than a digit.
        auto name = juce::String (info.param.name).replaceCharacters (" -", "__");
        return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_").toStdString();
    });

TEST (OutputLog, HandsOutOnlyTheLinesThatExist)
{
    OutputLog log;
    log.append ("a\nb\nc\nd");

    EXPECT_EQ (log.getLines (1, 2), juce::StringArray ({ "b", "c" }));
    EXPECT_EQ (log.getLines (-2, 3), juce::StringArray ({ "a" }));
    EXPECT_EQ (log.getLines (3, 10), juce::StringArray ({ "d" }));
    EXPECT_TRUE (log.getLines (4, 10).isEmpty());
    EXPECT_TRUE (log.getLines (0, 0).isEmpty());

    // The range here is a start and an exclusive end, and the line feed after its last line is
    // left out.
    EXPECT_EQ (log.getTextOfLines ({ 1, 3 }), "b\nc");
    EXPECT_EQ (log.getTextOfLines ({ 3, 4 }), "d");
    EXPECT_EQ (log.getTextOfLines ({ 2, 99 }), "c\nd");
    EXPECT_EQ (log.getTextOfLines ({ 2, 2 }), "");
    EXPECT_EQ (log.getTextOfLines ({ 7, 9 }), "");
}

TEST (OutputLog, ReportsEachChangeOnceAndCountsEachEmptying)
{
    OutputLog log;
    EXPECT_FALSE (log.takeChanged());

    log.append ("");
    EXPECT_FALSE (log.takeChanged());

    log.append ("x\n");
    log.append ("y\n");
    EXPECT_TRUE (log.takeChanged());
    EXPECT_FALSE (log.takeChanged());

    const auto generation = log.getGeneration();
    log.clear();
    EXPECT_TRUE (log.takeChanged());
    EXPECT_EQ (log.getGeneration(), generation + 1);
    EXPECT_EQ (log.getText(), "");
    EXPECT_EQ (log.getNumBytes(), 0u);
    EXPECT_EQ (allLines (log), juce::StringArray ({ "" }));

    // Lines after an emptying are counted afresh.
    log.append ("z\n");
    EXPECT_EQ (allLines (log), juce::StringArray ({ "z", "" }));
}

TEST (OutputLog, AReaderNeverSeesHalfAnAppendWhileTheRunnerWrites)
{
    OutputLog log;
    constexpr int linesToWrite = 20000;

    std::thread runner (
        [&log]
        {
            for (int i = 0; i < linesToWrite; ++i)
                log.append ("line " + juce::String (i) + "\n");
        });

    // Torn lines are counted, not asserted inside the loop: an early return would destroy a thread
    // that is not joined yet, which ends the process.
    int tornLines = 0;
    int reads = 0;

    // An empty log already has one line, so reading starts at 1; it ends once 20000 appends have
    // made 20001 lines.
    for (int lines = 1; lines <= linesToWrite; lines = log.getNumLines(), ++reads)
    {
        // The lines from a little before the end, as the view fetches them: all whole,
        // and the last one the empty line after the final line feed.
        const auto last = log.getLines (lines - 4, 1 << 20);

        for (int i = 0; i < last.size() - 1; ++i)
            if (!last[i].startsWith ("line ") || last[i].length() < 6)
                ++tornLines;

        if (last[last.size() - 1].isNotEmpty())
            ++tornLines;
    }

    runner.join();
    EXPECT_EQ (tornLines, 0) << "over " << reads << " reads";
    ASSERT_EQ (log.getNumLines(), linesToWrite + 1);

    const auto lines = allLines (log);
    for (int i = 0; i < linesToWrite; ++i)
        ASSERT_EQ (lines[i], "line " + juce::String (i));
}
