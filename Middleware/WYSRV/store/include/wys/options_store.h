// The options store: the one WYS_Options record of the core service, its stored form
// under ...\Kovane\WYSOptions (value OptionsInformation0) and the device's band override.
//
// Lock: one lock of the store guards the record and is held while it is written to the
// registry, so no reader sees a half-changed record and the registry always receives the
// record in force. It is a leaf: nothing else is taken while it is held (the profile
// store's locks may be held around calls into this store, never the other way round).
#pragma once

#include <mutex>

#include "plat/types.h"
#include "wys/options.h"
#include "wys/registry_access.h"

namespace wys {

class OptionsStore {
 public:
  // registry: where the options live (the device registry when null).
  explicit OptionsStore(RegistryAccess* registry = nullptr);
  ~OptionsStore();
  OptionsStore(const OptionsStore&) = delete;
  OptionsStore& operator=(const OptionsStore&) = delete;

  // Loads the options at service start: the defaults, then the stored record of any form
  // (converted), then the band override, and writes the result back in the current form.
  // A stored record that exists but fails its check (tag, CRC, length, version) is left
  // in the registry as it is, with a log line, and the defaults stay in force; it is
  // replaced by the next SetOptions. Returns FALSE when the write-back failed.
  BOOL LoadOptions();

  // Copies the 276 bytes of the options in force.
  void GetOptions(WYS_Options* out) const;

  // Puts a whole record (276 bytes, reserved bytes included) in force and writes the
  // stored form. FALSE, with the previous record back in force, when the registry write
  // failed (the registry then still holds the previous record).
  BOOL SetOptions(const WYS_Options& record);

  // Copies the kept fields except dwVersion (bytes 4 to 175) of a converted record into
  // the options in force. Not written by itself.
  void ApplyOptionsFields(const WYS_Options& converted);

  // Reads Disable11a under ...\KOVANE\Operating Variance; non-zero sets dwRFBand to 5
  // (2.4 GHz only). Not written by itself.
  void ApplyBandOverride();

  // Writes the stored form of the options in force: OptionsInformation0 is replaced in
  // one registry call, then every other value of the key is removed. Returns the registry
  // error of the create or the write (ERROR_SUCCESS when written); a failed clean-up is
  // only logged.
  LONG WriteOptions();

  // Puts the defaults in force (not written).
  void SetOptionDefaults();

  // An options import: applies the kept fields of a converted record and the band
  // override, and writes. FALSE, with the previous options back in force, when the write
  // failed.
  BOOL ApplyImportedOptions(const WYS_Options& converted);

 private:
  LONG WriteLocked();
  void ApplyBandOverrideLocked();

  RegistryAccess* registry_;
  mutable std::mutex lock_;  // guards options_; held across the registry write
  WYS_Options options_;
};

}  // namespace wys
