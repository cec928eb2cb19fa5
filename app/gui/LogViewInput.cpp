// The log view's answers to the user: the mouse, the wheel, the keys and the context menu,
// and where a word or a step of the cursor goes. Message thread.
#include "LogView.h"

#include "LineWrap.h"

namespace
{
constexpr int copyItemId = 1;
constexpr int selectAllItemId = 2;

// Three rows for each notch of a mouse wheel, which JUCE reports on X11 as 50/256.
constexpr float rowsPerWheelUnit = 3.0f * 256.0f / 50.0f;

/** What a double-click selects a run of: spaces, word characters, or other signs. */
int characterKind (juce::juce_wchar c)
{
    if (LineWrap::isSpace (c))
        return 0;

    if (juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || LineWrap::isWide (c))
        return 1;

    return 2;
}
} // namespace

void LogView::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        showPopupMenu();
        return;
    }

    grabKeyboardFocus();
    beginDragAutoRepeat (50); // a drag held past an edge keeps scrolling
    const auto position = getPositionAt (e.position);

    if (e.getNumberOfClicks() == 2)
    {
        const auto word = wordAround (position);
        setSelection ({ position.line, word.getStart() }, { position.line, word.getEnd() });
    }
    else if (e.getNumberOfClicks() >= 3)
    {
        setSelection ({ position.line, 0 }, { position.line, getLineLength (position.line) });
    }
    else
    {
        setSelection (e.mods.isShiftDown() ? anchor : position, position);
    }
}

void LogView::mouseDrag (const juce::MouseEvent& e)
{
    // A hand that trembles while clicking selects nothing new.
    if (e.mods.isPopupMenu() || !e.mouseWasDraggedSinceMouseDown())
        return;

    // Dragging past an edge scrolls on, a row at a time.
    if (e.y < textArea.getY())
        scrollToRow (topRow - 1);
    else if (e.y >= textArea.getBottom())
        scrollToRow (topRow + 1);

    const auto y = juce::jlimit ((float) textArea.getY(), (float) textArea.getBottom() - 1.0f, e.position.y);
    setSelection (anchor, getPositionAt ({ e.position.x, y }));
}

void LogView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Nothing here scrolls sideways: a sideways wheel is the parent's.
    if (wheel.deltaY == 0.0f)
    {
        Component::mouseWheelMove (e, wheel);
        return;
    }

    // Fractions of a row, as a touchpad sends them, add up.
    wheelRows -= wheel.deltaY * rowsPerWheelUnit;
    const auto rows = (int) wheelRows;
    wheelRows -= (float) rows;

    if (rows != 0)
        scrollToRow (topRow + rows);
}

bool LogView::keyPressed (const juce::KeyPress& key)
{
    // A page keeps one row of the last in sight.
    const auto page = juce::jmax (1, getNumWholeRows() - 1);
    const auto shiftOnly = key.getModifiers() == juce::ModifierKeys (juce::ModifierKeys::shiftModifier);

    if (key == juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0))
        copySelection();
    else if (key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
        selectAll();
    else if (key.isKeyCode (juce::KeyPress::pageUpKey))
        scrollToRow (topRow - page);
    else if (key.isKeyCode (juce::KeyPress::pageDownKey))
        scrollToRow (topRow + page);
    else if (key.isKeyCode (juce::KeyPress::upKey))
        scrollToRow (topRow - 1);
    else if (key.isKeyCode (juce::KeyPress::downKey))
        scrollToRow (topRow + 1);
    else if (key.isKeyCode (juce::KeyPress::homeKey))
        scrollToRow (0);
    else if (key.isKeyCode (juce::KeyPress::endKey))
        scrollToRow (numRows);
    else if (shiftOnly && hasSelection()
             && (key.isKeyCode (juce::KeyPress::leftKey) || key.isKeyCode (juce::KeyPress::rightKey)))
    {
        setSelection (anchor, nextPosition (caret, key.isKeyCode (juce::KeyPress::leftKey) ? -1 : 1));
        scrollToShow (caret);
    }
    else
        return false;

    return true;
}

void LogView::focusGained (FocusChangeType) { repaint(); }

void LogView::focusLost (FocusChangeType) { repaint(); }

//==============================================================================
void LogView::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
    topRow = juce::roundToInt (newRangeStart);
    repaint();
}

void LogView::showPopupMenu()
{
    juce::PopupMenu menu;
    menu.addItem (copyItemId, juce::translate ("Copy"), hasSelection());
    menu.addItem (selectAllItemId, juce::translate ("Select All"));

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

//==============================================================================

juce::Range<int> LogView::wordAround (Position position) const
{
    std::vector<juce::juce_wchar> chars;

    for (auto t = getLayout (position.line)->text.getCharPointer(); !t.isEmpty();)
        chars.push_back (t.getAndAdvance());

    const auto length = (int) chars.size();

    if (length == 0)
        return {};

    const auto at = juce::jlimit (0, length - 1, position.index);
    const auto kind = characterKind (chars[(size_t) at]);
    auto start = at, end = at + 1;

    while (start > 0 && characterKind (chars[(size_t) start - 1]) == kind)
        --start;

    while (end < length && characterKind (chars[(size_t) end]) == kind)
        ++end;

    return { start, end };
}

LogView::Position LogView::nextPosition (Position position, int direction) const
{
    if (direction < 0)
    {
        if (position.index > 0)
            return { position.line, position.index - 1 };

        return position.line > 0 ? Position{ position.line - 1, getLineLength (position.line - 1) }
                                 : position;
    }

    if (position.index < getLineLength (position.line))
        return { position.line, position.index + 1 };

    return position.line + 1 < numLines ? Position{ position.line + 1, 0 } : position;
}
