// Image lists (plat/commctrl.h): pictures of one size, kept as icons of their own.
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/commctrl.h"
#include "plat/gdi.h"
#include "plat/resources.h"

namespace plat::win {
namespace {

// Keeps image lists in one process-wide table, where a handle is just the table's key and not a
// pointer. Pictures come in as icons sized for the list, either copied from an icon or cut from a
// bitmap, and are then owned by the list until it is destroyed. Each function looks its handle up
// under the table's lock; drawing, copying and destroying icons happen with the lock released, so
// code that adds pictures looks the list up a second time before storing them.
struct ImageList {
  int cx = 0, cy = 0;
  std::vector<HICON> images;  // copies at cx x cy, owned by the list
};

struct Lists {
  std::mutex lock;
  std::unordered_map<uintptr_t, ImageList> table;
  // Key of the next list. It only moves up, in steps of 4 (0x00300000, then 0x00300004), so a
  // destroyed list's handle is not handed out again and a null handle matches no entry.
  uintptr_t next = 0x00300000;
};

Lists& lists() {
  // Allocated once and not deleted, so the table stays usable while other static objects are
  // destroyed at exit.
  static Lists* l = new Lists();
  return *l;
}

uintptr_t Key(HIMAGELIST h) { return reinterpret_cast<uintptr_t>(h); }

}  // namespace

bool DrawListImage(HIMAGELIST himl, int i, HDC hdc, int x, int y) {
  HICON icon = nullptr;
  {
    auto& l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    auto it = l.table.find(Key(himl));
    // The end test must come first, since the later ones read through the iterator. With 3 images,
    // indexes 0 to 2 pass.
    if (it == l.table.end() || i < 0 || static_cast<size_t>(i) >= it->second.images.size()) return false;
    icon = it->second.images[static_cast<size_t>(i)];
  }
  return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL);
}

bool DrawListImageStyled(HIMAGELIST himl, int i, HDC hdc, int x, int y, UINT style) {
  HICON icon = nullptr;
  {
    auto& l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    auto it = l.table.find(Key(himl));
    if (it == l.table.end() || i < 0 || static_cast<size_t>(i) >= it->second.images.size()) return false;
    icon = it->second.images[static_cast<size_t>(i)];
  }
  // The 50 flag wins when both blend flags are set; with neither, the amount is 0.0. Other style
  // bits have no effect here.
  double amount = (style & ILD_BLEND50) ? 0.5 : (style & ILD_BLEND25) ? 0.25 : 0.0;
  return DrawIconBlend(hdc, x, y, icon, GetSysColor(COLOR_HIGHLIGHT), amount);
}

// Returns false for an unknown handle and leaves cx and cy unset, so callers must check the result
// before using them.
bool ListImageSize(HIMAGELIST himl, int* cx, int* cy) {
  auto& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  auto it = l.table.find(Key(himl));
  if (it == l.table.end()) return false;
  *cx = it->second.cx;
  *cy = it->second.cy;
  return true;
}

}  // namespace plat::win

using namespace plat::win;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow) {
  (void)flags, (void)cGrow;
  // Sides of 1 to 256 are accepted.
  if (cx <= 0 || cy <= 0 || cx > 256 || cy > 256 || cInitial < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  uintptr_t k = l.next;
  l.next += 4;
  ImageList& list = l.table[k];
  list.cx = cx;
  list.cy = cy;
  // Reserves room only: the count stays 0 and the first picture added gets index 0.
  list.images.reserve(static_cast<size_t>(cInitial));
  return reinterpret_cast<HIMAGELIST>(k);
}

// The caller keeps hicon; the list stores its own copy.
int ImageList_AddIcon(HIMAGELIST himl, HICON hicon) {
  int cx, cy;
  if (!ListImageSize(himl, &cx, &cy)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  HICON copy = CopyIconSized(hicon, cx, cy);
  if (!copy) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  auto& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  auto it = l.table.find(Key(himl));
  if (it == l.table.end()) {  // destroyed meanwhile
    // No list owns the copy yet, so it has to be freed here.
    DestroyIcon(copy);
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  it->second.images.push_back(copy);
  return static_cast<int>(it->second.images.size() - 1);
}

namespace {

// Adds icons the list takes over; the index of the first, or -1 when the list is gone.
int AddOwned(HIMAGELIST himl, const std::vector<HICON>& icons) {
  auto& l = lists();
  std::unique_lock<std::mutex> g(l.lock);
  auto it = l.table.find(Key(himl));
  if (it == l.table.end()) {
    // The icons are owned here even on failure, so they are destroyed, after the lock is released.
    // The error is set last so that those calls cannot replace it.
    g.unlock();
    for (HICON i : icons) DestroyIcon(i);
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  // Taken before the insert: a list of 5 given 3 icons returns 5, and they become 5 to 7.
  int first = static_cast<int>(it->second.images.size());
  it->second.images.insert(it->second.images.end(), icons.begin(), icons.end());
  return first;
}

}  // namespace

int ImageList_Add(HIMAGELIST himl, HBITMAP hbmImage, HBITMAP hbmMask) {
  int cx, cy;
  if (!ListImageSize(himl, &cx, &cy)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  std::vector<HICON> icons;
  if (!IconsFromStrip(hbmImage, hbmMask, false, 0, cx, cy, &icons)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (icons.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // No cleanup is needed after this call, because AddOwned frees the icons itself if the list has
  // gone.
  return AddOwned(himl, icons);
}

HIMAGELIST ImageList_LoadImageW(HINSTANCE hi, LPCWSTR lpbmp, int cx, int cGrow, COLORREF crMask, UINT uType,
                                UINT uFlags) {
  (void)uFlags;
  if (uType != IMAGE_BITMAP) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto bmp = reinterpret_cast<HBITMAP>(LoadImageW(hi, lpbmp, IMAGE_BITMAP, 0, 0, 0));
  // Leaves whatever error LoadImageW set.
  if (!bmp) return nullptr;
  BITMAP bm{};
  GetObjectW(bmp, sizeof bm, &bm);
  // The bitmap's height becomes the picture height, so one taller than 256 makes the creation
  // fail. The 4 is only reserved room.
  HIMAGELIST list = cx > 0 ? ImageList_Create(cx, bm.bmHeight, ILC_MASK | ILC_COLOR, 4, cGrow) : nullptr;
  std::vector<HICON> icons;
  if (!list || !IconsFromStrip(bmp, nullptr, crMask != CLR_NONE, crMask, cx, bm.bmHeight, &icons) || icons.empty()) {
    // One exit for every failure after loading; the error is set last, replacing any set by the
    // calls before it.
    if (list) ImageList_Destroy(list);
    DeleteObject(bmp);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DeleteObject(bmp);
  AddOwned(list, icons);
  return list;
}

BOOL ImageList_Draw(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, UINT fStyle) {
  if (!DrawListImageStyled(himl, i, hdcDst, x, y, fStyle)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST himl) {
  auto& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  auto it = l.table.find(Key(himl));
  return it == l.table.end() ? 0 : static_cast<int>(it->second.images.size());
}

BOOL ImageList_Destroy(HIMAGELIST himl) {
  std::vector<HICON> images;
  {
    auto& l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    auto it = l.table.find(Key(himl));
    if (it == l.table.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Moving the icons out and erasing the entry under one lock means only one caller gets to free
    // them; a second destroy finds no entry and fails.
    images = std::move(it->second.images);
    l.table.erase(it);
  }
  for (HICON i : images) DestroyIcon(i);
  return TRUE;
}
