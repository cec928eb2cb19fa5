#pragma once

// Entries of a card made of values, for the tests of its report and of what --fix makes of it.
#include <CardCheck.h>

#include <string>
#include <vector>

namespace qevtest
{
/** A file of the card with its size and its first bytes. */
inline CardCheck::Entry
cardFile (const std::string& name, juce::int64 size = 1000, std::vector<juce::uint8> head = { 1, 2, 3, 4 })
{
    CardCheck::Entry entry;
    entry.name = name;
    entry.size = size;
    entry.head = std::move (head);
    return entry;
}

inline CardCheck::Entry cardFolder (const std::string& name)
{
    CardCheck::Entry entry;
    entry.name = name;
    entry.type = CardCheck::Entry::Type::folder;
    return entry;
}
} // namespace qevtest
