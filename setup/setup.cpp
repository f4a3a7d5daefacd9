/*
 * setup.cpp - KTXSETUP.EXE, the set-up program of the port monitor.
 *
 *   KTXSETUP        asks in the set-up box, installs, says how it went
 *   KTXSETUP /U     asks, then removes the monitor and its ports
 *   /Q              (with either) asks nothing and shows no message
 *
 * Install copies ktxmon.dll and KTX.HLP from Setup's own folder into the
 * SYSTEM folder, writes the product key and the version key (TempDir, the
 * spool directory, which it also makes, and Dir, the help folder), and
 * registers the monitor with AddMonitorA, so that the spooler loads it at
 * once: no restart.  An existing TempDir is kept.  When the spooler
 * refuses the monitor, what this run made is taken away again.
 *
 * Remove refuses while a printer prints to one of the monitor's ports
 * (names beginning with KTX).  Otherwise it unregisters the monitor with
 * DeleteMonitorA, deletes the LPR ports (their keys and their WIN.INI
 * [ports] lines, as DeletePort does), the version key, the product key and
 * the files.  A file still in use (the spooler may hold the DLL until
 * Windows restarts) is deleted at the next start through the [rename]
 * section of WININIT.INI, Windows 95/98's way of doing so.
 *
 * Exit codes: 0 done, 1 failed (nothing or all undone), 2 refused because
 * a printer uses a port of the monitor, 3 cancelled by the user.
 *
 * Like the DLL, the program links no C runtime: its entry point is
 * SetupMain, and it imports only functions Windows 95 has.
 */
#include "monitor/ports.h"
#include "setup/resource.h"

namespace {

const CHAR MonitorName[] = "Mirandel LPR Port"; /* the spooler's name of the monitor */
const CHAR Environment[] = "Windows 4.0";       /* the spooler's name for Windows 95/98 */
const CHAR DllName[] = "ktxmon.dll";
const CHAR HelpName[] = "KTX.HLP";
const CHAR SpoolSubdir[] = "\\TEMP\\KTXSPOOL";  /* under the Windows folder */

enum { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_REFUSED = 2, EXIT_CANCELLED = 3 };

/* The program's state: the options and the folders. */
struct Setup {
    BOOL quiet;
    BOOL remove;
    HINSTANCE instance;
    CHAR sourceDir[MAX_PATH];   /* Setup's own folder */
    CHAR systemDir[MAX_PATH];
    CHAR windowsDir[MAX_PATH];
};

Setup S;

/* JoinPath - dir "\" name into out (MAX_PATH), FALSE if it does not fit. */
BOOL JoinPath(LPSTR out, LPCSTR dir, LPCSTR name) {
    int n = lstrlenA(dir);
    if (n + 1 + lstrlenA(name) >= MAX_PATH) return FALSE;
    lstrcpyA(out, dir);
    if (n == 0 || out[n - 1] != '\\') lstrcatA(out, "\\");
    lstrcatA(out, name);
    return TRUE;
}

BOOL FileExists(LPCSTR path) { return GetFileAttributesA(path) != (DWORD)-1; }

/* Say - a message box of the string id, formatted with up to three
 * arguments (wsprintfA), unless quiet.  Returns the button pressed, or
 * IDOK when quiet. */
int Say(UINT id, UINT style, DWORD a = 0, DWORD b = 0, DWORD c = 0) {
    CHAR format[512], text[1100], caption[64]; /* wsprintfA writes at most 1024 */
    if (S.quiet) return IDOK;
    if (!LoadStringA(S.instance, id, format, sizeof format)) return IDOK;
    LoadStringA(S.instance, IDS_CAPTION, caption, sizeof caption);
    wsprintfA(text, format, a, b, c);
    return MessageBoxA(NULL, text, caption, style);
}

/* ---- Command line ------------------------------------------------------- */

/* ReadOptions - /U and /Q (or -U, -Q) in any case after the program's
 * name; FALSE for anything else. */
BOOL ReadOptions(LPCSTR line) {
    if (*line == '"') {
        for (line++; *line && *line != '"'; line++) {}
        if (*line) line++;
    } else {
        while (*line && *line != ' ' && *line != '\t') line++;
    }
    for (;;) {
        while (*line == ' ' || *line == '\t') line++;
        if (!*line) return TRUE;
        if ((line[0] != '/' && line[0] != '-') ||
            (line[2] && line[2] != ' ' && line[2] != '\t'))
            return FALSE;
        if (line[1] == 'u' || line[1] == 'U') S.remove = TRUE;
        else if (line[1] == 'q' || line[1] == 'Q') S.quiet = TRUE;
        else return FALSE;
        line += 2;
    }
}

/* ---- WININIT.INI ---------------------------------------------------------- */

/* Windows 95/98 carries out the [rename] section of WININIT.INI at its next
 * start and empties it; "NUL=PATH" (a short name) deletes PATH.  The file
 * is edited as text: the section may hold several NUL= lines, which the
 * profile functions would fold into one. */

struct IniText {
    LPSTR text;   /* LocalAlloc block, NULL when there is no file */
    DWORD size;
};

/* ReadWininit - the file's text; FALSE when it exists but cannot be read. */
BOOL ReadWininit(LPCSTR path, IniText *ini) {
    HANDLE file;
    DWORD done;
    BOOL ok;
    ini->text = NULL;
    ini->size = 0;
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    ini->size = GetFileSize(file, NULL);
    if (ini->size != (DWORD)-1 && ini->size < 0x100000)
        ini->text = (LPSTR)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, ini->size + 1);
    ok = ini->text && ReadFile(file, ini->text, ini->size, &done, NULL) && done == ini->size;
    CloseHandle(file);
    if (!ok && ini->text) {
        LocalFree(ini->text);
        ini->text = NULL;
    }
    return ok;
}

/* WriteWininit - the file made anew from n pieces of text. */
BOOL WriteWininit(LPCSTR path, const LPCSTR *parts, const DWORD *sizes, int n) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD done;
    BOOL ok = file != INVALID_HANDLE_VALUE;
    int i;
    for (i = 0; ok && i < n; i++)
        ok = sizes[i] == 0 || (WriteFile(file, parts[i], sizes[i], &done, NULL) && done == sizes[i]);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return ok;
}

/* RenameLine - "NUL=" and the short name of path (the long one when it
 * has none), without a line end. */
void RenameLine(LPCSTR path, LPSTR line) {
    CHAR shortPath[MAX_PATH];
    if (!GetShortPathNameA(path, shortPath, sizeof shortPath)) lstrcpynA(shortPath, path, MAX_PATH);
    lstrcpyA(line, "NUL=");
    lstrcatA(line, shortPath);
}

/* LineIs - the line of text at [at, end) (its CR, blanks before it left
 * out) equals want, ignoring case. */
BOOL LineIs(LPCSTR text, DWORD at, DWORD end, LPCSTR want) {
    CHAR line[MAX_PATH + 8];
    while (at < end && (text[at] == ' ' || text[at] == '\t')) at++;
    if (end > at && text[end - 1] == '\r') end--;
    if (end - at >= sizeof line) return FALSE;
    lstrcpynA(line, text + at, (int)(end - at) + 1);
    return lstrcmpiA(line, want) == 0;
}

/* LineEnd - the offset of the line end ("\n") of the line at at, or size. */
DWORD LineEnd(LPCSTR text, DWORD size, DWORD at) {
    while (at < size && text[at] != '\n') at++;
    return at;
}

/* DeleteAtRestart - adds the NUL= line of path after the first [rename]
 * header, or a [rename] section at the end when there is none. */
BOOL DeleteAtRestart(LPCSTR path) {
    CHAR ini[MAX_PATH], line[MAX_PATH + 8];
    IniText old;
    DWORD at, after = (DWORD)-1;
    BOOL ok;

    if (!JoinPath(ini, S.windowsDir, "WININIT.INI") || !ReadWininit(ini, &old)) return FALSE;
    RenameLine(path, line);
    lstrcatA(line, "\r\n");
    for (at = 0; at < old.size && after == (DWORD)-1; at = LineEnd(old.text, old.size, at) + 1) {
        DWORD end = LineEnd(old.text, old.size, at);
        if (LineIs(old.text, at, end, "[rename]")) after = end < old.size ? end + 1 : end;
    }
    /* A text that does not end its last line gets a line end first. */
    BOOL open = old.size > 0 && old.text[old.size - 1] != '\n';
    if (after != (DWORD)-1) {
        BOOL cut = after == old.size && open;
        LPCSTR parts[4] = {old.text, "\r\n", line, old.text + after};
        DWORD sizes[4] = {after, cut ? 2u : 0u, (DWORD)lstrlenA(line), old.size - after};
        ok = WriteWininit(ini, parts, sizes, 4);
    } else {
        LPCSTR parts[4] = {old.text, "\r\n", "[rename]\r\n", line};
        DWORD sizes[4] = {old.size, open ? 2u : 0u, 10, (DWORD)lstrlenA(line)};
        ok = WriteWininit(ini, parts, sizes, 4);
    }
    if (old.text) LocalFree(old.text);
    return ok;
}

/* KeepAtRestart - takes the NUL= lines of path out of the [rename]
 * section: a removal that waits for the next start must not delete the
 * file that a new install has just put there. */
BOOL KeepAtRestart(LPCSTR path) {
    CHAR ini[MAX_PATH], line[MAX_PATH + 8];
    IniText old;
    DWORD at, kept = 0;
    BOOL inRename = FALSE, ok = TRUE;
    LPSTR text;

    if (!JoinPath(ini, S.windowsDir, "WININIT.INI") || !ReadWininit(ini, &old)) return FALSE;
    if (!old.text) return TRUE;
    RenameLine(path, line);
    text = (LPSTR)LocalAlloc(LMEM_FIXED, old.size + 1);
    if (!text) {
        LocalFree(old.text);
        return FALSE;
    }
    for (at = 0; at < old.size; at = LineEnd(old.text, old.size, at) + 1) {
        DWORD end = LineEnd(old.text, old.size, at), next = end < old.size ? end + 1 : end;
        DWORD first = at;
        while (first < end && (old.text[first] == ' ' || old.text[first] == '\t')) first++;
        if (first < end && old.text[first] == '[') inRename = LineIs(old.text, at, end, "[rename]");
        else if (inRename && LineIs(old.text, at, end, line)) continue;
        CopyBytes(text + kept, old.text + at, next - at);
        kept += next - at;
    }
    if (kept != old.size) {
        LPCSTR parts[1] = {text};
        DWORD sizes[1] = {kept};
        ok = WriteWininit(ini, parts, sizes, 1);
    }
    LocalFree(text);
    LocalFree(old.text);
    return ok;
}

/* ---- Install -------------------------------------------------------------- */

/* What one install run made, so that a refusal by the spooler can take it
 * away again; files and keys that were there before stay. */
struct Made {
    BOOL file[2];
    BOOL productKey, versionKey;
};

BOOL KeyExists(LPCSTR path) {
    HKEY key;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS) return FALSE;
    RegCloseKey(key);
    return TRUE;
}

BOOL SetText(HKEY key, LPCSTR name, LPCSTR text) {
    return RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)text, lstrlenA(text) + 1) ==
           ERROR_SUCCESS;
}

/* WriteKeys - the product key and the version key with TempDir (an
 * existing one is kept) and Dir; makes the spool directory. */
BOOL WriteKeys(Made *made) {
    HKEY product, version;
    CHAR spool[MAX_PATH];
    DWORD size = sizeof spool - 1;   /* a text stored without its zero stays ended */
    BOOL ok;

    made->productKey = !KeyExists(KTX_PRODUCT_KEY);
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &product) != ERROR_SUCCESS) return FALSE;
    RegCloseKey(product);
    made->versionKey = !KeyExists(KTX_VERSION_KEY);
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, KTX_VERSION_KEY, &version) != ERROR_SUCCESS) return FALSE;

    ZeroBytes(spool, sizeof spool);
    LONG rc = RegQueryValueExA(version, "TempDir", NULL, NULL, (LPBYTE)spool, &size);
    if (rc == ERROR_MORE_DATA) {
        /* A setting longer than any folder: kept, as every other one. */
        ok = SetText(version, "Dir", S.systemDir);
        RegCloseKey(version);
        return ok;
    }
    if (rc != ERROR_SUCCESS || spool[0] == 0) {
        /* The spool directory goes into the 128 bytes of SpoolDir. */
        if (lstrlenA(S.windowsDir) + lstrlenA(SpoolSubdir) >= (int)SPOOL_DIR_SIZE) {
            RegCloseKey(version);
            return FALSE;
        }
        lstrcpyA(spool, S.windowsDir);
        if (spool[lstrlenA(spool) - 1] == '\\') spool[lstrlenA(spool) - 1] = 0;
        lstrcatA(spool, SpoolSubdir);
        ok = SetText(version, "TempDir", spool);
    } else {
        ok = TRUE;
    }
    ok = ok && SetText(version, "Dir", S.systemDir);
    RegCloseKey(version);

    /* The directory and its parent; either may exist already.  A setting
     * too long for the monitor's 128 bytes is left to the person. */
    if (ok && lstrlenA(spool) < (int)SPOOL_DIR_SIZE) {
        int i = lstrlenA(spool);
        while (i > 0 && spool[i] != '\\') i--;
        if (i > 2) {
            spool[i] = 0;
            CreateDirectoryA(spool, NULL);
            spool[i] = '\\';
        }
        CreateDirectoryA(spool, NULL);
    }
    return ok;
}

/* DeleteMakerKey - the maker's key "Software\Vandrel" (the product key's
 * parent, which creating the product key makes too) when nothing is left
 * in it. */
void DeleteMakerKey() {
    CHAR path[sizeof KTX_PRODUCT_KEY], name[MAX_PATH];
    HKEY maker;
    int i;
    lstrcpyA(path, KTX_PRODUCT_KEY);
    for (i = lstrlenA(path); i > 0 && path[i] != '\\'; i--) {}
    path[i] = 0;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path, &maker) != ERROR_SUCCESS) return;
    BOOL empty = RegEnumKeyA(maker, 0, name, sizeof name) != ERROR_SUCCESS;
    RegCloseKey(maker);
    if (empty) RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
}

void DeleteKeysMade(const Made *made) {
    if (made->versionKey) RegDeleteKeyA(HKEY_LOCAL_MACHINE, KTX_VERSION_KEY);
    if (made->productKey) {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY);
        DeleteMakerKey();
    }
}

int Install() {
    LPCSTR names[2] = {DllName, HelpName};
    CHAR from[MAX_PATH], to[MAX_PATH];
    Made made;
    MONITOR_INFO_2A info;
    int i;

    ZeroBytes(&made, sizeof made);
    for (i = 0; i < 2; i++) {
        if (!JoinPath(from, S.sourceDir, names[i]) || !FileExists(from)) {
            Say(IDS_NOFILE, MB_OK | MB_ICONSTOP, (DWORD)(ULONG_PTR)names[i]);
            return EXIT_FAILED;
        }
    }
    for (i = 0; i < 2; i++) {
        JoinPath(from, S.sourceDir, names[i]);
        if (!JoinPath(to, S.systemDir, names[i])) return EXIT_FAILED;
        made.file[i] = !FileExists(to);
        if (!CopyFileA(from, to, FALSE)) {
            Say(IDS_COPYFAILED, MB_OK | MB_ICONSTOP, (DWORD)(ULONG_PTR)names[i],
                (DWORD)(ULONG_PTR)S.systemDir);
            while (i-- > 0) {
                if (made.file[i] && JoinPath(to, S.systemDir, names[i])) DeleteFileA(to);
            }
            return EXIT_FAILED;
        }
        /* A removal that waits for the next start leaves the new file. */
        KeepAtRestart(to);
    }
    if (!WriteKeys(&made)) {
        Say(IDS_REGFAILED, MB_OK | MB_ICONSTOP);
        DeleteKeysMade(&made);
        for (i = 0; i < 2; i++)
            if (made.file[i] && JoinPath(to, S.systemDir, names[i])) DeleteFileA(to);
        return EXIT_FAILED;
    }

    /* The spooler loads the DLL from the SYSTEM folder now; a monitor
     * already registered (a second install over the first) keeps its
     * registration and gets the new files at the next start. */
    ZeroBytes(&info, sizeof info);
    info.pName = (LPSTR)MonitorName;
    info.pEnvironment = (LPSTR)Environment;
    info.pDLLName = (LPSTR)DllName;
    if (!AddMonitorA(NULL, 2, (LPBYTE)&info)) {
        DWORD error = GetLastError();
        if (error != ERROR_PRINT_MONITOR_ALREADY_INSTALLED) {
            Say(IDS_ADDMONITORFAILED, MB_OK | MB_ICONSTOP, (DWORD)(ULONG_PTR)DllName, error);
            DeleteKeysMade(&made);
            for (i = 0; i < 2; i++)
                if (made.file[i] && JoinPath(to, S.systemDir, names[i])) DeleteFileA(to);
            return EXIT_FAILED;
        }
    }
    Say(IDS_INSTALLED, MB_OK | MB_ICONINFORMATION);
    return EXIT_DONE;
}

/* ---- Remove ------------------------------------------------------------- */

/* IsLprPortName - the name begins with KTX, in any case. */
BOOL IsLprPortName(LPCSTR name) {
    CHAR head[4];
    lstrcpynA(head, name, sizeof head);
    return lstrlenA(head) == 3 && lstrcmpiA(head, KTX_PORT_PREFIX) == 0;
}

/* PortInUse - 0 when no printer uses an LPR port, EXIT_REFUSED (said)
 * when one does or when the printers cannot be listed. */
int PortInUse() {
    DWORD needed = 0, count = 0, i;
    PRINTER_INFO_5A *printers;
    HLOCAL block;

    if (!EnumPrintersA(PRINTER_ENUM_LOCAL, NULL, 5, NULL, 0, &needed, &count)) {
        DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            Say(IDS_NOPRINTERS, MB_OK | MB_ICONSTOP, error);
            return EXIT_REFUSED;
        }
    }
    if (needed == 0) return 0;
    block = LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, needed);
    if (!block) {
        Say(IDS_NOPRINTERS, MB_OK | MB_ICONSTOP, (DWORD)ERROR_NOT_ENOUGH_MEMORY);
        return EXIT_REFUSED;
    }
    printers = (PRINTER_INFO_5A *)block;
    if (!EnumPrintersA(PRINTER_ENUM_LOCAL, NULL, 5, (LPBYTE)block, needed, &needed, &count)) {
        Say(IDS_NOPRINTERS, MB_OK | MB_ICONSTOP, GetLastError());
        LocalFree(block);
        return EXIT_REFUSED;
    }
    /* A printer's port text may list several ports, separated by commas. */
    for (i = 0; i < count; i++) {
        CHAR port[MAX_PATH];
        LPCSTR p = printers[i].pPortName;
        while (p && *p) {
            int n = 0;
            while (*p == ' ') p++;
            while (p[n] && p[n] != ',') n++;
            lstrcpynA(port, p, n + 1 < MAX_PATH ? n + 1 : MAX_PATH);
            if (IsLprPortName(port)) {
                Say(IDS_PORTINUSE, MB_OK | MB_ICONSTOP,
                    (DWORD)(ULONG_PTR)(printers[i].pPrinterName ? printers[i].pPrinterName : ""),
                    (DWORD)(ULONG_PTR)port);
                LocalFree(block);
                return EXIT_REFUSED;
            }
            p += n;
            if (*p == ',') p++;
        }
    }
    LocalFree(block);
    return 0;
}

/* DeleteKeys - every LPR port: its WIN.INI [ports] line (with and
 * without the colon) and its key; then the version and product keys, and
 * the maker's key when nothing else is left in it.  A port key holds only
 * values, so it goes with RegDeleteKeyA on every version of Windows. */
void DeleteKeys() {
    HKEY product;
    CHAR name[MAX_PATH];
    DWORD index = 0;

    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY, &product) == ERROR_SUCCESS) {
        while (RegEnumKeyA(product, index, name, sizeof name) == ERROR_SUCCESS) {
            if (!IsLprPortName(name)) {
                index++;
                continue;
            }
            int n = lstrlenA(name);
            WriteProfileStringA("ports", name, NULL);
            if (n > 0 && name[n - 1] != ':' && n + 1 < (int)sizeof name) {
                lstrcatA(name, ":");
                WriteProfileStringA("ports", name, NULL);
                name[n] = 0;
            }
            if (RegDeleteKeyA(product, name) != ERROR_SUCCESS) index++;
        }
        RegCloseKey(product);
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, KTX_VERSION_KEY);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, KTX_PRODUCT_KEY);
    DeleteMakerKey();
}

int Remove() {
    LPCSTR names[2] = {DllName, HelpName};
    CHAR path[MAX_PATH];
    BOOL later = FALSE;
    int i, refused;

    if ((refused = PortInUse()) != 0) return refused;
    if (Say(IDS_ASKREMOVE, MB_YESNO | MB_ICONQUESTION) == IDNO) return EXIT_CANCELLED;
    if (!DeleteMonitorA(NULL, (LPSTR)Environment, (LPSTR)MonitorName)) {
        DWORD error = GetLastError();
        if (error != ERROR_UNKNOWN_PRINT_MONITOR) {
            Say(IDS_DELETEMONITORFAILED, MB_OK | MB_ICONSTOP, error);
            return EXIT_FAILED;
        }
    }
    DeleteKeys();
    for (i = 0; i < 2; i++) {
        if (!JoinPath(path, S.systemDir, names[i]) || !FileExists(path)) continue;
        if (!DeleteFileA(path)) {
            if (!DeleteAtRestart(path)) {
                Say(IDS_COPYFAILED, MB_OK | MB_ICONSTOP, (DWORD)(ULONG_PTR)names[i],
                    (DWORD)(ULONG_PTR)S.systemDir);
                return EXIT_FAILED;
            }
            later = TRUE;
        }
    }
    Say(later ? IDS_REMOVEDRESTART : IDS_REMOVED, MB_OK | MB_ICONINFORMATION);
    return EXIT_DONE;
}

/* ---- The set-up box ----------------------------------------------------- */

INT_PTR CALLBACK SetupDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        SetDlgItemTextA(dialog, IDC_SETUPFOLDER, S.systemDir);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        break;
    }
    return FALSE;
}

/* SourceFolder - the folder of KTXSETUP.EXE itself. */
BOOL SourceFolder() {
    DWORD n = GetModuleFileNameA(NULL, S.sourceDir, sizeof S.sourceDir);
    if (n == 0 || n >= sizeof S.sourceDir) return FALSE;
    while (n > 0 && S.sourceDir[n - 1] != '\\' && S.sourceDir[n - 1] != ':') n--;
    if (n > 0 && S.sourceDir[n - 1] == '\\') n--;
    S.sourceDir[n] = 0;
    return TRUE;
}

int Run() {
    S.instance = GetModuleHandleA(NULL);
    if (!ReadOptions(GetCommandLineA())) {
        S.quiet = FALSE;
        Say(IDS_USAGE, MB_OK | MB_ICONINFORMATION);
        return EXIT_FAILED;
    }
    if (!SourceFolder() || !GetSystemDirectoryA(S.systemDir, sizeof S.systemDir) ||
        !GetWindowsDirectoryA(S.windowsDir, sizeof S.windowsDir))
        return EXIT_FAILED;
    if (S.remove) return Remove();
    if (!S.quiet &&
        DialogBoxParamA(S.instance, MAKEINTRESOURCEA(IDD_SETUP), NULL, SetupDlgProc, 0) != IDOK)
        return EXIT_CANCELLED;
    return Install();
}

} // namespace

/* The program's entry point (no C runtime start-up code runs before it). */
extern "C" void WINAPI SetupMain() { ExitProcess((UINT)Run()); }
