// ICMP echo on the host's sockets: loopback echoes with their payloads, requests refused
// before anything is sent, replies kept apart per handle; and, in network namespaces the
// test makes (client, router and destination joined by veth pairs), the router's
// time-exceeded and unreachable answers, the silent destination's time-out on the device
// clock, a termination inside the wait, and destinations refused without the device setting,
// for both kinds of socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/netns.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/icmpapi.h"
#include "plat/kernel.h"

namespace {

// The echoed payload follows the reply record in the buffer, so a request of n bytes needs at
// least kRecord + n. For 32 bytes, kRecord + 31 is refused below as one byte short.
constexpr DWORD kRecord = sizeof(ICMP_ECHO_REPLY);

// The result is in network byte order, the order reply.Address is compared in. Malformed text
// would give INADDR_NONE with no error raised here, so callers must pass valid dotted addresses.
IPAddr Address(const char* text) { return inet_addr(text); }

// Bytes count up from the seed and wrap at 256: size 3 with seed 7 gives 7, 8, 9. Two non-empty
// payloads with different seeds therefore differ from their first byte on.
std::vector<BYTE> Payload(size_t size, BYTE seed = 0) {
  std::vector<BYTE> p(size);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<BYTE>(i + seed);
  return p;
}

// What is left of an echo once Send's buffer is gone. The copied reply.Data still points into that
// buffer and must not be followed after Send returns; read data instead.
struct Echo {
  DWORD result = 0;
  DWORD error = 0;
  ICMP_ECHO_REPLY reply{};
  std::vector<BYTE> data;
};

// Makes one blocking echo and gathers all that the tests look at. The record is copied on failure
// too, because refusals and time-outs also put their status there; error has meaning only when
// result is 0.
Echo Send(HANDLE h, IPAddr to, const std::vector<BYTE>& payload, IP_OPTION_INFORMATION* options = nullptr,
          DWORD timeout = 2500) {
  std::vector<BYTE> buffer(kRecord + payload.size() + 8);
  Echo e;
  e.result = IcmpSendEcho(h, to, const_cast<BYTE*>(payload.data()), static_cast<WORD>(payload.size()), options,
                          buffer.data(), static_cast<DWORD>(buffer.size()), timeout);
  // Read straight after the echo, before another call can replace the thread's last error.
  e.error = GetLastError();
  std::memcpy(&e.reply, buffer.data(), kRecord);
  // Data points into the local buffer, so the bytes are copied before it is freed. The null check
  // covers a record that carries no payload pointer.
  if (e.result && e.reply.Data)
    e.data.assign(static_cast<BYTE*>(e.reply.Data), static_cast<BYTE*>(e.reply.Data) + e.reply.DataSize);
  return e;
}

// Gives each test a temporary device and an open ICMP handle. device_ is destroyed after TearDown
// has run, so the handle is closed while its device still exists.
class IcmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing in these tests advances the virtual clock, which is what lets the loopback test
    // expect a round trip of exactly 0.
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    handle_ = IcmpCreateFile();
    // Only a denied socket skips the test; another failure to open falls through to the assertion.
    // After a skip handle_ is still INVALID_HANDLE_VALUE, which TearDown must not close.
    if (handle_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
      GTEST_SKIP() << "this machine grants neither a datagram nor a raw ICMP socket: no echo is tested";
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(IcmpCloseHandle(handle_));
    }
  }
  kvtest::TempDevice device_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST_F(IcmpTest, LoopbackEchoesCarryTheirPayloadBack) {
  struct Case {
    const char* to;
    size_t size;
  };
  for (const Case& c : {Case{"127.0.0.1", 32}, Case{"127.0.0.1", 0}, Case{"127.1.2.3", 64}, Case{"127.0.0.1", 32768}}) {
    SCOPED_TRACE(std::string(c.to) + " " + std::to_string(c.size));
    const auto payload = Payload(c.size, 7);
    Echo e = Send(handle_, Address(c.to), payload);
    ASSERT_EQ(e.result, 1u) << e.error;
    EXPECT_EQ(e.reply.Status, static_cast<ULONG>(IP_SUCCESS));
    EXPECT_EQ(e.reply.Address, Address(c.to));
    EXPECT_EQ(e.data, payload);
    // The device clock stood still: the round trip took no time of it.
    EXPECT_EQ(e.reply.RoundTripTime, 0u);
  }
  // A TTL of 1 reaches loopback, which is no hop away.
  IP_OPTION_INFORMATION ttl1{1, 0, 0, 0, nullptr};
  EXPECT_EQ(Send(handle_, Address("127.0.0.1"), Payload(32), &ttl1).reply.Status, static_cast<ULONG>(IP_SUCCESS));
}

TEST_F(IcmpTest, RequestsRefusedBeforeAnythingIsSent) {
  const auto payload = Payload(32);
  IP_OPTION_INFORMATION ttl0{0, 0, 0, 0, nullptr};
  BYTE tooMany[MAX_OPT_SIZE + 1] = {};
  // The length is one above the limit and has real storage behind it. The TTL of 64 is a usable
  // one, so the length alone is at fault.
  IP_OPTION_INFORMATION longOptions{64, 0, 0, MAX_OPT_SIZE + 1, tooMany};
  // The size passes through a WORD at the call, so the limit plus one must still fit in 16 bits;
  // otherwise the cast would turn it into a small size.
  std::vector<BYTE> big(ICMP_MAX_REQUEST_SIZE + 1);
  struct Case {
    const char* what;
    std::function<DWORD(std::vector<BYTE>&)> call;
    DWORD error;
    ULONG status;  // the record's status; 0 when the record is not looked at
  };
  // Each case spoils one argument and leaves the others usable, so the expected error can be
  // traced to that argument.
  const Case cases[] = {
      {"TTL 0",
       [&](std::vector<BYTE>& b) {
         return IcmpSendEcho(handle_, Address("127.0.0.1"), const_cast<BYTE*>(payload.data()), 32, &ttl0, b.data(),
                             static_cast<DWORD>(b.size()), 1000);
       },
       ERROR_INVALID_PARAMETER, 0},
      {"reply buffer one byte short",
       [&](std::vector<BYTE>& b) {
         return IcmpSendEcho(handle_, Address("127.0.0.1"), const_cast<BYTE*>(payload.data()), 32, nullptr, b.data(),
                             kRecord + 31, 1000);
       },
       IP_BUF_TOO_SMALL, IP_BUF_TOO_SMALL},
      {"no reply buffer",
       [&](std::vector<BYTE>&) {
         // The stated size of 1000 would be enough. The null pointer is the fault, hence the
         // parameter error and not IP_BUF_TOO_SMALL.
         return IcmpSendEcho(handle_, Address("127.0.0.1"), const_cast<BYTE*>(payload.data()), 32, nullptr, nullptr,
                             1000, 1000);
       },
       ERROR_INVALID_PARAMETER, 0},
      {"payload too large",
       [&](std::vector<BYTE>& b) {
         return IcmpSendEcho(handle_, Address("127.0.0.1"), big.data(), static_cast<WORD>(big.size()), nullptr,
                             b.data(), static_cast<DWORD>(b.size()), 1000);
       },
       ERROR_INVALID_PARAMETER, 0},
      {"options too long",
       [&](std::vector<BYTE>& b) {
         return IcmpSendEcho(handle_, Address("127.0.0.1"), const_cast<BYTE*>(payload.data()), 32, &longOptions,
                             b.data(), static_cast<DWORD>(b.size()), 1000);
       },
       IP_OPTION_TOO_BIG, IP_OPTION_TOO_BIG},
      {"not an ICMP handle",
       [&](std::vector<BYTE>& b) {
         // An event is a live handle of the wrong kind, which tests the handle's type and not just
         // its validity.
         HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
         const DWORD r = IcmpSendEcho(event, Address("127.0.0.1"), const_cast<BYTE*>(payload.data()), 32, nullptr,
                                      b.data(), static_cast<DWORD>(b.size()), 1000);
         // CloseHandle may change the last error, so the echo's error is saved first and put back
         // for the loop to read.
         const DWORD e = GetLastError();
         CloseHandle(event);
         SetLastError(e);
         return r;
       },
       ERROR_INVALID_HANDLE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 0xEE fill makes a record that was never written show up, since its status would read
    // 0xEEEEEEEE. The buffer holds the largest payload and two records, so it is too small only
    // where a case says so.
    std::vector<BYTE> buffer(big.size() + 2 * kRecord, 0xEE);
    // Clears what the previous case left, so the error found afterwards has to come from this
    // call.
    SetLastError(0);
    EXPECT_EQ(c.call(buffer), 0u);
    EXPECT_EQ(GetLastError(), c.error);
    // Two refusals, the short buffer and the long options, must also leave their status in the
    // record. For the short buffer this works because the stated size still covers the whole
    // record.
    if (c.status) {
      ICMP_ECHO_REPLY r{};
      std::memcpy(&r, buffer.data(), kRecord);
      EXPECT_EQ(r.Status, c.status);
    }
  }
  // The handle still works after every refusal.
  EXPECT_EQ(Send(handle_, Address("127.0.0.1"), payload).reply.Status, static_cast<ULONG>(IP_SUCCESS));
}

// Every socket of the host may see every answer; each handle takes only its own.
TEST_F(IcmpTest, RepliesAreMatchedToTheirOwnRequests) {
  HANDLE second = IcmpCreateFile();
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  std::atomic<int> mismatches{0};
  // Counts failures in an atomic because both threads report here. Seeds run from 0 to 39 on one
  // handle and from 100 to 139 on the other, so all 80 payloads start with a different byte and a
  // swapped reply is noticed.
  auto run = [&](HANDLE h, BYTE seed) {
    for (int i = 0; i < 40; ++i) {
      const auto payload = Payload(48, static_cast<BYTE>(seed + i));
      Echo e = Send(h, Address("127.0.0.1"), payload);
      if (e.result != 1 || e.reply.Status != IP_SUCCESS || e.data != payload) ++mismatches;
    }
  };
  std::thread a(run, handle_, 0), b(run, second, 100);
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_TRUE(IcmpCloseHandle(second));
  // A closed handle, and a handle that is no ICMP handle.
  EXPECT_EQ(Send(second, Address("127.0.0.1"), Payload(8)).result, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The refused close must leave the event open, so CloseHandle still has to release it.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(IcmpCloseHandle(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

// ---- In network namespaces of the test's own ----------------------------------------------------

// Failures of a child, told on its error output.
struct Checks {
  // The child reports through its exit code, so failures are counted here and turned into 1 at its
  // end. Expect returns after a failure, which lets one run list several of them.
  int failures = 0;
  void Expect(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
  }
};

// Echo requests this namespace has sent ("Icmp: ... OutEchos" of /proc/net/snmp).
long OutEchos() {
  std::ifstream snmp("/proc/self/net/snmp");
  std::string names, values;
  // The file holds pairs of lines, names and then values, under the same prefix. Names "Icmp:
  // InMsgs OutEchos" over values "Icmp: 5 3" give 3.
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    // The colon matters: without it the prefix would also match the "IcmpMsg:" pair.
    if (names.rfind("Icmp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "OutEchos") return std::stol(value);
  }
  // Tells a missing counter from a count of 0.
  return -1;
}

// Lines of a /proc/net table below its heading.
size_t Entries(const char* table) {
  std::ifstream in(std::string("/proc/self/net/") + table);
  size_t lines = 0;
  std::string line;
  while (std::getline(in, line)) ++lines;
  // A table that cannot be opened has no lines and gives 0; without the test the unsigned
  // subtraction would wrap round.
  return lines ? lines - 1 : 0;
}

// Shared between the child's main thread and an echo thread. It lives on the stack of the block
// that starts the thread, so that block must see the thread end before leaving.
struct EchoThread {
  EchoThread(HANDLE h, IPAddr address, DWORD ms) : icmp(h), to(address), timeout(ms) {}
  HANDLE icmp;
  IPAddr to;
  DWORD timeout;
  std::atomic<bool> done{false};
  Echo echo;
};

DWORD WINAPI EchoThreadMain(LPVOID p) {
  auto* t = static_cast<EchoThread*>(p);
  t->echo = Send(t->icmp, t->to, Payload(32), nullptr, t->timeout);
  // Set last, so whoever reads done as true also sees the complete echo. A thread terminated
  // inside Send never gets here.
  t->done = true;
  return 0;
}

// The cases that need other destinations than loopback. args[0]: "raw" or "datagram", the
// kind of socket the namespace's ping group gives.
KV_CHILD(IcmpInNamespace) {
  // Returns 2 when the namespace or the topology cannot be set up, 1 when a check failed and 0
  // otherwise; the parent accepts only 0.
  std::string error;
  if (!kvtest::EnterNetns(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  Checks check;
  const bool datagram = !args.empty() && args[0] == "datagram";
  // "0 0" lets group 0 open datagram ICMP sockets, while "1 0" is an empty range that lets no
  // group do so and leaves the raw socket. The kernel consults the range when a socket is created,
  // so this has to come before IcmpCreateFile.
  check.Expect(kvtest::SetNetSysctl("ipv4/ping_group_range", datagram ? "0 0" : "1 0"), "ping group set");
  kvtest::TwoHopNet net;
  if (!net.Build(&error)) {
    std::fprintf(stderr, "topology: %s\n", error.c_str());
    return 2;
  }
  // Makes the router itself answer for this network with host unreachable; the third hop case
  // below relies on it.
  check.Expect(net.router.Shell("ip route add unreachable 10.49.4.0/24"), "unreachable route");

  HANDLE h = IcmpCreateFile();
  check.Expect(h != INVALID_HANDLE_VALUE, "handle");
  if (h == INVALID_HANDLE_VALUE) return 1;

  // Without the device setting nothing leaves for another network.
  plat::SetDeviceSetting("IcmpOutside", "0");
  // Serves two checks: the count must be unchanged after the refusal and higher after the first
  // permitted echo.
  const long before = OutEchos();
  Echo refused = Send(h, Address(kvtest::TwoHopNet::kDestination), Payload(32));
  check.Expect(refused.result == 0 && refused.error == IP_DEST_HOST_UNREACHABLE &&
                   refused.reply.Status == IP_DEST_HOST_UNREACHABLE,
               "refused without the setting");
  check.Expect(OutEchos() == before, "nothing sent for a refused destination");

  plat::SetDeviceSetting("IcmpOutside", "1");
  // Uses the handle opened before the setting changed, so the setting has to take effect on open
  // handles. Seed 3 keeps this payload apart from the refused one.
  Echo direct = Send(h, Address(kvtest::TwoHopNet::kDestination), Payload(32, 3));
  check.Expect(direct.result == 1 && direct.reply.Status == IP_SUCCESS &&
                   direct.reply.Address == Address(kvtest::TwoHopNet::kDestination) && direct.data == Payload(32, 3),
               "the destination answers");
  check.Expect(OutEchos() > before, "echoes counted as sent");
  // A datagram socket is listed once it has sent.
  check.Expect(datagram ? Entries("icmp") == 1 && Entries("raw") == 0 : Entries("raw") == 1 && Entries("icmp") == 0,
               "the socket kind the ping group gives");

  // from is the host expected to answer, which is the router when the packet does not reach to.
  struct Hop {
    UCHAR ttl;
    const char* to;
    const char* from;
    ULONG status;
  };
  // TTL 1 is used up at the router and TTL 2 just reaches the destination. In the last case 64 is
  // ample, so the route and not the TTL brings the refusal.
  for (const Hop& hop : {Hop{1, kvtest::TwoHopNet::kDestination, kvtest::TwoHopNet::kRouter, IP_TTL_EXPIRED_TRANSIT},
                         Hop{2, kvtest::TwoHopNet::kDestination, kvtest::TwoHopNet::kDestination, IP_SUCCESS},
                         Hop{64, "10.49.4.1", kvtest::TwoHopNet::kRouter, IP_DEST_HOST_UNREACHABLE}}) {
    IP_OPTION_INFORMATION o{hop.ttl, 0, 0, 0, nullptr};
    Echo e = Send(h, Address(hop.to), Payload(32), &o);
    // An error answer from the router is still a reply, so result is 1 and the status tells what
    // happened. Only an echo without an answer gives 0.
    check.Expect(e.result == 1 && e.reply.Status == hop.status && e.reply.Address == Address(hop.from),
                 std::string("TTL ") + std::to_string(hop.ttl) + " to " + hop.to + ": result " +
                     std::to_string(e.result) + " status " + std::to_string(e.reply.Status));
  }

  // The silent destination: the time-out runs on the device clock.
  {
    EchoThread t{h, Address(kvtest::TwoHopNet::kSilent), 2500};
    HANDLE thread = CreateThread(nullptr, 0, EchoThreadMain, &t, 0, nullptr);
    // The condition is never true, so this is a pause for the full limit. It lets the thread enter
    // its wait before the clock moves; a later start would count the time-out from the advanced
    // clock.
    kvtest::WaitUntilHoldingClock([] { return false; }, 100);
    plat::clock::Advance(2400);
    // Gives the thread a chance to end wrongly: 2400 of its 2500 ms have passed, so it must still
    // be waiting.
    kvtest::WaitUntilHoldingClock([&] { return t.done.load(); }, 200);
    check.Expect(!t.done, "still waiting before the time-out");
    // Brings the total to 2600 ms, past the time-out of 2500.
    plat::clock::Advance(200);
    check.Expect(kvtest::WaitUntilHoldingClock([&] { return t.done.load(); }, 5000), "ended by the time-out");
    check.Expect(t.echo.result == 0 && t.echo.error == IP_REQ_TIMED_OUT && t.echo.reply.Status == IP_REQ_TIMED_OUT,
                 "timed out");
    // t must outlive the thread that writes to it.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }

  // A termination takes effect in the wait; the handle closes at once afterwards.
  {
    // With 60000 ms and a clock that is not advanced, the time-out cannot be what ends this echo.
    EchoThread t{h, Address(kvtest::TwoHopNet::kSilent), 60000};
    HANDLE thread = CreateThread(nullptr, 0, EchoThreadMain, &t, 0, nullptr);
    kvtest::WaitUntilHoldingClock([] { return false; }, 100);
    const ULONGLONG clock = plat::clock::NowMs();
    // Exit code 7 differs from the 0 that EchoThreadMain returns, so the code shows which way the
    // thread ended.
    check.Expect(TerminateThread(thread, 7), "terminate");
    check.Expect(WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0, "the thread ended");
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    check.Expect(code == 7 && !t.done, "ended by the termination inside the echo");
    check.Expect(plat::clock::NowMs() == clock, "without the clock moving");
    CloseHandle(thread);
    // A new echo on the same handle shows that the wait cut short left nothing held that would
    // block or spoil later requests.
    Echo after = Send(h, Address(kvtest::TwoHopNet::kDestination), Payload(16));
    check.Expect(after.result == 1 && after.reply.Status == IP_SUCCESS, "the handle works after the termination");
  }
  check.Expect(IcmpCloseHandle(h), "close");
  return check.failures ? 1 : 0;
}

// Opens no handle of its own, unlike IcmpTest: the socket has to be created by the child, inside
// its namespace.
class IcmpNamespaceTest : public ::testing::TestWithParam<const char*> {
 protected:
  kvtest::TempDevice device_;
};

TEST_P(IcmpNamespaceTest, RouterAnswersTimeOutsAndRefusals) {
  // An empty string means that namespaces can be used; otherwise it holds the reason shown with
  // the skip.
  if (const std::string why = kvtest::NetnsUnavailable(); !why.empty())
    GTEST_SKIP() << "no network namespaces for this test: " << why;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  EXPECT_EQ(kvtest::RunChild("IcmpInNamespace", {GetParam()}), 0) << "see the child's FAILED lines above";
}

// Each kind gets its own child and so its own namespace, where the ping group range is set before
// the socket is opened.
INSTANTIATE_TEST_SUITE_P(SocketKinds, IcmpNamespaceTest, ::testing::Values("raw", "datagram"));

}  // namespace
