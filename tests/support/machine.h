/*
 * machine.h - the shared test fixture: a fresh machine per test.
 *
 * MachineTest builds a new machine in a temporary directory (drive C:,
 * an empty registry, WIN.INI, devices, spooler, network and user of the
 * host platform all reset) and removes it afterwards, so tests never share
 * state.  StartMonitor loads the monitor as the spooler does: the entry
 * point with process attach, then InitializeMonitorEx, and from then on
 * only the table it filled.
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

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "monitor/ports.h"
#include "monitor/enumports.h"
#include "monitor/entry.h"
#include "job/job.h"
#include "lpr/send.h"
#include "admin/admin.h"
#include "admin/msgbox.h"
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

    /* KeepAlive - the test means to leave count more objects of kind (a
     * name of LiveObjectCounts) alive at its end. */
    void KeepAlive(const std::string &kind, int count = 1);

    /* ExpectNothingLeft - the end-of-test check, also callable earlier:
     * a test failure naming every kind whose count differs from the
     * fresh machine's plus the declared keeps.  The port list and the
     * lock must have been freed first (ResetMonitorState). */
    void ExpectNothingLeft();

    std::string Root;      /* the machine's drive C: */
    MONITOR95 Monitor{};   /* the table as the spooler holds it */

private:
    std::map<std::string, int> Baseline;   /* live objects of the fresh machine */
    std::map<std::string, int> Kept;       /* KeepAlive declarations */
    int BaselineThreads = 0;               /* machine threads running at the start */
};

/* MachineWorker - runs fn on a thread of CreateThread: one of the
 * machine's threads from the moment it is made, so sim::WaitUntilIdle
 * waits for it (a std::thread is not one, unless it makes a
 * sim::MachineThread, and then only from that moment).  Join (or the
 * destructor) waits for fn to return. */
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
