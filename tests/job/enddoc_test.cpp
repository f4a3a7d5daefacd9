/*
 * enddoc_test.cpp - the end of a job through the monitor table: not in a
 * job, abandoned, cancelled for its status, delivered or not, and the
 * local ports' input purge.
 */
#include <filesystem>

#include "lpr_support.h"

namespace {

constexpr DWORD kCancel = 3;     /* JOB_CONTROL_CANCEL */
constexpr DWORD kLastPage = 7;   /* JOB_CONTROL_LAST_PAGE_EJECTED */

std::vector<DWORD> Commands() {
    std::vector<DWORD> c;
    for (const auto &r : sim::SetJobLog()) c.push_back(r.command);
    return c;
}

class EndDocTest : public LprTest {
protected:
    void SetUp() override {
        LprTest::SetUp();
        PortSettings s;
        s.portNo = std::to_string(Receiver.Port());
        AddPort("KTX1", s);
        ASSERT_TRUE(StartMonitor());
    }
    /* InJob - a KTX1 job with some data spooled. */
    HANDLE InJob() {
        HANDLE h = StartJob("KTX1", "P1", 1);
        Write(h, "some data");
        EXPECT_EQ(SpoolFiles().size(), 1u);
        return h;
    }
    /* QueryCalls - GetJobA calls of one status query of the port. */
    int QueryCalls(HANDLE h) {
        int before = sim::SpoolCallCount("GetJobA");
        CheckPrinterStatus((PortEntry *)h);
        return sim::SpoolCallCount("GetJobA") - before;
    }
    /* PortIsFree - a new job can start on the port. */
    void ExpectFree(HANDLE h) {
        EXPECT_EQ(((PortEntry *)h)->Flags & (PORT_INUSE | PORT_ABORT), 0u);
        EXPECT_EQ(((PortEntry *)h)->Printer, (HANDLE)NULL);
    }
    LprReceiver Receiver;
};

TEST_F(EndDocTest, NotInAJobDoesNothing) {
    HANDLE h = NULL;
    ASSERT_TRUE(Monitor.pfnOpenPort((LPSTR) "KTX1", &h));
    EXPECT_TRUE(Monitor.pfnEndDocPort(h));
    EXPECT_EQ(sim::SpoolCallCount("GetJobA"), 0);
    EXPECT_EQ(sim::SpoolCallCount("SetJobA"), 0);
    EXPECT_EQ(Receiver.Accepted(), 0);
}

/* Abandoned while it ran: cancelled, the last-page notice after the
 * cancel, nothing sent, and the spool file left for the next start. */
TEST_F(EndDocTest, AbandonedJobIsCancelledAndKeepsItsSpoolFile) {
    HANDLE h = InJob();
    DWORD returned = 0;
    Monitor.pfnGetPrinterDataFromPort(h, 7, NULL, NULL, 0, NULL, 0, &returned);
    ASSERT_TRUE(((PortEntry *)h)->Flags & PORT_ABORT);

    EXPECT_TRUE(Monitor.pfnEndDocPort(h));
    EXPECT_EQ(Commands(), (std::vector<DWORD>{kCancel, kLastPage}));
    EXPECT_EQ(SpoolFiles().size(), 1u);
    EXPECT_EQ(Receiver.Accepted(), 0);
    EXPECT_EQ(sim::SpoolCallCount("GetJobA"), 0);
    ExpectFree(h);
    EXPECT_TRUE(Boxes().empty());
}

struct StatusRow {
    const char *name;
    DWORD first;   /* status during the first query */
    DWORD second;  /* status from the second query on */
    bool delivered;
};

/* The first query is tested only for deleting, the second only for error;
 * a cancelled job loses its spool file and reaches no printer. */
TEST_F(EndDocTest, StatusAtJobEndDecides) {
    const StatusRow rows[] = {
        {"Printing", 0x10, 0x10, true},
        {"DeletingAtFirst", JOB_STATUS_DELETING, 0, false},
        {"ErrorOnlyAtSecond", 0, JOB_STATUS_ERROR, false},
        {"ErrorOnlyAtFirst", JOB_STATUS_ERROR, 0, true},
        {"DeletingOnlyAtSecond", 0, JOB_STATUS_DELETING, true},
    };
    int delivered = 0;
    DWORD id = 0;
    for (const StatusRow &row : rows) {
        SCOPED_TRACE(row.name);
        id++;
        HANDLE h = StartJob("KTX1", "P1", id);
        Write(h, "some data");
        int perQuery = QueryCalls(h);
        ASSERT_GT(perQuery, 0);
        size_t logBefore = sim::SetJobLog().size();
        sim::SetJobStatus("P1", id, row.first);
        int start = sim::SpoolCallCount("GetJobA");
        /* The second status holds for the second query only; the delivery
         * after it sees a printing job. */
        sim::SetGetJobHook([&](const std::string &printer, DWORD, int call) {
            if (call - start == perQuery + 1) sim::SetJobStatus(printer, id, row.second);
            if (call - start == 2 * perQuery + 1) sim::SetJobStatus(printer, id, 0x10);
        });

        EXPECT_TRUE(Monitor.pfnEndDocPort(h));
        sim::SetGetJobHook(nullptr);

        auto log = sim::SetJobLog();
        std::vector<DWORD> tail;
        for (size_t i = logBefore; i < log.size(); i++) tail.push_back(log[i].command);
        if (row.delivered) {
            delivered++;
            EXPECT_EQ(tail, std::vector<DWORD>{kLastPage});
        } else {
            EXPECT_EQ(tail, (std::vector<DWORD>{kCancel, kLastPage}));
        }
        EXPECT_TRUE(WaitUntil([&] { return Receiver.Accepted() == delivered; }));
        EXPECT_TRUE(SpoolFiles().empty());
        ExpectFree(h);
        Monitor.pfnClosePort(h);
    }
    EXPECT_TRUE(Boxes().empty());
}

/* A job whose status cannot be read is cancelled: an id the spooler no
 * longer knows with no printing job (no message), and a query that fails
 * (each of the two queries shows its own message). */
TEST_F(EndDocTest, UnreadableStatusCancels) {
    struct Row {
        const char *name;
        bool queryFails;
        size_t boxes;
    };
    const Row rows[] = {{"JobUnknown", false, 0}, {"QueryFails", true, 2}};
    DWORD id = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        size_t logBefore = sim::SetJobLog().size();
        size_t shownBefore = sim::ShownMessageBoxes().size();
        HANDLE h = StartJob("KTX1", "P1", ++id);
        Write(h, "some data");
        if (row.queryFails)
            sim::ArmFault("GetJobA", 1, true);
        else
            sim::RemoveJob("P1", id);
        sim::DefaultMessageBoxAnswer(IDOK);

        EXPECT_TRUE(Monitor.pfnEndDocPort(h));
        sim::DisarmFault("GetJobA");
        std::vector<DWORD> tail;
        auto log = sim::SetJobLog();
        for (size_t i = logBefore; i < log.size(); i++) tail.push_back(log[i].command);
        EXPECT_EQ(tail, (std::vector<DWORD>{kCancel, kLastPage}));
        EXPECT_EQ(Receiver.Accepted(), 0);
        EXPECT_TRUE(SpoolFiles().empty());
        auto boxes = sim::ShownMessageBoxes();
        ASSERT_EQ(boxes.size() - shownBefore, row.boxes);
        for (size_t i = shownBefore; i < boxes.size(); i++) EXPECT_EQ(boxes[i].caption, "CheckPrinterStatus");
        ExpectFree(h);
        Monitor.pfnClosePort(h);
    }
}

/* A failed delivery still deletes the spool file and frees the port. */
TEST_F(EndDocTest, FailedDeliveryFreesThePort) {
    std::vector<Behaviour> b(1);
    b[0].answer2 = "\0\0"s;
    Receiver.Script(b);
    HANDLE h = InJob();
    sim::AnswerMessageBoxes({IDCANCEL});

    EXPECT_FALSE(Monitor.pfnEndDocPort(h));
    EXPECT_TRUE(SpoolFiles().empty());
    EXPECT_EQ(Commands(), std::vector<DWORD>{kLastPage});
    ExpectFree(h);

    /* The port takes the next job. */
    HANDLE again = StartJob("KTX1", "P1", 2);
    EXPECT_EQ(again, h);
    Write(again, "next");
    EXPECT_TRUE(Monitor.pfnEndDocPort(again));
    ASSERT_TRUE(Receiver.WaitConnections(2));
    EXPECT_EQ(Receiver.Connections()[1].data, "next");
}

/* An LPR job that wrote to the output file its document named makes no
 * spool file and is not delivered, even after an earlier job's name. */
TEST_F(EndDocTest, OutputFileJobOnAnLprPortIsNotDelivered) {
    EXPECT_TRUE(Print("KTX1", "first"));
    ASSERT_TRUE(Receiver.WaitConnections(1));

    HANDLE h = StartJob("KTX1", "P1", 2, "C:\\OUT.TXT");
    Write(h, "to the file");
    EXPECT_TRUE(Monitor.pfnEndDocPort(h));

    EXPECT_EQ(ReadHostFile(HostPath("C:\\OUT.TXT")), "to the file");
    EXPECT_EQ(Receiver.Accepted(), 1);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(SpoolFiles().empty());
    ExpectFree(h);
}

/* LPT and COM jobs end with the input purged (PURGE_RXABORT and
 * PURGE_RXCLEAR) and the output left to drain. */
TEST_F(EndDocTest, LocalPortsPurgeTheirInput) {
    for (const char *name : {"LPT1:", "COM1:"}) {
        SCOPED_TRACE(name);
        EnterMonitorLock();
        ASSERT_NE(CreatePortEntry(name, NULL), nullptr);
        LeaveMonitorLock();
        sim::DeviceControl &device = sim::Device(name);
        HANDLE h = StartJob(name, "P1", name[0] == 'L' ? 11 : 12);
        Write(h, "device data");

        EXPECT_TRUE(Monitor.pfnEndDocPort(h));
        EXPECT_EQ(device.Purges(), std::vector<DWORD>{0x0A});
        EXPECT_EQ(device.Output(), "device data");
        EXPECT_FALSE(device.IsOpen());
        ExpectFree(h);
    }
    EXPECT_EQ(Receiver.Accepted(), 0);
}

} // namespace
