// The PAC-store client over "PSS1:".
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "cm/protect.h"
#include "cm/pss_client.h"
#include "kvcrypto/wipe.h"
#include "plat/codepage.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/text.h"

namespace {

HANDLE g_store = nullptr;  // "PSS1:"; null while the store's process is gone
bool g_ready = false;      // PssOpenStore succeeded once: from then on the client keeps to the store
// Each slot holds a client-side snapshot of a directory, so stepping through it needs no request
// to the store and goes on after the connection is lost.
PSS_DirectoryContext g_slots[PSS_DIRECTORY_SLOTS] = {};

// PssErrorText uses the error code as the index, so the order of these texts must follow the PS_
// codes.
constexpr const WCHAR* kTexts[] = {
    u"PS No Error.",
    u"PS Not Ready.",
    u"PS Bad Store Version.",
    u"PS Bad PAC File Version.",
    u"PS PAC_Store Full.",
    u"PS Could Not Open File.",
    u"PS Could Not Close File.",
    u"PS File Write Failed.",
    u"PS File Bad Name.",
    u"PS File Corrupt.",
    u"PS Bad Parameter.",
    u"PS Parameter Exception.",
    u"PS No Iteration Context Available.",
    u"PS Bad Context.",
    u"PS Buffer Too Short.",
    u"PS Not Found.",
    u"PS No More.",
    u"PS PAC Already Exists.",
    u"PS PAC File Password Protected.",
    u"PS Invalid PAC File.",
};

// Opens "PSS1:" and checks its versions; 0 or the answer, with *store set on 0.
DWORD Connect(HANDLE* store) {
  HANDLE h = CreateFileW(PSS_DEVICE_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return PS_NOT_READY;
  PSS_VersionInfo v{};
  DWORD got = 0;
  DWORD answer = 0;
  if (!DeviceIoControl(h, IOCTL_PSS_VERSION_REQUEST, nullptr, 0, &v, sizeof v, &got, nullptr)) {
    // A failed request that left no last error must not come back as 0, which would mean success.
    answer = GetLastError() != 0 ? GetLastError() : ERROR_GEN_FAILURE;
  } else if (got != sizeof v || v.dwStoreVersion != PSS_STORE_VERSION) {
    answer = PS_BAD_STORE_VERSION;
  } else if (v.dwPacFileVersion != PSS_PAC_FILE_VERSION) {
    answer = PS_BAD_PAC_FILE_VERSION;
  }
  // On each version failure the handle is closed here, and *store is left as it was.
  if (answer != 0) {
    CloseHandle(h);
    return answer;
  }
  *store = h;
  return 0;
}

// A device request; 0 or the answer the store left in the last error. An open whose store's
// process has ended since (the services host started anew) is opened again and the request
// sent once more; while no store is there the answer is PS_NOT_READY.
DWORD Call(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, DWORD* returned) {
  // Needs an open g_store, so the callers test Open() first. The loop runs at most twice: if
  // attempt 0 fails with ERROR_DEV_NOT_EXIST the store is reopened, and attempt 1 returns whatever
  // it gets.
  for (int attempt = 0;; ++attempt) {
    DWORD got = 0;
    if (DeviceIoControl(g_store, code, const_cast<void*>(in), inLength, out, outLength, &got, nullptr)) {
      if (returned) *returned = got;
      return 0;
    }
    // The byte count is handed out on failure too, because PssOpenDirectory reads the needed size
    // from an answer of PS_BUFFER_TOO_SHORT.
    if (returned) *returned = got;
    const DWORD error = GetLastError();
    if (error != ERROR_DEV_NOT_EXIST || attempt > 0) return error != 0 ? error : ERROR_GEN_FAILURE;
    CloseHandle(g_store);
    // Cleared before reconnecting, so a failed Connect leaves null rather than a closed handle,
    // and the next Open() tries again.
    g_store = nullptr;
    HANDLE again = nullptr;
    const DWORD opened = Connect(&again);
    if (opened != 0) return opened;
    g_store = again;
  }
}

// Whether the store can be asked: opened by PssOpenStore, and reached again when its process
// ended since.
bool Open() {
  if (!g_ready) return false;
  // The answer can be dropped because Connect sets g_store only on success, and the null check
  // below tells the rest.
  if (g_store == nullptr) Connect(&g_store);
  return g_store != nullptr;
}

void FreeSlot(PSS_DirectoryContext& slot) {
  // Freeing a null pEntries does nothing, so this also suits a slot that was never filled. The
  // reset clears dwInUse and makes the slot available.
  std::free(slot.pEntries);
  slot = {};
}

// The I-ID as a terminated UTF-16 text of at most 32 units; false when it does not convert.
bool IidText(const PSS_PacDescriptor& d, WCHAR (&text)[33]) {
  text[0] = 0;
  if (d.dwIIDlen > PSS_IID_SIZE) return false;
  if (d.dwIIDlen == 0) return true;
  // The length is passed explicitly, so the conversion adds no terminator and one is written
  // below. At most 32 units are produced, which keeps text[n] inside the 33. A longer or malformed
  // text makes the call return 0.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(d.IID),
                                    int(d.dwIIDlen), text, 32);
  if (n <= 0) return false;
  text[n] = 0;
  return true;
}

// A-IDs: the shorter first, then by their bytes (unsigned).
int CompareAid(const PSS_PacDescriptor& a, const PSS_PacDescriptor& b) {
  if (a.dwAIDlen != b.dwAIDlen) return a.dwAIDlen < b.dwAIDlen ? -1 : 1;
  // Both lengths are equal here, so one serves for both. The min keeps a length beyond
  // PSS_AID_SIZE from reading past the array.
  const int c = std::memcmp(a.AID, b.AID, std::min(a.dwAIDlen, PSS_AID_SIZE));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Compares code units without regard to language. A prefix sorts first, since its terminator is
// the lowest value: for "ab" and "abc" the third step compares 0 with 'c' and gives -1.
int CompareText(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == 0) return 0;
  }
}

}  // namespace

DWORD PssOpenStore() {
  if (g_store != nullptr) return 0;
  HANDLE h = nullptr;
  const DWORD answer = Connect(&h);
  if (answer != 0) return answer;
  // Slots are cleared only before the first success. When the store is opened again later,
  // directories that callers are still reading stay intact.
  if (!g_ready)
    for (auto& slot : g_slots) FreeSlot(slot);
  g_store = h;
  g_ready = true;
  return 0;
}

LPCWSTR PssErrorText(DWORD error) {
  if (error == PSS_ERROR_BUSY) return u"PS Store Busy.";
  // The bound keeps codes beyond the table, such as larger system errors, from indexing past its
  // end.
  return error < sizeof kTexts / sizeof kTexts[0] ? kTexts[error] : u"Unknown PSS ERROR";
}

DWORD PssProbePacFile(LPCWSTR pszPath) {
  if (pszPath == nullptr || plat::IsDeviceName(pszPath)) return PS_COULD_NOT_OPEN_FILE;
  HANDLE f = CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return PS_COULD_NOT_OPEN_FILE;
  BYTE head[PSS_PAC_FILE_HEAD] = {};
  DWORD done = 0;
  // A read may return fewer bytes than asked for, so the head is collected piece by piece. An
  // error or the end of the file stops the loop, and a head that is not full is then refused.
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f, head + done, PSS_PAC_FILE_HEAD - done, &got, nullptr) || got == 0) break;
    done += got;
    if (done == PSS_PAC_FILE_HEAD) break;
  }
  CloseHandle(f);
  if (done < PSS_PAC_FILE_HEAD) return PS_INVALID_PAC_FILE;
  if (head[0] != 1) return PS_BAD_PAC_FILE_VERSION;
  // The type is stored with its lowest byte first: bytes 01 02 00 00 give 1 + 2 * 256 = 513.
  const DWORD type = DWORD(head[2]) | DWORD(head[3]) << 8 | DWORD(head[4]) << 16 | DWORD(head[5]) << 24;
  if (type != PSS_PAC_FILE_TYPE) return PS_INVALID_PAC_FILE;
  // An answer of 0 means the head is valid and the file is not marked as password protected. The
  // protected answer is reached only after version and type were accepted.
  return head[1] == 0 ? PS_PAC_FILE_PASSWORD_PROTECTED : 0;
}

DWORD PssImportPacFile(LPCWSTR pszPath, LPCWSTR pszPassword, DWORD dwOverwrite, PSS_PacDescriptor* pDescriptor) {
  if (!Open()) return PS_NOT_READY;
  if (pszPath == nullptr || pDescriptor == nullptr) return PS_BAD_PARAMETER;
  // The limit includes the terminator, so the longest path accepted has PSS_IMPORT_PATH_CHARS - 1
  // units.
  if (wcsnlen(pszPath, PSS_IMPORT_PATH_CHARS) >= PSS_IMPORT_PATH_CHARS) return PS_BAD_PARAMETER;
  if (pszPassword != nullptr && wcsnlen(pszPassword, PSS_IMPORT_PASSWORD_SIZE) >= PSS_IMPORT_PASSWORD_SIZE)
    return PS_BAD_PARAMETER;
  // The request is zeroed, which supplies the terminator that the path copy leaves out and keeps
  // old heap content from going to the store's process.
  auto* request = static_cast<PSS_ImportRequest*>(std::calloc(1, sizeof(PSS_ImportRequest)));
  if (request == nullptr) {
    SetLastError(PS_BUFFER_TOO_SHORT);
    return PS_BUFFER_TOO_SHORT;
  }
  std::memcpy(request->szPath, pszPath, wcslen(pszPath) * sizeof(WCHAR));
  // A null or empty password leaves szPassword all zero. The length check above counted UTF-16
  // units, but a character can take several bytes in the ANSI code page, so the conversion can
  // still run out of room and return 0.
  if (pszPassword != nullptr && pszPassword[0] != 0 &&
      WideCharToMultiByte(CP_ACP, 0, pszPassword, -1, request->szPassword, PSS_IMPORT_PASSWORD_SIZE, nullptr,
                          nullptr) == 0) {
    kvcrypto::SecureWipe(request, sizeof *request);
    std::free(request);
    return PS_BAD_PARAMETER;
  }
  request->dwOverwrite = dwOverwrite;
  std::memset(pDescriptor, 0, sizeof(DWORD));
  const DWORD answer = Call(IOCTL_PSS_IMPORT_PAC, request, sizeof *request, pDescriptor, sizeof *pDescriptor, nullptr);
  // The request holds the password, so it is wiped before its memory goes back to the heap,
  // whatever the answer was.
  kvcrypto::SecureWipe(request, sizeof *request);
  std::free(request);
  return answer;
}

DWORD PssAddPac(const PSS_Pac* pPac) {
  if (!Open()) return PS_NOT_READY;
  if (pPac == nullptr || !PssAddedLengthsFit(pPac->dwAIDlen, pPac->dwIIDlen)) return PS_BAD_PARAMETER;
  PSS_PacRecord record{};
  record.dwVersion = PSS_RECORD_VERSION;
  record.PacType = pPac->PacType;
  record.dwCRC = 0;
  record.dwMarker = UCS_PLAIN_MARKER;
  // Everything from the descriptor to the end of PSS_Pac is copied as one block. This relies on
  // both structures having the same layout from their descriptor offsets on, so a field added to
  // one must be added to the other.
  std::memcpy(reinterpret_cast<BYTE*>(&record) + PSS_RECORD_DESCRIPTOR_OFFSET,
              reinterpret_cast<const BYTE*>(pPac) + PSS_PAC_DESCRIPTOR_OFFSET,
              sizeof(PSS_Pac) - PSS_PAC_DESCRIPTOR_OFFSET);
  const DWORD answer = Call(IOCTL_PSS_ADD_PAC, &record, sizeof record, nullptr, 0, nullptr);
  // The record carries the caller's whole PAC, so the stack copy is cleared after success and
  // failure alike.
  kvcrypto::SecureWipe(&record, sizeof record);
  return answer;
}

// The second key decides only when the first is equal. Entries whose I-ID does not convert, and
// unknown sort modes, compare as 0. Both pointers must be valid.
int PssComparePacs(const PSS_PacDescriptor* a, const PSS_PacDescriptor* b, DWORD dwSortMode) {
  WCHAR ta[33], tb[33];
  if (!IidText(*a, ta) || !IidText(*b, tb)) return 0;
  if (dwSortMode == PSS_SORT_BY_AID) {
    const int c = CompareAid(*a, *b);
    return c != 0 ? c : CompareText(ta, tb);
  }
  if (dwSortMode == PSS_SORT_BY_IID) {
    const int c = CompareText(ta, tb);
    return c != 0 ? c : CompareAid(*a, *b);
  }
  return 0;
}

DWORD PssOpenDirectory(DWORD dwSortMode, DWORD* pSlot) {
  if (!Open()) return PS_NOT_READY;
  if (pSlot == nullptr) return PS_BAD_PARAMETER;
  DWORD index = 0;
  while (index < PSS_DIRECTORY_SLOTS && g_slots[index].dwInUse) ++index;
  if (index == PSS_DIRECTORY_SLOTS) return PS_NO_ITERATION_CONTEXT_AVAILABLE;
  PSS_DirectoryContext& slot = g_slots[index];
  FreeSlot(slot);

  DWORD needed = 0;
  // The size is asked for with no buffer, so PS_BUFFER_TOO_SHORT is the expected answer here and a
  // plain success is treated as invalid.
  DWORD answer = Call(IOCTL_PSS_PAC_DIRECTORY, nullptr, 0, nullptr, 0, &needed);
  if (answer != PS_BUFFER_TOO_SHORT) return answer == 0 ? ERROR_INVALID_DATA : answer;
  // An empty directory still takes a slot. The first PssNextDirectoryEntry on it answers
  // PS_NO_MORE and gives the slot back.
  if (needed == 0) {
    slot.dwInUse = 1;
    *pSlot = index;
    return 0;
  }
  // The store's size answer is checked before the client allocates by it.
  if (needed % sizeof(PSS_PacDescriptor) != 0 || needed / sizeof(PSS_PacDescriptor) > PSS_DIRECTORY_MAX_ENTRIES)
    return ERROR_INVALID_DATA;
  auto* entries = static_cast<PSS_PacDescriptor*>(std::calloc(1, needed));
  if (entries == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD count = 0;
  // This time the store returns the number of entries, not bytes. With room for three descriptors
  // a count of 0 to 3 is accepted, and 4 would let later reads run past the buffer.
  answer = Call(IOCTL_PSS_PAC_DIRECTORY, nullptr, 0, entries, needed, &count);
  if (answer == 0 && count > needed / sizeof(PSS_PacDescriptor)) answer = ERROR_INVALID_DATA;
  if (answer != 0) {
    std::free(entries);
    return answer;
  }
  // The slot is filled and marked in use only after all checks, so each failure above leaves it
  // free.
  slot.pEntries = entries;
  slot.dwBytes = needed;
  slot.dwCount = count;
  slot.dwCursor = 0;
  slot.dwInUse = 1;
  if (dwSortMode == PSS_SORT_BY_AID || dwSortMode == PSS_SORT_BY_IID) {
    // A selection sort: lengths 3, 1, 2 become 1, 3, 2 and then 1, 2, 3. Writing i + 1 < count
    // instead of i < count - 1 avoids unsigned wraparound when count is 0.
    for (DWORD i = 0; i + 1 < count; ++i) {
      DWORD least = i;
      for (DWORD j = i + 1; j < count; ++j)
        if (PssComparePacs(&entries[j], &entries[least], dwSortMode) < 0) least = j;
      if (least != i) std::swap(entries[i], entries[least]);
    }
  }
  *pSlot = index;
  return 0;
}

DWORD PssNextDirectoryEntry(DWORD dwSlot, PSS_PacDescriptor* pDescriptor) {
  // Only g_ready is tested, not Open(), because the entries were copied when the directory was
  // opened.
  if (!g_ready) return PS_NOT_READY;
  if (dwSlot >= PSS_DIRECTORY_SLOTS || !g_slots[dwSlot].dwInUse) return PS_BAD_CONTEXT;
  PSS_DirectoryContext& slot = g_slots[dwSlot];
  if (slot.dwCursor < slot.dwCount) {
    // The cursor has not moved yet, so a call without a descriptor loses no entry.
    if (slot.pEntries == nullptr || pDescriptor == nullptr) return PS_BAD_PARAMETER;
    *pDescriptor = slot.pEntries[slot.dwCursor++];
    return 0;
  }
  // Reaching the end is what gives the slot back, so a caller that stops early keeps it occupied.
  // Another call after PS_NO_MORE answers PS_BAD_CONTEXT.
  FreeSlot(slot);
  return PS_NO_MORE;
}

DWORD PssReadPac(const PSS_PacDescriptor* pDescriptor, PSS_Pac* pPac) {
  if (!Open()) return PS_NOT_READY;
  if (pDescriptor == nullptr || pPac == nullptr || !PssDescriptorLengthsFit(*pDescriptor)) return PS_BAD_PARAMETER;
  PSS_PacRecord record{};
  DWORD got = 0;
  DWORD answer = Call(IOCTL_PSS_READ_PAC, pDescriptor, sizeof *pDescriptor, &record, sizeof record, &got);
  // The record comes from another process: its size and lengths are checked before use.
  if (answer == 0 && (got != sizeof record || !PssRecordLengthsFit(record))) answer = ERROR_INVALID_DATA;
  // The caller's pPac is written only after the record passed its checks, so a failed read leaves
  // it unchanged.
  if (answer == 0) {
    pPac->PacType = record.PacType;
    std::memcpy(reinterpret_cast<BYTE*>(pPac) + PSS_PAC_DESCRIPTOR_OFFSET,
                reinterpret_cast<const BYTE*>(&record) + PSS_RECORD_DESCRIPTOR_OFFSET,
                sizeof(PSS_Pac) - PSS_PAC_DESCRIPTOR_OFFSET);
  }
  kvcrypto::SecureWipe(&record, sizeof record);
  return answer;
}

DWORD PssDeletePac(const PSS_PacDescriptor* pDescriptor) {
  if (!Open()) return PS_NOT_READY;
  // The descriptor is sent to the store as it is, so its lengths are checked against its fields
  // first.
  if (pDescriptor == nullptr || !PssDescriptorLengthsFit(*pDescriptor)) return PS_BAD_PARAMETER;
  return Call(IOCTL_PSS_DELETE_PAC, pDescriptor, sizeof *pDescriptor, nullptr, 0, nullptr);
}
