/*
 * idle.cpp - which machine threads are blocked (idle.h), and
 * sim::WaitUntilIdle over it.
 */
#include "idle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "sim_kernel.h"
#include "w32kernel.h"

namespace kernel32::idle {

namespace {

/* Never destroyed: detached machine threads may still be ending while
 * the process runs its exit handlers. */
struct State {
    std::mutex lock;                  /* guards the members below */
    std::vector<Source> sources;
    std::map<DWORD, int> machine;     /* thread id -> how many joins */
    std::condition_variable changed;  /* a wait began, a thread left */
};
State &S() {
    static State *s = new State;
    return *s;
}

/* Bumped by every Enter, Leave, join and leave of the machine. */
std::atomic<uint64_t> Count{0};
/* Threads inside WaitUntilIdle: only then is the condition signalled. */
std::atomic<int> Watchers{0};

void Signal() {
    if (Watchers.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> g(S().lock);
    S().changed.notify_all();
}

/* Look - one picture of the machine: true when every machine thread but
 * self is blocked.  *consistent is false when a wait began or ended while
 * the sources were read (the picture may mix two moments). */
bool Look(DWORD self, bool *consistent) {
    std::vector<Source> sources;
    std::vector<DWORD> threads;
    uint64_t before = Count.load(std::memory_order_acquire);
    {
        std::lock_guard<std::mutex> g(S().lock);
        sources = S().sources;
        for (auto &kv : S().machine)
            if (kv.first != self) threads.push_back(kv.first);
    }
    std::vector<Waiting> waits;
    for (Source source : sources) source(waits);
    *consistent = Count.load(std::memory_order_acquire) == before;
    /* The innermost wait of each thread decides. */
    std::map<DWORD, const Waiting *> inner;
    for (const Waiting &w : waits) {
        auto it = inner.find(w.thread);
        if (it == inner.end() || it->second->order < w.order) inner[w.thread] = &w;
    }
    for (DWORD t : threads) {
        auto it = inner.find(t);
        if (it == inner.end() || it->second->canEnd) return false;
    }
    return true;
}

} // namespace

void AddSource(Source source) {
    std::lock_guard<std::mutex> g(S().lock);
    S().sources.push_back(source);
}

uint64_t Enter() {
    uint64_t order = Count.fetch_add(1, std::memory_order_acq_rel) + 1;
    Signal();
    return order;
}

void Leave() { Count.fetch_add(1, std::memory_order_acq_rel); }

void JoinMachine(DWORD thread) {
    {
        std::lock_guard<std::mutex> g(S().lock);
        S().machine[thread]++;
    }
    Count.fetch_add(1, std::memory_order_acq_rel);
}

void LeaveMachine(DWORD thread) {
    {
        std::lock_guard<std::mutex> g(S().lock);
        auto it = S().machine.find(thread);
        if (it != S().machine.end() && --it->second == 0) S().machine.erase(it);
    }
    Count.fetch_add(1, std::memory_order_acq_rel);
    Signal();
}

} // namespace kernel32::idle

namespace {

/* The HostWaits alive, under HostWaitsLock. */
std::mutex HostWaitsLock;
std::vector<const sim::HostWait *> *HostWaits = new std::vector<const sim::HostWait *>;

void HostWaitsNow(std::vector<kernel32::idle::Waiting> &out) {
    std::lock_guard<std::mutex> g(HostWaitsLock);
    for (const sim::HostWait *w : *HostWaits) out.push_back({w->Thread(), w->Order(), w->CanEnd()});
}

struct IdleSource {
    IdleSource() { kernel32::idle::AddSource(HostWaitsNow); }
} TheIdleSource;

} // namespace

namespace sim {

HostWait::HostWait(std::function<bool()> canEnd)
    : canEnd_(std::move(canEnd)), thread_(GetCurrentThreadId()), order_(kernel32::idle::Enter()) {
    std::lock_guard<std::mutex> g(HostWaitsLock);
    HostWaits->push_back(this);
}

HostWait::~HostWait() {
    {
        std::lock_guard<std::mutex> g(HostWaitsLock);
        HostWaits->erase(std::find(HostWaits->begin(), HostWaits->end(), this));
    }
    kernel32::idle::Leave();
}

MachineThread::MachineThread() : id_(GetCurrentThreadId()) { kernel32::idle::JoinMachine(id_); }
MachineThread::~MachineThread() { kernel32::idle::LeaveMachine(id_); }

bool WaitUntilIdle(DWORD realMs) {
    using namespace kernel32::idle;
    const DWORD self = GetCurrentThreadId();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    Watchers.fetch_add(1, std::memory_order_acq_rel);
    bool idleNow = false;
    for (;;) {
        bool consistent = false;
        if (Look(self, &consistent) && consistent) {
            idleNow = true;
            break;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        if (!consistent) continue;  /* something moved meanwhile: look again */
        /* A wait that begins, or a thread that leaves, may make the
         * machine idle and signals; a wait that could end but finds its
         * object taken by another thread first (an auto-reset event) goes
         * on without a signal, so look again after a moment too. */
        std::unique_lock<std::mutex> g(S().lock);
        S().changed.wait_for(g, std::min<std::chrono::steady_clock::duration>(
                                    end - now, std::chrono::milliseconds(1)));
    }
    Watchers.fetch_sub(1, std::memory_order_acq_rel);
    return idleNow;
}

uint64_t MachineActivity() { return kernel32::idle::Count.load(std::memory_order_acquire); }

} // namespace sim
