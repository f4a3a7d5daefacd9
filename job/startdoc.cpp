/*
 * startdoc.cpp - job start and the spool file.
 *
 * Owns LocalmonStartDocPort, which claims a port for a job, opens the
 * spooler's printer and the job's destination (an output file, the LPT or
 * COM device configured for printing, a file named in the "Print To File"
 * dialog, a new spool file for an LPR port, or the port's own name), and
 * the helpers of that step: the spool file names (MakeSpoolFileName), the
 * printer's write time-outs (GetPrinterTimeouts), the serial settings
 * (BuildPortDCB) and the dialog procedure of dialog 400.
 *
 * Names that do not fit their fields are refused, never cut: a cut file
 * name would open or create the wrong file.  The printer name (259
 * characters) fails with ERROR_INVALID_NAME before anything is opened;
 * a destination (259), spool file path or job number file path (127 each)
 * fails with ERROR_FILENAME_EXCED_RANGE before any file is made.
 */
#include "job.h"
#include "../admin/resource.h" /* the ids of the module's dialog 400 and its texts */

/* Routines of this file used before their definition. */
static void GetPrinterTimeouts(PortEntry *port);
static INT_PTR CALLBACK PrintToFileDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

/* ---- Constants ---------------------------------------------------------- */

constexpr DWORD DEST_NAME_SIZE = 260;    /* destination and dialog file name */
constexpr DWORD DEST_NAME_LIMIT = 259;   /* characters the dialog's edit takes */
constexpr int SPOOL_ATTEMPTS = 101;      /* the first name and 100 more */
constexpr DWORD PRINTER_INFO_5_BUFFER = 540; /* bytes read at level 5 */
constexpr DWORD DEFAULT_NOT_SELECTED_MS = 15000; /* without a level-5 record */
constexpr DWORD DEFAULT_RETRY_MS = 45000;
constexpr DWORD DEVICE_WRITE_TIMEOUT_MS = 3000;  /* WriteTotalTimeoutConstant */
constexpr DWORD DEVICE_READ_TIMEOUT_MS = 5000;   /* ReadTotalTimeoutConstant */
constexpr DWORD DEVICE_READ_INTERVAL_MS = 200;   /* ReadIntervalTimeout */
constexpr DWORD COMMCONFIG_REQUEST_SIZE = 52;    /* the Win32 COMMCONFIG size */
constexpr DWORD PORTS_LINE_SIZE = 20;            /* WIN.INI [ports] text read */
constexpr DWORD DOC_MODE_CHANNEL = 1;            /* DOC_INFO_2 dwMode: direct channel */

static const CHAR StartCaption[] = "LocalmonStartDocPort";
static const CHAR SpoolExtension[] = "PRN";
static const CHAR JobNumberName[] = "KTXJOB.NUM";

/* ---- Local helpers ------------------------------------------------------ */

/*
 * StripColon - removes one trailing colon from text (LPT1: becomes LPT1).
 */
static void StripColon(LPSTR text) {
    int len = lstrlenA(text);
    if (len > 0 && text[len - 1] == ':') text[len - 1] = 0;
}

/*
 * FormatSpoolFileName - writes "<directory>\<time>.<extension>" into a
 * buffer of size bytes, the time being the local time's year, month, day,
 * hour, minute, second and milliseconds in decimal with no separators and
 * no leading zeros.  An attempt after the first adds "_" and its number
 * to the time ("<time>_1.<extension>"): the local time moves in steps of
 * about 55 ms on Windows 95/98, so two jobs starting within one step read
 * the same time, and only a new number gives the second job a new name.
 * Returns 1 when the name fitted, 0 when it had to be cut (the buffer
 * then holds the cut text, which must not be used).
 */
static int FormatSpoolFileName(LPSTR buffer, DWORD size, LPCSTR directory, LPCSTR extension,
                               int attempt) {
    SYSTEMTIME now;
    CHAR name[1024]; /* wsprintfA writes at most 1024 bytes */
    CHAR number[16]; /* "_" and the attempt's number, empty for the first */
    GetLocalTime(&now);
    number[0] = 0;
    if (attempt != 0) wsprintfA(number, "_%d", attempt);
    wsprintfA(name, "%s\\%d%d%d%d%d%d%d%s.%s", directory, (int)now.wYear, (int)now.wMonth,
              (int)now.wDay, (int)now.wHour, (int)now.wMinute, (int)now.wSecond,
              (int)now.wMilliseconds, number, extension);
    return CopyText(buffer, name, size);
}

/*
 * OutputFileExists - 1 when a file of that name exists.  OpenFile's
 * OF_EXIST test comes first; it cannot reach a file whose full path does
 * not fit its 128-byte OFSTRUCT, so such a name is also looked up by its
 * attributes: a long name must not overwrite a file without the question.
 */
static int OutputFileExists(LPCSTR name) {
    OFSTRUCT info;
    DWORD attributes;
    ZeroBytes(&info, sizeof info);
    if (OpenFile(name, &info, OF_EXIST) != HFILE_ERROR) return 1;
    attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/*
 * CloseJobPrinter - closes the port's printer handle, if any, and sets it
 * to NULL, leaving the last error as it was.
 */
static void CloseJobPrinter(PortEntry *port) {
    DWORD error = GetLastError();
    if (port->Printer) ClosePrinter(port->Printer);
    port->Printer = NULL;
    SetLastError(error);
}

/*
 * SetDeviceTimeouts - the device time-outs of a printing job: 3000 ms
 * for a write, 5000 ms and 200 ms between bytes for a read; the two
 * multipliers keep the values in timeouts.
 */
static void SetDeviceTimeouts(COMMTIMEOUTS *timeouts) {
    timeouts->WriteTotalTimeoutConstant = DEVICE_WRITE_TIMEOUT_MS;
    timeouts->ReadTotalTimeoutConstant = DEVICE_READ_TIMEOUT_MS;
    timeouts->ReadIntervalTimeout = DEVICE_READ_INTERVAL_MS;
}

/*
 * BoundDeviceWrites - gives a device destination whose write time-outs are
 * both 0 the 3000 ms write time-out of a printing job.  Such a device has
 * no total time-out: a WriteFile that it refuses would wait for ever, and
 * WritePort could never end the run.  That is a device whose time-outs
 * the job's start did not set (an output file or a "Print To File" name
 * that names LPT1 or COM1, a port's own device that could not be
 * configured).  A disk file (GetCommTimeouts fails) and a device with a
 * write time-out of its own are left as they are.
 */
static void BoundDeviceWrites(HANDLE file) {
    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(file, &timeouts)) return;
    if (timeouts.WriteTotalTimeoutConstant != 0 || timeouts.WriteTotalTimeoutMultiplier != 0) return;
    timeouts.WriteTotalTimeoutConstant = DEVICE_WRITE_TIMEOUT_MS;
    SetCommTimeouts(file, &timeouts);
}

/*
 * SetUpDevice - configures the open LPT or COM device of the port for
 * printing.  COM: state from the driver's default configuration or the
 * WIN.INI [ports] line, and the time-outs; nothing when GetCommState
 * fails.  LPT: the time-outs only, when they can be read.  No result: a
 * device that cannot be configured prints with its own settings.
 */
static void SetUpDevice(PortEntry *port, DWORD flags) {
    DCB dcb;
    COMMTIMEOUTS timeouts;
    ZeroBytes(&dcb, sizeof dcb);
    ZeroBytes(&timeouts, sizeof timeouts);
    if (flags & PORT_COM) {
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(port->File, &dcb)) return;
        GetCommTimeouts(port->File, &timeouts);
        BuildPortDCB(port->Name, &dcb);
        SetDeviceTimeouts(&timeouts);
        SetCommState(port->File, &dcb);
        SetCommTimeouts(port->File, &timeouts);
    } else if (GetCommTimeouts(port->File, &timeouts)) {
        SetDeviceTimeouts(&timeouts);
        SetCommTimeouts(port->File, &timeouts);
    }
}

/*
 * OpenSpoolFile - creates a new, empty spool file for an LPR job and
 * notes the job number file path.  The name comes from the local time; a
 * name that exists already is never overwritten: a new name is made (the
 * time read again, with the attempt's number added) and tried, 101
 * attempts in all.  A spool directory that does not exist yet is made
 * first.  Returns 1 with port->File open, or 0 with
 * port->File INVALID_HANDLE_VALUE and the last error of the last attempt
 * (ERROR_FILENAME_EXCED_RANGE when SpoolDir leaves no room for a name or
 * for the job number file path; then no file is made and JobNumberFile
 * is not changed).
 */
static int OpenSpoolFile(PortEntry *port) {
    CHAR jobNumber[1024]; /* wsprintfA writes at most 1024 bytes */
    CHAR name[SPOOL_PATH_SIZE];
    CHAR dir[SPOOL_DIR_SIZE];
    DWORD error;
    int attempt;

    port->File = INVALID_HANDLE_VALUE;
    /* The settings load may rewrite SpoolDir (under MonitorLock) while a
     * job starts: work on one copy, so that no name is built from half of
     * each directory and both paths name the same one. */
    EnterMonitorLock();
    CopyText(dir, SpoolDir, SPOOL_DIR_SIZE);
    LeaveMonitorLock();
    wsprintfA(jobNumber, "%s\\%s", dir, JobNumberName);
    if (lstrlenA(jobNumber) >= (int)SPOOL_PATH_SIZE) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    /* The spool directory is the monitor's own, and the installation
     * cannot make it (a registry import makes no folders): the first job
     * makes it.  Only the last part is made; its parent must exist. */
    if (GetFileAttributesA(dir) == INVALID_FILE_ATTRIBUTES) CreateDirectoryA(dir, NULL);
    for (attempt = 0; attempt < SPOOL_ATTEMPTS; attempt++) {
        if (!FormatSpoolFileName(name, SPOOL_PATH_SIZE, dir, SpoolExtension, attempt)) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        CopyText(port->SpoolFileName, name, SPOOL_PATH_SIZE);
        port->File = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
        if (port->File != INVALID_HANDLE_VALUE) break;
    }
    error = GetLastError();
    if (port->File != INVALID_HANDLE_VALUE) SetEndOfFile(port->File);
    /* The path is noted whether or not a file was made. */
    CopyText(port->JobNumberFile, jobNumber, SPOOL_PATH_SIZE);
    if (port->File == INVALID_HANDLE_VALUE) SetLastError(error);
    return port->File != INVALID_HANDLE_VALUE;
}

/*
 * OpenDestination - opens the destination of a job without an output
 * file, by the port's kind: LPT/COM device, FILE: dialog, LPR spool file,
 * or the port's name as a file.  name is the port's name without its
 * colon.  Returns 1 with port->File open, or 0 (last error as the failing
 * step left it; not set when the dialog was cancelled or not shown).
 */
static int OpenDestination(PortEntry *port, DWORD flags, LPCSTR name) {
    if (flags & (PORT_LPT | PORT_COM)) {
        port->File = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
        if (port->File == INVALID_HANDLE_VALUE) return 0;
        SetEndOfFile(port->File);
        GetPrinterTimeouts(port);
        SetUpDevice(port, flags);
        port->OwnDeviceJob = 1;
    } else if (flags & PORT_FILE) {
        CHAR fileName[DEST_NAME_SIZE];
        INT_PTR answer;
        ZeroBytes(fileName, sizeof fileName);
        answer = DialogBoxParamA(ModuleInstance, MAKEINTRESOURCEA(IDD_PRINTTOFILE), NULL,
                                 PrintToFileDlgProc, (LPARAM)fileName);
        if (answer == 0 || answer == -1) return 0;
        port->File = CreateFileA(fileName, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
        if (port->File != INVALID_HANDLE_VALUE) SetEndOfFile(port->File);
    } else if (flags & PORT_LPR) {
        return OpenSpoolFile(port);
    } else {
        port->File = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
    }
    return port->File != INVALID_HANDLE_VALUE;
}

/* ---- Entry point ---------------------------------------------------------- */

/*
 * LocalmonStartDocPort - starts a job on the port: opens the printer,
 * keeps the job id, opens the destination and sets PORT_INUSE.  docInfo
 * is a DOC_INFO_1 (level 1) or DOC_INFO_2 (level 2), or NULL for none.
 * FALSE with ERROR_BUSY when the port is in a job (nothing changes), with
 * ERROR_INVALID_LEVEL for another level, ERROR_INVALID_NAME for a printer
 * name over 259 characters, ERROR_FILENAME_EXCED_RANGE for a destination
 * over 259, ERROR_CANTREAD for a direct channel on a port that is neither
 * LPT nor COM, or the error of the open that failed; a cancelled "Print To
 * File" dialog sets none.  A failed start leaves the port free with no
 * printer handle and File INVALID_HANDLE_VALUE.
 */
BOOL WINAPI LocalmonStartDocPort(HANDLE handle, LPSTR printerName, DWORD jobId, DWORD level,
                                 LPBYTE docInfo) {
    PortEntry *port = (PortEntry *)handle;
    CHAR dest[DEST_NAME_SIZE];
    LPCSTR outputFile = NULL;
    DWORD mode = 0;
    DWORD flags;
    int opened;

    if (!port) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    EnterMonitorLock();
    flags = port->Flags;
    LeaveMonitorLock();
    if (flags & PORT_INUSE) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    if (level != 1 && level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (printerName && lstrlenA(printerName) >= (int)PRINTER_NAME_SIZE) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    if (docInfo) {
        /* pOutputFile sits at the same place in both levels. */
        outputFile = ((DOC_INFO_1A *)docInfo)->pOutputFile;
        if (level == 2) mode = ((DOC_INFO_2A *)docInfo)->dwMode;
    }

    /* A fresh job: no destination yet, no run of refused writes, and no
     * write time-outs unless the device set-up below gives them. */
    port->File = INVALID_HANDLE_VALUE;
    port->FirstFailureTick = 0;
    port->DeviceNotSelectedTimeout = 0;
    port->TransmissionRetryTimeout = 0;
    port->OwnDeviceJob = 0;

    CopyText(port->PrinterName, printerName, PRINTER_NAME_SIZE);
    port->Printer = NULL;
    if (!OpenPrinterA(port->PrinterName, &port->Printer, NULL)) {
        CHAR text[PRINTER_NAME_SIZE];
        DWORD error = GetLastError();
        port->Printer = NULL;
        /* Shown text only: cut to the buffer rather than refuse. */
        wsprintfA(text, "OpenPrinter Failed : ");
        CopyText(text + lstrlenA(text), port->PrinterName,
                 PRINTER_NAME_SIZE - (DWORD)lstrlenA(text));
        MessageBoxA(NULL, text, StartCaption, MB_OK | MB_SETFOREGROUND);
        SetLastError(error);
        return FALSE;
    }
    port->JobId = jobId;

    if (!CopyText(dest, outputFile ? outputFile : port->Name, DEST_NAME_SIZE)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        CloseJobPrinter(port);
        return FALSE;
    }
    StripColon(dest);

    if (outputFile) {
        /* The document's own file, whatever the port's kind.  An LPR port
         * then has no spool file for this job: forget the last one, so the
         * job's end cannot send or delete a file of an earlier job. */
        port->File = CreateFileA(dest, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
        if (port->File != INVALID_HANDLE_VALUE) SetEndOfFile(port->File);
        if (flags & PORT_LPR) port->SpoolFileName[0] = 0;
        opened = port->File != INVALID_HANDLE_VALUE;
    } else if (!(flags & (PORT_LPT | PORT_COM)) && level == 2 && mode == DOC_MODE_CHANNEL) {
        SetLastError(ERROR_CANTREAD);
        opened = 0;
    } else {
        opened = OpenDestination(port, flags, dest);
    }

    if (!opened) {
        /* Every failed open leaves File INVALID_HANDLE_VALUE. */
        CloseJobPrinter(port);
        return FALSE;
    }
    BoundDeviceWrites(port->File);
    EnterMonitorLock();
    port->Flags |= PORT_INUSE;
    LeaveMonitorLock();
    return TRUE;
}

/* ---- Helpers of the job start --------------------------------------------- */

/*
 * MakeSpoolFileName - writes a time-stamped spool file name,
 * "<directory>\<year><month><day><hour><minute><second><ms>.<extension>"
 * with no leading zeros, into buffer, which holds SPOOL_PATH_SIZE bytes.
 * A name that does not fit is cut; StartDocPort refuses such names
 * before it uses them.
 */
void MakeSpoolFileName(LPSTR buffer, LPCSTR directory, LPCSTR extension) {
    FormatSpoolFileName(buffer, SPOOL_PATH_SIZE, directory, extension, 0);
}

/*
 * GetPrinterTimeouts - fills the port's DeviceNotSelectedTimeout and
 * TransmissionRetryTimeout from the printer's PRINTER_INFO_5 (read into
 * 540 bytes), or 15000 and 45000 ms when it cannot be read.  The port's
 * Printer must be open.
 */
static void GetPrinterTimeouts(PortEntry *port) {
    union {
        PRINTER_INFO_5A info;
        BYTE bytes[PRINTER_INFO_5_BUFFER];
    } record;
    DWORD needed = 0;
    ZeroBytes(&record, sizeof record);
    if (GetPrinterA(port->Printer, 5, record.bytes, PRINTER_INFO_5_BUFFER, &needed)) {
        port->DeviceNotSelectedTimeout = record.info.DeviceNotSelectedTimeout;
        port->TransmissionRetryTimeout = record.info.TransmissionRetryTimeout;
    } else {
        port->DeviceNotSelectedTimeout = DEFAULT_NOT_SELECTED_MS;
        port->TransmissionRetryTimeout = DEFAULT_RETRY_MS;
    }
}

/*
 * BuildPortDCB - fills dcb for the serial port portName (with or without
 * its colon): the whole DCB of the driver's default configuration when
 * there is one, else the WIN.INI [ports] line of the port (such as
 * 9600,n,8,1) applied over the DCB as the caller read it.  Always 1.
 */
int BuildPortDCB(LPCSTR portName, DCB *dcb) {
    CHAR name[DEST_NAME_SIZE];
    CHAR key[DEST_NAME_SIZE + 1];
    CHAR line[PORTS_LINE_SIZE];
    COMMCONFIG probe;
    COMMCONFIG *config;
    DWORD size = COMMCONFIG_REQUEST_SIZE;
    DWORD allocSize;
    int done = 0;

    CopyText(name, portName, sizeof name);
    StripColon(name);

    /* The first call only learns the size that the driver needs. */
    ZeroBytes(&probe, sizeof probe);
    probe.dwSize = sizeof probe;
    probe.dwProviderSubType = PST_RS232;
    if (size > sizeof probe) size = sizeof probe;
    GetDefaultCommConfigA(name, &probe, &size);

    /* Never less than a whole COMMCONFIG: its DCB is read below. */
    allocSize = size < sizeof(COMMCONFIG) ? (DWORD)sizeof(COMMCONFIG) : size;
    config = (COMMCONFIG *)LocalAlloc(LMEM_ZEROINIT, allocSize);
    if (config) {
        DWORD got = allocSize;
        config->dwSize = allocSize;
        config->dwProviderSubType = PST_RS232;
        if (GetDefaultCommConfigA(name, config, &got)) {
            CopyBytes(dcb, &config->dcb, sizeof *dcb);
            done = 1;
        }
        LocalFree(config);
    }
    if (!done) {
        wsprintfA(key, "%s:", name);
        ZeroBytes(line, sizeof line);
        GetProfileStringA("ports", key, "", line, PORTS_LINE_SIZE);
        BuildCommDCBA(line, dcb);
    }
    return 1;
}

/*
 * PrintToFileDlgProc - dialog procedure of the "Print To File" dialog
 * (400).  The creation parameter is a 260-byte buffer that receives the
 * file name.  OK asks before an existing file is overwritten and ends
 * with 1 (0 for an empty name); Cancel ends with 0.
 */
static INT_PTR CALLBACK PrintToFileDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        SetFocus(dialog);
        SetWindowLongPtrA(dialog, GWLP_USERDATA, (LONG_PTR)lParam);
        SendDlgItemMessageA(dialog, IDC_OUTPUTFILE, EM_LIMITTEXT, DEST_NAME_LIMIT, 0);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;

    if (LOWORD(wParam) == IDOK) {
        LPSTR buffer = (LPSTR)GetWindowLongPtrA(dialog, GWLP_USERDATA);
        if (!buffer) return TRUE;
        GetDlgItemTextA(dialog, IDC_OUTPUTFILE, buffer, DEST_NAME_SIZE);
        if (buffer[0] && OutputFileExists(buffer)) {
            CHAR question[128];
            CHAR caption[32];
            ZeroBytes(question, sizeof question);
            ZeroBytes(caption, sizeof caption);
            LoadStringA(ModuleInstance, IDS_OVERWRITEFILE, question, sizeof question);
            LoadStringA(ModuleInstance, IDS_FILECAPTION, caption, sizeof caption);
            if (MessageBoxA(dialog, question, caption, MB_OKCANCEL | MB_ICONINFORMATION) ==
                IDCANCEL)
                return TRUE;
        }
        EndDialog(dialog, buffer[0] ? 1 : 0);
        return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}
