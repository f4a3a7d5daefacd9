/*
 * winspool_stub.c - a winspool.drv of our own for the Windows stage.
 *
 * The test harness plays the spooler; this DLL plays the spooler's client
 * side that ktxmon.dll imports: OpenPrinterA, GetPrinterA (level 5),
 * GetJobA and EnumJobsA (level 2, with the buffer protocol of the real
 * spooler: ERROR_INSUFFICIENT_BUFFER and the size needed), SetJobA and
 * ClosePrinter.  It keeps a job queue that the harness fills and changes
 * through the Stub* exports, and a log of every SetJobA command.  Wine
 * loads it instead of its own winspool.drv with WINEDLLOVERRIDES=
 * winspool.drv=n (the file lies beside the harness).
 *
 * A successful call leaves the last error alone, as the real one does;
 * the monitor clears it before each job query.
 */
#include <windows.h>
#include <winspool.h>

#define STUB_MAX_JOBS 16      /* queue length the harness may fill */
#define STUB_MAX_LOG 256      /* SetJobA commands kept */
#define STUB_PRINTER "Harness Printer" /* the one printer OpenPrinterA knows */

typedef struct {
    DWORD JobId;
    DWORD Status;
} StubJob;

static CRITICAL_SECTION Lock;             /* guards everything below */
static StubJob Jobs[STUB_MAX_JOBS];       /* the queue, in order */
static DWORD JobCount;
static DWORD LogJob[STUB_MAX_LOG];        /* SetJobA: job id ... */
static DWORD LogCommand[STUB_MAX_LOG];    /* ... and command */
static DWORD LogCount;
static LONG OpenCount, CloseCount;        /* printer handles handed out and closed */
static LONG QueryCount;                   /* GetJobA and EnumJobsA calls */
static DWORD NotSelectedTimeout = 15000;  /* PRINTER_INFO_5 values */
static DWORD RetryTimeout = 45000;
static DWORD PrinterInfoFails;            /* 1: GetPrinterA fails */
static DWORD JobQueryError;               /* non-zero: GetJobA fails with it */

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&Lock);
    return TRUE;
}

/* FindJob - index of the job with that id, or -1.  Caller holds Lock. */
static int FindJob(DWORD id) {
    DWORD i;
    for (i = 0; i < JobCount; i++)
        if (Jobs[i].JobId == id) return (int)i;
    return -1;
}

/* PutText - copies text below *end, returns its address. */
static LPSTR PutText(LPBYTE *end, LPCSTR text) {
    int n = lstrlenA(text) + 1;
    *end -= n;
    CopyMemory(*end, text, n);
    return (LPSTR)*end;
}

static const char DocumentName[] = "harness document";

/* JobSize - bytes of one JOB_INFO_2A record with its texts. */
static DWORD JobSize(void) {
    return sizeof(JOB_INFO_2A) + sizeof(STUB_PRINTER) + sizeof(DocumentName);
}

/* FillJob - one record at rec, its texts below *end. */
static void FillJob(JOB_INFO_2A *rec, LPBYTE *end, const StubJob *job) {
    ZeroMemory(rec, sizeof(*rec));
    rec->JobId = job->JobId;
    rec->pPrinterName = PutText(end, STUB_PRINTER);
    rec->pDocument = PutText(end, DocumentName);
    rec->Status = job->Status;
}

BOOL WINAPI StubOpenPrinterA(LPSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSA defaults) {
    if (!name || lstrcmpA(name, STUB_PRINTER) != 0) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    *printer = (HANDLE)(ULONG_PTR)(0x5000 + InterlockedIncrement(&OpenCount));
    return TRUE;
}

BOOL WINAPI StubClosePrinter(HANDLE printer) {
    InterlockedIncrement(&CloseCount);
    return TRUE;
}

BOOL WINAPI StubGetPrinterA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    DWORD want = sizeof(PRINTER_INFO_5A) + sizeof(STUB_PRINTER) + 5;
    PRINTER_INFO_5A *rec = (PRINTER_INFO_5A *)buffer;
    LPBYTE end = buffer + want;
    BOOL ok = FALSE;

    EnterCriticalSection(&Lock);
    if (level != 5) SetLastError(ERROR_INVALID_LEVEL);
    else if (PrinterInfoFails) SetLastError(ERROR_ACCESS_DENIED);
    else if ((*needed = want) > size) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    else {
        rec->pPrinterName = PutText(&end, STUB_PRINTER);
        rec->pPortName = PutText(&end, "KTX");
        rec->Attributes = 0;
        rec->DeviceNotSelectedTimeout = NotSelectedTimeout;
        rec->TransmissionRetryTimeout = RetryTimeout;
        ok = TRUE;
    }
    LeaveCriticalSection(&Lock);
    return ok;
}

BOOL WINAPI StubGetJobA(HANDLE printer, DWORD id, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    BOOL ok = FALSE;
    int i;
    LPBYTE end;

    InterlockedIncrement(&QueryCount);
    EnterCriticalSection(&Lock);
    i = FindJob(id);
    if (level != 2) SetLastError(ERROR_INVALID_LEVEL);
    else if (JobQueryError) SetLastError(JobQueryError);
    else if (i < 0) SetLastError(ERROR_INVALID_PARAMETER);
    else if ((*needed = JobSize()) > size) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    else {
        end = buffer + JobSize();
        FillJob((JOB_INFO_2A *)buffer, &end, &Jobs[i]);
        ok = TRUE;
    }
    LeaveCriticalSection(&Lock);
    return ok;
}

BOOL WINAPI StubEnumJobsA(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buffer,
                          DWORD size, LPDWORD needed, LPDWORD returned) {
    BOOL ok = FALSE;
    DWORD n = 0, i;
    LPBYTE end;

    InterlockedIncrement(&QueryCount);
    EnterCriticalSection(&Lock);
    if (first < JobCount) n = JobCount - first;
    if (n > count) n = count;
    *returned = 0;
    if (level != 2) SetLastError(ERROR_INVALID_LEVEL);
    else if ((*needed = n * JobSize()) > size) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    else {
        end = buffer + n * JobSize();
        for (i = 0; i < n; i++) FillJob((JOB_INFO_2A *)buffer + i, &end, &Jobs[first + i]);
        *returned = n;
        ok = TRUE;
    }
    LeaveCriticalSection(&Lock);
    return ok;
}

BOOL WINAPI StubSetJobA(HANDLE printer, DWORD id, DWORD level, LPBYTE job, DWORD command) {
    EnterCriticalSection(&Lock);
    if (LogCount < STUB_MAX_LOG) {
        LogJob[LogCount] = id;
        LogCommand[LogCount] = command;
        LogCount++;
    }
    LeaveCriticalSection(&Lock);
    return TRUE;
}

/* ---- Controls for the harness ------------------------------------------ */

/* StubSetJob - adds the job or changes its status. */
void WINAPI StubSetJob(DWORD id, DWORD status) {
    int i;
    EnterCriticalSection(&Lock);
    i = FindJob(id);
    if (i >= 0) Jobs[i].Status = status;
    else if (JobCount < STUB_MAX_JOBS) {
        Jobs[JobCount].JobId = id;
        Jobs[JobCount].Status = status;
        JobCount++;
    }
    LeaveCriticalSection(&Lock);
}

/* StubClear - empties the queue and the SetJobA log, ends a query fault. */
void WINAPI StubClear(void) {
    EnterCriticalSection(&Lock);
    JobQueryError = 0;
    JobCount = 0;
    LogCount = 0;
    LeaveCriticalSection(&Lock);
}

/* StubSetPrinterInfo - the PRINTER_INFO_5 time-outs, or fail = 1. */
void WINAPI StubSetPrinterInfo(DWORD notSelected, DWORD retry, DWORD fail) {
    EnterCriticalSection(&Lock);
    NotSelectedTimeout = notSelected;
    RetryTimeout = retry;
    PrinterInfoFails = fail;
    LeaveCriticalSection(&Lock);
}

/* StubSetJobLog - copies up to max SetJobA (id, command) pairs of job id
 * (or of every job when id is 0); returns how many there are. */
DWORD WINAPI StubSetJobLog(DWORD id, DWORD *commands, DWORD max) {
    DWORD i, n = 0;
    EnterCriticalSection(&Lock);
    for (i = 0; i < LogCount; i++) {
        if (id && LogJob[i] != id) continue;
        if (n < max) commands[n] = LogCommand[i];
        n++;
    }
    LeaveCriticalSection(&Lock);
    return n;
}

/* StubHandles - printer handles opened minus closed. */
LONG WINAPI StubHandles(void) { return OpenCount - CloseCount; }

/* StubQueries - job queries answered so far. */
LONG WINAPI StubQueries(void) { return QueryCount; }

/* StubFailJobQueries - GetJobA fails with that error from now on (0: no
 * longer). */
void WINAPI StubFailJobQueries(DWORD error) {
    EnterCriticalSection(&Lock);
    JobQueryError = error;
    LeaveCriticalSection(&Lock);
}

/* ---- Monitor installation, for the set-up program ------------------------ */

/* The set-up program runs as a process of its own, so these calls are set
 * up and recorded through the environment:
 *   KTX_STUB_SPOOLER_LOG   file that gets one line per call (appended)
 *   KTX_STUB_PRINTERS      the printers EnumPrintersA lists, as
 *                          "NAME=PORT;NAME=PORT"; "!" makes it fail
 *   KTX_STUB_ADDMONITOR_ERROR, KTX_STUB_DELETEMONITOR_ERROR
 *                          a decimal error the call fails with */

static DWORD StubEnvError(LPCSTR name) {
    CHAR text[16];
    DWORD value = 0, i;
    if (!GetEnvironmentVariableA(name, text, sizeof text)) return 0;
    for (i = 0; text[i] >= '0' && text[i] <= '9'; i++) value = value * 10 + (DWORD)(text[i] - '0');
    return value;
}

static void StubLogLine(LPCSTR line) {
    CHAR path[MAX_PATH];
    HANDLE f;
    DWORD done;
    if (!GetEnvironmentVariableA("KTX_STUB_SPOOLER_LOG", path, sizeof path)) return;
    f = CreateFileA(path, GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return;
    SetFilePointer(f, 0, NULL, FILE_END);
    WriteFile(f, line, lstrlenA(line), &done, NULL);
    WriteFile(f, "\r\n", 2, &done, NULL);
    CloseHandle(f);
}

static LPCSTR Shown(LPCSTR text) { return text ? text : "(null)"; }

/* AddMonitorA - records the call; as the spooler does, loads the DLL from
 * the SYSTEM folder and looks for its InitializeMonitorEx, and records
 * whether it found one. */
BOOL WINAPI StubAddMonitorA(LPSTR server, DWORD level, LPBYTE info) {
    CHAR line[1024], path[MAX_PATH];
    MONITOR_INFO_2A *m = (MONITOR_INFO_2A *)info;
    DWORD error = StubEnvError("KTX_STUB_ADDMONITOR_ERROR");
    LPCSTR loaded = "no DLL";
    HMODULE dll;

    if (level != 2 || !m) {
        wsprintfA(line, "AddMonitorA|%s|%lu", Shown(server), level);
        StubLogLine(line);
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (m->pDLLName && GetSystemDirectoryA(path, MAX_PATH) &&
        lstrlenA(path) + lstrlenA(m->pDLLName) + 2 < MAX_PATH) {
        lstrcatA(path, "\\");
        lstrcatA(path, m->pDLLName);
        dll = LoadLibraryA(path);
        if (dll) {
            loaded = GetProcAddress(dll, "InitializeMonitorEx") ? "InitializeMonitorEx" : "no entry";
            FreeLibrary(dll);
        }
    }
    wsprintfA(line, "AddMonitorA|%s|%lu|%s|%s|%s|%s", Shown(server), level, Shown(m->pName),
              Shown(m->pEnvironment), Shown(m->pDLLName), loaded);
    StubLogLine(line);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI StubDeleteMonitorA(LPSTR server, LPSTR environment, LPSTR name) {
    CHAR line[512];
    DWORD error = StubEnvError("KTX_STUB_DELETEMONITOR_ERROR");
    wsprintfA(line, "DeleteMonitorA|%s|%s|%s", Shown(server), Shown(environment), Shown(name));
    StubLogLine(line);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

/* EnumPrintersA - level 5 records of KTX_STUB_PRINTERS, with the buffer
 * protocol of the real spooler. */
BOOL WINAPI StubEnumPrintersA(DWORD flags, LPSTR name, DWORD level, LPBYTE buffer, DWORD size,
                              LPDWORD needed, LPDWORD returned) {
    CHAR list[1024], line[64];
    DWORD n = 0, text = 0, i, want;
    LPBYTE end;
    LPSTR p;
    PRINTER_INFO_5A *rec;

    wsprintfA(line, "EnumPrintersA|%lu|%lu|%lu", flags, level, size);
    StubLogLine(line);
    *returned = 0;
    ZeroMemory(list, sizeof list);   /* a pair without its port ends in zeros */
    if (!GetEnvironmentVariableA("KTX_STUB_PRINTERS", list, sizeof list - 2)) list[0] = 0;
    if (list[0] == '!') {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (level != 5) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    /* "NAME=PORT;..." becomes zero-separated pairs in place. */
    for (p = list; *p; p++) {
        if (*p == '=' || *p == ';') *p = 0;
    }
    for (p = list; p < list + sizeof list - 2 && *p;) {
        text += lstrlenA(p) + 1;
        p += lstrlenA(p) + 1;
        text += lstrlenA(p) + 1;
        p += lstrlenA(p) + 1;
        n++;
    }
    want = n * sizeof(PRINTER_INFO_5A) + text;
    *needed = want;
    if (want > size || !buffer) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    rec = (PRINTER_INFO_5A *)buffer;
    end = buffer + want;
    for (p = list, i = 0; i < n; i++) {
        ZeroMemory(&rec[i], sizeof rec[i]);
        rec[i].pPrinterName = PutText(&end, p);
        p += lstrlenA(p) + 1;
        rec[i].pPortName = PutText(&end, p);
        p += lstrlenA(p) + 1;
        rec[i].DeviceNotSelectedTimeout = 15000;
        rec[i].TransmissionRetryTimeout = 45000;
    }
    *returned = n;
    return TRUE;
}
