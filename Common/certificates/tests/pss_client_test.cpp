// The PAC-store client against a test "PSS1:" in the test's own process: a small store
// that answers as the PAC store does, counts the requests it gets and can be told to answer
// otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cm/protect.h"
#include "cm/pss_client.h"
#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The test store: records in insertion order, answers by the device's rules.
struct TestStore {
  // Read by the device opener at the moment of an open. Setting it to false makes opens fail but
  // does not disturb a device that is already open.
  bool present = true;
  PSS_VersionInfo versions{PSS_PAC_FILE_VERSION, PSS_STORE_VERSION};
  DWORD versionError = 0;             // non-zero: the version request fails with it
  DWORD directoryError = 0;           // non-zero: the size query answers it (with 0 bytes)
  DWORD directoryBytes = 0xFFFFFFFF;  // not all ones: the size query's bytes needed
  DWORD countAnswer = 0xFFFFFFFF;     // not all ones: the fetch's count
  std::vector<PSS_PacRecord> records;
  // Reading a code that was never sent adds it with a count of 0, so a check that the map is empty
  // has to come before such a read.
  std::map<DWORD, int> calls;  // per control code
  // Overwritten by each request, so a test has to look at it before it sends the next one.
  Bytes lastIn;
  DWORD lastOutLength = 0;

  // Copies the identity part out of the middle of a record, so that stored records and the
  // descriptors of requests can be compared in one form.
  static PSS_PacDescriptor Key(const PSS_PacRecord& r) {
    PSS_PacDescriptor d;
    std::memcpy(&d, reinterpret_cast<const BYTE*>(&r) + PSS_RECORD_DESCRIPTOR_OFFSET, sizeof d);
    return d;
  }
  // The lengths are compared first, so one length serves both sides of each memcmp. Bytes beyond
  // the lengths do not count: two descriptors with different leftovers after the same "aid" are
  // the same identity.
  static bool Same(const PSS_PacDescriptor& a, const PSS_PacDescriptor& b) {
    return a.dwAIDlen == b.dwAIDlen && a.dwIIDlen == b.dwIIDlen && std::memcmp(a.AID, b.AID, a.dwAIDlen) == 0 &&
           std::memcmp(a.IID, b.IID, a.dwIIDlen) == 0;
  }
  int Find(const PSS_PacDescriptor& d) const {
    for (size_t i = 0; i < records.size(); ++i)
      if (Same(Key(records[i]), d)) return int(i);
    return -1;
  }

  // The return value is the device's error code, 0 for success. The bytes or the count that go
  // with it are left in *returned, which starts at 0 and so stays 0 on most failures. The call is
  // noted before anything is checked, so refused requests are counted too.
  DWORD Answer(DWORD code, const BYTE* in, DWORD inLength, BYTE* out, DWORD outLength, DWORD* returned) {
    ++calls[code];
    // A null input gives an empty range whatever length came with it, so lastIn ends up empty and
    // nothing is read through the null pointer.
    lastIn.assign(in, in + (in ? inLength : 0));
    lastOutLength = outLength;
    *returned = 0;
    switch (code) {
      case IOCTL_PSS_VERSION_REQUEST:
        if (versionError) return versionError;
        if (!out || outLength != sizeof versions) return ERROR_INVALID_PARAMETER;
        std::memcpy(out, &versions, sizeof versions);
        *returned = sizeof versions;
        return 0;
      case IOCTL_PSS_ADD_PAC: {
        if (!in || inLength != sizeof(PSS_PacRecord)) return ERROR_INVALID_PARAMETER;
        PSS_PacRecord r;
        std::memcpy(&r, in, sizeof r);
        const int at = Find(Key(r));
        // Adding an identity that is already held replaces that record at its old position; a new
        // identity goes to the end. The unsorted directory order relies on this. The cast to void
        // gives both arms of the conditional the same type as push_back.
        at >= 0 ? void(records[size_t(at)] = r) : records.push_back(r);
        return 0;
      }
      case IOCTL_PSS_READ_PAC:
      case IOCTL_PSS_DELETE_PAC: {
        if (!in || inLength < sizeof(PSS_PacDescriptor)) return ERROR_INVALID_PARAMETER;
        PSS_PacDescriptor d;
        std::memcpy(&d, in, sizeof d);
        const int at = Find(d);
        // The lookup comes before the check of the output buffer, so an identity that is not held
        // answers PS_NOT_FOUND even when the buffer is unusable.
        if (at < 0) return PS_NOT_FOUND;
        if (code == IOCTL_PSS_DELETE_PAC) {
          records.erase(records.begin() + at);
          return 0;
        }
        if (!out || outLength < sizeof(PSS_PacRecord)) return ERROR_INVALID_PARAMETER;
        std::memcpy(out, &records[size_t(at)], sizeof(PSS_PacRecord));
        *returned = sizeof(PSS_PacRecord);
        return 0;
      }
      // The unit of *returned depends on the outcome: a buffer that is too short gets the number
      // of bytes needed, a successful fetch gets the number of descriptors.
      case IOCTL_PSS_PAC_DIRECTORY: {
        const DWORD needed = DWORD(records.size() * sizeof(PSS_PacDescriptor));
        if (directoryError) return directoryError;
        // The second condition makes a null buffer of length 0 a size query even when nothing is
        // needed. Without it an empty store would have needed = 0, 0 < 0 would be false, and the
        // query would fall through to the null check below.
        if (outLength < needed || (out == nullptr && outLength == 0)) {
          *returned = directoryBytes != 0xFFFFFFFF ? directoryBytes : needed;
          return PS_BUFFER_TOO_SHORT;
        }
        if (!out) return ERROR_INVALID_PARAMETER;
        // The buffer may be larger than the descriptors need; what lies beyond the last one is
        // left as zeros.
        std::memset(out, 0, outLength);
        for (size_t i = 0; i < records.size(); ++i) {
          const PSS_PacDescriptor d = Key(records[i]);
          std::memcpy(out + i * sizeof d, &d, sizeof d);
        }
        *returned = countAnswer != 0xFFFFFFFF ? countAnswer : DWORD(records.size());
        return 0;
      }
      case IOCTL_PSS_IMPORT_PAC:
        if (!in || inLength != sizeof(PSS_ImportRequest) || !out || outLength < sizeof(PSS_PacDescriptor))
          return ERROR_INVALID_PARAMETER;
        // No file is read here. The descriptor is filled and an error is answered together, so a
        // test can see that the client passes on the output even though the request did not
        // succeed.
        std::memset(out, 0x5A, sizeof(PSS_PacDescriptor));
        return PS_PAC_ALREADY_EXISTS;
      default:
        return ERROR_INVALID_FUNCTION;
    }
  }
};

// Looked up anew on each request. A test can therefore replace what it points to while the client
// keeps its device handle open, and the next request sees the new contents.
std::shared_ptr<TestStore> g_store;

// An open of the test device; every request goes to the current test store.
class TestDevice : public plat::StreamObject {
 public:
  plat::HandleKind kind() const override { return plat::HandleKind::Device; }
  BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) override {
    // The store writes its count unconditionally, so it gets a local variable; the caller's
    // pointer may be null.
    DWORD got = 0;
    const DWORD e = g_store->Answer(code, static_cast<BYTE*>(in), inSize, static_cast<BYTE*>(out), outSize, &got);
    if (returned) *returned = got;
    // Set on success as well, to 0, so no error of an earlier call is left behind.
    SetLastError(e);
    return e == 0;
  }
};

void InstallTestDevice() {
  plat::RegisterDeviceOpener([](LPCWSTR name, DWORD, DWORD, DWORD) -> HANDLE {
    // Both conditions are checked at open time and answer alike: a store that is absent looks just
    // like a device name nobody serves. g_store has to be set before the first open, since it is
    // dereferenced here.
    if (std::u16string(name) != PSS_DEVICE_NAME || !g_store->present) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    return plat::InsertHandle(std::make_shared<TestDevice>());
  });
}

// The caller keeps aid within 32 and iid within 64 bytes, because they are copied without a check.
// The structure starts zeroed, so the unused tails of the fields have known values and whole PACs
// can be compared with memcmp.
PSS_Pac MakePac(const std::string& aid, const std::string& iid, BYTE keyByte = 0x42) {
  PSS_Pac p{};
  p.PacType = PSS_PAC_TYPE_TUNNEL;
  std::memcpy(p.AID, aid.data(), aid.size());
  p.dwAIDlen = DWORD(aid.size());
  std::memcpy(p.IID, iid.data(), iid.size());
  p.dwIIDlen = DWORD(iid.size());
  std::memcpy(p.AIDInfo, "Kovane", 6);
  p.dwFriendLen = 6;
  std::memset(p.PacLifetime, 0x77, sizeof p.PacLifetime);
  std::memset(p.PacOpaque, 0xA7, 100);
  p.dwPACOpaqueLen = 100;
  std::memset(p.PacKey, keyByte, 32);
  p.dwPACKeyLen = 32;
  return p;
}

PSS_PacDescriptor DescriptorOf(const PSS_Pac& p) {
  PSS_PacDescriptor d;
  std::memcpy(&d, reinterpret_cast<const BYTE*>(&p) + PSS_PAC_DESCRIPTOR_OFFSET, sizeof d);
  return d;
}

// Built from the length and not from a terminator: an A-ID may fill its field and then has no NUL
// after it.
std::string Aid(const PSS_PacDescriptor& d) { return std::string(reinterpret_cast<const char*>(d.AID), d.dwAIDlen); }
std::string Iid(const PSS_PacDescriptor& d) { return std::string(reinterpret_cast<const char*>(d.IID), d.dwIIDlen); }

// Reads a whole directory; the answer of the open and the entries as "aid/iid".
std::pair<DWORD, std::vector<std::string>> Directory(DWORD mode) {
  // 99 is outside the five slots, so an open that succeeds without setting the slot shows up in
  // the reads that follow.
  DWORD slot = 99;
  const DWORD e = PssOpenDirectory(mode, &slot);
  std::vector<std::string> out;
  if (e != 0) return {e, out};
  PSS_PacDescriptor d;
  DWORD next;
  while ((next = PssNextDirectoryEntry(slot, &d)) == 0) out.push_back(Aid(d) + "/" + Iid(d));
  // Reading on to PS_NO_MORE is what gives the slot back. A caller that stopped earlier would keep
  // one of the five slots occupied.
  EXPECT_EQ(next, PS_NO_MORE);
  EXPECT_EQ(PssNextDirectoryEntry(slot, &d), PS_BAD_CONTEXT) << "the slot is free after its end";
  return {0, out};
}

// ---- Opening, in processes of their own (the client opens once per process) --------------

KV_CHILD(pss_open_lifecycle) {
  // Each check returns a number of its own, so the child's exit value tells which step failed.
  g_store = std::make_shared<TestStore>();
  InstallTestDevice();
  g_store->present = false;
  PSS_PacDescriptor d{};
  DWORD slot = 0;
  if (PssOpenStore() != PS_NOT_READY) return 10;
  const PSS_Pac pac = MakePac("aid", "iid");
  // Until an open has succeeded, each of these requests is answered by the client itself with
  // PS_NOT_READY, even with arguments that would otherwise be refused or not found.
  if (PssAddPac(&pac) != PS_NOT_READY || PssOpenDirectory(0, &slot) != PS_NOT_READY ||
      PssNextDirectoryEntry(0, &d) != PS_NOT_READY || PssDeletePac(&d) != PS_NOT_READY)
    return 11;
  g_store->present = true;
  // A store of another version is closed again.
  struct {
    // The first number is the PAC file version, the second the store version. {1, 2} therefore
    // fails on the store version and {2, 1} on the file version. In the last case the versions are
    // right but the request fails, and its error 50 is handed on unchanged.
    PSS_VersionInfo v;
    DWORD error;
    DWORD answer;
  } refusals[] = {{{1, 2}, 0, PS_BAD_STORE_VERSION}, {{2, 1}, 0, PS_BAD_PAC_FILE_VERSION}, {{1, 1}, 50, 50}};
  for (const auto& r : refusals) {
    g_store->versions = r.v;
    g_store->versionError = r.error;
    // Taken before each attempt. An equal count afterwards shows that the refused open closed the
    // device handle it had obtained.
    const size_t handles = plat::HandleCount();
    if (PssOpenStore() != r.answer) return 12;
    if (plat::HandleCount() != handles) return 13;
  }
  g_store->versions = {1, 1};
  g_store->versionError = 0;
  // Drops the version requests of the refused attempts, so the count below covers just the two
  // opens that succeed.
  g_store->calls.clear();
  if (PssOpenStore() != 0 || PssOpenStore() != 0) return 14;
  // One request for two opens: the second finds the store open already and does not ask for the
  // versions again.
  if (g_store->calls[IOCTL_PSS_VERSION_REQUEST] != 1 || g_store->lastOutLength != sizeof(PSS_VersionInfo)) return 15;
  return PssAddPac(&pac) == 0 ? 0 : 16;
}

KV_CHILD(pss_six_directories) {
  g_store = std::make_shared<TestStore>();
  InstallTestDevice();
  if (PssOpenStore() != 0) return 10;
  const PSS_Pac pac = MakePac("aid", "iid");
  PssAddPac(&pac);
  // Slots are handed out from the lowest number up, 0 to 4, and stay taken because nothing reads
  // these directories to their end yet.
  DWORD slots[5];
  for (DWORD i = 0; i < 5; ++i)
    if (PssOpenDirectory(0, &slots[i]) != 0 || slots[i] != i) return 11;
  DWORD sixth = 99;
  if (PssOpenDirectory(0, &sixth) != PS_NO_ITERATION_CONTEXT_AVAILABLE) return 12;
  PSS_PacDescriptor d;
  // The store holds one PAC, so slot 2 gives one entry and then its end, which frees it while the
  // other four stay taken.
  if (PssNextDirectoryEntry(2, &d) != 0 || PssNextDirectoryEntry(2, &d) != PS_NO_MORE) return 13;
  // The only free slot is the one just released, so the open that was refused above now succeeds
  // with slot 2.
  if (PssOpenDirectory(0, &sixth) != 0 || sixth != 2) return 14;
  if (PssNextDirectoryEntry(5, &d) != PS_BAD_CONTEXT) return 15;
  return 0;
}

TEST(PssClientProcess, OpensOnceTheStoreIsThereWithItsVersions) {
  kvtest::TempDevice device;
  EXPECT_EQ(kvtest::RunChild("pss_open_lifecycle"), 0);
}

TEST(PssClientProcess, FiveDirectorySlotsAtMost) {
  kvtest::TempDevice device;
  EXPECT_EQ(kvtest::RunChild("pss_six_directories"), 0);
}

// ---- Requests, with the store open ------------------------------------------------------

class PssClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client opens the store once per process, so the device and the TestStore object are made
    // for the first test only. Later tests reset the contents in place, which keeps the client's
    // open handle usable.
    if (!g_store) {
      g_store = std::make_shared<TestStore>();
      InstallTestDevice();
    }
    *g_store = TestStore();
    // In the first test of the process this sends the version request; later it succeeds without
    // sending one. A test that needs an empty call map therefore clears it first.
    ASSERT_EQ(PssOpenStore(), 0u);
  }
  kvtest::TempDevice device_;
};

TEST_F(PssClientTest, AddBuildsThePlainRecordAndReadGivesThePacBack) {
  const PSS_Pac pac = MakePac("kovane-aid-0001", "alice@example.net");
  ASSERT_EQ(PssAddPac(&pac), 0u);
  ASSERT_EQ(g_store->lastIn.size(), sizeof(PSS_PacRecord));
  PSS_PacRecord sent;
  std::memcpy(&sent, g_store->lastIn.data(), sizeof sent);
  EXPECT_EQ(sent.dwVersion, 1u);
  EXPECT_EQ(sent.PacType, PSS_PAC_TYPE_TUNNEL);
  EXPECT_EQ(sent.dwCRC, 0u);
  EXPECT_EQ(sent.dwMarker, UCS_PLAIN_MARKER);
  // The record has 16 bytes of header (version, type, CRC and marker) where the PAC has only its
  // 4-byte type. The 604 bytes after those headers are the same in both, so the client can move
  // them as one block.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const BYTE*>(&sent) + 16, reinterpret_cast<const BYTE*>(&pac) + 4, 604), 0);
  EXPECT_TRUE(std::all_of(sent.Spare, sent.Spare + 16, [](BYTE b) { return b == 0; }));

  PSS_Pac back{};
  const PSS_PacDescriptor d = DescriptorOf(pac);
  EXPECT_EQ(PssReadPac(&d, nullptr), PS_BAD_PARAMETER);
  EXPECT_EQ(PssReadPac(nullptr, &back), PS_BAD_PARAMETER);
  ASSERT_EQ(PssReadPac(&d, &back), 0u);
  // The comparison covers the whole structure, the zeros after each field's used length included.
  EXPECT_EQ(std::memcmp(&back, &pac, sizeof pac), 0);
  ASSERT_EQ(PssDeletePac(&d), 0u);
  EXPECT_EQ(PssReadPac(&d, &back), PS_NOT_FOUND);
  EXPECT_EQ(PssDeletePac(&d), PS_NOT_FOUND);
}

// Reading and deleting take every identity the store can hold (each length within its
// field, empty ones too: an import stores them); adding takes a provisioned PAC's narrower
// lengths (A-ID 1 to 31, I-ID 1 to 63). What a rule refuses never reaches the store.
TEST_F(PssClientTest, LengthRulesOfAddAndOfReadAndDelete) {
  const struct {
    DWORD aid, iid, info;
    bool added;  // PssAddPac sends it
    bool named;  // PssReadPac and PssDeletePac send it
  } cases[] = {
      {15, 17, 6, true, true},           {31, 63, 128, true, true},  {32, 17, 6, false, true},
      {15, 64, 6, false, true},          {32, 64, 128, false, true}, {0, 17, 6, false, true},
      {15, 0, 6, false, true},           {33, 17, 6, false, false},  {15, 65, 6, false, false},
      {0xFFFFFFFF, 17, 6, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.aid) + "/" + std::to_string(c.iid) + "/" + std::to_string(c.info));
    *g_store = TestStore();
    // The identity fields are filled to their full 32 and 64 bytes first, and only then are the
    // lengths set. Within the fields, each length in the table thus covers bytes with known
    // contents.
    PSS_Pac pac = MakePac(std::string(32, 'a'), std::string(64, 'i'));
    pac.dwAIDlen = c.aid;
    pac.dwIIDlen = c.iid;
    pac.dwFriendLen = c.info;
    const PSS_PacDescriptor d = DescriptorOf(pac);
    // The add below will be refused for these lengths, so the record is put into the store
    // directly; otherwise the read and the delete would have nothing to find.
    if (c.named && !c.added) {
      // A PAC that came in another way (an import): the store holds it as it is.
      PSS_PacRecord held{};
      held.dwVersion = 1;
      held.PacType = pac.PacType;
      held.dwMarker = UCS_PLAIN_MARKER;
      std::memcpy(reinterpret_cast<BYTE*>(&held) + PSS_RECORD_DESCRIPTOR_OFFSET,
                  reinterpret_cast<const BYTE*>(&pac) + PSS_PAC_DESCRIPTOR_OFFSET,
                  sizeof pac - PSS_PAC_DESCRIPTOR_OFFSET);
      g_store->records.push_back(held);
    }
    // When the add is allowed it supplies the record that the read and the delete below use.
    // Either way the store holds at most one.
    EXPECT_EQ(PssAddPac(&pac), c.added ? 0u : PS_BAD_PARAMETER);
    EXPECT_EQ(g_store->calls[IOCTL_PSS_ADD_PAC], c.added ? 1 : 0);
    PSS_Pac out{};
    EXPECT_EQ(PssReadPac(&d, &out), c.named ? 0u : PS_BAD_PARAMETER);
    if (c.named) {
      EXPECT_EQ(std::memcmp(&out, &pac, sizeof pac), 0);
    }
    EXPECT_EQ(PssDeletePac(&d), c.named ? 0u : PS_BAD_PARAMETER);
    // One read and one delete make 2. A count of 0 shows that the client refused both before it
    // called the device.
    EXPECT_EQ(g_store->calls[IOCTL_PSS_READ_PAC] + g_store->calls[IOCTL_PSS_DELETE_PAC], c.named ? 2 : 0);
    // Holds for both kinds of case: a record that could be named has been deleted again, and for
    // refused lengths none was ever stored.
    EXPECT_TRUE(g_store->records.empty());
  }
  EXPECT_EQ(PssAddPac(nullptr), PS_BAD_PARAMETER);
  EXPECT_EQ(PssDeletePac(nullptr), PS_BAD_PARAMETER);
}

TEST_F(PssClientTest, ARecordThatDoesNotFitItsFieldsIsRefused) {
  const PSS_Pac pac = MakePac("aid", "iid");
  ASSERT_EQ(PssAddPac(&pac), 0u);
  // Changed in the store after a proper add, so the client meets the bad length only when it reads
  // the record back.
  g_store->records[0].dwPACOpaqueLen = 321;
  const PSS_PacDescriptor d = DescriptorOf(pac);
  PSS_Pac out{};
  EXPECT_EQ(PssReadPac(&d, &out), DWORD(ERROR_INVALID_DATA));
  EXPECT_EQ(out.dwPACOpaqueLen, 0u) << "nothing is handed out";
}

TEST_F(PssClientTest, DirectoriesComeInTheOrderAsked) {
  // Two PACs share an A-ID and are added with "alice" before "aaron", so a sort has to use the
  // I-ID to put them the other way round.
  for (auto [aid, iid] : std::vector<std::pair<std::string, std::string>>{{"bbbbbbbbbbbbbbbbbbbb", "carol"},
                                                                          {"zzzzzzzzzzzzzzzz", "bob"},
                                                                          {"aaaaaaaaaaaaaaaaaaaa", "alice"},
                                                                          {"aaaaaaaaaaaaaaaaaaaa", "aaron"}}) {
    const PSS_Pac pac = MakePac(aid, iid);
    ASSERT_EQ(PssAddPac(&pac), 0u);
  }
  const std::string a20(20, 'a'), b20(20, 'b'), z16(16, 'z');
  // By A-ID the 16 z's come before the 20 a's because length decides first, and equal A-IDs are
  // ordered by I-ID. By I-ID length does not lead: "bob" is shorter than "alice" and still follows
  // it. Mode 7 is no known order and leaves the store's order, as PSS_SORT_NONE does.
  const struct {
    DWORD mode;
    std::vector<std::string> order;
  } cases[] = {
      {PSS_SORT_NONE, {b20 + "/carol", z16 + "/bob", a20 + "/alice", a20 + "/aaron"}},
      {PSS_SORT_BY_AID, {z16 + "/bob", a20 + "/aaron", a20 + "/alice", b20 + "/carol"}},  // the shorter A-ID first
      {PSS_SORT_BY_IID, {a20 + "/aaron", a20 + "/alice", z16 + "/bob", b20 + "/carol"}},
      {7, {b20 + "/carol", z16 + "/bob", a20 + "/alice", a20 + "/aaron"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto [e, entries] = Directory(c.mode);
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(entries, c.order);
  }
}

TEST_F(PssClientTest, DirectoryAnswersOfTheStoreAreCheckedBeforeUse) {
  // An empty store answers its size query with 14 and 0 bytes: an empty directory.
  auto [empty, none] = Directory(PSS_SORT_BY_AID);
  EXPECT_EQ(empty, 0u);
  EXPECT_TRUE(none.empty());
  const PSS_Pac pac = MakePac("aid", "iid");
  ASSERT_EQ(PssAddPac(&pac), 0u);
  // One PAC is held, so an honest answer is one descriptor of 236 bytes. 300 lies between one and
  // two descriptors, 236 * 5000 is a whole number of them but 1,180,000 bytes, and a count of 2
  // claims more than a buffer for one can hold. These give ERROR_INVALID_DATA, while the store's
  // own error 87 is passed on.
  const struct {
    const char* what;
    DWORD directoryError, directoryBytes, countAnswer;
    DWORD answer;
  } cases[] = {
      {"an empty store that answers 87", 87, 0xFFFFFFFF, 0xFFFFFFFF, 87},
      {"a size that is no whole number of descriptors", 0, 300, 0xFFFFFFFF, DWORD(ERROR_INVALID_DATA)},
      {"a size beyond any store", 0, 236 * 5000, 0xFFFFFFFF, DWORD(ERROR_INVALID_DATA)},
      {"more descriptors than the buffer holds", 0, 0xFFFFFFFF, 2, DWORD(ERROR_INVALID_DATA)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The three overrides are set afresh for each case, so none carries over into the next.
    g_store->directoryError = c.directoryError;
    g_store->directoryBytes = c.directoryBytes;
    g_store->countAnswer = c.countAnswer;
    EXPECT_EQ(Directory(PSS_SORT_NONE).first, c.answer);
  }
  g_store->directoryError = 0;
  g_store->directoryBytes = g_store->countAnswer = 0xFFFFFFFF;
  // Each failure left its slot free: five directories can still be taken and read.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Directory(PSS_SORT_NONE).second.size(), 1u);
  // Comes after the five good reads, so a free slot is available and the null pointer alone is the
  // reason for the refusal.
  EXPECT_EQ(PssOpenDirectory(0, nullptr), PS_BAD_PARAMETER);
}

TEST_F(PssClientTest, ImportSendsTheRequestAndHandsBackTheDescriptor) {
  PSS_PacDescriptor d;
  // Filled with a value the store does not write, so that 0x5A below can only have come from the
  // answer.
  std::memset(&d, 0xEE, sizeof d);
  EXPECT_EQ(PssImportPacFile(u"\\Temp\\a.pac", u"s\u00e9cret", 1, &d), PS_PAC_ALREADY_EXISTS);
  ASSERT_EQ(g_store->lastIn.size(), sizeof(PSS_ImportRequest));
  PSS_ImportRequest r;
  std::memcpy(&r, g_store->lastIn.data(), sizeof r);
  EXPECT_EQ(std::u16string(r.szPath), u"\\Temp\\a.pac");
  // The literal is split because a hex escape takes as many hex digits as follow: in one piece,
  // the c and the e of "cret" would be open to it, starting with \xe9c. The expected byte is 0xE9,
  // the single-byte form of U+00E9.
  EXPECT_STREQ(r.szPassword,
               "s\xe9"
               "cret")
      << "8-bit characters";
  EXPECT_EQ(r.dwOverwrite, 1u);
  EXPECT_EQ(g_store->lastOutLength, sizeof(PSS_PacDescriptor));
  EXPECT_EQ(d.AID[0], 0x5A) << "the store's descriptor comes back with its answer";

  ASSERT_EQ(PssImportPacFile(u"\\Temp\\a.pac", nullptr, 0, &d), PS_PAC_ALREADY_EXISTS);
  std::memcpy(&r, g_store->lastIn.data(), sizeof r);
  EXPECT_EQ(r.szPassword[0], 0) << "no password: the store's default";
  EXPECT_EQ(r.dwOverwrite, 0u);

  g_store->calls.clear();
  // The lengths sit on both sides of the limits: 1023 and 127 characters are accepted, while 1024
  // and 128 are refused, so each limit is checked from both directions.
  const std::u16string longPath(1024, u'a'), longestPath(1023, u'a');
  const std::u16string longPassword(128, u'p'), longestPassword(127, u'p');
  EXPECT_EQ(PssImportPacFile(longPath.c_str(), nullptr, 0, &d), PS_BAD_PARAMETER);
  EXPECT_EQ(PssImportPacFile(u"x", longPassword.c_str(), 0, &d), PS_BAD_PARAMETER);
  EXPECT_EQ(PssImportPacFile(nullptr, nullptr, 0, &d), PS_BAD_PARAMETER);
  EXPECT_EQ(PssImportPacFile(u"x", nullptr, 0, nullptr), PS_BAD_PARAMETER);
  // The four refusals above were decided in the client; none of them reached the device.
  EXPECT_TRUE(g_store->calls.empty());
  EXPECT_EQ(PssImportPacFile(longestPath.c_str(), longestPassword.c_str(), 0, &d), PS_PAC_ALREADY_EXISTS);
}

TEST_F(PssClientTest, ProbeTellsWhatAnImportNeeds) {
  // 57 bytes is the shortest file accepted; the last case cuts one off. Each other case changes a
  // single byte of this header: byte 0 is the file version, byte 1 is 1 when the store's password
  // is enough and 0 when the user has to give one, and byte 5 belongs to the file type.
  Bytes head(57, 0);
  head[0] = 1;
  head[1] = 1;
  head[2] = 0x29;
  head[3] = 0x04;
  head[4] = 0x05;
  head[5] = 0x00;
  const struct {
    const char* what;
    std::function<Bytes()> content;  // empty result with file false: no file
    DWORD answer;
  } cases[] = {
      {"the store's password", [&] { return head; }, 0},
      {"a password of the user's",
       [&] {
         Bytes b = head;
         b[1] = 0;
         return b;
       },
       PS_PAC_FILE_PASSWORD_PROTECTED},
      {"another file version",
       [&] {
         Bytes b = head;
         b[0] = 2;
         return b;
       },
       PS_BAD_PAC_FILE_VERSION},
      {"another file type",
       [&] {
         Bytes b = head;
         b[5] = 1;
         return b;
       },
       PS_INVALID_PAC_FILE},
      {"56 bytes", [&] { return Bytes(head.begin(), head.end() - 1); }, PS_INVALID_PAC_FILE},
  };
  const auto dir = plat::FileSystemRoot() / "Temp";
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes b = c.content();
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before the probe opens it. Opening it also truncates it, so the 56-byte case keeps no byte
    // of the longer file before it.
    std::ofstream(dir / "probe.pac", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    EXPECT_EQ(PssProbePacFile(u"\\Temp\\probe.pac"), c.answer);
  }
  EXPECT_EQ(PssProbePacFile(u"\\Temp\\missing.pac"), PS_COULD_NOT_OPEN_FILE);
  EXPECT_EQ(PssProbePacFile(u"PSS1:"), PS_COULD_NOT_OPEN_FILE) << "a device is no PAC file";
  EXPECT_EQ(PssProbePacFile(nullptr), PS_COULD_NOT_OPEN_FILE);
}

// The numbered texts run up to 19, and 20 is the first to get the fallback. A number without a
// text of its own still gives a string and not null, so callers can show the result directly.
TEST(PssErrorTextTest, EveryNumberHasItsText) {
  EXPECT_EQ(std::u16string(PssErrorText(0)), u"PS No Error.");
  EXPECT_EQ(std::u16string(PssErrorText(4)), u"PS PAC_Store Full.");
  EXPECT_EQ(std::u16string(PssErrorText(12)), u"PS No Iteration Context Available.");
  EXPECT_EQ(std::u16string(PssErrorText(19)), u"PS Invalid PAC File.");
  EXPECT_EQ(std::u16string(PssErrorText(20)), u"Unknown PSS ERROR");
  EXPECT_EQ(std::u16string(PssErrorText(PSS_ERROR_BUSY)), u"PS Store Busy.");
  EXPECT_EQ(std::u16string(PssErrorText(0xFFFFFFFF)), u"Unknown PSS ERROR");
}

}  // namespace
