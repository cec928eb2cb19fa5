#include "LogView.h"
#include "PanelTestEnvironment.h"
#include "QevLookAndFeel.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
// Without a space to break at, this text has to be split between characters when it is wider than
// a row.
const auto longPath = juce::String ("/home/user/Music/Recordings_from_the_2019_summer_tour/Disc_03/"
                                    "07_Live_at_the_old_harbour_warehouse_(extended_version).flac");
const auto longSentence =
    juce::String ("Error while decoding stream #0:0: Invalid data found when processing "
                  "input, the file may be damaged or not an audio file at all");
const auto longChinese = juce::String::fromUTF8 (
    "\xe8\xbd\xac\xe6\x8d\xa2\xe5\xa4\xb1\xe8\xb4\xa5\xef\xbc\x9a\xe8\xbe\x93\xe5\x85\xa5\xe6\x96\x87\xe4\xbb"
    "\xb6\xe4\xb8\x8d\xe6\x98\xaf\xe9\x9f\xb3\xe9\xa2\x91\xe6\x96\x87\xe4\xbb\xb6\xef\xbc\x8c\xe6\x88\x96\xe8"
    "\x80\x85\xe5\xb7\xb2\xe7\xbb\x8f\xe6\x8d\x9f\xe5\x9d\x8f\xef\xbc\x8c\xe8\xaf\xb7\xe6\xa3\x80\xe6\x9f\xa5"
    "\xe6\x96\x87\xe4\xbb\xb6\xe5\x90\x8e\xe5\x86\x8d\xe8\xaf\x95\xe4\xb8\x80\xe6\xac\xa1\xe3\x80\x82");

/** Every row of every line the view has taken in, in order. */
juce::StringArray allRows (const LogView& view)
{
    // Rows are gathered line by line from the view's index, so those scrolled out of sight are
    // compared as well.
    juce::StringArray rows;

    for (int line = 0; line < view.getNumLines(); ++line)
        rows.addArray (view.getRowsOfLine (line));

    return rows;
}

/** The program's look and feel and so its typeface, which has the Chinese glyphs. */
class WithTheProgramsTypeface
{
public:
    WithTheProgramsTypeface()
    {
        // Typefaces cached earlier may have come from another look and feel, so the cache is
        // emptied after the switch; the fonts used next are then looked up through this one.
        juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
        juce::Typeface::clearTypefaceCache();
    }

    ~WithTheProgramsTypeface()
    {
        // The desktop keeps only a pointer to the look and feel. It is reset here because the
        // member is destroyed right after this body, which would leave the pointer dangling.
        juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }

    QevLookAndFeel lookAndFeel;
};

/** A view of 300 x 100 pixels with 18-pixel rows: five whole rows in sight. */
class LogViewTest : public ::testing::Test
{
protected:
    LogViewTest()
    {
        // Font and size fix the arithmetic of the tests: 100 pixels less 5 at the top and 5 at the
        // bottom leave 90, which is five rows of 18.
        view.setFont (juce::Font (18.0f));
        view.setSize (300, 100);
    }

    // Refreshes once, after the last line. Each line ends in a line feed, so an empty line follows
    // the text: appending 3 lines to an empty log gives 4.
    void appendLines (int first, int count)
    {
        for (int i = first; i < first + count; ++i)
            log.append ("line " + juce::String (i) + "\n");

        view.logChanged();
    }

    // Line ranges exclude their end, so the end equals the number of lines exactly when the last
    // line is in sight.
    bool showsTheLastLine() const { return view.getVisibleLines().getEnd() == view.getNumLines(); }

    // Calls the key handler directly, so no keyboard focus is needed. The result tells whether the
    // view used the key or left it for its parent.
    bool press (int keyCode, juce::ModifierKeys modifiers = {})
    {
        return view.keyPressed (juce::KeyPress (keyCode, modifiers, 0));
    }

    /** How many pixels of an area of the view differ from the background. */
    int inkPixels (juce::Rectangle<int> area)
    {
        // The snapshot includes child components, so a visible scroll bar inside the area would
        // count as ink too.
        const auto image = view.createComponentSnapshot (area);
        const auto background = view.findColour (juce::TextEditor::backgroundColourId);
        int ink = 0;

        // Only a brightness difference above 0.2 counts, which leaves out faint edges of smoothed
        // glyphs. A hint or text must therefore differ clearly in brightness, not just in hue, to
        // be noticed.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (std::abs (image.getPixelAt (x, y).getBrightness() - background.getBrightness()) > 0.2f)
                    ++ink;

        return ink;
    }

    // Leaves out 3 pixels at each edge so that the border is not taken for text.
    int inkPixels() { return inkPixels (view.getLocalBounds().reduced (3)); }

    /** The pixels of row n of the text (borders and indents of 1 + 4 pixels), at the top. */
    static juce::Rectangle<int> rowArea (int row) { return { 5, 5 + 18 * row, 280, 18 }; }

    /** The rows a fresh view of the same size makes of the log, with one refresh. */
    juce::StringArray rowsOfAFreshView()
    {
        // This is the reference for incremental updates: it has no history, so a row the tested
        // view failed to wrap again shows up as a difference. Font and size must match, and the
        // wrap widths are compared as well because a visible scroll bar narrows the text.
        LogView fresh ("fresh", log);
        fresh.setFont (view.getFont());
        fresh.setSize (view.getWidth(), view.getHeight());
        fresh.logChanged();
        EXPECT_EQ (fresh.getNumRows(), view.getNumRows());
        EXPECT_EQ (fresh.getWrapWidth(), view.getWrapWidth());
        return allRows (fresh);
    }

    // The order of these members matters. The typeface must be in place before the view is built
    // and stay until the view is gone, and the log must outlive the view that is built on it.
    // Members are destroyed in reverse order of declaration.
    WithTheProgramsTypeface typeface;
    OutputLog log;
    LogView view{ "log", log };
};
} // namespace

TEST_F (LogViewTest, FollowsTheLogToItsLastLine)
{
    // Three lines with their line feeds make four lines, the last one empty. They fit in the five
    // rows, so the whole range is in sight.
    appendLines (0, 3);
    EXPECT_EQ (view.getNumLines(), 4);
    EXPECT_EQ (view.getVisibleLines(), juce::Range<int> (0, 4));

    // The earlier empty last line is filled by the first new one, so 103 lines of text plus the
    // new empty one make 104.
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

    // At the top, the text starts at y = 5 and five rows end at y = 95. The 5 pixels left show the
    // edge of a sixth row, hence the range of six.
    EXPECT_TRUE (press (juce::KeyPress::homeKey));
    EXPECT_EQ (view.getVisibleLines(), juce::Range<int> (0, 6)) << "five whole lines and part of one";

    EXPECT_TRUE (press (juce::KeyPress::upKey));
    EXPECT_EQ (view.getVisibleLines().getStart(), 0);

    // A page is one row less than the five in sight, so the last whole row stays visible as the
    // first: from row 0 the view goes to row 4.
    EXPECT_TRUE (press (juce::KeyPress::pageDownKey));
    EXPECT_EQ (view.getVisibleLines().getStart(), 4);

    EXPECT_TRUE (press (juce::KeyPress::downKey));
    EXPECT_EQ (view.getVisibleLines().getStart(), 5);

    EXPECT_TRUE (press (juce::KeyPress::endKey));
    EXPECT_TRUE (showsTheLastLine());
    // Fifty lines and the empty one after them make 51, so the last position starts at 46. Another
    // page down must not move it.
    EXPECT_EQ (view.getVisibleLines().getStart(), 51 - 5);

    EXPECT_TRUE (press (juce::KeyPress::pageDownKey));
    EXPECT_EQ (view.getVisibleLines().getStart(), 51 - 5);

    EXPECT_FALSE (press ('x'));
    EXPECT_FALSE (press (juce::KeyPress::leftKey)) << "no caret to move: the key is the parent's";
}

TEST_F (LogViewTest, CopiesTheSelectedLinesAsTheyStandInTheLog)
{
    log.append (juce::String::fromUTF8 ("first\nsecond \xe2\x86\x92 \xe6\xbc\xa2\nthird\n"));
    view.logChanged();

    // A known text on the clipboard tells "copied nothing" apart from "copied an empty string".
    juce::SystemClipboard::copyTextToClipboard ("before");
    press ('c', juce::ModifierKeys::commandModifier);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "before") << "nothing selected, nothing copied";

    view.setSelectedLines ({ 1, 3 });
    press ('c', juce::ModifierKeys::commandModifier);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(),
               juce::String::fromUTF8 ("second \xe2\x86\x92 \xe6\xbc\xa2\nthird"));

    // The range runs to 4 because the final line feed opens an empty fourth line. With that line
    // selected, the copy keeps the line feed and equals the log.
    press ('a', juce::ModifierKeys::commandModifier);
    EXPECT_EQ (view.getSelectedLines(), juce::Range<int> (0, 4));
    press ('c', juce::ModifierKeys::commandModifier);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), log.getText());

    // A selection past the end is cut to the lines there are.
    view.setSelectedLines ({ 2, 40 });
    EXPECT_EQ (view.getSelectedLines(), juce::Range<int> (2, 4));
}

TEST_F (LogViewTest, ForgetsTheOldLogWhenItIsEmptiedEvenIfAsManyLinesCameSince)
{
    // The wide line, ten short ones and the empty end make 12 lines, but more than 12 rows.
    log.append (juce::String::repeatedString ("wide ", 100) + "\n");
    appendLines (0, 10);
    view.setSelectedLines ({ 3, 5 });
    EXPECT_GT (view.getNumRows(), 12) << "the wide line takes several rows";

    // Emptied and refilled with as many short lines between two refreshes.
    log.clear();
    // Eleven short lines and the empty end make 12 lines again. The count is the same as at the
    // last refresh, so the view cannot tell from the count alone that the log was replaced. The
    // selection must go too, since its lines no longer exist.
    appendLines (100, 11);

    EXPECT_EQ (view.getNumLines(), 12);
    EXPECT_EQ (view.getNumRows(), 12) << "nothing of the wide line is left";
    EXPECT_FALSE (view.hasSelection());
    EXPECT_TRUE (showsTheLastLine());
    EXPECT_EQ (allRows (view), rowsOfAFreshView());
}

TEST_F (LogViewTest, ShowsTheHintOnlyWhileTheLogIsEmpty)
{
    // With no hint set, the empty view must draw nothing. This proves that the ink counted below
    // comes from the hint and not from a border or a caret.
    view.setTextToShowWhenEmpty ({}, juce::Colours::grey);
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

//==============================================================================
TEST_F (LogViewTest, DrawsALongLineOnSeveralRowsWithNothingToScrollSideways)
{
    // Cut short so that the line needs more than one row but leaves the fourth empty. It stays
    // within the five rows in sight, and so needs no scroll bar.
    log.append (longSentence.upToFirstOccurrenceOf (", the", false, false));
    view.logChanged();

    EXPECT_GT (inkPixels (rowArea (0)), 0);
    EXPECT_GT (inkPixels (rowArea (1)), 0) << "the line goes on in the second row";
    EXPECT_EQ (inkPixels (rowArea (3)), 0);

    for (auto* child : view.getChildren())
        EXPECT_FALSE (child->isVisible()) << "no scroll bar: the line fits in the view's height";
}

namespace
{
struct LongLineCase
{
    const char* name;
    juce::String text;
    // The wrapping test takes this many characters from the next row and checks that they would
    // not have fitted on the row before. Two are needed where a character may not be parted from
    // the punctuation that follows it.
    int charactersKeptTogether; // at the start of a row; 0 for a whole word
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it, a failure would print the parameter as raw bytes.
void PrintTo (const LongLineCase& c, std::ostream* os) { *os << c.name; }

class LogViewWrapping : public LogViewTest, public ::testing::WithParamInterface<LongLineCase>
{
};
} // namespace

TEST_P (LogViewWrapping, WrapsALongLineWithinTheWidth)
{
    const auto& c = GetParam();
    log.append ("before\n" + c.text + "\nafter");
    view.logChanged();

    const auto rows = view.getRowsOfLine (1);
    ASSERT_GT (rows.size(), 1);
    EXPECT_EQ (rows.joinIntoString (""), c.text) << "every character is shown, once, in order";
    EXPECT_EQ (view.getNumRows(), rows.size() + 2);
    // The first child is the scroll bar. It takes 8 pixels when the rows overflow the view, so the
    // wrap width is 300 - 2 - 8 = 290 without it and 282 with it.
    const auto besideTheScrollBar = view.getChildComponent (0)->isVisible() ? 8.0f : 0.0f;
    EXPECT_EQ (view.getWrapWidth(), 300.0f - 2.0f - 8.0f - besideTheScrollBar)
        << "the width less the margins";

    const auto& font = view.getFont();

    for (int i = 0; i < rows.size(); ++i)
    {
        // Spaces at the end of a row may reach past the edge, as they are not visible, so only the
        // text before them has to fit.
        const auto shown = rows[i].trimEnd();
        EXPECT_LE (font.getStringWidthFloat (shown), view.getWrapWidth()) << shown;

        // The last row has no successor to compare with and may be as short as it likes.
        if (i + 1 == rows.size())
            break;

        // Each row is filled: the start of the next would not have fitted on it.
        const auto next = c.charactersKeptTogether == 0
                              ? rows[i + 1].upToFirstOccurrenceOf (" ", false, false)
                              : rows[i + 1].substring (0, c.charactersKeptTogether);
        EXPECT_GT (font.getStringWidthFloat (rows[i] + next), view.getWrapWidth()) << rows[i];

        if (c.charactersKeptTogether == 0)
        {
            // The space at a break stays at the end of its row instead of being dropped. The check
            // that the joined rows equal the text depends on this.
            EXPECT_TRUE (rows[i].endsWithChar (' ')) << rows[i];
        }
    }
}

// The names become part of the test names, so they have to be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P (Texts,
                          LogViewWrapping,
                          ::testing::Values (LongLineCase{ "a_path_without_spaces", longPath, 1 },
                                             LongLineCase{ "words", longSentence, 0 },
                                             // a comma never starts a row: the character before it goes along
                                             LongLineCase{ "Chinese", longChinese, 2 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (LogViewTest, WrapsEverythingAgainWhenTheWidthChanges)
{
    // The three texts take turns, so breaks between characters, at spaces and in Chinese text all
    // have to be redone when the width changes.
    for (int i = 0; i < 30; ++i)
        log.append (juce::String (i) + ": "
                    + (i % 3 == 0   ? longPath
                       : i % 3 == 1 ? longSentence
                                    : longChinese)
                    + "\n");

    view.logChanged();
    const auto narrowRows = allRows (view);
    EXPECT_TRUE (showsTheLastLine());

    // The view was at the end before the resize. Fewer rows make its old row position wrong, so it
    // has to find the end again.
    view.setSize (700, 100);
    EXPECT_LT (view.getNumRows(), narrowRows.size());
    EXPECT_EQ (allRows (view), rowsOfAFreshView());
    EXPECT_TRUE (showsTheLastLine()) << "a view that followed the log still does";

    // Scrolled up, the line at the top stays at the top.
    press (juce::KeyPress::homeKey);
    // Twenty rows down lands somewhere inside the log, at neither end, so that holding the
    // position is really put to the test.
    for (int i = 0; i < 20; ++i)
        press (juce::KeyPress::downKey);

    const auto topLine = view.getVisibleLines().getStart();
    ASSERT_GT (topLine, 0);
    view.setSize (300, 100);
    // Back at the old width, the rows must be exactly the earlier ones. The position is compared
    // by line and not by row, because row numbers change with the width.
    EXPECT_EQ (allRows (view), narrowRows);
    EXPECT_EQ (view.getVisibleLines().getStart(), topLine);

    // So does a change of font.
    view.setFont (juce::Font (24.0f));
    EXPECT_EQ (allRows (view), rowsOfAFreshView());
    EXPECT_GT (view.getNumRows(), narrowRows.size());
}

TEST_F (LogViewTest, KeepsItsRowIndexWhileLinesArriveInPieces)
{
    // Each piece is taken in by its own refresh, as the panel's timer would; the rows must
    // always be those of the whole log wrapped at once.
    const juce::StringArray pieces{ "Converting: ",
                                    longPath.substring (0, 40),
                                    longPath.substring (40),
                                    " => ",
                                    longPath + "\nFFmpeg says: ",
                                    longSentence,
                                    "\n",
                                    longChinese,
                                    "\n\nline after a blank\nlast" };

    for (const auto& piece : pieces)
    {
        log.append (piece);
        view.logChanged();
        EXPECT_EQ (allRows (view), rowsOfAFreshView()) << "after " << piece;
        // The view follows the end throughout, also at the refresh where the scroll bar appears
        // and narrows the rows.
        EXPECT_EQ (view.getVisibleRows().getEnd(), view.getNumRows());
    }

    EXPECT_EQ (view.getRowsOfLine (0).joinIntoString (""), "Converting: " + longPath + " => " + longPath);
    EXPECT_GT (view.getRowsOfLine (0).size(), 2) << "the line made of five pieces wraps";
    EXPECT_TRUE (view.getChildComponent (0)->isVisible()) << "the rows have come to overflow the view";

    EXPECT_EQ (view.getRowsOfLine (view.getNumLines() - 1), juce::StringArray ({ "last" }));
    EXPECT_EQ (view.getVisibleLines().getEnd(), view.getNumLines());
}

//==============================================================================
namespace
{
/** The view alone on the (virtual) desktop, 400 x 200, driven by mouse events through its
    window as the windowing system would send them.
*/
class LogViewInAWindow : public LogViewTest
{
protected:
    LogViewInAWindow()
    {
        qevtest::ignoreXErrorsLikeTheApplication();
        // Replaces the 300 x 100 of the base fixture. The 190 pixels between the margins hold ten
        // whole rows, so the six rows of the text are in sight without scrolling.
        view.setSize (400, 200);
        view.addToDesktop (0);
        view.setVisible (true);
        log.append (lines.joinIntoString ("\n"));
        view.logChanged();
    }

    ~LogViewInAWindow() override
    {
        // The modifiers are global, and a button or Shift left set here would reach the tests that
        // follow.
        juce::ModifierKeys::currentModifiers = {};
        view.removeFromDesktop();
    }

    /** Where the character at index of a row starts; the rows of the text are 18 pixels high
        from y = 5, and start at x = 5.
    */
    juce::Point<float> before (int row, const juce::String& rowText, int index) const
    {
        // One pixel past the boundary lies inside the character, so rounding cannot pick the one
        // before it; 9 pixels down is the middle of the row. Index 0 of row 0 gives (6, 14).
        const auto x = 5.0f + view.getFont().getStringWidthFloat (rowText.substring (0, index)) + 1.0f;
        return { x, 5.0f + 18.0f * (float) row + 9.0f };
    }

    void mouse (juce::Point<float> position, juce::ModifierKeys modifiers)
    {
        // The keys held come from the global state, which the X11 window sets before each event.
        time += 30;
        juce::ModifierKeys::currentModifiers = modifiers;
        view.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                          position,
                                          modifiers,
                                          juce::MouseInputSource::defaultPressure,
                                          juce::MouseInputSource::defaultOrientation,
                                          time);
    }

    void click (juce::Point<float> position, juce::ModifierKeys modifiers = {})
    {
        // Adds the button to the modifiers given, so that Shift is held during both the press and
        // the release.
        mouse (position, modifiers.withFlags (juce::ModifierKeys::leftButtonModifier));
        mouse (position, modifiers);
    }

    void drag (juce::Point<float> from, juce::Point<float> to)
    {
        // A second is longer than JUCE's double-click time. Without the gap, a press near an
        // earlier click could count as a double click and select whole words.
        time += 1000; // not part of an earlier click
        mouse (from, juce::ModifierKeys::leftButtonModifier);
        // The button is still down at the halfway point and at the end, so both arrive as drag
        // movements; the last event, without the button, is the release.
        mouse ((from + to) / 2.0f, juce::ModifierKeys::leftButtonModifier);
        mouse (to, juce::ModifierKeys::leftButtonModifier);
        mouse (to, {});
    }

    void wheel (float deltaX, float deltaY)
    {
        juce::MouseWheelDetails details{};
        details.deltaX = deltaX;
        details.deltaY = deltaY;
        view.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                          { 100.0f, 100.0f },
                                          time += 30,
                                          details);
    }

    juce::String copied()
    {
        // The marker comes back unchanged when the key copies nothing, so a test can check for
        // that case by comparing with it.
        juce::SystemClipboard::copyTextToClipboard ("nothing copied");
        press ('c', juce::ModifierKeys::commandModifier);
        return juce::SystemClipboard::getTextFromClipboard();
    }

    const juce::StringArray lines{ "alpha beta gamma",
                                   juce::String::fromUTF8 ("\xe4\xb8\xad\xe6\x96\x87\xe6\x97\xa5\xe5\xbf\x97 "
                                                           "\xe8\xa1\x8c"),
                                   longPath,
                                   "third line" };
    // Starts at the real time but moves only by the steps added here, so whether clicks belong
    // together does not depend on how fast the machine runs.
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace

TEST_F (LogViewInAWindow, SelectsCharactersAcrossLinesWithTheMouseAndCopiesThem)
{
    const auto pathRows = view.getRowsOfLine (2);
    // The row numbers below rest on this: rows 0 and 1 are the first two lines, rows 2 to 4 the
    // path and row 5 the last line.
    ASSERT_EQ (pathRows.size(), 3);
    ASSERT_EQ (view.getVisibleRows(), juce::Range<int> (0, 6));

    // From "beta" to just after the two Chinese characters of the next line.
    drag (before (0, lines[0], 6), before (1, lines[1], 2));
    EXPECT_EQ (copied(), juce::String::fromUTF8 ("beta gamma\n\xe4\xb8\xad\xe6\x96\x87"));
    EXPECT_EQ (view.getSelectedLines(), juce::Range<int> (0, 2));

    // Shift-click extends the same selection, from where it began.
    click (before (5, lines[3], 5), juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (copied(),
               lines.joinIntoString ("\n")
                   .fromFirstOccurrenceOf ("beta", true, false)
                   .upToLastOccurrenceOf ("third", true, false));

    // Across the place where a long line wraps, upwards.
    drag (before (3, pathRows[1], 4), before (2, pathRows[0], 10));
    EXPECT_EQ (copied(), longPath.substring (10, pathRows[0].length() + 4));

    // Shift+Right moves the moving end on by a character, Shift+Left back.
    press (juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (copied(), longPath.substring (11, pathRows[0].length() + 4));
    press (juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier);
    press (juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (copied(), longPath.substring (9, pathRows[0].length() + 4));

    // A plain click selects nothing, and then nothing is copied.
    time += 1000;
    click (before (0, lines[0], 3));
    EXPECT_FALSE (view.hasSelection());
    EXPECT_EQ (copied(), "nothing copied");

    // Below the last row is the end of the log.
    drag (before (5, lines[3], 6), { 300.0f, 190.0f });
    EXPECT_EQ (copied(), "line");

    press ('a', juce::ModifierKeys::commandModifier);
    EXPECT_EQ (copied(), log.getText());
}

// A line indented with spaces (a card report's finding under its folder) wraps into rows
// that start under its text, and the mouse finds their characters where they are drawn.
TEST_F (LogViewInAWindow, RowsOfAnIndentedLineStartUnderItsText)
{
    log.clear();
    log.append ("    " + longPath + "\n");
    view.logChanged();

    const auto rows = view.getRowsOfLine (0);
    ASSERT_GE (rows.size(), 2);
    const auto indent = view.getFont().getStringWidthFloat ("    ");

    auto from = before (1, rows[1], 1), to = before (1, rows[1], 3);
    from.x += indent;
    to.x += indent;
    drag (from, to);
    EXPECT_EQ (copied(), rows[1].substring (1, 3));
}

TEST_F (LogViewInAWindow, DoubleClickSelectsAWordAndTripleClickALine)
{
    // Index 13 is the first "m" of "gamma", inside the word, so the selection has to grow both
    // ways.
    const auto inGamma = before (0, lines[0], 13);

    click (inGamma);
    click (inGamma);
    EXPECT_EQ (copied(), "gamma");

    // Comes 30 ms after the second click, as copying does not advance the clock, and so counts as
    // the third of the same series. The line is copied without its line feed.
    click (inGamma);
    EXPECT_EQ (copied(), "alpha beta gamma");

    time += 1000;
    // The characters up to the space count as one word, so a click on the second selects the whole
    // run.
    const auto inChinese = before (1, lines[1], 1);
    click (inChinese);
    click (inChinese);
    EXPECT_EQ (copied(), lines[1].upToFirstOccurrenceOf (" ", false, false));
}

TEST_F (LogViewInAWindow, TheWheelScrollsRowsAndNothingScrollsSideways)
{
    for (int i = 0; i < 100; ++i)
        log.append ("\nmore " + juce::String (i));

    view.logChanged();
    const auto endRows = view.getVisibleRows();
    ASSERT_EQ (endRows.getEnd(), view.getNumRows());

    // One notch of an X11 wheel is 50/256 in JUCE; it scrolls three rows.
    wheel (0.0f, 50.0f / 256.0f);
    EXPECT_EQ (view.getVisibleRows().getStart(), endRows.getStart() - 3);

    // The same amount sideways must change nothing: lines are wrapped to the width, so there is
    // nothing beside them to show.
    wheel (50.0f / 256.0f, 0.0f);
    EXPECT_EQ (view.getVisibleRows().getStart(), endRows.getStart() - 3);

    // One notch back makes up for the three rows scrolled up. The second would go three rows
    // further and has to stop at the end.
    wheel (0.0f, -50.0f / 256.0f);
    wheel (0.0f, -50.0f / 256.0f);
    EXPECT_EQ (view.getVisibleRows(), endRows) << "never past the end";
}
