/*
 * job_fixture.h - a started monitor, a printer and ports to print to.
 *
 * JobTest starts the monitor as the spooler does, adds the printer
 * "Laser" with a job 7 in its queue, and opens ports through the table
 * (LPT1:, COM1:, FILE: and other names are created in the port list
 * first, as the network scan and the shell would make them).
 */
#ifndef KTX_TEST_JOB_FIXTURE_H
#define KTX_TEST_JOB_FIXTURE_H

#include <filesystem>
#include <string>

#include "machine.h"

class JobTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_TRUE(StartMonitor());
        std::filesystem::create_directories(HostPath(SpoolDir));
        sim::PrinterSpec laser;
        laser.name = "Laser";
        laser.deviceNotSelectedTimeout = 15000;
        laser.transmissionRetryTimeout = 45000;
        sim::AddPrinter(laser);
        sim::JobSpec job;
        job.id = 7;
        sim::AddJob("Laser", job);
    }

    /* TearDown - a job a test left open (to look at its handles) is
     * released first, as Release does; everything else must be gone. */
    void TearDown() override {
        for (PortEntry *e = PortList; e; e = e->Next)
            if (InJob(e)) Release(e);
        MachineTest::TearDown();
    }

    /* Port - the port handle that OpenPort gives for name, creating the
     * entry when the list has none. */
    PortEntry *Port(const char *name) {
        HANDLE handle = NULL;
        if (!FindPortExact(name)) CreatePortEntry(name, "");
        EXPECT_TRUE(Monitor.pfnOpenPort((LPSTR)name, &handle)) << name;
        return (PortEntry *)handle;
    }

    /* Start - StartDocPort at level 1 for job 7 of "Laser", with an
     * optional output file. */
    BOOL Start(PortEntry *port, const char *outputFile = nullptr, const char *printer = "Laser") {
        return StartDoc(Monitor, port, printer, 7, outputFile);
    }

    /* Write - WritePort of text; the count written comes back in written. */
    BOOL Write(PortEntry *port, const std::string &text, DWORD *written = nullptr) {
        DWORD count = 0xdeadbeef;
        BOOL ok = Monitor.pfnWritePort(port, (LPBYTE)text.data(), (DWORD)text.size(), &count);
        if (written) *written = count;
        return ok;
    }

    /* Release - ends the port's job the way EndDocPort leaves a port,
     * without its status query or delivery: destination closed, printer
     * closed and NULL, PORT_INUSE clear. */
    static void Release(PortEntry *port) {
        if (port->File != INVALID_HANDLE_VALUE) CloseHandle(port->File);
        port->File = INVALID_HANDLE_VALUE;
        if (port->Printer) ClosePrinter(port->Printer);
        port->Printer = NULL;
        port->Flags &= ~PORT_INUSE;
    }

    /* InJob - whether PORT_INUSE is set. */
    static bool InJob(PortEntry *port) { return (port->Flags & PORT_INUSE) != 0; }
};

/* A SYSTEMTIME from its parts (the day of the week is recomputed). */
inline SYSTEMTIME LocalTimeOf(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms) {
    SYSTEMTIME t{};
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    t.wMilliseconds = ms;
    return t;
}

#endif /* KTX_TEST_JOB_FIXTURE_H */
