#pragma once

#include "AddFilesChooser.h"
#include "CardMendRun.h"
#include "ConversionSession.h"
#include "NotConvertedList.h"
#include "LogView.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The main window's only panel: the input list, the output log, the option boxes, the
    device preset and the Start button.

    Built like a GUI-editor component: every widget is created in the constructor, owned
    here and placed in resized() with absolute coordinates. The panel is the file drop
    target of the window and a view of the conversion session it is given: it maps the
    widgets to the session's calls and the session's events back to the widgets. The run
    itself (queue, threads, log, catalogue) lives in the session.

    Tests reach the widgets and members through the friend MainContentComponentTestAccess,
    which each test defines for itself.
*/
class MainContentComponent : public juce::Component,
                             public juce::FileDragAndDropTarget,
                             public juce::MultiTimer,
                             private ConversionSession::Listener,
                             public juce::Button::Listener,
                             public juce::ComboBox::Listener,
                             private juce::KeyListener,
                             private juce::FocusChangeListener
{
public:
    //==============================================================================
    /** Creates the widgets, fills the option boxes from the session's catalogue and
        selects the "Vozazi" preset, which takes effect asynchronously. The session must
        outlive the panel. Message thread.
    */
    explicit MainContentComponent (ConversionSession& sessionToShow);

    /** Has the session remember the current choices, then tears the panel down. */
    ~MainContentComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Message thread: Ctrl+O adds files, Ctrl+Enter starts or stops, Ctrl+Shift+C copies
        the log, wherever the keyboard focus is inside the panel.
    */
    bool keyPressed (const juce::KeyPress& key) override;
    /** Message thread: the ring around the focused control. */
    void paintOverChildren (juce::Graphics& g) override;

    /** Message thread: drags are accepted only while no conversion runs. */
    bool isInterestedInFileDrag (const juce::StringArray& files) override;

    /** Message thread: appends the dropped audio files (and folders' audio files). */
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Message thread: timer 0, every 100 ms, appends what is new in the log to the log
        view and scrolls it to the last line.
    */
    void timerCallback (int timerID) override;

    /** Message thread: Start or Stop (decided by whether the session runs), copy the log,
        choose the FFmpeg file, clear the list, add files through a chooser.
    */
    void buttonClicked (juce::Button* button) override;

    /** Message thread: a change of productCombo applies its preset; other boxes are read
        only when Start is pressed.
    */
    void comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged) override;

    //==============================================================================
    /** Applies the preset shown in productCombo: "Vozazi" shows the gain controls, sets
        -20 dB, the third bit depth and the second channel layout; any other preset hides
        them and sets 0 dB, the first bit depth and the first channel layout. The sample
        rate is left alone.
    */
    void updateProductGain();

    /** Message thread: looks for FFmpeg again when it is missing (the window came to the
        front, or Start was pressed): enables Start once it is there, and says in the info
        line how to get it while it is not.
    */
    void checkFFmpeg();

    /** The choices the option boxes and the gain slider show now. */
    ConversionChoices getChoices() const;

    /** The FFmpeg arguments for the current choices, joined by single blanks, e.g. -ac 1
        -acodec pcm_s16le -ar 44100 -af "volume=0.0dB". A choice without a code adds nothing.
    */
    juce::String getAudioComboString() const;

    /** Message thread: reads the chosen output folder (the card) on a thread of its own
        and shows, in the log view, what a simple player would trip on there against the
        current choices. Nothing on the card changes. */
    void checkCard();

    /** Message thread: mends the chosen output folder (the card) as --fix does, on a thread
        of its own, against the current choices: its report and every step go into the log
        view. Start stops it; the panel shows the running look until it has ended. */
    void mendCard();

private:
    //==============================================================================
    /** Message thread: the session's events. */
    void runPreparing (const RunPreparation& preparation) override;
    void fileStarted (const ConversionSession::FileReport& file) override;
    void fileProgress (const ConversionSession::FileReport& file) override;
    void inputSkipped (const ConversionCommand::SkippedInput& input) override;
    void fileEnded (const ConversionSession::FileReport& file) override;
    void showProgress (const ConversionSession::FileReport& file, bool withPercentage);
    void runEnded (const ConversionSession::RunSummary& summary) override;

    void createConversionWidgets();
    void fillOptionBoxes();
    void createCardMendRun();
    // Preview (MainComponentPreview.cpp). Message thread.
    void createPreviewButton();
    void startPreview();
    void previewEnded (const RunPreview& preview);

    // The keyboard (MainComponentKeys.cpp). Message thread.
    void listenToTheKeysOfTheWidgets();
    /** Every widget's keys, before the widget's own handling. */
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    bool takeShortcut (const juce::KeyPress& key);
    void globalFocusChanged (juce::Component* focusedComponent) override;
    void keepTheFocusForTheRun();
    void giveTheFocusBackAfterTheRun();
    void parentHierarchyChanged() override;
    void createPresetWidgets();
    void createRunChoiceWidgets();
    /** "Keep the card in step" of the Output menu: on becomes off, off on. Message thread. */
    void switchKeepCardInStep();
    void setUpTextAreas();
    void showStartUpNotices();
    void selectStartUpPreset();

    void startConversion();
    void stopConversion();
    void copyLogToClipboard();
    void chooseFFmpegFile();
    /** Files, or folders, to add to the list, through the desktop's chooser. */
    void chooseFilesToAdd (bool folders = false);
    /** The list's lines that name something. */
    int listedLines() const;
    /** The Output button's menu as it stands now: where the outputs go, the folder to open,
        and the card's check and mend, offered only with a chosen folder and nothing running. */
    juce::PopupMenu outputMenu() const;
    void showOutputMenu();
    void chooseOutputFolder();
    void showOutputFolder();
    void refreshLogView();
    void showRunningLook (bool running);
    void fillOptionBox (juce::ComboBox& box, const char* group);
    void createLoudnessChoice();
    void loudnessChosen();

    //==============================================================================
    ConversionSession& session;

    /** Held by the file choosers' callbacks, which may run after the panel has gone. */
    const juce::Component::SafePointer<MainContentComponent> postedCallTarget{ this };

    /** The folders dropped since the list was last cleared: a chosen output folder keeps
        their structure. */
    juce::StringArray droppedFolders;

    /** Where the last run wrote its last converted file, for "Open the output folder". */
    juce::String lastOutputFolder;

    /** "Mend the card": made with the panel, it outlives no run of its own. */
    std::unique_ptr<CardMendRun> cardMendRun;

    /** Shows the widgets' tooltips, which name their shortcuts. */
    juce::TooltipWindow tooltipWindow;

    /** The open file chooser, kept until its callback has run; a new one replaces it. */
    std::unique_ptr<juce::FileChooser> fileChooser;
    AddFilesChooser addFilesChooser;
    /** The files of the run going on that were not converted, listed at its end. */
    NotConvertedList notConvertedThisRun;
    /** The control that had the focus when the last run began. */
    juce::Component::SafePointer<juce::Component> focusBeforeTheRun;
    /** The window the panel is in, whose keys it hears while none of its widgets has the focus. */
    juce::Component::SafePointer<juce::Component> windowOfTheKeys;

    /** The device preset box: choosing a preset applies its gain, bit depth and channels
        (updateProductGain). */
    std::unique_ptr<juce::ComboBox> productCombo;
    std::unique_ptr<juce::Label> productLabel;
    std::unique_ptr<juce::Slider> gainSlider;
    std::unique_ptr<juce::Label> gainLabel;
    std::unique_ptr<juce::Label> gainUnitLabel;
    std::unique_ptr<juce::TextButton> startButton;
    /** The log view: a LogView of the session's OutputLog, not a text editor. */
    std::unique_ptr<LogView> contentEditor;
    std::unique_ptr<juce::TextEditor> inputFilesEditor;
    std::unique_ptr<juce::TextButton> copyLogButton;
    std::unique_ptr<juce::TextEditor> ffmpegPathEditor;
    std::unique_ptr<juce::TextButton> ffmpegPathButton;
    std::unique_ptr<juce::Label> infoLabel;
    std::unique_ptr<juce::TextButton> clearInputButton;
    std::unique_ptr<juce::ComboBox> sampleRateBox;
    std::unique_ptr<juce::ComboBox> bitDepthBox;
    std::unique_ptr<juce::Label> sampleRateLabel;
    std::unique_ptr<juce::Label> bitDepthLabel;
    std::unique_ptr<juce::Label> bitUnitLabel;
    std::unique_ptr<juce::ComboBox> channelBox;
    std::unique_ptr<juce::Label> channelLabel;
    std::unique_ptr<juce::Label> hzUnitLabel;
    std::unique_ptr<juce::ToggleButton> overrideToggle;
    std::unique_ptr<juce::ImageButton> addFilesButton;
    std::unique_ptr<juce::TextButton> outputFolderButton;
    std::unique_ptr<juce::Label> jobsLabel;
    std::unique_ptr<juce::ComboBox> jobsBox;
    std::unique_ptr<juce::ToggleButton> onlyNewAndChangedToggle;
    /** What Start would do, said in the log, with nothing changed (ConversionSession::preview). */
    std::unique_ptr<juce::TextButton> previewButton;
    /** Loudness matching: off, each file, each folder as an album (MainComponentLoudness). */
    std::unique_ptr<juce::Label> loudnessLabel;
    std::unique_ptr<juce::ComboBox> loudnessBox;

    friend class MainContentComponentTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
