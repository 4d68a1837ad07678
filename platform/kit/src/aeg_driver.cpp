// The protocol driver "AEG0:": binds to every adapter NDIS offers, keeps the list in the
// order of binding, and carries the kit's frames, OIDs and the adapter's indications.
#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>

#include "kit_internal.h"
#include "plat/ackit_driver.h"
#include "plat/devices.h"
#include "plat/driver_entry.h"
#include "plat/errors.h"
#include "plat/gcc_false_positive.h"
#include "plat/ndis.h"
#include "plat/sync.h"
#include "plat/time.h"

namespace plat::kit {
namespace {

// How long a request waits for an adapter that pended it (device clock).
constexpr DWORD kRequestWaitMs = 5000;

// Lives on the heap because the adapter may still write into request and buffer after the caller
// has given up. One side frees it: request() normally, completed() once abandoned is set.
struct PendingRequest {
  NDIS_REQUEST request{};
  HANDLE done = nullptr;  // made only once the adapter pended the request
  NDIS_STATUS status = NDIS_STATUS_PENDING;
  Bytes buffer;
  bool finished = false;   // the completion came (under the binding's reqMu)
  bool abandoned = false;  // the caller stopped waiting; the completion frees it
};

class AdapterBinding;

// The driver's one state: the protocol handle and the bindings (lock order: g_mu, then a
// binding's sinkMu).
std::mutex g_mu;
// Null while the protocol is not registered; running() and StartKitProtocol() decide by that
// alone.
NDIS_HANDLE g_protocol = nullptr;
// Descriptor pools shared by send() and receive(). They are made by the first start and stay in
// place when the protocol stops, so a later start uses them again.
NDIS_HANDLE g_packets = nullptr, g_buffers = nullptr;
// NDIS holds each binding as a raw context pointer, while this list and the kit's attached users
// share ownership, so a binding taken off the list lives on until its last user lets go.
std::list<std::shared_ptr<AdapterBinding>> g_bindings;
std::function<void()> g_listener;

class AdapterBinding : public Binding, public std::enable_shared_from_this<AdapterBinding> {
 public:
  // name16 has to stay declared before name: members are initialised in order of declaration, and
  // name is converted from the finished name16, not from the parameter, which has been moved from
  // by then.
  explicit AdapterBinding(std::u16string name) : name16(std::move(name)), name(ToUtf8(name16)) {}
  std::u16string name16;
  std::string name;
  NDIS_HANDLE handle = nullptr;
  std::mutex sinkMu;  // held while a sink call runs, so detach waits for it
  // Null until attach() sets it, and again after detach() or unbind(). A binding has one sink at a
  // time.
  BindingSink* sink = nullptr;
  std::mutex reqMu;
  // Set by unbind() and not reset. From then on send() and request() refuse with
  // NDIS_STATUS_CLOSING before they touch the handle.
  bool closing = false;

  // Sends a private copy of the frame, since the adapter may keep the packet after this returns. A
  // pended send is reported as success; its later status goes to sendComplete(), which drops it,
  // so a caller can't learn of a late failure.
  uint32_t send(const Bytes& frame) override {
    if (closing) return NDIS_STATUS_CLOSING;
    auto* copy = new Bytes(frame);
    PNDIS_PACKET packet = nullptr;
    PNDIS_BUFFER buffer = nullptr;
    NDIS_STATUS s;
    NdisAllocatePacket(&s, &packet, g_packets);
    if (s != NDIS_STATUS_SUCCESS) {
      delete copy;
      return s;
    }
    NdisAllocateBuffer(&s, &buffer, g_buffers, copy->data(), UINT(copy->size()));
    if (s != NDIS_STATUS_SUCCESS) {
      NdisFreePacket(packet);
      delete copy;
      return s;
    }
    NdisChainBufferAtFront(packet, buffer);
    // The packet itself carries the pointer to the copied bytes, which is how freeSent() finds
    // them with nothing but the packet in hand. The pool reserves room for two pointers for this.
    std::memcpy(packet->ProtocolReserved, &copy, sizeof copy);
    NdisSend(&s, handle, packet);
    // A pended packet is freed by sendComplete(), any other one here. Freeing in both cases would
    // release a pended packet twice.
    if (s != NDIS_STATUS_PENDING) freeSent(packet);
    return s == NDIS_STATUS_PENDING ? NDIS_STATUS_SUCCESS : s;
  }

  // Undoes send() for both ways a send can end. The pointer to the copy is read first because it
  // is stored in the packet, and the buffer descriptor goes before the bytes it describes.
  static void freeSent(PNDIS_PACKET packet) {
    Bytes* copy = nullptr;
    std::memcpy(&copy, packet->ProtocolReserved, sizeof copy);
    PNDIS_BUFFER buffer = nullptr;
    NdisUnchainBufferAtFront(packet, &buffer);
    if (buffer) NdisFreeBuffer(buffer);
    NdisFreePacket(packet);
    delete copy;
  }

  // Runs one OID request and makes it look synchronous. A set passes a copy of *data and ignores
  // capacity; a query offers an empty buffer of capacity bytes and fills *data only on success. If
  // the adapter pends it, the caller waits up to kRequestWaitMs.
  uint32_t request(bool set, uint32_t oid, Bytes* data, uint32_t capacity) {
    if (closing) return NDIS_STATUS_CLOSING;
    auto* p = new PendingRequest;
    p->buffer = set ? *data : Bytes(capacity);
    p->request.RequestType = set ? NdisRequestSetInformation : NdisRequestQueryInformation;
    // The QUERY_INFORMATION member is filled for sets as well: the OID, buffer and length fields
    // sit at the same places in the SET_INFORMATION member of the union.
    p->request.DATA.QUERY_INFORMATION.Oid = oid;
    p->request.DATA.QUERY_INFORMATION.InformationBuffer = p->buffer.empty() ? nullptr : p->buffer.data();
    p->request.DATA.QUERY_INFORMATION.InformationBufferLength = UINT(p->buffer.size());
    // completed() gets only the NDIS_REQUEST back, so the request carries the pointer to its own
    // record.
    std::memcpy(p->request.ProtocolReserved, &p, sizeof p);
    NDIS_STATUS s;
    NdisRequest(&s, handle, &p->request);
    if (s == NDIS_STATUS_PENDING) {
      // Most adapters answer at once: the event to wait on is made only for a pended request,
      // and not at all when its completion came meanwhile.
      {
        std::lock_guard<std::mutex> lock(reqMu);
        // The lock makes the check and the creation one step against completed(). Either the
        // completion came first and no event is needed, or it comes later and finds the event to
        // signal.
        if (!p->finished) p->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      }
      if (p->done && plat::clock::WaitUntil(1, &p->done, plat::clock::Deadline::In(kRequestWaitMs)) != WAIT_OBJECT_0) {
        std::lock_guard<std::mutex> lock(reqMu);
        // The completion may slip in between the timeout and the lock. Then finished is set, and
        // the request goes on as if the wait had succeeded.
        if (!p->finished) {
          // From here the record belongs to completed(), which may delete it as soon as the lock
          // is released, so nothing below may touch p on this path.
          p->abandoned = true;
          return NDIS_STATUS_REQUEST_ABORTED;
        }
      } else if (!p->done) {
        std::lock_guard<std::mutex> lock(reqMu);
        if (!p->finished) {  // no event to wait on: the completion frees the request
          p->abandoned = true;
          return NDIS_STATUS_RESOURCES;
        }
      }
      s = p->status;
    }
    if (!set && s == NDIS_STATUS_SUCCESS) {
      // Only the bytes the adapter wrote are handed over: with a capacity of 100 and BytesWritten
      // of 6, *data ends up 6 bytes long.
      data->assign(p->buffer.begin(), p->buffer.begin() + p->request.DATA.QUERY_INFORMATION.BytesWritten);
    }
    if (p->done) CloseHandle(p->done);
    delete p;
    return s;
  }
  // The other half of request(), called for pended requests. It records the result, then either
  // wakes the waiting caller or, if that caller has left, frees the record itself.
  void completed(PNDIS_REQUEST r, NDIS_STATUS status) {
    PendingRequest* p = nullptr;
    std::memcpy(&p, r->ProtocolReserved, sizeof p);
    bool free = false;
    {
      std::lock_guard<std::mutex> lock(reqMu);
      p->status = status;
      p->finished = true;
      // The decision is copied to a local because, once the caller is awake or the lock is free,
      // request() may delete p.
      free = p->abandoned;
      // Signalled under reqMu: a caller whose wait has just timed out needs the same lock before
      // it can go on to close this event.
      if (!free && p->done) SetEvent(p->done);
    }
    if (free) {
      if (p->done) CloseHandle(p->done);
      delete p;
    }
  }
  uint32_t query(uint32_t oid, Bytes* answer, uint32_t capacity) override {
    return request(false, oid, answer, capacity);
  }
  // The copy is there because request() takes a pointer to non-const bytes, which it shares with
  // the query direction.
  uint32_t set(uint32_t oid, const Bytes& data) override {
    Bytes copy = data;
    return request(true, oid, &copy, 0);
  }
};

AdapterBinding* bindingOf(NDIS_HANDLE context) { return static_cast<AdapterBinding*>(context); }

// Copies the listener under g_mu and calls it with the lock released. A listener that asks for
// adapters() takes g_mu again, which would deadlock if it were still held.
void notifyListener() {
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    listener = g_listener;
  }
  if (listener) listener();
}

VOID openComplete(NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {}
VOID closeComplete(NDIS_HANDLE, NDIS_STATUS) {}
// NDIS calls this only for sends that returned NDIS_STATUS_PENDING; the others were freed in
// send().
VOID sendComplete(NDIS_HANDLE, PNDIS_PACKET packet, NDIS_STATUS) { AdapterBinding::freeSent(packet); }
VOID transferComplete(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS, UINT) {}
VOID resetComplete(NDIS_HANDLE, NDIS_STATUS) {}
VOID requestComplete(NDIS_HANDLE context, PNDIS_REQUEST request, NDIS_STATUS status) {
  bindingOf(context)->completed(request, status);
}

// Rebuilds a whole frame from header, lookahead and, when the lookahead is short, a transfer of
// the rest, then hands it to the sink. Frames of other types are refused before anything is
// copied.
NDIS_STATUS receive(NDIS_HANDLE context, NDIS_HANDLE macContext, PVOID header, UINT headerSize, PVOID lookahead,
                    UINT lookaheadSize, UINT packetSize) {
  AdapterBinding* b = bindingOf(context);
  // An Ethernet header is 14 bytes: two 6-byte addresses, then the type in bytes 12 and 13.
  if (headerSize != 14) return NDIS_STATUS_NOT_ACCEPTED;
  const auto* h = static_cast<const uint8_t*>(header);
  if (h[12] != 0x88 || h[13] != 0x8E) return NDIS_STATUS_NOT_ACCEPTED;  // EAPOL only
  Bytes frame(h, h + 14);
  const auto* l = static_cast<const uint8_t*>(lookahead);
  // The minimum keeps the copy within the packet. With packetSize 100 and a lookahead of 60, 60
  // bytes are appended here and 40 are left for the transfer; with a lookahead of 100 the frame is
  // complete.
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  frame.insert(frame.end(), l, l + std::min(lookaheadSize, packetSize));
  KV_GCC_FALSE_POSITIVE_END
  if (lookaheadSize < packetSize) {  // the rest through a transfer
    UINT rest = packetSize - lookaheadSize;
    Bytes tail(rest);
    PNDIS_PACKET packet = nullptr;
    PNDIS_BUFFER buffer = nullptr;
    NDIS_STATUS s;
    NdisAllocatePacket(&s, &packet, g_packets);
    if (s != NDIS_STATUS_SUCCESS) return NDIS_STATUS_NOT_ACCEPTED;
    NdisAllocateBuffer(&s, &buffer, g_buffers, tail.data(), rest);
    if (s != NDIS_STATUS_SUCCESS) {
      NdisFreePacket(packet);
      return NDIS_STATUS_NOT_ACCEPTED;
    }
    NdisChainBufferAtFront(packet, buffer);
    UINT transferred = 0;
    // The lookahead size is the offset into the packet, so the transfer starts right behind the
    // bytes already copied.
    NdisTransferData(&s, b->handle, macContext, lookaheadSize, rest, packet, &transferred);
    NdisUnchainBufferAtFront(packet, &buffer);
    NdisFreeBuffer(buffer);
    NdisFreePacket(packet);
    // A transfer that brought fewer bytes than asked for drops the frame, so the sink does not see
    // a truncated one.
    if (s != NDIS_STATUS_SUCCESS || transferred != rest) return NDIS_STATUS_NOT_ACCEPTED;
    frame.insert(frame.end(), tail.begin(), tail.end());
  }
  // Held during onFrame(), so once detach() returns no call into the sink is still running. It
  // also means a sink must not detach from inside a callback: the mutex is not recursive. Without
  // a sink the frame is accepted and dropped.
  std::lock_guard<std::mutex> lock(b->sinkMu);
  if (b->sink) b->sink->onFrame(frame);
  return NDIS_STATUS_SUCCESS;
}
VOID receiveComplete(NDIS_HANDLE) {}
// Passes an adapter's status indication to the sink under the same lock as frames. The buffer is
// copied first; a null or zero-length one arrives as empty data.
VOID status(NDIS_HANDLE context, NDIS_STATUS status, PVOID buffer, UINT size) {
  AdapterBinding* b = bindingOf(context);
  Bytes data;
  if (buffer && size) data.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
  std::lock_guard<std::mutex> lock(b->sinkMu);
  if (b->sink) b->sink->onStatus(status, data);
}
VOID statusComplete(NDIS_HANDLE) {}

// Opens an adapter that NDIS offers and lists it. The binding enters g_bindings only after the
// open succeeded, so attach() can't hand out one without a handle; on failure it is destroyed on
// return.
VOID bind(PNDIS_STATUS result, NDIS_HANDLE, PNDIS_STRING deviceName, PVOID, PVOID) {
  // The Length of an NDIS string counts bytes, not characters: 10 means five UTF-16 units.
  std::u16string name(deviceName->Buffer, deviceName->Length / 2);
  auto b = std::make_shared<AdapterBinding>(name);
  NDIS_MEDIUM media[] = {NdisMedium802_3};
  UINT selected = 0;
  NDIS_STATUS openError, s;
  NDIS_HANDLE protocol;
  {
    // StartKitProtocol() holds g_mu across the registration, so a bind on another thread waits
    // here until g_protocol has been stored.
    std::lock_guard<std::mutex> lock(g_mu);
    protocol = g_protocol;
  }
  NdisOpenAdapter(&s, &openError, &b->handle, &selected, media, 1, protocol, b.get(), deviceName, 0, nullptr);
  *result = s;
  if (s != NDIS_STATUS_SUCCESS) return;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_bindings.push_back(b);
  }
  notifyListener();
}

// Takes a binding down in a fixed order: off the list so nobody new can attach, closing set so no
// new sends or requests start, the sink told and dropped, and the adapter closed last. The local
// shared_ptr keeps the object alive throughout.
VOID unbind(PNDIS_STATUS result, NDIS_HANDLE context, NDIS_HANDLE) {
  std::shared_ptr<AdapterBinding> b;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    for (auto it = g_bindings.begin(); it != g_bindings.end(); ++it)
      if (it->get() == bindingOf(context)) {
        b = *it;
        g_bindings.erase(it);
        break;
      }
  }
  // A context that is not on the list has nothing left to close, so the unbind counts as done.
  if (!b) {
    *result = NDIS_STATUS_SUCCESS;
    return;
  }
  b->closing = true;
  {
    std::lock_guard<std::mutex> lock(b->sinkMu);
    // Runs under sinkMu after any frame or status call has ended. It is the last call the sink
    // gets from this binding, as the pointer is cleared before the lock is released.
    if (b->sink) b->sink->onUnbind();
    b->sink = nullptr;
  }
  NDIS_STATUS s;
  NdisCloseAdapter(&s, b->handle);
  *result = NDIS_STATUS_SUCCESS;
  notifyListener();
}

NDIS_STATUS pnpEvent(NDIS_HANDLE, PNET_PNP_EVENT) { return NDIS_STATUS_SUCCESS; }

// The layer the kit uses over this driver.
class NdisLayer : public NetworkLayer {
 public:
  std::vector<std::string> adapters() override {
    std::lock_guard<std::mutex> lock(g_mu);
    std::vector<std::string> out;
    for (auto& b : g_bindings) out.push_back(b->name);
    return out;
  }
  bool running() override {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_protocol != nullptr;
  }
  // An empty function turns notification off. A notifyListener() that has already taken its copy
  // may still call the old listener once after this returns.
  void setAdapterListener(std::function<void()> listener) override {
    std::lock_guard<std::mutex> lock(g_mu);
    g_listener = std::move(listener);
  }
  // Claims a binding by adapter name, ignoring ASCII case. Null means either that no such adapter
  // is bound or that another sink already holds it. The sink has to stay valid until detach()
  // returns or onUnbind() has been called.
  std::shared_ptr<Binding> attach(const std::string& adapter, BindingSink* sink) override {
    std::lock_guard<std::mutex> lock(g_mu);
    for (auto& b : g_bindings)
      if (EqualsNoCase(b->name, adapter)) {
        std::lock_guard<std::mutex> sinkLock(b->sinkMu);
        if (b->sink) return nullptr;
        b->sink = sink;
        return b;
      }
    return nullptr;
  }
  // Waits for a running sink call to finish, after which the sink may be destroyed. The binding
  // must be one that attach() of this layer returned, since the cast is unchecked. Detaching after
  // an unbind is harmless.
  void detach(const std::shared_ptr<Binding>& binding) override {
    auto* b = static_cast<AdapterBinding*>(binding.get());
    std::lock_guard<std::mutex> lock(b->sinkMu);
    b->sink = nullptr;
  }
};

NdisLayer g_layer;
AC_NETWORK_LAYER g_table{&g_layer};

// Only the addresses matter: they serve as the non-zero device and open handles that the AEG_
// functions compare against. The values are not used.
int g_device, g_open;

}  // namespace

// Registers the protocol once; a call while it is already registered just returns true. From the
// registration on, NDIS calls bind() and the other handlers set here.
bool StartKitProtocol() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_protocol) return true;
  NDIS50_PROTOCOL_CHARACTERISTICS c{};
  c.MajorNdisVersion = 5;
  c.MinorNdisVersion = 0;
  c.OpenAdapterCompleteHandler = openComplete;
  c.CloseAdapterCompleteHandler = closeComplete;
  c.SendCompleteHandler = sendComplete;
  c.TransferDataCompleteHandler = transferComplete;
  c.ResetCompleteHandler = resetComplete;
  c.RequestCompleteHandler = requestComplete;
  c.ReceiveHandler = receive;
  c.ReceiveCompleteHandler = receiveComplete;
  c.StatusHandler = status;
  c.StatusCompleteHandler = statusComplete;
  c.BindAdapterHandler = bind;
  c.UnbindAdapterHandler = unbind;
  c.PnPEventHandler = pnpEvent;
  NdisInitUnicodeString(&c.Name, kProtocolName);
  NDIS_STATUS s;
  if (!g_packets) {
    // 64 packet descriptors, each with protocol-reserved space for two pointers, of which send()
    // uses the first.
    NdisAllocatePacketPool(&s, &g_packets, 64, sizeof(void*) * 2);
    if (s != NDIS_STATUS_SUCCESS) return false;
    NdisAllocateBufferPool(&s, &g_buffers, 64);
    if (s != NDIS_STATUS_SUCCESS) return false;
  }
  NdisRegisterProtocol(&s, &g_protocol, &c, sizeof c);
  // Resets whatever the failed call may have left, because a non-null handle is taken as
  // registered by running() and by the next start.
  if (s != NDIS_STATUS_SUCCESS) g_protocol = nullptr;
  return s == NDIS_STATUS_SUCCESS;
}

// Deregisters with g_mu released, since NDIS unbinds the remaining adapters during that call and
// unbind() takes the same lock. The handle is cleared only afterwards, so running() stays true
// until the protocol is gone.
void StopKitProtocol() {
  NDIS_HANDLE protocol;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    protocol = g_protocol;
  }
  if (!protocol) return;
  NDIS_STATUS s;
  NdisDeregisterProtocol(&s, protocol);
  std::lock_guard<std::mutex> lock(g_mu);
  g_protocol = nullptr;
}

bool RegisterKitDriver() {
  StreamDriverEntries e;
  e.Init = AEG_Init;
  e.Deinit = AEG_Deinit;
  e.Open = AEG_Open;
  e.Close = AEG_Close;
  e.IOControl = AEG_IOControl;
  return plat::devices::RegisterBuiltinDriver(kDriverDll, e);
}

bool WriteKitDriverKey() { return plat::devices::WriteBuiltinDriverKey(u"AEGISP", kDriverDll, u"AEG", 0, 5); }

NetworkLayer* NdisNetworkLayer() { return &g_layer; }

}  // namespace plat::kit

using namespace plat::kit;

const AC_NETWORK_LAYER* acNdisNetworkLayer(void) { return &g_table; }

// Zero tells the device manager that the load failed, so success has to return something non-zero,
// here the address of g_device.
DWORD_PTR AEG_Init(DWORD_PTR) {
  if (!StartKitProtocol()) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  return reinterpret_cast<DWORD_PTR>(&g_device);
}

BOOL AEG_Deinit(DWORD_PTR hDeviceContext) {
  if (hDeviceContext != reinterpret_cast<DWORD_PTR>(&g_device)) return FALSE;
  StopKitProtocol();
  return TRUE;
}

// Every open gets the same handle. There is no state per open, so AEG_Close() only checks the
// value.
DWORD_PTR AEG_Open(DWORD_PTR hDeviceContext, DWORD, DWORD) {
  if (hDeviceContext != reinterpret_cast<DWORD_PTR>(&g_device)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return reinterpret_cast<DWORD_PTR>(&g_open);
}

BOOL AEG_Close(DWORD_PTR hOpenContext) { return hOpenContext == reinterpret_cast<DWORD_PTR>(&g_open); }

BOOL AEG_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn, PBYTE pBufOut, DWORD dwLenOut,
                   PDWORD pdwActualOut) {
  if (hOpenContext != reinterpret_cast<DWORD_PTR>(&g_open)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Cleared up front so that failures report 0 bytes; the exception is a short buffer in the
  // adapter list, which reports the size needed.
  if (pdwActualOut) *pdwActualOut = 0;
  switch (dwCode) {
    // Answers with a UTF-16 multi-string: each name with its terminator, then one more. The names
    // "AB" and "C" give 6 units, so 12 bytes; with no adapters the answer is a lone terminator of
    // 2 bytes.
    case AEGIS_IOCTL_GET_ADAPTERS: {
      std::u16string list;
      {
        std::lock_guard<std::mutex> lock(g_mu);
        for (auto& b : g_bindings) {
          list += b->name16;
          list.push_back(u'\0');
        }
      }
      list.push_back(u'\0');
      DWORD bytes = DWORD(list.size() * 2);
      if (pdwActualOut) *pdwActualOut = bytes;
      if (!pBufOut || dwLenOut < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memcpy(pBufOut, list.data(), bytes);
      return TRUE;
    }
    case AEGIS_IOCTL_QUERY_OID: {
      // The input is a 4-byte OID followed by a terminated UTF-16 adapter name, so the part after
      // the OID must be a whole number of 2-byte units. For "AB" that makes 4 + 6 = 10 bytes.
      if (!pBufIn || dwLenIn < 6 || (dwLenIn - 4) % 2 != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      uint32_t oid;
      std::memcpy(&oid, pBufIn, 4);
      std::u16string name((dwLenIn - 4) / 2, u'\0');
      std::memcpy(name.data(), pBufIn + 4, name.size() * 2);
      size_t nul = name.find(u'\0');
      // A missing terminator or an empty name is refused. Anything after the first terminator is
      // ignored.
      if (nul == std::u16string::npos || nul == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      name.resize(nul);
      // The shared_ptr keeps the binding alive after g_mu is released. The query may wait for
      // seconds, and holding the lock that long would stall binding, unbinding and the adapter
      // list.
      std::shared_ptr<AdapterBinding> b;
      {
        std::lock_guard<std::mutex> lock(g_mu);
        for (auto& x : g_bindings)
          if (EqualsNoCase(x->name, ToUtf8(name))) b = x;
      }
      if (!b) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
      }
      Bytes answer;
      // The output length is the query's capacity, so the adapter is told how much room the caller
      // has. All failures of the query come out as ERROR_GEN_FAILURE.
      if (b->query(oid, &answer, dwLenOut) != NDIS_STATUS_SUCCESS) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
      }
      if (!answer.empty()) std::memcpy(pBufOut, answer.data(), answer.size());
      if (pdwActualOut) *pdwActualOut = DWORD(answer.size());
      return TRUE;
    }
    default:
      SetLastError(ERROR_INVALID_FUNCTION);
      return FALSE;
  }
}
