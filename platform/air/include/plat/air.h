// The device's air: the access points that the radio card scans and joins, described in
// <device root>/air.ini and changed from any process of the device while it runs (the
// command kvair and the functions below). Changes reach the air of the running device host
// without a restart; the air judges every join, key and data frame (plat/sim_air.h).
//
// The description (owner-only, replaced whole under a lock):
//
//   [air]
//   radio=on|off          the radio's switch
//   station=in-range|out-of-range
//   [ap 02:4B:56:00:00:01]
//   ssid=KOVANE-TEST
//   channel=6             band=2.4|5 (5 GHz channels 36..165)
//   rssi=-48              noise=-95          beacon=100
//   country=US            (the 802.11d element; none when missing)
//   security=open|wep|wpa-psk|wpa2-psk|wpa|wpa2   cipher=tkip|ccmp
//   passphrase=...        or psk=<64 hex digits>
//   wep-key0..3=<10 or 26 hex digits>             wep-index=0
//   server=NAME           (wpa, wpa2: the authentication server's section)
//   server=radius:127.0.0.1:PORT  radius-secret=TEXT   (wpa, wpa2: a RADIUS server on a
//                         loopback address instead; the secret it shares with the access point)
//   dhcp=on|off  dhcp-address=192.168.10.20  dhcp-mask=255.255.255.0  dhcp-gateway=192.168.10.1
//   dhcp-dns=192.168.10.1,192.168.10.2  dhcp-wins=192.168.10.3  dhcp-lease=3600
//   range=in|out          (out: its beacons are not heard; it keeps its settings)
//   refuse=<802.11 status code>   eap=on|silent|stall   handshake=on|stall   (fault hooks)
//   cckm=on|off           (wpa, wpa2: fast roaming between the network's access points)
//   [server NAME]
//   account=user:password:domain:certificate subject:thumbprint:method,method[:identity,identity]
//            methods: md5 gtc tls leap ttls peap mschapv2 fast pap chap mschap;
//            thumbprint: the certificate's SHA-1, 40 hex digits; an identity names the
//            account whole (user, DOMAIN\user or user@DOMAIN as the account is written, or
//            one of the identities listed)
//   chain=<PEM file of the server's certificate chain, leaf first>
//   key=<PEM file of the leaf's private key>
//   client-ca=<PEM file of an authority whose client certificates it trusts>
//   pac=A-ID (hex):A-ID-Info:I-ID:lifetime seconds
//   Files are named by absolute paths or relative to the device root.
//
// Without a description the air holds one open access point, "KOVANE-TEST" on channel 6.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plat/visibility.h"

KV_EXPORTS_BEGIN

namespace plat::air {

using Mac = std::array<uint8_t, 6>;

enum class Security { Open, Wep, WpaPsk, Wpa2Psk, Wpa, Wpa2 };
enum class Cipher { Tkip, Ccmp };

// An account of an authentication server.
struct Account {
  std::string user, password, domain;
  std::string certificateSubject, thumbprint;
  std::vector<std::string> methods;  // allowed EAP methods ("peap", "tls", "leap", ...)
  std::vector<std::string> identities = {};  // further identities the account accepts, whole
};
// A PAC the server can provision.
struct PacRecord {
  std::string aid, aidInfo, iid;
  uint32_t lifetimeSeconds = 0;
};
struct ServerConfig {
  std::string name;
  std::vector<Account> accounts;
  std::vector<std::string> chain;      // PEM files of the server's certificate chain
  std::string key;                     // PEM file of the leaf's private key
  std::vector<std::string> clientCas;  // PEM files of the authorities trusted for client certificates
  std::vector<PacRecord> pacs;
};

struct DhcpConfig {
  bool enabled = true;
  std::string address = "192.168.10.20";
  std::string mask = "255.255.255.0";
  std::string gateway = "192.168.10.1";
  std::vector<std::string> dns = {"192.168.10.1"};
  std::vector<std::string> wins;
  uint32_t leaseSeconds = 3600;
};

struct AccessPoint {
  Mac bssid{};
  std::string ssid;
  int channel = 6;
  int band = 24;  // 24: 2.4 GHz, 5: 5 GHz
  int rssi = -50;
  int noise = -95;
  uint16_t beaconPeriod = 100;
  std::string country;  // "US": the 802.11d element; empty: none
  Security security = Security::Open;
  Cipher cipher = Cipher::Ccmp;
  std::string passphrase;                       // WPA-PSK, WPA2-PSK
  std::vector<uint8_t> psk;                     // or the 32-byte PSK itself
  std::array<std::vector<uint8_t>, 4> wepKeys;  // WEP: 5 or 13 bytes each (empty: none)
  int wepIndex = 0;
  std::string server;  // WPA, WPA2: the authentication server's name, or radius:ADDRESS:PORT
  std::string radiusSecret;  // the RADIUS server's shared secret
  DhcpConfig dhcp;
  bool inRange = true;        // false: the station does not hear it (its settings stay)
  uint16_t refuseStatus = 0;  // fault: associations refused with this status
  bool eapSilent = false;     // fault: the access point stops answering EAP
  bool eapStall = false;      // fault: it takes the station's identity, then answers nothing
  bool handshakeStall = false;  // fault: message 1 of the four-way handshake once, then nothing
  bool cckm = false;          // WPA, WPA2: CCKM fast roaming between the network's access points

  uint16_t mhz() const;
  bool privacy() const { return security != Security::Open; }
  bool rsn() const { return security == Security::Wpa2Psk || security == Security::Wpa2; }
  bool psk8021x() const { return security == Security::Wpa || security == Security::Wpa2; }
  bool wpaFamily() const { return security != Security::Open && security != Security::Wep; }
  uint16_t capability() const;
  // The security element it announces (RSN or WPA), empty for open and WEP.
  std::vector<uint8_t> securityElement() const;
  // The information elements of its beacons: SSID, rates, DS parameter set (2.4 GHz),
  // country, the security element, extended rates.
  std::vector<uint8_t> informationElements() const;
};

struct AirState {
  std::vector<AccessPoint> accessPoints;
  std::vector<ServerConfig> servers;
  bool radioOff = false;
  bool outOfRange = false;
};

// Text forms.
std::string MacText(const Mac& mac);
bool ParseMac(const std::string& text, Mac* mac);
const char* SecurityName(Security security);
bool ParseSecurity(const std::string& text, Security* security);

// The description file and its text.
std::filesystem::path DescriptionPath();
AirState DefaultAir();
bool ParseDescription(const std::string& text, AirState* air, std::string* error);
std::string FormatDescription(const AirState& air);
// Reads the device's description (the default air when there is none).
bool LoadDescription(AirState* air, std::string* error);

// ---- A new device's air ----
// What `kvdevice create` gives a device that has no description yet: the open network of the
// default air, a WPA2-PSK network, a WPA2 network with 802.1X whose server ("radius") holds a
// test account and a certificate of the device's own test authority, and a WEP network, each
// with DHCP. The server's files lie in AuthorityDir() (<device root>/air-authority, owner-only):
// root.pem (the authority's certificate and its CRL, the server's client authority), root.cer
// (the same certificate, DER), server.pem (the server's certificate, then the root's) and
// server-key.pem.
AirState NewDeviceAir();
std::filesystem::path AuthorityDir();
// The test networks with their pass phrases, keys and accounts, for people (kvair --help).
std::string NewDeviceAirText();
// Gives the device its new air when it has no description: makes the authority (OpenSSL's
// library), writes its files, then the description. *made tells whether it did, *rootDer is
// the authority's certificate then. A device with a description keeps it. False with *error
// when something cannot be made (nothing half-made stays: the authority's folder goes again).
bool CreateNewDeviceAir(bool* made, std::vector<uint8_t>* rootDer, std::string* error);

// ---- Changes, from any process of the device ----
// Each changes the description under its lock and tells every running air (the device
// host's, and those of this process). False with *error when the change is refused (the
// description stays as it was).

// Applies `change` to the description; the change may refuse with false and *error.
bool ChangeAir(const std::function<bool(AirState&, std::string*)>& change, std::string* error);
// Adds an access point (refused when its BSSID is taken or a field is wrong).
bool AddAccessPoint(const AccessPoint& ap, std::string* error);
bool RemoveAccessPoint(const Mac& bssid, std::string* error);
bool SetSignal(const Mac& bssid, int rssi, std::string* error);
bool SetInRange(bool inRange, std::string* error);
// One access point, or every access point of a network, in or out of the station's range.
bool SetApInRange(const Mac& bssid, bool inRange, std::string* error);
bool SetNetworkInRange(const std::string& ssid, bool inRange, std::string* error);
bool SetRadioSwitch(bool off, std::string* error);
// Fault hooks kept in the description.
bool RefuseAssociation(const Mac& bssid, uint16_t status, std::string* error);
bool SetEapSilent(const Mac& bssid, bool silent, std::string* error);
// The 802.1X fault of an access point: none, silent (nothing answered), or stall (the
// identity taken, then nothing answered).
enum class EapFault { None, Silent, Stall };
bool SetEapFault(const Mac& bssid, EapFault fault, std::string* error);
// A PSK access point that sends message 1 of the four-way handshake once and then ignores the
// station (no retries, no deauthentication).
bool SetHandshakeStall(const Mac& bssid, bool stall, std::string* error);

// ---- Events, to the running airs only ----
// False with *error when no air runs.
bool Deauthenticate(uint16_t reason, std::string* error);
bool DropLink(std::string* error);
// A Michael MIC failure the radio finds in a frame of the station's network (under the
// pairwise key, or the group key).
bool SendMicFailure(std::string* error, bool groupKey = false);
bool OfferPmkidCandidates(const std::vector<std::pair<Mac, bool>>& candidates, std::string* error);
bool ReportCountry(const std::string& code, std::string* error);
bool ExpireLease(std::string* error);
// The access point of the station makes a new group key and hands it over by the group-key
// handshake.
bool RekeyGroup(std::string* error);
// What the running airs say about their stations.
bool AirStatus(std::string* answer);
// What the running airs counted of their stations, on the device clock: "events: ..." (the
// last deauthentication and its reason, refused associations, the last association) and
// "eap: ..." (EAP packets relayed; the TLS-based methods' fragments and acknowledgements and
// the longest packet, each way).
bool AirCounters(std::string* answer);

// For the device host: every radio card put into the socket hears the device's air, and the
// air's commands reach it.
void InstallDeviceAir();

}  // namespace plat::air

KV_EXPORTS_END
