/*
 * listview_messages.cpp - the list view's message table: the LVM_ messages
 * a program sends it (columns, items with sub-items and item data,
 * selection state, look-ups by item data, sorting by the program's
 * comparison callback).
 *
 * The comparison callback of LVM_SORTITEMS runs on the list's thread with
 * no lock held, so it may send the list its own messages (LVM_FINDITEMA,
 * LVM_GETITEMA); the rows are reordered once the sort has finished.  The
 * sort is a merge sort that ends with a permutation of the rows whatever
 * the callback answers.
 */
#include "listview_internal.h"

#include "w32commctrl.h"

#include <algorithm>
#include <cstring>

namespace comctl32 {

namespace {

// Cuts the text to size - 1 characters so the terminating zero still fits, and returns the number
// copied without that zero. A 40-character cell read into a 33-byte buffer gives 32 characters and
// a zero. A null buffer or a size of 0 or less writes nothing and returns 0.
int CopyOut(const std::string &text, LPSTR buf, int size) {
    if (!buf || size <= 0) return 0;
    int n = (int)std::min(text.size(), (size_t)size - 1);
    memcpy(buf, text.data(), (size_t)n);
    buf[n] = 0;
    return n;
}

// A row's cells grow only as they are set, so a row may hold fewer cells than the list has
// columns. A missing or negative sub-item reads as empty text instead of indexing past the vector.
std::string CellOf(const ListItem &it, int sub) {
    return sub >= 0 && (size_t)sub < it.cells.size() ? it.cells[(size_t)sub] : "";
}

// Setting cell 2 of a row that has one cell grows it to three, with cell 1 left empty. Callers
// must rule out a negative sub first, since the cast would turn it into a huge index.
void SetCell(ListItem &it, int sub, LPCSTR text) {
    if (it.cells.size() <= (size_t)sub) it.cells.resize((size_t)sub + 1);
    // LPSTR_TEXTCALLBACKA is a marker value and not a readable string, so it is tested before the
    // pointer is used as text; it is stored as empty text, like null.
    it.cells[(size_t)sub] = text && text != LPSTR_TEXTCALLBACKA ? text : "";
}

// The flags combine: with both set, a row must be selected and focused. With neither set, any row
// matches.
bool Matches(const ListItem &it, UINT flags) {
    if ((flags & LVNI_SELECTED) && !(it.state & LVIS_SELECTED)) return false;
    if ((flags & LVNI_FOCUSED) && !(it.state & LVIS_FOCUSED)) return false;
    return true;
}

// Works in three steps: copy the item data under the lock, sort positions with the lock released,
// then take the lock again and reorder the rows. Until the last step the list keeps its old order,
// so look-ups from the callback see unchanged rows.
LRESULT SortItems(HWND h, LPARAM sortParam, PFNLVCOMPARE compare) {
    std::vector<LPARAM> params;
    {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(h);
        if (!w) return FALSE;
        for (auto &it : w->items) params.push_back(it.param);
    }
    if (!compare) return FALSE;
    /* Merge sort of positions: the callback is asked about item data. */
    std::vector<size_t> order(params.size()), tmp(params.size());
    // order[k] is the old position of the row that ends up at k. With item data 1, 2, 3 for rows
    // "B", "A", "C" sorted by text, the first pass gives 1, 0, 2 and the second leaves it so: "A",
    // "B", "C".
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    for (size_t width = 1; width < order.size(); width *= 2) {
        for (size_t lo = 0; lo < order.size(); lo += 2 * width) {
            // Both ends are clamped, so a last run that is short or has no partner is still copied
            // whole into tmp. The swap after the pass depends on this, as tmp must then hold each
            // position once.
            size_t mid = std::min(lo + width, order.size());
            size_t hi = std::min(lo + 2 * width, order.size());
            size_t a = lo, b = mid, o = lo;
            while (a < mid && b < hi) {
                // The right-hand row goes first only when it compares strictly less; on a tie the
                // left one is taken, which keeps equal rows in their former order.
                if (compare(params[order[b]], params[order[a]], sortParam) < 0) tmp[o++] = order[b++];
                else tmp[o++] = order[a++];
            }
            while (a < mid) tmp[o++] = order[a++];
            while (b < hi) tmp[o++] = order[b++];
        }
        order.swap(tmp);
    }
    std::lock_guard<std::mutex> g(UserLock);
    // The window is looked up afresh because the callback ran without the lock and may have
    // destroyed it, so the earlier pointer can't be reused.
    Window *w = FindWindowLocked(h);
    if (!w) return FALSE;
    // The positions in order were made for the old row count; with another count they could index
    // past the end or leave rows out, so the list stays as it is.
    if (w->items.size() != order.size()) return FALSE; /* changed by the callback */
    std::vector<ListItem> sorted;
    sorted.reserve(order.size());
    for (size_t i : order) sorted.push_back(w->items[i]);
    w->items.swap(sorted);
    Touch(w);
    return TRUE;
}

/* ---- The handlers of the message table below (UserLock held) ---- */

LRESULT GetItemCount(Window *w, WPARAM, LPARAM) { return (int)w->items.size(); }

LRESULT InsertColumn(Window *w, WPARAM wp, LPARAM lp) {
    const LVCOLUMNA *c = (const LVCOLUMNA *)lp;
    if (!c) return -1;
    ListColumn col;
    if (c->mask & LVCF_TEXT) col.text = c->pszText ? c->pszText : "";
    if (c->mask & LVCF_FMT) col.fmt = c->fmt;
    if (c->mask & LVCF_WIDTH) col.cx = c->cx;
    // An index past the end appends the column, while one that is negative as an int is refused.
    // The position actually used is returned.
    int at = std::min((int)wp, (int)w->columns.size());
    if (at < 0) return -1;
    // Without LVCF_SUBITEM the column shows the sub-item numbered like its insert position.
    col.subItem = (c->mask & LVCF_SUBITEM) ? c->iSubItem : at;
    w->columns.insert(w->columns.begin() + at, col);
    Touch(w);
    return at;
}

LRESULT GetColumn(Window *w, WPARAM wp, LPARAM lp) {
    LVCOLUMNA *c = (LVCOLUMNA *)lp;
    // wp is unsigned, so an index of -1 is also caught by this comparison.
    if (!c || wp >= w->columns.size()) return FALSE;
    const ListColumn &col = w->columns[wp];
    if (c->mask & LVCF_TEXT) CopyOut(col.text, c->pszText, c->cchTextMax);
    if (c->mask & LVCF_FMT) c->fmt = col.fmt;
    if (c->mask & LVCF_WIDTH) c->cx = col.cx;
    if (c->mask & LVCF_SUBITEM) c->iSubItem = col.subItem;
    return TRUE;
}

LRESULT SetColumn(Window *w, WPARAM wp, LPARAM lp) {
    const LVCOLUMNA *c = (const LVCOLUMNA *)lp;
    if (!c || wp >= w->columns.size()) return FALSE;
    ListColumn &col = w->columns[wp];
    if (c->mask & LVCF_TEXT) col.text = c->pszText ? c->pszText : "";
    if (c->mask & LVCF_FMT) col.fmt = c->fmt;
    if (c->mask & LVCF_WIDTH) col.cx = c->cx;
    Touch(w);
    return TRUE;
}

LRESULT DeleteColumn(Window *w, WPARAM wp, LPARAM) {
    if (wp >= w->columns.size()) return FALSE;
    // Only the column entry goes: the rows keep their cells and the remaining columns keep their
    // subItem numbers.
    w->columns.erase(w->columns.begin() + (long)wp);
    Touch(w);
    return TRUE;
}

LRESULT GetColumnWidth(Window *w, WPARAM wp, LPARAM) {
    return wp < w->columns.size() ? w->columns[wp].cx : 0;
}

LRESULT SetColumnWidth(Window *w, WPARAM wp, LPARAM lp) {
    if (wp >= w->columns.size()) return FALSE;
    // The width is the low word read as signed, so 0xFFFF is stored as -1.
    w->columns[wp].cx = (int)(short)LOWORD(lp);
    return TRUE;
}

LRESULT InsertItem(Window *w, WPARAM, LPARAM lp) {
    int count = (int)w->items.size();
    const LVITEMA *it = (const LVITEMA *)lp;
    if (!it || it->iSubItem != 0 || it->iItem < 0) return -1;
    ListItem item;
    if (it->mask & LVIF_TEXT) SetCell(item, 0, it->pszText);
    if (it->mask & LVIF_PARAM) item.param = it->lParam;
    int at = std::min(it->iItem, count);
    w->items.insert(w->items.begin() + at, item);
    // The state is set after the insertion because SetStateLocked addresses the row by index and,
    // in a single-selection list, must clear the selection of the others.
    if (it->mask & LVIF_STATE) SetStateLocked(w, at, it->state, it->stateMask);
    Touch(w);
    return at;
}

LRESULT SetItem(Window *w, WPARAM, LPARAM lp) {
    int count = (int)w->items.size();
    const LVITEMA *it = (const LVITEMA *)lp;
    if (!it || it->iItem < 0 || it->iItem >= count || it->iSubItem < 0) return FALSE;
    ListItem &item = w->items[(size_t)it->iItem];
    if (it->mask & LVIF_TEXT) SetCell(item, it->iSubItem, it->pszText);
    // Item data and state belong to the whole row, so they are taken only when the call addresses
    // sub-item 0.
    if (it->iSubItem == 0 && (it->mask & LVIF_PARAM)) item.param = it->lParam;
    if (it->iSubItem == 0 && (it->mask & LVIF_STATE))
        SetStateLocked(w, it->iItem, it->state, it->stateMask);
    Touch(w);
    return TRUE;
}

LRESULT GetItem(Window *w, WPARAM, LPARAM lp) {
    int count = (int)w->items.size();
    LVITEMA *it = (LVITEMA *)lp;
    if (!it || it->iItem < 0 || it->iItem >= count || it->iSubItem < 0) return FALSE;
    const ListItem &item = w->items[(size_t)it->iItem];
    if (it->mask & LVIF_TEXT) CopyOut(CellOf(item, it->iSubItem), it->pszText, it->cchTextMax);
    if (it->mask & LVIF_PARAM) it->lParam = item.param;
    // The caller gets back just the bits named in stateMask; the others read as 0.
    if (it->mask & LVIF_STATE) it->state = item.state & it->stateMask;
    return TRUE;
}

// The row comes from wp and iItem is not read. The result is the length copied, so a cut text
// reports its cut length.
LRESULT GetItemText(Window *w, WPARAM wp, LPARAM lp) {
    int count = (int)w->items.size();
    LVITEMA *it = (LVITEMA *)lp;
    if (!it || (int)wp < 0 || (int)wp >= count) return 0;
    return CopyOut(CellOf(w->items[wp], it->iSubItem), it->pszText, it->cchTextMax);
}

LRESULT SetItemText(Window *w, WPARAM wp, LPARAM lp) {
    int count = (int)w->items.size();
    const LVITEMA *it = (const LVITEMA *)lp;
    if (!it || (int)wp < 0 || (int)wp >= count || it->iSubItem < 0) return FALSE;
    SetCell(w->items[wp], it->iSubItem, it->pszText);
    Touch(w);
    return TRUE;
}

LRESULT SetItemState(Window *w, WPARAM wp, LPARAM lp) {
    const LVITEMA *it = (const LVITEMA *)lp;
    if (!it) return FALSE;
    // A wp of -1 reaches SetStateLocked as "all rows"; other out-of-range indexes give FALSE
    // there.
    return SetStateLocked(w, (int)wp, it->state, it->stateMask);
}

LRESULT GetItemState(Window *w, WPARAM wp, LPARAM lp) {
    int count = (int)w->items.size();
    if ((int)wp < 0 || (int)wp >= count) return 0;
    return w->items[wp].state & (UINT)lp;
}

LRESULT GetSelectedCount(Window *w, WPARAM, LPARAM) {
    return std::count_if(w->items.begin(), w->items.end(),
                         [](const ListItem &it) { return (it.state & LVIS_SELECTED) != 0; });
}

LRESULT GetNextItem(Window *w, WPARAM wp, LPARAM lp) {
    int count = (int)w->items.size();
    int start = (int)wp;
    UINT flags = (UINT)LOWORD(lp);
    // The search begins after the given row, so passing each result back in walks the matches.
    // With only row 1 selected, -1 gives 1, and 1 gives -1.
    for (int i = start < 0 ? 0 : start + 1; i < count; i++)
        if (Matches(w->items[(size_t)i], flags)) return i;
    return -1;
}

LRESULT FindItem(Window *w, WPARAM wp, LPARAM lp) {
    int count = (int)w->items.size();
    const LVFINDINFOA *f = (const LVFINDINFOA *)lp;
    if (!f) return -1;
    // The search starts after this row, and anything below -1 counts as -1, the start of the list.
    int start = (int)wp < -1 ? -1 : (int)wp;
    for (int n = 0; n < count; n++) {
        int i = start + 1 + n;
        if (i >= count) {
            if (!(f->flags & LVFI_WRAP)) break;
            // With three rows, start 1 and LVFI_WRAP, the rows are tried in the order 2, 0, 1, so
            // the starting row comes last.
            i -= count;
        }
        const ListItem &it = w->items[(size_t)i];
        // Item data takes precedence: when LVFI_PARAM is set, the text flags are ignored.
        if (f->flags & LVFI_PARAM) {
            if (it.param == f->lParam) return i;
        } else if (f->flags & (LVFI_STRING | LVFI_PARTIAL)) {
            std::string a = CellOf(it, 0), b = f->psz ? f->psz : "";
            // Cutting the cell to the length of the search text turns the prefix test into the
            // equality test below: "Printer" cut for "prin" is "Prin", which matches ignoring
            // case.
            if (f->flags & LVFI_PARTIAL) a = a.substr(0, b.size());
            if (a.size() == b.size() &&
                std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                    // The casts are needed because tolower is undefined for negative char values
                    // other than EOF.
                    return tolower((unsigned char)x) == tolower((unsigned char)y);
                }))
                return i;
        }
    }
    return -1;
}

LRESULT DeleteItem(Window *w, WPARAM wp, LPARAM) {
    int count = (int)w->items.size();
    if ((int)wp < 0 || (int)wp >= count) return FALSE;
    w->items.erase(w->items.begin() + (long)wp);
    Touch(w);
    return TRUE;
}

LRESULT DeleteAllItems(Window *w, WPARAM, LPARAM) {
    w->items.clear();
    Touch(w);
    return TRUE;
}

// Scrolls nothing; the answer only tells whether the row exists.
LRESULT EnsureVisible(Window *w, WPARAM wp, LPARAM) {
    int count = (int)w->items.size();
    return (int)wp >= 0 && (int)wp < count;
}

LRESULT SetExtendedStyle(Window *w, WPARAM wp, LPARAM lp) {
    DWORD old = w->listExStyle;
    // A mask of 0 means all bits are replaced. Otherwise bits outside the mask survive: old 0x21
    // with mask 0x20 and value 0 leaves 0x01, and 0x21 is returned.
    DWORD mask = wp ? (DWORD)wp : 0xFFFFFFFFu;
    w->listExStyle = (old & ~mask) | ((DWORD)lp & mask);
    return old;
}

LRESULT GetExtendedStyle(Window *w, WPARAM, LPARAM) {
    return w->listExStyle;
}

/* The messages of the list view and their handlers, run with UserLock
 * held on the list's window; a message of the range that is not here
 * gives 0.  LVM_SORTITEMS is not here: its callback runs with no lock. */
using Handler = LRESULT (*)(Window *w, WPARAM wp, LPARAM lp);
struct MessageRow {
    UINT message;
    Handler handler;
};
// A handler added here must not lock UserLock again or send messages to a window, since
// ListViewProc already holds that non-recursive mutex during the call.
const MessageRow Messages[] = {
    {LVM_GETITEMCOUNT, GetItemCount},
    {LVM_INSERTCOLUMNA, InsertColumn},
    {LVM_GETCOLUMNA, GetColumn},
    {LVM_SETCOLUMNA, SetColumn},
    {LVM_DELETECOLUMN, DeleteColumn},
    {LVM_GETCOLUMNWIDTH, GetColumnWidth},
    {LVM_SETCOLUMNWIDTH, SetColumnWidth},
    {LVM_INSERTITEMA, InsertItem},
    {LVM_SETITEMA, SetItem},
    {LVM_GETITEMA, GetItem},
    {LVM_GETITEMTEXTA, GetItemText},
    {LVM_SETITEMTEXTA, SetItemText},
    {LVM_SETITEMSTATE, SetItemState},
    {LVM_GETITEMSTATE, GetItemState},
    {LVM_GETSELECTEDCOUNT, GetSelectedCount},
    {LVM_GETNEXTITEM, GetNextItem},
    {LVM_FINDITEMA, FindItem},
    {LVM_DELETEITEM, DeleteItem},
    {LVM_DELETEALLITEMS, DeleteAllItems},
    {LVM_ENSUREVISIBLE, EnsureVisible},
    {LVM_SETEXTENDEDLISTVIEWSTYLE, SetExtendedStyle},
    {LVM_GETEXTENDEDLISTVIEWSTYLE, GetExtendedStyle},
};

} // namespace

LRESULT CALLBACK ListViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // Sorting branches off before the lock is taken: the callback may send messages to this same
    // list, which would come back here and block on UserLock.
    if (msg == LVM_SORTITEMS) return SortItems(h, (LPARAM)wp, (PFNLVCOMPARE)lp);
    if (msg < LVM_FIRST || msg > LVM_FIRST + 0xFF) return DefWindowProcA(h, msg, wp, lp);
    std::lock_guard<std::mutex> g(UserLock);
    Window *w = FindWindowLocked(h);
    if (!w) return 0;
    for (const MessageRow &row : Messages)
        if (row.message == msg) return row.handler(w, wp, lp);
    return 0;
}

} // namespace comctl32
