/*
 * sim_user.h - controls of the host's window manager: the person at the
 * screen (UI drivers), the module's resources, and what the system showed.
 *
 * Every modal UI (a dialog of DialogBoxParamA, a box of MessageBoxA) runs
 * a loop on the thread that opened it: it dispatches that thread's sent
 * and posted messages and timers, and asks the current UI driver for the
 * next user action.  Two drivers exist:
 *  - the scripted driver (the default): a test queues expectations and
 *    actions (sim::ui::ExpectDialog(200); sim::ui::Type(201, "KTX5");
 *    sim::ui::Click(IDOK); ...), or simply a list of answers for message
 *    boxes (sim::AnswerMessageBoxes({IDRETRY, IDCANCEL})).  A UI that the
 *    script does not expect, or a script that runs out while a UI is open,
 *    is recorded in sim::UnexpectedUi() and the UI is closed with Cancel
 *    (IDCANCEL, or the box's nearest answer), so the code path ends;
 *  - the terminal driver: a person fills the same dialogs and answers the
 *    boxes on a terminal (MakeTerminalDriver).
 *
 * Fault points of this area: "SetTimer" (SetTimer returns 0),
 * "SetWindowsHookExA" (returns NULL), "CreateWindowExA" (NULL,
 * ERROR_NOT_ENOUGH_MEMORY; a window the caller makes, not the windows of a
 * dialog or box), "DialogBoxParamA" (DialogBoxParamA returns -1), "KillTimer"
 * (FALSE, ERROR_INVALID_PARAMETER, but the timer is removed all the same),
 * "LoadStringA" (0, an empty buffer, ERROR_RESOURCE_NAME_NOT_FOUND),
 * "MessageBoxA" (MessageBoxA returns 0 before it creates a window).
 * The dialog calls fail as for a control that is gone
 * (ERROR_CONTROL_ID_NOT_FOUND, nothing changed): "GetDlgItem" (NULL),
 * "GetDlgItemTextA" (0, an empty buffer), "SetDlgItemTextA",
 * "CheckDlgButton" (FALSE), "SendDlgItemMessageA" (0, not sent),
 * "IsDlgButtonChecked" (0: read as unchecked).  The window calls fail as
 * for a window that is gone (ERROR_INVALID_WINDOW_HANDLE, nothing changed):
 * "SendMessageA" (0, not delivered), "SetWindowLongA", "GetWindowLongA" (0),
 * "SetFocus" (NULL), "SetWindowPos", "InvalidateRect", "EndDialog" (FALSE;
 * the dialog stays open).  "SetForegroundWindow" is refused (FALSE, no last
 * error, as for a window of a background process); "MessageBeep" and
 * "WinHelpA" (FALSE, ERROR_NOT_ENOUGH_MEMORY, nothing recorded);
 * "UnhookWindowsHookEx" (FALSE, ERROR_INVALID_HOOK_HANDLE, but the hook is
 * removed all the same).  Only the system's own calls count: the window
 * manager's calls to itself (a dialog's controls, the drivers' clicks)
 * check no point.
 */
#ifndef KTX_SIM_USER_H
#define KTX_SIM_USER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "w32base.h"
#include "w32user.h"

namespace sim {

/* ---- Module resources ------------------------------------------------- */

/* ModuleHandle - the HINSTANCE of the first module that registered its
 * resources: the system linked into the tests' program, or the module a
 * simulator loaded; NULL when none did.  Pass it to DllEntryPoint. */
HINSTANCE ModuleHandle();

/* ModuleHandleOf - the HINSTANCE of the loaded module that contains the
 * address (a function of a module loaded with dlopen, say), as the
 * spooler would pass it to the DLL's entry point.  NULL if none. */
HINSTANCE ModuleHandleOf(const void *address);

/* RegisterModuleResources - called by the generated resource source of a
 * module at load time: the compiled .res bytes of its resource script.
 * anchor is any address inside the module.  Returns 1. */
int RegisterModuleResources(const void *anchor, const unsigned char *res, size_t size);

/* ---- What the system showed ---------------------------------------------- */

struct ShownBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT style;
    int answer;      /* what MessageBoxA returned (0 while open) */
    DWORD thread;    /* GetCurrentThreadId of the caller */
    DWORD tick;      /* GetTickCount when it opened */
};
std::vector<ShownBox> ShownMessageBoxes();

struct ShownDialog {
    int resourceId;  /* 0 when named by a string */
    std::string caption;
    HWND owner;
    INT_PTR result;  /* what DialogBoxParamA returned (0 while open) */
    DWORD thread;
};
std::vector<ShownDialog> ShownDialogs();

/* UnexpectedUi - one line per failure of the scripted driver: a UI nobody
 * expected, a script that ran out, an answer a box does not offer.  Tests
 * expect it empty. */
std::vector<std::string> UnexpectedUi();
void ClearUnexpectedUi();

/* MessageBeeps - the types passed to MessageBeep, in order. */
std::vector<UINT> MessageBeeps();

struct HelpCall {
    HWND window;
    std::string file;   /* the text passed, as it was */
    UINT command;
    ULONG_PTR data;     /* HELP_CONTEXT: the context number */
    /* The text split as the help program reads it: the help file's path,
     * and after a ">" the name of the window the help file defines ("" for
     * the main window). */
    std::string helpFile = {};
    std::string windowName = {};
};
std::vector<HelpCall> HelpCalls();
/* FailWinHelp - the help program refuses (WinHelpA returns FALSE). */
void FailWinHelp(bool fail);

/* ForegroundCalls - every SetForegroundWindow call: window and tick. */
struct ForegroundCall {
    HWND window;
    DWORD tick;
};
std::vector<ForegroundCall> ForegroundCalls();

/* SetWindowPosCalls / InvalidateCalls - windows passed, in order. */
struct WindowPosCall {
    HWND window;
    HWND insertAfter;
    UINT flags;
};
std::vector<WindowPosCall> SetWindowPosCalls();
std::vector<HWND> InvalidateCalls();

/* LiveTimers / LiveHooks - timers and hooks that exist now, on every
 * thread or on one (its GetCurrentThreadId). */
int LiveTimers();
int LiveTimersOf(DWORD threadId);
int LiveHooks();
int LiveHooksOf(DWORD threadId);
/* LiveWindows - windows not yet destroyed, controls included. */
int LiveWindows();
/* PendingSends - the messages other threads have sent to the window that
 * its thread has not yet begun to handle, oldest first. */
std::vector<UINT> PendingSends(HWND window);

/* ---- Looking at a UI (from any thread) ------------------------------------ */

struct ListRow {
    std::vector<std::string> cells;  /* sub-items 0, 1, ... */
    LPARAM param;
    bool selected;
};

struct ControlView {
    HWND window;
    int id;                 /* 65535 (0xFFFF) for unnamed statics */
    std::string className;  /* "BUTTON", "EDIT", "STATIC", "SysListView32" */
    std::string text;
    DWORD style;
    DWORD exStyle;
    int x, y, cx, cy;       /* dialog units, from the template */
    bool enabled;
    bool visible;
    int checked;            /* BST_* for buttons */
    int limit;              /* edit: characters a person can type */
    std::vector<std::string> columns;  /* list view titles */
    std::vector<ListRow> rows;         /* list view rows */
};

struct UiView {
    HWND window;
    bool isMessageBox;
    int resourceId;         /* dialog template id, 0 for a box */
    std::string caption;
    std::string text;       /* message box text */
    UINT style;             /* dialog style, or the box's MB_* style */
    std::string font;
    int pointSize;
    int x, y, cx, cy;
    bool enabled;
    std::vector<int> answers;  /* the buttons a box offers */
    std::vector<ControlView> controls;
};

/* ViewOf - a snapshot of a dialog or box and its controls. */
UiView ViewOf(HWND ui);
/* ActiveUis - the modal UIs open now, innermost last. */
std::vector<HWND> ActiveUis();
/* ControlText / ControlEnabled / ControlChecked - shortcuts on one control
 * of a dialog ("" / false / 0 when it has none); the list view's rows are
 * in sim_commctrl.h. */
std::string ControlText(HWND ui, int id);
bool ControlEnabled(HWND ui, int id);
int ControlChecked(HWND ui, int id);

/* ---- Acting as the person (on the UI's own thread) -------------------------
 * Each returns false when the action was not possible (no such control,
 * control disabled, an answer the box does not offer); nothing happens
 * then.  Drivers call them from Act. */
bool UserType(HWND ui, int id, const std::string &text);   /* select all, then type: limit and ES_NUMBER apply */
bool UserClick(HWND ui, int id);                          /* button: click (auto check box toggles) */
bool UserSetCheck(HWND ui, int id, bool checked);          /* clicks when the state differs */
bool UserEnter(HWND ui);                                  /* the default button */
bool UserEscape(HWND ui);                                 /* IDCANCEL */
bool UserCloseBox(HWND ui);                               /* the close box of the caption */
bool UserAnswer(HWND box, int answer);                    /* a message box's button */
/* PassTime - moves the clock by ms in steps to the due ticks of the
 * calling thread's timers, dispatching the thread's messages after each. */
void PassTime(DWORD ms);
/* PumpFor - dispatches the calling thread's messages for ms real
 * milliseconds (0: once). */
void PumpFor(DWORD ms);

/* ---- UI drivers ----------------------------------------------------------- */

class UiDriver {
public:
    virtual ~UiDriver() = default;
    /* Opened - a modal UI is open (after WM_INITDIALOG), on its thread. */
    virtual void Opened(HWND ui) {}
    /* Act - the UI's loop is idle: perform at most one user action with the
     * User* calls (or wait at most waitMs real milliseconds for one).
     * Return false to give up: the UI is then closed with Cancel. */
    virtual bool Act(HWND ui, DWORD waitMs) = 0;
    /* Closed - the UI ended with its result. */
    virtual void Closed(HWND ui, INT_PTR result) {}
};

/* SetUiDriver - replaces the driver (nullptr: back to the scripted one).
 * ResetMachine goes back to the scripted driver with an empty script. */
void SetUiDriver(std::shared_ptr<UiDriver> driver);

/* MakeTerminalDriver - a person at a terminal: renders each dialog or box
 * to out and reads commands from in (file descriptors).  Every text of a
 * UI (captions, labels, edit boxes, list cells, a box's message) reaches
 * the terminal through text, the program's routine that makes a text
 * safe for it, which must leave no control character; without one the
 * driver writes each control character (C0, DEL, C1 0x80-0x9F) as \xNN. */
using TerminalTextFn = std::function<std::string(const std::string &)>;
std::shared_ptr<UiDriver> MakeTerminalDriver(int inFd, int outFd, TerminalTextFn text = nullptr);

/* AnswerMessageBoxes - the next message boxes take these answers, one
 * each, before the script is asked.  DefaultMessageBoxAnswer - the answer
 * of every box once the list and script have none (0: none, the box is
 * unexpected). */
void AnswerMessageBoxes(std::vector<int> answers);
void DefaultMessageBoxAnswer(int answer);

namespace ui {

/* Script steps, consumed in order by the scripted driver.  An Expect step
 * names the next UI to open; the actions after it apply to the UI whose
 * loop asks (the innermost open one). */
void ExpectDialog(int resourceId);
void ExpectDialog(const std::string &caption);
/* ExpectMessageBox - text is a substring of the box's text; an empty
 * caption matches any caption. */
void ExpectMessageBox(const std::string &text, const std::string &caption = "");
void Answer(int answer);
void Type(int id, const std::string &text);
void Click(int id);
void Check(int id);
void Uncheck(int id);
void SelectRow(int row);
void DoubleClickRow(int row);
void ClickColumn(int column);
void Enter();
void Escape();
void Close();
void Wait(DWORD realMs);
void PassTime(DWORD virtualMs);
/* WaitFor - pumps until cond(ui) holds, at most realMs; a failure to hold
 * is recorded in UnexpectedUi. */
void WaitFor(std::function<bool(HWND)> cond, DWORD realMs = 5000);
/* Inspect - runs fn(ui) on the UI's thread at that point of the script. */
void Inspect(std::function<void(HWND)> fn);
/* Patience - how long (real ms) an open UI waits for a step to be queued
 * when the script is empty, before it counts as unexpected (default 0). */
void Patience(DWORD realMs);
/* Pending - steps not yet consumed. */
size_t Pending();

} // namespace ui
} // namespace sim

#endif /* KTX_SIM_USER_H */
