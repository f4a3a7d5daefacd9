/*
 * settings.cpp - the registry layout of the LPR ports and its load and save.
 *
 * Owns the one definition of where the settings live: the product key
 * with one subkey per LPR port, the version key with the spool directory,
 * every port value with its type and size.  LoadPortSettings turns the
 * registry into PortEntry records (creating missing ones, updating found
 * ones in place so that the spooler's handles stay valid); SavePortSettings
 * writes one entry's saved settings back.  Every read into a fixed-width
 * field goes through ReadSettingText, which never leaves a field
 * unterminated and keeps the field as it was when the value does not fit.
 */
#include "ports.h"

/* Windows Sockets version started for the address test: 1.1. */
constexpr WORD WINSOCK_VERSION_11 = 0x0101;

/* The widths of the fields that the port values are read into. */
static_assert(sizeof(((PortEntry *)0)->QueueName) == SETTING_SIZE, "QueueName width");
static_assert(sizeof(((PortEntry *)0)->PrinterAddr) == ADDR_SIZE, "PrinterAddr width");
static_assert(sizeof(((PortEntry *)0)->PrinterIP) == ADDR_SIZE, "PrinterIP width");

CHAR SpoolDir[SPOOL_DIR_SIZE]; /* written under MonitorLock (settings load) */

/*
 * ReadText - reads the text value into a field of size bytes (at most
 * SETTING_SIZE) when its type is REG_SZ, or REG_EXPAND_SZ where
 * expandable is set.  1 when the value exists, has such a type and its
 * text, with a terminating zero, fits the field; otherwise 0 with the
 * field untouched.
 */
static int ReadText(HKEY key, LPCSTR value, LPSTR field, DWORD size, int expandable) {
    CHAR buffer[SETTING_SIZE];
    DWORD count = size;
    DWORD type = REG_NONE;
    DWORD i;

    if (size == 0 || size > SETTING_SIZE) return 0;
    ZeroBytes(buffer, size);
    if (RegQueryValueExA(key, value, NULL, &type, (LPBYTE)buffer, &count) != ERROR_SUCCESS)
        return 0;
    if (type != REG_SZ && !(expandable && type == REG_EXPAND_SZ)) return 0;
    for (i = 0; i < size && buffer[i]; i++) {
    }
    if (i == size) return 0; /* no zero inside the field */
    CopyText(field, buffer, size);
    return 1;
}

/*
 * ReadSettingText - reads the text value into a field of size bytes
 * (at most SETTING_SIZE).  Returns 1 and fills the field when the value
 * exists and its text, with a terminating zero, fits the field; a value
 * longer than the field, or one that fills it without a zero, returns 0
 * and leaves the field untouched.  So does a value of another type than
 * REG_SZ: its bytes are no text (a REG_DWORD 9100 would read as an empty
 * port number, a DWORD TempDir as "C:"), and the setting keeps its default.
 */
int ReadSettingText(HKEY key, LPCSTR value, LPSTR field, DWORD size) {
    return ReadText(key, value, field, size, 0);
}

/*
 * ReadSettingPath - ReadSettingText for a value that names a directory
 * and that an installation program may have written as REG_EXPAND_SZ,
 * which is a text as well: its text is taken as stored.  Variables in it
 * are not expanded (the system imports no routine for that); a text
 * without them, the usual case, names its directory exactly.
 */
int ReadSettingPath(HKEY key, LPCSTR value, LPSTR field, DWORD size) {
    return ReadText(key, value, field, size, 1);
}

/*
 * ReadSettingDword - reads a REG_DWORD value of 4 bytes into *field.
 * Returns 1 when it did; any other type or size leaves *field as it was.
 */
static int ReadSettingDword(HKEY key, LPCSTR value, DWORD *field) {
    DWORD data = 0;
    DWORD type = REG_NONE;
    DWORD count = sizeof data;

    if (RegQueryValueExA(key, value, NULL, &type, (LPBYTE)&data, &count) != ERROR_SUCCESS)
        return 0;
    if (type != REG_DWORD || count != sizeof data) return 0;
    *field = data;
    return 1;
}

/*
 * ReadSettingSwitch - reads an on/off REG_DWORD value into *field: 1 for
 * the value 1, 0 for the value 0.  A missing value, one of another type
 * or size, or any other number leaves *field as it was (the default off),
 * so that no stray value turns a different wire format on.
 */
int ReadSettingSwitch(HKEY key, LPCSTR value, DWORD *field) {
    DWORD data = 2;
    if (!ReadSettingDword(key, value, &data) || data > 1) return 0;
    *field = data;
    return 1;
}

/*
 * ReadSettingProtocol - reads the REG_DWORD "Protocol" into *field when
 * it names a protocol the system knows (IsKnownProtocol).  A missing
 * value, one of another type or size, or a number not known leaves
 * *field as it was (the default LPR).
 */
static int ReadSettingProtocol(HKEY key, DWORD *field) {
    DWORD data = 0;
    if (!ReadSettingDword(key, "Protocol", &data) || !IsKnownProtocol(data)) return 0;
    *field = data;
    return 1;
}

/*
 * PrinterPathIsValid - 1 when text can be an IPP port's PrinterPath: the
 * target of its HTTP request line and the path of its printer-uri.  A '/'
 * first, then visible ASCII only (no space or control byte, which would
 * end or split the request line, and no byte from 0x80 up, which a URI
 * cannot hold unencoded), at most PRINTER_PATH_SIZE - 1 characters.
 */
int PrinterPathIsValid(LPCSTR text) {
    const BYTE *p = (const BYTE *)text;
    DWORD n = 0;
    if (!p || *p != '/') return 0;
    for (; *p; p++, n++)
        if (*p <= 0x20 || *p >= 0x7F || n + 1 >= PRINTER_PATH_SIZE) return 0;
    return 1;
}

/*
 * ReadPrinterPath - reads the text "PrinterPath" into the field of
 * PRINTER_PATH_SIZE bytes when it is a valid path (PrinterPathIsValid);
 * a missing, too long or invalid value leaves the field as it was (the
 * default "/ipp/print"), as a value that does not fit leaves any setting.
 */
static int ReadPrinterPath(HKEY key, LPSTR field) {
    CHAR path[PRINTER_PATH_SIZE];
    if (!ReadSettingText(key, "PrinterPath", path, PRINTER_PATH_SIZE) || !PrinterPathIsValid(path))
        return 0;
    CopyText(field, path, PRINTER_PATH_SIZE);
    return 1;
}

/*
 * UpdateText - copies text into a field of size bytes only when it
 * differs, so that a reader of an unchanged setting never sees it torn.
 */
static void UpdateText(LPSTR field, LPCSTR text, DWORD size) {
    DWORD i;
    for (i = 0; i + 1 < size && text[i] && text[i] == field[i]; i++) {
    }
    if (text[i] != field[i]) CopyText(field, text, size);
}

/*
 * ReadSpoolDir - reads "TempDir" of the open version key into SpoolDir.
 * Returns 1 when the registry names a spool directory that fits: then
 * SpoolDir holds it.  The directory is kept without a trailing backslash
 * (every path is built as SpoolDir, a backslash, a name), so trailing
 * backslashes that an administrator typed are dropped: "C:\" gives "C:".
 * A missing, empty or too long value, or one of backslashes only, returns
 * 0 and leaves SpoolDir as it was.  SpoolDir is written only when the
 * text changes, so threads reading it meanwhile never see half a path.
 * The caller holds MonitorLock (or runs before any other thread can).
 */
int ReadSpoolDir(HKEY versionKey) {
    CHAR buffer[SPOOL_DIR_SIZE];
    int length;

    if (!ReadSettingText(versionKey, "TempDir", buffer, SPOOL_DIR_SIZE)) return 0;
    length = lstrlenA(buffer);
    while (length > 0 && buffer[length - 1] == '\\') buffer[--length] = 0;
    if (length == 0) return 0;
    UpdateText(SpoolDir, buffer, SPOOL_DIR_SIZE);
    return 1;
}

/* HasPortPrefix - 1 when name begins with KTX in any case. */
static int HasPortPrefix(LPCSTR name) {
    static const CHAR prefix[] = KTX_PORT_PREFIX;
    int i;
    CHAR c;

    for (i = 0; prefix[i]; i++) {
        c = name[i];
        if (c >= 'a' && c <= 'z') c = (CHAR)(c - 'a' + 'A');
        if (c != prefix[i]) return 0;
    }
    return 1;
}

/*
 * NormaliseAddress - when PrinterIP is empty, tells a dotted address in
 * PrinterAddr from a node name: an address moves to PrinterIP (ResolveIP
 * 0), a name sets ResolveIP to 1.  Without Windows Sockets nothing is
 * changed.  The caller holds MonitorLock (Windows Sockets is started
 * and ended under it).
 */
static void NormaliseAddress(PortEntry *port) {
    WSADATA data;

    if (port->PrinterIP[0]) return;
    if (WSAStartup(WINSOCK_VERSION_11, &data) != 0) return;
    if (port->PrinterAddr[0]) {
        if (inet_addr(port->PrinterAddr) == INADDR_NONE) {
            port->ResolveIP = 1;
        } else {
            CopyText(port->PrinterIP, port->PrinterAddr, ADDR_SIZE);
            port->PrinterAddr[0] = 0;
            port->ResolveIP = 0;
        }
    }
    WSACleanup();
}

/*
 * LoadPort - loads the open port key named name into its entry, creating
 * the entry when no port matches the name (ignoring case and a trailing
 * colon).  The settings are read over the defaults into a scratch record
 * and then copied over the entry's saved settings field by field, only
 * where they changed: a job delivering on the port meanwhile reads its
 * settings without the lock and must never meet them half reset.  The
 * edit copies follow the saved ones, except while the settings dialog is
 * open on the entry (PORT_CONFIGURING): its edits are left alone.
 * *expected is the entry tried before the list is searched: a reload
 * meets the keys in the order their entries were made, so the entry
 * after the one the previous key found is nearly always the one, and a
 * reload stays linear in the number of ports.  A guess is taken only
 * when its name equals the key's ignoring case, which is what FindPort
 * would find: the list holds no two such names, as every creator looks
 * the name up first.  On return *expected is the next guess.
 * Returns 0 when a new entry finds no memory.  The caller holds MonitorLock.
 */
static int LoadPort(HKEY key, LPCSTR name, PortEntry **expected) {
    CHAR description[SETTING_SIZE];
    PortEntry fresh;
    PortEntry *port;

    description[0] = 0;
    ReadSettingText(key, "Description", description, SETTING_SIZE);

    port = *expected;
    if (!port || lstrcmpiA(port->Name, name) != 0) port = FindPort(PortList, name);
    if (port) {
        FreeString(port->ListDescription);
        port->ListDescription = AllocString(description[0] ? description : name);
    } else {
        port = CreatePortEntry(name, description);
        if (!port) return 0;
    }
    *expected = port->Next;

    /* A missing value, or one that does not fit, leaves the default. */
    ZeroBytes(&fresh, sizeof fresh);
    SetDefaultSettings(&fresh);
    ReadSettingText(key, "QueueName", fresh.QueueName, SETTING_SIZE);
    ReadSettingDword(key, "ResolveIP", &fresh.ResolveIP);
    ReadSettingText(key, "PrinterIP", fresh.PrinterIP, ADDR_SIZE);
    ReadSettingText(key, "PrinterAddr", fresh.PrinterAddr, ADDR_SIZE);
    NormaliseAddress(&fresh);
    ReadSettingText(key, "Description", fresh.DescriptionSetting, SETTING_SIZE);
    /* The protocol first: a missing PortNo is its protocol's port. */
    ReadSettingProtocol(key, &fresh.Protocol);
    CopyText(fresh.PortNo, DefaultPortNoOf(fresh.Protocol), SETTING_SIZE);
    ReadSettingText(key, "PortNo", fresh.PortNo, SETTING_SIZE);
    ReadSettingText(key, "TimeOut", fresh.TimeOut, SETTING_SIZE);
    ReadPrinterPath(key, fresh.PrinterPath);
    ReadSettingSwitch(key, "ControlFile", &fresh.ControlFile);
    ReadSettingSwitch(key, "ReservedPort", &fresh.ReservedPort);

    UpdateText(port->QueueName, fresh.QueueName, SETTING_SIZE);
    if (port->ResolveIP != fresh.ResolveIP) port->ResolveIP = fresh.ResolveIP;
    UpdateText(port->PrinterIP, fresh.PrinterIP, ADDR_SIZE);
    UpdateText(port->PrinterAddr, fresh.PrinterAddr, ADDR_SIZE);
    UpdateText(port->DescriptionSetting, fresh.DescriptionSetting, SETTING_SIZE);
    UpdateText(port->PortNo, fresh.PortNo, SETTING_SIZE);
    UpdateText(port->TimeOut, fresh.TimeOut, SETTING_SIZE);
    if (port->ControlFile != fresh.ControlFile) port->ControlFile = fresh.ControlFile;
    if (port->ReservedPort != fresh.ReservedPort) port->ReservedPort = fresh.ReservedPort;
    if (port->Protocol != fresh.Protocol) port->Protocol = fresh.Protocol;
    UpdateText(port->PrinterPath, fresh.PrinterPath, PRINTER_PATH_SIZE);

    if (!(port->Flags & PORT_CONFIGURING)) CopySettingsToEdit(port);
    return 1;
}

/*
 * LoadPortSettings - re-reads SpoolDir and every LPR port key of the
 * registry: creates an entry for each key not yet in PortList and
 * refreshes the settings of each one found.  Never removes an entry.
 * Without the product key nothing is read.  The caller holds MonitorLock.
 */
void LoadPortSettings() {
    HKEY product;
    HKEY version;
    HKEY key;
    CHAR name[PORT_KEY_NAME_SIZE];
    DWORD index;
    LONG status;
    PortEntry *expected = PortList; /* the entry the next key most likely finds */

    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &product) != ERROR_SUCCESS) return;

    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, KTX_VERSION_KEY, &version) == ERROR_SUCCESS) {
        ReadSpoolDir(version);
        RegCloseKey(version);
    }

    /* A name that does not fit the buffer (32 characters or more, which
     * no port name reaches but an import or another tool can make) is no
     * port and is passed over; any other failure, no more keys first of
     * all, ends the enumeration.  Nobody is told of the skipped key: the
     * load runs inside the spooler, where no box may be shown. */
    for (index = 0;; index++) {
        status = RegEnumKeyA(product, index, name, PORT_KEY_NAME_SIZE);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        name[PORT_KEY_NAME_SIZE - 1] = 0;
        if (RegOpenKeyA(product, name, &key) != ERROR_SUCCESS) continue;
        if (HasPortPrefix(name)) LoadPort(key, name, &expected);
        RegCloseKey(key);
    }
    RegCloseKey(product);
}

/*
 * WriteText / WriteDword - one port value: REG_SZ of the field's text and
 * its terminating zero, or a 4-byte REG_DWORD.  1 when written.
 *
 * Only the text and its zero are written, not the field's whole width:
 * RegSetValueExA stores every byte it is given, so a full-width write
 * would put the remains of an earlier, longer text (an old node name or
 * description) into the registry after the zero, and every export of it
 * would show the value as a 260-byte hex(1) blob.  Every reader takes a
 * text up to its first zero, so the value reads as before.  A field is
 * always terminated within its width (CopyText); the count stops at the
 * width all the same.
 */
static int WriteText(HKEY key, LPCSTR value, LPCSTR field, DWORD size) {
    DWORD length = 0;

    while (length + 1 < size && field[length]) length++;
    return RegSetValueExA(key, value, 0, REG_SZ, (const BYTE *)field, length + 1) == ERROR_SUCCESS;
}

static int WriteDword(HKEY key, LPCSTR value, DWORD data) {
    return RegSetValueExA(key, value, 0, REG_DWORD, (const BYTE *)&data, sizeof data) ==
           ERROR_SUCCESS;
}

/*
 * WriteSwitch - an on/off value, written only when it is on: a port that
 * never had the value gets none, and its key stays as the seven values
 * left it.  An off switch writes nothing (the load reads a missing value
 * as off; the settings dialog cannot turn a switch off, so a value on in
 * the registry was also on in the saved copy).  1 when nothing failed.
 */
static int WriteSwitch(HKEY key, LPCSTR value, DWORD on) {
    return on ? WriteDword(key, value, 1) : 1;
}

/*
 * WriteProtocol - "Protocol", written only for a protocol other than LPR,
 * so that the key of an LPR port stays as it was (a missing value is
 * LPR).  An LPR port whose key holds the value keeps it as it is.  1
 * when nothing failed.
 */
static int WriteProtocol(HKEY key, DWORD protocol) {
    if (protocol == PORT_PROTOCOL_LPR || !IsKnownProtocol(protocol)) return 1;
    return WriteDword(key, "Protocol", protocol);
}

/*
 * WritePrinterPath - "PrinterPath", written only for an IPP port: the key
 * of an LPR or raw port gets no value it does not use (one it holds stays
 * as it is).  1 when nothing failed.
 */
static int WritePrinterPath(HKEY key, const PortEntry *port) {
    if (port->Protocol != PORT_PROTOCOL_IPP) return 1;
    return WriteText(key, "PrinterPath", port->PrinterPath, PRINTER_PATH_SIZE);
}

/*
 * SavePortSettings - writes the saved settings of port to its existing
 * port key (it is not created here).  TRUE when all seven values (and
 * the switches that are on, a protocol other than LPR and an IPP port's
 * path) were written; FALSE when a key cannot be opened or at the first write that
 * fails, the values before it staying written.  Takes no lock: it reads
 * only the saved copies, on the thread of the settings dialog.
 */
BOOL SavePortSettings(PortEntry *port) {
    HKEY product;
    HKEY key;
    BOOL ok;

    /* An empty name would open the product key itself. */
    if (!port || !port->Name[0]) return FALSE;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &product) != ERROR_SUCCESS)
        return FALSE;
    if (RegOpenKeyA(product, port->Name, &key) != ERROR_SUCCESS) {
        RegCloseKey(product);
        return FALSE;
    }
    ok = WriteText(key, "QueueName", port->QueueName, SETTING_SIZE) &&
         WriteDword(key, "ResolveIP", port->ResolveIP) &&
         WriteText(key, "PrinterAddr", port->PrinterAddr, ADDR_SIZE) &&
         WriteText(key, "PrinterIP", port->PrinterIP, ADDR_SIZE) &&
         WriteText(key, "Description", port->DescriptionSetting, SETTING_SIZE) &&
         WriteText(key, "PortNo", port->PortNo, SETTING_SIZE) &&
         WriteText(key, "TimeOut", port->TimeOut, SETTING_SIZE) &&
         WriteSwitch(key, "ControlFile", port->ControlFile) &&
         WriteSwitch(key, "ReservedPort", port->ReservedPort) &&
         WriteProtocol(key, port->Protocol) && WritePrinterPath(key, port);
    RegCloseKey(key);
    RegCloseKey(product);
    return ok ? TRUE : FALSE;
}
