// The scriptable test miniport: the driver's entry and handlers, and the script object each
// adapter runs.
#include "plat/testmp.h"

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

namespace plat::ndis::testmp {
namespace {

// Registers a miniport with NDIS whose answers a test dictates, and runs one script object for
// each adapter. LoadDriver stores the options that driverEntry reads when it fills in the handler
// table. Add publishes the object, mpInitialize enters it in the live table, and from then on the
// handlers map their context back to it until mpHalt takes it out. A handler logs what arrived and
// follows the script: it answers at once, completes inside the call, or keeps the request, send or
// reset for a later Complete call. Hooks and NDIS completions run with the object's own mutex
// released, since they can call back into it.
constexpr ULONG kFrameTag = 0x726D7054;  // "Tpmr"

std::mutex g_mu;  // the tables below
// Both tables are allocated once and never destroyed, so a handler that runs during process exit
// still finds them intact. Callers hold g_mu while they use the reference.
std::map<std::u16string, DriverOptions>& driverOptions() {
  static auto* m = new std::map<std::u16string, DriverOptions>;
  return *m;
}
// The key is the raw pointer that NDIS hands back as the adapter context. The value shares
// ownership, so an adapter in use outlives the test's last reference to it.
std::map<TestMiniport*, std::shared_ptr<TestMiniport>>& live() {
  static auto* m = new std::map<TestMiniport*, std::shared_ptr<TestMiniport>>;
  return *m;
}
std::mutex g_addMu;  // one Add at a time: the adapter being added finds its script here
std::shared_ptr<TestMiniport> g_adding;

// Looks the context up as a plain key and never dereferences it, so a context whose adapter has
// halted gives null rather than a dangling pointer. The returned reference keeps the object alive
// for the length of the handler's call.
std::shared_ptr<TestMiniport> of(NDIS_HANDLE context) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = live().find(static_cast<TestMiniport*>(context));
  return it == live().end() ? nullptr : it->second;
}

// Flattens the packet's buffer chain into one byte vector, skipping empty or unmapped buffers. A
// frame split over buffers of 40, 40 and 34 bytes comes out as 114 contiguous bytes.
std::vector<BYTE> packetBytes(PNDIS_PACKET packet) {
  std::vector<BYTE> out;
  PNDIS_BUFFER buffer = nullptr;
  NdisQueryPacket(packet, nullptr, nullptr, &buffer, nullptr);
  while (buffer) {
    PVOID va = nullptr;
    UINT length = 0;
    NdisQueryBuffer(buffer, &va, &length);
    if (va && length) out.insert(out.end(), static_cast<BYTE*>(va), static_cast<BYTE*>(va) + length);
    NdisGetNextBuffer(buffer, &buffer);
  }
  return out;
}

NDIS_STATUS mpInitialize(PNDIS_STATUS openError, PUINT selected, PNDIS_MEDIUM media, UINT count, NDIS_HANDLE handle,
                         NDIS_HANDLE) {
  *openError = NDIS_STATUS_SUCCESS;
  // The handler gets no adapter context yet, so the script comes from g_adding, which Add holds
  // for as long as AddAdapter runs. An initialization begun in any other way finds null and fails.
  auto mp = g_adding;
  if (!mp) return NDIS_STATUS_FAILURE;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Entered before initialize runs, so a callback that arrives during initialization already
    // finds its object. A failed start takes the entry out again.
    live()[mp.get()] = mp;
  }
  // g_mu must be free here: initialize reaches usesShutdownRegistration, which locks it, and the
  // mutex is not recursive.
  NDIS_STATUS status = mp->initialize(handle, media, count, selected);
  if (status != NDIS_STATUS_SUCCESS) {
    std::lock_guard<std::mutex> lock(g_mu);
    live().erase(mp.get());
  }
  return status;
}

// Takes the entry out first, so later handler calls find nothing, and a second halt for the same
// context does nothing. The local reference keeps the object alive while halt runs outside g_mu,
// which halt itself needs.
VOID mpHalt(NDIS_HANDLE context) {
  std::shared_ptr<TestMiniport> keep;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = live().find(static_cast<TestMiniport*>(context));
    if (it == live().end()) return;
    keep = it->second;
    live().erase(it);
  }
  keep->halt();
}

NDIS_STATUS mpQuery(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written, PULONG needed) {
  auto mp = of(context);
  return mp ? mp->request(false, oid, buffer, length, written, needed) : NDIS_STATUS_FAILURE;
}

NDIS_STATUS mpSet(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read, PULONG needed) {
  auto mp = of(context);
  return mp ? mp->request(true, oid, buffer, length, read, needed) : NDIS_STATUS_FAILURE;
}

VOID mpSendPackets(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT count) {
  if (auto mp = of(context)) mp->sendPackets(packets, count);
}

NDIS_STATUS mpSend(NDIS_HANDLE context, PNDIS_PACKET packet, UINT) {
  auto mp = of(context);
  return mp ? mp->send(packet) : NDIS_STATUS_FAILURE;
}

VOID mpReturnPacket(NDIS_HANDLE context, PNDIS_PACKET packet) {
  if (auto mp = of(context)) mp->returnPacket(packet);
}

NDIS_STATUS mpTransferData(PNDIS_PACKET packet, PUINT transferred, NDIS_HANDLE context, NDIS_HANDLE receiveContext,
                           UINT offset, UINT count) {
  auto mp = of(context);
  return mp ? mp->transferData(packet, transferred, receiveContext, offset, count) : NDIS_STATUS_FAILURE;
}

NDIS_STATUS mpReset(PBOOLEAN addressingReset, NDIS_HANDLE context) {
  *addressingReset = FALSE;
  auto mp = of(context);
  return mp ? mp->reset() : NDIS_STATUS_FAILURE;
}

BOOLEAN mpCheckForHang(NDIS_HANDLE context) {
  auto mp = of(context);
  return mp ? mp->checkForHang() : FALSE;
}

VOID mpPnpEvent(NDIS_HANDLE context, NDIS_DEVICE_PNP_EVENT event, PVOID, ULONG) {
  if (auto mp = of(context)) mp->pnpEvent(event);
}

// Serves both registration styles: the 5.1 handler table and the separate registration made in
// initialize. Either way the context is the TestMiniport pointer.
VOID mpShutdown(PVOID context) {
  if (auto mp = of(context)) mp->shutdown();
}

// The context is the pointer given to NdisMInitializeTimer. Going through the live table means a
// timer that fires after the halt is dropped.
VOID completeTimer(PVOID, PVOID context, PVOID, PVOID) {
  if (auto mp = of(context)) mp->completeTimerFired();
}

NDIS_STATUS driverEntry(PDRIVER_OBJECT object, PUNICODE_STRING registryPath) {
  // Length counts bytes and the string holds 16-bit units, hence the division by two.
  std::u16string path(registryPath->Buffer, registryPath->Length / 2);
  // The driver's name is the last path component: a path ending in \KVTESTMP50 gives KVTESTMP50.
  // Without a backslash rfind gives npos, npos + 1 wraps to 0, and the whole path is the name.
  std::u16string name = path.substr(path.rfind(u'\\') + 1);
  DriverOptions options;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // A name that LoadDriver never stored gets default options here, because operator[] creates
    // the entry.
    options = driverOptions()[name];
  }
  NDIS_HANDLE wrapper = nullptr;
  NdisMInitializeWrapper(&wrapper, object, registryPath, nullptr);
  NDIS51_MINIPORT_CHARACTERISTICS chars{};
  chars.MajorNdisVersion = 5;
  chars.MinorNdisVersion = options.minorVersion;
  chars.CheckForHangHandler = mpCheckForHang;
  chars.HaltHandler = mpHalt;
  chars.InitializeHandler = mpInitialize;
  chars.QueryInformationHandler = mpQuery;
  chars.SetInformationHandler = mpSet;
  chars.ResetHandler = mpReset;
  chars.ReturnPacketHandler = mpReturnPacket;
  // Just one of the two send handlers is set, so the options decide whether sends arrive through
  // sendPackets or through send.
  if (options.sendPacketsHandler)
    chars.SendPacketsHandler = mpSendPackets;
  else
    chars.SendHandler = mpSend;
  if (options.transferDataHandler) chars.TransferDataHandler = mpTransferData;
  // The length tells NDIS which revision of the structure it is given. Minor version 0 passes the
  // shorter 5.0 size and leaves the PnP and shutdown handlers out; version 1 and up sets both and
  // passes the 5.1 size.
  UINT length = sizeof(NDIS50_MINIPORT_CHARACTERISTICS);
  if (options.minorVersion >= 1) {
    chars.PnPEventNotifyHandler = mpPnpEvent;
    chars.AdapterShutdownHandler = mpShutdown;
    length = sizeof(NDIS51_MINIPORT_CHARACTERISTICS);
  }
  NDIS_STATUS status = NdisMRegisterMiniport(wrapper, &chars, length);
  if (status != NDIS_STATUS_SUCCESS) NdisTerminateWrapper(wrapper, nullptr);
  return status;
}

}  // namespace

NDIS_STATUS LoadDriver(const std::u16string& driverName, const DriverOptions& options) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Stored before the load, because driverEntry reads the options while the driver loads. The
    // entry stays in the table, where usesShutdownRegistration reads it again at initialize and
    // halt.
    driverOptions()[driverName] = options;
  }
  return LoadMiniportDriver(driverName, driverEntry);
}

bool UnloadDriver(const std::u16string& driverName) { return UnloadMiniportDriver(driverName); }

TestMiniport::TestMiniport(std::u16string instanceName, std::u16string driverName)
    : name_(std::move(instanceName)), driver_(std::move(driverName)) {}

TestMiniport::~TestMiniport() = default;

void TestMiniport::SetInitializeStatus(NDIS_STATUS status) {
  std::lock_guard<std::mutex> lock(mu_);
  initStatus_ = status;
}

void TestMiniport::SetInitializeHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  initializeHook_ = std::move(hook);
}

void TestMiniport::SetMedium(NDIS_MEDIUM medium) {
  std::lock_guard<std::mutex> lock(mu_);
  medium_ = medium;
}

void TestMiniport::SetMacAddress(const BYTE mac[6]) {
  std::lock_guard<std::mutex> lock(mu_);
  std::memcpy(mac_, mac, 6);
}

// g_addMu is held for the whole addition, so mpInitialize cannot pick up another adapter's script.
// An initialize hook must therefore not call Add, which would wait on that same mutex. The object
// must already be owned by a shared_ptr, or shared_from_this throws.
NDIS_STATUS TestMiniport::Add(const AdapterOptions& options) {
  std::lock_guard<std::mutex> adding(g_addMu);
  g_adding = shared_from_this();
  NDIS_STATUS status = AddAdapter(name_, driver_, nullptr, options);
  g_adding.reset();
  return status;
}

bool TestMiniport::Remove(bool surprise) { return RemoveAdapter(name_, surprise); }

NDIS_HANDLE TestMiniport::AdapterHandle() {
  std::lock_guard<std::mutex> lock(mu_);
  return handle_;
}

NDIS_STATUS TestMiniport::initialize(NDIS_HANDLE adapterHandle, PNDIS_MEDIUM media, UINT count, PUINT selected) {
  NDIS_MEDIUM medium;
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A scripted failure returns before the hook runs and before anything is allocated, so there
    // is nothing to undo.
    if (initStatus_ != NDIS_STATUS_SUCCESS) return initStatus_;
    medium = medium_;
    hook = initializeHook_;
  }
  // Runs unlocked, so the hook may call the setters. The medium was copied beforehand, so changing
  // it in the hook does not affect this initialization.
  if (hook) hook();
  // count stands for "not found", as no valid index reaches it. If the medium is listed more than
  // once, the last position wins.
  UINT index = count;
  for (UINT i = 0; i < count; ++i)
    if (media[i] == medium) index = i;
  if (index == count) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  // Makes this object the context that NDIS passes to the other handlers; it has to be the same
  // pointer that mpInitialize used as the table key.
  NdisMSetAttributesEx(adapterHandle, this, 0, NDIS_ATTRIBUTE_DESERIALIZE | NDIS_ATTRIBUTE_SURPRISE_REMOVE_OK,
                       NdisInterfaceInternal);
  NDIS_STATUS status;
  NDIS_HANDLE packets = nullptr, buffers = nullptr;
  NdisAllocatePacketPool(&status, &packets, 16, 16);
  if (status != NDIS_STATUS_SUCCESS) return status;
  NdisAllocateBufferPool(&status, &buffers, 16);
  if (status != NDIS_STATUS_SUCCESS) {
    NdisFreePacketPool(packets);
    return status;
  }
  // Nothing is published until both pools exist, so a failed start leaves no handles behind in the
  // object. From here mu_ is held while usesShutdownRegistration takes g_mu, which fixes the lock
  // order: code holding g_mu must not lock mu_.
  std::lock_guard<std::mutex> lock(mu_);
  handle_ = adapterHandle;
  packetPool_ = packets;
  bufferPool_ = buffers;
  halted_ = false;
  NdisMInitializeTimer(&completeTimer_, adapterHandle, completeTimer, this);
  *selected = index;
  if (usesShutdownRegistration()) NdisMRegisterAdapterShutdownHandler(adapterHandle, this, mpShutdown);
  return NDIS_STATUS_SUCCESS;
}

// An NDIS 5.0 miniport has no shutdown handler in its characteristics: it registers one.
bool TestMiniport::usesShutdownRegistration() {
  std::lock_guard<std::mutex> lock(g_mu);
  return driverOptions()[driver_].minorVersion == 0;
}

// Takes the pools and the pended sends out under the lock, then completes and frees them outside
// it. With the pools nulled, IndicateReceivePacket does nothing from then on.
void TestMiniport::halt() {
  BOOLEAN cancelled;
  NdisMCancelTimer(&completeTimer_, &cancelled);
  NDIS_HANDLE packets, buffers;
  std::vector<PNDIS_PACKET> sends;
  {
    std::lock_guard<std::mutex> lock(mu_);
    packets = packetPool_;
    buffers = bufferPool_;
    packetPool_ = bufferPool_ = nullptr;
    sends.swap(pendingSends_);
    pending_.reset();
    halted_ = true;
  }
  // Each send still held goes back to its sender as aborted. handle_ is cleared only at the very
  // end, because these completions and the deregistration below still read it.
  for (auto p : sends) NdisMSendComplete(AdapterHandle(), p, NDIS_STATUS_REQUEST_ABORTED);
  if (usesShutdownRegistration()) NdisMDeregisterAdapterShutdownHandler(AdapterHandle());
  if (packets) NdisFreePacketPool(packets);
  if (buffers) NdisFreeBufferPool(buffers);
  std::lock_guard<std::mutex> lock(mu_);
  handle_ = nullptr;
}

void TestMiniport::SetQueryAnswer(NDIS_OID oid, std::vector<BYTE> data, NDIS_STATUS status) {
  Reply r;
  r.status = status;
  r.data = std::move(data);
  SetReply(false, oid, std::move(r));
}

// Sets and queries of the same OID have separate entries. A second reply for the same pair
// replaces the first, and a reply is not used up by answering.
void TestMiniport::SetReply(bool set, NDIS_OID oid, Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [key, value] : table_) {
    if (key == std::make_pair(set, oid)) {
      value = std::move(reply);
      return;
    }
  }
  table_.emplace_back(std::make_pair(set, oid), std::move(reply));
}

void TestMiniport::SetRequestHandler(std::function<std::optional<Reply>(const Request&)> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

std::vector<Request> TestMiniport::Sets() {
  std::lock_guard<std::mutex> lock(mu_);
  return sets_;
}

std::vector<Request> TestMiniport::Queries() {
  std::lock_guard<std::mutex> lock(mu_);
  return queries_;
}

// Clears just the logged requests and frames; the counters, the PnP events and the pended work
// stay. Positions passed to SendsFrom start again from 0 afterwards.
void TestMiniport::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  sets_.clear();
  queries_.clear();
  sends_.clear();
}

std::optional<Request> TestMiniport::Pending() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!pending_) return std::nullopt;
  return pending_->request;
}

// Three sources are tried in order: the test's handler, the reply table, then built-in answers. A
// handler that returns nullopt passes the request on. It is copied and called unlocked, so it may
// use the object's public methods.
Reply TestMiniport::answer(const Request& r) {
  std::function<std::optional<Reply>(const Request&)> handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handler = handler_;
  }
  if (handler)
    if (auto reply = handler(r)) return *reply;
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [key, value] : table_)
    if (key == std::make_pair(r.set, r.oid)) return value;
  Reply reply;
  // A set that nobody scripted succeeds, while an unscripted query must match one of the OIDs
  // below or is reported as not supported.
  if (r.set) return reply;
  switch (r.oid) {
    case OID_802_3_CURRENT_ADDRESS:
    case OID_802_3_PERMANENT_ADDRESS:
      reply.data.assign(mac_, mac_ + 6);
      break;
    case OID_GEN_MEDIA_SUPPORTED:
    case OID_GEN_MEDIA_IN_USE:
      reply.data = Dword(static_cast<ULONG>(medium_));
      break;
    case OID_GEN_MAXIMUM_FRAME_SIZE:
    case OID_GEN_MAXIMUM_LOOKAHEAD:
      reply.data = Dword(1500);
      break;
    case OID_GEN_VENDOR_DESCRIPTION: {
      static const char text[] = "Kovane test adapter";
      // sizeof counts the terminating zero, so the answer includes it.
      reply.data.assign(text, text + sizeof(text));
      break;
    }
    default:
      reply.status = NDIS_STATUS_NOT_SUPPORTED;
  }
  return reply;
}

// Fills a request's outputs for a final status and returns the status to report.
static NDIS_STATUS fill(bool set, PVOID buffer, ULONG length, PULONG done, PULONG needed, NDIS_STATUS status,
                        const std::vector<BYTE>& data) {
  *done = 0;
  *needed = 0;
  // A failed request reports zero bytes done and zero needed, even if the script supplied data.
  if (status != NDIS_STATUS_SUCCESS) return status;
  if (set) {
    *done = length;
    return status;
  }
  // A query answer is never truncated. Four bytes of data for a two-byte buffer copy nothing, set
  // needed to 4 and turn the scripted success into NDIS_STATUS_BUFFER_TOO_SHORT.
  if (data.size() > length) {
    *needed = static_cast<ULONG>(data.size());
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  *done = static_cast<ULONG>(data.size());
  return status;
}

// Logs the request before asking for the answer, so a handler already sees it in Sets or Queries.
// A set's input is copied into the log, while a query records only its buffer length.
NDIS_STATUS TestMiniport::request(bool set, NDIS_OID oid, PVOID buffer, ULONG length, PULONG done, PULONG needed) {
  Request r;
  r.set = set;
  r.oid = oid;
  r.bufferLength = length;
  if (set && buffer && length) r.data.assign(static_cast<BYTE*>(buffer), static_cast<BYTE*>(buffer) + length);
  {
    std::lock_guard<std::mutex> lock(mu_);
    (set ? sets_ : queries_).push_back(r);
  }
  Reply reply = answer(r);
  switch (reply.mode) {
    case Reply::Now:
      return fill(set, buffer, length, done, needed, reply.status, reply.data);
    case Reply::CompleteInside: {
      // The outputs are filled before the completion call, since the requester may read them as
      // soon as it is told. The handler then returns pending, because the status has already gone
      // out through the completion.
      NDIS_STATUS status = fill(set, buffer, length, done, needed, reply.status, reply.data);
      if (set)
        NdisMSetInformationComplete(AdapterHandle(), status);
      else
        NdisMQueryInformationComplete(AdapterHandle(), status);
      return NDIS_STATUS_PENDING;
    }
    case Reply::Pend:
      break;
  }
  // Read now, because the reply is moved into pending_ below.
  DWORD after = reply.completeAfterMs;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Stored before the timer is armed, so even an immediate expiry finds the request. The
    // caller's buffer and count pointers are kept and written only on completion.
    pending_ = PendingRequest{r, buffer, done, needed, std::move(reply)};
  }
  if (after) NdisMSetTimer(&completeTimer_, after);
  return NDIS_STATUS_PENDING;
}

// Reports the status that fill returns, so a late query answer too big for the buffer completes as
// too short. The caller must already have taken the request out of pending_.
void TestMiniport::finish(PendingRequest p, NDIS_STATUS status, const std::vector<BYTE>& data) {
  status = fill(p.request.set, p.buffer, p.request.bufferLength, p.done, p.needed, status, data);
  if (p.request.set)
    NdisMSetInformationComplete(AdapterHandle(), status);
  else
    NdisMQueryInformationComplete(AdapterHandle(), status);
}

bool TestMiniport::CompletePending(NDIS_STATUS status, const std::vector<BYTE>& data) {
  std::optional<PendingRequest> p;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The swap under the lock hands the request to exactly one taker. If the timer got there
    // first, this call finds nothing and returns false.
    p.swap(pending_);
  }
  if (!p) return false;
  BOOLEAN cancelled;
  NdisMCancelTimer(&completeTimer_, &cancelled);
  // Empty data means the scripted reply's data. It is copied here because the next line moves the
  // whole request, reply included. The status is always the argument, not the scripted one.
  std::vector<BYTE> answer = data.empty() ? p->reply.data : data;
  finish(std::move(*p), status, answer);
  return true;
}

void TestMiniport::completeTimerFired() {
  std::optional<PendingRequest> p;
  {
    std::lock_guard<std::mutex> lock(mu_);
    p.swap(pending_);
  }
  if (p) finish(*p, p->reply.status, p->reply.data);
}

void TestMiniport::IndicateStatus(NDIS_STATUS status, const std::vector<BYTE>& buffer) {
  NDIS_HANDLE h = AdapterHandle();
  std::vector<BYTE> copy = buffer;
  NdisMIndicateStatus(h, status, copy.empty() ? nullptr : copy.data(), static_cast<UINT>(copy.size()));
  NdisMIndicateStatusComplete(h);
}

// The first 14 bytes are the Ethernet header and are counted apart from the data. A 314-byte frame
// with a look-ahead of 64 indicates 64 bytes out of a packet size of 300. Shorter frames than a
// header are ignored.
void TestMiniport::IndicateReceive(const std::vector<BYTE>& frame, UINT lookahead) {
  if (frame.size() < 14) return;
  std::vector<BYTE> copy = frame;
  UINT data = static_cast<UINT>(copy.size() - 14);
  NDIS_HANDLE h = AdapterHandle();
  // The address of the local copy travels as the receive context, which transferData casts back.
  // It is valid only until this method returns, so a transfer has to happen during the indication.
  NdisMEthIndicateReceive(h, &copy, copy.data(), 14, copy.data() + 14, std::min(lookahead, data), data);
  NdisMEthIndicateReceiveComplete(h);
}

NDIS_STATUS TestMiniport::transferData(PNDIS_PACKET packet, PUINT transferred, NDIS_HANDLE receiveContext, UINT offset,
                                       UINT count) {
  auto* frame = static_cast<const std::vector<BYTE>*>(receiveContext);
  // The offset counts from the end of the header. In a 314-byte frame an offset of 64 starts at
  // byte 78 and leaves 236 bytes; a start at or past the end leaves none.
  UINT start = 14 + offset;
  UINT available = start < frame->size() ? static_cast<UINT>(frame->size()) - start : 0;
  UINT left = std::min(available, count), copied = 0;
  PNDIS_BUFFER buffer = nullptr;
  NdisQueryPacket(packet, nullptr, nullptr, &buffer, nullptr);
  // Spreads the bytes over the packet's buffers until the chain or the data runs out. A short copy
  // is still a success, and the transferred count tells how much arrived.
  while (buffer && copied < left) {
    PVOID va = nullptr;
    UINT length = 0;
    NdisQueryBuffer(buffer, &va, &length);
    UINT n = std::min(length, left - copied);
    std::memcpy(va, frame->data() + start + copied, n);
    copied += n;
    NdisGetNextBuffer(buffer, &buffer);
  }
  *transferred = copied;
  return NDIS_STATUS_SUCCESS;
}

// Builds a packet from the pools with its own copy of the frame. It does nothing for an empty
// frame or a halted adapter, and each failed allocation releases what was obtained before it.
void TestMiniport::IndicateReceivePacket(const std::vector<BYTE>& frame, NDIS_STATUS status) {
  NDIS_HANDLE packets, buffers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    packets = packetPool_;
    buffers = bufferPool_;
  }
  if (!packets || frame.empty()) return;
  PNDIS_PACKET packet = nullptr;
  NDIS_STATUS s;
  NdisAllocatePacket(&s, &packet, packets);
  if (s != NDIS_STATUS_SUCCESS) return;
  PVOID memory = nullptr;
  if (NdisAllocateMemoryWithTag(&memory, static_cast<UINT>(frame.size()), kFrameTag) != NDIS_STATUS_SUCCESS) {
    NdisFreePacket(packet);
    return;
  }
  std::memcpy(memory, frame.data(), frame.size());
  PNDIS_BUFFER buffer = nullptr;
  NdisAllocateBuffer(&s, &buffer, buffers, memory, static_cast<UINT>(frame.size()));
  if (s != NDIS_STATUS_SUCCESS) {
    NdisFreeMemory(memory, 0, 0);
    NdisFreePacket(packet);
    return;
  }
  NdisChainBufferAtBack(packet, buffer);
  // The packet carries the address of its frame memory in its reserved area, which is where
  // returnPacket finds it to free it.
  std::memcpy(packet->MiniportReserved, &memory, sizeof(memory));
  NDIS_SET_PACKET_HEADER_SIZE(packet, 14);
  NDIS_SET_PACKET_STATUS(packet, status);
  NdisMIndicateReceivePacket(AdapterHandle(), &packet, 1);
  // With NDIS_STATUS_RESOURCES the packet stays the miniport's, so it is freed here and not
  // counted as returned. With any other status it may already have come back and been freed during
  // the indication, so it must not be touched.
  if (status == NDIS_STATUS_RESOURCES) {
    NdisFreeBuffer(buffer);
    NdisFreeMemory(memory, 0, 0);
    NdisFreePacket(packet);
  }
}

void TestMiniport::returnPacket(PNDIS_PACKET packet) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hook = returnHook_;
  }
  // Runs before anything is freed, so a test can hold a return in progress here, and unlocked, so
  // Halted and similar calls still work meanwhile.
  if (hook) hook();
  PVOID memory = nullptr;
  std::memcpy(&memory, packet->MiniportReserved, sizeof(memory));
  PNDIS_BUFFER buffer = nullptr;
  NdisUnchainBufferAtFront(packet, &buffer);
  if (buffer) NdisFreeBuffer(buffer);
  if (memory) NdisFreeMemory(memory, 0, 0);
  NdisFreePacket(packet);
  std::lock_guard<std::mutex> lock(mu_);
  // Counted last, so a test that sees the new count knows the packet's resources are already
  // released.
  ++returned_;
}

ULONG TestMiniport::ReturnedPackets() {
  std::lock_guard<std::mutex> lock(mu_);
  return returned_;
}

void TestMiniport::SetReturnHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  returnHook_ = std::move(hook);
}

void TestMiniport::SetSendMode(SendMode mode, NDIS_STATUS status) {
  std::lock_guard<std::mutex> lock(mu_);
  sendMode_ = mode;
  sendStatus_ = status;
}

std::vector<std::vector<BYTE>> TestMiniport::Sends() {
  std::lock_guard<std::mutex> lock(mu_);
  return sends_;
}

std::vector<std::vector<BYTE>> TestMiniport::SendsFrom(size_t first) {
  std::lock_guard<std::mutex> lock(mu_);
  if (first >= sends_.size()) return {};
  return std::vector<std::vector<BYTE>>(sends_.begin() + std::ptrdiff_t(first), sends_.end());
}

void TestMiniport::SetSendHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  // Kept behind a shared pointer so that a send copies a pointer, not the function, and a hook
  // replaced meanwhile stays alive until its call ends. An empty function becomes null, which
  // turns the hook off.
  sendHook_ = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
}

// Handles each packet completely before the next and reads the mode afresh, so a hook can change
// how the following packet is treated. The bytes are logged before completion, after which the
// packet belongs to its sender again.
void TestMiniport::sendPackets(PPNDIS_PACKET packets, UINT count) {
  for (UINT i = 0; i < count; ++i) {
    SendMode mode;
    NDIS_STATUS status;
    std::shared_ptr<const std::function<void()>> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      sends_.push_back(packetBytes(packets[i]));
      mode = sendMode_;
      status = sendStatus_;
      hook = sendHook_;
      // Recorded under the same lock as the log entry, so the hook can already complete this
      // packet through CompletePendingSends.
      if (mode == SendMode::Pend) pendingSends_.push_back(packets[i]);
    }
    if (hook) (*hook)();
    // This handler returns no status, so CompleteNow and CompleteInside act alike here: both
    // complete through NDIS.
    if (mode != SendMode::Pend) NdisMSendComplete(AdapterHandle(), packets[i], status);
  }
}

NDIS_STATUS TestMiniport::send(PNDIS_PACKET packet) {
  SendMode mode;
  NDIS_STATUS status;
  std::shared_ptr<const std::function<void()>> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    sends_.push_back(packetBytes(packet));
    mode = sendMode_;
    status = sendStatus_;
    hook = sendHook_;
    if (mode == SendMode::Pend) pendingSends_.push_back(packet);
  }
  if (hook) (*hook)();
  // Here the modes differ: CompleteNow gives the status as the return value with no completion
  // call, while CompleteInside completes first and then returns pending.
  if (mode == SendMode::CompleteNow) return status;
  if (mode == SendMode::CompleteInside) NdisMSendComplete(AdapterHandle(), packet, status);
  return NDIS_STATUS_PENDING;
}

size_t TestMiniport::CompletePendingSends(NDIS_STATUS status) {
  std::vector<PNDIS_PACKET> sends;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The list is emptied before the completions run unlocked, so a sender that sends again from
    // its completion handler joins the new list and waits for the next call.
    sends.swap(pendingSends_);
  }
  for (auto p : sends) NdisMSendComplete(AdapterHandle(), p, status);
  return sends.size();
}

void TestMiniport::SetResetPends(bool pend, NDIS_STATUS status) {
  std::lock_guard<std::mutex> lock(mu_);
  resetPends_ = pend;
  resetStatus_ = status;
}

NDIS_STATUS TestMiniport::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  ++resets_;
  // A reset ends the scripted hang even if its completion is pended, so later hang checks report
  // FALSE until SetHang is called again.
  hung_ = false;
  if (resetPends_) {
    resetPending_ = true;
    return NDIS_STATUS_PENDING;
  }
  return resetStatus_;
}

bool TestMiniport::CompleteReset(NDIS_STATUS status) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A pended reset can be completed once; a call without one returns false and tells NDIS
    // nothing.
    if (!resetPending_) return false;
    resetPending_ = false;
  }
  NdisMResetComplete(AdapterHandle(), status, FALSE);
  return true;
}

void TestMiniport::SetHang(bool hung) {
  std::lock_guard<std::mutex> lock(mu_);
  hung_ = hung;
}

BOOLEAN TestMiniport::checkForHang() {
  std::lock_guard<std::mutex> lock(mu_);
  ++hangChecks_;
  return hung_ ? TRUE : FALSE;
}

ULONG TestMiniport::Resets() {
  std::lock_guard<std::mutex> lock(mu_);
  return resets_;
}

ULONG TestMiniport::HangChecks() {
  std::lock_guard<std::mutex> lock(mu_);
  return hangChecks_;
}

void TestMiniport::pnpEvent(NDIS_DEVICE_PNP_EVENT event) {
  std::lock_guard<std::mutex> lock(mu_);
  pnpEvents_.push_back(event);
}

std::vector<NDIS_DEVICE_PNP_EVENT> TestMiniport::PnPEvents() {
  std::lock_guard<std::mutex> lock(mu_);
  return pnpEvents_;
}

void TestMiniport::shutdown() {
  std::lock_guard<std::mutex> lock(mu_);
  ++shutdowns_;
}

ULONG TestMiniport::Shutdowns() {
  std::lock_guard<std::mutex> lock(mu_);
  return shutdowns_;
}

bool TestMiniport::Halted() {
  std::lock_guard<std::mutex> lock(mu_);
  return halted_;
}

}  // namespace plat::ndis::testmp
