#include "Application.h"
#include "MainContentComponentTestAccess.h"
#include "OptionCatalogue.h"
#include "PanelTestEnvironment.h"
#include "ProcessProbe.h"
#include "QevLookAndFeel.h"

#include <QevResources.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

namespace
{
const juce::String windowTitle = "QevFormatConverter 1.2.6";

/** The smallest size, both sides of the width where the option boxes stack, the first size,
    a large screen, and the narrowest and lowest shapes. */
// 797 and 798: just below and at the width where the options stay on one row.
const juce::Point<int> sizesTheFrameAllows[] = { { 400, 390 },  { 500, 450 }, { 783, 500 }, { 784, 500 },
                                                 { 797, 500 },  { 798, 500 }, { 800, 680 }, { 1280, 1024 },
                                                 { 400, 1024 }, { 1280, 390 } };

MainContentComponent& panelOf (juce::DocumentWindow& window)
{
    auto* panel = dynamic_cast<MainContentComponent*> (window.getContentComponent());
    EXPECT_NE (panel, nullptr);
    return *panel;
}

/** The main window of a fresh session, open, the start-up preset applied. */
struct OpenedWindow
{
    OpenedWindow()
    {
        EXPECT_TRUE (qevtest::pumpUntil ([this] { return access.presetApplied(); }));
    }

    /** Gives the window a size, as the user's dragging of its frame does. */
    void resize (juce::Point<int> size)
    {
        window.setBoundsConstrained ({ window.getX(), window.getY(), size.x, size.y });
    }

    ConversionSession session{ OptionCatalogue::userDataFolder() };
    QevFormatConverterApplication::MainWindow window{ "main window under test", session };
    MainContentComponentTestAccess access{ panelOf (window) };
};
} // namespace

//==============================================================================
TEST (MainWindow, OpensCentredAt800x680WithThePanelAsContent)
{
    PanelTestEnvironment environment;
    ConversionSession session (OptionCatalogue::userDataFolder());
    QevFormatConverterApplication::MainWindow window ("main window under test", session);

    EXPECT_EQ (window.getName(), "main window under test");
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getWidth(), 800);
    EXPECT_EQ (window.getHeight(), 680);
    EXPECT_EQ (panelOf (window).getBounds(), juce::Rectangle<int> (0, 0, 800, 680));

    const auto screenCentre =
        juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();
    EXPECT_LE (std::abs (window.getBounds().getCentreX() - screenCentre.x), 1);
    EXPECT_LE (std::abs (window.getBounds().getCentreY() - screenCentre.y), 1);

    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.findColour (juce::ResizableWindow::backgroundColourId), juce::Colours::lightgrey);

    const auto styleFlags = window.getDesktopWindowStyleFlags();
    EXPECT_NE (styleFlags & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_NE (styleFlags & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_NE (styleFlags & juce::ComponentPeer::windowHasMaximiseButton, 0);
    EXPECT_NE (styleFlags & juce::ComponentPeer::windowIsResizable, 0);

    // The X window itself was made with the frame's resize handles, not only asked for them.
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_NE (peer->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar, 0);
    EXPECT_NE (peer->getStyleFlags() & juce::ComponentPeer::windowIsResizable, 0);
}

TEST (MainWindow, ResizesByItsFrameWithinItsLimits)
{
    PanelTestEnvironment environment;
    ConversionSession session (OptionCatalogue::userDataFolder());
    QevFormatConverterApplication::MainWindow window ("main window under test", session);
    MainContentComponentTestAccess access (panelOf (window));

    EXPECT_TRUE (window.isResizable());
    EXPECT_FALSE (window.isKioskMode());

    auto* constrainer = window.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 400);
    EXPECT_EQ (constrainer->getMinimumHeight(), 390);
    EXPECT_EQ (constrainer->getMaximumWidth(), 9999);
    EXPECT_EQ (constrainer->getMaximumHeight(), 9999);

    window.setBoundsConstrained ({ window.getX(), window.getY(), 100, 100 });
    EXPECT_EQ (window.getWidth(), 400);
    EXPECT_EQ (window.getHeight(), 390);

    // At the smallest size the list and the log share what is left and Start sits at x 240.
    EXPECT_EQ (access.panel.getBounds().getWidth(), 400);
    EXPECT_EQ (access.widget ("contentEditor")->getHeight(), 63);
    EXPECT_EQ (access.startButton().getBounds(), juce::Rectangle<int> (240, 350, 144, 24));

    window.setBoundsConstrained ({ window.getX(), window.getY(), 900, 680 });
    EXPECT_EQ (access.startButton().getX(), 740);
    EXPECT_EQ (access.widget ("clearInputButton")->getX(), 756);
}

// Every shown widget lies inside the window and apart from every other, at every size the
// frame allows; at 800 x 680 everything stands where it always stood, the log above the
// info line.
TEST (MainWindow, NothingOverlapsAtAnyAllowedSize)
{
    PanelTestEnvironment environment;
    OpenedWindow opened;
    auto& access = opened.access;

    for (const auto size : sizesTheFrameAllows)
    {
        opened.resize (size);
        const auto panelBounds = access.panel.getLocalBounds();
        ASSERT_EQ (panelBounds.getWidth(), size.x);

        std::vector<MainContentComponentTestAccess::Widget> shown;
        for (const auto& w : access.widgets())
            if (w.component->isVisible())
                shown.push_back (w);

        for (size_t i = 0; i < shown.size(); ++i)
        {
            const auto bounds = shown[i].component->getBounds();
            EXPECT_TRUE (panelBounds.contains (bounds))
                << shown[i].member << " " << bounds.toString() << " at " << size.toString();
            EXPECT_GE (bounds.getWidth(), 24) << shown[i].member << " at " << size.toString();

            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE (bounds.intersects (shown[j].component->getBounds()))
                    << shown[i].member << " " << bounds.toString() << " and " << shown[j].member << " "
                    << shown[j].component->getBounds().toString() << " at " << size.toString();
        }

        EXPECT_LT (access.contentEditor().getBottom(), access.infoLabel().getY()) << size.toString();
        EXPECT_GE (access.contentEditor().getHeight(), 60) << size.toString();
    }

    opened.resize ({ 800, 680 });
    const std::pair<const char*, juce::Rectangle<int>> atStartUp[] = {
        { "infoLabel", { 16, 568, 768, 32 } },      { "productCombo", { 101, 604, 120, 24 } },
        { "productLabel", { 16, 604, 85, 24 } },    { "gainSlider", { 280, 604, 122, 24 } },
        { "previewButton", { 672, 604, 112, 24 } }, { "onlyNewAndChangedToggle", { 440, 604, 224, 24 } },
        { "startButton", { 640, 640, 144, 24 } },   { "sampleRateBox", { 224, 640, 84, 24 } },
        { "channelBox", { 550, 640, 80, 24 } },     { "inputFilesEditor", { 16, 40, 768, 217 } },
        { "contentEditor", { 16, 264, 768, 300 } }, { "copyLogButton", { 16, 640, 120, 24 } },
    };

    for (const auto& [member, bounds] : atStartUp)
        EXPECT_EQ (access.widget (member)->getBounds(), bounds) << member;
}

// Tab goes through every control the user can reach, row by row and left to right as they
// stand, in both layouts: the option row at the foot, and the rows stacked in a narrow window.
TEST (MainWindow, TabReachesEveryControlInReadingOrder)
{
    PanelTestEnvironment environment;
    OpenedWindow opened;
    auto& panel = opened.access.panel;

    // The gain is reached at its value box.
    const juce::StringArray oneOptionRow{
        "addFilesButton",   "outputFolderButton", "loudnessBox",   "jobsBox",     "clearInputButton",
        "inputFilesEditor", "contentEditor",      "productCombo",  "gainSlider",  "onlyNewAndChangedToggle",
        "previewButton",    "copyLogButton",      "sampleRateBox", "bitDepthBox", "channelBox",
        "startButton"
    };
    const juce::StringArray stackedRows{ "addFilesButton",   "jobsBox",       "clearInputButton",
                                         "inputFilesEditor", "contentEditor", "outputFolderButton",
                                         "loudnessBox",      "productCombo",  "onlyNewAndChangedToggle",
                                         "channelBox",       "gainSlider",    "sampleRateBox",
                                         "bitDepthBox",      "copyLogButton", "previewButton",
                                         "startButton" };

    for (const auto size : sizesTheFrameAllows)
    {
        opened.resize (size);
        juce::StringArray reached;

        for (auto* component : panel.createKeyboardFocusTraverser()->getAllComponents (&panel))
            for (const auto& w : opened.access.widgets())
                if (w.component == component || w.component->isParentOf (component))
                    reached.add (w.member);

        EXPECT_EQ (reached.joinIntoString (" "),
                   (size.x >= 798 ? oneOptionRow : stackedRows).joinIntoString (" "))
            << size.toString();
    }
}

// At a desktop scale of 2 (the global scale the application sets at start) the limits and
// the layout rules stay in logical pixels: the same widget bounds at every size, the same
// smallest size, and the window manager is told the smallest size in the scaled pixels.
TEST (MainWindow, AtTwiceTheDesktopScaleLimitsAndLayoutStayInLogicalPixels)
{
    PanelTestEnvironment environment;
    ConversionSession session (OptionCatalogue::userDataFolder());
    const juce::Point<int> sizes[] = { { 100, 100 }, { 400, 390 }, { 783, 500 }, { 784, 500 }, { 800, 680 } };

    const auto layoutAt = [&session, &sizes] (float scale)
    {
        juce::Desktop::getInstance().setGlobalScaleFactor (scale);
        juce::StringArray layout;

        {
            QevFormatConverterApplication::MainWindow window ("main window under test", session);
            MainContentComponentTestAccess access (panelOf (window));
            EXPECT_TRUE (qevtest::pumpUntil ([&access] { return access.presetApplied(); }));

            auto* constrainer = window.getConstrainer();
            EXPECT_EQ (constrainer->getMinimumWidth(), juce::roundToInt (400 * scale));
            EXPECT_EQ (constrainer->getMinimumHeight(), juce::roundToInt (390 * scale));

            for (const auto size : sizes)
            {
                window.setBoundsConstrained ({ window.getX(), window.getY(), size.x, size.y });
                layout.add (window.getBounds().withZeroOrigin().toString());

                for (const auto& w : access.widgets())
                    layout.add (juce::String (w.member) + " " + juce::String ((int) w.component->isVisible())
                                + " " + w.component->getBounds().toString());
            }
        }

        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        return layout;
    };

    const auto atOne = layoutAt (1.0f);
    const auto atTwo = layoutAt (2.0f);
    ASSERT_EQ (atOne.size(), atTwo.size());

    for (int i = 0; i < atOne.size(); ++i)
        EXPECT_EQ (atTwo[i], atOne[i]);

    // The smallest window is 400 x 390 logical pixels at both scales.
    EXPECT_TRUE (atTwo.contains ("0 0 400 390"));
    EXPECT_FALSE (atTwo.contains ("0 0 100 100"));
}

TEST (MainWindow, CloseRequestsWithoutARunningApplicationLeaveTheWindowAlone)
{
    PanelTestEnvironment environment;
    ConversionSession session (OptionCatalogue::userDataFolder());
    QevFormatConverterApplication::MainWindow window ("main window under test", session);
    auto& panel = panelOf (window);

    // Outside JUCE's application main there is no application to ask; nothing breaks, and
    // the window stays on the screen as it was, with its panel.
    window.userTriedToCloseWindow();
    window.closeButtonPressed();
    qevtest::pumpFor (50);

    EXPECT_TRUE (window.isShowing());
    ASSERT_NE (window.getPeer(), nullptr);
    EXPECT_FALSE (window.getPeer()->isMinimised());
    EXPECT_EQ (window.getPeer()->getBounds().getWidth(), 800);
    EXPECT_EQ (window.getPeer()->getBounds().getHeight(), 680);
    EXPECT_EQ (window.getContentComponent(), &panel);
    EXPECT_TRUE (panel.isShowing());
}

namespace
{
/** A text a widget draws, with its font and the room the look and feel gives it. */
struct ShownText
{
    juce::String owner, text;
    juce::Font font;
    juce::Rectangle<int> room;
    float minimumHorizontalScale;
};

/** The texts a shown widget and its shown children (a box's label, a slider's value) draw,
    laid out as JUCE's LookAndFeel_V4 lays them out. */
void collectShownTexts (juce::Component& component, const juce::String& owner, std::vector<ShownText>& texts)
{
    auto& lookAndFeel = component.getLookAndFeel();
    const auto w = component.getWidth(), h = component.getHeight();

    if (auto* label = dynamic_cast<juce::Label*> (&component))
    {
        texts.push_back ({ owner,
                           label->getText(),
                           lookAndFeel.getLabelFont (*label),
                           lookAndFeel.getLabelBorderSize (*label).subtractedFrom (label->getLocalBounds()),
                           label->getMinimumHorizontalScale() });
    }
    else if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&component))
    {
        // The tick box, then the text.
        const auto fontSize = juce::jmin (15.0f, (float) h * 0.75f);
        texts.push_back ({ owner,
                           toggle->getButtonText(),
                           juce::Font (fontSize),
                           toggle->getLocalBounds()
                               .withTrimmedLeft (juce::roundToInt (fontSize * 1.1f) + 10)
                               .withTrimmedRight (2),
                           0.0f });
    }
    else if (auto* button = dynamic_cast<juce::TextButton*> (&component))
    {
        // Indented from the rounded ends by at most 60 % of the font's height.
        const auto font = lookAndFeel.getTextButtonFont (*button, h);
        const auto indent =
            juce::jmin (juce::roundToInt (font.getHeight() * 0.6f), 2 + juce::jmin (w, h) / 4);
        const auto yIndent = juce::jmin (4, button->proportionOfHeight (0.3f));
        texts.push_back ({ owner,
                           button->getButtonText(),
                           font,
                           { indent, yIndent, w - 2 * indent, h - 2 * yIndent },
                           0.0f });
    }

    for (auto* child : component.getChildren())
        if (child->isVisible())
            collectShownTexts (*child, owner, texts);
}
} // namespace

// The real window on the display, as the user sees it at every size its frame allows, in
// each language: every shown widget inside the window, and every text whole, on one line
// and at most squeezed as far as JUCE squeezes before it cuts a text to "...".
TEST (MainWindow, ShowsEveryTextWholeAtEverySizeAndInEveryLanguage)
{
    PanelTestEnvironment environment;
    QevLookAndFeel lookAndFeel;
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();
    ASSERT_TRUE (lookAndFeel.hasChineseCapableTypeface()) << "fonts-wqy-microhei is missing";

    const struct
    {
        const char* language;
        TranslationTable table;
    } languages[] = {
        { "English", TranslationTable::english },
        { "Simplified Chinese", TranslationTable::simplifiedChinese },
        { "Traditional Chinese", TranslationTable::traditionalChinese },
    };

    for (const auto& language : languages)
    {
        installTranslationTable (language.table);
        OpenedWindow opened;
        auto& window = opened.window;
        auto& access = opened.access;

        for (const auto size : sizesTheFrameAllows)
        {
            opened.resize (size);
            const auto where = juce::String (language.language) + " at " + size.toString();
            ASSERT_NE (window.getPeer(), nullptr);
            EXPECT_EQ (window.getPeer()->getBounds().getWidth(), size.x) << where;
            EXPECT_EQ (window.getPeer()->getBounds().getHeight(), size.y) << where;
            EXPECT_EQ (access.panel.getScreenBounds(), window.getScreenBounds()) << where;

            std::vector<ShownText> texts;

            for (const auto& w : access.widgets())
            {
                if (!w.component->isVisible())
                    continue;

                EXPECT_TRUE (window.getScreenBounds().contains (w.component->getScreenBounds()))
                    << w.member << " " << w.component->getScreenBounds().toString() << ", " << where;
                collectShownTexts (*w.component, w.member, texts);
            }

            for (const auto& shown : texts)
            {
                const auto width = shown.font.getStringWidthFloat (shown.text.trim());
                const auto scale = shown.minimumHorizontalScale > 0.0f
                                       ? shown.minimumHorizontalScale
                                       : juce::Font::getDefaultMinimumHorizontalScaleFactor();
                EXPECT_LT (width * scale, (float) shown.room.getWidth())
                    << shown.owner << " \"" << shown.text << "\": " << width << " wide in "
                    << shown.room.getWidth() << ", " << where;
                EXPECT_LE (shown.font.getHeight(), (float) shown.room.getHeight() + 1.0f)
                    << shown.owner << " \"" << shown.text << "\", " << where;
            }
        }
    }

    installTranslationTable (TranslationTable::english);
    juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
}

//==============================================================================
class ApplicationObject : public ::testing::Test
{
protected:
    PanelTestEnvironment environment;
};

TEST_F (ApplicationObject, InitialiseInstallsLookLanguageAndWindowAndShutdownSaves)
{
    const ScopedEnvironmentVariable lcAll ("LC_ALL", "zh_TW.UTF-8");
    const ScopedEnvironmentVariable language ("LANGUAGE", ""); // the caller's own would come first

    {
        QevFormatConverterApplication application;
        EXPECT_EQ (application.getApplicationName(), "QevFormatConverter");
        EXPECT_EQ (application.getApplicationVersion(), "1.2.6");
        EXPECT_TRUE (application.moreThanOneInstanceAllowed());

        application.initialise ({});

        auto* lookAndFeel = dynamic_cast<QevLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel());
        ASSERT_NE (lookAndFeel, nullptr);
        EXPECT_TRUE (lookAndFeel->hasChineseCapableTypeface());
        EXPECT_EQ (juce::Font (15.0f).getTypefacePtr()->getName(), "WenQuanYi Micro Hei");

        EXPECT_EQ (juce::translate ("mono"), juce::String::fromUTF8 ("單聲道"));

        auto* window = dynamic_cast<QevFormatConverterApplication::MainWindow*> (
            juce::TopLevelWindow::getActiveTopLevelWindow() != nullptr
                ? juce::TopLevelWindow::getActiveTopLevelWindow()
                : juce::TopLevelWindow::getTopLevelWindow (juce::TopLevelWindow::getNumTopLevelWindows()
                                                           - 1));
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getName(), windowTitle);

        MainContentComponentTestAccess access (panelOf (*window));
        EXPECT_EQ (access.channelBox().getItemText (0), juce::String::fromUTF8 ("單聲道"));
        ASSERT_TRUE (qevtest::pumpUntil ([&access] { return access.presetApplied(); }));

        application.shutdown();
        EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
    }

    // The panel saved its choices when the window went; the look and feel is released.
    const auto saved = juce::JSON::parse (environment.configFile());
    EXPECT_EQ ((int) saved["bit"]["default"], 2);
    EXPECT_EQ ((int) saved["channel"]["default"], 1);
    EXPECT_EQ (dynamic_cast<QevLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

//==============================================================================
/**
    The built program, started as a child process on the test's X display with its own
    HOME and locale. Killed at the end if it is still running.
*/
class RunningProgram
{
public:
    RunningProgram (const juce::File& home, const char* locale)
    {
        // A desktop's window manager has made these atoms long before any program starts;
        // JUCE only looks them up. Keeping this connection open keeps them on the server.
        display = XOpenDisplay (nullptr);

        if (display != nullptr)
            for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_STATE" })
                XInternAtom (display, name, False);

        const juce::String program (QEV_APP_EXECUTABLE);
        juce::StringArray environment{ "HOME=" + home.getFullPathName(),
                                       juce::String ("LANG=") + locale,
                                       "PATH=/usr/bin:/bin" };

        // The X display, and under xvfb-run the key to it.
        for (const auto* name : { "DISPLAY", "XAUTHORITY" })
            if (const char* value = std::getenv (name))
                environment.add (juce::String (name) + "=" + juce::String::fromUTF8 (value));

        std::vector<char*> argv{ const_cast<char*> (program.toRawUTF8()), nullptr };
        std::vector<char*> envp;

        for (const auto& variable : environment)
            envp.push_back (const_cast<char*> (variable.toRawUTF8()));

        envp.push_back (nullptr);

        if (::posix_spawn (&pid, program.toRawUTF8(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid = 0;
    }

    ~RunningProgram()
    {
        if (pid != 0 && !exitStatus.has_value())
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool started() const { return pid != 0 && display != nullptr; }

    /** The id of the window with the program's title that carries this process's id, or 0.
        Waits for it to appear.
    */
    ::Window findWindow() const
    {
        const auto script =
            "for _ in $(seq 600); do\n"
            "  for id in $(xwininfo -root -tree 2>/dev/null | grep '\"QevFormatConverter 1.2.6\"' | awk '{print $1}'); do\n"
            "    if xprop -id \"$id\" _NET_WM_PID 2>/dev/null | grep -q '= "
            + juce::String (pid) + "$'; then echo \"$id\"; exit 0; fi\n"
            + "  done\n  sleep 0.05\ndone\nexit 1\n";
        juce::String output;

        if (qevtest::runShell (script, &output) != 0)
            return 0;

        // Only the id is printed, on the last line; anything before it is noise from X.
        const auto lines = juce::StringArray::fromLines (output.trim());
        return (::Window) std::strtoul (lines[lines.size() - 1].toRawUTF8(), nullptr, 16);
    }

    /** Width and height of the window, as xwininfo reports them. */
    static juce::String geometryOf (::Window window)
    {
        juce::String output;
        qevtest::runShell ("xwininfo -id 0x" + juce::String::toHexString ((juce::int64) window)
                               + " | grep -E 'Width|Height'",
                           &output);
        return output;
    }

    /** What a window manager sends when the user clicks the close button. */
    void sendCloseRequest (::Window window) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    }

    void sendSignal (int signal) const { ::kill (pid, signal); }

    /** Waits for the program to end and returns its exit status, or -1 when it was killed
        after waiting in vain for 30 seconds.
    */
    int waitForExit()
    {
        for (int i = 0; i < 3000; ++i)
        {
            int status = 0;

            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
                return *exitStatus;
            }

            juce::Thread::sleep (10);
        }

        return -1;
    }

private:
    Display* display = nullptr;
    pid_t pid = 0;
    std::optional<int> exitStatus;

    JUCE_DECLARE_NON_COPYABLE (RunningProgram)
};

/** The saved "default" of each option group, "samplerate bit channel". */
juce::String savedDefaults (const juce::File& configFile)
{
    const auto saved = juce::JSON::parse (configFile);
    return saved["samplerate"]["default"].toString() + " " + saved["bit"]["default"].toString() + " "
           + saved["channel"]["default"].toString();
}

TEST (Program, OpensItsTitledWindowAndQuitsAndSavesWhenTheWindowIsClosed)
{
    qevtest::TempFolder home;
    RunningProgram program (home.get(), "zh_CN.UTF-8");
    ASSERT_TRUE (program.started());

    const auto window = program.findWindow();
    ASSERT_NE (window, 0u) << "no window titled QevFormatConverter 1.2.6";

    const auto geometry = RunningProgram::geometryOf (window);
    EXPECT_TRUE (geometry.contains ("Width: 800")) << geometry;
    EXPECT_TRUE (geometry.contains ("Height: 680")) << geometry;

    // The close button: no conversion runs, so the program quits, saving on its way out
    // the choices of the start-up preset, which is queued before the close request.
    program.sendCloseRequest (window);
    EXPECT_EQ (program.waitForExit(), 0);

    const auto configFile = home.file (".config/QEV/QevFormatConverter/config.json");
    ASSERT_TRUE (configFile.existsAsFile());
    EXPECT_EQ (configFile.getSize(), 839);
    EXPECT_EQ (savedDefaults (configFile), "6 2 1");
}

TEST (Program, QuitsOnSigintAndReadsItsSavedChoicesAtTheNextStart)
{
    qevtest::TempFolder home;
    const auto configFile = home.file (".config/QEV/QevFormatConverter/config.json");
    configFile.getParentDirectory().createDirectory();

    // A catalogue whose sample rate default the preset does not touch.
    auto catalogue = juce::String::fromUTF8 (QevResources::config_json, QevResources::config_jsonSize);
    catalogue = catalogue.replace ("\"samplerate\":{\"default\":6", "\"samplerate\":{\"default\":3");
    ASSERT_TRUE (configFile.replaceWithText (catalogue));

    RunningProgram program (home.get(), "en_US.UTF-8");
    ASSERT_TRUE (program.started());
    ASSERT_NE (program.findWindow(), 0u);

    // SIGINT is JUCE's own way to ask a Linux program to quit.
    program.sendSignal (SIGINT);
    EXPECT_EQ (program.waitForExit(), 0);
    EXPECT_EQ (savedDefaults (configFile), "3 2 1");
}

// "Open With" and `QevFormatConverter ~/Music/*.flac`: the named files and folders are
// added to the list as a drop adds them.
TEST_F (ApplicationObject, FilesNamedOnTheCommandLineJoinTheListAsADropDoes)
{
    qevtest::TempFolder temp;
    const auto song = temp.file ("music/song.flac");
    const auto inFolder = temp.file ("music/album/track.mp3");
    const auto notAudio = temp.file ("music/notes.txt");
    for (const auto& file : { song, inFolder, notAudio })
        ASSERT_TRUE (file.create());

    const auto paths = QevFormatConverterApplication::inputsFromArguments (
        { "song.flac", "--some-option", temp.file ("music/album").getFullPathName(), "notes.txt" },
        temp.file ("music"));
    EXPECT_EQ (paths,
               juce::StringArray (song.getFullPathName(),
                                  temp.file ("music/album").getFullPathName(),
                                  notAudio.getFullPathName()));

    ConversionSession session (OptionCatalogue::userDataFolder());
    MainContentComponent panel (session);
    MainContentComponentTestAccess access (panel);
    panel.filesDropped (paths, 0, 0);

    EXPECT_EQ (juce::StringArray::fromLines (access.inputFilesEditor().getText().trim()),
               juce::StringArray (song.getFullPathName(), inFolder.getFullPathName()));
    EXPECT_EQ (access.infoLabel().getText(),
               "1 file was not added to the list: not an audio or video format");
}

// Stop on the real window: the button says "Stopping" at once, the message thread is not
// held, and Start comes back with the event that ends the run.
TEST (MainWindow, StopAnswersAtOnceAndStartComesBackWithTheEndOfTheRun)
{
    PanelTestEnvironment environment;
    qevtest::TempFolder temp;
    const auto marker = "53." + juce::String (juce::Random().nextInt ({ 100000, 999999 }));
    const auto slow = qevtest::writeScript (temp.file ("bin/ffmpeg"), "/bin/sleep " + marker + "\n");

    juce::StringArray inputs;
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
    {
        inputs.add (temp.file (name).getFullPathName());
        ASSERT_TRUE (temp.file (name).replaceWithText ("audio"));
    }

    ConversionSession session (OptionCatalogue::userDataFolder());
    session.setNumJobs (1);
    QevFormatConverterApplication::MainWindow window ("main window under test", session);
    MainContentComponentTestAccess access (panelOf (window));
    ASSERT_TRUE (qevtest::pumpUntil ([&access] { return access.presetApplied(); }));

    access.useFFmpeg (slow.getFullPathName());
    access.inputFilesEditor().setText (inputs.joinIntoString ("\n"));
    access.startButton().triggerClick();
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return !qevtest::processesWith (marker).isEmpty(); }));
    EXPECT_EQ (access.startButton().getButtonText(), "Stop");

    // The click is handled on the message thread; the button changes before any wait.
    access.panel.buttonClicked (&access.startButton());
    EXPECT_EQ (access.startButton().getButtonText(), "Stopping");
    EXPECT_TRUE (session.isRunning());

    ASSERT_TRUE (qevtest::pumpUntil ([&] { return access.startButton().getButtonText() == "Start"; }));
    EXPECT_FALSE (session.isRunning());
    EXPECT_TRUE (qevtest::processesWith (marker).isEmpty());
    EXPECT_TRUE (access.logText().contains (
        "Stopped: 2 files were not started; they are converted first at the next Start."))
        << access.logText();
    EXPECT_EQ (access.infoLabel().getText(), "Some files were not converted (0 of 3 converted, stopped)");
}

//==============================================================================
// Xlib names an event KeyPress; from here on the name is JUCE's.
#undef KeyPress

namespace
{
/** A key as the window's peer takes it from the desktop: to the focused control first. */
void press (OpenedWindow& opened, const juce::KeyPress& key)
{
    auto* peer = opened.window.getPeer();
    ASSERT_NE (peer, nullptr);
    peer->handleKeyPress (key);
}

const auto ctrl = juce::ModifierKeys::commandModifier;
} // namespace

// Space and Return click a focused button; the panel's shortcuts come first wherever the
// focus is (a focused Clear button takes Ctrl+Enter as Start, not as its own Return).
TEST (MainWindow, FocusedButtonsActOnSpaceAndReturnAndShortcutsComeFirst)
{
    PanelTestEnvironment environment;
    OpenedWindow opened;
    auto& list = opened.access.inputFilesEditor();
    auto& toggle = opened.access.onlyNewAndChangedToggle();
    opened.window.getPeer()->grabFocus();

    ASSERT_TRUE (qevtest::pumpUntil ([&] { return opened.window.getPeer()->isFocused(); }));
    // The server's word of the focus comes as an event of its own, which gives the window
    // the focus again once taken.
    qevtest::pumpUntil ([] { return false; }, 300);

    // A button's click arrives as a message of its own.
    const bool before = toggle.getToggleState();
    toggle.grabKeyboardFocus();
    ASSERT_TRUE (toggle.hasKeyboardFocus (false));
    press (opened, juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_TRUE (qevtest::pumpUntil ([&] { return toggle.getToggleState() != before; }, 2000))
        << "Space toggles";
    press (opened, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (qevtest::pumpUntil ([&] { return toggle.getToggleState() == before; }, 2000))
        << "Return toggles back";

    list.setText ("/nowhere/a.mp3");
    opened.access.clearInputButton().grabKeyboardFocus();
    press (opened, juce::KeyPress (juce::KeyPress::returnKey, ctrl, 0));
    qevtest::pumpUntil ([&] { return !opened.session.isRunning(); });
    qevtest::pumpUntil ([] { return false; }, 200);
    EXPECT_EQ (list.getText(), "/nowhere/a.mp3") << "Ctrl+Enter is Start's, not Clear's";

    opened.access.clearInputButton().grabKeyboardFocus();
    press (opened, juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_TRUE (qevtest::pumpUntil ([&] { return list.getText().isEmpty(); }, 2000)) << "Space clears";

    // Preview takes Space and Return as any button does.
    for (const auto key : { juce::KeyPress::spaceKey, juce::KeyPress::returnKey })
    {
        list.setText ("/nowhere/c.mp3");
        opened.session.getLog().clear();
        opened.access.previewButton().grabKeyboardFocus();
        ASSERT_TRUE (opened.access.previewButton().hasKeyboardFocus (false));
        press (opened, juce::KeyPress (key));
        EXPECT_TRUE (qevtest::pumpUntil (
            [&] { return opened.session.getLog().getText().startsWith ("Preview: what a run would do."); },
            5000))
            << "Preview on " << key;
        qevtest::pumpUntil ([&] { return !opened.session.isRunning(); });
    }

    // The list takes no line feed for Ctrl+Enter.
    list.setText ("/nowhere/b.mp3");
    list.grabKeyboardFocus();
    list.moveCaretToEnd();
    press (opened, juce::KeyPress (juce::KeyPress::returnKey, ctrl, 0));
    EXPECT_FALSE (list.getText().contains ("\n")) << list.getText();
    qevtest::pumpUntil ([&] { return !opened.session.isRunning(); });
}

// A run started from the keyboard greys out the list that had the focus: the focus waits on
// Stop meanwhile, and comes back to the list when the run ends, so that the shortcuts go on
// working without a click.
TEST (MainWindow, TheFocusWaitsOnStopDuringARunAndComesBackAfterIt)
{
    PanelTestEnvironment environment;
    qevtest::TempFolder temp;
    const auto song = temp.file ("song.flac");
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration=2 -y "
                                  + song.getFullPathName().quoted()),
               0);

    OpenedWindow opened;
    auto& list = opened.access.inputFilesEditor();
    opened.window.getPeer()->grabFocus();
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return opened.window.getPeer()->isFocused(); }));
    // The server's word of the focus comes as an event of its own, which gives the window
    // the focus again once taken.
    qevtest::pumpUntil ([] { return false; }, 300);

    list.setText (song.getFullPathName());
    list.grabKeyboardFocus();
    press (opened, juce::KeyPress (juce::KeyPress::returnKey, ctrl, 0));
    ASSERT_TRUE (opened.session.isRunning());
    EXPECT_TRUE (opened.access.startButton().hasKeyboardFocus (false));

    ASSERT_TRUE (qevtest::pumpUntil ([&] { return !opened.session.isRunning(); }, 60000));
    qevtest::pumpUntil ([&] { return list.hasKeyboardFocus (false); }, 2000);
    EXPECT_TRUE (list.hasKeyboardFocus (false));
    EXPECT_TRUE (list.isEnabled());
}

// With none of its controls focused (the window has just opened), the keys reach the
// window itself: the shortcuts work there all the same, and Tab begins at the first control
// in the reading order, Shift+Tab at the last.
TEST (MainWindow, WithNothingFocusedTheShortcutsWorkAndTabBeginsAtTheFirstControl)
{
    PanelTestEnvironment environment;
    OpenedWindow opened;
    opened.window.getPeer()->grabFocus();
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return opened.window.getPeer()->isFocused(); }));
    // The server's word of the focus comes as an event of its own, which gives the window
    // the focus again once taken.
    qevtest::pumpUntil ([] { return false; }, 300);

    const auto nothingFocused = [&]
    {
        juce::Component::unfocusAllComponents();
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused == nullptr || focused == &opened.window;
    };

    ASSERT_TRUE (nothingFocused());
    opened.access.inputFilesEditor().setText ("/nowhere/a.mp3");
    press (opened, juce::KeyPress (juce::KeyPress::returnKey, ctrl, 0));
    EXPECT_TRUE (opened.session.isRunning() || opened.access.infoLabel().getText().isNotEmpty())
        << "Ctrl+Enter starts";
    EXPECT_TRUE (qevtest::pumpUntil ([&] { return !opened.session.isRunning(); }, 30000));
    EXPECT_TRUE (opened.access.logText().contains ("/nowhere/a.mp3")) << opened.access.logText();

    const struct
    {
        juce::KeyPress key;
        juce::Component* reached;
    } tabs[] = {
        { juce::KeyPress (juce::KeyPress::tabKey), &opened.access.addFilesButton() },
        { juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0),
          &opened.access.startButton() },
    };

    for (const auto& tab : tabs)
    {
        ASSERT_TRUE (nothingFocused());
        press (opened, tab.key);
        EXPECT_TRUE (tab.reached->hasKeyboardFocus (false)) << tab.key.getTextDescription();
    }

    // From there Tab goes on as ever.
    press (opened, juce::KeyPress (juce::KeyPress::tabKey));
    EXPECT_TRUE (opened.access.addFilesButton().hasKeyboardFocus (false));
}
