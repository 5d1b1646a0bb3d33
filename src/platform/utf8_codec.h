// One UTF-8 encoder and decoder for every library: the settings store (the
// lowest user) and core's text conversions share it, so "well-formed" means the
// same thing everywhere (no overlongs, no surrogates, nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

// Decodes the well-formed sequence at text[i] into `out`; returns its length,
// 0 when the bytes there start none (then `out` is left alone).
size_t utf8_decode_one(std::string_view text, size_t i, char32_t& out);

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF
// become U+FFFD.
void utf8_append(std::string& out, char32_t cp);

}  // namespace qel
