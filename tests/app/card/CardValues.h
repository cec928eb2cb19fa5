#pragma once

// Entries of a card made of values, for the tests of its report and of what --fix makes of it.
#include <CardCheck.h>

#include <optional>
#include <string>
#include <utility>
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

/** The layout of a RIFF/WAVE file whose chunks (id, size) lie one after the other from
    offset 12, their bodies zero; its length is where the last chunk ends, plus extra zero
    bytes (negative: cut short). */
inline juce::RiffLayout riffLayoutOf (const std::vector<std::pair<std::string, juce::int64>>& chunks,
                                      juce::int64 extra = 0,
                                      std::optional<juce::int64> riffSize = {})
{
    std::vector<juce::uint8> bytes = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' };
    const auto put32 = [&bytes] (size_t at, juce::int64 value)
    {
        for (size_t i = 0; i < 4; ++i)
            bytes[at + i] = (juce::uint8) (value >> (8 * i));
    };

    for (const auto& [id, size] : chunks)
    {
        const auto at = bytes.size();
        bytes.resize (at + 8 + (size_t) (size + (size & 1)), 0);
        std::copy (id.begin(), id.begin() + 4, bytes.begin() + (long) at);
        put32 (at + 4, size);
    }

    bytes.resize ((size_t) ((juce::int64) bytes.size() + extra), 0);
    put32 (4, riffSize.value_or ((juce::int64) bytes.size() - 8));
    return juce::RiffLayout::of (bytes.data(), bytes.size());
}

inline CardCheck::Entry cardFolder (const std::string& name)
{
    CardCheck::Entry entry;
    entry.name = name;
    entry.type = CardCheck::Entry::Type::folder;
    return entry;
}
} // namespace qevtest
