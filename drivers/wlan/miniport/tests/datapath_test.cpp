// The send and receive path on the simulated card: frames byte for byte through the card's
// rings, the send queues and their QoS map, refused and dropped packets, counters, the receive
// filter, receive batches, the pending-receive list, the receive reserve and the connect hold.
#include <gtest/gtest.h>

#include <cstring>

#include "datapath_fixture.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/radio_hostif.h"
#include "talvex/datapath.h"
#include "talvex/link.h"

namespace datatest {
namespace {

const Bytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kMulticast = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
const Bytes kPeer = {0x02, 0x44, 0x54, 0x00, 0x00, 0x01};

// An IPv4 frame with a type-of-service byte.
Bytes ipv4(uint8_t tos) {
  Bytes f(60, 0);
  std::memcpy(f.data(), kPeer.data(), 6);
  f[12] = 0x08;
  f[13] = 0x00;
  f[14] = 0x45;
  f[15] = tos;
  return f;
}

// EAPOL-Key frame to dst: packet type 3, a body length and descriptor type 2.
Bytes eapol(const Bytes& dst, const Bytes& src, size_t n = 60) {
  Bytes f = DataPathTest::frame(dst, src, 0x888E, n);
  f[14] = 1;     // version
  f[15] = 3;     // packet type: key
  f[16] = 0x00;  // body length
  f[17] = 0x5F;
  f[18] = 2;  // descriptor type
  return f;
}

class SendPath : public DataPathTest {};
class ReceivePath : public DataPathTest {};

// ---- Send ----------------------------------------------------------------------------------

TEST_F(SendPath, FramesReachTheAirByteForByteAndAreCounted) {
  add();
  join();
  const Bytes directed = frame(kPeer, station_, 0x0800, 1514, 1);
  const Bytes broadcast = frame(kBroadcast, station_, 0x0806, 42, 2);
  const Bytes multicast = frame(kMulticast, station_, 0x0800, 100, 3);
  EXPECT_EQ(protocol_->send({directed, broadcast, multicast}),
            (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS}));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return air_->transmitted().size() == 3; }, 10000));
  EXPECT_EQ(air_->transmitted(), (std::vector<Bytes>{directed, broadcast, multicast}));
  const DataPathCounters& c = card()->Data.Counters;
  EXPECT_EQ(c.FramesSent, 3u);
  EXPECT_EQ(c.DirectedFramesSent, 1u);
  EXPECT_EQ(c.DirectedBytesSent, 1514u);
  EXPECT_EQ(c.BroadcastFramesSent, 1u);
  EXPECT_EQ(c.BroadcastBytesSent, 42u);
  EXPECT_EQ(c.MulticastFramesSent, 1u);
  EXPECT_EQ(c.MulticastBytesSent, 100u);
  EXPECT_EQ(c.SendsCompleted, 3u);
  EXPECT_EQ(c.SendFailures, 0u);
  EXPECT_EQ(c.QueuedPerQueue[0], 3u);
  EXPECT_EQ(adapter()->Queued, 0u);
}

// The packets of one send go on the data ring together and the radio hears of them once.
TEST_F(SendPath, PacketsOfOneSendReachTheRadioWithOneDoorbell) {
  add();
  join();
  ASSERT_TRUE(plat::ndis::WaitIdle());
  const ULONG doorbells = card_->counters().doorbells;
  std::vector<Bytes> frames;
  for (uint8_t i = 0; i < 8; ++i) frames.push_back(frame(kPeer, station_, 0x0800, 200, i));
  EXPECT_EQ(protocol_->send(frames), std::vector<NDIS_STATUS>(8, NDIS_STATUS_SUCCESS));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return air_->transmitted().size() == 8; }, 10000));
  ASSERT_TRUE(plat::ndis::WaitIdle());
  EXPECT_EQ(air_->transmitted(), frames);
  EXPECT_EQ(card_->counters().doorbells - doorbells, 1u);
}

TEST_F(SendPath, PacketsOutsideTheFrameSizesAreRefused) {
  add();
  join();
  EXPECT_EQ(protocol_->send({frame(kPeer, station_, 0x0800, 1515), frame(kPeer, station_, 0x0800, 13),
                             frame(kPeer, station_, 0x0800, 14), frame(kPeer, station_, 0x0800, 1514)}),
            (std::vector<NDIS_STATUS>{NDIS_STATUS_INVALID_PACKET, NDIS_STATUS_INVALID_PACKET, NDIS_STATUS_SUCCESS,
                                      NDIS_STATUS_SUCCESS}));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return air_->transmitted().size() == 2; }, 10000));
  EXPECT_EQ(air_->transmitted()[0].size(), 14u);
  EXPECT_EQ(air_->transmitted()[1].size(), 1514u);
  EXPECT_EQ(card()->Data.Counters.SendFailures, 2u);
}

TEST_F(SendPath, WithoutALinkSendsFailAndNothingReachesTheRadio) {
  add();
  // Booted, not joined: the link is down.
  EXPECT_EQ(protocol_->send({frame(kPeer, station_, 0x0800, 60), frame(kBroadcast, station_, 0x0800, 60)}),
            (std::vector<NDIS_STATUS>{NDIS_STATUS_NO_CABLE, NDIS_STATUS_NO_CABLE}));
  settle();
  EXPECT_EQ(card_->counters().framesSent, 0u);
  EXPECT_EQ(card()->Data.Counters.FramesSent, 0u);
  EXPECT_EQ(card()->Data.Counters.SendFailures, 2u);
}

TEST_F(SendPath, QosQueuesFollowTheTypeOfService) {
  struct Case {
    uint8_t tos;
    ULONG queue;
    ULONG precedence;
  } cases[] = {
      {0xE0, 0, 7}, {0xC0, 0, 6}, {0xA0, 1, 5}, {0x80, 1, 4}, {0x60, 2, 3},
      {0x40, 3, 2}, {0x20, 3, 1}, {0x00, 2, 0}, {0x10, 2, 0},  // a bit of 0x1C: precedence 0
      {0xE4, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tos);
    Bytes f = ipv4(c.tos);
    ULONG precedence = 99;
    EXPECT_EQ(SendQueueOf(TRUE, f.data(), ULONG(f.size()), &precedence), c.queue);
    EXPECT_EQ(precedence, c.precedence);
    EXPECT_EQ(SendQueueOf(FALSE, f.data(), ULONG(f.size()), &precedence), 0u);
  }
  Bytes arp = ipv4(0xE0);
  arp[13] = 0x06;
  ULONG precedence = 99;
  EXPECT_EQ(SendQueueOf(TRUE, arp.data(), ULONG(arp.size()), &precedence), 2u);  // not IPv4: precedence 0

  // Through the driver: a QoS link (link flags bit 0x1) spreads the packets over the queues.
  add();
  join();
  Bytes link(DOT11_LINK_TRAP_FIXED, 0);
  LinkStore32(link.data() + LINK_TRAP_RATE, 0x6C);
  LinkStore32(link.data() + LINK_TRAP_FLAGS, LINK_FLAG_QOS);
  trap(DOT11_OID_LINK_STATE, link);
  ASSERT_TRUE(adapter()->Qos);
  const std::vector<Bytes> frames = {ipv4(0xE0), ipv4(0x20), ipv4(0x10)};
  EXPECT_EQ(protocol_->send(frames),
            (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS}));
  const DataPathCounters& c = card()->Data.Counters;
  EXPECT_EQ(c.QueuedPerQueue[0], 1u);
  EXPECT_EQ(c.QueuedPerQueue[2], 1u);
  EXPECT_EQ(c.QueuedPerQueue[3], 1u);
  EXPECT_EQ(c.QueuedPerPrecedence[7], 1u);
  EXPECT_EQ(c.QueuedPerPrecedence[1], 1u);
  EXPECT_EQ(c.QueuedPerPrecedence[0], 1u);
  for (ULONG q = 0; q < kSendQueues; ++q) EXPECT_EQ(adapter()->InFlight[q], 0u) << q;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return air_->transmitted().size() == 3; }, 10000));
  // Queued together, they leave in the order of their queues.
  EXPECT_EQ(air_->transmitted(), (std::vector<Bytes>{frames[0], frames[2], frames[1]}));
}

// Without transport frames the packets stay queued; a flush fails them, and frames that come
// back start the queues again.
TEST_F(SendPath, QueuedPacketsWaitForFramesAndAFlushFailsThem) {
  add();
  join();
  std::vector<FrameRecord*> held;
  while (FrameRecord* f = HostBusGetTransmitFrame(card()->Transport, 100)) held.push_back(f);
  ASSERT_FALSE(held.empty());

  std::vector<NDIS_STATUS> flushed;
  std::thread sender([&] { flushed = protocol_->send({frame(kPeer, station_, 0x0800, 60)}); });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return adapter()->Queued == 1; }, 10000));
  AdapterFlushSends(adapter());
  sender.join();
  EXPECT_EQ(flushed, (std::vector<NDIS_STATUS>{NDIS_STATUS_REQUEST_ABORTED}));

  const Bytes later = frame(kPeer, station_, 0x0800, 80, 9);
  std::vector<NDIS_STATUS> sent;
  std::thread sender2([&] { sent = protocol_->send({later}); });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return adapter()->Queued == 1; }, 10000));
  for (FrameRecord* f : held) HostBusFreeFrame(card()->Transport, f);
  // The transport reports the frames at its next interrupt work: any trap brings one.
  card_->SendTrap(DOT11_OID_AUTHENTICATE, Bytes(20, 0));
  sender2.join();
  EXPECT_EQ(sent, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS}));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return air_->transmitted().size() == 1; }, 10000));
  EXPECT_EQ(air_->transmitted()[0], later);
}

TEST_F(SendPath, EapolFramesAreLoggedWhileLoggingIsOn) {
  add();
  join();
  card()->Link.EapolLogging = TRUE;
  const ULONG before = card()->Link.Events.Total;
  Bytes short19 = eapol(kPeer, station_, 19);
  short19[16] = 0;
  short19[17] = 0;  // no body: argument 0
  EXPECT_EQ(protocol_->send({eapol(kPeer, station_), short19, frame(kPeer, station_, 0x0800, 60)}),
            (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS}));
  const EventHistory& h = card()->Link.Events;
  ASSERT_EQ(h.Total, before + 2);
  const EventHistoryEntry& first = h.Entries[before % kEventHistoryEntries];
  EXPECT_EQ(first.Category, EVENT_CATEGORY_EAPOL_SENT);
  EXPECT_EQ(first.Code, 3u);
  EXPECT_EQ(first.Argument1, 2u);
  const EventHistoryEntry& second = h.Entries[(before + 1) % kEventHistoryEntries];
  EXPECT_EQ(second.Code, 3u);
  EXPECT_EQ(second.Argument1, 0u);
  card()->Link.EapolLogging = FALSE;
  EXPECT_EQ(protocol_->send({eapol(kPeer, station_)}), (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS}));
  EXPECT_EQ(h.Total, before + 2);
}

// ---- Receive -------------------------------------------------------------------------------

TEST_F(ReceivePath, FramesFromTheAirAreIndicatedByteForByteAndCounted) {
  add();
  join();
  const std::vector<Bytes> frames = {frame(station_, kPeer, 0x0800, 1514, 1), frame(kBroadcast, kPeer, 0x0806, 60, 2),
                                     frame(kMulticast, kPeer, 0x0800, 120, 3)};
  for (const auto& f : frames) air_->deliver(f);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return protocol_->received().size() == 3; }, 10000));
  EXPECT_EQ(protocol_->received(), frames);
  settle();
  const DataPathCounters& c = card()->Data.Counters;
  EXPECT_EQ(c.FramesReceived, 3u);
  EXPECT_EQ(c.DirectedFramesReceived, 1u);
  EXPECT_EQ(c.DirectedBytesReceived, 1514u);
  EXPECT_EQ(c.BroadcastFramesReceived, 1u);
  EXPECT_EQ(c.BroadcastBytesReceived, 60u);
  EXPECT_EQ(c.MulticastFramesReceived, 1u);
  EXPECT_EQ(c.MulticastBytesReceived, 120u);
  EXPECT_EQ(c.PacketsIndicated, 3u);
  // Every packet came back: pools and frames are the driver's again.
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return receivePacketsBack(); }, 10000));
}

// A burst the card takes whole before its interrupt (more frames than its receive ring holds
// and than the receive pool has packets) reaches the protocol complete and in order; frames
// of a burst that the filter refuses are dropped as single ones are.
TEST_F(ReceivePath, ABurstFromTheAirIsIndicatedWholeAndInOrder) {
  add();
  join();
  std::vector<Bytes> burst, wanted;
  for (uint8_t i = 0; i < 40; ++i) {
    const bool mine = i % 5 != 4;
    burst.push_back(frame(mine ? station_ : kPeer, kPeer, 0x0800, 60 + 29 * i, i));
    if (mine) wanted.push_back(burst.back());
  }
  air_->deliverBurst(burst);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return protocol_->received().size() == wanted.size(); }, 10000));
  EXPECT_EQ(protocol_->received(), wanted);
  settle();
  EXPECT_EQ(protocol_->received().size(), wanted.size());
  EXPECT_EQ(card()->Data.Counters.FramesReceived, wanted.size());
  EXPECT_EQ(card()->Data.Counters.ReceiveDropped, burst.size() - wanted.size());
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return receivePacketsBack(); }, 10000));
}

TEST_F(ReceivePath, TheFilterFollowsThePacketFilterAndTheMulticastList) {
  add();
  CardContext* c = card();
  const Bytes mine = frame(station_, kPeer, 0x0800, 60);
  const Bytes other = frame(kPeer, station_, 0x0800, 60);
  const Bytes broadcast = frame(kBroadcast, kPeer, 0x0800, 60);
  const Bytes group = frame(kMulticast, kPeer, 0x0800, 60);
  Bytes otherGroup = group;
  otherGroup[5] = 0x02;
  struct Case {
    const char* name;
    ULONG filter;
    ULONG listed;  // multicast list entries (kMulticast first)
    const Bytes* frame;
    bool accepted;
  } cases[] = {
      {"directed, mine", NDIS_PACKET_TYPE_DIRECTED, 0, &mine, true},
      {"directed, another's", NDIS_PACKET_TYPE_DIRECTED, 0, &other, false},
      {"directed without the bit", NDIS_PACKET_TYPE_BROADCAST, 0, &mine, false},
      {"promiscuous takes all", NDIS_PACKET_TYPE_PROMISCUOUS, 0, &other, true},
      {"broadcast", NDIS_PACKET_TYPE_BROADCAST, 0, &broadcast, true},
      {"broadcast without the bit", NDIS_PACKET_TYPE_MULTICAST, 0, &broadcast, false},
      {"all multicast", NDIS_PACKET_TYPE_ALL_MULTICAST, 0, &otherGroup, true},
      {"multicast, empty list", NDIS_PACKET_TYPE_MULTICAST, 0, &group, true},
      {"multicast, listed", NDIS_PACKET_TYPE_MULTICAST, 2, &otherGroup, true},
      {"multicast, not listed", NDIS_PACKET_TYPE_MULTICAST, 1, &otherGroup, false},
      {"multicast without the bit", NDIS_PACKET_TYPE_DIRECTED, 0, &group, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c->Data.PacketFilter = k.filter;
    std::memset(c->Data.Multicast, 0, sizeof c->Data.Multicast);
    c->Data.MulticastCount = k.listed;
    if (k.listed >= 1) std::memcpy(c->Data.Multicast[0], kMulticast.data(), 6);
    if (k.listed >= 2) std::memcpy(c->Data.Multicast[1], otherGroup.data(), 6);
    EXPECT_EQ(ReceiveFilterAccepts(c, k.frame->data(), ULONG(k.frame->size())) != FALSE, k.accepted);
  }
  c->Data.PacketFilter = NDIS_PACKET_TYPE_PROMISCUOUS;
  EXPECT_FALSE(ReceiveFilterAccepts(c, mine.data(), 13));  // shorter than a header
  c->DisconnectIndicated = TRUE;
  EXPECT_FALSE(ReceiveFilterAccepts(c, mine.data(), ULONG(mine.size())));
  c->DisconnectIndicated = FALSE;
}

// Receive chains handed straight to the receive callback, with frames of the transport.
class ReceiveChain : public DataPathTest {
 protected:
  void SetUp() override {
    DataPathTest::SetUp();
    // Frames enough for chains longer than the receive pool.
    ASSERT_TRUE(kvtest::SetDword(u"Comm\\PCCARD\\TALVEX1\\Parms", u"NbrFrames", 64));
    add();
    card()->Data.PacketFilter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST;
  }
  // n frames to the station, each with its number in byte 20, as one chain.
  FrameRecord* chain(size_t n, std::vector<Bytes>* frames) {
    FrameRecord* first = nullptr;
    FrameRecord* last = nullptr;
    for (size_t i = 0; i < n; ++i) {
      FrameRecord* r = HostBusGetTransmitFrame(card()->Transport, 100);
      EXPECT_NE(r, nullptr);
      if (r == nullptr) break;
      Bytes f = frame(station_, kPeer, 0x0800, 100, uint8_t(i));
      f[20] = uint8_t(i);
      std::memcpy(r->Data, f.data(), f.size());
      r->Length = uint16_t(f.size());
      r->Next = nullptr;
      if (last)
        last->Next = r;
      else
        first = r;
      last = r;
      frames->push_back(f);
    }
    chainLast_ = last;
    return first;
  }
  FrameRecord* chainLast_ = nullptr;
};

TEST_F(ReceiveChain, FramesAreIndicatedInBatchesOfEight) {
  struct Case {
    size_t frames;
    ULONG indications;
  } cases[] = {{11, 2}, {16, 2}, {8, 1}, {1, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.frames);
    protocol_->clear();
    const ULONG before = card()->Data.Counters.ReceiveIndications;
    std::vector<Bytes> frames;
    FrameRecord* first = chain(k.frames, &frames);
    CardReceive(card(), first, chainLast_);
    EXPECT_EQ(card()->Data.Counters.ReceiveIndications - before, k.indications);
    EXPECT_EQ(protocol_->received(), frames);
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return receivePacketsBack(); }, 10000));
  }
}

TEST_F(ReceiveChain, FramesWithoutAPacketWaitUntilPacketsComeBack) {
  protocol_->keepPackets(true);
  std::vector<Bytes> frames;
  FrameRecord* first = chain(20, &frames);
  CardReceive(card(), first, chainLast_);
  // The pool's 16 packets are out with the protocol; 4 frames wait.
  EXPECT_EQ(protocol_->kept(), kReceivePoolSize);
  EXPECT_EQ(card()->Data.PendingCount, 4u);
  EXPECT_FALSE(card()->Data.PacketsAvailable);
  EXPECT_EQ(protocol_->received().size(), 16u);
  protocol_->keepPackets(false);
  protocol_->releaseKept();
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return protocol_->received().size() == 20; }, 10000));
  EXPECT_EQ(protocol_->received(), frames);  // in order
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return receivePacketsBack(); }, 10000));
  EXPECT_EQ(card()->Data.PendingCount, 0u);
  EXPECT_TRUE(card()->Data.PacketsAvailable);
}

// Packets that come back on the wrapper's thread while a pass runs, after the pass found no
// packet for the frames behind the one it indicates, bring those frames up before the pass
// ends: no frame stays waiting while the pool is free.
TEST_F(ReceiveChain, PacketsBackDuringAPassServeTheFramesItLeftWaiting) {
  protocol_->keepPackets(true);
  std::vector<Bytes> frames;
  CardReceive(card(), chain(kReceivePoolSize - 1, &frames), chainLast_);
  ASSERT_EQ(protocol_->kept(), kReceivePoolSize - 1);
  auto held = [&] { return ReceivePacketsHeld(card()->Data); };
  // Four more frames: the first takes the last packet and the other three wait. While the
  // first is indicated one packet comes back, so the pass gets the second frame up and the
  // last two wait again; while the second is indicated every packet but its own comes back.
  protocol_->setReceiveHook([&](size_t n) {
    if (n == kReceivePoolSize) {
      protocol_->releaseKept(1);
      EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return held() == kReceivePoolSize - 1; }, 10000));
    } else if (n == kReceivePoolSize + 1) {
      protocol_->releaseKept(kReceivePoolSize - 1);
      EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return held() == 1; }, 10000));
    }
  });
  CardReceive(card(), chain(4, &frames), chainLast_);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return protocol_->received().size() == frames.size(); }, 10000))
      << card()->Data.PendingCount << " frames wait with " << held() << " packets out";
  protocol_->setReceiveHook(nullptr);
  EXPECT_EQ(protocol_->received(), frames);  // in order
  EXPECT_EQ(card()->Data.PendingCount, 0u);
  protocol_->keepPackets(false);
  protocol_->releaseKept();
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return receivePacketsBack(); }, 10000));
}

// Packets returned while the protocol still holds others wait on the returned list; a chain
// that then finds the pool empty takes them back before its first frame, so no frame waits.
TEST_F(ReceiveChain, AChainThatFindsThePoolOnTheReturnedListTakesItBackFirst) {
  protocol_->keepPackets(true);
  std::vector<Bytes> frames;
  CardReceive(card(), chain(kReceivePoolSize, &frames), chainLast_);
  ASSERT_EQ(protocol_->kept(), kReceivePoolSize);
  protocol_->keepPackets(false);
  protocol_->releaseKept(5);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (card()->Data.ReturnCounts >> 32) == 5; }, 10000));
  ASSERT_EQ(NdisPacketPoolUsage(card()->Data.PacketPool), kReceivePoolSize);
  const ULONG waitedBefore = card()->Data.Counters.ReceivePending;
  CardReceive(card(), chain(5, &frames), chainLast_);
  EXPECT_EQ(protocol_->received(), frames);
  EXPECT_EQ(card()->Data.Counters.ReceivePending, waitedBefore);
  EXPECT_EQ(card()->Data.PendingCount, 0u);
  protocol_->releaseKept();
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return receivePacketsBack(); }, 10000));
  EXPECT_EQ(card()->Data.ReturnCounts, 0u);
}

// The adapter goes with packets on the returned list and the rest with the protocol, which
// gives them back as it unbinds: every packet, buffer, record and frame is freed once (a
// second free is a diagnostic, a missed one memory left; the fixture's end checks both).
TEST_F(ReceiveChain, PacketsOnTheReturnedListWhenTheAdapterGoesAreFreedOnce) {
  protocol_->keepPackets(true);
  std::vector<Bytes> frames;
  CardReceive(card(), chain(kReceivePoolSize, &frames), chainLast_);
  ASSERT_EQ(protocol_->kept(), kReceivePoolSize);
  protocol_->releaseKept(3);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (card()->Data.ReturnCounts >> 32) == 3; }, 10000));
  ASSERT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
  EXPECT_EQ(protocol_->kept(), 0u);
  EXPECT_EQ(DriverAdapterCount(), 0u);
}

TEST_F(ReceiveChain, WithTheReceiveReserveLowPacketsComeBackWhenTheIndicationReturns) {
  std::vector<Bytes> frames;
  FrameRecord* first = chain(3, &frames);
  std::vector<FrameRecord*> held;
  while (FrameRecord* f = HostBusGetTransmitFrame(card()->Transport, 100)) held.push_back(f);
  ASSERT_TRUE(HostBusReceiveReserveLow(card()->Transport));
  protocol_->keepPackets(true);  // cannot keep what is indicated with NDIS_STATUS_RESOURCES
  CardReceive(card(), first, chainLast_);
  EXPECT_EQ(protocol_->indicatedStatuses(),
            (std::vector<NDIS_STATUS>{NDIS_STATUS_RESOURCES, NDIS_STATUS_RESOURCES, NDIS_STATUS_RESOURCES}));
  EXPECT_EQ(protocol_->received(), frames);
  EXPECT_EQ(protocol_->kept(), 0u);
  EXPECT_TRUE(receivePacketsBack());
  EXPECT_EQ(card()->Data.Counters.ResourcesIndicated, 3u);
  for (FrameRecord* f : held) HostBusFreeFrame(card()->Transport, f);
}

TEST_F(ReceiveChain, ShortAndFilteredFramesGoBackToTheTransport) {
  std::vector<Bytes> frames;
  FrameRecord* first = chain(3, &frames);
  first->Length = 10;                               // shorter than a header
  std::memcpy(first->Next->Data, kPeer.data(), 6);  // another station's
  CardReceive(card(), first, chainLast_);
  EXPECT_EQ(protocol_->received(), (std::vector<Bytes>{frames[2]}));
  EXPECT_EQ(card()->Data.Counters.ReceiveDropped, 2u);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return receivePacketsBack(); }, 10000));
}

// A link that holds its connect indication (link flags bit 0x4) indicates it at the first
// EAPOL frame for this station, not at another frame.
TEST_F(ReceivePath, TheFirstEapolFrameReleasesTheConnectHold) {
  add();
  join();
  Bytes link(DOT11_LINK_TRAP_FIXED, 0);
  LinkStore32(link.data() + LINK_TRAP_FLAGS, 0);
  trap(DOT11_OID_LINK_STATE, link);  // lost: the hold-off starts, nothing indicated
  LinkStore32(link.data() + LINK_TRAP_RATE, 0x6C);
  LinkStore32(link.data() + LINK_TRAP_FLAGS, LINK_FLAG_CONNECT_HOLD);
  trap(DOT11_OID_LINK_STATE, link);
  EXPECT_TRUE(card()->Link.ConnectHold);
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_CONNECT), 1u);  // the join's only

  air_->deliver(frame(station_, kPeer, 0x0800, 60));
  air_->deliver(eapol(kPeer, station_));  // EAPOL, but for another station
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return card()->Data.Counters.ReceiveDropped == 1; }, 10000));
  settle();
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_CONNECT), 1u);
  EXPECT_TRUE(card()->Link.ConnectHold);

  card()->Link.EapolLogging = TRUE;
  air_->deliver(eapol(station_, kPeer));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return protocol_->count(NDIS_STATUS_MEDIA_CONNECT) == 2; }, 10000));
  settle();
  EXPECT_FALSE(card()->Link.ConnectHold);
  EXPECT_EQ(card()->Link.LinkFlags & LINK_FLAG_CONNECT_HOLD, 0u);
  EXPECT_EQ(adapter()->ConnectAgainIndications, 2u);  // the join's and the EAPOL frame's
  const EventHistory& h = card()->Link.Events;
  const EventHistoryEntry& last = h.Entries[(h.Next + kEventHistoryEntries - 1) % kEventHistoryEntries];
  EXPECT_EQ(last.Category, EVENT_CATEGORY_EAPOL_RECEIVED);
  EXPECT_EQ(last.Code, 3u);
  EXPECT_EQ(last.Argument1, 2u);
  // No disconnect was indicated in between.
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT), 0u);
}

}  // namespace
}  // namespace datatest
