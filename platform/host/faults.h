/*
 * faults.h - one countdown for every injected failure of the host machine.
 *
 * Each platform call that the system must survive failing has a fault
 * point with a fixed name ("LocalAlloc", "GlobalAlloc", "GlobalReAlloc",
 * "GlobalLock", "RegOpenKey", "WSAStartup", "socket", "SetTimer",
 * "WriteFile", ...; each area's sim header lists its own).  A test arms a
 * point to fail its Nth call from now on, once or from then on; the call
 * then fails in its documented way.  A test loops N = 1, 2, 3, ... until a
 * run meets no fault.
 */
#ifndef KTX_FAULTS_H
#define KTX_FAULTS_H

#include <string>

namespace sim {

/* ArmFault - the nth call (1 = the next one) of the named point fails;
 * with persistent, that call and every later one fail.  Re-arming a point
 * replaces its countdown. */
void ArmFault(const std::string &point, int nth, bool persistent = false);

/* DisarmFault / DisarmAllFaults - no more injected failures. */
void DisarmFault(const std::string &point);
void DisarmAllFaults();

/* ShouldFail - called by the platform at each fault point: counts the call
 * and says whether it is to fail.  Safe from any thread. */
bool ShouldFail(const char *point);

/* FaultHits - how many calls of the point failed by injection since it
 * was last armed (lets a test see whether its fault was reached). */
int FaultHits(const std::string &point);

/* FaultCalls - how many calls of the point were counted since it was
 * last armed (0 for a point never armed). */
int FaultCalls(const std::string &point);

} // namespace sim

#endif /* KTX_FAULTS_H */
