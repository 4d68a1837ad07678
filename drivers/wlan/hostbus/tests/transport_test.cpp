// The transport on the simulated card through the NDIS wrapper: creation and its failures,
// PCI configuration, start, rings, interrupts, the power-save handshake, stop and the
// window onto radio memory.
#include <cstring>

#include "hostbus_fixture.h"
#include "hostbus_util.h"
#include "kvtest/registry.h"
#include "plat/byteorder.h"
#include "talvex/mgmt_message.h"

using namespace hbtest;

namespace {

const std::vector<uint8_t> kRadioMac = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01};

// ---- Creation ----

TEST_F(HostBusTest, PowerUpConfiguresPciSpaceFromTheParameters) {
  ASSERT_TRUE(kvtest::SetDword(kParms, u"PciLatencyTimer", 200));  // clamped to 128
  ASSERT_EQ(addAdapter(), NDIS_STATUS_SUCCESS);
  powerUp();
  const auto config = radio_->pciConfig();
  EXPECT_TRUE(radio_->pciCommand() & PCI_COMMAND_BUS_MASTER);
  EXPECT_EQ(config[PCI_CACHE_LINE_OFFSET], 3);  // the card's was 0: the default is taken
  EXPECT_EQ(config[PCI_CACHE_LINE_OFFSET + 1], 128);
  EXPECT_EQ(plat::LoadLe16(config.data() + PCI_RADIO_CONFIG_OFFSET), 0);
  EXPECT_EQ(HostBusIdentity(t()), ULONG(RADIO_PCI_VENDOR) | ULONG(RADIO_PCI_DEVICE) << 16);
  EXPECT_TRUE(HostBusStateBits(t()) & HOSTBUS_STATE_RUNNING);
  EXPECT_FALSE(HostBusSoftReset(t()));
}

TEST_F(HostBusTest, ShortConfigurationSpaceFailsThePowerUp) {
  ASSERT_EQ(addAdapter(), NDIS_STATUS_SUCCESS);
  radio_->SetPciReadLimit(255);
  Completion done;
  EXPECT_EQ(HostBusPowerUp(t(), Completion::Done, &done), NDIS_STATUS_PENDING);
  EXPECT_EQ(done.status, NDIS_STATUS_FAILURE);
  auto log = plat::ndis::ErrorLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, NDIS_ERROR_CODE_ADAPTER_NOT_FOUND);
  EXPECT_EQ(log[0].values, std::vector<ULONG>{257});
}

// NbrFrames 32 with MinNbrFrames 16: the pool takes what it gets down to the minimum.
TEST_F(HostBusTest, FramePoolFallsBackToMinNbrFramesAndFailsBelowIt) {
  const ULONG frameBuffer = 1514 + HOSTBUS_ALIGNMENT;
  const struct {
    const char* name;
    bool descriptors;  // refuse descriptors (else shared buffers)
    int allowed;
    NDIS_STATUS status;
    ULONG reason;
  } cases[] = {
      {"20 shared buffers", false, 20, NDIS_STATUS_SUCCESS, 0},
      {"10 shared buffers", false, 10, NDIS_STATUS_RESOURCES, 769},
      {"10 descriptors", true, 10, NDIS_STATUS_RESOURCES, 770},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::ndis::ClearErrorLog();
    auto taken = std::make_shared<std::atomic<int>>(0);
    plat::ndis::SetAllocationFault([=](ULONG tag, ULONG length) {
      const bool counted = c.descriptors ? tag == kTagFrameDescriptor : (tag == 0 && length == frameBuffer);
      return counted && ++*taken > c.allowed;
    });
    ASSERT_EQ(addAdapter(), c.status);
    plat::ndis::SetAllocationFault({});
    if (c.status == NDIS_STATUS_SUCCESS) {
      EXPECT_EQ(t()->FrameCount, ULONG(c.allowed));
      EXPECT_TRUE(t()->FramesAvailable);
      ASSERT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
    } else {
      auto log = plat::ndis::ErrorLog();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].code, NDIS_ERROR_CODE_OUT_OF_RESOURCES);
      EXPECT_EQ(log[0].values, std::vector<ULONG>{c.reason});
      EXPECT_FALSE(plat::ndis::AdapterExists(kAdapter));
    }
    EXPECT_EQ(plat::ndis::SharedMemoryInUse(), 0u);
    EXPECT_EQ(plat::ndis::TaggedMemoryInUse(), 0u);
  }
}

TEST_F(HostBusTest, SmallerFramePoolStillCarriesManagementTraffic) {
  auto taken = std::make_shared<std::atomic<int>>(0);
  plat::ndis::SetAllocationFault(
      [=](ULONG tag, ULONG length) { return tag == 0 && length == 1514 + HOSTBUS_ALIGNMENT && ++*taken > 16; });
  boot();
  plat::ndis::SetAllocationFault({});
  EXPECT_EQ(t()->FrameCount, 16u);
  ASSERT_EQ(submitGet(DOT11_OID_MAC_ADDRESS, 7, 6), NDIS_STATUS_SUCCESS);
  idle();
  std::lock_guard<std::mutex> lock(card().mu);
  ASSERT_EQ(card().messages.size(), 1u);
}

TEST_F(HostBusTest, ManagementBlockShrinksToMinNbrMsgs) {
  g_config.nbrMsgs = 8;
  g_config.minNbrMsgs = 2;
  const ULONG slot = (1514 + sizeof(MgmtBuffer) + 3) & ~3u;
  // Blocks of more than 5 slots are refused.
  plat::ndis::SetAllocationFault([=](ULONG tag, ULONG length) { return tag == 0 && length > 5 * slot; });
  ASSERT_EQ(addAdapter(), NDIS_STATUS_SUCCESS);
  plat::ndis::SetAllocationFault({});
  EXPECT_EQ(t()->MsgSlotCount, 5u);
  std::vector<MgmtBuffer*> taken;
  while (MgmtBuffer* b = HostBusAllocMgmtBuffer(t(), MGMT_BUFFER_SHARED, 100)) taken.push_back(b);
  EXPECT_EQ(taken.size(), 5u);
  EXPECT_EQ(HostBusAllocMgmtBuffer(t(), MGMT_BUFFER_SHARED, 1515), nullptr);  // more than MsgSize
  for (MgmtBuffer* b : taken) HostBusFreeMgmtBuffer(t(), b);
  EXPECT_EQ(t()->MsgFreeCount, 5u);
  // Heap buffers: the lookaside block up to 1004 bytes, the heap above.
  for (ULONG size : {10u, 1004u, 1005u, 4000u}) {
    SCOPED_TRACE(size);
    MgmtBuffer* b = HostBusAllocMgmtBuffer(t(), MGMT_BUFFER_HEAP, size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Tag, kTagMgmtBuffer);
    EXPECT_EQ(b->Kind, MGMT_BUFFER_HEAP);
    std::memset(MgmtBufferMessage(b), 0xA5, size);
    // The radio cannot reach a heap buffer: it is never put on a ring.
    FrameRecord record;
    HostBusMgmtRecord(b, size, &record);
    EXPECT_EQ(HostBusSubmit(t(), &record), NDIS_STATUS_FAILURE);
    HostBusFreeMgmtBuffer(t(), b);
  }
}

// ---- Start and management traffic ----

TEST_F(HostBusTest, BootsTheBuiltInImageAndCarriesAGetAndItsReply) {
  boot();
  EXPECT_EQ(radio_->counters().recordsAccepted, 6u);
  EXPECT_TRUE(HostBusStateBits(t()) & HOSTBUS_STATE_READY);
  EXPECT_TRUE(HostBusStateBits(t()) & HOSTBUS_STATE_FIRMWARE);
  // Both receive rings are full of free frames.
  EXPECT_EQ(t()->Rings[RING_RX_DATA].InFlight, 8u);
  EXPECT_EQ(t()->Rings[RING_RX_MGMT].InFlight, 4u);

  ASSERT_TRUE(HostBusHasRoom(t(), HOSTBUS_ROOM_MGMT));
  ASSERT_EQ(submitGet(DOT11_OID_MAC_ADDRESS, 0x1234, 6), NDIS_STATUS_SUCCESS);
  idle();
  std::vector<uint8_t> reply;
  {
    std::lock_guard<std::mutex> lock(card().mu);
    ASSERT_EQ(card().messages.size(), 1u);
    reply = card().messages[0];
  }
  const MgmtReply r = MgmtParseMessage(reply.data(), reply.size(), 64);
  EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(r.Oid, DOT11_OID_MAC_ADDRESS);
  EXPECT_EQ(r.Tag, 0x1234);
  ASSERT_EQ(r.Length, 6u);
  EXPECT_EQ(std::vector<uint8_t>(r.Data, r.Data + 6), kRadioMac);
  // The message buffer and the receive frame are back; the ring was refilled.
  EXPECT_EQ(t()->MsgFreeCount, t()->MsgSlotCount);
  EXPECT_EQ(t()->Rings[RING_RX_MGMT].InFlight, 4u);
  EXPECT_EQ(t()->Counters.MgmtSent, 1u);
  EXPECT_EQ(t()->Counters.MgmtReceived, 1u);
}

TEST_F(HostBusTest, StartWithoutReadyFailsOnceAfter1200Ms) {
  ASSERT_EQ(addAdapter(), NDIS_STATUS_SUCCESS);
  radio_->SetNeverReady(true);
  powerUp();
  ASSERT_EQ(download(std::vector<uint8_t>(RadioFirmwareImage(), RadioFirmwareImage() + RadioFirmwareImageLength())),
            NDIS_STATUS_SUCCESS);
  Completion started;
  ASSERT_EQ(HostBusStart(t(), Completion::Done, &started), NDIS_STATUS_PENDING);
  plat::ndis::AdvanceClock(1199);
  EXPECT_EQ(started.calls, 0);
  plat::ndis::AdvanceClock(1);
  EXPECT_EQ(started.calls, 1);
  EXPECT_EQ(started.status, NDIS_STATUS_FAILURE);
  plat::ndis::AdvanceClock(5000);
  EXPECT_EQ(started.calls, 1);
  EXPECT_EQ(t()->Counters.StartTimeouts, 1u);
  EXPECT_FALSE(HostBusStateBits(t()) & HOSTBUS_STATE_READY);
}

TEST_F(HostBusTest, StopDrainsEveryRingAndFailsAPendingStart) {
  boot();
  // A radio held in reset takes nothing: what is submitted stays on the rings.
  HostBusReset(t(), FALSE);
  ASSERT_EQ(submitGet(DOT11_OID_MAC_ADDRESS, 1, 6), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(submitGet(DOT11_OID_MAC_ADDRESS, 2, 6), NDIS_STATUS_SUCCESS);
  FrameRecord* frame = HostBusGetTransmitFrame(t(), 60);
  ASSERT_NE(frame, nullptr);
  int owner = 0;
  frame->Owner = &owner;  // the card gets it back through its free-frame callback
  ASSERT_EQ(HostBusSubmit(t(), frame), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(t()->MsgFreeCount, t()->MsgSlotCount - 2);

  Completion pendingStart, stopped;
  t()->StartCompletion = Completion::Done;  // a start still waiting for its ready
  t()->StartContext = &pendingStart;
  EXPECT_EQ(HostBusStop(t(), Completion::Done, &stopped), NDIS_STATUS_PENDING);
  EXPECT_EQ(stopped.calls, 1);
  EXPECT_EQ(stopped.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(pendingStart.calls, 1);
  EXPECT_EQ(pendingStart.status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(t()->MsgFreeCount, t()->MsgSlotCount);
  EXPECT_EQ(t()->FreeCount, t()->FrameCount);
  EXPECT_EQ(card().freeFrameCalls, 1);
  for (int q = 0; q < RING_COUNT; ++q) {
    SCOPED_TRACE(q);
    EXPECT_EQ(t()->Rings[q].InFlight, 0u);
    EXPECT_EQ(t()->Block->hostIndex[q], 0u);
    EXPECT_EQ(t()->Block->radioIndex[q], 0u);
  }
  EXPECT_FALSE(HostBusStateBits(t()) & HOSTBUS_STATE_RUNNING);
  EXPECT_EQ(HostBusSubmit(t(), frame), NDIS_STATUS_FAILURE);  // not running
  plat::ndis::AdvanceClock(2000);
  EXPECT_EQ(pendingStart.calls, 1);

  // Started again from the power-up.
  powerUp();
  ASSERT_EQ(HostBusDownloadFirmware(t(), RadioFirmwareImage(), RadioFirmwareImageLength()), NDIS_STATUS_SUCCESS);
  Completion again;
  HostBusStart(t(), Completion::Done, &again);
  idle();
  EXPECT_EQ(again.status, NDIS_STATUS_SUCCESS);
}

// ---- Rings ----

TEST_F(HostBusTest, RingNeverHoldsMoreThanItsSize) {
  boot();
  HostBusReset(t(), FALSE);  // the radio takes nothing from now on
  for (uint16_t tag = 1; tag <= 4; ++tag) ASSERT_EQ(submitGet(DOT11_OID_MAC_ADDRESS, tag, 6), NDIS_STATUS_SUCCESS);
  EXPECT_FALSE(HostBusHasRoom(t(), HOSTBUS_ROOM_MGMT));
  EXPECT_EQ(submitGet(DOT11_OID_MAC_ADDRESS, 5, 6), NDIS_STATUS_RESOURCES);
  EXPECT_EQ(t()->Block->hostIndex[RING_TX_MGMT], 4u);
  // The radio finishes the oldest entry: room again, and the card hears of it.
  __atomic_store_n(&t()->Block->radioIndex[RING_TX_MGMT], 1u, __ATOMIC_RELEASE);
  HostBusProcessRings(t());
  EXPECT_EQ(t()->MsgFreeCount, 1u);
  EXPECT_TRUE(t()->Events & HOSTBUS_EVBIT_ROOM);
  EXPECT_TRUE(HostBusHasRoom(t(), HOSTBUS_ROOM_MGMT));
  EXPECT_TRUE(HostBusHasRoom(t(), HOSTBUS_ROOM_DATA));
}

TEST_F(HostBusTest, LengthsAndIndicesFromTheRadioAreCheckedAgainstTheirBuffers) {
  boot();
  HostBusReset(t(), FALSE);  // the card stays out of the control block
  HostControlBlock* block = t()->Block;
  const ULONG freeBefore = t()->FreeCount;
  // A receive entry whose length runs past the posted buffer.
  const ULONG slot = t()->Rings[RING_RX_MGMT].Done % 4;
  block->rxMgmt[slot].length = 0xFFFF;
  __atomic_store_n(&block->radioIndex[RING_RX_MGMT], t()->Rings[RING_RX_MGMT].Done + 1, __ATOMIC_RELEASE);
  HostBusProcessRings(t());
  EXPECT_EQ(t()->Counters.BadRingEntries, 1u);
  EXPECT_EQ(card().receiveCalls, 0);
  EXPECT_EQ(t()->FreeCount, freeBefore + 1);  // the frame is back; a reset radio gets no new entry
  // A radio index past what the host put on the ring.
  __atomic_store_n(&block->radioIndex[RING_TX_MGMT], 10u, __ATOMIC_RELEASE);
  HostBusProcessRings(t());
  EXPECT_EQ(t()->Counters.BadRingEntries, 2u);
  EXPECT_EQ(t()->Rings[RING_TX_MGMT].Done, 0u);
  EXPECT_EQ(t()->MsgFreeCount, t()->MsgSlotCount);
}

TEST_F(HostBusTest, TransmitFramesLeaveTheReceiveReserve) {
  boot();
  // 32 frames, 12 on the receive rings: 17 can be handed out before the reserve of 16.
  std::vector<FrameRecord*> taken;
  while (FrameRecord* f = HostBusGetTransmitFrame(t(), 1514)) taken.push_back(f);
  EXPECT_EQ(taken.size(), 17u);
  EXPECT_TRUE(HostBusReceiveReserveLow(t()));
  EXPECT_FALSE(t()->FramesAvailable);
  EXPECT_EQ(HostBusGetTransmitFrame(t(), 1515), nullptr);  // longer than a frame
  // One frame sent on ring 1 and finished by the radio; another handed back.
  std::memset(taken[0]->Data, 0x5A, 60);
  taken[0]->Length = 60;
  ASSERT_EQ(HostBusSubmit(t(), taken[0]), NDIS_STATUS_SUCCESS);
  HostBusFreeFrame(t(), taken[1]);
  ASSERT_EQ(submitGet(DOT11_OID_MAC_ADDRESS, 3, 6), NDIS_STATUS_SUCCESS);  // interrupt work
  idle();
  EXPECT_EQ(radio_->counters().framesSent + radio_->counters().framesDropped, 1u);
  EXPECT_EQ(t()->Counters.DataSent, 1u);
  EXPECT_GE(card().count(HOSTBUS_EVENT_FRAMES), 1);
  EXPECT_TRUE(t()->FramesAvailable);
  for (size_t i = 2; i < taken.size(); ++i) HostBusFreeFrame(t(), taken[i]);
  EXPECT_EQ(t()->FreeCount + t()->Rings[RING_RX_DATA].InFlight + t()->Rings[RING_RX_MGMT].InFlight, t()->FrameCount);
}

// The radio booted and associated: the SSID, then the BSSID as the driver sends it.
class HostBusDataTest : public HostBusTest {
 protected:
  void associate() {
    boot();
    std::vector<uint8_t> ssid(DOT11_SSID_RECORD_SIZE, 0);
    const std::string name = "KOVANE-TEST";
    ssid[0] = uint8_t(name.size());
    std::memcpy(ssid.data() + 1, name.data(), name.size());
    auto submit = [&](uint32_t oid, const std::vector<uint8_t>& data) {
      MgmtBuffer* b = HostBusAllocMgmtBuffer(t(), MGMT_BUFFER_SHARED, ULONG(sizeof(MgmtHeader) + data.size()));
      ASSERT_NE(b, nullptr);
      FrameRecord record;
      HostBusMgmtRecord(
          b, ULONG(MgmtBuildMessage(MGMT_OP_SET, oid, 1, data.data(), uint32_t(data.size()), MgmtBufferMessage(b))),
          &record);
      ASSERT_EQ(HostBusSubmit(t(), &record), NDIS_STATUS_SUCCESS);
      idle();
    };
    submit(DOT11_OID_SSID, ssid);
    submit(DOT11_OID_BSSID, std::vector<uint8_t>(6, 0));
    ASSERT_TRUE(radio_->associated());  // the radio associates once it has answered
  }
  // A 60-byte frame from the radio's address, numbered at byte 20.
  FrameRecord* frame(int number) {
    const uint8_t dst[6] = {0x02, 0x4B, 0x56, 0, 0, 1};
    FrameRecord* f = HostBusGetTransmitFrame(t(), 60);
    if (f == nullptr) return nullptr;
    std::memset(f->Data, 0x42, 60);
    std::memcpy(f->Data, dst, 6);
    std::memcpy(f->Data + 6, kRadioMac.data(), 6);
    f->Data[20] = uint8_t(number);
    return f;
  }
};

// Data frames go out on ring 1 and come back from the test air on ring 0, more of them
// than either ring holds.
TEST_F(HostBusDataTest, DataFramesTravelRings1And0) {
  ASSERT_NO_FATAL_FAILURE(associate());
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    FrameRecord* f = frame(i);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(HostBusSubmit(t(), f), NDIS_STATUS_SUCCESS);
    idle();
  }
  std::lock_guard<std::mutex> lock(card().mu);
  ASSERT_EQ(card().frames.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(card().frames[i].size(), 60u);
    EXPECT_EQ(0, std::memcmp(card().frames[i].data(), kRadioMac.data(), 6));
    EXPECT_EQ(card().frames[i][20], uint8_t(i));
  }
  EXPECT_EQ(t()->Counters.DataSent, 40u);
  EXPECT_EQ(t()->Counters.DataReceived, 40u);
  EXPECT_EQ(t()->Rings[RING_RX_DATA].InFlight, 8u);
}

// Frames submitted held reach the radio at the one doorbell that follows them, and the
// receive buffers the interrupt work puts back on ring 0 go with one doorbell for them all.
TEST_F(HostBusDataTest, HeldFramesAndARefillTakeOneDoorbellEach) {
  ASSERT_NO_FATAL_FAILURE(associate());
  const ULONG doorbells = radio_->counters().doorbells;
  const ULONG sent = radio_->counters().framesSent;
  for (int i = 0; i < 5; ++i) {
    FrameRecord* f = frame(i);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(HostBusSubmitHeld(t(), f), NDIS_STATUS_SUCCESS);
  }
  EXPECT_EQ(radio_->counters().doorbells, doorbells);
  EXPECT_EQ(radio_->counters().framesSent, sent);
  HostBusRingHeld(t());
  idle();
  EXPECT_EQ(radio_->counters().framesSent, sent + 5);
  {
    std::lock_guard<std::mutex> lock(card().mu);
    EXPECT_EQ(card().frames.size(), 5u);  // back from the air on ring 0
  }
  // One for the five frames, one for the five receive buffers put back.
  EXPECT_EQ(radio_->counters().doorbells, doorbells + 2);
  EXPECT_EQ(t()->Rings[RING_RX_DATA].InFlight, 8u);
  HostBusRingHeld(t());  // nothing held: no doorbell
  EXPECT_EQ(radio_->counters().doorbells, doorbells + 2);
}

// Frames submitted together go in order until one cannot: a record that is no data frame of
// the transport fails, and a full ring stops the rest with NDIS_STATUS_RESOURCES and marks
// the ring full. Nothing reaches the radio before the held doorbell.
TEST_F(HostBusDataTest, FramesSubmittedTogetherStopAtTheFirstThatCannotGo) {
  g_config.nbrFrames = 64;  // more transmit frames than ring 1 holds
  ASSERT_NO_FATAL_FAILURE(associate());
  HostBusReset(t(), FALSE);  // the radio takes nothing from now on
  const ULONG doorbells = radio_->counters().doorbells;
  MgmtBuffer* b = HostBusAllocMgmtBuffer(t(), MGMT_BUFFER_SHARED, 16);
  ASSERT_NE(b, nullptr);
  FrameRecord mgmt;
  HostBusMgmtRecord(b, 16, &mgmt);
  FrameRecord* outside = frame(100);
  ASSERT_NE(outside, nullptr);
  outside->Length = 0xFFFF;  // past its buffer
  std::vector<FrameRecord*> frames;
  for (int i = 0; i < 34; ++i) frames.push_back(frame(i));
  ASSERT_EQ(frames.back() != nullptr, true);
  const struct {
    const char* name;
    std::vector<FrameRecord*> records;
    ULONG put;
    NDIS_STATUS status;
  } cases[] = {
      {"a management record", {frames[0], frames[1], &mgmt, frames[2]}, 2, NDIS_STATUS_FAILURE},
      {"data past its buffer", {frames[2], outside, frames[3]}, 1, NDIS_STATUS_FAILURE},
      {"a full ring", std::vector<FrameRecord*>(frames.begin() + 3, frames.end()), 29, NDIS_STATUS_RESOURCES},
  };
  ULONG index = t()->Block->hostIndex[RING_TX_DATA];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NDIS_STATUS status = NDIS_STATUS_PENDING;
    EXPECT_EQ(HostBusSubmitHeldFrames(t(), c.records.data(), ULONG(c.records.size()), &status), c.put);
    EXPECT_EQ(status, c.status);
    index += c.put;
    EXPECT_EQ(t()->Block->hostIndex[RING_TX_DATA], index);
  }
  EXPECT_FALSE(t()->DataRoom);
  EXPECT_EQ(radio_->counters().doorbells, doorbells);
  HostBusRingHeld(t());
  EXPECT_EQ(radio_->counters().doorbells, doorbells + 1);
  for (FrameRecord* f : {frames[32], frames[33], outside}) HostBusFreeFrame(t(), f);
  HostBusFreeMgmtBuffer(t(), b);
}

// A sender out of frames takes back those the radio has sent without the interrupt work (held
// off here): they are free again at once, and the interrupt work finds nothing more to take.
TEST_F(HostBusDataTest, FramesTheRadioSentComeBackToASenderBeforeTheInterruptWork) {
  ASSERT_NO_FATAL_FAILURE(associate());
  idle();
  struct Run {
    HostBusTransport* bus;
    std::vector<FrameRecord*> frames;
    ULONG freeBefore = 0, reclaimed = 0, freeAfter = 0, sentAfter = 0, again = 0;
  } run{t(), {}};
  run.freeBefore = t()->FreeCount;
  for (int i = 0; i < 5; ++i) run.frames.push_back(frame(i));
  ASSERT_EQ(run.frames.back() != nullptr, true);
  const BOOLEAN ran = NdisMSynchronizeWithInterrupt(
      &t()->Interrupt, reinterpret_cast<PVOID>(+[](PVOID context) -> BOOLEAN {
        auto* r = static_cast<Run*>(context);
        NDIS_STATUS status = NDIS_STATUS_PENDING;
        if (HostBusSubmitHeldFrames(r->bus, r->frames.data(), ULONG(r->frames.size()), &status) != r->frames.size())
          return FALSE;
        HostBusRingHeld(r->bus);  // the radio sends them now
        r->reclaimed = HostBusReclaimTransmitted(r->bus);
        r->freeAfter = r->bus->FreeCount;
        r->sentAfter = r->bus->Counters.DataSent;
        r->again = HostBusReclaimTransmitted(r->bus);
        return TRUE;
      }),
      &run);
  ASSERT_TRUE(ran);
  EXPECT_EQ(run.reclaimed, 5u);
  EXPECT_EQ(run.freeAfter, run.freeBefore);
  EXPECT_EQ(run.again, 0u);
  idle();
  EXPECT_EQ(t()->Counters.DataSent, run.sentAfter);  // not counted twice by the interrupt work
  std::lock_guard<std::mutex> lock(card().mu);
  EXPECT_EQ(card().frames.size(), 5u);  // back from the air on ring 0
}

// More frames come back from the air than ring 0 has buffers: the radio fills the buffers the
// deferred call's pass put back while interrupts are off, and the same call takes them.
TEST_F(HostBusDataTest, ADeferredCallTakesWhatTheRadioPutInTheBuffersItsPassGaveBack) {
  ASSERT_NO_FATAL_FAILURE(associate());
  idle();
  const ULONG calls = t()->Counters.DeferredCalls;
  std::vector<FrameRecord*> frames;
  for (int i = 0; i < 12; ++i) frames.push_back(frame(i));
  ASSERT_EQ(frames.back() != nullptr, true);
  NDIS_STATUS status = NDIS_STATUS_PENDING;
  ASSERT_EQ(HostBusSubmitHeldFrames(t(), frames.data(), ULONG(frames.size()), &status), frames.size());
  HostBusRingHeld(t());
  idle();
  EXPECT_EQ(t()->Counters.DataReceived, 12u);
  EXPECT_EQ(t()->Counters.DeferredCalls, calls + 1);
}

TEST_F(HostBusTest, QueryAnswers) {
  boot();
  EXPECT_EQ(HostBusTransmitCapacity(), 32u);
  EXPECT_EQ(HostBusReceiveCapacity(), 8u);
  ULONG counters[24] = {};
  HostBusCopyCounters(t(), counters);
  EXPECT_EQ(counters[0], t()->Counters.Interrupts);
  EXPECT_GE(counters[0], 1u);
  EXPECT_EQ(counters[5], t()->Counters.DeferredCalls);
  Completion done;
  EXPECT_EQ(HostBusPrivateRequest(t(), Completion::Done, &done), NDIS_STATUS_PENDING);
  EXPECT_EQ(done.status, NDIS_STATUS_NOT_SUPPORTED);
}

// ---- Interrupts and the power-save handshake ----

TEST_F(HostBusTest, SleepHandshakeOwesTheDoorbellsAndFlushesThemAfterWakeUp) {
  boot();
  radio_->RequestSleep();
  idle();
  // The request became card event 9, the power event owed 0x10 (event 11), and the next
  // enable wrote it: the radio sleeps.
  EXPECT_EQ(card().count(HOSTBUS_EVENT_SLEEP_REQUEST), 1);
  EXPECT_EQ(card().count(HOSTBUS_EVENT_SLEEP_QUEUED), 1);
  EXPECT_TRUE(radio_->asleep());
  EXPECT_EQ(t()->Asleep, 1);
  EXPECT_EQ(t()->OwedDoorbells, 0u);

  // An interrupt while the radio sleeps is not the transport's.
  const ULONG before = t()->Counters.AsleepInterrupts;
  EXPECT_EQ(HostBusIsr(t()), HOSTBUS_ISR_NOT_MINE);
  EXPECT_EQ(t()->Counters.AsleepInterrupts, before + 1);
  EXPECT_EQ(HostBusEnableInterrupts(t()), NDIS_STATUS_RESOURCES);  // host access wakes it
  idle();
  EXPECT_FALSE(radio_->asleep());
  EXPECT_EQ(card().count(HOSTBUS_EVENT_WOKE_UP), 1);
  EXPECT_EQ(HostBusRetryEnable(t()), NDIS_STATUS_SUCCESS);

  // Asleep again; work for it rings the wake-up and the update follows the wake-up.
  radio_->RequestSleep();
  idle();
  ASSERT_TRUE(radio_->asleep());
  const ULONG lost = radio_->counters().lostDoorbells;
  ASSERT_EQ(submitGet(DOT11_OID_MAC_ADDRESS, 9, 6), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(t()->Counters.WakeDoorbells, 1u);
  idle();
  EXPECT_EQ(card().count(HOSTBUS_EVENT_WOKE_UP), 2);
  EXPECT_EQ(t()->Counters.OwedDoorbells, 1u);
  EXPECT_EQ(radio_->counters().lostDoorbells, lost);
  std::lock_guard<std::mutex> lock(card().mu);
  ASSERT_EQ(card().messages.size(), 1u);
  EXPECT_EQ(MgmtParseMessage(card().messages[0].data(), card().messages[0].size(), 64).Tag, 9);
}

TEST_F(HostBusTest, SleepPermissionWaitsForTheNextEnable) {
  boot();
  card().permitSleep = false;
  radio_->RequestSleep();
  idle();
  EXPECT_EQ(card().count(HOSTBUS_EVENT_SLEEP_REQUEST), 1);
  EXPECT_FALSE(radio_->asleep());
  HostBusPowerEvent(t());
  EXPECT_EQ(card().count(HOSTBUS_EVENT_SLEEP_QUEUED), 1);
  EXPECT_EQ(t()->OwedDoorbells, ULONG(DOORBELL_SLEEP_OK));
  EXPECT_FALSE(radio_->asleep());
  EXPECT_EQ(HostBusEnableInterrupts(t()), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(radio_->asleep());
  EXPECT_EQ(t()->OwedDoorbells, 0u);
  const ULONG disabled = t()->Counters.DisableWhileAsleep;
  EXPECT_EQ(HostBusDisableInterrupts(t()), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(t()->Counters.DisableWhileAsleep, disabled + 1);
}

TEST_F(HostBusTest, UnexpectedIdentityAfterReadyMarksTheCardHung) {
  boot();
  const struct {
    ULONG bits;
    bool hang;
  } cases[] = {{0x40, true}, {INT_IDENT_NO_ACTION | 0x40, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    card().hang = false;
    const ULONG rejected = t()->Counters.RejectedInterrupts;
    radio_->RaiseIdentity(c.bits);
    idle();
    EXPECT_EQ(card().hang, c.hang);
    EXPECT_EQ(t()->Counters.RejectedInterrupts, rejected + (c.hang ? 1 : 0));
    if (c.hang) {
      EXPECT_EQ(t()->LastIdentity & 0x40, 0x40u);
    }
    EXPECT_FALSE(radio_->interruptLine());  // acknowledged
  }
  // The spurious bit lies outside the enable mask: no line, but a shared line's ISR sees it.
  radio_->RaiseIdentity(INT_IDENT_SPURIOUS);
  EXPECT_EQ(HostBusIsr(t()), HOSTBUS_ISR_NOT_MINE);
  EXPECT_EQ(t()->Counters.SpuriousInterrupts, 1u);
  EXPECT_EQ(HbRead(t(), REG_INT_IDENT) & INT_IDENT_SPURIOUS, 0u);
}

TEST_F(HostBusTest, CardThatReadsAllOnesIsCountedAndLeftAlone) {
  boot();
  radio_->SetGone(true);
  EXPECT_EQ(HostBusIsr(t()), HOSTBUS_ISR_NOT_MINE);
  EXPECT_EQ(t()->Counters.CardGone, 1u);
  EXPECT_EQ(HostBusCheck(t()), NDIS_STATUS_ADAPTER_NOT_READY);
  EXPECT_EQ(t()->Counters.CardGone, 2u);
  HostBusSetRemoved(t());
  EXPECT_EQ(HostBusCheck(t()), NDIS_STATUS_ADAPTER_NOT_FOUND);
  radio_->SetGone(false);
  EXPECT_EQ(HostBusIsr(t()), HOSTBUS_ISR_NOT_MINE);  // removed: never the transport's
}

TEST_F(HostBusTest, CheckRunsARingPassWithoutInterrupts) {
  boot();
  HostBusDisableInterrupts(t());
  ASSERT_EQ(submitGet(DOT11_OID_MAC_ADDRESS, 4, 6), NDIS_STATUS_SUCCESS);
  idle();
  EXPECT_EQ(card().receiveCalls, 0);
  EXPECT_EQ(HostBusCheck(t()), NDIS_STATUS_SUCCESS);
  std::lock_guard<std::mutex> lock(card().mu);
  EXPECT_EQ(card().messages.size(), 1u);
}

// ---- Radio memory ----

TEST_F(HostBusTest, MemoryAccessStaysInsideTheWindowAndTheArea) {
  boot();
  std::vector<uint8_t> buffer(RADIO_WINDOW_SIZE + 1, 0x77);
  const struct {
    ULONG address, length;
    NDIS_STATUS status;
  } cases[] = {
      {0, RADIO_WINDOW_SIZE + 1, NDIS_STATUS_FAILURE},
      {0x7FFF0, 16, NDIS_STATUS_FAILURE},     // ends above 0x7FFFF
      {0xFFFFFFF0, 32, NDIS_STATUS_FAILURE},  // wraps
      {0x7FFEF, 16, NDIS_STATUS_SUCCESS},     // ends at 0x7FFFF
      {0x100, RADIO_WINDOW_SIZE, NDIS_STATUS_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const ULONG doorbells = radio_->counters().doorbells;
    const ULONG windowBase = HbRead(t(), REG_WINDOW_BASE);
    EXPECT_EQ(HostBusMemoryAccess(t(), FALSE, buffer.data(), c.address, c.length, HOSTBUS_ACCESS_NOW), c.status);
    if (c.status == NDIS_STATUS_FAILURE) {
      EXPECT_EQ(radio_->counters().doorbells, doorbells);
      EXPECT_EQ(HbRead(t(), REG_WINDOW_BASE), windowBase);
    } else {
      EXPECT_EQ(radio_->memory(RADIO_MEMORY_BASE + c.address, c.length), std::vector<uint8_t>(c.length, 0x77));
    }
  }
  // Read back; then a deferred write carried out at the next wake-up.
  std::vector<uint8_t> back(16);
  ASSERT_EQ(HostBusMemoryAccess(t(), TRUE, back.data(), 0x100, 16, HOSTBUS_ACCESS_NOW), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(back, std::vector<uint8_t>(16, 0x77));
  std::vector<uint8_t> later(8, 0x3C);
  EXPECT_EQ(HostBusMemoryAccess(t(), FALSE, later.data(), 0x2000, 8, HOSTBUS_ACCESS_DEFERRED), NDIS_STATUS_PENDING);
  later.assign(8, 0);  // the transport kept its own copy
  radio_->RequestSleep();
  idle();
  ASSERT_TRUE(radio_->asleep());
  ASSERT_EQ(submitGet(DOT11_OID_MAC_ADDRESS, 5, 6), NDIS_STATUS_SUCCESS);  // wakes it
  idle();
  EXPECT_EQ(t()->AccessPending, 0u);
  EXPECT_EQ(radio_->memory(RADIO_MEMORY_BASE + 0x2000, 8), std::vector<uint8_t>(8, 0x3C));
}

}  // namespace
