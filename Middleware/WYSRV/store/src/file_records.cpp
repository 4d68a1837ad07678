// Finding and collecting stored records in REGEDIT4 sections.
#include "file_records.h"

#include <algorithm>
#include <cstring>

#include "plat/byteorder.h"
#include "wys/stored_record.h"

namespace wys::detail {

// Finds a record's first piece in parsed registry text, then rebuilds the record from numbered
// pieces. Callers take the version word from FindRecordStart, derive the record length from it and
// pass both section and length to CollectRecord. The results point into the RegFile, which must
// outlive them unchanged.
std::vector<const RegFileSection*> AllSections(const RegFile& file) {
  std::vector<const RegFileSection*> all{&file.preamble};
  for (const auto& s : file.sections) all.push_back(&s);
  return all;
}

LookupResult FindRecordStart(const std::vector<const RegFileSection*>& sections,
                             std::u16string_view prefix, RecordStart* start) {
  *start = RecordStart{};
  for (const RegFileSection* section : sections)
    for (const auto& value : section->values) {
      if (!value.valid) return LookupResult::kBadValueLine;
      if (value.hex && PieceNumber(value.name, prefix) == 0) {
        start->section = section;
        start->firstPiece = &value.data;
      }
    }
  // Only the last match is measured, so a short one hides a longer earlier one.
  if (!start->firstPiece || start->firstPiece->size() < 4) return LookupResult::kMissing;
  start->version = plat::LoadLe32(start->firstPiece->data());
  return LookupResult::kFound;
}

bool CollectRecord(const RegFileSection& section, std::u16string_view prefix, size_t length,
                   std::vector<BYTE>* out) {
  size_t pieces = StoredPieceCount(length);
  std::vector<size_t> got(pieces, 0);
  out->assign(length, 0);
  for (const auto& value : section.values) {
    if (!value.valid || !value.hex) continue;
    long n = PieceNumber(value.name, prefix);
    if (n < 0) continue;
    size_t at = size_t(n) * WYS_STORED_PIECE_SIZE;
    if (value.data.size() > WYS_STORED_PIECE_SIZE || at >= length || at + value.data.size() > length)
      return false;
    if (!value.data.empty()) std::memcpy(out->data() + at, value.data.data(), value.data.size());
    // Holds the size of the latest value, so a shorter duplicate fails the check below although
    // the earlier bytes are still in out.
    got[size_t(n)] = value.data.size();
  }
  // For a length of 1300, pieces 0 and 1 must have 512 bytes and piece 2 must have 276.
  for (size_t i = 0; i < pieces; ++i)
    if (got[i] != std::min(WYS_STORED_PIECE_SIZE, length - i * WYS_STORED_PIECE_SIZE)) return false;
  return true;
}

}  // namespace wys::detail
