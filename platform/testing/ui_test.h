/*
 * ui_test.h - what the window-manager tests share: a fresh machine, the
 * module whose resources the dialogs come from, and small helpers to run
 * a dialog of the test's own and look at it while it is open.
 */
#ifndef KTX_UI_TEST_H
#define KTX_UI_TEST_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/resource.h"
#include "platform_test.h"
#include "sim_user.h"

/* UiTest - a fresh machine; after each test the scripted driver must have
 * met no UI it did not expect, unless the test cleared that record.  The
 * test program opens the module's dialogs itself, as the process that
 * shows them, so it registers the common controls' classes first, as such
 * a process must (the browse dialog's list is one). */
class UiTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        InitCommonControls();
    }
    void TearDown() override {
        EXPECT_TRUE(sim::UnexpectedUi().empty()) << Joined(sim::UnexpectedUi());
        PlatformTest::TearDown();
    }
    static std::string Joined(const std::vector<std::string> &lines) {
        std::string s;
        for (auto &l : lines) s += l + "\n";
        return s;
    }
    static HINSTANCE Module() { return sim::ModuleHandle(); }
};

/* A dialog procedure that ends on OK and Cancel and records nothing else:
 * enough to open a template and look at it. */
inline INT_PTR CALLBACK PlainDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
        EndDialog(dlg, LOWORD(wp) == IDOK ? 1 : 0);
        return TRUE;
    }
    return FALSE;
}

/* ViewWhileOpen - opens the template with proc, takes a snapshot of it as
 * the person first sees it, and closes it with Escape. */
inline sim::UiView ViewWhileOpen(int resourceId, DLGPROC proc = PlainDlgProc, LPARAM param = 0) {
    sim::UiView view{};
    sim::ui::ExpectDialog(resourceId);
    sim::ui::Inspect([&](HWND ui) { view = sim::ViewOf(ui); });
    sim::ui::Escape();
    DialogBoxParamA(sim::ModuleHandle(), MAKEINTRESOURCEA(resourceId), nullptr, proc, param);
    return view;
}

/* RecordingUi - a UI fixture whose tests run the module's dialogs with a
 * recording procedure Proc that writes into the test's log: *Seen points
 * at log while the test runs.  Run opens template id with Proc. */
template <class Base, class Log, Log **Seen, DLGPROC Proc>
class RecordingUi : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        *Seen = &log;
    }
    void TearDown() override {
        *Seen = nullptr;
        Base::TearDown();
    }
    INT_PTR Run(int id, HWND owner = nullptr, LPARAM param = 0x1234) {
        return DialogBoxParamA(Base::Module(), MAKEINTRESOURCEA(id), owner, Proc, param);
    }
    Log log;
};

#endif /* KTX_UI_TEST_H */
