// The table-driven reader of the miniport's registry parameters.
#include <algorithm>
#include <cstring>

#include "talvex/registry_table.h"

namespace {

constexpr ULONG kOpenFailedLine = 428;
constexpr ULONG kRequiredMissingLine = 495;
constexpr ULONG kAllocationFailedLine = 684;

bool isInteger(uint8_t type) { return type == NdisParameterInteger || type == NdisParameterHexInteger; }
bool isString(uint8_t type) { return type == NdisParameterString || type == NdisParameterMultiString; }

// Strings may hold key texts and pass phrases: cleared before the memory goes back.
void freeString(RegistryString* field) {
  if (field->Buffer) {
    NdisZeroMemory(field->Buffer, field->Allocated);
    NdisFreeMemory(field->Buffer, field->Allocated, 0);
  }
  *field = RegistryString{};
}

// Copies src into a new buffer of field: narrow (one byte per character) or wide. A source of
// one character or none becomes that character (NUL for none) with a length of one; a source
// whose second byte is not zero holds bytes already; otherwise each UTF-16 unit gives its
// low byte (narrow) or itself (wide). The copy stops at the room allocated and ends with a
// NUL when room is left. Narrow lengths count characters, wide ones bytes.
NDIS_STATUS copyString(NDIS_HANDLE adapter, const NDIS_STRING& src, bool wide, RegistryString* field) {
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(src.Buffer);
  size_t bytes = raw ? src.Length : 0;
  size_t units = bytes / 2;
  size_t allocated = wide ? (units + 1) * 2 : bytes + 1;
  if (allocated > 0xFFFF) {  // the field holds 16-bit sizes
    allocated = wide ? 0xFFFE : 0xFFFF;
    units = std::min(units, allocated / 2 - 1);
    bytes = std::min(bytes, allocated - 1);
  }
  void* buffer = nullptr;
  const NDIS_STATUS status = NdisAllocateMemoryWithTag(&buffer, UINT(allocated), kTagParm);
  if (status != NDIS_STATUS_SUCCESS || !buffer) {
    NdisWriteErrorLogEntry(adapter, NDIS_ERROR_CODE_OUT_OF_RESOURCES, 4, ULONG(NDIS_STATUS_RESOURCES), ULONG(allocated),
                           kTagParm, kAllocationFailedLine);
    return NDIS_STATUS_FAILURE;
  }
  std::memset(buffer, 0, allocated);
  size_t count = 0;
  if (wide) {
    const size_t room = allocated / 2;
    auto* out = static_cast<uint16_t*>(buffer);
    if (units <= 1) {
      uint16_t u = 0;
      if (units) std::memcpy(&u, raw, 2);
      out[0] = u;
      count = 1;
    } else if (raw[1] != 0) {
      count = std::min(bytes, room);
      for (size_t k = 0; k < count; ++k) out[k] = raw[k];
    } else {
      count = std::min(units, room);
      std::memcpy(out, raw, count * 2);
    }
    field->Length = uint16_t(count * 2);
  } else {
    auto* out = static_cast<uint8_t*>(buffer);
    if (units <= 1) {
      out[0] = units ? raw[0] : 0;
      count = 1;
    } else if (raw[1] != 0) {
      count = std::min(bytes, allocated);
      std::memcpy(out, raw, count);
    } else {
      count = std::min(units, allocated);
      for (size_t k = 0; k < count; ++k) out[k] = raw[2 * k];
    }
    field->Length = uint16_t(count);
  }
  field->Allocated = uint16_t(allocated);
  field->Buffer = buffer;
  return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS ReadRegistryTable(NDIS_HANDLE adapterHandle, NDIS_HANDLE configurationContext, void* destination,
                              const RegistryParamEntry* table) {
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  NDIS_HANDLE config = nullptr;
  NdisOpenConfiguration(&status, &config, configurationContext);
  if (status != NDIS_STATUS_SUCCESS) {
    NdisWriteErrorLogEntry(adapterHandle, NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION, 3, ULONG(status), kTagParm,
                           kOpenFailedLine);
    return NDIS_STATUS_FAILURE;
  }
  auto* base = static_cast<uint8_t*>(destination);
  NDIS_STATUS result = NDIS_STATUS_SUCCESS;
  for (ULONG row = 0; table[row].Name.Length != 0; ++row) {
    const RegistryParamEntry& e = table[row];
    PNDIS_CONFIGURATION_PARAMETER value = nullptr;
    NdisReadConfiguration(&status, &value, config, const_cast<PNDIS_STRING>(&e.Name),
                          static_cast<NDIS_PARAMETER_TYPE>(e.Type));
    const bool read = status == NDIS_STATUS_SUCCESS && value;
    if (!read && e.Required) {
      NdisWriteErrorLogEntry(adapterHandle, NDIS_ERROR_CODE_MISSING_CONFIGURATION_PARAMETER, 4, row, ULONG(status),
                             kTagParm, kRequiredMissingLine);
      result = NDIS_STATUS_FAILURE;
      break;
    }
    if (isInteger(e.Type)) {
      uint32_t v = read && isInteger(uint8_t(value->ParameterType)) ? value->ParameterData.IntegerData : e.Default;
      if (e.Min || e.Max) v = std::clamp(v, e.Min, std::max(e.Min, e.Max));
      const uint8_t size = e.FieldSize ? e.FieldSize : 4;
      if (size == 1) {
        base[e.Offset] = uint8_t(v);
      } else if (size == 2) {
        const uint16_t narrow = uint16_t(v);
        std::memcpy(base + e.Offset, &narrow, 2);
      } else if (size == 4) {
        std::memcpy(base + e.Offset, &v, 4);
      } else {
        result = NDIS_STATUS_FAILURE;
        break;
      }
    } else if (isString(e.Type)) {
      static const NDIS_STRING kEmpty{};
      const NDIS_STRING* src = e.DefaultString ? e.DefaultString : &kEmpty;
      if (read && isString(uint8_t(value->ParameterType)) && value->ParameterData.StringData.Buffer)
        src = &value->ParameterData.StringData;
      RegistryString field;
      std::memcpy(&field, base + e.Offset, sizeof field);
      freeString(&field);  // a row read twice keeps the last value
      result = copyString(adapterHandle, *src, e.KeepWide != 0, &field);
      std::memcpy(base + e.Offset, &field, sizeof field);
      if (result != NDIS_STATUS_SUCCESS) break;
    } else {
      result = NDIS_STATUS_FAILURE;
      break;
    }
  }
  NdisCloseConfiguration(config);
  return result;
}

void FreeRegistryStrings(void* destination, const RegistryParamEntry* table) {
  auto* base = static_cast<uint8_t*>(destination);
  for (const RegistryParamEntry* e = table; e->Name.Length != 0; ++e) {
    if (!isString(e->Type)) continue;
    RegistryString field;
    std::memcpy(&field, base + e->Offset, sizeof field);
    freeString(&field);
    std::memcpy(base + e->Offset, &field, sizeof field);
  }
}
