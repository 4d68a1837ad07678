// The binaries' resources (registered at start-up from their compiled-in text form),
// LoadStringW, menus and FindResourceW.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/device.h"
#include "plat/elf_section.h"
#include "plat/metrics.h"
#include "plat/modules.h"
#include "plat/resources.h"
#include "plat/shellapi.h"

namespace plat::win {
namespace {

// One binary's resources as registered. The object is held by unique_ptr and nothing here removes
// it from the list, so its text, picture bytes and parsed set keep their addresses, and pointers
// handed out from them stay good after the registry lock is released.
struct Registered {
  std::filesystem::path binary;
  std::string text;
  // The pictures' bytes are copied: a module's own data goes when it is freed, while its
  // registration stays for the next load of the same binary.
  std::vector<std::vector<unsigned char>> imageBytes;
  std::vector<CompiledImage> images;    // pointing into imageBytes
  std::unique_ptr<ResourceSet> parsed;  // on first use
};

// The lock covers both the list and the first parse of an entry. Entries are only appended, so a
// search meets registrations in the order they were made.
struct Registry {
  std::mutex lock;
  std::vector<std::unique_ptr<Registered>> list;
};

// Allocated once and not freed, so no destructor runs at exit and the registry can still be used
// by code that runs during static destruction.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// Puts paths into one comparable form, with symlinks and dot segments resolved, because
// ResourcesOf matches binaries by path equality. If the path can't be resolved, the given path is
// used as it is.
std::filesystem::path Canonical(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p : c;
}

std::filesystem::path ProgramPath() {
  static const std::filesystem::path p = Canonical("/proc/self/exe");
  return p;
}

// Turns a module handle into the path form that RegisterResources stores. A null handle or the
// program's own handle gives the program. An empty path means the module could not be found, which
// ResourcesOf turns into a null result.
std::filesystem::path BinaryOf(HINSTANCE instance) {
  if (!instance || instance == GetModuleHandleW(nullptr)) return ProgramPath();
  WCHAR name[MAX_PATH];
  if (!GetModuleFileNameW(instance, name, MAX_PATH)) return {};
  auto host = plat::ResolveBinaryName(name);
  return host ? Canonical(*host) : std::filesystem::path();
}

// Accepts an integer packed into the pointer or a string of decimal digits. For "#102" the sign is
// dropped and v grows 1, 10, 102. For "12a" the loop stops with v at 12 and ok false, so the
// returned number counts only when ok is true. A null name passes as integer 0.
UINT IdOfName(LPCWSTR name, bool* ok) {
  *ok = true;
  if (IS_INTRESOURCE(name)) return static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
  // "#123" names an integer resource too.
  std::u16string s = name;
  if (!s.empty() && s[0] == u'#') s.erase(0, 1);
  UINT v = 0;
  if (s.empty()) *ok = false;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') {
      *ok = false;
      break;
    }
    v = v * 10 + static_cast<UINT>(c - u'0');
  }
  return v;
}

}  // namespace

// Records the resources without parsing them; ResourcesOf parses on first use. The anchor is an
// address inside the registering binary, and dladdr turns it into that binary's path.
bool RegisterResources(const void* anchor, const char* text, size_t size, const CompiledImage* images,
                       size_t imageCount) {
  Dl_info info{};
  std::filesystem::path binary;
  if (dladdr(anchor, &info) && info.dli_fname && *info.dli_fname) binary = Canonical(info.dli_fname);
  // The loader may report a name that isn't a usable path from the current directory, as can
  // happen for the main program. Such a registration is attributed to the program.
  if (binary.empty() || !std::filesystem::exists(binary)) binary = ProgramPath();
  auto r = std::make_unique<Registered>();
  r->binary = binary;
  r->text.assign(text, size);
  if (images) {
    r->imageBytes.reserve(imageCount);
    for (size_t i = 0; i < imageCount; ++i) {
      r->imageBytes.emplace_back(images[i].data, images[i].data + images[i].size);
      // The stored image points at the copy just made, not at the caller's bytes. Moving r into
      // the list later moves only the owning pointer, so these addresses stay valid.
      r->images.push_back(CompiledImage{images[i].icon, images[i].id, r->imageBytes.back().data(), images[i].size});
    }
  }
  auto& reg = registry();
  std::lock_guard<std::mutex> g(reg.lock);
  reg.list.push_back(std::move(r));
  return true;
}

// Unpacks the binary form and passes it on. The view needs to live only until RegisterResources
// returns, since text and pictures are copied there. A damaged pack registers nothing.
bool RegisterResourcePack(const void* anchor, const unsigned char* pack, size_t size) {
  ResourcePackView view;
  if (!ReadResourcePack(pack, size, &view)) {
    OutputDebugStringA("a compiled resource pack is damaged");
    return false;
  }
  return RegisterResources(anchor, view.text.data(), view.text.size(), view.images.data(), view.images.size());
}

// Finds a binary's set, parsing it under the lock so that two threads can't both build it. With
// two registrations for one path, the earlier one answers. The returned pointer is used by callers
// without the lock, which works because a parsed set is not replaced afterwards.
const ResourceSet* ResourcesOf(HINSTANCE instance) {
  auto binary = BinaryOf(instance);
  if (binary.empty()) return nullptr;
  auto& reg = registry();
  std::lock_guard<std::mutex> g(reg.lock);
  for (auto& r : reg.list) {
    if (r->binary != binary) continue;
    if (!r->parsed) {
      r->parsed = std::make_unique<ResourceSet>();
      std::string error;
      // A parse error is only logged. The set is kept with whatever was read, so later calls
      // neither parse again nor repeat the message.
      if (!ParseResources(r->text, r->parsed.get(), &error))
        OutputDebugStringA(("resources of " + binary.string() + ": " + error).c_str());
      // Pictures don't come from the text; they are added to the set here as views into
      // imageBytes, keyed by id in separate tables for icons and bitmaps.
      for (const auto& img : r->images) {
        std::string_view data(reinterpret_cast<const char*>(img.data), img.size);
        (img.icon ? r->parsed->iconPng : r->parsed->bitmapPng)[img.id] = data;
      }
    }
    return r->parsed.get();
  }
  return nullptr;
}

const DialogTemplate* FindDialogTemplate(HINSTANCE instance, LPCWSTR name) {
  bool ok;
  UINT id = IdOfName(name, &ok);
  const ResourceSet* set = ResourcesOf(instance);
  if (!set || !ok) {
    // A binary without resources and a binary without this dialog give different errors. A name
    // that is no number counts as the second case.
    SetLastError(set ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  auto it = set->dialogs.find(id);
  if (it == set->dialogs.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return &it->second;
}

// ---- Menus ------------------------------------------------------------------------------------

struct MenuItem {
  std::u16string text;
  UINT_PTR id = 0;  // command id, or the sub-menu's handle value for a pop-up
  UINT flags = 0;
  ULONG_PTR data = 0;  // owner-drawn items: the value given in place of the text
};

// A live menu. The table holds it by shared_ptr, so a reference to it survives a rehash when
// sub-menus are added.
struct Menu {
  // Also the key under which the table holds this menu.
  DWORD handle = 0;
  bool popup = false;
  std::vector<MenuItem> items;
};

namespace {

// The lock guards the table and the items of the menus in it. Functions ending in Locked expect
// the caller to hold it. It is not recursive, so they must not call the public menu functions,
// which take it themselves.
struct Menus {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<Menu>> table;
  DWORD next = 1;
};

Menus& menus() {
  static Menus* m = new Menus();
  return *m;
}

// A menu handle is a table key dressed as a pointer, not an address, so it must be looked up and
// not dereferenced. MV is the reverse and keeps the low 32 bits.
HMENU MH(DWORD v) { return reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(v)); }
DWORD MV(HMENU h) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(h)); }

std::shared_ptr<Menu> NewMenuLocked(bool popup) {
  auto& m = menus();
  auto menu = std::make_shared<Menu>();
  // The first menu gets 0x00200004, the next 0x00200008. The counter isn't wound back when a menu
  // is destroyed, so a stale handle fails the lookup instead of soon naming a new menu.
  menu->handle = 0x00200000u + 4 * m.next++;
  menu->popup = popup;
  m.table[menu->handle] = menu;
  return menu;
}

std::shared_ptr<Menu> FindMenuLocked(HMENU h) {
  auto& m = menus();
  auto it = m.table.find(MV(h));
  return it == m.table.end() ? nullptr : it->second;
}

// Copies a template into live menus, depth first. For a pop-up item the sub-menu is created and
// filled first, then its handle replaces the template's id, which is how the other functions reach
// it.
void BuildLocked(Menu& menu, const MenuTemplate& t) {
  for (auto& i : t.items) {
    MenuItem item{i.text, i.id, i.flags};
    if (i.flags & MF_POPUP) {
      auto sub = NewMenuLocked(true);
      BuildLocked(*sub, i);
      item.id = sub->handle;
    }
    menu.items.push_back(item);
  }
}

// The item by command (searching pop-ups too) or by position.
MenuItem* ItemLocked(HMENU h, UINT which, UINT flags) {
  auto menu = FindMenuLocked(h);
  if (!menu) return nullptr;
  // An index at or past the end gives null. Positions count within this one menu, with no descent
  // into pop-ups.
  if (flags & MF_BYPOSITION) return which < menu->items.size() ? &menu->items[which] : nullptr;
  // Searches depth first in item order and returns the first match. Pop-ups are entered but not
  // matched themselves, since their id is a handle that could equal a command number. The result
  // points into a menu's vector, so it is valid only while the lock is held and that vector is
  // unchanged.
  for (auto& i : menu->items) {
    if (i.flags & MF_POPUP) {
      if (auto* x = ItemLocked(MH(static_cast<DWORD>(i.id)), which, flags)) return x;
    } else if (!(i.flags & MF_SEPARATOR) && i.id == which) {
      return &i;
    }
  }
  return nullptr;
}

// Destroys a menu and the pop-ups below it. The entry is erased before the descent, so a menu
// reached a second time is simply not found and the recursion ends. The local shared_ptr keeps the
// items alive while they are walked.
void DestroyLocked(DWORD h) {
  auto& m = menus();
  auto it = m.table.find(h);
  if (it == m.table.end()) return;
  auto menu = it->second;
  m.table.erase(it);
  for (auto& i : menu->items)
    if (i.flags & MF_POPUP) DestroyLocked(static_cast<DWORD>(i.id));
}

}  // namespace

// Gives the caller a copy, which can be read without the lock and doesn't follow later changes.
// For an unknown handle the output vector is left as it was.
bool MenuItems(HMENU menu, std::vector<MenuItemInfo>* items) {
  std::lock_guard<std::mutex> g(menus().lock);
  auto m = FindMenuLocked(menu);
  if (!m) return false;
  items->clear();
  for (auto& i : m->items) items->push_back(MenuItemInfo{i.text, i.id, i.flags, i.data});
  return true;
}

}  // namespace plat::win

using namespace plat::win;

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const ResourceSet* set = ResourcesOf(hInstance);
  const std::u16string* text = nullptr;
  if (set) {
    auto it = set->strings.find(uID);
    if (it != set->strings.end()) text = &it->second;
  }
  // With size 0, lpBuffer is really the address of a pointer. It receives the string's place in
  // the parsed set, which the caller must neither write to nor free, and the full length is
  // returned.
  if (cchBufferMax == 0) {
    if (!text) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return 0;
    }
    *reinterpret_cast<LPCWSTR*>(lpBuffer) = text->c_str();
    return static_cast<int>(text->size());
  }
  // Must precede the conversion to size_t below, where a negative size would become a huge one.
  if (cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Emptied before the missing-string check, so a caller that ignores the return value reads an
  // empty string.
  lpBuffer[0] = 0;
  if (!text) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // One unit is kept for the terminator. "Hello" into a buffer of 4 gives n = 3, stores "Hel" and
  // a zero, and returns 3. A buffer of 1 receives just the terminator.
  size_t n = std::min<size_t>(text->size(), static_cast<size_t>(cchBufferMax - 1));
  std::memcpy(lpBuffer, text->data(), n * 2);
  lpBuffer[n] = 0;
  return static_cast<int>(n);
}

HRSRC FindResourceW(HINSTANCE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  const ResourceSet* set = ResourcesOf(hModule);
  bool ok;
  UINT id = IdOfName(lpName, &ok);
  // typeKnown records whether the binary has resources of the requested type at all; it only
  // decides which error is reported when the lookup fails.
  bool found = false, typeKnown = false;
  if (set && IS_INTRESOURCE(lpType)) {
    if (lpType == RT_DIALOG) typeKnown = !set->dialogs.empty(), found = set->dialogs.count(id) > 0;
    if (lpType == RT_MENU) typeKnown = !set->menus.empty(), found = set->menus.count(id) > 0;
    if (lpType == RT_ICON || lpType == RT_GROUP_ICON)
      typeKnown = !set->iconPng.empty(), found = set->iconPng.count(id) > 0;
    if (lpType == RT_BITMAP) typeKnown = !set->bitmapPng.empty(), found = set->bitmapPng.count(id) > 0;
    // For strings the id is a block number, not a string id. String 100 is in block 100 / 16 + 1 =
    // 7, so block 7 is found when at least one string from 96 to 111 exists.
    if (lpType == RT_STRING) {
      // String resources come in blocks of 16 (block = id / 16 + 1).
      typeKnown = !set->strings.empty();
      for (auto& [sid, s] : set->strings)
        if (sid / 16 + 1 == id) found = true;
    }
  }
  found = found && ok;  // a text name that is no number names nothing here
  if (!found) {
    SetLastError(typeKnown ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  // The result encodes type and id and points at nothing. Dialog 102 gives 5 << 16 | 102, that is
  // 0x00050066.
  return reinterpret_cast<HRSRC>(static_cast<ULONG_PTR>((reinterpret_cast<ULONG_PTR>(lpType) << 16) | id));
}

// ---- Icons and bitmaps ------------------------------------------------------------------------

HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  if (fuLoad & LR_LOADFROMFILE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (type != IMAGE_BITMAP && type != IMAGE_ICON) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool icon = type == IMAGE_ICON;
  // FindResourceW tells a missing name from a type the binary has none of.
  if (!FindResourceW(hInst, name, icon ? RT_ICON : RT_BITMAP)) return nullptr;
  bool ok;
  // ok needs no check here, because FindResourceW fails for names that aren't numbers. Its success
  // also means that the set is not null and that at() will find the id.
  UINT id = IdOfName(name, &ok);
  const ResourceSet* set = ResourcesOf(hInst);
  std::string_view png = (icon ? set->iconPng : set->bitmapPng).at(id);
  HANDLE h = nullptr;
  if (icon) {
    // Only dimensions given as 0 are replaced by the system size, each on its own. Without this
    // flag, zeros go on to IconFromPng unchanged. Bitmaps ignore cx and cy.
    if (fuLoad & LR_DEFAULTSIZE) {
      if (cx == 0) cx = GetSystemMetrics(SM_CXICON);
      if (cy == 0) cy = GetSystemMetrics(SM_CYICON);
    }
    h = reinterpret_cast<HANDLE>(IconFromPng(png, cx, cy));
  } else {
    h = reinterpret_cast<HANDLE>(BitmapFromPng(png));
  }
  if (!h) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return h;
}

HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  return reinterpret_cast<HICON>(LoadImageW(hInstance, lpIconName, IMAGE_ICON, 0, 0, 0));
}

HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
  return reinterpret_cast<HBITMAP>(LoadImageW(hInstance, lpBitmapName, IMAGE_BITMAP, 0, 0, 0));
}

// Builds a fresh menu tree on each call, so changes to one loaded menu reach neither the template
// nor other copies. The registry lock is already released when the menu lock is taken, so the two
// are not nested.
HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName) {
  const ResourceSet* set = ResourcesOf(hInstance);
  bool ok;
  UINT id = IdOfName(lpMenuName, &ok);
  if (!set || !ok || !set->menus.count(id)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(menus().lock);
  auto menu = NewMenuLocked(false);
  BuildLocked(*menu, set->menus.at(id));
  return MH(menu->handle);
}

HMENU CreateMenu() {
  std::lock_guard<std::mutex> g(menus().lock);
  return MH(NewMenuLocked(false)->handle);
}

HMENU CreatePopupMenu() {
  std::lock_guard<std::mutex> g(menus().lock);
  return MH(NewMenuLocked(true)->handle);
}

BOOL DestroyMenu(HMENU hMenu) {
  std::lock_guard<std::mutex> g(menus().lock);
  // Checked here because DestroyLocked ignores unknown handles silently and could not report the
  // error.
  if (!FindMenuLocked(hMenu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  DestroyLocked(MV(hMenu));
  return TRUE;
}

HMENU GetSubMenu(HMENU hMenu, int nPos) {
  std::lock_guard<std::mutex> g(menus().lock);
  auto menu = FindMenuLocked(hMenu);
  // The sign is tested before the cast, since a negative position would turn into a large index.
  if (!menu || nPos < 0 || static_cast<size_t>(nPos) >= menu->items.size()) return nullptr;
  auto& i = menu->items[static_cast<size_t>(nPos)];
  return (i.flags & MF_POPUP) ? MH(static_cast<DWORD>(i.id)) : nullptr;
}

int GetMenuItemCount(HMENU hMenu) {
  std::lock_guard<std::mutex> g(menus().lock);
  auto menu = FindMenuLocked(hMenu);
  if (!menu) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return -1;
  }
  return static_cast<int>(menu->items.size());
}

UINT GetMenuItemID(HMENU hMenu, int nPos) {
  std::lock_guard<std::mutex> g(menus().lock);
  auto menu = FindMenuLocked(hMenu);
  if (!menu || nPos < 0 || static_cast<size_t>(nPos) >= menu->items.size()) return static_cast<UINT>(-1);
  auto& i = menu->items[static_cast<size_t>(nPos)];
  // Pop-ups have no command, and their stored id is a handle, so -1 is returned. Separators give
  // 0.
  if (i.flags & MF_POPUP) return static_cast<UINT>(-1);
  return (i.flags & MF_SEPARATOR) ? 0 : static_cast<UINT>(i.id);
}

// Inserts before the item named by uPosition. For a pop-up, uIDNewItem is the sub-menu's handle
// and is stored as the id.
BOOL InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  std::lock_guard<std::mutex> g(menus().lock);
  auto menu = FindMenuLocked(hMenu);
  if (!menu) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // Owner-drawn items keep lpNewItem as a plain value, because it need not point to a string;
  // separators drop it. MF_BYPOSITION says how to read uPosition and isn't part of the item's
  // state.
  MenuItem item{(uFlags & (MF_SEPARATOR | MF_OWNERDRAW)) ? std::u16string() : Text(lpNewItem), uIDNewItem,
                uFlags & ~MF_BYPOSITION, (uFlags & MF_OWNERDRAW) ? reinterpret_cast<ULONG_PTR>(lpNewItem) : 0};
  // The end is the default place. It stays in force for position -1 and when no item directly in
  // this menu has the given command. Positions past the end are cut to it.
  size_t at = menu->items.size();
  if (uPosition != static_cast<UINT>(-1)) {
    if (uFlags & MF_BYPOSITION) {
      at = std::min<size_t>(uPosition, at);
    } else {
      for (size_t k = 0; k < menu->items.size(); ++k)
        if (menu->items[k].id == uPosition && !(menu->items[k].flags & MF_POPUP)) at = k;
    }
  }
  menu->items.insert(menu->items.begin() + static_cast<long>(at), item);
  return TRUE;
}

BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  return InsertMenuW(hMenu, static_cast<UINT>(-1), uFlags | MF_BYPOSITION, uIDNewItem, lpNewItem);
}

// Overwrites the item in place, so its position is kept. Text and data are both reset, which
// leaves nothing over when an item changes between text and owner-drawn.
BOOL ModifyMenuW(HMENU hMnu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  std::lock_guard<std::mutex> g(menus().lock);
  MenuItem* i = ItemLocked(hMnu, uPosition, uFlags);
  if (!i) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  i->flags = uFlags & ~MF_BYPOSITION;
  i->id = uIDNewItem;
  i->text = (uFlags & (MF_SEPARATOR | MF_OWNERDRAW)) ? std::u16string() : Text(lpNewItem);
  i->data = (uFlags & MF_OWNERDRAW) ? reinterpret_cast<ULONG_PTR>(lpNewItem) : 0;
  return TRUE;
}

// Only detaches the item. A pop-up's sub-menu stays in the table and its handle still works;
// DeleteMenu is the call that destroys it too. By command, only this menu's own items are searched
// and pop-ups don't match.
BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags) {
  std::lock_guard<std::mutex> g(menus().lock);
  auto menu = FindMenuLocked(hMenu);
  if (!menu) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  for (size_t k = 0; k < menu->items.size(); ++k) {
    bool hit = (uFlags & MF_BYPOSITION) ? k == uPosition
                                        : (menu->items[k].id == uPosition && !(menu->items[k].flags & MF_POPUP));
    if (hit) {
      menu->items.erase(menu->items.begin() + static_cast<long>(k));
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_MENU_HANDLE);
  return FALSE;
}

BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags) {
  // The sub-menu's handle has to be fetched first, because it is lost once the item is gone. By
  // command there is none to fetch, as RemoveMenu doesn't match pop-ups that way. The lock isn't
  // held here, since the calls take it themselves.
  HMENU sub = (uFlags & MF_BYPOSITION) ? GetSubMenu(hMenu, static_cast<int>(uPosition)) : nullptr;
  if (!RemoveMenu(hMenu, uPosition, uFlags)) return FALSE;
  if (sub) DestroyMenu(sub);
  return TRUE;
}

// uEnable carries both the new state and the way to read the id. MF_ENABLED is 0, so passing it
// clears both bits. The previous bits are returned, or -1 when there is no such item.
UINT EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
  std::lock_guard<std::mutex> g(menus().lock);
  MenuItem* i = ItemLocked(hMenu, uIDEnableItem, uEnable);
  if (!i) return static_cast<UINT>(-1);
  UINT old = i->flags & (MF_GRAYED | MF_DISABLED);
  i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
  return old;
}

DWORD CheckMenuItem(HMENU hmenu, UINT uIDCheckItem, UINT uCheck) {
  std::lock_guard<std::mutex> g(menus().lock);
  MenuItem* i = ItemLocked(hmenu, uIDCheckItem, uCheck);
  if (!i) return static_cast<DWORD>(-1);
  DWORD old = i->flags & MF_CHECKED;
  // Only the check bit changes. MF_UNCHECKED is 0, so it clears the mark.
  i->flags = (i->flags & ~MF_CHECKED) | (uCheck & MF_CHECKED);
  return old;
}

UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags) {
  std::lock_guard<std::mutex> g(menus().lock);
  MenuItem* i = ItemLocked(hMenu, uId, uFlags);
  return i ? i->flags : static_cast<UINT>(-1);
}

int GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags) {
  std::lock_guard<std::mutex> g(menus().lock);
  MenuItem* i = ItemLocked(hMenu, uIDItem, flags);
  if (!i) return 0;
  // Without a usable buffer the call reports the full length, so a caller can size one with room
  // for the terminator. Otherwise the text is cut to cchMax - 1 units, as in LoadStringW.
  if (!lpString || cchMax <= 0) return static_cast<int>(i->text.size());
  size_t n = std::min<size_t>(i->text.size(), static_cast<size_t>(cchMax - 1));
  std::memcpy(lpString, i->text.data(), n * 2);
  lpString[n] = 0;
  return static_cast<int>(n);
}

// ---- Icons of other binaries ------------------------------------------------------------------

namespace {

// The largest resource section read from a file.
constexpr size_t kMaxResourceSection = 64u << 20;

}  // namespace

// Reads icons from the file's resource section and not from the registry, so the binary need not
// have registered anything in this process.
UINT ExtractIconExW(LPCWSTR lpszFile, int nIconIndex, HICON* phiconLarge, HICON* phiconSmall, UINT nIcons) {
  if (lpszFile == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto host = plat::ResolveBinaryName(lpszFile);
  if (!host) return 0;  // the last error says why
  auto section = plat::ReadElfSection(*host, plat::win::kResourcePackSection, kMaxResourceSection);
  // The file's icons: each pack's in the order of their ids.
  std::vector<std::pair<UINT, std::string_view>> icons;
  if (section) {
    size_t at = 0;
    // The section may hold several packs end to end, and view.size leads to the next. Reading
    // stops at the first pack that can't be read, while icons already collected are kept.
    while (at < section->size()) {
      plat::win::ResourcePackView view;
      if (!plat::win::ReadResourcePack(section->data() + at, section->size() - at, &view)) break;
      for (const auto& img : view.images)
        if (img.icon) icons.emplace_back(img.id, std::string_view(reinterpret_cast<const char*>(img.data), img.size));
      at += view.size;
    }
  }
  // Index -1 asks for the count only when neither array is given. With an array, -1 falls through
  // and means the icon whose id is 1.
  if (nIconIndex == -1 && phiconLarge == nullptr && phiconSmall == nullptr) return static_cast<UINT>(icons.size());

  std::vector<std::string_view> chosen;
  if (nIconIndex < 0) {
    // A negative index names an id: -5 selects icon 5. Widening to 64 bits first lets the smallest
    // int be negated without overflow.
    const auto id = static_cast<UINT>(-static_cast<int64_t>(nIconIndex));
    for (const auto& [iconId, png] : icons)
      if (iconId == id) {
        chosen.push_back(png);
        break;
      }
    if (nIcons > 1) nIcons = 1;
  } else {
    // A non-negative index is a position in the collected list. With 4 icons, index 2 and nIcons
    // 3, positions 2 and 3 are chosen, and only the first two slots of the output arrays are
    // written.
    for (size_t i = static_cast<size_t>(nIconIndex); i < icons.size() && chosen.size() < nIcons; ++i)
      chosen.push_back(icons[i].second);
  }
  if (chosen.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  UINT extracted = 0;
  for (size_t i = 0; i < chosen.size(); ++i) {
    // Counts icons, not handles: a picture made in both sizes adds 1, and so does one where only a
    // single size succeeded.
    bool any = false;
    if (phiconLarge) {
      phiconLarge[i] = IconFromPng(chosen[i], GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
      any = any || phiconLarge[i] != nullptr;
    }
    if (phiconSmall) {
      phiconSmall[i] = IconFromPng(chosen[i], GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
      any = any || phiconSmall[i] != nullptr;
    }
    if (any) ++extracted;
  }
  return extracted;
}
