// Installing certificates: a self-issued root certificate from a DER file into "ROOT", and
// a user certificate enrolled from a web certificate authority into "MY".
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cm/protect.h"
#include "cm_internal.h"
#include "kvcrypto/wipe.h"
#include "plat/clipboard.h"
#include "plat/codepage.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/modules.h"
#include "plat/sysinfo.h"
#include "plat/text.h"
#include "plat/wininet.h"

namespace {

// ---- WININET, bound by name once per process --------------------------------------------

struct WinInet {
  HMODULE module = nullptr;
  decltype(&InternetOpenW) open = nullptr;
  decltype(&HttpQueryInfoW) queryInfo = nullptr;
  decltype(&InternetConnectW) connect = nullptr;
  decltype(&HttpOpenRequestW) openRequest = nullptr;
  decltype(&HttpSendRequestW) sendRequest = nullptr;
  decltype(&InternetSetOptionW) setOption = nullptr;
  decltype(&InternetCloseHandle) close = nullptr;
  decltype(&InternetErrorDlg) errorDlg = nullptr;
  decltype(&InternetReadFile) readFile = nullptr;
};
// Filled in one assignment by LoadWinInet once every function is bound. The helpers below call
// through it without a check, so Enroll loads the library before using them.
WinInet g_inet;

// On failure *out is null and the answer is false.
template <class F>
bool Bind(HMODULE m, const char* name, F* out) {
  *out = reinterpret_cast<F>(GetProcAddress(m, name));
  return *out != nullptr;
}

// The longest answer page the library takes (the web-request library keeps no more).
constexpr DWORD kMaxPage = KV_INTERNET_MAX_BODY;

const char kFormHead[] = "TargetStoreFlags=0&Mode=newreq&SaveCert=yes&CertRequest=";
// Already percent-escaped ("%3A" is the colon, "%0D%0A" the line end), so BuildForm appends it as
// it stands; escaping it again would turn each "%" into "%25".
const WCHAR kCertAttrib[] = u"CertificateTemplate%3AClientAuth%0D%0A";
// This array and the two below are writable because the certificate structures take non-const
// pointers.
char kSubjectName[] = "SubjectName-Should Be OverWritten by CA";
char kSha1Rsa[] = szOID_OIWSEC_sha1RSASign;
char kCommonName[] = szOID_COMMON_NAME;

// Handles of one HTTP exchange, closed in every case.
struct Exchange {
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;
  ~Exchange() {
    // Children close before their parents: request, connection, session. Handles that were not
    // opened are null and skipped.
    if (request) g_inet.close(request);
    if (connection) g_inet.close(connection);
    if (session) g_inet.close(session);
  }
};

bool EnrollPort(INTERNET_PORT* port) {
  const DWORD value = plat::GetDeviceSettingDword(CM_ENROLL_PORT_SETTING, CM_ENROLL_PORT_DEFAULT);
  // A port has 16 bits. Without the upper check a setting of 65616 would be cut to 80 by the cast
  // below.
  if (value == 0 || value > 0xFFFF) return false;
  *port = INTERNET_PORT(value);
  return true;
}

// Each step runs only if the one before gave a handle, so a failure anywhere leaves request null.
// Handles already opened stay in x, whose destructor closes them. The server name must have been
// stored by CM_SetUserLoginInfo.
bool OpenExchange(Exchange* x, const WCHAR* agent, const WCHAR* verb, const WCHAR* object) {
  INTERNET_PORT port = 0;
  if (!EnrollPort(&port)) return false;
  const cm::LibraryState& s = cm::State();
  x->session = g_inet.open(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (x->session)
    x->connection = g_inet.connect(x->session, s.server, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (x->connection) x->request = g_inet.openRequest(x->connection, verb, object, u"HTTP/1.1", nullptr, nullptr, 0, 0);
  return x->request != nullptr;
}

// Asks for the header as a number rather than text. An announced length of 0 also counts as a
// failure, so ReadPage is not called for an empty answer.
bool ContentLength(HINTERNET request, DWORD* length) {
  DWORD size = sizeof *length;
  *length = 0;
  return g_inet.queryInfo(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, length, &size, nullptr) &&
         *length != 0;
}

// Reads the announced length of the answer once into a text; the text ends where the
// bytes read end, never past the announced length. ERROR_NOT_ENOUGH_MEMORY for a length
// beyond what an answer can hold.
DWORD ReadPage(HINTERNET request, DWORD length, std::string* page) {
  // Checked before length + 1 is computed: a length of 0xFFFFFFFF would wrap to 0 in the read call
  // below.
  if (length > kMaxPage) return ERROR_NOT_ENOUGH_MEMORY;
  std::vector<char> buffer(size_t(length) + 1, 0);
  DWORD got = 0;
  // One byte more than announced is requested. For a length of 100 the buffer holds 101 bytes; if
  // 101 arrive, 100 are kept. A failed read without an error code is reported as 1, because 0
  // means success here.
  if (!g_inet.readFile(request, buffer.data(), length + 1, &got)) return GetLastError() ? GetLastError() : 1;
  page->assign(buffer.data(), got < length ? got : length);
  return 0;
}

// The request number of an answer page: the number after "certnew.cer?...=", -2 for a
// pending request, -1 for anything else.
int ParseAnswerPage(const std::string& page) {
  // For "certnew.cer?ReqID=57&Enc=b64" the search finds the "=" after "ReqID" and the "&" after
  // the number, leaving "57". The pending text is looked for only when the page has no such link.
  const size_t link = page.find("certnew.cer?");
  if (link == std::string::npos) return page.find("Certificate Pending") != std::string::npos ? -2 : -1;
  const size_t eq = page.find('=', link);
  if (eq == std::string::npos) return -1;
  const size_t end = page.find('&', eq);
  const std::string digits = page.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
  // At most nine digits, so the largest value, 999999999, fits an int and atoi cannot overflow. An
  // empty or non-numeric value is a failure, not request 0.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(digits.c_str());
}

// Posts the request form; the request number, or -1 (failure) / -2 (pending).
int SendEnrollRequest(const std::string& body) {
  cm::LibraryState& s = cm::State();
  cm::Progress(u"Connecting to Server");
  Exchange x;
  if (!OpenExchange(&x, u"capi-Export", u"POST", u"/certsrv/certfnsh.asp")) {
    cm::Progress(u"Setup Connect failed(#1)");
    return -1;
  }
  // With no stored user the options stay unset, and credentials can still come from the error
  // dialog. The wide-character option call takes its lengths in characters, not bytes.
  if (s.user[0] != 0) {
    g_inet.setOption(x.request, INTERNET_OPTION_USERNAME, s.user, DWORD(lstrlenW(s.user)));
    g_inet.setOption(x.request, INTERNET_OPTION_PASSWORD, s.password, DWORD(lstrlenW(s.password)));
  }
  const WCHAR headers[] = u"Content-Type: application/x-www-form-urlencoded";
  // The dialog needs an owner window, so the desktop stands in when no parent is registered.
  HWND owner = s.parent != nullptr ? s.parent : GetDesktopWindow();
  for (int retries = 0;;) {
    // A header length of -1 tells WinINet to measure the zero-terminated text. The body is passed
    // again on every round because a retry resends the complete form on the same request handle.
    if (!g_inet.sendRequest(x.request, headers, DWORD(-1), const_cast<char*>(body.data()), DWORD(body.size()))) {
      cm::Progress(u"Send Request Failed\r\n  Server name/IP correct?");
      return -1;
    }
    // A send can succeed although the server refused the request, for example for missing
    // credentials. The dialog function inspects the answer for such errors and can store newly
    // entered credentials for the next send.
    const DWORD dialog = g_inet.errorDlg(
        owner, x.request, 0,
        FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
        nullptr);
    if (retries >= 3) {
      cm::Progress(u" Failed to authenticate several times. Please verify credentials.");
      return -1;
    }
    if (dialog == ERROR_CANCELLED) {
      cm::Progress(u"Operation Cancelled");
      return -1;
    }
    // The one answer that goes round the loop again; every other path below returns.
    if (dialog == ERROR_INTERNET_FORCE_RETRY) {
      ++retries;
      cm::Progress(u"Retrying to Connect");
      continue;
    }
    DWORD length = 0;
    if (!ContentLength(x.request, &length)) {
      // Saved before Format and Progress run, since they may change the last error.
      const DWORD error = GetLastError();
      cm::Progress(error == ERROR_HTTP_HEADER_NOT_FOUND
                       ? cm::Format(u"The host name [%s] could not be found.", s.server)
                       : cm::Format(u"HttpQueryInfo Failed %i\r\n ", error));
      return -1;
    }
    std::string page;
    const DWORD e = ReadPage(x.request, length, &page);
    if (e == ERROR_NOT_ENOUGH_MEMORY) return -1;
    if (e != 0) {
      cm::Progress(cm::Format(u"InternetReadFile Failed : %i\r\n", e));
      return -1;
    }
    return ParseAnswerPage(page);
  }
}

// Fetches the issued certificate's page; false on failure.
bool FetchCertificate(int requestId, std::string* page) {
  cm::LibraryState& s = cm::State();
  // For request 57 the object is "/certsrv/certnew.cer?ReqId=57&Enc=b64". InstallEnrolled relies
  // on this base64 form of the answer.
  const std::u16string object = cm::Format(u"/certsrv/certnew.cer?ReqId=%i&Enc=b64", requestId);
  Exchange x;
  bool ok = false;
  if (!OpenExchange(&x, u"capi-GetCert", u"GET", object.c_str())) {
    cm::Progress(u"Setup Connect failed(#2)");
  } else if (!g_inet.sendRequest(x.request, nullptr, 0, nullptr, 0)) {
    cm::Progress(cm::Format(u"GetCertReq: HttpSendRequest Failed : %i", GetLastError()));
  } else {
    DWORD length = 0;
    if (!ContentLength(x.request, &length)) {
      cm::Progress(GetLastError() == ERROR_HTTP_HEADER_NOT_FOUND
                       ? cm::Format(u"The host name [%s] could not be found, are you sure it is right?", s.server)
                       : std::u16string(u"Reading from Server failed"));
    } else {
      const DWORD e = ReadPage(x.request, length, page);
      if (e == ERROR_NOT_ENOUGH_MEMORY) {
        cm::Progress(cm::Format(u"malloc failed error:%i", e));
      } else if (e != 0) {
        cm::Progress(cm::Format(u"InternetReadFile Failed : %i", e));
      } else {
        // Reached only when the request was sent and the page read; the other branches report
        // their failure as progress text and leave ok false.
        ok = true;
      }
    }
  }
  // The end of the browser session: the credentials given during the exchange are forgotten.
  g_inet.setOption(x.request, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0);
  return ok;
}

// The base64 PKCS#10 request of the enrolment key, ending in CR LF.
bool BuildRequest(HCRYPTPROV prov, std::string* base64) {
  // Builds the request from the inside out: encoded subject name, public key, signed request, then
  // base64. Each encoding step is called twice, first for the size and then for the data. Any
  // failure answers false, and base64 is to be used only after true.
  CERT_RDN_ATTR attr{kCommonName,
                     CERT_RDN_PRINTABLE_STRING,
                     {DWORD(std::strlen(kSubjectName)), reinterpret_cast<BYTE*>(kSubjectName)}};
  CERT_RDN rdn{1, &attr};
  CERT_NAME_INFO name{1, &rdn};
  DWORD size = 0;
  if (!CryptEncodeObject(X509_ASN_ENCODING, KV_X509_NAME_TYPE, &name, nullptr, &size)) return false;
  std::vector<BYTE> subject(size);
  if (!CryptEncodeObject(X509_ASN_ENCODING, KV_X509_NAME_TYPE, &name, subject.data(), &size)) return false;

  size = 0;
  if (!CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &size)) return false;
  std::vector<BYTE> keyInfo(size);
  // The structure at the start of this buffer holds pointers into the rest of it. The copy placed
  // in info below is shallow, so keyInfo has to live until the request is signed.
  auto* publicKey = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(keyInfo.data());
  if (!CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, publicKey, &size)) return false;

  // Zeroed, so the request carries no attributes.
  CERT_REQUEST_INFO info{};
  info.dwVersion = CERT_REQUEST_V1;
  info.Subject = {DWORD(subject.size()), subject.data()};
  info.SubjectPublicKeyInfo = *publicKey;
  CRYPT_ALGORITHM_IDENTIFIER algorithm{kSha1Rsa, {0, nullptr}};
  size = 0;
  if (!CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED, &info,
                                     &algorithm, nullptr, nullptr, &size))
    return false;
  std::vector<BYTE> request(size);
  // size comes back as the bytes actually written, which may be fewer than the first call
  // announced. The base64 step therefore uses size and not request.size().
  if (!CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED, &info,
                                     &algorithm, nullptr, request.data(), &size))
    return false;

  DWORD chars = 0;
  if (Base64Encode(request.data(), size, nullptr, &chars) != 0) return false;
  base64->assign(chars, 0);
  return Base64Encode(request.data(), size, base64->data(), &chars) == 0;
}

// The form body around the escaped request (its final CR LF dropped, inner ones kept).
std::string BuildForm(const std::string& base64) {
  // Room for each character to become a three-character "%XX"; the returned count then cuts the
  // text to its real length.
  std::string escaped(base64.size() * 3, 0);
  escaped.resize(EscapeBase64ForForm(base64.data(), DWORD(base64.size()), escaped.data()));
  if (escaped.size() >= 2 && escaped.compare(escaped.size() - 2, 2, "\r\n") == 0) escaped.resize(escaped.size() - 2);
  char attrib[64] = {};
  // The length of -1 converts the NUL too, so attrib can be appended as a C string. The text is 38
  // characters long and fits the 64 bytes.
  WideCharToMultiByte(CP_ACP, 0, kCertAttrib, -1, attrib, sizeof attrib, nullptr, nullptr);
  return kFormHead + escaped + "&CertAttrib=" + attrib;
}

// Installs the certificate of the retrieval page into "MY", links it to the enrolment key
// and keeps it as a .ucs record when it fits. A certificate for another key than the
// request's is refused before anything is stored (NTE_BAD_PUBLIC_KEY).
BOOL InstallEnrolled(const std::string& page, HCRYPTPROV prov) {
  cm::LibraryState& s = cm::State();
  HCERTSTORE my = cm::MyStore();
  // The first line of the page is skipped and everything after it goes to the decoder. A page
  // without a CR LF is refused.
  const size_t lineEnd = page.find("\r\n");
  if (my == nullptr || lineEnd == std::string::npos) return FALSE;
  const char* text = page.data() + lineEnd + 2;
  const DWORD textLength = DWORD(page.size() - lineEnd - 2);
  DWORD size = 0;
  if (Base64Decode(text, textLength, nullptr, &size) != 0) return FALSE;
  std::vector<BYTE> cert(size);
  if (Base64Decode(text, textLength, cert.data(), &size) != 0 || size == 0) return FALSE;
  // Compared before anything reaches the store: linking another key's certificate to this
  // container would give an entry in "MY" whose private key does not match.
  if (!cm::CertificateHoldsKey(cert.data(), size, prov, s.keyProvInfo.dwKeySpec)) {
    const DWORD error = GetLastError();
    cm::Progress(u"The issued certificate is not for the requested key");
    SetLastError(error);
    return FALSE;
  }
  // A certificate above 4096 bytes does not fit the record. It is still installed, but no .ucs
  // file is written for it.
  const bool keep = size <= CM_UCS_CERT_SIZE;
  if (keep) {
    s.record.dwCertLen = size;
    // The key-provider record as seven words; its references mean nothing in a file.
    s.record.KeyProvInfo = {};
    s.record.KeyProvInfo.dwProvType = s.keyProvInfo.dwProvType;
    s.record.KeyProvInfo.dwFlags = s.keyProvInfo.dwFlags;
    s.record.KeyProvInfo.cProvParam = s.keyProvInfo.cProvParam;
    s.record.KeyProvInfo.dwKeySpec = s.keyProvInfo.dwKeySpec;
    std::memcpy(s.record.Cert, cert.data(), size);
  }
  PCCERT_CONTEXT added = nullptr;
  // With this disposition an older matching certificate is replaced and its properties carried
  // over; if the store holds the same or a newer one, the call fails. The added context is needed
  // below to set the key link and read the hash.
  if (!CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, cert.data(), size,
                                        CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES, &added)) {
    cm::Progress(u"Failed to save Cert");
    return FALSE;
  }
  if (!CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &s.keyProvInfo)) {
    CertFreeCertificateContext(added);
    return FALSE;
  }
  if (keep) {
    // In: the room in the field, 64 bytes. Out: the bytes written, 20 for SHA-1.
    DWORD hashLen = CM_UCS_THUMBPRINT_SIZE;
    if (CertGetCertificateContextProperty(added, CERT_SHA1_HASH_PROP_ID, s.record.Thumbprint, &hashLen)) {
      s.record.dwThumbprintLen = hashLen;
      // The result is not checked: the certificate is already in "MY", so a record that cannot be
      // saved does not turn the installation into a failure.
      SaveUserCertRecord(&s.record);
    }
  }
  CertFreeCertificateContext(added);
  return TRUE;
}

// Runs the enrolment in order: bind WinINet, clear the shared record, get the key context, send
// the request, fetch the certificate and install it. One key context serves both the signing and
// the later check that the certificate belongs to the same key.
BOOL Enroll() {
  if (LoadWinInet() == nullptr) return FALSE;
  cm::LibraryState& s = cm::State();
  s.record = {};
  InitEnrollRequest();
  HCRYPTPROV prov = 0;
  if (!AcquireEnrollContext(&s.keyProvInfo, &prov, CM_ENROLL_CONTEXT_GENERATE)) return FALSE;
  BOOL ok = FALSE;
  std::string base64;
  if (BuildRequest(prov, &base64)) {
    const int requestId = SendEnrollRequest(BuildForm(base64));
    std::string page;
    // Both -1 and -2 stop here, so a pending request also ends in FALSE and nothing is installed.
    if (requestId >= 0 && FetchCertificate(requestId, &page) && InstallEnrolled(page, prov)) {
      MessageBeep(MB_OK);
      ok = TRUE;
    }
  }
  // Taken before the cleanup, which may overwrite it, and put back only on failure.
  const DWORD error = GetLastError();
  CryptReleaseContext(prov, 0);
  // The record type has room for the private key, so the shared copy is wiped on success and on
  // failure alike once a key context was acquired.
  kvcrypto::SecureWipe(&s.record, sizeof s.record);
  if (!ok) SetLastError(error);
  return ok;
}

// ---- Mode 0 ---------------------------------------------------------------------------------

void RootBox(const std::u16string& text) { cm::Box(text, nullptr, MB_ICONERROR | MB_SETFOREGROUND); }

// The file is read whole into a fixed buffer, parsed, checked for equal subject and issuer names,
// and only then added to "ROOT". File size, read and store-add errors show a box; a file that
// cannot be opened, is empty or does not parse just gives FALSE.
BOOL InstallRootFile(LPCWSTR path) {
  BYTE buffer[CM_ROOT_CERT_MAX] = {};
  HANDLE f = cm::OpenFileForRead(path, GENERIC_READ, 0);
  if (f == INVALID_HANDLE_VALUE) return FALSE;
  DWORD high = 0;
  const DWORD size = GetFileSize(f, &high);
  // INVALID_FILE_SIZE can also be the valid low half of a large size, so the last error decides
  // whether the call failed.
  if (size == INVALID_FILE_SIZE && GetLastError() != 0) {
    RootBox(cm::Format(u"GetFileSize failed with %d", GetLastError()));
    CloseHandle(f);
    return FALSE;
  }
  // This limit keeps the read below within the buffer; a file of exactly CM_ROOT_CERT_MAX bytes is
  // accepted.
  if (high != 0 || size > CM_ROOT_CERT_MAX) {
    RootBox(u"Buffer to small to read file");
    CloseHandle(f);
    return FALSE;
  }
  DWORD got = 0;
  const BOOL read = ReadFile(f, buffer, size, &got, nullptr);
  // Saved before CloseHandle, which may change it.
  const DWORD readError = GetLastError();
  CloseHandle(f);
  if (!read) {
    RootBox(cm::Format(u"Error %d Reading File", readError));
    return FALSE;
  }
  if (got == 0) return FALSE;
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, buffer, got);
  if (cert == nullptr) return FALSE;
  const bool selfIssued =
      CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Subject, &cert->pCertInfo->Issuer);
  CertFreeCertificateContext(cert);
  // A certificate issued under another name, such as an intermediate one, is refused without a
  // box.
  if (!selfIssued) return FALSE;
  HCERTSTORE root = CertOpenSystemStoreW(0, u"ROOT");
  if (root == nullptr) return FALSE;
  DWORD error = 0;
  // Installing the same root again replaces the stored certificate instead of failing.
  if (!CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, buffer, got, CERT_STORE_ADD_REPLACE_EXISTING,
                                        nullptr)) {
    error = GetLastError();
    // The user declining the platform's confirmation of a new root needs no box: the
    // certificate is not installed, and the caller learns it from ERROR_CANCELLED.
    if (error != ERROR_CANCELLED) RootBox(cm::Format(u"Error %x adding root cert", error));
  }
  CertCloseStore(root, 0);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

// Copies at most CM_LOGIN_FIELD_CHARS units of text.
void StoreField(WCHAR* field, LPCWSTR text) {
  // Longer text is cut to the limit. Each field has at least one unit more, so the NUL fits. text
  // must not be null; the callers check that.
  const size_t n = wcsnlen(text, CM_LOGIN_FIELD_CHARS);
  std::memcpy(field, text, n * sizeof(WCHAR));
  field[n] = 0;
}

}  // namespace

// After a success the module stays loaded, so the bound pointers remain valid and later calls
// return at once.
HMODULE LoadWinInet() {
  if (g_inet.module != nullptr) return g_inet.module;
  HMODULE m = LoadLibraryW(u"WININET.DLL");
  if (m == nullptr) return nullptr;
  // Bound into a local first: if one function is missing, g_inet stays empty and the next call
  // tries again from the start.
  WinInet w;
  w.module = m;
  // The single & runs every Bind, without stopping at the first miss; one missing function is
  // enough to refuse the library.
  const bool all = Bind(m, "InternetOpenW", &w.open) & Bind(m, "HttpQueryInfoW", &w.queryInfo) &
                   Bind(m, "InternetConnectW", &w.connect) & Bind(m, "HttpOpenRequestW", &w.openRequest) &
                   Bind(m, "HttpSendRequestW", &w.sendRequest) & Bind(m, "InternetSetOptionW", &w.setOption) &
                   Bind(m, "InternetCloseHandle", &w.close) & Bind(m, "InternetErrorDlg", &w.errorDlg) &
                   Bind(m, "InternetReadFile", &w.readFile);
  if (!all) {
    FreeLibrary(m);
    return nullptr;
  }
  g_inet = w;
  return m;
}

// Any other mode answers FALSE without setting an error.
BOOL CM_InstallCertificate(LPCWSTR pszPath, DWORD dwMode) {
  if (dwMode == CM_INSTALL_ROOT_FILE) return InstallRootFile(pszPath);
  if (dwMode == CM_INSTALL_ENROLL) return Enroll();
  return FALSE;
}

// Answers 1 only when both server and user are given; a missing password is stored as empty. A
// null server just clears the stored login, while a null user keeps the new server and still
// answers 0.
int CM_SetUserLoginInfo(LPCWSTR pszServer, LPCWSTR pszUser, LPCWSTR pszPassword) {
  cm::LibraryState& s = cm::State();
  // All three fields are wiped first, so no part of a longer old value remains behind a shorter
  // new one.
  kvcrypto::SecureWipe(s.server, sizeof s.server);
  kvcrypto::SecureWipe(s.user, sizeof s.user);
  kvcrypto::SecureWipe(s.password, sizeof s.password);
  if (pszServer == nullptr) return 0;
  StoreField(s.server, pszServer);
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  const size_t n = wcslen(s.server);
  // On platform 5.1 a host name (not an address) is made fully qualified.
  if (GetVersionExW(&v) && v.dwMajorVersion == 5 && v.dwMinorVersion == 1 && n > 0 &&
      !(s.server[0] >= u'1' && s.server[0] <= u'9') && s.server[n - 1] != u'.') {
    s.server[n] = u'.';
    s.server[n + 1] = 0;
  }
  if (pszUser == nullptr) return 0;
  StoreField(s.user, pszUser);
  if (pszPassword != nullptr) StoreField(s.password, pszPassword);
  return 1;
}
