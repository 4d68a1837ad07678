// PFX import into "MY", "Root" and "CA" with the library's boxes answered through the window
// test driver, the .pfp copy, and its quiet re-import.
#include <cstdlib>

#include "cm_fixture.h"
#include "plat/crypt32_hooks.h"
#include "plat/device.h"
#include "plat/dialogs.h"

namespace {

using namespace cmtest;

const std::u16string kPfx = u"\\Temp\\device.pfx";
const std::u16string kPfp = u"\\Application\\UserCerts\\device.pfp";

// Builds the expected text of the summary box. Summary(1, 0, 1) lists 1 personal, 0 root and 1
// intermediate certificate and a total of 2; kinds with a count of zero are still listed.
std::u16string Summary(int personal, int root, int intermediate) {
  return plat::ToUtf16("Personal certs: " + std::to_string(personal) + "\nRoot certs: " + std::to_string(root) +
                       "\nIntermed. certs: " + std::to_string(intermediate) +
                       "\nTotal imported: " + std::to_string(personal + root + intermediate));
}

// The private key of the "MY" certificate is usable: its key container holds the key.
bool PersonalKeyUsable() {
  // Only the first certificate of "MY" is looked at, which is enough while the tests put a single
  // leaf there. An empty store or a certificate without key information gives false.
  HCERTSTORE s = CertOpenSystemStoreW(0, u"MY");
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
  bool usable = false;
  DWORD size = 0;
  // The first call, without a buffer, only asks for the size; the second fills the buffer.
  if (c != nullptr && CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    std::vector<BYTE> buffer(size);
    CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size);
    // The strings of the structure point into the same buffer, so the buffer has to live as long
    // as info is used.
    auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    // Without CRYPT_NEWKEYSET this opens an existing container and does not create one, so success
    // means the import left it there.
    if (CryptAcquireContextW(&prov, info->pwszContainerName, nullptr, PROV_RSA_FULL, 0)) {
      usable = CryptGetUserKey(prov, info->dwKeySpec, &key) != FALSE;
      if (key) CryptDestroyKey(key);
      CryptReleaseContext(prov, 0);
    }
  }
  // The enumeration stops after one step, so no further call releases this context and it must be
  // freed here, before the store is closed.
  if (c) CertFreeCertificateContext(c);
  CertCloseStore(s, 0);
  return usable;
}

// Runs as a child because the library directory is changed for it alone. The exit codes name the
// step that failed: 10 for an import that succeeded, 11 for the wrong box, 12 for a persistence
// result other than 0.
KV_CHILD(pfx_without_entry_point) {
  std::vector<BoxSeen> boxes;
  const int installed =
      RunAnsweringBoxes([] { return CM_InstallPFXCertificate(u"\\Temp\\device.pfx", u"pw"); }, {}, &boxes);
  if (installed != FALSE) return 10;
  if (boxes.size() != 1 || boxes[0].text != u"OS does not support Crypt API 2.0 and PFX files" ||
      boxes[0].caption != u"PFX file error")
    return 11;
  return CM_PersistPFXCerts() == 0 ? 0 : 12;
}

// Start-up in another process: the .pfp files come back without a box.
KV_CHILD(persist_pfx_quietly) {
  // Exit code 10 means that a box appeared, 11 that the result was not 1.
  std::vector<BoxSeen> boxes;
  const int result = RunAnsweringBoxes([] { return CM_PersistPFXCerts(); }, {}, &boxes);
  if (!boxes.empty()) return 10;
  return result == 1 ? 0 : 11;
}

// Each test starts with a PFX on the device that holds a leaf, its intermediate and its root, one
// certificate for each of the three stores.
class PfxTest : public SharedDeviceTest {
 protected:
  void SetUp() override {
    SharedDeviceTest::SetUp();
    chain_ = kvcerts::MakeChain();
    pfx_ = kvcerts::MakePfx(kvcerts::TestKey(2), {chain_.leaf, chain_.intermediate, chain_.root}, "pw", false);
    ASSERT_TRUE(WriteDeviceFile(kPfx, pfx_));
  }
  // The answers are given to the boxes in the order they appear, and every box seen is recorded in
  // boxes. With an empty list the tests expect just a closing summary or an error box.
  int Import(const char16_t* password, const std::vector<int>& answers, std::vector<BoxSeen>* boxes,
             const std::u16string& path = kPfx) {
    return RunAnsweringBoxes([&] { return CM_InstallPFXCertificate(path.c_str(), password); }, answers, boxes);
  }
  // Whole lists are compared, so a duplicate or a certificate sorted into the wrong store fails as
  // well as a missing one.
  void ExpectStoresHoldTheChain() {
    EXPECT_EQ(StoreCerts(u"MY"), (std::vector<Bytes>{chain_.leaf}));
    EXPECT_EQ(StoreCerts(u"ROOT"), (std::vector<Bytes>{chain_.root}));
    EXPECT_EQ(StoreCerts(u"CA"), (std::vector<Bytes>{chain_.intermediate}));
  }
  kvcerts::Chain chain_;
  Bytes pfx_;
};

TEST_F(PfxTest, ChainIsSortedIntoItsStoresAndKeptAsPfp) {
  std::vector<BoxSeen> boxes;
  ASSERT_EQ(Import(u"pw", {}, &boxes), TRUE);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"PFX Import");
  EXPECT_EQ(boxes[0].text, Summary(1, 1, 1));
  ExpectStoresHoldTheChain();
  EXPECT_TRUE(PersonalKeyUsable());
  EXPECT_EQ(UserCertFiles(), (std::vector<std::string>{"device.pfp"}));
}

// The user declines the platform's confirmation of the file's root: the import answers
// FALSE with ERROR_CANCELLED, although what came before the root was imported and kept; the
// .pfp copy leaves the root out, so the re-import at start-up (which nobody is asked
// about) does not trust it either.
TEST_F(PfxTest, ADeclinedRootFailsTheImportAndStaysOutOfThePfp) {
  int asked = 0;
  plat::crypt::SetRootConfirmation([&](PCCERT_CONTEXT) {
    ++asked;
    return false;
  });
  std::vector<BoxSeen> boxes;
  DWORD error = 0;
  const int result = RunAnsweringBoxes(
      [&] {
        const BOOL ok = CM_InstallPFXCertificate(kPfx.c_str(), u"pw");
        // The summary box is shown before the import returns, so this also checks that
        // ERROR_CANCELLED is still the last error after it.
        error = GetLastError();
        return ok;
      },
      {}, &boxes);
  // The hook refers to the local counter, so it is removed before that goes out of scope.
  plat::crypt::SetRootConfirmation(nullptr);
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(error, DWORD(ERROR_CANCELLED));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(StoreCerts(u"ROOT").empty());
  EXPECT_EQ(StoreCerts(u"MY"), (std::vector<Bytes>{chain_.leaf}));
  EXPECT_EQ(StoreCerts(u"CA"), (std::vector<Bytes>{chain_.intermediate}));
  ASSERT_EQ(boxes.size(), 1u) << "the summary alone";
  EXPECT_EQ(boxes[0].text, Summary(1, 0, 1));

  // The copy is read into memory first, because ClearDevice removes the .pfp along with the store
  // contents.
  const Bytes pfp = ReadDeviceFile(kPfp);
  ASSERT_FALSE(pfp.empty());
  ClearDevice();
  ASSERT_TRUE(WriteDeviceFile(kPfp, pfp));
  // Nothing in the child declines a root, so its absence afterwards shows that the copy does not
  // contain it.
  EXPECT_EQ(kvtest::RunChild("persist_pfx_quietly"), 0);
  EXPECT_EQ(StoreCerts(u"MY"), (std::vector<Bytes>{chain_.leaf}));
  EXPECT_EQ(StoreCerts(u"CA"), (std::vector<Bytes>{chain_.intermediate}));
  EXPECT_TRUE(StoreCerts(u"ROOT").empty()) << "the declined root is not in the copy";
}

TEST_F(PfxTest, PfpIsReimportedQuietlyAtTheNextPersistenceCall) {
  std::vector<BoxSeen> boxes;
  ASSERT_EQ(Import(u"pw", {}, &boxes), TRUE);
  const Bytes pfp = ReadDeviceFile(kPfp);
  ASSERT_FALSE(pfp.empty());
  ClearDevice();
  ASSERT_TRUE(WriteDeviceFile(kPfp, pfp));
  EXPECT_EQ(kvtest::RunChild("persist_pfx_quietly"), 0);
  ExpectStoresHoldTheChain();
  EXPECT_TRUE(PersonalKeyUsable());
  boxes.clear();
  // Again with everything present: replaced silently.
  EXPECT_EQ(RunAnsweringBoxes([] { return CM_PersistPFXCerts(); }, {}, &boxes), 1);
  EXPECT_TRUE(boxes.empty());
  ExpectStoresHoldTheChain();
  // No .pfp at all.
  ClearDevice();
  // -1 stands for no .pfp file, unlike the 0 the child without the entry point expects and the 1
  // returned once files were found.
  EXPECT_EQ(CM_PersistPFXCerts(), -1);
  // Under another password setting the file does not open; nothing is shown.
  ASSERT_TRUE(WriteDeviceFile(kPfp, pfp));
  // The .pfp is opened with the password from this setting, not with the "pw" of the original PFX.
  // The result is still 1 when the file cannot be opened, so 1 does not prove that anything was
  // imported.
  ASSERT_TRUE(plat::SetDeviceSetting(CM_PFX_PASSWORD_SETTING, "Other"));
  EXPECT_EQ(RunAnsweringBoxes([] { return CM_PersistPFXCerts(); }, {}, &boxes), 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(StoreCerts(u"MY").empty());
  // The setting is put back so that it does not carry over to later tests on the shared device.
  ASSERT_TRUE(plat::SetDeviceSetting(CM_PFX_PASSWORD_SETTING, CM_PFX_PASSWORD_DEFAULT));
}

TEST_F(PfxTest, ImportingAgainAsksBeforeEachReplacement) {
  std::vector<BoxSeen> boxes;
  ASSERT_EQ(Import(u"pw", {}, &boxes), TRUE);
  // Emptying the .pfp makes the later check meaningful: if it has content again, the second import
  // wrote it.
  ASSERT_TRUE(WriteDeviceFile(kPfp, {}));

  // Yes, No, Cancel: the first is replaced and counted, the second passed over, the third
  // ends the import; what was counted still leads to the .pfp and the summary.
  boxes.clear();
  EXPECT_EQ(Import(u"pw", {IDYES, IDNO, IDCANCEL}, &boxes), TRUE);
  ASSERT_EQ(boxes.size(), 4u);
  // The questions may come in any order of the three kinds, so each box is matched by its text.
  // The index here follows the argument order of Summary.
  const std::vector<std::pair<std::u16string, std::u16string>> asked = {
      {u"Personal", u"handheld-7"}, {u"Root", u"Kovane Test Root"}, {u"CA", u"Kovane Test Intermediate"}};
  int counted[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(boxes[i].caption, u"PFX Import");
    // 3 is no valid kind and stays in place when no text matches.
    size_t kind = 3;
    for (size_t k = 0; k < 3; ++k)
      if (boxes[i].text ==
          u"An equivalent " + asked[k].first + u" cert already exists for '" + asked[k].second + u"'. Overwrite?")
        kind = k;
    ASSERT_LT(kind, 3u) << plat::ToUtf8(boxes[i].text);
    // Only the first box is answered with Yes. If it asks about the root, counted becomes {0, 1,
    // 0} and the summary must show a total of 1.
    if (i == 0) counted[kind] = 1;
  }
  EXPECT_EQ(boxes[3].text, Summary(counted[0], counted[1], counted[2]));
  EXPECT_EQ(ReadDeviceFile(kPfp).empty(), false) << "the .pfp is written again";
  ExpectStoresHoldTheChain();

  // No three times: nothing imported, still success.
  boxes.clear();
  EXPECT_EQ(Import(u"pw", {IDNO, IDNO, IDNO}, &boxes), TRUE);
  // Three questions and the closing box.
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[3].text, u"No certificates imported.");
  EXPECT_EQ(boxes[3].caption, u"PFX Import");

  // Cancel at once: nothing counted.
  boxes.clear();
  EXPECT_EQ(Import(u"pw", {IDCANCEL}, &boxes), TRUE);
  // Cancel ends the questions after the first, so only the closing box follows.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, u"No certificates imported.");
}

TEST_F(PfxTest, RefusedFilesAndPasswordsShowTheirBoxes) {
  // PKCS#12 derives different keys from an empty password and from none at all, so these are two
  // distinct files. The import must open both when given the empty string.
  const Bytes emptyPassword = kvcerts::MakePfx(kvcerts::TestKey(2), {chain_.leaf}, "", false);
  const Bytes noPassword = kvcerts::MakePfx(kvcerts::TestKey(2), {chain_.leaf}, nullptr, false);
  ASSERT_TRUE(WriteDeviceFile(u"\\Temp\\empty.pfx", emptyPassword));
  ASSERT_TRUE(WriteDeviceFile(u"\\Temp\\none.pfx", noPassword));
  ASSERT_TRUE(WriteDeviceFile(u"\\Temp\\junk.pfx", Bytes(200, 0x30)));
  const struct {
    const char* what;
    const char16_t* path;
    const char16_t* password;
    BOOL result;
    const char16_t* caption;
    // Exactly one of text and prefix is set in a case; the prefix serves where only the start of
    // the message is fixed.
    const char16_t* text;  // nullptr: the text begins with prefix
    const char16_t* prefix;
  } cases[] = {
      {"wrong password", u"\\Temp\\device.pfx", u"nope", FALSE, u"Import PFX File", u"Password is Invalid", nullptr},
      {"no password for a protected file", u"\\Temp\\device.pfx", nullptr, FALSE, u"Import PFX File",
       u"Password is Invalid", nullptr},
      {"not PKCS#12", u"\\Temp\\junk.pfx", u"pw", FALSE, u"PFX Import",
       u"PFXIsPFXBlob failed: not a valid PKCS#12 file", nullptr},
      {"no such file", u"\\Temp\\missing.pfx", u"pw", FALSE, u"PFX file error", nullptr, u"OpenFile failed: "},
      {"empty password", u"\\Temp\\empty.pfx", u"", TRUE, u"PFX Import", nullptr, u"Personal certs: 1\n"},
      {"made without a password, given the empty one", u"\\Temp\\none.pfx", u"", TRUE, u"PFX Import", nullptr,
       u"Personal certs: 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the stores so that the count at the end belongs to this case alone. The files in
    // \Temp must survive it, as they were written before the loop.
    ClearDevice();
    std::vector<BoxSeen> boxes;
    EXPECT_EQ(Import(c.password, {}, &boxes, c.path), c.result);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, c.caption);
    if (c.text) {
      EXPECT_EQ(boxes[0].text, c.text);
    } else {
      EXPECT_EQ(boxes[0].text.substr(0, std::u16string(c.prefix).size()), c.prefix) << plat::ToUtf8(boxes[0].text);
    }
    EXPECT_EQ(StoreCerts(u"MY").size(), c.result ? 1u : 0u);
  }
}

TEST_F(PfxTest, MissingEntryPointsImportNothing) {
  const std::string dir = std::string(KV_BUILD_ROOT) + "/lib-without-PFXIsPFXBlob";
  // The child inherits the variable when it starts, so it is set before StartChild and removed
  // right after, which keeps this process and later children on the normal directory.
  ASSERT_EQ(setenv("KOVANE_LIB_DIR", dir.c_str(), 1), 0);
  kvtest::Child child = kvtest::StartChild("pfx_without_entry_point");
  unsetenv("KOVANE_LIB_DIR");
  EXPECT_EQ(child.wait(), 0);
  // The stores belong to the device and not to one process, so anything the child had imported
  // would be visible here.
  EXPECT_TRUE(StoreCerts(u"MY").empty());
}

}  // namespace
