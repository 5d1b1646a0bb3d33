// The one conversion between the UTF-8 strings the system holds and UTF-16
// code units, for rules and formats that count or store UTF-16.
//
// The conversion is lossless for byte strings that are not valid UTF-8 (file
// names on Linux may be any bytes): each byte of an invalid sequence becomes
// the lone surrogate U+DC80 + (byte - 0x80) in UTF-16, and such a surrogate
// turns back into that byte. Other lone surrogates become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace qel {

std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);
// utf8_to_utf16's code units as little-endian bytes, two a unit: the form of
// UTF-16 files and records.
std::string utf8_to_utf16le(std::string_view utf8);

// Number of UTF-16 code units that utf8_to_utf16 would produce.
size_t utf16_length(std::string_view utf8);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// Formats that store one byte per character (BD files, old 8-bit records):
// reading widens each byte to the character of that code (U+0000..U+00FF);
// writing keeps the low 8 bits of each UTF-16 code unit. Latin-1 texts make
// the round trip; a byte that was not valid UTF-8 comes back as itself.
std::string chars_from_bytes(std::string_view bytes);
std::string low_bytes_of_chars(std::string_view text);

}  // namespace qel
