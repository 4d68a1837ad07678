// ADD_PAC and IMPORT_PAC_FILE against the real core service and the PAC store PacVault in a
// services host: the PACs land in the store with the store's type numbers and lifetime. The
// PAC-store client opens "PSS1:" once per process, so the whole story is one test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KovanePublicAPI.h"
#include "cm/pss_client.h"
#include "host_fixture.h"
#include "kapi/errors.h"
#include "kapi/frame.h"
#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "pac_file_gen.h"
#include "pacvault/pss_service.h"

namespace {

using namespace pvtest;

std::string Text(const BYTE* p, DWORD n) { return std::string(reinterpret_cast<const char*>(p), n); }

KAPI_PAC_1 PublicPac(DWORD type, const std::string& aid, const std::string& iid, DWORD expiry, BYTE keyByte) {
  KAPI_PAC_1 p{};
  p.dwVersion = 1;
  p.dwType = KAPI_PAC_TYPE;
  p.PacType = KAPI_TYPE_OF_PAC(type);
  std::memcpy(p.AID, aid.data(), aid.size());
  p.dwAIDlen = DWORD(aid.size());
  std::memcpy(p.IID, iid.data(), iid.size());
  p.dwIIDlen = DWORD(iid.size());
  std::memcpy(p.AIDInfo, "Kovane server", 13);
  p.dwFriendLen = 13;
  p.dwPACExpirationTime = expiry;
  std::memset(p.PacOpaque, 0xA7, 90);
  p.dwPACOpaqueLen = 90;
  std::memset(p.PacKey, keyByte, 32);
  p.dwPACKeyLen = 32;
  return p;
}

KAPI_PACFile_1 PacFile(const char16_t* path, const char16_t* password, DWORD overwrite) {
  KAPI_PACFile_1 f{};
  f.dwVersion = 1;
  f.dwType = KAPI_PAC_FILE_TYPE;
  std::memcpy(f.pszPacFilePath, path, std::char_traits<char16_t>::length(path) * 2);
  std::memcpy(f.pszPacFilePassword, password, std::char_traits<char16_t>::length(password) * 2);
  f.dwOverwrite = overwrite;
  return f;
}

PSS_PacDescriptor Key(const std::string& aid, const std::string& iid) {
  PSS_PacDescriptor d{};
  std::memcpy(d.AID, aid.data(), aid.size());
  d.dwAIDlen = DWORD(aid.size());
  std::memcpy(d.IID, iid.data(), iid.size());
  d.dwIIDlen = DWORD(iid.size());
  return d;
}

// The identities of every stored PAC, in the store's order.
std::vector<std::string> Directory() {
  std::vector<std::string> out;
  DWORD slot = 0;
  if (PssOpenDirectory(PSS_SORT_BY_AID, &slot) != 0) return out;
  PSS_PacDescriptor d;
  while (PssNextDirectoryEntry(slot, &d) == 0) out.push_back(Text(d.AID, d.dwAIDlen) + "/" + Text(d.IID, d.dwIIDlen));
  return out;
}

class PacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kapi::ForgetAllSessions(true);
    std::string error;
    wystest::HostOptions options;
    options.radio = false;
    options.pacStore = false;  // PacVault answers "PSS1:" from the services host below
    ASSERT_TRUE(device_host.Start(options, &error)) << error;
    kvtest::ModuleEntry entry;
    entry.key = PSS_SERVICE_KEY;
    entry.dll = u"PacVault.dll";
    entry.prefix = u"PSS";
    kvtest::HostOptions services;
    services.role = plat::devices::HostRole::Services;
    services.entries = {entry};
    ASSERT_TRUE(services_host.Start(services, &error)) << error;
  }
  void TearDown() override {
    kapi::ForgetAllSessions(true);
    EXPECT_TRUE(services_host.Stop()) << services_host.Log();
    EXPECT_TRUE(device_host.Stop()) << device_host.HostLog();
  }

  DWORD Run(DWORD id, void* in, DWORD inLength) {
    if (CommandKovaneAPI(session, id, in, inLength, nullptr, 0, nullptr) == KAPI_SUCCESS) return 0;
    char16_t text[KAPI_ERROR_TEXT_LEN / 2] = {};
    CommandKovaneAPI(session, ERROR_INFO_GET_LAST_ERROR, nullptr, 0, text, sizeof text, nullptr);
    for (DWORD i = 1; i < kapi::kErrorTextCount; ++i)
      if (std::u16string(text) == kapi::ErrorText(i)) return i;
    return 0xFFFF;
  }
  DWORD Lock(DWORD op) {
    KAPI_AccessControl_2 r{};
    r.dwVersion = 2;
    r.dwType = KAPI_ACCESS_CONTROL_TYPE;
    r.dwLockOp = KAPI_LOCK_OPERATION(op);
    std::memcpy(r.pszPassword, u"pin", 6);
    return Run(KOVANE_ACCESS_CONTROL_ALL, &r, sizeof r);
  }

  kvtest::TempDevice device;
  wystest::DeviceHost device_host;
  kvtest::Host services_host;
  DWORD session = 0;
};

TEST_F(PacTest, AddedAndImportedPacsLandInPacVault) {
  ASSERT_EQ(OpenKovaneAPI(&session, COMMAND_MODE, u"pac test"), DWORD(KAPI_SUCCESS));
  // The store answers once it has loaded; until then the API reports it not ready.
  const KAPI_PAC_1 tunnel = PublicPac(KAPI_PAC_TYPE_TUNNEL, "aid-tunnel", "alice@example.net", 0x7FFF0102, 0x11);
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    KAPI_PAC_1 copy = tunnel;
    const DWORD index = Run(ADD_PAC, &copy, sizeof copy);
    EXPECT_TRUE(index == 0 || index == 42) << index;  // 42: "PS Not Ready."
    return index == 0;
  }));

  // Added PACs carry the store's type numbers and the lifetime as a big-endian expiry.
  KAPI_PAC_1 machine = PublicPac(KAPI_PAC_TYPE_MACHINE, "aid-machine", "host/device7", 0, 0x22);
  ASSERT_EQ(Run(ADD_PAC, &machine, sizeof machine), 0u);
  struct {
    const char* aid;
    const char* iid;
    DWORD type;
    BYTE lifetime[8];
    BYTE key;
  } stored[] = {
      {"aid-tunnel", "alice@example.net", PSS_PAC_TYPE_TUNNEL, {0, 0, 0, 0, 0x7F, 0xFF, 0x01, 0x02}, 0x11},
      {"aid-machine", "host/device7", PSS_PAC_TYPE_MACHINE, {0, 0, 0, 0, 0, 0, 0, 0}, 0x22},
  };
  for (const auto& s : stored) {
    SCOPED_TRACE(s.aid);
    const PSS_PacDescriptor key = Key(s.aid, s.iid);
    PSS_Pac back{};
    ASSERT_EQ(PssReadPac(&key, &back), 0u);
    EXPECT_EQ(back.PacType, s.type);
    EXPECT_EQ(std::memcmp(back.PacLifetime, s.lifetime, 8), 0);
    EXPECT_EQ(Text(back.AIDInfo, back.dwFriendLen), "Kovane server");
    EXPECT_EQ(back.dwPACOpaqueLen, 90u);
    ASSERT_EQ(back.dwPACKeyLen, 32u);
    EXPECT_EQ(back.PacKey[31], s.key);
  }

  // Refusals: a type the public API does not define, identities the client refuses, and any
  // add while the options are locked.
  struct {
    const char* what;
    KAPI_PAC_1 pac;
    DWORD index;
  } refused[] = {
      {"type 2", PublicPac(2, "aid-x", "x", 0, 1), 51},
      {"empty A-ID", PublicPac(0, "", "x", 0, 1), 51},
      {"A-ID of 32 bytes", PublicPac(0, std::string(32, 'a'), "x", 0, 1), 51},
  };
  for (auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Run(ADD_PAC, &r.pac, sizeof r.pac), r.index);
  }
  ASSERT_EQ(Lock(LOCK), 0u);
  KAPI_PAC_1 locked = PublicPac(0, "aid-locked", "x", 0, 1);
  EXPECT_EQ(Run(ADD_PAC, &locked, sizeof locked), 32u);

  // Imports (no lock test): the store's PAC files, sealed by its test generator.
  PacFields fields;
  ASSERT_TRUE(WriteDeviceFile(u"\\Temp\\default.pac", SealPacFile(PacTlv(fields))));
  PacFields other;
  other.aid = FromText("kovane-aid-0002");
  other.pacType = 2;
  ASSERT_TRUE(WriteDeviceFile(u"\\Temp\\user.pac", SealPacFile(PacTlv(other), UserPassword("open sesame"))));
  ASSERT_TRUE(WriteDeviceFile(u"\\Temp\\junk.pac", Bytes(80, 0x01)));
  struct {
    const char* what;
    const char16_t* path;
    const char16_t* password;
    DWORD overwrite;
    DWORD index;
  } imports[] = {
      {"a file under the store's password", u"\\Temp\\default.pac", u"", 0, 0},
      {"the same PAC again", u"\\Temp\\default.pac", u"", 0, 61},
      {"the same PAC, replacing", u"\\Temp\\default.pac", u"", 1, 0},
      {"a user's file without its password", u"\\Temp\\user.pac", u"", 0, 62},
      {"a user's file with a wrong password", u"\\Temp\\user.pac", u"guess", 0, 62},
      {"a user's file with its password", u"\\Temp\\user.pac", u"open sesame", 0, 0},
      {"no PAC file", u"\\Temp\\junk.pac", u"", 0, 63},
      {"no such file", u"\\Temp\\missing.pac", u"", 0, 46},
  };
  for (const auto& c : imports) {
    SCOPED_TRACE(c.what);
    KAPI_PACFile_1 f = PacFile(c.path, c.password, c.overwrite);
    EXPECT_EQ(Run(IMPORT_PAC_FILE, &f, sizeof f), c.index);
  }
  // A path that fills its field without a terminator is refused before the store sees it.
  KAPI_PACFile_1 unterminated = PacFile(u"", u"", 0);
  for (auto& unit : unterminated.pszPacFilePath) unit = u'a';
  EXPECT_EQ(Run(IMPORT_PAC_FILE, &unterminated, sizeof unterminated), 28u);

  // Imported PACs keep the file's PAC-Type (the store's numbering) and no lifetime.
  for (const auto& [aid, type] : {std::pair{"kovane-aid-0001", 1u}, std::pair{"kovane-aid-0002", 2u}}) {
    SCOPED_TRACE(aid);
    const PSS_PacDescriptor key = Key(aid, "alice@example.net");
    PSS_Pac back{};
    ASSERT_EQ(PssReadPac(&key, &back), 0u);
    EXPECT_EQ(back.PacType, type);
    EXPECT_EQ(std::memcmp(back.PacLifetime, "\0\0\0\0\0\0\0\0", 8), 0);
  }
  EXPECT_EQ(Directory(),
            (std::vector<std::string>{"aid-tunnel/alice@example.net", "aid-machine/host/device7",
                                      "kovane-aid-0001/alice@example.net", "kovane-aid-0002/alice@example.net"}));
  ASSERT_EQ(Lock(UNLOCK), 0u);
  EXPECT_EQ(CloseKovaneAPI(session), DWORD(KAPI_SUCCESS));
}

}  // namespace
