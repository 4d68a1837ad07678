// The radio driver under the NDIS wrapper on the simulated card, on a fresh device with a
// virtual clock: the driver loaded from its own DriverEntry (so tests look into its adapters
// and cards), a protocol that records the status indications, and at the end nothing left
// behind (every adapter removed, no diagnostics, tagged or shared memory).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/modules.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/radiocard.h"
#include "plat/time.h"
#include "talvex/adapter.h"
#include "talvex/card_context.h"
#include "test_protocol.h"

namespace frametest {

inline constexpr char16_t kDriver[] = u"TALVEX";
inline constexpr char16_t kAdapter[] = u"PCCARD\\TALVEX1";
inline constexpr char16_t kParms[] = u"Comm\\PCCARD\\TALVEX1\\Parms";

// A protocol bound to every adapter that records the statuses indicated to it.
class StatusProtocol : public TestProtocol {
 public:
  StatusProtocol();
  ~StatusProtocol() override;
  // Statuses indicated so far, in order.
  std::vector<NDIS_STATUS> statuses();
  size_t count(NDIS_STATUS status);
  // Resets the adapter through the binding; the reset's final status (after its completion
  // when it pended).
  NDIS_STATUS reset();
  // Requests made through a binding that completed through the request-complete handler.
  unsigned requestsCompleted() const { return requestsCompleted_.load(); }

  void onStatus(NDIS_STATUS s, const void* buffer, UINT size) override;
  void onResetComplete(NDIS_STATUS s) override;
  void onRequestComplete(PNDIS_REQUEST request, NDIS_STATUS status) override;

 private:
  std::mutex mu_;
  std::vector<NDIS_STATUS> statuses_;
  std::atomic<NDIS_STATUS> resetStatus_{0};
  std::atomic<bool> resetDone_{false};
  std::atomic<unsigned> requestsCompleted_{0};
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds the adapter on a card (a new one unless given) on the calling thread.
  NDIS_STATUS add(std::shared_ptr<plat::card::RadioCard> card = nullptr, const std::u16string& name = kAdapter,
                  std::vector<NDIS_MEDIUM> media = {});
  // Adds the adapter on another thread while the device clock moves 100 ms at a time.
  NDIS_STATUS addAdvancing(std::shared_ptr<plat::card::RadioCard> card = nullptr);
  // The adapter (table slot 1 unless said) and its card.
  RadioAdapter* adapter(ULONG index = 1) { return DriverAdapter(index); }
  CardContext* card(ULONG index = 1) {
    RadioAdapter* a = adapter(index);
    return a ? a->Card : nullptr;
  }
  // Writes a parameter into the adapter's configuration.
  void setParm(const std::u16string& name, DWORD value);
  void setParmText(const std::u16string& name, const std::u16string& value);
  // A device request through the card: its final status once the completion ran (after
  // advancing the clock while it waits), or the refusal.
  NDIS_STATUS request(uint8_t operation, uint32_t oid, std::vector<uint8_t>* data, uint16_t length);
  // Nothing of the driver left: no adapter in the table, nothing noted by the wrapper.
  void expectNothingLeft();

  std::unique_ptr<kvtest::TempDevice> device_;
  std::shared_ptr<plat::card::RadioCard> card_;
  std::unique_ptr<StatusProtocol> protocol_;
};

}  // namespace frametest
