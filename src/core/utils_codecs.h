// Byte-to-text codecs shared by the digests, the online layer, logs and the
// FFmpeg helpers: Base64 (standard and URL-safe), hexadecimal, ASN.1 object
// identifiers as dotted text, and URL percent-encoding.
//
// Texts are std::string holding UTF-8; "ansi" forms give the same characters
// as 8-bit text. Encoders never fail; decoders report malformed input by their
// Boolean result and keep the bytes decoded before the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Code page number that stands for UTF-8.
inline constexpr int CP_UTF8_CODEPAGE = 65001;

// --- Base64 ---------------------------------------------------------------
// (n + 2) / 3 * 4 characters for n bytes, padded with "=". url_safe writes
// "-" and "_" for the values 62 and 63 instead of "+" and "/".
std::string base64_encode(std::span<const uint8_t> bytes, bool url_safe = false);
std::string base64_encode_buffer(const void* buffer, size_t length, bool url_safe = false);
std::string base64_encode_ansi(std::span<const uint8_t> bytes, bool url_safe = false);
std::vector<uint8_t> base64_encode_bytes(std::span<const uint8_t> bytes, bool url_safe = false);
std::vector<uint8_t> base64_encode_bytes(const void* buffer, size_t length, bool url_safe = false);
// The Base64 characters (standard alphabet) of the text's bytes in the given
// code page (UTF-8 by default; other code pages go through the code-page
// conversion of utils_text).
std::vector<uint8_t> base64_encode_text(std::string_view text, int code_page = CP_UTF8_CODEPAGE);

// Decodes both alphabets and mixtures of them; TAB, LF, CR and space are
// skipped anywhere. True when decoding ended at the end of the text, at "="
// or at a NUL; false when an invalid character stopped it.
bool base64_decode(std::string_view text, std::vector<uint8_t>& bytes);
// As base64_decode, after removing leading and trailing TAB, LF, CR and space.
bool base64_decode_text(std::string_view text, std::vector<uint8_t>& bytes);
// The same on a character pointer; count below 1 reads up to the first NUL.
bool base64_decode_text(const char* text, int count, std::vector<uint8_t>& bytes);

// --- Hexadecimal ----------------------------------------------------------
std::string hex_encode(std::span<const uint8_t> bytes, bool upper_case = false);
std::string hex_encode_buffer(const void* buffer, size_t length, bool upper_case = false);
std::string hex_encode_ansi(std::span<const uint8_t> bytes, bool upper_case = false);
// Digit pairs of either case; TAB, LF, CR and space are skipped anywhere (also
// inside a pair); a single digit left at the end is dropped. True when every
// character was a digit or a blank; a text of one character is true only when
// it is a blank.
bool hex_decode(std::string_view text, std::vector<uint8_t>& bytes);

// --- ASN.1 object identifiers ---------------------------------------------
// Content bytes (without tag and length) to "1.2.840.113549"; a number cut off
// by the end of the data is left out.
std::string oid_to_text(std::span<const uint8_t> content);
// Dotted (or blank-separated) numbers to content bytes; any other character
// ends the text.
std::vector<uint8_t> text_to_oid(std::string_view text);

// --- URL encoding ---------------------------------------------------------
// Unreserved bytes (A-Z a-z 0-9 - _ .) stay, a space becomes "+", every other
// byte "%" and two lower-case hexadecimal digits.
std::vector<uint8_t> url_encode(std::string_view text);
std::string url_encode_ansi(std::string_view text);
// "+" becomes a space and "%" with two hexadecimal digits that byte; a "%" not
// followed by two hexadecimal digits is copied as it stands.
std::string url_decode(std::string_view text);
std::string url_decode_ansi(std::string_view text);

}  // namespace qel
