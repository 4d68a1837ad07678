// The import's reading rules: files it accepts and the values they store.
#include "importer.h"
#include "regassist_test_support.h"

namespace regassist_test {
namespace {

using ImportSyntaxTest = RegAssistTest;

// Every test here writes its input to this one path. WriteDeviceFile opens it with CREATE_ALWAYS,
// so each case in the table replaces the file of the case before it.
constexpr char16_t kIn[] = u"\\in.reg";

// One value expected in the registry after an import. An empty key stands for the root itself, and
// an empty name for the key's default value.
struct Stored {
  HKEY root;
  std::u16string key;
  std::u16string name;
  DWORD type;
  // Raw bytes as the registry holds them, terminators included, since the test compares them byte
  // for byte.
  std::vector<BYTE> data;
};

struct Accepted {
  const char* what;
  std::string file;
  std::vector<Stored> values;  // every value of each key named here
};

// Keeps the low eight bits of each int, so character literals and numbers can be mixed in one
// list.
std::vector<BYTE> Bytes(std::initializer_list<int> list) {
  std::vector<BYTE> out;
  for (int b : list) out.push_back(static_cast<BYTE>(b));
  return out;
}

// Unlike the fixture's GetValue, which looks only below HKEY_LOCAL_MACHINE, this takes the root as
// an argument. On false, the contents of type and data mean nothing.
bool ReadValue(HKEY root, const std::u16string& key, const std::u16string& name, DWORD* type,
               std::vector<BYTE>* data) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  // The first query has no buffer and yields only type and size; the second fills the vector sized
  // from it. A value without data leaves the vector empty, as the empty hex cases expect.
  LONG err = RegQueryValueExW(h, name.c_str(), nullptr, type, nullptr, &size);
  if (err == ERROR_SUCCESS) {
    data->assign(size, 0);
    err = RegQueryValueExW(h, name.c_str(), nullptr, type, data->data(), &size);
  }
  // Opening a predefined root with an empty path can hand back that same root handle, which this
  // function did not open and must not close.
  if (root != h) RegCloseKey(h);
  return err == ERROR_SUCCESS;
}

// Returns 0 both for a key without values and for one that cannot be opened, so a caller expecting
// 0 has to check separately that the key exists.
DWORD CountValues(HKEY root, const std::u16string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return 0;
  DWORD count = 0;
  RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(h);
  return count;
}

// The header and a blank line. The first two cases below spell out their own header because its
// form is what they vary.
const std::string kHead = "REGEDIT4\n\n";

// All cases run on one device within a single test, so what one imports is still there for the
// next. A new case needs a key of its own, or leftover values would upset the count check.
TEST_F(ImportSyntaxTest, AcceptedFilesStoreTheirValues) {
  const HKEY HKLM = HKEY_LOCAL_MACHINE;
  // Some worked rows: dword:100000001 keeps its low 32 bits and stores 1. The six bytes of the
  // hex(7) row each widen to one UTF-16 unit, giving 12 bytes. The multi_sz list "a", "b" is
  // stored as a, NUL, b, NUL, NUL, so 10 bytes; an empty list is the closing NUL alone, 2 bytes,
  // while a list holding one empty string takes 4. The literal "Gr\xf6\xdf" "e" is split because
  // the hex escape would otherwise take the e as another digit.
  const Accepted cases[] = {
      {"comments and blank lines before the header",
       "; exported by hand\n\n   ; indented comment\nREGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\C1]\n\"a\"=\"x\"\n",
       {{HKLM, u"Software\\C1", u"a", REG_SZ, Sz(u"x")}}},
      {"lower-case header with a comment, CRLF line ends",
       "regedit4 ; note\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\C2]\r\n\"a\"=dword:1A\r\n",
       {{HKLM, u"Software\\C2", u"a", REG_DWORD, Dword(26)}}},
      {"dword forms",
       kHead + "[HKEY_LOCAL_MACHINE\\Software\\C3]\n\"lower\"=dword:1a\n\"wraps\"=DWORD:100000001\n"
               "\"words\"=dword:ff  anything after a blank\n\"comment\"=DwOrD:7;note\n"
               "\"blanks\" \t=  dword :12\n\"max\"=dword:FFFFFFFF\n",
       {{HKLM, u"Software\\C3", u"lower", REG_DWORD, Dword(26)},
        {HKLM, u"Software\\C3", u"wraps", REG_DWORD, Dword(1)},
        {HKLM, u"Software\\C3", u"words", REG_DWORD, Dword(255)},
        {HKLM, u"Software\\C3", u"comment", REG_DWORD, Dword(7)},
        {HKLM, u"Software\\C3", u"blanks", REG_DWORD, Dword(0x12)},
        {HKLM, u"Software\\C3", u"max", REG_DWORD, Dword(0xFFFFFFFF)}}},
      {"hex lists continued after a comma",
       kHead + "[HKEY_LOCAL_MACHINE\\Software\\C4]\n\"two\"=hex:01,\n02\n"
               "\"three\"=hex: 01 , ; more follows\n  ; a comment line\n\n 02 , 003\n",
       {{HKLM, u"Software\\C4", u"two", REG_BINARY, Bytes({1, 2})},
        {HKLM, u"Software\\C4", u"three", REG_BINARY, Bytes({1, 2, 3})}}},
      {"hex continued with backslashes, upper-case digits, no final line feed",
       kHead + "[HKEY_LOCAL_MACHINE\\Software\\C5]\n\"h\"=hex:\\\n      0A,FF,\\\n      7",
       {{HKLM, u"Software\\C5", u"h", REG_BINARY, Bytes({0x0A, 0xFF, 0x07})}}},
      {"empty hex list is an empty binary value",
       kHead + "[HKEY_LOCAL_MACHINE\\Software\\C6]\n\"e\"=hex:\n\"f\"=hex:   ; nothing\n",
       {{HKLM, u"Software\\C6", u"e", REG_BINARY, {}}, {HKLM, u"Software\\C6", u"f", REG_BINARY, {}}}},
      {"hex(7) bytes become UTF-16 units",
       kHead + "[HKEY_LOCAL_MACHINE\\Software\\C7]\n\"m\"=hex(7):41,00,42,00,00,00\n",
       {{HKLM, u"Software\\C7", u"m", REG_MULTI_SZ, Bytes({0x41, 0, 0, 0, 0x42, 0, 0, 0, 0, 0, 0, 0})}}},
      {"multi_sz lists",
       kHead + "[HKEY_LOCAL_MACHINE\\Software\\C8]\n\"empty\"=multi_sz:\n\"ab\"=MULTI_SZ:\"a\", \"b\"\n"
               "\"split\"=multi_sz:\"one\",\n  \"two\" ; end\n\"blank\"=multi_sz:\"\"\n",
       {{HKLM, u"Software\\C8", u"empty", REG_MULTI_SZ, Bytes({0, 0})},
        {HKLM, u"Software\\C8", u"ab", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})},
        {HKLM, u"Software\\C8", u"split", REG_MULTI_SZ,
         Bytes({'o', 0, 'n', 0, 'e', 0, 0, 0, 't', 0, 'w', 0, 'o', 0, 0, 0, 0, 0})},
        {HKLM, u"Software\\C8", u"blank", REG_MULTI_SZ, Bytes({0, 0, 0, 0})}}},
      {"texts: doubled backslashes, single ones, semicolons, comments, default value",
       kHead + "[HKEY_LOCAL_MACHINE\\Software\\C9]\n\"p\"=\"C:\\\\dir\\\\\"\n\"one\"=\"a\\b\"\n"
               "\"semi\"=\"a;b\" ; comment\n@=\"default\"\n\"empty\"=\"\"\n\"a=b; c\"=\"name with = and ;\"\n",
       {{HKLM, u"Software\\C9", u"p", REG_SZ, Sz(u"C:\\dir\\")},
        {HKLM, u"Software\\C9", u"one", REG_SZ, Sz(u"a\\b")},
        {HKLM, u"Software\\C9", u"semi", REG_SZ, Sz(u"a;b")},
        {HKLM, u"Software\\C9", u"", REG_SZ, Sz(u"default")},
        {HKLM, u"Software\\C9", u"empty", REG_SZ, Sz(u"")},
        {HKLM, u"Software\\C9", u"a=b; c", REG_SZ, Sz(u"name with = and ;")}}},
      {"a backslash at the end of a line joins the next one, its leading blanks kept",
       kHead + "[HKEY_LOCAL_MACHINE\\Software\\C10]\n\"s\"=\"ab\\\n  cd\"\n",
       {{HKLM, u"Software\\C10", u"s", REG_SZ, Sz(u"ab  cd")}}},
      {"blanks around lines, tabs, text after the closing bracket",
       kHead + "  \t[HKEY_LOCAL_MACHINE\\Software\\C11] ignored text  \n\t  \"a\"  =  \"x\"   \n",
       {{HKLM, u"Software\\C11", u"a", REG_SZ, Sz(u"x")}}},
      {"Windows-1252 text is widened",
       kHead + "[HKEY_LOCAL_MACHINE\\Software\\C12\\Caf\xe9]\n\"Gr\xf6\xdf" "e\"=\"\x80 5\"\n",
       {{HKLM, u"Software\\C12\\Caf\u00e9", u"Gr\u00f6\u00dfe", REG_SZ, Sz(u"\u20ac 5")}}},
      {"key lines: root in any case, doubled and trailing backslashes, repeated sections",
       kHead + "[hkey_current_user\\Software\\C13]\n\"u\"=dword:1\n"
               "[HKEY_LOCAL_MACHINE\\\\Software\\\\C13\\]\n\"v\"=dword:1\n\"w\"=dword:1\n"
               "[HKEY_LOCAL_MACHINE\\Software\\C13]\n\"v\"=dword:2\n",
       {{HKEY_CURRENT_USER, u"Software\\C13", u"u", REG_DWORD, Dword(1)},
        {HKLM, u"Software\\C13", u"v", REG_DWORD, Dword(2)},
        {HKLM, u"Software\\C13", u"w", REG_DWORD, Dword(1)}}},
      {"a root key itself receives values",
       kHead + "[HKEY_USERS]\n\"atRoot\"=\"r\"\n", {{HKEY_USERS, u"", u"atRoot", REG_SZ, Sz(u"r")}}},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDeviceFile(kIn, c.file);
    // A nonzero start value proves that a successful import sets the last error to ERROR_SUCCESS
    // itself, rather than leaving it untouched.
    SetLastError(1);
    // A failed ASSERT ends the whole test, so later cases do not run; the trace names the case
    // that stopped it.
    ASSERT_TRUE(regassist::ImportFile(kIn)) << GetLastError();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    for (const Stored& s : c.values) {
      SCOPED_TRACE(plat::ToUtf8(s.key + u" / " + s.name));
      DWORD type = 0;
      std::vector<BYTE> data;
      ASSERT_TRUE(ReadValue(s.root, s.key, s.name, &type, &data));
      EXPECT_EQ(type, s.type);
      EXPECT_EQ(data, s.data);
      DWORD expectedCount = 0;
      // Counts the rows that share this root and key, each comparison adding 0 or 1. The C13 row
      // under HKEY_CURRENT_USER expects 1 and the two under HKEY_LOCAL_MACHINE expect 2, so a
      // stray extra value in a key fails the test even when the listed ones are right.
      for (const Stored& t : c.values) expectedCount += t.root == s.root && t.key == s.key;
      EXPECT_EQ(CountValues(s.root, s.key), expectedCount);
    }
  }
}

// A section without value lines still creates its key, together with the missing parents New and
// A.
TEST_F(ImportSyntaxTest, KeysAreCreatedWithTheirParents) {
  WriteDeviceFile(kIn, kHead + "[HKEY_LOCAL_MACHINE\\Software\\New\\A\\B]\n\n[HKEY_CLASSES_ROOT\\.reg]\n");
  ASSERT_TRUE(regassist::ImportFile(kIn)) << GetLastError();
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\New\\A\\B"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u".reg"));
  // This means something only after the KeyExists check above, because ValueCount also returns 0
  // for a missing key.
  EXPECT_EQ(ValueCount(u"Software\\New\\A\\B"), 0u);
}

// An import merges into an existing key: it does not clear the key first, and only values named in
// the file change.
TEST_F(ImportSyntaxTest, ImportReplacesValuesAndKeepsOthers) {
  SetValue(u"Software\\Keep", u"old", REG_SZ, Sz(u"stays"));
  // Starts as two binary bytes and becomes a four-byte dword, so type and size both have to be
  // replaced, not just the bytes.
  SetValue(u"Software\\Keep", u"changed", REG_BINARY, Bytes({9, 9}));
  WriteDeviceFile(kIn, kHead + "[HKEY_LOCAL_MACHINE\\Software\\Keep]\n\"changed\"=dword:3\n\"new\"=\"n\"\n");
  ASSERT_TRUE(regassist::ImportFile(kIn));
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(GetValue(u"Software\\Keep", u"old", &type, &data));
  EXPECT_EQ(data, Sz(u"stays"));
  ASSERT_TRUE(GetValue(u"Software\\Keep", u"changed", &type, &data));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(data, Dword(3));
  ASSERT_TRUE(GetValue(u"Software\\Keep", u"new", &type, &data));
  EXPECT_EQ(data, Sz(u"n"));
}

TEST_F(ImportSyntaxTest, LimitsOfTheFormatAreAccepted) {
  // The largest line, name, key path and data each type takes.
  const std::string name254(254, 'n');
  // "Software\" is 9 characters, and 9 + 246 makes a path of 255, not counting the root's name.
  const std::string path255 = "Software\\" + std::string(246, 'k');
  std::string hex = "\"big\"=hex:";
  // Breaks the list after every 4000 bytes, about 12,000 characters a line, so that the byte count
  // is tested and not the line length. The break follows a comma because that is what continues
  // the list.
  for (size_t i = 0; i < regassist::kMaxHexBytes; ++i) hex += (i % 4000 == 3999) ? "00,\n" : "00,";
  // Removes the last comma, and the line feed too when the loop ended on a full line. A comma left
  // at the end would make the list run on into the "multi" line.
  hex.back() == '\n' ? hex.resize(hex.size() - 2) : hex.pop_back();
  hex += "\n";
  // Two strings on two lines: 8001 + 8381 units with their terminators.
  std::string multi = "\"multi\"=multi_sz:\"" + std::string(8000, 'm') + "\",\n\"" +
                      std::string(regassist::kMaxMultiSzUnits - 8001 - 1, 'n') + "\"\n";
  // The quoted name, the equals sign and the text's two quotes take 9 characters, so the x's fill
  // the line up to exactly kMaxLineChars. The line feed is not counted, hence the minus one in the
  // check below.
  std::string longLine = "\"line\"=\"" + std::string(regassist::kMaxLineChars - 9, 'x') + "\"\n";
  ASSERT_EQ(longLine.size() - 1, regassist::kMaxLineChars);
  WriteDeviceFile(kIn, kHead + "[HKEY_LOCAL_MACHINE\\" + path255 + "]\n\"" + name254 + "\"=dword:1\n" + hex + multi +
                           longLine);
  ASSERT_TRUE(regassist::ImportFile(kIn)) << GetLastError();
  const std::u16string key = plat::ToUtf16(path255);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_TRUE(GetValue(key, plat::ToUtf16(name254), &type, &data));
  ASSERT_TRUE(GetValue(key, u"big", &type, &data));
  EXPECT_EQ(data.size(), regassist::kMaxHexBytes);
  ASSERT_TRUE(GetValue(key, u"multi", &type, &data));
  // The limit counts each string with its terminator but not the NUL that closes the list, hence
  // one more unit of two bytes.
  EXPECT_EQ(data.size(), 2 * (regassist::kMaxMultiSzUnits + 1));
  ASSERT_TRUE(GetValue(key, u"line", &type, &data));
  // The stored text is the x's alone, without name or quotes, plus one terminator, at two bytes a
  // unit.
  EXPECT_EQ(data.size(), 2 * (regassist::kMaxLineChars - 9 + 1));
}

}  // namespace
}  // namespace regassist_test
