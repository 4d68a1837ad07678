// The device's host-name lookup: dotted addresses and "localhost" without a query, texts that
// are no host names, no server to ask; and, in a network namespace of the test's own with the
// test's DNS servers on its loopback (the device's DNS servers in its IP model), names found
// directly and through an alias, a name that does not exist, a failing server passed over, a
// server that never answers (the bound on the device clock, a cancel, a termination), and a
// server outside loopback asked only with the device setting.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/netns.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/hostlookup.h"
#include "plat/iphlp_model.h"
#include "plat/kernel.h"
#include "plat/registry.h"

namespace {

// Checks the host-name lookup in two stages. The first calls it in the test process for texts that
// need no server. The second runs a child inside its own network namespace, where a thread plays
// the DNS servers on loopback and the lookups are pointed at them through the adapter's registry
// settings. Lookups that must block run on a separate thread, while the child's main thread
// watches the servers' query counters and moves the device clock by hand. The child counts failed
// checks and hands the outcome to the test as its exit code.
IPAddr Address(const char* text) { return inet_addr(text); }

// The test adapter's TCP/IP settings: a static address and these DNS servers; bound (again).
bool BindWithDns(const std::vector<std::string>& servers) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\TESTNIC\\Parms\\Tcpip", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      &disposition) != ERROR_SUCCESS)
    return false;
  auto multi = [](const std::vector<std::string>& texts) {
    std::u16string m;
    for (const auto& t : texts) {
      m.append(t.begin(), t.end());
      m.push_back(0);
    }
    m.push_back(0);
    return m;
  };
  const DWORD off = 0;
  RegSetValueExW(key, u"EnableDHCP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
  const std::u16string address = multi({"10.49.1.2"}), mask = multi({"255.255.255.0"}), dns = multi(servers);
  RegSetValueExW(key, u"IpAddress", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(address.data()),
                 DWORD(address.size() * 2));
  RegSetValueExW(key, u"Subnetmask", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(mask.data()), DWORD(mask.size() * 2));
  RegSetValueExW(key, u"DNS", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(dns.data()), DWORD(dns.size() * 2));
  RegCloseKey(key);
  const BYTE mac[6] = {2, 0, 0, 0, 7, 7};
  // Binding comes after the values are written, so that the adapter is bound with the new server
  // list; a repeated call replaces the list of the call before.
  return plat::iphlp::BindInterface(u"TESTNIC", u"test", mac, 6) == ERROR_SUCCESS;
}

TEST(HostLookup, AddressesLocalhostAndTextsThatAreNoNames) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  struct Case {
    const char* name;
    DWORD result;
    const char* address;
  };
  // The two failures tell apart a text that is no name (WSAHOST_NOT_FOUND) from a proper name
  // nobody could be asked about (WSATRY_AGAIN). One trailing dot is accepted, so "x." counts as
  // the name "x", while "." leaves nothing and "a..b" has an empty label.
  const Case cases[] = {
      {"10.1.2.3", ERROR_SUCCESS, "10.1.2.3"},
      {"255.255.255.255", ERROR_SUCCESS, "255.255.255.255"},
      {"localhost", ERROR_SUCCESS, "127.0.0.1"},
      {"LocalHost.", ERROR_SUCCESS, "127.0.0.1"},
      {"", WSAHOST_NOT_FOUND, nullptr},
      {"a..b", WSAHOST_NOT_FOUND, nullptr},
      {".", WSAHOST_NOT_FOUND, nullptr},
      {"x.", WSATRY_AGAIN, nullptr},  // a name: no server to ask
      {"printer", WSATRY_AGAIN, nullptr},
  };
  // One character more than the 63 that DNS allows in a label.
  const std::string longLabel(64, 'a');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IPAddr a = 0;
    EXPECT_EQ(plat::iphlp::LookupHostAddress(c.name, nullptr, 5000, &a), static_cast<DWORD>(c.result));
    if (c.address) {
      EXPECT_EQ(a, Address(c.address));
    }
  }
  IPAddr a = 0;
  EXPECT_EQ(plat::iphlp::LookupHostAddress((longLabel + ".test").c_str(), nullptr, 5000, &a),
            static_cast<DWORD>(WSAHOST_NOT_FOUND));
  EXPECT_EQ(plat::iphlp::LookupHostAddress((std::string(126, 'a') + "." + std::string(127, 'b')).c_str(), nullptr, 5000,
                                           &a),
            static_cast<DWORD>(WSAHOST_NOT_FOUND))
      << "254 characters";
  EXPECT_EQ(plat::iphlp::LookupHostAddress(nullptr, nullptr, 5000, &a), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(plat::iphlp::LookupHostAddress("x", nullptr, 5000, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A set cancel event ends a lookup that would ask.
  HANDLE cancel = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // Without the event this same name gave WSATRY_AGAIN above, so ERROR_CANCELLED shows that a set
  // event takes precedence over having no server.
  EXPECT_EQ(plat::iphlp::LookupHostAddress("printer", cancel, 5000, &a), static_cast<DWORD>(ERROR_CANCELLED));
  CloseHandle(cancel);
}

// ---- In a network namespace of the test's own ----------------------------------------------------

struct Checks {
  // Failures are counted and not fatal, so one run of the child reports each check that went
  // wrong; the count decides the exit code at the end.
  int failures = 0;
  void Expect(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
  }
};

// UDP datagrams this namespace has sent ("Udp: ... OutDatagrams" of /proc/net/snmp).
long OutDatagrams() {
  // Under /proc/self the counters are those of the reader's own network namespace, so traffic
  // elsewhere on the machine does not disturb the differences taken from them.
  std::ifstream snmp("/proc/self/net/snmp");
  std::string names, values;
  // The file pairs a line of column names with a line of values. Reading two lines at a time keeps
  // the pairs together, and stepping through both at once finds the value under its name; the
  // leading "Udp:" stands on both lines and so keeps them aligned.
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    if (names.rfind("Udp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "OutDatagrams") return std::stol(value);
  }
  // No UDP counters were found.
  return -1;
}

// The test's DNS servers on port 53 of loopback addresses: each answers the names it knows
// (an address, an alias, "no such name" or a server failure) and nothing to any other, and
// counts the queries it gets.
class TestDns {
 public:
  enum Kind { kAddress, kAlias, kNoSuchName, kServerFailure };
  struct Rule {
    Kind kind;
    std::string value;  // the address, or the alias's target
  };
  // The thread has to be joined before the sockets are closed, since it polls them until it sees
  // stop_. It may never have been started, when adding a server failed, hence the joinable check.
  ~TestDns() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const auto& s : servers_) ::close(s.fd);
  }
  // Call this before Start: the thread walks servers_ without a lock, and adding an entry may move
  // the whole vector. The order of the calls gives the index that Queries takes.
  bool Add(const char* address, std::map<std::string, Rule> rules) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = inet_addr(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return false;
    servers_.push_back(Server{fd, std::move(rules)});
    return true;
  }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  int Queries(size_t server) const { return servers_[server].queries.load(); }

 private:
  struct Server {
    int fd;
    std::map<std::string, Rule> rules;
    std::atomic<int> queries{0};
    Server(int f, std::map<std::string, Rule> r) : fd(f), rules(std::move(r)) {}
    // An atomic cannot be moved, so the vector needs this constructor to grow. The descriptor is
    // merely copied, which is fine because Server closes nothing itself; ~TestDns does.
    Server(Server&& o) noexcept : fd(o.fd), rules(std::move(o.rules)), queries(o.queries.load()) {}
  };
  // Writes a name in DNS form, each label after its length and a zero at the end:
  // "host.kovane.test" becomes 4 host 6 kovane 4 test 0, 18 bytes. Labels must be at most 63 long,
  // as larger length bytes mean something else.
  static void PutName(std::vector<uint8_t>& m, const std::string& name) {
    size_t start = 0;
    while (start < name.size()) {
      size_t dot = name.find('.', start);
      if (dot == std::string::npos) dot = name.size();
      m.push_back(uint8_t(dot - start));
      m.insert(m.end(), name.begin() + long(start), name.begin() + long(dot));
      start = dot + 1;
    }
    m.push_back(0);
  }
  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds;
      for (const auto& s : servers_) fds.push_back(pollfd{s.fd, POLLIN, 0});
      // The timeout of 50 ms is real time, not device time; it bounds how long the destructor
      // waits for the thread to notice stop_.
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents & POLLIN) Answer(servers_[i]);
    }
  }
  void Answer(Server& s) {
    uint8_t q[512];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(s.fd, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // The smallest question is a 12-byte header, a 1-byte empty name, and 2 bytes each of type and
    // class. The signed comparison also drops a failed receive, whose length is -1.
    if (n < 17) return;
    // Counted before the rule is looked up, so a query that gets no answer counts too; the tests
    // of silent names wait for exactly that.
    ++s.queries;
    std::string name;
    size_t at = 12;
    // Turns the labels back into dotted lower-case text, so the rules match whatever case was
    // asked. For printer.kovane.test the labels take 8 + 7 + 5 bytes, and at stops on the closing
    // zero at 12 + 20 = 32.
    while (at < size_t(n) && q[at]) {
      if (!name.empty()) name.push_back('.');
      for (size_t i = 0; i < q[at] && at + 1 + i < size_t(n); ++i) name.push_back(char(std::tolower(q[at + 1 + i])));
      at += 1 + q[at];
    }
    // Past the closing zero, the type and the class: 32 + 5 = 37 in the same example.
    const size_t questionEnd = at + 5;
    auto rule = s.rules.find(name);
    if (rule == s.rules.end() || questionEnd > size_t(n)) return;  // silent
    // The reply starts as a copy of the query's header and question, which keeps the id the asker
    // matches replies by. Anything after the question is cut off, so the record counts are cleared
    // below.
    std::vector<uint8_t> a(q, q + questionEnd);
    a[2] = 0x81;  // an answer, recursion desired
    a[3] = 0x80;  // recursion available
    a[6] = a[7] = a[8] = a[9] = a[10] = a[11] = 0;
    // Appends one answer record with class 1 and 60 seconds to live, and raises the low byte of
    // the answer count. The length is written as a single byte, so data must stay under 256 bytes.
    auto record = [&](uint16_t type, const std::vector<uint8_t>& data) {
      a.push_back(0xC0);  // the question's name
      a.push_back(12);
      a.insert(a.end(), {0, uint8_t(type), 0, 1, 0, 0, 0, 60, 0, uint8_t(data.size())});
      a.insert(a.end(), data.begin(), data.end());
      ++a[7];
    };
    switch (rule->second.kind) {
      case kAddress: {
        const IPAddr v = inet_addr(rule->second.value.c_str());
        // inet_addr gives network order already, so the bytes go out as they lie in memory.
        record(1, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 4));
        break;
      }
      case kAlias: {
        // The question's name is an alias of another, whose address follows.
        std::vector<uint8_t> target;
        PutName(target, rule->second.value);
        // Must be taken before record() lengthens the reply. The target name will follow the 12
        // bytes that precede a record's data: for alias.kovane.test the question ends at 35, the
        // name starts at 47, and the pointer to it is C0 2F.
        const size_t targetAt = a.size() + 12;
        record(5, target);
        a.push_back(uint8_t(0xC0 | (targetAt >> 8)));
        a.push_back(uint8_t(targetAt));
        a.insert(a.end(), {0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 49, 2, 88});
        ++a[7];
        break;
      }
      case kNoSuchName:
        // Response code 3, no such name, with no records.
        a[3] = 0x83;
        break;
      case kServerFailure:
        // Response code 2, server failure, which should send the lookup on to the next server.
        a[3] = 0x82;
        break;
    }
    ::sendto(s.fd, a.data(), a.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
  }

  std::vector<Server> servers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// Shared between a test and its lookup thread. The inputs are set before the thread starts; result
// and address are plain fields, to be read only once done is true. The object lives on the test's
// stack, so the thread must have ended before it goes out of scope.
struct LookupThread {
  std::string name;
  HANDLE cancel = nullptr;
  DWORD timeout = 0;
  std::atomic<bool> done{false};
  DWORD result = 0;
  IPAddr address = 0;
};

DWORD WINAPI LookupThreadMain(LPVOID p) {
  auto* t = static_cast<LookupThread*>(p);
  t->result = plat::iphlp::LookupHostAddress(t->name.c_str(), t->cancel, t->timeout, &t->address);
  // Set last, so that whoever sees it also sees the result. A thread terminated inside the lookup
  // never gets here.
  t->done = true;
  return 0;
}

// Exit code 2 means the namespace or its network could not be set up, 1 that a check failed, 0
// that all passed.
KV_CHILD(HostLookupInNamespace) {
  std::string error;
  if (!kvtest::EnterNetns(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  Checks check;
  kvtest::TwoHopNet net;
  if (!net.Build(&error)) {
    std::fprintf(stderr, "topology: %s\n", error.c_str());
    return 2;
  }
  TestDns dns;
  using R = TestDns::Rule;
  // "broken" fails at the first server and has an address at the second, which shows the failure
  // being passed over. "silent" is known to neither, so it is never answered.
  const bool servers =
      dns.Add("127.0.0.1", {{"printer.kovane.test", R{TestDns::kAddress, "10.49.2.77"}},
                            {"alias.kovane.test", R{TestDns::kAlias, "host.kovane.test"}},
                            {"missing.kovane.test", R{TestDns::kNoSuchName, ""}},
                            {"broken.kovane.test", R{TestDns::kServerFailure, ""}}}) &&
      dns.Add("127.0.0.2", {{"broken.kovane.test", R{TestDns::kAddress, "10.49.2.99"}}});
  check.Expect(servers, "the test's DNS servers bound to port 53");
  if (!servers) return 1;
  dns.Start();
  check.Expect(BindWithDns({"127.0.0.1", "127.0.0.2"}), "the device's DNS servers");

  struct Case {
    const char* name;
    DWORD result;
    const char* address;
  };
  for (const Case& c : {Case{"printer.kovane.test", ERROR_SUCCESS, "10.49.2.77"},
                        Case{"PRINTER.Kovane.Test.", ERROR_SUCCESS, "10.49.2.77"},
                        Case{"alias.kovane.test", ERROR_SUCCESS, "10.49.2.88"},
                        Case{"missing.kovane.test", WSAHOST_NOT_FOUND, nullptr},
                        Case{"broken.kovane.test", ERROR_SUCCESS, "10.49.2.99"}}) {
    IPAddr a = 0;
    // The answers arrive in real time while the device clock stands still; a lookup that waited
    // out part of its bound would show up as a moved clock.
    const ULONGLONG clock = plat::clock::NowMs();
    const DWORD r = plat::iphlp::LookupHostAddress(c.name, nullptr, 4000, &a);
    check.Expect(r == c.result && (!c.address || a == Address(c.address)),
                 std::string(c.name) + ": " + std::to_string(r));
    check.Expect(plat::clock::NowMs() == clock, std::string(c.name) + " answered without the clock moving");
  }
  // Of the five lookups only "broken" may go on to the second server. "missing" must not, since
  // "no such name" is a final answer; asking again would make the count 2.
  check.Expect(dns.Queries(1) == 1, "the second server asked only after the first one's failure");

  // A name no server answers: each server waits its share of the bound on the device clock.
  {
    const int before0 = dns.Queries(0), before1 = dns.Queries(1);
    LookupThread t;
    t.name = "silent.kovane.test";
    t.timeout = 4000;
    HANDLE thread = CreateThread(nullptr, 0, LookupThreadMain, &t, 0, nullptr);
    check.Expect(kvtest::WaitUntilHoldingClock([&] { return dns.Queries(0) == before0 + 1; }, 5000), "first asked");
    // The condition is never true, so this is a plain pause. The server counts a query before the
    // lookup has necessarily begun to wait, and the clock should move only once it is waiting.
    kvtest::WaitUntilHoldingClock([] { return false; }, 100);
    // Two servers share 4000 ms, 2000 each: at 1900 the second must not have been asked, and the
    // 200 added below brings it to 2100, past the first share.
    plat::clock::Advance(1900);
    kvtest::WaitUntilHoldingClock([&] { return t.done.load(); }, 200);
    check.Expect(!t.done && dns.Queries(1) == before1, "the first server's share not over");
    plat::clock::Advance(200);
    check.Expect(kvtest::WaitUntilHoldingClock([&] { return dns.Queries(1) == before1 + 1; }, 5000), "second asked");
    kvtest::WaitUntilHoldingClock([] { return false; }, 100);
    check.Expect(!t.done, "still waiting for the second server");
    // Brings the total to 4100, beyond the whole bound of 4000.
    plat::clock::Advance(2000);
    check.Expect(kvtest::WaitUntilHoldingClock([&] { return t.done.load(); }, 5000), "ended by the bound");
    check.Expect(t.result == WSATRY_AGAIN, "no answer: " + std::to_string(t.result));
    // The thread writes into t, so it has to be gone before the block ends.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  // Abandoned: the cancel event ends the wait at once, and so does a termination.
  for (const bool terminate : {false, true}) {
    LookupThread t;
    t.name = "silent.kovane.test";
    // Far longer than needed, and the clock is not advanced here, so only the cancel or the
    // termination can end the wait.
    t.timeout = 60000;
    t.cancel = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const int before = dns.Queries(0);
    HANDLE thread = CreateThread(nullptr, 0, LookupThreadMain, &t, 0, nullptr);
    check.Expect(kvtest::WaitUntilHoldingClock([&] { return dns.Queries(0) == before + 1; }, 5000), "asked");
    kvtest::WaitUntilHoldingClock([] { return false; }, 100);
    const ULONGLONG clock = plat::clock::NowMs();
    if (terminate)
      check.Expect(TerminateThread(thread, 7), "terminate");
    else
      SetEvent(t.cancel);
    check.Expect(WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0, "the lookup's thread ended");
    check.Expect(plat::clock::NowMs() == clock, "without the clock moving");
    if (terminate)
      check.Expect(!t.done, "ended by the termination inside the wait");
    else
      check.Expect(t.done && t.result == ERROR_CANCELLED, "cancelled: " + std::to_string(t.result));
    CloseHandle(thread);
    CloseHandle(t.cancel);
  }

  // A server outside loopback (the route to it drops everything) is asked only with the
  // device setting; without it nothing is sent to it and the loopback server answers.
  check.Expect(BindWithDns({kvtest::TwoHopNet::kSilent, "127.0.0.1"}), "an outside server first");
  plat::SetDeviceSetting("DnsOutside", "0");
  {
    const long sent = OutDatagrams();
    IPAddr a = 0;
    const DWORD r = plat::iphlp::LookupHostAddress("printer.kovane.test", nullptr, 4000, &a);
    check.Expect(r == ERROR_SUCCESS && a == Address("10.49.2.77"), "answered by loopback: " + std::to_string(r));
    // Both ends are in this namespace, so the counter sees the query and its reply. A datagram to
    // the outside server would make the difference at least 3.
    check.Expect(OutDatagrams() == sent + 2, "one query and the test server's answer: " +
                                                 std::to_string(OutDatagrams() - sent));
  }
  plat::SetDeviceSetting("DnsOutside", "1");
  {
    const long sent = OutDatagrams();
    LookupThread t;
    t.name = "printer.kovane.test";
    t.timeout = 4000;
    HANDLE thread = CreateThread(nullptr, 0, LookupThreadMain, &t, 0, nullptr);
    check.Expect(kvtest::WaitUntilHoldingClock([&] { return OutDatagrams() >= sent + 1; }, 5000),
                 "the outside server asked");
    kvtest::WaitUntilHoldingClock([] { return false; }, 100);
    check.Expect(!t.done, "it never answers");
    // Uses up the silent server's half of the 4000 ms, after which the lookup turns to loopback.
    plat::clock::Advance(2000);
    check.Expect(kvtest::WaitUntilHoldingClock([&] { return t.done.load(); }, 5000), "then loopback answers");
    check.Expect(t.result == ERROR_SUCCESS && t.address == Address("10.49.2.77"), "found: " + std::to_string(t.result));
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  plat::iphlp::UnbindInterface(u"TESTNIC");
  return check.failures ? 1 : 0;
}

// The work is done in a child because it moves itself into another network namespace, which the
// test process must not do to itself. Where namespaces cannot be had, the test is skipped, not
// failed.
TEST(HostLookupNamespace, TheDevicesServersOnlyBoundedAndAbandoned) {
  if (const std::string why = kvtest::NetnsUnavailable(); !why.empty())
    GTEST_SKIP() << "no network namespaces for this test: " << why;
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  EXPECT_EQ(kvtest::RunChild("HostLookupInNamespace"), 0) << "see the child's FAILED lines above";
}

}  // namespace
