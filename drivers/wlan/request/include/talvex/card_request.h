// The radio's device requests: CardRequestOid with its trackers and time-out, the reply
// dispatch, flush and tick, and the CardSequence step records with their pool.
//
// The state lives in CardRequestState, which the card context embeds. The layer reaches the
// transport only through MgmtPort and hands traps to a CardTrapHandler, so it needs neither
// the card context nor the transport to be built or tested.
//
// Locks: RequestLock guards the waiting and expired tracker lists and the tag counter;
// SequenceLock guards the free and active sequence lists. The two are never held together,
// neither is held while a port function, a completion or the trap handler runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plat/ndis.h"
#include "plat/radio_hostif.h"

// Memory tags: the four letters in memory order.
inline constexpr ULONG kTagOidTracker = ULONG('C') | ULONG('A') << 8 | ULONG('o') << 16 | ULONG('i') << 24;  // "CAoi"
inline constexpr ULONG kTagSequence = ULONG('C') | ULONG('W') << 8 | ULONG('a') << 16 | ULONG('d') << 24;    // "CWad"

// A device request fails when the radio has not answered within this many milliseconds of the
// card tick: the tick that takes a tracker's seconds below zero is the fourth after the send,
// so the request ends between 3000 and 4000 ms after it was sent, before the 5000 ms that the
// service waits for an NDIS request.
inline constexpr ULONG kCardRequestTimeoutMs = 4000;
inline constexpr ULONG kCardTickMs = 1000;
// Room of a reply: data longer than max(OidDescSize, this) is an overflow.
inline constexpr ULONG kCardReplyMinCapacity = DOT11_BSS_LIST_ENTRY_MAX;  // 578

// The operations of CardRequestOid (the header's operation byte).
inline constexpr uint8_t kCardGet = MGMT_OP_GET;
inline constexpr uint8_t kCardSet = MGMT_OP_SET;

// Refusal bits of the card (the word CardRequestState::RefusalBits points at).
inline constexpr ULONG kCardRefuseLinkDown = 0x1;  // sends are dropped (not this layer's)
inline constexpr ULONG kCardRefuseGets = 0x2;
inline constexpr ULONG kCardRefuseSets = 0x4;
inline constexpr ULONG kCardRefuseAll = 0x7;

// Kinds of a received message as the dispatch and the trap handler see them.
inline constexpr ULONG kCardMessageReply = 2;
inline constexpr ULONG kCardMessageFailed = 3;  // error reply, malformed message or overflow
inline constexpr ULONG kCardMessageTrap = 4;

// Intrusive list links (a ring with a head that links to itself when empty).
struct CardListLink {
  CardListLink* Next;
  CardListLink* Prev;
};

// What a completion and the trap handler get of a received message. Data points into the
// received message and is valid only during the call; it is null when the message carried no
// data or the status is not success.
struct OidReply {
  uint16_t Trap;    // 1 for a trap
  uint16_t Length;  // data bytes
  uint32_t Oid;
  const uint8_t* Data;
};
static_assert(offsetof(OidReply, Length) == 2 && offsetof(OidReply, Oid) == 4 && offsetof(OidReply, Data) == 8);
static_assert(sizeof(OidReply) == 8 + sizeof(void*));

// Completion of a device request: the final status and, when a reply arrived, its record and
// sizeof(OidReply); after a time-out or a flush: NDIS_STATUS_FAILURE, null and 0.
typedef void (*CardRequestCompletion)(void* context, NDIS_STATUS status, const OidReply* reply, ULONG replySize);

// Receives every trap, and every other message that no request waits for when its device
// OID is DOT11_OID_RADIO_SWITCH; kind is kCardMessage*.
typedef void (*CardTrapHandler)(void* context, const OidReply* reply, ULONG kind);

// The transport as this layer uses it. Every function is called without this layer's locks.
struct MgmtPort {
  void* Context;
  // A kind-1 management buffer for a message of `bytes` bytes (header and data): the
  // message's first byte, with the buffer's handle in *buffer; null when none is free or
  // the message is larger than a management buffer holds.
  uint8_t* (*Allocate)(void* context, ULONG bytes, void** buffer);
  // Gives back a buffer that was not submitted (the layer takes a buffer only once every
  // check has passed, so today it always submits or queues what it took).
  void (*Release)(void* context, void* buffer);
  // True when the management transmit ring has room (HostBusHasRoom(0)).
  bool (*HasRoom)(void* context);
  // Puts the message on the management transmit ring; the transport frees the buffer once
  // the radio has taken it.
  void (*Submit)(void* context, void* buffer, ULONG bytes);
  // Appends the message to the card's list of frames waiting for ring room.
  void (*QueueForRoom)(void* context, void* buffer, ULONG bytes);
};

struct CardRequestState;
struct CardSequence;

// A sequence's step function: re-entered with the status of the last operation and, when it
// was a device request, its reply record.
typedef void (*CardSequenceStep)(CardSequence* seq, NDIS_STATUS status, const OidReply* reply);
// Completion of a sequence: its final status, called once.
typedef void (*CardSequenceCompletion)(void* context, NDIS_STATUS status);

// Phases of a step.
inline constexpr ULONG kCardPhaseIssue = 998;  // issue the step's operation
inline constexpr ULONG kCardPhaseWait = 999;   // the operation was issued; its result is due

// One asynchronous multi-step operation.
struct CardSequence {
  CardListLink Link;
  CardSequenceCompletion Completion;
  void* CompletionContext;
  ULONG Step;   // 0 first
  ULONG Phase;  // kCardPhaseIssue or kCardPhaseWait
  std::atomic<LONG> Depth;
  std::atomic<NDIS_STATUS> Status;  // NDIS_STATUS_PENDING until the sequence ends
  std::atomic<bool> Completed;      // the completion has been called
  NDIS_STATUS Failure;              // the first failure of a step, success while none
  CardRequestState* Requests;
  void* Card;          // CardRequestState::Owner
  ULONG_PTR Spare[2];  // for the step function
  CardSequenceStep Resume;
  ULONG_PTR Result;  // for the step function
};

// The request state of one card.
struct CardRequestState {
  void* Owner;  // the card context, handed to sequences as CardSequence::Card
  MgmtPort Port;
  CardTrapHandler TrapHandler;
  void* TrapContext;
  const ULONG* RefusalBits;  // the card's refusal bits (read atomically)
  ULONG OidDescSize;         // largest request data
  ULONG NumAsyncDesc;        // sequence records

  NPAGED_LOOKASIDE_LIST Trackers;  // tag "CAoi"
  NDIS_SPIN_LOCK RequestLock;      // the two tracker lists and NextTag
  CardListLink Waiting;            // sent or queued, oldest first
  CardListLink Expired;            // failing (time-out or flush)
  uint16_t NextTag;                // sequence tag of the next request; never 0

  NDIS_SPIN_LOCK SequenceLock;  // the two sequence lists
  CardListLink FreeSequences;
  CardListLink ActiveSequences;  // freed while a frame still ran in them
  CardSequence* Sequences;       // NumAsyncDesc records (tag "CWad")
  bool Initialised;
};

struct CardRequestConfig {
  void* Owner;
  MgmtPort Port;
  CardTrapHandler TrapHandler;
  void* TrapContext;
  const ULONG* RefusalBits;
  ULONG OidDescSize;   // 64-4096
  ULONG NumAsyncDesc;  // 8-32
};

// ---- Requests -------------------------------------------------------------------------------

// Sets up the lists, the tracker lookaside and the sequence pool. NDIS_STATUS_RESOURCES when
// the pool cannot be had (nothing is left set up), NDIS_STATUS_INVALID_DATA for a missing
// port function or refusal word.
NDIS_STATUS CardRequestInit(CardRequestState* state, const CardRequestConfig& config);
// Fails every outstanding request with NDIS_STATUS_FAILURE, then frees the pool and the
// lookaside. No sequence may still run. A state never initialised is left alone.
void CardRequestRelease(CardRequestState* state);

// Sends a get (operation kCardGet) or a set (kCardSet) of a device OID. A get may pass no data
// and a length: the message then carries that many zero bytes, the size of the answer
// expected. Returns NDIS_STATUS_PENDING when the message was sent or queued for ring room;
// the completion then runs exactly once (possibly before this returns). Otherwise, without
// calling the completion: NDIS_STATUS_NOT_ACCEPTED (the card refuses the operation, or no
// tracker), NDIS_STATUS_BUFFER_OVERFLOW (data longer than OidDescSize), NDIS_STATUS_INVALID_DATA
// (a set with a length but no data), NDIS_STATUS_RESOURCES (no management buffer).
NDIS_STATUS CardRequestOid(CardRequestState* state, uint8_t operation, uint32_t oid, const void* data, uint16_t length,
                           CardRequestCompletion completion, void* context);

// Dispatches one received management message (the receive path calls it for each, in ring
// order; the caller gives the buffer back afterwards). A reply completes the waiting request
// whose sequence tag and device OID it carries; traps, and unmatched messages of
// DOT11_OID_RADIO_SWITCH, go to the trap handler; anything else is dropped.
void CardRequestReply(CardRequestState* state, const uint8_t* message, size_t length);

// The card tick (every kCardTickMs): counts down the waiting requests and fails those past
// their time with NDIS_STATUS_FAILURE.
void CardRequestTick(CardRequestState* state);
// Fails every waiting request with NDIS_STATUS_FAILURE (stop, reset, destroy).
void CardRequestFlush(CardRequestState* state);

// ---- Sequences ------------------------------------------------------------------------------
//
// A step function follows one pattern:
//
//   void MySequence(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
//     CardSequenceEnter(seq, MySequence);
//     if (status == NDIS_STATUS_SUCCESS && reply && seq->Step == 1) { ...read reply->Data... }
//     while (CardSequenceNext(seq, &status, kMySteps)) {
//       switch (seq->Step) {
//         case 0: status = CardSequenceRequest(seq, kCardSet, DOT11_OID_BSS_TYPE, &type, 4); break;
//         case 1: status = CardSequenceRequest(seq, kCardGet, DOT11_OID_BSSID, nullptr, 6); break;
//         case 2: status = NDIS_STATUS_SUCCESS; break;  // nothing to send: on at once
//       }
//     }
//     CardSequenceLeave(seq);
//   }
//
// A re-entry brings the result of the step in seq->Step (phase kCardPhaseWait); a reply is
// read there, before CardSequenceNext moves on. CardSequenceNext takes the result in *status:
// NDIS_STATUS_PENDING leaves the loop to wait for the re-entry; success moves to the next step;
// anything else is recorded and jumps to the end. It then hands out the next step, already in
// kCardPhaseWait, for the switch to issue, or ends the sequence past its last step (status:
// the failure, or success) and answers false. CardSequenceLeave completes the sequence once,
// from the outermost frame, when it has ended.

// A record from the pool, set up (status pending, step 0, phase issue, depth 0), or null when
// every record is in use. Records of the active list whose frames have all left are taken back
// first.
CardSequence* CardSequenceAllocate(CardRequestState* state, CardSequenceCompletion completion, void* context);
// Puts a record back: on the free list when no frame runs in it, else on the active list.
void CardSequenceFree(CardSequence* seq);
// Ends a sequence: stores the status, frees the record, calls the completion (only the first
// time for one allocation).
void CardSequenceComplete(CardSequence* seq, NDIS_STATUS status);

// Starts a sequence at its first step. Always NDIS_STATUS_PENDING: the completion runs once,
// with NDIS_STATUS_RESOURCES at once when no record is free.
NDIS_STATUS CardSequenceStart(CardRequestState* state, CardSequenceStep step, CardSequenceCompletion completion,
                              void* context);
// Starts a child sequence whose completion re-enters `parent` with its status.
NDIS_STATUS CardSequenceStartChild(CardSequence* parent, CardSequenceStep step);

// The step pattern's three calls (see above); steps are 0 to stepCount - 1.
void CardSequenceEnter(CardSequence* seq, CardSequenceStep resume);
bool CardSequenceNext(CardSequence* seq, NDIS_STATUS* status, ULONG stepCount);
void CardSequenceLeave(CardSequence* seq);

// A device request whose completion re-enters the sequence with the status and the reply.
NDIS_STATUS CardSequenceRequest(CardSequence* seq, uint8_t operation, uint32_t oid, const void* data, uint16_t length);

// Child completions: re-enter the sequence `context` with the status, and with the reply
// record (CardSequenceReplied) or without it (CardSequenceResumed, CardSequenceChildDone).
void CardSequenceReplied(void* context, NDIS_STATUS status, const OidReply* reply, ULONG replySize);
void CardSequenceResumed(void* context, NDIS_STATUS status, const OidReply* reply, ULONG replySize);
void CardSequenceChildDone(void* context, NDIS_STATUS status);

// One device request as a sequence: always NDIS_STATUS_PENDING; the completion gets the
// request's final status once (NDIS_STATUS_RESOURCES when no record is free, the refusal of
// CardRequestOid when it refuses).
NDIS_STATUS CardSingleRequest(CardRequestState* state, uint8_t operation, uint32_t oid, const void* data,
                              uint16_t length, CardSequenceCompletion completion, void* context);
