/*
 * lpd_controlfile_test.cpp - ports with ControlFile 1 print through the
 * real BSD lpd, and ports without it show today's behaviour there.
 *
 * The queue is KTXFILE of tools/lpd-setup.sh: its input filter keeps each
 * job that lpd prints in a file of its own under KTXFILE/out, so a test
 * reads what came out of the queue.  lpd prints a job only when a control
 * file names its data file; without one the data file stays in the
 * queue's spool directory and nothing is printed.  Skipped when lpd does
 * not answer or the queue is not set up.  The wire is seen through a
 * WireTap (lpr_wire.h), and the orders lpd takes through the tests' own
 * client.
 */
#include "e2e_support.h"
#include "lpr_wire.h"

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

namespace e2e {
namespace {

const char *const kQueue = "KTXFILE";

std::string QueueDir() { return LpdSpool(kQueue); }

/* TakeJobNumbers - count job numbers (1 to 999) that no other job to this
 * lpd uses meanwhile; returns the first.  lpd keeps a job that comes with
 * a control file under its number and the sender's host as lpd sees it
 * (cfA001localhost, whatever the H line and the file's name say), so two
 * jobs of one number from loopback at the same time would take each
 * other's place; a fresh machine's first job is always 001.  The numbers
 * come from one file for every test program on the machine, under an
 * flock. */
int TakeJobNumbers(int count) {
    int fd = open("/tmp/ktx-lpd-jobnumbers", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    fchmod(fd, 0666);
    flock(fd, LOCK_EX);
    char text[16] = {0};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    int first = n > 0 ? std::atoi(text) : 0;
    if (first < 1 || first + count > 999) first = 1;
    int len = std::snprintf(text, sizeof text, "%d\n", first + count);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, (size_t)len, 0) != len) first = 1;
    flock(fd, LOCK_UN);
    close(fd);
    return first;
}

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
    /* Numbered - the machine's next count jobs get numbers of their own
     * (TakeJobNumbers), written to its job number file. */
    void Numbered(int count) {
        char text[8];
        std::snprintf(text, sizeof text, "%03d", TakeJobNumbers(count));
        WriteFile(Machine + "/C/KTXSPOOL/KTXJOB.NUM", text);
    }
    /* Cleared - waits up to 10 s for lpd to remove this test's data and
     * control files from the queue; whether it did. */
    bool Cleared() {
        for (int i = 0; i < 200; i++) {
            if (MatchingFiles(QueueDir(), "[dc]fA[0-9]{3}" + Host).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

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
    Numbered(3);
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
        EXPECT_TRUE(Cleared()) << "lpd kept the job's files after printing it";
    }
}

/* The wire of a ControlFile 1 job to lpd, seen through a tap: lpd takes
 * the data file, then the control file, answering each of the five steps
 * with one zero byte; when the system has closed its side, lpd sends one
 * more zero byte (its answer to the end of the job, which nobody reads)
 * and closes.  The job is then printed, its files removed. */
TEST_F(LpdControlFile, WireOfAJobWithItsControlFile) {
    WireTap tap(Port);
    ASSERT_NE(tap.Port(), 0);
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:" + std::to_string(tap.Port()), "--queue", kQueue,
                                  "--computer-name", Host, "--control-file", "1"}));
    Numbered(1);
    std::string job = Job(4096);
    RunResult r = Print({"--doc", "wire", "KTX1", Input("job.bin", job)});
    ASSERT_EQ(r.status, 0) << Describe(r);
    ASSERT_TRUE(tap.Wait(20000)) << "lpd did not close the connection";
    WireJob sent = ParseLprJob(tap.ToServer);
    EXPECT_TRUE(sent.whole);
    ASSERT_EQ(Order(sent), "data,control");
    EXPECT_EQ(sent.files[0].bytes, job);
    EXPECT_EQ(tap.FromServer, std::string(6, '\0'));
    EXPECT_NE(r.out.find(" " + std::to_string(tap.ToServer.size()) + " bytes on the wire"), std::string::npos)
        << r.out;

    std::string printed = PrintedAs(job, 20000);
    ASSERT_NE(printed, "") << "lpd printed nothing equal to the job";
    Printed.push_back(printed);
    EXPECT_TRUE(Cleared()) << "lpd kept the job's files after printing it";
    std::cout << "figures: BSD lpd, ControlFile 1, a job of " << job.size() << " bytes: " << tap.ToServer.size()
              << " bytes in, " << tap.FromServer.size() << " bytes out, order " << Order(sent)
              << ", final state printed, its files removed\n";
}

/* The orders lpd takes, with the tests' own client: the data file before
 * the control file (as the system sends them) or after it, both printed;
 * a data file alone, kept in the queue and not printed.  Every step is
 * answered with a zero byte; when the client has closed its side, lpd
 * answers the end of the job: one more zero byte, or, without a control
 * file, a line that ends "lpd: QUEUE: Illegal service request". */
struct LpdOrderCase {
    const char *name;
    std::vector<char> types; /* the files in the order sent: 3 data, 2 control */
    bool printed;
    const char *end;         /* the end of lpd's answer to the end of the job */
};

TEST_F(LpdControlFile, LpdTakesTheFilesInEitherOrder) {
    const LpdOrderCase cases[] = {{"data then control", {3, 2}, true, ""},
                                  {"control then data", {2, 3}, true, ""},
                                  {"data alone", {3}, false, ": lpd: KTXFILE: Illegal service request\n"}};
    int number = TakeJobNumbers(3);
    for (const LpdOrderCase &c : cases) {
        SCOPED_TRACE(c.name);
        char digits[4];
        std::snprintf(digits, sizeof digits, "%03d", number++);
        std::string dataName = "dfA" + std::string(digits) + Host, job = Job(1500) + c.name;
        std::vector<WireFile> files;
        for (char type : c.types)
            files.push_back(type == 3 ? WireFile{3, 0, dataName, job, true}
                                      : WireFile{2, 0, "cfA" + std::string(digits) + Host,
                                                 ControlFileFor(Host, c.name, dataName), true});
        std::string answers = SendLprJob(Port, kQueue, files), steps(1 + 2 * files.size(), '\0');
        EXPECT_EQ(answers.substr(0, steps.size()), steps);
        std::string end = answers.substr(std::min(answers.size(), steps.size()));
        if (*c.end) {
            EXPECT_TRUE(end.size() > strlen(c.end) && end.compare(end.size() - strlen(c.end), std::string::npos, c.end) == 0)
                << end;
        } else {
            EXPECT_EQ(end, std::string(1, '\0'));
        }
        if (c.printed) {
            std::string printed = PrintedAs(job, 20000);
            EXPECT_NE(printed, "") << "lpd printed nothing equal to the job";
            if (!printed.empty()) Printed.push_back(printed);
        } else {
            /* lpd prints a job by its control file: with none in the
             * queue, the data file is kept and nothing is printed */
            EXPECT_EQ(ReadFile(QueueDir() + "/" + dataName), job);
            EXPECT_TRUE(MatchingFiles(QueueDir(), "cfA" + std::string(digits) + Host).empty());
        }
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
