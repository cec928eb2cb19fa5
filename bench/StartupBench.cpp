// Start-up time as the user sees it: from just before the program is started to the moment
// the X server maps its window. Connects to the display and listens to the root window's
// children first, so that none of that is timed. Prints the milliseconds.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** The process id the window's owner announced, or 0 when it announced none. */
unsigned long windowProcessId (Display* display, Window window)
{
    const auto pidAtom = XInternAtom (display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, bytesAfter = 0;
    unsigned char* data = nullptr;
    unsigned long pid = 0;

    if (XGetWindowProperty (display,
                            window,
                            pidAtom,
                            0,
                            1,
                            False,
                            XA_CARDINAL,
                            &type,
                            &format,
                            &items,
                            &bytesAfter,
                            &data)
            == Success
        && data != nullptr)
    {
        if (items == 1 && format == 32)
            pid = *reinterpret_cast<unsigned long*> (data);

        XFree (data);
    }

    return pid;
}

/** Waits for a top-level window of the process to be mapped; false after timeoutMs. */
bool waitForMappedWindow (Display* display, pid_t process, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);

            if (event.type != MapNotify || event.xmap.override_redirect)
                continue;

            // Without a window manager, top-level windows are the root's own children.
            const auto pid = windowProcessId (display, event.xmap.window);

            if (pid == 0 || pid == (unsigned long) process)
                return true;
        }

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
            deadline - std::chrono::steady_clock::now());

        if (left.count() <= 0)
            return false;

        pollfd entry{ ConnectionNumber (display), POLLIN, 0 };
        ::poll (&entry, 1, (int) left.count());
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr,
                      "usage: QevStartupBench <program>\n  Prints milliseconds to the program's window.\n");
        return 2;
    }

    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "QevStartupBench: no X display\n");
        return 1;
    }

    XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
    XSync (display, False);

    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();

    if (child == 0)
    {
        ::close (ConnectionNumber (display));
        ::execl (argv[1], argv[1], static_cast<char*> (nullptr));
        ::_exit (127);
    }

    if (child < 0)
        return 1;

    const bool mapped = waitForMappedWindow (display, child, 30000);
    const auto elapsed =
        std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started);

    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
    XCloseDisplay (display);

    if (!mapped)
    {
        std::fprintf (stderr, "QevStartupBench: no window within 30 s\n");
        return 1;
    }

    std::printf ("%.2f\n", elapsed.count());
    return 0;
}
