/*
 * Follows the choice of a translation table step by step: language and region codes to a table, a
 * locale name to codes, the four message variables to codes, the real environment to codes, and
 * last the texts an installed table gives. The tests are mostly tables of rows whose loops use
 * EXPECT, so one failing row does not hide the rest, and the row's own values go into the failure
 * message. Two things shared by the whole process are changed on the way, the environment and
 * JUCE's current mappings. ScopedLocaleEnvironment and the InstalledTable fixture undo those
 * changes, so no test depends on the order in which they run.
 */
#include "Localisation.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <array>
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

// The codes are matched exactly, case included. "ZH" is not taken for Chinese and falls to
// english, while "zh" with "tw" is Chinese with a region the rule does not name and so gets
// simplifiedChinese. A region alone decides nothing: "" with "TW" stays english.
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

/** Sets the variables that choose a locale for the duration of a test (nullptr: unset) and
    restores what was there, so that the caller's own LANGUAGE cannot change the outcome.
*/
class ScopedLocaleEnvironment
{
public:
    // The rows below fill this by position, so the order of the members is part of its use. A
    // nullptr removes the variable, which is not the same as "", a variable that is set but empty.
    struct Values
    {
        const char* language = nullptr;
        const char* lcAll = nullptr;
        const char* lcMessages = nullptr;
        const char* lang = nullptr;
        const char* lcAddress = nullptr;
    };

    // All five variables are either set or removed, also those the caller left at nullptr. A value
    // inherited from the shell that started the tests can therefore not reach the code under test.
    explicit ScopedLocaleEnvironment (const Values& values)
    {
        // Index i pairs this list with names and previous, so it must keep the order of names.
        const char* wanted[] = { values.language,
                                 values.lcAll,
                                 values.lcMessages,
                                 values.lang,
                                 values.lcAddress };

        for (size_t i = 0; i < names.size(); ++i)
        {
            // The text is copied before the variable changes, because the pointer from getenv need
            // not stay valid after setenv or unsetenv. A variable that was not set leaves its
            // optional empty.
            if (const char* old = std::getenv (names[i]))
                previous[i] = old;

            // The final 1 makes setenv overwrite; with 0 a value already present would win over
            // the wanted one.
            if (wanted[i] != nullptr)
                ::setenv (names[i], wanted[i], 1);
            else
                ::unsetenv (names[i]);
        }
    }

    // Being a destructor, this also runs when a failed ASSERT leaves the test early.
    ~ScopedLocaleEnvironment()
    {
        for (size_t i = 0; i < names.size(); ++i)
        {
            // An empty optional means that the variable did not exist before, so it is removed
            // again rather than left behind as an empty string.
            if (previous[i].has_value())
                ::setenv (names[i], previous[i]->c_str(), 1);
            else
                ::unsetenv (names[i]);
        }
    }

private:
    // LC_ADDRESS is among them only so that tests can show it does not influence the language.
    static constexpr std::array<const char*, 5> names{ "LANGUAGE",
                                                       "LC_ALL",
                                                       "LC_MESSAGES",
                                                       "LANG",
                                                       "LC_ADDRESS" };
    std::array<std::optional<std::string>, 5> previous;
};

/** Only LC_ALL set. */
ScopedLocaleEnvironment::Values lcAllOnly (const char* locale)
{
    // The other four members keep their nullptr, so the environment made from this has no LANGUAGE
    // that could take precedence over the locale.
    ScopedLocaleEnvironment::Values values;
    values.lcAll = locale;
    return values;
}

/** Puts the translation back to "none" after each test. */
class InstalledTable : public ::testing::Test
{
protected:
    // The mappings are global to the process. With nullptr installed, juce::translate returns its
    // argument again, so a later test does not see the last row's language.
    void TearDown() override { juce::LocalisedStrings::setCurrentMappings (nullptr); }
};
} // namespace

TEST (LanguageRule, PicksTheTableByExactLanguageAndRegionCodes)
{
    for (const auto& c : ruleCases)
        EXPECT_EQ (chooseTranslationTable (c.language, c.region), c.expected)
            << "language \"" << c.language << "\", region \"" << c.region << "\"";
}

TEST (LocaleNames, GiveTheirLanguageAndRegionCodes)
{
    // The codeset after the dot and the modifier after the @ are both dropped: "zh_TW.Big5@stroke"
    // leaves "zh" and "TW", and "de@euro" leaves "de" without a region. C and POSIX name no
    // language, with or without a codeset, so both codes are empty.
    const struct
    {
        const char* name;
        const char* language;
        const char* region;
    } cases[] = {
        { "zh_TW.UTF-8", "zh", "TW" },
        { "zh_TW", "zh", "TW" },
        { "zh", "zh", "" },
        { "en", "en", "" },
        { "pt_BR", "pt", "BR" },
        { "zh_SG.GB2312", "zh", "SG" },
        { "zh_TW.Big5@stroke", "zh", "TW" },
        { "sr_RS@latin", "sr", "RS" },
        { "de@euro", "de", "" },
        { "C", "", "" },
        { "POSIX", "", "" },
        { "C.UTF-8", "", "" },
        { "C.utf8", "", "" },
        { "", "", "" },
    };

    for (const auto& c : cases)
    {
        const auto codes = parseLocaleName (c.name);
        EXPECT_EQ (codes.language, c.language) << c.name;
        EXPECT_EQ (codes.region, c.region) << c.name;
    }
}

TEST (MessageLanguage, IsTakenInGettextsOrder)
{
    // The first non-empty one of LC_ALL, LC_MESSAGES and LANG gives the locale. Unless that is C,
    // POSIX or missing, the entries of LANGUAGE are tried before it, from left to right. In
    // "fr:pt_BR:zh_HK:en" the first two have no table, so zh_HK decides and "en" is never reached.
    const struct
    {
        const char* language; // LANGUAGE
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        TranslationTable expected;
        const char* why;
    } cases[] = {
        { "",
          "",
          "zh_CN.UTF-8",
          "en_US.UTF-8",
          TranslationTable::simplifiedChinese,
          "LC_MESSAGES before LANG" },
        { "", "", "", "zh_CN.UTF-8", TranslationTable::simplifiedChinese, "LANG alone" },
        { "", "", "", "en_US.UTF-8", TranslationTable::english, "LANG alone" },
        { "",
          "zh_TW.UTF-8",
          "en_US.UTF-8",
          "en_US.UTF-8",
          TranslationTable::traditionalChinese,
          "LC_ALL first" },
        { "", "C", "zh_CN.UTF-8", "zh_CN.UTF-8", TranslationTable::english, "LC_ALL=C first" },
        { "",
          "",
          "zh_HK.UTF-8",
          "zh_CN.UTF-8",
          TranslationTable::traditionalChinese,
          "LC_MESSAGES's region" },
        { "zh_TW:en", "", "", "en_US.UTF-8", TranslationTable::traditionalChinese, "LANGUAGE first" },
        { "zh_TW.UTF-8", "", "", "en_US.UTF-8", TranslationTable::traditionalChinese, "with a codeset" },
        { "zh", "", "", "en_US.UTF-8", TranslationTable::simplifiedChinese, "language without region" },
        { "en:zh_CN", "", "", "zh_CN.UTF-8", TranslationTable::english, "English first in LANGUAGE" },
        { "fr:pt_BR:zh_HK:en",
          "",
          "",
          "en_US.UTF-8",
          TranslationTable::traditionalChinese,
          "first usable entry" },
        { "pt_BR:zh_MO", "", "", "en_US.UTF-8", TranslationTable::traditionalChinese, "first usable entry" },
        { "::zh_TW:", "", "", "en_US.UTF-8", TranslationTable::traditionalChinese, "empty entries skipped" },
        { "fr:de",
          "",
          "",
          "zh_CN.UTF-8",
          TranslationTable::simplifiedChinese,
          "no usable entry: the locale" },
        { "zh_TW", "", "", "", TranslationTable::english, "no locale at all is C: LANGUAGE ignored" },
        { "zh_TW", "C", "", "zh_CN.UTF-8", TranslationTable::english, "LC_ALL=C: LANGUAGE ignored" },
        { "zh_TW", "", "POSIX", "", TranslationTable::english, "POSIX: LANGUAGE ignored" },
        { "zh_TW", "", "", "C.UTF-8", TranslationTable::english, "C.UTF-8: LANGUAGE ignored" },
        { "zh_TW", "", "", "fr_FR.UTF-8", TranslationTable::traditionalChinese, "another language's locale" },
        { "", "", "", "zh_SG.GB2312", TranslationTable::simplifiedChinese, "another codeset" },
        { "", "", "", "zh", TranslationTable::simplifiedChinese, "no region" },
        { "", "", "", "xx_YY.UTF-8", TranslationTable::english, "unknown language" },
        { "", "", "", "", TranslationTable::english, "nothing set" },
    };

    for (const auto& c : cases)
    {
        // The values are passed in directly, so this test leaves the environment alone. Only the
        // resulting table is compared: a row that expects english passes with the codes "en" and
        // "US" as well as with empty ones.
        const auto codes = messageLocaleCodes ({ c.language, c.lcAll, c.lcMessages, c.lang });
        EXPECT_EQ (chooseTranslationTable (codes.language, codes.region), c.expected)
            << c.why << ": LANGUAGE=" << c.language << " LC_ALL=" << c.lcAll
            << " LC_MESSAGES=" << c.lcMessages << " LANG=" << c.lang;
    }
}

// The cases users found, through the real environment; LC_ADDRESS has no say.
TEST (UserLocaleCodes, AreReadFromTheEnvironmentsMessageLocale)
{
    // The values stand in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG, LC_ADDRESS. The two
    // LC_ADDRESS rows are mirror images, so a reader that listened to it would fail both.
    const struct
    {
        const char* name;
        ScopedLocaleEnvironment::Values values;
        const char* language;
        const char* region;
        TranslationTable table;
    } cases[] = {
        { "LC_MESSAGES",
          { nullptr, nullptr, "zh_CN.UTF-8", "en_US.UTF-8", nullptr },
          "zh",
          "CN",
          TranslationTable::simplifiedChinese },
        { "LANG, LC_ADDRESS English",
          { nullptr, nullptr, nullptr, "zh_CN.UTF-8", "en_US.UTF-8" },
          "zh",
          "CN",
          TranslationTable::simplifiedChinese },
        { "LANG English, LC_ADDRESS Chinese",
          { nullptr, nullptr, nullptr, "en_US.UTF-8", "zh_CN.UTF-8" },
          "en",
          "US",
          TranslationTable::english },
        { "LANGUAGE",
          { "zh_TW:en", nullptr, nullptr, "en_US.UTF-8", nullptr },
          "zh",
          "TW",
          TranslationTable::traditionalChinese },
        { "LC_ALL",
          { nullptr, "zh_HK.UTF-8", "en_US.UTF-8", "en_US.UTF-8", nullptr },
          "zh",
          "HK",
          TranslationTable::traditionalChinese },
        { "C", { "zh_TW", "C", nullptr, nullptr, nullptr }, "", "", TranslationTable::english },
        // The tables need no installed locale; the name says what the user reads.
        { "not installed",
          { nullptr, nullptr, nullptr, "zh_MO.UTF-8", nullptr },
          "zh",
          "MO",
          TranslationTable::traditionalChinese },
    };

    for (const auto& c : cases)
    {
        // Must exist before the codes are read. It ends with each pass of the loop, so every row
        // starts from the caller's own environment.
        const ScopedLocaleEnvironment environment (c.values);
        const auto codes = readUserLocaleCodes();
        EXPECT_EQ (codes.language, c.language) << c.name;
        EXPECT_EQ (codes.region, c.region) << c.name;
        EXPECT_EQ (chooseTranslationTable (codes.language, codes.region), c.table) << c.name;
    }
}

TEST (UserLocaleCodes, LeaveTheProcessLocaleAsItWas)
{
    // With nullptr setlocale only asks for the current locale. The answer is copied because a
    // later call may overwrite the buffer it points to.
    const std::string before (std::setlocale (LC_ALL, nullptr));
    {
        const ScopedLocaleEnvironment environment (lcAllOnly ("zh_TW.UTF-8"));
        // Shows that the variable really was read; otherwise an unchanged process locale would
        // prove nothing.
        ASSERT_EQ (readUserLocaleCodes().region, "TW");
    }
    EXPECT_EQ (std::string (std::setlocale (LC_ALL, nullptr)), before);

    // Gains are printed with a decimal point whatever the user's locale.
    EXPECT_EQ (juce::String::formatted ("%.1f", -20.0), "-20.0");
}

TEST (LocalisableTexts, PutTheirValuesInPlaceOnce)
{
    // Places count from 1, so %1 takes values[0]: "%2 before %1" with "a" and "b" gives "b before
    // a". "%0" and a lone "%" are no places and stay as they are.
    const struct
    {
        const char* form;
        juce::StringArray values;
        const char* expected;
    } cases[] = {
        { "exit code %1", { "1" }, "exit code 1" },
        { "%2 before %1", { "a", "b" }, "b before a" },
        { "%1%1", { "x" }, "xx" },
        { "%1 and %2", { "%2", "y" }, "%2 and y" }, // a value is not filled in again
        { "%1 of %3", { "a" }, "a of %3" },         // no value: the place stays
        { "100% %1", { "done" }, "100% done" },
        { "%0 %", {}, "%0 %" },
        { "第 %1 行第 %2 列：%3", { "3", "14", "Invalid value" }, "第 3 行第 14 列：Invalid value" },
    };

    // fromUTF8 is needed on both sides because the last row holds Chinese text, which a
    // juce::String must not be given as a plain char pointer.
    for (const auto& c : cases)
        EXPECT_EQ (LocalisableText::fill (juce::String::fromUTF8 (c.form), c.values),
                   juce::String::fromUTF8 (c.expected))
            << c.form;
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
        // Replaces the table of the previous row, so one test can go through all languages;
        // juce::translate then looks in whichever table is current.
        installTranslationTable (c.table);
        EXPECT_EQ (juce::translate ("mono"), juce::String::fromUTF8 (c.mono));
        EXPECT_EQ (juce::translate ("preset"), juce::String::fromUTF8 (c.preset));
        EXPECT_EQ (juce::translate ("done_string"), juce::String::fromUTF8 (c.doneString));

        // Keys are case-sensitive, and keys without an entry come back unchanged.
        EXPECT_EQ (juce::translate ("Mono"), "Mono");
        EXPECT_EQ (juce::translate ("dB"), "dB");
        EXPECT_EQ (juce::translate ("44100"), "44100");
    }
}

TEST_F (InstalledTable, FollowsTheUserLocale)
{
    const struct
    {
        const char* locale;
        const char* mono;
        const char* copy; // from the extra table
    } cases[] = {
        { "zh_HK.UTF-8", "單聲道", "複製" }, { "zh_SG.UTF-8", "单声道", "复制" },
        { "zh_CN.UTF-8", "单声道", "复制" }, { "zh_TW.UTF-8", "單聲道", "複製" },
        { "en_US.UTF-8", "mono", "Copy" },
    };

    for (const auto& c : cases)
    {
        const ScopedLocaleEnvironment environment (lcAllOnly (c.locale));
        // Reads the environment at the time of the call, so the scoped variables have to be in
        // place first.
        installTranslationForUserLocale();
        EXPECT_EQ (juce::translate ("mono"), juce::String::fromUTF8 (c.mono)) << c.locale;
        EXPECT_EQ (juce::translate ("Copy"), juce::String::fromUTF8 (c.copy)) << c.locale;
        // A key without an entry comes back as itself, so a different text shows that each
        // language has one, without fixing its wording here.
        EXPECT_NE (juce::translate ("exit_when_running"), "exit_when_running") << c.locale;
    }
}
