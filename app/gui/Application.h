#pragma once

#include "ConversionSession.h"
#include "QevLookAndFeel.h"

/** The quit guard: while the session runs, shows the "exit_when_running" message (without
    waiting for it) and returns true; returns false otherwise. Message thread.
*/
bool warnIfConversionRunning (const ConversionSession& session);

/** Sets JUCE's global scale so that windows come out at the scale the desktop asks for
    (DesktopScale::scaleFor), counting what JUCE applies of its own accord only once; does
    nothing when the desktop says nothing. Returns the scale windows now get. Message
    thread, before the first window is made.
*/
double applyDesktopScale();

//==============================================================================
/**
    Keeps a window between size limits in logical pixels, at any desktop scale. JUCE 7.0.5
    on X11 hands the window manager the limits times the display's own scale but leaves out
    the global scale (applyDesktopScale), so the frame would let the window shrink below
    its smallest layout. The limits this constrainer reports are therefore the logical ones
    times the global scale at the time they are set, while its checks, which JUCE makes in
    logical pixels, use the logical ones. Message thread.
*/
class WindowSizeLimits : public juce::ComponentBoundsConstrainer
{
public:
    void setLogicalSizeLimits (int minimumWidth, int minimumHeight, int maximumWidth, int maximumHeight);

    void checkBounds (juce::Rectangle<int>& bounds,
                      const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits,
                      bool isStretchingTop,
                      bool isStretchingLeft,
                      bool isStretchingBottom,
                      bool isStretchingRight) override;

private:
    juce::ComponentBoundsConstrainer logical;
};

//==============================================================================
/**
    The application object: installs the look and feel and the translation for the
    user's locale, scales to the desktop, owns the conversion session and hands it to the one main window, and
    refuses to quit while a conversion runs. Everything here runs on the message thread.
*/
class QevFormatConverterApplication : public juce::JUCEApplication
{
public:
    QevFormatConverterApplication();
    ~QevFormatConverterApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    /** The files and folders named by command-line arguments ("Open With" in a file
        manager), made absolute against folder; options (starting with "-") are left out.
    */
    static juce::StringArray inputsFromArguments (const juce::StringArray& arguments,
                                                  const juce::File& folder);

    /** The program's arguments as path texts (juce::PathText), so that a name that is no
        UTF-8 text keeps its bytes. Set by main before the application starts; JUCE's own
        copy of the arguments would read such a name as another one.
    */
    static juce::StringArray& launchArguments();

    /** Quits unless a conversion is running (then the user is warned instead). */
    void systemRequestedQuit() override;

    //==============================================================================
    /** The one top-level window; its content is the main panel. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        /** Creates the main panel, a view of session, as content, 800 x 680, centred,
            resizable by its frame between 400 x 390 and 9999 x 9999 (logical pixels, at
            the desktop's scale), and shows the window. The session must outlive the
            window.
        */
        MainWindow (const juce::String& name, ConversionSession& session);
        ~MainWindow() override;

        /** The user clicked the close button: goes on only when no conversion runs. */
        void userTriedToCloseWindow() override;

        /** Asks the application to quit unless a conversion runs. */
        void closeButtonPressed() override;

        /** Message thread: back at the front, the panel looks for a newly installed FFmpeg. */
        void activeWindowStatusChanged() override;

    private:
        ConversionSession& session;
        WindowSizeLimits sizeLimits;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    QevLookAndFeel lookAndFeel;
    std::unique_ptr<ConversionSession> session;
    std::unique_ptr<MainWindow> mainWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QevFormatConverterApplication)
};
