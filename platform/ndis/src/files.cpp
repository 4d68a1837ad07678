// Files for drivers (firmware images): NdisOpenFile reads a file of the device's file
// system whole; NdisMapFile hands out its contents until NdisUnmapFile.
#include "plat/files.h"

#include "internal.h"

namespace plat::ndis::detail {
namespace {

// The contents are sized once at open and not resized later, so the pointer NdisMapFile hands out
// stays good until NdisCloseFile destroys the record.
struct NdisFile {
  std::vector<BYTE> data;
  bool mapped = false;
};

std::mutex g_fileMu;
// Keyed by the record's own address, which is also the handle the driver gets. The map is
// allocated once and not deleted, so it stays usable during static destruction. Callers hold
// g_fileMu.
std::unordered_map<void*, std::unique_ptr<NdisFile>>& files() {
  static auto* m = new std::unordered_map<void*, std::unique_ptr<NdisFile>>;
  return *m;
}

}  // namespace
}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

VOID NdisOpenFile(PNDIS_STATUS Status, PNDIS_HANDLE FileHandle, PUINT FileLength, PNDIS_STRING FileName,
                  NDIS_PHYSICAL_ADDRESS HighestAcceptableAddress) {
  (void)HighestAcceptableAddress;
  if (Status == nullptr) return;
  // The outputs are cleared before any check, so a failed open leaves a null handle and a length
  // of 0.
  if (FileHandle) *FileHandle = nullptr;
  if (FileLength) *FileLength = 0;
  std::u16string name = FromNdisString(FileName);
  if (FileHandle == nullptr || FileLength == nullptr || name.empty()) {
    *Status = NDIS_STATUS_FILE_NOT_FOUND;
    return;
  }
  // A name without a leading backslash is taken from the Windows directory: "fw.bin" becomes
  // "\Windows\fw.bin".
  if (name[0] != u'\\') name = u"\\Windows\\" + name;
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *Status = NDIS_STATUS_FILE_NOT_FOUND;
    return;
  }
  auto file = std::make_unique<NdisFile>();
  DWORD high = 0;
  DWORD size = GetFileSize(h, &high);
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  // INVALID_FILE_SIZE is also a possible low half of a real size, so only the last error tells
  // failure apart. A nonzero high half means 4 GB or more, which the 32-bit length can't report.
  if ((size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0) {
    status = NDIS_STATUS_ERROR_READING_FILE;
  } else if (AllocationRefused(0, size)) {
    status = NDIS_STATUS_RESOURCES;
  } else {
    file->data.resize(size);
    DWORD read = 0;
    // An empty file skips the read and opens with length 0; a short read counts as an error.
    if (size && (!ReadFile(h, file->data.data(), size, &read, nullptr) || read != size))
      status = NDIS_STATUS_ERROR_READING_FILE;
  }
  CloseHandle(h);
  if (status != NDIS_STATUS_SUCCESS) {
    *Status = status;
    return;
  }
  // Taken before the move below, which leaves file null.
  void* key = file.get();
  {
    std::lock_guard<std::mutex> lock(g_fileMu);
    files()[key] = std::move(file);
  }
  *FileHandle = key;
  *FileLength = size;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisCloseFile(NDIS_HANDLE FileHandle) {
  std::lock_guard<std::mutex> lock(g_fileMu);
  // Erasing frees the contents even while mapped, so a mapped pointer ends here too.
  if (files().erase(FileHandle) == 0) Diag("NdisCloseFile: unknown file handle");
}

VOID NdisMapFile(PNDIS_STATUS Status, PVOID* MappedBuffer, NDIS_HANDLE FileHandle) {
  if (Status == nullptr) return;
  if (MappedBuffer) *MappedBuffer = nullptr;
  std::lock_guard<std::mutex> lock(g_fileMu);
  auto it = files().find(FileHandle);
  if (it == files().end() || MappedBuffer == nullptr) {
    *Status = NDIS_STATUS_FAILURE;
    return;
  }
  // One mapping at a time: a second call fails until NdisUnmapFile clears the flag.
  if (it->second->mapped) {
    *Status = NDIS_STATUS_ALREADY_MAPPED;
    return;
  }
  it->second->mapped = true;
  *MappedBuffer = it->second->data.data();
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisUnmapFile(NDIS_HANDLE FileHandle) {
  std::lock_guard<std::mutex> lock(g_fileMu);
  auto it = files().find(FileHandle);
  if (it != files().end()) it->second->mapped = false;
}
