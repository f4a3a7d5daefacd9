/*
 * idle.h - the machine's account of which threads are blocked, shared by
 * the areas whose calls block (the kernel's waits and critical sections,
 * the window manager's queue waits and modal loops, the sockets' blocking
 * calls).  Not for the system's code or tests: they use
 * sim::WaitUntilIdle (sim_kernel.h).
 *
 * Each area keeps its own list of the threads now inside one of its
 * waits, under the area's own lock, and reports it through a source: for
 * each such thread, the order in which its wait began (a thread inside a
 * blocking hook that waits again has two) and whether the wait could end
 * now (its event set, its socket ready, a message waiting, its time-out
 * passed).  A thread is blocked when its innermost wait cannot end now.
 * Every entry into and exit from a wait bumps one count, so that a look
 * at all the sources that saw no bump in between is one consistent
 * picture of the machine.
 */
#ifndef KTX_IDLE_H
#define KTX_IDLE_H

#include <cstdint>
#include <vector>

#include "w32base.h"

namespace kernel32::idle {

/* One thread inside a wait of an area. */
struct Waiting {
    DWORD thread;
    uint64_t order;   /* from Enter: the later, the more inner */
    bool canEnd;      /* the wait would end now if the thread ran */
};

/* A source appends the waits of its area; it is called with no lock of
 * another area held and takes its own. */
using Source = void (*)(std::vector<Waiting> &out);

/* AddSource - called by an area from a static initialiser. */
void AddSource(Source source);

/* Enter - a thread begins a wait (any lock may be held): returns its
 * order.  Leave - a wait ends.  Both bump the count. */
uint64_t Enter();
void Leave();

/* The threads of the machine: those of CreateThread while their routine
 * runs, and threads that declare themselves (sim::MachineThread). */
void JoinMachine(DWORD thread);
void LeaveMachine(DWORD thread);

} // namespace kernel32::idle

#endif /* KTX_IDLE_H */
