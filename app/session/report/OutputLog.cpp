/*
 * Holds the log as one UTF-8 string beside an index of the byte where each line starts. append
 * extends both together and clear resets both, and the readers cut their text out by way of the
 * index. The public methods take the lock themselves, while textBetween and endOfLine take none
 * and count on their caller holding it.
 */
#include "OutputLog.h"

#include <cstring>
#include <utility>

// The index starts with one entry, 0, so it is never empty: an empty log has one line.
OutputLog::OutputLog()
    : lineStarts (1, 0)
{
}

void OutputLog::append (const juce::String& textToAdd)
{
    const auto* bytes = textToAdd.toRawUTF8();
    const auto count = std::strlen (bytes);

    if (count == 0)
        return;

    const juce::ScopedLock sl (lock);
    const auto oldSize = text.size();
    text.append (bytes, count);

    // Only the new bytes are searched. "a\nb" in an empty log gives the starts 0 and 2; after a
    // final line feed the last start equals text.size(), which is the empty last line.
    for (auto i = oldSize; i < text.size(); ++i)
        if (text[i] == '\n')
            lineStarts.push_back (i + 1);

    changed = true;
}

void OutputLog::clear()
{
    const juce::ScopedLock sl (lock);

    // Gives the memory back: a long run's log may have been large.
    std::string().swap (text);
    std::vector<size_t> (1, 0).swap (lineStarts);
    ++generation;
    changed = true;
}

juce::String OutputLog::getText() const
{
    const juce::ScopedLock sl (lock);
    return textBetween (0, text.size());
}

size_t OutputLog::getNumBytes() const
{
    const juce::ScopedLock sl (lock);
    return text.size();
}

int OutputLog::getNumLines() const
{
    const juce::ScopedLock sl (lock);
    return (int) lineStarts.size();
}

juce::StringArray OutputLog::getLines (int first, int count) const
{
    juce::StringArray lines;
    const juce::ScopedLock sl (lock);
    const auto numLines = (int) lineStarts.size();

    for (int line = juce::jmax (0, first); line < numLines && line < first + count; ++line)
        lines.add (textBetween (lineStarts[(size_t) line], endOfLine ((size_t) line)));

    return lines;
}

juce::String OutputLog::getTextOfLines (juce::Range<int> lines) const
{
    const juce::ScopedLock sl (lock);
    const auto numLines = (int) lineStarts.size();
    const auto first = juce::jlimit (0, numLines, lines.getStart());
    // The end is held at or above first, so a range beyond the log comes out empty and returns
    // before end - 1 could wrap below zero.
    const auto end = juce::jlimit (first, numLines, lines.getEnd());

    if (first == end)
        return {};

    return textBetween (lineStarts[(size_t) first], endOfLine ((size_t) end - 1));
}

bool OutputLog::takeChanged()
{
    const juce::ScopedLock sl (lock);
    // Read and reset under one lock, so a change made by another thread in between cannot be lost.
    return std::exchange (changed, false);
}

int OutputLog::getGeneration() const
{
    const juce::ScopedLock sl (lock);
    return generation;
}

//==============================================================================
juce::String OutputLog::textBetween (size_t startByte, size_t endByte) const
{
    // Lines are cut at line feeds only, which never fall inside a UTF-8 sequence.
    return juce::String::fromUTF8 (text.data() + startByte, (int) (endByte - startByte));
}

size_t OutputLog::endOfLine (size_t line) const
{
    return line + 1 < lineStarts.size() ? lineStarts[line + 1] - 1 : text.size();
}

juce::String OutputLog::getTextFrom (size_t byteOffset) const
{
    const juce::ScopedLock sl (lock);

    // After clear an old offset may lie past the end, which gives empty text; a follower needs
    // getGeneration to know that it must start again at 0.
    if (byteOffset >= text.size())
        return {};

    return juce::String::fromUTF8 (text.data() + byteOffset, (int) (text.size() - byteOffset));
}
