/*
 * addport_test.cpp - AddPort through the monitor table: the port-name
 * dialog's rules as one table, a name that is already a port, the key,
 * the entry and the settings dialog on it, the rollback that leaves
 * nothing behind, and the commit seen by a delivery right after OK.
 */
#include "admin_support.h"
#include "lpr_support.h"

#include <thread>

namespace {

class AddPort : public AdminTest {};

TEST_F(AddPort, PortNameRules) {
    struct Row {
        const char *name;
        bool accepted;
    } rows[] = {
        {"KTX1", true}, {"KTX 2", true}, {"KTX:", true}, {"KTX.A", true}, {"KTX", true},
        {"KTX1234567890123456789012345678", true},  /* 31 characters */
        {"ktx1", false}, {"Ktx1", false}, {"KTx1", false}, {"XKTX", false}, {"", false},
        {"KTX(1)", false}, {"KTX(1", false},
        {"KTX;1", false}, {"KTX\\1", false}, {"KTX/1", false}, {"KTX*1", false}, {"KTX?1", false},
        {"KTX\"1", false}, {"KTX<1", false}, {"KTX>1", false}, {"KTX|1", false}, {"KTX)1", false},
        {"KTX'1", false},
    };
    Start({{"KTX9", "10.0.0.9"}});
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(CheckPortNameChars(r.name), std::string(r.name).find_first_of(";\\/*?\"<>|()'") ==
                                                  std::string::npos);
        size_t boxes = sim::ShownMessageBoxes().size();
        sim::ui::ExpectDialog(IDD_PORTNAME);
        sim::ui::Type(IDC_PORTNAME, r.name);
        sim::ui::Click(IDOK);
        if (!r.accepted) {
            sim::ui::ExpectMessageBox("is an invalid port name.", "Print Manager");
            sim::ui::Answer(IDOK);
            sim::ui::Inspect([&](HWND ui) { EXPECT_EQ(sim::ControlText(ui, IDC_PORTNAME), r.name); });
            sim::ui::Escape();
        }
        SetLastError(0xdeadbeef);
        LPSTR name = PromptPortName(nullptr);
        if (r.accepted) {
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, r.name);
            FreeString(name);
        } else {
            EXPECT_EQ(name, nullptr);
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANCELLED);
            auto shown = sim::ShownMessageBoxes();
            ASSERT_EQ(shown.size(), boxes + 1);
            EXPECT_EQ(shown.back().text, "'" + std::string(r.name) + "' is an invalid port name.\n");
            EXPECT_EQ(shown.back().style, (UINT)(MB_OK | MB_ICONHAND));
        }
    }
}

TEST_F(AddPort, TheNameBoxOffersKtx1AndTakesNoThirtySecondCharacter) {
    Start();
    sim::ui::ExpectDialog(IDD_PORTNAME);
    sim::ui::Inspect([](HWND ui) {
        EXPECT_EQ(sim::ControlText(ui, IDC_PORTNAME), "KTX1");
        EXPECT_EQ(GetForegroundWindow(), ui);
    });
    sim::ui::Type(IDC_PORTNAME, "KTX" + std::string(29, 'A'));
    sim::ui::Inspect([](HWND ui) { EXPECT_EQ(sim::ControlText(ui, IDC_PORTNAME).size(), 31u); });
    sim::ui::Escape();
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Add());
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANCELLED);
    EXPECT_EQ(Names(), std::vector<std::string>{});
}

TEST_F(AddPort, ANameThatIsAlreadyAPortAsksAgainWithKtx1) {
    Start({{"KTX1", "10.0.0.1"}});
    HWND owner = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    for (const char *name : {"KTX1", "KTX1:"}) {
        sim::ui::ExpectDialog(IDD_PORTNAME);
        sim::ui::Type(IDC_PORTNAME, name);
        sim::ui::Click(IDOK);
        sim::ui::ExpectMessageBox("Port " + std::string(name) + " already exists.", "Print Manager");
        sim::ui::Answer(IDOK);
    }
    sim::ui::ExpectDialog(IDD_PORTNAME);
    sim::ui::Inspect([](HWND ui) { EXPECT_EQ(sim::ControlText(ui, IDC_PORTNAME), "KTX1"); });
    sim::ui::Click(IDCANCEL);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Add(owner));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANCELLED);
    auto boxes = sim::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].owner, owner) << "AddPort's window owns the 502 box";
    EXPECT_EQ(sim::ShownDialogs().size(), 3u);
    EXPECT_EQ(sim::ShownDialogs()[0].owner, owner);
    EXPECT_EQ(Names(), std::vector<std::string>{"KTX1"});
    DestroyWindow(owner);
}

/* A key that the registry holds but the list has not met yet (imported
 * since the last settings load) is a port with an administrator's
 * settings: its name is refused with message 502 as a listed port's is,
 * the name dialog asks again, and the key stays byte for byte as it was.
 * The registry ignores case, and FindPort a trailing colon. */
TEST_F(AddPort, AKeyNotYetListedIsAlreadyAPortAndStaysAsItWas) {
    struct Row {
        const char *key;
        const char *typed;
    } rows[] = {{"KTX7", "KTX7"}, {"ktx7", "KTX7"}, {"KTX7:", "KTX7"}, {"KTX7", "KTX7:"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.key) + " typed as " + r.typed);
        FreshMachine();
        Start({{"KTX1", "10.0.0.1"}});
        PortKey accounting{r.key, "10.7.7.7"};
        accounting.timeOut = "77";
        accounting.description = "Accounting";
        WritePort(accounting);
        const std::string before = sim::ExportReg();
        ASSERT_NE(before.find("\"Accounting\""), std::string::npos);
        sim::ui::ExpectDialog(IDD_PORTNAME);
        sim::ui::Type(IDC_PORTNAME, r.typed);
        sim::ui::Click(IDOK);
        sim::ui::ExpectMessageBox("Port " + std::string(r.typed) + " already exists.",
                                  "Print Manager");
        sim::ui::Answer(IDOK);
        sim::ui::ExpectDialog(IDD_PORTNAME);
        sim::ui::Click(IDCANCEL);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Add());
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANCELLED);
        EXPECT_EQ(sim::ExportReg(), before);
        EXPECT_EQ(Names(), std::vector<std::string>{"KTX1"});
        for (const auto &d : sim::ShownDialogs()) EXPECT_EQ(d.resourceId, IDD_PORTNAME);
    }
}

/* The look made under the lock right before the key is created is the
 * last word: a port or a key that the name dialog's own look missed
 * (here because that look ran short of memory, or could not open the
 * product key) gives message 502 and FALSE, with nothing made and
 * nothing deleted. */
TEST_F(AddPort, APortFoundOnlyAtTheSecondLookEndsAddPort) {
    struct Row {
        const char *name;
        void (*before)();
        const char *point;
        int nth;
    } rows[] = {
        /* An entry without a key, as a network connection makes: the
         * first look tries KTX7: only with a copy it cannot allocate (the
         * first allocation is the accepted name's copy). */
        {"a listed entry", [] { ASSERT_NE(CreatePortEntry("KTX7:", NULL), nullptr); },
         "LocalAlloc", 2},
        {"an unlisted key", [] {
             PortKey p{"KTX7", "10.7.7.7"};
             p.timeOut = "77";
             p.description = "Accounting";
             WritePort(p);
         }, "RegOpenKeyA", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        FreshMachine();
        Start({{"KTX1", "10.0.0.1"}});
        r.before();
        const std::vector<std::string> names = Names();
        const std::string before = sim::ExportReg();
        HWND owner = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                     nullptr, nullptr);
        sim::ui::ExpectDialog(IDD_PORTNAME);
        sim::ui::Type(IDC_PORTNAME, "KTX7");
        sim::ui::Inspect([&](HWND) { sim::ArmFault(r.point, r.nth); });
        sim::ui::Click(IDOK);
        sim::ui::ExpectMessageBox("Port KTX7 already exists.", "Print Manager");
        sim::ui::Answer(IDOK);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Add(owner));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
        EXPECT_EQ(sim::FaultHits(r.point), 1) << "the first look met the fault";
        sim::DisarmAllFaults();
        auto boxes = sim::ShownMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Port KTX7 already exists.\n");
        EXPECT_EQ(boxes[0].owner, owner);
        EXPECT_EQ(boxes[0].style, (UINT)(MB_OK | MB_ICONHAND));
        EXPECT_EQ(sim::ShownDialogs().size(), 1u) << "no settings dialog, no second name dialog";
        EXPECT_EQ(Names(), names);
        EXPECT_EQ(sim::ExportReg(), before);
        DestroyWindow(owner);
    }
}

TEST_F(AddPort, ConfirmedSettingsMakeThePortItsKeyAndItsListDescription) {
    struct Row {
        const char *description;
        const char *listDescription;
    } rows[] = {{nullptr, "Orvint LPR Port"}, {"", "KTX5"}, {"Second floor", "Second floor"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.listDescription);
        FreshMachine();
        Start({{"KTX1", "10.0.0.1"}});
        sim::ui::ExpectDialog(IDD_PORTNAME);
        sim::ui::Type(IDC_PORTNAME, "KTX5");
        sim::ui::Click(IDOK);
        sim::ui::ExpectDialog(IDD_PORTSETTINGS);
        sim::ui::Inspect([](HWND ui) {
            /* The new entry is already listed, with the defaults. */
            ASSERT_NE(Entry("KTX5"), nullptr);
            EXPECT_EQ(sim::ControlText(ui, IDC_TIMEOUT), "60");
            EXPECT_TRUE(sim::RegKeyExists(kAdminProduct + "\\KTX5"));
        });
        sim::ui::Type(IDC_IPADDRESS, "10.0.0.9");
        if (r.description) sim::ui::Type(IDC_DESCRIPTION, r.description);
        sim::ui::Click(IDOK);
        EXPECT_TRUE(Add());
        EXPECT_EQ(Names(), (std::vector<std::string>{"KTX1", "KTX5"}));
        PortEntry *e = Entry("KTX5");
        EXPECT_TRUE(e->Flags & PORT_LPR);
        EXPECT_EQ(e->Flags & PORT_CONFIGURING, 0u);
        EXPECT_STREQ(e->ListDescription, r.listDescription);
        EXPECT_EQ(Value("KTX5", "PrinterIP"), "10.0.0.9");
        EXPECT_EQ(Value("KTX5", "QueueName"), "TOUZYAUJAM208");
        EXPECT_EQ(Value("KTX5", "PortNo"), "515");
        EXPECT_EQ(sim::RegGetValue(kAdminProduct + "\\KTX5", "QueueName").bytes, std::string("TOUZYAUJAM208", 14));
        /* A settings load finds the one key and makes no second entry. */
        EnterMonitorLock();
        LoadPortSettings();
        LeaveMonitorLock();
        EXPECT_EQ(Names(), (std::vector<std::string>{"KTX1", "KTX5"}));
    }
}

/* Whatever ends AddPort after the name was accepted without a confirmed
 * and saved dialog, neither an entry nor a key of that name remains. */
TEST_F(AddPort, RollbackLeavesNoEntryAndNoKey) {
    struct Row {
        const char *name;
        void (*settings)();
        DWORD error;
    } rows[] = {
        {"Cancel", [] { sim::ui::Click(IDCANCEL); }, ERROR_CANCELLED},
        {"the close box after a refused OK", [] {
             sim::ui::Click(IDOK);
             sim::ui::ExpectMessageBox("Please enter the valid IP Address.");
             sim::ui::Answer(IDOK);
             sim::ui::Close();
         }, ERROR_CANCELLED},
        {"the save fails part-way", [] {
             sim::ui::Type(IDC_IPADDRESS, "10.0.0.9");
             sim::ui::Click(IDOK);
             sim::ArmFault("RegSetValueExA", 4);
         }, ERROR_CANTWRITE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        FreshMachine();
        Start({{"KTX1", "10.0.0.1"}});
        std::string before = sim::ExportReg();
        sim::ui::ExpectDialog(IDD_PORTNAME);
        sim::ui::Type(IDC_PORTNAME, "KTX7");
        sim::ui::Click(IDOK);
        sim::ui::ExpectDialog(IDD_PORTSETTINGS);
        r.settings();
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Add());
        EXPECT_EQ(GetLastError(), r.error);
        sim::DisarmAllFaults();
        EXPECT_EQ(Names(), std::vector<std::string>{"KTX1"});
        EXPECT_FALSE(sim::RegKeyExists(kAdminProduct + "\\KTX7"));
        EXPECT_EQ(sim::ExportReg(), before);
    }
}

TEST_F(AddPort, KeyThatCannotBeMadeCreatesNothing) {
    /* Every open of a key failing; the creation of the new key failing. */
    for (const char *point : {"RegOpenKeyA", "RegCreateKeyA"}) {
        SCOPED_TRACE(point);
        FreshMachine();
        Start();
        sim::ui::ExpectDialog(IDD_PORTNAME);
        sim::ui::Click(IDOK);
        sim::ArmFault(point, 1, std::string(point) == "RegOpenKeyA");
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Add());
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        sim::DisarmAllFaults();
        EXPECT_EQ(Names(), std::vector<std::string>{});
        EXPECT_FALSE(sim::RegKeyExists(kAdminProduct + "\\KTX1"));
        EXPECT_TRUE(sim::ShownMessageBoxes().empty());
    }
}

/* Each allocation of AddPort failing in turn: every run ends either with
 * the port made and saved, or with FALSE and neither an entry nor a key
 * of the name (a key left behind would come back as an unconfigured port
 * at the next settings load). */
TEST_F(AddPort, EveryAllocationFailingInTurn) {
    for (int n = 1; n < 50; n++) {
        SCOPED_TRACE(n);
        FreshMachine();
        Start();
        sim::DefaultMessageBoxAnswer(IDOK);
        sim::ui::ExpectDialog(IDD_PORTNAME);
        sim::ui::Type(IDC_PORTNAME, "KTX5");
        sim::ui::Click(IDOK);
        sim::ui::ExpectDialog(IDD_PORTSETTINGS);
        sim::ui::Type(IDC_IPADDRESS, "10.0.0.9");
        sim::ui::Click(IDOK);
        sim::ArmFault("LocalAlloc", n);
        BOOL ok = Add();
        bool hit = sim::FaultHits("LocalAlloc") > 0;
        sim::DisarmAllFaults();
        sim::ClearUnexpectedUi(); /* a run cut short leaves script steps */
        PortEntry *e = Entry("KTX5");
        if (ok) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(Value("KTX5", "PrinterIP"), "10.0.0.9");
            EXPECT_EQ(e->Flags & PORT_CONFIGURING, 0u);
        } else {
            EXPECT_EQ(e, nullptr);
            EXPECT_FALSE(sim::RegKeyExists(kAdminProduct + "\\KTX5"));
        }
        if (!hit) {
            EXPECT_TRUE(ok) << "the run without a fault adds the port";
            EXPECT_GT(n, 4) << "the name copy, the lookups, the record and its descriptions";
            return;
        }
    }
    ADD_FAILURE() << "the faults never ran out";
}

/* ---- The commit as the job path sees it ------------------------------------ */

class AddThenPrint : public LprTest {};

/* A delivery that starts right after OK goes to the address just
 * confirmed: the commit is complete when ConfigurePort returns. */
TEST_F(AddThenPrint, DeliveryRightAfterOkUsesTheConfirmedAddress) {
    LprReceiver printer;
    PortSettings old;
    old.ip = "127.0.0.3";  /* nobody listens there */
    old.portNo = std::to_string(printer.Port());
    LprTest::AddPort("KTX1", old);
    ASSERT_TRUE(StartMonitor());
    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Type(IDC_IPADDRESS, "127.0.0.1");
    sim::ui::Click(IDOK);
    EXPECT_TRUE(Monitor.pfnConfigurePort(nullptr, nullptr, (LPSTR) "KTX1"));
    EXPECT_TRUE(Print("KTX1", "confirmed"));
    ASSERT_TRUE(printer.WaitConnections(1));
    EXPECT_EQ(printer.Connections()[0].data, "confirmed");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(sim::UnexpectedUi().empty());
}

} // namespace
