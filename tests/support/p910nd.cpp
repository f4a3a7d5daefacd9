/*
 * p910nd.cpp - the real raw printer of the tests and benchmarks: Debian's
 * p910nd serving each connection on a loopback port of our own, as inetd
 * runs it (raw_printer.h).  Uses no test framework, so that the
 * benchmarks link it too.
 */
#include "raw_printer.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/wsock32/sim_sock.h"

namespace {

const char kP910nd[] = "/usr/sbin/p910nd";

/* RunP910nd - the child's side: a mount namespace of its own with an
 * empty /var/lock (where p910nd keeps its lock file, which a machine
 * without the daemon's service lacks), the connection as standard input
 * and output, then p910nd writing to the job file.  Only system calls
 * after the fork. */
[[noreturn]] void RunP910nd(int fd, const char *output, long long fileLimit) {
    if (unshare(CLONE_NEWNS) != 0) _exit(120);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(121);
    if (mount("ktxlock", "/var/lock", "tmpfs", 0, "size=64k") != 0) _exit(122);
    if (mkdir("/var/lock/p910nd", 0755) != 0) _exit(123);
    if (fileLimit >= 0) {
        struct rlimit limit = {(rlim_t)fileLimit, (rlim_t)fileLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    signal(SIGXFSZ, SIG_DFL);
    if (dup2(fd, 0) < 0 || dup2(fd, 1) < 0) _exit(124);
    /* Nothing else of the test process: not a copy of the system's own
     * end of a connection, which would keep it open. */
    close_range(3, ~0U, 0);
    execl(kP910nd, "p910nd", "-f", output, (char *)nullptr);
    _exit(125);
}

/* IoCounter - one line of /proc/PID/io ("rchar: 123"), -1 when missing. */
long long IoCounter(const std::string &io, const std::string &name) {
    std::istringstream in(io);
    std::string key;
    long long value;
    while (in >> key >> value)
        if (key == name + ":") return value;
    return -1;
}

} // namespace

bool P910nd::Available(std::string *why) {
    if (access(kP910nd, X_OK) != 0) {
        *why = std::string(kP910nd) + " is not installed (apt-get install p910nd)";
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0) _exit(1);
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(1);
        if (mount("ktxlock", "/var/lock", "tmpfs", 0, "size=64k") != 0) _exit(1);
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = "p910nd cannot be given a mount namespace of its own here (unshare or mount refused)";
        return false;
    }
    return true;
}

P910nd::P910nd(const std::string &dir, long long fileLimit) : dir_(dir), fileLimit_(fileLimit) {
    listen_ = sim::PeerListen("127.0.0.1", 0, &port_);
    /* With a file limit, a small receive window that the connections
     * inherit: the system's send buffer (at most 4 MiB) and this then
     * hold far less than a job that outruns the limit, so the reset comes
     * while the system is still sending. */
    if (fileLimit >= 0) {
        int window = 64 * 1024;
        setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    }
    thread_ = std::thread([this] { Run(); });
}

P910nd::~P910nd() {
    stop_ = true;
    thread_.join();
    if (listen_ >= 0) sim::PeerClose(listen_);
}

std::vector<P910ndJob> P910nd::Jobs(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done_.size() >= n; });
    return done_;
}

void P910nd::Run() {
    int served = 0;
    while (!stop_) {
        int fd = sim::PeerAccept(listen_, 50);
        if (fd < 0) continue;
        P910ndJob job;
        job.output = dir_ + "/job" + std::to_string(++served) + ".out";
        /* p910nd opens its device for writing without creating it. */
        std::ofstream(job.output, std::ios::binary | std::ios::trunc).close();
        pid_t pid = fork();
        if (pid == 0) RunP910nd(fd, job.output.c_str(), served == 1 ? fileLimit_ : -1);
        sim::PeerClose(fd);
        if (pid > 0) {
            /* Its counters are read while it is a zombie, before it is reaped. */
            siginfo_t info{};
            waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT);
            std::ifstream in("/proc/" + std::to_string(pid) + "/io");
            std::stringstream io;
            io << in.rdbuf();
            job.readBytes = IoCounter(io.str(), "rchar");
            job.writtenBytes = IoCounter(io.str(), "wchar");
            int status = 0;
            waitpid(pid, &status, 0);
            if (WIFEXITED(status)) job.exitStatus = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) job.signal = WTERMSIG(status);
        }
        std::lock_guard<std::mutex> lock(mu_);
        done_.push_back(job);
        cv_.notify_all();
    }
}
