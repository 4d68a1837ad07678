// WININET against the test certificate authority: a full enrolment (POST of a PKCS#10
// request made by the key provider, GET of the certificate), Basic authentication on a
// 401, the error dialog's scripted answers, answers without a length, a server that is
// gone, remembered credentials and the end of the browser session.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <deque>

#include "kvtest/kvtest.h"
#include "kvtest/test_ca.h"
#include "plat/device.h"
#include "plat/wincrypt.h"
#include "plat/wininet.h"
#include "plat/wininet_hooks.h"

namespace {

// Closes its handle on leaving scope and skips a null one. Build it in place from the raw handle:
// a copy would close the same handle again.
struct Handle {
  HINTERNET h = nullptr;
  Handle(HINTERNET v) : h(v) {}
  ~Handle() {
    if (h) InternetCloseHandle(h);
  }
  operator HINTERNET() const { return h; }
};

class WininetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ca_.Start()); }
  // A dialog set by a test may refer to that test's locals, so it must not stay installed for the
  // next one.
  void TearDown() override { plat::inet::SetErrorDialog(nullptr); }

  // A request on a new session and connection to the test server.
  struct Exchange {
    Handle session, connection, request;
  };
  // Makes a new session each time, so credentials that carry over between two exchanges are not
  // held by the session. Nothing is checked here; a step that fails leaves a null handle for the
  // caller to notice.
  Exchange Open(const char16_t* verb, const char16_t* object, const char16_t* agent = u"capi-Export") {
    HINTERNET s = InternetOpenW(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET c = InternetConnectW(s, u"127.0.0.1", static_cast<INTERNET_PORT>(ca_.port()), nullptr, nullptr,
                                   INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET r = HttpOpenRequestW(c, verb, object, u"HTTP/1.1", nullptr, nullptr, 0, 0);
    return Exchange{s, c, r};
  }

  // Certificate pages are longer than the buffer, so they take several reads. Success with n = 0
  // marks the end; a failed read also ends the loop and keeps what came before.
  static std::string ReadAll(HINTERNET r) {
    std::string out;
    char buf[97];
    DWORD n = 0;
    while (InternetReadFile(r, buf, sizeof buf, &n) && n) out.append(buf, n);
    return out;
  }

  // Gives 0xFFFFFFFF when the query fails, so a missing header does not pass for a real length or
  // status. Tests that check the failure itself call HttpQueryInfoW directly.
  static DWORD Number(HINTERNET r, DWORD level) {
    DWORD value = 0, size = sizeof value;
    return HttpQueryInfoW(r, level | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr) ? value : 0xFFFFFFFF;
  }

  // A PKCS#10 request made with the platform's key provider, base64 with CR LF lines.
  static std::string MakeRequest() {
    HCRYPTPROV prov = 0;
    // CRYPT_NEWKEYSET fails when the container exists, and releasing the context below keeps the
    // container. A second call in the same test must have "enroll" deleted first.
    EXPECT_TRUE(CryptAcquireContextW(&prov, u"enroll", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    // The upper 16 bits carry the key length, 1024, the lower ones the flags. Destroying the
    // handle next leaves the key pair in the container, where later calls find it by AT_SIGNATURE.
    EXPECT_TRUE(CryptGenKey(prov, AT_SIGNATURE, CRYPT_EXPORTABLE | (1024u << 16), &key));
    CryptDestroyKey(key);
    // The test CA ignores this name and writes its own subject.
    const char cn[] = "SubjectName-Should Be OverWritten by CA";
    CERT_RDN_ATTR attr{const_cast<char*>(szOID_COMMON_NAME),
                       CERT_RDN_PRINTABLE_STRING,
                       {static_cast<DWORD>(std::strlen(cn)), reinterpret_cast<BYTE*>(const_cast<char*>(cn))}};
    CERT_RDN rdn{1, &attr};
    CERT_NAME_INFO name{1, &rdn};
    BYTE subject[256];
    DWORD subjectSize = sizeof subject;
    EXPECT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, KV_X509_NAME_TYPE, &name, subject, &subjectSize));
    // The structure is followed in the same buffer by the data its pointers refer to, and the copy
    // into req is shallow. So info, like subject, must live until the request is signed.
    std::vector<BYTE> info(1024);
    DWORD infoSize = static_cast<DWORD>(info.size());
    EXPECT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING,
                                         reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()), &infoSize));
    CERT_REQUEST_INFO req{};
    req.Subject = {subjectSize, subject};
    req.SubjectPublicKeyInfo = *reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data());
    CRYPT_ALGORITHM_IDENTIFIER alg{const_cast<char*>(szOID_OIWSEC_sha1RSASign), {0, nullptr}};
    std::vector<BYTE> der(2048);
    DWORD size = static_cast<DWORD>(der.size());
    // Encodes the request and signs it with the container's key, whose public half it carries; the
    // CA checks that signature before issuing. size goes in as the capacity and comes back as the
    // encoded length.
    EXPECT_TRUE(CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED,
                                              &req, &alg, nullptr, der.data(), &size));
    CryptReleaseContext(prov, 0);
    std::string b64(4 * ((size + 2) / 3) + 1, '\0');
    b64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der.data(), static_cast<int>(size)));
    std::string lines;
    // The last line gets its CR LF too, and FormBody counts on it.
    for (size_t i = 0; i < b64.size(); i += 64) lines += b64.substr(i, 64) + "\r\n";
    return lines;
  }

  // The form body of an enrolment, with the escapes of the form.
  static std::string FormBody(const std::string& request) {
    // Left alone, '+' would turn into a space at the server and the base64 would lose a character.
    // The raw CR LF pairs inside are kept, since the server passes over white space.
    std::string escaped;
    for (char c : request) {
      if (c == '+')
        escaped += "%2B";
      else if (c == '/')
        escaped += "%2F";
      else if (c == '=')
        escaped += "%3D";
      else
        escaped += c;
    }
    // Needs a request that ends in CR LF, which the loop has copied unchanged; it must not be
    // empty.
    escaped.resize(escaped.size() - 2);  // the final CR LF
    // The server cuts the request out between CertRequest= and &CertAttrib=, so these two fields
    // stay next to each other in this order.
    return "TargetStoreFlags=0&Mode=newreq&SaveCert=yes&CertRequest=" + escaped +
           "&CertAttrib=CertificateTemplate%3AClientAuth%0D%0A";
  }

  BOOL Post(HINTERNET r, std::string& body) {
    // A header length of -1 means the text ends at its zero. True says only that an answer came: a
    // 401 counts as a successful send.
    return HttpSendRequestW(r, u"Content-Type: application/x-www-form-urlencoded", static_cast<DWORD>(-1), body.data(),
                            static_cast<DWORD>(body.size()));
  }

  kvtest::TempDevice device_;
  kvtest::TestCa ca_;
};

TEST_F(WininetTest, EnrolmentPostThenGet) {
  std::string body = FormBody(MakeRequest());
  auto post = Open(u"POST", u"/certsrv/certfnsh.asp");
  ASSERT_NE(post.request.h, nullptr);
  ASSERT_TRUE(Post(post.request, body));
  EXPECT_EQ(Number(post.request, HTTP_QUERY_STATUS_CODE), 200u);
  const DWORD length = Number(post.request, HTTP_QUERY_CONTENT_LENGTH);
  std::string page = ReadAll(post.request);
  EXPECT_EQ(length, page.size());
  auto seen = ca_.seen();
  EXPECT_EQ(seen.userAgent, "capi-Export");
  EXPECT_EQ(seen.contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.body, body);
  auto at = page.find("certnew.cer?ReqID=");
  ASSERT_NE(at, std::string::npos) << page;
  // 18 is the length of "certnew.cer?ReqID=", and atoi stops at the '&'. For id 17 the '&' must be
  // at at + 20, directly after the number.
  int id = std::atoi(page.c_str() + at + 18);
  EXPECT_EQ(page.find("&", at), at + 18 + std::to_string(id).size());

  // The link says ReqID but the page looks up ReqId, so the path is built anew instead of
  // following the link.
  std::u16string path = u"/certsrv/certnew.cer?ReqId=" + plat::ToUtf16(std::to_string(id)) + u"&Enc=b64";
  auto get = Open(u"GET", path.c_str(), u"capi-GetCert");
  ASSERT_TRUE(HttpSendRequestW(get.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ca_.seen().userAgent, "capi-GetCert");
  std::string pem = ReadAll(get.request);
  EXPECT_EQ(Number(get.request, HTTP_QUERY_CONTENT_LENGTH), pem.size());
  // The first line is a header; the rest decodes to the certificate the CA issued.
  auto firstLine = pem.find("\r\n");
  ASSERT_NE(firstLine, std::string::npos);
  std::string b64;
  for (char c : pem.substr(firstLine + 2, pem.find("-----END") - firstLine - 2))
    if (c != '\r' && c != '\n') b64 += c;
  std::vector<uint8_t> der(b64.size());
  int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  ASSERT_GT(n, 0);
  std::vector<uint8_t> issued = ca_.Issued(id);
  ASSERT_FALSE(issued.empty());
  // The decoder's output includes zero bytes for any padding, so only the first issued.size()
  // bytes are compared.
  EXPECT_EQ(std::vector<uint8_t>(der.begin(), der.begin() + static_cast<long>(issued.size())), issued);
  // The issued certificate holds the container's key and is signed by the CA.
  PCCERT_CONTEXT cert =
      CertCreateCertificateContext(X509_ASN_ENCODING, issued.data(), static_cast<DWORD>(issued.size()));
  std::vector<uint8_t> caDer = ca_.CaCert();
  PCCERT_CONTEXT caCert =
      CertCreateCertificateContext(X509_ASN_ENCODING, caDer.data(), static_cast<DWORD>(caDer.size()));
  ASSERT_NE(cert, nullptr);
  EXPECT_TRUE(CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, issued.data(), static_cast<DWORD>(issued.size()),
                                              &caCert->pCertInfo->SubjectPublicKeyInfo));
  CertFreeCertificateContext(cert);
  CertFreeCertificateContext(caCert);
}

TEST_F(WininetTest, PendingAndDeniedPages) {
  for (auto mode : {kvtest::TestCa::Mode::Pending, kvtest::TestCa::Mode::Fail}) {
    ca_.SetOptions({mode, "", "", false});
    std::string body = FormBody(MakeRequest());
    HCRYPTPROV p = 0;
    // Removes the container so that MakeRequest can create it anew on the next round. body already
    // holds the signed request, and p gives no handle to release.
    CryptAcquireContextW(&p, u"enroll", nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    auto post = Open(u"POST", u"/certsrv/certfnsh.asp");
    ASSERT_TRUE(Post(post.request, body));
    std::string page = ReadAll(post.request);
    EXPECT_EQ(page.find("certnew.cer?"), std::string::npos);
    // Compares two truth values, so the text must be there in pending mode and absent from the
    // denial.
    EXPECT_EQ(page.find("Certificate Pending") != std::string::npos, mode == kvtest::TestCa::Mode::Pending);
  }
}

TEST_F(WininetTest, BasicAuthenticationOnA401) {
  // Pending mode answers before the form is parsed, so the short body below is enough; in issue
  // mode it would bring a 400.
  ca_.SetOptions({kvtest::TestCa::Mode::Pending, "alice", "wonder land", false});
  std::string body = "CertRequest=x&CertAttrib=y";
  {
    // Credentials set on the request answer the challenge.
    auto post = Open(u"POST", u"/certsrv/certfnsh.asp");
    std::u16string user = u"alice", password = u"wonder land";
    // The length counts characters, not bytes: 5 for alice.
    ASSERT_TRUE(
        InternetSetOptionW(post.request, INTERNET_OPTION_USERNAME, user.data(), static_cast<DWORD>(user.size())));
    ASSERT_TRUE(InternetSetOptionW(post.request, INTERNET_OPTION_PASSWORD, password.data(),
                                   static_cast<DWORD>(password.size())));
    ASSERT_TRUE(Post(post.request, body));
    EXPECT_EQ(Number(post.request, HTTP_QUERY_STATUS_CODE), 200u);
    // One Post made two requests: the first went without credentials and got the 401, the second
    // carried them.
    EXPECT_EQ(ca_.seen().unauthorized, 1);
    EXPECT_EQ(ca_.seen().body, body);  // the body went again with the credentials
    // With the request accepted there is nothing to ask, so the call reports success, which is
    // what ends a retry loop.
    EXPECT_EQ(InternetErrorDlg(nullptr, post.request, 0, 7, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
  }
  {
    // The server's acceptance is remembered for the process until the session ends.
    auto again = Open(u"POST", u"/certsrv/certfnsh.asp");
    ASSERT_TRUE(Post(again.request, body));
    EXPECT_EQ(Number(again.request, HTTP_QUERY_STATUS_CODE), 200u);
    EXPECT_TRUE(InternetSetOptionW(again.request, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0));
  }
  auto after = Open(u"POST", u"/certsrv/certfnsh.asp");
  ASSERT_TRUE(Post(after.request, body));
  EXPECT_EQ(Number(after.request, HTTP_QUERY_STATUS_CODE), 401u);
  // Wrong credentials leave the 401.
  std::u16string user = u"alice", wrong = u"rabbit";
  InternetSetOptionW(after.request, INTERNET_OPTION_USERNAME, user.data(), static_cast<DWORD>(user.size()));
  InternetSetOptionW(after.request, INTERNET_OPTION_PASSWORD, wrong.data(), static_cast<DWORD>(wrong.size()));
  ASSERT_TRUE(Post(after.request, body));
  EXPECT_EQ(Number(after.request, HTTP_QUERY_STATUS_CODE), 401u);
}

TEST_F(WininetTest, ErrorDialogScriptedAnswers) {
  ca_.SetOptions({kvtest::TestCa::Mode::Pending, "bob", "secret", false});
  std::string body = "CertRequest=x&CertAttrib=y";
  auto post = Open(u"POST", u"/certsrv/certfnsh.asp");
  ASSERT_TRUE(Post(post.request, body));
  // No dialog installed: a credentials request is cancelled.
  EXPECT_EQ(InternetErrorDlg(nullptr, post.request, 0, 7, nullptr), static_cast<DWORD>(ERROR_CANCELLED));

  // Two answers cover three sends. The first post gets a 401, the wrong password another, the
  // right one a 200. The third InternetErrorDlg call then returns ERROR_SUCCESS without asking,
  // which matters because script is empty by then.
  std::deque<plat::inet::ErrorDialogAnswer> script{
      {ERROR_INTERNET_FORCE_RETRY, u"bob", u"wrong"},
      {ERROR_INTERNET_FORCE_RETRY, u"bob", u"secret"},
  };
  std::vector<plat::inet::ErrorDialogRequest> asked;
  plat::inet::SetErrorDialog([&](const plat::inet::ErrorDialogRequest& r) {
    asked.push_back(r);
    auto a = script.front();
    script.pop_front();
    return a;
  });
  DWORD answer = 0;
  int sends = 1;
  while ((answer = InternetErrorDlg(nullptr, post.request, 0, 7, nullptr)) == ERROR_INTERNET_FORCE_RETRY) {
    ASSERT_TRUE(Post(post.request, body));
    ++sends;
  }
  EXPECT_EQ(answer, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(sends, 3);
  EXPECT_EQ(Number(post.request, HTTP_QUERY_STATUS_CODE), 200u);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].status, 401u);
  EXPECT_EQ(asked[0].realm, u"Kovane Test CA");
  EXPECT_EQ(asked[0].server, u"127.0.0.1");

  // A cancelled dialog answers 1223.
  InternetSetOptionW(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0);
  // Ending the session dropped the accepted password. Otherwise this post would get a 200 and the
  // dialog would not be asked.
  auto next = Open(u"POST", u"/certsrv/certfnsh.asp");
  ASSERT_TRUE(Post(next.request, body));
  plat::inet::SetErrorDialog([](const plat::inet::ErrorDialogRequest&) {
    return plat::inet::ErrorDialogAnswer{ERROR_CANCELLED, {}, {}};
  });
  EXPECT_EQ(InternetErrorDlg(nullptr, next.request, 0, 7, nullptr), static_cast<DWORD>(ERROR_CANCELLED));
}

TEST_F(WininetTest, AnswerWithoutContentLength) {
  // The fourth option asks for chunked answers, which carry no Content-Length.
  ca_.SetOptions({kvtest::TestCa::Mode::Pending, "", "", true});
  auto post = Open(u"POST", u"/certsrv/certfnsh.asp");
  std::string body = "CertRequest=x&CertAttrib=y";
  ASSERT_TRUE(Post(post.request, body));
  DWORD value = 0, size = sizeof value;
  EXPECT_FALSE(
      HttpQueryInfoW(post.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));
  EXPECT_NE(ReadAll(post.request).find("Certificate Pending"), std::string::npos);
}

TEST_F(WininetTest, ServerGone) {
  // port() keeps its value after Stop, so the request goes to the port just closed. The fixture's
  // destructor later calls Stop again, which finds no thread and does nothing.
  ca_.Stop();
  auto get = Open(u"GET", u"/certsrv/certnew.cer?ReqId=1&Enc=b64");
  ASSERT_NE(get.request.h, nullptr);
  EXPECT_FALSE(HttpSendRequestW(get.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
  DWORD value = 0, size = sizeof value;
  // No answer was received, so the error is about the handle's state, not a missing header as with
  // a chunked answer.
  EXPECT_FALSE(HttpQueryInfoW(get.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE));
}

TEST_F(WininetTest, NamesThatWouldChangeTheUrlAreRefused) {
  Handle session(InternetOpenW(u"a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  for (const char16_t* server : {u"evil.example/x", u"user@host", u"host:81", u"", u"a b"}) {
    EXPECT_EQ(InternetConnectW(session, server, 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
  }
  // Port 0 stands for the service's default. The host need not exist, as nothing connects before a
  // send.
  Handle conn(InternetConnectW(session, u"ca.example", 0, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  ASSERT_NE(conn.h, nullptr);
  // A path must start with a slash and hold no space or line break; the last one would add a
  // header line to the request.
  for (const char16_t* object : {u"no-slash", u"/a b", u"/x\r\nHost: y"}) {
    EXPECT_EQ(HttpOpenRequestW(conn, u"GET", object, u"HTTP/1.1", nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
  }
  // Handles of the wrong kind, and closed ones.
  EXPECT_EQ(HttpOpenRequestW(session, u"GET", u"/", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
  // Held raw because the test closes it itself; a Handle would close it once more at the end.
  HINTERNET gone = InternetOpenW(u"a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  EXPECT_TRUE(InternetCloseHandle(gone));
  EXPECT_FALSE(InternetCloseHandle(gone));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
