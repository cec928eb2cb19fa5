#pragma once

#include "LogView.h"
#include "OutputLog.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_myModule/juce_myModule.h>
#include <atomic>
#include <rapidjson/document.h>

//==============================================================================
/**
    The main window's only panel: the input list, the output log, the option boxes, the
    device preset and the Start button.

    Built like a GUI-editor component: every widget is created in the constructor, owned
    here and placed in resized() with absolute coordinates. The panel is the file drop
    target of the window; it owns the FFmpeg helper (and through it the command runner)
    and listens to it.

    Tests reach the widgets and members through the friend MainContentComponentTestAccess,
    which each test defines for itself.
*/
class MainContentComponent : public juce::Component,
                             public juce::FileDragAndDropTarget,
                             public juce::MultiTimer,
                             public juce::FFMpegHelperRunnerListener,
                             public juce::Button::Listener,
                             public juce::ComboBox::Listener
{
public:
    //==============================================================================
    /** Sets up the per-user data folder, creates the widgets, loads the option catalogue
        and selects the "Vozazi" preset, which takes effect asynchronously. Message thread.
    */
    MainContentComponent();

    /** Writes the current choices into "config.json", then tears the panel down. */
    ~MainContentComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Called by ffmpegHelper on the "CommandRunnerThread" for each of its reports: shows
        the progress line and logs each file's start and verdict. Never touches a widget
        itself; widget changes are posted to the message thread.
    */
    void ffMessageUpdate (juce::String message, void* data, int size) override;

    /** Message thread: drags are accepted only while no conversion runs. */
    bool isInterestedInFileDrag (const juce::StringArray& files) override;

    /** Message thread: appends the dropped audio files (and folders' audio files). */
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Message thread: timer 0, every 100 ms, appends what is new in the log to the log
        view and scrolls it to the last line.
    */
    void timerCallback (int timerID) override;

    /** Message thread: Start or Stop (decided by whether the runner thread runs), copy
        the log, choose the FFmpeg file, clear the list, add files through a chooser.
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

    /** The FFmpeg arguments for the selected channel layout, bit depth, sample rate and
        gain, joined by single blanks, e.g. -ac 1 -acodec pcm_s16le -ar 44100 -af
        "volume=0.0dB". A choice without a code adds nothing.
    */
    juce::String getAudioComboString() const;

    /** Shows text in the progress line; callable from any thread. */
    void setInfoLabel (juce::String text);

    /** The two values setStatus() takes. */
    enum RunStatus
    {
        statusRunStarted = 1,
        statusRunEnded = 2
    };

    /** statusRunStarted: posts the running look and empties the log. statusRunEnded: posts
        the idle look and reports the end of the run in the progress line and the log, as
        a failure when any file of the run was not converted. Any thread.
    */
    void setStatus (int status);

    /** Appends text to the output log; any thread. */
    void addToContentEditor (const juce::String& text);

    /** Empties the output log; any thread. */
    void clearContentEditor();

    /** The quit guard: when the live panel's conversion is running, shows the
        "exit_when_running" message (without waiting for it) and returns true; returns
        false otherwise. Message thread.
    */
    static bool warnIfThreadRunning();

private:
    //==============================================================================
    bool isConversionRunning() const;
    void startConversion();
    void stopConversion();
    void copyLogToClipboard();
    void chooseFFmpegFile();
    void chooseFilesToAdd();
    void refreshLogView();
    void postRunningLook (bool running);
    void fillOptionBox (juce::ComboBox& box, const char* group);
    void saveChoices();

    static MainContentComponent* livePanel;

    //==============================================================================
    /** The log of the current or last run: the runner thread writes it, the log view
        shows it and Copy Output Log copies it.
    */
    OutputLog outputLog;

    /** Set on the runner thread when a file of the current run fails, and by Stop. */
    std::atomic<bool> someFileNotConverted{ false };

    /** Held by the closures posted from the runner thread, which may still be waiting in the
        message loop when the panel goes. Made here, on the message thread, so that the
        runner thread only ever copies it.
    */
    const juce::Component::SafePointer<MainContentComponent> postedCallTarget{ this };

    /** The open file chooser, kept until its callback has run; a new one replaces it. */
    std::unique_ptr<juce::FileChooser> fileChooser;

    juce::FFMpegHelper ffmpegHelper;
    rapidjson::Document optionDocument;

    std::unique_ptr<juce::ComboBox> productCombo;
    std::unique_ptr<juce::Label> productLabel;
    std::unique_ptr<juce::Slider> gainSlider;
    std::unique_ptr<juce::Label> gainLabel;
    std::unique_ptr<juce::Label> gainUnitLabel;
    std::unique_ptr<juce::TextButton> startButton;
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

    friend class MainContentComponentTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
