/*
 * lpd_interop_test.cpp - printing through ktxspool to the real BSD lpd.
 *
 * The peer is Debian's lpd on loopback, set up by tools/lpd-setup.sh
 * (queues TOUZYAUJAM208 and KTXSECOND).  The tests find its port in
 * $KTX_LPD_PORT, else in $KTX_LPD_STATE/port (default /tmp/ktx-lpd/port),
 * and its spool directories under $KTX_LPD_SPOOL (default /var/spool/lpd);
 * when it does not answer they are skipped.  lpd keeps each data file in
 * the queue's spool directory under the name it was sent by (dfA, three
 * digits, the computer name), so a test compares name and bytes.  Every
 * test gives its machine a computer name of its own, so that tests that
 * run at the same time never send the same file name.
 */
#include "e2e_support.h"

namespace e2e {
namespace {

/* StoredFiles - the data files lpd keeps for this host, by name. */
std::vector<std::string> StoredFiles(const std::string &queue, const std::string &host) {
    return MatchingFiles(LpdSpool(queue), "dfA[0-9]{3}" + host);
}

class LpdInterop : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        Port = LpdPort();
        if (!Port)
            GTEST_SKIP() << kNoLpd;
        /* A name of at most 15 characters that no other test uses. */
        static int counter = 0;
        Host = "E" + std::to_string(getpid() % 100000) + "T" + std::to_string(++counter) +
               ::testing::UnitTest::GetInstance()->current_test_info()->name()[0];
        for (const char *q : {"TOUZYAUJAM208", "KTXSECOND"})
            for (const std::string &n : StoredFiles(q, Host)) fs::remove(LpdSpool(q) + "/" + n);
    }
    void TearDown() override {
        /* lpd's copies of this test's files go too. */
        if (Port)
            for (const char *q : {"TOUZYAUJAM208", "KTXSECOND"})
                for (const std::string &n : StoredFiles(q, Host)) {
                    std::error_code ec;
                    fs::remove(LpdSpool(q) + "/" + n, ec);
                }
        ToolTest::TearDown();
    }
    int Port = 0;
    std::string Host;
};

struct DeliveryCase {
    const char *name;
    const char *queue;  /* nullptr: the port's default queue */
    size_t size;        /* 0 with sample: the shipped sample document */
    bool sample;
};

/* A row prints as its name (in test names and failure messages). */
void PrintTo(const DeliveryCase &row, std::ostream *os) { *os << row.name; }

class LpdDelivery : public LpdInterop, public ::testing::WithParamInterface<DeliveryCase> {};

/* The file that lpd stores is the file that was printed, byte for byte,
 * under dfA<number><computer name>, in the queue the port names. */
TEST_P(LpdDelivery, LpdStoresTheJobUnderItsNameByteForByte) {
    const DeliveryCase &c = GetParam();
    std::string queue = c.queue ? c.queue : "TOUZYAUJAM208";
    std::vector<std::string> init = {"--printer", "127.0.0.1:" + std::to_string(Port),
                                     "--computer-name", Host};
    if (c.queue) {
        init.push_back("--queue");
        init.push_back(c.queue);
    }
    ASSERT_NO_FATAL_FAILURE(Init(init));
    std::string file = c.sample ? std::string(KTX_SOURCE_DIR) + "/docs/sample.txt"
                                : Input("job.bin", Bytes(c.size));
    RunResult r = Print({"KTX1", file});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(LinesWith(r.out, "message box").empty()) << r.out;

    const char *acks = "answered the job command, the data file and its end with a zero byte each";
    EXPECT_NE(r.out.find(acks), std::string::npos) << r.out;

    /* A fresh machine's first job is number 1. */
    std::vector<std::string> stored = StoredFiles(queue, Host);
    ASSERT_EQ(stored, std::vector<std::string>{"dfA001" + Host})
        << "in " << LpdSpool(queue) << "\n" << r.out;
    EXPECT_EQ(ReadFile(LpdSpool(queue) + "/" + stored[0]), ReadFile(file));
    std::string other = queue == "KTXSECOND" ? "TOUZYAUJAM208" : "KTXSECOND";
    EXPECT_TRUE(StoredFiles(other, Host).empty()) << "the job went to the wrong queue";
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, LpdDelivery,
    ::testing::Values(DeliveryCase{"Sample", nullptr, 0, true},
                      DeliveryCase{"OneByteOverABlock", nullptr, 513, false},
                      DeliveryCase{"OneMiBAllByteValues", nullptr, 1 << 20, false},
                      DeliveryCase{"SecondQueue", "KTXSECOND", 3000, false}),
    [](const auto &info) { return std::string(info.param.name); });

/* BSD lpd takes no data file of 0 bytes: it answers 2 to the subcommand
 * that announces "0 dfA...", and keeps nothing.  The system announces the
 * empty job as it is; the refusal of an empty job ends it with an OK box
 * that says so (a Retry would be refused again), one job number spent. */
TEST_F(LpdInterop, EmptyJobIsRefusedByLpdAndNothingIsStored) {
    ASSERT_NO_FATAL_FAILURE(
        Init({"--printer", "127.0.0.1:" + std::to_string(Port), "--computer-name", Host}));
    std::string counter = Machine + "/C/KTXSPOOL/KTXJOB.NUM";
    WriteFile(counter, "041");
    std::string file = Input("empty.txt", "");
    RunResult r = Print({"KTX1", file}, "answer ok\n");
    EXPECT_EQ(r.status, 1) << Describe(r);
    std::vector<std::string> boxes = LinesWith(r.out, "message box \"Orvint Mirandel(LPR)\"");
    ASSERT_EQ(boxes.size(), 1u) << r.out;
    EXPECT_NE(boxes[0].find("The printer does not take an empty print job.  Nothing was printed. -> OK"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("not delivered"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the spool file was removed"), std::string::npos) << r.out;
    EXPECT_TRUE(StoredFiles("TOUZYAUJAM208", Host).empty());
    EXPECT_TRUE(LinesWith(r.out, "note:").empty()) << r.out;
    EXPECT_EQ(ReadFile(counter), "042");
}

/* A queue name with a byte that would end the receive-job command or add
 * an operand to it (here a second command, lpd's remove-jobs, after a
 * line feed; or a second queue after a space) never reaches lpd: the box
 * says why, nothing goes out, and no job number is spent. */
TEST_F(LpdInterop, QueueNameThatWouldChangeTheCommandIsNeverSent) {
    const char *queues[] = {"TOUZYAUJAM208\n\x05TOUZYAUJAM208 root", "TOUZYAUJAM208 KTXSECOND"};
    for (const char *queue : queues) {
        SCOPED_TRACE(queue);
        fs::remove_all(Machine);
        ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:" + std::to_string(Port), "--queue", queue,
                                      "--computer-name", Host}));
        std::string counter = Machine + "/C/KTXSPOOL/KTXJOB.NUM";
        WriteFile(counter, "041");
        RunResult r = Print({"KTX1", Input("job.txt", "never sent\n")}, "answer cancel\n");
        EXPECT_EQ(r.status, 1) << Describe(r);
        std::vector<std::string> boxes = LinesWith(r.out, "message box \"Orvint Mirandel(LPR)\"");
        ASSERT_EQ(boxes.size(), 1u) << r.out;
        EXPECT_NE(boxes[0].find("The queue name holds a space or a control character and cannot be sent "
                                "to the printer.  Retry or Cancel? -> Cancel"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("; 0 bytes had gone out"), std::string::npos) << r.out;
        EXPECT_TRUE(StoredFiles("TOUZYAUJAM208", Host).empty());
        EXPECT_TRUE(StoredFiles("KTXSECOND", Host).empty());
        EXPECT_EQ(ReadFile(counter), "041");
    }
}

/* Two jobs of one machine carry two job numbers: lpd keeps both files. */
TEST_F(LpdInterop, TwoJobsGetTwoNumbersAndBothArrive) {
    ASSERT_NO_FATAL_FAILURE(
        Init({"--printer", "127.0.0.1:" + std::to_string(Port), "--computer-name", Host}));
    std::string a = Input("a.txt", "first job\n"), b = Input("b.txt", Bytes(5000));
    RunResult r = Print({"KTX1", a, b});
    ASSERT_EQ(r.status, 0) << Describe(r);
    std::vector<std::string> stored = StoredFiles("TOUZYAUJAM208", Host);
    ASSERT_EQ(stored, (std::vector<std::string>{"dfA001" + Host, "dfA002" + Host})) << r.out;
    std::set<std::string> got = {ReadFile(LpdSpool("TOUZYAUJAM208") + "/" + stored[0]),
                                 ReadFile(LpdSpool("TOUZYAUJAM208") + "/" + stored[1])};
    EXPECT_EQ(got, (std::set<std::string>{ReadFile(a), ReadFile(b)}));
}

/* lpd answers 01 to a queue it does not have: the job fails, the system
 * tells the person in a box of its LPR caption that names the queue, and
 * nothing is stored. */
TEST_F(LpdInterop, UnknownQueueIsRefusedWithAMessage) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:" + std::to_string(Port), "--queue",
                                  "NOSUCHQUEUE", "--computer-name", Host}));
    std::string file = Input("job.txt", "refused\n");
    RunResult r = Print({"KTX1", file}, "answer cancel\n");
    EXPECT_EQ(r.status, 1) << Describe(r);
    std::vector<std::string> boxes = LinesWith(r.out, "message box \"Orvint Mirandel(LPR)\"");
    ASSERT_EQ(boxes.size(), 1u) << r.out;
    /* Refused at the receive-job command: the box names the queue. */
    EXPECT_NE(boxes[0].find("The printer refused the print job for queue \"NOSUCHQUEUE\".  Retry or "
                            "Cancel? -> Cancel"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("not delivered"), std::string::npos) << r.out;
    EXPECT_TRUE(StoredFiles("TOUZYAUJAM208", Host).empty());
    EXPECT_TRUE(LinesWith(r.out, "note:").empty()) << r.out;
}

} // namespace
} // namespace e2e
