/*
 * portio_retry_test.cpp - WritePort against devices that keep refusing
 * where nothing else would end the retry: destinations that are not the
 * port's own LPT/COM device (no write time-outs of their own), and devices
 * whose WriteFile fails at once (no write time-out spent per attempt).
 *
 * WritePort pauses between such attempts, so the tests run it on a thread
 * and move the machine's clock until it returns.
 */
#include <atomic>
#include <thread>

#include "job_fixture.h"

namespace {

class WriteRetryTest : public JobTest {
protected:
    struct Outcome {
        BOOL ok;
        DWORD error;
        uint64_t elapsedMs;   /* machine time the call took */
    };

    /* WriteMovingClock - WritePort of text on its own thread while the
     * clock moves 125 ms at a time whenever the machine is idle, until it
     * returns or maxMs have passed (then the device is made to accept, so
     * that the call ends). */
    Outcome WriteMovingClock(PortEntry *port, const std::string &text, uint64_t maxMs,
                             sim::DeviceControl &device) {
        std::atomic<bool> done{false};
        Outcome out{};
        uint64_t start = sim::ClockMs();
        MachineWorker writer([&] {
            SetLastError(0xdeadbeef);
            out.ok = Write(port, text);
            out.error = GetLastError();
            out.elapsedMs = sim::ClockMs() - start;
            done = true;
        });
        /* Each move once the writer waits (its pause between attempts). */
        while (!done) {
            EXPECT_TRUE(sim::WaitUntilIdle());
            if (done) break;
            if (sim::ClockMs() - start > maxMs) device.AcceptAll();
            sim::AdvanceClock(125);
        }
        writer.Join();
        return out;
    }

    /* Starts a job whose destination is device through port (a FILE:
     * dialog answer, an output file, or the port's own name). */
    PortEntry *StartTo(const char *portName, const char *outputFile, const char *dialog) {
        if (dialog) {
            sim::ui::ExpectDialog(400);
            sim::ui::Type(401, dialog);
            sim::ui::Click(IDOK);
        }
        PortEntry *port = Port(portName);
        EXPECT_TRUE(Start(port, outputFile));
        return port;
    }
};

struct UntimedCase {
    const char *name;
    const char *port;
    const char *outputFile;
    const char *dialog;     /* the Print To File answer */
    const char *device;
    DWORD bits;
    bool waits;             /* a device that waits for its write time-out, else fails at once */
    DWORD error;
    uint64_t elapsedMs;     /* the default time-out (less the 3000 ms back-dating when the
                             * device fails at once) */
};

/* A device that the job's start did not configure has write time-outs of
 * 0 (no total time-out), so a WriteFile to it that the device refuses
 * would wait for ever; the job gives it the 3000 ms write time-out of a
 * printing job, and the run ends after the default time-outs. */
TEST_F(WriteRetryTest, ADeviceThatIsNotThePortsOwnEndsAfterTheDefaultTimeOuts) {
    const UntimedCase cases[] = {
        {"FILE: job to LPT1", "FILE:", nullptr, "LPT1", "LPT1", 0, false, ERROR_COUNTER_TIMEOUT, 42000},
        {"LPR job, output file COM1:", "KTX1:", "COM1:", nullptr, "COM1", CE_DNS, false, ERROR_NOT_READY, 12000},
        {"port named Com1:", "Com1:", nullptr, nullptr, "COM1", CE_FRAME, false, ERROR_COUNTER_TIMEOUT, 42000},
        {"LPT port, output file LPT2", "LPT1:", "LPT2", nullptr, "LPT2", CE_DNS, false, ERROR_NOT_READY, 12000},
        {"FILE: job to COM1, waiting", "FILE:", nullptr, "COM1", "COM1", CE_DNS, true, ERROR_NOT_READY, 15000},
        {"FILE: job to LPT1:, waiting", "FILE:", nullptr, "LPT1:", "LPT1", 0, true, ERROR_COUNTER_TIMEOUT, 45000},
        {"LPR job, output file LPT1, waiting", "KTX1:", "LPT1", nullptr, "LPT1", CE_DNS, true, ERROR_NOT_READY, 15000},
        {"LPT port, output file COM2, waiting", "LPT1:", "COM2", nullptr, "COM2", 0, true, ERROR_COUNTER_TIMEOUT, 45000},
    };
    for (const UntimedCase &c : cases) {
        SCOPED_TRACE(c.name);
        sim::DeviceControl &device = sim::Device(c.device);
        device.Refuse(-1, c.bits, c.waits);   /* for ever */
        PortEntry *port = StartTo(c.port, c.outputFile, c.dialog);
        ASSERT_TRUE(InJob(port));
        EXPECT_EQ(port->TransmissionRetryTimeout, 0u);
        int before = device.RefusedWrites();
        Outcome out = WriteMovingClock(port, "data", 120000, device);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, c.error);
        EXPECT_GE(out.elapsedMs, c.elapsedMs);
        EXPECT_LT(out.elapsedMs, c.elapsedMs + 1000);
        int refused = device.RefusedWrites() - before;
        if (c.waits) {
            /* Each attempt spends the 3000 ms write time-out. */
            EXPECT_EQ(refused, (int)(c.elapsedMs / 3000));
        } else {
            /* At most one attempt per 250 ms pause, not a busy loop.  The
             * clock moves by itself while the writer thread waits for its
             * turn to run, so under load fewer attempts fit: the lower
             * bound only shows that the retries go on. */
            EXPECT_GE(refused, (int)(c.elapsedMs / 250) / 2);
            EXPECT_LE(refused, (int)(c.elapsedMs / 250) + 5);
        }
        EXPECT_EQ(device.Output(), "");
        Release(port);
        device.Reset();
    }
}

TEST_F(WriteRetryTest, OwnDeviceFailingAtOnceIsRetriedWithPausesAndNoLimitWhenItsTimeOutIsZero) {
    sim::PrinterSpec laser;
    laser.name = "Laser";
    laser.deviceNotSelectedTimeout = 0;
    laser.transmissionRetryTimeout = 0;
    sim::AddPrinter(laser);
    sim::DeviceControl &lpt = sim::Device("LPT1");
    PortEntry *port = Port("LPT1:");
    ASSERT_TRUE(Start(port));
    lpt.Refuse(-1, CE_DNS, false);
    /* Two minutes of refusals that cost no time: still no report, and
     * about four attempts a second; then the printer takes the data. */
    Outcome out = WriteMovingClock(port, "late", 120000, lpt);
    EXPECT_TRUE(out.ok);
    EXPECT_GE(out.elapsedMs, 120000u);
    EXPECT_LE(lpt.RefusedWrites(), 120000 / 250 + 10);
    EXPECT_GE(lpt.RefusedWrites(), 120000 / 250 / 2); /* fewer under load, as above */
    EXPECT_EQ(lpt.Output(), "late");
    Release(port);
}

TEST_F(WriteRetryTest, ADeviceThatSpendsItsWriteTimeOutIsRetriedWithoutAPause) {
    sim::DeviceControl &lpt = sim::Device("LPT1");
    PortEntry *port = Port("LPT1:");
    ASSERT_TRUE(Start(port));
    lpt.Refuse(3, 0);   /* each refusal takes the 3000 ms write time-out */
    uint64_t start = sim::ClockMs();
    EXPECT_TRUE(Write(port, "ok"));
    EXPECT_GE(sim::ClockMs() - start, 9000u);
    EXPECT_LT(sim::ClockMs() - start, 9200u) << "no pause on top of the device's own wait";
    Release(port);
}

} // namespace
