/*
 * machine_safety_test.cpp - ktxspool never loses a job or a setting of
 * its machine: two commands on one machine directory (the second waits
 * for the first, or refuses with --no-wait), a print interrupted with
 * SIGINT (the job is deleted as the spooler deletes it), bad settings
 * refused by init, and a registry file cut short refused with its line.
 */
#include "e2e_support.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace e2e {
namespace {

/* HeldPrinter - an RFC 1179 printer on 127.0.0.1 for one connection, on
 * a thread of its own.  It acknowledges the job command and each file's
 * subcommand and reads the file in blocks of 4 KiB; after each block it
 * calls onData with the bytes of the file read so far, and before it
 * acknowledges a file's end it calls beforeEnd. */
class HeldPrinter {
public:
    std::function<void(unsigned long long)> onData = [](unsigned long long) {};
    std::function<void()> beforeEnd = [] {};

    HeldPrinter() {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listenFd_, (sockaddr *)&a, sizeof a);
        listen(listenFd_, 1);
        socklen_t len = sizeof a;
        getsockname(listenFd_, (sockaddr *)&a, &len);
        port_ = ntohs(a.sin_port);
    }
    ~HeldPrinter() {
        if (thread_.joinable()) thread_.join();
        close(listenFd_);
    }
    int Port() const { return port_; }
    void Start() { thread_ = std::thread([this] { Serve(); }); }
    void Join() { thread_.join(); }
    /* After Join: the files received whole, and the bytes of the last. */
    std::vector<std::string> whole;
    unsigned long long lastReceived = 0, lastAnnounced = 0;

private:
    bool ReadLine(int fd, std::string *line) {
        line->clear();
        char c;
        while (read(fd, &c, 1) == 1) {
            if (c == '\n') return true;
            *line += c;
        }
        return false;
    }
    void Serve() {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1) return;
        int fd = accept(listenFd_, nullptr, nullptr);
        std::string line;
        if (!ReadLine(fd, &line)) return (void)close(fd);
        (void)!write(fd, "", 1);
        while (ReadLine(fd, &line)) {
            if (line.empty() || (line[0] != '\x02' && line[0] != '\x03')) break;
            lastAnnounced = std::strtoull(line.c_str() + 1, nullptr, 10);
            lastReceived = 0;
            (void)!write(fd, "", 1);
            std::string file;
            char buf[4096];
            while (lastReceived < lastAnnounced + 1) {
                size_t want = (size_t)std::min<unsigned long long>(sizeof buf, lastAnnounced + 1 - lastReceived);
                ssize_t n = read(fd, buf, want);
                if (n <= 0) break;
                file.append(buf, (size_t)n);
                lastReceived += (unsigned long long)n;
                onData(std::min(lastReceived, lastAnnounced));
            }
            if (lastReceived < lastAnnounced + 1) break;
            file.pop_back(); /* the zero byte after the file */
            lastReceived = lastAnnounced;
            beforeEnd();
            whole.push_back(file);
            (void)!write(fd, "", 1);
        }
        close(fd);
    }
    int listenFd_ = -1, port_ = 0;
    std::thread thread_;
};

/* ReadUntil - reads fd into *text until it holds needle or the writer
 * closes it; whether needle came. */
bool ReadUntil(int fd, const std::string &needle, std::string *text) {
    char buf[1024];
    while (text->find(needle) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1) return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        text->append(buf, (size_t)n);
    }
    return true;
}

class MachineSafety : public ToolTest {};

/* A print holds the machine while its printer has the whole file but has
 * not yet acknowledged it.  init of a second port waits for it (a
 * --no-wait command refuses at once, naming the print's PID); afterwards
 * the job was delivered whole and the new port is in the registry. */
TEST_F(MachineSafety, SecondCommandWaitsAndNeitherTheJobNorTheChangeIsLost) {
    HeldPrinter printer;
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false, release = false;
    printer.beforeEnd = [&] {
        std::unique_lock<std::mutex> l(mu);
        holding = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    };
    Init({"--printer", "127.0.0.1:" + std::to_string(printer.Port())});
    const std::string data = Bytes(200000);
    std::string file = Input("job.bin", data);
    printer.Start();
    Child print = Spawn({"--machine", Machine, "-q", "print", "KTX1", file});
    {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return holding; });
    }
    const std::string pid = "(pid " + std::to_string(print.pid) + ")";

    RunResult refused = RunTool({"--machine", Machine, "--no-wait", "init", "--port", "KTX3",
                                 "--printer", "10.0.0.3"});
    EXPECT_EQ(refused.status, 1) << Describe(refused);
    EXPECT_NE(refused.err.find("is in use by another ktxspool " + pid), std::string::npos)
        << Describe(refused);

    Child init = Spawn({"--machine", Machine, "init", "--port", "KTX2", "--printer", "10.0.0.5"});
    std::string initErr;
    bool waited = ReadUntil(init.errFd, "ktxspool: waiting for another ktxspool using ", &initErr) &&
                  ReadUntil(init.errFd, pid + "...\n", &initErr);
    {
        std::lock_guard<std::mutex> l(mu);
        release = true;
        cv.notify_all();
    }
    RunResult printed = Finish(print);
    printer.Join();
    RunResult inited = Finish(init);
    EXPECT_TRUE(waited) << initErr << Describe(inited);
    EXPECT_EQ(printed.status, 0) << Describe(printed);
    EXPECT_EQ(inited.status, 0) << initErr << Describe(inited);
    ASSERT_EQ(printer.whole.size(), 1u) << Describe(printed);
    EXPECT_TRUE(printer.whole[0] == data) << "the job arrived changed: " << Describe(printed);

    RunResult ports = RunTool({"--machine", Machine, "ports", "--settings"});
    EXPECT_EQ(LinesWith(ports.out, "KTX2").size(), 2u) << "the new port was lost: " << ports.out;
    EXPECT_TRUE(LinesWith(ports.out, "KTX3").empty()) << ports.out;
}

/* ---- Interrupted prints ------------------------------------------------- */

/* SIGINT (Ctrl-C) in the middle of a 10 MiB delivery to a printer that
 * reads slowly: the signal comes when 1 MiB has arrived, and the printer
 * reads on only when the program has said it is deleting the job.  The
 * job ends as one deleted in the queue: exit 130, a report of what
 * happened, no spool file left, and the printer has no whole file. */
TEST_F(MachineSafety, InterruptedDeliveryDeletesTheJobAndExits130) {
    HeldPrinter printer;
    Child print;
    std::string said;
    bool signalled = false, acknowledged = false;
    printer.onData = [&](unsigned long long got) {
        if (signalled || got < (1u << 20)) return;
        signalled = true;
        kill(print.pid, SIGINT);
        acknowledged = ReadUntil(print.errFd, "ktxspool: interrupted: deleting the job", &said);
    };
    Init({"--printer", "127.0.0.1:" + std::to_string(printer.Port())});
    std::string file = Input("big.bin", Bytes(10u << 20));
    /* The program first, then the printer's thread, which reads print:
     * the connection waits in the listener's backlog meanwhile. */
    print = Spawn({"--machine", Machine, "print", "KTX1", file});
    printer.Start();
    printer.Join();
    RunResult r = Finish(print);
    r.err = said + r.err;
    EXPECT_TRUE(signalled && acknowledged) << Describe(r);
    EXPECT_EQ(r.status, 130) << Describe(r);
    EXPECT_NE(r.out.find("  SIGINT: the job was deleted while it was sent; "), std::string::npos)
        << Describe(r);
    EXPECT_NE(r.out.find("the spool file was removed"), std::string::npos) << Describe(r);
    EXPECT_TRUE(MatchingFiles(Machine + "/C/KTXSPOOL", ".*\\.[Pp][Rr][Nn]").empty()) << Describe(r);
    EXPECT_TRUE(printer.whole.empty()) << "the printer got the whole job";
    EXPECT_LT(printer.lastReceived, printer.lastAnnounced) << Describe(r);

    /* The next command finds nothing left to clean up, and the machine
     * prints again. */
    RunResult ports = RunTool({"--machine", Machine, "ports"});
    EXPECT_EQ(ports.status, 0) << Describe(ports);
}

/* ---- init takes only what the dialogs take ------------------------------- */

struct InitCase {
    const char *name;
    std::vector<std::string> args; /* after --printer 10.0.0.1 unless they name one */
    const char *complaint;         /* in standard error */
};
void PrintTo(const InitCase &row, std::ostream *os) { *os << row.name; }

const InitCase kRefusedInits[] = {
    {"SubkeyInTheName", {"--port", "KTX\\sub"}, "'KTX\\sub' is an invalid port name."},
    {"SlashInTheName", {"--port", "KTX/1"}, "'KTX/1' is an invalid port name."},
    {"QuoteInTheName", {"--port", "KTX'1"}, "'KTX'1' is an invalid port name."},
    {"LowerCasePrefix", {"--port", "ktx1"}, "'ktx1' is an invalid port name."},
    {"NameOf32", {"--port", "KTX" + std::string(29, 'A')}, "is an invalid port name."},
    {"TimeOutNotANumber", {"--timeout", "abc"}, "--timeout: Please enter the valid Timeout(10 - 999)."},
    {"TimeOutTooShort", {"--timeout", "5"}, "--timeout: Please enter the valid Timeout(10 - 999)."},
    {"TimeOutTooLong", {"--timeout", "1000"}, "--timeout: Please enter the valid Timeout(10 - 999)."},
    {"TimeOutWithLetters", {"--timeout", "10s"}, "--timeout: Please enter the valid Timeout(10 - 999)."},
    {"TcpPortTooLarge", {"--printer", "127.0.0.1:99999"}, "the TCP port after the colon is a number from 1 to 65535"},
    {"TcpPortNotANumber", {"--printer", "127.0.0.1:abc"}, "the TCP port after the colon is a number from 1 to 65535"},
    {"TcpPortEmpty", {"--printer", "127.0.0.1:"}, "the TCP port after the colon is a number from 1 to 65535"},
    {"TcpPortZero", {"--printer", "127.0.0.1:0"}, "the TCP port after the colon is a number from 1 to 65535"},
    {"NoHost", {"--printer", ":515"}, "--printer: Please enter the valid Node Name."},
    {"HostOf33", {"--printer", std::string(33, 'h')}, "--printer: Please enter the valid Node Name."},
    {"QueueOf260", {"--queue", std::string(260, 'q')}, "--queue and --description have at most 259"},
};

class RefusedInit : public ToolTest, public ::testing::WithParamInterface<InitCase> {};

/* A refused init writes nothing: no machine is made, and an existing one
 * keeps its registry and WIN.INI byte for byte. */
TEST_P(RefusedInit, SaysWhyAndWritesNothing) {
    const InitCase &c = GetParam();
    auto run = [&] {
        std::vector<std::string> all = {"--machine", Machine, "init"};
        bool named = std::find(c.args.begin(), c.args.end(), "--printer") != c.args.end();
        if (!named) all.insert(all.end(), {"--printer", "10.0.0.1"});
        all.insert(all.end(), c.args.begin(), c.args.end());
        return RunTool(all);
    };
    RunResult fresh = run();
    EXPECT_EQ(fresh.status, 2) << Describe(fresh);
    EXPECT_NE(fresh.err.find("ktxspool init: "), std::string::npos) << Describe(fresh);
    EXPECT_NE(fresh.err.find(c.complaint), std::string::npos) << Describe(fresh);
    EXPECT_FALSE(fs::exists(Machine + "/registry.reg")) << Describe(fresh);

    Init({"--printer", "10.0.0.2"});
    const std::string reg = ReadFile(Machine + "/registry.reg");
    const std::string ini = ReadFile(Machine + "/C/WINDOWS/WIN.INI");
    RunResult again = run();
    EXPECT_EQ(again.status, 2) << Describe(again);
    EXPECT_EQ(ReadFile(Machine + "/registry.reg"), reg);
    EXPECT_EQ(ReadFile(Machine + "/C/WINDOWS/WIN.INI"), ini);
}

INSTANTIATE_TEST_SUITE_P(Init, RefusedInit, ::testing::ValuesIn(kRefusedInits),
                         [](const auto &info) { return std::string(info.param.name); });

/* The edges that the dialogs take are stored, and the port they make can
 * be deleted again (its key and its WIN.INI line). */
TEST_F(MachineSafety, InitTakesTheDialogsEdgesAndDeleteRemovesThePort) {
    const std::string name = "KTX" + std::string(28, 'Z');
    Init({"--port", name, "--printer", "127.0.0.1:65535", "--timeout", "999"});
    Init({"--port", "KTX2", "--printer", std::string(32, 'h') + ":1", "--timeout", "10"});
    RunResult settings = RunTool({"--machine", Machine, "ports", "--settings"});
    EXPECT_NE(settings.out.find("port 65535 queue TOUZYAUJAM208 time-out 999 s"), std::string::npos) << settings.out;
    EXPECT_NE(settings.out.find("port 1 queue TOUZYAUJAM208 time-out 10 s"), std::string::npos) << settings.out;

    RunResult deleted = RunTool({"--machine", Machine, "delete", name});
    ASSERT_EQ(deleted.status, 0) << Describe(deleted);
    EXPECT_EQ(ReadFile(Machine + "/registry.reg").find(name), std::string::npos);
    EXPECT_EQ(ReadFile(Machine + "/C/WINDOWS/WIN.INI").find(name), std::string::npos);
}

/* ---- Files written whole, read whole -------------------------------------- */

/* A command whose saves meet a full disk (here a file size limit of
 * 1 KiB, each of the machine's files being larger) fails, and every file
 * of the machine is as it was, byte for byte, with no temporary left. */
TEST_F(MachineSafety, SavesThatMeetAFullDiskLeaveEveryFileAsItWas) {
    for (int i = 2; i <= 6; i++)
        Init({"--port", "KTX" + std::to_string(i), "--printer", "10.0.0." + std::to_string(i),
              "--description", std::string(200, 'd')});
    const std::string ini = Machine + "/C/WINDOWS/WIN.INI";
    WriteFile(ini, ReadFile(ini) + "\r\n[kept]\r\n" + std::string(1200, 'k') + "=1\r\n");
    std::string connections;
    for (int i = 0; i < 60; i++) connections += "LPT" + std::to_string(i + 3) + "\t\\\\server\\queue" + std::to_string(i) + "\n";
    WriteFile(Machine + "/connections.txt", connections);
    const std::vector<std::string> files = {Machine + "/registry.reg", ini, Machine + "/connections.txt"};
    std::vector<std::string> before;
    for (const std::string &f : files) {
        before.push_back(ReadFile(f));
        ASSERT_GT(before.back().size(), 1024u) << f;
    }
    const std::vector<std::string> limited = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"", "sh"};
    const std::vector<std::vector<std::string>> commands = {
        {"init", "--port", "KTX7", "--printer", "10.0.0.7"},
        {"delete", "KTX2"},
        {"connect", "LPT2", "\\\\other\\q"},
    };
    for (const auto &command : commands) {
        SCOPED_TRACE(command[0]);
        std::vector<std::string> all = {"--machine", Machine};
        all.insert(all.end(), command.begin(), command.end());
        RunResult r = RunTool(all, limited);
        EXPECT_NE(r.status, 0) << Describe(r);
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << Describe(r);
        for (size_t i = 0; i < files.size(); i++) {
            EXPECT_TRUE(ReadFile(files[i]) == before[i]) << files[i] << " changed\n" << Describe(r);
            EXPECT_FALSE(fs::exists(files[i] + ".tmp")) << files[i];
        }
    }
}

/* A registry file cut short inside a value or inside its last line is
 * refused with its line, and the refusing command leaves it as it is. */
TEST_F(MachineSafety, RegistryFileCutShortIsRefusedWithItsLine) {
    Init({"--printer", "10.0.0.1"});
    RunResult configured = RunTool({"--machine", Machine, "--ui-script", Input("ui.txt", "dialog 102\nclick 1\n"),
                                    "configure", "KTX1"});
    ASSERT_EQ(configured.status, 0) << Describe(configured);
    const std::string whole = ReadFile(Machine + "/registry.reg");
    /* Cuts inside values continued over lines (as the settings dialog's
     * texts are written), each reported at the line its value begins on. */
    size_t cont = whole.find("\\\r\n");
    ASSERT_NE(cont, std::string::npos) << whole;
    auto lineOfValueAt = [&](size_t at) {
        size_t start = whole.rfind("\r\n\"", at) + 2;
        return (int)std::count(whole.begin(), whole.begin() + (long)start, '\n') + 1;
    };
    struct Cut {
        const char *name;
        size_t at;
    } cuts[] = {
        {"after a continued line", cont + 3},
        {"inside a continued line", cont + 3 + 6},
        {"inside the last value", whole.find_last_not_of("\r\n")},
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.name);
        const std::string cut = whole.substr(0, c.at);
        WriteFile(Machine + "/registry.reg", cut);
        RunResult r = RunTool({"--machine", Machine, "init", "--port", "KTX2", "--printer", "10.0.0.2"});
        EXPECT_EQ(r.status, 1) << Describe(r);
        EXPECT_NE(r.err.find("registry.reg: line " + std::to_string(lineOfValueAt(c.at)) +
                             ": the file ends inside a value"),
                  std::string::npos)
            << Describe(r);
        EXPECT_TRUE(ReadFile(Machine + "/registry.reg") == cut) << Describe(r);
    }
}

} // namespace
} // namespace e2e
