/*
 * portlist_test.cpp - the port records and the list: kinds of names,
 * lookups with and without colon tolerance, creation defaults, removal
 * (also of a port that is still in use), the string helpers, and running
 * out of memory at each allocation.
 */
#include "monitor_support.h"

#include <algorithm>

namespace {

/* A started monitor with an empty registry: the lock exists, the list
 * is empty. */
class PortListTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_TRUE(StartMonitor());
        ASSERT_EQ(PortList, nullptr);
    }
};

TEST_F(PortListTest, KindOfAPortIsDecidedByItsName) {
    struct Case {
        const char *name;
        DWORD kind;
    } cases[] = {
        {"COM1:", PORT_COM}, {"com9:", PORT_COM}, {"COMX:", PORT_COM},
        {"lpt2:", PORT_LPT}, {"LPT1:", PORT_LPT},
        {"Com1:", 0},        {"COM10:", 0},       {"COM1", 0},     {"LpT1:", 0},
        {"file:", PORT_FILE}, {"FILE:", PORT_FILE}, {"FILE", 0},
        {"KTX1", PORT_LPR},  {"KTX", PORT_LPR},   {"KTX1:", PORT_LPR},
        {"ktx1", 0},         {"Ktx1", 0},         {"NUL", 0},      {"XYZ1:", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PortEntry *e = CreatePortEntry(c.name, NULL);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Flags, c.kind);
        EXPECT_EQ(e->Signature, PORT_SIGNATURE);
        EXPECT_STREQ(e->Name, c.name);
        EXPECT_EQ((void *)e->Name, (void *)(e + 1));
    }
}

TEST_F(PortListTest, IsDevicePortChecksLengthColonAndExactCase) {
    struct Case {
        const char *name;
        DWORD kind;
        int expected;
    } cases[] = {
        {"COM1:", PORT_KIND_SERIAL, 1},   {"com1:", PORT_KIND_SERIAL, 1},
        {"COM1:", PORT_KIND_PARALLEL, 0}, {"LPT1:", PORT_KIND_PARALLEL, 1},
        {"lpt#:", PORT_KIND_PARALLEL, 1}, {"cOM1:", PORT_KIND_SERIAL, 0},
        {"COM1", PORT_KIND_SERIAL, 0},    {"COM1;", PORT_KIND_SERIAL, 0},
        {"COM12", PORT_KIND_SERIAL, 0},   {"COM1:", 3, 0},
        {NULL, PORT_KIND_SERIAL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(IsDevicePort(c.name, c.kind), c.expected);
    }
}

TEST_F(PortListTest, EveryNewEntryCarriesTheLprDefaultsInBothCopies) {
    for (const char *name : {"KTX1", "LPT1:", "FILE:", "other"}) {
        SCOPED_TRACE(name);
        PortEntry *e = CreatePortEntry(name, "");
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->DescriptionSetting, "Orvint LPR Port");
        EXPECT_STREQ(e->PortNo, "515");
        EXPECT_STREQ(e->TimeOut, "60");
        EXPECT_STREQ(e->QueueName, "TOUZYAUJAM208");
        EXPECT_STREQ(e->PrinterAddr, "");
        EXPECT_STREQ(e->PrinterIP, "");
        EXPECT_EQ(e->ResolveIP, 0u);
        EXPECT_EQ(e->ResolveIPEdit, 0u);
        EXPECT_STREQ(e->DescriptionEdit, "Orvint LPR Port");
        EXPECT_STREQ(e->TimeOutEdit, "60");
        EXPECT_STREQ(e->PrinterAddrEdit, "");
        EXPECT_STREQ(e->PrinterIPEdit, "");
        // Job fields start empty.
        EXPECT_EQ(e->File, nullptr);
        EXPECT_EQ(e->Printer, nullptr);
        EXPECT_EQ(e->JobId, 0u);
        EXPECT_EQ(e->RemoteName, nullptr);
        EXPECT_STREQ(e->SpoolFileName, "");
    }
}

TEST_F(PortListTest, ListDescriptionFollowsTheGivenDescription) {
    PortEntry *none = CreatePortEntry("KTX1", NULL);
    PortEntry *empty = CreatePortEntry("KTX2", "");
    PortEntry *text = CreatePortEntry("KTX3", "Second floor");
    ASSERT_TRUE(none && empty && text);
    EXPECT_EQ(none->ListDescription, nullptr);
    EXPECT_STREQ(empty->ListDescription, "KTX2");
    EXPECT_STREQ(text->ListDescription, "Second floor");
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"KTX1", "KTX2", "KTX3"}));
}

TEST_F(PortListTest, FindPortToleratesOneTrailingColonFindPortExactNothing) {
    ASSERT_NE(CreatePortEntry("KTX1:", NULL), nullptr);
    ASSERT_NE(CreatePortEntry("KTX2", NULL), nullptr);
    struct Case {
        const char *name;
        const char *found;
        const char *exact;
    } cases[] = {
        {"KTX1", "KTX1:", nullptr}, {"ktx1:", "KTX1:", nullptr}, {"KTX1:", "KTX1:", "KTX1:"},
        {"KTX2:", "KTX2", nullptr}, {"KTX2", "KTX2", "KTX2"},    {"ktx2", "KTX2", nullptr},
        {"KTX1::", "KTX1:", nullptr}, {"KTX2::", nullptr, nullptr}, {"KTX", nullptr, nullptr}, {":", nullptr, nullptr},
    };
    EnterMonitorLock();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PortEntry *e = FindPort(PortList, c.name);
        EXPECT_STREQ(e ? e->Name : nullptr, c.found);
        PortEntry *x = FindPortExact(c.name);
        EXPECT_STREQ(x ? x->Name : nullptr, c.exact);
    }
    EXPECT_EQ(FindPort(PortList, NULL), nullptr);
    EXPECT_EQ(FindPortExact(NULL), nullptr);
    // The walk starts at the given entry.
    EXPECT_EQ(FindPort(PortList->Next, "KTX1"), nullptr);
    LeaveMonitorLock();
}

TEST_F(PortListTest, FindPortWithAnEmptyNameMakesNoSecondWalk) {
    ASSERT_NE(CreatePortEntry(":", NULL), nullptr);
    sim::ArmFault("LocalAlloc", 1, true);
    EXPECT_EQ(Locked([] { return FindPort(PortList, ""); }), nullptr);
    EXPECT_EQ(sim::FaultCalls("LocalAlloc"), 0);
    sim::DisarmAllFaults();

    PortEntry *empty = CreatePortEntry("", NULL);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Locked([] { return FindPort(PortList, ""); }), empty);
}

TEST_F(PortListTest, FindPortReportsNothingWhenItsCopyFindsNoMemory) {
    ASSERT_NE(CreatePortEntry("KTX1:", NULL), nullptr);
    sim::ArmFault("LocalAlloc", 1);
    EXPECT_EQ(Locked([] { return FindPort(PortList, "KTX1"); }), nullptr);
    EXPECT_EQ(sim::FaultHits("LocalAlloc"), 1);
    EXPECT_EQ(sim::LiveLocalBlocks(), ListBlocks());
    EXPECT_NE(Locked([] { return FindPort(PortList, "KTX1"); }), nullptr);
}

TEST_F(PortListTest, CreatePortEntryOutOfMemoryAtEachAllocation) {
    ASSERT_NE(CreatePortEntry("KTX0", NULL), nullptr);
    // 1st allocation: the record; the list is unchanged.
    sim::ArmFault("LocalAlloc", 1);
    EXPECT_EQ(CreatePortEntry("KTX1", "desc"), nullptr);
    EXPECT_EQ(ListNames(), std::vector<std::string>{"KTX0"});
    // 2nd allocation: the description; the entry exists without one.
    sim::ArmFault("LocalAlloc", 2);
    PortEntry *e = CreatePortEntry("KTX1", "desc");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ListDescription, nullptr);
    EXPECT_EQ(e->Flags, (DWORD)PORT_LPR);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"KTX0", "KTX1"}));
    EXPECT_EQ(sim::LiveLocalBlocks(), ListBlocks());
    sim::DisarmAllFaults();
}

TEST_F(PortListTest, StringHelpers) {
    EXPECT_EQ(AllocString(NULL), nullptr);
    EXPECT_EQ(FreeString(NULL), 0);
    LPSTR copy = AllocString("abc");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    EXPECT_EQ(FreeString(copy), 1);
    LPSTR empty = AllocString("");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(FreeString(empty), 1);
    sim::ArmFault("LocalAlloc", 1);
    EXPECT_EQ(AllocString("abc"), nullptr);
    sim::DisarmAllFaults();
}

/* ---- Removal ------------------------------------------------------------ */

TEST_F(PortListTest, DeletePortEntryUnlinksHeadMiddleAndTail) {
    struct Case {
        const char *remove;
        std::vector<std::string> left;
    } cases[] = {
        {"KTX1", {"KTX2", "KTX3"}}, {"ktx2", {"KTX1", "KTX3"}}, {"KTX3", {"KTX1", "KTX2"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.remove);
        for (const char *n : {"KTX1", "KTX2", "KTX3"}) {
            sim::RegCreatePath(kProduct + "\\" + n);
            PortEntry *e = CreatePortEntry(n, n);
            ASSERT_NE(e, nullptr);
            e->RemoteName = AllocString("\\\\server\\printer");
        }
        EXPECT_TRUE(Locked([&] { return DeletePortEntry(c.remove); }));
        EXPECT_EQ(ListNames(), c.left);
        EXPECT_EQ(sim::LiveLocalBlocks(), ListBlocks()) << "record or strings not freed";
        EXPECT_FALSE(sim::RegKeyExists(kProduct + "\\" + c.remove));
        EXPECT_TRUE(sim::RegKeyExists(kProduct));
        EXPECT_EQ(sim::RegOpenHandles(), 0);
        for (const std::string &n : c.left) ASSERT_TRUE(Locked([&] { return DeletePortEntry(n.c_str()); }));
        ASSERT_EQ(PortList, nullptr);
    }
}

TEST_F(PortListTest, DeletePortEntryNeedsTheNameWithoutColonTolerance) {
    ASSERT_NE(CreatePortEntry("KTX1:", NULL), nullptr);
    for (const char *name : {"KTX1", "KTX1::", "KTX", ""}) {
        SCOPED_TRACE(name);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Locked([&] { return DeletePortEntry(name); }));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_UNKNOWN_PORT);
    }
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Locked([] { return DeletePortEntry(NULL); }));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_UNKNOWN_PORT);
    EXPECT_EQ(ListNames(), std::vector<std::string>{"KTX1:"});
    EXPECT_TRUE(Locked([] { return DeletePortEntry("ktx1:"); }));
}

TEST_F(PortListTest, DeletePortEntryWithoutProductKeyStillRemoves) {
    ASSERT_NE(CreatePortEntry("LPT2:", NULL), nullptr);
    EXPECT_TRUE(Locked([] { return DeletePortEntry("LPT2:"); }));
    EXPECT_EQ(PortList, nullptr);

    sim::RegCreatePath(kProduct + "\\KTX1");
    ASSERT_NE(CreatePortEntry("KTX1", NULL), nullptr);
    sim::ArmFault("RegOpenKeyExA", 1);
    EXPECT_TRUE(Locked([] { return DeletePortEntry("KTX1"); }));
    sim::DisarmAllFaults();
    EXPECT_EQ(PortList, nullptr);
    EXPECT_TRUE(sim::RegKeyExists(kProduct + "\\KTX1"));
}

TEST_F(PortListTest, DeletePortEntryOfANameWithoutAKeyOfItsOwnKeepsOtherKeys) {
    // An empty name or one with a backslash must not reach another key.
    sim::RegCreatePath(kVersion);
    sim::RegSetString(kVersion, "TempDir", "C:\\SPOOL");
    for (const char *name : {"", "1.60\\..", "KTX\\1.60"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(CreatePortEntry(name, NULL), nullptr);
        EXPECT_TRUE(Locked([&] { return DeletePortEntry(name); }));
        EXPECT_TRUE(sim::RegKeyExists(kVersion));
    }
}

TEST_F(PortListTest, AnEntryInUseOrBeingConfiguredIsNotRemoved) {
    sim::RegCreatePath(kProduct + "\\KTX1");
    PortEntry *e = CreatePortEntry("KTX1", "");
    ASSERT_NE(e, nullptr);
    for (DWORD busy : {(DWORD)PORT_INUSE, (DWORD)PORT_CONFIGURING, (DWORD)(PORT_INUSE | PORT_ABORT)}) {
        SCOPED_TRACE(busy);
        e->Flags = PORT_LPR | busy;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Locked([] { return DeletePortEntry("KTX1"); }));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUSY);
        EXPECT_EQ(PortList, e);
        EXPECT_TRUE(sim::RegKeyExists(kProduct + "\\KTX1"));
    }
    // Once the job has ended the removal goes through.
    e->Flags = PORT_LPR;
    EXPECT_TRUE(Locked([] { return DeletePortEntry("KTX1"); }));
    EXPECT_EQ(PortList, nullptr);
}

TEST_F(PortListTest, AnOpenedEntryOutlivesItsRemovalForTheSpoolersHandle) {
    // KTX1 is opened through the table, as the spooler does; KTX2 never is.
    sim::RegCreatePath(kProduct + "\\KTX1");
    ASSERT_NE(CreatePortEntry("KTX1", "Hall"), nullptr);
    ASSERT_NE(CreatePortEntry("KTX2", "Lab"), nullptr);
    HANDLE held = NULL;
    ASSERT_TRUE(Monitor.pfnOpenPort((LPSTR) "ktx1", &held));
    int blocks = sim::LiveLocalBlocks();

    ASSERT_TRUE(Locked([] { return DeletePortEntry("KTX1"); }));
    EXPECT_EQ(ListNames(), std::vector<std::string>{"KTX2"});
    EXPECT_FALSE(sim::RegKeyExists(kProduct + "\\KTX1"));
    EXPECT_EQ(sim::LiveLocalBlocks(), blocks) << "the held record must not be freed";

    // The handle is still a whole record (the sanitizer build checks the
    // reads), no lookup finds it, and ClosePort on it is harmless.
    PortEntry *port = (PortEntry *)held;
    EXPECT_EQ(port->Signature, PORT_SIGNATURE);
    EXPECT_STREQ(port->Name, "KTX1");
    EXPECT_STREQ(port->ListDescription, "Hall");
    HANDLE again = (HANDLE)0x5555;
    EXPECT_FALSE(Monitor.pfnOpenPort((LPSTR) "KTX1", &again));
    EXPECT_TRUE(Monitor.pfnClosePort(held));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Locked([] { return DeletePortEntry("KTX1"); }));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_UNKNOWN_PORT);

    // A port made again under the name is a new record with its own handle.
    ASSERT_NE(CreatePortEntry("KTX1", NULL), nullptr);
    ASSERT_TRUE(Monitor.pfnOpenPort((LPSTR) "KTX1", &again));
    EXPECT_NE(again, held);

    // An entry that was never handed out is freed with its strings at once.
    blocks = sim::LiveLocalBlocks();
    ASSERT_TRUE(Locked([] { return DeletePortEntry("KTX2"); }));
    EXPECT_EQ(sim::LiveLocalBlocks(), blocks - 2);
}

/* ---- Look-ups in a long list -------------------------------------------- */

/* ListModel - the list as the test expects it, and the look-ups of the
 * list's rules worked out on it by walking it. */
struct ListModel {
    std::vector<PortEntry *> entries;

    PortEntry *Walk(const std::string &name) const {
        for (PortEntry *e : entries)
            if (lstrcmpiA(e->Name, name.c_str()) == 0) return e;
        return nullptr;
    }
    PortEntry *Find(const std::string &name) const {
        PortEntry *e = Walk(name);
        if (e || name.empty()) return e;
        std::string altered = name.back() == ':' ? name.substr(0, name.size() - 1) : name + ":";
        return Walk(altered);
    }
    PortEntry *Exact(const std::string &name) const {
        for (PortEntry *e : entries)
            if (name == e->Name) return e;
        return nullptr;
    }
    void Remove(PortEntry *e) { entries.erase(std::find(entries.begin(), entries.end(), e)); }
};

std::vector<PortEntry *> ListEntries() {
    std::vector<PortEntry *> list;
    for (PortEntry *e = PortList; e; e = e->Next) list.push_back(e);
    return list;
}

/* ExpectLookUpsAgree - the list is the model's, in its order, and every
 * form of every name up to count (in capitals, in small letters, with a
 * colon, with two) is found as a walk of the model finds it. */
void ExpectLookUpsAgree(const ListModel &model, int count) {
    ASSERT_EQ(ListEntries(), model.entries) << "list order";
    EnterMonitorLock();
    for (int i = 0; i < count; i++) {
        std::string n = std::to_string(i);
        for (const std::string &q : {"KTX" + n, "ktx" + n + ":", "Ktx" + n + "::", "KTX\xC4" + n + ":"}) {
            PortEntry *found = FindPort(PortList, q.c_str());
            PortEntry *exact = FindPortExact(q.c_str());
            if (found != model.Find(q) || exact != model.Exact(q)) {
                ADD_FAILURE() << "look-up of " << q;
                LeaveMonitorLock();
                return;
            }
        }
    }
    LeaveMonitorLock();
}

TEST_F(PortListTest, LookUpsInALongListFindWhatAWalkFinds) {
    const int count = 1200;
    ListModel model;
    auto create = [&](const std::string &name) {
        PortEntry *e = CreatePortEntry(name.c_str(), NULL);
        ASSERT_NE(e, nullptr);
        model.entries.push_back(e);
    };
    auto remove = [&](const std::string &name) {
        PortEntry *e = model.Walk(name);
        ASSERT_TRUE(Locked([&] { return DeletePortEntry(name.c_str()); })) << name;
        model.Remove(e);
    };
    // Names with and without the colon, and now and then a second entry
    // whose name differs from an earlier one only in case or colon.
    for (int i = 0; i < count; i++) {
        std::string n = std::to_string(i);
        create(i % 3 == 0 ? "KTX" + n : "KTX" + n + ":");
        if (i % 7 == 3) create(i % 2 ? "ktx" + n : "Ktx" + n + ":");
    }
    ExpectLookUpsAgree(model, count + 10);

    // Removal from the head, the middle and the end; then appends go
    // after the new last entry.
    remove(model.entries.front()->Name);
    for (int i = 5; i < count; i += 4) remove("ktx" + std::to_string(i) + (i % 3 ? ":" : ""));
    remove(model.entries.back()->Name);
    create("KTX" + std::to_string(count + 1));
    ExpectLookUpsAgree(model, count + 10);

    // A name outside printable ASCII, then its removal.
    create("KTX\xC4" "7:");
    ExpectLookUpsAgree(model, count + 10);
    remove("KTX\xC4" "7:");
    ExpectLookUpsAgree(model, count + 10);

    // A network entry the spooler opened is retired at its removal and
    // comes back at the end of the list.
    PortEntry *net = model.Find("KTX10");
    ASSERT_NE(net, nullptr);
    net->Flags |= PORT_NETWORK | PORT_OPENED;
    remove(net->Name);
    ExpectLookUpsAgree(model, 20);
    EXPECT_EQ(Locked([&] { return TakeBackRetiredPort(net->Name); }), net);
    model.entries.push_back(net);
    ExpectLookUpsAgree(model, count + 10);

    // A new load of the module finds the list freed behind its back.
    ASSERT_TRUE(StartMonitor());
    model.entries.clear();
    ExpectLookUpsAgree(model, count + 10);
    create("KTX3");
    create("ktx3:");
    ExpectLookUpsAgree(model, 10);
}

} // namespace
