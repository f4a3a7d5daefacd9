/*
 * machine.cpp - the fresh-machine fixture.
 */
#include "machine.h"

#include <unistd.h>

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
    ZeroBytes(&MonitorLock, sizeof MonitorLock);
    ZeroBytes(SpoolDir, sizeof SpoolDir);
    NetworkScanEnabled = 0;
    ModuleInstance = NULL;
}

bool WaitForScanEnd(int timeoutMs) {
    for (int waited = 0;; waited++) {
        EnterMonitorLock();
        LONG running = ScanCount;
        LeaveMonitorLock();
        if (!running) return true;
        if (waited >= timeoutMs) return false;
        usleep(1000);
    }
}

void MachineTest::BeforeLeakCheck() { ResetMonitorState(); }

BOOL MachineTest::StartMonitor() {
    ResetMonitorState();
    DllEntryPoint((HINSTANCE)sim::ModuleHandle(), 1 /* DLL_PROCESS_ATTACH */, NULL);
    return InitializeMonitorEx((LPSTR) "", &Monitor);
}
