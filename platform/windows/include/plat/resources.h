// Resources: string tables, menus and dialog templates of a program or module.
//
// A binary's resources are written in a text file (NAME.kvrc, format below) in the
// program's folder. The build checks it with the tool kvrc and compiles it into the binary
// (cmake: kv_resources(target FILE)); at start-up the binary registers it, and the calls
// below find it by the binary's instance handle (NULL: the program).
//
// Format (one statement a line, '#' starts a comment, texts in double quotes with \" \\ \n
// \r \t escapes, numbers decimal or 0x hexadecimal, styles as NAME | NAME | number with
// NOT NAME to remove a default):
//
//   STRINGTABLE
//     48 "WYSAPI Error"
//   END
//   MENU 119
//     POPUP "WLAN Management"
//       MENUITEM "&Connect" 40006 [GRAYED] [CHECKED]
//       MENUITEM SEPARATOR
//     END
//   END
//   DIALOG 101 x y width height
//     CAPTION "Config Editor"
//     STYLE WS_POPUP | WS_CAPTION
//     EXSTYLE 0
//     FONT 8 "Tahoma"
//     PUSHBUTTON "Find WLANs" 1001 x y w h [style] [exstyle]
//     DEFPUSHBUTTON, CHECKBOX (auto), RADIOBUTTON (auto), GROUPBOX, LTEXT, CTEXT, RTEXT:
//       as PUSHBUTTON
//     EDITTEXT 1003 x y w h [style] [exstyle]      (also COMBOBOX, LISTBOX)
//     CONTROL "text" id "class" style x y w h [exstyle]
//   END
//   ICON 120 "profile.png"
//   BITMAP 103 "banner.png"
//
// ICON and BITMAP name PNG files in the resource file's folder; kvrc compiles their contents
// into the binary (a missing file fails the build). Icons keep the PNG's transparency as
// their mask; bitmaps are drawn opaque.
//
// Dialog units are pixels (the dialog base units are 4 by 8). Every control gets
// WS_CHILD | WS_VISIBLE; the keywords add the usual defaults (PUSHBUTTON: BS_PUSHBUTTON |
// WS_TABSTOP, EDITTEXT: ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, ...).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plat/windows.h"

KV_EXPORTS_BEGIN

#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)

// Menus.
#define MF_BYCOMMAND 0x00000000
#define MF_STRING 0x00000000
#define MF_ENABLED 0x00000000
#define MF_UNCHECKED 0x00000000
#define MF_GRAYED 0x00000001
#define MF_DISABLED 0x00000002
#define MF_CHECKED 0x00000008
#define MF_POPUP 0x00000010
#define MF_OWNERDRAW 0x00000100
#define MF_SEPARATOR 0x00000800
#define MF_BYPOSITION 0x00000400

// The text of string uID copied into lpBuffer (cut to cchBufferMax - 1 units and ended by a
// NUL). Answers the length copied, or 0 when there is no such string (the buffer then holds
// an empty text). cchBufferMax 0 answers a pointer to the read-only text in *lpBuffer, and
// its length.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

// Menus: a menu bar or pop-up made from a MENU resource, or built at run time.
HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName);
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU hMenu);
HMENU GetSubMenu(HMENU hMenu, int nPos);
int GetMenuItemCount(HMENU hMenu);
UINT GetMenuItemID(HMENU hMenu, int nPos);
BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
BOOL InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
BOOL ModifyMenuW(HMENU hMnu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
// Answer the item's previous state (MF_GRAYED / MF_CHECKED), or -1 when there is no item.
UINT EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
DWORD CheckMenuItem(HMENU hmenu, UINT uIDCheckItem, UINT uCheck);
UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
int GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags);

// Pop-up menus: the menu opens at (x, y) as a top-level window of class "Menu" owned by
// hWnd (which gets WM_INITMENUPOPUP first, unless TPM_NONOTIFY) and runs a loop of its own
// that goes on handling every message of the thread. A picked command is posted to hWnd as
// WM_COMMAND (LOWORD the id, HIWORD 0, lParam 0) and the call answers TRUE; with
// TPM_RETURNCMD the call answers the id instead and posts nothing. Cancelled (Esc,
// WM_CANCELMODE): 0.
#define TPM_LEFTALIGN 0x0000
#define TPM_CENTERALIGN 0x0004
#define TPM_RIGHTALIGN 0x0008
#define TPM_TOPALIGN 0x0000
#define TPM_VCENTERALIGN 0x0010
#define TPM_BOTTOMALIGN 0x0020
#define TPM_NONOTIFY 0x0080
#define TPM_RETURNCMD 0x0100

typedef struct tagTPMPARAMS {
  UINT cbSize;
  RECT rcExclude;
} TPMPARAMS, *LPTPMPARAMS;

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect);
BOOL TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS lptpm);

// The resource's presence: a handle for a known name and type, else NULL with
// ERROR_RESOURCE_NAME_NOT_FOUND (ERROR_RESOURCE_TYPE_NOT_FOUND for a type the binary has
// none of).
HRSRC FindResourceW(HINSTANCE hModule, LPCWSTR lpName, LPCWSTR lpType);

// Icons and bitmaps from the ICON and BITMAP resources. Missing: NULL with
// ERROR_RESOURCE_NAME_NOT_FOUND (ERROR_RESOURCE_TYPE_NOT_FOUND when the binary has no
// resource of the kind). An icon keeps its picture's size unless LoadImageW asks for cx x cy
// (0 with LR_DEFAULTSIZE: SM_CXICON x SM_CYICON); the picture is stretched to it. Icons are
// released with DestroyIcon, bitmaps with DeleteObject; both draw with plat/gdi.h
// (DrawIcon/DrawIconEx, a memory context and BitBlt). LoadImageW reads resources only
// (LR_LOADFROMFILE: ERROR_NOT_SUPPORTED).
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define LR_DEFAULTCOLOR 0x0000
#define LR_LOADFROMFILE 0x0010
#define LR_DEFAULTSIZE 0x0040
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName);

#define LoadString LoadStringW
#define LoadIcon LoadIconW
#define LoadBitmap LoadBitmapW
#define LoadImage LoadImageW
#define LoadMenu LoadMenuW
#define AppendMenu AppendMenuW
#define ModifyMenu ModifyMenuW
#define FindResource FindResourceW

namespace plat::win {

struct DialogItemTemplate {
  std::u16string cls;  // "BUTTON", "EDIT", "STATIC", "COMBOBOX", "LISTBOX" or a registered class
  std::u16string text;
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogTemplate {
  std::u16string caption;
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  int pointSize = 0;
  std::u16string font;
  std::vector<DialogItemTemplate> items;
};

struct MenuTemplate {
  std::u16string text;
  UINT id = 0;
  UINT flags = 0;                   // MF_GRAYED, MF_CHECKED, MF_SEPARATOR, MF_POPUP
  std::vector<MenuTemplate> items;  // a pop-up's items
};

// One binary's resources.
struct ResourceSet {
  std::map<UINT, std::u16string> strings;
  std::map<UINT, MenuTemplate> menus;
  std::map<UINT, DialogTemplate> dialogs;
  std::map<UINT, std::string> icons;  // the PNG files named, as written
  std::map<UINT, std::string> bitmaps;
  std::map<UINT, std::string_view> iconPng;  // their contents, compiled into the binary
  std::map<UINT, std::string_view> bitmapPng;
};

// One image compiled into a binary (the generated code lists them).
struct CompiledImage {
  bool icon;  // ICON, else BITMAP
  UINT id;
  const unsigned char* data;
  size_t size;
};

// Parses the text form. False with *error ("line N: ...") when it is not well formed.
bool ParseResources(const std::string& text, ResourceSet* out, std::string* error);

// Registers the resources of the binary that holds `anchor`.
bool RegisterResources(const void* anchor, const char* text, size_t size, const CompiledImage* images = nullptr,
                       size_t imageCount = 0);

// A compiled resource file as kvrc lays it out in the binary's section kResourcePackSection,
// where other programs read it from the file (ExtractIconExW). Little-endian: "KVRC", u32
// total size (a multiple of 8), u32 text size, u32 image count; the text; per image u32 kind
// (1 icon, 2 bitmap), u32 id, u32 size and the PNG bytes; the text and each image padded to 4
// bytes, the pack to 8. The packs of several files follow one another in the section.
inline constexpr char kResourcePackSection[] = "kvrc_pack";
inline constexpr size_t kResourcePackHeader = 16;

struct ResourcePackView {
  std::string_view text;
  std::vector<CompiledImage> images;  // pointing into the pack
  size_t size = 0;                    // the whole pack with its padding
};

// Reads the pack at the start of data. False when it is not a whole, well-formed pack.
bool ReadResourcePack(const unsigned char* data, size_t size, ResourcePackView* out);
// Lays the pack out (kvrc). Images with kind and data as in CompiledImage.
std::string WriteResourcePack(std::string_view text, const std::vector<CompiledImage>& images);

// Registers the pack of the binary that holds `anchor` (the generated code calls it).
bool RegisterResourcePack(const void* anchor, const unsigned char* pack, size_t size);

// The resources of a binary by its instance handle (NULL: the program), or nullptr.
const ResourceSet* ResourcesOf(HINSTANCE instance);

// A dialog template by name (an integer resource id or a text that is one), or nullptr.
const DialogTemplate* FindDialogTemplate(HINSTANCE instance, LPCWSTR name);

// Creates a modal or modeless dialog from a template in memory.
INT_PTR DialogBoxTemplate(HINSTANCE instance, const DialogTemplate& tmpl, HWND owner,
                          INT_PTR (*proc)(HWND, UINT, WPARAM, LPARAM), LPARAM param);
HWND CreateDialogTemplate(HINSTANCE instance, const DialogTemplate& tmpl, HWND owner,
                          INT_PTR (*proc)(HWND, UINT, WPARAM, LPARAM), LPARAM param);

}  // namespace plat::win

KV_EXPORTS_END
