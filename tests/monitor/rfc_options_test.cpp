/*
 * rfc_options_test.cpp - the two on/off values of a port key for servers
 * that follow RFC 1179 fully, "ControlFile" and "ReservedPort": what a
 * load makes of every form they may have in the registry, a reload that
 * turns them off again, and a save that writes them only when they are on,
 * so that a port that never had them keeps its seven values.
 */
#include "monitor_support.h"

namespace {

class RfcOptionsTest : public PortSettingsTest {};

/* Only a 4-byte REG_DWORD of 0 or 1 is taken; anything else is off. */
TEST_F(RfcOptionsTest, OnlyADwordOfOneTurnsAnOptionOn) {
    struct Row {
        const char *port;
        const char *line; /* the .reg line of both values, "" none */
        DWORD expect;
    };
    const Row rows[] = {
        {"KTXNONE", "", 0},
        {"KTXZERO", "=dword:00000000", 0},
        {"KTXONE", "=dword:00000001", 1},
        {"KTXTWO", "=dword:00000002", 0},
        {"KTXTEXT", "=\"1\"", 0},
        {"KTXSHORT", "=hex:01,00", 0},
        {"KTXBINARY", "=hex:01,00,00,00", 0},
    };
    std::string reg;
    for (const Row &r : rows) {
        reg += PortKeySection(r.port);
        if (r.line[0])
            reg += std::string("\"ControlFile\"") + r.line + "\r\n\"ReservedPort\"" + r.line + "\r\n";
    }
    ImportRegOrFail(reg);
    ASSERT_TRUE(StartMonitor());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.port);
        PortEntry *e = Port(r.port);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->ControlFile, r.expect);
        EXPECT_EQ(e->ReservedPort, r.expect);
    }
}

/* A reload takes the registry as it is now: a value set to 0 or removed
 * (its key made anew) turns the option off again. */
TEST_F(RfcOptionsTest, AReloadTurnsAnOptionOffAgain) {
    ImportRegOrFail(PortKeySection("KTX1") + "\"ControlFile\"=dword:00000001\r\n\"ReservedPort\"=dword:00000001\r\n");
    ASSERT_TRUE(StartMonitor());
    PortEntry *e = Port("KTX1");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ControlFile, 1u);
    EXPECT_EQ(e->ReservedPort, 1u);
    sim::RegSetDword(kProduct + "\\KTX1", "ControlFile", 0);
    sim::RegSetString(kProduct + "\\KTX1", "ReservedPort", "1");
    Reload();
    EXPECT_EQ(e->ControlFile, 0u);
    EXPECT_EQ(e->ReservedPort, 0u);
}

/* A save writes the seven values and no others for a port whose options
 * are off; an option that is on is saved as the DWORD 1 and loads back. */
TEST_F(RfcOptionsTest, SaveWritesAnOptionOnlyWhenItIsOn) {
    ImportRegOrFail(PortKeySection("KTX1") + PortKeySection("KTX2") + "\"ControlFile\"=dword:00000001\r\n");
    ASSERT_TRUE(StartMonitor());
    PortEntry *plain = Port("KTX1");
    PortEntry *lpd = Port("KTX2");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(lpd, nullptr);

    ASSERT_TRUE(SavePortSettings(plain));
    std::vector<std::string> names = sim::RegValueNames(kProduct + "\\KTX1");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Description", "PortNo", "PrinterAddr", "PrinterIP",
                                               "QueueName", "ResolveIP", "TimeOut"}));

    lpd->ReservedPort = 1;
    ASSERT_TRUE(SavePortSettings(lpd));
    for (const char *value : {"ControlFile", "ReservedPort"}) {
        SCOPED_TRACE(value);
        sim::RegValue v = sim::RegGetValue(kProduct + "\\KTX2", value);
        ASSERT_TRUE(v.found);
        EXPECT_EQ(v.type, (DWORD)REG_DWORD);
        EXPECT_EQ(v.bytes, std::string("\1\0\0\0", 4));
    }
    Reload();
    EXPECT_EQ(lpd->ControlFile, 1u);
    EXPECT_EQ(lpd->ReservedPort, 1u);
    EXPECT_EQ(sim::RegOpenHandles(), 0);
}

/* The install file's documentation of the options is comment only: it
 * imports and gives no port any value. */
TEST_F(RfcOptionsTest, InstallFileDocumentsTheOptionsWithoutSettingThem) {
    std::string text = ReadHostFile(std::string(KTX_SOURCE_DIR) + "/admin/ktxmon.reg");
    EXPECT_NE(text.find("\"ControlFile\"=dword:00000001"), std::string::npos);
    EXPECT_NE(text.find("\"ReservedPort\"=dword:00000001"), std::string::npos);
    std::string error;
    ASSERT_TRUE(sim::ImportReg(std::string(KTX_SOURCE_DIR) + "/admin/ktxmon.reg", &error)) << error;
    EXPECT_TRUE(sim::RegSubkeyNames(kProduct).size() == 1u); // the version key only
}

} // namespace
