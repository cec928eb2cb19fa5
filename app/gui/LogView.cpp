#include "LogView.h"

#include "LineWrap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// The same margins as a juce::TextEditor, so the log looks like the list beside it.
constexpr int borderWidth = 1;
constexpr int leftIndent = 4;
constexpr int topIndent = 4;

// Lines are fetched from the log this many at a time when the whole log is wrapped.
constexpr int linesPerFetch = 1024;
} // namespace

//==============================================================================
juce::Range<int> LogView::LineLayout::getRow (int row) const
{
    const auto start = rowStarts[(size_t) row];
    const auto end = row + 1 < getNumRows() ? rowStarts[(size_t) row + 1] : edges.size() - 1;
    return { start, end };
}

int LogView::LineLayout::rowOfIndex (int index) const
{
    // A place where a row wraps belongs to the row it starts.
    return (int) (std::upper_bound (rowStarts.begin(), rowStarts.end(), index) - rowStarts.begin()) - 1;
}

//==============================================================================
LogView::LogView (const juce::String& componentName, const OutputLog& logToShow)
    : Component (componentName)
    , log (logToShow)
    , generation (logToShow.getGeneration())
{
    setWantsKeyboardFocus (true);
    addChildComponent (verticalBar);
    verticalBar.addListener (this);
    verticalBar.setSingleStepSize (1.0);
    logChanged();
}

LogView::~LogView() = default;

void LogView::setFont (const juce::Font& newFont)
{
    font = newFont;
    wrapWidth = -1.0f; // everything is measured again
    layouts.clear();
    updateLayout();
    repaint();
}

void LogView::setTextToShowWhenEmpty (const juce::String& text, juce::Colour colour)
{
    textWhenEmpty = text;
    textWhenEmptyColour = colour;
    repaint();
}

void LogView::logChanged()
{
    const auto logGeneration = log.getGeneration();
    const auto linesNow = log.getNumLines();
    const auto emptied = logGeneration != generation || linesNow < numLines;

    if (emptied)
    {
        // What was wrapped and selected has gone; the memory goes back, as the log's does.
        generation = logGeneration;
        std::vector<int>().swap (firstRowOfLine);
        numLines = numRows = 0;
        layouts.clear();
        anchor = caret = {};
    }
    else if (numLines > 0)
    {
        // The last line known may have grown: it is wrapped again with what came since.
        --numLines;
        numRows = firstRowOfLine.back();
        firstRowOfLine.pop_back();
        layouts.erase (numLines);
    }

    appendRowsOf (numLines, linesNow);

    // The scroll bar comes when the rows first overflow the view (the text is then wrapped
    // again beside it, while there is still little of it) and goes when the log is emptied.
    if (emptied || (!verticalBar.isVisible() && numRows > getNumWholeRows()))
        updateLayout();

    scrollToRow (numRows);
}

//==============================================================================
juce::Range<int> LogView::getVisibleRows() const
{
    return { topRow, juce::jmin (numRows, topRow + getNumRowsInSight()) };
}

juce::Range<int> LogView::getVisibleLines() const
{
    const auto rows = getVisibleRows();

    if (rows.isEmpty())
        return juce::Range<int>::withStartAndLength (lineOfRow (rows.getStart()), 0);

    return { lineOfRow (rows.getStart()), lineOfRow (rows.getEnd() - 1) + 1 };
}

juce::StringArray LogView::getRowsOfLine (int line) const
{
    juce::StringArray rows;

    if (juce::isPositiveAndBelow (line, numLines))
    {
        const auto* layout = getLayout (line);

        for (int row = 0; row < juce::jmin (layout->getNumRows(), getNumRowsOfLine (line)); ++row)
        {
            const auto chars = layout->getRow (row);
            rows.add (layout->text.substring (chars.getStart(), chars.getEnd()));
        }
    }

    return rows;
}

//==============================================================================
void LogView::setSelection (Position newAnchor, Position movingEnd)
{
    anchor = newAnchor;
    caret = movingEnd;
    repaint();
}

void LogView::setSelectedLines (juce::Range<int> lines)
{
    lines = lines.getIntersectionWith ({ 0, numLines });

    if (lines.isEmpty())
        setSelection ({}, {});
    else
        setSelection ({ lines.getStart(), 0 }, { lines.getEnd() - 1, getLineLength (lines.getEnd() - 1) });
}

juce::Range<int> LogView::getSelectedLines() const
{
    if (!hasSelection())
        return {};

    return { getSelectionStart().line, getSelectionEnd().line + 1 };
}

void LogView::selectAll()
{
    if (numLines > 0)
        setSelection ({ 0, 0 }, { numLines - 1, getLineLength (numLines - 1) });
}

juce::String LogView::getSelectedText() const
{
    if (!hasSelection() || log.getGeneration() != generation)
        return {};

    const auto start = getSelectionStart();
    const auto end = getSelectionEnd();
    const auto text = log.getTextOfLines ({ start.line, end.line + 1 });

    // The end is counted from the start of its own line, as it stands in this one fetch.
    const auto startOfLastLine = start.line == end.line ? 0 : text.lastIndexOfChar ('\n') + 1;
    return text.substring (start.index, startOfLastLine + end.index);
}

void LogView::copySelection() const
{
    const auto text = getSelectedText();

    if (text.isNotEmpty())
        juce::SystemClipboard::copyTextToClipboard (text);
}

LogView::Position LogView::getPositionAt (juce::Point<float> point) const
{
    if (numRows == 0)
        return {};

    const auto row =
        topRow
        + (int) std::floor ((point.y - (float) (textArea.getY() + topIndent)) / (float) getLineHeight());

    // Below the last row is the end of the log.
    if (row >= numRows)
        return { numLines - 1, getLineLength (numLines - 1) };

    const auto line = lineOfRow (juce::jmax (0, row));
    const auto* layout = getLayout (line);
    const auto rowInLine =
        juce::jlimit (0, layout->getNumRows() - 1, juce::jmax (0, row) - firstRowOfLine[(size_t) line]);
    const auto chars = layout->getRow (rowInLine);
    const auto* edges = layout->edges.begin();
    const auto x =
        point.x - (float) (textArea.getX() + leftIndent) - layout->rowX (rowInLine) + edges[chars.getStart()];

    for (int i = chars.getStart(); i < chars.getEnd(); ++i)
        if (x < (edges[i] + edges[i + 1]) * 0.5f)
            return { line, i };

    return { line, chars.getEnd() };
}

//==============================================================================
void LogView::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::TextEditor::backgroundColourId));

    {
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (textArea);
        g.setFont (font);

        if (log.getNumBytes() == 0)
        {
            g.setColour (textWhenEmptyColour);
            g.drawSingleLineText (textWhenEmpty,
                                  textArea.getX() + leftIndent,
                                  textArea.getY() + topIndent + juce::roundToInt (font.getAscent()));
        }
        else if (log.getGeneration() == generation)
        {
            // Emptied since the last refresh: nothing is drawn until the view takes that in.
            paintRows (g);
        }
    }

    if (hasKeyboardFocus (true))
    {
        g.setColour (findColour (juce::TextEditor::focusedOutlineColourId));
        g.drawRect (getLocalBounds(), 2);
    }
    else
    {
        g.setColour (findColour (juce::TextEditor::outlineColourId));
        g.drawRect (getLocalBounds(), borderWidth);
    }
}

void LogView::paintRows (juce::Graphics& g)
{
    const auto rows = getVisibleRows();

    if (rows.isEmpty())
        return;

    const auto lineHeight = getLineHeight();
    const auto textX = textArea.getX() + leftIndent;
    const auto ascent = juce::roundToInt (font.getAscent());
    const auto textColour = findColour (juce::TextEditor::textColourId);
    const auto selectedTextColour = findColour (juce::TextEditor::highlightedTextColourId);
    const auto highlightColour = findColour (juce::TextEditor::highlightColourId);
    const auto start = getSelectionStart();
    const auto end = getSelectionEnd();

    // A selection that goes on past the end of a line shows its line feed this wide.
    const auto lineFeedWidth = font.getStringWidthFloat (" ");

    auto row = rows.getStart();
    auto y = textArea.getY() + topIndent + (row - topRow) * lineHeight;
    const auto visibleLines = getVisibleLines();

    for (auto line = visibleLines.getStart(); line < visibleLines.getEnd(); ++line)
    {
        // Fetched at each paint (or kept from the last): only the lines in sight.
        const auto* layout = getLayout (line);
        const auto firstRow = firstRowOfLine[(size_t) line];
        const auto rowsOfLine = getNumRowsOfLine (line);
        const auto* edges = layout->edges.begin();
        const auto length = layout->edges.size() - 1;
        const auto selectedFrom = hasSelection() && start.line <= line && line <= end.line
                                      ? (line == start.line ? start.index : 0)
                                      : std::numeric_limits<int>::max();
        const auto selectedTo = line == end.line ? end.index : std::numeric_limits<int>::max();

        // A line that grew in the log since the last refresh keeps the rows it had.
        for (; row < firstRow + juce::jmin (rowsOfLine, layout->getNumRows()) && row < rows.getEnd();
             ++row, y += lineHeight)
        {
            const auto chars = layout->getRow (row - firstRow);
            const auto x = textX + juce::roundToInt (layout->rowX (row - firstRow));
            const auto rowText = layout->text.substring (chars.getStart(), chars.getEnd());
            const auto left = edges[chars.getStart()];
            const auto from = juce::jmax (selectedFrom, chars.getStart());
            const auto to = juce::jmin (selectedTo, chars.getEnd());
            auto highlightEnd = edges[juce::jmin (to, chars.getEnd())] - left;

            if (selectedTo > length && chars.getEnd() == length)
                highlightEnd += lineFeedWidth;

            juce::Rectangle<int> highlight;

            if (from <= to && from <= length)
                highlight =
                    juce::Rectangle<int>::leftTopRightBottom (x + juce::roundToInt (edges[from] - left),
                                                              y,
                                                              x + juce::roundToInt (highlightEnd),
                                                              y + lineHeight);

            if (highlight.isEmpty())
            {
                g.setColour (textColour);
                g.drawSingleLineText (rowText, x, y + ascent);
                continue;
            }

            // The selected characters in their own colour, each glyph drawn once.
            {
                const juce::Graphics::ScopedSaveState state (g);
                g.excludeClipRegion (highlight);
                g.setColour (textColour);
                g.drawSingleLineText (rowText, x, y + ascent);
            }
            {
                const juce::Graphics::ScopedSaveState state (g);
                g.setColour (highlightColour);
                g.fillRect (highlight);
                g.reduceClipRegion (highlight);
                g.setColour (selectedTextColour);
                g.drawSingleLineText (rowText, x, y + ascent);
            }
        }

        y += (firstRow + rowsOfLine - row) * lineHeight;
        row = firstRow + rowsOfLine;
    }

    keepLayoutsOf (visibleLines);
}

void LogView::resized() { updateLayout(); }

void LogView::updateLayout()
{
    const auto thickness = getLookAndFeel().getDefaultScrollbarWidth();
    auto area = getLocalBounds().reduced (borderWidth);
    textArea = area; // the rows in sight do not depend on the scroll bar, which takes width only

    // The text takes the whole width unless its rows then overflow the view; it is then
    // wrapped in the width left beside the scroll bar, which makes no fewer rows.
    const auto fullWidth = (float) (area.getWidth() - 2 * leftIndent);
    const auto needBar = !rowsFitWithin (fullWidth, getNumWholeRows());
    const auto width = needBar ? fullWidth - (float) thickness : fullWidth;

    if (width != wrapWidth)
    {
        // The line at the top stays at the top, and a view that showed the end still does.
        const auto atTheEnd = topRow + getNumWholeRows() >= numRows;
        const auto topLine = lineOfRow (topRow);
        const auto rowInLine = numLines > 0 ? topRow - firstRowOfLine[(size_t) topLine] : 0;

        rebuildRowIndex (width);

        if (atTheEnd)
            topRow = numRows;
        else if (topLine < numLines)
            topRow =
                firstRowOfLine[(size_t) topLine] + juce::jmin (rowInLine, getNumRowsOfLine (topLine) - 1);
    }

    verticalBar.setBounds (needBar ? area.removeFromRight (thickness) : juce::Rectangle<int>());
    verticalBar.setVisible (needBar);
    textArea = area;
    updateScrollBar();
}

void LogView::updateScrollBar()
{
    // Whole rows only: the last row of the log ends at the bottom edge.
    const auto wholeRows = getNumWholeRows();
    topRow = juce::jlimit (0, juce::jmax (0, numRows - wholeRows), topRow);
    verticalBar.setRangeLimits (0.0, (double) juce::jmax (numRows, wholeRows), juce::dontSendNotification);
    verticalBar.setCurrentRange (topRow, wholeRows, juce::dontSendNotification);
}

void LogView::scrollToRow (int row)
{
    topRow = row;
    updateScrollBar();
    repaint();
}

void LogView::scrollToShow (Position position)
{
    if (!juce::isPositiveAndBelow (position.line, numLines))
        return;

    const auto row =
        firstRowOfLine[(size_t) position.line] + getLayout (position.line)->rowOfIndex (position.index);

    if (row < topRow)
        scrollToRow (row);
    else if (row >= topRow + getNumWholeRows())
        scrollToRow (row - getNumWholeRows() + 1);
}

void LogView::layOut (const juce::String& text, float width, LineLayout& layout) const
{
    // Measured as it is drawn (drawSingleLineText places each glyph where this puts it), so
    // a row is never drawn wider than it was wrapped.
    layout.text = text;
    layout.edges.clearQuick();
    glyphs.clearQuick();
    font.getGlyphPositions (text, glyphs, layout.edges);
    const auto length = text.length();

    if (layout.edges.size() != length + 1)
    {
        // A typeface that does not give one glyph for each character: measured one by one.
        layout.edges.clearQuick();
        layout.edges.add (0.0f);

        for (auto t = text.getCharPointer(); !t.isEmpty();)
            layout.edges.add (layout.edges.getLast()
                              + font.getStringWidthFloat (juce::String::charToString (t.getAndAdvance())));
    }

    // A line indented with spaces (a report's finding under its folder) keeps its indent
    // in every row it wraps into, up to half the width.
    int firstText = 0;

    while (firstText < length && text[firstText] == ' ')
        ++firstText;

    layout.hangingIndent =
        firstText > 0 && firstText < length ? juce::jmin (layout.edges[firstText], width * 0.5f) : 0.0f;
    LineWrap::findRowStarts (text,
                             length,
                             layout.edges.begin(),
                             width,
                             layout.rowStarts,
                             width - layout.hangingIndent);
}

void LogView::rebuildRowIndex (float width)
{
    wrapWidth = width;
    layouts.clear();
    const auto lines = numLines;
    firstRowOfLine.clear();
    numLines = numRows = 0;
    appendRowsOf (0, lines);
}

void LogView::appendRowsOf (int firstLine, int endLine)
{
    // Only what is new is wrapped, so a refresh stays as cheap as what it adds. The last
    // lines are kept laid out: the view is about to show them.
    const auto firstToKeep = endLine - getNumRowsInSight() - 1;
    LineLayout scratch;

    for (auto first = firstLine; first < endLine; first += linesPerFetch)
    {
        const auto count = juce::jmin (linesPerFetch, endLine - first);
        const auto lines = log.getLines (first, count);

        // A log emptied meanwhile hands out fewer lines; the next refresh starts afresh.
        for (int i = 0; i < count; ++i)
        {
            const auto line = first + i;
            auto* layout = &scratch;

            if (line >= firstToKeep)
                layout = (layouts[line] = std::make_unique<LineLayout>()).get();

            layOut (lines[i], wrapWidth, *layout);
            firstRowOfLine.push_back (numRows);
            numRows += layout->getNumRows();
        }
    }

    numLines = juce::jmax (numLines, endLine);
}

bool LogView::rowsFitWithin (float width, int maxRows) const
{
    if (width == wrapWidth)
        return numRows <= maxRows;

    // Counted only as far as needed: a long log overflows within its first lines.
    LineLayout scratch;
    int rows = 0;

    for (auto first = 0; first < numLines; first += maxRows + 1)
    {
        for (const auto& line : log.getLines (first, juce::jmin (maxRows + 1, numLines - first)))
        {
            layOut (line, width, scratch);
            rows += scratch.getNumRows();

            if (rows > maxRows)
                return false;
        }
    }

    return true;
}

const LogView::LineLayout* LogView::getLayout (int line) const
{
    auto& layout = layouts[line];

    if (layout == nullptr)
    {
        layout = std::make_unique<LineLayout>();
        layOut (log.getLines (line, 1)[0], wrapWidth, *layout);
    }

    return layout.get();
}

void LogView::keepLayoutsOf (juce::Range<int> lines) const
{
    // A screen's worth either side, so that scrolling back and forth lays out little again.
    const auto margin = getNumRowsInSight();
    layouts.erase (layouts.begin(), layouts.lower_bound (lines.getStart() - margin));
    layouts.erase (layouts.upper_bound (lines.getEnd() + margin), layouts.end());
}

//==============================================================================
int LogView::lineOfRow (int row) const
{
    const auto after = std::upper_bound (firstRowOfLine.begin(), firstRowOfLine.end(), row);
    return juce::jmax (0, (int) (after - firstRowOfLine.begin()) - 1);
}

int LogView::getNumRowsOfLine (int line) const
{
    const auto next = line + 1 < numLines ? firstRowOfLine[(size_t) line + 1] : numRows;
    return next - firstRowOfLine[(size_t) line];
}

int LogView::getLineLength (int line) const { return log.getLines (line, 1)[0].length(); }

int LogView::getLineHeight() const { return juce::jmax (1, juce::roundToInt (font.getHeight())); }

int LogView::getNumWholeRows() const
{
    return juce::jmax (1, (textArea.getHeight() - topIndent) / getLineHeight());
}

int LogView::getNumRowsInSight() const
{
    const auto lineHeight = getLineHeight();
    return juce::jmax (0, (textArea.getHeight() - topIndent + lineHeight - 1) / lineHeight);
}
