// The system's certificate prompts ("Dll" of Comm\Security\Crypto\UI), switched off while
// CertKeeper runs and put back exactly as they were.
//
// The run that takes the value away holds the named mutex CK_CRYPTO_UI_MUTEX until it has put
// it back, and keeps a copy of the value's bytes in CertKeeper's own key meanwhile. A run that
// was killed leaves the copy and no holder: the next start finds the mutex free and puts the
// value back from the copy (unless the value was set again since). While another instance
// holds the mutex, the value is away on its behalf and is left alone.
#include <cstring>

#include "certkeeper/app_state.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "plat/sync.h"

namespace {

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

bool HasValue(HKEY key, LPCWSTR name) { return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == 0; }

// The value's bytes when it is of the type and at most CK_CRYPTO_UI_MAX_BYTES long.
bool ReadBytes(HKEY key, LPCWSTR name, DWORD wantType, BYTE* out, DWORD* size) {
  DWORD type = 0;
  *size = CK_CRYPTO_UI_MAX_BYTES;
  return RegQueryValueExW(key, name, nullptr, &type, out, size) == ERROR_SUCCESS && type == wantType;
}

// Takes the mutex of the run that has the value away; nullptr when another run holds it.
HANDLE TakeHolderMutex() {
  HANDLE m = CreateMutexW(nullptr, FALSE, CK_CRYPTO_UI_MUTEX);
  if (!m) return nullptr;
  const DWORD w = WaitForSingleObject(m, 0);
  if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) return m;
  CloseHandle(m);
  return nullptr;
}

void ReleaseHolderMutex(HANDLE m) {
  ReleaseMutex(m);
  CloseHandle(m);
}

// With the mutex held: puts the value back from a copy that a run left behind.
void RecoverLocked() {
  Key own;
  if (!own.Open(CK_OWN_KEY)) return;
  BYTE copy[CK_CRYPTO_UI_MAX_BYTES];
  DWORD size = 0;
  if (!ReadBytes(own.get(), CK_CRYPTO_UI_COPY_VALUE, REG_BINARY, copy, &size)) {
    // Anything else under that name cannot be the value: it is dropped.
    if (HasValue(own.get(), CK_CRYPTO_UI_COPY_VALUE)) RegDeleteValueW(own.get(), CK_CRYPTO_UI_COPY_VALUE);
    return;
  }
  Key ui;
  if (!ui.Create(CK_CRYPTO_UI_KEY)) return;
  // A value set again since is newer than the copy and stays.
  bool back = HasValue(ui.get(), CK_CRYPTO_UI_VALUE);
  if (!back)
    back = RegSetValueExW(ui.get(), CK_CRYPTO_UI_VALUE, 0, REG_SZ, copy, size) == ERROR_SUCCESS &&
           RegFlushKey(ui.get()) == ERROR_SUCCESS;
  if (back) {
    RegDeleteValueW(own.get(), CK_CRYPTO_UI_COPY_VALUE);
    RegFlushKey(own.get());
    OutputDebugStringW(u"CertKeeper: the certificate prompts' value was put back after an interrupted run\r\n");
  }
}

}  // namespace

void RecoverCertKeeperCryptoUi() {
  HANDLE m = TakeHolderMutex();
  if (!m) return;  // a running instance has the value away
  RecoverLocked();
  ReleaseHolderMutex(m);
}

void SuppressCryptoUi() {
  CertKeeperState& app = App();
  if (app.cryptoUiAway) return;
  HANDLE m = TakeHolderMutex();
  if (!m) return;
  Key ui;
  DWORD size = 0;
  if (!ui.Open(CK_CRYPTO_UI_KEY) || !ReadBytes(ui.get(), CK_CRYPTO_UI_VALUE, REG_SZ, app.cryptoUiValue, &size)) {
    // No value (or not one this program takes away): nothing to put back later.
    ReleaseHolderMutex(m);
    return;
  }
  // The copy is kept (and flushed) before the value goes.
  Key own;
  if (!own.Create(CK_OWN_KEY) ||
      RegSetValueExW(own.get(), CK_CRYPTO_UI_COPY_VALUE, 0, REG_BINARY, app.cryptoUiValue, size) != ERROR_SUCCESS ||
      RegFlushKey(own.get()) != ERROR_SUCCESS) {
    if (own.get()) RegDeleteValueW(own.get(), CK_CRYPTO_UI_COPY_VALUE);
    OutputDebugStringW(u"CertKeeper: the certificate prompts' value could not be kept; it stays in place\r\n");
    ReleaseHolderMutex(m);
    return;
  }
  if (RegDeleteValueW(ui.get(), CK_CRYPTO_UI_VALUE) != ERROR_SUCCESS) {
    RegDeleteValueW(own.get(), CK_CRYPTO_UI_COPY_VALUE);
    ReleaseHolderMutex(m);
    return;
  }
  RegFlushKey(ui.get());
  app.cryptoUiSize = size;
  app.cryptoUiMutex = m;
  app.cryptoUiAway = true;
}

void RestoreCryptoUi() {
  CertKeeperState& app = App();
  if (!app.cryptoUiAway) return;
  app.cryptoUiAway = false;
  Key ui;
  // The copy goes only once the value is back; otherwise the next start puts it back.
  if (ui.Create(CK_CRYPTO_UI_KEY) &&
      RegSetValueExW(ui.get(), CK_CRYPTO_UI_VALUE, 0, REG_SZ, app.cryptoUiValue, app.cryptoUiSize) == ERROR_SUCCESS &&
      RegFlushKey(ui.get()) == ERROR_SUCCESS) {
    Key own;
    if (own.Open(CK_OWN_KEY)) {
      RegDeleteValueW(own.get(), CK_CRYPTO_UI_COPY_VALUE);
      RegFlushKey(own.get());
    }
  } else {
    OutputDebugStringW(u"CertKeeper: the certificate prompts' value could not be put back\r\n");
  }
  std::memset(app.cryptoUiValue, 0, sizeof app.cryptoUiValue);
  app.cryptoUiSize = 0;
  ReleaseHolderMutex(app.cryptoUiMutex);
  app.cryptoUiMutex = nullptr;
}
