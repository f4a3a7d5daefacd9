/*
 * spooler_api.cpp - the spooler client calls: printer handles, the
 * level-5 printer record, the job queries with their buffer protocol,
 * the SetJobA log, injected errors and the GetJobA hook.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_test.h"
#include "sim_spool.h"

namespace {

// Fixture for the tests below: one printer, "Office" on port "KTX1:", stands ready with an open
// handle in printer. The handle is opened as "office", so all the tests here depend on printer
// names matching without regard to case.
class SpoolerTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        sim::PrinterSpec p;
        p.name = "Office";
        p.port = "KTX1:";
        p.deviceNotSelectedTimeout = 1234;
        p.transmissionRetryTimeout = 5678;
        sim::AddPrinter(p);
        // A fatal failure here makes googletest skip the test body but still run TearDown, which
        // is why printer starts as NULL and is tested before it is closed.
        ASSERT_TRUE(OpenPrinterA((LPSTR) "office", &printer, NULL));
    }
    void TearDown() override {
        if (printer) ClosePrinter(printer);
        PlatformTest::TearDown();
    }
    // Builds a job with only the id, status and document set; a test that needs more, such as a
    // size or a status text, fills it in before AddJob.
    sim::JobSpec Job(DWORD id, DWORD status = 0, const std::string &doc = "Document") {
        sim::JobSpec j;
        j.id = id;
        j.status = status;
        j.document = doc;
        return j;
    }
    HANDLE printer = NULL;
};

/* InBuffer - a packed text lies inside the caller's buffer. */
bool InBuffer(const char *p, const BYTE *buf, size_t size) {
    // p + strlen(p) is the address of the terminator, so the strict comparison demands that the
    // terminator fits too. In a 540-byte buffer, "KTX1:" at offset 534 ends at 539 and passes,
    // while at 535 it would end at 540 and fail. A NULL text gives false before strlen is reached.
    return p && (const BYTE *)p >= buf && (const BYTE *)p + strlen(p) < buf + size;
}

TEST_F(SpoolerTest, PrinterHandlesAreCountedAndChecked) {
    EXPECT_EQ(sim::OpenPrinterHandles(), 1);
    // Starts as a non-null value so that the check for NULL below proves the failed open cleared
    // it.
    HANDLE h = (HANDLE)1;
    // The marker shows that the error read afterwards was set by the call itself and was not left
    // over from an earlier one.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(OpenPrinterA((LPSTR) "Nowhere", &h, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PRINTER_NAME);
    EXPECT_EQ(h, (HANDLE)NULL);

    PRINTER_DEFAULTSA defaults = {NULL, NULL, PRINTER_ACCESS_USE};
    ASSERT_TRUE(OpenPrinterA((LPSTR) "OFFICE", &h, &defaults));
    // A second open of the same printer gives a handle of its own, so closing it leaves the
    // fixture's handle counted and usable.
    EXPECT_NE(h, printer);
    EXPECT_EQ(sim::OpenPrinterHandles(), 2);
    EXPECT_TRUE(ClosePrinter(h));
    EXPECT_EQ(sim::OpenPrinterHandles(), 1);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ClosePrinter(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    /* A printer that goes away leaves its handles failing. */
    sim::RemovePrinter("Office");
    BYTE buf[64];
    DWORD needed = 0;
    SetLastError(0xdeadbeef);
    // Neither the fixture nor this test adds a job, yet the error expected is the one for the
    // handle, not the ERROR_INVALID_PARAMETER that an unknown id gives. The handle must therefore
    // be judged before the job id.
    EXPECT_FALSE(GetJobA(printer, 1, 2, buf, sizeof buf, &needed));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(SpoolerTest, GetPrinterLevel5) {
    DWORD needed = 0xdeadbeef;
    // Room for the bare record and no texts, so the call must fail and report the full size.
    BYTE small[sizeof(PRINTER_INFO_5A)];
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GetPrinterA(printer, 5, small, sizeof small, &needed));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    // sizeof on the literals counts their terminators: 7 bytes for "Office" and 6 for "KTX1:", so
    // 13 bytes beyond the record.
    EXPECT_EQ(needed, sizeof(PRINTER_INFO_5A) + sizeof "Office" + sizeof "KTX1:");

    BYTE buf[540];
    SetLastError(0xdeadbeef);
    ASSERT_TRUE(GetPrinterA(printer, 5, buf, sizeof buf, &needed));
    EXPECT_EQ(GetLastError(), 0xdeadbeefu) << "success leaves the last error alone";
    auto *info = (PRINTER_INFO_5A *)buf;
    EXPECT_STREQ(info->pPrinterName, "Office");
    EXPECT_STREQ(info->pPortName, "KTX1:");
    EXPECT_TRUE(InBuffer(info->pPortName, buf, sizeof buf));
    EXPECT_EQ(info->DeviceNotSelectedTimeout, 1234u);
    EXPECT_EQ(info->TransmissionRetryTimeout, 5678u);

    /* A printer whose level-5 read fails. */
    sim::PrinterSpec p;
    p.name = "Office";
    p.level5Fails = true;
    // Adds the same name again while the fixture's handle is open; the read through that old
    // handle must already follow the new setting.
    sim::AddPrinter(p);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GetPrinterA(printer, 5, buf, sizeof buf, &needed));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_LEVEL);
}

TEST_F(SpoolerTest, GetJobFollowsTheBufferProtocol) {
    sim::JobSpec j = Job(7, JOB_STATUS_PRINTING, "Report.txt");
    j.size = 4096;
    j.statusText = "Printing";
    // Job 3 goes in first so that job 7 stands second, which gives the Position of 2 checked
    // below.
    ASSERT_TRUE(sim::AddJob("Office", Job(3)));
    ASSERT_TRUE(sim::AddJob("Office", j));

    /* A 1-byte buffer, as the status query starts: the size needed. */
    BYTE one[1] = {0xcc};
    DWORD needed = 0xdeadbeef;
    SetLastError(0);
    // The size passed is 0 although the array holds a byte, so the 0xcc in it must survive the
    // call.
    EXPECT_FALSE(GetJobA(printer, 7, 2, one, 0, &needed));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GT(needed, sizeof(JOB_INFO_2A));
    EXPECT_EQ(one[0], 0xcc);

    // One byte short is the boundary case. This call writes needed again, and the exact-size
    // buffer below is made from that second answer.
    std::vector<BYTE> buf(needed - 1, 0xcc);
    SetLastError(0);
    EXPECT_FALSE(GetJobA(printer, 7, 2, buf.data(), (DWORD)buf.size(), &needed));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);

    /* Exactly the size needed: the record and every text inside. */
    buf.assign(needed, 0xcc);
    SetLastError(0);
    ASSERT_TRUE(GetJobA(printer, 7, 2, buf.data(), (DWORD)buf.size(), &needed));
    EXPECT_EQ(GetLastError(), 0u) << "the status query decides by the last error";
    auto *info = (JOB_INFO_2A *)buf.data();
    EXPECT_EQ(info->JobId, 7u);
    EXPECT_EQ(info->Status, (DWORD)JOB_STATUS_PRINTING);
    EXPECT_EQ(info->Position, 2u);
    EXPECT_EQ(info->Size, 4096u);
    EXPECT_STREQ(info->pPrinterName, "Office");
    EXPECT_STREQ(info->pDocument, "Report.txt");
    EXPECT_STREQ(info->pStatus, "Printing");
    // InBuffer refuses NULL, so these texts must be present even where the job did not set them,
    // such as the machine name.
    for (const char *p : {info->pPrinterName, info->pMachineName, info->pUserName, info->pDocument,
                          info->pDatatype, info->pPrintProcessor, info->pDriverName, info->pStatus})
        EXPECT_TRUE(InBuffer(p, buf.data(), buf.size()));

    /* An id the spooler does not know. */
    SetLastError(0);
    // The buffer is still large enough for job 7, so only the unknown id can be the reason for the
    // failure.
    EXPECT_FALSE(GetJobA(printer, 99, 2, buf.data(), (DWORD)buf.size(), &needed));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_FALSE(GetJobA(printer, 7, 3, buf.data(), (DWORD)buf.size(), &needed));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_LEVEL);
}

TEST_F(SpoolerTest, EnumJobsWalksTheQueueInOrder) {
    ASSERT_TRUE(sim::AddJob("Office", Job(1)));
    ASSERT_TRUE(sim::AddJob("Office", Job(2, JOB_STATUS_PRINTING)));
    ASSERT_TRUE(sim::AddJob("Office", Job(3, 0, "a much longer document name than the others")));
    ASSERT_TRUE(sim::MoveJob("Office", 3, 0));
    EXPECT_EQ(sim::JobIds("Office"), (std::vector<DWORD>{3, 1, 2}));

    /* One job at a time, growing the buffer when told to. */
    std::vector<DWORD> seen;
    std::vector<BYTE> buf(1);
    // index moves on only after a record has been read; a buffer that is too small repeats the
    // same index with a larger one.
    for (DWORD index = 0;; ) {
        DWORD needed = 0xdeadbeef, count = 0xdeadbeef;
        // The loop decides by the last error, and a successful call does not touch it, so it has
        // to be cleared before each try or an old ERROR_INSUFFICIENT_BUFFER would be seen again.
        SetLastError(0);
        BOOL ok = EnumJobsA(printer, index, 1, 2, buf.data(), (DWORD)buf.size(), &needed, &count);
        if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(count, 0u);
            // Fatal on purpose: if needed did not exceed the present size, the resize would gain
            // nothing and the loop could go round for ever.
            ASSERT_GT(needed, buf.size());
            buf.resize(needed);
            continue;
        }
        ASSERT_EQ(GetLastError(), 0u);
        ASSERT_TRUE(ok);
        // Asking beyond the last job is a success with no records, not an error, and this is the
        // only regular way out of the loop.
        if (count == 0) {
            EXPECT_EQ(needed, 0u) << "past the end";
            break;
        }
        ASSERT_EQ(count, 1u);
        auto *info = (JOB_INFO_2A *)buf.data();
        // The index given to EnumJobsA counts from 0, while Position counts from 1.
        EXPECT_EQ(info->Position, index + 1);
        seen.push_back(info->JobId);
        index++;
    }
    EXPECT_EQ(seen, (std::vector<DWORD>{3, 1, 2}));

    /* Several at once: records in a row, texts behind them. */
    DWORD needed = 0, count = 0;
    // Only asks for the size, so its result is not checked. Starting at index 1 of the queue 3, 1,
    // 2, a request for up to 10 jobs finds two, jobs 1 and 2.
    EnumJobsA(printer, 1, 10, 2, NULL, 0, &needed, &count);
    buf.assign(needed, 0);
    ASSERT_TRUE(EnumJobsA(printer, 1, 10, 2, buf.data(), needed, &needed, &count));
    ASSERT_EQ(count, 2u);
    auto *infos = (JOB_INFO_2A *)buf.data();
    EXPECT_EQ(infos[0].JobId, 1u);
    EXPECT_EQ(infos[1].JobId, 2u);
    EXPECT_EQ(infos[1].Status, (DWORD)JOB_STATUS_PRINTING);
    // The range begins behind the two records, so a text that overlapped either of them would fail
    // the check.
    EXPECT_TRUE(InBuffer(infos[1].pDocument, buf.data() + 2 * sizeof(JOB_INFO_2A),
                         buf.size() - 2 * sizeof(JOB_INFO_2A)));
}

TEST_F(SpoolerTest, SetJobIsLoggedAndChangesTheJob) {
    ASSERT_TRUE(sim::AddJob("Office", Job(5, JOB_STATUS_PRINTING)));
    EXPECT_TRUE(SetJobA(printer, 5, 0, NULL, JOB_CONTROL_PAUSE));
    EXPECT_EQ(sim::JobStatus("Office", 5), JOB_STATUS_PRINTING | JOB_STATUS_PAUSED);
    EXPECT_TRUE(SetJobA(printer, 5, 0, NULL, JOB_CONTROL_RESUME));
    EXPECT_TRUE(SetJobA(printer, 5, 0, NULL, JOB_CONTROL_CANCEL));
    // PRINTING is 0x10 and DELETING 0x04, so the status must be exactly 0x14. This also proves
    // that the resume took away the PAUSED bit, and that a cancelled job stays in the queue.
    EXPECT_EQ(sim::JobStatus("Office", 5), JOB_STATUS_PRINTING | JOB_STATUS_DELETING);
    EXPECT_TRUE(SetJobA(printer, 5, 0, NULL, JOB_CONTROL_LAST_PAGE_EJECTED));
    SetLastError(0xdeadbeef);
    // There is no job 6; the failed call must still appear as the fifth log entry, with its own id
    // and a FALSE result.
    EXPECT_FALSE(SetJobA(printer, 6, 0, NULL, JOB_CONTROL_LAST_PAGE_EJECTED));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    std::vector<sim::SetJobRecord> log = sim::SetJobLog();
    // Fatal because the loop below uses the log's size to index commands, which has five entries.
    ASSERT_EQ(log.size(), 5u);
    DWORD commands[] = {JOB_CONTROL_PAUSE, JOB_CONTROL_RESUME, JOB_CONTROL_CANCEL,
                        JOB_CONTROL_LAST_PAGE_EJECTED, JOB_CONTROL_LAST_PAGE_EJECTED};
    for (size_t i = 0; i < log.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].printer, "Office");
        EXPECT_EQ(log[i].level, 0u);
        EXPECT_EQ(log[i].command, commands[i]);
        EXPECT_EQ(log[i].jobId, i < 4 ? 5u : 6u);
        EXPECT_EQ(log[i].result, i < 4 ? TRUE : FALSE);
    }
}

TEST_F(SpoolerTest, InjectedErrorsFailTheNextCalls) {
    ASSERT_TRUE(sim::AddJob("Office", Job(1)));
    BYTE buf[1024];
    DWORD needed = 0, count = 0;
    struct Row {
        const char *call;
        DWORD error;
    } rows[] = {{"GetJobA", ERROR_ACCESS_DENIED}, {"EnumJobsA", ERROR_INVALID_PARAMETER},
                {"OpenPrinterA", ERROR_NOT_ENOUGH_MEMORY}, {"GetPrinterA", ERROR_INVALID_HANDLE}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.call);
        std::string call = r.call;
        // Makes the one call that the row names. The open case closes its handle again, so the
        // handle count after the loop can show that nothing leaked.
        auto run = [&]() -> BOOL {
            HANDLE h = NULL;
            if (call == "GetJobA") return GetJobA(printer, 1, 2, buf, sizeof buf, &needed);
            if (call == "EnumJobsA")
                return EnumJobsA(printer, 0, 1, 2, buf, sizeof buf, &needed, &count);
            if (call == "GetPrinterA") return GetPrinterA(printer, 5, buf, sizeof buf, &needed);
            BOOL ok = OpenPrinterA((LPSTR) "Office", &h, NULL);
            if (ok) ClosePrinter(h);
            return ok;
        };
        // Two failures are ordered, so the first two runs must fail with the row's error and the
        // third must succeed without touching the last error.
        sim::FailSpoolCalls(r.call, r.error, 2);
        for (int i = 0; i < 2; i++) {
            SetLastError(0);
            EXPECT_FALSE(run());
            EXPECT_EQ(GetLastError(), r.error);
        }
        SetLastError(0);
        EXPECT_TRUE(run());
        EXPECT_EQ(GetLastError(), 0u);
    }
    EXPECT_EQ(sim::OpenPrinterHandles(), 1);

    /* The fault points serve the N = 1, 2, 3 ... loops. */
    sim::ArmFault("OpenPrinterA", 1);
    HANDLE h = NULL;
    SetLastError(0);
    EXPECT_FALSE(OpenPrinterA((LPSTR) "Office", &h, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PRINTER_NAME);
    sim::DisarmAllFaults();
}

TEST_F(SpoolerTest, GetJobHookSeesEveryCallAndMayChangeTheQueue) {
    ASSERT_TRUE(sim::AddJob("Office", Job(4, JOB_STATUS_PRINTING)));
    std::vector<int> calls;
    // The hook holds a reference to the local vector calls, so it must be taken off before the
    // test returns.
    sim::SetGetJobHook([&calls](const std::string &name, DWORD id, int call) {
        EXPECT_EQ(name, "Office");
        EXPECT_EQ(id, 4u);
        calls.push_back(call);
        if (call == 3) sim::RemoveJob("Office", 4); /* deleted while the 3rd block goes */
    });
    BYTE buf[1024];
    DWORD needed = 0;
    for (int i = 1; i <= 3; i++) {
        SCOPED_TRACE(i);
        SetLastError(0);
        BOOL ok = GetJobA(printer, 4, 2, buf, sizeof buf, &needed);
        // The hook runs before the job is looked up: on the third call it removes job 4, and that
        // same call already fails as for an unknown id. Calls 1 and 2 succeed.
        EXPECT_EQ(ok, i < 3 ? TRUE : FALSE);
        EXPECT_EQ(GetLastError(), i < 3 ? 0u : (DWORD)ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
    // The failed third call is counted as well.
    EXPECT_EQ(sim::SpoolCallCount("GetJobA"), 3);
    sim::SetGetJobHook(nullptr);
}

} // namespace
