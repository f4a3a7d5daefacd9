/*
 * ktxmon.h - the shared types, globals and routines of the port monitor.
 *
 * One header for the whole system: the port record and its flags, the
 * process-wide globals, the LPR status codes and the prototypes of every
 * routine that one subsystem calls in another.  The folders follow the
 * subsystems: monitor/ (entry, port list, settings), job/ (job start,
 * port I/O, job end, job status), lpr/ (submission, wire protocol, job
 * numbers) and admin/ (message boxes, dialogs, discovery, resources).
 *
 * The code is plain procedural C++ over platform/win32.h only: no C or
 * C++ runtime, no exceptions, no classes, no static constructors.
 */
#ifndef KTX_KTXMON_H
#define KTX_KTXMON_H

#include "../platform/win32.h"

/* ---- Registry layout -------------------------------------------------- */

#define KTX_PRODUCT_KEY "Software\\Vandrel\\Mirandel LPR"      /* one subkey per LPR port */
#define KTX_VERSION_KEY "Software\\Vandrel\\Mirandel LPR\\1.60" /* TempDir and Dir */
#define KTX_PORT_PREFIX "KTX"                                   /* names of LPR ports */

/* ---- Field widths (bytes, terminating zero included) ------------------ */

constexpr DWORD SPOOL_DIR_SIZE = 128;    /* SpoolDir, from TempDir */
constexpr DWORD PRINTER_NAME_SIZE = 260; /* PrinterName */
constexpr DWORD SPOOL_PATH_SIZE = 128;   /* SpoolFileName, JobNumberFile */
constexpr DWORD ADDR_SIZE = 33;          /* PrinterAddr, PrinterIP and edit copies */
constexpr DWORD SETTING_SIZE = 260;      /* QueueName, Description, PortNo, TimeOut */
constexpr DWORD PORT_KEY_NAME_SIZE = 32; /* subkey names read by the settings load */

/* ---- Port flags -------------------------------------------------------- */

enum : DWORD {
    PORT_INUSE = 0x001,   /* a job is open, StartDocPort to EndDocPort */
    PORT_LPT = 0x002,     /* a parallel device name */
    PORT_COM = 0x004,     /* a serial device name */
    PORT_FILE = 0x008,    /* the port FILE: */
    PORT_CONFIGURING = 0x010, /* the settings dialog is open on the entry:
                               * set and cleared by ConfigurePort under
                               * MonitorLock; the load leaves the edit copies
                               * alone and DeletePortEntry refuses the entry
                               * meanwhile, so ConfigurePort must clear it
                               * before AddPort removes an unconfirmed port */
    PORT_OPENED = 0x020,  /* OpenPort has handed the entry out as a port
                           * handle; set at the first open, never cleared */
    PORT_NETWORK = 0x040, /* stands for a connected network printer */
    PORT_SEEN = 0x080,    /* the current network scan found it */
    PORT_LPR = 0x100,     /* an LPR port: the name begins with KTX */
    PORT_ABORT = 0x200,   /* the job is to be cancelled, not delivered */
};

/* Kinds of device name for IsDevicePort. */
enum : DWORD {
    PORT_KIND_PARALLEL = 1,
    PORT_KIND_SERIAL = 2,
};

constexpr DWORD PORT_SIGNATURE = 0x4F50; /* 'P','O' in memory order */

/* ---- The port record --------------------------------------------------- */

/*
 * PortEntry - one port.  One zero-filled LocalAlloc block: these fixed
 * fields, then the port name and its zero.  The spooler's port handle is
 * the record's address.  Flags and Next are guarded by MonitorLock; the
 * job fields belong to the job that runs on the port; the settings have a
 * saved copy (read by the job path) and, where the settings dialog edits
 * them, an edit copy.
 */
struct PortEntry {
    DWORD Signature;                 /* PORT_SIGNATURE */
    PortEntry *Next;                 /* next in PortList, NULL for the last */
    LPSTR Name;                      /* the name, in the record's own tail */
    LPSTR ListDescription;           /* AllocString copy, or NULL */
    DWORD Flags;                     /* PORT_* */
    HANDLE File;                     /* destination of the current job */
    DWORD FileUsers;                 /* calls of other threads using File now;
                                      * under MonitorLock */
    LPSTR RemoteName;                /* network connection's remote name, or NULL */
    HANDLE Printer;                  /* spooler printer of the job, or NULL */
    CHAR PrinterName[PRINTER_NAME_SIZE];
    DWORD JobId;
    DWORD TransmissionRetryTimeout;  /* ms; LPT and COM only */
    DWORD DeviceNotSelectedTimeout;  /* ms; LPT and COM only */
    DWORD FirstFailureTick;          /* start of the run of refused writes, 0 none */
    DWORD ResolveIP;                 /* 1 by node name, 0 by IP address */
    DWORD ResolveIPEdit;
    CHAR SpoolFileName[SPOOL_PATH_SIZE];
    CHAR JobNumberFile[SPOOL_PATH_SIZE];
    CHAR PrinterAddr[ADDR_SIZE];
    CHAR PrinterIP[ADDR_SIZE];
    CHAR QueueName[SETTING_SIZE];
    CHAR DescriptionSetting[SETTING_SIZE];
    CHAR PortNo[SETTING_SIZE];
    CHAR TimeOut[SETTING_SIZE];
    CHAR TimeOutEdit[SETTING_SIZE];
    CHAR PrinterAddrEdit[ADDR_SIZE];
    CHAR PrinterIPEdit[ADDR_SIZE];
    CHAR DescriptionEdit[SETTING_SIZE];
    DWORD OwnDeviceJob;              /* 1: the job writes to the port's own LPT/COM
                                      * device, with the printer's write time-outs */
    /* Settings for servers that follow RFC 1179 fully; no edit copies
     * (the settings dialog does not show them). */
    DWORD ControlFile;               /* 1: a control file follows the data file */
    DWORD ReservedPort;              /* 1: connect from a local port 721..731 */
    /* the name text follows the record */
};

/* ---- Globals ----------------------------------------------------------- */

extern HINSTANCE ModuleInstance;   /* set at process attach */
extern DWORD TlsIndex;             /* message-box slot, set at process attach */
extern CHAR SpoolDir[SPOOL_DIR_SIZE]; /* TempDir, no trailing backslash; MonitorLock at load */
extern DWORD NetworkScanEnabled;   /* set by InitializeMonitorEx */
extern PortEntry *PortList;        /* guarded by MonitorLock */
extern PortEntry *RetiredPorts;    /* removed entries the spooler may still
                                    * hold; guarded by MonitorLock, never freed
                                    * (a returning connection takes its own back) */
extern CRITICAL_SECTION MonitorLock; /* the one lock of the system */

/* ---- Monitor core: entry (monitor/entry.cpp) --------------------------- */

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);
extern "C" BOOL WINAPI InitializeMonitorEx(LPSTR registryRoot, LPMONITOR95 monitor);
void EnterMonitorLock();
void LeaveMonitorLock();
BOOL WINAPI LocalmonOpenPort(LPSTR name, PHANDLE handle);
BOOL WINAPI LocalmonClosePort(HANDLE port);

/* ---- Monitor core: port list (monitor/portlist.cpp) -------------------- */

LPSTR AllocString(LPCSTR text);
int FreeString(LPSTR text);
int IsDevicePort(LPCSTR name, DWORD kind);
PortEntry *CreatePortEntry(LPCSTR name, LPCSTR description);
PortEntry *FindPort(PortEntry *first, LPCSTR name);
PortEntry *FindPortExact(LPCSTR name);
BOOL DeletePortEntry(LPCSTR name);
BOOL RemovePortEntry(PortEntry *port);
PortEntry *TakeBackRetiredPort(LPCSTR name);
void SetDefaultSettings(PortEntry *port);
void CopySettingsToEdit(PortEntry *port);

/* ---- Monitor core: settings (monitor/settings.cpp) --------------------- */

void LoadPortSettings();
BOOL SavePortSettings(PortEntry *port);
int ReadSettingText(HKEY key, LPCSTR value, LPSTR field, DWORD size);
int ReadSettingPath(HKEY key, LPCSTR value, LPSTR field, DWORD size);
int ReadSpoolDir(HKEY versionKey);

/* ---- Monitor core: enumeration (monitor/enumports.cpp) ----------------- */

BOOL WINAPI LocalmonEnumPorts(LPSTR server, DWORD level, LPBYTE ports, DWORD size,
                              LPDWORD needed, LPDWORD returned);
BOOL WINAPI LocalmonDeletePort(LPSTR server, HWND window, LPSTR portName);
DWORD GetPortInfoSize(PortEntry *port, DWORD level);
LPBYTE PackPortInfo(PortEntry *port, DWORD level, LPBYTE record, LPBYTE end);
LPBYTE PackStrings(LPSTR *texts, LPBYTE record, const DWORD *offsets, LPBYTE end);
DWORD WINAPI ScanNetworkConnections(LPVOID parameter);
void SweepNetworkEntries();

extern DWORD LastRefreshTick; /* tick of the last refresh; MonitorLock */
extern HANDLE ScanDoneEvent;  /* the running scan's event, NULL when nobody waits; MonitorLock */
extern LONG ScanCount;        /* scan threads running, 0 or 1; MonitorLock */

/* ---- Job path (job/) ---------------------------------------------------- */

BOOL WINAPI LocalmonStartDocPort(HANDLE port, LPSTR printerName, DWORD jobId,
                                 DWORD level, LPBYTE docInfo);
BOOL WINAPI LocalmonWritePort(HANDLE port, LPBYTE buffer, DWORD count, LPDWORD written);
BOOL WINAPI LocalmonReadPort(HANDLE port, LPBYTE buffer, DWORD count, LPDWORD read);
BOOL WINAPI LocalmonEndDocPort(HANDLE port);
BOOL WINAPI LocalmonSetPortTimeOuts(HANDLE port, LPCOMMTIMEOUTS timeouts, DWORD reserved);
BOOL WINAPI LocalmonGetPrinterDataFromPort(HANDLE port, DWORD controlId, LPSTR valueName,
                                           LPSTR inBuffer, DWORD inSize, LPSTR outBuffer,
                                           DWORD outSize, LPDWORD returned);
void MakeSpoolFileName(LPSTR buffer, LPCSTR directory, LPCSTR extension);
void GetPrinterTimeouts(PortEntry *port);
int BuildPortDCB(LPCSTR portName, DCB *dcb);
INT_PTR CALLBACK PrintToFileDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int WriteRetryExpired(PortEntry *port, DWORD timeout);
DWORD CheckPrinterStatus(PortEntry *port);

/* Spooler job status bits and control codes used by the job path. */
#ifndef JOB_STATUS_ERROR
#define JOB_STATUS_ERROR 0x00000002
#define JOB_STATUS_DELETING 0x00000004
#define JOB_STATUS_PRINTING 0x00000010
#endif

/* ---- LPR transport (lpr/) ----------------------------------------------- */

/* LprStatus codes: the state of the delivery running on a thread. */
enum : WORD {
    LPR_OK = 0,
    LPR_NO_ADDRESS = 1,
    LPR_CONNECT_FAILED = 2,
    LPR_TIMED_OUT = 3,
    LPR_SEND_FAILED = 4,
    LPR_ACK_FAILED = 5,
    LPR_NO_WINSOCK = 6,
    LPR_NO_SOCKET = 7,
    LPR_NO_SPOOL_FILE = 8,
    LPR_TOO_LARGE = 9,
    LPR_ABORTED = 10,
    LPR_NO_TIMER = 11,
};

int SendLprJob(PortEntry *port);
/* LprProcessAttach - allocates the TLS slot of the delivering threads'
 * state; called by DllEntryPoint at process attach. */
void LprProcessAttach();

/* ---- Port administration (admin/) --------------------------------------- */

BOOL WINAPI LocalmonAddPort(LPSTR server, HWND window, LPSTR monitorName);
BOOL WINAPI LocalmonConfigurePort(LPSTR server, HWND window, LPSTR portName);

/* ---- Port administration: printer discovery (admin/discovery.cpp) ------ */

constexpr DWORD DISCOVERY_REQUEST_SIZE = 79;   /* the SNMPv1 GetRequest broadcast */
constexpr DWORD DISCOVERY_BUFFER_SIZE = 1500;  /* one received answer */
constexpr DWORD DISCOVERY_NAME_SIZE = 33;      /* node name, at most 32 characters */
constexpr DWORD DISCOVERY_LOCATION_SIZE = 256; /* location, at most 255 characters */

/* DiscoveryAnswer - what an accepted answer gives: two terminated texts. */
struct DiscoveryAnswer {
    CHAR NodeName[DISCOVERY_NAME_SIZE];
    CHAR Location[DISCOVERY_LOCATION_SIZE];
};

extern const BYTE DiscoveryRequest[DISCOVERY_REQUEST_SIZE];
int ParseDiscoveryResponse(const BYTE *data, int length, DiscoveryAnswer *answer);
/* BrowseDlgProc has C linkage so that the host's simulator can find it in
 * the module for its discover command. */
extern "C" INT_PTR CALLBACK BrowseDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL InitBrowseDialog(HWND window, PortEntry *port);
DWORD WINAPI DiscoverPrinters(LPVOID parameter);
void CALLBACK DiscoveryTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
int CALLBACK CompareBrowseItems(LPARAM data1, LPARAM data2, LPARAM sortParam);
int CopySelectedPrinter(HWND dialog);
/* Message boxes and help (admin/msgbox.cpp). */
int PortMessageBox(HWND owner, UINT style, UINT captionId, UINT textId, ...);
LRESULT CALLBACK ForegroundHookProc(int code, WPARAM wParam, LPARAM lParam);
void CALLBACK ForegroundTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
int ShowPortHelp(HWND window);

/* Configure port (admin/configport.cpp). */
INT_PTR CALLBACK PortSettingsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL InitPortSettingsDlg(HWND dialog, PortEntry *port);
int ValidatePortSettings(HWND dialog);

/* Add port (admin/addport.cpp). */
LPSTR PromptPortName(HWND window);
INT_PTR CALLBACK PortNameDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int CheckPortNameChars(LPCSTR text);

/* ---- Small runtime of our own (monitor/crt.cpp) -------------------------
 * The DLL links no C runtime, so these stand in for the few C library
 * calls the system needs, with the C library's semantics. */

LONG KtxAtol(LPCSTR text);
int KtxAtoi(LPCSTR text);
/* CopyText - copies src into a field of size bytes, cutting it to size-1
 * characters; the field always ends with a zero.  Returns 1 when the whole
 * text fitted, 0 when it was cut (or size is 0). */
int CopyText(LPSTR dst, LPCSTR src, DWORD size);
void ZeroBytes(void *dst, DWORD size);
void CopyBytes(void *dst, const void *src, DWORD size);

#endif /* KTX_KTXMON_H */
