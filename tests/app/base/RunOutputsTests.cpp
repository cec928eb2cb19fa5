// Where a run's outputs go, as the session writes them and the card layer reads them.

#include <Localisation.h>
#include <RunOutputs.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

namespace
{
// A name that is no UTF-8 text is converted from its exact bytes; its output gets a name
// that is: read in the legacy encoding of the interface language when that reads cleanly,
// else with "_" for each byte that is no UTF-8.
TEST (ReadableFileName, ReadsLegacyBytesInTheInterfaceLanguagesEncoding)
{
    struct Case
    {
        TranslationTable table;
        std::string bytes;
        const char* expected;
    };

    const Case cases[] = {
        { TranslationTable::english, "caf\xe9", "caf\xc3\xa9" },
        { TranslationTable::english,
          "na\xefve \x93quoted\x94",
          "na\xc3\xafve \xe2\x80\x9cquoted\xe2\x80\x9d" },
        { TranslationTable::english, "undefined \x81 byte", "undefined _ byte" },
        { TranslationTable::english, "\xe4\xb8\xad", "\xe4\xb8\xad" }, // UTF-8 stays as it is
        { TranslationTable::simplifiedChinese, "\xd6\xd0\xce\xc4", "\xe4\xb8\xad\xe6\x96\x87" },
        { TranslationTable::simplifiedChinese, "caf\xe9", "caf_" },
        { TranslationTable::traditionalChinese, "\xa4\xa4\xa4\xe5", "\xe4\xb8\xad\xe6\x96\x87" },
        { TranslationTable::traditionalChinese, "\xff\xfe", "__" },
    };

    for (const auto& c : cases)
    {
        installTranslationTable (c.table);
        EXPECT_EQ (RunOutputs::readableFileName (c.bytes).toStdString(), std::string (c.expected))
            << juce::PathText::fromBytes (c.bytes) << " in table " << (int) c.table;
    }

    installTranslationTable (TranslationTable::english);
}

// The output's name is the input's without its last extension: a dot at the start is the
// extension's, and a name without one stays whole.
TEST (RunOutputs, TheStemIsTheNameWithoutItsLastExtension)
{
    const struct
    {
        const char* name;
        const char* stem;
    } cases[] = {
        { "song.mp3", "song" },           { "a.b.flac", "a.b" },       { ".mp3", "" },
        { "noextension", "noextension" }, { "trailing.", "trailing" }, { "caf\xe9.ogg", "caf\xe9" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (RunOutputs::stemOf (c.name), std::string (c.stem)) << c.name;
}
} // namespace
