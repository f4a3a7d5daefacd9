/*
 * terminal_test.cpp - the terminal driver: what a person sees of a dialog
 * or box, and the lines a person types to fill it, through a pipe in each
 * direction.  TerminalByHand.* (disabled) runs the settings dialog on the
 * program's own terminal for a person:
 *   test_user32 --gtest_also_run_disabled_tests --gtest_filter=TerminalByHand.*
 */
#include "ui_test.h"
#include "sim_kernel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

/* A small settings procedure: the check box switches which address box
 * is enabled; OK refuses a time-out outside 10 to 999 with a box; Browse
 * opens the list dialog. */
INT_PTR CALLBACK BrowseProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);

INT_PTR CALLBACK SettingsProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        SendDlgItemMessageA(dlg, IDC_NODENAME, EM_LIMITTEXT, 32, 0);
        SendDlgItemMessageA(dlg, IDC_IPADDRESS, EM_LIMITTEXT, 32, 0);
        SendDlgItemMessageA(dlg, IDC_DESCRIPTION, EM_LIMITTEXT, 260, 0);
        SendDlgItemMessageA(dlg, IDC_TIMEOUT, EM_LIMITTEXT, 3, 0);
        SetDlgItemTextA(dlg, IDC_DESCRIPTION, "Orvint LPR Port");
        SetDlgItemTextA(dlg, IDC_TIMEOUT, "90");
        SetDlgItemTextA(dlg, IDC_IPADDRESS, "10.0.0.5");
        EnableWindow(GetDlgItem(dlg, IDC_NODENAME), FALSE);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDOK: {
            char t[8];
            GetDlgItemTextA(dlg, IDC_TIMEOUT, t, sizeof t);
            long v = atol(t);
            if (v < 10 || v > 999) {
                MessageBoxA(nullptr, "Please enter the valid Timeout(10 - 999).", "Orvint Mirandel(LPR)",
                            MB_OK | MB_SETFOREGROUND);
                return TRUE;
            }
            EndDialog(dlg, 1);
            return TRUE;
        }
        case IDCANCEL: EndDialog(dlg, 0); return TRUE;
        case IDC_RESOLVEIP: {
            bool on = IsDlgButtonChecked(dlg, IDC_RESOLVEIP) == BST_CHECKED;
            SetDlgItemTextA(dlg, IDC_IPADDRESS, on ? "" : "10.0.0.5");
            EnableWindow(GetDlgItem(dlg, IDC_IPADDRESS), !on);
            EnableWindow(GetDlgItem(dlg, IDC_NODENAME), on);
            return FALSE;
        }
        case IDC_BROWSE:
            if (DialogBoxParamA(sim::ModuleHandle(), MAKEINTRESOURCEA(IDD_BROWSE), dlg, BrowseProc, 0) == 1)
                SetDlgItemTextA(dlg, IDC_NODENAME, "chosen");
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

int LastColumnClicked = -1;

INT_PTR CALLBACK BrowseProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    HWND list = GetDlgItem(dlg, IDC_PRINTERLIST);
    if (msg == WM_INITDIALOG) {
        const char *titles[] = {"Node Name", "IP Address", "Location"};
        for (int i = 0; i < 3; i++) {
            LVCOLUMNA c{};
            c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            c.cx = 100;
            c.pszText = (LPSTR)titles[i];
            c.iSubItem = i;
            SendMessageA(list, LVM_INSERTCOLUMNA, i, (LPARAM)&c);
        }
        const char *rows[][3] = {{"lp-east", "10.0.0.9", "hall"}, {"lp-west", "10.0.0.10", "lab"}};
        for (int r = 0; r < 2; r++) {
            LVITEMA it{};
            it.mask = LVIF_TEXT | LVIF_PARAM;
            it.iItem = r;
            it.pszText = (LPSTR)rows[r][0];
            it.lParam = r + 1;
            SendMessageA(list, LVM_INSERTITEMA, 0, (LPARAM)&it);
            for (int k = 1; k < 3; k++) {
                it.mask = LVIF_TEXT;
                it.iSubItem = k;
                it.pszText = (LPSTR)rows[r][k];
                SendMessageA(list, LVM_SETITEMA, 0, (LPARAM)&it);
            }
        }
        return TRUE;
    }
    if (msg == WM_NOTIFY) {
        const NMLISTVIEW *nm = (const NMLISTVIEW *)lp;
        if (nm->hdr.code == (UINT)LVN_COLUMNCLICK) LastColumnClicked = nm->iSubItem;
        if (nm->hdr.code == (UINT)NM_DBLCLK) EndDialog(dlg, 1);
        return FALSE;
    }
    if (msg == WM_COMMAND && LOWORD(wp) == IDOK) {
        if (SendMessageA(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED) >= 0) EndDialog(dlg, 1);
        return TRUE;
    }
    return PlainDlgProc(dlg, msg, wp, lp);
}

/* A person at the other end of two pipes: everything they will type is
 * written first and the input closed, so the driver meets its end too. */
class Terminal : public UiTest {
protected:
    /* Person - with more, the input stays open for More. */
    void Person(const std::string &lines, bool more = false, sim::TerminalTextFn text = nullptr) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(write(in[1], lines.data(), lines.size()), (ssize_t)lines.size());
        if (more) inWrite = in[1];
        else close(in[1]);
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        inFd = in[0];
        outRead = out[0];
        outWrite = out[1];
        sim::SetUiDriver(sim::MakeTerminalDriver(inFd, outWrite, text));
    }
    /* Screen - all that was drawn so far. */
    std::string Screen() {
        char buf[4096];
        ssize_t n;
        while ((n = read(outRead, buf, sizeof buf)) > 0) screen.append(buf, (size_t)n);
        return screen;
    }
    /* More - the person types the last lines; the input ends. */
    void More(const std::string &lines) {
        ASSERT_EQ(write(inWrite, lines.data(), lines.size()), (ssize_t)lines.size());
        close(inWrite);
        inWrite = -1;
    }
    void TearDown() override {
        sim::SetUiDriver(nullptr);
        for (int fd : {inFd, inWrite, outRead, outWrite})
            if (fd >= 0) close(fd);
        UiTest::TearDown();
    }
    static bool Has(const std::string &screen, const std::string &part) {
        return screen.find(part) != std::string::npos;
    }
    int inFd = -1, inWrite = -1, outRead = -1, outWrite = -1;
    std::string screen;
};

TEST_F(Terminal, PersonFillsTheSettingsDialogByLettersAndIds) {
    Person("r\n"            /* the check box, by its letter */
           "n=printsrv\n"   /* the node name box, by its label's letter */
           "t\n"            /* the time-out box: asks for the text */
           "1x2\n"          /* digits only */
           "#1010=Hall printer\n"
           "\n");           /* Enter: OK, the time-out 12 is accepted */
    INT_PTR r = DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_PORTSETTINGS), nullptr, SettingsProc, 0);
    EXPECT_EQ(r, 1);
    std::string s = Screen();
    EXPECT_TRUE(Has(s, "+-- Port Settings(Orvint Mirandel) -- dialog 102")) << s;
    EXPECT_TRUE(Has(s, "[ ] Resolve IP Address by Node Name")) << s;
    EXPECT_TRUE(Has(s, "[x] Resolve IP Address by Node Name")) << s;
    EXPECT_TRUE(Has(s, "Node Name: [] max 32 (disabled)")) << s;
    EXPECT_TRUE(Has(s, "Node Name: [printsrv] max 32")) << s;
    EXPECT_TRUE(Has(s, "IP Address: [10.0.0.5] max 32")) << s;
    EXPECT_TRUE(Has(s, "Timeout: [90] digits max 3")) << s;
    EXPECT_TRUE(Has(s, "new text for Timeout: (now \"90\"): ")) << s;
    EXPECT_TRUE(Has(s, "Timeout: [12] digits max 3")) << s;
    EXPECT_TRUE(Has(s, "Port Description: [Hall printer]")) << s;
    EXPECT_TRUE(Has(s, "< OK > (default)")) << s;
    EXPECT_TRUE(Has(s, "-- Remote Print Server --")) << s;
    EXPECT_TRUE(Has(s, "    < Browse >  ")) << "inside the group box: " << s;
    EXPECT_FALSE(Has(s, "< Browse > (default)")) << "Enter presses OK, the first default button: " << s;
    EXPECT_TRUE(Has(s, "key B  #3")) << s;
    EXPECT_TRUE(Has(s, "Orvint Mirandel(LPR) Version 1.60\n")) << s;
    EXPECT_TRUE(Has(s, "(closed with 1)")) << s;
}

TEST_F(Terminal, BoxOverTheDialogThenNestedListDialog) {
    Person("t=5\n"     /* refused by OK below */
           "\n"        /* OK: the box about the time-out opens */
           "y\n"       /* the box offers no Yes */
           "o\n"       /* OK in the box */
           "t=30\n"
           "b\n"       /* Browse: the list dialog */
           "sort 2\n"
           "row 2\n"
           "open 2\n"
           "\n");      /* OK of the settings */
    INT_PTR r = DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_PORTSETTINGS), nullptr, SettingsProc, 0);
    EXPECT_EQ(r, 1);
    std::string s = Screen();
    EXPECT_TRUE(Has(s, "+-- Orvint Mirandel(LPR) -- message box\n|  Please enter the valid Timeout(10 - 999).\n"))
        << s;
    EXPECT_TRUE(Has(s, "the box offers no \"y\"")) << s;
    EXPECT_TRUE(Has(s, "+-- Browse... -- dialog 104")) << s;
    EXPECT_TRUE(Has(s, "1:Node Name")) << s;
    EXPECT_TRUE(Has(s, " > 2 lp-west")) << "the selected row is marked: " << s;
    EXPECT_TRUE(Has(s, "Node Name: [chosen]")) << s;
    EXPECT_EQ(LastColumnClicked, 1);
    ASSERT_EQ(sim::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(sim::ShownMessageBoxes()[0].answer, IDOK);
}

TEST_F(Terminal, EndOfInputClosesEveryUiWithCancel) {
    Person("n=half typed");  /* no line end: taken, then the input ends */
    EXPECT_EQ(DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_PORTSETTINGS), nullptr, SettingsProc, 0), 0);
    EXPECT_EQ(MessageBoxA(nullptr, "later", "c", MB_RETRYCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "later", "c", MB_OK), IDOK);
    std::string s = Screen();
    EXPECT_TRUE(Has(s, "(end of input: closing with Cancel)")) << s;
    EXPECT_TRUE(Has(s, "not possible: the box is disabled")) << s;
}

TEST_F(Terminal, AmpersandsMarkLettersAndDoubledOnesStay) {
    Person("c\n");
    DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_BROWSE), nullptr, BrowseProc, 0);
    std::string s = Screen();
    EXPECT_TRUE(Has(s, "< OK > (default)")) << s;
    EXPECT_TRUE(Has(s, "key O  #1")) << s;
    EXPECT_TRUE(Has(s, "key C  #2")) << s;
    EXPECT_TRUE(Has(s, "key H  #1016")) << s;
    EXPECT_TRUE(Has(s, "(closed with 0)")) << s;
}

/* The template's order is the tab order: OK and Cancel (first in the
 * template) before the fields, the group box's title before the first
 * control inside it although the template lists it after them.  Once
 * drawn, an action draws only the control it changed. */
TEST_F(Terminal, DrawsInTabOrderThenOnlyWhatChanged) {
    Person("t=45\n"
           "show\n"
           "esc\n");
    DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_PORTSETTINGS), nullptr, SettingsProc, 0);
    std::string s = Screen();
    size_t end = s.find("+-- keys:");
    ASSERT_NE(end, std::string::npos) << s;
    std::string first = s.substr(0, end);
    size_t at = 0;
    for (const char *control : {"< OK > (default)", "< Cancel >", "-- Remote Print Server --",
                                "[ ] Resolve IP Address by Node Name", "Node Name: []", "IP Address: [10.0.0.5]",
                                "< Browse >", "Port Description: [Orvint LPR Port]", "Timeout: [90]", "< Help >"}) {
        size_t found = first.find(control);
        ASSERT_NE(found, std::string::npos) << control << "\n" << first;
        EXPECT_GT(found, at) << control << " is out of the tab order:\n" << first;
        at = found;
    }
    size_t change = s.find("+-- Port Settings(Orvint Mirandel) -- dialog 102 -- changed:\n");
    ASSERT_NE(change, std::string::npos) << s;
    size_t shown = s.find("+-- Port Settings(Orvint Mirandel) -- dialog 102\n", change);
    ASSERT_NE(shown, std::string::npos) << "show draws it whole: " << s;
    std::string changed = s.substr(change, shown - change);
    EXPECT_TRUE(Has(changed, "  Timeout: [45] digits max 3")) << changed;
    EXPECT_EQ(std::count(changed.begin(), changed.end(), '\n'), 3) << "the line naming it, the box, a blank line:\n"
                                                                    << changed;
}

/* Rows that arrive by themselves (from another thread, as the discovery
 * thread adds them) redraw the list alone, once 500 ms of the machine's
 * clock have passed since the last drawing. */
TEST_F(Terminal, RowsArrivingByThemselvesRedrawOnlyTheList) {
    Person("", true);
    bool drawnBeforeInput = false;
    sim::MachineThread me;
    std::thread other([&] {
        ASSERT_TRUE(sim::WaitUntilIdle());
        ASSERT_EQ(sim::ActiveUis().size(), 1u);
        HWND list = GetDlgItem(sim::ActiveUis()[0], IDC_PRINTERLIST);
        sim::AdvanceClock(600);
        LVITEMA it{};
        it.mask = LVIF_TEXT;
        it.iItem = 2;
        it.pszText = (LPSTR) "lp-north";
        SendMessageA(list, LVM_INSERTITEMA, 0, (LPARAM)&it);
        ASSERT_TRUE(sim::WaitUntilIdle());
        drawnBeforeInput = Has(Screen(), "lp-north");
        More("esc\n");
    });
    DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_BROWSE), nullptr, BrowseProc, 0);
    other.join();
    EXPECT_TRUE(drawnBeforeInput) << "drawn by itself, with no line typed";
    std::string s = Screen();
    size_t change = s.find("+-- Browse... -- dialog 104 -- changed:\n");
    ASSERT_NE(change, std::string::npos) << s;
    std::string changed = s.substr(change, s.find("(closed with", change) - change);
    EXPECT_TRUE(Has(changed, "    list ")) << changed;
    EXPECT_TRUE(Has(changed, "   3 lp-north")) << changed;
    EXPECT_FALSE(Has(changed, "< OK >")) << changed;
    EXPECT_FALSE(Has(changed, "-- Select Printer --")) << changed;
}

/* A change still waiting for its half second is drawn before the line a
 * person typed meanwhile is acted on, so the action's outcome follows
 * what the person saw (here the Escape closes the list). */
TEST_F(Terminal, AChangeNotYetDrawnIsDrawnBeforeTheNextAction) {
    Person("", true);
    sim::MachineThread me;
    std::thread other([&] {
        ASSERT_TRUE(sim::WaitUntilIdle());
        ASSERT_EQ(sim::ActiveUis().size(), 1u);
        LVITEMA it{};
        it.mask = LVIF_TEXT;
        it.iItem = 2;
        it.pszText = (LPSTR) "lp-north";
        SendMessageA(GetDlgItem(sim::ActiveUis()[0], IDC_PRINTERLIST), LVM_INSERTITEMA, 0, (LPARAM)&it);
        More("esc\n");
    });
    DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_BROWSE), nullptr, BrowseProc, 0);
    other.join();
    std::string s = Screen();
    size_t row = s.find("   3 lp-north");
    ASSERT_NE(row, std::string::npos) << s;
    EXPECT_LT(row, s.find("(closed with 0)")) << s;
}

/* Texts that came from outside (a printer's answer, the registry) with
 * control characters: an OSC sequence that retitles the terminal, a C1
 * CSI (0x9B) that a terminal takes as ESC [, a DCS (0x90), a BEL. */
const std::string kRetitle = "\x1b]0;pwned\x07";
const std::string kC1 = "\x9b" "2J\x90q";

INT_PTR CALLBACK HostileBrowseProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    HWND list = GetDlgItem(dlg, IDC_PRINTERLIST);
    if (msg == WM_INITDIALOG) {
        SetWindowTextA(dlg, ("Browse" + kRetitle).c_str());
        SetWindowTextA(GetDlgItem(dlg, 0xFFFF), ("Select" + kC1).c_str()); /* the group box */
        std::string title = "Node" + kRetitle;
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        c.cx = 100;
        c.pszText = (LPSTR)title.c_str();
        SendMessageA(list, LVM_INSERTCOLUMNA, 0, (LPARAM)&c);
        std::string cell = "lp" + kRetitle + kC1;
        LVITEMA it{};
        it.mask = LVIF_TEXT;
        it.pszText = (LPSTR)cell.c_str();
        SendMessageA(list, LVM_INSERTITEMA, 0, (LPARAM)&it);
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wp) == IDOK) {
        MessageBoxA(dlg, ("box" + kRetitle + "\n" + kC1 + "\tline two").c_str(), ("cap" + kRetitle).c_str(), MB_OK);
        EndDialog(dlg, 1);
        return TRUE;
    }
    return PlainDlgProc(dlg, msg, wp, lp);
}

INT_PTR CALLBACK HostileSettingsProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        SetWindowTextA(dlg, ("Settings" + kRetitle).c_str());
        SetWindowTextA(GetDlgItem(dlg, 0xFFFF), ("&Node" + kC1 + " Name:").c_str()); /* the first label */
        SetDlgItemTextA(dlg, IDC_NODENAME, ("node" + kRetitle).c_str());
        SetDlgItemTextA(dlg, IDC_DESCRIPTION, ("desc" + kC1).c_str());
        SetDlgItemTextA(dlg, IDC_RESOLVEIP, "&\x1b[31mResolve"); /* no letter: ESC is no key */
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wp) == IDC_BROWSE) {
        DialogBoxParamA(sim::ModuleHandle(), MAKEINTRESOURCEA(IDD_BROWSE), dlg, HostileBrowseProc, 0);
        return TRUE;
    }
    return PlainDlgProc(dlg, msg, wp, lp);
}

/* The hostile dialogs drawn with the program's routine (or the driver's
 * own): no byte that acts on a terminal is sent, and each text shows as
 * the routine made it (retitle and c1 as it makes kRetitle and kC1). */
void ExpectHostileShown(const std::string &s, const std::string &retitle, const std::string &c1,
                        const std::string &esc) {
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        ASSERT_FALSE((c < 0x20 && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F))
            << "byte " << (int)c << " sent at " << i << " in:\n" << s.substr(i > 200 ? i - 200 : 0, 400);
    }
    for (const std::string &shown :
         {"+-- Settings" + retitle + " -- dialog 102",                    /* caption */
          "Node" + c1 + " Name: [node" + retitle + "] max",               /* label and edit box */
          "Port Description: [desc" + c1 + "]",                           /* edit box */
          "[ ] " + esc + "[31mResolve",                                   /* check box */
          "(now \"node" + retitle + "\")",                                /* the prompt */
          "+-- Browse" + retitle + " -- dialog 104",
          "-- Select" + c1 + " --",                                       /* group box */
          "1:Node" + retitle,                                             /* column title */
          "   1 lp" + retitle + c1,                                       /* list cell */
          "+-- cap" + retitle + " -- message box",                        /* box caption */
          "|  box" + retitle + "\n|  " + c1 + " line two\n"})             /* box text */
        EXPECT_TRUE(s.find(shown) != std::string::npos) << shown << "\n" << s;
    EXPECT_EQ(s.find("key " + esc), std::string::npos) << "ESC is no key: " << s;
}

const char *const kHostileSteps = "b\n"   /* Browse: the list with the hostile row */
                                  "\n"    /* its OK: the box */
                                  "o\n"   /* OK in the box */
                                  "n\n"   /* the node name box: asks, showing its text */
                                  "x\n"
                                  "esc\n";

TEST_F(Terminal, TextsFromOutsideAreDrawnWithTheirControlCharactersShown) {
    Person(kHostileSteps);
    DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_PORTSETTINGS), nullptr, HostileSettingsProc, 0);
    ExpectHostileShown(Screen(), "\\x1b]0;pwned\\x07", "\\x9b2J\\x90q", "\\x1b");
}

/* The list of BrowseProc with a first node name of the code page's letters. */
INT_PTR CALLBACK Latin1BrowseProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    INT_PTR r = BrowseProc(dlg, msg, wp, lp);
    if (msg == WM_INITDIALOG) {
        LVITEMA it{};
        it.mask = LVIF_TEXT;
        it.iItem = 0;
        it.pszText = (LPSTR) "Dr\xfc" "cker";
        SendMessageA(GetDlgItem(dlg, IDC_PRINTERLIST), LVM_SETITEMA, 0, (LPARAM)&it);
    }
    return r;
}

/* A routine that gives UTF-8 (as a program's code page 1252 in UTF-8):
 * the list's columns stay where they are, one column per character. */
TEST_F(Terminal, ColumnsOfUtf8CellsLineUp) {
    Person("esc\n", false, [](const std::string &text) {
        std::string out;
        for (unsigned char c : text) {
            if (c < 0x80) out += (char)c;
            else out += {(char)(0xC0 | c >> 6), (char)(0x80 | (c & 0x3F))}; /* Latin-1 in UTF-8 */
        }
        return out;
    });
    DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_BROWSE), nullptr, Latin1BrowseProc, 0);
    std::string s = Screen();
    EXPECT_TRUE(Has(s, "   1 Dr\xc3\xbc" "cker             10.0.0.9")) << s;
    EXPECT_TRUE(Has(s, "lp-west             10.0.0.10")) << s;
}

TEST_F(Terminal, TextsFromOutsideGoThroughTheProgramsRoutine) {
    Person(kHostileSteps, false, [](const std::string &text) {
        std::string out = text;
        for (char &c : out)
            if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7F) c = '?';
        return out;
    });
    DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_PORTSETTINGS), nullptr, HostileSettingsProc, 0);
    ExpectHostileShown(Screen(), "?]0;pwned?", "?2J?q", "?");
}

TEST(TerminalByHand, DISABLED_PortSettings) {
    char root[] = "/tmp/ktxui.XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    sim::ResetMachine(root);
    sim::SetUiDriver(sim::MakeTerminalDriver(0, 1));
    INT_PTR r = DialogBoxParamA(sim::ModuleHandle(), MAKEINTRESOURCEA(IDD_PORTSETTINGS), nullptr, SettingsProc, 0);
    printf("the settings dialog returned %ld\n", (long)r);
    sim::SetUiDriver(nullptr);
    rmdir(root);
}

} // namespace
