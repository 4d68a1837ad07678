// Text encodings of byte strings: hexadecimal and base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvcrypto {

// Writes 2 x n upper-case hexadecimal digits, high nibble first, and a terminating NUL.
void HexEncodeUpper(const void* data, size_t n, char* out);
void HexEncodeUpper(const void* data, size_t n, char16_t* out);
// The same as a string, in upper or lower case.
std::string ToHex(const void* data, size_t n, bool upper = true);
// Reads exactly 2 x outLen hexadecimal digits (either case). False on any other text.
bool HexDecode(std::string_view text, uint8_t* out, size_t outLen);

// Base64 with line breaks: 64 characters a line, CR LF between lines and after the last
// one (an empty input gives CR LF alone). The text is not NUL-terminated.
size_t Base64LinesSize(size_t n);                              // exact characters written
size_t Base64LinesEncode(const void* data, size_t n, char* out);  // answers characters written
std::string Base64LinesEncode(const void* data, size_t n);

// Base64 decoding in two steps. Base64Scan finds the data at the start of text: alphabet
// characters with TAB, LF, CR and blanks between them, ended by the first other character
// or by len. The end is accepted after a multiple of 4 characters (at least one), or after
// 2 or 3 modulo 4 when the ending character is "="; reaching len accepts anything but 1
// modulo 4. Answers false on malformed text, else the number of alphabet characters.
bool Base64Scan(const char* text, size_t len, size_t* count);
// Bytes that `count` scanned characters decode to.
size_t Base64DecodedSize(size_t count);
// Decodes the first `count` alphabet characters of text, passing over white space; out
// must hold Base64DecodedSize(count) bytes. Answers the bytes written.
size_t Base64DecodeScanned(const char* text, size_t len, size_t count, uint8_t* out);
// Scan and decode at once. False on malformed text (out is then left empty).
bool Base64Decode(std::string_view text, std::vector<uint8_t>* out);

// Escapes base64 text for an HTML form body: "+" -> "%2B", "/" -> "%2F", "=" -> "%3D";
// everything else is copied. out must hold 3 x len characters (out may be null to ask
// the length). Answers the output length; no NUL is written.
size_t EscapeBase64ForForm(const char* text, size_t len, char* out);

}  // namespace kvcrypto
