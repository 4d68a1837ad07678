// Export and import files of profiles and options: the exact bytes written, every mode
// and result, paths that leave the device's file system, and imports that must change
// nothing when any part of them is bad.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "plat/byteorder.h"
#include "plat/files.h"
#include "plat/handles.h"
#include "store_test_support.h"
#include "wys/export_files.h"
#include "wys/scrambler.h"
#include "wys/store_status.h"
#include "wys/stored_tags.h"

namespace store_test {
namespace {

using ::testing::ElementsAre;

// ---- The file format, assembled line by line from its rules -------------------------------

struct ExpectedSection {
  // The full path as it stands between the brackets, with the root key's name in front.
  std::string key;
  // The value name without its piece number, such as "ProfileInformation".
  std::string prefix;
  std::vector<BYTE> stored;
};

// "REGEDIT4", an empty line, then per section the key line in brackets and per 512-byte
// piece a line "<prefix><n>"=hex:\ and data lines of six spaces and up to 25 upper-case
// hex bytes joined by commas, every line but the value's last ending in ",\". Lines are
// joined by line feeds; no line feed after the last.
std::string ExpectedFile(const std::vector<ExpectedSection>& sections) {
  // Built without AppendRegSection or its constants, so a mistake in the writer cannot repeat
  // itself in the expectation. The empty second entry becomes the blank line after the header.
  std::vector<std::string> lines{"REGEDIT4", ""};
  for (const auto& s : sections) {
    lines.push_back("[" + s.key + "]");
    // A record of 2276 bytes runs through pieces 0 to 4; an empty record would give a key line and
    // no values.
    for (size_t piece = 0; piece * 512 < s.stored.size(); ++piece) {
      lines.push_back("\"" + s.prefix + std::to_string(piece) + "\"=hex:\\");
      size_t end = std::min(s.stored.size(), piece * 512 + 512);
      for (size_t at = piece * 512; at < end; at += 25) {
        std::string line = "      ";
        for (size_t i = at; i < std::min(at + 25, end); ++i) {
          char hex[4];
          std::snprintf(hex, sizeof hex, "%02X", s.stored[i]);
          if (i > at) line += ",";
          line += hex;
        }
        if (at + 25 < end) line += ",\\";
        lines.push_back(line);
      }
    }
  }
  std::string text;
  // The line feed goes before each line but the first, which leaves none at the end.
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

std::string ProfileKeyPath(const WYS_Profile& p) {
  return "HKEY_LOCAL_MACHINE\\Software\\Ordane Technologies, Inc.\\Profiles\\" +
         Narrow(Text(p.pszProfileID));
}
const char kOptionsKeyPath[] =
    "HKEY_LOCAL_MACHINE\\Software\\Ordane Technologies, Inc.\\Kovane\\WYSOptions";

// `use` and `current` go into the record itself, so the expected bytes differ with the export mode
// and with whether the profile was the current one.
ExpectedSection ProfileSection(const WYS_Profile& p, DWORD use, DWORD current) {
  ExpectedSection s{ProfileKeyPath(p), "ProfileInformation", {}};
  // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that returns
  // void.
  EXPECT_TRUE(wys::BuildStoredProfile(p, use, current, &s.stored));
  return s;
}

// ---- Files of the device ------------------------------------------------------------------

bool WriteDeviceFile(const std::u16string& path, const std::string& text) {
  // CREATE_ALWAYS empties a file that is already there, so a test can write the same name again.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(h);
  // A short write counts as a failure too.
  return ok && written == text.size();
}

std::optional<std::string> ReadDeviceFile(const std::u16string& path) {
  // A path that does not resolve gives no text at all, which callers can tell apart from an empty
  // file.
  auto host = plat::ResolvePlatformPath(path.c_str(), false);
  if (!host) return std::nullopt;
  // Binary mode keeps the bytes as they are, so a stray carriage return would show up in the
  // comparisons.
  std::ifstream in(*host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void MakeDir(const std::u16string& path) { CreateDirectoryW(path.c_str(), nullptr); }

// Mode 0 handles one profile, mode 1 one file per profile in a folder, and mode 2 one file with
// the whole set. The GUID is given for exports in mode 0 and left empty by the other callers.
WYS_ProfileFileRequest ProfileRequest(DWORD mode, std::u16string_view dir, std::u16string_view name,
                                      std::u16string_view guid = u"") {
  // Zeroing leaves dwFileFormat at 0, the value with which the exports here are expected to
  // succeed.
  WYS_ProfileFileRequest r{};
  r.dwMode = mode;
  SetText(r.pszProfileID, guid);
  SetText(r.pszDirectory, dir);
  SetText(r.pszFileName, name);
  return r;
}

WYS_OptionsFileRequest OptionsRequest(std::u16string_view dir, std::u16string_view name) {
  WYS_OptionsFileRequest r{};
  SetText(r.pszDirectory, dir);
  SetText(r.pszFileName, name);
  return r;
}

// The fields that an import carries over: everything but the list link, order and GUID.
void ExpectSameContent(WYS_Profile a, WYS_Profile b) {
  // Both parameters are copies, so blanking fields here leaves the store's own records alone.
  for (WYS_Profile* p : {&a, &b}) {
    p->ListEntry = {};
    p->dwOrder = 0;
    std::memset(p->pszProfileID, 0, sizeof p->pszProfileID);
    // An imported profile carries the file's mark here while its original does not, so the field
    // would make equal contents differ.
    p->dwExportedCurrent = 0;
    p->dwFlags &= ~WYS_PROFILE_FLAGS_NEVER_STORED;
  }
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// Each test starts with a loaded store and an existing \Export folder. Profiles are added through
// AddFull where a lost field should show in the comparison.
class ExportImportTest : public StoreTest {
 protected:
  void SetUp() override {
    store().LoadProfileStore();
    MakeDir(u"\\Export");
  }
  // A profile with something in every kind of field.
  std::u16string AddFull(std::u16string_view name) {
    WYS_Profile p = MakeProfile(name);
    p.dwAuthentication = WYS_AUTH_PEAP;
    p.dwInnerMethod = WYS_INNER_MSCHAPV2;
    p.dwEncryption = WYS_ENCRYPTION_AES;
    p.dwSecurityMode = WYS_SECURITY_WPA2;
    SetText(p.pszIdentity, u"user");
    // The sharp s lies outside ASCII, so a password narrowed on the way through the file would no
    // longer match.
    SetText(p.pszUserPwd, u"pa\u00DFword");
    SetText(p.pszServerName, u"radius.example");
    SetText(p.pszIPV4Gateway2, u"10.0.0.2");
    // Bits 0 and 20, which ChannelMask5Frequency turns into 5180 and 5745 MHz.
    p.dwChannelMask5 = 0x00100001;
    EXPECT_TRUE(store().AddOrReplaceProfile(&p, nullptr));
    return Text(p.pszProfileID);
  }
};

// ---- Profile exports ------------------------------------------------------------------------

TEST_F(ExportImportTest, SingleProfileWithDefaultNameIsByteExact) {
  // A first profile is present so that the export has to pick by GUID and cannot pass by taking
  // the head of the list.
  AddFull(u"first");
  std::u16string guid = AddFull(u"second");
  WYS_Profile* p = store().FindProfileByGuid(guid.c_str());
  // Makes the export mark the profile as current, which the last argument of ProfileSection
  // expects below.
  store().SetCurrentProfile(p);
  ASSERT_EQ(wys::ExportProfiles(store(), ProfileRequest(0, u"\\Export", u"", guid)), wys::kFileOk);
  // The empty file name in the request selects this default, built from the GUID text.
  std::optional<std::string> text = ReadDeviceFile(u"\\Export\\KAPI_PROFILE_" + guid + u".reg");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, ExpectedFile({ProfileSection(*p, WYS_STORED_USE_SINGLE_FILE, 1)}));

  // The shape, spelled out: header, empty line, key line, five values of 512, 512, 512,
  // 512 and 228 bytes; 21 data lines each for the full pieces, 10 for the last, whose
  // last line holds 3 bytes; no line feed at the end.
  std::string head = "REGEDIT4\n\n[" + ProfileKeyPath(*p) + "]\n\"ProfileInformation0\"=hex:\\\n      ";
  EXPECT_EQ(text->substr(0, head.size()), head);
  // Three lines up to the key, 5 value lines, 84 data lines of the full pieces and 10 of the last
  // make 102 lines, joined by 101 line feeds.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 3 + 5 + 4 * 21 + 10 - 1);
  EXPECT_NE(text->back(), '\n');
  size_t lastLine = text->rfind('\n');
  // 228 bytes are nine lines of 25 and a rest of 3: six spaces, six digits and two commas, 14
  // characters.
  EXPECT_EQ(text->substr(lastLine + 1).size(), 6u + 3 * 2 + 2);
  EXPECT_EQ(text->find("\r"), std::string::npos);
  // Five pieces are numbered 0 to 4, so a 5 would mean one too many.
  EXPECT_EQ(text->find("ProfileInformation5"), std::string::npos);
}

TEST_F(ExportImportTest, ProfileSetAndFilePerProfileAreByteExact) {
  std::u16string a = AddFull(u"A"), b = AddFull(u"B"), c = AddFull(u"C");
  store().SetProfilePriority(c.c_str(), wys::kPriorityFirst);  // order C, A, B
  store().SetCurrentProfile(store().FindProfileByGuid(a.c_str()));
  auto* pa = store().FindProfileByGuid(a.c_str());
  auto* pb = store().FindProfileByGuid(b.c_str());
  auto* pc = store().FindProfileByGuid(c.c_str());

  ASSERT_EQ(wys::ExportProfiles(store(), ProfileRequest(2, u"\\Export", u"")), wys::kFileOk);
  // The sections follow the list order, not the order in which the profiles were added, and just A
  // carries the current mark.
  EXPECT_EQ(ReadDeviceFile(u"\\Export\\KAPI_PROFILE.reg"),
            ExpectedFile({ProfileSection(*pc, WYS_STORED_USE_PROFILE_SET, 0),
                          ProfileSection(*pa, WYS_STORED_USE_PROFILE_SET, 1),
                          ProfileSection(*pb, WYS_STORED_USE_PROFILE_SET, 0)}));

  // Mode 1 ignores the request's file name.
  ASSERT_EQ(wys::ExportProfiles(store(), ProfileRequest(1, u"\\Export", u"ignored.reg")), wys::kFileOk);
  // The files are found by GUID, so the list order plays no part in this mode.
  for (auto* p : {pa, pb, pc})
    EXPECT_EQ(ReadDeviceFile(u"\\Export\\KAPI_PROFILE_" + Text(p->pszProfileID) + u".reg"),
              ExpectedFile({ProfileSection(*p, WYS_STORED_USE_FILE_PER_PROFILE, p == pa ? 1 : 0)}));
  // The name given in the request must not appear as a file next to the others.
  EXPECT_FALSE(ReadDeviceFile(u"\\Export\\ignored.reg"));
}

TEST_F(ExportImportTest, ExportResults) {
  // Run while the store is still empty, since the profile added next would change the result.
  WYS_ProfileFileRequest none = ProfileRequest(2, u"\\Export", u"");
  EXPECT_EQ(wys::ExportProfiles(store(), none), wys::kFileNoProfiles);
  std::u16string guid = AddFull(u"A");
  std::u16string lower = guid;
  // Just the hex letters are lowered, 'A' (65) to 'a' (97); digits, hyphens and braces have no
  // case.
  for (auto& ch : lower) ch = (ch >= u'A' && ch <= u'F') ? char16_t(ch + 32) : ch;

  // The rows accept ".reg" and ".REG" but not the mixed ".Reg". A refused file name gives the same
  // result as a missing folder, while a malformed GUID text and a well-formed but unlisted one
  // give different results.
  struct Case {
    const char* what;
    WYS_ProfileFileRequest request;
    DWORD result;
  } cases[] = {
      {"name ending in .REG", ProfileRequest(0, u"\\Export", u"upper.REG", guid), wys::kFileOk},
      {"GUID text in other case", ProfileRequest(0, u"\\Export", u"x.reg", lower), wys::kFileOk},
      {"name ending in .Reg", ProfileRequest(0, u"\\Export", u"mixed.Reg", guid), wys::kFilePathNotFound},
      {"name ending in .txt", ProfileRequest(0, u"\\Export", u"profile.txt", guid), wys::kFilePathNotFound},
      {"missing folder", ProfileRequest(0, u"\\Missing", u"x.reg", guid), wys::kFilePathNotFound},
      {"path leaving the file system", ProfileRequest(0, u"\\..\\..", u"escape.reg", guid),
       wys::kFilePathNotFound},
      {"GUID not listed", ProfileRequest(0, u"\\Export", u"x.reg", u"{00000000-0000-0000-0000-000000000000}"),
       wys::kFileProfileNotListed},
      {"GUID text not braced", ProfileRequest(0, u"\\Export", u"x.reg", u"..\\x"), wys::kStatusInvalidInput},
      {"unknown mode", ProfileRequest(3, u"\\Export", u"x.reg", guid), wys::kFileFailed},
      {"mode 2 to a .txt name", ProfileRequest(2, u"\\Export", u"set.txt"), wys::kFilePathNotFound},
      {"mode 1 into a missing folder", ProfileRequest(1, u"\\Missing", u""), wys::kFilePathNotFound},
  };
  // The row's description is printed on a mismatch, because the line number is the same for all
  // rows.
  for (const auto& c : cases) EXPECT_EQ(wys::ExportProfiles(store(), c.request), c.result) << c.what;

  WYS_ProfileFileRequest format = ProfileRequest(0, u"\\Export", u"x.reg", guid);
  format.dwFileFormat = 1;
  EXPECT_EQ(wys::ExportProfiles(store(), format), wys::kFileFailed);
  WYS_ProfileFileRequest unterminated = ProfileRequest(0, u"\\Export", u"x.reg", guid);
  // Fills the field to its last unit, leaving no terminator; the request must be refused instead
  // of being read past the field.
  for (auto& ch : unterminated.pszFileName) ch = u'a';
  EXPECT_EQ(wys::ExportProfiles(store(), unterminated), wys::kFileFailed);
  // A written path must be shorter than 260 characters.
  std::u16string longName(250, u'n');
  // "\Export\" is 8 characters, the name 250 and ".reg" 4, so the path comes to 262.
  EXPECT_EQ(wys::ExportProfiles(store(), ProfileRequest(0, u"\\Export", longName + u".reg", guid)),
            wys::kFilePathNotFound);

  // Nothing was written outside the device's file system, and no pending file stays.
  EXPECT_FALSE(std::filesystem::exists(device_.root() / "escape.reg"));
  // The request went up two levels, so both the device root and the folder above it are looked at.
  EXPECT_FALSE(std::filesystem::exists(device_.root().parent_path() / "escape.reg"));
  // Walks the whole device tree, so a temporary file left by any of the exports above is found
  // wherever it was put.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(device_.root()))
    EXPECT_EQ(entry.path().string().find("kvpending"), std::string::npos) << entry.path();
}

TEST_F(ExportImportTest, AnExistingFileIsReplacedWhole) {
  std::u16string guid = AddFull(u"A");
  // Longer than the export, which takes roughly 8000 bytes; a writer that did not cut the old file
  // would leave a tail of 'x'.
  ASSERT_TRUE(WriteDeviceFile(u"\\Export\\old.reg", std::string(20000, 'x')));
  ASSERT_EQ(wys::ExportProfiles(store(), ProfileRequest(0, u"\\Export", u"old.reg", guid)), wys::kFileOk);
  // The one profile is at order 0 and was not made current, hence the 0 at the end.
  EXPECT_EQ(ReadDeviceFile(u"\\Export\\old.reg"),
            ExpectedFile({ProfileSection(*store().FindProfileByOrder(0), WYS_STORED_USE_SINGLE_FILE, 0)}));
}

// ---- Profile imports ------------------------------------------------------------------------

TEST_F(ExportImportTest, SingleImportAddsNewProfilesWithNewGuids) {
  std::u16string guid = AddFull(u"original");
  store().SetCurrentProfile(store().FindProfileByGuid(guid.c_str()));
  ASSERT_EQ(wys::ExportProfiles(store(), ProfileRequest(0, u"\\Export", u"one.reg", guid)), wys::kFileOk);
  // A braced GUID text is 38 units plus the terminator. The array is left unset on purpose of the
  // check below: the import itself has to put the empty text there.
  WCHAR current[40];
  ASSERT_EQ(wys::ImportProfiles(store(), ProfileRequest(0, u"\\Export", u"one.reg"), current), wys::kFileOk);
  // The same file again: a second import must add another profile and not replace the first.
  ASSERT_EQ(wys::ImportProfiles(store(), ProfileRequest(0, u"\\Export", u"one.reg"), current), wys::kFileOk);
  ASSERT_EQ(store().GetProfileCount(), 3u);
  // Imports go to the end of the list, so the original keeps order 0 and the two copies take 1 and
  // 2.
  WYS_Profile* original = store().FindProfileByOrder(0);
  WYS_Profile* first = store().FindProfileByOrder(1);
  WYS_Profile* second = store().FindProfileByOrder(2);
  EXPECT_NE(Text(first->pszProfileID), Text(second->pszProfileID));
  EXPECT_NE(Text(first->pszProfileID), guid);
  ExpectSameContent(*original, *first);
  ExpectSameContent(*original, *second);
  EXPECT_EQ(first->dwExportedCurrent, 1u);  // the file marked it as the current profile
  EXPECT_EQ(Text(first->pszUserPwd), u"pa\u00DFword");
  EXPECT_EQ(current[0], 0);  // only mode 2 names a profile to join
  // Reloading after the restart finds three profiles again, which shows that the imports reached
  // the registry and not just the list.
  Restart();
  EXPECT_EQ(store().LoadProfileStore(), 3u);
}

TEST_F(ExportImportTest, SingleImportResults) {
  std::u16string guid = AddFull(u"A");
  ASSERT_EQ(wys::ExportProfiles(store(), ProfileRequest(0, u"\\Export", u"good.reg", guid)), wys::kFileOk);
  ASSERT_EQ(wys::ExportProfiles(store(), ProfileRequest(2, u"\\Export", u"set.reg")), wys::kFileOk);
  ASSERT_EQ(wys::ExportOptions(store().Options(), OptionsRequest(u"\\Export", u"options.reg")), wys::kFileOk);
  std::string good = *ReadDeviceFile(u"\\Export\\good.reg");

  std::string badCrc = good;
  // The searched text is 33 characters long, so 40 lands on the low digit of the third byte on the
  // line. Piece 2 starts at byte 1024, which makes it byte 1026 of the record.
  size_t data = badCrc.find("ProfileInformation2\"=hex:\\\n      ") + 40;
  // The swapped character is still a hex digit, so the file parses and the damage must be caught
  // by the check of the record.
  badCrc[data] = badCrc[data] == '0' ? '1' : '0';
  // The profile in this file is intact; one value line that is not hex has to sink the whole
  // import.
  std::string badLine = good + "\n\"junk\"=hex:zz";
  // "REGEDIT4" is 8 characters, so the rest of the file is kept as it was, starting with the line
  // feed.
  std::string lowerHeader = "regedit4" + good.substr(8);
  WYS_Profile v3 = MakeProfile(u"v3");
  ExpectedSection three = ProfileSection(v3, WYS_STORED_USE_SINGLE_FILE, 0);
  // Built in the current form first, then given 3 as its version in the first byte.
  three.stored[0] = 3;
  std::string version3 = ExpectedFile({three});
  std::string v5Header = "Windows Registry Editor Version 5.00" + good.substr(8);
  WriteDeviceFile(u"\\Export\\crc.reg", badCrc);
  WriteDeviceFile(u"\\Export\\line.reg", badLine);
  WriteDeviceFile(u"\\Export\\lower.reg", lowerHeader);
  WriteDeviceFile(u"\\Export\\v3.reg", version3);
  WriteDeviceFile(u"\\Export\\v5.reg", v5Header);

  struct Case {
    const char16_t* name;
    DWORD result;
  } cases[] = {
      {u"good.reg", wys::kFileOk},
      {u"lower.reg", wys::kFileOk},
      {u"missing.reg", wys::kFilePathNotFound},
      {u"crc.reg", wys::kFileFailed},
      {u"line.reg", wys::kFileFailed},
      {u"v3.reg", wys::kFileFailed},
      {u"v5.reg", wys::kFileFailed},
      {u"set.reg", wys::kFileFailed},      // profile-set tag
      {u"options.reg", wys::kFileFailed},  // no ProfileInformation0
  };
  for (const auto& c : cases) {
    // Taken anew for each row, because the rows that succeed add a profile and raise the count for
    // those after them.
    DWORD before = store().GetProfileCount();
    DWORD result = wys::ImportProfiles(store(), ProfileRequest(0, u"\\Export", c.name), nullptr);
    EXPECT_EQ(result, c.result) << Narrow(c.name);
    // A refused file must leave the count as it was; an accepted one adds exactly one.
    EXPECT_EQ(store().GetProfileCount(), before + (result == wys::kFileOk ? 1 : 0)) << Narrow(c.name);
  }
  EXPECT_EQ(wys::ImportProfiles(store(), ProfileRequest(0, u"\\..\\..\\..", u"good.reg"), nullptr),
            wys::kFilePathNotFound);
  EXPECT_EQ(wys::ImportProfiles(store(), ProfileRequest(7, u"\\Export", u"good.reg"), nullptr),
            wys::kFileFailed);

  // A full store refuses the import.
  while (store().GetProfileCount() < 32) AddFull(u"filler");
  // The same file was accepted above, so at 32 profiles the full list is what makes the import
  // fail.
  EXPECT_EQ(wys::ImportProfiles(store(), ProfileRequest(0, u"\\Export", u"good.reg"), nullptr),
            wys::kFileFailed);
}

TEST_F(ExportImportTest, DirectoryImportTakesEveryRegFile) {
  std::u16string a = AddFull(u"A"), b = AddFull(u"B");
  MakeDir(u"\\Batch");
  MakeDir(u"\\Bad");
  MakeDir(u"\\Empty");
  ASSERT_EQ(wys::ExportProfiles(store(), ProfileRequest(1, u"\\Batch", u"")), wys::kFileOk);
  // Has a header but no sections, so it gives no profile; the good files in the folder must be
  // taken all the same.
  WriteDeviceFile(u"\\Batch\\broken.reg", "REGEDIT4\n");
  WriteDeviceFile(u"\\Batch\\note.txt", "not taken");
  // Parses as a file, but its four bytes are far too few for a profile record.
  WriteDeviceFile(u"\\Bad\\broken.reg", "REGEDIT4\n[K]\n\"ProfileInformation0\"=hex:08,00,00,00\n");
  // One bad file does not spoil the result as long as others import: the two exported profiles
  // join the two present, giving 4.
  EXPECT_EQ(wys::ImportProfiles(store(), ProfileRequest(1, u"\\Batch", u""), nullptr), wys::kFileOk);
  EXPECT_EQ(store().GetProfileCount(), 4u);
  // The folder exists but yields no profile, and the result is the same as for an empty one; a
  // missing folder is told apart.
  EXPECT_EQ(wys::ImportProfiles(store(), ProfileRequest(1, u"\\Bad", u""), nullptr), wys::kFileNoValidFiles);
  EXPECT_EQ(wys::ImportProfiles(store(), ProfileRequest(1, u"\\Empty", u""), nullptr), wys::kFileNoValidFiles);
  EXPECT_EQ(wys::ImportProfiles(store(), ProfileRequest(1, u"\\Missing", u""), nullptr),
            wys::kFilePathNotFound);
  // Still 4, so the three failed calls added nothing.
  EXPECT_EQ(store().GetProfileCount(), 4u);
}

TEST_F(ExportImportTest, ProfileSetImportReplacesEveryProfile) {
  std::u16string a = AddFull(u"A"), b = AddFull(u"B");
  store().SetCurrentProfile(store().FindProfileByGuid(b.c_str()));
  ASSERT_EQ(wys::ExportProfiles(store(), ProfileRequest(2, u"\\Export", u"set.reg")), wys::kFileOk);
  // After the export the store is moved away from the file in both directions: A is gone, C and D
  // are new. The import has to bring A back and remove the other two.
  store().DeleteProfile(store().FindProfileByGuid(a.c_str()));
  AddFull(u"C");
  AddFull(u"D");
  EXPECT_THAT(Names(), ElementsAre("B", "C", "D"));

  WCHAR current[40];
  ASSERT_EQ(wys::ImportProfiles(store(), ProfileRequest(2, u"\\Export", u"set.reg"), current), wys::kFileOk);
  EXPECT_THAT(Names(), ElementsAre("A", "B"));
  // The profile the file marked current comes back under its new GUID text.
  WYS_Profile* newB = store().FindProfileByOrder(1);
  // The caller gets the new GUID text, since the old one no longer names a profile after the
  // import.
  EXPECT_EQ(Text(current), Text(newB->pszProfileID));
  EXPECT_NE(Text(current), b);
  // Two keys, so the replaced profiles are gone from the registry as well and cannot come back at
  // the next load.
  EXPECT_EQ(StoredProfileKeys().size(), 2u);
  Restart();
  store().LoadProfileStore();
  EXPECT_THAT(Names(), ElementsAre("A", "B"));
}

TEST_F(ExportImportTest, ABadProfileSetChangesNothing) {
  AddFull(u"A");
  AddFull(u"B");
  AddFull(u"C");
  ASSERT_EQ(wys::ExportProfiles(store(), ProfileRequest(2, u"\\Export", u"set.reg")), wys::kFileOk);
  std::string set = *ReadDeviceFile(u"\\Export\\set.reg");
  // The third section damaged.
  size_t third = set.find("[", set.find("[", set.find("[") + 1) + 1);
  // The search starts at the third section. The offset again hits the low digit of the third byte,
  // here byte 514 of the record, so two good sections come before the bad one.
  size_t data = set.find("ProfileInformation1\"=hex:\\\n      ", third) + 40;
  std::string damaged = set;
  damaged[data] = damaged[data] == '0' ? '1' : '0';
  WriteDeviceFile(u"\\Export\\damaged.reg", damaged);
  // 9 skips "REGEDIT4" and its line feed, so the file differs from the good set in its header
  // alone.
  WriteDeviceFile(u"\\Export\\notreg.reg", "Windows Registry Editor Version 5.00\n" + set.substr(9));
  WriteDeviceFile(u"\\Export\\nosections.reg", "REGEDIT4\n\n");
  WriteDeviceFile(u"\\Export\\single.reg", "");  // replaced below by a single-profile file
  ASSERT_EQ(wys::ExportProfiles(store(), ProfileRequest(0, u"\\Export", u"single.reg",
                                                        Text(store().FindProfileByOrder(0)->pszProfileID))),
            wys::kFileOk);
  // 33 sections: the set's first section repeated.
  std::string first = set.substr(set.find("["), set.find("\n[", set.find("[")) - set.find("["));
  std::string many = "REGEDIT4\n\n" + first;
  // With the copy already in the text this makes 33 sections, one more than a full store of 32.
  for (int i = 1; i < 33; ++i) many += "\n" + first;
  WriteDeviceFile(u"\\Export\\many.reg", many);

  // Added after the exports, so the store differs from every file: an import that wrongly went
  // through would show in the names.
  Add(u"D");
  std::vector<std::string> names = Names();
  std::vector<std::u16string> keys = StoredProfileKeys();
  struct Case {
    const char16_t* name;
    DWORD result;
  } cases[] = {
      {u"damaged.reg", wys::kFileFailed},     {u"notreg.reg", wys::kFileNotRegistryExport},
      {u"nosections.reg", wys::kFileFailed},  {u"single.reg", wys::kFileFailed},
      {u"many.reg", wys::kFileFailed},        {u"missing.reg", wys::kFilePathNotFound},
  };
  for (const auto& c : cases) {
    // Starts with a character in place, so the check for an empty text below proves that a failed
    // import clears it.
    WCHAR current[40] = {u'x'};
    EXPECT_EQ(wys::ImportProfiles(store(), ProfileRequest(2, u"\\Export", c.name), current), c.result)
        << Narrow(c.name);
    EXPECT_EQ(Names(), names) << Narrow(c.name);
    // The list and the registry are compared separately; a failure halfway could disturb one and
    // leave the other.
    EXPECT_EQ(StoredProfileKeys(), keys) << Narrow(c.name);
    EXPECT_EQ(current[0], 0);
  }
}

// ---- Options ----------------------------------------------------------------------------------

// Stored options of version 1 (1160 bytes, enveloped, scrambled password) or its
// unprotected form (1076 bytes), laid out at their offsets.
std::vector<BYTE> OptionsV1(bool protectedForm, const char16_t* password) {
  // The protected form has a tag of 40 two-byte characters after the version word: 4 + 80 = 84.
  size_t base = protectedForm ? 84 : 4;
  // The fields take 1072 bytes. After the version word that gives 1076; after the tag they end at
  // 1156, where the checksum brings the record to 1160.
  std::vector<BYTE> r(protectedForm ? 1172 : 1076, 0);
  auto word = [&](size_t at, DWORD v) { plat::StoreLe32(r.data() + at, v); };
  word(0, 1);
  if (protectedForm)
    for (size_t i = 0; i < 40; ++i) {
      // The tag is stored as 16-bit text, low byte first, so the second byte of each character is
      // 0.
      r[4 + 2 * i] = BYTE(wys::kOptionsRecordTag[i]);
      r[5 + 2 * i] = 0;
    }
  word(base + 0, 1);   // infrastructure networks
  word(base + 4, 0);   // ad-hoc networks
  word(base + 8, 1);   // profile roaming
  word(base + 12, 7);  // bands
  WCHAR scrambled[WYS_SCRAMBLED_FIELD_LEN] = {};
  EXPECT_EQ(wys::ScrambleText(password, scrambled, WYS_SCRAMBLED_FIELD_LEN), 0);
  std::memcpy(r.data() + base + 16, scrambled, sizeof scrambled);
  // The fields after the password start at a fixed distance, whatever the password's length.
  size_t after = base + 16 + 1036;
  word(after, 0);       // IP management
  word(after + 4, 1);   // automatic time
  r[after + 8] = 'D';   // country "DE"
  r[after + 10] = 'E';
  word(after + 16, 0);  // 802.11d
  if (protectedForm) {
    // The checksum goes in at 1156 before the body is protected, so that the protecting step works
    // on the finished record.
    EXPECT_TRUE(wys::SetStoredRecordCrc(r.data(), 1160, 1156));
    EXPECT_TRUE(wys::ProtectStoredBody(r.data(), 1172));
  }
  return r;
}

TEST_F(ExportImportTest, OptionsExportIsByteExactAndImportsBack) {
  WYS_Options o;
  store().Options().GetOptions(&o);
  o.dwRFBand = WYS_BAND_ALL;
  o.dwPACAutoProvisioning = 1;
  SetText(o.pszLockPassword, u"lock");
  ASSERT_TRUE(store().Options().SetOptions(o));
  ASSERT_EQ(wys::ExportOptions(store().Options(), OptionsRequest(u"\\Export", u"")), wys::kFileOk);
  std::vector<BYTE> stored;
  ASSERT_TRUE(wys::BuildStoredOptions(o, &stored));
  std::optional<std::string> text = ReadDeviceFile(u"\\Export\\KAPI_OPTIONS.reg");
  EXPECT_EQ(text, ExpectedFile({{kOptionsKeyPath, "OptionsInformation", stored}}));
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 3 + 1 + 11 - 1);  // 260 bytes: 11 lines

  WYS_Options other = o;
  // The live options are moved away from the file first; otherwise an import that did nothing
  // would pass.
  other.dwRFBand = WYS_BAND_24GHZ_ONLY;
  SetText(other.pszLockPassword, u"");
  store().Options().SetOptions(other);
  ASSERT_EQ(wys::ImportOptions(store().Options(), OptionsRequest(u"\\Export", u"KAPI_OPTIONS.reg")),
            wys::kFileOk);
  WYS_Options now;
  store().Options().GetOptions(&now);
  EXPECT_EQ(now.dwRFBand, WYS_BAND_ALL);
  EXPECT_EQ(Text(now.pszLockPassword), u"lock");
  EXPECT_EQ(now.dwPACAutoProvisioning, 1u);
  // A second options store on the same registry shows that the import was written there and not
  // merely kept in memory.
  wys::OptionsStore fresh(&wys::DeviceRegistry());
  fresh.LoadOptions();
  fresh.GetOptions(&now);
  EXPECT_EQ(Text(now.pszLockPassword), u"lock");

  EXPECT_EQ(wys::ExportOptions(store().Options(), OptionsRequest(u"\\Export", u"o.Reg")),
            wys::kFilePathNotFound);
  WYS_OptionsFileRequest format = OptionsRequest(u"\\Export", u"");
  format.dwFileFormat = 2;
  EXPECT_EQ(wys::ExportOptions(store().Options(), format), wys::kFileFailed);
}

TEST_F(ExportImportTest, OptionsImportOfOlderFormsAndResults) {
  WriteDeviceFile(u"\\Export\\v1.reg",
                  ExpectedFile({{kOptionsKeyPath, "OptionsInformation", OptionsV1(true, u"old-lock")}}));
  WriteDeviceFile(u"\\Export\\plain.reg",
                  ExpectedFile({{kOptionsKeyPath, "OptionsInformation", OptionsV1(false, u"plain")}}));
  // As long as the current record, so the version 3 in its first byte is what sets it apart.
  std::vector<BYTE> v3(260, 0);
  v3[0] = 3;
  WriteDeviceFile(u"\\Export\\v3.reg", ExpectedFile({{kOptionsKeyPath, "OptionsInformation", v3}}));
  WriteDeviceFile(u"\\Export\\profileonly.reg", "REGEDIT4\n[K]\n\"ProfileInformation0\"=hex:08,00,00,00\n");
  // The options piece comes with a second value of 1FF, which is 511 and too large for a byte, so
  // the file as a whole is refused.
  WriteDeviceFile(u"\\Export\\badline.reg", "REGEDIT4\n[K]\n\"OptionsInformation0\"=hex:02\n\"x\"=hex:1FF\n");
  WriteDeviceFile(u"\\Export\\notreg.reg", "REGEDIT5\n");

  WYS_Options o;
  store().Options().GetOptions(&o);
  // Both are set to 1 because version 1 has no such fields: the import must reset them to 0 and
  // not leave the old values standing.
  o.dwPACAutoProvisioning = 1;
  o.dwPACAutoRefreshing = 1;
  store().Options().SetOptions(o);
  ASSERT_EQ(wys::ImportOptions(store().Options(), OptionsRequest(u"\\Export", u"v1.reg")), wys::kFileOk);
  WYS_Options now;
  store().Options().GetOptions(&now);
  EXPECT_EQ(Text(now.pszLockPassword), u"old-lock");
  EXPECT_EQ(now.dwAdHocNetworks, 0u);
  EXPECT_EQ(now.dwRFBand, 7u);
  EXPECT_EQ(Text(now.pszCountryCode), u"DE");
  EXPECT_EQ(now.dwPACAutoProvisioning, 0u);
  EXPECT_EQ(now.dwPACAutoRefreshing, 0u);

  ASSERT_EQ(wys::ImportOptions(store().Options(), OptionsRequest(u"\\Export", u"plain.reg")), wys::kFileOk);
  store().Options().GetOptions(&now);
  EXPECT_EQ(Text(now.pszLockPassword), u"plain");

  struct Case {
    const char16_t* name;
    DWORD result;
  } cases[] = {
      {u"v3.reg", wys::kFileFailed},
      {u"badline.reg", wys::kFileFailed},
      {u"profileonly.reg", wys::kFileNotRegistryExport},
      {u"notreg.reg", wys::kFileNotRegistryExport},
      {u"missing.reg", wys::kFilePathNotFound},
  };
  for (const auto& c : cases) {
    // The failing files are tried against the options of plain.reg, still held in `now`; a partly
    // applied import would show in the byte comparison.
    EXPECT_EQ(wys::ImportOptions(store().Options(), OptionsRequest(u"\\Export", c.name)), c.result)
        << Narrow(c.name);
    WYS_Options after;
    store().Options().GetOptions(&after);
    EXPECT_EQ(std::memcmp(&after, &now, sizeof now), 0) << Narrow(c.name);
  }
  EXPECT_EQ(wys::ImportOptions(store().Options(), OptionsRequest(u"\\..\\..", u"v1.reg")),
            wys::kFilePathNotFound);

  // The band override applies to imports as well.
  HKEY key;
  // The key is created this late so that the earlier import of v1.reg could still be seen to keep
  // its bands value of 7.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wys::kOperatingVarianceKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD one = 1;
  RegSetValueExW(key, wys::kDisable11aValue, 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
  RegCloseKey(key);
  // The same file that gave 7 above now gives the 2.4 GHz band alone, so the difference comes from
  // the registry value.
  ASSERT_EQ(wys::ImportOptions(store().Options(), OptionsRequest(u"\\Export", u"v1.reg")), wys::kFileOk);
  store().Options().GetOptions(&now);
  EXPECT_EQ(now.dwRFBand, WYS_BAND_24GHZ_ONLY);
}

TEST_F(ExportImportTest, AFailedOptionsWriteLeavesTheOptionsAsTheyWere) {
  WriteDeviceFile(u"\\Export\\v1.reg",
                  ExpectedFile({{kOptionsKeyPath, "OptionsInformation", OptionsV1(true, u"old-lock")}}));
  WYS_Options before;
  store().Options().GetOptions(&before);
  // The file itself is good and imports in the test before, so the failure comes from the registry
  // write.
  registry_.FailWrite(1, true);
  EXPECT_EQ(wys::ImportOptions(store().Options(), OptionsRequest(u"\\Export", u"v1.reg")), wys::kFileFailed);
  registry_.FailWrite(0);
  WYS_Options after;
  store().Options().GetOptions(&after);
  // The options in memory must match their state before the call, so the new values may not be
  // taken over ahead of a successful write.
  EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
}

}  // namespace
}  // namespace store_test
