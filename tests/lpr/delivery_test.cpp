/*
 * delivery_test.cpp - an LPR job printed through the monitor table to a
 * receiver on loopback: the bytes on the wire, every outcome of the
 * submission with its message, Retry, a job deleted while it is sent,
 * and the watchdog (moved by the platform's clock, never waited for).
 */
#include <filesystem>
#include <set>

#include "lpr_support.h"
#include "lpr/lpr.h"

namespace fs = std::filesystem;

namespace {

constexpr UINT kStopBox = MB_ICONHAND | MB_SETFOREGROUND;
const std::string kCaption = "Orvint Mirandel(LPR)";
const std::string kAckText = "Could not receive ack.  Retry or Cancel?";
const std::string kSendText = "Could not send print data.  Retry or Cancel?";
const std::string kRefusedText = "The printer refused the print job for queue \"lp\".  Retry or Cancel?";
const std::string kRefusedDataText = "The printer refused the print data after receiving it.  Retry or Cancel?";
const std::string kRefusedEmptyText = "The printer does not take an empty print job.  Nothing was printed.";
const std::string kUnsafeQueueText =
    "The queue name holds a space or a control character and cannot be sent to the printer.  Retry or Cancel?";
std::string RefusedDataFileText(unsigned long long size) {
    return "The printer refused to take " + std::to_string(size) + " bytes of print data.  Retry or Cancel?";
}

std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 7 + i / 251);
    return s;
}

class DeliveryTest : public LprTest {
protected:
    /* Start - one port KTX1 pointing at the receiver, and the monitor. */
    void Start(PortSettings s = PortSettings()) {
        if (s.portNo.empty()) s.portNo = std::to_string(Receiver.Port());
        AddPort("KTX1", s);
        ASSERT_TRUE(StartMonitor());
    }
public:
    /* SpoolPath - the host path of the job's spool file ("" when none). */
    std::string SpoolPath() {
        auto files = SpoolFiles();
        return files.empty() ? "" : SpoolDirHost() + "/" + files[0];
    }

protected:
    LprReceiver Receiver;
};

/* A correct printer gets exactly the exchange: the command, the data-file
 * subcommand with size, number and host name, the bytes and a zero. */
TEST_F(DeliveryTest, SendsTheExchangeByteForByte) {
    sim::SetComputerName("PC1");
    WriteHostFile(JobNumberHost(), "007");
    Start();
    std::string data = Pattern(1234);

    EXPECT_TRUE(Print("KTX1", data));

    ASSERT_TRUE(Receiver.WaitConnections(1));
    auto c = Receiver.Connections()[0];
    EXPECT_EQ(c.command, "\x02" "lp\n");                 // step 1: RFC 1179 5.2
    EXPECT_EQ(c.subcommand, "\x03" "1234 dfA007PC1\n");  // step 3: RFC 1179 6.3
    EXPECT_EQ(c.data, data);                              // step 5
    EXPECT_EQ(c.trailer, "\0"s);                          // step 6
    EXPECT_TRUE(c.complete);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(SpoolFiles().empty());
    EXPECT_EQ(ReadHostFile(JobNumberHost()), "008");
    auto log = sim::SetJobLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, 7u); // JOB_CONTROL_LAST_PAGE_EJECTED
    EXPECT_EQ(sim::WSAStartupCalls(), sim::WSACleanupCalls());
}

/* The file goes out in sends of 512 bytes and a last shorter one, each
 * preceded by one status query, then the zero byte.  The status queries
 * (GetJobA) see how many bytes the system had sent before each block. */
TEST_F(DeliveryTest, SendsBlocksOf512ThenTheZeroByte) {
    struct Row {
        size_t size;
        const char *subcommand;
    };
    const Row rows[] = {{0, "\x03" "0 dfA001KTXHOST\n"},
                        {1, "\x03" "1 dfA002KTXHOST\n"},
                        {512, "\x03" "512 dfA003KTXHOST\n"},
                        {513, "\x03" "513 dfA004KTXHOST\n"},
                        {1031, "\x03" "1031 dfA005KTXHOST\n"}};
    Start();
    WriteHostFile(JobNumberHost(), "001");
    for (size_t r = 0; r < sizeof rows / sizeof rows[0]; r++) {
        const Row &row = rows[r];
        SCOPED_TRACE(row.size);
        std::mutex mu;
        std::set<long long> seen;
        long long start = sim::BytesSent();
        sim::SetGetJobHook([&](const std::string &, DWORD, int) {
            std::lock_guard<std::mutex> lock(mu);
            seen.insert(sim::BytesSent() - start);
        });
        std::string data = Pattern(row.size);
        EXPECT_TRUE(Print("KTX1", data, "P1", (DWORD)(r + 1)));
        sim::SetGetJobHook(nullptr);

        ASSERT_TRUE(Receiver.WaitConnections(r + 1));
        auto c = Receiver.Connections()[r];
        EXPECT_EQ(c.subcommand, row.subcommand);
        EXPECT_EQ(c.data, data);
        EXPECT_EQ(c.trailer, "\0"s);
        long long base = (long long)(c.command.size() + c.subcommand.size());
        EXPECT_EQ(sim::BytesSent() - start, base + (long long)row.size + 1);
        /* One query before each block, at base + 512 k; none in between. */
        std::set<long long> inData, want;
        for (long long v : seen)
            if (v >= base && v <= base + (long long)row.size && (row.size > 0 || v > base)) inData.insert(v);
        for (size_t k = 0; k * 512 < row.size; k++) want.insert(base + (long long)(k * 512));
        EXPECT_EQ(inData, want);
    }
}

/* A send that takes fewer bytes than given is continued: nothing is lost. */
TEST_F(DeliveryTest, ShortSendsAreContinued) {
    Start();
    std::string data = Pattern(2000);
    sim::LimitSends(3);

    EXPECT_TRUE(Print("KTX1", data));

    ASSERT_TRUE(Receiver.WaitConnections(1));
    auto c = Receiver.Connections()[0];
    EXPECT_EQ(c.command, "\x02" "lp\n");
    EXPECT_EQ(c.subcommand, "\x03" "2000 dfA001KTXHOST\n");
    EXPECT_EQ(c.data, data);
    EXPECT_EQ(c.trailer, "\0"s);
}

/* The host name of the data file: the computer name when it fits 15
 * characters, else "MyComputer". */
TEST_F(DeliveryTest, HostNameOfTheDataFile) {
    struct Row {
        const char *name;
        bool fail;
        const char *expect;
    };
    const Row rows[] = {{"PC1", false, "PC1"},
                        {"ABCDEFGHIJKLMNO", false, "ABCDEFGHIJKLMNO"},
                        {"ABCDEFGHIJKLMNOP", false, "MyComputer"},
                        {"PC1", true, "MyComputer"},
                        /* A name that would end or split the subcommand. */
                        {"MY PC", false, "MyComputer"},
                        {"PC\n\x05lp", false, "MyComputer"},
                        {"PC\x7f", false, "MyComputer"},
                        {"B\xdcRO", false, "B\xdcRO"}};
    Start();
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.fail ? " failing" : ""));
        sim::SetComputerName(row.name);
        if (row.fail) sim::ArmFault("GetComputerNameA", 1, true);
        EXPECT_TRUE(Print("KTX1", "x", "P1", (DWORD)++n));
        sim::DisarmFault("GetComputerNameA");
        ASSERT_TRUE(Receiver.WaitConnections(n));
        std::string sub = Receiver.Connections()[n - 1].subcommand;
        EXPECT_EQ(sub.substr(sub.find("dfA") + 6), std::string(row.expect) + "\n");
    }
}

/* ---- Outcomes and their messages ---------------------------------------- */

struct OutcomeCase {
    const char *name;
    std::function<void(DeliveryTest &, PortSettings &, std::vector<Behaviour> &)> arrange;
    std::vector<std::string> texts; /* any one of them is right */
    bool retryBox;
};

/* A row prints as its name (in test names and failure messages). */
void PrintTo(const OutcomeCase &row, std::ostream *os) { *os << row.name; }

class OutcomeTest : public DeliveryTest, public ::testing::WithParamInterface<OutcomeCase> {};

/* Every failure of the submission ends in its message, with Retry where a
 * second try may cure it; EndDocPort then reports failure and the spool
 * file is gone. */
TEST_P(OutcomeTest, ShowsItsMessage) {
    const OutcomeCase &oc = GetParam();
    PortSettings s;
    std::vector<Behaviour> script;
    s.portNo = std::to_string(Receiver.Port());
    oc.arrange(*this, s, script);
    Receiver.Script(script);
    Start(s);
    if (std::string(oc.name) == "NoWinsock") sim::ArmFault("WSAStartup", 1);
    if (std::string(oc.name) == "NoSocket") sim::ArmFault("socket", 1);
    if (std::string(oc.name) == "NoTimer") sim::ArmFault("SetTimer", 1);
    if (std::string(oc.name) == "SendFails") sim::ArmFault("send", 1);
    sim::AnswerMessageBoxes({oc.retryBox ? IDCANCEL : IDOK});

    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Print("KTX1", Pattern(5000)));

    auto boxes = sim::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    std::vector<std::string> texts = oc.texts;
    if (texts.empty()) texts.push_back(ConnectMessage("", "127.0.0.1", s.portNo));
    bool known = false;
    for (const auto &t : texts) known = known || boxes[0].text == t;
    EXPECT_TRUE(known) << boxes[0].text;
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].owner, (HWND)NULL);
    EXPECT_EQ(boxes[0].style, (oc.retryBox ? (UINT)MB_RETRYCANCEL : (UINT)MB_OK) | kStopBox);
    EXPECT_EQ(sim::MessageBeeps(), std::vector<UINT>{0});
    EXPECT_TRUE(SpoolFiles().empty());
    if (std::string(oc.name) == "NoWinsock") {
        EXPECT_EQ(sim::WSACleanupCalls(), 0);
    }
}

std::string ResizeSpoolFile(DeliveryTest &, uintmax_t size);

INSTANTIATE_TEST_SUITE_P(
    Submission, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"BothAddressesEmpty",
                    [](DeliveryTest &, PortSettings &s, std::vector<Behaviour> &) { s.ip = ""; },
                    {"Please enter the valid Node Name or IP Address."}, false},
        OutcomeCase{"NoAddress",
                    [](DeliveryTest &, PortSettings &s, std::vector<Behaviour> &) { s.ip = "no-such-printer"; },
                    {"Destination address is not existing."}, false},
        OutcomeCase{"ConnectRefused",
                    [](DeliveryTest &, PortSettings &s, std::vector<Behaviour> &) {
                        s.portNo = std::to_string(ClosedPort());
                    },
                    {}, true},
        OutcomeCase{"PortNotANumber",
                    [](DeliveryTest &, PortSettings &s, std::vector<Behaviour> &) { s.portNo = "abc"; },
                    {ConnectMessage("", "127.0.0.1", "abc")}, true},
        OutcomeCase{"SendFails", [](DeliveryTest &, PortSettings &, std::vector<Behaviour> &) {}, {kSendText},
                    true},
        OutcomeCase{"TwoBytesAnswer",
                    [](DeliveryTest &, PortSettings &, std::vector<Behaviour> &b) {
                        b.resize(1);
                        b[0].answer2 = "\0\0"s;
                    },
                    {kAckText}, true},
        OutcomeCase{"ClosedInTheMiddleOfTheFile",
                    [](DeliveryTest &, PortSettings &, std::vector<Behaviour> &b) {
                        b.resize(1);
                        b[0].closeAfterData = 1000;
                    },
                    {kAckText, kSendText}, true},
        OutcomeCase{"RefusesTheQueue",
                    [](DeliveryTest &, PortSettings &, std::vector<Behaviour> &b) {
                        b.resize(1);
                        b[0].answer2 = "\x01"s;
                    },
                    {kRefusedText}, true},
        OutcomeCase{"RefusesTheDataFile",
                    [](DeliveryTest &, PortSettings &, std::vector<Behaviour> &b) {
                        b.resize(1);
                        b[0].answer4 = "\x02"s;
                    },
                    {RefusedDataFileText(5000)}, true},
        OutcomeCase{"RefusesTheData",
                    [](DeliveryTest &, PortSettings &, std::vector<Behaviour> &b) {
                        b.resize(1);
                        b[0].answer7 = "\x01"s;
                    },
                    {kRefusedDataText}, true},
        OutcomeCase{"QueueNameThatWouldChangeTheCommand",
                    [](DeliveryTest &, PortSettings &s, std::vector<Behaviour> &) { s.queue = "lp\n\x05" "evil other"; },
                    {kUnsafeQueueText}, true},
        OutcomeCase{"NoWinsock", [](DeliveryTest &, PortSettings &, std::vector<Behaviour> &) {},
                    {"Could not load Windows Sockets Dll."}, false},
        OutcomeCase{"NoSocket", [](DeliveryTest &, PortSettings &, std::vector<Behaviour> &) {},
                    {"Could not create socket."}, false},
        OutcomeCase{"NoSpoolFile",
                    [](DeliveryTest &t, PortSettings &, std::vector<Behaviour> &b) {
                        b.resize(1);
                        b[0].beforeAnswer = [&t](int step) {
                            if (step == 2) ResizeSpoolFile(t, (uintmax_t)-1);
                        };
                    },
                    {"Could not open print data file."}, false},
        OutcomeCase{"FileOf4GiB",
                    [](DeliveryTest &t, PortSettings &, std::vector<Behaviour> &b) {
                        b.resize(1);
                        b[0].beforeAnswer = [&t](int step) {
                            if (step == 2) ResizeSpoolFile(t, 4294967296ull);
                        };
                    },
                    {"Print data is too large to print."}, false},
        OutcomeCase{"NoTimer", [](DeliveryTest &, PortSettings &, std::vector<Behaviour> &) {},
                    {"Could not print."}, false}),
    [](const ::testing::TestParamInfo<OutcomeCase> &info) { return std::string(info.param.name); });

/* ResizeSpoolFile - the job's spool file made this long, or removed for
 * (uintmax_t)-1; runs on the receiver's thread while the system waits. */
std::string ResizeSpoolFile(DeliveryTest &t, uintmax_t size) {
    std::string path = t.SpoolPath();
    EXPECT_FALSE(path.empty());
    if (size == (uintmax_t)-1)
        fs::remove(path);
    else
        fs::resize_file(path, size);
    return path;
}

/* The connect message names the settings: node name, (IP) and port. */
TEST_F(DeliveryTest, ConnectMessageNamesTheSettings) {
    sim::AddHost("printsrv", "127.0.0.1");
    std::string port = std::to_string(ClosedPort());
    PortSettings s;
    s.ip = "";
    s.addr = "printsrv";
    s.portNo = port;
    Start(s);
    sim::AnswerMessageBoxes({IDCANCEL});

    EXPECT_FALSE(Print("KTX1", "x"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{ConnectMessage("printsrv", "", port)});
}

/* The longest settings still make the whole connect message. */
TEST_F(DeliveryTest, ConnectMessageOfTheLongestSettingsIsWhole) {
    std::string addr(32, 'n');
    std::string portNo = std::to_string(ClosedPort()) + std::string(259 - 5, ' ');
    portNo.resize(259, ' ');
    sim::AddHost(addr.substr(0, 15), "127.0.0.1");
    std::string ip(32, 'i'); /* resolves neither whole nor cut */
    PortSettings s;
    s.ip = ip;
    s.addr = addr;
    s.portNo = portNo;
    Start(s);
    sim::AnswerMessageBoxes({IDCANCEL});

    EXPECT_FALSE(Print("KTX1", "x"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{ConnectMessage(addr, ip, portNo)});
}

/* A size of 3,000,000,000 bytes is announced unsigned. */
TEST_F(DeliveryTest, AnnouncesSizesPast2GiBUnsigned) {
    std::vector<Behaviour> b(1);
    b[0].beforeAnswer = [this](int step) {
        if (step == 2) ResizeSpoolFile(*this, 3000000000ull);
    };
    b[0].answer4 = "\x01"s;
    Receiver.Script(b);
    Start();
    sim::AnswerMessageBoxes({IDCANCEL});

    EXPECT_FALSE(Print("KTX1", "x"));
    ASSERT_TRUE(Receiver.WaitConnections(1));
    EXPECT_EQ(Receiver.Connections()[0].subcommand, "\x03" "3000000000 dfA001KTXHOST\n");
    EXPECT_EQ(Boxes(), std::vector<std::string>{RefusedDataFileText(3000000000ull)});
}

/* An empty job is announced as it is ("0 dfA..."), and the printer
 * decides: one that takes it gets it; one that refuses a data file of 0
 * bytes (BSD lpd) ends the job with an OK box, since every Retry would be
 * refused again, and spends one job number. */
TEST_F(DeliveryTest, EmptyJobAgainstAPrinterThatRefusesIt) {
    struct Row {
        const char *name;
        std::optional<std::string> answer4;
        BOOL result;
        std::vector<std::string> boxes;
    };
    const Row rows[] = {{"Taken", "\0"s, TRUE, {}}, {"Refused", "\x02"s, FALSE, {kRefusedEmptyText}}};
    std::vector<Behaviour> b(2);
    b[0].answer4 = rows[0].answer4;
    b[1].answer4 = rows[1].answer4;
    Receiver.Script(b);
    Start();
    WriteHostFile(JobNumberHost(), "041");
    DWORD id = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        size_t shown = Boxes().size();
        if (!row.boxes.empty()) sim::AnswerMessageBoxes({IDOK});

        EXPECT_EQ(Print("KTX1", "", "P1", ++id), row.result);

        ASSERT_TRUE(Receiver.WaitConnections(id));
        EXPECT_EQ(Receiver.Connections()[id - 1].subcommand, "\x03" "0 dfA0" + std::to_string(40 + id) + "KTXHOST\n");
        std::vector<std::string> boxes = Boxes();
        EXPECT_EQ(std::vector<std::string>(boxes.begin() + (long)shown, boxes.end()), row.boxes);
        if (!row.boxes.empty()) {
            EXPECT_EQ(sim::ShownMessageBoxes().back().style, (UINT)MB_OK | kStopBox);
        }
    }
    EXPECT_EQ(Receiver.Accepted(), 2) << "no Retry of the refused empty job";
    EXPECT_EQ(ReadHostFile(JobNumberHost()), "043");
    EXPECT_TRUE(SpoolFiles().empty());
}

/* A queue name holding a byte that would end the receive-job command or
 * split it into operands (RFC 1179 3.1: a line feed ends it, white space
 * separates operands) is never sent: the printer is not even connected
 * and no job number is spent.  Retry takes the corrected name.  Bytes of
 * the code page above 0x7F go as they are. */
TEST_F(DeliveryTest, QueueNameThatWouldChangeTheCommandIsNeverSent) {
    const char *refused[] = {"lp\n\x05" "evil other", "lp other", "lp\t", "lp\r", "\x7f" "lp", "lp\x01"};
    Start();
    WriteHostFile(JobNumberHost(), "007");
    HANDLE h = NULL;
    ASSERT_TRUE(Monitor.pfnOpenPort((LPSTR) "KTX1", &h));
    PortEntry *port = (PortEntry *)h;
    DWORD id = 0;
    for (const char *queue : refused) {
        SCOPED_TRACE(::testing::PrintToString(std::string(queue)));
        size_t shown = Boxes().size();
        EnterMonitorLock();
        CopyText(port->QueueName, queue, SETTING_SIZE);
        LeaveMonitorLock();
        sim::AnswerMessageBoxes({IDCANCEL});

        EXPECT_FALSE(Print("KTX1", "data", "P1", ++id));
        std::vector<std::string> boxes = Boxes();
        EXPECT_EQ(std::vector<std::string>(boxes.begin() + (long)shown, boxes.end()),
                  std::vector<std::string>{kUnsafeQueueText});
        EXPECT_EQ(sim::ShownMessageBoxes().back().style, (UINT)MB_RETRYCANCEL | kStopBox);
    }
    EXPECT_TRUE(sim::Connects().empty());
    EXPECT_EQ(Receiver.Accepted(), 0);
    EXPECT_EQ(ReadHostFile(JobNumberHost()), "007");
    EXPECT_TRUE(SpoolFiles().empty());

    /* The person corrects the name while the box is up, then chooses
     * Retry: the corrected name goes out.  A letter of the code page is
     * no control byte. */
    size_t shown = Boxes().size();
    EnterMonitorLock();
    CopyText(port->QueueName, "lp evil", SETTING_SIZE);
    LeaveMonitorLock();
    sim::ui::ExpectMessageBox(kUnsafeQueueText);
    sim::ui::Inspect([port](HWND) {
        EnterMonitorLock();
        CopyText(port->QueueName, "dr\xfc" "cker", SETTING_SIZE);
        LeaveMonitorLock();
    });
    sim::ui::Answer(IDRETRY);
    EXPECT_TRUE(Print("KTX1", "data", "P1", ++id));
    EXPECT_EQ(Boxes().size(), shown + 1);
    ASSERT_TRUE(Receiver.WaitConnections(1));
    EXPECT_EQ(Receiver.Connections()[0].command, "\x02" "dr\xfc" "cker\n");
    EXPECT_EQ(Receiver.Connections()[0].subcommand, "\x03" "4 dfA007KTXHOST\n");
    Monitor.pfnClosePort(h);
}

/* ---- Retry --------------------------------------------------------------- */

/* Retry repeats the whole attempt: a new connection and a new number. */
TEST_F(DeliveryTest, RetryTwiceThenCancelMakesThreeAttempts) {
    std::vector<Behaviour> b(3);
    for (auto &x : b) x.answer4 = "\0\0"s;
    Receiver.Script(b);
    Start();
    sim::AnswerMessageBoxes({IDRETRY, IDRETRY, IDCANCEL});

    EXPECT_FALSE(Print("KTX1", "data"));

    ASSERT_TRUE(Receiver.WaitConnections(3));
    auto c = Receiver.Connections();
    EXPECT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].subcommand, "\x03" "4 dfA001KTXHOST\n");
    EXPECT_EQ(c[1].subcommand, "\x03" "4 dfA002KTXHOST\n");
    EXPECT_EQ(c[2].subcommand, "\x03" "4 dfA003KTXHOST\n");
    EXPECT_EQ(Boxes(), std::vector<std::string>(3, kAckText));
    EXPECT_EQ(sim::WSAStartupCalls(), 1);
}

TEST_F(DeliveryTest, RetryAfterAFailureThenSuccess) {
    std::vector<Behaviour> b(1);
    b[0].answer2 = "\0\0"s;
    Receiver.Script(b);
    Start();
    sim::AnswerMessageBoxes({IDRETRY});
    std::string data = Pattern(700);

    EXPECT_TRUE(Print("KTX1", data));

    ASSERT_TRUE(Receiver.WaitConnections(2));
    auto c = Receiver.Connections()[1];
    EXPECT_EQ(c.subcommand, "\x03" "700 dfA002KTXHOST\n");
    EXPECT_EQ(c.data, data);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kAckText});
}

/* The port's settings change while a connect hangs (as when the person
 * corrects the address in the port's settings, which the registry reload
 * takes over): the box names the address that attempt tried, and Retry
 * tries the corrected one. */
TEST_F(DeliveryTest, EachAttemptUsesTheSettingsItStartedWith) {
    SilentListener silent = MakeSilentListener();
    PortSettings s;
    s.portNo = std::to_string(silent.port);
    s.timeOut = "600";
    Start(s);
    sim::AnswerMessageBoxes({IDRETRY, IDCANCEL});
    PortSettings corrected = s;
    corrected.ip = "127.0.0.9"; /* nothing listens there: refused at once */
    std::thread admin([&] {
        WaitHookRuns(3); /* the first attempt waits in its connect */
        AddPort("KTX1", corrected);
        EnterMonitorLock();
        LoadPortSettings();
        LeaveMonitorLock();
        sim::AdvanceClock(600000);
    });

    EXPECT_FALSE(Print("KTX1", "data"));
    admin.join();
    CloseSilentListener(silent);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{ConnectMessage("", "127.0.0.1", s.portNo),
                                                 ConnectMessage("", "127.0.0.9", s.portNo)}));
    auto connects = sim::Connects();
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[1], "127.0.0.9:" + s.portNo);
}

/* The thread's own blocking hook is in force again after a delivery. */
TEST_F(DeliveryTest, PutsBackTheThreadsBlockingHook) {
    Start();
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &wsa), 0);
    FARPROC own = (FARPROC)(void (*)(void))(BOOL (*)(void))[]() -> BOOL { return FALSE; };
    FARPROC original = WSASetBlockingHook(own);
    ASSERT_NE(original, (FARPROC)NULL);

    EXPECT_TRUE(Print("KTX1", "data"));

    EXPECT_EQ(WSASetBlockingHook(original), own);
    WSACleanup();
}

/* The thread-local slot of the delivery state could not be had at process
 * attach: the first delivery takes it then; when it still cannot, the job
 * fails with "Could not print." before anything is sent. */
TEST_F(DeliveryTest, StateSlotMissingAtProcessAttach) {
    struct Row {
        const char *name;
        bool stillMissing;
        BOOL result;
        std::vector<std::string> boxes;
        int accepted;
    };
    const Row rows[] = {{"TakenAtTheFirstDelivery", false, TRUE, {}, 1},
                        {"NeverHad", true, FALSE, {"Could not print."}, 1}};
    PortSettings s;
    s.portNo = std::to_string(Receiver.Port());
    AddPort("KTX1", s);
    DWORD id = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        size_t shown = Boxes().size();
        /* The 2nd TlsAlloc of process attach is the delivery state's. */
        sim::ArmFault("TlsAlloc", 2, row.stillMissing);
        ASSERT_TRUE(StartMonitor());
        if (!row.boxes.empty()) sim::AnswerMessageBoxes({IDOK});

        EXPECT_EQ(Print("KTX1", "data", "P1", ++id), row.result);
        sim::DisarmFault("TlsAlloc");
        std::vector<std::string> boxes = Boxes();
        EXPECT_EQ(std::vector<std::string>(boxes.begin() + (long)shown, boxes.end()), row.boxes);
        EXPECT_TRUE(WaitUntil([&] { return Receiver.Accepted() == row.accepted; }));
        EXPECT_TRUE(SpoolFiles().empty());
    }
}

/* ---- Abort ---------------------------------------------------------------- */

/* A job deleted in the queue while its data goes out stops within one
 * block (the block of that turn is still sent), without a message. */
TEST_F(DeliveryTest, JobDeletedDuringDataStopsWithinOneBlock) {
    Start();
    std::string data = Pattern(10 * 512);
    const long long base = 4 + 20; /* "\x02lp\n" and "\x03" "5120 dfA001KTXHOST\n" */
    long long start = sim::BytesSent();
    sim::SetGetJobHook([&](const std::string &printer, DWORD id, int) {
        if (sim::BytesSent() - start >= base + 2 * 512) sim::OrJobStatus(printer, id, JOB_STATUS_DELETING);
    });

    EXPECT_FALSE(Print("KTX1", data));
    sim::SetGetJobHook(nullptr);

    ASSERT_TRUE(Receiver.WaitConnections(1));
    auto c = Receiver.Connections()[0];
    EXPECT_EQ(c.data, data.substr(0, 3 * 512));
    EXPECT_EQ(c.trailer, "");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(SpoolFiles().empty());
}

/* A job deleted while the system waits for an answer: the blocking hook
 * cancels the call at once, and the delivery ends silently. */
TEST_F(DeliveryTest, JobDeletedWhileWaitingForAnAnswerEndsSilently) {
    std::vector<Behaviour> b(1);
    b[0].answer2 = std::nullopt;
    b[0].beforeAnswer = [](int) {
        WaitHookRuns(3);
        sim::OrJobStatus("P1", 1, JOB_STATUS_DELETING);
    };
    Receiver.Script(b);
    Start();

    EXPECT_FALSE(Print("KTX1", "data"));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_GE(sim::BlockingCallsCancelled(), 1);
}

/* The job's status cannot be read while the system waits for an answer:
 * taken as an error, the delivery ends as an abort; the person sees the
 * failed query's message once, not once more per blocking call. */
TEST_F(DeliveryTest, UnreadableStatusDuringDeliveryEndsAsAnAbort) {
    std::vector<Behaviour> b(1);
    b[0].answer2 = std::nullopt;
    b[0].beforeAnswer = [](int) {
        WaitHookRuns(3);
        sim::ArmFault("GetJobA", 1, true);
    };
    Receiver.Script(b);
    Start();
    sim::DefaultMessageBoxAnswer(IDOK);

    EXPECT_FALSE(Print("KTX1", "data"));
    sim::DisarmFault("GetJobA");
    auto boxes = sim::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "CheckPrinterStatus");
    ASSERT_TRUE(Receiver.WaitConnections(1));
    EXPECT_EQ(Receiver.Connections()[0].subcommand, "");
    EXPECT_TRUE(SpoolFiles().empty());
}

/* A job deleted while the printer's name is being looked up: the lookup
 * is cancelled and no further name is tried (neither the cut name nor the
 * other setting); the delivery ends silently. */
TEST_F(DeliveryTest, JobDeletedDuringTheLookupTriesNoOtherName) {
    PortSettings s;
    s.ip = "a-printer-name-of-20";
    s.addr = "other";
    Start(s);
    sim::HoldLookups(true);
    std::thread deleter([] {
        WaitHookRuns(3);
        sim::OrJobStatus("P1", 1, JOB_STATUS_DELETING);
    });

    EXPECT_FALSE(Print("KTX1", "data"));
    deleter.join();
    EXPECT_EQ(sim::HostLookups(), std::vector<std::string>{"a-printer-name-of-20"});
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(sim::SocketsMade(), 0);
}

/* The spooler abandons the job (GetPrinterDataFromPort with control code
 * 7) from another thread while EndDocPort delivers it, the job's
 * destination already closed: the request is taken, with nothing to pass
 * on and nothing returned, and the delivery stops silently, whether it
 * waits for the command's answer or is about to send the data (then at
 * most the block of that turn goes out). */
TEST_F(DeliveryTest, AbandonedFromAnotherThreadWhileDeliveringStopsSilently) {
    struct Row {
        const char *name;
        int step;  /* the answer before which the spooler abandons the job */
    };
    const Row rows[] = {{"WaitingForTheCommandsAnswer", 2}, {"BeforeTheData", 4}};
    Start();
    HANDLE h = NULL;
    ASSERT_TRUE(Monitor.pfnOpenPort((LPSTR) "KTX1", &h));
    std::atomic<int> taken{-1};
    std::atomic<DWORD> returned{0};
    std::vector<Behaviour> b(2);
    for (int i = 0; i < 2; i++) {
        int step = rows[i].step;
        if (step == 2) b[i].answer2 = std::nullopt;
        b[i].beforeAnswer = [this, h, step, &taken, &returned](int now) {
            if (now != step) return;
            WaitHookRuns(3); /* the delivery is blocked in its recv */
            DWORD out = 0xdeadbeef;
            SetLastError(0xdeadbeef);
            taken = Monitor.pfnGetPrinterDataFromPort(h, 7, NULL, NULL, 0, NULL, 0, &out);
            returned = out;
        };
    }
    Receiver.Script(b);
    std::string data = Pattern(3000);
    DWORD id = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        taken = -1;
        size_t logBefore = sim::SetJobLog().size();

        EXPECT_FALSE(Print("KTX1", data, "P1", ++id));

        EXPECT_EQ(taken.load(), TRUE);
        EXPECT_EQ(returned.load(), 0u);
        ASSERT_TRUE(Receiver.WaitConnections(id));
        auto c = Receiver.Connections()[id - 1];
        if (row.step == 2) {
            EXPECT_EQ(c.subcommand, "");
        }
        EXPECT_LE(c.data.size(), 512u);
        EXPECT_EQ(c.trailer, "");
        EXPECT_TRUE(Boxes().empty());
        EXPECT_TRUE(SpoolFiles().empty());
        auto log = sim::SetJobLog();
        ASSERT_EQ(log.size(), logBefore + 1);
        EXPECT_EQ(log.back().command, 7u); // JOB_CONTROL_LAST_PAGE_EJECTED
        EXPECT_EQ(((PortEntry *)h)->Flags & (PORT_INUSE | PORT_ABORT), 0u);
    }
    /* Outside a job the request is refused, as before. */
    EXPECT_FALSE(Monitor.pfnGetPrinterDataFromPort(h, 7, NULL, NULL, 0, NULL, 0, NULL));
    EXPECT_EQ(((PortEntry *)h)->Flags & PORT_ABORT, 0u);
    Monitor.pfnClosePort(h);
}

/* The job is abandoned from another thread while a retry box is up: the
 * person's Retry makes no new attempt, and the delivery ends silently. */
TEST_F(DeliveryTest, AbandonedWhileARetryBoxIsUpMakesNoNewAttempt) {
    PortSettings s;
    s.portNo = std::to_string(ClosedPort());
    Start(s);
    HANDLE h = NULL;
    ASSERT_TRUE(Monitor.pfnOpenPort((LPSTR) "KTX1", &h));
    BOOL taken = FALSE;
    sim::ui::ExpectMessageBox(ConnectMessage("", "127.0.0.1", s.portNo));
    sim::ui::Inspect([this, h, &taken](HWND) {
        std::thread spooler([&] { taken = Monitor.pfnGetPrinterDataFromPort(h, 7, NULL, NULL, 0, NULL, 0, NULL); });
        spooler.join();
    });
    sim::ui::Answer(IDRETRY);

    EXPECT_FALSE(Print("KTX1", "data"));
    EXPECT_TRUE(taken);
    EXPECT_EQ(sim::Connects().size(), 1u);
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(sim::ui::Pending(), 0u);
    EXPECT_TRUE(SpoolFiles().empty());
    Monitor.pfnClosePort(h);
}

/* PORT_ABORT already set: nothing is shown and Windows Sockets is not
 * started. */
TEST_F(DeliveryTest, AbortedPortDeliversNothing) {
    Start();
    HANDLE h = NULL;
    ASSERT_TRUE(Monitor.pfnOpenPort((LPSTR) "KTX1", &h));
    PortEntry *port = (PortEntry *)h;
    EnterMonitorLock();
    port->Flags |= PORT_ABORT;
    LeaveMonitorLock();

    EXPECT_EQ(SendLprJob(port), 0);
    EXPECT_EQ(sim::WSAStartupCalls(), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Receiver.Accepted(), 0);
}

/* ---- Watchdog --------------------------------------------------------------- */

struct TimeOutRow {
    const char *name;
    const char *text;
    uint64_t ms;
};

/* A row prints as its name (in test names and failure messages). */
void PrintTo(const TimeOutRow &row, std::ostream *os) { *os << row.name; }

class WatchdogTest : public DeliveryTest, public ::testing::WithParamInterface<TimeOutRow> {};

/* A printer that never answers: the read is cancelled once the
 * watchdog's time has passed on the platform's clock, and not a second
 * before.  (The clock also runs with real time, so the check before the
 * time-out keeps a second of margin for the test's own pace.)  A TimeOut
 * that is 0 or not a number falls back to 60 seconds. */
TEST_P(WatchdogTest, FiresAfterTheTimeOut) {
    const TimeOutRow &row = GetParam();
    constexpr uint64_t kMargin = 1000;
    std::atomic<int> boxesBefore{-1};
    std::atomic<bool> cancelledBefore{true};
    std::vector<Behaviour> b(1);
    b[0].answer2 = std::nullopt;
    b[0].beforeAnswer = [&](int) {
        WaitHookRuns(3); /* the system is blocked in its recv */
        sim::AdvanceClock(row.ms - kMargin);
        WaitHookRuns(5); /* the hook ran with the clock just short */
        boxesBefore = (int)sim::ShownMessageBoxes().size();
        cancelledBefore = sim::BlockingCallsCancelled() != 0;
        sim::AdvanceClock(kMargin);
    };
    Receiver.Script(b);
    PortSettings s;
    s.timeOut = row.text;
    Start(s);
    sim::AnswerMessageBoxes({IDCANCEL});

    EXPECT_FALSE(Print("KTX1", "data"));
    /* The receiver is done with its script once the system has closed. */
    ASSERT_TRUE(Receiver.WaitConnections(1));
    EXPECT_EQ(boxesBefore.load(), 0);
    EXPECT_FALSE(cancelledBefore.load());
    EXPECT_EQ(sim::BlockingCallsCancelled(), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kAckText});
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, WatchdogTest,
                         ::testing::Values(TimeOutRow{"Sixty", "60", 60000}, TimeOutRow{"Ten", "10", 10000},
                                           TimeOutRow{"Zero", "0", 60000}, TimeOutRow{"NotANumber", "abc", 60000},
                                           TimeOutRow{"Negative", "-5", 60000}),
                         [](const ::testing::TestParamInfo<TimeOutRow> &info) { return std::string(info.param.name); });

/* The watchdog bounds each step, not the job: 50 s before each of three
 * answers with a TimeOut of 60 s still delivers. */
TEST_F(DeliveryTest, WatchdogBoundsEachStepAlone) {
    std::vector<Behaviour> b(1);
    b[0].beforeAnswer = [](int) {
        WaitHookRuns(3);
        sim::AdvanceClock(50000);
        WaitHookRuns(3);
    };
    Receiver.Script(b);
    Start();
    std::string data = Pattern(600);

    EXPECT_TRUE(Print("KTX1", data));
    ASSERT_TRUE(Receiver.WaitConnections(1));
    EXPECT_EQ(Receiver.Connections()[0].data, data);
    EXPECT_TRUE(Boxes().empty());
}

/* A watchdog longer than the host's stuck-call guard (TimeOut 130 s, the
 * guard held at 300 ms of real time here, 120 s by default): the recv of
 * a printer that never answers waits past the guard's limit, since its
 * watchdog timer is set, and ends when the watchdog fires, with the box
 * of the missing answer. */
TEST_F(DeliveryTest, WatchdogLongerThanTheStuckCallGuardStillEndsTheCall) {
    std::vector<Behaviour> b(1);
    b[0].answer2 = std::nullopt;
    b[0].beforeAnswer = [](int) {
        WaitHookRuns(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        sim::AdvanceClock(130000);
    };
    Receiver.Script(b);
    PortSettings s;
    s.timeOut = "130";
    Start(s);
    sim::StuckCallLimit(300);
    sim::AnswerMessageBoxes({IDCANCEL});

    EXPECT_FALSE(Print("KTX1", "data"));
    ASSERT_TRUE(Receiver.WaitConnections(1));
    EXPECT_EQ(Boxes(), std::vector<std::string>{kAckText});
    EXPECT_EQ(sim::BlockingCallsCancelled(), 1);
    EXPECT_TRUE(SpoolFiles().empty());
}

/* A connect that is never answered is cut by the watchdog (LPR_TIMED_OUT)
 * and ends in the connect message. */
TEST_F(DeliveryTest, ConnectTimesOut) {
    SilentListener silent = MakeSilentListener();
    PortSettings s;
    s.portNo = std::to_string(silent.port);
    s.timeOut = "10";
    Start(s);
    sim::AnswerMessageBoxes({IDCANCEL});
    std::thread mover([] {
        WaitHookRuns(3);
        sim::AdvanceClock(10000);
    });

    EXPECT_FALSE(Print("KTX1", "data"));
    mover.join();
    CloseSilentListener(silent);
    EXPECT_EQ(Boxes(), std::vector<std::string>{ConnectMessage("", "127.0.0.1", s.portNo)});
}

/* ---- Address resolution ------------------------------------------------------ */

struct ResolveRow {
    const char *name;
    const char *ip;
    const char *addr;
    bool connects;
    int lookups;
};

/* The IP text first, then the node name; a dotted address without a
 * lookup; a name that only resolves by its first 15 characters; the cut
 * lookup is skipped for a text of at most 15 characters. */
TEST_F(DeliveryTest, ResolvesThePrinterAddress) {
    const ResolveRow rows[] = {
        {"IpBeforeName", "127.0.0.1", "wrongname", true, 0},
        {"IpTextIsAName", "printsrv", "", true, 1},
        {"DottedNodeName", "", "127.0.0.1", true, 0},
        {"NameBy15", "", "abcdefghijklmnopqrst", true, 2},
        {"UnknownShortName", "", "unknownhost", false, 1},
        {"UnknownLongIpThenShortName", "unknown-long-name-xyz", "unknownhost", false, 3},
    };
    Start();
    sim::AddHost("printsrv", "127.0.0.1");
    sim::AddHost("wrongname", "127.0.0.2");
    sim::AddHost("abcdefghijklmno", "127.0.0.1");
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &wsa), 0);
    std::string port = std::to_string(Receiver.Port());
    int accepted = 0;
    for (const ResolveRow &row : rows) {
        SCOPED_TRACE(row.name);
        sim::ArmFault("gethostbyname", 1000000);
        SOCKET s = ConnectToPrinter(row.addr, row.ip, port.c_str());
        EXPECT_EQ(sim::FaultCalls("gethostbyname"), row.lookups);
        EXPECT_EQ(s != INVALID_SOCKET, row.connects);
        if (s != INVALID_SOCKET) {
            accepted++;
            EXPECT_TRUE(WaitUntil([&] { return Receiver.Accepted() == accepted; }));
            closesocket(s);
        }
    }
    sim::DisarmAllFaults();
    /* An empty port text: the port of the "spooler" service; without
     * that service, 515. */
    sim::AddService("spooler", Receiver.Port());
    SOCKET s = ConnectToPrinter("", "127.0.0.1", "");
    EXPECT_NE(s, INVALID_SOCKET);
    if (s != INVALID_SOCKET) closesocket(s);
    sim::RemoveService("spooler");
    s = ConnectToPrinter("", "127.0.0.1", "");
    if (s != INVALID_SOCKET) closesocket(s);
    ASSERT_FALSE(sim::Connects().empty());
    EXPECT_EQ(sim::Connects().back(), "127.0.0.1:515");
    WSACleanup();
}

/* The watchdog length of a TimeOut text. */
TEST(LprWatchdogMillisTest, FallsBackForZeroAndText) {
    EXPECT_EQ(LprWatchdogMillis("60"), 60000u);
    EXPECT_EQ(LprWatchdogMillis("999"), 999000u);
    EXPECT_EQ(LprWatchdogMillis("0"), 60000u);
    EXPECT_EQ(LprWatchdogMillis(""), 60000u);
    EXPECT_EQ(LprWatchdogMillis("x5"), 60000u);
    EXPECT_EQ(LprWatchdogMillis("-1"), 60000u);
    EXPECT_EQ(LprWatchdogMillis("99999999999"), 2147483000u); /* held at SetTimer's limit */
}

} // namespace
