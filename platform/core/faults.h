/*
 * faults.h - one countdown for every injected failure of the host machine.
 *
 * Each platform call that the system must survive failing has a fault
 * point of its own, named as the Win32 function it fails, exactly as
 * declared ("LocalAlloc", "LocalReAlloc", "RegOpenKeyA", "RegOpenKeyExA",
 * "DialogBoxParamA", "socket", ...; each area's sim header lists its own).
 * A point fails only the system's call of its function, never a call the
 * platform makes to itself on the way.  A test arms a
 * point to fail its Nth call from now on, once or from then on; the call
 * then fails in its documented way.  A test loops N = 1, 2, 3, ... until a
 * run meets no fault.
 *
 * Every area registers the names of its points (RegisterFaultPoints, from
 * a static initialiser), so that arming a name no area has is a fault of
 * the test, reported at once (it would otherwise never fire), and a
 * platform call site naming an unregistered point stops the program at
 * its first call, armed or not.
 */
#ifndef KTX_FAULTS_H
#define KTX_FAULTS_H

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace sim {

/* ArmFault - the nth call (1 = the next one) of the named point fails;
 * with persistent, that call and every later one fail.  Re-arming a point
 * replaces its countdown.  A name that no area registered is reported
 * through the unknown-point handler and arms nothing. */
void ArmFault(const std::string &point, int nth, bool persistent = false);

/* DisarmFault / DisarmAllFaults - no more injected failures. */
void DisarmFault(const std::string &point);
void DisarmAllFaults();

/* ShouldFail - called by the platform at each fault point: counts the call
 * and says whether it is to fail.  Safe from any thread. */
bool ShouldFail(const char *point);

/* ArmedPointCount - how many points are armed (1 while CountAllFaultPoints
 * is on), and 1 more while a call watcher is set (SetCallWatcher);
 * NoFaultArmed - none is and no watcher is set, so that ShouldFail would
 * neither fail, nor count, nor report any call.  A call whose fast path
 * must not call out (see WriteFile) asks this first and takes its
 * ordinary path, through ShouldFail, otherwise. */
extern std::atomic<size_t> ArmedPointCount;
inline bool NoFaultArmed() { return ArmedPointCount.load(std::memory_order_acquire) == 0; }

/* FaultHits - how many calls of the point failed by injection since it
 * was last armed (lets a test see whether its fault was reached). */
int FaultHits(const std::string &point);

/* FaultCalls - how many calls of the point were counted since it was
 * last armed (0 for a point never armed). */
int FaultCalls(const std::string &point);

/* RegisterFaultPoints - an area names the points it has. */
void RegisterFaultPoints(std::initializer_list<const char *> names);

/* FaultPointList - registers its names when constructed: one static
 * object per area file, next to the calls that check the points. */
struct FaultPointList {
    FaultPointList(std::initializer_list<const char *> names) { RegisterFaultPoints(names); }
};

/* IsFaultPoint / FaultPointNames - the registered names (sorted). */
bool IsFaultPoint(const std::string &point);
std::vector<std::string> FaultPointNames();

/* A routine told of an ArmFault with an unknown name (message names it). */
using UnknownFaultFn = void (*)(const std::string &message);

/* SetUnknownFaultHandler - the test fixture reports the unknown name as a
 * test failure; with none set (nullptr), the message is printed and the
 * program stops.  Not reset by ResetMachine. */
void SetUnknownFaultHandler(UnknownFaultFn fn);

/* A routine told of each call of a fault point, on the calling thread,
 * with the point's name (the Win32 function's), before the call goes on. */
using CallWatcherFn = void (*)(const char *point);

/* SetCallWatcher - fn is told of every call of every fault point from now
 * on, whether or not a point is armed (nullptr: none), so that a person
 * can follow the platform calls the system makes (ktxspool -v).  fn runs
 * inside the platform's call and must not call the platform.  Not reset
 * by ResetMachine. */
void SetCallWatcher(CallWatcherFn fn);

/* CountAllFaultPoints - while on, every call of every registered point is
 * counted (FaultCalls) without failing, e.g. to learn how many calls of
 * each point one run makes.  Turned off by ArmFault and DisarmAllFaults. */
void CountAllFaultPoints();

} // namespace sim

#endif /* KTX_FAULTS_H */
