/*
 * control_race_test.cpp - control requests and read time-out changes that
 * another thread sends to a port while its job ends and the next begins.
 *
 * The host hands a closed handle's value to the very next open, so a
 * request that still holds the handle of an ended LPT1 job would reach
 * whatever was opened next: here the COM1 device of a job that starts on
 * a second thread.  The COM1 device's own logs count such requests.
 */
#include <atomic>
#include <thread>

#include "job_fixture.h"

namespace {

class ControlRace : public JobTest {};

constexpr DWORD kLptControl = 5;            /* a code only LPT1 is sent */
constexpr DWORD kLptReadInterval = 0x1111;  /* a read time-out only LPT1 is given */

TEST_F(ControlRace, RequestsForOnePortNeverReachAnotherPortsDevice) {
    PortEntry *lpt = Port("LPT1:");
    PortEntry *com = Port("COM1:");
    constexpr int kJobs = 20000;
    std::atomic<int> running{2};

    /* Each port's jobs run on their own thread, as the spooler runs them. */
    auto jobs = [&](PortEntry *port) {
        for (int i = 0; i < kJobs; i++) {
            if (Start(port)) Monitor.pfnEndDocPort(port);
        }
        running--;
    };
    std::thread lptJobs(jobs, lpt);
    std::thread comJobs(jobs, com);

    int sent = 0;
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = kLptReadInterval;
    t.ReadTotalTimeoutConstant = kLptReadInterval;
    while (running > 0) {
        char out[4];
        DWORD returned = 0;
        Monitor.pfnGetPrinterDataFromPort(lpt, kLptControl, nullptr, nullptr, 0, out, sizeof out,
                                          &returned);
        Monitor.pfnSetPortTimeOuts(lpt, &t, 0);
        sent++;
    }
    lptJobs.join();
    comJobs.join();

    int misdirectedControls = 0;
    for (const sim::IoctlCall &c : sim::Device("COM1").Ioctls())
        if (c.code == kLptControl) misdirectedControls++;
    int misdirectedTimeouts = 0;
    for (const COMMTIMEOUTS &s : sim::Device("COM1").TimeoutSets())
        if (s.ReadIntervalTimeout == kLptReadInterval) misdirectedTimeouts++;
    std::printf("control race: %d request pairs, %d control requests and %d time-out changes "
                "reached COM1\n",
                sent, misdirectedControls, misdirectedTimeouts);
    EXPECT_EQ(misdirectedControls, 0);
    EXPECT_EQ(misdirectedTimeouts, 0);
    EXPECT_GT(sim::Device("LPT1").Ioctls().size(), 0u) << "the requests did reach LPT1's jobs";
    EXPECT_FALSE(sim::Device("LPT1").IsOpen());
    EXPECT_FALSE(sim::Device("COM1").IsOpen());
}

} // namespace
