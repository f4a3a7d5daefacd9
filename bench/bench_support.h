/*
 * bench_support.h - what the benchmarks that load the monitor again and
 * again share: forgetting the monitor of the run before, and waiting for
 * a network scan to end.
 */
#ifndef KTX_BENCH_SUPPORT_H
#define KTX_BENCH_SUPPORT_H

#include "monitor/entry.h"
#include "monitor/enumports.h"

#include <unistd.h>

/* ForgetMonitor - forget the monitor of the run before, as a new load of
 * the DLL finds it (the benchmarks leave the old records and the lock
 * behind on purpose; the port list's index starts again with the first
 * entry appended to an empty list). */
inline void ForgetMonitor() {
    PortList = NULL;
    RetiredPorts = NULL;
    LastRefreshTick = 0;
    ScanDoneEvent = NULL;
    ScanCount = 0;
    NetworkScanEnabled = 0;
    ZeroBytes(SpoolDir, sizeof SpoolDir);
}

/* WaitForScan - until no network scan runs. */
inline void WaitForScan() {
    for (;;) {
        EnterMonitorLock();
        LONG running = ScanCount;
        LeaveMonitorLock();
        if (!running) return;
        usleep(100);
    }
}

#endif /* KTX_BENCH_SUPPORT_H */
