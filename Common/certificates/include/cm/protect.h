// Record protection primitives of the certificate library, shared with the core service
// and the PAC store: in-place AES-128 protection of fixed-size records under the suite's
// record key, the record CRC-32 at offset 8, hexadecimal text, base64 with line breaks and
// the escaping of base64 for an HTML form.
//
// Every deliverable that reads or writes protected records uses these same routines and
// the same key, so a record written by one is read by another.
#pragma once

#include "plat/types.h"

// Marker field values of a protected record (the field sits at offset 12 of the records
// that carry it): the protected part is encrypted / plain.
inline constexpr DWORD UCS_PROTECTED_MARKER = 0xC55C3AA3;
inline constexpr DWORD UCS_PLAIN_MARKER = 0x96696996;

// Where a record checked with SetRecordCrc/CheckRecordCrc keeps its CRC (little-endian
// u32), and where records that carry a marker keep it.
inline constexpr DWORD CM_RECORD_CRC_OFFSET = 8;
inline constexpr DWORD CM_RECORD_MARKER_OFFSET = 12;

// Protection works in AES blocks of this size.
inline constexpr DWORD CM_PROTECT_BLOCK = 16;

// The device setting that holds the record protection key (32 hexadecimal digits) and its
// default. Records already stored under the key are readable only with it.
inline constexpr char CM_RECORD_KEY_SETTING[] = "RecordProtectionKey";
inline constexpr char CM_RECORD_KEY_DEFAULT[] = "5d3f80c41e27b96a0f4c8d2e73a1b659";

// Reads the record key from the device setting into key. FALSE (key cleared) when the
// setting is not exactly 32 hexadecimal digits. Every program that reads or writes
// protected records takes the key through here. The caller clears key after use.
BOOL LoadRecordProtectionKey(BYTE key[16]);

// Encrypts length bytes of buffer in place with AES-128 in ECB mode under the record key,
// in ceil(length / 16) whole blocks: when length is not a multiple of 16 the last block
// reaches past it, so the buffer must hold RoundUpToBlock(length) bytes. A length of 0 or
// less changes nothing. Answers 0; ERROR_INVALID_PARAMETER for a null buffer, and
// ERROR_INVALID_DATA when the key setting is not 32 hexadecimal digits (the buffer is then
// left as it was). The error is also the thread's last error.
DWORD ProtectRecord(void* buffer, int length);

// The inverse of ProtectRecord over the same span (same start, same length).
DWORD UnprotectRecord(void* buffer, int length);

// length rounded up to the next multiple of 16 (a multiple of 16 stays as it is).
DWORD RoundUpToBlock(DWORD length);

// The CRC-32 of IEEE 802.3 (reflected 0xEDB88320, initial 0xFFFFFFFF, final complement).
DWORD Crc32(const void* bytes, DWORD length);

// Sets the CRC field at offset 8 to 0, computes the CRC-32 of the first length bytes of
// the record and stores it there; answers it. The record must hold at least 12 bytes even
// when length is smaller.
DWORD SetRecordCrc(void* record, DWORD length);

// Takes the CRC field at offset 8, sets it to 0 and answers TRUE when it equals the CRC-32
// of the first length bytes. The field stays 0 whatever the outcome.
BOOL CheckRecordCrc(void* record, DWORD length);

// Writes 2 x count upper-case hexadecimal digits, high nibble first, and a NUL: text must
// hold 2 x count + 1 characters.
void BytesToHex(DWORD count, const BYTE* bytes, char* text);
void BytesToHexW(DWORD count, const BYTE* bytes, WCHAR* text);

// Base64 of length bytes in lines of 64 characters, CR LF between lines and after the last
// (an empty input gives CR LF alone); the text is not NUL-terminated.
// With text null: *size := the number of characters the text takes. With a text buffer:
// *size holds its capacity in characters on entry; the text is written and *size := its
// length. Answers 0; ERROR_INSUFFICIENT_BUFFER (with *size := the size needed, nothing
// written) when the capacity is too small; ERROR_INVALID_PARAMETER for a null size or
// null bytes with a non-zero length.
DWORD Base64Encode(const BYTE* bytes, DWORD length, char* text, DWORD* size);

// Decodes the base64 data at the start of text (up to length characters): alphabet
// characters with TAB, LF, CR and blanks between them, ended by the first other
// character (accepted after a whole number of groups, or after a short group when it is
// "=") or by length (accepted unless one character of a group is left over).
// With bytes null: *size := 3 x ceil(count / 4), an upper bound of the decoded size. With
// a byte buffer: *size holds its capacity on entry; the data is decoded and *size := the
// bytes written. Answers 0; ERROR_INVALID_DATA (13) on malformed text (*size := 0);
// ERROR_INSUFFICIENT_BUFFER (with *size := the bytes needed, nothing written);
// ERROR_INVALID_PARAMETER for a null size or text.
DWORD Base64Decode(const char* text, DWORD length, BYTE* bytes, DWORD* size);

// Copies length characters of base64 text to out, writing "+" as "%2B", "/" as "%2F" and
// "=" as "%3D"; every other character (CR and LF included) is copied as it is. out must
// hold 3 x length characters; with out null only the length is computed. Answers the
// output length; no NUL is written.
DWORD EscapeBase64ForForm(const char* text, DWORD length, char* out);
