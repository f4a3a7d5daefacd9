/*
 * support.cpp - results, checked slot calls, the window driver, the LPR
 * receiver and the stub controls of the Windows-stage harness.
 */
#include "support.h"
#include <commctrl.h> /* list-view messages only: the harness links no comctl32 */
#include <winnetwk.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- Results ------------------------------------------------------------ */

static LONG Passed, Failed;

// Returns cond, so a caller can branch on the result of its own check. The counters are moved with
// interlocked calls because AnswerWindow also reports through here, from the driver thread.
int Check(int cond, const char *what, ...) {
    va_list ap;
    va_start(ap, what);
    printf(cond ? "ok - " : "FAIL - ");
    vprintf(what, ap);
    printf("\n");
    va_end(ap);
    InterlockedIncrement(cond ? &Passed : &Failed);
    return cond;
}

// Touches neither counter, so an unbuilt feature counts as neither passed nor failed.
void NotBuilt(const char *what) { printf("not built yet - %s\n", what); }

void Note(const char *what, ...) {
    va_list ap;
    va_start(ap, what);
    printf("note - ");
    vprintf(what, ap);
    printf("\n");
    va_end(ap);
}

int PassedCount() { return Passed; }
int FailedCount() { return Failed; }

/* ---- The table and its calling convention -------------------------------- */

const char *const SlotNames[SLOT_COUNT] = {
    "EnumPorts", "OpenPort", "OpenPortEx", "StartDocPort", "WritePort", "ReadPort",
    "EndDocPort", "ClosePort", "AddPort", "ConfigurePort", "DeletePort",
    "GetPrinterDataFromPort", "SetPortTimeOuts"};

void *Table[SLOT_COUNT + 3];
static LONG SlotCalls[SLOT_COUNT];  /* calls made through CallSlot */
static LONG SlotBadDelta[SLOT_COUNT]; /* last unbalanced stack move, 0 none */

/* The stack pointer is saved in EDI (kept by every Win32 calling
 * convention), the arguments pushed right to left, the routine called,
 * and the difference of ESP before the pushes and after the call is the
 * measure: a stdcall routine leaves 0. */
__asm__(
    ".text\n"
    ".globl _CallStdcall\n"
    "_CallStdcall:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    pushl %ebx\n"
    "    movl 12(%ebp), %ecx\n"
    "    movl 16(%ebp), %esi\n"
    "    movl %esp, %edi\n"
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    decl %ecx\n"
    "    pushl (%esi,%ecx,4)\n"
    "    jmp 1b\n"
    "2:  call *8(%ebp)\n"
    "    movl %esp, %ecx\n"
    "    subl %edi, %ecx\n"
    "    movl 20(%ebp), %edx\n"
    "    movl %ecx, (%edx)\n"
    "    movl %edi, %esp\n"
    "    popl %ebx\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n");

// Calls a slot with n DWORD arguments. CallStdcall leaves in delta how far ESP ended from where it
// stood before the pushes: 0 when the routine removed its arguments, -16 when a routine with four
// arguments left all of them on the stack. ESP is restored either way, so a wrong convention is
// recorded here instead of crashing the harness. slot counts from 0, while ReportSlotConventions
// prints it from 1.
BOOL CallSlot(int slot, int n, ...) {
    DWORD args[8];
    LONG delta = 0;
    va_list ap;
    int i;
    BOOL result;

    va_start(ap, n);
    for (i = 0; i < n && i < 8; i++) args[i] = va_arg(ap, DWORD);
    va_end(ap);
    result = (BOOL)CallStdcall(Table[slot], n, args, &delta);
    InterlockedIncrement(&SlotCalls[slot]);
    // Written only on an imbalance, so a later balanced call cannot wipe out the evidence of an
    // earlier bad one.
    if (delta != 0) SlotBadDelta[slot] = delta;
    return result;
}

// Makes one check per slot that was called, however many calls there were. argCount only serves
// the message: OpenPort has 2 arguments, so 8 bytes are named. The verdict itself comes from
// SlotBadDelta.
void ReportSlotConventions() {
    static const int argCount[SLOT_COUNT] = {6, 2, 4, 5, 4, 4, 1, 1, 3, 3, 3, 8, 3};
    int i;
    for (i = 0; i < SLOT_COUNT; i++) {
        if (!SlotCalls[i]) continue;
        Check(SlotBadDelta[i] == 0, "slot %d %s removes its %d bytes of arguments (stdcall) in all %ld calls%s",
              i + 1, SlotNames[i], argCount[i] * 4, SlotCalls[i],
              SlotBadDelta[i] ? ": the stack was left unbalanced" : "");
    }
}

/* ---- Window driver ------------------------------------------------------- */

#define MAX_RULES 8
static CRITICAL_SECTION DriverLock;      /* guards the rules and the log */
static WindowRule Rules[MAX_RULES];
// RulesUsed is the index of the next rule to apply. Rules are consumed strictly in order, and all
// are used once it reaches RuleCount.
static int RuleCount, RulesUsed;
static char SeenLog[4096];
// Counts every answered window, even one whose line no longer fitted in SeenLog.
static int SeenTotal;
static char ShotDir[MAX_PATH];           /* empty: no pictures */
static LONG LooksChecked, LooksWrong;    /* message boxes measured against their rule */
static char ListLog[1024];               /* rows of the last list waited for */
/* Answered windows carry this property with the tick of the answer; a
 * window handle that Wine hands out again belongs to a new window, which
 * has no such property. */
static const char AnsweredProp[] = "KtxHarnessAnswered";

/* CollectText - appends the texts of a window's static controls. */
static BOOL CALLBACK CollectText(HWND child, LPARAM out) {
    // out must point to a terminated string in a buffer of at least 1000 bytes; AnswerWindow
    // passes 1024. Texts are joined in child order, with a slash before each static text but the
    // first: a static "Name:", an enabled edit "LPT1" and a static "Port" give "Name:[LPT1]/Port".
    char cls[32], text[512];
    char *dst = (char *)out;
    GetClassNameA(child, cls, sizeof cls);
    if (lstrcmpiA(cls, "Edit") == 0) {
        /* An edit's text is shown in brackets, what the dialog filled in:
         * [text] when the box is enabled, {text} when it is disabled. */
        int on = IsWindowEnabled(child);
        GetWindowTextA(child, text, sizeof text);
        // An edit that does not fit is left out whole, so a bracket is never left open. A static
        // text is instead cut at the limit, character by character.
        if (strlen(dst) + strlen(text) + 4 < 1000) {
            strcat(dst, on ? "[" : "{");
            strcat(dst, text);
            strcat(dst, on ? "]" : "}");
        }
        return TRUE;
    }
    if (lstrcmpiA(cls, "Static") != 0) return TRUE;
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return TRUE; /* text is a resource id */
    if (GetWindowTextA(child, text, sizeof text) <= 0) return TRUE;
    if (dst[0] && strlen(dst) + 1 < 1000) strcat(dst, "/");
    /* Line breaks inside a text are shown as \r and \n, so that the log
     * keeps one line per window. */
    for (const char *c = text; *c && strlen(dst) + 3 < 1000; c++) {
        if (*c == '\r') strcat(dst, "\\r");
        else if (*c == '\n') strcat(dst, "\\n");
        else strncat(dst, c, 1);
    }
    return TRUE;
}

// A rule caption of "*" accepts any window; otherwise the caption must match in full, case
// included.
static int RuleMatches(const char *rule, const char *caption) {
    return strcmp(rule, "*") == 0 || lstrcmpA(rule, caption) == 0;
}

/* AlreadyHandled - 1 when the window was answered and must be left
 * alone: a window is answered again only when the next rule names its
 * caption and a second has passed (a dialog that stayed open while a
 * dialog of its own came and went), never while it may still be closing. */
static int AlreadyHandled(HWND w, const char *caption) {
    HANDLE answered = GetPropA(w, AnsweredProp);
    if (!answered) return 0;
    // The unsigned difference stays right when the tick count wraps round to 0.
    if (GetTickCount() - (DWORD)(ULONG_PTR)answered < 1000) return 1;
    EnterCriticalSection(&DriverLock);
    int next = RulesUsed < RuleCount && RuleMatches(Rules[RulesUsed].caption, caption);
    LeaveCriticalSection(&DriverLock);
    return !next;
}

// The initialiser fills WindowRule by position, so it depends on the order of the fields in the
// struct. The zeros switch off the check box, edit and list steps of AnswerWindow, and a button of
// 0 lets AnswerWindow choose. Only the pointers are stored, so the strings must outlive the rule.
WindowRule Box(const char *caption, const char *look, int button, const char *shot) {
    WindowRule r = {caption, button, 0, NULL, 0, NULL, shot, look, 0, 0, 0, 0};
    return r;
}

/* BoxLook - what a person sees of a message box: its buttons in a fixed
 * order (OK Yes No Abort Retry Ignore Cancel) and its icon, compared with
 * the system's shared icons: "RetryCancel stop", "OK none". */
static void BoxLook(HWND w, char *out, int size) {
    static const struct { int id; const char *name; } buttons[] = {
        {IDOK, "OK"}, {IDYES, "Yes"}, {IDNO, "No"}, {IDABORT, "Abort"},
        {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}, {IDCANCEL, "Cancel"}};
    static const struct { LPCSTR id; const char *name; } icons[] = {
        {IDI_HAND, "stop"}, {IDI_QUESTION, "question"}, {IDI_EXCLAMATION, "exclamation"},
        {IDI_ASTERISK, "information"}};
    const char *icon = "none";
    out[0] = 0;
    for (int i = 0; i < 7; i++) {
        // Button names are run together without a separator, in table order and not in screen
        // order: a box with Yes, No and a question icon gives "YesNo question".
        HWND b = GetDlgItem(w, buttons[i].id);
        if (b && IsWindowVisible(b)) strncat(out, buttons[i].name, size - strlen(out) - 1);
    }
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[32];
        GetClassNameA(c, cls, sizeof cls);
        if (lstrcmpiA(cls, "Static") || (GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) != SS_ICON || !IsWindowVisible(c))
            continue;
        HICON shown = (HICON)SendMessageA(c, STM_GETICON, 0, 0);
        if (!shown) continue;
        // Stays "unknown" when an icon is shown that is none of the four. Comparing handles is
        // enough because LoadIconA with a NULL instance returns the system's shared icon, which
        // has the same handle each time.
        icon = "unknown";
        for (int i = 0; i < 4; i++)
            if (shown && shown == LoadIconA(NULL, icons[i].id)) icon = icons[i].name;
    }
    strncat(out, " ", size - strlen(out) - 1);
    strncat(out, icon, size - strlen(out) - 1);
}

/* ListSorted - the list view 1033 of w holds n rows in ascending order
 * of their first column; their texts go to ListLog. */
static int ListSorted(HWND w, int n) {
    HWND list = GetDlgItem(w, 1033);
    char row[3][64], prev[64] = "", log[1024] = "";
    // A wrong row count is not an error here: AnswerWindow calls again until the list has filled
    // or its time is up.
    if (!list || SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) != n) return 0;
    for (int i = 0; i < n; i++) {
        for (int c = 0; c < 3; c++) {
            LVITEMA item;
            memset(&item, 0, sizeof item);
            item.iSubItem = c;
            item.pszText = row[c];
            item.cchTextMax = sizeof row[c];
            row[c][0] = 0;
            SendMessageA(list, LVM_GETITEMTEXTA, i, (LPARAM)&item);
        }
        // Equal neighbours are accepted. strcmp compares bytes, so capitals sort before small
        // letters: "LPT2" may precede "lpt1", but not the other way round.
        if (i > 0 && strcmp(prev, row[0]) > 0) return 0;
        lstrcpynA(prev, row[0], sizeof prev);
        snprintf(log + strlen(log), sizeof log - strlen(log), "%s|%s|%s\n", row[0], row[1], row[2]);
    }
    // Reached only when all rows were in order, so a failed attempt leaves the rows of the last
    // good list in ListLog.
    EnterCriticalSection(&DriverLock);
    lstrcpynA(ListLog, log, sizeof ListLog);
    LeaveCriticalSection(&DriverLock);
    return 1;
}

/* AnswerWindow - answers one dialog or message box by the next rule. */
static void AnswerWindow(HWND w) {
    // Runs on the driver thread. The rule is claimed and the window logged first, under the lock;
    // then come the look, the button, the list, the check box, the edits and the picture, and last
    // the press that may close the window. A window that fails its button or list check is
    // cancelled, and its rule stays used.
    char caption[256], text[1024] = "", line[1400];
    WindowRule rule = {};
    int have = 0;

    GetWindowTextA(w, caption, sizeof caption);
    EnumChildWindows(w, CollectText, (LPARAM)text);
    EnterCriticalSection(&DriverLock);
    // Only the next rule is tried; there is no search further on. With rules "A" and "B", a window
    // "B" that comes first is logged as unexpected and cancelled, and "A" is still the next rule.
    if (RulesUsed < RuleCount && RuleMatches(Rules[RulesUsed].caption, caption)) {
        rule = Rules[RulesUsed++];
        have = 1;
    }
    snprintf(line, sizeof line, "%s|%s%s\n", caption, text, have ? "" : " (unexpected)");
    if (strlen(SeenLog) + strlen(line) < sizeof SeenLog) strcat(SeenLog, line);
    SeenTotal++;
    LeaveCriticalSection(&DriverLock);
    // The | 1 keeps the value from being 0, which AlreadyHandled would read as never answered. An
    // even tick is thereby stored one too high, 5000 as 5001; the pause in DriverThread before the
    // next search lets the clock get past it.
    SetPropA(w, AnsweredProp, (HANDLE)(ULONG_PTR)(GetTickCount() | 1));

    if (!have) {
        // Posted, not sent: SendMessageA would hold this thread until the dialog had handled the
        // command, and if that opened another dialog, nobody would be left to answer it.
        PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    // With no button named, Cancel is preferred, and OK is taken when the window has no Cancel.
    if (rule.button == 0) rule.button = GetDlgItem(w, IDCANCEL) ? IDCANCEL : IDOK;
    if (rule.look) {
        char look[64];
        BoxLook(w, look, sizeof look);
        InterlockedIncrement(&LooksChecked);
        if (strcmp(look, rule.look) != 0) {
            InterlockedIncrement(&LooksWrong);
            // Only a wrong look adds a result here; right ones are just counted in LooksChecked.
            // The window is still answered by its rule, so that the run goes on.
            Check(0, "box \"%s\" (%s) shows \"%s\", its rule expects \"%s\"", caption, text, look, rule.look);
        }
    }
    if (!GetDlgItem(w, rule.button)) {
        /* Posting a button the window does not have would pass on Wine,
         * which ends a box on any command; a person could not press it. */
        Check(0, "window \"%s\" (%s) has no button %d to press; answered with Cancel", caption, text, rule.button);
        PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    if (rule.listRows) {
        // The list may still be filling when the window is found, so it is polled every 50 ms for
        // up to 10 s.
        DWORD start = GetTickCount();
        int sorted;
        while (!(sorted = ListSorted(w, rule.listRows)) && GetTickCount() - start < 10000) Sleep(50);
        if (!sorted) {
            HWND list = GetDlgItem(w, 1033);
            Check(0, "window \"%s\": its list did not come to %d sorted rows in 10 s (%ld rows); cancelled", caption,
                  rule.listRows, list ? (long)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) : -1L);
            PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
            return;
        } else {
            LVITEMA item;
            memset(&item, 0, sizeof item);
            // stateMask names the bits that state may change; without it the message would alter
            // nothing. selectRow counts from 0.
            item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageA(GetDlgItem(w, 1033), LVM_SETITEMSTATE, rule.selectRow, (LPARAM)&item);
        }
    }
    if (rule.checkId) {
        CheckDlgButton(w, rule.checkId, rule.checkState);
        // CheckDlgButton changes the mark without telling the dialog, so the click is reported by
        // hand. It is sent, not posted, so that the dialog has reacted before the edits below are
        // filled. A handler that opened a modal dialog here would block the very thread that has
        // to answer it.
        SendMessageA(w, WM_COMMAND, MAKEWPARAM(rule.checkId, BN_CLICKED), (LPARAM)GetDlgItem(w, rule.checkId));
    }
    if (rule.editId1) SetDlgItemTextA(w, rule.editId1, rule.editText1);
    if (rule.editId2) SetDlgItemTextA(w, rule.editId2, rule.editText2);
    // Taken after all input and before the press, so that the picture shows the dialog as filled
    // in.
    if (ShotDir[0] && rule.shot) {
        char path[MAX_PATH];
        Sleep(600); /* let the window paint itself */
        snprintf(path, sizeof path, "%s\\%s.bmp", ShotDir, rule.shot);
        if (!CaptureWindow(w, path)) Note("could not take the picture %s", path);
    }
    PostMessageA(w, WM_COMMAND, MAKEWPARAM(rule.button, BN_CLICKED),
                 (LPARAM)GetDlgItem(w, rule.button));
}

static BOOL CALLBACK FindDialogs(HWND w, LPARAM found) {
    char cls[32], caption[256];
    DWORD pid;
    // Windows of other processes are left alone. The list-view messages also rely on this, since
    // they pass pointers that are valid only in this process.
    GetWindowThreadProcessId(w, &pid);
    /* A disabled dialog is the owner of a modal one: leave it. */
    if (pid != GetCurrentProcessId() || !IsWindowVisible(w) || !IsWindowEnabled(w)) return TRUE;
    GetClassNameA(w, cls, sizeof cls);
    GetWindowTextA(w, caption, sizeof caption);
    // "#32770" is the system's window class for dialogs, message boxes included. Returning FALSE
    // below ends the enumeration, so one window is handled per round.
    if (lstrcmpA(cls, "#32770") != 0 || AlreadyHandled(w, caption)) return TRUE;
    *(HWND *)found = w;
    return FALSE;
}

static DWORD WINAPI DriverThread(LPVOID unused) {
    for (;;) {
        HWND w = NULL;
        EnumWindows(FindDialogs, (LPARAM)&w);
        if (w) {
            Sleep(100); /* let WM_INITDIALOG finish filling the window */
            AnswerWindow(w);
        }
        Sleep(40);
    }
    return 0;
}

// Must run before ExpectWindows, SeenWindows and ListSeen, because it initialises the lock they
// take. ShotDir is filled before the thread starts and not changed afterwards, so the thread reads
// it without the lock. Closing the handle does not end the thread, which runs as long as the
// process.
void StartWindowDriver(const char *shotDir) {
    InitializeCriticalSection(&DriverLock);
    if (shotDir) lstrcpynA(ShotDir, shotDir, MAX_PATH);
    CloseHandle(CreateThread(NULL, 0, DriverThread, NULL, 0, NULL));
}

// Replaces the rules and starts the log and the count afresh; the totals of BoxLookReport and the
// rows of ListSeen are kept. The rules are copied, but their strings are not, so these must stay
// valid until the rules have been used. At most MAX_RULES rules fit.
void ExpectWindows(const WindowRule *rules, int n) {
    EnterCriticalSection(&DriverLock);
    for (int i = 0; i < n && i < MAX_RULES; i++) Rules[i] = rules[i];
    RuleCount = n;
    RulesUsed = 0;
    SeenLog[0] = 0;
    SeenTotal = 0;
    LeaveCriticalSection(&DriverLock);
}

void SeenWindows(char *out, int size) {
    EnterCriticalSection(&DriverLock);
    lstrcpynA(out, SeenLog, size);
    LeaveCriticalSection(&DriverLock);
}

int SeenCount() { return SeenTotal; }

// Totals since the start of the harness, not since the last ExpectWindows.
void BoxLookReport(int *checked, int *wrong) {
    *checked = LooksChecked;
    *wrong = LooksWrong;
}

void ListSeen(char *out, int size) {
    EnterCriticalSection(&DriverLock);
    lstrcpynA(out, ListLog, size);
    LeaveCriticalSection(&DriverLock);
}

// Returns 1 once the last rule has been claimed. AnswerWindow claims a rule before it acts on it,
// so the window may still be open, or its list still awaited, at that moment.
int WaitRulesUsed(DWORD ms) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        if (RulesUsed >= RuleCount) return 1;
        Sleep(20);
    }
    // Looks once more, for a rule claimed during the last sleep or when ms is 0.
    return RulesUsed >= RuleCount;
}

/* ---- LPR receiver -------------------------------------------------------- */

static void Keep(Receiver *r, const char *bytes, int n) {
    // The bytes are raw and may include zeros, so length and not a terminator tells where they
    // end. realloc may move the block, so no pointer into data may be kept across a call.
    r->data = (char *)realloc(r->data, r->length + n + 1);
    memcpy(r->data + r->length, bytes, n);
    r->length += n;
}

/* LineEnd - index after the n-th line feed in the data, or -1. */
static int LineEnd(Receiver *r, int count) {
    // For "ab\ncd\n" a count of 1 gives 3, 2 gives 6 and 3 gives -1, so a result above 0 means
    // that the line has arrived completely.
    for (int i = 0; i < r->length; i++)
        if (r->data[i] == '\n' && --count == 0) return i + 1;
    return -1;
}

static DWORD WINAPI ReceiverThread(LPVOID param) {
    Receiver *r = (Receiver *)param;
    SOCKET s = INVALID_SOCKET;
    fd_set ready;
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
    timeval limit = {(long)(r->acceptMs / 1000), (long)(r->acceptMs % 1000) * 1000};
    int acked = 0;      /* acknowledgements sent: command, header, data */
    long size = -1;     /* data file size from the header */
    int headerEnd = 0;
    char buffer[4096], zero = 0;

    FD_ZERO(&ready);
    FD_SET(r->listener, &ready);
    if (select(0, &ready, NULL, NULL, &limit) == 1) s = accept(r->listener, NULL, NULL);
    // The listener is closed whether or not a client came, so each receiver serves a single
    // connection.
    closesocket(r->listener);
    if (s == INVALID_SOCKET) return 0;
    r->gotConnection = 1;
    for (;;) {
        int n = recv(s, buffer, sizeof buffer, 0);
        // Only an orderly close makes recv return 0; a reset connection gives an error and leaves
        // sawEnd at 0.
        if (n == 0 && r->mode == RX_RAW) r->sawEnd = 1;
        if (n <= 0) break;
        Keep(r, buffer, n);
        if (r->mode == RX_RAW) continue;
        // The three stages are separate tests on all data so far, not branches of one choice,
        // because TCP keeps no message bounds: one recv may bring the command, header and data
        // together, and a line may come in pieces.
        if (acked == 0 && LineEnd(r, 1) > 0) {
            SetEvent(r->connected);
            if (r->mode == RX_CLOSE_AFTER_COMMAND) break;
            if (r->mode == RX_SILENT) {
                /* A printer that never answers: nothing is sent until the
                 * harness lets go (proceed) or 20 s have passed. */
                if (WaitForSingleObject(r->proceed, 20000) != WAIT_OBJECT_0) r->waitedOut = 1;
                break;
            }
            // Holds back the first acknowledgement until the harness sets proceed. With no event
            // there is no wait, and after 15 s the acknowledgement goes out anyway, with waitedOut
            // set.
            if (r->proceed && WaitForSingleObject(r->proceed, 15000) != WAIT_OBJECT_0) r->waitedOut = 1;
            if (r->firstAckDelay) {
                // Measures how many queries reach the stub while the sender is kept waiting for
                // its acknowledgement.
                LONG before = Stub.Queries();
                Sleep(r->firstAckDelay);
                r->queriesDuringDelay = Stub.Queries() - before;
            }
            send(s, &zero, 1, 0);
            acked = 1;
        }
        if (acked == 1 && (headerEnd = LineEnd(r, 2)) > 0) {
            int start = LineEnd(r, 1);
            // The + 1 skips the code byte that opens the header line; atol then stops at the first
            // character that is not a digit.
            size = atol(r->data + start + 1);
            // Done before the acknowledgement, so the sender cannot get on to the data before the
            // job's status has changed.
            if (r->mode == RX_CANCEL_AFTER_HEADER) Stub.SetJob(r->cancelJob, 0x4);
            send(s, &zero, 1, 0);
            acked = 2;
        }
        // The + 1 is the byte that closes the data file. After a command of 4 bytes and a header
        // of 8, headerEnd is 12; with a size of 10, the last acknowledgement goes out at 23 bytes.
        if (acked == 2 && r->length >= headerEnd + size + 1) {
            send(s, &zero, 1, 0);
            acked = 3;
        }
    }
    closesocket(s);
    return 0;
}

// The caller sets port, mode, proceed, firstAckDelay and cancelJob beforehand, as they are not set
// here. The socket already listens when 1 is returned, so a client may connect at once. On 0 no
// thread was started, and FinishReceiver must not be called.
int StartReceiver(Receiver *r, DWORD acceptMs) {
    sockaddr_in a;
    DWORD id;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((u_short)r->port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    r->data = (char *)malloc(1);
    r->length = 0;
    r->gotConnection = 0;
    r->sawEnd = 0;
    r->waitedOut = 0;
    // A manual-reset event: once the first line has arrived it stays set, so a late waiter does
    // not miss it.
    r->connected = CreateEventA(NULL, TRUE, FALSE, NULL);
    r->listener = socket(AF_INET, SOCK_STREAM, 0);
    BOOL yes = TRUE;
    setsockopt(r->listener, SOL_SOCKET, SO_REUSEADDR, (char *)&yes, sizeof yes);
    if (bind(r->listener, (sockaddr *)&a, sizeof a) != 0 || listen(r->listener, 1) != 0) {
        Note("receiver cannot listen on 127.0.0.1:%d (error %d)", r->port, WSAGetLastError());
        closesocket(r->listener);
        return 0;
    }
    r->acceptMs = acceptMs;
    r->thread = CreateThread(NULL, 0, ReceiverThread, r, 0, &id);
    return 1;
}

// On 0 the thread is still running and still uses r, so r must stay alive and its results are not
// final. data and connected are left in place for the caller.
int FinishReceiver(Receiver *r, DWORD ms) {
    int ended = WaitForSingleObject(r->thread, ms) == WAIT_OBJECT_0;
    CloseHandle(r->thread);
    return ended;
}

/* ---- Stub controls -------------------------------------------------------- */

StubApi Stub;

// Finds winspool.drv only if it is already loaded, and returns 1 only when all seven stub routines
// are exported, so a winspool.drv without them is refused. ReceiverThread calls through Stub and
// needs this to have succeeded.
int LoadStub() {
    HMODULE m = GetModuleHandleA("winspool.drv");
    if (!m) return 0;
    Stub.SetJob = (void(WINAPI *)(DWORD, DWORD))GetProcAddress(m, "StubSetJob");
    Stub.Clear = (void(WINAPI *)(void))GetProcAddress(m, "StubClear");
    Stub.SetPrinterInfo = (void(WINAPI *)(DWORD, DWORD, DWORD))GetProcAddress(m, "StubSetPrinterInfo");
    Stub.SetJobLog = (DWORD(WINAPI *)(DWORD, DWORD *, DWORD))GetProcAddress(m, "StubSetJobLog");
    Stub.Handles = (LONG(WINAPI *)(void))GetProcAddress(m, "StubHandles");
    Stub.Queries = (LONG(WINAPI *)(void))GetProcAddress(m, "StubQueries");
    Stub.FailJobQueries = (void(WINAPI *)(DWORD))GetProcAddress(m, "StubFailJobQueries");
    return Stub.SetJob && Stub.Clear && Stub.SetPrinterInfo && Stub.SetJobLog && Stub.Handles &&
           Stub.Queries && Stub.FailJobQueries;
}

/* ---- The DLL's imports ---------------------------------------------------- */

void *HookImport(HMODULE module, const char *dll, const char *name, void *replacement) {
    // Redirects one import of one module and returns the address that was there, or NULL when the
    // module does not import that name. Other modules, the harness among them, keep calling the
    // real routine.
    BYTE *base = (BYTE *)module;
    IMAGE_NT_HEADERS *nt = (IMAGE_NT_HEADERS *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return NULL;
    for (IMAGE_IMPORT_DESCRIPTOR *d = (IMAGE_IMPORT_DESCRIPTOR *)(base + dir.VirtualAddress); d->Name; d++) {
        if (lstrcmpiA((char *)(base + d->Name), dll) != 0) continue;
        // Two parallel tables are walked: the loader has overwritten FirstThunk with addresses,
        // while OriginalFirstThunk still holds the names to search by.
        IMAGE_THUNK_DATA *names = (IMAGE_THUNK_DATA *)(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        IMAGE_THUNK_DATA *slots = (IMAGE_THUNK_DATA *)(base + d->FirstThunk);
        for (; names->u1.AddressOfData; names++, slots++) {
            // An import by ordinal has no name to compare; reading one would treat the ordinal as
            // an offset.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            IMAGE_IMPORT_BY_NAME *by = (IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData);
            if (strcmp((char *)by->Name, name) != 0) continue;
            DWORD old;
            void *was = (void *)slots->u1.Function;
            // The import table may lie in a read-only page, so it is opened for the one write and
            // then given its old protection back.
            VirtualProtect(&slots->u1.Function, sizeof(void *), PAGE_READWRITE, &old);
            slots->u1.Function = (ULONG_PTR)replacement;
            VirtualProtect(&slots->u1.Function, sizeof(void *), old, &old);
            return was;
        }
    }
    return NULL;
}

volatile DWORD TickFixed;
volatile LONG HelpCalls, UnstartedSocketCalls, DllWinsockStarts, CommonControlsCalls, TickOffset;
HelpCall LastHelp;
int ImportsCommonControls;
// A list ended by NULL, each entry with an "=" between the local and the remote name. NULL or an
// empty list means no connections.
const char *const *Connections;
static int RealHelp;

static int (WINAPI *RealStartup)(WORD, LPWSADATA);
static int (WINAPI *RealCleanup)(void);
static SOCKET (WINAPI *RealSocket)(int, int, int);
static hostent *(WINAPI *RealGetHost)(const char *);
static BOOL (WINAPI *RealWinHelp)(HWND, LPCSTR, UINT, ULONG_PTR);
static DWORD (WINAPI *RealTick)(void);
static void (WINAPI *RealInitCommonControls)(void);

static int WINAPI DllStartup(WORD version, LPWSADATA data) {
    int rc = RealStartup(version, data);
    // Only successful starts are counted, and DllCleanup takes off only successful cleanups, so
    // the counter holds the starts that the DLL still has open.
    if (rc == 0) InterlockedIncrement(&DllWinsockStarts);
    return rc;
}
static int WINAPI DllCleanup(void) {
    int rc = RealCleanup();
    if (rc == 0) InterlockedDecrement(&DllWinsockStarts);
    return rc;
}
static SOCKET WINAPI DllSocket(int af, int type, int protocol) {
    // Winsock counts its starts per process, so a start made by the harness would let the DLL's
    // socket call succeed without one of its own. The DLL's own count is tested instead, and the
    // call fails as it would in a process that never started Winsock.
    if (DllWinsockStarts <= 0) {
        InterlockedIncrement(&UnstartedSocketCalls);
        WSASetLastError(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    return RealSocket(af, type, protocol);
}
static hostent *WINAPI DllGetHost(const char *name) {
    if (DllWinsockStarts <= 0) {
        InterlockedIncrement(&UnstartedSocketCalls);
        WSASetLastError(WSANOTINITIALISED);
        return NULL;
    }
    return RealGetHost(name);
}
static BOOL WINAPI DllWinHelp(HWND window, LPCSTR file, UINT command, ULONG_PTR data) {
    LastHelp.window = window;
    LastHelp.caption[0] = 0;
    GetWindowTextA(window, LastHelp.caption, sizeof LastHelp.caption);
    lstrcpynA(LastHelp.file, file ? file : "(null)", sizeof LastHelp.file);
    LastHelp.command = command;
    LastHelp.data = data;
    // Raised only after LastHelp is filled, so whoever sees the count rise finds the whole record.
    // data is kept as the bare value, not what it may point to.
    InterlockedIncrement(&HelpCalls);
    return RealHelp ? RealWinHelp(window, file, command, data) : TRUE;
}
// TickFixed wins over TickOffset, and 0 turns it off. With TickFixed 0, a real tick of 1000 and an
// offset of 60000 give 61000; a negative offset turns the clock back through the unsigned sum.
static DWORD WINAPI DllTick(void) { return TickFixed ? TickFixed : RealTick() + (DWORD)TickOffset; }
static void WINAPI DllInitCommonControls(void) {
    InterlockedIncrement(&CommonControlsCalls);
    RealInitCommonControls();
}

/* The network connections: one record per "LOCAL=REMOTE" of Connections,
 * the texts behind the records, as the provider packs them. */
static DWORD WINAPI DllOpenEnum(DWORD scope, DWORD type, DWORD usage, LPNETRESOURCEA resource, LPHANDLE handle) {
    *handle = (HANDLE)0x7E57;
    // The handle is a mere token: DllEnumResource and DllCloseEnum do not look at it, and scope,
    // type and usage filter nothing.
    return NO_ERROR;
}
// Each call returns the whole list again, as no position is kept. size is not consulted, so the
// buffer must hold all records and texts.
static DWORD WINAPI DllEnumResource(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD size) {
    DWORD n = 0;
    while (Connections && Connections[n]) n++;
    if (n == 0) {
        *count = 0;
        return ERROR_NO_MORE_ITEMS;
    }
    NETRESOURCEA *records = (NETRESOURCEA *)buffer;
    // Texts start behind the last record. With 32-byte records and two connections that is offset
    // 64; "LPT1=\\srv\lp" puts "LPT1" there in 5 bytes and the remote name at 69 in 9, so the
    // second record's texts begin at 78.
    char *text = (char *)buffer + n * sizeof(NETRESOURCEA);
    memset(buffer, 0, n * sizeof(NETRESOURCEA));
    for (DWORD i = 0; i < n; i++) {
        const char *eq = strchr(Connections[i], '=');
        int local = (int)(eq - Connections[i]);
        records[i].dwScope = RESOURCE_CONNECTED;
        records[i].dwType = RESOURCETYPE_PRINT;
        records[i].lpLocalName = text;
        memcpy(text, Connections[i], local);
        text[local] = 0;
        text += local + 1;
        records[i].lpRemoteName = text;
        strcpy(text, eq + 1);
        text += strlen(eq + 1) + 1;
    }
    *count = n;
    return NO_ERROR;
}
static DWORD WINAPI DllCloseEnum(HANDLE handle) { return NO_ERROR; }

// Call it once per loaded DLL, before the DLL uses these imports. A second call would get the
// replacements back as the real routines, and DllStartup would then call itself. HookImport also
// patches the slot before its result is stored here, so no other thread may be in the DLL
// meanwhile.
int WatchImports(HMODULE dll, int realHelp) {
    RealHelp = realHelp;
    RealStartup = (int(WINAPI *)(WORD, LPWSADATA))HookImport(dll, "WSOCK32.DLL", "WSAStartup", (void *)DllStartup);
    RealCleanup = (int(WINAPI *)(void))HookImport(dll, "WSOCK32.DLL", "WSACleanup", (void *)DllCleanup);
    RealSocket = (SOCKET(WINAPI *)(int, int, int))HookImport(dll, "WSOCK32.DLL", "socket", (void *)DllSocket);
    RealGetHost = (hostent * (WINAPI *)(const char *)) HookImport(dll, "WSOCK32.DLL", "gethostbyname", (void *)DllGetHost);
    RealWinHelp = (BOOL(WINAPI *)(HWND, LPCSTR, UINT, ULONG_PTR))HookImport(dll, "USER32.dll", "WinHelpA", (void *)DllWinHelp);
    RealTick = (DWORD(WINAPI *)(void))HookImport(dll, "KERNEL32.dll", "GetTickCount", (void *)DllTick);
    RealInitCommonControls = (void(WINAPI *)(void))HookImport(dll, "COMCTL32.DLL", "InitCommonControls",
                                                             (void *)DllInitCommonControls);
    // InitCommonControls is optional: its absence is recorded here and does not make the result 0.
    // Without the import nothing was redirected, so the NULL pointer is not called.
    ImportsCommonControls = RealInitCommonControls != NULL;
    int net = HookImport(dll, "MPR.DLL", "WNetOpenEnumA", (void *)DllOpenEnum) &&
              HookImport(dll, "MPR.DLL", "WNetEnumResourceA", (void *)DllEnumResource) &&
              HookImport(dll, "MPR.DLL", "WNetCloseEnum", (void *)DllCloseEnum);
    return RealStartup && RealCleanup && RealSocket && RealGetHost && RealWinHelp && RealTick && net;
}
