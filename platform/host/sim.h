/*
 * sim.h - the control surface of the host machine.
 *
 * Tests and the spooler simulator use it to build a machine (a root
 * directory standing for drive C:, a registry, WIN.INI, devices, a spooler
 * with printers and jobs, network peers, a user at the screen), to steer
 * it (move the clock, make the Nth call of something fail) and to look at
 * what the system did.  The system's own code never includes this header.
 *
 * Each area of the platform declares its controls in its own sim_*.h and
 * registers a reset routine here, so that ResetMachine gives a fresh
 * machine whatever areas are linked in.
 */
#ifndef KTX_SIM_H
#define KTX_SIM_H

#include <string>

namespace sim {

/* A routine that puts one area back into the state of a new machine. */
using ResetFn = void (*)();

/* RegisterReset - adds an area's reset routine; called by the areas from
 * a static initialiser.  Routines run in order of registration. */
void RegisterReset(ResetFn fn);

/* ResetMachine - a fresh machine whose drive C: is the directory root
 * (created if missing).  Every registered area is reset first. */
void ResetMachine(const std::string &root);

/* MachineRoot - the directory that stands for drive C: ("" before any
 * ResetMachine). */
const std::string &MachineRoot();

/* A routine run when the machine stops the program (StopProgram). */
using StopFn = void (*)();

/* SetStopHook - the routine StopProgram runs before it ends the process,
 * e.g. a test fixture removing its machine directory; nullptr for none. */
void SetStopHook(StopFn fn);

/* StopProgram - ends the process at once (abort) after a fault the
 * platform cannot recover from, such as a wait that nothing can end; the
 * caller has printed what happened.  Runs the stop hook first. */
[[noreturn]] void StopProgram();

} // namespace sim

#include "faults.h"
#include "sim_kernel.h"
#include "sim_registry.h"
#include "sim_user.h"
#include "sim_sock.h"
#include "sim_spool.h"

#endif /* KTX_SIM_H */
