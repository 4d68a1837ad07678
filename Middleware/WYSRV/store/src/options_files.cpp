// Export and import files of the options.
#include <optional>
#include <string>
#include <vector>

#include "file_io.h"
#include "file_records.h"
#include "reg_text.h"
#include "store_internal.h"
#include "wys/export_files.h"
#include "wys/store_keys.h"
#include "wys/stored_record.h"

namespace wys {
namespace {

// Moves the options between the store and a registry text file. Export takes a copy from the
// store, builds the stored record and writes it as one section. Import runs the other way: read,
// parse, find the first piece, detect its form, collect the full record and decode it. The store
// is touched only in the last step, so a file refused earlier changes nothing.
constexpr char16_t kOptionsDefaultName[] = u"KAPI_OPTIONS.reg";

}  // namespace

DWORD ExportOptions(OptionsStore& options, const WYS_OptionsFileRequest& request) {
  if (request.dwFileFormat != WYS_FILE_FORMAT_REGEDIT) return kFileFailed;
  std::optional<std::u16string> directory =
      detail::FieldText(request.pszDirectory, WYS_FILE_PATH_LEN);
  std::optional<std::u16string> fileName = detail::FieldText(request.pszFileName, WYS_FILE_PATH_LEN);
  if (!directory || !fileName) return kFileFailed;
  std::optional<std::u16string> path =
      detail::JoinPath(*directory, fileName->empty() ? kOptionsDefaultName : *fileName);
  if (!path) return kFileFailed;
  // Holds the options in a wiping wrapper, as they include a password.
  detail::Wiped<WYS_Options> copy;
  options.GetOptions(&copy.v);
  std::vector<BYTE> stored;
  if (!BuildStoredOptions(copy.v, &stored)) return kFileFailed;
  std::string text;
  detail::AppendRegSection(&text, kOptionsKeyFullPath, "OptionsInformation", stored);
  return detail::WriteExportFile(*path, text);
}

DWORD ImportOptions(OptionsStore& options, const WYS_OptionsFileRequest& request) {
  std::optional<std::u16string> directory =
      detail::FieldText(request.pszDirectory, WYS_FILE_PATH_LEN);
  std::optional<std::u16string> fileName = detail::FieldText(request.pszFileName, WYS_FILE_PATH_LEN);
  if (!directory || !fileName) return kFileFailed;
  // No default name is filled in here, unlike in ExportOptions.
  std::optional<std::u16string> path = detail::JoinPath(*directory, *fileName);
  if (!path) return kFileFailed;
  bool readError = false;
  std::optional<std::vector<BYTE>> bytes = detail::ReadImportFile(*path, &readError);
  if (!bytes || readError) return kFilePathNotFound;
  detail::RegFile file;
  if (!detail::ParseRegFile(*bytes, &file)) return kFileNotRegistryExport;
  // Points into file, so file must stay alive and unchanged until CollectRecord is done.
  detail::RecordStart start;
  // A file without the options record gets its own code, while a bad value line anywhere falls to
  // the default case, even if the record was found before it.
  switch (detail::FindRecordStart(detail::AllSections(file), WYS_OPTIONS_PIECE_PREFIX, &start)) {
    case detail::LookupResult::kFound:
      break;
    case detail::LookupResult::kMissing:
      return kFileNotRegistryExport;
    default:
      return kFileFailed;
  }
  // The form is told from the first piece: version 2, version 1, or the unprotected
  // version 1 form; any other version word is refused.
  StoredOptionsForm form;
  if (!DetectStoredOptionsForm(start.firstPiece->data(), start.firstPiece->size(), &form))
    return kFileFailed;
  // The form fixes the expected length; pieces that do not add up to it are refused.
  std::vector<BYTE> stored;
  if (!detail::CollectRecord(*start.section, WYS_OPTIONS_PIECE_PREFIX, GetStoredOptionsLength(form),
                             &stored))
    return kFileFailed;
  detail::Wiped<WYS_Options> converted;
  if (DecodeStoredOptions(stored.data(), stored.size(), &converted.v) != StoredStatus::kOk)
    return kFileFailed;
  // Applies the fields after the version word, then the band override, and restores the previous
  // options if the registry write fails.
  return options.ApplyImportedOptions(converted.v) ? kFileOk : kFileFailed;
}

}  // namespace wys
