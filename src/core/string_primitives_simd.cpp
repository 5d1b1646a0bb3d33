// SSE2, SSE4.2 and AVX2 variants of the string primitives. Each level is a
// namespace whose functions are compiled for that level only; the dispatcher
// in string_primitives.cpp calls them only when cpu_features() allows.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/string_primitives_variants.h"

namespace qel {

// ---------------------------------------------------------------------------
// SSE2 (part of every x86-64 processor, so no target attribute is needed).
namespace str_sse2 {
namespace {

struct V {
  using R = __m128i;
  static constexpr size_t kBytes = 16;
  static R loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  static R loada(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
  static void storeu(void* p, R v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
  static R zero() { return _mm_setzero_si128(); }
  static uint32_t movemask(R v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
  static R bit_and(R a, R b) { return _mm_and_si128(a, b); }
  static R bit_or(R a, R b) { return _mm_or_si128(a, b); }
  template <typename T>
  static R set1(T c) {
    if constexpr (sizeof(T) == 1) return _mm_set1_epi8(static_cast<char>(c));
    else return _mm_set1_epi16(static_cast<short>(c));
  }
  template <typename T>
  static R eq(R a, R b) {
    if constexpr (sizeof(T) == 1) return _mm_cmpeq_epi8(a, b);
    else return _mm_cmpeq_epi16(a, b);
  }
  template <typename T>
  static R gt(R a, R b) {
    if constexpr (sizeof(T) == 1) return _mm_cmpgt_epi8(a, b);
    else return _mm_cmpgt_epi16(a, b);
  }
  template <typename T>
  static R add(R a, R b) {
    if constexpr (sizeof(T) == 1) return _mm_add_epi8(a, b);
    else return _mm_add_epi16(a, b);
  }
  template <typename T>
  static R sub(R a, R b) {
    if constexpr (sizeof(T) == 1) return _mm_sub_epi8(a, b);
    else return _mm_sub_epi16(a, b);
  }
};

#include "core/string_primitives_simd.inc"

}  // namespace

size_t ansi_strlen(const char* text) { return text_length(text); }
size_t wide_strlen(const char16_t* text) { return text_length(text); }
const char* ansi_strstr(const char* text, const char* pattern) { return find_text<false>(text, pattern); }
const char* ansi_stristr(const char* text, const char* pattern) { return find_text<true>(text, pattern); }
ptrdiff_t ansi_char_index(char c, std::string_view s, ptrdiff_t start) { return char_index(c, s, start); }
void ansi_upper_copy(const char* source, char* dest) { convert_copy<char, true>(source, dest); }
void wide_upper_copy(const char16_t* source, char16_t* dest) { convert_copy<char16_t, true>(source, dest); }
void ansi_lower_copy(const char* source, char* dest) { convert_copy<char, false>(source, dest); }
ptrdiff_t ansi_pos_ex(std::string_view pattern, std::string_view s, ptrdiff_t start) {
  return pos_ex<false>(pattern, s, start);
}
ptrdiff_t ansi_pos_ex_ci(std::string_view pattern, std::string_view s, ptrdiff_t start) {
  return pos_ex<true>(pattern, s, start);
}
ptrdiff_t wide_pos_ex_ci(std::u16string_view pattern, std::u16string_view s, ptrdiff_t start) {
  return pos_ex<true>(pattern, s, start);
}

}  // namespace str_sse2

// ---------------------------------------------------------------------------
// SSE4.2: the string-compare instructions find the first differing unit (or
// the end of either text) of a 16-byte block in one step.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.2")
#endif
namespace str_sse42 {
namespace {

template <typename T>
constexpr int kUnitOps = sizeof(T) == 1 ? _SIDD_UBYTE_OPS : _SIDD_UWORD_OPS;

template <typename T, bool CaseInsensitive>
inline int compare_texts(const T* a, const T* b) {
  constexpr int mode = kUnitOps<T> | _SIDD_CMP_EQUAL_EACH | _SIDD_NEGATIVE_POLARITY | _SIDD_LEAST_SIGNIFICANT;
  constexpr size_t kUnits = 16 / sizeof(T);
  for (;; a += kUnits, b += kUnits) {
    __m128i va = str_sse2::load_text(a);
    __m128i vb = str_sse2::load_text(b);
    if (CaseInsensitive) {
      va = str_sse2::to_upper<T>(va);
      vb = str_sse2::to_upper<T>(vb);
    }
    // Carry: a unit differs, or exactly one text has ended there.
    if (_mm_cmpistrc(va, vb, mode)) {
      const int i = _mm_cmpistri(va, vb, mode);
      if (CaseInsensitive) return static_cast<int>(ascii_upper(a[i])) - static_cast<int>(ascii_upper(b[i]));
      using U = std::make_unsigned_t<T>;
      return static_cast<int>(static_cast<U>(a[i])) - static_cast<int>(static_cast<U>(b[i]));
    }
    // No difference and a terminator: both ended at the same unit.
    if (_mm_cmpistrz(va, vb, mode)) return 0;
  }
}

template <typename T, bool CaseInsensitive>
inline bool starts_with_text(const T* text, const T* prefix) {
  // Equal-ordered search with the prefix block as needle: index 0 means the
  // block matches at the start of the text block (a needle unit past the end
  // of the text does not match).
  constexpr int mode = kUnitOps<T> | _SIDD_CMP_EQUAL_ORDERED | _SIDD_LEAST_SIGNIFICANT;
  constexpr size_t kUnits = 16 / sizeof(T);
  for (;; text += kUnits, prefix += kUnits) {
    __m128i vp = str_sse2::load_text(prefix);
    __m128i vt = str_sse2::load_text(text);
    if (CaseInsensitive) {
      vp = str_sse2::to_upper<T>(vp);
      vt = str_sse2::to_upper<T>(vt);
    }
    if (_mm_cmpistri(vp, vt, mode) != 0) return false;
    if (_mm_cmpistrs(vp, vt, mode)) return true;  // the prefix ends in this block
  }
}

}  // namespace

int ansi_strcmp(const char* a, const char* b) { return compare_texts<char, false>(a, b); }
int wide_strcmp(const char16_t* a, const char16_t* b) { return compare_texts<char16_t, false>(a, b); }
int ansi_stricmp(const char* a, const char* b) { return compare_texts<char, true>(a, b); }
int wide_stricmp(const char16_t* a, const char16_t* b) { return compare_texts<char16_t, true>(a, b); }
bool ansi_starts_with(const char* text, const char* prefix) { return starts_with_text<char, false>(text, prefix); }
bool ansi_starts_with_ci(const char* text, const char* prefix) {
  return starts_with_text<char, true>(text, prefix);
}
bool wide_starts_with_ci(const char16_t* text, const char16_t* prefix) {
  return starts_with_text<char16_t, true>(text, prefix);
}

}  // namespace str_sse42
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// ---------------------------------------------------------------------------
// AVX2: 32-byte blocks.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace str_avx2 {
namespace {

struct V {
  using R = __m256i;
  static constexpr size_t kBytes = 32;
  static R loadu(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  static R loada(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }
  static void storeu(void* p, R v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  static R zero() { return _mm256_setzero_si256(); }
  static uint32_t movemask(R v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
  static R bit_and(R a, R b) { return _mm256_and_si256(a, b); }
  static R bit_or(R a, R b) { return _mm256_or_si256(a, b); }
  template <typename T>
  static R set1(T c) {
    if constexpr (sizeof(T) == 1) return _mm256_set1_epi8(static_cast<char>(c));
    else return _mm256_set1_epi16(static_cast<short>(c));
  }
  template <typename T>
  static R eq(R a, R b) {
    if constexpr (sizeof(T) == 1) return _mm256_cmpeq_epi8(a, b);
    else return _mm256_cmpeq_epi16(a, b);
  }
  template <typename T>
  static R gt(R a, R b) {
    if constexpr (sizeof(T) == 1) return _mm256_cmpgt_epi8(a, b);
    else return _mm256_cmpgt_epi16(a, b);
  }
  template <typename T>
  static R add(R a, R b) {
    if constexpr (sizeof(T) == 1) return _mm256_add_epi8(a, b);
    else return _mm256_add_epi16(a, b);
  }
  template <typename T>
  static R sub(R a, R b) {
    if constexpr (sizeof(T) == 1) return _mm256_sub_epi8(a, b);
    else return _mm256_sub_epi16(a, b);
  }
};

#include "core/string_primitives_simd.inc"

}  // namespace

size_t ansi_strlen(const char* text) { return text_length(text); }
size_t wide_strlen(const char16_t* text) { return text_length(text); }
ptrdiff_t ansi_pos_ex(std::string_view pattern, std::string_view s, ptrdiff_t start) {
  return pos_ex<false>(pattern, s, start);
}
ptrdiff_t ansi_pos_ex_ci(std::string_view pattern, std::string_view s, ptrdiff_t start) {
  return pos_ex<true>(pattern, s, start);
}
ptrdiff_t wide_pos_ex_ci(std::u16string_view pattern, std::u16string_view s, ptrdiff_t start) {
  return pos_ex<true>(pattern, s, start);
}

}  // namespace str_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace qel
