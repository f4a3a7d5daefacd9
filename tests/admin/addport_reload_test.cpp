/*
 * addport_reload_test.cpp - AddPort against a second thread that reloads
 * the settings without pause, as enumeration does from the spooler's
 * other threads.  The new key and its entry appear under one hold of
 * MonitorLock, so no reload ever meets the key without its entry: it
 * would make a second entry of the name, which outlives a cancelled
 * dialog (the rollback removes one) and doubles a confirmed port.
 */
#include "admin_support.h"

#include <atomic>
#include <thread>

namespace {

class AddPortReload : public AdminTest {
protected:
    /* Entries of exactly that name, counted under the lock (the reload
     * thread changes the list meanwhile). */
    static int EntriesNamed(const std::string &name) {
        int n = 0;
        EnterMonitorLock();
        for (PortEntry *e = PortList; e; e = e->Next) n += name == e->Name;
        LeaveMonitorLock();
        return n;
    }
};

TEST_F(AddPortReload, ConfirmedAndCancelledPortsAgainstAReloadingThread) {
    constexpr int kPorts = 400;
    constexpr int kTurnsOff = 20;
    Start({{"KTX0", "10.0.0.1"}});
    std::atomic<bool> stop{false};
    std::atomic<long> reloads{0};
    std::thread reloader([&] {
        while (!stop) {
            EnterMonitorLock();
            LoadPortSettings();
            LeaveMonitorLock();
            reloads++;
            /* A few turns off the lock, so that AddPort is not starved of
             * it (the host's lock, like Windows', is not fair). */
            for (int k = 0; k < kTurnsOff && !stop; k++) std::this_thread::yield();
        }
    });

    int doubled = 0, survived = 0, wrongKey = 0;
    std::vector<std::string> confirmed{"KTX0"};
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
            confirmed.push_back(name);
            doubled += entries > 1;
        } else {
            survived += entries > 0;
        }
        wrongKey += sim::RegKeyExists(kAdminProduct + "\\" + name) != confirm;
    }
    stop = true;
    reloader.join();

    EXPECT_GT(reloads.load(), kPorts) << "the reloads ran alongside";
    EXPECT_EQ(doubled, 0) << "confirmed ports listed twice";
    EXPECT_EQ(survived, 0) << "cancelled ports still listed";
    EXPECT_EQ(wrongKey, 0) << "a confirmed port without its key or a cancelled one with it";
    EXPECT_EQ(Names(), confirmed);
    for (const std::string &name : confirmed)
        if (name != "KTX0") {
            EXPECT_EQ(Entry(name)->Flags & PORT_CONFIGURING, 0u) << name;
        }
}

} // namespace
