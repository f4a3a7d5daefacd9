/*
 * machine.cpp - the fresh-machine fixture.
 */
#include "machine.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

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

/* RunWorker - a machine worker's thread routine, in the calling
 * convention CreateThread takes. */
static DWORD WINAPI RunWorker(LPVOID self) {
    static_cast<MachineWorker *>(self)->Run();
    return 0;
}

MachineWorker::MachineWorker(std::function<void()> fn) : fn_(std::move(fn)) {
    thread_ = CreateThread(NULL, 0, RunWorker, this, 0, &id_);
    if (!thread_) ADD_FAILURE() << "CreateThread of a machine worker failed";
}

void MachineWorker::Join() {
    if (!thread_) return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = NULL;
}

/* The process that made the current machine directory.  A death test's
 * child forked from it shares the directory, which its parent removes. */
static pid_t DirectoryOwner;

/* RemoveMachineDirectory - the stop hook: a program that the platform
 * stops (a death test's child re-run on its own among them) never reaches
 * TearDown, so the machine's directory goes here, but only in the process
 * that made it. */
static void RemoveMachineDirectory() {
    if (getpid() != DirectoryOwner) return;
    std::error_code ec;
    fs::remove_all(sim::MachineRoot(), ec);
}

/* ReportUnknownFault - an ArmFault of a name that no area has fails the
 * running test (it would never fire). */
static void ReportUnknownFault(const std::string &message) { ADD_FAILURE() << message; }

std::map<std::string, int> LiveObjectCounts() {
    return {
        {"LocalAlloc", sim::LiveLocalBlocks()},
        {"GlobalAlloc", sim::LiveGlobalBlocks()},
        {"handles", sim::OpenHandles()},
        {"registry keys", sim::RegOpenHandles()},
        {"sockets", sim::LiveSockets()},
        {"WSAStartup", sim::WinsockStartCount()},
        {"timers", sim::LiveTimers()},
        {"hooks", sim::LiveHooks()},
        {"windows", sim::LiveWindows()},
        {"printers", sim::OpenPrinterHandles()},
        {"net enums", sim::OpenNetEnums()},
        {"critical sections", sim::LiveCriticalSections()},
    };
}

std::string LeakReport(const std::map<std::string, int> &base, const std::map<std::string, int> &now,
                       const std::map<std::string, int> &kept) {
    std::string report;
    for (const auto &kv : now) {
        auto b = base.find(kv.first);
        auto k = kept.find(kv.first);
        int expected = (b == base.end() ? 0 : b->second) + (k == kept.end() ? 0 : k->second);
        if (kv.second != expected)
            report += kv.first + ": " + std::to_string(kv.second) + " alive, " + std::to_string(expected) +
                      " expected\n";
    }
    return report;
}

void MachineTest::SetUp() {
    char tmpl[] = "/tmp/ktxmachine.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Root = tmpl;
    sim::ResetMachine(Root);
    DirectoryOwner = getpid();
    sim::SetStopHook(RemoveMachineDirectory);
    sim::SetUnknownFaultHandler(ReportUnknownFault);
    Baseline = LiveObjectCounts();
    BaselineThreads = sim::RunningThreads();
    Kept.clear();
}

void MachineTest::KeepAlive(const std::string &kind, int count) {
    EXPECT_TRUE(Baseline.count(kind)) << "KeepAlive: no kind of object is named \"" << kind << "\"";
    Kept[kind] += count;
}

void MachineTest::ExpectNothingLeft() {
    std::string report = LeakReport(Baseline, LiveObjectCounts(), Kept);
    EXPECT_EQ(report, "") << "objects left alive at the end of the test";
}

void MachineTest::TearDown() {
    sim::SetStopHook(nullptr);
    EXPECT_TRUE(sim::UnexpectedUi().empty()) << ::testing::PrintToString(sim::UnexpectedUi());
    /* A thread the system started that ends by itself (the network scan,
     * a discovery whose dialog has closed) frees what it holds when it
     * ends: wait for it before counting what is left. */
    sim::WaitForRunningThreads(BaselineThreads, 10000);
    ResetMonitorState();
    ExpectNothingLeft();
    std::error_code ec;
    fs::remove_all(Root, ec);
}

BOOL MachineTest::StartMonitor() {
    ResetMonitorState();
    DllEntryPoint((HINSTANCE)sim::ModuleHandle(), 1 /* DLL_PROCESS_ATTACH */, NULL);
    return InitializeMonitorEx((LPSTR) "", &Monitor);
}

std::string MachineTest::HostPath(const std::string &windowsPath) const {
    return sim::HostPathOf(windowsPath);
}

std::string ReadHostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteHostFile(const std::string &path, const std::string &bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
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
    for (PortEntry *e = PortList; e; e = e->Next) names.push_back(e->Name);
    return names;
}

BOOL StartDoc(const MONITOR95 &table, HANDLE port, const std::string &printer, DWORD jobId,
              const char *outputFile) {
    DOC_INFO_1A doc{(LPSTR) "Document", (LPSTR)outputFile, (LPSTR) "RAW"};
    return table.pfnStartDocPort(port, (LPSTR)printer.c_str(), jobId, 1, (LPBYTE)&doc);
}
