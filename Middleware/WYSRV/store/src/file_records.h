// Stored records inside the sections of a REGEDIT4 file.
#pragma once

#include <string_view>
#include <vector>

#include "plat/types.h"
#include "reg_text.h"

namespace wys::detail {

// Where a record's first piece (prefix0) was found, and its version word.
struct RecordStart {
  const RegFileSection* section = nullptr;
  const std::vector<BYTE>* firstPiece = nullptr;
  DWORD version = 0;
};

enum class LookupResult {
  kFound,
  kBadValueLine,  // a value line that is not valid was met
  kMissing,       // no HEX value prefix0 (of at least 4 bytes)
};

// Looks up the version word of a record: the first four bytes of the last HEX value named
// prefix0 among `sections` (in file order). Any value line that is not valid fails.
LookupResult FindRecordStart(const std::vector<const RegFileSection*>& sections,
                             std::u16string_view prefix, RecordStart* start);

// Every section of a file in file order, the values before the first key line first.
std::vector<const RegFileSection*> AllSections(const RegFile& file);

// Collects `length` bytes from the valid HEX values prefix<n> of a section: piece n fills
// bytes 512n onwards with at most 512 bytes, a later value of the same name replacing an
// earlier one; invalid value lines are passed over. False when a piece is longer than 512
// bytes or reaches beyond the record, or the pieces do not cover exactly `length` bytes.
bool CollectRecord(const RegFileSection& section, std::u16string_view prefix, size_t length,
                   std::vector<BYTE>* out);

}  // namespace wys::detail
