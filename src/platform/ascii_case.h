// ASCII case rules for names that match without regard to case (settings keys,
// locale names, switches, log kinds, property and record-field names): only A-Z
// and a-z fold onto each other; every other byte, UTF-8 included, stays as it
// is, whatever the C library's locale. Kept here, in the lowest folder, so that
// every library uses the same rule; core's ansi_compare_text orders texts by it.
#pragma once

#include <string_view>

namespace qel {

constexpr char ascii_to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal but for the case of ASCII letters.
constexpr bool ascii_equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_to_lower(a[i]) != ascii_to_lower(b[i])) return false;
  return true;
}

constexpr bool ascii_starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_equal_ci(text.substr(0, prefix.size()), prefix);
}

}  // namespace qel
