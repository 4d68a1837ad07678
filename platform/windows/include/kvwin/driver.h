// The test driver: reads the windows of this process and works them as a person would.
//
// Actions go through the window's thread as input (posted mouse and keyboard messages that
// the program's own loop takes and dispatches, through any subclass procedures), and each
// action returns once every other window thread of the process waits again with nothing to
// do. Reads are sent to the window's thread and answered there. The device clock moves only
// with AdvanceClock, which stops at each timer due on the way, so every tick is delivered.
// Call the driver from a thread that does not run the windows being driven.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "plat/commctrl.h"
#include "plat/dialogs.h"
#include "plat/windows.h"

namespace kvwin {

// A list view's row: every column's text (as a person sees it: callback texts asked of the
// program), its picture, item data and state.
struct ListRow {
  std::vector<std::u16string> cells;
  int image = 0;
  LPARAM data = 0;
  UINT state = 0;  // LVIS_*
};

// A tree view's item, in the order of the tree (each item, then its children).
struct TreeItem {
  HTREEITEM handle = nullptr;
  std::u16string text;
  int depth = 0;  // 0: a top-level item
  bool expanded = false;
  bool selected = false;
  bool shown = false;  // every item above it is expanded
  bool hasChildren = false;
  int image = 0;
  int selectedImage = 0;
  LPARAM data = 0;
};

struct ControlInfo {
  std::u16string cls;
  std::u16string text;     // the window's text
  std::u16string display;  // what a person sees (password characters for a password edit)
  int id = 0;
  DWORD style = 0;
  bool visible = false;
  bool enabled = false;
  bool focused = false;
  UINT check = 0;                     // buttons
  std::vector<std::u16string> items;  // list boxes, combo boxes, tabs, list view rows (first column), tree items
  int current = -1;                   // their current item (tab controls: the current tab)
  std::vector<ListRow> rows;          // list views
  std::vector<TreeItem> tree;         // tree views (items and current: their texts, the selected one)
  RECT rect{};                        // on the screen
};

// Waits until every window thread of the process but the caller's waits with nothing to
// do; false after a real-time safety cap (a program stuck outside its loop).
KV_EXPORT bool WaitIdle();
// Whether every window thread of the process but the caller's waits with nothing to do now
// (no wait): a test that moves the clock itself polls it, so that a program thread inside a
// call that needs device time gets it.
KV_EXPORT bool Idle();

// Top-level windows of this process, oldest first; only visible ones unless `all`.
KV_EXPORT std::vector<HWND> TopLevelWindows(bool all = false);
// The newest visible top-level window with this title, or NULL.
KV_EXPORT HWND FindTopLevel(const std::u16string& title);
KV_EXPORT std::vector<HWND> Children(HWND parent);
KV_EXPORT ControlInfo Read(HWND h);
KV_EXPORT HWND Focus();

// Pointer: a tap (button down and up) at the centre of the window.
KV_EXPORT void Click(HWND h);
// The deepest visible window at a point of a top-level window's client area (the
// top-level window itself when no child is there; NULL outside it), and a tap there.
// While a window of the process holds the capture (an open pop-up menu, a button held
// down), the pointer's messages at any point, inside `top` or outside it, go to that window
// in its own coordinates, as the platform gives them: a tap outside an open menu closes it.
KV_EXPORT HWND ChildAt(HWND top, POINT pt);
KV_EXPORT void TapAt(HWND top, POINT pt);
// Two taps at a point, the second within the double-tap time and distance: the second
// press is WM_LBUTTONDBLCLK for a window whose class asks for double clicks (CS_DBLCLKS),
// WM_LBUTTONDOWN for others, then WM_LBUTTONUP. SecondTapAt is that second tap alone (the
// live window sends it when a person's second click comes in time).
KV_EXPORT void DoubleTapAt(HWND top, POINT pt);
KV_EXPORT void SecondTapAt(HWND top, POINT pt);
// The stylus put down at a point of a top-level window's client area, moved to another and
// lifted there (a scroll bar's thumb dragged): the window under `from` gets every message.
KV_EXPORT void Drag(HWND top, POINT from, POINT to);
// A list box's item tapped (and tapped again, for a double tap); a combo box's list
// dropped and one of its items picked.
KV_EXPORT void Select(HWND list, int index, bool doubleTap = false);
KV_EXPORT void Choose(HWND combo, int index);
// A list view's row tapped (twice for a double tap; a row scrolled out of view is scrolled
// into it first), or a column's header tapped.
KV_EXPORT void SelectRow(HWND view, int row, bool doubleTap = false);
KV_EXPORT void ClickColumn(HWND view, int column);
// A tab of a tab control tapped.
KV_EXPORT void SelectTab(HWND tab, int index);
// A tree view's item (one that is shown) tapped on its text (twice for a double tap), held
// there (TapAndHold's answer), or its expand button tapped; the first item with a text.
KV_EXPORT void TapTreeItem(HWND tree, HTREEITEM item, bool doubleTap = false);
KV_EXPORT bool HoldTreeItem(HWND tree, HTREEITEM item);
KV_EXPORT void TapTreeButton(HWND tree, HTREEITEM item);
KV_EXPORT HTREEITEM FindTreeItem(HWND tree, const std::u16string& text);

// The context-menu request of a tap and hold on a window: WM_CONTEXTMENU with the window
// and its centre on the screen (windows that do not handle it pass it to their parent).
KV_EXPORT void ContextMenu(HWND h);
// The same request at a point of a top-level window (client coordinates): WM_CONTEXTMENU to
// the window under the point, with the point on the screen (the live window's right button).
KV_EXPORT void ContextMenuAt(HWND top, POINT pt);
// A tap and hold at a point of a top-level window: the button goes down as in TapAt and
// stays down; a program that asks the shell's gesture recogniser while it handles the
// button-down (SHRecognizeGesture) hears the context-menu gesture, which takes the button-up
// as on the device; otherwise the button comes up and it was a tap. True when the gesture was
// taken.
KV_EXPORT bool TapAndHold(HWND top, POINT pt);

// A window's caption buttons: the close button of a WS_SYSMENU window sends it WM_CLOSE, the
// shell's Done button ("ok", left of the close button, while SHDoneButton or SHInitDialog
// shows it) sends WM_COMMAND IDOK as TapDoneButton does, the help button of a
// WS_EX_CONTEXTHELP window sends it WM_HELP (a HELPINFO of the window). They are drawn at the
// right end of the window's caption: the caption bar above a top-level window with a caption
// (snapshots and live windows), or, for a window whose caption bar would reach into the task
// bar (a full-screen window), the task bar while the window is in front (kvwin/shell.h). The
// tap reaches the window's own thread; a disabled window ignores it. TapCaptionButton is false
// when the window has no such button; TapCaption taps a point of the caption (device pixels
// from its top left, SM_CYCAPTION high) and is false when no button is there. While a pop-up
// menu of the process is open, a tap anywhere on a caption bar closes the menu and does
// nothing else, as a tap outside the menu does below the bar. CaptionButtonRect answers where
// a button lies in the caption (false when there is none).
enum class CaptionButton { Close, Help, Done };
KV_EXPORT bool HasCaptionButton(HWND top, CaptionButton which);
KV_EXPORT bool CaptionButtonRect(HWND top, CaptionButton which, RECT* rect);
KV_EXPORT bool TapCaptionButton(HWND top, CaptionButton which);
KV_EXPORT bool TapCaption(HWND top, POINT pt);

// The input panel while it is on (SIPINFO, SipShowIM, SHSipPreference): its keys as it shows
// them (each key's name: the character it types without Shift, or "Backspace", "Enter",
// "Shift", "Space"; its label, what it types now; where it lies on the screen), and a tap at
// a point of the screen on it: the key there goes to the focus of the process's window in
// front as a keyboard's key does (a character as KeyStroke with its virtual key, Backspace and
// Enter as Key), with Shift applied when the panel's Shift was tapped before (it then lets
// go). False when the panel is off or no key is there.
struct InputPanelKey {
  std::u16string name;
  std::u16string label;
  RECT rect{};
};
KV_EXPORT std::vector<InputPanelKey> InputPanelKeys();
KV_EXPORT bool TapInputPanel(POINT screen);

// Pop-up menus: the open one (or NULL), its items' texts and ids, a tap on an item (false
// when no menu is open or the item cannot be picked), and a tap outside it.
KV_EXPORT HWND MenuWindow();
KV_EXPORT std::vector<std::pair<std::u16string, UINT>> MenuItemsShown();
// The open menu's items with their states, in order (separators with an empty text and id 0),
// and where each shows in the menu window's client area (a tap there lands on it).
struct MenuItemState {
  std::u16string text;
  UINT id = 0;
  bool separator = false;
  bool checked = false;
  bool grayed = false;
  RECT rect{};
};
KV_EXPORT std::vector<MenuItemState> MenuItemStates();
KV_EXPORT bool ChooseMenuItem(UINT id);
KV_EXPORT void CancelMenu();

// Keyboard, to the window with the focus: a key pressed and released; Shift held for the
// key when `shift`.
KV_EXPORT void Key(int vk, bool shift = false);
// Characters typed into the focus window (each as its WM_CHAR).
KV_EXPORT void Type(const std::u16string& text);
// A key of a keyboard pressed and released: WM_KEYDOWN with the virtual key (none for 0, a
// character without a key of its own), the characters the key makes as WM_CHAR (each one
// UTF-16 unit), WM_KEYUP; the modifiers (MOD_SHIFT, MOD_CONTROL) held meanwhile. A hot key of
// the device registered for the combination takes it instead (as KeyWith).
KV_EXPORT void KeyStroke(int vk, const std::u16string& chars, UINT modifiers = 0);
// The text put on the clipboard and pasted into the focus window with Ctrl+V.
KV_EXPORT void Paste(const std::u16string& text);
// The beeps made so far (MessageBeep's types).
KV_EXPORT std::vector<UINT> Beeps();

// Alt held with a letter (WM_SYSCHAR).
KV_EXPORT void AltKey(char16_t letter);
// A key pressed with modifiers held (MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN): a hot key of
// the device registered for that combination takes it (WM_HOTKEY to its window, in whichever
// process; true), else it goes to the focus window as Key does (false). Key and AltKey check
// the hot keys the same way.
KV_EXPORT bool KeyWith(UINT modifiers, int vk);

// The save-file dialog: the open one (or NULL); answered with a name typed into it (OK), or
// cancelled.
KV_EXPORT HWND SaveDialogWindow();
KV_EXPORT bool AnswerSaveDialog(const std::u16string& name);
KV_EXPORT bool CancelSaveDialog();

// The open-file dialog: the open one (or NULL); answered with a name typed into it (OK, which
// a refusal box may follow), or cancelled.
KV_EXPORT HWND OpenDialogWindow();
KV_EXPORT bool AnswerOpenDialog(const std::u16string& name);
KV_EXPORT bool CancelOpenDialog();

// The cursor the process shows (NULL while its display count is below 0).
KV_EXPORT HCURSOR ShownCursor();

// Message boxes: the newest visible one, its text, and answering it with a button.
KV_EXPORT HWND MessageBoxWindow();
KV_EXPORT std::u16string MessageBoxText(HWND box);
KV_EXPORT bool AnswerMessageBox(int buttonId);

// Seeing the windows. Render paints a top-level window and everything in it at `scale`
// (1: the device's pixels; 3: three image pixels to a device pixel) on the window's own
// thread and answers the picture of its client area; Snapshot writes the same as a PNG
// file, with the caption bar above it for a window with a caption (false when the window
// is unknown or the file cannot be written).
struct KV_EXPORT Image {
  int width = 0;  // image pixels
  int height = 0;
  int scale = 1;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, row after row
  // The colour (as RGB()) at the device pixel (x, y) of the client area: the middle of
  // the image pixels that show it.
  COLORREF Pixel(int x, int y) const;
};
KV_EXPORT Image Render(HWND top, int scale = 1);
// What a snapshot shows: the screen as a person sees it around the window (the task bar
// across the top with the device's icons, the process's visible windows where they lie with
// their caption bars, its menu bars along the bottom, its input panel while it is on; the
// screen's size at `scale`), or the window alone with its caption bar above it.
enum class SnapshotView { Screen, Window };
KV_EXPORT bool Snapshot(HWND top, int scale, const std::string& path, SnapshotView view = SnapshotView::Screen);
// The screen around a top-level window of this process as Snapshot's Screen view draws it
// (Image::Pixel takes screen coordinates).
KV_EXPORT Image RenderScreen(HWND top, int scale = 1);
// The PNG file of an opaque picture (0x00RRGGBB words, rows `stride` bytes apart) as
// snapshots write it, into *out; false for a picture without pixels.
KV_EXPORT bool EncodePng(const uint32_t* pixels, int width, int height, int stride, std::vector<unsigned char>* out);

// The top-level windows of every process of the device, and a snapshot asked of a window
// of any process: the window's own loop writes the PNG to the file answered (under the
// device's run/snapshots folder, named after the window, scale and request number), or
// "" when the request could not be posted. The file appears once written whole.
struct DeviceWindow {
  HWND hwnd = nullptr;
  DWORD pid = 0;
  std::u16string title;
  std::u16string cls;
  bool visible = false;
};
KV_EXPORT std::vector<DeviceWindow> DeviceWindows();
KV_EXPORT std::string RequestSnapshot(HWND top, int scale, long request, SnapshotView view = SnapshotView::Screen);

// The shell: the device's icons in the task bar (every process's), a tap on one (its
// callback message with WM_LBUTTONDOWN, then WM_LBUTTONUP, to its owner in whichever process;
// false for no such icon), and a tap on a window's Done button (false when the window shows
// none).
struct TrayIcon {
  HWND owner = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  HICON icon = nullptr;  // the handle its owner gave, when the owner is this process
  std::u16string tip;
  DWORD pid = 0;               // the owner's process
  std::vector<DWORD> picture;  // 16 x 16 premultiplied ARGB, row by row; empty without one
};
KV_EXPORT std::vector<TrayIcon> TrayIcons();
KV_EXPORT bool TapTrayIcon(HWND owner, UINT id);
KV_EXPORT bool TapDoneButton(HWND h);

// Live windows: one X11 window per visible top-level window of this process on the display
// given (NULL: $DISPLAY), drawn at `scale` and kept up to date by a presenter thread; a
// tap (left button) in one is TapAt, the right button is ContextMenu, keys are Key, Type
// and AltKey, so people and tests work the programs through the same actions. The display
// is opened with the cookie the Xauthority file `authority` holds for it (NULL: the user's
// own, $XAUTHORITY or ~/.Xauthority) and used only when its server admits nobody else
// (kvwin/xauth.h). False, with the reason in *error when given, when the display cannot be
// opened so or the presenter runs already. LiveWindowOf answers the X window that shows a
// top-level window once it has been drawn (0 before).
KV_EXPORT bool StartLiveWindows(const char* display, int scale = 1, const char* authority = nullptr,
                                std::string* error = nullptr);
KV_EXPORT void StopLiveWindows();
KV_EXPORT unsigned long LiveWindowOf(HWND top);
// Waits until the live windows show what the programs had drawn when it was called (the
// presenter has been through a whole round of input and pictures since); false after
// timeoutMs of real time or without live windows.
KV_EXPORT bool WaitLiveWindowsDrawn(int timeoutMs = 5000);

// Ends the calling thread's message queue and windows at once (tests call it before their
// temporary device goes away).
KV_EXPORT void EndThreadWindows();

// Moves the (virtual) device clock forward, stopping at every timer due on the way and
// letting the programs handle it; each step waits first for the device's threads to rest
// (plat::kernel::WaitForDeviceRest, at most a second of real time).
KV_EXPORT void AdvanceClock(DWORD ms);

}  // namespace kvwin
