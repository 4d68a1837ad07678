// CertKeeper across processes: the crypto-UI value before, during and after a run (also one
// that was killed), a second start of a mode, and the modes that exclude each other.
#include <cstring>

#include "ck_fixture.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/handles.h"
#include "plat/registry.h"

namespace {

using namespace cktest;

// A registry value as stored: absent, or its type and bytes.
struct Value {
  // The defaults describe an absent value. Equality includes type and bytes, so an empty value
  // differs from an absent one, and a lost terminator counts as a change.
  bool present = false;
  DWORD type = 0;
  std::vector<BYTE> bytes;
  bool operator==(const Value&) const = default;
};
// Bytes are printed as numbers, so a terminator shows up as two zeros at the end.
std::ostream& operator<<(std::ostream& o, const Value& v) {
  if (!v.present) return o << "(absent)";
  o << "type " << v.type << " bytes " << v.bytes.size() << ":";
  for (BYTE b : v.bytes) o << " " << int(b);
  return o;
}

// Returns an absent value for a missing key or name, and also when the read fails, as it does for
// data longer than 1024 bytes.
Value Read(const char16_t* key, const char16_t* name) {
  Value v;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return v;
  BYTE bytes[1024];
  DWORD size = sizeof bytes;
  if (RegQueryValueExW(h, name, nullptr, &v.type, bytes, &size) == ERROR_SUCCESS) {
    v.present = true;
    v.bytes.assign(bytes, bytes + size);
  }
  RegCloseKey(h);
  return v;
}

// Builds the bytes as the registry would hold them, two per character: "cryptui.dll" gives 22
// bytes, or 24 with its terminator. c_str() guarantees the two zero bytes that are read past the
// text.
Value Text(const std::u16string& text, bool terminated) {
  Value v{true, REG_SZ, {}};
  const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
  v.bytes.assign(p, p + text.size() * 2 + (terminated ? 2 : 0));
  return v;
}

// Writing an absent value deletes it, so each case can set its starting state whatever the one
// before left behind.
void Write(const Value& v) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, CK_CRYPTO_UI_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  if (v.present)
    RegSetValueExW(h, CK_CRYPTO_UI_VALUE, 0, v.type, v.bytes.data(), static_cast<DWORD>(v.bytes.size()));
  else
    RegDeleteValueW(h, CK_CRYPTO_UI_VALUE);
  RegCloseKey(h);
}

Value CryptoUi() { return Read(CK_CRYPTO_UI_KEY, CK_CRYPTO_UI_VALUE); }
// The copy lies under CertKeeper's own key, so it outlives a run that is killed.
Value Copy() { return Read(CK_OWN_KEY, CK_CRYPTO_UI_COPY_VALUE); }

class ProcessTest : public CertKeeperTest {};

TEST_F(ProcessTest, TheCryptoUiValueIsAwayDuringARunAndBackExactlyAfterIt) {
  const Value absent;
  const struct {
    const char* what;
    Value before;
  } cases[] = {
      {"with its terminator", Text(u"cryptui.dll", true)},
      {"without a terminator", Text(u"cryptui.dll", false)},
      {"empty", Text(u"", false)},
      {"absent", absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.before);
    {
      Program program(u"-I cert");
      HWND main = WaitForWindow(u"Certificate Manager");
      ASSERT_NE(main, nullptr);
      EXPECT_EQ(CryptoUi(), absent) << "during the run";
      // With no value to begin with there must be no copy either, or the end of the run would have
      // something to put back.
      EXPECT_EQ(Copy().present, c.before.present) << "kept in CertKeeper's own key meanwhile";
      PostMessageW(main, WM_CLOSE, 0, 0);
      ASSERT_TRUE(program.WaitEnded());
    }
    EXPECT_EQ(CryptoUi(), c.before) << "after the run";
    EXPECT_FALSE(Copy().present);
  }
}

TEST_F(ProcessTest, ARunThatWasKilledIsRepairedAtTheNextStart) {
  const Value before = Text(u"cryptui.dll", true);
  const Value absent;
  const struct {
    const char* what;
    Value setSince;  // the value set again after the kill (absent: not set)
    Value after;
  } cases[] = {
      {"put back from the copy", absent, before},
      {"a value set since stays", Text(u"newer.dll", true), Text(u"newer.dll", true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(before);
    // A separate process, since it is about to be killed and the test must survive that.
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(StartCertKeeperProcess(u"I PAC", &pi));
    ASSERT_NE(WaitForDeviceWindow(pi.dwProcessId, u"PAC Manager"), nullptr);
    EXPECT_EQ(CryptoUi(), absent);
    EXPECT_TRUE(Copy().present);
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
    WaitProcess(pi.hProcess);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(CryptoUi(), absent) << "a killed run puts nothing back";
    // In the first case this deletes a value that is already gone, so the copy alone decides what
    // comes back.
    Write(c.setSince);
    // The next start, even one that ends at once (a wrong password in mode 4), repairs it.
    ASSERT_TRUE(SetAccessPassword(u"pin"));
    {
      Program program(u"/GUIIMPORT P wrong");
      ASSERT_TRUE(program.WaitEnded());
    }
    // Removed again so that the next pass starts its PAC Manager without a password.
    ASSERT_TRUE(SetAccessPassword(u""));
    // Either way the copy is gone afterwards, but it is written back only if no value is there:
    // newer.dll is not replaced by cryptui.dll.
    EXPECT_EQ(CryptoUi(), c.after);
    EXPECT_FALSE(Copy().present);
  }
}

TEST_F(ProcessTest, TwoRunsAtOnceLeaveTheValueAsItWas) {
  const Value before = Text(u"cryptui.dll", true);
  Write(before);
  Program certs(u"-I cert");
  HWND first = WaitForWindow(u"Certificate Manager");
  ASSERT_NE(first, nullptr);
  // A PAC Manager in another process while the Certificate Manager has the value away.
  PROCESS_INFORMATION pi{};
  // This process starts while the value is already absent. It must not take that for the original
  // state and remove the value when it ends last.
  ASSERT_TRUE(StartCertKeeperProcess(u"I PAC", &pi));
  HWND second = WaitForDeviceWindow(pi.dwProcessId, u"PAC Manager");
  ASSERT_NE(second, nullptr) << "modes 1 and 2 run together";
  EXPECT_FALSE(CryptoUi().present);
  // The first ends: the value is back; the second ends and leaves it.
  PostMessageW(first, WM_CLOSE, 0, 0);
  ASSERT_TRUE(certs.WaitEnded());
  // The value returns with the first to end, although the PAC Manager is still running.
  EXPECT_EQ(CryptoUi(), before);
  PostMessageW(second, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitProcess(pi.hProcess), 0);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(CryptoUi(), before);
  EXPECT_FALSE(Copy().present);
}

TEST_F(ProcessTest, ASecondStartBringsTheFirstToTheFront) {
  EditorStandIn other;
  ASSERT_TRUE(other.Start({"Manage Profiles"}));
  Program program(u"-I cert");
  HWND main = WaitForWindow(u"Certificate Manager");
  ASSERT_NE(main, nullptr);
  // Another program's window is put in front first; otherwise the Certificate Manager might be in
  // front already and the final check would prove nothing.
  SetForegroundWindow(other.Window(u"Manage Profiles"));
  ASSERT_EQ(GetForegroundWindow(), other.Window(u"Manage Profiles"));
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(StartCertKeeperProcess(u"-I cert", &pi));
  // The second start has to end by itself before the foreground window is checked, as bringing the
  // first forward is its work.
  EXPECT_EQ(WaitProcess(pi.hProcess), 0);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(GetForegroundWindow(), main);
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(program.WaitEnded());
}

TEST_F(ProcessTest, ModesThatExcludeEachOtherSaySoAndEnd) {
  const struct {
    const char16_t* running;
    const char16_t* runningTitle;
    const char16_t* started;
    const char16_t* text;
  } cases[] = {
      {u"-I cert", u"Certificate Manager", u"X", u"Cannot run: Security Manager.\nCertificate Manager is running."},
      {u"X", u"Security Manager", u"I PAC", u"Cannot run: PAC Manager.\nSecurity Manager is running."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.started));
    Program program(c.running);
    HWND main = WaitForWindow(c.runningTitle);
    ASSERT_NE(main, nullptr);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(StartCertKeeperProcess(c.started, &pi));
    HWND box = WaitForDeviceWindow(pi.dwProcessId, u"Warning");
    ASSERT_NE(box, nullptr);
    // The message is a child control of the box, so it is searched for among the texts of its
    // children.
    const auto texts = ChildTexts(box);
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.text), texts.end());
    // The box belongs to the other process; posting the command of its OK button answers it from
    // here. The refused start still ends with exit code 0.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitProcess(pi.hProcess), 0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(program.WaitEnded());
  }
}

}  // namespace
