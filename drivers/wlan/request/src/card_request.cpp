// Device requests: trackers, the reply dispatch, the time-out and the flush.
#include "talvex/card_request.h"

#include <algorithm>
#include <new>

#include "talvex/mgmt_message.h"

namespace {

// One request from CardRequestOid to its reply, its time-out or a flush (tag "CAoi").
struct OidRequestTracker {
  CardListLink Link;  // first, so that a link is the tracker
  // Signed on purpose, as expiry is the step below zero. CardRequestTick counts it down under
  // RequestLock.
  LONG SecondsLeft;
  uint16_t Operation;
  uint16_t Length;
  uint32_t Oid;
  // Never 0 once the request is listed; together with Oid it is what a reply is matched by.
  uint16_t Tag;
  CardRequestCompletion Completion;
  void* Context;
};
// TrackerOf casts a link straight to its tracker, which holds only while Link sits at offset 0.
static_assert(offsetof(OidRequestTracker, Link) == 0);

// Ticks a request may see before the one that fails it.
constexpr LONG kSecondsLeft = LONG(kCardRequestTimeoutMs / kCardTickMs) - 1;

// Lists are circular with the head as sentinel, so an empty one points at itself and no link is
// ever null. The helpers take no lock; callers hold the one that guards the list.
void ListInit(CardListLink* head) { head->Next = head->Prev = head; }
bool ListEmpty(const CardListLink* head) { return head->Next == head; }
// The new link must not be on a list already, since its old neighbours would keep pointing at it.
void ListAppend(CardListLink* head, CardListLink* e) {
  e->Prev = head->Prev;
  e->Next = head;
  head->Prev->Next = e;
  head->Prev = e;
}
// The removed link is left pointing at itself, so it no longer refers to a list it has left.
void ListRemove(CardListLink* e) {
  e->Prev->Next = e->Next;
  e->Next->Prev = e->Prev;
  e->Next = e->Prev = e;
}
// On an empty list this returns the head itself, which is not an element; callers test ListEmpty
// first, under the same lock.
CardListLink* ListPopFront(CardListLink* head) {
  CardListLink* e = head->Next;
  ListRemove(e);
  return e;
}

OidRequestTracker* TrackerOf(CardListLink* link) { return reinterpret_cast<OidRequestTracker*>(link); }

void FreeTracker(CardRequestState* state, OidRequestTracker* t) { NdisFreeToNPagedLookasideList(&state->Trackers, t); }

// Fails the expired requests one by one, the lock dropped around each completion.
void FailExpired(CardRequestState* state) {
  // The lock is dropped because a completion may call CardRequestOid, which takes the same spin
  // lock. The head is read afresh on each round, as the list can change meanwhile.
  NdisAcquireSpinLock(&state->RequestLock);
  while (!ListEmpty(&state->Expired)) {
    OidRequestTracker* t = TrackerOf(ListPopFront(&state->Expired));
    NdisReleaseSpinLock(&state->RequestLock);
    // Copied out so that the tracker is back in the pool before the completion runs and can serve
    // a request made from there.
    const CardRequestCompletion completion = t->Completion;
    void* context = t->Context;
    FreeTracker(state, t);
    // No message stands behind this failure, so completions must cope with a null reply.
    if (completion) completion(context, NDIS_STATUS_FAILURE, nullptr, 0);
    NdisAcquireSpinLock(&state->RequestLock);
  }
  NdisReleaseSpinLock(&state->RequestLock);
}

// CardRequestOid calls through the port without null tests, so an incomplete one is turned away at
// the start. Context is not checked and may be null.
bool PortComplete(const MgmtPort& port) {
  return port.Allocate && port.Release && port.HasRoom && port.Submit && port.QueueForRoom;
}

}  // namespace

NDIS_STATUS CardRequestInit(CardRequestState* state, const CardRequestConfig& config) {
  if (state == nullptr) return NDIS_STATUS_INVALID_DATA;
  // Cleared first and set last, so that after a failed start CardRequestRelease returns without
  // touching anything.
  state->Initialised = false;
  if (config.RefusalBits == nullptr || !PortComplete(config.Port)) return NDIS_STATUS_INVALID_DATA;
  state->Owner = config.Owner;
  state->Port = config.Port;
  state->TrapHandler = config.TrapHandler;
  state->TrapContext = config.TrapContext;
  state->RefusalBits = config.RefusalBits;
  state->OidDescSize = config.OidDescSize;
  state->NumAsyncDesc = config.NumAsyncDesc;
  // Tags begin at 1 because CardRequestReply takes 0 to mean that no request is being answered.
  state->NextTag = 1;

  PVOID block = nullptr;
  const ULONG bytes = config.NumAsyncDesc * ULONG(sizeof(CardSequence));
  // Done before the locks and the lookaside list exist, so this early return has nothing to undo.
  if (NdisAllocateMemoryWithTag(&block, bytes, kTagSequence) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
  state->Sequences = static_cast<CardSequence*>(block);

  NdisAllocateSpinLock(&state->RequestLock);
  NdisAllocateSpinLock(&state->SequenceLock);
  ListInit(&state->Waiting);
  ListInit(&state->Expired);
  ListInit(&state->FreeSequences);
  ListInit(&state->ActiveSequences);
  NdisInitializeNPagedLookasideList(&state->Trackers, nullptr, nullptr, 0, sizeof(OidRequestTracker), kTagOidTracker,
                                    0);
  for (ULONG i = 0; i < config.NumAsyncDesc; ++i) {
    // The block is raw memory, so each sequence is constructed in place; CardRequestRelease runs
    // the matching destructors by hand.
    CardSequence* seq = new (&state->Sequences[i]) CardSequence{};
    seq->Requests = state;
    ListAppend(&state->FreeSequences, &seq->Link);
  }
  state->Initialised = true;
  return NDIS_STATUS_SUCCESS;
}

void CardRequestRelease(CardRequestState* state) {
  if (state == nullptr || !state->Initialised) return;
  // Has to come first: it fails the waiting requests, which needs the locks, the trackers and the
  // sequences still in place.
  CardRequestFlush(state);
  for (ULONG i = 0; i < state->NumAsyncDesc; ++i) state->Sequences[i].~CardSequence();
  NdisFreeMemory(state->Sequences, state->NumAsyncDesc * ULONG(sizeof(CardSequence)), 0);
  state->Sequences = nullptr;
  NdisDeleteNPagedLookasideList(&state->Trackers);
  NdisFreeSpinLock(&state->RequestLock);
  NdisFreeSpinLock(&state->SequenceLock);
  state->Initialised = false;
}

// NDIS_STATUS_PENDING means the completion will deliver the result, possibly before this returns.
// With any other status the completion is not called and the caller handles the error itself.
NDIS_STATUS CardRequestOid(CardRequestState* state, uint8_t operation, uint32_t oid, const void* data, uint16_t length,
                           CardRequestCompletion completion, void* context) {
  if (operation != kCardGet && operation != kCardSet) return NDIS_STATUS_NOT_ACCEPTED;
  const ULONG refusal = __atomic_load_n(state->RefusalBits, __ATOMIC_ACQUIRE);
  if (refusal & (operation == kCardGet ? kCardRefuseGets : kCardRefuseSets)) return NDIS_STATUS_NOT_ACCEPTED;

  auto* t = static_cast<OidRequestTracker*>(NdisAllocateFromNPagedLookasideList(&state->Trackers));
  if (t == nullptr) return NDIS_STATUS_NOT_ACCEPTED;
  const ULONG capacity = state->OidDescSize;
  // Only a length that comes with data is refused; without data it is cut to the capacity. With an
  // OidDescSize of 1024, a get of 2048 bytes and null data asks for 1024.
  if (data && length > capacity) {
    FreeTracker(state, t);
    return NDIS_STATUS_BUFFER_OVERFLOW;
  }
  const uint16_t n = uint16_t(std::min<ULONG>(length, capacity));
  // A set of length 0 needs no data and passes.
  if (operation == kCardSet && n > 0 && data == nullptr) {
    FreeTracker(state, t);
    return NDIS_STATUS_INVALID_DATA;
  }
  t->Operation = operation;
  t->Length = n;
  t->Oid = oid;
  t->Completion = completion;
  t->Context = context;

  const MgmtPort& port = state->Port;
  const ULONG bytes = ULONG(sizeof(MgmtHeader)) + n;
  void* buffer = nullptr;
  // Obtained before the tracker is listed, so a failure can free the tracker without unlinking it.
  uint8_t* message = port.Allocate(port.Context, bytes, &buffer);
  if (message == nullptr) {
    FreeTracker(state, t);
    return NDIS_STATUS_RESOURCES;
  }

  // From here on the tracker belongs to the lists: a tick or a flush may end it at any time.
  NdisAcquireSpinLock(&state->RequestLock);
  const uint16_t tag = state->NextTag;
  // Wraps past 0, so 0xFFFE is followed by 0xFFFF and then by 1.
  state->NextTag = uint16_t(tag == 0xFFFF ? 1 : tag + 1);
  t->Tag = tag;
  t->SecondsLeft = kSecondsLeft;
  // Listed before the message is sent, or a quick reply would find no tracker. Time spent queued
  // for room therefore counts towards the time-out.
  ListAppend(&state->Waiting, &t->Link);
  NdisReleaseSpinLock(&state->RequestLock);

  // Uses the local tag and n, since the tracker may already be freed.
  MgmtBuildMessage(operation, oid, tag, data, n, message);
  if (port.HasRoom(port.Context))
    port.Submit(port.Context, buffer, bytes);
  else
    port.QueueForRoom(port.Context, buffer, bytes);
  return NDIS_STATUS_PENDING;
}

void CardRequestReply(CardRequestState* state, const uint8_t* message, size_t length) {
  const ULONG capacity = std::max<ULONG>(state->OidDescSize, kCardReplyMinCapacity);
  const MgmtReply r = MgmtParseMessage(message, length, capacity);

  // Lives on this stack, so a completion or trap handler must copy what it wants to keep.
  OidReply reply{};
  reply.Trap = r.Trap ? 1 : 0;
  reply.Oid = r.Oid;
  // A failed message keeps the length it states when that lies within what arrived, never
  // its data.
  const bool lengthFits = length >= sizeof(MgmtHeader) && r.Length <= length - sizeof(MgmtHeader) && r.Length <= 0xFFFF;
  // The header test in lengthFits comes first because the subtraction would wrap on a shorter
  // message. If 20 bytes follow the header, a stated 16 is kept and a stated 24 becomes 0.
  reply.Length = lengthFits ? uint16_t(r.Length) : 0;
  reply.Data = r.Status == NDIS_STATUS_SUCCESS ? r.Data : nullptr;
  const ULONG kind = r.Status != NDIS_STATUS_SUCCESS ? kCardMessageFailed
                     : r.Trap                        ? kCardMessageTrap
                                                     : kCardMessageReply;

  if (kind != kCardMessageTrap && r.Tag != 0) {
    OidRequestTracker* found = nullptr;
    NdisAcquireSpinLock(&state->RequestLock);
    for (CardListLink* l = state->Waiting.Next; l != &state->Waiting; l = l->Next) {
      OidRequestTracker* t = TrackerOf(l);
      // Tags come round again after 65535 requests, so the OID must agree as well.
      if (t->Tag == r.Tag && t->Oid == r.Oid) {
        // Whoever unlinks the tracker under the lock owns it, which is why reply, tick and flush
        // cannot complete the same request twice.
        ListRemove(l);
        found = t;
        break;
      }
    }
    NdisReleaseSpinLock(&state->RequestLock);
    if (found) {
      const CardRequestCompletion completion = found->Completion;
      void* context = found->Context;
      FreeTracker(state, found);
      if (completion) completion(context, r.Status, &reply, ULONG(sizeof reply));
      return;
    }
  }
  // Reached by messages that matched no request. A late reply is dropped here, except that
  // DOT11_OID_RADIO_SWITCH goes to the trap handler even when it is not a trap.
  if ((r.Trap || r.Oid == DOT11_OID_RADIO_SWITCH) && state->TrapHandler)
    state->TrapHandler(state->TrapContext, &reply, kind);
}

void CardRequestTick(CardRequestState* state) {
  NdisAcquireSpinLock(&state->RequestLock);
  for (CardListLink* l = state->Waiting.Next; l != &state->Waiting;) {
    // Saved now, because moving the link to Expired rewrites its Next.
    CardListLink* next = l->Next;
    OidRequestTracker* t = TrackerOf(l);
    // A count that starts at 9 reaches 0 on the ninth tick and fails the request on the tenth. The
    // first tick may come right after the request, so the wait can be almost one tick shorter.
    if (--t->SecondsLeft < 0) {
      ListRemove(l);
      ListAppend(&state->Expired, l);
    }
    l = next;
  }
  NdisReleaseSpinLock(&state->RequestLock);
  FailExpired(state);
}

void CardRequestFlush(CardRequestState* state) {
  NdisAcquireSpinLock(&state->RequestLock);
  while (!ListEmpty(&state->Waiting)) ListAppend(&state->Expired, ListPopFront(&state->Waiting));
  NdisReleaseSpinLock(&state->RequestLock);
  FailExpired(state);
}

// ---- Sequences ----------------------------------------------------------------------------------

namespace {

CardSequence* SequenceOf(CardListLink* link) { return reinterpret_cast<CardSequence*>(link); }

}  // namespace

// A sequence in use is on no list. ActiveSequences holds those that finished while a step function
// was still running on them, and this sweep reclaims them once their Depth is 0.
CardSequence* CardSequenceAllocate(CardRequestState* state, CardSequenceCompletion completion, void* context) {
  NdisAcquireSpinLock(&state->SequenceLock);
  for (CardListLink* l = state->ActiveSequences.Next; l != &state->ActiveSequences;) {
    CardListLink* next = l->Next;
    if (SequenceOf(l)->Depth.load() == 0) {
      ListRemove(l);
      ListAppend(&state->FreeSequences, l);
    }
    l = next;
  }
  CardSequence* seq = ListEmpty(&state->FreeSequences) ? nullptr : SequenceOf(ListPopFront(&state->FreeSequences));
  NdisReleaseSpinLock(&state->SequenceLock);
  if (seq == nullptr) return nullptr;

  seq->Completion = completion;
  seq->CompletionContext = context;
  seq->Step = 0;
  seq->Phase = kCardPhaseIssue;
  seq->Depth.store(0);
  // Pending marks a sequence as still running; CardSequenceNext and CardSequenceLeave both test
  // for it.
  seq->Status.store(NDIS_STATUS_PENDING);
  seq->Completed.store(false);
  seq->Failure = NDIS_STATUS_SUCCESS;
  seq->Card = state->Owner;
  seq->Spare[0] = seq->Spare[1] = 0;
  seq->Resume = nullptr;
  seq->Result = 0;
  return seq;
}

void CardSequenceFree(CardSequence* seq) {
  CardRequestState* state = seq->Requests;
  NdisAcquireSpinLock(&state->SequenceLock);
  // With a frame still open the sequence must not be handed out again, or that frame would work on
  // its successor's state.
  ListAppend(seq->Depth.load() == 0 ? &state->FreeSequences : &state->ActiveSequences, &seq->Link);
  NdisReleaseSpinLock(&state->SequenceLock);
}

void CardSequenceComplete(CardSequence* seq, NDIS_STATUS status) {
  // The first caller wins. A step that completes its sequence itself is followed by the outermost
  // CardSequenceLeave, which then ends here.
  if (seq->Completed.exchange(true)) return;
  seq->Status.store(status);
  // Read before the free, after which a new owner may overwrite both fields.
  const CardSequenceCompletion completion = seq->Completion;
  void* context = seq->CompletionContext;
  CardSequenceFree(seq);
  if (completion) completion(context, status);
}

NDIS_STATUS CardSequenceStart(CardRequestState* state, CardSequenceStep step, CardSequenceCompletion completion,
                              void* context) {
  CardSequence* seq = CardSequenceAllocate(state, completion, context);
  if (seq == nullptr) {
    if (completion) completion(context, NDIS_STATUS_RESOURCES);
    return NDIS_STATUS_PENDING;
  }
  // The opening status only has to differ from pending: in the issue phase CardSequenceNext does
  // not otherwise look at it.
  step(seq, NDIS_STATUS_SUCCESS, nullptr);
  return NDIS_STATUS_PENDING;
}

// The parent waits for the child as for a request. It must have called CardSequenceEnter first,
// because CardSequenceChildDone calls its Resume untested.
NDIS_STATUS CardSequenceStartChild(CardSequence* parent, CardSequenceStep step) {
  return CardSequenceStart(parent->Requests, step, CardSequenceChildDone, parent);
}

// Pair with CardSequenceLeave. Depth counts nested frames, which arise when a reply arrives while
// the step function is still inside the request call.
void CardSequenceEnter(CardSequence* seq, CardSequenceStep resume) {
  seq->Resume = resume;
  seq->Depth.fetch_add(1);
}

// With stepCount 2, the first call returns true for step 0 and the pending request then ends the
// loop. Re-entry with success moves to step 1 and returns true again; the next success makes Step
// 2, stores the final status and returns false.
bool CardSequenceNext(CardSequence* seq, NDIS_STATUS* status, ULONG stepCount) {
  if (*status == NDIS_STATUS_PENDING) return false;             // wait for the re-entry
  if (seq->Status.load() != NDIS_STATUS_PENDING) return false;  // ended in an inner frame
  if (seq->Phase == kCardPhaseWait) {
    if (*status == NDIS_STATUS_SUCCESS) {
      ++seq->Step;
    } else {
      // Skips the remaining steps and keeps the error as the result. A request refused on the spot
      // takes this path too, on the loop's next pass.
      seq->Failure = *status;
      seq->Step = stepCount;
    }
    seq->Phase = kCardPhaseIssue;
  }
  if (seq->Step >= stepCount) {
    seq->Status.store(seq->Failure);
    return false;
  }
  // Set before the caller issues the step, since the reply may re-enter before the request call
  // returns.
  seq->Phase = kCardPhaseWait;
  return true;
}

void CardSequenceLeave(CardSequence* seq) {
  // fetch_sub gives the old value, so only the outermost frame goes on: leaving from depth 2
  // returns here, leaving from depth 1 completes the sequence if it has ended.
  if (seq->Depth.fetch_sub(1) != 1) return;
  const NDIS_STATUS status = seq->Status.load();
  if (status != NDIS_STATUS_PENDING) CardSequenceComplete(seq, status);
}

NDIS_STATUS CardSequenceRequest(CardSequence* seq, uint8_t operation, uint32_t oid, const void* data, uint16_t length) {
  return CardRequestOid(seq->Requests, operation, oid, data, length, CardSequenceReplied, seq);
}

void CardSequenceReplied(void* context, NDIS_STATUS status, const OidReply* reply, ULONG) {
  auto* seq = static_cast<CardSequence*>(context);
  seq->Resume(seq, status, reply);
}

// For steps that need the status alone; the reply is withheld from them.
void CardSequenceResumed(void* context, NDIS_STATUS status, const OidReply*, ULONG) {
  auto* seq = static_cast<CardSequence*>(context);
  seq->Resume(seq, status, nullptr);
}

void CardSequenceChildDone(void* context, NDIS_STATUS status) {
  auto* seq = static_cast<CardSequence*>(context);
  seq->Resume(seq, status, nullptr);
}

namespace {

// The one step of CardSingleRequest: the request's data in Spare[0], operation and length in
// Spare[1], the OID in Result (read only while the step is issued, inside the start).
void SingleRequestStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, SingleRequestStep);
  // One step, so the second pass, on the reply or on an immediate error, ends the sequence without
  // reading Spare again.
  while (CardSequenceNext(seq, &status, 1)) {
    const auto* data = reinterpret_cast<const void*>(seq->Spare[0]);
    status = CardSequenceRequest(seq, uint8_t(seq->Spare[1] >> 16), uint32_t(seq->Result), data,
                                 uint16_t(seq->Spare[1] & 0xFFFF));
  }
  CardSequenceLeave(seq);
}

}  // namespace

NDIS_STATUS CardSingleRequest(CardRequestState* state, uint8_t operation, uint32_t oid, const void* data,
                              uint16_t length, CardSequenceCompletion completion, void* context) {
  CardSequence* seq = CardSequenceAllocate(state, completion, context);
  if (seq == nullptr) {
    if (completion) completion(context, NDIS_STATUS_RESOURCES);
    return NDIS_STATUS_PENDING;
  }
  // Filled after the allocation, which clears these fields, and before the step reads them.
  seq->Spare[0] = reinterpret_cast<ULONG_PTR>(data);
  // Operation 1 with length 6 packs to 0x10006; the step gets 1 back by the shift and 6 by the
  // mask.
  seq->Spare[1] = ULONG_PTR(operation) << 16 | length;
  seq->Result = oid;
  SingleRequestStep(seq, NDIS_STATUS_SUCCESS, nullptr);
  return NDIS_STATUS_PENDING;
}
