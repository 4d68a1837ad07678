// The editor's pieces that need no core service: message boxes of every kind, the settings
// and their defaults, the password comparison, the command line, WEP keys from a pass
// phrase, and the start when the core service is not there.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "editor_fixture.h"
#include "kvtest/registry.h"
#include "msgbox.h"
#include "options_model.h"
#include "plat/modules.h"
#include "reg_reader.h"
#include "startup.h"
#include "wep_keygen.h"

using namespace edtest;

namespace {

// Checks the editor's helper classes and functions, many of them through a table of cases that one
// loop runs. A call that shows a message box returns only when the box is answered, so those tests
// start it through Async, while the test's own thread waits for the box, compares it, answers it
// and then collects the return value, in that order. The fixture gives each test its own device
// and the virtual clock. The rows of one table share that device, so a row that writes settings
// first clears those of the row before.
class EditorUnits : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::UseClock(kvtest::ClockMode::Virtual); }
  // Built with the fixture, so it exists before SetUp switches the clock and lasts until the test
  // body has ended.
  kvtest::TempDevice device_;
};

// ---- Message boxes ------------------------------------------------------------------------

TEST_F(EditorUnits, MessageBoxesOfEveryKind) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // A long detail text is expected to be cut to 127 characters: the case below passes 200 and must
  // find these 127 on the third line.
  const std::u16string long127(127, u'x');
  struct Case {
    const char* what;
    // Takes the box as a parameter, so a row only picks the method and its ids, and the loop can
    // build the box inside the call that shows it.
    std::function<int(CMsgBox&)> call;
    std::u16string caption, text;
    UINT icon;
    std::vector<int> buttons;
    // Serves twice: as the button the test presses and as the value the call must return for it.
    int answer;
  };
  // The ids 0, 9998 and 9999 bring up the fallbacks. The caption becomes "Error" for errors and
  // questions but "Warning" for warnings and information, and a single text becomes "System". An
  // error with detail falls back to "System" and "Error", and one with a status line to
  // "Configuration Editor" and "System". The status itself is printed in hex, so 5207 gives
  // (0x1457).
  const std::vector<Case> cases = {
      {"error", [](CMsgBox& b) { return b.ShowError(nullptr, 64, 107); }, u"Error", u"Invalid Name", MB_ICONHAND,
       {IDOK}, IDOK},
      {"error without strings", [](CMsgBox& b) { return b.ShowError(nullptr, 9999, 9998); }, u"Error", u"System",
       MB_ICONHAND, {IDOK}, IDOK},
      {"error with detail", [](CMsgBox& b) { return b.ShowErrorDetail(nullptr, 48, 104, 47); }, u"WYSAPI Error",
       u"WYSAPI_Init\nNot Found", MB_ICONHAND, {IDOK}, IDOK},
      {"error with detail without strings", [](CMsgBox& b) { return b.ShowErrorDetail(nullptr, 0, 0, 0); }, u"Error",
       u"System\nError", MB_ICONHAND, {IDOK}, IDOK},
      {"status of the service's own condition", [](CMsgBox& b) { return b.ShowErrorCode(nullptr, 48, 316, 46, 5207); },
       u"WYSAPI Error", u"GetNetworkList\nFailed\n(0x1457)", MB_ICONHAND, {IDOK}, IDOK},
      {"status without a text, equal to another string's id",
       [](CMsgBox& b) { return b.ShowErrorCode(nullptr, 0, 0, 0, 64); }, u"Error",
       u"Configuration Editor\nSystem\n(0x40)", MB_ICONHAND, {IDOK}, IDOK},
      {"error with a text", [](CMsgBox& b) { return b.ShowErrorText(nullptr, 48, 315, 46, u"(0xC0000001)"); },
       u"WYSAPI Error", u"SetScan\nFailed\n(0xC0000001)", MB_ICONHAND, {IDOK}, IDOK},
      {"error with a long text",
       [](CMsgBox& b) {
         const std::u16string t(200, u'x');
         return b.ShowErrorText(nullptr, 0, 0, 0, t.c_str());
       },
       u"Error", u"Configuration Editor\nSystem\n" + long127, MB_ICONHAND, {IDOK}, IDOK},
      {"question with an extra text", [](CMsgBox& b) { return b.AskYesNo(nullptr, 63, 62, u"Lab"); },
       u"Confirm Delete", u"Deleting Lab\nAre You Sure?", MB_ICONQUESTION, {IDYES, IDNO}, IDYES},
      {"question answered No", [](CMsgBox& b) { return b.AskYesNo(nullptr, 112, 110, nullptr); },
       u"Profile Not Complete", u"Quit Without Saving\nAre You Sure?", MB_ICONQUESTION, {IDYES, IDNO}, IDNO},
      {"question without strings", [](CMsgBox& b) { return b.AskYesNo(nullptr, 0, 0, nullptr); }, u"Error",
       u"System\nAre You Sure?", MB_ICONQUESTION, {IDYES, IDNO}, IDNO},
      {"warning", [](CMsgBox& b) { return b.ShowWarning(nullptr, 265, 264); }, u"Warning",
       u"The country selected will be supported only when the device is operating in the selected country.",
       MB_ICONEXCLAMATION, {IDOK}, IDOK},
      {"warning of 130 characters", [](CMsgBox& b) { return b.ShowWarning(nullptr, 265, 270); }, u"Warning",
       u"Configuration Editor is already running. If the \"Find WLANs\", \"Manage Profiles\" or \"Options\" dialog "
       u"is open, please close it first.",
       MB_ICONEXCLAMATION, {IDOK}, IDOK},
      {"warning without strings", [](CMsgBox& b) { return b.ShowWarning(nullptr, 0, 9999); }, u"Warning", u"System",
       MB_ICONEXCLAMATION, {IDOK}, IDOK},
      {"information", [](CMsgBox& b) { return b.ShowInfo(nullptr, 214, 287); }, u"Adapter Status",
       u"QRLT has disabled WLAN. Please contact the Administrator", MB_ICONASTERISK, {IDOK}, IDOK},
      {"information without strings", [](CMsgBox& b) { return b.ShowInfo(nullptr, 9999, 0); }, u"Warning", u"System",
       MB_ICONASTERISK, {IDOK}, IDOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to run beside the test's thread, because the call does not return before the answer. Its
    // captures by reference rely on result.get() ending the call before the row goes out of scope.
    auto result = Async([&] {
      CMsgBox box(instance);
      return c.call(box);
    });
    Box b = WaitBox();
    // Leaves the test at once, since without a box there is nothing to compare or to answer.
    ASSERT_NE(b.hwnd, nullptr);
    EXPECT_EQ(b.caption, c.caption);
    EXPECT_EQ(b.text, c.text);
    EXPECT_EQ(b.icon, c.icon);
    EXPECT_EQ(b.buttons, c.buttons);
    // Must come before result.get(), which would otherwise wait for a call that is itself waiting
    // for the button.
    EXPECT_TRUE(Answer(c.answer));
    EXPECT_EQ(result.get(), c.answer);
  }
}

// The status line of an error box is the code as a number: the service's own conditions (5206
// to 5223) have no string in the editor, and codes that equal the id of another of the
// editor's strings (the transport's 5, 6, 13, 14 and 50 are "Ad-Hoc", "None", "128-Bit WEP",
// "TKIP" and "SetProfile") never show that string.
TEST_F(EditorUnits, StatusLinesShowOnlyStatusTexts) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  struct Case {
    DWORD code;
    std::u16string line;
  };
  // The digits are upper case without leading zeros, so 13 gives (0xD) and 5290 gives (0x14AA).
  // Codes with the top bit set print as unsigned numbers, as 0xC0000001 does.
  const std::vector<Case> cases = {
      {5, u"(0x5)"},
      {6, u"(0x6)"},
      {13, u"(0xD)"},
      {14, u"(0xE)"},
      {50, u"(0x32)"},
      {220, u"(0xDC)"},
      {258, u"(0x102)"},
      {5202, u"(0x1452)"},
      {5206, u"(0x1456)"},
      {5207, u"(0x1457)"},
      {5208, u"(0x1458)"},
      {5209, u"(0x1459)"},
      {5210, u"(0x145A)"},
      {5211, u"(0x145B)"},
      {5212, u"(0x145C)"},
      {5213, u"(0x145D)"},
      {5214, u"(0x145E)"},
      {5215, u"(0x145F)"},
      {5216, u"(0x1460)"},
      {5217, u"(0x1461)"},
      {5218, u"(0x1462)"},
      {5219, u"(0x1463)"},
      {5220, u"(0x1464)"},
      {5221, u"(0x1465)"},
      {5222, u"(0x1466)"},
      {5223, u"(0x1467)"},
      {5290, u"(0x14AA)"},
      {5292, u"(0x14AC)"},
      {5293, u"(0x14AD)"},
      {0xC0000001, u"(0xC0000001)"},
      {0xC000009A, u"(0xC000009A)"},
      {0xC0010015, u"(0xC0010015)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The ids 48, 316 and 46 have strings, so the first two lines are the same for every row and
    // only the third depends on the code.
    auto result = Async([&] { return CMsgBox(instance).ShowErrorCode(nullptr, 48, 316, 46, c.code); });
    Box b = WaitBox();
    ASSERT_NE(b.hwnd, nullptr);
    EXPECT_EQ(b.text, u"GetNetworkList\nFailed\n" + c.line);
    EXPECT_TRUE(Answer(IDOK));
    EXPECT_EQ(result.get(), IDOK);
  }
}

// ---- Settings -----------------------------------------------------------------------------

const std::u16string kEditorKey = u"SOFTWARE\\Ordane Technologies, Inc.\\Configuration Editor";
// ReadDisable11a finds its value here and not under the editor's own key, so the table of settings
// has no bearing on it.
const std::u16string kVarianceKey = u"SOFTWARE\\Ordane Technologies, Inc.\\KOVANE\\Operating Variance";

TEST_F(EditorUnits, SettingsAndTheirDefaults) {
  struct Case {
    const char* what;
    // The C++ type of a value stands for its registry type: text, a DWORD or raw bytes. This lets
    // a row offer a value of the wrong type or size.
    std::vector<std::pair<std::u16string, kvtest::RegValue>> values;
    std::u16string shortCut;
    DWORD refreshTime, refreshFactor;
  };
  // The defaults are ALT-M, 4000 and 2. The short-cut holds at most five characters: "alt-q"
  // becomes ALT-Q, while "ALT-QQ" is not cut to fit but gives way to the default. A refresh factor
  // of 0 is a real setting, not a sign that the value is missing.
  const std::vector<Case> cases = {
      {"no key", {}, u"ALT-M", 4000, 2},
      {"a short-cut of five characters, upper-cased", {{u"MenuShortCut", std::u16string(u"alt-q")}}, u"ALT-Q", 4000, 2},
      {"a short-cut of six characters does not fit", {{u"MenuShortCut", std::u16string(u"ALT-QQ")}}, u"ALT-M", 4000,
       2},
      {"a short-cut that is no text", {{u"MenuShortCut", DWORD{7}}}, u"ALT-M", 4000, 2},
      {"refresh factor 0 and refresh time",
       {{u"RefreshFactor", DWORD{0}}, {u"RefreshTime", DWORD{1500}}},
       u"ALT-M",
       1500,
       0},
      {"a DWORD stored as 8 bytes", {{u"RefreshFactor", std::vector<BYTE>{5, 0, 0, 0, 0, 0, 0, 0}}}, u"ALT-M", 4000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the short-cut of one row would still be there for the next. The result is not
    // checked, because a name may not have been written yet.
    for (const auto* name : {u"MenuShortCut", u"RefreshTime", u"RefreshFactor"}) kvtest::DeleteValue(kEditorKey, name);
    for (const auto& [name, value] : c.values) ASSERT_TRUE(kvtest::SetValue(kEditorKey, name, value));
    wyconfiged::EditorSettings s = wyconfiged::ReadEditorSettings();
    EXPECT_EQ(std::u16string(s.menuShortCut), c.shortCut);
    EXPECT_EQ(s.refreshTime, c.refreshTime);
    EXPECT_EQ(s.refreshFactor, c.refreshFactor);
  }
  // "Disable11a": present and not 0 takes 5 GHz away.
  EXPECT_FALSE(wyconfiged::ReadDisable11a());
  ASSERT_TRUE(kvtest::SetDword(kVarianceKey, u"Disable11a", 1));
  EXPECT_TRUE(wyconfiged::ReadDisable11a());
  ASSERT_TRUE(kvtest::SetDword(kVarianceKey, u"Disable11a", 0));
  EXPECT_FALSE(wyconfiged::ReadDisable11a());
  // Eight bytes that begin with a 1 still read as FALSE: as with the refresh factor above, a value
  // that is not a proper DWORD counts as missing.
  ASSERT_TRUE(kvtest::SetBinary(kVarianceKey, u"Disable11a", {1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(wyconfiged::ReadDisable11a());
}

// ---- The password comparison --------------------------------------------------------------

TEST_F(EditorUnits, CompareTextStopsWhereBothEnd) {
  const std::u16string p63(63, u'p');
  struct Case {
    std::u16string a, b;
    DWORD n;
    BOOL equal;
  };
  // Equality needs more than n matching characters, as both texts must also end there or earlier.
  // "secret" and "secre" agree over n = 5, but the first goes on, so the answer is 0. "ab" with n
  // = 10 stops at the common end and gives 1. With n = 0 the answer is 0 even for identical texts.
  const std::vector<Case> cases = {
      {u"secret", u"secret", 6, 1},     {u"secret", u"secre", 5, 0},   {u"secret", u"secretx", 7, 0},
      {u"secret", u"Secret", 6, 0},     {u"", u"", 0, 0},              {u"a", u"a", 0, 0},
      {u"ab", u"ab", 10, 1},            {p63, p63, 63, 1},             {p63, p63, 64, 1},
      {p63, p63.substr(0, 62), 62, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(COptionsModel::CompareText(c.a.c_str(), c.b.c_str(), c.n), c.equal)
        << std::string(c.a.begin(), c.a.end()) << " / " << std::string(c.b.begin(), c.b.end()) << " n " << c.n;
}

// ---- The command line ---------------------------------------------------------------------

TEST_F(EditorUnits, TheCommandLineChoosesTheFirstWindow) {
  struct Case {
    std::u16string line;
    // 0 when no dialog is chosen, otherwise 1000 for MANAGE, 1001 for FIND and 1002 for OPTIONS.
    int window;
  };
  // FIND loses to a MANAGE written after it and to an OPTIONS written before it, so position does
  // not decide between the words. An unknown switch before or after a valid one turns the result
  // to 0, and so does a word without a switch. Several switch characters in a row, as in "--/-I",
  // count as one.
  const std::vector<Case> cases = {
      {u"", 0},
      {u"-I FIND", 1001},
      {u"/i manage", 1000},
      {u"-IOPTIONS", 1002},
      {u"-I MAIN", 0},
      {u"-I FIND MANAGE", 1000},
      {u"-I OPTIONS FIND", 1002},
      {u"-I MANAGE MAIN", 1000},
      {u"-I FIND -X", 0},
      {u"-X -I FIND", 0},
      {u"--/-I FIND", 1001},
      {u"FIND", 0},
      {u"-I", 0},
      {u"-i find /i options", 1001},  // the words are looked for in the first token only
      {u"-i find / i options", 0},    // a token that starts with a blank
  };
  for (const auto& c : cases) {
    // GetStartDialog writes into its argument, so it gets a copy and the row keeps the original
    // for the failure message.
    std::u16string line = c.line;
    EXPECT_EQ(GetStartDialog(line.data()), c.window) << std::string(c.line.begin(), c.line.end());
  }
  EXPECT_EQ(GetStartDialog(nullptr), 0);
  // The text is upper-cased in place and its first token ends with a terminator.
  std::u16string line = u"-i find -x";
  GetStartDialog(line.data());
  // In "-i find -x" the terminator lands on the second dash, at index 8, so the blank before it
  // stays. Going through c_str() ends the comparison there, as the string object still has its
  // full length of 10.
  EXPECT_EQ(std::u16string(line.c_str()), u"-I FIND ");
}

// ---- WEP keys from a pass phrase ----------------------------------------------------------

std::vector<std::string> EditorKeys(CWepKeyGen& gen, const std::u16string& phrase, DWORD* result = nullptr) {
  char k[4][33];
  // The fill shows what the generator wrote: a buffer it leaves alone reads back as 33 times Z,
  // the 32 characters of a key and the place of its terminator.
  std::memset(k, 'Z', sizeof k);
  char* keys[4] = {k[0], k[1], k[2], k[3]};
  const DWORD r = gen.GenerateKeys(phrase.c_str(), keys, 32);
  if (result) *result = r;
  std::vector<std::string> out;
  // The length is bounded by the buffer, since an untouched one holds no terminator.
  for (auto& key : k) out.push_back(std::string(key, strnlen(key, sizeof key)));
  return out;
}

TEST_F(EditorUnits, WepKeysFromAPassPhrase) {
  {
    CWepKeyGen gen;
    auto keys = EditorKeys(gen, u"abcd");
    ASSERT_EQ(keys.size(), 4u);
    // The compared part of a key is 26 hex digits, which make 13 bytes or 104 bits. The generator
    // fills 32 characters, and the ones after the 26th are only counted.
    const char* expected[] = {"804DB11F3425157F48185C80A1", "B64848923BD40AE9BF155AC307",
                              "CF766EF035806A941DA57B0041", "A51735FE16357FB8890AAD2314"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(keys[i].size(), 32u);
      EXPECT_EQ(keys[i].substr(0, 26), expected[i]);
    }
  }
  {
    CWepKeyGen gen;
    EXPECT_EQ(EditorKeys(gen, u"hello")[0].substr(0, 26), "D1CE6A2462E3D5AD96B63B1E14");
  }
  // Phrases of 3, 33 and 0 characters are refused, while the next test has phrases of 4 and of 32
  // characters that are accepted.
  for (const std::u16string& bad : {std::u16string(u"abc"), std::u16string(33, u'a'), std::u16string()}) {
    CWepKeyGen gen;
    DWORD r = 0;
    auto keys = EditorKeys(gen, bad, &r);
    EXPECT_EQ(r, 4096u);
    EXPECT_EQ(keys[0], std::string(33, 'Z')) << "nothing written";
  }
  // A second generation on one object goes on along the chain.
  CWepKeyGen gen;
  // The object carries state from call to call, so the same phrase gives other keys the second
  // time. Checks against fixed keys therefore need a new generator for each phrase.
  auto first = EditorKeys(gen, u"abcd");
  auto second = EditorKeys(gen, u"abcd");
  EXPECT_NE(first, second);
  CWepKeyGen fresh;
  EXPECT_EQ(EditorKeys(fresh, u"abcd"), first);
}

// Takes the public API as the reference: both generators must give the same four keys for each
// phrase.
TEST_F(EditorUnits, WepKeysAreThePublicApisKeys) {
  HMODULE publicApi = LoadLibraryW(u"KovanePublicAPI.DLL");
  ASSERT_NE(publicApi, nullptr);
  using Generate = DWORD (*)(DWORD, LPCWSTR, LPCWSTR, LPWSTR);
  // GetProcAddress returns an untyped pointer, so Generate has to match the export's parameters;
  // the compiler cannot check the cast.
  auto generate = reinterpret_cast<Generate>(GetProcAddress(publicApi, "PassPhraseGenerateKey"));
  ASSERT_NE(generate, nullptr);
  // Covers both ends of the accepted length, 4 and 32, and letters beyond ASCII but below U+0100,
  // where the result depends on how characters become bytes.
  const std::vector<std::u16string> phrases = {u"four",
                                               u"fiveC",
                                               u"sixteen chars ok",
                                               std::u16string(31, u'k'),
                                               u"thirty-two characters long here!",
                                               u"Gr\u00FC\u00DFe aus K\u00F6ln",
                                               u"\u00C6\u00D8\u00C5\u00E6\u00F8\u00E5\u00A9\u00AE"};
  for (const auto& phrase : phrases) {
    SCOPED_TRACE(std::string(phrase.begin(), phrase.end()));
    CWepKeyGen gen;
    auto keys = EditorKeys(gen, phrase);
    // Four keys of 26 digits lie one after another, each with its terminator, so key k starts at
    // 27 * k and key 2 at 54.
    WCHAR out[4 * 27] = {};
    generate(3, u"", phrase.c_str(), out);
    for (int k = 0; k < 4; ++k) {
      std::u16string theirs(out + 27 * k);
      ASSERT_EQ(theirs.size(), 26u);
      EXPECT_EQ(keys[k].substr(0, 26), std::string(theirs.begin(), theirs.end())) << "key " << k;
    }
  }
  // Comes after the last call through generate, which points into the library.
  FreeLibrary(publicApi);
}

// ---- Without the core service -------------------------------------------------------------

// No core service: the services API refuses to load; the editor says so and ends with 0.
TEST_F(EditorUnits, WithoutTheCoreServiceTheStartEndsWithABox) {
  // No service is started before the run, so it stops at its error box. Join waits for the run to
  // end and therefore has to follow the answer.
  EditorRun run;
  Box b = WaitBox();
  EXPECT_EQ(b.caption, u"Error");
  EXPECT_EQ(b.text, u"WYSAPI Error\nNot Found");
  EXPECT_EQ(b.icon, UINT(MB_ICONHAND));
  EXPECT_TRUE(Answer(IDOK));
  EXPECT_EQ(run.Join(), 0);
  EXPECT_EQ(kvwin::FindTopLevel(u"Config Editor"), nullptr);
}

}  // namespace
