/*
 * browse_placeholder.cpp - a stand-in for the browse dialog (104) until
 * printer discovery is built: it opens, keeps its entry in its user data,
 * finds no printer, and ends with 0 on Cancel, Escape or the close box.
 * OK does nothing, as it does with no printer selected.  It is removed
 * when admin/discovery.cpp brings the real BrowseDlgProc.
 */
#include "../monitor/ktxmon.h"

/* BrowseDlgProc - the stand-in's dialog procedure; never ends with 1. */
INT_PTR CALLBACK BrowseDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, GWLP_USERDATA, (LONG_PTR)lParam);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
    return 0;
}
