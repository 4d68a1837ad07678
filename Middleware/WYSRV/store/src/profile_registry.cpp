// Stored profiles in the registry: pieces, staged copies and the write sequence.
#include "profile_registry.h"

#include <algorithm>
#include <cstring>

#include "kvcrypto/wipe.h"
#include "plat/device.h"
#include "wys/store_keys.h"
#include "wys/store_log.h"

namespace wys::detail {
namespace {

constexpr DWORD kNameRoom = 16384;  // the longest value name the registry takes, plus one

// Registry names compare folded; our own names are ASCII.
bool NamesEqual(std::u16string_view a, std::u16string_view b) { return plat::RegNamesEqual(a, b); }

bool HasPrefix(std::u16string_view name, std::u16string_view prefix) {
  return name.size() >= prefix.size() && NamesEqual(name.substr(0, prefix.size()), prefix);
}

// A profile record decoded only to see whether it is accepted; wiped afterwards.
class ScratchProfile {
 public:
  ScratchProfile() { std::memset(&p_, 0, sizeof p_); }
  ~ScratchProfile() { kvcrypto::SecureWipe(&p_, sizeof p_); }
  WYS_Profile* get() { return &p_; }

 private:
  WYS_Profile p_;
};

bool Accepted(const std::vector<BYTE>& stored, const StoredProfileReadContext& context) {
  ScratchProfile scratch;
  return DecodeStoredProfile(stored.data(), stored.size(), context, scratch.get()) ==
         StoredStatus::kOk;
}

// TRUE when the key holds exactly the live pieces of `length` stored bytes.
bool HoldsOnlyLivePieces(const std::vector<std::u16string>& names, size_t length) {
  size_t pieces = StoredPieceCount(length);
  if (names.size() != pieces) return false;
  for (DWORD i = 0; i < pieces; ++i) {
    std::u16string want = StoredPieceName(WYS_PROFILE_PIECE_PREFIX, i);
    bool found = false;
    for (const auto& n : names) found = found || NamesEqual(n, want);
    if (!found) return false;
  }
  return true;
}

std::string Narrow(LPCWSTR text) { return plat::ToUtf8(text ? std::u16string_view(text) : u""); }

}  // namespace

std::u16string ProfileKeyPath(LPCWSTR guid) {
  std::u16string path(kProfilesKey);
  path += u'\\';
  path += guid;
  return path;
}

LONG ListSubkeyNames(RegistryAccess& registry, HKEY key, std::vector<std::u16string>* names) {
  names->clear();
  WCHAR name[256];
  for (DWORD i = 0;; ++i) {
    DWORD chars = 256;
    LONG e = registry.EnumKey(key, i, name, &chars);
    if (e == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (e != ERROR_SUCCESS) return e;
    names->emplace_back(name, chars);
  }
}

LONG ListValueNames(RegistryAccess& registry, HKEY key, std::vector<std::u16string>* names) {
  names->clear();
  std::u16string name(kNameRoom, u'\0');
  for (DWORD i = 0;; ++i) {
    DWORD chars = kNameRoom;
    LONG e = registry.EnumValueName(key, i, name.data(), &chars);
    if (e == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (e != ERROR_SUCCESS) return e;
    names->emplace_back(name.data(), chars);
  }
}

StoredStatus ReadProfilePieces(RegistryAccess& registry, HKEY key, std::u16string_view prefix,
                               std::vector<BYTE>* stored) {
  StoredPieceReader read = [&](DWORD index, BYTE* dst, DWORD room, DWORD* got) -> BOOL {
    std::u16string name = StoredPieceName(prefix, index);
    DWORD size = room;
    if (registry.QueryValue(key, name.c_str(), nullptr, dst, &size) != ERROR_SUCCESS) return FALSE;
    *got = size;
    return TRUE;
  };
  BYTE first[WYS_STORED_PIECE_SIZE];
  DWORD got = 0;
  if (!read(0, first, sizeof first, &got) || got < 4) return StoredStatus::kShortRecord;
  DWORD version = 0;
  if (!ParseStoredProfileVersion(first, got, &version)) return StoredStatus::kBadVersion;
  size_t length = GetStoredProfileLength(version);
  if (!length) return StoredStatus::kUnreadVersion;
  stored->assign(length, 0);
  if (!ReadStoredRecordChunks(stored->data(), length, read)) return StoredStatus::kShortRecord;
  return StoredStatus::kOk;
}

LONG WritePieces(RegistryAccess& registry, HKEY key, std::u16string_view prefix,
                 const std::vector<BYTE>& stored) {
  size_t pieces = StoredPieceCount(stored.size());
  for (DWORD i = 0; i < pieces; ++i) {
    size_t at = size_t(i) * WYS_STORED_PIECE_SIZE;
    size_t n = std::min(WYS_STORED_PIECE_SIZE, stored.size() - at);
    std::u16string name = StoredPieceName(prefix, i);
    LONG e = registry.SetValue(key, name.c_str(), REG_BINARY, stored.data() + at, DWORD(n));
    if (e != ERROR_SUCCESS) return e;
  }
  return ERROR_SUCCESS;
}

StoredStatus ReadStoredProfileKey(RegistryAccess& registry, HKEY profilesKey, LPCWSTR name,
                                  const StoredProfileReadContext& context, WYS_Profile* profile,
                                  StoredProfileSource* source) {
  RegKey key(registry);
  if (registry.OpenKey(profilesKey, name, key.out()) != ERROR_SUCCESS)
    return StoredStatus::kShortRecord;
  std::vector<BYTE> stored;
  StoredStatus live = ReadProfilePieces(registry, key.get(), WYS_PROFILE_PIECE_PREFIX, &stored);
  if (live == StoredStatus::kOk)
    live = DecodeStoredProfile(stored.data(), stored.size(), context, profile);
  bool fromStaged = false;
  if (live != StoredStatus::kOk) {
    // A write that stopped between its steps leaves its whole new record staged.
    if (ReadProfilePieces(registry, key.get(), kStagedProfilePiecePrefix, &stored) !=
            StoredStatus::kOk ||
        DecodeStoredProfile(stored.data(), stored.size(), context, profile) != StoredStatus::kOk)
      return live;
    fromStaged = true;
  }
  if (source) {
    std::vector<std::u16string> names;
    source->fromStaged = fromStaged;
    source->clean = !fromStaged &&
                    ListValueNames(registry, key.get(), &names) == ERROR_SUCCESS &&
                    HoldsOnlyLivePieces(names, stored.size());
    source->stored = std::move(stored);
  }
  return StoredStatus::kOk;
}

LONG WriteStoredProfileKey(RegistryAccess& registry, LPCWSTR guid,
                           const std::vector<BYTE>& stored,
                           const StoredProfileReadContext& context) {
  std::u16string path = ProfileKeyPath(guid);
  RegKey key(registry);
  LONG e = registry.CreateKey(HKEY_LOCAL_MACHINE, path.c_str(), key.out(), nullptr);
  if (e != ERROR_SUCCESS) return e;
  std::vector<std::u16string> names;
  if ((e = ListValueNames(registry, key.get(), &names)) != ERROR_SUCCESS) return e;

  if (names.empty()) {
    // A new (or empty) key: there is no old record to keep.
    if ((e = WritePieces(registry, key.get(), WYS_PROFILE_PIECE_PREFIX, stored)) != ERROR_SUCCESS) {
      key.reset();
      registry.DeleteKey(HKEY_LOCAL_MACHINE, path.c_str());
      return e;
    }
    return ERROR_SUCCESS;
  }

  bool staged = false;
  for (const auto& n : names) staged = staged || HasPrefix(n, kStagedProfilePiecePrefix);
  if (staged) {
    // An earlier write did not finish. Before the staged copy is overwritten, make sure
    // the live pieces hold a whole record: when they do not, the staged copy is the only
    // one, so it becomes the live one first.
    std::vector<BYTE> live, copy;
    bool liveReads =
        ReadProfilePieces(registry, key.get(), WYS_PROFILE_PIECE_PREFIX, &live) ==
            StoredStatus::kOk &&
        Accepted(live, context);
    if (!liveReads &&
        ReadProfilePieces(registry, key.get(), kStagedProfilePiecePrefix, &copy) ==
            StoredStatus::kOk &&
        Accepted(copy, context)) {
      if ((e = WritePieces(registry, key.get(), WYS_PROFILE_PIECE_PREFIX, copy)) != ERROR_SUCCESS)
        return e;
    }
  }

  // 1. The whole new record beside the old one.
  if ((e = WritePieces(registry, key.get(), kStagedProfilePiecePrefix, stored)) != ERROR_SUCCESS) {
    std::vector<std::u16string> now;
    if (ListValueNames(registry, key.get(), &now) == ERROR_SUCCESS)
      for (const auto& n : now)
        if (HasPrefix(n, kStagedProfilePiecePrefix)) registry.DeleteValue(key.get(), n.c_str());
    return e;
  }
  // 2. The live pieces. When this stops half-way the staged copy is whole.
  if ((e = WritePieces(registry, key.get(), WYS_PROFILE_PIECE_PREFIX, stored)) != ERROR_SUCCESS)
    return e;
  // 3. Everything else goes: the staged copy, surplus pieces of an older, longer record.
  std::vector<std::u16string> now;
  if (ListValueNames(registry, key.get(), &now) != ERROR_SUCCESS) {
    StoreLog("Profile %s: left-over values not listed.", Narrow(guid).c_str());
    return ERROR_SUCCESS;
  }
  size_t pieces = StoredPieceCount(stored.size());
  for (const auto& n : now) {
    bool live = false;
    for (DWORD i = 0; i < pieces && !live; ++i)
      live = NamesEqual(n, StoredPieceName(WYS_PROFILE_PIECE_PREFIX, i));
    if (live) continue;
    LONG d = registry.DeleteValue(key.get(), n.c_str());
    if (d != ERROR_SUCCESS && d != ERROR_FILE_NOT_FOUND)
      StoreLog("Profile %s: left-over value not removed (error %ld).", Narrow(guid).c_str(),
               long(d));
  }
  return ERROR_SUCCESS;
}

}  // namespace wys::detail
