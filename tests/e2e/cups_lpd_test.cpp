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
 *
 * ktxspool prints through a WireTap (lpr_wire.h), which keeps what went
 * each way: the bytes into the server, the bytes out of it, the order of
 * the files.  cups-lpd runs once per connection and hands the job to
 * cupsd before it closes, so once the tap has seen both sides close, the
 * job is in cupsd's queue or it never will be.  Each delivery test
 * prints a "figures:" line with what it measured.
 */
#include "cups_e2e.h"
#include "lpr_wire.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace e2e {
namespace {

class CupsTest : public CupsToolTest {
protected:
    /* LastJobId - the highest job id the queue has had so far. */
    int LastJobId() {
        int last = 0;
        for (const CupsJob &j : CupsJobs(Cups, "all")) last = std::max(last, j.id);
        return last;
    }
    /* ExpectNoJobHolds - no job after job `last` holds these bytes.  Jobs
     * of other programs may come meanwhile, but none holds a test's bytes
     * (they carry its own name). */
    void ExpectNoJobHolds(const std::string &bytes, int last) {
        for (const CupsJob &j : CupsJobs(Cups, "all")) {
            if (j.id <= last) continue;
            EXPECT_NE(ReadFile(Cups.DataFile(j.id)), bytes) << "job " << j.id << " holds the input";
        }
    }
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
    ASSERT_TRUE(WaitForCupsJob(Cups, name, kJobEndMs, &job)) << "job " << name << " did not end: " << job.state;
    Jobs.push_back(job.id);
    EXPECT_EQ(job.state, "completed");
    EXPECT_TRUE(Completed(job.id)) << "lpstat -W completed lacks job " << job.id;
    EXPECT_EQ(ReadFile(Cups.DataFile(job.id)), bytes);

    /* Within a second or so cupsd answers Get-Jobs for the finished job
     * without its name; the fixture finds the job by its name all the
     * same. */
    std::string line = std::to_string(job.id) + ",completed,";
    bool unnamed = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !unnamed && std::chrono::steady_clock::now() < end;) {
        CommandResult raw = RunCommand({"ipptool", "-c", "-d", "which=completed", Cups.QueueUri(),
                                        std::string(KTX_SOURCE_DIR) + "/tests/support/cups_get_jobs.test"});
        for (const std::string &l : LinesWith(raw.output, line))
            if (l.compare(0, line.size(), line) == 0 && l.back() == ',') unnamed = true;
        if (!unnamed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (unnamed) {
        CupsJob again;
        EXPECT_TRUE(WaitForCupsJob(Cups, name, 0, &again));
        EXPECT_EQ(again.id, job.id);
    }
}

/* What one print through the tap gave. */
struct Delivery {
    RunResult run;          /* ktxspool print */
    bool tapEnded = false;  /* both sides closed */
    std::string toServer;   /* bytes into the server */
    std::string fromServer; /* bytes out of the server */
    WireJob sent;           /* what toServer holds */
};

class CupsLpd : public CupsTest {
protected:
    void SetUp() override {
        CupsTest::SetUp();
        if (IsSkipped()) return;
        static int counter = 0;
        Host = "U" + std::to_string(getpid() % 100000) + "T" + std::to_string(++counter);
    }
    /* PrintThroughTap - port KTX1 with this ControlFile value sends to
     * cups-lpd through a tap; prints the file as a document of this name
     * and waits for both sides of the connection to close. */
    Delivery PrintThroughTap(int controlFile, const std::string &docName, const std::string &file) {
        Delivery d;
        WireTap tap(Cups.lpdPort);
        EXPECT_NE(tap.Port(), 0);
        fs::remove_all(Machine);
        Init({"--printer", "127.0.0.1:" + std::to_string(tap.Port()), "--queue", Cups.queue, "--computer-name",
              Host, "--control-file", std::to_string(controlFile)});
        d.run = Print({"--doc", docName, "KTX1", file});
        d.tapEnded = tap.Wait(kJobEndMs);
        d.toServer = tap.ToServer;
        d.fromServer = tap.FromServer;
        d.sent = ParseLprJob(d.toServer);
        return d;
    }
    /* Figures - the measured line of a delivery. */
    void Figures(const std::string &what, size_t size, const Delivery &d, const std::string &state) {
        std::cout << "figures: cups-lpd, " << what << ", a job of " << size << " bytes: " << d.toServer.size()
                  << " bytes in, " << d.fromServer.size() << " bytes out, order " << Order(d.sent)
                  << ", final state " << state << "\n";
        RecordProperty("bytes_in", std::to_string(d.toServer.size()));
        RecordProperty("bytes_out", std::to_string(d.fromServer.size()));
    }
    std::string Host;
};

class CupsLpdSizes : public CupsLpd, public ::testing::WithParamInterface<size_t> {};

/* ControlFile 1: cups-lpd answers each of the five steps with one zero
 * byte (and nothing else), takes the data file first and the control
 * file after it, as the system sends them, and hands the job to cupsd,
 * where it completes: lpstat lists it with the completed jobs and its
 * data file is the input, byte for byte. */
TEST_P(CupsLpdSizes, WithAControlFileTheJobCompletesByteForByte) {
    size_t size = GetParam();
    std::string name = UniqueName("job"), bytes = Bytes(size);
    std::string file = Input("job.bin", bytes);
    Delivery d = PrintThroughTap(1, name, file);
    ASSERT_EQ(d.run.status, 0) << Describe(d.run);
    EXPECT_TRUE(LinesWith(d.run.out, "message box").empty()) << d.run.out;
    ASSERT_TRUE(d.tapEnded) << "cups-lpd did not close the connection";

    /* The wire: the command, the data file, the control file. */
    EXPECT_TRUE(d.sent.whole);
    EXPECT_EQ(d.sent.queue, Cups.queue);
    ASSERT_EQ(Order(d.sent), "data,control");
    EXPECT_EQ(d.sent.files[0].name, "dfA001" + Host);
    EXPECT_EQ(d.sent.files[0].bytes, bytes);
    EXPECT_NE(d.sent.files[1].bytes.find("J" + name + "\n"), std::string::npos) << d.sent.files[1].bytes;
    EXPECT_EQ(d.fromServer, std::string(5, '\0'));
    EXPECT_NE(d.run.out.find(" " + std::to_string(d.toServer.size()) + " bytes on the wire"), std::string::npos)
        << d.run.out;

    /* The queue: completed, listed, kept byte for byte. */
    CupsJob job;
    ASSERT_TRUE(WaitForCupsJob(Cups, name, kJobEndMs, &job)) << "no job " << name << " ended: " << job.state;
    Jobs.push_back(job.id);
    EXPECT_EQ(job.state, "completed");
    EXPECT_EQ(job.kOctets, (long)((size + 1023) / 1024));
    EXPECT_TRUE(Completed(job.id)) << "lpstat -W completed lacks job " << job.id;
    std::string kept = ReadFile(Cups.DataFile(job.id));
    EXPECT_EQ(kept.size(), size);
    EXPECT_TRUE(kept == bytes) << "the kept data file differs from the input";
    Figures("ControlFile 1", size, d, job.state);
}

INSTANTIATE_TEST_SUITE_P(Jobs, CupsLpdSizes, ::testing::Values((size_t)1, (size_t)4096, (size_t)16 << 20),
                         [](const auto &info) { return std::to_string(info.param) + "Bytes"; });

/* An empty job with ControlFile 1: cups-lpd answers every step with a
 * zero byte, so the system reports the job delivered, but cupsd refuses
 * the empty document that cups-lpd hands it, and the job that cups-lpd
 * had made for it stays in the queue, held, with nothing in it; nothing
 * is printed.  (BSD lpd refuses the empty data file at its subcommand,
 * and the system says so in a box.) */
TEST_F(CupsLpd, EmptyJobIsTakenOnTheWireAndLeftHeldInCups) {
    std::string name = UniqueName("empty");
    Delivery d = PrintThroughTap(1, name, Input("empty.txt", ""));
    ASSERT_EQ(d.run.status, 0) << Describe(d.run);
    EXPECT_TRUE(LinesWith(d.run.out, "message box").empty()) << d.run.out;
    ASSERT_TRUE(d.tapEnded) << "cups-lpd did not close the connection";
    ASSERT_EQ(Order(d.sent), "data,control");
    EXPECT_EQ(d.sent.files[0].size, 0);
    EXPECT_EQ(d.fromServer, std::string(5, '\0'));

    /* cups-lpd has closed: the job is as it stays. */
    CupsJob job;
    for (const CupsJob &j : CupsJobs(Cups, "all"))
        if (j.name == name) job = j;
    ASSERT_NE(job.id, 0) << "cups-lpd made no job for the empty file";
    Jobs.push_back(job.id);
    EXPECT_EQ(job.state, "pending-held");
    EXPECT_EQ(job.kOctets, 0);
    EXPECT_FALSE(Completed(job.id));
    EXPECT_FALSE(fs::exists(Cups.DataFile(job.id)));
    Figures("ControlFile 1", 0, d, job.state);
}

/* ControlFile 0 (today's exchange, one data file): cups-lpd answers each
 * of the three steps with a zero byte, so the system reports the job
 * delivered, and then drops it: without a control file it makes no job,
 * and no data file in cupsd's spool is the input. */
TEST_F(CupsLpd, WithoutAControlFileCupsLpdDropsTheJob) {
    int last = LastJobId();
    std::string bytes = Host + "\n" + Bytes(2000);
    Delivery d = PrintThroughTap(0, UniqueName("dropped"), Input("job.bin", bytes));
    ASSERT_EQ(d.run.status, 0) << Describe(d.run);
    EXPECT_NE(d.run.out.find("the data file and its end with a zero byte each"), std::string::npos) << d.run.out;
    ASSERT_TRUE(d.tapEnded) << "cups-lpd did not close the connection";
    EXPECT_EQ(Order(d.sent), "data");
    EXPECT_EQ(d.fromServer, std::string(3, '\0'));

    /* cups-lpd has closed: any job of it would be in the queue now. */
    ExpectNoJobHolds(bytes, last);
    Figures("ControlFile 0", bytes.size(), d, "dropped (no job)");
}

/* The orders cups-lpd takes, with the tests' own client: the data file
 * before the control file (as the system sends them) or after it, both
 * printed; a data file alone, dropped.  Every step is answered with a
 * zero byte in each case, and nothing more. */
struct OrderCase {
    const char *name;
    std::vector<char> types; /* the files in the order sent: 3 data, 2 control */
    bool printed;
};

void PrintTo(const OrderCase &row, std::ostream *os) { *os << row.name; }

class CupsLpdOrder : public CupsLpd, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(CupsLpdOrder, CupsLpdTakesTheFilesInThisOrder) {
    const OrderCase &c = GetParam();
    std::string name = UniqueName(c.name), dataName = "dfA001" + Host;
    std::string bytes = name + "\n" + Bytes(1500);
    std::vector<WireFile> files;
    for (char type : c.types)
        files.push_back(type == 3 ? WireFile{3, 0, dataName, bytes, true}
                                  : WireFile{2, 0, "cfA001" + Host, ControlFileFor(Host, name, dataName), true});
    int last = LastJobId();

    /* SendLprJob reads to cups-lpd's close: the job is in the queue by
     * then, or it never will be. */
    std::string answers = SendLprJob(Cups.lpdPort, Cups.queue, files);
    EXPECT_EQ(answers, std::string(1 + 2 * files.size(), '\0'));
    if (c.printed) {
        CupsJob job;
        ASSERT_TRUE(WaitForCupsJob(Cups, name, kJobEndMs, &job)) << "no job " << name << " ended: " << job.state;
        Jobs.push_back(job.id);
        EXPECT_EQ(job.state, "completed");
        EXPECT_EQ(ReadFile(Cups.DataFile(job.id)), bytes);
    } else {
        ExpectNoJobHolds(bytes, last);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, CupsLpdOrder,
                         ::testing::Values(OrderCase{"DataThenControl", {3, 2}, true},
                                           OrderCase{"ControlThenData", {2, 3}, true},
                                           OrderCase{"DataAlone", {3}, false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
