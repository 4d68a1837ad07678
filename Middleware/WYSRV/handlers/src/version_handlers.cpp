// API functions 48 and 49: the component version table.
#include "wysrv/version_handlers.h"

#include <iterator>

#include "handler_support.h"
#include "plat/byteorder.h"
#include "plat/wformat.h"
#include "wys/api_records.h"

using namespace wyshandlers;

// The build's version, given by the build (every component of the suite is built at once).
#ifndef WYSRV_VERSION_MAJOR
#define WYSRV_VERSION_MAJOR 0
// These defaults depend on WYSRV_VERSION_MAJOR alone, so a build that defines it must define the
// other three as well or BuildVersionTable does not compile.
#define WYSRV_VERSION_MINOR 0
#define WYSRV_VERSION_PATCH 0
#define WYSRV_VERSION_REVISION 0
#endif

namespace {

// Answers with a fixed table of component names and versions, or with its row count alone.
// BuildVersionTable lays the rows out by byte offsets with little-endian stores, so the answer
// does not depend on how the compiler arranges a struct. ApiGetVersionTable checks the caller's
// room before it allocates and builds the table.
struct VersionRow {
  const char16_t* family;
  const char16_t* component;
};

// Rows are answered in this order, and the first must stay the suite's own: BuildVersionTable
// picks the five-part version by index 0.
constexpr VersionRow kRows[] = {
    {u"Kovane", u"Kovane"},
    {u"Kovane/Applications", u"Configuration Editor"},
    {u"Kovane/Applications", u"Login Service"},
    {u"Kovane/Drivers", u"Talvex Driver"},
    {u"Kovane/Applications", u"WY Diag"},
    {u"Kovane/Applications", u"WY Launch"},
    {u"Kovane/Applications", u"WYSAPI"},
    {u"Kovane/Middleware", u"WYSRV"},
    {u"Kovane/Applications", u"WYStatus"},
    {u"Kovane/Applications", u"Kovane Public API"},
};
// With fewer rows than the constant, the loop in BuildVersionTable would read past the array.
static_assert(std::size(kRows) == WYS_VERSION_ROWS);

// The suite's own row carries a fifth part: the release of the suite as a whole.
constexpr int kSuiteRelease = 0;

void PutText(BYTE* to, const char16_t* text) {
  // Stops one unit short of the field and writes no terminator, so the field must be zeroed
  // beforehand; longer texts are cut.
  for (DWORD i = 0; i + 1 < WYS_VERSION_TEXT_UNITS && text[i]; ++i) plat::StoreLe16(to + 2 * i, text[i]);
}

}  // namespace

void BuildVersionTable(BYTE* data) {
  // Supplies the terminators PutText leaves out and clears the unused tail of each text field.
  std::memset(data, 0, WYS_VERSION_TABLE_SIZE);
  plat::StoreLe32(data + WYS_VERSION_COUNT_OFFSET, WYS_VERSION_ROWS);
  for (DWORD i = 0; i < WYS_VERSION_ROWS; ++i) {
    BYTE* row = data + WYS_VERSION_ROWS_OFFSET + i * WYS_VERSION_ROW_SIZE;
    WCHAR version[WYS_VERSION_TEXT_UNITS] = {};
    if (i == 0)
      swprintf(version, WYS_VERSION_TEXT_UNITS, u"%d.%d.%d.%d.%d", WYSRV_VERSION_MAJOR, WYSRV_VERSION_MINOR,
               WYSRV_VERSION_PATCH, WYSRV_VERSION_REVISION, kSuiteRelease);
    else
      swprintf(version, WYS_VERSION_TEXT_UNITS, u"%d.%d.%d.%d", WYSRV_VERSION_MAJOR, WYSRV_VERSION_MINOR,
               WYSRV_VERSION_PATCH, WYSRV_VERSION_REVISION);
    PutText(row + WYS_VERSION_ROW_FAMILY, kRows[i].family);
    PutText(row + WYS_VERSION_ROW_COMPONENT, kRows[i].component);
    PutText(row + WYS_VERSION_ROW_VERSION, version);
    plat::StoreLe32(row + WYS_VERSION_ROW_KIND, 0);
  }
}

void ApiGetVersionTable(WysApiCall& call) {
  const DWORD total = WYS_VERSION_TABLE_SIZE + WYS_API_REQUEST_OVERHEAD;
  if (call.OutputLength < total) {
    CompleteBufferTooShort(call, total);
    return;
  }
  auto* data = static_cast<BYTE*>(ApiAlloc(call, WYS_VERSION_TABLE_SIZE));
  if (!data) {
    CompleteNoMemory(call);
    return;
  }
  BuildVersionTable(data);
  ApiAnswer(call, data, WYS_VERSION_TABLE_SIZE, total);
}

void ApiGetVersionCount(WysApiCall& call) { ApiAnswerWord(call, WYS_VERSION_ROWS); }
