// Low-level operations on zero-terminated and counted 8-bit and UTF-16
// strings, each with vector variants picked once per operation on its first
// call from cpu_features(); and C-style conversions of UTF-16 text to numbers.
//
// Zero-terminated texts are `const char*` / `const char16_t*` and a null
// pointer counts as an empty text unless an operation says otherwise. Counted
// strings are string views (a default view is empty). Case rules only ever
// touch the ASCII letters a..z and A..Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// Number of units before the terminator (0 for null).
size_t ansi_strlen(const char* text);
size_t wide_strlen(const char16_t* text);

// First occurrence of `pattern` in `text`, or nullptr; an empty pattern gives `text`.
const char* ansi_strstr(const char* text, const char* pattern);
const char* ansi_stristr(const char* text, const char* pattern);  // a..z equal to A..Z

// 0-based index of the first byte equal to `c` at or after `start`; -1 when
// there is none or `start` is outside the string.
ptrdiff_t ansi_char_index(char c, std::string_view s, ptrdiff_t start);

// 0 when equal, else the first differing unit of `a` minus that of `b`
// (units unsigned). The case-insensitive forms compare a..z as A..Z.
int ansi_strcmp(const char* a, const char* b);
int wide_strcmp(const char16_t* a, const char16_t* b);
int ansi_stricmp(const char* a, const char* b);
int wide_stricmp(const char16_t* a, const char16_t* b);

// Compares `count` units; 0 also for count 0 or the same buffer. A null buffer
// reads as zero units.
int wide_memcmp(const char16_t* a, const char16_t* b, size_t count);

// Copy `source` with its terminator into `dest`, changing only the ASCII
// letters. `dest` must hold the text and its terminator; it may be `source`.
void ansi_upper_copy(const char* source, char* dest);
void wide_upper_copy(const char16_t* source, char16_t* dest);
void ansi_lower_copy(const char* source, char* dest);

// A copy of `s` with A..Z lowered.
std::string ansi_lowercase(std::string_view s);

// 1-based position of the first occurrence of `pattern` in `s` starting at or
// after the 1-based `start`; 0 when absent, when either is empty, when start
// is below 1 or beyond the last position where the pattern fits.
ptrdiff_t ansi_pos_ex(std::string_view pattern, std::string_view s, ptrdiff_t start = 1);
ptrdiff_t ansi_pos_ex_ci(std::string_view pattern, std::string_view s, ptrdiff_t start = 1);
ptrdiff_t wide_pos_ex_ci(std::u16string_view pattern, std::u16string_view s, ptrdiff_t start = 1);

// True when `text` begins with `prefix` (always for an empty prefix); false
// when either is null.
bool ansi_starts_with(const char* text, const char* prefix);
bool ansi_starts_with_ci(const char* text, const char* prefix);
bool wide_starts_with_ci(const char16_t* text, const char16_t* prefix);

// C-style conversions. White space and one sign are skipped; base 0 or 16
// takes a "0x", "0X" or "$" prefix; base 0 takes a leading "0" as octal. A
// value beyond the type saturates to its limit. `end` (optional) receives the
// unit after the number; when no digit was found it receives `text`. A null
// text gives 0 and leaves `end` alone.
int32_t wide_strtol(const char16_t* text, const char16_t** end, int base);
int64_t wide_strtoll(const char16_t* text, const char16_t** end, int base);
double wide_strtod(const char16_t* text, const char16_t** end);

// ---------------------------------------------------------------------------
// Variants. Each dispatched operation has a plain variant and vector variants
// for some of these instruction-set levels; the first call picks the most
// preferred one that cpu_features() allows (sanitizer builds always take the
// plain one, because the vector variants read whole blocks past terminators).
// The accessors below hand out a given variant (nullptr when the operation has
// none of that kind) so tests and benchmarks can run each one. Variants expect
// non-null zero-terminated texts; the entry points above map null to "".

enum class TStrVariant : uint8_t { plain, sse2, sse41, sse42, avx2 };

const char* str_variant_name(TStrVariant kind);
// True when this processor can run variants of that kind.
bool str_variant_supported(TStrVariant kind);

using ansi_strlen_fn = size_t (*)(const char*);
using wide_strlen_fn = size_t (*)(const char16_t*);
using ansi_strstr_fn = const char* (*)(const char*, const char*);
using ansi_char_index_fn = ptrdiff_t (*)(char, std::string_view, ptrdiff_t);
using ansi_strcmp_fn = int (*)(const char*, const char*);
using wide_strcmp_fn = int (*)(const char16_t*, const char16_t*);
using ansi_copy_fn = void (*)(const char*, char*);
using wide_copy_fn = void (*)(const char16_t*, char16_t*);
using ansi_pos_ex_fn = ptrdiff_t (*)(std::string_view, std::string_view, ptrdiff_t);
using wide_pos_ex_fn = ptrdiff_t (*)(std::u16string_view, std::u16string_view, ptrdiff_t);
using ansi_starts_with_fn = bool (*)(const char*, const char*);
using wide_starts_with_fn = bool (*)(const char16_t*, const char16_t*);

ansi_strlen_fn ansi_strlen_variant(TStrVariant kind);
wide_strlen_fn wide_strlen_variant(TStrVariant kind);
ansi_strstr_fn ansi_strstr_variant(TStrVariant kind);
ansi_strstr_fn ansi_stristr_variant(TStrVariant kind);
ansi_char_index_fn ansi_char_index_variant(TStrVariant kind);
ansi_strcmp_fn ansi_strcmp_variant(TStrVariant kind);
wide_strcmp_fn wide_strcmp_variant(TStrVariant kind);
ansi_strcmp_fn ansi_stricmp_variant(TStrVariant kind);
wide_strcmp_fn wide_stricmp_variant(TStrVariant kind);
ansi_copy_fn ansi_upper_copy_variant(TStrVariant kind);
wide_copy_fn wide_upper_copy_variant(TStrVariant kind);
ansi_copy_fn ansi_lower_copy_variant(TStrVariant kind);
ansi_pos_ex_fn ansi_pos_ex_variant(TStrVariant kind);
ansi_pos_ex_fn ansi_pos_ex_ci_variant(TStrVariant kind);
wide_pos_ex_fn wide_pos_ex_ci_variant(TStrVariant kind);
ansi_starts_with_fn ansi_starts_with_variant(TStrVariant kind);
ansi_starts_with_fn ansi_starts_with_ci_variant(TStrVariant kind);
wide_starts_with_fn wide_starts_with_ci_variant(TStrVariant kind);

}  // namespace qel
