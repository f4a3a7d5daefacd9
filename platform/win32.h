/*
 * win32.h - the one platform header of the system's code.
 *
 * On the windows target it pulls in the real Windows headers (mingw-w64's)
 * for exactly the areas the monitor uses.  On the host it pulls in our own
 * declarations of the same subset, with the same names, types and values,
 * implemented over Linux in platform/, one folder per DLL.  Either way it finishes with
 * the Windows 95 monitor table, which neither set of headers declares.
 */
#ifndef KTX_WIN32_H
#define KTX_WIN32_H

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winspool.h>
#include <winsock.h>
#include <winnetwk.h>
#include <commctrl.h>
#else
#include "core/w32base.h"
#include "kernel32/w32kernel.h"
#include "advapi32/w32reg.h"
#include "user32/w32user.h"
#include "comctl32/w32commctrl.h"
#include "wsock32/w32sock.h"
#include "winspool/w32spool.h"
#include "mpr/w32net.h"
#endif

#include "monitor95.h"

#endif /* KTX_WIN32_H */
