/*
 * machine.h - the shared test fixture: a fresh machine per test.
 *
 * MachineTest builds a new machine in a temporary directory (drive C:,
 * an empty registry, WIN.INI, devices, spooler, network and user of the
 * host platform all reset) and removes it afterwards, so tests never share
 * state.  StartMonitor loads the monitor as the spooler does: the entry
 * point with process attach, then InitializeMonitorEx, and from then on
 * only the table it filled.
 */
#ifndef KTX_TEST_MACHINE_H
#define KTX_TEST_MACHINE_H

#include <gtest/gtest.h>

#include <string>

#include "monitor/ktxmon.h"
#include "platform/host/sim.h"

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* StartMonitor - process attach and InitializeMonitorEx; the table is
     * in Monitor afterwards.  Returns what InitializeMonitorEx returned. */
    BOOL StartMonitor();

    /* HostPath - the Linux path of a Windows path on drive C:
     * ("C:\\SPOOL\\a.prn" -> <root>/SPOOL/a.prn), for looking at files. */
    std::string HostPath(const std::string &windowsPath) const;

    std::string Root;      /* the machine's drive C: */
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

/* ReadHostFile / WriteHostFile - whole files on the Linux side. */
std::string ReadHostFile(const std::string &path);
void WriteHostFile(const std::string &path, const std::string &bytes);

#endif /* KTX_TEST_MACHINE_H */
