/*
 * terminal_test.cpp - the terminal driver: what a person sees of a dialog
 * or box, and the lines a person types to fill it, through a pipe in each
 * direction.  TerminalByHand.* (disabled) runs the settings dialog on the
 * program's own terminal for a person:
 *   test_user32 --gtest_also_run_disabled_tests --gtest_filter=TerminalByHand.*
 */
#include "ui_test.h"

#include <fcntl.h>
#include <unistd.h>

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
    void Person(const std::string &lines) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(write(in[1], lines.data(), lines.size()), (ssize_t)lines.size());
        close(in[1]);
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        inFd = in[0];
        outRead = out[0];
        outWrite = out[1];
        sim::SetUiDriver(sim::MakeTerminalDriver(inFd, outWrite));
    }
    /* Screen - all that was drawn so far. */
    std::string Screen() {
        char buf[4096];
        ssize_t n;
        while ((n = read(outRead, buf, sizeof buf)) > 0) screen.append(buf, (size_t)n);
        return screen;
    }
    void TearDown() override {
        sim::SetUiDriver(nullptr);
        for (int fd : {inFd, outRead, outWrite})
            if (fd >= 0) close(fd);
        UiTest::TearDown();
    }
    static bool Has(const std::string &screen, const std::string &part) {
        return screen.find(part) != std::string::npos;
    }
    int inFd = -1, outRead = -1, outWrite = -1;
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
