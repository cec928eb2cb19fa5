/*
 * Turns the environment's locale variables into a language and region, those into one of three
 * tables, and the table into the mappings that juce::translate uses.
 * installTranslationForUserLocale runs the whole chain; only environmentValue reads the
 * environment, so the steps after it work on plain values. The one piece of state kept here is the
 * table installed last. LocalisableText builds on the result: it looks its key up in the current
 * mappings and then puts its values in, so a table has to be installed first.
 */
#include "Localisation.h"

#include <atomic>

#include <QevResources.h>

#include <cstdlib>

TranslationTable chooseTranslationTable (const juce::String& language, const juce::String& region)
{
    if (language != "zh")
        return TranslationTable::english;

    if (region == "TW" || region == "HK" || region == "MO")
        return TranslationTable::traditionalChinese;

    // "CN" and "SG", and also any other region: a Chinese reader is better served by
    // Simplified Chinese than by the untranslated keys.
    return TranslationTable::simplifiedChinese;
}

//==============================================================================
namespace
{
bool namesTheCLocale (const juce::String& name)
{
    // C.UTF-8 is the C locale with another encoding; it names no language either.
    return name.isEmpty() || name == "C" || name == "POSIX" || name.startsWith ("C.");
}

// "en" counts although English is also the fallback: with LANGUAGE "en:zh_TW" the search has to
// stop at English and not go on to Chinese.
bool hasOwnTable (const LocaleCodes& codes) { return codes.language == "zh" || codes.language == "en"; }

juce::String environmentValue (const char* name)
{
    // getenv gives null for an unset variable; turning that into an empty string makes unset and
    // empty the same for the callers.
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}
} // namespace

LocaleCodes parseLocaleName (const juce::String& name)
{
    if (namesTheCLocale (name))
        return {};

    // The codeset and the modifier say nothing about the language.
    const auto withoutModifier = name.upToFirstOccurrenceOf ("@", false, false);
    // "zh_TW.UTF-8@x" becomes "zh_TW.UTF-8" and then "zh_TW"; a name without either mark passes
    // through whole.
    const auto languageAndRegion = withoutModifier.upToFirstOccurrenceOf (".", false, false);

    // Without a "_" the first call gives the whole text and the second an empty one, so "zh" has
    // no region.
    return { languageAndRegion.upToFirstOccurrenceOf ("_", false, false),
             languageAndRegion.fromFirstOccurrenceOf ("_", false, false) };
}

LocaleCodes messageLocaleCodes (const MessageLocaleVariables& variables)
{
    juce::String locale;

    // The order is the precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG.
    for (const auto* value : { &variables.lcAll, &variables.lcMessages, &variables.lang })
    {
        if (value->isNotEmpty())
        {
            locale = *value;
            break;
        }
    }

    // In the C locale gettext ignores LANGUAGE: the program's output there is meant to be
    // the untranslated one.
    if (!namesTheCLocale (locale))
    {
        // With "de:zh_TW:en" the entry "de" is passed over for want of a table and "zh" with "TW"
        // is returned.
        for (const auto& entry : juce::StringArray::fromTokens (variables.language, ":", {}))
        {
            const auto codes = parseLocaleName (entry.trim());

            if (hasOwnTable (codes))
                return codes;
        }
    }

    // This may name a language without a table, such as "de"; chooseTranslationTable turns that
    // into English.
    return parseLocaleName (locale);
}

MessageLocaleVariables readMessageLocaleVariables()
{
    // The values are matched to the members by position. All four are strings, so a swapped pair
    // would still compile.
    return { environmentValue ("LANGUAGE"),
             environmentValue ("LC_ALL"),
             environmentValue ("LC_MESSAGES"),
             environmentValue ("LANG") };
}

LocaleCodes readUserLocaleCodes() { return messageLocaleCodes (readMessageLocaleVariables()); }

//==============================================================================
juce::String getTranslationTableText (TranslationTable table)
{
    switch (table)
    {
        case TranslationTable::simplifiedChinese:
            return juce::String::fromUTF8 (QevResources::chinese_simplified_txt,
                                           QevResources::chinese_simplified_txtSize);
        case TranslationTable::traditionalChinese:
            return juce::String::fromUTF8 (QevResources::chinese_traditional_txt,
                                           QevResources::chinese_traditional_txtSize);
        case TranslationTable::english: break;
    }

    return juce::String::fromUTF8 (QevResources::english_txt, QevResources::english_txtSize);
}

juce::String getExtraTranslationTableText (TranslationTable table)
{
    switch (table)
    {
        case TranslationTable::simplifiedChinese:
            return juce::String::fromUTF8 (QevResources::extra_chinese_simplified_txt,
                                           QevResources::extra_chinese_simplified_txtSize);
        case TranslationTable::traditionalChinese:
            return juce::String::fromUTF8 (QevResources::extra_chinese_traditional_txt,
                                           QevResources::extra_chinese_traditional_txtSize);
        case TranslationTable::english: break;
    }

    return juce::String::fromUTF8 (QevResources::extra_english_txt, QevResources::extra_english_txtSize);
}

namespace
{
// Atomic because the table may be asked for on any thread while another one installs it.
std::atomic<TranslationTable> installedTable{ TranslationTable::english };
} // namespace

void installTranslationTable (TranslationTable table)
{
    installedTable = table;
    auto mappings = std::make_unique<juce::LocalisedStrings> (getTranslationTableText (table), false);
    // The extra strings join the main ones in one object, because juce::translate looks in only
    // one set of current mappings.
    mappings->addStrings (juce::LocalisedStrings (getExtraTranslationTableText (table), false));
    // JUCE takes ownership of the object and deletes the mappings it replaces, hence release().
    juce::LocalisedStrings::setCurrentMappings (mappings.release());
}

TranslationTable installedTranslationTable() { return installedTable; }

void installTranslationForUserLocale()
{
    const auto codes = readUserLocaleCodes();
    installTranslationTable (chooseTranslationTable (codes.language, codes.region));
}

//==============================================================================
juce::String LocalisableText::english() const { return fill (key, values); }

// The lookup needs the key with its "%1" still in it; filled first, the text would match no key of
// the table.
juce::String LocalisableText::translated() const { return fill (juce::translate (key), values); }

juce::String LocalisableText::fill (const juce::String& form, const juce::StringArray& values)
{
    juce::String result;
    auto rest = form.getCharPointer();

    while (!rest.isEmpty())
    {
        const auto c = rest.getAndAdvance();
        // After the last character this is the terminating null, so a "%" at the end is copied as
        // it stands.
        const auto next = *rest;

        // Only one digit is read: "%10" is "%1" followed by "0". With the single value "5", "%1 of
        // %2" becomes "5 of %2".
        if (c == '%' && next >= '1' && next <= '9' && (int) (next - '0') <= values.size())
        {
            result << values[(int) (next - '1')];
            ++rest;
        }
        else
        {
            result << juce::String::charToString (c);
        }
    }

    return result;
}
