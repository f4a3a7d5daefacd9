/*
 * enumports_test.cpp - EnumPorts and DeletePort through the monitor
 * table: the record layout of levels 1 and 2 with its texts packed from
 * the buffer's end, the buffer and level errors, the refresh at most
 * every 10 s (across the tick count's wrap) with its 3 s wait, the scan
 * of network printer connections and its sweep, and the removal of a
 * port with its registry key and WIN.INI line.  Time is moved on the
 * machine's clock, never waited for.
 */
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <algorithm>
#include <functional>

#include "monitor_support.h"

namespace {

/* One PORT_INFO_2 record as the spooler reads it. */
struct Listed {
    std::string name, monitor, description;
    bool nullDescription = false;
    DWORD type = 0;
};

/* Holds the scan thread inside WNetEnumResourceA until released. */
struct ScanGate {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, open = false;
    void Install() {
        sim::SetNetEnumHook([this] { Hold(); });
    }
    /* Hold - on the scan thread: waits until opened, blocked as the
     * machine sees it. */
    void Hold() {
        sim::HostWait blocked([this] {
            std::lock_guard<std::mutex> l(mu);
            return open;
        });
        std::unique_lock<std::mutex> l(mu);
        held = true;
        cv.notify_all();
        cv.wait(l, [this] { return open; });
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(10), [this] { return held; });
    }
    void Open() {
        std::lock_guard<std::mutex> l(mu);
        open = true;
        cv.notify_all();
    }
};

class EnumTest : public MachineTest {
protected:
    void TearDown() override {
        sim::SetNetEnumHook(nullptr);
        MachineTest::TearDown();
    }

    /* List - EnumPorts level 2 as the spooler calls it: sizing, then
     * filling a buffer of exactly the size needed, sizing again when the
     * list grew in between (a refresh may come with either call). */
    std::vector<Listed> List() {
        DWORD needed = 0, returned = 0;
        std::vector<BYTE> buf;
        Monitor.pfnEnumPorts(NULL, 2, NULL, 0, &needed, &returned);
        for (int tries = 0;; tries++) {
            buf.assign(needed + 1, 0);
            if (Monitor.pfnEnumPorts(NULL, 2, buf.data(), needed, &needed, &returned)) break;
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
            if (tries == 3) {
                ADD_FAILURE() << "the list kept growing";
                return {};
            }
        }
        std::vector<Listed> out;
        auto *r = (PORT_INFO_2A *)buf.data();
        for (DWORD i = 0; i < returned; i++) {
            Listed l;
            l.name = r[i].pPortName;
            l.monitor = r[i].pMonitorName;
            l.nullDescription = r[i].pDescription == NULL;
            if (r[i].pDescription) l.description = r[i].pDescription;
            l.type = r[i].fPortType;
            out.push_back(l);
        }
        return out;
    }

    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (auto &l : List()) names.push_back(l.name);
        return names;
    }

    /* Count - one EnumPorts call at level 1 into a large buffer: the
     * number of ports it reports. */
    DWORD Count() {
        std::vector<BYTE> buf(65536);
        DWORD needed = 0, returned = 0xdeadbeef;
        EXPECT_TRUE(Monitor.pfnEnumPorts(NULL, 1, buf.data(), (DWORD)buf.size(), &needed, &returned));
        return returned;
    }

    /* Scans - how many scan threads were started (their 16 KiB stacks). */
    static int Scans() {
        int n = 0;
        for (SIZE_T s : sim::ThreadStackRequests()) n += s == 0x4000;
        return n;
    }

    /* NextRefresh - moves the clock past the 10 s rule and lists. */
    std::vector<std::string> AfterRefresh() {
        EXPECT_TRUE(WaitForScanEnd());
        sim::AdvanceClock(10001);
        std::vector<std::string> names = Names();
        EXPECT_TRUE(WaitForScanEnd());
        return names;
    }

    static void AddKey(const std::string &name, const std::string &description = "") {
        std::string body = PortKeySection(name);
        if (!description.empty()) body += "\"Description\"=\"" + description + "\"\r\n";
        ImportRegOrFail(body);
    }

    HANDLE Open(const char *name) {
        HANDLE h = NULL;
        EXPECT_TRUE(Monitor.pfnOpenPort((LPSTR)name, &h)) << name;
        return h;
    }

    /* StartJob - a job of printer P on the port (a device or LPR port). */
    BOOL StartJob(HANDLE port, DWORD jobId = 1) {
        sim::AddPrinter("P");
        sim::JobSpec job;
        job.id = jobId;
        sim::AddJob("P", job);
        return StartDoc(Monitor, port, "P", jobId);
    }
};

/* ---- Layout ------------------------------------------------------------- */

TEST_F(EnumTest, LevelOnePacksNamesDownFromTheBufferEnd) {
    AddKey("KTX1");
    ASSERT_TRUE(StartMonitor());
    ASSERT_NE(Locked([] { return CreatePortEntry("LPT2", NULL); }), nullptr);
    const DWORD rec = sizeof(PORT_INFO_1A);   // 4 on the 32-bit target: 19 bytes in all
    const DWORD size = 2 * rec + 5 + 5;

    DWORD needed = 0xdeadbeef, returned = 0xdeadbeef;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Monitor.pfnEnumPorts(NULL, 1, NULL, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, size);
    EXPECT_EQ(returned, 0xdeadbeefu) << "the count is not touched";

    std::vector<BYTE> buf(size, 0xCC);
    ASSERT_TRUE(Monitor.pfnEnumPorts(NULL, 1, buf.data(), size, &needed, &returned));
    EXPECT_EQ(returned, 2u);
    auto *r = (PORT_INFO_1A *)buf.data();
    // The first port's name ends at the last byte; the next lies below it.
    EXPECT_EQ((BYTE *)r[0].pName, buf.data() + size - 5);
    EXPECT_EQ(std::string((char *)buf.data() + size - 5, 5), std::string("KTX1\0", 5));
    EXPECT_EQ((BYTE *)r[1].pName, buf.data() + size - 10);
    EXPECT_STREQ(r[1].pName, "LPT2");
}

TEST_F(EnumTest, LevelTwoRecordTextsAndTypes) {
    AddKey("KTX1", "Orvint LPR Port");
    ASSERT_TRUE(StartMonitor());
    const DWORD one = sizeof(PORT_INFO_2A) + 32;   // 52 on the 32-bit target
    DWORD needed = 0, returned = 0;
    Monitor.pfnEnumPorts(NULL, 2, NULL, 0, &needed, &returned);
    ASSERT_EQ(needed, one);
    std::vector<BYTE> buf(one + 8, 0xCC);
    ASSERT_TRUE(Monitor.pfnEnumPorts(NULL, 2, buf.data(), (DWORD)buf.size(), &needed, &returned));
    auto *r = (PORT_INFO_2A *)buf.data();
    BYTE *end = buf.data() + buf.size();
    // Texts in record order: the name highest, then the monitor, then the description.
    EXPECT_EQ((BYTE *)r->pPortName, end - 5);
    EXPECT_EQ((BYTE *)r->pMonitorName, end - 5 - 11);
    EXPECT_EQ((BYTE *)r->pDescription, end - 5 - 11 - 16);
    EXPECT_STREQ(r->pMonitorName, "Local Port");
    EXPECT_STREQ(r->pDescription, "Orvint LPR Port");
    EXPECT_EQ(r->fPortType, 1u);
    EXPECT_EQ(r->Reserved, 0u);
    EXPECT_EQ(buf[sizeof(PORT_INFO_2A)], 0xCC) << "the gap between records and texts is not written";

    // One entry of each kind of type; a port without description gives NULL.
    Locked([] { return CreatePortEntry("LPT3:", NULL); });
    Locked([] { return CreatePortEntry("COM1:", "Serial"); });
    PortEntry *net = Locked([] { return CreatePortEntry("LPT4:", NULL); });
    Locked([net] {
        net->RemoteName = AllocString("\\\\SRV\\LASER");
        net->Flags |= PORT_NETWORK | PORT_SEEN;
        return 0;
    });
    auto got = List();
    ASSERT_EQ(got.size(), 4u);
    struct Row { const char *name; DWORD type; const char *description; } rows[] = {
        {"KTX1", 1, "Orvint LPR Port"}, {"LPT3:", 3, nullptr}, {"COM1:", 1, "Serial"},
        {"LPT4:", 5, "\\\\SRV\\LASER"}};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(got[i].name, rows[i].name);
        EXPECT_EQ(got[i].monitor, "Local Port");
        EXPECT_EQ(got[i].type, rows[i].type);
        EXPECT_EQ(got[i].nullDescription, rows[i].description == nullptr);
        if (rows[i].description) {
            EXPECT_EQ(got[i].description, rows[i].description);
        }
    }
}

TEST_F(EnumTest, SmallBuffersAndBadLevelsWriteNothing) {
    AddKey("KTX1");
    AddKey("KTX22");
    ASSERT_TRUE(StartMonitor());
    for (DWORD level : {1u, 2u}) {
        SCOPED_TRACE(level);
        DWORD needed = 0, returned = 0;
        Monitor.pfnEnumPorts(NULL, level, NULL, 0, &needed, &returned);
        std::vector<BYTE> buf(needed, 0xCC);
        DWORD got = 0xdeadbeef;
        returned = 0xdeadbeef;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Monitor.pfnEnumPorts(NULL, level, buf.data(), needed - 1, &got, &returned));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(got, needed) << "the exact size is reported";
        EXPECT_EQ(returned, 0xdeadbeefu);
        EXPECT_EQ(std::count(buf.begin(), buf.end(), 0xCC), (long)buf.size());
    }
    for (DWORD level : {0u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(level);
        BYTE buf[512];
        memset(buf, 0xCC, sizeof buf);
        DWORD needed = 0xdeadbeef, returned = 0xdeadbeef;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Monitor.pfnEnumPorts(NULL, level, buf, sizeof buf, &needed, &returned));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_LEVEL);
        EXPECT_EQ(needed, 0xdeadbeefu);
        EXPECT_EQ(returned, 0xdeadbeefu);
        EXPECT_EQ(buf[0], 0xCC);
        EXPECT_EQ(buf[sizeof buf - 1], 0xCC);
    }
}

TEST_F(EnumTest, AnEmptyListSucceedsWithoutABuffer) {
    ASSERT_TRUE(StartMonitor());
    DWORD needed = 0xdeadbeef, returned = 0xdeadbeef;
    EXPECT_TRUE(Monitor.pfnEnumPorts(NULL, 2, NULL, 0, &needed, &returned));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);
}

/* ---- The refresh ---------------------------------------------------------- */

TEST_F(EnumTest, RefreshAtMostEveryTenSecondsAcrossTheWrap) {
    struct Row {
        const char *name;
        DWORD startTick;      // the tick count at the first EnumPorts
        bool firstRefreshes;
    } rows[] = {
        {"fresh machine", sim::kFreshTickCount, true},
        {"just before the wrap", 0xFFFFFFFFu - 2000, true},
        {"tick count still below 10000", 9000, false},
        {"tick count exactly 10000", 10000, false},
        {"tick count past 10000", 10001, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sim::ResetMachine(Root);
        ASSERT_TRUE(StartMonitor());
        sim::SetTickCount(row.startTick);
        /* The tick holds still with real time: only the moves below count,
         * to the millisecond. */
        sim::SetClockStep(0xFFFFFFFFu);
        AddKey("KTX1");
        EXPECT_EQ(Names().size(), row.firstRefreshes ? 1u : 0u);
        EXPECT_EQ(Scans(), row.firstRefreshes ? 1 : 0);
        ASSERT_TRUE(WaitForScanEnd());
        if (!row.firstRefreshes) continue;

        // 5 s and exactly 10 s later (the tick count may wrap meanwhile):
        // no reload, no scan.
        AddKey("KTX2");
        sim::AdvanceClock(5000);
        EXPECT_EQ(Names().size(), 1u);
        sim::AdvanceClock(5000);
        EXPECT_EQ(Names().size(), 1u);
        EXPECT_EQ(Scans(), 1);
        // Past 10 s: reload and scan.
        sim::AdvanceClock(1);
        EXPECT_EQ(Names(), (std::vector<std::string>{"KTX1", "KTX2"}));
        EXPECT_EQ(Scans(), 2);
        ASSERT_TRUE(WaitForScanEnd());
        EXPECT_EQ(sim::OpenHandles(), 0) << "event and thread handles closed";
    }
}

TEST_F(EnumTest, WaitsThreeSecondsForTheScanThenReportsWithoutIt) {
    AddKey("KTX1");
    AddKey("KTX2");
    ASSERT_TRUE(StartMonitor());
    sim::AddNetConnection("LPT2", "\\\\SRV\\LASER");
    ScanGate gate;
    gate.Install();

    std::atomic<bool> done{false};
    std::atomic<uint64_t> returnedAt{0};
    std::vector<std::string> seen;
    MachineWorker spooler([&] {
        seen = Names();
        returnedAt = sim::ClockMs();
        done = true;
    });
    ASSERT_TRUE(gate.WaitHeld());
    // The lock is free during the wait: DeletePort of another thread goes
    // through, and the waiting EnumPorts reports the list without it.
    EXPECT_TRUE(Monitor.pfnDeletePort(NULL, NULL, (LPSTR) "KTX2"));
    ASSERT_TRUE(sim::WaitUntilIdle()) << "EnumPorts waits for its scan";
    sim::AdvanceClock(2900);
    ASSERT_TRUE(sim::WaitUntilIdle());
    EXPECT_FALSE(done) << "2.9 s are not 3 s";
    sim::AdvanceClock(100);
    const uint64_t threeSeconds = sim::ClockMs();
    spooler.Join();
    EXPECT_LT(returnedAt - threeSeconds, 1000u) << "the wait ended at 3 s of the clock, not later";
    EXPECT_EQ(seen, std::vector<std::string>{"KTX1"}) << "the held scan added nothing yet";
    EXPECT_EQ(Locked([] { return ScanDoneEvent; }), (HANDLE)NULL);
    EXPECT_EQ(Locked([] { return ScanCount; }), 1);

    // While the scan runs, even 20 s later, no second scan and no reload.
    AddKey("KTX3");
    sim::AdvanceClock(20000);
    EXPECT_EQ(Names(), std::vector<std::string>{"KTX1"});
    EXPECT_EQ(Scans(), 1);

    // The scan ends later without an event to signal; the next EnumPorts
    // refreshes at once, 10 s having passed long ago.
    gate.Open();
    ASSERT_TRUE(WaitForScanEnd());
    EXPECT_EQ(Names(), (std::vector<std::string>{"KTX1", "LPT2:", "KTX3"}));
    EXPECT_EQ(Scans(), 2);
    ASSERT_TRUE(WaitForScanEnd());
    EXPECT_EQ(sim::OpenHandles(), 0);
}

// A wait that timed out, a scan that ends before its EnumPorts takes the
// lock again, and a second EnumPorts 10 s on that starts the next scan
// and waits for it: the first closes only its own event, and the second
// is still woken by its scan.  (Closing "the" event and clearing it would
// close the second one's and leave the first open.)
TEST_F(EnumTest, ATimedOutWaitClosesOnlyItsOwnEvent) {
    ASSERT_TRUE(StartMonitor());
    ScanGate first, second;
    std::atomic<int> reads{0};
    // Scan 1 waits at gate one, scan 2 at gate two.
    sim::SetNetEnumHook([&] { (reads++ == 0 ? first : second).Hold(); });
    std::atomic<bool> secondDone{false};
    std::atomic<uint64_t> secondReturnedAt{0};
    std::unique_ptr<MachineWorker> secondCaller;
    std::atomic<bool> acted{false};
    sim::SetWaitHook([&](HANDLE, DWORD result) {
        if (result != WAIT_TIMEOUT || acted.exchange(true)) return;
        // The first EnumPorts has stopped waiting and not yet taken the lock.
        first.Open();
        WaitForScanEnd();
        sim::AdvanceClock(10001);
        secondCaller = std::make_unique<MachineWorker>([&] {
            Count();
            secondReturnedAt = sim::ClockMs();
            secondDone = true;
        });
        second.WaitHeld();
        EnterMonitorLock(); // free once the second EnumPorts waits
        LeaveMonitorLock();
    });
    MachineWorker firstCaller([&] { Count(); });
    ASSERT_TRUE(first.WaitHeld());
    ASSERT_TRUE(sim::WaitUntilIdle()) << "the first EnumPorts waits for its scan";
    sim::AdvanceClock(3000);
    firstCaller.Join();
    sim::SetWaitHook(nullptr);
    ASSERT_TRUE(secondCaller);
    const uint64_t opened = sim::ClockMs();
    second.Open();
    /* Signalled by its scan, the second EnumPorts ends; else it is still
     * in its 3 s wait when the machine is idle. */
    ASSERT_TRUE(sim::WaitUntilIdle());
    bool woken = secondDone.load();
    if (!woken) sim::AdvanceClock(3000);
    secondCaller->Join();
    EXPECT_TRUE(woken) << "the second EnumPorts was not signalled by its scan";
    EXPECT_LT(secondReturnedAt - opened, 1000u) << "woken by its scan's end, not by its 3 s time-out";
    ASSERT_TRUE(WaitForScanEnd());
    EXPECT_EQ(sim::OpenHandles(), 0) << "an event left open";
}

TEST_F(EnumTest, NoEventOrNoThreadMeansNoRefresh) {
    ASSERT_TRUE(StartMonitor());
    AddKey("KTX1");
    // No event: nothing refreshed, and the next call tries again at once.
    sim::ArmFault("CreateEventA", 1);
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(Scans(), 0);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(Scans(), 1);
    ASSERT_TRUE(WaitForScanEnd());

    // No thread: no reload either, and the next try comes 10 s later.
    AddKey("KTX2");
    sim::AdvanceClock(10001);
    sim::ArmFault("CreateThread", 1);
    EXPECT_EQ(Names(), std::vector<std::string>{"KTX1"});
    EXPECT_EQ(Locked([] { return ScanDoneEvent; }), (HANDLE)NULL);
    sim::AdvanceClock(9000);
    EXPECT_EQ(Names(), std::vector<std::string>{"KTX1"});
    EXPECT_EQ(AfterRefresh(), (std::vector<std::string>{"KTX1", "KTX2"}));
    EXPECT_EQ(sim::OpenHandles(), 0);
}

TEST_F(EnumTest, WithTheScanDisabledOnlyTheSettingsAreReloaded) {
    ASSERT_TRUE(StartMonitor());
    NetworkScanEnabled = 0;
    sim::AddNetConnection("LPT2", "\\\\SRV\\LASER");
    AddKey("KTX1");
    EXPECT_EQ(Names(), std::vector<std::string>{"KTX1"});
    EXPECT_EQ(sim::ThreadStackRequests().size(), 0u);
    EXPECT_EQ(sim::OpenNetEnums(), 0);
}

// The reload tries the entry after the last one found before it searches;
// keys met in another order than the list's, and network entries between
// them, still update each entry in place and create none twice.
TEST_F(EnumTest, ReloadUpdatesEveryPortInPlaceWhateverTheKeyOrder) {
    for (const char *p : {"KTX1", "KTX2", "KTX3"}) AddKey(p, std::string("old ") + p);
    ASSERT_TRUE(StartMonitor());
    sim::AddNetConnection("LPT2", "\\\\SRV\\LASER");
    AfterRefresh();
    std::vector<PortEntry *> before;
    for (PortEntry *e = PortList; e; e = e->Next) before.push_back(e);

    // KTX1's key made again: the registry now gives KTX2, KTX3, KTX1.
    sim::RegDeletePath(kProduct + "\\KTX1");
    for (const char *p : {"KTX1", "KTX2", "KTX3"}) AddKey(p, std::string("new ") + p);
    AddKey("ktx4:");
    AfterRefresh();
    std::vector<PortEntry *> after;
    for (PortEntry *e = PortList; e; e = e->Next) after.push_back(e);
    ASSERT_EQ(after.size(), 5u) << ::testing::PrintToString(ListNames());
    for (size_t i = 0; i < before.size(); i++) EXPECT_EQ(after[i], before[i]);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"KTX1", "KTX2", "KTX3", "LPT2:", "ktx4:"}));
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(after[i]->ListDescription), "new KTX" + std::to_string(i + 1));
    }
}

/* ---- The scan and its sweep ----------------------------------------------- */

TEST_F(EnumTest, AConnectionAppearsAsAPortAndGoesAfterTheNextScan) {
    AddKey("KTX1");
    ASSERT_TRUE(StartMonitor());
    sim::AddNetConnection("LPT2", "\\\\SRV\\LASER");
    auto got = List();
    ASSERT_TRUE(WaitForScanEnd());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].name, "LPT2:");
    EXPECT_EQ(got[1].description, "\\\\SRV\\LASER");
    EXPECT_EQ(got[1].type, 5u);

    // Kept while connected, with a remote name that may change.
    sim::ClearNetConnections();
    sim::AddNetConnection("LPT2", "\\\\SRV\\COLOUR");
    AfterRefresh();
    got = List();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].description, "\\\\SRV\\COLOUR");

    EXPECT_TRUE(sim::RemoveNetConnection("lpt2"));
    EXPECT_EQ(AfterRefresh(), std::vector<std::string>{"KTX1"});
    EXPECT_EQ(ListBlocks(), 2) << "the network entry and its remote name were freed";
    EXPECT_EQ(sim::OpenNetEnums(), 0);
}

TEST_F(EnumTest, AFailedScanSweepsEveryNetworkEntry) {
    ASSERT_TRUE(StartMonitor());
    sim::AddNetConnection("LPT2", "\\\\SRV\\LASER");
    sim::AddNetConnection("LPT3", "\\\\SRV\\INK");
    for (const char *point : {"WNetOpenEnumA", "WNetEnumResourceA", "LocalAlloc"}) {
        SCOPED_TRACE(point);
        EXPECT_EQ(AfterRefresh().size(), 2u);
        // Only the scan allocates while no port key exists, so the buffer
        // is the first LocalAlloc.
        sim::ArmFault(point, 1);
        EXPECT_TRUE(AfterRefresh().empty());
        EXPECT_EQ(sim::FaultHits(point), 1);
        sim::DisarmAllFaults();
        EXPECT_EQ(sim::OpenNetEnums(), 0);
    }
}

TEST_F(EnumTest, ConnectionsBeyondFourKilobytesAreNotSeen) {
    ASSERT_TRUE(StartMonitor());
    const std::string remote = "\\\\SERVER\\" + std::string(100, 'P');
    for (int i = 1; i <= 60; i++) sim::AddNetConnection("LPT" + std::to_string(i), remote);
    const size_t each = sizeof(NETRESOURCEA) + remote.size() + 1 + sizeof "Host Network";
    auto names = AfterRefresh();
    ASSERT_FALSE(names.empty());
    size_t fit = 0, used = 0;
    for (int i = 1; i <= 60; i++) {
        size_t s = each + std::to_string(i).size() + 4;
        if (used + s > 4096) break;
        used += s;
        fit++;
    }
    EXPECT_EQ(names.size(), fit);
    EXPECT_EQ(names.back(), "LPT" + std::to_string(fit) + ":");
}

TEST_F(EnumTest, LocalNamesThatMakeNoPortName) {
    ASSERT_TRUE(StartMonitor());
    const std::string thirty(30, 'N'), thirtyOne(31, 'M'), thirtyPort = thirty + ":";
    const std::string colonAt31 = std::string(30, 'C') + ":", colonAt32 = std::string(31, 'D') + ":";
    struct Row { std::string local; const char *port; } rows[] = {
        {"LPT2", "LPT2:"},                   // the usual device name
        {thirty, thirtyPort.c_str()},        // 30 characters and the colon fit 32 bytes
        {thirtyOne, nullptr},                // one more would be cut: skipped
        {"LPT5:", "LPT5:"},                  // a colon already there is not doubled
        {colonAt31, colonAt31.c_str()},      // 31 with their own colon fit as they are
        {colonAt32, nullptr},                // 32 with their colon do not
        {"", nullptr},                       // no local name: a deviceless connection
    };
    for (auto &r : rows) sim::AddNetConnection(r.local, "\\\\SRV\\" + r.local);
    std::vector<std::string> expected;
    for (auto &r : rows)
        if (r.port) expected.push_back(r.port);
    EXPECT_EQ(AfterRefresh(), expected);
}

TEST_F(EnumTest, AConnectionNeverTakesOverAnLprPort) {
    AddKey("KTX1", "Office");
    ASSERT_TRUE(StartMonitor());
    sim::AddNetConnection("KTX1", "\\\\SRV\\LASER");
    AfterRefresh();
    auto got = List();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].description, "Office");
    EXPECT_EQ(got[0].type, 1u);
    EXPECT_EQ(PortList->RemoteName, (LPSTR)NULL);

    // When the connection goes, the LPR port and its key stay.
    sim::ClearNetConnections();
    EXPECT_EQ(AfterRefresh(), std::vector<std::string>{"KTX1"});
    EXPECT_TRUE(sim::RegKeyExists(kProduct + "\\KTX1"));
}

TEST_F(EnumTest, ASweptEntryWithAJobStaysUntilTheJobEnds) {
    ASSERT_TRUE(StartMonitor());
    sim::AddNetConnection("LPT2", "\\\\SRV\\LASER");
    AfterRefresh();
    HANDLE port = Open("LPT2");
    ASSERT_TRUE(StartJob(port));
    DWORD written = 0;
    ASSERT_TRUE(Monitor.pfnWritePort(port, (LPBYTE) "data", 4, &written));

    sim::ClearNetConnections();
    EXPECT_EQ(AfterRefresh(), std::vector<std::string>{"LPT2:"}) << "busy: kept";
    EXPECT_FALSE(Monitor.pfnDeletePort(NULL, NULL, (LPSTR) "LPT2:"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUSY);
    ASSERT_TRUE(Monitor.pfnEndDocPort(port));
    EXPECT_EQ(sim::Device("LPT2").Output(), "data");

    // The next scan removes it; the spooler's handle stays a valid record.
    EXPECT_TRUE(AfterRefresh().empty());
    EXPECT_EQ(Locked([] { return RetiredPorts; }), (PortEntry *)port);
    EXPECT_TRUE(Monitor.pfnClosePort(port));
    HANDLE again = NULL;
    EXPECT_FALSE(Monitor.pfnOpenPort((LPSTR) "LPT2:", &again));
}

/* A port handle is its record's address, so a swept entry that OpenPort
 * handed out is retired, never freed.  A connection that comes and goes
 * again and again, opened each time, takes its retired record back at
 * each return: one record stays alive, not one more per return, and the
 * handle kept from before is that port's again.  A retired LPR port of
 * the same name is not taken over by a connection. */
TEST_F(EnumTest, AReturningConnectionTakesItsRetiredRecordBack) {
    AddKey("KTX1:");
    ASSERT_TRUE(StartMonitor());
    HANDLE lpr = Open("KTX1:");
    ASSERT_TRUE(Monitor.pfnDeletePort(NULL, NULL, (LPSTR) "KTX1:"));
    ASSERT_EQ(Locked([] { return RetiredPorts; }), (PortEntry *)lpr);

    HANDLE first = NULL;
    for (int cycle = 0; cycle < 5; cycle++) {
        SCOPED_TRACE(cycle);
        sim::AddNetConnection("LPT2", "\\\\SRV\\LASER" + std::to_string(cycle));
        ASSERT_EQ(AfterRefresh(), std::vector<std::string>{"LPT2:"});
        HANDLE h = Open("LPT2:");
        if (cycle == 0) first = h;
        EXPECT_EQ(h, first) << "the same record each time";
        EXPECT_STREQ(((PortEntry *)h)->RemoteName, ("\\\\SRV\\LASER" + std::to_string(cycle)).c_str());
        EXPECT_EQ(((PortEntry *)h)->Flags & (PORT_NETWORK | PORT_SEEN), (DWORD)PORT_NETWORK)
            << "seen by the scan, then cleared by its sweep";
        EXPECT_TRUE(Monitor.pfnClosePort(h));
        EXPECT_TRUE(sim::RemoveNetConnection("LPT2"));
        EXPECT_TRUE(AfterRefresh().empty());
        std::vector<PortEntry *> retired;
        Locked([&] {
            for (PortEntry *e = RetiredPorts; e; e = e->Next) retired.push_back(e);
            return 0;
        });
        EXPECT_EQ(retired, (std::vector<PortEntry *>{(PortEntry *)first, (PortEntry *)lpr}));
    }

    /* A connection named as the deleted LPR port gets a record of its own. */
    sim::AddNetConnection("KTX1", "\\\\SRV\\KTX");
    ASSERT_EQ(AfterRefresh(), std::vector<std::string>{"KTX1:"});
    EXPECT_NE(PortList, (PortEntry *)lpr);
    EXPECT_TRUE(PortList->Flags & PORT_NETWORK);
    EXPECT_EQ(Locked([] { return RetiredPorts; }), (PortEntry *)first);
    EXPECT_EQ(((PortEntry *)lpr)->Flags & PORT_NETWORK, 0u);
}

/* ---- DeletePort ------------------------------------------------------------ */

class DeletePortTest : public EnumTest {
protected:
    void SetUp() override {
        EnumTest::SetUp();
        AddKey("KTX1");
        AddKey("KTX2");
        WriteHostFile(HostPath("C:\\WINDOWS\\WIN.INI"),
                      "[ports]\r\nLPT1:=\r\nKTX1=\r\nKTX2=\r\n");
        ASSERT_TRUE(StartMonitor());
    }
    std::string Ini() { return ReadHostFile(HostPath("C:\\WINDOWS\\WIN.INI")); }
};

TEST_F(DeletePortTest, RemovesTheEntryItsKeyAndItsWinIniLine) {
    SetLastError(0xdeadbeef);
    EXPECT_TRUE(Monitor.pfnDeletePort(NULL, NULL, (LPSTR) "ktx1"));
    EXPECT_EQ(Names(), std::vector<std::string>{"KTX2"});
    EXPECT_FALSE(sim::RegKeyExists(kProduct + "\\KTX1"));
    EXPECT_TRUE(sim::RegKeyExists(kProduct + "\\KTX2"));
    EXPECT_EQ(Ini(), "[ports]\r\nLPT1:=\r\nKTX2=\r\n");
    EXPECT_EQ(sim::RegOpenHandles(), 0);
}

// The line is removed after the port: a WIN.INI that cannot be written
// keeps its line, and the port is gone all the same.
TEST_F(DeletePortTest, AWinIniThatCannotBeWrittenKeepsItsLine) {
    const std::string before = Ini();
    sim::ArmFault("WriteProfileStringA", 1);
    EXPECT_TRUE(Monitor.pfnDeletePort(NULL, NULL, (LPSTR) "KTX1"));
    EXPECT_EQ(sim::FaultHits("WriteProfileStringA"), 1);
    EXPECT_EQ(Names(), std::vector<std::string>{"KTX2"});
    EXPECT_FALSE(sim::RegKeyExists(kProduct + "\\KTX1"));
    EXPECT_EQ(Ini(), before);
}

TEST_F(DeletePortTest, UnknownNamesAndBusyPortsChangeNothing) {
    const std::string before = Ini();
    struct Row { const char *name; DWORD error; } rows[] = {
        {"KTX1:", ERROR_UNKNOWN_PORT},   // deletion needs the exact name
        {"KTX3", ERROR_UNKNOWN_PORT},
        {"", ERROR_UNKNOWN_PORT},
        {nullptr, ERROR_UNKNOWN_PORT},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name ? r.name : "NULL");
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Monitor.pfnDeletePort(NULL, NULL, (LPSTR)r.name));
        EXPECT_EQ(GetLastError(), r.error);
    }
    // A job open on the port.
    HANDLE port = Open("KTX2");
    CreateDirectoryA("C:\\WINDOWS", NULL);
    CreateDirectoryA(SpoolDir, NULL);
    ASSERT_TRUE(StartJob(port)) << GetLastError();
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Monitor.pfnDeletePort(NULL, NULL, (LPSTR) "KTX2"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUSY);
    EXPECT_EQ(Names(), (std::vector<std::string>{"KTX1", "KTX2"}));
    EXPECT_TRUE(sim::RegKeyExists(kProduct + "\\KTX2"));
    EXPECT_EQ(Ini(), before);
    sim::AnswerMessageBoxes({IDOK}); /* the delivery's box (no address): OK only */
    Monitor.pfnEndDocPort(port);

    // After the job, the port goes; the spooler's handle is retired.
    EXPECT_TRUE(Monitor.pfnDeletePort(NULL, NULL, (LPSTR) "KTX2"));
    EXPECT_EQ(Locked([] { return RetiredPorts; }), (PortEntry *)port);
}

} // namespace
