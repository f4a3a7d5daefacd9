/*
 * watchdog_test.cpp - a test program that makes no progress is stopped,
 * naming the test that loops, instead of waiting for ctest's time-out.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

/* A test that loops for a minute, registered only in the program that the
 * test below starts (KTX_WATCHDOG_SELFTEST set), so that no other run
 * lists it. */
class LoopsForEver : public testing::Test {
    void TestBody() override {
        for (int i = 0; i < 600; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
};

struct LoopRegistrar {
    LoopRegistrar() {
        if (!std::getenv("KTX_WATCHDOG_SELFTEST")) return;
        testing::RegisterTest("WatchdogSelfTest", "LoopsForEver", nullptr, nullptr, __FILE__, __LINE__,
                              []() -> testing::Test * { return new LoopsForEver; });
    }
} TheLoopRegistrar;

TEST(WatchdogTest, AProgramThatMakesNoProgressStopsNamingItsTest) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string command = std::string("KTX_WATCHDOG_SELFTEST=1 KTX_TEST_WATCHDOG_SECONDS=2 '") + self +
                          "' --gtest_filter=WatchdogSelfTest.LoopsForEver 2>&1";
    auto began = std::chrono::steady_clock::now();
    FILE *child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[512];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, child)) output.append(buffer, got);
    int status = ::pclose(child);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("test watchdog: WatchdogSelfTest.LoopsForEver has made no progress"),
              std::string::npos)
        << output;
    EXPECT_LT(seconds, 30) << "stopped by the watchdog, not by the end of the loop";
}

} // namespace
