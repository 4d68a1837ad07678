// Common controls: initialisation, the progress bar and the tab control. Their classes
// exist from the first window on; InitCommonControlsEx only checks its record.
#pragma once

#include "plat/windows.h"

KV_EXPORTS_BEGIN

typedef struct tagINITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
static_assert(sizeof(INITCOMMONCONTROLSEX) == 8);

#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_TAB_CLASSES 0x00000008
#define ICC_PROGRESS_CLASS 0x00000020

// FALSE with ERROR_INVALID_PARAMETER when the record's size is not 8.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
void InitCommonControls();

// ---- Image lists -------------------------------------------------------------------------------

// An image list holds pictures of cx x cy pixels (it grows as needed, whatever cInitial and
// cGrow say). ImageList_AddIcon adds a copy of the icon stretched to that size (the caller
// may destroy its icon) and answers its index, or -1 (ERROR_INVALID_HANDLE for a bad list or
// icon); the pictures are drawn through their masks. ImageList_Destroy releases the list and
// its pictures. A list view draws its small-icon list (LVM_SETIMAGELIST, LVSIL_SMALL) at the
// start of each row.
typedef struct KvImageList__* HIMAGELIST;
#define ILC_MASK 0x0001
#define ILC_COLOR 0x0000
#define ILC_COLOR4 0x0004
#define ILC_COLOR8 0x0008
#define ILC_COLOR16 0x0010
#define ILC_COLOR24 0x0018
#define ILC_COLOR32 0x0020
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow);
int ImageList_AddIcon(HIMAGELIST himl, HICON hicon);
BOOL ImageList_Destroy(HIMAGELIST himl);
int ImageList_GetImageCount(HIMAGELIST himl);

// Pictures from a bitmap strip: ImageList_Add cuts the bitmap into pictures of the list's
// width side by side (as many as fit whole) and adds them, transparent where the mask bitmap
// (NULL: none) is light; it answers the index of the first, or -1 (ERROR_INVALID_HANDLE for a
// bad list or bitmap, ERROR_INVALID_PARAMETER for a bitmap narrower than one picture).
// ImageList_LoadImageW makes a list of the bitmap resource's pictures, each cx wide and as
// high as the bitmap, transparent where they have crMask (CLR_DEFAULT: the colour of the
// bitmap's top left pixel; CLR_NONE: nowhere); uType IMAGE_BITMAP only (ERROR_NOT_SUPPORTED
// otherwise), a missing resource gives NULL with LoadImageW's error.
#define CLR_NONE 0xFFFFFFFF
#define CLR_DEFAULT 0xFF000000
int ImageList_Add(HIMAGELIST himl, HBITMAP hbmImage, HBITMAP hbmMask);
HIMAGELIST ImageList_LoadImageW(HINSTANCE hi, LPCWSTR lpbmp, int cx, int cGrow, COLORREF crMask, UINT uType,
                                UINT uFlags);
inline HIMAGELIST ImageList_LoadBitmap(HINSTANCE hi, LPCWSTR lpbmp, int cx, int cGrow, COLORREF crMask) {
  return ImageList_LoadImageW(hi, lpbmp, cx, cGrow, crMask, 0 /* IMAGE_BITMAP */, 0);
}

// Draws picture i through its mask with its top left at (x, y) of the context. ILD_SELECTED
// (ILD_BLEND50) lays the highlight colour (COLOR_HIGHLIGHT) over the picture at one half,
// ILD_FOCUS (ILD_BLEND25) at one quarter, as a selected or focused row shows it; ILD_NORMAL
// and ILD_TRANSPARENT draw the picture as it is. FALSE (ERROR_INVALID_PARAMETER) for a bad
// list, index or context.
#define ILD_NORMAL 0x0000
#define ILD_TRANSPARENT 0x0001
#define ILD_BLEND25 0x0002
#define ILD_FOCUS ILD_BLEND25
#define ILD_BLEND50 0x0004
#define ILD_SELECTED ILD_BLEND50
#define ILD_BLEND ILD_BLEND50
BOOL ImageList_Draw(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, UINT fStyle);

// Notification codes of WM_NOTIFY.
#define NM_FIRST 0
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)

// The shell's tap-and-hold notification: a control that sees a tap and hold tells its parent
// with WM_NOTIFY code GN_CONTEXTMENU, the point on the screen and the item under it, before
// the WM_CONTEXTMENU the gesture gives.
#ifndef GN_CONTEXTMENU
#define GN_CONTEXTMENU 1000
#endif
typedef struct tagNMRGINFO {
  NMHDR hdr;
  POINT ptAction;
  DWORD_PTR dwItemSpec;
} NMRGINFO, *PNMRGINFO;

// ---- Progress bar ------------------------------------------------------------------------------

#define PROGRESS_CLASSW u"msctls_progress32"
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)

typedef struct {
  int iLow;
  int iHigh;
} PBRANGE, *PPBRANGE;

// ---- Tab control -------------------------------------------------------------------------------
//
// The tabs sit side by side in a 20-pixel row along the top (60 pixels each); below it is the
// display area, framed, where the program places its views. TCM_ADJUSTRECT turns a window
// rectangle into its display area (wParam FALSE) and a display area into the window
// rectangle that gives it (TRUE), in place in the RECT at lParam.

#define WC_TABCONTROLW u"SysTabControl32"
#define TCM_FIRST 0x1300
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_GETITEMW (TCM_FIRST + 60)
#define TCM_SETITEMW (TCM_FIRST + 61)
#define TCM_INSERTITEMW (TCM_FIRST + 62)
#define TCM_ADJUSTRECT (TCM_FIRST + 40)

#define TCIF_TEXT 0x0001
#define TCIF_IMAGE 0x0002
#define TCIF_PARAM 0x0008

#define TCN_FIRST (0U - 550U)
#define TCN_SELCHANGE (TCN_FIRST - 1)
#define TCN_SELCHANGING (TCN_FIRST - 2)

typedef struct tagTCITEMW {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
} TCITEMW, *LPTCITEMW;

#define PROGRESS_CLASS PROGRESS_CLASSW
#define ImageList_LoadImage ImageList_LoadImageW
#define WC_TABCONTROL WC_TABCONTROLW
#define TCITEM TCITEMW

KV_EXPORTS_END

KV_EXPORTS_BEGIN

// ---- Tree view ----------------------------------------------------------------------------------
//
// Items are rows of 16 pixels (or the image list's pictures' height + 2), indented 19 pixels
// a level (one more with TVS_LINESATROOT and lines or buttons), each with its picture from
// the normal image list (iSelectedImage while it is the selected item) and its text;
// TVS_HASLINES joins them with dotted lines, TVS_HASBUTTONS puts a 9-pixel box with + or -
// before the items that have children. The selected item's text is highlighted while the
// tree has the focus (grey with TVS_SHOWSELALWAYS when it has not).
//
// What the parent hears (WM_NOTIFY, in this order):
//  - a tap on an item's picture or text: NM_CLICK (TRUE answered keeps the selection), then
//    TVN_SELCHANGINGW (TRUE answered refuses) and TVN_SELCHANGEDW with TVC_BYMOUSE; a tap
//    elsewhere NM_CLICK alone; a tap on a button TVN_ITEMEXPANDINGW (TRUE refuses) and
//    TVN_ITEMEXPANDEDW, then NM_CLICK;
//  - a double tap: the tap's, then NM_DBLCLK, and unless that is answered TRUE, an item with
//    children expands or collapses (TVN_ITEMEXPANDINGW, TVN_ITEMEXPANDEDW);
//  - a tap and hold: GN_CONTEXTMENU (NMRGINFO with the point on the screen and the item),
//    then WM_CONTEXTMENU (to the parent unless the tree is subclassed); no selection;
//  - keys: TVN_KEYDOWN first; Up and Down move the selection through the items shown, Right
//    expands a collapsed item or moves to its first child, Left collapses an expanded item
//    or moves to its parent, Home and End go to the first and last item shown (each move
//    TVN_SELCHANGINGW/TVN_SELCHANGEDW with TVC_BYKEYBOARD); Enter sends NM_RETURN (in a
//    dialog Enter belongs to the dialog);
//  - TVM_SELECTITEM (TVGN_CARET) by the program: TVN_SELCHANGINGW/TVN_SELCHANGEDW with
//    TVC_UNKNOWN, the collapsed parents of the item expanded first; selecting the selected
//    item tells nothing;
//  - TVM_EXPAND: the notifications only the first time an item expands
//    (TVIS_EXPANDEDONCE), as on the platform; collapsing an item whose descendant is
//    selected selects it (TVC_UNKNOWN);
//  - TVM_DELETEITEM: TVN_DELETEITEMW for each item, children first (deleting the selected
//    item leaves no item selected); TVM_INSERTITEMW says nothing.

#define WC_TREEVIEWW u"SysTreeView32"
#define TVS_HASBUTTONS 0x0001
#define TVS_HASLINES 0x0002
#define TVS_LINESATROOT 0x0004
#define TVS_SHOWSELALWAYS 0x0020

typedef struct KvTreeItem__* HTREEITEM;
#define TVI_ROOT ((HTREEITEM)(ULONG_PTR)-0x10000)
#define TVI_FIRST ((HTREEITEM)(ULONG_PTR)-0x0FFFF)
#define TVI_LAST ((HTREEITEM)(ULONG_PTR)-0x0FFFE)
#define TVI_SORT ((HTREEITEM)(ULONG_PTR)-0x0FFFD)

#define TVIF_TEXT 0x0001
#define TVIF_IMAGE 0x0002
#define TVIF_PARAM 0x0004
#define TVIF_STATE 0x0008
#define TVIF_HANDLE 0x0010
#define TVIF_SELECTEDIMAGE 0x0020
#define TVIF_CHILDREN 0x0040

#define TVIS_SELECTED 0x0002
#define TVIS_CUT 0x0004
#define TVIS_DROPHILITED 0x0008
#define TVIS_BOLD 0x0010
#define TVIS_EXPANDED 0x0020
#define TVIS_EXPANDEDONCE 0x0040

typedef struct tagTVITEMW {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
} TVITEMW, *LPTVITEMW;

typedef struct tagTVINSERTSTRUCTW {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  TVITEMW item;
} TVINSERTSTRUCTW, *LPTVINSERTSTRUCTW;

typedef struct tagTVHITTESTINFO {
  POINT pt;
  UINT flags;
  HTREEITEM hItem;
} TVHITTESTINFO, *LPTVHITTESTINFO;

#define TV_FIRST 0x1100
#define TVM_DELETEITEM (TV_FIRST + 1)
#define TVM_EXPAND (TV_FIRST + 2)
#define TVM_GETCOUNT (TV_FIRST + 5)
#define TVM_SETIMAGELIST (TV_FIRST + 9)
#define TVM_GETNEXTITEM (TV_FIRST + 10)
#define TVM_SELECTITEM (TV_FIRST + 11)
#define TVM_HITTEST (TV_FIRST + 17)
#define TVM_INSERTITEMW (TV_FIRST + 50)
#define TVM_GETITEMW (TV_FIRST + 62)
#define TVM_SETITEMW (TV_FIRST + 63)

#define TVE_COLLAPSE 0x0001
#define TVE_EXPAND 0x0002
#define TVE_TOGGLE 0x0003
#define TVE_COLLAPSERESET 0x8000

#define TVSIL_NORMAL 0
#define TVSIL_STATE 2

#define TVGN_ROOT 0x0000
#define TVGN_NEXT 0x0001
#define TVGN_PREVIOUS 0x0002
#define TVGN_PARENT 0x0003
#define TVGN_CHILD 0x0004
#define TVGN_FIRSTVISIBLE 0x0005
#define TVGN_NEXTVISIBLE 0x0006
#define TVGN_PREVIOUSVISIBLE 0x0007
#define TVGN_DROPHILITE 0x0008
#define TVGN_CARET 0x0009

#define TVHT_NOWHERE 0x0001
#define TVHT_ONITEMICON 0x0002
#define TVHT_ONITEMLABEL 0x0004
#define TVHT_ONITEMINDENT 0x0008
#define TVHT_ONITEMBUTTON 0x0010
#define TVHT_ONITEMRIGHT 0x0020
#define TVHT_ONITEMSTATEICON 0x0040
#define TVHT_ONITEM (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON)
#define TVHT_ABOVE 0x0100
#define TVHT_BELOW 0x0200
#define TVHT_TORIGHT 0x0400
#define TVHT_TOLEFT 0x0800

#define TVN_FIRST (0U - 400U)
#define TVN_KEYDOWN (TVN_FIRST - 12)
#define TVN_SELCHANGINGW (TVN_FIRST - 50)
#define TVN_SELCHANGEDW (TVN_FIRST - 51)
#define TVN_ITEMEXPANDINGW (TVN_FIRST - 54)
#define TVN_ITEMEXPANDEDW (TVN_FIRST - 55)
#define TVN_DELETEITEMW (TVN_FIRST - 58)

#define TVC_UNKNOWN 0x0000
#define TVC_BYMOUSE 0x0001
#define TVC_BYKEYBOARD 0x0002

typedef struct tagNMTREEVIEWW {
  NMHDR hdr;
  UINT action;
  TVITEMW itemOld;
  TVITEMW itemNew;
  POINT ptDrag;
} NMTREEVIEWW, *LPNMTREEVIEWW;

typedef struct tagTVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
} NMTVKEYDOWN, *LPNMTVKEYDOWN;

#define WC_TREEVIEW WC_TREEVIEWW
#define TVITEM TVITEMW
#define TVINSERTSTRUCT TVINSERTSTRUCTW
#define NMTREEVIEW NMTREEVIEWW
#define TVM_INSERTITEM TVM_INSERTITEMW
#define TVM_GETITEM TVM_GETITEMW
#define TVM_SETITEM TVM_SETITEMW
#define TVN_SELCHANGING TVN_SELCHANGINGW
#define TVN_SELCHANGED TVN_SELCHANGEDW
#define TVN_ITEMEXPANDING TVN_ITEMEXPANDINGW
#define TVN_ITEMEXPANDED TVN_ITEMEXPANDEDW
#define TVN_DELETEITEM TVN_DELETEITEMW

// ---- List view (report mode) ------------------------------------------------------------------
//
// Rows are 16 pixels high below a 20-pixel column header (none with LVS_NOCOLUMNHEADER).
// State changes, by the program or the user, are told with LVN_ITEMCHANGING (which the
// parent may refuse with TRUE) and LVN_ITEMCHANGED, one pair per item. A tap on a row
// selects and focuses it, then NM_CLICK; a double tap sends NM_DBLCLK then
// LVN_ITEMACTIVATE (with LVS_EX_ONECLICKACTIVATE a single tap activates); a key sends
// LVN_KEYDOWN first, and Enter NM_RETURN then LVN_ITEMACTIVATE; a tap on a column's header
// sends LVN_COLUMNCLICK. A tap beside the rows (below the last, right of the last column)
// takes every row's selection away.
//
// Geometry: a row spans the list's width (LVIR_BOUNDS, and the rectangle an owner-drawn row
// gets); column 0 holds the small-icon list's picture (LVIR_ICON: 2 pixels in, as wide as
// the list's pictures; no width without a list) and its label after it (LVIR_LABEL, to the
// column's right edge); every other column is a cell exactly as wide as the column
// (LVM_GETSUBITEMRECT). LVM_HITTEST answers the row and part at a point of the list's client
// area (LVHT_ONITEMICON, LVHT_ONITEMLABEL; LVHT_NOWHERE on the header, below the rows and
// right of the last column; LVHT_ABOVE, LVHT_BELOW, LVHT_TOLEFT, LVHT_TORIGHT outside).
//
// The selection mark is the row the user last selected (a tap, an arrow key); the program's
// own state changes leave it, LVM_SETSELECTIONMARK sets it (answering the previous one) and
// it follows its row through inserts, deletes and LVM_SORTITEMS. LVM_SORTITEMS orders the
// rows by the program's comparison (called with two rows' item data and the sort parameter;
// negative puts the first before the second, equal rows keep their order); rows keep their
// texts, images, data and states, and nothing is told. LVM_FINDITEM looks from the row
// after wParam (-1: the first) for the item data (LVFI_PARAM) or the text of column 0
// (LVFI_STRING, without regard to case; LVFI_PARTIAL: its beginning), going round to the
// start with LVFI_WRAP; -1 when none.
//
// A cell set to LPSTR_TEXTCALLBACKW keeps no text: whenever it is drawn or read
// (LVM_GETITEMW, LVM_GETITEMTEXTW, LVM_FINDITEM, autosized columns) the parent is asked with
// LVN_GETDISPINFOW (item, sub-item, item data and a buffer); an answer whose mask carries
// LVIF_DI_SETITEM is kept as the cell's text from then on. Texts the program sets are never
// asked for.
//
// Scrolling: a report view shows rows from its top row (LVM_GETTOPINDEX) and scrolls by whole
// rows; LVM_GETCOUNTPERPAGE is the number of rows wholly shown below the header. While there
// are more rows than that, a scroll bar stands at the right edge (SM_CXVSCROLL wide, outside
// the rows and their hit test): its arrows scroll a row, its trough a page, its thumb is
// dragged. While the columns are wider than the rows' room, a horizontal bar (SM_CYHSCROLL
// high) stands along the bottom, and the view scrolls sideways by pixels, the header with the
// rows: its arrows move 8 pixels, its trough a page (the rows' width), its thumb is dragged;
// it goes when the columns fit again (a column narrowed, deleted, the list widened). Each bar
// takes its room from the other's, and the square in the corner where both stand takes no
// taps. Rectangles (LVM_GETITEMRECT, LVM_GETSUBITEMRECT) and LVM_HITTEST are in the client
// area as scrolled; LVM_GETORIGIN answers the view's point at the client area's top left
// (pixels scrolled sideways, the top row times the row height). GetScrollInfo, SetScrollInfo
// and GetScrollPos work on both bars (ranges: the columns' width in pixels and the rows).
// LVM_ENSUREVISIBLE scrolls the least that shows the row whole (lParam TRUE: a row
// shown in part is enough) and leaves the view where it is sideways; LVM_SCROLL scrolls
// sideways by wParam pixels and down by lParam pixels rounded to whole rows; WM_VSCROLL and
// WM_HSCROLL take the scroll bars' requests (SB_*). Arrows, Home, End, Page Up and Page Down
// move the focus and the selection, then scroll the least that shows the focus row; Page
// Down goes to the page's last row, or from there a page on (Page Up the same upwards).
//
// LVS_SORTASCENDING: every inserted row goes to its place by column 0's text without regard
// to case, after rows of equal text (the answer and LVN_INSERTITEM say where); a row whose
// column-0 text changes moves to its new place with the selection mark. Such a view refuses
// LPSTR_TEXTCALLBACKW in column 0 (-1 from LVM_INSERTITEMW, FALSE from LVM_SETITEM*).

#define WC_LISTVIEWW u"SysListView32"
#define LVS_REPORT 0x0001
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_SORTASCENDING 0x0010
#define LVS_OWNERDRAWFIXED 0x0400
#define LVS_NOCOLUMNHEADER 0x4000
#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_FULLROWSELECT 0x00000020
#define LVS_EX_ONECLICKACTIVATE 0x00000040

#define LVM_FIRST 0x1000
#define LVM_SETIMAGELIST (LVM_FIRST + 3)
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_HITTEST (LVM_FIRST + 18)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_SCROLL (LVM_FIRST + 20)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_GETORIGIN (LVM_FIRST + 41)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_SORTITEMS (LVM_FIRST + 48)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETSUBITEMRECT (LVM_FIRST + 56)
#define LVM_GETSELECTIONMARK (LVM_FIRST + 66)
#define LVM_SETSELECTIONMARK (LVM_FIRST + 67)
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
#define LVM_FINDITEMW (LVM_FIRST + 83)
#define LVM_GETCOLUMNW (LVM_FIRST + 95)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)

#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIF_DI_SETITEM 0x1000
#define LPSTR_TEXTCALLBACKW ((LPWSTR)(LONG_PTR)-1)
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCFMT_LEFT 0x0000
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)
#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define LVIR_BOUNDS 0
#define LVIR_ICON 1
#define LVIR_LABEL 2
#define LVIR_SELECTBOUNDS 3
#define LVHT_NOWHERE 0x0001
#define LVHT_ONITEMICON 0x0002
#define LVHT_ONITEMLABEL 0x0004
#define LVHT_ONITEMSTATEICON 0x0008
#define LVHT_ONITEM (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON)
#define LVHT_ABOVE 0x0008
#define LVHT_BELOW 0x0010
#define LVHT_TORIGHT 0x0020
#define LVHT_TOLEFT 0x0040
#define LVFI_PARAM 0x0001
#define LVFI_STRING 0x0002
#define LVFI_PARTIAL 0x0008
#define LVFI_WRAP 0x0020

#define LVN_FIRST (0U - 100U)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_INSERTITEM (LVN_FIRST - 2)
#define LVN_DELETEITEM (LVN_FIRST - 3)
#define LVN_DELETEALLITEMS (LVN_FIRST - 4)
#define LVN_COLUMNCLICK (LVN_FIRST - 8)
#define LVN_ITEMACTIVATE (LVN_FIRST - 14)
#define LVN_KEYDOWN (LVN_FIRST - 55)
#define LVN_GETDISPINFOW (LVN_FIRST - 77)

typedef struct tagLVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
} LVITEMW, *LPLVITEMW;

typedef struct tagLVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
} LVCOLUMNW, *LPLVCOLUMNW;

typedef struct tagNMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;

typedef struct tagNMITEMACTIVATE {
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

typedef struct tagLVDISPINFOW {
  NMHDR hdr;
  LVITEMW item;
} NMLVDISPINFOW, *LPNMLVDISPINFOW;

typedef struct tagLVHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
} LVHITTESTINFO, *LPLVHITTESTINFO;

typedef struct tagLVFINDINFOW {
  UINT flags;
  LPCWSTR psz;
  LPARAM lParam;
  POINT pt;
  UINT vkDirection;
} LVFINDINFOW, *LPLVFINDINFOW;

typedef int (*PFNLVCOMPARE)(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);

typedef struct tagLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
} NMLVKEYDOWN, *LPNMLVKEYDOWN;

#define WC_LISTVIEW WC_LISTVIEWW
#define LVITEM LVITEMW
#define LVCOLUMN LVCOLUMNW
#define LVFINDINFO LVFINDINFOW
#define NMLVDISPINFO NMLVDISPINFOW
#define LPSTR_TEXTCALLBACK LPSTR_TEXTCALLBACKW
#define LVN_GETDISPINFO LVN_GETDISPINFOW
#define LVM_FINDITEM LVM_FINDITEMW

KV_EXPORTS_END
