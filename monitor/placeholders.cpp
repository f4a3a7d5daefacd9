/*
 * placeholders.cpp - table slots whose routines are not built yet.
 *
 * Enumeration, DeletePort, AddPort and ConfigurePort come later; until
 * then their slots in the monitor table hold these routines, which do
 * nothing and fail with ERROR_NOT_SUPPORTED.  Each one is removed from
 * this file when its real routine arrives.
 */
#include "ktxmon.h"

/* LocalmonEnumPorts - not built yet: FALSE with ERROR_NOT_SUPPORTED. */
BOOL WINAPI LocalmonEnumPorts(LPSTR server, DWORD level, LPBYTE ports, DWORD size,
                              LPDWORD needed, LPDWORD returned) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

/* LocalmonDeletePort - not built yet: FALSE with ERROR_NOT_SUPPORTED. */
BOOL WINAPI LocalmonDeletePort(LPSTR server, HWND window, LPSTR portName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
