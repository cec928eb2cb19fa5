#pragma once

#include "DesktopScale.h"

/** The desktop's scale settings as this process finds them: GDK_SCALE and GDK_DPI_SCALE
    from the environment, the X resources of the display, and XSETTINGS when a settings
    daemon runs. Message thread.
*/
DesktopScale::Settings desktopScaleSettings();
