// Registry parameters under the adapter's configuration reach the card with their clamps: the
// values the card keeps, the ones the request layer and the transport are built with, and the
// ones derived from them. (The configuration sends them to the radio; its tests are
// card_config_*_test.cpp.)
#include <functional>

#include "frame_fixture.h"
#include "plat/registry.h"

namespace frametest {
namespace {

using Parameters = FrameTest;

// One row of the table: the numeric values to write, at most one text value (an empty textName
// means none), and the check to run on the card once the adapter is up.
struct Case {
  const char* what;
  std::vector<std::pair<std::u16string, DWORD>> values;
  std::u16string textName, text;
  std::function<void(CardContext*)> check;
};

TEST_F(Parameters, ValuesAndTheirClampsReachTheCard) {
  const Case cases[] = {
      {"defaults",
       {},
       u"",
       u"",
       [](CardContext* c) {
         EXPECT_EQ(c->Parms.DSFreq, 2462000u);
         EXPECT_EQ(c->Parms.DwellTime, 30u);
         EXPECT_EQ(c->Parms.NbrFrames, 32u);
         EXPECT_EQ(c->Parms.MsgSize, 1514u);
         EXPECT_EQ(c->Requests.NumAsyncDesc, 12u);
         EXPECT_EQ(c->Requests.OidDescSize, 1464u);
         // 32 entries of 632 bytes and 124 more make 20348; the row with zero entries below is
         // raised to one entry, 756 bytes.
         EXPECT_EQ(c->BssListSize, 32u * 632 + 124);
         EXPECT_EQ(c->Derived.PowerMode, 0);
         EXPECT_EQ(c->Derived.StationNameLength, 14);
       }},
      {"DwellTime below", {{u"DwellTime", 2}}, u"", u"", [](CardContext* c) { EXPECT_EQ(c->Parms.DwellTime, 5u); }},
      {"DwellTime above", {{u"DwellTime", 50}}, u"", u"", [](CardContext* c) { EXPECT_EQ(c->Parms.DwellTime, 40u); }},
      {"FragThresh below",
       {{u"FragThresh", 100}},
       u"",
       u"",
       [](CardContext* c) { EXPECT_EQ(c->Parms.FragThresh, 256u); }},
      // Clamped to 5995000 kHz, which is no channel of the radio's list: the configuration then
      // takes the list's first channel.
      {"DSFreq above", {{u"DSFreq", 6000000}}, u"", u"", [](CardContext* c) { EXPECT_EQ(c->Parms.DSFreq, 2412000u); }},
      {"PSMode fast and fixed",
       {{u"PSMode", 4}},
       u"",
       u"",
       [](CardContext* c) {
         // PSMode is mapped, not copied: 4 gives mode 2 with the fixed flag, while the highest
         // value, 5, gives mode 1.
         EXPECT_EQ(c->Derived.PowerMode, 2);
         EXPECT_TRUE(c->Derived.PowerModeFixed);
       }},
      {"PSMode above",
       {{u"PSMode", 9}},
       u"",
       u"",
       [](CardContext* c) {
         EXPECT_EQ(c->Parms.PSMode, 5u);
         EXPECT_EQ(c->Derived.PowerMode, 1);
       }},
      {"NetworkType 3",
       {{u"NetworkType", 3}},
       u"",
       u"",
       [](CardContext* c) {
         // Another mapping: 3 gives type 1 with the infrastructure flag, and 0 gives type 2.
         EXPECT_EQ(c->Derived.BssType, 1);
         EXPECT_EQ(c->Derived.Infrastructure, 1);
       }},
      {"NetworkType ad hoc", {{u"NetworkType", 0}}, u"", u"", [](CardContext* c) { EXPECT_EQ(c->Derived.BssType, 2); }},
      {"WepReq above",
       {{u"WepReq", 9}},
       u"",
       u"",
       [](CardContext* c) {
         // The derived values follow the clamped 6, not the 9 written; 13 bytes is the length of a
         // 104-bit WEP key.
         EXPECT_EQ(c->Parms.WepReq, 6);
         EXPECT_EQ(c->Derived.WepKeyLength, 13);
         EXPECT_EQ(c->Derived.AuthenticationMode, 2);
       }},
      {"DefaultKeyId above",
       {{u"DefaultKeyId", 7}},
       u"",
       u"",
       [](CardContext* c) { EXPECT_EQ(c->Derived.DefaultKeyIndex, 3); }},
      {"EnableRadio keeps bit 0",
       {{u"EnableRadio", 254}},
       u"",
       u"",
       [](CardContext* c) { EXPECT_EQ(c->Derived.RadioEnabled, 0); }},
      {"NumAsyncDesc above",
       {{u"NumAsyncDesc", 40}},
       u"",
       u"",
       [](CardContext* c) { EXPECT_EQ(c->Requests.NumAsyncDesc, 32u); }},
      {"OidDescSize above",
       {{u"OidDescSize", 5000}},
       u"",
       u"",
       [](CardContext* c) { EXPECT_EQ(c->Requests.OidDescSize, 4096u); }},
      {"BSSIDListEntries below",
       {{u"BSSIDListEntries", 0}},
       u"",
       u"",
       [](CardContext* c) { EXPECT_EQ(c->BssListSize, 632u + 124); }},
      {"frame counts below",
       {{u"NbrFrames", 2}, {u"MinNbrFrames", 1}},
       u"",
       u"",
       [](CardContext* c) {
         // Both counts are raised to 4. Equal counts are accepted, since the adapter still starts;
         // a count below the minimum is not, as the next test shows.
         EXPECT_EQ(c->Parms.NbrFrames, 4u);
         EXPECT_EQ(c->Parms.MinNbrFrames, 4u);
       }},
      {"frame count above",
       {{u"NbrFrames", 200}},
       u"",
       u"",
       [](CardContext* c) { EXPECT_EQ(c->Parms.NbrFrames, 128u); }},
      {"MsgSize below", {{u"MsgSize", 10}}, u"", u"", [](CardContext* c) { EXPECT_EQ(c->Parms.MsgSize, 64u); }},
      {"StationName cut",
       {},
       u"StationName",
       u"A-STATION-NAME-LONGER-THAN-32-CHARACTERS",
       [](CardContext* c) {
         // The name written has 40 characters, of which the first 32 are kept.
         EXPECT_EQ(c->Derived.StationNameLength, 32);
         // Compared by explicit length, so the check needs no terminator after the 32nd byte. The
         // registry's UTF-16 text is held here as one byte per character.
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->Derived.StationName), 32),
                   "A-STATION-NAME-LONGER-THAN-32-CH");
       }},
  };
  // Each row goes through a full life of the adapter: write the values, add, check, remove, detach
  // the driver. Values must be written before add, which is when they take effect.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, value] : c.values) setParm(name, value);
    if (!c.textName.empty()) setParmText(c.textName, c.text);
    // A failure here ends the test, so later rows don't run; the checks themselves use EXPECT and
    // let the clean-up below go on.
    ASSERT_EQ(add(), NDIS_STATUS_SUCCESS) << card_->lastError();
    c.check(card());
    // Device requests of the radio's largest answer still fit the management buffers.
    std::vector<uint8_t> version;
    // The row with MsgSize 64 is the tightest case for this.
    EXPECT_EQ(request(kCardGet, DOT11_OID_VERSION_TEXT, &version, 19), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
    expectNothingLeft();
    DriverDllEntry(DLL_PROCESS_DETACH);
    // Without this a row's values would carry over, and later rows would no longer start from the
    // defaults.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kParms);
  }
}

// Measures the clamps from outside, by the shared memory in use while the adapter is up, instead
// of reading the card's fields.
TEST_F(Parameters, FrameCountsReachTheTransport) {
  // The transport's shared memory grows by one frame buffer per frame.
  auto sharedWith = [&](DWORD frames) {
    setParm(u"NbrFrames", frames);
    // Kept at the lowest count, so that a NbrFrames of 1, clamped to 4, still meets the minimum.
    setParm(u"MinNbrFrames", 4);
    EXPECT_EQ(add(), NDIS_STATUS_SUCCESS);
    // Read before the adapter is removed, which gives the memory back.
    size_t bytes = plat::ndis::SharedMemoryInUse();
    EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
    DriverDllEntry(DLL_PROCESS_DETACH);
    return bytes;
  };
  const size_t at8 = sharedWith(8), at9 = sharedWith(9);
  // One more frame isolates the cost of a single frame, whatever else the adapter allocates.
  const size_t frame = at9 - at8;
  EXPECT_GE(frame, 1514u);
  // 200 counts as 128, so 120 frames more than the run with 8; without the clamp it would be 192
  // more.
  EXPECT_EQ(sharedWith(200), at8 + (128 - 8) * frame);  // clamped to 128
  EXPECT_EQ(sharedWith(1), at8 - 4 * frame);            // clamped to 4
  // Management buffers: MsgSize is clamped to 64..4096.
  auto sharedWithMessages = [&](DWORD size) {
    // Written again because the last frame-count run left 1 in the registry; with the count fixed,
    // only MsgSize moves the total.
    setParm(u"NbrFrames", 8);
    setParm(u"MsgSize", size);
    EXPECT_EQ(add(), NDIS_STATUS_SUCCESS);
    size_t bytes = plat::ndis::SharedMemoryInUse();
    EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
    DriverDllEntry(DLL_PROCESS_DETACH);
    return bytes;
  };
  const size_t at64 = sharedWithMessages(64), at4096 = sharedWithMessages(4096);
  // Shows that the size does change the total, without which the two equalities below would prove
  // nothing.
  EXPECT_GT(at4096, at64);
  EXPECT_EQ(sharedWithMessages(10), at64);
  EXPECT_EQ(sharedWithMessages(9000), at4096);
  // Fewer frames than MinNbrFrames is a failure of the transport, and of initialisation.
  setParm(u"NbrFrames", 4);
  // The MsgSize of 9000 is still in the registry, but the run above started with it, so the frame
  // counts are what makes add fail.
  setParm(u"MinNbrFrames", 16);
  EXPECT_NE(add(), NDIS_STATUS_SUCCESS);
  // No RemoveAdapter comes before this: a failed initialisation has to release everything it took
  // by itself.
  expectNothingLeft();
}

}  // namespace
}  // namespace frametest
