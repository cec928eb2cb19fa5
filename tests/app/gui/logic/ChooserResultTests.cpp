#include "ChooserResult.h"
#include "CaseName.h"

#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

namespace
{
/** zenity's answer for some chosen paths, joined as the panel asks it to. */
std::string printedFor (const std::vector<std::string>& paths)
{
    std::string printed;

    for (const auto& path : paths)
        printed += (printed.empty() ? "" : ChooserResult::separator) + path;

    return printed + "\n";
}

struct NamesCase
{
    std::string name;
    std::vector<std::string> paths; ///< as bytes
};

void PrintTo (const NamesCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const NamesCase namesCases[] = {
    { "AColon",            { "/m/Act 1: Overture.mp3", "/m/12:30 news.mp3" } },
    { "ABarAndAQuote",     { "/m/x|y.flac", "/m/say \"hi\".mp3" } },
    { "LeadingAndTrailingSpaces", { "/m/ lead.mp3", "/m/trail.mp3 " } },
    { "NonAscii",          { "/m/中文.flac", "/m/Ærø.ogg" } },
    { "NoUtf8",            { "/m/caf\xe9.mp3" } },
    { "ALineFeedInAName",  { "/m/two\nlines.mp3", "/m/last.mp3" } },
    { "ATrailingLineFeed", { "/m/ends\n" } },
    { "OneFile",           { "/m/a.mp3" } },
    { "Folders",           { "/m/Album A", "/m/Album B" } },
    { "TheRootAmongThem",  { "/", "/m", "/" } },
};
// clang-format on

class ChooserNames : public ::testing::TestWithParam<NamesCase>
{
};

// Every name the file system allows comes back whole, one path for each chosen.
TEST_P (ChooserNames, EachChosenPathComesBackWhole)
{
    juce::StringArray expected;

    for (const auto& path : GetParam().paths)
        expected.add (juce::PathText::fromBytes (path));

    EXPECT_EQ (ChooserResult::paths (printedFor (GetParam().paths)), expected);
}

INSTANTIATE_TEST_SUITE_P (Names, ChooserNames, ::testing::ValuesIn (namesCases), qevtest::CaseName());

TEST (ChooserResult, NothingPrintedIsNothingChosen)
{
    EXPECT_TRUE (ChooserResult::paths ("").isEmpty());
    EXPECT_TRUE (ChooserResult::paths ("\n").isEmpty());
}

// zenity is asked for the separator the answer is read with, a readable filter that takes
// every extension, the folder to open in, and folders when folders are wanted.
TEST (ChooserResult, ZenityIsAskedForWhatTheAnswerIsReadWith)
{
    ChooserResult::Request request;
    request.title = "Choose a preset file to load.";
    request.startFolder = "/home/me/Music: live";
    request.filterName = "Audio and video files";
    request.filterPattern = "*.[wW][aA][vV];*.[mM][pP]3";

    const auto files = ChooserResult::zenityArguments (request);
    EXPECT_EQ (files[0], "zenity");
    EXPECT_TRUE (files.contains ("--separator=//"));
    EXPECT_TRUE (files.contains ("--multiple"));
    EXPECT_TRUE (files.contains ("--title=Choose a preset file to load."));
    EXPECT_TRUE (files.contains ("--filename=/home/me/Music: live/"));
    EXPECT_TRUE (files.contains ("--file-filter=Audio and video files | *.[wW][aA][vV] *.[mM][pP]3"));
    EXPECT_FALSE (files.contains ("--directory"));

    request.folders = true;
    const auto folders = ChooserResult::zenityArguments (request);
    EXPECT_TRUE (folders.contains ("--directory"));
    EXPECT_TRUE (folders.contains ("--separator=//"));
    EXPECT_FALSE (folders.joinIntoString (" ").contains ("--file-filter"));
    EXPECT_TRUE (folders.contains ("--multiple"));

    // The output folder: one folder, opening where the user was.
    request.multiple = false;
    const auto one = ChooserResult::zenityArguments (request);
    EXPECT_TRUE (one.contains ("--directory"));
    EXPECT_FALSE (one.contains ("--multiple"));
    EXPECT_TRUE (one.contains ("--filename=/home/me/Music: live/"));
}
} // namespace
