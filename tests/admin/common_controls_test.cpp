/*
 * common_controls_test.cpp - the browse dialog's list view is a common
 * control.  Windows 95/98 know its class only after InitCommonControls has
 * run in the process (the window manager does not load comctl32 on a
 * look-up of the class), so the machine refuses a template naming it
 * before that, and the module registers the class itself before it makes
 * the dialog: the process that loads it (the spooler, a control panel)
 * registers nothing on its behalf.
 */
#include <gtest/gtest.h>

#include "admin_support.h"

namespace {

INT_PTR CALLBACK EndOnCancel(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, 0);
        return TRUE;
    }
    return FALSE;
}

INT_PTR OpenBrowseTemplate() {
    return DialogBoxParamA(sim::ModuleHandle(), MAKEINTRESOURCEA(IDD_BROWSE), nullptr,
                           EndOnCancel, 0);
}

} // namespace

class CommonControls : public AdminTest {};

/* The machine: a list view, in a template or made alone, fails until the
 * process registers the class, with either call; a template of the
 * window manager's own classes opens all along. */
TEST_F(CommonControls, TheListViewClassExistsOnlyOnceTheProcessRegisteredIt) {
    struct Case {
        const char *how;
        void (*registerClasses)();
    };
    const Case cases[] = {
        {"InitCommonControls", [] { InitCommonControls(); }},
        {"InitCommonControlsEx",
         [] {
             INITCOMMONCONTROLSEX init{sizeof init, ICC_LISTVIEW_CLASSES};
             EXPECT_TRUE(InitCommonControlsEx(&init));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        FreshMachine();
        SetLastError(0);
        EXPECT_EQ(OpenBrowseTemplate(), -1);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANNOT_FIND_WND_CLASS);
        EXPECT_TRUE(sim::ShownDialogs().empty()) << "a dialog without its list was shown";
        EXPECT_EQ(CreateWindowExA(0, WC_LISTVIEWA, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  sim::ModuleHandle(), nullptr),
                  nullptr);

        sim::ui::ExpectDialog(IDD_PORTSETTINGS);
        sim::ui::Escape();
        EXPECT_EQ(DialogBoxParamA(sim::ModuleHandle(), MAKEINTRESOURCEA(IDD_PORTSETTINGS), nullptr,
                                  EndOnCancel, 0),
                  0);

        c.registerClasses();
        sim::ui::ExpectDialog(IDD_BROWSE);
        sim::ui::Inspect([](HWND ui) { EXPECT_NE(GetDlgItem(ui, IDC_PRINTERLIST), nullptr); });
        sim::ui::Escape();
        EXPECT_EQ(OpenBrowseTemplate(), 0);
    }
}

/* The module: the settings dialog's Browse button opens the browse dialog,
 * with its list, in a process that registered no common control. */
TEST_F(CommonControls, BrowseOpensItsListInAProcessThatRegisteredNothing) {
    Start({{"KTX1", "10.0.0.5", "printsrv"}});
    HWND settings = nullptr;
    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Inspect([&](HWND ui) { settings = ui; });
    sim::ui::Click(IDC_BROWSE);
    sim::ui::ExpectDialog(IDD_BROWSE);
    sim::ui::Inspect([](HWND ui) { EXPECT_NE(GetDlgItem(ui, IDC_PRINTERLIST), nullptr); });
    sim::ui::Escape();
    sim::ui::Click(IDCANCEL);
    EXPECT_FALSE(Configure("KTX1"));
    auto dialogs = sim::ShownDialogs();
    ASSERT_EQ(dialogs.size(), 2u) << "the browse dialog did not open";
    EXPECT_EQ(dialogs[1].resourceId, IDD_BROWSE);
    EXPECT_EQ(dialogs[1].owner, settings);
}
