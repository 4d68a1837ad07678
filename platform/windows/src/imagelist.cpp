// Image lists (plat/commctrl.h): pictures of one size, kept as icons of their own.
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/commctrl.h"

namespace plat::win {
namespace {

struct ImageList {
  int cx = 0, cy = 0;
  std::vector<HICON> images;  // copies at cx x cy, owned by the list
};

struct Lists {
  std::mutex lock;
  std::unordered_map<uintptr_t, ImageList> table;
  uintptr_t next = 0x00300000;
};

Lists& lists() {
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
    if (it == l.table.end() || i < 0 || static_cast<size_t>(i) >= it->second.images.size()) return false;
    icon = it->second.images[static_cast<size_t>(i)];
  }
  return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL);
}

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
  list.images.reserve(static_cast<size_t>(cInitial));
  return reinterpret_cast<HIMAGELIST>(k);
}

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
    DestroyIcon(copy);
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  it->second.images.push_back(copy);
  return static_cast<int>(it->second.images.size() - 1);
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
    images = std::move(it->second.images);
    l.table.erase(it);
  }
  for (HICON i : images) DestroyIcon(i);
  return TRUE;
}
