/*
 * platform_test.h - the platform's own test fixture: a fresh machine per
 * test, with no system code linked.
 *
 * PlatformTest builds a new machine in a temporary directory (drive C:,
 * an empty registry, WIN.INI, devices, spooler, network and user all
 * reset) and removes it afterwards.  At the end of every test it checks
 * that nothing the test made is still alive: no Local/Global block,
 * kernel handle, registry key, socket, Winsock start, timer, hook,
 * window, printer handle, network enumeration or critical section.  A
 * test that means to leave something alive says so with KeepAlive.
 * Arming a fault point that no area has is a test failure too.
 *
 * The header brings the Win32 declarations and the machine's reset and
 * fault points; a test includes the controls (sim_*.h) of the areas it
 * drives.  The system's fixture (tests/support/machine.h) builds on this
 * one.
 */
#ifndef KTX_PLATFORM_TEST_H
#define KTX_PLATFORM_TEST_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "win32.h"
#include "faults.h"
#include "sim_machine.h"

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* HostPath - the Linux path of a Windows path on drive C:
     * ("C:\\SPOOL\\a.prn" -> <root>/SPOOL/a.prn), for looking at files. */
    std::string HostPath(const std::string &windowsPath) const;

    /* KeepAlive - the test means to leave count more objects of kind (a
     * name of LiveObjectCounts) alive at its end. */
    void KeepAlive(const std::string &kind, int count = 1);

    /* ExpectNothingLeft - the end-of-test check, also callable earlier:
     * a test failure naming every kind whose count differs from the
     * fresh machine's plus the declared keeps. */
    void ExpectNothingLeft();

    /* BeforeLeakCheck - runs at the end of the test, once the threads the
     * test started have ended and before the leak check: a fixture above
     * this one frees there what it keeps by design. */
    virtual void BeforeLeakCheck() {}

    std::string Root;   /* the machine's drive C: */

private:
    std::map<std::string, int> Baseline;   /* live objects of the fresh machine */
    std::map<std::string, int> Kept;       /* KeepAlive declarations */
    int BaselineThreads = 0;               /* machine threads running at the start */
};

/* MachineWorker - runs fn on a thread of CreateThread: one of the
 * machine's threads from the moment it is made, so sim::WaitUntilIdle
 * waits for it.  Join (or the destructor) waits for fn to return. */
class MachineWorker {
public:
    explicit MachineWorker(std::function<void()> fn);
    ~MachineWorker() { Join(); }
    MachineWorker(const MachineWorker &) = delete;
    MachineWorker &operator=(const MachineWorker &) = delete;
    void Join();
    DWORD Id() const { return id_; }
    void Run() { fn_(); } /* on the worker's own thread */

private:
    std::function<void()> fn_;
    HANDLE thread_ = NULL;
    DWORD id_ = 0;
};

/* LiveObjectCounts - every kind of Win32 object of the machine that a
 * test or the system can leave alive, with how many are alive now:
 * "LocalAlloc", "GlobalAlloc", "handles", "registry keys", "sockets",
 * "WSAStartup", "timers", "hooks", "windows", "printers", "net enums",
 * "critical sections". */
std::map<std::string, int> LiveObjectCounts();

/* LeakReport - "" when now equals base plus kept, else one line per
 * kind that differs ("timers: 1 alive, 0 expected"). */
std::string LeakReport(const std::map<std::string, int> &base, const std::map<std::string, int> &now,
                       const std::map<std::string, int> &kept = {});

/* ReadHostFile / WriteHostFile - whole files on the Linux side. */
std::string ReadHostFile(const std::string &path);
void WriteHostFile(const std::string &path, const std::string &bytes);

#endif /* KTX_PLATFORM_TEST_H */
