// A scriptable NDIS miniport for tests: it answers requests from a table (or a handler the
// test gives), can pend them and complete them later, records sets and sends, and lets the
// test inject status indications and received frames. Tests of protocols (the core
// service's among them) play a radio driver with it.
//
//   plat::ndis::testmp::LoadDriver();                      // once per process
//   auto mp = std::make_shared<plat::ndis::testmp::TestMiniport>(u"PCI\\TALVEX1");
//   mp->SetQueryAnswer(OID_GEN_PHYSICAL_MEDIUM, plat::ndis::testmp::Dword(1));
//   mp->Add();                                            // AddAdapter with this script
//   ... mp->IndicateStatus(NDIS_STATUS_MEDIA_CONNECT); mp->Sets() ...
//   mp->Remove();
//
// Every method is thread-safe. Upcalls into the wrapper are made without the miniport's
// lock held.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plat/byteorder.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"

KV_EXPORTS_BEGIN

namespace plat::ndis::testmp {

inline constexpr const char16_t* kDefaultDriverName = u"KVTESTMP";

struct DriverOptions {
  UCHAR minorVersion = 1;          // 0: NDIS 5.0 characteristics, 1: 5.1
  bool sendPacketsHandler = true;  // SendPackets (else the single-packet Send handler)
  bool transferDataHandler = true;
};

// Loads the test miniport driver under a name (NDIS_STATUS_BAD_CHARACTERISTICS when a
// driver of that name is loaded).
NDIS_STATUS LoadDriver(const std::u16string& driverName = kDefaultDriverName, const DriverOptions& options = {});
bool UnloadDriver(const std::u16string& driverName = kDefaultDriverName);

// A request as the miniport received it.
struct Request {
  bool set = false;
  NDIS_OID oid = 0;
  std::vector<BYTE> data;  // a set's data
  ULONG bufferLength = 0;  // the information buffer's length
};

// How the miniport answers a request.
struct Reply {
  enum Mode {
    Now,             // the handler returns the status
    CompleteInside,  // the handler calls the completion function, then returns PENDING
    Pend,            // the handler returns PENDING; completion comes later
  };
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  std::vector<BYTE> data;  // a query's answer
  Mode mode = Now;
  // With Pend: complete after this many milliseconds of the device clock (an NDIS timer);
  // 0 leaves it to CompletePending.
  DWORD completeAfterMs = 0;
};

// The index of medium in the array an Initialize handler is offered, or count when it is not
// there (the handler then answers NDIS_STATUS_UNSUPPORTED_MEDIA).
inline UINT FindMedium(const NDIS_MEDIUM* media, UINT count, NDIS_MEDIUM medium) {
  for (UINT i = 0; i < count; ++i)
    if (media[i] == medium) return i;
  return count;
}

inline std::vector<BYTE> Dword(ULONG v) {
  std::vector<BYTE> data(4);
  plat::StoreLe32(data.data(), v);
  return data;
}

class TestMiniport : public std::enable_shared_from_this<TestMiniport> {
 public:
  explicit TestMiniport(std::u16string instanceName, std::u16string driverName = kDefaultDriverName);
  ~TestMiniport();

  const std::u16string& name() const { return name_; }

  // ---- Before Add ----
  // The status MiniportInitialize returns (success by default).
  void SetInitializeStatus(NDIS_STATUS status);
  // Runs inside MiniportInitialize, before it returns (a test acts while the adapter
  // initialises).
  void SetInitializeHook(std::function<void()> hook);
  // The medium the miniport drives (802.3 by default).
  void SetMedium(NDIS_MEDIUM medium);
  // The station address (also the default answer of OID_802_3_CURRENT_ADDRESS).
  void SetMacAddress(const BYTE mac[6]);

  // AddAdapter with this script; RemoveAdapter.
  NDIS_STATUS Add(const AdapterOptions& options = {});
  bool Remove(bool surprise = false);

  // ---- Requests ----
  // Answers for queries and sets of an OID (a set answers with its status; BytesRead is the
  // data length). Unknown OIDs answer NDIS_STATUS_NOT_SUPPORTED; a query whose buffer is
  // too small for the answer gets NDIS_STATUS_BUFFER_TOO_SHORT and BytesNeeded.
  void SetQueryAnswer(NDIS_OID oid, std::vector<BYTE> data, NDIS_STATUS status = NDIS_STATUS_SUCCESS);
  void SetReply(bool set, NDIS_OID oid, Reply reply);
  // A handler consulted first; nothing falls back to the table.
  void SetRequestHandler(std::function<std::optional<Reply>(const Request&)> handler);
  // Sets received, in order.
  std::vector<Request> Sets();
  std::vector<Request> Queries();
  void ClearLog();
  // The request now pended at the miniport, if any.
  std::optional<Request> Pending();
  // Completes the pended request (a query's answer copied when it fits). False when none.
  bool CompletePending(NDIS_STATUS status, const std::vector<BYTE>& data = {});

  // ---- Status and receive ----
  void IndicateStatus(NDIS_STATUS status, const std::vector<BYTE>& buffer = {});
  // A received Ethernet frame (14-byte header and data) through the look-ahead path; the
  // look-ahead holds at most lookahead bytes of the data (the rest by NdisTransferData).
  void IndicateReceive(const std::vector<BYTE>& frame, UINT lookahead = 1500);
  // A received frame as a packet with the given OOB status.
  void IndicateReceivePacket(const std::vector<BYTE>& frame, NDIS_STATUS status = NDIS_STATUS_SUCCESS);
  // Packets the wrapper gave back through the return-packet handler.
  ULONG ReturnedPackets();
  // Called at the start of each return, on the wrapper's thread that returns the packet.
  void SetReturnHook(std::function<void()> hook);

  // ---- Sends ----
  enum class SendMode { CompleteNow, CompleteInside, Pend };
  void SetSendMode(SendMode mode, NDIS_STATUS status = NDIS_STATUS_SUCCESS);
  // Frames sent, in order (the packets' bytes).
  std::vector<std::vector<BYTE>> Sends();
  // The frames sent from the first'th on (those before it are not copied).
  std::vector<std::vector<BYTE>> SendsFrom(size_t first);
  // Called after each frame sent is logged, on the sending thread, with no lock of the
  // miniport held (for a driver of the adapter that waits for sends instead of polling).
  void SetSendHook(std::function<void()> hook);
  // Completes the pended sends in order; returns how many.
  size_t CompletePendingSends(NDIS_STATUS status);

  // ---- Reset, hang, PnP ----
  void SetResetPends(bool pend, NDIS_STATUS status = NDIS_STATUS_SUCCESS);
  bool CompleteReset(NDIS_STATUS status);
  void SetHang(bool hung);
  ULONG Resets();
  ULONG HangChecks();
  std::vector<NDIS_DEVICE_PNP_EVENT> PnPEvents();
  ULONG Shutdowns();
  bool Halted();

  // The wrapper's handle of the adapter (valid between Add and Remove).
  NDIS_HANDLE AdapterHandle();

  // Miniport handlers (public so the driver's static entries can reach them).
  NDIS_STATUS initialize(NDIS_HANDLE adapterHandle, PNDIS_MEDIUM media, UINT count, PUINT selected);
  void halt();
  NDIS_STATUS request(bool set, NDIS_OID oid, PVOID buffer, ULONG length, PULONG done, PULONG needed);
  void sendPackets(PPNDIS_PACKET packets, UINT count);
  NDIS_STATUS send(PNDIS_PACKET packet);
  void returnPacket(PNDIS_PACKET packet);
  NDIS_STATUS transferData(PNDIS_PACKET packet, PUINT transferred, NDIS_HANDLE receiveContext, UINT offset, UINT count);
  NDIS_STATUS reset();
  BOOLEAN checkForHang();
  void pnpEvent(NDIS_DEVICE_PNP_EVENT event);
  void shutdown();
  void completeTimerFired();

 private:
  struct PendingRequest {
    Request request;
    PVOID buffer = nullptr;
    PULONG done = nullptr;
    PULONG needed = nullptr;
    Reply reply;
  };
  Reply answer(const Request& r);
  bool usesShutdownRegistration();
  void finish(PendingRequest p, NDIS_STATUS status, const std::vector<BYTE>& data);

  std::u16string name_;
  std::u16string driver_;
  std::mutex mu_;
  NDIS_HANDLE handle_ = nullptr;
  NDIS_STATUS initStatus_ = NDIS_STATUS_SUCCESS;
  NDIS_MEDIUM medium_ = NdisMedium802_3;
  BYTE mac_[6] = {0x00, 0x4B, 0x56, 0x00, 0x00, 0x01};
  std::vector<std::pair<std::pair<bool, NDIS_OID>, Reply>> table_;
  std::function<std::optional<Reply>(const Request&)> handler_;
  std::vector<Request> sets_, queries_;
  std::optional<PendingRequest> pending_;
  NDIS_MINIPORT_TIMER completeTimer_{};
  SendMode sendMode_ = SendMode::CompleteNow;
  NDIS_STATUS sendStatus_ = NDIS_STATUS_SUCCESS;
  std::vector<std::vector<BYTE>> sends_;
  std::vector<PNDIS_PACKET> pendingSends_;
  bool resetPends_ = false;
  NDIS_STATUS resetStatus_ = NDIS_STATUS_SUCCESS;
  bool resetPending_ = false;
  bool hung_ = false;
  ULONG resets_ = 0, hangChecks_ = 0, shutdowns_ = 0, returned_ = 0;
  std::vector<NDIS_DEVICE_PNP_EVENT> pnpEvents_;
  bool halted_ = false;
  std::function<void()> returnHook_;
  std::function<void()> initializeHook_;
  std::shared_ptr<const std::function<void()>> sendHook_;
  NDIS_HANDLE packetPool_ = nullptr, bufferPool_ = nullptr;
  std::vector<std::vector<BYTE>> receiveFrames_;  // frames whose packets are out
};

}  // namespace plat::ndis::testmp

KV_EXPORTS_END
