#pragma once

#include "OutputLog.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    A read-only view of an OutputLog, in the colours of a juce::TextEditor.

    It paints only the lines in sight, fetched from the log at each paint, and takes in a
    change of the log in time proportional to what was added: a refresh costs the same
    with ten lines of log or a hundred thousand, and the view keeps no copy of the text.
    Long lines scroll sideways rather than wrap. Whole lines can be selected with the
    mouse or the keyboard and copied.
*/
class LogView : public juce::Component, private juce::ScrollBar::Listener
{
public:
    LogView (const juce::String& componentName, const OutputLog& logToShow);
    ~LogView() override;

    void setFont (const juce::Font& newFont);
    const juce::Font& getFont() const noexcept { return font; }

    /** Shown in the given colour while the log is empty. */
    void setTextToShowWhenEmpty (const juce::String& text, juce::Colour colour);
    juce::String getTextToShowWhenEmpty() const { return textWhenEmpty; }

    /** Takes in what the log gained or lost since the last call, and scrolls to its last
        line. Message thread.
    */
    void logChanged();

    /** The log's whole text. */
    juce::String getText() const { return log.getText(); }

    /** The lines in sight, as [first, end). */
    juce::Range<int> getVisibleLines() const;

    /** The number of lines the view has taken in. */
    int getNumLines() const noexcept { return numLines; }

    juce::Range<int> getSelectedLines() const noexcept { return selection; }
    void setSelectedLines (juce::Range<int> lines);
    void selectAll();

    /** The selected lines as they stand in the log; empty when nothing is selected. */
    juce::String getSelectedText() const;

    /** Puts the selected lines on the clipboard; nothing when nothing is selected. */
    void copySelection() const;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

private:
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;
    void updateLayout();
    void scrollToLine (int line);
    void showPopupMenu();
    void measureLines (int first, int end);
    int lineAt (int y) const;
    int getLineHeight() const;
    int getNumWholeRows() const;

    const OutputLog& log;
    juce::Font font{ 18.0f };
    juce::String textWhenEmpty;
    juce::Colour textWhenEmptyColour{ juce::Colours::grey };

    juce::ScrollBar verticalBar{ true };
    juce::ScrollBar horizontalBar{ false };
    juce::Rectangle<int> textArea;

    int generation = 0;
    int numLines = 1;
    int topLine = 0;
    int horizontalOffset = 0;
    int widestLine = 0;
    int selectionAnchor = 0;
    juce::Range<int> selection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogView)
};
