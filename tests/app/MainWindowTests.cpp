/*
 * Tests the program's shell at three levels: the main window alone, the application object with
 * initialise() and shutdown() called by hand, and the built program run as a child process. The
 * content panel is reached through its window and inspected with a test access object. What the
 * program leaves behind is judged by the JSON file it saves. In-process tests create a
 * PanelTestEnvironment before any window, while the child process gets a temporary home folder. A
 * display is needed at every level, as real desktop windows are opened.
 */
#include "Application.h"
#include "MainContentComponentTestAccess.h"
#include "PanelTestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
const juce::String windowTitle = "QevFormatConverter 1.2.6";

// Uses EXPECT because the ASSERT macros return without a value and so do not compile in a function
// that returns a reference.
MainContentComponent& panelOf (juce::DocumentWindow& window)
{
    auto* panel = dynamic_cast<MainContentComponent*> (window.getContentComponent());
    EXPECT_NE (panel, nullptr);
    return *panel;
}
} // namespace

//==============================================================================
TEST (MainWindow, OpensCentredAt800x680WithThePanelAsContent)
{
    // Declared before the window and so destroyed after it, which matters because the panel saves
    // its choices when its window goes.
    PanelTestEnvironment environment;
    QevFormatConverterApplication::MainWindow window ("main window under test");

    EXPECT_EQ (window.getName(), "main window under test");
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getWidth(), 800);
    EXPECT_EQ (window.getHeight(), 680);
    // The native title bar lies outside the component, so the panel starts at 0, 0 and gets the
    // full size of the window.
    EXPECT_EQ (panelOf (window).getBounds(), juce::Rectangle<int> (0, 0, 800, 680));

    const auto screenCentre =
        juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();
    // One pixel of tolerance allows for the rounding when an odd size is halved.
    EXPECT_LE (std::abs (window.getBounds().getCentreX() - screenCentre.x), 1);
    EXPECT_LE (std::abs (window.getBounds().getCentreY() - screenCentre.y), 1);

    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.findColour (juce::ResizableWindow::backgroundColourId), juce::Colours::lightgrey);

    const auto styleFlags = window.getDesktopWindowStyleFlags();
    EXPECT_NE (styleFlags & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_NE (styleFlags & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_NE (styleFlags & juce::ComponentPeer::windowHasMaximiseButton, 0);
    EXPECT_NE (styleFlags & juce::ComponentPeer::windowIsResizable, 0);
}

TEST (MainWindow, ResizesByItsFrameWithinItsLimits)
{
    PanelTestEnvironment environment;
    QevFormatConverterApplication::MainWindow window ("main window under test");
    MainContentComponentTestAccess access (panelOf (window));

    EXPECT_TRUE (window.isResizable());
    EXPECT_FALSE (window.isKioskMode());

    auto* constrainer = window.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 400);
    EXPECT_EQ (constrainer->getMinimumHeight(), 390);
    EXPECT_EQ (constrainer->getMaximumWidth(), 9999);
    EXPECT_EQ (constrainer->getMaximumHeight(), 9999);

    // This call goes through the constrainer, whereas a plain setBounds would not, so 100 x 100 is
    // raised to the minimum of 400 x 390.
    window.setBoundsConstrained ({ window.getX(), window.getY(), 100, 100 });
    EXPECT_EQ (window.getWidth(), 400);
    EXPECT_EQ (window.getHeight(), 390);

    // At the smallest size the log keeps 41 pixels and Start sits at x 240.
    EXPECT_EQ (access.panel.getBounds().getWidth(), 400);
    EXPECT_EQ (access.widget ("contentEditor")->getHeight(), 41);
    EXPECT_EQ (access.startButton().getBounds(), juce::Rectangle<int> (240, 350, 144, 24));

    window.setBoundsConstrained ({ window.getX(), window.getY(), 900, 680 });
    // Start keeps a 16-pixel gap to the right edge at both widths: 240 + 144 = 384 of 400, and 740
    // + 144 = 884 of 900.
    EXPECT_EQ (access.startButton().getX(), 740);
    EXPECT_EQ (access.widget ("clearInputButton")->getX(), 756);
}

TEST (MainWindow, CloseRequestsWithoutARunningApplicationLeaveTheWindowAlone)
{
    PanelTestEnvironment environment;
    QevFormatConverterApplication::MainWindow window ("main window under test");

    // Outside JUCE's application main there is no application to ask; nothing breaks.
    window.userTriedToCloseWindow();
    window.closeButtonPressed();
    EXPECT_TRUE (window.isVisible());
}

//==============================================================================
class ApplicationObject : public ::testing::Test
{
protected:
    PanelTestEnvironment environment;
};

TEST_F (ApplicationObject, InitialiseInstallsLookLanguageAndWindowAndShutdownSaves)
{
    // Must be set before initialise(), which reads the locale once to install the translation.
    const ScopedEnvironmentVariable lcAll ("LC_ALL", "zh_TW.UTF-8");

    {
        // The inner block destroys the application before the saved file and the default look and
        // feel are examined.
        QevFormatConverterApplication application;
        EXPECT_EQ (application.getApplicationName(), "QevFormatConverter");
        EXPECT_EQ (application.getApplicationVersion(), "1.2.6");
        EXPECT_TRUE (application.moreThanOneInstanceAllowed());

        // No JUCE main loop runs the application here, so the test calls initialise() itself and
        // has to call shutdown() as well.
        application.initialise ({});

        auto* lookAndFeel = dynamic_cast<QevLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel());
        ASSERT_NE (lookAndFeel, nullptr);
        EXPECT_TRUE (lookAndFeel->hasChineseCapableTypeface());
        // A plain font resolves its typeface through the default look and feel, so the name shows
        // that the installed one is in use.
        EXPECT_EQ (juce::Font (15.0f).getTypefacePtr()->getName(), "WenQuanYi Micro Hei");

        EXPECT_EQ (juce::translate ("mono"), juce::String::fromUTF8 ("單聲道"));

        // No window may count as active, for instance when none has the focus. The last top-level
        // window is then taken, which is index 0 if there is one.
        auto* window = dynamic_cast<QevFormatConverterApplication::MainWindow*> (
            juce::TopLevelWindow::getActiveTopLevelWindow() != nullptr
                ? juce::TopLevelWindow::getActiveTopLevelWindow()
                : juce::TopLevelWindow::getTopLevelWindow (juce::TopLevelWindow::getNumTopLevelWindows()
                                                           - 1));
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getName(), windowTitle);

        MainContentComponentTestAccess access (panelOf (*window));
        // The box holds translated text, which shows that the translation was in place when the
        // panel filled it.
        EXPECT_EQ (access.channelBox().getItemText (0), juce::String::fromUTF8 ("單聲道"));
        // The preset is not applied until messages have been handled after initialise(). Shutting
        // down sooner would save choices without it, and the values checked below would not be
        // certain.
        ASSERT_TRUE (qevtest::pumpUntil ([&access] { return access.presetApplied(); }));

        // Destroys the window together with its panel, so neither the window pointer nor the
        // access object may be used afterwards.
        application.shutdown();
        EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
    }

    // The panel saved its choices when the window went; the look and feel is released.
    const auto saved = juce::JSON::parse (environment.configFile());
    EXPECT_EQ ((int) saved["bit"]["default"], 2);
    EXPECT_EQ ((int) saved["channel"]["default"], 1);
    // With the program's object released, JUCE returns its own default, and the cast gives null.
    EXPECT_EQ (dynamic_cast<QevLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

//==============================================================================
/** The built program, started as a child process on the test's X display. */
TEST (Application, OpensItsTitledWindowAndSavesTheChoicesWhenItQuits)
{
    // Becomes HOME for the child process, so the program reads and writes its settings here and
    // not in the real user's folder.
    qevtest::TempFolder home;
    const juce::File app (QEV_APP_EXECUTABLE);
    // Checked first, as a missing build would otherwise appear only as "no window" after 600 polls
    // with pauses of 0.05 seconds, at least 30 seconds in all.
    ASSERT_TRUE (app.existsAsFile());

    // The window is found by title and by the process id JUCE puts on it, so other
    // windows with the same title (tests running in parallel) do not count. SIGINT is
    // JUCE's own way to ask a Linux application to quit; the quit is queued behind the
    // start-up preset, which therefore always reaches the saved file.
    const auto script = "HOME='" + home.get().getFullPathName() + "' LANG=zh_CN.UTF-8 LC_ALL= '"
                        + app.getFullPathName() + "' >/dev/null 2>&1 &\n" + R"(pid=$!
found=
for _ in $(seq 600); do
    for id in $(xwininfo -root -tree | grep '"QevFormatConverter 1.2.6"' | awk '{print $1}'); do
        if xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$"; then found=$id; fi
    done
    [ -n "$found" ] && break
    sleep 0.05
done
[ -n "$found" ] || { kill $pid; echo "no window"; exit 1; }
xwininfo -id "$found" | grep -E 'Width|Height'
kill -INT $pid
wait $pid
echo "exit status $?"
)";

    juce::String output;
    // The shell returns 1 if no window was found. Otherwise its last command is an echo, so it
    // returns 0 even when the program failed; the program's own status has to be looked for in the
    // printed text.
    ASSERT_EQ (qevtest::runShell (script, &output), 0) << output;

    EXPECT_TRUE (output.contains ("Width: 800")) << output;
    EXPECT_TRUE (output.contains ("Height: 680")) << output;
    EXPECT_TRUE (output.contains ("exit status 0")) << output;

    const auto configFile = home.file (".config/QEV/QevFormatConverter/config.json");
    ASSERT_TRUE (configFile.existsAsFile());
    // The exact size covers the parts of the file not read below: a key or value whose length
    // changes alters it, and this number must then be updated.
    EXPECT_EQ (configFile.getSize(), 839);

    const auto saved = juce::JSON::parse (configFile);
    EXPECT_EQ ((int) saved["samplerate"]["default"], 6);
    // The same bit and channel values as after the in-process run in traditional Chinese, although
    // this run is in simplified Chinese.
    EXPECT_EQ ((int) saved["bit"]["default"], 2);
    EXPECT_EQ ((int) saved["channel"]["default"], 1);
}
