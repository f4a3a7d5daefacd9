/*
 * lpd_server.h - a small LPR receiver (RFC 1179) on loopback.
 *
 * The embedded default printer of ktxspool: it listens on 127.0.0.1,
 * takes the receive-job command and its subcommands (data file, control
 * file, abort), answers every step with one zero byte and stores each data
 * and control file it receives under its directory by the name the sender
 * gave.  It runs as a thread inside `ktxspool print`, as the process of
 * `ktxspool lpd`, and inside the benchmarks (which may have it count the
 * bytes without storing them).
 *
 * This is a tool of the host, not part of the system: it uses plain Linux
 * sockets and the C++ library.  Header-only, so that the benchmarks and the
 * end-to-end tests can carry it without a library of its own.
 */
#ifndef KTXSPOOL_LPD_SERVER_H
#define KTXSPOOL_LPD_SERVER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ktxspool {

/* RFC 1179 command and subcommand codes that the receiver serves. */
enum : unsigned char {
    LPD_PRINT_WAITING = 0x01, /* 5.1: print any waiting jobs */
    LPD_RECEIVE_JOB = 0x02,   /* 5.2: receive a printer job */
    LPD_QUEUE_SHORT = 0x03,   /* 5.3: send queue state (short) */
    LPD_QUEUE_LONG = 0x04,    /* 5.4: send queue state (long) */
    LPD_REMOVE_JOBS = 0x05,   /* 5.5: remove jobs */
    LPD_SUB_ABORT = 0x01,     /* 6.1: abort job */
    LPD_SUB_CONTROL = 0x02,   /* 6.2: receive control file */
    LPD_SUB_DATA = 0x03,      /* 6.3: receive data file */
};

/* One file that a sender delivered (or began to deliver). */
struct LpdFile {
    std::string queue;     /* the queue of the receive-job command */
    std::string name;      /* the name sent in the subcommand (dfA001host) */
    std::string path;      /* where it was stored; "" when not stored */
    bool control = false;  /* a control file (subcommand 02) */
    unsigned long long announced = 0; /* the count of the subcommand */
    unsigned long long received = 0;  /* bytes that arrived */
    bool complete = false; /* all bytes and the closing zero arrived */
    std::string peer;      /* sender address:port */
};

/* One connection as the receiver saw it. */
struct LpdJob {
    std::string peer;
    std::string command;        /* the first line, printable ("\x02Q") */
    std::string queue;
    bool accepted = false;      /* the receive-job command was answered 0 */
    bool aborted = false;       /* subcommand 01 came */
    std::string error;          /* what went wrong, "" when nothing */
    std::vector<LpdFile> files;
};

struct LpdOptions {
    int port = 0;            /* 0: a free port chosen by the system */
    std::string dir = ".";   /* where files are stored */
    std::string queue;       /* accept only this queue; "" accepts any */
    bool store = true;       /* false: count the bytes, store nothing */
    /* Called (on a connection's thread) when a connection ends. */
    std::function<void(const LpdJob &)> onJob;
};

/*
 * LpdServer - the receiver.  Start listens and serves every connection on
 * a thread of its own; Stop ends them all.  Safe to use from any thread.
 */
class LpdServer {
public:
    LpdServer() = default;
    LpdServer(const LpdServer &) = delete;
    LpdServer &operator=(const LpdServer &) = delete;
    ~LpdServer() { Stop(); }

    /* Start - binds 127.0.0.1:port and starts accepting.  On failure
     * returns false with the reason in *error. */
    bool Start(const LpdOptions &options, std::string *error) {
        opts_ = options;
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_ < 0) return Fail(error, "socket");
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)opts_.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, (sockaddr *)&a, sizeof a) < 0) return Fail(error, "bind");
        if (::listen(listen_, 16) < 0) return Fail(error, "listen");
        socklen_t len = sizeof a;
        ::getsockname(listen_, (sockaddr *)&a, &len);
        port_ = ntohs(a.sin_port);
        if (::pipe2(wake_, O_CLOEXEC) < 0) return Fail(error, "pipe");
        stopping_ = false;
        acceptor_ = std::thread([this] { AcceptLoop(); });
        return true;
    }

    /* Port - the port it listens on (valid after Start). */
    int Port() const { return port_; }

    /* Stop - closes the listening socket, cuts every open connection and
     * waits for their threads.  Idempotent. */
    void Stop() {
        if (listen_ < 0) return;
        stopping_ = true;
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
        if (acceptor_.joinable()) acceptor_.join();
        std::list<Conn> conns;
        {
            std::lock_guard<std::mutex> g(mu_);
            for (auto &c : conns_) ::shutdown(c.fd, SHUT_RDWR);
            conns.swap(conns_);
        }
        for (auto &c : conns) {
            if (c.thread.joinable()) c.thread.join();
            ::close(c.fd);
        }
        ::close(listen_);
        listen_ = -1;
        for (int &fd : wake_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }

    /* Jobs - every connection that has ended so far, in order of ending. */
    std::vector<LpdJob> Jobs() const {
        std::lock_guard<std::mutex> g(mu_);
        return jobs_;
    }

    /* WaitJobs - waits until n connections have ended or the time passed;
     * returns whether they had. */
    bool WaitJobs(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, limit, [&] { return jobs_.size() >= n; });
    }

    /* BytesReceived - data-file bytes taken so far by all connections
     * (also while a file is still arriving). */
    unsigned long long BytesReceived() const { return bytes_.load(); }

private:
    struct Conn {
        int fd;
        std::thread thread;
    };

    /* Reader - buffered reads from one connection. */
    struct Reader {
        int fd = -1;
        unsigned char buf[65536];
        size_t pos = 0, len = 0;
        /* Fill - more bytes; false at the end of the stream or an error. */
        bool Fill() {
            for (;;) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n > 0) {
                    pos = 0;
                    len = (size_t)n;
                    return true;
                }
                if (n < 0 && errno == EINTR) continue;
                return false;
            }
        }
        bool Byte(unsigned char *c) {
            if (pos == len && !Fill()) return false;
            *c = buf[pos++];
            return true;
        }
        /* Line - bytes up to LF (not kept); false when the stream ends
         * first or the line is longer than limit. */
        bool Line(std::string *out, size_t limit = 4096) {
            out->clear();
            unsigned char c;
            while (Byte(&c)) {
                if (c == '\n') return true;
                if (out->size() >= limit) return false;
                out->push_back((char)c);
            }
            return false;
        }
    };

    bool Fail(std::string *error, const char *what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        if (listen_ >= 0) ::close(listen_);
        listen_ = -1;
        return false;
    }

    void AcceptLoop() {
        for (;;) {
            pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            int r = ::poll(p, 2, -1);
            if (stopping_) return;
            if (r < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (!(p[0].revents & POLLIN)) continue;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int fd = ::accept4(listen_, (sockaddr *)&peer, &len, SOCK_CLOEXEC);
            if (fd < 0) continue;
            char text[64];
            std::snprintf(text, sizeof text, "%s:%u", inet_ntoa(peer.sin_addr),
                          (unsigned)ntohs(peer.sin_port));
            std::lock_guard<std::mutex> g(mu_);
            Reap();
            conns_.push_back(Conn{fd, std::thread()});
            Conn &c = conns_.back();
            std::string who = text;
            c.thread = std::thread([this, fd, who] { Serve(fd, who); });
        }
    }

    /* Reap - joins the threads of connections that have ended; mu_ held. */
    void Reap() {
        for (auto it = conns_.begin(); it != conns_.end();) {
            if (std::find(done_.begin(), done_.end(), it->fd) != done_.end()) {
                it->thread.join();
                ::close(it->fd);
                done_.erase(std::find(done_.begin(), done_.end(), it->fd));
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
    }

    static bool SendByte(int fd, unsigned char b) {
        return ::send(fd, &b, 1, MSG_NOSIGNAL) == 1;
    }

    /* SafeName - a file name that stays inside the directory. */
    static bool SafeName(const std::string &name) {
        if (name.empty() || name.size() > 255 || name[0] == '.') return false;
        for (char c : name)
            if (c == '/' || c == '\0' || c == '\\') return false;
        return true;
    }

    /* Printable - a command line for the record ("\x02" written out). */
    static std::string Printable(const std::string &line) {
        std::string out;
        for (unsigned char c : line) {
            if (c < 0x20 || c >= 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out.push_back((char)c);
            }
        }
        return out;
    }

    /* ReceiveFile - the body of a data or control file subcommand, after
     * its header was acknowledged: count bytes, then one zero byte. */
    bool ReceiveFile(Reader &r, LpdFile &f, std::string *error) {
        FILE *out = nullptr;
        std::string tmp;
        if (opts_.store) {
            f.path = opts_.dir + "/" + f.name;
            tmp = opts_.dir + "/.part-" + f.name;
            out = std::fopen(tmp.c_str(), "wb");
            if (!out) {
                *error = "cannot create " + tmp + ": " + std::strerror(errno);
                return false;
            }
        }
        unsigned long long left = f.announced;
        bool ok = true;
        while (left > 0) {
            if (r.pos == r.len && !r.Fill()) {
                *error = "connection ended in the middle of " + f.name;
                ok = false;
                break;
            }
            size_t take = r.len - r.pos;
            if (take > left) take = (size_t)left;
            if (out && std::fwrite(r.buf + r.pos, 1, take, out) != take) {
                *error = "cannot write " + tmp;
                ok = false;
                break;
            }
            r.pos += take;
            left -= take;
            f.received += take;
            if (!f.control) bytes_ += take;
        }
        unsigned char z = 1;
        if (ok && !r.Byte(&z)) {
            *error = "connection ended before the end of " + f.name;
            ok = false;
        } else if (ok && z != 0) {
            *error = "no zero byte after " + f.name;
            ok = false;
        }
        if (out) {
            if (std::fclose(out) != 0) ok = false;
            if (ok) {
                ok = std::rename(tmp.c_str(), f.path.c_str()) == 0;
            } else {
                std::remove(tmp.c_str());
                f.path.clear();
            }
        }
        f.complete = ok;
        return ok;
    }

    /* Serve - one connection, from its command to its end. */
    void Serve(int fd, std::string peer) {
        LpdJob job;
        job.peer = peer;
        Reader r;
        r.fd = fd;
        std::string line;
        if (!r.Line(&line) || line.empty()) {
            job.error = "no command";
        } else {
            job.command = Printable(line);
            unsigned char code = (unsigned char)line[0];
            if (code == LPD_RECEIVE_JOB) {
                ServeReceiveJob(fd, r, line.substr(1), job);
            } else {
                /* Queue listings and removals are not served: the sender
                 * gets nothing and the connection is closed. */
                job.error = "command not served";
            }
        }
        ::shutdown(fd, SHUT_RDWR);
        if (opts_.onJob) opts_.onJob(job);
        std::lock_guard<std::mutex> g(mu_);
        jobs_.push_back(job);
        done_.push_back(fd);
        cv_.notify_all();
    }

    void ServeReceiveJob(int fd, Reader &r, const std::string &queue, LpdJob &job) {
        job.queue = queue;
        if (!opts_.queue.empty() && queue != opts_.queue) {
            SendByte(fd, 1); /* RFC 1179 5.2: a non-zero byte refuses */
            job.error = "unknown queue";
            return;
        }
        job.accepted = true;
        SendByte(fd, 0);
        std::string line;
        for (;;) {
            if (!r.Line(&line)) break; /* the sender closed: the job ends */
            if (line.empty()) {
                job.error = "empty subcommand";
                break;
            }
            unsigned char sub = (unsigned char)line[0];
            if (sub == LPD_SUB_ABORT) {
                /* RFC 1179 6.1: forget everything of this job. */
                job.aborted = true;
                for (auto &f : job.files)
                    if (!f.path.empty()) std::remove(f.path.c_str());
                SendByte(fd, 0);
                continue;
            }
            if (sub != LPD_SUB_CONTROL && sub != LPD_SUB_DATA) {
                SendByte(fd, 1);
                job.error = "unknown subcommand " + Printable(line);
                break;
            }
            /* "count SP name" (RFC 1179 6.2, 6.3) */
            LpdFile f;
            f.queue = queue;
            f.peer = job.peer;
            f.control = sub == LPD_SUB_CONTROL;
            size_t sp = line.find(' ');
            std::string count = sp == std::string::npos ? "" : line.substr(1, sp - 1);
            f.name = sp == std::string::npos ? "" : line.substr(sp + 1);
            bool numeric = !count.empty() && count.size() <= 19 &&
                           count.find_first_not_of("0123456789") == std::string::npos;
            if (!numeric || !SafeName(f.name)) {
                SendByte(fd, 1);
                job.error = "bad subcommand " + Printable(line);
                break;
            }
            f.announced = std::stoull(count);
            SendByte(fd, 0);
            std::string error;
            bool ok = ReceiveFile(r, f, &error);
            job.files.push_back(f);
            if (!ok) {
                if (job.error.empty()) job.error = error;
                if (!error.empty() && error.rfind("no zero", 0) == 0) SendByte(fd, 1);
                break;
            }
            SendByte(fd, 0);
        }
    }

    LpdOptions opts_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned long long> bytes_{0};
    std::thread acceptor_;
    mutable std::mutex mu_;          /* guards conns_, done_, jobs_ */
    std::condition_variable cv_;
    std::list<Conn> conns_;
    std::vector<int> done_;
    std::vector<LpdJob> jobs_;
};

} // namespace ktxspool

#endif /* KTXSPOOL_LPD_SERVER_H */
