// What the import does with input it cannot take: a line the format does not allow is
// skipped and the rest of the file imported; only an empty file, a wrong first line or a
// read error refuse the file, and then nothing is written. A failed registry write undoes
// what the import wrote before it.
#include <algorithm>

#include "byte_source.h"
#include "importer.h"
#include "regassist_test_support.h"

namespace regassist_test {
namespace {

using ImportSkipTest = RegAssistTest;
using regassist::LineError;

constexpr char16_t kIn[] = u"\\in.reg";

// Lines 1 to 4: the header and a key with one value. The lines under test follow at line 5.
const std::string kValidStart = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\T]\n\"first\"=dword:1\n";
// A value for the key open at that point, then a key of its own with a value.
const std::string kValidEnd = "\"last\"=dword:2\n[HKEY_LOCAL_MACHINE\\Software\\T\\Next]\n\"next\"=dword:3\n";

std::string Around(const std::string& lines) { return kValidStart + lines + kValidEnd; }

// A value the import is expected to leave in the registry (below HKEY_LOCAL_MACHINE).
struct Want {
  std::u16string key;
  std::u16string name;
  DWORD type;
  std::vector<BYTE> data;
};

// The values of kValidStart and kValidEnd: all of them, or all but "last" (when the lines
// under test leave no key open).
const std::vector<Want> kAll = {{u"Software\\T", u"first", REG_DWORD, Dword(1)},
                                {u"Software\\T", u"last", REG_DWORD, Dword(2)},
                                {u"Software\\T\\Next", u"next", REG_DWORD, Dword(3)}};
const std::vector<Want> kLastLost = {{u"Software\\T", u"first", REG_DWORD, Dword(1)},
                                     {u"Software\\T\\Next", u"next", REG_DWORD, Dword(3)}};

std::vector<Want> Plus(std::vector<Want> base, const std::vector<Want>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// A list of count hex tokens, 4000 to a logical line.
std::string HexList(const std::string& type, size_t count) {
  std::string out = "\"v\"=" + type + ":";
  for (size_t i = 0; i < count; ++i) out += (i + 1 == count) ? "41\n" : (i % 4000 == 3999 ? "41,\n" : "41,");
  return out;
}

std::string SkipText(const regassist::SkippedLine& s) {
  return std::to_string(s.line) + "/" + std::to_string(s.faultLine) + " " +
         plat::ToUtf8(regassist::LineErrorText(s.reason));
}

std::vector<std::string> SkipTexts(const std::vector<regassist::SkippedLine>& skipped) {
  std::vector<std::string> out;
  for (const auto& s : skipped) out.push_back(SkipText(s));
  return out;
}

// The registry's keys and values, one entry per key and per value, in a fixed order (the
// registry lists values in the order they were first set, which the check ignores).
std::vector<std::string> Contents(const std::string& dump) {
  std::vector<std::string> out;
  std::istringstream in(dump);
  std::string line, key;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.front() == '[') {
      key = line;
      out.push_back(key);
    } else {
      out.push_back(key + " " + line);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct SkipCase {
  const char* what;
  std::string file;
  std::vector<regassist::SkippedLine> skipped;  // line, line of the fault, reason
  std::vector<Want> stored;                     // everything below HKEY_LOCAL_MACHINE\Software\T
};

// Each file imports (TRUE), the lines named are skipped, and the registry ends up with the
// other lines' keys and values and nothing else changed.
TEST_F(ImportSkipTest, RejectedLinesAreSkippedAndTheRestImported) {
  using S = regassist::SkippedLine;
  // A key line with a fault, a value for it and kValidEnd's "last": all three skipped.
  auto keyLost = [](LineError reason) {
    return std::vector<S>{{5, 5, reason}, {6, 6, LineError::kNoCurrentKey}, {7, 7, LineError::kNoCurrentKey}};
  };
  const std::string lost = "\"lost\"=dword:9\n";
  const SkipCase cases[] = {
      // Value lines.
      {"value line before any key line",
       "REGEDIT4\n\"v\"=dword:1\n[HKEY_LOCAL_MACHINE\\Software\\T]\n\"first\"=dword:1\n" + kValidEnd,
       {{2, 2, LineError::kNoCurrentKey}},
       kAll},
      {"dword 1A stores 26, 0x1A is skipped", Around("\"a\"=dword:1A\n\"b\"=dword:0x1A\n"),
       {{6, 6, LineError::kBadDword}}, Plus(kAll, {{u"Software\\T", u"a", REG_DWORD, Dword(26)}})},
      {"dword without digits", Around("\"v\"=dword:\n"), {{5, 5, LineError::kEmptyData}}, kAll},
      {"dword digits after a blank", Around("\"v\"=dword: 1\n"), {{5, 5, LineError::kEmptyData}}, kAll},
      // The export writes an empty binary value as "hex:" alone: it must read back.
      {"empty hex list stores an empty binary value", Around("\"e\"=hex:\n"), {},
       Plus(kAll, {{u"Software\\T", u"e", REG_BINARY, {}}})},
      {"empty multi_sz stores an empty multi-string", Around("\"m\"=multi_sz:\n"), {},
       Plus(kAll, {{u"Software\\T", u"m", REG_MULTI_SZ, {0, 0}}})},
      {"hex(7) without data", Around("\"v\"=hex(7):\n"), {{5, 5, LineError::kEmptyData}}, kAll},
      {"hex byte above ff", Around("\"v\"=hex:01,100\n"), {{5, 5, LineError::kHexByteTooLarge}}, kAll},
      {"hex empty item", Around("\"v\"=hex:1,,2\n"), {{5, 5, LineError::kBadHexToken}}, kAll},
      {"hex not hex", Around("\"v\"=hex:zz\n"), {{5, 5, LineError::kBadHexToken}}, kAll},
      {"hex without commas", Around("\"v\"=hex:01 02\n"), {{5, 5, LineError::kBadListSeparator}}, kAll},
      {"hex list bad on its next line", Around("\"v\"=hex:01,\n; comment\n02,zz\n"),
       {{5, 7, LineError::kBadHexToken}}, kAll},
      {"hex list past the end of the file", kValidStart + kValidEnd + "\"v\"=hex:01,\n; more\n",
       {{8, 8, LineError::kListPastEnd}}, kAll},
      {"hex list running into a key line: the key line still opens its key",
       Around("\"v\"=hex:01,\n[HKEY_LOCAL_MACHINE\\Software\\T\\X]\n\"x\"=dword:5\n"),
       {{5, 6, LineError::kListRunsIntoKeyLine}},
       {{u"Software\\T", u"first", REG_DWORD, Dword(1)},
        {u"Software\\T\\X", u"x", REG_DWORD, Dword(5)},
        {u"Software\\T\\X", u"last", REG_DWORD, Dword(2)},
        {u"Software\\T\\Next", u"next", REG_DWORD, Dword(3)}}},
      {"unknown type word", Around("\"v\"=hex(2):41,00,00,00\n"), {{5, 5, LineError::kUnknownType}}, kAll},
      {"string type word", Around("\"v\"=string:\"x\"\n"), {{5, 5, LineError::kUnknownType}}, kAll},
      {"type word of 64 characters", Around("\"v\"=" + std::string(64, 'T') + ":1\n"),
       {{5, 5, LineError::kTypeWordTooLong}}, kAll},
      {"text after a string", Around("\"v\"=\"say \"hi\"\"\n"), {{5, 5, LineError::kTextAfterString}}, kAll},
      {"unterminated string", Around("\"v\"=\"open\n"), {{5, 5, LineError::kUnterminatedString}}, kAll},
      {"unterminated name", Around("\"v=dword:1\n"), {{5, 5, LineError::kUnterminatedName}}, kAll},
      {"unquoted name", Around("v=dword:1\n"), {{5, 5, LineError::kBadValueName}}, kAll},
      {"no equals sign", Around("\"v\" \"x\"\n"), {{5, 5, LineError::kMissingEquals}}, kAll},
      {"data without a type", Around("\"v\"=1\n"), {{5, 5, LineError::kMissingTypeColon}}, kAll},
      {"name of 255 characters", Around("\"" + std::string(255, 'n') + "\"=dword:1\n"),
       {{5, 5, LineError::kValueNameTooLong}}, kAll},
      {"multi_sz without commas", Around("\"v\"=multi_sz:\"a\" \"b\"\n"), {{5, 5, LineError::kBadListSeparator}},
       kAll},
      {"multi_sz unquoted", Around("\"v\"=multi_sz:a\n"), {{5, 5, LineError::kBadListSeparator}}, kAll},
      {"multi_sz unterminated", Around("\"v\"=multi_sz:\"a\n"), {{5, 5, LineError::kUnterminatedString}}, kAll},
      {"value line of 16384 characters", Around("\"v\"=\"" + std::string(16384 - 6, 'x') + "\"\n"),
       {{5, 5, LineError::kLineTooLong}}, kAll},
      {"NUL in a value line", Around(std::string("\"v\"=\"a\0b\"\n", 10)), {{5, 5, LineError::kNulCharacter}},
       kAll},
      {"hex over 32768 bytes", Around(HexList("hex", 32769)), {{5, 13, LineError::kTooMuchData}}, kAll},
      {"hex(7) over 16384 units", Around(HexList("hex(7)", 16385)), {{5, 9, LineError::kTooMuchData}}, kAll},
      {"multi_sz over 16382 units",
       Around("\"v\"=multi_sz:\"" + std::string(8000, 'a') + "\",\n\"" + std::string(8381, 'b') + "\"\n"),
       {{5, 6, LineError::kTooMuchData}}, kAll},
      {"hex list continued on a line of 16384 characters",
       Around("\"v\"=hex:01,\n" + std::string(16384, '2') + "\n"), {{5, 6, LineError::kLineTooLong}}, kAll},
      {"a line of 16384 characters before the header", std::string(16384, 'x') + "\n" + Around(""),
       {{1, 1, LineError::kLineTooLong}}, kAll},

      // Key lines: the key is not opened and its value lines are skipped up to the next key
      // line.
      {"key line without closing bracket", Around("[HKEY_LOCAL_MACHINE\\Software\\T\\Open\n" + lost),
       keyLost(LineError::kSectionWithoutBracket), kLastLost},
      {"root key not allowed", Around("[HKEY_CURRENT_CONFIG\\Software]\n" + lost),
       keyLost(LineError::kRootNotAllowed), kLastLost},
      {"short root name", Around("[HKLM\\Software\\T\\Short]\n" + lost), keyLost(LineError::kRootNotAllowed),
       kLastLost},
      {"empty root name", Around("[\\Software\\T\\Empty]\n" + lost), keyLost(LineError::kRootNameLength),
       kLastLost},
      {"root name of 64 characters", Around("[" + std::string(64, 'H') + "\\x]\n" + lost),
       keyLost(LineError::kRootNameLength), kLastLost},
      {"key path of 256 characters",
       Around("[HKEY_LOCAL_MACHINE\\Software\\T\\" + std::string(256 - 11, 'k') + "]\n" + lost),
       keyLost(LineError::kKeyPathTooLong), kLastLost},
      {"empty key name", Around("[HKEY_LOCAL_MACHINE\\Software\\T\\\\\\\\b]\n" + lost),
       keyLost(LineError::kKeyPathEmptyName), kLastLost},
      {"key line of 16384 characters",
       Around("[HKEY_LOCAL_MACHINE\\Software\\T\\" + std::string(16384, 'k') + "]\n" + lost),
       keyLost(LineError::kLineTooLong), kLastLost},
      {"NUL in a key line", Around(std::string("[HKEY_LOCAL_MACHINE\\Software\\T\\N\0]\n", 35) + lost),
       keyLost(LineError::kNulCharacter), kLastLost},
      {"continued list under a skipped key line", Around("[HKEY_CURRENT_CONFIG\\Software]\n\"v\"=hex:01,\n02\n"),
       {{5, 5, LineError::kRootNotAllowed},
        {6, 6, LineError::kNoCurrentKey},
        {7, 7, LineError::kNoCurrentKey},
        {8, 8, LineError::kNoCurrentKey}},
       kLastLost},
  };
  SetValue(u"Software\\Existing", u"kept", REG_DWORD, Dword(42));
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\T");

    regassist::MemorySource source(c.file);
    regassist::ImportPlan plan;
    ASSERT_EQ(regassist::ReadImportPlan(source, &plan), ERROR_SUCCESS);
    std::vector<std::string> wantSkipped;
    for (const auto& s : c.skipped) wantSkipped.push_back(SkipText(s));
    EXPECT_EQ(SkipTexts(plan.skipped), wantSkipped);

    WriteDeviceFile(kIn, c.file);
    SetLastError(1);
    ASSERT_TRUE(regassist::ImportFile(kIn)) << GetLastError();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    const std::vector<std::string> imported = Contents(Dump());

    // The same registry built by hand from the lines that are not skipped.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\T"), ERROR_SUCCESS);
    for (const Want& w : c.stored) SetValue(w.key, w.name, w.type, w.data);
    EXPECT_EQ(imported, Contents(Dump()));
  }
}

// Each skipped line gives one line of debug output with its number and the reason, and
// none of the data of the line.
TEST_F(ImportSkipTest, SkippedLinesAreNamedInTheDebugOutput) {
  WriteDeviceFile(kIn, Around("\"secretName\"=\"hunter2\" tail\n\"v\"=hex:de,ad,\n\n be,ef,zz\n"
                              "[HKEY_CURRENT_CONFIG\\SecretKey]\n\"w\"=\"hunter3\"\n"));
  std::filesystem::remove(plat::DebugLogPath());
  ASSERT_TRUE(regassist::ImportFile(kIn)) << GetLastError();
  std::ifstream in(plat::DebugLogPath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string> want = {
      "RegAssist: import: line 5 skipped: text follows the closing double quote",
      "RegAssist: import: line 6 skipped: at line 8, a byte of the list is not one or more hex digits",
      "RegAssist: import: line 9 skipped: the root key is not HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, "
      "HKEY_LOCAL_MACHINE or HKEY_USERS",
      "RegAssist: import: line 10 skipped: no key is open for the value line (no key line before it, or that "
      "key line was skipped)",
      "RegAssist: import: line 11 skipped: no key is open for the value line (no key line before it, or that "
      "key line was skipped)",
  };
  EXPECT_EQ(lines, want);
}

struct Refused {
  const char* what;
  std::string file;
};

// Files that are not REGEDIT4 files: FALSE with ERROR_BAD_FORMAT and not a single write,
// even when good key and value lines follow.
TEST_F(ImportSkipTest, FilesWithoutTheHeaderAreRefusedWithNothingWritten) {
  const Refused cases[] = {
      {"empty file", ""},
      {"comments and blank lines only", "; nothing\n\n  ; else\n"},
      {"a later header", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\T]\n\"a\"=dword:1\n"},
      {"header with more text", "REGEDIT4 and more\n[HKEY_LOCAL_MACHINE\\Software\\T]\n\"a\"=dword:1\n"},
      {"key line before the header", "[HKEY_LOCAL_MACHINE\\Software\\T]\nREGEDIT4\n\"a\"=dword:1\n"},
      {"a line of 16384 characters and nothing else", std::string(16384, 'x') + "\n"},
  };
  SetValue(u"Software\\Existing", u"kept", REG_DWORD, Dword(42));
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDeviceFile(kIn, c.file);
    const std::string before = Dump();
    const uint64_t changes = plat::RegistryChangeCounter();
    SetLastError(0);
    EXPECT_FALSE(regassist::ImportFile(kIn));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
    EXPECT_EQ(plat::RegistryChangeCounter(), changes);  // not a single write
    EXPECT_EQ(Dump(), before);
  }
}

TEST_F(ImportSkipTest, FilesOutsideTheDeviceFileSystemAreNotRead) {
  const std::string valid = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Escaped]\n\"v\"=dword:1\n";
  std::ofstream(device_.root() / "outside.reg", std::ios::binary) << valid;
  std::filesystem::create_directory_symlink(device_.root(), plat::FileSystemRoot() / "link");
  for (const char16_t* path : {u"\\..\\outside.reg", u"..\\..\\outside.reg", u"\\link\\outside.reg"}) {
    SCOPED_TRACE(plat::ToUtf8(path));
    SetLastError(0);
    EXPECT_FALSE(regassist::ImportFile(path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Escaped"));

  EXPECT_FALSE(regassist::ImportFile(u"\\missing.reg"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(regassist::ImportFile(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Gives the first bytes of a text, then fails as a broken medium would.
class FailingSource : public regassist::ByteSource {
 public:
  FailingSource(std::string_view text, size_t goodBytes) : memory_(text.substr(0, goodBytes)) {}
  BOOL Read(BYTE* buffer, size_t cap, size_t* got) override {
    if (!memory_.Read(buffer, cap, got)) return FALSE;
    if (*got) return TRUE;
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }

 private:
  regassist::MemorySource memory_;
};

// A read error is not the end of the file: the import fails instead of writing a part of
// the file. Cut points: before the header, in it, after the first key's value, inside a
// list that continues on the next line, and inside a skipped line.
TEST_F(ImportSkipTest, ReadErrorIsNotTakenForTheEndOfTheFile) {
  const std::string file = kValidStart + "\"second\"=hex:01,\n02\n\"bad\"=dword:0x1\n";
  for (size_t good : {size_t{0}, size_t{5}, kValidStart.size(), kValidStart.size() + 17, file.size() - 3}) {
    SCOPED_TRACE(good);
    FailingSource source(file, good);
    regassist::ImportPlan plan;
    EXPECT_EQ(regassist::ReadImportPlan(source, &plan), static_cast<LONG>(ERROR_READ_FAULT));
  }
}

// Registry calls of which one chosen call fails.
class FailingRegistry : public regassist::RegistryOps {
 public:
  int failSetValue = 0;   // the n-th SetValue fails (from 1); 0: none
  int failCreateKey = 0;  // the n-th CreateKey fails
  int setValues = 0;
  int createKeys = 0;

  LONG SetValue(HKEY key, LPCWSTR name, DWORD type, const BYTE* data, DWORD size) override {
    if (++setValues == failSetValue) return ERROR_DISK_FULL;
    return RegistryOps::SetValue(key, name, type, data, size);
  }
  LONG CreateKey(HKEY parent, LPCWSTR subKey, HKEY* result) override {
    if (++createKeys == failCreateKey) return ERROR_ACCESS_DENIED;
    return RegistryOps::CreateKey(parent, subKey, result);
  }
};

TEST_F(ImportSkipTest, FailedWriteUndoesEverythingWrittenBefore) {
  SetValue(u"Software\\Undo", u"keep", REG_BINARY, {1, 2, 3});
  SetValue(u"Software\\Undo", u"replace", REG_DWORD, Dword(1));
  SetValue(u"Software\\Undo\\Existing", u"x", REG_SZ, Sz(u"old"));
  // With skipped lines among them: they take no part in the writes.
  const std::string file =
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Undo]\n\"replace\"=dword:2\n\"added\"=\"new\"\n\"replace\"=hex:05\n\n"
      "\"skipped\"=dword:0x5\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Undo\\Fresh\\Deeper]\n\"a\"=dword:1\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Undo\\Fresh]\n\"b\"=dword:1\n\n"
      "[HKLM\\Software\\Undo\\Skipped]\n\"s\"=dword:1\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Undo\\Existing\\Child]\n\"c\"=dword:1\n\n"
      "[HKEY_CURRENT_USER\\Software\\Undo]\n\"d\"=multi_sz:\"m\"\n";
  regassist::MemorySource source(file);
  regassist::ImportPlan plan;
  ASSERT_EQ(regassist::ReadImportPlan(source, &plan), ERROR_SUCCESS);
  EXPECT_EQ(plan.skipped.size(), 3u);
  const std::string before = Dump();
  constexpr int kValues = 7;
  constexpr int kKeys = 5;

  for (int n = 1; n <= kValues; ++n) {
    SCOPED_TRACE("set value " + std::to_string(n) + " fails");
    FailingRegistry registry;
    registry.failSetValue = n;
    EXPECT_EQ(regassist::ApplyImportPlan(plan, registry), ERROR_DISK_FULL);
    EXPECT_EQ(Dump(), before);
  }
  for (int n = 1; n <= kKeys; ++n) {
    SCOPED_TRACE("create key " + std::to_string(n) + " fails");
    FailingRegistry registry;
    registry.failCreateKey = n;
    EXPECT_EQ(regassist::ApplyImportPlan(plan, registry), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Dump(), before);
  }

  FailingRegistry registry;  // nothing fails
  ASSERT_EQ(regassist::ApplyImportPlan(plan, registry), ERROR_SUCCESS);
  EXPECT_EQ(registry.setValues, kValues);
  EXPECT_EQ(registry.createKeys, kKeys);
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(GetValue(u"Software\\Undo", u"replace", &type, &data));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(data, std::vector<BYTE>{5});
  EXPECT_FALSE(GetValue(u"Software\\Undo", u"skipped", &type, &data));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Undo\\Skipped"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Undo"));
}

}  // namespace
}  // namespace regassist_test
