// The services API's local export of the stored options and profiles through RegAssist.
#include <cstdlib>
#include <cstring>

#include "plat/modules.h"
#include "regassist/local_export.h"
#include "regassist_test_support.h"

namespace regassist_test {
namespace {

// The fixture's larger profile, in five pieces, and the one CurrentProfileUID names. The second
// has a single piece, and a full export is expected to list it after this one.
constexpr char16_t kGuid1[] = u"{0B6E1D0C-53A4-4F7E-9C21-6D3A5E7F8091}";
constexpr char16_t kGuid2[] = u"{F00DCAFE-0000-4000-8000-123456789ABC}";
constexpr char16_t kProfiles[] = u"Software\\Ordane Technologies, Inc.\\Profiles";
constexpr char16_t kOptions[] = u"Software\\Ordane Technologies, Inc.\\Kovane\\WYSOptions";

// A value line of binary data, laid out by hand: 25 bytes a line, six spaces of indent.
std::string HexValue(const std::string& name, const std::vector<BYTE>& data) {
  std::string out = "\"" + name + "\"=hex:";
  for (size_t i = 0; i < data.size(); ++i) {
    // Two hex digits and the terminating NUL.
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", data[i]);
    // The separator goes before each byte, so no comma is left at the end. Byte 0 follows a bare
    // backslash break and byte 25 a comma with a break; 40 bytes thus give one line of 25 and one
    // of 15.
    out += i == 0 ? "\\\n      " : (i % 25 == 0 ? ",\\\n      " : ",");
    out += byte;
  }
  return out + "\n";
}

// Bytes rise by 7 modulo 256, so seed 3 gives 3, 10, 17 and so on, wrapping from 255 to 6. As 7 is
// odd, a run repeats only after 256 bytes, and different seeds start differently, so swapped or
// shifted pieces show up in a comparison.
std::vector<BYTE> Piece(size_t size, BYTE seed) {
  std::vector<BYTE> piece(size);
  for (size_t i = 0; i < size; ++i) piece[i] = static_cast<BYTE>(seed + i * 7);
  return piece;
}

WYS_ProfileId ProfileId(const char16_t* guid) {
  WYS_ProfileId id;
  // Zeroing first is what terminates a short GUID text, as the copy below takes the characters
  // without their NUL.
  std::memset(&id, 0, sizeof id);
  std::memcpy(id.pszName, u"Office", sizeof u"Office");
  std::u16string_view text(guid);
  // Copies at most WYS_GUID_TEXT_LEN units, so a longer text is cut there instead of running past
  // the field.
  std::memcpy(id.pszProfileID, text.data(), std::min(text.size(), size_t{WYS_GUID_TEXT_LEN}) * sizeof(char16_t));
  return id;
}

// SetUp fills the registry and the two helpers build the text an export of it should give. Sizes
// and seeds appear in both places and have to be changed together.
class LocalExportTest : public RegAssistTest {
 protected:
  void SetUp() override {
    // Four full pieces and a shorter last one, 2276 bytes in all.
    const size_t sizes[] = {512, 512, 512, 512, 228};
    for (int i = 0; i < 5; ++i) {
      // The piece number is a single character added to '0', which works for 0 to 9 only.
      SetValue(std::u16string(kProfiles) + u"\\" + kGuid1, u"ProfileInformation" + std::u16string(1, u'0' + i),
               REG_BINARY, Piece(sizes[i], static_cast<BYTE>(i)));
    }
    SetValue(std::u16string(kProfiles) + u"\\" + kGuid2, u"ProfileInformation0", REG_BINARY, Piece(40, 9));
    // Stored in the parent key itself, so it appears when all profiles are exported but not in the
    // export of one.
    SetValue(kProfiles, u"CurrentProfileUID", REG_SZ, Sz(kGuid1));
    SetValue(kOptions, u"OptionsInformation0", REG_BINARY, Piece(260, 3));
  }

  // A count of 1 selects the 40-byte piece of the second profile; any other count takes that many
  // pieces of the first, and must not exceed the five sizes listed.
  static std::string ProfileSection(const char16_t* guid, int pieces) {
    const size_t sizes[] = {512, 512, 512, 512, 228};
    std::string out =
        "[HKEY_LOCAL_MACHINE\\Software\\Ordane Technologies, Inc.\\Profiles\\" + plat::ToUtf8(guid) + "]\n";
    for (int i = 0; i < pieces; ++i) {
      out += HexValue("ProfileInformation" + std::to_string(i),
                      pieces == 1 ? Piece(40, 9) : Piece(sizes[i], static_cast<BYTE>(i)));
    }
    return out + "\n";
  }

  // The parent key with its own value comes first, then each profile's section. The options are
  // not part of it.
  static std::string AllProfiles() {
    return "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Ordane Technologies, Inc.\\Profiles]\n\"CurrentProfileUID\"=\"" +
           plat::ToUtf8(kGuid1) + "\"\n\n" + ProfileSection(kGuid1, 5) + ProfileSection(kGuid2, 1);
  }
};

TEST_F(LocalExportTest, ExportsOneProfileAllProfilesOrTheOptions) {
  WYS_ProfileId id = ProfileId(kGuid1);
  ASSERT_EQ(regassist::LocalExportProfile(&id, 7, u"\\one.reg"), REGASSIST_LOCAL_OK) << GetLastError();
  EXPECT_EQ(ReadDeviceFile(u"\\one.reg"), "REGEDIT4\n\n" + ProfileSection(kGuid1, 5));

  // A null id asks for all profiles, and the call after it expects the same text for an id that
  // names none.
  ASSERT_EQ(regassist::LocalExportProfile(nullptr, 0, u"\\all.reg"), REGASSIST_LOCAL_OK);
  EXPECT_EQ(ReadDeviceFile(u"\\all.reg"), AllProfiles());
  WYS_ProfileId empty = ProfileId(u"");
  ASSERT_EQ(regassist::LocalExportProfile(&empty, 0, u"\\all2.reg"), REGASSIST_LOCAL_OK);
  EXPECT_EQ(ReadDeviceFile(u"\\all2.reg"), AllProfiles());

  ASSERT_EQ(regassist::LocalExportOptions(0, u"\\options.reg"), REGASSIST_LOCAL_OK);
  EXPECT_EQ(ReadDeviceFile(u"\\options.reg"),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Ordane Technologies, Inc.\\Kovane\\WYSOptions]\n" +
                HexValue("OptionsInformation0", Piece(260, 3)) + "\n");

  // A GUID text in other letter case names the same profile; the key line shows it as given.
  std::u16string lower(kGuid1);
  // Only A to F move, by 32 to their lower-case forms; digits, hyphens and braces stay.
  for (char16_t& c : lower) c = (c >= u'A' && c <= u'F') ? static_cast<char16_t>(c + 32) : c;
  WYS_ProfileId lowerId = ProfileId(lower.c_str());
  ASSERT_EQ(regassist::LocalExportProfile(&lowerId, 0, u"\\lower.reg"), REGASSIST_LOCAL_OK);
  // Looks for the first value directly after the key line. Finding the key line alone would not
  // prove that the stored values were reached through the lower-case text.
  EXPECT_NE(ReadDeviceFile(u"\\lower.reg").find(plat::ToUtf8(lower) + "]\n\"ProfileInformation0\""), std::string::npos);

  // The module is loaded for the export only.
  EXPECT_EQ(GetModuleHandleW(u"RegAssist"), nullptr);
}

// A well-formed id without a key counts as success and still writes a file, unlike the malformed
// ids in the next test.
TEST_F(LocalExportTest, ProfileThatDoesNotExistGivesTheHeaderAlone) {
  WYS_ProfileId id = ProfileId(u"{00000000-0000-0000-0000-000000000000}");
  ASSERT_EQ(regassist::LocalExportProfile(&id, 0, u"\\none.reg"), REGASSIST_LOCAL_OK);
  EXPECT_EQ(ReadDeviceFile(u"\\none.reg"), "REGEDIT4\n\n");
}

TEST_F(LocalExportTest, BadArgumentsAreRefusedBeforeAnythingIsWritten) {
  // Makes the key named by the "Other" case really exist, so its refusal comes from the form of
  // the text and not from a missing key.
  SetValue(std::u16string(kProfiles) + u"\\Other", u"secret", REG_DWORD, Dword(1));
  const std::u16string folder(120, u'f');
  ASSERT_TRUE(CreateDirectoryW((u"\\" + folder).c_str(), nullptr));
  // The folder with its two backslashes takes 122 characters and ".reg" takes 4, leaving 133 for
  // the name here and 134 below. With its terminator, the 259-character path fills 260 units.
  const std::u16string path259 = u"\\" + folder + u"\\" + std::u16string(259 - 122 - 4, u'n') + u".reg";
  const std::u16string path260 = u"\\" + folder + u"\\" + std::u16string(260 - 122 - 4, u'n') + u".reg";
  ASSERT_EQ(path259.size(), 259u);
  ASSERT_EQ(path260.size(), 260u);

  struct Case {
    const char* what;
    const char16_t* guid;  // nullptr: the options
    const char16_t* path;
    // Three results are told apart: a null path is an invalid parameter, a malformed GUID text is
    // invalid input, and a path that cannot be used is a failure.
    DWORD result;
  };
  const Case cases[] = {
      {"NULL path (profile)", kGuid1, nullptr, REGASSIST_LOCAL_INVALID_PARAMETER},
      {"NULL path (options)", nullptr, nullptr, REGASSIST_LOCAL_INVALID_PARAMETER},
      {"GUID text without braces", u"0B6E1D0C-53A4-4F7E-9C21-6D3A5E7F8091", u"\\x.reg", REGASSIST_LOCAL_INVALID_INPUT},
      {"another key's name", u"Other", u"\\x.reg", REGASSIST_LOCAL_INVALID_INPUT},
      {"a path to another key", u"..\\..\\Kovane\\WYSOptions", u"\\x.reg", REGASSIST_LOCAL_INVALID_INPUT},
      {"GUID text with more after it", u"{0B6E1D0C-53A4-4F7E-9C21-6D3A5E7F8091}\\x", u"\\x.reg",
       REGASSIST_LOCAL_INVALID_INPUT},
      {"GUID text with a bad digit", u"{0B6E1D0C-53A4-4F7E-9C21-6D3A5E7F809G}", u"\\x.reg",
       REGASSIST_LOCAL_INVALID_INPUT},
      {"path of 260 characters", kGuid1, path260.c_str(), REGASSIST_LOCAL_FAILED},
      {"path of 260 characters (options)", nullptr, path260.c_str(), REGASSIST_LOCAL_FAILED},
      {"folder that does not exist", kGuid1, u"\\missing\\x.reg", REGASSIST_LOCAL_FAILED},
      {"path out of the file system", kGuid1, u"\\..\\x.reg", REGASSIST_LOCAL_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, so a file left by one case is reported under that case's trace.
    const auto before = RootEntries();
    DWORD result;
    if (c.guid) {
      WYS_ProfileId id = ProfileId(c.guid);
      result = regassist::LocalExportProfile(&id, 0, c.path);
    } else {
      result = regassist::LocalExportOptions(0, c.path);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(RootEntries(), before);
    // RootEntries lists top-level names only, so a file left inside the long folder has to be
    // looked for separately.
    EXPECT_TRUE(std::filesystem::is_empty(plat::FileSystemRoot() / plat::ToUtf8(folder)));
  }
  // The ".." case points above the file system root, where RootEntries cannot see, so this looks
  // in the device root.
  EXPECT_FALSE(std::filesystem::exists(device_.root() / "x.reg"));

  // The reason a failed export gives stays in the last error.
  WYS_ProfileId id = ProfileId(kGuid1);
  // The call is repeated just before the error is read, because the last case in the table fails
  // for a different path.
  EXPECT_EQ(regassist::LocalExportProfile(&id, 0, u"\\missing\\x.reg"), REGASSIST_LOCAL_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // One character less fits.
  EXPECT_EQ(regassist::LocalExportProfile(&id, 0, path259.c_str()), REGASSIST_LOCAL_OK);
}

// Points the module folder elsewhere for one test.
class ModuleDirOverride {
 public:
  explicit ModuleDirOverride(const std::string& dir) {
    // Copied into a string before setenv runs, since the pointer from getenv may not stay valid
    // after the variable changes.
    if (const char* old = std::getenv("KOVANE_LIB_DIR")) old_ = old;
    ::setenv("KOVANE_LIB_DIR", dir.c_str(), 1);
  }
  ~ModuleDirOverride() {
    // An empty saved text stands for a variable that was not set, and it is removed again.
    if (old_.empty()) {
      ::unsetenv("KOVANE_LIB_DIR");
    } else {
      ::setenv("KOVANE_LIB_DIR", old_.c_str(), 1);
    }
  }

 private:
  std::string old_;
};

TEST_F(LocalExportTest, MissingModuleOrExportFailsWithoutWriting) {
  WYS_ProfileId id = ProfileId(kGuid1);
  {
    // Each failure has its own block, so the first override is undone before the second saves the
    // current value.
    const auto emptyDir = device_.root() / "no-modules";
    std::filesystem::create_directory(emptyDir);
    ModuleDirOverride dir(emptyDir.string());
    EXPECT_EQ(regassist::LocalExportProfile(&id, 0, u"\\x.reg"), REGASSIST_LOCAL_FAILED);
    EXPECT_EQ(regassist::LocalExportOptions(0, u"\\x.reg"), REGASSIST_LOCAL_FAILED);
  }
  {
    // This folder holds a RegAssist module without fnExport, so loading succeeds and the lookup of
    // the export is what fails.
    ModuleDirOverride dir(REGASSIST_WITHOUT_EXPORT_DIR);
    SetLastError(0);
    EXPECT_EQ(regassist::LocalExportProfile(&id, 0, u"\\x.reg"), REGASSIST_LOCAL_FAILED);
    // The reason has to survive the unloading that the next check confirms; a cleanup step that
    // changed the last error would hide it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetModuleHandleW(u"RegAssist"), nullptr);
  }
  // All three failing calls used this path, so one check covers them. It must run before the final
  // call, which creates the file.
  EXPECT_FALSE(DeviceFileExists(u"\\x.reg"));
  // With the real module back in place the same call works.
  EXPECT_EQ(regassist::LocalExportProfile(&id, 0, u"\\x.reg"), REGASSIST_LOCAL_OK);
}

}  // namespace
}  // namespace regassist_test
