/*
 * sim.h - the control surface of the whole host machine, for a tool that
 * drives every area at once (the spooler simulator).
 *
 * Tests and the simulator use the controls to build a machine (a root
 * directory standing for drive C:, a registry, WIN.INI, devices, a spooler
 * with printers and jobs, network peers, a user at the screen), to steer
 * it (move the clock, make the Nth call of something fail) and to look at
 * what the system did.  The system's own code never includes them.  A test
 * includes only the areas it drives: each DLL's folder has its own sim_*.h.
 */
#ifndef KTX_SIM_H
#define KTX_SIM_H

#include "sim_machine.h"
#include "faults.h"
#include "sim_kernel.h"
#include "sim_registry.h"
#include "sim_user.h"
#include "sim_commctrl.h"
#include "sim_sock.h"
#include "sim_spool.h"
#include "sim_net.h"

#endif /* KTX_SIM_H */
