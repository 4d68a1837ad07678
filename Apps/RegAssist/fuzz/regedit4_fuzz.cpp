// Fuzzes the import's reading of a REGEDIT4 file: logical lines (continuations, doubled
// backslashes, comments, the length limit), the header, key lines and value lines of every
// type, up to the plan of keys and values the import would write. Nothing is written.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "byte_source.h"
#include "importer.h"
#include "reg_syntax.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// What every plan the reader hands on must keep to, whatever the file said.
void checkPlan(const regassist::ImportPlan& plan) {
  for (const regassist::ImportSection& section : plan.sections) {
    require(section.key.root != nullptr);
    require(section.key.Path().size() <= regassist::kMaxKeyPathChars);
    for (const auto& name : section.key.names) require(!name.empty());
    for (const regassist::ValueLine& value : section.values) {
      require(value.name.size() <= regassist::kMaxValueNameChars);
      switch (value.type) {
        case REG_DWORD:
          require(value.data.size() == 4);
          break;
        case REG_SZ:
        case REG_MULTI_SZ:
          require(value.data.size() % 2 == 0);
          break;
        default:
          require(value.data.size() <= regassist::kMaxHexBytes);
          break;
      }
    }
  }
  for (const regassist::SkippedLine& skipped : plan.skipped) {
    require(skipped.reason != regassist::LineError::kNone);
    require(skipped.faultLine >= skipped.line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  regassist::MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  regassist::ImportPlan plan;
  LONG result = regassist::ReadImportPlan(source, &plan);
  if (result == ERROR_SUCCESS) checkPlan(plan);
  return 0;
}
