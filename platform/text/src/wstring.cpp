// String routines on UTF-16 text: the platform's lstr* family and the C library's wcs*
// names as char16_t overloads.
#include <cstdlib>
#include <cstring>

#include "plat/text.h"

namespace {

// Measures, copies, compares and searches NUL-terminated strings of 16-bit units, under two sets
// of names. The lstr* functions test their pointers for null and then mostly hand over to the wcs*
// functions or to compareFolded; of the wcs* names, _wcsdup alone makes that test. The comparisons
// share compareFolded and differ in limit and fold. Lengths count units, so a surrogate pair
// counts as two.
int sign(int v) { return (v > 0) - (v < 0); }

// Ordinal comparison of at most n units, each passed through fold first.
template <typename Fold>
int compareFolded(const char16_t* a, const char16_t* b, std::size_t n, Fold fold) {
  for (std::size_t i = 0; i < n; ++i) {
    char16_t ca = fold(a[i]);
    char16_t cb = fold(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both strings end here, since ca equals cb. A shorter string has already returned above, as
    // its NUL is below the other's unit: "ab" against "abc" gives -1.
    if (ca == 0) return 0;
  }
  return 0;
}

char16_t same(char16_t c) { return c; }
char16_t lower(char16_t c) { return KvToLower(c); }

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

}  // namespace

int lstrlenW(LPCWSTR lpString) { return lpString ? static_cast<int>(wcslen(lpString)) : 0; }

LPWSTR lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  return wcscpy(lpString1, lpString2);
}

// iMaxLength counts the NUL: u"hello" with 4 gives u"hel", and 1 gives an empty string. Zero or
// less leaves the destination as it was.
LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  if (!lpString1 || !lpString2) return nullptr;
  if (iMaxLength <= 0) return lpString1;
  int i = 0;
  for (; i < iMaxLength - 1 && lpString2[i]; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = 0;
  return lpString1;
}

LPWSTR lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  return wcscat(lpString1, lpString2);
}

int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
  // A null sorts before a string and two nulls are equal: null against text gives 0 - 1 = -1.
  if (!lpString1 || !lpString2) return sign((lpString1 != nullptr) - (lpString2 != nullptr));
  return compareFolded(lpString1, lpString2, kUnbounded, same);
}

int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) return sign((lpString1 != nullptr) - (lpString2 != nullptr));
  return compareFolded(lpString1, lpString2, kUnbounded, lower);
}

std::size_t kv_wcslen(const char16_t* s) {
  const char16_t* p = s;
  while (*p) ++p;
  return static_cast<std::size_t>(p - s);
}

std::size_t wcslen(const char16_t* s) { return kv_wcslen(s); }

std::size_t wcsnlen(const char16_t* s, std::size_t maxlen) {
  std::size_t n = 0;
  while (n < maxlen && s[n]) ++n;
  return n;
}

char16_t* wcscpy(char16_t* dst, const char16_t* src) {
  // The length is taken before anything moves and memmove allows overlap, so src may lie inside
  // dst.
  std::memmove(dst, src, (kv_wcslen(src) + 1) * sizeof(char16_t));
  return dst;
}

// Pads with zeros up to n, but adds no NUL when src has n units or more: u"ab" gives a, b, 0, 0
// for n = 4 and just a, b for n = 2.
char16_t* wcsncpy(char16_t* dst, const char16_t* src, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

char16_t* wcscat(char16_t* dst, const char16_t* src) {
  wcscpy(dst + kv_wcslen(dst), src);
  return dst;
}

char16_t* wcsncat(char16_t* dst, const char16_t* src, std::size_t n) {
  char16_t* end = dst + kv_wcslen(dst);
  std::size_t i = 0;
  for (; i < n && src[i]; ++i) end[i] = src[i];
  end[i] = 0;
  return dst;
}

int wcscmp(const char16_t* a, const char16_t* b) { return compareFolded(a, b, kUnbounded, same); }
int wcsncmp(const char16_t* a, const char16_t* b, std::size_t n) { return compareFolded(a, b, n, same); }
int _wcsicmp(const char16_t* a, const char16_t* b) { return compareFolded(a, b, kUnbounded, lower); }
int _wcsnicmp(const char16_t* a, const char16_t* b, std::size_t n) { return compareFolded(a, b, n, lower); }

const char16_t* wcschr(const char16_t* s, char16_t c) {
  for (;; ++s) {
    // Testing for c before the end lets c = 0 find the terminator instead of returning null.
    if (*s == c) return s;
    if (*s == 0) return nullptr;
  }
}
char16_t* wcschr(char16_t* s, char16_t c) {
  // The cast to const picks the other overload; without it this one would call itself endlessly.
  return const_cast<char16_t*>(wcschr(static_cast<const char16_t*>(s), c));
}

const char16_t* wcsrchr(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (*s == 0) return found;
  }
}
char16_t* wcsrchr(char16_t* s, char16_t c) {
  return const_cast<char16_t*>(wcsrchr(static_cast<const char16_t*>(s), c));
}

const char16_t* wcsstr(const char16_t* haystack, const char16_t* needle) {
  std::size_t n = kv_wcslen(needle);
  if (n == 0) return haystack;
  // wcsncmp stops at the NUL of haystack, so a tail shorter than needle is not overrun.
  for (; *haystack; ++haystack)
    if (*haystack == *needle && wcsncmp(haystack, needle, n) == 0) return haystack;
  return nullptr;
}
char16_t* wcsstr(char16_t* haystack, const char16_t* needle) {
  return const_cast<char16_t*>(wcsstr(static_cast<const char16_t*>(haystack), needle));
}

const char16_t* wcspbrk(const char16_t* s, const char16_t* accept) {
  for (; *s; ++s)
    if (wcschr(accept, *s)) return s;
  return nullptr;
}
char16_t* wcspbrk(char16_t* s, const char16_t* accept) {
  return const_cast<char16_t*>(wcspbrk(static_cast<const char16_t*>(s), accept));
}

// The test of s[n] is needed: wcschr also finds the NUL of accept, so without it the loop would
// run past the end of s.
std::size_t wcsspn(const char16_t* s, const char16_t* accept) {
  std::size_t n = 0;
  while (s[n] && wcschr(accept, s[n])) ++n;
  return n;
}

std::size_t wcscspn(const char16_t* s, const char16_t* reject) {
  std::size_t n = 0;
  while (s[n] && !wcschr(reject, s[n])) ++n;
  return n;
}

char16_t* _wcsupr(char16_t* s) {
  for (char16_t* p = s; *p; ++p) *p = KvToUpper(*p);
  return s;
}

char16_t* _wcslwr(char16_t* s) {
  for (char16_t* p = s; *p; ++p) *p = KvToLower(*p);
  return s;
}

// The copy comes from malloc, so the caller releases it with free. A failed allocation gives null.
char16_t* _wcsdup(const char16_t* s) {
  if (!s) return nullptr;
  std::size_t bytes = (kv_wcslen(s) + 1) * sizeof(char16_t);
  auto* copy = static_cast<char16_t*>(std::malloc(bytes));
  if (copy) std::memcpy(copy, s, bytes);
  return copy;
}
