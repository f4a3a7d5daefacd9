/*
 * configport_test.cpp - ConfigurePort through the monitor table: the
 * settings dialog as a person fills it (check box logic, Browse, Help),
 * each refusal of OK, the normalisation of the address, the commit and
 * the save, and PORT_CONFIGURING while the dialog is open.
 */
#include "admin_support.h"

#include <thread>

namespace {

const char *const kCaption = "Orvint Mirandel(LPR)";

class ConfigurePort : public AdminTest {
protected:
    /* The port's settings, in memory and in the registry. */
    struct Saved {
        std::string addr, ip, timeOut, description;
        DWORD resolveIP;
    };
    static Saved SavedOf(const char *name) {
        PortEntry *e = Entry(name);
        return {e->PrinterAddr, e->PrinterIP, e->TimeOut, e->DescriptionSetting, e->ResolveIP};
    }
    /* Each text is stored as its characters and one zero, nothing of
     * an earlier, longer text after it. */
    static void ExpectRegistry(const char *name, const Saved &s) {
        for (auto [value, text] : {std::pair<const char *, const std::string *>{"PrinterAddr", &s.addr},
                                   {"PrinterIP", &s.ip},
                                   {"TimeOut", &s.timeOut},
                                   {"Description", &s.description}}) {
            sim::RegValue v = sim::RegGetValue(kAdminProduct + "\\" + name, value);
            EXPECT_EQ(v.type, (DWORD)REG_SZ) << value;
            EXPECT_EQ(v.bytes, *text + '\0') << value;
        }
        EXPECT_EQ(sim::RegGetValue(kAdminProduct + "\\" + name, "ResolveIP").bytes,
                  std::string((const char *)&s.resolveIP, 4));
    }
};

TEST_F(ConfigurePort, NamesWithoutThePrefixHaveNothingToConfigure) {
    Start({{"ktx1", "10.0.0.1"}});
    for (const char *name : {"LPT1:", "COM2:", "FILE:", "ktx1", "Ktx1", ""}) {
        SCOPED_TRACE(name);
        sim::ui::ExpectMessageBox("There is nothing to configure for this port.", "Print Manager");
        sim::ui::Answer(IDOK);
        EXPECT_TRUE(Configure(name));
        auto boxes = sim::ShownMessageBoxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text, "There is nothing to configure for this port.\n");
        EXPECT_EQ(boxes.back().style, (UINT)(MB_ICONASTERISK | MB_SETFOREGROUND));
    }
    EXPECT_TRUE(sim::ShownDialogs().empty());
}

TEST_F(ConfigurePort, PrefixedNameThatIsNoPortFailsWithoutAMessage) {
    Start({{"KTX1", "10.0.0.1"}});
    for (const char *name : {"KTX9", "KTX1:"}) {
        SCOPED_TRACE(name);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Configure(name));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_UNKNOWN_PORT);
    }
    EXPECT_TRUE(sim::ShownMessageBoxes().empty());
    EXPECT_TRUE(sim::ShownDialogs().empty());
}

TEST_F(ConfigurePort, OpensByNodeNameOrByAddress) {
    Start({{"KTX1", "", "printsrv", 1}, {"KTX2", "10.0.0.5", "", 0, "45", "Second floor"}});
    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Inspect([](HWND ui) {
        EXPECT_EQ(sim::ControlChecked(ui, IDC_RESOLVEIP), BST_CHECKED);
        EXPECT_EQ(sim::ControlText(ui, IDC_NODENAME), "printsrv");
        EXPECT_TRUE(sim::ControlEnabled(ui, IDC_NODENAME));
        EXPECT_EQ(sim::ControlText(ui, IDC_IPADDRESS), "");
        EXPECT_FALSE(sim::ControlEnabled(ui, IDC_IPADDRESS));
        EXPECT_EQ(sim::ControlText(ui, IDC_TIMEOUT), "60");
        EXPECT_EQ(sim::ControlText(ui, IDC_DESCRIPTION), "Orvint LPR Port");
        EXPECT_EQ(GetWindowLongPtrA(ui, GWLP_USERDATA), (LONG_PTR)Entry("KTX1"));
        EXPECT_EQ(GetForegroundWindow(), ui);
    });
    sim::ui::Escape();
    EXPECT_FALSE(Configure("KTX1"));

    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Inspect([](HWND ui) {
        sim::UiView v = sim::ViewOf(ui);
        EXPECT_EQ(sim::ControlChecked(ui, IDC_RESOLVEIP), BST_UNCHECKED);
        EXPECT_EQ(sim::ControlText(ui, IDC_NODENAME), "");
        EXPECT_FALSE(sim::ControlEnabled(ui, IDC_NODENAME));
        EXPECT_EQ(sim::ControlText(ui, IDC_IPADDRESS), "10.0.0.5");
        EXPECT_TRUE(sim::ControlEnabled(ui, IDC_IPADDRESS));
        EXPECT_EQ(sim::ControlText(ui, IDC_TIMEOUT), "45");
        EXPECT_EQ(sim::ControlText(ui, IDC_DESCRIPTION), "Second floor");
        for (auto &c : v.controls) {
            int limit = c.id == IDC_NODENAME || c.id == IDC_IPADDRESS ? 32
                        : c.id == IDC_TIMEOUT                        ? 3
                        : c.id == IDC_DESCRIPTION                    ? 260
                                                                     : c.limit;
            EXPECT_EQ(c.limit, limit) << c.id;
        }
    });
    sim::ui::Escape();
    EXPECT_FALSE(Configure("KTX2"));
    auto pos = sim::SetWindowPosCalls();
    ASSERT_EQ(pos.size(), 2u);
    EXPECT_EQ(pos[0].insertAfter, HWND_TOP);
    EXPECT_EQ(pos[0].flags, (UINT)(SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW));
    EXPECT_EQ(sim::InvalidateCalls().size(), 2u);
}

TEST_F(ConfigurePort, CheckBoxEmptiesTheAddressAndUncheckingShowsTheEditCopy) {
    Start({{"KTX1", "10.0.0.5"}});
    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Type(IDC_IPADDRESS, "10.9.9.9");
    sim::ui::Check(IDC_RESOLVEIP);
    sim::ui::Inspect([](HWND ui) {
        EXPECT_EQ(sim::ControlText(ui, IDC_IPADDRESS), "");
        EXPECT_FALSE(sim::ControlEnabled(ui, IDC_IPADDRESS));
        EXPECT_TRUE(sim::ControlEnabled(ui, IDC_NODENAME));
        EXPECT_EQ(Entry("KTX1")->ResolveIPEdit, 1u);
    });
    sim::ui::Type(IDC_NODENAME, "printsrv");
    sim::ui::Uncheck(IDC_RESOLVEIP);
    sim::ui::Inspect([](HWND ui) {
        EXPECT_EQ(sim::ControlText(ui, IDC_IPADDRESS), "10.0.0.5") << "the edit copy, not the typed text";
        EXPECT_TRUE(sim::ControlEnabled(ui, IDC_IPADDRESS));
        EXPECT_FALSE(sim::ControlEnabled(ui, IDC_NODENAME));
        EXPECT_EQ(sim::ControlText(ui, IDC_NODENAME), "printsrv");
        EXPECT_EQ(Entry("KTX1")->ResolveIPEdit, 0u);
    });
    sim::ui::Click(IDOK);
    EXPECT_TRUE(Configure("KTX1"));
    Saved s = SavedOf("KTX1");
    EXPECT_EQ(s.addr, "printsrv");
    EXPECT_EQ(s.ip, "10.0.0.5");
    EXPECT_EQ(s.resolveIP, 0u);
    ExpectRegistry("KTX1", s);
}

TEST_F(ConfigurePort, TheAddressIsNormalisedOnOk) {
    struct Row {
        const char *name;
        PortKey start;
        bool check;
        const char *node;  /* typed into the node name box, nullptr: left */
        const char *ip;    /* typed into the IP box, nullptr: left */
        const char *addr2, *ip2;
        DWORD resolve2;
    } rows[] = {
        {"checked, a node name", {"KTX1", "10.0.0.5"}, true, "printsrv", nullptr, "printsrv", "", 1},
        {"checked, a dotted address moves to the IP", {"KTX1", "10.0.0.5"}, true, "192.168.0.7", nullptr, "", "192.168.0.7", 0},
        {"checked, 123 is an address to the sockets", {"KTX1", "10.0.0.5"}, true, "123", nullptr, "", "123", 0},
        {"not checked, both given", {"KTX1", "10.0.0.5", "printsrv"}, false, nullptr, nullptr, "printsrv", "10.0.0.5", 0},
        {"not checked, an address", {"KTX1", "10.0.0.5"}, false, nullptr, "10.0.0.9", "", "10.0.0.9", 0},
        {"not checked, a name in the IP box moves to the node name", {"KTX1", "10.0.0.5"}, false, nullptr, "printsrv", "printsrv", "", 1},
        {"not checked, 255.255.255.255 is no address", {"KTX1", "10.0.0.5"}, false, nullptr, "255.255.255.255", "255.255.255.255", "", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        FreshMachine();
        Start({r.start});
        sim::ui::ExpectDialog(IDD_PORTSETTINGS);
        if (r.check) sim::ui::Check(IDC_RESOLVEIP);
        if (r.node) sim::ui::Type(IDC_NODENAME, r.node);
        if (r.ip) sim::ui::Type(IDC_IPADDRESS, r.ip);
        sim::ui::Click(IDOK);
        SetLastError(0xdeadbeef);
        EXPECT_TRUE(Configure("KTX1"));
        Saved s = SavedOf("KTX1");
        EXPECT_EQ(s.addr, r.addr2);
        EXPECT_EQ(s.ip, r.ip2);
        EXPECT_EQ(s.resolveIP, r.resolve2);
        ExpectRegistry("KTX1", s);
        EXPECT_EQ(sim::WSAStartupCalls(), sim::WSACleanupCalls());
        EXPECT_EQ(Entry("KTX1")->Flags & PORT_CONFIGURING, 0u);
    }
}

TEST_F(ConfigurePort, EachRefusalOfOkKeepsTheDialogOpen) {
    struct Row {
        const char *name;
        bool check;
        const char *node, *ip, *timeOut;
        const char *message;  /* nullptr: accepted */
        const char *saved;    /* the time-out saved when accepted */
    } rows[] = {
        {"checked, no node name", true, "", nullptr, "60", "Please enter the valid Node Name.", nullptr},
        {"not checked, no IP address", false, nullptr, "", "60", "Please enter the valid IP Address.", nullptr},
        {"time-out 9", false, nullptr, nullptr, "9", "Please enter the valid Timeout(10 - 999).", nullptr},
        {"time-out 0", false, nullptr, nullptr, "0", "Please enter the valid Timeout(10 - 999).", nullptr},
        {"no time-out", false, nullptr, nullptr, "", "Please enter the valid Timeout(10 - 999).", nullptr},
        {"time-out 10", false, nullptr, nullptr, "10", nullptr, "10"},
        {"time-out 999", false, nullptr, nullptr, "999", nullptr, "999"},
        {"time-out 010 is kept as typed", false, nullptr, nullptr, "010", nullptr, "010"},
        {"a fourth digit cannot be typed", false, nullptr, nullptr, "1000", nullptr, "100"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        FreshMachine();
        Start({{"KTX1", "10.0.0.5"}});
        std::string regBefore = sim::ExportReg();
        sim::ui::ExpectDialog(IDD_PORTSETTINGS);
        if (r.check) sim::ui::Check(IDC_RESOLVEIP);
        if (r.node) sim::ui::Type(IDC_NODENAME, r.node);
        if (r.ip) sim::ui::Type(IDC_IPADDRESS, r.ip);
        sim::ui::Type(IDC_TIMEOUT, r.timeOut);
        sim::ui::Click(IDOK);
        if (r.message) {
            sim::ui::ExpectMessageBox(r.message, kCaption);
            sim::ui::Answer(IDOK);
            sim::ui::Inspect([](HWND ui) { EXPECT_EQ(sim::ActiveUis().size(), 1u) << "still open"; });
            sim::ui::Escape();
        }
        SetLastError(0xdeadbeef);
        BOOL ok = Configure("KTX1");
        if (r.message) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANCELLED);
            auto boxes = sim::ShownMessageBoxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, r.message) << "no line feed, no icon";
            EXPECT_EQ(boxes[0].style, (UINT)(MB_OK | MB_SETFOREGROUND));
            EXPECT_EQ(boxes[0].owner, nullptr);
            EXPECT_EQ(sim::ExportReg(), regBefore);
            EXPECT_EQ(SavedOf("KTX1").timeOut, "60");
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(SavedOf("KTX1").timeOut, r.saved);
            EXPECT_EQ(Value("KTX1", "TimeOut"), r.saved);
        }
    }
}

/* Cancel leaves the saved settings and the registry alone, and the next
 * opening shows the saved settings again, not the cancelled edits. */
TEST_F(ConfigurePort, CancelKeepsTheSavedSettingsAndTheNextOpeningShowsThem) {
    Start({{"KTX1", "10.0.0.5", "", 0, "60", "Lab"}});
    std::string regBefore = sim::ExportReg();
    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Type(IDC_IPADDRESS, "10.1.1.1");
    sim::ui::Type(IDC_TIMEOUT, "5");
    sim::ui::Type(IDC_DESCRIPTION, "Changed");
    sim::ui::Click(IDOK);
    sim::ui::ExpectMessageBox("Please enter the valid Timeout(10 - 999).");
    sim::ui::Answer(IDOK);
    sim::ui::Click(IDCANCEL);
    EXPECT_FALSE(Configure("KTX1"));
    EXPECT_EQ(std::string(Entry("KTX1")->TimeOutEdit), "5") << "the refused OK wrote the edit copies";
    Saved s = SavedOf("KTX1");
    EXPECT_EQ(s.ip, "10.0.0.5");
    EXPECT_EQ(s.timeOut, "60");
    EXPECT_EQ(s.description, "Lab");
    EXPECT_EQ(sim::ExportReg(), regBefore);

    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Inspect([](HWND ui) {
        EXPECT_EQ(sim::ControlText(ui, IDC_IPADDRESS), "10.0.0.5");
        EXPECT_EQ(sim::ControlText(ui, IDC_TIMEOUT), "60");
        EXPECT_EQ(sim::ControlText(ui, IDC_DESCRIPTION), "Lab");
    });
    sim::ui::Close();
    EXPECT_FALSE(Configure("KTX1"));
}

TEST_F(ConfigurePort, HelpButtonAndBrowseThenCancel) {
    sim::RegSetString(kAdminVersion, "Dir", "C:\\HELP");
    Start({{"KTX1", "10.0.0.5", "printsrv"}});
    HWND dialog = nullptr;
    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Inspect([&](HWND ui) { dialog = ui; });
    sim::ui::Click(IDC_HELPBUTTON);
    sim::ui::Click(IDC_BROWSE);
    sim::ui::ExpectDialog(IDD_BROWSE);
    sim::ui::Inspect([](HWND ui) {
        EXPECT_EQ(GetWindowLongPtrA(ui, GWLP_USERDATA), (LONG_PTR)Entry("KTX1"));
    });
    sim::ui::Escape();
    sim::ui::Inspect([](HWND ui) {
        EXPECT_EQ(sim::ControlText(ui, IDC_NODENAME), "printsrv");
        EXPECT_EQ(sim::ControlText(ui, IDC_IPADDRESS), "10.0.0.5");
    });
    sim::ui::Click(IDOK);
    EXPECT_TRUE(Configure("KTX1"));
    auto dialogs = sim::ShownDialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].resourceId, IDD_BROWSE);
    EXPECT_EQ(dialogs[1].owner, dialog);
    EXPECT_EQ(dialogs[1].result, 0);
    auto help = sim::HelpCalls();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].window, dialog);
    EXPECT_EQ(help[0].file, "C:\\HELP\\KTX.HLP>KTXHLP");
    EXPECT_EQ(SavedOf("KTX1").addr, "printsrv");
    EXPECT_EQ(SavedOf("KTX1").ip, "10.0.0.5");
}

/* While the dialog is open the record stays valid and keeps its edits:
 * a removal on another thread is refused, a settings load leaves the edit
 * copies alone, and a second dialog on the same port is refused. */
TEST_F(ConfigurePort, TheEntryIsKeptWhileItsDialogIsOpen) {
    Start({{"KTX1", "10.0.0.5"}});
    PortEntry *port = Entry("KTX1");
    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Type(IDC_TIMEOUT, "30");
    sim::ui::Inspect([&](HWND) {
        EXPECT_TRUE(port->Flags & PORT_CONFIGURING);
        BOOL deleted = TRUE, second = TRUE;
        DWORD deleteError = 0, secondError = 0;
        std::thread other([&] {
            EnterMonitorLock();
            deleted = DeletePortEntry("KTX1");
            deleteError = GetLastError();
            sim::RegSetString(kAdminProduct + "\\KTX1", "Description", "Reloaded");
            sim::RegSetString(kAdminProduct + "\\KTX1", "PrinterIP", "10.0.0.6");
            LoadPortSettings();
            LeaveMonitorLock();
            second = Monitor.pfnConfigurePort(nullptr, nullptr, (LPSTR) "KTX1");
            secondError = GetLastError();
        });
        other.join();
        EXPECT_FALSE(deleted);
        EXPECT_EQ(deleteError, (DWORD)ERROR_BUSY);
        EXPECT_FALSE(second);
        EXPECT_EQ(secondError, (DWORD)ERROR_BUSY);
        EXPECT_EQ(Entry("KTX1"), port);
        EXPECT_EQ(std::string(port->PrinterIPEdit), "10.0.0.5") << "the load left the edit copies alone";
        EXPECT_EQ(std::string(port->PrinterIP), "10.0.0.6") << "but refreshed the saved ones";
    });
    sim::ui::Click(IDOK);
    EXPECT_TRUE(Configure("KTX1"));
    EXPECT_EQ(port->Flags & PORT_CONFIGURING, 0u);
    Saved s = SavedOf("KTX1");
    EXPECT_EQ(s.ip, "10.0.0.5") << "OK commits what the dialog showed";
    EXPECT_EQ(s.timeOut, "30");
    EXPECT_EQ(s.description, "Orvint LPR Port");
    ExpectRegistry("KTX1", s);
    EXPECT_EQ(sim::ShownDialogs().size(), 1u);
}

/* A settings load (a refresh of EnumPorts on another thread) may run
 * while the save writes the values: it reads what the registry holds at
 * that moment, partly the old settings, into the saved copies, and the
 * job path would deliver with them until the next load.  Wherever in the
 * save the load lands, once ConfigurePort has returned the saved copies
 * and the registry hold what was confirmed.  The load runs from the
 * registry's hook at the start of one write. */
TEST_F(ConfigurePort, ALoadDuringTheSaveLeavesTheConfirmedSettings) {
    for (const char *landing :
         {"QueueName", "ResolveIP", "PrinterAddr", "PrinterIP", "Description", "PortNo", "TimeOut"}) {
        SCOPED_TRACE(landing);
        FreshMachine();
        Start({{"KTX1", "10.0.0.5"}});
        int loads = 0;
        sim::SetRegSetValueHook([&](const std::string &value) {
            if (value != landing) return;
            EnterMonitorLock();
            LoadPortSettings();
            LeaveMonitorLock();
            loads++;
        });
        sim::ui::ExpectDialog(IDD_PORTSETTINGS);
        sim::ui::Type(IDC_IPADDRESS, "10.0.0.6");
        sim::ui::Type(IDC_TIMEOUT, "30");
        sim::ui::Type(IDC_DESCRIPTION, "Second floor");
        sim::ui::Click(IDOK);
        EXPECT_TRUE(Configure("KTX1"));
        sim::SetRegSetValueHook(nullptr);
        EXPECT_EQ(loads, 1);
        Saved s = SavedOf("KTX1");
        EXPECT_EQ(s.ip, "10.0.0.6");
        EXPECT_EQ(s.timeOut, "30");
        EXPECT_EQ(s.description, "Second floor");
        EXPECT_EQ(s.resolveIP, 0u);
        ExpectRegistry("KTX1", s);
    }
}

/* PORT_CONFIGURING goes on every way out, so the port can be removed. */
TEST_F(ConfigurePort, TheFlagIsClearedOnEveryWayOut) {
    struct Row {
        const char *name;
        void (*arrange)();
        BOOL result;
    } rows[] = {
        {"OK", [] { sim::ui::ExpectDialog(IDD_PORTSETTINGS); sim::ui::Click(IDOK); }, TRUE},
        {"Cancel", [] { sim::ui::ExpectDialog(IDD_PORTSETTINGS); sim::ui::Click(IDCANCEL); }, FALSE},
        {"the close box", [] { sim::ui::ExpectDialog(IDD_PORTSETTINGS); sim::ui::Close(); }, FALSE},
        {"the dialog cannot open", [] { sim::ArmFault("DialogBoxParamA", 1); }, FALSE},
        {"the save fails", [] {
             sim::ui::ExpectDialog(IDD_PORTSETTINGS);
             sim::ui::Click(IDOK);
             sim::ArmFault("RegSetValueExA", 3);
         }, FALSE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        FreshMachine();
        Start({{"KTX1", "10.0.0.5"}});
        r.arrange();
        SetLastError(0xdeadbeef);
        EXPECT_EQ(Configure("KTX1"), r.result);
        if (!r.result) {
            EXPECT_NE(GetLastError(), 0xdeadbeefu) << "a failure names its reason";
        }
        sim::DisarmAllFaults();
        EXPECT_EQ(Entry("KTX1")->Flags & PORT_CONFIGURING, 0u);
        EnterMonitorLock();
        EXPECT_TRUE(DeletePortEntry("KTX1"));
        LeaveMonitorLock();
    }
}

} // namespace
