/*
 * raw_printer.cpp - the fake raw printer of the tests, on loopback (the
 * real one, p910nd, is in p910nd.cpp, which the benchmarks share).
 */
#include "raw_printer.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

#include <gtest/gtest.h>

#include "platform/wsock32/sim_sock.h"

namespace {

constexpr int kSafetyMs = 10000; /* a peer that hears nothing for this long gives up */
constexpr int kWindow = 64 * 1024; /* the receive buffer of a connection */

} // namespace

/* ---- RawReceiver ------------------------------------------------------------ */

RawReceiver::RawReceiver() {
    listen_ = sim::PeerListen("127.0.0.1", 0, &port_);
    /* A small receive window, which the connections inherit: a job of
     * more than the system's send buffer (at most 4 MiB) and this then
     * cannot be taken whole before the receiver reads it, so a reset in
     * the middle always comes while the system is still sending. */
    int window = kWindow;
    setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    thread_ = std::thread([this] { Run(); });
}

RawReceiver::~RawReceiver() {
    stop_ = true;
    Release();
    thread_.join();
    if (listen_ >= 0) sim::PeerClose(listen_);
}

void RawReceiver::Script(std::vector<RawBehaviour> behaviours) {
    std::lock_guard<std::mutex> lock(mu_);
    script_ = std::move(behaviours);
}

void RawReceiver::Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
}

int RawReceiver::Accepted() {
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_;
}

std::vector<RawConnection> RawReceiver::Connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return done_;
}

std::vector<RawConnection> RawReceiver::Jobs(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    bool got = cv_.wait_for(lock, std::chrono::milliseconds(kSafetyMs), [&] { return done_.size() >= n; });
    EXPECT_TRUE(got) << "the raw receiver finished " << done_.size() << " of " << n << " connections";
    return done_;
}

void RawReceiver::Run() {
    while (!stop_) {
        int fd = sim::PeerAccept(listen_, 50);
        if (fd < 0) continue;
        RawBehaviour b;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if ((size_t)accepted_ < script_.size()) b = script_[accepted_];
            accepted_++;
        }
        RawConnection c;
        Serve(fd, b, c);
        std::lock_guard<std::mutex> lock(mu_);
        done_.push_back(c);
        cv_.notify_all();
    }
}

void RawReceiver::Serve(int fd, const RawBehaviour &b, RawConnection &c) {
    if (!b.answer.empty()) sim::PeerSend(fd, b.answer);
    for (;;) {
        size_t want = 65536;
        if (b.resetAfter >= 0) {
            if ((long)c.data.size() >= b.resetAfter) {
                if (b.beforeReset) b.beforeReset();
                sim::PeerClose(fd, true);
                return;
            }
            want = std::min(want, (size_t)(b.resetAfter - (long)c.data.size()));
        }
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, kSafetyMs) != 1) break;
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, want, 0);
        if (n == 0) c.ended = true;
        if (n < 0 && errno == ECONNRESET) c.reset = true;
        if (n <= 0) break;
        c.data.append(buffer, (size_t)n);
    }
    if (b.end == RawEnd::Chatter) {
        std::unique_lock<std::mutex> lock(mu_);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSafetyMs);
        while (!released_ && !stop_ && std::chrono::steady_clock::now() < until) {
            lock.unlock();
            bool sent = ::send(fd, "@", 1, MSG_NOSIGNAL) == 1;
            lock.lock();
            if (!sent) break;
            cv_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
    if (b.end == RawEnd::Hold) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(kSafetyMs), [&] { return released_ || stop_.load(); });
    }
    sim::PeerClose(fd, b.end == RawEnd::Reset);
}

