// ApplyProfile as the radio receives it: the service in a device host bound to the test
// radio, profiles changed through the services API (function 7), the exact OIDs the radio
// took in order, the status texts in the shared log and the connection states reached.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_support.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "log_watch.h"
#include "plat/byteorder.h"
#include "plat/ndis_oids.h"
#include "plat/ndis_status.h"
#include "plat/time.h"
#include "wys/api_request.h"
#include "wys/guid_text.h"
#include "wys/radio_oids.h"
#include "wys/service_codes.h"
#include "wysrv/connection_manager.h"

namespace {

using cmhost::Bytes;
using Sent = std::pair<DWORD, Bytes>;

Bytes Word(DWORD v) {
  Bytes b(4);
  plat::StoreLe32(b.data(), v);
  return b;
}

Bytes SsidRecord(const std::string& ssid) {
  Bytes r = Word(DWORD(ssid.size()));
  Bytes text(32, 0);
  std::memcpy(text.data(), ssid.data(), ssid.size());
  r.insert(r.end(), text.begin(), text.end());
  return r;
}

Bytes WepRecord(DWORD index, bool transmit, const Bytes& key) {
  const DWORD length = key.size() == 5 ? 20 : 28;
  Bytes r = Word(length);
  for (DWORD w : {transmit ? (index | 0x80000000u) : index, DWORD(key.size())}) {
    Bytes b = Word(w);
    r.insert(r.end(), b.begin(), b.end());
  }
  r.insert(r.end(), key.begin(), key.end());
  r.resize(length, 0);
  return r;
}

template <size_t N>
void SetText(WCHAR (&field)[N], const std::string& text) {
  std::memset(field, 0, sizeof(field));
  for (size_t i = 0; i < text.size() && i + 1 < N; ++i) field[i] = char16_t(text[i]);
}

WYS_Profile MakeProfile(const std::string& name, const std::string& ssid) {
  WYS_Profile p{};
  if (auto d = wys::NewDefaultProfile(0)) p = *d;
  SetText(p.pszName, name);
  SetText(p.pszSSID, ssid);
  wys::MakeGuidText(p.pszProfileID, WYS_GUID_TEXT_LEN);
  p.dwFlags |= WYS_PROFILE_FLAG_ENABLED;
  return p;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

constexpr WCHAR kProfilesKey[] = u"Software\\Ordane Technologies, Inc.\\Profiles";

// The sets the radio took from the service's own requests (the kit's port sets the adapter's
// packet filter when it opens).
std::vector<Sent> ServiceSets() {
  std::vector<Sent> out;
  for (auto& s : cmhost::RadioSets())
    if (s.first != OID_GEN_CURRENT_PACKET_FILTER) out.push_back(s);
  return out;
}

// The test radio's scripting: how it answers a set of `oid` (mode 0 at once, 2 pended), a
// status it indicates, whether it holds a pended request of `oid`, and its completion.
bool RadioReply(DWORD oid, DWORD mode) {
  Bytes in;
  for (DWORD w : {1u, oid, 0u, mode, 0u}) {
    Bytes b = Word(w);
    in.insert(in.end(), b.begin(), b.end());
  }
  return wystest::Radio(TRD_SET_REPLY, in.data(), DWORD(in.size()));
}
bool RadioIndicates(DWORD status) { return wystest::Radio(TRD_INDICATE_STATUS, &status, sizeof(status)); }
bool RadioHolds(DWORD oid) {
  BYTE out[64] = {};
  if (!wystest::Radio(TRD_PENDING, nullptr, 0, out, sizeof(out))) return false;
  return plat::LoadLe32(out) != 0 && plat::LoadLe32(out + 8) == oid;
}
bool RadioCompletes() {
  const Bytes status = Word(0);
  return wystest::Radio(TRD_COMPLETE_PENDING, status.data(), DWORD(status.size()));
}

class ApplyOnTheRadio : public cmhost::ServiceHost {
 protected:
  void SetUp() override {
    ServiceHost::SetUp();
    // Profile roaming off: profiles refused only because no 802.11d country is known yet
    // are applied anyway.
    SetOptions([](WYS_Options& o) { o.dwProfileRoaming = 0; });
    ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS));
  }

  // Asks for the profile through function 7 (WYS_ChangeProfile).
  void RequestChange(const WYS_Profile& p) {
    WYS_ProfileId id{};
    std::memcpy(id.pszProfileID, p.pszProfileID, sizeof(id.pszProfileID));
    const BYTE* b = reinterpret_cast<const BYTE*>(&id);
    ASSERT_EQ(cmhost::Api(h_, WYS_API_CHANGE_PROFILE, Bytes(b, b + sizeof(id))).status, 0u);
  }
  static bool LastSetIsSsid(const std::string& ssid) {
    auto sets = cmhost::RadioSets();
    return !sets.empty() && sets.back() == Sent(OID_802_11_SSID, SsidRecord(ssid));
  }
  // Changes to the profile and waits until the radio took its SSID.
  void ChangeTo(const WYS_Profile& p, const std::string& ssid) {
    RequestChange(p);
    ASSERT_TRUE(kvtest::WaitUntil([&] { return LastSetIsSsid(ssid); }));
  }
};

TEST_F(ApplyOnTheRadio, OidSequenceOfEachSecurityKind) {
  const Bytes key40 = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E};
  const Bytes key104 = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89};
  struct Case {
    std::string name;
    void (*change)(WYS_Profile&);
    std::vector<Sent> security;  // from OID_TALVEX_CCKM_ENABLE to the encryption status
  };
  auto wep40 = [](WYS_Profile& p, DWORD index) {
    p.dwEncryption = WYS_ENCRYPTION_WEP40;
    p.dwWEPKeyIndex = index;
    SetText(p.pszWEPKey[0], "0a1b2c3d4e");
    SetText(p.pszWEPKey[1], "0A1B2C3D4E");
    SetText(p.pszWEPKey[2], "0a1B2c3D4e");
    SetText(p.pszWEPKey[3], "0A1b2C3d4E");
  };
  auto open = [](DWORD mode) {
    return std::vector<Sent>{{OID_TALVEX_CCKM_ENABLE, Word(0)},
                             {OID_802_11_AUTHENTICATION_MODE, Word(mode)},
                             {OID_TALVEX_CCX_FAST_ROAM, Word(0)}};
  };
  auto withWep = [&](DWORD transmit, const Bytes& key) {
    std::vector<Sent> s = open(0);
    for (DWORD i = 0; i < 4; ++i) s.push_back({OID_802_11_ADD_WEP, WepRecord(i, i == transmit, key)});
    s.push_back({OID_802_11_ENCRYPTION_STATUS, Word(0)});
    return s;
  };
  auto then = [](std::vector<Sent> s, DWORD encryption) {
    s.push_back({OID_802_11_ENCRYPTION_STATUS, Word(encryption)});
    return s;
  };
  static decltype(wep40) sWep40 = wep40;
  const std::vector<Case> cases = {
      {"open", [](WYS_Profile&) {}, then(open(0), 1)},
      {"WEP key 0", [](WYS_Profile& p) { sWep40(p, 0); }, withWep(0, key40)},
      {"WEP key 1", [](WYS_Profile& p) { sWep40(p, 1); }, withWep(1, key40)},
      {"WEP key 2", [](WYS_Profile& p) { sWep40(p, 2); }, withWep(2, key40)},
      {"WEP key 3", [](WYS_Profile& p) { sWep40(p, 3); }, withWep(3, key40)},
      {"WEP 104-bit",
       [](WYS_Profile& p) {
         p.dwEncryption = WYS_ENCRYPTION_WEP104;
         p.dwWEPKeyIndex = 2;
         for (auto& k : p.pszWEPKey) SetText(k, "1032547698badcfe0123456789");
       },
       withWep(2, key104)},
      {"WPA-PSK",
       [](WYS_Profile& p) {
         p.dwSecurityMode = WYS_SECURITY_WPA_PSK;
         p.dwEncryption = WYS_ENCRYPTION_TKIP;
         SetText(p.pszPassphrase, "ThisIsAPassword");
       },
       then(open(4), 4)},
      {"WPA2-PSK",
       [](WYS_Profile& p) {
         p.dwSecurityMode = WYS_SECURITY_WPA2_PSK;
         p.dwEncryption = WYS_ENCRYPTION_AES;
         SetText(p.pszPassphrase, "ThisIsAPassword");
       },
       then(open(7), 6)},
  };
  // Each profile is applied at a bind as the start-up profile ("CurrentProfileUID"): the
  // manager chooses it itself, so no request waits behind the idle profile the last bind
  // applied.
  int applied = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ssid = "net-" + std::to_string(applied);
    WYS_Profile p = MakeProfile(c.name, ssid);
    c.change(p);
    AddProfile(p);
    ASSERT_TRUE(kvtest::SetText(kProfilesKey, u"CurrentProfileUID", std::u16string(p.pszProfileID, 38)));
    cmhost::ClearRadioLog();
    wyslogtest::LogWatch log;
    Rebind();
    ASSERT_TRUE(kvtest::WaitUntil([&] { return LastSetIsSsid(ssid); }));
    ++applied;

    std::vector<Sent> expected = {{OID_TALVEX_80211D_MODE, Word(0)},
                                  {OID_TALVEX_80211D_MODE, Word(1)},
                                  {OID_TALVEX_TX_POWER_PLUS, Word(p.dwTxPower)},
                                  {OID_802_11_POWER_MODE, Word(p.dwPowerIndex)},
                                  {OID_802_11_INFRASTRUCTURE_MODE, Word(1)}};
    expected.insert(expected.end(), c.security.begin(), c.security.end());
    expected.push_back({OID_802_11_SSID, SsidRecord(ssid)});
    // The bind applies the options to the radio first; the profile's sequence follows them.
    const std::vector<Sent> sets = ServiceSets();
    ASSERT_GE(sets.size(), expected.size());
    EXPECT_EQ(std::vector<Sent>(sets.end() - expected.size(), sets.end()), expected);

    std::vector<std::u16string> lines;
    const std::vector<std::u16string> texts = {u"Using profile " + Wide(c.name) + u".",
                                               u"Setting SSID: " + Wide(ssid) + u"."};
    // The kit's port adds its state lines ("State: Connecting." for a pass phrase) between
    // them.
    EXPECT_TRUE(kvtest::WaitUntil([&] {
      for (auto& l : log.Take())
        if (l.rfind(u"State: ", 0) != 0) lines.push_back(l);
      return lines.size() >= 2 && lines.back() == texts.back();
    }));
    EXPECT_EQ(std::vector<std::u16string>(lines.end() - std::min<size_t>(lines.size(), 2), lines.end()), texts);
    EXPECT_EQ(CurrentProfileGuid(), std::u16string(p.pszProfileID, 38));
    const auto states = States();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), STATE_WAITING_FOR_MEDIA_CONNECT);
  }
  // The first bind applied the idle profile; each later one went from waiting for the bind
  // to waiting for the media connect.
  std::vector<DWORD> expectedStates = {STATE_WAITING_FOR_MEDIA_CONNECT};
  for (int i = 0; i < applied; ++i) {
    expectedStates.push_back(STATE_WAITING_FOR_BIND);
    expectedStates.push_back(STATE_WAITING_FOR_MEDIA_CONNECT);
  }
  EXPECT_EQ(States(), expectedStates);
}

TEST_F(ApplyOnTheRadio, RefusedProfilesReachNoRadioAndKeepTheState) {
  WYS_Profile disabled = MakeProfile("Closed", "closed-net");
  disabled.dwFlags &= ~WYS_PROFILE_FLAG_ENABLED;
  AddProfile(disabled);
  cmhost::ClearRadioLog();
  wyslogtest::LogWatch log;
  WYS_ProfileId id{};
  std::memcpy(id.pszProfileID, disabled.pszProfileID, sizeof(id.pszProfileID));
  const BYTE* b = reinterpret_cast<const BYTE*>(&id);
  ASSERT_EQ(cmhost::Api(h_, WYS_API_CHANGE_PROFILE, Bytes(b, b + sizeof(id))).status, 0u);
  std::vector<std::u16string> lines;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    for (auto& l : log.Take()) lines.push_back(l);
    return wyslogtest::Contains(lines, u"Profile is disabled.");
  }));
  EXPECT_TRUE(wyslogtest::Contains(lines, u"Failed to set profile Closed."));
  EXPECT_TRUE(cmhost::RadioSets().empty());
  // The request waited behind the idle profile the bind applied and ran at the connect
  // time-out; refused, it left the state as it was.
  EXPECT_EQ(States(), std::vector<DWORD>{STATE_WAITING_FOR_MEDIA_CONNECT});
  EXPECT_NE(CurrentProfileGuid(), std::u16string(disabled.pszProfileID, 38));

  // With profile roaming on, no 802.11d country known refuses an enabled profile.
  SetOptions([](WYS_Options& o) { o.dwProfileRoaming = 1; });
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS, 2));
  // The options themselves go to the radio; what follows is the refused profile's part.
  cmhost::ClearRadioLog();
  WYS_Profile roaming = AddProfile(MakeProfile("Roam", "roam-net"));
  std::memcpy(id.pszProfileID, roaming.pszProfileID, sizeof(id.pszProfileID));
  ASSERT_EQ(cmhost::Api(h_, WYS_API_CHANGE_PROFILE, Bytes(b, b + sizeof(id))).status, 0u);
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    for (auto& l : log.Take()) lines.push_back(l);
    return wyslogtest::Contains(lines, u"802.11d country code not yet acquired.");
  }));
  EXPECT_TRUE(wyslogtest::Contains(lines, u"Failed to set profile Roam."));
  EXPECT_TRUE(cmhost::RadioSets().empty());
}

TEST_F(ApplyOnTheRadio, AConnectRequestWhileWaitingRunsAtTheConnectTimeout) {
  const WYS_Profile first = AddProfile(MakeProfile("First", "first-net"));
  const WYS_Profile second = AddProfile(MakeProfile("Second", "second-net"));
  ChangeTo(first, "first-net");
  wyslogtest::LogWatch log;
  cmhost::ClearRadioLog();
  // Waiting for the media connect: the request waits for the next event, here the
  // connect timer's "Connection Timeout." 10 s later on the device clock.
  const ULONGLONG applied = plat::clock::NowMs();
  RequestChange(second);
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT, 2));
  EXPECT_TRUE(cmhost::RadioSets().empty()) << "nothing happens at once";
  const ULONGLONG due = applied + WYS_CONNECT_TIMEOUT_MS;
  if (const ULONGLONG now = plat::clock::NowMs(); due > now) plat::clock::Advance(due - now);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return LastSetIsSsid("second-net"); }));
  std::vector<std::u16string> lines;
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    for (auto& l : log.Take()) lines.push_back(l);
    return wyslogtest::Contains(lines, u"Setting SSID: second-net.");
  }));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(wyslogtest::Contains(lines, u"Connection Timeout."));
  EXPECT_EQ(CurrentProfileGuid(), std::u16string(second.pszProfileID, 38));
  EXPECT_EQ(cmhost::CountSets(OID_802_11_SSID), 1u);
}

// The radio joins the network it is leaving once more (as after a deauthentication) while
// the manager is still at an earlier event, and a profile change waits behind that event too:
// the manager writes the new SSID before it takes that media connect. The connect is the old
// network's: the manager goes on waiting for the new one, takes the disconnect the write
// causes as that, and is connected once the radio tells of the new association, with the
// SSID written once. (Taken for the new network, the old connect ended the wait at once and
// let the write's disconnect choose the profile again, which wrote the SSID anew; with a
// radio that associates within the manager's own wait for the country, each new write met
// the last write's connect and the profile was never joined.)
TEST_F(ApplyOnTheRadio, AMediaConnectFromBeforeAnSsidWriteIsNotTheNewNetworks) {
  const WYS_Profile first = AddProfile(MakeProfile("First", "first-net"));
  const WYS_Profile second = AddProfile(MakeProfile("Second", "second-net"));
  ChangeTo(first, "first-net");
  ASSERT_TRUE(RadioIndicates(NDIS_STATUS_MEDIA_CONNECT));
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_AUTH));  // an open network: connected
  cmhost::ClearRadioLog();
  wyslogtest::LogWatch log;
  const size_t taken = host_.ServiceMessages().size();

  // The manager held in an options change by the radio, which pends the band; the clock
  // stays where it is while the request is held.
  ASSERT_TRUE(RadioReply(OID_TALVEX_BAND, 2));
  SetOptions([](WYS_Options&) {});
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return RadioHolds(OID_TALVEX_BAND); }));
  RequestChange(second);
  ASSERT_TRUE(RadioIndicates(NDIS_STATUS_MEDIA_CONNECT));  // first-net once more
  ASSERT_TRUE(RadioReply(OID_TALVEX_BAND, 0));
  ASSERT_TRUE(RadioCompletes());
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, 2));
  ASSERT_TRUE(LastSetIsSsid("second-net"));
  // The write's own link indications: the old link down, the new one up.
  ASSERT_TRUE(RadioIndicates(NDIS_STATUS_MEDIA_DISCONNECT));
  ASSERT_TRUE(RadioIndicates(NDIS_STATUS_MEDIA_CONNECT));
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, 3));
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_AUTH, 2));

  // The link events and the authentication the manager took since the change, in order.
  std::vector<DWORD> codes;
  const auto messages = host_.ServiceMessages();
  for (size_t i = taken; i < messages.size(); ++i) {
    const auto [kind, code] = messages[i];
    if (kind == WYS_QUEUE_CM && (code == WYS_EVENT_CM_CONNECT || code == WYS_EVENT_MEDIA_CONNECT ||
                                 code == WYS_EVENT_MEDIA_DISCONNECT || code == WYS_EVENT_AUTH))
      codes.push_back(code);
  }
  EXPECT_EQ(codes, (std::vector<DWORD>{WYS_EVENT_CM_CONNECT, WYS_EVENT_MEDIA_CONNECT, WYS_EVENT_MEDIA_DISCONNECT,
                                       WYS_EVENT_MEDIA_CONNECT, WYS_EVENT_AUTH}));
  std::vector<std::u16string> lines;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    for (auto& l : log.Take()) lines.push_back(l);
    return wyslogtest::Contains(lines, u"Authentication not required.");
  }));
  std::vector<std::u16string> link;
  for (const auto& l : lines)
    if (l.rfind(u"Using profile ", 0) == 0 || l.rfind(u"Setting SSID: ", 0) == 0 || l == u"Associated." ||
        l == u"Disconnected." || l == u"Authentication not required.")
      link.push_back(l);
  EXPECT_EQ(link, (std::vector<std::u16string>{u"Using profile Second.", u"Setting SSID: second-net.",
                                               u"Disconnected.", u"Associated.", u"Authentication not required."}));
  EXPECT_EQ(cmhost::CountSets(OID_802_11_SSID), 1u);
  EXPECT_EQ(CurrentProfileGuid(), std::u16string(second.pszProfileID, 38));
  EXPECT_EQ(cmhost::Api(h_, WYS_API_GET_ASSOCIATED).status, 0u);
}

}  // namespace
