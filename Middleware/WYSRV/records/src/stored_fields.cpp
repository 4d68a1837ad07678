// The field-map engine of the stored-record readers and writer.
#include "stored_fields.h"

#include <cstring>

#include "kvcrypto/wipe.h"
#include "le_bytes.h"
#include "plat/byteorder.h"
#include "wys/scrambler.h"

namespace wys::detail {
namespace {

// A scrambled field copied out of the stored bytes with a terminator, so that a field
// without one is seen as too long rather than read past.
void LoadScrambled(const BYTE* src, size_t srcBytes, WCHAR (&text)[WYS_SCRAMBLED_FIELD_LEN + 1]) {
  size_t units = srcBytes / 2;
  // Units beyond the limit are dropped, which leaves room in the array for the terminator.
  if (units > WYS_SCRAMBLED_FIELD_LEN) units = WYS_SCRAMBLED_FIELD_LEN;
  for (size_t i = 0; i < units; ++i) text[i] = WCHAR(plat::LoadLe16(src + 2 * i));
  text[units] = 0;
}

}  // namespace

// Offsets are not checked here; the tables must have passed FieldsAreSound. Fields that a map does
// not name keep what dest already held, and the readers rely on that for values they derive later.
void ConvertFields(const BYTE* plain, std::span<const FieldMap> fields, BYTE* dest) {
  for (const FieldMap& f : fields) {
    BYTE* d = dest + f.dest;
    const BYTE* s = plain + f.src;
    switch (f.kind) {
      case FieldSource::kWords:
        for (size_t i = 0; i < f.srcBytes; i += 4) {
          DWORD v = plat::LoadLe32(s + i);
          // Copying by bytes stores the word in host order without needing an aligned destination.
          std::memcpy(d + i, &v, 4);
        }
        break;
      case FieldSource::kText:
        LoadTextField(s, f.srcBytes, reinterpret_cast<WCHAR*>(d), f.destBytes / 2);
        break;
      case FieldSource::kScrambledText:
      case FieldSource::kScrambledHex: {
        WCHAR text[WYS_SCRAMBLED_FIELD_LEN + 1];
        LoadScrambled(s, f.srcBytes, text);
        // The results of the unscramble calls are not looked at, so the field is cleared first and
        // whatever they leave unwritten reads as zero.
        std::memset(d, 0, f.destBytes);
        WCHAR* out = reinterpret_cast<WCHAR*>(d);
        if (f.kind == FieldSource::kScrambledText)
          UnscrambleText(text, out, f.destBytes / 2);
        else
          UnscrambleHexText(text, out, f.destBytes / 2);
        kvcrypto::SecureWipe(text, sizeof text);
        break;
      }
      case FieldSource::kZero:
        std::memset(d, 0, f.destBytes);
        break;
      case FieldSource::kConst: {
        // For this kind `src` is the value itself, not an offset, so a constant has to fit in 16
        // bits.
        DWORD v = f.src;
        std::memcpy(d, &v, 4);
        break;
      }
    }
  }
}

// The map is used backwards: f.dest is where to read in the current record and f.src where to
// write in the stored one. Bytes outside the map are not touched, so the caller passes a
// zero-filled buffer.
void WriteFields(const BYTE* src, std::span<const FieldMap> fields, BYTE* plain) {
  for (const FieldMap& f : fields) {
    const BYTE* s = src + f.dest;
    BYTE* d = plain + f.src;
    switch (f.kind) {
      case FieldSource::kWords:
        for (size_t i = 0; i < f.srcBytes; i += 4) {
          DWORD v;
          std::memcpy(&v, s + i, 4);
          plat::StoreLe32(d + i, v);
        }
        break;
      case FieldSource::kText:
        StoreTextField(d, reinterpret_cast<const WCHAR*>(s), f.srcBytes / 2);
        break;
      default:
        break;  // the current version carries every field plainly
    }
  }
}

}  // namespace wys::detail
