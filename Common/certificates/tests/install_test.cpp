// Installing a root certificate from a DER file (mode 0).
#include "cm_fixture.h"
#include "plat/crypt32_hooks.h"
#include "plat/device.h"

namespace {

using namespace cmtest;

// A self-issued root whose DER is exactly `size` bytes (an e-mail name of the right length
// fills it up).
Bytes RootOfSize(size_t size) {
  // Each round corrects the padding by the size still missing: a first certificate of 700 bytes
  // for a size of 4096 gives 100 + 4096 - 700 = 3496. DER length fields grow with their content,
  // so one correction can miss by a few bytes and the next round makes up for it.
  size_t pad = 100;
  for (int i = 0; i < 20; ++i) {
    kvcerts::CertRecipe recipe;
    recipe.subject = {{{"CN", "Sized Root"}}};
    recipe.altEmail = std::string(pad, 'x') + "@example.net";
    recipe.key = kvcerts::TestKey(6);
    recipe.ca = true;
    Bytes der = kvcerts::MakeCert(recipe);
    if (der.size() == size) return der;
    // Adding before subtracting keeps the unsigned value from wrapping when the certificate came
    // out larger than wanted.
    pad = pad + size - der.size();
  }
  // An empty result means that no round hit the size; callers compare the size before they use the
  // bytes.
  return {};
}

class InstallRootTest : public SharedDeviceTest {};

TEST_F(InstallRootTest, SelfIssuedFilesInstallOthersAreRefused) {
  const Bytes exact = RootOfSize(4096);
  ASSERT_EQ(exact.size(), 4096u);
  Bytes tooLong = RootOfSize(4097);
  ASSERT_EQ(tooLong.size(), 4097u);
  const kvcerts::Chain chain = kvcerts::MakeChain();
  // 0x30 is the DER tag of a SEQUENCE, with which a real certificate also begins, so the first
  // byte alone does not give the file away.
  Bytes garbage(300, 0x30);

  const struct {
    const char* what;
    const char16_t* path;
    const Bytes* content;  // nullptr: no file
    BOOL result;
    const char16_t* box;  // the box shown, if any
    bool installed;
  } cases[] = {
      {"a root of exactly 4096 bytes", u"\\Application\\RootCerts\\exact.cer", &exact, TRUE, nullptr, true},
      {"one byte more", u"\\Application\\RootCerts\\long.cer", &tooLong, FALSE, u"Buffer to small to read file", false},
      {"issued by another", u"\\Application\\RootCerts\\leaf.cer", &chain.leaf, FALSE, nullptr, false},
      {"no certificate", u"\\Application\\RootCerts\\junk.cer", &garbage, FALSE, nullptr, false},
      {"no file", u"\\Application\\RootCerts\\none.cer", nullptr, FALSE, nullptr, false},
      {"a device name", u"PSS1:", nullptr, FALSE, nullptr, false},
  };
  // The cases share one device and run in order, so the root from the first case is still in the
  // store during the others. That is why each case looks for its own bytes instead of counting.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.content) {
      ASSERT_TRUE(WriteDeviceFile(c.path, *c.content));
    }
    std::vector<BoxSeen> boxes;
    const int result =
        RunAnsweringBoxes([&] { return CM_InstallCertificate(c.path, CM_INSTALL_ROOT_FILE); }, {}, &boxes);
    EXPECT_EQ(result, c.result);
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].caption, u"Error") << "no caption";
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    const auto roots = StoreCerts(u"ROOT");
    // A case without a file searches for an empty byte string, which equals no stored certificate,
    // so it comes out as not installed.
    EXPECT_EQ(std::find(roots.begin(), roots.end(), c.content ? *c.content : Bytes{}) != roots.end(), c.installed);
  }
  // Of the six cases only the 4096-byte root may have left anything behind.
  EXPECT_EQ(StoreCerts(u"ROOT").size(), 1u);
  EXPECT_TRUE(CM_InstallCertificate(u"\\Application\\RootCerts\\exact.cer", CM_INSTALL_ROOT_FILE))
      << "an equal root is replaced";
  EXPECT_EQ(StoreCerts(u"ROOT").size(), 1u);
  // The same file was accepted just above, so the refusal can only come from the mode.
  EXPECT_FALSE(CM_InstallCertificate(u"\\Application\\RootCerts\\exact.cer", 2)) << "other modes do nothing";
}

// A declined confirmation installs nothing, and the answer says so: FALSE with
// ERROR_CANCELLED, without a box (the user's own choice needs no error box).
TEST_F(InstallRootTest, DecliningTheNewRootAnswersCancelled) {
  const Bytes root = SelfIssued("Declined Root", 7, 3, true);
  ASSERT_TRUE(WriteDeviceFile(u"\\Temp\\declined.cer", root));
  int asked = 0;
  plat::crypt::SetRootConfirmation([&](PCCERT_CONTEXT) {
    ++asked;
    return false;
  });
  std::vector<BoxSeen> boxes;
  DWORD error = 0;
  const int result = RunAnsweringBoxes(
      [&] {
        const BOOL ok = CM_InstallCertificate(u"\\Temp\\declined.cer", CM_INSTALL_ROOT_FILE);
        // The error is read inside the lambda, straight after the call, because the box-answering
        // code around it may change the thread's last error before it returns.
        error = GetLastError();
        return ok;
      },
      {}, &boxes);
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(error, DWORD(ERROR_CANCELLED));
  EXPECT_TRUE(boxes.empty());
  // One question asked shows that the import got as far as the confirmation and did not fail
  // earlier.
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(StoreCerts(u"ROOT").empty());
}

}  // namespace
