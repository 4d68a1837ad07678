// Drawing: device contexts, pens, brushes, fonts, text, lines, rectangles, bitmaps and the
// system colours, drawn with cairo (text with Pango).
//
// Model. Every top-level window has a frame: an image the window and its children paint
// into, at the frame's scale (1 for the device's own pixels; 3 for a snapshot at 3x). A
// window's device context (BeginPaint, GetDC) draws into its top-level window's frame at
// the window's place, clipped to the window and its ancestors; coordinates are the
// window's client coordinates in device pixels, whatever the scale. A memory device
// context (CreateCompatibleDC) draws into the bitmap selected into it, at the scale of the
// device context it was made compatible with.
//
// Fonts: every face name is drawn with the device's one font family (device setting
// "FontFamily", default "DejaVu Sans Condensed"), so text looks the same on every machine
// that has that font. A font's height follows the platform: negative lfHeight is the character
// height in pixels, positive the cell height, 0 the default (11 pixels).
//
// Handles: GDI objects and device contexts are small values from tables of this process.
// A brush may also be a system colour index plus one (COLOR_WINDOW + 1), as the platform
// allows for FillRect and class backgrounds.
#pragma once

#include <cstddef>

#include "plat/windows.h"

KV_EXPORTS_BEGIN

// ---- Records -------------------------------------------------------------------------------

#define LF_FACESIZE 32

typedef struct tagLOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *PLOGFONTW, *LPLOGFONTW;
static_assert(sizeof(LOGFONTW) == 92);
static_assert(offsetof(LOGFONTW, lfFaceName) == 28);

typedef struct tagTEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICW, *PTEXTMETRICW, *LPTEXTMETRICW;
static_assert(sizeof(TEXTMETRICW) == 60);
static_assert(offsetof(TEXTMETRICW, tmFirstChar) == 44);

typedef struct tagLOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
} LOGPEN, *PLOGPEN, *LPLOGPEN;
static_assert(sizeof(LOGPEN) == 16);

typedef struct tagLOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
} LOGBRUSH, *PLOGBRUSH, *LPLOGBRUSH;
static_assert(sizeof(LOGBRUSH) == 16);

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;
static_assert(sizeof(BITMAP) == 32);
static_assert(offsetof(BITMAP, bmBits) == 24);

typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *PPAINTSTRUCT, *LPPAINTSTRUCT;
static_assert(sizeof(PAINTSTRUCT) == 72);
static_assert(offsetof(PAINTSTRUCT, rcPaint) == 12);

// Owner draw: WM_MEASUREITEM asks the owner for an item's height (menus: also its width),
// WM_DRAWITEM asks it to draw the item into hDC within rcItem.
typedef struct tagDRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
} DRAWITEMSTRUCT, *PDRAWITEMSTRUCT, *LPDRAWITEMSTRUCT;
static_assert(sizeof(DRAWITEMSTRUCT) == 64);
static_assert(offsetof(DRAWITEMSTRUCT, hwndItem) == 24);
static_assert(offsetof(DRAWITEMSTRUCT, rcItem) == 40);

typedef struct tagMEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
} MEASUREITEMSTRUCT, *PMEASUREITEMSTRUCT, *LPMEASUREITEMSTRUCT;
static_assert(sizeof(MEASUREITEMSTRUCT) == 32);
static_assert(offsetof(MEASUREITEMSTRUCT, itemData) == 24);

#define ODT_MENU 1
#define ODT_LISTBOX 2
#define ODT_COMBOBOX 3
#define ODT_BUTTON 4
#define ODT_STATIC 5
#define ODT_LISTVIEW 102

#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004

#define ODS_SELECTED 0x0001
#define ODS_GRAYED 0x0002
#define ODS_DISABLED 0x0004
#define ODS_CHECKED 0x0008
#define ODS_FOCUS 0x0010

// ---- Constants -----------------------------------------------------------------------------

#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_NULL 5

#define BS_SOLID 0
#define BS_NULL 1
#define BS_PATTERN 3

#define TRANSPARENT 1
#define OPAQUE 2

#define FW_NORMAL 400
#define FW_BOLD 700

// GetObjectW's kinds of object (the bmType of a bitmap is 0).
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_FONT 6
#define OBJ_BITMAP 7

// DrawTextW
#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_END_ELLIPSIS 0x00008000

// ExtTextOutW
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004

// BitBlt
#define SRCCOPY 0x00CC0020
#define PATCOPY 0x00F00021
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062

// GetDeviceCaps
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define NUMCOLORS 24
#define LOGPIXELSX 88
#define LOGPIXELSY 90

// System colours (the handheld's index flag may be or-ed in).
#define SYS_COLOR_INDEX_FLAG 0x40000000
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_STATIC 25
#define COLOR_STATICTEXT 26
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT

#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

#define CLR_INVALID 0xFFFFFFFF

// ---- Device contexts -----------------------------------------------------------------------

// The window's device context for WM_PAINT; EndPaint releases it and marks the window
// painted. Outside a snapshot the frame is the window's own at its present scale.
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
// A device context of the window's client area (NULL: the screen, a context that measures
// and draws nowhere); ReleaseDC gives it back (1, or 0 for an unknown one).
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
// A memory device context with a 1x1 bitmap selected (NULL: compatible with the screen).
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
// A bitmap of cx x cy device pixels, black, at hdc's scale.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);

// Stock objects: shared by every context, never deleted (DeleteObject answers TRUE and does
// nothing). A context starts with WHITE_BRUSH and BLACK_PEN selected. HOLLOW_BRUSH
// (NULL_BRUSH) fills nothing, so a class may name it as a background that leaves what is
// below; NULL_PEN draws no outline. NULL for any other index.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
HGDIOBJ GetStockObject(int i);

// Objects.
HPEN CreatePen(int iStyle, int cWidth, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// A brush that tiles the bitmap (copied when the brush is made). The bitmap's top left pixel
// lies at the context's brush origin (SetBrushOrgEx; (0, 0) at first), in the context's
// device pixels; the previous origin goes to *lppt when given.
HBRUSH CreatePatternBrush(HBITMAP hbm);
BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
HFONT CreateFontIndirectW(const LOGFONTW* lplf);
// Selects a pen, brush, font or bitmap (memory contexts only) and answers the one it
// replaces; NULL for a bad object or context.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
// Deletes an object; an object still selected into a context lives on until it leaves it.
BOOL DeleteObject(HGDIOBJ ho);
// Writes a LOGPEN, LOGBRUSH, LOGFONTW or BITMAP (at most c bytes); answers the bytes
// written, or the size needed when pv is NULL; 0 for a bad object.
int GetObjectW(HGDIOBJ h, int c, LPVOID pv);

// State.
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);

// Text.
BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm);
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);
// Draws text in the rectangle (formats DT_*; '&' marks a mnemonic unless DT_NOPREFIX);
// answers the text's height. DT_CALCRECT only measures: it sets the rectangle's right and
// bottom. cchText -1: the text up to its NUL.
int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);
// The text with its top left at (x, y); ETO_OPAQUE fills lprect with the background colour
// first, ETO_CLIPPED clips to it. lpDx is not supported (must be NULL).
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c, const INT* lpDx);

// Lines and shapes: the pen draws lines and outlines, the brush fills. Shapes cover the
// pixels from (left, top) up to but not including (right, bottom); with NULL_PEN (no
// outline) they are one pixel narrower and lower, as on the platform.
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL LineTo(HDC hdc, int x, int y);
BOOL Polyline(HDC hdc, const POINT* apt, int cpt);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
// A rectangle with rounded corners: each corner is a quarter of an ellipse `width` wide and
// `height` high (at most the rectangle's own size).
BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height);
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
// The dotted focus rectangle (drawn by inverting, so drawing it twice removes it).
BOOL DrawFocusRect(HDC hDC, const RECT* lprc);
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);

// Icons (LoadIconW, LoadImageW; plat/resources.h): drawn through their mask at (x, y), at
// their own size (DrawIcon, DrawIconEx with cx, cy 0) or stretched to cx x cy. DrawIconEx
// fills the rectangle with hbrFlickerFreeDraw first when one is given; DI_IMAGE draws the
// picture without the mask, DI_MASK the mask alone (black where the icon is).
#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
#define DI_NORMAL 0x0003
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT istepIfAniCur,
                HBRUSH hbrFlickerFreeDraw, UINT diFlags);
BOOL DestroyIcon(HICON hIcon);

// System colours: the handheld's standard scheme.
DWORD GetSysColor(int nIndex);
// A brush of the colour that needs no deleting (deleting it does nothing).
HBRUSH GetSysColorBrush(int nIndex);

#define CreateFontIndirect CreateFontIndirectW
#define GetObject GetObjectW
#define DrawText DrawTextW
#define ExtTextOut ExtTextOutW
#define GetTextExtentPoint32 GetTextExtentPoint32W
#define GetTextMetrics GetTextMetricsW

KV_EXPORTS_END
