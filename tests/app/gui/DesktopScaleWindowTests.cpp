// The built program on a desktop at 100 %, 150 % and 200 %: the window and its text grow
// with the scale the desktop asks for, through every way a desktop asks, and a scale JUCE
// already applies of its own accord is not applied a second time. Each case runs on a
// fresh virtual display large enough for the window at 200 %.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
const char* const windowTitle = "QevFormatConverter 1.2.6";

/** Runs argv with the environment given, and returns its process id (0 when it did not start). */
pid_t spawn (const std::vector<std::string>& arguments,
             const juce::StringArray& environment,
             posix_spawn_file_actions_t* actions = nullptr)
{
    std::vector<char*> argv, envp;

    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));

    argv.push_back (nullptr);

    for (const auto& variable : environment)
        envp.push_back (const_cast<char*> (variable.toRawUTF8()));

    envp.push_back (nullptr);

    pid_t pid = 0;
    return ::posix_spawnp (&pid, argv[0], actions, nullptr, argv.data(), envp.data()) == 0 ? pid : 0;
}

void endProcess (pid_t pid)
{
    if (pid == 0)
        return;

    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
}

/**
    A virtual X display of its own, 2560 x 1600, that keeps what is set on it when a client
    goes (-noreset): the X resources, the work area and the settings daemon's selection.
*/
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        int fds[2];

        if (::pipe (fds) != 0)
            return;

        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init (&actions);
        ::posix_spawn_file_actions_addclose (&actions, fds[0]);
        server = spawn ({ "Xvfb",
                          "-displayfd",
                          std::to_string (fds[1]),
                          "-screen",
                          "0",
                          "2560x1600x24",
                          "-noreset",
                          "-nolisten",
                          "tcp" },
                        { "PATH=/usr/bin:/bin" },
                        &actions);
        ::posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);

        // Xvfb writes its display number and a line feed once it accepts clients; the pipe
        // must stay open until the line feed is written.
        std::string number;
        char c = 0;

        while (::read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;

        ::close (fds[0]);

        if (number.empty())
            return;

        name = ":" + juce::String (number);

        // An X error (a window larger than the screen cannot be read back) fails a check;
        // Xlib's own handler would end the test process and leave the server running.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay (name.toRawUTF8());

        if (display != nullptr)
            for (const auto* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_STATE" })
                XInternAtom (display, atom, False);
    }

    ~VirtualDisplay()
    {
        if (display != nullptr)
            XCloseDisplay (display);

        endProcess (server);
    }

    bool started() const { return display != nullptr; }

    /** What `xrdb -load` puts on the display. */
    void setResources (const char* text)
    {
        XChangeProperty (display,
                         DefaultRootWindow (display),
                         XA_RESOURCE_MANAGER,
                         XA_STRING,
                         8,
                         PropModeReplace,
                         reinterpret_cast<const unsigned char*> (text),
                         (int) std::strlen (text));
        XSync (display, False);
    }

    /** What a window manager announces; without it JUCE 7.0.5 asks nobody for a scale. */
    void setWorkArea()
    {
        const long area[] = { 0, 0, 2560, 1600 };
        XChangeProperty (display,
                         DefaultRootWindow (display),
                         XInternAtom (display, "_NET_WORKAREA", False),
                         XA_CARDINAL,
                         32,
                         PropModeReplace,
                         reinterpret_cast<const unsigned char*> (area),
                         4);
        XSync (display, False);
    }

    /** Serves integer XSETTINGS as a desktop's settings daemon does, for as long as this
        connection stays open.
    */
    void serveSettings (const std::vector<std::pair<std::string, int>>& settings)
    {
        std::vector<unsigned char> data;
        const auto add32 = [&data] (uint32_t value)
        {
            for (int i = 0; i < 4; ++i)
                data.push_back ((unsigned char) (value >> (8 * i)));
        };

        data = { 0 /* LSBFirst */, 0, 0, 0 };
        add32 (1);
        add32 ((uint32_t) settings.size());

        for (const auto& [settingName, value] : settings)
        {
            data.push_back (0); // an integer
            data.push_back (0);
            data.push_back ((unsigned char) settingName.size());
            data.push_back ((unsigned char) (settingName.size() >> 8));
            data.insert (data.end(), settingName.begin(), settingName.end());

            while (data.size() % 4 != 0)
                data.push_back (0);

            add32 (0);
            add32 ((uint32_t) value);
        }

        const auto owner = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
        const auto settingsAtom = XInternAtom (display, "_XSETTINGS_SETTINGS", False);
        XChangeProperty (display,
                         owner,
                         settingsAtom,
                         settingsAtom,
                         8,
                         PropModeReplace,
                         data.data(),
                         (int) data.size());
        XSetSelectionOwner (display, XInternAtom (display, "_XSETTINGS_S0", False), owner, CurrentTime);
        XSync (display, False);
    }

    /** The top-level window with the program's title, waiting up to 20 s for it. */
    ::Window findProgramWindow() const
    {
        for (int attempt = 0; attempt < 400; ++attempt)
        {
            ::Window rootOut = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            ::Window found = 0;

            if (XQueryTree (display, DefaultRootWindow (display), &rootOut, &parent, &children, &count) != 0)
            {
                for (unsigned int i = 0; i < count && found == 0; ++i)
                {
                    // JUCE names its windows in UTF-8, which XFetchName does not return.
                    XTextProperty windowName{};

                    if (XGetWMName (display, children[i], &windowName) != 0 && windowName.value != nullptr)
                    {
                        if (std::string (reinterpret_cast<const char*> (windowName.value), windowName.nitems)
                            == windowTitle)
                            found = children[i];

                        XFree (windowName.value);
                    }
                }

                if (children != nullptr)
                    XFree (children);
            }

            if (found != 0)
                return found;

            juce::Thread::sleep (50);
        }

        return 0;
    }

    juce::Rectangle<int> sizeOf (::Window window) const
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes (display, window, &attributes);
        return { attributes.width, attributes.height };
    }

    /** Resizes the window to 100 x 100 and returns the smallest size the window then asks a
        window manager to allow, waiting up to 5 s for it; (0, 0) when it asks none.
    */
    juce::Point<int> minimumSizeAfterResize (::Window window) const
    {
        XResizeWindow (display, window, 100, 100);
        XSync (display, False);

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            XSizeHints hints{};
            long supplied = 0;

            if (XGetWMNormalHints (display, window, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0)
                return { hints.min_width, hints.min_height };

            juce::Thread::sleep (50);
        }

        return {};
    }

    /** The height of the ink of the text in area (window pixels): from the first to the last
        row holding a dark pixel, 0 when none does.
    */
    int inkHeight (::Window window, juce::Rectangle<int> area) const
    {
        auto* image = XGetImage (display,
                                 window,
                                 area.getX(),
                                 area.getY(),
                                 (unsigned) area.getWidth(),
                                 (unsigned) area.getHeight(),
                                 AllPlanes,
                                 ZPixmap);

        if (image == nullptr)
            return -1;

        int first = -1, last = -1;

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (image, x, y);
                const auto brightness = ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff);

                if (brightness < 3 * 160)
                {
                    if (first < 0)
                        first = y;

                    last = y;
                    break;
                }
            }

        XDestroyImage (image);
        return first < 0 ? 0 : last - first + 1;
    }

    const juce::String& getName() const { return name; }

private:
    pid_t server = 0;
    juce::String name;
    Display* display = nullptr;

    JUCE_DECLARE_NON_COPYABLE (VirtualDisplay)
};

struct ScaleCase
{
    const char* what;
    const char* resources;                              // X resources, or nullptr
    const char* gdkScale;                               // GDK_SCALE, or nullptr
    std::vector<std::pair<std::string, int>> xsettings; // served when not empty
    bool workArea;                                      // as a window manager sets it
    double expectedScale;
};

struct Measured
{
    juce::Rectangle<int> size;
    juce::Point<int> minimumSize;
    int textHeight = 0;
};

/** Starts the program on a fresh display set up as c says, and measures its window. */
std::optional<Measured> measure (const ScaleCase& c, const juce::File& home)
{
    VirtualDisplay display;

    if (!display.started())
    {
        ADD_FAILURE() << "no Xvfb";
        return {};
    }

    if (c.resources != nullptr)
        display.setResources (c.resources);

    if (c.workArea)
        display.setWorkArea();

    if (!c.xsettings.empty())
        display.serveSettings (c.xsettings);

    juce::StringArray environment{ "HOME=" + home.getFullPathName(),
                                   "LANG=en_US.UTF-8",
                                   "PATH=/usr/bin:/bin",
                                   "DISPLAY=" + display.getName() };

    if (c.gdkScale != nullptr)
        environment.add (juce::String ("GDK_SCALE=") + c.gdkScale);

    const auto program = spawn ({ QEV_APP_EXECUTABLE }, environment);

    if (program == 0)
    {
        ADD_FAILURE() << "the program did not start";
        return {};
    }

    Measured measured;
    const auto window = display.findProgramWindow();

    if (window != 0)
    {
        juce::Thread::sleep (1500); // the preset arrives after the window is shown; let it paint
        measured.size = display.sizeOf (window);

        // The label of "Clear Input Files", inside the button's edge: the button stands
        // 144 from the right edge and 8 from the top, 120 x 24 (logical pixels).
        const auto scale = measured.size.getWidth() / 800.0;
        const auto button = juce::Rectangle<double> (800 - 144, 8, 120, 24) * scale;
        measured.textHeight =
            display.inkHeight (window, button.reduced (4 * scale, 3 * scale).toNearestInt());

        // A resize from outside, as by the frame: JUCE then tells the window manager the
        // smallest size it may make the window.
        measured.minimumSize = display.minimumSizeAfterResize (window);
    }
    else
    {
        ADD_FAILURE() << "no window titled " << windowTitle;
    }

    endProcess (program);
    return window != 0 ? std::optional<Measured> (measured) : std::nullopt;
}
} // namespace

TEST (DesktopScaleWindow, TheWindowAndItsTextGrowWithTheDesktopsScale)
{
    qevtest::TempFolder home;

    const ScaleCase atHundred{ "nothing said", nullptr, nullptr, {}, false, 1.0 };
    const auto unscaled = measure (atHundred, home.get());
    ASSERT_TRUE (unscaled.has_value());
    EXPECT_EQ (unscaled->size.toString(), "0 0 800 680");
    EXPECT_EQ (unscaled->minimumSize.toString(), "400, 390");
    ASSERT_GT (unscaled->textHeight, 8);

    const ScaleCase cases[] = {
        { "Xft.dpi 192 (xrdb)", "Xft.antialias:\t1\nXft.dpi:\t192\n", nullptr, {}, false, 2.0 },
        { "Xft.dpi 144 (xrdb)", "Xft.dpi:\t144\n", nullptr, {}, false, 1.5 },
        { "GDK_SCALE 2", nullptr, "2", {}, false, 2.0 },
        // JUCE takes this factor of its own accord when a window manager runs: counted once.
        { "XSETTINGS as GNOME at 200 %, with a window manager",
          "Xft.dpi:\t192\n",
          nullptr,
          { { "Gdk/WindowScalingFactor", 2 }, { "Xft/DPI", 192 * 1024 } },
          true,
          2.0 },
        { "KDE at 200 %: GDK_SCALE 2 and Xft.dpi 192 are one factor", "Xft.dpi:\t192\n", "2", {}, true, 2.0 },
    };

    for (const auto& c : cases)
    {
        const auto scaled = measure (c, home.get());
        ASSERT_TRUE (scaled.has_value()) << c.what;

        EXPECT_EQ (scaled->size.toString(),
                   (juce::Rectangle<double> (800, 680) * c.expectedScale).toNearestInt().toString())
            << c.what;
        EXPECT_EQ (scaled->minimumSize.toString(),
                   (juce::Point<double> (400, 390) * c.expectedScale).roundToInt().toString())
            << c.what;

        const auto textRatio = scaled->textHeight / (double) unscaled->textHeight;
        EXPECT_NEAR (textRatio, c.expectedScale, 0.15 * c.expectedScale)
            << c.what << ": text " << scaled->textHeight << " px against " << unscaled->textHeight;
    }
}
