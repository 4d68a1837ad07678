// The PAC table, the .pcp files and the load at start-up.
#include "pacvault/pac_store.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cm/protect.h"
#include "kvcrypto/wipe.h"
#include "plat/codepage.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"

PSS_PacRecord g_PacTable[PSS_TABLE_SLOTS];
int g_NumberOfPacs = 0;

namespace {

// Set from the moment the library is loaded; cleared when a load completes.
std::atomic<bool> g_StoreLoading{true};
// Keeps two loads (the loading thread and a start request) from running at once.
std::mutex g_LoadLock;

BYTE* Bytes(PSS_PacRecord* r) { return reinterpret_cast<BYTE*>(r); }

void Debug(const std::string& line) { OutputDebugStringW(plat::ToUtf16(line + "\r\n").c_str()); }

bool SameIdentity(const PSS_PacRecord& r, const PSS_PacDescriptor& d) {
  return r.dwAIDlen == d.dwAIDlen && r.dwIIDlen == d.dwIIDlen && std::memcmp(r.AID, d.AID, d.dwAIDlen) == 0 &&
         std::memcmp(r.IID, d.IID, d.dwIIDlen) == 0;
}

const PSS_PacDescriptor* DescriptorOf(const PSS_PacRecord* r) {
  return reinterpret_cast<const PSS_PacDescriptor*>(reinterpret_cast<const BYTE*>(r) + PSS_RECORD_DESCRIPTOR_OFFSET);
}

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

void AppendHex(std::u16string* out, const BYTE* bytes, DWORD count) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  for (DWORD i = 0; i < count; ++i) {
    out->push_back(kDigits[bytes[i] >> 4]);
    out->push_back(kDigits[bytes[i] & 15]);
  }
}

// Reads a whole .pcp file into *record: exactly 636 bytes, else false.
bool ReadRecordFile(const std::u16string& path, PSS_PacRecord* record) {
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::memset(record, 0, sizeof *record);
  DWORD high = 0, done = 0;
  const DWORD size = GetFileSize(h, &high);
  bool ok = size == sizeof(PSS_PacRecord) && high == 0;
  if (!ok) Debug("PSS_InitializePACstore:smaller ");
  ok = ok && ReadFile(h, record, sizeof *record, &done, nullptr) && done == sizeof *record;
  CloseHandle(h);
  return ok;
}

// The checks of a record read from a file, leaving it plain: the CRC over the whole record
// (the store's form) or over the version word (the older form), decryption, version and
// lengths.
DWORD CheckStoredRecord(PSS_PacRecord* record) {
  const DWORD stored = record->dwCRC;
  record->dwCRC = 0;
  const DWORD whole = Crc32(record, sizeof *record);
  const DWORD versionOnly = Crc32(record, sizeof record->dwVersion);
  if (stored != whole && stored != versionOnly) {
    Debug("HandleNewlyReadPac:PS_FILE_CORRUPT  ");
    return PS_FILE_CORRUPT;
  }
  if (record->dwMarker != UCS_PLAIN_MARKER) {
    const DWORD e = UnprotectRecord(Bytes(record) + PSS_RECORD_PROTECTED_OFFSET, PSS_RECORD_PROTECTED_LENGTH);
    if (e != 0) return e;
    record->dwMarker = UCS_PLAIN_MARKER;
  }
  if (record->dwVersion > PSS_RECORD_VERSION) {
    Debug("HandleNewlyReadPac:PS_BAD_PAC_FILE_VERSION  ");
    return PS_BAD_PAC_FILE_VERSION;
  }
  if (!PssRecordLengthsFit(*record)) {
    Debug("HandleNewlyReadPac:PS_FILE_CORRUPT  ");
    return PS_FILE_CORRUPT;
  }
  return 0;
}

// The folder and name part of the older scheme must be one plain name inside the store
// folder: nothing that could lead elsewhere is ever deleted.
bool PlainFileName(const std::u16string& name) {
  for (char16_t c : name)
    if (c == u'\\' || c == u'/' || c == 0) return false;
  return name.find(u"..") == std::u16string::npos;
}

// Deletes a file of the older naming scheme when it holds the PAC of record (a file of that
// scheme may hold another PAC whose A-ID begins the same way: that one is kept).
void RemoveOldSchemeFile(const PSS_PacRecord* record, const std::u16string& currentPath) {
  std::u16string oldPath;
  if (GetOldPacFileName(record, &oldPath) != 0 || SameName(oldPath, currentPath)) return;
  const size_t folder = std::char_traits<char16_t>::length(PSS_STORE_FOLDER) + 1;
  const std::u16string name = oldPath.substr(folder, oldPath.size() - folder - 4);
  if (!PlainFileName(name)) {
    Debug("PSS: older file name of this PAC leaves the store folder; not deleted");
    return;
  }
  PSS_PacRecord held;
  if (ReadRecordFile(oldPath, &held) && CheckStoredRecord(&held) == 0 && SameIdentity(held, *DescriptorOf(record)))
    DeleteFileW(oldPath.c_str());
  kvcrypto::SecureWipe(&held, sizeof held);
}

// Writes the protected form of record to its file: the new 636 bytes go to a file beside it
// and replace the old file only once they are complete.
DWORD WritePacFile(const PSS_PacRecord* record) {
  const std::u16string path = GetPacFileName(record, true);
  const std::u16string temp = path + PSS_NEW_FILE_SUFFIX;
  PSS_PacRecord file = *record;
  file.dwCRC = 0;
  DWORD e = 0;
  if (file.dwMarker != UCS_PROTECTED_MARKER) {
    e = ProtectRecord(Bytes(&file) + PSS_RECORD_PROTECTED_OFFSET, PSS_RECORD_PROTECTED_LENGTH);
    file.dwMarker = UCS_PROTECTED_MARKER;
  }
  if (e == 0) {
    SetRecordCrc(&file, sizeof file);
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      Debug("+InsertPACinStore:create file Faild, " + std::to_string(GetLastError()) + " =  ");
      e = PS_COULD_NOT_OPEN_FILE;
    } else {
      DWORD done = 0;
      const BOOL wrote = WriteFile(h, &file, sizeof file, &done, nullptr);
      const BOOL flushed = wrote && FlushFileBuffers(h);
      CloseHandle(h);
      if (!wrote || !flushed || done != sizeof file) {
        Debug("+InsertPACinStore:WriteFile Faild, " + std::to_string(GetLastError()) + ", wrote " +
              std::to_string(done) + " =  ");
        e = PS_FILE_WRITE_FAILED;
      } else if (!CopyFileW(temp.c_str(), path.c_str(), FALSE)) {
        Debug("+InsertPACinStore:replace file Faild, " + std::to_string(GetLastError()) + " =  ");
        e = PS_FILE_WRITE_FAILED;
      }
      DeleteFileW(temp.c_str());
    }
  }
  kvcrypto::SecureWipe(&file, sizeof file);
  if (e == 0) RemoveOldSchemeFile(record, path);
  return e;
}

// Removes the files that writes cut short left beside their PACs (<name>.pcp.new): the
// store's own, never answered as written, so nothing acknowledged is in them. Finished
// files (<name>.pcp) and anything else in the folder stay.
void RemoveUnfinishedFiles() {
  const std::u16string folder = std::u16string(PSS_STORE_FOLDER) + u"\\";
  const std::u16string pattern = folder + u"*" + PSS_FILE_EXTENSION + PSS_NEW_FILE_SUFFIX;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  while (find != INVALID_HANDLE_VALUE) {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      const std::u16string path = folder + data.cFileName;
      if (DeleteFileW(path.c_str()))
        Debug("PSS_InitializePACstore: removed an unfinished write");
      else
        Debug("PSS_InitializePACstore: unfinished write not removed, " + std::to_string(GetLastError()));
    }
    if (!FindNextFileW(find, &data)) {
      FindClose(find);
      find = INVALID_HANDLE_VALUE;
    }
  }
}

// Makes "\Application" and the store folder when they are missing.
bool MakeStoreFolder() {
  const DWORD attributes = GetFileAttributesW(PSS_STORE_FOLDER);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
    Debug("PSS_InitializePACstore: PAC Store is not writable");
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  CreateDirectoryW(u"\\Application", nullptr);
  if (!CreateDirectoryW(PSS_STORE_FOLDER, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    const DWORD e = GetLastError();
    Debug("PSS_InitializePACstore:create Directory Faild, " + std::to_string(e));
    SetLastError(e);
    return false;
  }
  return true;
}

}  // namespace

bool PssStoreLoading() { return g_StoreLoading.load(std::memory_order_acquire); }

int findThisPac(const PSS_PacDescriptor* descriptor, PSS_PacRecord** found) {
  if (found) *found = nullptr;
  for (int i = 0; i < g_NumberOfPacs; ++i) {
    if (SameIdentity(g_PacTable[i], *descriptor)) {
      if (found) *found = &g_PacTable[i];
      return i;
    }
  }
  return -1;
}

DWORD InsertPACinStore(PSS_PacRecord* record, BOOL write) {
  if (!PssRecordLengthsFit(*record)) return ERROR_INVALID_PARAMETER;
  record->dwVersion = PSS_RECORD_VERSION;
  record->dwCRC = 0;
  record->dwMarker = UCS_PLAIN_MARKER;
  int index = findThisPac(DescriptorOf(record), nullptr);
  if (index < 0) index = g_NumberOfPacs;
  if (index >= PSS_MAX_PACS) return PS_PAC_STORE_FULL;
  if (write) {
    const DWORD e = WritePacFile(record);
    if (e != 0) return e;
  }
  g_PacTable[index] = *record;
  if (index == g_NumberOfPacs) ++g_NumberOfPacs;
  return 0;
}

void RemovePacFromTable(int index) {
  if (index < 0 || index >= g_NumberOfPacs) return;
  std::memmove(&g_PacTable[index], &g_PacTable[index + 1], sizeof(PSS_PacRecord) * size_t(g_NumberOfPacs - index - 1));
  --g_NumberOfPacs;
  kvcrypto::SecureWipe(&g_PacTable[g_NumberOfPacs], sizeof(PSS_PacRecord));
}

std::u16string GetPacFileName(const PSS_PacRecord* record, bool fullPath) {
  std::u16string name;
  if (fullPath) name = std::u16string(PSS_STORE_FOLDER) + u"\\";
  AppendHex(&name, record->AID, record->dwAIDlen);
  name += u'_';
  AppendHex(&name, record->IID, record->dwIIDlen);
  if (fullPath) name += PSS_FILE_EXTENSION;
  return name;
}

DWORD GetOldPacFileName(const PSS_PacRecord* record, std::u16string* path) {
  WCHAR iid[PSS_IID_SIZE] = {};
  const int units = record->dwIIDlen == 0 ? 0
                                          : MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<LPCSTR>(record->IID),
                                                                int(record->dwIIDlen), iid, int(PSS_IID_SIZE));
  if (units <= 0) {
    const DWORD e = GetLastError();
    return e != 0 ? e : ERROR_INVALID_PARAMETER;
  }
  *path = std::u16string(PSS_STORE_FOLDER) + u"\\";
  AppendHex(path, record->AID, 16);
  path->append(iid, size_t(units));
  *path += PSS_FILE_EXTENSION;
  return 0;
}

DWORD HandleNewlyReadPac(PSS_PacRecord* record) {
  const DWORD e = CheckStoredRecord(record);
  return e != 0 ? e : InsertPACinStore(record, FALSE);
}

BOOL PSS_InitializePACstore() {
  std::lock_guard<std::mutex> guard(g_LoadLock);
  g_StoreLoading.store(true, std::memory_order_release);
  kvcrypto::SecureWipe(g_PacTable, sizeof g_PacTable);
  g_NumberOfPacs = 0;
  if (!MakeStoreFolder()) return FALSE;
  RemoveUnfinishedFiles();

  // Every file that passes its checks, with its name.
  struct Found {
    std::u16string name;
    PSS_PacRecord record;
  };
  std::vector<Found> found;
  WIN32_FIND_DATAW data;
  const std::u16string pattern = std::u16string(PSS_STORE_FOLDER) + u"\\*" + PSS_FILE_EXTENSION;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) Debug("PSS_InitializePACstore: Pac Store Empty- OK");
  while (find != INVALID_HANDLE_VALUE) {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      Found f{data.cFileName, {}};
      const std::u16string path = std::u16string(PSS_STORE_FOLDER) + u"\\" + f.name;
      if (ReadRecordFile(path, &f.record)) {
        const DWORD e = CheckStoredRecord(&f.record);
        if (e == 0)
          found.push_back(f);
        else
          Debug("PSS_InitializePACstore:HandleNewlyReadPac failed ");
      }
      kvcrypto::SecureWipe(&f.record, sizeof f.record);
    }
    if (!FindNextFileW(find, &data)) {
      FindClose(find);
      find = INVALID_HANDLE_VALUE;
    }
  }

  // Files under their own name first; a file of the older naming scheme only when no file
  // of the current one holds its PAC (it was written again since).
  for (int pass = 0; pass < 2; ++pass) {
    for (Found& f : found) {
      const bool current = SameName(f.name, GetPacFileName(&f.record, false) + PSS_FILE_EXTENSION);
      if (current != (pass == 0)) continue;
      if (pass == 1 && findThisPac(DescriptorOf(&f.record), nullptr) >= 0) continue;
      if (InsertPACinStore(&f.record, FALSE) == 0)
        Debug("PSS_InitializePACstore: Added PAC. g_NumberOfPacs=" + std::to_string(g_NumberOfPacs) + " ");
      else
        Debug("PSS_InitializePACstore:HandleNewlyReadPac failed ");
    }
  }
  for (Found& f : found) kvcrypto::SecureWipe(&f.record, sizeof f.record);
  Debug("-PSS_InitializePACstore g_NumberOfPacs=" + std::to_string(g_NumberOfPacs));
  g_StoreLoading.store(false, std::memory_order_release);
  return TRUE;
}

DWORD DeletePacFromStore(const PSS_PacDescriptor* descriptor) {
  PSS_PacRecord* record = nullptr;
  const int index = findThisPac(descriptor, &record);
  if (index < 0) {
    Debug("findThisPac: failed");
    return PS_NOT_FOUND;
  }
  const std::u16string path = GetPacFileName(record, true);
  if (!DeleteFileW(path.c_str())) {
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return e;
  }
  RemoveOldSchemeFile(record, path);
  RemovePacFromTable(index);
  return 0;
}
