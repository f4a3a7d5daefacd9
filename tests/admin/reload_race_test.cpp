/*
 * reload_race_test.cpp - AddPort and ConfigurePort against a second
 * thread that reloads the settings without pause, as enumeration does
 * from the spooler's other threads.
 *
 * AddPort makes the new key and its entry under one hold of MonitorLock,
 * so no reload ever meets the key without its entry: it would make a
 * second entry of the name, which outlives a cancelled dialog (the
 * rollback removes one) and doubles a confirmed port.  ConfigurePort
 * commits the edit copies under the lock; a commit without it is a data
 * race with the reload's reads of the saved copies, which
 * ThreadSanitizer reports (the out/tsan tree).
 */
#include "admin_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

class ReloadRace : public AdminTest {
protected:
    /* StartReloads - a thread that reloads the settings until
     * StopReloads.  After each reload it stays off the lock for a few
     * microseconds, so that the dialogs' thread, woken when the lock is
     * freed, gets it (the host's lock, like Windows', is not fair: the
     * thread that lets go may take it again at once, and over and over).
     * The first reload has run when the call returns. */
    void StartReloads() {
        reloader = std::thread([this] {
            while (!stop) {
                EnterMonitorLock();
                LoadPortSettings();
                LeaveMonitorLock();
                reloads++;
                auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
                while (!stop && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            }
        });
        while (reloads == 0) std::this_thread::yield();
    }
    void StopReloads() {
        stop = true;
        reloader.join();
    }
    /* Entries of exactly that name, counted under the lock (the reload
     * thread changes the list meanwhile). */
    static int EntriesNamed(const std::string &name) {
        EnterMonitorLock();
        std::vector<std::string> names = PortNames();
        LeaveMonitorLock();
        return (int)std::count(names.begin(), names.end(), name);
    }
    std::atomic<bool> stop{false};
    std::atomic<long> reloads{0};
    std::thread reloader;
};

TEST_F(ReloadRace, AddPortConfirmedAndCancelled) {
    constexpr int kPorts = 2000;
    Start({{"KTX0", "10.0.0.1"}});
    StartReloads();
    int doubled = 0, survived = 0, wrongKey = 0;
    for (int i = 1; i <= kPorts; i++) {
        const std::string name = "KTX" + std::to_string(i);
        const bool confirm = i % 2 == 0;
        sim::ui::ExpectDialog(IDD_PORTNAME);
        sim::ui::Type(IDC_PORTNAME, name);
        sim::ui::Click(IDOK);
        sim::ui::ExpectDialog(IDD_PORTSETTINGS);
        if (confirm) {
            sim::ui::Type(IDC_IPADDRESS, "10.0.1." + std::to_string(i % 250 + 1));
            sim::ui::Click(IDOK);
        } else {
            sim::ui::Click(IDCANCEL);
        }
        SetLastError(0xdeadbeef);
        BOOL added = Add();
        EXPECT_EQ(added, confirm ? TRUE : FALSE) << name;
        if (!confirm) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANCELLED) << name;
        }
        int entries = EntriesNamed(name);
        if (confirm) {
            doubled += entries > 1;
        } else {
            survived += entries > 0;
        }
        wrongKey += sim::RegKeyExists(kAdminProduct + "\\" + name) != confirm;
        /* The confirmed port goes again, so that the list and the reloads
         * stay short. */
        if (confirm) {
            EXPECT_TRUE(Monitor.pfnDeletePort(nullptr, nullptr, (LPSTR)name.c_str())) << name;
        }
    }
    StopReloads();

    EXPECT_EQ(doubled, 0) << "confirmed ports listed twice";
    EXPECT_EQ(survived, 0) << "cancelled ports still listed";
    EXPECT_EQ(wrongKey, 0) << "a confirmed port without its key or a cancelled one with it";
    EXPECT_EQ(Names(), std::vector<std::string>{"KTX0"});
}

/* Each OK commits while a reload reads the saved copies: the port and
 * its key hold what was confirmed, every time. */
TEST_F(ReloadRace, ConfigurePortOk) {
    constexpr int kRounds = 1000;
    Start({{"KTX1", "10.0.0.1"}});
    StartReloads();
    int wrong = 0;
    for (int i = 1; i <= kRounds; i++) {
        const std::string ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        const std::string timeOut = std::to_string(10 + i % 990);
        sim::ui::ExpectDialog(IDD_PORTSETTINGS);
        sim::ui::Type(IDC_IPADDRESS, ip);
        sim::ui::Type(IDC_TIMEOUT, timeOut);
        sim::ui::Click(IDOK);
        EXPECT_TRUE(Configure("KTX1")) << i;
        EnterMonitorLock();
        PortEntry *e = Entry("KTX1");
        wrong += !e || ip != e->PrinterIP || timeOut != e->TimeOut || (e->Flags & PORT_CONFIGURING);
        LeaveMonitorLock();
        wrong += Value("KTX1", "PrinterIP") != ip || Value("KTX1", "TimeOut") != timeOut;
    }
    StopReloads();
    EXPECT_EQ(wrong, 0) << "rounds whose confirmed settings did not hold";
    EXPECT_EQ(Names(), std::vector<std::string>{"KTX1"});
}

} // namespace
