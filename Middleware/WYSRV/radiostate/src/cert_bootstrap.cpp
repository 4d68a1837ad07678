// The certificate bootstrap of the first start after a cold boot, and its crash recovery.
#include "wysrv/cert_bootstrap.h"

#include <cstring>
#include <functional>
#include <string>

#include "cm/certificates.h"
#include "kvcrypto/codec.h"
#include "kvcrypto/sha1.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/time.h"
#include "plat/wformat.h"
#include "plat/wincrypt.h"
#include "wysrv/worker_threads.h"

namespace {

// A registry key closed when it goes out of scope.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  bool Open(LPCWSTR path) { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &h_) == ERROR_SUCCESS; }
  bool Create(LPCWSTR path) {
    DWORD disposition = 0;
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h_, &disposition) ==
           ERROR_SUCCESS;
  }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// A REG_SZ value of at most WYS_CRYPTO_UI_MAX_BYTES bytes, as stored.
struct TextValue {
  BYTE bytes[WYS_CRYPTO_UI_MAX_BYTES] = {};
  DWORD size = 0;
};

bool ReadText(HKEY key, LPCWSTR name, TextValue* out) {
  DWORD type = 0;
  out->size = sizeof(out->bytes);
  return RegQueryValueExW(key, name, nullptr, &type, out->bytes, &out->size) == ERROR_SUCCESS && type == REG_SZ;
}

bool WriteText(HKEY key, LPCWSTR name, const TextValue& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, value.bytes, value.size) == ERROR_SUCCESS;
}

bool HasValue(HKEY key, LPCWSTR name) {
  return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void Debug(const std::u16string& line) { OutputDebugStringW(line.c_str()); }

// Calls fn with the name of every file (folders left out) that the pattern finds.
void ForEachFile(const std::u16string& pattern, const std::function<void(const WCHAR* name)>& fn) {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) fn(found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

bool AnyFile(const std::u16string& pattern) {
  bool any = false;
  ForEachFile(pattern, [&](const WCHAR*) { any = true; });
  return any;
}

// The SHA-1 of a root certificate file as the certificate library reads it (at most
// CM_ROOT_CERT_MAX bytes); false for a file it would not take.
bool FileThumbprint(const std::u16string& path, uint8_t out[kvcrypto::Sha1::kDigestSize]) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  BYTE buffer[CM_ROOT_CERT_MAX + 1];
  DWORD got = 0;
  const BOOL read = ReadFile(f, buffer, sizeof(buffer), &got, nullptr);
  CloseHandle(f);
  if (!read || got == 0 || got > CM_ROOT_CERT_MAX) return false;
  kvcrypto::Sha1Digest(buffer, got, out);
  return true;
}

bool RootStoreHolds(const uint8_t thumbprint[kvcrypto::Sha1::kDigestSize]) {
  HCERTSTORE root = CertOpenSystemStoreW(0, u"ROOT");
  if (!root) return false;
  CRYPT_HASH_BLOB hash{kvcrypto::Sha1::kDigestSize, const_cast<BYTE*>(thumbprint)};
  PCCERT_CONTEXT found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
  if (found) CertFreeCertificateContext(found);
  CertCloseStore(root, 0);
  return found != nullptr;
}

// Installs one root certificate file and writes what the store took to the debug output.
// A file that cannot be read (a FIFO or folder named like a certificate) or a store that
// cannot be read is passed over with the reason; the next file is installed all the same.
void InstallRootFile(const std::u16string& path) {
  uint8_t thumbprint[kvcrypto::Sha1::kDigestSize];
  const bool known = FileThumbprint(path, thumbprint);
  SetLastError(ERROR_SUCCESS);
  const BOOL ok = CM_InstallCertificate(path.c_str(), CM_INSTALL_ROOT_FILE);
  const DWORD error = GetLastError();
  if (ok && known && RootStoreHolds(thumbprint)) {
    const std::string hex = kvcrypto::ToHex(thumbprint, sizeof(thumbprint));
    Debug(u"WYSRV: Root certificate installed: " + path + u", SHA-1 thumbprint " + plat::ToUtf16(hex) + u"\r\n");
  } else if (!ok && error != ERROR_SUCCESS) {
    Debug(u"WYSRV: Root certificate not installed: " + path + u" (error " + plat::ToUtf16(std::to_string(error)) +
          u")\r\n");
  } else {
    Debug(u"WYSRV: Root certificate not installed: " + path + u"\r\n");
  }
}

// The confirmation UI's value, taken away for the time of an installation and put back
// when the object goes, whatever way the installation ends. While it is away, a copy is
// kept in the service's key; a crash leaves that copy to RecoverCryptoUi.
class CryptoUiAway {
 public:
  explicit CryptoUiAway(HKEY serviceKey) : serviceKey_(serviceKey) {}
  ~CryptoUiAway() { PutBack(); }
  CryptoUiAway(const CryptoUiAway&) = delete;
  CryptoUiAway& operator=(const CryptoUiAway&) = delete;

  // Takes the value away when it can be read and its copy is safely kept first.
  void TakeAway() {
    if (!ui_.Open(WYS_CRYPTO_UI_KEY) || !ReadText(ui_.get(), WYS_CRYPTO_UI_VALUE, &value_)) return;
    if (!WriteText(serviceKey_, WYS_CRYPTO_UI_COPY_VALUE, value_) || RegFlushKey(serviceKey_) != ERROR_SUCCESS) {
      RegDeleteValueW(serviceKey_, WYS_CRYPTO_UI_COPY_VALUE);
      Debug(u"WYSRV: The confirmation UI's value could not be kept; it stays in place\r\n");
      return;
    }
    away_ = RegDeleteValueW(ui_.get(), WYS_CRYPTO_UI_VALUE) == ERROR_SUCCESS;
    if (!away_) RegDeleteValueW(serviceKey_, WYS_CRYPTO_UI_COPY_VALUE);
  }

 private:
  void PutBack() {
    if (!away_) return;
    away_ = false;
    // The copy goes only once the value is back; otherwise the next start puts it back.
    if (WriteText(ui_.get(), WYS_CRYPTO_UI_VALUE, value_) && RegFlushKey(ui_.get()) == ERROR_SUCCESS)
      RegDeleteValueW(serviceKey_, WYS_CRYPTO_UI_COPY_VALUE);
    else
      Debug(u"WYSRV: The confirmation UI's value could not be put back\r\n");
  }

  HKEY serviceKey_;
  Key ui_;
  TextValue value_;
  bool away_ = false;
};

// Waits until the API set is ready, looking every WYS_API_READY_POLL_MS for at most maxMs;
// false when it is not ready in time or the service stops.
bool WaitForApiSet(WYS_ServiceContext* ctx, DWORD apiSet, DWORD maxMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (IsAPIReady(apiSet)) return true;
    if (GetTickCount() - start >= maxMs) return false;
    if (ctx) {
      if (!WorkerPause(ctx, WYS_API_READY_POLL_MS)) return false;
    } else {
      Sleep(WYS_API_READY_POLL_MS);
    }
  }
}

}  // namespace

BOOL RecoverCryptoUi() {
  Key service;
  if (!service.Open(WYS_SERVICE_KEY)) return FALSE;
  TextValue copy;
  if (!ReadText(service.get(), WYS_CRYPTO_UI_COPY_VALUE, &copy)) {
    // A copy that is not a text of the value's size cannot be the value: it is dropped.
    if (HasValue(service.get(), WYS_CRYPTO_UI_COPY_VALUE)) RegDeleteValueW(service.get(), WYS_CRYPTO_UI_COPY_VALUE);
    return FALSE;
  }
  Key ui;
  if (!ui.Create(WYS_CRYPTO_UI_KEY)) return TRUE;
  // A value set again since the crash is newer than the copy and stays.
  bool back = HasValue(ui.get(), WYS_CRYPTO_UI_VALUE);
  if (!back) back = WriteText(ui.get(), WYS_CRYPTO_UI_VALUE, copy) && RegFlushKey(ui.get()) == ERROR_SUCCESS;
  if (back) {
    RegDeleteValueW(service.get(), WYS_CRYPTO_UI_COPY_VALUE);
    Debug(u"WYSRV: The confirmation UI's value was put back after an interrupted installation\r\n");
  }
  return TRUE;
}

void InstallRootCertificates() {
  // The relative folder "Application" of the original layout is the device root's.
  for (const WCHAR* folder : {WYS_ROOT_CERTS_FOLDER, WYS_APPLICATION_FOLDER}) {
    const std::u16string dir(folder);
    ForEachFile(dir + u"\\*.cer", [&](const WCHAR* name) { InstallRootFile(dir + u"\\" + name); });
  }
}

void InstallBootCertificates(WYS_ServiceContext* ctx) {
  // 1. The folders (existing ones are fine); the parent first, so that they can be made.
  for (const WCHAR* folder : {WYS_APPLICATION_FOLDER, WYS_ROOT_CERTS_FOLDER, WYS_USER_CERTS_FOLDER})
    CreateDirectoryW(folder, nullptr);
  // 2 to 4: the warm-boot marker, written before anything is installed.
  Key service;
  if (!service.Create(WYS_SERVICE_KEY)) return;
  DWORD marker = 0, type = 0, size = sizeof(marker);
  if (RegQueryValueExW(service.get(), WYS_WARM_BOOT_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(&marker), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof(marker) && marker != 0)
    return;
  const DWORD one = 1;
  RegSetValueExW(service.get(), WYS_WARM_BOOT_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
  // 5. Nothing to install: no wait.
  if (!AnyFile(std::u16string(WYS_ROOT_CERTS_FOLDER) + u"\\*.*") &&
      !AnyFile(std::u16string(WYS_APPLICATION_FOLDER) + u"\\*.cer") &&
      !AnyFile(std::u16string(WYS_USER_CERTS_FOLDER) + u"\\*.*"))
    return;
  // 6. The certificate library may show boxes: the window system must be up.
  if (!WaitForApiSet(ctx, WYS_API_SET_WINDOW_MANAGER, WYS_WINDOW_MANAGER_WAIT_MS) ||
      !WaitForApiSet(ctx, WYS_API_SET_GDI, WYS_GDI_WAIT_MS)) {
    Debug(u"WYSRV: The window system is not ready; no certificates were installed\r\n");
    return;
  }
  // 7 to 10.
  CryptoUiAway ui(service.get());
  ui.TakeAway();
  InstallRootCertificates();
  CM_PersistUserCerts();
  CM_PersistPFXCerts();
}

void CertificateBootstrap(WYS_ServiceContext* ctx) {
  RecoverCryptoUi();
  InstallBootCertificates(ctx);
}
