// The drawing side of the window system: frames (the images top-level windows paint into),
// painting a window tree, and the helpers the built-in controls draw with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plat/commctrl.h"
#include "plat/gdi.h"

typedef struct _cairo cairo_t;

namespace plat::win {

// A frame's pixels: premultiplied ARGB words, row after row (stride in words).
struct FrameImage {
  int width = 0;  // device pixels
  int height = 0;
  int scale = 1;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// Paints the top-level window and every visible window in it into its frame at `scale`
// (on the window's own thread): each window gets WM_ERASEBKGND and WM_PAINT, parents before
// children. False for an unknown window.
bool PaintTree(HWND top, int scale);
// The frame's pixels as painted last (empty for a window never painted with PaintTree).
FrameImage CopyFrame(HWND top);
// The frame with the caption bar above it (as snapshots write it); empty without a frame.
FrameImage CopyCaptionedFrame(HWND top);
// Writes the frame as PNG, with a caption bar above it for windows with WS_CAPTION. False
// when it cannot be written.
bool WriteFramePng(HWND top, const std::string& path);
// The caption bar that snapshots and live windows draw above a top-level window with
// WS_CAPTION (SM_CYCAPTION high): its title, and at its right end the buttons the window has,
// the close button (WS_SYSMENU) rightmost, then the help button (WS_EX_CONTEXTHELP). A tap
// on a button reaches the window's thread as kCaptionTap (wParam the button), which sends
// WM_CLOSE or WM_HELP; a disabled window ignores it.
constexpr int kCaptionClose = 1;
constexpr int kCaptionHelp = 2;
constexpr int kCaptionDone = 3;  // the shell's Done button ("ok"), left of the close button
constexpr LONG kCaptionButtonMargin = 2;
constexpr UINT kCaptionTap = WM_USER + 0x3F13;
struct CaptionButton {
  int kind;
  RECT rect;  // device pixels from the caption bar's top left
};
bool HasCaptionBar(HWND top);
std::vector<CaptionButton> CaptionButtonsOf(HWND top);
// Draws the bar into cr (device pixels, scaled by the caller) across `width` pixels.
void DrawCaptionBar(cairo_t* cr, HWND top, int width);
LRESULT HandleCaptionTap(HWND h, WPARAM kind);
// Drops the frame of a destroyed window.
void DropFrame(HWND top);
// Whether a window's painting lands anywhere (its top-level window has a frame).
bool HasFrame(HWND h);

// The private message that asks a top-level window's thread to paint its tree (wParam the
// scale) and, with lParam non-zero, to copy the picture out or write a snapshot (lParam: a
// PaintRequest* when sent in-process; for a post from another process, lParam is a request
// number and the file is SnapshotPath(window, scale, number)). Painting and copying happen
// in one go on the window's thread, so requests at different scales never mix.
struct PaintRequest {
  const std::string* path = nullptr;  // write the PNG here
  FrameImage* image = nullptr;        // copy the picture here
  bool caption = false;               // the picture with the caption bar above it
  bool screen = false;                // the whole screen around the window (ComposeScreen)
};
// A snapshot request from another process carries this bit with the scale in wParam for a
// picture of the window alone (without it: the screen).
constexpr WPARAM kSnapshotWindowOnly = 0x100;

// The screen (screen.cpp). A top-level window's picture (its caption bar, then its client
// area) lies at the window's left and PictureTop: its caption bar's top, never above the
// screen's (a window whose caption bar would lie above the screen shows it at the top, the
// client area below it); the window's rectangle and the bar's height come with it.
LONG PictureTop(HWND top, RECT* rect, int* bar);
// The screen as a person sees it around this process's windows, at `scale`: the task bar's
// strip with the device's icons, the process's visible top-level windows (oldest first,
// those kept on top last) with their caption bars, the input panel while it is on. Called on
// a window thread: each window is painted by its own thread.
FrameImage ComposeScreen(int scale);
bool WriteScreenPng(int scale, const std::string& path);
// The input panel drawn into its rectangle (device pixels), and whether this process's panel
// is on (with its rectangle).
void DrawInputPanel(cairo_t* cr, const RECT& r);
bool InputPanelShown(RECT* rect);
// The largest scale a picture is made at.
constexpr int kMaxPictureScale = 8;
constexpr UINT kPaintTreeMessage = WM_USER + 0x3F10;
constexpr UINT kSnapshotRequest = WM_USER + 0x3F11;
std::string SnapshotPath(HWND top, int scale, LPARAM request);
LRESULT HandlePaintRequest(HWND h, UINT msg, WPARAM wp, LPARAM lp);

// Helpers the built-in controls paint with (paint.cpp).
struct Painter {
  explicit Painter(HWND hwnd);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  HWND h;
  PAINTSTRUCT ps{};
  HDC dc = nullptr;
  RECT rc{};
  bool drawn = false;  // the painting lands in a frame (otherwise only messages matter)
};
// Asks the parent for the control's colours (msg WM_CTLCOLOR*), with the system colours as
// the defaults; answers the background brush.
HBRUSH CtlColor(HWND h, HDC dc, UINT msg, int bkIndex, int textIndex);
void FillColor(HDC dc, const RECT& r, COLORREF c);
void FrameColor(HDC dc, const RECT& r, COLORREF c, int width = 1);
void DrawLabel(HDC dc, const std::u16string& text, RECT r, UINT format, COLORREF color);
// A filled disc (radio buttons).
void DrawDisc(HDC dc, double cx, double cy, double radius, COLORREF color);
// The highlight of a selected row.
void DrawRowText(HDC dc, const std::u16string& text, RECT r, bool selected);

// Scroll bars of the controls that draw their own (scrollbar.cpp). A bar's parts: the
// arrows' boxes at both ends (`less` towards the first row or column), the trough between
// them and the thumb in it, for a range of `total` with `page` shown from `pos`.
struct BarParts {
  RECT bar, less, more, thumb;
};
BarParts VerticalBar(const RECT& bar, int total, int page, int pos);
BarParts HorizontalBar(const RECT& bar, int total, int page, int pos);
// A trough with the thumb, and an arrow in a box at each end.
void PaintBar(HDC dc, const BarParts& b, bool sideways);
// What a tap at p on the bar asks: SB_LINEUP or SB_LINEDOWN at the arrows (also left and
// right), SB_PAGEUP or SB_PAGEDOWN in the trough, SB_THUMBTRACK on the thumb.
int BarHit(const BarParts& b, POINT p, bool sideways);
// The position a thumb dragged to `at` (held `grip` pixels into it) stands for, 0 to maxPos.
int DraggedPosition(const BarParts& b, int grip, int at, int maxPos, bool sideways);

// Painting the built-in controls, from their WM_PAINT.
void PaintButton(HWND h);
void PaintStatic(HWND h);
// A single-line edit shows its text from *first on, which the painting moves to keep the
// caret in view.
void PaintEdit(HWND h, const std::u16string& display, size_t caret, size_t anchor, size_t* first);
// The text of an edit starts this many pixels in from its left edge.
constexpr LONG kEditInset = 3;
// Where a tap at pt (client coordinates) puts the caret in an edit showing `display` from its
// character `first`: the character boundary nearest to the tap (the end of the text when the
// tap falls beyond it); a multi-line edit, which draws its caret after its text, the end.
size_t EditCharAt(HWND h, const std::u16string& display, size_t first, POINT pt);
void PaintComboBox(HWND h);

// The owner's answer to WM_MEASUREITEM for an item (itemHeight; 0 when not answered).
UINT MeasureItem(HWND owner, UINT ctlType, UINT ctlId, UINT itemId, ULONG_PTR data, UINT* width);

// Images made from PNG files (the resources' ICON and BITMAP): a bitmap at the file's size,
// an icon at cx x cy (0: the file's size); nullptr when the data is not a PNG.
HBITMAP BitmapFromPng(std::string_view png);
HICON IconFromPng(std::string_view png, int cx, int cy);
// A new icon with the picture of `icon` at cx x cy; nullptr for a bad icon or size.
HICON CopyIconSized(HICON icon, int cx, int cy);
bool IconSize(HICON icon, int* cx, int* cy);
// An icon's picture at cx x cy as premultiplied ARGB words, row by row, and back.
bool IconPixels(HICON icon, int cx, int cy, DWORD* out);
HICON IconFromPixels(const DWORD* pixels, int cx, int cy);
// The picture of a message box's icon kind (MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION,
// MB_ICONASTERISK), 32 x 32, made once for the process and never destroyed.
HICON MessageBoxIcon(UINT mbIcon);
// Icons of cx x cy cut side by side from a bitmap strip (the strip's height beyond cy is
// left out). Transparent are the pixels that the mask bitmap has light, or, with useColour,
// those of maskColour (CLR_DEFAULT: the colour of the strip's top left pixel). False for a
// bad bitmap or size.
bool IconsFromStrip(HBITMAP image, HBITMAP mask, bool useColour, COLORREF maskColour, int cx, int cy,
                    std::vector<HICON>* out);
// The icon drawn through its mask at (x, y), then the colour laid over its pixels at
// `amount` (0 to 1).
bool DrawIconBlend(HDC hdc, int x, int y, HICON icon, COLORREF colour, double amount);
// An image list's picture i drawn at (x, y), and the list's picture size (false: no such
// list or picture).
bool DrawListImage(HIMAGELIST himl, int i, HDC hdc, int x, int y);
// The same with ImageList_Draw's styles (ILD_SELECTED, ILD_FOCUS).
bool DrawListImageStyled(HIMAGELIST himl, int i, HDC hdc, int x, int y, UINT style);
bool ListImageSize(HIMAGELIST himl, int* cx, int* cy);

}  // namespace plat::win
