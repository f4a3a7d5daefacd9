/*
 * blocking.cpp - the blocking model of Windows Sockets 1.1 on the host:
 * the per-thread state (blocking hook, cancel flag, result records; the
 * error is the thread's Win32 last error), the loop every blocking call
 * runs, the blocking-hook calls and their controls.
 *
 * The blocking model is Winsock 1.1's: a blocking call tries its
 * operation without blocking; while it would block it runs the calling
 * thread's blocking hook (by default one that dispatches one message),
 * gives up with WSAEINTR when WSACancelBlockingCall was called on the
 * thread meanwhile, and waits on the socket for a few milliseconds
 * before the next try.  The wait ends at once when the socket becomes
 * ready or when the machine's clock is moved, so a timer made due by a
 * test runs in the very next round of the hook.
 */
#include "winsock_internal.h"

#include "w32kernel.h"
#include "w32user.h"
#include "faults.h"
#include "sim_machine.h"
#include "sim_kernel.h"
#include "sim_sock.h"
#include "user_internal.h"
#include "idle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

using namespace wsock32;

namespace {

/* Waiters - the wake fds of threads inside a blocking call; a move of the
 * clock signals them all.  Guarded by WaitLock. */
std::mutex WaitLock;
std::set<int> Waiters;

/* The time a blocking call waits on its socket between rounds of the
 * hook when nothing happens. */
constexpr int kWaitMs = 4;
/* At most this many hook runs in one round while the hook keeps
 * reporting that it did something. */
constexpr int kFlushRuns = 64;

} // namespace

/* ======================== per-thread state ======================== */

namespace wsock32 {

ThreadState &TS() {
    thread_local ThreadState ts;
    thread_local unsigned generation = 0;
    unsigned now = MachineGeneration.load();
    if (generation != now && !ts.blocking) {
        ts.hook = nullptr;
        ts.cancelled = false;
        ts.runsThisCall = 0;
        ts.runsLastCall = 0;
        generation = now;
    }
    return ts;
}

/* Err - sets the thread's error (the Win32 last error, which is where
 * Windows Sockets keeps it too); gives SOCKET_ERROR. */
int Err(int code) {
    SetLastError((DWORD)code);
    return SOCKET_ERROR;
}

} // namespace wsock32

/* ======================== blocking model ======================== */

namespace {

/* DefaultBlockingHook - the hook of a thread that installed none:
 * dispatches one message of the thread's queue. */
BOOL DefaultBlockingHook(void) {
    MSG msg;
    BOOL got = PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE);
    if (got) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return got;
}

/* EnterBlocking - marks the thread as inside a blocking call and makes
 * its wake fd known to the clock. */
void EnterBlocking(ThreadState &ts) {
    static std::once_flag listen;
    std::call_once(listen, [] { sim::AddClockListener(WakeAllWaiters); });
    if (ts.wakeFd < 0) ts.wakeFd = MakeWakeFd();
    ts.blocking = true;
    ts.cancelled = false;
    ts.runsThisCall = 0;
    std::lock_guard<std::mutex> g(WaitLock);
    if (ts.wakeFd >= 0) Waiters.insert(ts.wakeFd);
}

void LeaveBlocking(ThreadState &ts) {
    {
        std::lock_guard<std::mutex> g(WaitLock);
        Waiters.erase(ts.wakeFd);
    }
    ts.blocking = false;
    ts.cancelled = false;
    ts.runsLastCall = ts.runsThisCall;
}

/* RunHookRound - runs the thread's hook, again while it reports that it
 * did something (bounded), and says whether the call was cancelled.
 * *dispatched tells whether any run reported that it did something. */
bool RunHookRound(ThreadState &ts, bool *dispatched) {
    *dispatched = false;
    for (int i = 0; i < kFlushRuns && !ts.cancelled; i++) {
        ts.runsThisCall++;
        HookRunCount++;
        BOOL more;
        if (ts.hook)
            more = ((BOOL (*)(void))(void (*)(void))ts.hook)();
        else
            more = DefaultBlockingHook();
        if (!more) break;
        *dispatched = true;
    }
    return ts.cancelled;
}

[[noreturn]] void Stuck(const char *what, long long idleMs) {
    std::fprintf(stderr,
                 "host sockets: a blocking %s has waited %lld ms of real time with nothing happening "
                 "(no data, no connection, no move of the clock, no cancel, no timer set); on this machine it "
                 "would wait for ever\n",
                 what, idleMs);
    std::fflush(stderr);
    sim::StopProgram();
}

/* SockWait - a thread inside Block, as the idle account sees it; listed
 * in SockWaits under WaitLock.  waiting is set while the thread waits on
 * its socket (not while it runs its hook or tries the call). */
struct SockWait {
    DWORD thread;
    uint64_t order;
    const Sock *sk;
    int fd, events, wakeFd;
    std::atomic<bool> waiting{false};
};
std::vector<SockWait *> *SockWaits = new std::vector<SockWait *>;

void SockWaitsNow(std::vector<kernel32::idle::Waiting> &out) {
    std::lock_guard<std::mutex> g(WaitLock);
    for (const SockWait *w : *SockWaits) {
        /* The call goes on when its socket is ready or closed, the thread
         * is woken (a clock move), or its hook has a message to dispatch. */
        bool canEnd = !w->waiting.load() || (w->sk && w->sk->closed.load()) ||
                      Wait(w->fd, w->events, w->wakeFd, 0) != 0 || user32::ThreadHasWork(w->thread);
        out.push_back({w->thread, w->order, canEnd});
    }
}

struct IdleSource {
    IdleSource() { kernel32::idle::AddSource(SockWaitsNow); }
} TheIdleSource;

/* SockWaitListing - lists a blocking call for as long as it lives. */
class SockWaitListing {
public:
    SockWaitListing(const Sock *sk, int fd, int events, int wakeFd) {
        wait_.thread = GetCurrentThreadId();
        wait_.order = kernel32::idle::Enter();
        wait_.sk = sk;
        wait_.fd = fd;
        wait_.events = events;
        wait_.wakeFd = wakeFd;
        std::lock_guard<std::mutex> g(WaitLock);
        SockWaits->push_back(&wait_);
    }
    ~SockWaitListing() {
        {
            std::lock_guard<std::mutex> g(WaitLock);
            SockWaits->erase(std::find(SockWaits->begin(), SockWaits->end(), &wait_));
        }
        kernel32::idle::Leave();
    }
    void Waiting(bool on) { wait_.waiting.store(on); }

private:
    SockWait wait_;
};

} // namespace

namespace wsock32 {

void WakeAllWaiters() {
    std::lock_guard<std::mutex> g(WaitLock);
    for (int fd : Waiters) Wake(fd);
}

/* Block - the loop of one blocking call.  attempt() tries the operation
 * once without blocking and returns kEWOULDBLOCK to go on waiting, else
 * 0 for done or an error code; events says what to wait for on fd.  sk,
 * when given, is the socket the call waits on: its closing by another
 * thread ends the call.  Returns 0 or the error (kEINTR when cancelled
 * or when the socket was closed meanwhile). */
int Block(const char *what, const Sock *sk, int fd, int events, const Attempt &attempt) {
    ThreadState &ts = TS();
    /* A call that can complete at once costs no hook and no waiting. */
    int result = attempt();
    if (result != kEWOULDBLOCK) {
        ts.runsLastCall = 0;
        return result;
    }
    EnterBlocking(ts);
    SockWaitListing listed(sk, fd, events, ts.wakeFd);
    /* Real time spent waiting since anything last happened; the hook's
     * own time (a box a person answers, say) is not counted. */
    long long idleMs = 0;
    const DWORD me = GetCurrentThreadId();
    for (;;) {
        bool dispatched = false;
        if (RunHookRound(ts, &dispatched)) {
            CancelCount++;
            result = kEINTR;
            break;
        }
        if (sk && sk->closed) {
            result = kEINTR;
            break;
        }
        auto before = std::chrono::steady_clock::now();
        listed.Waiting(true);
        int ready = Wait(fd, events, ts.wakeFd, kWaitMs);
        listed.Waiting(false);
        auto after = std::chrono::steady_clock::now();
        if (ready & kWoken) DrainWake(ts.wakeFd);
        if (sk && sk->closed) {
            result = kEINTR;
            break;
        }
        result = attempt();
        if (result != kEWOULDBLOCK) break;
        if (ready || dispatched || user32::HasPendingTimer(me)) {
            /* Something happened, or a timer of the thread may still end
             * the call. */
            idleMs = 0;
        } else {
            idleMs += std::max<long long>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(after - before).count());
            if (idleMs >= StuckLimitMs && !RealNetworkAllowed()) Stuck(what, idleMs);
        }
    }
    LeaveBlocking(ts);
    return result;
}

} // namespace wsock32

/* ======================== blocking hooks ======================== */

FARPROC WSASetBlockingHook(FARPROC lpBlockFunc) {
    int e = Check();
    if (e) { Err(e); return nullptr; }
    if (!lpBlockFunc) { Err(WSAEFAULT); return nullptr; }
    if (sim::ShouldFail("WSASetBlockingHook")) { Err(WSAEINPROGRESS); return nullptr; }
    ThreadState &ts = TS();
    FARPROC dflt = (FARPROC)(void (*)(void))DefaultBlockingHook;
    FARPROC old = ts.hook ? ts.hook : dflt;
    ts.hook = lpBlockFunc == dflt ? nullptr : lpBlockFunc;
    return old;
}

int WSAUnhookBlockingHook(void) {
    int e = Check();
    if (e) return Err(e);
    TS().hook = nullptr;
    return 0;
}

int WSACancelBlockingCall(void) {
    {
        std::lock_guard<std::mutex> g(Lock);
        if (M.startCount <= 0) return Err(WSANOTINITIALISED);
    }
    ThreadState &ts = TS();
    if (!ts.blocking) return Err(WSAEINVAL);
    if (sim::ShouldFail("WSACancelBlockingCall")) return Err(WSAEINVAL);
    ts.cancelled = true;
    return 0;
}

BOOL WSAIsBlocking(void) { return TS().blocking ? TRUE : FALSE; }

/* ======================== controls ======================== */

namespace sim {

int HookRuns() { return HookRunCount; }

void StuckCallLimit(int realMs) { StuckLimitMs = realMs > 0 ? realMs : kDefaultStuckLimitMs; }

int LastCallHookRuns() { return TS().runsLastCall; }

int BlockingCallsCancelled() { return CancelCount; }

} // namespace sim
