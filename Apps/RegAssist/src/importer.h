// The import: a REGEDIT4 file read whole and checked, then written into the registry as
// one unit (what was written is undone when a write fails).
#pragma once

#include <vector>

#include "byte_source.h"
#include "reg_syntax.h"
#include "registry_key.h"

namespace regassist {

// One section of the file: the key and the values it receives, in file order.
struct ImportSection {
  SectionLine key;
  DWORD line = 0;
  std::vector<ValueLine> values;
};

// Everything a file asks to write.
struct ImportPlan {
  std::vector<ImportSection> sections;
};

// Where and why a file was refused.
struct ImportIssue {
  LineError error = LineError::kNone;
  DWORD line = 0;
};

// Reads the whole input and checks every line. ERROR_SUCCESS with the plan;
// ERROR_BAD_FORMAT for an empty input or a first line other than the header;
// ERROR_INVALID_DATA for a refused line (described in *issue); or the source's read error.
LONG ReadImportPlan(ByteSource& source, ImportPlan* plan, ImportIssue* issue);

// Creates the plan's keys and sets its values in order. When a registry call fails, what
// this call changed is undone (created keys deleted, replaced values restored, new values
// deleted) and the failure returned.
LONG ApplyImportPlan(const ImportPlan& plan, RegistryOps& ops);

// fnImport: reads the file at a platform path and applies it (see regassist.h). TRUE, or
// FALSE with the last error.
BOOL ImportFile(LPCWSTR filePath, RegistryOps& ops = PlatformRegistry());

}  // namespace regassist
