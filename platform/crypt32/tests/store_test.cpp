// Certificate stores: the device-wide system stores across processes, dispositions, the
// root confirmation, deletion, properties, memory stores, and damaged or unreadable store
// files (and key containers).
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "crypt_fixture.h"

using namespace crypttest;

namespace {

// Adds the DER certificate in the file args[1] to the system store args[0].
KV_CHILD(add_cert) {
  // Exit codes tell the parent what went wrong: 2 when the store does not open, 3 when the add
  // fails. args.at throws on a missing argument instead of reading past the end.
  Bytes der = ReadFile(args.at(1));
  Store store = Store::System(plat::ToUtf16(args.at(0)).c_str());
  if (!store.get()) return 2;
  // CERT_STORE_ADD_NEW fails on a certificate that is already there, so exit 0 means this process
  // stored it itself.
  return Add(store, der, CERT_STORE_ADD_NEW) ? 0 : 3;
}

// Lists the system store args[0] and compares with the names args[1..].
KV_CHILD(expect_names) {
  Store store = Store::System(plat::ToUtf16(args.at(0)).c_str());
  std::vector<std::u16string> want;
  for (size_t i = 1; i < args.size(); ++i) want.push_back(plat::ToUtf16(args[i]));
  // The comparison is order-sensitive: the same names in another order give exit 1.
  return Names(store) == want ? 0 : 1;
}

using StoreTest = CryptTest;

TEST_F(StoreTest, CertificatesAddedByOneProcessAreListedByAnother) {
  auto dir = device_.root();
  WriteFile(dir / "a.der", LeafNamed("alpha"));
  WriteFile(dir / "b.der", LeafNamed("bravo", 2));
  WriteFile(dir / "c.der", LeafNamed("charlie", 3));

  // This handle stays open while the children write, so the later listing shows whether an open
  // handle picks up changes made by other processes.
  Store mine = Store::System(u"MY");  // opened before the others add
  ASSERT_NE(mine.get(), nullptr);
  EXPECT_TRUE(Names(mine).empty());

  // Two processes add at the same time; neither add is lost.
  kvtest::Child one = kvtest::StartChild("add_cert", {"MY", (dir / "a.der").string()});
  // The children spell the store "MY", "my" and "My". All three must reach one store, since the
  // names are later counted together through the handle opened as "MY".
  kvtest::Child two = kvtest::StartChild("add_cert", {"my", (dir / "b.der").string()});
  EXPECT_EQ(one.wait(), 0);
  EXPECT_EQ(two.wait(), 0);
  EXPECT_EQ(kvtest::RunChild("add_cert", {"My", (dir / "c.der").string()}), 0);

  // A new enumeration of the open handle sees them, in the order they were added.
  auto names = Names(mine);
  // "charlie" is added after both earlier children have exited, so its place is fixed as the last
  // one. The first two ran side by side and may have finished in either order, which is why the
  // next check accepts both.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[2], u"charlie");
  EXPECT_EQ((std::vector<std::u16string>{names[0], names[1]} == std::vector<std::u16string>{u"alpha", u"bravo"} ||
             std::vector<std::u16string>{names[0], names[1]} == std::vector<std::u16string>{u"bravo", u"alpha"}),
            true);
  // Another process lists the same order.
  std::vector<std::string> args{"MY"};
  // The order just read here, whichever of the two it was, becomes the child's expected list.
  for (auto& n : names) args.push_back(Utf8(n));
  EXPECT_EQ(kvtest::RunChild("expect_names", args), 0);
  // The stores are separate: "ROOT" and "CA" stay empty.
  EXPECT_TRUE(Names(Store::System(u"ROOT")).empty());
  EXPECT_TRUE(Names(Store::System(u"CA")).empty());
}

TEST_F(StoreTest, StoreFilesAreOwnerOnly) {
  Store my = Store::System(u"MY");
  ASSERT_TRUE(Add(my, LeafNamed("alpha"), CERT_STORE_ADD_NEW));
  // The add leaves two files behind, the store and its lock, and both need the same mode: read and
  // write for the owner, nothing else.
  for (const char* name : {"MY.sst", "MY.lock"}) {
    struct stat st {};
    ASSERT_EQ(::stat((device_.root() / "crypto" / "stores" / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  struct stat st {};
  ASSERT_EQ(::stat((device_.root() / "crypto" / "stores").c_str(), &st), 0);
  // The mask 077 looks at group and other bits alone. A folder also needs the owner's execute bit,
  // so the exact 0600 test used for the files would not fit here.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(StoreTest, UnknownSystemStoreNamesAreRefused) {
  // Besides an unknown word, the list holds names with ".." and either kind of slash. Store names
  // become file names, so a name must be matched against the known stores and not pasted into a
  // path.
  for (const char16_t* name : {u"TRUST", u"..\\MY", u"MY/..", u""}) {
    SCOPED_TRACE(Utf8(name));
    EXPECT_EQ(CertOpenSystemStoreW(0, name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
}

TEST_F(StoreTest, DispositionsOfAnEqualCertificate) {
  // The two share the name "dup" but are different certificates. Adding `newer` beside `older` is
  // therefore no duplicate, which the last row of the table relies on.
  const Bytes older = LeafNamed("dup", 9, -10);
  const Bytes newer = LeafNamed("dup", 10, 0);
  struct Case {
    const char* name;
    Bytes second;
    DWORD disposition;
    BOOL ok;
    DWORD error;
    size_t count;
  };
  // Each row describes the second add, made to a store that already holds `older`. `count` is the
  // size afterwards: 2 for ADD_ALWAYS, which permits a duplicate, and for the different
  // certificate, otherwise 1 whether the add replaced, reused or failed.
  const Case cases[] = {
      {"new", older, CERT_STORE_ADD_NEW, FALSE, static_cast<DWORD>(CRYPT_E_EXISTS), 1},
      {"use existing", older, CERT_STORE_ADD_USE_EXISTING, TRUE, 0, 1},
      {"replace", older, CERT_STORE_ADD_REPLACE_EXISTING, TRUE, 0, 1},
      {"replace inherit", older, CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES, TRUE, 0, 1},
      {"always", older, CERT_STORE_ADD_ALWAYS, TRUE, 0, 2},
      {"newer, same", older, CERT_STORE_ADD_NEWER, FALSE, static_cast<DWORD>(CRYPT_E_EXISTS), 1},
      {"newer inherit, same", older, CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES, FALSE, static_cast<DWORD>(CRYPT_E_EXISTS),
       1},
      {"new, other certificate", newer, CERT_STORE_ADD_NEW, TRUE, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row runs on a memory store and on a system store, so the two kinds cannot drift apart
    // in how they treat dispositions.
    for (bool system : {false, true}) {
      SCOPED_TRACE(system ? "system" : "memory");
      // A memory store starts empty, but "CA" lives in the device's files and keeps what the row
      // before left there. Without this clearing, the first ADD_NEW below would fail from the
      // second row on.
      if (system) {
        Store ca = Store::System(u"CA");
        // Each round starts a fresh enumeration with nullptr. CertDeleteCertificateFromStore frees
        // the context it is given, so x must not be handed back as the previous one.
        PCCERT_CONTEXT x = nullptr;
        while ((x = CertEnumCertificatesInStore(ca, nullptr)) != nullptr) CertDeleteCertificateFromStore(x);
      }
      Store store = system ? Store::System(u"CA") : Store::Memory();
      ASSERT_TRUE(Add(store, older, CERT_STORE_ADD_NEW));
      // Clears the last error, so that the code checked below can come only from the second add.
      SetLastError(0);
      PCCERT_CONTEXT out = nullptr;
      EXPECT_EQ(Add(store, c.second, c.disposition, &out), c.ok);
      if (!c.ok) {
        EXPECT_EQ(GetLastError(), c.error);
        // A failed add must leave the output context null, so there is nothing to free on this
        // path.
        EXPECT_EQ(out, nullptr);
      } else {
        // On success the caller owns a reference, even when the existing certificate was used and
        // nothing new was stored.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->cbCertEncoded, c.second.size());
        CertFreeCertificateContext(out);
      }
      EXPECT_EQ(Names(store).size(), c.count);
      if (system) {
        // A second handle must give the same count, which shows that the change reached the shared
        // store and not just this handle's view of it.
        EXPECT_EQ(Names(Store::System(u"CA")).size(), c.count);
      }
    }
  }
}

TEST_F(StoreTest, AddNewerReplacesOnlyAnOlderMatch) {
  // Two encodings of one certificate never differ in NotBefore, so a newer one is a
  // different certificate: it is added beside the older one.
  Store store = Store::Memory();
  // With no match in the store, ADD_NEWER acts as a plain add.
  ASSERT_TRUE(Add(store, LeafNamed("n", 1, -10), CERT_STORE_ADD_NEWER));
  EXPECT_TRUE(Add(store, LeafNamed("n", 2, 0), CERT_STORE_ADD_NEWER));
  EXPECT_EQ(Names(store).size(), 2u);
}

TEST_F(StoreTest, ANewRootAsksForConfirmation) {
  kvcerts::Chain chain = kvcerts::MakeChain();
  std::vector<std::u16string> asked;
  bool answer = false;
  // The callback holds `asked` and `answer` by reference, so changing `answer` later changes the
  // reply without setting a new callback, and `asked` records each question in order.
  plat::crypt::SetRootConfirmation([&](PCCERT_CONTEXT c) {
    asked.push_back(SimpleName(c));
    return answer;
  });
  Store root = Store::System(u"Root");
  // REPLACE_EXISTING does not get round the question: with nothing to replace, this is a new root
  // and is asked about. The refusal must leave both this handle and a freshly opened one empty.
  EXPECT_FALSE(Add(root, chain.root, CERT_STORE_ADD_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
  EXPECT_TRUE(Names(root).empty());
  EXPECT_TRUE(Names(Store::System(u"ROOT")).empty());

  answer = true;
  EXPECT_TRUE(Add(root, chain.root, CERT_STORE_ADD_REPLACE_EXISTING));
  EXPECT_EQ(Names(root), std::vector<std::u16string>{u"Kovane Test Root"});
  // Replacing a root that is there already asks nothing; other stores never ask.
  answer = false;
  // With `answer` false again, any question would make these adds fail. Their success, and the two
  // entries in `asked` (one refused, one accepted), show that neither add asked.
  EXPECT_TRUE(Add(root, chain.root, CERT_STORE_ADD_REPLACE_EXISTING));
  EXPECT_TRUE(Add(Store::System(u"CA"), chain.intermediate, CERT_STORE_ADD_NEW));
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"Kovane Test Root", u"Kovane Test Root"}));
}

TEST_F(StoreTest, DeletionReachesEveryProcess) {
  Store my = Store::System(u"MY");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Add(my, LeafNamed("cert" + std::to_string(i), i + 1), CERT_STORE_ADD_NEW));
  PCCERT_CONTEXT c = nullptr;
  // The enumeration frees the context passed in as the previous one. Leaving the loop by break
  // keeps the reference to "cert1" for the delete below; running to the end would give null.
  while ((c = CertEnumCertificatesInStore(my, c)) != nullptr)
    if (SimpleName(c) == u"cert1") break;
  ASSERT_NE(c, nullptr);
  // The delete also gives up the reference in c, so c must not be used or freed afterwards.
  EXPECT_TRUE(CertDeleteCertificateFromStore(c));
  // The certificates that remain keep their order, here and in another process.
  EXPECT_EQ(Names(my), (std::vector<std::u16string>{u"cert0", u"cert2"}));
  EXPECT_EQ(kvtest::RunChild("expect_names", {"MY", "cert0", "cert2"}), 0);
}

TEST_F(StoreTest, ContextsOutliveTheirStore) {
  PCCERT_CONTEXT kept = nullptr;
  {
    // The inner block ends the store's life before the context is used. `kept` must hold what it
    // needs by itself and not point into a store that is gone.
    Store store = Store::Memory();
    ASSERT_TRUE(Add(store, LeafNamed("kept"), CERT_STORE_ADD_NEW, &kept));
  }
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(SimpleName(kept), u"kept");
  // Duplicating adds a reference, so freeing `kept` drops one of two and `dup` must stay readable
  // until its own free.
  PCCERT_CONTEXT dup = CertDuplicateCertificateContext(kept);
  EXPECT_TRUE(CertFreeCertificateContext(kept));
  EXPECT_EQ(SimpleName(dup), u"kept");
  EXPECT_TRUE(CertFreeCertificateContext(dup));
}

TEST_F(StoreTest, Sha1ThumbprintsMatchOpenSsl) {
  kvcerts::Chain chain = kvcerts::MakeChain();
  Store store = Store::Memory();
  for (const Bytes* der : {&chain.root, &chain.intermediate, &chain.leaf}) {
    PCCERT_CONTEXT c = nullptr;
    ASSERT_TRUE(Add(store, *der, CERT_STORE_ADD_NEW, &c));
    DWORD size = 0;
    // A null buffer asks just for the size: the call succeeds and writes 20, the length of a SHA-1
    // hash.
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, nullptr, &size));
    EXPECT_EQ(size, 20u);
    BYTE small[4];
    // On input `size` is the room in the buffer, here 4. The call must fail and put the needed 20
    // in its place, which also makes `size` right for the full read below.
    size = sizeof small;
    EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, small, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 20u);
    std::array<uint8_t, 20> hash{};
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash.data(), &size));
    EXPECT_EQ(hash, kvcerts::OpenSslSha1(*der));
    // Found again by that thumbprint.
    CRYPT_HASH_BLOB blob{20, hash.data()};
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    // Pointers are compared on purpose: the search must return the very context the add gave, not
    // an equal copy. Both calls handed out a reference, hence two frees.
    EXPECT_EQ(found, c);
    CertFreeCertificateContext(found);
    CertFreeCertificateContext(c);
  }
  std::array<uint8_t, 20> none{};
  CRYPT_HASH_BLOB blob{20, none.data()};
  EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
}

// Reads the first certificate of "MY", so the parent must have stored just one. Exit codes name
// the step that failed: 2 no certificate, 3 friendly name, 4 and 5 the size and data of the key
// information, 6 its contents.
KV_CHILD(read_props) {
  Store my = Store::System(u"MY");
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr);
  if (!c) return 2;
  if (SimpleName(c, CERT_NAME_FRIENDLY_DISPLAY_TYPE) != u"My Laptop Cert") return 3;
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return 4;
  std::vector<BYTE> buf(size);
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size)) return 5;
  // The structure and the strings it points to share one block, so `buf` must outlive each use of
  // `info`.
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
  bool ok = std::u16string(info->pwszContainerName) == u"enroll" && info->pwszProvName == nullptr &&
            info->dwProvType == PROV_RSA_FULL && info->dwKeySpec == AT_SIGNATURE;
  CertFreeCertificateContext(c);
  return ok ? 0 : 6;
}

TEST_F(StoreTest, PropertiesOfAStoredCertificateAreSharedAcrossProcesses) {
  Store my = Store::System(u"MY");
  PCCERT_CONTEXT c = nullptr;
  ASSERT_TRUE(Add(my, LeafNamed("laptop"), CERT_STORE_ADD_NEW, &c));
  DWORD size = 0;
  // Before anything is set, both properties must report CRYPT_E_NOT_FOUND, so that the later
  // successes come from the set calls.
  EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));

  std::u16string friendly = u"My Laptop Cert";
  // The length is in bytes and includes the terminator: "My Laptop Cert" has 14 characters, so 2 *
  // (14 + 1) = 30.
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(2 * (friendly.size() + 1)), reinterpret_cast<BYTE*>(friendly.data())};
  ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
  std::u16string container = u"enroll";
  // The provider name is left null, and the child checks that it comes back as null and not as an
  // empty string.
  CRYPT_KEY_PROV_INFO info{container.data(), nullptr, PROV_RSA_FULL, 0, 0, nullptr, AT_SIGNATURE};
  ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  CertFreeCertificateContext(c);
  // The child shares no memory with this test, so it can see the properties only if setting them
  // wrote them to the store.
  EXPECT_EQ(kvtest::RunChild("read_props"), 0);

  // Removing the friendly name brings back the simple name.
  c = CertEnumCertificatesInStore(my, nullptr);
  // Null data removes the property.
  ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, nullptr));
  EXPECT_EQ(SimpleName(c, CERT_NAME_FRIENDLY_DISPLAY_TYPE), u"laptop");
  CertFreeCertificateContext(c);
  // The child is expected to stop with 3, since it checks the friendly name before the key
  // information, which is still there.
  EXPECT_NE(kvtest::RunChild("read_props"), 0);
}

TEST_F(StoreTest, ADamagedStoreFileIsRefusedAndKept) {
  {
    // The block closes the handle before the file is changed underneath it.
    Store my = Store::System(u"MY");
    ASSERT_TRUE(Add(my, LeafNamed("alpha"), CERT_STORE_ADD_NEW));
  }
  auto path = device_.root() / "crypto" / "stores" / "MY.sst";
  Bytes bytes = ReadFile(path);
  // Cutting 7 bytes off the end leaves the start of the file intact, so the damage shows only when
  // the contents are checked to the end.
  bytes.resize(bytes.size() - 7);
  WriteFile(path, bytes);
  EXPECT_EQ(CertOpenSystemStoreW(0, u"MY"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
  // Refusing must not turn into repair: an open that started afresh with an empty store would wipe
  // out what could still be recovered.
  EXPECT_EQ(ReadFile(path), bytes);
}

TEST_F(StoreTest, BadCertificatesAreRefused) {
  Store store = Store::Memory();
  Bytes good = LeafNamed("alpha");
  // Half of a real certificate starts correctly but announces more bytes than follow, so its
  // length has to be checked against the data.
  Bytes cut(good.begin(), good.begin() + good.size() / 2);
  Bytes junk{0x30, 0x03, 0x02, 0x01, 0x05};
  for (const Bytes* b : {&cut, &junk}) {
    EXPECT_FALSE(Add(store, *b, CERT_STORE_ADD_NEW));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  }
  EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, junk.data(), static_cast<DWORD>(junk.size())), nullptr);
  EXPECT_TRUE(Names(store).empty());
  // The certificate is good here, so the made-up handle value is the one thing that can fail. It
  // must be recognised as no store and not be dereferenced.
  EXPECT_FALSE(CertAddEncodedCertificateToStore(reinterpret_cast<HCERTSTORE>(0x7777), X509_ASN_ENCODING, good.data(),
                                                static_cast<DWORD>(good.size()), CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// ---- Stored files that cannot be read ----

namespace fs = std::filesystem;

// The paths start from plat::DeviceRoot() and not from the fixture's device_, because the child
// below uses them too and has no fixture.
fs::path StoreFile(const std::string& name) { return plat::DeviceRoot() / "crypto" / "stores" / (name + ".sst"); }
fs::path ContainerFile() { return plat::DeviceRoot() / "crypto" / "keys" / "656e726f6c6c.key"; }  // "enroll"

// The name stays in the same folder, so moving the file there and back is a plain rename within
// one file system.
fs::path Kept(const fs::path& file) { return fs::path(file.string() + ".kept"); }

// Moves a stored file aside and puts `stand` in its place: "dir" (a folder holding a
// file), "fifo", or "link" (to the file moved aside).
bool PutInPlace(const fs::path& file, const std::string& stand) {
  if (::rename(file.c_str(), Kept(file).c_str()) != 0) return false;
  if (stand == "dir") {
    if (::mkdir(file.c_str(), 0700) != 0) return false;
    // The file inside keeps the folder from being removed as an empty one, and StillInPlace looks
    // for it to tell that the folder was not replaced.
    std::ofstream(file / "inside") << "x";
    return true;
  }
  // Opening a FIFO for reading blocks until a writer comes, and none does here. A call that opens
  // it without care hangs, which is why the parent limits the wait.
  if (stand == "fifo") return ::mkfifo(file.c_str(), 0600) == 0;
  // The link leads to the intact file, so following it would succeed. The test thus shows that the
  // link itself is refused. An unknown `stand` gives false.
  return stand == "link" && ::symlink(Kept(file).c_str(), file.c_str()) == 0;
}

bool StillInPlace(const fs::path& file, const std::string& stand) {
  if (stand == "dir") return fs::is_directory(file) && fs::exists(file / "inside");
  // symlink_status does not follow links, so a link is seen as a link and not as the stored file
  // behind it.
  if (stand == "fifo") return fs::is_fifo(fs::symlink_status(file));
  return fs::is_symlink(fs::symlink_status(file));
}

// With the store args[0] open (or, for "container", the container "enroll" there), puts
// args[1] in place of its file and reads it every way. Exit 0 when every call failed with
// ERROR_ACCESS_DENIED and the entry is still what was put there; the parent bounds the wait.
KV_CHILD(read_replaced) {
  const std::string which = args.at(0), stand = args.at(1);
  int bad = 0;
  // The argument, and with it the tested call, is evaluated before the body reads GetLastError, so
  // the code belongs to that call. Failures are counted, not returned at once, so all calls get
  // their turn.
  auto refused = [&](bool failed) {
    if (!failed || GetLastError() != DWORD(ERROR_ACCESS_DENIED)) ++bad;
  };
  if (which == "container") {
    if (!PutInPlace(ContainerFile(), stand)) return 2;
    // Opening, creating and deleting must all be refused: creating must not overwrite the entry
    // and deleting must not remove it.
    for (DWORD flags : {DWORD(0), DWORD(CRYPT_NEWKEYSET), DWORD(CRYPT_DELETEKEYSET)}) {
      HCRYPTPROV prov = 0;
      refused(!CryptAcquireContextW(&prov, u"enroll", nullptr, PROV_RSA_FULL, flags));
      if (prov) CryptReleaseContext(prov, 0);
    }
    return bad ? 1 : StillInPlace(ContainerFile(), stand) ? 0 : 3;
  }
  const std::u16string name = plat::ToUtf16(which);
  Store open = Store::System(name.c_str());
  // Reading "alpha" first proves that the handle worked before the swap, so later failures are due
  // to the replaced file.
  if (!open.get() || Names(open) != std::vector<std::u16string>{u"alpha"}) return 4;
  if (!PutInPlace(StoreFile(which), stand)) return 2;
  refused(!Add(open, LeafNamed("beta"), CERT_STORE_ADD_NEW));
  // The add before has just set ERROR_ACCESS_DENIED, and null is also how an enumeration ends
  // normally. Without the reset, a store wrongly listed as empty would pass as refused.
  SetLastError(0);
  refused(CertEnumCertificatesInStore(open, nullptr) == nullptr);
  HCERTSTORE again = CertOpenSystemStoreW(0, name.c_str());
  refused(again == nullptr);
  if (again) CertCloseStore(again, 0);
  return bad ? 1 : StillInPlace(StoreFile(which), stand) ? 0 : 3;
}

// A folder, a FIFO or a link where a store file or key container should be (any process of
// the owner can put one there): every call that reads it fails with a last error at once,
// nothing throws, and nothing stored is rewritten.
TEST_F(StoreTest, StoredFilesThatCannotBeReadFailAndStayAsTheyAre) {
  {
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, u"enroll", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    // The upper 16 bits of the flags carry the key length, here 1024 bits. Generating a key gives
    // the container something to lose.
    ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, 1024u << 16, &key));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
  }
  for (const char* name : {"MY", "ROOT", "CA"}) {
    Store store = Store::System(plat::ToUtf16(name).c_str());
    ASSERT_TRUE(Add(store, LeafNamed("alpha"), CERT_STORE_ADD_NEW)) << name;
  }
  struct Case {
    const char* which;
    const char* stand;
  } cases[] = {
      {"MY", "dir"},          {"ROOT", "fifo"},           {"CA", "link"},
      {"container", "dir"},   {"container", "fifo"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.stand) + " in place of " + c.which;
    const fs::path file = std::string(c.which) == "container" ? ContainerFile() : StoreFile(c.which);
    // Taken before the child moves the file, for comparison with the moved copy afterwards.
    const Bytes before = ReadFile(file);
    kvtest::Child child = kvtest::StartChild("read_replaced", {c.which, c.stand});
    int status = child.waitFor(20000);
    // A negative status means the child did not finish in time. It is killed, and the check below
    // then fails the case without hanging the whole run.
    if (status < 0) child.kill();
    EXPECT_EQ(status, 0) << what;
    EXPECT_TRUE(StillInPlace(file, c.stand)) << what;
    EXPECT_EQ(ReadFile(Kept(file)), before) << what << ": the stored file was changed";
    // remove_all clears a folder with its contents, a FIFO or a link, and removes a link without
    // touching its target. Moving the file back matters because "container" is used by two cases.
    fs::remove_all(file);
    fs::rename(Kept(file), file);
  }
}

}  // namespace
