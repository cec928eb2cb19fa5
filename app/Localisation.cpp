#include "Localisation.h"

#include <QevResources.h>

#include <clocale>
#include <langinfo.h>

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

LocaleCodes readUserLocaleCodes()
{
    // JUCE's SystemStats gives language and region names on Linux, not codes; glibc's
    // address category carries both codes. The global locale is restored afterwards,
    // since a user locale with a decimal comma would change how gains are printed.
    const juce::String previousLocale (std::setlocale (LC_ALL, nullptr));
    LocaleCodes codes;

    if (std::setlocale (LC_ALL, "") != nullptr)
    {
        codes.language = juce::String::fromUTF8 (nl_langinfo (_NL_ADDRESS_LANG_AB));
        codes.region = juce::String::fromUTF8 (nl_langinfo (_NL_ADDRESS_COUNTRY_AB2));
    }

    std::setlocale (LC_ALL, previousLocale.toRawUTF8());
    return codes;
}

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

void installTranslationTable (TranslationTable table)
{
    juce::LocalisedStrings::setCurrentMappings (
        new juce::LocalisedStrings (getTranslationTableText (table), false));
}

void installTranslationForUserLocale()
{
    const auto codes = readUserLocaleCodes();
    installTranslationTable (chooseTranslationTable (codes.language, codes.region));
}
