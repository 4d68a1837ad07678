// Changes of the air from any process: the description replaced whole under a lock, then
// every running air told (this process's directly, the device host's through the device
// command's channel); the airs alive in this process; the device host's air.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "air_internal.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/gcc_false_positive.h"
#include "plat/radio_hardware.h"

namespace plat::air {
namespace detail {
namespace {

// The airs alive in this process, each with the number of calls running on it; a call runs
// without the registry's lock (an air calls into its card, whose calls may come back here).
std::mutex g_airsMu;
// Signalled when an air's call count falls to zero; UnregisterAir waits on it under g_airsMu.
std::condition_variable g_airsIdle;
// The map is allocated once and never freed, so an air unregistered while the process exits still
// finds it whatever the order of static destruction. Touch it only with g_airsMu held.
std::map<SimAir*, int>& airs() {
  static auto* list = new std::map<SimAir*, int>;
  return *list;
}

// This process is the device host (it answers the device command's channel itself).
bool isDeviceHost() { return static_cast<bool>(plat::devices::CurrentHostHooks().hardware); }

// Tells the running airs: this process's, and the device host's unless this is it. Returns
// how many heard it; *answer collects what they said.
int tellAirs(const std::string& command, std::string* answer) {
  // Counts airs, not processes, on this side of the channel: two airs here and an answering device
  // host give 3.
  int heard = 0;
  std::string local;
  if (HandleCommand(command, &local)) {
    if (!local.empty()) *answer += local;
    // HandleCommand returns true even when no air is alive, so an empty pass over the registry
    // supplies the real count, which may be 0.
    heard += ForEachAir([](SimAir&) {});
  }
  // The device host has already served its own airs above; sending the command to itself as well
  // would run it twice.
  if (!isDeviceHost()) {
    std::string remote;
    DWORD rc = plat::devices::SendHardwareCommand("air " + command, &remote);
    // A channel that fails is not an error here, it just adds nothing to the count. The callers
    // decide what a count of 0 means.
    if (rc == ERROR_SUCCESS) {
      ++heard;
      *answer += remote;
    }
  }
  return heard;
}

}  // namespace

// Register an air once: a second registration would set its count back to 0 while calls may still
// be running on it.
void RegisterAir(SimAir* air) {
  std::lock_guard<std::mutex> lock(g_airsMu);
  airs()[air] = 0;
}

// Blocks until no ForEachAir call is using the air, after which the air can be destroyed. It must
// not be called from inside a ForEachAir callback on the same air, since that call's own count
// would never reach zero.
void UnregisterAir(SimAir* air) {
  std::unique_lock<std::mutex> lock(g_airsMu);
  // The wait releases g_airsMu while it sleeps, which lets the running calls take it to lower
  // their counts.
  g_airsIdle.wait(lock, [&] { return airs()[air] == 0; });
  airs().erase(air);
}

// Works on a snapshot: the airs are counted as busy and copied out under the lock, then fn runs on
// each without it. An air registered meanwhile is missed by this pass, and fn may itself call
// ForEachAir.
int ForEachAir(const std::function<void(SimAir&)>& fn) {
  std::vector<SimAir*> list;
  {
    std::lock_guard<std::mutex> lock(g_airsMu);
    for (auto& [air, calls] : airs()) {
      // The whole list is pinned before the first call, so a later air cannot go away while fn is
      // still busy with an earlier one.
      ++calls;
      list.push_back(air);
    }
  }
  for (SimAir* a : list) {
    fn(*a);
    std::lock_guard<std::mutex> lock(g_airsMu);
    // Once this count is 0 and the lock is released the air may be gone, so the loop does not
    // touch it again. Nested or parallel passes can hold the count above 1, and only the last one
    // out wakes the waiter.
    if (--airs()[a] == 0) g_airsIdle.notify_all();
  }
  return int(list.size());
}

// Runs a command on this process's airs only. The words known here are answered from the airs'
// state; any other text goes to each air's Event, and the result is then false if one of them
// refused it. With no air alive it returns true and gathers nothing.
bool HandleCommand(const std::string& command, std::string* answer) {
  if (command == "reload") {
    ForEachAir([](SimAir& a) { a.Reload(); });
    return true;
  }
  if (command == "status") {
    std::ostringstream o;
    ForEachAir([&](SimAir& a) {
      // One copy of the station's state serves the whole line of text, so its parts belong to the
      // same moment.
      StationView v = a.station();
      o << "station: ";
      if (!v.joined) {
        o << "not associated\n";
        return;
      }
      o << "associated with " << MacText(v.bssid) << " \"" << v.ssid << "\"" << (v.authorized ? ", authorized" : "")
        << (v.keysPass ? ", keys pass" : ", keys do not pass") << (v.leased ? ", leased" : "") << "\n";
    });
    *answer = o.str();
    return true;
  }
  if (command == "counters") {
    std::ostringstream o;
    ForEachAir([&](SimAir& a) {
      StationView v = a.station();
      // The access points' last deauthentication, refusals and join, on the device clock.
      if (v.deauths || v.joinsRefused || v.joins) {
        o << "events:";
        if (v.deauths) o << " deauthenticated (" << v.lastDeauthReason << ") at " << v.lastDeauthMs << " ms;";
        o << " " << v.joinsRefused << " joins refused";
        if (v.joinsRefused) o << ", the last at " << v.lastRefusedMs << " ms";
        o << "; joined at " << v.lastJoinMs << " ms\n";
      }
      // The 802.1X exchanges so far, with the TLS-based methods' fragments.
      if (v.eapRelayed)
        o << "eap: " << v.eapRelayed << " relayed; to the station " << v.eapFragmentsToStation << " fragments, "
          << v.eapAcksToStation << " acknowledgements, longest " << v.eapLongestToStation << " bytes; from the station "
          << v.eapFragmentsFromStation << " fragments, " << v.eapAcksFromStation << " acknowledgements, longest "
          << v.eapLongestFromStation << " bytes\n";
    });
    *answer = o.str();
    return true;
  }
  bool ok = true;
  // Event stands before ok in the expression so that it still runs after an earlier air has
  // refused; the other order would skip the remaining airs.
  ForEachAir([&](SimAir& a) { ok = a.Event(command, answer) && ok; });
  return ok;
}

}  // namespace detail

using namespace detail;

// Loads the description, lets change edit the copy in memory, checks it, writes it and tells the
// airs. When change returns false nothing is written, and it is expected to have set the error.
// The lock spans load to rename, so two processes changing at once cannot lose each other's edit.
bool ChangeAir(const std::function<bool(AirState&, std::string*)>& change, std::string* error) {
  auto path = DescriptionPath();
  auto lockPath = path;
  // The lock lives in a file of its own because the rename below puts a new file in the
  // description's place; a lock on the description would stay with the old one. The lock file is
  // left behind for the next change.
  lockPath += ".lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Waits for as long as another holder keeps the lock.
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    if (fd >= 0) ::close(fd);
    *error = "cannot lock " + lockPath.string();
    return false;
  }
  bool ok = false;
  AirState air;
  if (!LoadDescription(&air, error)) {
    // A description that cannot be read is not replaced by a change: mend it first.
  } else if (change(air, error)) {
    std::string text = FormatDescription(air);
    // The text is parsed back before it reaches the disk, so a change that formats into something
    // unreadable fails here and the old description stays.
    AirState check;
    if (!ParseDescription(text, &check, error)) {
      // The change made something the description cannot hold: nothing is written.
    } else {
      // The temporary file sits beside the description, since a rename replaces its target in one
      // step only within a file system. The shared name is no problem while the lock is held.
      auto tmp = path;
      tmp += ".tmp";
      int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      // A short write counts as a failure. The fsync comes before the rename so that a crash
      // cannot leave the new name on contents that never reached the disk.
      bool written = out >= 0 && ::write(out, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(out) == 0;
      // close comes first in the expression so that the descriptor is released even when the write
      // failed.
      if (out >= 0) written = ::close(out) == 0 && written;
      if (written && std::rename(tmp.c_str(), path.c_str()) == 0) {
        ok = true;
      } else {
        ::unlink(tmp.c_str());
        *error = "cannot write " + path.string();
      }
    }
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  // The airs are told after the lock is released, so one that takes it while reloading does not
  // wait on this call. Their answer does not alter the result: the change is stored even if no air
  // is running.
  if (ok) {
    std::string ignored;
    tellAirs("reload", &ignored);
  }
  return ok;
}

namespace {

// Edits one access point, found by its BSSID, and then passes the edited entry through
// CheckAccessPoint. The setters built on this need no range checks of their own, as a refused
// value leaves the file untouched.
bool changeAp(const Mac& bssid, std::string* error, const std::function<bool(AccessPoint&, std::string*)>& change) {
  return ChangeAir(
      [&](AirState& air, std::string* e) {
        for (auto& ap : air.accessPoints)
          if (ap.bssid == bssid) return change(ap, e) && CheckAccessPoint(ap, e);
        *e = "no access point " + MacText(bssid);
        return false;
      },
      error);
}

// Sends a momentary event to the running airs. Unlike ChangeAir it stores nothing, so an air
// started later does not learn of it, and with no listener it fails.
bool event(const std::string& command, std::string* error) {
  std::string answer;
  if (tellAirs(command, &answer) == 0) {
    *error = answer.empty() ? "no air runs on this device" : answer;
    return false;
  }
  return true;
}

}  // namespace

bool AddAccessPoint(const AccessPoint& ap, std::string* error) {
  return ChangeAir(
      [&](AirState& air, std::string* e) {
        // The BSSID is the key by which changeAp and RemoveAccessPoint find an entry, and both
        // stop at the first match, so a duplicate must not get in.
        for (auto& other : air.accessPoints)
          if (other.bssid == ap.bssid) {
            *e = "access point " + MacText(ap.bssid) + " exists already";
            return false;
          }
        if (!CheckAccessPoint(ap, e)) return false;
        air.accessPoints.push_back(ap);
        return true;
      },
      error);
}

bool RemoveAccessPoint(const Mac& bssid, std::string* error) {
  return ChangeAir(
      [&](AirState& air, std::string* e) {
        auto& list = air.accessPoints;
        auto it = std::find_if(list.begin(), list.end(), [&](const AccessPoint& ap) { return ap.bssid == bssid; });
        if (it == list.end()) {
          *e = "no access point " + MacText(bssid);
          return false;
        }
        list.erase(it);
        return true;
      },
      error);
}

bool SetSignal(const Mac& bssid, int rssi, std::string* error) {
  return changeAp(bssid, error, [&](AccessPoint& ap, std::string*) {
    ap.rssi = rssi;
    return true;
  });
}

bool SetInRange(bool inRange, std::string* error) {
  return ChangeAir(
      [&](AirState& air, std::string*) {
        // Stored inverted, and for the air as a whole; the inRange of the single access points
        // keeps its value.
        air.outOfRange = !inRange;
        return true;
      },
      error);
}

bool SetRadioSwitch(bool off, std::string* error) {
  return ChangeAir(
      [&](AirState& air, std::string*) {
        air.radioOff = off;
        return true;
      },
      error);
}

bool RefuseAssociation(const Mac& bssid, uint16_t status, std::string* error) {
  return changeAp(bssid, error, [&](AccessPoint& ap, std::string*) {
    ap.refuseStatus = status;
    return true;
  });
}

// Sets the silent flag alone and leaves eapStall as it was; SetEapFault sets both.
bool SetEapSilent(const Mac& bssid, bool silent, std::string* error) {
  return changeAp(bssid, error, [&](AccessPoint& ap, std::string*) {
    ap.eapSilent = silent;
    return true;
  });
}

bool SetApInRange(const Mac& bssid, bool inRange, std::string* error) {
  return changeAp(bssid, error, [&](AccessPoint& ap, std::string*) {
    ap.inRange = inRange;
    return true;
  });
}

// Changes all access points of the network in one ChangeAir, so the airs reload once and not once
// for each. An unknown SSID returns false, which keeps the file from being rewritten.
bool SetNetworkInRange(const std::string& ssid, bool inRange, std::string* error) {
  return ChangeAir(
      [&](AirState& air, std::string* why) {
        bool any = false;
        for (auto& ap : air.accessPoints)
          if (ap.ssid == ssid) {
            ap.inRange = inRange;
            any = true;
          }
        if (!any) *why = "no access point of the network \"" + ssid + "\"";
        return any;
      },
      error);
}

bool SetEapFault(const Mac& bssid, EapFault fault, std::string* error) {
  return changeAp(bssid, error, [&](AccessPoint& ap, std::string*) {
    // Both flags come from the one fault value, so at most one is set, and a value other than
    // Silent or Stall clears both.
    ap.eapSilent = fault == EapFault::Silent;
    ap.eapStall = fault == EapFault::Stall;
    return true;
  });
}

bool SetHandshakeStall(const Mac& bssid, bool stall, std::string* error) {
  return changeAp(bssid, error, [&](AccessPoint& ap, std::string*) {
    ap.handshakeStall = stall;
    return true;
  });
}

bool Deauthenticate(uint16_t reason, std::string* error) {
  return event("deauthenticate " + std::to_string(reason), error);
}
bool DropLink(std::string* error) { return event("drop-link", error); }
bool SendMicFailure(std::string* error, bool groupKey) {
  return event(groupKey ? "mic-failure group" : "mic-failure pairwise", error);
}
bool OfferPmkidCandidates(const std::vector<std::pair<Mac, bool>>& candidates, std::string* error) {
  // Each candidate becomes a space, its address and \":1\" with preauthentication or \":0\"
  // without. An empty list sends the bare word.
  std::string command = "pmkid";
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: literal joined to a moved string
  for (auto& [m, preauth] : candidates) command += " " + MacText(m) + (preauth ? ":1" : ":0");
  KV_GCC_FALSE_POSITIVE_END
  return event(command, error);
}
bool ReportCountry(const std::string& code, std::string* error) { return event("country " + code, error); }
bool ExpireLease(std::string* error) { return event("expire-lease", error); }
bool RekeyGroup(std::string* error) { return event("rekey", error); }

bool AirStatus(std::string* answer) {
  // tellAirs appends, so leftovers from the caller would otherwise stand before the report.
  answer->clear();
  return tellAirs("status", answer) > 0;
}

bool AirCounters(std::string* answer) {
  answer->clear();
  return tellAirs("counters", answer) > 0;
}

void InstallDeviceAir() {
  plat::card::AirHooks hooks;
  hooks.make = [] {
    auto air = std::make_shared<SimAir>();
    air->StartTimer();
    return std::shared_ptr<plat::card::Air>(air);
  };
  // Goes to HandleCommand and not tellAirs: a command arriving here has already come through the
  // channel and must not be sent on again.
  hooks.command = [](const std::string& command, std::string* answer) { return HandleCommand(command, answer); };
  plat::card::SetAirHooks(std::move(hooks));
}

}  // namespace plat::air
