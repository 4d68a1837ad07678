// Certificate lists of "ROOT" and "MY", and deleting the certificate a node names.
#include <cstdlib>
#include <cstring>

#include "cm/protect.h"
#include "cm_internal.h"
#include "kvcrypto/sha1.h"
#include "plat/files.h"
#include "plat/text.h"
#include "plat/timefmt.h"

namespace {

constexpr DWORD kStatusInvalidParameter = 0xC000000D;
// The length of a SHA-1 thumbprint.
constexpr DWORD kThumbprintSize = 20;

// The list handed out last; the library's until the next list or CM_FreeCertList.
CM_CertNode* g_head = nullptr;
// Null exactly when g_head is null; ListStore appends through it, so a second store's nodes follow
// the first's without walking the list.
CM_CertNode* g_tail = nullptr;

// Copies units code units; calloc's extra zeroed unit ends the text. Null when memory runs out.
LPWSTR Dup(const WCHAR* text, size_t units) {
  auto* out = static_cast<LPWSTR>(std::calloc(units + 1, sizeof(WCHAR)));
  if (out != nullptr) std::memcpy(out, text, units * sizeof(WCHAR));
  return out;
}

// Asks for the size first, then fills. The count includes the NUL, so n needs no extra unit, and a
// certificate without such a name gives an empty text (n is 1) rather than null.
LPWSTR NameString(PCCERT_CONTEXT c, DWORD type) {
  const DWORD n = CertGetNameStringW(c, type, 0, nullptr, nullptr, 0);
  if (n == 0) return nullptr;
  auto* out = static_cast<LPWSTR>(std::calloc(n, sizeof(WCHAR)));
  if (out != nullptr) CertGetNameStringW(c, type, 0, nullptr, out, n);
  return out;
}

LPWSTR NameText(CERT_NAME_BLOB* name) {
  // One name part per line, separated by CR LF, in the reverse of the encoded order.
  const DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_CRLF_FLAG;
  const DWORD n = CertNameToStrW(X509_ASN_ENCODING, name, flags, nullptr, 0);
  if (n == 0) return nullptr;
  auto* out = static_cast<LPWSTR>(std::calloc(n, sizeof(WCHAR)));
  if (out != nullptr) CertNameToStrW(X509_ASN_ENCODING, name, flags, out, n);
  return out;
}

LPWSTR FriendlyName(PCCERT_CONTEXT c) {
  DWORD bytes = 0;
  if (!CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &bytes) || bytes == 0) return nullptr;
  // The property is measured in bytes, so an odd size rounds up: 7 bytes need 4 units. The zeroed
  // unit after them ends the text even if the stored name has no NUL.
  const DWORD units = (bytes + sizeof(WCHAR) - 1) / sizeof(WCHAR);
  auto* out = static_cast<LPWSTR>(std::calloc(units + 1, sizeof(WCHAR)));
  if (out != nullptr && !CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, out, &bytes)) {
    std::free(out);
    return nullptr;
  }
  return out;
}

// FormatCertTime can produce at most 79 + 2 + 39 = 120 units, so with the NUL its text fits the
// 128 here. A time that cannot be formatted gives null.
LPWSTR TimeText(const FILETIME& t) {
  WCHAR text[128];
  const int n = FormatCertTime(&t, text, 128);
  return n > 0 ? Dup(text, size_t(n)) : nullptr;
}

// Nodes come from calloc, so a text that was not set is null, which free accepts.
void FreeNode(CM_CertNode* node) {
  std::free(node->pszReserved);
  std::free(node->pszDisplayName);
  std::free(node->pszFriendlyName);
  std::free(node->pszSubject);
  std::free(node->pszIssuer);
  std::free(node->pszValidFrom);
  std::free(node->pszValidTo);
  std::free(node);
}

void FreeList() {
  while (g_head != nullptr) {
    CM_CertNode* next = g_head->pNext;
    FreeNode(g_head);
    g_head = next;
  }
  g_tail = nullptr;
}

// Appends one node for each certificate of the store to the shared list. A store that cannot be
// opened adds nothing, and a text that cannot be read stays null in its node.
void ListStore(const WCHAR* name, DWORD kind) {
  HCERTSTORE store = CertOpenSystemStoreW(0, name);
  if (store == nullptr) return;
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
    auto* node = static_cast<CM_CertNode*>(std::calloc(1, sizeof(CM_CertNode)));
    if (node == nullptr) {
      // The enumeration releases the previous context on its next call; leaving the loop early
      // means releasing the current one by hand.
      CertFreeCertificateContext(c);
      break;
    }
    node->dwKind = kind;
    node->pszDisplayName = NameString(c, CERT_NAME_SIMPLE_DISPLAY_TYPE);
    node->pszFriendlyName = FriendlyName(c);
    node->pszSubject = NameText(&c->pCertInfo->Subject);
    node->pszIssuer = NameText(&c->pCertInfo->Issuer);
    node->pszValidFrom = TimeText(c->pCertInfo->NotBefore);
    node->pszValidTo = TimeText(c->pCertInfo->NotAfter);
    DWORD hashLen = sizeof(node->Hash);
    // A length of 0 marks a node without a thumbprint, which CM_DeleteCert refuses.
    node->dwHashLen = CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, node->Hash, &hashLen) ? hashLen : 0;
    if (node->dwHashLen == 0) std::memset(node->Hash, 0, sizeof(node->Hash));
    if (g_tail == nullptr) {
      g_head = node;
    } else {
      g_tail->pNext = node;
    }
    g_tail = node;
  }
  CertCloseStore(store, 0);
}

// Deletes the user certificate's record file, keeping it aside until the certificate is
// gone from the store so that a refused deletion loses nothing.
struct RecordAside {
  std::u16string path, aside;
  bool moved = false;
  explicit RecordAside(PCCERT_CONTEXT c) {
    // The hash is taken from the encoded certificate while the context is still valid; deleting
    // the certificate releases it, so Commit and Undo work from the saved paths alone.
    BYTE hash[20];
    kvcrypto::Sha1Digest(c->pbCertEncoded, c->cbCertEncoded, hash);
    path = cm::UcsPath(hash, sizeof hash);
    aside = path + u".del";
    // MoveFileW does not overwrite, so a leftover aside file has to go first. When no record file
    // exists the move fails, moved stays false, and Commit and Undo do nothing.
    DeleteFileW(aside.c_str());
    moved = MoveFileW(path.c_str(), aside.c_str()) != FALSE;
  }
  void Commit() {
    if (moved) DeleteFileW(aside.c_str());
  }
  void Undo() {
    if (moved) MoveFileW(aside.c_str(), path.c_str());
  }
};

}  // namespace

// Answers the length without the NUL, or 0 on failure. The time is shown as stored, in UTC, since
// nothing converts it to local time.
int FormatCertTime(const FILETIME* pTime, LPWSTR pszText, int cchText) {
  SYSTEMTIME st;
  if (pTime == nullptr || pszText == nullptr || cchText <= 0 || !FileTimeToSystemTime(pTime, &st)) return 0;
  WCHAR date[80], time[40];
  if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &st, nullptr, date, 80) == 0) return 0;
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &st, nullptr, time, 40) == 0) return 0;
  const std::u16string text = std::u16string(date) + u"  " + time;
  // A text that does not fit is not cut short: the caller gets an empty text and 0.
  if (text.size() + 1 > size_t(cchText)) {
    pszText[0] = 0;
    return 0;
  }
  std::memcpy(pszText, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return int(text.size());
}

DWORD CM_GetListFromStore(DWORD dwType, CM_CertNode** ppList) {
  // The old list goes before dwType is checked, so node pointers from an earlier call are invalid
  // even when this call is refused.
  FreeList();
  switch (dwType) {
    case CM_LIST_ROOT:
      ListStore(u"ROOT", CM_KIND_ROOT);
      break;
    case CM_LIST_USER:
      ListStore(u"MY", CM_KIND_USER);
      break;
    case CM_LIST_USER_AND_ROOT:
      ListStore(u"MY", CM_KIND_USER);
      ListStore(u"ROOT", CM_KIND_ROOT);
      break;
    default:
      if (ppList != nullptr) *ppList = nullptr;
      return kStatusInvalidParameter;
  }
  if (ppList != nullptr) *ppList = g_head;
  return 0;
}

// Frees the library's list whatever ppList points to; the pointer is only reset to null.
void CM_FreeCertList(CM_CertNode** ppList) {
  FreeList();
  if (ppList != nullptr) *ppList = nullptr;
}

BOOL CM_DeleteCert(CM_CertNode* pNode) {
  // The node names its certificate by its SHA-1 thumbprint: display names need not be
  // unique, and the certificate the caller chose is the one that goes.
  if (pNode == nullptr || pNode->dwHashLen != kThumbprintSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const WCHAR* storeName = pNode->dwKind == CM_KIND_USER ? u"MY" : pNode->dwKind == CM_KIND_ROOT ? u"ROOT" : nullptr;
  if (storeName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HCERTSTORE store = CertOpenSystemStoreW(0, storeName);
  if (store == nullptr) return FALSE;
  CRYPT_HASH_BLOB hash{kThumbprintSize, pNode->Hash};
  PCCERT_CONTEXT c = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
  BOOL deleted = FALSE;
  DWORD error = c == nullptr ? DWORD(CRYPT_E_NOT_FOUND) : 0;
  if (c != nullptr && pNode->dwKind == CM_KIND_USER) {
    RecordAside record(c);
    // This call releases c whether or not it succeeds, so c must not be used or freed afterwards.
    // Its error is saved at once because moving the record file back could replace it.
    deleted = CertDeleteCertificateFromStore(c);
    if (!deleted) error = GetLastError();
    deleted ? record.Commit() : record.Undo();
  } else if (c != nullptr) {
    deleted = CertDeleteCertificateFromStore(c);
    if (!deleted) error = GetLastError();
  }
  CertCloseStore(store, 0);
  // Set last, after closing the store, so that the caller sees the reason for the failed deletion.
  if (!deleted) SetLastError(error);
  return deleted;
}
