// The import: a REGEDIT4 file read whole and sorted into the keys and values it names
// (lines the format does not allow are skipped), then written into the registry as one
// unit (what was written is undone when a write fails).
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

// A line the import skips: where it starts, the line where it failed (a later one when a
// list ran on), and why.
struct SkippedLine {
  DWORD line = 0;
  DWORD faultLine = 0;
  LineError reason = LineError::kNone;
};

// Everything a file asks to write, and the lines it skips.
struct ImportPlan {
  std::vector<ImportSection> sections;
  std::vector<SkippedLine> skipped;
};

// Reads the whole input. Every line the format does not allow is skipped and listed in
// plan->skipped: a value line with a fault, and a key line with a fault together with the
// value lines up to the next key line. ERROR_SUCCESS with the plan; ERROR_BAD_FORMAT for
// an input without lines or with a first line other than the header; or the source's
// read error (a read error is never taken for the end of the input).
LONG ReadImportPlan(ByteSource& source, ImportPlan* plan);

// Creates the plan's keys and sets its values in order. When a registry call fails, what
// this call changed is undone (created keys deleted, replaced values restored, new values
// deleted) and the failure returned.
LONG ApplyImportPlan(const ImportPlan& plan, RegistryOps& ops);

// fnImport: reads the file at a platform path and applies it (see regassist.h); each
// skipped line gives one line of debug output with its number and the reason. TRUE, or
// FALSE with the last error.
BOOL ImportFile(LPCWSTR filePath, RegistryOps& ops = PlatformRegistry());

}  // namespace regassist
