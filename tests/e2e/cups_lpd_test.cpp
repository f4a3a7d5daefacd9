/*
 * cups_lpd_test.cpp - printing through ktxspool to CUPS by way of
 * cups-lpd, its LPR server.
 *
 * The server is the private cupsd of tools/cups-setup.sh, with its raw
 * queue KTXRAW (every job's data file kept in the spool after the job is
 * done) and cups-lpd on a loopback port of its own; the tests find them
 * through tests/support/cups_support.h and are skipped, saying why, when
 * they do not answer.  Each job carries a name of its own (the document
 * name, which cups-lpd makes the job's name from the control file's J
 * line), so that tests that run at the same time, and other programs'
 * jobs on the same server, are never taken for it.
 */
#include "e2e_support.h"

#include "cups_support.h"

namespace e2e {
namespace {

/* A name no other job of the server carries. */
std::string UniqueName(const char *what) {
    static int counter = 0;
    return std::string(what) + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

class CupsTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (std::string why = FindCupsServer(&Cups); !why.empty()) GTEST_SKIP() << why;
    }
    void TearDown() override {
        for (int id : Jobs) PurgeCupsJob(Cups, id);
        ToolTest::TearDown();
    }
    CupsServer Cups;
    std::vector<int> Jobs; /* this test's jobs, purged at its end */
};

/* The set-up itself, with the CUPS client: a job sent over IPP ends
 * completed in the raw queue, lpstat lists it with the completed jobs,
 * and its data file is kept in the spool, byte for byte. */
TEST_F(CupsTest, RawQueueCompletesAJobAndKeepsItsDataFile) {
    std::string name = UniqueName("smoke"), bytes = Bytes(3000);
    std::string file = Input("job.bin", bytes);
    CommandResult r = RunCommand({"lp", "-h", Cups.server, "-d", Cups.queue, "-t", name, file});
    ASSERT_EQ(r.status, 0) << r.output;
    CupsJob job;
    ASSERT_TRUE(WaitForCupsJob(Cups, name, 20000, &job)) << "job " << name << " did not end: " << job.state;
    Jobs.push_back(job.id);
    EXPECT_EQ(job.state, "completed");
    std::vector<int> done = LpstatJobs(Cups, "completed");
    EXPECT_NE(std::find(done.begin(), done.end(), job.id), done.end()) << "lpstat -W completed lacks " << job.id;
    EXPECT_EQ(ReadFile(Cups.DataFile(job.id)), bytes);
}

} // namespace
} // namespace e2e
