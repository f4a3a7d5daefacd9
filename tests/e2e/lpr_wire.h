/*
 * lpr_wire.h - what the end-to-end tests see of an RFC 1179 exchange with
 * a real LPR server (BSD lpd, cups-lpd).
 *
 * WireTap is a relay on loopback between ktxspool and the server: it
 * takes one connection, connects to the server, copies both ways and
 * keeps every byte each side sent, until both have closed.  The server's
 * close is the end of its work on the job (cups-lpd, run once per
 * connection, has handed the job to cupsd or dropped it by then), so a
 * test looks at the server's queue after Wait without waiting on time.
 * ParseLprJob splits what the system sent into the command and the files
 * in their order; SendLprJob is a client of the tests' own that sends
 * the files in any order, to see which orders a server takes.  Plain
 * Linux sockets; nothing of the platform.
 */
#ifndef KTX_E2E_LPR_WIRE_H
#define KTX_E2E_LPR_WIRE_H

#include "e2e_support.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace e2e {

/* ConnectLoopback - a TCP connection to 127.0.0.1:port; -1 on failure. */
inline int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

class WireTap {
public:
    /* Listens on a free loopback port at once; relays its first
     * connection to 127.0.0.1:serverPort on a thread of its own. */
    explicit WireTap(int serverPort) {
        Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (Listener < 0 || bind(Listener, (sockaddr *)&a, sizeof a) != 0 || listen(Listener, 1) != 0 ||
            getsockname(Listener, (sockaddr *)&a, &len) != 0)
            return;
        ListenPort = ntohs(a.sin_port);
        Thread = std::thread([this, serverPort] { Relay(serverPort); });
    }
    ~WireTap() {
        Stop = true;
        if (Thread.joinable()) Thread.join();
        if (Listener >= 0) close(Listener);
    }
    WireTap(const WireTap &) = delete;
    WireTap &operator=(const WireTap &) = delete;

    /* The port the system is to print to; 0 when the tap could not listen. */
    int Port() const { return ListenPort; }

    /* Wait - waits up to waitMs of real time for both sides to have
     * closed; true when they have.  Either way the relay has ended when
     * it returns (given up, when they had not), so the records below may
     * be read. */
    bool Wait(int waitMs) {
        bool done;
        {
            std::unique_lock<std::mutex> hold(Lock);
            done = Ended.wait_for(hold, std::chrono::milliseconds(waitMs), [this] { return Done; });
        }
        Stop = true;
        if (Thread.joinable()) Thread.join();
        return done;
    }

    std::string ToServer;   /* every byte the system sent (bytes into the server) */
    std::string FromServer; /* every byte the server sent (bytes out of it) */
    bool ServerClosedFirst = false; /* the server ended the connection */

private:
    void Relay(int serverPort) {
        int client = -1;
        while (!Stop && client < 0) {
            pollfd p{Listener, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) client = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        int server = client >= 0 ? ConnectLoopback(serverPort) : -1;
        bool clientOpen = client >= 0 && server >= 0, serverOpen = clientOpen;
        while (!Stop && (clientOpen || serverOpen)) {
            pollfd p[2] = {{clientOpen ? client : -1, POLLIN, 0}, {serverOpen ? server : -1, POLLIN, 0}};
            if (poll(p, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; i++) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                int from = i ? server : client, to = i ? client : server;
                char buf[65536];
                ssize_t n = read(from, buf, sizeof buf);
                if (n > 0) {
                    (i ? FromServer : ToServer).append(buf, (size_t)n);
                    /* the other side may be gone already: what was sent is kept all the same */
                    for (ssize_t off = 0; off < n;) {
                        ssize_t k = send(to, buf + off, (size_t)(n - off), MSG_NOSIGNAL);
                        if (k <= 0) break;
                        off += k;
                    }
                } else {
                    if (i && clientOpen) ServerClosedFirst = true;
                    (i ? serverOpen : clientOpen) = false;
                    shutdown(to, SHUT_WR);
                }
            }
        }
        if (client >= 0) close(client);
        if (server >= 0) close(server);
        std::lock_guard<std::mutex> hold(Lock);
        Done = true;
        Ended.notify_all();
    }

    int Listener = -1;
    int ListenPort = 0;
    std::atomic<bool> Stop{false}; /* the test is over: give up */
    std::mutex Lock;               /* guards Done */
    std::condition_variable Ended; /* Done became true */
    bool Done = false;             /* both sides have closed (or the tap gave up) */
    std::thread Thread;
};

/* One file of a receive-job exchange, as sent. */
struct WireFile {
    char type = 0;     /* 2: control file, 3: data file (RFC 1179 6.2, 6.3) */
    long size = 0;     /* the announced count */
    std::string name;  /* cfA... or dfA... */
    std::string bytes; /* the file's bytes */
    bool ended = false; /* a zero byte followed them */
};

/* A whole receive-job exchange, as sent. */
struct WireJob {
    std::string queue;            /* of the command 0x02 QUEUE 0x0A (RFC 1179 5.2) */
    std::vector<WireFile> files;  /* in the order they were sent */
    bool whole = false;           /* every byte was accounted for */
};

/* ParseLprJob - the command and the files of what a client sent. */
inline WireJob ParseLprJob(const std::string &s) {
    WireJob job;
    size_t eol = s.find('\n');
    if (s.empty() || s[0] != 2 || eol == std::string::npos) return job;
    job.queue = s.substr(1, eol - 1);
    size_t at = eol + 1;
    while (at < s.size()) {
        eol = s.find('\n', at);
        if (eol == std::string::npos) return job;
        WireFile f;
        f.type = s[at];
        std::string operands = s.substr(at + 1, eol - at - 1);
        size_t space = operands.find(' ');
        if (space == std::string::npos) return job;
        f.size = std::atol(operands.c_str());
        f.name = operands.substr(space + 1);
        at = eol + 1;
        if (f.size < 0 || s.size() - at < (size_t)f.size) return job;
        f.bytes = s.substr(at, (size_t)f.size);
        at += (size_t)f.size;
        f.ended = at < s.size() && s[at] == 0;
        if (f.ended) at++;
        job.files.push_back(f);
        if (!f.ended) return job;
    }
    job.whole = true;
    return job;
}

/* Order - the files' types in the order sent: "data,control" and so on. */
inline std::string Order(const WireJob &job) {
    std::string order;
    for (const WireFile &f : job.files)
        order += std::string(order.empty() ? "" : ",") + (f.type == 3 ? "data" : f.type == 2 ? "control" : "?");
    return order;
}

/* SendLprJob - the tests' own client: a receive-job command for queue,
 * then each file (control or data) with its subcommand, bytes and zero
 * byte, each step waiting for the server's one-byte answer; then its half
 * of the connection closed and everything the server still sends read to
 * its close.  Returns every byte the server sent. */
inline std::string SendLprJob(int port, const std::string &queue, const std::vector<WireFile> &files) {
    std::string got;
    int fd = ConnectLoopback(port);
    if (fd < 0) return got;
    auto answer = [&] {
        char c;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) == 1 && read(fd, &c, 1) == 1) {
            got += c;
            return c == 0;
        }
        return false;
    };
    auto put = [&](const std::string &bytes) {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
    };
    bool ok = put("\x02" + queue + "\n") && answer();
    for (const WireFile &f : files) {
        if (!ok) break;
        ok = put(std::string(1, f.type) + std::to_string(f.bytes.size()) + " " + f.name + "\n") && answer() &&
             put(f.bytes + std::string(1, '\0')) && answer();
    }
    shutdown(fd, SHUT_WR);
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10000) == 1) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    close(fd);
    return got;
}

/* ControlFileFor - an RFC 1179 control file (7.x) that prints the data
 * file dataName as it is (l) and names the job jobName (J). */
inline std::string ControlFileFor(const std::string &host, const std::string &jobName, const std::string &dataName) {
    return "H" + host + "\nPuser\nJ" + jobName + "\nl" + dataName + "\nU" + dataName + "\nN" + jobName + "\n";
}

} // namespace e2e

#endif /* KTX_E2E_LPR_WIRE_H */
