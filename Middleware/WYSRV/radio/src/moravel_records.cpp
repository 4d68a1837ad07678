// The second radio type's records, country table, rate table and capabilities.
#include <cstring>

#include "plat/byteorder.h"
#include "wys/moravel_records.h"

namespace wys {
namespace {

// Holds the second radio type's fixed data and turns its answers into the service's own
// structures. The builders return records that are zero apart from their header and, for
// statistics, the item list; a slot sends such a record and hands what came back to the converter.
// The country list and the capabilities are built in, so both can be answered without asking the
// radio. Nothing here keeps state between calls, so no call order or lock is needed.
constexpr MORAVEL_COUNTRY Country(const char (&code)[3]) {
  MORAVEL_COUNTRY c{};
  c.szCode[0] = code[0];
  c.szCode[1] = code[1];
  return c;
}

// The extra last row has a zero first letter, which is what ends the walk in
// WriteMoravelCountryList; new codes go before it, and MORAVEL_COUNTRY_COUNT must grow with them.
constexpr MORAVEL_COUNTRY kCountries[MORAVEL_COUNTRY_COUNT + 1] = {
    Country("IR"), Country("AR"), Country("AU"), Country("AT"), Country("BH"),     Country("BL"), Country("BE"),
    Country("BO"), Country("BR"), Country("BG"), Country("CA"), Country("CL"),     Country("CN"), Country("CO"),
    Country("CR"), Country("HR"), Country("CZ"), Country("DK"), Country("EC"),     Country("EE"), Country("FI"),
    Country("FR"), Country("DE"), Country("GR"), Country("GT"), Country("HK"),     Country("HU"), Country("IS"),
    Country("IN"), Country("ID"), Country("IE"), Country("IL"), Country("IT"),     Country("JP"), Country("JO"),
    Country("KW"), Country("LV"), Country("LI"), Country("LT"), Country("LU"),     Country("MY"), Country("MX"),
    Country("MA"), Country("NL"), Country("NZ"), Country("NO"), Country("OM"),     Country("PA"), Country("PE"),
    Country("PH"), Country("PL"), Country("PT"), Country("QA"), Country("RO"),     Country("RU"), Country("SA"),
    Country("SG"), Country("SK"), Country("SI"), Country("ZA"), Country("KR"),     Country("ES"), Country("LK"),
    Country("SE"), Country("CH"), Country("TW"), Country("TH"), Country("TR"),     Country("AE"), Country("UA"),
    Country("UK"), Country("US"), Country("UY"), Country("VE"), MORAVEL_COUNTRY{},
};

// Indexed by the rate word of the statistics answer: indexes 4 to 7 give 5, index 8 gives 11.
// MoravelRate turns an index past the table into 0.
constexpr DWORD kRates[MORAVEL_RATE_COUNT] = {1, 1, 2, 2, 5, 5, 5, 5, 11};

constexpr WCHAR kMoravelName[] = u"ZEPHRAD";

}  // namespace

const MORAVEL_COUNTRY* MoravelCountryTable() { return kCountries; }

DWORD WriteMoravelCountryList(BYTE* list, DWORD size) {
  if (!list) return 0;
  DWORD written = 0;
  for (const MORAVEL_COUNTRY* c = kCountries; c->szCode[0]; ++c) {
    // written never passes size, so the unsigned subtraction cannot wrap. A size of 10 takes two
    // entries and returns 8; the 74 codes need 296 bytes.
    if (size - written < 4) break;
    list[written] = BYTE(c->szCode[0]);
    list[written + 1] = BYTE(c->szCode[1]);
    list[written + 2] = 0;  // the fourth byte stays as it was
    written += 4;
  }
  return written;
}

DWORD MoravelRate(DWORD index) { return index < MORAVEL_RATE_COUNT ? kRates[index] : 0; }

// length covers the whole record, header included: the builders below pass sizeof(r).
MORAVEL_HEADER MoravelHeader(DWORD length, WORD one, WORD zero) {
  MORAVEL_HEADER h{};
  h.dwLength = length;
  h.wOne = one;
  h.wZero = zero;
  return h;
}

MORAVEL_CHANNEL_RECORD MoravelChannelRecord() {
  MORAVEL_CHANNEL_RECORD r{};
  r.Header = MoravelHeader(sizeof(r), 1, 0);
  return r;
}

MORAVEL_STATISTICS_REQUEST MoravelStatisticsRequest() {
  MORAVEL_STATISTICS_REQUEST r{};
  // The last header word is 1 here, while the other builders pass 0.
  r.Header = MoravelHeader(sizeof(r), 1, 1);
  std::memcpy(r.Items, MORAVEL_STATISTICS_ITEMS, sizeof(r.Items));
  return r;
}

MORAVEL_SIGNAL_RECORD MoravelSignalRecord() {
  MORAVEL_SIGNAL_RECORD r{};
  r.Header = MoravelHeader(sizeof(r), 1, 0);
  return r;
}

MORAVEL_PROFILE_RECORD MoravelProfileRecord() {
  MORAVEL_PROFILE_RECORD r{};
  r.Header = MoravelHeader(sizeof(r), 1, 0);
  return r;
}

void ConvertMoravelStatistics(const DWORD words[MORAVEL_STATISTICS_WORDS], const MORAVEL_SIGNAL_RECORD& signal,
                              WYS_Statistics* out) {
  // Clears fields this radio has no value for, so they read as 0.
  std::memset(out, 0, sizeof(*out));
  out->dwCurrentRate = MoravelRate(words[0]);
  out->dwLinkQuality = signal.wQuality;
  out->dwAssociationCount = words[4];
  out->dwMissedBeacons = words[1];
  // Taken as the radio gives it, with no calculation, unlike the TALVEX conversion.
  out->dwRetryPercent = words[2];
  out->lSignalLevel = signal.sSignal;
  out->lNoiseLevel = signal.sNoise;
}

void FillMoravelCaps(WYS_RadioCaps* caps) {
  std::memset(caps, 0, sizeof(*caps));
  caps->dwBands = WYS_RADIO_BAND_80211B;
  caps->dwCapabilityMask8 = 1;
  caps->dwCapabilityMask12 = 0x1F;
  caps->dwTtlsInnerMethods = 0x7D;
  caps->dwPeapInnerMethods = 0x13;
  caps->dwFastInnerMethods = 0x01;
  caps->dwEncryptions = 0x1F;
  caps->dwHardwareType = WYS_RADIO_HW_MORAVEL;
  caps->dwRegulatory = 0;
  caps->dwCountryControls = 1;
  caps->dwCapabilityFlag44 = 1;
  caps->dwCapabilityFlag48 = 1;
  caps->dwCapabilityFlag52 = 1;
  caps->dwCapabilityFlag56 = 1;
  caps->dwCapabilityFlag60 = 1;
  caps->dwCapabilityFlag64 = 1;
  caps->dwCapabilityFlag68 = 0;
  caps->dwExtraDataBytes = 12;
  caps->dwSizeValue = 50;
  // The same constant sizes the answer in the statistics slot, so the two stay in step.
  caps->dwStatisticsSize = WYS_STATISTICS_FILLED;
  static_assert(sizeof(kMoravelName) / sizeof(WCHAR) <= WYS_RADIO_NAME_LEN);
  // sizeof includes the terminating zero: 8 units for the 7 letters.
  std::memcpy(caps->szRadioName, kMoravelName, sizeof(kMoravelName));
}

}  // namespace wys
