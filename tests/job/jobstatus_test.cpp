/*
 * jobstatus_test.cpp - the job status query: reading the status, growing
 * the buffer, adopting the printing job, and every failure's message.
 */
#include "job_fixture.h"

namespace {

class JobStatusTest : public JobTest {
protected:
    void SetUp() override {
        JobTest::SetUp();
        port = Port("LPT1:");
        ASSERT_TRUE(Start(port));
    }

    /* Texts of the boxes shown, each checked for the status query's
     * caption, style and lack of an owner. */
    static std::vector<std::string> Messages() {
        std::vector<std::string> texts;
        for (const sim::ShownBox &box : sim::ShownMessageBoxes()) {
            EXPECT_EQ(box.caption, "CheckPrinterStatus");
            EXPECT_EQ(box.style, (UINT)(MB_OK | MB_SETFOREGROUND));
            EXPECT_EQ(box.owner, (HWND)NULL);
            texts.push_back(box.text);
        }
        return texts;
    }

    PortEntry *port = nullptr;
};

using Texts = std::vector<std::string>;

TEST_F(JobStatusTest, ReturnsTheJobsStatusGrowingTheBufferToTheNeededSize) {
    sim::SetJobStatus("Laser", 7, JOB_STATUS_PAUSED | JOB_STATUS_DELETING);
    EXPECT_EQ(CheckPrinterStatus(port), (DWORD)(JOB_STATUS_PAUSED | JOB_STATUS_DELETING));
    /* size 0 first, then exactly the size the spooler named */
    EXPECT_EQ(sim::SpoolCallCount("GetJobA"), 2);
    EXPECT_EQ(port->JobId, 7u);

    /* A record much larger than a bare JOB_INFO_2 (long texts). */
    sim::JobSpec big;
    big.id = 7;
    big.document = std::string(3000, 'd');
    big.statusText = std::string(2000, 's');
    sim::RemoveJob("Laser", 7);
    sim::AddJob("Laser", big);
    EXPECT_EQ(CheckPrinterStatus(port), 0u);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(sim::LiveGlobalBlocks(), 0);
}

TEST_F(JobStatusTest, UnknownJobAdoptsThePrintingOne) {
    sim::JobSpec other;
    other.id = 20;
    other.status = JOB_STATUS_PAUSED;
    sim::AddJob("Laser", other);
    other.id = 30;
    other.status = JOB_STATUS_PRINTING | JOB_STATUS_ERROR;
    other.document = std::string(1000, 'x'); /* the walk must grow its buffer too */
    sim::AddJob("Laser", other);
    port->JobId = 99;

    EXPECT_EQ(CheckPrinterStatus(port), (DWORD)(JOB_STATUS_PRINTING | JOB_STATUS_ERROR));
    EXPECT_EQ(port->JobId, 30u);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(sim::LiveGlobalBlocks(), 0);

    /* The adopted id is queried directly from then on. */
    int walks = sim::SpoolCallCount("EnumJobsA");
    sim::SetJobStatus("Laser", 30, JOB_STATUS_PRINTING);
    EXPECT_EQ(CheckPrinterStatus(port), (DWORD)JOB_STATUS_PRINTING);
    EXPECT_EQ(sim::SpoolCallCount("EnumJobsA"), walks);
}

TEST_F(JobStatusTest, UnknownJobWithNothingPrintingIsAnError) {
    sim::JobSpec other;
    other.id = 20;
    other.status = JOB_STATUS_SPOOLING;
    sim::AddJob("Laser", other);
    port->JobId = 99;
    EXPECT_EQ(CheckPrinterStatus(port), (DWORD)JOB_STATUS_ERROR);
    EXPECT_EQ(port->JobId, 99u);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(sim::LiveGlobalBlocks(), 0);
}

TEST_F(JobStatusTest, PrintingJobThatGetJobAlsoRefusesEndsTheQuery) {
    /* The spooler lists job 99 as printing but refuses it in GetJobA:
     * adopting it again and again would never end. */
    port->JobId = 5;
    sim::JobSpec listed;
    listed.id = 99;
    listed.status = JOB_STATUS_PRINTING;
    sim::AddJob("Laser", listed);
    sim::SetGetJobHook([](const std::string &, DWORD id, int) {
        if (id == 99) sim::FailSpoolCalls("GetJobA", ERROR_INVALID_PARAMETER, 1);
    });
    EXPECT_EQ(CheckPrinterStatus(port), (DWORD)JOB_STATUS_ERROR);
    sim::SetGetJobHook(nullptr);
    EXPECT_LT(sim::SpoolCallCount("GetJobA"), 10);
    EXPECT_EQ(sim::LiveGlobalBlocks(), 0);
}

TEST_F(JobStatusTest, SpoolerErrorsShowTheirCode) {
    struct Row {
        const char *name;
        const char *call;
        DWORD jobId;
        DWORD error;
        const char *text;
    } rows[] = {
        {"GetJob", "GetJobA", 7, ERROR_ACCESS_DENIED, "GetJob Failed code 5"},
        {"GetJob, large code", "GetJobA", 7, 1801, "GetJob Failed code 1801"},
        {"EnumJobs", "EnumJobsA", 99, ERROR_NOT_ENOUGH_MEMORY, "EnumJobs Failed code 8"},
        /* "too small" that names no larger size: asking again would loop */
        {"GetJob, too small without a size", "GetJobA", 7, ERROR_INSUFFICIENT_BUFFER,
         "GetJob Failed code 122"},
        {"EnumJobs, too small without a size", "EnumJobsA", 99, ERROR_INSUFFICIENT_BUFFER,
         "EnumJobs Failed code 122"},
        /* a failure that sets no last error has filled no record: reading
         * one from the still empty block would run past its end */
        {"GetJob, failed without a code", "GetJobA", 7, 0, "GetJob Failed code 0"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        sim::ClearUnexpectedUi();
        int shown = (int)sim::ShownMessageBoxes().size();
        port->JobId = r.jobId;
        sim::FailSpoolCalls(r.call, r.error, 1);
        sim::DefaultMessageBoxAnswer(IDOK);
        EXPECT_EQ(CheckPrinterStatus(port), (DWORD)JOB_STATUS_ERROR);
        Texts texts = Messages();
        ASSERT_EQ((int)texts.size(), shown + 1);
        EXPECT_EQ(texts.back(), r.text);
        EXPECT_EQ(sim::LiveGlobalBlocks(), 0);
    }
}

/* Each allocation of the query failing in turn, at each stage. */
struct AllocCase {
    const char *name;
    const char *point;
    int nth;
    DWORD jobId;       /* 7: read directly; 99: unknown, walk the queue */
    const char *text;
};

TEST_F(JobStatusTest, EveryAllocationFailureShowsItsMessageAndLeaksNothing) {
    const AllocCase cases[] = {
        {"first block", "GlobalAlloc", 1, 7, "GlobalAlloc Failed 1"},
        {"first lock", "GlobalLock", 1, 7, "GlobalLock Failed 1"},
        {"growing for GetJob", "GlobalReAlloc", 1, 7, "GlobalAlloc Failed 2"},
        {"locking for GetJob", "GlobalLock", 2, 7, "GlobalLock Failed 2"},
        {"growing for EnumJobs", "GlobalReAlloc", 1, 99, "GlobalAlloc Failed 3"},
        {"locking for EnumJobs", "GlobalLock", 2, 99, "GlobalLock Failed 3"},
    };
    sim::JobSpec printing;
    printing.id = 40;
    printing.status = JOB_STATUS_PRINTING;
    sim::AddJob("Laser", printing);
    sim::DefaultMessageBoxAnswer(IDOK);
    for (const AllocCase &c : cases) {
        SCOPED_TRACE(c.name);
        size_t shown = sim::ShownMessageBoxes().size();
        port->JobId = c.jobId;
        sim::ArmFault(c.point, c.nth);
        EXPECT_EQ(CheckPrinterStatus(port), (DWORD)JOB_STATUS_ERROR);
        EXPECT_EQ(sim::FaultHits(c.point), 1);
        sim::DisarmAllFaults();
        Texts texts = Messages();
        ASSERT_EQ(texts.size(), shown + 1);
        EXPECT_EQ(texts.back(), c.text);
        EXPECT_EQ(sim::LiveGlobalBlocks(), 0);
    }
}

TEST_F(JobStatusTest, AnyAllocationFailingEndsCorrectOrWithOneMessage) {
    /* Fail the Nth call of each point, N = 1, 2, ... until a run meets no
     * fault: each run adopts job 40 and reads it, or ends with 2 and one
     * message, and frees its block either way. */
    sim::JobSpec printing;
    printing.id = 40;
    printing.status = JOB_STATUS_PRINTING | JOB_STATUS_PAUSED;
    sim::AddJob("Laser", printing);
    sim::DefaultMessageBoxAnswer(IDOK);
    for (const char *point : {"GlobalAlloc", "GlobalReAlloc", "GlobalLock"}) {
        for (int n = 1;; n++) {
            SCOPED_TRACE(std::string(point) + " #" + std::to_string(n));
            ASSERT_LT(n, 50);
            size_t shown = sim::ShownMessageBoxes().size();
            port->JobId = 99;
            sim::ArmFault(point, n);
            DWORD status = CheckPrinterStatus(port);
            bool hit = sim::FaultHits(point) > 0;
            sim::DisarmAllFaults();
            EXPECT_EQ(sim::LiveGlobalBlocks(), 0);
            if (!hit) {
                EXPECT_EQ(status, (DWORD)(JOB_STATUS_PRINTING | JOB_STATUS_PAUSED));
                EXPECT_EQ(port->JobId, 40u);
                EXPECT_EQ(sim::ShownMessageBoxes().size(), shown);
                break;
            }
            EXPECT_EQ(status, (DWORD)JOB_STATUS_ERROR);
            EXPECT_EQ(sim::ShownMessageBoxes().size(), shown + 1);
        }
    }
}

} // namespace
