/*
 * Builds the windowed program in a fixed order and guards the way out of it. Start-up installs the
 * look and feel, translation and desktop scale, makes the session, then the window that holds a
 * reference to it, and last hands the launch arguments to the panel as if they had been dropped
 * there. Shutdown releases the window before the session. The close button and the system's quit
 * request both ask the session first, so a running conversion keeps the program open.
 */
#include "Application.h"
#include "DesktopScaleSettings.h"
#include "Localisation.h"
#include "MainComponent.h"
#include "OptionCatalogue.h"

bool warnIfConversionRunning (const ConversionSession& session)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (!session.isRunning())
        return false;

    // The box is asynchronous: true goes back while the message is still open. Callers simply drop
    // the quit, and the user has to ask again after the run.
    juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon,
                                                 juce::String(),
                                                 juce::translate ("exit_when_running"));
    return true;
}

double applyDesktopScale()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto& desktop = juce::Desktop::getInstance();
    const auto* mainDisplay = desktop.getDisplays().getPrimaryDisplay();
    // The display's scale already contains the global factor, so dividing it out leaves the
    // display's own. A scale of 3.0 under a global factor of 1.5 gives 2.0, and the product
    // returned when nothing is desired is 3.0 again. Without a display, 1.0 stands in.
    const auto nativeScale =
        mainDisplay != nullptr ? mainDisplay->scale / (double) desktop.getGlobalScaleFactor() : 1.0;
    const auto desired = DesktopScale::scaleFor (desktopScaleSettings());

    // A desktop that says nothing leaves JUCE's own guess alone.
    if (!desired.has_value())
        return nativeScale * desktop.getGlobalScaleFactor();

    desktop.setGlobalScaleFactor ((float) DesktopScale::globalScaleFor (*desired, nativeScale));
    return *desired;
}

//==============================================================================
void WindowSizeLimits::setLogicalSizeLimits (int minimumWidth,
                                             int minimumHeight,
                                             int maximumWidth,
                                             int maximumHeight)
{
    logical.setSizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);

    // At a global factor of 1.5, a minimum of 400 x 390 is reported as 600 x 585 while logical
    // keeps 400 x 390. The factor is read once, so a later change of scale needs another call.
    const auto scale = (double) juce::Desktop::getInstance().getGlobalScaleFactor();
    setSizeLimits (juce::roundToInt (minimumWidth * scale),
                   juce::roundToInt (minimumHeight * scale),
                   juce::roundToInt (maximumWidth * scale),
                   juce::roundToInt (maximumHeight * scale));
}

void WindowSizeLimits::checkBounds (juce::Rectangle<int>& bounds,
                                    const juce::Rectangle<int>& previousBounds,
                                    const juce::Rectangle<int>& limits,
                                    bool isStretchingTop,
                                    bool isStretchingLeft,
                                    bool isStretchingBottom,
                                    bool isStretchingRight)
{
    // The bounds are logical pixels, so the inherited, scaled limits must not be used: at a factor
    // of 1.5 they would stop the window at a width of 600 instead of 400.
    logical.checkBounds (bounds,
                         previousBounds,
                         limits,
                         isStretchingTop,
                         isStretchingLeft,
                         isStretchingBottom,
                         isStretchingRight);
}

//==============================================================================
QevFormatConverterApplication::QevFormatConverterApplication() = default;

// The default is cleared only while it is still this object's; another one installed in the
// meantime stays.
QevFormatConverterApplication::~QevFormatConverterApplication()
{
    // The desktop only holds a weak reference; drop it before the look and feel goes.
    if (&juce::Desktop::getInstance().getDefaultLookAndFeel() == &lookAndFeel)
        juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
}

const juce::String QevFormatConverterApplication::getApplicationName()
{
    return JUCE_APPLICATION_NAME_STRING;
}

const juce::String QevFormatConverterApplication::getApplicationVersion()
{
    return JUCE_APPLICATION_VERSION_STRING;
}

// JUCE passes a second launch on to the first process only when this is false, so
// anotherInstanceStarted has nothing to do.
bool QevFormatConverterApplication::moreThanOneInstanceAllowed() { return true; }

void QevFormatConverterApplication::initialise (const juce::String& commandLine)
{
    juce::ignoreUnused (commandLine);

    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    // The translation must be installed before the window is built, or texts looked up during its
    // construction would miss it.
    installTranslationForUserLocale();
    applyDesktopScale();

    // Fonts made before the look and feel was installed must not keep their typeface.
    juce::Typeface::clearTypefaceCache();

    session = std::make_unique<ConversionSession> (OptionCatalogue::userDataFolder());
    mainWindow.reset (new MainWindow (getApplicationName() + " " + getApplicationVersion(), *session));

    // Files and folders named on the command line ("Open With" in a file manager) come in
    // as a drop does.
    const auto paths = inputsFromArguments (launchArguments(), juce::File::getCurrentWorkingDirectory());

    // An empty list is not passed on, so a plain start causes no drop.
    if (!paths.isEmpty())
        if (auto* panel = dynamic_cast<MainContentComponent*> (mainWindow->getContentComponent()))
            panel->filesDropped (paths, 0, 0);
}

juce::StringArray QevFormatConverterApplication::inputsFromArguments (const juce::StringArray& arguments,
                                                                      const juce::File& folder)
{
    juce::StringArray paths;

    // With the folder /data, "a.wav" becomes /data/a.wav and "/mnt/b.wav" stays as it is. A name
    // that itself begins with "-" has to be given as "./-name". Whether a path exists is not
    // checked here.
    for (const auto& argument : arguments)
        if (argument.isNotEmpty() && !argument.startsWith ("-"))
            paths.add (folder.getChildFile (argument).getFullPathName());

    return paths;
}

juce::StringArray& QevFormatConverterApplication::launchArguments()
{
    // Created on the first call and returned by reference, so what the caller writes through it is
    // what initialise reads later.
    static juce::StringArray arguments;
    return arguments;
}

void QevFormatConverterApplication::shutdown()
{
    // The panel hands its last choices to the session as it goes.
    mainWindow = nullptr;
    // Must come after the window, which holds a plain reference to the session.
    session = nullptr;
}

void QevFormatConverterApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    juce::ignoreUnused (commandLine);
}

void QevFormatConverterApplication::systemRequestedQuit()
{
    // The session is null before initialise and after shutdown; the quit then goes ahead without
    // the guard.
    if (session != nullptr && warnIfConversionRunning (*session))
        return;

    quit();
}

//==============================================================================
QevFormatConverterApplication::MainWindow::MainWindow (const juce::String& name,
                                                       ConversionSession& sessionToShow)
    : DocumentWindow (name, juce::Colours::lightgrey, DocumentWindow::allButtons)
    , session (sessionToShow)
{
    // With a native title bar, JUCE remakes the X window on every change of resizability;
    // made resizable first, the window is made once, by the switch to the native title bar.
    setResizable (true, false);
    setUsingNativeTitleBar (true);
    // The window owns the panel and, through the true, takes its own size from it.
    setContentOwned (new MainContentComponent (session), true);
    setConstrainer (&sizeLimits);
    sizeLimits.setLogicalSizeLimits (400, 390, 9999, 9999);
    // Fits the size taken from the panel into the limits, which therefore have to be set first;
    // centring then uses the result.
    setBoundsConstrained (getBounds());
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

QevFormatConverterApplication::MainWindow::~MainWindow() = default;

void QevFormatConverterApplication::MainWindow::userTriedToCloseWindow()
{
    // A refused close ends at this first check, so the later ones in closeButtonPressed and
    // systemRequestedQuit do not show the message a second time.
    if (warnIfConversionRunning (session))
        return;

    closeButtonPressed();
}

void QevFormatConverterApplication::MainWindow::closeButtonPressed()
{
    if (warnIfConversionRunning (session))
        return;

    // Outside a running application (a test constructing the window) there is nothing to quit.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void QevFormatConverterApplication::MainWindow::activeWindowStatusChanged()
{
    // The status also changes when the window loses the front; only gaining it leads to a check.
    if (isActiveWindow())
        if (auto* panel = dynamic_cast<MainContentComponent*> (getContentComponent()))
            panel->checkFFmpeg();
}
