// The radio driver under the NDIS wrapper on the simulated card, for the data path and the
// link: an air of the test's own (one open access point; it records what the station sends
// and delivers what the test gives it), and a protocol that sends packets, records the
// packets indicated to it (and can keep them), the send completions and every status
// indication with its buffer. Device clock virtual; at the end nothing may be left behind.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/radio_air.h"
#include "plat/radiocard.h"
#include "talvex/adapter.h"
#include "talvex/card_context.h"
#include "test_protocol.h"

namespace datatest {

using Bytes = std::vector<uint8_t>;

inline constexpr char16_t kDriver[] = u"TALVEX";
inline constexpr char16_t kAdapter[] = u"PCCARD\\TALVEX1";

// One open access point "DATA-TEST"; frames the station sends are recorded.
class TestAir : public plat::card::Air {
 public:
  TestAir();
  std::vector<plat::card::AirBss> Scan(const std::vector<uint16_t>& mhz) override;
  uint16_t Join(const plat::card::JoinRequest& request) override;
  void Leave(const uint8_t bssid[6], const uint8_t station[6]) override;
  void Transmit(const uint8_t* frame, size_t length) override;
  void SetReceiver(std::function<void(std::vector<uint8_t>)> receiver) override;
  void SetBurstReceiver(std::function<void(const std::vector<Bytes>&)> receiver) override;

  // Sends a frame to the station.
  void deliver(const Bytes& frame);
  // Sends frames to the station back to back, as one burst.
  void deliverBurst(const std::vector<Bytes>& frames);
  std::vector<Bytes> transmitted();
  size_t transmittedCount() { return count_.load(); }
  // While off, frames sent are counted, not kept (benchmarks).
  void setRecording(bool on) { recording_ = on; }
  const plat::card::AirBss& accessPoint() const { return ap_; }
  Bytes station();  // the station's address, once it joined

 private:
  plat::card::AirBss ap_;
  std::mutex mu_;
  std::function<void(std::vector<uint8_t>)> receiver_;
  std::function<void(const std::vector<Bytes>&)> burstReceiver_;
  std::vector<Bytes> transmitted_;
  Bytes station_;
  std::atomic<size_t> count_{0};
  std::atomic<bool> recording_{true};
};

struct StatusRecord {
  NDIS_STATUS status;
  Bytes data;
};

// A protocol bound to the adapter.
class DataProtocol : public frametest::TestProtocol {
 public:
  DataProtocol();
  ~DataProtocol() override;

  std::vector<StatusRecord> statuses();
  std::vector<StatusRecord> statuses(NDIS_STATUS status);  // only those
  size_t count(NDIS_STATUS status) { return statuses(status).size(); }
  std::vector<Bytes> received();
  void clear();

  // While set, indicated packets are kept until releaseKept (packets indicated with
  // NDIS_STATUS_RESOURCES cannot be kept: they are copied).
  void keepPackets(bool keep) { keep_ = keep; }
  size_t kept();
  // Gives back the packets kept, the oldest first (at most `most` of them).
  void releaseKept(size_t most = SIZE_MAX);
  // Called for each packet indicated, on the indicating thread, after it was recorded (and
  // kept): the number of packets indicated so far, this one included. It may give back
  // packets kept before, not the one at hand.
  void setReceiveHook(std::function<void(size_t)> hook);
  // Statuses of the packets indicated so far, in order.
  std::vector<NDIS_STATUS> indicatedStatuses();

  // Sends frames as one NdisSendPackets call; their completion statuses in order once every
  // one has completed (waiting on the real clock, the device clock held).
  std::vector<NDIS_STATUS> send(const std::vector<Bytes>& frames);

  // For repeated sends (benchmarks): packets over copies of the frames, kept until the
  // protocol goes; sent without waiting; completions and receptions counted.
  std::vector<PNDIS_PACKET> prepare(const std::vector<Bytes>& frames);
  void sendPrepared(std::vector<PNDIS_PACKET>& packets);
  size_t completions() { return completions_.load(); }
  size_t receptions() { return receptions_.load(); }
  // While off, received frames are counted, not kept.
  void setRecording(bool on) { recording_ = on; }

  void onStatus(NDIS_STATUS s, const void* buffer, UINT size) override;
  INT onReceivePacket(PNDIS_PACKET packet) override;
  // Packets indicated with NDIS_STATUS_RESOURCES arrive here.
  NDIS_STATUS onReceive(const uint8_t* header, UINT headerSize, const uint8_t* lookahead, UINT lookaheadSize) override;
  void onSendComplete(PNDIS_PACKET packet, NDIS_STATUS status) override;
  void onUnbind() override { releaseKept(); }

 private:
  std::mutex mu_;
  NDIS_HANDLE pool_ = nullptr;
  NDIS_HANDLE bufferPool_ = nullptr;
  std::vector<StatusRecord> statuses_;
  std::vector<Bytes> received_;
  std::vector<NDIS_STATUS> indicated_;
  std::vector<PNDIS_PACKET> kept_;
  std::function<void(size_t)> receiveHook_;
  std::map<PNDIS_PACKET, NDIS_STATUS> completed_;
  std::atomic<bool> keep_{false};
  std::atomic<bool> recording_{true};
  std::atomic<size_t> completions_{0};
  std::atomic<size_t> receptions_{0};
  std::vector<std::unique_ptr<Bytes>> preparedData_;
  std::vector<PNDIS_PACKET> prepared_;
};

// A device request through the card, waited for (the clock held): its final status.
NDIS_STATUS CardRequestWait(CardContext* card, uint8_t operation, uint32_t oid, Bytes* data, uint16_t length);
// Asks the radio to join the air's network; true once the link is up and indicated.
bool JoinAir(CardContext* card, const TestAir& air, DataProtocol& protocol);

class DataPathTest : public ::testing::Test {
 public:
  // A frame of n bytes from src to dst with an EtherType and a recognisable payload.
  static Bytes frame(const Bytes& dst, const Bytes& src, uint16_t type, size_t n, uint8_t seed = 0);

 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds the adapter; ready when it returns.
  void add();
  // Asks the radio to join the test air's network and waits until the link is up and the
  // connect indicated; sets the receive filter to directed, multicast and broadcast.
  void join();
  // Sends a trap from the radio and waits until the driver has handled it.
  void trap(uint32_t oid, const Bytes& data);
  // A device request through the card (the fixture of the frame tests has the same).
  NDIS_STATUS request(uint8_t operation, uint32_t oid, Bytes* data, uint16_t length);
  // Lets the wrapper's threads finish what they have to do.
  void settle() { ASSERT_TRUE(plat::ndis::WaitIdle()); }
  void expectNothingLeft();

  RadioAdapter* adapter() { return DriverAdapter(1); }
  CardContext* card() {
    RadioAdapter* a = adapter();
    return a ? a->Card : nullptr;
  }
  // Whether every received packet is the driver's again: none with the protocols or on the
  // returned list, and every packet taken from the pool waiting on a spare record.
  bool receivePacketsBack() {
    DataPathState& d = card()->Data;
    if (ReceivePacketsHeld(d) != 0) return false;
    ULONG spare = 0;
    NdisAcquireSpinLock(&d.ReceiveLock);
    for (ReceiveRecord* r = d.SpareRecords; r; r = r->Next) ++spare;
    NdisReleaseSpinLock(&d.ReceiveLock);
    return spare == NdisPacketPoolUsage(d.PacketPool);
  }

  std::unique_ptr<kvtest::TempDevice> device_;
  std::shared_ptr<TestAir> air_;
  std::shared_ptr<plat::card::RadioCard> card_;
  std::unique_ptr<DataProtocol> protocol_;
  Bytes station_;  // the station's address
};

}  // namespace datatest
