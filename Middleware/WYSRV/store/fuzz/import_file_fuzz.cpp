// Fuzzes the service's reading of its import files: the REGEDIT4 text (logical lines, the
// header, key lines, value lines and their hex data), the lookup of a stored record's
// first piece, the collection of its pieces, and the stored-record reader behind it, the
// way the profile import (single file and profile set) and the options import read a file.
// Nothing is stored.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvtest/fuzz_device.h"
#include "file_records.h"
#include "plat/device.h"
#include "reg_text.h"
#include "wys/options.h"
#include "wys/profile.h"
#include "wys/stored_record.h"

namespace {

using namespace wys;


void require(bool condition) {
  if (!condition) std::abort();
}

void checkFile(const detail::RegFile& file) {
  for (const detail::RegFileSection* section : detail::AllSections(file))
    for (const detail::RegFileValue& value : section->values) {
      require(value.name.size() < detail::kRegMaxValueName);
      if (!value.hex || !value.valid) require(value.data.empty());
      require(value.data.size() <= detail::kRegMaxHexBytes);
    }
}

// One section's profile record, as the import decodes it.
void readProfile(const detail::RecordStart& start, DWORD use) {
  size_t length = GetStoredProfileLength(start.version);
  if (!length) return;
  std::vector<BYTE> stored;
  if (!detail::CollectRecord(*start.section, WYS_PROFILE_PIECE_PREFIX, length, &stored)) return;
  require(stored.size() == length);
  std::unique_ptr<WYS_Profile> profile = NewDefaultProfile(0);
  require(profile != nullptr);
  StoredProfileReadContext context{use, FALSE};
  DecodeStoredProfile(stored.data(), stored.size(), context, profile.get());
}

void importProfiles(const detail::RegFile& file) {
  // A single profile: the last first piece of the whole file.
  detail::RecordStart start;
  if (detail::FindRecordStart(detail::AllSections(file), WYS_PROFILE_PIECE_PREFIX, &start) ==
      detail::LookupResult::kFound) {
    require(start.section && start.firstPiece && start.firstPiece->size() >= 4);
    readProfile(start, WYS_STORED_USE_SINGLE_FILE);
  }
  // A profile set: one record per section.
  for (const auto& section : file.sections) {
    if (detail::FindRecordStart({&section}, WYS_PROFILE_PIECE_PREFIX, &start) != detail::LookupResult::kFound ||
        start.version != WYS_PROFILE_VERSION)
      break;
    readProfile(start, WYS_STORED_USE_PROFILE_SET);
  }
}

void importOptions(const detail::RegFile& file) {
  detail::RecordStart start;
  if (detail::FindRecordStart(detail::AllSections(file), WYS_OPTIONS_PIECE_PREFIX, &start) !=
      detail::LookupResult::kFound)
    return;
  StoredOptionsForm form;
  if (!DetectStoredOptionsForm(start.firstPiece->data(), start.firstPiece->size(), &form)) return;
  std::vector<BYTE> stored;
  if (!detail::CollectRecord(*start.section, WYS_OPTIONS_PIECE_PREFIX, GetStoredOptionsLength(form), &stored))
    return;
  WYS_Options options;
  FillDefaultOptions(&options);
  DecodeStoredOptions(stored.data(), stored.size(), &options);
}

}  // namespace

// A device of its own with no settings: records are read under the default key.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvtest::UseFuzzDevice("import");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<BYTE> bytes(data, data + size);
  detail::RegFile file;
  if (!detail::ParseRegFile(bytes, &file)) return 0;
  checkFile(file);
  importProfiles(file);
  importOptions(file);
  return 0;
}
