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

/** The environment variables that choose the language of messages, as the environment
    holds them; an unset variable is empty, and an empty one counts as unset.
*/
struct MessageLocaleVariables
{
    juce::String language;   ///< LANGUAGE: a colon-separated list of preferences, "zh_TW:en"
    juce::String lcAll;      ///< LC_ALL
    juce::String lcMessages; ///< LC_MESSAGES
    juce::String lang;       ///< LANG
};

/** The codes in a locale name "language[_REGION][.codeset][@modifier]": "zh_TW.UTF-8"
    gives "zh" and "TW", "zh" gives "zh" and no region. Both are empty for "C", "POSIX"
    and "C.UTF-8", which name no language.
*/
LocaleCodes parseLocaleName (const juce::String& name);

/** The codes of the language messages are shown in, taken as gettext takes them: the first
    entry of LANGUAGE whose language has a table ("zh" or "en"), unless the locale is C or
    POSIX; otherwise the locale that LC_ALL, LC_MESSAGES or LANG names, the first one set.
    Pure: reads nothing but its argument.
*/
LocaleCodes messageLocaleCodes (const MessageLocaleVariables& variables);

/** LANGUAGE, LC_ALL, LC_MESSAGES and LANG as this process's environment holds them. */
MessageLocaleVariables readMessageLocaleVariables();

/** The message language's codes for this process's environment. The locale need not be
    installed: the tables and the program's own typeface need nothing from it. The
    process's locale is not touched, so number formatting is unaffected.
*/
LocaleCodes readUserLocaleCodes();

//==============================================================================
/** The embedded text of a table, as UTF-8. These three never change. */
juce::String getTranslationTableText (TranslationTable table);

/** The embedded text of the table of texts added since, for the same language, as UTF-8.
    Its header ("language:", "countries:") matches the main table's, and it repeats none of
    the main table's keys.
*/
juce::String getExtraTranslationTableText (TranslationTable table);

/** Makes the table and its extra table the current mappings for juce::translate, with
    case-sensitive keys.
*/
void installTranslationTable (TranslationTable table);

/** The table installTranslationTable installed last; English before any. Any thread. */
TranslationTable installedTranslationTable();

/** Chooses the table for the user's locale and installs it. Call on the message thread
    before any text is translated.
*/
void installTranslationForUserLocale();

//==============================================================================
/** A text for the user made of a translation key in which "%1", "%2", ... "%9" stand for
    values that are shown as they are: numbers, paths, another program's own message.
    The values go in after the translation, so that a table can put them where its
    language needs them.
*/
struct LocalisableText
{
    juce::String key;
    juce::StringArray values;

    bool isEmpty() const { return key.isEmpty(); }

    /** The key with its values: the English text. */
    juce::String english() const;

    /** juce::translate (key) with its values, in the installed language. */
    juce::String translated() const;

    /** Puts values[n - 1] in the place of each "%n" of form, in one pass, so that a value
        holding "%2" stays as it is; a "%n" without a value is left in place.
    */
    static juce::String fill (const juce::String& form, const juce::StringArray& values);
};
