/*
 * Shows a growing log as rows of equal height, with topLine as the first row in sight. News comes
 * in through logChanged(), which measures the added lines and stores the new count, while keys,
 * drags and the wheel move topLine or horizontalOffset. updateLayout() brings both offsets back
 * into range and sets the scroll bars to match, so code that changes the line count, the font or
 * an unchecked topLine must run it before repainting. paint() then reads the rows from the log
 * itself.
 */
#include "LogView.h"

#include <cmath>

namespace
{
// The same margins as a juce::TextEditor, so the log looks like the list beside it.
constexpr int borderWidth = 1;
constexpr int leftIndent = 4;
constexpr int topIndent = 4;

// Counted from 1, because a JUCE menu reports 0 when it is dismissed without a choice.
constexpr int copyItemId = 1;
constexpr int selectAllItemId = 2;
} // namespace

LogView::LogView (const juce::String& componentName, const OutputLog& logToShow)
    : Component (componentName)
    , log (logToShow)
    , generation (logToShow.getGeneration())
{
    setWantsKeyboardFocus (true);

    for (auto* bar : { &verticalBar, &horizontalBar })
    {
        // Added hidden; updateLayout() shows a bar once the content no longer fits.
        addChildComponent (bar);
        bar->addListener (this);
    }

    // The bars count in different units: lines for the vertical one, pixels for the horizontal
    // one.
    verticalBar.setSingleStepSize (1.0);
    horizontalBar.setSingleStepSize (20.0);
    logChanged();
}

LogView::~LogView() = default;

void LogView::setFont (const juce::Font& newFont)
{
    font = newFont;
    // measureLines() can only raise this value, so it restarts from zero and the whole log is
    // measured again in the new font.
    widestLine = 0;
    measureLines (0, numLines);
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

    if (logGeneration != generation || linesNow < numLines)
    {
        // Emptied since the last look: what was measured and selected has gone.
        generation = logGeneration;
        widestLine = 0;
        horizontalOffset = 0;
        selection = {};
        selectionAnchor = 0;
        measureLines (0, linesNow);
    }
    else
    {
        // The last line known may have grown too.
        measureLines (numLines - 1, linesNow);
    }

    // Stored after the measuring above, which needs the old count to know where the new lines
    // begin.
    numLines = linesNow;
    // One past the last line; updateLayout() pulls it back to the last full page. With 20 lines
    // and 5 whole rows, 20 becomes 15.
    topLine = numLines;
    updateLayout();
    repaint();
}

juce::Range<int> LogView::getVisibleLines() const
{
    const auto lineHeight = getLineHeight();
    // Rounded up, so a row cut off by the bottom edge counts too. With a height of 100 and lines
    // of 18, (100 - 4 + 17) / 18 gives 6 rows, where getNumWholeRows() gives 5.
    const auto rows = (textArea.getHeight() - topIndent + lineHeight - 1) / lineHeight;
    return { topLine, juce::jmin (numLines, topLine + juce::jmax (0, rows)) };
}

void LogView::setSelectedLines (juce::Range<int> lines)
{
    // Clipped to the lines taken in, so a range wholly outside them becomes empty. Its start is
    // the anchor for a later shift-click.
    selection = lines.getIntersectionWith ({ 0, numLines });
    selectionAnchor = selection.getStart();
    repaint();
}

void LogView::selectAll() { setSelectedLines ({ 0, numLines }); }

juce::String LogView::getSelectedText() const { return log.getTextOfLines (selection); }

void LogView::copySelection() const
{
    const auto text = getSelectedText();

    // An empty selection leaves the clipboard as it was.
    if (text.isNotEmpty())
        juce::SystemClipboard::copyTextToClipboard (text);
}

//==============================================================================
void LogView::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::TextEditor::backgroundColourId));

    {
        // The clip to the text area must end before the outline is drawn, since that lies outside
        // it.
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (textArea);
        g.setFont (font);

        const auto lineHeight = getLineHeight();
        const auto x = textArea.getX() + leftIndent - horizontalOffset;
        auto y = textArea.getY() + topIndent;

        if (log.getNumBytes() == 0)
        {
            g.setColour (textWhenEmptyColour);
            g.drawSingleLineText (textWhenEmpty,
                                  textArea.getX() + leftIndent,
                                  y + juce::roundToInt (font.getAscent()));
        }
        else
        {
            // Fetched at each paint: only the lines in sight, however long the log.
            const auto lines = log.getLines (topLine, getVisibleLines().getLength());

            for (int i = 0; i < lines.size(); ++i, y += lineHeight)
            {
                const auto selected = selection.contains (topLine + i);

                if (selected)
                {
                    g.setColour (findColour (juce::TextEditor::highlightColourId));
                    // Spans the text area whatever horizontalOffset is, so the mark stays full
                    // width when the text is scrolled sideways.
                    g.fillRect (textArea.getX(), y, textArea.getWidth(), lineHeight);
                }

                g.setColour (findColour (selected ? juce::TextEditor::highlightedTextColourId
                                                  : juce::TextEditor::textColourId));
                g.drawSingleLineText (lines[i], x, y + juce::roundToInt (font.getAscent()));
            }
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

void LogView::resized() { updateLayout(); }

void LogView::mouseDown (const juce::MouseEvent& e)
{
    // Returns before the selection is touched, so Copy in the menu acts on the lines already
    // selected.
    if (e.mods.isPopupMenu())
    {
        showPopupMenu();
        return;
    }

    grabKeyboardFocus();
    const auto line = lineAt (e.y);

    if (!e.mods.isShiftDown())
        selectionAnchor = line;

    selection = { juce::jmin (selectionAnchor, line), juce::jmax (selectionAnchor, line) + 1 };
    repaint();
}

void LogView::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        return;

    // Dragging past an edge scrolls on, a line per move.
    if (e.y < textArea.getY())
        scrollToLine (topLine - 1);
    else if (e.y >= textArea.getBottom())
        scrollToLine (topLine + 1);

    // Worked out after the scroll, with the mouse held inside the text area, so the selection
    // reaches the edge of the new view.
    const auto line = lineAt (juce::jlimit (textArea.getY(), textArea.getBottom() - 1, e.y));
    selection = { juce::jmin (selectionAnchor, line), juce::jmax (selectionAnchor, line) + 1 };
    repaint();
}

void LogView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The bar does the moving and reports back through scrollBarMoved(). A wheel move that neither
    // bar takes goes on to the base class, which offers it to the parent.
    if (wheel.deltaY != 0.0f && verticalBar.isVisible())
        verticalBar.mouseWheelMove (e, wheel);
    else if (wheel.deltaX != 0.0f && horizontalBar.isVisible())
        horizontalBar.mouseWheelMove (e, wheel);
    else
        Component::mouseWheelMove (e, wheel);
}

// The targets may lie outside the log, as with numLines for End, because updateLayout() clamps
// them. Returning false lets JUCE offer an unused key elsewhere.
bool LogView::keyPressed (const juce::KeyPress& key)
{
    // A page keeps one line of the last in sight.
    const auto page = juce::jmax (1, getNumWholeRows() - 1);

    if (key == juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0))
        copySelection();
    else if (key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
        selectAll();
    else if (key.isKeyCode (juce::KeyPress::pageUpKey))
        scrollToLine (topLine - page);
    else if (key.isKeyCode (juce::KeyPress::pageDownKey))
        scrollToLine (topLine + page);
    else if (key.isKeyCode (juce::KeyPress::upKey))
        scrollToLine (topLine - 1);
    else if (key.isKeyCode (juce::KeyPress::downKey))
        scrollToLine (topLine + 1);
    else if (key.isKeyCode (juce::KeyPress::homeKey))
        scrollToLine (0);
    else if (key.isKeyCode (juce::KeyPress::endKey))
        scrollToLine (numLines);
    else
        return false;

    return true;
}

void LogView::focusGained (FocusChangeType) { repaint(); }

void LogView::focusLost (FocusChangeType) { repaint(); }

//==============================================================================
void LogView::scrollBarMoved (juce::ScrollBar* bar, double newRangeStart)
{
    // The bar has kept to the limits set by updateLayout(), so a repaint is enough. A dragged bar
    // can stop between two lines, hence the rounding.
    if (bar == &verticalBar)
        topLine = juce::roundToInt (newRangeStart);
    else
        horizontalOffset = juce::roundToInt (newRangeStart);

    repaint();
}

void LogView::updateLayout()
{
    const auto thickness = getLookAndFeel().getDefaultScrollbarWidth();
    const auto lineHeight = getLineHeight();
    auto area = getLocalBounds().reduced (borderWidth);

    const auto contentHeight = numLines * lineHeight + topIndent;
    const auto contentWidth = widestLine + 2 * leftIndent;
    // Each bar takes room from the other direction, so the vertical need is tested twice. Content
    // 94 high fits an area of 100, but not the 92 left by a horizontal bar of 8. No third test is
    // needed: the second adds a vertical bar only when the horizontal one is already there.
    auto needVertical = contentHeight > area.getHeight();
    const auto needHorizontal = contentWidth > area.getWidth() - (needVertical ? thickness : 0);
    needVertical = needVertical || (needHorizontal && contentHeight > area.getHeight() - thickness);

    auto verticalArea = needVertical ? area.removeFromRight (thickness) : juce::Rectangle<int>();
    const auto horizontalArea = needHorizontal ? area.removeFromBottom (thickness) : juce::Rectangle<int>();

    if (needHorizontal)
        verticalArea.removeFromBottom (thickness);

    textArea = area;
    verticalBar.setBounds (verticalArea);
    horizontalBar.setBounds (horizontalArea);
    verticalBar.setVisible (needVertical);
    horizontalBar.setVisible (needHorizontal);

    // Whole lines only: the last line of the log ends at the bottom edge.
    const auto fullRows = getNumWholeRows();
    topLine = juce::jlimit (0, juce::jmax (0, numLines - fullRows), topLine);
    horizontalOffset = juce::jlimit (0, juce::jmax (0, contentWidth - textArea.getWidth()), horizontalOffset);

    // Notifying would call scrollBarMoved() from within the layout. The limit is at least one
    // page, so a short log leaves nothing to scroll.
    verticalBar.setRangeLimits (0.0, (double) juce::jmax (numLines, fullRows), juce::dontSendNotification);
    verticalBar.setCurrentRange (topLine, fullRows, juce::dontSendNotification);
    horizontalBar.setRangeLimits (0.0,
                                  (double) juce::jmax (contentWidth, textArea.getWidth()),
                                  juce::dontSendNotification);
    horizontalBar.setCurrentRange (horizontalOffset, textArea.getWidth(), juce::dontSendNotification);
}

void LogView::scrollToLine (int line)
{
    topLine = line;
    updateLayout();
    repaint();
}

void LogView::showPopupMenu()
{
    juce::PopupMenu menu;
    menu.addItem (copyItemId, juce::translate ("Copy"), !selection.isEmpty());
    menu.addItem (selectAllItemId, juce::translate ("Select All"));

    // The menu answers after this method has returned, when the view may be gone; the SafePointer
    // is then null.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
                        [view = SafePointer<LogView> (this)] (int chosen)
                        {
                            if (view == nullptr)
                                return;

                            if (chosen == copyItemId)
                                view->copySelection();
                            else if (chosen == selectAllItemId)
                                view->selectAll();
                        });
}

void LogView::measureLines (int first, int end)
{
    // Only what is new is measured, so a refresh stays as cheap as what it adds.
    for (const auto& line : log.getLines (juce::jmax (0, first), end - juce::jmax (0, first)))
        widestLine = juce::jmax (widestLine, juce::roundToInt (std::ceil (font.getStringWidthFloat (line))));
}

int LogView::lineAt (int y) const
{
    const auto row = (int) std::floor ((float) (y - textArea.getY() - topIndent) / (float) getLineHeight());
    return juce::jlimit (0, juce::jmax (0, numLines - 1), topLine + row);
}

int LogView::getNumWholeRows() const
{
    // At least 1 even before the view has a size, so a page is never empty.
    return juce::jmax (1, (textArea.getHeight() - topIndent) / getLineHeight());
}

// Used as a divisor, so it must not reach 0.
int LogView::getLineHeight() const { return juce::jmax (1, juce::roundToInt (font.getHeight())); }
