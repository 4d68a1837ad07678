// The NDIS user device "NDS0:": its entries called directly, and opened from another
// process through a real device host.
#include <signal.h>

#include <thread>

#include "fixture.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/files.h"
#include "plat/iphlp.h"
#include "plat/iphlp_model.h"
#include "plat/ndis_user.h"

using namespace ndistest;
using plat::ndis::testmp::TestMiniport;

namespace {

const std::u16string kAdapter = u"PCI\\TALVEX1";

// "adapter\0protocol\0\0" as bytes, or cut to length.
Bytes Names(const std::u16string& adapter, const std::u16string& protocol, size_t length = 0) {
  // The NULs are appended as single characters because a literal would end at its first one. For
  // "PCI\TALVEX1" and "TCPIP" this gives 11 + 1 + 5 + 1 + 1 = 19 units, or 38 bytes.
  std::u16string text = adapter + u'\0' + protocol + u'\0' + u'\0';
  Bytes bytes(text.size() * 2);
  std::memcpy(bytes.data(), text.data(), bytes.size());
  // A length of 0 means uncut, so this helper cannot produce an empty buffer; the table below uses
  // {} for that.
  if (length) bytes.resize(length);
  return bytes;
}

class Nds0Test : public NdisTest {
 protected:
  // Calls the device's control entry on an open of its own.
  BOOL Control(DWORD code, Bytes input, DWORD* error) {
    // Device and open last for one call only, so a binding that a later call finds must live
    // outside both.
    DWORD_PTR device = NDS_Init(0);
    DWORD_PTR open = NDS_Open(device, GENERIC_READ | GENERIC_WRITE, 0);
    // Cleared so that a stale code is not taken for this call's result. The code is read again
    // before the close and deinit calls, which could change it.
    SetLastError(0);
    BOOL ok = NDS_IOControl(open, code, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()),
                            nullptr, 0, nullptr);
    *error = GetLastError();
    EXPECT_TRUE(NDS_Close(open));
    EXPECT_TRUE(NDS_Deinit(device));
    return ok;
  }
};

TEST_F(Nds0Test, BindsAndUnbindsTcpipAndProtocols) {
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  plat::ndis::AdapterOptions options;
  // The adapter starts without TCP/IP, so the interface seen later can only come from the bind
  // request.
  options.bindTcpip = false;
  ASSERT_EQ(mp->Add(options), NDIS_STATUS_SUCCESS);
  TestProtocol proto(u"WYSRV");
  proto.openOnBind = true;
  ASSERT_EQ(proto.Register(), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(proto.WaitBound(kAdapter));
  // The lease is offered before the bind, and the test expects the address as soon as that bind
  // returns.
  ASSERT_TRUE(plat::iphlp::OfferLease(kAdapter, "192.168.5.20", "255.255.255.0", "192.168.5.1", {"192.168.5.2"}));

  DWORD error;
  EXPECT_FALSE(plat::iphlp::GetInterface(kAdapter).has_value());
  EXPECT_TRUE(Control(IOCTL_NDIS_BIND_ADAPTER, Names(kAdapter, u"TCPIP"), &error));
  auto iface = plat::iphlp::GetInterface(kAdapter);
  ASSERT_TRUE(iface.has_value());
  ASSERT_EQ(iface->addresses.size(), 1u);
  EXPECT_EQ(iface->addresses[0].first, "192.168.5.20");
  EXPECT_EQ(iface->mac, (Bytes{0x00, 0x4B, 0x56, 0x00, 0x00, 0x01}));
  EXPECT_EQ(plat::ToUtf8(iface->description), "Kovane test adapter");
  // Lower case on purpose: the binding made as "TCPIP" must be found whatever the case of the
  // name.
  EXPECT_TRUE(Control(IOCTL_NDIS_UNBIND_ADAPTER, Names(kAdapter, u"tcpip"), &error));
  EXPECT_FALSE(plat::iphlp::GetInterface(kAdapter).has_value());
  // Unbinding twice is an error, not a silent success.
  EXPECT_FALSE(Control(IOCTL_NDIS_UNBIND_ADAPTER, Names(kAdapter, u"TCPIP"), &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_FOUND));

  // The service's own form: the length covers the protocol name without its NUL.
  size_t serviceLength = (kAdapter.size() + 1 + 5) * 2;
  // The length is (11 + 1 + 5) * 2 = 34 bytes, ending right after the "V" of "WYSRV", where the
  // full form has 38. A protocol name that runs to the end of the input is accepted, unlike an
  // adapter name with no NUL.
  EXPECT_TRUE(Control(IOCTL_NDIS_UNBIND_ADAPTER, Names(kAdapter, u"WYSRV", serviceLength), &error));
  EXPECT_EQ(proto.unbinds(), 1);
  EXPECT_FALSE(Control(IOCTL_NDIS_UNBIND_ADAPTER, Names(kAdapter, u"WYSRV", serviceLength), &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_TRUE(Control(IOCTL_NDIS_BIND_ADAPTER, Names(kAdapter, u"WYSRV", serviceLength), &error));
  // One bind came from registration and one from the request above; the failed second unbind adds
  // none.
  EXPECT_EQ(proto.bindCalls().size(), 2u);
  EXPECT_TRUE(plat::ndis::IsProtocolBound(kAdapter, u"WYSRV"));

  // A miniport that answers its description in UTF-16; binding again reads it again.
  std::u16string vendor = u"Veltrano, Inc.";
  // The + 1 takes in the terminating NUL: 14 characters make 30 bytes.
  Bytes wide(reinterpret_cast<const BYTE*>(vendor.c_str()),
             reinterpret_cast<const BYTE*>(vendor.c_str()) + (vendor.size() + 1) * 2);
  mp->SetQueryAnswer(OID_GEN_VENDOR_DESCRIPTION, wide);
  // The first request binds TCP/IP anew after the unbind above. The second finds it already bound
  // and must still succeed.
  EXPECT_TRUE(Control(IOCTL_NDIS_BIND_ADAPTER, Names(kAdapter, u"TCPIP"), &error));
  EXPECT_TRUE(Control(IOCTL_NDIS_BIND_ADAPTER, Names(kAdapter, u"TCPIP"), &error));
  EXPECT_EQ(plat::iphlp::GetInterface(kAdapter)->description, vendor);
}

TEST_F(Nds0Test, RefusesWhatItCannotDo) {
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  ASSERT_EQ(mp->Add(), NDIS_STATUS_SUCCESS);
  // Each row is wrong in one respect, so its error points to one check. An unknown adapter gives
  // ERROR_FILE_NOT_FOUND, an unknown protocol ERROR_NOT_FOUND. The 10-byte cut leaves only
  // "PCI\T", with no NUL, and is malformed. The last row has valid names, so only its code can be
  // refused.
  struct Case {
    DWORD code;
    Bytes input;
    DWORD error;
  } cases[] = {
      {IOCTL_NDIS_BIND_ADAPTER, Names(u"PCI\\NOSUCH1", u"TCPIP"), ERROR_FILE_NOT_FOUND},
      {IOCTL_NDIS_UNBIND_ADAPTER, Names(u"PCI\\NOSUCH1", u"TCPIP"), ERROR_FILE_NOT_FOUND},
      {IOCTL_NDIS_BIND_ADAPTER, Names(kAdapter, u"NOPROTO"), ERROR_NOT_FOUND},
      {IOCTL_NDIS_BIND_ADAPTER, Names(u"", u"TCPIP"), ERROR_INVALID_PARAMETER},
      {IOCTL_NDIS_BIND_ADAPTER, Names(kAdapter, u""), ERROR_INVALID_PARAMETER},
      {IOCTL_NDIS_BIND_ADAPTER, Names(kAdapter, u"TCPIP", 10), ERROR_INVALID_PARAMETER},  // no end to the name
      {IOCTL_NDIS_BIND_ADAPTER, {}, ERROR_INVALID_PARAMETER},
      // 32 bytes cut "PCI\TALVEX1", NUL, "TCPIP" to "TCPI": a protocol nobody registered.
      {IOCTL_NDIS_BIND_ADAPTER, Names(kAdapter, u"TCPIP", 32), ERROR_NOT_FOUND},
      {0x00170000, Names(kAdapter, u"TCPIP"), ERROR_INVALID_FUNCTION},
  };
  for (const auto& c : cases) {
    DWORD error = 0;
    EXPECT_FALSE(Control(c.code, c.input, &error));
    EXPECT_EQ(error, c.error);
  }
  // The input is missing too, yet the handle error is expected, so the handle has to be checked
  // before the input.
  EXPECT_FALSE(NDS_IOControl(0x1234, IOCTL_NDIS_BIND_ADAPTER, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The device host of a child process: "NDS0:" registered, the test miniport's adapter
// present (without TCP/IP) and a protocol "KVPROTO" registered.
KV_CHILD(ndis_host) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  // Threads inherit the mask of their creator. A thread with SIGTERM unblocked could take the
  // default action and end the process before the cleanup below.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread exists
  // Each setup step that fails returns its own code, 2 to 5, so the exit status tells which one
  // stopped the host.
  if (!plat::ndis::WriteNdisUserDeviceKey() || !plat::ndis::RegisterNdisUserDevice()) return 2;
  if (plat::ndis::testmp::LoadDriver() != NDIS_STATUS_SUCCESS) return 3;
  auto mp = std::make_shared<TestMiniport>(kAdapter);
  plat::ndis::AdapterOptions options;
  options.bindTcpip = false;
  if (mp->Add(options) != NDIS_STATUS_SUCCESS) return 4;
  TestProtocol proto(u"KVPROTO");
  if (proto.Register() != NDIS_STATUS_SUCCESS) return 5;
  // The miniport and protocol are locals of this function, so they stay alive while the host runs.
  // Cleanup starts once this returns.
  int rc = plat::devices::RunHost(plat::devices::HostRole::Devices);
  proto.Deregister();
  plat::ndis::Shutdown();
  return rc;
}

TEST_F(Nds0Test, OtherProcessesBindThroughTheDeviceHost) {
  // Offered in this process but used by the bind in the child, so the lease must be visible across
  // processes.
  ASSERT_TRUE(plat::iphlp::OfferLease(kAdapter, "10.0.0.23", "255.255.255.0", "10.0.0.1", {"10.0.0.2"}));
  kvtest::Child host = kvtest::StartChild("ndis_host");
  HANDLE h = INVALID_HANDLE_VALUE;
  // The child registers its device at its own pace, so the open is retried until it succeeds. The
  // lambda captures h by reference, which leaves the opened handle for the requests below.
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] {
        h = CreateFileW(u"NDS0:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, 0, nullptr);
        return h != INVALID_HANDLE_VALUE;
      },
      20000));
  // Unlike Control, this keeps one handle for all requests and does not clear the last error, so
  // *error means something only after a failure.
  auto control = [&](DWORD code, const Bytes& input, DWORD* error) {
    Bytes copy = input;
    DWORD returned = 0;
    // The call is synchronous, with no OVERLAPPED, and therefore needs a place for the returned
    // byte count even without an output buffer.
    BOOL ok = DeviceIoControl(h, code, copy.data(), static_cast<DWORD>(copy.size()), nullptr, 0, &returned, nullptr);
    *error = GetLastError();
    return ok;
  };
  DWORD error;
  EXPECT_TRUE(control(IOCTL_NDIS_BIND_ADAPTER, Names(kAdapter, u"TCPIP"), &error)) << error;

  // The adapter, its address and its station address, as this process sees them.
  ULONG size = 0;
  // Asking with no buffer fails by design and stores the needed size, which the second call then
  // uses.
  ASSERT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  std::vector<BYTE> buffer(size);
  auto* info = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data());
  ASSERT_EQ(GetAdaptersInfo(info, &size), static_cast<DWORD>(NO_ERROR));
  EXPECT_STREQ(info->AdapterName, "PCI\\TALVEX1");
  EXPECT_STREQ(info->IpAddressList.IpAddress.String, "10.0.0.23");
  EXPECT_STREQ(info->GatewayList.IpAddress.String, "10.0.0.1");
  ASSERT_EQ(info->AddressLength, 6u);
  EXPECT_EQ(Bytes(info->Address, info->Address + 6), (Bytes{0x00, 0x4B, 0x56, 0x00, 0x00, 0x01}));

  // No request bound KVPROTO before this, so success shows that the host had already bound it when
  // adapter and protocol met.
  EXPECT_TRUE(control(IOCTL_NDIS_UNBIND_ADAPTER, Names(kAdapter, u"KVPROTO"), &error)) << error;
  EXPECT_FALSE(control(IOCTL_NDIS_UNBIND_ADAPTER, Names(kAdapter, u"KVPROTO"), &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_TRUE(control(IOCTL_NDIS_BIND_ADAPTER, Names(kAdapter, u"KVPROTO"), &error)) << error;
  EXPECT_FALSE(control(IOCTL_NDIS_BIND_ADAPTER, Names(u"PCI\\NOSUCH1", u"KVPROTO"), &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(control(IOCTL_NDIS_UNBIND_ADAPTER, Names(kAdapter, u"TCPIP"), &error)) << error;
  // Reset because the earlier calls left a size here. ERROR_NO_DATA shows that the unbind took
  // away the only interface this process could see.
  size = 0;
  EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_NO_DATA));

  // An interface of a device host that is gone is gone too.
  EXPECT_TRUE(control(IOCTL_NDIS_BIND_ADAPTER, Names(kAdapter, u"TCPIP"), &error)) << error;
  // Checked while the host still runs, so that the absence at the end can be put down to its exit.
  EXPECT_TRUE(plat::iphlp::GetInterface(kAdapter).has_value());
  CloseHandle(h);
  ::kill(host.pid(), SIGTERM);
  // Waiting ensures the process has ended before the last check. Status 0 also means that it went
  // through its cleanup instead of dying from the signal.
  EXPECT_EQ(host.wait(), 0);
  EXPECT_FALSE(plat::iphlp::GetInterface(kAdapter).has_value());
}

}  // namespace
