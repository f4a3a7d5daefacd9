/*
 * enumports.h - enumeration (target ktx_enum: enumports.cpp): EnumPorts
 * with its refresh, DeletePort, and the network-connection scan.  Built
 * on ktx_ports; the monitor table (entry.cpp) calls it.
 */
#ifndef KTX_ENUMPORTS_H
#define KTX_ENUMPORTS_H

#include "ports.h"

#if defined(KTX_SYSTEM_LAYER) && !defined(KTX_LAYER_ENUM)
#error "monitor/enumports.h belongs to ktx_enum: link ktx_enum to use it"
#endif

BOOL WINAPI LocalmonEnumPorts(LPSTR server, DWORD level, LPBYTE ports, DWORD size,
                              LPDWORD needed, LPDWORD returned);
BOOL WINAPI LocalmonDeletePort(LPSTR server, HWND window, LPSTR portName);

extern DWORD NetworkScanEnabled; /* set once by InitializeMonitorEx */
extern DWORD LastRefreshTick; /* tick of the last refresh; MonitorLock */
extern HANDLE ScanDoneEvent;  /* the running scan's event, NULL when nobody waits; MonitorLock */
extern LONG ScanCount;        /* scan threads running, 0 or 1; MonitorLock */

#endif /* KTX_ENUMPORTS_H */
