// The import refuses bad input whole: nothing is written, and a failed write undoes what
// the import wrote before it.
#include "byte_source.h"
#include "importer.h"
#include "regassist_test_support.h"

namespace regassist_test {
namespace {

using ImportRefusalTest = RegAssistTest;
using regassist::LineError;

// A path from the root of the device's file system. The malformed-file test writes each case here
// and imports it from the same place.
constexpr char16_t kIn[] = u"\\in.reg";

// A valid start: everything before line 5 would be imported if the file were not refused.
const std::string kValidStart = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\n\"first\"=dword:1\n";

// One malformed file and the outcome expected for it. lastError is checked twice: as the last
// error after ImportFile and as the return value of ReadImportPlan. line counts from 1 and is 0
// where the file as a whole is refused, in which case error is kNone.
struct Refused {
  const char* what;
  std::string file;
  DWORD lastError;
  LineError error;
  DWORD line;
};

// A list of count hex tokens, 4000 to a logical line.
std::string HexList(const std::string& type, size_t count) {
  std::string out = "\"v\"=" + type + ":";
  for (size_t i = 0; i < count; ++i) out += (i + 1 == count) ? "41\n" : (i % 4000 == 3999 ? "41,\n" : "41,");
  return out;
}

TEST_F(ImportRefusalTest, MalformedFilesAreRefusedWithNothingWritten) {
  // Expected when the header was accepted and a later line is at fault.
  const DWORD bad = ERROR_INVALID_DATA;
  // Expected when the first logical line is not the header, or when there is no such line.
  const DWORD fmt = ERROR_BAD_FORMAT;
  const Refused cases[] = {
      {"empty file", "", fmt, LineError::kNone, 0},
      {"comments only", "; nothing\n\n  ; else\n", fmt, LineError::kNone, 0},
      {"later header", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\n", fmt,
       LineError::kNone, 0},
      {"header with more text", "REGEDIT4 and more\n", fmt, LineError::kNone, 0},
      {"value before any key", "REGEDIT4\n\"v\"=dword:1\n", bad, LineError::kValueOutsideSection, 2},
      {"key line without bracket", kValidStart + "[HKEY_LOCAL_MACHINE\\Software\\Open\n", bad,
       LineError::kSectionWithoutBracket, 5},
      {"root not allowed", kValidStart + "[HKEY_CURRENT_CONFIG\\Software]\n", bad, LineError::kRootNotAllowed, 5},
      {"short root name", kValidStart + "[HKLM\\Software]\n", bad, LineError::kRootNotAllowed, 5},
      {"empty root name", kValidStart + "[\\Software]\n", bad, LineError::kRootNameLength, 5},
      {"root name of 64 characters", kValidStart + "[" + std::string(64, 'H') + "\\x]\n", bad,
       LineError::kRootNameLength, 5},
      {"key path of 256 characters", kValidStart + "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n", bad,
       LineError::kKeyPathTooLong, 5},
      {"empty key name", kValidStart + "[HKEY_LOCAL_MACHINE\\a\\\\\\b]\n", bad, LineError::kKeyPathEmptyName, 5},
      {"dword with 0x", kValidStart + "\"v\"=dword:0x1A\n", bad, LineError::kBadDword, 5},
      {"dword without digits", kValidStart + "\"v\"=dword:\n", bad, LineError::kEmptyData, 5},
      {"dword after a blank", kValidStart + "\"v\"=dword: 1\n", bad, LineError::kEmptyData, 5},
      {"hex byte above ff", kValidStart + "\"v\"=hex:01,100\n", bad, LineError::kHexByteTooLarge, 5},
      {"hex empty item", kValidStart + "\"v\"=hex:1,,2\n", bad, LineError::kBadHexToken, 5},
      {"hex not hex", kValidStart + "\"v\"=hex:zz\n", bad, LineError::kBadHexToken, 5},
      {"hex without commas", kValidStart + "\"v\"=hex:01 02\n", bad, LineError::kBadListSeparator, 5},
      {"hex list past the end", kValidStart + "\"v\"=hex:01,\n", bad, LineError::kListPastEnd, 5},
      {"hex list bad on its next line", kValidStart + "\"v\"=hex:01,\n; comment\n02,zz\n", bad,
       LineError::kBadHexToken, 7},
      {"hex list running into a key line", kValidStart + "\"v\"=hex:01,\n[HKEY_LOCAL_MACHINE\\Software\\X]\n", bad,
       LineError::kBadHexToken, 6},
      {"hex(7) without data", kValidStart + "\"v\"=hex(7):\n", bad, LineError::kEmptyData, 5},
      {"unknown type word", kValidStart + "\"v\"=hex(2):41,00,00,00\n", bad, LineError::kUnknownType, 5},
      {"string type word", kValidStart + "\"v\"=string:\"x\"\n", bad, LineError::kUnknownType, 5},
      {"type word of 64 characters", kValidStart + "\"v\"=" + std::string(64, 'T') + ":1\n", bad,
       LineError::kTypeWordTooLong, 5},
      {"text after a string", kValidStart + "\"v\"=\"say \"hi\"\"\n", bad, LineError::kTextAfterString, 5},
      {"unterminated string", kValidStart + "\"v\"=\"open\n", bad, LineError::kUnterminatedString, 5},
      {"unterminated name", kValidStart + "\"v=dword:1\n", bad, LineError::kUnterminatedName, 5},
      {"unquoted name", kValidStart + "v=dword:1\n", bad, LineError::kBadValueName, 5},
      {"no equals sign", kValidStart + "\"v\" \"x\"\n", bad, LineError::kMissingEquals, 5},
      {"data without a type", kValidStart + "\"v\"=1\n", bad, LineError::kMissingTypeColon, 5},
      {"name of 255 characters", kValidStart + "\"" + std::string(255, 'n') + "\"=dword:1\n", bad,
       LineError::kValueNameTooLong, 5},
      {"multi_sz without commas", kValidStart + "\"v\"=multi_sz:\"a\" \"b\"\n", bad, LineError::kBadListSeparator, 5},
      {"multi_sz unquoted", kValidStart + "\"v\"=multi_sz:a\n", bad, LineError::kBadListSeparator, 5},
      {"multi_sz unterminated", kValidStart + "\"v\"=multi_sz:\"a\n", bad, LineError::kUnterminatedString, 5},
      {"line of 16384 characters", kValidStart + "\"v\"=\"" + std::string(16384 - 6, 'x') + "\"\n", bad,
       LineError::kLineTooLong, 5},
      {"NUL in a line", kValidStart + std::string("\"v\"=\"a\0b\"\n", 10), bad, LineError::kNulCharacter, 5},
      {"hex over 32768 bytes", kValidStart + HexList("hex", 32769), bad, LineError::kTooMuchData, 13},
      {"hex(7) over 16384 units", kValidStart + HexList("hex(7)", 16385), bad, LineError::kTooMuchData, 9},
      {"multi_sz over 16382 units",
       kValidStart + "\"v\"=multi_sz:\"" + std::string(8000, 'a') + "\",\n\"" + std::string(8381, 'b') + "\"\n", bad,
       LineError::kTooMuchData, 6},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives the registry known content that has to survive. This must come before the dump and the
    // counter are taken, or the test's own write would count as a change.
    SetValue(u"Software\\Existing", u"kept", REG_DWORD, Dword(42));
    WriteDeviceFile(kIn, c.file);
    const std::string before = Dump();
    // The counter shows what comparing dumps cannot: a write that was undone again, or one that
    // stored the same data.
    const uint64_t changes = plat::RegistryChangeCounter();
    // Clears the error left by the case before, so that it cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(regassist::ImportFile(kIn));
    EXPECT_EQ(GetLastError(), c.lastError);
    EXPECT_EQ(plat::RegistryChangeCounter(), changes);  // not a single write
    EXPECT_EQ(Dump(), before);

    // ImportFile reports only an error code. Reading the same bytes from memory gives the reason
    // and the line as well.
    regassist::MemorySource source(c.file);
    regassist::ImportPlan plan;
    regassist::ImportIssue issue;
    EXPECT_EQ(regassist::ReadImportPlan(source, &plan, &issue), static_cast<LONG>(c.lastError));
    EXPECT_EQ(issue.error, c.error) << plat::ToUtf8(regassist::LineErrorText(issue.error));
    EXPECT_EQ(issue.line, c.line);
  }
}

TEST_F(ImportRefusalTest, FilesOutsideTheDeviceFileSystemAreNotRead) {
  const std::string valid = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Escaped]\n\"v\"=dword:1\n";
  // The file is valid, so its location is the only ground for refusing it. The stream is a
  // temporary that closes at the end of this statement, so the text is on disk before an import
  // looks for it.
  std::ofstream(device_.root() / "outside.reg", std::ios::binary) << valid;
  // The link lies inside the device's file system and leads out of it, which makes
  // \link\outside.reg reach a real file without any ".." in its path.
  std::filesystem::create_directory_symlink(device_.root(), plat::FileSystemRoot() / "link");
  for (const char16_t* path : {u"\\..\\outside.reg", u"..\\..\\outside.reg", u"\\link\\outside.reg"}) {
    SCOPED_TRACE(plat::ToUtf8(path));
    SetLastError(0);
    EXPECT_FALSE(regassist::ImportFile(path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Escaped"));

  // A missing file and a null path each have an error of their own, distinct from the denied
  // access above.
  EXPECT_FALSE(regassist::ImportFile(u"\\missing.reg"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(regassist::ImportFile(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Gives the first bytes of a text, then fails as a broken medium would.
class FailingSource : public regassist::ByteSource {
 public:
  // A goodBytes beyond the end of the text is cut to its length by substr; 0 makes the very first
  // read fail.
  FailingSource(std::string_view text, size_t goodBytes) : memory_(text.substr(0, goodBytes)) {}
  // Passes reads on while they deliver bytes. A successful read of 0 bytes means the end of the
  // data, and that is the point turned into a failure. The last error is set just before returning
  // because ReadImportPlan is expected to hand it on.
  BOOL Read(BYTE* buffer, size_t cap, size_t* got) override {
    if (!memory_.Read(buffer, cap, got)) return FALSE;
    if (*got) return TRUE;
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }

 private:
  regassist::MemorySource memory_;
};

TEST_F(ImportRefusalTest, ReadErrorIsNotTakenForTheEndOfTheFile) {
  const std::string file = kValidStart + "\"second\"=hex:01,\n02\n";
  // The cuts fall before the header, inside it, after a complete value line, and after the 17
  // characters of the first list line, where a continuation is due. The third matters most: the
  // part read so far is a valid file by itself.
  for (size_t good : {size_t{0}, size_t{5}, kValidStart.size(), kValidStart.size() + 17}) {
    SCOPED_TRACE(good);
    FailingSource source(file, good);
    regassist::ImportPlan plan;
    regassist::ImportIssue issue;
    EXPECT_EQ(regassist::ReadImportPlan(source, &plan, &issue), static_cast<LONG>(ERROR_READ_FAULT));
  }
}

// Registry calls of which one chosen call fails.
class FailingRegistry : public regassist::RegistryOps {
 public:
  int failSetValue = 0;   // the n-th SetValue fails (from 1); 0: none
  int failCreateKey = 0;  // the n-th CreateKey fails
  // Counts each call, the failing one included, over the life of the object. A run that is to fail
  // at call n therefore needs a fresh object.
  int setValues = 0;
  int createKeys = 0;

  LONG SetValue(HKEY key, LPCWSTR name, DWORD type, const BYTE* data, DWORD size) override {
    // Returns before the real call, so the failed write leaves no trace. Just this one call fails:
    // later ones, including those that undo the import, go through.
    if (++setValues == failSetValue) return ERROR_DISK_FULL;
    return RegistryOps::SetValue(key, name, type, data, size);
  }
  LONG CreateKey(HKEY parent, LPCWSTR subKey, HKEY* result) override {
    // Uses a different code from SetValue, so the result tells which kind of call stopped the
    // import.
    if (++createKeys == failCreateKey) return ERROR_ACCESS_DENIED;
    return RegistryOps::CreateKey(parent, subKey, result);
  }
};

TEST_F(ImportRefusalTest, FailedWriteUndoesEverythingWrittenBefore) {
  // Three things an undo could damage: a value the import does not touch, one it overwrites, and a
  // key that merely gains a subkey.
  SetValue(u"Software\\Undo", u"keep", REG_BINARY, {1, 2, 3});
  SetValue(u"Software\\Undo", u"replace", REG_DWORD, Dword(1));
  SetValue(u"Software\\Undo\\Existing", u"x", REG_SZ, Sz(u"old"));
  // "replace" is written twice, so undoing the second write must lead back to the original 1 and
  // not to the 2 in between. Fresh\Deeper comes before Fresh, so Fresh is first made as a missing
  // key on the way and has to go as well.
  const std::string file =
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Undo]\n\"replace\"=dword:2\n\"added\"=\"new\"\n\"replace\"=hex:05\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Undo\\Fresh\\Deeper]\n\"a\"=dword:1\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Undo\\Fresh]\n\"b\"=dword:1\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Undo\\Existing\\Child]\n\"c\"=dword:1\n\n"
      "[HKEY_CURRENT_USER\\Software\\Undo]\n\"d\"=multi_sz:\"m\"\n";
  regassist::MemorySource source(file);
  regassist::ImportPlan plan;
  regassist::ImportIssue issue;
  ASSERT_EQ(regassist::ReadImportPlan(source, &plan, &issue), ERROR_SUCCESS);
  const std::string before = Dump();
  // One call per value line, counting both writes of "replace", and one per key line, even for a
  // key that already exists. Both numbers must follow any change to the file text.
  constexpr int kValues = 7;
  constexpr int kKeys = 5;

  for (int n = 1; n <= kValues; ++n) {
    SCOPED_TRACE("set value " + std::to_string(n) + " fails");
    FailingRegistry registry;
    registry.failSetValue = n;
    EXPECT_EQ(regassist::ApplyImportPlan(plan, registry), ERROR_DISK_FULL);
    // Besides checking the undo, this equality is what lets the next round start from the same
    // registry with the same plan.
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
  // Confirms the two constants. If the plan made more calls than these, the loops above would
  // leave some failure points untested.
  EXPECT_EQ(registry.setValues, kValues);
  EXPECT_EQ(registry.createKeys, kKeys);
  DWORD type = 0;
  std::vector<BYTE> data;
  // The later line for the same name wins, and the type changes with it from REG_DWORD to
  // REG_BINARY.
  ASSERT_TRUE(GetValue(u"Software\\Undo", u"replace", &type, &data));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(data, std::vector<BYTE>{5});
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Undo"));
}

}  // namespace
}  // namespace regassist_test
