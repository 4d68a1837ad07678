// wysrv_probe: a client that reaches the core service "WYS1:" through the request shim, the
// way every client program does, and shows the adapter, an OID answer, an API answer and
// the shared log.
//
//   wysrv_probe [--device DIR]     (-h, --help: the usage)
//
// Exit codes: 0 every request answered; 1 a request failed; 2 bad usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devshim/devshim.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/kernel.h"
#include "plat/ndis_oids.h"
#include "plat/wformat.h"
#include "wys/api_request.h"
#include "wyslog/log_reader.h"

namespace {

// Counts the requests of this process, so that each one gets an event name of its own.
DWORD g_call = 0;

// One request through the shim with its own per-call event; TRUE with the answer's length.
BOOL Request(HANDLE h, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, DWORD* bytes) {
  WCHAR name[64];
  // The process ID keeps two running probes apart and the counter keeps calls apart. The first
  // call of process 0x1A2B uses IOCTLAPI00001A2B00000001, 24 characters, well inside the 64 units.
  wsprintfW(name, u"IOCTLAPI%08X%08X", GetCurrentProcessId(), ++g_call);
  // A manual-reset event that starts unsignalled: once set it stays set, so waiting on it does not
  // use up the signal.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name);
  if (!event) return FALSE;
  SHIM_OVERLAPPED ov{};
  ov.hEvent = HandleToUlong(event);
  // The copy stops one unit before the end of EventName, and ov starts zeroed, so the name in it
  // is terminated even if it had to be cut.
  for (size_t i = 0; i + 1 < SHIM_EVENT_NAME_UNITS && name[i]; ++i) ov.EventName[i] = name[i];
  *bytes = 0;
  // The return value is not used; the last error decides. Only ERROR_IO_PENDING leads on to the
  // wait and a possible TRUE, and other outcomes return FALSE with their error.
  CEDeviceIoControl(h, code, const_cast<void*>(in), inLength, out, outLength, bytes, &ov);
  BOOL ok = FALSE;
  if (GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(event, 5000) == WAIT_OBJECT_0) {
      ok = CEGetOverlappedResult(h, &ov, bytes, FALSE);
    } else {
      // A request with no answer after 5 seconds is cancelled before its event is closed, and the
      // caller sees WAIT_TIMEOUT instead of whatever error the cancelling left.
      CECancelIo(h, &ov);
      SetLastError(WAIT_TIMEOUT);
    }
  }
  // Closing the event may change the last error, which main prints, so it is saved first and put
  // back afterwards.
  DWORD e = GetLastError();
  CloseHandle(event);
  SetLastError(e);
  return ok;
}

// Stops at a zero unit or after max units, whichever comes first. Units outside ASCII become '?',
// so a character stored as a surrogate pair prints as two.
std::string Narrow(const char16_t* s, size_t max) {
  std::string out;
  for (size_t i = 0; i < max && s[i]; ++i) out += s[i] < 0x80 ? char(s[i]) : '?';
  return out;
}

const char kUsageText[] =
    "usage: wysrv_probe [--device DIR]\n"
    "  --device DIR  the running device whose core service \"WYS1:\" is probed (default:\n"
    "                $KOVANE_DEVICE): its adapter, an OID answer, an API answer and the shared log\n"
    "  -h, --help    print this text\n"
    "Exit status: 0 every request answered, 1 a request failed, 2 bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  // Has to run before the checks of argc, which expect the device option to be gone: 1 then means
  // that no arguments are left.
  argc = plat::TakeDeviceArgument(argc, argv);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "wysrv_probe: unknown argument '%s'\n%s", argv[1], kUsageText);
    return 2;
  }
  // The code is passed along when the service is opened, so without a valid one the probe ends
  // before it tries.
  WCHAR gate[SHIM_OPEN_KEY_UNITS];
  if (!ShimGetOpenGateCode(gate)) {
    std::fprintf(stderr, "wysrv_probe: the open-gate code setting is not valid\n");
    return 1;
  }
  HANDLE h = CECreateFile(u"WYS1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr, gate);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "wysrv_probe: cannot open WYS1: (error %u)\n", unsigned(GetLastError()));
    return 1;
  }
  std::printf("opened WYS1: through the request shim, handle 0x%08X\n", unsigned(HandleToUlong(h)));
  // From here on a failure only sets rc to 1 and the remaining requests still run, so one run
  // shows everything that works and everything that does not.
  int rc = 0;

  // The answer is 6 address bytes followed by a name of up to 96 two-byte units: 6 + 96 x 2 = 198.
  BYTE info[198] = {};
  DWORD bytes = 0;
  if (Request(h, IOCTL_WYS_GET_ADAPTER_INFO, nullptr, 0, info, sizeof info, &bytes)) {
    std::printf("adapter %s, station address %02X:%02X:%02X:%02X:%02X:%02X\n",
                Narrow(reinterpret_cast<const char16_t*>(info + 6), 96).c_str(), info[0], info[1], info[2], info[3],
                info[4], info[5]);
  } else {
    std::printf("adapter information: error 0x%08X\n", unsigned(GetLastError()));
    rc = 1;
  }

  // OID pass-through: the adapter's maximum frame size, answered by the radio.
  std::vector<BYTE> oid(16, 0);
  // The request holds the OID at offset 4, the data length at 8 and room for the 4-byte value at
  // 12, which makes 16 bytes. The first four stay zero.
  DWORD id = OID_GEN_MAXIMUM_FRAME_SIZE, length = 4;
  std::memcpy(oid.data() + 4, &id, 4);
  std::memcpy(oid.data() + 8, &length, 4);
  // The same buffer serves as input and output, so the value is read from offset 12 of the request
  // itself.
  if (Request(h, IOCTL_WYS_QUERY_OID, oid.data(), DWORD(oid.size()), oid.data(), DWORD(oid.size()), &bytes)) {
    DWORD value = 0;
    std::memcpy(&value, oid.data() + 12, 4);
    std::printf("OID_GEN_MAXIMUM_FRAME_SIZE = %u\n", unsigned(value));
  } else {
    std::printf("OID_GEN_MAXIMUM_FRAME_SIZE: error 0x%08X\n", unsigned(GetLastError()));
    rc = 1;
  }

  // An API call: the size of the shared log (function 50).
  BYTE api[28] = {};
  DWORD function = WYS_API_GET_LOG_SIZE;
  std::memcpy(api + 4, &function, 4);
  // 20 bytes go in and up to 28 come back in the same buffer; the result is read from offset 20,
  // just behind the request part.
  if (Request(h, IOCTL_WYS_API_CALL, api, 20, api, sizeof api, &bytes)) {
    DWORD size = 0;
    std::memcpy(&size, api + 20, 4);
    std::printf("API function %u (log size): %u bytes\n", unsigned(function), unsigned(size));
  } else {
    std::printf("API function %u: status 0x%08X\n", unsigned(function), unsigned(GetLastError()));
    rc = 1;
  }
  CECloseHandle(h);

  WysLogReader log;
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  // The log has its own reader and does not need the service handle, which is already closed.
  // ReadAll is tried only after Open succeeds.
  if (log.Open() && log.ReadAll(&lines, &next)) {
    std::printf("shared log, %zu lines:\n", lines.size());
    for (const WysLogLine& line : lines) std::printf("  %s\n", Narrow(line.text.c_str(), line.text.size()).c_str());
  } else {
    std::printf("shared log: error %u\n", unsigned(GetLastError()));
    rc = 1;
  }
  return rc;
}
