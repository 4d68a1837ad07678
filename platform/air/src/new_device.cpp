// The air a new device gets from `kvdevice create`: a network of every kind the suite joins,
// and the 802.1X server's own test authority.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "plat/air.h"
#include "plat/air_test_authority.h"
#include "plat/device.h"

namespace plat::air {
namespace {

// Used both for the real folder under the device root and for the relative paths inside the
// description, so the two cannot drift apart.
constexpr char kAuthorityFolder[] = "air-authority";
// Links the corporate access point to its server section; both must carry the same name.
constexpr char kServerName[] = "radius";

// The authority's files, relative to the device root as the description names them.
std::string authorityFile(const char* name) { return std::string(kAuthorityFolder) + "/" + name; }

// Writes a new owner-only file whole (never over an existing one, never through a link).
bool writeNewFile(const std::filesystem::path& path, const void* data, size_t size, std::string* error) {
  // The mode is given at creation, so a private key is at no time readable by others. O_EXCL turns
  // an existing path into an error.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot make " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  // A short write counts as a failure and is not continued. fsync comes before success is
  // reported, so the data has been handed to the disk by then.
  bool ok = ::write(fd, data, size) == ssize_t(size) && ::fsync(fd) == 0;
  // close stands first in the condition so that it runs even after a failed write; its own error
  // also fails the file.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    *error = "cannot write " + path.string();
  }
  return ok;
}

bool writeNewFile(const std::filesystem::path& path, const std::string& text, std::string* error) {
  return writeNewFile(path, text.data(), text.size(), error);
}

AccessPoint accessPoint(Mac bssid, const char* ssid, int channel, int rssi, Security security, const char* lease) {
  AccessPoint ap;
  ap.bssid = bssid;
  ap.ssid = ssid;
  ap.channel = channel;
  ap.rssi = rssi;
  ap.security = security;
  ap.dhcp.address = std::string(lease) + ".20";
  ap.dhcp.gateway = std::string(lease) + ".1";
  ap.dhcp.dns = {std::string(lease) + ".1"};
  return ap;
}

std::string hexText(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    // High half first, so 0x0A becomes "0A".
    s += digits[b >> 4];
    s += digits[b & 0xF];
  }
  return s;
}

}  // namespace

std::filesystem::path AuthorityDir() { return plat::DeviceRoot() / kAuthorityFolder; }

// Only builds the state in memory. The server section names files that CreateNewDeviceAir has to
// write before this state is saved.
AirState NewDeviceAir() {
  AirState air;
  // The open network is the one a device without a description hears.
  air.accessPoints.push_back(DefaultAir().accessPoints.at(0));

  AccessPoint psk = accessPoint({0x02, 0x00, 0x00, 0x00, 0x0A, 0x02}, "KOVANE-WPA2", 1, -60, Security::Wpa2Psk,
                                "192.168.20");
  psk.passphrase = "demo-pass-phrase";
  air.accessPoints.push_back(psk);

  AccessPoint corp = accessPoint({0x02, 0x00, 0x00, 0x00, 0x0A, 0x04}, "KOVANE-CORP", 11, -55, Security::Wpa2,
                                 "192.168.40");
  corp.server = kServerName;
  air.accessPoints.push_back(corp);

  AccessPoint wep =
      accessPoint({0x02, 0x00, 0x00, 0x00, 0x0A, 0x03}, "KOVANE-WEP", 11, -70, Security::Wep, "192.168.30");
  // Five bytes make a 40-bit key. The slot filled must be the one wepIndex selects, or
  // checkAccessPoint refuses the network.
  wep.wepKeys[0] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
  air.accessPoints.push_back(wep);

  ServerConfig server;
  server.name = kServerName;
  // The account answers to "alice" alone as well as to KOVANE\alice and alice@KOVANE.
  server.accounts.push_back(
      {"alice", "Demo-Secret-1", "KOVANE", "", "", {"peap", "ttls", "leap", "mschapv2", "gtc"}, {"alice"}});
  // These names must match the files that CreateNewDeviceAir writes.
  server.chain = {authorityFile("server.pem")};
  server.key = authorityFile("server-key.pem");
  server.clientCas = {authorityFile("root.pem")};
  air.servers.push_back(server);
  return air;
}

// The text is derived from NewDeviceAir, so a change to the networks shows up here without further
// edits.
std::string NewDeviceAirText() {
  const AirState air = NewDeviceAir();
  std::ostringstream o;
  o << "The test networks of a new device (kvdevice create), each with DHCP:\n";
  // The width of the left column; continuation lines start with this many blanks to line up with
  // the text beside the channel.
  const std::string indent(29, ' ');
  for (const AccessPoint& ap : air.accessPoints) {
    std::string head = "  " + ap.ssid;
    // resize cuts as well as pads: after the two leading blanks, an SSID longer than 14 characters
    // would lose its end.
    head.resize(16, ' ');
    head += "channel " + std::to_string(ap.channel);
    head.resize(indent.size(), ' ');
    o << head;
    // Taken for every network, whether it uses WEP or not, so wepIndex must be a valid subscript
    // on all of them.
    const std::vector<uint8_t>& key = ap.wepKeys[size_t(ap.wepIndex)];
    switch (ap.security) {
      case Security::Open:
        o << "open\n";
        break;
      case Security::Wep:
        // Five bytes print as 40-bit. The index counts from 0 in the description and from 1 here,
        // so index 0 reads "key 1".
        o << "WEP " << key.size() * 8 << "-bit, key " << ap.wepIndex + 1 << ": " << hexText(key) << "\n";
        break;
      case Security::WpaPsk:
      case Security::Wpa2Psk:
        o << (ap.security == Security::Wpa2Psk ? "WPA2" : "WPA") << "-PSK, pass phrase " << ap.passphrase << "\n";
        break;
      case Security::Wpa:
      case Security::Wpa2:
        o << (ap.security == Security::Wpa2 ? "WPA2" : "WPA") << " with 802.1X\n";
        // Prints the accounts of the server section with the matching name; a network without such
        // a section shows only its heading line.
        for (const ServerConfig& s : air.servers)
          if (s.name == ap.server)
            for (const Account& a : s.accounts) {
              o << indent << "user " << a.user << ", password " << a.password;
              if (!a.domain.empty()) o << ", domain " << a.domain;
              o << "\n" << indent << "methods";
              for (const std::string& m : a.methods) o << " " << m;
              o << "\n";
            }
        break;
    }
  }
  o << "The 802.1X server's certificate comes from the device's own test authority (" << kAuthorityFolder
    << "/ in the\ndevice root), whose root is \\Application\\KovaneTestRoot.cer on the device (CertKeeper imports it).\n";
  return o.str();
}

// Returns true with made still false if a description exists already. rootDer is filled only when
// a new air was really made, so callers must look at made before using it.
bool CreateNewDeviceAir(bool* made, std::vector<uint8_t>* rootDer, std::string* error) {
  *made = false;
  std::error_code ec;
  // is_symlink catches a link whose target is missing, for which exists says false. The error_code
  // forms keep these calls from throwing.
  if (std::filesystem::exists(DescriptionPath(), ec) || std::filesystem::is_symlink(DescriptionPath(), ec))
    return true;
  // The authority first: a description that names its files is written only once they exist.
  const std::filesystem::path dir = AuthorityDir();
  // An existing folder is never reused or overwritten, since its keys may belong to something
  // else.
  if (std::filesystem::exists(dir, ec) || std::filesystem::is_symlink(dir, ec)) {
    *error = dir.string() + " is there already without the description that uses it; remove it, or write air.ini";
    return false;
  }
  plat::airauth::TestAuthorityRequest request;
  request.organisation = "Kovane Test Device";
  request.rootName = "Kovane Test Root";
  request.serverName = "radius.kovane.test";
  plat::airauth::TestAuthority authority;
  // Done before the folder is made, so a failure here leaves no folder to remove.
  if (!plat::airauth::MakeTestAuthority(request, &authority, error)) return false;
  // mkdir fails if another process made the folder since the check above, so from here on the
  // folder belongs to this call alone.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    *error = "cannot make " + dir.string() + ": " + std::strerror(errno);
    // The private key is wiped on this early way out too, not only after the files are written.
    OPENSSL_cleanse(authority.serverKeyPem.data(), authority.serverKeyPem.size());
    return false;
  }
  // root.pem carries the CRL beside the root: the server reads both as its client authority.
  bool ok = writeNewFile(dir / "root.pem", authority.rootPem + authority.crlPem, error) &&
            writeNewFile(dir / "root.cer", authority.rootDer.data(), authority.rootDer.size(), error) &&
            writeNewFile(dir / "server.pem", authority.serverPem, error) &&
            writeNewFile(dir / "server-key.pem", authority.serverKeyPem, error);
  // Wiped whether or not the files were written; after this the key exists only in server-key.pem.
  OPENSSL_cleanse(authority.serverKeyPem.data(), authority.serverKeyPem.size());
  if (ok)
    ok = ChangeAir(
        [](AirState& air, std::string* e) {
          // The first check is old by now, with key generation in between, so it is repeated
          // inside the change itself.
          std::error_code exists;
          if (std::filesystem::exists(DescriptionPath(), exists)) {
            *e = "another process wrote the air's description meanwhile";
            return false;
          }
          air = NewDeviceAir();
          return true;
        },
        error);
  if (!ok) {
    // Removes the half-made authority so that a later attempt is not stopped by the folder check.
    // This is reached only after our own mkdir succeeded, so it cannot delete a folder that was
    // there before.
    std::filesystem::remove_all(dir, ec);
    return false;
  }
  *made = true;
  *rootDer = std::move(authority.rootDer);
  return true;
}

}  // namespace plat::air
