// A card on a bus of the test's own, with a host that runs the sequences of the host
// interface, on a temporary device with a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "fake_bus.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/radiofw.h"
#include "plat/time.h"

class CardTest : public ::testing::Test {
 protected:
  // The card hears `air` (the fixed test air when none).
  explicit CardTest(std::shared_ptr<plat::card::Air> air = nullptr) : card_(std::move(air)) {}
  void SetUp() override {
    device_ = std::make_unique<kvtest::TempDevice>();
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    card_.Attach(&bus_);
  }
  void TearDown() override { card_.Detach(); }

  static const std::vector<uint8_t>& image() {
    static const auto built = plat::radiofw::BuildImage(plat::radiofw::ImageKind::Builtin);
    return built;
  }
  // PCI, reset, the built-in image and the start: the card is running.
  void boot() {
    ASSERT_TRUE(host_.configurePci());
    host_.reset();
    ASSERT_TRUE(host_.download(image())) << card_.lastError();
    ASSERT_TRUE(host_.start()) << card_.lastError();
    ASSERT_EQ(card_.bootState(), plat::card::BootState::Running);
  }
  // Joins the fixed test air's access point and drops the traps of the join.
  void join() {
    std::vector<uint8_t> ssid(DOT11_SSID_RECORD_SIZE, 0);
    const std::string name = "KOVANE-TEST";
    ssid[0] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), ssid.begin() + 1);
    ASSERT_EQ(cardtest::Parse(host_.setSsid(ssid)).op, MGMT_OP_SET);
    ASSERT_TRUE(card_.associated());
    host_.messages.clear();
  }
  std::vector<cardtest::Parsed> traps(uint32_t oid) {
    std::vector<cardtest::Parsed> out;
    for (auto& m : host_.messages) {
      auto p = cardtest::Parse(m);
      if (p.op == MGMT_OP_TRAP && p.oid == oid) out.push_back(p);
    }
    return out;
  }

  std::unique_ptr<kvtest::TempDevice> device_;
  cardtest::FakeBus bus_;
  plat::card::RadioCard card_;
  cardtest::BusHost host_{card_, bus_};
};
