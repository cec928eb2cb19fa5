/*
 * Checks the path from the user's locale to translated text: the environment gives a language and
 * a region code, the codes choose a TranslationTable, and the installed table answers
 * juce::translate. The choice is tested with plain pairs of codes, while the reading is driven by
 * setting LC_ALL. Both the environment and JUCE's current mappings belong to the whole process, so
 * a scoped guard and a fixture put them back and no test depends on the one before it. The Chinese
 * and US locales must be installed on the machine, because a locale that is not yields empty codes
 * and hence English.
 */
#include "Localisation.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

namespace
{
struct RuleCase
{
    const char* language;
    const char* region;
    TranslationTable expected;
};

// The language is compared first and exactly, so "ZH" is not Chinese and falls to English, and a
// region alone decides nothing: "en" with "CN" is English. Within "zh" only the exact codes TW, HK
// and MO give the traditional table, so a lower-case "tw" ends up with simplified like an unknown
// region.
const RuleCase ruleCases[] = {
    { "en", "CN", TranslationTable::english },
    { "en", "US", TranslationTable::english },
    { "zh", "CN", TranslationTable::simplifiedChinese },
    { "zh", "SG", TranslationTable::simplifiedChinese },
    { "zh", "TW", TranslationTable::traditionalChinese },
    { "zh", "HK", TranslationTable::traditionalChinese },
    // The table's own header lists only TW and HK; the rule is the program's.
    { "zh", "MO", TranslationTable::traditionalChinese },
    { "ZH", "CN", TranslationTable::english },
    { "zh", "tw", TranslationTable::simplifiedChinese },
    // Chinese outside the named regions still gets Chinese, never the raw keys.
    { "zh", "FR", TranslationTable::simplifiedChinese },
    { "zh", "", TranslationTable::simplifiedChinese },
    { "", "", TranslationTable::english },
    { "", "TW", TranslationTable::english },
};

/** Sets LC_ALL for the duration of a test and restores what was there. */
class ScopedLcAll
{
public:
    explicit ScopedLcAll (const char* value)
    {
        // The old value is copied into a string before setenv runs, since the pointer from getenv
        // may no longer be valid once the variable is changed.
        if (const char* old = std::getenv ("LC_ALL"))
            previous = old;

        ::setenv ("LC_ALL", value, 1);
    }

    ~ScopedLcAll()
    {
        if (previous.has_value())
            ::setenv ("LC_ALL", previous->c_str(), 1);
        else
            ::unsetenv ("LC_ALL");
    }

private:
    // Empty optional means LC_ALL was not set at all, which is kept apart from a variable set to
    // an empty string so that the destructor can restore either state.
    std::optional<std::string> previous;
};

/** Puts the translation back to "none" after each test. */
class InstalledTable : public ::testing::Test
{
protected:
    // Runs even when an ASSERT ends the test early. JUCE owns the installed mappings and deletes
    // them when they are replaced, here by none.
    void TearDown() override { juce::LocalisedStrings::setCurrentMappings (nullptr); }
};
} // namespace

TEST (LanguageRule, PicksTheTableByExactLanguageAndRegionCodes)
{
    for (const auto& c : ruleCases)
        EXPECT_EQ (chooseTranslationTable (c.language, c.region), c.expected)
            << "language \"" << c.language << "\", region \"" << c.region << "\"";
}

TEST (UserLocaleCodes, AreReadFromTheLocaleTheEnvironmentSelects)
{
    const struct
    {
        const char* locale;
        const char* language;
        const char* region;
        TranslationTable table;
    } cases[] = {
        { "zh_CN.UTF-8", "zh", "CN", TranslationTable::simplifiedChinese },
        { "zh_SG.UTF-8", "zh", "SG", TranslationTable::simplifiedChinese },
        { "zh_TW.UTF-8", "zh", "TW", TranslationTable::traditionalChinese },
        { "zh_HK.UTF-8", "zh", "HK", TranslationTable::traditionalChinese },
        { "en_US.UTF-8", "en", "US", TranslationTable::english },
        { "C", "", "", TranslationTable::english },
        // Not installed: the codes are empty and English is chosen.
        { "xx_YY.UTF-8", "", "", TranslationTable::english },
    };

    for (const auto& c : cases)
    {
        // Made anew for each row and alive until the end of the loop body, so the codes are read
        // while LC_ALL holds this row's locale.
        const ScopedLcAll lcAll (c.locale);
        const auto codes = readUserLocaleCodes();
        EXPECT_EQ (codes.language, c.language) << c.locale;
        EXPECT_EQ (codes.region, c.region) << c.locale;
        EXPECT_EQ (chooseTranslationTable (codes.language, codes.region), c.table) << c.locale;
    }
}

TEST (UserLocaleCodes, LeaveTheProcessLocaleAsItWas)
{
    // With a null pointer setlocale only reports the current locale. The result is copied because
    // later setlocale calls may overwrite its storage.
    const std::string before (std::setlocale (LC_ALL, nullptr));
    {
        const ScopedLcAll lcAll ("zh_TW.UTF-8");
        // Proves that the locale was really read; without it the comparison below would also hold
        // for a function that did nothing.
        ASSERT_EQ (readUserLocaleCodes().region, "TW");
    }
    EXPECT_EQ (std::string (std::setlocale (LC_ALL, nullptr)), before);

    // Gains are printed with a decimal point whatever the user's locale.
    EXPECT_EQ (juce::String::formatted ("%.1f", -20.0), "-20.0");
}

TEST_F (InstalledTable, TranslatesTheChannelNamesIntoEachLanguage)
{
    const struct
    {
        TranslationTable table;
        const char* mono;
        const char* preset;
        const char* doneString;
    } cases[] = {
        { TranslationTable::english,
          "mono",
          "Preset",
          "\n\nall done!\nYou can check then output files and close this application." },
        { TranslationTable::simplifiedChinese,
          "单声道",
          "预设",
          "\n\n全部完成!\n你可以检查一下输出文件，并关掉这个软件." },
        { TranslationTable::traditionalChinese,
          "單聲道",
          "预设",
          "\n\n全部完成!\n你可以檢查一下輸出文件，並關掉這個軟件。" },
    };

    for (const auto& c : cases)
    {
        // Each call replaces the table of the row before. English needs a table too, because some
        // keys are not display text: "preset" has to become "Preset".
        installTranslationTable (c.table);
        EXPECT_EQ (juce::translate ("mono"), juce::String::fromUTF8 (c.mono));
        EXPECT_EQ (juce::translate ("preset"), juce::String::fromUTF8 (c.preset));
        EXPECT_EQ (juce::translate ("done_string"), juce::String::fromUTF8 (c.doneString));

        // Keys are case-sensitive, and keys without an entry come back unchanged.
        EXPECT_EQ (juce::translate ("Mono"), "Mono");
        EXPECT_EQ (juce::translate ("Gain:"), "Gain:");
        EXPECT_EQ (juce::translate ("44100"), "44100");
    }
}

TEST_F (InstalledTable, FollowsTheUserLocale)
{
    const struct
    {
        const char* locale;
        const char* mono;
    } cases[] = {
        { "zh_HK.UTF-8", "單聲道" }, { "zh_SG.UTF-8", "单声道" }, { "zh_CN.UTF-8", "单声道" },
        { "zh_TW.UTF-8", "單聲道" }, { "en_US.UTF-8", "mono" },
    };

    for (const auto& c : cases)
    {
        const ScopedLcAll lcAll (c.locale);
        installTranslationForUserLocale();
        // The non-ASCII expectations go through fromUTF8, as JUCE's constructor from a plain char
        // pointer expects ASCII.
        EXPECT_EQ (juce::translate ("mono"), juce::String::fromUTF8 (c.mono)) << c.locale;
        // The English text for "mono" equals its key, so that check would pass with no table
        // installed. This key differs from its text in every row and shows that a table is there.
        EXPECT_NE (juce::translate ("exit_when_running"), "exit_when_running") << c.locale;
    }
}
