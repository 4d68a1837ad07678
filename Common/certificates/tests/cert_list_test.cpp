// Certificate lists of the device's stores and deleting the certificate a node names.
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "cm_fixture.h"
#include "plat/device.h"
#include "plat/files.h"

namespace {

using namespace cmtest;

// What one list node has to show for one certificate. The validity texts and the thumbprint are
// not stored here, as the test derives them from der.
struct Expected {
  DWORD kind;
  std::u16string display;
  const char16_t* friendly;  // nullptr: none
  std::u16string subject, issuer;
  Bytes der;
};

// "dddd, MMMM dd, yyyy  h:mm tt" of an OpenSSL time, in UTC as the certificate holds it.
std::u16string TimeText(const ASN1_TIME* t) {
  struct tm tm {};
  ASN1_TIME_to_tm(t, &tm);
  char date[64], time[32];
  std::strftime(date, sizeof date, "%A, %B %d, %Y", &tm);
  // A 12-hour clock has no hour 0: both 0 and 12 print as 12, and 13 prints as 1. The AM or PM
  // below comes from the 24-hour value, so midnight is 12:00 AM and noon 12:00 PM.
  const int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  std::snprintf(time, sizeof time, "%d:%02d %s", hour, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  std::string text = std::string(date) + "  " + time;
  return std::u16string(text.begin(), text.end());
}

class CertListTest : public SharedDeviceTest {
 protected:
  // The base class empties the stores first, so these three certificates are all that "MY" and
  // "ROOT" hold. The tests rely on the order in which the two roots are added, and only the leaf
  // gets a friendly name.
  void SetUp() override {
    SharedDeviceTest::SetUp();
    chain_ = kvcerts::MakeChain();
    second_ = SelfIssued("Second Root", 4, 9, true);
    AddToStore(u"MY", chain_.leaf, u"My Device");
    AddToStore(u"ROOT", chain_.root);
    AddToStore(u"ROOT", second_);
  }
  kvcerts::Chain chain_;
  Bytes second_;
};

TEST_F(CertListTest, EachTypeListsItsStoresWithTextsAndThumbprints) {
  const Expected leaf{CM_KIND_USER,
                      u"handheld-7",
                      u"My Device",
                      u"CN=handheld-7\r\nOU=Devices\r\nO=Kovane Test\r\nC=US",
                      u"CN=Kovane Test Intermediate\r\nO=Kovane Test\r\nC=US",
                      chain_.leaf};
  const Expected root{CM_KIND_ROOT,
                      u"Kovane Test Root",
                      nullptr,
                      u"CN=Kovane Test Root\r\nO=Kovane Test\r\nC=US",
                      u"CN=Kovane Test Root\r\nO=Kovane Test\r\nC=US",
                      chain_.root};
  const Expected second{
      CM_KIND_ROOT, u"Second Root", nullptr, u"CN=Second Root\r\nO=Kovane Test", u"CN=Second Root\r\nO=Kovane Test",
      second_};
  // The expected nodes are in list order: the user certificate comes before the roots, and the
  // roots follow the order in which SetUp added them.
  const struct {
    DWORD type;
    std::vector<const Expected*> nodes;
  } cases[] = {
      {CM_LIST_ROOT, {&root, &second}},
      {CM_LIST_USER, {&leaf}},
      {CM_LIST_USER_AND_ROOT, {&leaf, &root, &second}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Starts from a pointer that is neither null nor a list, so the call has to treat the argument
    // as output only and replace it.
    CM_CertNode* list = reinterpret_cast<CM_CertNode*>(1);
    ASSERT_EQ(CM_GetListFromStore(c.type, &list), 0u);
    const CM_CertNode* node = list;
    for (const Expected* e : c.nodes) {
      // A list that is too short stops the test here instead of reading through a null node.
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->dwKind, e->kind);
      EXPECT_EQ(node->pszReserved, nullptr);
      EXPECT_EQ(std::u16string(node->pszDisplayName), e->display);
      // A certificate without a friendly name must give a null pointer, not an empty text.
      if (e->friendly) {
        ASSERT_NE(node->pszFriendlyName, nullptr);
        EXPECT_EQ(std::u16string(node->pszFriendlyName), e->friendly);
      } else {
        EXPECT_EQ(node->pszFriendlyName, nullptr);
      }
      EXPECT_EQ(std::u16string(node->pszSubject), e->subject);
      EXPECT_EQ(std::u16string(node->pszIssuer), e->issuer);
      // The expected dates are read from the DER by OpenSSL, so the validity texts are checked
      // against a second decoder. The decoded certificate belongs to the test and is freed below.
      X509* x = kvcerts::Decode(e->der);
      EXPECT_EQ(std::u16string(node->pszValidFrom), TimeText(X509_get0_notBefore(x)));
      EXPECT_EQ(std::u16string(node->pszValidTo), TimeText(X509_get0_notAfter(x)));
      X509_free(x);
      // A SHA-1 thumbprint fills 20 bytes; the rest of the field, up to byte 32, has to be zero.
      ASSERT_EQ(node->dwHashLen, 20u);
      const auto sha1 = kvcerts::OpenSslSha1(e->der);
      EXPECT_TRUE(std::equal(sha1.begin(), sha1.end(), node->Hash));
      EXPECT_TRUE(std::all_of(node->Hash + 20, node->Hash + 32, [](BYTE b) { return b == 0; }));
      node = node->pNext;
    }
    // After the last expected node the list must end, so an additional certificate fails the case
    // too.
    EXPECT_EQ(node, nullptr);
  }
  CM_CertNode* list = nullptr;
  ASSERT_EQ(CM_GetListFromStore(CM_LIST_USER, &list), 0u);
  // Freeing takes the address of the pointer and clears it, which leaves the caller no dangling
  // list.
  CM_FreeCertList(&list);
  EXPECT_EQ(list, nullptr);
}

TEST_F(CertListTest, OtherTypesAnswerInvalidParameterAndLeaveNoList) {
  // Each refused type is given a variable that already holds a real list: the call has to answer
  // with the error and also set the variable to null, so that an old list is not mistaken for the
  // answer.
  for (DWORD type : {2u, 3u, 5u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(type);
    CM_CertNode* list = nullptr;
    ASSERT_EQ(CM_GetListFromStore(CM_LIST_USER_AND_ROOT, &list), 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(CM_GetListFromStore(type, &list), 0xC000000Du);
    EXPECT_EQ(list, nullptr);
  }
  // Empty stores are no error: the answer is 0 and the list is null. The variable starts at a
  // non-null value to show that the call sets it.
  ClearDevice();
  CM_CertNode* list = reinterpret_cast<CM_CertNode*>(1);
  EXPECT_EQ(CM_GetListFromStore(CM_LIST_USER_AND_ROOT, &list), 0u);
  EXPECT_EQ(list, nullptr) << "empty stores give an empty list";
}

// The node of a certificate as a list gives it (found by its DER); its texts live as long
// as the list.
CM_CertNode NodeOf(DWORD listType, const Bytes& der) {
  // The node is returned by value, but its text pointers and pNext still point into the library's
  // list, so that list is not freed here.
  CM_CertNode* list = nullptr;
  EXPECT_EQ(CM_GetListFromStore(listType, &list), 0u);
  const auto sha1 = kvcerts::OpenSslSha1(der);
  for (CM_CertNode* n = list; n != nullptr; n = n->pNext)
    if (n->dwHashLen == 20 && std::equal(sha1.begin(), sha1.end(), n->Hash)) return *n;
  ADD_FAILURE() << "not listed";
  return {};
}

// Deleting the certificate a node names, by its thumbprint: a certificate of the same
// display name (in another letter case, or exactly the same) stays; the user certificate's
// record file goes with it, a PFX copy stays.
TEST_F(CertListTest, DeleteRemovesTheCertificateTheNodeNamesAndItsRecordFile) {
  // All three share one key and differ in serial number, so each has its own DER and thumbprint
  // although two names are identical and the third differs only in letter case.
  const Bytes alpha = SelfIssued("Alpha", 5, 21), alphaUpper = SelfIssued("ALPHA", 5, 22),
              alphaAgain = SelfIssued("Alpha", 5, 23);
  AddToStore(u"MY", alpha);
  AddToStore(u"MY", alphaUpper);
  AddToStore(u"MY", alphaAgain);
  const std::u16string ucs = u"\\Application\\UserCerts\\" + plat::ToUtf16(HexSha1(chain_.leaf)) + u".ucs";
  // The content is filler and no valid record. The file is tied to the leaf by its name alone, the
  // thumbprint in upper-case hexadecimal.
  ASSERT_TRUE(WriteDeviceFile(ucs, Bytes(6732, 1)));
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\UserCerts\\device.pfp", Bytes(10, 2)));

  CM_CertNode leaf = NodeOf(CM_LIST_USER_AND_ROOT, chain_.leaf);
  ASSERT_TRUE(CM_DeleteCert(&leaf));
  EXPECT_EQ(StoreCerts(u"MY"), (std::vector<Bytes>{alpha, alphaUpper, alphaAgain}));
  EXPECT_EQ(UserCertFiles(), (std::vector<std::string>{"device.pfp"})) << "the record goes, the PFX copy stays";

  // The last of three "Alpha"s goes, not the first of that name.
  CM_CertNode third = NodeOf(CM_LIST_USER, alphaAgain);
  ASSERT_TRUE(CM_DeleteCert(&third));
  EXPECT_EQ(StoreCerts(u"MY"), (std::vector<Bytes>{alpha, alphaUpper}));
  CM_CertNode upper = NodeOf(CM_LIST_USER, alphaUpper);
  ASSERT_TRUE(CM_DeleteCert(&upper));
  EXPECT_EQ(StoreCerts(u"MY"), (std::vector<Bytes>{alpha}));

  // A node of a root that stays in "ROOT" to the end. The cases copy it and replace the kind and
  // the thumbprint, so its display name would still match a certificate that is there.
  const CM_CertNode second = NodeOf(CM_LIST_ROOT, second_);
  // The order of the rows matters: the third deletes the same root as the first and must no longer
  // find it.
  const struct {
    const char* what;
    DWORD kind;
    const Bytes* cert;  // nullptr: no thumbprint
    BOOL result;
    DWORD error;
  } cases[] = {
      {"a root by its thumbprint", CM_KIND_ROOT, &chain_.root, TRUE, 0},
      {"a root asked for in \"MY\"", CM_KIND_USER, &second_, FALSE, DWORD(CRYPT_E_NOT_FOUND)},
      {"one deleted already", CM_KIND_ROOT, &chain_.root, FALSE, DWORD(CRYPT_E_NOT_FOUND)},
      {"a node without a thumbprint", CM_KIND_USER, nullptr, FALSE, DWORD(ERROR_INVALID_PARAMETER)},
      {"no such kind", 3, &second_, FALSE, DWORD(ERROR_INVALID_PARAMETER)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CM_CertNode node = second;  // the display name of a certificate that is there
    node.dwKind = c.kind;
    // A row without a certificate gets length 0 and a zeroed hash, which leaves only the display
    // name to go by; that must not be enough to delete anything.
    node.dwHashLen = c.cert ? 20 : 0;
    std::memset(node.Hash, 0, sizeof node.Hash);
    if (c.cert) {
      const auto sha1 = kvcerts::OpenSslSha1(*c.cert);
      std::copy(sha1.begin(), sha1.end(), node.Hash);
    }
    // Clears the code left by the row before, so that a failure which sets no error cannot pass on
    // an old one.
    SetLastError(0);
    EXPECT_EQ(CM_DeleteCert(&node), c.result);
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  // A null node is refused, and the stores show that the failed rows removed nothing: "MY" still
  // has the first Alpha and "ROOT" the second root.
  EXPECT_EQ(CM_DeleteCert(nullptr), FALSE);
  EXPECT_EQ(StoreCerts(u"MY"), (std::vector<Bytes>{alpha}));
  EXPECT_EQ(StoreCerts(u"ROOT"), (std::vector<Bytes>{second_}));
}

}  // namespace
