/*
 * enumports.cpp - port enumeration, the network-connection scan and
 * DeletePort.
 *
 * Owns the enumeration globals (LastRefreshTick, ScanDoneEvent,
 * ScanCount, all guarded by MonitorLock), the EnumPorts and DeletePort
 * entry points, the packing of PORT_INFO_1 and PORT_INFO_2 records into
 * the spooler's buffer, and the short-lived scan thread that merges the
 * machine's network printer connections into PortList and sweeps out
 * those whose connection has gone.
 *
 * Enumeration is also when the list is brought up to date: at most every
 * 10 seconds it reloads the registry settings and starts one scan, which
 * it waits for at most 3 seconds with MonitorLock released.
 */
#include "enumports.h"

#include <stddef.h> /* offsetof: a compiler header, no runtime */

/* The monitor name of every PORT_INFO_2 record. */
static const CHAR MonitorNameText[] = "Local Port";

/* The [ports] section of WIN.INI, where DeletePort removes the port's line. */
static const CHAR PortsSection[] = "ports";

constexpr DWORD REFRESH_INTERVAL = 10000; /* ms between two refreshes, at least */
constexpr DWORD SCAN_WAIT = 3000;         /* ms EnumPorts waits for the scan, at most */
constexpr DWORD SCAN_STACK_SIZE = 0x4000; /* bytes of the scan thread's stack */
constexpr DWORD SCAN_BUFFER_SIZE = 4096;  /* bytes of connections one scan reads */
constexpr DWORD SCAN_NAME_SIZE = 32;      /* a network port's name: a device name, a colon */
constexpr DWORD END_OF_OFFSETS = (DWORD)-1; /* ends a PackStrings offset table */

/* The records the spooler expects: one pointer at level 1; three
 * pointers and two 32-bit fields at level 2 (4 and 20 bytes on the
 * 32-bit target). */
#ifdef _WIN32
static_assert(sizeof(PORT_INFO_1A) == 4, "PORT_INFO_1 is one pointer");
static_assert(sizeof(PORT_INFO_2A) == 20, "PORT_INFO_2 is 20 bytes");
#endif

/* Field offsets of the texts of each level, in the order they are packed. */
static const DWORD Level1Offsets[] = {offsetof(PORT_INFO_1A, pName), END_OF_OFFSETS};
static const DWORD Level2Offsets[] = {offsetof(PORT_INFO_2A, pPortName),
                                      offsetof(PORT_INFO_2A, pMonitorName),
                                      offsetof(PORT_INFO_2A, pDescription), END_OF_OFFSETS};

DWORD NetworkScanEnabled; /* written once by InitializeMonitorEx */
DWORD LastRefreshTick; /* GetTickCount of the last refresh; MonitorLock */
HANDLE ScanDoneEvent;  /* signalled by the scan when it ends, NULL when nobody waits; MonitorLock */
LONG ScanCount;        /* scan threads running, 0 or 1; MonitorLock */

/* TextLength - length of text; a NULL text counts as 0. */
static DWORD TextLength(LPCSTR text) { return text ? (DWORD)lstrlenA(text) : 0; }

/* PortDescription - the description EnumPorts reports: the remote name
 * of a network entry, the list description of any other (may be NULL). */
static LPSTR PortDescription(PortEntry *port) {
    return (port->Flags & PORT_NETWORK) ? port->RemoteName : port->ListDescription;
}

/*
 * GetPortInfoSize - bytes the entry needs at level 1 or 2: its record and
 * its texts with their zeros (a NULL description counts as an empty
 * text).  0 for any other level.  The caller holds MonitorLock.
 */
static DWORD GetPortInfoSize(PortEntry *port, DWORD level) {
    if (level == 1) return sizeof(PORT_INFO_1A) + TextLength(port->Name) + 1;
    if (level == 2)
        return sizeof(PORT_INFO_2A) + TextLength(port->Name) + 1 +
               (sizeof MonitorNameText) + TextLength(PortDescription(port)) + 1;
    return 0;
}

/*
 * PackStrings - stores each text of texts below end, the first highest,
 * and its address in record's pointer field at the matching offset (a
 * NULL text stores a NULL pointer and takes no room).  offsets ends with
 * END_OF_OFFSETS.  Returns the new end of free space.  The pointers are
 * copied byte by byte: the spooler's buffer need not be aligned.
 */
static LPBYTE PackStrings(LPSTR *texts, LPBYTE record, const DWORD *offsets, LPBYTE end) {
    DWORD i;
    LPSTR stored;

    for (i = 0; offsets[i] != END_OF_OFFSETS; i++) {
        stored = NULL;
        if (texts[i]) {
            end -= TextLength(texts[i]) + 1;
            lstrcpyA((LPSTR)end, texts[i]);
            stored = (LPSTR)end;
        }
        CopyBytes(record + offsets[i], &stored, sizeof stored);
    }
    return end;
}

/*
 * PackPortInfo - fills the record of one entry at level 1 or 2 and stores
 * its texts below end.  Returns the new end of free space.  The caller
 * has made sure that GetPortInfoSize bytes are free and holds MonitorLock.
 */
static LPBYTE PackPortInfo(PortEntry *port, DWORD level, LPBYTE record, LPBYTE end) {
    LPSTR texts[3];
    PORT_INFO_2A info2;
    PORT_INFO_1A info1;

    texts[0] = port->Name;
    if (level == 1) {
        ZeroBytes(&info1, sizeof info1);
        CopyBytes(record, &info1, sizeof info1);
        return PackStrings(texts, record, Level1Offsets, end);
    }

    ZeroBytes(&info2, sizeof info2);
    if (port->Flags & PORT_NETWORK) info2.fPortType = PORT_TYPE_WRITE | PORT_TYPE_REDIRECTED;
    else if (port->Flags & PORT_LPT) info2.fPortType = PORT_TYPE_WRITE | PORT_TYPE_READ;
    else info2.fPortType = PORT_TYPE_WRITE;
    info2.Reserved = 0;
    CopyBytes(record, &info2, sizeof info2);
    texts[1] = (LPSTR)MonitorNameText;
    texts[2] = PortDescription(port);
    return PackStrings(texts, record, Level2Offsets, end);
}

/*
 * SweepNetworkEntries - after a scan: network entries the scan saw lose
 * PORT_SEEN and stay; those it did not see are removed (RemovePortEntry:
 * an entry with a job open stays until a later sweep, one that OpenPort
 * handed out is retired).  The caller holds MonitorLock.
 */
static void SweepNetworkEntries() {
    PortEntry *port;
    PortEntry *next;

    for (port = PortList; port; port = next) {
        next = port->Next;
        if (!(port->Flags & PORT_NETWORK)) continue;
        if (port->Flags & PORT_SEEN) port->Flags &= ~(DWORD)PORT_SEEN;
        else RemovePortEntry(port);
    }
}

/*
 * NetworkPortName - the port name of a connection's local name: the name
 * and a colon (none added when it ends with one already), in a buffer of
 * SCAN_NAME_SIZE bytes.  0 for an empty name or one that does not fit: a
 * cut name could stand for another port.
 */
static int NetworkPortName(LPCSTR local, LPSTR name) {
    DWORD length = TextLength(local);
    DWORD colon;

    if (length == 0) return 0;
    colon = local[length - 1] == ':' ? 0 : 1; /* the colon still to add */
    if (length + colon + 1 > SCAN_NAME_SIZE) return 0;
    CopyText(name, local, SCAN_NAME_SIZE);
    if (colon) {
        name[length] = ':';
        name[length + 1] = 0;
    }
    return 1;
}

/*
 * MergeConnection - makes the network entry of one connection, or marks
 * the one that exists, with its remote name, PORT_NETWORK and PORT_SEEN.
 * A port of that name that is no network entry (an LPR port, a port
 * AddPort made) is left alone: the connection must not take it over, nor
 * let a later sweep delete it and its registry key.  A connection that
 * returns after its entry was retired takes that record back rather than
 * a new one.  Takes MonitorLock.
 */
static void MergeConnection(const NETRESOURCEA *connection) {
    CHAR name[SCAN_NAME_SIZE];
    PortEntry *port;

    if (!NetworkPortName(connection->lpLocalName, name)) return;
    EnterMonitorLock();
    port = FindPort(PortList, connection->lpLocalName);
    if (port && !(port->Flags & PORT_NETWORK)) {
        port = NULL;
    } else if (!port) {
        port = TakeBackRetiredPort(name);
        if (!port) port = CreatePortEntry(name, NULL);
    }
    if (port) {
        FreeString(port->RemoteName);
        port->RemoteName = AllocString(connection->lpRemoteName);
        port->Flags |= PORT_NETWORK | PORT_SEEN;
    }
    LeaveMonitorLock();
}

/*
 * ScanNetworkConnections - the scan thread: one read of at most 4096
 * bytes of the machine's connections to network printers, merged into
 * PortList one by one, then the sweep.  Ends by clearing ScanCount and
 * signalling ScanDoneEvent when somebody still waits for it, both under
 * MonitorLock.  A connection list that cannot be opened, allocated or
 * read counts as no connections.  The parameter is not used; returns 0.
 */
static DWORD WINAPI ScanNetworkConnections(LPVOID parameter) {
    HANDLE enumeration;
    LPBYTE buffer;
    DWORD count;
    DWORD size;
    DWORD i;
    NETRESOURCEA connection;

    if (WNetOpenEnumA(RESOURCE_CONNECTED, RESOURCETYPE_PRINT, 0, NULL, &enumeration) ==
        NO_ERROR) {
        buffer = (LPBYTE)LocalAlloc(LMEM_ZEROINIT, SCAN_BUFFER_SIZE);
        if (buffer) {
            count = 0xFFFFFFFF; /* as many as fit */
            size = SCAN_BUFFER_SIZE;
            if (WNetEnumResourceA(enumeration, &count, buffer, &size) != NO_ERROR) count = 0;
            /* Never more records than the buffer can hold. */
            if (count > SCAN_BUFFER_SIZE / sizeof(NETRESOURCEA))
                count = SCAN_BUFFER_SIZE / sizeof(NETRESOURCEA);
            for (i = 0; i < count; i++) {
                CopyBytes(&connection, buffer + i * sizeof(NETRESOURCEA), sizeof connection);
                if (connection.lpLocalName) MergeConnection(&connection);
            }
            LocalFree((HLOCAL)buffer);
        }
        WNetCloseEnum(enumeration);
    }

    EnterMonitorLock();
    SweepNetworkEntries();
    ScanCount = 0;
    if (ScanDoneEvent) SetEvent(ScanDoneEvent);
    LeaveMonitorLock();
    return 0;
}

/*
 * RefreshPortList - the refresh of EnumPorts at tick now: when more than
 * REFRESH_INTERVAL ms have passed since LastRefreshTick (an unsigned
 * difference, so the wrap of the tick count is harmless) and no scan
 * runs, starts the scan thread, reloads the settings and waits for the
 * scan at most SCAN_WAIT ms with MonitorLock released.  Without the event
 * or the thread nothing is refreshed.  With NetworkScanEnabled clear only
 * the settings are reloaded.  The caller holds MonitorLock once; it is
 * held again on return.
 */
static void RefreshPortList(DWORD now) {
    HANDLE event;
    HANDLE thread;
    DWORD threadId;

    if (now - LastRefreshTick <= REFRESH_INTERVAL) return;
    if (!NetworkScanEnabled) {
        LastRefreshTick = now;
        LoadPortSettings();
        return;
    }
    if (ScanCount != 0) return;

    event = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (!event) return;
    ScanDoneEvent = event;
    LastRefreshTick = now;
    /* Windows 95 and 98 refuse a NULL thread id pointer. */
    thread = CreateThread(NULL, SCAN_STACK_SIZE, ScanNetworkConnections, NULL, 0, &threadId);
    if (!thread) {
        CloseHandle(event);
        ScanDoneEvent = NULL;
        return;
    }
    ScanCount++;
    CloseHandle(thread); /* the thread runs on alone */
    LoadPortSettings();

    LeaveMonitorLock();
    WaitForSingleObject(event, SCAN_WAIT);
    EnterMonitorLock();
    /* This call's own event is closed.  After a wait that timed out, a
     * later EnumPorts may have started the next scan with an event of its
     * own, which stays. */
    if (ScanDoneEvent == event) ScanDoneEvent = NULL;
    CloseHandle(event);
}

/*
 * LocalmonEnumPorts - the EnumPorts entry point: PORT_INFO_1 or
 * PORT_INFO_2 records of every port in list order at the start of ports,
 * their texts packed downwards from its end.  The bytes needed are always
 * reported (for levels 1 and 2); when they exceed size (or ports is NULL)
 * nothing is written into the buffer, the count is not touched and the
 * result is FALSE with ERROR_INSUFFICIENT_BUFFER.  Another level gives
 * ERROR_INVALID_LEVEL and writes nothing.  The server name is not used.
 */
BOOL WINAPI LocalmonEnumPorts(LPSTR server, DWORD level, LPBYTE ports, DWORD size,
                              LPDWORD needed, LPDWORD returned) {
    PortEntry *port;
    DWORD total = 0;
    DWORD recordSize;
    LPBYTE record;
    LPBYTE end;
    BOOL ok = FALSE;

    if (level != 1 && level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    recordSize = level == 1 ? sizeof(PORT_INFO_1A) : sizeof(PORT_INFO_2A);

    EnterMonitorLock();
    RefreshPortList(GetTickCount());
    for (port = PortList; port; port = port->Next) total += GetPortInfoSize(port, level);
    if (needed) *needed = total;
    if (total <= size && (ports || total == 0)) {
        if (returned) *returned = 0;
        record = ports;
        end = ports ? ports + size : ports;
        for (port = PortList; port; port = port->Next) {
            end = PackPortInfo(port, level, record, end);
            record += recordSize;
            if (returned) (*returned)++;
        }
        ok = TRUE;
    }
    LeaveMonitorLock();

    if (!ok) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return ok;
}

/*
 * LocalmonDeletePort - the DeletePort entry point: removes the port whose
 * name equals portName ignoring case (no colon tolerance), its registry
 * key and its line in the [ports] section of WIN.INI, all under
 * MonitorLock.  FALSE with ERROR_UNKNOWN_PORT for a name not in the list,
 * ERROR_BUSY while a job or the settings dialog is open on the port;
 * WIN.INI is then not touched.  The server name and window are not used.
 */
BOOL WINAPI LocalmonDeletePort(LPSTR server, HWND window, LPSTR portName) {
    BOOL ok;

    EnterMonitorLock();
    ok = DeletePortEntry(portName);
    if (ok) WriteProfileStringA(PortsSection, portName, NULL);
    LeaveMonitorLock();
    return ok;
}
