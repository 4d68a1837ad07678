// The kit's log and trace as the registry switches them: log lines in the shared log, trace
// records in "wysDebug.txt" (owner-only, appended to), the missing-PMK watch, and no secret
// in either for a whole PEAP and a whole pre-shared-key connection.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "kit_glue_fixture.h"
#include "kvtest/registry.h"
#include "plat/ackit_test.h"
#include "plat/air_crypto.h"
#include "plat/device.h"
#include "wysrv/connection_manager.h"
#include "wysrv/kit_glue.h"
#include "wysrv/kit_trace.h"

namespace {

using namespace plat::air;
using kitglue::AliceProfile;
using kitglue::GlueAir;
using kitglue::SetText;

constexpr char16_t kLogKey[] = u"Software\\Ordane Technologies, Inc.\\Kovane\\Log";
constexpr const char* kPassphrase = "Pass-Phrase-77";

std::filesystem::path TraceFile() { return plat::DeviceRoot() / "fs" / "wysDebug.txt"; }

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The categories of the trace lines in the file; every line checked against the format.
std::set<unsigned> TraceCategories(const std::string& text) {
  static const std::regex line(R"(#(\d+) (\d\d):(\d\d):(\d\d):(\d+) (\d+) ([^\n:]+):(\d+)\n \((\d+)\) ([^\n]*)\n)");
  std::set<unsigned> out;
  size_t matched = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    out.insert(unsigned(std::stoul((*it)[6])));
    matched += size_t(it->length());
  }
  EXPECT_EQ(matched, text.size()) << "every byte of the file is a trace line";
  return out;
}

// "CORP" (802.1X, the server "radius") and "NET" (WPA2 with a pass phrase).
AirState Networks() {
  AirState air = kitglue::Corp();
  AccessPoint psk = airtest::Ap("02:00:00:00:00:01", "NET", Security::Wpa2Psk);
  psk.passphrase = kPassphrase;
  psk.dhcp.enabled = false;
  air.accessPoints.push_back(psk);
  return air;
}

WYS_Profile PskProfile() {
  WYS_Profile p = AliceProfile(WYS_AUTH_NONE);
  SetText(p.pszSSID, u"NET");
  p.dwSecurityMode = WYS_SECURITY_WPA2_PSK;
  p.dwEncryption = WYS_ENCRYPTION_AES;
  SetText(p.pszPassphrase, u"Pass-Phrase-77");
  return p;
}

class KitTrace : public GlueAir {
 protected:
  void SetUp() override {
    GlueAir::SetUp();
    std::error_code ec;
    std::filesystem::remove(TraceFile(), ec);
  }
  void TearDown() override {
    if (service_) KitTraceOff(service_->ctx());
    CmState().MissingPMKDetectEnabled = 0;
    GlueAir::TearDown();
  }
  void Switch(DWORD levels, DWORD categories) {
    ASSERT_TRUE(kvtest::SetDword(kLogKey, u"MDCLogTrace", levels));
    ASSERT_TRUE(kvtest::SetDword(kLogKey, u"MDCDebugTrace", categories));
  }
  void ConnectPsk() {
    Connect(PskProfile(), "NET", 9, 3);
    ASSERT_TRUE(WaitFor([&] { return Authenticated() && StationAuthorized(); }, 5000));
  }
  bool SawText(const std::u16string& text) {
    for (auto& t : service_->Texts())
      if (t == text) return true;
    return false;
  }
  bool LogHas(const std::u16string& text) {
    for (auto& line : service_->SharedLog())
      if (line.find(text) != std::u16string::npos) return true;
    return false;
  }
};

constexpr DWORD Category(DWORD c) { return 1u << (c - 1); }

// Levels ERR and WRN and the state and token categories: the file is created owner-only and
// holds lines of exactly those categories (the EAP category, off, has none), and the kit's
// error lines reach the shared log.
TEST_F(KitTrace, EachSwitchedCategoryInTheFileAndLogLinesInTheSharedLog) {
  Bring(Networks());
  Switch(3, Category(AC_DBG_STATE) | Category(AC_DBG_TOKEN));
  KitTraceOn(service_->ctx());
  EXPECT_TRUE(KitTraceFileOpen());
  ASSERT_EQ(plat::kit::test::Inject(GetKitPort(nullptr)->PortHandle, plat::kit::test::Fault::MissingPmk), AC_OK);
  Connect(AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2), "CORP", 8, 3);
  ASSERT_TRUE(WaitFor([&] { return LogHas(u"Missing 802.11i PMK"); }));
  EXPECT_EQ(Reasons(), std::vector<DWORD>{}) << "the watch is off";
  const std::string text = ReadFile(TraceFile());
  EXPECT_EQ(TraceCategories(text), (std::set<unsigned>{AC_DBG_STATE, AC_DBG_TOKEN}));
  EXPECT_NE(text.find("PASSWORD"), std::string::npos) << "the token requests are named";
  struct stat st {};
  ASSERT_EQ(stat(TraceFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Trace off: the file is closed and grows no more.
  KitTraceOff(service_->ctx());
  EXPECT_FALSE(KitTraceFileOpen());
  const size_t size = ReadFile(TraceFile()).size();
  StopKitAuth(service_->ctx());
  ASSERT_TRUE(WaitFor([&] { return !card_->associated() || SawText(u"State: Stopped."); }));
  EXPECT_EQ(ReadFile(TraceFile()).size(), size);
}

TEST_F(KitTrace, DebugCategoriesAloneWriteNoFile) {
  Bring(Networks());
  Switch(0, 0x3FFFF);
  KitTraceOn(service_->ctx());
  EXPECT_FALSE(KitTraceFileOpen());
  ConnectPsk();
  EXPECT_FALSE(std::filesystem::exists(TraceFile()));
}

// A second trace-on keeps what the file holds and appends.
TEST_F(KitTrace, TraceOnAgainAppends) {
  Bring(Networks());
  Switch(1, Category(AC_DBG_STATE));
  KitTraceOn(service_->ctx());
  ConnectPsk();
  const std::string first = ReadFile(TraceFile());
  ASSERT_FALSE(first.empty());
  KitTraceOn(service_->ctx());
  StopKitAuth(service_->ctx());
  ASSERT_TRUE(WaitFor([&] { return ReadFile(TraceFile()).size() > first.size(); }));
  const std::string both = ReadFile(TraceFile());
  EXPECT_EQ(both.substr(0, first.size()), first);
  TraceCategories(both);
}

// With the missing-PMK watch on, trace-off keeps the error log: the kit's report still
// posts reason 6 and its line still reaches the shared log.
TEST_F(KitTrace, TraceOffKeepsTheMissingPmkWatch) {
  Bring(Networks());
  CmState().MissingPMKDetectEnabled = 1;
  Switch(0xF, 0x3FFFF);
  KitTraceOn(service_->ctx());
  KitTraceOff(service_->ctx());
  ASSERT_EQ(plat::kit::test::Inject(GetKitPort(nullptr)->PortHandle, plat::kit::test::Fault::MissingPmk), AC_OK);
  Connect(PskProfile(), "NET", 9, 3);
  // The kit's thread posts the reason first and the log line after it.
  ASSERT_TRUE(WaitFor([&] { return SawEvent(WYS_EVENT_NOT_AUTH, CM_NOT_AUTH_MISSING_PMK); }));
  EXPECT_TRUE(WaitFor([&] { return LogHas(u"Missing 802.11i PMK"); }));

  // Only the first 19 characters count.
  events_.clear();
  AegisLogCallback("Missing 802.11i PMKSA for the access point");
  AegisLogCallback("Missing 802.11i PM");
  AegisLogCallback("missing 802.11i PMK");
  Step();
  EXPECT_EQ(Reasons(), std::vector<DWORD>{CM_NOT_AUTH_MISSING_PMK});
}

// Everything switched on, a whole PEAP and a whole pre-shared-key connection: neither the
// trace file nor the shared log (nor any status text) holds the password, the pass phrase or
// the key derived from it.
TEST_F(KitTrace, NoSecretInTheTraceFileOrTheSharedLog) {
  Bring(Networks());
  Switch(0xF, 0x3FFFF);
  KitTraceOn(service_->ctx());
  WYS_Profile peap = AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2);
  Connect(peap, "CORP", 8, 3);
  ASSERT_TRUE(WaitFor([&] { return Authenticated() && StationAuthorized(); }, 5000));
  Leave(Networks());
  ConnectPsk();

  uint8_t psk[32];
  ASSERT_TRUE(PassphraseToPmk(kPassphrase, "NET", psk));
  std::string pskHex, pskHexUpper;
  for (uint8_t b : psk) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    pskHex += two;
    std::snprintf(two, sizeof two, "%02X", b);
    pskHexUpper += two;
  }
  const std::string pskBytes(reinterpret_cast<const char*>(psk), 32);
  const std::string file = ReadFile(TraceFile());
  ASSERT_GT(file.size(), 1000u) << "the connections were traced";
  for (const std::string& secret :
       {std::string("Secret-1"), std::string(kPassphrase), pskHex, pskHexUpper, pskBytes.substr(0, 8)}) {
    SCOPED_TRACE(secret.size());
    EXPECT_EQ(file.find(secret), std::string::npos);
  }
  std::vector<std::u16string> lines = service_->SharedLog();
  ASSERT_GT(lines.size(), 5u);
  for (const auto& t : service_->Texts()) lines.push_back(t);
  for (const std::u16string& secret :
       {std::u16string(u"Secret-1"), std::u16string(u"Pass-Phrase-77"), std::u16string(pskHex.begin(), pskHex.end()),
        std::u16string(pskHexUpper.begin(), pskHexUpper.end())})
    for (const auto& line : lines) EXPECT_EQ(line.find(secret), std::u16string::npos);
}

}  // namespace
