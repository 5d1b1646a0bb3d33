// The vector variants behind the dispatched string primitives (internal to
// string_primitives.cpp and its tests of each variant).
#pragma once

#include "core/string_primitives.h"

#include <type_traits>

namespace qel {

// SSE2 (also serves the SSE4.1 and SSE4.2 slots of operations whose SSE4.x
// form would gain nothing over it).
namespace str_sse2 {
size_t ansi_strlen(const char* text);
size_t wide_strlen(const char16_t* text);
const char* ansi_strstr(const char* text, const char* pattern);
const char* ansi_stristr(const char* text, const char* pattern);
ptrdiff_t ansi_char_index(char c, std::string_view s, ptrdiff_t start);
void ansi_upper_copy(const char* source, char* dest);
void wide_upper_copy(const char16_t* source, char16_t* dest);
void ansi_lower_copy(const char* source, char* dest);
ptrdiff_t ansi_pos_ex(std::string_view pattern, std::string_view s, ptrdiff_t start);
ptrdiff_t ansi_pos_ex_ci(std::string_view pattern, std::string_view s, ptrdiff_t start);
ptrdiff_t wide_pos_ex_ci(std::u16string_view pattern, std::u16string_view s, ptrdiff_t start);
}  // namespace str_sse2

// SSE4.2 string instructions.
namespace str_sse42 {
int ansi_strcmp(const char* a, const char* b);
int wide_strcmp(const char16_t* a, const char16_t* b);
int ansi_stricmp(const char* a, const char* b);
int wide_stricmp(const char16_t* a, const char16_t* b);
bool ansi_starts_with(const char* text, const char* prefix);
bool ansi_starts_with_ci(const char* text, const char* prefix);
bool wide_starts_with_ci(const char16_t* text, const char16_t* prefix);
}  // namespace str_sse42

namespace str_avx2 {
size_t ansi_strlen(const char* text);
size_t wide_strlen(const char16_t* text);
ptrdiff_t ansi_pos_ex(std::string_view pattern, std::string_view s, ptrdiff_t start);
ptrdiff_t ansi_pos_ex_ci(std::string_view pattern, std::string_view s, ptrdiff_t start);
ptrdiff_t wide_pos_ex_ci(std::u16string_view pattern, std::u16string_view s, ptrdiff_t start);
}  // namespace str_avx2

}  // namespace qel

namespace qel {

// The 0-based index where a counted search may begin, or -1 when the pattern
// cannot occur at or after the 1-based `start`.
inline ptrdiff_t pos_ex_first_index(size_t pattern_size, size_t size, ptrdiff_t start) {
  if (pattern_size == 0 || size == 0 || start < 1 || pattern_size > size) return -1;
  if (static_cast<size_t>(start) > size - pattern_size + 1) return -1;
  return start - 1;
}

// Whether ansi_char_index may look at all.
inline bool char_index_start_valid(std::string_view s, ptrdiff_t start) {
  return start >= 0 && static_cast<size_t>(start) < s.size();
}

template <typename T>
inline uint32_t ascii_upper(T c) {
  const uint32_t u = static_cast<std::make_unsigned_t<T>>(c);
  return (u >= 'a' && u <= 'z') ? u - 0x20 : u;
}

template <typename T>
inline uint32_t ascii_lower(T c) {
  const uint32_t u = static_cast<std::make_unsigned_t<T>>(c);
  return (u >= 'A' && u <= 'Z') ? u + 0x20 : u;
}

}  // namespace qel
