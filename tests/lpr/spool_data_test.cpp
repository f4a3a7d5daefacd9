/*
 * spool_data_test.cpp - how the spool file's bytes leave: read in large
 * pieces but sent 512 bytes at a time (the same sends, status queries and
 * abort as with 512-byte reads), and the coalescing of small sends turned
 * off only from the last block on, so that the end of a job does not wait
 * for the printer's delayed acknowledgement.
 */
#include "lpr_support.h"
#include "lpr/lpr.h"

namespace {

std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 13 + i / 509);
    return s;
}

constexpr size_t kPiece = 64 * 1024; /* what one ReadFile of the delivery takes */

class SpoolDataTest : public LprTest {
protected:
    void Start() {
        PortSettings s;
        s.portNo = std::to_string(Receiver.Port());
        AddPort("KTX1", s);
        ASSERT_TRUE(StartMonitor());
    }
    /* PrintArmed - a whole job; arm runs after the data is spooled, just
     * before EndDocPort, so that a fault hits the delivery only. */
    BOOL PrintArmed(const std::string &data, const std::function<void()> &arm, DWORD jobId = 1) {
        HANDLE h = StartJob("KTX1", "P1", jobId);
        Write(h, data);
        arm();
        BOOL ended = Monitor.pfnEndDocPort(h);
        Monitor.pfnClosePort(h);
        return ended;
    }
    LprReceiver Receiver;
};

/* Sizes around the 512-byte block and the read piece: the data arrives
 * whole, in one send per 512 bytes, and only the last block and the zero
 * byte go with TCP_NODELAY on (for a file that ends on a piece boundary,
 * only the zero byte: the end is seen when the next read gives nothing). */
TEST_F(SpoolDataTest, SendsOf512AndNoDelayFromTheLastBlock) {
    struct Row {
        size_t size;
        long long noDelayBytes;
    };
    const Row rows[] = {{0, 1},          {1, 2},          {512, 513},
                        {513, 2},        {kPiece - 1, 512}, {kPiece, 1},
                        {kPiece + 1, 2}, {3 * kPiece + 700, 700 - 512 + 1}};
    Start();
    DWORD id = 1;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        std::string data = Pattern(row.size);
        long long calls = sim::SendCalls(), noDelay = sim::BytesSentWithNoDelay();

        EXPECT_TRUE(PrintArmed(data, [] {}, id));

        ASSERT_TRUE(Receiver.WaitConnections(id));
        auto c = Receiver.Connections()[id - 1];
        EXPECT_EQ(c.data, data);
        EXPECT_EQ(c.trailer, "\0"s);
        /* command, subcommand, the blocks, the zero byte */
        EXPECT_EQ(sim::SendCalls() - calls, (long long)(2 + (row.size + 511) / 512 + 1));
        EXPECT_EQ(sim::BytesSentWithNoDelay() - noDelay, row.noDelayBytes);
        id++;
    }
}

/* A socket option that cannot be set changes nothing but the timing. */
TEST_F(SpoolDataTest, RefusedSocketOptionStillDelivers) {
    Start();
    std::string data = Pattern(5000);

    EXPECT_TRUE(PrintArmed(data, [] { sim::ArmFault("setsockopt", 1, true); }));

    sim::DisarmFault("setsockopt");
    ASSERT_TRUE(Receiver.WaitConnections(1));
    EXPECT_EQ(Receiver.Connections()[0].data, data);
    EXPECT_EQ(sim::BytesSentWithNoDelay(), 0);
    EXPECT_TRUE(Boxes().empty());
}

/* Without memory for the read piece the file is read 512 bytes at a time:
 * the same sends, the same bytes. */
TEST_F(SpoolDataTest, NoMemoryForThePieceReadsBlockByBlock) {
    Start();
    std::string data = Pattern(3 * 512 + 17);
    long long calls = sim::SendCalls();

    EXPECT_TRUE(PrintArmed(data, [] { sim::ArmFault("LocalAlloc", 1, true); }));

    EXPECT_GE(sim::FaultHits("LocalAlloc"), 1);
    sim::DisarmFault("LocalAlloc");
    ASSERT_TRUE(Receiver.WaitConnections(1));
    EXPECT_EQ(Receiver.Connections()[0].data, data);
    EXPECT_EQ(sim::SendCalls() - calls, 2 + 4 + 1);
    EXPECT_EQ(sim::BytesSentWithNoDelay(), 17 + 1);
}

/* A job deleted in the second read piece still stops within one block:
 * the block of the turn that sees it is sent, nothing after it. */
TEST_F(SpoolDataTest, JobDeletedInALaterPieceStopsWithinOneBlock) {
    Start();
    const size_t blocks = 3 * kPiece / 512;
    std::string data = Pattern(blocks * 512);
    const size_t stopAfter = kPiece / 512 + 5; /* blocks sent before the deletion shows */
    const long long base = 4 + 22; /* "\x02lp\n" and "\x03" "196608 dfA001KTXHOST\n" */
    long long start = sim::BytesSent();
    sim::SetGetJobHook([&](const std::string &printer, DWORD id, int) {
        if (sim::BytesSent() - start >= base + (long long)(stopAfter * 512))
            sim::OrJobStatus(printer, id, JOB_STATUS_DELETING);
    });

    EXPECT_FALSE(PrintArmed(data, [] {}));
    sim::SetGetJobHook(nullptr);

    ASSERT_TRUE(Receiver.WaitConnections(1));
    auto c = Receiver.Connections()[0];
    EXPECT_EQ(c.data.size(), (stopAfter + 1) * 512);
    EXPECT_EQ(c.data, data.substr(0, (stopAfter + 1) * 512));
    EXPECT_EQ(c.trailer, "");
    EXPECT_TRUE(Boxes().empty());
}

} // namespace
