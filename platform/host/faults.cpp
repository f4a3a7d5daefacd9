/*
 * faults.cpp - the fault-point countdowns.
 */
#include "faults.h"
#include "sim.h"

#include <atomic>
#include <map>
#include <mutex>

namespace sim {

namespace {

struct Countdown {
    int remaining = 0;      /* calls to go before the failing one; 0 disarmed */
    bool persistent = false;
    bool tripped = false;   /* persistent and already failed once */
    int hits = 0;
    int calls = 0;
};

std::mutex &FaultLock() {   /* guards Points */
    static std::mutex m;
    return m;
}

std::map<std::string, Countdown> &Points() {
    static std::map<std::string, Countdown> p;
    return p;
}

/* Number of entries in Points, written under FaultLock: lets ShouldFail
 * answer without the lock while nothing is armed (the common case, on
 * every platform call of a delivery). */
std::atomic<size_t> ArmedPoints{0};

struct Registrar {
    Registrar() { RegisterReset(DisarmAllFaults); }
} TheRegistrar;

} // namespace

void ArmFault(const std::string &point, int nth, bool persistent) {
    std::lock_guard<std::mutex> g(FaultLock());
    Countdown c;
    c.remaining = nth > 0 ? nth : 1;
    c.persistent = persistent;
    Points()[point] = c;
    ArmedPoints = Points().size();
}

void DisarmFault(const std::string &point) {
    std::lock_guard<std::mutex> g(FaultLock());
    Points().erase(point);
    ArmedPoints = Points().size();
}

void DisarmAllFaults() {
    std::lock_guard<std::mutex> g(FaultLock());
    Points().clear();
    ArmedPoints = 0;
}

bool ShouldFail(const char *point) {
    if (ArmedPoints.load(std::memory_order_acquire) == 0) return false;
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
