/*
 * placeholders.cpp - table slots whose routines are not built yet.
 *
 * AddPort and ConfigurePort come later; until then their slots in the
 * monitor table hold these routines, which do nothing and fail with
 * ERROR_NOT_SUPPORTED.  Each one is removed from this file when its real
 * routine arrives.
 */
#include "ktxmon.h"

/* LocalmonAddPort - not built yet: FALSE with ERROR_NOT_SUPPORTED. */
BOOL WINAPI LocalmonAddPort(LPSTR server, HWND window, LPSTR monitorName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

/* LocalmonConfigurePort - not built yet: FALSE with ERROR_NOT_SUPPORTED. */
BOOL WINAPI LocalmonConfigurePort(LPSTR server, HWND window, LPSTR portName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
