/*
 * kernel.cpp - kernel objects of the host machine: the handle table, the
 * per-thread last error, critical sections, events, waits, threads, the
 * TLS slot API, interlocked arithmetic, the movable clock (GetTickCount,
 * Sleep), local time and the computer name, and the area's machine reset.
 *
 * Divisions: handle table; last error; clock; waits and events; threads;
 * critical sections; TLS; time and computer name; reset.
 */
#include "kernel_internal.h"
#include "handle_values.h"
#include "idle.h"
#include "faults.h"
#include "sim_machine.h"
#include "sim_kernel.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace kernel32 {

/* ======================= handle table ================================== */

namespace {
std::mutex TableLock;                                   /* guards Table, Values, slot changes */
std::map<uintptr_t, std::shared_ptr<Object>> *Table;    /* built on first use */
const uintptr_t kFirstHandle = 0x00100000, kHandleStep = 4;
sim::HandleValues Values(kFirstHandle, kHandleStep);    /* lowest free first */

std::map<uintptr_t, std::shared_ptr<Object>> &TheTable() {
    if (!Table) Table = new std::map<uintptr_t, std::shared_ptr<Object>>;
    return *Table;
}

/* Every file operation looks its handle up, so the look-up takes no lock:
 * each handle value has a slot of its own, found from the value, holding
 * a second reference to the object.  A reader announces itself in the
 * slot's reader count before it looks at whether the slot is live, and
 * copies the reference only then (Lookup), or uses the slot's own for as
 * long as it stays announced (BorrowObject: one write to a disk file); a
 * close marks the slot dead first and waits for the readers that came
 * before to be gone before it drops the slot's reference, so a look-up
 * that races a close either gets the object, alive as long as it holds
 * it, or nothing.  The slots are never freed.  Values past the last chunk
 * (a million open handles) are looked up in Table under the lock. */
struct Slot {
    std::atomic<int> readers{0};
    std::atomic<bool> live{false};
    std::shared_ptr<Object> object;   /* written only while !live and no readers */
};
const size_t kChunkSlots = 1024, kChunks = 1024;
std::atomic<Slot *> Chunks[kChunks];

/* SlotOf - the slot of a handle value; NULL for a value that is no handle
 * value (*beyond false) or lies past the slots (*beyond true).  With make,
 * the slot's chunk is made if need be (TableLock held). */
Slot *SlotOf(uintptr_t h, bool make, bool *beyond) {
    *beyond = false;
    if (h < kFirstHandle || (h - kFirstHandle) % kHandleStep) return nullptr;
    size_t i = (h - kFirstHandle) / kHandleStep;
    if (i / kChunkSlots >= kChunks) {
        *beyond = true;
        return nullptr;
    }
    std::atomic<Slot *> &chunk = Chunks[i / kChunkSlots];
    Slot *c = chunk.load(std::memory_order_acquire);
    if (!c && make) {
        c = new Slot[kChunkSlots];
        chunk.store(c, std::memory_order_release);
    }
    return c ? &c[i % kChunkSlots] : nullptr;
}

/* Publish / Withdraw - a slot's reference while a handle is open.
 * TableLock held. */
void Publish(uintptr_t h, const std::shared_ptr<Object> &object) {
    bool beyond;
    Slot *s = SlotOf(h, true, &beyond);
    if (!s) return;
    s->object = object;
    s->live.store(true, std::memory_order_seq_cst);
}

/* Borrower - one thread's record of the slot whose object it borrows now
 * (BorrowObject; NULL between calls): a borrow is one store into the
 * thread's own record, not a change of the slot's shared count, and a
 * close looks through the records.  Records are kept on a list for the
 * life of the program; a thread that ends gives its record up for the
 * next thread to take (taken). */
struct Borrower {
    std::atomic<Slot *> holding{nullptr};
    std::atomic<bool> taken{true};
    Borrower *next = nullptr;   /* set before the record is published */
};
std::atomic<Borrower *> Borrowers{nullptr};   /* the list, newest first */
thread_local Borrower *MyBorrower = nullptr;  /* the calling thread's record */

/* AsymmetricBorrows - a borrow's store into the thread's record and its
 * look at the slot are kept in order by the close instead of the
 * borrower: the close makes every running thread of the process pass a
 * full barrier (membarrier) between marking the slot dead and looking at
 * the records, so a borrow stores without a barrier of its own (either it
 * sees the slot dead, or the close sees its record).  Decided once, at
 * load, before any borrow: on when the kernel has the expedited private
 * barrier, off (each borrow stores with a barrier) otherwise and in the
 * ThreadSanitizer build, which does not see that barrier. */
bool AsymmetricBorrows = false;

/* RegisterProcessBarrier - true when the kernel has the expedited
 * private barrier and the process is now registered for it. */
bool RegisterProcessBarrier() {
#if defined(__linux__) && defined(SYS_membarrier) && !KTX_UNDER_TSAN
    long cmds = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (cmds < 0 || !(cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
    return false;
#endif
}

struct BarrierRegistrar {
    BarrierRegistrar() { AsymmetricBorrows = RegisterProcessBarrier(); }
} TheBarrierRegistrar;

/* ProcessBarrier - every running thread of the process passes a full
 * barrier before this returns (AsymmetricBorrows on). */
void ProcessBarrier() {
#if defined(__linux__) && defined(SYS_membarrier)
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
        std::fprintf(stderr, "membarrier failed after its registration succeeded\n");
        std::abort();
    }
#endif
}

/* BorrowerRelease - gives the thread's record up when the thread ends. */
struct BorrowerRelease {
    ~BorrowerRelease() {
        if (!MyBorrower) return;
        MyBorrower->holding.store(nullptr, std::memory_order_release);
        MyBorrower->taken.store(false, std::memory_order_release);
        MyBorrower = nullptr;
    }
};

/* JoinBorrowers - the calling thread's record, taken from the list (one
 * given up) or made and put on it: once per thread.  Of the WINAPI
 * convention, as BorrowObject that calls it. */
__attribute__((noinline)) Borrower *WINAPI JoinBorrowers() {
    thread_local BorrowerRelease release;
    (void)release;
    Borrower *b = Borrowers.load(std::memory_order_acquire);
    for (; b; b = b->next) {
        bool free = false;
        if (b->taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) break;
    }
    if (!b) {
        b = new Borrower;
        Borrower *head = Borrowers.load(std::memory_order_relaxed);
        do b->next = head;
        while (!Borrowers.compare_exchange_weak(head, b, std::memory_order_release, std::memory_order_relaxed));
    }
    MyBorrower = b;
    return b;
}

void Withdraw(uintptr_t h) {
    bool beyond;
    Slot *s = SlotOf(h, false, &beyond);
    if (!s || !s->live.load(std::memory_order_relaxed)) return;
    s->live.store(false, std::memory_order_seq_cst);
    while (s->readers.load(std::memory_order_seq_cst) != 0) sched_yield();
    /* The barrier before the look at the list: a thread that joins the
     * list meanwhile and borrows at once is either seen or sees the slot
     * dead. */
    if (AsymmetricBorrows) ProcessBarrier();
    for (Borrower *b = Borrowers.load(std::memory_order_acquire); b; b = b->next)
        while (b->holding.load(std::memory_order_seq_cst) == s) sched_yield();
    s->object.reset();
}
} // namespace

HANDLE AddHandle(std::shared_ptr<Object> object) {
    std::lock_guard<std::mutex> g(TableLock);
    uintptr_t h = Values.Take();
    Publish(h, object);
    TheTable()[h] = std::move(object);
    return (HANDLE)h;
}

std::shared_ptr<Object> Lookup(HANDLE handle) {
    bool beyond;
    if (Slot *s = SlotOf((uintptr_t)handle, false, &beyond)) {
        std::shared_ptr<Object> found;
        s->readers.fetch_add(1, std::memory_order_seq_cst);
        if (s->live.load(std::memory_order_seq_cst)) found = s->object;
        s->readers.fetch_sub(1, std::memory_order_release);
        return found;
    }
    if (!beyond) return nullptr;
    std::lock_guard<std::mutex> g(TableLock);
    auto it = TheTable().find((uintptr_t)handle);
    return it == TheTable().end() ? nullptr : it->second;
}

Object *WINAPI BorrowObject(HANDLE handle, void **held) {
    uintptr_t h = (uintptr_t)handle;
    if (h < kFirstHandle || (h - kFirstHandle) % kHandleStep) return nullptr;
    size_t i = (h - kFirstHandle) / kHandleStep;
    if (i / kChunkSlots >= kChunks) return nullptr;
    Slot *c = Chunks[i / kChunkSlots].load(std::memory_order_acquire);
    if (!c) return nullptr;
    Slot *s = &c[i % kChunkSlots];
    Borrower *me = MyBorrower ? MyBorrower : JoinBorrowers();
    /* As Lookup, with the thread's record for the count: announced before
     * the look at live; the close that marks the slot dead waits for the
     * record to let go. */
    if (AsymmetricBorrows) {
        me->holding.store(s, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        me->holding.store(s, std::memory_order_seq_cst);
    }
    if (!s->live.load(std::memory_order_seq_cst)) {
        me->holding.store(nullptr, std::memory_order_release);
        return nullptr;
    }
    *held = me;
    return s->object.get();
}

void WINAPI ReturnObject(void *held) {
    static_cast<Borrower *>(held)->holding.store(nullptr, std::memory_order_release);
}

std::shared_ptr<Object> RemoveHandle(HANDLE handle) {
    std::lock_guard<std::mutex> g(TableLock);
    auto it = TheTable().find((uintptr_t)handle);
    if (it == TheTable().end()) return nullptr;
    auto obj = it->second;
    TheTable().erase(it);
    Withdraw((uintptr_t)handle);
    Values.Give((uintptr_t)handle);
    return obj;
}

void ClearHandles() {
    std::map<uintptr_t, std::shared_ptr<Object>> old;
    {
        std::lock_guard<std::mutex> g(TableLock);
        old.swap(TheTable());
        for (auto &kv : old) Withdraw(kv.first);
        Values.Reset();
    }
    for (auto &kv : old) {
        if (kv.second->kind == Kind::File || kv.second->kind == Kind::Device ||
            kv.second->kind == Kind::Find)
            CloseFileObject(kv.second);
    }
}

int CountHandles(bool filesOnly) {
    std::lock_guard<std::mutex> g(TableLock);
    int n = 0;
    for (auto &kv : TheTable()) {
        Kind k = kv.second->kind;
        if (!filesOnly || k == Kind::File || k == Kind::Device) n++;
    }
    return n;
}

bool EqualNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 32);
        if (x != y) return false;
    }
    return true;
}

/* ======================= clock ========================================= */

namespace {
std::mutex ListenerLock;               /* guards Listeners, NextListener */
std::map<int, std::function<void()>> *Listeners;
int NextListener = 1;

int64_t RealMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

/* The two clocks of Windows 95/98.  The tick (GetTickCount, GetLocalTime,
 * GetSystemTime, window timers) moves in steps of ClockStep ms, the timer
 * interrupt's period, not by the millisecond.  The scheduler's time-outs
 * (Sleep and the waits of WaitForSingleObject) are kept in milliseconds:
 * Sleep(1) lasts about a millisecond, not until the next tick.  Both are
 * counted from the last moment a test set or moved the clock, and a move
 * carries both by the same amount: a tick read just before AdvanceClock(ms)
 * and one read just after differ by exactly ms, and SetTickCount(v) makes
 * the next reading v.  The scheduler's clock is never behind the tick.
 *
 * GetTickCount runs several times per block of a job, so the readings
 * take no lock: the anchors are published under a sequence count
 * (odd while a move is being written), and the tick is read from the
 * kernel's coarse monotonic clock, whose few milliseconds of resolution
 * vanish in the 55 ms step.  Moves are serialised by TickLock. */
std::atomic<DWORD> ClockStep{sim::kClockStepMs};
std::mutex TickLock;                        /* serialises clock moves */
std::atomic<uint32_t> AnchorSeq{0};         /* odd while the anchors change */
std::atomic<uint64_t> AnchorRaw{0};         /* real ms at the last set or move */
std::atomic<uint64_t> AnchorTick{0};        /* the 64-bit tick reading then */
std::atomic<uint64_t> AnchorFine{0};        /* the scheduler's clock then */

/* MonotonicMs - the kernel's monotonic clock in ms; coarse: the cheap
 * reading, a few ms late at most. */
uint64_t MonotonicMs(bool coarse) {
    struct timespec ts;
    clock_gettime(coarse ? CLOCK_MONOTONIC_COARSE : CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)(ts.tv_nsec / 1000000);
}

struct ClockNow {
    uint64_t tick;   /* the stepped tick */
    uint64_t fine;   /* the scheduler's millisecond clock */
};

/* ReadClock - both clocks now, without a lock.  fine false skips the
 * precise reading (fine is then only as good as the tick's). */
ClockNow ReadClock(bool fine) {
    for (;;) {
        uint32_t seq = AnchorSeq.load(std::memory_order_acquire);
        if (seq & 1) {
            sched_yield();
            continue;
        }
        /* Acquire loads: the second look at the count cannot come
         * before them, so a half-written move is seen and read again. */
        uint64_t raw = AnchorRaw.load(std::memory_order_acquire);
        uint64_t tick = AnchorTick.load(std::memory_order_acquire);
        uint64_t base = AnchorFine.load(std::memory_order_acquire);
        DWORD step = ClockStep.load(std::memory_order_acquire);
        if (AnchorSeq.load(std::memory_order_relaxed) != seq) continue;
        uint64_t coarse = MonotonicMs(true);
        uint64_t since = coarse > raw ? coarse - raw : 0;
        uint64_t steps = step > 1 ? since - since % step : since;
        ClockNow now{tick + steps, base + since};
        if (fine) {
            uint64_t precise = MonotonicMs(false);
            now.fine = base + (precise > raw ? precise - raw : 0);
        }
        if (now.fine < now.tick) now.fine = now.tick;
        return now;
    }
}

/* SchedulerMs - the scheduler's clock, on which the time-outs of Sleep and
 * the waits run. */
uint64_t SchedulerMs() { return ReadClock(true).fine; }

/* SetAnchors - the clocks read tick and fine from now on; TickLock held. */
void SetAnchors(uint64_t tick, uint64_t fine, DWORD step) {
    uint32_t seq = AnchorSeq.load(std::memory_order_relaxed);
    /* Release stores: a reader that sees any new anchor also sees the
     * odd count stored before it. */
    AnchorSeq.store(seq + 1, std::memory_order_relaxed);
    AnchorRaw.store(MonotonicMs(false), std::memory_order_release);
    AnchorTick.store(tick, std::memory_order_release);
    AnchorFine.store(fine, std::memory_order_release);
    ClockStep.store(step, std::memory_order_release);
    AnchorSeq.store(seq + 2, std::memory_order_release);
}

/* ClockMoved - wakes every wait and tells the listeners. */
void ClockMoved() {
    {
        std::lock_guard<std::mutex> g(WaitLock());
        WaitCv().notify_all();
    }
    std::vector<std::function<void()>> fns;
    {
        std::lock_guard<std::mutex> g(ListenerLock);
        if (Listeners)
            for (auto &kv : *Listeners) fns.push_back(kv.second);
    }
    for (auto &fn : fns) fn();
}
} // namespace

/* ======================= waits ========================================== */

/* The wait lock and its condition are never destroyed: a thread the
 * machine runs detached (a CreateThread whose handle was closed) may still
 * be ending, and signal them, while the process runs its exit handlers. */
std::mutex &WaitLock() {
    static std::mutex *m = new std::mutex;
    return *m;
}

std::condition_variable &WaitCv() {
    static std::condition_variable *cv = new std::condition_variable;
    return *cv;
}

namespace {
std::atomic<DWORD> EndlessLimit{sim::kEndlessWaitLimit};
}

namespace {

/* KernelWait - a thread inside WaitUntil, or blocked entering a critical
 * section another thread holds, as the idle account sees it.  Listed in
 * KernelWaits under WaitLock. */
struct KernelWait {
    DWORD thread;
    uint64_t order;
    const std::function<bool()> *done;  /* NULL: a critical section */
    uint64_t deadline;                   /* on the scheduler's clock */
    const std::atomic<DWORD> *owner;     /* the section's holder, 0 free */
};
std::vector<KernelWait *> *KernelWaits = new std::vector<KernelWait *>;

/* WaitListing - lists a wait for as long as it lives; made and destroyed
 * with WaitLock held. */
class WaitListing {
public:
    WaitListing(const std::function<bool()> *done, uint64_t deadline,
                const std::atomic<DWORD> *owner)
        : wait_{GetCurrentThreadId(), kernel32::idle::Enter(), done, deadline, owner} {
        KernelWaits->push_back(&wait_);
    }
    ~WaitListing() {
        KernelWaits->erase(std::find(KernelWaits->begin(), KernelWaits->end(), &wait_));
        kernel32::idle::Leave();
    }

private:
    KernelWait wait_;
};

/* A wait whose time-out ends within this much of the scheduler's clock
 * counts as running: a thread that polls with Sleep(1) is busy, not
 * blocked, and a look at it would otherwise catch it between two polls. */
constexpr uint64_t kBusyWaitMs = 55;

void KernelWaitsNow(std::vector<kernel32::idle::Waiting> &out) {
    std::lock_guard<std::mutex> g(WaitLock());
    uint64_t now = SchedulerMs();
    for (const KernelWait *w : *KernelWaits) {
        bool canEnd = w->done ? (*w->done)() || (w->deadline != kNever && now + kBusyWaitMs >= w->deadline)
                              : w->owner->load() == 0;
        out.push_back({w->thread, w->order, canEnd});
    }
}

struct IdleSource {
    IdleSource() { kernel32::idle::AddSource(KernelWaitsNow); }
} TheIdleSource;

} // namespace

bool WaitUntil(std::unique_lock<std::mutex> &lock, uint64_t deadline,
               const std::function<bool()> &done, const char *caller) {
    if (done()) return true;
    WaitListing listed(&done, deadline, nullptr);
    const int64_t began = RealMs();
    while (!done()) {
        if (deadline == kNever) {
            if (!caller) {
                WaitCv().wait(lock);
                continue;
            }
            int64_t waited = RealMs() - began;
            int64_t limit = (int64_t)EndlessLimit.load();
            if (waited >= limit) {
                std::fprintf(stderr,
                             "%s(INFINITE): still waiting after %lld ms; a wait with no end "
                             "would hang the test, stopping\n",
                             caller, (long long)waited);
                sim::StopProgram();
            }
            WaitCv().wait_for(lock, std::chrono::milliseconds(limit - waited));
            continue;
        }
        uint64_t now = SchedulerMs();
        if (now >= deadline) return false;
        WaitCv().wait_for(lock, std::chrono::milliseconds(deadline - now));
    }
    return true;
}

namespace {

struct Event : Object {
    Event(bool manual, bool state) : Object(Kind::Event), manual(manual), signaled(state) {}
    bool manual;
    bool signaled;   /* under WaitLock */
};

struct Thread : Object {
    Thread() : Object(Kind::Thread) {}
    bool done = false;       /* under WaitLock */
    bool suspended = false;  /* under WaitLock */
    DWORD exitCode = STILL_ACTIVE;
    DWORD id = 0;
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
};

uint64_t DeadlineAfter(DWORD ms) {
    return ms == INFINITE ? kNever : SchedulerMs() + ms;
}

} // namespace

/* ======================= TLS state ====================================== */

namespace {
std::mutex TlsLock;                     /* serialises the changes of TlsUsed */
/* Changed under TlsLock, read without it: TlsGetValue and TlsSetValue run
 * several times per block of a delivery. */
std::atomic<bool> TlsUsed[TLS_MINIMUM_AVAILABLE];
std::atomic<uint64_t> TlsGeneration[TLS_MINIMUM_AVAILABLE];  /* bumped per alloc */

struct ThreadSlots {
    uint64_t generation[TLS_MINIMUM_AVAILABLE] = {};
    LPVOID value[TLS_MINIMUM_AVAILABLE] = {};
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadSlots Slots;
/* The last error and the thread id are read on nearly every call: the
 * initial-exec model reaches them without a call into the dynamic loader
 * (this library is loaded with the program, never opened later). */
__attribute__((tls_model("initial-exec"))) thread_local DWORD LastError = 0;
__attribute__((tls_model("initial-exec"))) thread_local DWORD ThreadId = 0;
std::atomic<DWORD> NextThreadId{0x104};
thread_local std::shared_ptr<Thread> *CurrentThread = nullptr;
} // namespace

/* ======================= critical sections ============================== */

namespace {
/* A critical section: a lock word and the holder's id; entering again
 * on the holding thread only counts (only that thread can find its own id
 * in owner, so the check needs no ordering).  The monitor enters one on
 * every WritePort and twice for every block of a delivery, so a free
 * section is taken with one compare-exchange of the word (acquire) and
 * given back with one exchange (release), which order the holders' work
 * as a mutex would; a thread that finds it held marks the word and
 * sleeps on it (futex), and the leaving holder wakes one sleeper only
 * when the word says that one may be there. */
struct CsImpl {
    std::atomic<int> word{0};      /* kFree, kHeld or kHeldWaited */
    std::atomic<DWORD> owner{0};   /* thread id of the holder, 0 free */
    int depth = 0;                 /* owner only */
};
static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex waits on the word itself");
const int kFree = 0, kHeld = 1, kHeldWaited = 2;

/* FutexWait / FutexWake - sleep while *word is value (or until woken),
 * wake one sleeper of word. */
void FutexWait(std::atomic<int> *word, int value) {
    syscall(SYS_futex, (int *)word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}
void FutexWake(std::atomic<int> *word) {
    syscall(SYS_futex, (int *)word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
std::atomic<int> LiveSections{0};
} // namespace

/* ======================= time and name ================================== */

namespace {
std::mutex TimeLock;        /* guards the three below and ComputerName */
bool TimeFixed = false;
int64_t FixedMs = 0;        /* ms since 1601-01-01 of the fixed time */
DWORD FixedStep = 0;
std::string ComputerName = "KTXHOST";
std::mutex StackLock;       /* guards StackRequests */
std::vector<SIZE_T> StackRequests;

/* Days from 1601-01-01 to the date (proleptic Gregorian). */
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468 + 134774;   /* 1970 -> 1601 */
}

void CivilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
    z -= 134774;
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = (int64_t)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

int64_t ToMs(const SYSTEMTIME &t) {
    int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
    return ((days * 24 + t.wHour) * 60 + t.wMinute) * 60000 + t.wSecond * 1000 + t.wMilliseconds;
}

SYSTEMTIME FromMs(int64_t ms) {
    SYSTEMTIME t{};
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    t.wYear = (WORD)y;
    t.wMonth = (WORD)m;
    t.wDay = (WORD)d;
    t.wDayOfWeek = (WORD)((days + 1) % 7);   /* 1601-01-01 was a Monday */
    t.wHour = (WORD)(rest / 3600000);
    t.wMinute = (WORD)(rest / 60000 % 60);
    t.wSecond = (WORD)(rest / 1000 % 60);
    t.wMilliseconds = (WORD)(rest % 1000);
    return t;
}

/* CoarseNow - the real time cut down to the machine's clock step. */
struct timespec CoarseNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    DWORD step = ClockStep.load();
    if (step > 1) {
        int64_t ms = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
        ms -= ms % step;
        ts.tv_sec = (time_t)(ms / 1000);
        ts.tv_nsec = (long)(ms % 1000) * 1000000;
    }
    return ts;
}

SYSTEMTIME HostTime(bool local) {
    struct timespec ts = CoarseNow();
    struct tm tm;
    if (local) localtime_r(&ts.tv_sec, &tm);
    else gmtime_r(&ts.tv_sec, &tm);
    SYSTEMTIME t{};
    t.wYear = (WORD)(tm.tm_year + 1900);
    t.wMonth = (WORD)(tm.tm_mon + 1);
    t.wDay = (WORD)tm.tm_mday;
    t.wDayOfWeek = (WORD)tm.tm_wday;
    t.wHour = (WORD)tm.tm_hour;
    t.wMinute = (WORD)tm.tm_min;
    t.wSecond = (WORD)(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    t.wMilliseconds = (WORD)(ts.tv_nsec / 1000000);
    return t;
}

/* Reset - the kernel part of a fresh machine. */
void Reset() {
    ClearHandles();
    ResetDevices();
    sim::ClearDiskFull();
    {
        std::lock_guard<std::mutex> g(TimeLock);
        TimeFixed = false;
        FixedStep = 0;
        ComputerName = "KTXHOST";
    }
    {
        std::lock_guard<std::mutex> g(TlsLock);
        for (int i = 0; i < TLS_MINIMUM_AVAILABLE; i++) {
            TlsUsed[i] = false;
            TlsGeneration[i]++;
        }
    }
    {
        std::lock_guard<std::mutex> g(StackLock);
        StackRequests.clear();
    }
    EndlessLimit = sim::kEndlessWaitLimit;
    sim::SetWaitHook(nullptr);
    sim::SetClockStep(sim::kClockStepMs);
    sim::SetTickCount(sim::kFreshTickCount);
}

struct Registrar {
    Registrar() { sim::RegisterReset(Reset); }
} TheRegistrar;

const sim::FaultPointList KernelPoints({"CreateEventA", "CreateThread", "TlsAlloc", "TlsSetValue",
                                        "GetComputerNameA", "CloseHandle", "SetEvent",
                                        "WaitForSingleObject"});

} // namespace

} // namespace kernel32

using namespace kernel32;

/* ======================= Win32: last error, handles ===================== */

DWORD WINAPI GetLastError(void) { return LastError; }
void WINAPI SetLastError(DWORD error) { LastError = error; }

BOOL WINAPI CloseHandle(HANDLE object) {
    auto obj = Lookup(object);
    if (!obj || obj->kind == Kind::Find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    RemoveHandle(object);
    BOOL closed = TRUE;
    if (obj->kind == Kind::File || obj->kind == Kind::Device) closed = CloseFileObject(obj);
    /* An injected failure still closes: the caller sees the failure but
     * holds nothing that it could close again. */
    if (closed && sim::ShouldFail("CloseHandle")) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return closed;
}

/* ======================= Win32: events and waits ======================== */

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                           LPCSTR) {
    if (sim::ShouldFail("CreateEventA")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    SetLastError(0);
    return AddHandle(std::make_shared<Event>(manualReset != 0, initialState != 0));
}

static BOOL SetEventState(HANDLE event, bool state) {
    auto obj = Lookup(event);
    if (!obj || obj->kind != Kind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(WaitLock());
    static_cast<Event *>(obj.get())->signaled = state;
    if (state) WaitCv().notify_all();
    return TRUE;
}

BOOL WINAPI SetEvent(HANDLE event) {
    if (sim::ShouldFail("SetEvent")) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    return SetEventState(event, true);
}
BOOL WINAPI ResetEvent(HANDLE event) { return SetEventState(event, false); }

namespace {
std::mutex WaitHookLock;           /* guards TheWaitHook */
sim::WaitHookFn TheWaitHook;

DWORD WaitDone(HANDLE object, DWORD result) {
    sim::WaitHookFn hook;
    {
        std::lock_guard<std::mutex> g(WaitHookLock);
        hook = TheWaitHook;
    }
    if (hook) hook(object, result);
    return result;
}

DWORD WaitForObject(HANDLE object, DWORD milliseconds) {
    auto obj = Lookup(object);
    if (!obj || (obj->kind != Kind::Event && obj->kind != Kind::Thread)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    uint64_t deadline = DeadlineAfter(milliseconds);
    std::unique_lock<std::mutex> lock(WaitLock());
    if (obj->kind == Kind::Event) {
        Event *e = static_cast<Event *>(obj.get());
        if (!WaitUntil(lock, deadline, [e] { return e->signaled; }, "WaitForSingleObject"))
            return WAIT_TIMEOUT;
        if (!e->manual) e->signaled = false;
        return WAIT_OBJECT_0;
    }
    Thread *t = static_cast<Thread *>(obj.get());
    return WaitUntil(lock, deadline, [t] { return t->done; }, "WaitForSingleObject")
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
}
} // namespace

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    if (sim::ShouldFail("WaitForSingleObject")) { SetLastError(ERROR_INVALID_HANDLE); return WaitDone(object, WAIT_FAILED); }
    return WaitDone(object, WaitForObject(object, milliseconds));
}

void WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    uint64_t deadline = DeadlineAfter(milliseconds);
    std::unique_lock<std::mutex> lock(WaitLock());
    WaitUntil(lock, deadline, [] { return false; }, "Sleep");
}

/* ======================= Win32: threads ================================= */

namespace {

/* ThreadExit - marks the thread done when its routine returns or it calls
 * ExitThread (which unwinds the thread through this frame). */
/* Threads started by CreateThread whose routine has not yet returned
 * (sim::RunningThreads); changed under WaitLock. */
int RunningCount = 0;

struct ThreadExit {
    std::shared_ptr<Thread> t;
    ~ThreadExit() {
        std::lock_guard<std::mutex> g(WaitLock());
        t->done = true;
        RunningCount--;
        WaitCv().notify_all();
        kernel32::idle::LeaveMachine(t->id);
    }
};

void *ThreadMain(void *arg) {
    std::shared_ptr<Thread> *holder = static_cast<std::shared_ptr<Thread> *>(arg);
    std::shared_ptr<Thread> t = *holder;
    delete holder;
    ThreadId = t->id;
    CurrentThread = &t;
    ThreadExit exit{t};
    {
        std::unique_lock<std::mutex> lock(WaitLock());
        WaitUntil(lock, kNever, [&] { return !t->suspended; });
    }
    DWORD code = t->start(t->parameter);
    t->exitCode = code;
    return nullptr;
}

} // namespace

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
    {
        std::lock_guard<std::mutex> g(StackLock);
        StackRequests.push_back(stackSize);
    }
    /* Windows 95 and 98 require the thread id pointer (only NT takes NULL). */
    if (!start || !threadId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    if (sim::ShouldFail("CreateThread")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    auto t = std::make_shared<Thread>();
    t->start = start;
    t->parameter = parameter;
    t->id = NextThreadId.fetch_add(4);
    t->suspended = (creationFlags & CREATE_SUSPENDED) != 0;

    /* A Windows thread reserves at least its executable's default stack
     * (1 MiB) whatever it asks for; the request is the committed part. */
    size_t size = stackSize;
    const size_t floor = 1u << 20;
    if (size < floor) size = floor;
    size = (size + 65535) & ~(size_t)65535;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    auto *holder = new std::shared_ptr<Thread>(t);
    {
        std::lock_guard<std::mutex> g(WaitLock());
        RunningCount++;
    }
    /* A machine thread from now: a look at the machine before the thread
     * first runs sees it running. */
    kernel32::idle::JoinMachine(t->id);
    int rc = pthread_create(&tid, &attr, ThreadMain, holder);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        kernel32::idle::LeaveMachine(t->id);
        {
            std::lock_guard<std::mutex> g(WaitLock());
            RunningCount--;
        }
        delete holder;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    *threadId = t->id;
    return AddHandle(t);
}

DWORD WINAPI ResumeThread(HANDLE thread) {
    auto obj = Lookup(thread);
    if (!obj || obj->kind != Kind::Thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return (DWORD)-1;
    }
    std::lock_guard<std::mutex> g(WaitLock());
    Thread *t = static_cast<Thread *>(obj.get());
    DWORD previous = t->suspended ? 1 : 0;
    t->suspended = false;
    WaitCv().notify_all();
    return previous;
}

void WINAPI ExitThread(DWORD exitCode) {
    if (CurrentThread) (*CurrentThread)->exitCode = exitCode;
    pthread_exit(nullptr);
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto obj = Lookup(thread);
    if (!obj || obj->kind != Kind::Thread || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(WaitLock());
    Thread *t = static_cast<Thread *>(obj.get());
    *exitCode = t->done ? t->exitCode : STILL_ACTIVE;
    return TRUE;
}

DWORD WINAPI GetCurrentThreadId(void) {
    if (ThreadId == 0) ThreadId = NextThreadId.fetch_add(4);
    return ThreadId;
}

DWORD WINAPI GetCurrentProcessId(void) { return (DWORD)getpid(); }

LONG WINAPI InterlockedIncrement(LONG volatile *addend) {
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
LONG WINAPI InterlockedDecrement(LONG volatile *addend) {
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
LONG WINAPI InterlockedExchange(LONG volatile *target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG WINAPI InterlockedCompareExchange(LONG volatile *destination, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

/* ======================= Win32: critical sections ======================= */

static CsImpl *SectionImpl(LPCRITICAL_SECTION section, const char *caller) {
    CsImpl *impl = section ? static_cast<CsImpl *>(section->LockSemaphore) : nullptr;
    if (!impl) {
        /* Using a critical section that was never initialised (or was
         * deleted) is a fault of the caller: stop loudly. */
        std::fprintf(stderr, "%s: critical section %p is not initialised\n", caller,
                     (void *)section);
        sim::StopProgram();
    }
    return impl;
}

/* LockContended - waits for a section another thread holds, listed as a
 * blocked wait meanwhile. */
static void LockContended(CsImpl *impl) {
    std::unique_ptr<WaitListing> listed;
    {
        std::lock_guard<std::mutex> g(WaitLock());
        listed.reset(new WaitListing(nullptr, kNever, &impl->owner));
    }
    /* Once a thread has slept, the word stays marked while it holds the
     * section, since others may still sleep behind it. */
    while (impl->word.exchange(kHeldWaited, std::memory_order_acquire) != kFree)
        FutexWait(&impl->word, kHeldWaited);
    std::lock_guard<std::mutex> g(WaitLock());
    listed.reset();
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
    section->DebugInfo = nullptr;
    section->LockCount = -1;
    section->RecursionCount = 0;
    section->OwningThread = nullptr;
    section->SpinCount = 0;
    section->LockSemaphore = new CsImpl;
    LiveSections++;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
    CsImpl *impl = SectionImpl(section, "EnterCriticalSection");
    DWORD self = GetCurrentThreadId();
    if (impl->owner.load(std::memory_order_relaxed) != self) {
        int free = kFree;
        if (!impl->word.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                                std::memory_order_relaxed))
            LockContended(impl);
        impl->owner.store(self, std::memory_order_relaxed);
    }
    impl->depth++;
    section->RecursionCount = impl->depth;
    section->OwningThread = (HANDLE)(uintptr_t)self;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
    CsImpl *impl = SectionImpl(section, "LeaveCriticalSection");
    if (impl->owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) {
        std::fprintf(stderr, "LeaveCriticalSection: %p is not held by this thread\n",
                     (void *)section);
        sim::StopProgram();
    }
    impl->depth--;
    section->RecursionCount = impl->depth;
    if (impl->depth == 0) {
        impl->owner.store(0, std::memory_order_relaxed);
        section->OwningThread = nullptr;
        if (impl->word.exchange(kFree, std::memory_order_release) == kHeldWaited) FutexWake(&impl->word);
    }
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
    CsImpl *impl = section ? static_cast<CsImpl *>(section->LockSemaphore) : nullptr;
    if (!impl) return;   /* never initialised: nothing to release */
    if (impl->owner != 0 && impl->owner != GetCurrentThreadId()) {
        std::fprintf(stderr, "DeleteCriticalSection: %p is held by another thread\n",
                     (void *)section);
        sim::StopProgram();
    }
    impl->depth = 0;
    delete impl;
    section->LockSemaphore = nullptr;
    section->RecursionCount = 0;
    section->OwningThread = nullptr;
    LiveSections--;
}

/* ======================= Win32: TLS ===================================== */

DWORD WINAPI TlsAlloc(void) {
    if (sim::ShouldFail("TlsAlloc")) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return TLS_OUT_OF_INDEXES;
    }
    std::lock_guard<std::mutex> g(TlsLock);
    for (DWORD i = 0; i < TLS_MINIMUM_AVAILABLE; i++) {
        if (!TlsUsed[i]) {
            TlsUsed[i] = true;
            TlsGeneration[i]++;   /* every thread's value reads NULL */
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD index) {
    std::lock_guard<std::mutex> g(TlsLock);
    if (index >= TLS_MINIMUM_AVAILABLE || !TlsUsed[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TlsUsed[index] = false;
    TlsGeneration[index]++;
    return TRUE;
}

static bool TlsValid(DWORD index) {
    return index < TLS_MINIMUM_AVAILABLE && TlsUsed[index].load(std::memory_order_acquire);
}

LPVOID WINAPI TlsGetValue(DWORD index) {
    if (!TlsValid(index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    SetLastError(ERROR_SUCCESS);
    if (Slots.generation[index] != TlsGeneration[index].load()) return NULL;
    return Slots.value[index];
}

BOOL WINAPI TlsSetValue(DWORD index, LPVOID value) {
    if (!TlsValid(index) || sim::ShouldFail("TlsSetValue")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Slots.generation[index] = TlsGeneration[index].load();
    Slots.value[index] = value;
    return TRUE;
}

/* ======================= Win32: clock, time, name ======================= */

DWORD WINAPI GetTickCount(void) { return (DWORD)(sim::ClockMs() & 0xFFFFFFFFu); }

void WINAPI GetLocalTime(LPSYSTEMTIME time) {
    if (!time) return;
    std::lock_guard<std::mutex> g(TimeLock);
    if (!TimeFixed) {
        *time = HostTime(true);
        return;
    }
    *time = FromMs(FixedMs);
    FixedMs += FixedStep;
}

void WINAPI GetSystemTime(LPSYSTEMTIME time) {
    if (time) *time = HostTime(false);
}

BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (sim::ShouldFail("GetComputerNameA")) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    std::string name;
    {
        std::lock_guard<std::mutex> g(TimeLock);
        name = ComputerName;
    }
    if (!buffer || *size < name.size() + 1) {
        *size = (DWORD)name.size() + 1;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    for (size_t i = 0; i < name.size(); i++) buffer[i] = name[i];
    buffer[name.size()] = 0;
    *size = (DWORD)name.size();
    return TRUE;
}

/* ======================= sim controls ==================================== */

namespace sim {

uint64_t ClockMs() { return ReadClock(false).tick; }

void AdvanceClock(uint64_t ms) {
    {
        std::lock_guard<std::mutex> g(TickLock);
        ClockNow now = ReadClock(true);
        SetAnchors(now.tick + ms, now.fine + ms, ClockStep.load());
    }
    ClockMoved();
}

void SetTickCount(DWORD value) {
    {
        std::lock_guard<std::mutex> g(TickLock);
        ClockNow now = ReadClock(true);
        DWORD delta = (DWORD)(value - (DWORD)(now.tick & 0xFFFFFFFFu));   /* forward, 0 .. 2^32-1 */
        SetAnchors(now.tick + delta, now.fine + delta, ClockStep.load());
    }
    ClockMoved();
}

void SetClockStep(DWORD ms) {
    std::lock_guard<std::mutex> g(TickLock);
    ClockNow now = ReadClock(true);
    SetAnchors(now.tick, now.fine, ms);
}

DWORD ClockStepMs() { return ClockStep.load(); }

int AddClockListener(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(ListenerLock);
    if (!Listeners) Listeners = new std::map<int, std::function<void()>>;
    int id = NextListener++;
    (*Listeners)[id] = std::move(fn);
    return id;
}

void RemoveClockListener(int id) {
    std::lock_guard<std::mutex> g(ListenerLock);
    if (Listeners) Listeners->erase(id);
}

void FixLocalTime(const SYSTEMTIME &time, DWORD stepMs) {
    std::lock_guard<std::mutex> g(TimeLock);
    TimeFixed = true;
    FixedMs = ToMs(time);
    FixedStep = stepMs;
}

void SetEndlessWaitLimit(DWORD ms) { EndlessLimit = ms; }
DWORD EndlessWaitLimit() { return EndlessLimit; }

void SetWaitHook(WaitHookFn hook) {
    std::lock_guard<std::mutex> g(::WaitHookLock);
    ::TheWaitHook = std::move(hook);
}

void FreeLocalTime() {
    std::lock_guard<std::mutex> g(TimeLock);
    TimeFixed = false;
}

void SetComputerName(const std::string &name) {
    std::lock_guard<std::mutex> g(TimeLock);
    ComputerName = name;
}

int OpenHandles() { return CountHandles(false); }
int OpenFileHandles() { return CountHandles(true); }

std::vector<SIZE_T> ThreadStackRequests() {
    std::lock_guard<std::mutex> g(StackLock);
    return StackRequests;
}

int LiveCriticalSections() { return LiveSections.load(); }

int RunningThreads() {
    std::lock_guard<std::mutex> g(WaitLock());
    return RunningCount;
}

bool WaitForRunningThreads(int atMost, int realMs) {
    std::unique_lock<std::mutex> lock(WaitLock());
    return WaitCv().wait_for(lock, std::chrono::milliseconds(realMs),
                             [atMost] { return RunningCount <= atMost; });
}

} // namespace sim
