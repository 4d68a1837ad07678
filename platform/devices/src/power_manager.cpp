// The device host's power manager.
#include "power_manager.h"

#include <cstdio>
#include <cstring>

#include "link.h"
#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/registry.h"
#include "plat/sync.h"

namespace plat::power {
namespace {

// Carries out power requests that arrive over the wire, keeping one system state plus the last
// known power state of each device asked about. Handle picks the operation; setSystem resolves a
// name or flags word through a fixed table, then drives host, services and subscribers through the
// change, while setDevice and getDevice go to the driver. Where both locks are needed, transition_
// is taken before stateLock_, and stateLock_ is released before any driver, service or subscriber
// is called.
struct SystemState {
  const char16_t* name;
  DWORD flags;
  bool supported;
};

// The states the device enters, in the order a flags word is matched against them.
constexpr SystemState kStates[] = {
    {u"reboot", POWER_STATE_RESET, false},
    {u"coldreboot", POWER_STATE_RESET, false},
    {u"off", POWER_STATE_OFF, false},
    {u"suspend", POWER_STATE_SUSPEND, true},
    {u"unattended", POWER_STATE_UNATTENDED, true},
    {u"useridle", POWER_STATE_USERIDLE, true},
    {u"backlightoff", POWER_STATE_IDLE, true},
    {u"on", POWER_STATE_ON, true},
};

const SystemState* byName(std::u16string_view name) {
  for (const auto& s : kStates)
    if (plat::RegNamesEqual(s.name, name)) return &s;
  return nullptr;
}

// One shared bit is enough and the first row wins: reset and suspend bits together give "reboot".
// "coldreboot" has the same flags as "reboot", so only its name reaches it. Zero matches nothing.
const SystemState* byFlags(DWORD flags) {
  for (const auto& s : kStates)
    if (flags & s.flags) return &s;
  return nullptr;
}

}  // namespace

// Null, unknown and unsupported names all give 0, so "off" cannot be told from a misspelling here;
// setSystem does tell them apart.
DWORD SystemStateFlags(const char16_t* name) {
  const SystemState* s = name ? byName(name) : nullptr;
  return s && s->supported ? s->flags : 0;
}

}  // namespace plat::power

namespace plat::devices {

PowerManager::PowerManager(Host& host, std::function<void(const std::vector<uint8_t>&)> broadcast)
    : host_(host), broadcast_(std::move(broadcast)) {
  if (GetDeviceSetting("IntoTheDarknessEvent", "1") != "0") {
    darkness_ = CreateEventW(nullptr, FALSE, FALSE, u"INTO THE DARKNESS");
    // Failure is not fatal: the manager runs on without the event, and the destructor skips the
    // null handle.
    if (darkness_ == nullptr) OutputDebugStringW(u"power manager: INTO THE DARKNESS not made\r\n");
  }
}

PowerManager::~PowerManager() {
  if (darkness_ != nullptr) CloseHandle(darkness_);
}

std::vector<uint8_t> PowerManager::Record(DWORD message, DWORD flags, const std::u16string& name) {
  // Counts bytes, terminator included: "on" gives (2 + 1) * 2 = 6. An empty name gives 0, with no
  // terminator.
  DWORD length = name.empty() ? 0 : DWORD((name.size() + 1) * sizeof(char16_t));
  // Never shorter than the fixed structure, even without a name. The zero fill also supplies the
  // name's terminator, which the loop below does not write.
  std::vector<uint8_t> rec(std::max<size_t>(sizeof(POWER_BROADCAST), 12 + length), 0);
  plat::StoreLe32(rec.data() + 0, message);
  plat::StoreLe32(rec.data() + 4, flags);
  plat::StoreLe32(rec.data() + 8, length);
  for (size_t i = 0; i < name.size(); ++i) {
    rec[12 + 2 * i] = uint8_t(name[i]);
    rec[13 + 2 * i] = uint8_t(name[i] >> 8);
  }
  return rec;
}

void PowerManager::servicesPower(bool up) {
  wire::Request req;
  req.op = uint32_t(wire::Op::HostPower);
  req.code = up ? 1 : 0;
  wire::Response resp;
  // A services host that does not run has nothing to power.
  LinkFor(HostRole::Services).Call(req, CallBuffers{}, &resp);
}

DWORD PowerManager::setSystem(const std::u16string* name, DWORD flags) {
  // A name, when given, decides alone and flags is ignored. Otherwise only the upper 16 bits
  // count: 0x12345678 is matched as 0x12340000.
  const power::SystemState* target = name ? power::byName(*name) : power::byFlags(flags & 0xFFFF0000u);
  if (!target) return ERROR_INVALID_PARAMETER;
  if (!target->supported) return ERROR_NOT_SUPPORTED;
  const std::u16string targetName = target->name;
  const DWORD targetFlags = target->flags;

  std::lock_guard<std::mutex> t(transition_);
  DWORD current;
  {
    // The copy stays valid after this lock is dropped, because flags_ changes only in here, under
    // transition_.
    std::lock_guard<std::mutex> g(stateLock_);
    current = flags_;
  }
  if (targetFlags == current) return ERROR_SUCCESS;
  // Name and flags change under one lock, so a status or state query never sees the name of one
  // state with the flags of another.
  auto enter = [&] {
    std::lock_guard<std::mutex> g(stateLock_);
    state_ = targetName;
    flags_ = targetFlags;
  };
  // Going down, the state is recorded and announced first, while services and drivers are still
  // powered; then services go down before the drivers.
  if (targetFlags & POWER_STATE_SUSPEND) {
    enter();
    broadcast_(Record(PBT_TRANSITION, targetFlags, targetName));
    servicesPower(false);
    host_.PowerDownAll();
    return ERROR_SUCCESS;
  }
  // Waking reverses the order: drivers are up before the services. The old state stays visible
  // until both calls are done, and subscribers get the resume record before the transition record.
  if (current & POWER_STATE_SUSPEND) {
    host_.PowerUpAll();
    servicesPower(true);
    enter();
    broadcast_(Record(PBT_RESUME, 0, std::u16string()));
    broadcast_(Record(PBT_TRANSITION, targetFlags, targetName));
    return ERROR_SUCCESS;
  }
  enter();
  broadcast_(Record(PBT_TRANSITION, targetFlags, targetName));
  return ERROR_SUCCESS;
}

DWORD PowerManager::setDevice(const std::u16string& name, DWORD flags, LONG state) {
  if (!(flags & POWER_NAME) || state < D0 || state > D4) return ERROR_INVALID_PARAMETER;
  auto device = host_.FindPublished(name, true);
  if (!device || !device->powerManaged) return ERROR_FILE_NOT_FOUND;
  std::lock_guard<std::mutex> t(transition_);
  CEDEVICE_POWER_STATE s = CEDEVICE_POWER_STATE(state);
  DWORD returned = 0, error = 0;
  // The driver may refuse without giving an error code; a plain 0 would then read as success,
  // hence the general failure.
  if (!host_.HostIoControl(*device, IOCTL_POWER_SET, nullptr, 0, &s, sizeof s, &returned, &error))
    return error ? error : DWORD(ERROR_GEN_FAILURE);
  std::lock_guard<std::mutex> g(stateLock_);
  // Stores s, which was the call's output buffer, and only after success. The key is the device's
  // own folded name, so differing spellings in requests share one entry.
  devicePower_[RegFoldName(device->name)] = s;
  return ERROR_SUCCESS;
}

DWORD PowerManager::getDevice(const std::u16string& name, DWORD flags, LONG* state) {
  if (!(flags & POWER_NAME)) return ERROR_INVALID_PARAMETER;
  auto device = host_.FindPublished(name, true);
  if (!device || !device->powerManaged) return ERROR_FILE_NOT_FOUND;
  const std::u16string key = RegFoldName(device->name);
  // Without POWER_FORCE a remembered state is answered without asking the driver; the first query
  // of a device still goes through to it.
  if (!(flags & POWER_FORCE)) {
    std::lock_guard<std::mutex> g(stateLock_);
    auto it = devicePower_.find(key);
    if (it != devicePower_.end()) {
      *state = it->second;
      return ERROR_SUCCESS;
    }
  }
  std::lock_guard<std::mutex> t(transition_);
  CEDEVICE_POWER_STATE s = PwrDeviceUnspecified;
  DWORD returned = 0, error = 0;
  if (!host_.HostIoControl(*device, IOCTL_POWER_GET, nullptr, 0, &s, sizeof s, &returned, &error))
    return error ? error : DWORD(ERROR_GEN_FAILURE);
  std::lock_guard<std::mutex> g(stateLock_);
  devicePower_[key] = s;
  *state = s;
  return ERROR_SUCCESS;
}

void PowerManager::Handle(const wire::Request& req, std::span<const uint8_t> in, wire::Response* resp,
                          std::string* answer) {
  // An odd last byte is dropped: 5 bytes make 2 characters.
  std::u16string name(in.size() / sizeof(char16_t), u'\0');
  if (!name.empty()) std::memcpy(name.data(), in.data(), name.size() * sizeof(char16_t));
  // Tells an empty name from an absent one: only an absent name lets setSystem go by the flags.
  const bool hasName = req.flags & wire::kInPresent;
  switch (wire::Op(req.op)) {
    case wire::Op::SystemPowerSet:
      resp->result = setSystem(hasName ? &name : nullptr, req.code);
      break;
    case wire::Op::SystemPowerGet: {
      std::lock_guard<std::mutex> g(stateLock_);
      answer->assign(reinterpret_cast<const char*>(state_.data()), state_.size() * sizeof(char16_t));
      resp->returned = flags_;
      resp->flags = wire::kOutPresent;
      resp->result = ERROR_SUCCESS;
      break;
    }
    case wire::Op::DevicePowerSet: {
      LONG state = LONG(int32_t(req.code));
      // SetDevicePower with no particular state hands the device back to full power.
      if (req.arg2 == 1 && state == PwrDeviceUnspecified) state = D0;
      resp->result = setDevice(name, req.arg1, state);
      break;
    }
    case wire::Op::DevicePowerGet: {
      LONG state = PwrDeviceUnspecified;
      resp->result = getDevice(name, req.arg1, &state);
      // After a failure this is still PwrDeviceUnspecified, as getDevice writes the state only on
      // success.
      resp->returned = DWORD(state);
      break;
    }
    case wire::Op::PowerPolicy: {
      std::lock_guard<std::mutex> g(stateLock_);
      if (req.code == PPN_UNATTENDEDMODE) {
        // Requests are counted, so two on and one off leave 1; an off at zero is ignored.
        if (req.arg1) {
          ++unattended_;
        } else if (unattended_ > 0) {
          --unattended_;
        }
      }
      resp->result = TRUE;
      break;
    }
    default:
      resp->result = ERROR_INVALID_FUNCTION;
      break;
  }
  // The result doubles as the error code, except for PowerPolicy, whose TRUE means success and
  // must not be reported as an error.
  resp->lastError = resp->result == ERROR_SUCCESS || req.op == uint32_t(wire::Op::PowerPolicy) ? 0 : resp->result;
}

std::string PowerManager::StatusLine() {
  std::lock_guard<std::mutex> g(stateLock_);
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%08X", flags_);
  return "power\t" + ToUtf8(state_) + "\t" + flags + "\t" + std::to_string(unattended_);
}

}  // namespace plat::devices
