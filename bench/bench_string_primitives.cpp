// The dispatched string primitives against a plain loop written in place and
// against their own plain variant, over texts of 16 bytes to 4 KiB.

#include <benchmark/benchmark.h>

#include <string>

#include "core/string_primitives.h"

namespace {

using namespace qel;

enum class TMode { dispatched, plain_variant, loop };

constexpr int64_t kMin = 16;
constexpr int64_t kMax = 4096;

#define REGISTER_MODES(bm)                                                    \
  BENCHMARK_CAPTURE(bm, dispatched, TMode::dispatched)->Range(kMin, kMax);   \
  BENCHMARK_CAPTURE(bm, plain_variant, TMode::plain_variant)->Range(kMin, kMax); \
  BENCHMARK_CAPTURE(bm, loop, TMode::loop)->Range(kMin, kMax)

// A text of `size` units cycling through mixed-case letters.
template <typename T>
std::basic_string<T> sample(size_t size) {
  std::basic_string<T> s(size, T('a'));
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<T>((i % 2 ? 'a' : 'A') + i % 26);
  return s;
}

template <typename T>
uint32_t upper(T c) {
  const uint32_t u = static_cast<std::make_unsigned_t<T>>(c);
  return (u >= 'a' && u <= 'z') ? u - 32 : u;
}

template <typename T>
size_t loop_strlen(const T* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

void set_bytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ansi_strlen(benchmark::State& state, TMode mode) {
  const std::string s = sample<char>(state.range(0));
  const auto plain = ansi_strlen_variant(TStrVariant::plain);
  for (auto _ : state) {
    const char* p = s.c_str();
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(mode == TMode::dispatched      ? ansi_strlen(p)
                             : mode == TMode::plain_variant ? plain(p)
                                                            : loop_strlen(p));
  }
  set_bytes(state, s.size());
}
REGISTER_MODES(BM_ansi_strlen);

void BM_wide_strlen(benchmark::State& state, TMode mode) {
  const std::u16string s = sample<char16_t>(state.range(0));
  const auto plain = wide_strlen_variant(TStrVariant::plain);
  for (auto _ : state) {
    const char16_t* p = s.c_str();
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(mode == TMode::dispatched      ? wide_strlen(p)
                             : mode == TMode::plain_variant ? plain(p)
                                                            : loop_strlen(p));
  }
  set_bytes(state, 2 * s.size());
}
REGISTER_MODES(BM_wide_strlen);

// Searches find their pattern at the very end of the text.
const char* loop_strstr(const char* text, const char* pattern, bool ci) {
  for (const char* start = text;; ++start) {
    const char* t = start;
    const char* p = pattern;
    while (*p != 0 && (ci ? upper(*t) == upper(*p) : *t == *p)) ++t, ++p;
    if (*p == 0) return start;
    if (*start == 0) return nullptr;
  }
}

void strstr_bench(benchmark::State& state, TMode mode, bool ci) {
  const std::string s = sample<char>(state.range(0)) + "#end";
  const char* pattern = ci ? "#END" : "#end";
  const auto plain = (ci ? ansi_stristr_variant : ansi_strstr_variant)(TStrVariant::plain);
  for (auto _ : state) {
    const char* p = s.c_str();
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(mode == TMode::dispatched      ? (ci ? ansi_stristr(p, pattern) : ansi_strstr(p, pattern))
                             : mode == TMode::plain_variant ? plain(p, pattern)
                                                            : loop_strstr(p, pattern, ci));
  }
  set_bytes(state, s.size());
}
void BM_ansi_strstr(benchmark::State& state, TMode mode) { strstr_bench(state, mode, false); }
void BM_ansi_stristr(benchmark::State& state, TMode mode) { strstr_bench(state, mode, true); }
REGISTER_MODES(BM_ansi_strstr);
REGISTER_MODES(BM_ansi_stristr);

void BM_ansi_char_index(benchmark::State& state, TMode mode) {
  const std::string s = sample<char>(state.range(0)) + "#";
  const auto plain = ansi_char_index_variant(TStrVariant::plain);
  for (auto _ : state) {
    std::string_view view = s;
    benchmark::DoNotOptimize(view);
    ptrdiff_t found = -1;
    if (mode == TMode::dispatched) {
      found = ansi_char_index('#', view, 0);
    } else if (mode == TMode::plain_variant) {
      found = plain('#', view, 0);
    } else {
      for (size_t i = 0; i < view.size(); ++i) {
        if (view[i] == '#') {
          found = static_cast<ptrdiff_t>(i);
          break;
        }
      }
    }
    benchmark::DoNotOptimize(found);
  }
  set_bytes(state, s.size());
}
REGISTER_MODES(BM_ansi_char_index);

// Compares of equal texts run to the terminator.
template <typename T>
int loop_compare(const T* a, const T* b, bool ci) {
  for (;; ++a, ++b) {
    const uint32_t x = ci ? upper(*a) : static_cast<std::make_unsigned_t<T>>(*a);
    const uint32_t y = ci ? upper(*b) : static_cast<std::make_unsigned_t<T>>(*b);
    if (x != y || x == 0) return static_cast<int>(x) - static_cast<int>(y);
  }
}

template <typename T, typename Fn>
void compare_bench(benchmark::State& state, TMode mode, bool ci, Fn dispatched, Fn plain) {
  const std::basic_string<T> a = sample<T>(state.range(0));
  std::basic_string<T> b = a;
  if (ci) {
    for (T& c : b) c = static_cast<T>(upper(c));
  }
  for (auto _ : state) {
    const T* pa = a.c_str();
    const T* pb = b.c_str();
    benchmark::DoNotOptimize(pa);
    benchmark::DoNotOptimize(pb);
    benchmark::DoNotOptimize(mode == TMode::dispatched      ? dispatched(pa, pb)
                             : mode == TMode::plain_variant ? plain(pa, pb)
                                                            : loop_compare(pa, pb, ci));
  }
  set_bytes(state, a.size() * sizeof(T));
}
void BM_ansi_strcmp(benchmark::State& state, TMode mode) {
  compare_bench<char>(state, mode, false, &ansi_strcmp, ansi_strcmp_variant(TStrVariant::plain));
}
void BM_ansi_stricmp(benchmark::State& state, TMode mode) {
  compare_bench<char>(state, mode, true, &ansi_stricmp, ansi_stricmp_variant(TStrVariant::plain));
}
void BM_wide_strcmp(benchmark::State& state, TMode mode) {
  compare_bench<char16_t>(state, mode, false, &wide_strcmp, wide_strcmp_variant(TStrVariant::plain));
}
void BM_wide_stricmp(benchmark::State& state, TMode mode) {
  compare_bench<char16_t>(state, mode, true, &wide_stricmp, wide_stricmp_variant(TStrVariant::plain));
}
REGISTER_MODES(BM_ansi_strcmp);
REGISTER_MODES(BM_ansi_stricmp);
REGISTER_MODES(BM_wide_strcmp);
REGISTER_MODES(BM_wide_stricmp);

template <typename T>
void loop_upper_copy(const T* source, T* dest) {
  for (;; ++source, ++dest) {
    *dest = static_cast<T>(upper(*source));
    if (*source == 0) return;
  }
}

template <typename T, typename Fn>
void copy_bench(benchmark::State& state, TMode mode, Fn dispatched, Fn plain, Fn loop) {
  const std::basic_string<T> s = sample<T>(state.range(0));
  std::basic_string<T> dest(s.size(), T(0));
  for (auto _ : state) {
    const T* source = s.c_str();
    benchmark::DoNotOptimize(source);
    (mode == TMode::dispatched ? dispatched : mode == TMode::plain_variant ? plain : loop)(source, dest.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state, s.size() * sizeof(T));
}
void BM_ansi_upper_copy(benchmark::State& state, TMode mode) {
  copy_bench<char>(state, mode, &ansi_upper_copy, ansi_upper_copy_variant(TStrVariant::plain),
                   &loop_upper_copy<char>);
}
void BM_ansi_lower_copy(benchmark::State& state, TMode mode) {
  copy_bench<char>(state, mode, &ansi_lower_copy, ansi_lower_copy_variant(TStrVariant::plain),
                   +[](const char* source, char* dest) {
                     for (;; ++source, ++dest) {
                       *dest = (*source >= 'A' && *source <= 'Z') ? static_cast<char>(*source + 32) : *source;
                       if (*source == 0) return;
                     }
                   });
}
void BM_wide_upper_copy(benchmark::State& state, TMode mode) {
  copy_bench<char16_t>(state, mode, &wide_upper_copy, wide_upper_copy_variant(TStrVariant::plain),
                       &loop_upper_copy<char16_t>);
}
REGISTER_MODES(BM_ansi_upper_copy);
REGISTER_MODES(BM_ansi_lower_copy);
REGISTER_MODES(BM_wide_upper_copy);

template <typename T>
ptrdiff_t loop_pos(std::basic_string_view<T> pattern, std::basic_string_view<T> s, bool ci) {
  for (size_t i = 0; i + pattern.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < pattern.size() && (ci ? upper(s[i + k]) == upper(pattern[k]) : s[i + k] == pattern[k])) ++k;
    if (k == pattern.size()) return static_cast<ptrdiff_t>(i + 1);
  }
  return 0;
}

template <typename T, typename Fn>
void pos_bench(benchmark::State& state, TMode mode, bool ci, Fn dispatched, Fn plain) {
  const std::basic_string<T> s = sample<T>(state.range(0)) + std::basic_string<T>(4, T('#'));
  std::basic_string<T> pattern = s.substr(s.size() - 8);
  if (ci) {
    for (T& c : pattern) c = static_cast<T>(upper(c));
  }
  for (auto _ : state) {
    std::basic_string_view<T> view = s;
    benchmark::DoNotOptimize(view);
    benchmark::DoNotOptimize(mode == TMode::dispatched      ? dispatched(pattern, view, 1)
                             : mode == TMode::plain_variant ? plain(pattern, view, 1)
                                                            : loop_pos<T>(pattern, view, ci));
  }
  set_bytes(state, s.size() * sizeof(T));
}
void BM_ansi_pos_ex(benchmark::State& state, TMode mode) {
  pos_bench<char>(state, mode, false, &ansi_pos_ex, ansi_pos_ex_variant(TStrVariant::plain));
}
void BM_ansi_pos_ex_ci(benchmark::State& state, TMode mode) {
  pos_bench<char>(state, mode, true, &ansi_pos_ex_ci, ansi_pos_ex_ci_variant(TStrVariant::plain));
}
void BM_wide_pos_ex_ci(benchmark::State& state, TMode mode) {
  pos_bench<char16_t>(state, mode, true, &wide_pos_ex_ci, wide_pos_ex_ci_variant(TStrVariant::plain));
}
REGISTER_MODES(BM_ansi_pos_ex);
REGISTER_MODES(BM_ansi_pos_ex_ci);
REGISTER_MODES(BM_wide_pos_ex_ci);

template <typename T>
bool loop_starts_with(const T* text, const T* prefix, bool ci) {
  for (; *prefix != 0; ++text, ++prefix) {
    if (ci ? upper(*text) != upper(*prefix) : *text != *prefix) return false;
  }
  return true;
}

template <typename T, typename Fn>
void starts_with_bench(benchmark::State& state, TMode mode, bool ci, Fn dispatched, Fn plain) {
  const std::basic_string<T> s = sample<T>(state.range(0));
  std::basic_string<T> prefix = s;
  if (ci) {
    for (T& c : prefix) c = static_cast<T>(upper(c));
  }
  for (auto _ : state) {
    const T* text = s.c_str();
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(mode == TMode::dispatched      ? dispatched(text, prefix.c_str())
                             : mode == TMode::plain_variant ? plain(text, prefix.c_str())
                                                            : loop_starts_with(text, prefix.c_str(), ci));
  }
  set_bytes(state, s.size() * sizeof(T));
}
void BM_ansi_starts_with(benchmark::State& state, TMode mode) {
  starts_with_bench<char>(state, mode, false, &ansi_starts_with, ansi_starts_with_variant(TStrVariant::plain));
}
void BM_ansi_starts_with_ci(benchmark::State& state, TMode mode) {
  starts_with_bench<char>(state, mode, true, &ansi_starts_with_ci, ansi_starts_with_ci_variant(TStrVariant::plain));
}
void BM_wide_starts_with_ci(benchmark::State& state, TMode mode) {
  starts_with_bench<char16_t>(state, mode, true, &wide_starts_with_ci,
                              wide_starts_with_ci_variant(TStrVariant::plain));
}
REGISTER_MODES(BM_ansi_starts_with);
REGISTER_MODES(BM_ansi_starts_with_ci);
REGISTER_MODES(BM_wide_starts_with_ci);

}  // namespace
