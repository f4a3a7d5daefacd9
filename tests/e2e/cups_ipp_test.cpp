/*
 * cups_ipp_test.cpp - printing through ktxspool on an IPP port
 * ("Protocol" 3) straight to cupsd, CUPS's own IPP server.
 *
 * The server is the private cupsd of tools/cups-setup.sh (found through
 * tests/support/cups_support.h; skipped, saying why, when it does not
 * answer): its raw queue KTXRAW keeps every job's data file, so a job
 * can be compared byte for byte with its input.  A test that needs a
 * queue in another state (stopped, refusing jobs) makes a queue of its
 * own on that server and removes it at its end; the test that stops
 * cupsd in the middle of a job runs a second server of the same script
 * in a state directory of its own.  Each job carries a name of its own
 * (the document name becomes the job-name), so that no other job is
 * taken for it.
 */
#include "cups_e2e.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

namespace e2e {
namespace {

class CupsIpp : public CupsToolTest {
protected:
    void TearDown() override {
        for (int id : Jobs) PurgeCupsJob(Cups, id);
        Jobs.clear();
        for (const std::string &q : Queues) RunCommand({"lpadmin", "-h", Cups.server, "-x", q});
        CupsToolTest::TearDown();
    }
    /* InitIpp - the machine's port KTX1 on the server's IPP port, posting
     * to path. */
    void InitIpp(int port, const std::string &path) {
        Init({"--printer", "127.0.0.1:" + std::to_string(port), "--protocol", "ipp", "--path", path});
    }
    /* MakeQueue - a raw queue of this test's own on the server. */
    std::string MakeQueue(const char *what) {
        std::string q = std::string("KTX") + what + std::to_string(getpid());
        CommandResult r = RunCommand({"lpadmin", "-h", Cups.server, "-p", q, "-v", "file:///dev/null", "-E"});
        EXPECT_EQ(r.status, 0) << r.output;
        Queues.push_back(q);
        return q;
    }
    /* Boxes - the message boxes ktxspool reported. */
    static std::vector<std::string> Boxes(const RunResult &r) {
        return LinesWith(r.out + r.err, "message box \"Orvint Mirandel(LPR)\"");
    }
    std::vector<std::string> Queues;
};

class CupsIppSizes : public CupsIpp, public ::testing::WithParamInterface<size_t> {};

/* A job on an IPP port completes in CUPS: lpstat lists it with the
 * completed jobs, its name is the document's, its data file is the
 * input byte for byte. */
TEST_P(CupsIppSizes, JobCompletesByteForByte) {
    size_t size = GetParam();
    std::string name = UniqueName("ipp"), bytes = Bytes(size);
    std::string file = Input("job.bin", bytes);
    ASSERT_NO_FATAL_FAILURE(InitIpp(Cups.port, "/printers/" + Cups.queue));

    RunResult r = Print({"--doc", name, "KTX1", file});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Boxes(r).empty()) << r.out;

    CupsJob job;
    ASSERT_TRUE(WaitForCupsJob(Cups, name, kJobEndMs, &job)) << "no job " << name << " ended: " << job.state;
    Jobs.push_back(job.id);
    EXPECT_EQ(job.state, "completed");
    EXPECT_EQ(job.kOctets, (long)((size + 1023) / 1024));
    EXPECT_TRUE(Completed(job.id)) << "lpstat -W completed lacks job " << job.id;
    std::string kept = ReadFile(Cups.DataFile(job.id));
    EXPECT_EQ(kept.size(), size);
    EXPECT_TRUE(kept == bytes) << "the kept data file differs from the input";
    std::cout << "figures: cupsd over IPP, a job of " << size << " bytes: job " << job.id << " " << job.state
              << "\n";
}

INSTANTIATE_TEST_SUITE_P(Jobs, CupsIppSizes, ::testing::Values((size_t)1, (size_t)4096, (size_t)16 << 20),
                         [](const auto &info) { return std::to_string(info.param) + "Bytes"; });

/* Queues that do not take the job: an unknown queue and one that refuses
 * jobs (cupsreject) each give their box, naming cupsd's status, with
 * Retry; Cancel leaves no job.  A stopped queue (cupsdisable) takes the
 * job, as CUPS holds jobs for a stopped printer: the port says nothing,
 * and the job prints byte for byte once the queue is started again. */
TEST_F(CupsIpp, QueuesThatDoNotPrintGiveTheirBoxOrHoldTheJob) {
    std::string rejecting = MakeQueue("REJ");
    ASSERT_EQ(RunCommand({"cupsreject", "-h", Cups.server, rejecting}).status, 0);
    struct Row {
        std::string path;
        std::string box;
    };
    const Row rows[] = {
        {"/printers/NOSUCH" + std::to_string(getpid()),
         "The printer refused the job: client-error-not-found.  Retry or Cancel? -> Cancel"},
        {"/printers/" + rejecting,
         "The printer refused the job: server-error-not-accepting-jobs.  Retry or Cancel? -> Cancel"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        fs::remove_all(Machine);
        ASSERT_NO_FATAL_FAILURE(InitIpp(Cups.port, row.path));
        std::string name = UniqueName("refused");
        RunResult r = Print({"--doc", name, "KTX1", Input("job.bin", Bytes(3000))}, "answer cancel\n");
        std::vector<std::string> boxes = Boxes(r);
        ASSERT_EQ(boxes.size(), 1u) << r.out;
        EXPECT_NE(boxes[0].find(row.box), std::string::npos) << boxes[0];
        CupsServer queue = Cups;
        queue.queue = row.path.substr(10);
        for (const CupsServer &q : {Cups, queue})
            for (const CupsJob &j : CupsJobs(q, "all")) EXPECT_NE(j.name, name) << "job " << j.id;
    }

    std::string stopped = MakeQueue("STOP");
    ASSERT_EQ(RunCommand({"cupsdisable", "-h", Cups.server, stopped}).status, 0);
    fs::remove_all(Machine);
    ASSERT_NO_FATAL_FAILURE(InitIpp(Cups.port, "/printers/" + stopped));
    std::string name = UniqueName("held"), bytes = Bytes(5000);
    RunResult r = Print({"--doc", name, "KTX1", Input("job.bin", bytes)});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(Boxes(r).empty()) << r.out;
    CupsServer held = Cups;
    held.queue = stopped;
    CupsJob job;
    EXPECT_FALSE(WaitForCupsJob(held, name, 500, &job)) << job.state;
    ASSERT_NE(job.id, 0) << "cupsd holds no job " << name;
    Jobs.push_back(job.id);
    EXPECT_EQ(job.state, "pending");
    ASSERT_EQ(RunCommand({"cupsenable", "-h", Cups.server, stopped}).status, 0);
    ASSERT_TRUE(WaitForCupsJob(held, name, kJobEndMs, &job)) << job.state;
    EXPECT_EQ(job.state, "completed");
    EXPECT_TRUE(ReadFile(Cups.DataFile(job.id)) == bytes);
}

/* A second test server, of this test's own: tools/cups-setup.sh in a
 * state directory under the test's, stopped by the script at the end. */
class OwnCupsServer {
public:
    explicit OwnCupsServer(const std::string &state) : state_(state) {
        /* A start on a busy machine may find the new queue not yet
         * taking jobs; the script then stops what it started, and a
         * second start is made. */
        CommandResult r;
        for (int attempt = 0; attempt < 3 && !started_; attempt++) {
            r = Script("start");
            started_ = r.status == 0;
        }
        EXPECT_TRUE(started_) << r.output;
        for (std::istringstream in(r.output); std::getline(in, line_);)
            if (line_.rfind("KTX_CUPS_PORT=", 0) == 0) port = std::atoi(line_.c_str() + 14);
    }
    ~OwnCupsServer() { Script("stop"); }
    /* Kill - ends cupsd at once (SIGKILL, by its PID), as a server that
     * dies in the middle of a job. */
    void Kill() {
        int pid = std::atoi(ReadFile(state_ + "/cupsd.pid").c_str());
        if (pid > 0) kill(pid, SIGKILL);
    }
    /* Restart - cupsd again with the same configuration, on the same
     * port; its PID goes where the script's stop finds it. */
    bool Restart() {
        std::string cmd = "setsid /usr/sbin/cupsd -f -c " + state_ + "/etc/cupsd.conf -s " + state_ +
                          "/etc/cups-files.conf </dev/null >>" + state_ + "/log/cupsd.out 2>&1 & echo $! >" +
                          state_ + "/cupsd.pid";
        if (std::system(cmd.c_str()) != 0) return false;
        for (int i = 0; i < 200; i++) {
            if (RunCommand({"lpstat", "-h", "127.0.0.1:" + std::to_string(port), "-r"}).status == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    /* Receiving - the size of the largest file in cupsd's spool (a
     * request being received is written to its tmp folder). */
    long long Receiving() {
        long long most = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(state_ + "/spool", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec)) most = std::max<long long>(most, (long long)it->file_size(ec));
        return most;
    }
    CupsServer Server() const {
        CupsServer s;
        s.port = port;
        s.server = "127.0.0.1:" + std::to_string(port);
        s.spool = state_ + "/spool";
        s.queue = "KTXRAW";
        return s;
    }
    int port = 0;
    bool started_ = false;

private:
    CommandResult Script(const std::string &verb) {
        setenv("KTX_CUPS_STATE", state_.c_str(), 1);
        CommandResult r = RunCommand({std::string(KTX_SOURCE_DIR) + "/tools/cups-setup.sh", verb});
        unsetenv("KTX_CUPS_STATE");
        return r;
    }
    std::string state_, line_;
};

/* cupsd dies in the middle of a 16 MiB job: the port's box asks Retry;
 * Retry (again while the server is away) sends the whole job to the
 * server that came back, where it completes byte for byte; the part the
 * dead server had is no job. */
TEST_F(CupsIpp, CupsdStoppedMidJobAsksRetryAndNothingIsLost) {
    OwnCupsServer own(Dir + "/cups");
    ASSERT_TRUE(own.started_);
    ASSERT_NE(own.port, 0);
    const size_t size = 16u << 20;
    std::string name = UniqueName("midjob"), bytes = Bytes(size);
    ASSERT_NO_FATAL_FAILURE(InitIpp(own.port, "/printers/KTXRAW"));

    std::atomic<bool> restarted{false};
    std::thread killer([&] {
        /* Once 1 MiB of the request is in cupsd's spool (bounded by 20 s). */
        for (int i = 0; i < 2000 && own.Receiving() < (1 << 20); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        own.Kill();
        restarted = own.Restart();
    });
    RunResult r = Print({"--doc", name, "KTX1", Input("job.bin", bytes)}, "default retry\n");
    killer.join();
    ASSERT_TRUE(restarted);
    ASSERT_EQ(r.status, 0) << Describe(r);
    std::vector<std::string> boxes = Boxes(r);
    ASSERT_GE(boxes.size(), 1u) << r.out;
    const bool first = boxes[0].find("Could not send print data.  Retry or Cancel? -> Retry") != std::string::npos ||
                       boxes[0].find("The printer did not answer the print job.  Retry or Cancel? -> Retry") !=
                           std::string::npos;
    EXPECT_TRUE(first) << boxes[0];
    for (size_t i = 1; i < boxes.size(); i++)
        EXPECT_NE(boxes[i].find("Could not connect (127.0.0.1) port=" + std::to_string(own.port) +
                                ".  Retry or Cancel? -> Retry"),
                  std::string::npos)
            << boxes[i];

    CupsServer s = own.Server();
    CupsJob job;
    ASSERT_TRUE(WaitForCupsJob(s, name, kJobEndMs, &job)) << "no job " << name << " ended: " << job.state;
    EXPECT_EQ(job.state, "completed");
    EXPECT_TRUE(ReadFile(s.DataFile(job.id)) == bytes) << "the kept data file differs from the input";
    int named = 0;
    for (const CupsJob &j : CupsJobs(s, "all")) named += j.name == name;
    EXPECT_EQ(named, 1) << "the dead server's part became a job";
    std::cout << "figures: cupsd killed after 1 MiB of a 16 MiB job: " << boxes.size()
              << " box(es) answered Retry, job " << job.id << " " << job.state << "\n";
}

} // namespace
} // namespace e2e
