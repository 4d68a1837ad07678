// WININET on libcurl: session, connection and request handles, the exchange with Basic
// authentication on a 401 challenge, answer headers and body, the error dialog.
//
// Locking: one process-wide mutex guards the handle table and the credential memory; it is
// not held while a request runs (a request handle is used by one thread at a time).
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/device.h"
#include "plat/wininet.h"
#include "plat/wininet_hooks.h"

namespace plat::inet {
namespace {

// Milliseconds for each of the three time-outs of a new session; connections and requests copy
// their parent's values when they are made.
constexpr DWORD kDefaultTimeoutMs = 60000;

enum class Kind { Session, Connection, Request };

struct Credentials {
  std::string user, password;
  // The user name alone decides: a name with an empty password counts as set, a password without a
  // name does not.
  bool set() const { return !user.empty(); }
  void clear() {
    // Overwrites the characters first, because clearing a string only resets its length and leaves
    // the old bytes in its buffer.
    std::fill(password.begin(), password.end(), '\0');
    user.clear();
    password.clear();
  }
};

// One type serves the three handle kinds; kind tells which groups of fields are in use. The parent
// pointer is shared, so a session or connection whose handle is closed lives on while a child
// still refers to it.
struct Object {
  Kind kind = Kind::Session;
  std::shared_ptr<Object> parent;
  // Session.
  std::string agent;
  DWORD access = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy, bypass;
  // Every level: time-outs (inherited when a child is made) and credentials.
  DWORD connectTimeout = kDefaultTimeoutMs, sendTimeout = kDefaultTimeoutMs, receiveTimeout = kDefaultTimeoutMs;
  Credentials creds;
  // Connection.
  std::string server;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
  // Request.
  std::string verb, object;
  bool http10 = false;
  // Set only by a round trip that completed. The functions that read the answer check it first,
  // since status keeps its old value after a failed send.
  bool answered = false;
  long status = 0;
  // Names in lower case, in order of arrival, from the latest answer only.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Offset of the next unread body byte; it never passes body.size(), and each new round trip sets
  // it back to 0.
  size_t readAt = 0;
  std::string realm;
  bool basicOffered = false;

  // Climbs to the root of the tree; a session has no parent and returns itself. The raw pointer
  // stays valid as long as the object it was asked of, which holds its ancestors through parent.
  const Object* session() const {
    const Object* o = this;
    while (o->parent) o = o->parent.get();
    return o;
  }
  const Object* connection() const { return kind == Kind::Request ? parent.get() : this; }
};

// Not recursive: code that holds it must not call add, find or SetErrorDialog, which take it
// themselves. Like the tables below, it is a function-local static, so it is built at first use
// and does not depend on initialization order between source files.
std::mutex& lock() {
  static std::mutex m;
  return m;
}
std::unordered_map<uintptr_t, std::shared_ptr<Object>>& handles() {
  static std::unordered_map<uintptr_t, std::shared_ptr<Object>> table;
  return table;
}
// Credentials that a server accepted, by "server:port", until the browser session ends.
std::map<std::string, Credentials>& remembered() {
  static std::map<std::string, Credentials> creds;
  return creds;
}
ErrorDialog& errorDialog() {
  static ErrorDialog dialog;
  return dialog;
}

// Enters the object in the table and returns its key as the handle. Keys only count upward in
// steps of 4 and are not given out again when a handle closes, so a stale handle is not mistaken
// for a newer object. The counter is changed under the same lock as the table.
HINTERNET add(std::shared_ptr<Object> o) {
  std::lock_guard guard(lock());
  static uintptr_t next = 0xCC0004;
  uintptr_t h = next;
  next += 4;
  handles()[h] = std::move(o);
  return reinterpret_cast<HINTERNET>(h);
}

// Looks a handle up and checks its kind, setting the last error on failure so that callers can
// simply return. The shared pointer it returns keeps the object alive even if another thread
// closes the handle during the call.
std::shared_ptr<Object> find(HINTERNET h, std::initializer_list<Kind> kinds) {
  std::lock_guard guard(lock());
  auto it = handles().find(reinterpret_cast<uintptr_t>(h));
  if (it == handles().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (std::find(kinds.begin(), kinds.end(), it->second->kind) == kinds.end()) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return it->second;
}

std::string text(LPCWSTR s) { return s ? plat::ToUtf8(s) : std::string(); }

// Changes ASCII letters only, byte for byte, so the length and the positions in the text stay the
// same; the realm parsing in perform relies on that.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Host names and IPv4 addresses only: the name goes into a URL and must not change it.
bool validServer(const std::string& s) {
  // A colon is refused too, so "host:8080" fails here: the port can come only from the separate
  // port argument.
  if (s.empty() || s.size() > 253) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
      return false;
  return true;
}

// A path and query of printable ASCII without blanks, beginning with "/".
bool validObject(const std::string& s) {
  if (s.empty() || s[0] != '/') return false;
  // Taken as unsigned so that the bytes of non-ASCII UTF-8 characters compare as 0x80 and above
  // and are refused, where a signed char would be negative. A "#" is refused because it would
  // start a fragment, which is not sent to the server.
  for (unsigned char c : s)
    if (c <= ' ' || c >= 0x7F || c == '#') return false;
  return true;
}

bool init() {
  // Runs once per process, even with several threads arriving together; a failure is remembered
  // and not tried again. InternetOpenW calls it, and other handles can only descend from a
  // session, so libcurl is ready before perform runs.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

DWORD errorOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    // libcurl reports this when onBody accepts fewer bytes than it was given, as it does for a
    // body over the limit.
    case CURLE_WRITE_ERROR:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// What the two libcurl callbacks share with perform. It lives on perform's stack, which is enough
// because the callbacks run only inside curl_easy_perform.
struct Exchange {
  Object* request;
  bool tooLong = false;
};

// Called by libcurl once per header line; the data is not NUL-terminated, so the length must be
// used. It returns the full byte count each time, since another value would abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    ex->request->headers.clear();  // a new answer (after a 401 or a 100 Continue)
    return size * count;
  }
  auto colon = line.find(':');
  // The blank line that ends the headers has no colon and is passed over here.
  if (colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    // For a value that is empty or all blanks the search gives npos, and the erase then leaves an
    // empty string.
    value.erase(0, value.find_first_not_of(" \t"));
    ex->request->headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // Checked before appending, so a body of exactly KV_INTERNET_MAX_BODY bytes is still accepted.
  // Returning 0 makes libcurl stop, and tooLong tells perform why.
  if (ex->request->body.size() + size * count > KV_INTERNET_MAX_BODY) {
    ex->tooLong = true;
    return 0;
  }
  ex->request->body.append(data, size * count);
  return size * count;
}

// Finds the first header of that name, which must be given in lower case as onHeader stores it.
// The pointer holds only until the request's headers change.
const std::string* header(const Object& r, const char* name) {
  for (auto& [k, v] : r.headers)
    if (k == name) return &v;
  return nullptr;
}

// One round trip; false with the last error set when no answer arrived.
bool perform(Object& r, const std::string& body, curl_slist* extra, const Credentials* creds) {
  const Object& conn = *r.connection();
  const Object& sess = *r.session();
  CURL* curl = curl_easy_init();
  if (!curl) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  Exchange ex{&r};
  r.headers.clear();
  r.body.clear();
  r.readAt = 0;
  std::string url = "http://" + conn.server + ":" + std::to_string(conn.port) + r.object;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, r.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  if (!sess.agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, sess.agent.c_str());
  if (sess.access == INTERNET_OPEN_TYPE_PROXY && !sess.proxy.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, sess.proxy.c_str());
    if (!sess.bypass.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, sess.bypass.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never a proxy from the host's environment
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeout));
  // This limit covers the whole transfer, connecting included, so it is the sum of the three:
  // 180000 ms with the defaults. Send and receive have no separate limits.
  curl_easy_setopt(
      curl, CURLOPT_TIMEOUT_MS,
      static_cast<long>(r.connectTimeout) + static_cast<long>(r.sendTimeout) + static_cast<long>(r.receiveTimeout));
  if (r.verb == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (r.verb == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // Other verbs, such as PUT, replace the method name. With a body they go through libcurl's
    // POST path under that name; without one they are sent as a plain request. A POST sets its
    // size even when the body is empty.
    if (r.verb != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
    if (r.verb == "POST" || !body.empty()) {
      // The explicit size lets the body contain NUL bytes; without it libcurl would measure the
      // data as a C string.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
  }
  if (extra) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, extra);
  if (creds) {
    // With Basic as the only method allowed, libcurl sends the credentials with the request at
    // once and does not wait for another challenge.
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, creds->user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, creds->password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Must be read before the cleanup, which frees the handle it comes from.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Drops whatever part of an answer had arrived, so a broken transfer cannot be read as a short
  // but complete one.
  if (rc != CURLE_OK) {
    r.answered = false;
    r.headers.clear();
    r.body.clear();
    SetLastError(ex.tooLong ? ERROR_NOT_ENOUGH_MEMORY : errorOf(rc));
    return false;
  }
  r.status = status;
  r.answered = true;
  r.realm.clear();
  r.basicOffered = false;
  // Collects the Basic challenge, passing over other schemes; if several Basic headers came, a
  // later realm replaces an earlier one.
  for (auto& [k, v] : r.headers) {
    if (k != "www-authenticate" || lower(v).rfind("basic", 0) != 0) continue;
    r.basicOffered = true;
    // Searched in lower case but cut from the original, to keep the realm's own spelling. With
    // Basic realm="Files", at is 6, the text starts at 6 + 7 = 13, the closing quote is at 18 and
    // the length is 18 - 6 - 7 = 5. Without a closing quote the rest of the line is taken.
    auto at = lower(v).find("realm=\"");
    if (at != std::string::npos) {
      auto end = v.find('"', at + 7);
      r.realm = v.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
    }
  }
  return true;
}

// Connections opened with port 0 and with port 80 share a key, because InternetConnectW has
// already replaced 0 by the default.
std::string serverKey(const Object& conn) { return conn.server + ":" + std::to_string(conn.port); }

}  // namespace

ErrorDialog SetErrorDialog(ErrorDialog dialog) {
  std::lock_guard guard(lock());
  ErrorDialog old = std::move(errorDialog());
  errorDialog() = std::move(dialog);
  return old;
}

}  // namespace plat::inet

using namespace plat::inet;

HINTERNET InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR lpszProxy, LPCWSTR lpszProxyBypass,
                        DWORD /*dwFlags*/) {
  if (!init()) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG && dwAccessType != INTERNET_OPEN_TYPE_DIRECT &&
      dwAccessType != INTERNET_OPEN_TYPE_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto o = std::make_shared<Object>();
  o->kind = Kind::Session;
  o->agent = text(lpszAgent);
  o->access = dwAccessType;
  o->proxy = text(lpszProxy);
  o->bypass = text(lpszProxyBypass);
  // The proxy type needs a proxy name; for the other types a name is stored but perform does not
  // use it.
  if (dwAccessType == INTERNET_OPEN_TYPE_PROXY && o->proxy.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return add(std::move(o));
}

HINTERNET InternetConnectW(HINTERNET hInternet, LPCWSTR lpszServerName, INTERNET_PORT nServerPort, LPCWSTR lpszUserName,
                           LPCWSTR lpszPassword, DWORD dwService, DWORD /*dwFlags*/, DWORD_PTR /*dwContext*/) {
  auto session = find(hInternet, {Kind::Session});
  if (!session) return nullptr;
  if (dwService != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string server = text(lpszServerName);
  if (!validServer(server)) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  auto o = std::make_shared<Object>();
  o->kind = Kind::Connection;
  o->parent = session;
  o->server = server;
  o->port = nServerPort ? nServerPort : INTERNET_DEFAULT_HTTP_PORT;
  o->creds.user = text(lpszUserName);
  o->creds.password = text(lpszPassword);
  // Copied, not looked up later: changing a time-out on the session afterwards does not reach
  // connections that already exist. HttpOpenRequestW does the same one level down.
  o->connectTimeout = session->connectTimeout;
  o->sendTimeout = session->sendTimeout;
  o->receiveTimeout = session->receiveTimeout;
  return add(std::move(o));
}

HINTERNET HttpOpenRequestW(HINTERNET hConnect, LPCWSTR lpszVerb, LPCWSTR lpszObjectName, LPCWSTR lpszVersion,
                           LPCWSTR /*lpszReferrer*/, LPCWSTR* /*lplpszAcceptTypes*/, DWORD /*dwFlags*/,
                           DWORD_PTR /*dwContext*/) {
  auto conn = find(hConnect, {Kind::Connection});
  if (!conn) return nullptr;
  auto o = std::make_shared<Object>();
  o->kind = Kind::Request;
  o->parent = conn;
  o->verb = lpszVerb && *lpszVerb ? text(lpszVerb) : "GET";
  o->object = lpszObjectName && *lpszObjectName ? text(lpszObjectName) : "/";
  std::string version = text(lpszVersion);
  o->http10 = version == "HTTP/1.0";
  // Only the letters A to Z pass, so "get" is refused, and a verb cannot bring blanks or line ends
  // into the request line.
  bool verbOk =
      !o->verb.empty() && std::all_of(o->verb.begin(), o->verb.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!verbOk || !validObject(o->object) || (!version.empty() && version != "HTTP/1.1" && version != "HTTP/1.0")) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  o->connectTimeout = conn->connectTimeout;
  o->sendTimeout = conn->sendTimeout;
  o->receiveTimeout = conn->receiveTimeout;
  return add(std::move(o));
}

BOOL InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength) {
  // Handled before the handle lookup because NULL is allowed here. The remembered credentials are
  // gone even if the handle then turns out to be invalid and the call returns FALSE.
  if (dwOption == INTERNET_OPTION_END_BROWSER_SESSION) {
    {
      std::lock_guard guard(lock());
      for (auto& [key, creds] : remembered()) creds.clear();
      remembered().clear();
    }
    if (hInternet) {
      auto o = find(hInternet, {Kind::Session, Kind::Connection, Kind::Request});
      if (!o) return FALSE;
      o->creds.clear();
    }
    return TRUE;
  }
  auto o = find(hInternet, {Kind::Session, Kind::Connection, Kind::Request});
  if (!o) return FALSE;
  switch (dwOption) {
    case INTERNET_OPTION_USERNAME:
    case INTERNET_OPTION_PASSWORD: {
      // Sessions take no credentials, since HttpSendRequestW looks only at the request, its
      // connection and the remembered ones. A null buffer of length 0 is accepted and sets an
      // empty text.
      if (o->kind == Kind::Session || (!lpBuffer && dwBufferLength)) {
        SetLastError(ERROR_INTERNET_INVALID_OPTION);
        return FALSE;
      }
      const auto* w = static_cast<const char16_t*>(lpBuffer);
      std::u16string value = w ? std::u16string(w, dwBufferLength) : std::u16string();
      // Lets the length include the terminator or not: "anna" passed with 4 or 5 characters is
      // stored as the same four. When there is no NUL the whole text is kept.
      value = value.substr(0, value.find(u'\0'));
      (dwOption == INTERNET_OPTION_USERNAME ? o->creds.user : o->creds.password) = plat::ToUtf8(value);
      return TRUE;
    }
    case INTERNET_OPTION_CONNECT_TIMEOUT:
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_RECEIVE_TIMEOUT: {
      if (!lpBuffer || dwBufferLength < sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      DWORD ms;
      // Copied bytewise, so the caller's buffer need not be aligned for a DWORD.
      std::memcpy(&ms, lpBuffer, sizeof ms);
      (dwOption == INTERNET_OPTION_CONNECT_TIMEOUT ? o->connectTimeout
       : dwOption == INTERNET_OPTION_SEND_TIMEOUT  ? o->sendTimeout
                                                   : o->receiveTimeout) = ms;
      return TRUE;
    }
    default:
      SetLastError(ERROR_INTERNET_INVALID_OPTION);
      return FALSE;
  }
}

BOOL HttpSendRequestW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength) {
  auto r = find(hRequest, {Kind::Request});
  if (!r) return FALSE;
  if (dwOptionalLength && !lpOptional) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string headerText;
  if (lpszHeaders) {
    headerText = dwHeadersLength == static_cast<DWORD>(-1) ? std::u16string(lpszHeaders)
                                                           : std::u16string(lpszHeaders, dwHeadersLength);
    headerText = headerText.substr(0, headerText.find(u'\0'));
  }
  curl_slist* extra = nullptr;
  std::string all = plat::ToUtf8(headerText);
  size_t at = 0;
  // Cuts the text at each CR LF. In "A: 1\r\nB: 2" the first line ends at 4, the next starts at 6,
  // and with no further CR LF the rest is the last line. Empty lines are skipped; a lone CR or LF,
  // or a line without a colon, fails the call before anything is sent.
  while (at < all.size()) {
    size_t end = all.find("\r\n", at);
    std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.find_first_of("\r\n") != std::string::npos || (!line.empty() && line.find(':') == std::string::npos)) {
      curl_slist_free_all(extra);
      SetLastError(ERROR_HTTP_INVALID_HEADER);
      return FALSE;
    }
    if (!line.empty()) extra = curl_slist_append(extra, line.c_str());
    if (end == std::string::npos) break;
    at = end + 2;
  }
  std::string body(static_cast<const char*>(lpOptional), static_cast<const char*>(lpOptional) + dwOptionalLength);

  const Object& conn = *r->connection();
  const std::string key = serverKey(conn);
  Credentials creds;
  {
    std::lock_guard guard(lock());
    // The most specific credentials win: the request's own, then the connection's, then those
    // remembered for this server and port. The copy lets the lock be released before the network
    // is used.
    if (r->creds.set())
      creds = r->creds;
    else if (conn.creds.set())
      creds = conn.creds;
    else if (auto it = remembered().find(key); it != remembered().end())
      creds = it->second;
  }
  // The first try carries no credentials from these sources; they go out only after the server has
  // asked with a Basic challenge. Without credentials the 401 itself is the answer, and the call
  // still succeeds.
  bool ok = perform(*r, body, extra, nullptr);
  if (ok && r->status == HTTP_STATUS_DENIED && r->basicOffered && creds.set()) {
    ok = perform(*r, body, extra, &creds);
    // An answer other than 401 counts as the credentials being accepted, even an error such as
    // 404.
    if (ok && r->status != HTTP_STATUS_DENIED) {
      std::lock_guard guard(lock());
      remembered()[key] = creds;
    }
  }
  // Saved before the cleanup, so that the calls below cannot replace the error perform has set.
  DWORD err = GetLastError();
  creds.clear();
  curl_slist_free_all(extra);
  std::fill(body.begin(), body.end(), '\0');
  SetLastError(ok ? ERROR_SUCCESS : err);
  return ok ? TRUE : FALSE;
}

BOOL HttpQueryInfoW(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                    LPDWORD /*lpdwIndex*/) {
  auto r = find(hRequest, {Kind::Request});
  if (!r) return FALSE;
  if (!lpdwBufferLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!r->answered) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  std::string value;
  // The low 16 bits name the item; flags such as HTTP_QUERY_FLAG_NUMBER sit above them.
  switch (dwInfoLevel & 0xFFFF) {
    case HTTP_QUERY_STATUS_CODE:
      value = std::to_string(r->status);
      break;
    case HTTP_QUERY_CONTENT_LENGTH: {
      const std::string* v = header(*r, "content-length");
      if (!v) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
      }
      value = *v;
      break;
    }
    default:
      SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
      return FALSE;
  }
  if (dwInfoLevel & HTTP_QUERY_FLAG_NUMBER) {
    // At most ten digits keeps stoull from overflowing, and the comparison then refuses what does
    // not fit a DWORD: 4294967295 passes, 4294967296 does not.
    if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(value) > 0xFFFFFFFFull) {
      SetLastError(ERROR_HTTP_INVALID_HEADER);
      return FALSE;
    }
    DWORD number = static_cast<DWORD>(std::stoull(value));
    if (!lpBuffer || *lpdwBufferLength < sizeof number) {
      *lpdwBufferLength = sizeof number;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(lpBuffer, &number, sizeof number);
    *lpdwBufferLength = sizeof number;
    return TRUE;
  }
  std::u16string w = plat::ToUtf16(value);
  // Bytes, with the terminator: "200" needs 2 * (3 + 1) = 8. A buffer that is too small gets 8
  // back as the size to provide, while success reports 6, the text without its terminator.
  DWORD need = static_cast<DWORD>(2 * (w.size() + 1));
  if (!lpBuffer || *lpdwBufferLength < need) {
    *lpdwBufferLength = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpBuffer, w.c_str(), need);
  *lpdwBufferLength = need - 2;
  return TRUE;
}

BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead) {
  auto r = find(hFile, {Kind::Request});
  if (!r) return FALSE;
  if (!lpdwNumberOfBytesRead || (dwNumberOfBytesToRead && !lpBuffer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpdwNumberOfBytesRead = 0;
  if (!r->answered) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  // The whole body is already in memory, so this only copies. Reads of 4 from a 10-byte body give
  // 4, 4, 2 and then 0; the subtraction cannot wrap because readAt stays within the body.
  size_t n = std::min<size_t>(dwNumberOfBytesToRead, r->body.size() - r->readAt);
  if (n) std::memcpy(lpBuffer, r->body.data() + r->readAt, n);
  r->readAt += n;
  *lpdwNumberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}

DWORD InternetErrorDlg(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags, LPVOID* /*lppvData*/) {
  auto r = find(hRequest, {Kind::Request});
  // This function returns its error code directly, so callers need not look at the last error.
  if (!r) return ERROR_INVALID_HANDLE;
  const bool authAsked = r->answered && (r->status == HTTP_STATUS_DENIED || r->status == HTTP_STATUS_PROXY_AUTH_REQ);
  // With no error from the caller there is something to ask only if the filter flag is set and the
  // answer demanded credentials. A nonzero error always goes on to the dialog.
  if (dwError == 0 && (!(dwFlags & FLAGS_ERROR_UI_FILTER_FOR_ERRORS) || !authAsked)) return ERROR_SUCCESS;
  ErrorDialogRequest ask;
  ask.owner = hWnd;
  ask.error = dwError;
  ask.flags = dwFlags;
  ask.status = r->answered ? static_cast<DWORD>(r->status) : 0;
  ask.server = plat::ToUtf16(r->connection()->server);
  ask.realm = plat::ToUtf16(r->realm);
  ErrorDialog dialog;
  {
    std::lock_guard guard(lock());
    // Copied out and called without the lock, so the dialog may stay open for long and may itself
    // use this library without deadlock.
    dialog = errorDialog();
  }
  ErrorDialogAnswer answer;
  if (dialog)
    answer = dialog(ask);
  else
    answer.result = authAsked ? ERROR_CANCELLED : ERROR_SUCCESS;
  if (answer.result == ERROR_INTERNET_FORCE_RETRY && (dwFlags & FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS) &&
      !answer.user.empty()) {
    // Stored on the request, where the next HttpSendRequestW prefers them to the connection's;
    // sending again is left to the caller.
    r->creds.user = plat::ToUtf8(answer.user);
    r->creds.password = plat::ToUtf8(answer.password);
  }
  std::fill(answer.password.begin(), answer.password.end(), u'\0');
  return answer.result;
}

BOOL InternetCloseHandle(HINTERNET hInternet) {
  // Takes the object out of the table, so that if this was the last reference it is destroyed
  // after the lock is released.
  std::shared_ptr<Object> gone;
  {
    std::lock_guard guard(lock());
    auto it = handles().find(reinterpret_cast<uintptr_t>(hInternet));
    if (it == handles().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    gone = std::move(it->second);
    handles().erase(it);
  }
  gone->creds.clear();
  return TRUE;
}
