// Fuzzes the stored-record readers: the envelope (version word, record tag, AES-128 body,
// CRC-32) and the readers of every stored profile and options version, as the registry and
// the import files hand them stored bytes.
//
// The first input byte chooses how the rest is read:
//   bit 0     0: a profile, 1: options
//   bit 1     sealed: the rest is a plain record; the harness sets its CRC and encrypts
//             it under the default record key first, so that the converters are reached
//   bits 2-3  the use a profile is read for (WYS_STORED_USE_*)
//   bit 4     the service runs the second radio type
//   bit 5     read through 512-byte pieces (ReadStored*) instead of from one buffer
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvtest/fuzz_device.h"
#include "plat/device.h"
#include "wys/options.h"
#include "wys/profile.h"
#include "wys/stored_record.h"

namespace {


void require(bool condition) {
  if (!condition) std::abort();
}

// Where each version keeps its CRC-32 in the plain record.
size_t ProfileCrcOffset(DWORD version) {
  switch (version) {
    case 8: return 2232;
    case 7:
    case 6:
    case 5: return 2136;
    case 4: return 12204;
    case 2: return 12188;
    default: return 0;
  }
}

// The plain record padded or cut to the stored length, with its CRC set and its body
// encrypted, as a writer of that version would have stored it.
std::vector<BYTE> Seal(const uint8_t* plain, size_t size, size_t plainSize, size_t crcOffset,
                       size_t storedLength, bool protect) {
  std::vector<BYTE> stored(storedLength, 0);
  std::memcpy(stored.data(), plain, std::min(size, storedLength));
  if (protect) {
    require(wys::SetStoredRecordCrc(stored.data(), plainSize, crcOffset));
    require(wys::ProtectStoredBody(stored.data(), storedLength));
  }
  return stored;
}

wys::StoredPieceReader PiecesOf(const std::vector<BYTE>& stored) {
  return [&stored](DWORD index, BYTE* dst, DWORD room, DWORD* got) -> BOOL {
    size_t at = size_t(index) * WYS_STORED_PIECE_SIZE;
    if (at >= stored.size()) return FALSE;
    size_t n = std::min(stored.size() - at, WYS_STORED_PIECE_SIZE);
    if (n > room) return FALSE;
    std::memcpy(dst, stored.data() + at, n);
    *got = DWORD(n);
    return TRUE;
  };
}

void FuzzProfile(uint8_t mode, const uint8_t* data, size_t size) {
  wys::StoredProfileReadContext context;
  context.use = (mode >> 2) & 3;
  context.secondRadioType = (mode & 0x10) ? TRUE : FALSE;
  std::vector<BYTE> stored(data, data + size);
  if (mode & 2) {
    DWORD version = 0;
    if (!wys::ParseStoredProfileVersion(data, size, &version) || !wys::GetStoredProfileSize(version)) return;
    stored = Seal(data, size, wys::GetStoredProfileSize(version), ProfileCrcOffset(version),
                  wys::GetStoredProfileLength(version), true);
  }
  std::unique_ptr<WYS_Profile> profile = wys::NewDefaultProfile(0);
  require(profile != nullptr);
  const WYS_Profile before = *profile;
  wys::StoredStatus status = (mode & 0x20) ? wys::ReadStoredProfile(PiecesOf(stored), context, profile.get())
                                           : wys::DecodeStoredProfile(stored.data(), stored.size(), context,
                                                                      profile.get());
  if (status != wys::StoredStatus::kOk) {
    // A record that is not accepted leaves the caller's profile as it was.
    require(std::memcmp(&before, profile.get(), sizeof before) == 0);
    return;
  }
  require(profile->dwVersion == WYS_PROFILE_VERSION);
  // What was read can be stored again and read back.
  std::vector<BYTE> again;
  DWORD use = context.use == WYS_STORED_USE_PROFILE_SET ? WYS_STORED_USE_PROFILE_SET : WYS_STORED_USE_REGISTRY;
  if (wys::BuildStoredProfile(*profile, use, 0, &again)) {
    std::unique_ptr<WYS_Profile> back = wys::NewDefaultProfile(0);
    wys::StoredProfileReadContext plain;
    plain.use = use;
    require(wys::DecodeStoredProfile(again.data(), again.size(), plain, back.get()) == wys::StoredStatus::kOk);
  }
}

void FuzzOptions(uint8_t mode, const uint8_t* data, size_t size) {
  std::vector<BYTE> stored(data, data + size);
  if (mode & 2) {
    wys::StoredOptionsForm form;
    if (!wys::DetectStoredOptionsForm(data, size, &form)) return;
    switch (form) {
      case wys::StoredOptionsForm::kVersion2:
        stored = Seal(data, size, 260, 256, 260, true);
        break;
      case wys::StoredOptionsForm::kVersion1:
        stored = Seal(data, size, 1160, 1156, 1172, true);
        break;
      case wys::StoredOptionsForm::kVersion1Unprotected:
        stored = Seal(data, size, 1076, 0, 1076, false);
        break;
    }
  }
  WYS_Options options;
  wys::FillDefaultOptions(&options);
  const WYS_Options before = options;
  wys::StoredStatus status = (mode & 0x20) ? wys::ReadStoredOptions(PiecesOf(stored), &options)
                                           : wys::DecodeStoredOptions(stored.data(), stored.size(), &options);
  if (status != wys::StoredStatus::kOk) {
    require(std::memcmp(&before, &options, sizeof before) == 0);
    return;
  }
  std::vector<BYTE> again;
  if (wys::BuildStoredOptions(options, &again)) {
    WYS_Options back;
    wys::FillDefaultOptions(&back);
    require(wys::DecodeStoredOptions(again.data(), again.size(), &back) == wys::StoredStatus::kOk);
  }
}

}  // namespace

// A device of its own with no settings: every record is read under the default key.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvtest::UseFuzzDevice("records");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  if (mode & 1)
    FuzzOptions(mode, data + 1, size - 1);
  else
    FuzzProfile(mode, data + 1, size - 1);
  return 0;
}
