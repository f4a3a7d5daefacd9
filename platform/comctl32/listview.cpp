/*
 * listview.cpp - the list-view control in report view: its class, the
 * person's clicks (row selection, double-click, column title) with their
 * WM_NOTIFY messages, and its test controls.  The messages a program
 * sends it are in listview_messages.cpp.
 */
#include "listview_internal.h"

#include "sim_commctrl.h"
#include "w32commctrl.h"

#include <atomic>

namespace comctl32 {

static_assert(LVIS_SELECTED == kListItemSelected, "the window manager keeps the selection bit");

/* Sets state bits of one item (or of all, i = -1); single selection
 * clears the other items' selection. */
bool SetStateLocked(Window *w, int i, UINT state, UINT mask) {
    if (i != -1 && (i < 0 || (size_t)i >= w->items.size())) return false;
    for (size_t k = 0; k < w->items.size(); k++) {
        ListItem &it = w->items[k];
        if (i == -1 || (int)k == i) {
            it.state = (it.state & ~mask) | (state & mask);
        } else if ((w->style & LVS_SINGLESEL) && (state & mask & LVIS_SELECTED)) {
            it.state &= ~(UINT)LVIS_SELECTED;
        } else if ((state & mask & LVIS_FOCUSED)) {
            it.state &= ~(UINT)LVIS_FOCUSED;
        }
    }
    Touch(w);
    return true;
}

namespace {

/* Finds the list view of a dialog: the one with id, or the first. */
HWND ListOf(HWND ui, int listId) {
    std::lock_guard<std::mutex> g(UserLock);
    Window *d = FindWindowLocked(ui);
    if (!d || (d->style & WS_DISABLED)) return nullptr;
    for (HWND ch : d->children)
        if (Window *c = FindWindowLocked(ch))
            if (c->kind == Kind::ListView && (listId == 0 || c->id == listId) &&
                !(c->style & WS_DISABLED))
                return ch;
    return nullptr;
}

void SendNotify(HWND list, UINT code, int item, int sub, UINT newState, UINT oldState, UINT changed) {
    HWND parent;
    int id;
    LPARAM param = 0;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(list);
        if (!w) return;
        parent = w->parent;
        id = w->id;
        if (item >= 0 && (size_t)item < w->items.size()) param = w->items[(size_t)item].param;
    }
    NMITEMACTIVATE nm{};
    nm.hdr.hwndFrom = list;
    nm.hdr.idFrom = (UINT_PTR)id;
    nm.hdr.code = code;
    nm.iItem = item;
    nm.iSubItem = sub;
    nm.uNewState = newState;
    nm.uOldState = oldState;
    nm.uChanged = changed;
    nm.lParam = param;
    Send(parent, WM_NOTIFY, (WPARAM)id, (LPARAM)&nm);
}

/* The person clicks row n: it becomes the selected and focused row. */
bool ClickRow(HWND list, int row) {
    UINT old;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(list);
        if (!w || row < 0 || (size_t)row >= w->items.size()) return false;
        old = w->items[(size_t)row].state;
        SetStateLocked(w, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    Focus(list);
    if (!(old & LVIS_SELECTED))
        SendNotify(list, LVN_ITEMCHANGED, row, 0, LVIS_SELECTED | LVIS_FOCUSED, old, LVIF_STATE);
    SendNotify(list, NM_CLICK, row, 0, 0, 0, 0);
    return true;
}

} // namespace

} // namespace comctl32

using namespace comctl32;

/* ==== The common controls' classes ======================================== */

/* On Windows 95/98 the list-view class exists only once comctl32 is loaded
 * and InitCommonControls has run in the process; the window manager does
 * not load comctl32 on a look-up of the class, so a dialog whose template
 * names SysListView32 fails (DialogBoxParamA returns -1) until then.  A
 * machine reset is a fresh process: nothing registered (the window
 * manager forgets the class). */
namespace {
const ListViewClass TheListViewClass = {ListViewProc, sim::UserSelectRow, sim::UserDoubleClickRow,
                                        sim::UserClickColumn};
} // namespace

void InitCommonControls(void) { RegisterListViewClass(TheListViewClass); }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *init) {
    if (!init || init->dwSize != sizeof *init) return FALSE;
    if (init->dwICC & ICC_LISTVIEW_CLASSES) RegisterListViewClass(TheListViewClass);
    return TRUE;
}

namespace sim {

std::vector<ListRow> ListRows(HWND ui, int id) {
    std::vector<ListRow> rows;
    std::lock_guard<std::mutex> g(UserLock);
    Window *d = FindWindowLocked(ui);
    if (!d) return rows;
    for (HWND ch : d->children)
        if (Window *c = FindWindowLocked(ch))
            if (c->kind == Kind::ListView && (id == 0 || c->id == id)) {
                for (auto &it : c->items)
                    rows.push_back({it.cells, it.param, (it.state & LVIS_SELECTED) != 0});
                break;
            }
    return rows;
}

bool UserSelectRow(HWND ui, int row, int listId) {
    HWND list = ListOf(ui, listId);
    return list && ClickRow(list, row);
}

bool UserDoubleClickRow(HWND ui, int row, int listId) {
    HWND list = ListOf(ui, listId);
    if (!list || !ClickRow(list, row)) return false;
    SendNotify(list, NM_DBLCLK, row, 0, 0, 0, 0);
    return true;
}

bool UserClickColumn(HWND ui, int column, int listId) {
    HWND list = ListOf(ui, listId);
    if (!list) return false;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(list);
        if (!w || column < 0 || (size_t)column >= w->columns.size() || (w->style & LVS_NOSORTHEADER))
            return false;
    }
    SendNotify(list, LVN_COLUMNCLICK, -1, column, 0, 0, 0);
    return true;
}

} // namespace sim
