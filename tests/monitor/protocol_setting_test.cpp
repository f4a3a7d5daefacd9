/*
 * protocol_setting_test.cpp - the port value "Protocol": what a load
 * makes of every form it may have, the TCP port that a raw port takes
 * without "PortNo", and a save that writes the value only for a protocol
 * other than LPR, so that an LPR port's key stays as it was.
 */
#include "monitor_support.h"

namespace {

class ProtocolSettingTest : public PortSettingsTest {};

/* Only a 4-byte REG_DWORD naming a known protocol is taken; anything
 * else is LPR.  A raw port without PortNo connects to 9100; with one, to
 * it; an LPR port keeps 515. */
TEST_F(ProtocolSettingTest, LoadTakesKnownDwordsAndGivesRawItsPort) {
    struct Row {
        const char *port;
        const char *lines; /* .reg lines of the key beyond the section */
        DWORD protocol;
        const char *portNo;
    };
    const Row rows[] = {
        {"KTXNONE", "", PORT_PROTOCOL_LPR, "515"},
        {"KTXLPR", "\"Protocol\"=dword:00000001\r\n", PORT_PROTOCOL_LPR, "515"},
        {"KTXRAW", "\"Protocol\"=dword:00000002\r\n", PORT_PROTOCOL_RAW, "9100"},
        {"KTXRAWPORT", "\"Protocol\"=dword:00000002\r\n\"PortNo\"=\"9101\"\r\n", PORT_PROTOCOL_RAW, "9101"},
        {"KTXIPP", "\"Protocol\"=dword:00000003\r\n", PORT_PROTOCOL_IPP, "631"},
        {"KTXZERO", "\"Protocol\"=dword:00000000\r\n", PORT_PROTOCOL_LPR, "515"},
        {"KTXSEVEN", "\"Protocol\"=dword:00000007\r\n", PORT_PROTOCOL_LPR, "515"},
        {"KTXTEXT", "\"Protocol\"=\"2\"\r\n", PORT_PROTOCOL_LPR, "515"},
        {"KTXSHORT", "\"Protocol\"=hex:02,00\r\n", PORT_PROTOCOL_LPR, "515"},
        {"KTXBINARY", "\"Protocol\"=hex:02,00,00,00\r\n", PORT_PROTOCOL_LPR, "515"},
    };
    std::string reg;
    for (const Row &r : rows) reg += PortKeySection(r.port) + r.lines;
    ImportRegOrFail(reg);
    ASSERT_TRUE(StartMonitor());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.port);
        PortEntry *e = Port(r.port);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Protocol, r.protocol);
        EXPECT_STREQ(e->PortNo, r.portNo);
    }
}

/* A reload follows the registry both ways, the default port with it. */
TEST_F(ProtocolSettingTest, AReloadSwitchesTheProtocolBothWays) {
    ImportRegOrFail(PortKeySection("KTX1"));
    ASSERT_TRUE(StartMonitor());
    PortEntry *e = Port("KTX1");
    ASSERT_NE(e, nullptr);
    sim::RegSetDword(kProduct + "\\KTX1", "Protocol", 2);
    Reload();
    EXPECT_EQ(e->Protocol, (DWORD)PORT_PROTOCOL_RAW);
    EXPECT_STREQ(e->PortNo, "9100");
    sim::RegSetDword(kProduct + "\\KTX1", "Protocol", 9);
    Reload();
    EXPECT_EQ(e->Protocol, (DWORD)PORT_PROTOCOL_LPR);
    EXPECT_STREQ(e->PortNo, "515");
}

/* A save writes no "Protocol" for an LPR port (none there stays none, a
 * 1 or a stray number stays as it is) and the DWORD 2 for a raw port,
 * with the PortNo it took, so the raw port loads back the same. */
TEST_F(ProtocolSettingTest, SaveWritesTheValueOnlyForRaw) {
    ImportRegOrFail(PortKeySection("KTX1") + PortKeySection("KTX2") + "\"Protocol\"=dword:00000007\r\n" +
                    PortKeySection("KTX3") + "\"Protocol\"=dword:00000002\r\n");
    ASSERT_TRUE(StartMonitor());
    for (const char *name : {"KTX1", "KTX2", "KTX3"}) ASSERT_TRUE(SavePortSettings(Port(name))) << name;

    EXPECT_FALSE(sim::RegGetValue(kProduct + "\\KTX1", "Protocol").found);
    sim::RegValue stray = sim::RegGetValue(kProduct + "\\KTX2", "Protocol");
    ASSERT_TRUE(stray.found);
    EXPECT_EQ(stray.bytes, std::string("\7\0\0\0", 4));
    sim::RegValue raw = sim::RegGetValue(kProduct + "\\KTX3", "Protocol");
    ASSERT_TRUE(raw.found);
    EXPECT_EQ(raw.type, (DWORD)REG_DWORD);
    EXPECT_EQ(raw.bytes, std::string("\2\0\0\0", 4));
    EXPECT_EQ(sim::RegGetString(kProduct + "\\KTX3", "PortNo"), "9100");
    Reload();
    EXPECT_EQ(Port("KTX3")->Protocol, (DWORD)PORT_PROTOCOL_RAW);
    EXPECT_EQ(sim::RegOpenHandles(), 0);
}

/* "PrinterPath": a load takes a path that can be a request's target
 * (else the default stays); a save writes it for an IPP port alone, so
 * an LPR port's key gets no value and one it holds stays as it is. */
TEST_F(ProtocolSettingTest, PrinterPathLoadsCheckedAndIsSavedForIppOnly) {
    ImportRegOrFail(PortKeySection("KTXIPP") + "\"Protocol\"=dword:00000003\r\n\"PrinterPath\"=\"/printers/q1\"\r\n" +
                    PortKeySection("KTXBAD") + "\"Protocol\"=dword:00000003\r\n\"PrinterPath\"=\"printers q\"\r\n" +
                    PortKeySection("KTXNONE") + "\"Protocol\"=dword:00000003\r\n" +
                    PortKeySection("KTXLPR") + "\"PrinterPath\"=\"/kept\"\r\n" + PortKeySection("KTXPLAIN"));
    ASSERT_TRUE(StartMonitor());
    EXPECT_STREQ(Port("KTXIPP")->PrinterPath, "/printers/q1");
    EXPECT_STREQ(Port("KTXBAD")->PrinterPath, "/ipp/print");
    EXPECT_STREQ(Port("KTXNONE")->PrinterPath, "/ipp/print");
    for (const char *name : {"KTXIPP", "KTXBAD", "KTXNONE", "KTXLPR", "KTXPLAIN"})
        ASSERT_TRUE(SavePortSettings(Port(name))) << name;
    EXPECT_EQ(sim::RegGetString(kProduct + "\\KTXIPP", "PrinterPath"), "/printers/q1");
    EXPECT_EQ(sim::RegGetString(kProduct + "\\KTXBAD", "PrinterPath"), "/ipp/print");
    EXPECT_EQ(sim::RegGetString(kProduct + "\\KTXNONE", "PrinterPath"), "/ipp/print");
    EXPECT_EQ(sim::RegGetString(kProduct + "\\KTXLPR", "PrinterPath"), "/kept");
    EXPECT_FALSE(sim::RegGetValue(kProduct + "\\KTXPLAIN", "PrinterPath").found);
    EXPECT_FALSE(sim::RegGetValue(kProduct + "\\KTXPLAIN", "Protocol").found);
    for (const char *path : {"/", "/a/b?c=1", "/printers/Q-1_x.y"}) EXPECT_TRUE(PrinterPathIsValid(path)) << path;
    std::string longest = "/" + std::string(PRINTER_PATH_SIZE - 2, 'p');
    EXPECT_TRUE(PrinterPathIsValid(longest.c_str()));
    for (const std::string &path : std::vector<std::string>{"", "p", "/a b", "/a\tb", "/a\x7f", "/\xe9", longest + "p"})
        EXPECT_FALSE(PrinterPathIsValid(path.c_str())) << path;
}

/* The install file documents the value in comments only: it imports
 * and gives no port any value. */
TEST_F(ProtocolSettingTest, InstallFileDocumentsTheValueWithoutSettingIt) {
    std::string text = ReadHostFile(std::string(KTX_SOURCE_DIR) + "/admin/ktxmon.reg");
    EXPECT_NE(text.find(";   \"Protocol\"=dword:00000002"), std::string::npos);
    std::string error;
    ASSERT_TRUE(sim::ImportReg(std::string(KTX_SOURCE_DIR) + "/admin/ktxmon.reg", &error)) << error;
    EXPECT_EQ(sim::RegSubkeyNames(kProduct).size(), 1u); // the version key only
}

} // namespace
