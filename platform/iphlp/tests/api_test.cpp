// The IP Helper functions: sizes and layouts of the lists, the address table, network
// parameters, interface rows, and address-change notification across processes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "iphlp_fixture.h"
#include "plat/sync.h"

using namespace iptest;
using plat::iphlp::BindInterface;

namespace {

const std::u16string kWlan = u"PCI\\TALVEX1";
const std::u16string kWired = u"ETH1";

class IpHelperTest : public ::testing::Test {
 protected:
  // A DHCP radio with a lease and a wired adapter with two static addresses and gateways.
  void TwoAdapters() {
    ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "192.168.1.50", "255.255.255.0", "192.168.1.1", {"192.168.1.2"}));
    ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
    SetDword(kWired, u"EnableDHCP", 0);
    SetMulti(kWired, u"IpAddress", {u"10.0.0.5", u"10.0.1.5"});
    SetMulti(kWired, u"Subnetmask", {u"255.255.255.0", u"255.255.255.0"});
    SetMulti(kWired, u"DefaultGateway", {u"10.0.0.1", u"10.0.1.1"});
    SetMulti(kWired, u"DNS", {u"10.0.0.2", u"192.168.1.2"});
    ASSERT_EQ(BindInterface(kWired, u"Wired", nullptr, 0), static_cast<DWORD>(ERROR_SUCCESS));
  }
  kvtest::TempDevice device_;
};

TEST_F(IpHelperTest, AdaptersInfoAsksForItsSizeAndLaysTheListOutInTheBuffer) {
  ULONG size = 0;
  EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_NO_DATA));
  EXPECT_EQ(GetAdaptersInfo(nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  TwoAdapters();
  ASSERT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  // Two adapter records and the two extra entries of the wired adapter's lists.
  EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO) + 2 * sizeof(IP_ADDR_STRING));
  std::vector<BYTE> buffer(size);
  ULONG small = size - 1;
  EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &small),
            static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(small, size);
  auto* first = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data());
  ASSERT_EQ(GetAdaptersInfo(first, &size), static_cast<DWORD>(NO_ERROR));
  auto inBuffer = [&](const void* p) { return p >= buffer.data() && p < buffer.data() + buffer.size(); };

  ASSERT_NE(first->Next, nullptr);
  EXPECT_TRUE(inBuffer(first->Next));
  EXPECT_EQ(first->Next->Next, nullptr);
  EXPECT_STREQ(first->AdapterName, "PCI\\TALVEX1");
  EXPECT_STREQ(first->Description, "Radio");
  EXPECT_EQ(first->AddressLength, 6u);
  EXPECT_EQ(std::memcmp(first->Address, kMac, 6), 0);
  EXPECT_EQ(first->Type, static_cast<UINT>(MIB_IF_TYPE_ETHERNET));
  EXPECT_EQ(first->DhcpEnabled, 1u);
  EXPECT_EQ(first->CurrentIpAddress, &first->IpAddressList);
  EXPECT_STREQ(first->IpAddressList.IpAddress.String, "192.168.1.50");
  EXPECT_STREQ(first->IpAddressList.IpMask.String, "255.255.255.0");
  EXPECT_EQ(first->IpAddressList.Next, nullptr);
  EXPECT_STREQ(first->DhcpServer.IpAddress.String, "192.168.1.1");
  EXPECT_EQ(first->LeaseExpires - first->LeaseObtained, 86400);

  PIP_ADAPTER_INFO wired = first->Next;
  EXPECT_STREQ(wired->AdapterName, "ETH1");
  EXPECT_GT(wired->Index, first->Index);
  EXPECT_EQ(wired->DhcpEnabled, 0u);
  EXPECT_EQ(wired->AddressLength, 0u);
  ASSERT_NE(wired->IpAddressList.Next, nullptr);
  EXPECT_TRUE(inBuffer(wired->IpAddressList.Next));
  EXPECT_STREQ(wired->IpAddressList.Next->IpAddress.String, "10.0.1.5");
  ASSERT_NE(wired->GatewayList.Next, nullptr);
  EXPECT_TRUE(inBuffer(wired->GatewayList.Next));
  EXPECT_STREQ(wired->GatewayList.Next->IpAddress.String, "10.0.1.1");
  EXPECT_STREQ(wired->DhcpServer.IpAddress.String, "");

  // An adapter without an address shows 0.0.0.0 and no current address.
  IP_ADAPTER_INDEX_MAP map = MapOf(kWlan);
  ASSERT_EQ(IpReleaseAddress(&map), static_cast<DWORD>(NO_ERROR));
  ASSERT_EQ(GetAdaptersInfo(first, &size), static_cast<DWORD>(NO_ERROR));
  EXPECT_STREQ(first->IpAddressList.IpAddress.String, "0.0.0.0");
  EXPECT_EQ(first->CurrentIpAddress, nullptr);
}

// A writer bumps the device's model sequence before it writes: one killed half-way leaves it
// bumped, and every process parses what it left at its next read.
void BumpModelSequence(const std::filesystem::path& root) {
  const int fd = ::open((root / "run" / "iphlp.seq").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  uint64_t sequence = 0;
  ASSERT_EQ(::pread(fd, &sequence, sizeof sequence, 0), static_cast<ssize_t>(sizeof sequence));
  ++sequence;
  ASSERT_EQ(::pwrite(fd, &sequence, sizeof sequence, 0), static_cast<ssize_t>(sizeof sequence));
  ::close(fd);
}

// The model is rewritten in place: a shorter model leaves the longer one's tail behind until
// the file is cut to length, and a writer killed between the two leaves it there. A reader
// takes the records only up to their end line, whatever follows.
TEST_F(IpHelperTest, ModelReadsOnlyUpToItsEndWhateverAnOlderModelLeftBehind) {
  TwoAdapters();
  const std::filesystem::path state = device_.root() / "run" / "iphlp.state";
  auto read = [&] {
    std::ifstream in(state, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string longer = read();
  ASSERT_EQ(plat::iphlp::UnbindInterface(kWired), static_cast<DWORD>(ERROR_SUCCESS));
  const std::string shorter = read();
  ASSERT_LT(shorter.size(), longer.size());
  EXPECT_EQ(plat::iphlp::GetInterfaces().size(), 1u);
  struct Case {
    const char* what;
    std::string tail;
  } cases[] = {
      {"the older model's own bytes past the new end", longer.substr(shorter.size())},
      {"whole records of the older model", longer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(state, std::ios::binary | std::ios::trunc) << shorter << c.tail;
    BumpModelSequence(device_.root());
    const auto interfaces = plat::iphlp::GetInterfaces();
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].name, kWlan);
    EXPECT_EQ(IndexOf(kWired), 0u);
  }
  // The next change writes a clean model again.
  ASSERT_EQ(BindInterface(kWired, u"Wired", nullptr, 0), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(plat::iphlp::GetInterfaces().size(), 2u);
  EXPECT_EQ(read().size(), longer.size());
}

// The stored text, record by record, as every process of the device (and every earlier build)
// reads it.
TEST_F(IpHelperTest, TheStoredModelKeepsItsLayout) {
  ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "192.168.1.50", "255.255.255.0", "192.168.1.1", {"192.168.1.2", "8.8.8.8"}));
  SetDword(kWired, u"EnableDHCP", 0);
  SetMulti(kWired, u"IpAddress", {u"10.0.0.5", u"10.0.1.5"});
  SetMulti(kWired, u"Subnetmask", {u"255.255.255.0", u"255.255.0.0"});
  SetMulti(kWired, u"DefaultGateway", {u"10.0.0.1"});
  ASSERT_EQ(BindInterface(kWired, u"Wired", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  std::ifstream in(device_.root() / "run" / "iphlp.state", std::ios::binary);
  const std::string stored(std::istreambuf_iterator<char>(in), {});
  std::string records = "next 3\n"
                        "if 45544831 2 5769726564 004b56000001 " + std::to_string(::getpid()) +
                        " 0 0 0 - 10.0.0.5/255.255.255.0,10.0.1.5/255.255.0.0 10.0.0.1 - -\n"
                        "offer 5043495c54414c56455831 192.168.1.50 255.255.255.0 192.168.1.1 - 86400 "
                        "192.168.1.2,8.8.8.8 -\n";
  EXPECT_EQ(stored, records + "end " + std::to_string(records.size()) + "\n");
}

TEST_F(IpHelperTest, InterfaceInfoListsIndexesAndNames) {
  ULONG size = 0;
  EXPECT_EQ(GetInterfaceInfo(nullptr, &size), static_cast<DWORD>(ERROR_NO_DATA));
  TwoAdapters();
  ASSERT_EQ(GetInterfaceInfo(nullptr, &size), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 4 + 2 * sizeof(IP_ADAPTER_INDEX_MAP));
  std::vector<BYTE> buffer(size);
  auto* table = reinterpret_cast<PIP_INTERFACE_INFO>(buffer.data());
  ASSERT_EQ(GetInterfaceInfo(table, &size), static_cast<DWORD>(NO_ERROR));
  ASSERT_EQ(table->NumAdapters, 2);
  EXPECT_EQ(std::u16string(table->Adapter[0].Name), kWlan);
  EXPECT_EQ(table->Adapter[0].Index, IndexOf(kWlan));
  EXPECT_EQ(std::u16string(table->Adapter[1].Name), kWired);
  // The record renews as it is.
  EXPECT_EQ(IpRenewAddress(&table->Adapter[0]), static_cast<DWORD>(NO_ERROR));
}

TEST_F(IpHelperTest, AddressTableNetworkParametersAndInterfaceRows) {
  TwoAdapters();
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::u16string host = u"Handheld7";
  RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(host.c_str()), DWORD(host.size() * 2 + 2));
  RegCloseKey(key);

  ULONG size = 0;
  ASSERT_EQ(GetIpAddrTable(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(size);
  auto* table = reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data());
  ASSERT_EQ(GetIpAddrTable(table, &size, TRUE), static_cast<DWORD>(NO_ERROR));
  ASSERT_EQ(table->dwNumEntries, 3u);
  EXPECT_EQ(table->table[0].dwAddr, inet_addr("10.0.0.5"));  // sorted, network order
  EXPECT_EQ(table->table[2].dwAddr, inet_addr("192.168.1.50"));
  EXPECT_EQ(table->table[2].dwMask, inet_addr("255.255.255.0"));
  EXPECT_EQ(table->table[2].dwIndex, IndexOf(kWlan));

  size = 0;
  ASSERT_EQ(GetNetworkParams(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  std::vector<BYTE> params(size);
  auto* fixed = reinterpret_cast<PFIXED_INFO>(params.data());
  ASSERT_EQ(GetNetworkParams(fixed, &size), static_cast<DWORD>(NO_ERROR));
  EXPECT_STREQ(fixed->HostName, "Handheld7");
  EXPECT_STREQ(fixed->DnsServerList.IpAddress.String, "192.168.1.2");
  ASSERT_NE(fixed->DnsServerList.Next, nullptr);
  EXPECT_STREQ(fixed->DnsServerList.Next->IpAddress.String, "10.0.0.2");
  EXPECT_EQ(fixed->DnsServerList.Next->Next, nullptr);  // each server once

  MIB_IFROW row{};
  row.dwIndex = IndexOf(kWlan);
  ASSERT_EQ(GetIfEntry(&row), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(std::u16string(row.wszName), kWlan);
  EXPECT_EQ(row.dwPhysAddrLen, 6u);
  EXPECT_EQ(std::memcmp(row.bPhysAddr, kMac, 6), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row.bDescr), row.dwDescrLen), "Radio");
  row.dwIndex = 99;
  EXPECT_EQ(GetIfEntry(&row), static_cast<DWORD>(ERROR_INVALID_DATA));
  DWORD count = 0;
  ASSERT_EQ(GetNumberOfInterfaces(&count), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(count, 2u);
}

TEST_F(IpHelperTest, NotificationFiresAtEveryAddressChangeUntilClosed) {
  HANDLE change = nullptr;
  ASSERT_EQ(NotifyAddrChange(&change, nullptr), static_cast<DWORD>(NO_ERROR));
  ASSERT_NE(change, nullptr);
  OVERLAPPED o{};
  HANDLE unused = nullptr;
  EXPECT_EQ(NotifyAddrChange(&unused, &o), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

  ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // no address: no change
  ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "192.168.1.50", "255.255.255.0", "", {}));
  EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // auto-reset
  IP_ADAPTER_INDEX_MAP map = MapOf(kWlan);
  ASSERT_EQ(IpRenewAddress(&map), static_cast<DWORD>(NO_ERROR));  // the same address, given again
  EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_EQ(IpReleaseAddress(&map), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_OBJECT_0));

  // The blocking form returns at the next change.
  std::atomic<DWORD> blocking{0xFFFFFFFF};
  std::thread waiter([&] { blocking = NotifyAddrChange(nullptr, nullptr); });
  ASSERT_TRUE([&] {
    for (int i = 0; i < 2000; ++i) {
      if (IpRenewAddress(&map) == NO_ERROR && blocking.load() != 0xFFFFFFFF) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }());
  waiter.join();
  EXPECT_EQ(blocking.load(), static_cast<DWORD>(NO_ERROR));
  CloseHandle(change);
  ASSERT_EQ(IpReleaseAddress(&map), static_cast<DWORD>(NO_ERROR));  // signals nobody, drops the closed ones
}

// Registers for notification, says it is ready, and waits for a change.
KV_CHILD(wait_for_change) {
  HANDLE change = nullptr;
  if (NotifyAddrChange(&change, nullptr) != NO_ERROR) return 2;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"IpTestChildReady");
  SetEvent(ready);
  DWORD r = WaitForSingleObject(change, 20000);
  CloseHandle(ready);
  CloseHandle(change);
  if (r != WAIT_OBJECT_0) return 1;
  // The change that woke it is stored already.
  const auto wlan = plat::iphlp::GetInterface(kWlan);
  return wlan && wlan->addresses.size() == 1 && wlan->addresses[0].first == "192.168.1.50" ? 0 : 3;
}

KV_CHILD(offer_other_lease) {
  // The same number of characters as the parent's lease: the stored model keeps its size.
  IP_ADAPTER_INDEX_MAP map = MapOf(kWlan);
  if (!plat::iphlp::OfferLease(kWlan, args.at(0), "255.255.255.0", "192.168.1.1", {"192.168.1.2"})) return 1;
  return IpRenewAddress(&map) == NO_ERROR ? 0 : 2;
}

// A process keeps the model it read last while nothing was stored since: a change another
// process stores is seen at the next read, even one that leaves the stored model's size as it
// was.
TEST_F(IpHelperTest, ReadsSeeWhatAnotherProcessStored) {
  TwoAdapters();
  for (const char* address : {"192.168.1.51", "192.168.1.52", "192.168.1.53"}) {
    SCOPED_TRACE(address);
    const auto before = plat::iphlp::GetInterface(kWlan);  // read (and kept) first
    ASSERT_TRUE(before);
    ASSERT_EQ(kvtest::RunChild("offer_other_lease", {address}), 0);
    const auto after = plat::iphlp::GetInterface(kWlan);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->addresses.size(), 1u);
    EXPECT_EQ(after->addresses[0].first, address);
  }
}

// Rewrites the model over and over, a longer and a shorter one in turn, until it is killed.
KV_CHILD(rewrite_until_killed) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"IpTestChildWriting");
  const std::vector<std::string> many = {"10.9.0.1", "10.9.0.2", "10.9.0.3", "10.9.0.4", "10.9.0.5", "10.9.0.6"};
  for (unsigned n = 0;; ++n) {
    if (!plat::iphlp::OfferLease(u"ETH9", "10.9.0.50", "255.255.255.0", "10.9.0.1", many)) return 1;
    if (!plat::iphlp::WithdrawLease(u"ETH9")) return 1;
    if (n == 4) SetEvent(ready);
  }
}

KV_CHILD(read_two_adapters) {
  const auto interfaces = plat::iphlp::GetInterfaces();
  return interfaces.size() == 2 && interfaces[0].name == kWlan && interfaces[1].name == kWired ? 0 : 1;
}

// A writer killed at any point of its write leaves a model every process reads whole: this
// one, which kept the model it read, and a new one, which parses the file.
TEST_F(IpHelperTest, AWriterKilledWhileWritingLeavesAReadableModel) {
  TwoAdapters();
  HANDLE writing = CreateEventW(nullptr, TRUE, FALSE, u"IpTestChildWriting");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ResetEvent(writing);
    ASSERT_EQ(plat::iphlp::GetInterfaces().size(), 2u);  // read (and kept) first
    kvtest::Child child = kvtest::StartChild("rewrite_until_killed");
    ASSERT_EQ(WaitForSingleObject(writing, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    child.kill(SIGKILL);  // and waits for it
    const auto interfaces = plat::iphlp::GetInterfaces();
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces[0].name, kWlan);
    ASSERT_EQ(interfaces[0].addresses.size(), 1u);
    EXPECT_EQ(interfaces[0].addresses[0].first, "192.168.1.50");
    EXPECT_EQ(interfaces[1].addresses.size(), 2u);
    EXPECT_EQ(kvtest::RunChild("read_two_adapters"), 0);
    // And the next change is stored whole.
    ASSERT_TRUE(plat::iphlp::WithdrawLease(u"ETH9"));
    EXPECT_EQ(kvtest::RunChild("read_two_adapters"), 0);
  }
  CloseHandle(writing);
}

TEST_F(IpHelperTest, NotificationReachesAnotherProcess) {
  ASSERT_EQ(BindInterface(kWlan, u"Radio", kMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"IpTestChildReady");
  kvtest::Child child = kvtest::StartChild("wait_for_change");
  ASSERT_EQ(WaitForSingleObject(ready, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_TRUE(plat::iphlp::OfferLease(kWlan, "192.168.1.50", "255.255.255.0", "", {}));
  EXPECT_EQ(child.wait(), 0);
  CloseHandle(ready);
}

}  // namespace
