// The one tokeniser for command text: the raw pieces that the runner hands the shell and
// the unquoted words that the option codes give FFmpeg must come from the same word
// boundaries, and the real shell must read the pieces as those very words.
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

using juce::CommandLineTokeniser;
using juce::ShellChildProcess;

namespace
{
struct TokenCase
{
    const char* name;
    const char* text;
    std::vector<std::pair<std::string, std::string>> tokens; // raw piece, word
    bool shellCanRead = true; // false where the text ends inside a quote or with a backslash
};

void PrintTo (const TokenCase& c, std::ostream* os) { *os << c.name; }

juce::String fromUtf8 (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

std::string bracketed (const juce::StringArray& words)
{
    std::string text;

    for (const auto& word : words)
        text += "<" + word.toStdString() + ">";

    return text;
}

/** What printf prints for the words that the shell makes of arguments, run as the runner
    runs every command: through ShellChildProcess, which passes on the raw pieces. */
std::string printedByTheShell (const juce::String& arguments)
{
    ShellChildProcess child;

    if (!child.start ("printf '<%s>' " + arguments))
        return "(not started)";

    std::string output;
    char chunk[256];

    while (const int got = child.readProcessOutput (chunk, (int) sizeof (chunk)))
        output.append (chunk, (size_t) got);

    child.waitForExit();
    return output;
}

class CommandLineTokens : public ::testing::TestWithParam<TokenCase>
{
};

TEST_P (CommandLineTokens, PiecesAndWordsShareTheirBoundariesAndTheShellAgrees)
{
    const auto& c = GetParam();
    const auto text = juce::String::fromUTF8 (c.text);

    juce::Array<CommandLineTokeniser::Token> expected;
    juce::StringArray expectedPieces, expectedWords;

    for (const auto& [raw, word] : c.tokens)
    {
        expected.add ({ fromUtf8 (raw), fromUtf8 (word) });
        expectedPieces.add (fromUtf8 (raw));
        expectedWords.add (fromUtf8 (word));
    }

    EXPECT_EQ (CommandLineTokeniser::tokenise (text), expected);
    EXPECT_EQ (CommandLineTokeniser::rawPieces (text), expectedPieces);
    EXPECT_EQ (CommandLineTokeniser::words (text), expectedWords);
    EXPECT_EQ (ShellChildProcess::splitCommandLine (text), expectedPieces);

    // Each piece alone is one token again, with the same word.
    for (const auto& token : expected)
    {
        juce::Array<CommandLineTokeniser::Token> alone;
        alone.add (token);
        EXPECT_EQ (CommandLineTokeniser::tokenise (token.raw), alone) << token.raw;
    }

    // printf with no arguments still prints its format once, as "<>".
    if (c.shellCanRead)
    {
        EXPECT_EQ (printedByTheShell (text), expectedWords.isEmpty() ? "<>" : bracketed (expectedWords));
    }
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    CommandLineTokens,
    ::testing::Values (
        TokenCase{ "Empty", "", {} },
        TokenCase{ "OnlySeparators", " \t\r\n ", {} },
        TokenCase{ "RunsOfSeparatorsGiveNoEmptyWords",
                   "a  b\tc\r\nd ",
                   { { "a", "a" }, { "b", "b" }, { "c", "c" }, { "d", "d" } } },
        TokenCase{ "DoubleQuotesKeepSeparators",
                   "\"x y\tz\" w",
                   { { "\"x y\tz\"", "x y\tz" }, { "w", "w" } } },
        TokenCase{ "TabInsideSingleQuotes", "'a\tb' c", { { "'a\tb'", "a\tb" }, { "c", "c" } } },
        TokenCase{ "CrLfInsideSingleQuotes", "'a\r\nb' c", { { "'a\r\nb'", "a\r\nb" }, { "c", "c" } } },
        TokenCase{ "LineFeedInsideDoubleQuotes", "\"a\nb\"", { { "\"a\nb\"", "a\nb" } } },
        TokenCase{ "EscapedDoubleQuoteDoesNotEndTheQuotes",
                   "\"a\\\"\tb\" c",
                   { { "\"a\\\"\tb\"", "a\"\tb" }, { "c", "c" } } },
        TokenCase{ "EscapedBackslashBeforeTheClosingQuote",
                   "\"a\\\\\" b",
                   { { "\"a\\\\\"", "a\\" }, { "b", "b" } } },
        TokenCase{ "BackslashBeforeAnOrdinaryCharacterInDoubleQuotesStays",
                   "\"a\\b\\'\"",
                   { { "\"a\\b\\'\"", "a\\b\\'" } } },
        TokenCase{ "EscapesOfDollarAndBackQuoteInDoubleQuotes",
                   "\"\\$x \\`y\\`\"",
                   { { "\"\\$x \\`y\\`\"", "$x `y`" } } },
        TokenCase{ "BackslashInsideSingleQuotesIsLiteral", "'a\\' b", { { "'a\\'", "a\\" }, { "b", "b" } } },
        TokenCase{ "EscapedQuotesOutsideQuotes",
                   "\\\"a\\' \\\\",
                   { { "\\\"a\\'", "\"a'" }, { "\\\\", "\\" } } },
        TokenCase{ "BackslashOutsideQuotesEscapesABlank", "a\\ b c", { { "a\\ b", "a b" }, { "c", "c" } } },
        TokenCase{ "EscapedTabOutsideQuotes", "a\\\tb", { { "a\\\tb", "a\tb" } } },
        TokenCase{ "ContinuedLineOutsideQuotes", "a\\\nb \\\n c", { { "a\\\nb", "ab" }, { "c", "c" } } },
        TokenCase{ "ContinuedLineInsideDoubleQuotes", "\"a\\\nb\"", { { "\"a\\\nb\"", "ab" } } },
        TokenCase{ "OnlyAContinuedLineIsNoWord", "\\\n", {} },
        TokenCase{ "QuotedEmptyStretchesAreWords",
                   "'' \"\" x''",
                   { { "''", "" }, { "\"\"", "" }, { "x''", "x" } } },
        TokenCase{ "QuotingsJoinIntoOneWord", "a'b c'\"d e\"f", { { "a'b c'\"d e\"f", "ab cd ef" } } },
        TokenCase{ "SingleQuoteInsideDoubleQuotes",
                   "\"it's\" 'say \"hi\"'",
                   { { "\"it's\"", "it's" }, { "'say \"hi\"'", "say \"hi\"" } } },
        TokenCase{ "OperatorsAndExpansionsArePlainWhenQuoted",
                   "';' \"&&\" '$(x)' \"#\"",
                   { { "';'", ";" }, { "\"&&\"", "&&" }, { "'$(x)'", "$(x)" }, { "\"#\"", "#" } } },
        TokenCase{ "NonAsciiText",
                   "\"\xe6\x97\xa5 \xe6\x9c\xac\" \xc3\xa9",
                   { { "\"\xe6\x97\xa5 \xe6\x9c\xac\"", "\xe6\x97\xa5 \xe6\x9c\xac" },
                     { "\xc3\xa9", "\xc3\xa9" } } },
        TokenCase{ "UnclosedDoubleQuoteRunsToTheEnd",
                   "a \"b c\td",
                   { { "a", "a" }, { "\"b c\td", "b c\td" } },
                   false },
        TokenCase{ "UnclosedSingleQuoteRunsToTheEnd",
                   "a 'b \"c",
                   { { "a", "a" }, { "'b \"c", "b \"c" } },
                   false },
        TokenCase{ "UnclosedDoubleQuoteEndingInABackslash", "\"a\\", { { "\"a\\", "a\\" } }, false },
        TokenCase{ "LoneBackslashAtTheEndStays", "a\\", { { "a\\", "a\\" } }, false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (CommandLineTokeniser, TheRunnerGivesTheShellThePiecesJoinedByBlanks)
{
    // Whatever the separators between the words, the shell is given each piece once,
    // followed by one blank: "$*" shows the text it received for the arguments.
    ShellChildProcess child;
    ASSERT_TRUE (child.start ("set -- a\t\t'b\tc'\r\n\"d\"  ; printf '[%s]' \"$*\""));

    std::string output;
    char chunk[64];

    while (const int got = child.readProcessOutput (chunk, (int) sizeof (chunk)))
        output.append (chunk, (size_t) got);

    child.waitForExit();
    EXPECT_EQ (output, "[a b\tc d]");
}
} // namespace
