// PKCS#12 import into "MY", "Root" and "CA", the .pfp copies under the library's PFX
// password, and their quiet re-import at start-up.
#include <string>
#include <vector>

#include "cm_internal.h"
#include "kvcrypto/wipe.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/mapping.h"
#include "plat/modules.h"
#include "plat/text.h"

namespace {

// The platform's PKCS#12 functions, bound by name for one operation.
struct PfxBinding {
  using IsPfxBlobFn = BOOL (*)(CRYPT_DATA_BLOB*);
  using VerifyPasswordFn = BOOL (*)(CRYPT_DATA_BLOB*, LPCWSTR, DWORD);
  using ExportFn = BOOL (*)(HCERTSTORE, CRYPT_DATA_BLOB*, LPCWSTR, void*, DWORD);
  using ImportFn = HCERTSTORE (*)(CRYPT_DATA_BLOB*, LPCWSTR, DWORD);

  // The four pointers lead into this module, so they may be used only while the binding lives.
  HMODULE module = nullptr;
  IsPfxBlobFn isPfxBlob = nullptr;
  VerifyPasswordFn verifyPassword = nullptr;
  ExportFn exportStore = nullptr;
  ImportFn importStore = nullptr;

  PfxBinding() {
    module = LoadLibraryW(u"Crypt32.DLL");
    // All pointers stay null on this path, which complete() reports as false.
    if (module == nullptr) return;
    isPfxBlob = reinterpret_cast<IsPfxBlobFn>(GetProcAddress(module, "PFXIsPFXBlob"));
    verifyPassword = reinterpret_cast<VerifyPasswordFn>(GetProcAddress(module, "PFXVerifyPassword"));
    exportStore = reinterpret_cast<ExportFn>(GetProcAddress(module, "PFXExportCertStoreEx"));
    importStore = reinterpret_cast<ImportFn>(GetProcAddress(module, "PFXImportCertStore"));
  }
  ~PfxBinding() {
    if (module != nullptr) FreeLibrary(module);
  }
  // A copy would release the same module handle a second time.
  PfxBinding(const PfxBinding&) = delete;
  PfxBinding& operator=(const PfxBinding&) = delete;
  // One absent function is enough to refuse the work, so callers test this before they use a
  // pointer.
  bool complete() const { return isPfxBlob && verifyPassword && exportStore && importStore; }
};

// The PFX password setting as UTF-16; cleared when it goes.
struct PfxPassword {
  std::u16string text;
  PfxPassword() {
    std::string narrow = plat::GetDeviceSetting(CM_PFX_PASSWORD_SETTING, CM_PFX_PASSWORD_DEFAULT);
    text = plat::ToUtf16(narrow);
    // The narrow copy is wiped as soon as it is converted. The destructor then has only the UTF-16
    // text left to clear.
    kvcrypto::SecureWipe(narrow.data(), narrow.size());
  }
  ~PfxPassword() { kvcrypto::SecureWipe(text.data(), text.size() * sizeof(char16_t)); }
};

// The .pfp name of a PFX file: its name after the last separator, without its last dot and
// what follows.
std::u16string PfpPath(const WCHAR* pfxPath) {
  // For "\Temp\my.cert.pfx" the name becomes "my.cert.pfx", then "my.cert", and the result ends in
  // "\my.cert.pfp". Files of the same name from different folders therefore share one copy, and
  // the later import replaces the earlier.
  std::u16string name = pfxPath;
  const size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  const size_t dot = name.find_last_of(u'.');
  if (dot != std::u16string::npos) name.erase(dot);
  return std::u16string(CM_USER_CERTS_FOLDER) + u"\\" + name + u".pfp";
}

DWORD SavePfp(const PfxBinding& pfx, HCERTSTORE store, const WCHAR* pfxPath) {
  PfxPassword password;
  CRYPT_DATA_BLOB blob{0, nullptr};
  // With a null pbData the export only reports the size in cbData. The second call writes the blob
  // into a buffer of that size.
  if (!pfx.exportStore(store, &blob, password.text.c_str(), nullptr, EXPORT_PRIVATE_KEYS)) return GetLastError();
  std::vector<BYTE> bytes(blob.cbData);
  blob.pbData = bytes.data();
  if (!pfx.exportStore(store, &blob, password.text.c_str(), nullptr, EXPORT_PRIVATE_KEYS)) return GetLastError();
  cm::MakeUserCertsFolder();
  const std::u16string path = PfpPath(pfxPath);
  // Skips the folder and its backslash. A path such as "\Temp\.pfx" leaves nothing before the
  // extension, so the name is just ".pfp" and is refused.
  const std::u16string name = path.substr(std::u16string(CM_USER_CERTS_FOLDER).size() + 1);
  if (name == u".pfp") return ERROR_INVALID_NAME;
  // The length comes from the blob because the second export call sets cbData to what it really
  // wrote.
  return cm::ReplaceFile(path, bytes.data(), blob.cbData);
}

// The values serve as indexes into the store, name and count arrays of ImportBlob: 0 is "MY", 1 is
// "Root" and 2 is "CA". Both orders must change together.
enum class CertClass { Personal, Root, Intermediate };

// A certificate without readable basic constraints, or whose constraints do not mark it as a CA,
// counts as personal. A CA is a root only if its issuer equals its subject and its own key
// verifies its signature. Other CAs are intermediate.
CertClass Classify(PCCERT_CONTEXT c) {
  const CERT_INFO* info = c->pCertInfo;
  PCERT_EXTENSION ext = CertFindExtension(szOID_BASIC_CONSTRAINTS2, info->cExtension, info->rgExtension);
  if (ext == nullptr) return CertClass::Personal;
  CERT_BASIC_CONSTRAINTS2_INFO bc{};
  DWORD size = sizeof bc;
  if (!CryptDecodeObject(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, ext->Value.pbData, ext->Value.cbData, 0, &bc,
                         &size) ||
      !bc.fCA)
    return CertClass::Personal;
  CERT_NAME_BLOB issuer = info->Issuer, subject = info->Subject;
  CERT_PUBLIC_KEY_INFO key = info->SubjectPublicKeyInfo;
  // Equal names alone do not prove self-signing, so the signature is checked with the
  // certificate's own key as well.
  if (CertCompareCertificateName(X509_ASN_ENCODING, &issuer, &subject) &&
      CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, c->pbCertEncoded, c->cbCertEncoded, &key))
    return CertClass::Root;
  return CertClass::Intermediate;
}

// Imports a PFX blob. quiet: no boxes but "No certificates imported.", equal certificates
// replaced without asking, no .pfp. pfxPath names the .pfp file (none when quiet). Answers
// 0 or an error code.
DWORD ImportBlob(const PfxBinding& pfx, CRYPT_DATA_BLOB* blob, LPCWSTR password, bool quiet, LPCWSTR pfxPath) {
  if (!pfx.isPfxBlob(blob)) {
    // The error is saved before the box is shown, since showing a box can change the last error.
    const DWORD error = GetLastError();
    if (!quiet) cm::Box(u"PFXIsPFXBlob failed: not a valid PKCS#12 file", u"PFX Import", MB_ICONERROR);
    return error;
  }
  bool emptyRefused = false;
  if (!pfx.verifyPassword(blob, password, 0)) {
    const DWORD error = GetLastError();
    // PKCS#12 tells an empty password from no password at all. A refused empty text is therefore
    // not final yet: the import is tried with "" and then with null. Any other refused password,
    // null included, ends here.
    if (password != nullptr && password[0] == 0) {
      emptyRefused = true;
    } else {
      if (!quiet) cm::Box(u"Password is Invalid", u"Import PFX File", MB_ICONERROR);
      return error;
    }
  }
  // Keys must be imported as exportable, or SavePfp could not write them into the .pfp copy later.
  HCERTSTORE temp = pfx.importStore(blob, password, CRYPT_EXPORTABLE);
  if (temp == nullptr) {
    DWORD error = GetLastError();
    if (emptyRefused) {
      temp = pfx.importStore(blob, nullptr, CRYPT_EXPORTABLE);
      if (temp == nullptr) {
        error = GetLastError();
        if (!quiet) cm::Box(u"Password is Invalid", u"Import PFX File", MB_ICONERROR);
        return error;
      }
    } else {
      if (!quiet) cm::ErrorBox(u"PFXImportCertStore", error);
      return error;
    }
  }

  const WCHAR* storeNames[3] = {u"MY", u"Root", u"CA"};
  const WCHAR* openNames[3] = {u"CertOpenSystemStore MY", u"CertOpenSystemStore Root", u"CertOpenSystemStore CA"};
  const WCHAR* kinds[3] = {u"Personal", u"Root", u"CA"};
  HCERTSTORE stores[3] = {};
  DWORD answer = 0;
  bool storesOpen = true;
  // Stops at the first store that does not open. The entries after it stay null, and the closing
  // loop at the end skips them.
  for (int i = 0; i < 3 && storesOpen; ++i) {
    stores[i] = CertOpenSystemStoreW(0, storeNames[i]);
    if (stores[i] == nullptr) {
      answer = GetLastError();
      storesOpen = false;
      if (!quiet) cm::ErrorBox(openNames[i], answer);
    }
  }

  DWORD counts[3] = {};
  if (storesOpen) {
    PCCERT_CONTEXT c = nullptr;
    // The enumeration frees the context it is handed back. A continue therefore needs no cleanup,
    // while each break out of the loop must free c itself.
    while ((c = CertEnumCertificatesInStore(temp, c)) != nullptr) {
      WCHAR name[128] = {};
      if (CertGetNameStringW(c, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name, 128) == 0) {
        if (!quiet) cm::ErrorBox(u"CertGetNameString", GetLastError());
        continue;
      }
      const int k = int(Classify(c));
      // CERT_STORE_ADD_NEW refuses to touch an equal certificate and fails with CRYPT_E_EXISTS,
      // which gives the chance to ask before replacing.
      if (!CertAddCertificateContextToStore(stores[k], c, CERT_STORE_ADD_NEW, nullptr)) {
        const DWORD error = GetLastError();
        // CertDeleteCertificateFromStore frees the context it is given even when it fails. It gets
        // a duplicate, so c is still valid and is freed on its own below.
        if (error == ERROR_CANCELLED) {
          // The user declined the platform's confirmation of a new root: it is not installed,
          // and it leaves the copy kept as .pfp too, so no later re-import trusts it unasked.
          CertDeleteCertificateFromStore(CertDuplicateCertificateContext(c));
          answer = error;
          CertFreeCertificateContext(c);
          break;
        }
        if (DWORD(error) != DWORD(CRYPT_E_EXISTS)) {
          if (!quiet) cm::ErrorBox(u"CertAddCertificateContextToStore", error);
          answer = error;
          CertFreeCertificateContext(c);
          break;
        }
        if (!quiet) {
          const int choice =
              cm::Box(cm::Format(u"An equivalent %s cert already exists for '%s'. Overwrite?", kinds[k], name),
                      u"PFX Import", MB_ICONQUESTION | MB_YESNOCANCEL, false);
          // Cancel ends the loop but leaves answer as it is, so certificates added before it are
          // still counted and saved. No skips just this certificate, without counting it.
          if (choice == IDCANCEL) {
            CertFreeCertificateContext(c);
            break;
          }
          if (choice != IDYES) continue;
        }
        if (!CertAddCertificateContextToStore(stores[k], c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
          if (!quiet) cm::ErrorBox(u"CertAddCertificateContextToStore", GetLastError());
          CertFreeCertificateContext(c);
          break;
        }
      }
      // Reached only after a successful add or replace, so skipped certificates do not appear in
      // the totals.
      ++counts[k];
    }
  }

  const DWORD total = counts[0] + counts[1] + counts[2];
  if (storesOpen) {
    // With two personal certificates and one root the counts are 2, 1 and 0, so total is 3 and the
    // copy is saved. With a total of 0 no copy is written.
    if (total >= 1) {
      if (!quiet) {
        // A failure before the save stays the answer: what did not happen is not reported
        // as done because the certificates that were imported could be kept.
        if (pfxPath != nullptr) {
          const DWORD saved = SavePfp(pfx, temp, pfxPath);
          if (answer == 0) answer = saved;
        }
        cm::Box(cm::Format(u"Personal certs: %d\nRoot certs: %d\nIntermed. certs: %d\nTotal imported: %d", counts[0],
                           counts[1], counts[2], total),
                u"PFX Import", MB_ICONINFORMATION);
      }
    } else {
      cm::Box(u"No certificates imported.", u"PFX Import", MB_ICONINFORMATION);
    }
  }
  for (HCERTSTORE s : stores)
    if (s != nullptr) CertCloseStore(s, 0);
  // Closed only now because SavePfp exports from this temporary store.
  CertCloseStore(temp, 0);
  return answer;
}

}  // namespace

BOOL CM_InstallPFXCertificate(LPCWSTR pszPath, LPCWSTR pszPassword) {
  PfxBinding pfx;
  if (!pfx.complete()) {
    cm::Box(u"OS does not support Crypt API 2.0 and PFX files", u"PFX file error", MB_ICONERROR);
    return FALSE;
  }
  // File, mapping and view are acquired in this order, and each failure releases what was acquired
  // before it. The error box comes before the closes, while the last error still belongs to the
  // failed call.
  HANDLE file = cm::OpenFileForRead(pszPath, GENERIC_READ, FILE_SHARE_READ);
  if (file == INVALID_HANDLE_VALUE) {
    cm::ErrorBox(u"OpenFile", GetLastError());
    return FALSE;
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    cm::ErrorBox(u"CreateFileMapping", GetLastError());
    CloseHandle(file);
    return FALSE;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    cm::ErrorBox(u"MapViewOfFile", GetLastError());
    CloseHandle(mapping);
    CloseHandle(file);
    return FALSE;
  }
  DWORD high = 0;
  CRYPT_DATA_BLOB blob{GetFileSize(file, &high), static_cast<BYTE*>(view)};
  // The blob points straight into the mapped view, so the view must stay mapped until the import
  // returns.
  const DWORD answer = ImportBlob(pfx, &blob, pszPassword, false, pszPath);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
  if (answer != 0) {
    // Set after the handles are closed, so that the caller finds the import's error and not one
    // left by the cleanup.
    SetLastError(answer);
    return FALSE;
  }
  return TRUE;
}

// Answers 0 when the PKCS#12 functions are not available, -1 when the search finds no .pfp file,
// and 1 once the files were gone through. The 1 does not tell whether a single file was imported,
// since those answers are dropped.
int CM_PersistPFXCerts() {
  PfxBinding pfx;
  if (!pfx.complete()) return 0;
  const std::u16string folder = CM_USER_CERTS_FOLDER;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + u"\\*.pfp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return -1;
  DWORD count = 0;
  do {
    found.cFileName[MAX_PATH - 1] = 0;
    const std::u16string path = folder + u"\\" + found.cFileName;
    // Sharing is 0 and write access is asked for, so a file that is open elsewhere or read-only
    // fails to open and is passed over.
    HANDLE f = cm::OpenFileForRead(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0);
    if (f == INVALID_HANDLE_VALUE) continue;
    std::vector<BYTE> bytes;
    const DWORD read = cm::ReadWholeFile(f, CM_PFP_MAX_BYTES, &bytes);
    CloseHandle(f);
    if (read != 0) continue;
    PfxPassword password;
    CRYPT_DATA_BLOB blob{DWORD(bytes.size()), bytes.data()};
    // A null path goes with quiet: the source is already a .pfp, so no new copy is to be made.
    ImportBlob(pfx, &blob, password.text.c_str(), true, nullptr);
  } while (++count < CM_PERSIST_MAX_FILES && FindNextFileW(search, &found));
  FindClose(search);
  return 1;
}
