// Shared text routines: classification of byte buffers as text and their
// conversion to UTF-8, code-page conversion, fast number texts and prefix-aware
// number scanners, 8-bit string helpers with 0-based positions, and a stream
// over one UTF-8 string.
//
// std::string holds UTF-8 (or raw 8-bit text where a helper says "ansi");
// the UTF-16 scanners work on char16_t ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_stream.h"

namespace qel {

// --- Text kinds and code pages --------------------------------------------

enum class ETextEncoding : uint8_t {
  te_binary = 0,
  te_ascii = 1,
  te_ansi = 2,
  te_utf8 = 3,
  te_utf16be = 4,
  te_utf16le = 5,
};

// Classifies the bytes; bom_length receives the length of a byte-order mark
// (3 for UTF-8, 2 for UTF-16, else 0). UTF-16 is recognised by its mark only.
ETextEncoding detect_text_encoding(const uint8_t* start, const uint8_t* end, int& bom_length);
ETextEncoding detect_text_encoding(std::string_view bytes);

// Converts text of the given kind to UTF-8. te_ansi is read in the Windows
// code page code_page. The bytes are those after any byte-order mark; binary
// or unknown kinds give an empty result.
std::string text_to_utf8(const uint8_t* bytes, size_t count, ETextEncoding kind, int code_page);

// Decodes the slice [start, start + count) of 8-bit text in a Windows code
// page (count < 0: to the end) to UTF-8. Empty when start is outside the text
// or the code page is unknown; a final NUL of the result is dropped. Bytes the
// code page does not define become U+FFFD. Code page 0 (the ANSI code page)
// is read as 1252.
std::string codepage_to_utf8(std::string_view text, int code_page, int start = 0, int count = -1);
// UTF-8 text to a Windows code page; characters it cannot hold become "?".
// Empty for an unknown code page.
std::string utf8_to_codepage(std::string_view text, int code_page);

}  // namespace qel
