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
 * no area has is a test failure too, and so is UI that the scripted
 * person at the screen met without expecting it (a test that means to
 * meet it looks at sim::UnexpectedUi and clears it).
 */
#ifndef KTX_TEST_MACHINE_H
#define KTX_TEST_MACHINE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/ports.h"
#include "monitor/enumports.h"
#include "monitor/entry.h"
#include "job/job.h"
#include "lpr/send.h"
#include "admin/admin.h"
#include "admin/msgbox.h"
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

    /* TearDown - the UI check below, then the platform fixture's end. */
    void TearDown() override;

    MONITOR95 Monitor{};   /* the table as the spooler holds it */
};

/* The product key and the version key as full registry paths, from the
 * monitor's own names of them. */
inline const std::string kProductPath = "HKEY_LOCAL_MACHINE\\" KTX_PRODUCT_KEY;
inline const std::string kVersionPath = "HKEY_LOCAL_MACHINE\\" KTX_VERSION_KEY;

/* PortKeyPath - the full path of the key of the LPR port name. */
inline std::string PortKeyPath(const std::string &name) { return kProductPath + "\\" + name; }

/* One value of a port key: a text (REG_SZ) or a number (REG_DWORD). */
struct PortValue {
    PortValue(const char *name, std::string text) : name(name), text(std::move(text)) {}
    PortValue(const char *name, DWORD number) : name(name), number(number), isNumber(true) {}
    std::string name;
    std::string text;
    DWORD number = 0;
    bool isNumber = false;
};

/* WritePortKey - the key of the LPR port name (made when missing) with
 * these values, written in this order, as an administrator leaves them. */
void WritePortKey(const std::string &name, const std::vector<PortValue> &values);

/* PortNames - the names of the monitor's port list in list order (read
 * without the lock: for a test whose other threads have stopped, or
 * that holds the lock itself). */
std::vector<std::string> PortNames();

/* StartDoc - the table's StartDocPort at level 1, as the spooler calls it
 * for job jobId of printer, with an optional output file (the document
 * is "Document", its data type RAW). */
BOOL StartDoc(const MONITOR95 &table, HANDLE port, const std::string &printer, DWORD jobId,
              const char *outputFile = nullptr);

/* ResetMonitorState - frees the port list, the retired entries and the
 * lock that an earlier InitializeMonitorEx left, and zeroes the monitor's
 * globals, as a fresh load of the DLL would find them. */
void ResetMonitorState();

/* WaitForScanEnd - until no network scan thread of the monitor runs
 * (polled in real milliseconds, at most timeoutMs); false on time-out.
 * The monitor must have been started. */
bool WaitForScanEnd(int timeoutMs = 10000);

#endif /* KTX_TEST_MACHINE_H */
