// The certificate library's process state, its boxes and progress texts, and the file
// helpers its parts share.
#include <cstdarg>
#include <cstring>

#include "cm/protect.h"
#include "cm_internal.h"
#include "plat/files.h"
#include "plat/message.h"
#include "plat/text.h"
#include "plat/wformat.h"

namespace cm {

// Runs at process exit, because the one instance is a static in State(). The store is closed here
// and nowhere else in this file, so code that borrows it from MyStore() must not close it.
LibraryState::~LibraryState() {
  if (my != nullptr) CertCloseStore(my, 0);
}

LibraryState& State() {
  static LibraryState state;
  return state;
}

// The handle is opened on first use and then shared. A failed open leaves the field null, so the
// next call tries again, and callers must be ready for a null result.
HCERTSTORE MyStore() {
  LibraryState& s = State();
  if (s.my == nullptr) s.my = CertOpenSystemStoreW(0, u"MY");
  return s.my;
}

void Progress(const std::u16string& text) {
  HWND parent = State().parent;
  if (parent == nullptr) return;
  // SendMessageW returns only after the window has handled the message, so the pointer into text
  // stays valid for the receiver. A posted message could outlive the string.
  SendMessageW(parent, WM_CM_PROGRESS, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

int Box(const std::u16string& text, const WCHAR* caption, UINT type, bool owned) {
  return MessageBoxW(owned ? State().parent : nullptr, text.c_str(), caption, type);
}

void ErrorBox(const WCHAR* operation, DWORD error) {
  WCHAR system[512] = {};
  // Inserts are ignored because some system messages contain placeholders such as %1 and no
  // arguments are passed for them.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, system,
                                 512, nullptr);
  // An error without a system text is shown as a number: error 5 would read "failed: 0x00000005".
  const std::u16string text =
      n > 0 ? Format(u"%s failed: %s", operation, system) : Format(u"%s failed: 0x%08X", operation, error);
  Box(text, u"PFX file error", MB_ICONERROR | MB_SETFOREGROUND);
}

std::u16string Format(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // Measuring consumes args, so the second pass that writes the text needs its own copy of the
  // list.
  va_copy(again, args);
  const int needed = _vscwprintf(format, args);
  va_end(args);
  std::u16string out;
  if (needed > 0) {
    // One extra unit leaves room for the terminator, which the last resize cuts off again. "%d"
    // with 42 needs 2 units, is written into 3 and comes back with length 2. A format that fails
    // or yields nothing gives an empty string.
    out.resize(size_t(needed) + 1);
    _vsnwprintf(out.data(), out.size(), format, again);
    out.resize(size_t(needed));
  }
  va_end(again);
  return out;
}

std::u16string UcsPath(const BYTE* thumbprint, DWORD length) {
  // Two digits per byte and a terminator fit here, so length must not exceed
  // CM_UCS_THUMBPRINT_SIZE.
  WCHAR hex[2 * CM_UCS_THUMBPRINT_SIZE + 1] = {};
  BytesToHexW(length, thumbprint, hex);
  return std::u16string(CM_USER_CERTS_FOLDER) + u"\\" + hex + u".ucs";
}

HANDLE OpenFileForRead(LPCWSTR path, DWORD access, DWORD share) {
  // The last error is set by hand because no system call has failed yet and callers read
  // GetLastError() after an invalid handle.
  if (path == nullptr || plat::IsDeviceName(path)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

DWORD ReadWholeFile(HANDLE file, DWORD maxBytes, std::vector<BYTE>* out) {
  DWORD high = 0;
  const DWORD size = GetFileSize(file, &high);
  // INVALID_FILE_SIZE can also be the low half of a real size, so only a nonzero last error makes
  // it a failure.
  if (size == INVALID_FILE_SIZE && GetLastError() != 0) return GetLastError();
  if (high != 0 || size > maxBytes) return ERROR_FILE_TOO_LARGE;
  out->assign(size, 0);
  DWORD done = 0;
  // ReadFile may deliver less than was asked for, so reading goes on until size bytes are in. A
  // read of 0 bytes means the file ended early and is an error, not a short result.
  while (done < size) {
    DWORD got = 0;
    if (!ReadFile(file, out->data() + done, size - done, &got, nullptr)) return GetLastError();
    if (got == 0) return ERROR_HANDLE_EOF;
    done += got;
  }
  return 0;
}

DWORD ReplaceFile(const std::u16string& path, const void* bytes, DWORD length) {
  // The new content is first written completely to a neighbour file and flushed. If that fails,
  // the existing file at path has not been touched.
  const std::u16string beside = path + u".new";
  HANDLE f = CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD written = 0;
  BOOL ok = WriteFile(f, bytes, length, &written, nullptr) && written == length && FlushFileBuffers(f);
  // A short write can leave no last error, so ERROR_WRITE_FAULT stands in and the failure cannot
  // be returned as 0.
  DWORD error = ok ? 0 : (GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT);
  CloseHandle(f);
  if (ok && !CopyFileW(beside.c_str(), path.c_str(), FALSE)) error = GetLastError();
  DeleteFileW(beside.c_str());
  return error;
}

bool CertificateHoldsKey(const BYTE* der, DWORD size, HCRYPTPROV prov, DWORD keySpec) {
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der, size);
  if (cert == nullptr) return false;
  DWORD length = 0;
  bool same = false;
  // This answer stays when both keys could be read but differ. A failed export replaces it with
  // its own error.
  DWORD error = NTE_BAD_PUBLIC_KEY;
  // The first call only asks for the size. The second fills the buffer, and the pointers inside
  // held lead into that buffer, so it must live until the comparison is done.
  if (CryptExportPublicKeyInfo(prov, keySpec, X509_ASN_ENCODING, nullptr, &length)) {
    std::vector<BYTE> buffer(length);
    auto* held = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
    if (CryptExportPublicKeyInfo(prov, keySpec, X509_ASN_ENCODING, held, &length)) {
      const CERT_PUBLIC_KEY_INFO& in = cert->pCertInfo->SubjectPublicKeyInfo;
      same = in.Algorithm.pszObjId != nullptr && held->Algorithm.pszObjId != nullptr &&
             std::strcmp(in.Algorithm.pszObjId, held->Algorithm.pszObjId) == 0 &&
             in.PublicKey.cbData == held->PublicKey.cbData && in.PublicKey.cUnusedBits == held->PublicKey.cUnusedBits &&
             std::memcmp(in.PublicKey.pbData, held->PublicKey.pbData, in.PublicKey.cbData) == 0;
    } else {
      error = GetLastError();
    }
  } else {
    error = GetLastError();
  }
  CertFreeCertificateContext(cert);
  // Set after the context is freed, so that the cleanup cannot overwrite the reason.
  if (!same) SetLastError(error);
  return same;
}

void MakeUserCertsFolder() {
  // CreateDirectoryW makes one level at a time, so the parent comes first. The results are ignored
  // because the folders usually exist already.
  CreateDirectoryW(u"\\Application", nullptr);
  CreateDirectoryW(CM_USER_CERTS_FOLDER, nullptr);
}

}  // namespace cm

// Progress() sends nothing until a window is registered here, and an owned Box() then has no
// owner.
void CM_RegisterParentWindow(HWND hWnd) { cm::State().parent = hWnd; }
