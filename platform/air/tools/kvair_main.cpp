// kvair: the device's air, from any process while the device runs (see kUsageText below).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/air.h"
#include "plat/device.h"

namespace {

// One text serves both ways out: usage() sends it to stderr after a bad command, and --help sends
// it to stdout. The grammar in it is not used for parsing. main matches verbs, argument counts and
// ranges by hand, so a change there has to be made here as well.
const char kUsageText[] =
    "usage: kvair [--device DIR] COMMAND\n"
    "  list                          the access points of the air's description (air.ini); pass\n"
    "                                phrases and keys are not shown (those of a new device below)\n"
    "  status                        what the running air holds: access points and the station\n"
    "  counters                      what the running air counted: its last deauthentication,\n"
    "                                refused and taken associations (device ms), EAP fragments\n"
    "  add BSSID SSID [name=value ...]\n"
    "                                add an access point (refused when its BSSID is taken); the\n"
    "                                settings are those of an [ap BSSID] section of air.ini\n"
    "  remove BSSID                  remove an access point\n"
    "  signal BSSID RSSI             set an access point's signal (dBm, -127 to 0)\n"
    "  range in|out [SSID|BSSID]     the station moves out of range of every network, or back;\n"
    "                                with SSID: of that network's access points; with BSSID: of\n"
    "                                that access point (each keeps its settings)\n"
    "  radio on|off                  the radio's switch\n"
    "  refuse BSSID STATUS           refuse associations with this 802.11 status (0: accept again)\n"
    "  eap BSSID on|silent|stall     the 802.1X authenticator answers, stays silent, or takes the\n"
    "                                identity and then answers nothing\n"
    "  handshake BSSID on|stall      a PSK access point runs the four-way handshake, or sends\n"
    "                                message 1 once and then ignores the station\n"
    "  deauth REASON                 the access point deauthenticates the station (802.11 reason)\n"
    "  drop-link                     the link is lost without a farewell\n"
    "  mic-failure [pairwise|group]  a Michael MIC failure on the link (default pairwise)\n"
    "  expire-lease                  the station's DHCP lease expires\n"
    "  rekey                         the access point sends a new group key\n"
    "  pmkid BSSID[:1] ...           offer PMKID candidates (\":1\": pre-authentication allowed)\n"
    "  country CC                    the radio hears an 802.11d country element (\"US\", ...)\n"
    "  -h, --help                    print this text\n"
    "--device DIR names the device (default: $KOVANE_DEVICE). Exit status: 0 done, 1 the air\n"
    "refused, 2 bad command line, 3 (status, counters) no air runs on this device.\n"
    "\n"
    "Settings of an access point (add's name=value, an [ap BSSID] section of air.ini):\n"
    "  ssid=TEXT                     the network's name (1 to 32 bytes)\n"
    "  channel=N  band=2.4|5         its channel (1 to 165) and band (default 2.4)\n"
    "  rssi=DBM  noise=DBM           signal and noise (-127 to 0)\n"
    "  beacon=TU                     beacon period (1 to 65535 time units)\n"
    "  country=CC                    the 802.11d country element it sends (\"US\", ...)\n"
    "  security=open|wep|wpa-psk|wpa2-psk|wpa|wpa2\n"
    "                                wpa and wpa2 are 802.1X; cipher=tkip|ccmp for the WPA ones\n"
    "  passphrase=TEXT  psk=HEX64    the pre-shared key: a pass phrase or 64 hex digits\n"
    "  wep-key0=HEX ... wep-key3=HEX  wep-index=0..3\n"
    "                                WEP keys (10 or 26 hex digits) and the one sent with\n"
    "  server=NAME|radius:ADDRESS:PORT  radius-secret=TEXT\n"
    "                                the 802.1X authentication server: a [server NAME] of air.ini,\n"
    "                                or a RADIUS server on a loopback address with its secret\n"
    "  dhcp=on|off  dhcp-address=IP  dhcp-mask=IP  dhcp-gateway=IP  dhcp-dns=IP,...\n"
    "  dhcp-wins=IP,...  dhcp-lease=SECONDS (60 and more)\n"
    "                                the addresses its DHCP server gives\n"
    "  refuse=STATUS  eap=on|silent|stall  handshake=on|stall  range=in|out  cckm=on|off\n"
    "                                as the commands of the same names; cckm: fast roaming\n";

// Returns 2 so that a caller can end with `return usage();`. The problem line comes first, and is
// left out when the caller has nothing more precise to say than the text itself.
int usage(const char* problem = nullptr) {
  if (problem) std::fprintf(stderr, "kvair: %s\n", problem);
  std::fputs(kUsageText, stderr);
  return 2;
}

// Accepts a text only when strtol used it up to its end: "12x" leaves end at the x and is refused.
// A value too large for long comes back clamped to the limit of long, which lies outside the
// ranges asked for here, so it is refused too. *out is written only on success.
bool number(const std::string& text, long min, long max, long* out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // The empty text needs its own test, because strtol gives 0 for it with end at the terminator,
  // which would pass as a valid 0.
  if (text.empty() || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

// One line per access point; secrets are not shown.
void list(const plat::air::AirState& air) {
  std::printf("radio %s, station %s\n", air.radioOff ? "off" : "on", air.outOfRange ? "out of range" : "in range");
  // The trailing fields bring their own separators and become empty strings when they do not
  // apply, so the line has no gaps. The cipher is shown for the WPA family only, where whatever is
  // not TKIP prints as /ccmp.
  for (auto& ap : air.accessPoints)
    std::printf("%s \"%s\" channel %d (%u MHz) %d dBm %s%s%s%s\n", plat::air::MacText(ap.bssid).c_str(),
                ap.ssid.c_str(), ap.channel, ap.mhz(), ap.rssi, plat::air::SecurityName(ap.security),
                ap.wpaFamily() ? (ap.cipher == plat::air::Cipher::Tkip ? "/tkip" : "/ccmp") : "",
                ap.dhcp.enabled ? " dhcp" : "", ap.inRange ? "" : " out of range");
}

}  // namespace

int main(int argc, char** argv) {
  // Has to run before the arguments are copied below: the count it returns is the one that the
  // verb and the size checks work with.
  argc = plat::TakeDeviceArgument(argc, argv);
  if (argc < 2) return usage("no command given");
  std::vector<std::string> a(argv + 1, argv + argc);
  // A reference into the vector, so nothing may be added to or removed from it while verb is in
  // use.
  const std::string& verb = a[0];
  if (verb == "--help" || verb == "-h") {
    std::fputs(kUsageText, stdout);
    std::printf("\n%s", plat::air::NewDeviceAirText().c_str());
    return 0;
  }
  std::string error;
  // bssid and n are filled by the conditions of the chain below. A branch may use them because
  // ParseMac or number has already returned true when its body runs.
  plat::air::Mac bssid{};
  long n = 0;
  bool ok = false;
  // Reads the description itself, not the running air, so a failure is reported with the loader's
  // error and status 1 rather than 3.
  if (verb == "list" && a.size() == 1) {
    plat::air::AirState air;
    if (!plat::air::LoadDescription(&air, &error)) {
      std::fprintf(stderr, "kvair: %s\n", error.c_str());
      return 1;
    }
    list(air);
    return 0;
  }
  if ((verb == "status" || verb == "counters") && a.size() == 1) {
    std::string answer;
    // The two queries give no error text. False is reported as no running air, with the status 3
    // kept for that case.
    if (!(verb == "status" ? plat::air::AirStatus(&answer) : plat::air::AirCounters(&answer))) {
      std::fprintf(stderr, "kvair: no air runs on this device\n");
      return 3;
    }
    std::fputs(answer.c_str(), stdout);
    return 0;
  }
  if (verb == "add" && a.size() >= 3) {
    if (!plat::air::ParseMac(a[1], &bssid)) return usage();
    // The settings are those of the description: parse them as its section would be.
    std::string text = "[ap " + a[1] + "]\nssid=" + a[2] + "\n";
    for (size_t i = 3; i < a.size(); ++i) {
      // Each setting becomes one line of the section, so a line break inside an argument would add
      // further lines to it, and an argument without "=" is no setting.
      if (a[i].find('\n') != std::string::npos || a[i].find('=') == std::string::npos) return usage();
      // With the arguments BSSID, Lab and channel=6 the text ends up as the section header, then
      // ssid=Lab, then channel=6, each on its own line.
      text += a[i] + "\n";
    }
    plat::air::AirState parsed;
    // A setting that the parser refuses counts as a bad command line (2). A refusal by
    // AddAccessPoint falls through to the end of main and gives 1.
    if (!plat::air::ParseDescription(text, &parsed, &error)) {
      std::fprintf(stderr, "kvair: %s\n", error.c_str());
      return 2;
    }
    ok = plat::air::AddAccessPoint(parsed.accessPoints.at(0), &error);
  } else if (verb == "remove" && a.size() == 2 && plat::air::ParseMac(a[1], &bssid)) {
    ok = plat::air::RemoveAccessPoint(bssid, &error);
  } else if (verb == "signal" && a.size() == 3 && plat::air::ParseMac(a[1], &bssid) && number(a[2], -127, 0, &n)) {
    ok = plat::air::SetSignal(bssid, int(n), &error);
  } else if (verb == "range" && (a.size() == 2 || a.size() == 3) && (a[1] == "in" || a[1] == "out")) {
    const bool in = a[1] == "in";
    // Without a third argument the change is for the station as a whole. Otherwise the argument is
    // tried as a BSSID first, and only a text that ParseMac refuses is taken as an SSID. A network
    // whose name reads as a BSSID therefore cannot be named this way.
    if (a.size() == 2)
      ok = plat::air::SetInRange(in, &error);
    else if (plat::air::ParseMac(a[2], &bssid))
      ok = plat::air::SetApInRange(bssid, in, &error);
    else
      ok = plat::air::SetNetworkInRange(a[2], in, &error);
  } else if (verb == "radio" && a.size() == 2 && (a[1] == "on" || a[1] == "off")) {
    // The flag means "switched off", the reverse of the command's wording: "radio off" passes
    // true.
    ok = plat::air::SetRadioSwitch(a[1] == "off", &error);
  } else if (verb == "refuse" && a.size() == 3 && plat::air::ParseMac(a[1], &bssid) && number(a[2], 0, 65535, &n)) {
    // The range check above keeps the value within 16 bits, so the cast loses nothing.
    ok = plat::air::RefuseAssociation(bssid, uint16_t(n), &error);
  } else if (verb == "eap" && a.size() == 3 && plat::air::ParseMac(a[1], &bssid) &&
             (a[2] == "on" || a[2] == "silent" || a[2] == "stall")) {
    // The condition has let only three words through, so the last arm stands for "on", which
    // clears the fault.
    ok = plat::air::SetEapFault(bssid,
                                a[2] == "silent"  ? plat::air::EapFault::Silent
                                : a[2] == "stall" ? plat::air::EapFault::Stall
                                                  : plat::air::EapFault::None,
                                &error);
  } else if (verb == "handshake" && a.size() == 3 && plat::air::ParseMac(a[1], &bssid) &&
             (a[2] == "on" || a[2] == "stall")) {
    ok = plat::air::SetHandshakeStall(bssid, a[2] == "stall", &error);
  } else if (verb == "deauth" && a.size() == 2 && number(a[1], 0, 65535, &n)) {
    ok = plat::air::Deauthenticate(uint16_t(n), &error);
  } else if (verb == "drop-link" && a.size() == 1) {
    ok = plat::air::DropLink(&error);
  } else if (verb == "mic-failure" && (a.size() == 1 || (a.size() == 2 && (a[1] == "pairwise" || a[1] == "group")))) {
    // The error pointer comes first in this call. The size is tested before a[1] is read, since
    // the argument may be absent; the flag is then false, meaning pairwise.
    ok = plat::air::SendMicFailure(&error, a.size() == 2 && a[1] == "group");
  } else if (verb == "rekey" && a.size() == 1) {
    ok = plat::air::RekeyGroup(&error);
  } else if (verb == "expire-lease" && a.size() == 1) {
    ok = plat::air::ExpireLease(&error);
  } else if (verb == "pmkid" && a.size() >= 2) {
    std::vector<std::pair<plat::air::Mac, bool>> candidates;
    for (size_t i = 1; i < a.size(); ++i) {
      // A BSSID takes 17 characters, so one with ":1" behind it has 19. The size test must come
      // first: compare() throws when its start lies beyond the end of the string.
      bool preauth = a[i].size() == 19 && a[i].compare(17, 2, ":1") == 0;
      // One malformed candidate ends the command before anything is offered, as the list is handed
      // over in a single call after the loop.
      if ((a[i].size() != 17 && !preauth) || !plat::air::ParseMac(a[i].substr(0, 17), &bssid)) return usage();
      candidates.push_back({bssid, preauth});
    }
    ok = plat::air::OfferPmkidCandidates(candidates, &error);
  } else if (verb == "country" && a.size() == 2) {
    ok = plat::air::ReportCountry(a[1], &error);
  } else {
    // Unknown verbs, wrong argument counts and values out of range all arrive here, because the
    // checks are part of the conditions. "signal BSSID 5" is one case: 5 is above the maximum of
    // 0.
    return usage();
  }
  // Each branch that reaches this point has set ok from a call that was also given &error, so the
  // text printed belongs to the call that failed.
  if (!ok) {
    std::fprintf(stderr, "kvair: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
