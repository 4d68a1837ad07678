// Names and decoded fields of certificate contexts: X.500 texts, display names, name
// comparison, basic constraints and signature checks.
#include "crypt_fixture.h"

using namespace crypttest;

namespace {

// Owns the decoded context and frees it at the end of the scope. c is null when the bytes don't
// decode, so tests with doubtful input check it first. Pass it by reference: a copy would hold the
// same pointer and free it again.
struct Context {
  PCCERT_CONTEXT c;
  explicit Context(const Bytes& der)
      : c(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()))) {}
  ~Context() { CertFreeCertificateContext(c); }
};

std::u16string NameText(PCERT_NAME_BLOB name, DWORD type) {
  // The count includes the terminator, so a name without text gives 1.
  DWORD n = CertNameToStrW(X509_ASN_ENCODING, name, type, nullptr, 0);
  std::u16string out(n, u'\0');
  // The size query and the real call must agree on the count.
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, name, type, out.data(), n), n);
  // Drops the terminator, so that the result compares equal to plain literals. The test for 0
  // keeps n - 1 from wrapping round.
  out.resize(n ? n - 1 : 0);
  return out;
}

using NamesTest = CryptTest;

TEST_F(NamesTest, X500TextsOfSeveralRelativeNames) {
  kvcerts::CertRecipe recipe;
  // The outer list holds the relative names and the inner ones their attributes, so the two OU
  // values share one relative name. The comma in the organisation is there to force quoting.
  recipe.subject = {{{"C", "US"}},
                    {{"ST", "Oregon"}},
                    {{"L", "Portland"}},
                    {{"O", "Kovane, Inc."}},
                    {{"OU", "Field"}, {"OU", "Devices"}},
                    {{"CN", "handheld-7"}},
                    {{"emailAddress", "ops@example.com"}}};
  recipe.issuer = {{{"C", "US"}}, {{"O", "Kovane Test"}}, {{"CN", "Kovane Test Intermediate"}}};
  recipe.key = kvcerts::TestKey(2);
  // The issuer's name is set as text and its key separately; no issuer certificate is needed for
  // this test.
  recipe.issuerKey = kvcerts::TestKey(1);
  Context ctx(kvcerts::MakeCert(recipe));
  ASSERT_NE(ctx.c, nullptr);
  PCERT_NAME_BLOB subject = &ctx.c->pCertInfo->Subject;
  PCERT_NAME_BLOB issuer = &ctx.c->pCertInfo->Issuer;

  struct Case {
    DWORD type;
    PCERT_NAME_BLOB name;
    std::u16string text;
  };
  // One attribute per line, last relative name first.
  const DWORD listed = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_CRLF_FLAG;
  // The multi-valued part's order is the encoded one (a SET OF sorts its members).
  const std::u16string ou = NameText(subject, CERT_SIMPLE_NAME_STR).find(u"Devices + Field") != std::u16string::npos
                                ? u"OU=Devices + OU=Field"
                                : u"OU=Field + OU=Devices";
  const Case cases[] = {
      {listed, subject,
       u"E=ops@example.com\r\nCN=handheld-7\r\n" + ou + u"\r\nO=\"Kovane, Inc.\"\r\nL=Portland\r\nS=Oregon\r\nC=US"},
      {listed, issuer, u"CN=Kovane Test Intermediate\r\nO=Kovane Test\r\nC=US"},
      {CERT_X500_NAME_STR, issuer, u"C=US, O=Kovane Test, CN=Kovane Test Intermediate"},
      {CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG, issuer, u"C=US; O=Kovane Test; CN=Kovane Test Intermediate"},
      {CERT_OID_NAME_STR, issuer, u"2.5.4.6=US, 2.5.4.10=Kovane Test, 2.5.4.3=Kovane Test Intermediate"},
      {CERT_SIMPLE_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, issuer, u"Kovane Test Intermediate, Kovane Test, US"},
      {CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG, subject, u""},
  };
  // An empty expected text marks the row without quoting. There the test looks just for the
  // organisation without its quotes, and the other rows compare the full text.
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    std::u16string got = NameText(c.name, c.type);
    if (c.text.empty())
      EXPECT_NE(got.find(u"O=Kovane, Inc."), std::u16string::npos);
    else
      EXPECT_EQ(got, c.text);
  }
}

TEST_F(NamesTest, NameTextsAreCutToTheBuffer) {
  Context ctx(LeafNamed("handheld-7"));
  PCERT_NAME_BLOB subject = &ctx.c->pCertInfo->Subject;
  const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_CRLF_FLAG;
  const std::u16string full = u"CN=handheld-7\r\nO=Kovane Test";
  // A null buffer asks for the size: 13 + 2 + 13 characters and the terminator make 29.
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, subject, type, nullptr, 0), full.size() + 1);
  WCHAR buf[6];
  // Six units hold five characters and the terminator, and the return value counts both. The cut
  // text is still terminated, so it can be read as a string.
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, subject, type, buf, 6), 6u);
  EXPECT_EQ(std::u16string(buf), u"CN=ha");
  // Not a name: the empty text.
  BYTE junk[] = {0x04, 0x01, 0x00};
  CERT_NAME_BLOB bad{sizeof junk, junk};
  // Starts with 'x' so that the zero found below proves the call wrote a terminator. The returned
  // 1 counts that terminator alone.
  WCHAR one[4] = {u'x'};
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &bad, type, one, 4), 1u);
  EXPECT_EQ(one[0], 0);
}

TEST_F(NamesTest, SimpleAndFriendlyDisplayNames) {
  struct Case {
    const char* what;
    kvcerts::Name subject;
    std::string altEmail;
    std::u16string simple;
  };
  // The rows follow the order of preference, and each leaves out what the row before it found. In
  // "then unit" the organisation is encoded first and the unit still wins, so preference goes by
  // attribute type and not by position.
  const Case cases[] = {
      {"common name first", {{{"O", "Org"}}, {{"OU", "Unit"}}, {{"CN", "Common"}}}, "", u"Common"},
      {"then unit", {{{"O", "Org"}}, {{"OU", "Unit"}}, {{"L", "Town"}}}, "", u"Unit"},
      {"then organisation", {{{"C", "US"}}, {{"O", "Org"}}}, "", u"Org"},
      {"then e-mail attribute", {{{"C", "US"}}, {{"emailAddress", "a@b.example"}}}, "", u"a@b.example"},
      {"then alternative e-mail", {{{"C", "US"}}, {{"L", "Town"}}}, "alt@b.example", u"alt@b.example"},
      {"else the first attribute", {{{"C", "US"}}, {{"L", "Town"}}}, "", u"US"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvcerts::CertRecipe recipe;
    recipe.subject = c.subject;
    recipe.key = kvcerts::TestKey(3);
    recipe.altEmail = c.altEmail;
    Context ctx(kvcerts::MakeCert(recipe));
    EXPECT_EQ(SimpleName(ctx.c), c.simple);
    // Without a friendly name property the friendly type falls back to the simple name.
    EXPECT_EQ(SimpleName(ctx.c, CERT_NAME_FRIENDLY_DISPLAY_TYPE), c.simple);
  }

  kvcerts::Chain chain = kvcerts::MakeChain();
  Context leaf(chain.leaf);
  EXPECT_EQ(SimpleName(leaf.c, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG), u"Kovane Test Intermediate");
  std::u16string friendly = u"Badge";
  // The property's size is in bytes and leaves out the terminator: "Badge" is 2 * 5 = 10. The text
  // must still read back whole.
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(2 * friendly.size()), reinterpret_cast<BYTE*>(friendly.data())};
  ASSERT_TRUE(CertSetCertificateContextProperty(leaf.c, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
  EXPECT_EQ(SimpleName(leaf.c, CERT_NAME_FRIENDLY_DISPLAY_TYPE), u"Badge");
  // The property changes the friendly type alone; the simple name still comes from the subject.
  EXPECT_EQ(SimpleName(leaf.c), u"handheld-7");

  // Size query and a short buffer.
  EXPECT_EQ(CertGetNameStringW(leaf.c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0), 11u);
  WCHAR small[5];
  // Five units leave room for "hand" and the terminator. The full name needs 11.
  EXPECT_EQ(CertGetNameStringW(leaf.c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, small, 5), 5u);
  EXPECT_EQ(std::u16string(small), u"hand");
  // Attribute and RDN types.
  WCHAR text[128];
  // The meaning of the type parameter depends on the name type: here it is the attribute's OID
  // string, and for the RDN type below a pointer to the string format flags.
  CertGetNameStringW(leaf.c, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_ORGANIZATIONAL_UNIT_NAME), text, 128);
  EXPECT_EQ(std::u16string(text), u"Devices");
  DWORD strType = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_CRLF_FLAG;
  CertGetNameStringW(leaf.c, CERT_NAME_RDN_TYPE, 0, &strType, text, 128);
  EXPECT_EQ(std::u16string(text), u"CN=handheld-7\r\nOU=Devices\r\nO=Kovane Test\r\nC=US");
  // The leaf has no e-mail address. This type doesn't fall back to another name, so just the
  // terminator is counted.
  EXPECT_EQ(CertGetNameStringW(leaf.c, CERT_NAME_EMAIL_TYPE, 0, nullptr, text, 128), 1u);
}

TEST_F(NamesTest, DecodedFieldsAndExtensions) {
  kvcerts::Chain chain = kvcerts::MakeChain();
  Context root(chain.root), mid(chain.intermediate), leaf(chain.leaf);
  // OpenSSL's own decoding of the same bytes, as an independent reference.
  X509* x = kvcerts::Decode(chain.leaf);
  EXPECT_EQ(leaf.c->pCertInfo->dwVersion, static_cast<DWORD>(CERT_V3));
  ASSERT_EQ(leaf.c->pCertInfo->SerialNumber.cbData, 1u);
  EXPECT_EQ(leaf.c->pCertInfo->SerialNumber.pbData[0], 3);
  EXPECT_STREQ(leaf.c->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId, szOID_RSA_RSA);
  // Validity as FILETIME (100 ns since 1601) against OpenSSL's time.
  struct tm tmv {};
  ASN1_TIME_to_tm(X509_get0_notBefore(x), &tmv);
  uint64_t ft =
      (uint64_t(leaf.c->pCertInfo->NotBefore.dwHighDateTime) << 32) | leaf.c->pCertInfo->NotBefore.dwLowDateTime;
  // Dividing by 10,000,000 turns 100 ns steps into seconds, and 11644473600 is the number of
  // seconds from 1601 to 1970. So a FILETIME of 116444736000000000 gives Unix time 0. timegm is
  // used because the certificate's time is UTC.
  EXPECT_EQ(ft / 10000000ULL - 11644473600ULL, static_cast<uint64_t>(timegm(&tmv)));
  X509_free(x);

  // Self-issued: encoded subject equals encoded issuer only for the root.
  EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &root.c->pCertInfo->Subject, &root.c->pCertInfo->Issuer));
  EXPECT_FALSE(CertCompareCertificateName(X509_ASN_ENCODING, &mid.c->pCertInfo->Subject, &mid.c->pCertInfo->Issuer));
  // This equality links a certificate to its issuer in a chain.
  EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &mid.c->pCertInfo->Issuer, &root.c->pCertInfo->Subject));

  struct Case {
    PCCERT_CONTEXT c;
    BOOL ca;
  };
  // The leaf has the extension too, with the CA flag off. Finding the extension is therefore no
  // proof of a CA; the decoded flag decides.
  for (const Case& c : {Case{root.c, TRUE}, Case{mid.c, TRUE}, Case{leaf.c, FALSE}}) {
    PCERT_EXTENSION ext =
        CertFindExtension(szOID_BASIC_CONSTRAINTS2, c.c->pCertInfo->cExtension, c.c->pCertInfo->rgExtension);
    ASSERT_NE(ext, nullptr);
    CERT_BASIC_CONSTRAINTS2_INFO info{};
    // Holds the room available on the way in, so it must be set before each call.
    DWORD size = sizeof info;
    ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, ext->Value.pbData, ext->Value.cbData, 0,
                                  &info, &size));
    EXPECT_EQ(info.fCA, c.ca);
  }
  kvcerts::CertRecipe plain;
  plain.subject = {{{"CN", "no constraints"}}};
  plain.key = kvcerts::TestKey(3);
  // The other side of the check above: a certificate without the extension must give null and not
  // an empty entry.
  plain.basicConstraints = false;
  Context none(kvcerts::MakeCert(plain));
  EXPECT_EQ(CertFindExtension(szOID_BASIC_CONSTRAINTS2, none.c->pCertInfo->cExtension, none.c->pCertInfo->rgExtension),
            nullptr);
}

TEST_F(NamesTest, SignaturesVerifyAgainstTheSignersKeyOnly) {
  kvcerts::Chain chain = kvcerts::MakeChain();
  Context root(chain.root), mid(chain.intermediate), leaf(chain.leaf);
  // Checks the signature over the encoded certificate with the other one's public key. Names play
  // no part in it, so a pair fails because of the key alone.
  auto verify = [](const Context& what, const Context& by) {
    return CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, what.c->pbCertEncoded, what.c->cbCertEncoded,
                                           &by.c->pCertInfo->SubjectPublicKeyInfo);
  };
  EXPECT_TRUE(verify(root, root));
  EXPECT_TRUE(verify(mid, root));
  EXPECT_TRUE(verify(leaf, mid));
  // The intermediate is signed by the root, so its own key must not match.
  EXPECT_FALSE(verify(mid, mid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_SIGNATURE));
  EXPECT_FALSE(verify(leaf, root));
  // A flipped bit in the signed part fails too.
  Bytes bent = chain.root;
  // Works on a copy, so that the untouched root still supplies the key below.
  bent[40] ^= 1;
  Context bentRoot(bent);
  // The changed byte may also spoil the encoding, in which case there is no context to verify.
  // Both outcomes are accepted; what must not happen is that a decoded copy verifies.
  if (bentRoot.c) {
    EXPECT_FALSE(verify(bentRoot, root));
  }
}

}  // namespace
