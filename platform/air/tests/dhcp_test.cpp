// DHCP through the device's IP model: a lease once the station is associated and its keys
// pass, none before and none from a network without DHCP; renewal and expiry on the device
// clock; the expire fault.
#include "plat/errors.h"
#include "plat/iphlp.h"
#include "plat/iphlp_model.h"
#include "station.h"

namespace {

using namespace plat::air;
using airtest::AirFixture;
using airtest::Ap;
using airtest::Pmk;

class AirDhcp : public AirFixture {
 protected:
  void SetUp() override {
    AirFixture::SetUp();
    AirState air;
    AccessPoint office = Ap("02:00:00:00:02:01", "OFFICE", Security::Wpa2Psk);
    office.passphrase = "office pass phrase";
    office.dhcp.address = "10.1.2.30";
    office.dhcp.mask = "255.255.0.0";
    office.dhcp.gateway = "10.1.0.1";
    office.dhcp.dns = {"10.1.0.2", "10.1.0.3"};
    office.dhcp.wins = {"10.1.0.4"};
    office.dhcp.leaseSeconds = 600;
    AccessPoint plain = Ap("02:00:00:00:02:02", "STATIC");
    plain.dhcp.enabled = false;
    air.accessPoints = {office, plain};
    start(air);
    ASSERT_EQ(plat::iphlp::BindInterface(u"TESTSTA", u"test station", airtest::Station::kMac, 6), ERROR_SUCCESS);
  }
  std::vector<std::pair<std::string, std::string>> addresses() {
    auto i = plat::iphlp::GetInterface(u"TESTSTA");
    return i ? i->addresses : std::vector<std::pair<std::string, std::string>>{};
  }
  void joinOffice() {
    station_->setAuth(9);
    station_->setPrivacy(3);
    station_->setSsid("OFFICE");
    ASSERT_TRUE(card_->associated());
  }
};

TEST_F(AirDhcp, LeaseOnceTheKeysPassNoneBefore) {
  EXPECT_TRUE(addresses().empty());
  joinOffice();
  EXPECT_TRUE(addresses().empty());  // associated, but no keys yet
  ASSERT_EQ(station_->answerKeys(Pmk("office pass phrase", "OFFICE")), 2);
  ASSERT_EQ(addresses().size(), 1u);
  EXPECT_EQ(addresses()[0], (std::pair<std::string, std::string>{"10.1.2.30", "255.255.0.0"}));
  auto i = plat::iphlp::GetInterface(u"TESTSTA");
  EXPECT_EQ(i->gateways, std::vector<std::string>{"10.1.0.1"});
  EXPECT_EQ(i->dns, (std::vector<std::string>{"10.1.0.2", "10.1.0.3"}));
  EXPECT_EQ(i->wins, std::vector<std::string>{"10.1.0.4"});
  EXPECT_EQ(i->leaseExpires - i->leaseObtained, 600);
  EXPECT_TRUE(air_->station().leased);

  // Half the lease later the station renews: the lease runs from then on.
  serviceAt(300 * 1000);
  auto renewed = plat::iphlp::GetInterface(u"TESTSTA");
  EXPECT_EQ(renewed->leaseObtained, i->leaseObtained + 300);
  EXPECT_EQ(renewed->leaseExpires, i->leaseExpires + 300);

  // Away from the network nobody answers the renewal, and the lease runs out.
  ASSERT_EQ(station_->set(DOT11_OID_RADIO_DISABLE, cardtest::Word(1)).op, MGMT_OP_SET);
  serviceAt(300 * 1000);
  EXPECT_EQ(addresses().size(), 1u);
  serviceAt(300 * 1000);
  EXPECT_TRUE(addresses().empty());
  EXPECT_FALSE(air_->station().leased);
}

TEST_F(AirDhcp, ExpireFaultAndANetworkWithoutDhcp) {
  joinOffice();
  ASSERT_EQ(station_->answerKeys(Pmk("office pass phrase", "OFFICE")), 2);
  ASSERT_EQ(addresses().size(), 1u);
  std::string error;
  ASSERT_TRUE(ExpireLease(&error)) << error;
  EXPECT_TRUE(addresses().empty());

  station_->setAuth(1);
  station_->setPrivacy(0);
  station_->setSsid("STATIC");
  ASSERT_TRUE(card_->associated());
  EXPECT_TRUE(air_->station().keysPass);
  EXPECT_TRUE(addresses().empty());
  IP_ADAPTER_INDEX_MAP map{};
  map.Index = plat::iphlp::GetInterface(u"TESTSTA")->index;
  EXPECT_EQ(IpRenewAddress(&map), ERROR_SEM_TIMEOUT);
}

}  // namespace
