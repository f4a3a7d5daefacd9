/*
 * cups_e2e.h - what the tests that print through ktxspool to the CUPS
 * test server share: a name no other job of the server carries, the
 * bound on a job's end, and the fixture that finds the server (or skips,
 * saying why) and purges the test's jobs at its end.
 */
#ifndef KTX_CUPS_E2E_H
#define KTX_CUPS_E2E_H

#include "e2e_support.h"

#include "cups_support.h"

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

namespace e2e {

/* How long a job may take to end in cupsd (16 MiB on loopback take well
 * under a second); a bound, not a wait. */
constexpr int kJobEndMs = 20000;

/* UniqueName - a name no other job of the server carries: each job is
 * found by it (the document name becomes the job's name), so tests that
 * run at the same time, and other programs' jobs, are never taken for it. */
inline std::string UniqueName(const char *what) {
    static int counter = 0;
    return std::string(what) + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

class CupsToolTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (std::string why = FindCupsServer(&Cups); !why.empty()) GTEST_SKIP() << why;
    }
    void TearDown() override {
        for (int id : Jobs) PurgeCupsJob(Cups, id);
        ToolTest::TearDown();
    }
    /* Completed - whether `lpstat -W completed` lists the job. */
    bool Completed(int id) {
        std::vector<int> done = LpstatJobs(Cups, "completed");
        return std::find(done.begin(), done.end(), id) != done.end();
    }
    CupsServer Cups;
    std::vector<int> Jobs; /* this test's jobs, purged at its end */
};

} // namespace e2e

#endif /* KTX_CUPS_E2E_H */
