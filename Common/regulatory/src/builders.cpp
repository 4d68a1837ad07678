// The working country list and the channel builders over the regulatory tables.
#include <cstring>
#include <functional>

#include "regulatory/tables.h"

namespace regulatory {
namespace {

// Turns the regulatory tables into a country list and into channel lists, as text or as numbers.
// BuildChannelList and BuildChannelArray check their pointers, zero the output and give Walk a
// callback; Walk picks the table, finds the country's rows and passes on each offered channel
// until the callback answers false. The row searches stop at a table's end row, so that row must
// stay in place.
bool IsEndRow(const ChannelRow& row) { return row.code[0] == 0; }

// Only two units are compared, and case counts, so "USA" matches a US row while "us" does not. The
// unsigned char step keeps a byte above 0x7F from being sign-extended.
bool CodeMatches(const char* rowCode, const WCHAR* code) {
  return static_cast<WCHAR>(static_cast<unsigned char>(rowCode[0])) == code[0] &&
         static_cast<WCHAR>(static_cast<unsigned char>(rowCode[1])) == code[1];
}

// Whether the channel of a band's row is offered in the operating mode.
bool Offered(DWORD band, DWORD flag, DWORD channel) {
  if (flag == kModeInfrastructure) return true;
  // An unknown mode offers nothing, yet Walk still answers success for a country that has rows.
  if (flag != kModeAdHoc) return false;
  if (band == kBand24GHz) return true;
  return (channel >= 34 && channel <= 48) || (channel >= 149 && channel <= 161);
}

// Walks the channels a country allows, handing each to `add`, which answers false to stop
// with the status it leaves in *stop. Answers the builder's result.
DWORD Walk(bool domainTables, const WCHAR* code, DWORD band, DWORD flag, const std::function<bool(DWORD)>& add,
           DWORD* stop) {
  *stop = kStatusSuccess;
  if (domainTables) {
    for (const DomainCountryRow* row = kDomainCountryTable; row->code[0] != 0; ++row) {
      if (!CodeMatches(row->code, code)) continue;
      // A domain outside the mask table counts as an empty mask, which means success without
      // channels. Bit 0 is channel 1, so a mask of 0x07FF yields channels 1 to 11.
      const uint16_t mask = row->domain < kDomainMaskCount ? kDomainChannelMasks[row->domain] : 0;
      for (DWORD channel = 1; channel <= 16; ++channel)
        if ((mask & (1u << (channel - 1))) && !add(channel)) return *stop;
      return kStatusSuccess;
    }
    return kStatusNotFound;
  }
  const ChannelRow* table = nullptr;
  DWORD step = 0;
  if (band == kBand24GHz) {
    table = kChannelTable24;
    step = 1;
  } else if (band == kBand5GHz) {
    table = kChannelTable5;
    step = 4;
  } else {
    return kStatusInvalidParameter;
  }
  // Records that a row matched, not that a channel was offered, so a country whose channels are
  // all withheld is not reported as missing.
  bool any = false;
  DWORD index = 0;
  for (;;) {
    DWORD found = 0;
    FindChannelRow(code, &found, table, &index);
    if (!found) break;
    any = true;
    const ChannelRow& row = table[index];
    for (DWORD j = 0; j < row.count; ++j) {
      // With first 36, count 4 and step 4 this gives 36, 40, 44 and 48.
      const DWORD channel = row.first + j * step;
      if (Offered(band, flag, channel) && !add(channel)) return *stop;
    }
    // Without this step the next search would find the same row again and the loop would not end.
    ++index;
  }
  return any ? kStatusSuccess : kStatusNotFound;
}

}  // namespace

std::vector<CountryRow> BuildCountryList(bool domainTables) {
  std::vector<CountryRow> list;
  if (!domainTables) {
    list.assign(kCountryTable, kCountryTable + kCountryRows + 1);
    return list;
  }
  list.resize(kDomainCountryRows + 1);
  // The bound is inclusive, so the end row is copied too. The two row types order their fields
  // differently, hence the copy field by field.
  for (size_t i = 0; i <= kDomainCountryRows; ++i) {
    std::memcpy(list[i].name, kDomainCountryTable[i].name, sizeof list[i].name);
    std::memcpy(list[i].code, kDomainCountryTable[i].code, sizeof list[i].code);
  }
  return list;
}

DWORD AppendChannelText(WCHAR* text, const DWORD* size, DWORD channel) {
  if (!text || !size) return kStatusInvalidParameter;
  size_t length = 0;
  while (length < *size && text[length]) ++length;
  WCHAR part[16];
  size_t n = 0;
  if (length > 0) part[n++] = u' ';
  char digits[12];
  size_t d = 0;
  // Digits come out lowest first and are reversed below; the do-while makes 0 print as one digit.
  do {
    digits[d++] = static_cast<char>('0' + channel % 10);
    channel /= 10;
  } while (channel);
  while (d) part[n++] = static_cast<WCHAR>(digits[--d]);
  // The extra 1 is the terminator: "1" plus " 2" needs 1 + 1 + 2 = 4 units, so a size of 4 just
  // fits.
  if (length + 1 + n > *size) return kStatusBufferTooSmall;
  for (size_t i = 0; i < n; ++i) text[length + i] = part[i];
  text[length + n] = 0;
  return kStatusSuccess;
}

DWORD FindChannelRow(const WCHAR* code, DWORD* found, const ChannelRow* table, DWORD* index) {
  if (!code || !found || !table || !index) return kStatusInvalidParameter;
  DWORD i = *index;
  // The search never starts past the end row: an index beyond it starts at the end row.
  for (DWORD k = 0; k < i; ++k)
    if (IsEndRow(table[k])) {
      i = k;
      break;
    }
  for (; !IsEndRow(table[i]); ++i)
    if (CodeMatches(table[i].code, code)) {
      *found = 1;
      *index = i;
      return kStatusSuccess;
    }
  *found = 0;
  *index = i;
  return kStatusSuccess;
}

DWORD Find24GHzRow(const WCHAR* code, DWORD* found) {
  DWORD index = 0;
  return FindChannelRow(code, found, kChannelTable24, &index);
}

DWORD Find5GHzRow(const WCHAR* code, DWORD* found) {
  DWORD index = 0;
  return FindChannelRow(code, found, kChannelTable5, &index);
}

DWORD BuildChannelList(bool domainTables, const WCHAR* code, DWORD band, DWORD flag, WCHAR* text, const DWORD* size) {
  if (!code || !text || !size) return kStatusInvalidParameter;
  // The append looks for the first zero unit, so zeroing makes the first channel start the text
  // without a blank.
  for (DWORD i = 0; i < *size; ++i) text[i] = 0;
  DWORD stop = kStatusSuccess;
  return Walk(
      domainTables, code, band, flag,
      [&](DWORD channel) {
        // Walk reads this same variable through its pointer, so a failed append becomes the
        // builder's result.
        stop = AppendChannelText(text, size, channel);
        return stop == kStatusSuccess;
      },
      &stop);
}

DWORD BuildChannelArray(bool domainTables, const WCHAR* code, DWORD band, DWORD flag, DWORD* array, const DWORD* size) {
  if (!code || !array || !size) return kStatusInvalidParameter;
  // The number of entries used is not returned; those after the last channel stay 0.
  for (DWORD i = 0; i < *size; ++i) array[i] = 0;
  DWORD used = 0;
  DWORD stop = kStatusSuccess;
  return Walk(
      domainTables, code, band, flag,
      [&](DWORD channel) {
        if (used >= *size) return false;  // full: the walk stops with success
        array[used++] = channel;
        return true;
      },
      &stop);
}

}  // namespace regulatory
