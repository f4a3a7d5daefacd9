/*
 * portlist.cpp - the port records and the list that holds them.
 *
 * Owns PortList, the one lock of the system (MonitorLock), the module's
 * instance handle (ModuleInstance), and the routines that create, find and remove PortEntry
 * records, the test of a device name's kind, and the two string helpers
 * (zero-filled heap copies) that the whole system uses.  Every walk and
 * change of the list happens under MonitorLock: CreatePortEntry takes it
 * itself, the other list routines expect their caller to hold it.
 */
#include "ports.h"

/* Settings every new entry starts with, of every kind. */
static const CHAR DefaultDescription[] = KTX_DEFAULT_DESCRIPTION;
static const CHAR DefaultPortNo[] = "515";          /* RFC 1179 3.1: printer port */
static const CHAR DefaultRawPortNo[] = "9100";      /* the printers' raw data port */
static const CHAR DefaultIppPortNo[] = "631";       /* RFC 8010 4.3: IPP's port */
static const CHAR DefaultPrinterPath[] = "/ipp/print"; /* a printer's IPP resource */
static const CHAR DefaultTimeOut[] = "60";          /* seconds */
static const CHAR DefaultQueueName[] = "TOUZYAUJAM208";

HINSTANCE ModuleInstance;     /* written once at process attach */
CRITICAL_SECTION MonitorLock; /* guards PortList and every entry's Flags */

/* EnterMonitorLock - enters MonitorLock (made by InitializeMonitorEx);
 * re-entrant on one thread. */
void EnterMonitorLock() { EnterCriticalSection(&MonitorLock); }

/* LeaveMonitorLock - leaves MonitorLock once. */
void LeaveMonitorLock() { LeaveCriticalSection(&MonitorLock); }

PortEntry *PortList; /* head of the list, NULL when empty; guarded by MonitorLock */

/*
 * The index of PortList by name, so that the load of many port keys, a
 * refresh and AddPort do not search the whole list for each name.  A
 * fixed table of buckets, each a chain of entries through IndexNext in
 * list order, keyed by a hash of the name as the look-ups compare it:
 * letters folded to one case and one trailing colon left out, so a name
 * and its form with the colon added or removed share a bucket.  The table
 * takes no allocation, so no look-up can fail for want of memory that
 * the linear walk would not have needed.
 *
 * Only names of printable ASCII characters are keyed: lstrcmpiA compares
 * other bytes by the machine's locale, which a hash cannot follow.  While
 * the list holds any other name (UnindexedPorts), every look-up walks the
 * list as before.  All of it is guarded by MonitorLock.
 *
 * PortListEnd is the link a new entry is appended at.  A list found empty
 * at an append starts the index and the end afresh: whoever emptied it
 * may have done so without these routines (a new load of the module).
 */
static PortEntry *PortIndex[PORT_INDEX_BUCKETS];
static DWORD IndexedPorts;    /* entries in PortIndex */
static DWORD UnindexedPorts;  /* entries of PortList whose names are not keyed */
static PortEntry **PortListEnd = &PortList;

/*
 * IndexableName - 1 when every byte of name is printable ASCII, the
 * range in which lstrcmpiA only folds the letters.
 */
static int IndexableName(LPCSTR name) {
    for (; *name; name++) {
        if ((BYTE)*name < 0x20 || (BYTE)*name > 0x7E) return 0;
    }
    return 1;
}

/*
 * NameHash - the hash of name with its letters in capitals and without
 * one trailing colon (FNV-1a).
 */
static DWORD NameHash(LPCSTR name) {
    DWORD hash = 2166136261u;
    DWORD length = (DWORD)lstrlenA(name);
    DWORD i;
    BYTE c;

    if (length > 0 && name[length - 1] == ':') length--;
    for (i = 0; i < length; i++) {
        c = (BYTE)name[i];
        if (c >= 'a' && c <= 'z') c = (BYTE)(c - 32);
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

/* Bucket - the head of the chain for hash. */
static PortEntry **Bucket(DWORD hash) { return &PortIndex[hash & (PORT_INDEX_BUCKETS - 1)]; }

/*
 * AppendPort - links port, whose Next is NULL, at the end of PortList
 * and into the index.  The caller holds MonitorLock.
 */
static void AppendPort(PortEntry *port) {
    PortEntry **link;

    if (!PortList) {
        if (IndexedPorts) ZeroBytes(PortIndex, sizeof PortIndex);
        IndexedPorts = 0;
        UnindexedPorts = 0;
        PortListEnd = &PortList;
    }
    *PortListEnd = port;
    PortListEnd = &port->Next;

    port->IndexNext = NULL;
    port->Indexed = (DWORD)IndexableName(port->Name);
    if (!port->Indexed) {
        UnindexedPorts++;
        return;
    }
    port->NameHash = NameHash(port->Name);
    for (link = Bucket(port->NameHash); *link; link = &(*link)->IndexNext) {
    }
    *link = port;
    IndexedPorts++;
}

/*
 * UnlinkPort - takes the entry at *link out of PortList and out of the
 * index.  The caller holds MonitorLock.
 */
static void UnlinkPort(PortEntry **link) {
    PortEntry *port = *link;
    PortEntry **chain;

    *link = port->Next;
    if (PortListEnd == &port->Next) PortListEnd = link;
    if (!port->Indexed) {
        UnindexedPorts--;
        return;
    }
    for (chain = Bucket(port->NameHash); *chain; chain = &(*chain)->IndexNext) {
        if (*chain == port) {
            *chain = port->IndexNext;
            IndexedPorts--;
            break;
        }
    }
    port->IndexNext = NULL;
    port->Indexed = 0;
}

/* Entries taken out of PortList after OpenPort had handed them out.  The
 * spooler may still hold such an address (ClosePort tells nothing about
 * how many opens remain, and every open yields the same handle), so the
 * record and its strings stay allocated for the life of the process.
 * Linked through Next; guarded by MonitorLock; never walked by lookups,
 * only by the network scan, which takes back the record of a connection
 * that returns (TakeBackRetiredPort). */
PortEntry *RetiredPorts;

/*
 * AllocString - a zero-filled heap copy of text (LocalAlloc), or NULL when
 * text is NULL or memory is short.  Free it with FreeString.  No lock.
 */
LPSTR AllocString(LPCSTR text) {
    LPSTR copy;
    DWORD size;

    if (!text) return NULL;
    size = (DWORD)lstrlenA(text) + 1;
    copy = (LPSTR)LocalAlloc(LMEM_ZEROINIT, size);
    if (copy) CopyText(copy, text, size);
    return copy;
}

/*
 * FreeString - frees a copy made by AllocString.  1 when text was not
 * NULL and the block was freed, 0 otherwise (NULL does nothing).
 */
int FreeString(LPSTR text) {
    if (!text) return 0;
    return LocalFree((HLOCAL)text) == NULL;
}

/*
 * IsDevicePort - 1 when name is a device name of the given kind: exactly
 * five characters, a colon fifth, and "COM"/"com" (PORT_KIND_SERIAL) or
 * "LPT"/"lpt" (PORT_KIND_PARALLEL) first; mixed case does not count and
 * the fourth character is not examined.  0 otherwise.
 */
int IsDevicePort(LPCSTR name, DWORD kind) {
    LPCSTR upper;
    LPCSTR lower;
    int i;
    int matchUpper = 1;
    int matchLower = 1;

    if (!name || lstrlenA(name) != 5 || name[4] != ':') return 0;
    if (kind == PORT_KIND_SERIAL) {
        upper = "COM";
        lower = "com";
    } else if (kind == PORT_KIND_PARALLEL) {
        upper = "LPT";
        lower = "lpt";
    } else {
        return 0;
    }
    for (i = 0; i < 3; i++) {
        if (name[i] != upper[i]) matchUpper = 0;
        if (name[i] != lower[i]) matchLower = 0;
    }
    return matchUpper || matchLower;
}

/*
 * PortKindFlag - the kind flag of a new port's name, the first match
 * winning: serial, parallel, FILE: (any case), then an LPR port when the
 * name begins with KTX in capitals.  0 for any other name.
 */
static DWORD PortKindFlag(LPCSTR name) {
    if (IsDevicePort(name, PORT_KIND_SERIAL)) return PORT_COM;
    if (IsDevicePort(name, PORT_KIND_PARALLEL)) return PORT_LPT;
    if (lstrcmpiA(name, "FILE:") == 0) return PORT_FILE;
    if (name[0] == 'K' && name[1] == 'T' && name[2] == 'X') return PORT_LPR;
    return 0;
}

/*
 * SetDefaultSettings - gives an entry the LPR defaults, both copies.
 * The caller holds MonitorLock or owns the entry alone.
 */
void SetDefaultSettings(PortEntry *port) {
    CopyText(port->DescriptionSetting, DefaultDescription, SETTING_SIZE);
    CopyText(port->PortNo, DefaultPortNo, SETTING_SIZE);
    CopyText(port->TimeOut, DefaultTimeOut, SETTING_SIZE);
    CopyText(port->QueueName, DefaultQueueName, SETTING_SIZE);
    port->PrinterAddr[0] = 0;
    port->PrinterIP[0] = 0;
    port->ResolveIP = 0;
    port->ControlFile = 0;
    port->ReservedPort = 0;
    port->Protocol = PORT_PROTOCOL_LPR;
    CopyText(port->PrinterPath, DefaultPrinterPath, PRINTER_PATH_SIZE);
}

/*
 * IsKnownProtocol - 1 for a value of "Protocol" that the system delivers
 * by: LPR, raw and IPP.  Any other value is read as LPR (the load leaves the
 * default), so that no stray number changes what goes on the wire.
 */
int IsKnownProtocol(DWORD protocol) {
    switch (protocol) {
    case PORT_PROTOCOL_LPR:
    case PORT_PROTOCOL_RAW:
    case PORT_PROTOCOL_IPP:
        return 1;
    default:
        return 0;
    }
}

/*
 * DefaultPortNoOf - the printer's TCP port, as PortNo text, for a port of
 * the protocol whose key has no "PortNo": 515 for LPR (and any protocol
 * not known), 9100 for raw, 631 for IPP.
 */
LPCSTR DefaultPortNoOf(DWORD protocol) {
    switch (protocol) {
    case PORT_PROTOCOL_RAW: return DefaultRawPortNo;
    case PORT_PROTOCOL_IPP: return DefaultIppPortNo;
    default: return DefaultPortNo;
    }
}

/*
 * CopySettingsToEdit - sets every edit copy equal to its saved copy.
 * The caller holds MonitorLock or owns the entry alone.
 */
void CopySettingsToEdit(PortEntry *port) {
    port->ResolveIPEdit = port->ResolveIP;
    CopyText(port->PrinterAddrEdit, port->PrinterAddr, ADDR_SIZE);
    CopyText(port->PrinterIPEdit, port->PrinterIP, ADDR_SIZE);
    CopyText(port->TimeOutEdit, port->TimeOut, SETTING_SIZE);
    CopyText(port->DescriptionEdit, port->DescriptionSetting, SETTING_SIZE);
}

/*
 * CreatePortEntry - a new entry for name, appended to PortList.
 * Takes MonitorLock itself (callers may hold it).  With a description,
 * ListDescription is a copy of it, or of the name when it is empty; with
 * NULL it stays NULL, as it does when that copy finds no memory.  Returns
 * NULL, with the list unchanged, when the record cannot be allocated.
 */
PortEntry *CreatePortEntry(LPCSTR name, LPCSTR description) {
    PortEntry *port = NULL;
    DWORD nameSize;

    if (!name) return NULL;
    nameSize = (DWORD)lstrlenA(name) + 1;

    EnterMonitorLock();
    port = (PortEntry *)LocalAlloc(LMEM_ZEROINIT, sizeof(PortEntry) + nameSize);
    if (port) {
        port->Name = (LPSTR)(port + 1);
        CopyText(port->Name, name, nameSize);
        port->Next = NULL;
        port->Signature = PORT_SIGNATURE;
        if (description) port->ListDescription = AllocString(description[0] ? description : name);
        port->Flags = PortKindFlag(port->Name);
        SetDefaultSettings(port);
        CopySettingsToEdit(port);

        AppendPort(port);
    }
    LeaveMonitorLock();
    return port;
}

/*
 * WalkForName - the first entry from first on whose name equals name
 * ignoring case, or NULL.  The caller holds MonitorLock.
 */
static PortEntry *WalkForName(PortEntry *first, LPCSTR name) {
    PortEntry *port;
    for (port = first; port; port = port->Next) {
        if (lstrcmpiA(port->Name, name) == 0) return port;
    }
    return NULL;
}

/*
 * LookUpName - WalkForName from first, through the index when it holds
 * every entry from first on and can key name.  The bucket's chain keeps
 * list order, so its first match is the walk's.  The caller holds
 * MonitorLock.
 */
static PortEntry *LookUpName(PortEntry *first, LPCSTR name) {
    PortEntry *port;
    DWORD hash;

    if (!first || first != PortList || UnindexedPorts || !IndexableName(name))
        return WalkForName(first, name);
    hash = NameHash(name);
    for (port = *Bucket(hash); port; port = port->IndexNext) {
        if (port->NameHash == hash && lstrcmpiA(port->Name, name) == 0) return port;
    }
    return NULL;
}

/*
 * FindPort - the first entry from first on whose name matches name,
 * ignoring case and tolerant of a trailing colon on one side only
 * (KTX1 finds KTX1:, KTX1: finds KTX1).  NULL when none matches, when
 * name is NULL, or when the altered copy finds no memory.  The caller
 * holds MonitorLock.
 */
PortEntry *FindPort(PortEntry *first, LPCSTR name) {
    PortEntry *port;
    LPSTR altered;
    DWORD length;

    if (!name) return NULL;
    port = LookUpName(first, name);
    if (port || name[0] == 0) return port;

    /* Second walk with the colon removed, or with one appended. */
    length = (DWORD)lstrlenA(name);
    altered = (LPSTR)LocalAlloc(LMEM_ZEROINIT, length + 2);
    if (!altered) return NULL;
    CopyText(altered, name, length + 1);
    if (altered[length - 1] == ':') {
        altered[length - 1] = 0;
    } else {
        altered[length] = ':';
        altered[length + 1] = 0;
    }
    port = LookUpName(first, altered);
    LocalFree((HLOCAL)altered);
    return port;
}

/* SameBytes - 1 when a and b are equal byte for byte. */
static int SameBytes(LPCSTR a, LPCSTR b) {
    int i;
    for (i = 0; a[i] == b[i] && b[i]; i++) {
    }
    return a[i] == b[i];
}

/*
 * FindPortExact - the first entry of PortList whose name equals name
 * byte for byte (case-sensitive, no colon tolerance), or NULL.  The
 * caller holds MonitorLock.
 */
PortEntry *FindPortExact(LPCSTR name) {
    PortEntry *port;
    DWORD hash;

    if (!name) return NULL;
    /* An entry of the very name has a keyed name too, in the bucket of
     * its hash, whatever other names the list holds. */
    if (PortList && IndexableName(name)) {
        hash = NameHash(name);
        for (port = *Bucket(hash); port; port = port->IndexNext) {
            if (port->NameHash == hash && SameBytes(port->Name, name)) return port;
        }
        return NULL;
    }
    for (port = PortList; port; port = port->Next) {
        if (SameBytes(port->Name, name)) return port;
    }
    return NULL;
}

/* HasBackslash - 1 when text holds a backslash. */
static int HasBackslash(LPCSTR text) {
    for (; *text; text++) {
        if (*text == '\\') return 1;
    }
    return 0;
}

/*
 * RemoveAt - takes the entry at *link out of PortList with the rules of
 * DeletePortEntry below.  The caller holds MonitorLock.
 */
static BOOL RemoveAt(PortEntry **link) {
    PortEntry *port = *link;
    HKEY product;

    if (port->Flags & (PORT_INUSE | PORT_CONFIGURING)) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }

    UnlinkPort(link);
    /* A name that is empty or holds a backslash names no port key of its
     * own; deleting by it could take the product key or another key. */
    if (port->Name[0] && !HasBackslash(port->Name) &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, 0, KEY_ALL_ACCESS, &product) ==
        ERROR_SUCCESS) {
        RegDeleteKeyA(product, port->Name);
        RegCloseKey(product);
    }
    if (port->Flags & PORT_OPENED) {
        port->Next = RetiredPorts;
        RetiredPorts = port;
    } else {
        FreeString(port->ListDescription);
        FreeString(port->RemoteName);
        LocalFree((HLOCAL)port);
    }
    return TRUE;
}

/*
 * DeletePortEntry - removes the entry named name (ignoring case, no
 * colon tolerance) from PortList, deletes its registry key and releases
 * it with the strings it owns.  The caller holds MonitorLock.
 * FALSE with ERROR_UNKNOWN_PORT when no entry has the name.
 *
 * The spooler's port handle is the entry's address, so an entry is never
 * freed while something may still use it:
 *  - while a job is open on the port (PORT_INUSE) or its settings dialog
 *    is open (PORT_CONFIGURING) the removal is refused: FALSE with
 *    ERROR_BUSY, nothing changed.  A network sweep that meets the
 *    refusal leaves the entry to its next scan, after the job has ended;
 *  - an entry that OpenPort has handed out (PORT_OPENED) is unlinked and
 *    loses its key, but moves to RetiredPorts instead of being freed: a
 *    handle the spooler still holds stays a valid record, which no
 *    lookup finds any more;
 *  - any other entry is freed at once.
 * A product key that cannot be opened does not stop the removal.
 */
BOOL DeletePortEntry(LPCSTR name) {
    PortEntry **link;

    if (name) {
        for (link = &PortList; *link; link = &(*link)->Next) {
            if (lstrcmpiA((*link)->Name, name) == 0) return RemoveAt(link);
        }
    }
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
}

/*
 * TakeBackRetiredPort - the retired network entry named name (ignoring
 * case), moved from RetiredPorts back to the end of PortList, or NULL
 * when there is none.  A connection that comes and goes, each time with
 * its port handed out, so keeps one record alive instead of one more at
 * each return; a handle the spooler kept from before names that port
 * again, as it did.  Entries of another kind (an LPR port deleted while
 * open) are never taken back: the connection gets a record of its own.
 * The caller holds MonitorLock.
 */
PortEntry *TakeBackRetiredPort(LPCSTR name) {
    PortEntry **link;
    PortEntry *port;

    if (!name) return NULL;
    for (link = &RetiredPorts; *link; link = &(*link)->Next) {
        port = *link;
        if (!(port->Flags & PORT_NETWORK) || lstrcmpiA(port->Name, name) != 0) continue;
        *link = port->Next;
        port->Next = NULL;
        AppendPort(port);
        return port;
    }
    return NULL;
}

/*
 * RemovePortEntry - removes this very entry from PortList, with the
 * rules of DeletePortEntry; used by the network sweep, which must not
 * take another entry of the same name.  FALSE with ERROR_UNKNOWN_PORT
 * when the entry is not in the list.  The caller holds MonitorLock.
 */
BOOL RemovePortEntry(PortEntry *port) {
    PortEntry **link;

    for (link = &PortList; *link; link = &(*link)->Next) {
        if (*link == port) return RemoveAt(link);
    }
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
}
