// Text forms of registry paths and values, and the dump of a subtree.
#include <cstdio>
#include <vector>

#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/registry.h"

namespace plat {
namespace {

// Turns registry keys and values into readable UTF-8 text, and text paths into a root handle and a
// subkey. RegDumpTree parses a path, opens the key and hands it to dumpKey, which appends a
// bracketed title, a line per value and a blank line, then calls itself for the subkeys.
// FormatRegValue chooses the form by the value's type and falls back to hex bytes when string,
// list or DWORD data lacks the exact shape of its type. The table of roots serves parsing, titles
// and the dump of the whole registry.
struct RootName {
  HKEY key;
  std::u16string_view name;
  std::u16string_view shortName;
};

const RootName* roots() {
  static const RootName table[] = {
      {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"HKCR"},
      {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", u"HKCU"},
      {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", u"HKLM"},
      {HKEY_USERS, u"HKEY_USERS", u"HKU"},
  };
  return table;
}
// Must equal the number of rows in roots(), which the loops below index up to this bound.
constexpr int kRootCount = 4;

// UTF-8 text with '\' and '"' (when quoted) escaped and control characters as \xNN.
std::string escape(std::u16string_view s, bool quoted) {
  std::string out;
  // Ordinary units gather here and are converted together, so that a surrogate pair reaches ToUtf8
  // whole; converting unit by unit would split it.
  std::u16string run;
  auto flush = [&] {
    out += ToUtf8(run);
    run.clear();
  };
  for (char16_t c : s) {
    if (c < 0x20 || c == 0x7F) {
      flush();
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else if (quoted && (c == u'"' || c == u'\\')) {
      flush();
      out += '\\';
      out += static_cast<char>(c);
    } else {
      run += c;
    }
  }
  flush();
  return out;
}

std::string hexBytes(const BYTE* data, DWORD size) {
  std::string out;
  out.reserve(size * 3);
  static const char digits[] = "0123456789abcdef";
  for (DWORD i = 0; i < size; ++i) {
    if (i) out += ' ';
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// The UTF-16 units of data, when it is a whole number of them.
bool units(const BYTE* data, DWORD size, std::u16string* out) {
  // An odd size leaves *out untouched; 6 bytes give 3 units.
  if (size % 2) return false;
  out->resize(size / 2);
  for (DWORD i = 0; i < size / 2; ++i) (*out)[i] = static_cast<char16_t>(plat::LoadLe16(data + 2 * i));
  return true;
}

// One string with exactly one terminator, at its end.
bool plainString(const BYTE* data, DWORD size, std::u16string* text) {
  // Empty data fails here too, so a string value of no bytes is shown as hex and stays distinct
  // from one that holds a lone terminator, shown as "".
  if (!units(data, size, text) || text->empty() || text->back() != u'\0') return false;
  text->pop_back();
  return text->find(u'\0') == std::u16string::npos;
}

// Non-empty strings, each with its terminator, then one more terminator; or a lone
// terminator for an empty list.
bool plainList(const BYTE* data, DWORD size, std::vector<std::u16string>* items) {
  std::u16string u;
  if (!units(data, size, &u) || u.empty() || u.back() != u'\0') return false;
  // For a, 0, b, 0, 0 this drops the list's terminator and the second pop drops that of b. The
  // loop then splits a, 0, b at the inner zero into two items.
  u.pop_back();
  if (u.empty()) return true;
  if (u.back() != u'\0') return false;
  u.pop_back();
  size_t start = 0;
  for (;;) {
    size_t end = u.find(u'\0', start);
    std::u16string item = u.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    // An empty item would make the quoted form ambiguous, so the whole value goes to hex. Two lone
    // terminators end here; items may already hold earlier strings on failure.
    if (item.empty()) return false;
    items->push_back(std::move(item));
    if (end == std::u16string::npos) return true;
    start = end + 1;
  }
}

std::u16string trimSlashes(std::u16string_view p) {
  while (!p.empty() && p.front() == u'\\') p.remove_prefix(1);
  while (!p.empty() && p.back() == u'\\') p.remove_suffix(1);
  return std::u16string(p);
}

// Appends the key and everything below it to *out, depth first. An error stops the walk at once
// and leaves the text written so far in *out.
LONG dumpKey(HKEY key, const std::u16string& title, std::string* out) {
  DWORD maxName = 0, maxData = 0, maxSub = 0;
  LONG e = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &maxSub, nullptr, nullptr, &maxName, &maxData,
                            nullptr, nullptr);
  if (e != ERROR_SUCCESS) return e;
  out->append("[").append(escape(title, false)).append("]\n");
  std::u16string name(maxName + 1, u'\0');
  // Never empty: data() of an empty vector may be null, which RegEnumValueW takes as a question
  // for the size. A value that grew meanwhile would then succeed without its bytes being copied.
  std::vector<BYTE> data(maxData ? maxData : 1);
  for (DWORD i = 0;; ++i) {
    // Reset on every pass, because the call replaces the room given with the lengths found.
    DWORD cch = static_cast<DWORD>(name.size()), cb = static_cast<DWORD>(data.size()), type = 0;
    e = RegEnumValueW(key, i, name.data(), &cch, nullptr, &type, data.data(), &cb);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (e == ERROR_MORE_DATA) {  // the key changed while we read it: grow and read again
      // RegEnumValueW reports both the name's length and the data's size with this error,
      // whichever was too small, so both buffers grow in one go. The max keeps the one that
      // already sufficed from shrinking.
      name.resize(std::max<size_t>(name.size(), cch + 1));
      data.resize(std::max<size_t>(data.size(), cb));
      // Cancels the loop's ++i so that the same index is read again; at 0 the unsigned value wraps
      // round and back.
      --i;
      continue;
    }
    if (e != ERROR_SUCCESS) return e;
    out->append("\"").append(escape(std::u16string_view(name.data(), cch), true)).append("\"=");
    out->append(FormatRegValue(type, data.data(), cb)).append("\n");
  }
  *out += "\n";
  // All names are collected before any child is opened, so changes made during the long recursion
  // cannot shift the indexes of this enumeration.
  std::vector<std::u16string> subkeys;
  std::u16string sub(maxSub + 1, u'\0');
  for (DWORD i = 0;; ++i) {
    DWORD cch = static_cast<DWORD>(sub.size());
    e = RegEnumKeyExW(key, i, sub.data(), &cch, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (e == ERROR_MORE_DATA) {
      sub.resize(cch + 1);
      --i;
      continue;
    }
    if (e != ERROR_SUCCESS) return e;
    subkeys.emplace_back(sub.data(), cch);
  }
  for (const auto& s : subkeys) {
    HKEY child;
    e = RegOpenKeyExW(key, s.c_str(), 0, KEY_READ, &child);
    if (e == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
    if (e != ERROR_SUCCESS) return e;
    e = dumpKey(child, title + u"\\" + s, out);
    // Closed before the error is looked at, so a failing subtree does not leak the handle.
    RegCloseKey(child);
    if (e != ERROR_SUCCESS) return e;
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::u16string_view RegRootName(HKEY root) {
  // Compares the low 32 bits, so a root handle matches whether it was sign-extended or
  // zero-extended to pointer size. The view returned points to a literal and stays valid; a key
  // that is no root gives an empty one.
  DWORD v = HandleToUlong(reinterpret_cast<HANDLE>(root));
  for (int i = 0; i < kRootCount; ++i)
    if (HandleToUlong(reinterpret_cast<HANDLE>(roots()[i].key)) == v) return roots()[i].name;
  return {};
}

bool ParseRegistryPath(std::u16string_view path, HKEY* root, std::u16string* subKey) {
  size_t sep = path.find(u'\\');
  // Without a separator sep is npos and the whole path is the root's name. "HKLM\Software\" gives
  // HKEY_LOCAL_MACHINE and "Software"; a path that starts with a backslash has an empty first part
  // and fails. The outputs are set only on success.
  std::u16string_view first = path.substr(0, sep);
  for (int i = 0; i < kRootCount; ++i) {
    const RootName& r = roots()[i];
    if (RegNamesEqual(first, r.name) || RegNamesEqual(first, r.shortName)) {
      *root = r.key;
      *subKey = sep == std::u16string_view::npos ? std::u16string() : trimSlashes(path.substr(sep + 1));
      return true;
    }
  }
  return false;
}

std::string FormatRegValue(DWORD type, const BYTE* data, DWORD size) {
  std::u16string text;
  std::vector<std::u16string> items;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // Quoted text stands for exactly one string and its terminator. Anything else, such as a
      // missing terminator or an inner zero, is given as hex so that the dump shows the real
      // bytes.
      if (plainString(data, size, &text))
        return std::string(type == REG_SZ ? "sz:\"" : "expand_sz:\"") + escape(text, true) + "\"";
      return std::string(type == REG_SZ ? "sz:hex:" : "expand_sz:hex:") + hexBytes(data, size);
    case REG_MULTI_SZ:
      if (plainList(data, size, &items)) {
        std::string out = "multi_sz:";
        // Items a and b give multi_sz:"a","b"; an empty list gives the bare prefix.
        for (size_t i = 0; i < items.size(); ++i) out += (i ? ",\"" : "\"") + escape(items[i], true) + "\"";
        return out;
      }
      return "multi_sz:hex:" + hexBytes(data, size);
    case REG_DWORD:
      // Any other size cannot be read as a number without running past or ignoring bytes. The
      // value 16 is shown as dword:0x00000010 (16).
      if (size == 4) {
        DWORD v = plat::LoadLe32(data);
        char buf[40];
        std::snprintf(buf, sizeof buf, "dword:0x%08x (%u)", v, v);
        return buf;
      }
      return "dword:hex:" + hexBytes(data, size);
    case REG_BINARY:
      return "binary:" + hexBytes(data, size);
    case REG_NONE:
      return "none:" + hexBytes(data, size);
    default: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "type(%u):hex:", type);
      return buf + hexBytes(data, size);
    }
  }
}

LONG RegDumpTree(std::u16string_view path, std::string* out) {
  if (path.empty()) {
    for (int i = 0; i < kRootCount; ++i) {
      LONG e = dumpKey(roots()[i].key, std::u16string(roots()[i].name), out);
      if (e != ERROR_SUCCESS) return e;
    }
    return ERROR_SUCCESS;
  }
  HKEY root;
  std::u16string sub;
  if (!ParseRegistryPath(path, &root, &sub)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return ERROR_BAD_PATHNAME;
  }
  HKEY key;
  LONG e = RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &key);
  if (e != ERROR_SUCCESS) return e;
  // The title always uses the long root name, so a dump asked for as HKCU\X is headed
  // [HKEY_CURRENT_USER\X].
  std::u16string title(RegRootName(root));
  if (!sub.empty()) title += u"\\" + sub;
  e = dumpKey(key, title, out);
  RegCloseKey(key);
  // The enumerations inside dumpKey end on an error code of their own, so the last error is set to
  // the outcome of the whole dump.
  SetLastError(static_cast<DWORD>(e));
  return e;
}

}  // namespace plat
