// Enrolment of a user certificate against the test certificate authority over HTTP, and the
// saved record restored by another process.
#include <cstdlib>
#include <cstring>

#include "cm/protect.h"
#include "cm_fixture.h"
#include "kvtest/test_ca.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/device.h"
#include "plat/wininet_hooks.h"

namespace {

using namespace cmtest;

// Shared by the window procedure, which appends, and the tests, which clear it before the step
// they want to observe and then compare the whole sequence.
std::vector<std::u16string> g_progress;

LRESULT ProgressProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_CM_PROGRESS) {
    // The message carries only a pointer to the text; the copy keeps it after the message has been
    // handled.
    g_progress.emplace_back(reinterpret_cast<const char16_t*>(l));
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

// The public key bits of the enrolment container's signature key.
Bytes ContainerPublicKey() {
  HCRYPTPROV prov = 0;
  // Without a flag to create it, only an existing container opens. A missing one gives empty
  // bytes, so calling this does not change what the test examines.
  if (!CryptAcquireContextW(&prov, CM_ENROLL_CONTAINER, nullptr, PROV_RSA_FULL, 0)) return {};
  DWORD size = 0;
  // The first call only asks for the size. In the second, the key's pointer leads into the same
  // buffer, so the bits are copied out before the buffer goes.
  CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &size);
  std::vector<BYTE> buffer(size);
  auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
  Bytes out;
  if (CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, info, &size))
    out.assign(info->PublicKey.pbData, info->PublicKey.pbData + info->PublicKey.cbData);
  CryptReleaseContext(prov, 0);
  return out;
}

// The certificate of "MY" equal to der: its public key and its key container's name.
struct Installed {
  // container stays empty when the certificate is there but has no link to a key.
  bool found = false;
  Bytes publicKey;
  std::u16string container;
};
// Compares the whole DER encoding, so another certificate with the same name or key does not
// count. The loop runs on after a match because ending the enumeration also frees the last
// context.
Installed FindInMy(const Bytes& der) {
  Installed out;
  HCERTSTORE s = CertOpenSystemStoreW(0, u"MY");
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(s, c)) != nullptr) {
    if (Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded) != der) continue;
    out.found = true;
    const CRYPT_BIT_BLOB& key = c->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    out.publicKey.assign(key.pbData, key.pbData + key.cbData);
    DWORD size = 0;
    // The property is read in two steps, size and then content. The container name inside it
    // points into the buffer and is copied while the buffer lives.
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
      std::vector<BYTE> buffer(size);
      if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
        auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
        out.container = info->pwszContainerName;
        EXPECT_EQ(info->dwKeySpec, DWORD(AT_SIGNATURE));
      }
    }
  }
  CertCloseStore(s, 0);
  return out;
}

// A restart: another process restores the records; a box would fail it.
KV_CHILD(restore_user_certs) {
  // The exit code tells the parent what went wrong: 10 means a message box appeared, 11 that no
  // record file was found. CM_PersistUserCerts skips a record with a wrong CRC without a box, so 0
  // alone does not prove a restore; the parent also looks into the store.
  std::vector<BoxSeen> boxes;
  const int result = RunAnsweringBoxes([] { return CM_PersistUserCerts(); }, {}, &boxes);
  if (!boxes.empty()) return 10;
  return result == -1 ? 11 : 0;
}

// WININET without one of the nine functions: no enrolment, nothing sent.
KV_CHILD(enroll_without_wininet_entry) {
  // Each step has its own exit code: 10 if the library loads in spite of the absent function, 11
  // if the login data are refused, 12 if the enrolment does not answer FALSE.
  if (LoadWinInet() != nullptr) return 10;
  if (CM_SetUserLoginInfo(u"127.0.0.1", u"", nullptr) != 1) return 11;
  return CM_InstallCertificate(nullptr, CM_INSTALL_ENROLL) == FALSE ? 0 : 12;
}

class EnrollTest : public SharedDeviceTest {
 protected:
  // The order counts: the authority has to run before its port can be written to the device
  // setting, and the window has to exist before the library is told to send its progress there.
  // The base class comes first because it clears the registered window.
  void SetUp() override {
    SharedDeviceTest::SetUp();
    ASSERT_TRUE(ca_.Start());
    ASSERT_TRUE(plat::SetDeviceSetting(CM_ENROLL_PORT_SETTING, std::to_string(ca_.port())));
    WNDCLASSW wc{};
    wc.lpfnWndProc = ProgressProc;
    wc.lpszClassName = u"CmProgressTest";
    // The result is not checked, since the class may still be registered from an earlier test.
    // What matters is that the window below can be created from it.
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"CmProgressTest", u"Progress", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    CM_RegisterParentWindow(window_);
    g_progress.clear();
  }
  void TearDown() override {
    // The dialog hook holds a pointer to this fixture, so it is removed before the fixture goes.
    // In the same way the library lets go of the window before the window is destroyed.
    plat::inet::SetErrorDialog(nullptr);
    CM_RegisterParentWindow(nullptr);
    DestroyWindow(window_);
    ca_.Stop();
    SharedDeviceTest::TearDown();
  }
  // The dialog answers each 401 with the given result and credentials.
  void DialogAnswers(DWORD result, const std::u16string& user = {}, const std::u16string& password = {}) {
    // The hook is called long after this method has returned, so the result and the credentials
    // are captured by value; only the fixture is held by pointer. Each call also checks that the
    // dialog is owned by the registered window.
    plat::inet::SetErrorDialog([=, this](const plat::inet::ErrorDialogRequest& r) {
      ++dialogs_;
      EXPECT_EQ(r.owner, window_);
      plat::inet::ErrorDialogAnswer a;
      a.result = result;
      a.user = user;
      a.password = password;
      return a;
    });
  }
  kvtest::TestCa ca_;
  HWND window_ = nullptr;
  int dialogs_ = 0;
};

// Follows one certificate all the way: the request the authority received, the certificate in
// "MY", the record on disk, and then its return in another process after the stores and the key
// are gone.
TEST_F(EnrollTest, IssuedCertificateIsInstalledKeptAndRestoredAfterARestart) {
  ASSERT_EQ(CM_SetUserLoginInfo(u"127.0.0.1", u"", nullptr), 1);
  ASSERT_TRUE(CM_InstallCertificate(nullptr, CM_INSTALL_ENROLL));
  EXPECT_EQ(g_progress, (std::vector<std::u16string>{u"Connecting to Server"}));
  EXPECT_EQ(kvwin::Beeps().size(), 1u);

  const auto seen = ca_.seen();
  // One enrolment takes two exchanges: the request is posted, then the certificate is fetched.
  EXPECT_EQ(seen.posts, 1);
  EXPECT_EQ(seen.gets, 1);
  EXPECT_EQ(seen.contentType, "application/x-www-form-urlencoded");
  const std::string head = "TargetStoreFlags=0&Mode=newreq&SaveCert=yes&CertRequest=";
  const std::string tail = "&CertAttrib=CertificateTemplate%3AClientAuth%0D%0A";
  // Makes sure that something lies between head and tail; otherwise the subtraction of the lengths
  // below would wrap around.
  ASSERT_GT(seen.body.size(), head.size() + tail.size());
  EXPECT_EQ(seen.body.substr(0, head.size()), head);
  EXPECT_EQ(seen.body.substr(seen.body.size() - tail.size()), tail);
  const std::string request = seen.body.substr(head.size(), seen.body.size() - head.size() - tail.size());
  EXPECT_EQ(request.find_first_of("+/="), std::string::npos) << "the request is escaped for the form";
  EXPECT_NE(request.find("\r\n"), std::string::npos) << "inner line breaks stay";
  EXPECT_NE(request.substr(request.size() - 2), "\r\n") << "the last one goes";

  const Bytes issued = ca_.Issued(17);  // the test CA numbers its requests from 17
  ASSERT_FALSE(issued.empty());
  Installed cert = FindInMy(issued);
  ASSERT_TRUE(cert.found);
  EXPECT_EQ(cert.container, u"enroll");
  // The link in the store is only a name, so the key in that container is compared with the
  // certificate's own.
  EXPECT_EQ(cert.publicKey, ContainerPublicKey());

  // The record: 6732 bytes, protected, its CRC over the protected bytes.
  const std::u16string ucs = u"\\Application\\UserCerts\\" + plat::ToUtf16(HexSha1(issued)) + u".ucs";
  Bytes file = ReadDeviceFile(ucs);
  ASSERT_EQ(file.size(), sizeof(CM_UserCertRecord));
  EXPECT_EQ(UserCertFiles().size(), 1u) << "nothing left beside the record";
  CM_UserCertRecord record;
  // The checks work on a copy because they change it: CheckRecordCrc leaves the CRC field zero and
  // UnprotectRecord works in place. The bytes in file stay as saved and are written back for the
  // restart below.
  std::memcpy(&record, file.data(), sizeof record);
  EXPECT_EQ(record.dwMarker, UCS_PROTECTED_MARKER);
  // Has to come before the record is unprotected, as the CRC covers the protected bytes.
  EXPECT_TRUE(CheckRecordCrc(&record, sizeof record));
  // Looks for the first 64 bytes of the certificate anywhere in the file; finding none means that
  // it was not stored as plain DER.
  EXPECT_EQ(std::search(file.begin(), file.end(), issued.begin(), issued.begin() + 64), file.end())
      << "the certificate is not in the clear";
  // The protected part starts at byte 16 and ends at 16 + 6700 = 6716, so the CRC at offset 8 and
  // the last 16 of the 6732 bytes lie outside it.
  ASSERT_EQ(UnprotectRecord(reinterpret_cast<BYTE*>(&record) + 16, 6700), 0u);
  EXPECT_EQ(record.dwVersion, 1u);
  EXPECT_EQ(record.dwThumbprintLen, 20u);
  ASSERT_EQ(record.dwCertLen, issued.size());
  EXPECT_TRUE(std::equal(issued.begin(), issued.end(), record.Cert));
  EXPECT_EQ(record.KeyProvInfo.dwProvType, DWORD(PROV_RSA_FULL));
  EXPECT_EQ(record.KeyProvInfo.dwKeySpec, DWORD(AT_SIGNATURE));
  EXPECT_GT(record.dwKeyBlobLen, 0u);

  // A restart on a device that lost its certificate and key: another process restores both.
  const Bytes key = cert.publicKey;
  ClearDevice();
  ASSERT_TRUE(WriteDeviceFile(ucs, file));
  // A separate process starts without this one's library state. The container was deleted, so the
  // key can come only from the blob in the record, which the restore imports into a new container.
  ASSERT_EQ(kvtest::RunChild("restore_user_certs"), 0);
  cert = FindInMy(issued);
  ASSERT_TRUE(cert.found);
  EXPECT_EQ(cert.container, u"enroll");
  EXPECT_EQ(ContainerPublicKey(), key);

  // A cold boot keeps the stores: restoring a certificate that is there already is quiet.
  ASSERT_EQ(kvtest::RunChild("restore_user_certs"), 0);
  EXPECT_EQ(StoreCerts(u"MY").size(), 1u);
}

TEST_F(EnrollTest, AuthenticationCancelAndPendingGiveTheirProgressTexts) {
  const std::u16string connecting = u"Connecting to Server", retrying = u"Retrying to Connect";
  // In rows where no dialog is expected its answer is ERROR_CANCELLED: if it were shown after all,
  // the enrolment would be cancelled and the progress texts would no longer match.
  const struct {
    const char* what;
    kvtest::TestCa::Mode mode;
    const char16_t* loginUser;  // given to CM_SetUserLoginInfo
    DWORD dialog;               // the dialog's answer to a 401
    const char16_t* dialogPassword;
    BOOL result;
    std::vector<std::u16string> progress;
  } cases[] = {
      {"credentials given beforehand", kvtest::TestCa::Mode::Issue, u"alice", ERROR_CANCELLED, u"", TRUE, {connecting}},
      {"401, then credentials from the dialog",
       kvtest::TestCa::Mode::Issue,
       u"",
       ERROR_INTERNET_FORCE_RETRY,
       u"secret",
       TRUE,
       {connecting, retrying}},
      {"three failed authentications",
       kvtest::TestCa::Mode::Issue,
       u"",
       ERROR_INTERNET_FORCE_RETRY,
       u"wrong",
       FALSE,
       {connecting, retrying, retrying, retrying,
        u" Failed to authenticate several times. Please verify credentials."}},
      {"cancelled in the dialog",
       kvtest::TestCa::Mode::Issue,
       u"",
       ERROR_CANCELLED,
       u"",
       FALSE,
       {connecting, u"Operation Cancelled"}},
      {"pending", kvtest::TestCa::Mode::Pending, u"alice", ERROR_CANCELLED, u"", FALSE, {connecting}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts with empty stores and a freshly started authority. The port may differ after
    // the restart, so the setting is written again.
    ClearDevice();
    ca_.Stop();
    ASSERT_TRUE(ca_.Start());
    ASSERT_TRUE(plat::SetDeviceSetting(CM_ENROLL_PORT_SETTING, std::to_string(ca_.port())));
    kvtest::TestCa::Options options;
    options.mode = c.mode;
    options.user = "alice";
    options.password = "secret";
    ca_.SetOptions(options);
    // The user name is the right one in every row; only the password decides whether a retry is
    // accepted.
    DialogAnswers(c.dialog, u"alice", c.dialogPassword);
    g_progress.clear();
    // Taken before the call, so the check below looks at the difference and does not depend on
    // what was counted earlier.
    const int gets = ca_.seen().gets;
    ASSERT_EQ(CM_SetUserLoginInfo(u"127.0.0.1", c.loginUser, u"secret"), 1);
    EXPECT_EQ(CM_InstallCertificate(nullptr, CM_INSTALL_ENROLL), c.result);
    EXPECT_EQ(g_progress, c.progress);
    // Compares two truth values: the count must rise when the enrolment succeeds and must not rise
    // when it fails.
    EXPECT_EQ(ca_.seen().gets > gets, c.result == TRUE)
        << "the certificate is fetched only after an answer with its link";
    // The store and the record folder go together: a success leaves one entry in each, a failure
    // none in either.
    EXPECT_EQ(StoreCerts(u"MY").size(), c.result ? 1u : 0u);
    EXPECT_EQ(UserCertFiles().size(), c.result ? 1u : 0u);
  }
}

// An authority that answers with a certificate for another key than the request's: it is
// refused before "MY" or the record folder change, with its own progress text, and a
// certificate enrolled before stays as it was.
TEST_F(EnrollTest, ACertificateForAnotherKeyIsRefusedAndNothingIsStored) {
  // A regular enrolment first, so that there is a certificate, a record and a key which the
  // refused one could damage.
  ASSERT_EQ(CM_SetUserLoginInfo(u"127.0.0.1", u"", nullptr), 1);
  ASSERT_TRUE(CM_InstallCertificate(nullptr, CM_INSTALL_ENROLL));
  const std::vector<Bytes> before = StoreCerts(u"MY");
  const std::vector<std::string> records = UserCertFiles();
  ASSERT_EQ(before.size(), 1u);
  const Bytes key = ContainerPublicKey();
  // The list of beeps grows over the whole test, so the later check compares with this count and
  // not with zero.
  const size_t beeps = kvwin::Beeps().size();

  kvtest::TestCa::Options options;
  options.otherKey = true;
  ca_.SetOptions(options);
  g_progress.clear();
  // Clears the last error, so the code checked below must come from the refused enrolment.
  SetLastError(0);
  EXPECT_FALSE(CM_InstallCertificate(nullptr, CM_INSTALL_ENROLL));
  EXPECT_EQ(GetLastError(), 0x80090015u) << "NTE_BAD_PUBLIC_KEY";
  EXPECT_EQ(g_progress, (std::vector<std::u16string>{u"Connecting to Server",
                                                     u"The issued certificate is not for the requested key"}));
  // The first enrolment was number 17, so this one is 18. Without this check the test would also
  // pass if the authority had issued nothing at all.
  ASSERT_FALSE(ca_.Issued(18).empty()) << "the authority issued one";
  EXPECT_FALSE(FindInMy(ca_.Issued(18)).found);
  EXPECT_EQ(StoreCerts(u"MY"), before);
  EXPECT_EQ(UserCertFiles(), records);
  // The earlier certificate must still be linked to the container, and the container must still
  // hold the same key; a new key there would leave that certificate without its own.
  EXPECT_EQ(FindInMy(before[0]).container, u"enroll");
  EXPECT_EQ(ContainerPublicKey(), key);
  EXPECT_EQ(kvwin::Beeps().size(), beeps) << "no beep for a refused certificate";
}

// Answers without a length: the server name as it was stored appears in the text (a host
// name stays as it is outside platform 5.1).
TEST_F(EnrollTest, AnAnswerWithoutItsLengthNamesTheServer) {
  kvtest::TestCa::Options options;
  // A chunked HTTP answer carries no content length, which is the condition this test needs.
  options.chunked = true;
  ca_.SetOptions(options);
  const struct {
    const char16_t* server;
    const char* osMinor;
    const char16_t* named;
  } cases[] = {
      {u"127.0.0.1", "1", u"127.0.0.1"},
      {u"localhost", "2", u"localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.server) + " " + c.osMinor);
    // The setting is changed for each row, because the treatment of the server name depends on the
    // platform version.
    ASSERT_TRUE(plat::SetDeviceSetting("OsMinor", c.osMinor));
    g_progress.clear();
    ASSERT_EQ(CM_SetUserLoginInfo(c.server, u"", nullptr), 1);
    EXPECT_FALSE(CM_InstallCertificate(nullptr, CM_INSTALL_ENROLL));
    EXPECT_EQ(g_progress,
              (std::vector<std::u16string>{u"Connecting to Server",
                                           std::u16string(u"The host name [") + c.named + u"] could not be found."}));
  }
  // The device is shared by later tests and ClearDevice does not reset its settings, so the value
  // is put back here.
  ASSERT_TRUE(plat::SetDeviceSetting("OsMinor", "1"));
}

TEST_F(EnrollTest, AServerThatDoesNotAnswerFailsTheSend) {
  // The port setting still names the port the authority had, so the request goes to an address
  // where it no longer listens.
  ca_.Stop();
  ASSERT_EQ(CM_SetUserLoginInfo(u"127.0.0.1", u"", nullptr), 1);
  EXPECT_FALSE(CM_InstallCertificate(nullptr, CM_INSTALL_ENROLL));
  EXPECT_EQ(g_progress, (std::vector<std::u16string>{u"Connecting to Server",
                                                     u"Send Request Failed\r\n  Server name/IP correct?"}));
  // Ports end at 65535, so 70000 fails while the connection is set up, with another text than the
  // failed send above. SetUp writes a valid port again for the next test.
  ASSERT_TRUE(plat::SetDeviceSetting(CM_ENROLL_PORT_SETTING, "70000"));
  g_progress.clear();
  EXPECT_FALSE(CM_InstallCertificate(nullptr, CM_INSTALL_ENROLL));
  EXPECT_EQ(g_progress, (std::vector<std::u16string>{u"Connecting to Server", u"Setup Connect failed(#1)"}))
      << "a port setting out of range";
}

TEST_F(EnrollTest, NoEnrolmentWithoutEveryWebFunction) {
  const std::string dir = std::string(KV_BUILD_ROOT) + "/lib-without-InternetErrorDlg";
  // The variable is set only while the child is started, so the child takes its libraries from the
  // other folder. It is removed at once, to keep it from children started later.
  ASSERT_EQ(setenv("KOVANE_LIB_DIR", dir.c_str(), 1), 0);
  kvtest::Child child = kvtest::StartChild("enroll_without_wininet_entry");
  unsetenv("KOVANE_LIB_DIR");
  EXPECT_EQ(child.wait(), 0);
  // The authority runs in this process, so it would have counted a request sent by the child.
  EXPECT_EQ(ca_.seen().posts, 0);
}

}  // namespace
