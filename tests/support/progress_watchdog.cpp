/*
 * progress_watchdog.cpp - ends a test program that makes no progress.
 *
 * A test that loops for ever (a retry that never ends, a wait that nothing
 * wakes) would otherwise hold its program until ctest's 300 s time-out,
 * which names no test.  A listener notes each test's start and end; a
 * watchdog thread stops the program when no test has started or ended for
 * a minute, after printing the test that was running.  The limit is
 * KTX_TEST_WATCHDOG_SECONDS seconds when that is set (0: no watchdog).
 *
 * Linked into every test program (tests/CMakeLists.txt names the symbol
 * ktx_progress_watchdog, so that the linker keeps this file).
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/sim_machine.h"

extern "C" {
int ktx_progress_watchdog = 1;
}

namespace {

constexpr int kDefaultLimitSeconds = 60;

std::mutex RunningLock;               /* guards Running */
std::string Running = "(no test yet)";
std::atomic<int64_t> LastProgressMs{0};

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int LimitSeconds() {
    const char *text = std::getenv("KTX_TEST_WATCHDOG_SECONDS");
    if (!text || !*text) return kDefaultLimitSeconds;
    return std::atoi(text);
}

void Watch(int limitSeconds) {
    const int64_t limitMs = (int64_t)limitSeconds * 1000;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(limitMs < 5000 ? 100 : 1000));
        int64_t quiet = NowMs() - LastProgressMs.load();
        if (quiet < limitMs) continue;
        std::string name;
        {
            std::lock_guard<std::mutex> g(RunningLock);
            name = Running;
        }
        std::fprintf(stderr,
                     "\ntest watchdog: %s has made no progress for %lld s (limit %d s); "
                     "it loops or waits for ever, stopping the test program\n",
                     name.c_str(), (long long)(quiet / 1000), limitSeconds);
        sim::StopProgram();
    }
}

class ProgressListener : public testing::EmptyTestEventListener {
    void OnTestProgramStart(const testing::UnitTest &) override {
        int limit = LimitSeconds();
        LastProgressMs = NowMs();
        if (limit > 0) std::thread(Watch, limit).detach();
    }
    void OnTestStart(const testing::TestInfo &info) override {
        std::lock_guard<std::mutex> g(RunningLock);
        Running = std::string(info.test_suite_name()) + "." + info.name();
        LastProgressMs = NowMs();
    }
    void OnTestEnd(const testing::TestInfo &info) override {
        std::lock_guard<std::mutex> g(RunningLock);
        Running = std::string("(after ") + info.test_suite_name() + "." + info.name() + ")";
        LastProgressMs = NowMs();
    }
};

struct Installer {
    Installer() { testing::UnitTest::GetInstance()->listeners().Append(new ProgressListener); }
} TheInstaller;

} // namespace
