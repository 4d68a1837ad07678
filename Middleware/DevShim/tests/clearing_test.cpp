// What a call leaves behind: once a call is over, neither the caller's shared pools (which
// any process of the device can open by name) nor the service's private copy of the
// request still hold the data it carried, whichever way the call ended.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "kvtest/wait.h"
#include "shim_fixture.h"

namespace {

using namespace shimtest;

class ShimClearingTest : public ShimTest {};

// A recognisable secret, and its image after the test driver's echo (XOR 0x5A).
std::vector<BYTE> Secret() {
  const char text[] = "pw:Kovane-Secret-7f3a9c!";
  return std::vector<BYTE>(text, text + sizeof text - 1);
}
// What a call carries: the secret well inside the data, as in a credentials record (the
// first bytes of a free slot hold the free list's links).
std::vector<BYTE> Payload() {
  std::vector<BYTE> v(120, 0x11);
  std::vector<BYTE> s = Secret();
  v.insert(v.end(), s.begin(), s.end());
  v.resize(v.size() + 16, 0x22);
  return v;
}
std::vector<BYTE> Echoed(std::vector<BYTE> v) {
  for (BYTE& b : v) b ^= 0x5A;
  return v;
}

bool Holds(const BYTE* data, size_t size, const std::vector<BYTE>& needle) {
  return std::search(data, data + size, needle.begin(), needle.end()) != data + size;
}

// Where a needle is still found: in the pools, opened by name as any process may, and in
// the service's copies of the open's finished requests.
std::string Leftovers(HANDLE h, const std::vector<BYTE>& needle) {
  std::string where;
  PoolView pools(h);
  if (!pools.ok()) return "the pools cannot be opened";
  for (DWORD i = 0; i < SHIM_BUFFER_COUNT; ++i)
    if (Holds(pools.slot(i), SHIM_BUFFER_SIZE, needle)) where += " slot " + std::to_string(i);
  for (DWORD i = 0; i < SHIM_IRP_COUNT; ++i)
    if (Holds(reinterpret_cast<const BYTE*>(pools.irp(i)), SHIM_IRP_SIZE, needle))
      where += " record " + std::to_string(i);
  DWORD hits = 0, got = 0;
  if (!DeviceIoControl(h, IOCTL_SHT_RESIDUE, const_cast<BYTE*>(needle.data()), DWORD(needle.size()), &hits,
                       sizeof hits, &got, nullptr))
    return where + " (the service cannot be asked)";
  if (hits) where += " service copies " + std::to_string(hits);
  return where;
}

TEST_F(ShimClearingTest, NoCallLeavesItsDataInThePoolsOrTheServiceCopy) {
  const std::vector<BYTE> secret = Secret(), payload = Payload();
  // Each case makes one call that carries the secret (in, out or both) and ends it.
  struct Case {
    const char* what;
    std::function<void(HANDLE)> call;
  } cases[] = {
      {"device control finished at once, collected",
       [&](HANDLE h) {
         Call call;
         std::vector<BYTE> out(payload.size());
         ASSERT_TRUE(Accepted(h, IOCTL_SHT_ECHO, payload.data(), DWORD(payload.size()), out.data(), DWORD(out.size()),
                              call));
         ASSERT_TRUE(CEGetOverlappedResult(h, &call.ov, nullptr, FALSE));
         EXPECT_EQ(out, Echoed(payload));
       }},
      {"device control answered through its output only",
       [&](HANDLE h) {
         Call call;
         std::vector<BYTE> out(payload.size());
         ASSERT_TRUE(Accepted(h, IOCTL_SHT_SPAN_ECHO, payload.data(), DWORD(payload.size()), out.data(),
                              DWORD(out.size()), call));
         ASSERT_TRUE(CEGetOverlappedResult(h, &call.ov, nullptr, FALSE));
         EXPECT_EQ(out, Echoed(payload));
       }},
      {"device control whose service wrote past the caller's output",
       [&](HANDLE h) {
         Call call;
         DWORD out = 0;
         ASSERT_TRUE(Accepted(h, IOCTL_SHT_STASH, payload.data(), DWORD(payload.size()), &out, sizeof out, call));
         ASSERT_TRUE(CEGetOverlappedResult(h, &call.ov, nullptr, FALSE));
       }},
      {"device control failed at once",
       [&](HANDLE h) {
         Call call;
         std::vector<BYTE> in(4, 0);
         DWORD status = 0xC0000022u;
         std::memcpy(in.data(), &status, 4);
         in.insert(in.end(), payload.begin(), payload.end());
         SetLastError(0);
         EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_FAIL, in.data(), DWORD(in.size()), nullptr, 0, nullptr, &call.ov));
         EXPECT_EQ(GetLastError(), status);
       }},
      {"device control pended, then completed and collected",
       [&](HANDLE h) {
         Call call;
         std::vector<BYTE> out(payload.size());
         ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, payload.data(), DWORD(payload.size()), out.data(), DWORD(out.size()),
                              call));
         ASSERT_EQ(Release(1), 1u);
         ASSERT_TRUE(CEGetOverlappedResult(h, &call.ov, nullptr, TRUE));
       }},
      {"device control pended, then cancelled",
       [&](HANDLE h) {
         Call call;
         std::vector<BYTE> out(payload.size());
         ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, payload.data(), DWORD(payload.size()), out.data(), DWORD(out.size()),
                              call));
         ASSERT_TRUE(CECancelIo(h, &call.ov));
         ASSERT_TRUE(kvtest::WaitUntil([] { return Stats().heldRecords == 0; }));
       }},
      {"write, then read back",
       [&](HANDLE h) {
         Call call;
         DWORD n = 0;
         ASSERT_TRUE(CEWriteFile(h, payload.data(), DWORD(payload.size()), &n, &call.ov));
         std::vector<BYTE> back(payload.size());
         Call read;
         ASSERT_TRUE(CEReadFile(h, back.data(), DWORD(back.size()), &n, &read.ov));
         EXPECT_EQ(back, payload);
       }},
  };
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (auto& c : cases) {
    c.call(h);
    EXPECT_EQ(Leftovers(h, secret), "") << c.what;
    EXPECT_EQ(Leftovers(h, Echoed(secret)), "") << c.what;
  }
  EXPECT_TRUE(CECloseHandle(h));
}

// The pools of a handle closed with a call still held by the service are cleared too:
// another process may keep them open by name after the handle is gone.
TEST_F(ShimClearingTest, ClosingAHandleClearsWhatItsAbandonedCallsHeld) {
  const std::vector<BYTE> secret = Secret(), payload = Payload();
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  PoolView kept(h);  // outlives the handle
  ASSERT_TRUE(kept.ok());
  Call call;
  std::vector<BYTE> out(payload.size());
  ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND_STUBBORN, payload.data(), DWORD(payload.size()), out.data(),
                       DWORD(out.size()), call));
  ASSERT_TRUE(CECancelIo(h, &call.ov));  // the service keeps it: the record stays abandoned
  EXPECT_TRUE(CECloseHandle(h));
  EXPECT_FALSE(Holds(kept.buffers(), SHIM_BUFFER_POOL_SIZE, secret));
  for (DWORD i = 0; i < SHIM_IRP_COUNT; ++i)
    EXPECT_FALSE(Holds(reinterpret_cast<const BYTE*>(kept.irp(i)), SHIM_IRP_SIZE, secret));
}

}  // namespace
