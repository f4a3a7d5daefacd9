/*
 * monitor95.h - the Windows 95/98 print monitor table and the records
 * that its EnumPorts entry writes.
 *
 * The Windows 95 spooler hands InitializeMonitorEx a table of thirteen
 * entry points (no AddPortEx, unlike later systems) and takes ANSI texts
 * throughout.  Neither mingw-w64's nor our host headers declare this
 * layout, so it lives here for both builds.
 */
#ifndef KTX_MONITOR95_H
#define KTX_MONITOR95_H

typedef struct _MONITOR95 {
    BOOL (WINAPI *pfnEnumPorts)(LPSTR pName, DWORD Level, LPBYTE pPorts,
                                DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
    BOOL (WINAPI *pfnOpenPort)(LPSTR pName, PHANDLE pHandle);
    BOOL (WINAPI *pfnOpenPortEx)(LPSTR pPortName, LPSTR pPrinterName,
                                 PHANDLE pHandle, struct _MONITOR95 *pMonitor);
    BOOL (WINAPI *pfnStartDocPort)(HANDLE hPort, LPSTR pPrinterName, DWORD JobId,
                                   DWORD Level, LPBYTE pDocInfo);
    BOOL (WINAPI *pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf,
                                LPDWORD pcbWritten);
    BOOL (WINAPI *pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer,
                               LPDWORD pcbRead);
    BOOL (WINAPI *pfnEndDocPort)(HANDLE hPort);
    BOOL (WINAPI *pfnClosePort)(HANDLE hPort);
    BOOL (WINAPI *pfnAddPort)(LPSTR pName, HWND hWnd, LPSTR pMonitorName);
    BOOL (WINAPI *pfnConfigurePort)(LPSTR pName, HWND hWnd, LPSTR pPortName);
    BOOL (WINAPI *pfnDeletePort)(LPSTR pName, HWND hWnd, LPSTR pPortName);
    BOOL (WINAPI *pfnGetPrinterDataFromPort)(HANDLE hPort, DWORD ControlID,
                                             LPSTR pValueName, LPSTR lpInBuffer,
                                             DWORD cbInBuffer, LPSTR lpOutBuffer,
                                             DWORD cbOutBuffer, LPDWORD lpcbReturned);
    BOOL (WINAPI *pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
} MONITOR95, *LPMONITOR95;

/* The two exports, looked up by these undecorated names. */
typedef BOOL (WINAPI *INITIALIZEMONITOREX)(LPSTR pRegistryRoot, LPMONITOR95 pMonitor);
typedef BOOL (WINAPI *DLLENTRYPOINT)(HINSTANCE hinst, DWORD reason, LPVOID reserved);

#endif /* KTX_MONITOR95_H */
