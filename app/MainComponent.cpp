#include "MainComponent.h"
#include "ConversionCommand.h"
#include "ConversionReport.h"
#include "InputFileList.h"
#include "OptionCatalogue.h"

#include <QevResources.h>

namespace
{
const juce::Colour accentColour (0xff5bc4fd);
const juce::Colour transparent (0x00000000);

const juce::String ffmpegMissingMessage = "ffmpeg file is not exists. \nYou can download FFMPEG from:\n"
                                          "https://ffmpeg.org/download.html";

// The runner gets this long to end after its command has been killed.
constexpr int stopTimeoutMs = 2000;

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
    box.setEditableText (false);
    box.setJustificationType (juce::Justification::centredLeft);
    box.setTextWhenNothingSelected ({});
    box.setTextWhenNoChoicesAvailable ({});
}
} // namespace

MainContentComponent* MainContentComponent::livePanel = nullptr;

//==============================================================================
MainContentComponent::MainContentComponent()
{
    const auto dataFolder = OptionCatalogue::userDataFolder();
    dataFolder.createDirectory();
    juce::ConfigLoader::fullpath = dataFolder.getFullPathName() + "/";

    startButton.reset (new juce::TextButton ("new button"));
    addAndMakeVisible (startButton.get());
    startButton->setButtonText (juce::translate ("Start"));
    startButton->addListener (this);
    startButton->setColour (juce::TextButton::buttonColourId, accentColour);

    contentEditor.reset (new LogView ("new text editor", outputLog));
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

    overrideToggle->setVisible (false);
    ffmpegPathButton->setVisible (false);
    ffmpegPathEditor->setVisible (false);

    // The path stays in the hidden editor even when nothing is there: Start reads it.
    const auto& ffmpegPath = ffmpegHelper.ffmpegPath;
    ffmpegPathEditor->setText (ffmpegPath);

    if (!juce::File::isAbsolutePath (ffmpegPath) || !juce::File (ffmpegPath).exists())
        startButton->setEnabled (false);

    OptionCatalogue::load (optionDocument);
    fillOptionBox (*sampleRateBox, OptionCatalogue::sampleRateGroup);
    fillOptionBox (*channelBox, OptionCatalogue::channelGroup);
    fillOptionBox (*bitDepthBox, OptionCatalogue::bitGroup);

    ffmpegHelper.addListener (this);

    productCombo.reset (new juce::ComboBox ("product combo"));
    addAndMakeVisible (productCombo.get());
    productCombo->setEditableText (false);
    productCombo->setJustificationType (juce::Justification::centredLeft);
    productCombo->setTextWhenNothingSelected (juce::translate ("preset"));
    productCombo->addItem ("default", 1);
    productCombo->addItem ("Vozazi", 2);
    productCombo->addListener (this);
    productCombo->setColour (juce::ComboBox::backgroundColourId, transparent);

    productLabel.reset (new juce::Label ("product label", juce::translate ("preset")));
    addAndMakeVisible (productLabel.get());
    setUpLabel (*productLabel, 15.0f, juce::Justification::centredRight);

    gainSlider.reset (new juce::Slider ("gain slider"));
    addAndMakeVisible (gainSlider.get());
    gainSlider->setRange (-24.0, 0.0, 0.01);
    gainSlider->setValue (0.0, juce::sendNotificationAsync);
    gainSlider->setSliderStyle (juce::Slider::LinearHorizontal);
    gainSlider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 24);
    gainSlider->setColour (juce::Slider::rotarySliderFillColourId, accentColour);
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
    inputFilesEditor->setFont (juce::Font (18.0f, juce::Font::plain));

    setSize (800, 680);

    inputFilesEditor->setTextToShowWhenEmpty (juce::translate ("you can drag audio file to here"),
                                              juce::Colours::grey);
    contentEditor->setTextToShowWhenEmpty (juce::translate ("output log"), juce::Colours::grey);

    startTimer (0, 100);

    livePanel = this;

    // Applied when the message loop delivers the change, after the window is shown.
    productCombo->setSelectedId (2, juce::sendNotificationAsync);
}

MainContentComponent::~MainContentComponent()
{
    saveChoices();

    if (livePanel == this)
        livePanel = nullptr;

    // The runner thread reports to this panel; it must not do so while the widgets and the
    // log lock go. The kill ends the command at once; a rewrite under way gives up between
    // blocks, so this wait is short, and it is never cut off by ending the thread by force.
    ffmpegHelper.runner.stopRunning (-1);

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
void MainContentComponent::ffMessageUpdate (juce::String message, void* data, int size)
{
    juce::ignoreUnused (data, size);
    const auto& progress = ffmpegHelper.progress;

    if (message == "start item")
    {
        setInfoLabel (ConversionReport::progressLine (progress, false));
        addToContentEditor (ConversionReport::startItemLogText (progress));
    }
    else if (message == "time" || message == "duration")
    {
        setInfoLabel (ConversionReport::progressLine (progress, true));
    }
    else if (message == "end item")
    {
        const bool converted = ConversionReport::fileWasConverted (progress);
        addToContentEditor (ConversionReport::endItemLogText (progress, converted));

        if (!converted)
            someFileNotConverted = true;
    }
    else if (message == "end")
    {
        setStatus (statusRunEnded);
    }
}

bool MainContentComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    juce::ignoreUnused (files);
    return !isConversionRunning();
}

void MainContentComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    juce::ignoreUnused (x, y);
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
        if (isConversionRunning())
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

    gainSlider->setValue (vozazi ? -20.0 : 0.0, juce::sendNotificationAsync);
    bitDepthBox->setSelectedItemIndex (vozazi ? 2 : 0, juce::sendNotificationAsync);
    channelBox->setSelectedItemIndex (vozazi ? 1 : 0, juce::sendNotificationAsync);
}

juce::String MainContentComponent::getAudioComboString() const
{
    const std::pair<const char*, const juce::ComboBox*> choices[] = {
        { OptionCatalogue::channelGroup, channelBox.get() },
        { OptionCatalogue::bitGroup, bitDepthBox.get() },
        { OptionCatalogue::sampleRateGroup, sampleRateBox.get() },
    };

    juce::StringArray arguments;

    for (const auto& [group, box] : choices)
    {
        const auto code = OptionCatalogue::codeAt (optionDocument, group, box->getSelectedItemIndex());

        if (code.isNotEmpty())
            arguments.add (code);
    }

    arguments.add (juce::String::formatted ("-af \"volume=%.1fdB\"", gainSlider->getValue()));
    return arguments.joinIntoString (" ");
}

void MainContentComponent::setInfoLabel (juce::String text)
{
    juce::Timer::callAfterDelay (1,
                                 [target = postedCallTarget, text]
                                 {
                                     if (target != nullptr)
                                         target->infoLabel->setText (text, juce::dontSendNotification);
                                 });
}

void MainContentComponent::setStatus (int status)
{
    if (status == statusRunStarted)
    {
        postRunningLook (true);
        clearContentEditor();
    }
    else if (status == statusRunEnded)
    {
        postRunningLook (false);

        // A stopped run counts too: its killed file and the ones still queued are not converted.
        if (someFileNotConverted)
        {
            setInfoLabel (juce::translate ("file_not_converted"));
            addToContentEditor ("\n\n" + juce::translate ("file_not_converted") + "\n");
        }
        else
        {
            setInfoLabel (juce::translate ("all done"));
            addToContentEditor (juce::translate ("done_string"));
        }
    }
}

void MainContentComponent::addToContentEditor (const juce::String& text) { outputLog.append (text); }

void MainContentComponent::clearContentEditor() { outputLog.clear(); }

bool MainContentComponent::warnIfThreadRunning()
{
    if (livePanel == nullptr || !livePanel->isConversionRunning())
        return false;

    juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon,
                                                 juce::String(),
                                                 juce::translate ("exit_when_running"));
    return true;
}

//==============================================================================
bool MainContentComponent::isConversionRunning() const { return ffmpegHelper.runner.isThreadRunning(); }

void MainContentComponent::startConversion()
{
    const auto ffmpegFile = ffmpegPathEditor->getText();

    if (!juce::File::isAbsolutePath (ffmpegFile) || !juce::File (ffmpegFile).exists())
    {
        clearContentEditor();
        addToContentEditor (juce::translate (ffmpegMissingMessage));
        refreshLogView();
        return;
    }

    setStatus (statusRunStarted);

    auto& runner = ffmpegHelper.runner;
    ConversionCommand::queueConversions (inputFilesEditor->getText(),
                                         ffmpegHelper.ffmpegPath,
                                         getAudioComboString(),
                                         runner.commandQueue);
    ffmpegHelper.progress.total = runner.commandQueue.size();
    someFileNotConverted = false;

    // Also with an empty queue: the runner then reports its start and end at once.
    runner.startThread (juce::Thread::Priority::normal);
}

void MainContentComponent::stopConversion()
{
    startButton->setButtonText (juce::translate ("Stopping"));
    someFileNotConverted = true;

    // Commands not yet started stay queued and run first at the next Start.
    // A click just after the run's end report, before its thread had ended, finds the
    // idle look already shown: it is shown again, after anything still posted.
    if (ffmpegHelper.runner.stopRunning (stopTimeoutMs))
        postRunningLook (false);
}

void MainContentComponent::copyLogToClipboard()
{
    const auto text = outputLog.getText();

    if (text.isNotEmpty())
        juce::SystemClipboard::copyTextToClipboard (text);
}

void MainContentComponent::chooseFFmpegFile()
{
    fileChooser = std::make_unique<juce::FileChooser> (juce::translate ("select Path for FFMPEG application"),
                                                       juce::File(),
                                                       "*");

    fileChooser->launchAsync (juce::FileBrowserComponent::openMode
                                  | juce::FileBrowserComponent::canSelectFiles,
                              [target = postedCallTarget] (const juce::FileChooser& chooser)
                              {
                                  const auto path = chooser.getResult().getFullPathName();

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

                                  if (target != nullptr && !paths.isEmpty())
                                      target->filesDropped (paths, 0, 0);
                              });
}

void MainContentComponent::refreshLogView()
{
    // Many reports within one timer period make one refresh; the view then shows the last line.
    if (outputLog.takeChanged())
        contentEditor->logChanged();
}

void MainContentComponent::postRunningLook (bool running)
{
    juce::Timer::callAfterDelay (1,
                                 [target = postedCallTarget, running]
                                 {
                                     if (target == nullptr)
                                         return;

                                     target->ffmpegPathEditor->setEnabled (!running);
                                     target->ffmpegPathButton->setEnabled (!running);
                                     target->startButton->setButtonText (
                                         juce::translate (running ? "Stop" : "Start"));
                                     target->inputFilesEditor->setEnabled (!running);
                                     target->clearInputButton->setEnabled (!running);
                                 });
}

void MainContentComponent::fillOptionBox (juce::ComboBox& box, const char* group)
{
    box.clear();

    for (const auto& item : OptionCatalogue::items (optionDocument, group))
        box.addItem (item.label, item.itemId);

    box.setSelectedItemIndex (OptionCatalogue::defaultIndex (optionDocument, group),
                              juce::sendNotificationAsync);
}

void MainContentComponent::saveChoices()
{
    OptionCatalogue::setDefaultIndex (optionDocument,
                                      OptionCatalogue::channelGroup,
                                      channelBox->getSelectedItemIndex());
    OptionCatalogue::setDefaultIndex (optionDocument,
                                      OptionCatalogue::bitGroup,
                                      bitDepthBox->getSelectedItemIndex());
    OptionCatalogue::setDefaultIndex (optionDocument,
                                      OptionCatalogue::sampleRateGroup,
                                      sampleRateBox->getSelectedItemIndex());

    // Without a data folder there is nowhere to save; the next start uses the embedded catalogue.
    if (juce::File::isAbsolutePath (juce::ConfigLoader::fullpath))
        OptionCatalogue::writeFileAtomically (
            juce::File (juce::ConfigLoader::fullpath + OptionCatalogue::fileName),
            OptionCatalogue::serialise (optionDocument));
}
