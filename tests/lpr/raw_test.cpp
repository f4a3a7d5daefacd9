/*
 * raw_test.cpp - a raw port ("Protocol" 2) printed through the monitor
 * table to a raw receiver on loopback: the job's bytes alone on the
 * wire, the end of the sending side, the wait for the printer to close
 * (moved by the platform's clock, never waited for), and the boxes of a
 * connection refused, cut in the middle of the job, or never closed.
 */
#include <filesystem>

#include "lpr_support.h"
#include "raw_printer.h"
#include "lpr/lpr.h"

namespace {

const std::string kCutPrefix = "The printer stopped taking print data after ";
std::string NotClosedText(size_t size) {
    return "The printer took all " + std::to_string(size) +
           " bytes of print data but did not end the connection, so the job may not be printed.  Retry or Cancel?";
}
std::string ResetText(size_t size) {
    return "The printer took all " + std::to_string(size) +
           " bytes of print data but then broke the connection, so the job may not be printed.  Retry or Cancel?";
}

std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 13 + i / 509);
    return s;
}

class RawTest : public LprTest {
protected:
    /* Start - KTX1 a raw port at the receiver, with the extra values. */
    void Start(std::vector<PortValue> extra = {}, const std::string &timeOut = "60") {
        std::vector<PortValue> values = {{"PrinterIP", "127.0.0.1"},
                                         {"PortNo", std::to_string(Receiver.Port())},
                                         {"QueueName", "lp"},
                                         {"TimeOut", timeOut},
                                         {"ResolveIP", DWORD(0)},
                                         {"Protocol", DWORD(PORT_PROTOCOL_RAW)}};
        for (const PortValue &v : extra) values.push_back(v);
        WritePortKey("KTX1", values);
        ASSERT_TRUE(StartMonitor());
    }
    RawReceiver Receiver;
};

/* The printer gets the job's bytes and nothing else, then the end of the
 * connection; no job number is taken.  A queue name that the LPR
 * command could not carry and the RFC 1179 options change nothing. */
TEST_F(RawTest, SendsTheJobAloneThenEndsTheConnection) {
    struct Row {
        const char *port;
        size_t size;
        std::vector<PortValue> extra;
    };
    const Row rows[] = {
        {"KTXEMPTY", 0, {}},
        {"KTXBLOCK", 513, {}},
        {"KTXPIECES", 2 * 64 * 1024, {}},
        {"KTXOPTIONS", 3000, {{"ControlFile", DWORD(1)}, {"QueueName", "l p\n"}}},
    };
    for (const Row &row : rows) {
        WritePortKey(row.port, {{"PrinterIP", "127.0.0.1"}, {"PortNo", std::to_string(Receiver.Port())},
                                {"Protocol", DWORD(PORT_PROTOCOL_RAW)}});
        WritePortKey(row.port, row.extra);
    }
    ASSERT_TRUE(StartMonitor());
    DWORD id = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.port);
        std::string data = Pattern(row.size);
        long long before = sim::BytesSent();

        EXPECT_TRUE(Print(row.port, data, "P1", ++id));

        auto c = Receiver.Jobs(id);
        ASSERT_EQ(c.size(), id);
        EXPECT_EQ(c.back().data, data);
        EXPECT_TRUE(c.back().ended);
        EXPECT_EQ(sim::BytesSent() - before, (long long)row.size);
    }
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(SpoolFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(JobNumberHost()));
    EXPECT_EQ(sim::LiveSockets(), 0);
    EXPECT_EQ(sim::WSAStartupCalls(), sim::WSACleanupCalls());
}

/* Without PortNo a raw port connects to 9100; what the printer says back
 * before it closes is read and dropped. */
TEST_F(RawTest, WithoutPortNoConnectsTo9100AndDropsTheAnswer) {
    sim::MapAddress("10.0.0.9", "127.0.0.1", 9100, Receiver.Port());
    RawBehaviour b;
    b.answer = std::string(5000, '@');
    Receiver.Script({b});
    WritePortKey("KTX1", {{"PrinterIP", "10.0.0.9"}, {"Protocol", DWORD(PORT_PROTOCOL_RAW)}});
    ASSERT_TRUE(StartMonitor());

    EXPECT_TRUE(Print("KTX1", "job"));

    EXPECT_EQ(sim::Connects(), std::vector<std::string>{"10.0.0.9:9100"});
    EXPECT_EQ(Receiver.Jobs(1)[0].data, "job");
    EXPECT_TRUE(Boxes().empty());
}

/* A refused connection asks Retry with the connect box naming 9100 (the
 * port taken for an empty PortNo); Retry connects again. */
TEST_F(RawTest, RefusedConnectionAsksRetryNamingTheRawPort) {
    int closed = ClosedPort();
    sim::MapAddress("10.0.0.9", "127.0.0.1", 9100, closed);
    WritePortKey("KTX1", {{"PrinterIP", "10.0.0.9"}, {"PortNo", ""}, {"Protocol", DWORD(PORT_PROTOCOL_RAW)}});
    ASSERT_TRUE(StartMonitor());
    sim::AnswerMessageBoxes({IDRETRY, IDCANCEL});

    EXPECT_FALSE(Print("KTX1", "job"));

    EXPECT_EQ(Boxes(), std::vector<std::string>(2, ConnectMessage("", "10.0.0.9", "9100")));
    EXPECT_EQ(sim::Connects().size(), 2u);
}

/* A printer that resets the connection in the middle of the job: the box
 * says how many of the job's bytes were sent, and Retry sends the whole
 * job again from its first byte. */
TEST_F(RawTest, ResetMidJobNamesTheBytesSentAndRetrySendsAllAgain) {
    /* More than the system's send buffer and the receiver's window hold. */
    const size_t size = 12 << 20;
    RawBehaviour cut;
    cut.resetAfter = 100000;
    /* The system has filled the connection and waits in a send. */
    cut.beforeReset = [] { WaitHookRuns(3); };
    Receiver.Script({cut});
    Start();
    sim::AnswerMessageBoxes({IDRETRY});
    std::string data = Pattern(size);

    EXPECT_TRUE(Print("KTX1", data));

    auto c = Receiver.Jobs(2);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_TRUE(c[0].data == data.substr(0, 100000)) << c[0].data.size();
    EXPECT_TRUE(c[1].data == data) << c[1].data.size();
    std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    std::string tail = " of the " + std::to_string(size) + " bytes were sent.  Retry or Cancel?";
    ASSERT_EQ(boxes[0].rfind(kCutPrefix, 0), 0u) << boxes[0];
    ASSERT_GT(boxes[0].size(), kCutPrefix.size() + tail.size());
    EXPECT_EQ(boxes[0].substr(boxes[0].size() - tail.size()), tail) << boxes[0];
    unsigned long long sent = std::stoull(boxes[0].substr(kCutPrefix.size()));
    EXPECT_GE(sent, 100000u);
    EXPECT_LT(sent, size);
}

/* A printer that takes the job but never closes: the wait ends at the
 * port's time-out with its box; Cancel ends the delivery, Retry sends the
 * job again. */
TEST_F(RawTest, PrinterThatNeverClosesEndsAtTheTimeOut) {
    RawBehaviour hold;
    hold.end = RawEnd::Hold;
    Receiver.Script({hold});
    Start({}, "30");
    /* The receiver lets the held connection go while the box is up, so
     * that it takes the Retry's. */
    sim::ui::ExpectMessageBox(NotClosedText(3));
    sim::ui::Inspect([this](HWND) { Receiver.Release(); });
    sim::ui::Answer(IDRETRY);
    std::thread mover([] {
        WaitHookRuns(3);
        sim::AdvanceClock(29000);
        WaitHookRuns(3);
        sim::AdvanceClock(1000);
    });

    EXPECT_TRUE(Print("KTX1", "job"));
    mover.join();

    auto c = Receiver.Jobs(2);
    EXPECT_EQ(c[0].data, "job");
    EXPECT_TRUE(c[0].ended);
    EXPECT_EQ(c[1].data, "job");
    EXPECT_EQ(Boxes(), std::vector<std::string>{NotClosedText(3)});
    EXPECT_EQ(sim::BlockingCallsCancelled(), 1);
}

/* A printer that keeps sending status after the job and never closes
 * still ends at the time-out, not at its first silence. */
TEST_F(RawTest, PrinterThatKeepsAnsweringEndsAtTheTimeOut) {
    RawBehaviour chatter;
    chatter.end = RawEnd::Chatter;
    Receiver.Script({chatter});
    Start();
    sim::ui::ExpectMessageBox(NotClosedText(3));
    sim::ui::Inspect([this](HWND) { Receiver.Release(); });
    sim::ui::Answer(IDCANCEL);
    std::thread mover([] {
        WaitHookRuns(20);
        sim::AdvanceClock(60000);
    });

    EXPECT_FALSE(Print("KTX1", "job"));
    mover.join();
    EXPECT_EQ(Receiver.Jobs(1)[0].data, "job");
    EXPECT_EQ(Boxes(), std::vector<std::string>{NotClosedText(3)});
}

/* A printer that resets instead of closing once it has the job may have
 * dropped it: a Retry box says so. */
TEST_F(RawTest, ResetAfterTheWholeJobAsksRetry) {
    RawBehaviour reset;
    reset.end = RawEnd::Reset;
    Receiver.Script({reset});
    Start();
    sim::AnswerMessageBoxes({IDCANCEL});

    EXPECT_FALSE(Print("KTX1", Pattern(2000)));

    EXPECT_EQ(Receiver.Jobs(1)[0].data, Pattern(2000));
    EXPECT_EQ(Boxes(), std::vector<std::string>{ResetText(2000)});
    EXPECT_TRUE(SpoolFiles().empty());
}

/* The job deleted in the queue while it goes out stops within one block
 * and resets the connection, so that the printer does not take the part
 * for a whole job; while the system waits for the printer to close, the
 * wait is cut.  Both end silently. */
TEST_F(RawTest, JobDeletedStopsSilently) {
    RawBehaviour hold;
    hold.end = RawEnd::Hold;
    Receiver.Script({RawBehaviour(), hold});
    Start();
    std::string data = Pattern(10 * 512);
    long long start = sim::BytesSent();
    sim::SetGetJobHook([&](const std::string &printer, DWORD id, int) {
        if (sim::BytesSent() - start >= 2 * 512) sim::OrJobStatus(printer, id, JOB_STATUS_DELETING);
    });
    EXPECT_FALSE(Print("KTX1", data));
    sim::SetGetJobHook(nullptr);
    EXPECT_EQ(Receiver.Jobs(1)[0].data, data.substr(0, 3 * 512));
    EXPECT_TRUE(Receiver.Jobs(1)[0].reset);
    EXPECT_FALSE(Receiver.Jobs(1)[0].ended);

    std::thread deleter([] {
        WaitHookRuns(3);
        sim::OrJobStatus("P1", 2, JOB_STATUS_DELETING);
    });
    EXPECT_FALSE(Print("KTX1", "job", "P1", 2));
    deleter.join();
    Receiver.Release();
    EXPECT_EQ(Receiver.Jobs(2)[1].data, "job");
    EXPECT_TRUE(Boxes().empty());
}

/* A spool file that cannot be read to its end (here its second 64 KiB
 * piece) is no whole job: the connection is reset after the first piece
 * (a close would tell the printer the job is complete, and it would
 * print the part), and a Retry box says how far it got; the Retry sends
 * it all. */
TEST_F(RawTest, UnreadableSpoolFileResetsTheConnectionAndAsksRetry) {
    Start();
    std::string data = Pattern(200000);
    sim::ArmFault("ReadFile", 2);
    sim::AnswerMessageBoxes({IDRETRY});

    EXPECT_TRUE(Print("KTX1", data));

    auto c = Receiver.Jobs(2);
    ASSERT_EQ(c.size(), 2u);
    /* The reset drops what the connection still held, so the printer has
     * at most the first piece. */
    EXPECT_LE(c[0].data.size(), 65536u);
    EXPECT_TRUE(c[0].data == data.substr(0, c[0].data.size()));
    EXPECT_TRUE(c[0].reset);
    EXPECT_EQ(c[1].data.size(), data.size());
    EXPECT_TRUE(c[1].data == data);
    EXPECT_TRUE(c[1].ended);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"The print data file could not be read to its end: 65536 of its 200000 "
                                                "bytes were sent, and the printer was told that the job broke off.  "
                                                "Retry or Cancel?"});
}

/* The end of the job cannot be sent (shutdown fails): the connection is
 * reset, not closed, and a Retry box follows; the Retry prints it. */
TEST_F(RawTest, FailedEndOfTheJobResetsTheConnectionAndAsksRetry) {
    Start();
    sim::ArmFault("shutdown", 1);
    sim::AnswerMessageBoxes({IDRETRY});

    EXPECT_TRUE(Print("KTX1", "job"));

    auto c = Receiver.Jobs(2);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_TRUE(c[0].reset);
    EXPECT_FALSE(c[0].ended);
    EXPECT_EQ(c[1].data, "job");
    EXPECT_TRUE(c[1].ended);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kCutPrefix + "3 of the 3 bytes were sent.  Retry or Cancel?"});
}

/* An LPR port is untouched by the raw path: the exchange of RFC 1179. */
TEST_F(RawTest, ProtocolOneIsTheLprExchange) {
    LprReceiver lpd;
    WritePortKey("KTX2", {{"PrinterIP", "127.0.0.1"}, {"PortNo", std::to_string(lpd.Port())},
                          {"QueueName", "lp"}, {"Protocol", DWORD(PORT_PROTOCOL_LPR)}});
    ASSERT_TRUE(StartMonitor());

    EXPECT_TRUE(Print("KTX2", "job"));

    auto c = lpd.Jobs(1);
    EXPECT_EQ(c[0].command, "\x02" "lp\n");
    EXPECT_EQ(c[0].data, "job");
    EXPECT_EQ(c[0].trailer, "\0"s);
}

} // namespace
