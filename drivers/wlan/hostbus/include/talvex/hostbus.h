// The radio's host-bus transport: the card's registers and its window onto radio memory, the
// interrupt, and the control block in shared memory with its six rings of buffer
// descriptors. The transport carries opaque frames (queue "data") and opaque management
// messages (queue "management") between the card layer and the radio, runs the power-save
// handshake, downloads the firmware image, and reports to the card layer through the
// callbacks of HostBusOps. It knows nothing of 802.11 or of management messages.
//
// The card layer owns the transport: HostBusCreate at card creation, then HostBusPowerUp,
// HostBusDownloadFirmware, HostBusStart; ring traffic while running; HostBusStop (it may be
// started again); HostBusDestroy with the card. The card is an opaque pointer here.
//
// Locks, in the order they are taken: the ring-processing lock, the transport lock, the
// buffer-list lock. The card's callbacks run with no lock held, except that the receive
// callback runs under the ring-processing lock (so chains reach the card in ring order).
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/ndis.h"
#include "plat/radio_hostif.h"
#include "talvex/card_parameters.h"
#include "talvex/registry_table.h"

struct HostBusTransport;
struct FrameDescriptor;

// Allocation tags of the transport.
constexpr ULONG kTagHostBus = TalvexTag("LMbu");
constexpr ULONG kTagFrameDescriptor = TalvexTag("LMfd");
constexpr ULONG kTagMgmtBuffer = TalvexTag("LMme");
constexpr ULONG kTagFirmwareFile = TalvexTag("CAfw");

// Transport state bits.
constexpr ULONG HOSTBUS_STATE_INTERRUPT = 0x1;      // interrupt registered
constexpr ULONG HOSTBUS_STATE_MAP_REGISTERS = 0x2;  // map registers held
constexpr ULONG HOSTBUS_STATE_OPENED = 0x4;         // opened by the card
constexpr ULONG HOSTBUS_STATE_RUNNING = 0x8;
constexpr ULONG HOSTBUS_STATE_FIRMWARE = 0x10;  // firmware written
constexpr ULONG HOSTBUS_STATE_READY = 0x20;     // the radio reported ready

// Queue kinds of a frame record.
constexpr uint8_t HOSTBUS_QUEUE_MGMT = 0;
constexpr uint8_t HOSTBUS_QUEUE_DATA = 1;

// Rings named by HostBusHasRoom.
constexpr ULONG HOSTBUS_ROOM_MGMT = 0;  // ring 5
constexpr ULONG HOSTBUS_ROOM_DATA = 1;  // ring 1

// Event codes for the card's event callback.
constexpr ULONG HOSTBUS_EVENT_RING_ROOM = 6;      // a transmit ring that was full has room again
constexpr ULONG HOSTBUS_EVENT_FRAMES = 7;         // frames available again
constexpr ULONG HOSTBUS_EVENT_WOKE_UP = 8;        // the radio woke up
constexpr ULONG HOSTBUS_EVENT_SLEEP_REQUEST = 9;  // the radio asks to sleep
constexpr ULONG HOSTBUS_EVENT_SLEEP_QUEUED = 11;  // sleep permission queued

// Modes of HostBusMemoryAccess.
constexpr ULONG HOSTBUS_ACCESS_DEFERRED = 0;  // at the next interrupt work
constexpr ULONG HOSTBUS_ACCESS_WAKE = 1;      // wake the radio; the wake-up interrupt does it
constexpr ULONG HOSTBUS_ACCESS_NOW = 2;       // hold the radio awake and copy at once

// Receive reserve: frames kept for the receive rings (8 data + 4 management + 4 spare).
constexpr ULONG HOSTBUS_RECEIVE_RESERVE = 8 + 4 + 4;

// Query answers: the sizes of the data rings.
constexpr ULONG HOSTBUS_TRANSMIT_CAPACITY = 32;
constexpr ULONG HOSTBUS_RECEIVE_CAPACITY = 8;

// The card layer's part of a frame: filled by the card for a transmit, by the transport for
// a receive. A record of a data frame lies inside its FrameDescriptor; a record of a
// management message names its MgmtBuffer.
struct FrameRecord {
  FrameRecord* Next;   // the chain of received records
  uint8_t Queue;       // HOSTBUS_QUEUE_DATA or HOSTBUS_QUEUE_MGMT
  uint8_t KeepBuffer;  // the ring remembers the buffer until the radio is done with it
  uint16_t Length;     // bytes at Data
  void* Owner;         // the card's (an NDIS packet, a request); frames with an owner are
  void* OwnerContext;  //   handed to the card's free-frame callback when freed
  uint8_t* Data;
  void* Buffer;  // the FrameDescriptor or MgmtBuffer the data lies in
};

// Frame state bits.
constexpr ULONG FRAME_STATE_FREE = 0x1;
constexpr ULONG FRAME_STATE_IN_USE = 0x2;

// One frame: a buffer in shared memory that the radio reads or fills, and its record.
struct FrameDescriptor {
  FrameDescriptor* Flink;
  FrameDescriptor* Blink;
  ULONG State;
  // The shared-memory buffer as allocated.
  uint8_t* Virtual;
  NDIS_PHYSICAL_ADDRESS Physical;
  ULONG Size;
  // Its start aligned to the transport alignment.
  uint8_t* AlignedVirtual;
  ULONG AlignedPhysical;
  ULONG AlignedSize;  // bytes from the aligned start to the end of the buffer
  FrameRecord Record;
};

// A management buffer: a 20-byte header, then the message. Kind 0 comes from the heap (a
// message over 1004 bytes) or from a lookaside list of 1024-byte blocks; kind 1 is a slot of
// the transport's shared block, which the radio can read, with room for MsgSize bytes. The
// links are slot numbers + 1 inside the shared block (0: none), so the header is the same
// size on every host.
constexpr ULONG MGMT_BUFFER_HEAP = 0;
constexpr ULONG MGMT_BUFFER_SHARED = 1;
struct MgmtBuffer {
  ULONG Tag;  // kTagMgmtBuffer
  ULONG Kind;
  ULONG Link[2];
  ULONG Size;  // bytes of message room after the header
};
static_assert(sizeof(MgmtBuffer) == 20);
static_assert(offsetof(MgmtBuffer, Kind) == 4);
static_assert(offsetof(MgmtBuffer, Size) == 16);
inline uint8_t* MgmtBufferMessage(MgmtBuffer* buffer) {
  return reinterpret_cast<uint8_t*>(buffer) + sizeof(MgmtBuffer);
}
// Heap buffers up to this size come from the lookaside list of 1024-byte blocks.
constexpr ULONG MGMT_HEAP_LOOKASIDE_LIMIT = 1024 - sizeof(MgmtBuffer);

// Sizes the card gives the transport.
struct HostBusSizes {
  ULONG HeadRoom;
  ULONG MaximumFrame;  // 1514
  ULONG Trailer;
  ULONG DataOffset;
};

// The transport's 24 counters, copied in this order into the card's counter block.
struct HostBusCounters {
  ULONG Interrupts;          // ISR runs
  ULONG SpuriousInterrupts;  // identity 0x10000000
  ULONG CardGone;            // registers read all ones
  ULONG AsleepInterrupts;    // interrupts while asleep or removed
  ULONG RejectedInterrupts;  // an identity not expected after ready
  ULONG DeferredCalls;       // HostBusHandleInterrupt runs
  ULONG MgmtSent;            // ring 5 entries finished by the radio
  ULONG DataSent;            // ring 1 entries finished by the radio
  ULONG MgmtReceived;        // ring 4 entries taken
  ULONG DataReceived;        // ring 0 entries taken
  ULONG WakeDoorbells;       // 0x8 rung for work while asleep
  ULONG OwedDoorbells;       // owed doorbells written after a wake-up
  ULONG EnableWhileAsleep;   // enable asked while asleep (0x4000 written)
  ULONG DisableWhileAsleep;  // disable asked while asleep
  ULONG SleepPermissions;    // 0x10 owed by the power event
  ULONG SleepRequests;       // identity 0x10 seen
  ULONG WakeUps;             // woke-up interrupts
  ULONG StartTimeouts;       // no ready within the start time
  ULONG Resets;              // HostBusReset runs
  ULONG Checks;              // HostBusCheck runs
  ULONG FramesExhausted;     // transmit frame refused (none free or reserve low)
  ULONG BadRingEntries;      // a length or index from the radio outside its buffer or ring
  ULONG MemoryAccesses;      // HostBusMemoryAccess calls
  ULONG RingFull;            // a submit refused for lack of room
};
static_assert(sizeof(HostBusCounters) == 24 * sizeof(ULONG));

// Completion of an operation that returned NDIS_STATUS_PENDING.
typedef void (*HostBusCompletion)(void* context, NDIS_STATUS status);

// The operations table, kept inside the card context. The card fills its three callbacks
// (FreeFrame, Receive, Event); HostBusFillOps fills the rest.
struct HostBusOps {
  HostBusTransport* Transport;
  void* Card;
  NDIS_STATUS (*DisableInterrupts)(HostBusTransport* transport);
  NDIS_STATUS (*EnableInterrupts)(HostBusTransport* transport);
  NDIS_STATUS (*Isr)(HostBusTransport* transport);  // the interrupt-service test
  void (*HandleInterrupt)(HostBusTransport* transport);
  NDIS_STATUS (*Check)(HostBusTransport* transport);
  BOOLEAN (*SoftReset)(HostBusTransport* transport);  // the registry value SoftReset is 1
  BOOLEAN (*HasRoom)(HostBusTransport* transport, ULONG ring);
  NDIS_STATUS (*Submit)(HostBusTransport* transport, FrameRecord* record);
  ULONG (*Identity)(HostBusTransport* transport);  // PCI vendor (low 16 bits) and device
  // The card's callbacks.
  void (*FreeFrame)(void* card, FrameRecord* frame);
  void (*Receive)(void* card, FrameRecord* first, FrameRecord* last);
  BOOLEAN (*ReceiveReserveLow)(HostBusTransport* transport);
  void (*PowerEvent)(HostBusTransport* transport);  // owes the sleep doorbell
  void (*Event)(void* card, ULONG code);
};

// The interrupt-service test's answers besides NDIS_STATUS_FAILURE.
constexpr NDIS_STATUS HOSTBUS_ISR_NOT_MINE = NDIS_STATUS_NOT_RECOGNIZED;
constexpr NDIS_STATUS HOSTBUS_ISR_MINE = NDIS_STATUS_SUCCESS;

// ---- Life --------------------------------------------------------------------------------

// Creates the transport of a card: reads the PCI parameters from the adapter's
// configuration, allocates the map registers, the control block, NbrFrames frames (at least
// MinNbrFrames), NbrMsgs management slots (at least MinNbrMsgs), then takes the card's
// resources (register block, interrupt). Failures are written to the NDIS error log and undo
// everything; *out is NULL then.
NDIS_STATUS HostBusCreate(HostBusTransport** out, void* card, NDIS_HANDLE adapterHandle,
                          NDIS_HANDLE configurationContext, const HostBusSizes& sizes, ULONG nbrFrames,
                          ULONG minNbrFrames, ULONG nbrMsgs, ULONG minNbrMsgs, ULONG msgSize);
// Gives back everything the transport holds and frees it.
void HostBusDestroy(HostBusTransport* transport);
// Writes the transport's operations into the card's table (and Transport, Card) and keeps a
// pointer to it; the card's three callbacks are left as they are.
void HostBusFillOps(HostBusTransport* transport, HostBusOps* ops);
// Marks the transport opened by the card.
void HostBusOpen(HostBusTransport* transport);

// Once per power-up: PCI configuration and a reset; calls completion with the result and
// returns NDIS_STATUS_PENDING.
NDIS_STATUS HostBusPowerUp(HostBusTransport* transport, HostBusCompletion completion, void* context);
// Writes a firmware image to the radio record by record, waiting for each acknowledge. The
// image is checked whole first; an image that fails the check (4 bytes or fewer among them)
// is refused before anything is written. NDIS_STATUS_SUCCESS or NDIS_STATUS_FAILURE.
NDIS_STATUS HostBusDownloadFirmware(HostBusTransport* transport, const uint8_t* image, ULONG length);
// Starts the radio on the control block; completion gets success with the ready interrupt or
// NDIS_STATUS_FAILURE when 1200 ms pass without it. Returns NDIS_STATUS_PENDING.
NDIS_STATUS HostBusStart(HostBusTransport* transport, HostBusCompletion completion, void* context);
// Stops a running transport: reset and drain every ring; a pending start completes with
// NDIS_STATUS_FAILURE. Completion gets success; returns NDIS_STATUS_PENDING.
NDIS_STATUS HostBusStop(HostBusTransport* transport, HostBusCompletion completion, void* context);
// The card's close: clears the opened bit and stops when running.
NDIS_STATUS HostBusClose(HostBusTransport* transport, HostBusCompletion completion, void* context);
// Surprise removal: the ISR and HostBusCheck leave the card alone from now on.
void HostBusSetRemoved(HostBusTransport* transport);
// Resets the radio (abort doorbell, reset pulse), then quiets its interrupts.
void HostBusReset(HostBusTransport* transport, BOOLEAN sleep);

// ---- Rings -------------------------------------------------------------------------------

// A transmit frame for length bytes (at most the maximum frame): its record with Data at the
// frame's head room, Queue data and KeepBuffer set. NULL when none is free or the receive
// reserve is low.
FrameRecord* HostBusGetTransmitFrame(HostBusTransport* transport, ULONG length);
// Up to max transmit frames as HostBusGetTransmitFrame gives them, taken in one hold of the
// transport's locks: how many were put in out.
ULONG HostBusGetTransmitFrames(HostBusTransport* transport, ULONG length, FrameRecord** out, ULONG max);
// Gives a frame back: one with an owner goes to the card's free-frame callback; otherwise it
// returns to the free list and the receive rings are refilled.
void HostBusFreeFrame(HostBusTransport* transport, FrameRecord* record);
// Gives count frames back as HostBusFreeFrame does, those without an owner in one hold of the
// transport's locks (one refill of the receive rings for them all).
void HostBusFreeFrames(HostBusTransport* transport, FrameRecord* const* records, ULONG count);
// A management buffer with room for size message bytes: kind 1 from the shared block
// (size at most MsgSize), kind 0 from the heap. NULL when none can be had.
MgmtBuffer* HostBusAllocMgmtBuffer(HostBusTransport* transport, ULONG kind, ULONG size);
void HostBusFreeMgmtBuffer(HostBusTransport* transport, MgmtBuffer* buffer);
// Fills a record that submits length bytes of a kind-1 management buffer on ring 5.
void HostBusMgmtRecord(MgmtBuffer* buffer, ULONG length, FrameRecord* record);
// Whether ring 5 (HOSTBUS_ROOM_MGMT) or ring 1 (HOSTBUS_ROOM_DATA) can take one more entry;
// also stored as the ring's room flag.
BOOLEAN HostBusHasRoom(HostBusTransport* transport, ULONG ring);
// Puts a record on its ring: data on ring 1, management on ring 5. NDIS_STATUS_RESOURCES
// when the ring is full; NDIS_STATUS_FAILURE when the record's data does not lie inside a
// buffer the radio can reach, or the transport is not running.
NDIS_STATUS HostBusSubmit(HostBusTransport* transport, FrameRecord* record);
// HostBusSubmit without the doorbell: a caller that puts several frames in a row rings once
// for all of them with HostBusRingHeld, before it does anything else.
NDIS_STATUS HostBusSubmitHeld(HostBusTransport* transport, FrameRecord* record);
// Puts data frames on ring 1 in order, in one hold of the transport's lock, as long as the ring
// has room, without the doorbell (as HostBusSubmitHeld): how many went. *status is the status
// of the first frame that did not go (as HostBusSubmit's; room is stored as HostBusHasRoom
// stores it).
ULONG HostBusSubmitHeldFrames(HostBusTransport* transport, FrameRecord* const* records, ULONG count,
                              NDIS_STATUS* status);
// Rings the doorbell that HostBusSubmitHeld held, if any.
void HostBusRingHeld(HostBusTransport* transport);
// Whether the frames left would eat into the receive reserve.
BOOLEAN HostBusReceiveReserveLow(HostBusTransport* transport);
// Takes back the data frames the radio finished sending (ring 1) without waiting for the
// interrupt work, so a sender that ran out of frames can go on: how many. Frames with an owner
// go to the card's free-frame callback. Receive rings and events are left to the interrupt
// work. Takes only the transport's lock (not the ring pass's), so it may be called from a
// receive indication.
ULONG HostBusReclaimTransmitted(HostBusTransport* transport);
// Takes what the radio finished on every ring and hands received records to the card.
void HostBusProcessRings(HostBusTransport* transport);

// ---- Interrupts --------------------------------------------------------------------------

// The interrupt-service test: HOSTBUS_ISR_MINE, HOSTBUS_ISR_NOT_MINE, or NDIS_STATUS_FAILURE
// for an identity that a ready radio should not raise (the card marks itself hung).
NDIS_STATUS HostBusIsr(HostBusTransport* transport);
// The deferred interrupt work.
void HostBusHandleInterrupt(HostBusTransport* transport);
// NDIS_STATUS_RESOURCES while the radio sleeps (retry later with HostBusRetryEnable).
NDIS_STATUS HostBusEnableInterrupts(HostBusTransport* transport);
NDIS_STATUS HostBusRetryEnable(HostBusTransport* transport);
NDIS_STATUS HostBusDisableInterrupts(HostBusTransport* transport);
// NDIS_STATUS_ADAPTER_NOT_FOUND (removed), NDIS_STATUS_ADAPTER_NOT_READY (held in reset),
// or success after one ring pass.
NDIS_STATUS HostBusCheck(HostBusTransport* transport);
// The power event: owes the sleep doorbell (written at the next enable) and tells the card
// HOSTBUS_EVENT_SLEEP_QUEUED.
void HostBusPowerEvent(HostBusTransport* transport);

// ---- Radio memory ------------------------------------------------------------------------

// Reads (read TRUE) or writes length bytes of radio memory at address (offset from the start
// of the memory-access area) through the window. address + length above 0x7FFFF or length
// above 4096 fails with NDIS_STATUS_FAILURE. Mode HOSTBUS_ACCESS_NOW copies at once; the
// other modes record the access and return NDIS_STATUS_PENDING.
NDIS_STATUS HostBusMemoryAccess(HostBusTransport* transport, BOOLEAN read, void* buffer, ULONG address, ULONG length,
                                ULONG mode);

// ---- Queries -----------------------------------------------------------------------------

inline ULONG HostBusTransmitCapacity() { return HOSTBUS_TRANSMIT_CAPACITY; }
inline ULONG HostBusReceiveCapacity() { return HOSTBUS_RECEIVE_CAPACITY; }
// Copies the 24 counters (96 bytes) to destination.
void HostBusCopyCounters(HostBusTransport* transport, void* destination);
// The private requests the transport is asked to serve: completion gets
// NDIS_STATUS_NOT_SUPPORTED; returns NDIS_STATUS_PENDING.
NDIS_STATUS HostBusPrivateRequest(HostBusTransport* transport, HostBusCompletion completion, void* context);
BOOLEAN HostBusSoftReset(HostBusTransport* transport);
ULONG HostBusIdentity(HostBusTransport* transport);
ULONG HostBusStateBits(HostBusTransport* transport);

// ---- Firmware image selection --------------------------------------------------------------

// The built-in image (248,796 bytes).
const uint8_t* RadioFirmwareImage();
ULONG RadioFirmwareImageLength();

// What a card holds of its firmware: the image, whether it is the card's own buffer, and the
// PDA buffer (4 bytes in front of the data, the first u16 the file's length).
struct FirmwareSelection {
  const uint8_t* Image;
  ULONG ImageLength;
  BOOLEAN ImageOwned;  // allocated with tag "CAfw"; freed by FirmwareRelease
  uint8_t* Pda;
  ULONG PdaLength;  // bytes of the buffer, the 4 in front included
};

// Selects the image at card creation: the file FWFileName names (through NdisOpenFile and
// NdisMapFile) or, when it is empty or cannot be loaded, the built-in image; loads the PDA
// file when PdaFileName names one. Never fails. The names are UTF-16 strings as the registry
// reader keeps them (Length in bytes; may be empty).
void FirmwareSelect(const RegistryString& fwFileName, const RegistryString& pdaFileName, FirmwareSelection* out);
void FirmwareRelease(FirmwareSelection* selection);
