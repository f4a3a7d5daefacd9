/*
 * platform_test.cpp - the platform's fresh-machine fixture.
 */
#include "platform_test.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "sim_kernel.h"
#include "sim_net.h"
#include "sim_registry.h"
#include "sim_sock.h"
#include "sim_spool.h"
#include "sim_user.h"

namespace fs = std::filesystem;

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

void PlatformTest::SetUp() {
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

void PlatformTest::KeepAlive(const std::string &kind, int count) {
    EXPECT_TRUE(Baseline.count(kind)) << "KeepAlive: no kind of object is named \"" << kind << "\"";
    Kept[kind] += count;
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

void PlatformTest::ExpectNothingLeft() {
    std::string report = LeakReport(Baseline, LiveObjectCounts(), Kept);
    EXPECT_EQ(report, "") << "objects left alive at the end of the test";
}

void PlatformTest::TearDown() {
    sim::SetStopHook(nullptr);
    /* A thread started during the test that ends by itself (the system's
     * network scan, a discovery whose dialog has closed) frees what it
     * holds when it ends: wait for it before counting what is left. */
    sim::WaitForRunningThreads(BaselineThreads, 10000);
    BeforeLeakCheck();
    ExpectNothingLeft();
    std::error_code ec;
    fs::remove_all(Root, ec);
}

std::string PlatformTest::HostPath(const std::string &windowsPath) const { return sim::HostPathOf(windowsPath); }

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
