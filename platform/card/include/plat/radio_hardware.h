// How a device gets its radio. The device's hardware is described by the device, not by its
// registry: <device root>/hardware.ini says which card sits in the PC Card socket
// ("socket0=radio" or "socket0=none"; without the file or the line the radio is there). The
// device host puts a present card into the socket at start (the NDIS wrapper then loads the
// miniport that the registry names for it, plat/ndis_pccard.h); the device command inserts and
// removes the card while the device runs, a surprise removal included.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "plat/radio_air.h"
#include "plat/visibility.h"

KV_EXPORTS_BEGIN

namespace plat::card {

// The radio card's socket key name (its plug-and-play identity).
inline constexpr char16_t kRadioSocketKey[] = u"Veltrano-WLAN-1C7A";

enum class SocketCard { None, Radio };

// The card the device's hardware description puts into the socket. False with *error when the
// description cannot be read (a line that is not "socketN=radio|none"); *card is then None.
bool ReadSocketCard(SocketCard* card, std::string* error);
// Records the socket's card in the description (owner-only file, replaced whole).
bool WriteSocketCard(SocketCard card, std::string* error);

// The device's air in the device host: what each card put into the socket hears (without
// hooks, the fixed test air), and the air's commands that reach the running device host
// through the device command's channel ("air <command>").
struct AirHooks {
  std::function<std::shared_ptr<Air>()> make;
  std::function<bool(const std::string& command, std::string* answer)> command;
};
void SetAirHooks(AirHooks hooks);

// For the device host program: installs the host hooks that put the described card into the
// socket once the drivers have loaded, take it out when the host stops, and answer the device
// command ("insert", "remove", "remove surprise", "status", and "counters": one line per
// adapter in the socket, "<instance> requests N queries Q sets S", the requests the NDIS
// wrapper handed its driver); and the WLAN power device's
// handler: its D3 and D4 take the card's power (its adapter goes, the card stays in the
// socket), D0 to D2 give it back.
void InstallHardwareHooks();

// The device command's side: runs a hardware command in the running device host, or, when
// none runs, records the change in the description for its next start. Returns true when
// done; *answer says what happened.
bool HardwareCommand(const std::string& command, std::string* answer);

}  // namespace plat::card

KV_EXPORTS_END
