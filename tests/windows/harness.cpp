/*
 * harness.cpp - the Windows stage: ktxmon.dll run by a program that plays
 * the Windows 95 spooler, under Wine.
 *
 * It loads the DLL with LoadLibraryA, calls InitializeMonitorEx with a
 * table it has filled with junk, and from then on uses only the table.
 * The registry was prepared by tools/wine-test.sh (regedit /S of a
 * REGEDIT4 file naming the ports below); the spooler client is our stub
 * winspool.drv; printers are LPR receivers on loopback inside this
 * program; dialogs and message boxes are answered by a thread that finds
 * them and posts WM_COMMAND.
 *
 *   harness.exe DLL SPOOLDIR BASEPORT [--snmp]            the checks
 *   harness.exe DLL SPOOLDIR BASEPORT [--snmp] --screens DIR   pictures only
 *   ... [--ipp FILE]   also print one job on the IPP port KTXIPP (tools/wine-test.sh
 *                      points it at the CUPS test server) and write its bytes
 *                      to FILE, which the script compares with cupsd's copy
 *
 * --snmp: the harness runs in a network whose SNMP agents answer the
 * browse dialog's discovery (tools/snmp-net.sh), with a hosts file that
 * names ktxprinter.test (127.0.0.1).
 *
 * Ports of the prepared registry (all to 127.0.0.1):
 *   KTX1 queue lp1 on BASEPORT, KTX2 queue lp2 on BASEPORT+1,
 *   KTX3 on BASEPORT+2 (nothing listens: refused), key "KTX5:" and
 *   KTX6 on BASEPORT+3, KTX8 (deleted by a check), KTXE (no address).
 * The checks add KTX4 (AddPort), and write the keys KTXA, KTX2B, a
 * 40-character key and KTX7 themselves, after a refresh, as an import
 * would.  The local ports LPT1: COM1: LPT2: FILE: OTHER: come from the
 * network connections the harness reports (CheckLocalPorts).
 * Checks that need a slot the DLL does not have yet (it fails with
 * ERROR_NOT_SUPPORTED) print "not built yet" instead of failing.
 * The output ends with the line "N passed, N failed".
 */
#include "support.h"
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PRINTER "Harness Printer"      /* the printer the stub knows */
#define LPR_CAPTION "Orvint Mirandel(LPR)"
#define SETTINGS_CAPTION "Port Settings(Orvint Mirandel)"
#define PRODUCT_KEY "Software\\Vandrel\\Mirandel LPR"

static HMODULE Dll;
static char SpoolDir[MAX_PATH];
static int BasePort;
static const char *Shots; /* the pictures' directory in screenshot mode */
static int Snmp;     /* 1: SNMP agents answer the discovery broadcast (tools/snmp-net.sh) */
static int Isolated;  /* 1: in a network namespace of its own (no broadcast leaves) */
static const char *IppOut; /* --ipp FILE: the IPP job's bytes go there too */

/* ---- Small helpers ------------------------------------------------------- */

static HANDLE OpenPort(const char *name) {
    HANDLE h = (HANDLE)0x0BADF00D;
    if (!CallSlot(SLOT_OPENPORT, 2, (DWORD)name, (DWORD)&h)) return NULL;
    return h;
}

static BOOL StartJob(HANDLE port, const char *printer, DWORD jobId, const char *outputFile) {
    DOC_INFO_1A doc = {(LPSTR) "harness document", (LPSTR)outputFile, NULL};
    return CallSlot(SLOT_STARTDOC, 5, (DWORD)port, (DWORD)printer, jobId, 1, (DWORD)&doc);
}

/* WriteAll - the data in chunks through WritePort; 1 when all was taken. */
static int WriteAll(HANDLE port, const BYTE *data, int length, int chunk) {
    for (int at = 0; at < length; at += chunk) {
        DWORD n = length - at < chunk ? length - at : chunk, written = 0xdeadbeef;
        if (!CallSlot(SLOT_WRITE, 4, (DWORD)port, (DWORD)(data + at), n, (DWORD)&written)) return 0;
        if (written != n) return 0;
    }
    return 1;
}

static BOOL EndJob(HANDLE port) { return CallSlot(SLOT_ENDDOC, 1, (DWORD)port); }
static BOOL ClosePort(HANDLE port) { return CallSlot(SLOT_CLOSE, 1, (DWORD)port); }

static void Payload(BYTE *data, int length, int seed) {
    for (int i = 0; i < length; i++) data[i] = (BYTE)(i * 7 + seed);
}

/* SpoolFiles - files in SpoolDir whose name ends exactly in ".PRN". */
static int SpoolFiles() {
    char pattern[MAX_PATH];
    WIN32_FIND_DATAA f;
    int n = 0;
    snprintf(pattern, sizeof pattern, "%s\\*", SpoolDir);
    HANDLE s = FindFirstFileA(pattern, &f);
    if (s == INVALID_HANDLE_VALUE) return 0;
    do {
        size_t len = strlen(f.cFileName);
        if (len > 4 && lstrcmpiA(f.cFileName + len - 4, ".PRN") == 0) n++;
    } while (FindNextFileA(s, &f));
    FindClose(s);
    return n;
}

static void DeleteSpoolFiles() {
    char pattern[MAX_PATH], path[MAX_PATH];
    WIN32_FIND_DATAA f;
    snprintf(pattern, sizeof pattern, "%s\\*", SpoolDir);
    HANDLE s = FindFirstFileA(pattern, &f);
    if (s == INVALID_HANDLE_VALUE) return;
    do {
        size_t len = strlen(f.cFileName);
        if (len > 4 && lstrcmpiA(f.cFileName + len - 4, ".PRN") == 0) {
            snprintf(path, sizeof path, "%s\\%s", SpoolDir, f.cFileName);
            DeleteFileA(path);
        }
    } while (FindNextFileA(s, &f));
    FindClose(s);
}

static int WriteFileText(const char *path, const void *data, DWORD length) {
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD n = 0;
    if (f == INVALID_HANDLE_VALUE) return 0;
    WriteFile(f, data, length, &n, NULL);
    CloseHandle(f);
    return n == length;
}

/* ReadWhole - the file's bytes (malloc) and their count, or NULL. */
static char *ReadWhole(const char *path, DWORD *length) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return NULL;
    DWORD size = GetFileSize(f, NULL), n = 0;
    char *data = (char *)malloc(size + 1);
    ReadFile(f, data, size, &n, NULL);
    CloseHandle(f);
    data[n] = 0;
    *length = n;
    return data;
}

static int StartsWith(const char *text, const char *start) { return strncmp(text, start, strlen(start)) == 0; }

static int Exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

/* NextJobNumber - the number the monitor will put in the next data file
 * name: the three digits of KTXJOB.NUM, or 1 when there is none. */
static int NextJobNumber() {
    char path[MAX_PATH];
    DWORD n;
    snprintf(path, sizeof path, "%s\\KTXJOB.NUM", SpoolDir);
    char *text = ReadWhole(path, &n);
    if (!text) return 1;
    text[n < 3 ? n : 3] = 0;
    int number = atoi(text);
    free(text);
    return number;
}

/* JobLogIs - the SetJobA commands given for the job are exactly these. */
static int JobLogIs(DWORD job, const DWORD *want, DWORD n) {
    DWORD got[16];
    DWORD count = Stub.SetJobLog(job, got, 16);
    if (count != n) return 0;
    for (DWORD i = 0; i < n; i++)
        if (got[i] != want[i]) return 0;
    return 1;
}

static int RegistryText(const char *key, const char *value, char *out, DWORD size) {
    HKEY k;
    DWORD type, n = size;
    out[0] = 0;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, key, &k) != ERROR_SUCCESS) return 0;
    LONG rc = RegQueryValueExA(k, value, NULL, &type, (BYTE *)out, &n);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

static int KeyExists(const char *key) {
    HKEY k;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, key, &k) != ERROR_SUCCESS) return 0;
    RegCloseKey(k);
    return 1;
}

/* WireStream - the exact bytes of one job: receive-job command, data
 * file header, the data and the closing zero (RFC 1179 5.2 and 6.3). */
static int WireStream(char *out, const char *queue, const BYTE *data, int length, int number) {
    char host[16];
    DWORD hostSize = sizeof host;
    if (!GetComputerNameA(host, &hostSize)) lstrcpyA(host, "MyComputer");
    int n = sprintf(out, "%c%s\n%c%d dfA%03d%s\n", 2, queue, 3, length, number, host);
    memcpy(out + n, data, length);
    out[n + length] = 0;
    return n + length + 1;
}

/* HeaderEnd - bytes of the command and the header in received data. */
static int HeaderEnd(const Receiver *r) {
    int lines = 0;
    for (int i = 0; i < r->length; i++)
        if (r->data[i] == '\n' && ++lines == 2) return i + 1;
    return -1;
}

static const WindowRule NoWindows[1] = {};

/* ---- Start: load, initialise, table -------------------------------------- */

static const char *const Leftovers[] = {"old1.PRN", "x.PRN", "lower.prn", "keep.TXT", "JOB.PRNX", "report.prn2"};
static const int LeftoverGoes[] = {1, 1, 1, 0, 0, 0};

static void PlantLeftovers() {
    char path[MAX_PATH];
    CreateDirectoryA(SpoolDir, NULL);
    for (int i = 0; i < 6; i++) {
        snprintf(path, sizeof path, "%s\\%s", SpoolDir, Leftovers[i]);
        WriteFileText(path, "left over", 9);
    }
    /* What the file system itself does with the pattern: Windows 95 also
     * matches a name's 8.3 alias, so *.PRN finds JOB.PRNX (JOB~1.PRN). */
    snprintf(path, sizeof path, "%s\\*.PRN", SpoolDir);
    WIN32_FIND_DATAA f;
    int aliases = 0;
    HANDLE s = FindFirstFileA(path, &f);
    if (s != INVALID_HANDLE_VALUE) {
        do {
            if (lstrcmpiA(f.cFileName, "JOB.PRNX") == 0 || lstrcmpiA(f.cFileName, "report.prn2") == 0) aliases++;
        } while (FindNextFileA(s, &f));
        FindClose(s);
    }
    Note("FindFirstFileA(\"*.PRN\") here finds %d of JOB.PRNX and report.prn2 by their 8.3 aliases%s", aliases,
         aliases ? " (as Windows 95 does)" : ": the cleanup check below cannot tell a fault here");
}

static int LoadAndInitialize(const char *dllPath) {
    PlantLeftovers();
    SetLastError(0xdeadbeef);
    Dll = LoadLibraryA(dllPath);
    if (!Check(Dll != NULL, "LoadLibraryA(%s) (error %lu)", dllPath, Dll ? 0 : GetLastError())) return 0;
    if (!Check(LoadStub(), "ktxmon.dll imports our stub winspool.drv (WINEDLLOVERRIDES=winspool.drv=n)")) return 0;

    /* From here on the DLL's view of Windows Sockets, help, the tick and
     * the network connections goes through the harness (support.cpp). */
    if (!Check(WatchImports(Dll, 0),
               "the DLL imports WSAStartup, WSACleanup, socket and gethostbyname from WSOCK32.DLL, WinHelpA from "
               "USER32, GetTickCount from KERNEL32 and the WNet enumeration from MPR (the harness watches them there)"))
        return 0;
    void *init = (void *)GetProcAddress(Dll, "InitializeMonitorEx");
    Check(init != NULL, "export InitializeMonitorEx by its undecorated name");
    Check(GetProcAddress(Dll, "DllEntryPoint") != NULL, "export DllEntryPoint by its undecorated name");
    Check(GetProcAddress(Dll, "InitializeMonitorEx@8") == NULL, "no stdcall-decorated export");
    if (!init) return 0;

    for (int i = 0; i < SLOT_COUNT + 3; i++) Table[i] = (void *)0xA5A5A5A5;
    DWORD args[2] = {(DWORD) "System\\CurrentControlSet\\control\\Print\\Monitors\\Mirandel LPR Port",
                     (DWORD)Table};
    LONG delta = 1;
    BOOL ok = (BOOL)CallStdcall(init, 2, args, &delta);
    Check(ok == TRUE, "InitializeMonitorEx returns TRUE");
    Check(delta == 0, "InitializeMonitorEx removes its 8 bytes of arguments (stdcall; stack moved %ld)", delta);

    /* Every slot points into the DLL's image, slot 3 is NULL, and nothing
     * behind the thirteenth slot was written. */
    IMAGE_NT_HEADERS *nt = (IMAGE_NT_HEADERS *)((BYTE *)Dll + ((IMAGE_DOS_HEADER *)Dll)->e_lfanew);
    BYTE *lo = (BYTE *)Dll, *hi = lo + nt->OptionalHeader.SizeOfImage;
    int slotsOk = 1;
    for (int i = 0; i < SLOT_COUNT; i++) {
        BYTE *p = (BYTE *)Table[i];
        int good = i == SLOT_OPENPORTEX ? p == NULL : (p >= lo && p < hi);
        if (!good) {
            Check(0, "table slot %d %s: %p is %s", i + 1, SlotNames[i], p,
                  i == SLOT_OPENPORTEX ? "not NULL" : "not a routine of the DLL");
            slotsOk = 0;
        }
    }
    if (slotsOk) Check(1, "the table: twelve routines of the DLL, slot 3 (OpenPortEx) NULL");
    Check(Table[13] == (void *)0xA5A5A5A5 && Table[14] == (void *)0xA5A5A5A5,
          "nothing written behind the thirteenth slot (no AddPortEx)");
    return slotsOk;
}

static void CheckCleanup() {
    char path[MAX_PATH];
    for (int i = 0; i < 6; i++) {
        snprintf(path, sizeof path, "%s\\%s", SpoolDir, Leftovers[i]);
        Check(Exists(path) != LeftoverGoes[i], "startup cleanup: %s %s", Leftovers[i],
              LeftoverGoes[i] ? "removed" : "kept (only names ending in .PRN go, not 8.3 aliases)");
    }
}

/* ---- OpenPort ------------------------------------------------------------ */

static void CheckOpenPort() {
    struct Row { const char *name, *same; } rows[] = {
        {"KTX1", NULL}, {"ktx1", "KTX1"}, {"KTX1:", "KTX1"}, {"kTx1:", "KTX1"},
        {"KTX5:", NULL}, {"ktx5", "KTX5:"}, {"KTX9", NULL}, {"KTX", NULL}, {"KTX1::", NULL},
    };
    const int found[] = {1, 1, 1, 1, 1, 1, 0, 0, 0};
    HANDLE handles[9];
    for (int i = 0; i < 9; i++) {
        SetLastError(0xdeadbeef);
        handles[i] = OpenPort(rows[i].name);
        DWORD err = GetLastError();
        if (found[i]) {
            HANDLE want = handles[i];
            for (int j = 0; j < i; j++)
                if (rows[i].same && lstrcmpA(rows[j].name, rows[i].same) == 0) want = handles[j];
            Check(handles[i] != NULL && handles[i] == want, "OpenPort(\"%s\") finds %s", rows[i].name,
                  rows[i].same ? rows[i].same : "the port");
        } else {
            Check(handles[i] == NULL && err == 0xdeadbeef, "OpenPort(\"%s\") fails, last error left as it was (%lx)",
                  rows[i].name, err);
        }
    }
    Check(ClosePort(handles[0]) && OpenPort("KTX1") == handles[0], "ClosePort leaves the port usable");
}

/* ---- Jobs ---------------------------------------------------------------- */

static void CheckLprJob() {
    static BYTE data[1300];
    static char want[2000];
    Receiver r = {};
    DWORD eject[] = {7};

    Payload(data, sizeof data, 1);
    Stub.Clear();
    Stub.SetJob(11, 0);
    r.port = BasePort;
    r.firstAckDelay = 1000;
    StartReceiver(&r, 20000);
    ExpectWindows(NoWindows, 0);
    int number = NextJobNumber();
    HANDLE port = OpenPort("KTX1");
    BOOL started = StartJob(port, PRINTER, 11, NULL);
    Check(started && SpoolFiles() == 1, "LPR job: StartDocPort makes one spool file");
    int wrote = WriteAll(port, data, sizeof data, 100);
    BOOL ended = EndJob(port);
    ClosePort(port);
    FinishReceiver(&r, 10000);
    int n = WireStream(want, "lp1", data, sizeof data, number);
    Check(wrote && ended, "LPR job: WritePort takes 13 buffers, EndDocPort delivers (TRUE)");
    Check(r.length == n && memcmp(r.data, want, n) == 0,
          "LPR job: the receiver got exactly the %d bytes of command, header (%d bytes, job %03d), data and zero (got %d)",
          n, n - (int)sizeof data - 1, number, r.length);
    Check(JobLogIs(11, eject, 1), "LPR job: SetJobA JOB_CONTROL_LAST_PAGE_EJECTED, nothing else");
    Check(SpoolFiles() == 0 && Stub.Handles() == 0 && SeenCount() == 0,
          "LPR job: spool file deleted, printer handle closed, no message box");
    char expect[4];
    snprintf(expect, sizeof expect, "%03d", (number + 1) % 1000);
    Check(NextJobNumber() == (number + 1) % 1000, "LPR job: KTXJOB.NUM advanced to %s", expect);
    if (r.queriesDuringDelay == 0)
        Note("Wine never calls a WSASetBlockingHook hook: while the first acknowledgement waited 1 s the monitor's "
             "hook asked the spooler 0 times.  The watchdog time-outs, WSACancelBlockingCall and the abort of a "
             "blocked call are therefore tested on the host only (tests/lpr)");
    else
        Note("the blocking hook ran: %ld job queries while the first acknowledgement waited 1 s", r.queriesDuringDelay);
    free(r.data);
}

/* CheckIppJob - one job on KTXIPP, an IPP port (Protocol 3) that posts to
 * the CUPS test server's raw queue: EndDocPort reports it delivered (cupsd
 * answered successful-ok) with no box; its bytes, which begin with the
 * file's own name so that each run's job is its own, are written to the
 * file for the script to compare with the copy cupsd keeps. */
static void CheckIppJob() {
    static BYTE data[70000];
    Payload(data, sizeof data, 3);
    lstrcpynA((char *)data, IppOut, 200);
    Stub.Clear();
    Stub.SetJob(91, 0);
    ExpectWindows(NoWindows, 0);
    HANDLE port = OpenPort("KTXIPP");
    BOOL started = StartJob(port, PRINTER, 91, NULL);
    int wrote = WriteAll(port, data, sizeof data, 4096);
    BOOL ended = EndJob(port);
    ClosePort(port);
    Check(started && wrote && ended, "IPP job: %d bytes on KTXIPP, EndDocPort delivers (TRUE): cupsd took the Print-Job",
          (int)sizeof data);
    Check(SpoolFiles() == 0 && Stub.Handles() == 0 && SeenCount() == 0,
          "IPP job: spool file deleted, printer handle closed, no message box (%d spool files, %d handles, %d boxes)",
          SpoolFiles(), Stub.Handles(), SeenCount());
    Check(WriteFileText(IppOut, data, sizeof data), "IPP job: its bytes written for the comparison with cupsd's copy");
}

static void CheckOutputFileJob() {
    static BYTE data[700];
    const char *out = "C:\\ktxout\\out.txt";
    char old[5000];
    Receiver r = {};
    DWORD eject[] = {7}, n = 0;

    Payload(data, sizeof data, 2);
    memset(old, 'x', sizeof old);
    CreateDirectoryA("C:\\ktxout", NULL);
    WriteFileText(out, old, sizeof old);
    Stub.Clear();
    Stub.SetJob(21, 0);
    r.port = BasePort + 3;
    StartReceiver(&r, 1500);
    ExpectWindows(NoWindows, 0);
    HANDLE port = OpenPort("KTX6");
    BOOL started = StartJob(port, PRINTER, 21, out);
    Check(started && SpoolFiles() == 0, "output file job: StartDocPort opens the document's output file, no spool file");
    int wrote = WriteAll(port, data, sizeof data, 256);
    BOOL ended = EndJob(port);
    ClosePort(port);
    FinishReceiver(&r, 5000);
    char *got = ReadWhole(out, &n);
    Check(wrote && ended && got && n == sizeof data && memcmp(got, data, n) == 0,
          "output file job: the old 5000-byte file now holds exactly the job's %d bytes (has %lu)", (int)sizeof data, n);
    Check(!r.gotConnection && JobLogIs(21, eject, 1) && SeenCount() == 0,
          "output file job: nothing sent to the printer, LAST_PAGE_EJECTED, no message box");
    free(got);
    free(r.data);
}

static void CheckCancelledJobs() {
    static BYTE data[3000];
    DWORD cancelEject[] = {3, 7}, eject[] = {7};
    Payload(data, sizeof data, 3);

    /* Deleted in the queue while it was spooled: cancelled at its end. */
    Receiver r = {};
    Stub.Clear();
    Stub.SetJob(31, 0);
    r.port = BasePort;
    StartReceiver(&r, 1500);
    ExpectWindows(NoWindows, 0);
    HANDLE port = OpenPort("KTX1");
    StartJob(port, PRINTER, 31, NULL);
    WriteAll(port, data, 600, 600);
    Stub.SetJob(31, 0x4); /* JOB_STATUS_DELETING */
    BOOL ended = EndJob(port);
    FinishReceiver(&r, 5000);
    Check(ended && !r.gotConnection, "job deleted while spooled: EndDocPort TRUE, no connection to the printer");
    Check(JobLogIs(31, cancelEject, 2) && SpoolFiles() == 0 && SeenCount() == 0 && Stub.Handles() == 0,
          "job deleted while spooled: JOB_CONTROL_CANCEL then LAST_PAGE_EJECTED, spool file deleted, no box");
    free(r.data);

    /* Deleted while it is being sent: the block in flight still goes,
     * then the delivery stops without a message. */
    Receiver s = {};
    Stub.Clear();
    Stub.SetJob(32, 0);
    s.port = BasePort;
    s.mode = RX_CANCEL_AFTER_HEADER;
    s.cancelJob = 32;
    StartReceiver(&s, 20000);
    StartJob(port, PRINTER, 32, NULL);
    WriteAll(port, data, sizeof data, 1000);
    ended = EndJob(port);
    FinishReceiver(&s, 10000);
    int header = HeaderEnd(&s);
    Check(!ended && s.gotConnection && header > 0 && s.length - header == 512 && memcmp(s.data + header, data, 512) == 0,
          "job deleted during the transfer: EndDocPort FALSE, exactly the first 512-byte block reached the printer (%d bytes)",
          header > 0 ? s.length - header : -1);
    Check(JobLogIs(32, eject, 1) && SpoolFiles() == 0 && SeenCount() == 0,
          "job deleted during the transfer: no box, spool file deleted, LAST_PAGE_EJECTED");
    ClosePort(port);
    free(s.data);
}

static void CheckRefusedRetryCancel() {
    static BYTE data[100];
    char seen[2048], want[512], line[256];
    DWORD eject[] = {7};
    const WindowRule rules[] = {Box(LPR_CAPTION, "RetryCancel stop", IDRETRY), Box(LPR_CAPTION, "RetryCancel stop", IDCANCEL)};

    Payload(data, sizeof data, 4);
    Stub.Clear();
    Stub.SetJob(41, 0);
    ExpectWindows(rules, 2);
    HANDLE port = OpenPort("KTX3");
    StartJob(port, PRINTER, 41, NULL);
    WriteAll(port, data, sizeof data, 100);
    BOOL ended = EndJob(port);
    ClosePort(port);
    SeenWindows(seen, sizeof seen);
    snprintf(line, sizeof line, LPR_CAPTION "|Could not connect (127.0.0.1) port=%d.  Retry or Cancel?\n", BasePort + 2);
    snprintf(want, sizeof want, "%s%s", line, line);
    Check(!ended && strcmp(seen, want) == 0,
          "refused connection: the retry box twice (Retry, then Cancel), EndDocPort FALSE; seen:\n%s", seen);
    Check(JobLogIs(41, eject, 1) && SpoolFiles() == 0 && Stub.Handles() == 0,
          "refused connection: spool file deleted, printer released");
}

static void CheckAckFailure() {
    static BYTE data[100];
    char seen[1024];
    const WindowRule rules[] = {Box(LPR_CAPTION, "RetryCancel stop", IDCANCEL)};
    Receiver r = {};

    Payload(data, sizeof data, 5);
    Stub.Clear();
    Stub.SetJob(42, 0);
    /* The receiver closes first, so its port stays in TIME_WAIT for a
     * while, and Wine's SO_REUSEADDR does not let a later listener bind
     * it: this check has a port (KTX5:'s) that no later check listens on. */
    r.port = BasePort + 3;
    r.mode = RX_CLOSE_AFTER_COMMAND;
    StartReceiver(&r, 20000);
    ExpectWindows(rules, 1);
    HANDLE port = OpenPort("KTX5");
    StartJob(port, PRINTER, 42, NULL);
    WriteAll(port, data, sizeof data, 100);
    BOOL ended = EndJob(port);
    ClosePort(port);
    FinishReceiver(&r, 5000);
    SeenWindows(seen, sizeof seen);
    Check(!ended && strcmp(seen, LPR_CAPTION "|Could not receive ack.  Retry or Cancel?\n") == 0,
          "printer closes after the command: the box \"Could not receive ack.  Retry or Cancel?\"; seen:\n%s", seen);
    free(r.data);
}

struct Delivery {
    const char *port;
    DWORD job;
    const BYTE *data;
    int length;
    HANDLE startAfter;  /* NULL, or the other job's started event */
    HANDLE started;     /* set once StartDocPort has returned */
    BOOL result;
    DWORD startError;   /* StartDocPort's last error when it failed */
};

static DWORD WINAPI DeliverThread(LPVOID param) {
    Delivery *d = (Delivery *)param;
    HANDLE port = OpenPort(d->port);
    /* Spool file names are made from the local time in milliseconds:
     * two jobs that start in the same tick of the clock take the same
     * name (see the note of CheckTwoAtOnce).  The second job starts once
     * the first has its file, and a little later. */
    if (d->startAfter) {
        WaitForSingleObject(d->startAfter, 10000);
        Sleep(30);
    }
    SetLastError(0xdeadbeef);
    BOOL started = StartJob(port, PRINTER, d->job, NULL);
    d->startError = started ? 0 : GetLastError();
    SetEvent(d->started);
    d->result = started && WriteAll(port, d->data, d->length, 512) && EndJob(port);
    ClosePort(port);
    return 0;
}

static void CheckTwoAtOnce() {
    static BYTE one[2000], two[2500];
    Receiver a = {}, b = {};
    DWORD eject[] = {7};
    Payload(one, sizeof one, 6);
    Payload(two, sizeof two, 7);
    Stub.Clear();
    Stub.SetJob(51, 0);
    Stub.SetJob(52, 0);
    a.port = BasePort;
    b.port = BasePort + 1;
    StartReceiver(&a, 20000);
    StartReceiver(&b, 20000);
    /* Each printer acknowledges only once both are connected: deliveries
     * that ran one after the other would keep the first one waiting. */
    a.proceed = b.connected;
    b.proceed = a.connected;
    ExpectWindows(NoWindows, 0);
    Delivery d1 = {"KTX1", 51, one, sizeof one, NULL, CreateEventA(NULL, TRUE, FALSE, NULL)};
    Delivery d2 = {"KTX2", 52, two, sizeof two, d1.started, CreateEventA(NULL, TRUE, FALSE, NULL)};
    HANDLE t[2] = {CreateThread(NULL, 0, DeliverThread, &d1, 0, NULL), CreateThread(NULL, 0, DeliverThread, &d2, 0, NULL)};
    DWORD w = WaitForMultipleObjects(2, t, TRUE, 40000);
    FinishReceiver(&a, 5000);
    FinishReceiver(&b, 5000);
    int ha = HeaderEnd(&a), hb = HeaderEnd(&b);
    Check(w == WAIT_OBJECT_0 && d1.result && d2.result,
          "two ports at once: both deliveries succeed (StartDocPort errors %lu and %lu; printers connected %d %d, "
          "waited out %d %d, got %d and %d bytes)", d1.startError, d2.startError, a.gotConnection, b.gotConnection,
          a.waitedOut, b.waitedOut, a.length, b.length);
    Check(!a.waitedOut && !b.waitedOut, "two ports at once: both connections were open together");
    Check(ha > 0 && hb > 0 && a.length - ha == (int)sizeof one + 1 && memcmp(a.data + ha, one, sizeof one) == 0 &&
              b.length - hb == (int)sizeof two + 1 && memcmp(b.data + hb, two, sizeof two) == 0 &&
              memcmp(a.data, "\002lp1\n\003" "2000 dfA", 12) == 0 && memcmp(b.data, "\002lp2\n\003" "2500 dfA", 12) == 0,
          "two ports at once: each printer got its own queue, size and data");
    Check(JobLogIs(51, eject, 1) && JobLogIs(52, eject, 1) && SeenCount() == 0 && Stub.Handles() == 0,
          "two ports at once: both jobs ejected, no box, handles closed");
    CloseHandle(t[0]);
    CloseHandle(t[1]);
    CloseHandle(d1.started);
    CloseHandle(d2.started);
    free(a.data);
    free(b.data);
}

static void CheckDiagnosticBoxes() {
    char seen[1024];
    static BYTE data[50];
    DWORD cancelEject[] = {3, 7};

    const WindowRule open[] = {Box("LocalmonStartDocPort", "OK none", IDOK)};
    ExpectWindows(open, 1);
    Stub.Clear();
    HANDLE port = OpenPort("KTX1");
    SetLastError(0xdeadbeef);
    BOOL started = StartJob(port, "No Such Printer", 61, NULL);
    DWORD err = GetLastError();
    SeenWindows(seen, sizeof seen);
    Check(!started && err == ERROR_INVALID_PRINTER_NAME && strcmp(seen, "LocalmonStartDocPort|OpenPrinter Failed : No Such Printer\n") == 0,
          "unknown printer: StartDocPort FALSE with OpenPrinterA's error %lu and the box; seen:\n%s", err, seen);

    const WindowRule status[] = {Box("CheckPrinterStatus", "OK none", IDOK), Box("CheckPrinterStatus", "OK none", IDOK)};
    ExpectWindows(status, 2);
    Stub.SetJob(62, 0);
    StartJob(port, PRINTER, 62, NULL);
    WriteAll(port, data, sizeof data, 50);
    Stub.FailJobQueries(ERROR_ACCESS_DENIED);
    BOOL ended = EndJob(port);
    Stub.FailJobQueries(0);
    SeenWindows(seen, sizeof seen);
    Check(ended && strcmp(seen, "CheckPrinterStatus|GetJob Failed code 5\nCheckPrinterStatus|GetJob Failed code 5\n") == 0,
          "job status unreadable: two boxes \"GetJob Failed code 5\", the job cancelled; seen:\n%s", seen);
    Check(JobLogIs(62, cancelEject, 2) && SpoolFiles() == 0, "job status unreadable: CANCEL then LAST_PAGE_EJECTED");
    ClosePort(port);
}

static void CheckOtherSlots() {
    static BYTE data[50];
    BYTE in[8], out[8];
    DWORD read = 0, returned = 0, cancelEject[] = {3, 7};
    COMMTIMEOUTS cto = {100, 0, 200, 0, 0};
    Receiver r = {};

    Stub.Clear();
    Stub.SetJob(71, 0);
    r.port = BasePort;
    StartReceiver(&r, 1500);
    ExpectWindows(NoWindows, 0);
    HANDLE port = OpenPort("KTX1");
    StartJob(port, PRINTER, 71, NULL);
    WriteAll(port, data, sizeof data, 50);
    CallSlot(SLOT_READ, 4, (DWORD)port, (DWORD)in, sizeof in, (DWORD)&read);
    Check(!CallSlot(SLOT_TIMEOUTS, 3, (DWORD)port, (DWORD)&cto, 1), "SetPortTimeOuts with a reserved argument: FALSE");
    Check(!CallSlot(SLOT_TIMEOUTS, 3, (DWORD)port, (DWORD)&cto, 0), "SetPortTimeOuts on a spool file (no device): FALSE");
    Check(!CallSlot(SLOT_GETDATA, 8, (DWORD)port, 0, (DWORD) "Value", (DWORD)in, 0, (DWORD)out, sizeof out, (DWORD)&returned),
          "GetPrinterDataFromPort with a value name: FALSE");
    CallSlot(SLOT_GETDATA, 8, (DWORD)port, 7, 0, (DWORD)in, 0, (DWORD)out, sizeof out, (DWORD)&returned);
    BOOL ended = EndJob(port);
    FinishReceiver(&r, 5000);
    Check(ended && !r.gotConnection && JobLogIs(71, cancelEject, 2) && SpoolFiles() == 1,
          "control code 7 abandons the job: cancelled, nothing sent, its spool file left for the next start");
    DeleteSpoolFiles();
    ClosePort(port);
    free(r.data);
}

/* ---- Administration slots (built by other parts) -------------------------- */

/* Answered - 1 when the slot is built: it did not fail with ERROR_NOT_SUPPORTED. */
static int Built(BOOL result, DWORD error, const char *what) {
    if (!result && error == ERROR_NOT_SUPPORTED) {
        NotBuilt(what);
        return 0;
    }
    return 1;
}

static void CheckEnumPorts() {
    for (DWORD level = 1; level <= 2; level++) {
        DWORD needed = 0xdeadbeef, returned = 0xdeadbeef;
        SetLastError(0xdeadbeef);
        BOOL ok = CallSlot(SLOT_ENUMPORTS, 6, 0, level, 0, 0, (DWORD)&needed, (DWORD)&returned);
        DWORD err = GetLastError();
        char what[64];
        snprintf(what, sizeof what, "EnumPorts level %lu", level);
        if (!Built(ok, err, what)) continue;
        Check(!ok && err == ERROR_INSUFFICIENT_BUFFER && needed > 0 && needed != 0xdeadbeef && returned == 0xdeadbeef,
              "EnumPorts level %lu with no buffer: ERROR_INSUFFICIENT_BUFFER, %lu bytes needed, count untouched", level, needed);
        BYTE *buffer = (BYTE *)malloc(needed);
        ok = CallSlot(SLOT_ENUMPORTS, 6, 0, level, (DWORD)buffer, needed, (DWORD)&needed, (DWORD)&returned);
        int inside = 1, haveKtx1 = 0, typesOk = 1;
        for (DWORD i = 0; ok && i < returned; i++) {
            char *name;
            if (level == 1) {
                name = ((PORT_INFO_1A *)buffer)[i].pName;
            } else {
                PORT_INFO_2A *p = &((PORT_INFO_2A *)buffer)[i];
                name = p->pPortName;
                if (!p->pMonitorName || strcmp(p->pMonitorName, "Local Port") != 0 || p->Reserved != 0) typesOk = 0;
                if (lstrcmpiA(name, "KTX1") == 0 && (p->fPortType != 1 || !p->pDescription || strcmp(p->pDescription, "KTX1") != 0))
                    typesOk = 0;
            }
            if ((BYTE *)name < buffer || (BYTE *)name >= buffer + needed) inside = 0;
            else if (strcmp(name, "KTX1") == 0) haveKtx1 = 1;
        }
        Check(ok && returned >= 6 && inside && haveKtx1 && typesOk,
              "EnumPorts level %lu: %lu ports, KTX1 among them, texts inside the buffer%s", level, returned,
              level == 2 ? ", monitor \"Local Port\", type 1, description KTX1" : "");
        free(buffer);
    }
    DWORD needed, returned;
    SetLastError(0xdeadbeef);
    BOOL ok = CallSlot(SLOT_ENUMPORTS, 6, 0, 3, 0, 0, (DWORD)&needed, (DWORD)&returned);
    DWORD err = GetLastError();
    if (Built(ok, err, "EnumPorts level 3"))
        Check(!ok && err == ERROR_INVALID_LEVEL, "EnumPorts level 3: ERROR_INVALID_LEVEL (%lu)", err);
}

static void CheckDeletePort() {
    char line[32];
    WriteProfileStringA("ports", "KTX8", "kept by the harness");
    WriteProfileStringA("ports", "KTX1", "kept by the harness");
    SetLastError(0xdeadbeef);
    BOOL ok = CallSlot(SLOT_DELETE, 3, 0, 0, (DWORD) "KTX8");
    if (!Built(ok, GetLastError(), "DeletePort")) return;
    Check(ok && !OpenPort("KTX8") && !KeyExists(PRODUCT_KEY "\\KTX8"), "DeletePort KTX8: the port and its key are gone");
    GetProfileStringA("ports", "KTX8", "(none)", line, sizeof line);
    char other[32];
    GetProfileStringA("ports", "KTX1", "(none)", other, sizeof other);
    Check(strcmp(line, "(none)") == 0 && strcmp(other, "kept by the harness") == 0,
          "DeletePort KTX8: its WIN.INI [ports] line is gone (\"%s\"), KTX1's stays (\"%s\")", line, other);
    WriteProfileStringA("ports", "KTX1", NULL);
    SetLastError(0xdeadbeef);
    ok = CallSlot(SLOT_DELETE, 3, 0, 0, (DWORD) "KTX8");
    DWORD err = GetLastError();
    Check(!ok && err == ERROR_UNKNOWN_PORT, "DeletePort KTX8 again: ERROR_UNKNOWN_PORT (%lu)", err);
}

static void CheckAddPort() {
    char seen[2048], text[300];
    const WindowRule cancel[] = {{"Port Name", IDCANCEL}};
    ExpectWindows(cancel, 1);
    SetLastError(0xdeadbeef);
    BOOL ok = CallSlot(SLOT_ADDPORT, 3, 0, 0, (DWORD) "Mirandel LPR Port");
    DWORD err = GetLastError();
    if (!Built(ok, err, "AddPort (dialogs 200 and 102)")) return;
    Check(!ok && err == ERROR_CANCELLED && WaitRulesUsed(0), "AddPort cancelled in \"Port Name\": ERROR_CANCELLED (%lu)", err);

    /* A name without the prefix is refused with the dialog left open, a
     * name that is a port already opens the dialog afresh, then KTX7 goes
     * on to the settings dialog. */
    const WindowRule add[] = {{"Port Name", IDOK, 201, "LPT9"},
                              Box("Print Manager", "OK stop", IDOK),
                              {"Port Name", IDOK, 201, "KTX1"},
                              Box("Print Manager", "OK stop", IDOK),
                              {"Port Name", IDOK, 201, "KTX4"},
                              {SETTINGS_CAPTION, IDOK, 1008, "127.0.0.1", 1010, "Added by the harness"}};
    ExpectWindows(add, 6);
    ok = CallSlot(SLOT_ADDPORT, 3, 0, 0, (DWORD) "Mirandel LPR Port");
    SeenWindows(seen, sizeof seen);
    RegistryText(PRODUCT_KEY "\\KTX4", "Description", text, sizeof text);
    Check(strstr(seen, "Print Manager|'LPT9' is an invalid port name.\\n\n") &&
              strstr(seen, "Print Manager|Port KTX1 already exists.\\n\n") && SeenCount() == 6,
          "AddPort: \"'LPT9' is an invalid port name.\" and \"Port KTX1 already exists.\", then the name is asked again");
    Check(ok && WaitRulesUsed(0) && OpenPort("KTX4") != NULL && strcmp(text, "Added by the harness") == 0,
          "AddPort KTX4 through both dialogs: the port opens, its key holds the description; seen:\n%s", seen);
}

static void CheckConfigurePort() {
    char seen[2048], text[300];
    const WindowRule settings[] = {{SETTINGS_CAPTION, IDOK, 1010, "Configured by the harness"}};
    ExpectWindows(settings, 1);
    SetLastError(0xdeadbeef);
    BOOL ok = CallSlot(SLOT_CONFIGURE, 3, 0, 0, (DWORD) "KTX2");
    DWORD err = GetLastError();
    if (!Built(ok, err, "ConfigurePort (dialog 102)")) return;
    RegistryText(PRODUCT_KEY "\\KTX2", "Description", text, sizeof text);
    Check(ok && WaitRulesUsed(0) && strcmp(text, "Configured by the harness") == 0,
          "ConfigurePort KTX2, OK: the description is saved (\"%s\")", text);

    const WindowRule nothing[] = {Box("Print Manager", "OK information", IDOK)};
    ExpectWindows(nothing, 1);
    ok = CallSlot(SLOT_CONFIGURE, 3, 0, 0, (DWORD) "LPT1:");
    SeenWindows(seen, sizeof seen);
    /* PortMessageBox ends its texts with a line feed (shown as \n). */
    Check(ok && strcmp(seen, "Print Manager|There is nothing to configure for this port.\\n\n") == 0,
          "ConfigurePort LPT1: (%s): \"There is nothing to configure for this port.\"; seen:\n%s", ok ? "TRUE" : "FALSE", seen);
}

/* ---- A destination that keeps refusing ------------------------------------- */

struct Writer {
    HANDLE port;
    BOOL result;
    DWORD error;
};

DWORD WINAPI WriteThread(LPVOID param) {
    Writer *w = (Writer *)param;
    static BYTE data[64];
    DWORD written = 0;
    SetLastError(0xdeadbeef);
    w->result = CallSlot(SLOT_WRITE, 4, (DWORD)w->port, (DWORD)data, sizeof data, (DWORD)&written);
    w->error = GetLastError();
    return 0;
}

static void CheckRefusingDestination() {
    Stub.Clear();
    Stub.SetJob(81, 0);
    ExpectWindows(NoWindows, 0);
    HANDLE port = OpenPort("KTX6");
    /* Z:\dev\full is Linux's /dev/full: every write fails (disk full), and
     * a disk file has no device error bits and no write time-outs. */
    if (!Check(StartJob(port, PRINTER, 81, "Z:\\dev\\full"), "a job on the output file Z:\\dev\\full starts")) return;
    Writer w = {port, FALSE, 0};
    HANDLE t = CreateThread(NULL, 0, WriteThread, &w, 0, NULL);
    if (WaitForSingleObject(t, 10000) == WAIT_OBJECT_0) {
        Check(!w.result && w.error != 0xdeadbeef, "WritePort on a destination that keeps refusing ends: FALSE, error %lu",
              w.error);
        EndJob(port);
    } else {
        Check(0, "WritePort on a destination that keeps refusing ends: still retrying after 10 s (thread stopped)");
        TerminateThread(t, 1);
    }
    CloseHandle(t);
}

/* ---- Local ports: connections the DLL's network scan merges --------------- */

/* The DLL's enumeration of network printer connections is answered by
 * the harness (Wine has none): the local names below become the ports
 * LPT1:, COM1:, LPT2:, FILE: and OTHER:.  tools/wine-test.sh maps Wine's
 * devices: LPT1 to the file C:\ktxdev\parallel.out (a name such as lpt1.out would
 * itself be the device LPT1), COM1 to a pseudo-terminal
 * whose other side copies what arrives to C:\ktxdev\serial.out, LPT2 to
 * Linux's /dev/full (every write refused). */
static const char *const LocalConnections[] = {"LPT1=\\\\office\\laser", "COM1=\\\\office\\serial",
                                               "LPT2=\\\\office\\full", "FILE=\\\\office\\file",
                                               "OTHER=\\\\office\\other", NULL};
static const char *const FewerConnections[] = {"LPT1=\\\\office\\laser", NULL};

/* Listed - EnumPorts level 2 into rows "NAME|type|description\n". */
static int Listed(char *out, int size) {
    DWORD needed = 0, returned = 0;
    out[0] = 0;
    CallSlot(SLOT_ENUMPORTS, 6, 0, 2, 0, 0, (DWORD)&needed, (DWORD)&returned);
    BYTE *buffer = (BYTE *)malloc(needed + 1);
    BOOL ok = CallSlot(SLOT_ENUMPORTS, 6, 0, 2, (DWORD)buffer, needed, (DWORD)&needed, (DWORD)&returned);
    for (DWORD i = 0; ok && i < returned; i++) {
        PORT_INFO_2A *p = &((PORT_INFO_2A *)buffer)[i];
        snprintf(out + strlen(out), size - strlen(out), "%s|%lu|%s\n", p->pPortName, p->fPortType,
                 p->pDescription ? p->pDescription : "(null)");
    }
    free(buffer);
    return ok;
}

/* WaitFileBytes - waits (up to ms) until the file holds n bytes; its data. */
static char *WaitFileBytes(const char *path, DWORD n, DWORD ms, DWORD *got) {
    DWORD start = GetTickCount();
    char *data = NULL;
    for (;;) {
        free(data);
        *got = 0;
        data = ReadWhole(path, got);
        if ((data && *got >= n) || GetTickCount() - start > ms) return data;
        Sleep(50);
    }
}

static void CheckLocalPorts() {
    static BYTE data[900];
    char list[4096], seen[2048];
    DWORD n = 0, eject[] = {7};
    Payload(data, sizeof data, 9);

    Connections = LocalConnections;
    TickOffset += 11000; /* the next EnumPorts refreshes: settings and scan */
    Listed(list, sizeof list);
    Check(strstr(list, "LPT1:|5|\\\\office\\laser\n") && strstr(list, "COM1:|5|\\\\office\\serial\n") &&
              strstr(list, "FILE:|5|\\\\office\\file\n") && strstr(list, "OTHER:|5|\\\\office\\other\n"),
          "network scan: the connections LPT1, COM1, FILE and OTHER are ports LPT1: COM1: FILE: OTHER: "
          "(write and redirected, the remote name as description); listed:\n%s", list);

    /* LPT1: a job, and a second start while it runs. */
    Stub.Clear();
    Stub.SetJob(101, 0);
    Stub.SetJob(102, 0);
    ExpectWindows(NoWindows, 0);
    HANDLE lpt = OpenPort("LPT1:");
    BOOL started = StartJob(lpt, PRINTER, 101, NULL);
    SetLastError(0xdeadbeef);
    BOOL again = StartJob(lpt, PRINTER, 102, NULL);
    DWORD busyError = GetLastError();
    Check(started && !again && busyError == ERROR_BUSY,
          "LPT1: a second StartDocPort while its job runs: FALSE, ERROR_BUSY (%lu)", busyError);
    int wrote = WriteAll(lpt, data, sizeof data, 300);
    BOOL ended = EndJob(lpt);
    char *got = ReadWhole("C:\\ktxdev\\parallel.out", &n);
    Check(started && wrote && ended && got && n == sizeof data && memcmp(got, data, n) == 0 && JobLogIs(101, eject, 1),
          "LPT1: (Wine's device lpt1, a file) got exactly the job's %d bytes (has %lu), LAST_PAGE_EJECTED",
          (int)sizeof data, n);
    free(got);
    ClosePort(lpt);

    /* COM1 on a pseudo-terminal. */
    Stub.SetJob(103, 0);
    HANDLE com = OpenPort("COM1:");
    started = StartJob(com, PRINTER, 103, NULL);
    wrote = started && WriteAll(com, data, sizeof data, 300);
    ended = started && EndJob(com);
    got = WaitFileBytes("C:\\ktxdev\\serial.out", sizeof data, 5000, &n);
    Check(started && wrote && ended && got && n == sizeof data && memcmp(got, data, n) == 0,
          "COM1: (Wine's device com1, a pseudo-terminal) carried exactly the job's %d bytes (%lu arrived; start %d, "
          "writes %d, end %d)", (int)sizeof data, n, started, wrote, ended);
    free(got);
    ClosePort(com);

    /* LPT2 refuses every write: the run ends after the printer's
     * transmission retry time-out of PRINTER_INFO_5 (3600 ms, the run
     * back-dated by 3000 ms), not after the default 45 s, and not at once. */
    Stub.SetPrinterInfo(15000, 3600, 0);
    Stub.SetJob(104, 0);
    HANDLE full = OpenPort("LPT2:");
    if (Check(StartJob(full, PRINTER, 104, NULL), "LPT2: (Wine's device lpt2, /dev/full) starts a job")) {
        Writer w = {full, FALSE, 0};
        HANDLE t = CreateThread(NULL, 0, WriteThread, &w, 0, NULL);
        int done = WaitForSingleObject(t, 10000) == WAIT_OBJECT_0;
        Check(done && !w.result && w.error == ERROR_COUNTER_TIMEOUT,
              "LPT2: refused writes end with ERROR_COUNTER_TIMEOUT after the printer's retry time-out (%s, error %lu)",
              done ? "ended" : "still retrying after 10 s", w.error);
        if (!done) TerminateThread(t, 1);
        CloseHandle(t);
        EndJob(full);
    }
    Stub.SetPrinterInfo(15000, 45000, 0);
    ClosePort(full);

    /* FILE: asks for the file; an existing one is overwritten only after
     * the question, whose Cancel goes back to the dialog. */
    const char *target = "C:\\ktxout\\tofile.txt";
    char old[3000];
    memset(old, 'o', sizeof old);
    WriteFileText(target, old, sizeof old);
    const WindowRule toFile[] = {{"Print To File", IDOK, 401, target},
                                 Box("FILE:", "OKCancel information", IDCANCEL),
                                 {"Print To File", IDOK},
                                 Box("FILE:", "OKCancel information", IDOK)};
    ExpectWindows(toFile, 4);
    Stub.SetJob(105, 0);
    HANDLE file = OpenPort("FILE:");
    started = StartJob(file, PRINTER, 105, NULL);
    wrote = started && WriteAll(file, data, sizeof data, 300);
    ended = started && EndJob(file);
    SeenWindows(seen, sizeof seen);
    got = ReadWhole(target, &n);
    Check(started && WaitRulesUsed(0) && strstr(seen, "FILE:|Overwrite existing output file?\n") &&
              got && n == sizeof data && memcmp(got, data, n) == 0 && wrote && ended,
          "FILE: through \"Print To File\": \"Overwrite existing output file?\" (Cancel goes back, OK overwrites); "
          "the old 3000-byte file holds the job's %d bytes (has %lu); seen:\n%s", (int)sizeof data, n, seen);
    free(got);
    const WindowRule cancelFile[] = {{"Print To File", IDCANCEL}};
    ExpectWindows(cancelFile, 1);
    SetLastError(0xdeadbeef);
    started = StartJob(file, PRINTER, 106, NULL);
    DWORD err = GetLastError();
    int used = WaitRulesUsed(0);
    BOOL next = StartJob(file, PRINTER, 105, "C:\\ktxout\\x.txt") && EndJob(file);
    Check(!started && used && next, "FILE: \"Print To File\" cancelled: StartDocPort FALSE (last error %lx), the port stays free "
          "(the next job starts: %s)", err, next ? "yes" : "no");
    ClosePort(file);

    /* Any other name is opened as a file of that name. */
    ExpectWindows(NoWindows, 0);
    SetCurrentDirectoryA("C:\\ktxout");
    DeleteFileA("C:\\ktxout\\OTHER");
    HANDLE other = OpenPort("OTHER:");
    started = StartJob(other, PRINTER, 105, NULL);
    wrote = started && WriteAll(other, data, 100, 100);
    ended = started && EndJob(other);
    got = ReadWhole("C:\\ktxout\\OTHER", &n);
    Check(wrote && ended && got && n == 100 && memcmp(got, data, 100) == 0 && SeenCount() == 0,
          "OTHER: (no kind of its own) writes the file OTHER, 100 bytes (has %lu)", n);
    free(got);
    ClosePort(other);

    /* A connection that is gone is swept at the next scan. */
    Connections = FewerConnections;
    TickOffset += 11000;
    Listed(list, sizeof list);
    Check(strstr(list, "LPT1:|5|") && !strstr(list, "COM1:") && !strstr(list, "OTHER:"),
          "network scan: the connections that are gone (COM1, LPT2, FILE, OTHER) are swept, LPT1: stays; listed:\n%s", list);
    Connections = NULL;
}

/* ---- The 10 s reload and an over-long key ---------------------------------- */

static void SetText(const char *key, const char *value, const char *text) {
    HKEY k;
    RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &k);
    RegSetValueExA(k, value, 0, REG_SZ, (const BYTE *)text, lstrlenA(text) + 1);
    RegCloseKey(k);
}

static int Enumerated(const char *name) {
    char list[4096], want[64];
    Listed(list, sizeof list);
    snprintf(want, sizeof want, "\n%s|", name);
    memmove(list + 1, list, strlen(list) + 1);
    list[0] = '\n';
    return strstr(list, want) != NULL;
}

static void CheckReload() {
    /* The DLL's clock stands still, so that the interval is exact. */
    TickFixed = GetTickCount() + 1000000;
    Enumerated("KTX1"); /* a refresh now */
    SetText(PRODUCT_KEY "\\KTXA", "PrinterIP", "127.0.0.1");
    TickFixed += 10000;
    int at10000 = Enumerated("KTXA");
    TickFixed += 1;
    int at10001 = Enumerated("KTXA");
    Check(!at10000 && at10001, "a key imported after a refresh: not listed 10000 ms later (%s), listed at 10001 ms (%s)",
          at10000 ? "listed" : "not listed", at10001 ? "listed" : "not listed");

    /* A key whose name does not fit a port name (40 characters, which an
     * import can make) must not hide the keys that come after it. */
    SetText(PRODUCT_KEY "\\KTX2AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "PrinterIP", "127.0.0.1");
    SetText(PRODUCT_KEY "\\KTX2B", "PrinterIP", "127.0.0.1");
    TickFixed += 10001;
    int after = Enumerated("KTX2B");
    TickFixed = 0;
    Check(after, "a 40-character key before KTX2B does not hide KTX2B from EnumPorts after the reload");
}

/* ---- A raw port ------------------------------------------------------------ */

/* A port with Protocol 2, made in the registry and taken at a refresh:
 * the printer gets the job's bytes alone, then the end of the
 * connection, and the monitor ends the job when the printer closes. */
static void CheckRawJob() {
    static BYTE data[3000];
    char portText[16];
    Receiver r = {};
    HKEY k;
    DWORD raw = 2;

    snprintf(portText, sizeof portText, "%d", BasePort);
    SetText(PRODUCT_KEY "\\KTXRAW", "PrinterIP", "127.0.0.1");
    SetText(PRODUCT_KEY "\\KTXRAW", "PortNo", portText);
    RegCreateKeyA(HKEY_LOCAL_MACHINE, PRODUCT_KEY "\\KTXRAW", &k);
    RegSetValueExA(k, "Protocol", 0, REG_DWORD, (const BYTE *)&raw, sizeof raw);
    RegCloseKey(k);
    TickFixed = GetTickCount() + 3000000;
    Enumerated("KTX1");
    TickFixed += 10001;
    int listed = Enumerated("KTXRAW");
    TickFixed = 0;

    Payload(data, sizeof data, 9);
    Stub.Clear();
    Stub.SetJob(41, 0);
    r.port = BasePort;
    r.mode = RX_RAW;
    StartReceiver(&r, 20000);
    int number = NextJobNumber();
    HANDLE port = OpenPort("KTXRAW");
    BOOL started = StartJob(port, PRINTER, 41, NULL);
    int wrote = WriteAll(port, data, sizeof data, 100);
    BOOL ended = EndJob(port);
    ClosePort(port);
    FinishReceiver(&r, 10000);
    Check(listed && started && wrote && ended, "raw job: the port KTXRAW is listed, and EndDocPort delivers (TRUE)");
    Check(r.length == (int)sizeof data && memcmp(r.data, data, sizeof data) == 0 && r.sawEnd,
          "raw job: the printer got the %d bytes of the job alone (got %d), then the end of the connection (%s)",
          (int)sizeof data, r.length, r.sawEnd ? "yes" : "no");
    Check(NextJobNumber() == number && SpoolFiles() == 0 && SeenCount() == 0,
          "raw job: no job number taken, spool file deleted, no message box");
    free(r.data);
}

/* ---- AddPort cancelled on a key that exists --------------------------------- */

/* KeyBytes - every value of the key as "name=type:bytes;" in hex. */
static void KeyBytes(const char *key, char *out, int size) {
    HKEY k;
    out[0] = 0;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, key, &k) != ERROR_SUCCESS) {
        lstrcpynA(out, "(no key)", size);
        return;
    }
    for (DWORD i = 0;; i++) {
        char name[64];
        BYTE data[512];
        DWORD nameSize = sizeof name, dataSize = sizeof data, type;
        if (RegEnumValueA(k, i, name, &nameSize, NULL, &type, data, &dataSize) != ERROR_SUCCESS) break;
        snprintf(out + strlen(out), size - strlen(out), "%s=%lu:", name, type);
        for (DWORD j = 0; j < dataSize; j++) snprintf(out + strlen(out), size - strlen(out), "%02x", data[j]);
        snprintf(out + strlen(out), size - strlen(out), ";");
    }
    RegCloseKey(k);
}

static void CheckAddPortRollback() {
    char before[2048], after[2048], seen[2048];
    /* Made after the last refresh: the key is in the registry, not in the list. */
    SetText(PRODUCT_KEY "\\KTX7", "PrinterIP", "10.7.7.7");
    SetText(PRODUCT_KEY "\\KTX7", "TimeOut", "77");
    SetText(PRODUCT_KEY "\\KTX7", "Description", "Accounting");
    KeyBytes(PRODUCT_KEY "\\KTX7", before, sizeof before);
    /* Whatever follows the name (its settings, or "already exists"), it
     * is cancelled, and so is a name asked again. */
    const WindowRule rules[] = {{"Port Name", IDOK, 201, "KTX7"}, {"*", 0}, {"Port Name", IDCANCEL}};
    ExpectWindows(rules, 3);
    BOOL ok = CallSlot(SLOT_ADDPORT, 3, 0, 0, (DWORD) "Mirandel LPR Port");
    SeenWindows(seen, sizeof seen);
    KeyBytes(PRODUCT_KEY "\\KTX7", after, sizeof after);
    Check(!ok && strcmp(before, after) == 0,
          "AddPort KTX7 cancelled where a key KTX7 holds values: the key is byte-identical; before %s, after %s",
          before, after);
    Check(strstr(seen, "[10.7.7.7]") || strstr(seen, "already exists"),
          "AddPort KTX7 on an existing key shows its values (10.7.7.7) or \"already exists\"; seen:\n%s", seen);
}

/* ---- The settings dialog: check box, refusals, help, a name by hosts ------ */

#define REFUSAL_CAPTION "Orvint Mirandel(LPR)"

static void CheckSettingsDialog() {
    char seen[4096], text[300], addr[300], ip[300], resolve[300];
    static BYTE data[200];
    Payload(data, sizeof data, 11);
    WindowRule rules[9] = {
        {SETTINGS_CAPTION, 1016}, /* Help */
        {SETTINGS_CAPTION, IDOK, 1028, "", 0, NULL, NULL, NULL, 1026, BST_CHECKED},
        Box(REFUSAL_CAPTION, "OK none", IDOK),
        {SETTINGS_CAPTION, IDOK, 1008, "", 0, NULL, NULL, NULL, 1026, BST_UNCHECKED},
        Box(REFUSAL_CAPTION, "OK none", IDOK),
        {SETTINGS_CAPTION, IDOK, 1008, "127.0.0.1", 1012, "5"},
        Box(REFUSAL_CAPTION, "OK none", IDOK),
        {SETTINGS_CAPTION, IDOK, 1028, "ktxprinter.test", 1012, "30", NULL, NULL, 1026, BST_CHECKED},
    };
    ExpectWindows(rules, 8);
    LONG helpBefore = HelpCalls;
    BOOL ok = CallSlot(SLOT_CONFIGURE, 3, 0, 0, (DWORD) "KTX2");
    SeenWindows(seen, sizeof seen);
    Check(ok && WaitRulesUsed(0) &&
              strstr(seen, REFUSAL_CAPTION "|Please enter the valid Node Name.\n") &&
              strstr(seen, REFUSAL_CAPTION "|Please enter the valid IP Address.\n") &&
              strstr(seen, REFUSAL_CAPTION "|Please enter the valid Timeout(10 - 999).\n"),
          "settings dialog: the three refusals (no node name, no IP address, time-out 5), then OK saves; seen:\n%s", seen);

    /* The settings dialog as each answer found it: first by address (the
     * node name box disabled), then after the check box was checked (the
     * IP box emptied and disabled, the node name box enabled). */
    const char *first = strstr(seen, SETTINGS_CAPTION "|");
    const char *third = first ? strstr(first + 1, SETTINGS_CAPTION "|") : NULL;
    third = third ? strstr(third + 1, SETTINGS_CAPTION "|") : NULL;
    Check(first && third && StartsWith(first, SETTINGS_CAPTION "|&Node Name:{}/I&P Address:[127.0.0.1]/") &&
              StartsWith(third, SETTINGS_CAPTION "|&Node Name:[]/I&P Address:{}/"),
          "settings dialog's check box: by address the node name box is disabled; checked, the IP box is emptied "
          "and disabled and the node name box enabled");
    char want[300];
    RegistryText(PRODUCT_KEY "\\1.60", "Dir", text, sizeof text);
    snprintf(want, sizeof want, "%s\\KTX.HLP>KTXHLP", text);
    Check(HelpCalls == helpBefore + 1 && strcmp(LastHelp.file, want) == 0 && LastHelp.command == HELP_CONTEXT &&
              LastHelp.data == 1 && strcmp(LastHelp.caption, SETTINGS_CAPTION) == 0,
          "settings dialog Help: WinHelpA(the dialog, \"%s\", HELP_CONTEXT, 1) (got %ld calls: \"%s\", \"%s\", %u, %lu)",
          want, HelpCalls - helpBefore, LastHelp.caption, LastHelp.file, LastHelp.command, (unsigned long)LastHelp.data);

    HKEY k;
    DWORD value = 9, size = sizeof value;
    RegOpenKeyA(HKEY_LOCAL_MACHINE, PRODUCT_KEY "\\KTX2", &k);
    RegQueryValueExA(k, "ResolveIP", NULL, NULL, (BYTE *)&value, &size);
    RegCloseKey(k);
    RegistryText(PRODUCT_KEY "\\KTX2", "PrinterAddr", addr, sizeof addr);
    RegistryText(PRODUCT_KEY "\\KTX2", "PrinterIP", ip, sizeof ip);
    RegistryText(PRODUCT_KEY "\\KTX2", "TimeOut", resolve, sizeof resolve);
    Check(value == 1 && strcmp(addr, "ktxprinter.test") == 0 && ip[0] == 0 && strcmp(resolve, "30") == 0,
          "settings dialog, Resolve checked: ResolveIP 1, PrinterAddr \"%s\", PrinterIP \"%s\", TimeOut \"%s\"", addr, ip,
          resolve);

    /* The name is found through the hosts file of the stage's namespace. */
    Receiver r = {};
    Stub.Clear();
    Stub.SetJob(111, 0);
    r.port = BasePort + 1;
    StartReceiver(&r, 10000);
    ExpectWindows(NoWindows, 0);
    HANDLE port = OpenPort("KTX2");
    BOOL sent = StartJob(port, PRINTER, 111, NULL) && WriteAll(port, data, sizeof data, 200) && EndJob(port);
    FinishReceiver(&r, 5000);
    int h = HeaderEnd(&r);
    Check(sent && h > 0 && memcmp(r.data, "\002lp2\n", 5) == 0 && r.length - h == (int)sizeof data + 1 &&
              memcmp(r.data + h, data, sizeof data) == 0 && SeenCount() == 0,
          "ResolveIP: the node name ktxprinter.test is resolved (hosts file) and the job delivered to it (%d bytes)",
          r.length);
    ClosePort(port);
    free(r.data);
}

/* ---- Browse: SNMP agents of the stage's own network ------------------------- */

static void CheckBrowse() {
    char seen[4096], rows[1024], addr[300], ip[300];
    WindowRule rules[4] = {{SETTINGS_CAPTION, 3},
                           {"Browse...", 1016},
                           {"Browse...", IDOK},
                           {SETTINGS_CAPTION, IDOK}};
    /* Three agents answer as the acceptance test expects; the fourth's
     * answer needs a long BER length, which it refuses. */
    rules[2].listRows = 3;
    rules[2].selectRow = 0;
    ExpectWindows(rules, 4);
    LONG helpBefore = HelpCalls;
    BOOL ok = CallSlot(SLOT_CONFIGURE, 3, 0, 0, (DWORD) "KTX6");
    SeenWindows(seen, sizeof seen);
    ListSeen(rows, sizeof rows);
    /* A call from the DLL's start, before the harness watches the import,
     * cannot be counted: the import itself (which the linker keeps only
     * for a call) is what makes Windows 95/98 load comctl32 with the DLL. */
    Check(ImportsCommonControls,
          "the DLL imports COMCTL32!InitCommonControls (%ld calls after its load): Windows 95/98 have no "
          "SysListView32 class for dialog 104 otherwise, and Wine registers it by itself", CommonControlsCalls);
    Check(strcmp(rows, "lp-alpha|10.77.0.12|print room\nlp-beta|10.77.0.11|second floor\nlp-gamma|10.77.0.13|lab 3\n") == 0,
          "Browse lists the three SNMP agents that answer in the one-byte-length form, sorted by node name: %s", rows);
    Check(HelpCalls == helpBefore + 1 && strstr(LastHelp.file, "\\KTX.HLP>KTXHLP") && LastHelp.command == HELP_CONTEXT &&
              LastHelp.data == 1 && strcmp(LastHelp.caption, "Browse...") == 0,
          "Browse Help: WinHelpA(the browse dialog, ...KTX.HLP>KTXHLP, HELP_CONTEXT, 1) (%ld calls: \"%s\", \"%s\")",
          HelpCalls - helpBefore, LastHelp.caption, LastHelp.file);
    RegistryText(PRODUCT_KEY "\\KTX6", "PrinterAddr", addr, sizeof addr);
    RegistryText(PRODUCT_KEY "\\KTX6", "PrinterIP", ip, sizeof ip);
    Check(ok && WaitRulesUsed(0) && strcmp(addr, "lp-alpha") == 0 && strcmp(ip, "10.77.0.12") == 0,
          "Browse, first row and OK, then OK: KTX6 saved with lp-alpha and 10.77.0.12 (\"%s\", \"%s\"); seen:\n%s", addr,
          ip, seen);
}

/* CheckBrowseStandard - with the product key's StandardDiscovery 1, the
 * standard printer query goes out beside the request, from a socket of
 * its own: its one printer (lp-delta; fileserver's first device is no
 * printer, lp-private has another community) joins the three print
 * servers once the collection ends. */
static void CheckBrowseStandard() {
    char seen[4096], rows[1024], addr[300], ip[300];
    HKEY k;
    DWORD on = 1;
    WindowRule rules[4] = {{SETTINGS_CAPTION, 3}, {"Browse...", IDOK}, {SETTINGS_CAPTION, IDOK}};
    rules[1].listRows = 4;
    rules[1].selectRow = 2;
    RegCreateKeyA(HKEY_LOCAL_MACHINE, PRODUCT_KEY, &k);
    RegSetValueExA(k, "StandardDiscovery", 0, REG_DWORD, (const BYTE *)&on, sizeof on);
    RegCloseKey(k);
    ExpectWindows(rules, 3);
    BOOL ok = CallSlot(SLOT_CONFIGURE, 3, 0, 0, (DWORD) "KTX6");
    SeenWindows(seen, sizeof seen);
    ListSeen(rows, sizeof rows);
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, PRODUCT_KEY, &k) == ERROR_SUCCESS) {
        RegDeleteValueA(k, "StandardDiscovery");
        RegCloseKey(k);
    }
    Check(strcmp(rows, "lp-alpha|10.77.0.12|print room\nlp-beta|10.77.0.11|second floor\n"
                       "lp-delta|10.77.0.17|copy room\nlp-gamma|10.77.0.13|lab 3\n") == 0,
          "Browse with StandardDiscovery 1 lists the agent that is a printer beside the three print servers, "
          "and no other agent: %s", rows);
    RegistryText(PRODUCT_KEY "\\KTX6", "PrinterAddr", addr, sizeof addr);
    RegistryText(PRODUCT_KEY "\\KTX6", "PrinterIP", ip, sizeof ip);
    Check(ok && WaitRulesUsed(0) && strcmp(addr, "lp-delta") == 0 && strcmp(ip, "10.77.0.17") == 0,
          "Browse with the standard query, its row and OK, then OK: KTX6 saved with lp-delta and 10.77.0.17 "
          "(\"%s\", \"%s\"); seen:\n%s", addr, ip, seen);
}

/* ---- A printer that never answers ----------------------------------------- */

struct Ender {
    HANDLE port;
    BOOL result;
};

static DWORD WINAPI EndThread(LPVOID param) {
    Ender *e = (Ender *)param;
    e->result = EndJob(e->port);
    return 0;
}

static void CheckWatchdog() {
    static BYTE data[100];
    Receiver r = {};
    /* TimeOut 1 s: the dialog refuses less than 10, the registry does not. */
    SetText(PRODUCT_KEY "\\KTX1", "TimeOut", "1");
    TickOffset += 11000;
    Enumerated("KTX1");
    Stub.Clear();
    Stub.SetJob(121, 0);
    r.port = BasePort;
    r.mode = RX_SILENT;
    r.proceed = CreateEventA(NULL, TRUE, FALSE, NULL);
    StartReceiver(&r, 10000);
    const WindowRule rules[] = {Box(LPR_CAPTION, "RetryCancel stop", IDCANCEL)};
    ExpectWindows(rules, 1);
    HANDLE port = OpenPort("KTX1");
    StartJob(port, PRINTER, 121, NULL);
    WriteAll(port, data, sizeof data, 100);
    Ender e = {port, TRUE};
    HANDLE t = CreateThread(NULL, 0, EndThread, &e, 0, NULL);
    int boxed = WaitRulesUsed(8000);
    char seen[1024];
    if (boxed) {
        SeenWindows(seen, sizeof seen);
        Check(WaitForSingleObject(t, 5000) == WAIT_OBJECT_0 && !e.result,
              "a printer that takes the command and never answers, TimeOut 1 s: the watchdog ends the wait with the "
              "retry box; seen: %s", seen);
    } else {
        /* Wine never runs the blocking hook, through which the watchdog
         * cancels the blocked call: the wait goes on until the printer
         * lets go.  Then the delivery must still end with its box. */
        Note("a printer that never answers, TimeOut 1 s: no box within 8 s under Wine (the blocking hook, through "
             "which the watchdog cancels the call, is never run); the watchdog is tested on the host (tests/lpr)");
        SetEvent(r.proceed);
        int shown = WaitRulesUsed(10000);
        SeenWindows(seen, sizeof seen);
        Check(shown && WaitForSingleObject(t, 5000) == WAIT_OBJECT_0 && !e.result,
              "a printer that never answers lets go: the delivery ends with the retry box; seen: %s", seen);
    }
    SetEvent(r.proceed); /* the printer lets go: the delivery ends either way */
    WaitForSingleObject(t, 10000);
    FinishReceiver(&r, 5000);
    WaitRulesUsed(5000);
    CloseHandle(t);
    CloseHandle(r.proceed);
    ClosePort(port);
    free(r.data);
    SetText(PRODUCT_KEY "\\KTX1", "TimeOut", "60");
    TickOffset += 11000;
    Enumerated("KTX1");
}

/* ---- What the system hands out ----------------------------------------------- */

static void NoteHandleReuse() {
    HANDLE e1 = CreateEventA(NULL, TRUE, FALSE, NULL);
    CloseHandle(e1);
    HANDLE e2 = CreateEventA(NULL, TRUE, FALSE, NULL);
    HANDLE f1 = CreateFileA("C:\\ktxout\\reuse.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    CloseHandle(f1);
    HANDLE f2 = CreateFileA("C:\\ktxout\\reuse.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    SOCKET s1 = socket(AF_INET, SOCK_STREAM, 0);
    closesocket(s1);
    SOCKET s2 = socket(AF_INET, SOCK_STREAM, 0);
    Note("handle values: an event closed (%p) and the next event (%p), a file (%p, %p), a socket (%lu, %lu): %s", e1, e2,
         f1, f2, (unsigned long)s1, (unsigned long)s2,
         e1 == e2 && f1 == f2 && s1 == s2 ? "each next open gets the value just closed" : "not all reused at once");
    CloseHandle(e2);
    CloseHandle(f2);
    closesocket(s2);
}

/* ---- Pictures --------------------------------------------------------------- */

static INT_PTR CALLBACK TemplateProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(w, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

/* ShowTemplate - the DLL's template with a procedure that fills nothing. */
static void ShowTemplate(int id, const char *caption, const char *shot) {
    const WindowRule rule[] = {{caption, IDCANCEL, 0, NULL, 0, NULL, shot}};
    ExpectWindows(rule, 1);
    INT_PTR result = DialogBoxParamA(Dll, MAKEINTRESOURCEA(id), NULL, TemplateProc, 0);
    char seen[512];
    SeenWindows(seen, sizeof seen);
    Check(result == IDCANCEL && WaitRulesUsed(0), "template %d shown and answered; seen: %s", id, seen);
    Note("picture %s: template %d of ktxmon.dll (its own dialog procedure is not reachable yet)", shot, id);
}

/* FindHelp - a visible top-level window of the help program (another
 * process: Wine's winhlp32, which the DLL's WinHelpA started). */
static BOOL CALLBACK FindHelp(HWND w, LPARAM found) {
    DWORD pid;
    char cls[64];
    GetWindowThreadProcessId(w, &pid);
    GetClassNameA(w, cls, sizeof cls);
    if (pid == GetCurrentProcessId() || !IsWindowVisible(w) || strncmp(cls, "MS_WIN", 6) != 0) return TRUE;
    *(HWND *)found = w;
    return FALSE;
}

/* TakeHelpPicture - the help file of the DLL's last WinHelpA request
 * (recorded by the harness, which answers the call itself) opened in
 * Wine's help program, as the request would open it, and its window
 * taken once it is there (15 s at most), then closed. */
static void TakeHelpPicture(const char *shot) {
    char path[MAX_PATH], file[300], command[400];
    HWND w = NULL;
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi;
    lstrcpynA(file, LastHelp.file, sizeof file);
    if (strchr(file, '>')) *strchr(file, '>') = 0;
    snprintf(command, sizeof command, "winhlp32.exe \"%s\"", file);
    if (!Check(HelpCalls > 0 && CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi),
               "the help program starts on the file of the DLL's help request (%s)", file))
        return;
    DWORD start = GetTickCount();
    while (!w && GetTickCount() - start < 15000) {
        EnumWindows(FindHelp, (LPARAM)&w);
        if (!w) Sleep(100);
    }
    if (Check(w != NULL, "the help program's window opened for %s", file)) {
        Sleep(1500); /* let it load the topic and paint */
        snprintf(path, sizeof path, "%s\\%s.bmp", Shots, shot);
        if (!CaptureWindow(w, path)) Note("could not take the picture %s", path);
        PostMessageA(w, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(pi.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

static void TakePictures() {
    static BYTE data[50];
    HANDLE port;

    Stub.Clear();
    Stub.SetJob(91, 0);
    const WindowRule retry[] = {Box(LPR_CAPTION, "RetryCancel stop", IDCANCEL, "msgbox-retry")};
    ExpectWindows(retry, 1);
    port = OpenPort("KTX3");
    StartJob(port, PRINTER, 91, NULL);
    WriteAll(port, data, sizeof data, 50);
    EndJob(port);

    const WindowRule error[] = {Box(LPR_CAPTION, "OK stop", IDOK, "msgbox-error")};
    ExpectWindows(error, 1);
    port = OpenPort("KTXE");
    StartJob(port, PRINTER, 91, NULL);
    EndJob(port);

    const WindowRule open[] = {Box("LocalmonStartDocPort", "OK none", IDOK, "msgbox-startdoc")};
    ExpectWindows(open, 1);
    StartJob(port, "No Such Printer", 92, NULL);

    const WindowRule status[] = {Box("CheckPrinterStatus", "OK none", IDOK, "msgbox-status"), Box("CheckPrinterStatus", "OK none", IDOK)};
    ExpectWindows(status, 2);
    port = OpenPort("KTX1");
    StartJob(port, PRINTER, 91, NULL);
    Stub.FailJobQueries(ERROR_ACCESS_DENIED);
    EndJob(port);
    Stub.FailJobQueries(0);

    /* FILE: comes from a network connection (see CheckLocalPorts); its
     * file exists, so the question is asked. */
    Connections = LocalConnections;
    TickOffset += 11000;
    char list[4096];
    Listed(list, sizeof list);
    WriteFileText("C:\\ktxout\\report.txt", "old", 3);
    const WindowRule toFile[] = {{"Print To File", IDOK, 401, "C:\\ktxout\\report.txt", 0, NULL, "dialog-400"},
                                 Box("FILE:", "OKCancel information", IDOK, "msgbox-overwrite")};
    ExpectWindows(toFile, 2);
    port = OpenPort("FILE:");
    if (StartJob(port, PRINTER, 93, NULL)) EndJob(port);
    Connections = NULL;

    /* Browse runs discovery: tools/wine-test.sh runs the harness in a
     * network of its own, whose SNMP agents answer the broadcast. */
    WindowRule add[] = {{"Port Name", IDOK, 201, "LPT9"},
                        Box("Print Manager", "OK stop", IDOK, "msgbox-invalidname"),
                        {"Port Name", IDOK, 201, "KTX7", 0, NULL, "dialog-200"},
                        {SETTINGS_CAPTION, 3, 0, NULL, 0, NULL, "dialog-102"},
                        {"Browse...", IDCANCEL, 0, NULL, 0, NULL, "dialog-104"},
                        {SETTINGS_CAPTION, IDCANCEL}};
    add[4].listRows = 3;
    const WindowRule addNoBrowse[] = {{"Port Name", IDOK, 201, "LPT9"},
                                      Box("Print Manager", "OK stop", IDOK, "msgbox-invalidname"),
                                      {"Port Name", IDOK, 201, "KTX7", 0, NULL, "dialog-200"},
                                      {SETTINGS_CAPTION, IDCANCEL, 0, NULL, 0, NULL, "dialog-102"}};
    if (Snmp) ExpectWindows(add, 6);
    else ExpectWindows(addNoBrowse, 4);
    SetLastError(0xdeadbeef);
    BOOL ok = CallSlot(SLOT_ADDPORT, 3, 0, 0, (DWORD) "Mirandel LPR Port");
    if (!ok && GetLastError() == ERROR_NOT_SUPPORTED) {
        ShowTemplate(200, "Port Name", "dialog-200");
        ShowTemplate(102, SETTINGS_CAPTION, "dialog-102");
        ShowTemplate(104, "Browse...", "dialog-104");
    } else {
        WaitRulesUsed(5000);
        if (!Snmp) ShowTemplate(104, "Browse...", "dialog-104");
        const WindowRule nothing[] = {Box("Print Manager", "OK information", IDOK, "msgbox-printmanager")};
        ExpectWindows(nothing, 1);
        CallSlot(SLOT_CONFIGURE, 3, 0, 0, (DWORD) "LPT1:");

        const WindowRule exists[] = {{"Port Name", IDOK, 201, "KTX1"},
                                     Box("Print Manager", "OK stop", IDOK, "msgbox-exists"),
                                     {"Port Name", IDCANCEL}};
        ExpectWindows(exists, 3);
        CallSlot(SLOT_ADDPORT, 3, 0, 0, (DWORD) "Mirandel LPR Port");

        /* The three refusals of OK, the dialog by node name, and Help. */
        const WindowRule settings[] = {
            {SETTINGS_CAPTION, IDOK, 1028, "", 0, NULL, NULL, NULL, 1026, BST_CHECKED},
            Box(REFUSAL_CAPTION, "OK none", IDOK, "msgbox-nodename"),
            {SETTINGS_CAPTION, IDOK, 1008, "", 0, NULL, NULL, NULL, 1026, BST_UNCHECKED},
            Box(REFUSAL_CAPTION, "OK none", IDOK, "msgbox-ipaddress"),
            {SETTINGS_CAPTION, IDOK, 1008, "127.0.0.1", 1012, "5"},
            Box(REFUSAL_CAPTION, "OK none", IDOK, "msgbox-timeout"),
            {SETTINGS_CAPTION, 1016, 1028, "ktxprinter.test", 1012, "30", "dialog-102-resolve", NULL, 1026, BST_CHECKED},
            {SETTINGS_CAPTION, IDCANCEL}};
        ExpectWindows(settings, 8);
        CallSlot(SLOT_CONFIGURE, 3, 0, 0, (DWORD) "KTX2");
        TakeHelpPicture("help-ktxhlp");
    }
    Check(1, "pictures taken");
}

/* Crashed - an exception that nobody handles (in the DLL or the
 * harness, on any thread) ends the run with a failure and the result
 * line, instead of Wine's debugger waiting for a person. */
static LONG WINAPI Crashed(EXCEPTION_POINTERS *e) {
    void *at = e->ExceptionRecord->ExceptionAddress;
    HMODULE m = NULL;
    char name[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCSTR)at, &m))
        GetModuleFileNameA(m, name, sizeof name);
    Check(0, "unhandled exception %08lx at %p (%s+0x%lx)", e->ExceptionRecord->ExceptionCode, at, name,
          (unsigned long)((BYTE *)at - (BYTE *)m));
    printf("%d passed, %d failed\n", PassedCount(), FailedCount());
    fflush(stdout);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

int main(int argc, char **argv) {
    WSADATA wsa;
    setvbuf(stdout, NULL, _IONBF, 0);
    SetUnhandledExceptionFilter(Crashed);
    if (argc < 4) {
        printf("usage: harness.exe DLL SPOOLDIR BASEPORT [--snmp] [--isolated] [--screens DIR] [--ipp FILE]\n");
        return 2;
    }
    lstrcpynA(SpoolDir, argv[2], sizeof SpoolDir);
    BasePort = atoi(argv[3]);
    const char *shots = NULL;
    for (int i = 4; i < argc; i++) {
        if (strcmp(argv[i], "--screens") == 0 && i + 1 < argc) shots = argv[++i];
        if (strcmp(argv[i], "--isolated") == 0) Isolated = 1;
        if (strcmp(argv[i], "--snmp") == 0) Snmp = Isolated = 1;
        if (strcmp(argv[i], "--ipp") == 0 && i + 1 < argc) IppOut = argv[++i];
    }
    /* Windows Sockets for the harness's own printers.  The DLL gains
     * nothing by it: its socket calls count only its own WSAStartup
     * (WatchImports).  Nothing else is started on its behalf: no common
     * controls (the harness does not even link comctl32). */
    WSAStartup(MAKEWORD(2, 2), &wsa);
    OSVERSIONINFOA version = {sizeof version};
    GetVersionExA(&version);
    Note("Wine reports Windows %lu.%lu build %lu, platform %lu", version.dwMajorVersion, version.dwMinorVersion,
         version.dwBuildNumber & 0xFFFF, version.dwPlatformId);
    Shots = shots;
    printf("harness: %s, spool directory %s, printers on 127.0.0.1:%d-%d\n", argv[1], SpoolDir, BasePort, BasePort + 3);

    /* The window driver starts once the DLL is loaded: Wine's loader,
     * bringing in the DLL's comctl32, can wait on a thread that is
     * already walking the windows. */
    if (LoadAndInitialize(argv[1])) {
        StartWindowDriver(shots);
        if (shots) {
            TakePictures();
        } else {
            CheckCleanup();
            CheckOpenPort();
            CheckLprJob();
            CheckOutputFileJob();
            CheckCancelledJobs();
            CheckRefusedRetryCancel();
            CheckAckFailure();
            CheckTwoAtOnce();
            CheckDiagnosticBoxes();
            CheckOtherSlots();
            CheckEnumPorts();
            CheckDeletePort();
            CheckAddPort();
            CheckConfigurePort();
            CheckRefusingDestination();
            CheckLocalPorts();
            CheckReload();
            CheckRawJob();
            CheckAddPortRollback();
            CheckSettingsDialog();
            if (Snmp) {
                CheckBrowse();
                CheckBrowseStandard();
            } else Check(0, "Browse: no SNMP agents (tools/snmp-net.sh could not make the stage's network)");
            CheckWatchdog();
            if (IppOut) CheckIppJob();
            NoteHandleReuse();
            int looked, wrong;
            BoxLookReport(&looked, &wrong);
            Check(looked > 0 && wrong == 0, "every message box had the buttons and icon its rule expects (%d boxes)", looked);
            Check(UnstartedSocketCalls == 0 && DllWinsockStarts == 0,
                  "the DLL starts Windows Sockets itself: %ld socket or name calls without its own WSAStartup; "
                  "its WSAStartup count at the end %ld (0: each start has its WSACleanup)", UnstartedSocketCalls,
                  DllWinsockStarts);
        }
        ReportSlotConventions();
    }
    printf("%d passed, %d failed\n", PassedCount(), FailedCount());
    fflush(stdout);
    ExitProcess(FailedCount() ? 1 : 0);
}
