/*
 * entry_test.cpp - the monitor as the spooler meets it: process attach,
 * InitializeMonitorEx, the table it fills, OpenPort and ClosePort, the
 * startup cleanup of spool files and the spool directory's fallback.
 */
#include <algorithm>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <thread>

#include "monitor_support.h"

namespace fs = std::filesystem;

namespace {

class EntryTest : public MachineTest {};

TEST_F(EntryTest, FillsTheThirteenSlotsInOrderWithOpenPortExEmpty) {
    ImportRegOrFail(PortKeySection("KTX1"));
    // Poisoned, so that a slot left unwritten (OpenPortEx above all) shows.
    memset(&Monitor, 0xA5, sizeof Monitor);
    ASSERT_TRUE(StartMonitor());

    EXPECT_EQ(Monitor.pfnEnumPorts, &LocalmonEnumPorts);
    EXPECT_EQ(Monitor.pfnOpenPort, &LocalmonOpenPort);
    EXPECT_EQ(Monitor.pfnOpenPortEx, nullptr);
    EXPECT_EQ(Monitor.pfnStartDocPort, &LocalmonStartDocPort);
    EXPECT_EQ(Monitor.pfnWritePort, &LocalmonWritePort);
    EXPECT_EQ(Monitor.pfnReadPort, &LocalmonReadPort);
    EXPECT_EQ(Monitor.pfnEndDocPort, &LocalmonEndDocPort);
    EXPECT_EQ(Monitor.pfnClosePort, &LocalmonClosePort);
    EXPECT_EQ(Monitor.pfnAddPort, &LocalmonAddPort);
    EXPECT_EQ(Monitor.pfnConfigurePort, &LocalmonConfigurePort);
    EXPECT_EQ(Monitor.pfnDeletePort, &LocalmonDeletePort);
    EXPECT_EQ(Monitor.pfnGetPrinterDataFromPort, &LocalmonGetPrinterDataFromPort);
    EXPECT_EQ(Monitor.pfnSetPortTimeOuts, &LocalmonSetPortTimeOuts);

    EXPECT_EQ(ModuleInstance, (HINSTANCE)sim::ModuleHandle());
    EXPECT_NE(TlsIndex, TLS_OUT_OF_INDEXES);
    EXPECT_EQ(NetworkScanEnabled, 1u);
    EXPECT_EQ(ListNames(), std::vector<std::string>{"KTX1"});
    EXPECT_EQ(sim::RegOpenHandles(), 0);
}

TEST_F(EntryTest, OtherEntryReasonsChangeNothing) {
    HINSTANCE before = ModuleInstance;
    DWORD tls = TlsIndex;
    for (DWORD reason : {0u, 2u, 3u}) {
        EXPECT_TRUE(DllEntryPoint((HINSTANCE)0x1234, reason, NULL));
        EXPECT_EQ(ModuleInstance, before);
        EXPECT_EQ(TlsIndex, tls);
    }
}

TEST_F(EntryTest, ProcessAttachKeepsAFailedTlsSlotAsItIs) {
    // The message-box slot is the first TlsAlloc of process attach; its
    // failure value is kept, and the attach still succeeds.
    TlsIndex = 7;
    sim::ArmFault("TlsAlloc", 1);
    EXPECT_TRUE(DllEntryPoint((HINSTANCE)0x1234, 1 /* DLL_PROCESS_ATTACH */, NULL));
    sim::DisarmAllFaults();
    EXPECT_EQ(TlsIndex, TLS_OUT_OF_INDEXES);
    EXPECT_EQ(ModuleInstance, (HINSTANCE)0x1234);
}

TEST_F(EntryTest, WithoutProductKeyStartsWithAnEmptyList) {
    ASSERT_TRUE(StartMonitor());
    EXPECT_EQ(PortList, nullptr);

    HANDLE handle = (HANDLE)0x5555;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Monitor.pfnOpenPort((LPSTR) "KTX1", &handle));
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
    EXPECT_EQ(handle, (HANDLE)0x5555);
}

TEST_F(EntryTest, OpenPortMatchesIgnoringCaseAndOneTrailingColon) {
    // The list holds KTX1: (made directly, as a network scan or an added
    // port would) and KTX2 (a registry key).
    ImportRegOrFail(PortKeySection("KTX2"));
    ASSERT_TRUE(StartMonitor());
    ASSERT_NE(CreatePortEntry("KTX1:", NULL), nullptr);

    struct Case {
        const char *open;
        const char *found; // nullptr: OpenPort fails
    } cases[] = {
        {"ktx1", "KTX1:"}, {"KTX1:", "KTX1:"}, {"KTX1", "KTX1:"}, {"KTX2:", "KTX2"},
        {"ktx2", "KTX2"},  {"KTX1::", "KTX1:"}, {"KTX2::", nullptr}, {"KTX3", nullptr}, {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.open);
        HANDLE handle = (HANDLE)0x5555;
        SetLastError(0xdeadbeef);
        BOOL ok = Monitor.pfnOpenPort((LPSTR)c.open, &handle);
        if (c.found) {
            ASSERT_TRUE(ok);
            EXPECT_STREQ(((PortEntry *)handle)->Name, c.found);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), 0xdeadbeefu);
            EXPECT_EQ(handle, (HANDLE)0x5555);
        }
    }
}

TEST_F(EntryTest, EveryOpenOfAPortYieldsTheSameHandleAndCloseKeepsIt) {
    ImportRegOrFail(PortKeySection("KTX1"));
    ASSERT_TRUE(StartMonitor());
    HANDLE first = NULL, second = NULL;
    ASSERT_TRUE(Monitor.pfnOpenPort((LPSTR) "KTX1", &first));
    ASSERT_TRUE(Monitor.pfnOpenPort((LPSTR) "ktx1:", &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, (HANDLE)PortList);

    EXPECT_TRUE(Monitor.pfnClosePort(first));
    HANDLE again = NULL;
    ASSERT_TRUE(Monitor.pfnOpenPort((LPSTR) "KTX1", &again));
    EXPECT_EQ(again, first);
    EXPECT_TRUE(Monitor.pfnClosePort(second));
    EXPECT_EQ(ListNames(), std::vector<std::string>{"KTX1"});
}


/* ---- The startup cleanup of leftover spool files ----------------------- */

TEST_F(EntryTest, StartupRemovesLeftoverSpoolFilesOnly) {
    ImportRegOrFail("[" + kVersion + "]\r\n\"TempDir\"=\"C:\\\\SPOOL\"\r\n");
    const std::string dir = HostPath("C:\\SPOOL");
    // JOB.PRNX and report.prn2 match *.PRN through their short names
    // JOB~1.PRN and REPORT~1.PRN, but are no spool files.
    for (const char *name : {"a.PRN", "b.prn", "keep.TXT", "held.PRN", "PRN", "JOB.PRNX",
                             "report.prn2", "old.prn.bak"})
        WriteHostFile(dir + "/" + name, "data");
    fs::create_directories(dir + "/sub.PRN");
    WriteHostFile(dir + "/sub.PRN/inner.PRN", "data");
    WriteHostFile(HostPath("C:\\root.PRN"), "data");

    // A spool file that another process still holds cannot be deleted.
    HANDLE held = CreateFileA("C:\\SPOOL\\held.PRN", GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    ASSERT_TRUE(StartMonitor());
    CloseHandle(held);

    EXPECT_FALSE(fs::exists(dir + "/a.PRN"));
    EXPECT_FALSE(fs::exists(dir + "/b.prn"));
    EXPECT_TRUE(fs::exists(dir + "/keep.TXT"));
    EXPECT_TRUE(fs::exists(dir + "/held.PRN"));
    EXPECT_TRUE(fs::exists(dir + "/PRN"));
    EXPECT_TRUE(fs::exists(dir + "/JOB.PRNX"));
    EXPECT_TRUE(fs::exists(dir + "/report.prn2"));
    EXPECT_TRUE(fs::exists(dir + "/old.prn.bak"));
    EXPECT_TRUE(fs::exists(dir + "/sub.PRN/inner.PRN"));
    EXPECT_TRUE(fs::exists(HostPath("C:\\root.PRN")));
    EXPECT_STREQ(SpoolDir, "C:\\SPOOL");
    EXPECT_EQ(sim::RegOpenHandles(), 0);
}

TEST_F(EntryTest, LongestSpoolDirectoryIsCleanedWithoutOverflow) {
    // 127 characters: the most SpoolDir holds; its cleanup paths are longer.
    std::string win = "C:\\" + std::string(124, 'D');
    ASSERT_EQ(win.size(), 127u);
    sim::RegSetString(kVersion, "TempDir", win);
    std::string file = std::string(100, 'F') + ".PRN";
    WriteHostFile(HostPath(win) + "/" + file, "data");

    ASSERT_TRUE(StartMonitor());
    EXPECT_STREQ(SpoolDir, win.c_str());
    EXPECT_FALSE(fs::exists(HostPath(win) + "/" + file));
}

struct SpoolDirCase {
    const char *name;
    bool versionKey;
    DWORD type;
    std::string bytes;   // the stored TempDir, when versionKey
    bool setValue;
    const char *expected; // SpoolDir after start
    bool rootCleaned = false; // C:\x.PRN removed by the startup cleanup
};

TEST_F(EntryTest, SpoolDirectoryFallsBackWhenTheRegistryGivesNone) {
    const std::string exact128(128, 'X');
    const std::string fits127 = "C:\\" + std::string(124, 'Y');
    SpoolDirCase cases[] = {
        {"no version key", false, REG_SZ, "", false, "C:\\WINDOWS\\TEMP"},
        {"no TempDir", true, REG_SZ, "", false, "C:\\WINDOWS\\TEMP"},
        {"empty TempDir", true, REG_SZ, std::string("\0", 1), true, "C:\\WINDOWS\\TEMP"},
        {"128 bytes, no zero", true, REG_SZ, exact128, true, "C:\\WINDOWS\\TEMP"},
        {"129 bytes", true, REG_SZ, exact128 + std::string("\0", 1), true, "C:\\WINDOWS\\TEMP"},
        {"127 characters and zero", true, REG_SZ, fits127 + std::string("\0", 1), true,
         fits127.c_str()},
        {"no zero, shorter", true, REG_SZ, "C:\\SP", true, "C:\\SP"},
        /* Another type than text keeps the default and cleans nothing: a
         * DWORD whose bytes read "C:" must not clean the drive's root. */
        {"binary type", true, REG_BINARY, std::string("C:\\B\0", 4), true, "C:\\WINDOWS\\TEMP"},
        {"dword type", true, REG_DWORD, std::string("C:\0\0", 4), true, "C:\\WINDOWS\\TEMP"},
        {"trailing backslash", true, REG_SZ, std::string("C:\\SP\\\0", 7), true, "C:\\SP"},
        {"drive root", true, REG_SZ, std::string("C:\\\0", 4), true, "C:", true},
        {"backslashes only", true, REG_SZ, std::string("\\\\\0", 3), true,
         "C:\\WINDOWS\\TEMP"},
    };
    for (const SpoolDirCase &c : cases) {
        SCOPED_TRACE(c.name);
        sim::RegDeletePath(kProduct);
        if (c.versionKey) sim::RegCreatePath(kVersion);
        if (c.setValue) sim::RegSetRaw(kVersion, "TempDir", c.type, c.bytes);
        WriteHostFile(HostPath("C:\\x.PRN"), "data");
        ASSERT_TRUE(StartMonitor());
        EXPECT_TRUE(FieldTerminated(SpoolDir));
        EXPECT_STREQ(SpoolDir, c.expected);
        EXPECT_EQ(fs::exists(HostPath("C:\\x.PRN")), !c.rootCleaned);
    }
}

TEST_F(EntryTest, NetworkScanStaysEnabledWithoutAnyNetworkProbe) {
    sim::ArmFault("WNetOpenEnumA", 1, true);
    ASSERT_TRUE(StartMonitor());
    EXPECT_EQ(NetworkScanEnabled, 1u);
    EXPECT_EQ(sim::FaultCalls("WNetOpenEnumA"), 0);
    sim::DisarmAllFaults();
}

/* ---- Threads ------------------------------------------------------------ */

TEST_F(EntryTest, OpenLoadAndCreateFromManyThreadsKeepOneConsistentList) {
    std::string reg;
    for (int i = 0; i < 8; i++) reg += PortKeySection("KTX" + std::to_string(i));
    ImportRegOrFail(reg);
    ASSERT_TRUE(StartMonitor());

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; round++) {
                HANDLE h = NULL;
                std::string name = "ktx" + std::to_string(round % 8);
                if (!Monitor.pfnOpenPort((LPSTR)name.c_str(), &h) || !h) failures++;
                if (round % 10 == 0) {
                    EnterMonitorLock();
                    LoadPortSettings();
                    LeaveMonitorLock();
                }
                std::string mine = "T" + std::to_string(t) + "-" + std::to_string(round);
                if (!CreatePortEntry(mine.c_str(), "")) failures++;
            }
        });
    }
    for (auto &th : threads) th.join();

    EXPECT_EQ(failures.load(), 0);
    std::vector<std::string> names = ListNames();
    EXPECT_EQ(names.size(), 8u + 6u * 40u);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST_F(EntryTest, PortsRemovedWhileOtherThreadsOpenThemNeverLeaveAFreedHandle) {
    // Openers keep reading through the handles they were given while one
    // thread removes and re-creates the ports; the sanitizer build would
    // report a read of a freed record.
    ASSERT_TRUE(StartMonitor());
    for (int i = 0; i < 4; i++)
        ASSERT_NE(CreatePortEntry(("KTX" + std::to_string(i)).c_str(), ""), nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> openers;
    for (int t = 0; t < 3; t++) {
        openers.emplace_back([&] {
            std::vector<HANDLE> held;
            for (int round = 0; !stop && round < 5000; round++) {
                HANDLE h = NULL;
                std::string name = "ktx" + std::to_string(round % 4);
                if (Monitor.pfnOpenPort((LPSTR)name.c_str(), &h)) held.push_back(h);
                for (HANDLE old : held) {
                    const PortEntry *e = (const PortEntry *)old;
                    if (e->Signature != PORT_SIGNATURE || lstrlenA(e->Name) != 4) bad++;
                }
                if (held.size() > 16) held.erase(held.begin());
            }
        });
    }
    for (int round = 0; round < 400; round++) {
        std::string name = "KTX" + std::to_string(round % 4);
        EnterMonitorLock();
        DeletePortEntry(name.c_str());
        LeaveMonitorLock();
        CreatePortEntry(name.c_str(), "");
    }
    stop = true;
    for (auto &th : openers) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(ListNames().size(), 4u);
}

} // namespace
