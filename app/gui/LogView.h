#pragma once

#include "OutputLog.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <map>
#include <memory>
#include <vector>

//==============================================================================
/**
    A read-only view of an OutputLog, in the colours of a juce::TextEditor.

    Long lines wrap at the view's width as in a multi-line text box (see LineWrap), so
    nothing is cut off at the right edge and nothing scrolls sideways. The view keeps no
    copy of the log (only the few lines in or near sight, laid out) but how many rows each
    of its lines takes, as the first row of every line, so that the lines in sight are
    found without walking the log. It paints
    only those lines, fetched from the log at each paint, and takes in a change of the log
    in time proportional to what was added: a refresh costs the same with ten lines of log
    or a hundred thousand. The whole log is wrapped again only when the width or the font
    changes.

    Text is selected by characters: a drag selects from character to character across
    lines, shift-click extends, a double-click selects a word and a triple-click a line.
    Ctrl+C copies exactly the selected characters, Ctrl+A selects everything. Up, Down,
    Page Up, Page Down, Home and End scroll; Shift+Left and Shift+Right move the moving end
    of a selection by a character; Left and Right alone are left to the parent, as there is
    no caret to move.
*/
class LogView : public juce::Component, private juce::ScrollBar::Listener
{
public:
    /** A place between two characters: before the character at index in the line. */
    struct Position
    {
        int line = 0;
        int index = 0;

        bool operator== (const Position& other) const noexcept
        {
            return line == other.line && index == other.index;
        }
        bool operator!= (const Position& other) const noexcept { return !operator== (other); }
        bool operator<(const Position& other) const noexcept
        {
            return line < other.line || (line == other.line && index < other.index);
        }
    };

    LogView (const juce::String& componentName, const OutputLog& logToShow);
    ~LogView() override;

    void setFont (const juce::Font& newFont);
    const juce::Font& getFont() const noexcept { return font; }

    /** Shown in the given colour while the log is empty. */
    void setTextToShowWhenEmpty (const juce::String& text, juce::Colour colour);
    juce::String getTextToShowWhenEmpty() const { return textWhenEmpty; }

    /** Takes in what the log gained or lost since the last call, and scrolls to its last
        row. Message thread.
    */
    void logChanged();

    /** The log's whole text. */
    juce::String getText() const { return log.getText(); }

    //==============================================================================
    /** The number of lines the view has taken in. */
    int getNumLines() const noexcept { return numLines; }

    /** The number of rows those lines take at the present width. */
    int getNumRows() const noexcept { return numRows; }

    /** The rows in sight, the last possibly in part, as [first, end). */
    juce::Range<int> getVisibleRows() const;

    /** The lines with at least a row in sight, as [first, end). */
    juce::Range<int> getVisibleLines() const;

    /** The rows a line is shown in, each as its text; empty for a line not taken in. */
    juce::StringArray getRowsOfLine (int line) const;

    /** The width rows may take, in pixels. */
    float getWrapWidth() const noexcept { return wrapWidth; }

    //==============================================================================
    /** Selects from anchor to the moving end, in either order; the two may be the same,
        which selects nothing.
    */
    void setSelection (Position anchor, Position movingEnd);

    /** The selected text's start and end, in the order of the log. */
    Position getSelectionStart() const noexcept { return juce::jmin (anchor, caret); }
    Position getSelectionEnd() const noexcept { return juce::jmax (anchor, caret); }
    bool hasSelection() const noexcept { return anchor != caret; }

    /** Selects the lines [range start, range end), without the line feed after the last. */
    void setSelectedLines (juce::Range<int> lines);

    /** The lines the selection touches; empty when nothing is selected. */
    juce::Range<int> getSelectedLines() const;

    void selectAll();

    /** The selected characters as they stand in the log; empty when nothing is selected. */
    juce::String getSelectedText() const;

    /** Puts the selected characters on the clipboard; nothing when nothing is selected. */
    void copySelection() const;

    /** The place between two characters nearest to a point of the view. */
    Position getPositionAt (juce::Point<float> point) const;

    //==============================================================================
    // The Component callbacks, all called on the message thread.
    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

private:
    /** A line of the log as it is drawn: its text, where each character stands and where
        each of its rows starts.
    */
    struct LineLayout
    {
        juce::String text;
        juce::Array<float> edges; // the x of each character's left edge, then of the text's end
        std::vector<int> rowStarts;
        float hangingIndent = 0.0f; // where the rows after the first start: under the text's indent

        /** Where a row is drawn, from the left of the text area. */
        float rowX (int row) const noexcept { return row > 0 ? hangingIndent : 0.0f; }

        int getNumRows() const noexcept { return (int) rowStarts.size(); }
        juce::Range<int> getRow (int row) const;
        int rowOfIndex (int index) const;
    };

    /** Message thread. */
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;
    void updateLayout();
    void updateScrollBar();
    void scrollToRow (int row);
    void scrollToShow (Position position);
    void showPopupMenu();

    void layOut (const juce::String& text, float width, LineLayout& layout) const;
    void rebuildRowIndex (float width);
    void appendRowsOf (int firstLine, int endLine);
    bool rowsFitWithin (float width, int maxRows) const;
    const LineLayout* getLayout (int line) const;
    void keepLayoutsOf (juce::Range<int> lines) const;

    int lineOfRow (int row) const;
    int getNumRowsOfLine (int line) const;
    int getLineLength (int line) const;
    int getLineHeight() const;
    int getNumWholeRows() const;
    int getNumRowsInSight() const;
    void paintRows (juce::Graphics& g);
    juce::Range<int> wordAround (Position position) const;
    Position nextPosition (Position position, int direction) const;

    const OutputLog& log;
    juce::Font font{ 18.0f };
    juce::String textWhenEmpty;
    juce::Colour textWhenEmptyColour{ juce::Colours::grey };

    juce::ScrollBar verticalBar{ true };
    juce::Rectangle<int> textArea;

    int generation = 0;
    int numLines = 0;

    // The row index: the first row of each line taken in, and the rows of them all.
    std::vector<int> firstRowOfLine;
    int numRows = 0;
    float wrapWidth = -1.0f;

    int topRow = 0;
    float wheelRows = 0.0f;
    Position anchor, caret;

    // The lines laid out lately, in or near sight; rebuilt as the view scrolls.
    mutable std::map<int, std::unique_ptr<LineLayout>> layouts;
    mutable juce::Array<int> glyphs; // kept only to save an allocation for each line laid out

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogView)
};
