// The access points' fields, their beacon elements, and the description file's text.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "plat/air.h"
#include "plat/air_radius_client.h"
#include "plat/device.h"
#include "plat/gcc_false_positive.h"

namespace plat::air {
namespace {

// The trailing loop also drops '\r', so lines of a file with CRLF endings parse the same. A string
// of blanks only comes out empty, since the first loop eats it all and substr(0) of an empty
// string is valid.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Every part is trimmed, so blanks around a separator do not count. An empty input gives no parts
// at all, not one empty part.
std::vector<std::string> split(const std::string& s, char by) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, by)) out.push_back(trim(part));
  // getline reports no final empty part: "a:b:" yields "a" and "b" in the loop, and this adds the
  // third. Callers that count fields depend on it.
  if (!s.empty() && s.back() == by) out.push_back("");
  return out;
}

// Accepts empty text and returns an empty vector, so callers that need a length must check it
// themselves. On a bad digit the output keeps the bytes read so far; on an odd length it is not
// touched.
bool parseHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    // The digits are tested first because sscanf's %2x would also take a blank or a sign, such as
    // " 5" or "+5".
    if (!std::isxdigit(uint8_t(text[i])) || !std::isxdigit(uint8_t(text[i + 1])) ||
        std::sscanf(text.c_str() + i, "%2x", &v) != 1)
      return false;
    out->push_back(uint8_t(v));
  }
  return true;
}

// Writes lower-case digits, two for each byte, which parseHex reads back to the same bytes.
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

// Writes the result only on success, so callers that set it to 0 beforehand see 0 after a failure.
// Both bounds are inclusive.
bool parseInt(const std::string& text, long min, long max, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol stops at the first character it cannot use, so "12x" leaves end on the 'x' and is
  // refused below. A number too large for long is clamped, and the range test then refuses it
  // whenever max is below LONG_MAX.
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end || v < min || v > max) return false;
  *out = v;
  return true;
}

// inet_pton wants all four decimal parts, so short forms such as "10.1" fail. The binary value is
// thrown away; the fields keep the text.
bool address(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// The counterpart of split for comma lists; an empty list gives an empty string.
std::string join(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
  return s;
}

}  // namespace

// The methods an account may name.
const char* const kMethods[] = {"md5",      "gtc",  "tls", "leap", "ttls",  "peap",
                                "mschapv2", "fast", "pap", "chap", "mschap"};

namespace {

// Channels the access points may use.
bool validChannel(int band, int channel) {
  // The band is 24 for 2.4 GHz; any other value is checked against the 5 GHz list.
  if (band == 24) return channel >= 1 && channel <= 14;
  // Numbers between the listed ones are refused: 36 and 40 pass, 38 does not.
  static const int five[] = {36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108, 112,
                             116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161, 165};
  return std::find(std::begin(five), std::end(five), channel) != std::end(five);
}

// Checks what the fields say together.
bool checkAccessPoint(const AccessPoint& ap, std::string* error) {
  // Returns false so that each check can report and leave in one statement. The access point is
  // named by its BSSID, which stays useful when the fields did not come from a file.
  auto fail = [&](const std::string& why) {
    *error = "access point " + MacText(ap.bssid) + ": " + why;
    return false;
  };
  // The limit counts bytes, not characters, so a UTF-8 name may reach it with fewer than 32
  // letters. The parser clears the SSID of a new section, so a section without an ssid line ends
  // here.
  if (ap.ssid.empty() || ap.ssid.size() > 32) return fail("the SSID must have 1 to 32 bytes");
  // The low bit of the first octet marks a group address: 02:... passes, while 01:... and FF:...
  // fail.
  if ((ap.bssid[0] & 1) || std::all_of(ap.bssid.begin(), ap.bssid.end(), [](uint8_t b) { return b == 0; }))
    return fail("the BSSID must be a unicast address");
  // The parser takes 1 to 165 for either band, so this is where a pair such as band 5 with channel
  // 6 is refused.
  if (!validChannel(ap.band, ap.channel)) return fail("channel " + std::to_string(ap.channel) + " is not in its band");
  if (ap.rssi < -127 || ap.rssi > 0 || ap.noise < -127 || ap.noise > 0)
    return fail("signal and noise are dBm, -127..0");
  // An empty country is valid and makes informationElements leave out the country element.
  if (!ap.country.empty() &&
      (ap.country.size() != 2 || !std::isupper(uint8_t(ap.country[0])) || !std::isupper(uint8_t(ap.country[1]))))
    return fail("the country is two capital letters");
  if (ap.security == Security::Wep) {
    // The range is tested before the index is used as a subscript, so the order of these
    // conditions matters.
    if (ap.wepIndex < 0 || ap.wepIndex > 3 || ap.wepKeys[size_t(ap.wepIndex)].empty())
      return fail("WEP needs the key of its key index");
    // Unused slots may stay empty, but a filled one is checked even if the key index does not
    // select it. The lengths are those of 40-bit and 104-bit keys.
    for (auto& k : ap.wepKeys)
      if (!k.empty() && k.size() != 5 && k.size() != 13) return fail("a WEP key has 5 or 13 bytes");
  }
  if (ap.security == Security::WpaPsk || ap.security == Security::Wpa2Psk) {
    // A raw PSK takes the place of the pass phrase, whose length is then not checked.
    if (ap.psk.empty() && (ap.passphrase.size() < 8 || ap.passphrase.size() > 63))
      return fail("a pass phrase has 8 to 63 characters");
    if (!ap.psk.empty() && ap.psk.size() != 32) return fail("a PSK has 32 bytes");
  }
  if (ap.cckm && !ap.psk8021x()) return fail("CCKM needs WPA or WPA2 with 802.1X");
  // Only a value with this prefix is checked here; any other text passes as it is. The parsed
  // settings are discarded, since only the verdict and its reason matter.
  if (ap.server.rfind("radius:", 0) == 0) {
    RadiusSettings radius;
    std::string why;
    if (!ParseRadiusServer(ap.server, &radius, &why)) return fail(why);
    if (ap.radiusSecret.empty()) return fail("a RADIUS server needs radius-secret");
  }
  // The DHCP fields are checked only while DHCP is on. The gateway may be empty; the address and
  // the mask may not.
  if (ap.dhcp.enabled) {
    if (!address(ap.dhcp.address) || !address(ap.dhcp.mask) || (!ap.dhcp.gateway.empty() && !address(ap.dhcp.gateway)))
      return fail("DHCP addresses must be dotted-decimal");
    for (auto& d : ap.dhcp.dns)
      if (!address(d)) return fail("DNS server '" + d + "' is not an address");
    for (auto& w : ap.dhcp.wins)
      if (!address(w)) return fail("WINS server '" + w + "' is not an address");
    if (ap.dhcp.leaseSeconds < 60) return fail("a lease lasts at least 60 seconds");
  }
  return true;
}

// The length field is a single byte, so a body must not exceed 255 bytes.
void appendIe(std::vector<uint8_t>& out, uint8_t id, const std::vector<uint8_t>& body) {
  out.push_back(id);
  out.push_back(uint8_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

std::string MacText(const Mac& mac) {
  // Seventeen characters and the terminating zero.
  char b[18];
  std::snprintf(b, sizeof b, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return b;
}

// Takes either letter case. Octets are stored as they are read, so after a failure the target may
// be partly overwritten.
bool ParseMac(const std::string& text, Mac* mac) {
  auto parts = split(text, ':');
  if (parts.size() != 6) return false;
  for (size_t i = 0; i < 6; ++i) {
    std::vector<uint8_t> b;
    // The size test is needed beside parseHex, which accepts empty text and longer runs: without
    // it b[0] could read an empty vector.
    if (parts[i].size() != 2 || !parseHex(parts[i], &b)) return false;
    (*mac)[i] = b[0];
  }
  return true;
}

// These names are the values of the security setting in the description. ParseSecurity compares
// against them, so changing one changes the file format in both directions.
const char* SecurityName(Security s) {
  switch (s) {
    case Security::Open:
      return "open";
    case Security::Wep:
      return "wep";
    case Security::WpaPsk:
      return "wpa-psk";
    case Security::Wpa2Psk:
      return "wpa2-psk";
    case Security::Wpa:
      return "wpa";
    case Security::Wpa2:
      return "wpa2";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

bool ParseSecurity(const std::string& text, Security* s) {
  // The list is kept by hand: a new Security value must be added here as well as in SecurityName,
  // or a description could be written that cannot be read back.
  for (Security v : {Security::Open, Security::Wep, Security::WpaPsk, Security::Wpa2Psk, Security::Wpa, Security::Wpa2})
    if (text == SecurityName(v)) {
      *s = v;
      return true;
    }
  return false;
}

uint16_t AccessPoint::mhz() const {
  // Channel 6 gives 2407 + 30 = 2437 MHz. Channel 14 lies off the 5 MHz raster, where the formula
  // would give 2477, so it has its own value.
  if (band == 24) return uint16_t(channel == 14 ? 2484 : 2407 + 5 * channel);
  // Channel 36 gives 5000 + 180 = 5180 MHz.
  return uint16_t(5000 + 5 * channel);
}

uint16_t AccessPoint::capability() const {
  uint16_t c = 0x0001;  // ESS
  // The privacy bit. An encrypted 2.4 GHz network ends up with 0x0001 | 0x0010 | 0x0420 = 0x0431,
  // an open one with 0x0421.
  if (privacy()) c |= 0x0010;
  if (band == 24) c |= 0x0020 | 0x0400;  // short preamble, short slot time
  return c;
}

// Builds the complete element, header included, for WPA or WPA2. Other networks get an empty
// vector, which the caller can append without a test.
std::vector<uint8_t> AccessPoint::securityElement() const {
  if (!wpaFamily()) return {};
  bool isRsn = rsn();
  // WPA2 and WPA number their suites alike but under different OUIs, so one suite number serves
  // both and only the prefix changes.
  const uint8_t rsnOui[3] = {0x00, 0x0F, 0xAC}, wpaOui[3] = {0x00, 0x50, 0xF2};
  const uint8_t* oui = isRsn ? rsnOui : wpaOui;
  // 4 is CCMP and 2 is TKIP. The same suite is announced for group and pairwise traffic.
  uint8_t suite = cipher == Cipher::Ccmp ? 4 : 2;
  // 1 is 802.1X and 2 is a pre-shared key.
  uint8_t akm = psk8021x() ? 1 : 2;
  std::vector<uint8_t> body;
  // WPA travels in a vendor-specific element, which has to open with its OUI and type before the
  // version. The RSN element has its own ID and starts at the version.
  if (!isRsn) body = {0x00, 0x50, 0xF2, 0x01};
  // The two-byte numbers in this element are little-endian, hence 01 00 for 1.
  body.insert(body.end(), {0x01, 0x00});  // version 1
  body.insert(body.end(), oui, oui + 3);
  body.push_back(suite);                  // group cipher
  body.insert(body.end(), {0x01, 0x00});  // one pairwise cipher
  body.insert(body.end(), oui, oui + 3);
  body.push_back(suite);
  // One key management suite; a CCKM network offers CCKM (00-40-96-00) beside 802.1X.
  body.insert(body.end(), {uint8_t(cckm && psk8021x() ? 0x02 : 0x01), 0x00});
  body.insert(body.end(), oui, oui + 3);
  body.push_back(akm);
  // This condition must stay the same as the one that chose the suite count above, or the count
  // and the list would disagree.
  if (cckm && psk8021x()) body.insert(body.end(), {0x00, 0x40, 0x96, 0x00});
  if (isRsn) body.insert(body.end(), {0x00, 0x00});  // RSN capabilities
  std::vector<uint8_t> ie;
  // 48 is the RSN element, 221 the vendor-specific one. Without CCKM the body is 20 bytes for WPA2
  // (2+4+2+4+2+4+2) and 22 for WPA (4+2+4+2+4+2+4).
  appendIe(ie, isRsn ? 48 : 221, body);
  return ie;
}

// Gives the elements back to back, each with ID and length. It relies on fields that passed
// checkAccessPoint: the SSID length must fit its byte, and a country that is not empty must have
// two letters.
std::vector<uint8_t> AccessPoint::informationElements() const {
  std::vector<uint8_t> ies;
  appendIe(ies, 0, std::vector<uint8_t>(ssid.begin(), ssid.end()));
  if (band == 24) {
    // The supported rates element holds at most eight entries, so the other four rates of this
    // band go into element 50 below.
    appendIe(ies, 1, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
    appendIe(ies, 3, {uint8_t(channel)});
  } else {
    appendIe(ies, 1, {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C});
  }
  if (!country.empty()) {
    // Country string ("US" and the environment, ' ' for any), then first channel, count, power.
    std::vector<uint8_t> body = {uint8_t(country[0]), uint8_t(country[1]), ' '};
    // These are fixed for each band and depend neither on the country nor on the access point's
    // own channel: 1, 11 means channels 1 to 11. With the three bytes before them the body has an
    // even length and needs no padding.
    if (band == 24)
      body.insert(body.end(), {1, 11, 20});
    else
      body.insert(body.end(), {36, 8, 17});
    appendIe(ies, 7, body);
  }
  // Appended directly and not through appendIe, because the result already carries its header.
  auto security = securityElement();
  ies.insert(ies.end(), security.begin(), security.end());
  if (band == 24) appendIe(ies, 50, {0x30, 0x48, 0x60, 0x6C});
  return ies;
}

std::filesystem::path DescriptionPath() { return plat::DeviceRoot() / "air.ini"; }

// Fields not set here keep the defaults of AccessPoint. NewDeviceAir takes the first entry of this
// list, so it must not be empty.
AirState DefaultAir() {
  AirState air;
  AccessPoint ap;
  ap.bssid = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x01};
  ap.ssid = "KOVANE-TEST";
  ap.channel = 6;
  ap.rssi = -48;
  air.accessPoints.push_back(ap);
  return air;
}

// Fills a local AirState and moves it to the output only after every check has passed, so a failed
// parse leaves the caller's state as it was.
bool ParseDescription(const std::string& text, AirState* out, std::string* error) {
  AirState air;
  std::istringstream in(text);
  std::string line;
  // A header selects the section and appends a record; the settings that follow apply to the last
  // record of that kind until the next header.
  enum { None, Air, Ap, Server } section = None;
  int number = 0;
  // Lines are counted from 1, blank and comment lines included, so the number matches what an
  // editor shows.
  auto fail = [&](const std::string& why) {
    *error = "air.ini:" + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    line = trim(line);
    // '#' starts a comment only at the beginning of a line; inside a value, such as a pass phrase,
    // it is an ordinary character.
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      // This also refuses a lone "[", so the line has at least two characters when the brackets
      // are cut off below.
      if (line.back() != ']') return fail("a section header ends with ']'");
      std::string head = trim(line.substr(1, line.size() - 2));
      if (head == "air") {
        section = Air;
      } else if (head.rfind("ap ", 0) == 0) {
        AccessPoint ap;
        // Forces each section to name its SSID, whatever default the type has.
        ap.ssid.clear();
        if (!ParseMac(trim(head.substr(3)), &ap.bssid)) return fail("'" + head + "': expected [ap XX:XX:XX:XX:XX:XX]");
        // The BSSID identifies an access point, so a second section for the same one is an error
        // and not an update.
        for (auto& other : air.accessPoints)
          if (other.bssid == ap.bssid) return fail("access point " + MacText(ap.bssid) + " is described twice");
        air.accessPoints.push_back(ap);
        section = Ap;
      } else if (head.rfind("server ", 0) == 0) {
        ServerConfig s;
        s.name = trim(head.substr(7));
        if (s.name.empty()) return fail("a server needs a name");
        air.servers.push_back(s);
        section = Server;
      } else {
        return fail("unknown section '" + head + "'");
      }
      continue;
    }
    // Only the first '=' separates, so a value may contain more of them: "passphrase=a=b" gives
    // "a=b".
    auto eq = line.find('=');
    if (eq == std::string::npos) return fail("expected name=value");
    std::string name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    long n = 0;
    if (section == Air) {
      if (name == "radio" && (value == "on" || value == "off"))
        air.radioOff = value == "off";
      else if (name == "station" && (value == "in-range" || value == "out-of-range"))
        air.outOfRange = value == "out-of-range";
      else
        return fail("'" + line + "' is not a setting of the air");
      continue;
    }
    if (section == Server) {
      // There is an element to take, because this section is entered only after a push.
      ServerConfig& s = air.servers.back();
      if (name == "account") {
        // Fields may be empty but their colons may not be left out: "bob:pw:dom:::peap" has six
        // fields, with subject and thumbprint empty. No field can itself contain a colon.
        auto f = split(value, ':');
        if ((f.size() != 6 && f.size() != 7) || f[0].empty())
          return fail("account=user:password:domain:subject:thumbprint:methods[:identities]");
        Account a{f[0], f[1], f[2], f[3], f[4], {}, {}};
        if (f.size() == 7)
          for (auto& id : split(f[6], ','))
            if (!id.empty()) a.identities.push_back(id);
        // Decoded only to prove that it is hexadecimal; the account keeps the text.
        std::vector<uint8_t> thumbprint;
        if (!a.thumbprint.empty() && (a.thumbprint.size() != 40 || !parseHex(a.thumbprint, &thumbprint)))
          return fail("the thumbprint of '" + a.user + "' is not 40 hex digits");
        for (auto& m : split(f[5], ',')) {
          if (m.empty()) continue;
          if (std::find(std::begin(kMethods), std::end(kMethods), m) == std::end(kMethods))
            return fail("'" + m + "' is not a method");
          a.methods.push_back(m);
        }
        s.accounts.push_back(a);
      } else if (name == "chain") {
        s.chain.push_back(value);
      } else if (name == "key") {
        s.key = value;
      } else if (name == "client-ca") {
        s.clientCas.push_back(value);
      } else if (name == "pac") {
        auto f = split(value, ':');
        std::vector<uint8_t> aid;
        // The lifetime's upper bound keeps the later conversion to uint32_t exact.
        if (f.size() != 4 || !parseInt(f[3], 0, 0x7FFFFFFF, &n)) return fail("pac=A-ID:A-ID-Info:I-ID:lifetime");
        // 62 digits are 31 bytes. An odd count is refused by parseHex.
        if (f[0].empty() || f[0].size() > 62 || !parseHex(f[0], &aid)) return fail("the A-ID is 1 to 31 bytes in hex");
        s.pacs.push_back({f[0], f[1], f[2], uint32_t(n)});
      } else {
        return fail("'" + name + "' is not a setting of a server");
      }
      continue;
    }
    // Air and server settings have been dealt with above, so only a line before the first header
    // can fail here.
    if (section != Ap) return fail("a setting before any section");
    AccessPoint& ap = air.accessPoints.back();
    // Some branches store a value even when ok is false. That does no harm, as the local state is
    // dropped when the failure is reported after the chain.
    bool ok = true;
    if (name == "ssid") {
      ap.ssid = value;
    } else if (name == "channel") {
      // The range covers both bands, because the band line may still follow.
      ok = parseInt(value, 1, 165, &n);
      ap.channel = int(n);
    } else if (name == "band") {
      ok = value == "2.4" || value == "5";
      ap.band = value == "5" ? 5 : 24;
    } else if (name == "rssi" || name == "noise") {
      ok = parseInt(value, -127, 0, &n);
      (name == "rssi" ? ap.rssi : ap.noise) = int(n);
    } else if (name == "beacon") {
      ok = parseInt(value, 1, 65535, &n);
      ap.beaconPeriod = uint16_t(n);
    } else if (name == "country") {
      ap.country = value;
    } else if (name == "security") {
      ok = ParseSecurity(value, &ap.security);
    } else if (name == "cipher") {
      ok = value == "tkip" || value == "ccmp";
      ap.cipher = value == "tkip" ? Cipher::Tkip : Cipher::Ccmp;
    } else if (name == "passphrase") {
      ap.passphrase = value;
    } else if (name == "psk") {
      // The length is tested here because parseHex takes any even number of digits; 64 digits make
      // the 32 bytes of a PSK.
      ok = value.size() == 64 && parseHex(value, &ap.psk);
    } else if (name.rfind("wep-key", 0) == 0 && name.size() == 8 && name[7] >= '0' && name[7] <= '3') {
      // The condition above allows only '0' to '3' as the last character, so the subscript stays
      // within the four keys. An empty value clears the key.
      ok = parseHex(value, &ap.wepKeys[size_t(name[7] - '0')]);
    } else if (name == "wep-index") {
      ok = parseInt(value, 0, 3, &n);
      ap.wepIndex = int(n);
    } else if (name == "server") {
      ap.server = value;
    } else if (name == "radius-secret") {
      ap.radiusSecret = value;
    } else if (name == "dhcp") {
      ok = value == "on" || value == "off";
      ap.dhcp.enabled = value == "on";
    } else if (name == "dhcp-address") {
      ap.dhcp.address = value;
    } else if (name == "dhcp-mask") {
      ap.dhcp.mask = value;
    } else if (name == "dhcp-gateway") {
      ap.dhcp.gateway = value;
    } else if (name == "dhcp-dns" || name == "dhcp-wins") {
      auto& list = name == "dhcp-dns" ? ap.dhcp.dns : ap.dhcp.wins;
      // A later line replaces the list, unlike account, chain, client-ca and pac in a server
      // section, where each line adds an entry.
      list.clear();
      for (auto& a : split(value, ','))
        if (!a.empty()) list.push_back(a);
    } else if (name == "dhcp-lease") {
      ok = parseInt(value, 60, 0x7FFFFFFF, &n);
      ap.dhcp.leaseSeconds = uint32_t(n);
    } else if (name == "refuse") {
      ok = parseInt(value, 0, 65535, &n);
      ap.refuseStatus = uint16_t(n);
    } else if (name == "eap") {
      // Three choices held in two flags: each line sets both, so "on" clears whatever an earlier
      // line chose.
      ok = value == "on" || value == "silent" || value == "stall";
      ap.eapSilent = value == "silent";
      ap.eapStall = value == "stall";
    } else if (name == "handshake") {
      ok = value == "on" || value == "stall";
      ap.handshakeStall = value == "stall";
    } else if (name == "range") {
      ok = value == "in" || value == "out";
      ap.inRange = value == "in";
    } else if (name == "cckm") {
      ok = value == "on" || value == "off";
      ap.cckm = value == "on";
    } else {
      return fail("'" + name + "' is not a setting of an access point");
    }
    if (!ok) return fail("'" + line + "': value not taken");
  }
  // Rules that join several fields wait until the whole file is read, since the settings of a
  // section may come in any order. Their errors name the access point instead of a line.
  for (auto& ap : air.accessPoints)
    if (!checkAccessPoint(ap, error)) return false;
  *out = std::move(air);
  return true;
}

// Writes text in the form ParseDescription reads. Settings that are empty or switched off are
// mostly left out, so reading the text back gives them the type's defaults.
std::string FormatDescription(const AirState& air) {
  std::ostringstream o;
  o << "# The device's air: its access points and their authentication servers.\n";
  o << "[air]\nradio=" << (air.radioOff ? "off" : "on")
    << "\nstation=" << (air.outOfRange ? "out-of-range" : "in-range") << "\n";
  for (const auto& ap : air.accessPoints) {
    o << "\n[ap " << MacText(ap.bssid) << "]\nssid=" << ap.ssid << "\nchannel=" << ap.channel
      << "\nband=" << (ap.band == 5 ? "5" : "2.4") << "\nrssi=" << ap.rssi << "\nnoise=" << ap.noise
      << "\nbeacon=" << ap.beaconPeriod << "\n";
    if (!ap.country.empty()) o << "country=" << ap.country << "\n";
    o << "security=" << SecurityName(ap.security) << "\n";
    // A cipher set on an open or WEP network is not written and so does not survive saving and
    // loading.
    if (ap.wpaFamily()) o << "cipher=" << (ap.cipher == Cipher::Tkip ? "tkip" : "ccmp") << "\n";
    if (!ap.passphrase.empty()) o << "passphrase=" << ap.passphrase << "\n";
    if (!ap.psk.empty()) o << "psk=" << hex(ap.psk) << "\n";
    // Keys are written whatever the security mode, so they outlast a switch away from WEP; the
    // index is written for WEP only.
    for (int i = 0; i < 4; ++i)
      if (!ap.wepKeys[size_t(i)].empty()) o << "wep-key" << i << "=" << hex(ap.wepKeys[size_t(i)]) << "\n";
    if (ap.security == Security::Wep) o << "wep-index=" << ap.wepIndex << "\n";
    if (!ap.server.empty()) o << "server=" << ap.server << "\n";
    if (!ap.radiusSecret.empty()) o << "radius-secret=" << ap.radiusSecret << "\n";
    o << "dhcp=" << (ap.dhcp.enabled ? "on" : "off") << "\n";
    // With DHCP off, its addresses and lease are not saved.
    if (ap.dhcp.enabled) {
      o << "dhcp-address=" << ap.dhcp.address << "\ndhcp-mask=" << ap.dhcp.mask << "\n";
      if (!ap.dhcp.gateway.empty()) o << "dhcp-gateway=" << ap.dhcp.gateway << "\n";
      if (!ap.dhcp.dns.empty()) o << "dhcp-dns=" << join(ap.dhcp.dns) << "\n";
      if (!ap.dhcp.wins.empty()) o << "dhcp-wins=" << join(ap.dhcp.wins) << "\n";
      o << "dhcp-lease=" << ap.dhcp.leaseSeconds << "\n";
    }
    if (ap.refuseStatus) o << "refuse=" << ap.refuseStatus << "\n";
    if (!ap.inRange) o << "range=out\n";
    // Should both flags be set, two eap lines are written, and on reading the later one, stall,
    // wins.
    if (ap.eapSilent) o << "eap=silent\n";
    if (ap.eapStall) o << "eap=stall\n";
    if (ap.handshakeStall) o << "handshake=stall\n";
    if (ap.cckm) o << "cckm=on\n";
  }
  for (const auto& s : air.servers) {
    o << "\n[server " << s.name << "]\n";
    // The seventh field appears only if there are identities; otherwise the line takes the
    // six-field form, which the parser accepts too.
    KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: literal joined to a moved string
    for (auto& a : s.accounts)
      o << "account=" << a.user << ":" << a.password << ":" << a.domain << ":" << a.certificateSubject << ":"
        << a.thumbprint << ":" << join(a.methods) << (a.identities.empty() ? "" : ":" + join(a.identities)) << "\n";
    KV_GCC_FALSE_POSITIVE_END
    for (auto& c : s.chain) o << "chain=" << c << "\n";
    if (!s.key.empty()) o << "key=" << s.key << "\n";
    for (auto& c : s.clientCas) o << "client-ca=" << c << "\n";
    for (auto& p : s.pacs) o << "pac=" << p.aid << ":" << p.aidInfo << ":" << p.iid << ":" << p.lifetimeSeconds << "\n";
  }
  return o.str();
}

// A file that cannot be opened counts as absent and gives the default air with success. One that
// opens but does not parse is an error, and the caller's state stays unchanged.
bool LoadDescription(AirState* air, std::string* error) {
  std::ifstream in(DescriptionPath());
  if (!in) {
    *air = DefaultAir();
    return true;
  }
  // The extra parentheses keep this from being read as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  return ParseDescription(text, air, error);
}

namespace detail {
// Makes the file-local check callable from other sources, for access points that did not come from
// ParseDescription.
bool CheckAccessPoint(const AccessPoint& ap, std::string* error) { return checkAccessPoint(ap, error); }
}  // namespace detail

}  // namespace plat::air
