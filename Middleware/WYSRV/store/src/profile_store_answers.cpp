// The database stamp and the answers built from the profile list.
#include <algorithm>
#include <cstring>
#include <vector>

#include "plat/byteorder.h"
#include "store_internal.h"
#include "wys/guid_text.h"
#include "wys/profile_store.h"
#include "wys/store_log.h"

namespace wys {
namespace {

// Fixed-size UTF-16 text copied as little-endian bytes, the last unit forced to 0.
template <size_t N>
void PutText(BYTE* at, const WCHAR (&text)[N]) {
  // Writes 2 * N bytes whatever the text's length. For N = 4, units 0 to 2 land at bytes 0 to 5
  // and bytes 6 and 7 are zero, so the reader finds a terminator even if the field was full.
  for (size_t i = 0; i < N; ++i) plat::StoreLe16(at + 2 * i, i + 1 < N ? text[i] : WCHAR(0));
}

// The kEnum offsets count from the start of the answer, the kEntry offsets from the start of each
// entry.
constexpr size_t kEnumLengthOffset = 136;
constexpr size_t kEnumCountOffset = 140;
constexpr size_t kEnumStampOffset = 278;
constexpr size_t kEntryGuidOffset = 136;
constexpr size_t kEntryNameOffset = 216;
constexpr size_t kEntryOrderOffset = 344;
constexpr size_t kEntryEnabledOffset = 348;
constexpr size_t kEntryConstantOffset = 352;
constexpr DWORD kEnumHeaderLength = 142;

}  // namespace

void ProfileStore::RenewStampLocked() {
  WCHAR text[kDatabaseStampBytes / sizeof(WCHAR)] = {};
  // On failure the old stamp stays in place, so clients holding it go on seeing it as current.
  if (!MakeGuidText(text, sizeof text / sizeof text[0])) {
    StoreLog("Profile database stamp not renewed.");
    return;
  }
  std::memcpy(stamp_, text, sizeof stamp_);
}

BOOL ProfileStore::RenewDatabaseStamp() {
  std::lock_guard<std::recursive_mutex> list(listLock_);
  WCHAR before[sizeof stamp_ / sizeof(WCHAR)];
  std::memcpy(before, stamp_, sizeof stamp_);
  RenewStampLocked();
  // RenewStampLocked reports nothing, so success is read from whether the bytes changed.
  return std::memcmp(before, stamp_, sizeof stamp_) != 0;
}

BOOL ProfileStore::IsStampStale(const BYTE* stamp) {
  // A caller without a stamp has nothing current and is told to read the list.
  if (!stamp) return TRUE;
  std::lock_guard<std::recursive_mutex> list(listLock_);
  return std::memcmp(stamp, stamp_, kDatabaseStampBytes) != 0;
}

void ProfileStore::GetDatabaseStamp(BYTE* stamp) {
  if (!stamp) return;
  std::lock_guard<std::recursive_mutex> list(listLock_);
  std::memcpy(stamp, stamp_, kDatabaseStampBytes);
}

void ProfileStore::GetProfileDatabaseState(BYTE* answer) {
  if (!answer) return;
  std::lock_guard<std::recursive_mutex> list(listLock_);
  // Stamp and count are taken under one lock, so they describe the same list.
  std::memcpy(answer + kProfileDbStateStampOffset, stamp_, kDatabaseStampBytes);
  plat::StoreLe32(answer + kProfileDbStateCountOffset, DWORD(list_.size()));
}

BOOL ProfileStore::FillProfileEnumeration(BYTE* answer, size_t size, DWORD count) {
  if (!answer || count > kMaxProfiles) return FALSE;
  // The caller's count sets the layout, not the list size: surplus entries stay zero, and profiles
  // with an order of count or above are left out.
  size_t needed = kProfileEnumHeaderSize + size_t(count) * kProfileEnumEntrySize;
  if (size < needed) return FALSE;
  std::lock_guard<std::recursive_mutex> list(listLock_);
  // Clears just the part that is filled; bytes of the buffer beyond needed are left alone.
  std::memset(answer, 0, needed);
  // For two entries the length field holds 2 * kProfileEnumEntrySize + 142.
  plat::StoreLe32(answer + kEnumLengthOffset, count * DWORD(kProfileEnumEntrySize) + kEnumHeaderLength);
  plat::StoreLe16(answer + kEnumCountOffset, WORD(count));
  std::memcpy(answer + kEnumStampOffset, stamp_, kDatabaseStampBytes);
  for (DWORD i = 0; i < count; ++i) {
    BYTE* entry = answer + kProfileEnumHeaderSize + size_t(i) * kProfileEnumEntrySize;
    const WYS_Profile* p = FindByOrderLocked(i);
    // An order nobody has leaves its entry zeroed, and later entries keep their places.
    if (!p) continue;
    PutText(entry + kEntryGuidOffset, p->pszProfileID);
    PutText(entry + kEntryNameOffset, p->pszName);
    plat::StoreLe32(entry + kEntryOrderOffset, p->dwOrder);
    plat::StoreLe32(entry + kEntryEnabledOffset, (p->dwFlags & WYS_PROFILE_FLAG_ENABLED) ? 1 : 0);
    plat::StoreLe32(entry + kEntryConstantOffset, 1);
  }
  return TRUE;
}

RegulatoryState ProfileStore::RegulatorySnapshot() {
  RegulatoryState state;
  // The pointer is loaded once, so the null test and the call use the same source even if
  // SetRegulatorySource runs in between. Without a source the default state is returned.
  if (const RegulatorySource* source = regulatory_.load()) source->GetRegulatoryState(&state);
  return state;
}

DWORD ProfileStore::FillProfileIdRows(WYS_ProfileId* rows, DWORD capacity) {
  // The radio's data and the options are copied before the list lock is taken.
  RegulatoryState radio = RegulatorySnapshot();
  detail::Wiped<WYS_Options> copy;
  const WYS_Options& options = copy.v;
  options_.GetOptions(&copy.v);
  std::lock_guard<std::recursive_mutex> list(listLock_);
  const DWORD n = DWORD(list_.size());
  // Null rows ask only for the count.
  if (!rows) return n;
  // Row i is the first profile of the list with order i (as FindByOrderLocked finds it),
  // found in one walk of the list.
  const DWORD rowCount = std::min(n, capacity);
  std::vector<const WYS_Profile*> byOrder(rowCount, nullptr);
  // Orders beyond the rows are skipped before they can index the vector, and the first profile
  // with an order wins. The walk replaces one list search per row.
  for (const auto& p : list_)
    if (p->dwOrder < rowCount && !byOrder[p->dwOrder]) byOrder[p->dwOrder] = p.get();
  for (DWORD i = 0; i < rowCount; ++i) {
    if (const WYS_Profile* p = byOrder[i])
      FillProfileIdRow(*p, !IsProfileUsableHere(p, options, radio), &rows[i]);
    else
      std::memset(&rows[i], 0, sizeof rows[i]);
  }
  // The full list size, even when capacity was smaller, so a caller can tell that rows were cut
  // off.
  return n;
}

DWORD ProfileStore::ListProfilesForLogin(WYS_LoginProfileRow* rows, DWORD* count) {
  if (!count) return kStatusInvalidParameter;
  // Gathered before the list lock, as in FillProfileIdRows, so listLock_ isn't held during calls
  // into the regulatory source or the options store.
  RegulatoryState radio = RegulatorySnapshot();
  detail::Wiped<WYS_Options> copy;
  const WYS_Options& options = copy.v;
  options_.GetOptions(&copy.v);
  std::lock_guard<std::recursive_mutex> list(listLock_);
  DWORD n = DWORD(list_.size());
  // On entry *count is the room in rows; on return it is the number of profiles. Unlike
  // FillProfileIdRows there is no partial answer: with room for 2 and 3 profiles, no row is
  // written and *count becomes 3.
  if (!rows || *count < n) {
    *count = n;
    return kStatusBufferTooSmall;
  }
  for (DWORD i = 0; i < n; ++i) {
    const WYS_Profile* p = FindByOrderLocked(i);
    if (p)
      FillLoginProfileRow(*p, !IsProfileUsableHere(p, options, radio), &rows[i]);
    else
      std::memset(&rows[i], 0, sizeof rows[i]);
  }
  *count = n;
  return kStatusSuccess;
}

}  // namespace wys
