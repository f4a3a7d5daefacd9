/*
 * windows.cpp - the host window manager's windows: their making with the
 * built-in classes, their long values, texts and state, focus and
 * foreground, the end of a thread's windows, the machine reset, and the
 * logs of MessageBeep, WinHelpA, SetForegroundWindow, SetWindowPos and
 * InvalidateRect.  The queues are in queues.cpp, the timers and hooks in
 * timers_hooks.cpp.
 *
 * A window belongs to the thread that made it; when a thread ends, its
 * windows go with it, and with each window its timers, its posted
 * messages and the messages sent to it that were not yet taken.
 */
#include "wm_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>

#include "faults.h"
#include "sim_machine.h"
#include "sim_user.h"
#include "sim_kernel.h"

namespace user32 {

// Not recursive. Functions with Locked in their name expect the caller to hold it, and it must be
// released before a window procedure or hook runs, because those call functions that take it
// again.
std::mutex UserLock;
WakeCondition UserWake;

std::map<HWND, std::unique_ptr<Window>> Windows;  /* guarded by UserLock */
/* Window handles, lowest free first (guarded by UserLock): Windows 95/98
 * keeps them as small offsets in one table without a use count, so a
 * destroyed window's value names the next window made. */
sim::HandleValues WindowValues(0x10004, 4, 0x10010);
// This and the state below is also read and changed under UserLock in this file.
std::map<DWORD, Queue> Queues;
std::vector<Timer> Timers;
UINT_PTR NextTimerId = 1;
std::vector<Hook> Hooks;                          /* newest first */
uintptr_t NextHook = 0x5000;
HWND Foreground = nullptr;
std::vector<UINT> Beeps;
std::vector<sim::HelpCall> Helps;
bool HelpFails = false;
std::vector<sim::ForegroundCall> ForegroundLog;
std::vector<sim::WindowPosCall> PosLog;
std::vector<HWND> InvalidateLog;




namespace {

void CleanupThread(DWORD tid);

/* Ends the thread's share of the window manager when the thread ends. */
struct ThreadGuard {
    // Stays 0 until the thread first calls ThreadId, so a thread that never did so has nothing to
    // clean up.
    DWORD tid = 0;
    ~ThreadGuard() {
        if (tid) CleanupThread(tid);
    }
};
// One per thread; its destructor is what runs CleanupThread as the thread exits.
thread_local ThreadGuard Guard;

/* Wakes every waiting thread when a test moves the clock. */
void EnsureClockListener() {
    static std::once_flag once;
    // Once per process is enough, because the machine reset does not take the listener away in
    // ResetCore.
    std::call_once(once, [] {
        sim::AddClockListener([] {
            // Taking the lock before the notify means a thread that has checked its condition
            // under UserLock but is not yet asleep can't miss the wake. Code that moves the clock
            // must therefore not hold UserLock.
            std::lock_guard<std::mutex> g(UserLock);
            UserWake.notify_all();
        });
    });
}

} // namespace

// Tells whether h lies anywhere below parent, by climbing the parent links. A window is not its
// own child, and the climb ends at the first window without WS_CHILD, so an owned popup does not
// count as a child of its owner.
bool IsChildLocked(HWND parent, HWND h) {
    // The limit of 64 steps ends the walk even if parent links should form a ring.
    for (int depth = 0; h && depth < 64; depth++) {
        auto it = Windows.find(h);
        if (it == Windows.end() || !(it->second->style & WS_CHILD)) return false;
        h = it->second->parent;
        if (h == parent) return true;
    }
    return false;
}

// Climbs from a control to the window that holds it. A popup stops the climb although it has an
// owner in its parent field, and a handle not in the table is returned as it is.
HWND TopLevelLocked(HWND h) {
    for (int depth = 0; depth < 64; depth++) {
        Window *w = FindWindowLocked(h);
        if (!w || !(w->style & WS_CHILD) || !w->parent) return h;
        h = w->parent;
    }
    return h;
}

// Takes out what still refers to the handle before the value is given back, since the next window
// made may receive the same value. It sends no messages; DestroyTree does that before calling it.
// The caller holds UserLock.
void RemoveWindowLocked(HWND h) {
    Window *w = FindWindowLocked(h);
    if (!w) return;
    if (Window *p = FindWindowLocked(w->parent)) {
        auto &c = p->children;
        c.erase(std::remove(c.begin(), c.end(), h), c.end());
        Touch(p);
    }
    Timers.erase(std::remove_if(Timers.begin(), Timers.end(),
                                [h](const Timer &t) { return t.window == h; }),
                 Timers.end());
    // Every thread's queue is searched, so none keeps the window as its focus or a posted message
    // for it. Otherwise a later window with the same handle could receive them.
    for (auto &q : Queues) {
        auto &pq = q.second.posted;
        pq.erase(std::remove_if(pq.begin(), pq.end(), [h](const MSG &m) { return m.hwnd == h; }),
                 pq.end());
        if (q.second.focus == h) q.second.focus = nullptr;
    }
    // Selects by window, with no thread given; CleanupThread makes the opposite call, with no
    // window and a thread id.
    FailSendsLocked(h, 0);
    if (Foreground == h) Foreground = nullptr;
    // Frees the Window, so w must not be used from here on.
    Windows.erase(h);
    WindowValues.Give((uintptr_t)h);
    UserWake.notify_all();
}

namespace {

void CleanupThread(DWORD tid) {
    std::lock_guard<std::mutex> g(UserLock);
    // The handles are collected first because RemoveWindowLocked erases from Windows, which would
    // break a loop running over that map.
    std::vector<HWND> mine;
    for (auto &w : Windows)
        if (w.second->thread == tid) mine.push_back(w.first);
    for (HWND h : mine) RemoveWindowLocked(h);
    // Removing the windows has already removed their timers; this takes the thread timers, which
    // have no window.
    Timers.erase(std::remove_if(Timers.begin(), Timers.end(),
                                [tid](const Timer &t) { return t.thread == tid; }),
                 Timers.end());
    Hooks.erase(std::remove_if(Hooks.begin(), Hooks.end(),
                               [tid](const Hook &k) { return k.thread == tid; }),
                Hooks.end());
    FailSendsLocked(nullptr, tid);
    Queues.erase(tid);
    UserWake.notify_all();
}

/* The window procedure of a built-in class (GWL_WNDPROC of a new window,
 * which a program may replace to subclass it). */
WNDPROC ClassProc(Kind kind) {
    switch (kind) {
    case Kind::Dialog: return DialogWindowProc;
    case Kind::Box: return BoxWindowProc;
    case Kind::Button: return ButtonProc;
    case Kind::Edit: return EditProc;
    case Kind::Static: return StaticProc;
    // The procedure comes from the registration, so it is null until there is one. CallWindow
    // passes the messages of a window with a null procedure to DefWindowProcA.
    case Kind::ListView: return RegisteredListView() ? RegisteredListView()->proc : nullptr;
    case Kind::Generic: break;
    }
    return nullptr;
}

} // namespace

// Returns the caller's thread id and, on the first call, arms the cleanup for this thread. Code
// that gives a thread windows must get the id here rather than from GetCurrentThreadId, or the
// windows would outlive the thread.
DWORD ThreadId() {
    if (!Guard.tid) {
        Guard.tid = GetCurrentThreadId();
        EnsureClockListener();
    }
    return Guard.tid;
}

// The pointer is good only while UserLock is held, as another thread may remove the window once it
// is released. The result is null for an unknown handle.
Window *FindWindowLocked(HWND h) {
    auto it = Windows.find(h);
    return it == Windows.end() ? nullptr : it->second.get();
}

// Raises the count of the window and of its direct parent only, so a change in a control shows on
// its dialog but not on the dialog's owner.
void Touch(Window *w) {
    w->revision++;
    if (Window *p = FindWindowLocked(w->parent)) p->revision++;
}

// Makes the window in two steps: it enters the finished record in the table under the lock, then
// asks the CBT hooks with the lock released. A null result means that a hook refused.
HWND CreateWin(Kind kind, const std::string &cls, const std::string &text, DWORD style,
               DWORD exStyle, int x, int y, int cx, int cy, HWND parent, int id,
               HINSTANCE instance, LPVOID createParam) {
    DWORD me = ThreadId();
    HWND h;
    {
        std::lock_guard<std::mutex> g(UserLock);
        auto w = std::make_unique<Window>();
        h = (HWND)WindowValues.Take();
        w->handle = h;
        w->thread = me;
        w->parent = parent;
        w->kind = kind;
        w->id = id;
        w->className = cls;
        w->text = text;
        w->style = style;
        w->exStyle = exStyle;
        w->x = x;
        w->y = y;
        w->cx = cx;
        w->cy = cy;
        w->instance = instance;
        // Set before the hook runs, so that a hook which subclasses the window finds the original
        // procedure to chain to.
        w->wndProc = ClassProc(kind);
        Windows[h] = std::move(w);
        // Only true children join the parent's list. A popup keeps its owner in the parent field
        // alone, where DestroyTree still finds it.
        if (style & WS_CHILD)
            if (Window *p = FindWindowLocked(parent)) {
                p->children.push_back(h);
                Touch(p);
            }
        QueueOf(me);
    }
    // The record borrows text and cls and lives only for the hook call. Changes that a hook makes
    // to it are not carried back to the window.
    CREATESTRUCTA cs{createParam, instance, (HMENU)(intptr_t)id, parent, cy, cx, y, x,
                     (LONG)style, text.c_str(), cls.c_str(), exStyle};
    CBT_CREATEWNDA cbt{&cs, HWND_TOP};
    if (RunCbt(HCBT_CREATEWND, (WPARAM)h, (LPARAM)&cbt) != 0) {
        std::lock_guard<std::mutex> g(UserLock);
        // The refused window leaves without WM_DESTROY or WM_NCDESTROY.
        RemoveWindowLocked(h);
        return nullptr;
    }
    return h;
}

// Runs the window's procedure on the calling thread, whichever thread owns the window. The
// procedure's address is copied under the lock and called after its release, since even
// DefWindowProcA takes UserLock. A window that is gone answers 0.
LRESULT CallWindow(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    WNDPROC proc;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(h);
        if (!w) return 0;
        proc = w->wndProc;
    }
    return proc ? proc(h, msg, wp, lp) : DefWindowProcA(h, msg, wp, lp);
}

void ResetCore() {
    std::lock_guard<std::mutex> g(UserLock);
    Windows.clear();
    WindowValues.Reset();
    for (auto &q : Queues) {
        // Marked done before the queue is dropped, so that a sender woken by the notify below
        // finds its message finished and does not wait on.
        for (auto &s : q.second.sent) s->done = true;
        // The queue is emptied in place and its map entry kept, so references to it stay valid.
        q.second = Queue();
    }
    Timers.clear();
    Hooks.clear();
    Foreground = nullptr;
    Beeps.clear();
    Helps.clear();
    HelpFails = false;
    ForegroundLog.clear();
    PosLog.clear();
    InvalidateLog.clear();
    UserWake.notify_all();
}

/* The list-view class as comctl32 registered it (see user_internal.h);
 * a machine reset is a fresh process: nothing registered. */
namespace {
// Atomic because CreateWindowExA checks the registration without holding UserLock.
std::atomic<const ListViewClass *> ListView{nullptr};
} // namespace

// Keeps the address, not a copy, so cls must live as long as the registration; a temporary would
// leave a dangling pointer.
void RegisterListViewClass(const ListViewClass &cls) { ListView = &cls; }
const ListViewClass *RegisteredListView() { return ListView.load(); }
bool ClassRegistered(Kind kind) { return kind != Kind::ListView || ListView.load(); }

namespace {
// Its one static object registers the reset while the program's statics are set up, so no call
// from elsewhere is needed.
struct Registrar {
    Registrar() {
        sim::RegisterReset([] {
            ListView = nullptr;
            ResetCore();
            ResetScript();
            ResetResourcesState();
        });
    }
} TheRegistrar;
} // namespace

} // namespace user32

using namespace user32;

/* ==== Windows ============================================================= */

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, LPVOID param) {
    // The fault is tested before anything else, so a forced failure makes no window and runs no
    // hook.
    if (sim::ShouldFail("CreateWindowExA")) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
    // A class given as an atom becomes an empty name, matches none of the names below and is
    // refused as an unknown class.
    std::string cls = className && !IS_INTRESOURCE(className) ? className : "";
    std::string up = cls;
    // Only the copy used for matching is upper-cased; the window keeps the caller's spelling. The
    // cast is needed because toupper is undefined for negative char values.
    for (auto &c : up) c = (char)toupper((unsigned char)c);
    Kind kind;
    if (up == "BUTTON") kind = Kind::Button;
    else if (up == "EDIT") kind = Kind::Edit;
    else if (up == "STATIC") kind = Kind::Static;
    else if (up == "SYSLISTVIEW32") kind = Kind::ListView;
    else kind = Kind::Generic;
    if (kind == Kind::Generic || !ClassRegistered(kind)) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if (parent) {
        // The lock covers just this check and is released at the end of the block, because
        // CreateWin takes it itself.
        std::lock_guard<std::mutex> g(UserLock);
        if (!FindWindowLocked(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    // For a child, the menu argument carries the control id. For other windows it is ignored and
    // the id is 0.
    int id = (style & WS_CHILD) ? (int)(intptr_t)menu : 0;
    return CreateWin(kind, cls, windowName ? windowName : "", style, exStyle, x, y, width,
                     height, parent, id, instance, param);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETTEXT: {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(window);
        if (!w) return FALSE;
        // The text is copied, so the sender may free its buffer afterwards. A null lParam clears
        // the text.
        w->text = lParam ? (const char *)lParam : "";
        Touch(w);
        return TRUE;
    }
    case WM_GETTEXT: {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(window);
        char *buf = (char *)lParam;
        // The zero test must come before the subtraction below, where 0 - 1 would wrap to a huge
        // size. With the text "Hello" and wParam 4, n is 3: "Hel" and a null are written, and 3 is
        // returned.
        if (!w || !buf || wParam == 0) return 0;
        size_t n = std::min(w->text.size(), (size_t)wParam - 1);
        memcpy(buf, w->text.data(), n);
        buf[n] = 0;
        return (LRESULT)n;
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(window);
        return w ? (LRESULT)w->text.size() : 0;
    }
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    default:
        return 0;
    }
}

namespace {
// Destroys a window and all that name it as parent, owned popups included. The window hears
// WM_DESTROY first, then everything below it goes completely, then it hears WM_NCDESTROY and
// leaves the table. It is therefore still a valid handle while its children are destroyed.
void DestroyTree(HWND h) {
    CallWindow(h, WM_DESTROY, 0, 0);
    // A separate list is needed because each destruction changes Windows, and because the lock
    // must be free while procedures run.
    std::vector<HWND> below;
    {
        std::lock_guard<std::mutex> g(UserLock);
        for (auto &w : Windows)
            if (w.second->parent == h) below.push_back(w.first);
    }
    for (HWND c : below) DestroyTree(c);
    CallWindow(h, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> g(UserLock);
    RemoveWindowLocked(h);
}
} // namespace

BOOL DestroyWindow(HWND window) {
    DWORD me = ThreadId();
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Only the owning thread may destroy a window, so its procedure hears the destroy messages
        // on its own thread.
        if (w->thread != me) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    // The hooks are asked once, for the window named in the call and not for those below it. A
    // refusal leaves everything in place and sets no last error here.
    if (RunCbt(HCBT_DESTROYWND, (WPARAM)window, 0) != 0) return FALSE;
    DestroyTree(window);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    // The desktop has a handle but no entry in the table, so it needs its own answer.
    if (window == DesktopWindow) return TRUE;
    std::lock_guard<std::mutex> g(UserLock);
    return FindWindowLocked(window) ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // May be the owner of a popup as well as the parent of a child. Null without a last error set
    // means the window has neither.
    return w->parent;
}

HWND GetDesktopWindow(void) { return DesktopWindow; }

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    // For an unknown window *processId is left as it was.
    if (!w) return 0;
    if (processId) *processId = GetCurrentProcessId();
    return w->thread;
}

LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value) {
    if (sim::ShouldFail("SetWindowLongA")) { SetLastError(ERROR_INVALID_WINDOW_HANDLE); return 0; }
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    bool dialog = w->kind == Kind::Dialog;
    switch (index) {
    case GWL_USERDATA: old = w->userData; w->userData = value; break;
    // The style is unsigned, so on a 64-bit host it widens without a sign: a WS_POPUP window gives
    // a positive number.
    case GWL_STYLE: old = (LONG_PTR)w->style; w->style = (DWORD)value; Touch(w); break;
    case GWL_EXSTYLE: old = (LONG_PTR)w->exStyle; w->exStyle = (DWORD)value; break;
    case GWL_ID: old = w->id; w->id = (int)value; break;
    // The next CallWindow uses the new procedure. A subclass must keep the returned one to pass on
    // messages it does not handle.
    case GWL_WNDPROC: old = (LONG_PTR)w->wndProc; w->wndProc = (WNDPROC)value; break;
    default:
        // The DWL indexes mean something only on a dialog; on any other kind 0, 4 and 8 fall
        // through to ERROR_INVALID_INDEX.
        if (dialog && index == DWL_MSGRESULT) { old = w->msgResult; w->msgResult = value; break; }
        if (dialog && index == DWL_DLGPROC) { old = (LONG_PTR)w->dlgProc; w->dlgProc = (DLGPROC)value; break; }
        if (dialog && index == DWL_USER) { old = w->dlgUser; w->dlgUser = value; break; }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return old;
}

LONG_PTR GetWindowLongA(HWND window, int index) {
    if (sim::ShouldFail("GetWindowLongA")) { SetLastError(ERROR_INVALID_WINDOW_HANDLE); return 0; }
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    bool dialog = w->kind == Kind::Dialog;
    switch (index) {
    case GWL_USERDATA: return w->userData;
    case GWL_STYLE: return (LONG_PTR)w->style;
    case GWL_EXSTYLE: return (LONG_PTR)w->exStyle;
    case GWL_ID: return w->id;
    case GWL_HWNDPARENT: return (LONG_PTR)w->parent;
    case GWL_HINSTANCE: return (LONG_PTR)w->instance;
    case GWL_WNDPROC: return (LONG_PTR)w->wndProc;
    default:
        if (dialog && index == DWL_MSGRESULT) return w->msgResult;
        if (dialog && index == DWL_DLGPROC) return (LONG_PTR)w->dlgProc;
        if (dialog && index == DWL_USER) return w->dlgUser;
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    return SetWindowLongA(window, index, value);
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) { return GetWindowLongA(window, index); }

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Goes out as a message, so a subclassed procedure sees the change. No lock is held at this
    // point, as IsWindow has released it.
    return (BOOL)Send(window, WM_SETTEXT, 0, (LPARAM)(text ? text : ""));
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    // Cleared before the window is checked, so that the caller has an empty string on failure too.
    buffer[0] = 0;
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Reads the stored text directly, without WM_GETTEXT, so a subclassed procedure is not asked.
    // A size of 1 leaves room only for the null and returns 0.
    size_t n = std::min(w->text.size(), (size_t)size - 1);
    memcpy(buffer, w->text.data(), n);
    buffer[n] = 0;
    return (int)n;
}

int GetWindowTextLengthA(HWND window) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    return w ? (int)w->text.size() : 0;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
    if (enable) w->style &= ~(DWORD)WS_DISABLED;
    else w->style |= WS_DISABLED;
    // A disabled window can't keep the focus, whichever thread's queue holds it. Enabling the
    // window again does not bring the focus back.
    if (!enable)
        for (auto &q : Queues)
            if (q.second.focus == window) q.second.focus = nullptr;
    Touch(w);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND window, int command) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    if (!w) return FALSE;
    BOOL was = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    if (command == SW_HIDE) w->style &= ~(DWORD)WS_VISIBLE;
    else w->style |= WS_VISIBLE;
    Touch(w);
    return was;
}

BOOL IsWindowVisible(HWND window) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    return w && (w->style & WS_VISIBLE) ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    if (sim::ShouldFail("SetWindowPos")) { SetLastError(ERROR_INVALID_WINDOW_HANDLE); return FALSE; }
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Recorded once the window is known to exist, so calls on unknown windows and forced failures
    // do not appear in the log.
    PosLog.push_back({window, insertAfter, flags});
    if (!(flags & SWP_NOMOVE)) { w->x = x; w->y = y; }
    if (!(flags & SWP_NOSIZE)) { w->cx = cx; w->cy = cy; }
    // Only the two topmost positions have an effect; HWND_TOP and HWND_BOTTOM change nothing in
    // the window.
    if (!(flags & SWP_NOZORDER)) {
        if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
        else if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~(DWORD)WS_EX_TOPMOST;
    }
    if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    // Comes after the show flag, so hiding wins when both are given.
    if (flags & SWP_HIDEWINDOW) w->style &= ~(DWORD)WS_VISIBLE;
    Touch(w);
    return TRUE;
}

HWND SetFocus(HWND window) {
    if (sim::ShouldFail("SetFocus")) { SetLastError(ERROR_INVALID_WINDOW_HANDLE); return nullptr; }
    // Focus does the work without a fault point, so code that calls it directly is not hit by a
    // forced SetFocus failure.
    return user32::Focus(window);
}

// Focus is kept per thread and moved only in the caller's own queue. Null is returned both when
// nothing had the focus and when the call is refused, so the result alone does not show success.
HWND user32::Focus(HWND window) {
    DWORD me = ThreadId();
    std::lock_guard<std::mutex> g(UserLock);
    Queue &q = QueueOf(me);
    HWND old = q.focus;
    if (!window) {
        q.focus = nullptr;
        return old;
    }
    Window *w = FindWindowLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // A window of another thread is refused and the present focus stays; no last error is set.
    if (w->thread != me) return nullptr;
    q.focus = window;
    Touch(w);
    return old;
}

HWND GetFocus(void) {
    DWORD me = ThreadId();
    std::lock_guard<std::mutex> g(UserLock);
    return QueueOf(me).focus;
}

BOOL SetForegroundWindow(HWND window) {
    if (sim::ShouldFail("SetForegroundWindow")) return FALSE;   /* refused, no last error */
    std::lock_guard<std::mutex> g(UserLock);
    if (!FindWindowLocked(window)) return FALSE;
    // The log keeps the window asked for, while Foreground gets its top-level window: a call on a
    // button logs the button and brings its dialog forward.
    ForegroundLog.push_back({window, GetTickCount()});
    Foreground = TopLevelLocked(window);
    return TRUE;
}

HWND GetForegroundWindow(void) {
    std::lock_guard<std::mutex> g(UserLock);
    return Foreground;
}

HWND SetActiveWindow(HWND window) {
    std::lock_guard<std::mutex> g(UserLock);
    if (!FindWindowLocked(window)) return nullptr;
    // Shares the one Foreground value with SetForegroundWindow, but leaves no entry in
    // ForegroundLog.
    HWND old = Foreground;
    Foreground = TopLevelLocked(window);
    return old;
}

BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase) {
    if (sim::ShouldFail("InvalidateRect")) { SetLastError(ERROR_INVALID_WINDOW_HANDLE); return FALSE; }
    std::lock_guard<std::mutex> g(UserLock);
    // Logged before the handle is looked up, so null and unknown windows appear in the log too.
    InvalidateLog.push_back(window);
    if (!window) return TRUE;
    Window *w = FindWindowLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->invalidations++;
    Touch(w);
    return TRUE;
}

// Paints nothing; the result only tells whether the window exists.
BOOL UpdateWindow(HWND window) { return IsWindow(window); }

BOOL MessageBeep(UINT type) {
    if (sim::ShouldFail("MessageBeep")) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return FALSE; }
    std::lock_guard<std::mutex> g(UserLock);
    Beeps.push_back(type);
    return TRUE;
}

BOOL WinHelpA(HWND window, LPCSTR helpFile, UINT command, ULONG_PTR data) {
    if (sim::ShouldFail("WinHelpA")) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return FALSE; }
    std::lock_guard<std::mutex> g(UserLock);
    std::string text = helpFile ? helpFile : "";
    size_t window_at = text.find('>');
    // Splits the name at the first '>': "app.hlp>main" is recorded whole and as "app.hlp" and
    // "main". Without a '>' the position is npos, so substr takes the whole text and the window
    // name is empty.
    Helps.push_back({window, text, command, data, text.substr(0, window_at),
                     window_at == std::string::npos ? "" : text.substr(window_at + 1)});
    // A failure set by FailWinHelp still leaves the call in the log, whereas one from ShouldFail
    // returns before it is recorded.
    return HelpFails ? FALSE : TRUE;
}

/* ==== Controls of the machine ============================================= */

namespace sim {

std::vector<UINT> MessageBeeps() {
    std::lock_guard<std::mutex> g(UserLock);
    // Returns a copy made under the lock, as the other log readers do, so a test can go through it
    // while other threads add entries.
    return Beeps;
}

std::vector<HelpCall> HelpCalls() {
    std::lock_guard<std::mutex> g(UserLock);
    return Helps;
}

void FailWinHelp(bool fail) {
    std::lock_guard<std::mutex> g(UserLock);
    // Stays in force for all later calls until it is switched off or the machine is reset.
    HelpFails = fail;
}

std::vector<ForegroundCall> ForegroundCalls() {
    std::lock_guard<std::mutex> g(UserLock);
    return ForegroundLog;
}

std::vector<WindowPosCall> SetWindowPosCalls() {
    std::lock_guard<std::mutex> g(UserLock);
    return PosLog;
}

std::vector<HWND> InvalidateCalls() {
    std::lock_guard<std::mutex> g(UserLock);
    return InvalidateLog;
}

int LiveWindows() {
    std::lock_guard<std::mutex> g(UserLock);
    // Counts the windows of all threads, controls included, so a dialog with three controls adds
    // four.
    return (int)Windows.size();
}

} // namespace sim

/* The fault points of this file (see faults.h). */
namespace {
// Each name must match the string passed to ShouldFail letter for letter, so a new fault point
// needs both.
const sim::FaultPointList WindowPoints({"CreateWindowExA", "SetTimer", "KillTimer", "SetWindowsHookExA",
                                        "SendMessageA", "SetWindowLongA", "GetWindowLongA",
                                        "SetWindowPos", "SetFocus", "SetForegroundWindow",
                                        "InvalidateRect", "MessageBeep", "WinHelpA",
                                        "UnhookWindowsHookEx"});
} // namespace
