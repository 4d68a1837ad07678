// Test support of the NDIS wrapper's tests: a fixture with a fresh device per test, and a
// recording test protocol.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/testmp.h"

namespace ndistest {

using Bytes = std::vector<BYTE>;

// A fresh device, the test miniport driver loaded, and at the end: every adapter removed,
// the wrapper shut down, and no misuse, tagged memory or shared memory left behind (unless
// the test cleared the diagnostics it expected).
class NdisTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Marks the diagnostics as checked by the test.
  void ExpectDiagnostic(const std::string& part);

  std::unique_ptr<kvtest::TempDevice> device_;
};

// An NDIS 5.0 protocol that records every upcall. Up to four may exist at once (slots).
class TestProtocol {
 public:
  struct Bind {
    TestProtocol* owner = nullptr;
    std::u16string adapter;
    NDIS_HANDLE handle = nullptr;
    UINT medium = 0;
    bool closed = false;
    NDIS_HANDLE unbindContext = nullptr;  // an unbind waiting for the close
  };

  TestProtocol(std::u16string name, int slot = 0);
  ~TestProtocol();

  // Behaviour, set before the upcalls that use it.
  std::vector<NDIS_MEDIUM> media = {NdisMedium802_3};  // the open's medium array
  bool openOnBind = true;
  // The status the bind handler reports whatever happened (the core service reports
  // NDIS_STATUS_RESOURCES after a successful open); 0 reports the open's status.
  NDIS_STATUS reportBindStatus = 0;
  bool pendUnbind = false;    // the unbind handler pends and a thread closes later
  INT holdPackets = 0;        // what the receive-packet handler answers (with receivePacket)
  bool transferRest = false;  // the receive handler asks for data beyond the look-ahead
  // After opening, the bind handler queries this OID (when not 0) and waits up to 5000 ms of
  // the device clock for the answer, as the core service does.
  NDIS_OID queryOnBind = 0;
  NDIS_STATUS bindQueryStatus();

  NDIS_STATUS Register(bool receivePacketHandler = false);
  void Deregister();
  NDIS_HANDLE protocolHandle() const { return handle_; }
  const std::u16string& name() const { return name_; }

  // The open binding to an adapter (null when none).
  NDIS_HANDLE Binding(const std::u16string& adapter);
  bool WaitBound(const std::u16string& adapter, DWORD ms = 5000);

  // Records.
  struct Status {
    NDIS_STATUS status;
    Bytes buffer;
  };
  struct Received {
    Bytes header;
    Bytes lookahead;
    UINT packetSize;
    Bytes transferred;  // data fetched with NdisTransferData
  };
  std::vector<std::u16string> bindCalls();
  NDIS_STATUS lastOpenStatus();
  std::vector<Status> statuses();
  int statusCompletes();
  std::vector<Received> receives();
  int receiveCompletes();
  std::vector<std::pair<PNDIS_REQUEST, NDIS_STATUS>> requestCompletions();
  std::vector<std::pair<PNDIS_PACKET, NDIS_STATUS>> sendCompletions();
  std::vector<NDIS_STATUS> resetCompletions();
  std::vector<PNDIS_PACKET> heldPackets();
  std::vector<NET_PNP_EVENT_CODE> pnpEvents();
  int unbinds();
  int closeCompletes();
  // The order of upcalls by name ("request", "close", "status:<hex>", ...).
  std::vector<std::string> trace();
  void ReturnHeldPackets();

  // Upcalls (reached through the slot's trampolines).
  void onBind(PNDIS_STATUS status, NDIS_HANDLE context, PNDIS_STRING name);
  void onUnbind(PNDIS_STATUS status, Bind* b, NDIS_HANDLE unbindContext);
  void onOpenComplete(Bind* b, NDIS_STATUS status);
  void onCloseComplete(Bind* b, NDIS_STATUS status);
  void onSendComplete(Bind* b, PNDIS_PACKET packet, NDIS_STATUS status);
  void onTransferComplete(Bind* b, PNDIS_PACKET packet, NDIS_STATUS status, UINT bytes);
  void onResetComplete(Bind* b, NDIS_STATUS status);
  void onRequestComplete(Bind* b, PNDIS_REQUEST request, NDIS_STATUS status);
  NDIS_STATUS onReceive(Bind* b, NDIS_HANDLE macContext, PVOID header, UINT headerSize, PVOID lookahead,
                        UINT lookaheadSize, UINT packetSize);
  void onReceiveComplete(Bind* b);
  void onStatus(Bind* b, NDIS_STATUS status, PVOID buffer, UINT size);
  void onStatusComplete(Bind* b);
  INT onReceivePacket(Bind* b, PNDIS_PACKET packet);
  NDIS_STATUS onPnpEvent(Bind* b, PNET_PNP_EVENT event);

 private:
  void note(const std::string& what);
  std::u16string name_;
  int slot_;
  NDIS_HANDLE handle_ = nullptr;
  std::mutex mu_;
  std::vector<std::unique_ptr<Bind>> binds_;
  std::vector<std::u16string> bindCalls_;
  NDIS_STATUS lastOpen_ = NDIS_STATUS_PENDING;
  std::vector<Status> statuses_;
  int statusCompletes_ = 0;
  std::vector<Received> receives_;
  int receiveCompletes_ = 0;
  std::vector<std::pair<PNDIS_REQUEST, NDIS_STATUS>> requests_;
  std::vector<std::pair<PNDIS_PACKET, NDIS_STATUS>> sends_;
  std::vector<NDIS_STATUS> resets_;
  std::vector<PNDIS_PACKET> held_;
  std::vector<NET_PNP_EVENT_CODE> pnp_;
  int unbinds_ = 0;
  int closeCompletes_ = 0;
  std::vector<std::string> trace_;
  NDIS_REQUEST bindRequest_{};
  BYTE bindAnswer_[64] = {};
  NDIS_EVENT bindEvent_{};
  NDIS_STATUS bindQuery_ = NDIS_STATUS_PENDING;
  NDIS_HANDLE transferPool_ = nullptr;
  NDIS_HANDLE transferBuffers_ = nullptr;
};

// Builds an Ethernet frame: destination, source, EtherType, payload.
Bytes Frame(uint16_t etherType, const Bytes& payload);

// A packet from a pool with the frame split across buffers of at most chunk bytes; the
// packet owns copies of the bytes (FreeFramePacket releases everything).
PNDIS_PACKET FramePacket(NDIS_HANDLE packetPool, NDIS_HANDLE bufferPool, const Bytes& frame, size_t chunk = 1514);
void FreeFramePacket(PNDIS_PACKET packet);

}  // namespace ndistest
