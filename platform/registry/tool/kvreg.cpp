// kvreg: reads and changes the registry of a device from the command line.
//
//   kvreg [--device DIR] dump [KEY]
//   kvreg [--device DIR] get KEY NAME
//   kvreg [--device DIR] set KEY NAME TYPE VALUE...
//   kvreg [--device DIR] delete KEY [NAME]
//
// Exit status: 0 done, 1 the registry refused the operation, 2 bad command line.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/registry.h"

namespace {

// The process exit codes. Each command handler returns one of them and main passes it on
// unchanged, so scripts can tell a refusal by the registry (1) from a mistake in the arguments
// (2).
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Shared by usage() and the help command. The command words repeated here are matched in main and
// the type words in buildValue, so a change there needs one here too.
const char kUsageText[] =
    "usage: kvreg [--device DIR] COMMAND ...\n"
    "  dump [KEY]                  print KEY (default: every root) and its subkeys\n"
    "  get KEY NAME                print one value\n"
    "  set KEY NAME TYPE VALUE...  write a value, creating KEY when needed\n"
    "  delete KEY [NAME]           delete the value NAME, or KEY with all its subkeys\n"
    "  help, -h, --help            print this text\n"
    "--device DIR names the device (default: $KOVANE_DEVICE).\n"
    "KEY is a full path such as HKLM\\Software\\X (roots HKCR, HKCU, HKLM, HKU or their long\n"
    "names). NAME \"\" is the key's unnamed value. TYPE is one of:\n"
    "  sz, expand_sz  a text\n"
    "  multi_sz       texts: one VALUE with items separated by '|', or one VALUE per item\n"
    "  dword          a number, decimal or 0x hexadecimal, at most 0xffffffff\n"
    "  binary, none   bytes as pairs of hex digits, optionally separated by ' ', ',' or ':'\n"
    "Exit status: 0 done, 1 the registry refused the operation, 2 bad command line.\n";

// Returns the exit code as well as printing, so that a handler can end with a single return
// statement. The text goes to stderr, which keeps stdout for results.
int usage(const char* problem) {
  std::fprintf(stderr, "kvreg: %s\n%s", problem, kUsageText);
  return kUsage;
}

// Codes without a case of their own share the text "failed"; failed() prints the number beside it,
// so they can still be told apart.
const char* errorText(LONG e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_PARAMETER: return "invalid name or data";
    case ERROR_KEY_DELETED: return "the key was deleted";
    case ERROR_BUSY: return "the registry is busy";
    case ERROR_BADDB: return "the registry database is damaged or of another version";
    case ERROR_CANTOPEN: return "the registry database cannot be opened";
    case ERROR_REGISTRY_IO_FAILED: return "the registry database cannot be read or written";
    case ERROR_DISK_FULL: return "the disk is full";
    case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
    default: return "failed";
  }
}

// The cast matches the %ld format whatever integer type LONG is on the platform.
int failed(const std::string& what, LONG e) {
  std::fprintf(stderr, "kvreg: %s: %s (error %ld)\n", what.c_str(), errorText(e), static_cast<long>(e));
  return kFailed;
}

// Prints its own message on failure, so callers just return kUsage. Callers use root and sub only
// after it has returned true.
bool parseKey(const std::string& text, HKEY* root, std::u16string* sub) {
  if (plat::ParseRegistryPath(plat::ToUtf16(text), root, sub)) return true;
  std::fprintf(stderr, "kvreg: '%s' is not a key path: it must start with HKCR, HKCU, HKLM or HKU\n", text.c_str());
  return false;
}

// Appends the text as UTF-16 with the low byte first, then a two-byte terminator: "A" becomes 41
// 00 00 00. It adds to what is already in out, which lets multi_sz chain its items through
// repeated calls.
void appendText(std::vector<BYTE>* out, std::u16string_view text) {
  for (char16_t c : text) {
    out->push_back(static_cast<BYTE>(c & 0xFF));
    out->push_back(static_cast<BYTE>(c >> 8));
  }
  out->push_back(0);
  out->push_back(0);
}

// Accepts digits only, with hexadecimal chosen by a 0x prefix that has something after it. A bare
// "0x" counts as decimal and fails on the x, and "010" is ten, since the base is never guessed
// from a leading zero.
bool parseDword(const std::string& s, std::vector<BYTE>* out) {
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  std::string digits = hex ? s.substr(2) : s;
  // This check has to come before strtoull, which would skip leading blanks, accept a sign and
  // turn "-1" into a huge number.
  if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
    std::fprintf(stderr, "kvreg: '%s' is not a number (decimal, or hexadecimal after 0x)\n", s.c_str());
    return false;
  }
  // strtoull sets errno only on failure, so an old ERANGE would otherwise reject a good number.
  // ERANGE covers values beyond the 64-bit range; the comparison catches those between, such as
  // 0x100000000.
  errno = 0;
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (errno == ERANGE || v > 0xFFFFFFFFull) {
    std::fprintf(stderr, "kvreg: %s does not fit in 32 bits\n", s.c_str());
    return false;
  }
  BYTE word[4];
  plat::StoreLe32(word, static_cast<DWORD>(v));
  out->insert(out->end(), word, word + 4);
  return true;
}

// Gathers the digits of all arguments before pairing them, so separators and argument borders need
// not fall between bytes: "1 2" gives the single byte 12, and "0a" "ff" gives two bytes. An empty
// argument gives empty data.
bool parseHex(const std::vector<std::string>& args, std::vector<BYTE>* out) {
  std::string digits;
  for (const auto& a : args)
    for (char c : a) {
      if (c == ' ' || c == ',' || c == ':') continue;
      // The cast is needed because isxdigit is undefined for a negative char other than EOF.
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        std::fprintf(stderr, "kvreg: '%c' is not a hex digit\n", c);
        return false;
      }
      digits += c;
    }
  if (digits.size() % 2) {
    std::fprintf(stderr, "kvreg: odd number of hex digits: bytes are written as pairs\n");
    return false;
  }
  for (size_t i = 0; i < digits.size(); i += 2)
    out->push_back(static_cast<BYTE>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

// Builds the data of a value from its type word and arguments.
bool buildValue(const std::string& type, const std::vector<std::string>& args, DWORD* regType,
                std::vector<BYTE>* data) {
  if (type == "sz" || type == "expand_sz") {
    if (args.size() != 1) {
      std::fprintf(stderr, "kvreg: %s takes exactly one VALUE (quote a text with spaces)\n", type.c_str());
      return false;
    }
    *regType = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
    appendText(data, plat::ToUtf16(args[0]));
    return true;
  }
  if (type == "multi_sz") {
    *regType = REG_MULTI_SZ;
    std::vector<std::string> items;
    // A single argument is split at each bar: "a|b" gives "a" and "b". With several arguments a
    // bar is ordinary text. A single empty argument skips the loop and gives an empty list.
    if (args.size() == 1) {
      size_t start = 0;
      const std::string& a = args[0];
      while (!a.empty()) {
        size_t bar = a.find('|', start);
        items.push_back(a.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
    } else {
      items = args;
    }
    for (const auto& item : items) {
      // An empty string marks the end of a multi_sz list, so an empty item would hide those after
      // it. This also rejects "a||b" and a trailing bar as in "a|".
      if (item.empty()) {
        std::fprintf(stderr, "kvreg: a multi_sz item cannot be empty\n");
        return false;
      }
      appendText(data, plat::ToUtf16(item));
    }
    // The extra terminator ends the list: "a|b" takes 4 + 4 + 2 = 10 bytes.
    data->push_back(0);
    data->push_back(0);
    return true;
  }
  if (type == "dword") {
    *regType = REG_DWORD;
    if (args.size() != 1) {
      std::fprintf(stderr, "kvreg: dword takes exactly one VALUE\n");
      return false;
    }
    return parseDword(args[0], data);
  }
  if (type == "binary" || type == "none") {
    *regType = type == "binary" ? REG_BINARY : REG_NONE;
    return parseHex(args, data);
  }
  std::fprintf(stderr, "kvreg: unknown type '%s' (use sz, expand_sz, multi_sz, dword, binary or none)\n",
               type.c_str());
  return false;
}

int dump(const std::vector<std::string>& a) {
  if (a.size() > 1) return usage("dump takes at most one KEY");
  HKEY root;
  std::u16string sub;
  // The parsed root and subkey are not used further here; the call turns a malformed path into a
  // usage error before the dump, which takes the path as text.
  if (!a.empty() && !parseKey(a[0], &root, &sub)) return kUsage;
  std::string text;
  LONG e = plat::RegDumpTree(a.empty() ? std::u16string() : plat::ToUtf16(a[0]), &text);
  if (e != ERROR_SUCCESS) return failed(a.empty() ? "dump" : a[0], e);
  // Written by length, so a zero character in the text would not cut the output short.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kOk;
}

int get(const std::vector<std::string>& a) {
  if (a.size() != 2) return usage("get takes KEY and NAME");
  HKEY root, key;
  std::u16string sub;
  if (!parseKey(a[0], &root, &sub)) return kUsage;
  LONG e = RegOpenKeyExW(root, sub.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (e != ERROR_SUCCESS) return failed(a[0], e);
  std::u16string name = plat::ToUtf16(a[1]);
  std::vector<BYTE> data;
  DWORD type = 0, size = 0;
  // The first pass has no buffer and learns the size; the next reads the data. For a value of 8
  // bytes, size 8 exceeds the empty buffer, so the buffer grows to 8 and the query runs again. If
  // the value grows in between, ERROR_MORE_DATA causes another pass. An empty value ends the loop
  // at once.
  for (;;) {
    size = static_cast<DWORD>(data.size());
    e = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
    if (e == ERROR_SUCCESS && size > data.size()) e = ERROR_MORE_DATA;  // asked for the size only
    if (e != ERROR_MORE_DATA) break;
    // At least one byte, so that the next pass has a real buffer even if the reported size is
    // zero.
    data.resize(size ? size : 1);
  }
  RegCloseKey(key);
  if (e != ERROR_SUCCESS) return failed(a[0] + " value \"" + a[1] + "\"", e);
  // Uses size rather than data.size(), because the value may have shrunk since the buffer was
  // sized.
  std::printf("%s\n", plat::FormatRegValue(type, data.data(), size).c_str());
  return kOk;
}

int set(const std::vector<std::string>& a) {
  if (a.size() < 4) return usage("set takes KEY, NAME, TYPE and VALUE");
  HKEY root, key;
  std::u16string sub;
  if (!parseKey(a[0], &root, &sub)) return kUsage;
  DWORD type = 0;
  std::vector<BYTE> data;
  // The data is built before the key is created, so a bad TYPE or VALUE leaves the registry
  // untouched.
  if (!buildValue(a[2], std::vector<std::string>(a.begin() + 3, a.end()), &type, &data)) return kUsage;
  LONG e = RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return failed(a[0], e);
  std::u16string name = plat::ToUtf16(a[1]);
  e = RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  if (e != ERROR_SUCCESS) return failed(a[0] + " value \"" + a[1] + "\"", e);
  return kOk;
}

int del(const std::vector<std::string>& a) {
  if (a.empty() || a.size() > 2) return usage("delete takes KEY and an optional NAME");
  HKEY root;
  std::u16string sub;
  if (!parseKey(a[0], &root, &sub)) return kUsage;
  LONG e;
  // The number of arguments decides, not whether NAME is empty: a NAME of "" deletes the unnamed
  // value and leaves the key in place.
  if (a.size() == 2) {
    HKEY key;
    e = RegOpenKeyExW(root, sub.c_str(), 0, KEY_SET_VALUE, &key);
    if (e != ERROR_SUCCESS) return failed(a[0], e);
    std::u16string name = plat::ToUtf16(a[1]);
    e = RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    if (e != ERROR_SUCCESS) return failed(a[0] + " value \"" + a[1] + "\"", e);
    return kOk;
  }
  // Only deleting a key is refused for a root; values directly under a root are handled above.
  if (sub.empty()) {
    std::fprintf(stderr, "kvreg: %s is a root key and cannot be deleted\n", a[0].c_str());
    return kUsage;
  }
  e = RegDeleteKeyW(root, sub.c_str());
  if (e != ERROR_SUCCESS) return failed(a[0], e);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because the command is then taken from argv[1] and its arguments from argv[2] on,
  // bounded by the returned count.
  argc = plat::TakeDeviceArgument(argc, argv);
  // Also keeps the range for args valid: with a count of 1, argv + 2 would lie beyond its end.
  if (argc < 2) return usage("no command given");
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    std::fputs(kUsageText, stdout);
    return kOk;
  }
  if (cmd == "dump") return dump(args);
  if (cmd == "get") return get(args);
  if (cmd == "set") return set(args);
  if (cmd == "delete") return del(args);
  // The temporary string lives until the whole expression ends, so the pointer stays valid
  // throughout usage().
  return usage(("unknown command '" + cmd + "'").c_str());
}
