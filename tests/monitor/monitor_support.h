/*
 * monitor_support.h - small helpers of the monitor core's tests.
 *
 * Registry texts as an administrator leaves them (REGEDIT4), the key
 * paths of the product, and a look at the port list as names.
 */
#ifndef KTX_TEST_MONITOR_SUPPORT_H
#define KTX_TEST_MONITOR_SUPPORT_H

#include <string>
#include <vector>

#include "machine.h"

/* Full registry paths of the product and version keys. */
inline const std::string kProduct = kProductPath;
inline const std::string kVersion = kVersionPath;

/* ImportRegOrFail - merges a REGEDIT4 body (without the header line). */
inline void ImportRegOrFail(const std::string &body) {
    std::string error;
    ASSERT_TRUE(sim::ImportReg("REGEDIT4\r\n\r\n" + body, &error)) << error;
}

/* PortKeySection - the section header of a port key in a .reg text. */
inline std::string PortKeySection(const std::string &name) {
    return "[" + kProduct + "\\" + name + "]\r\n";
}

/* ListNames - the names of PortList in list order. */
inline std::vector<std::string> ListNames() { return PortNames(); }

/* FieldTerminated - whether a fixed-width field holds a zero. */
template <size_t N> bool FieldTerminated(const CHAR (&field)[N]) {
    for (size_t i = 0; i < N; i++) {
        if (field[i] == 0) return true;
    }
    return false;
}

/* ListBlocks - the LocalAlloc blocks the port list owns: each record and
 * the strings it points to. */
inline int ListBlocks() {
    int blocks = 0;
    for (PortEntry *e = PortList; e; e = e->Next)
        blocks += 1 + (e->ListDescription != NULL) + (e->RemoteName != NULL);
    return blocks;
}

/* Locked - runs fn under MonitorLock, as the list routines expect. */
template <typename Fn> auto Locked(Fn fn) {
    EnterMonitorLock();
    auto result = fn();
    LeaveMonitorLock();
    return result;
}

/* PortSettingsTest - a machine whose tests reload the port settings and
 * look ports up by name. */
class PortSettingsTest : public MachineTest {
protected:
    /* Reload - a settings refresh, as enumeration runs it. */
    void Reload() {
        EnterMonitorLock();
        LoadPortSettings();
        LeaveMonitorLock();
    }
    PortEntry *Port(const char *name) {
        return Locked([&] { return FindPortExact(name); });
    }
};

#endif /* KTX_TEST_MONITOR_SUPPORT_H */
