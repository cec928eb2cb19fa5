/*
 * Follows the option catalogue from its JSON text to the choices a panel shows and back to the
 * disk. A load takes the user's "config.json" if it is usable and otherwise the embedded text; the
 * helpers turn a group's labels and codes into short strings to compare, and the table of load
 * cases feeds two suites, one for the outcome and one for its wording. Tests share process-wide
 * state: the ConfigLoader path, JUCE's current translations, and what the last load found at a
 * path, which decides whether a later save may replace that file. So a load comes before the save
 * it governs.
 */
#include <Localisation.h>
#include <OptionCatalogue.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <cctype>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Doc = rapidjson::Document;

// The embedded text ends with a line feed and serialise() writes none, so it is trimmed here to
// let the two be compared byte for byte.
std::string embeddedCompact()
{
    const auto text = OptionCatalogue::embeddedText();
    return text.trimCharactersAtEnd ("\n").toStdString();
}

std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    // Built from pointer and length, so NUL bytes count in a comparison instead of ending the
    // string.
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

/** The box of a group as "label#id label#id ...". */
juce::String itemsText (const Doc& doc, const char* group)
{
    juce::StringArray parts;

    // An item's id is its position in the "value" list plus one. Entries without a usable label
    // are missing here, which shows as a gap in the ids.
    for (const auto& item : OptionCatalogue::items (doc, group))
        parts.add (item.label + "#" + juce::String (item.itemId));

    return parts.joinIntoString (" ");
}

/** The codes at positions -1 to 3 of a group, joined by "|". */
juce::String codesText (const Doc& doc, const char* group)
{
    juce::StringArray codes;

    // Position -1 gives the empty piece in front, and positions past the end give empty pieces
    // behind. A group with the codes a and b therefore reads "|a|b||": nothing at -1, a at 0, b at
    // 1, nothing at 2 and 3.
    for (int index = -1; index <= 3; ++index)
        codes.add (OptionCatalogue::codeAt (doc, group, index));

    return codes.joinIntoString ("|");
}

/** Every name in the folder, hidden ones included, sorted and joined by blanks. */
juce::String namesIn (const juce::File& folder)
{
    juce::StringArray names;

    // Hidden entries are included so that a temporary file left behind by a save would show up
    // even under a name with a leading dot.
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names.joinIntoString (" ");
}

/** A per-user data folder of its own for each test, with ConfigLoader pointed at it. */
class CatalogueFolder : public ::testing::Test
{
protected:
    // fullpath is static and shared by the whole process, so TearDown empties it again; otherwise
    // a later test would look into a folder that is already gone.
    void SetUp() override { juce::ConfigLoader::fullpath = folder.get().getFullPathName() + "/"; }
    void TearDown() override { juce::ConfigLoader::fullpath = {}; }

    juce::File configFile() const { return folder.file (OptionCatalogue::fileName); }

    // An ASSERT in here ends only this helper, not the test that called it. The test goes on with
    // the failure recorded.
    void writeConfig (const std::string& bytes) const
    {
        // replaceWithData deletes the file for no bytes, so the file is created first.
        ASSERT_TRUE (configFile().create());

        if (!bytes.empty())

        {
            ASSERT_TRUE (configFile().replaceWithData (bytes.data(), bytes.size()));
        }
    }

    // GoogleTest builds a new fixture object for each test, so each gets an empty folder, and a
    // path that an earlier load has not refused.
    qevtest::TempFolder folder;
};

//==============================================================================
TEST (EmbeddedCatalogue, OffersTheDefaultChoicesAndTheirArguments)
{
    const auto text = OptionCatalogue::embeddedText();
    // 840 bytes with the final line feed, 839 without it. A change to the embedded catalogue must
    // be followed here and in the saving test that expects 839.
    EXPECT_EQ (text.getNumBytesAsUTF8(), 840u);
    EXPECT_TRUE (text.endsWithChar ('\n'));

    Doc doc;
    const auto compact = embeddedCompact();
    ASSERT_TRUE (OptionCatalogue::parse (doc, compact.data(), compact.size()));

    EXPECT_EQ (itemsText (doc, OptionCatalogue::sampleRateGroup),
               "192000#1 176400#2 96000#3 88200#4 64000#5 48000#6 44100#7 32000#8 22050#9 16000#10 "
               "11025#11 8000#12 6000#13");
    // The default is a position counted from 0, while the ids in the box start at 1: default 6 is
    // the item "44100#7".
    EXPECT_EQ (OptionCatalogue::defaultIndex (doc, OptionCatalogue::sampleRateGroup), 6);
    EXPECT_EQ (OptionCatalogue::codeAt (doc, OptionCatalogue::sampleRateGroup, 6), "-ar 44100");
    EXPECT_EQ (OptionCatalogue::codeAt (doc, OptionCatalogue::sampleRateGroup, 12), "-ar 6000");
    // Thirteen rates take the positions 0 to 12, so 13 is the first one past the end. It gives an
    // empty string, not an error.
    EXPECT_EQ (OptionCatalogue::codeAt (doc, OptionCatalogue::sampleRateGroup, 13), "");

    EXPECT_EQ (itemsText (doc, OptionCatalogue::bitGroup), "16#1 24#2 32#3");
    EXPECT_EQ (OptionCatalogue::defaultIndex (doc, OptionCatalogue::bitGroup), 0);
    // Three entries fill the positions 0 to 2, so only the first and last pieces are empty.
    EXPECT_EQ (codesText (doc, OptionCatalogue::bitGroup),
               "|-acodec pcm_s16le|-acodec pcm_s24le|-acodec pcm_f32le|");

    EXPECT_EQ (itemsText (doc, OptionCatalogue::channelGroup), "mono#1 stereo#2");
    EXPECT_EQ (OptionCatalogue::defaultIndex (doc, OptionCatalogue::channelGroup), 0);
    EXPECT_EQ (codesText (doc, OptionCatalogue::channelGroup), "|-ac 1|-ac 2||");

    // Written back untouched, it is the embedded text itself.
    EXPECT_EQ (OptionCatalogue::serialise (doc), compact);
    EXPECT_EQ (compact.size(), 839u);
}

TEST (EmbeddedCatalogue, CodeAtRejectsEveryIndexOutsideTheEntries)
{
    Doc doc;
    const auto compact = embeddedCompact();
    ASSERT_TRUE (OptionCatalogue::parse (doc, compact.data(), compact.size()));

    // The bit group has three entries, so 3 is the first position past the end. The two int limits
    // would expose a bounds check that does arithmetic on the index before it compares.
    for (const int index : { -1, -2, 3, 4, std::numeric_limits<int>::max(), std::numeric_limits<int>::min() })
        EXPECT_EQ (OptionCatalogue::codeAt (doc, OptionCatalogue::bitGroup, index), "") << index;

    // A group that does not exist answers like an index out of range, so callers need no check of
    // their own beforehand.
    EXPECT_EQ (OptionCatalogue::codeAt (doc, "nosuchgroup", 0), "");
}

// Sample rates and channel layouts are translation keys; bit depths are shown as stored.
TEST (OptionItems, TranslateSampleRatesAndChannelsButNotBitDepths)
{
    // JUCE takes ownership of the object passed here and deletes it when the mappings are
    // replaced. The table has an entry for "16" on purpose: a bit depth must stay untranslated
    // even where a translation exists.
    juce::LocalisedStrings::setCurrentMappings (
        new juce::LocalisedStrings ("\"mono\" = \"MONO\"\n\"48000\" = \"48 kHz\"\n\"16\" = \"sixteen\"\n",
                                    false));

    Doc doc;
    const auto compact = embeddedCompact();
    ASSERT_TRUE (OptionCatalogue::parse (doc, compact.data(), compact.size()));

    const auto rates = OptionCatalogue::items (doc, OptionCatalogue::sampleRateGroup);
    const auto bits = OptionCatalogue::items (doc, OptionCatalogue::bitGroup);
    const auto channels = OptionCatalogue::items (doc, OptionCatalogue::channelGroup);

    // The labels were translated when items() ran, so the mapping can go now. It goes before the
    // ASSERTs because one of those may leave the test early, and the mapping would then colour
    // later tests.
    juce::LocalisedStrings::setCurrentMappings (nullptr);

    ASSERT_EQ (rates.size(), 13u);
    EXPECT_EQ (rates[5].label, "48 kHz");
    // Has no entry in the table, so the key itself is shown.
    EXPECT_EQ (rates[6].label, "44100");
    ASSERT_EQ (bits.size(), 3u);
    EXPECT_EQ (bits[0].label, "16");
    ASSERT_EQ (channels.size(), 2u);
    EXPECT_EQ (channels[0].label, "MONO");
    EXPECT_EQ (channels[1].label, "stereo");
}

TEST (OptionItems, SkipEntriesWithoutALabelButKeepPositionIds)
{
    Doc doc;
    // Position 0 has an empty text and position 1 none at all, so neither is offered. The two that
    // remain keep the ids 3 and 4 of their positions.
    const std::string json =
        R"({"channel":{"default":1,"value":[{"text":"","code":"-ac 1"},)"
        R"({"code":"-ac 3"},{"text":"stereo","code":"-ac 2"},{"text":"five","code":"-ac 5"}]}})";
    ASSERT_TRUE (OptionCatalogue::parse (doc, json.data(), json.size()));

    EXPECT_EQ (itemsText (doc, OptionCatalogue::channelGroup), "stereo#3 five#4");
    // The codes are still read by position, skipped entries included. That is why an id minus one
    // is the right index for codeAt(): "stereo" has id 3 and its code "-ac 2" stands at position
    // 2.
    EXPECT_EQ (codesText (doc, OptionCatalogue::channelGroup), "|-ac 1|-ac 3|-ac 2|-ac 5");
}

//==============================================================================
/** A catalogue with one choice of sample rate and channels and the given "bit" group. */
std::string catalogueWithBit (const std::string& bitGroup)
{
    // The group's text goes in as it is, so a case can pass a string, an array or a broken number
    // in its place. The groups before and after it are valid, which puts any complaint down to
    // "bit".
    return R"({"samplerate":{"default":0,"value":[{"text":"44100","code":"-ar 44100"}]},"bit":)" + bitGroup
           + R"(,"channel":{"default":0,"value":[{"text":"mono","code":"-ac 1"}]}})";
}

// Objects at namespace scope in one source file are initialised in the order of their definitions.
// These two must stay above loadCases, whose rows are built from them.
const std::string validBitGroup =
    R"({"default":1,"value":[{"text":"16","code":"a"},{"text":"24","code":"b"}]})";
const std::string validCatalogue = catalogueWithBit (validBitGroup);

/** "line L, column C: RapidJSON's message" as a load reports a parse error. */
std::string at (int line, int column, const std::string& message)
{
    return "line " + std::to_string (line) + ", column " + std::to_string (column) + ": " + message;
}

/** One "config.json" situation; kind says what lies at the file's place. */
struct LoadCase
{
    enum Kind
    {
        // Nothing is created, so the load finds no entry of that name.
        noFile,
        folderInstead,
        fileWith
    };

    const char* name;
    // Decides whether bytes is looked at: it is written for fileWith and ignored for the other
    // two.
    Kind kind;
    // A std::string rather than a char pointer, because some cases hold NUL bytes in the middle or
    // at the end.
    std::string bytes;

    // Why the file cannot be used, in English; empty when it is used or there is none.
    std::string problem;

    // Only for a user file that is used: the "bit" group as the panel sees it.
    bool usesUserFile;
    // Written as itemsText() gives it; bitCodes below has the form of codesText(). Both are left
    // empty in rows where the user's file is not used, since they are not compared there.
    const char* bitItems;
    // The value as it is read, not fitted to the list: 99 and -1 come back unchanged, while a
    // missing, fractional, boolean, string or too large default reads as 0.
    int bitDefault;
    const char* bitCodes;
};

// GoogleTest finds this through the type's namespace and prints the case's name in a failure
// instead of the object's raw bytes.
std::ostream& operator<< (std::ostream& out, const LoadCase& c) { return out << c.name; }

// The rows fall into three kinds. With neither a problem nor a used file there was nothing of the
// user's, and a save may write. With a problem, the file is refused and must survive a save. With
// usesUserFile set, the last three columns count. Positions in messages leave out a single leading
// byte-order mark: after one, the comma in {,} is still column 2. A second mark is no longer
// skipped and is an invalid value at column 1.
const LoadCase loadCases[] = {
    // Nothing of the user's there: the embedded catalogue, and the save may write the file.
    { "missing", LoadCase::noFile, "", "", false, "", 0, "" },
    { "empty", LoadCase::fileWith, "", "", false, "", 0, "" },
    { "only white space", LoadCase::fileWith, " \n\t\r\n", "", false, "", 0, "" },

    // Unusable files: the embedded catalogue, a problem, and the file is left alone.
    { "folder", LoadCase::folderInstead, "", "it is a folder, not a file", false, "", 0, "" },
    { "syntax error",
      LoadCase::fileWith,
      R"({"bit":{"default":1,)",
      at (1, 21, "Missing a name for object member"),
      false,
      "",
      0,
      "" },
    { "syntax error on the third line",
      LoadCase::fileWith,
      "{\n  \"name\": \"\xE9\x87\x87\xE6\xA0\xB7\xE7\x8E\x87\",\n  \"bit\": {\"default\": 1,]\n}\n",
      at (3, 24, "Missing a name for object member"),
      false,
      "",
      0,
      "" },
    { "second value after the root",
      LoadCase::fileWith,
      validCatalogue + "{}",
      at (1, (int) validCatalogue.size() + 1, "The document root must not be followed by other values"),
      false,
      "",
      0,
      "" },
    { "second root after a line feed",
      LoadCase::fileWith,
      validCatalogue + "\n" + validCatalogue,
      at (2, 1, "The document root must not be followed by other values"),
      false,
      "",
      0,
      "" },
    { "comment",
      LoadCase::fileWith,
      "/* mine */" + validCatalogue,
      at (1, 1, "Invalid value"),
      false,
      "",
      0,
      "" },
    { "trailing comma",
      LoadCase::fileWith,
      R"({"bit":{"default":1,"value":[]},})",
      at (1, 33, "Missing a name for object member"),
      false,
      "",
      0,
      "" },
    { "byte-order mark before a syntax error",
      LoadCase::fileWith,
      "\xEF\xBB\xBF{,}",
      at (1, 2, "Missing a name for object member"),
      false,
      "",
      0,
      "" },
    { "two byte-order marks",
      LoadCase::fileWith,
      "\xEF\xBB\xBF\xEF\xBB\xBF" + validCatalogue,
      at (1, 1, "Invalid value"),
      false,
      "",
      0,
      "" },
    { "NaN",
      LoadCase::fileWith,
      R"({"bit":{"default":NaN}})",
      at (1, 19, "Invalid value"),
      false,
      "",
      0,
      "" },
    { "NUL byte after the root",
      LoadCase::fileWith,
      validCatalogue + std::string (1, '\0') + "{}",
      at (1, (int) validCatalogue.size() + 1, "The document root must not be followed by other values"),
      false,
      "",
      0,
      "" },
    { "NUL byte at the end",
      LoadCase::fileWith,
      validCatalogue + std::string (1, '\0'),
      at (1, (int) validCatalogue.size() + 1, "The document root must not be followed by other values"),
      false,
      "",
      0,
      "" },
    { "number beyond the double range",
      LoadCase::fileWith,
      catalogueWithBit (R"({"default":3e308,"value":[{"text":"16","code":"a"}]})"),
      "it holds a number too large to be saved",
      false,
      "",
      0,
      "" },
    { "nested too deep",
      LoadCase::fileWith,
      std::string (300, '[') + std::string (300, ']'),
      "it is nested more than 256 levels deep",
      false,
      "",
      0,
      "" },

    // Valid JSON that is no catalogue: the panel would show an empty box.
    { "root array",
      LoadCase::fileWith,
      "[" + validCatalogue + "]",
      "its top level is not an object",
      false,
      "",
      0,
      "" },
    { "root string", LoadCase::fileWith, R"("bit")", "its top level is not an object", false, "", 0, "" },
    { "root null", LoadCase::fileWith, "null", "its top level is not an object", false, "", 0, "" },
    { "groups missing",
      LoadCase::fileWith,
      R"({"name":"x"})",
      R"("samplerate" is missing)",
      false,
      "",
      0,
      "" },
    { "only the bit group",
      LoadCase::fileWith,
      R"({"bit":)" + validBitGroup + "}",
      R"("samplerate" is missing)",
      false,
      "",
      0,
      "" },
    { "group string",
      LoadCase::fileWith,
      catalogueWithBit (R"("16")"),
      R"("bit" is not an object)",
      false,
      "",
      0,
      "" },
    { "group array",
      LoadCase::fileWith,
      catalogueWithBit (R"([{"text":"16","code":"a"}])"),
      R"("bit" is not an object)",
      false,
      "",
      0,
      "" },
    { "value missing",
      LoadCase::fileWith,
      catalogueWithBit (R"({"default":1})"),
      R"("bit" has no "value" list)",
      false,
      "",
      0,
      "" },
    { "value object",
      LoadCase::fileWith,
      catalogueWithBit (R"({"default":1,"value":{"0":{"text":"16","code":"a"}}})"),
      R"("bit" has no "value" list)",
      false,
      "",
      0,
      "" },
    { "value string",
      LoadCase::fileWith,
      catalogueWithBit (R"({"default":0,"value":"16"})"),
      R"("bit" has no "value" list)",
      false,
      "",
      0,
      "" },
    { "value empty",
      LoadCase::fileWith,
      catalogueWithBit (R"({"default":0,"value":[]})"),
      R"("bit" offers no choice: no entry of its "value" list has a "text")",
      false,
      "",
      0,
      "" },
    { "text number, boolean, null, array, object",
      LoadCase::fileWith,
      catalogueWithBit (
          R"({"value":[{"text":16,"code":"a"},{"text":true,"code":"b"},{"text":null,"code":"c"},{"text":["x"],"code":"d"},{"text":{},"code":"e"}]})"),
      R"("bit" offers no choice: no entry of its "value" list has a "text")",
      false,
      "",
      0,
      "" },
    { "text not UTF-8",
      LoadCase::fileWith,
      catalogueWithBit ("{\"value\":[{\"text\":\"\xC3\",\"code\":\"\xFF\"}]}"),
      R"("bit" offers no choice: no entry of its "value" list has a "text")",
      false,
      "",
      0,
      "" },

    // Usable files.
    { "valid with final line feed",
      LoadCase::fileWith,
      validCatalogue + "\n",
      "",
      true,
      "16#1 24#2",
      1,
      "|a|b||" },
    { "valid without final line feed",
      LoadCase::fileWith,
      validCatalogue,
      "",
      true,
      "16#1 24#2",
      1,
      "|a|b||" },
    { "byte-order mark, as Windows editors write",
      LoadCase::fileWith,
      "\xEF\xBB\xBF" + validCatalogue + "\r\n",
      "",
      true,
      "16#1 24#2",
      1,
      "|a|b||" },
    { "empty text skipped, ids keep gaps",
      LoadCase::fileWith,
      catalogueWithBit (
          R"({"default":1,"value":[{"text":"16","code":"a"},{"text":"","code":"b"},{"text":"32","code":"c"}]})"),
      "",
      true,
      "16#1 32#3",
      1,
      "|a|b|c|" },
    { "default out of range",
      LoadCase::fileWith,
      catalogueWithBit (
          R"({"default":99,"value":[{"text":"16","code":"a"},{"text":"24","code":"b"},{"text":"32","code":"c"}]})"),
      "",
      true,
      "16#1 24#2 32#3",
      99,
      "|a|b|c|" },
    { "default missing",
      LoadCase::fileWith,
      catalogueWithBit (R"({"value":[{"text":"16","code":"a"}]})"),
      "",
      true,
      "16#1",
      0,
      "|a|||" },
    { "default negative",
      LoadCase::fileWith,
      catalogueWithBit (R"({"default":-1,"value":[{"text":"16","code":"a"}]})"),
      "",
      true,
      "16#1",
      -1,
      "|a|||" },
    { "entry number",
      LoadCase::fileWith,
      catalogueWithBit (R"({"value":[5,{"text":"24","code":"b"}]})"),
      "",
      true,
      "24#2",
      0,
      "||b||" },
    { "entry array and null",
      LoadCase::fileWith,
      catalogueWithBit (R"({"value":[["16","a"],null,{"text":"32","code":"c"}]})"),
      "",
      true,
      "32#3",
      0,
      "|||c|" },
    { "code number, null, missing",
      LoadCase::fileWith,
      catalogueWithBit (R"({"value":[{"text":"16","code":16},{"text":"24","code":null},{"text":"32"}]})"),
      "",
      true,
      "16#1 24#2 32#3",
      0,
      "||||" },
    { "default string",
      LoadCase::fileWith,
      catalogueWithBit (R"({"default":"2","value":[{"text":"16","code":"a"}]})"),
      "",
      true,
      "16#1",
      0,
      "|a|||" },
    { "default float",
      LoadCase::fileWith,
      catalogueWithBit (R"({"default":1.0,"value":[{"text":"16","code":"a"}]})"),
      "",
      true,
      "16#1",
      0,
      "|a|||" },
    { "default beyond int",
      LoadCase::fileWith,
      catalogueWithBit (R"({"default":4294967297,"value":[{"text":"16","code":"a"}]})"),
      "",
      true,
      "16#1",
      0,
      "|a|||" },
    { "default boolean",
      LoadCase::fileWith,
      catalogueWithBit (R"({"default":true,"value":[{"text":"16","code":"a"}]})"),
      "",
      true,
      "16#1",
      0,
      "|a|||" },
};

// CatalogueFolder already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class CatalogueLoading : public CatalogueFolder, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P (CatalogueLoading, UsesTheUserFileOnlyWhenItIsACatalogueAndSaysWhyNot)
{
    const auto& c = GetParam();

    // The remaining kind, noFile, needs no preparation.
    if (c.kind == LoadCase::folderInstead)
        ASSERT_TRUE (configFile().createDirectory());
    else if (c.kind == LoadCase::fileWith)
        writeConfig (c.bytes);

    Doc doc;
    // Must run before the save further down, because the load's verdict on this path is what
    // allows or forbids that save.
    const auto result = OptionCatalogue::load (doc);
    EXPECT_EQ (result.usedUserFile, c.usesUserFile);
    EXPECT_EQ (result.file, configFile());
    // The English wording is compared, so the check does not depend on the translations in force.
    EXPECT_EQ (result.problem.english().toStdString(), c.problem);
    // A problem and a protected file go together. A missing, empty or blank file has no problem,
    // so it may be overwritten.
    EXPECT_EQ (result.leavesFileAlone(), !c.problem.empty());

    if (c.usesUserFile)
    {
        EXPECT_EQ (itemsText (doc, OptionCatalogue::bitGroup), c.bitItems);
        EXPECT_EQ (OptionCatalogue::defaultIndex (doc, OptionCatalogue::bitGroup), c.bitDefault);
        EXPECT_EQ (codesText (doc, OptionCatalogue::bitGroup), c.bitCodes);
        // The embedded catalogue has thirteen rates here. A single one shows that the other groups
        // come from the user's file as well, not just "bit".
        EXPECT_EQ (itemsText (doc, OptionCatalogue::sampleRateGroup), "44100#1");
        EXPECT_EQ (codesText (doc, OptionCatalogue::channelGroup), "|-ac 1|||");
    }
    else
    {
        // The fallback is the whole embedded catalogue. No part of a refused file is mixed into
        // it.
        EXPECT_EQ (OptionCatalogue::serialise (doc), embeddedCompact());
    }

    // A save at close replaces only what the load used or what held nothing of the user's.
    const auto saved = OptionCatalogue::writeFileAtomically (configFile(), "{}");
    EXPECT_EQ (saved, c.problem.empty());

    // There are three outcomes. A refused file keeps its bytes, a folder stays a folder, and in
    // the remaining cases (missing, empty, blank or used) the file now holds the new text.
    if (c.kind == LoadCase::fileWith && !c.problem.empty())
    {
        EXPECT_TRUE (configFile().existsAsFile());
        EXPECT_EQ (readBytes (configFile()), c.bytes);
    }
    else if (c.kind == LoadCase::folderInstead)
    {
        EXPECT_TRUE (configFile().isDirectory());
    }
    else
    {
        EXPECT_EQ (readBytes (configFile()), "{}");
    }
}

std::string nameOfCase (const ::testing::TestParamInfo<LoadCase>& info)
{
    std::string name;

    // GoogleTest accepts only letters, digits and underscores in a parameter's name, and the names
    // must differ within a suite. "root array" becomes "root_array", so two cases may not differ
    // in punctuation alone. The cast is needed because isalnum() is undefined for negative char
    // values.
    for (const char c : std::string (info.param.name))
        name += std::isalnum ((unsigned char) c) ? c : '_';

    return name;
}

INSTANTIATE_TEST_SUITE_P (Files, CatalogueLoading, ::testing::ValuesIn (loadCases), nameOfCase);

// Every problem a load can report has its words in each Chinese table.
class CatalogueProblem : public CatalogueLoading
{
};

TEST_P (CatalogueProblem, IsExplainedInEachLanguage)
{
    const auto& c = GetParam();

    // The cases here all have a problem, so noFile cannot occur and whatever is not a folder is a
    // file to write.
    if (c.kind == LoadCase::folderInstead)
        ASSERT_TRUE (configFile().createDirectory());
    else
        writeConfig (c.bytes);

    Doc doc;
    // Loaded once, before a table is installed. The result keeps the problem itself and words it
    // when asked, so the same object can answer in English and in both Chinese tables.
    const auto result = OptionCatalogue::load (doc);
    const auto path = configFile().getFullPathName();

    EXPECT_EQ (result.englishNotice(),
               path + " could not be used: " + juce::String (c.problem)
                   + ". The built-in options are used instead; the file is left as it is, and your choices "
                     "will not be saved until it is corrected or removed.");

    const struct
    {
        TranslationTable table;
        // UTF-8 bytes, hence the fromUTF8() where it is compared.
        const char* opening;
    } languages[] = {
        { TranslationTable::simplifiedChinese, "无法使用 " },
        { TranslationTable::traditionalChinese, "無法使用 " },
    };

    for (const auto& language : languages)
    {
        installTranslationTable (language.table);
        const auto notice = result.notice();
        // Reset straight after the one call that needs the table, so neither the next round nor a
        // later test starts with this language.
        juce::LocalisedStrings::setCurrentMappings (nullptr);

        EXPECT_TRUE (notice.startsWith (juce::String::fromUTF8 (language.opening) + path)) << notice;

        // All that is left in English is RapidJSON's own message, group and member names.
        auto rest = notice.fromFirstOccurrenceOf (path, false, false);

        // The order matters. Two of the messages contain "value", so removing the short word first
        // would break them up, and the letters left over would fail the check below. A new case
        // with another RapidJSON message needs that message added before the short names.
        for (const auto* word : { "The document root must not be followed by other values",
                                  "Missing a name for object member",
                                  "Invalid value",
                                  "samplerate",
                                  "bit",
                                  "value",
                                  "text" })
            rest = rest.replace (word, "");

        // The path was cut off above because it has Latin letters of its own. Any letter still
        // here is a phrase that the table left in English.
        EXPECT_FALSE (rest.containsAnyOf ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")) << notice;
    }
}

std::vector<LoadCase> casesWithAProblem()
{
    std::vector<LoadCase> cases;
    // Filters the same table the loading suite uses, so a new row with a problem is checked for
    // its translations without being listed twice.
    std::copy_if (std::begin (loadCases),
                  std::end (loadCases),
                  std::back_inserter (cases),
                  [] (const LoadCase& c) { return !c.problem.empty(); });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Files, CatalogueProblem, ::testing::ValuesIn (casesWithAProblem()), nameOfCase);

TEST_F (CatalogueFolder, NoticeIsEmptyWhenTheFileWasUsedOrMissing)
{
    Doc doc;
    // The folder is still empty here: the missing file is the normal first start and gives the
    // user nothing to read.
    EXPECT_EQ (OptionCatalogue::load (doc).notice(), "");

    writeConfig (validCatalogue);
    // The same document is loaded into a second time; the user's file takes the place of the
    // embedded catalogue from the first load.
    const auto result = OptionCatalogue::load (doc);
    ASSERT_TRUE (result.usedUserFile);
    EXPECT_EQ (result.notice(), "");
    EXPECT_EQ (result.englishNotice(), "");
}

TEST (CatalogueLoadingWithoutAFolder, ReadsNoFileAndKeepsNoneAlone)
{
    // An empty path stands for having no data folder. This test does not use the fixture, so it
    // sets the path itself.
    juce::ConfigLoader::fullpath = {};
    Doc doc;
    const auto result = OptionCatalogue::load (doc);

    EXPECT_FALSE (result.usedUserFile);
    // No path was formed at all, so there is no file for a later save to spare and no problem to
    // report.
    EXPECT_EQ (result.file, juce::File());
    EXPECT_TRUE (result.problem.isEmpty());
    EXPECT_EQ (OptionCatalogue::serialise (doc), embeddedCompact());
}

// Other things that can lie at the file's place, made by the test itself.
TEST_F (CatalogueFolder, ReportsAPipeAndAHugeFileWithoutReadingThem)
{
    ASSERT_EQ (::mkfifo (configFile().getFullPathName().toRawUTF8(), 0644), 0);

    Doc doc;
    auto result = OptionCatalogue::load (doc); // would hang if the pipe were opened to wait for a writer
    EXPECT_EQ (result.problem.english(), "it is not a regular file");
    // A save that put a new file in the pipe's place would succeed and destroy it. The stat()
    // below confirms that a pipe is still there.
    EXPECT_FALSE (OptionCatalogue::writeFileAtomically (configFile(), "{}"));
    struct stat info = {};
    EXPECT_TRUE (::stat (configFile().getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode));
    // The pipe has to go so that a regular file can take the same name.
    ASSERT_TRUE (configFile().deleteFile());

    // Sparse: 17 MB long, no room taken on the disk.
    writeConfig (validCatalogue);
    // Lengthens the valid catalogue with NUL bytes to 17825792 bytes, above the limit of 16777216.
    // Were the content parsed first, the bytes after the root would give a syntax error, so the
    // message also shows that the size is checked before.
    ASSERT_EQ (::truncate (configFile().getFullPathName().toRawUTF8(), 17 * 1024 * 1024), 0);
    result = OptionCatalogue::load (doc);
    EXPECT_EQ (result.problem.english(), "it is larger than 16 MB");
    EXPECT_FALSE (OptionCatalogue::writeFileAtomically (configFile(), "{}"));
    EXPECT_EQ (configFile().getSize(), 17 * 1024 * 1024);
}

// Root reads every file, so the load runs in a child process as "nobody" there.
TEST_F (CatalogueFolder, ReportsAFileItMayNotReadWithTheSystemsReason)
{
    writeConfig (validCatalogue);
    ASSERT_EQ (::chmod (configFile().getFullPathName().toRawUTF8(), 0), 0);
    // The folder must stay open to other users. Otherwise the child could not reach the file at
    // all, and the refusal would come from the folder instead of the file's own mode.
    ASSERT_EQ (::chmod (folder.get().getFullPathName().toRawUTF8(), 0755), 0);

    int channel[2];
    ASSERT_EQ (::pipe (channel), 0);
    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        ::close (channel[0]);

        // Root gives up its rights here. That cannot be undone within a process, which is the
        // reason for the child; a run that is not root's simply keeps its own user.
        if (::geteuid() == 0 && ::setuid (65534) != 0)
            ::_exit (2);

        Doc doc;
        const auto result = OptionCatalogue::load (doc);
        // Carries both results through the pipe as one text, such as "reason|0", where 0 means the
        // user's file was not used. EXPECTs in the child would not reach the parent's test result.
        const auto report = result.problem.english() + "|" + juce::String ((int) result.usedUserFile);
        // The child leaves through _exit() just below, so neither the fixture's destructor nor
        // GoogleTest's own ending runs twice. Its code tells what went wrong: 2 for setuid, 3 for
        // the write.
        const auto written = ::write (channel[1], report.toRawUTF8(), report.getNumBytesAsUTF8());
        ::_exit (written > 0 ? 0 : 3);
    }

    ::close (channel[1]);
    char buffer[256] = {};
    // The parent's copy of the write end is closed by now, so a child that ends without a report
    // yields 0 bytes rather than a wait without end. One byte of the buffer is kept back for the
    // terminating zero.
    const auto count = ::read (channel[0], buffer, sizeof (buffer) - 1);
    ::close (channel[0]);
    int status = 0;
    ::waitpid (child, &status, 0);

    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
    // A failed read gives -1, which is raised to 0 so that it compares as an empty text and does
    // not become a huge size.
    EXPECT_EQ (std::string (buffer, (size_t) std::max<ssize_t> (count, 0)),
               "it cannot be read (Permission denied)|0");
    ::chmod (configFile().getFullPathName().toRawUTF8(), 0644);
}

// Once the user has put the file right, the next load uses it and the save writes it again.
TEST_F (CatalogueFolder, ASaveReplacesTheFileAgainOnceALoadHasUsedIt)
{
    // Without its last brace the catalogue is a syntax error, though all its groups are there.
    const std::string broken = validCatalogue.substr (0, validCatalogue.size() - 1);
    writeConfig (broken);

    Doc doc;
    // This refusal is remembered for the path, and the save on the next line is turned away
    // because of it.
    ASSERT_TRUE (OptionCatalogue::load (doc).leavesFileAlone());
    EXPECT_FALSE (OptionCatalogue::writeFileAtomically (configFile(), "{}"));
    EXPECT_EQ (readBytes (configFile()), broken);

    // Other files are written as before.
    const auto other = folder.file ("other.json");
    // The refusal holds for the one path, not for its folder or for saves in general.
    EXPECT_TRUE (OptionCatalogue::writeFileAtomically (other, "{}"));

    // The user mends the file while the program runs: the save still leaves it alone.
    writeConfig (validCatalogue);
    // The save goes by the last load's verdict and not by what the file holds now. Otherwise the
    // options of the running program, taken from the embedded catalogue, would overwrite the
    // user's repaired file.
    EXPECT_FALSE (OptionCatalogue::writeFileAtomically (configFile(), "{}"));
    EXPECT_EQ (readBytes (configFile()), validCatalogue);

    // A load that uses the file lifts the refusal, so the save below goes through.
    ASSERT_TRUE (OptionCatalogue::load (doc).usedUserFile);
    // Moves the default from 1 to 0, which is the one difference between the saved text and
    // validCatalogue.
    OptionCatalogue::setDefaultIndex (doc, OptionCatalogue::bitGroup, 0);
    EXPECT_TRUE (OptionCatalogue::writeFileAtomically (configFile(), OptionCatalogue::serialise (doc)));
    EXPECT_EQ (
        readBytes (configFile()),
        catalogueWithBit (R"({"default":0,"value":[{"text":"16","code":"a"},{"text":"24","code":"b"}]})"));
}

TEST (ParsePosition, CountsLinesAndCharactersUpToTheOffset)
{
    const struct
    {
        const char* text;
        size_t offset;
        int line, column;
    } cases[] = {
        { "", 0, 1, 1 },
        { "abc", 0, 1, 1 },
        { "abc", 2, 1, 3 },
        { "abc", 3, 1, 4 },
        { "abc", 99, 1, 4 }, // past the end: the end
        { "a\nb", 2, 2, 1 },
        { "a\r\nb", 3, 2, 1 },
        { "a\n\nxy", 5, 3, 3 },
        // Three characters of three bytes each, then the offset: column 4, not 10.
        { "\xE9\x87\x87\xE6\xA0\xB7\xE7\x8E\x87x", 9, 1, 4 },
        // A tab is one character.
        { "\tx", 1, 1, 2 },
    };

    for (const auto& c : cases)
    {
        const auto [line, column] = OptionCatalogue::lineAndColumnAt (c.text, std::strlen (c.text), c.offset);
        EXPECT_EQ (line, c.line) << c.text << " @" << c.offset;
        EXPECT_EQ (column, c.column) << c.text << " @" << c.offset;
    }
}

TEST_F (CatalogueFolder, LoadsACatalogueWithAnExtraRateInFront)
{
    auto json = embeddedCompact();
    // The searched text is 22 characters long and is found in the sample rates alone, as they have
    // the only default of 6. The new rate in front moves the others up by one, so the default goes
    // from 6 to 7 to stay on 44100.
    json.replace (json.find (R"({"default":6,"value":[)"),
                  22,
                  R"({"default":7,"value":[{"text":"384000","code":"-ar 384000"},)");
    writeConfig (json);

    Doc doc;
    ASSERT_TRUE (OptionCatalogue::load (doc).usedUserFile);

    const auto rates = OptionCatalogue::items (doc, OptionCatalogue::sampleRateGroup);
    ASSERT_EQ (rates.size(), 14u);
    EXPECT_EQ (rates[0].label, "384000");
    // Ids follow the positions in the file that was loaded, so the added rate takes id 1 and 44100
    // moves from id 7 to 8.
    EXPECT_EQ (rates[0].itemId, 1);
    EXPECT_EQ (rates[7].label, "44100");
    EXPECT_EQ (OptionCatalogue::defaultIndex (doc, OptionCatalogue::sampleRateGroup), 7);
    EXPECT_EQ (OptionCatalogue::codeAt (doc, OptionCatalogue::sampleRateGroup, 7), "-ar 44100");
}

// A failed parse must not leave half a document behind in the caller's one.
TEST (CatalogueParsing, AFailedParseLeavesTheDocumentAsItWas)
{
    Doc doc;
    const std::string good = R"({"bit":{"default":2}})";
    ASSERT_TRUE (OptionCatalogue::parse (doc, good.data(), good.size()));

    // Breaks off inside the channel array, after the bit group has been read in full with a
    // different default. A parser that filled the caller's document directly would show 1 instead
    // of 2.
    const std::string bad = R"({"bit":{"default":1},"channel":[1,2,)";
    EXPECT_FALSE (OptionCatalogue::parse (doc, bad.data(), bad.size()));
    // No text at all is refused like broken text, and a null pointer is accepted as long as the
    // length is 0.
    EXPECT_FALSE (OptionCatalogue::parse (doc, nullptr, 0));
    EXPECT_EQ (OptionCatalogue::serialise (doc), good);
}

// RapidJSON reads these as infinity and then cannot write them back: a save would leave a
// catalogue cut short in the middle. Found by the catalogue fuzz target.
TEST (CatalogueParsing, NumbersBeyondTheDoubleRangeAreRefused)
{
    // A bare number, a negative one deep inside, and one just past the largest double, which is
    // 1.7976931348623157e308. The check therefore has to cover both signs and any depth.
    for (const std::string text :
         { "3e308", R"({"bit":{"default":1,"x":[-1.8e308]}})", R"({"a":{"b":1.7976931348623159e308}})" })
    {
        Doc doc;
        EXPECT_FALSE (OptionCatalogue::parse (doc, text.data(), text.size())) << text;
    }

    Doc doc;
    // The largest double and the smallest one below zero are still allowed. They are written and
    // read once more, because the point of the limit is that whatever is accepted can also be
    // saved.
    const std::string largest = R"({"a":[1.7976931348623157e308,-5e-324]})";
    ASSERT_TRUE (OptionCatalogue::parse (doc, largest.data(), largest.size()));
    const auto saved = OptionCatalogue::serialise (doc);
    Doc reloaded;
    EXPECT_TRUE (OptionCatalogue::parse (reloaded, saved.data(), saved.size())) << saved;
}

// The reader, the writer and the document's destructor recurse once per level: a file of a
// million brackets used to end the program with a stack overflow. Brackets inside strings
// do not count.
TEST (CatalogueParsing, NestingDeeperThanACatalogueCouldNeedIsRefusedWithoutACrash)
{
    // 257 is the first depth that is refused.
    for (const size_t levels : { (size_t) 257, (size_t) 1000000 })
    {
        const std::string deep = std::string (levels, '[') + std::string (levels, ']');
        Doc doc;
        EXPECT_FALSE (OptionCatalogue::parse (doc, deep.data(), deep.size())) << levels;
    }

    // Exactly 256 levels, the deepest that is still accepted.
    const std::string nested = std::string (256, '[') + std::string (256, ']');
    const std::string bracketsInAString = R"({"name":"[[[[{{{{\"[[[[","bit":{"default":1}})";

    for (const auto& text : { nested, bracketsInAString })
    {
        Doc doc;
        // The failure message is cut to 40 characters, since the nested text would fill it with
        // brackets.
        EXPECT_TRUE (OptionCatalogue::parse (doc, text.data(), text.size())) << text.substr (0, 40);
    }
}

//==============================================================================
TEST (CatalogueSaving, WritesTheEmbeddedCatalogueWithTheNewDefaultsByteForByte)
{
    Doc doc;
    const auto compact = embeddedCompact();
    ASSERT_TRUE (OptionCatalogue::parse (doc, compact.data(), compact.size()));

    OptionCatalogue::setDefaultIndex (doc, OptionCatalogue::channelGroup, 1);
    OptionCatalogue::setDefaultIndex (doc, OptionCatalogue::bitGroup, 2);
    // The rate's default is 6 already. Setting it again must leave the text as it was, so expected
    // has no replacement for it.
    OptionCatalogue::setDefaultIndex (doc, OptionCatalogue::sampleRateGroup, 6);

    auto expected = compact;
    // The lengths 18 and 22 are those of the searched texts. Group name and default are matched
    // together because bit and channel both start with a default of 0.
    expected.replace (expected.find (R"("bit":{"default":0)"), 18, R"("bit":{"default":2)");
    expected.replace (expected.find (R"("channel":{"default":0)"), 22, R"("channel":{"default":1)");

    qevtest::TempFolder folder;
    const auto target = folder.file ("config.json");
    ASSERT_TRUE (OptionCatalogue::writeFileAtomically (target, OptionCatalogue::serialise (doc)));

    EXPECT_EQ (readBytes (target), expected);
    // One digit replaces another, so the size stays at 839 bytes, without a final line feed.
    EXPECT_EQ (target.getSize(), 839);
}

TEST (CatalogueSaving, KeepsUnknownKeysInPlaceAndTurnsEveryDefaultIntoAnInteger)
{
    // The defaults are a string, a fraction and an integer, and each is to become an integer. The
    // note holds an accented letter, a slash, a control character and quotes, which must come back
    // spelt the same way.
    const std::string json =
        R"({"zzz":[1,{"a":null}],"bit":{"extra":true,"default":"x","value":[{"text":"16",)"
        R"("code":"c","note":"é/\u0001\t\"q\""}],"suffix":"bit"},)"
        R"("channel":{"default":1.5},"samplerate":{"default":3},"name":"n"})";
    Doc doc;
    ASSERT_TRUE (OptionCatalogue::parse (doc, json.data(), json.size()));

    OptionCatalogue::setDefaultIndex (doc, OptionCatalogue::channelGroup, 0);
    // An index of -1 is stored as it is, not dropped or raised to 0.
    OptionCatalogue::setDefaultIndex (doc, OptionCatalogue::bitGroup, -1);
    OptionCatalogue::setDefaultIndex (doc, OptionCatalogue::sampleRateGroup, 12);

    EXPECT_EQ (OptionCatalogue::serialise (doc),
               R"({"zzz":[1,{"a":null}],"bit":{"extra":true,"default":-1,"value":[{"text":"16",)"
               R"("code":"c","note":"é/\u0001\t\"q\""}],"suffix":"bit"},)"
               R"("channel":{"default":0},"samplerate":{"default":12},"name":"n"})");
}

TEST (CatalogueSaving, AddsNoDefaultWhereThereWasNone)
{
    // In turn: a group without a default, no groups, groups of the wrong type, an array as root
    // and a number as root. In none of them may setDefaultIndex() add a member or fail.
    const char* shapes[] = {
        R"({"bit":{"value":[{"text":"16","code":"a"}]}})",
        R"({"name":"no groups"})",
        R"({"bit":"16","channel":[{"default":1}],"samplerate":null})",
        R"([{"bit":{"default":1}}])",
        R"(7)",
    };

    for (const auto* json : shapes)
    {
        Doc doc;
        ASSERT_TRUE (OptionCatalogue::parse (doc, json, std::strlen (json))) << json;

        for (const auto* group :
             { OptionCatalogue::sampleRateGroup, OptionCatalogue::bitGroup, OptionCatalogue::channelGroup })
            OptionCatalogue::setDefaultIndex (doc, group, 2);

        // The shapes are written without blanks, as serialise() writes them, so an untouched
        // document gives back the same bytes.
        EXPECT_EQ (OptionCatalogue::serialise (doc), json);
    }
}

TEST_F (CatalogueFolder, ASavedCatalogueLoadsBackWithTheSameBoxes)
{
    // Chosen for its gaps: a rate with an empty text that is also the default, a bit default far
    // out of range, and a channel group with neither a default nor a code.
    writeConfig (
        R"({"samplerate":{"default":1,"value":[{"text":"48000","code":"-ar 48000"},)"
        R"({"text":"","code":"-ar 1"},{"text":"44100","code":"-ar 44100"}]},)"
        R"("bit":{"default":99,"value":[{"text":"16","code":"x"}]},"channel":{"value":[{"text":"mono"}]}})"
        "\n");

    Doc first;
    ASSERT_TRUE (OptionCatalogue::load (first).usedUserFile);
    // Changes one group only. The other two must get through the save with their odd values
    // intact.
    OptionCatalogue::setDefaultIndex (first, OptionCatalogue::bitGroup, -1);
    ASSERT_TRUE (OptionCatalogue::writeFileAtomically (configFile(), OptionCatalogue::serialise (first)));

    Doc second;
    ASSERT_TRUE (OptionCatalogue::load (second).usedUserFile);

    for (const auto* group :
         { OptionCatalogue::sampleRateGroup, OptionCatalogue::bitGroup, OptionCatalogue::channelGroup })
    {
        EXPECT_EQ (itemsText (second, group), itemsText (first, group)) << group;
        // The channel group reads 0 on both sides, since a missing default counts as 0 and saving
        // does not add one.
        EXPECT_EQ (OptionCatalogue::defaultIndex (second, group),
                   OptionCatalogue::defaultIndex (first, group))
            << group;
        EXPECT_EQ (codesText (second, group), codesText (first, group)) << group;
    }

    EXPECT_EQ (OptionCatalogue::defaultIndex (second, OptionCatalogue::bitGroup), -1);

    // Saving the reloaded document again changes nothing.
    EXPECT_EQ (OptionCatalogue::serialise (second), readBytes (configFile()));
}

//==============================================================================
TEST (AtomicWrite, ReplacesTheWholeFileAndLeavesNoTemporaryFile)
{
    qevtest::TempFolder folder;
    const auto target = folder.file ("config.json");
    // 2400 bytes, much longer than the new text, so writing over the old file in place without
    // shortening it would leave a tail that the comparison catches.
    ASSERT_TRUE (target.replaceWithText (juce::String::repeatedString ("old content ", 200)));

    ASSERT_TRUE (OptionCatalogue::writeFileAtomically (target, "{}"));
    EXPECT_EQ (readBytes (target), "{}");
    EXPECT_EQ (namesIn (folder.get()), "config.json");

    // Empty content must leave an empty file, not remove it. A missing file would also have the
    // size 0, so it is the list of names that proves the file is there.
    ASSERT_TRUE (OptionCatalogue::writeFileAtomically (target, ""));
    EXPECT_EQ (target.getSize(), 0);
    EXPECT_EQ (namesIn (folder.get()), "config.json");
}

TEST (AtomicWrite, CreatesMissingParentFolders)
{
    qevtest::TempFolder folder;
    // Two folder levels are missing, so creating just the direct parent would not be enough.
    const auto target = folder.file ("QEV/QevFormatConverter/config.json");

    ASSERT_TRUE (OptionCatalogue::writeFileAtomically (target, "[1]"));
    EXPECT_EQ (readBytes (target), "[1]");
    EXPECT_EQ (namesIn (target.getParentDirectory()), "config.json");
}

TEST (AtomicWrite, FailsWithoutHarmWhenThePathCannotHoldAFile)
{
    qevtest::TempFolder folder;

    // A regular file where the parent folder should be.
    const auto blocker = folder.file ("QEV");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    EXPECT_FALSE (OptionCatalogue::writeFileAtomically (blocker.getChildFile ("config.json"), "{}"));
    // The file in the way must be left as it was, not replaced by a folder to make the path work.
    EXPECT_EQ (readBytes (blocker), "not a folder");

    // A non-empty folder where the file should be: the move fails, the temporary goes.
    const auto folderTarget = folder.file ("config.json");
    ASSERT_TRUE (folderTarget.createDirectory());
    ASSERT_TRUE (folderTarget.getChildFile ("inside").replaceWithText ("kept"));
    EXPECT_FALSE (OptionCatalogue::writeFileAtomically (folderTarget, "{}"));
    EXPECT_EQ (readBytes (folderTarget.getChildFile ("inside")), "kept");
    // The two names put there by the test and nothing else, so no temporary is left after either
    // failure. Capitals sort before small letters here.
    EXPECT_EQ (namesIn (folder.get()), "QEV config.json");
}

// The file size limit makes write() stop part-way through, as a full disk does, and it binds
// root too, so this runs wherever the tests run.
TEST (AtomicWrite, KeepsTheOldFileWhenTheNewContentCannotBeWrittenWhole)
{
    qevtest::TempFolder folder;
    const auto target = folder.file ("config.json");
    const std::string old = R"({"old":true})";
    ASSERT_TRUE (target.replaceWithData (old.data(), old.size()));

    rlimit saved{};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // write() reports an error instead, and that error is what is tested.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);

    rlimit limited = saved;
    // Only the soft limit is lowered; without root's rights a lowered hard limit could not be
    // raised again. The new text has 839 bytes, so it cannot be written whole within 100.
    limited.rlim_cur = 100;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);

    const auto written = OptionCatalogue::writeFileAtomically (target, embeddedCompact());

    ::setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    // Checked only after the limit and the handler are restored, as the limit holds for the whole
    // process and would also affect a report GoogleTest writes to a file.
    EXPECT_FALSE (written);
    EXPECT_EQ (readBytes (target), old);
    EXPECT_EQ (namesIn (folder.get()), "config.json");
}

// The same with a real full disk: a tiny tmpfs, where the sandbox lets us mount one.
TEST (AtomicWrite, KeepsTheOldFileOnAFullDisk)
{
    qevtest::TempFolder folder;
    const auto disk = folder.file ("disk");
    ASSERT_TRUE (disk.createDirectory());

    // Mounting usually needs rights that an ordinary run lacks, so a failure skips the test
    // instead of failing it.
    if (qevtest::runShell ("mount -t tmpfs -o size=8k tmpfs '" + disk.getFullPathName() + "' 2>/dev/null")
        != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";

    const auto target = disk.getChildFile ("config.json");
    const std::string old = R"({"old":true})";
    // Kept in a variable and asserted after the umount: an ASSERT here would return with the disk
    // still mounted inside the temporary folder.
    const auto wroteOld = target.replaceWithData (old.data(), old.size());

    // 20000 bytes cannot fit on a disk of 8 KB, whatever the old file takes.
    const std::string big (20000, 'x');
    const auto written = OptionCatalogue::writeFileAtomically (target, big);
    const auto afterwards = readBytes (target);
    // Read while the disk is still mounted, because its files are out of sight after the umount.
    const auto names = namesIn (disk);

    qevtest::runShell ("umount '" + disk.getFullPathName() + "'");

    ASSERT_TRUE (wroteOld);
    EXPECT_FALSE (written);
    // Compared through EXPECT_TRUE so that a failure prints the size and not up to 20000
    // characters.
    EXPECT_TRUE (afterwards == old) << "config.json now holds " << afterwards.size() << " bytes";
    EXPECT_EQ (names, "config.json");
}

TEST (UserDataFolder, LiesInTheUsersApplicationDataFolder)
{
    // The path is built from the product folder up: each getParentDirectory() checks one level,
    // ending at the place JUCE names for the user's application data.
    const auto folder = OptionCatalogue::userDataFolder();
    EXPECT_EQ (folder.getFileName(), "QevFormatConverter");
    EXPECT_EQ (folder.getParentDirectory().getFileName(), "QEV");
    EXPECT_EQ (folder.getParentDirectory().getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
}
} // namespace
