/*
 * entry.cpp - the door through which the spooler enters the monitor.
 *
 * Owns the DLL entry point, the exported InitializeMonitorEx with its
 * startup cleanup of leftover spool files, the table of monitor entry
 * points, OpenPort and ClosePort.  It sits on top of every other layer:
 * it fills the process-wide globals that the layers below own
 * (ModuleInstance and MonitorLock in portlist.cpp, SpoolDir in
 * settings.cpp, NetworkScanEnabled in enumports.cpp, TlsIndex in
 * admin/msgbox.cpp).
 */
#include "entry.h"
#include "enumports.h"
#include "../job/job.h"
#include "../lpr/send.h"
#include "../admin/admin.h"

#ifndef DLL_PROCESS_ATTACH
#define DLL_PROCESS_ATTACH 1 /* the reason code of a process attach */
#endif

/* Spool directory used when the registry gives none (or an empty one):
 * the usual temporary directory of a Windows 95/98 installation. */
static const CHAR DefaultSpoolDir[] = "C:\\WINDOWS\\TEMP";

/* Extension of the spool files that the startup cleanup removes. */
static const CHAR SpoolExtension[] = "PRN";

/* Room for a path built from SpoolDir and a found file's name: the
 * directory, a backslash, the longest name FindFirstFileA returns, the
 * zero.  Larger than any text the cleanup's wsprintfA calls can make. */
constexpr DWORD CLEANUP_PATH_SIZE = SPOOL_DIR_SIZE + 1 + MAX_PATH + 1;

/* The spooler's table: thirteen entry points and nothing else. */
static_assert(sizeof(MONITOR95) == 13 * sizeof(void *), "MONITOR95 has thirteen slots");


static void RemoveLeftoverSpoolFiles();
static int HasSpoolExtension(LPCSTR name);

/*
 * DllEntryPoint - the DLL's entry point.
 * On process attach keeps the instance handle, allocates the TLS slot of
 * the message-box service (a failure value is kept as it is) and lets the
 * LPR transport allocate the slot of its per-thread delivery state,
 * handing it the job path's status query (the transport knows no
 * spooler job of its own).  Nothing is released on detach.  Always TRUE.
 */
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        ModuleInstance = instance;
        TlsIndex = TlsAlloc();
        LprProcessAttach(CheckPrinterStatus);
    }
    return TRUE;
}

/*
 * InitializeMonitorEx - the exported initialisation, called once by the
 * spooler before anything else.  Removes the spool files of an earlier
 * run, creates MonitorLock, loads the LPR ports from the registry and
 * fills the spooler's table while holding the lock, so that an entry
 * point called early waits for a complete list.  The registry root text
 * is not used.  Always TRUE: a missing key only leaves the list empty.
 */
extern "C" BOOL WINAPI InitializeMonitorEx(LPSTR registryRoot, LPMONITOR95 monitor) {
    HKEY version;

    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, KTX_VERSION_KEY, &version) == ERROR_SUCCESS) {
        /* Only a spool directory the registry really names is cleaned:
         * never the default, never the root of a drive from an empty value. */
        if (ReadSpoolDir(version)) RemoveLeftoverSpoolFiles();
        RegCloseKey(version);
    }

    InitializeCriticalSection(&MonitorLock);
    EnterMonitorLock();
    LoadPortSettings();
    if (SpoolDir[0] == 0) CopyText(SpoolDir, DefaultSpoolDir, SPOOL_DIR_SIZE);

    if (monitor) {
        monitor->pfnEnumPorts = LocalmonEnumPorts;
        monitor->pfnOpenPort = LocalmonOpenPort;
        monitor->pfnOpenPortEx = NULL;
        monitor->pfnStartDocPort = LocalmonStartDocPort;
        monitor->pfnWritePort = LocalmonWritePort;
        monitor->pfnReadPort = LocalmonReadPort;
        monitor->pfnEndDocPort = LocalmonEndDocPort;
        monitor->pfnClosePort = LocalmonClosePort;
        monitor->pfnAddPort = LocalmonAddPort;
        monitor->pfnConfigurePort = LocalmonConfigurePort;
        monitor->pfnDeletePort = LocalmonDeletePort;
        monitor->pfnGetPrinterDataFromPort = LocalmonGetPrinterDataFromPort;
        monitor->pfnSetPortTimeOuts = LocalmonSetPortTimeOuts;
    }

    /* No startup probe of network enumeration: its answer would change
     * nothing, and a slow network provider would only delay the spooler. */
    NetworkScanEnabled = 1;
    LeaveMonitorLock();
    return TRUE;
}

/*
 * RemoveLeftoverSpoolFiles - deletes every SpoolDir\*.PRN file.
 * Files that cannot be deleted (held open) are skipped silently;
 * directories are neither deleted nor entered.  The search also finds
 * files whose 8.3 short name ends in .PRN (JOB.PRNX is JOB~1.PRN,
 * report.prn2 is REPORT~1.PRN); those are no spool files, so only names
 * whose own extension is PRN are deleted.  The paths are built in
 * buffers large enough for any SpoolDir and any found name.
 */
static void RemoveLeftoverSpoolFiles() {
    CHAR pattern[CLEANUP_PATH_SIZE];
    CHAR path[CLEANUP_PATH_SIZE];
    WIN32_FIND_DATAA found;
    HANDLE search;

    wsprintfA(pattern, "%s\\*.%s", SpoolDir, SpoolExtension);
    search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        found.cFileName[MAX_PATH - 1] = 0;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            HasSpoolExtension(found.cFileName)) {
            wsprintfA(path, "%s\\%s", SpoolDir, found.cFileName);
            DeleteFileA(path);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

/*
 * HasSpoolExtension - 1 when the long name's own extension, the text after
 * its last point, is PRN in any case; else 0.
 */
static int HasSpoolExtension(LPCSTR name) {
    LPCSTR dot = NULL;
    LPCSTR c;
    for (c = name; *c; c++)
        if (*c == '.') dot = c;
    return dot != NULL && lstrcmpiA(dot + 1, SpoolExtension) == 0;
}

/*
 * LocalmonOpenPort - the OpenPort entry point.
 * Looks the name up ignoring case and a trailing colon on one side and
 * hands out the entry's address as the port handle; every open of one
 * port yields the same handle.  The entry is marked PORT_OPENED, so that
 * a later removal keeps the record alive for the handle (see
 * DeletePortEntry).  An unknown name gives FALSE and leaves the last
 * error as it was.
 */
BOOL WINAPI LocalmonOpenPort(LPSTR name, PHANDLE handle) {
    PortEntry *port;
    BOOL ok = FALSE;

    EnterMonitorLock();
    port = FindPort(PortList, name);
    if (port && handle) {
        port->Flags |= PORT_OPENED;
        *handle = (HANDLE)port;
        ok = TRUE;
    }
    LeaveMonitorLock();
    return ok;
}

/*
 * LocalmonClosePort - the ClosePort entry point.  Changes nothing: the
 * entry stays in the list, and EndDocPort releases a job's state.
 */
BOOL WINAPI LocalmonClosePort(HANDLE port) { return TRUE; }
