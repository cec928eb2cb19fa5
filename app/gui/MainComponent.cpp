/*
 * Builds the main window's panel and ties its widgets to a ConversionSession, which does the
 * converting and reports back through listener calls on the message thread. A drop writes paths
 * into the list editor. A start hands the session that text, the option arguments read from the
 * boxes and the dropped folders, and the reports that follow end up in the info line and the log
 * view. A timer polls the log, so many appended lines lead to one redraw. Runs, previews and card
 * mends share the session, so the handlers first check which one is active. The constructor's
 * order matters, because later steps use widgets made by earlier ones and some selections are
 * delivered only once the message loop runs.
 */
#include "MainComponent.h"
#include "ConversionReport.h"
#include "DesktopNotification.h"
#include "DevicePreset.h"
#include "GainSetting.h"
#include "InputFileList.h"
#include "OptionCatalogue.h"
#include "PanelLayout.h"

#include <QevResources.h>

namespace
{
const juce::Colour accentColour (0xff5bc4fd);
// Alpha is zero, so as an image overlay it leaves the icon's own colours and as a background it
// lets the panel show through.
const juce::Colour transparent (0x00000000);

// Sets only the looks the labels share; the caller creates the label, adds it as a child and gives
// it bounds in resized.
void setUpLabel (juce::Label& label, float fontHeight, juce::Justification justification)
{
    label.setFont (juce::Font (fontHeight, juce::Font::plain).withTypefaceStyle ("Regular"));
    label.setJustificationType (justification);
    label.setEditable (false, false, false);
    label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour (juce::TextEditor::backgroundColourId, transparent);
}

// Leaves the box empty and without a listener: the caller fills it and decides when changes start
// to be heard.
void setUpOptionBox (juce::ComboBox& box)
{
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
    JUCE_ASSERT_MESSAGE_THREAD

    // The widgets are made in this order, which is also their order as children.
    createConversionWidgets();
    // Needs the start button, the info label and the FFmpeg path editor, which checkFFmpeg writes
    // to. The preview button and the card mend do not exist yet, which is why checkFFmpeg tests
    // both for null.
    fillOptionBoxes();
    session.addListener (this);
    createCardMendRun();
    createPresetWidgets();
    createRunChoiceWidgets();
    createPreviewButton();
    setUpTextAreas();
    listenToTheKeysOfTheWidgets();

    // Giving the panel its first size calls resized at once, and resized uses every widget without
    // a null check. Any new widget must therefore be created above this line.
    setSize (800, 680);
    showStartUpNotices();
    // Timer 0 fires every 100 ms, so the log view is refreshed at most about ten times a second,
    // however fast lines arrive.
    startTimer (0, 100);
    selectStartUpPreset();
}

// The body runs while the widgets are still alive, so the choices can be read from them before the
// members are destroyed.
MainContentComponent::~MainContentComponent()
{
    // A mend that goes on finishes what it has begun and gives the session back its choices.
    cardMendRun = nullptr;
    // The Desktop object outlives this panel and keeps a plain pointer to its listeners, so the
    // panel has to take itself off the list.
    juce::Desktop::getInstance().removeFocusChangeListener (this);

    // The window may already be gone, in which case the component pointer gives null and there is
    // no listener to remove.
    if (auto* window = windowOfTheKeys.getComponent())
        window->removeKeyListener (this);

    // Reads the boxes and the slider through getChoices, so it must stay in the destructor body,
    // before the widgets go.
    session.saveChoices (getChoices());
    session.removeListener (this);
}

// Each widget is created, added as a child and then given its text and listener. The order of the
// blocks is the order of the children, so moving one changes which widget lies in front and can
// change the keyboard's path through the panel.
void MainContentComponent::createConversionWidgets()
{
    startButton.reset (new juce::TextButton ("new button"));
    addAndMakeVisible (startButton.get());
    startButton->setButtonText (juce::translate ("Start"));
    startButton->addListener (this);
    startButton->setColour (juce::TextButton::buttonColourId, accentColour);

    // The view is built on the session's own log, the same one that refreshLogView asks for
    // changes; text reaches it by appending to that log, not by setting text here.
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

    addFilesButton.reset (new juce::ImageButton ("new button"));
    addAndMakeVisible (addFilesButton.get());
    addFilesButton->setButtonText ({});
    addFilesButton->addListener (this);
    const auto addIcon =
        juce::ImageCache::getFromMemory (QevResources::add_icon_png, QevResources::add_icon_pngSize);
    // The first three flags keep the button's size as the layout sets it, scale the icon to fit
    // and preserve its proportions. One icon serves all three states and only its opacity differs:
    // 1.0 at rest, 0.8 under the mouse and 0.6 while pressed.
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

    // The button shows an icon and no text, so the tooltip is where its action is put into words.
    // The key names stay outside the translated strings.
    addFilesButton->setTooltip (juce::translate ("Add files") + " (Ctrl+O); "
                                + juce::translate ("add folders") + " (Ctrl+Shift+O)");
    startButton->setTooltip (juce::translate ("Start or stop the conversion") + " (Ctrl+Enter)");
    copyLogButton->setTooltip (juce::translate ("Copy the whole log") + " (Ctrl+Shift+C)");

    // addAndMakeVisible has just shown these three, so they are hidden last. They still exist and
    // get bounds, because resized, checkFFmpeg and showRunningLook use them.
    overrideToggle->setVisible (false);
    ffmpegPathButton->setVisible (false);
    ffmpegPathEditor->setVisible (false);
}

void MainContentComponent::fillOptionBoxes()
{
    checkFFmpeg();

    fillOptionBox (*sampleRateBox, OptionCatalogue::sampleRateGroup);
    fillOptionBox (*channelBox, OptionCatalogue::channelGroup);
    fillOptionBox (*bitDepthBox, OptionCatalogue::bitGroup);
}

void MainContentComponent::createPresetWidgets()
{
    productCombo.reset (new juce::ComboBox ("product combo"));
    addAndMakeVisible (productCombo.get());
    productCombo->setEditableText (false);
    productCombo->setJustificationType (juce::Justification::centredLeft);
    productCombo->setTextWhenNothingSelected (juce::translate ("preset"));
    // Item ids are list positions plus one, since JUCE keeps id 0 for no selection: the first
    // preset is added when the box holds 0 items and gets id 1, the third gets id 3.
    // selectStartUpPreset relies on this numbering.
    for (const auto& preset : DevicePreset::all())
        productCombo->addItem (preset.name, productCombo->getNumItems() + 1);
    productCombo->addListener (this);
    productCombo->setColour (juce::ComboBox::backgroundColourId, transparent);

    productLabel.reset (new juce::Label ("product label", juce::translate ("preset")));
    addAndMakeVisible (productLabel.get());
    setUpLabel (*productLabel, 15.0f, juce::Justification::centredRight);

    gainSlider.reset (new juce::Slider ("gain slider"));
    addAndMakeVisible (gainSlider.get());
    // The step and the rounding of --gain: the box shows the gain as it is applied.
    gainSlider->setNormalisableRange (GainSetting::range());
    gainSlider->setNumDecimalPlacesToDisplay (1);
    // Set after the range, because a slider fits each value into the range it has at that moment.
    gainSlider->setValue (0.0, juce::sendNotificationAsync);
    gainSlider->setSliderStyle (juce::Slider::LinearHorizontal);
    gainSlider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 24);
    gainSlider->setColour (juce::Slider::rotarySliderFillColourId, accentColour);
    // The gain row starts hidden, and updateProductGain shows it for presets that have a gain. A
    // hidden slider still counts: getChoices reads its value either way.
    gainSlider->setVisible (false);

    gainLabel.reset (new juce::Label ("gain label", juce::translate ("Gain:")));
    addAndMakeVisible (gainLabel.get());
    setUpLabel (*gainLabel, 15.0f, juce::Justification::centredRight);
    gainLabel->setVisible (false);

    gainUnitLabel.reset (new juce::Label ("gain unit", juce::translate ("dB")));
    addAndMakeVisible (gainUnitLabel.get());
    setUpLabel (*gainUnitLabel, 15.0f, juce::Justification::centredLeft);
    gainUnitLabel->setVisible (false);
}

void MainContentComponent::createRunChoiceWidgets()
{
    // How many files convert at once: 1 to twice the cores.
    jobsLabel.reset (new juce::Label ("jobs label", juce::translate ("Files at once:")));
    addAndMakeVisible (jobsLabel.get());
    setUpLabel (*jobsLabel, 15.0f, juce::Justification::centredRight);

    jobsBox.reset (new juce::ComboBox ("jobs box"));
    addAndMakeVisible (jobsBox.get());
    setUpOptionBox (*jobsBox);

    // The item id is the number of jobs itself, so the id for 4 files at once is 4. That lets the
    // selection below and comboBoxChanged pass ids and job counts to each other without
    // converting.
    for (int jobs = 1; jobs <= ConversionSession::maximumNumJobs(); ++jobs)
        jobsBox->addItem (juce::String (jobs), jobs);

    // The session already holds this number, so showing it must not send it back as if the user
    // had chosen it.
    jobsBox->setSelectedId (session.getNumJobs(), juce::dontSendNotification);
    jobsBox->addListener (this);

    // Where the outputs go: beside each file, or a chosen folder such as a device's card.
    outputFolderButton.reset (new juce::TextButton ("output folder button"));
    addAndMakeVisible (outputFolderButton.get());
    outputFolderButton->addListener (this);
    outputFolderButton->setButtonText (ConversionReport::outputFolderButtonText (session.getOutputFolder()));
    outputFolderButton->setTooltip (juce::translate ("Where the converted files go"));

    // Off, every listed file is converted again; on, files the records prove up to date are left.
    onlyNewAndChangedToggle.reset (new juce::ToggleButton (juce::translate ("Only new and changed files")));
    onlyNewAndChangedToggle->setName ("only new toggle");
    addAndMakeVisible (onlyNewAndChangedToggle.get());
    // Shows the session's stored choice silently; only a later click is written back, in
    // buttonClicked.
    onlyNewAndChangedToggle->setToggleState (session.getOnlyNewAndChangedFiles(), juce::dontSendNotification);
    onlyNewAndChangedToggle->setTooltip (
        juce::translate ("Leaves out each file converted before with the same options and unchanged since"));
    onlyNewAndChangedToggle->addListener (this);
    createLoudnessChoice();
}

void MainContentComponent::setUpTextAreas()
{
    contentEditor->setFont (juce::Font (18.0f, juce::Font::plain));
    // A JUCE text editor applies a new font to text added afterwards, so this is done while the
    // list is still empty.
    inputFilesEditor->setFont (juce::Font (18.0f, juce::Font::plain));

    inputFilesEditor->setTextToShowWhenEmpty (juce::translate ("you can drag audio file to here"),
                                              juce::Colours::grey);
    contentEditor->setTextToShowWhenEmpty (juce::translate ("output log"), juce::Colours::grey);
}

void MainContentComponent::showStartUpNotices()
{
    // A config.json that cannot be used is named at once, with why; it is left as it is.
    if (session.getCatalogueLoad().leavesFileAlone())
    {
        // The notice goes to both places because the info line is overwritten by the next action,
        // while the log keeps it.
        session.getLog().append (session.getCatalogueLoad().notice() + "\n");
        infoLabel->setText (session.getCatalogueLoad().notice(), juce::dontSendNotification);
    }
}

void MainContentComponent::selectStartUpPreset()
{
    // Applied when the message loop delivers the change, after the window is shown.
    const auto& presets = DevicePreset::all();
    // Turns the preset into its position by subtracting pointers, which is valid only while
    // atStartUp returns an element of the very container all() returns, not a copy. At position 2
    // the difference is 2, and the line below selects id 3.
    const auto startUpPosition = (int) (&DevicePreset::atStartUp() - presets.data());
    // The change arrives at comboBoxChanged, which calls updateProductGain. By then the boxes have
    // been filled and given their catalogue defaults, so the preset has the last word on bit depth
    // and channel.
    productCombo->setSelectedId (startUpPosition + 1, juce::sendNotificationAsync);
}

//==============================================================================
void MainContentComponent::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xffc6c6c6)); }

// PanelLayout works out all the rectangles from the size alone; this method only hands them out.
// Hidden widgets get theirs too, so showing the gain row needs no new layout.
void MainContentComponent::resized()
{
    const auto at = PanelLayout::forSize (getWidth(), getHeight());

    addFilesButton->setBounds (at.addFilesButton);
    outputFolderButton->setBounds (at.outputFolderButton);
    jobsLabel->setBounds (at.jobsLabel);
    jobsBox->setBounds (at.jobsBox);
    loudnessLabel->setBounds (at.loudnessLabel);
    loudnessBox->setBounds (at.loudnessBox);
    clearInputButton->setBounds (at.clearInputButton);
    inputFilesEditor->setBounds (at.inputFilesEditor);
    contentEditor->setBounds (at.contentEditor);
    infoLabel->setBounds (at.infoLabel);
    productLabel->setBounds (at.productLabel);
    productCombo->setBounds (at.productCombo);
    gainLabel->setBounds (at.gainLabel);
    gainSlider->setBounds (at.gainSlider);
    gainUnitLabel->setBounds (at.gainUnitLabel);
    onlyNewAndChangedToggle->setBounds (at.onlyNewAndChangedToggle);
    sampleRateLabel->setBounds (at.sampleRateLabel);
    sampleRateBox->setBounds (at.sampleRateBox);
    hzUnitLabel->setBounds (at.hzUnitLabel);
    bitDepthLabel->setBounds (at.bitDepthLabel);
    bitDepthBox->setBounds (at.bitDepthBox);
    bitUnitLabel->setBounds (at.bitUnitLabel);
    channelLabel->setBounds (at.channelLabel);
    channelBox->setBounds (at.channelBox);
    copyLogButton->setBounds (at.copyLogButton);
    startButton->setBounds (at.startButton);
    previewButton->setBounds (at.previewButton);
    ffmpegPathButton->setBounds (at.ffmpegPathButton);
    ffmpegPathEditor->setBounds (at.ffmpegPathEditor);
    overrideToggle->setBounds (at.overrideToggle);
}

//==============================================================================
bool MainContentComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::ignoreUnused (files);
    // The paths are not examined here: sorting out what the list takes is left to filesDropped. A
    // drop is refused during a run or a mend, so that the list stays as it was when the work
    // began.
    return !session.isRunning() && !cardMendRun->isActive();
}

void MainContentComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::ignoreUnused (x, y);
    // Counted before the text is replaced, because the number added is worked out as a difference:
    // 3 lines before and 5 after means 2 were added.
    const auto linesBefore = listedLines();
    // The editor's present text is the starting point, so lines the user typed by hand are passed
    // in along with the dropped paths.
    const auto drop = InputFileList::addDroppedFiles (inputFilesEditor->getText(),
                                                      files,
                                                      juce::StringArray{ session.getOutputFolder() });
    // Folders gather over several drops until the list is cleared, and startConversion passes them
    // to the session with the list. Duplicates are compared with case, so two paths that differ
    // only in case both stay.
    droppedFolders.addArray (drop.droppedFolders);
    droppedFolders.removeDuplicates (false);
    inputFilesEditor->setText (drop.listText);
    inputFilesEditor->moveCaretToEnd();

    // The info line says what this add did, never an earlier action: files the list does
    // not take are counted there and named in the log, never passed over in silence.
    const auto added = listedLines() - linesBefore;

    // A message from the drop itself comes first, then the count of new lines; the last branch is
    // left for a drop that added no line and had nothing to say.
    if (drop.message.isNotEmpty())
        infoLabel->setText (drop.message, juce::dontSendNotification);
    else if (added > 0)
        infoLabel->setText (
            added == 1
                ? juce::translate ("1 file added to the list")
                : LocalisableText{ "%1 files added to the list", { juce::String (added) } }.translated(),
            juce::dontSendNotification);
    else
        infoLabel->setText (juce::translate ("Nothing new: every file is in the list already"),
                            juce::dontSendNotification);

    if (!drop.notAdded.isEmpty())
        session.getLog().append (InputFileList::notAddedLogText (drop.notAdded));
}

// Counts only lines with something on them, so blank lines and stray spaces in the editable list
// are ignored: "a.wav", an empty line, a line of spaces and "b.wav" make 2.
int MainContentComponent::listedLines() const
{
    int lines = 0;

    for (const auto& line : juce::StringArray::fromLines (inputFilesEditor->getText()))
        lines += line.trim().isNotEmpty() ? 1 : 0;

    return lines;
}

void MainContentComponent::timerCallback (int timerID)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (timerID == 0)
        refreshLogView();
}

void MainContentComponent::buttonClicked (juce::Button* button)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (button == startButton.get())
    {
        // The mend is asked first because its conversions run in the same session: while one is
        // under way both tests can be true, and stopping the session alone would end one step
        // instead of the mend.
        if (cardMendRun->isActive())
        {
            startButton->setButtonText (juce::translate ("Stopping"));
            cardMendRun->stop();
        }
        else if (session.isRunning())
            stopConversion();
        else
            startConversion();
    }
    else if (button == previewButton.get())
        startPreview();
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
        // The dropped folders have to go with the text, or the next run would still be given
        // folders whose files are no longer listed.
        inputFilesEditor->clear();
        droppedFolders.clear();
        infoLabel->setText (juce::translate ("The list is empty"), juce::dontSendNotification);
    }
    else if (button == outputFolderButton.get())
    {
        showOutputMenu();
    }
    else if (button == overrideToggle.get())
    {
        // The old output is always replaced; the toggle is kept hidden and does nothing.
    }
    else if (button == addFilesButton.get())
    {
        chooseFilesToAdd();
    }
    else if (button == onlyNewAndChangedToggle.get() && !session.isRunning())
    {
        // Passed on only between runs. showRunningLook also disables the toggle, and the test
        // above covers a click that arrives while a run is on.
        session.setOnlyNewAndChangedFiles (onlyNewAndChangedToggle->getToggleState());
    }
}

// The sample rate, bit depth and channel boxes also report here but need no branch: nothing is
// stored when they change, and getChoices reads them when their values are needed.
void MainContentComponent::comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (comboBoxThatHasChanged == productCombo.get())
        updateProductGain();
    else if (comboBoxThatHasChanged == jobsBox.get() && !session.isRunning())
        session.setNumJobs (jobsBox->getSelectedId());
    else if (comboBoxThatHasChanged == loudnessBox.get() && !session.isRunning())
        loudnessChosen();
}

//==============================================================================
void MainContentComponent::updateProductGain()
{
    // The preset is looked up by its displayed name, not its item id. A name that find does not
    // know falls back to the first preset, so the preset list must never be empty.
    const auto* found = DevicePreset::find (productCombo->getText().trim());
    const auto& preset = found != nullptr ? *found : DevicePreset::all().front();

    gainSlider->setVisible (preset.hasGain);
    gainLabel->setVisible (preset.hasGain);
    gainUnitLabel->setVisible (preset.hasGain);

    // Set even for presets without a gain, so that a value left by the previous preset does not
    // stay behind in the hidden slider and reach getChoices.
    gainSlider->setValue (preset.gainDecibels, juce::sendNotificationAsync);
    // These are positions in the boxes, not item ids or bit counts, so they depend on the order in
    // which fillOptionBox added the catalogue's items. The sample rate is left as the user has it.
    bitDepthBox->setSelectedItemIndex (preset.bitIndex, juce::sendNotificationAsync);
    channelBox->setSelectedItemIndex (preset.channelIndex, juce::sendNotificationAsync);
}

ConversionChoices MainContentComponent::getChoices() const
{
    // The values are matched by position: channel, bit depth, sample rate, gain. The first three
    // are all integers, so swapping two would still compile and quietly exchange the options. A
    // box with nothing selected gives -1.
    return { channelBox->getSelectedItemIndex(),
             bitDepthBox->getSelectedItemIndex(),
             sampleRateBox->getSelectedItemIndex(),
             gainSlider->getValue() };
}

juce::String MainContentComponent::getAudioComboString() const
{
    // The arguments are worked out afresh from the widgets at each call, so a change made during a
    // run does not alter the string that run was started with.
    return session.optionArgumentsFor (getChoices());
}

void MainContentComponent::checkFFmpeg()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A mend's Stop stays usable whatever becomes of FFmpeg meanwhile.
    if (session.isRunning() || (cardMendRun != nullptr && cardMendRun->isActive()))
        return;

    // Looks again instead of trusting an earlier answer, since FFmpeg can appear or vanish while
    // the program is open; the buttons below follow the result.
    const bool found = session.findFFmpegAgain();

    // The hidden editor shows the session's path, even when nothing is there.
    ffmpegPathEditor->setText (session.getFFmpegPath());
    startButton->setEnabled (found);

    // Null during the constructor's first check, as the preview button is made later.
    if (previewButton != nullptr)
        previewButton->setEnabled (found);

    // Kept for comparison as well as display: once FFmpeg is found, the line is emptied only if it
    // still shows this very text, so a message such as "1 file added to the list" is not wiped.
    const auto missingText = ConversionReport::ffmpegMissingInfoText();

    if (!found)
        infoLabel->setText (missingText, juce::dontSendNotification);
    else if (infoLabel->getText() == missingText)
        infoLabel->setText ({}, juce::dontSendNotification);
}

//==============================================================================
void MainContentComponent::runPreparing (const RunPreparation& preparation)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Until the first file starts, the line says where the run's preparation stands.
    infoLabel->setText (ConversionReport::preparationLine (preparation), juce::dontSendNotification);
}

void MainContentComponent::fileStarted (const ConversionSession::FileReport& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    showProgress (file, false);
}

void MainContentComponent::fileProgress (const ConversionSession::FileReport& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    showProgress (file, true);
}

void MainContentComponent::inputSkipped (const ConversionCommand::SkippedInput& input)
{
    // Skipped inputs and ended files are gathered in one collection, which startConversion empties
    // and runEnded writes to the log.
    JUCE_ASSERT_MESSAGE_THREAD

    notConvertedThisRun.add (input);
}

void MainContentComponent::fileEnded (const ConversionSession::FileReport& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    notConvertedThisRun.add (file);

    // Only a converted file moves this folder, so a failure leaves the last good one in place.
    // With several files at once, the one that ends last decides.
    if (file.converted)
        lastOutputFolder = juce::File (file.progress.outputPath).getParentDirectory().getFullPathName();

    // With several jobs the line describes the whole run, so each ending changes it. With one job
    // the line names a single file, and the next start or the end of the run replaces it.
    if (session.getNumJobs() > 1)
        showProgress (file, true);
}

// The percentage flag matters only with one job; the line for several is built from the session's
// run progress and takes nothing from the file passed in.
void MainContentComponent::showProgress (const ConversionSession::FileReport& file, bool withPercentage)
{
    // One file at a time: its number, percentage and path; several: the whole run.
    const auto line = session.getNumJobs() == 1
                          ? ConversionReport::progressLine (file.progress, withPercentage)
                          : ConversionReport::runProgressLine (session.getRunProgress());
    infoLabel->setText (line, juce::dontSendNotification);
}

void MainContentComponent::runEnded (const ConversionSession::RunSummary& summary)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The conversions of a mend are one of its steps: the mend says its own end.
    if (cardMendRun->isActive())
    {
        // Returns before the widgets are released, because the mend goes on after this conversion.
        // The collected list and the desktop notice are passed over too.
        refreshLogView();
        return;
    }

    // A preview also ends as a run of the session. It is handed on here, so it writes no closing
    // line, list of failures or notification from this method.
    if (const auto preview = session.getPreview())
        return previewEnded (*preview);

    showRunningLook (false);
    const auto endText = ConversionReport::runEndText (summary);
    infoLabel->setText (endText, juce::dontSendNotification);

    // What needs the user, after the closing line: among many files, the few that failed.
    if (const auto list = notConvertedThisRun.logText(); list.isNotEmpty())
        session.getLog().append ("\n" + list);

    // Shows the closing text now instead of waiting for the next timer tick.
    refreshLogView();

    // A long run that ended while the user was elsewhere is worth telling the desktop about.
    const auto* peer = getPeer();
    // The peer is the native window and is null when the panel is not on screen; the test below
    // then counts as not focused, just like a window behind others.
    const auto seconds = session.getRunProgress().elapsedSeconds;

    // The count is added in brackets only when every input was converted in this run. If 12 files
    // were listed and 3 were already up to date, the end text is sent alone.
    if (DesktopNotification::isWanted (seconds, peer != nullptr && peer->isFocused()))
        DesktopNotification::send (
            "QevFormatConverter",
            summary.allConverted() && summary.upToDate == 0
                ? endText + " ("
                      + ConversionReport::convertedCountText (summary.converted, summary.inputs(), false)
                      + ")"
                : endText);
}

//==============================================================================
void MainContentComponent::startConversion()
{
    // FFmpeg may have gone since the window came to the front.
    if (!session.hasFFmpeg())
        checkFFmpeg();

    // Emptied before the start, so that whatever the new run reports is kept and nothing from the
    // previous run is listed again at its end.
    notConvertedThisRun.clear();

    // The widgets take their running look only if the session accepts the run; after a refusal the
    // list and the options stay open for editing.
    if (session.start (inputFilesEditor->getText(),
                       getAudioComboString(),
                       { session.getOutputFolder(), droppedFolders }))
        showRunningLook (true);

    // A refusal (no FFmpeg) has written its reason into the log.
    refreshLogView();
}

void MainContentComponent::stopConversion()
{
    // The session ends the run without blocking this thread; runEnded brings back Start.
    startButton->setButtonText (juce::translate ("Stopping"));
    session.stop();
}

void MainContentComponent::chooseFFmpegFile()
{
    // Held in a member because launchAsync returns at once: a local chooser would be destroyed at
    // the end of this method, before the user had picked anything.
    fileChooser = std::make_unique<juce::FileChooser> (juce::translate ("select Path for FFMPEG application"),
                                                       juce::File(),
                                                       "*");

    fileChooser->launchAsync (juce::FileBrowserComponent::openMode
                                  | juce::FileBrowserComponent::canSelectFiles,
                              [target = postedCallTarget] (const juce::FileChooser& chooser)
                              {
                                  // Message thread. A run that began while the chooser was
                                  // open keeps its FFmpeg.
                                  const auto path = chooser.getResult().getFullPathName();

                                  // The panel can be closed while the chooser is open, so the
                                  // target is tested before anything is reached through it.
                                  // Cancelling gives an empty path, which changes nothing.
                                  if (target != nullptr && path.isNotEmpty() && juce::File (path).exists()
                                      && !target->session.isRunning())
                                  {
                                      target->session.setFFmpegPath (path);
                                      target->ffmpegPathEditor->setText (path);
                                  }
                              });
}

void MainContentComponent::refreshLogView()
{
    // Many reports within one timer period make one refresh; the view then shows the last line.
    if (session.getLog().takeChanged())
        contentEditor->logChanged();
}

// The start button stays enabled in both states because it serves as Stop during a run. The log
// view and its copy button also stay usable, so the output can be read and copied meanwhile.
void MainContentComponent::showRunningLook (bool running)
{
    // Before the widgets go grey: a disabled widget drops the focus, and with it the
    // shortcuts, which reach the panel through the focused widget.
    if (running)
        keepTheFocusForTheRun();

    ffmpegPathEditor->setEnabled (!running);
    ffmpegPathButton->setEnabled (!running);
    startButton->setButtonText (juce::translate (running ? "Stop" : "Start"));
    inputFilesEditor->setEnabled (!running);
    clearInputButton->setEnabled (!running);
    jobsBox->setEnabled (!running);
    outputFolderButton->setEnabled (!running);
    loudnessBox->setEnabled (!running);
    onlyNewAndChangedToggle->setEnabled (!running);
    previewButton->setEnabled (!running);

    // The reverse of the order at the start: a disabled widget cannot take the keyboard focus, so
    // the widgets are enabled before it is given back.
    if (!running)
        giveTheFocusBackAfterTheRun();
}

void MainContentComponent::fillOptionBox (juce::ComboBox& box, const char* group)
{
    box.clear();

    // The ids come from the catalogue and need not follow the order of the list. JUCE requires
    // them to be unique within the box and not 0.
    for (const auto& item : OptionCatalogue::items (session.getCatalogue(), group))
        box.addItem (item.label, item.itemId);

    // The default is a position, not an id: index 1 selects the second item whatever its id. The
    // notification waits for the message loop, so during construction no handler runs while other
    // widgets are still missing.
    box.setSelectedItemIndex (OptionCatalogue::defaultIndex (session.getCatalogue(), group),
                              juce::sendNotificationAsync);
}
