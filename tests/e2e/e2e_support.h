/*
 * e2e_support.h - running the real ktxspool binary in end-to-end tests.
 *
 * Each test makes its machine in a temporary directory of its own and
 * runs ktxspool as a child process, as a person would; RunTool captures
 * what it printed and its exit status.  Files of the tests use plain
 * Linux sockets and no header of the system, so nothing here includes the
 * platform's Win32 headers.
 */
#ifndef KTX_E2E_SUPPORT_H
#define KTX_E2E_SUPPORT_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace e2e {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;   /* exit status; -1 when it did not exit normally */
    std::string out;   /* stdout */
    std::string err;   /* stderr */
};

inline std::string KtxspoolPath() { return std::string(KTX_BINARY_DIR) + "/ktxspool"; }

/* Child - a ktxspool process with its stdout and stderr on pipes. */
struct Child {
    pid_t pid = -1;
    int outFd = -1, errFd = -1;
};

/* Spawn - ktxspool with args; with a prefix, the program prefix[0] runs
 * with the rest of prefix, then ktxspool's path and args (a shell that
 * sets a limit and runs ktxspool, say). */
inline Child Spawn(const std::vector<std::string> &args, const std::vector<std::string> &prefix = {}) {
    Child c;
    int out[2], err[2], in[2];
    if (pipe(out) || pipe(err) || pipe(in)) return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<std::string> all = prefix;
    all.push_back(KtxspoolPath());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(in[1]); /* stdin: at its end at once, as in a batch job */
    close(out[1]);
    close(err[1]);
    c.outFd = out[0];
    c.errFd = err[0];
    return c;
}

/* Finish - reads the child's output to its end and reaps it.  A child
 * that runs longer than limitSeconds of real time (a hang: no run of
 * these tests comes near it) is ended by its PID. */
inline RunResult Finish(Child &c, int limitSeconds = 120) {
    RunResult r;
    if (c.pid < 0) return r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int open = 2;
    while (open > 0) {
        pollfd p[2] = {{c.outFd, POLLIN, 0}, {c.errFd, POLLIN, 0}};
        int n = poll(p, 2, 200);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(c.pid, SIGKILL);
            r.err += "\n[e2e: killed after " + std::to_string(limitSeconds) + " s]";
            break;
        }
        if (n <= 0) continue;
        for (int i = 0; i < 2; i++) {
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t k = read(p[i].fd, buf, sizeof buf);
            if (k > 0) {
                (i ? r.err : r.out).append(buf, (size_t)k);
            } else {
                p[i].fd == c.outFd ? c.outFd = -1 : c.errFd = -1;
                close(p[i].fd);
                open--;
            }
        }
    }
    if (c.outFd >= 0) close(c.outFd);
    if (c.errFd >= 0) close(c.errFd);
    int st = 0;
    waitpid(c.pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    c.pid = -1;
    return r;
}

/* RunTool - ktxspool with these arguments (after a prefix, as for Spawn),
 * to its end. */
inline RunResult RunTool(const std::vector<std::string> &args, const std::vector<std::string> &prefix = {}) {
    Child c = Spawn(args, prefix);
    return Finish(c);
}

/* Describe - the run for a failure message. */
inline std::string Describe(const RunResult &r) {
    return "exit " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

/* Answers - whether something accepts a TCP connection on 127.0.0.1:port. */
inline bool Answers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && connect(fd, (sockaddr *)&a, sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

/* BoundUdp - a datagram socket bound to addr (port 0: any), its port in
 * *port; -1 when it cannot be bound. */
inline int BoundUdp(const char *addr, int *port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, addr, &a.sin_addr);
    if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0) return -1;
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    *port = ntohs(a.sin_port);
    return fd;
}

/* AnswerFromLoopback - waits up to 10 s for one datagram on hub (the
 * machine's redirected broadcast), keeps it in *request when asked, and
 * answers it with each reply, sent from the reply's own loopback address. */
inline void AnswerFromLoopback(int hub, const std::vector<std::pair<const char *, std::string>> &replies,
                               std::string *request = nullptr) {
    pollfd p{hub, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return;
    char buf[1500];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = recvfrom(hub, buf, sizeof buf, 0, (sockaddr *)&from, &flen);
    if (n <= 0) return;
    if (request) request->assign(buf, (size_t)n);
    for (auto &[addr, bytes] : replies) {
        int port = 0, fd = BoundUdp(addr, &port);
        sendto(fd, bytes.data(), bytes.size(), 0, (sockaddr *)&from, flen);
        close(fd);
    }
}

/* LpdPort - the port of the BSD lpd on loopback: $KTX_LPD_PORT, else
 * $KTX_LPD_STATE/port (default /tmp/ktx-lpd/port); 0 when it does not
 * answer. */
inline int LpdPort() {
    std::string text;
    if (const char *p = std::getenv("KTX_LPD_PORT"); p && *p) {
        text = p;
    } else {
        const char *state = std::getenv("KTX_LPD_STATE");
        text = ReadFile(std::string(state && *state ? state : "/tmp/ktx-lpd") + "/port");
    }
    int port = std::atoi(text.c_str());
    return port > 0 && Answers(port) ? port : 0;
}

/* kNoLpd - why a test that needs the BSD lpd is skipped. */
constexpr const char *kNoLpd =
    "no BSD lpd answers on loopback: run `sudo tools/lpd-setup.sh start` (or set KTX_LPD_PORT)";

/* LpdSpool - the spool directory of an lpd queue, under $KTX_LPD_SPOOL
 * (default /var/spool/lpd). */
inline std::string LpdSpool(const std::string &queue) {
    const char *s = std::getenv("KTX_LPD_SPOOL");
    return std::string(s && *s ? s : "/var/spool/lpd") + "/" + queue;
}

/* MatchingFiles - the names in dir that match the pattern, sorted. */
inline std::vector<std::string> MatchingFiles(const std::string &dir, const std::string &pattern) {
    std::vector<std::string> names;
    std::error_code ec;
    std::regex re(pattern);
    for (auto &e : fs::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        if (std::regex_match(n, re)) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

/* LinesWith - the lines of text that contain needle. */
inline std::vector<std::string> LinesWith(const std::string &text, const std::string &needle) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(needle) != std::string::npos) lines.push_back(line);
    return lines;
}

/* Bytes - a test file's contents: every byte value, then a counting
 * pattern, size bytes in all. */
inline std::string Bytes(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++) s[i] = (char)(i < 256 ? i : (i * 7 + (i >> 9)) & 0xff);
    return s;
}

/* ToolTest - a temporary directory per test, with a machine directory
 * and a place for input files. */
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ktxe2e.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
        Machine = Dir + "/machine";
        ASSERT_TRUE(fs::exists(KtxspoolPath())) << KtxspoolPath() << " is not built";
    }
    void TearDown() override {
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(Dir, ec);
    }
    /* Input - writes a file of the test's own; returns its path. */
    std::string Input(const std::string &name, const std::string &bytes) {
        std::string path = Dir + "/" + name;
        WriteFile(path, bytes);
        return path;
    }
    /* Init - `ktxspool init` of this test's machine. */
    void Init(const std::vector<std::string> &args) {
        std::vector<std::string> all = {"--machine", Machine, "init"};
        all.insert(all.end(), args.begin(), args.end());
        RunResult r = RunTool(all);
        ASSERT_EQ(r.status, 0) << Describe(r);
    }
    /* Print - `ktxspool print` on this machine, with an optional UI script. */
    RunResult Print(const std::vector<std::string> &args, const std::string &uiScript = "") {
        std::vector<std::string> all = {"--machine", Machine};
        if (!uiScript.empty()) {
            WriteFile(Dir + "/ui.txt", uiScript);
            all.push_back("--ui-script");
            all.push_back(Dir + "/ui.txt");
        }
        all.push_back("print");
        all.insert(all.end(), args.begin(), args.end());
        return RunTool(all);
    }
    std::string Dir, Machine;
};

} // namespace e2e

#endif /* KTX_E2E_SUPPORT_H */
