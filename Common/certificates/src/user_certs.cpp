// User certificates kept as .ucs records: the enrolment key container, writing a record,
// and restoring every record into "MY" at start-up.
#include <cstring>

#include "cm/protect.h"
#include "cm_internal.h"
#include "kvcrypto/wipe.h"
#include "plat/files.h"
#include "plat/text.h"

namespace {

// Puts the key of the container into the record buffer as a private-key blob: its length
// always, the blob when it fits.
BOOL ExportKeyToRecord(HCRYPTKEY key) {
  CM_UserCertRecord& r = cm::State().record;
  DWORD size = 0;
  if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size)) return FALSE;
  r.dwKeyBlobLen = size;
  if (size > CM_UCS_KEY_BLOB_SIZE) return TRUE;
  return CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, r.KeyBlob, &size);
}

// Installs the certificate of a plain record into "MY" and links it to the enrolment key.
void RestoreRecord() {
  CM_UserCertRecord& r = cm::State().record;
  if (!CheckRecordCrc(&r, sizeof r)) return;
  if (r.dwMarker == UCS_PLAIN_MARKER) return;
  if (UnprotectRecord(reinterpret_cast<BYTE*>(&r) + CM_UCS_PROTECTED_OFFSET, CM_UCS_PROTECTED_LENGTH) != 0) return;
  r.dwMarker = UCS_PLAIN_MARKER;
  if (r.dwVersion > CM_UCS_VERSION) return;
  // Lengths from the file are checked against their fields before anything uses them.
  if (r.dwCertLen == 0 || r.dwCertLen > CM_UCS_CERT_SIZE || r.dwKeyBlobLen > CM_UCS_KEY_BLOB_SIZE) return;

  InitEnrollRequest();
  const CRYPT_KEY_PROV_INFO& info = cm::State().keyProvInfo;
  HCRYPTPROV prov = 0;
  if (!AcquireEnrollContext(&info, &prov, CM_ENROLL_CONTEXT_IMPORT)) {
    cm::Box(cm::Format(u"Error %x get context", GetLastError()), nullptr, MB_ICONERROR | MB_SETFOREGROUND);
    return;
  }
  // The certificate is linked only to its own key: a container that holds another key (or
  // a record whose key is not its certificate's) restores nothing, and "MY" stays as it was.
  if (!cm::CertificateHoldsKey(r.Cert, r.dwCertLen, prov, info.dwKeySpec)) {
    cm::Box(cm::Format(u"Error %x user cert does not match its key", GetLastError()), nullptr,
            MB_ICONERROR | MB_SETFOREGROUND);
    CryptReleaseContext(prov, 0);
    return;
  }
  HCERTSTORE my = cm::MyStore();
  if (my == nullptr) {
    cm::Box(cm::Format(u"Error %x cant open user cert store", GetLastError()), nullptr, MB_ICONERROR);
    CryptReleaseContext(prov, 0);
    return;
  }
  PCCERT_CONTEXT cert = nullptr;
  if (!CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, r.Cert, r.dwCertLen,
                                        CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES, &cert)) {
    const DWORD error = GetLastError();
    // The store keeps its certificates across a cold boot: a record whose certificate is
    // there already is restored by linking that copy to the key again.
    if (DWORD(error) == DWORD(CRYPT_E_EXISTS)) {
      PCCERT_CONTEXT probe = CertCreateCertificateContext(X509_ASN_ENCODING, r.Cert, r.dwCertLen);
      if (probe != nullptr) {
        cert = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, probe, nullptr);
        CertFreeCertificateContext(probe);
      }
    }
    if (cert == nullptr) {
      cm::Box(cm::Format(u"Error %x cant install user cert", error), nullptr, MB_ICONERROR | MB_SETFOREGROUND);
      CryptReleaseContext(prov, 0);
      return;
    }
  }
  if (!CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
    cm::Box(cm::Format(u"Error %x cant add user cert property", GetLastError()), nullptr,
            MB_ICONERROR | MB_SETFOREGROUND);
  }
  CryptReleaseContext(prov, 0);
  CertFreeCertificateContext(cert);
}

}  // namespace

void InitEnrollRequest() {
  cm::LibraryState& s = cm::State();
  std::memcpy(s.containerName, CM_ENROLL_CONTAINER, sizeof CM_ENROLL_CONTAINER);
  s.keyProvInfo = {};
  s.keyProvInfo.pwszContainerName = s.containerName;
  s.keyProvInfo.pwszProvName = nullptr;
  s.keyProvInfo.dwProvType = PROV_RSA_FULL;
  s.keyProvInfo.dwFlags = 0;
  s.keyProvInfo.cProvParam = 0;
  s.keyProvInfo.rgProvParam = nullptr;
  s.keyProvInfo.dwKeySpec = AT_SIGNATURE;
}

BOOL AcquireEnrollContext(const CRYPT_KEY_PROV_INFO* pKeyProvInfo, HCRYPTPROV* phProv, DWORD dwMode) {
  if (pKeyProvInfo == nullptr || phProv == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phProv = 0;
  HCRYPTPROV prov = 0;
  const WCHAR* container = pKeyProvInfo->pwszContainerName;
  const WCHAR* provider = pKeyProvInfo->pwszProvName;
  if (!CryptAcquireContextW(&prov, container, provider, pKeyProvInfo->dwProvType, 0)) {
    if (DWORD(GetLastError()) != DWORD(NTE_BAD_KEYSET) ||
        !CryptAcquireContextW(&prov, container, provider, pKeyProvInfo->dwProvType, CRYPT_NEWKEYSET))
      return FALSE;
  }
  HCRYPTKEY key = 0;
  BOOL ok = FALSE;
  if (CryptGetUserKey(prov, pKeyProvInfo->dwKeySpec, &key)) {
    ok = ExportKeyToRecord(key);
  } else if (DWORD(GetLastError()) == DWORD(NTE_NO_KEY)) {
    CM_UserCertRecord& r = cm::State().record;
    if (dwMode == CM_ENROLL_CONTEXT_IMPORT) {
      ok = r.dwKeyBlobLen <= CM_UCS_KEY_BLOB_SIZE &&
           CryptImportKey(prov, r.KeyBlob, r.dwKeyBlobLen, 0, CRYPT_EXPORTABLE, &key);
    } else if (dwMode == CM_ENROLL_CONTEXT_GENERATE) {
      ok = CryptGenKey(prov, pKeyProvInfo->dwKeySpec, CRYPT_EXPORTABLE, &key) && ExportKeyToRecord(key);
    } else {
      SetLastError(ERROR_INVALID_PARAMETER);
    }
  }
  const DWORD error = GetLastError();
  if (key != 0) CryptDestroyKey(key);
  if (!ok) {
    CryptReleaseContext(prov, 0);
    SetLastError(error);
    return FALSE;
  }
  *phProv = prov;
  return TRUE;
}

DWORD SaveUserCertRecord(CM_UserCertRecord* pRecord) {
  if (pRecord == nullptr) return ERROR_INVALID_PARAMETER;
  if (pRecord->dwThumbprintLen == 0 || pRecord->dwThumbprintLen > CM_UCS_THUMBPRINT_SIZE) return ERROR_INVALID_DATA;
  pRecord->dwVersion = CM_UCS_VERSION;
  const std::u16string path = cm::UcsPath(pRecord->Thumbprint, pRecord->dwThumbprintLen);
  if (pRecord->dwMarker != UCS_PROTECTED_MARKER) {
    const DWORD e = ProtectRecord(reinterpret_cast<BYTE*>(pRecord) + CM_UCS_PROTECTED_OFFSET, CM_UCS_PROTECTED_LENGTH);
    if (e != 0) return e;
    pRecord->dwMarker = UCS_PROTECTED_MARKER;
  }
  SetRecordCrc(pRecord, sizeof *pRecord);
  cm::MakeUserCertsFolder();
  return cm::ReplaceFile(path, pRecord, sizeof *pRecord);
}

int CM_PersistUserCerts() {
  cm::MakeUserCertsFolder();
  const std::u16string folder = CM_USER_CERTS_FOLDER;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + u"\\*.ucs").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return -1;
  CM_UserCertRecord& r = cm::State().record;
  DWORD count = 0;
  do {
    r = {};
    found.cFileName[MAX_PATH - 1] = 0;
    const std::u16string path = folder + u"\\" + found.cFileName;
    HANDLE f = cm::OpenFileForRead(path.c_str(), GENERIC_READ, FILE_SHARE_READ);
    if (f == INVALID_HANDLE_VALUE) continue;
    DWORD high = 0;
    DWORD got = 0;
    const bool whole =
        GetFileSize(f, &high) == sizeof r && high == 0 && ReadFile(f, &r, sizeof r, &got, nullptr) && got == sizeof r;
    CloseHandle(f);
    if (whole) RestoreRecord();
  } while (++count < CM_PERSIST_MAX_FILES && FindNextFileW(search, &found));
  kvcrypto::SecureWipe(&r, sizeof r);
  return FindClose(search);
}
