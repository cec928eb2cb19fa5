// The main panel's keyboard: its shortcuts, Space on a focused button, the ring around the
// focused control, and where the focus goes while a run greys the widgets out.
#include "MainComponent.h"

namespace
{
const juce::Colour focusRingColour (0xff2a8fd0);

bool isShortcut (const juce::KeyPress& key, juce::juce_wchar character, bool shift = false)
{
    const auto modifiers =
        juce::ModifierKeys::commandModifier | (shift ? juce::ModifierKeys::shiftModifier : 0);
    return key == juce::KeyPress (character, modifiers, 0);
}
} // namespace

void MainContentComponent::listenToTheKeysOfTheWidgets()
{
    // A focused widget sees a key first and may take it for itself: a focused button takes
    // Ctrl+Enter as its own Return, the list a line feed. Listening on each of them gives the
    // panel's shortcuts the first word wherever the focus is.
    for (auto* child : getChildren())
        child->addKeyListener (this);

    juce::Desktop::getInstance().addFocusChangeListener (this);
}

bool MainContentComponent::keyPressed (const juce::KeyPress& key)
{
    JUCE_ASSERT_MESSAGE_THREAD

    return takeShortcut (key);
}

bool MainContentComponent::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (takeShortcut (key))
        return true;

    // With none of the widgets focused, Tab begins at the first in the reading order and
    // Shift+Tab at the last, as the next Tab would go on from there.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent();
        key.getKeyCode() == juce::KeyPress::tabKey && origin == windowOfTheKeys.getComponent()
        && (focused == nullptr || focused == origin))
    {
        const auto order = createKeyboardFocusTraverser()->getAllComponents (this);

        if (!order.empty())
            (key.getModifiers().isShiftDown() ? order.back() : order.front())->grabKeyboardFocus();

        return !order.empty();
    }

    // JUCE's buttons act on Return only; a desktop's buttons act on Space too.
    if (key == juce::KeyPress (juce::KeyPress::spaceKey) || key == juce::KeyPress (juce::KeyPress::returnKey))
    {
        if (auto* button = dynamic_cast<juce::Button*> (origin); button != nullptr && button->isEnabled())
        {
            if (button == outputFolderButton.get())
                showOutputMenu();
            else
                button->triggerClick();

            return true;
        }
    }

    return false;
}

bool MainContentComponent::takeShortcut (const juce::KeyPress& key)
{
    const bool idle = !session.isRunning() && !cardMendRun->isActive();

    if (isShortcut (key, 'o') || isShortcut (key, 'o', true))
    {
        if (idle)
            chooseFilesToAdd (key.getModifiers().isShiftDown());

        return true;
    }

    if (key == juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::commandModifier, 0))
    {
        if (startButton->isEnabled())
            buttonClicked (startButton.get());

        return true;
    }

    if (isShortcut (key, 'c', true))
    {
        copyLogToClipboard();
        return true;
    }

    if (isShortcut (key, 'd'))
    {
        if (idle)
            chooseOutputFolder();

        return true;
    }

    if (isShortcut (key, 'k') || isShortcut (key, 'm'))
    {
        if (idle && session.getOutputFolder().isNotEmpty())
            isShortcut (key, 'k') ? checkCard() : mendCard();

        return true;
    }

    return false;
}

void MainContentComponent::parentHierarchyChanged()
{
    // Message thread. While none of the widgets has the focus (the window has just opened,
    // say) the keys go to the window itself: the shortcuts listen there too.
    auto* window = getTopLevelComponent() != this ? getTopLevelComponent() : nullptr;

    if (window == windowOfTheKeys.getComponent())
        return;

    if (auto* before = windowOfTheKeys.getComponent())
        before->removeKeyListener (this);

    windowOfTheKeys = window;

    if (window != nullptr)
        window->addKeyListener (this);
}

void MainContentComponent::globalFocusChanged (juce::Component*)
{
    // Message thread.
    repaint();
}

void MainContentComponent::paintOverChildren (juce::Graphics& g)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // Text boxes show their caret; every other control gets a ring while it has the focus.
    for (auto* child : getChildren())
    {
        if (focused == nullptr || !child->isShowing() || !(child == focused || child->isParentOf (focused))
            || dynamic_cast<juce::TextEditor*> (child) != nullptr)
            continue;

        g.setColour (focusRingColour);
        g.drawRoundedRectangle (child->getBounds().toFloat().expanded (1.5f), 4.0f, 2.0f);
    }
}

void MainContentComponent::keepTheFocusForTheRun()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    focusBeforeTheRun = focused != nullptr && isParentOf (focused) ? focused : nullptr;

    // Start becomes Stop and stays usable: the focus waits there, so that the shortcuts (and
    // Space, to stop) keep working from the keyboard.
    if (focusBeforeTheRun != nullptr && focusBeforeTheRun != startButton.get())
        startButton->grabKeyboardFocus();
}

void MainContentComponent::giveTheFocusBackAfterTheRun()
{
    // Only into a window the user is in: grabbing the focus would pull the window to the
    // front of a desktop the user has turned to other things meanwhile.
    auto* peer = getPeer();

    if (peer == nullptr || !peer->isFocused())
        return;

    auto* target = focusBeforeTheRun.getComponent();

    if (target == nullptr || !target->isShowing() || !target->isEnabled())
        target = startButton.get();

    target->grabKeyboardFocus();
}

void MainContentComponent::copyLogToClipboard()
{
    // Message thread: the Copy button, or Ctrl+Shift+C wherever the focus is.
    const auto text = session.getLog().getText();

    if (text.isNotEmpty())
        juce::SystemClipboard::copyTextToClipboard (text);
}
