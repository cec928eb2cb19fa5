#include "Application.h"
#include "SoundQuality.h"
#include "MainContentComponentTestAccess.h"
#include "OptionCatalogue.h"
#include "PanelLayout.h"
#include "PanelTestEnvironment.h"
#include "QevLookAndFeel.h"
#include "ConversionReport.h"

#include <CaseName.h>
#include <FatCard.h>

#include <QevResources.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace
{
// The catalogue's codes and the gain, then the resampler's options (and the dither for 16 bit).
// The resampler's options as SoundQuality gives them (its own tests pin their text).
const juce::String resampler = juce::String (" ") + SoundQuality::resamplerArguments;
const juce::String dithered = resampler + " -dither_method triangular";
const juce::String defaultPresetArguments =
    "-ac 1 -acodec pcm_s16le -ar 44100 -af \"volume=0.0dB\"" + dithered;
const juce::String vozaziArguments = "-ac 2 -acodec pcm_f32le -ar 44100 -af \"volume=-20.0dB\"" + resampler;

// Fixture that leaves creating the panel to each test, so that a test can first write a catalogue
// file, install a look and feel or choose a language. The members are declared in order of
// dependence, with the environment first, so it outlives the other three.
class MainPanel : public ::testing::Test
{
protected:
    // Builds the session first because the panel is constructed on it, and the access on the
    // panel. Call destroyPanel before calling this again: the first assignment would otherwise
    // destroy the session under a panel that is still alive. No messages are pumped here, so the
    // start-up preset is still pending on return.
    void createPanel()
    {
        session = std::make_unique<ConversionSession> (OptionCatalogue::userDataFolder());
        panel = std::make_unique<MainContentComponent> (*session);
        access = std::make_unique<MainContentComponentTestAccess> (*panel);
    }

    // Pumps the message loop until the start-up preset has reached the widgets. A failed
    // ASSERT_TRUE returns from this helper alone; the calling test records the failure and carries
    // on.
    void createPanelAndWaitForPreset()
    {
        createPanel();
        ASSERT_TRUE (qevtest::pumpUntil ([this] { return access->presetApplied(); }));
    }

    // Releases in the reverse order of creation, so that nothing outlives what it refers to. Tests
    // also call this in the middle to make the panel save its choices. Calling it again is
    // harmless, since clearing an empty pointer does nothing.
    void destroyPanel()
    {
        access = nullptr;
        panel = nullptr;
        session = nullptr;
    }

    // Runs after a failed assertion too, so a test that stops halfway still closes its panel while
    // the environment exists.
    void TearDown() override { destroyPanel(); }

    // Stays the same when a test destroys one panel and creates another, which is how the second
    // panel finds the file saved by the first.
    PanelTestEnvironment environment;
    std::unique_ptr<ConversionSession> session;
    std::unique_ptr<MainContentComponent> panel;
    std::unique_ptr<MainContentComponentTestAccess> access;
};

// Reads the visible text of a widget known only as a Component by trying the kinds one after
// another. A widget of another kind, such as a slider, gives an empty string, so its value has to
// be checked separately.
juce::String textOf (juce::Component& component)
{
    if (auto* label = dynamic_cast<juce::Label*> (&component))
        return label->getText();
    if (auto* box = dynamic_cast<juce::ComboBox*> (&component))
        return box->getText();
    if (auto* editor = dynamic_cast<juce::TextEditor*> (&component))
        return editor->getText();
    if (auto* log = dynamic_cast<LogView*> (&component))
        return log->getText();
    if (auto* button = dynamic_cast<juce::Button*> (&component))
        return button->getButtonText();

    return {};
}

// Returns the texts in the order of the box, so a position in the result is also the item index
// used by setSelectedItemIndex.
juce::StringArray itemTexts (const juce::ComboBox& box)
{
    juce::StringArray texts;

    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (box.getItemText (i));

    return texts;
}

/** The embedded catalogue as the save writes it after the start-up preset: compact,
    without the final line feed, "bit" default 2 and "channel" default 1.
*/
std::string embeddedCatalogueAfterPreset()
{
    // The length is passed explicitly, so the text is taken by the resource's size and not up to a
    // terminator. Dropping the last character removes the final line feed.
    std::string text (QevResources::config_json, (size_t) QevResources::config_jsonSize);
    text.pop_back();

    // Changes the first match only. A missing match is reported as a test failure and then
    // skipped, because std::string::replace throws when given npos as its position.
    const auto replace = [&text] (const std::string& from, const std::string& to)
    {
        const auto at = text.find (from);
        EXPECT_NE (at, std::string::npos) << from;

        if (at != std::string::npos)
            text.replace (at, from.size(), to);
    };

    // The defaults are item indexes, not values: bit index 2 is the third entry, 32, and channel
    // index 1 is the second, stereo. The sample rate is left alone because the preset does not set
    // it. Each replacement swaps one digit for another, so the length stays the same.
    replace ("\"bit\":{\"default\":0", "\"bit\":{\"default\":2");
    replace ("\"channel\":{\"default\":0", "\"channel\":{\"default\":1");
    return text;
}
} // namespace

//==============================================================================
namespace
{
/** Sizes from the window's smallest (400 x 390) up, on both sides of the width where the
    option row fits in one line. */
const std::pair<int, int> layoutSizes[] = { { 400, 390 },   { 400, 1000 }, { 560, 480 }, { 797, 680 },
                                            { 798, 680 },   { 800, 680 },  { 900, 680 }, { 1400, 390 },
                                            { 1400, 1000 }, { 2400, 1600 } };

/** Widgets read together, left to right, each touching the next on the same row. */
const std::vector<std::vector<const char*>> widgetChains = {
    { "sampleRateLabel", "sampleRateBox", "hzUnitLabel", "bitDepthLabel", "bitDepthBox", "bitUnitLabel" },
    { "channelLabel", "channelBox" },
    { "productLabel", "productCombo" },
    { "gainLabel", "gainSlider", "gainUnitLabel" },
    { "jobsLabel", "jobsBox" },
};
} // namespace

// What a change of the layout could break for the user: at every allowed size every shown
// widget is whole inside the panel and clear of every other, labels stand just left of their
// boxes and units just right, and the panel reads from the list at the top to Start at the
// bottom right.
TEST_F (MainPanel, LaysOutEveryShownWidgetWholeAndApartAtEveryAllowedSize)
{
    createPanelAndWaitForPreset();
    ASSERT_TRUE (access->gainSlider().isVisible()) << "the start-up preset shows the gain too";

    for (const auto& [width, height] : layoutSizes)
    {
        panel->setSize (width, height);
        const auto at = juce::String (width) + " x " + juce::String (height);
        std::vector<MainContentComponentTestAccess::Widget> shown;

        for (const auto& w : access->widgets())
        {
            if (!w.component->isVisible())
                continue;

            shown.push_back (w);
            EXPECT_FALSE (w.component->getBounds().isEmpty()) << w.member << " at " << at;
            EXPECT_TRUE (panel->getLocalBounds().contains (w.component->getBounds()))
                << w.member << " " << w.component->getBounds().toString() << " at " << at;
        }

        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE (shown[i].component->getBounds().intersects (shown[j].component->getBounds()))
                    << shown[i].member << " " << shown[i].component->getBounds().toString() << " overlaps "
                    << shown[j].member << " " << shown[j].component->getBounds().toString() << " at " << at;

        for (const auto& chain : widgetChains)
        {
            for (size_t i = 0; i + 1 < chain.size(); ++i)
            {
                const auto left = access->widget (chain[i])->getBounds();
                const auto right = access->widget (chain[i + 1])->getBounds();
                EXPECT_EQ (left.getRight(), right.getX())
                    << chain[i] << " then " << chain[i + 1] << " at " << at;
                EXPECT_EQ (left.getY(), right.getY()) << chain[i] << " then " << chain[i + 1] << " at " << at;
            }
        }

        // Top to bottom: the list, the log, the info line, then the rows of choices, whose last
        // holds Copy at the left and Start at the right.
        const auto bounds = [this] (const char* member) { return access->widget (member)->getBounds(); };
        EXPECT_LT (bounds ("addFilesButton").getBottom(), bounds ("inputFilesEditor").getY()) << at;
        EXPECT_LE (bounds ("inputFilesEditor").getBottom(), bounds ("contentEditor").getY()) << at;
        EXPECT_LE (bounds ("contentEditor").getBottom(), bounds ("infoLabel").getY()) << at;
        EXPECT_GE (bounds ("inputFilesEditor").getHeight(), 48) << at;

        for (const auto& w : shown)
        {
            if (w.component->getY() > bounds ("infoLabel").getY())
            {
                EXPECT_LE (w.component->getBottom(), bounds ("startButton").getBottom())
                    << w.member << " at " << at;
            }
        }

        EXPECT_EQ (bounds ("startButton").getY(), bounds ("copyLogButton").getY()) << at;

        // Preview stands next to Start: just left of it, or right above it where the option
        // row leaves no room beside it.
        const auto start = bounds ("startButton"), preview = bounds ("previewButton");

        if (width >= PanelLayout::minimumWidthForOneOptionRow)
        {
            EXPECT_EQ (preview.getRight(), start.getRight()) << at;
            EXPECT_EQ (preview.getBottom() + 12, start.getY()) << at;
        }
        else
        {
            EXPECT_EQ (preview.getY(), start.getY()) << at;
            EXPECT_EQ (preview.getRight() + 8, start.getX()) << at;
        }
        EXPECT_EQ (bounds ("startButton").getRight(), width - 16) << at;
        EXPECT_EQ (bounds ("copyLogButton").getX(), 16) << at;
        EXPECT_EQ (bounds ("clearInputButton").getRight(), width - 24) << at;

        // The list and the log take the window's whole width, less its margins.
        EXPECT_EQ (bounds ("inputFilesEditor").getWidth(), width - 32) << at;
        EXPECT_EQ (bounds ("contentEditor").getWidth(), width - 32) << at;
    }

    // A taller window gives its height to the log; a wider one keeps the option row in one line.
    panel->setSize (800, 680);
    const auto logAt680 = access->contentEditor().getHeight();
    panel->setSize (800, 1000);
    EXPECT_EQ (access->contentEditor().getHeight(), logAt680 + 320);
    EXPECT_EQ (access->sampleRateBox().getY(), access->startButton().getY());
    panel->setSize (797, 1000);
    EXPECT_LT (access->sampleRateBox().getY(), access->startButton().getY());
}

// At every size the option boxes show their choices unsqueezed, and the info line has
// room for a progress line in two lines at the smallest.
TEST_F (MainPanel, ShowsEveryChoiceAndTheInfoLineWithoutSqueezingOrCuttingThem)
{
    // The program's own look, which places the boxes' text.
    QevLookAndFeel look;
    // Installed before the panel exists, so the boxes and labels are built with the fonts and
    // borders that are measured below.
    juce::Desktop::getInstance().setDefaultLookAndFeel (&look);
    createPanelAndWaitForPreset();

    // The width a label's text may take, and what the text needs, in its own font.
    const auto room = [] (const juce::Label& label)
    { return label.getBorderSize().subtractedFrom (label.getLocalBounds()); };

    // The two sizes cover the single-row arrangement and the wrapped one.
    for (const auto& [width, height] : { std::pair (800, 680), std::pair (400, 390) })
    {
        panel->setSize (width, height);

        for (auto* box : { &access->sampleRateBox(), &access->bitDepthBox(), &access->channelBox() })
        {
            // A JUCE combo box draws its current choice in a child label. Measuring that label,
            // and not the whole box, leaves out the space taken by the arrow.
            auto* shown = dynamic_cast<juce::Label*> (box->getChildComponent (0));
            ASSERT_NE (shown, nullptr);

            // Measures all the entries and not just the selected one, since any of them may be
            // chosen later.
            for (int i = 0; i < box->getNumItems(); ++i)
                EXPECT_LE (shown->getFont().getStringWidthFloat (box->getItemText (i)),
                           (float) room (*shown).getWidth())
                    << box->getItemText (i) << " squeezed at " << width << " x " << height;
        }
    }

    panel->setSize (400, 390);
    const auto& info = access->infoLabel();
    // The cast rounds down, so a line that would fit only in part is not counted.
    const auto lines = (int) ((float) room (info).getHeight() / info.getFont().getHeight());
    EXPECT_GE (lines, 2);

    // Laid out as the label lays it out, unsqueezed: every character is there, none cut off.
    const juce::String line (
        "Converting: 5/6 done, 92%, less than a minute left: a long song name number 6.flac");
    juce::GlyphArrangement glyphs;
    // The last argument is the smallest horizontal scale allowed. At 1.0 the text may not be
    // squeezed, so a line that is too long has to lose characters, and the comparison below
    // notices that.
    glyphs.addFittedText (info.getFont(),
                          line,
                          0.0f,
                          0.0f,
                          (float) room (info).getWidth(),
                          (float) room (info).getHeight(),
                          info.getJustificationType(),
                          lines,
                          1.0f);
    // Rebuilds the text from the glyphs that were actually placed, so an ellipsis or a missing
    // ending shows up as a difference.
    juce::String laidOut;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        laidOut << juce::String::charToString (glyphs.getGlyph (i).getCharacter());
    // Blanks are taken out of both sides because wrapping may drop or replace the space at a line
    // break.
    EXPECT_EQ (laidOut.removeCharacters (" \n"), line.removeCharacters (" "));

    // The panel goes before the default look is reset, because "look" is a local that disappears
    // when the test returns, earlier than TearDown runs.
    access = nullptr;
    panel = nullptr;
    juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
}

// What the user sees in a window that has just opened, the start-up preset applied: the
// texts of the shown widgets, the hints of the empty list and log, every shown control
// usable, and nothing of the controls kept hidden.
TEST_F (MainPanel, ShowsTheseTextsAndControlsWhenItOpens)
{
    createPanelAndWaitForPreset();

    const std::pair<const char*, const char*> shown[] = {
        { "addFilesButton", "" },
        { "outputFolderButton", "Output: beside each file" },
        { "jobsLabel", "Files at once:" },
        { "jobsBox", nullptr },
        { "loudnessLabel", "Loudness:" },
        { "loudnessBox", "Off" },
        { "clearInputButton", "Clear Input Files" },
        { "inputFilesEditor", "" },
        { "contentEditor", "" },
        { "infoLabel", "" },
        { "productLabel", "Preset" },
        { "productCombo", "Vozazi" },
        { "gainLabel", "Gain:" },
        { "gainSlider", nullptr },
        { "gainUnitLabel", "dB" },
        { "onlyNewAndChangedToggle", "Only new and changed files" },
        { "copyLogButton", "Copy Output Log" },
        { "sampleRateLabel", "Sample Rate:" },
        { "sampleRateBox", "44100" },
        { "hzUnitLabel", "Hz" },
        { "bitDepthLabel", "Bit Depth:" },
        { "bitDepthBox", "32" },
        { "bitUnitLabel", "bit" },
        { "channelLabel", "Channel:" },
        { "channelBox", "stereo" },
        { "startButton", "Start" },
        { "previewButton", "Preview" },
    };

    juce::StringArray shownMembers;

    for (const auto& [member, text] : shown)
    {
        shownMembers.add (member);
        auto* widget = access->widget (member);
        ASSERT_NE (widget, nullptr) << member;
        EXPECT_TRUE (widget->isVisible()) << member;
        EXPECT_TRUE (widget->isEnabled()) << member;

        if (text != nullptr)
        {
            EXPECT_EQ (textOf (*widget), text) << member;
        }
    }

    EXPECT_EQ (access->jobsBox().getText(), juce::String (ConversionSession::defaultNumJobs()));
    EXPECT_EQ (access->gainSlider().getValue(), -20.0);

    // The FFmpeg path and the old "override" choice are kept out of sight.
    for (const auto& w : access->widgets())
        EXPECT_EQ (w.component->isVisible(), shownMembers.contains (w.member)) << w.member;

    // The empty list and log say what they are for; the list takes typed paths, one a line.
    auto& inputFiles = access->inputFilesEditor();
    EXPECT_EQ (inputFiles.getTextToShowWhenEmpty(), "you can drag audio file to here");
    EXPECT_EQ (access->contentEditor().getTextToShowWhenEmpty(), "output log");
    EXPECT_FALSE (inputFiles.isReadOnly());
    EXPECT_TRUE (inputFiles.getReturnKeyStartsNewLine());
    EXPECT_EQ (access->productCombo().getTextWhenNothingSelected(), "Preset");
    EXPECT_FALSE (access->overrideToggle().getToggleState());
}

// While a run goes on, Start becomes Stop and what would change the run's inputs or
// destination is greyed out; the log can still be copied. All comes back when it ends.
TEST_F (MainPanel, GreysOutWhatARunDependsOnWhileItGoesOn)
{
    createPanelAndWaitForPreset();

    qevtest::TempFolder temp;
    const auto input = temp.file ("in.wav");
    ASSERT_TRUE (input.replaceWithText ("audio"));
    access->useFFmpeg (qevtest::writeScript (temp.file ("bin/ffmpeg"), "/bin/sleep 30\n").getFullPathName());
    access->inputFilesEditor().setText (input.getFullPathName());

    const struct
    {
        const char* member;
        bool enabledWhileRunning;
    } rows[] = {
        { "startButton", true },
        { "copyLogButton", true },
        { "inputFilesEditor", false },
        { "clearInputButton", false },
        { "jobsBox", false },
        { "outputFolderButton", false },
        { "loudnessBox", false },
        { "onlyNewAndChangedToggle", false },
        { "previewButton", false },
        // Read only when Start is pressed: a change waits for the next run.
        { "productCombo", true },
        { "sampleRateBox", true },
        { "bitDepthBox", true },
        { "channelBox", true },
        { "gainSlider", true },
    };

    for (const auto& row : rows)
        EXPECT_TRUE (access->widget (row.member)->isEnabled()) << row.member << " before the run";

    panel->buttonClicked (&access->startButton());
    ASSERT_TRUE (session->isRunning());
    EXPECT_EQ (access->startButton().getButtonText(), "Stop");

    for (const auto& row : rows)
        EXPECT_EQ (access->widget (row.member)->isEnabled(), row.enabledWhileRunning)
            << row.member << " while running";

    panel->buttonClicked (&access->startButton());
    EXPECT_EQ (access->startButton().getButtonText(), "Stopping");
    ASSERT_TRUE (qevtest::pumpUntil ([this] { return !session->isRunning(); }));
    ASSERT_TRUE (qevtest::pumpUntil ([this] { return access->startButton().getButtonText() == "Start"; }));

    for (const auto& row : rows)
        EXPECT_TRUE (access->widget (row.member)->isEnabled()) << row.member << " after the run";
}

// The colours the panel sets itself reach the screen: Start in its blue, the panel's grey
// between the widgets, black label text, and the list and log white.
TEST_F (MainPanel, DrawsStartInItsBlueOnThePanelsGrey)
{
    QevLookAndFeel lookAndFeel;
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    createPanelAndWaitForPreset();

    const auto image = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
    const auto mostCommonIn = [&image] (juce::Rectangle<int> area)
    {
        std::map<juce::uint32, int> counts;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ++counts[image.getPixelAt (x, y).getARGB()];

        return juce::Colour (std::max_element (counts.begin(),
                                               counts.end(),
                                               [] (const auto& a, const auto& b)
                                               { return a.second < b.second; })
                                 ->first);
    };
    const auto darkestIn = [&image] (juce::Rectangle<int> area)
    {
        float darkest = 1.0f;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                darkest = juce::jmin (darkest, image.getPixelAt (x, y).getBrightness());

        return darkest;
    };

    // The look and feel tones a button's colour down a little (saturation 0.9).
    const auto startColour = mostCommonIn (access->startButton().getBounds());
    const juce::Colour blue (0xff5bc4fd);
    EXPECT_LE (std::abs (startColour.getRed() - blue.getRed()), 24) << startColour.toString();
    EXPECT_LE (std::abs (startColour.getGreen() - blue.getGreen()), 24) << startColour.toString();
    EXPECT_LE (std::abs (startColour.getBlue() - blue.getBlue()), 24) << startColour.toString();
    EXPECT_LT (darkestIn (access->startButton().getBounds()), 0.2f) << "the text on Start";

    // Between the list and the log, and left of the preset's label.
    EXPECT_EQ (mostCommonIn ({ 16, access->inputFilesEditor().getBottom() + 1, 768, 5 }).toString(),
               "ffc6c6c6");
    EXPECT_EQ (mostCommonIn ({ 0, 0, 8, 680 }).toString(), "ffc6c6c6");

    const auto rateLabel = access->widget ("sampleRateLabel")->getBounds();
    EXPECT_EQ (mostCommonIn (rateLabel).toString(), "ffc6c6c6");
    EXPECT_LT (darkestIn (rateLabel), 0.15f) << "the label's text";

    EXPECT_EQ (mostCommonIn (access->inputFilesEditor().getBounds().reduced (4)).toString(), "ffffffff");
    EXPECT_EQ (mostCommonIn (access->contentEditor().getBounds().reduced (4)).toString(), "ffffffff");

    destroyPanel();
    juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
}

// Checks the icon by sampling pixels: two scans through the middle, the corners of both bars, the
// border, and two points that must be clear.
TEST_F (MainPanel, ShowsTheEmbeddedAddIconInEveryButtonState)
{
    createPanel();
    // The cast to a reference throws if the widget is not an image button, which fails the test at
    // this point.
    auto& button = dynamic_cast<juce::ImageButton&> (*access->widget ("addFilesButton"));
    const auto icon = button.getNormalImage();

    // Comparing JUCE images compares the pixel data they share, not the pixels one by one, so this
    // requires the very same image for all three states.
    EXPECT_EQ (button.getOverImage(), icon);
    EXPECT_EQ (button.getDownImage(), icon);
    // Asserted, not just expected, because the scans below run over the fixed range 0 to 95.
    ASSERT_EQ (icon.getWidth(), 96);
    ASSERT_EQ (icon.getHeight(), 96);
    EXPECT_TRUE (icon.hasAlphaChannel());

    // Needs full opacity as well as white, so the blended pixels along a smooth edge count as not
    // white.
    const auto opaqueWhite = [&icon] (int x, int y)
    { return icon.getPixelAt (x, y) == juce::Colours::white; };
    const auto transparent = [&icon] (int x, int y) { return icon.getPixelAt (x, y).getAlpha() == 0; };

    // The plus: a 47 x 9 bar across a 9 x 43 bar, both through the centre.
    for (int x = 0; x < 96; ++x)
        EXPECT_EQ (opaqueWhite (x, 47), (x >= 1 && x <= 3) || (x >= 24 && x <= 70) || (x >= 92 && x <= 94))
            << x;
    // Down column 47 the solid runs are the ring at 1 to 3, the upright bar at 26 to 68, which is
    // 68 - 26 + 1 = 43 pixels, and the ring again at 92 to 94.
    for (int y = 0; y < 96; ++y)
        EXPECT_EQ (opaqueWhite (47, y), (y >= 1 && y <= 3) || (y >= 26 && y <= 68) || (y >= 92 && y <= 94))
            << y;

    // Two opposite corners of the horizontal bar, x 24 to 70 and y 43 to 51, are solid, while the
    // pixels just left of it and just above it are not. This fixes its thickness, which the scans
    // cannot see.
    EXPECT_TRUE (opaqueWhite (24, 43) && opaqueWhite (70, 51) && !opaqueWhite (23, 47)
                 && !opaqueWhite (24, 42));
    // The same for the upright bar, x 43 to 51 and y 26 to 68.
    EXPECT_TRUE (opaqueWhite (43, 26) && opaqueWhite (51, 68) && !opaqueWhite (42, 30)
                 && !opaqueWhite (47, 69));

    // The ring stays one pixel inside the border; the border itself is clear.
    for (int i = 0; i < 96; ++i)
        EXPECT_TRUE (transparent (i, 0) && transparent (i, 95) && transparent (0, i) && transparent (95, i))
            << i;
    // Both lie on the diagonal: (10, 10) is about 53 pixels from the centre, outside the ring, and
    // (30, 30) is about 25 away, between the arms of the plus.
    EXPECT_TRUE (transparent (10, 10) && transparent (30, 30));
}

// Opens one panel per language in the same environment and compares the texts taken from the
// translation table with those that must stay as they are.
TEST_F (MainPanel, ShowsTheOptionTextsInTheInstalledLanguage)
{
    const struct
    {
        TranslationTable table;
        const char* mono;
        const char* stereo;
        const char* sampleRateLabel;
        const char* gainLabel;
    } cases[] = {
        { TranslationTable::simplifiedChinese, "单声道", "立体声", "采样率:", "增益:" },
        { TranslationTable::traditionalChinese, "單聲道", "立體聲", "采样率:", "增益:" },
    };

    for (const auto& c : cases)
    {
        // The table has to be in place before the panel is built, since the texts are read right
        // after construction without any later refresh.
        installTranslationTable (c.table);
        createPanel();

        // The expected texts are UTF-8 literals and have to be converted explicitly, because a
        // JUCE string made from a plain char pointer expects ASCII.
        EXPECT_EQ (itemTexts (access->channelBox()),
                   juce::StringArray (juce::String::fromUTF8 (c.mono), juce::String::fromUTF8 (c.stereo)));
        EXPECT_EQ (itemTexts (access->bitDepthBox()), juce::StringArray ("16", "24", "32"));
        EXPECT_EQ (access->sampleRateBox().getItemText (6), "44100");
        EXPECT_EQ (textOf (*access->widget ("sampleRateLabel")), juce::String::fromUTF8 (c.sampleRateLabel));

        // The unit stays as it is written everywhere.
        EXPECT_EQ (access->gainLabel().getText(), juce::String::fromUTF8 (c.gainLabel));
        EXPECT_EQ (access->gainUnitLabel().getText(), "dB");

        // Closed within the loop so that the next round can create its own session and panel.
        destroyPanel();
    }
}

//==============================================================================
TEST_F (MainPanel, AppliesTheVozaziPresetOnlyAfterConstruction)
{
    // No messages are pumped between this line and the wait below, so the checks in between see
    // the catalogue's own defaults: index 0 for 16 bit, index 0 for mono and index 6 for 44100.
    createPanel();

    // The box already shows the preset, but its change has not been delivered yet.
    EXPECT_EQ (access->productCombo().getSelectedId(), 2);
    EXPECT_FALSE (access->gainSlider().isVisible());
    EXPECT_EQ (access->gainSlider().getValue(), 0.0);
    EXPECT_EQ (access->bitDepthBox().getSelectedItemIndex(), 0);
    EXPECT_EQ (access->channelBox().getSelectedItemIndex(), 0);
    EXPECT_EQ (access->sampleRateBox().getSelectedItemIndex(), 6);
    EXPECT_EQ (panel->getAudioComboString(), defaultPresetArguments);

    ASSERT_TRUE (qevtest::pumpUntil ([this] { return access->presetApplied(); }));

    EXPECT_TRUE (access->gainLabel().isVisible());
    EXPECT_TRUE (access->gainUnitLabel().isVisible());
    EXPECT_EQ (access->gainSlider().getValue(), -20.0);
    // Index 2 is 32 bit, which turns the codec argument into pcm_f32le and drops the dither;
    // channel index 1 turns "-ac 1" into "-ac 2".
    EXPECT_EQ (access->bitDepthBox().getSelectedItemIndex(), 2);
    EXPECT_EQ (access->channelBox().getSelectedItemIndex(), 1);
    EXPECT_EQ (access->sampleRateBox().getSelectedItemIndex(), 6);
    EXPECT_EQ (panel->getAudioComboString(), vozaziArguments);
}

TEST_F (MainPanel, SwitchesThePresetBothWaysLeavingTheSampleRateAlone)
{
    createPanelAndWaitForPreset();
    // Index 3 is 88200, a rate that neither preset uses, so a preset that touched the rate would
    // be noticed in each step. The synchronous notification runs the panel's handler before the
    // call returns.
    access->sampleRateBox().setSelectedItemIndex (3, juce::sendNotificationSync);

    // The ids alternate because a combo box sends no change when it is given the id it already
    // has. Starting from Vozazi, id 2, the order 1, 2, 0, 2 makes each step a real change.
    const struct
    {
        int productId;
        bool gainShown;
        double gain;
        int bitIndex, channelIndex;
        juce::String arguments;
    } steps[] = {
        { 1, false, 0.0, 0, 0, "-ac 1 -acodec pcm_s16le -ar 88200 -af \"volume=0.0dB\"" + dithered },
        { 2, true, -20.0, 2, 1, "-ac 2 -acodec pcm_f32le -ar 88200 -af \"volume=-20.0dB\"" + resampler },
        // Nothing selected (the "preset" hint shows) counts as the default preset.
        { 0, false, 0.0, 0, 0, "-ac 1 -acodec pcm_s16le -ar 88200 -af \"volume=0.0dB\"" + dithered },
        { 2, true, -20.0, 2, 1, "-ac 2 -acodec pcm_f32le -ar 88200 -af \"volume=-20.0dB\"" + resampler },
    };

    for (const auto& step : steps)
    {
        // The user's own choices in between are overridden by the preset.
        access->bitDepthBox().setSelectedItemIndex (1, juce::sendNotificationSync);
        // Neither 24 bit nor -5 dB belongs to a preset, so a value left standing cannot be
        // mistaken for one the preset has set.
        access->gainSlider().setValue (-5.0, juce::sendNotificationSync);

        access->productCombo().setSelectedId (step.productId, juce::sendNotificationSync);

        EXPECT_EQ (access->gainSlider().isVisible(), step.gainShown) << step.productId;
        EXPECT_EQ (access->gainLabel().isVisible(), step.gainShown) << step.productId;
        EXPECT_EQ (access->gainUnitLabel().isVisible(), step.gainShown) << step.productId;
        // The default preset must bring the gain back to 0 as well as hide the slider, since the
        // hidden value still goes into the volume filter.
        EXPECT_EQ (access->gainSlider().getValue(), step.gain) << step.productId;
        EXPECT_EQ (access->bitDepthBox().getSelectedItemIndex(), step.bitIndex) << step.productId;
        EXPECT_EQ (access->channelBox().getSelectedItemIndex(), step.channelIndex) << step.productId;
        EXPECT_EQ (access->sampleRateBox().getSelectedItemIndex(), 3) << step.productId;
        EXPECT_EQ (panel->getAudioComboString(), step.arguments) << step.productId;
    }
}

TEST_F (MainPanel, BuildsTheArgumentsWithoutGapsForBoxesWithoutASelection)
{
    createPanelAndWaitForPreset();

    // Id 0 means that nothing is selected. The box then adds neither its argument nor a space, so
    // the string starts directly with the codec.
    access->channelBox().setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (panel->getAudioComboString(),
               "-acodec pcm_f32le -ar 44100 -af \"volume=-20.0dB\"" + resampler);

    // The selections are cleared one after another without being restored, so each expected string
    // is shorter than the one before.
    access->sampleRateBox().setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (panel->getAudioComboString(), "-acodec pcm_f32le -af \"volume=-20.0dB\"" + resampler);

    access->bitDepthBox().setSelectedId (0, juce::sendNotificationSync);
    // The gain appears with one decimal, so -12.34 becomes "-12.3dB". With no bit depth selected
    // there is no codec argument and no dither either.
    access->gainSlider().setValue (-12.34, juce::sendNotificationSync);
    EXPECT_EQ (panel->getAudioComboString(), "-af \"volume=-12.3dB\"" + resampler);
}

// The box takes the gain's own step, rounded as --gain rounds it, and shows what is applied.
TEST_F (MainPanel, TheGainBoxRoundsToATenthAndShowsWhatIsApplied)
{
    createPanelAndWaitForPreset();
    auto& gain = access->gainSlider();

    const struct
    {
        const char* typed;
        const char* shown;
    } cases[] = {
        { "-0.25", "-0.3" }, { "-0.24", "-0.2" }, { "-12.35", "-12.4" },
        { "-3", "-3.0" },    { "-30", "-24.0" },  { "5", "0.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        gain.setValue (gain.getValueFromText (c.typed), juce::sendNotificationSync);
        EXPECT_EQ (gain.getTextFromValue (gain.getValue()), c.shown);
        EXPECT_TRUE (
            panel->getAudioComboString().contains ("-af \"volume=" + juce::String (c.shown) + "dB\""))
            << panel->getAudioComboString();
    }
}

//==============================================================================
TEST_F (MainPanel, CreatesTheUserDataFolderAndPointsTheLoaderAtIt)
{
    // Makes sure that the folder is created by opening the panel and was not there beforehand.
    ASSERT_FALSE (environment.dataFolder().exists());
    createPanel();

    EXPECT_TRUE (environment.dataFolder().isDirectory());
    // The loader's path ends with a slash, which getFullPathName leaves off.
    EXPECT_EQ (juce::ConfigLoader::fullpath, environment.dataFolder().getFullPathName() + "/");
}

TEST_F (MainPanel, FirstRunSavesTheEmbeddedCatalogueWithThePresetChoices)
{
    createPanelAndWaitForPreset();
    // Neither opening the panel nor applying the preset writes the file; it appears when the panel
    // is closed.
    ASSERT_FALSE (environment.configFile().exists());

    destroyPanel();

    juce::MemoryBlock written;
    ASSERT_TRUE (environment.configFile().loadFileAsData (written));
    // One byte less than the embedded catalogue, for the dropped line feed; the two changed
    // defaults are still one digit each. Editing the embedded catalogue means updating this
    // number.
    EXPECT_EQ (written.getSize(), 839u);
    EXPECT_EQ (written.toString().toStdString(), embeddedCatalogueAfterPreset());

    // The save went through a temporary file, which is gone.
    EXPECT_EQ (environment.dataFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                   | juce::File::ignoreHiddenFiles,
                                                               "*"),
               1);
    // The count above skips hidden files, so names starting with a dot are counted separately to
    // catch a leftover temporary file of that kind.
    EXPECT_EQ (environment.dataFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);
}

//==============================================================================
namespace
{
/** A choice of the run that the first-run file leaves out and that is remembered once the
    user makes it: what choosing does through the panel, what the panel and the session show. */
struct RememberedChoiceCase
{
    std::string name;
    const char* key;
    std::function<void (MainContentComponentTestAccess&, bool chosen)> choose;
    /** What the panel and the session show; opened: the panel was opened since the choice. */
    std::function<bool (MainContentComponentTestAccess&, bool chosen, bool opened)> shows;
};

void PrintTo (const RememberedChoiceCase& c, std::ostream* os) { *os << c.name; }

int chosenNumJobs() { return ConversionSession::defaultNumJobs() == 1 ? 2 : 1; }

const juce::String chosenCard = "/media/card";

const RememberedChoiceCase rememberedChoices[] = {
    { "NumberOfFilesAtOnce",
      "jobs",
      [] (MainContentComponentTestAccess& panel, bool chosen)
      {
          panel.jobsBox().setSelectedId (chosen ? chosenNumJobs() : ConversionSession::defaultNumJobs(),
                                         juce::sendNotificationSync);
      },
      [] (MainContentComponentTestAccess& panel, bool chosen, bool)
      {
          const auto jobs = chosen ? chosenNumJobs() : ConversionSession::defaultNumJobs();
          return panel.session().getNumJobs() == jobs && panel.jobsBox().getSelectedId() == jobs;
      } },
    { "OnlyNewAndChangedFiles",
      "onlyNewAndChangedFiles",
      [] (MainContentComponentTestAccess& panel, bool chosen)
      { panel.onlyNewAndChangedToggle().setToggleState (chosen, juce::sendNotificationSync); },
      [] (MainContentComponentTestAccess& panel, bool chosen, bool)
      {
          return panel.session().getOnlyNewAndChangedFiles() == chosen
                 && panel.onlyNewAndChangedToggle().getToggleState() == chosen;
      } },
    { "KeepTheCardInStep",
      "keepCardInStep",
      [] (MainContentComponentTestAccess& panel, bool chosen)
      {
          if (panel.session().getKeepsCardInStep() != chosen)
              panel.switchKeepCardInStep();
      },
      [] (MainContentComponentTestAccess& panel, bool chosen, bool)
      { return panel.session().getKeepsCardInStep() == chosen; } },
    // Chosen in its box, each folder as an album: the session runs with it from then on.
    { "Loudness",
      "loudness",
      [] (MainContentComponentTestAccess& panel, bool chosen)
      { panel.loudnessBox().setSelectedId (chosen ? 3 : 1, juce::sendNotificationSync); },
      [] (MainContentComponentTestAccess& panel, bool chosen, bool)
      {
          return panel.session().getLoudness().mode
                     == (chosen ? LoudnessMatch::Mode::album : LoudnessMatch::Mode::off)
                 && panel.loudnessBox().getSelectedId() == (chosen ? 3 : 1);
      } },
    // The folder chooser is the desktop's own window: the choice it makes goes to the session,
    // and the Output button names it from the next opening on.
    { "OutputFolder",
      "outputFolder",
      [] (MainContentComponentTestAccess& panel, bool chosen)
      { panel.session().setOutputFolder (chosen ? chosenCard : juce::String()); },
      [] (MainContentComponentTestAccess& panel, bool chosen, bool opened)
      {
          const auto folder = chosen ? chosenCard : juce::String();
          return panel.session().getOutputFolder() == folder
                 && (!opened
                     || panel.outputFolderButton().getButtonText()
                            == ConversionReport::outputFolderButtonText (folder));
      } },
};

class RememberedChoice : public MainPanel, public ::testing::WithParamInterface<RememberedChoiceCase>
{
};
} // namespace

// The first-run file holds no key for the choice; once the user has made it, it is
// remembered, the next start shows and uses it, and so does going back to the default.
TEST_P (RememberedChoice, IsRememberedOnlyOnceChosen)
{
    const auto& choice = GetParam();
    const auto saved = [this] { return juce::JSON::parse (environment.configFile()); };

    createPanelAndWaitForPreset();
    EXPECT_TRUE (choice.shows (*access, false, true)) << "the default at the first start";
    destroyPanel();
    EXPECT_FALSE (saved().hasProperty (choice.key)) << environment.configFile().loadFileAsString();

    createPanel();
    choice.choose (*access, true);
    EXPECT_TRUE (choice.shows (*access, true, false)) << "chosen";
    destroyPanel();
    EXPECT_TRUE (saved().hasProperty (choice.key)) << environment.configFile().loadFileAsString();

    createPanel();
    EXPECT_TRUE (choice.shows (*access, true, true)) << "remembered at the next start";
    choice.choose (*access, false);
    destroyPanel();

    createPanel();
    EXPECT_TRUE (choice.shows (*access, false, true)) << "the default, chosen again, remembered";
    EXPECT_TRUE (saved().hasProperty (choice.key)) << environment.configFile().loadFileAsString();
}

INSTANTIATE_TEST_SUITE_P (Choices,
                          RememberedChoice,
                          ::testing::ValuesIn (rememberedChoices),
                          qevtest::CaseName());

TEST_F (MainPanel, NextPanelSelectsWhatTheLastOneSaved)
{
    createPanelAndWaitForPreset();
    // Three different choices are saved: index 5 for 48000, index 1 for 24 bit, and no channel at
    // all.
    access->sampleRateBox().setSelectedItemIndex (5, juce::sendNotificationSync);
    access->bitDepthBox().setSelectedItemIndex (1, juce::sendNotificationSync);
    access->channelBox().setSelectedId (0, juce::sendNotificationSync);
    destroyPanel();

    const auto saved = juce::JSON::parse (environment.configFile());
    EXPECT_EQ ((int) saved["samplerate"]["default"], 5);
    EXPECT_EQ ((int) saved["bit"]["default"], 1);
    // Having no selection is stored as item index -1, and the next panel turns that back into an
    // empty box.
    EXPECT_EQ ((int) saved["channel"]["default"], -1);

    // Looked at before the preset is delivered, the only moment at which the restored bit depth
    // and channel can be seen.
    createPanel();
    EXPECT_EQ (access->sampleRateBox().getText(), "48000");
    EXPECT_EQ (access->bitDepthBox().getText(), "24");
    EXPECT_EQ (access->channelBox().getSelectedId(), 0);

    // The start-up preset then sets bit depth and channels again, but not the rate.
    ASSERT_TRUE (qevtest::pumpUntil ([this] { return access->presetApplied(); }));
    EXPECT_EQ (access->sampleRateBox().getText(), "48000");
    EXPECT_EQ (access->bitDepthBox().getSelectedItemIndex(), 2);
    EXPECT_EQ (access->channelBox().getSelectedItemIndex(), 1);
}

// A file the panel cannot use stays byte for byte through a whole start and close, whatever
// the user chose meanwhile; the boxes show the embedded catalogue.
TEST_F (MainPanel, LeavesAnUnusableCatalogueFileAsItIsWhenItCloses)
{
    // Three ways of being unusable: text that is not valid JSON, valid JSON whose top level is an
    // array, and an object without any of the option lists.
    const std::string files[] = {
        "{\n  \"samplerate\": {\"default\": 6,\n    \"value\": [\n      {\"text\": \"48000\" \"code\": \"-ar 48000\"}\n",
        "[{\"bit\":{\"default\":1}}]\n",
        "{\"name\":\"mine\"}",
    };

    for (const auto& bytes : files)
    {
        // Needed in the first round, where nothing has created the folder yet; later rounds find
        // it in place.
        environment.dataFolder().createDirectory();
        ASSERT_TRUE (environment.configFile().replaceWithData (bytes.data(), bytes.size()));

        createPanelAndWaitForPreset();
        // The 13 rates come from the embedded catalogue, as none of the three files offers a
        // usable list.
        EXPECT_EQ (access->sampleRateBox().getNumItems(), 13);
        // Changes a choice on purpose, so that closing the panel has something to save and the
        // untouched file means more.
        access->sampleRateBox().setSelectedItemIndex (2, juce::sendNotificationSync);
        destroyPanel();

        juce::MemoryBlock kept;
        ASSERT_TRUE (environment.configFile().loadFileAsData (kept));
        EXPECT_EQ (kept.toString().toStdString(), bytes);
        // Hidden entries are counted here too, so a single entry means that no temporary or backup
        // file was left beside the user's file.
        EXPECT_EQ (environment.dataFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"),
                   1);
    }
}

// A file saved by a Windows editor begins with a byte-order mark; it is the user's catalogue all the same.
TEST_F (MainPanel, UsesAndSavesACatalogueFileWithAByteOrderMark)
{
    std::string text (QevResources::config_json, (size_t) QevResources::config_jsonSize);
    // The number 14 is the length of the text being replaced: 6 characters for the quoted key, 1
    // for the colon and 7 for the quoted value. The altered name tells this file apart from the
    // embedded catalogue.
    text.replace (text.find (R"("text":"48000")"), 14, R"("text":"48 kHz")");
    environment.dataFolder().createDirectory();
    text.insert (0, "\xEF\xBB\xBF");
    ASSERT_TRUE (environment.configFile().replaceWithData (text.data(), text.size()));

    createPanelAndWaitForPreset();
    // Position 5 is the 48000 entry. Seeing the altered name proves that the file was used and not
    // passed over for the embedded catalogue.
    EXPECT_EQ (itemTexts (access->sampleRateBox())[5], "48 kHz");
    destroyPanel();

    const auto saved = juce::JSON::parse (environment.configFile());
    EXPECT_EQ (saved["samplerate"]["value"][5]["text"].toString(), "48 kHz");
    // The file had 0 here; the 2 comes from the preset, so the file was really written again on
    // closing.
    EXPECT_EQ ((int) saved["bit"]["default"], 2);
}

//==============================================================================
class MainPanelFFmpeg : public ::testing::TestWithParam<bool>
{
};

TEST_P (MainPanelFFmpeg, EnablesStartOnlyWhenTheToolExists)
{
    const bool toolPresent = GetParam();
    PanelTestEnvironment environment (toolPresent);
    ConversionSession session (OptionCatalogue::userDataFolder());
    MainContentComponent panel (session);
    MainContentComponentTestAccess access (panel);

    EXPECT_EQ (access.startButton().isEnabled(), toolPresent);
    EXPECT_EQ (access.previewButton().isEnabled(), toolPresent);
    EXPECT_EQ (access.ffmpegPathEditor().getText(),
               toolPresent ? environment.ffmpeg().getFullPathName() : juce::String());
    EXPECT_FALSE (access.ffmpegPathEditor().isVisible());
}

INSTANTIATE_TEST_SUITE_P (WithAndWithoutFFmpeg,
                          MainPanelFFmpeg,
                          ::testing::Bool(),
                          [] (const auto& info) { return info.param ? "WithFFmpeg" : "WithoutFFmpeg"; });

//==============================================================================
TEST_F (MainPanel, RefusesToQuitAndTakesNoDropsWhileAConversionRuns)
{
    // Notes each message box it is asked to create, which lets the test check the warning without
    // a user. It must stay the default look until the box has gone.
    RecordingLookAndFeel lookAndFeel;
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);

    createPanel();
    // With no run going on, the result is false and no box appears; the message count at the end
    // confirms the latter.
    EXPECT_FALSE (warnIfConversionRunning (*session));
    EXPECT_TRUE (panel->isInterestedInFileDrag ({ "/tmp/a.wav" }));

    // An FFmpeg that takes its time, so that the run is caught while it goes on.
    qevtest::TempFolder temp;
    const auto input = temp.file ("in.wav");
    ASSERT_TRUE (input.replaceWithText ("audio"));
    access->useFFmpeg (qevtest::writeScript (temp.file ("bin/ffmpeg"), "/bin/sleep 30\n").getFullPathName());
    access->inputFilesEditor().setText (input.getFullPathName());
    panel->buttonClicked (&access->startButton());
    ASSERT_TRUE (session->isRunning());

    // Returns true to refuse quitting and comes back at once; the box itself is awaited below by
    // pumping messages.
    EXPECT_TRUE (warnIfConversionRunning (*session));
    EXPECT_FALSE (panel->isInterestedInFileDrag ({ "/tmp/a.wav" }));

    // The warning is shown without waiting for the user: one OK button, no title, no icon.
    ASSERT_TRUE (qevtest::pumpUntil ([&lookAndFeel] { return lookAndFeel.messages.size() == 1; }));
    EXPECT_EQ (lookAndFeel.messages[0], "You should stop the running task first !");
    EXPECT_EQ (lookAndFeel.titles[0], "");
    EXPECT_EQ (lookAndFeel.buttonCounts[0], 1);
    EXPECT_EQ (lookAndFeel.iconTypes[0], juce::MessageBoxIconType::NoIcon);

    panel->buttonClicked (&access->startButton());
    ASSERT_TRUE (qevtest::pumpUntil ([this] { return !session->isRunning(); }));
    // Nobody presses OK here, so the box is dismissed by hand. Pumping for a moment afterwards
    // lets the dismissal take effect before the look and feel is replaced.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    qevtest::pumpFor (50);

    EXPECT_FALSE (warnIfConversionRunning (*session));
    EXPECT_TRUE (panel->isInterestedInFileDrag ({ "/tmp/a.wav" }));
    // Still one message: the call just made, after the run had ended, added no second warning.
    EXPECT_EQ (lookAndFeel.messages.size(), 1);

    destroyPanel();
    juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
}

namespace
{
// "Check the card" of the Output button's menu: the report of the chosen folder, against the
// choices the boxes show, in the log view; nothing on the card changes.
// The info line says what the last action did: an add (how many, or why some were not
// taken), a clear, a check; never what an action before it said.
TEST_F (MainPanel, TheInfoLineIsAboutTheLastAction)
{
    createPanelAndWaitForPreset();
    qevtest::TempFolder temp;
    const auto a = temp.file ("a.mp3"), b = temp.file ("b.flac"), text = temp.file ("notes.txt");

    for (const auto& f : { a, b, text })
        ASSERT_TRUE (f.replaceWithText ("x"));

    const auto card = temp.file ("card");
    ASSERT_TRUE (card.createDirectory());
    session->setOutputFolder (card.getFullPathName());

    using Step = std::function<void()>;
    const auto drop = [this] (const juce::StringArray& paths)
    { return Step ([=] { panel->filesDropped (paths, 0, 0); }); };
    const Step clear = [this] { panel->buttonClicked (&access->clearInputButton()); };
    const Step check = [this] { panel->checkCard(); };
    const Step preview = [this]
    {
        panel->buttonClicked (&access->previewButton());
        EXPECT_TRUE (qevtest::pumpUntil ([this] { return !session->isRunning(); }, 30000));
    };

    const struct
    {
        const char* name;
        std::vector<Step> steps;
        juce::String infoLine;
    } cases[] = {
        { "a refused add, then a clean one",
          { drop ({ text.getFullPathName() }), drop ({ a.getFullPathName() }) },
          "1 file added to the list" },
        { "two added",
          { clear, drop ({ a.getFullPathName(), b.getFullPathName() }) },
          "2 files added to the list" },
        { "the same again",
          { clear, drop ({ a.getFullPathName() }), drop ({ a.getFullPathName() }) },
          "Nothing new: every file is in the list already" },
        { "a refused add, then a clear", { drop ({ text.getFullPathName() }), clear }, "The list is empty" },
        { "an add, then a check",
          { drop ({ a.getFullPathName() }), check },
          "Nothing found: the card is ready for the player." },
        { "a check, then a preview",
          { preview },
          "Preview: 1 to convert, 0 up to date, 0 to move, 0 to remove; nothing was changed" },
        { "a preview, then an add", { preview, drop ({ b.getFullPathName() }) }, "1 file added to the list" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (const auto& step : c.steps)
            step();

        EXPECT_TRUE (qevtest::pumpUntil ([&] { return access->infoLabel().getText() == c.infoLine; }, 5000))
            << access->infoLabel().getText();
    }
}

TEST_F (MainPanel, ChecksTheChosenCardIntoTheLogView)
{
    createPanelAndWaitForPreset();
    qevtest::TempFolder temp;
    const auto card = temp.file ("card");
    card.getChildFile ("Album").createDirectory();
    card.getChildFile ("Album/song.mp3").replaceWithText ("not really");
    card.getChildFile (".DS_Store").replaceWithText ("Bud1");
    session->setOutputFolder (card.getFullPathName());
    session->getLog().append ("the last run's end\n");

    panel->checkCard();
    ASSERT_TRUE (
        qevtest::pumpUntil ([this] { return access->contentEditor().getText().contains ("Found: "); }));

    // Below the last run's log, not in its place; the mend is named where it can help.
    const auto text = access->contentEditor().getText();
    EXPECT_TRUE (text.startsWith ("the last run's end\n\nChecking the card " + card.getFullPathName() + "\n"))
        << text;
    EXPECT_TRUE (text.contains ("    .DS_Store: macOS metadata\n")) << text;
    EXPECT_TRUE (text.contains ("    song.mp3: not in the chosen format: MP3 file, not WAV\n")) << text;
    EXPECT_TRUE (text.endsWith ("Found: 1 not in the chosen format, 1 metadata file\n"
                                "Mend the card (in the Output menu, Ctrl+M) mends what it can of this\n"))
        << text;
    EXPECT_EQ (access->infoLabel().getText(), "Found: 1 not in the chosen format, 1 metadata file");
    EXPECT_TRUE (card.getChildFile (".DS_Store").existsAsFile());
}

/** The panel, with a card of the format given mounted through FUSE as its output folder's
    place; the test is skipped where this machine cannot mount one. */
class MainPanelOnACard : public MainPanel, public ::testing::WithParamInterface<qevtest::CardFormat>
{
protected:
    void SetUp() override
    {
        createPanelAndWaitForPreset();
        card = std::make_unique<qevtest::FatCard> (temp.get(), GetParam());

        if (!card->valid())
            GTEST_SKIP() << card->whyNotMounted();
    }

    qevtest::TempFolder temp;
    // The card's tools are the system's, its making and its unmounting both.
    ScopedEnvironmentVariable systemPath{ "PATH", "/usr/sbin:/usr/bin:/sbin:/bin" };
    std::unique_ptr<qevtest::FatCard> card;
};

// "Mend the card" of the Output button's menu, on FAT and exFAT cards through FUSE: the mend's report
// and steps in the log view, on a thread of its own while the window goes on; what it says it
// did is what the card holds; the user's choices are as they were.
TEST_P (MainPanelOnACard, MendsTheChosenCardIntoTheLogView)
{
    const auto album = card->mountPoint.getChildFile ("Album");
    ASSERT_TRUE (album.createDirectory());
    ASSERT_EQ (qevtest::runShell ("ffmpeg -nostdin -v error -f lavfi -i sine=duration=1 -ar 44100 -ac 1 -y "
                                  + album.getChildFile ("01 song.mp3").getFullPathName().quoted()),
               0);
    ASSERT_TRUE (card->mountPoint.getChildFile (".DS_Store").replaceWithText ("Bud1"));
    access->useFFmpeg ("/usr/bin/ffmpeg");
    access->onlyNewAndChangedToggle().setToggleState (true, juce::sendNotificationSync);

    EXPECT_FALSE (access->offers ("Mend the card")) << "no folder chosen";
    session->setOutputFolder (card->mountPoint.getFullPathName());
    EXPECT_TRUE (access->offers ("Mend the card"));
    EXPECT_TRUE (access->offers ("Check the card"));

    panel->mendCard();
    EXPECT_TRUE (access->mending());
    EXPECT_EQ (access->startButton().getButtonText(), "Stop");
    EXPECT_FALSE (access->offers ("Mend the card")) << "while it mends";
    EXPECT_FALSE (access->offers ("Check the card")) << "while it mends";
    EXPECT_FALSE (panel->isInterestedInFileDrag ({ "/tmp/a.wav" }));

    // The message loop goes on all the while: this thread pumps it.
    ASSERT_TRUE (qevtest::pumpUntil ([this] { return !access->mending(); }, 120000));

    const auto text = access->contentEditor().getText();
    EXPECT_TRUE (text.startsWith ("Mending the card " + card->mountPoint.getFullPathName() + "\n")) << text;
    EXPECT_TRUE (text.contains ("    .DS_Store: macOS metadata\n")) << text;
    EXPECT_TRUE (text.contains ("Found: ")) << text;
    EXPECT_LT (text.indexOf ("Found: "), text.indexOf ("Converted into its place: ")) << text;
    EXPECT_TRUE (text.trimEnd().endsWith ("Everything is written: the card can be removed.")) << text;
    EXPECT_EQ (text.indexOf ("can be removed"), text.lastIndexOf ("can be removed"))
        << "said once, at the end, of the card: " << text;
    EXPECT_EQ (access->infoLabel().getText(), "Everything is written: the card can be removed.");

    // Believed only as read back: the card holds what the log says.
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (album.getChildFile ("01 song.wav")));
    EXPECT_FALSE (album.getChildFile ("01 song.mp3").exists());
    EXPECT_FALSE (card->mountPoint.getChildFile (".DS_Store").exists());

    EXPECT_EQ (access->startButton().getButtonText(), "Start");
    EXPECT_TRUE (access->offers ("Mend the card"));
    EXPECT_TRUE (session->getOnlyNewAndChangedFiles());
    EXPECT_TRUE (access->onlyNewAndChangedToggle().getToggleState());
}

// Start stops a mend while its conversions run: the file is left as it was, and the closing
// line says the mend did not end.
TEST_P (MainPanelOnACard, StopsAMendWhileItConverts)
{
    // Three files, converted one at a time, none grouped with another (Ogg is not grouped):
    // the Stop leaves two not started.
    std::vector<std::pair<juce::File, juce::int64>> songs;

    for (const auto* name : { "1.ogg", "2.ogg", "3.ogg" })
    {
        const auto song = card->mountPoint.getChildFile (name);
        ASSERT_EQ (qevtest::runShell ("ffmpeg -nostdin -v error -f lavfi -i sine=duration=1 -y "
                                      + song.getFullPathName().quoted()),
                   0);
        songs.emplace_back (song, song.getSize());
    }

    access->jobsBox().setSelectedId (1, juce::sendNotificationSync);
    // An FFmpeg that takes its time, so that the Stop finds the conversion under way.
    access->useFFmpeg (qevtest::writeScript (temp.file ("bin/ffmpeg"), "/bin/sleep 30\n").getFullPathName());
    session->setOutputFolder (card->mountPoint.getFullPathName());

    panel->mendCard();
    ASSERT_TRUE (qevtest::pumpUntil ([this] { return session->isRunning() || !access->mending(); }, 60000));
    ASSERT_TRUE (access->mending());
    panel->buttonClicked (&access->startButton());
    EXPECT_EQ (access->startButton().getButtonText(), "Stopping");
    ASSERT_TRUE (qevtest::pumpUntil ([this] { return !access->mending(); }, 60000));

    const auto text = access->contentEditor().getText();
    EXPECT_FALSE (text.contains ("can be removed")) << text;
    EXPECT_TRUE (access->infoLabel().getText().startsWith ("Not everything is written: ")) << text;
    EXPECT_TRUE (access->infoLabel().getText().contains ("stopped before the end")) << text;

    for (const auto& [song, size] : songs)
    {
        EXPECT_EQ (song.getSize(), size) << song.getFileName();
        EXPECT_FALSE (song.withFileExtension ("wav").exists()) << song.getFileName();
    }

    EXPECT_EQ (access->startButton().getButtonText(), "Start");
    EXPECT_FALSE (session->isRunning());

    // What the mend did not start is not the next Start's: that converts only what is listed.
    EXPECT_EQ (session->getNumLeftQueued(), 0) << session->getLeftQueuedInputs().joinIntoString (", ");

    // A stopped run of the user's leaves its files for the next Start, which converts them
    // first: the mend waits for them and says so.
    session->setOutputFolder ({});
    juce::StringArray inputs;

    for (const auto* name : { "a.ogg", "b.ogg", "c.ogg" })
    {
        ASSERT_TRUE (temp.file (name).replaceWithText ("audio"));
        inputs.add (temp.file (name).getFullPathName());
    }

    access->inputFilesEditor().setText (inputs.joinIntoString ("\n"));
    panel->buttonClicked (&access->startButton());
    ASSERT_TRUE (session->isRunning());
    // Stopped once its files are queued: a Stop during the preparation would queue none.
    ASSERT_TRUE (qevtest::pumpUntil ([this] { return !session->getPreparation().has_value(); }, 60000));
    panel->buttonClicked (&access->startButton());
    ASSERT_TRUE (qevtest::pumpUntil ([this] { return !session->isRunning(); }, 60000));
    const auto leftQueued = session->getNumLeftQueued();
    ASSERT_GT (leftQueued, 0);

    session->setOutputFolder (card->mountPoint.getFullPathName());
    panel->mendCard();
    qevtest::pumpFor (200);
    EXPECT_FALSE (access->mending());
    EXPECT_EQ (access->startButton().getButtonText(), "Start");
    EXPECT_TRUE (access->contentEditor().getText().contains (
        "Files a stopped run left are converted first: press Start before mending the card\n"))
        << access->contentEditor().getText();
    EXPECT_EQ (session->getNumLeftQueued(), leftQueued);
}

// FFmpeg goes while the mend reads the card: Stop stays usable all the while, the mend's
// conversions cannot start and say why, and the closing line does not call the card ready.
TEST_P (MainPanelOnACard, KeepsStopUsableAndSaysWhyWhenFFmpegGoesDuringAMend)
{
    const auto song = card->mountPoint.getChildFile ("song.ogg");
    ASSERT_EQ (qevtest::runShell ("ffmpeg -nostdin -v error -f lavfi -i sine=duration=1 -y "
                                  + song.getFullPathName().quoted()),
               0);
    const auto size = song.getSize();
    const auto ffmpeg = qevtest::writeScript (temp.file ("bin/ffmpeg"), "exit 0\n");
    access->useFFmpeg (ffmpeg.getFullPathName());
    session->setOutputFolder (card->mountPoint.getFullPathName());

    // Until the message loop runs again, the mend reads the card and no run has begun.
    panel->mendCard();
    ASSERT_TRUE (access->mending());
    ASSERT_FALSE (session->isRunning());
    ASSERT_TRUE (ffmpeg.deleteFile());
    {
        // The window comes to the front with no FFmpeg anywhere.
        ScopedEnvironmentVariable noTools ("PATH", temp.file ("no tools").getFullPathName());
        panel->checkFFmpeg();
    }
    EXPECT_TRUE (access->startButton().isEnabled());
    EXPECT_EQ (access->startButton().getButtonText(), "Stop");

    ASSERT_TRUE (qevtest::pumpUntil ([this] { return !access->mending(); }, 60000));
    const auto text = access->contentEditor().getText();
    EXPECT_TRUE (text.contains (ConversionReport::ffmpegMissingLogText().trim())) << text;
    EXPECT_FALSE (text.contains ("can be removed")) << text;
    EXPECT_TRUE (access->infoLabel().getText().startsWith ("Not everything is written: ")) << text;
    EXPECT_EQ (song.getSize(), size);
    EXPECT_FALSE (song.withFileExtension ("wav").exists());
}

INSTANTIATE_TEST_SUITE_P (Cards,
                          MainPanelOnACard,
                          ::testing::Values (qevtest::CardFormat::fat, qevtest::CardFormat::exfat),
                          [] (const auto& info)
                          { return info.param == qevtest::CardFormat::fat ? "Fat" : "Exfat"; });
} // namespace
