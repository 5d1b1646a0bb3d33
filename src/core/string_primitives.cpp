#include "core/string_primitives.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <type_traits>

#include "core/cpu_info.h"
#include "core/string_primitives_variants.h"

namespace qel {

// ---------------------------------------------------------------------------
// Plain variants: the reference every vector variant must agree with, and
// what sanitizer builds run.
namespace str_plain {
namespace {

template <typename T>
size_t text_length(const T* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

template <typename T>
uint32_t unit(T c) {
  return static_cast<std::make_unsigned_t<T>>(c);
}

template <bool CaseInsensitive, typename T>
uint32_t fold(T c) {
  return CaseInsensitive ? ascii_upper(c) : unit(c);
}

template <bool CaseInsensitive>
const char* find_text(const char* text, const char* pattern) {
  for (const char* start = text;; ++start) {
    const char* t = start;
    const char* p = pattern;
    while (*p != 0 && fold<CaseInsensitive>(*t) == fold<CaseInsensitive>(*p)) {
      ++t;
      ++p;
    }
    if (*p == 0) return start;
    if (*start == 0) return nullptr;
  }
}

template <bool CaseInsensitive, typename T>
int compare_texts(const T* a, const T* b) {
  for (;; ++a, ++b) {
    const uint32_t x = fold<CaseInsensitive>(*a);
    const uint32_t y = fold<CaseInsensitive>(*b);
    if (x != y || x == 0) return static_cast<int>(x) - static_cast<int>(y);
  }
}

template <bool CaseInsensitive, typename T>
bool starts_with_text(const T* text, const T* prefix) {
  for (; *prefix != 0; ++text, ++prefix) {
    if (fold<CaseInsensitive>(*text) != fold<CaseInsensitive>(*prefix)) return false;
  }
  return true;
}

template <typename T, bool Upper>
void convert_copy(const T* source, T* dest) {
  for (;; ++source, ++dest) {
    const T c = *source;
    *dest = static_cast<T>(Upper ? ascii_upper(c) : ascii_lower(c));
    if (c == 0) return;
  }
}

template <bool CaseInsensitive, typename T>
ptrdiff_t pos_ex(std::basic_string_view<T> pattern, std::basic_string_view<T> s, ptrdiff_t start) {
  const ptrdiff_t from = pos_ex_first_index(pattern.size(), s.size(), start);
  if (from < 0) return 0;
  const size_t m = pattern.size();
  for (size_t i = static_cast<size_t>(from); i + m <= s.size(); ++i) {
    size_t k = 0;
    while (k < m && fold<CaseInsensitive>(s[i + k]) == fold<CaseInsensitive>(pattern[k])) ++k;
    if (k == m) return static_cast<ptrdiff_t>(i + 1);
  }
  return 0;
}

}  // namespace

size_t ansi_strlen(const char* text) { return text_length(text); }
size_t wide_strlen(const char16_t* text) { return text_length(text); }
const char* ansi_strstr(const char* text, const char* pattern) { return find_text<false>(text, pattern); }
const char* ansi_stristr(const char* text, const char* pattern) { return find_text<true>(text, pattern); }
ptrdiff_t ansi_char_index(char c, std::string_view s, ptrdiff_t start) {
  if (!char_index_start_valid(s, start)) return -1;
  for (size_t i = static_cast<size_t>(start); i < s.size(); ++i) {
    if (s[i] == c) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}
int ansi_strcmp(const char* a, const char* b) { return compare_texts<false>(a, b); }
int wide_strcmp(const char16_t* a, const char16_t* b) { return compare_texts<false>(a, b); }
int ansi_stricmp(const char* a, const char* b) { return compare_texts<true>(a, b); }
int wide_stricmp(const char16_t* a, const char16_t* b) { return compare_texts<true>(a, b); }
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
bool ansi_starts_with(const char* text, const char* prefix) { return starts_with_text<false>(text, prefix); }
bool ansi_starts_with_ci(const char* text, const char* prefix) { return starts_with_text<true>(text, prefix); }
bool wide_starts_with_ci(const char16_t* text, const char16_t* prefix) {
  return starts_with_text<true>(text, prefix);
}

}  // namespace str_plain

// ---------------------------------------------------------------------------
// Dispatch: one function pointer per operation. It starts at the operation's
// resolver, which picks the variant on the first call, stores it (every
// racing thread stores the same pointer) and runs it.

namespace {

uint64_t variant_feature_bit(TStrVariant kind) {
  switch (kind) {
    case TStrVariant::plain: return 0;
    case TStrVariant::sse2: return cf_sse2;
    case TStrVariant::sse41: return cf_sse41;
    case TStrVariant::sse42: return cf_sse42;
    case TStrVariant::avx2: return cf_avx2;
  }
  return 0;
}

template <typename Fn>
struct TVariant {
  TStrVariant kind;
  Fn fn;
};

// The table lists an operation's variants most preferred first, plain last.
template <typename Fn, size_t N>
Fn pick_variant(const TVariant<Fn> (&table)[N]) {
#ifndef QEL_SANITIZER_BUILD
  const uint64_t features = cpu_features();
  for (const TVariant<Fn>& v : table) {
    const uint64_t needed = variant_feature_bit(v.kind);
    if ((features & needed) == needed) return v.fn;
  }
#endif
  return table[N - 1].fn;
}

template <typename Fn, size_t N>
Fn find_variant(const TVariant<Fn> (&table)[N], TStrVariant kind) {
  for (const TVariant<Fn>& v : table) {
    if (v.kind == kind) return v.fn;
  }
  return nullptr;
}

template <typename Fn>
struct TDispatch;

template <typename R, typename... A>
struct TDispatch<R (*)(A...)> {
  using Fn = R (*)(A...);
  template <const auto& kTable, std::atomic<Fn>& slot>
  static R resolve(A... args) {
    const Fn chosen = pick_variant(kTable);
    slot.store(chosen, std::memory_order_relaxed);
    return chosen(args...);
  }
};

#define QEL_DISPATCHED(name, fn_type, ...)                \
  constexpr TVariant<fn_type> name##_table[] = {__VA_ARGS__}; \
  std::atomic<fn_type> name##_slot{&TDispatch<fn_type>::resolve<name##_table, name##_slot>};

#define QEL_V(kind, ns, name) TVariant<decltype(&str_plain::name)>{TStrVariant::kind, &ns::name}

QEL_DISPATCHED(ansi_strlen, ansi_strlen_fn, QEL_V(avx2, str_avx2, ansi_strlen), QEL_V(sse2, str_sse2, ansi_strlen),
               QEL_V(plain, str_plain, ansi_strlen))
QEL_DISPATCHED(wide_strlen, wide_strlen_fn, QEL_V(avx2, str_avx2, wide_strlen), QEL_V(sse2, str_sse2, wide_strlen),
               QEL_V(plain, str_plain, wide_strlen))
QEL_DISPATCHED(ansi_strstr, ansi_strstr_fn, QEL_V(sse2, str_sse2, ansi_strstr), QEL_V(plain, str_plain, ansi_strstr))
QEL_DISPATCHED(ansi_stristr, ansi_strstr_fn, QEL_V(sse2, str_sse2, ansi_stristr),
               QEL_V(plain, str_plain, ansi_stristr))
QEL_DISPATCHED(ansi_char_index, ansi_char_index_fn, QEL_V(sse2, str_sse2, ansi_char_index),
               QEL_V(plain, str_plain, ansi_char_index))
QEL_DISPATCHED(ansi_strcmp, ansi_strcmp_fn, QEL_V(sse42, str_sse42, ansi_strcmp),
               QEL_V(plain, str_plain, ansi_strcmp))
QEL_DISPATCHED(wide_strcmp, wide_strcmp_fn, QEL_V(sse42, str_sse42, wide_strcmp),
               QEL_V(plain, str_plain, wide_strcmp))
QEL_DISPATCHED(ansi_stricmp, ansi_strcmp_fn, QEL_V(sse42, str_sse42, ansi_stricmp),
               QEL_V(plain, str_plain, ansi_stricmp))
QEL_DISPATCHED(wide_stricmp, wide_strcmp_fn, QEL_V(sse42, str_sse42, wide_stricmp),
               QEL_V(plain, str_plain, wide_stricmp))
QEL_DISPATCHED(ansi_upper_copy, ansi_copy_fn, QEL_V(sse2, str_sse2, ansi_upper_copy),
               QEL_V(plain, str_plain, ansi_upper_copy))
QEL_DISPATCHED(wide_upper_copy, wide_copy_fn, QEL_V(sse2, str_sse2, wide_upper_copy),
               QEL_V(plain, str_plain, wide_upper_copy))
QEL_DISPATCHED(ansi_lower_copy, ansi_copy_fn, QEL_V(sse2, str_sse2, ansi_lower_copy),
               QEL_V(plain, str_plain, ansi_lower_copy))
QEL_DISPATCHED(ansi_pos_ex, ansi_pos_ex_fn, QEL_V(avx2, str_avx2, ansi_pos_ex), QEL_V(sse2, str_sse2, ansi_pos_ex),
               QEL_V(plain, str_plain, ansi_pos_ex))
QEL_DISPATCHED(ansi_pos_ex_ci, ansi_pos_ex_fn, QEL_V(avx2, str_avx2, ansi_pos_ex_ci),
               QEL_V(sse2, str_sse2, ansi_pos_ex_ci), QEL_V(plain, str_plain, ansi_pos_ex_ci))
QEL_DISPATCHED(wide_pos_ex_ci, wide_pos_ex_fn, QEL_V(avx2, str_avx2, wide_pos_ex_ci),
               QEL_V(sse2, str_sse2, wide_pos_ex_ci), QEL_V(plain, str_plain, wide_pos_ex_ci))
QEL_DISPATCHED(ansi_starts_with, ansi_starts_with_fn, QEL_V(sse42, str_sse42, ansi_starts_with),
               QEL_V(plain, str_plain, ansi_starts_with))
QEL_DISPATCHED(ansi_starts_with_ci, ansi_starts_with_fn, QEL_V(sse42, str_sse42, ansi_starts_with_ci),
               QEL_V(plain, str_plain, ansi_starts_with_ci))
QEL_DISPATCHED(wide_starts_with_ci, wide_starts_with_fn, QEL_V(sse42, str_sse42, wide_starts_with_ci),
               QEL_V(plain, str_plain, wide_starts_with_ci))

#undef QEL_V
#undef QEL_DISPATCHED

template <typename Fn>
Fn slot_target(const std::atomic<Fn>& slot) {
  return slot.load(std::memory_order_relaxed);
}

}  // namespace

const char* str_variant_name(TStrVariant kind) {
  switch (kind) {
    case TStrVariant::plain: return "plain";
    case TStrVariant::sse2: return "SSE2";
    case TStrVariant::sse41: return "SSE4.1";
    case TStrVariant::sse42: return "SSE4.2";
    case TStrVariant::avx2: return "AVX2";
  }
  return "?";
}

bool str_variant_supported(TStrVariant kind) {
  const uint64_t needed = variant_feature_bit(kind);
  return (cpu_features() & needed) == needed;
}

#define QEL_VARIANT_ACCESSOR(name, fn_type) \
  fn_type name##_variant(TStrVariant kind) { return find_variant(name##_table, kind); }
QEL_VARIANT_ACCESSOR(ansi_strlen, ansi_strlen_fn)
QEL_VARIANT_ACCESSOR(wide_strlen, wide_strlen_fn)
QEL_VARIANT_ACCESSOR(ansi_strstr, ansi_strstr_fn)
QEL_VARIANT_ACCESSOR(ansi_stristr, ansi_strstr_fn)
QEL_VARIANT_ACCESSOR(ansi_char_index, ansi_char_index_fn)
QEL_VARIANT_ACCESSOR(ansi_strcmp, ansi_strcmp_fn)
QEL_VARIANT_ACCESSOR(wide_strcmp, wide_strcmp_fn)
QEL_VARIANT_ACCESSOR(ansi_stricmp, ansi_strcmp_fn)
QEL_VARIANT_ACCESSOR(wide_stricmp, wide_strcmp_fn)
QEL_VARIANT_ACCESSOR(ansi_upper_copy, ansi_copy_fn)
QEL_VARIANT_ACCESSOR(wide_upper_copy, wide_copy_fn)
QEL_VARIANT_ACCESSOR(ansi_lower_copy, ansi_copy_fn)
QEL_VARIANT_ACCESSOR(ansi_pos_ex, ansi_pos_ex_fn)
QEL_VARIANT_ACCESSOR(ansi_pos_ex_ci, ansi_pos_ex_fn)
QEL_VARIANT_ACCESSOR(wide_pos_ex_ci, wide_pos_ex_fn)
QEL_VARIANT_ACCESSOR(ansi_starts_with, ansi_starts_with_fn)
QEL_VARIANT_ACCESSOR(ansi_starts_with_ci, ansi_starts_with_fn)
QEL_VARIANT_ACCESSOR(wide_starts_with_ci, wide_starts_with_fn)
#undef QEL_VARIANT_ACCESSOR

// ---------------------------------------------------------------------------
// Entry points.

namespace {
const char* or_empty(const char* text) { return text != nullptr ? text : ""; }
const char16_t* or_empty(const char16_t* text) { return text != nullptr ? text : u""; }
}  // namespace

size_t ansi_strlen(const char* text) { return text != nullptr ? slot_target(ansi_strlen_slot)(text) : 0; }

size_t wide_strlen(const char16_t* text) { return text != nullptr ? slot_target(wide_strlen_slot)(text) : 0; }

const char* ansi_strstr(const char* text, const char* pattern) {
  if (text == nullptr) return nullptr;
  return slot_target(ansi_strstr_slot)(text, or_empty(pattern));
}

const char* ansi_stristr(const char* text, const char* pattern) {
  if (text == nullptr) return nullptr;
  return slot_target(ansi_stristr_slot)(text, or_empty(pattern));
}

ptrdiff_t ansi_char_index(char c, std::string_view s, ptrdiff_t start) {
  return slot_target(ansi_char_index_slot)(c, s, start);
}

int ansi_strcmp(const char* a, const char* b) { return slot_target(ansi_strcmp_slot)(or_empty(a), or_empty(b)); }

int wide_strcmp(const char16_t* a, const char16_t* b) {
  return slot_target(wide_strcmp_slot)(or_empty(a), or_empty(b));
}

int ansi_stricmp(const char* a, const char* b) { return slot_target(ansi_stricmp_slot)(or_empty(a), or_empty(b)); }

int wide_stricmp(const char16_t* a, const char16_t* b) {
  return slot_target(wide_stricmp_slot)(or_empty(a), or_empty(b));
}

int wide_memcmp(const char16_t* a, const char16_t* b, size_t count) {
  if (a == b) return 0;
  for (size_t i = 0; i < count; ++i) {
    const int x = a != nullptr ? a[i] : 0;
    const int y = b != nullptr ? b[i] : 0;
    if (x != y) return x - y;
  }
  return 0;
}

void ansi_upper_copy(const char* source, char* dest) {
  if (dest != nullptr) slot_target(ansi_upper_copy_slot)(or_empty(source), dest);
}

void wide_upper_copy(const char16_t* source, char16_t* dest) {
  if (dest != nullptr) slot_target(wide_upper_copy_slot)(or_empty(source), dest);
}

void ansi_lower_copy(const char* source, char* dest) {
  if (dest != nullptr) slot_target(ansi_lower_copy_slot)(or_empty(source), dest);
}

std::string ansi_lowercase(std::string_view s) {
  std::string result(s);
  // Lower every zero-separated piece, so that an embedded zero byte does not
  // leave the rest of the string unchanged.
  char* piece = result.data();
  char* const end = piece + result.size();
  while (piece < end) {
    ansi_lower_copy(piece, piece);
    piece += ansi_strlen(piece) + 1;
  }
  return result;
}

ptrdiff_t ansi_pos_ex(std::string_view pattern, std::string_view s, ptrdiff_t start) {
  return slot_target(ansi_pos_ex_slot)(pattern, s, start);
}

ptrdiff_t ansi_pos_ex_ci(std::string_view pattern, std::string_view s, ptrdiff_t start) {
  return slot_target(ansi_pos_ex_ci_slot)(pattern, s, start);
}

ptrdiff_t wide_pos_ex_ci(std::u16string_view pattern, std::u16string_view s, ptrdiff_t start) {
  return slot_target(wide_pos_ex_ci_slot)(pattern, s, start);
}

bool ansi_starts_with(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  return slot_target(ansi_starts_with_slot)(text, prefix);
}

bool ansi_starts_with_ci(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  return slot_target(ansi_starts_with_ci_slot)(text, prefix);
}

bool wide_starts_with_ci(const char16_t* text, const char16_t* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  return slot_target(wide_starts_with_ci_slot)(text, prefix);
}

// ---------------------------------------------------------------------------
// Number conversions.

namespace {

bool is_white_space(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

int digit_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  return std::numeric_limits<int>::max();
}

bool is_decimal_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Skips white space and one sign; returns true for "-".
bool skip_white_space_and_sign(const char16_t*& p) {
  while (is_white_space(*p)) ++p;
  if (*p == u'-' || *p == u'+') return *p++ == u'-';
  return false;
}

template <typename Int>
Int parse_integer(const char16_t* text, const char16_t** end, int base) {
  using Unsigned = std::make_unsigned_t<Int>;
  if (text == nullptr) return 0;
  const char16_t* p = text;
  const bool negative = skip_white_space_and_sign(p);
  if (base == 0 || base == 16) {
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
      p += 2;
      base = 16;
    } else if (p[0] == u'$') {
      ++p;
      base = 16;
    } else if (base == 0) {
      base = p[0] == u'0' ? 8 : 10;
    }
  }
  const Unsigned max_positive = static_cast<Unsigned>(std::numeric_limits<Int>::max());
  const Unsigned limit = negative ? max_positive + 1 : max_positive;
  Unsigned magnitude = 0;
  bool any_digit = false;
  bool saturated = false;
  for (;; ++p) {
    const int digit = digit_value(*p);
    if (digit >= base) break;
    any_digit = true;
    if (saturated) continue;
    const Unsigned d = static_cast<Unsigned>(digit);
    const Unsigned b = static_cast<Unsigned>(base);
    if (magnitude > (limit - d) / b) {
      magnitude = limit;
      saturated = true;
    } else {
      magnitude = magnitude * b + d;
    }
  }
  if (end != nullptr) *end = any_digit ? p : text;
  if (!negative) return static_cast<Int>(magnitude);
  if (magnitude > max_positive) return std::numeric_limits<Int>::min();
  return -static_cast<Int>(magnitude);
}

}  // namespace

int32_t wide_strtol(const char16_t* text, const char16_t** end, int base) {
  return parse_integer<int32_t>(text, end, base);
}

int64_t wide_strtoll(const char16_t* text, const char16_t** end, int base) {
  return parse_integer<int64_t>(text, end, base);
}

double wide_strtod(const char16_t* text, const char16_t** end) {
  if (text == nullptr) return 0;
  const char16_t* p = text;
  const bool negative = skip_white_space_and_sign(p);

  // Up to 18 significant digits fit a 64-bit integer exactly; later digits
  // only move the decimal point.
  constexpr int kMaxDigits = 18;
  uint64_t mantissa = 0;
  int kept = 0;
  int64_t shift = 0;
  bool any_digit = false;
  bool seen_point = false;
  for (;; ++p) {
    if (is_decimal_digit(*p)) {
      any_digit = true;
      if (kept < kMaxDigits) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p - u'0');
        if (mantissa != 0) ++kept;  // leading zeros are not significant
        if (seen_point) --shift;
      } else if (!seen_point) {
        ++shift;
      }
    } else if (*p == u'.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!any_digit) {
    if (end != nullptr) *end = text;
    return 0;
  }
  if (*p == u'e' || *p == u'E') {
    const char16_t* q = p + 1;
    bool exponent_negative = false;
    if (*q == u'-' || *q == u'+') exponent_negative = *q++ == u'-';
    if (is_decimal_digit(*q)) {
      int64_t exponent = 0;
      for (; is_decimal_digit(*q); ++q) {
        if (exponent < 100000) exponent = exponent * 10 + (*q - u'0');
      }
      shift += exponent_negative ? -exponent : exponent;
      p = q;
    }
  }
  double value = static_cast<double>(mantissa);
  if (mantissa != 0 && shift != 0) {
    static constexpr double kPowers[9] = {1e1, 1e2, 1e4, 1e8, 1e16, 1e32, 1e64, 1e128, 1e256};
    const int64_t magnitude = std::min<int64_t>(shift < 0 ? -shift : shift, 511);
    double power = 1.0;
    for (int k = 0; k < 9; ++k) {
      if ((magnitude >> k) & 1) power *= kPowers[k];
    }
    value = shift > 0 ? value * power : value / power;
  }
  if (end != nullptr) *end = p;
  return negative ? -value : value;
}

}  // namespace qel
