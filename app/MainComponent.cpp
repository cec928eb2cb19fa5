/*
 * Builds the main window's controls and connects them to a conversion session. Start hands the
 * session the text of the file list and an option string made from the boxes and the slider; the
 * session reports back through the listener methods, which update the info label and the buttons.
 * Log text takes another path: a timer looks for changes and passes them to the log view. Choosing
 * a preset only sets other controls, whose values are read when a run starts and when the window
 * closes.
 */
#include "MainComponent.h"
#include "ConversionReport.h"
#include "InputFileList.h"
#include "OptionCatalogue.h"

#include <QevResources.h>

namespace
{
const juce::Colour accentColour (0xff5bc4fd);
// The leading byte of a juce::Colour is its alpha, so 00 makes this one fully see-through.
const juce::Colour transparent (0x00000000);

// Gives the labels one look, differing only in font height and alignment.
void setUpLabel (juce::Label& label, float fontHeight, juce::Justification justification)
{
    label.setFont (juce::Font (fontHeight, juce::Font::plain).withTypefaceStyle ("Regular"));
    label.setJustificationType (justification);
    label.setEditable (false, false, false);
    label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour (juce::TextEditor::backgroundColourId, transparent);
}

void setUpOptionBox (juce::ComboBox& box)
{
    // With typing ruled out, the text shown is that of an item, which lets getChoices() read the
    // choice as an index.
    box.setEditableText (false);
    box.setJustificationType (juce::Justification::centredLeft);
    box.setTextWhenNothingSelected ({});
    box.setTextWhenNoChoicesAvailable ({});
}
} // namespace

//==============================================================================
MainContentComponent::MainContentComponent (ConversionSession& sessionToShow)
    : session (sessionToShow)
{
    startButton.reset (new juce::TextButton ("new button"));
    // The parent gets a plain pointer and does not own the child; the smart pointer member does.
    // The same holds for the controls below.
    addAndMakeVisible (startButton.get());
    startButton->setButtonText (juce::translate ("Start"));
    startButton->addListener (this);
    startButton->setColour (juce::TextButton::buttonColourId, accentColour);

    // The view keeps a reference to this log and no copy, so the session must outlive the view.
    contentEditor.reset (new LogView ("new text editor", session.getLog()));
    addAndMakeVisible (contentEditor.get());

    inputFilesEditor.reset (new juce::TextEditor ("new text editor"));
    addAndMakeVisible (inputFilesEditor.get());
    inputFilesEditor->setMultiLine (true);
    inputFilesEditor->setReturnKeyStartsNewLine (true);
    inputFilesEditor->setReadOnly (false);
    inputFilesEditor->setScrollbarsShown (true);
    inputFilesEditor->setCaretVisible (true);
    inputFilesEditor->setPopupMenuEnabled (true);
    inputFilesEditor->setText ({});

    copyLogButton.reset (new juce::TextButton ("new button"));
    addAndMakeVisible (copyLogButton.get());
    copyLogButton->setButtonText (juce::translate ("Copy Output Log"));
    copyLogButton->addListener (this);

    ffmpegPathEditor.reset (new juce::TextEditor ("new text editor"));
    addAndMakeVisible (ffmpegPathEditor.get());
    ffmpegPathEditor->setMultiLine (false);
    ffmpegPathEditor->setReturnKeyStartsNewLine (false);
    ffmpegPathEditor->setReadOnly (false);
    ffmpegPathEditor->setScrollbarsShown (true);
    ffmpegPathEditor->setCaretVisible (true);
    ffmpegPathEditor->setPopupMenuEnabled (true);
    ffmpegPathEditor->setText ({});

    ffmpegPathButton.reset (new juce::TextButton ("new button"));
    addAndMakeVisible (ffmpegPathButton.get());
    ffmpegPathButton->setButtonText (juce::translate ("path for FFMPEG"));
    ffmpegPathButton->addListener (this);
    ffmpegPathButton->setColour (juce::TextButton::buttonColourId, accentColour);
    // Placed once, here, because its position does not depend on the window size; resized() leaves
    // it alone. The override toggle and the add button are placed in the same way.
    ffmpegPathButton->setBounds (16, 59, 120, 24);

    infoLabel.reset (new juce::Label ("new label", juce::String()));
    addAndMakeVisible (infoLabel.get());
    setUpLabel (*infoLabel, 18.0f, juce::Justification::centredLeft);

    clearInputButton.reset (new juce::TextButton ("new button"));
    addAndMakeVisible (clearInputButton.get());
    clearInputButton->setButtonText (juce::translate ("Clear Input Files"));
    clearInputButton->addListener (this);

    sampleRateBox.reset (new juce::ComboBox ("new combo box"));
    addAndMakeVisible (sampleRateBox.get());
    setUpOptionBox (*sampleRateBox);
    sampleRateBox->addListener (this);

    bitDepthBox.reset (new juce::ComboBox ("new combo box"));
    addAndMakeVisible (bitDepthBox.get());
    setUpOptionBox (*bitDepthBox);
    bitDepthBox->addListener (this);

    sampleRateLabel.reset (new juce::Label ("new label", juce::translate ("Sample Rate:")));
    addAndMakeVisible (sampleRateLabel.get());
    setUpLabel (*sampleRateLabel, 15.0f, juce::Justification::centredRight);

    bitDepthLabel.reset (new juce::Label ("new label", juce::translate ("Bit Depth:")));
    addAndMakeVisible (bitDepthLabel.get());
    setUpLabel (*bitDepthLabel, 15.0f, juce::Justification::centredRight);

    bitUnitLabel.reset (new juce::Label ("new label", juce::translate ("bit")));
    addAndMakeVisible (bitUnitLabel.get());
    setUpLabel (*bitUnitLabel, 15.0f, juce::Justification::centredLeft);

    channelBox.reset (new juce::ComboBox ("new combo box"));
    addAndMakeVisible (channelBox.get());
    setUpOptionBox (*channelBox);
    channelBox->addListener (this);

    channelLabel.reset (new juce::Label ("new label", juce::translate ("Channel:")));
    addAndMakeVisible (channelLabel.get());
    setUpLabel (*channelLabel, 15.0f, juce::Justification::centredRight);

    hzUnitLabel.reset (new juce::Label ("new label", juce::translate ("Hz")));
    addAndMakeVisible (hzUnitLabel.get());
    setUpLabel (*hzUnitLabel, 15.0f, juce::Justification::centredLeft);

    overrideToggle.reset (new juce::ToggleButton ("new toggle button"));
    addAndMakeVisible (overrideToggle.get());
    overrideToggle->setButtonText (juce::translate ("override exists"));
    overrideToggle->addListener (this);
    overrideToggle->setBounds (520, 8, 128, 24);

    addFilesButton.reset (new juce::ImageButton ("new button"));
    addAndMakeVisible (addFilesButton.get());
    addFilesButton->setButtonText ({});
    addFilesButton->addListener (this);
    const auto addIcon =
        juce::ImageCache::getFromMemory (QevResources::add_icon_png, QevResources::add_icon_pngSize);
    // One picture serves all three states and only its opacity changes: 1.0 at rest, 0.8 under the
    // mouse, 0.6 while pressed. The overlay colours are transparent, so the icon is not tinted,
    // and it is scaled to the button with its proportions kept.
    addFilesButton->setImages (false,
                               true,
                               true,
                               addIcon,
                               1.0f,
                               transparent,
                               addIcon,
                               0.8f,
                               transparent,
                               addIcon,
                               0.6f,
                               transparent);
    addFilesButton->setBounds (24, 8, 24, 24);

    // addAndMakeVisible() has shown these three, so they are hidden again here. They must still
    // exist: startConversion() and showRunningLook() use the path controls without a null test.
    overrideToggle->setVisible (false);
    ffmpegPathButton->setVisible (false);
    ffmpegPathEditor->setVisible (false);

    // The path stays in the hidden editor even when nothing is there: Start reads it.
    ffmpegPathEditor->setText (session.getFFmpegPath());

    // showRunningLook() changes only the text of this button, so it does not lift this block.
    if (!session.hasFFmpeg())
        startButton->setEnabled (false);

    // These defaults come from the session's catalogue. Those for channel and bit depth last only
    // until the preset chosen at the end of this constructor is delivered, as updateProductGain()
    // then sets both boxes again; the sample rate keeps its default.
    fillOptionBox (*sampleRateBox, OptionCatalogue::sampleRateGroup);
    fillOptionBox (*channelBox, OptionCatalogue::channelGroup);
    fillOptionBox (*bitDepthBox, OptionCatalogue::bitGroup);

    // Reports write to the info label and the log view, so the session learns of this listener
    // only after both exist.
    session.addListener (this);

    productCombo.reset (new juce::ComboBox ("product combo"));
    addAndMakeVisible (productCombo.get());
    productCombo->setEditableText (false);
    productCombo->setJustificationType (juce::Justification::centredLeft);
    productCombo->setTextWhenNothingSelected (juce::translate ("preset"));
    // Item ids start at 1 because a juce::ComboBox uses 0 for no selection. The item texts are not
    // translated: updateProductGain() compares the chosen text with a literal, so a changed name
    // must be changed there too.
    productCombo->addItem ("default", 1);
    productCombo->addItem ("Vozazi", 2);
    productCombo->addListener (this);
    productCombo->setColour (juce::ComboBox::backgroundColourId, transparent);

    productLabel.reset (new juce::Label ("product label", juce::translate ("preset")));
    addAndMakeVisible (productLabel.get());
    setUpLabel (*productLabel, 15.0f, juce::Justification::centredRight);

    gainSlider.reset (new juce::Slider ("gain slider"));
    addAndMakeVisible (gainSlider.get());
    // The upper end is 0, so the slider can give no positive gain. The preset's -20 must stay
    // inside this range, since a slider clamps what it is given.
    gainSlider->setRange (-24.0, 0.0, 0.01);
    gainSlider->setValue (0.0, juce::sendNotificationAsync);
    gainSlider->setSliderStyle (juce::Slider::LinearHorizontal);
    // The false leaves the text box writable, so a value can be typed as well as dragged.
    gainSlider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 24);
    gainSlider->setColour (juce::Slider::rotarySliderFillColourId, accentColour);
    // The slider, its label and its unit stay hidden until updateProductGain() shows them
    // together.
    gainSlider->setVisible (false);

    gainLabel.reset (new juce::Label ("gain label", juce::translate ("Gain:")));
    addAndMakeVisible (gainLabel.get());
    setUpLabel (*gainLabel, 15.0f, juce::Justification::centredRight);
    gainLabel->setVisible (false);

    gainUnitLabel.reset (new juce::Label ("gain unit", juce::translate ("dB")));
    addAndMakeVisible (gainUnitLabel.get());
    setUpLabel (*gainUnitLabel, 15.0f, juce::Justification::centredLeft);
    gainUnitLabel->setVisible (false);

    contentEditor->setFont (juce::Font (18.0f, juce::Font::plain));
    // A juce::TextEditor applies a new font to text inserted afterwards, so this is set while the
    // list is still empty.
    inputFilesEditor->setFont (juce::Font (18.0f, juce::Font::plain));

    // This calls resized() at once, which uses nearly all the controls without a null test, so it
    // must come after they have been created.
    setSize (800, 680);

    inputFilesEditor->setTextToShowWhenEmpty (juce::translate ("you can drag audio file to here"),
                                              juce::Colours::grey);
    contentEditor->setTextToShowWhenEmpty (juce::translate ("output log"), juce::Colours::grey);

    // Looks for log changes every 100 ms, during a run or not. The callback tests for the same id,
    // 0, and needs the log view to exist.
    startTimer (0, 100);

    // Applied when the message loop delivers the change, after the window is shown.
    productCombo->setSelectedId (2, juce::sendNotificationAsync);
}

MainContentComponent::~MainContentComponent()
{
    // Must come first: getChoices() reads the boxes and the slider, which are destroyed below.
    session.saveChoices (getChoices());
    // Unregistered before the controls go, since a later report would write to a label that no
    // longer exists.
    session.removeListener (this);

    startButton = nullptr;
    contentEditor = nullptr;
    inputFilesEditor = nullptr;
    copyLogButton = nullptr;
    ffmpegPathEditor = nullptr;
    ffmpegPathButton = nullptr;
    infoLabel = nullptr;
    clearInputButton = nullptr;
    sampleRateBox = nullptr;
    bitDepthBox = nullptr;
    sampleRateLabel = nullptr;
    bitDepthLabel = nullptr;
    bitUnitLabel = nullptr;
    channelBox = nullptr;
    channelLabel = nullptr;
    hzUnitLabel = nullptr;
    overrideToggle = nullptr;
    addFilesButton = nullptr;

    productCombo = nullptr;
    productLabel = nullptr;
    gainSlider = nullptr;
    gainLabel = nullptr;
    gainUnitLabel = nullptr;
}

//==============================================================================
void MainContentComponent::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xffc6c6c6)); }

// Controls placed from h - 40 follow the bottom edge, and the log view takes up a change of
// height; the file list and the preset row keep their place. At 800 by 680 the log view is 680 -
// 349 = 331 high and ends at 264 + 331 = 595, just above the preset row at 604. The start button
// then spans 640 to 784, which leaves the same margin of 16 as on the left.
void MainContentComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    startButton->setBounds (w - 160, h - 40, 144, 24);
    contentEditor->setBounds (16, 264, w - 32, h - 349);
    inputFilesEditor->setBounds (16, 40, w - 32, 217);
    copyLogButton->setBounds (16, h - 40, 120, 24);
    ffmpegPathEditor->setBounds (152, 59, w - 168, 24);
    infoLabel->setBounds (16, 568, w - 32, 32);
    clearInputButton->setBounds (w - 144, 8, 120, 24);
    sampleRateBox->setBounds (224, h - 40, 68, 24);
    bitDepthBox->setBounds (392, h - 40, 56, 24);
    sampleRateLabel->setBounds (136, h - 40, 88, 24);
    bitDepthLabel->setBounds (320, h - 40, 72, 24);
    bitUnitLabel->setBounds (448, h - 40, 32, 24);
    channelBox->setBounds (538, h - 40, 78, 24);
    channelLabel->setBounds (482, h - 40, 56, 24);
    hzUnitLabel->setBounds (292, h - 40, 28, 24);
    productLabel->setBounds (16, 604, 85, 24);
    productCombo->setBounds (101, 604, 120, 24);
    gainLabel->setBounds (235, 604, 45, 24);
    gainSlider->setBounds (280, 604, 240, 24);
    gainUnitLabel->setBounds (520, 604, 30, 24);
}

//==============================================================================
bool MainContentComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // JUCE asks this before it delivers a drag, so refusing here keeps dragged files out of the
    // list during a run.
    juce::ignoreUnused (files);
    return !session.isRunning();
}

// Serves real drops as well as the files picked in chooseFilesToAdd(). The position is ignored, so
// a drop counts wherever it lands on the component.
void MainContentComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    juce::ignoreUnused (x, y);
    // The merge gets the current text as well as the new files, because its result replaces
    // everything in the editor.
    inputFilesEditor->setText (InputFileList::mergeDroppedFiles (inputFilesEditor->getText(), files));
    inputFilesEditor->moveCaretToEnd();
}

void MainContentComponent::timerCallback (int timerID)
{
    if (timerID == 0)
        refreshLogView();
}

void MainContentComponent::buttonClicked (juce::Button* button)
{
    if (button == startButton.get())
    {
        // The session's state decides, not the button text. While the button reads Stopping and
        // the session still counts as running, another click just calls stop() again.
        if (session.isRunning())
            stopConversion();
        else
            startConversion();
    }
    else if (button == copyLogButton.get())
    {
        copyLogToClipboard();
    }
    else if (button == ffmpegPathButton.get())
    {
        chooseFFmpegFile();
    }
    else if (button == clearInputButton.get())
    {
        inputFilesEditor->clear();
    }
    else if (button == overrideToggle.get())
    {
        // The old output is always replaced; the toggle is kept hidden and does nothing.
    }
    else if (button == addFilesButton.get())
    {
        chooseFilesToAdd();
    }
}

void MainContentComponent::comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged)
{
    // The option boxes report here too and are ignored, since their values are read when needed.
    // That also ends the chain: the changes updateProductGain() makes to two of them come back
    // here and do nothing.
    if (comboBoxThatHasChanged == productCombo.get())
        updateProductGain();
}

//==============================================================================
void MainContentComponent::updateProductGain()
{
    const bool vozazi = productCombo->getText().trim() == "Vozazi";

    gainSlider->setVisible (vozazi);
    gainLabel->setVisible (vozazi);
    gainUnitLabel->setVisible (vozazi);

    // Set back to 0 as well as hidden, because getChoices() reads the slider whether it is visible
    // or not; a leftover -20 would otherwise go into the next run.
    gainSlider->setValue (vozazi ? -20.0 : 0.0, juce::sendNotificationAsync);
    // These are positions in the list, not item ids: 2 is the third bit depth and 1 the second
    // channel entry, so they depend on the catalogue's order. Leaving the preset selects the first
    // entry, which need not be the catalogue's default. A choice made by hand lasts until the
    // preset changes.
    bitDepthBox->setSelectedItemIndex (vozazi ? 2 : 0, juce::sendNotificationAsync);
    channelBox->setSelectedItemIndex (vozazi ? 1 : 0, juce::sendNotificationAsync);
}

ConversionChoices MainContentComponent::getChoices() const
{
    // The values are matched by position. The first three are all indexes, so swapping two would
    // still compile and would quietly mix up the options. An index is -1 when nothing is selected.
    return { channelBox->getSelectedItemIndex(),
             bitDepthBox->getSelectedItemIndex(),
             sampleRateBox->getSelectedItemIndex(),
             gainSlider->getValue() };
}

juce::String MainContentComponent::getAudioComboString() const
{
    // Built from the controls as they stand at the call, so a run keeps the options it was started
    // with.
    return session.optionArgumentsFor (getChoices());
}

//==============================================================================
void MainContentComponent::fileStarted (const ConversionSession::FileReport& file)
{
    // Touches a component, so the report must arrive on the message thread, as must those below.
    // The false is what sets this line apart from the one fileProgress() writes.
    infoLabel->setText (ConversionReport::progressLine (file.progress, false), juce::dontSendNotification);
}

void MainContentComponent::fileProgress (const ConversionSession::FileReport& file)
{
    infoLabel->setText (ConversionReport::progressLine (file.progress, true), juce::dontSendNotification);
}

void MainContentComponent::runEnded (const ConversionSession::RunSummary& summary)
{
    // Unlocks the inputs and puts Start back on the button, whether it read Stop or Stopping.
    showRunningLook (false);
    // One file left unconverted is enough for the second text. Both are keys for
    // juce::translate(), which returns the key itself when it has no translation.
    infoLabel->setText (juce::translate (summary.allConverted() ? "all done" : "file_not_converted"),
                        juce::dontSendNotification);
    // Shows the last log lines together with the result, without waiting for the next timer tick.
    refreshLogView();
}

//==============================================================================
void MainContentComponent::startConversion()
{
    // Handed over before start(), so that the run uses the path now in the editor, including one
    // picked since the last run.
    session.setFFmpegPath (ffmpegPathEditor->getText());

    // The controls are locked only when the session accepts the run; after a refusal they stay
    // usable.
    if (session.start (inputFilesEditor->getText(), getAudioComboString()))
        showRunningLook (true);

    // A refusal (no FFmpeg) has written its reason into the log.
    refreshLogView();
}

void MainContentComponent::stopConversion()
{
    // The session ends the run without blocking this thread; runEnded brings back Start.
    startButton->setButtonText (juce::translate ("Stopping"));
    // Called after the text is set, so that a Start text put back by runEnded() cannot be
    // overwritten with Stopping.
    session.stop();
}

void MainContentComponent::copyLogToClipboard()
{
    // Takes the whole log whatever is selected in the view, and leaves the clipboard alone when
    // the log is empty.
    const auto text = session.getLog().getText();

    if (text.isNotEmpty())
        juce::SystemClipboard::copyTextToClipboard (text);
}

void MainContentComponent::chooseFFmpegFile()
{
    // Held in a member because launchAsync() returns at once, and a local chooser would be
    // destroyed with its dialog still open. Both choosers share this member, so opening one
    // discards the other.
    fileChooser = std::make_unique<juce::FileChooser> (juce::translate ("select Path for FFMPEG application"),
                                                       juce::File(),
                                                       "*");

    fileChooser->launchAsync (juce::FileBrowserComponent::openMode
                                  | juce::FileBrowserComponent::canSelectFiles,
                              [target = postedCallTarget] (const juce::FileChooser& chooser)
                              {
                                  const auto path = chooser.getResult().getFullPathName();

                                  // The component may be gone by the time the dialog answers,
                                  // hence the null test. A cancelled dialog gives an empty path,
                                  // which leaves the editor as it was. The session hears of a new
                                  // path at the next Start.
                                  if (target != nullptr && path.isNotEmpty() && juce::File (path).exists())
                                      target->ffmpegPathEditor->setText (path);
                              });
}

void MainContentComponent::chooseFilesToAdd()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Choose a preset file to load.",
                                                       juce::File(),
                                                       InputFileList::audioFilePattern());

    fileChooser->launchAsync (juce::FileBrowserComponent::openMode
                                  | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::canSelectMultipleItems,
                              [target = postedCallTarget] (const juce::FileChooser& chooser)
                              {
                                  juce::StringArray paths;

                                  for (const auto& file : chooser.getResults())
                                      paths.add (file.getFullPathName());

                                  // Goes through filesDropped() so that picked and dropped files
                                  // are merged by the same rules; the zeros stand for a position
                                  // it ignores. Cancelling gives no paths and leaves the list
                                  // unchanged.
                                  if (target != nullptr && !paths.isEmpty())
                                      target->filesDropped (paths, 0, 0);
                              });
}

// Called by the timer and around a run. The test matters for more than speed: logChanged() scrolls
// to the end, so calling it without news would pull a reader who has scrolled up back down at
// every tick.
void MainContentComponent::refreshLogView()
{
    // Many reports within one timer period make one refresh; the view then shows the last line.
    if (session.getLog().takeChanged())
        contentEditor->logChanged();
}

// Locks the path and the file list during a run but leaves the start button enabled, since it now
// serves as Stop. The option boxes stay usable because their values have already been passed to
// start().
void MainContentComponent::showRunningLook (bool running)
{
    ffmpegPathEditor->setEnabled (!running);
    ffmpegPathButton->setEnabled (!running);
    startButton->setButtonText (juce::translate (running ? "Stop" : "Start"));
    inputFilesEditor->setEnabled (!running);
    clearInputButton->setEnabled (!running);
}

void MainContentComponent::fillOptionBox (juce::ComboBox& box, const char* group)
{
    // Emptied first, so that filling a box again would not add the same item ids twice.
    box.clear();

    for (const auto& item : OptionCatalogue::items (session.getCatalogue(), group))
        box.addItem (item.label, item.itemId);

    // A position in the list just filled, not an item id, so the default must be counted in the
    // order in which items() returns the entries.
    box.setSelectedItemIndex (OptionCatalogue::defaultIndex (session.getCatalogue(), group),
                              juce::sendNotificationAsync);
}
