#include "PlayerOrder.h"

#include <juce_myModule/juce_myModule.h>

#include <algorithm>

// The order itself: how a file manager sorts names, and folders name by name.
namespace PlayerOrder
{
namespace
{
/** Where a character sorts among others it differs from: the end of a name first, then the
    dot (so that "a.wav" comes before "a (2).wav" and "a live.wav", as file managers show
    them), white space, other signs, and letters and digits last. */
int rankOf (juce::juce_wchar c)
{
    if (c == 0)
        return 0;
    if (c == '.')
        return 1;
    if (juce::CharacterFunctions::isWhitespace (c))
        return 2;
    return juce::CharacterFunctions::isLetterOrDigit (c) ? 4 : 3;
}

/** The digits from p on, p left after them, without leading zeros (one "0" stays). */
juce::String numberAt (juce::String::CharPointerType& p)
{
    juce::String digits;

    while (p.isDigit())
        digits += juce::String::charToString (p.getAndAdvance());

    const auto firstNonZero = digits.indexOfAnyOf ("123456789");
    return firstNonZero < 0 ? juce::String ("0") : digits.substring (firstNonZero);
}

/** Negative, zero or positive as a comes before, with, or after b: numbers by their value,
    letters in either case alike, the rest by rankOf. */
int compareNaturally (juce::String::CharPointerType a, juce::String::CharPointerType b)
{
    for (;;)
    {
        if (a.isDigit() && b.isDigit())
        {
            const auto numberA = numberAt (a), numberB = numberAt (b);

            if (numberA.length() != numberB.length())
                return numberA.length() < numberB.length() ? -1 : 1;

            if (const auto digits = numberA.compare (numberB); digits != 0)
                return digits;

            continue;
        }

        const auto ca = juce::CharacterFunctions::toUpperCase (a.getAndAdvance());
        const auto cb = juce::CharacterFunctions::toUpperCase (b.getAndAdvance());

        if (ca == cb)
        {
            if (ca == 0)
                return 0;

            continue;
        }

        if (rankOf (ca) != rankOf (cb))
            return rankOf (ca) < rankOf (cb) ? -1 : 1;

        return ca < cb ? -1 : 1;
    }
}
} // namespace

bool comesBefore (const std::string& first, const std::string& second)
{
    const auto a = juce::PathText::fromBytes (first), b = juce::PathText::fromBytes (second);
    const auto natural = compareNaturally (a.getCharPointer(), b.getCharPointer());
    return natural != 0 ? natural < 0 : first < second;
}

bool folderComesBefore (const std::string& first, const std::string& second)
{
    size_t a = 0, b = 0;

    while (a < first.size() && b < second.size())
    {
        const auto aEnd = std::min (first.find ('/', a), first.size());
        const auto bEnd = std::min (second.find ('/', b), second.size());
        const auto aName = first.substr (a, aEnd - a), bName = second.substr (b, bEnd - b);

        if (aName != bName)
            return comesBefore (aName, bName);

        a = aEnd + 1;
        b = bEnd + 1;
    }

    return first.size() < second.size();
}
} // namespace PlayerOrder
