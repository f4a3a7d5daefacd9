/*
 * w32commctrl.h - the common controls (comctl32) of the host platform:
 * the list view's class, styles, messages, notifications and structures,
 * and the registration of the classes.
 */
#ifndef KTX_W32COMMCTRL_H
#define KTX_W32COMMCTRL_H

#include "w32base.h"
#include "w32user.h"

/* ---- The list view (comctl32) -------------------------------------------- */

#define WC_LISTVIEWA "SysListView32"
#define WC_LISTVIEW WC_LISTVIEWA

#define LVS_ICON 0x0000
#define LVS_REPORT 0x0001
#define LVS_SMALLICON 0x0002
#define LVS_LIST 0x0003
/* The view is a two-bit number, not a set of flags: LVS_LIST (3) contains the bits of LVS_REPORT
   (1) and LVS_SMALLICON (2). Mask the style first and compare the result, since a plain test of
   the LVS_REPORT bit also accepts a list-mode control; style 0x0007 masks to 3, LVS_LIST, with
   LVS_SINGLESEL beside it. */
#define LVS_TYPEMASK 0x0003
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_SORTASCENDING 0x0010
#define LVS_SORTDESCENDING 0x0020
#define LVS_NOSORTHEADER 0x8000

#define LVM_FIRST 0x1000
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_GETITEMA (LVM_FIRST + 5)
#define LVM_SETITEMA (LVM_FIRST + 6)
#define LVM_INSERTITEMA (LVM_FIRST + 7)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_FINDITEMA (LVM_FIRST + 13)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_GETCOLUMNA (LVM_FIRST + 25)
#define LVM_SETCOLUMNA (LVM_FIRST + 26)
#define LVM_INSERTCOLUMNA (LVM_FIRST + 27)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_GETITEMTEXTA (LVM_FIRST + 45)
#define LVM_SETITEMTEXTA (LVM_FIRST + 46)
#define LVM_SORTITEMS (LVM_FIRST + 48)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)

#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002

#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002

#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002

#define LVFI_PARAM 0x0001
#define LVFI_STRING 0x0002
#define LVFI_PARTIAL 0x0008
#define LVFI_WRAP 0x0020

/* A marker with every bit set, not the address of a string: compare pszText with it before reading
   any text through the pointer. */
#define LPSTR_TEXTCALLBACKA ((LPSTR)(LONG_PTR)-1)

/* Notification codes: unsigned wrap-arounds of small negative numbers. */
#define NM_FIRST (0U - 0U)
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)
/* As a 32-bit UINT this is 0xFFFFFF9C, so LVN_COLUMNCLICK, 8 lower, is 0xFFFFFF94. The codes count
   downwards and must stay unsigned to match NMHDR.code without a sign conversion. */
#define LVN_FIRST (0U - 100U)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_INSERTITEM (LVN_FIRST - 2)
#define LVN_DELETEITEM (LVN_FIRST - 3)
#define LVN_DELETEALLITEMS (LVN_FIRST - 4)
#define LVN_COLUMNCLICK (LVN_FIRST - 8)

typedef struct tagLVCOLUMNA {
    /* LVCF_ bits saying which of the members below take part in the call; the others are ignored. */
    UINT mask;
    int fmt;
    int cx;
    LPSTR pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
} LVCOLUMNA, *LPLVCOLUMNA, LV_COLUMNA;

typedef struct tagLVITEMA {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    /* Selects the bits of state that a change touches: state 0 with stateMask LVIS_SELECTED clears
       the selection and leaves LVIS_FOCUSED as it was. */
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
} LVITEMA, *LPLVITEMA, LV_ITEMA;

typedef struct tagLVFINDINFOA {
    UINT flags;
    LPCSTR psz;
    LPARAM lParam;
    POINT pt;
    UINT vkDirection;
} LVFINDINFOA, *LPFINDINFOA, LV_FINDINFOA;

typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;

typedef struct tagNMLISTVIEW {
    /* Must stay first: WM_NOTIFY passes an NMHDR pointer, which the receiver casts to this type
       once code shows which structure was sent. */
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW, NM_LISTVIEW;

/* NM_DBLCLK and NM_CLICK from a list view. */
typedef struct tagNMITEMACTIVATE {
    /* The members up to lParam repeat NMLISTVIEW in the same order, so code that reads only those
       can use either type; keep the two in step. */
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
} NMITEMACTIVATE, *LPNMITEMACTIVATE;

/* CALLBACK is part of the type, so on x86-64 a comparison routine declared without it does not
   convert to this pointer. */
typedef int (CALLBACK *PFNLVCOMPARE)(LPARAM, LPARAM, LPARAM);

#define ICC_LISTVIEW_CLASSES 0x00000001
typedef struct tagINITCOMMONCONTROLSEX {
    /* The caller sets this to sizeof(INITCOMMONCONTROLSEX), 8 for the two DWORDs, before calling
       InitCommonControlsEx. */
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

/* Registers the common controls' window classes for the process. */
void InitCommonControls(void);
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *init);

#endif /* KTX_W32COMMCTRL_H */
