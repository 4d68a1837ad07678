// kvdevice: creates, starts, stops and inspects a simulated device (see kUsageText below).
//
// Exit codes: 0 done; 1 failed; 2 bad usage; 3 (status) a host does not run.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvdevice_live.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/hostcontrol.h"
#include "plat/power.h"
#include "plat/radio_hardware.h"
#include "plat/service.h"
#include "plat/time.h"

using namespace plat::devices;

namespace {

// The order is the start order: start() brings up the device host before the services host, and
// status() reports them in the same order. stop() walks its own list the other way round.
constexpr HostRole kRoles[] = {HostRole::Devices, HostRole::Services};
// The largest 32-bit unsigned value, 4294967295; the message in advanceClock() spells out the same
// limit in decimal, so the two change together.
constexpr unsigned long long kMaxAdvanceMs = 0xFFFFFFFFull;
// The device's copy of its test authority's root, for CertKeeper's import.
constexpr char16_t kTestRootFile[] = u"\\Application\\KovaneTestRoot.cer";

const char kUsageText[] =
    "usage: kvdevice [--device DIR] COMMAND\n"
    "  create [--virtual-clock]\n"
    "                       make the device root, write the registry entries of the platform's\n"
    "                       devices and of the configuration (device.d, or KV_DEVICE_CONFIG), its\n"
    "                       folders and files (help, ...), and the air of a new device: its test\n"
    "                       networks (kvair --help) with the 802.1X server's own test authority;\n"
    "                       what is there already is kept.\n"
    "                       --virtual-clock: the device runs on the virtual clock from its next start\n"
    "                       (the device setting VirtualClock=1)\n"
    "  start [--live[=SCALE]]\n"
    "                       start the device host, then the services host (and the task bar);\n"
    "                       returns once they are ready. From then on each host starts the other\n"
    "                       again when it ends without being stopped, with a line in its log\n"
    "                       (run/<role>.log), at most 5 times within a minute (the device settings\n"
    "                       HostRestarts and HostRestartWindowMs); then it stays down.\n"
    "                       --live: every program of the device shows its windows (SCALE screen\n"
    "                       pixels to a device pixel, 1 to 8, default 2) on the X display of\n"
    "                       $DISPLAY (with the user's X authority; refused when it lets other users\n"
    "                       in), or without one on an Xvfb started for the device, which admits only\n"
    "                       the holders of the device's cookie (the device settings LiveWindows,\n"
    "                       LiveDisplay and LiveAuthority)\n"
    "  stop                 stop the task bar and both hosts (services host first), none of them\n"
    "                       started again; after a live start, turn the live windows off and end\n"
    "                       the device's Xvfb\n"
    "  coldboot [--no-start]\n"
    "                       stop, clear what a cold boot clears, start again (--no-start: stay stopped)\n"
    "  status               what each host has loaded, how often it was started again and why, the\n"
    "                       PC Card socket and the power state\n"
    "  suspend              put the device into the system power state \"suspend\"\n"
    "  resume               bring it back to \"on\"\n"
    "  insert               put the radio card into the PC Card socket\n"
    "  remove [--surprise]  take the card out (--surprise: pulled out without warning)\n"
    "  clock                print the device clock: virtual or real, and its time in ms\n"
    "  clock advance MS     move a virtual clock MS ms on; returns once every timer due by then has run\n"
    "                       (a device on the real clock refuses it)\n"
    "  -h, --help           print this text\n"
    "--device DIR names the device root (default: $KOVANE_DEVICE, else $XDG_STATE_HOME/kovane/device).\n"
    "Exit status: 0 done, 1 failed, 2 bad command line, 3 (status) a host does not run.\n";

// Hands back exit code 2, so that a caller can write "return usage(...)". A null problem prints
// the text alone. Help that was asked for does not come through here: main() prints it to standard
// output and exits with 0.
int usage(const char* problem) {
  if (problem) std::fprintf(stderr, "kvdevice: %s\n", problem);
  std::fputs(kUsageText, stderr);
  return 2;
}

// The configuration of the system's drivers and services; false (with the reason printed)
// when a file cannot be read.
bool loadConfiguration(control::Configuration* config) {
  std::string error;
  if (control::LoadConfiguration(control::ConfigurationDir(), config, &error)) return true;
  std::fprintf(stderr, "kvdevice: %s\n", error.c_str());
  return false;
}

// Goes from reading to writing: the configuration is loaded first, so an unreadable file ends the
// command before any setting or registry entry is touched. A later step that fails returns 1 and
// leaves the steps before it done.
int create(bool virtualClock) {
  std::vector<std::string> added;
  std::string error;
  control::Configuration config;
  if (!loadConfiguration(&config)) return 1;
  // Written only when asked for. A plain create does not reset the setting, so a device already
  // set to the virtual clock keeps it.
  if (virtualClock && !plat::SetDeviceSetting("VirtualClock", "1")) {
    std::fprintf(stderr, "kvdevice: cannot write the device setting VirtualClock\n");
    return 1;
  }
  std::vector<std::string> made;
  bool airMade = false;
  std::vector<uint8_t> root;
  // The four steps share one error string and run left to right; the first to fail skips the rest,
  // so the reason printed is that step's own. Both registry steps append to the same list of added
  // entries.
  if (!control::WriteDefaults(&added, &error) || !control::WriteConfiguration(config, false, &added, &error) ||
      !control::InstallFiles(config, &made, &error) || !plat::air::CreateNewDeviceAir(&airMade, &root, &error)) {
    std::fprintf(stderr, "kvdevice: %s\n", error.c_str());
    return 1;
  }
  if (airMade)
    made.push_back("the air: " + std::to_string(plat::air::NewDeviceAir().accessPoints.size()) +
                   " test networks (kvair --help tells their pass phrases and accounts)");
  // The authority's root where CertKeeper's import looks first, for the people who install it.
  bool rootWritten = false;
  // Tied to airMade because root belongs to the air made in this very run; when the air was there
  // already, no certificate is written. rootWritten is asked separately from success, so the file
  // is reported only when this run wrote it.
  if (airMade && !control::WriteNewDeviceFile(kTestRootFile, root, &rootWritten, &error)) {
    std::fprintf(stderr, "kvdevice: %s\n", error.c_str());
    return 1;
  }
  if (rootWritten) made.push_back("file " + plat::ToUtf8(kTestRootFile));
  std::printf("device %s\n", plat::DeviceRoot().c_str());
  for (auto& a : added) std::printf("  added %s\n", a.c_str());
  // The list covers the defaults and the configuration alike, so this line appears only when
  // neither step added an entry.
  if (added.empty()) std::printf("  registry already holds the default entries\n");
  for (auto& m : made) std::printf("  made %s\n", m.c_str());
  // The setting counts from the next start, while IsVirtual() tells how the clock runs at this
  // moment; the suffix appears when the two agree already.
  if (virtualClock)
    std::printf("  the device runs on the virtual clock from its next start%s\n",
                plat::clock::IsVirtual() ? " (it does now)" : "");
  return 0;
}

void printClock() {
  std::printf("%s clock: %llu ms\n", plat::clock::IsVirtual() ? "virtual" : "real",
              static_cast<unsigned long long>(plat::clock::NowMs()));
}

// Moves the virtual clock on by the text's milliseconds.
int advanceClock(const std::string& text) {
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would look like an overflow here.
  errno = 0;
  const unsigned long long ms = std::strtoull(text.c_str(), &end, 10);
  // strtoull by itself skips leading blanks and takes a sign, turning "-1" into a huge number, so
  // the first character must be a digit. *end refuses trailing text such as "10x", ERANGE what
  // does not fit 64 bits, and the last test what does not fit 32: 4294967295 passes, 4294967296
  // does not.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end || errno == ERANGE ||
      ms > kMaxAdvanceMs)
    return usage("clock advance takes a number of milliseconds (0 to 4294967295)");
  // Comes after the number is checked, so a malformed number exits with 2 on either kind of clock,
  // and a good one exits with 1 on the real clock.
  if (!plat::clock::IsVirtual()) {
    std::fprintf(stderr,
                 "kvdevice: the device runs on the real clock, which only time moves; a device made with "
                 "'kvdevice create --virtual-clock' runs on a clock that 'clock advance' moves\n");
    return 1;
  }
  // On failure the time is still printed, to standard output, so that the caller sees where the
  // clock stands; the complaint goes to standard error.
  if (!plat::clock::AdvanceSettled(ms)) {
    printClock();
    std::fprintf(stderr, "kvdevice: the device did not come to rest after the clock moved\n");
    return 1;
  }
  printClock();
  return 0;
}

// A live start (liveScale 1..8) first makes the device's windows live, so that the hosts and
// the task bar it starts show theirs too.
int start(int liveScale = 0) {
  // Scale 0 means no live start and leaves the live settings alone. coldboot() starts this way
  // after stop() has turned them off, so a device that was live comes back without live windows.
  if (liveScale) {
    kvdevice::Live live;
    std::string error;
    // Must be read before the loop below starts the hosts; after it the answer would say nothing
    // about programs that were there before this command.
    const bool running = control::RunningHost(HostRole::Devices) || control::RunningHost(HostRole::Services);
    // A refused display ends the command here, before KeepHosts() and before any host is started.
    if (!kvdevice::StartLive(liveScale, &live, &error)) {
      std::fprintf(stderr, "kvdevice: %s\n", error.c_str());
      return 1;
    }
    // The pid is 0 exactly when the windows go to the display of $DISPLAY; an Xvfb, new or kept
    // from an earlier start, has its pid here.
    if (!live.xvfb) {
      std::printf("live windows: scale %d on the X display %s\n", live.scale, live.display.c_str());
    } else {
      std::printf("live windows: scale %d on Xvfb %s, %s for this device (pid %d; kvdevice stop ends it)\n",
                  live.scale, live.display.c_str(), live.reused ? "started earlier" : "started", int(live.xvfb));
      std::printf("  there is no X display here, so nothing shows on a screen: take pictures of the windows with\n"
                  "  %s --out DIR (or look with an X client: XAUTHORITY=%s DISPLAY=%s)\n",
                  (plat::ProgramDir() / "kvsnap").c_str(), live.authority.c_str(), live.display.c_str());
    }
    // wasLive says that the settings named this same display and authority before this start, in
    // which case the warning is left out. The scale is not part of that comparison.
    if (running && !live.wasLive)
      std::printf("  the device ran already: programs started before keep their windows off the display\n");
  }
  // From here on each host starts the other again when it is lost.
  std::string keepError;
  // Set before the first host starts, so that a host finds the device kept from its beginning. If
  // this fails no host is started, but live windows turned on above stay on until kvdevice stop.
  if (!control::KeepHosts(&keepError)) {
    std::fprintf(stderr, "kvdevice: %s\n", keepError.c_str());
    return 1;
  }
  // A failure ends the command at once and does not undo earlier steps: when the services host
  // cannot start, the device host keeps running.
  for (HostRole role : kRoles) {
    pid_t pid = 0;
    std::string error;
    if (!control::StartHost(role, plat::ProgramDir() / "kvhost", &pid, &error)) {
      std::fprintf(stderr, "kvdevice: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s host running (pid %d)\n", RoleName(role), int(pid));
  }
  // A missing setting counts as "1", and any value other than "0" starts the task bar. It comes
  // last, once both hosts are up.
  if (plat::GetDeviceSetting("TaskBar", "1") != "0") {
    pid_t pid = 0;
    std::string error;
    if (!control::StartTaskBar(plat::ProgramDir() / "kvtaskbar", &pid, &error)) {
      std::fprintf(stderr, "kvdevice: %s\n", error.c_str());
      return 1;
    }
    std::printf("task bar running (pid %d)\n", int(pid));
  }
  return 0;
}

// Returns 0 even when nothing was running, so it can be repeated, and coldboot() can call it
// whatever state the device is in. Keeping must end first: otherwise the host still running could
// start the stopped one again.
int stop() {
  // No host that stops is started again.
  control::StopKeeping();
  if (control::StopTaskBar()) std::printf("task bar stopped\n");
  for (HostRole role : {HostRole::Services, HostRole::Devices}) {
    if (control::StopHost(role)) {
      std::printf("%s host stopped\n", RoleName(role));
    } else {
      std::printf("%s host was not running\n", RoleName(role));
    }
  }
  // Comes after the task bar and the hosts, so the Xvfb ends only once they have been stopped. The
  // text is empty for a device that was not live, and then nothing is printed.
  std::fputs(kvdevice::StopLive().c_str(), stdout);
  return 0;
}

// The configuration is read before stop(), so an unreadable file leaves a running device as it
// was. Clearing waits until the hosts are stopped. With restart the result is that of start();
// without it, 0.
int coldboot(bool restart) {
  control::Configuration config;
  if (!loadConfiguration(&config)) return 1;
  stop();
  std::vector<std::string> cleared;
  control::ClearForColdBoot(config, &cleared);
  for (auto& c : cleared) std::printf("  cleared %s\n", c.c_str());
  return restart ? start() : 0;
}

// SERVICE_STATE_UNKNOWN, the value serviceState() starts from, has no case of its own and comes
// out as "unknown", like any number not listed.
const char* serviceStateName(DWORD state) {
  switch (state) {
    case SERVICE_STATE_OFF:
      return "off";
    case SERVICE_STATE_ON:
      return "on";
    case SERVICE_STATE_STARTING_UP:
      return "starting up";
    case SERVICE_STATE_SHUTTING_DOWN:
      return "shutting down";
    case SERVICE_STATE_UNLOADING:
      return "unloading";
    case SERVICE_STATE_UNINITIALIZED:
      return "uninitialized";
    default:
      return "unknown";
  }
}

// A service answers IOCTL_SERVICE_STATUS through its device.
std::string serviceState(const std::string& name) {
  // The registered name serves directly as the file name to open. A failure at any step becomes
  // text for the status line instead of an error, so one silent service does not end the report.
  std::u16string n = plat::ToUtf16(name);
  HANDLE h = CreateFileW(n.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "cannot open (error " + std::to_string(GetLastError()) + ")";
  DWORD state = SERVICE_STATE_UNKNOWN, returned = 0;
  std::string text;
  // The length is checked as well as the result: a service that succeeds without filling a whole
  // DWORD would otherwise be reported with the initial value.
  if (DeviceIoControl(h, IOCTL_SERVICE_STATUS, nullptr, 0, &state, sizeof state, &returned, nullptr) &&
      returned == sizeof state) {
    text = std::string("state ") + serviceStateName(state);
  } else {
    // The error is read before CloseHandle(), which may set another one.
    text = "no status (error " + std::to_string(GetLastError()) + ")";
  }
  CloseHandle(h);
  return text;
}

// Goes on to the other role when one host does not answer, and remembers it in allRunning, so a
// single missing host is enough for exit code 3.
int status() {
  std::printf("device %s\n", plat::DeviceRoot().c_str());
  bool allRunning = true;
  const bool kept = control::DeviceKept();
  for (HostRole role : kRoles) {
    HostStatus st;
    // The keep record is read only for a device that is being kept; otherwise a default one stands
    // in, so no old record is shown as current.
    const control::KeepRecord keep = kept ? control::ReadKeepRecord(role) : control::KeepRecord{};
    // Whether a host runs is decided by its answering this query, not by the keep record, which
    // adds only the reason and the restart count.
    if (!QueryHostStatus(role, &st)) {
      allRunning = false;
      if (keep.state == control::KeepState::Down) {
        std::printf("%s host: not running: %s\n", RoleName(role), keep.last.c_str());
      } else if (keep.state == control::KeepState::Restarting) {
        std::printf("%s host: being started again (restart %u): %s\n", RoleName(role), keep.restarts,
                    keep.last.c_str());
      } else if (keep.state == control::KeepState::Stopped) {
        std::printf("%s host: not running (it was stopped, so it is not started again)\n", RoleName(role));
      } else {
        std::printf("%s host: not running\n", RoleName(role));
      }
      continue;
    }
    // A host can answer while its record still says Restarting. It then counts as running for the
    // exit code, and its entries are listed below like those of any other host.
    if (keep.state == control::KeepState::Restarting) {
      std::printf("%s host: being started again (pid %u, restart %u): %s\n", RoleName(role), st.pid, keep.restarts,
                  keep.last.c_str());
    } else if (keep.restarts > 0) {
      std::printf("%s host: running (pid %u), started again %u time%s; the last time: %s\n", RoleName(role), st.pid,
                  keep.restarts, keep.restarts == 1 ? "" : "s", keep.last.c_str());
    } else {
      std::printf("%s host: running (pid %u)\n", RoleName(role), st.pid);
    }
    if (st.entries.empty()) std::printf("  nothing registered\n");
    for (auto& e : st.entries) {
      if (e.loaded) {
        std::string extra;
        // Only services are asked for a state, and only by name; a driver or a nameless entry gets
        // no suffix. The open count printed beside it was taken by QueryHostStatus() earlier, so
        // the open made here is not in it.
        if (role == HostRole::Services && !e.name.empty()) extra = ", " + serviceState(e.name);
        std::printf("  %-6s %s (%s), %u open%s%s\n", e.name.empty() ? "-" : e.name.c_str(), e.key.c_str(),
                    e.dll.c_str(), e.opens, e.opens == 1 ? "" : "s", extra.c_str());
      } else {
        std::printf("  not loaded: %s (%s): %s\n", e.key.c_str(), e.dll.c_str(), e.problem.c_str());
      }
    }
    if (role == HostRole::Devices) {
      std::string socket;
      // Reached only when the device host has answered, since a host that did not is skipped
      // above. The result is not looked at: the text is printed either way and does not change the
      // exit code.
      plat::card::HardwareCommand("status", &socket);
      std::printf("%s\n", socket.c_str());
    }
    if (role == HostRole::Devices && !st.powerState.empty())
      std::printf("power: %s (flags 0x%08X)%s\n", st.powerState.c_str(), st.powerFlags,
                  st.unattendedRequests ? ", unattended mode requested" : "");
  }
  return allRunning ? 0 : 3;
}

// The same string holds the answer or the reason for a failure; the result decides between
// standard output with 0 and standard error, prefixed, with 1.
int hardware(const std::string& command) {
  std::string answer;
  bool ok = plat::card::HardwareCommand(command, &answer);
  std::fprintf(ok ? stdout : stderr, "%s%s\n", ok ? "" : "kvdevice: ", answer.c_str());
  return ok ? 0 : 1;
}

// The state's name and the flags are passed on together, and main() pairs them: "suspend" with
// POWER_STATE_SUSPEND, "on" with POWER_STATE_ON. ERROR_DEV_NOT_EXIST gets a hint of its own, as it
// means the device host is down.
int power(const char16_t* state, DWORD flags) {
  DWORD rc = SetSystemPowerState(state, flags, 0);
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "kvdevice: cannot enter power state %s (error %u%s)\n", plat::ToUtf8(state).c_str(), rc,
                 rc == ERROR_DEV_NOT_EXIST ? ": the device host does not run" : "");
    return 1;
  }
  std::printf("power: %s\n", plat::ToUtf8(state).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Catches a --device with nothing after it, as in "kvdevice status --device", before the
  // arguments are handed to TakeDeviceArgument(). From there on argv[1] is read as the command.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--device") == 0 && i + 1 >= argc) return usage("--device needs a folder");
  }
  argc = plat::TakeDeviceArgument(argc, argv);
  if (argc < 2) return usage("no command given");
  std::string cmd = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  // Answered before the device root is checked, so help can be read even when the root is refused.
  if (cmd == "--help" || cmd == "-h") {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  // A device root another user owns or can write to is refused (the reason, naming the
  // folder, is on standard error already): nothing is made or started in it.
  if (!plat::DeviceRootProblem().empty()) return 1;
  int rc;
  // Commands with options of their own are handled before the general check below, which refuses
  // every argument. The option --surprise becomes the second word of the hardware command.
  if (cmd == "remove") {
    if (rest.size() > 1 || (rest.size() == 1 && rest[0] != "--surprise")) return usage("remove takes only --surprise");
    return hardware(rest.empty() ? "remove" : "remove surprise");
  }
  // Only this exact form is taken here; create with anything else falls through to the "unexpected
  // argument" message.
  if (cmd == "create" && rest.size() == 1 && rest[0] == "--virtual-clock") return create(true);
  if (cmd == "clock") {
    if (rest.empty()) {
      printClock();
      return 0;
    }
    if (rest.size() == 2 && rest[0] == "advance") return advanceClock(rest[1]);
    return usage("clock takes nothing, or advance MS");
  }
  // The prefix also lets in misspellings such as "--lively", so that they get the message about
  // the scale and not the general one.
  if (cmd == "start" && rest.size() == 1 && rest[0].rfind("--live", 0) == 0) {
    int scale = 2;
    if (rest[0] != "--live") {
      const std::string value = rest[0].rfind("--live=", 0) == 0 ? rest[0].substr(7) : "";
      // One character from '1' to '8' is all that passes: "--live=3" gives scale 3, while
      // "--live=", "--live=0" and "--live=10" are refused. The scale is thus never 0, which
      // start() would take for a start without live windows.
      if (value.size() != 1 || value[0] < '1' || value[0] > '8') return usage("--live takes a scale from 1 to 8");
      scale = value[0] - '0';
    }
    return start(scale);
  }
  if (cmd == "coldboot") {
    if (rest.size() > 1 || (rest.size() == 1 && rest[0] != "--no-start"))
      return usage("coldboot takes only --no-start");
    rc = coldboot(rest.empty());
  } else if (!rest.empty()) {
    // Stands before the commands without arguments, so none of them needs a check of its own. An
    // unknown command with an argument is therefore reported by its argument, not by its name.
    return usage(("unexpected argument '" + rest[0] + "'").c_str());
  } else if (cmd == "create") {
    rc = create(false);
  } else if (cmd == "start") {
    rc = start();
  } else if (cmd == "stop") {
    rc = stop();
  } else if (cmd == "status") {
    rc = status();
  } else if (cmd == "suspend") {
    rc = power(u"suspend", POWER_STATE_SUSPEND);
  } else if (cmd == "resume") {
    rc = power(u"on", POWER_STATE_ON);
  } else if (cmd == "insert") {
    rc = hardware("insert");
  } else {
    return usage(("unknown command '" + cmd + "'").c_str());
  }
  return rc;
}
