/*
 * listview_test.cpp - the report-view list as a dialog procedure and a
 * person meet it: rows added from another thread, the sort callback run
 * on the dialog's thread, the buffer protocol of the item calls, single
 * selection and the notifications of a column click and a double click.
 */
#include "ui_test.h"
#include "sim_commctrl.h"

#include <thread>

namespace {

/* What the recording procedure saw. */
struct DlgLog {
    std::vector<NMLISTVIEW> notes;
    std::vector<std::pair<LPARAM, LPARAM>> compared;
    std::vector<DWORD> compareThreads;
};
DlgLog *Seen;

/* Records the list's column clicks and double clicks; OK and Cancel end
 * the dialog. */
INT_PTR CALLBACK RecordingProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wp) != BN_CLICKED) return FALSE;
        if (LOWORD(wp) == IDOK) EndDialog(dlg, 1);
        if (LOWORD(wp) == IDCANCEL) EndDialog(dlg, 0);
        return TRUE;
    case WM_NOTIFY: {
        const NMLISTVIEW *nm = (const NMLISTVIEW *)lp;
        if (nm->hdr.idFrom == IDC_PRINTERLIST &&
            (nm->hdr.code == (UINT)LVN_COLUMNCLICK || nm->hdr.code == (UINT)NM_DBLCLK))
            Seen->notes.push_back(*nm);
        return FALSE;
    }
    default:
        return FALSE;
    }
}

class Dialogs : public RecordingUi<UiTest, DlgLog, &Seen, RecordingProc> {};

/* ---- The list view ------------------------------------------------------- */

HWND ListOf(HWND dlg) { return GetDlgItem(dlg, IDC_PRINTERLIST); }

void AddColumns(HWND dlg) {
    const char *titles[] = {"Node Name", "IP Address", "Location"};
    for (int i = 0; i < 3; i++) {
        LVCOLUMNA c{};
        c.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        c.fmt = LVCFMT_LEFT;
        c.cx = 100;
        c.pszText = (LPSTR)titles[i];
        c.iSubItem = i;
        EXPECT_EQ(SendMessageA(ListOf(dlg), LVM_INSERTCOLUMNA, i, (LPARAM)&c), i);
    }
}

/* AddRow - as a discovery thread adds an answer: at the end, with its
 * number as item data, then the other cells. */
void AddRow(HWND dlg, const char *node, const char *ip, const char *where, LPARAM number) {
    LVITEMA it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = (int)SendMessageA(ListOf(dlg), LVM_GETITEMCOUNT, 0, 0);
    it.pszText = (LPSTR)node;
    it.lParam = number;
    int at = (int)SendMessageA(ListOf(dlg), LVM_INSERTITEMA, 0, (LPARAM)&it);
    EXPECT_EQ(at, it.iItem);
    it.mask = LVIF_TEXT;
    it.iItem = at;
    it.iSubItem = 1;
    it.pszText = (LPSTR)ip;
    EXPECT_TRUE(SendMessageA(ListOf(dlg), LVM_SETITEMA, 0, (LPARAM)&it));
    it.iSubItem = 2;
    it.pszText = (LPSTR)where;
    EXPECT_TRUE(SendMessageA(ListOf(dlg), LVM_SETITEMA, 0, (LPARAM)&it));
}

HWND SortingList;
int SortSign = 1;

/* Compares by the text of the column in lParamSort, finding each row by
 * its item data with messages sent back to the list from inside the sort. */
int CALLBACK CompareByText(LPARAM a, LPARAM b, LPARAM column) {
    Seen->compared.push_back({a, b});
    Seen->compareThreads.push_back(GetCurrentThreadId());
    char ta[33], tb[33];
    for (auto [data, buf] : {std::pair<LPARAM, char *>{a, ta}, {b, tb}}) {
        LVFINDINFOA f{};
        f.flags = LVFI_PARAM;
        f.lParam = data;
        int row = (int)SendMessageA(SortingList, LVM_FINDITEMA, (WPARAM)-1, (LPARAM)&f);
        if (row < 0) return -1;
        LVITEMA it{};
        it.mask = LVIF_TEXT;
        it.iItem = row;
        it.iSubItem = (int)column;
        it.pszText = buf;
        it.cchTextMax = 33;
        if (!SendMessageA(SortingList, LVM_GETITEMA, 0, (LPARAM)&it)) return -1;
    }
    return SortSign * strcmp(ta, tb);
}

std::vector<std::string> Column(const std::vector<sim::ListRow> &rows, size_t k) {
    std::vector<std::string> out;
    for (auto &r : rows) out.push_back(k < r.cells.size() ? r.cells[k] : "");
    return out;
}

TEST_F(Dialogs, ListRowsFromAnotherThreadSortedOnTheDialogsThreadByTheCallback) {
    DWORD dialogThread = GetCurrentThreadId();
    sim::ui::ExpectDialog(IDD_BROWSE);
    sim::ui::Inspect([](HWND ui) {
        AddColumns(ui);
        SortingList = ListOf(ui);
        /* Rows arrive from a second thread, which also asks for the sort. */
        std::thread filler([ui] {
            AddRow(ui, "B", "10.0.0.10", "second floor", 1);
            AddRow(ui, "A", "10.0.0.9", "", 2);
            AddRow(ui, "C", "10.0.0.1", std::string(40, 'L').c_str(), 3);
            SortSign = 1;
            EXPECT_TRUE(SendMessageA(ListOf(ui), LVM_SORTITEMS, 0, (LPARAM)CompareByText));
        });
        while (Seen->compared.empty() || sim::ListRows(ui)[0].cells[0] != "A") sim::PumpFor(1);
        filler.join();
    });
    sim::ui::Inspect([&](HWND ui) {
        auto rows = sim::ListRows(ui);
        EXPECT_EQ(Column(rows, 0), (std::vector<std::string>{"A", "B", "C"}));
        EXPECT_EQ(Column(rows, 1), (std::vector<std::string>{"10.0.0.9", "10.0.0.10", "10.0.0.1"}));
        EXPECT_EQ(rows[0].param, 2);
        EXPECT_EQ(rows[2].cells[2], std::string(40, 'L')) << "the list keeps the whole text";
        for (auto &[a, b] : Seen->compared) {
            EXPECT_TRUE(a >= 1 && a <= 3 && b >= 1 && b <= 3 && a != b) << a << " " << b;
        }
        for (DWORD t : Seen->compareThreads) EXPECT_EQ(t, dialogThread);

        char cut[33];
        LVITEMA it{};
        it.mask = LVIF_TEXT;
        it.iItem = 2;
        it.iSubItem = 2;
        it.pszText = cut;
        it.cchTextMax = sizeof cut;
        EXPECT_TRUE(SendMessageA(ListOf(ui), LVM_GETITEMA, 0, (LPARAM)&it));
        EXPECT_EQ(std::string(cut), std::string(32, 'L'));
        it.iItem = 3;
        EXPECT_FALSE(SendMessageA(ListOf(ui), LVM_GETITEMA, 0, (LPARAM)&it)) << "no fourth row";
        LVFINDINFOA f{};
        f.flags = LVFI_PARAM;
        f.lParam = 9;
        EXPECT_EQ(SendMessageA(ListOf(ui), LVM_FINDITEMA, (WPARAM)-1, (LPARAM)&f), -1);

        SortSign = -1;
        SendMessageA(ListOf(ui), LVM_SORTITEMS, 1, (LPARAM)CompareByText);
        EXPECT_EQ(Column(sim::ListRows(ui), 1), (std::vector<std::string>{"10.0.0.9", "10.0.0.10", "10.0.0.1"}))
            << "descending by text";
    });
    sim::ui::Escape();
    Run(IDD_BROWSE);
}

TEST_F(Dialogs, SelectionColumnClickAndDoubleClick) {
    sim::ui::ExpectDialog(IDD_BROWSE);
    sim::ui::Inspect([](HWND ui) {
        AddColumns(ui);
        AddRow(ui, "A", "10.0.0.1", "x", 1);
        AddRow(ui, "B", "10.0.0.2", "y", 2);
        EXPECT_EQ(SendMessageA(ListOf(ui), LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED), -1);
    });
    sim::ui::SelectRow(0);
    sim::ui::SelectRow(1);
    sim::ui::Inspect([](HWND ui) {
        EXPECT_EQ(SendMessageA(ListOf(ui), LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED), 1);
        EXPECT_EQ(SendMessageA(ListOf(ui), LVM_GETNEXTITEM, 1, LVNI_SELECTED), -1) << "single selection";
    });
    sim::ui::ClickColumn(1);
    sim::ui::DoubleClickRow(0);
    sim::ui::ClickColumn(3);  /* no fourth column: not possible */
    sim::ui::Escape();
    Run(IDD_BROWSE);
    ASSERT_EQ(log.notes.size(), 2u);
    EXPECT_EQ(log.notes[0].hdr.code, (UINT)LVN_COLUMNCLICK);
    EXPECT_EQ(log.notes[0].iSubItem, 1);
    EXPECT_EQ(log.notes[1].hdr.code, (UINT)NM_DBLCLK);
    EXPECT_EQ(log.notes[1].iItem, 0);
    EXPECT_EQ(sim::UnexpectedUi().size(), 1u);
    sim::ClearUnexpectedUi();
}

} // namespace
