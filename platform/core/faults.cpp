/*
 * faults.cpp - the fault-point countdowns and the registry of point names.
 */
#include "faults.h"
#include "sim_machine.h"
#include "faults.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>

namespace sim {

namespace {

struct Countdown {
    int remaining = 0;      /* calls to go before the failing one; 0 disarmed */
    bool persistent = false;
    bool tripped = false;   /* persistent and already failed once */
    int hits = 0;
    int calls = 0;
};

std::mutex &FaultLock() {   /* guards Points, Names, Counting */
    static std::mutex m;
    return m;
}

std::map<std::string, Countdown> &Points() {
    static std::map<std::string, Countdown> p;
    return p;
}

std::set<std::string> &Names() {   /* every registered point */
    static std::set<std::string> n;
    return n;
}

bool Counting = false;   /* CountAllFaultPoints is on */


std::atomic<UnknownFaultFn> UnknownHandler{nullptr};

std::atomic<CallWatcherFn> CallWatcher{nullptr}; /* SetCallWatcher's routine */

struct Registrar {
    Registrar() { RegisterReset(DisarmAllFaults); }
} TheRegistrar;

/* A call watcher counts as one more: the calls that skip ShouldFail
 * while nothing is armed (NoFaultArmed) then go through it, so that the
 * watcher is told of them too. */
void Publish() {
    ArmedPointCount = (Counting ? 1 : Points().size()) + (CallWatcher.load() ? 1 : 0);
}

} // namespace

/* Number of entries in Points (or 1 while counting), 1 more with a call
 * watcher, written under FaultLock: lets ShouldFail answer without the
 * lock while nothing is armed (the common case, on every platform call of
 * a delivery). */
std::atomic<size_t> ArmedPointCount{0};

void RegisterFaultPoints(std::initializer_list<const char *> names) {
    std::lock_guard<std::mutex> g(FaultLock());
    for (const char *n : names) Names().insert(n);
}

bool IsFaultPoint(const std::string &point) {
    std::lock_guard<std::mutex> g(FaultLock());
    return Names().count(point) != 0;
}

std::vector<std::string> FaultPointNames() {
    std::lock_guard<std::mutex> g(FaultLock());
    return std::vector<std::string>(Names().begin(), Names().end());
}

void SetUnknownFaultHandler(UnknownFaultFn fn) { UnknownHandler = fn; }

void SetCallWatcher(CallWatcherFn fn) {
    std::lock_guard<std::mutex> g(FaultLock());
    CallWatcher = fn;
    Publish();
}

void ArmFault(const std::string &point, int nth, bool persistent) {
    if (!IsFaultPoint(point)) {
        std::string msg = "ArmFault: no fault point is named \"" + point +
                          "\"; it would never fire (see the area's sim_*.h for its names)";
        if (UnknownFaultFn fn = UnknownHandler.load()) {
            fn(msg);
            return;
        }
        std::fprintf(stderr, "%s\n", msg.c_str());
        StopProgram();
    }
    std::lock_guard<std::mutex> g(FaultLock());
    Countdown c;
    c.remaining = nth > 0 ? nth : 1;
    c.persistent = persistent;
    if (Counting) Points().clear();
    Counting = false;
    Points()[point] = c;
    Publish();
}

void DisarmFault(const std::string &point) {
    std::lock_guard<std::mutex> g(FaultLock());
    Points().erase(point);
    Publish();
}

void DisarmAllFaults() {
    std::lock_guard<std::mutex> g(FaultLock());
    Points().clear();
    Counting = false;
    Publish();
}

void CountAllFaultPoints() {
    std::lock_guard<std::mutex> g(FaultLock());
    Points().clear();
    for (const std::string &n : Names()) Points()[n] = Countdown{};
    Counting = true;
    Publish();
}

/* CheckRegistered - a call site naming a point that no area registered is
 * a platform fault that would make its point impossible to arm: the first
 * call of it stops the program, armed or not.  Each thread remembers the
 * names (by address: every call site passes a literal) it has seen
 * registered, so that a call checks under the lock only once per site: a
 * small table by address in front (one compare on the usual call), the
 * full set behind it. */
static void CheckRegistered(const char *point) {
    constexpr size_t kRecent = 64;
    thread_local const char *recent[kRecent];
    thread_local std::unordered_set<const char *> seen;
    size_t slot = ((uintptr_t)point >> 3) % kRecent;
    if (recent[slot] == point) return;
    if (!seen.count(point)) {
        bool known;
        {
            std::lock_guard<std::mutex> g(FaultLock());
            known = Names().count(point) != 0;
        }
        if (!known) {
            std::fprintf(stderr, "ShouldFail: fault point \"%s\" is not registered\n", point);
            StopProgram();
        }
        seen.insert(point);
    }
    recent[slot] = point;
}

bool ShouldFail(const char *point) {
    CheckRegistered(point);
    if (CallWatcherFn fn = CallWatcher.load(std::memory_order_relaxed)) fn(point);
    if (ArmedPointCount.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> g(FaultLock());
    auto it = Points().find(point);
    if (it == Points().end()) return false;
    Countdown &c = it->second;
    c.calls++;
    if (c.tripped) {
        c.hits++;
        return true;
    }
    if (c.remaining == 0) return false;
    if (--c.remaining > 0) return false;
    c.hits++;
    if (c.persistent) c.tripped = true;
    return true;
}

int FaultHits(const std::string &point) {
    std::lock_guard<std::mutex> g(FaultLock());
    auto it = Points().find(point);
    return it == Points().end() ? 0 : it->second.hits;
}

int FaultCalls(const std::string &point) {
    std::lock_guard<std::mutex> g(FaultLock());
    auto it = Points().find(point);
    return it == Points().end() ? 0 : it->second.calls;
}

} // namespace sim
