/*
 * machine.cpp - the fresh-machine fixture.
 */
#include "machine.h"

#include <unistd.h>

// Brings the monitor's globals back to their unloaded state. StartMonitor runs it before loading
// and BeforeLeakCheck after the test, so it must cope both with a monitor that ran and with one
// that never started.
void ResetMonitorState() {
    static bool lockMade = false;
    /* A network scan still running would walk the list freed below. */
    if (MonitorLock.LockSemaphore) WaitForScanEnd();
    LastRefreshTick = 0;
    ScanDoneEvent = NULL;
    ScanCount = 0;
    for (PortEntry **list : {&PortList, &RetiredPorts}) {
        PortEntry *e = *list;
        while (e) {
            // Next is read before LocalFree, since the entry may not be touched afterwards.
            PortEntry *next = e->Next;
            FreeString(e->ListDescription);
            FreeString(e->RemoteName);
            LocalFree(e);
            e = next;
        }
        *list = NULL;
    }
    if (lockMade) DeleteCriticalSection(&MonitorLock);
    lockMade = true;
    // A zeroed LockSemaphore also makes the next reset skip WaitForScanEnd, which would otherwise
    // enter a lock that is not set up.
    ZeroBytes(&MonitorLock, sizeof MonitorLock);
    ZeroBytes(SpoolDir, sizeof SpoolDir);
    NetworkScanEnabled = 0;
    ModuleInstance = NULL;
}

// The limit counts sleeps, not clock time: 0 checks once without sleeping, 10000 checks up to
// 10001 times and can last longer than 10 s.
bool WaitForScanEnd(int timeoutMs) {
    for (int waited = 0;; waited++) {
        EnterMonitorLock();
        // Copied under the lock, which is released before the sleep so that other threads can take
        // it between polls.
        LONG running = ScanCount;
        LeaveMonitorLock();
        if (!running) return true;
        if (waited >= timeoutMs) return false;
        usleep(1000);
    }
}

void MachineTest::BeforeLeakCheck() { ResetMonitorState(); }

/* UI that the scripted person met without expecting it fails the test. */
void MachineTest::TearDown() {
    // EXPECT rather than ASSERT, so that the platform's teardown still runs after a failure.
    EXPECT_TRUE(sim::UnexpectedUi().empty()) << ::testing::PrintToString(sim::UnexpectedUi());
    PlatformTest::TearDown();
}

BOOL MachineTest::StartMonitor() {
    ResetMonitorState();
    DllEntryPoint((HINSTANCE)sim::ModuleHandle(), 1 /* DLL_PROCESS_ATTACH */, NULL);
    return InitializeMonitorEx((LPSTR) "", &Monitor);
}

void WritePortKey(const std::string &name, const std::vector<PortValue> &values) {
    std::string key = PortKeyPath(name);
    sim::RegCreatePath(key);
    for (const PortValue &v : values) {
        if (v.isNumber) sim::RegSetDword(key, v.name, v.number);
        else sim::RegSetString(key, v.name, v.text);
    }
}

std::vector<std::string> PortNames() {
    std::vector<std::string> names;
    // Each name is copied into a string, so the result outlives the entries.
    for (PortEntry *e = PortList; e; e = e->Next) names.push_back(e->Name);
    return names;
}

BOOL StartDoc(const MONITOR95 &table, HANDLE port, const std::string &printer, DWORD jobId,
              const char *outputFile) {
    // The document record lives on this stack frame, so its pointers hold only during the call.
    DOC_INFO_1A doc{(LPSTR) "Document", (LPSTR)outputFile, (LPSTR) "RAW"};
    return table.pfnStartDocPort(port, (LPSTR)printer.c_str(), jobId, 1, (LPBYTE)&doc);
}
