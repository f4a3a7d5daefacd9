/*
 * help_placeholder.cpp - ShowPortHelp until the message boxes and help
 * arrive (admin/msgbox.cpp): opens nothing and returns 0, as the real one
 * does when the help directory is not set.  Removed when msgbox.cpp lands.
 */
#include "../monitor/ktxmon.h"

/* ShowPortHelp - not built yet: shows nothing, returns 0. */
int ShowPortHelp(HWND window) {
    return 0;
}
