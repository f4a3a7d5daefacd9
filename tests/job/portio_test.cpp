/*
 * portio_test.cpp - WritePort's retry and time-outs, ReadPort,
 * SetPortTimeOuts and GetPrinterDataFromPort, through the monitor table.
 *
 * A refused device write takes the device's 3000 ms write time-out off
 * the machine's clock, so the time-outs are passed in virtual time.
 */
#include <signal.h>
#include <sys/resource.h>

#include "job_fixture.h"

namespace {

class PortIoTest : public JobTest {
protected:
    /* An LPT1: job whose printer has the given write time-outs. */
    PortEntry *LptJob(DWORD notSelected = 15000, DWORD retry = 45000) {
        sim::PrinterSpec laser;
        laser.name = "Laser";
        laser.deviceNotSelectedTimeout = notSelected;
        laser.transmissionRetryTimeout = retry;
        sim::AddPrinter(laser);
        PortEntry *port = Port("LPT1:");
        EXPECT_TRUE(Start(port));
        return port;
    }

    /* ExpectElapsed - the clock moved by ms since start; the clock also
     * runs with real time, so a little more is fine. */
    static void ExpectElapsed(uint64_t start, uint64_t ms) {
        uint64_t elapsed = sim::ClockMs() - start;
        EXPECT_GE(elapsed, ms);
        EXPECT_LT(elapsed, ms + 1000);
    }
};

/* One WritePort against a device that keeps refusing with some bits. */
struct RefusalCase {
    const char *name;
    DWORD bits;
    DWORD error;          /* WritePort's last error */
    int refusedWrites;    /* WriteFile calls it made */
    uint64_t elapsedMs;   /* virtual time the call took */
};

TEST_F(PortIoTest, LastingRefusalEndsWithTheErrorOfItsBits) {
    const RefusalCase cases[] = {
        /* reported at once, whatever the time-outs */
        {"out of paper", CE_OOP, ERROR_OUT_OF_PAPER, 1, 3000},
        {"paper before selection", CE_OOP | CE_DNS | CE_IOE, ERROR_OUT_OF_PAPER, 1, 3000},
        {"i/o error", CE_IOE, ERROR_IO_DEVICE, 1, 3000},
        {"break", CE_BREAK, ERROR_IO_DEVICE, 1, 3000},
        {"i/o before selection", CE_IOE | CE_DNS, ERROR_IO_DEVICE, 1, 3000},
        /* not selected: 15000 ms counted from 3000 ms before the first
         * check, so 12000 ms after it: five refused writes */
        {"not selected", CE_DNS, ERROR_NOT_READY, 5, 15000},
        /* anything else: 45000 ms, 42000 ms after the first check */
        {"no bits", 0, ERROR_COUNTER_TIMEOUT, 15, 45000},
        {"other bits", CE_FRAME | CE_TXFULL, ERROR_COUNTER_TIMEOUT, 15, 45000},
    };
    PortEntry *port = LptJob();
    sim::DeviceControl &lpt = sim::Device("LPT1");
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        lpt.Refuse(-1, c.bits);
        int before = lpt.RefusedWrites();
        uint64_t start = sim::ClockMs();
        DWORD written = 0;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Write(port, "data", &written));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(lpt.RefusedWrites() - before, c.refusedWrites);
        ExpectElapsed(start, c.elapsedMs);
        port->FirstFailureTick = 0; /* the immediate rows leave a run going */
    }
    EXPECT_EQ(lpt.Output(), "");
}

TEST_F(PortIoTest, WriteThatSucceedsEndsTheRun) {
    PortEntry *port = LptJob();
    sim::DeviceControl &lpt = sim::Device("LPT1");

    /* Refused twice, then taken: TRUE, the whole buffer, run over. */
    lpt.Refuse(2, CE_DNS);
    DWORD written = 0;
    EXPECT_TRUE(Write(port, "hello", &written));
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(port->FirstFailureTick, 0u);

    /* Taken in part: TRUE with the smaller count, also ending a run. */
    port->FirstFailureTick = GetTickCount() - 10000;
    lpt.AcceptOnly(2);
    EXPECT_TRUE(Write(port, "world", &written));
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(port->FirstFailureTick, 0u);
    EXPECT_EQ(lpt.Output(), "hellowo");
}

TEST_F(PortIoTest, ZeroTimeOutNeverRunsOut) {
    PortEntry *port = LptJob(0, 0);
    sim::DeviceControl &lpt = sim::Device("LPT1");
    /* Two minutes of refusals, then the device takes the data. */
    lpt.Refuse(40, CE_DNS);
    EXPECT_TRUE(Write(port, "late"));
    lpt.Refuse(40, 0);
    EXPECT_TRUE(Write(port, "later"));
    EXPECT_EQ(lpt.Output(), "latelater");
    EXPECT_EQ(port->FirstFailureTick, 0u);
}

TEST_F(PortIoTest, RunGoesOnAcrossCallsAndRestartsAfterTimeOut) {
    PortEntry *port = LptJob();
    sim::DeviceControl &lpt = sim::Device("LPT1");

    /* Not selected twice, then out of paper: the run that began stays. */
    int moves = 0;
    int listener = sim::AddClockListener([&] {
        if (++moves == 2) lpt.Refuse(-1, CE_OOP);
    });
    lpt.Refuse(-1, CE_DNS);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Write(port, "x"));
    sim::RemoveClockListener(listener);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_OUT_OF_PAPER);
    EXPECT_NE(port->FirstFailureTick, 0u);

    /* 9000 ms of the 15000 are spent: two more refusals report it. */
    lpt.Refuse(-1, CE_DNS);
    int before = lpt.RefusedWrites();
    EXPECT_FALSE(Write(port, "x"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_READY);
    EXPECT_EQ(lpt.RefusedWrites() - before, 2);
    EXPECT_EQ(port->FirstFailureTick, 0u);

    /* After the report a new run starts, back-dated again: five refusals. */
    before = lpt.RefusedWrites();
    EXPECT_FALSE(Write(port, "x"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_READY);
    EXPECT_EQ(lpt.RefusedWrites() - before, 5);
}

TEST_F(PortIoTest, TickCountWrapDoesNotEndTheRunEarlyOrLate) {
    const DWORD starts[] = {0xFFFFFFFFu - 4000, 0xFFFFFFFFu - 13000, 1000};
    PortEntry *port = LptJob();
    sim::DeviceControl &lpt = sim::Device("LPT1");
    lpt.Refuse(-1, CE_DNS);
    for (DWORD start : starts) {
        SCOPED_TRACE(start);
        sim::SetTickCount(start);
        int before = lpt.RefusedWrites();
        uint64_t clock = sim::ClockMs();
        EXPECT_FALSE(Write(port, "x"));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_READY);
        EXPECT_EQ(lpt.RefusedWrites() - before, 5);
        ExpectElapsed(clock, 15000);
    }
}

TEST_F(PortIoTest, WriteRetryExpiredCountsFromThreeSecondsBeforeTheFirstCheck) {
    PortEntry *port = LptJob();
    port->FirstFailureTick = 0;
    EXPECT_EQ(WriteRetryExpired(port, 0), 0);
    EXPECT_EQ(port->FirstFailureTick, 0u); /* a zero time-out starts no run */
    DWORD before = GetTickCount();
    EXPECT_EQ(WriteRetryExpired(port, 10000), 0);
    DWORD after = GetTickCount();
    DWORD first = port->FirstFailureTick;
    EXPECT_GE(first, before - 3000);
    EXPECT_LE(first, after - 3000);
    sim::AdvanceClock(6000);
    EXPECT_EQ(WriteRetryExpired(port, 10000), 0);
    EXPECT_EQ(port->FirstFailureTick, first);
    sim::AdvanceClock(1000);
    EXPECT_EQ(WriteRetryExpired(port, 10000), 1);
    EXPECT_EQ(port->FirstFailureTick, 0u);

    /* A run whose back-dated start falls on tick 0, the value that means
     * "no run", still counts from its first check. */
    sim::SetTickCount(3000);
    EXPECT_EQ(WriteRetryExpired(port, 10000), 0);
    EXPECT_NE(port->FirstFailureTick, 0u);
    sim::AdvanceClock(7100);
    EXPECT_EQ(WriteRetryExpired(port, 10000), 1);
}

TEST_F(PortIoTest, WriteThatFailsAfterSomeBytesCountsAsDone) {
    /* The host file may grow by two bytes only: WriteFile takes "da" and
     * then fails.  The bytes it took are written, so the call succeeds
     * with their count and ends the run, as a partial write does. */
    PortEntry *port = Port("FILEPORT.TXT");
    ASSERT_TRUE(Start(port));
    port->FirstFailureTick = GetTickCount() - 1000;
    struct rlimit old, small;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    small = old;
    small.rlim_cur = 2;
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    DWORD written = 0xdeadbeef;
    BOOL ok = Write(port, "data", &written);
    DWORD tick = port->FirstFailureTick;
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(ok);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(tick, 0u);
}

TEST_F(PortIoTest, FailingDiskWriteIsReportedAtOnce) {
    /* Disk files have no time-outs and no device state: a full disk must
     * not make WritePort write again for ever. */
    struct Row {
        const char *port;
        const char *output; /* the document's output file, or none */
    } rows[] = {
        {"KTX1:", nullptr},           /* the spool file */
        {"FILEPORT.TXT", nullptr},    /* a port named like a file */
        {"LPT1:", "C:\\OUT.PRN"},     /* an output file on a device port */
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.port);
        PortEntry *port = Port(r.port);
        ASSERT_TRUE(Start(port, r.output));
        sim::SetDiskFull(-1);
        SetLastError(0xdeadbeef);
        DWORD written = 0xdeadbeef;
        EXPECT_FALSE(Write(port, "data", &written));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
        EXPECT_EQ(written, 0u);
        sim::ClearDiskFull();
        EXPECT_TRUE(Write(port, "data", &written));
        EXPECT_EQ(written, 4u);
    }
}

TEST_F(PortIoTest, DeviceWithoutErrorStateRetriesUntilTheRetryTimeOut) {
    /* A device whose error bits cannot be read counts as reporting none:
     * its time-out still ends the run, 42000 ms after the first check. */
    PortEntry *port = LptJob();
    sim::DeviceControl &lpt = sim::Device("LPT1");
    lpt.Refuse(-1, CE_OOP);
    sim::ArmFault("ClearCommError", 1, true);
    uint64_t start = sim::ClockMs();
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Write(port, "data"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_COUNTER_TIMEOUT);
    EXPECT_EQ(lpt.RefusedWrites(), 15);
    ExpectElapsed(start, 45000);
}

TEST_F(PortIoTest, PortNotInAJobIsRefusedWithoutTouchingItsOldHandle) {
    PortEntry *fresh = Port("LPT2:");
    PortEntry *ended = Port("LPT1:");
    ASSERT_TRUE(Start(ended));
    ASSERT_TRUE(Write(ended, "job"));
    ASSERT_TRUE(Monitor.pfnEndDocPort(ended));
    sim::Device("LPT1").AddInput("in");

    for (PortEntry *port : {fresh, ended}) {
        SCOPED_TRACE(port->Name);
        int writes = sim::Device(port->Name).Writes();
        BYTE buffer[8] = {0};
        DWORD count = 0xdeadbeef;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Monitor.pfnWritePort(port, (LPBYTE) "x", 1, &count));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
        EXPECT_EQ(count, 0u);
        count = 0xdeadbeef;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Monitor.pfnReadPort(port, buffer, sizeof buffer, &count));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(sim::Device(port->Name).Writes(), writes);
    }
    EXPECT_EQ(sim::Device("LPT1").Output(), "job");
}

TEST_F(PortIoTest, ReadPortReadsTheDevice) {
    PortEntry *port = Port("COM2:");
    ASSERT_TRUE(Start(port));
    sim::Device("COM2").AddInput("status");
    char buffer[16] = {0};
    DWORD count = 0;
    EXPECT_TRUE(Monitor.pfnReadPort(port, (LPBYTE)buffer, sizeof buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "status");
}

TEST_F(PortIoTest, SetPortTimeOutsChangesOnlyTheReadValues) {
    PortEntry *port = Port("COM1:");
    COMMTIMEOUTS before{};
    before.ReadTotalTimeoutMultiplier = 11;
    before.WriteTotalTimeoutMultiplier = 22;
    sim::Device("COM1").SetTimeouts(before);
    ASSERT_TRUE(Start(port));
    COMMTIMEOUTS wanted{1, 2, 3, 4, 5};

    /* Refused, with no last error: a reserved argument, then a port that
     * is not in a job. */
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Monitor.pfnSetPortTimeOuts(port, &wanted, 1));
    PortEntry *idle = Port("COM3:");
    EXPECT_FALSE(Monitor.pfnSetPortTimeOuts(idle, &wanted, 0));
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
    COMMTIMEOUTS t = sim::Device("COM1").Timeouts();
    EXPECT_EQ(t.ReadIntervalTimeout, 200u);

    EXPECT_TRUE(Monitor.pfnSetPortTimeOuts(port, &wanted, 0));
    t = sim::Device("COM1").Timeouts();
    EXPECT_EQ(t.ReadIntervalTimeout, 1u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 11u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 3u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 22u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 3000u);

    /* A disk file has no time-outs to set. */
    PortEntry *file = Port("KTX1:");
    ASSERT_TRUE(Start(file));
    EXPECT_FALSE(Monitor.pfnSetPortTimeOuts(file, &wanted, 0));
}

TEST_F(PortIoTest, GetPrinterDataFromPortPassesControlsAndCode7Aborts) {
    PortEntry *port = Port("LPT1:");
    ASSERT_TRUE(Start(port));
    sim::DeviceControl &lpt = sim::Device("LPT1");
    lpt.SetIoctlAnswer(true, "ok");
    char in[] = "in";
    char out[8] = {0};
    DWORD returned = 0;

    /* Named values are not served; nothing reaches the device. */
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Monitor.pfnGetPrinterDataFromPort(port, 0, (LPSTR) "Status", in, 2, out, 8,
                                                   &returned));
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
    EXPECT_TRUE(lpt.Ioctls().empty());

    EXPECT_TRUE(Monitor.pfnGetPrinterDataFromPort(port, 3, NULL, in, 2, out, 8, &returned));
    EXPECT_EQ(port->Flags & PORT_ABORT, 0u);
    EXPECT_TRUE(Monitor.pfnGetPrinterDataFromPort(port, 7, NULL, in, 2, out, 8, &returned));
    EXPECT_NE(port->Flags & PORT_ABORT, 0u);
    ASSERT_EQ(lpt.Ioctls().size(), 2u);
    EXPECT_EQ(lpt.Ioctls()[1].code, 7u);
    EXPECT_EQ(lpt.Ioctls()[1].input, "in");
    EXPECT_EQ(std::string(out, returned), "ok");

    /* The device's own failure comes back with its error. */
    lpt.SetIoctlAnswer(false, "", ERROR_NOT_SUPPORTED);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Monitor.pfnGetPrinterDataFromPort(port, 3, NULL, in, 2, out, 8, &returned));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);

    /* Not in a job: refused. */
    PortEntry *idle = Port("LPT2:");
    EXPECT_FALSE(Monitor.pfnGetPrinterDataFromPort(idle, 7, NULL, in, 2, out, 8, &returned));
    EXPECT_EQ(idle->Flags & PORT_ABORT, 0u);
    EXPECT_TRUE(sim::Device("LPT2").Ioctls().empty());
}

} // namespace
