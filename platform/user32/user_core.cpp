/*
 * user_core.cpp - the host window manager's core: windows and their
 * long values, one message queue per thread, posted and sent messages,
 * timers, CBT hooks, focus and foreground, and the logs of MessageBeep,
 * WinHelpA, SetForegroundWindow, SetWindowPos and InvalidateRect.
 *
 * A message sent to a window of another thread waits in that thread's
 * queue until the thread pumps (PeekMessageA, GetMessageA, a modal loop,
 * or a SendMessageA of its own); it fails with 0 when the window is
 * destroyed, or its thread ends, before the message was taken.  A timer is
 * due once the machine's clock has reached its due time; WM_TIMER is made
 * only when the owning thread looks at its queue, and then the timer is due
 * again one period later.  A window's timers run on the window's thread and
 * go away with the window; when a thread ends, its windows, timers and
 * hooks go with it.
 */
#include "user_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>

#include "faults.h"
#include "handle_values.h"
#include "idle.h"
#include "sim_machine.h"
#include "sim_user.h"
#include "sim_kernel.h"

namespace ktxuser {

// Guards the windows, queues, timers, hooks and logs below. It is not recursive, so window
// procedures, hook procedures and timer procedures are called with it released; they call back
// into functions that take it again.
std::mutex UserLock;
// One condition serves every waiting thread, whatever it waits for. A change is therefore
// announced with notify_all, and a woken thread must check its own state again.
WakeCondition UserWake;

namespace {

// One message between two threads, shared by the sender and the owner's queue. It goes from queued
// to taken to done; done without taken means that it failed, and the result is then still 0. The
// result is written before done, both under UserLock, and read only once done is set.
struct Sent {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool taken = false;  /* the owner is running the window procedure */
    bool done = false;
};

// What one thread has to process. Quit is a flag and not a posted message, so WM_QUIT comes after
// everything posted, and several PostQuitMessage calls before it is taken give one WM_QUIT with
// the last code. Timers are kept apart, in Timers.
struct Queue {
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    HWND focus = nullptr;
    bool quit = false;
    int quitCode = 0;
};

struct Timer {
    HWND window;      /* NULL for a thread timer */
    UINT_PTR id;
    // At least USER_TIMER_MINIMUM, as SetTimer raises smaller values; PeekCore divides by it and
    // relies on its not being 0.
    UINT elapse;
    TIMERPROC proc;
    uint64_t due;     /* sim::ClockMs at which it is due */
    DWORD thread;
};

struct Hook {
    HHOOK handle;
    int type;
    HOOKPROC proc;
    DWORD thread;     /* 0: every thread */
};

/* One CBT call in progress on this thread: the chain it runs and where. */
struct HookFrame {
    // Handles rather than iterators or procedures, so a hook removed while the chain runs is
    // noticed by looking its handle up again.
    std::vector<HHOOK> chain;
    // Position of the hook now running; CallNextHookEx goes on from index + 1.
    size_t index;
};

std::map<HWND, std::unique_ptr<Window>> Windows;  /* guarded by UserLock */
/* Window handles, lowest free first (guarded by UserLock): Windows 95/98
 * keeps them as small offsets in one table without a use count, so a
 * destroyed window's value names the next window made. */
sim::HandleValues WindowValues(0x10004, 4, 0x10010);
// An entry is made by QueueOf at first use. PostThreadMessageA takes the presence of an entry as
// the sign that the thread can receive messages.
std::map<DWORD, Queue> Queues;
std::vector<Timer> Timers;
// Numbers timers without a window only; a window's timer keeps the id its caller gave.
UINT_PTR NextTimerId = 1;
std::vector<Hook> Hooks;                          /* newest first */
// Raised by 4 before each use, so the first handle is 0x5004. ResetCore leaves it alone, so a hook
// handle kept from before a reset does not name a newer hook.
uintptr_t NextHook = 0x5000;
// Set through TopLevelLocked, so a child window passed by a caller is replaced by the window at
// the top of its chain.
HWND Foreground = nullptr;
std::vector<UINT> Beeps;
std::vector<sim::HelpCall> Helps;
bool HelpFails = false;
std::vector<sim::ForegroundCall> ForegroundLog;
std::vector<sim::WindowPosCall> PosLog;
std::vector<HWND> InvalidateLog;

// A stack, because a hook procedure may create or destroy windows and so start another CBT call
// before the first has ended.
thread_local std::vector<HookFrame> HookFrames;   /* this thread's CBT calls */

const HWND DesktopWindow = (HWND)(uintptr_t)0x10010;
constexpr UINT USER_TIMER_MINIMUM = 10;

void CleanupThread(DWORD tid);

/* Ends the thread's share of the window manager when the thread ends. */
struct ThreadGuard {
    // 0 until the thread first calls ThreadId, and then the destructor has nothing to clean up.
    DWORD tid = 0;
    ~ThreadGuard() {
        if (tid) CleanupThread(tid);
    }
};
thread_local ThreadGuard Guard;

/* Wakes every waiting thread when a test moves the clock. */
void EnsureClockListener() {
    static std::once_flag once;
    // The listener wakes all threads, so one for the whole process is enough, however many threads
    // come through here.
    std::call_once(once, [] {
        sim::AddClockListener([] {
            // A waiter checks the clock and goes to sleep under this lock. Taking it here means
            // that the waiter either sees the new time in its check or is already asleep and gets
            // the wake.
            std::lock_guard<std::mutex> g(UserLock);
            UserWake.notify_all();
        });
    });
}

// Makes an empty queue when the thread has none yet; UserLock must be held. Code that must not
// create one uses Queues.find instead.
Queue &QueueOf(DWORD tid) { return Queues[tid]; }

// Climbs from h through its parents as long as each window has WS_CHILD, so an owned popup does
// not count as a child and a window is not its own child. The limit of 64 levels ends the walk
// should the parents form a ring.
bool IsChildLocked(HWND parent, HWND h) {
    for (int depth = 0; h && depth < 64; depth++) {
        auto it = Windows.find(h);
        if (it == Windows.end() || !(it->second->style & WS_CHILD)) return false;
        h = it->second->parent;
        if (h == parent) return true;
    }
    return false;
}

// Climbs until a window has no WS_CHILD or no parent. A handle that names no window is returned as
// it is.
HWND TopLevelLocked(HWND h) {
    for (int depth = 0; depth < 64; depth++) {
        Window *w = FindWindowLocked(h);
        if (!w || !(w->style & WS_CHILD) || !w->parent) return h;
        h = w->parent;
    }
    return h;
}

/* Fails every untaken message sent to the window (or, with h NULL, to any
 * window of the thread tid). */
void FailSendsLocked(HWND h, DWORD tid) {
    for (auto &q : Queues) {
        auto &dq = q.second.sent;
        for (auto it = dq.begin(); it != dq.end();) {
            Sent &s = **it;
            // A taken message has left the queue in the same locked step that marked it, so its
            // sender goes on waiting for the real answer even if the window is destroyed while its
            // procedure runs.
            if (!s.taken && (h ? s.window == h : q.first == tid)) {
                // The sender is not woken here; the callers call notify_all once all their changes
                // are made.
                s.done = true;
                s.result = 0;
                it = dq.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Drops every trace of the window without sending it any message; WM_DESTROY and WM_NCDESTROY are
// the business of DestroyTree. Does nothing for an unknown handle, so a second removal does no
// harm. UserLock must be held, and Window pointers to h are invalid afterwards.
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
    for (auto &q : Queues) {
        auto &pq = q.second.posted;
        pq.erase(std::remove_if(pq.begin(), pq.end(), [h](const MSG &m) { return m.hwnd == h; }),
                 pq.end());
        if (q.second.focus == h) q.second.focus = nullptr;
    }
    FailSendsLocked(h, 0);
    if (Foreground == h) Foreground = nullptr;
    Windows.erase(h);
    // Given back last: the value may name the next window made, and a timer, posted message or
    // focus still holding it would then reach that window.
    WindowValues.Give((uintptr_t)h);
    UserWake.notify_all();
}

// Runs from the thread_local destructor as the thread ends, so its windows vanish without
// WM_DESTROY; no window procedure is called here.
void CleanupThread(DWORD tid) {
    std::lock_guard<std::mutex> g(UserLock);
    // The handles are collected first because RemoveWindowLocked erases from Windows, which would
    // invalidate the iterator of a loop over it.
    std::vector<HWND> mine;
    for (auto &w : Windows)
        if (w.second->thread == tid) mine.push_back(w.first);
    for (HWND h : mine) RemoveWindowLocked(h);
    Timers.erase(std::remove_if(Timers.begin(), Timers.end(),
                                [tid](const Timer &t) { return t.thread == tid; }),
                 Timers.end());
    // The thread compared is the one a hook watches, not the one that set it. Hooks for every
    // thread carry 0 and stay.
    Hooks.erase(std::remove_if(Hooks.begin(), Hooks.end(),
                               [tid](const Hook &k) { return k.thread == tid; }),
                Hooks.end());
    FailSendsLocked(nullptr, tid);
    // From here on PostThreadMessageA to this thread fails with an invalid thread id.
    Queues.erase(tid);
    UserWake.notify_all();
}

/* Runs the chain from position i on, skipping hooks removed meanwhile. */
LRESULT CallHookAt(const std::vector<HHOOK> &chain, size_t i, int code, WPARAM wp, LPARAM lp) {
    for (; i < chain.size(); i++) {
        HOOKPROC proc = nullptr;
        {
            // The lock covers only the lookup of the procedure; the call below runs without it,
            // since a hook procedure may use any window function.
            std::lock_guard<std::mutex> g(UserLock);
            for (auto &k : Hooks)
                if (k.handle == chain[i]) proc = k.proc;
        }
        if (!proc) continue;
        // The frame tells a CallNextHookEx made inside the procedure which chain it is in and
        // where. The pop after the call keeps the stack balanced for an outer CBT call.
        HookFrames.push_back({chain, i});
        LRESULT r = proc(code, wp, lp);
        HookFrames.pop_back();
        // Only one hook is called per pass. Older hooks run only if this one calls CallNextHookEx,
        // and its return value is the answer of the whole chain.
        return r;
    }
    return 0;
}

/* Calls the calling thread's CBT hooks (and global ones), newest first. */
LRESULT RunCbt(int code, WPARAM wp, LPARAM lp) {
    std::vector<HHOOK> chain;
    DWORD me = ThreadId();
    {
        std::lock_guard<std::mutex> g(UserLock);
        for (auto &k : Hooks)
            if (k.type == WH_CBT && (k.thread == me || k.thread == 0)) chain.push_back(k.handle);
    }
    if (chain.empty()) return 0;
    return CallHookAt(chain, 0, code, wp, lp);
}

/* Runs the messages other threads sent to the calling thread. */
bool DeliverSent() {
    DWORD me = ThreadId();
    bool any = false;
    for (;;) {
        std::shared_ptr<Sent> s;
        {
            std::lock_guard<std::mutex> g(UserLock);
            auto it = Queues.find(me);
            if (it == Queues.end() || it->second.sent.empty()) return any;
            s = it->second.sent.front();
            it->second.sent.pop_front();
            // Set under the same lock as the pop, so the sender never finds its message out of the
            // queue but still marked untaken, which would let its endless-wait limit run on.
            s->taken = true;
        }
        any = true;
        // Gives 0 if the window has gone since the message was taken.
        LRESULT r = CallWindow(s->window, s->message, s->wParam, s->lParam);
        std::lock_guard<std::mutex> g(UserLock);
        s->result = r;
        s->done = true;
        UserWake.notify_all();
    }
}

// The filter -1 takes only messages without a window; a window filter also takes those of its
// children at any depth. A range of 0 to 0 means all messages; a range of WM_KEYDOWN to WM_KEYDOWN
// takes that one message.
bool MessageMatches(const MSG &m, HWND filter, UINT first, UINT last) {
    if (filter == (HWND)(LONG_PTR)-1) {
        if (m.hwnd) return false;
    } else if (filter && m.hwnd != filter && !IsChildLocked(filter, m.hwnd)) {
        return false;
    }
    return (first == 0 && last == 0) || (m.message >= first && m.message <= last);
}

// Looks for work in a fixed order: sent messages are run first, then come posted messages in the
// order they were posted, then WM_QUIT, then due timers. Without PM_REMOVE the message found stays
// and is found again by the next call.
bool PeekCore(LPMSG out, HWND filter, UINT first, UINT last, UINT flags) {
    // Must come before the lock is taken, as it takes UserLock itself and runs window procedures.
    DeliverSent();
    DWORD me = ThreadId();
    std::lock_guard<std::mutex> g(UserLock);
    Queue &q = QueueOf(me);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!MessageMatches(*it, filter, first, last)) continue;
        *out = *it;
        // Erasing invalidates the iterator, which is why the message is copied out first and the
        // loop is left at once.
        if (flags & PM_REMOVE) q.posted.erase(it);
        return true;
    }
    bool rangeAll = first == 0 && last == 0;
    /* WM_QUIT comes whatever the message range; it has no window, so only
     * the filters that take thread messages (NULL and -1) see it. */
    if (q.quit && (!filter || filter == (HWND)(LONG_PTR)-1)) {
        *out = MSG{nullptr, WM_QUIT, (WPARAM)q.quitCode, 0, GetTickCount(), {0, 0}};
        // A WM_QUIT that was removed is gone for good, so the modal pumps post it again for the
        // loop around them.
        if (flags & PM_REMOVE) q.quit = false;
        return true;
    }
    if (!rangeAll && !(WM_TIMER >= first && WM_TIMER <= last)) return false;
    uint64_t now = sim::ClockMs();
    Timer *best = nullptr;
    for (auto &t : Timers) {
        if (t.thread != me || t.due > now) continue;
        // Timers follow the same filter rules as posted messages: -1 takes those without a window,
        // and a window filter takes its own and those of its children.
        if (filter == (HWND)(LONG_PTR)-1 ? t.window != nullptr
                                          : (filter && t.window != filter && !IsChildLocked(filter, t.window)))
            continue;
        // The timer that has been due longest wins; among equals it is the one set first.
        if (!best || t.due < best->due) best = &t;
    }
    if (!best) return false;
    *out = MSG{best->window, WM_TIMER, best->id, (LPARAM)best->proc, GetTickCount(), {0, 0}};
    /* The timer keeps its own period: it elapses every elapse ms from the
     * time it was set, whenever its message is taken.  Periods that passed
     * while nobody looked give no further WM_TIMER. */
    if (flags & PM_REMOVE) best->due += ((now - best->due) / best->elapse + 1) * best->elapse;
    return true;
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
    case Kind::ListView: return RegisteredListView() ? RegisteredListView()->proc : nullptr;
    case Kind::Generic: break;
    }
    return nullptr;
}

} // namespace

DWORD ThreadId() {
    // The first call on a thread arms the guard that cleans up when the thread ends, so functions
    // that create something for a thread call ThreadId before doing so.
    if (!Guard.tid) {
        Guard.tid = GetCurrentThreadId();
        EnsureClockListener();
    }
    return Guard.tid;
}

// Null for a NULL or stale handle. The pointer is good only while UserLock is held, as the window
// may be destroyed by its thread as soon as the lock is released.
Window *FindWindowLocked(HWND h) {
    auto it = Windows.find(h);
    return it == Windows.end() ? nullptr : it->second.get();
}

// Counts a change on the window and on its direct parent, but not on windows further up. UserLock
// must be held.
void Touch(Window *w) {
    w->revision++;
    if (Window *p = FindWindowLocked(w->parent)) p->revision++;
}

// Enters the window in the tables first and asks the CBT hooks afterwards, so that a hook can
// already use the handle. Returns null when a hook refuses. The thread that calls becomes the
// owner of the window.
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
        w->wndProc = ClassProc(kind);
        Windows[h] = std::move(w);
        // Only WS_CHILD windows join the parent's list; an owned window is tied to its parent by
        // the parent field alone.
        if (style & WS_CHILD)
            if (Window *p = FindWindowLocked(parent)) {
                p->children.push_back(h);
                Touch(p);
            }
        // Makes the thread's queue now, so other threads can post to it before it has pumped for
        // the first time.
        QueueOf(me);
    }
    // The structure lists height before width and y before x. Its text pointers refer to the
    // parameters of this call, so a hook may use them only while it runs, and changes it makes
    // here are not copied back to the window.
    CREATESTRUCTA cs{createParam, instance, (HMENU)(intptr_t)id, parent, cy, cx, y, x,
                     (LONG)style, text.c_str(), cls.c_str(), exStyle};
    CBT_CREATEWNDA cbt{&cs, HWND_TOP};
    // Runs with the lock released. A refused window is removed without WM_DESTROY.
    if (RunCbt(HCBT_CREATEWND, (WPARAM)h, (LPARAM)&cbt) != 0) {
        std::lock_guard<std::mutex> g(UserLock);
        RemoveWindowLocked(h);
        return nullptr;
    }
    return h;
}

// Runs the window procedure on the calling thread, so for a window of another thread callers go
// through Send instead. The procedure is read under the lock and called without it; a window that
// no longer exists gives 0.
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

bool PumpPending() {
    bool any = DeliverSent();
    // The bound ends the pump even if the procedures post a new message for every one they handle.
    for (int i = 0; i < 10000; i++) {
        MSG m;
        if (!PeekCore(&m, nullptr, 0, 0, PM_REMOVE)) break;
        any = true;
        if (m.message == WM_QUIT) {
            PostQuitMessage((int)m.wParam);  /* a modal loop leaves it for the outer loop */
            break;
        }
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    return any;
}

// Handles a single sent or posted message or timer, so a loop can check its end condition between
// two of them. False is the answer both for nothing found and for a waiting WM_QUIT.
bool PumpOne() {
    DWORD me = ThreadId();
    std::shared_ptr<Sent> s;
    {
        std::lock_guard<std::mutex> g(UserLock);
        auto it = Queues.find(me);
        if (it != Queues.end() && !it->second.sent.empty()) {
            s = it->second.sent.front();
            it->second.sent.pop_front();
            s->taken = true;
        }
    }
    if (s) {
        LRESULT r = CallWindow(s->window, s->message, s->wParam, s->lParam);
        std::lock_guard<std::mutex> g(UserLock);
        s->result = r;
        s->done = true;
        UserWake.notify_all();
        return true;
    }
    MSG m;
    // By this point no sent message was waiting, but PeekCore still delivers any that arrived
    // since.
    if (!PeekCore(&m, nullptr, 0, 0, PM_REMOVE)) return false;
    if (m.message == WM_QUIT) {
        PostQuitMessage((int)m.wParam);  /* left for the outer loop */
        return false;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
    return true;
}

/* ---- Blocked waits and wake fds ------------------------------------------ */

namespace {

/* UserWait - a thread inside a wait of the window manager, as the idle
 * account sees it; listed in UserWaits under UserLock. */
struct UserWait {
    DWORD thread;
    uint64_t order;
    // Points to a function on the waiting thread's stack, so the wait must be taken off the list
    // before that function goes out of scope. Since it runs under UserLock, it must not take that
    // lock itself.
    const std::function<bool()> *canEnd;  /* called under UserLock */
};
// Allocated once and not deleted, so it stays usable while static objects are being destroyed at
// the end of the program.
std::vector<UserWait *> *UserWaits = new std::vector<UserWait *>;

/* WaitListing - lists a wait for as long as it lives; made and destroyed
 * with UserLock held. */
class WaitListing {
public:
    WaitListing(DWORD thread, const std::function<bool()> *canEnd)
        : wait_{thread, idle::Enter(), canEnd} {
        // The address of the member is stored, so a listing must not be copied or moved; it is
        // only used as a local variable.
        UserWaits->push_back(&wait_);
    }
    ~WaitListing() {
        UserWaits->erase(std::find(UserWaits->begin(), UserWaits->end(), &wait_));
        idle::Leave();
    }

private:
    UserWait wait_;
};

// Asks each listed wait whether it could end now. It takes UserLock, so it must not be called by a
// thread that holds it.
void UserWaitsNow(std::vector<idle::Waiting> &out) {
    std::lock_guard<std::mutex> g(UserLock);
    for (const UserWait *w : *UserWaits) out.push_back({w->thread, w->order, (*w->canEnd)()});
}

struct IdleSource {
    IdleSource() { idle::AddSource(UserWaitsNow); }
} TheIdleSource;

/* The wake fds of threads inside WaitForWorkOrInput, under WakeFdLock (a
 * lock of its own: notify_all is called with or without UserLock). */
std::mutex WakeFdLock;
std::set<int> WakeFds;
// Lets notify_all skip the fds and their lock when no thread waits on one.
std::atomic<int> WakeFdCount{0};

/* The calling thread's wake fd, made at its first use. */
struct ThreadWakeFd {
    int fd = -1;
    ~ThreadWakeFd() {
        if (fd >= 0) close(fd);
    }
};
// One fd per thread, kept for later waits and closed when the thread ends. It is -1 when eventfd
// fails, and the next call tries again.
int MyWakeFd() {
    thread_local ThreadWakeFd mine;
    // Non-blocking, because the loop that empties it reads until a read fails.
    if (mine.fd < 0) mine.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return mine.fd;
}

// Looks without waiting. Poll reports a hang-up or an error even when only POLLIN was asked for,
// so those count as input too.
bool HasInput(int fd) {
    struct pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

/* WorkWaiting - whether something waits for thread me (UserLock held). */
bool WorkWaiting(DWORD me) {
    auto q = Queues.find(me);
    if (q != Queues.end() && (!q->second.posted.empty() || !q->second.sent.empty() || q->second.quit))
        return true;
    uint64_t now = sim::ClockMs();
    for (auto &t : Timers)
        if (t.thread == me && t.due <= now) return true;
    return false;
}

/* WaitBound - ms, cut to the thread's next timer (UserLock held). */
uint64_t WaitBound(DWORD me, DWORD ms) {
    uint64_t now = sim::ClockMs();
    uint64_t wait = ms;
    for (auto &t : Timers)
        if (t.thread == me && t.due > now) wait = std::min<uint64_t>(wait, t.due - now);
    return wait;
}

} // namespace

// Hides the function of the base class, which is not virtual, so it has to be called through a
// WakeCondition for the fds to be written as well.
void WakeCondition::notify_all() noexcept {
    std::condition_variable::notify_all();
    if (WakeFdCount.load(std::memory_order_acquire) == 0) return;
    // Often taken while the caller holds UserLock. The order is UserLock first, then WakeFdLock;
    // code holding WakeFdLock must not take UserLock, or two threads could block each other.
    std::lock_guard<std::mutex> g(WakeFdLock);
    const uint64_t one = 1;
    // Adds 1 to the counter of each eventfd, which makes it readable and ends the poll of its
    // thread.
    for (int fd : WakeFds) (void)!::write(fd, &one, sizeof one);
}

bool ThreadHasWork(DWORD thread) {
    std::lock_guard<std::mutex> g(UserLock);
    return WorkWaiting(thread);
}

// Returns when there is work, when the next timer should be due or when ms has passed, without
// saying which; the caller has to look at the queue again.
void WaitForWork(DWORD ms) {
    DWORD me = ThreadId();
    std::unique_lock<std::mutex> g(UserLock);
    // Declared before the listing, so it is destroyed after it and the listed pointer stays valid
    // throughout.
    const std::function<bool()> ready = [&] { return WorkWaiting(me); };
    if (ready() || ms == 0) return;
    uint64_t wait = WaitBound(me, ms);
    WaitListing listed(me, &ready);
    UserWake.wait_for(g, std::chrono::milliseconds(wait), ready);
}

// The result speaks only of input on fd. False may mean work in the queue, a timeout or a plain
// wake, so the caller checks the queue on its own.
bool WaitForWorkOrInput(int fd, DWORD ms) {
    DWORD me = ThreadId();
    int wake = MyWakeFd();
    if (wake < 0 || ms == 0) {
        /* No wake fd (out of descriptors): the plain wait, then a look. */
        if (ms) WaitForWork(ms);
        return HasInput(fd);
    }
    {
        std::lock_guard<std::mutex> g(WakeFdLock);
        // Entered before WorkWaiting is checked: a message posted just after that check then finds
        // the fd in the set and wakes the poll, instead of being missed until the timeout.
        WakeFds.insert(wake);
        WakeFdCount++;
    }
    bool input = false;
    {
        std::unique_lock<std::mutex> g(UserLock);
        if (!WorkWaiting(me)) {
            uint64_t wait = WaitBound(me, ms);
            const std::function<bool()> canEnd = [&] { return WorkWaiting(me) || HasInput(fd); };
            WaitListing listed(me, &canEnd);
            // Released for the poll, or no other thread could post anything that would end it.
            g.unlock();
            struct pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            int r;
            // Poll takes an int, so a longer wait is cut to the largest one; a negative value
            // would mean a wait without end. A signal starts the wait again with its full length.
            do r = ::poll(p, 2, (int)std::min<uint64_t>(wait, INT32_MAX));
            while (r < 0 && errno == EINTR);
            // When only the wake fd is readable, r is above 0 but input stays false.
            input = r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
            uint64_t drained;
            // A read sets the counter back to 0 and the next one fails, which ends the loop. Left
            // unread, the counter would end the next wait at once.
            while (::read(wake, &drained, sizeof drained) > 0) {
            }
            // Taken again because the listing is destroyed at the end of this block and needs the
            // lock for that.
            g.lock();
        }
    }
    {
        std::lock_guard<std::mutex> g(WakeFdLock);
        WakeFds.erase(wake);
        WakeFdCount--;
    }
    return input;
}

// Puts the window manager back to its empty state without calling any window procedure.
// NextTimerId and NextHook keep counting.
void ResetCore() {
    std::lock_guard<std::mutex> g(UserLock);
    Windows.clear();
    WindowValues.Reset();
    for (auto &q : Queues) {
        // Lets senders that are still waiting return, with the result 0 they started from; the
        // wake at the end of the function reaches them.
        for (auto &s : q.second.sent) s->done = true;
        // The queue is emptied but its entry stays, so threads known before the reset can still be
        // posted to.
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
std::atomic<const ListViewClass *> ListView{nullptr};
} // namespace

// Only the address is kept, so the structure passed in must stay alive for as long as the class is
// registered.
void RegisterListViewClass(const ListViewClass &cls) { ListView = &cls; }
const ListViewClass *RegisteredListView() { return ListView.load(); }
bool ClassRegistered(Kind kind) { return kind != Kind::ListView || ListView.load(); }

namespace {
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

} // namespace ktxuser

using namespace ktxuser;

/* ==== Messages and queues ================================================= */

namespace {
/* A window filter names a window of the machine: NULL and -1 stand for
 * every message and for thread messages only. */
bool FilterIsValid(HWND filter) {
    if (!filter || filter == (HWND)(LONG_PTR)-1) return true;
    std::lock_guard<std::mutex> g(UserLock);
    return FindWindowLocked(filter) != nullptr;
}

/* Stops the test program when a wait that has no end on the machine's
 * clock has lasted the endless-wait limit in real time. */
void CheckEndlessWait(std::chrono::steady_clock::time_point began, const char *caller) {
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - began)
                      .count();
    if (waited >= (long long)sim::EndlessWaitLimit()) {
        std::fprintf(stderr,
                     "%s: still waiting after %lld ms; a wait with no end would hang the test, "
                     "stopping\n",
                     caller, (long long)waited);
        sim::StopProgram();
    }
}
} // namespace

BOOL PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT remove) {
    if (!msg) return FALSE;
    if (!FilterIsValid(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return PeekCore(msg, window, first, last, remove) ? TRUE : FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT first, UINT last) {
    if (!msg) return -1;
    auto began = std::chrono::steady_clock::now();
    for (;;) {
        // Checked on every round, because the window may be destroyed while the thread waits or
        // while PeekCore runs sent messages.
        if (!FilterIsValid(window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        // The zero result for WM_QUIT is what ends an ordinary message loop; the message itself
        // has been filled in with the exit code.
        if (PeekCore(msg, window, first, last, PM_REMOVE)) return msg->message != WM_QUIT;
        // Waits in short slices, so the endless-wait check below runs even when nothing ever
        // arrives.
        WaitForWork(100);
        /* A timer of the thread that is still set will come due as the
         * clock runs on, however long it is, and end the wait: only a
         * wait with none is endless. */
        if (HasPendingTimer(ThreadId())) began = std::chrono::steady_clock::now();
        CheckEndlessWait(began, "GetMessageA");
    }
}

// Makes no character messages; the result says that nothing was translated.
BOOL TranslateMessage(const MSG *msg) { return FALSE; }

LRESULT DispatchMessageA(const MSG *msg) {
    if (!msg) return 0;
    // A timer with a procedure carries it in lParam. It is called directly, and the window
    // procedure does not see the message.
    if (msg->message == WM_TIMER && msg->lParam) {
        ((TIMERPROC)msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    // A thread message, or a thread timer without a procedure, has no window to go to and is
    // dropped here.
    if (!msg->hwnd) return 0;
    return CallWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD me = ThreadId();
    std::lock_guard<std::mutex> g(UserLock);
    // With a NULL window the message goes to the caller's own queue; otherwise it goes to the
    // thread that owns the window.
    DWORD target = me;
    if (window) {
        Window *w = FindWindowLocked(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        target = w->thread;
    }
    QueueOf(target).posted.push_back(MSG{window, message, wParam, lParam, GetTickCount(), {0, 0}});
    UserWake.notify_all();
    return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> g(UserLock);
    auto it = Queues.find(threadId);
    // A thread without a queue is refused rather than given one, as there may be no such thread.
    if (it == Queues.end()) {
        SetLastError(1444 /* ERROR_INVALID_THREAD_ID */);
        return FALSE;
    }
    it->second.posted.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}});
    UserWake.notify_all();
    return TRUE;
}

// Only sets the flag; messages already posted are still delivered before WM_QUIT.
void PostQuitMessage(int exitCode) {
    DWORD me = ThreadId();
    std::lock_guard<std::mutex> g(UserLock);
    Queue &q = QueueOf(me);
    q.quit = true;
    q.quitCode = exitCode;
    UserWake.notify_all();
}

namespace {
/* SenderWait - the sender's wait for its answer, or for a message sent to
 * it meanwhile (UserLock held); listed as a blocked wait. */
void SenderWait(std::unique_lock<std::mutex> &g, DWORD me, const std::shared_ptr<Sent> &s) {
    const std::function<bool()> canEnd = [&] {
        auto mine = Queues.find(me);
        return s->done || (mine != Queues.end() && !mine->second.sent.empty());
    };
    WaitListing listed(me, &canEnd);
    // Waits without a condition, so any wake ends it and Send checks again. The 50 ms limit also
    // makes Send return regularly to its endless-wait check.
    UserWake.wait_for(g, std::chrono::milliseconds(50));
}
} // namespace

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (sim::ShouldFail("SendMessageA")) { SetLastError(ERROR_INVALID_WINDOW_HANDLE); return 0; }
    return ktxuser::Send(window, message, wParam, lParam);
}

// A window of the calling thread gets a direct call, ahead of anything queued. For another
// thread's window the message is queued and the sender waits, serving messages sent to itself
// meanwhile. Unlike SendMessageA it has no fault point, so internal callers are not touched by an
// injected failure.
LRESULT ktxuser::Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD me = ThreadId();
    std::unique_lock<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    DWORD owner = w->thread;
    if (owner == me) {
        g.unlock();
        return CallWindow(window, message, wParam, lParam);
    }
    auto s = std::make_shared<Sent>();
    s->window = window;
    s->message = message;
    s->wParam = wParam;
    s->lParam = lParam;
    QueueOf(owner).sent.push_back(s);
    UserWake.notify_all();
    auto began = std::chrono::steady_clock::now();
    while (!s->done) {
        // The limit covers only the time before the message is taken; a window procedure that has
        // started may run as long as it needs.
        if (!s->taken) {
            /* The owner has not taken the message yet: a thread that never
             * pumps would keep the sender waiting for ever. */
            g.unlock();
            CheckEndlessWait(began, "SendMessageA to another thread's window");
            g.lock();
            // The lock was released for the check, so the answer may have arrived in between.
            // Waiting now would miss its wake.
            if (s->done) break;
        }
        auto mine = Queues.find(me);
        if (mine != Queues.end() && !mine->second.sent.empty()) {
            /* Another thread sends to us while we wait: serve it, as
             * Windows does, so two threads sending to each other go on. */
            g.unlock();
            DeliverSent();
            g.lock();
            continue;
        }
        SenderWait(g, me, s);
    }
    // 0 as well when the message failed, so the caller cannot tell this from a procedure that
    // returned 0.
    return s->result;
}

// Handles only Enter and Escape pressed in the dialog or a child of it. FALSE tells the message
// loop to dispatch the message itself.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!msg || msg->message != WM_KEYDOWN) return FALSE;
    {
        std::lock_guard<std::mutex> g(UserLock);
        if (!FindWindowLocked(dialog) || (msg->hwnd != dialog && !IsChildLocked(dialog, msg->hwnd)))
            return FALSE;
    }
    // The lock was released at the end of the block above, before the dialog is acted on.
    if (msg->wParam == VK_RETURN) {
        sim::UserEnter(dialog);
        return TRUE;
    }
    if (msg->wParam == VK_ESCAPE) {
        sim::UserEscape(dialog);
        return TRUE;
    }
    return FALSE;
}

/* ==== Timers ============================================================== */

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    DWORD me = ThreadId();
    if (sim::ShouldFail("SetTimer")) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return 0;
    }
    // An elapse of 0 or 1 becomes 10, which also keeps the period from ever being 0.
    if (elapse < USER_TIMER_MINIMUM) elapse = USER_TIMER_MINIMUM;
    uint64_t due = sim::ClockMs() + elapse;
    std::lock_guard<std::mutex> g(UserLock);
    if (window) {
        Window *w = FindWindowLocked(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        /* A window's timer belongs to the window's own thread, which alone
         * may set it. */
        if (w->thread != me) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        // The same window and id replace the running timer: its period starts afresh, and no
        // second timer is added.
        for (auto &t : Timers)
            if (t.window == window && t.id == id) {
                t.elapse = elapse;
                t.proc = proc;
                t.due = due;
                UserWake.notify_all();
                // A window's timer reports 1 and not its id, since the id may be 0 and 0 means
                // failure.
                return 1;
            }
        Timers.push_back(Timer{window, id, elapse, proc, due, w->thread});
        UserWake.notify_all();
        return 1;
    }
    // A thread timer is replaced only if this thread already has one with that id. Otherwise the
    // id passed in is ignored and a new one is returned, which the caller has to keep for
    // KillTimer.
    for (auto &t : Timers)
        if (!t.window && t.thread == me && t.id == id && id != 0) {
            t.elapse = elapse;
            t.proc = proc;
            t.due = due;
            return id;
        }
    UINT_PTR fresh;
    for (;;) {
        fresh = NextTimerId++;
        // After 0x7FFF has been handed out the count starts again at 1, so ids may come round; the
        // loop below skips those still in use by a thread timer of any thread.
        if (NextTimerId > 0x7FFF) NextTimerId = 1;
        bool used = false;
        for (auto &t : Timers)
            if (!t.window && t.id == fresh) used = true;
        if (!used) break;
    }
    Timers.push_back(Timer{nullptr, fresh, elapse, proc, due, me});
    UserWake.notify_all();
    return fresh;
}

// Counts any timer of the thread, due or not.
bool ktxuser::HasPendingTimer(DWORD thread) {
    std::lock_guard<std::mutex> g(UserLock);
    for (auto &t : Timers)
        if (t.thread == thread) return true;
    return false;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    DWORD me = ThreadId();
    std::lock_guard<std::mutex> g(UserLock);
    auto hit = Timers.end();
    for (auto it = Timers.begin(); it != Timers.end(); ++it) {
        if (it->window != window || it->id != id) continue;
        // For a window the first match is the only one. Without a window the caller's own timer is
        // preferred, and another thread's timer with that id is taken only if the caller has none.
        if (window || it->thread == me) {
            hit = it;
            break;
        }
        if (hit == Timers.end()) hit = it;
    }
    if (hit == Timers.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Timers.erase(hit);
    /* A WM_TIMER already taken from the queue may still be dispatched, as
     * on Windows; none is made any more.  An injected failure removes the
     * timer all the same: the caller sees the failure but has nothing
     * left that it could kill again. */
    if (sim::ShouldFail("KillTimer")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

/* ==== Windows ============================================================= */

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, LPVOID param) {
    if (sim::ShouldFail("CreateWindowExA")) { SetLastError(ERROR_NOT_ENOUGH_MEMORY); return nullptr; }
    // A class given as an atom has no name to compare; it becomes empty and is refused below as
    // unknown.
    std::string cls = className && !IS_INTRESOURCE(className) ? className : "";
    std::string up = cls;
    // Class names are compared without regard to case, so Button and BUTTON are the same.
    for (auto &c : up) c = (char)toupper((unsigned char)c);
    Kind kind;
    if (up == "BUTTON") kind = Kind::Button;
    else if (up == "EDIT") kind = Kind::Edit;
    else if (up == "STATIC") kind = Kind::Static;
    else if (up == "SYSLISTVIEW32") kind = Kind::ListView;
    else kind = Kind::Generic;
    // Only the built-in control classes can be created here, and the list view only after it has
    // been registered.
    if (kind == Kind::Generic || !ClassRegistered(kind)) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if (parent) {
        std::lock_guard<std::mutex> g(UserLock);
        if (!FindWindowLocked(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    // For a child window the menu argument carries the control id; for other windows the id is 0.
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
        w->text = lParam ? (const char *)lParam : "";
        Touch(w);
        return TRUE;
    }
    case WM_GETTEXT: {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(window);
        char *buf = (char *)lParam;
        if (!w || !buf || wParam == 0) return 0;
        // With the text Hello and a buffer of 4, three characters and the terminator are copied
        // and 3 is returned. The size of 0 was refused above, so the subtraction cannot wrap.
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
// Sends WM_DESTROY from the top down and WM_NCDESTROY from the bottom up: a parent hears of its
// end while its children still exist, and gets its last message when they are gone. Each window
// leaves the tables only after its own last message.
void DestroyTree(HWND h) {
    CallWindow(h, WM_DESTROY, 0, 0);
    std::vector<HWND> below;
    {
        std::lock_guard<std::mutex> g(UserLock);
        // Collected after WM_DESTROY, so windows that its handler made or destroyed are accounted
        // for. The search goes by the parent field, so owned windows without WS_CHILD go too.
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
        // Only the owning thread may destroy a window, so its messages run on the right thread.
        if (w->thread != me) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    // A hook that refuses leaves the window as it was, since nothing has been changed yet.
    if (RunCbt(HCBT_DESTROYWND, (WPARAM)window, 0) != 0) return FALSE;
    DestroyTree(window);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    // The desktop has a fixed handle and no entry in Windows, so functions that look a window up
    // do not find it.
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
    return w->parent;
}

HWND GetDesktopWindow(void) { return DesktopWindow; }

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    if (!w) return 0;
    if (processId) *processId = GetCurrentProcessId();
    return w->thread;
}

// Returns the old value, which may itself be 0. A success leaves the last error untouched, so a
// caller that has to tell the two apart clears it first.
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
    case GWL_STYLE: old = (LONG_PTR)w->style; w->style = (DWORD)value; Touch(w); break;
    case GWL_EXSTYLE: old = (LONG_PTR)w->exStyle; w->exStyle = (DWORD)value; break;
    case GWL_ID: old = w->id; w->id = (int)value; break;
    // Takes effect with the next message, since CallWindow reads the procedure for every call.
    case GWL_WNDPROC: old = (LONG_PTR)w->wndProc; w->wndProc = (WNDPROC)value; break;
    default:
        // These indexes exist only for dialogs; for other kinds of window they end in
        // ERROR_INVALID_INDEX.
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
    // The parent and the instance can be read here, but SetWindowLongA does not accept their
    // indexes.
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
    // Goes through the window procedure, on the owner's thread, so a control or a subclass sees
    // the change.
    return (BOOL)Send(window, WM_SETTEXT, 0, (LPARAM)(text ? text : ""));
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // Reads the stored text directly and sends no WM_GETTEXT, so it does not wait for the owner's
    // thread and a subclass is not asked.
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(window);
    buffer[0] = 0;
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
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
    // The result is the state before the call, not whether the call succeeded.
    BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
    if (enable) w->style &= ~(DWORD)WS_DISABLED;
    else w->style |= WS_DISABLED;
    // A disabled window cannot keep the focus, whichever thread's queue records it.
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
    // Every command other than SW_HIDE just makes the window visible; size and position do not
    // change.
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
    // Recorded only once the window has been found, so calls that failed are not in the log.
    PosLog.push_back({window, insertAfter, flags});
    if (!(flags & SWP_NOMOVE)) { w->x = x; w->y = y; }
    if (!(flags & SWP_NOSIZE)) { w->cx = cx; w->cy = cy; }
    // No order among windows is kept; only the topmost flag follows insertAfter, and other values
    // change nothing.
    if (!(flags & SWP_NOZORDER)) {
        if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
        else if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~(DWORD)WS_EX_TOPMOST;
    }
    if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    // Applied after the show flag, so hiding wins when both are given.
    if (flags & SWP_HIDEWINDOW) w->style &= ~(DWORD)WS_VISIBLE;
    Touch(w);
    return TRUE;
}

HWND SetFocus(HWND window) {
    if (sim::ShouldFail("SetFocus")) { SetLastError(ERROR_INVALID_WINDOW_HANDLE); return nullptr; }
    return ktxuser::Focus(window);
}

// Keeps the focus per thread and returns the window that had it before. No focus messages are
// sent.
HWND ktxuser::Focus(HWND window) {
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
    // The focus of another thread cannot be set from here; null is returned without a last error.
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
    ForegroundLog.push_back({window, GetTickCount()});
    // The log keeps the window as the caller named it, while the foreground becomes the top-level
    // window above it.
    Foreground = TopLevelLocked(window);
    return TRUE;
}

HWND GetForegroundWindow(void) {
    std::lock_guard<std::mutex> g(UserLock);
    return Foreground;
}

// Shares Foreground with SetForegroundWindow but is not recorded in ForegroundLog.
HWND SetActiveWindow(HWND window) {
    std::lock_guard<std::mutex> g(UserLock);
    if (!FindWindowLocked(window)) return nullptr;
    HWND old = Foreground;
    Foreground = TopLevelLocked(window);
    return old;
}

BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase) {
    if (sim::ShouldFail("InvalidateRect")) { SetLastError(ERROR_INVALID_WINDOW_HANDLE); return FALSE; }
    std::lock_guard<std::mutex> g(UserLock);
    // Recorded before the window is checked, so calls with a NULL or unknown window are in the log
    // too.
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
    // For app.hlp>main the file is app.hlp and the window name is main. Without the sign, find
    // gives npos, so the whole text is the file and the name is empty.
    size_t window_at = text.find('>');
    Helps.push_back({window, text, command, data, text.substr(0, window_at),
                     window_at == std::string::npos ? "" : text.substr(window_at + 1)});
    // The call has been recorded by now, even when it is told to fail.
    return HelpFails ? FALSE : TRUE;
}

/* ==== Hooks =============================================================== */

HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId) {
    // Called for its effect, not its result: it arms the cleanup of this thread and the clock
    // listener.
    ThreadId();
    if (sim::ShouldFail("SetWindowsHookExA")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (idHook != WH_CBT) {
        SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (threadId == 0 && !module) {
        /* A hook of every thread must name the module that holds it. */
        SetLastError(ERROR_HOOK_NEEDS_HMOD);
        return nullptr;
    }
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(UserLock);
    NextHook += 4;
    HHOOK h = (HHOOK)NextHook;
    // Inserting at the front keeps the list newest first, the order in which RunCbt builds its
    // chain.
    Hooks.insert(Hooks.begin(), Hook{h, idHook, proc, threadId});
    return h;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
    std::lock_guard<std::mutex> g(UserLock);
    for (auto it = Hooks.begin(); it != Hooks.end(); ++it)
        if (it->handle == hook) {
            Hooks.erase(it);
            /* An injected failure still removes the hook: the caller holds
             * nothing that it could remove again. */
            if (sim::ShouldFail("UnhookWindowsHookEx")) { SetLastError(ERROR_INVALID_HOOK_HANDLE); return FALSE; }
            return TRUE;
        }
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
    if (HookFrames.empty()) return 0;
    // A copy, because running the next hook pushes onto HookFrames and may move its elements. The
    // hook argument is not used; the position comes from the frame, and outside a hook call the
    // answer is 0.
    HookFrame f = HookFrames.back();
    return CallHookAt(f.chain, f.index + 1, code, wParam, lParam);
}

/* ==== Controls of the machine ============================================= */

namespace sim {

// Like the other log readers here, returns a copy made under the lock, so the caller can go
// through it while other threads add entries.
std::vector<UINT> MessageBeeps() {
    std::lock_guard<std::mutex> g(UserLock);
    return Beeps;
}

std::vector<HelpCall> HelpCalls() {
    std::lock_guard<std::mutex> g(UserLock);
    return Helps;
}

void FailWinHelp(bool fail) {
    std::lock_guard<std::mutex> g(UserLock);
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

int LiveTimers() {
    std::lock_guard<std::mutex> g(UserLock);
    return (int)Timers.size();
}

int LiveTimersOf(DWORD threadId) {
    std::lock_guard<std::mutex> g(UserLock);
    return (int)std::count_if(Timers.begin(), Timers.end(),
                              [threadId](const Timer &t) { return t.thread == threadId; });
}

int LiveHooks() {
    std::lock_guard<std::mutex> g(UserLock);
    return (int)Hooks.size();
}

int LiveHooksOf(DWORD threadId) {
    std::lock_guard<std::mutex> g(UserLock);
    return (int)std::count_if(Hooks.begin(), Hooks.end(),
                              [threadId](const Hook &k) { return k.thread == threadId; });
}

int LiveWindows() {
    std::lock_guard<std::mutex> g(UserLock);
    return (int)Windows.size();
}

// Lists the messages still waiting for the window, in sending order within the queue; those
// already being handled are left out.
std::vector<UINT> PendingSends(HWND window) {
    std::lock_guard<std::mutex> g(UserLock);
    std::vector<UINT> out;
    for (auto &q : Queues)
        for (auto &s : q.second.sent)
            if (!s->taken && !s->done && s->window == window) out.push_back(s->message);
    return out;
}

// Moves the clock from one due time to the next rather than in one jump, so each period gives its
// own WM_TIMER. With ms 100 and a timer of 40 set at the start, it stops at 40, 80 and 100.
void PassTime(DWORD ms) {
    DWORD me = ThreadId();
    uint64_t end = sim::ClockMs() + ms;
    PumpPending();
    for (int guard = 0; guard < 1000000; guard++) {
        uint64_t now = sim::ClockMs();
        if (now >= end) break;
        uint64_t next = end;
        {
            std::lock_guard<std::mutex> g(UserLock);
            // A timer that is already overdue gives now itself; the clock then stands still for
            // this round and the pump takes the timer.
            for (auto &t : Timers)
                if (t.thread == me) next = std::min(next, std::max(t.due, now));
        }
        // Called with UserLock released, because the clock listener takes it.
        if (next > now) sim::AdvanceClock(next - now);
        PumpPending();
    }
    PumpPending();
}

// Pumps for a span of real time and does not move the machine's clock; contrast PassTime.
void PumpFor(DWORD ms) {
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::milliseconds(ms);
    for (;;) {
        PumpPending();
        auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        // A remainder under one millisecond rounds down to 0, and WaitForWork(0) returns at once,
        // so without the minimum of 1 the loop would spin until the end.
        WaitForWork((DWORD)std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
    }
}

} // namespace sim

/* The fault points of this file (see faults.h). */
namespace {
// The names must match the strings passed to ShouldFail in the functions above.
const sim::FaultPointList WindowPoints({"CreateWindowExA", "SetTimer", "KillTimer", "SetWindowsHookExA",
                                        "SendMessageA", "SetWindowLongA", "GetWindowLongA",
                                        "SetWindowPos", "SetFocus", "SetForegroundWindow",
                                        "InvalidateRect", "MessageBeep", "WinHelpA",
                                        "UnhookWindowsHookEx"});
} // namespace
