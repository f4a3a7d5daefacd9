/*
 * bench_retired.cpp - what a network printer connection that comes and
 * goes keeps alive in the monitor.
 *
 * One connection (LPT2 to \\SRV\LASER) is made and dropped once a minute
 * for a day (1,440 times) on the machine's clock: 30 s after it is made,
 * EnumPorts refreshes and the scan lists it; 30 s after it is dropped, the
 * next refresh's sweep removes it.  Run twice: once with the spooler
 * opening the port each time it is listed (OpenPort, ClosePort: a removed
 * entry that was handed out is retired, never freed, since the spooler
 * may still hold its address), once without.  Printed per run: the
 * records retired at the end of the day, their bytes (record, name and
 * remote name, as allocated on this host), and the LocalAlloc blocks
 * alive against those alive before the first connection.
 * Usage: bench_retired [--minutes N]
 */
#include "monitor/entry.h"
#include "monitor/enumports.h"
#include "platform/sim.h"
#include "bench_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

/* Refresh - 30 s on the clock, then the spooler's sizing call, which
 * refreshes and waits for the scan, then the scan's end. */
void Refresh(const MONITOR95 &table) {
    DWORD needed = 0, returned = 0;
    sim::AdvanceClock(30000);
    table.pfnEnumPorts(NULL, 1, NULL, 0, &needed, &returned);
    WaitForScan();
}

struct Result {
    int listed = 0;     /* minutes at which the scan listed the port */
    int retired = 0;    /* records on RetiredPorts at the end */
    size_t bytes = 0;   /* their record, name and strings */
    int blocks = 0;     /* LocalAlloc blocks alive, against before */
};

Result Day(const std::string &root, int minutes, bool opened) {
    Result r;
    sim::ResetMachine(root);
    sim::RegSetString(KTX_VERSION_KEY, "TempDir", "C:\\SPOOL");
    sim::RegCreatePath(KTX_PRODUCT_KEY);
    ForgetMonitor();
    MONITOR95 table{};
    DllEntryPoint((HINSTANCE)sim::ModuleHandle(), 1, NULL);
    InitializeMonitorEx((LPSTR) "", &table);
    Refresh(table);
    const int before = sim::LiveLocalBlocks();

    for (int m = 0; m < minutes; m++) {
        sim::AddNetConnection("LPT2", "\\\\SRV\\LASER");
        Refresh(table);
        EnterMonitorLock();
        if (FindPort(PortList, "LPT2:")) r.listed++;
        LeaveMonitorLock();
        HANDLE port = NULL;
        if (opened && table.pfnOpenPort((LPSTR) "LPT2:", &port)) table.pfnClosePort(port);
        sim::RemoveNetConnection("LPT2");
        Refresh(table);
    }

    EnterMonitorLock();
    for (PortEntry *e = RetiredPorts; e; e = e->Next) {
        r.retired++;
        r.bytes += sizeof(PortEntry) + std::strlen(e->Name) + 1;
        if (e->RemoteName) r.bytes += std::strlen(e->RemoteName) + 1;
        if (e->ListDescription) r.bytes += std::strlen(e->ListDescription) + 1;
    }
    LeaveMonitorLock();
    r.blocks = sim::LiveLocalBlocks() - before;
    return r;
}

} // namespace

int main(int argc, char **argv) {
    int minutes = 1440;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--minutes") && i + 1 < argc) {
            minutes = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_retired [--minutes N]\n");
            return 2;
        }
    }
    char tmpl[] = "/tmp/ktxbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;

    std::printf("%d minutes of one connection made and dropped each minute\n", minutes);
    std::printf("%-22s %8s %10s %12s %14s\n", "spooler", "listed", "retired", "bytes", "blocks alive");
    for (bool opened : {true, false}) {
        Result r = Day(root, minutes, opened);
        std::printf("%-22s %8d %10d %12zu %14d\n", opened ? "opens the port" : "never opens it",
                    r.listed, r.retired, r.bytes, r.blocks);
    }
    std::printf("(a record is %zu bytes on this host; bytes count the records on RetiredPorts\n"
                " with their names and strings, without the heap's own overhead)\n",
                sizeof(PortEntry));
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
