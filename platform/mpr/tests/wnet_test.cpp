/*
 * spooler_net.cpp - the network connection enumeration: entries packed
 * with their texts in the caller's buffer, the ERROR_MORE_DATA and
 * ERROR_NO_MORE_ITEMS ends, type filtering, handles and fault points.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_test.h"
#include "sim_net.h"

namespace {

class NetTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        sim::AddNetConnection("LPT2", "\\\\SERVER\\LASER");
        sim::NetConnection disk;
        disk.localName = "H:";
        disk.remoteName = "\\\\SERVER\\HOME";
        disk.type = RESOURCETYPE_DISK;
        sim::AddNetConnection(disk);
        sim::AddNetConnection("", "\\\\SERVER\\DEVICELESS");
        sim::AddNetConnection("LPT3", "\\\\OTHER\\INKJET");
    }
    HANDLE OpenPrinters() {
        HANDLE h = NULL;
        EXPECT_EQ(WNetOpenEnumA(RESOURCE_CONNECTED, RESOURCETYPE_PRINT, 0, NULL, &h), NO_ERROR);
        return h;
    }
};

bool InBuffer(const char *p, const BYTE *buf, size_t size) {
    return p && (const BYTE *)p >= buf && (const BYTE *)p + strlen(p) < buf + size;
}

TEST_F(NetTest, AllPrinterConnectionsFitIntoOneBuffer) {
    HANDLE h = OpenPrinters();
    EXPECT_EQ(sim::OpenNetEnums(), 1);
    std::vector<BYTE> buf(4096, 0);
    DWORD count = 0xFFFFFFFF, size = (DWORD)buf.size();
    ASSERT_EQ(WNetEnumResourceA(h, &count, buf.data(), &size), NO_ERROR);
    ASSERT_EQ(count, 3u) << "the disk connection is not a printer";
    auto *r = (NETRESOURCEA *)buf.data();
    EXPECT_STREQ(r[0].lpLocalName, "LPT2");
    EXPECT_STREQ(r[0].lpRemoteName, "\\\\SERVER\\LASER");
    EXPECT_EQ(r[0].dwType, (DWORD)RESOURCETYPE_PRINT);
    EXPECT_EQ(r[1].lpLocalName, (LPSTR)NULL);
    EXPECT_STREQ(r[1].lpRemoteName, "\\\\SERVER\\DEVICELESS");
    EXPECT_STREQ(r[2].lpLocalName, "LPT3");
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(InBuffer(r[i].lpRemoteName, buf.data() + 3 * sizeof(NETRESOURCEA),
                             buf.size() - 3 * sizeof(NETRESOURCEA)));
    }

    count = 0xFFFFFFFF;
    size = (DWORD)buf.size();
    EXPECT_EQ(WNetEnumResourceA(h, &count, buf.data(), &size), (DWORD)ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(WNetCloseEnum(h), NO_ERROR);
    EXPECT_EQ(sim::OpenNetEnums(), 0);
    EXPECT_EQ(WNetCloseEnum(h), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(NetTest, SmallBuffersAndCountsHandOutWhatFits) {
    HANDLE h = OpenPrinters();
    const size_t first = sizeof(NETRESOURCEA) + sizeof "LPT2" + sizeof "\\\\SERVER\\LASER" +
                         sizeof "Host Network";

    /* Not even one entry fits: ERROR_MORE_DATA and the size it needs. */
    BYTE buf[512];
    DWORD count = 0xFFFFFFFF, size = (DWORD)first - 1;
    EXPECT_EQ(WNetEnumResourceA(h, &count, buf, &size), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(size, first);

    /* Room for exactly one. */
    count = 0xFFFFFFFF;
    size = (DWORD)first;
    ASSERT_EQ(WNetEnumResourceA(h, &count, buf, &size), NO_ERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(((NETRESOURCEA *)buf)->lpLocalName, "LPT2");
    EXPECT_TRUE(InBuffer(((NETRESOURCEA *)buf)->lpProvider, buf, first));

    /* A count of one in a large buffer, then the rest. */
    count = 1;
    size = sizeof buf;
    ASSERT_EQ(WNetEnumResourceA(h, &count, buf, &size), NO_ERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(((NETRESOURCEA *)buf)->lpRemoteName, "\\\\SERVER\\DEVICELESS");
    count = 0xFFFFFFFF;
    ASSERT_EQ(WNetEnumResourceA(h, &count, buf, &size), NO_ERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(((NETRESOURCEA *)buf)->lpLocalName, "LPT3");
    WNetCloseEnum(h);
}

TEST_F(NetTest, WholeNetworkAndFaults) {
    /* The whole network opens but holds nothing. */
    HANDLE h = NULL;
    ASSERT_EQ(WNetOpenEnumA(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, NULL, &h), NO_ERROR);
    BYTE buf[1024];
    DWORD count = 0xFFFFFFFF, size = sizeof buf;
    EXPECT_EQ(WNetEnumResourceA(h, &count, buf, &size), (DWORD)ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(WNetCloseEnum(h), NO_ERROR);

    sim::ArmFault("WNetOpenEnumA", 1);
    h = (HANDLE)1;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(WNetOpenEnumA(RESOURCE_CONNECTED, RESOURCETYPE_PRINT, 0, NULL, &h),
              (DWORD)ERROR_NO_NETWORK);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_NETWORK);
    EXPECT_EQ(h, (HANDLE)NULL);
    EXPECT_EQ(sim::OpenNetEnums(), 0);

    h = OpenPrinters();
    sim::ArmFault("WNetEnumResourceA", 1);
    count = 0xFFFFFFFF;
    size = sizeof buf;
    EXPECT_EQ(WNetEnumResourceA(h, &count, buf, &size), (DWORD)ERROR_NO_NETWORK);
    sim::DisarmAllFaults();
    count = 0xFFFFFFFF;
    size = sizeof buf;
    EXPECT_EQ(WNetEnumResourceA(h, &count, buf, &size), NO_ERROR) << "nothing was consumed";
    EXPECT_EQ(count, 3u);
    WNetCloseEnum(h);
}

TEST_F(NetTest, ConnectionsGoByLocalNameAndAHookHoldsTheRead) {
    EXPECT_TRUE(sim::RemoveNetConnection("lpt3"));
    EXPECT_FALSE(sim::RemoveNetConnection("LPT9"));
    std::vector<std::string> locals;
    for (auto &c : sim::NetConnections()) locals.push_back(c.localName);
    EXPECT_EQ(locals, (std::vector<std::string>{"LPT2", "H:", ""}));

    /* The hook runs before anything is read; the closing call can fail. */
    int hooked = 0;
    sim::SetNetEnumHook([&] { hooked++; });
    HANDLE h = OpenPrinters();
    BYTE buf[1024];
    DWORD count = 0xFFFFFFFF, size = sizeof buf;
    ASSERT_EQ(WNetEnumResourceA(h, &count, buf, &size), NO_ERROR);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(hooked, 1);
    sim::SetNetEnumHook(nullptr);
    sim::ArmFault("WNetCloseEnum", 1);
    EXPECT_EQ(WNetCloseEnum(h), (DWORD)ERROR_NO_NETWORK);
    EXPECT_EQ(sim::OpenNetEnums(), 0) << "a failed close ends the enumeration all the same";
    EXPECT_EQ(WNetCloseEnum(h), (DWORD)ERROR_INVALID_HANDLE);
}

} // namespace
