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
    const char *caption;
    int button;             /* IDOK, IDCANCEL, IDRETRY ... */
    int editId1;            /* 0: none */
    const char *editText1;
    int editId2;
    const char *editText2;
    const char *shot;       /* NULL: no picture */
};

void StartWindowDriver(const char *shotDir);
/* ExpectWindows - replaces the rules; the seen-window log is emptied. */
void ExpectWindows(const WindowRule *rules, int n);
/* SeenWindows - the windows answered since ExpectWindows, one per line as
 * "caption|text" (text: the static texts of the window). */
void SeenWindows(char *out, int size);
int SeenCount();
/* WaitRulesUsed - waits up to ms for every rule to be used; 1 if so. */
int WaitRulesUsed(DWORD ms);

/* ---- LPR receiver on loopback ------------------------------------------ */

enum { RX_NORMAL, RX_CANCEL_AFTER_HEADER, RX_CLOSE_AFTER_COMMAND };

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

/* CaptureWindow - writes the window as it is on the screen to a BMP. */
int CaptureWindow(HWND window, const char *path);

#endif
