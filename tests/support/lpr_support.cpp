/*
 * lpr_support.cpp - the LPR tests' receiver and fixture.
 */
#include "lpr_support.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

int RawPeerPort(int fd); /* peer_port.cpp */

/* ---- Receiver ------------------------------------------------------------ */

LprReceiver::LprReceiver() {
    listen_ = sim::PeerListen("127.0.0.1", 0, &port_);
    EXPECT_GE(listen_, 0);
    thread_ = std::thread([this] { Run(); });
}

// The order matters: Run uses listen_ until it leaves its loop, so the flag is set and the thread
// joined before the listener is closed. In a whole-job connection the join can last until the
// current receive returns, up to 10 s.
LprReceiver::~LprReceiver() {
    stop_ = true;
    thread_.join();
    if (listen_ >= 0) sim::PeerClose(listen_);
}

// Run counts connections from the receiver's start and a new script does not reset that count.
// After two connections, Script({a, b, c}) serves the next one with c; connections past the end
// get a default Behaviour.
void LprReceiver::Script(std::vector<Behaviour> behaviours) {
    std::lock_guard<std::mutex> lock(mu_);
    script_ = std::move(behaviours);
}

std::vector<LprConnection> LprReceiver::Connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return done_;
}

// Counts a connection as soon as it is taken, so it can be ahead of Connections(), which holds
// those that have ended.
int LprReceiver::Accepted() {
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_;
}

// Connections that ended before the call count too, so the wait returns at once when n are already
// recorded.
bool LprReceiver::WaitConnections(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done_.size() >= n; });
}

// A time-out fails the test but does not stop it: the result can then hold fewer than n records,
// so check its size before indexing.
std::vector<LprConnection> LprReceiver::Jobs(size_t n) {
    EXPECT_TRUE(WaitConnections(n)) << "the receiver did not see " << n << " connections end";
    return Connections();
}

void LprReceiver::Run() {
    size_t index = 0;
    while (!stop_) {
        int fd = sim::PeerAccept(listen_, 20);
        if (fd < 0) continue;
        Behaviour b;
        {
            // The behaviour is copied out under the lock, so Script can replace the list while
            // Serve works on its own copy unlocked.
            std::lock_guard<std::mutex> lock(mu_);
            accepted_++;
            if (index < script_.size()) b = script_[index];
        }
        index++;
        Serve(fd, b);
    }
}

/* Serve - one connection: read each step, answer as the behaviour says,
 * record what came.  Every wait is bounded (10 s of real time) so that a
 * fault in the system fails the test instead of hanging it. */
void LprReceiver::Serve(int fd, const Behaviour &b) {
    LprConnection c;
    c.peerPort = RawPeerPort(fd);
    if (b.wholeJob) {
        ServeWholeJob(fd, b, c);
        std::lock_guard<std::mutex> lock(mu_);
        done_.push_back(c);
        cv_.notify_all();
        return;
    }
    // Holds what was received but not yet consumed. TCP keeps no message borders, so one receive
    // can bring half a line or a line with data behind it.
    std::string buf;
    bool closedByUs = false;

    auto more = [&]() -> bool {
        // The 10 s are 200 waits of 50 ms and start afresh with each call, so they bound a
        // silence, not the whole connection.
        for (int waited = 0; waited < 10000 && !stop_ && !(b.giveUp && b.giveUp()); waited += 50) {
            bool closed = false;
            std::string got = sim::PeerRecv(fd, 65536, 50, &closed);
            if (!got.empty()) {
                buf += got;
                return true;
            }
            if (closed) {
                c.closedBySystem = true;
                return false;
            }
        }
        return false;
    };
    // The line keeps its newline. When the input ends first, out gets the unfinished rest, so the
    // record still shows what came.
    auto line = [&](std::string &out) -> bool {
        for (;;) {
            size_t p = buf.find('\n');
            if (p != std::string::npos) {
                out = buf.substr(0, p + 1);
                buf.erase(0, p + 1);
                return true;
            }
            if (!more()) {
                out = buf;
                buf.clear();
                return false;
            }
        }
    };
    /* answer - true to go on; false when the step is never answered (the
     * receiver then waits for the system to close). */
    auto answer = [&](int step, const std::optional<std::string> &bytes) -> bool {
        if (b.beforeAnswer) b.beforeAnswer(step);
        // No value means silence, unlike an empty string, which is still passed to PeerSend.
        // Reading on is how the system's close gets noticed.
        if (!bytes) {
            while (more()) {
            }
            return false;
        }
        sim::PeerSend(fd, *bytes);
        return true;
    };

    // Run at once as a lambda, so that each early return ends only the conversation and still
    // reaches the closing and recording below.
    [&] {
        if (!line(c.command)) return;
        if (!answer(2, b.answer2)) return;
        if (!line(c.subcommand)) return;
        size_t size = 0;
        // The count starts after the command byte and strtoull stops at the first non-digit: a
        // byte 3 followed by "42 dfA001" gives 42.
        if (c.subcommand.size() > 1) size = std::strtoull(c.subcommand.c_str() + 1, nullptr, 10);
        if (!answer(4, b.answer4)) return;
        // One more than the count, for the byte that ends the file: a count of 42 waits for 43
        // bytes. closeAfterData replaces this, and 0 closes without waiting for any data.
        size_t want = size + 1;
        if (b.closeAfterData >= 0) want = (size_t)b.closeAfterData;
        while (buf.size() < want && more()) {
        }
        if (b.closeAfterData >= 0 && buf.size() >= want) {
            c.data = buf.substr(0, want);
            sim::PeerClose(fd);
            closedByUs = true;
            c.complete = true;
            return;
        }
        c.data = buf.substr(0, std::min(size, buf.size()));
        c.trailer = buf.size() > size ? buf.substr(size) : "";
        // The job's bytes are already in data and trailer; left here, they would be appended to
        // the trailer again by the last loop.
        buf.clear();
        if (c.data.size() < size || c.trailer.empty()) return;
        if (!answer(7, b.answer7)) return;
        c.complete = true;
        while (more()) c.trailer += buf, buf.clear();
    }();

    if (!closedByUs) sim::PeerClose(fd);
    std::lock_guard<std::mutex> lock(mu_);
    done_.push_back(c);
    cv_.notify_all();
}

/* ServeWholeJob - the command and every file that follows it, until the
 * system closes (each wait bounded by 10 s of real time). */
void LprReceiver::ServeWholeJob(int fd, const Behaviour &b, LprConnection &c) {
    std::string buf;
    bool closed = false;
    // Waits until buf holds n bytes in total, not n new ones. An empty receive, by a close or by
    // 10 s of silence, ends all later waits too.
    auto fill = [&](size_t n) {
        while (buf.size() < n && !closed && !stop_) {
            std::string got = sim::PeerRecv(fd, 65536, 10000, &closed);
            if (got.empty()) closed = true;
            buf += got;
        }
        return buf.size() >= n;
    };
    auto line = [&](std::string &out) {
        size_t p;
        while ((p = buf.find('\n')) == std::string::npos)
            if (!fill(buf.size() + 1)) return false;
        out = buf.substr(0, p + 1);
        buf.erase(0, p + 1);
        return true;
    };
    // Counted from 0 at the command, so refuseAt 1 refuses the first file's subcommand, 2 the end
    // of its contents and 3 the second file's subcommand.
    int answer = 0;
    /* ack - answers the next step; true when that answer was the refusal. */
    auto ack = [&] {
        bool refuse = b.refuseAt && answer++ == b.refuseAt;
        // The s suffix keeps the zero as a one-byte string; a plain "\0" would convert to an empty
        // one.
        sim::PeerSend(fd, refuse ? "\x01"s : "\0"s);
        return refuse;
    };
    if (line(c.command) && !ack()) {
        LprFile f;
        while (line(f.subcommand)) {
            if (ack()) break;
            size_t size = std::strtoull(f.subcommand.c_str() + 1, nullptr, 10);
            if (!fill(size + 1)) break;
            f.bytes = buf.substr(0, size);
            f.end = buf.substr(size, 1);
            buf.erase(0, size + 1);
            // The file is recorded even when this answer refuses it, since its bytes did arrive;
            // one refused at its subcommand is not.
            bool refused = ack();
            c.files.push_back(f);
            f = LprFile();
            if (refused) break;
        }
    }
    while (!closed && !stop_) fill(buf.size() + 1);
    c.closedBySystem = closed;
    // Set however the loop ended; a refused or cut-off job shows in files.
    c.complete = true;
    sim::PeerClose(fd, true);
}

int ClosedPort() {
    int port = 0;
    int fd = sim::PeerListen("127.0.0.1", 0, &port);
    EXPECT_GE(fd, 0);
    sim::PeerClose(fd);
    return port;
}

// The condition is tested before the clock, so it runs at least once, on the caller's thread, even
// with a time-out of 0.
bool WaitUntil(const std::function<bool()> &cond, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Counts only runs after this call; earlier ones are in start.
bool WaitHookRuns(int n, int timeoutMs) {
    int start = sim::HookRuns();
    return WaitUntil([&] { return sim::HookRuns() >= start + n; }, timeoutMs);
}

std::string ConnectMessage(const std::string &addr, const std::string &ip, const std::string &port) {
    return "Could not connect " + addr + "(" + ip + ") port=" + port + ".  Retry or Cancel?";
}

/* ---- Fixture --------------------------------------------------------------- */

void LprTest::SetUp() {
    MachineTest::SetUp();
    fs::create_directories(SpoolDirHost());
    sim::RegSetString(kVersionPath, "TempDir", "C:\\SPOOL");
}

void LprTest::TearDown() {
    /* Every delivery releases what it took. */
    EXPECT_EQ(sim::WinsockStartCount(), 0);
    EXPECT_EQ(sim::LiveSockets(), 0);
    EXPECT_EQ(sim::LiveTimers(), 0);
    EXPECT_EQ(sim::OpenPrinterHandles(), 0);
    MachineTest::TearDown();
}

void LprTest::AddPort(const std::string &name, const PortSettings &s) {
    WritePortKey(name, {{"PrinterIP", s.ip},
                        {"PrinterAddr", s.addr},
                        {"PortNo", s.portNo},
                        {"QueueName", s.queue},
                        {"TimeOut", s.timeOut},
                        {"ResolveIP", DWORD(s.ip.empty() ? 1 : 0)}});
}

// The caller owns the handle and must end the document and close the port, as Print does.
HANDLE LprTest::StartJob(const std::string &port, const std::string &printer, DWORD jobId,
                         const char *outputFile) {
    HANDLE h = NULL;
    sim::AddPrinter(printer);
    sim::JobSpec job;
    job.id = jobId;
    sim::AddJob(printer, job);
    EXPECT_TRUE(Monitor.pfnOpenPort((LPSTR)port.c_str(), &h)) << port;
    EXPECT_TRUE(StartDoc(Monitor, h, printer, jobId, outputFile));
    return h;
}

void LprTest::Write(HANDLE port, const std::string &bytes, size_t block) {
    // 10 bytes in blocks of 4 go out as 4, 4 and 2. Empty input makes no call, and block must not
    // be 0, or the loop would not advance.
    for (size_t at = 0; at < bytes.size(); at += block) {
        DWORD n = (DWORD)std::min(block, bytes.size() - at);
        DWORD written = 0;
        ASSERT_TRUE(Monitor.pfnWritePort(port, (LPBYTE)bytes.data() + at, n, &written));
        ASSERT_EQ(written, n);
    }
}

BOOL LprTest::Print(const std::string &port, const std::string &bytes, const std::string &printer,
                    DWORD jobId) {
    HANDLE h = StartJob(port, printer, jobId);
    Write(h, bytes);
    BOOL ended = Monitor.pfnEndDocPort(h);
    Monitor.pfnClosePort(h);
    return ended;
}

std::vector<std::string> LprTest::Boxes() {
    std::vector<std::string> texts;
    for (const auto &box : sim::ShownMessageBoxes()) texts.push_back(box.text);
    return texts;
}

std::vector<std::string> LprTest::SpoolFiles() const {
    std::vector<std::string> names;
    // The directory gives its entries in no fixed order, so compare names without relying on it.
    for (const auto &e : fs::directory_iterator(SpoolDirHost())) {
        std::string n = e.path().filename().string();
        if (n.size() > 4 && n.substr(n.size() - 4) == ".PRN") names.push_back(n);
    }
    return names;
}

int RawSilentListener(int *port, int *fds, int maxFds);
void RawCloseAll(const int *fds, int n);

SilentListener MakeSilentListener() {
    SilentListener s;
    int fds[8];
    int n = RawSilentListener(&s.port, fds, 8);
    // More than one means the listener and at least one queued connection; RawSilentListener
    // returns 0 on failure, which leaves s.fds empty.
    EXPECT_GT(n, 1);
    s.fds.assign(fds, fds + n);
    return s;
}

void CloseSilentListener(const SilentListener &listener) {
    RawCloseAll(listener.fds.data(), (int)listener.fds.size());
}
