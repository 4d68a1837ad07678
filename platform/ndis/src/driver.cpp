// Miniport drivers: loading a driver that lives in the host program, its wrapper handle,
// the registration of its characteristics, its unload, and the attributes an adapter sets.
#include "internal.h"
#include "plat/modules.h"

// The object a driver's entry receives; only the wrapper looks inside.
struct _DRIVER_OBJECT {
  // Non-owning back pointer; the object is created in LoadMiniportDriver and deleted in
  // forgetDriver.
  plat::ndis::detail::Driver* driver;
};

namespace plat::ndis::detail {
namespace {

// Compares addresses only and never dereferences the argument, so a null or foreign pointer just
// yields no match. The returned shared pointer keeps the driver alive after the lock is released.
std::shared_ptr<Driver> findDriverByObject(PVOID object) {
  std::lock_guard<std::mutex> lock(W().mu);
  for (auto& d : W().drivers)
    if (d->object == object) return d;
  return nullptr;
}

// Takes W().mu itself, and that mutex is not recursive, so a caller must not already hold it.
std::shared_ptr<Driver> findDriverByName(const std::u16string& name) {
  std::lock_guard<std::mutex> lock(W().mu);
  for (auto& d : W().drivers)
    if (NamesEqual(d->name, name)) return d;
  return nullptr;
}

// Undoes what LoadMiniportDriver set up: list entry, handle and driver object. The argument must
// be the caller's own shared pointer, not the element inside W().drivers, because the erase
// destroys that element while the later lines still use the driver.
void forgetDriver(const std::shared_ptr<Driver>& driver) {
  {
    std::lock_guard<std::mutex> lock(W().mu);
    auto& v = W().drivers;
    v.erase(std::remove(v.begin(), v.end(), driver), v.end());
  }
  Handles().remove(driver.get());
  delete driver->object;
  driver->object = nullptr;
}

// The version a test makes registration refuse (major 0: none).
std::atomic<unsigned> g_refusedVersion{0};

// The record size a version's characteristics must have at least.
size_t recordSize(UCHAR major, UCHAR minor) {
  if (major == 4 && minor == 0) return sizeof(NDIS40_MINIPORT_CHARACTERISTICS);
  if (major == 5 && minor == 0) return sizeof(NDIS50_MINIPORT_CHARACTERISTICS);
  if (major == 5 && minor == 1) return sizeof(NDIS51_MINIPORT_CHARACTERISTICS);
  // Zero marks an unsupported version, such as 4.1 or 5.2, which NdisMRegisterMiniport turns into
  // a bad version status.
  return 0;
}

}  // namespace

std::shared_ptr<Driver> FindDriver(const std::u16string& name) { return findDriverByName(name); }

}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

VOID NdisMInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1, PVOID SystemSpecific2,
                            PVOID SystemSpecific3) {
  (void)SystemSpecific2;
  (void)SystemSpecific3;
  if (NdisWrapperHandle == nullptr) return;
  // The handle given out is the Driver's own address, the same key LoadMiniportDriver put in the
  // handle table, so later calls can look it up there. Without a match the caller gets a null
  // handle.
  auto driver = findDriverByObject(SystemSpecific1);
  if (!driver) Diag("NdisMInitializeWrapper: not called with the driver object of a loading driver");
  *NdisWrapperHandle = driver ? driver.get() : nullptr;
}

// Only withdraws the registration; the driver stays in the list. If the entry registers, calls
// this and still returns success, LoadMiniportDriver reports failure.
VOID NdisTerminateWrapper(NDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific) {
  (void)SystemSpecific;
  auto driver = Handles().find<Driver>(NdisWrapperHandle, Kind::Driver);
  if (driver) driver->registered = false;
}

NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle, PNDIS_MINIPORT_CHARACTERISTICS MiniportCharacteristics,
                                  UINT CharacteristicsLength) {
  auto driver = Handles().find<Driver>(NdisWrapperHandle, Kind::Driver);
  if (!driver || MiniportCharacteristics == nullptr) return NDIS_STATUS_FAILURE;
  const auto& c = *MiniportCharacteristics;
  size_t need = recordSize(c.MajorNdisVersion, c.MinorNdisVersion);
  if (need == 0) return NDIS_STATUS_BAD_VERSION;
  // Major sits above the low byte, so 5.1 compares as 5 * 256 + 1 = 1281. A stored 0 matches
  // nothing, since only majors 4 and 5 get this far.
  if (g_refusedVersion.load() == (unsigned(c.MajorNdisVersion) << 8 | c.MinorNdisVersion))
    return NDIS_STATUS_BAD_VERSION;
  // A longer record is accepted, but only the size belonging to its version is copied.
  if (CharacteristicsLength < need) return NDIS_STATUS_BAD_CHARACTERISTICS;
  if (driver->registered) return NDIS_STATUS_BAD_CHARACTERISTICS;
  // Either send handler is enough; the other five are mandatory.
  if (!c.InitializeHandler || !c.HaltHandler || !c.QueryInformationHandler || !c.SetInformationHandler ||
      !c.ResetHandler || (!c.SendHandler && !c.SendPacketsHandler))
    return NDIS_STATUS_BAD_CHARACTERISTICS;
  // Cleared first so that handlers beyond a 4.0 or 5.0 record read as null. The copy relies on the
  // shorter records being laid out as a prefix of the 5.1 one.
  driver->chars = NDIS51_MINIPORT_CHARACTERISTICS{};
  std::memcpy(&driver->chars, MiniportCharacteristics, need);
  driver->major = c.MajorNdisVersion;
  driver->minor = c.MinorNdisVersion;
  driver->registered = true;
  return NDIS_STATUS_SUCCESS;
}

VOID NdisMRegisterUnloadHandler(NDIS_HANDLE NdisWrapperHandle, PDRIVER_UNLOAD UnloadHandler) {
  auto driver = Handles().find<Driver>(NdisWrapperHandle, Kind::Driver);
  if (driver) driver->unload = UnloadHandler;
}

VOID NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext,
                          UINT CheckForHangTimeInSeconds, ULONG AttributeFlags, NDIS_INTERFACE_TYPE AdapterType) {
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMSetAttributesEx");
  if (!adapter) return;
  std::lock_guard<std::mutex> lock(adapter->mu);
  adapter->context = MiniportAdapterContext;
  // Zero selects the default of 2 seconds, which is what callers of NdisMSetAttributes get.
  adapter->hangSeconds = CheckForHangTimeInSeconds == 0 ? 2 : CheckForHangTimeInSeconds;
  adapter->attributeFlags = AttributeFlags;
  adapter->interfaceType = AdapterType;
}

VOID NdisMSetAttributes(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext, BOOLEAN BusMaster,
                        NDIS_INTERFACE_TYPE AdapterType) {
  NdisMSetAttributesEx(MiniportAdapterHandle, MiniportAdapterContext, 0, BusMaster ? NDIS_ATTRIBUTE_BUS_MASTER : 0,
                       AdapterType);
}

namespace plat::ndis {

void RefuseMiniportVersion(UCHAR major, UCHAR minor) {
  // Any minor with major 0 switches the refusal off; otherwise the packing must match the
  // comparison in NdisMRegisterMiniport.
  detail::g_refusedVersion = major == 0 ? 0u : (unsigned(major) << 8 | minor);
}

NDIS_STATUS LoadMiniportDriver(const std::u16string& driverName, PDRIVER_ENTRY driverEntry) {
  // Held across the driver's entry too. It has to be recursive because LoadMiniportModule already
  // owns it when it calls here. It also keeps another load from slipping in between the name check
  // and the insertion.
  std::lock_guard<std::recursive_mutex> pnp(W().pnp);
  if (driverName.empty() || driverEntry == nullptr) return NDIS_STATUS_FAILURE;
  if (findDriverByName(driverName)) return NDIS_STATUS_BAD_CHARACTERISTICS;
  auto driver = std::make_shared<Driver>();
  driver->name = driverName;
  driver->registryPath = u"Comm\\" + driverName;
  // Points into registryPath, so that string must not change while the driver is loaded. Lengths
  // are in bytes: a four-letter name gives 9 characters, so Length is 18 and MaximumLength 20 with
  // the terminator.
  driver->registryPathString.Buffer = driver->registryPath.data();
  driver->registryPathString.Length = static_cast<USHORT>(driver->registryPath.size() * 2);
  driver->registryPathString.MaximumLength = static_cast<USHORT>(driver->registryPath.size() * 2 + 2);
  driver->object = new _DRIVER_OBJECT{driver.get()};
  {
    std::lock_guard<std::mutex> lock(W().mu);
    W().drivers.push_back(driver);
  }
  // List entry and handle must both exist before the entry runs: NdisMInitializeWrapper searches
  // the list, and NdisMRegisterMiniport searches the handles.
  Handles().add(driver.get(), Kind::Driver, driver);
  NDIS_STATUS status = driverEntry(driver->object, &driver->registryPathString);
  // An entry that returns success without having registered its characteristics counts as failed.
  if (status == NDIS_STATUS_SUCCESS && !driver->registered) status = NDIS_STATUS_FAILURE;
  if (status != NDIS_STATUS_SUCCESS) forgetDriver(driver);
  return status;
}

bool UnloadMiniportDriver(const std::u16string& driverName) {
  std::lock_guard<std::recursive_mutex> pnp(W().pnp);
  auto driver = findDriverByName(driverName);
  if (!driver) return false;
  // Names are gathered under the lock and the adapters removed afterwards, so RemoveAdapter runs
  // without W().mu held and outside the loop over the list.
  std::vector<std::u16string> names;
  {
    std::lock_guard<std::mutex> lock(W().mu);
    for (auto& a : W().adapters)
      if (a->driver == driver) names.push_back(a->name);
  }
  for (const auto& n : names) RemoveAdapter(n);
  // Runs after the adapters are removed but before forgetDriver, while the driver object is still
  // valid. The module goes last because the unload handler's code may live in it.
  if (driver->unload) driver->unload(driver->object);
  forgetDriver(driver);
  if (driver->module) FreeLibrary(driver->module);
  driver->module = nullptr;
  return true;
}

NDIS_STATUS LoadMiniportModule(const std::u16string& driverName, const std::u16string& moduleName) {
  std::lock_guard<std::recursive_mutex> pnp(W().pnp);
  HMODULE module = LoadLibraryW(moduleName.c_str());
  if (module == nullptr) return NDIS_STATUS_FILE_NOT_FOUND;
  auto entry = reinterpret_cast<PDRIVER_ENTRY>(GetProcAddress(module, "DriverEntry"));
  if (entry == nullptr) {
    FreeLibrary(module);
    return NDIS_STATUS_BAD_CHARACTERISTICS;
  }
  // The entry runs inside this call. On failure the driver has already been forgotten, so the
  // module can be released below.
  NDIS_STATUS status = LoadMiniportDriver(driverName, entry);
  auto driver = status == NDIS_STATUS_SUCCESS ? findDriverByName(driverName) : nullptr;
  if (!driver) {
    FreeLibrary(module);
    return status;
  }
  // From here the driver holds the module, and UnloadMiniportDriver frees it; each earlier exit
  // after a successful load frees it here.
  driver->module = module;
  return NDIS_STATUS_SUCCESS;
}

}  // namespace plat::ndis
