// The data path: sends and their completion, receive indications (look-ahead and
// packets), transfer of data beyond the look-ahead, and the return of received packets.
//
// Sends follow the request engine's rule: a send the miniport finishes before its handler
// returns gives NdisSend its status; any other completes once through the protocol's
// send-complete handler. Received packets that the miniport indicated with a status other
// than NDIS_STATUS_RESOURCES are returned to its return-packet handler on the adapter's
// deferred thread, after the indication and once every protocol that kept one gave it back.
#include <algorithm>
#include <optional>
#include <span>

#include "internal.h"

namespace plat::ndis::detail {
namespace {

// The receive context a protocol gets for a packet indicated through its receive handler,
// so NdisTransferData can copy from the packet.
struct PacketIndication {
  PNDIS_PACKET packet;
  const std::vector<BYTE>* data;
  UINT headerSize;
};
thread_local const PacketIndication* tl_packetIndication = nullptr;

std::vector<BYTE> flatten(PNDIS_PACKET packet) {
  std::vector<BYTE> out;
  for (PNDIS_BUFFER b = packet->Private.Head; b; b = b->Next) {
    auto* p = static_cast<const BYTE*>(b->MappedSystemVa);
    if (p && b->ByteCount) out.insert(out.end(), p, p + b->ByteCount);
  }
  return out;
}

UINT copyIntoPacket(PNDIS_PACKET packet, const BYTE* data, UINT length) {
  UINT copied = 0;
  for (PNDIS_BUFFER b = packet->Private.Head; b && copied < length; b = b->Next) {
    UINT n = std::min(b->ByteCount, length - copied);
    if (n) std::memcpy(b->MappedSystemVa, data + copied, n);
    copied += n;
  }
  return copied;
}

// The record of a packet at this adapter's miniport, or null (adapter's mu held). header: the
// packet's header record (SendRecordOf), null for a packet not of the wrapper's pools.
SendRecord* findSendLocked(Adapter& adapter, PNDIS_PACKET packet, SendRecord* header) {
  if (header) return header->adapterSerial == adapter.serial ? header : nullptr;
  auto it = adapter.sends.find(packet);
  return it == adapter.sends.end() ? nullptr : &it->second;
}

void eraseSendLocked(Adapter& adapter, PNDIS_PACKET packet, SendRecord* header) {
  if (header) {
    // The packet keeps its binding until it is sent again or freed: a protocol sends its
    // packets again and again on one binding, and the binding is then handed over without
    // touching its count.
    header->adapterSerial = 0;
    --adapter.sendsInPackets;
  } else {
    adapter.sends.erase(packet);
  }
}

// A send that a completion finished: its protocol's handler is called outside the lock.
struct FinishedSend {
  PNDIS_PACKET packet;
  NDIS_STATUS status;
  std::shared_ptr<Binding> binding;
};

// Takes a completion the miniport reported (adapter's mu held): a send still in its handler
// keeps the status for the handler's return; any other is finished and added to `finished`.
// known: the packet's header record when the caller has it (it looked the packet up itself).
void completeSendLocked(Adapter& adapter, PNDIS_PACKET packet, NDIS_STATUS status, std::vector<FinishedSend>& finished,
                        SendRecord* const* known = nullptr) {
  SendRecord* header = known ? *known : packet ? SendRecordOf(packet) : nullptr;
  SendRecord* rec = packet ? findSendLocked(adapter, packet, header) : nullptr;
  if (rec == nullptr) {
    Diag("NdisMSendComplete: a packet that is not at the miniport");
    return;
  }
  if (rec->handlerRunning) {
    rec->completed = true;
    rec->status = status;
    return;
  }
  // A packet of the wrapper's pools keeps its binding (see eraseSendLocked).
  finished.push_back({packet, status, header ? rec->binding : std::move(rec->binding)});
  eraseSendLocked(adapter, packet, header);
}

// Calls the protocols' send-complete handlers in order, then drops the sends from their
// bindings (one drop per run of the same binding).
void deliverFinished(const std::shared_ptr<Adapter>& adapter, std::vector<FinishedSend>& finished) {
  for (const auto& f : finished) {
    auto handler = f.binding->protocol->chars.SendCompleteHandler;
    if (handler) handler(f.binding->context, f.packet, f.status);
  }
  for (size_t i = 0; i < finished.size();) {
    size_t j = i + 1;
    while (j < finished.size() && finished[j].binding == finished[i].binding) ++j;
    DropAndMaybeFinishClose(adapter, finished[i].binding, static_cast<int>(j - i), 0);
    i = j;
  }
  finished.clear();
}

// Hands packets to the miniport. Packets refused before that complete through the handler
// (or, for a single direct send, return their status). Returns the status of packets[0]
// for a direct send.
NDIS_STATUS sendBatch(const std::shared_ptr<Adapter>& adapter, const std::shared_ptr<Binding>& binding,
                      PPNDIS_PACKET packets, UINT count, bool direct) {
  struct Item {
    PNDIS_PACKET packet;
    SendRecord* header;
    NDIS_STATUS status;
  };
  std::vector<Item> accepted;
  std::vector<std::pair<PNDIS_PACKET, NDIS_STATUS>> refused;
  accepted.reserve(count);
  // The packets' header records (and below, the array handed to the miniport): on the stack
  // for a batch of up to 32.
  constexpr UINT kOnStack = 32;
  SendRecord* headersOnStack[kOnStack];
  std::vector<SendRecord*> headersOnHeap;
  SendRecord** headers = headersOnStack;
  if (count > kOnStack) {
    headersOnHeap.resize(count);
    headers = headersOnHeap.data();
  }
  for (UINT i = 0; i < count; ++i) headers[i] = packets[i] ? SendRecordOf(packets[i]) : nullptr;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    NDIS_STATUS refuse = NDIS_STATUS_SUCCESS;
    if (binding->state != Binding::Open)
      refuse = NDIS_STATUS_CLOSING;
    else if (adapter->state != Adapter::Running)
      refuse = NDIS_STATUS_ADAPTER_REMOVED;
    else if (adapter->resetting)
      refuse = NDIS_STATUS_RESET_IN_PROGRESS;
    for (UINT i = 0; i < count; ++i) {
      PNDIS_PACKET p = packets[i];
      if (p == nullptr) continue;
      NDIS_STATUS r = refuse;
      if (r == NDIS_STATUS_SUCCESS &&
          findSendLocked(*adapter, p, headers[i]) != nullptr) {
        Diag("NdisSend: the packet is already at the miniport");
        r = NDIS_STATUS_FAILURE;
      }
      if (r != NDIS_STATUS_SUCCESS) {
        refused.emplace_back(p, r);
        continue;
      }
      SendRecord* rec = headers[i];
      if (rec) {
        ++adapter->sendsInPackets;
      } else {
        rec = &adapter->sends[p];
      }
      rec->adapterSerial = adapter->serial;
      rec->binding = binding;
      rec->handlerRunning = true;
      rec->completed = false;
      rec->status = NDIS_STATUS_SUCCESS;
      ++binding->sends;
      accepted.push_back({p, headers[i], NDIS_STATUS_PENDING});
    }
  }
  if (direct && !refused.empty()) return refused.front().second;
  for (auto& [p, s] : refused) {
    auto handler = binding->protocol->chars.SendCompleteHandler;
    if (handler) handler(binding->context, p, s);
  }
  if (accepted.empty()) return NDIS_STATUS_FAILURE;

  const auto& chars = adapter->driver->chars;
  bool deserialized = adapter->isDeserialized();
  SendCompletionRun run(adapter.get());
  run.items.reserve(accepted.size());
  if (chars.SendPacketsHandler) {
    PNDIS_PACKET arrayOnStack[kOnStack];
    std::vector<PNDIS_PACKET> arrayOnHeap;
    PNDIS_PACKET* array = arrayOnStack;
    if (accepted.size() > kOnStack) {
      arrayOnHeap.resize(accepted.size());
      array = arrayOnHeap.data();
    }
    for (size_t i = 0; i < accepted.size(); ++i) array[i] = accepted[i].packet;
    if (!deserialized)
      for (size_t i = 0; i < accepted.size(); ++i) NDIS_SET_PACKET_STATUS(array[i], NDIS_STATUS_PENDING);
    chars.SendPacketsHandler(adapter->context, array, static_cast<UINT>(accepted.size()));
    if (!deserialized)
      for (auto& item : accepted) item.status = NDIS_GET_PACKET_STATUS(item.packet);
  } else {
    for (auto& item : accepted) item.status = chars.SendHandler(adapter->context, item.packet, item.packet->Private.Flags);
  }

  run.close();

  // What the handler or a completion meanwhile decided, in one hold of the lock: the
  // completions the handler reported first, in order.
  NDIS_STATUS first = NDIS_STATUS_PENDING;
  size_t finished = 0;
  std::vector<FinishedSend> others;  // completions of sends of earlier calls
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    // Completions of this call's packets come mostly in the order they were handed over: their
    // header records are known already.
    size_t next = 0;
    for (const auto& [p, s] : run.items) {
      if (next < accepted.size() && accepted[next].packet == p)
        completeSendLocked(*adapter, p, s, others, &accepted[next++].header);
      else
        completeSendLocked(*adapter, p, s, others);
    }
    for (size_t i = 0; i < accepted.size(); ++i) {
      Item& item = accepted[i];
      SendRecord* rec = findSendLocked(*adapter, item.packet, item.header);
      NDIS_STATUS final = NDIS_STATUS_PENDING;
      if (rec != nullptr) {
        rec->handlerRunning = false;
        if (item.status != NDIS_STATUS_PENDING)
          final = item.status;
        else if (rec->completed)
          final = rec->status;
        if (final != NDIS_STATUS_PENDING) eraseSendLocked(*adapter, item.packet, item.header);
      }
      if (i == 0) first = final;
      item.status = rec ? final : NDIS_STATUS_PENDING;  // pending here: completes through NdisMSendComplete
      if (item.status != NDIS_STATUS_PENDING) ++finished;
    }
  }
  if (!others.empty()) deliverFinished(adapter, others);
  if (finished == 0) return first;
  if (!direct) {
    auto handler = binding->protocol->chars.SendCompleteHandler;
    for (const auto& item : accepted)
      if (item.status != NDIS_STATUS_PENDING && handler) handler(binding->context, item.packet, item.status);
  }
  DropAndMaybeFinishClose(adapter, binding, static_cast<int>(finished), 0);
  return first;
}

// Packets whose last hold went during one call, returned to their miniports once the call
// ends: one job on the adapter's deferred thread per adapter, not one per packet; or, when the
// call ran inside that adapter's deferred handler, on the same thread right after the handler.
// The packets of one call, in order; a call's usual few are kept without the heap.
class Returns {
 public:
  using Entry = std::pair<std::shared_ptr<Adapter>, PNDIS_PACKET>;
  void emplace_back(std::shared_ptr<Adapter> adapter, PNDIS_PACKET packet) {
    if (n_ < kInline)
      inline_[n_] = Entry(std::move(adapter), packet);
    else
      more_.emplace_back(std::move(adapter), packet);
    ++n_;
  }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const Entry& operator[](size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }
  void clear() {
    for (size_t i = 0; i < n_ && i < kInline; ++i) inline_[i] = Entry();
    more_.clear();
    n_ = 0;
  }

 private:
  static constexpr size_t kInline = 16;
  Entry inline_[kInline];
  std::vector<Entry> more_;
  size_t n_ = 0;
};

// Room for n elements: on the stack when they fit in N, else on the heap.
template <class T, size_t N>
class ScratchArray {
 public:
  explicit ScratchArray(size_t n) {
    if (n > N) heap_.resize(n);
  }
  T* data() { return heap_.empty() ? stack_ : heap_.data(); }

 private:
  T stack_[N];
  std::vector<T> heap_;
};

// Packets back to their miniport on the adapter's deferred thread, as one job.
void postReturns(const std::shared_ptr<Adapter>& adapter, std::vector<PNDIS_PACKET> packets) {
  std::weak_ptr<Adapter> weak = adapter;
  adapter->deferred->post([weak, packets = std::move(packets)] {
    if (auto a = weak.lock()) ReturnPacketsToMiniport(a, packets);
  });
}

// Packets back to their miniport: inside that adapter's deferred handler they join the
// handler's returns (no copy to the heap), else they go as one job.
void returnToMiniport(const std::shared_ptr<Adapter>& adapter, std::span<const PNDIS_PACKET> packets) {
  if (DeferredCallScope* scope = tl_deferredCall; scope && scope->adapter == adapter.get()) {
    if (scope->returns.capacity() == 0) scope->returns.reserve(32);
    scope->returns.insert(scope->returns.end(), packets.begin(), packets.end());
    return;
  }
  postReturns(adapter, std::vector<PNDIS_PACKET>(packets.begin(), packets.end()));
}

// Hands the packets of `returns` back, in order, grouped by adapter. Inside that adapter's
// deferred handler they join the handler's returns directly.
void returnAll(Returns& returns) {
  DeferredCallScope* scope = tl_deferredCall;
  for (size_t i = 0; i < returns.size();) {
    const auto adapter = returns[i].first;
    size_t end = i;
    while (end < returns.size() && returns[end].first == adapter) ++end;
    if (adapter && scope && scope->adapter == adapter.get()) {
      // Without gathering them first: the returns are not one piece of memory.
      if (scope->returns.capacity() == 0) scope->returns.reserve(32);
      for (; i < end; ++i) scope->returns.push_back(returns[i].second);
    } else if (adapter) {
      std::vector<PNDIS_PACKET> packets;
      packets.reserve(end - i);
      for (; i < end; ++i) packets.push_back(returns[i].second);
      postReturns(adapter, std::move(packets));
    }
    i = end;
  }
  returns.clear();
}

// Drops one hold of a packet whose indication state is known; true when it was the last
// (then the packet goes back to its adapter). A packet not out on indication is reported.
bool dropIndicationHold(IndicationState* st) {
  const int left = st->refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left > 0) return false;
  if (left < 0) {
    st->refs.fetch_add(1, std::memory_order_acq_rel);
    Diag("NdisReturnPackets: a packet that is not out on indication");
    return false;
  }
  return true;
}

// Drops one reference to an indicated packet; the last one adds it to `returns`. `known` is
// the packet's indication state when the caller has looked it up already.
void releasePacket(PNDIS_PACKET packet, Returns* returns, IndicationState* known = nullptr) {
  if (IndicationState* st = known ? known : IndicationOf(packet)) {
    if (!dropIndicationHold(st)) return;
    returns->emplace_back(st->adapter.lock(), packet);
    st->adapter.reset();
    return;
  }
  std::lock_guard<std::mutex> lock(W().packetsMu);
  auto it = W().indicated.find(packet);
  if (it == W().indicated.end()) {
    Diag("NdisReturnPackets: a packet that is not out on indication");
    return;
  }
  if (--it->second.refs > 0) return;
  returns->emplace_back(it->second.adapter.lock(), packet);
  W().indicated.erase(it);
}

// Adds holds to a packet out on indication (the first: the indication's own).
void holdPacket(PNDIS_PACKET packet, IndicationState* st, const std::shared_ptr<Adapter>& adapter, int refs,
                bool first) {
  if (st) {
    if (first) st->adapter = adapter;
    st->refs.fetch_add(refs, std::memory_order_acq_rel);
    return;
  }
  std::lock_guard<std::mutex> lock(W().packetsMu);
  if (first)
    W().indicated[packet] = Wrapper::Indicated{adapter, refs};
  else
    W().indicated[packet].refs += refs;
}

}  // namespace

thread_local DeferredCallScope* tl_deferredCall = nullptr;
thread_local SendCompletionRun* SendCompletionRun::tl_completionRun = nullptr;

void FinishSendCompletions(const std::shared_ptr<Adapter>& adapter, SendCompletionRun& run) {
  run.close();
  if (run.items.empty()) return;
  std::vector<FinishedSend> finished;
  finished.reserve(run.items.size());
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    for (const auto& [p, s] : run.items) completeSendLocked(*adapter, p, s, finished);
  }
  run.items.clear();
  deliverFinished(adapter, finished);
}

void ReturnPacketsToMiniport(const std::shared_ptr<Adapter>& a, const std::vector<PNDIS_PACKET>& packets) {
  if (!a->driver->chars.ReturnPacketHandler) return;
  {
    std::lock_guard<std::mutex> lock(a->mu);
    if (a->state != Adapter::Running) return;
    ++a->returnsRunning;
  }
  for (PNDIS_PACKET packet : packets) a->driver->chars.ReturnPacketHandler(a->context, packet);
  {
    std::lock_guard<std::mutex> lock(a->mu);
    --a->returnsRunning;
  }
  a->returnsDone.notify_all();
}

}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

VOID NdisSend(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, PNDIS_PACKET Packet) {
  if (Status == nullptr) return;
  auto binding = Handles().find<Binding>(NdisBindingHandle, Kind::Binding);
  auto adapter = binding ? binding->adapter.lock() : nullptr;
  if (!adapter || Packet == nullptr) {
    Diag("NdisSend: unknown binding handle or no packet");
    *Status = NDIS_STATUS_FAILURE;
    return;
  }
  *Status = sendBatch(adapter, binding, &Packet, 1, true);
}

VOID NdisSendPackets(NDIS_HANDLE NdisBindingHandle, PPNDIS_PACKET PacketArray, UINT NumberOfPackets) {
  auto binding = Handles().find<Binding>(NdisBindingHandle, Kind::Binding);
  auto adapter = binding ? binding->adapter.lock() : nullptr;
  if (!adapter || PacketArray == nullptr) {
    Diag("NdisSendPackets: unknown binding handle or no packets");
    return;
  }
  sendBatch(adapter, binding, PacketArray, NumberOfPackets, false);
}

VOID NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status) {
  // Inside the adapter's own send or deferred handler on this thread: the run takes it (the
  // handle is the adapter the wrapper is calling).
  if (SendCompletionRun* run = SendCompletionRun::tl_completionRun;
      run && MiniportAdapterHandle != nullptr && run->adapter->handle() == MiniportAdapterHandle) {
    if (run->items.capacity() == 0) run->items.reserve(32);
    run->items.emplace_back(Packet, Status);
    return;
  }
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMSendComplete");
  if (!adapter) return;
  std::vector<FinishedSend> finished;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    completeSendLocked(*adapter, Packet, Status, finished);
  }
  deliverFinished(adapter, finished);
}

VOID NdisMSendResourcesAvailable(NDIS_HANDLE MiniportAdapterHandle) { (void)MiniportAdapterHandle; }

VOID NdisMEthIndicateReceive(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportReceiveContext, PVOID HeaderBuffer,
                             UINT HeaderBufferSize, PVOID LookaheadBuffer, UINT LookaheadBufferSize, UINT PacketSize) {
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMEthIndicateReceive");
  if (!adapter) return;
  for (auto& b : adapter->openBindings()) {
    auto handler = b->protocol->chars.ReceiveHandler;
    if (handler == nullptr) continue;
    UpcallGuard guard(adapter, b);
    if (!guard.ok()) continue;
    handler(b->context, MiniportReceiveContext, HeaderBuffer, HeaderBufferSize, LookaheadBuffer, LookaheadBufferSize,
            PacketSize);
  }
}

VOID NdisMEthIndicateReceiveComplete(NDIS_HANDLE MiniportAdapterHandle) {
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMEthIndicateReceiveComplete");
  if (!adapter) return;
  for (auto& b : adapter->openBindings()) {
    auto handler = b->protocol->chars.ReceiveCompleteHandler;
    if (handler == nullptr) continue;
    UpcallGuard guard(adapter, b);
    if (guard.ok()) handler(b->context);
  }
}

VOID NdisMIndicateReceivePacket(NDIS_HANDLE MiniportAdapterHandle, PPNDIS_PACKET ReceivePackets, UINT NumberOfPackets) {
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMIndicateReceivePacket");
  if (!adapter || ReceivePackets == nullptr) return;
  // The open bindings, on the stack for the usual few.
  constexpr size_t kBindingsOnStack = 4;
  std::shared_ptr<Binding> bindingsOnStack[kBindingsOnStack];
  std::vector<std::shared_ptr<Binding>> bindingsOnHeap;
  const size_t open = adapter->openBindings(bindingsOnStack, kBindingsOnStack);
  if (open > kBindingsOnStack) bindingsOnHeap = adapter->openBindings();
  const std::span<const std::shared_ptr<Binding>> bindings =
      open > kBindingsOnStack ? std::span<const std::shared_ptr<Binding>>(bindingsOnHeap)
                              : std::span<const std::shared_ptr<Binding>>(bindingsOnStack, open);
  bool returnsPackets = adapter->driver->chars.ReturnPacketHandler != nullptr;
  bool lookaheadIndicated = false;
  // Per packet: whether protocols may keep it, its status as indicated, its indication state.
  struct Item {
    PNDIS_PACKET packet;
    NDIS_STATUS status;
    bool keepable;
    bool kept;  // a protocol kept it (its indication state names the adapter)
    IndicationState* state;
  };
  constexpr UINT kOnStack = 16;
  ScratchArray<Item, kOnStack> itemRoom(NumberOfPackets);
  Item* items = itemRoom.data();
  UINT n = 0;
  for (UINT i = 0; i < NumberOfPackets; ++i) {
    PNDIS_PACKET packet = ReceivePackets[i];
    if (packet == nullptr) continue;
    Item& item = items[n++];
    item.packet = packet;
    item.status = NDIS_GET_PACKET_STATUS(packet);
    item.keepable = item.status != NDIS_STATUS_RESOURCES && returnsPackets;
    item.kept = false;
    item.state = item.keepable ? IndicationOf(packet) : nullptr;
    if (!item.keepable) continue;
    // The indication's own hold. A packet of the wrapper's pools that is not out on another
    // indication is this call's alone until a protocol keeps it: its count is set, and the
    // adapter is recorded only once a protocol keeps it (a return after this call ends needs
    // it; this call knows it).
    if (item.state && item.state->refs.load(std::memory_order_relaxed) == 0)
      item.state->refs.store(1, std::memory_order_relaxed);
    else {
      holdPacket(packet, item.state, adapter, 1, true);
      item.kept = item.state != nullptr;  // out twice: counted with interlocked steps
    }
  }
  // Each binding gets the packets in order, under one count of its upcalls.
  std::vector<std::vector<BYTE>> flat;  // the bytes in one piece, for a protocol that takes a lookahead
  for (const auto& b : bindings) {
    const auto& chars = b->protocol->chars;
    UpcallGuard guard(adapter, b);
    if (!guard.ok()) continue;
    for (UINT i = 0; i < n; ++i) {
      const Item& item = items[i];
      if (item.keepable && chars.ReceivePacketHandler) {
        INT refs = chars.ReceivePacketHandler(b->context, item.packet);
        if (refs > 0) {
          holdPacket(item.packet, item.state, adapter, refs, !items[i].kept && item.state != nullptr);
          items[i].kept = true;
        }
      } else if (chars.ReceiveHandler) {
        if (flat.empty()) flat.resize(n);
        std::vector<BYTE>& data = flat[i];
        if (data.empty()) data = flatten(item.packet);
        const UINT size = static_cast<UINT>(data.size());
        UINT header = NDIS_GET_PACKET_HEADER_SIZE(item.packet);
        if (header == 0 && adapter->medium == NdisMedium802_3) header = 14;
        header = std::min(header, size);
        PacketIndication indication{item.packet, &data, header};
        const PacketIndication* outer = tl_packetIndication;
        tl_packetIndication = &indication;
        chars.ReceiveHandler(b->context, const_cast<PacketIndication*>(&indication), data.data(), header,
                             data.data() + header, size - header, size - header);
        tl_packetIndication = outer;
        lookaheadIndicated = true;
      }
    }
  }
  // The indication's own holds go. Packets of the wrapper's pools record the adapter this
  // call holds: those that nobody kept go back to it without looking it up again.
  bool allKnown = true;
  for (UINT i = 0; i < n; ++i)
    if (items[i].keepable && items[i].state == nullptr) allKnown = false;
  std::optional<Returns> returns;  // only for packets whose indication state is not known
  if (!allKnown) returns.emplace();
  ScratchArray<PNDIS_PACKET, kOnStack> backRoom(n);
  PNDIS_PACKET* back = backRoom.data();
  size_t backCount = 0;
  for (UINT i = 0; i < n; ++i) {
    const Item& item = items[i];
    if (item.keepable) {
      NDIS_SET_PACKET_STATUS(item.packet, NDIS_STATUS_PENDING);
      if (!allKnown) {
        releasePacket(item.packet, &*returns, item.state);
        continue;
      }
      if (!item.kept && item.state->refs.load(std::memory_order_relaxed) == 1) {
        // Nobody else holds it: the count goes back to zero without an interlocked step.
        item.state->refs.store(0, std::memory_order_release);
      } else {
        if (!dropIndicationHold(item.state)) continue;
        item.state->adapter.reset();
      }
      back[backCount++] = item.packet;
    } else if (item.status != NDIS_STATUS_RESOURCES) {
      NDIS_SET_PACKET_STATUS(item.packet, NDIS_STATUS_SUCCESS);  // no return handler: it is the miniport's again
    }
  }
  if (backCount) returnToMiniport(adapter, std::span<const PNDIS_PACKET>(back, backCount));
  if (returns) returnAll(*returns);
  if (lookaheadIndicated) {
    for (const auto& b : bindings) {
      auto handler = b->protocol->chars.ReceiveCompleteHandler;
      if (handler == nullptr) continue;
      UpcallGuard guard(adapter, b);
      if (guard.ok()) handler(b->context);
    }
  }
}

VOID NdisReturnPackets(PNDIS_PACKET* PacketsToReturn, UINT NumberOfPackets) {
  if (PacketsToReturn == nullptr) return;
  Returns returns;
  for (UINT i = 0; i < NumberOfPackets; ++i)
    if (PacketsToReturn[i]) releasePacket(PacketsToReturn[i], &returns);
  returnAll(returns);
}

VOID NdisTransferData(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, NDIS_HANDLE MacReceiveContext,
                      UINT ByteOffset, UINT BytesToTransfer, PNDIS_PACKET Packet, PUINT BytesTransferred) {
  if (Status == nullptr) return;
  if (BytesTransferred) *BytesTransferred = 0;
  auto binding = Handles().find<Binding>(NdisBindingHandle, Kind::Binding);
  auto adapter = binding ? binding->adapter.lock() : nullptr;
  if (!adapter || Packet == nullptr) {
    Diag("NdisTransferData: unknown binding handle or no packet");
    *Status = NDIS_STATUS_FAILURE;
    return;
  }
  if (tl_packetIndication != nullptr && MacReceiveContext == tl_packetIndication) {
    const auto& data = *tl_packetIndication->data;
    UINT start = tl_packetIndication->headerSize + ByteOffset;
    UINT available = start < data.size() ? static_cast<UINT>(data.size()) - start : 0;
    UINT n = copyIntoPacket(Packet, data.data() + start, std::min(available, BytesToTransfer));
    if (BytesTransferred) *BytesTransferred = n;
    *Status = NDIS_STATUS_SUCCESS;
    return;
  }
  auto handler = adapter->driver->chars.TransferDataHandler;
  if (handler == nullptr) {
    *Status = NDIS_STATUS_NOT_SUPPORTED;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    adapter->transfers[Packet] = binding;
  }
  UINT transferred = 0;
  NDIS_STATUS status = handler(Packet, &transferred, adapter->context, MacReceiveContext, ByteOffset, BytesToTransfer);
  if (status != NDIS_STATUS_PENDING) {
    std::lock_guard<std::mutex> lock(adapter->mu);
    adapter->transfers.erase(Packet);
  }
  if (BytesTransferred) *BytesTransferred = transferred;
  *Status = status;
}

VOID NdisMTransferDataComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status,
                               UINT BytesTransferred) {
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMTransferDataComplete");
  if (!adapter) return;
  std::shared_ptr<Binding> binding;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    auto it = adapter->transfers.find(Packet);
    if (it == adapter->transfers.end()) {
      Diag("NdisMTransferDataComplete: no transfer pending for the packet");
      return;
    }
    binding = it->second;
    adapter->transfers.erase(it);
  }
  auto handler = binding->protocol->chars.TransferDataCompleteHandler;
  if (handler) handler(binding->context, Packet, Status, BytesTransferred);
}
