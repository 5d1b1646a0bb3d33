#include "picture/U_QelResampleBase.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/mem.h>
}

#include "core/U_enhanced_collections.h"
#include "core/utils_highres_time.h"
#include "core/utils_rtti.h"

namespace qel {

QEL_CLASS_PROPS(TQelKernelBase) { return {}; }

namespace {

// Object graphs deeper than this (or cyclic ones) are not followed further.
constexpr int kMaxPropDepth = 32;

bool ordinal_kind(uint8_t k) { return k == tkInteger || k == tkChar || k == tkWChar || k == tkInt64; }
bool string_kind(uint8_t k) { return k == tkString || k == tkLString || k == tkWString || k == tkUString; }

std::string string_value(const TTypeInfo& t, const void* p) {
  if (t.kind == tkString) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::string(reinterpret_cast<const char*>(b + 1), std::min<size_t>(b[0], static_cast<size_t>(t.capacity)));
  }
  return *static_cast<const std::string*>(p);
}

void set_string_value(const TTypeInfo& t, void* p, const std::string& text) {
  if (t.kind == tkString) {
    auto* b = static_cast<uint8_t*>(p);
    const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(t.capacity));
    b[0] = static_cast<uint8_t>(n);
    std::copy_n(text.data(), n, reinterpret_cast<char*>(b + 1));
    return;
  }
  *static_cast<std::string*>(p) = text;
}

std::string double_text(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

bool parse_int(const std::string& text, int64_t& value) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  const auto r = std::from_chars(b, e, value);
  return r.ec == std::errc() && r.ptr == e;
}

bool parse_double(std::string text, double& value) {
  // A "," decimal separator (a list written under a comma locale) reads as "."
  // when the text has no "." of its own.
  if (text.find('.') == std::string::npos) std::replace(text.begin(), text.end(), ',', '.');
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  const auto r = std::from_chars(b, e, value);
  return r.ec == std::errc() && r.ptr == e && std::isfinite(value);
}

// Numbers beyond single precision are no usable setting of a single property.
bool fits_single(double value) { return std::fabs(value) <= std::numeric_limits<float>::max(); }

// The value text of one property; empty when the kind writes no line.
std::string value_text(const TTypeInfo& t, const TValue& v) {
  if (ordinal_kind(t.kind)) return std::to_string(read_ordinal(t, v.data()));
  if (t.kind == tkEnumeration) return t.enum_name(read_ordinal(t, v.data()));
  if (t.kind == tkFloat) {
    return t.size == 4 ? kernel_float_text(static_cast<float>(read_float(t, v.data())))
                       : double_text(read_float(t, v.data()));
  }
  if (string_kind(t.kind)) return string_value(t, v.data());
  if (t.kind == tkSet) return set_to_text(v.data(), &t, true);
  return {};
}

void write_props_at(const std::string& prefix, TObject* obj, TStringList& list, int depth) {
  if (obj == nullptr || depth > kMaxPropDepth) return;
  for (const TPropInfo& p : obj->ClassInfo()->props()) {
    if (p.type == nullptr) continue;
    const TValue v = p.read(*obj);
    if (v.empty()) continue;
    if (p.type->kind == tkClass) {
      if (TObject* child = object_in(*p.type, v.data()))
        write_props_at(prefix + child->ClassName() + ".", child, list, depth + 1);
      continue;
    }
    std::string text = value_text(*p.type, v);
    if (!text.empty()) list.Add(prefix + p.name + "=" + text);
  }
  if (TCollection* c = as_collection(obj)) {
    list.Add(prefix + "count=" + std::to_string(c->Count()));
    for (int i = 0; i < c->Count(); ++i)
      write_props_at(prefix + std::to_string(i + 1) + ".", c->Items(i), list, depth + 1);
  }
}

// Reads one non-object property from its text; false keeps the value.
bool value_from_text(const TTypeInfo& t, TValue& v, const std::string& text) {
  if (ordinal_kind(t.kind)) {
    int64_t n = 0;
    if (!parse_int(text, n)) return false;
    write_ordinal(t, v.data(), n);
    return true;
  }
  if (t.kind == tkEnumeration) {
    int64_t n = 0;
    if (!t.enum_value(text, n)) return false;
    write_ordinal(t, v.data(), n);
    return true;
  }
  if (t.kind == tkFloat) {
    double d = 0;
    if (!parse_double(text, d) || (t.size == 4 && !fits_single(d))) return false;
    write_float(t, v.data(), d);
    return true;
  }
  if (string_kind(t.kind)) {
    set_string_value(t, v.data(), text);
    return true;
  }
  if (t.kind == tkSet) return text_to_set(v.data(), &t, text);
  return false;
}

void read_props_at(const std::string& prefix, TObject* obj, const TStringList& list, int depth) {
  if (obj == nullptr || depth > kMaxPropDepth) return;
  for (const TPropInfo& p : obj->ClassInfo()->props()) {
    if (p.type == nullptr) continue;
    if (p.type->kind == tkClass) {
      const TValue v = p.read(*obj);
      if (TObject* child = v.empty() ? nullptr : object_in(*p.type, v.data()))
        read_props_at(prefix + child->ClassName() + ".", child, list, depth + 1);
      continue;
    }
    if (!p.writable()) continue;
    const std::string text = list.Values(prefix + p.name);
    if (text.empty()) continue;
    TValue v = p.read(*obj);
    if (!v.empty() && value_from_text(*p.type, v, text)) p.write(*obj, v);
  }
  if (TCollection* c = as_collection(obj)) {
    c->Clear();
    int64_t count = 0;
    if (!parse_int(list.Values(prefix + "count"), count) || count < 0) count = 0;
    // Every item the text describes has lines of its own: a count beyond the
    // list's length comes from a damaged text and would only make empty items.
    count = std::min<int64_t>(count, list.Count());
    for (int64_t i = 0; i < count; ++i)
      read_props_at(prefix + std::to_string(i + 1) + ".", c->Add(), list, depth + 1);
  }
}

}  // namespace

std::string kernel_float_text(float value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

bool kernel_float_from_text(const std::string& text, float& value) {
  double d = 0;
  if (!parse_double(text, d) || !fits_single(d)) return false;
  value = static_cast<float>(d);
  return true;
}

void write_props(const std::string& prefix, TObject* obj, TStringList& list) {
  write_props_at(prefix, obj, list, 0);
}

void read_props(const std::string& prefix, TObject* obj, const TStringList& list) {
  read_props_at(prefix, obj, list, 0);
}

const TStringList& TQelKernelBase::Parameters() {
  FParameters.Clear();
  write_props(ClassName() + ".", this, FParameters);
  return FParameters;
}

void TQelKernelBase::SetParameters(const TStringList* list) {
  if (list != nullptr) read_props(ClassName() + ".", this, *list);
}

// ---------------------------------------------------------------------------
// Filter banks

bool TFilterBank::alloc(int32_t nb_pixels, int32_t max_tap, int32_t fpd, bool clear) {
  min_tap_count = max_tap_count = min_weight = max_weight = 0;
  if (nb_pixels <= 0 || max_tap <= 0) {
    desc_count = filter_per_desc = filter_tap_count = desc_tap_count = alloc_size = 0;
    filters = nullptr;
    return nb_pixels <= 0;
  }
  filter_per_desc = fpd < 1 ? 1 : fpd;
  desc_count = (nb_pixels + filter_per_desc - 1) / filter_per_desc;
  filter_tap_count = max_tap;
  const int64_t desc_taps = int64_t{max_tap} * filter_per_desc;
  const int64_t area = (desc_taps * 8 + 31) & ~int64_t{31};
  const int64_t size = (area + 32) * desc_count;
  filters = nullptr;
  if (desc_taps > std::numeric_limits<int32_t>::max() || size > std::numeric_limits<int32_t>::max()) {
    desc_tap_count = alloc_size = 0;
    return false;
  }
  desc_tap_count = static_cast<int32_t>(desc_taps);
  alloc_size = static_cast<int32_t>(size);
  void* block = clear ? av_mallocz(static_cast<size_t>(size)) : av_malloc(static_cast<size_t>(size));
  if (block == nullptr) return false;
  filters = static_cast<TFilterDescriptor*>(block);
  auto* taps = reinterpret_cast<uint8_t*>(filters + desc_count);
  for (int32_t i = 0; i < desc_count; ++i) {
    TFilterDescriptor& d = filters[i];
    d = TFilterDescriptor{};
    d.alloc_count = static_cast<int32_t>(area / 4);
    d.interleave = filter_per_desc;
    d.pos_weight = reinterpret_cast<int32_t*>(taps + area * i);
  }
  return true;
}

void TFilterBank::free() {
  if (filters != nullptr) av_freep(&filters);
  filters = nullptr;
  desc_count = filter_per_desc = filter_tap_count = desc_tap_count = alloc_size = 0;
}

namespace {

// Kernel values beyond this are limited: no sound kernel comes near it, and
// it keeps every integer weight and weight sum of a filter far inside 32 bits.
constexpr double kMaxKernelValue = 16.0;
// Half-widths beyond this would need more taps than a bank can allocate.
constexpr float kMaxHalfWidth = 1 << 24;
// Kernel widths (in source samples at scale 1) beyond this are refused.
constexpr float kMaxKernelWidth = 256;

// The weights of one output position: taps appended in index order, a tap
// whose clamped position equals the previous one merged into it.
struct TTapBuilder {
  const TFilterDescriptor& d;
  int32_t k;
  int32_t capacity;
  int32_t n = 0;

  void add(int32_t pos, int32_t wt) {
    if (n > 0 && filter_pos(d, n - 1, k) == pos) {
      filter_weight(d, n - 1, k) += wt;
      return;
    }
    if (n >= capacity) return;  // never reached: the capacity covers the whole window
    filter_pos(d, n, k) = pos;
    filter_weight(d, n, k) = wt;
    ++n;
  }
};

}  // namespace

bool build_filter_bank(int32_t first, int32_t last, int32_t count, float scale, TQelKernelBase& kernel,
                       int32_t stride, int32_t fpd, TFilterBank& bank, uint8_t bits) {
  std::lock_guard<std::mutex> lock(kernel.Cs());
  const int64_t ts = THRTimeStamp::Now().Ticks;
  const int32_t one = 1 << bits;
  bool result = true;
  if (count <= 0 || last < first) {
    bank.alloc(0, 0, 4, true);
    return false;
  }
  if (last == first) {
    if (!bank.alloc(count, 1, fpd, true)) return false;
    const int32_t f = bank.filter_per_desc;
    for (int32_t j = 0; j < bank.desc_count * f; ++j) {
      TFilterDescriptor& d = bank.filters[j / f];
      filter_pos(d, 0, j % f) = first * stride;
      filter_weight(d, 0, j % f) = one;
      d.bit_size = bits;
      d.tap_count = 1;
    }
  } else if (scale == 0) {
    bank.alloc(0, 0, 4, true);
    return true;
  } else {
    const float inv = 1.0f / scale;
    float w = kernel.GetWidth() * inv;
    // A width no filter could hold (or no number at all) is refused like a
    // bank too large to allocate; so is a kernel set wider than any sound
    // kernel (the work of a build grows with the kernel's width times the size).
    if (!std::isfinite(w) || w > kMaxHalfWidth || kernel.GetWidth() > kMaxKernelWidth) {
      bank.alloc(0, 0, 4, true);
      return false;
    }
    const bool reducing = scale < 1;
    const int32_t clip = kernel.Width_Clip();
    int32_t taps = 0;
    if (reducing) {
      taps = static_cast<int32_t>(std::ceil(2.0 * w)) + 1;
      if (clip > 0 && taps > clip) {
        taps = clip;
        w = static_cast<float>(clip) / 2 - 1;
      }
    } else {
      taps = static_cast<int32_t>(std::ceil(2.0 * w)) + 2;
      if (clip > 0) {
        const int32_t c = std::max(clip, 2);
        if (taps > c) {
          taps = c;
          w = static_cast<float>(c) / 2 - 1;
        }
      }
    }
    // When reducing, the window Floor(centre - w) .. Ceil(centre + w) can hold
    // one index more than Ceil(2w) + 1. Its two ends lie at least w from the
    // centre, where a kernel cut off at its width gives 0; a kernel that is not
    // (Sinh) weights them too, so its filters get room for that tap.
    if (reducing && (clip <= 0 || taps < clip) && !kernel.Bounded_Support()) ++taps;
    // Positions outside first..last repeat the border and merge into its tap,
    // so no filter holds more taps than the source has samples: a window wider
    // than the source (a huge width setting) needs no larger block.
    taps = static_cast<int32_t>(std::min<int64_t>(taps, int64_t{last} - first + 1));
    if (!bank.alloc(count, taps, fpd, true)) {
      result = false;
    } else {
      const int32_t f = bank.filter_per_desc;
      const int32_t outputs = reducing ? align_up(count, f) : count;
      for (int32_t j = 0; j < outputs; ++j) {
        TFilterDescriptor& d = bank.filters[j / f];
        d.bit_size = bits;
        const float centre = static_cast<float>(first - 0.5 + (j + 0.5) * static_cast<double>(inv));
        const int64_t lo = static_cast<int64_t>(std::floor(static_cast<double>(centre) - w));
        int64_t hi = static_cast<int64_t>(std::ceil(static_cast<double>(centre) + w));
        if (reducing) hi = std::max(lo, hi);
        TTapBuilder tb{d, j % f, bank.filter_tap_count};
        int32_t sum = -one;
        for (int64_t i = lo; i <= hi; ++i) {
          const float v = reducing ? kernel.Filter(static_cast<float>((centre - static_cast<double>(i)) * scale))
                                   : kernel.Filter(static_cast<float>(centre - static_cast<double>(i)));
          // Parameters come from stored settings: a kernel they drive to a
          // value that is no number weighs nothing, and a huge one is limited
          // so that the integer weights and their sum cannot overflow.
          if (!std::isfinite(v)) continue;
          const double bounded = std::clamp(static_cast<double>(v), -kMaxKernelValue, kMaxKernelValue);
          const double wt = static_cast<double>(one) * bounded * (reducing ? scale : 1.0);
          const int32_t iw = static_cast<int32_t>(std::nearbyint(wt));
          if (iw == 0) continue;
          const int32_t p = static_cast<int32_t>(std::clamp<int64_t>(i, first, last)) * stride;
          tb.add(p, iw);
          sum += iw;
        }
        if (tb.n == 0) {
          const int64_t fl = static_cast<int64_t>(std::floor(centre));
          tb.add(static_cast<int32_t>(std::clamp<int64_t>(fl, first, last)) * stride, one);
        } else if (sum != 0) {
          // The weights do not add up to one: the middle tap takes the rest.
          const int32_t m = (tb.n - 1) / 2;
          filter_weight(d, m, tb.k) -= sum;
          if (filter_weight(d, m, tb.k) == 0 && m == tb.n - 1) {
            filter_pos(d, m, tb.k) = 0;
            --tb.n;
          }
        }
        d.tap_count = std::max(d.tap_count, tb.n);
      }
    }
  }
  kernel.AddBuildTime(ts, THRTimeStamp::Now().Ticks);
  return result;
}

}  // namespace qel
