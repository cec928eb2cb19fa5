#include "CardNames.h"

#include <RunOutputs.h>

#include <climits>
#include <cwctype>
#include <locale.h>

namespace CardNames
{
bool fitsOnCard (const juce::String& name)
{
    return name.getNumBytesAsUTF8() <= NAME_MAX
           && juce::CharPointer_UTF16::getBytesRequiredFor (name.getCharPointer()) / 2 <= 255;
}

juce::String numberedName (const juce::String& name, int number, bool hasExtension)
{
    const auto dot = hasExtension ? name.lastIndexOfChar ('.') : -1;
    auto stem = dot > 0 ? name.substring (0, dot) : name;
    const auto extension = dot > 0 ? name.substring (dot) : juce::String();
    const auto suffix = " (" + juce::String (number) + ")";

    while (!fitsOnCard (stem + suffix + extension) && stem.isNotEmpty())
        stem = stem.dropLastCharacters (1);

    return stem + suffix + extension;
}

juce::String foldedForCard (const juce::String& text)
{
    // towupper in the C locale, which the program keeps, knows ASCII only: the mapping comes
    // from the C.UTF-8 locale, made once.
    static const locale_t unicode = ::newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
    juce::String folded;
    folded.preallocateBytes (text.getNumBytesAsUTF8() + 1);

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const auto upper = c > 0xffff                ? c
                           : unicode != (locale_t) 0 ? (juce::juce_wchar)::towupper_l ((wint_t) c, unicode)
                                                     : juce::CharacterFunctions::toUpperCase (c);
        // A mapping out of the first plane is none the card makes.
        folded += juce::String::charToString (upper > 0xffff ? c : upper);
    }

    return folded;
}

juce::String cardSafeName (const juce::String& name, bool keepExtension)
{
    juce::String safe;

    for (auto p = name.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        safe << (c < 0x20 || c == 0x7f || juce::String ("\"*:<>?\\|").containsChar (c)
                     ? juce::String ("_")
                     : juce::String::charToString (c));
    }

    juce::String extension;

    if (keepExtension && safe.lastIndexOfChar ('.') > 0)
    {
        extension = safe.fromLastOccurrenceOf (".", true, false);
        safe = safe.upToLastOccurrenceOf (".", false, false);
    }

    // The card drops trailing dots and spaces itself, so that two names would meet.
    safe = safe.trimCharactersAtEnd (". ");

    if (safe.isEmpty())
        safe = "_";

    // Names of DOS devices, with any extension, are not files on FAT.
    static const juce::StringArray reserved{ "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                             "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                             "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
    const auto base = safe.upToFirstOccurrenceOf (".", false, false).trimCharactersAtEnd (" ");

    if (reserved.contains (base, true))
        safe = base + "_" + safe.substring (base.length());

    // The stricter of the card's and Linux's limits, cut between characters.
    while (!fitsOnCard (safe + extension) && safe.isNotEmpty())
        safe = safe.dropLastCharacters (1).trimCharactersAtEnd (". ");

    return (safe.isEmpty() ? juce::String ("_") : safe) + extension;
}

juce::String wavNameFor (const std::string& baseNameBytes)
{
    return cardSafeName (RunOutputs::readableFileName (baseNameBytes) + ".wav", true);
}
} // namespace CardNames
