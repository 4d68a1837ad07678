// ApplyProfile in the test's own process over a recorded loop-back channel: the refusals
// with their texts, the idle profile, and the security steps' corner cases.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cm_fixture.h"
#include "kvtest/wait.h"
#include "plat/byteorder.h"
#include "plat/ndis_status.h"
#include "plat/sync.h"
#include "wys/radio_oids.h"
#include "wysrv/apply_profile.h"
#include "wysrv/connection_manager.h"
#include "wysrv/ndis_binding.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_radio.h"

namespace {

using cmtest::Bytes;
using cmtest::Word;
using Sent = std::pair<DWORD, Bytes>;

// Reduces each recorded write to its OID and payload, so that a comparison covers content and
// order but not the time stamp kept in each call. Queries drop out because Sets() passes on writes
// only.
std::vector<Sent> SetsOf(cmtest::RecordingChannel& channel) {
  std::vector<Sent> out;
  for (const auto& c : channel.Sets()) out.emplace_back(c.oid, c.data);
  return out;
}

// Builds the 36-byte SSID payload: a length word, then a 32-byte field padded with zeros.
// "OfficeNet" gives the word 9, nine characters and 23 zero bytes. The text must fit in 32 bytes,
// since the copy uses its full size.
Bytes SsidRecord(const std::string& ssid) {
  Bytes r = Word(DWORD(ssid.size()));
  Bytes text(32, 0);
  std::memcpy(text.data(), ssid.data(), ssid.size());
  r.insert(r.end(), text.begin(), text.end());
  return r;
}

// Builds one key record from three words (record size, key index, key size) followed by the key
// bytes. The top bit of the index word marks the transmit key, so index 2 becomes 0x80000002 with
// transmit and stays 2 without.
Bytes WepRecord(DWORD index, bool transmit, const Bytes& key) {
  Bytes r = Word(key.size() == 5 ? 20 : 28);
  Bytes w = Word(transmit ? (index | 0x80000000u) : index);
  r.insert(r.end(), w.begin(), w.end());
  w = Word(DWORD(key.size()));
  r.insert(r.end(), w.begin(), w.end());
  r.insert(r.end(), key.begin(), key.end());
  // Pads the record to the size announced in its first word: 12 + 5 = 17 bytes grow to 20, and 12
  // + 13 = 25 bytes grow to 28.
  r.resize(key.size() == 5 ? 20 : 28, 0);
  return r;
}

// Clears the whole field first, so no tail of a longer earlier text survives. The last unit is
// kept zero: a text of N or more units is cut to N - 1 and stays terminated.
template <size_t N>
void SetText(WCHAR (&field)[N], const std::u16string& text) {
  std::memset(field, 0, sizeof(field));
  for (size_t i = 0; i < text.size() && i + 1 < N; ++i) field[i] = text[i];
}

class ApplyProfileTest : public cmtest::CmFixture {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because SetOptions works through the store that it loads.
    CmFixture::SetUp();
    // Profile roaming off: a profile refused only for regulatory reasons is applied anyway.
    SetOptions([](WYS_Options& o) { o.dwProfileRoaming = 0; });
  }
  DWORD State() const { return ctx_->CmState; }
};

TEST_F(ApplyProfileTest, AnOpenProfileBecomesCurrentAndTheSsidGoesLast) {
  const WYS_Profile p = Add(cmtest::NewProfile(u"Office", u"OfficeNet"));
  ApplyProfile(ctx_.get(), &p);

  // The complete ordered list is compared, so a missing, additional or swapped write fails the
  // test. The two profile-dependent words come from p, the copy that the store handed back, which
  // is also what gets applied.
  const std::vector<Sent> expected = {
      {OID_TALVEX_80211D_MODE, Word(0)},
      {OID_TALVEX_80211D_MODE, Word(1)},
      {OID_TALVEX_TX_POWER_PLUS, Word(p.dwTxPower)},
      {OID_802_11_POWER_MODE, Word(p.dwPowerIndex)},
      {OID_802_11_INFRASTRUCTURE_MODE, Word(1)},
      {OID_TALVEX_CCKM_ENABLE, Word(0)},
      {OID_802_11_AUTHENTICATION_MODE, Word(0)},
      {OID_TALVEX_CCX_FAST_ROAM, Word(0)},
      {OID_802_11_ENCRYPTION_STATUS, Word(1)},
      {OID_802_11_SSID, SsidRecord("OfficeNet")},
  };
  EXPECT_EQ(SetsOf(channel_), expected);
  EXPECT_EQ(TakeTexts(), (std::vector<std::u16string>{u"Using profile Office.", u"Setting SSID: OfficeNet."}));
  EXPECT_EQ(State(), STATE_WAITING_FOR_MEDIA_CONNECT);
  WYS_Profile current{};
  Store().GetCurrentProfile(&current);
  EXPECT_EQ(cmtest::Text(current.pszProfileID, 40), cmtest::Text(p.pszProfileID, 40));
  EXPECT_TRUE(CmState().SsidSet);
  EXPECT_TRUE(CmState().ProfileChanged);
  EXPECT_TRUE(IsConnectTimerArmed());
  EXPECT_FALSE(IsProfileSwitching()) << "the SSID write clears the profile-switch flag";

  // The same profile again: no change of profile.
  ApplyProfile(ctx_.get(), &p);
  EXPECT_FALSE(CmState().ProfileChanged);
}

// The radio indicates the link while the SSID write is still under way, from the thread that
// must also answer the write (as TALVEX10 does when the write switches on a radio that a
// disassociation had switched off). The service's status handler must not wait for the
// profile-switch lock the write holds: it posts the media connect (the link of the new
// network) at once, and the write is answered.
TEST_F(ApplyProfileTest, AMediaConnectDuringTheSsidWriteIsPostedWithoutWaitingForIt) {
  WYS_GlobalLocks& g = g_GlobalLocks;
  // The test creates and deletes this process-wide lock itself, so it must not find one already in
  // place.
  ASSERT_FALSE(g.Created);
  InitializeCriticalSection(&g.ProfileSwitch);
  g.Created = true;
  ServiceLockInit(ctx_.get());
  bool indicatedDuringWrite = false;
  std::thread radio;
  // The hook runs inside Set, on the thread making the write and before the call is recorded. As
  // long as it does not return, the SSID write stays open, which is the moment the test needs.
  channel_.duringSet = [&](DWORD oid) {
    if (oid != OID_802_11_SSID) return;
    std::atomic<bool> indicated{false};
    radio = std::thread([&] {
      ProtocolStatus(ctx_.get(), NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
      indicated = true;
    });
    // A handler that waits for the write is let go when the write ends, after this.
    indicatedDuringWrite = kvtest::WaitUntilHoldingClock([&] { return indicated.load(); }, 5000);
  };
  const WYS_Profile p = Add(cmtest::NewProfile(u"Office", u"OfficeNet"));
  // Set beforehand so that the final check can show that the SSID write cleared it.
  SetProfileSwitching(TRUE);
  ApplyProfile(ctx_.get(), &p);
  // The join comes before the lock is deleted, as the radio thread may still be inside the status
  // handler. The thread is joinable only if an SSID write was reached.
  if (radio.joinable()) radio.join();
  channel_.duringSet = nullptr;
  g.Created = false;
  DeleteCriticalSection(&g.ProfileSwitch);
  ServiceLockDelete(ctx_.get());

  EXPECT_TRUE(indicatedDuringWrite) << "the media connect waited for the SSID write";
  std::vector<DWORD> codes;
  // The zero timeout polls: each count taken from the semaphore allows one take from the queue,
  // and the loop ends once no count is left. Messages go back through ReturnServiceMessage after
  // their code is noted.
  while (WaitForSingleObject(ServiceQueueOf(ctx_.get(), WYS_QUEUE_CM)->Semaphore, 0) == WAIT_OBJECT_0)
    if (WYS_ServiceMessage* m = TakeServiceMessage(ctx_.get(), WYS_QUEUE_CM)) {
      codes.push_back(m->Code);
      ReturnServiceMessage(ctx_.get(), WYS_QUEUE_CM, m);
    }
  // Comparing the whole list also catches a second media connect or any other message posted to
  // this queue.
  EXPECT_EQ(codes, std::vector<DWORD>{WYS_EVENT_MEDIA_CONNECT});
  EXPECT_FALSE(IsProfileSwitching());
}

TEST_F(ApplyProfileTest, RefusedProfilesSendNothingAndKeepTheState) {
  struct Case {
    const char* name;
    void (*change)(WYS_Profile&);
    bool roaming;
    std::vector<std::u16string> texts;
  };
  // The case that is both disabled and cancelled expects the disabled text alone, which pins down
  // which reason is reported when both apply.
  const Case cases[] = {
      {"disabled",
       [](WYS_Profile& p) { p.dwFlags &= ~WYS_PROFILE_FLAG_ENABLED; },
       false,
       {u"Failed to set profile Lab.", u"Profile is disabled."}},
      {"disabled and cancelled",
       [](WYS_Profile& p) { p.dwFlags = (p.dwFlags & ~WYS_PROFILE_FLAG_ENABLED) | WYS_PROFILE_FLAG_CANCELLED; },
       false,
       {u"Failed to set profile Lab.", u"Profile is disabled."}},
      {"cancelled",
       [](WYS_Profile& p) { p.dwFlags |= WYS_PROFILE_FLAG_CANCELLED; },
       false,
       {u"Failed to set profile Lab.", u"Profile is canceled."}},
      {"no 802.11d country with roaming on",
       [](WYS_Profile&) {},
       true,
       {u"Failed to set profile Lab.", u"802.11d country code not yet acquired."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // two branches would have unrelated closure types and the conditional would not compile. The
    // option lives in the store across rounds, so each round writes it anew.
    SetOptions(c.roaming ? +[](WYS_Options& o) { o.dwProfileRoaming = 1; }
                         : +[](WYS_Options& o) { o.dwProfileRoaming = 0; });
    WYS_Profile p = cmtest::NewProfile(u"Lab", u"LabNet");
    c.change(p);
    channel_.Clear();
    TakeTexts();
    // Timer and state are put into known positions before the call. An armed timer afterwards was
    // therefore armed by ApplyProfile, and STATE_CONNECTED shows that the refusal left the state
    // alone.
    CancelConnectTimer(ctx_.get());
    ctx_->CmState = STATE_CONNECTED;
    ApplyProfile(ctx_.get(), &p);
    EXPECT_TRUE(channel_.Calls().empty());
    EXPECT_EQ(TakeTexts(), c.texts);
    EXPECT_EQ(State(), STATE_CONNECTED);
    EXPECT_TRUE(IsConnectTimerArmed());
  }
  // No profile at all: nothing sent, nothing said, the connect timer armed.
  channel_.Clear();
  // The last table case left the timer armed, so it is cancelled again to make the final check
  // meaningful.
  CancelConnectTimer(ctx_.get());
  ApplyProfile(ctx_.get(), nullptr);
  EXPECT_TRUE(channel_.Calls().empty());
  EXPECT_TRUE(TakeTexts().empty());
  EXPECT_TRUE(IsConnectTimerArmed());
}

TEST_F(ApplyProfileTest, TheIdleProfileKeepsTheRadioUnassociated) {
  WYS_Profile idle{};
  ASSERT_TRUE(Store().CopyIdleProfile(&idle));
  // Starts as TRUE so that the FALSE expected below proves that applying the idle profile clears
  // it, unlike a normal profile, which sets it.
  CmState().SsidSet = TRUE;
  ApplyProfile(ctx_.get(), &idle);
  EXPECT_EQ(TakeTexts(), std::vector<std::u16string>{u"No suitable profile to connect with."});
  const auto sets = SetsOf(channel_);
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back().first, DWORD(OID_802_11_SSID));
  // The idle SSID fills the field with the byte values 1 to 32, so its record is the length word
  // 32 followed directly by those bytes, with no padding.
  Bytes controls(32);
  for (int i = 0; i < 32; ++i) controls[i] = BYTE(i + 1);
  Bytes expected = Word(32);
  expected.insert(expected.end(), controls.begin(), controls.end());
  EXPECT_EQ(sets.back().second, expected);
  EXPECT_FALSE(CmState().SsidSet);
  EXPECT_EQ(State(), STATE_WAITING_FOR_MEDIA_CONNECT);
}

TEST_F(ApplyProfileTest, SecurityStepsByProfile) {
  struct Case {
    const char* name;
    void (*change)(WYS_Profile&);
    std::vector<Sent> security;  // from OID_TALVEX_CCKM_ENABLE to the encryption status
  };
  // The bytes that the key text "0123456789" stands for, two hex digits to a byte.
  const Bytes key40 = {0x01, 0x23, 0x45, 0x67, 0x89};
  // Each case lists only the writes between the network mode and the SSID. A bad key index of 5
  // drops the key records but not the encryption status that follows, while security mode 9 drops
  // everything except that status.
  const Case cases[] = {
      {"CCKM variant of WPA",
       [](WYS_Profile& p) {
         p.dwSecurityMode = WYS_SECURITY_WPA;
         p.dwSecurityVariant = WYS_SECURITY_VARIANT_CCKM;
         p.dwAuthentication = WYS_AUTH_PEAP;
         p.dwEncryption = WYS_ENCRYPTION_TKIP;
       },
       {{OID_TALVEX_CCKM_ENABLE, Word(1)},
        {OID_802_11_AUTHENTICATION_MODE, Word(3)},
        {OID_TALVEX_CCX_FAST_ROAM, Word(1)},
        {OID_802_11_ENCRYPTION_STATUS, Word(4)}}},
      {"WPA2 in a mixed cell",
       [](WYS_Profile& p) {
         p.dwSecurityMode = WYS_SECURITY_WPA2;
         p.dwAuthentication = WYS_AUTH_EAP_TLS;
         p.dwEncryption = WYS_ENCRYPTION_AES;
         p.dwWPA2Mixed = 1;
       },
       {{OID_TALVEX_CCKM_ENABLE, Word(0)},
        {OID_802_11_AUTHENTICATION_MODE, Word(6)},
        {OID_TALVEX_CCX_FAST_ROAM, Word(1)},
        {OID_802_11_ENCRYPTION_STATUS, Word(10)}}},
      {"WEP key index 5 sends no key",
       [](WYS_Profile& p) {
         p.dwEncryption = WYS_ENCRYPTION_WEP40;
         p.dwWEPKeyIndex = 5;
         SetText(p.pszWEPKey[0], u"0123456789");
       },
       {{OID_TALVEX_CCKM_ENABLE, Word(0)},
        {OID_802_11_AUTHENTICATION_MODE, Word(0)},
        {OID_TALVEX_CCX_FAST_ROAM, Word(0)},
        {OID_802_11_ENCRYPTION_STATUS, Word(0)}}},
      {"WEP key index 4 marks no transmit key",
       [](WYS_Profile& p) {
         p.dwEncryption = WYS_ENCRYPTION_WEP40;
         p.dwWEPKeyIndex = 4;
         // Blanks every key text so the result does not depend on the default profile. The blank
         // slots are still sent, each as a five-byte key of zeros, and only slot 2 carries key40.
         for (auto& key : p.pszWEPKey) SetText(key, u"");
         SetText(p.pszWEPKey[2], u"0123456789");
       },
       {{OID_TALVEX_CCKM_ENABLE, Word(0)},
        {OID_802_11_AUTHENTICATION_MODE, Word(0)},
        {OID_TALVEX_CCX_FAST_ROAM, Word(0)},
        {OID_802_11_ADD_WEP, WepRecord(0, false, Bytes(5, 0))},
        {OID_802_11_ADD_WEP, WepRecord(1, false, Bytes(5, 0))},
        {OID_802_11_ADD_WEP, WepRecord(2, false, key40)},
        {OID_802_11_ADD_WEP, WepRecord(3, false, Bytes(5, 0))},
        {OID_802_11_ENCRYPTION_STATUS, Word(0)}}},
      {"unknown security mode sends no authentication",
       [](WYS_Profile& p) { p.dwSecurityMode = 9; },
       {{OID_802_11_ENCRYPTION_STATUS, Word(1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WYS_Profile p = cmtest::NewProfile(u"Sec", u"SecNet");
    c.change(p);
    // From here on p is the store's copy, so the profile applied is one that the store lists.
    p = Add(p);
    channel_.Clear();
    ApplyProfile(ctx_.get(), &p);
    auto sets = SetsOf(channel_);
    // Everything between the network mode and the SSID.
    auto first = sets.begin();
    while (first != sets.end() && first->first != DWORD(OID_802_11_INFRASTRUCTURE_MODE)) ++first;
    ASSERT_NE(first, sets.end());
    ASSERT_EQ(sets.back().first, DWORD(OID_802_11_SSID));
    // Cuts off the network mode in front and the SSID at the end. The two assertions above make
    // this range valid: first and the last element carry different OIDs, so first + 1 is never
    // past end - 1.
    EXPECT_EQ(std::vector<Sent>(first + 1, sets.end() - 1), c.security);
  }
}

TEST_F(ApplyProfileTest, AnAdHocProfileGetsTheOptionsCountryAndItsFrequency) {
  WYS_Profile p = cmtest::NewProfile(u"Peer", u"PeerNet");
  p.dwOpMode = WYS_OPMODE_ADHOC;
  p.dwChannel = 2437;
  p.dwTxPower = 30;
  p = Add(p);
  ApplyProfile(ctx_.get(), &p);
  const auto sets = SetsOf(channel_);
  ASSERT_GE(sets.size(), 5u);
  const std::vector<Sent> radioPart(sets.begin(), sets.begin() + 4);
  // The stored channel 2437 is sent multiplied by 1000, as 2437000. The country goes out as two
  // bytes without a terminator, and the power of 30 uses a different OID from the one in the open
  // profile's list.
  EXPECT_EQ(radioPart, (std::vector<Sent>{{OID_TALVEX_80211D_MODE, Word(0)},
                                          {OID_TALVEX_SET_COUNTRY_CODE, Bytes{'U', 'S'}},
                                          {OID_802_11_TX_POWER_LEVEL, Word(30)},
                                          {OID_TALVEX_SET_FREQUENCY, Word(2437000)}}));
  EXPECT_EQ(sets[5], Sent(OID_802_11_INFRASTRUCTURE_MODE, Word(0)));
}

TEST_F(ApplyProfileTest, WithoutALoopbackTheProfileIsStillMadeCurrent) {
  // Detaches the channel but keeps it as a witness: its empty call list shows that nothing reached
  // it. The fixture attaches its channel again in the next SetUp.
  ServiceRadioContext()->loopback = nullptr;
  const WYS_Profile p = Add(cmtest::NewProfile(u"Away", u"AwayNet"));
  ApplyProfile(ctx_.get(), &p);
  EXPECT_TRUE(channel_.Calls().empty());
  EXPECT_EQ(TakeTexts(), (std::vector<std::u16string>{u"Using profile Away.",
                                                      u"Setting SSID: Away"
                                                      u"Net."}));
  EXPECT_EQ(State(), STATE_WAITING_FOR_MEDIA_CONNECT);
  EXPECT_TRUE(Store().IsCurrentProfile(&p));
  EXPECT_TRUE(IsConnectTimerArmed());
}

// Needs no fixture, because both calls are decided from the profile alone.
TEST(SetWepKeys, KeyIndexAboveFourIsRefused) {
  WYS_Profile p{};
  p.dwEncryption = WYS_ENCRYPTION_WEP104;
  p.dwWEPKeyIndex = 0x15;  // the low four bits are 5
  EXPECT_EQ(SetWepKeys(&p), WYS_APPLY_BAD_KEY_INDEX);
  // The bad index is still in p, so a result of 0 shows that the encryption type is looked at
  // before the index.
  p.dwEncryption = WYS_ENCRYPTION_TKIP;
  EXPECT_EQ(SetWepKeys(&p), 0u) << "nothing to send for a profile without WEP";
}

}  // namespace
