/*
 * p910nd_test.cpp - printing a raw port through ktxspool to Debian's
 * p910nd, the raw printer daemon, writing each job to a file.
 *
 * p910nd listens only on 9100 to 9102; here it serves connections on a
 * loopback port that the test's own listener takes, as inetd starts it
 * (tests/support/raw_printer: the accepted socket as its standard input
 * and output, its lock file in a mount namespace of its own), so tests
 * that run at the same time never share a port or a lock.  Skipped when
 * p910nd is missing or cannot be run so.
 */
#include <filesystem>

#include "e2e_support.h"
#include "raw_printer.h"

namespace e2e {
namespace {

class P910ndTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        std::string why;
        if (!P910nd::Available(&why)) GTEST_SKIP() << why;
    }
    /* InitRaw - a machine whose port KTX1 is a raw port at port. */
    void InitRaw(int port) {
        ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:" + std::to_string(port), "--protocol", "raw"}));
    }
};

struct RawCase {
    const char *name;
    size_t size;
};
void PrintTo(const RawCase &row, std::ostream *os) { *os << row.name; }

class P910ndDelivery : public P910ndTest, public ::testing::WithParamInterface<RawCase> {};

/* p910nd's file is the job, byte for byte: it read the job and nothing
 * more, wrote it whole, and ended by itself once the system had ended
 * its side. */
TEST_P(P910ndDelivery, P910ndWritesTheJobByteForByte) {
    const RawCase &c = GetParam();
    P910nd printer(Dir);
    ASSERT_NO_FATAL_FAILURE(InitRaw(printer.Port()));
    std::string file = Input("job.bin", Bytes(c.size));

    RunResult r = Print({"KTX1", file});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(LinesWith(r.out, "message box").empty()) << r.out;
    EXPECT_NE(r.out.find("sending raw to 127.0.0.1, TCP port " + std::to_string(printer.Port())), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("the printer closed the connection after the job"), std::string::npos) << r.out;

    std::vector<P910ndJob> jobs = printer.Jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].exitStatus, 0);
    EXPECT_EQ(jobs[0].signal, 0);
    EXPECT_EQ(std::filesystem::file_size(jobs[0].output), c.size);
    EXPECT_TRUE(ReadFile(jobs[0].output) == ReadFile(file)) << "p910nd's file differs from the job";
    if (jobs[0].writtenBytes >= 0) {
        EXPECT_EQ(jobs[0].writtenBytes, (long long)c.size);
    }
    /* No job number: the raw port never makes the job number file. */
    EXPECT_FALSE(std::filesystem::exists(Machine + "/C/KTXSPOOL/KTXJOB.NUM"));
}

INSTANTIATE_TEST_SUITE_P(Jobs, P910ndDelivery,
                         ::testing::Values(RawCase{"Empty", 0}, RawCase{"OneByteOverABlock", 513},
                                           RawCase{"OneMiBAllByteValues", 1 << 20},
                                           RawCase{"SixtyFourMiB", 64u << 20}),
                         [](const auto &info) { return std::string(info.param.name); });

/* p910nd fails in the middle of a job (it may write 1 MiB, and the write
 * past it kills it): the connection breaks, the box says how far the
 * job had gone and asks Retry; the Retry's connection gets the whole job
 * from its first byte. */
TEST_F(P910ndTest, PrinterResettingMidJobAsksRetryAndRetryPrintsItWhole) {
    const size_t limit = 1 << 20;
    const size_t size = 16u << 20;
    P910nd printer(Dir, (long long)limit);
    ASSERT_NO_FATAL_FAILURE(InitRaw(printer.Port()));
    std::string file = Input("job.bin", Bytes(size));

    RunResult r = Print({"KTX1", file}, "answer retry\n");
    ASSERT_EQ(r.status, 0) << Describe(r);
    std::vector<std::string> boxes = LinesWith(r.out, "message box \"Orvint Mirandel(LPR)\"");
    ASSERT_EQ(boxes.size(), 1u) << r.out;
    const bool cut = boxes[0].find("The printer stopped taking print data after ") != std::string::npos &&
                     boxes[0].find(" of the " + std::to_string(size) + " bytes were sent.  Retry or Cancel? -> Retry") !=
                         std::string::npos;
    EXPECT_TRUE(cut) << boxes[0];

    std::vector<P910ndJob> jobs = printer.Jobs(2);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].signal, SIGXFSZ);
    EXPECT_EQ(std::filesystem::file_size(jobs[0].output), limit);
    EXPECT_TRUE(ReadFile(jobs[0].output) == ReadFile(file).substr(0, limit));
    EXPECT_EQ(jobs[1].exitStatus, 0);
    EXPECT_TRUE(ReadFile(jobs[1].output) == ReadFile(file)) << "the Retry's file differs from the job";
}

/* Cancel at the box ends the job as not delivered, the spool file gone. */
TEST_F(P910ndTest, CancelAfterAResetLeavesThePartWritten) {
    const size_t limit = 256 << 10;
    P910nd printer(Dir, (long long)limit);
    ASSERT_NO_FATAL_FAILURE(InitRaw(printer.Port()));
    std::string file = Input("job.bin", Bytes(8u << 20));

    RunResult r = Print({"KTX1", file}, "answer cancel\n");
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(LinesWith(r.out, "-> Cancel").size(), 1u) << r.out;
    EXPECT_NE(r.out.find("not delivered"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the spool file was removed"), std::string::npos) << r.out;
    std::vector<P910ndJob> jobs = printer.Jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(jobs[0].output), limit);
}

} // namespace
} // namespace e2e
