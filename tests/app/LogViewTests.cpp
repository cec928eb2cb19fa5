/*
 * Drives a LogView through direct calls: text goes into an OutputLog, logChanged() makes the view
 * take it in, and line ranges, the clipboard and painted pixels show the outcome. The view does
 * not see new text until logChanged() is called, so a test that appends must refresh before it
 * checks. Line ranges start at zero and exclude their end. A log has one line more than it has
 * line feeds, the last one being empty when the text ends in a feed.
 */
#include "LogView.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
/** A view of 300 x 100 pixels with 18-pixel lines: five whole lines in sight. */
class LogViewTest : public ::testing::Test
{
protected:
    // The line numbers expected in the tests follow from this font and size: five lines take 90 of
    // the 100 pixels, so a sixth can show only in part.
    LogViewTest()
    {
        view.setFont (juce::Font (18.0f));
        view.setSize (300, 100);
    }

    void appendLines (int first, int count)
    {
        for (int i = first; i < first + count; ++i)
            log.append ("line " + juce::String (i) + "\n");

        // One refresh covers the whole batch, including text a test appended to the log
        // beforehand.
        view.logChanged();
    }

    bool showsTheLastLine() const { return view.getVisibleLines().getEnd() == view.getNumLines(); }

    // Calls the key handler directly, so the view needs no keyboard focus. The result tells
    // whether the view used the key.
    bool press (int keyCode, juce::ModifierKeys modifiers = {})
    {
        return view.keyPressed (juce::KeyPress (keyCode, modifiers, 0));
    }

    /** How many pixels of the text area differ from the background. */
    int inkPixels()
    {
        // The snapshot paints the component into an image without a window; three pixels are cut
        // from each side to leave the edge out of the count.
        const auto image = view.createComponentSnapshot (view.getLocalBounds().reduced (3));
        const auto background = view.findColour (juce::TextEditor::backgroundColourId);
        int ink = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (std::abs (image.getPixelAt (x, y).getBrightness() - background.getBrightness()) > 0.2f)
                    ++ink;

        return ink;
    }

    // Declared before the view, which refers to it, so that the log is built first and destroyed
    // last.
    OutputLog log;
    LogView view{ "log", log };
};
} // namespace

TEST_F (LogViewTest, FollowsTheLogToItsLastLine)
{
    appendLines (0, 3);
    // Three line feeds make four lines, few enough to be seen all at once.
    EXPECT_EQ (view.getNumLines(), 4);
    EXPECT_EQ (view.getVisibleLines(), juce::Range<int> (0, 4));

    appendLines (3, 100);
    EXPECT_EQ (view.getNumLines(), 104);
    EXPECT_TRUE (showsTheLastLine());
    EXPECT_EQ (view.getVisibleLines().getLength(), 5) << "the last line ends at the bottom edge";

    // Lines written after the last refresh are taken in at the next one.
    log.append ("late line\n");
    EXPECT_EQ (view.getNumLines(), 104);
    view.logChanged();
    EXPECT_EQ (view.getNumLines(), 105);
    EXPECT_TRUE (showsTheLastLine());
}

TEST_F (LogViewTest, ScrollsWithTheKeysAndNeverPastEitherEnd)
{
    appendLines (0, 50);
    ASSERT_TRUE (showsTheLastLine());

    EXPECT_TRUE (press (juce::KeyPress::homeKey));
    EXPECT_EQ (view.getVisibleLines(), juce::Range<int> (0, 6)) << "five whole lines and part of one";

    EXPECT_TRUE (press (juce::KeyPress::upKey));
    EXPECT_EQ (view.getVisibleLines().getStart(), 0);

    // A page is four lines, one fewer than the five whole lines in sight, so one line stays
    // visible as context: from 0 to 4.
    EXPECT_TRUE (press (juce::KeyPress::pageDownKey));
    EXPECT_EQ (view.getVisibleLines().getStart(), 4);

    EXPECT_TRUE (press (juce::KeyPress::downKey));
    EXPECT_EQ (view.getVisibleLines().getStart(), 5);

    EXPECT_TRUE (press (juce::KeyPress::endKey));
    EXPECT_TRUE (showsTheLastLine());
    // Fifty appended lines make 51 with the empty last one; showing five of them puts the first
    // visible line at 46, and a further page down stays there.
    EXPECT_EQ (view.getVisibleLines().getStart(), 51 - 5);

    EXPECT_TRUE (press (juce::KeyPress::pageDownKey));
    EXPECT_EQ (view.getVisibleLines().getStart(), 51 - 5);

    EXPECT_FALSE (press ('x'));
}

TEST_F (LogViewTest, CopiesTheSelectedLinesAsTheyStandInTheLog)
{
    log.append (juce::String::fromUTF8 ("first\nsecond \xe2\x86\x92 \xe6\xbc\xa2\nthird\n"));
    view.logChanged();

    // A known text on the clipboard makes an unwanted copy of an empty selection visible.
    juce::SystemClipboard::copyTextToClipboard ("before");
    press ('c', juce::ModifierKeys::commandModifier);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "before") << "nothing selected, nothing copied";

    view.setSelectedLines ({ 1, 3 });
    press ('c', juce::ModifierKeys::commandModifier);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(),
               juce::String::fromUTF8 ("second \xe2\x86\x92 \xe6\xbc\xa2\nthird"));

    press ('a', juce::ModifierKeys::commandModifier);
    EXPECT_EQ (view.getSelectedLines(), juce::Range<int> (0, 4));
    press ('c', juce::ModifierKeys::commandModifier);
    // Equal to the whole log, final feed included, because the selection also holds the empty
    // fourth line.
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), log.getText());

    // A selection past the end is cut to the lines there are.
    view.setSelectedLines ({ 2, 40 });
    EXPECT_EQ (view.getSelectedLines(), juce::Range<int> (2, 4));
}

TEST_F (LogViewTest, ForgetsTheOldLogWhenItIsEmptiedEvenIfAsManyLinesCameSince)
{
    // Five hundred characters are far wider than the 300-pixel view, which brings up the
    // horizontal scroll bar.
    log.append (juce::String::repeatedString ("wide ", 100) + "\n");
    appendLines (0, 10);
    view.setSelectedLines ({ 3, 5 });
    // Fetched by position, so this relies on the horizontal bar being the second child of the
    // view.
    auto& horizontalBar = *view.getChildComponent (1);
    EXPECT_TRUE (horizontalBar.isVisible());

    // Emptied and refilled with as many short lines between two refreshes.
    log.clear();
    // Eleven feeds give 12 lines, just as the wide line and ten short ones did before. The line
    // count therefore cannot reveal that the log was emptied in between.
    appendLines (100, 11);

    EXPECT_EQ (view.getNumLines(), 12);
    EXPECT_TRUE (view.getSelectedLines().isEmpty());
    EXPECT_FALSE (horizontalBar.isVisible()) << "nothing wide is left to scroll to";
    EXPECT_TRUE (showsTheLastLine());
}

TEST_F (LogViewTest, ShowsTheHintOnlyWhileTheLogIsEmpty)
{
    view.setTextToShowWhenEmpty ({}, juce::Colours::grey);
    // Sets the baseline: with no log and no hint the counted area is plain background, so later
    // ink comes from text.
    EXPECT_EQ (inkPixels(), 0);

    view.setTextToShowWhenEmpty ("output log", juce::Colours::black);
    const auto hintInk = inkPixels();
    EXPECT_GT (hintInk, 0);

    log.append ("\n");
    view.logChanged();
    EXPECT_EQ (inkPixels(), 0) << "a log of one line feed shows an empty line, not the hint";

    log.append ("some text of the log");
    view.logChanged();
    EXPECT_GT (inkPixels(), 0);
}
