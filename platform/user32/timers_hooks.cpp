/*
 * timers_hooks.cpp - the host window manager's timers and CBT hooks.
 *
 * A timer is due once the machine's clock has reached its due time;
 * WM_TIMER is made only when the owning thread looks at its queue
 * (queues.cpp), and then the timer is due again one period later.  A
 * window's timers run on the window's thread and go away with the window;
 * when a thread ends, its timers and hooks go with it.
 */
#include "wm_internal.h"

#include <algorithm>

#include "faults.h"
#include "sim_user.h"
#include "sim_kernel.h"

namespace user32 {

thread_local std::vector<HookFrame> HookFrames;

namespace {

/* Runs the chain from position i on, skipping hooks removed meanwhile. */
LRESULT CallHookAt(const std::vector<HHOOK> &chain, size_t i, int code, WPARAM wp, LPARAM lp) {
    for (; i < chain.size(); i++) {
        HOOKPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> g(UserLock);
            for (auto &k : Hooks)
                if (k.handle == chain[i]) proc = k.proc;
        }
        if (!proc) continue;
        HookFrames.push_back({chain, i});
        LRESULT r = proc(code, wp, lp);
        HookFrames.pop_back();
        return r;
    }
    return 0;
}

} // namespace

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

} // namespace user32

using namespace user32;

/* ==== Timers ============================================================== */

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    DWORD me = ThreadId();
    if (sim::ShouldFail("SetTimer")) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return 0;
    }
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
        for (auto &t : Timers)
            if (t.window == window && t.id == id) {
                t.elapse = elapse;
                t.proc = proc;
                t.due = due;
                UserWake.notify_all();
                return 1;
            }
        Timers.push_back(Timer{window, id, elapse, proc, due, w->thread});
        UserWake.notify_all();
        return 1;
    }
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

bool user32::HasPendingTimer(DWORD thread) {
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

/* ==== Hooks =============================================================== */

HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId) {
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
    HookFrame f = HookFrames.back();
    return CallHookAt(f.chain, f.index + 1, code, wParam, lParam);
}

/* ==== Controls of the machine ============================================= */

namespace sim {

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
            for (auto &t : Timers)
                if (t.thread == me) next = std::min(next, std::max(t.due, now));
        }
        if (next > now) sim::AdvanceClock(next - now);
        PumpPending();
    }
    PumpPending();
}

} // namespace sim
