/*
 * support.h - the pieces of the Windows-stage harness: results, the
 * checked call of a table slot, the window driver that answers dialogs
 * and message boxes, the loopback LPR receiver, and the control exports
 * of the stub winspool.drv.
 *
 * The harness is a test program of our own, not part of the system: it
 * may use the C runtime (msvcrt), which the DLL under test never does.
 */
#ifndef KTX_WINDOWS_SUPPORT_H
#define KTX_WINDOWS_SUPPORT_H

#include <winsock2.h>
#include <windows.h>
#include "capture.h"
#include "../../platform/monitor95.h"

/* ---- Results ------------------------------------------------------------ */

/* Check - prints "ok - what" or "FAIL - what" and counts it; returns cond. */
int Check(int cond, const char *what, ...);
/* NotBuilt - prints "not built yet - what": the slot answers
 * ERROR_NOT_SUPPORTED, so its checks wait for the feature. */
void NotBuilt(const char *what);
/* Note - prints "note - what" (no count). */
void Note(const char *what, ...);
int PassedCount();
int FailedCount();

/* ---- The table and its calling convention -------------------------------- */

enum Slot {
    SLOT_ENUMPORTS, SLOT_OPENPORT, SLOT_OPENPORTEX, SLOT_STARTDOC, SLOT_WRITE,
    SLOT_READ, SLOT_ENDDOC, SLOT_CLOSE, SLOT_ADDPORT, SLOT_CONFIGURE, SLOT_DELETE,
    SLOT_GETDATA, SLOT_TIMEOUTS, SLOT_COUNT
};
extern const char *const SlotNames[SLOT_COUNT];
extern void *Table[SLOT_COUNT + 3]; /* the spooler's table, three spare slots behind it */

/* CallStdcall - calls fn with n 32-bit arguments as a stdcall routine and
 * reports in *delta how far the stack pointer moved (0 when the callee
 * removed its arguments, -4n when it did not). */
extern "C" DWORD CallStdcall(void *fn, int n, const DWORD *args, LONG *delta);
/* CallSlot - calls the table's slot with n arguments through CallStdcall
 * and records a stack that the slot left unbalanced. */
BOOL CallSlot(int slot, int n, ...);
/* ReportSlotConventions - one check per slot that was called. */
void ReportSlotConventions();

/* ---- Window driver: dialogs and message boxes ----------------------------- */

/* A rule answers the next window of that caption: type text into edit
 * controls, then post WM_COMMAND with the button.  shot names the picture
 * taken before the answer in screenshot mode. */
struct WindowRule {
    const char *caption;    /* "*": any window */
    int button;             /* IDOK, IDCANCEL, IDRETRY ...; 0: Cancel, or OK
                             * when the window has no Cancel */
    int editId1;            /* 0: none */
    const char *editText1;
    int editId2;
    const char *editText2;
    const char *shot;       /* NULL: no picture */
    const char *look;       /* message boxes: buttons and icon it must have,
                             * as "RetryCancel stop" (see BoxLook); NULL: a dialog */
    int checkId;            /* 0, or a check box set to checkState and its
                             * click sent before the edits */
    int checkState;         /* BST_CHECKED or BST_UNCHECKED */
    int listRows;           /* a list view 1033 that must hold this many rows,
                             * sorted by its first column, before the answer */
    int selectRow;          /* with listRows: the row selected (0 the first) */
};

/* Box - the rule of a message box: its caption, look and answer. */
WindowRule Box(const char *caption, const char *look, int button, const char *shot = NULL);

void StartWindowDriver(const char *shotDir);
/* ExpectWindows - replaces the rules; the seen-window log is emptied. */
void ExpectWindows(const WindowRule *rules, int n);
/* SeenWindows - the windows answered since ExpectWindows, one per line as
 * "caption|text" (text: the static texts of the window). */
void SeenWindows(char *out, int size);
int SeenCount();
/* WaitRulesUsed - waits up to ms for every rule to be used; 1 if so. */
int WaitRulesUsed(DWORD ms);
/* BoxLookReport - message boxes whose look was checked and how many
 * differed from their rule (each difference was already a failure). */
void BoxLookReport(int *checked, int *wrong);
/* ListSeen - the rows of the last list a rule waited for, "name|ip|place" a line. */
void ListSeen(char *out, int size);

/* ---- The DLL's imports, watched ------------------------------------------ */

/* HookImport - points the DLL's import of dll!name at replacement and
 * returns what the slot held (NULL when the DLL does not import it). */
void *HookImport(HMODULE module, const char *dll, const char *name, void *replacement);
/* WatchImports - the harness's view of what the DLL asks of the system:
 * Windows Sockets as the DLL alone started it (a socket or a name look-up
 * while the DLL's own WSAStartup count is 0 fails with WSANOTINITIALISED,
 * as in a process where nobody else started it), WinHelpA recorded (and
 * passed on only when realHelp), GetTickCount moved by TickOffset, the
 * network connections of Connections, and InitCommonControls counted.
 * 1 when every one but InitCommonControls was found where Windows 95/98
 * have it: WSOCK32.DLL (Windows Sockets 1.1), USER32, KERNEL32, MPR. */
int WatchImports(HMODULE dll, int realHelp);
struct HelpCall {
    HWND window;
    char caption[64];       /* the window's caption at the call */
    char file[300];
    UINT command;
    ULONG_PTR data;
};
extern volatile LONG HelpCalls;          /* WinHelpA calls so far */
extern HelpCall LastHelp;
extern volatile LONG UnstartedSocketCalls; /* socket/gethostbyname before the DLL's WSAStartup */
extern volatile LONG DllWinsockStarts;   /* the DLL's WSAStartup minus WSACleanup */
extern volatile LONG CommonControlsCalls;/* InitCommonControls calls by the DLL */
extern int ImportsCommonControls;        /* the DLL imports COMCTL32!InitCommonControls */
extern volatile LONG TickOffset;         /* ms added to the DLL's GetTickCount */
extern volatile DWORD TickFixed;         /* not 0: the DLL's GetTickCount returns it */
/* Connections - "LOCAL=\\server\printer" pairs the DLL's WNetEnumResourceA
 * reports, NULL-terminated; NULL: none. */
extern const char *const *Connections;

/* ---- LPR receiver on loopback ------------------------------------------ */

/* RX_RAW: a raw printer (port 9100): takes every byte without a word and
 * closes once the monitor has ended its sending side (sawEnd). */
enum { RX_NORMAL, RX_CANCEL_AFTER_HEADER, RX_CLOSE_AFTER_COMMAND, RX_SILENT, RX_RAW };

struct Receiver {
    int port;
    int mode;
    DWORD cancelJob;        /* RX_CANCEL_AFTER_HEADER: job marked deleting */
    HANDLE connected;       /* set when the receive-job command arrived */
    HANDLE proceed;         /* NULL, or waited for (15 s) before the first ack */
    DWORD firstAckDelay;    /* ms before the first ack */
    int waitedOut;          /* 1 when proceed was not set in time */
    LONG queriesDuringDelay;/* stub job queries while the first ack waited */
    int gotConnection;
    int sawEnd;             /* RX_RAW: the monitor ended its sending side */
    char *data;             /* everything received, in order */
    int length;
    HANDLE thread;
    SOCKET listener;
    DWORD acceptMs;         /* bound of the wait for the connection */
};

/* StartReceiver - listens on 127.0.0.1:port and serves one connection on
 * its own thread; acceptMs bounds the wait for it. */
int StartReceiver(Receiver *r, DWORD acceptMs);
/* FinishReceiver - waits for the thread (up to ms); 1 when it ended. */
int FinishReceiver(Receiver *r, DWORD ms);

/* ---- Stub winspool.drv controls ----------------------------------------- */

struct StubApi {
    void (WINAPI *SetJob)(DWORD id, DWORD status);
    void (WINAPI *Clear)(void);
    void (WINAPI *SetPrinterInfo)(DWORD notSelected, DWORD retry, DWORD fail);
    DWORD (WINAPI *SetJobLog)(DWORD id, DWORD *commands, DWORD max);
    LONG (WINAPI *Handles)(void);
    LONG (WINAPI *Queries)(void);
    void (WINAPI *FailJobQueries)(DWORD error);
};
extern StubApi Stub;
/* LoadStub - finds the stub in the process (ktxmon.dll loaded it). */
int LoadStub();

#endif
