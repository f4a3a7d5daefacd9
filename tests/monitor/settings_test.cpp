/*
 * settings_test.cpp - the registry layout of the LPR ports: the load as
 * the registry is left by an administrator (REGEDIT4 texts), address
 * normalisation, values that do not fit their fields, reloads that keep
 * the entries, the open settings dialog, the save's exact data sizes,
 * and running out of memory anywhere in a load.
 */
#include <cstdio>

#include "monitor_support.h"

namespace {

class SettingsTest : public PortSettingsTest {};

/* A string value of a .reg line: "name"="text". */
std::string Sz(const std::string &name, const std::string &text) {
    return "\"" + name + "\"=\"" + text + "\"\r\n";
}

TEST_F(SettingsTest, AKeyWithoutValuesGivesTheDefaults) {
    ImportRegOrFail(PortKeySection("KTX1"));
    ASSERT_TRUE(StartMonitor());
    PortEntry *e = Port("KTX1");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Flags, (DWORD)PORT_LPR);
    EXPECT_STREQ(e->QueueName, "TOUZYAUJAM208");
    EXPECT_STREQ(e->PortNo, "515");
    EXPECT_STREQ(e->TimeOut, "60");
    EXPECT_STREQ(e->DescriptionSetting, "Orvint LPR Port");
    EXPECT_STREQ(e->ListDescription, "KTX1");
    EXPECT_EQ(e->ResolveIP, 0u);
    EXPECT_EQ(sim::RegOpenHandles(), 0);
}

TEST_F(SettingsTest, ReadsEveryValueIntoItsFieldAndTheEditCopies) {
    ImportRegOrFail(PortKeySection("KTX1") + Sz("QueueName", "raw") +
                    "\"ResolveIP\"=dword:00000001\r\n" + Sz("PrinterAddr", "lp.example") +
                    Sz("PrinterIP", "10.0.0.9") + Sz("Description", "Hall") +
                    Sz("PortNo", "9100") + Sz("TimeOut", "120"));
    ASSERT_TRUE(StartMonitor());
    PortEntry *e = Port("KTX1");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->QueueName, "raw");
    EXPECT_EQ(e->ResolveIP, 1u);
    EXPECT_STREQ(e->PrinterAddr, "lp.example");
    EXPECT_STREQ(e->PrinterIP, "10.0.0.9");
    EXPECT_STREQ(e->DescriptionSetting, "Hall");
    EXPECT_STREQ(e->ListDescription, "Hall");
    EXPECT_STREQ(e->PortNo, "9100");
    EXPECT_STREQ(e->TimeOut, "120");
    EXPECT_EQ(e->ResolveIPEdit, 1u);
    EXPECT_STREQ(e->PrinterAddrEdit, "lp.example");
    EXPECT_STREQ(e->PrinterIPEdit, "10.0.0.9");
    EXPECT_STREQ(e->DescriptionEdit, "Hall");
    EXPECT_STREQ(e->TimeOutEdit, "120");
}

TEST_F(SettingsTest, AddressIsNormalisedWhenPrinterIPIsEmpty) {
    struct Case {
        const char *name;
        std::string values;
        const char *addr, *ip;
        DWORD resolve;
    } cases[] = {
        {"dotted address moves", Sz("PrinterAddr", "192.168.1.20"), "", "192.168.1.20", 0},
        {"dotted, stored ResolveIP 1",
         Sz("PrinterAddr", "192.168.1.20") + "\"ResolveIP\"=dword:00000001\r\n", "",
         "192.168.1.20", 0},
        {"node name", Sz("PrinterAddr", "printer1") + "\"ResolveIP\"=dword:00000000\r\n",
         "printer1", "", 1},
        {"broadcast counts as a name", Sz("PrinterAddr", "255.255.255.255"), "255.255.255.255",
         "", 1},
        {"both kept", Sz("PrinterAddr", "printer1") + Sz("PrinterIP", "10.1.2.3"), "printer1",
         "10.1.2.3", 0},
        {"both kept, stored 1",
         Sz("PrinterAddr", "10.9.9.9") + Sz("PrinterIP", "10.1.2.3") +
             "\"ResolveIP\"=dword:00000001\r\n",
         "10.9.9.9", "10.1.2.3", 1},
        {"neither", "\"ResolveIP\"=dword:00000001\r\n", "", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::RegDeletePath(kProduct);
        ImportRegOrFail(PortKeySection("KTX1") + c.values);
        ASSERT_TRUE(StartMonitor());
        PortEntry *e = Port("KTX1");
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->PrinterAddr, c.addr);
        EXPECT_STREQ(e->PrinterIP, c.ip);
        EXPECT_EQ(e->ResolveIP, c.resolve);
        EXPECT_STREQ(e->PrinterIPEdit, c.ip);
        EXPECT_EQ(e->ResolveIPEdit, c.resolve);
        EXPECT_EQ(sim::WinsockStartCount(), 0);
    }
}

TEST_F(SettingsTest, WithoutWindowsSocketsTheAddressIsTakenAsRead) {
    ImportRegOrFail(PortKeySection("KTX1") + Sz("PrinterAddr", "192.168.1.20"));
    sim::ArmFault("WSAStartup", 1, true);
    ASSERT_TRUE(StartMonitor());
    sim::DisarmAllFaults();
    PortEntry *e = Port("KTX1");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->PrinterAddr, "192.168.1.20");
    EXPECT_STREQ(e->PrinterIP, "");
    EXPECT_EQ(e->ResolveIP, 0u);
}

TEST_F(SettingsTest, OnlyKeysWithThePrefixInAnyCaseBecomePorts) {
    ImportRegOrFail("[" + kVersion + "]\r\n" + Sz("TempDir", "C:\\\\SPOOL") +
                    PortKeySection("ktx1") + PortKeySection("Other") + PortKeySection("KTX2") +
                    PortKeySection("KT"));
    ASSERT_TRUE(StartMonitor());
    std::vector<std::string> names = ListNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"KTX2", "ktx1"}));
    EXPECT_EQ(Port("ktx1")->Flags, 0u); // loaded, but not an LPR port by its name
    EXPECT_EQ(Port("KTX2")->Flags, (DWORD)PORT_LPR);
}

TEST_F(SettingsTest, EachKeyGetsItsOwnDescriptionOrItsName) {
    ImportRegOrFail(PortKeySection("KTX1") + Sz("Description", "First") +
                    PortKeySection("KTX2"));
    ASSERT_TRUE(StartMonitor());
    EXPECT_STREQ(Port("KTX1")->ListDescription, "First");
    EXPECT_STREQ(Port("KTX2")->ListDescription, "KTX2");
    EXPECT_STREQ(Port("KTX2")->DescriptionSetting, "Orvint LPR Port");
}

TEST_F(SettingsTest, AKeyThatCannotBeOpenedIsSkippedAndNoKeyStaysOpen) {
    // Start-up opens, in this order: the version key (cleanup), the product
    // key, the version key again, then each subkey in index order.  The
    // fault hits one of them per run; a subkey that fails is the only port
    // missing, a failed product key leaves the list empty, and every key
    // opened (also the skipped "Other" and "1.60") is closed again.
    ImportRegOrFail("[" + kVersion + "]\r\n" + Sz("TempDir", "C:\\\\SPOOL") +
                    PortKeySection("KTX1") + Sz("Description", "One") + PortKeySection("Other") +
                    PortKeySection("KTX2") + PortKeySection("KTX3") + Sz("Description", "Three"));
    const std::vector<std::string> order = sim::RegSubkeyNames(kProduct);
    ASSERT_EQ(order.size(), 5u);
    const int subkeyBase = 4; // the call that opens order[0]
    for (int n = 1; n < subkeyBase + (int)order.size(); n++) {
        SCOPED_TRACE(n);
        sim::ArmFault("RegOpenKeyA", n);
        ASSERT_TRUE(StartMonitor());
        EXPECT_EQ(sim::FaultHits("RegOpenKeyA"), 1);
        sim::DisarmAllFaults();

        std::vector<std::string> expected;
        if (n != 2) {
            for (size_t i = 0; i < order.size(); i++) {
                if ((int)i + subkeyBase == n) continue;
                if (order[i].rfind("KTX", 0) == 0) expected.push_back(order[i]);
            }
        }
        std::vector<std::string> names = ListNames();
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(sim::RegOpenHandles(), 0);
        EXPECT_STREQ(SpoolDir, "C:\\SPOOL");
        if (PortEntry *one = Port("KTX1")) {
            EXPECT_STREQ(one->ListDescription, "One");
        }
        if (PortEntry *three = Port("KTX3")) {
            EXPECT_STREQ(three->DescriptionSetting, "Three");
        }
    }
}

/* A key name of 32 characters or more (an import or another tool can
 * make one; AddPort cannot) is no port and is passed over: the ports
 * after it in index order are loaded all the same, at start-up and at
 * every refresh, and the spooler's EnumPorts lists them.  31 characters
 * still fit the name buffer. */
TEST_F(SettingsTest, AKeyNameTooLongForTheBufferIsPassedOver) {
    struct Row {
        size_t length;
        bool loaded;
    } rows[] = {{31, true}, {32, false}, {40, false}, {255, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.length);
        sim::ResetMachine(Root);
        /* KTX1 < KTX1AAA... < KTX2 in any index order the registry keeps. */
        const std::string longName = "KTX1" + std::string(r.length - 4, 'A');
        for (const std::string &n : {std::string("KTX1"), longName, std::string("KTX2")})
            sim::RegCreatePath(kProduct + "\\" + n);
        std::vector<std::string> order = sim::RegSubkeyNames(kProduct);
        ASSERT_EQ(order.size(), 3u);
        ASSERT_EQ(order[1], longName) << "the long key lies between the two ports";
        ASSERT_TRUE(StartMonitor());
        std::vector<std::string> expected = {"KTX1", "KTX2"};
        if (r.loaded) expected = order;
        EXPECT_EQ(ListNames(), expected);
        sim::RegCreatePath(kProduct + "\\KTX3");
        Reload();
        expected.push_back("KTX3");
        EXPECT_EQ(ListNames(), expected);

        DWORD needed = 0, returned = 0;
        std::vector<BYTE> buf(4096);
        ASSERT_TRUE(Monitor.pfnEnumPorts(NULL, 1, buf.data(), (DWORD)buf.size(), &needed,
                                         &returned));
        std::vector<std::string> listed;
        auto *info = (PORT_INFO_1A *)buf.data();
        for (DWORD i = 0; i < returned; i++) listed.push_back(info[i].pName);
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(sim::RegOpenHandles(), 0);
    }
}

TEST_F(SettingsTest, AKeyFoundAgainUpdatesItsEntryInPlace) {
    ASSERT_TRUE(StartMonitor());
    PortEntry *e = CreatePortEntry("KTX1:", NULL);
    ASSERT_NE(e, nullptr);
    e->Flags |= PORT_INUSE;
    e->JobId = 42;
    CopyText(e->SpoolFileName, "C:\\SPOOL\\job.PRN", SPOOL_PATH_SIZE);

    ImportRegOrFail(PortKeySection("KTX1") + Sz("PrinterIP", "10.0.0.1") +
                    Sz("Description", "Lab"));
    Reload();
    EXPECT_EQ(ListNames(), std::vector<std::string>{"KTX1:"});
    EXPECT_EQ(PortList, e);
    EXPECT_EQ(e->Flags, (DWORD)(PORT_LPR | PORT_INUSE));
    EXPECT_EQ(e->JobId, 42u);
    EXPECT_STREQ(e->SpoolFileName, "C:\\SPOOL\\job.PRN");
    EXPECT_STREQ(e->PrinterIP, "10.0.0.1");
    EXPECT_STREQ(e->ListDescription, "Lab");

    // A value that has gone returns to its default; a key that has gone
    // leaves its entry as it was.
    sim::RegDeletePath(kProduct + "\\KTX1");
    sim::RegCreatePath(kProduct + "\\KTX1");
    Reload();
    EXPECT_STREQ(e->PrinterIP, "");
    EXPECT_STREQ(e->ListDescription, "KTX1");
    sim::RegDeletePath(kProduct + "\\KTX1");
    sim::RegSetString(kVersion, "TempDir", "C:\\OTHER");
    Reload();
    EXPECT_EQ(PortList, e);
    EXPECT_STREQ(SpoolDir, "C:\\OTHER");
}

TEST_F(SettingsTest, WithoutProductKeyALoadReadsNothing) {
    ImportRegOrFail(PortKeySection("KTX1") + "[" + kVersion + "]\r\n" +
                    Sz("TempDir", "C:\\\\SPOOL"));
    ASSERT_TRUE(StartMonitor());
    sim::RegDeletePath(kProduct); // the version key goes with it
    Reload();
    EXPECT_STREQ(SpoolDir, "C:\\SPOOL");
    EXPECT_EQ(ListNames(), std::vector<std::string>{"KTX1"});
}

TEST_F(SettingsTest, AValueOfAnotherTypeOrThatDoesNotFitItsFieldKeepsTheDefault) {
    struct Case {
        const char *name;
        const char *value;
        DWORD type;
        std::string bytes;
        const char *expected; // the field after the load
    } cases[] = {
        {"address of 32 characters fits", "PrinterIP", REG_SZ, std::string(32, 'a') + '\0',
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"address of 33 bytes, no zero", "PrinterIP", REG_SZ, std::string(33, 'a'), ""},
        {"address of 34 bytes", "PrinterIP", REG_SZ, std::string(33, 'a') + '\0', ""},
        {"address written full width", "PrinterIP", REG_SZ,
         std::string("10.0.0.1\0", 9) + std::string(24, '\0'), "10.0.0.1"},
        {"remains after the zero", "PrinterIP", REG_SZ, std::string("1.2.3.4\0ld.old", 14),
         "1.2.3.4"},
        {"queue of 260 bytes, no zero", "QueueName", REG_SZ, std::string(260, 'q'),
         "TOUZYAUJAM208"},
        {"queue of 259 characters", "QueueName", REG_SZ, std::string(259, 'q') + '\0',
         nullptr},
        {"queue of 300 bytes", "QueueName", REG_SZ, std::string(299, 'q') + '\0',
         "TOUZYAUJAM208"},
        {"time-out without zero", "TimeOut", REG_SZ, "90", "90"},
        /* A text value stored as another type keeps the default. */
        {"time-out as binary", "TimeOut", REG_BINARY, std::string("45\0", 3), "60"},
        {"time-out as dword 90", "TimeOut", REG_DWORD, std::string("Z\0\0\0", 4), "60"},
        {"port number as dword 9100", "PortNo", REG_DWORD, std::string("\x8c\x23\0\0", 4), "515"},
        {"queue as dword", "QueueName", REG_DWORD, std::string("lp\0\0", 4), "TOUZYAUJAM208"},
        {"address as expandable text", "PrinterIP", REG_EXPAND_SZ, std::string("1.2.3.4\0", 8), ""},
        {"port number too long", "PortNo", REG_SZ, std::string(261, '1'), "515"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::RegDeletePath(kProduct);
        sim::RegCreatePath(kProduct + "\\KTX1");
        sim::RegSetRaw(kProduct + "\\KTX1", c.value, c.type, c.bytes);
        ASSERT_TRUE(StartMonitor());
        PortEntry *e = Port("KTX1");
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(FieldTerminated(e->PrinterIP));
        EXPECT_TRUE(FieldTerminated(e->QueueName));
        EXPECT_TRUE(FieldTerminated(e->TimeOut));
        EXPECT_TRUE(FieldTerminated(e->PortNo));
        const char *field = c.value == std::string("PrinterIP")   ? e->PrinterIP
                            : c.value == std::string("QueueName") ? e->QueueName
                            : c.value == std::string("TimeOut")   ? e->TimeOut
                                                                  : e->PortNo;
        std::string expected = c.expected ? c.expected : std::string(259, 'q');
        EXPECT_EQ(std::string(field), expected);
    }
}

TEST_F(SettingsTest, ResolveIPIsTakenOnlyAsAFourByteDword) {
    struct Case {
        const char *name;
        DWORD type;
        std::string bytes;
        DWORD expected;
    } cases[] = {
        {"dword 1", REG_DWORD, std::string("\1\0\0\0", 4), 1},
        {"text 1", REG_SZ, std::string("1\0", 2), 0},
        {"two bytes", REG_DWORD, std::string("\1\0", 2), 0},
        {"eight bytes", REG_BINARY, std::string("\1\0\0\0\0\0\0\0", 8), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::RegDeletePath(kProduct);
        sim::RegCreatePath(kProduct + "\\KTX1");
        sim::RegSetString(kProduct + "\\KTX1", "PrinterIP", "10.0.0.1");
        sim::RegSetRaw(kProduct + "\\KTX1", "ResolveIP", c.type, c.bytes);
        ASSERT_TRUE(StartMonitor());
        EXPECT_EQ(Port("KTX1")->ResolveIP, c.expected);
    }
}

TEST_F(SettingsTest, AnOpenSettingsDialogKeepsItsEditCopies) {
    ImportRegOrFail(PortKeySection("KTX1") + Sz("PrinterIP", "10.0.0.1") +
                    Sz("TimeOut", "30"));
    ASSERT_TRUE(StartMonitor());
    PortEntry *e = Port("KTX1");
    ASSERT_NE(e, nullptr);
    e->Flags |= PORT_CONFIGURING;
    CopyText(e->PrinterIPEdit, "10.0.0.99", ADDR_SIZE);
    CopyText(e->TimeOutEdit, "500", SETTING_SIZE);

    sim::RegSetString(kProduct + "\\KTX1", "PrinterIP", "10.0.0.2");
    Reload();
    EXPECT_STREQ(e->PrinterIP, "10.0.0.2");
    EXPECT_STREQ(e->PrinterIPEdit, "10.0.0.99");
    EXPECT_STREQ(e->TimeOutEdit, "500");

    e->Flags &= ~(DWORD)PORT_CONFIGURING;
    Reload();
    EXPECT_STREQ(e->PrinterIPEdit, "10.0.0.2");
    EXPECT_STREQ(e->TimeOutEdit, "30");
}

/* ---- Save ---------------------------------------------------------------- */

TEST_F(SettingsTest, SaveWritesEachTextWithItsZeroAndNothingAfterIt) {
    ImportRegOrFail(PortKeySection("KTX1"));
    ASSERT_TRUE(StartMonitor());
    PortEntry *e = Port("KTX1");
    ASSERT_NE(e, nullptr);
    // Remains of a longer, earlier text stay in the field after its zero;
    // they must not reach the registry.
    CopyText(e->PrinterAddr, "a-much-longer-name", ADDR_SIZE);
    CopyText(e->PrinterAddr, "lp", ADDR_SIZE);
    CopyText(e->TimeOut, "90", SETTING_SIZE);
    e->ResolveIP = 1;

    ASSERT_TRUE(SavePortSettings(e));
    EXPECT_EQ(sim::RegOpenHandles(), 0);
    const std::string key = kProduct + "\\KTX1";
    struct Row {
        const char *value;
        const char *text;
    } rows[] = {
        {"QueueName", "TOUZYAUJAM208"}, {"PrinterAddr", "lp"}, {"PrinterIP", ""},
        {"Description", "Orvint LPR Port"}, {"PortNo", "515"}, {"TimeOut", "90"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value);
        sim::RegValue v = sim::RegGetValue(key, r.value);
        ASSERT_TRUE(v.found);
        EXPECT_EQ(v.type, (DWORD)REG_SZ);
        EXPECT_EQ(v.bytes, std::string(r.text) + '\0');
    }
    // The machine's registry file shows them as the texts they are.
    const std::string exported = sim::ExportReg();
    EXPECT_NE(exported.find("\"TimeOut\"=\"90\"\r\n"), std::string::npos) << exported;
    EXPECT_NE(exported.find("\"PrinterAddr\"=\"lp\"\r\n"), std::string::npos) << exported;
    EXPECT_EQ(exported.find("hex(1)"), std::string::npos) << exported;
    sim::RegValue resolve = sim::RegGetValue(key, "ResolveIP");
    EXPECT_EQ(resolve.type, (DWORD)REG_DWORD);
    EXPECT_EQ(resolve.bytes, std::string("\1\0\0\0", 4));

    // What was saved loads back the same.
    Reload();
    EXPECT_STREQ(e->PrinterAddr, "lp");
    EXPECT_STREQ(e->TimeOut, "90");
    EXPECT_EQ(e->ResolveIP, 1u);
}

TEST_F(SettingsTest, SavedSettingsSurviveTheMachinesRegistryFileAndARestart) {
    // The machine keeps its registry on disk as a REGEDIT4 file: the
    // values of a save must come back byte for byte after an
    // export, a fresh machine and an import, and load into the same port.
    ImportRegOrFail("[" + kVersion + "]\r\n" + Sz("TempDir", "C:\\\\SPOOL") +
                    PortKeySection("KTX1"));
    ASSERT_TRUE(StartMonitor());
    PortEntry *e = Port("KTX1");
    ASSERT_NE(e, nullptr);
    CopyText(e->PrinterIP, "10.20.30.40", ADDR_SIZE);
    CopyText(e->QueueName, "raw queue", SETTING_SIZE);
    CopyText(e->DescriptionSetting, "Second floor", SETTING_SIZE);
    CopyText(e->PortNo, "9515", SETTING_SIZE);
    CopyText(e->TimeOut, "999", SETTING_SIZE);
    ASSERT_TRUE(SavePortSettings(e));
    const std::string saved = sim::ExportReg();

    const std::string file = Root + ".reg"; // beside the machine, not on its drive
    WriteHostFile(file, saved);
    sim::ResetMachine(Root);
    std::string error;
    ASSERT_TRUE(sim::ImportReg(file, &error)) << error;
    std::remove(file.c_str());
    EXPECT_EQ(sim::ExportReg(), saved);
    EXPECT_EQ(sim::RegGetValue(kProduct + "\\KTX1", "QueueName").bytes, std::string("raw queue", 10));

    ASSERT_TRUE(StartMonitor());
    e = Port("KTX1");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->PrinterIP, "10.20.30.40");
    EXPECT_STREQ(e->PrinterAddr, "");
    EXPECT_STREQ(e->QueueName, "raw queue");
    EXPECT_STREQ(e->DescriptionSetting, "Second floor");
    EXPECT_STREQ(e->ListDescription, "Second floor");
    EXPECT_STREQ(e->PortNo, "9515");
    EXPECT_STREQ(e->TimeOut, "999");
    EXPECT_STREQ(e->TimeOutEdit, "999");
    EXPECT_STREQ(SpoolDir, "C:\\SPOOL");
}

TEST_F(SettingsTest, SaveFailsWithoutItsKeysAndStopsAtTheFirstFailedWrite) {
    ASSERT_TRUE(StartMonitor());
    PortEntry *e = CreatePortEntry("KTX1", NULL);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(SavePortSettings(e)); // no product key
    sim::RegCreatePath(kProduct);
    EXPECT_FALSE(SavePortSettings(e)); // no port key: not created here
    EXPECT_FALSE(sim::RegKeyExists(kProduct + "\\KTX1"));
    EXPECT_TRUE(sim::RegValueNames(kProduct).empty());

    sim::RegCreatePath(kProduct + "\\KTX1");
    sim::ArmFault("RegSetValueExA", 3); // the third write: PrinterAddr
    EXPECT_FALSE(SavePortSettings(e));
    sim::DisarmAllFaults();
    EXPECT_EQ(sim::RegValueNames(kProduct + "\\KTX1"),
              (std::vector<std::string>{"QueueName", "ResolveIP"}));
    EXPECT_EQ(sim::RegOpenHandles(), 0);
}

/* ---- Memory -------------------------------------------------------------- */

TEST_F(SettingsTest, OutOfMemoryAnywhereInALoadLeavesAConsistentList) {
    ImportRegOrFail(PortKeySection("KTX1") + Sz("Description", "One") + PortKeySection("KTX2") +
                    PortKeySection("KTX3") + Sz("Description", "Three"));
    for (int n = 1; n < 50; n++) {
        SCOPED_TRACE(n);
        sim::ArmFault("LocalAlloc", n);
        ASSERT_TRUE(StartMonitor());
        bool reached = sim::FaultHits("LocalAlloc") > 0;
        sim::DisarmAllFaults();
        EXPECT_EQ(sim::LiveLocalBlocks(), ListBlocks()) << "a block leaked";

        // Every entry present is whole; a reload fills in what was missed.
        std::vector<std::string> names = ListNames();
        for (PortEntry *e = PortList; e; e = e->Next) {
            EXPECT_EQ(e->Signature, PORT_SIGNATURE);
            EXPECT_STREQ(e->QueueName, "TOUZYAUJAM208");
        }
        Reload();
        std::vector<std::string> after = ListNames();
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, (std::vector<std::string>{"KTX1", "KTX2", "KTX3"}));
        for (PortEntry *e = PortList; e; e = e->Next) EXPECT_NE(e->ListDescription, nullptr);
        EXPECT_EQ(sim::LiveLocalBlocks(), ListBlocks());
        if (!reached) break;
    }
}

} // namespace
