/*
 * listview_internal.h - what the list view's two halves share: its window
 * procedure (the message table, listview_messages.cpp) and the item state
 * change that both a message and a person's click make (listview.cpp).
 * Both run over the window manager's windows (user_internal.h).
 */
#ifndef KTX_LISTVIEW_INTERNAL_H
#define KTX_LISTVIEW_INTERNAL_H

#include "user_internal.h"

namespace comctl32 {

/* The list view is a window of the window manager: its internals build
 * on user32's. */
using namespace user32;

/* The list view's window procedure. */
LRESULT CALLBACK ListViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

/* Sets state bits of one item (or of all, i = -1) of the list w, under
 * UserLock; single selection clears the other items' selection. */
bool SetStateLocked(Window *w, int i, UINT state, UINT mask);

} // namespace comctl32

#endif /* KTX_LISTVIEW_INTERNAL_H */
