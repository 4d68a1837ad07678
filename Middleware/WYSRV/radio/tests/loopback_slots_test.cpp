// The TALVEX loop-back slots: the OIDs each sends, with their data, and their results.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "radio_fixture.h"
#include "wys/radio_oids.h"

namespace {

using radiotest::Bytes;
using radiotest::OidAnswer;
using radiotest::TalvexTest;
using radiotest::Word;
using radiotest::Words;

// One set request a slot must send; in a case's list the position is also the required sending
// order.
struct SentSet {
  DWORD oid;
  Bytes data;
};

// A row drives three tests: success, failing sets and a missing loop-back. The call takes the
// table and context as arguments, so the same row can run against whatever channel the test has
// put into the context.
struct SetCase {
  const char* name;
  std::function<BOOL(const WYS_RadioOps&, wys::RadioContext*)> call;
  std::vector<SentSet> sent;
};

class LoopbackSlots : public TalvexTest {
 protected:
  // Compares count first, then each call in order. The ASSERT on the count keeps the loop from
  // indexing past the recorded calls; it leaves only this helper, so the calling test goes on to
  // its next row.
  void ExpectSent(const std::vector<SentSet>& sent) {
    ASSERT_EQ(loopback.calls.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(loopback.calls[i].set);
      EXPECT_EQ(loopback.calls[i].oid, sent[i].oid);
      EXPECT_EQ(loopback.calls[i].data, sent[i].data);
      // The channel records the length beside the data, so a slot passing the right bytes with a
      // wrong length still fails here.
      EXPECT_EQ(loopback.calls[i].length, sent[i].data.size());
    }
    EXPECT_TRUE(adapter.calls.empty()) << "loop-back slots never use the adapter";
  }
};

const DWORD kFreq = 2437000, kPower = 17;
const char kCode[4] = {'U', 'S', ' ', 0};

// In the band rows, 1 and 4 both count as 2.4 GHz and 2 as 5 GHz. One kind alone gives word 1 or
// 2, while both kinds or none give 0: 5 is 4 + 1 and sends 1, but 6 is 4 + 2 and sends 0. A row
// added here is also run by the failure and no-loop-back tests.
const SetCase kSetCases[] = {
    {"country code: its first two letters",
     [](auto& o, auto* r) { return o.Ral_SetCountryCode(r, kCode); },
     {{OID_TALVEX_SET_COUNTRY_CODE, {'U', 'S'}}}},
    {"band 7 (both)", [](auto& o, auto* r) { return o.Ral_SetBand(r, 7); }, {{OID_TALVEX_BAND, Word(0)}}},
    {"band 5 (2.4 GHz bits)", [](auto& o, auto* r) { return o.Ral_SetBand(r, 5); }, {{OID_TALVEX_BAND, Word(1)}}},
    {"band 1", [](auto& o, auto* r) { return o.Ral_SetBand(r, 1); }, {{OID_TALVEX_BAND, Word(1)}}},
    {"band 4", [](auto& o, auto* r) { return o.Ral_SetBand(r, 4); }, {{OID_TALVEX_BAND, Word(1)}}},
    {"band 2 (5 GHz)", [](auto& o, auto* r) { return o.Ral_SetBand(r, 2); }, {{OID_TALVEX_BAND, Word(2)}}},
    {"band 6", [](auto& o, auto* r) { return o.Ral_SetBand(r, 6); }, {{OID_TALVEX_BAND, Word(0)}}},
    {"band 0 (none)", [](auto& o, auto* r) { return o.Ral_SetBand(r, 0); }, {{OID_TALVEX_BAND, Word(0)}}},
    {"802.11d off", [](auto& o, auto* r) { return o.Ral_Set80211dMode(r, 0); },
     {{OID_TALVEX_80211D_MODE, Word(0)}}},
    {"802.11d on: off first, then on", [](auto& o, auto* r) { return o.Ral_Set80211dMode(r, 1); },
     {{OID_TALVEX_80211D_MODE, Word(0)}, {OID_TALVEX_80211D_MODE, Word(1)}}},
    {"frequency in kHz", [](auto& o, auto* r) { return o.Ral_SetFrequency(r, &kFreq); },
     {{OID_TALVEX_SET_FREQUENCY, Word(2437000)}}},
    {"transmit power, ad hoc: the standard OID", [](auto& o, auto* r) { return o.Ral_SetTxPower(r, &kPower, 0); },
     {{OID_802_11_TX_POWER_LEVEL, Word(17)}}},
    {"transmit power, infrastructure: the private OID",
     [](auto& o, auto* r) { return o.Ral_SetTxPower(r, &kPower, 1); }, {{OID_TALVEX_TX_POWER_PLUS, Word(17)}}},
    {"network time on", [](auto& o, auto* r) { return o.Ral_SetNetworkTime(r, 1); },
     {{OID_TALVEX_NETWORK_TIME, Word(1)}}},
    {"network time off", [](auto& o, auto* r) { return o.Ral_SetNetworkTime(r, 0); },
     {{OID_TALVEX_NETWORK_TIME, Word(0)}}},
    {"device command", [](auto& o, auto* r) { return o.Ral_DeviceCommand(r); },
     {{OID_TALVEX_DEVICE_TUNNEL,
       {0x01, 0x01, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}}}},
};

TEST_F(LoopbackSlots, EachSetSlotSendsItsOidsAndSucceeds) {
  for (const SetCase& c : kSetCases) {
    SCOPED_TRACE(c.name);
    // Calls pile up in the fixture's channel, so without this the second row would be compared
    // with the first row's calls as well.
    loopback.calls.clear();
    EXPECT_EQ(c.call(ops, &radio), TRUE);
    ExpectSent(c.sent);
  }
}

TEST_F(LoopbackSlots, AFailedSetGivesZero) {
  for (const SetCase& c : kSetCases) {
    SCOPED_TRACE(c.name);
    // A new channel for each row keeps the failure statuses and recorded calls of one row out of
    // the next. The context points at it only for this pass and is set again before the next slot
    // call.
    radiotest::FakeChannel failing;
    for (const SentSet& s : c.sent) failing.SetStatus(s.oid, NDIS_STATUS_FAILURE);
    radio.loopback = &failing;
    EXPECT_EQ(c.call(ops, &radio), FALSE);
    // This matters for the 802.11d row: its first set fails, yet the second must still go out,
    // giving two calls and a FALSE result.
    EXPECT_EQ(failing.calls.size(), c.sent.size()) << "every set is still sent";
  }
}

// A missing loop-back must not make a slot fall back to the adapter, which is still connected
// here.
TEST_F(LoopbackSlots, WithoutLoopbackNothingIsSentAndTheResultIsZero) {
  radio.loopback = nullptr;
  for (const SetCase& c : kSetCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(ops, &radio), FALSE);
  }
  EXPECT_TRUE(adapter.calls.empty());
}

// Modes 0 and 1 each choose an OID; 2 matches neither. Null arguments are refused as well. Since
// the calls are never cleared, the one check at the end covers all four slots.
TEST_F(LoopbackSlots, TxPowerInAnotherModeSendsNothing) {
  EXPECT_EQ(ops.Ral_SetTxPower(&radio, &kPower, 2), FALSE);
  EXPECT_EQ(ops.Ral_SetTxPower(&radio, nullptr, 1), FALSE);
  EXPECT_EQ(ops.Ral_SetFrequency(&radio, nullptr), FALSE);
  EXPECT_EQ(ops.Ral_SetCountryCode(&radio, nullptr), FALSE);
  EXPECT_TRUE(loopback.calls.empty());
}

// ---- Query slots ----

struct QueryCase {
  const char* name;
  DWORD oid;
  DWORD length;  // the buffer the slot queries into
  // One signature for slots that take char, DWORD or BYTE buffers; the rows cast, so the tests can
  // handle every query alike.
  std::function<BOOL(const WYS_RadioOps&, wys::RadioContext*, wys::OidChannel*, BYTE*, DWORD*)> call;
};

const QueryCase kQueryCases[] = {
    {"access point's country code", OID_TALVEX_COUNTRY_CODE, 4,
     [](auto& o, auto* r, auto* h, BYTE* b, DWORD* n) {
       return o.Ral_GetApCountryCode(r, h, reinterpret_cast<char*>(b), n);
     }},
    {"country list", OID_TALVEX_COUNTRY_LIST, 2048,
     [](auto& o, auto* r, auto* h, BYTE* b, DWORD* n) { return o.Ral_GetCountryList(r, h, b, n); }},
    {"frequency list", OID_TALVEX_FREQUENCY_LIST, 256,
     [](auto& o, auto* r, auto* h, BYTE* b, DWORD* n) {
       return o.Ral_GetFrequencyList(r, h, reinterpret_cast<DWORD*>(b), n);
     }},
    {"channel", OID_TALVEX_CHANNEL, 4,
     [](auto& o, auto* r, auto* h, BYTE* b, DWORD* n) {
       return o.Ral_GetChannel(r, h, reinterpret_cast<DWORD*>(b), n);
     }},
};

TEST_F(LoopbackSlots, QueriesGoThroughTheGivenHandleIntoAZeroedBuffer) {
  for (const QueryCase& c : kQueryCases) {
    SCOPED_TRACE(c.name);
    radiotest::FakeChannel handle;
    // Only two bytes are answered and no separate count is given, so the slot must report 2
    // whatever the size of its buffer.
    handle.Answer(c.oid, OidAnswer{0, {'D', 'E'}, {}});
    // The four spare bytes let the guard byte at index c.length exist even for the 2048-byte
    // country list. The alignment is needed because two rows cast the buffer to DWORD pointers.
    alignas(4) BYTE buffer[2048 + 4];
    // A non-zero fill shows both clearing and overruns. For the 4-byte channel buffer, bytes 0 and
    // 1 become the answer, 2 and 3 must turn zero and byte 4 must keep 0x77.
    std::memset(buffer, 0x77, sizeof(buffer));
    DWORD n = 99;
    EXPECT_EQ(c.call(ops, &radio, &handle, buffer, &n), TRUE);
    ASSERT_EQ(handle.calls.size(), 1u);
    EXPECT_FALSE(handle.calls[0].set);
    EXPECT_EQ(handle.calls[0].oid, c.oid);
    EXPECT_EQ(handle.calls[0].length, c.length);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buffer[0], 'D');
    EXPECT_EQ(buffer[1], 'E');
    for (DWORD i = 2; i < c.length; ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i << " was cleared";
    EXPECT_EQ(buffer[c.length], 0x77) << "nothing written beyond the slot's buffer";
    EXPECT_TRUE(loopback.calls.empty()) << "the handle argument is used, not the context's";
  }
}

TEST_F(LoopbackSlots, QueryFailuresAndForgedCountsGiveZero) {
  struct Bad {
    const char* name;
    OidAnswer answer;
  };
  for (const QueryCase& c : kQueryCases) {
    // Built for each slot because the bad sizes depend on its buffer: for a length of 4, the
    // claimed count is 8 and the long answer has 5 bytes.
    const Bad bad[] = {
        {"driver failure", OidAnswer{NDIS_STATUS_FAILURE, {}, {}}},
        {"count beyond the buffer", OidAnswer{0, {'X', 'Y', 'Z', 'W'}, c.length + 4}},
        {"answer longer than the buffer", OidAnswer{0, Bytes(c.length + 1, 'Q'), {}}},
    };
    for (const Bad& b : bad) {
      SCOPED_TRACE(std::string(c.name) + ": " + b.name);
      radiotest::FakeChannel handle;
      handle.Answer(c.oid, b.answer);
      alignas(4) BYTE buffer[2048];
      DWORD n = 99;
      EXPECT_EQ(c.call(ops, &radio, &handle, buffer, &n), FALSE);
      // Only the row with an explicit count goes further: the count must drop to 0 and even the
      // four bytes that did arrive must be wiped. The other two rows check the result alone.
      if (b.answer.done) {
        EXPECT_EQ(n, 0u);
        for (DWORD i = 0; i < c.length; ++i) ASSERT_EQ(buffer[i], 0) << "a forged answer leaves nothing";
      }
    }
    SCOPED_TRACE(c.name);
    alignas(4) BYTE buffer[2048];
    DWORD n = 99;
    // The context still has its loop-back here, so FALSE shows that a null handle is not replaced
    // by it. The count must also be reset from 99, so a caller never reads a stale length.
    EXPECT_EQ(c.call(ops, &radio, nullptr, buffer, &n), FALSE) << "no loop-back handle";
    EXPECT_EQ(n, 0u);
  }
}

// This slot returns a status rather than a BOOL, so 0 is success here, the opposite of the other
// set slots.
TEST_F(LoopbackSlots, DeviceCommandDirectGoesToTheAdapter) {
  EXPECT_EQ(ops.Ral_DeviceCommandDirect(&radio), 0u);
  ASSERT_EQ(adapter.calls.size(), 1u);
  EXPECT_TRUE(adapter.calls[0].set);
  EXPECT_EQ(adapter.calls[0].oid, OID_TALVEX_DEVICE_TUNNEL);
  EXPECT_EQ(adapter.calls[0].data, Bytes(TALVEX_DEVICE_COMMAND, TALVEX_DEVICE_COMMAND + 16));
  EXPECT_TRUE(loopback.calls.empty());

  adapter.SetStatus(OID_TALVEX_DEVICE_TUNNEL, 0xC0010017);
  EXPECT_EQ(ops.Ral_DeviceCommandDirect(&radio), 0xC0010017u) << "the NDIS status";
  // With no adapter there is no driver status to pass on, so the slot returns an error code of its
  // own.
  radio.adapter = nullptr;
  EXPECT_EQ(ops.Ral_DeviceCommandDirect(&radio), 0xC0000001u);
}

}  // namespace
