/*
 * ports.h - the port list and its settings: the lowest layer of the
 * system (target ktx_ports: portlist.cpp, settings.cpp, crt.cpp).
 *
 * The port record and its flags, the registry layout, the texts every
 * layer shows under the product's name, the one lock of the system, the
 * process-wide globals and the routines of the list and of the settings
 * that the layers above call.  Every other subsystem builds on this one.
 *
 * The code is plain procedural C++ over platform/win32.h only: no C or
 * C++ runtime, no exceptions, no classes, no static constructors.
 */
#ifndef KTX_PORTS_H
#define KTX_PORTS_H

#include "../platform/win32.h"
#include "crt.h"

#if defined(KTX_SYSTEM_LAYER) && !defined(KTX_LAYER_PORTS)
#error "monitor/ports.h belongs to ktx_ports: link ktx_ports to use it"
#endif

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
constexpr DWORD PRINTER_PATH_SIZE = 128; /* PrinterPath: the IPP resource, "/ipp/print" */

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

/* The port value "Protocol" (REG_DWORD): how a job goes to the printer.
 * A missing value is LPR; a value the system does not know leaves LPR
 * too, as every port had it before the value existed. */
enum : DWORD {
    PORT_PROTOCOL_LPR = 1, /* the RFC 1179 exchange, at PortNo (515) */
    PORT_PROTOCOL_RAW = 2, /* the job's bytes alone on one TCP connection, at PortNo (9100) */
    PORT_PROTOCOL_IPP = 3, /* an IPP Print-Job in one HTTP POST to PrinterPath, at PortNo (631) */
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
    PortEntry *IndexNext;            /* next of the same bucket of the index by name
                                      * (portlist.cpp), in list order */
    DWORD NameHash;                  /* hash of the name as the look-ups compare it */
    DWORD Indexed;                   /* 1 while the entry is in the index */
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
    DWORD Protocol;                  /* PORT_PROTOCOL_*: how a job goes to its printer;
                                      * no edit copy either */
    CHAR PrinterPath[PRINTER_PATH_SIZE]; /* IPP: the resource the job is posted to,
                                      * always a '/' and visible ASCII (PrinterPathIsValid) */
    /* the name text follows the record */
};

/* ---- Texts shown under the product's name ------------------------------- */

#define KTX_PRODUCT_CAPTION "Orvint Mirandel(LPR)" /* caption of the LPR and settings boxes */
#define KTX_DEFAULT_DESCRIPTION "Orvint LPR Port"  /* Description of a new port */

/* ---- Globals and the lock ---------------------------------------------- */

extern HINSTANCE ModuleInstance;   /* set at process attach */
extern CHAR SpoolDir[SPOOL_DIR_SIZE]; /* TempDir, no trailing backslash; MonitorLock at load */
extern PortEntry *PortList;        /* guarded by MonitorLock */
extern PortEntry *RetiredPorts;    /* removed entries the spooler may still
                                    * hold; guarded by MonitorLock, never freed
                                    * (a returning connection takes its own back) */
extern CRITICAL_SECTION MonitorLock; /* the one lock of the system */
void EnterMonitorLock();
void LeaveMonitorLock();

/* ---- Port list (monitor/portlist.cpp) ---------------------------------- */

/* Buckets of the port list's index by name (a power of two): a fixed
 * table, so that about two entries share a bucket at 30,000 ports. */
constexpr DWORD PORT_INDEX_BUCKETS = 16384;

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
int IsKnownProtocol(DWORD protocol);
LPCSTR DefaultPortNoOf(DWORD protocol);
void CopySettingsToEdit(PortEntry *port);

/* ---- Settings (monitor/settings.cpp) ----------------------------------- */

void LoadPortSettings();
BOOL SavePortSettings(PortEntry *port);
int ReadSettingText(HKEY key, LPCSTR value, LPSTR field, DWORD size);
int ReadSettingPath(HKEY key, LPCSTR value, LPSTR field, DWORD size);
int ReadSettingSwitch(HKEY key, LPCSTR value, DWORD *field);
int ReadSpoolDir(HKEY versionKey);
int PrinterPathIsValid(LPCSTR text);

#endif /* KTX_PORTS_H */
