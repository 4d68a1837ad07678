// The certificate library's PAC-store client against PacVault in a real services host: the
// client's whole life in one process (it opens the store once per process), with PAC files
// from the store's test generator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cm/pss_client.h"
#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "pac_file_gen.h"
#include "pacvault/pss_service.h"
#include "plat/devices.h"

namespace {

using namespace pvtest;

// Drives the PAC-store client through one long test, with helpers that build a PAC, cut its
// descriptor out and list the directory as text. The test starts before a services host exists,
// then adds, sorts, reads, imports, deletes, fills the store and restarts the host. Its steps
// share one store and one client, so they rely on what earlier ones left: the PAC imported from
// default.pac is read again after the restart, then deleted to make room for the last add. Moving
// or dropping a step can change the directory lists that later steps expect.
PSS_Pac MakePac(const std::string& aid, const std::string& iid, BYTE keyByte) {
  PSS_Pac p{};
  p.PacType = PSS_PAC_TYPE_TUNNEL;
  std::memcpy(p.AID, aid.data(), aid.size());
  p.dwAIDlen = DWORD(aid.size());
  std::memcpy(p.IID, iid.data(), iid.size());
  p.dwIIDlen = DWORD(iid.size());
  std::memcpy(p.AIDInfo, "Kovane server", 13);
  p.dwFriendLen = 13;
  std::memset(p.PacLifetime, 0x33, sizeof p.PacLifetime);
  std::memset(p.PacOpaque, 0xA7, 80);
  p.dwPACOpaqueLen = 80;
  std::memset(p.PacKey, keyByte, 32);
  p.dwPACKeyLen = 32;
  return p;
}

// Overloads the generator's DescriptorOf, which takes a PSS_PacRecord; here the descriptor is cut
// out of a PSS_Pac at that type's own offset.
PSS_PacDescriptor DescriptorOf(const PSS_Pac& p) {
  PSS_PacDescriptor d{};
  std::memcpy(&d, reinterpret_cast<const BYTE*>(&p) + PSS_PAC_DESCRIPTOR_OFFSET, sizeof d);
  return d;
}

std::string Text(const BYTE* p, DWORD n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Gives the entries as "A-ID/I-ID" in the order the client returns them. A failed open and an
// empty store both give an empty list, so callers tell them apart by answer. The loop ends at the
// first entry call that does not return 0, and that code is not passed on.
std::vector<std::string> Directory(DWORD mode, DWORD* answer) {
  std::vector<std::string> out;
  DWORD slot = 0;
  *answer = PssOpenDirectory(mode, &slot);
  if (*answer != 0) return out;
  PSS_PacDescriptor d;
  while (PssNextDirectoryEntry(slot, &d) == 0) out.push_back(Text(d.AID, d.dwAIDlen) + "/" + Text(d.IID, d.dwIIDlen));
  return out;
}

TEST(PssClientWithPacVault, AddDirectoryReadDeleteImportAndEachRefusal) {
  kvtest::TempDevice device;
  // This early refusal must not stick: the same process opens the store successfully further down.
  EXPECT_EQ(PssOpenStore(), PS_NOT_READY) << "no store service yet";

  kvtest::Host host;
  kvtest::ModuleEntry entry;
  entry.key = PSS_SERVICE_KEY;
  entry.dll = u"PacVault.dll";
  entry.prefix = u"PSS";
  kvtest::HostOptions options;
  options.role = plat::devices::HostRole::Services;
  options.entries = {entry};
  std::string error;
  ASSERT_TRUE(host.Start(options, &error)) << error;
  ASSERT_TRUE(kvtest::WaitUntil([] { return PssOpenStore() == 0; })) << "opens once the store has loaded";

  // An empty store gives an empty directory.
  DWORD answer = 99;
  EXPECT_TRUE(Directory(PSS_SORT_NONE, &answer).empty());
  EXPECT_EQ(answer, 0u);

  // Add and directory.
  const PSS_Pac alpha = MakePac(std::string(20, 'a'), "zoe@example.net", 0x11);
  // Beta is added second but expected first in both lists: its A-ID is shorter though its letter
  // comes later, and adam sorts before zoe though it is one character longer.
  const PSS_Pac beta = MakePac(std::string(16, 'b'), "adam@example.net", 0x22);
  ASSERT_EQ(PssAddPac(&alpha), 0u);
  ASSERT_EQ(PssAddPac(&beta), 0u);
  EXPECT_EQ(Directory(PSS_SORT_BY_AID, &answer), (std::vector<std::string>{std::string(16, 'b') + "/adam@example.net",
                                                                           std::string(20, 'a') + "/zoe@example.net"}));
  EXPECT_EQ(Directory(PSS_SORT_BY_IID, &answer), (std::vector<std::string>{std::string(16, 'b') + "/adam@example.net",
                                                                           std::string(20, 'a') + "/zoe@example.net"}));

  // Read gives the PAC back as it was added.
  PSS_Pac back{};
  const PSS_PacDescriptor alphaKey = DescriptorOf(alpha);
  ASSERT_EQ(PssReadPac(&alphaKey, &back), 0u);
  // Whole structs can be compared because MakePac zeroes the bytes past each length, so the
  // lifetime and the unused tails must come back as well.
  EXPECT_EQ(std::memcmp(&back, &alpha, sizeof back), 0);

  // Import of the store's own PAC files.
  PacFields fields;
  ASSERT_TRUE(WriteDeviceFile(u"\\Temp\\default.pac", SealPacFile(PacTlv(fields))));
  // Both files carry the same fields, so user.pac names the PAC that default.pac brings in, and
  // its successful import below needs overwrite.
  ASSERT_TRUE(WriteDeviceFile(u"\\Temp\\user.pac", SealPacFile(PacTlv(fields), UserPassword("open sesame"))));
  // The first byte passes for version 1, but byte 2 is not the 0x29 that a PAC file has there.
  ASSERT_TRUE(WriteDeviceFile(u"\\Temp\\junk.pac", Bytes(80, 0x01)));
  EXPECT_EQ(PssProbePacFile(u"\\Temp\\default.pac"), 0u);
  EXPECT_EQ(PssProbePacFile(u"\\Temp\\user.pac"), PS_PAC_FILE_PASSWORD_PROTECTED);
  PSS_PacDescriptor imported{};
  // Overwrite is 0, so the answer 0 also shows that probing the file stored nothing.
  ASSERT_EQ(PssImportPacFile(u"\\Temp\\default.pac", nullptr, 0, &imported), 0u);
  EXPECT_EQ(Text(imported.AID, imported.dwAIDlen), "kovane-aid-0001");
  EXPECT_EQ(Text(imported.IID, imported.dwIIDlen), "alice@example.net");
  ASSERT_EQ(PssReadPac(&imported, &back), 0u);
  EXPECT_EQ(back.PacType, PSS_PAC_TYPE_TUNNEL);
  ASSERT_EQ(back.dwPACKeyLen, 32u);
  EXPECT_EQ(Bytes(back.PacKey, back.PacKey + 32), fields.pacKey);

  // Each refusal with its number.
  const struct {
    const char* what;
    const char16_t* path;
    const char16_t* password;
    DWORD overwrite;
    DWORD answer;
  } imports[] = {
      {"the same PAC again", u"\\Temp\\default.pac", nullptr, 0, PS_PAC_ALREADY_EXISTS},
      {"the same PAC, replacing", u"\\Temp\\default.pac", nullptr, 1, 0},
      {"a user's file without its password", u"\\Temp\\user.pac", nullptr, 1, PS_PAC_FILE_PASSWORD_PROTECTED},
      {"a user's file with the wrong password", u"\\Temp\\user.pac", u"guess", 1, PS_PAC_FILE_PASSWORD_PROTECTED},
      {"a user's file with its password", u"\\Temp\\user.pac", u"open sesame", 1, 0},
      {"no such file", u"\\Temp\\missing.pac", nullptr, 0, PS_COULD_NOT_OPEN_FILE},
      {"no PAC file", u"\\Temp\\junk.pac", nullptr, 0, PS_INVALID_PAC_FILE},
  };
  for (const auto& c : imports) {
    SCOPED_TRACE(c.what);
    PSS_PacDescriptor d{};
    EXPECT_EQ(PssImportPacFile(c.path, c.password, c.overwrite, &d), c.answer);
    if (c.answer == PS_PAC_ALREADY_EXISTS) {
      EXPECT_EQ(Text(d.AID, d.dwAIDlen), "kovane-aid-0001") << "the descriptor comes with the refusal";
    }
  }
  // An add refuses an A-ID that fills its 32 bytes, while the import below accepts one of that
  // length.
  PSS_Pac tooLong = MakePac(std::string(32, 'c'), "x", 0x33);
  EXPECT_EQ(PssAddPac(&tooLong), PS_BAD_PARAMETER);

  // A PAC file whose A-ID and I-ID fill their fields imports; the client reads and deletes
  // it like any PAC the store holds.
  PacFields widest;
  widest.aid = Bytes(32, 'F');
  widest.iid = Bytes(64, 'f');
  ASSERT_TRUE(WriteDeviceFile(u"\\Temp\\full.pac", SealPacFile(PacTlv(widest))));
  PSS_PacDescriptor fullKey{};
  ASSERT_EQ(PssImportPacFile(u"\\Temp\\full.pac", nullptr, 0, &fullKey), 0u);
  ASSERT_EQ(fullKey.dwAIDlen, 32u);
  ASSERT_EQ(fullKey.dwIIDlen, 64u);
  ASSERT_EQ(PssReadPac(&fullKey, &back), 0u);
  EXPECT_EQ(Bytes(back.PacKey, back.PacKey + 32), widest.pacKey);
  // Removed again so that the directory list expected below holds just beta and the imported PAC.
  EXPECT_EQ(PssDeletePac(&fullKey), 0u);
  EXPECT_EQ(PssReadPac(&fullKey, &back), PS_NOT_FOUND);

  // Delete.
  ASSERT_EQ(PssDeletePac(&alphaKey), 0u);
  EXPECT_EQ(PssReadPac(&alphaKey, &back), PS_NOT_FOUND);
  EXPECT_EQ(PssDeletePac(&alphaKey), PS_NOT_FOUND);
  EXPECT_EQ(Directory(PSS_SORT_BY_IID, &answer), (std::vector<std::string>{std::string(16, 'b') + "/adam@example.net",
                                                                           "kovane-aid-0001/alice@example.net"}));

  // A full store refuses the next PAC.
  DWORD full = 0;
  // Beta and the imported PAC are already held, so with a limit of 99 the PACs fill-0 to fill-96
  // fit and fill-97 is refused. The bound of 200 ends the loop even if the store never refuses.
  for (int i = 0; i < 200 && full == 0; ++i) {
    const PSS_Pac p = MakePac("fill-" + std::to_string(i), "user", BYTE(i));
    full = PssAddPac(&p);
  }
  EXPECT_EQ(full, PS_PAC_STORE_FULL);

  // The store's process ends and starts anew (a services host restarted): this client, opened
  // before, answers "not ready" while the store is away and then reads, adds and deletes in
  // the new store, which holds what the old one stored.
  const std::vector<std::string> before = Directory(PSS_SORT_BY_IID, &answer);
  ASSERT_EQ(answer, 0u);
  ASSERT_TRUE(host.Stop());
  EXPECT_EQ(Directory(PSS_SORT_NONE, &answer), std::vector<std::string>{});
  EXPECT_EQ(answer, PS_NOT_READY);
  EXPECT_EQ(PssReadPac(&imported, &back), PS_NOT_READY);
  ASSERT_TRUE(host.Start(options, &error)) << error;
  std::vector<std::string> after;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    after = Directory(PSS_SORT_BY_IID, &answer);
    // Only "not ready" keeps the wait going; another error ends it and then fails the check of
    // answer below.
    return answer != PS_NOT_READY;
  })) << "reached once the store has loaded";
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(after, before);
  ASSERT_EQ(PssReadPac(&imported, &back), 0u);
  EXPECT_EQ(Bytes(back.PacKey, back.PacKey + 32), fields.pacKey);
  // The store is still full, so this delete frees the place that the next add needs.
  ASSERT_EQ(PssDeletePac(&imported), 0u);
  const PSS_Pac later = MakePac("after-restart", "user", 0x44);
  EXPECT_EQ(PssAddPac(&later), 0u);
  const PSS_PacDescriptor laterKey = DescriptorOf(later);
  ASSERT_EQ(PssReadPac(&laterKey, &back), 0u);
  EXPECT_EQ(std::memcmp(&back, &later, sizeof back), 0);
  EXPECT_EQ(PssOpenStore(), 0u);
  EXPECT_TRUE(host.Stop());
}

}  // namespace
