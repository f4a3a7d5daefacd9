/*
 * sim.cpp - machine reset: the registry of per-area reset routines and
 * the machine's root directory; the program's stop after a fatal fault.
 */
#include "sim_machine.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace sim {

static std::mutex ResetLock;             /* guards the two below */
static std::vector<ResetFn> *ResetFns;   /* built on first use */
static std::string Root;                 /* drive C:, set by ResetMachine */

void RegisterReset(ResetFn fn) {
    std::lock_guard<std::mutex> g(ResetLock);
    if (!ResetFns) ResetFns = new std::vector<ResetFn>;
    ResetFns->push_back(fn);
}

void ResetMachine(const std::string &root) {
    std::vector<ResetFn> fns;
    {
        std::lock_guard<std::mutex> g(ResetLock);
        Root = root;
        if (ResetFns) fns = *ResetFns;
    }
    std::filesystem::create_directories(root);
    for (ResetFn fn : fns) fn();
}

const std::string &MachineRoot() { return Root; }

static std::atomic<StopFn> StopHook{nullptr}; /* set by SetStopHook */

void SetStopHook(StopFn fn) { StopHook = fn; }

void StopProgram() {
    std::fflush(stderr);
    StopFn fn = StopHook.exchange(nullptr);
    if (fn) fn();
    std::abort();
}

} // namespace sim
