/*
 * admin_support.h - the fixture of the port administration tests.
 *
 * AdminTest is a fresh machine with the product key and the version key
 * (TempDir, Dir) as the installation leaves them, optional port keys
 * written before the monitor starts, and the scripted person at the
 * screen.  The entry points are called through the table only.
 */
#ifndef KTX_TEST_ADMIN_SUPPORT_H
#define KTX_TEST_ADMIN_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/resource.h"
#include "machine.h"

inline const std::string kAdminProduct = kProductPath;
inline const std::string kAdminVersion = kVersionPath;

/* One port key as an administrator leaves it. */
struct PortKey {
    std::string name;
    std::string ip;
    std::string addr;
    DWORD resolveIP = 0;
    std::string timeOut = "60";
    std::string description = "Orvint LPR Port";
};

class AdminTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        InstallKeys();
    }
    /* FreshMachine - a new machine in the same directory, for one row of
     * a table of cases. */
    void FreshMachine() {
        sim::ResetMachine(Root);
        InstallKeys();
    }
    static void InstallKeys() {
        sim::RegCreatePath(kAdminProduct);
        sim::RegSetString(kAdminVersion, "TempDir", "C:\\SPOOL");
        sim::RegSetString(kAdminVersion, "Dir", "C:\\WINDOWS\\SYSTEM");
    }
    static void WritePort(const PortKey &p) {
        WritePortKey(p.name, {{"PrinterIP", p.ip},
                              {"PrinterAddr", p.addr},
                              {"ResolveIP", p.resolveIP},
                              {"TimeOut", p.timeOut},
                              {"Description", p.description}});
    }
    /* Start - the port keys, then the monitor as the spooler loads it. */
    void Start(const std::vector<PortKey> &ports = {}) {
        for (const PortKey &p : ports) WritePort(p);
        ASSERT_TRUE(StartMonitor());
    }
    BOOL Configure(const char *name, HWND window = nullptr) {
        return Monitor.pfnConfigurePort(nullptr, window, (LPSTR)name);
    }
    BOOL Add(HWND window = nullptr) {
        return Monitor.pfnAddPort(nullptr, window, (LPSTR) "Mirandel LPR Port");
    }
    /* Entry - the entry of that exact name, or NULL (no lock needed:
     * tests read it while no other thread changes the list). */
    static PortEntry *Entry(const std::string &name) {
        for (PortEntry *e = PortList; e; e = e->Next)
            if (name == e->Name) return e;
        return nullptr;
    }
    static std::string Value(const std::string &port, const char *value) {
        return sim::RegGetString(PortKeyPath(port), value);
    }
    static std::vector<std::string> Names() { return PortNames(); }
};

#endif /* KTX_TEST_ADMIN_SUPPORT_H */
