// The device's hardware description and the radio card in the device host's PC Card socket.
#include "plat/radio_hardware.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include "plat/device.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/ndis_pccard.h"
#include "plat/power.h"
#include "plat/radiocard.h"

namespace plat::card {
namespace {

constexpr ULONG kSocket = 0;

std::filesystem::path descriptionPath() { return plat::DeviceRoot() / "hardware.ini"; }

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// The card in the host's socket.
std::mutex g_mu;
std::shared_ptr<RadioCard> g_card;
// The WLAN power device "WLP1:" is off (D3, D4): a card in the socket has no power and is
// gone for the NDIS wrapper, as at a removal, until the device is on again.
bool g_powerOff = false;
bool g_unpowered = false;  // a card sits in the socket without power

std::mutex g_airMu;
AirHooks& airHooks() {
  static auto* hooks = new AirHooks;
  return *hooks;
}
std::shared_ptr<Air> makeAir() {
  std::function<std::shared_ptr<Air>()> make;
  {
    std::lock_guard<std::mutex> lock(g_airMu);
    make = airHooks().make;
  }
  return make ? make() : nullptr;
}

std::string insertLocked() {
  if (g_card || g_unpowered) return "socket 0: the radio card is in already";
  if (g_powerOff) {
    g_unpowered = true;
    return "socket 0: radio card inserted, without power";
  }
  auto card = std::make_shared<RadioCard>(makeAir());
  card->StartTimer();
  g_card = card;
  NDIS_STATUS status = plat::ndis::PcCardInserted(kSocket, kRadioSocketKey, card);
  if (status == NDIS_STATUS_SUCCESS) {
    auto sockets = plat::ndis::PcCardSockets();
    return "socket 0: radio card inserted, adapter " + plat::ToUtf8(sockets.empty() ? u"" : sockets[0].adapter);
  }
  std::string problem;
  for (auto& s : plat::ndis::PcCardSockets()) problem = s.problem;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", status);
  return "socket 0: radio card inserted, no adapter (" + std::string(code) + ": " + problem + ")";
}

std::string removeLocked(bool surprise) {
  if (g_unpowered) {
    g_unpowered = false;
    return "socket 0: radio card removed";
  }
  if (!g_card) return "socket 0: empty already";
  // Pulled out without warning: the card is gone before the driver hears of it.
  if (surprise) g_card->SetGone(true);
  plat::ndis::PcCardRemoved(kSocket, surprise);
  g_card->StopTimer();
  g_card.reset();
  return surprise ? "socket 0: radio card pulled out" : "socket 0: radio card removed";
}

std::string statusLocked() {
  if (g_unpowered) return "socket 0: radio card (without power)";
  if (!g_card) return "socket 0: empty";
  std::string text = "socket 0: radio card (" + std::string(BootStateName(g_card->bootState())) + ")";
  for (auto& s : plat::ndis::PcCardSockets())
    text += s.adapter.empty() ? ", no adapter: " + s.problem : ", adapter " + plat::ToUtf8(s.adapter);
  return text;
}

// The WLAN power device changed state: the card loses its power (its adapter is halted and
// removed as at an orderly removal) or gets it back (it boots and its adapter is created).
void powerChanged(CEDEVICE_POWER_STATE newState) {
  const bool off = newState == D3 || newState == D4;
  std::lock_guard<std::mutex> lock(g_mu);
  if (off == g_powerOff) return;
  g_powerOff = off;
  if (off && g_card) {
    std::fprintf(stderr, "kvhost: %s, power off\n", removeLocked(false).c_str());
    g_unpowered = true;
  } else if (!off && g_unpowered) {
    g_unpowered = false;
    std::fprintf(stderr, "kvhost: power on, %s\n", insertLocked().c_str());
  }
}

bool runCommand(const std::string& command, std::string* answer) {
  if (command.rfind("air ", 0) == 0) {
    std::function<bool(const std::string&, std::string*)> handler;
    {
      std::lock_guard<std::mutex> lock(g_airMu);
      handler = airHooks().command;
    }
    if (!handler) {
      *answer = "the device host has no air";
      return false;
    }
    return handler(command.substr(4), answer);
  }
  std::lock_guard<std::mutex> lock(g_mu);
  std::string error;
  if (command == "insert" || command == "insert radio") {
    *answer = insertLocked();
    if (!WriteSocketCard(SocketCard::Radio, &error)) *answer += "; " + error;
    return true;
  }
  if (command == "remove" || command == "remove surprise") {
    *answer = removeLocked(command == "remove surprise");
    if (!WriteSocketCard(SocketCard::None, &error)) *answer += "; " + error;
    return true;
  }
  if (command == "status") {
    *answer = statusLocked();
    return true;
  }
  if (command == "counters") {
    // The radio adapter's requests as the wrapper handed them to the driver (for benchmarks
    // that count the requests a step makes).
    answer->clear();
    for (auto& s : plat::ndis::PcCardSockets()) {
      if (s.adapter.empty()) continue;
      auto c = plat::ndis::GetAdapterCounters(s.adapter);
      *answer += plat::ToUtf8(s.adapter) + " requests " + std::to_string(c.requests) + " queries " +
                 std::to_string(c.queries) + " sets " + std::to_string(c.sets) + "\n";
    }
    return true;
  }
  *answer = "unknown hardware command '" + command + "'";
  return false;
}

}  // namespace

void SetAirHooks(AirHooks hooks) {
  std::lock_guard<std::mutex> lock(g_airMu);
  airHooks() = std::move(hooks);
}

bool ReadSocketCard(SocketCard* card, std::string* error) {
  *card = SocketCard::Radio;
  std::ifstream in(descriptionPath());
  if (!in) return true;  // no description: the device has its radio
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    std::string name = eq == std::string::npos ? line : trim(line.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : trim(line.substr(eq + 1));
    if (name == "socket0" && (value == "radio" || value == "none")) {
      *card = value == "radio" ? SocketCard::Radio : SocketCard::None;
      continue;
    }
    *card = SocketCard::None;
    *error = descriptionPath().string() + ":" + std::to_string(number) + ": expected socket0=radio or socket0=none";
    return false;
  }
  return true;
}

bool WriteSocketCard(SocketCard card, std::string* error) {
  auto path = descriptionPath();
  auto tmp = path;
  tmp += ".tmp";
  {
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) {
      *error = "cannot write " + path.string();
      return false;
    }
    std::fprintf(f, "# The device's hardware: the card in the PC Card socket (radio or none).\nsocket0=%s\n",
                 card == SocketCard::Radio ? "radio" : "none");
    bool ok = std::fflush(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (!ok) {
      *error = "cannot write " + path.string();
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

void InstallHardwareHooks() {
  plat::devices::HostHooks hooks;
  // The card in the socket boots while the drivers load; what happened is said once they
  // have loaded, after their lines.
  static std::string* attached = new std::string;
  hooks.attaching = [] {
    SocketCard card;
    std::string error;
    if (!ReadSocketCard(&card, &error)) *attached = "kvhost: " + error + "; the socket stays empty\n";
    if (card != SocketCard::Radio) return;
    std::lock_guard<std::mutex> lock(g_mu);
    *attached += "kvhost: " + insertLocked() + "\n";
  };
  hooks.started = [] {
    std::fputs(attached->c_str(), stderr);
    attached->clear();
  };
  hooks.stopping = [] {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_card) removeLocked(false);
  };
  hooks.hardware = runCommand;
  plat::devices::SetHostHooks(std::move(hooks));
  plat::power::SetWlanPowerHandler([](CEDEVICE_POWER_STATE, CEDEVICE_POWER_STATE newState) { powerChanged(newState); });
}

bool HardwareCommand(const std::string& command, std::string* answer) {
  DWORD rc = plat::devices::SendHardwareCommand(command, answer);
  if (rc == ERROR_SUCCESS) return true;
  if (rc != ERROR_DEV_NOT_EXIST) {
    if (answer->empty()) *answer = "the device host refused (error " + std::to_string(rc) + ")";
    return false;
  }
  // No device host: the description changes for its next start.
  std::string error;
  if (command == "insert" || command == "insert radio" || command == "remove" || command == "remove surprise") {
    bool in = command.rfind("insert", 0) == 0;
    if (!WriteSocketCard(in ? SocketCard::Radio : SocketCard::None, &error)) {
      *answer = error;
      return false;
    }
    *answer =
        in ? "socket 0: radio card (the device host does not run)" : "socket 0: empty (the device host does not run)";
    return true;
  }
  if (command == "status") {
    SocketCard card;
    if (!ReadSocketCard(&card, &error)) {
      *answer = error;
      return false;
    }
    *answer = card == SocketCard::Radio ? "socket 0: radio card" : "socket 0: empty";
    return true;
  }
  *answer = "unknown hardware command '" + command + "'";
  return false;
}

}  // namespace plat::card
