/*
 * lpd_controlfile_test.cpp - ports with ControlFile 1 print through the
 * real BSD lpd, and ports without it show today's behaviour there.
 *
 * The queue is KTXFILE of tools/lpd-setup.sh: its input filter keeps each
 * job that lpd prints in a file of its own under KTXFILE/out, so a test
 * reads what came out of the queue.  lpd prints a job only when a control
 * file names its data file; without one the data file stays in the
 * queue's spool directory and nothing is printed.  Skipped when lpd does
 * not answer or the queue is not set up.
 */
#include "e2e_support.h"

#include <chrono>
#include <thread>

namespace e2e {
namespace {

const char *const kQueue = "KTXFILE";

std::string QueueDir() { return LpdSpool(kQueue); }

/* PrintedAs - the output file whose bytes are exactly these, waiting up
 * to waitMs for lpd to print it; "" when none came. */
std::string PrintedAs(const std::string &bytes, int waitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    do {
        for (const std::string &n : MatchingFiles(QueueDir() + "/out", "job\\.[A-Za-z0-9]+"))
            if (ReadFile(QueueDir() + "/out/" + n) == bytes) return n;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return "";
}

class LpdControlFile : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        Port = LpdPort();
        if (!Port)
            GTEST_SKIP() << kNoLpd;
        if (!fs::exists(QueueDir() + "/out"))
            GTEST_SKIP() << "lpd has no queue " << kQueue << ": run `sudo tools/lpd-setup.sh queues`";
        static int counter = 0;
        Host = "C" + std::to_string(getpid() % 100000) + "T" + std::to_string(++counter);
    }
    void TearDown() override {
        if (Port) {
            std::error_code ec;
            for (const std::string &n : MatchingFiles(QueueDir(), "[dc]fA[0-9]{3}" + Host))
                fs::remove(QueueDir() + "/" + n, ec);
            for (const std::string &n : Printed) fs::remove(QueueDir() + "/out/" + n, ec);
        }
        ToolTest::TearDown();
    }
    /* Job - bytes of every value, with this test's host name in them, so
     * that no other job's output can equal them. */
    std::string Job(size_t size) { return Host + "\n" + Bytes(size); }

    int Port = 0;
    std::string Host;
    std::vector<std::string> Printed;
};

/* ControlFile 1: lpd prints the job (the filter's output is the job, byte
 * for byte, printer control bytes and all: the l line) and, told so by
 * the U line, removes the data file and the control file afterwards.
 * lpd takes the data file first and the control file after it. */
TEST_F(LpdControlFile, WithAControlFileLpdPrintsTheJobByteForByte) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:" + std::to_string(Port), "--queue", kQueue,
                                  "--computer-name", Host, "--control-file", "1"}));
    for (size_t size : {(size_t)100, (size_t)513, (size_t)(1 << 20)}) {
        SCOPED_TRACE(size);
        std::string job = Job(size);
        std::string file = Input("job.bin", job);
        RunResult r = Print({"--doc", "Quarterly\nreport", "KTX1", file});
        ASSERT_EQ(r.status, 0) << Describe(r);
        EXPECT_TRUE(LinesWith(r.out, "message box").empty()) << r.out;
        EXPECT_NE(r.out.find("the data file and its end, the control file and its end with a zero byte each"),
                  std::string::npos)
            << r.out;

        std::string printed = PrintedAs(job, 20000);
        ASSERT_NE(printed, "") << "lpd printed nothing equal to the job in " << QueueDir() << "/out";
        Printed.push_back(printed);
        bool cleared = false;
        for (int i = 0; i < 200 && !cleared; i++) {
            cleared = MatchingFiles(QueueDir(), "[dc]fA[0-9]{3}" + Host).empty();
            if (!cleared) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(cleared) << "lpd kept the job's files after printing it";
    }
}

/* ControlFile 0 (the value written, as when it is missing): today's
 * exchange of one data file; lpd keeps the data file and prints nothing. */
TEST_F(LpdControlFile, WithoutAControlFileLpdKeepsTheDataFileAndPrintsNothing) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:" + std::to_string(Port), "--queue", kQueue,
                                  "--computer-name", Host, "--control-file", "0"}));
    std::string job = Job(2000);
    RunResult r = Print({"KTX1", Input("job.bin", job)});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(r.out.find("the data file and its end with a zero byte each"), std::string::npos) << r.out;
    EXPECT_EQ(MatchingFiles(QueueDir(), "dfA001" + Host), std::vector<std::string>{"dfA001" + Host});
    EXPECT_EQ(ReadFile(QueueDir() + "/dfA001" + Host), job);
    EXPECT_TRUE(MatchingFiles(QueueDir(), "cfA[0-9]{3}" + Host).empty());
    EXPECT_EQ(PrintedAs(job, 2000), "");
}

} // namespace
} // namespace e2e
