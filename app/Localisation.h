#pragma once

#include <juce_core/juce_core.h>

/** The interface languages the program carries a translation table for. */
enum class TranslationTable
{
    english,
    simplifiedChinese,
    traditionalChinese
};

/** The user's locale as ISO codes: language (ISO 639-1, "zh") and region (ISO 3166, "CN"). */
struct LocaleCodes
{
    juce::String language;
    juce::String region;
};

/** Picks the table for a language and region code; exact, case-sensitive comparisons.
    Any language but "zh" gets English; "zh" gets Traditional Chinese for "TW", "HK" and
    "MO" and Simplified Chinese for every other region, so that no identifier-style key
    is ever shown raw.
*/
TranslationTable chooseTranslationTable (const juce::String& language, const juce::String& region);

/** Reads the language and region codes of the locale the environment selects (LC_ALL,
    LC_ADDRESS, LANG). Both are empty for the C locale or a locale that is not installed.
    The process's own locale is left as it was, so number formatting is unaffected.
*/
LocaleCodes readUserLocaleCodes();

/** The embedded text of a table, as UTF-8. */
juce::String getTranslationTableText (TranslationTable table);

/** Makes the table the current mappings for juce::translate, with case-sensitive keys. */
void installTranslationTable (TranslationTable table);

/** Chooses the table for the user's locale and installs it. Call on the message thread
    before any text is translated.
*/
void installTranslationForUserLocale();
