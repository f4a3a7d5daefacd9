/*
 * queues.cpp - the host window manager's queues: one message queue per
 * thread, posted and sent messages, the pumps of the modal loops, and the
 * waits for work with their account for the idle machine.
 *
 * A message sent to a window of another thread waits in that thread's
 * queue until the thread pumps (PeekMessageA, GetMessageA, a modal loop,
 * or a SendMessageA of its own); it fails with 0 when the window is
 * destroyed, or its thread ends, before the message was taken.  A due
 * timer (timers_hooks.cpp) gives its WM_TIMER only when the owning
 * thread looks at its queue.
 */
#include "wm_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>

#include "faults.h"
#include "idle.h"
#include "sim_machine.h"
#include "sim_user.h"
#include "sim_kernel.h"

namespace user32 {

Queue &QueueOf(DWORD tid) { return Queues[tid]; }

/* Fails every untaken message sent to the window (or, with h NULL, to any
 * window of the thread tid). */
void FailSendsLocked(HWND h, DWORD tid) {
    for (auto &q : Queues) {
        auto &dq = q.second.sent;
        for (auto it = dq.begin(); it != dq.end();) {
            Sent &s = **it;
            if (!s.taken && (h ? s.window == h : q.first == tid)) {
                s.done = true;
                s.result = 0;
                it = dq.erase(it);
            } else {
                ++it;
            }
        }
    }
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
            s->taken = true;
        }
        any = true;
        LRESULT r = CallWindow(s->window, s->message, s->wParam, s->lParam);
        std::lock_guard<std::mutex> g(UserLock);
        s->result = r;
        s->done = true;
        UserWake.notify_all();
    }
}

namespace {

bool MessageMatches(const MSG &m, HWND filter, UINT first, UINT last) {
    if (filter == (HWND)(LONG_PTR)-1) {
        if (m.hwnd) return false;
    } else if (filter && m.hwnd != filter && !IsChildLocked(filter, m.hwnd)) {
        return false;
    }
    return (first == 0 && last == 0) || (m.message >= first && m.message <= last);
}

} // namespace

bool PeekCore(LPMSG out, HWND filter, UINT first, UINT last, UINT flags) {
    DeliverSent();
    DWORD me = ThreadId();
    std::lock_guard<std::mutex> g(UserLock);
    Queue &q = QueueOf(me);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!MessageMatches(*it, filter, first, last)) continue;
        *out = *it;
        if (flags & PM_REMOVE) q.posted.erase(it);
        return true;
    }
    bool rangeAll = first == 0 && last == 0;
    /* WM_QUIT comes whatever the message range; it has no window, so only
     * the filters that take thread messages (NULL and -1) see it. */
    if (q.quit && (!filter || filter == (HWND)(LONG_PTR)-1)) {
        *out = MSG{nullptr, WM_QUIT, (WPARAM)q.quitCode, 0, GetTickCount(), {0, 0}};
        if (flags & PM_REMOVE) q.quit = false;
        return true;
    }
    if (!rangeAll && !(WM_TIMER >= first && WM_TIMER <= last)) return false;
    uint64_t now = sim::ClockMs();
    Timer *best = nullptr;
    for (auto &t : Timers) {
        if (t.thread != me || t.due > now) continue;
        if (filter == (HWND)(LONG_PTR)-1 ? t.window != nullptr
                                          : (filter && t.window != filter && !IsChildLocked(filter, t.window)))
            continue;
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

bool PumpPending() {
    bool any = DeliverSent();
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
    const std::function<bool()> *canEnd;  /* called under UserLock */
};
std::vector<UserWait *> *UserWaits = new std::vector<UserWait *>;

/* WaitListing - lists a wait for as long as it lives; made and destroyed
 * with UserLock held. */
class WaitListing {
public:
    WaitListing(DWORD thread, const std::function<bool()> *canEnd)
        : wait_{thread, kernel32::idle::Enter(), canEnd} {
        UserWaits->push_back(&wait_);
    }
    ~WaitListing() {
        UserWaits->erase(std::find(UserWaits->begin(), UserWaits->end(), &wait_));
        kernel32::idle::Leave();
    }

private:
    UserWait wait_;
};

void UserWaitsNow(std::vector<kernel32::idle::Waiting> &out) {
    std::lock_guard<std::mutex> g(UserLock);
    for (const UserWait *w : *UserWaits) out.push_back({w->thread, w->order, (*w->canEnd)()});
}

struct IdleSource {
    IdleSource() { kernel32::idle::AddSource(UserWaitsNow); }
} TheIdleSource;

/* The wake fds of threads inside WaitForWorkOrInput, under WakeFdLock (a
 * lock of its own: notify_all is called with or without UserLock). */
std::mutex WakeFdLock;
std::set<int> WakeFds;
std::atomic<int> WakeFdCount{0};

/* The calling thread's wake fd, made at its first use. */
struct ThreadWakeFd {
    int fd = -1;
    ~ThreadWakeFd() {
        if (fd >= 0) close(fd);
    }
};
int MyWakeFd() {
    thread_local ThreadWakeFd mine;
    if (mine.fd < 0) mine.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return mine.fd;
}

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

void WakeCondition::notify_all() noexcept {
    std::condition_variable::notify_all();
    if (WakeFdCount.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> g(WakeFdLock);
    const uint64_t one = 1;
    for (int fd : WakeFds) (void)!::write(fd, &one, sizeof one);
}

bool ThreadHasWork(DWORD thread) {
    std::lock_guard<std::mutex> g(UserLock);
    return WorkWaiting(thread);
}

void WaitForWork(DWORD ms) {
    DWORD me = ThreadId();
    std::unique_lock<std::mutex> g(UserLock);
    const std::function<bool()> ready = [&] { return WorkWaiting(me); };
    if (ready() || ms == 0) return;
    uint64_t wait = WaitBound(me, ms);
    WaitListing listed(me, &ready);
    UserWake.wait_for(g, std::chrono::milliseconds(wait), ready);
}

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
            g.unlock();
            struct pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            int r;
            do r = ::poll(p, 2, (int)std::min<uint64_t>(wait, INT32_MAX));
            while (r < 0 && errno == EINTR);
            input = r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
            uint64_t drained;
            while (::read(wake, &drained, sizeof drained) > 0) {
            }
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

} // namespace user32

using namespace user32;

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
        if (!FilterIsValid(window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        if (PeekCore(msg, window, first, last, PM_REMOVE)) return msg->message != WM_QUIT;
        WaitForWork(100);
        /* A timer of the thread that is still set will come due as the
         * clock runs on, however long it is, and end the wait: only a
         * wait with none is endless. */
        if (HasPendingTimer(ThreadId())) began = std::chrono::steady_clock::now();
        CheckEndlessWait(began, "GetMessageA");
    }
}

BOOL TranslateMessage(const MSG *msg) { return FALSE; }

LRESULT DispatchMessageA(const MSG *msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        ((TIMERPROC)msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd) return 0;
    return CallWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD me = ThreadId();
    std::lock_guard<std::mutex> g(UserLock);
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
    if (it == Queues.end()) {
        SetLastError(1444 /* ERROR_INVALID_THREAD_ID */);
        return FALSE;
    }
    it->second.posted.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}});
    UserWake.notify_all();
    return TRUE;
}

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
    UserWake.wait_for(g, std::chrono::milliseconds(50));
}
} // namespace

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (sim::ShouldFail("SendMessageA")) { SetLastError(ERROR_INVALID_WINDOW_HANDLE); return 0; }
    return user32::Send(window, message, wParam, lParam);
}

LRESULT user32::Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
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
        if (!s->taken) {
            /* The owner has not taken the message yet: a thread that never
             * pumps would keep the sender waiting for ever. */
            g.unlock();
            CheckEndlessWait(began, "SendMessageA to another thread's window");
            g.lock();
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
    return s->result;
}

BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!msg || msg->message != WM_KEYDOWN) return FALSE;
    {
        std::lock_guard<std::mutex> g(UserLock);
        if (!FindWindowLocked(dialog) || (msg->hwnd != dialog && !IsChildLocked(dialog, msg->hwnd)))
            return FALSE;
    }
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

/* ==== Controls of the machine ============================================= */

namespace sim {

std::vector<UINT> PendingSends(HWND window) {
    std::lock_guard<std::mutex> g(UserLock);
    std::vector<UINT> out;
    for (auto &q : Queues)
        for (auto &s : q.second.sent)
            if (!s->taken && !s->done && s->window == window) out.push_back(s->message);
    return out;
}

void PumpFor(DWORD ms) {
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::milliseconds(ms);
    for (;;) {
        PumpPending();
        auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        WaitForWork((DWORD)std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
    }
}

} // namespace sim
