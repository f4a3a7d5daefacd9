/*
 * ipp_delivery_test.cpp - a job printed through the monitor table on an
 * IPP port ("Protocol" 3) to a small HTTP printer on loopback: the POST
 * and the Print-Job request byte for byte, the job's names in the
 * request, the 512-byte sends with their status queries, every answer
 * with its box, Retry, a printer that breaks the connection mid-job, one
 * that answers before it read the job, the watchdog on a printer that
 * never answers (moved by the platform's clock) and a job deleted while
 * it is sent.
 */
#include <filesystem>
#include <set>

#include "lpr_support.h"
#include "lpr/lpr.h"

namespace {

constexpr UINT kStopBox = MB_ICONHAND | MB_SETFOREGROUND;

std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 7 + i / 251);
    return s;
}

const std::string kNoAnswer = "The printer did not answer the print job.  Retry or Cancel?";
const std::string kUnreadable = "The printer's answer to the print job could not be read.  Retry or Cancel?";
const std::string kSendFailed = "Could not send print data.  Retry or Cancel?";

/* ---- The printer ---------------------------------------------------------- */

/* What one connection sent. */
struct IppRequest {
    std::string head;      /* the request line and header fields, up to the empty line */
    std::string body;      /* Content-Length bytes after them (fewer when cut) */
    bool complete = false; /* the whole body came */
};

/* How the printer treats one connection. */
struct IppBehaviour {
    std::string answer;      /* sent once the request is read ("" sends nothing) */
    bool early = false;      /* answer after the header, then close with a reset */
    long resetAfter = -1;    /* reset the connection after this many body bytes */
    bool silent = false;     /* read all, never answer, wait for the system to close */
    bool close = false;      /* close at once after the answer */
    std::function<void()> beforeAnswer;
};
IppBehaviour Answer(const std::string &answer) {
    IppBehaviour b;
    b.answer = answer;
    return b;
}
IppBehaviour AnswerAndClose(const std::string &answer) {
    IppBehaviour b = Answer(answer);
    b.close = true;
    return b;
}
IppBehaviour Early(const std::string &answer) {
    IppBehaviour b = Answer(answer);
    b.early = true;
    return b;
}
IppBehaviour ResetAfter(long bytes) {
    IppBehaviour b;
    b.resetAfter = bytes;
    return b;
}

/* The IPP answer's 8 bytes: version 1.1, status, request-id. */
std::string IppHead(unsigned status, unsigned requestId = 1) {
    return "\x01\x01"s + (char)(status >> 8) + (char)status + (char)(requestId >> 24) +
           (char)(requestId >> 16) + (char)(requestId >> 8) + (char)requestId;
}
std::string Attr(char tag, const std::string &name, const std::string &value) {
    return std::string(1, tag) + (char)(name.size() >> 8) + (char)name.size() + name +
           (char)(value.size() >> 8) + (char)value.size() + value;
}
/* HttpAnswer - an HTTP answer with this body, as cupsd frames it. */
std::string HttpAnswer(const std::string &status, const std::string &body,
                       const std::string &type = "application/ipp") {
    return "HTTP/1.1 " + status + "\r\nConnection: Keep-Alive\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
/* IppAnswerOf - a Print-Job answer of the status, with a job-id of 42
 * when it is successful. */
std::string IppAnswerOf(unsigned status, unsigned requestId = 1) {
    std::string body = IppHead(status, requestId) + "\x01"s + Attr('\x47', "attributes-charset", "utf-8") +
                       Attr('\x48', "attributes-natural-language", "en");
    if (status < 0x100) body += "\x02"s + Attr('\x21', "job-id", "\0\0\0\x2a"s);
    return HttpAnswer("200 OK", body + "\x03");
}

class IppPrinter {
public:
    IppPrinter() {
        listen_ = sim::PeerListen("127.0.0.1", 0, &port_);
        EXPECT_GE(listen_, 0);
        thread_ = std::thread([this] { Run(); });
    }
    ~IppPrinter() {
        stop_ = true;
        thread_.join();
        if (listen_ >= 0) sim::PeerClose(listen_);
    }
    int Port() const { return port_; }
    void Script(std::vector<IppBehaviour> b) {
        std::lock_guard<std::mutex> lock(mu_);
        script_ = std::move(b);
    }
    std::vector<IppRequest> Requests(size_t n) {
        std::unique_lock<std::mutex> lock(mu_);
        EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done_.size() >= n; }))
            << "the printer did not see " << n << " connections end";
        return done_;
    }

private:
    void Run() {
        size_t index = 0;
        while (!stop_) {
            int fd = sim::PeerAccept(listen_, 20);
            if (fd < 0) continue;
            IppBehaviour b = Answer(IppAnswerOf(0));
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (index < script_.size()) b = script_[index];
            }
            index++;
            IppRequest r = Serve(fd, b);
            std::lock_guard<std::mutex> lock(mu_);
            done_.push_back(r);
            cv_.notify_all();
        }
    }
    /* Serve - reads the head and the body it announces (every wait bounded
     * by 10 s of real time), answers as b says. */
    IppRequest Serve(int fd, const IppBehaviour &b) {
        IppRequest r;
        std::string buf;
        bool closed = false;
        auto more = [&] {
            for (int waited = 0; waited < 10000 && !stop_; waited += 50) {
                std::string got = sim::PeerRecv(fd, 65536, 50, &closed);
                if (!got.empty()) {
                    buf += got;
                    return true;
                }
                if (closed) return false;
            }
            return false;
        };
        while (buf.find("\r\n\r\n") == std::string::npos)
            if (!more()) break;
        size_t end = buf.find("\r\n\r\n");
        if (end == std::string::npos) {
            sim::PeerClose(fd);
            return r;
        }
        r.head = buf.substr(0, end + 2);
        buf.erase(0, end + 4);
        size_t p = r.head.find("Content-Length: ");
        size_t length = p == std::string::npos ? 0 : std::stoul(r.head.substr(p + 16));
        if (b.early) {
            sim::PeerSend(fd, b.answer);
            sim::PeerClose(fd, true);
            r.body = buf;
            return r;
        }
        while (buf.size() < length && (b.resetAfter < 0 || (long)buf.size() < b.resetAfter))
            if (!more()) break;
        if (b.resetAfter >= 0) {
            r.body = buf;
            sim::PeerClose(fd, true);
            return r;
        }
        r.body = buf.substr(0, length);
        r.complete = buf.size() >= length;
        if (b.beforeAnswer) b.beforeAnswer();
        if (b.silent) {
            while (more()) {
            }
        } else if (!b.answer.empty()) {
            sim::PeerSend(fd, b.answer);
            /* As cupsd: the connection stays open until the system closes it. */
            while (!b.close && more()) {
            }
        }
        sim::PeerClose(fd);
        return r;
    }

    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<IppBehaviour> script_;
    std::vector<IppRequest> done_;
    std::thread thread_;
};

/* ---- The request as the printer reads it ---------------------------------- */

struct Attribute {
    int tag;
    std::string name;
    std::string value;
};

struct PrintJob {
    int major = 0, minor = 0, operation = 0;
    unsigned requestId = 0;
    std::vector<Attribute> attributes; /* of the operation group, in order */
    std::string data;                  /* after the end-of-attributes-tag */
    bool ok = false;
};

PrintJob Decode(const std::string &b) {
    PrintJob j;
    auto u = [&](size_t at, int n) {
        unsigned v = 0;
        for (int i = 0; i < n; i++) v = v << 8 | (unsigned char)b[at + i];
        return v;
    };
    if (b.size() < 9 || b[8] != 1) return j;
    j.major = (unsigned char)b[0];
    j.minor = (unsigned char)b[1];
    j.operation = (int)u(2, 2);
    j.requestId = u(4, 4);
    size_t at = 9;
    while (at < b.size() && b[at] != 3) {
        if (at + 3 > b.size()) return j;
        size_t nl = u(at + 1, 2);
        if (at + 5 + nl > b.size()) return j;
        size_t vl = u(at + 3 + nl, 2);
        if (at + 5 + nl + vl > b.size()) return j;
        j.attributes.push_back({(unsigned char)b[at], b.substr(at + 3, nl), b.substr(at + 5 + nl, vl)});
        at += 5 + nl + vl;
    }
    if (at >= b.size()) return j;
    j.data = b.substr(at + 1);
    j.ok = true;
    return j;
}

std::string Value(const PrintJob &j, const std::string &name) {
    for (const auto &a : j.attributes)
        if (a.name == name) return a.value;
    return "(none)";
}

/* ---- The fixture ---------------------------------------------------------- */

class IppDeliveryTest : public LprTest {
protected:
    /* Start - the port KTX1 on the printer with Protocol 3 and the path. */
    void Start(const std::string &path = "/printers/q1", PortSettings s = PortSettings()) {
        if (s.portNo.empty()) s.portNo = std::to_string(Printer.Port());
        AddPort("KTX1", s);
        sim::RegSetDword(kProductPath + "\\KTX1"s, "Protocol", 3);
        if (!path.empty()) sim::RegSetString(kProductPath + "\\KTX1"s, "PrinterPath", path);
        ASSERT_TRUE(StartMonitor());
    }
    IppPrinter Printer;
};

/* One POST to the path with the Print-Job request and the spool file's
 * bytes after it: the head, every attribute in RFC 8011's order, the
 * length of both together. */
TEST_F(IppDeliveryTest, PostsOnePrintJobByteForByte) {
    Start();
    std::string data = Pattern(70000);

    EXPECT_TRUE(Print("KTX1", data));

    auto r = Printer.Requests(1);
    ASSERT_EQ(r.size(), 1u);
    std::string port = std::to_string(Printer.Port());
    EXPECT_EQ(r[0].head, "POST /printers/q1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                             "\r\nContent-Type: application/ipp\r\nContent-Length: " +
                             std::to_string(r[0].body.size()) + "\r\nConnection: close\r\n");
    EXPECT_TRUE(r[0].complete);
    PrintJob j = Decode(r[0].body);
    ASSERT_TRUE(j.ok);
    EXPECT_EQ(j.major, 1);
    EXPECT_EQ(j.minor, 1);
    EXPECT_EQ(j.operation, 2); /* Print-Job */
    EXPECT_EQ(j.requestId, 1u);
    std::vector<std::pair<int, std::string>> want = {
        {0x47, "attributes-charset"}, {0x48, "attributes-natural-language"}, {0x45, "printer-uri"},
        {0x42, "requesting-user-name"}, {0x42, "job-name"}, {0x49, "document-format"}};
    ASSERT_EQ(j.attributes.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(j.attributes[i].tag, want[i].first) << i;
        EXPECT_EQ(j.attributes[i].name, want[i].second);
    }
    EXPECT_EQ(Value(j, "attributes-charset"), "utf-8");
    EXPECT_EQ(Value(j, "attributes-natural-language"), "en");
    EXPECT_EQ(Value(j, "printer-uri"), "ipp://127.0.0.1:" + port + "/printers/q1");
    EXPECT_EQ(Value(j, "requesting-user-name"), "user");
    EXPECT_EQ(Value(j, "job-name"), "Document");
    EXPECT_EQ(Value(j, "document-format"), "application/octet-stream");
    EXPECT_TRUE(j.data == data) << "the document differs";
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(SpoolFiles().empty());
    EXPECT_EQ(sim::WSAStartupCalls(), sim::WSACleanupCalls());
}

/* The path: a key without one posts to /ipp/print; a value that could
 * not be a request's target is not taken (the default stays); a node
 * name connects by its address, which Host and printer-uri name. */
TEST_F(IppDeliveryTest, PathAndAddressOfTheRequest) {
    sim::AddHost("printsrv", "127.0.0.1");
    PortSettings s;
    s.ip = "";
    s.addr = "printsrv";
    Start("", s);
    std::string port = std::to_string(Printer.Port());
    std::string longPath = "/" + std::string(127, 'p');
    std::string okLong = "/" + std::string(126, 'p');
    struct Row {
        std::string value;
        bool set;
        std::string expect;
    };
    const Row rows[] = {{"", false, "/ipp/print"},
                        {"/ipp/print/../x", true, "/ipp/print/../x"},
                        {"no/slash", true, "/ipp/print"},
                        {"/with space", true, "/ipp/print"},
                        {"/ctl\x01", true, "/ipp/print"},
                        {"/high\xe9", true, "/ipp/print"},
                        {longPath, true, "/ipp/print"},
                        {okLong, true, okLong}};
    size_t n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        if (row.set) sim::RegSetString(kProductPath + "\\KTX1"s, "PrinterPath", row.value);
        EnterMonitorLock();
        LoadPortSettings();
        LeaveMonitorLock();
        EXPECT_TRUE(Print("KTX1", "x", "P1", (DWORD)++n));
        auto r = Printer.Requests(n);
        EXPECT_EQ(r[n - 1].head.substr(0, r[n - 1].head.find("\r\n")), "POST " + row.expect + " HTTP/1.1");
        EXPECT_NE(r[n - 1].head.find("\r\nHost: 127.0.0.1:" + port + "\r\n"), std::string::npos);
        EXPECT_EQ(Value(Decode(r[n - 1].body), "printer-uri"), "ipp://127.0.0.1:" + port + row.expect);
    }
}

/* The job's names go into the request cleaned as the control file's
 * are (control bytes become spaces, the user one word), in UTF-8 from
 * the code page, cut at 255 bytes on a character's end. */
TEST(IppRequestTest, NamesOfTheJob) {
    struct Row {
        const char *name;
        std::string user, document;
        std::string wantUser, wantJob; /* "(none)": no job-name */
    };
    const Row rows[] = {
        {"plain", "alice", "Report 1", "alice", "Report 1"},
        {"spaces and controls", "al ice\n", "a\tb\r\nc  ", "al_ice_", "a b  c"},
        {"no user, no document", "", "", "user", "(none)"},
        {"code page letters", "J\xfcrgen", "B\xdcRO \x80 \x85 \x81", "J\xc3\xbcrgen",
         "B\xc3\x9cRO \xe2\x82\xac \xe2\x80\xa6 ?"},
        {"cut at 255 bytes", "u", std::string(300, 'd'), "u", std::string(255, 'd')},
        {"cut on a character", "u", "d" + std::string(200, '\xe9'), "u", "d" + std::string(127 * 2, '\0')},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CHAR buffer[IPP_REQUEST_SIZE];
        DWORD n = BuildIppRequest(buffer, "10.1.2.3", 631, "/ipp/print", row.user.c_str(),
                                  row.document.c_str(), 5);
        ASSERT_GT(n, 0u);
        ASSERT_LE(n, IPP_REQUEST_SIZE);
        std::string req(buffer, n);
        size_t body = req.find("\r\n\r\n") + 4;
        PrintJob j = Decode(req.substr(body));
        ASSERT_TRUE(j.ok);
        EXPECT_EQ(Value(j, "requesting-user-name"), row.wantUser);
        std::string job = Value(j, "job-name");
        if (row.name == std::string("cut on a character")) {
            std::string e9;
            for (int i = 0; i < 127; i++) e9 += "\xc3\xa9";
            EXPECT_EQ(job, "d" + e9);
        } else {
            EXPECT_EQ(job, row.wantJob);
        }
        EXPECT_NE(req.find("Content-Length: " + std::to_string(n - body + 5) + "\r\n"), std::string::npos);
    }
}

/* The longest request fits its buffer; a body past 4 GiB - 1 is refused. */
TEST(IppRequestTest, LongestRequestAndLargestBody) {
    CHAR buffer[IPP_REQUEST_SIZE];
    std::string path = "/" + std::string(PRINTER_PATH_SIZE - 2, 'p');
    std::string name(300, '\x80'); /* 3 bytes each in UTF-8 */
    DWORD n = BuildIppRequest(buffer, "255.255.255.255", 65535, path.c_str(), name.c_str(), name.c_str(),
                              0xFFFFFFFFu - 2000);
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, IPP_REQUEST_SIZE);
    EXPECT_EQ(BuildIppRequest(buffer, "1.2.3.4", 631, "/p", "u", "d", 0xFFFFFFFFu - 10), 0u);
}

/* The data goes out in sends of 512 bytes, each after one status query,
 * as the LPR data file does. */
TEST_F(IppDeliveryTest, SendsBlocksOf512EachAfterAStatusQuery) {
    Start();
    std::mutex mu;
    std::set<long long> seen;
    long long start = sim::BytesSent();
    sim::SetGetJobHook([&](const std::string &, DWORD, int) {
        std::lock_guard<std::mutex> lock(mu);
        seen.insert(sim::BytesSent() - start);
    });
    std::string data = Pattern(1031);
    EXPECT_TRUE(Print("KTX1", data));
    sim::SetGetJobHook(nullptr);
    auto r = Printer.Requests(1);
    long long base = (long long)(r[0].head.size() + 2 + r[0].body.size() - data.size());
    std::set<long long> inData;
    for (long long v : seen)
        if (v >= base && v < base + (long long)data.size()) inData.insert(v);
    EXPECT_EQ(inData, (std::set<long long>{base, base + 512, base + 1024}));
}

/* A spool file cut while it is sent leaves the body short of its
 * Content-Length: the port stops there with the Retry box of a failed
 * send, waits for no answer, and the printer has no whole request. */
TEST_F(IppDeliveryTest, SpoolFileCutWhileSentAsksRetry) {
    Start();
    sim::AnswerMessageBoxes({IDCANCEL});
    long long start = sim::BytesSent();
    std::string path;
    sim::SetGetJobHook([&](const std::string &, DWORD, int) {
        if (path.empty() && sim::BytesSent() - start >= 70000) {
            for (const auto &f : SpoolFiles()) path = SpoolDirHost() + "/" + f;
            if (!path.empty()) std::filesystem::resize_file(path, 80000);
        }
    });
    EXPECT_FALSE(Print("KTX1", Pattern(300000)));
    sim::SetGetJobHook(nullptr);
    auto r = Printer.Requests(1);
    EXPECT_FALSE(r[0].complete);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kSendFailed});
}

/* ---- Answers and their boxes ---------------------------------------------- */

struct AnswerCase {
    const char *name;
    std::vector<IppBehaviour> script;
    std::string text; /* "" : no box, the job taken */
    bool retryBox;
    size_t bytes = 5000;
};
void PrintTo(const AnswerCase &row, std::ostream *os) { *os << row.name; }

class IppAnswerBoxTest : public IppDeliveryTest, public ::testing::WithParamInterface<AnswerCase> {};

/* Every answer ends in its box, Retry where a second try may cure it;
 * Cancel ends the delivery with failure and the spool file gone. */
TEST_P(IppAnswerBoxTest, ShowsItsBox) {
    const AnswerCase &c = GetParam();
    Printer.Script(c.script);
    Start();
    sim::AnswerMessageBoxes({c.retryBox ? IDCANCEL : IDOK});

    EXPECT_EQ(Print("KTX1", Pattern(c.bytes)), c.text.empty() ? TRUE : FALSE);

    Printer.Requests(1);
    auto boxes = sim::ShownMessageBoxes();
    if (c.text.empty()) {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].style, (c.retryBox ? (UINT)MB_RETRYCANCEL : (UINT)MB_OK) | kStopBox);
    }
    EXPECT_TRUE(SpoolFiles().empty());
}


INSTANTIATE_TEST_SUITE_P(
    Answers, IppAnswerBoxTest,
    ::testing::Values(
        AnswerCase{"SuccessfulOk", {Answer(IppAnswerOf(0x0000))}, "", false},
        AnswerCase{"SuccessfulOkIgnoredAttributes", {Answer(IppAnswerOf(0x0001))}, "", false},
        AnswerCase{"ChunkedAnswer",
                   {Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n" + IppHead(0) + "\r\n1\r\n\x03\r\n0\r\n\r\n")},
                   "", false},
        AnswerCase{"NotFound", {Answer(IppAnswerOf(0x0406))},
                   "The printer refused the job: client-error-not-found.  Retry or Cancel?", true},
        AnswerCase{"FormatNotSupported", {Answer(IppAnswerOf(0x040A))},
                   "The printer refused the job: client-error-document-format-not-supported.  Retry or Cancel?", true},
        AnswerCase{"Busy", {Answer(IppAnswerOf(0x0507))}, "The printer refused the job: server-error-busy.  Retry or Cancel?", true},
        AnswerCase{"NotAcceptingJobs", {Answer(IppAnswerOf(0x0506))},
                   "The printer refused the job: server-error-not-accepting-jobs.  Retry or Cancel?", true},
        AnswerCase{"StatusWithoutName", {Answer(IppAnswerOf(0x0777))},
                   "The printer refused the job: status 0x0777.  Retry or Cancel?", true},
        AnswerCase{"VersionNotSupported", {Answer(IppAnswerOf(0x0503))},
                   "The printer refused the job: server-error-version-not-supported.  Nothing was printed.", false},
        AnswerCase{"OperationNotSupported", {Answer(IppAnswerOf(0x0501))},
                   "The printer refused the job: server-error-operation-not-supported.  Nothing was printed.", false},
        AnswerCase{"NotAuthenticated", {Answer(IppAnswerOf(0x0402))},
                   "The printer asks for a user name and password (client-error-not-authenticated), which this "
                   "port cannot send.  Nothing was printed.",
                   false},
        AnswerCase{"EmptyJobRefused", {Answer(IppAnswerOf(0x0400))},
                   "The printer does not take an empty print job.  Nothing was printed.", false, 0},
        AnswerCase{"BadRequest", {Answer(IppAnswerOf(0x0400))},
                   "The printer refused the job: client-error-bad-request.  Retry or Cancel?", true},
        AnswerCase{"Http401", {Answer(HttpAnswer("401 Unauthorized", "<html/>", "text/html"))},
                   "The printer asks for a user name and password (HTTP 401 Unauthorized), which this port "
                   "cannot send.  Nothing was printed.",
                   false},
        AnswerCase{"Http426", {Answer(HttpAnswer("426 Upgrade Required", ""))},
                   "The printer takes jobs only over an encrypted connection (HTTP 426 Upgrade Required), "
                   "which this port cannot make.  Nothing was printed.",
                   false},
        AnswerCase{"Http503", {Answer(HttpAnswer("503 Service Unavailable", ""))},
                   "The printer refused the job: HTTP 503 Service Unavailable.  Retry or Cancel?", true},
        AnswerCase{"Http404", {Answer(HttpAnswer("404 Not Found", "gone", "text/html"))},
                   "The printer refused the job: HTTP 404 Not Found.  Retry or Cancel?", true},
        AnswerCase{"HttpWithoutName", {Answer(HttpAnswer("599 Odd", ""))},
                   "The printer refused the job: HTTP 599.  Retry or Cancel?", true},
        AnswerCase{"HtmlForIpp", {Answer(HttpAnswer("200 OK", "<html/>", "text/html"))}, kUnreadable, true},
        AnswerCase{"OtherRequestId", {Answer(IppAnswerOf(0x0000, 7))}, kUnreadable, true},
        AnswerCase{"NoHttp", {Answer("\x01\x01\0\0\0\0\0\x01\x03"s)}, kUnreadable, true},
        AnswerCase{"ClosedWithoutAnswer", {Answer("")}, kNoAnswer, true},
        AnswerCase{"AnswerCutBeforeIppHead", {AnswerAndClose(IppAnswerOf(0).substr(0, 90))}, kUnreadable, true},
        /* A printer that answers after the header and resets: its reason is told. */
        AnswerCase{"EarlyUnauthorized", {Early(HttpAnswer("401 Unauthorized", ""))},
                   "The printer asks for a user name and password (HTTP 401 Unauthorized), which this port "
                   "cannot send.  Nothing was printed.",
                   false, 3000000},
        /* ... but an early answer that claims the job is not believed. */
        AnswerCase{"EarlySuccess", {Early(IppAnswerOf(0))}, "Could not send print data.  Retry or Cancel?", true,
                   3000000},
        AnswerCase{"ResetMidJob", {ResetAfter(3000)}, "Could not send print data.  Retry or Cancel?", true,
                   3000000}),
    [](const ::testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.name); });

/* Retry after a busy printer and after a broken connection sends the
 * whole job again; the second printer's copy is the job byte for byte. */
TEST_F(IppDeliveryTest, RetrySendsTheWholeJobAgain) {
    Printer.Script({Answer(IppAnswerOf(0x0507)), ResetAfter(20000), Answer(IppAnswerOf(0))});
    Start();
    sim::AnswerMessageBoxes({IDRETRY, IDRETRY});
    std::string data = Pattern(200000);

    EXPECT_TRUE(Print("KTX1", data));

    auto r = Printer.Requests(3);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "The printer refused the job: server-error-busy.  Retry or Cancel?");
    /* The reset meets a send, or the wait for the answer. */
    EXPECT_TRUE(boxes[1] == kSendFailed || boxes[1] == kNoAnswer) << boxes[1];
    EXPECT_TRUE(r[2].complete);
    EXPECT_TRUE(Decode(r[2].body).data == data);
    EXPECT_TRUE(SpoolFiles().empty());
}

/* A refused connection has the connect box with Retry, naming port 631
 * for a port without PortNo. */
TEST_F(IppDeliveryTest, ConnectRefusedNamesTheDefaultPort) {
    WritePortKey("KTX1", {{"PrinterIP", "127.0.0.1"s}, {"Protocol", DWORD(3)}});
    ASSERT_TRUE(StartMonitor());
    sim::AnswerMessageBoxes({IDCANCEL});
    EXPECT_FALSE(Print("KTX1", "x"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{ConnectMessage("", "127.0.0.1", "631")});
}

/* A printer that never answers: the watchdog of the port's TimeOut ends
 * the wait with the box of the missing answer. */
TEST_F(IppDeliveryTest, WatchdogEndsTheWaitForTheAnswer) {
    IppBehaviour silent;
    silent.silent = true;
    silent.beforeAnswer = [] {
        WaitHookRuns(3);
        sim::AdvanceClock(60000);
    };
    Printer.Script({silent});
    Start();
    sim::AnswerMessageBoxes({IDCANCEL});

    EXPECT_FALSE(Print("KTX1", "data"));
    Printer.Requests(1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kNoAnswer});
    EXPECT_EQ(sim::BlockingCallsCancelled(), 1);
}

/* A job deleted at the spooler while it is sent ends at once and
 * silently, and nothing waits for an answer. */
TEST_F(IppDeliveryTest, DeletedWhileSentEndsSilently) {
    Start();
    long long start = sim::BytesSent();
    sim::SetGetJobHook([&](const std::string &, DWORD, int) {
        if (sim::BytesSent() - start >= 4096) sim::OrJobStatus("P1", 1, JOB_STATUS_DELETING);
    });
    EXPECT_FALSE(Print("KTX1", Pattern(100000)));
    sim::SetGetJobHook(nullptr);
    auto r = Printer.Requests(1);
    EXPECT_FALSE(r[0].complete);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(SpoolFiles().empty());
}

} // namespace
