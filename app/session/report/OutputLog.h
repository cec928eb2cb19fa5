#pragma once

#include <juce_core/juce_core.h>
#include <string>
#include <vector>

//==============================================================================
/**
    The output log of a run: text that only grows until it is emptied. The runner thread
    appends to it, the message thread shows and copies it; every call may come from any
    thread.

    It keeps where each line starts, so that the log view can fetch the few lines it
    shows, and a copy can be taken, without walking the whole text: the cost of showing
    the log does not grow with the log.
*/
class OutputLog
{
public:
    OutputLog();

    /** Adds text at the end. */
    void append (const juce::String& text);

    /** Empties the log. */
    void clear();

    /** The whole text. */
    juce::String getText() const;

    size_t getNumBytes() const;

    /** Lines are separated by line feeds; the text after the last line feed is a line of
        its own, so an empty log has one empty line, and so has a log ending in a line feed
        at its end.
    */
    int getNumLines() const;

    /** The lines [first, first + count), without their line feeds; fewer when the log has
        fewer.
    */
    juce::StringArray getLines (int first, int count) const;

    /** The lines [range start, range end) joined by line feeds, as they stand in the log. */
    juce::String getTextOfLines (juce::Range<int> lines) const;

    /** The text from byte offset on (UTF-8 bytes, as getNumBytes() counts them); empty when
        the log holds no more. Lets a reader follow the log without copying it all each time.
    */
    juce::String getTextFrom (size_t byteOffset) const;

    /** True once after each change: whether a view of the log has something to take in. */
    bool takeChanged();

    /** Counts the times the log was emptied, so that a view can tell that lines it knew
        are gone even when as many have come since.
    */
    int getGeneration() const;

private:
    juce::String textBetween (size_t startByte, size_t endByte) const;
    size_t endOfLine (size_t line) const;

    juce::CriticalSection lock;
    std::string text;
    std::vector<size_t> lineStarts;
    bool changed = false;
    int generation = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputLog)
};
