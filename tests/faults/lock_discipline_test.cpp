/*
 * lock_discipline_test.cpp - the job path changes and reads a port's
 * Flags only under MonitorLock, shown by threads that ThreadSanitizer
 * watches.
 *
 * Each test runs a job thread as the spooler runs jobs on a port, while a
 * second thread uses the same port through the entries the spooler may
 * call from any thread at any time (GetPrinterDataFromPort, OpenPort).
 * The second thread's calls, while the port is not in a job, make no
 * platform call that takes a lock, so nothing but MonitorLock orders its
 * accesses of Flags against the job thread's: a change of Flags made
 * without the lock, or a read of them without it, is a data race that
 * ThreadSanitizer reports (the tests run in the out/tsan tree of
 * tools/test-all.sh).  In the other builds they check the outcome only.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "lpr_support.h"
#include "machine.h"

namespace fs = std::filesystem;

namespace {

constexpr int kJobs = 300;   /* jobs of the job thread per test */

class LockDiscipline : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        fs::create_directories(Root + "/SPOOL");
        sim::RegSetString(kVersionPath, "TempDir", "C:\\SPOOL");
        sim::AddPrinter("P1");
        for (DWORD id = 1; id <= kJobs; id++) {
            sim::JobSpec job;
            job.id = id;
            sim::AddJob("P1", job);
        }
    }

    HANDLE Open(const char *name) {
        HANDLE h = NULL;
        EXPECT_TRUE(Monitor.pfnOpenPort((LPSTR)name, &h)) << name;
        return h;
    }
};

/* PORT_INUSE is set by StartDocPort and cleared by EndDocPort under the
 * lock, and GetPrinterDataFromPort reads it (the port-in-job check) and
 * sets PORT_ABORT under the lock, while jobs come and go on the port. */
TEST_F(LockDiscipline, JobStartAndEndAgainstAbortFromAnotherThread) {
    ASSERT_TRUE(StartMonitor());
    CreatePortEntry("OTHER", "");   /* a port of no kind: a file of its name */
    HANDLE port = Open("OTHER");
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};

    std::thread control([&] {
        while (!done) {
            if (Monitor.pfnGetPrinterDataFromPort(port, 7, NULL, NULL, 0, NULL, 0, NULL)) accepted++;
        }
    });
    int started = 0;
    for (DWORD id = 1; id <= kJobs; id++) {
        if (!StartDoc(Monitor, port, "P1", id)) continue;
        started++;
        DWORD written = 0;
        Monitor.pfnWritePort(port, (LPBYTE) "x", 1, &written);
        EXPECT_TRUE(Monitor.pfnEndDocPort(port));
    }
    done = true;
    control.join();
    EXPECT_EQ(started, kJobs);
    EXPECT_EQ(((PortEntry *)port)->Flags & (PORT_INUSE | PORT_ABORT), 0u);
}

/* A delivery that finds its job being deleted sets PORT_ABORT under the
 * lock while another thread opens the port (OpenPort marks it opened
 * under the lock). */
TEST_F(LockDiscipline, AbortSeenByTheDeliveryAgainstOpenPort) {
    LprReceiver printer;
    WritePortKey("KTX1", {{"PrinterIP", "127.0.0.1"}, {"PortNo", std::to_string(printer.Port())}, {"QueueName", "lp"}});
    ASSERT_TRUE(StartMonitor());
    HANDLE port = Open("KTX1");
    std::atomic<bool> done{false};

    std::thread opener([&] {
        while (!done) {
            HANDLE h = NULL;
            Monitor.pfnOpenPort((LPSTR) "KTX1", &h);
        }
    });
    std::string data(4 * 512, 'd');
    const int jobs = 40;
    int aborted = 0;
    /* The person deletes each job once the printer has taken the data
     * file's subcommand: the delivery sees it before its next block. */
    std::atomic<DWORD> current{0};
    std::vector<Behaviour> script(jobs);
    for (Behaviour &b : script)
        b.beforeAnswer = [&](int step) {
            if (step == 4) sim::OrJobStatus("P1", current, JOB_STATUS_DELETING);
        };
    printer.Script(script);
    for (DWORD id = 1; id <= jobs; id++) {
        current = id;
        ASSERT_TRUE(StartDoc(Monitor, port, "P1", id));
        DWORD written = 0;
        ASSERT_TRUE(Monitor.pfnWritePort(port, (LPBYTE)data.data(), (DWORD)data.size(), &written));
        if (!Monitor.pfnEndDocPort(port)) aborted++;
    }
    done = true;
    opener.join();
    EXPECT_EQ(aborted, jobs);
    EXPECT_EQ(((PortEntry *)port)->Flags & (PORT_INUSE | PORT_ABORT), 0u);
    EXPECT_TRUE(sim::UnexpectedUi().empty()) << ::testing::PrintToString(sim::UnexpectedUi());
}

} // namespace
