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
 *   harness.exe DLL SPOOLDIR BASEPORT            the checks
 *   harness.exe DLL SPOOLDIR BASEPORT --screens DIR   pictures only
 *
 * Ports of the prepared registry (all to 127.0.0.1):
 *   KTX1 queue lp1 on BASEPORT, KTX2 queue lp2 on BASEPORT+1,
 *   KTX3 on BASEPORT+2 (nothing listens: refused), key "KTX5:" and
 *   KTX6 on BASEPORT+3, KTX8 (deleted by a check), KTXE (no address).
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
static int Isolated;  /* 1: in a network namespace of its own (no broadcast leaves) */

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
    const WindowRule rules[] = {{LPR_CAPTION, IDRETRY}, {LPR_CAPTION, IDCANCEL}};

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
    const WindowRule rules[] = {{LPR_CAPTION, IDCANCEL}};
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

    const WindowRule open[] = {{"LocalmonStartDocPort", IDOK}};
    ExpectWindows(open, 1);
    Stub.Clear();
    HANDLE port = OpenPort("KTX1");
    SetLastError(0xdeadbeef);
    BOOL started = StartJob(port, "No Such Printer", 61, NULL);
    DWORD err = GetLastError();
    SeenWindows(seen, sizeof seen);
    Check(!started && err == ERROR_INVALID_PRINTER_NAME && strcmp(seen, "LocalmonStartDocPort|OpenPrinter Failed : No Such Printer\n") == 0,
          "unknown printer: StartDocPort FALSE with OpenPrinterA's error %lu and the box; seen:\n%s", err, seen);

    const WindowRule status[] = {{"CheckPrinterStatus", IDOK}, {"CheckPrinterStatus", IDOK}};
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
    SetLastError(0xdeadbeef);
    BOOL ok = CallSlot(SLOT_DELETE, 3, 0, 0, (DWORD) "KTX8");
    if (!Built(ok, GetLastError(), "DeletePort")) return;
    Check(ok && !OpenPort("KTX8") && !KeyExists(PRODUCT_KEY "\\KTX8"), "DeletePort KTX8: the port and its key are gone");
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
                              {"Print Manager", IDOK},
                              {"Port Name", IDOK, 201, "KTX1"},
                              {"Print Manager", IDOK},
                              {"Port Name", IDOK, 201, "KTX7"},
                              {SETTINGS_CAPTION, IDOK, 1008, "127.0.0.1", 1010, "Added by the harness"}};
    ExpectWindows(add, 6);
    ok = CallSlot(SLOT_ADDPORT, 3, 0, 0, (DWORD) "Mirandel LPR Port");
    SeenWindows(seen, sizeof seen);
    RegistryText(PRODUCT_KEY "\\KTX7", "Description", text, sizeof text);
    Check(strstr(seen, "Print Manager|'LPT9' is an invalid port name.\\n\n") &&
              strstr(seen, "Print Manager|Port KTX1 already exists.\\n\n") && SeenCount() == 6,
          "AddPort: \"'LPT9' is an invalid port name.\" and \"Port KTX1 already exists.\", then the name is asked again");
    Check(ok && WaitRulesUsed(0) && OpenPort("KTX7") != NULL && strcmp(text, "Added by the harness") == 0,
          "AddPort KTX7 through both dialogs: the port opens, its key holds the description; seen:\n%s", seen);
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

    const WindowRule nothing[] = {{"Print Manager", IDOK}};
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

static DWORD WINAPI WriteThread(LPVOID param) {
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

static void TakePictures() {
    static BYTE data[50];
    HANDLE port;

    Stub.Clear();
    Stub.SetJob(91, 0);
    const WindowRule retry[] = {{LPR_CAPTION, IDCANCEL, 0, NULL, 0, NULL, "msgbox-retry"}};
    ExpectWindows(retry, 1);
    port = OpenPort("KTX3");
    StartJob(port, PRINTER, 91, NULL);
    WriteAll(port, data, sizeof data, 50);
    EndJob(port);

    const WindowRule error[] = {{LPR_CAPTION, IDOK, 0, NULL, 0, NULL, "msgbox-error"}};
    ExpectWindows(error, 1);
    port = OpenPort("KTXE");
    StartJob(port, PRINTER, 91, NULL);
    EndJob(port);

    const WindowRule open[] = {{"LocalmonStartDocPort", IDOK, 0, NULL, 0, NULL, "msgbox-startdoc"}};
    ExpectWindows(open, 1);
    StartJob(port, "No Such Printer", 92, NULL);

    const WindowRule status[] = {{"CheckPrinterStatus", IDOK, 0, NULL, 0, NULL, "msgbox-status"}, {"CheckPrinterStatus", IDOK}};
    ExpectWindows(status, 2);
    port = OpenPort("KTX1");
    StartJob(port, PRINTER, 91, NULL);
    Stub.FailJobQueries(ERROR_ACCESS_DENIED);
    EndJob(port);
    Stub.FailJobQueries(0);

    /* Dialog 400 belongs to the port FILE:, which the port list of the
     * prepared registry does not hold: its template stands in for it. */
    ShowTemplate(400, "Print To File", "dialog-400");

    /* Browse runs discovery: tools/wine-test.sh runs the harness in a
     * network namespace of its own, so its broadcast reaches no network. */
    const WindowRule add[] = {{"Port Name", IDOK, 201, "LPT9"},
                              {"Print Manager", IDOK, 0, NULL, 0, NULL, "msgbox-invalidname"},
                              {"Port Name", IDOK, 201, "KTX7", 0, NULL, "dialog-200"},
                              {SETTINGS_CAPTION, 3, 0, NULL, 0, NULL, "dialog-102"},
                              {"Browse...", IDCANCEL, 0, NULL, 0, NULL, "dialog-104"},
                              {SETTINGS_CAPTION, IDCANCEL}};
    const WindowRule addNoBrowse[] = {{"Port Name", IDOK, 201, "LPT9"},
                                      {"Print Manager", IDOK, 0, NULL, 0, NULL, "msgbox-invalidname"},
                                      {"Port Name", IDOK, 201, "KTX7", 0, NULL, "dialog-200"},
                                      {SETTINGS_CAPTION, IDCANCEL, 0, NULL, 0, NULL, "dialog-102"}};
    if (Isolated) ExpectWindows(add, 6);
    else ExpectWindows(addNoBrowse, 4);
    SetLastError(0xdeadbeef);
    BOOL ok = CallSlot(SLOT_ADDPORT, 3, 0, 0, (DWORD) "Mirandel LPR Port");
    if (!ok && GetLastError() == ERROR_NOT_SUPPORTED) {
        ShowTemplate(200, "Port Name", "dialog-200");
        ShowTemplate(102, SETTINGS_CAPTION, "dialog-102");
        ShowTemplate(104, "Browse...", "dialog-104");
    } else {
        WaitRulesUsed(5000);
        if (!Isolated) ShowTemplate(104, "Browse...", "dialog-104");
        const WindowRule nothing[] = {{"Print Manager", IDOK, 0, NULL, 0, NULL, "msgbox-printmanager"}};
        ExpectWindows(nothing, 1);
        CallSlot(SLOT_CONFIGURE, 3, 0, 0, (DWORD) "LPT1:");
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
        printf("usage: harness.exe DLL SPOOLDIR BASEPORT [--screens DIR]\n");
        return 2;
    }
    lstrcpynA(SpoolDir, argv[2], sizeof SpoolDir);
    BasePort = atoi(argv[3]);
    const char *shots = argc >= 6 && strcmp(argv[4], "--screens") == 0 ? argv[5] : NULL;
    Isolated = argc >= 7 && strcmp(argv[6], "--isolated") == 0;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    InitCommonControls();
    StartWindowDriver(shots);
    printf("harness: %s, spool directory %s, printers on 127.0.0.1:%d-%d\n", argv[1], SpoolDir, BasePort, BasePort + 3);

    if (LoadAndInitialize(argv[1])) {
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
        }
        ReportSlotConventions();
    }
    printf("%d passed, %d failed\n", PassedCount(), FailedCount());
    fflush(stdout);
    ExitProcess(FailedCount() ? 1 : 0);
}
