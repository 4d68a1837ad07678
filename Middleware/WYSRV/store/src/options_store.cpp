// The options store: load, copies in and out, the band override and the stored form.
#include "wys/options_store.h"

#include <cstring>
#include <vector>

#include "kvcrypto/wipe.h"
#include "profile_registry.h"
#include "wys/store_keys.h"
#include "wys/store_log.h"
#include "wys/stored_record.h"

namespace wys {
namespace {

// The kept fields after the version word: bytes 4 to 175.
constexpr size_t kFieldsStart = offsetof(WYS_Options, dwAPNetworks);
constexpr size_t kFieldsEnd = WYS_OPTIONS_KEPT_SIZE;

// A copy of the options that is wiped when it goes (it holds the editor's password).
struct OptionsCopy {
  WYS_Options o;
  OptionsCopy() { std::memset(&o, 0, sizeof o); }
  ~OptionsCopy() { kvcrypto::SecureWipe(&o, sizeof o); }
};

}  // namespace

OptionsStore::OptionsStore(RegistryAccess* registry)
    : registry_(registry ? registry : &DeviceRegistry()) {
  FillDefaultOptions(&options_);
}

OptionsStore::~OptionsStore() { kvcrypto::SecureWipe(&options_, sizeof options_); }

void OptionsStore::SetOptionDefaults() {
  std::lock_guard<std::mutex> guard(lock_);
  FillDefaultOptions(&options_);
}

BOOL OptionsStore::LoadOptions() {
  std::lock_guard<std::mutex> guard(lock_);
  FillDefaultOptions(&options_);

  bool storedButRejected = false;
  // What the key holds now, so that a record already in the current form is not written
  // again.
  std::vector<BYTE> storedNow;
  size_t valuesNow = 0;
  RegKey key(*registry_);
  if (registry_->OpenKey(HKEY_LOCAL_MACHINE, kOptionsKey, key.out()) == ERROR_SUCCESS) {
    StoredPieceReader read = [&](DWORD index, BYTE* dst, DWORD room, DWORD* got) -> BOOL {
      std::u16string name = StoredPieceName(WYS_OPTIONS_PIECE_PREFIX, index);
      DWORD size = room;
      if (registry_->QueryValue(key.get(), name.c_str(), nullptr, dst, &size) != ERROR_SUCCESS)
        return FALSE;
      *got = size;
      return TRUE;
    };
    DWORD size = 0;
    bool present = registry_->QueryValue(key.get(), StoredPieceName(WYS_OPTIONS_PIECE_PREFIX, 0).c_str(),
                                         nullptr, nullptr, &size) == ERROR_SUCCESS;
    std::vector<std::u16string> names;
    if (detail::ListValueNames(*registry_, key.get(), &names) == ERROR_SUCCESS) valuesNow = names.size();
    if (present && size <= WYS_STORED_PIECE_SIZE) {
      storedNow.resize(size);
      if (registry_->QueryValue(key.get(), StoredPieceName(WYS_OPTIONS_PIECE_PREFIX, 0).c_str(),
                                nullptr, storedNow.data(), &size) != ERROR_SUCCESS)
        storedNow.clear();
    }
    if (present) {
      OptionsCopy converted;
      StoredStatus status = ReadStoredOptions(read, &converted.o);
      if (status == StoredStatus::kOk) {
        std::memcpy(reinterpret_cast<BYTE*>(&options_) + kFieldsStart,
                    reinterpret_cast<const BYTE*>(&converted.o) + kFieldsStart,
                    kFieldsEnd - kFieldsStart);
      } else {
        storedButRejected = true;
        StoreLog("Stored options not accepted (%s); defaults in force, stored record kept.",
                 StoredStatusName(status));
      }
    }
  }
  ApplyBandOverrideLocked();
  // The options are written back in the current form, except over a stored record that
  // could not be read: it stays until the options are next set.
  if (storedButRejected) return TRUE;
  std::vector<BYTE> current;
  if (valuesNow == 1 && BuildStoredOptions(options_, &current) && current == storedNow) return TRUE;
  LONG e = WriteLocked();
  if (e != ERROR_SUCCESS) StoreLog("Options not written (error %ld).", long(e));
  return e == ERROR_SUCCESS;
}

void OptionsStore::GetOptions(WYS_Options* out) const {
  if (!out) return;
  std::lock_guard<std::mutex> guard(lock_);
  std::memcpy(out, &options_, sizeof options_);
}

BOOL OptionsStore::SetOptions(const WYS_Options& record) {
  // The store never holds a text that fills its field: it would be read back shorter.
  if (!OptionsTextsTerminated(record)) return FALSE;
  std::lock_guard<std::mutex> guard(lock_);
  OptionsCopy before;
  std::memcpy(&before.o, &options_, sizeof options_);
  std::memcpy(&options_, &record, sizeof options_);
  LONG e = WriteLocked();
  if (e == ERROR_SUCCESS) return TRUE;
  std::memcpy(&options_, &before.o, sizeof options_);
  StoreLog("Options not written (error %ld); previous options kept.", long(e));
  return FALSE;
}

void OptionsStore::ApplyOptionsFields(const WYS_Options& converted) {
  std::lock_guard<std::mutex> guard(lock_);
  std::memcpy(reinterpret_cast<BYTE*>(&options_) + kFieldsStart,
              reinterpret_cast<const BYTE*>(&converted) + kFieldsStart, kFieldsEnd - kFieldsStart);
}

void OptionsStore::ApplyBandOverride() {
  std::lock_guard<std::mutex> guard(lock_);
  ApplyBandOverrideLocked();
}

void OptionsStore::ApplyBandOverrideLocked() {
  RegKey key(*registry_);
  if (registry_->OpenKey(HKEY_LOCAL_MACHINE, kOperatingVarianceKey, key.out()) != ERROR_SUCCESS)
    return;
  DWORD value = 0, size = sizeof value, type = 0;
  if (registry_->QueryValue(key.get(), kDisable11aValue, &type,
                            reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      size != sizeof value)
    return;
  if (value) options_.dwRFBand = WYS_BAND_24GHZ_ONLY;
}

LONG OptionsStore::WriteOptions() {
  std::lock_guard<std::mutex> guard(lock_);
  return WriteLocked();
}

LONG OptionsStore::WriteLocked() {
  std::vector<BYTE> stored;
  if (!BuildStoredOptions(options_, &stored)) return ERROR_NOT_ENOUGH_MEMORY;
  RegKey key(*registry_);
  LONG e = registry_->CreateKey(HKEY_LOCAL_MACHINE, kOptionsKey, key.out(), nullptr);
  if (e != ERROR_SUCCESS) return e;
  std::u16string first = StoredPieceName(WYS_OPTIONS_PIECE_PREFIX, 0);
  // One value, one registry call: the old record stays whole until the new one is in.
  e = registry_->SetValue(key.get(), first.c_str(), REG_BINARY, stored.data(), DWORD(stored.size()));
  if (e != ERROR_SUCCESS) return e;
  // The key holds nothing else: pieces of an older, longer form and foreign values go.
  std::vector<std::u16string> names;
  if (detail::ListValueNames(*registry_, key.get(), &names) != ERROR_SUCCESS) return ERROR_SUCCESS;
  for (const auto& n : names) {
    if (plat::RegNamesEqual(n, first)) continue;
    LONG d = registry_->DeleteValue(key.get(), n.c_str());
    if (d != ERROR_SUCCESS && d != ERROR_FILE_NOT_FOUND)
      StoreLog("Options: left-over value not removed (error %ld).", long(d));
  }
  return ERROR_SUCCESS;
}

BOOL OptionsStore::ApplyImportedOptions(const WYS_Options& converted) {
  std::lock_guard<std::mutex> guard(lock_);
  OptionsCopy before;
  std::memcpy(&before.o, &options_, sizeof options_);
  std::memcpy(reinterpret_cast<BYTE*>(&options_) + kFieldsStart,
              reinterpret_cast<const BYTE*>(&converted) + kFieldsStart, kFieldsEnd - kFieldsStart);
  ApplyBandOverrideLocked();
  LONG e = WriteLocked();
  if (e == ERROR_SUCCESS) return TRUE;
  std::memcpy(&options_, &before.o, sizeof options_);
  StoreLog("Imported options not written (error %ld); previous options kept.", long(e));
  return FALSE;
}

}  // namespace wys
