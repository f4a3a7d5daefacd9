/*
 * embedded_printer_test.cpp - the embedded LPR receiver, on its own and
 * as the printer of ktxspool print.
 *
 * The first group speaks RFC 1179 to the receiver directly and checks
 * each answer byte and what it stored.  The others run the ktxspool
 * binary: printing to the receiver inside the same process (--lpd), to
 * the receiver as a process of its own (the demo's way), to one that
 * takes only one queue, and a job deleted in the queue while it is sent.
 */
#include "e2e_support.h"

#include "tools/ktxspool/lpd_server.h"

#include <map>
#include <regex>
#include <thread>

namespace e2e {
namespace {

using ktxspool::LpdOptions;
using ktxspool::LpdServer;

/* ---- The receiver, byte by byte ----------------------------------------- */

struct ProtocolCase {
    const char *name;
    const char *onlyQueue;                  /* --queue; "" accepts any */
    std::string sent;                       /* everything the sender sends, at once */
    std::string answers;                    /* every byte the receiver answers */
    std::map<std::string, std::string> kept; /* files in the directory afterwards */
};

/* A row prints as its name (in test names and failure messages). */
void PrintTo(const ProtocolCase &row, std::ostream *os) { *os << row.name; }

using namespace std::string_literals;

const ProtocolCase kProtocolCases[] = {
    /* RFC 1179 5.2 command, 6.3 data file: one zero byte per step. */
    {"DataFile", "", "\x02Q\n\x03" "5 dfA001h\nhello\0"s, "\0\0\0"s, {{"dfA001h", "hello"}}},
    {"EmptyDataFile", "", "\x02Q\n\x03" "0 dfA002h\n\0"s, "\0\0\0"s, {{"dfA002h", ""}}},
    {"ControlThenData", "",
     "\x02Q\n\x02" "4 cfA003h\nHh\nP\0\x03" "2 dfA003h\nab\0"s, "\0\0\0\0\0"s,
     {{"cfA003h", "Hh\nP"}, {"dfA003h", "ab"}}},
    /* 6.1: abort forgets the files of the job. */
    {"AbortForgetsTheJob", "", "\x02Q\n\x03" "3 dfA004h\nabc\0\x01\n"s, "\0\0\0\0"s, {}},
    {"OnlyQueueAccepted", "ONLY", "\x02ONLY\n\x03" "1 dfA005h\nx\0"s, "\0\0\0"s, {{"dfA005h", "x"}}},
    {"OtherQueueRefused", "ONLY", "\x02OTHER\n"s, "\x01"s, {}},
    {"NameOutsideTheDirectory", "", "\x02Q\n\x03" "5 ../evil\n"s, "\0\x01"s, {}},
    {"CountNotANumber", "", "\x02Q\n\x03" "5x dfA006h\n"s, "\0\x01"s, {}},
    {"NoZeroAfterTheData", "", "\x02Q\n\x03" "5 dfA007h\nhelloX"s, "\0\0\x01"s, {}},
    {"EndInTheMiddleOfTheFile", "", "\x02Q\n\x03" "10 dfA008h\nabc"s, "\0\0"s, {}},
};

class ReceiverProtocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(ReceiverProtocol, AnswersEachStepAndKeepsOnlyWholeFiles) {
    const ProtocolCase &c = GetParam();
    char tmpl[] = "/tmp/ktxlpd.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    LpdServer server;
    LpdOptions o;
    o.dir = dir;
    o.queue = c.onlyQueue;
    std::string error;
    ASSERT_TRUE(server.Start(o, &error)) << error;

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)server.Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), (ssize_t)c.sent.size());
    shutdown(fd, SHUT_WR);
    std::string answers;
    char b[64];
    for (ssize_t n; (n = recv(fd, b, sizeof b, 0)) > 0;) answers.append(b, (size_t)n);
    close(fd);
    EXPECT_EQ(answers, c.answers);
    ASSERT_TRUE(server.WaitJobs(1, std::chrono::seconds(10)));
    server.Stop();

    std::map<std::string, std::string> kept;
    for (auto &e : fs::directory_iterator(dir))
        kept[e.path().filename().string()] = ReadFile(e.path().string());
    EXPECT_EQ(kept, c.kept);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Rfc1179, ReceiverProtocol, ::testing::ValuesIn(kProtocolCases),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- ktxspool print and the embedded printer ----------------------------- */

/* DataFiles - the data files in dir, by name. */
std::vector<std::string> DataFiles(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        if (n.rfind("dfA", 0) == 0) names.push_back(n);
    }
    return names;
}

/* GoneOut - the "N bytes had gone out" of a report; -1 if absent. */
long long GoneOut(const std::string &out) {
    std::smatch m;
    std::regex re("([0-9]+) bytes had gone out");
    return std::regex_search(out, m, re) ? std::stoll(m[1]) : -1;
}

/* FreePort - a loopback port that nothing listens on (just released). */
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

class EmbeddedPrinter : public ToolTest {};

TEST_F(EmbeddedPrinter, PrintsTheSampleIdenticallyAndLeavesThePortAsItWas) {
    /* The port points elsewhere; --lpd redirects it for the run only. */
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "192.0.2.7:9515"}));
    RunResult before = RunTool({"--machine", Machine, "ports", "--settings"});
    std::string registry = ReadFile(Machine + "/registry.reg");
    std::string sample = std::string(KTX_SOURCE_DIR) + "/docs/sample.txt";
    RunResult r = Print({"--lpd", Dir + "/got", "KTX1", sample});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(ReadFile(Machine + "/registry.reg"), registry);

    std::vector<std::string> got = DataFiles(Dir + "/got");
    ASSERT_EQ(got.size(), 1u) << r.out;
    EXPECT_TRUE(std::regex_match(got[0], std::regex("dfA[0-9]{3}KTXHOST"))) << got[0];
    EXPECT_EQ(ReadFile(Dir + "/got/" + got[0]), ReadFile(sample));
    EXPECT_EQ(LinesWith(r.out, "identical to " + sample).size(), 1u) << r.out;
    EXPECT_EQ(LinesWith(r.out, "the spool file was removed").size(), 1u) << r.out;
    EXPECT_EQ(RunTool({"--machine", Machine, "ports", "--settings"}).out, before.out);
}

/* A port given by node name has neither PrinterIP nor PortNo: after the
 * run they are absent again, not an empty address and "515". */
TEST_F(EmbeddedPrinter, ValuesThePortLackedAreAbsentAgainAfterTheRun) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "printsrv.test"}));
    std::string registry = ReadFile(Machine + "/registry.reg");
    ASSERT_EQ(registry.find("\"PortNo\""), std::string::npos) << registry;
    RunResult r = Print({"--lpd", Dir + "/got", "KTX1", Input("one.txt", "one line\n")});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(ReadFile(Machine + "/registry.reg"), registry);
}

/* The report shows the registry's texts safe for the terminal: a queue
 * name and a description with control characters (the system refuses to
 * send such a queue, and says so in a box). */
TEST_F(EmbeddedPrinter, TheReportShowsTheRegistrysTextsWithoutTheirControls) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:9", "--queue", "lp\x1b]0;x\x07"}));
    RunResult r = Print({"--lpd", Dir + "/got", "KTX1", Input("one.txt", "one line\n")});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_NE(r.out.find(", queue lp?]0;x? (time-out 60 s)"), std::string::npos) << r.out;
    size_t bad = FirstControl(r.out);
    EXPECT_EQ(bad, std::string::npos) << "byte " << (bad < r.out.size() ? (int)(unsigned char)r.out[bad] : 0)
                                      << " in:\n" << r.out;
}

/* The demo's way: the receiver as a process of its own. */
TEST_F(EmbeddedPrinter, ReceiverProcessStoresWhatPrintSent) {
    Child lpd = Spawn({"lpd", "--dir", Dir + "/got", "--port-file", Dir + "/port", "--jobs", "1"});
    ASSERT_GT(lpd.pid, 0);
    for (int i = 0; i < 500 && !fs::exists(Dir + "/port"); i++) usleep(10000);
    std::string port = ReadFile(Dir + "/port");
    ASSERT_FALSE(port.empty()) << "the receiver did not start";
    port.pop_back(); /* the line end */
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:" + port, "--computer-name", "DEMOPC"}));
    std::string file = Input("doc.bin", Bytes(70000));
    RunResult r = Print({"KTX1", file});
    RunResult l = Finish(lpd);
    ASSERT_EQ(r.status, 0) << Describe(r) << Describe(l);
    EXPECT_EQ(l.status, 0) << Describe(l);
    std::vector<std::string> got = DataFiles(Dir + "/got");
    ASSERT_EQ(got.size(), 1u) << l.out;
    EXPECT_TRUE(std::regex_match(got[0], std::regex("dfA[0-9]{3}DEMOPC"))) << got[0];
    EXPECT_EQ(ReadFile(Dir + "/got/" + got[0]), ReadFile(file));
    EXPECT_EQ(LinesWith(l.out, "70000 of 70000 bytes, stored as").size(), 1u) << l.out;
}

TEST_F(EmbeddedPrinter, ReceiverOfOneQueueRefusesAnother) {
    Child lpd = Spawn({"lpd", "--dir", Dir + "/got", "--port-file", Dir + "/port", "--queue",
                       "ONLY", "--jobs", "1"});
    for (int i = 0; i < 500 && !fs::exists(Dir + "/port"); i++) usleep(10000);
    std::string port = ReadFile(Dir + "/port");
    ASSERT_FALSE(port.empty());
    port.pop_back();
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:" + port, "--queue", "OTHER"}));
    RunResult r = Print({"KTX1", Input("doc.txt", "x")}, "answer cancel\n");
    RunResult l = Finish(lpd);
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(LinesWith(r.out, "message box").size(), 1u) << r.out;
    /* Refused at the receive-job command: the box names the queue. */
    EXPECT_EQ(LinesWith(r.out, "The printer refused the print job for queue \"OTHER\".").size(), 1u)
        << r.out;
    EXPECT_EQ(LinesWith(l.out, "refused queue OTHER").size(), 1u) << l.out;
    EXPECT_TRUE(DataFiles(Dir + "/got").empty());
}

/* An empty job goes out as it is ("0 dfA..."): a receiver that takes a
 * data file of 0 bytes keeps it, and the job counts as delivered (BSD
 * lpd, which refuses it, is in lpd_interop_test.cpp). */
TEST_F(EmbeddedPrinter, EmptyJobIsDeliveredToAReceiverThatTakesIt) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:1"}));
    RunResult r = Print({"--lpd", Dir + "/got", "KTX1", Input("empty.txt", "")});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_TRUE(LinesWith(r.out, "message box").empty()) << r.out;
    std::vector<std::string> got = DataFiles(Dir + "/got");
    ASSERT_EQ(got.size(), 1u) << r.out;
    EXPECT_EQ(ReadFile(Dir + "/got/" + got[0]), "");
}

/* A job that the person deletes in the queue while it is being sent stops
 * within one 512-byte block, without a message. */
TEST_F(EmbeddedPrinter, JobDeletedWhileSendingStopsWithinOneBlock) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:1"}));
    const long long after = 64 * 1024;
    RunResult r = Print({"--lpd", Dir + "/got", "--delete-after", std::to_string(after), "KTX1",
                         Input("big.bin", Bytes(1 << 20))});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_TRUE(LinesWith(r.out, "message box").empty()) << r.out;
    long long out = GoneOut(r.out);
    /* the command and the header, the blocks before the deletion, and at
     * most the one block of the turn in which it is seen */
    EXPECT_GE(out, after) << r.out;
    EXPECT_LE(out, after + 512 + 64) << r.out;
    EXPECT_TRUE(DataFiles(Dir + "/got").empty()) << "a cut job was kept";
}

/* Nobody at a terminal and no script: every box is answered Cancel and
 * the report says so; with a script, Retry makes a new attempt. */
TEST_F(EmbeddedPrinter, BoxesAreAnsweredByTheScriptOrCancelled) {
    ASSERT_NO_FATAL_FAILURE(Init({"--printer", "127.0.0.1:" + std::to_string(FreePort())}));
    std::string file = Input("doc.txt", "nobody listens\n");

    RunResult none = Print({"KTX1", file});
    EXPECT_EQ(none.status, 1) << Describe(none);
    EXPECT_EQ(LinesWith(none.out, "-> Cancel").size(), 1u) << none.out;
    EXPECT_EQ(LinesWith(none.out, "note: no script step for the box").size(), 1u) << none.out;

    RunResult retried = Print({"KTX1", file}, "answer retry\nanswer retry\nanswer cancel\n");
    EXPECT_EQ(retried.status, 1) << Describe(retried);
    EXPECT_EQ(LinesWith(retried.out, "Could not connect").size(), 3u) << retried.out;
    EXPECT_EQ(LinesWith(retried.out, "-> Retry").size(), 2u) << retried.out;
    EXPECT_TRUE(LinesWith(retried.out, "note:").empty()) << retried.out;
}

} // namespace
} // namespace e2e
