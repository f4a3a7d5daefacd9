/*
 * sim_machine.h - the machine as a whole: its reset and its stop.
 *
 * Each area of the platform registers a reset routine here from a static
 * initialiser, so that ResetMachine gives a fresh machine whatever areas
 * are linked in; the areas' own controls are in their folders' sim_*.h.
 */
#ifndef KTX_SIM_MACHINE_H
#define KTX_SIM_MACHINE_H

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

/* WriteWholeFile - replaces the file at path with bytes so that a crash,
 * a power cut or a full disk leaves either the old file or the whole new
 * one, never a part: the bytes go to path.tmp, which is flushed to the
 * disk and renamed over path, and the directory is flushed.  false when a
 * step fails (then path is as it was and path.tmp is gone), with the
 * reason in *error if given. */
bool WriteWholeFile(const std::string &path, const std::string &bytes, std::string *error = nullptr);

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

#endif /* KTX_SIM_MACHINE_H */
