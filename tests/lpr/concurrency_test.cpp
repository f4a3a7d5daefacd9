/*
 * concurrency_test.cpp - two LPR ports delivering at the same time on two
 * spooler threads: each delivery keeps its own status and port.
 */
#include "lpr_support.h"

namespace {

class TwoDeliveriesTest : public LprTest {
protected:
    /* Both ports' deliveries wait for the first answer; then `act` runs,
     * KTX2's delivery is let to end as it will, and only after that KTX1's
     * printer answers.  KTX1 has a TimeOut of 600 s, KTX2 one of 10 s. */
    void Run(std::function<void()> act, BOOL *ended1, BOOL *ended2) {
        std::atomic<int> waiting{0};
        std::atomic<bool> release1{false};
        std::vector<Behaviour> b1(1), b2(1);
        b1[0].beforeAnswer = [&](int step) {
            if (step != 2) return;
            waiting++;
            WaitUntil([&] { return release1.load(); }, 20000);
        };
        b2[0].answer2 = std::nullopt;
        b2[0].beforeAnswer = [&](int) { waiting++; };
        First.Script(b1);
        Second.Script(b2);
        PortSettings s1, s2;
        s1.portNo = std::to_string(First.Port());
        s1.timeOut = "600";
        s2.portNo = std::to_string(Second.Port());
        s2.timeOut = "10";
        AddPort("KTX1", s1);
        AddPort("KTX2", s2);
        ASSERT_TRUE(StartMonitor());
        Data = std::string(5000, 'a');

        std::thread t1([&] { *ended1 = Print("KTX1", Data, "P1", 1); });
        std::thread t2([&] { *ended2 = Print("KTX2", "second", "P2", 2); });
        ASSERT_TRUE(WaitUntil([&] { return waiting.load() == 2; }));
        WaitHookRuns(6); /* both threads are blocked in their recv */
        act();
        t2.join();
        release1 = true;
        t1.join();
    }
    LprReceiver First, Second;
    std::string Data;
};

/* KTX2's watchdog fires and its read is cancelled; KTX1, blocked at the
 * same time with its own status, is not touched and delivers. */
TEST_F(TwoDeliveriesTest, TimeOutOfOneLeavesTheOther) {
    BOOL ended1 = FALSE, ended2 = TRUE;
    sim::AnswerMessageBoxes({IDCANCEL});
    Run([] { sim::AdvanceClock(10000); }, &ended1, &ended2);

    EXPECT_FALSE(ended2);
    EXPECT_TRUE(ended1);
    ASSERT_TRUE(First.WaitConnections(1));
    EXPECT_EQ(First.Connections()[0].data, Data);
    auto boxes = sim::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Could not receive ack.  Retry or Cancel?");
}

/* KTX2's job is deleted: its own hook, watching its own port, ends it
 * silently; KTX1's hook watches KTX1 and goes on. */
TEST_F(TwoDeliveriesTest, DeletionOfOneLeavesTheOther) {
    BOOL ended1 = FALSE, ended2 = TRUE;
    Run([] { sim::OrJobStatus("P2", 2, JOB_STATUS_DELETING); }, &ended1, &ended2);

    EXPECT_FALSE(ended2);
    EXPECT_TRUE(ended1);
    ASSERT_TRUE(First.WaitConnections(1));
    EXPECT_EQ(First.Connections()[0].data, Data);
    EXPECT_TRUE(Boxes().empty());
}

} // namespace
