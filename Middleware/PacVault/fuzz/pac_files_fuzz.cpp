// Fuzzes the PAC store's readers of files: the import of a PAC file (header, digests, the
// AES-CBC body, its padding and the PAC TLVs of RFC 5422) and the load of the store's own
// .pcp files (size, CRC, record protection, version, lengths) as the store meets them at
// start-up, on the device's file system.
//
// Input: byte 0 bit 0 chooses the reader (0 a PAC file, 1 a .pcp file); bit 1 seals the rest
// first, so that the checks behind the digests and the CRC are reached (a PAC file: the rest
// is its body, sealed with the tests' PAC file writer; a .pcp file: the rest is the plain
// 636-byte record, protected and given its CRC as the store writes it); bit 2 a user's
// password instead of the default one (PAC files), or the file under a name of the older
// scheme (.pcp files).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cm/protect.h"
#include "cm/pss_records.h"
#include "kvtest/fuzz_device.h"
#include "pac_file_gen.h"
#include "pacvault/pac_import.h"
#include "pacvault/pac_store.h"
#include "plat/files.h"

namespace {

constexpr char kUserPassword[] = "fuzz-password";
constexpr WCHAR kPacFile[] = u"\\fuzz.pac";

void require(bool condition) {
  if (!condition) std::abort();
}

void ReadPacFileOnce(const uint8_t* data, size_t size, bool sealed, bool user) {
  pvtest::Bytes file(data, data + size);
  if (sealed) file = pvtest::SealPacFile(file, user ? pvtest::UserPassword(kUserPassword) : pvtest::SealOptions{});
  require(pvtest::WriteDeviceFile(kPacFile, file));
  PSS_ImportRequest request{};
  std::memcpy(request.szPath, kPacFile, sizeof kPacFile);
  if (user) std::memcpy(request.szPassword, kUserPassword, sizeof kUserPassword);
  PSS_Pac pac{};
  if (ReadPacFile(&request, &pac) == 0) {
    // What the import takes fits the store's record.
    require(PssIdentityLengthsFit(pac.dwAIDlen, pac.dwIIDlen, pac.dwFriendLen));
    require(pac.dwPACOpaqueLen <= PSS_PAC_OPAQUE_SIZE && pac.dwPACKeyLen <= PSS_PAC_KEY_SIZE);
  }
  DeleteFileW(kPacFile);
}

void LoadStoreOnce(const uint8_t* data, size_t size, bool sealed, bool olderName) {
  pvtest::Bytes file(data, data + size);
  if (sealed) {
    PSS_PacRecord record{};
    std::memcpy(&record, data, std::min(size, sizeof record));
    record.dwCRC = 0;
    if (record.dwMarker != UCS_PLAIN_MARKER) {
      require(ProtectRecord(reinterpret_cast<BYTE*>(&record) + PSS_RECORD_PROTECTED_OFFSET,
                            PSS_RECORD_PROTECTED_LENGTH) == 0);
      record.dwMarker = UCS_PROTECTED_MARKER;
    }
    SetRecordCrc(&record, sizeof record);
    file.assign(reinterpret_cast<const uint8_t*>(&record), reinterpret_cast<const uint8_t*>(&record) + sizeof record);
  }
  const std::u16string name = olderName ? u"6B6F76616E652D6169642D30303031alice@example.net" : u"4B5641_616C696365";
  const std::u16string path = std::u16string(PSS_STORE_FOLDER) + u"\\" + name + PSS_FILE_EXTENSION;
  require(pvtest::WriteDeviceFile(path, file));
  require(PSS_InitializePACstore());
  // Whatever the file held, the table holds at most that PAC, with lengths that fit.
  require(g_NumberOfPacs >= 0 && g_NumberOfPacs <= 1);
  for (int i = 0; i < g_NumberOfPacs; ++i) require(PssRecordLengthsFit(g_PacTable[i]));
  DeleteFileW(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvtest::UseFuzzDevice("pac");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > PAC_FILE_MAX_SIZE + 1) return -1;
  const bool sealed = data[0] & 2, third = data[0] & 4;
  if (data[0] & 1)
    LoadStoreOnce(data + 1, size - 1, sealed, third);
  else
    ReadPacFileOnce(data + 1, size - 1, sealed, third);
  return 0;
}
