// Export and import files of profiles.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "file_io.h"
#include "file_records.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/handles.h"
#include "reg_text.h"
#include "store_internal.h"
#include "wys/export_files.h"
#include "wys/guid_text.h"
#include "wys/store_keys.h"
#include "wys/store_log.h"
#include "wys/stored_record.h"

namespace wys {
namespace {

// Exports listed profiles to registry text files and imports them again, in three modes: one
// profile, one file per profile, or the whole set in one file. Export builds its text from the
// store under the list lock and writes files after releasing it. Import parses a file and decodes
// its records into new profiles before handing them to the store. A single file adds or replaces
// one profile, a directory repeats that for each matching file, and a set replaces the entire
// list.
constexpr char16_t kProfileDefaultPrefix[] = u"KAPI_PROFILE_";
constexpr char16_t kProfileSetDefaultName[] = u"KAPI_PROFILE.reg";
constexpr char16_t kRegExtension[] = u".reg";
constexpr char16_t kRegPattern[] = u"*.reg";

// Stops at the terminator or at WYS_GUID_TEXT_LEN, so an ID that fills its field is not read past
// its end.
std::u16string GuidText(const WYS_Profile& p) {
  size_t n = 0;
  while (n < WYS_GUID_TEXT_LEN && p.pszProfileID[n]) ++n;
  return std::u16string(p.pszProfileID, n);
}

// Each profile gets its own key below the profiles key, named by its GUID text. This keeps the
// equally named pieces of different profiles apart in a set file.
std::string ProfileKeyLine(const WYS_Profile& p) {
  std::string key = kProfilesKeyFullPath;
  key += '\\';
  key += plat::ToUtf8(GuidText(p));  // a braced GUID text: plain ASCII
  return key;
}

// The default file name of one profile: from its GUID text only, which carries no path
// separator.
std::u16string DefaultProfileFileName(const WYS_Profile& p) {
  return kProfileDefaultPrefix + GuidText(p) + kRegExtension;
}

// Appends a listed profile's section; call under the list lock.
bool AppendProfile(ProfileStore& store, const WYS_Profile& p, DWORD use, std::string* text) {
  // The use value says which kind of export the record is for; the flag after it is 1 only for the
  // store's current profile.
  std::vector<BYTE> stored;
  if (!BuildStoredProfile(p, use, store.IsCurrentProfile(&p) ? 1 : 0, &stored)) return false;
  detail::AppendRegSection(text, ProfileKeyLine(p), "ProfileInformation", stored);
  return true;
}

// Reads the profile record of a file section into a new profile (new GUID text).
ProfilePtr DecodeSectionProfile(const detail::RecordStart& start, DWORD use,
                                        BOOL secondRadioType) {
  // The version word read from the file selects the record length; zero means there is no length
  // for that version and the record is refused.
  size_t length = GetStoredProfileLength(start.version);
  if (!length) return nullptr;
  std::vector<BYTE> stored;
  if (!detail::CollectRecord(*start.section, WYS_PROFILE_PIECE_PREFIX, length, &stored))
    return nullptr;
  // Decoding fills a fresh profile that is not listed yet, so a failure just drops it.
  ProfilePtr p = detail::NewStoreProfile(0);
  if (!p) return nullptr;
  StoredProfileReadContext context{use, secondRadioType};
  if (DecodeStoredProfile(stored.data(), stored.size(), context, p.get()) != StoredStatus::kOk)
    return nullptr;
  return p;
}

// Imports one file as a single profile: kFilePathNotFound when it cannot be opened,
// kFileFailed on anything else that fails.
DWORD ImportProfileFile(ProfileStore& store, const std::u16string& path) {
  bool readError = false;
  std::optional<std::vector<BYTE>> bytes = detail::ReadImportFile(path, &readError);
  if (!bytes) return kFilePathNotFound;
  if (readError) return kFileFailed;
  detail::RegFile file;
  if (!detail::ParseRegFile(*bytes, &file)) return kFileFailed;
  detail::RecordStart start;
  // The preamble and all sections are searched, and the last first piece wins. A file with several
  // profiles therefore yields only one here.
  if (detail::FindRecordStart(detail::AllSections(file), WYS_PROFILE_PIECE_PREFIX, &start) !=
      detail::LookupResult::kFound)
    return kFileFailed;
  ProfilePtr p = DecodeSectionProfile(start, WYS_STORED_USE_SINGLE_FILE, store.SecondRadioType());
  if (!p) return kFileFailed;
  DWORD status = 0;
  return store.AddOrReplaceProfile(p.get(), &status) ? kFileOk : kFileFailed;
}

DWORD ImportDirectory(ProfileStore& store, const std::u16string& directory) {
  // JoinPath turns an empty directory into a pattern from the root, so the attribute check must
  // look at the root too.
  std::u16string dir = directory.empty() ? u"\\" : directory;
  DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return kFilePathNotFound;
  std::optional<std::u16string> pattern = detail::JoinPath(directory, kRegPattern);
  if (!pattern) return kFileFailed;
  // Names are collected first and the search is closed before importing starts, so no import runs
  // with the search open.
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern->c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return kFileNoValidFiles;
  do {
    // A directory can also match the pattern, for example one named "old.reg".
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      std::optional<std::u16string> name = detail::FieldText(found.cFileName, MAX_PATH);
      if (name) names.push_back(*name);
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  DWORD imported = 0;
  // Files that fail are passed over. With five files of which two are bad, three are imported and
  // the result is kFileOk; only when none succeeds is it kFileNoValidFiles.
  for (const auto& name : names) {
    std::optional<std::u16string> path = detail::JoinPath(directory, name);
    if (path && ImportProfileFile(store, *path) == kFileOk) ++imported;
  }
  return imported ? kFileOk : kFileNoValidFiles;
}

DWORD ImportProfileSet(ProfileStore& store, const std::u16string& path, WCHAR* currentGuid) {
  bool readError = false;
  std::optional<std::vector<BYTE>> bytes = detail::ReadImportFile(path, &readError);
  if (!bytes || readError) return kFilePathNotFound;
  detail::RegFile file;
  if (!detail::ParseRegFile(*bytes, &file)) return kFileNotRegistryExport;
  // Only keyed sections count here; values before the first key line are not looked at in a set
  // file.
  if (file.sections.empty() || file.sections.size() > kMaxProfiles) return kFileFailed;
  // Every section is read and checked before anything listed changes.
  std::vector<ProfilePtr> profiles;
  for (const auto& section : file.sections) {
    detail::RecordStart start;
    // Searching one section at a time ties each record to its own key. Unlike the single-file
    // import, only WYS_PROFILE_VERSION is accepted, and one bad section refuses the whole set.
    if (detail::FindRecordStart({&section}, WYS_PROFILE_PIECE_PREFIX, &start) !=
            detail::LookupResult::kFound ||
        start.version != WYS_PROFILE_VERSION)
      return kFileFailed;
    ProfilePtr p = DecodeSectionProfile(start, WYS_STORED_USE_PROFILE_SET, store.SecondRadioType());
    if (!p) return kFileFailed;
    profiles.push_back(std::move(p));
  }
  std::u16string marked;
  // Must run before the list is moved into the store below. If several profiles are marked, the
  // last one wins.
  for (const auto& p : profiles)
    if (p->dwExportedCurrent == 1) marked = GuidText(*p);
  if (!store.ReplaceAllProfiles(std::move(profiles))) return kFileFailed;
  // Reached only after the list was replaced, so a failed import reports no current profile. With
  // none marked the buffer stays all zero.
  if (currentGuid) {
    std::memset(currentGuid, 0, WYS_GUID_TEXT_LEN * sizeof(WCHAR));
    std::memcpy(currentGuid, marked.data(), marked.size() * sizeof(WCHAR));
  }
  return kFileOk;
}

}  // namespace

DWORD ExportProfiles(ProfileStore& store, const WYS_ProfileFileRequest& request) {
  if (request.dwFileFormat != WYS_FILE_FORMAT_REGEDIT) return kFileFailed;
  // Needed because whatever is neither single nor multiple falls through to the set export at the
  // end.
  if (request.dwMode > WYS_FILE_MODE_SET) return kFileFailed;
  std::optional<std::u16string> directory =
      detail::FieldText(request.pszDirectory, WYS_FILE_PATH_LEN);
  std::optional<std::u16string> fileName = detail::FieldText(request.pszFileName, WYS_FILE_PATH_LEN);
  if (!directory || !fileName) return kFileFailed;

  // Records are built under the list lock so they do not change while they are written;
  // the files are written after it is released.
  std::unique_lock<std::recursive_mutex> list(store.ListLock());
  DWORD count = store.GetProfileCount();
  if (count == 0) return kFileNoProfiles;

  if (request.dwMode == WYS_FILE_MODE_SINGLE) {
    if (CheckProfileGuidText(request.pszProfileID) != kStatusSuccess) return kFileBadGuidText;
    // Points at the store's own profile, so the path and the text are both finished before the
    // lock is released.
    WYS_Profile* p = store.FindProfileByGuid(request.pszProfileID);
    if (!p) return kFileProfileNotListed;
    std::optional<std::u16string> path =
        detail::JoinPath(*directory, fileName->empty() ? DefaultProfileFileName(*p) : *fileName);
    if (!path) return kFileFailed;
    std::string text;
    if (!AppendProfile(store, *p, WYS_STORED_USE_SINGLE_FILE, &text)) return kFileFailed;
    list.unlock();
    return detail::WriteExportFile(*path, text);
  }

  if (request.dwMode == WYS_FILE_MODE_MULTIPLE) {
    // Names and texts are copies, which lets the slow file writes run without the lock. One record
    // that cannot be built ends the export before any file is written.
    std::vector<std::pair<std::u16string, std::string>> files;
    for (DWORD order = 0; order < count; ++order) {
      WYS_Profile* p = store.FindProfileByOrder(order);
      // An order number without a profile is skipped, not treated as an error.
      if (!p) continue;
      std::string text;
      if (!AppendProfile(store, *p, WYS_STORED_USE_FILE_PER_PROFILE, &text)) return kFileFailed;
      files.emplace_back(DefaultProfileFileName(*p), std::move(text));
    }
    list.unlock();
    DWORD result = kFileOk;
    for (const auto& [name, text] : files) {
      std::optional<std::u16string> path = detail::JoinPath(*directory, name);
      DWORD r = path ? detail::WriteExportFile(*path, text) : kFileFailed;
      // Keeps the first error but goes on writing. If files 2 and 4 of five fail, the other three
      // are written and file 2's code is returned.
      if (result == kFileOk) result = r;
    }
    return result;
  }

  // All profiles go into one text, one section after another in list order.
  std::optional<std::u16string> path =
      detail::JoinPath(*directory, fileName->empty() ? kProfileSetDefaultName : *fileName);
  if (!path) return kFileFailed;
  std::string text;
  for (DWORD order = 0; order < count; ++order) {
    WYS_Profile* p = store.FindProfileByOrder(order);
    if (p && !AppendProfile(store, *p, WYS_STORED_USE_PROFILE_SET, &text)) return kFileFailed;
  }
  list.unlock();
  return detail::WriteExportFile(*path, text);
}

DWORD ImportProfiles(ProfileStore& store, const WYS_ProfileFileRequest& request,
                     WCHAR* currentGuid) {
  // Cleared before any check, so every early return leaves an empty text; only a set import fills
  // it.
  if (currentGuid) std::memset(currentGuid, 0, WYS_GUID_TEXT_LEN * sizeof(WCHAR));
  std::optional<std::u16string> directory =
      detail::FieldText(request.pszDirectory, WYS_FILE_PATH_LEN);
  // The file name must be terminated even for a directory import, which does not use it.
  std::optional<std::u16string> fileName = detail::FieldText(request.pszFileName, WYS_FILE_PATH_LEN);
  if (!directory || !fileName) return kFileFailed;
  switch (request.dwMode) {
    case WYS_FILE_MODE_SINGLE: {
      std::optional<std::u16string> path = detail::JoinPath(*directory, *fileName);
      return path ? ImportProfileFile(store, *path) : kFileFailed;
    }
    case WYS_FILE_MODE_MULTIPLE:
      return ImportDirectory(store, *directory);
    case WYS_FILE_MODE_SET: {
      std::optional<std::u16string> path = detail::JoinPath(*directory, *fileName);
      return path ? ImportProfileSet(store, *path, currentGuid) : kFileFailed;
    }
    default:
      return kFileFailed;
  }
}

}  // namespace wys
