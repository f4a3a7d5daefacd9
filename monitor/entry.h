/*
 * entry.h - the top of the system (target ktx_monitor: entry.cpp): the
 * DLL entry point, InitializeMonitorEx and the monitor table over every
 * other layer, with OpenPort and ClosePort.
 */
#ifndef KTX_ENTRY_H
#define KTX_ENTRY_H

#include "ports.h"

#if defined(KTX_SYSTEM_LAYER) && !defined(KTX_LAYER_MONITOR)
#error "monitor/entry.h belongs to ktx_monitor, the top of the system"
#endif

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);
extern "C" BOOL WINAPI InitializeMonitorEx(LPSTR registryRoot, LPMONITOR95 monitor);
BOOL WINAPI LocalmonOpenPort(LPSTR name, PHANDLE handle);
BOOL WINAPI LocalmonClosePort(HANDLE port);

#endif /* KTX_ENTRY_H */
