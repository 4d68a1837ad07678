// Files of the export and import operations: request fields, paths, whole-file reads and
// writes that replace a file only once the new one is complete.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plat/types.h"
#include "wys/export_files.h"

namespace wys::detail {

// The longest joined path (directory, backslash, name) and the longest path written.
inline constexpr size_t kMaxJoinedPath = 512;
inline constexpr size_t kMaxWrittenPath = MAX_PATH;
// Files larger than this are not read (no export file of 32 profiles comes near).
inline constexpr size_t kMaxImportFileBytes = 4u << 20;

// The text of a request field; nothing when it has no terminator within the field.
std::optional<std::u16string> FieldText(const WCHAR* field, size_t units);

// directory + '\' + name; nothing when the result has kMaxJoinedPath characters or more.
std::optional<std::u16string> JoinPath(const std::u16string& directory, const std::u16string& name);

// TRUE when the last four characters are exactly ".reg" or ".REG".
bool HasRegExtension(const std::u16string& path);

// Writes text as the file `path`: shorter than MAX_PATH and ending in ".reg"/".REG", else
// kFilePathNotFound. The text goes into a file beside it first and replaces an existing
// file only when complete. kFilePathNotFound when a file cannot be created there,
// kFileFailed on a write error (the old file, if any, is untouched).
DWORD WriteExportFile(const std::u16string& path, const std::string& text);

// Reads a whole file. Returns nothing when it cannot be opened; *readError is set when it
// was opened but could not be read whole (or is too large).
std::optional<std::vector<BYTE>> ReadImportFile(const std::u16string& path, bool* readError);

}  // namespace wys::detail
