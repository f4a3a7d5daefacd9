/*
 * machine.h - the shared test fixture: a fresh machine per test.
 *
 * MachineTest is the platform's fixture (platform/testing/platform_test.h)
 * with the monitor: a new machine in a temporary directory (drive C:, an
 * empty registry, WIN.INI, devices, spooler, network and user of the host
 * platform all reset), removed afterwards, so tests never share state.
 * StartMonitor loads the monitor as the spooler does: the entry point with
 * process attach, then InitializeMonitorEx, and from then on only the
 * table it filled.
 *
 * At the end of every test the fixture frees what the monitor keeps by
 * design (ResetMonitorState: the port list, the retired entries, the lock)
 * and then checks that nothing else the test made is still alive: no
 * Local/Global block, kernel handle, registry key, socket, Winsock start,
 * timer, hook, window, printer handle, network enumeration or critical
 * section.  A test that means to leave something alive says so with
 * KeepAlive.  (The monitor's TLS slots are kept by design for the life of
 * the process; the next machine frees them.)  Arming a fault point that
 * no area has is a test failure too.
 */
#ifndef KTX_TEST_MACHINE_H
#define KTX_TEST_MACHINE_H

#include <gtest/gtest.h>

#include "monitor/ktxmon.h"
#include "platform/sim.h"
#include "platform/testing/platform_test.h"

class MachineTest : public PlatformTest {
protected:
    /* StartMonitor - process attach and InitializeMonitorEx; the table is
     * in Monitor afterwards.  Returns what InitializeMonitorEx returned. */
    BOOL StartMonitor();

    /* The monitor's state is freed before the platform's leak check (the
     * check, ExpectNothingLeft, is the platform fixture's; called earlier
     * by a test, the port list and the lock must have been freed first). */
    void BeforeLeakCheck() override;

    MONITOR95 Monitor{};   /* the table as the spooler holds it */
};

/* ResetMonitorState - frees the port list, the retired entries and the
 * lock that an earlier InitializeMonitorEx left, and zeroes the monitor's
 * globals, as a fresh load of the DLL would find them. */
void ResetMonitorState();

/* WaitForScanEnd - until no network scan thread of the monitor runs
 * (polled in real milliseconds, at most timeoutMs); false on time-out.
 * The monitor must have been started. */
bool WaitForScanEnd(int timeoutMs = 10000);

#endif /* KTX_TEST_MACHINE_H */
