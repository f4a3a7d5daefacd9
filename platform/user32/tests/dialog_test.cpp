/*
 * dialog_test.cpp - modal dialogs and their controls as a dialog
 * procedure meets them: the creation parameter, user data, texts, check
 * boxes, enable state, the keys a person uses and the window state
 * calls.  The report-view list is tested in comctl32/tests.
 */
#include "ui_test.h"
#include "sim_kernel.h"

#include <atomic>
#include <thread>

namespace {

/* What the recording procedure saw. */
struct DlgLog {
    LPARAM initParam = 0;
    std::vector<int> commands;    /* WM_COMMAND ids, BN_CLICKED only */
    // Stays -1 until the check box is clicked, so a click that never arrived differs from
    // BST_UNCHECKED (0) and BST_CHECKED (1).
    int resolveCheckedAtClick = -1;
};
// The procedure reaches its log only through this pointer and does not test it, so it must point
// to a live DlgLog before a dialog opens.
DlgLog *Seen;

// Records what each message brought and ends the dialog with a result that tells the buttons
// apart: 1 for OK, 0 for Cancel, 7 for Help. Other clicks are logged and leave the dialog open.
INT_PTR CALLBACK RecordingProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        Seen->initParam = lp;
        SetWindowLongA(dlg, GWL_USERDATA, lp);
        SetForegroundWindow(dlg);
        // SWP_NOSIZE and SWP_NOMOVE make the four zeros ignored; without them the dialog would be
        // moved to the origin and shrunk to nothing.
        SetWindowPos(dlg, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
        SetFocus(dlg);
        InvalidateRect(dlg, nullptr, TRUE);
        return TRUE;
    case WM_COMMAND:
        // Controls report other notifications through WM_COMMAND too, with the code in the high
        // word; dropping those keeps the log to clicks. Enter and Escape arrive with a high word
        // of 0, which equals BN_CLICKED, so they pass.
        if (HIWORD(wp) != BN_CLICKED) return FALSE;
        Seen->commands.push_back(LOWORD(wp));
        // Read inside the handler, to catch the state the box has when its command arrives. Each
        // click overwrites the value, so the log ends with the last one.
        if (LOWORD(wp) == IDC_RESOLVEIP) Seen->resolveCheckedAtClick = (int)IsDlgButtonChecked(dlg, IDC_RESOLVEIP);
        if (LOWORD(wp) == IDOK) EndDialog(dlg, 1);
        if (LOWORD(wp) == IDCANCEL) EndDialog(dlg, 0);
        if (LOWORD(wp) == IDC_HELPBUTTON) EndDialog(dlg, 7);
        return TRUE;
    default:
        return FALSE;
    }
}

class Dialogs : public RecordingUi<UiTest, DlgLog, &Seen, RecordingProc> {};

TEST_F(Dialogs, ParameterUserDataAndWindowStateCalls) {
    // Filled in while the dialog is open, so that the checks after Run can compare the recorded
    // calls with a handle that no longer names a window.
    HWND dialog = nullptr;
    // The steps are queued before Run, because Run returns only when the dialog has ended and the
    // script is consumed by the dialog's own loop.
    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Inspect([&](HWND ui) {
        dialog = ui;
        EXPECT_EQ(GetWindowLongA(ui, GWL_USERDATA), 0x1234);
        EXPECT_EQ(GetForegroundWindow(), ui);
        /* WM_INITDIALOG returned TRUE: the focus goes to the first tab stop,
         * whatever the procedure set. */
        EXPECT_EQ(GetFocus(), GetDlgItem(ui, IDOK));
        EXPECT_TRUE(IsWindowVisible(ui));
    });
    sim::ui::Click(IDOK);
    EXPECT_EQ(Run(IDD_PORTSETTINGS), 1);
    EXPECT_EQ(log.initParam, 0x1234);
    auto pos = sim::SetWindowPosCalls();
    ASSERT_EQ(pos.size(), 1u);
    EXPECT_EQ(pos[0].window, dialog);
    EXPECT_EQ(pos[0].insertAfter, HWND_TOP);
    EXPECT_EQ(pos[0].flags, (UINT)(SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW));
    EXPECT_EQ(sim::InvalidateCalls(), std::vector<HWND>{dialog});
    EXPECT_EQ(sim::ForegroundCalls().size(), 1u);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(GetForegroundWindow(), nullptr) << "the foreground went with the window";
    ASSERT_EQ(sim::ShownDialogs().size(), 1u);
    EXPECT_EQ(sim::ShownDialogs()[0].result, 1);
}

TEST_F(Dialogs, TextsChecksAndEnableStateThroughTheDialogCalls) {
    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Inspect([](HWND ui) {
        EXPECT_TRUE(SetDlgItemTextA(ui, IDC_NODENAME, "printsrv"));
        char buf[33];
        // Filled with X so that the terminating zero found below must have come from the call.
        memset(buf, 'X', sizeof buf);
        // A size of 5 counts the terminating zero, so four characters of "printsrv" fit: "prin".
        EXPECT_EQ(GetDlgItemTextA(ui, IDC_NODENAME, buf, 5), 4u) << "cut to the buffer";
        EXPECT_STREQ(buf, "prin");
        EXPECT_EQ(GetDlgItem(ui, 4242), nullptr);
        EXPECT_EQ(GetDlgItemTextA(ui, 4242, buf, sizeof buf), 0u);
        // The buffer still held "prin", so this shows that a call for a missing control empties
        // it.
        EXPECT_STREQ(buf, "");

        EXPECT_EQ(IsDlgButtonChecked(ui, IDC_RESOLVEIP), (UINT)BST_UNCHECKED);
        CheckDlgButton(ui, IDC_RESOLVEIP, BST_CHECKED);
        EXPECT_EQ(SendDlgItemMessageA(ui, IDC_RESOLVEIP, BM_GETCHECK, 0, 0), BST_CHECKED);
        // Setting the state by message is not a click: no WM_COMMAND follows, and the list of
        // commands checked at the end has no entry for it.
        SendDlgItemMessageA(ui, IDC_RESOLVEIP, BM_SETCHECK, BST_UNCHECKED, 0);
        EXPECT_EQ(IsDlgButtonChecked(ui, IDC_RESOLVEIP), (UINT)BST_UNCHECKED);

        EnableWindow(GetDlgItem(ui, IDC_IPADDRESS), FALSE);
        EnableWindow(GetDlgItem(ui, IDC_HELPBUTTON), FALSE);
    });
    /* A person cannot type into a disabled box nor press a disabled button. */
    sim::ui::Type(IDC_IPADDRESS, "10.0.0.5");
    sim::ui::Click(IDC_HELPBUTTON);
    sim::ui::Click(IDC_RESOLVEIP);  /* the automatic check box toggles before its WM_COMMAND */
    sim::ui::Inspect([](HWND ui) {
        EXPECT_EQ(sim::ControlText(ui, IDC_IPADDRESS), "");
        EXPECT_FALSE(sim::ControlEnabled(ui, IDC_IPADDRESS));
        EXPECT_EQ(sim::ControlChecked(ui, IDC_RESOLVEIP), BST_CHECKED);
    });
    // The box is checked at this point, so this step clicks it and sends the second IDC_RESOLVEIP
    // command; on an unchecked box it would send none.
    sim::ui::Uncheck(IDC_RESOLVEIP);
    sim::ui::Escape();
    EXPECT_EQ(Run(IDD_PORTSETTINGS), 0);
    EXPECT_EQ(log.commands, (std::vector<int>{IDC_RESOLVEIP, IDC_RESOLVEIP, IDCANCEL}));
    EXPECT_EQ(log.resolveCheckedAtClick, BST_UNCHECKED);
    auto u = sim::UnexpectedUi();
    // The two steps on disabled controls are recorded in script order, and the steps after them
    // still run.
    ASSERT_EQ(u.size(), 2u) << Joined(u);
    EXPECT_NE(u[0].find("Type(1008"), std::string::npos);
    EXPECT_NE(u[1].find("Click(1016)"), std::string::npos);
    // Both entries were provoked on purpose; the list is emptied because tests expect it to be
    // empty.
    sim::ClearUnexpectedUi();
}

TEST_F(Dialogs, KeysOfThePerson) {
    struct Row {
        const char *name;
        int dialog;
        // A plain function pointer, so the lambdas in the table capture nothing. Each queues its
        // step only when the loop calls it, after that row's ExpectDialog.
        void (*act)();
        std::vector<int> commands;
        INT_PTR result;
    } rows[] = {
        {"Enter presses the default button", IDD_PORTNAME, [] { sim::ui::Enter(); }, {IDOK}, 1},
        {"Enter in the settings: its first default button, OK", IDD_PORTSETTINGS, [] { sim::ui::Enter(); }, {IDOK}, 1},
        {"Escape is Cancel", IDD_PORTNAME, [] { sim::ui::Escape(); }, {IDCANCEL}, 0},
        {"the close box is Cancel", IDD_BROWSE, [] { sim::ui::Close(); }, {IDCANCEL}, 0},
        {"a push button", IDD_BROWSE, [] { sim::ui::Click(IDC_HELPBUTTON); }, {IDC_HELPBUTTON}, 7},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // One log serves all the rows; without this the second row would still hold the IDOK of
        // the first.
        log.commands.clear();
        sim::ui::ExpectDialog(r.dialog);
        r.act();
        EXPECT_EQ(Run(r.dialog), r.result);
        EXPECT_EQ(log.commands, r.commands);
    }
}

/* Ends on its first WM_USER with the number of WM_USERs seen; ends at
 * once with 5 when the creation parameter says so. */
int UserMessages;
// A global because the timer callback is a lambda converted to a function pointer and cannot
// capture a local.
bool TimerRan;
INT_PTR CALLBACK EndingProc(HWND dlg, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        if (lp == 5) {
            EndDialog(dlg, 5);
            return TRUE;
        }
        // Two messages are queued before the loop starts. The first ends the dialog with 1; if the
        // second were dispatched as well, UserMessages would reach 2.
        PostMessageA(dlg, WM_USER, 0, 0);
        PostMessageA(dlg, WM_USER, 0, 0);
        return TRUE;
    }
    if (msg == WM_USER) EndDialog(dlg, ++UserMessages);
    return FALSE;
}

TEST_F(Dialogs, ModalLoopDispatchesNothingOnceTheDialogHasEnded) {
    UserMessages = 0;
    EXPECT_EQ(DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_PORTNAME), nullptr, EndingProc, 0), 1);
    EXPECT_EQ(UserMessages, 1) << "the second message went with the window";

    /* Ended in WM_INITDIALOG: the loop never runs, so a due timer waits. */
    TimerRan = false;
    UINT_PTR timer = SetTimer(nullptr, 0, 1000, [](HWND, UINT, UINT_PTR, DWORD) CALLBACK { TimerRan = true; });
    // Moves the clock past the 1000 ms period, so the timer is due before the dialog opens, yet
    // its callback still needs a message loop to run.
    sim::AdvanceClock(2000);
    EXPECT_EQ(DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_PORTNAME), nullptr, EndingProc, 5), 5);
    EXPECT_FALSE(TimerRan);
    ASSERT_EQ(sim::ShownDialogs().size(), 2u);
    EXPECT_EQ(sim::ShownDialogs()[1].result, 5);
    // Emptying the queue by hand shows that the due timer was only waiting and had not been lost.
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    EXPECT_TRUE(TimerRan);
    KillTimer(nullptr, timer);
}

// Asks for a limit and reads back the one in force. Single-line controls stop at 0x7FFE (32766)
// and multiline ones at 0xFFFF (65535), so 100000 is cut to either; 0 asks for the maximum, and
// smaller values such as 259 or 31 are kept.
TEST_F(Dialogs, EditLimitIsHeldToTheEditControlsMaximum) {
    struct Row {
        DWORD style;
        WPARAM asked;
        LRESULT limit;
    } rows[] = {
        {0, 259, 259},
        {0, 0, 0x7FFE},          /* 0: as many as a line edit takes */
        {0, 100000, 0x7FFE},
        {ES_MULTILINE, 0, 0xFFFF},
        {ES_MULTILINE, 100000, 0xFFFF},
        {ES_MULTILINE, 31, 31},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "style " << r.style << " asked " << r.asked);
        // WS_POPUP lets the control exist as a top-level window, with no dialog or parent around
        // it.
        HWND e = CreateWindowExA(0, "EDIT", "", WS_POPUP | r.style, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(e, nullptr);
        SendMessageA(e, EM_LIMITTEXT, r.asked, 0);
        EXPECT_EQ(SendMessageA(e, EM_GETLIMITTEXT, 0, 0), r.limit);
        DestroyWindow(e);
    }
}

TEST_F(Dialogs, OwnerIsDisabledWhileTheDialogAndItsBoxAreOpen) {
    HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    sim::ui::ExpectDialog(IDD_PORTNAME);
    sim::ui::Inspect([owner](HWND ui) {
        EXPECT_FALSE(IsWindowEnabled(owner));
        EXPECT_EQ(GetParent(ui), owner);
    });
    sim::ui::Escape();
    EXPECT_EQ(Run(IDD_PORTNAME, owner), 0);
    // Checked after Run has returned: the owner is disabled only for as long as the dialog is
    // open.
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(sim::ShownDialogs()[0].owner, owner);
    DestroyWindow(owner);
}

TEST_F(Dialogs, HelpAndBeepsAreRecorded) {
    EXPECT_TRUE(WinHelpA(nullptr, "C:\\HELP\\KTX.HLP>KTXHLP", HELP_CONTEXT, 1));
    sim::FailWinHelp(true);
    EXPECT_FALSE(WinHelpA(nullptr, "x", HELP_CONTEXT, 2));
    // The refused call counts too: FailWinHelp changes the result of WinHelpA, not the recording.
    ASSERT_EQ(sim::HelpCalls().size(), 2u);
    EXPECT_EQ(sim::HelpCalls()[0].file, "C:\\HELP\\KTX.HLP>KTXHLP");
    EXPECT_EQ(sim::HelpCalls()[0].command, (UINT)HELP_CONTEXT);
    EXPECT_EQ(sim::HelpCalls()[0].data, 1u);
    MessageBeep(MB_ICONHAND);
    EXPECT_EQ(sim::MessageBeeps(), std::vector<UINT>{MB_ICONHAND});
}

} // namespace
