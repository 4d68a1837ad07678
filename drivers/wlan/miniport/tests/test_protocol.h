// An NDIS 5 protocol of the driver's tests and benchmarks: it registers under a name with
// every handler the wrapper asks for, opens each adapter it is offered (802.3, one binding
// per bind), closes a binding when the wrapper unbinds it, and hands the upcalls a test
// cares about to hooks that a derived protocol overrides. At most four are registered at a
// time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/ndis.h"

namespace frametest {

class TestProtocol {
 public:
  TestProtocol() = default;
  TestProtocol(const TestProtocol&) = delete;
  TestProtocol& operator=(const TestProtocol&) = delete;
  // Deregisters if the derived protocol did not (hooks then no longer reach it).
  virtual ~TestProtocol();

  // Registers the protocol (call it once the derived protocol is ready for its hooks); with
  // packetReceive it has a receive-packet handler (onReceivePacket).
  NDIS_STATUS registerAs(const std::u16string& name, bool packetReceive = false);
  // Deregisters: the wrapper unbinds every binding first.
  void deregister();
  NDIS_HANDLE handle() const { return protocol_; }
  // The first open binding, or null.
  NDIS_HANDLE binding();

  // The handlers' way in (one binding of this protocol, its ProtocolBindingContext).
  struct Binding {
    TestProtocol* owner = nullptr;
    NDIS_HANDLE handle = nullptr;
    // An unbind whose close is pending (an indication still runs on another thread): the
    // close's completion completes it.
    std::atomic<NDIS_HANDLE> unbindContext{nullptr};
  };
  // What the characteristics' handlers call.
  void bind(PNDIS_STATUS result, PNDIS_STRING name);
  void unbind(PNDIS_STATUS result, Binding* binding, NDIS_HANDLE unbindContext);
  virtual void onStatus(NDIS_STATUS status, const void* buffer, UINT size);
  virtual void onSendComplete(PNDIS_PACKET packet, NDIS_STATUS status);
  virtual void onResetComplete(NDIS_STATUS status);
  virtual void onRequestComplete(PNDIS_REQUEST request, NDIS_STATUS status);
  virtual INT onReceivePacket(PNDIS_PACKET packet);
  // A look-ahead indication, the header and the look-ahead apart; NDIS_STATUS_NOT_ACCEPTED
  // unless overridden.
  virtual NDIS_STATUS onReceive(const uint8_t* header, UINT headerSize, const uint8_t* lookahead, UINT lookaheadSize);
  // Before a binding is closed because the wrapper unbinds it.
  virtual void onUnbind();

 private:
  std::u16string name_;  // the characteristics' Name points here
  NDIS_HANDLE protocol_ = nullptr;
  int slot_ = -1;  // which of the bind trampolines is this protocol's
  std::mutex mu_;
  std::vector<std::unique_ptr<Binding>> bindings_;  // one per bind, kept until the protocol goes
};

}  // namespace frametest
