// ADD_PAC and IMPORT_PAC_FILE: PACs into the PAC store through the PAC-store client.
#include <cstring>
#include <memory>

#include "cm/pss_client.h"
#include "kapi/errors.h"
#include "kapi/options_handlers.h"
#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"

namespace kapi {

namespace {

// The public record's fields are exactly as wide as the store's.
static_assert(sizeof(KAPI_PAC_1::AID) == PSS_AID_SIZE);
// PacFromPublic copies as many bytes as the store's field has out of the public field. These
// checks keep such a copy from reading past a narrower field or cutting a wider one.
static_assert(sizeof(KAPI_PAC_1::IID) == PSS_IID_SIZE);
static_assert(sizeof(KAPI_PAC_1::AIDInfo) == PSS_AID_INFO_SIZE);
static_assert(sizeof(KAPI_PAC_1::PacOpaque) == PSS_PAC_OPAQUE_SIZE);
static_assert(sizeof(KAPI_PAC_1::PacKey) == PSS_PAC_KEY_SIZE);

// A record that held a PAC-Key or a password, wiped when done.
template <typename T>
struct Wiped {
  T v;
  Wiped() { std::memset(&v, 0, sizeof v); }
  // T may itself be an array, as for the import password; sizeof v then covers all of its units.
  ~Wiped() { kvcrypto::SecureWipe(&v, sizeof v); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
};

// Both handlers call this before their first store operation and give up with the mapped error
// when it fails.
DWORD OpenStore() {
  const DWORD error = PssOpenStore();
  return error == PS_NO_ERROR ? DWORD(kErrSuccess) : MapPacStoreError(error);
}

// A text of a fixed-width field, terminated within it, copied into to (N > units).
template <size_t N>
bool CopyTerminated(WCHAR (&to)[N], const WCHAR* from, size_t units) {
  static_assert(N >= 1);
  // The terminator must be among the first units units. A text that fills its field completely is
  // refused, not cut, because a shortened path or password would mean something else.
  for (size_t i = 0; i < units && i < N; ++i) {
    to[i] = from[i];
    if (from[i] == 0) return true;
  }
  return false;
}

}  // namespace

// An unknown type returns false and leaves *storeType as it was, so the caller must look at the
// result first.
bool PacTypeToStore(DWORD publicType, DWORD* storeType) {
  switch (publicType) {
    case KAPI_PAC_TYPE_TUNNEL:
      *storeType = PSS_PAC_TYPE_TUNNEL;
      return true;
    case KAPI_PAC_TYPE_MACHINE:
      *storeType = PSS_PAC_TYPE_MACHINE;
      return true;
    default:
      return false;
  }
}

// The inverse of PacTypeToStore, with the same rule for unknown types.
bool PacTypeFromStore(DWORD storeType, DWORD* publicType) {
  switch (storeType) {
    case PSS_PAC_TYPE_TUNNEL:
      *publicType = KAPI_PAC_TYPE_TUNNEL;
      return true;
    case PSS_PAC_TYPE_MACHINE:
      *publicType = KAPI_PAC_TYPE_MACHINE;
      return true;
    default:
      return false;
  }
}

// The store keeps the expiry with its most significant byte first, whatever the byte order of the
// machine.
void PutPacLifetime(BYTE (&field)[PSS_PAC_LIFETIME_SIZE], ULONGLONG expiry) { plat::StoreBe64(field, expiry); }

ULONGLONG GetPacLifetime(const BYTE (&field)[PSS_PAC_LIFETIME_SIZE]) {
  ULONGLONG v = 0;
  // The shift binds tighter than the |, so each byte is appended below those before it: a field
  // ending in 01 02 gives 1 * 256 + 2 = 258.
  for (BYTE b : field) v = v << 8 | b;
  return v;
}

// The output is cleared before the checks, so a refused record leaves it empty and not half
// filled.
DWORD PacFromPublic(const KAPI_PAC_1& in, PSS_Pac* out) {
  std::memset(out, 0, sizeof *out);
  DWORD type = 0;
  if (!PacTypeToStore(in.PacType, &type)) return MapPacStoreError(PS_BAD_PARAMETER);
  // Lengths past their fields would make the store refuse the whole record.
  if (in.dwAIDlen > PSS_AID_SIZE || in.dwIIDlen > PSS_IID_SIZE || in.dwFriendLen > PSS_AID_INFO_SIZE ||
      in.dwPACOpaqueLen > PSS_PAC_OPAQUE_SIZE || in.dwPACKeyLen > PSS_PAC_KEY_SIZE)
    return MapPacStoreError(PS_BAD_PARAMETER);
  out->PacType = type;
  // Whole fields are copied whatever their lengths say; the length stored beside each one tells
  // how much of it counts.
  std::memcpy(out->AID, in.AID, sizeof out->AID);
  out->dwAIDlen = in.dwAIDlen;
  std::memcpy(out->IID, in.IID, sizeof out->IID);
  out->dwIIDlen = in.dwIIDlen;
  std::memcpy(out->AIDInfo, in.AIDInfo, sizeof out->AIDInfo);
  out->dwFriendLen = in.dwFriendLen;
  PutPacLifetime(out->PacLifetime, in.dwPACExpirationTime);
  std::memcpy(out->PacOpaque, in.PacOpaque, sizeof out->PacOpaque);
  out->dwPACOpaqueLen = in.dwPACOpaqueLen;
  std::memcpy(out->PacKey, in.PacKey, sizeof out->PacKey);
  out->dwPACKeyLen = in.dwPACKeyLen;
  return kErrSuccess;
}

// The lock is tested before the store is opened, so locked options refuse the call without
// touching the store.
DWORD HandleAddPac(KapiCall& call) {
  if (DWORD e = OptionsLockTest()) return e;
  if (DWORD e = OpenStore()) return e;
  // The record carries the PAC-Key, so it lives in a Wiped holder that clears it on the error
  // returns as well.
  auto pac = std::make_unique<Wiped<PSS_Pac>>();
  if (DWORD e = PacFromPublic(*static_cast<const KAPI_PAC_1*>(call.in), &pac->v)) return e;
  const DWORD error = PssAddPac(&pac->v);
  return error == PS_NO_ERROR ? DWORD(kErrSuccess) : MapPacStoreError(error);
}

DWORD HandleImportPacFile(KapiCall& call) {
  if (DWORD e = OpenStore()) return e;
  const auto* in = static_cast<const KAPI_PACFile_1*>(call.in);
  // Both texts must end within their fields.
  WCHAR path[KAPI_MAX_PATH_LENGTH + 1];
  if (!CopyTerminated(path, in->pszPacFilePath, KAPI_MAX_PATH_LENGTH)) return kErrInvalidData;
  Wiped<WCHAR[KAPI_MAX_PASSWORD_LENGTH + 1]> password;
  if (!CopyTerminated(password.v, in->pszPacFilePassword, KAPI_MAX_PASSWORD_LENGTH)) return kErrInvalidData;
  PSS_PacDescriptor descriptor{};
  // An empty password is passed as null. The descriptor is not handed on to the caller.
  const DWORD error = PssImportPacFile(path, password.v[0] != 0 ? password.v : nullptr, in->dwOverwrite, &descriptor);
  return error == PS_NO_ERROR ? DWORD(kErrSuccess) : MapPacStoreError(error);
}

}  // namespace kapi
