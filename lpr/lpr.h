/*
 * lpr.h - the routines and the per-delivery record that only lpr/ shares.
 *
 * A delivery (SendLprJob) keeps its state in an LprDelivery record that
 * lives in SendLprJob's own stack frame.  The record is reached through a
 * thread-local storage slot of the LPR transport, so that the blocking
 * hook and the watchdog callback, which the platform calls on the
 * delivering thread with no argument of ours, find the delivery of their
 * own thread, and two ports delivering on two threads never see each
 * other's status or port.  Compiler thread-locals are not used: they are
 * unreliable in a DLL that Windows 9x loads at run time.
 */
#ifndef KTX_LPR_H
#define KTX_LPR_H

#include "send.h"

#if defined(KTX_SYSTEM_LAYER) && !defined(KTX_LAYER_LPR)
#error "lpr/lpr.h is the LPR transport's own header"
#endif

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

/* The state of one delivery, owned by the delivering thread. */
struct LprDelivery {
    WORD LprStatus;             /* LPR_* code of the delivery in progress */
    PortEntry *CurrentLprPort;  /* the port being delivered */
    FARPROC PreviousHook;       /* the blocking hook in force before the delivery */
    int Result;                 /* 1 once an attempt succeeded */
    BYTE RefusedAnswer;         /* the printer's non-zero one-byte answer, 0 none */
    BYTE RefusedStep;           /* the exchange step that answer ended
                                 * (LPR_STEP_*); 0 none */
    DWORD AnnouncedSize;        /* the spool file size that step 3 announced */
    int UnsafeQueue;            /* 1: the attempt was not made, since the
                                 * queue name cannot go into a command */
    LprDelivery *Outer;         /* the record this thread had before, normally NULL */
    /* The printer settings of the current attempt, copied from the port
     * under MonitorLock when the attempt starts: the settings dialog and
     * the registry reload may change the saved settings meanwhile, and
     * one attempt connects, sends and reports with one consistent set. */
    CHAR PrinterAddr[ADDR_SIZE];
    CHAR PrinterIP[ADDR_SIZE];
    CHAR PortNo[SETTING_SIZE];
    CHAR QueueName[SETTING_SIZE];
    /* RFC 1179 options of the attempt, copied with the settings above. */
    DWORD ControlFile;          /* 1: send a control file after the data */
    DWORD ReservedPort;         /* 1: connect from a local port 721..731 */
    int NoReservedPort;         /* 1: the connect failed since no local
                                 * port from 721 to 731 could be bound */
    DWORD Protocol;             /* PORT_PROTOCOL_* of the attempt */
    /* The data of the attempt, for the messages of the raw protocol. */
    DWORD DataSize;             /* the spool file's size when it was opened */
    DWORD DataSent;             /* the bytes of it that the sends took */
    BYTE RawFailure;            /* RAW_* of a failed raw attempt; 0 none */
    /* IPP (ipp.cpp): the path of the attempt, copied with its settings;
     * where the connection went; what the printer answered. */
    CHAR PrinterPath[PRINTER_PATH_SIZE];
    DWORD ConnectedAddr;        /* the printer's IPv4 address, network order */
    WORD ConnectedPort;         /* its TCP port, host order */
    BYTE IppOutcome;            /* IPP_OUTCOME_* of the attempt; 0 none */
    WORD IppHttpStatus;         /* the answer's HTTP status */
    WORD IppStatusCode;         /* the IPP answer's status-code */
    DWORD IppJobId;             /* the job-id the printer gave the job; 0 none */
};

/* What became of an IPP attempt that connected and sent its request
 * (ipp.cpp), for its box; a failure of the connection or of the spool
 * file is told by LprStatus. */
enum : BYTE {
    IPP_OUTCOME_NONE = 0,
    IPP_OUTCOME_TAKEN = 1,        /* successful-ok*: the printer took the job */
    IPP_OUTCOME_REFUSED = 2,      /* an IPP status that is not successful */
    IPP_OUTCOME_HTTP_REFUSED = 3, /* an HTTP status that is not 2xx */
    IPP_OUTCOME_UNREADABLE = 4,   /* an answer that could not be read */
    IPP_OUTCOME_NO_ANSWER = 5,    /* the connection ended, broke or timed out first */
};

/* How a raw attempt failed after it connected (raw.cpp), for its box. */
enum : BYTE {
    RAW_CUT = 1,        /* the connection broke (or took nothing more
                         * within the time-out) during the data */
    RAW_NOT_CLOSED = 2, /* all the data went, but the printer did not
                         * close the connection within the time-out */
    RAW_RESET = 3,      /* all the data went, and the printer then reset
                         * the connection instead of closing it */
    RAW_UNREAD = 4,     /* the spool file could not be read to its end */
};

/* The steps of the exchange at which the printer answers, by their number
 * in the exchange: the receive-job command, the data file's subcommand,
 * the data; and when a control file follows (control.cpp), its subcommand
 * and the file. */
enum : BYTE {
    LPR_STEP_RECEIVE_JOB = 2,
    LPR_STEP_DATA_COMMAND = 4,
    LPR_STEP_DATA = 7,
    LPR_STEP_CONTROL_COMMAND = 9,
    LPR_STEP_CONTROL_FILE = 11,
};

/* ---- lpr/submit.cpp ------------------------------------------------------ */

LprDelivery *CurrentLprDelivery();
DWORD LprJobStatus(PortEntry *port);
WORD GetLprStatus();
void SetLprStatus(WORD status);
PortEntry *GetCurrentLprPort();
int IsPortAborted(PortEntry *port);
void SetPortAborted(PortEntry *port);
int ShowLprRetryBox(LPCSTR text);
int ShowLprErrorBox(LPCSTR text);

/* ---- lpr/wire.cpp -------------------------------------------------------- */

constexpr DWORD HOST_NAME_SIZE = 16; /* computer name, at most 15 characters */
/* A file's subcommand (step 3, and the control file's, control.cpp): its
 * code byte, up to 10 digits, " dfA" or " cfA", 3 digits, the host name,
 * 0x0A. */
constexpr DWORD SUBCOMMAND_SIZE = 1 + 10 + 4 + 3 + (HOST_NAME_SIZE - 1) + 1 + 1;

SOCKET ConnectToPrinter(LPCSTR nodeName, LPCSTR ipText, LPCSTR portText);
int CommandTextIsSafe(LPCSTR text);
int TransferLprJob(SOCKET sock, PortEntry *port);
int SendLprText(SOCKET sock, LPCSTR text);
int SendLprBytes(SOCKET sock, const BYTE *buffer, DWORD count);
int ReceiveStepAck(SOCKET sock, BYTE step);
UINT LprWatchdogMillis(LPCSTR timeOutText);
UINT_PTR StartLprWatchdog();
void StopLprWatchdog(UINT_PTR id, WORD before, int succeeded);
HANDLE OpenSpoolFile(PortEntry *port, DWORD *size);
int SendSpoolFile(SOCKET sock, HANDLE file, PortEntry *port, int *pushed);
void PushFinalSegments(SOCKET sock);

/* ---- lpr/raw.cpp: the raw protocol ---------------------------------------- */

int TransferRawJob(SOCKET sock, PortEntry *port);
int ReportRawFailure(LprDelivery *d);

/* ---- lpr/ipp.cpp: the IPP protocol -------------------------------------- */

/* The request's sizes: the job's names are cut to 255 characters (and
 * to 255 bytes once in UTF-8, RFC 8011 5.1.3); printer-uri is
 * "ipp://", a dotted address, ':', a port and the path. */
constexpr DWORD IPP_NAME_CHARS = 255;
constexpr DWORD IPP_URI_SIZE = 6 + 15 + 1 + 5 + (PRINTER_PATH_SIZE - 1) + 1;
/* The operation: its 8 bytes, the group tag, six attributes (each 5
 * bytes of tag and lengths, a name and a value) and the end tag. */
constexpr DWORD IPP_OPERATION_SIZE = 8 + 1 + (5 + 18 + 5) + (5 + 27 + 2) + (5 + 11 + IPP_URI_SIZE) +
                                     (5 + 20 + 255) + (5 + 8 + 255) + (5 + 15 + 24) + 1;
/* The HTTP head: the request line, Host, Content-Type, Content-Length
 * (10 digits), Connection and the empty line. */
constexpr DWORD IPP_HEAD_SIZE = 5 + (PRINTER_PATH_SIZE - 1) + 11 + 6 + 15 + 1 + 5 + 2 + 31 + 16 + 10 +
                                2 + 19 + 2 + 1;
constexpr DWORD IPP_REQUEST_SIZE = IPP_HEAD_SIZE + IPP_OPERATION_SIZE;

DWORD BuildIppRequest(LPSTR buffer, LPCSTR host, DWORD port, LPCSTR path, LPCSTR user,
                      LPCSTR document, DWORD dataSize);
int TransferIppJob(SOCKET sock, PortEntry *port);
int ReportIppOutcome(LprDelivery *d, int *shown);

/* ---- lpr/control.cpp and lpr/srcport.cpp: the RFC 1179 options --------- */

constexpr DWORD CONTROL_FILE_SIZE = 512; /* room for the longest control file */
int CleanControlText(LPSTR dst, LPCSTR src, DWORD maxChars, int oneWord);
int ReadJobNames(PortEntry *port, LPSTR user, DWORD userSize, LPSTR document, DWORD documentSize);
DWORD BuildControlFile(LPSTR buffer, LPCSTR host, DWORD number, LPCSTR user, LPCSTR document);
int SendControlFile(SOCKET sock, PortEntry *port, DWORD number, LPCSTR host);
int UseControlFile(PortEntry *port);
int BindLocalEnd(SOCKET sock);

/* ---- lpr/jobnumber.cpp --------------------------------------------------- */

DWORD NextJobNumber(PortEntry *port);
int CreateJobNumberFile(LPCSTR path);

#endif /* KTX_LPR_H */
