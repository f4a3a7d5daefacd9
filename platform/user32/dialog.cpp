/*
 * dialog.cpp - modal dialogs from compiled templates, the static, edit and
 * button controls, message boxes, the modal loop that asks the UI driver
 * for the person's next action, and the User* actions that drivers use.
 *
 * A dialog is built from the module's template on the calling thread; each
 * window (the dialog, then its controls in template order; a message box,
 * then its text and buttons) passes the thread's CBT hooks.  The modal loop
 * dispatches the thread's messages and timers between the driver's actions,
 * so timer callbacks and messages from other threads keep running while the
 * UI is open.  The owner window is disabled while the UI is open.
 */
#include "user_internal.h"

#include <algorithm>
#include <cstring>

#include "faults.h"
#include "sim_machine.h"
#include "sim_user.h"

namespace user32 {

namespace {

// Boxes and Dialogs grow by one entry when a UI is built. Its answer or result is filled in by
// index when the UI ends, so entries must keep their places; only a machine reset empties the two
// lists.
std::vector<sim::ShownBox> Boxes;        /* guarded by UserLock */
std::vector<sim::ShownDialog> Dialogs;   /* guarded by UserLock */
std::vector<std::string> Unexpected;     /* guarded by UserLock */
// Also guarded by UserLock. RunModal adds a window on entry and removes it on the way out, so a
// dialog opened from another dialog's procedure stands behind its parent here.
std::vector<HWND> Modal;                 /* open modal UIs, innermost last */

// MessageBoxA gives its text control this id as well, and ViewOf finds the body of a box by it.
constexpr int STATIC_ID = 0xFFFF;        /* id of unnamed statics in a template */

// The caller holds UserLock and may use the returned pointer only while it does. Children are
// searched in creation order, so of two controls with the same id the first one wins; handles
// whose window is gone are skipped.
Window *ChildLocked(HWND parent, int id) {
    Window *p = FindWindowLocked(parent);
    if (!p) return nullptr;
    for (HWND c : p->children)
        if (Window *w = FindWindowLocked(c))
            if (w->id == id) return w;
    return nullptr;
}

/* The answers a box of this style offers, in button order. */
std::vector<int> AnswersOf(UINT style) {
    // Only the type bits count, so MB_YESNO with an icon or default-button flag still gives Yes
    // and No. An unknown type gives an empty list, which MessageBoxA turns into a failure.
    switch (style & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {};
    }
}

const char *AnswerText(int id) {
    switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "&Abort";
    case IDRETRY: return "&Retry";
    case IDIGNORE: return "&Ignore";
    case IDYES: return "&Yes";
    case IDNO: return "&No";
    default: return "?";
    }
}

/* The answer Escape or the close box gives: Cancel where there is one. */
int EscapeAnswer(const std::vector<int> &answers) {
    for (int a : answers)
        if (a == IDCANCEL) return a;
    // A box with OK alone can be dismissed by Escape and then answers OK. Yes/No and
    // Abort/Retry/Ignore offer no such way out: they give 0, and UserEscape reports that as an
    // action that could not be done.
    if (answers.size() == 1 && answers[0] == IDOK) return IDOK;
    return 0;
}

/* The answer a driver's failure closes a box with. */
int GiveUpAnswer(const std::vector<int> &answers) {
    // Unlike EscapeAnswer this must always name an answer, since the box has to close. Yes/No has
    // no Escape answer, so the loop picks No; Abort/Retry/Ignore ends with Abort.
    int a = EscapeAnswer(answers);
    if (a) return a;
    for (int b : answers)
        if (b == IDNO || b == IDABORT) return b;
    return answers.empty() ? IDCANCEL : answers.front();
}

// Class names are compared without regard to case, so "SysListView32" from a template matches. The
// cast to unsigned char is needed because toupper is undefined for negative char values.
Kind KindOfClass(const std::string &cls) {
    std::string up = cls;
    for (auto &c : up) c = (char)toupper((unsigned char)c);
    if (up == "BUTTON") return Kind::Button;
    if (up == "EDIT") return Kind::Edit;
    if (up == "STATIC") return Kind::Static;
    if (up == "SYSLISTVIEW32") return Kind::ListView;
    return Kind::Generic;
}

// Sends the control's parent a WM_COMMAND with the id in the low word and the code in the high
// word. Parent and id are copied under UserLock and the message goes out after it is released: the
// parent's procedure may call functions that take the same non-recursive mutex, which would
// deadlock.
void Notify(HWND control, int code) {
    HWND parent;
    int id;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(control);
        if (!w || !(w->style & WS_CHILD)) return;
        parent = w->parent;
        id = w->id;
    }
    Send(parent, WM_COMMAND, MAKEWPARAM(id, code), (LPARAM)control);
}

/* Forces a UI to end when its procedure did not end it on Cancel. */
void ForceEnd(HWND ui, INT_PTR result) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(ui);
    // A result that the procedure has already set is kept; only a UI that is still running gets
    // the forced one.
    if (w && !w->ended) {
        w->ended = true;
        w->result = result;
    }
}

// Closes a UI for which the driver had no action. It first sends the command a person's click
// would send, so that the procedure can run its own cleanup, and then forces the end, because a
// procedure that ignores Cancel would keep RunModal looping.
void GiveUp(HWND ui) {
    bool box;
    std::vector<int> answers;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(ui);
        if (!w) return;
        box = w->kind == Kind::Box;
        answers = w->answers;
    }
    if (box) {
        int a = GiveUpAnswer(answers);
        Send(ui, WM_COMMAND, MAKEWPARAM(a, BN_CLICKED), 0);
        ForceEnd(ui, a);
    } else {
        // The handle may be null when the dialog has no Cancel button; the command is sent all the
        // same.
        HWND cancel = Item(ui, IDCANCEL);
        Send(ui, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
        ForceEnd(ui, 0);
    }
}

} // namespace

// Takes UserLock itself, so it must not be called with the lock held. The same goes for Describe,
// which locks through ViewOf.
void NoteUnexpected(const std::string &line) {
    std::lock_guard<std::mutex> g(UserLock);
    Unexpected.push_back(line);
}

std::string Describe(HWND ui) {
    sim::UiView v = sim::ViewOf(ui);
    if (!v.window) return "a closed window";
    if (v.isMessageBox) return "message box \"" + v.text + "\" (caption \"" + v.caption + "\")";
    // A template opened by name has resource id 0 and falls through to the caption alone. Number 7
    // with caption Setup reads: dialog 7 "Setup".
    if (v.resourceId) return "dialog " + std::to_string(v.resourceId) + " \"" + v.caption + "\"";
    return "dialog \"" + v.caption + "\"";
}

// Runs the UI until its ended flag is set or its window is gone. Each round does one thing: look
// for the end, dispatch one message, announce the UI to the driver, or let the driver act. The
// driver is fetched once, so a UI keeps the same one until it closes. The caller creates the
// window beforehand and destroys it afterwards.
INT_PTR RunModal(HWND ui) {
    auto driver = CurrentDriver();
    {
        std::lock_guard<std::mutex> g(UserLock);
        Modal.push_back(ui);
    }
    bool opened = false;
    INT_PTR result = 0;
    /* The end is looked at before each message: once the UI has ended,
     * nothing more is dispatched in its loop. */
    for (;;) {
        {
            std::lock_guard<std::mutex> g(UserLock);
            Window *w = FindWindowLocked(ui);
            // A window destroyed without EndDialog also ends the loop, with result 0.
            if (!w || w->ended) {
                result = w ? w->result : 0;
                break;
            }
        }
        if (PumpOne()) continue;
        // The driver hears of the UI only once the queue has first run dry, so it sees a dialog
        // that has handled its pending messages. A UI that ended earlier, for example during
        // WM_INITDIALOG, gets Closed without Opened.
        if (!opened) {
            driver->Opened(ui);
            opened = true;
            continue;
        }
        if (!driver->Act(ui, 50)) GiveUp(ui);
    }
    {
        std::lock_guard<std::mutex> g(UserLock);
        // Removed by value and not by popping the last entry, because a machine reset may have
        // cleared the list meanwhile.
        Modal.erase(std::remove(Modal.begin(), Modal.end(), ui), Modal.end());
    }
    driver->Closed(ui, result);
    return result;
}

/* ==== Window procedures of the built-in classes ========================== */

LRESULT DialogWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // The procedure pointer is copied under the lock and called without it, since dialog
    // procedures call back into the window manager.
    DLGPROC proc;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(h);
        if (!w) return 0;
        proc = w->dlgProc;
    }
    INT_PTR r = proc ? proc(h, msg, wp, lp) : 0;
    // For these messages the procedure's return value is itself the reply. For the others it only
    // says whether the message was handled: 0 passes it on to DefDlgProcA, and nonzero makes
    // msgResult the reply.
    switch (msg) {
    case WM_INITDIALOG:
    case 0x0019: /* WM_CTLCOLOR */
    case 0x0037: /* WM_QUERYDRAGICON */
    case 0x0039: /* WM_COMPAREITEM */
    case 0x002E: /* WM_VKEYTOITEM */
    case 0x002F: /* WM_CHARTOITEM */
        return r;
    default:
        break;
    }
    if (!r) return DefDlgProcA(h, msg, wp, lp);
    std::lock_guard<std::mutex> g(UserLock);
    // Looked up again because the procedure may have destroyed the window; the pointer from before
    // the call cannot be reused.
    Window *w = FindWindowLocked(h);
    return w ? w->msgResult : r;
}

LRESULT BoxWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND) {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(h);
        // Only an answer the box offers ends it. Other commands are swallowed, so a Yes/No box
        // stays open on IDCANCEL.
        if (w && std::find(w->answers.begin(), w->answers.end(), (int)LOWORD(wp)) != w->answers.end()) {
            w->ended = true;
            w->result = LOWORD(wp);
            UserWake.notify_all();
        }
        return 0;
    }
    // A box ends only through an answer. UserCloseBox therefore goes through UserEscape for boxes
    // and does not send this message.
    if (msg == WM_CLOSE) return 0;
    return DefWindowProcA(h, msg, wp, lp);
}

LRESULT ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case BM_GETCHECK:
    case BM_GETSTATE: {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(h);
        return w ? w->check : 0;
    }
    case BM_SETCHECK: {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(h);
        if (!w) return 0;
        // Push buttons and group boxes hold no check state, so the message leaves them unchanged.
        DWORD type = w->style & BS_TYPEMASK;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
            type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE) {
            w->check = (int)wp;
            Touch(w);
        }
        return 0;
    }
    case BM_SETSTYLE: {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(h);
        if (w) {
            // Only the low 16 bits, the button's own style, are replaced; the window bits above
            // stay. Style 0x50010000 with wParam BS_DEFPUSHBUTTON (1) becomes 0x50010001, and
            // UserEnter and DM_GETDEFID, which read the style, then find this button as the
            // default.
            w->style = (w->style & 0xFFFF0000u) | (DWORD)(wp & 0xFFFF);
            Touch(w);
        }
        return 0;
    }
    case BM_CLICK: {
        HWND parent;
        int id;
        {
            std::lock_guard<std::mutex> g(UserLock);
            Window *w = FindWindowLocked(h);
            if (!w) return 0;
            parent = w->parent;
            id = w->id;
        }
        // Takes the same path as a person's click, so a disabled button ignores it and the auto
        // types change their check. The lock is already released because UserClick takes it again.
        sim::UserClick(parent, id);
        return 0;
    }
    default:
        return DefWindowProcA(h, msg, wp, lp);
    }
}

LRESULT EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case EM_LIMITTEXT: {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(h);
        /* A line edit takes at most 0x7FFE characters and a multiline
         * edit 0xFFFF, as on the 32-bit systems the DLL runs on; 0 asks
         * for that maximum. */
        if (w) {
            WPARAM most = (w->style & ES_MULTILINE) ? 0xFFFF : 0x7FFE;
            // On a line edit, 10 gives 10, while 0 and 40000 both give 32766. UserType enforces
            // this limit; WM_SETTEXT does not.
            w->limit = (int)(wp && wp < most ? wp : most);
        }
        return 0;
    }
    case EM_GETLIMITTEXT: {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(h);
        return w ? w->limit : 0;
    }
    // No selection is kept: UserType replaces the whole text whatever was selected.
    case EM_SETSEL:
    case EM_GETSEL:
        return 0;
    case WM_SETTEXT: {
        /* Text set by the program is not cut by the limit, as on Windows;
         * a single-line edit reports the change. */
        LRESULT r = DefWindowProcA(h, msg, wp, lp);
        // Sent after the default handling, so a parent that reads the control in its handler gets
        // the new text. A parent that sends WM_SETTEXT from that handler comes back here.
        Notify(h, EN_CHANGE);
        return r;
    }
    default:
        return DefWindowProcA(h, msg, wp, lp);
    }
}

LRESULT StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == STM_SETICON || msg == STM_GETICON) {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(h);
        if (!w) return 0;
        // Both messages reply with the icon held before the call. The replaced icon is not
        // destroyed here; it goes back to the sender.
        HICON old = w->icon;
        if (msg == STM_SETICON) {
            w->icon = (HICON)wp;
            Touch(w);
        }
        return (LRESULT)old;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

/* A fresh machine has shown nothing: the records of boxes, dialogs and
 * unexpected UIs start empty again at each machine reset. */
struct DialogRecordsReset {
    DialogRecordsReset() {
        sim::RegisterReset([] {
            std::lock_guard<std::mutex> g(UserLock);
            Boxes.clear();
            Dialogs.clear();
            Unexpected.clear();
            Modal.clear();
        });
    }
} TheDialogRecordsReset;

} // namespace user32

using namespace user32;

/* ==== Dialogs ============================================================= */

LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        // Closing is only a request: the dialog's procedure receives a Cancel command and decides
        // whether to call EndDialog. The control handle is null when there is no Cancel button.
        Send(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     (LPARAM)Item(dialog, IDCANCEL));
        return 0;
    case DM_GETDEFID: {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(dialog);
        if (!w) return 0;
        for (HWND ch : w->children)
            if (Window *c = FindWindowLocked(ch))
                if (c->kind == Kind::Button && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                    return MAKELONG(c->id, DC_HASDEFID);
        return 0;
    }
    default:
        return DefWindowProcA(dialog, message, wParam, lParam);
    }
}

// Builds the dialog hidden, creates its controls, sends WM_INITDIALOG, shows it, disables the
// owner and blocks in RunModal until the dialog ends. Failures before that point return -1 with
// nothing left open. The returned value is otherwise what the procedure gave EndDialog, or 0 if
// the window vanished.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM param) {
    ThreadId();
    if (sim::ShouldFail("DialogBoxParamA")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    DialogTemplate t;
    if (!LoadDialogTemplate(instance, templateName, &t)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    if (owner && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    // WS_VISIBLE is held back even if the template asks for it; it is set after WM_INITDIALOG, and
    // only if the dialog has not ended by then.
    HWND dlg = CreateWin(Kind::Dialog, "#32770", t.caption, t.style & ~(DWORD)WS_VISIBLE,
                         t.exStyle, t.x, t.y, t.cx, t.cy, owner, 0, instance, (LPVOID)param);
    if (!dlg) return -1;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(dlg);
        // The procedure is attached once the window exists, so messages sent while the dialog
        // window itself is being created do not reach it.
        w->dlgProc = proc;
        // A numeric template name carries its number in the pointer value: MAKEINTRESOURCEA(101)
        // gives 101. A real string gives 0.
        w->resourceId = IS_INTRESOURCE(templateName) ? (int)(uintptr_t)templateName : 0;
        w->font = t.font;
        w->pointSize = t.pointSize;
        w->modal = true;
    }
    HWND first = nullptr;
    for (auto &item : t.items) {
        Kind kind = KindOfClass(item.cls);
        if (!ClassRegistered(kind)) {
            /* A control of a class nobody registered: no dialog. */
            DestroyWindow(dlg);
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return -1;
        }
        HWND c = CreateWin(kind, item.cls, item.text, item.style | WS_CHILD, item.exStyle, item.x,
                           item.y, item.cx, item.cy, dlg, item.id, instance, nullptr);
        if (!c) {
            DestroyWindow(dlg);
            return -1;
        }
        // Here the template names the control's content by resource number instead of text. The
        // icon is loaded before the lock is taken, so the loader runs without it.
        if (item.textOrdinal >= 0) {
            HICON icon = LoadIconA(instance, MAKEINTRESOURCEA(item.textOrdinal));
            std::lock_guard<std::mutex> g(UserLock);
            if (Window *w = FindWindowLocked(c)) w->icon = icon;
        }
        // The first enabled tab stop in template order is the focus candidate passed to
        // WM_INITDIALOG; it stays null if there is none.
        if (!first && (item.style & WS_TABSTOP) && !(item.style & WS_DISABLED)) first = c;
    }
    size_t index;
    {
        std::lock_guard<std::mutex> g(UserLock);
        // The record is made before WM_INITDIALOG runs, so a dialog or box opened from that
        // handler cannot disturb this index. Until the dialog ends, its recorded result is 0.
        index = Dialogs.size();
        Dialogs.push_back({IS_INTRESOURCE(templateName) ? (int)(uintptr_t)templateName : 0,
                           t.caption, owner, 0, ThreadId()});
    }
    // A nonzero reply asks for the default focus; 0 means the procedure has placed the focus
    // itself. The control is checked again because the procedure may have destroyed it.
    if (CallWindow(dlg, WM_INITDIALOG, (WPARAM)first, param) && first && IsWindow(first))
        Focus(first);
    BOOL ownerWasEnabled = FALSE;
    {
        /* A dialog ended during WM_INITDIALOG is never shown. */
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(dlg);
        if (w && !w->ended) {
            w->style |= WS_VISIBLE;
            Touch(w);
        }
    }
    // Only an owner that was enabled is disabled here and enabled again later. An owner that was
    // already disabled by another UI therefore stays disabled when this dialog closes.
    if (owner && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        ownerWasEnabled = TRUE;
    }
    INT_PTR result = IsWindow(dlg) ? RunModal(dlg) : 0;
    // The owner is enabled before the dialog is destroyed, so that it can take the activation
    // back.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    if (IsWindow(dlg)) DestroyWindow(dlg);
    {
        std::lock_guard<std::mutex> g(UserLock);
        if (index < Dialogs.size()) Dialogs[index].result = result; /* a reset clears them */
    }
    return result;
}

// Only marks the dialog as ended and hides it. RunModal sees the mark on its next round and
// DialogBoxParamA then destroys the window, so the calling procedure may still use its controls
// after this returns. Message boxes are refused, and a second call replaces the result.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    if (sim::ShouldFail("EndDialog")) { SetLastError(ERROR_INVALID_WINDOW_HANDLE); return FALSE; }
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(dialog);
    if (!w || w->kind != Kind::Dialog) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->ended = true;
    w->result = result;
    w->style &= ~(DWORD)WS_VISIBLE;
    UserWake.notify_all();
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    if (sim::ShouldFail("GetDlgItem")) { SetLastError(ERROR_CONTROL_ID_NOT_FOUND); return nullptr; }
    return Item(dialog, id);
}

/* Item - GetDlgItem as the window manager calls it itself (no fault point). */
HWND user32::Item(HWND dialog, int id) {
    std::lock_guard<std::mutex> g(UserLock);
    if (!FindWindowLocked(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Window *c = ChildLocked(dialog, id);
    if (!c) {
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
        return nullptr;
    }
    // The handle is returned and not the Window pointer, which may be used only under the lock.
    return c->handle;
}

int GetDlgCtrlID(HWND control) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(control);
    return w ? w->id : 0;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // The buffer is emptied before anything can fail, so a caller that ignores the return value
    // still finds a terminated string.
    buffer[0] = 0;
    if (sim::ShouldFail("GetDlgItemTextA")) { SetLastError(ERROR_CONTROL_ID_NOT_FOUND); return 0; }
    HWND c = Item(dialog, id);
    if (!c) return 0;
    return (UINT)Send(c, WM_GETTEXT, (WPARAM)size, (LPARAM)buffer);
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    if (sim::ShouldFail("SetDlgItemTextA")) { SetLastError(ERROR_CONTROL_ID_NOT_FOUND); return FALSE; }
    // Looked up with Item and not GetDlgItem, so a fault armed for GetDlgItem counts only the
    // program's own calls. The other dialog item functions do the same.
    HWND c = Item(dialog, id);
    if (!c) return FALSE;
    return SetWindowTextA(c, text);
}

// Accepts digits with spaces around them and, if signed, one leading minus. " 42 " gives 42;
// "12a", an empty text and a missing control give 0. Only translated tells such a failure from a
// real 0, as it becomes TRUE on success alone.
UINT GetDlgItemInt(HWND dialog, int id, BOOL *translated, BOOL isSigned) {
    char buf[64];
    if (translated) *translated = FALSE;
    HWND c = Item(dialog, id);
    if (!c) return 0;
    GetWindowTextA(c, buf, sizeof buf);
    const char *p = buf;
    while (*p == ' ') p++;
    bool neg = false;
    if (isSigned && *p == '-') {
        neg = true;
        p++;
    }
    if (*p < '0' || *p > '9') return 0;
    unsigned long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (unsigned)(*p++ - '0');
        // Tested after each digit, so v never grows far enough to overflow its 64 bits.
        // "4294967295" passes; "4294967296" fails.
        if (v > 0xFFFFFFFFull) return 0;
    }
    while (*p == ' ') p++;
    if (*p) return 0;
    if (translated) *translated = TRUE;
    // The negative value is returned in its unsigned form: "-5" gives 0xFFFFFFFB, which the caller
    // casts back to int.
    return neg ? (UINT)(0u - (UINT)v) : (UINT)v;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The same bits read differently by sign: 0xFFFFFFFF is written as "-1" when signed and as
    // "4294967295" when not.
    std::string s = isSigned ? std::to_string((int)value) : std::to_string(value);
    HWND c = Item(dialog, id);
    return c ? SetWindowTextA(c, s.c_str()) : FALSE;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    if (sim::ShouldFail("SendDlgItemMessageA")) { SetLastError(ERROR_CONTROL_ID_NOT_FOUND); return 0; }
    HWND c = Item(dialog, id);
    if (!c) return 0;
    return Send(c, message, wParam, lParam);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    if (sim::ShouldFail("CheckDlgButton")) { SetLastError(ERROR_CONTROL_ID_NOT_FOUND); return FALSE; }
    HWND c = Item(dialog, id);
    if (!c) return FALSE;
    Send(c, BM_SETCHECK, check, 0);
    // Success means that the control exists. A push button ignores BM_SETCHECK and still gives
    // TRUE.
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    /* Fails as for a control that is gone: read as unchecked. */
    if (sim::ShouldFail("IsDlgButtonChecked")) { SetLastError(ERROR_CONTROL_ID_NOT_FOUND); return 0; }
    HWND c = Item(dialog, id);
    if (!c) return 0;
    return (UINT)Send(c, BM_GETCHECK, 0, 0);
}

/* ==== Message boxes ======================================================= */

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    DWORD me = ThreadId();
    if (sim::ShouldFail("MessageBoxA")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    std::vector<int> answers = AnswersOf(style);
    // Refused before a window is made or a record written, so a style without known buttons leaves
    // no trace in ShownMessageBoxes.
    if (answers.empty()) {
        SetLastError(1438 /* ERROR_INVALID_MSGBOX_STYLE */);
        return 0;
    }
    if (owner && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::string body = text ? text : "";
    std::string title = caption ? caption : "Error";
    HWND box = CreateWin(Kind::Box, "#32770", title,
                         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 0, 0, 0, owner,
                         0, nullptr, nullptr);
    if (!box) return 0;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(box);
        w->boxStyle = style;
        w->answers = answers;
        w->modal = true;
    }
    bool built = CreateWin(Kind::Static, "STATIC", body, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                           0, 0, 0, 0, 0, box, STATIC_ID, nullptr, nullptr) != nullptr;
    // The default-button flag becomes a button index: MB_DEFBUTTON2 is 0x100, which gives 1, the
    // second button. If the index is past the last button, none gets the default style and
    // UserEnter falls back to the first answer.
    UINT def = (style & MB_DEFMASK) >> 8;
    // The loop stops at the first control that cannot be created; the half-built box is then
    // destroyed, and 0 tells the caller that nothing was shown.
    for (size_t i = 0; built && i < answers.size(); i++)
        built = CreateWin(Kind::Button, "BUTTON", AnswerText(answers[i]),
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                              (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                          0, 0, 0, 0, 0, box, answers[i], nullptr, nullptr) != nullptr;
    if (!built) {
        DestroyWindow(box);
        return 0;
    }
    size_t index;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(box);
        w->style |= WS_VISIBLE;
        // The answer is recorded as 0 while the box is open and replaced through this index at the
        // end, even if other boxes were shown in between.
        index = Boxes.size();
        Boxes.push_back({owner, body, title, style, 0, me, GetTickCount()});
    }
    if (style & MB_SETFOREGROUND) {
        /* The box puts itself in front; not a call of the program's. */
        SetActiveWindow(box);
    }
    BOOL ownerWasEnabled = FALSE;
    if (owner && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        ownerWasEnabled = TRUE;
    }
    int result = (int)RunModal(box);
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    if (IsWindow(box)) DestroyWindow(box);
    std::lock_guard<std::mutex> g(UserLock);
    if (index < Boxes.size()) Boxes[index].answer = result; /* a reset clears them */
    return result;
}

/* ==== Controls of the machine ============================================= */

namespace sim {

// Returns a copy made under the lock, so the caller can go through it while other threads open
// more boxes. The other record getters below work the same way.
std::vector<ShownBox> ShownMessageBoxes() {
    std::lock_guard<std::mutex> g(UserLock);
    return Boxes;
}

std::vector<ShownDialog> ShownDialogs() {
    std::lock_guard<std::mutex> g(UserLock);
    return Dialogs;
}

std::vector<std::string> UnexpectedUi() {
    std::lock_guard<std::mutex> g(UserLock);
    return Unexpected;
}

void ClearUnexpectedUi() {
    std::lock_guard<std::mutex> g(UserLock);
    Unexpected.clear();
}

std::vector<HWND> ActiveUis() {
    std::lock_guard<std::mutex> g(UserLock);
    return Modal;
}

// Copies the UI and its controls into plain values that stay valid after the window closes. For a
// handle that is no longer a window the view is empty with a null window, which is what callers
// such as Describe test for.
UiView ViewOf(HWND ui) {
    UiView v{};
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(ui);
    if (!w) return v;
    v.window = ui;
    v.isMessageBox = w->kind == Kind::Box;
    v.resourceId = w->resourceId;
    v.caption = w->text;
    // For a box this is the style passed to MessageBoxA, such as its type and icon flags, not the
    // style of its window.
    v.style = v.isMessageBox ? w->boxStyle : w->style;
    v.font = w->font;
    v.pointSize = w->pointSize;
    v.x = w->x;
    v.y = w->y;
    v.cx = w->cx;
    v.cy = w->cy;
    v.enabled = !(w->style & WS_DISABLED);
    v.answers = w->answers;
    for (HWND ch : w->children) {
        Window *c = FindWindowLocked(ch);
        if (!c) continue;
        ControlView cv{};
        cv.window = ch;
        cv.id = c->id;
        cv.className = c->className;
        cv.text = c->text;
        cv.style = c->style;
        cv.exStyle = c->exStyle;
        cv.x = c->x;
        cv.y = c->y;
        cv.cx = c->cx;
        cv.cy = c->cy;
        cv.enabled = !(c->style & WS_DISABLED);
        cv.visible = (c->style & WS_VISIBLE) != 0;
        cv.checked = c->check;
        cv.limit = c->limit;
        for (auto &col : c->columns) cv.columns.push_back(col.text);
        for (auto &it : c->items) cv.rows.push_back({it.cells, it.param, (it.state & kListItemSelected) != 0});
        if (v.isMessageBox && c->id == STATIC_ID) v.text = c->text;
        v.controls.push_back(cv);
    }
    return v;
}

std::string ControlText(HWND ui, int id) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *c = ChildLocked(ui, id);
    // A missing control reads as an empty text, so the result alone does not show that the control
    // exists.
    return c ? c->text : "";
}

bool ControlEnabled(HWND ui, int id) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *c = ChildLocked(ui, id);
    return c && !(c->style & WS_DISABLED);
}

int ControlChecked(HWND ui, int id) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *c = ChildLocked(ui, id);
    return c ? c->check : 0;
}

/* ---- The person's actions ------------------------------------------------ */

bool UserType(HWND ui, int id, const std::string &text) {
    HWND edit;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *c = ChildLocked(ui, id);
        // A person cannot type into a disabled or read-only edit, nor into a dialog that is
        // disabled while another UI is open over it.
        if (!c || c->kind != Kind::Edit || (c->style & (WS_DISABLED | ES_READONLY))) return false;
        Window *d = FindWindowLocked(ui);
        if (!d || (d->style & WS_DISABLED)) return false;
        edit = c->handle;
    }
    Focus(edit);
    bool full = false;
    {
        std::lock_guard<std::mutex> g(UserLock);
        // Looked up again: Focus runs without the lock, and handlers it sets off may have
        // destroyed the edit.
        Window *c = FindWindowLocked(edit);
        if (!c) return false;
        // Starts empty, so the typed text replaces what the edit held. Characters that ES_NUMBER
        // rejects do not count towards the limit: with a limit of 3, "12a45" becomes "124" and the
        // 5 sets full.
        std::string typed;
        for (char ch : text) {
            if ((c->style & ES_NUMBER) && !(ch >= '0' && ch <= '9')) continue;
            if ((int)typed.size() >= c->limit) {
                full = true;
                continue;
            }
            if (c->style & ES_UPPERCASE) ch = (char)toupper((unsigned char)ch);
            if (c->style & ES_LOWERCASE) ch = (char)tolower((unsigned char)ch);
            typed += ch;
        }
        c->text = typed;
        Touch(c);
    }
    // The notifications follow once the text is stored and the lock released, so a handler can
    // read the final text. They come once for the whole text, not for each character.
    if (full) Notify(edit, EN_MAXTEXT);
    Notify(edit, EN_UPDATE);
    Notify(edit, EN_CHANGE);
    return true;
}

bool UserClick(HWND ui, int id) {
    HWND button;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *d = FindWindowLocked(ui);
        Window *c = ChildLocked(ui, id);
        if (!d || !c || c->kind != Kind::Button || (c->style & WS_DISABLED) ||
            (d->style & WS_DISABLED))
            return false;
        // The auto types change their check before the command is sent, so the handler already
        // reads the new state. Plain check boxes and radio buttons are left for the dialog's
        // procedure to change.
        DWORD type = c->style & BS_TYPEMASK;
        if (type == BS_GROUPBOX) return false;
        if (type == BS_AUTOCHECKBOX) c->check = c->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        // Cycles through unchecked (0), checked (1) and indeterminate (2), then back to 0.
        if (type == BS_AUTO3STATE) c->check = (c->check + 1) % 3;
        if (type == BS_AUTORADIOBUTTON) {
            // The auto radio buttons of the dialog are treated as one group: all are cleared, then
            // the clicked one is set.
            for (HWND s : d->children)
                if (Window *o = FindWindowLocked(s))
                    if ((o->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON && o->kind == Kind::Button)
                        o->check = BST_UNCHECKED;
            c->check = BST_CHECKED;
        }
        Touch(c);
        button = c->handle;
    }
    Focus(button);
    Send(ui, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
    return true;
}

bool UserSetCheck(HWND ui, int id, bool checked) {
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *c = ChildLocked(ui, id);
        if (!c || c->kind != Kind::Button) return false;
        // No click is made when the state is already right, since a click would toggle it away and
        // send a command. The indeterminate state counts as not checked.
        if ((c->check == BST_CHECKED) == checked) return !(c->style & WS_DISABLED);
    }
    return UserClick(ui, id);
}

bool UserEnter(HWND ui) {
    int def = 0;
    bool box;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *d = FindWindowLocked(ui);
        if (!d) return false;
        box = d->kind == Kind::Box;
        for (HWND ch : d->children)
            if (Window *c = FindWindowLocked(ch))
                if (c->kind == Kind::Button && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                    def = c->id;
                    break;
                }
        // Without a default button a box takes its first answer and a dialog takes IDOK, even if
        // it has no such control.
        if (!def && box && !d->answers.empty()) def = d->answers.front();
        if (!def) def = IDOK;
    }
    if (box) return UserAnswer(ui, def);
    HWND b = Item(ui, def);
    // A disabled default button blocks the key and the caller gets false. A button that does not
    // exist does not block it: the command goes out with a null handle.
    if (b && !IsWindowEnabled(b)) return false;
    Send(ui, WM_COMMAND, MAKEWPARAM(def, BN_CLICKED), (LPARAM)b);
    return true;
}

bool UserEscape(HWND ui) {
    std::vector<int> answers;
    bool box;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *d = FindWindowLocked(ui);
        if (!d) return false;
        box = d->kind == Kind::Box;
        answers = d->answers;
    }
    if (box) {
        int a = EscapeAnswer(answers);
        return a ? UserAnswer(ui, a) : false;
    }
    HWND b = Item(ui, IDCANCEL);
    if (b && !IsWindowEnabled(b)) return false;
    Send(ui, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)b);
    return true;
}

bool UserCloseBox(HWND ui) {
    bool box;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *d = FindWindowLocked(ui);
        // Without a system menu there is no close box to click.
        if (!d || !(d->style & WS_SYSMENU)) return false;
        box = d->kind == Kind::Box;
    }
    if (box) return UserEscape(ui);
    // The dialog's procedure sees WM_CLOSE first; if it does not handle it, DefDlgProcA turns it
    // into a Cancel command.
    Send(ui, WM_CLOSE, 0, 0);
    return true;
}

bool UserAnswer(HWND box, int answer) {
    HWND b;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *d = FindWindowLocked(box);
        if (!d || d->kind != Kind::Box) return false;
        // Only an answer the box offers can be given; anything else returns false and leaves the
        // box open.
        if (std::find(d->answers.begin(), d->answers.end(), answer) == d->answers.end()) return false;
        Window *c = ChildLocked(box, answer);
        b = c ? c->handle : nullptr;
    }
    Send(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), (LPARAM)b);
    return true;
}

} // namespace sim

/* The fault points of this file (see faults.h). */
namespace {
// Lists the names this file passes to ShouldFail. A new fault point must be added here too, since
// arming a name that no list has fails the running test.
const sim::FaultPointList DialogPoints({"DialogBoxParamA", "MessageBoxA", "EndDialog", "GetDlgItem",
                                        "GetDlgItemTextA", "SetDlgItemTextA", "SendDlgItemMessageA",
                                        "CheckDlgButton", "IsDlgButtonChecked"});
} // namespace
