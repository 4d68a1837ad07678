// The per-user credential table and the queries other threads make of it.
#include <cstring>

#include "ccm_internal.h"
#include "kvcrypto/wipe.h"
#include "wys/guid_text.h"
#include "wysrv/credential_cache.h"

namespace {

// Holds one logged-on user and that user's credentials per profile in a fixed array, all guarded
// by one mutex. A logon opens the table, an entry is then taken for a profile, and only after that
// can texts be stored in it and read back. Readers get copies made under the lock, so no entry
// pointer leaves the locked section. Logging off, or logging on under another name, wipes
// everything at once.
CredentialCacheTable g_table{-1, {}, {}};
std::mutex g_tableLock;  // a leaf: taken inside the cache lock, never the other way round

// The profile's entry among those in use, or NULL. Caller holds the table lock.
CredentialCacheEntry* FindEntry(LPCWSTR guid) {
  if (ccm::IsEmpty(guid)) return nullptr;
  for (CredentialCacheEntry& e : g_table.entries)
    if (e.inUse && ccm::SameGuid(e.profileGuid, guid)) return &e;
  return nullptr;
}

// The caller must hold the table lock for as long as it uses the returned pointer.
CredentialCacheEntry* EntryWithCredentials(LPCWSTR guid) {
  if (g_table.userIndex != 0) return nullptr;
  CredentialCacheEntry* e = FindEntry(guid);
  return e && e->hasCredentials ? e : nullptr;
}

// The wipe leaves userIndex at 0, which means a user is logged on, so -1 has to be set after it.
void WipeUserBlock() {
  kvcrypto::SecureWipe(&g_table, sizeof g_table);
  g_table.userIndex = -1;
}

}  // namespace

namespace ccm {

// With a cap of 64 at most 63 units are copied. Zeroing the tail also removes what a longer
// earlier text left in the field.
void CopyText(WCHAR* dst, size_t cap, LPCWSTR src) {
  size_t n = 0;
  if (src)
    for (; n + 1 < cap && src[n]; ++n) dst[n] = src[n];
  for (; n < cap; ++n) dst[n] = 0;
}

bool SameGuid(LPCWSTR a, LPCWSTR b) {
  if (IsEmpty(a) || IsEmpty(b)) return false;
  return wys::GuidTextEquals(a, b, WYS_GUID_TEXT_LEN) != FALSE;
}

// The comparison is case-sensitive and stops at the first shared terminator, so units behind it
// don't count.
bool SameText(LPCWSTR a, LPCWSTR b, size_t cap) {
  for (size_t i = 0; i < cap; ++i) {
    if (a[i] != b[i]) return false;
    if (!a[i]) return true;
  }
  return true;
}

bool TableUserLoggedOn() {
  std::lock_guard<std::mutex> g(g_tableLock);
  return g_table.userIndex == 0;
}

void TableLogOn(LPCWSTR deviceUser, bool* loggedOffOther) {
  std::lock_guard<std::mutex> g(g_tableLock);
  *loggedOffOther = false;
  // The same user logging on again keeps the entries and their credentials.
  if (g_table.userIndex == 0 && SameText(g_table.deviceUser, deviceUser, WYS_CREDENTIAL_UNITS)) return;
  *loggedOffOther = g_table.userIndex == 0;
  // The wipe resets userIndex, so the other user's presence is noted before it and the new index
  // set after it.
  WipeUserBlock();
  g_table.userIndex = 0;
  CopyText(g_table.deviceUser, WYS_CREDENTIAL_UNITS, deviceUser);
}

void TableLogOff() {
  std::lock_guard<std::mutex> g(g_tableLock);
  WipeUserBlock();
}

bool TableIsUser(LPCWSTR deviceUser) {
  std::lock_guard<std::mutex> g(g_tableLock);
  return g_table.userIndex == 0 && SameText(g_table.deviceUser, deviceUser, WYS_CREDENTIAL_UNITS);
}

bool TableTakeEntry(LPCWSTR guid) {
  std::lock_guard<std::mutex> g(g_tableLock);
  if (g_table.userIndex != 0 || IsEmpty(guid)) return false;
  if (FindEntry(guid)) return true;
  for (CredentialCacheEntry& e : g_table.entries) {
    if (e.inUse) continue;
    // Clearing the slot leaves hasCredentials at 0, so lookups for credentials fail until
    // TableStore fills the entry.
    kvcrypto::SecureWipe(&e, sizeof e);
    e.inUse = 1;
    CopyText(e.profileGuid, WYS_GUID_TEXT_LEN, guid);
    return true;
  }
  return false;
}

bool TableStore(LPCWSTR guid, LPCWSTR userName, LPCWSTR password, LPCWSTR domain) {
  std::lock_guard<std::mutex> g(g_tableLock);
  CredentialCacheEntry* e = g_table.userIndex == 0 ? FindEntry(guid) : nullptr;
  if (!e) return false;
  CopyText(e->userName, WYS_CREDENTIAL_UNITS, userName);
  CopyText(e->password, WYS_CREDENTIAL_UNITS, password);
  CopyText(e->domain, WYS_CREDENTIAL_UNITS, domain);
  e->hasCredentials = 1;
  return true;
}

void TableDropEntry(LPCWSTR guid) {
  std::lock_guard<std::mutex> g(g_tableLock);
  // Wiping also clears inUse, which frees the slot for another profile.
  if (CredentialCacheEntry* e = FindEntry(guid)) kvcrypto::SecureWipe(e, sizeof *e);
}

bool TableCachedUserName(LPCWSTR guid, WCHAR* userName) {
  std::lock_guard<std::mutex> g(g_tableLock);
  CredentialCacheEntry* e = EntryWithCredentials(guid);
  if (!e) return false;
  CopyText(userName, WYS_CREDENTIAL_UNITS, e->userName);
  return true;
}

}  // namespace ccm

// The reference is handed out without taking the table lock.
CredentialCacheTable& CcmTable() { return g_table; }

void CcmResetCredentialCache() {
  std::lock_guard<std::mutex> g(g_tableLock);
  WipeUserBlock();
}

BOOL CcmHasCachedCredentials(LPCWSTR guid) {
  std::lock_guard<std::mutex> g(g_tableLock);
  return EntryWithCredentials(guid) ? TRUE : FALSE;
}

BOOL GetCachedCredentials(LPCWSTR guid, WCHAR* userName, WCHAR* password, WCHAR* domain) {
  if (!userName || !password || !domain) return FALSE;
  std::lock_guard<std::mutex> g(g_tableLock);
  CredentialCacheEntry* e = EntryWithCredentials(guid);
  if (!e) return FALSE;
  ccm::CopyText(userName, WYS_CREDENTIAL_UNITS, e->userName);
  ccm::CopyText(password, WYS_CREDENTIAL_UNITS, e->password);
  ccm::CopyText(domain, WYS_CREDENTIAL_UNITS, e->domain);
  return TRUE;
}

// The lock is taken inside TableUserLoggedOn; std::mutex is not recursive, so it must not be held
// here already.
BOOL HasCurrentUser() { return ccm::TableUserLoggedOn() ? TRUE : FALSE; }

BOOL GetCurrentUserName(WCHAR* out) {
  if (!out) return FALSE;
  std::lock_guard<std::mutex> g(g_tableLock);
  if (g_table.userIndex != 0) return FALSE;
  ccm::CopyText(out, WYS_CREDENTIAL_UNITS, g_table.deviceUser);
  return TRUE;
}
