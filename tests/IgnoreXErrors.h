#pragma once

#include <dlfcn.h>

namespace qevtest
{
/** Makes Xlib ignore X protocol errors, as JUCE does for a standalone application. A test
    or bench binary is not one, so Xlib keeps its default handler, which ends the process on
    the first error; without a window manager JUCE triggers one (BadAtom for "WM_STATE") as
    soon as a top-level window or message box appears. JUCE loads libX11 itself at run
    time, so the handler is installed the same way.
*/
inline void ignoreXErrorsLikeTheApplication()
{
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    if (auto* libX11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (::dlsym (libX11, "XSetErrorHandler")))
            setErrorHandler ([] (void*, void*) { return 0; });
}
} // namespace qevtest
