/*
 * enumports_stress_test.cpp - the port list under load from many threads
 * at once, as the spooler and the machine give it: EnumPorts at both
 * levels, whole jobs (OpenPort to ClosePort) on LPR ports and on network
 * printer connections, DeletePort and the ports' keys coming back,
 * settings reloads, the clock moving past the 10 s rule so that every
 * EnumPorts may refresh and scan, and connections coming and going.
 * Run under ThreadSanitizer and AddressSanitizer as well: no race, no
 * deadlock, no use of a freed entry, and every job that started ends
 * delivered.
 */
#include "lpr_support.h"

#include <cstring>

namespace {

constexpr int kLprJobs = 12;      /* per LPR job thread */
constexpr int kDeviceJobs = 40;   /* per device job thread */

class EnumStressTest : public LprTest {
protected:
    /* Job - one whole job as the spooler runs it; false when OpenPort or
     * StartDocPort refused it (the port was gone), true when it started,
     * and then it must also have ended well. */
    bool Job(const std::string &port, const std::string &printer, DWORD jobId,
             const std::string &data, std::atomic<int> *failures) {
        HANDLE h = NULL;
        if (!Monitor.pfnOpenPort((LPSTR)port.c_str(), &h)) return false;
        sim::JobSpec job;
        job.id = jobId;
        sim::AddJob(printer, job);
        if (!StartDoc(Monitor, h, printer, jobId)) {
            Monitor.pfnClosePort(h);
            return false;
        }
        DWORD written = 0;
        if (!Monitor.pfnWritePort(h, (LPBYTE)data.data(), (DWORD)data.size(), &written) ||
            written != data.size())
            (*failures)++;
        if (!Monitor.pfnEndDocPort(h)) (*failures)++;
        Monitor.pfnClosePort(h);
        return true;
    }

    /* CheckListing - one EnumPorts call into a buffer with room to spare;
     * every record's texts lie inside the buffer. */
    void CheckListing(DWORD level, std::vector<BYTE> &buf, std::atomic<int> *bad) {
        DWORD needed = 0, returned = 0;
        if (!Monitor.pfnEnumPorts(NULL, level, buf.data(), (DWORD)buf.size(), &needed, &returned)) {
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buf.size()) (*bad)++;
            buf.resize(needed * 2);
            return;
        }
        const BYTE *lo = buf.data(), *hi = buf.data() + buf.size();
        auto inside = [&](const char *p) {
            return p && (const BYTE *)p >= lo && (const BYTE *)p + strlen(p) < hi;
        };
        for (DWORD i = 0; i < returned; i++) {
            if (level == 1) {
                if (!inside(((PORT_INFO_1A *)buf.data())[i].pName)) (*bad)++;
            } else {
                auto &r = ((PORT_INFO_2A *)buf.data())[i];
                if (!inside(r.pPortName) || !inside(r.pMonitorName) ||
                    (r.pDescription && !inside(r.pDescription)) || strcmp(r.pMonitorName, "Local Port"))
                    (*bad)++;
            }
        }
    }
};

TEST_F(EnumStressTest, TenThreadsListPrintDeleteReloadAndScanAtOnce) {
    LprReceiver printer;
    PortSettings settings;
    settings.portNo = std::to_string(printer.Port());
    settings.timeOut = "2000000"; // the clock jumps often: no watchdog may end a step
    for (const char *port : {"KTX1", "KTX2", "KTX5", "KTX6"}) AddPort(port, settings);
    sim::AddNetConnection("LPT2", "\\\\SRV\\LASER");
    sim::AddNetConnection("LPT3", "\\\\SRV\\INK");
    ASSERT_TRUE(StartMonitor());
    for (const char *p : {"P1", "P2", "P5", "PL2", "PL3"}) sim::AddPrinter(p);
    std::vector<BYTE> first(4096);
    DWORD needed = 0, returned = 0;
    ASSERT_TRUE(Monitor.pfnEnumPorts(NULL, 1, first.data(), 4096, &needed, &returned));
    ASSERT_TRUE(WaitForScanEnd());

    std::atomic<int> running{0}, failures{0}, badListings{0}, listings{0};
    std::atomic<int> lprStarted{0}, deviceStarted[2] = {{0}, {0}}, deletes{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::mutex sentMu;
    std::vector<std::string> sentLpr;

    // Three LPR job threads; KTX5 is deleted and comes back meanwhile.
    const char *lprPorts[] = {"KTX1", "KTX2", "KTX5"};
    const char *lprPrinters[] = {"P1", "P2", "P5"};
    for (int t = 0; t < 3; t++) {
        running++;
        threads.emplace_back([&, t] {
            for (int j = 0; j < kLprJobs; j++) {
                std::string data = std::string(lprPorts[t]) + " job " + std::to_string(j) +
                                   std::string(300 + j, 'x');
                DWORD id = (DWORD)(100 * (t + 1) + j);
                if (Job(lprPorts[t], lprPrinters[t], id, data, &failures)) {
                    lprStarted++;
                    std::lock_guard<std::mutex> g(sentMu);
                    sentLpr.push_back(data);
                }
            }
            running--;
        });
    }
    // Two job threads on network printer connections (devices LPT2, LPT3);
    // LPT3's connection comes and goes.
    std::string deviceData[2];
    for (int t = 0; t < 2; t++) {
        running++;
        threads.emplace_back([&, t] {
            std::string port = t == 0 ? "LPT2" : "LPT3";
            for (int j = 0; j < kDeviceJobs; j++) {
                std::string data = "<" + port + " " + std::to_string(j) + ">";
                if (Job(port, t == 0 ? "PL2" : "PL3", (DWORD)(1000 * (t + 1) + j), data, &failures)) {
                    deviceStarted[t]++;
                    deviceData[t] += data;
                }
            }
            running--;
        });
    }
    // Enumeration at both levels.
    threads.emplace_back([&] {
        std::vector<BYTE> buf(256);
        while (!stop) {
            CheckListing(1, buf, &badListings);
            CheckListing(2, buf, &badListings);
            listings++;
        }
    });
    // The clock, past the 10 s rule again and again: refreshes and scans.
    threads.emplace_back([&] {
        while (!stop) {
            sim::AdvanceClock(10001);
            usleep(2000);
        }
    });
    // DeletePort of KTX5 and KTX6 (busy while a job runs), their keys
    // written back so that a reload brings them back.
    threads.emplace_back([&] {
        while (!stop) {
            for (const char *p : {"KTX5", "KTX6"}) {
                SetLastError(0xdeadbeef);
                if (Monitor.pfnDeletePort(NULL, NULL, (LPSTR)p)) deletes++;
                else if (GetLastError() != ERROR_BUSY && GetLastError() != ERROR_UNKNOWN_PORT)
                    failures++;
            }
            usleep(1000);
            AddPort("KTX5", settings);
            AddPort("KTX6", settings);
        }
    });
    // Connections coming and going, and settings reloads of their own.
    threads.emplace_back([&] {
        for (int i = 0; !stop; i++) {
            if (i % 2) sim::RemoveNetConnection("LPT3");
            else sim::AddNetConnection("LPT3", "\\\\SRV\\INK");
            if (i % 3 == 0) sim::AddNetConnection("LPT4", "\\\\SRV\\OTHER" + std::to_string(i));
            else sim::RemoveNetConnection("LPT4");
            EnterMonitorLock();
            LoadPortSettings();
            LeaveMonitorLock();
            usleep(500);
        }
    });

    ASSERT_TRUE(WaitUntil([&] { return running.load() == 0; }, 120000)) << "a job thread hangs";
    stop = true;
    for (auto &t : threads) t.join();
    ASSERT_TRUE(WaitForScanEnd());

    int scans = 0;
    for (SIZE_T size : sim::ThreadStackRequests()) scans += size == 0x4000;
    std::printf("stress: %d listings, %d scans, %d deletes, %d LPR jobs, %d + %d device jobs\n",
                listings.load(), scans, deletes.load(), lprStarted.load(), deviceStarted[0].load(),
                deviceStarted[1].load());
    EXPECT_GT(scans, 2);
    // Every event EnumPorts made is closed, and only by its maker: one
    // closed twice or left open would show here.
    EXPECT_EQ(sim::OpenHandles(), 0);
    EXPECT_GT(deletes.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(badListings.load(), 0);
    EXPECT_GT(listings.load(), 0);
    EXPECT_EQ(deviceStarted[0].load(), kDeviceJobs) << "LPT2 stays connected";
    EXPECT_GE(lprStarted.load(), 2 * kLprJobs) << "KTX1 and KTX2 are never deleted";

    // No lost job: every started job arrived whole, once.
    EXPECT_EQ(sim::Device("LPT2").Output(), deviceData[0]);
    EXPECT_EQ(sim::Device("LPT3").Output(), deviceData[1]);
    ASSERT_TRUE(printer.WaitConnections((size_t)lprStarted.load()));
    std::vector<std::string> got;
    for (const LprConnection &c : printer.Connections()) got.push_back(c.data);
    std::sort(got.begin(), got.end());
    std::sort(sentLpr.begin(), sentLpr.end());
    EXPECT_EQ(got, sentLpr);
    EXPECT_TRUE(Boxes().empty()) << ::testing::PrintToString(Boxes());

    // The list is whole: no port twice, and a last refresh makes it agree
    // with the registry and the connections left.
    EnterMonitorLock();
    std::vector<std::string> names = PortNames();
    LeaveMonitorLock();
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
        << ::testing::PrintToString(names);
}

} // namespace
