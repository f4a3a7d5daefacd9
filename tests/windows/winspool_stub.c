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
