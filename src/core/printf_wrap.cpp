#include "core/printf_wrap.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <vector>

#include "core/rtl_format.h"
#include "platform/utf8_codec.h"

namespace qel {

namespace {

// Widths and precisions beyond this are cut: a format handed over by a
// library must not make us allocate without bound.
constexpr int kMaxWidth = 1 << 20;

int read_decimal(const char*& p) {
  int v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < kMaxWidth) v = v * 10 + (*p - '0');
    ++p;
  }
  return v > kMaxWidth ? kMaxWidth : v;
}

std::string pad_text(std::string text, int width, bool left) {
  if (width <= 0 || static_cast<size_t>(width) <= text.size()) return text;
  return pad_ansi(text, width, ' ', !left);
}

int64_t read_signed(const TPrintfSpec& spec, TPrintfArgs& args) {
  switch (spec.size) {
    case 1: return static_cast<int8_t>(va_arg(args.ap, int));
    case 2: return static_cast<int16_t>(va_arg(args.ap, int));
    case 8: return va_arg(args.ap, long long);
    default: return va_arg(args.ap, int);
  }
}

uint64_t read_unsigned(const TPrintfSpec& spec, TPrintfArgs& args) {
  switch (spec.size) {
    case 1: return static_cast<uint8_t>(va_arg(args.ap, unsigned));
    case 2: return static_cast<uint16_t>(va_arg(args.ap, unsigned));
    case 8: return va_arg(args.ap, unsigned long long);
    default: return va_arg(args.ap, unsigned);
  }
}

// Sign, digits with the precision's minimum, then the width by blanks or by
// zeros after the sign.
std::string integer_text(const TPrintfSpec& spec, std::string digits, std::string sign, int width, bool left,
                         bool has_prec, int prec) {
  if (has_prec) {
    if (prec == 0 && digits == "0") digits.clear();
    if (static_cast<int>(digits.size()) < prec) digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
  }
  const int len = static_cast<int>(sign.size() + digits.size());
  if (spec.zero && !left && !has_prec && width > len) digits.insert(0, static_cast<size_t>(width - len), '0');
  return pad_text(sign + digits, width, left);
}

std::string float_text(const TPrintfSpec& spec, double v, int width, bool left, bool has_prec, int prec) {
  if (std::isnan(v)) return pad_text(spec.upper ? "NAN" : "nan", width, left);
  if (std::isinf(v)) {
    std::string s = v < 0 ? "-" : (spec.plus ? "+" : (spec.space ? " " : ""));
    s += spec.upper ? "INF" : "inf";
    return pad_text(s, width, left);
  }
  std::string f = "%";
  if (left) f += '-';
  if (spec.plus) f += '+';
  if (spec.space) f += ' ';
  if (spec.zero) f += '0';
  f += std::to_string(width);
  f += '.';
  f += std::to_string(has_prec ? (prec > 400 ? 400 : prec) : 6);
  f += spec.upper ? static_cast<char>(spec.conversion - 'a' + 'A') : spec.conversion;
  const int n = std::snprintf(nullptr, 0, f.c_str(), v);
  if (n < 0) throw std::runtime_error("float conversion failed");
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), f.c_str(), v);
  out.resize(static_cast<size_t>(n));
  const std::string sep = default_format_settings()->DecimalSeparator;
  if (sep != ".") {
    const size_t dot = out.find('.');
    if (dot != std::string::npos) out.replace(dot, 1, sep);
  }
  return out;
}

}  // namespace

bool printf_parse_spec(const char*& cursor, TPrintfSpec& spec) {
  spec = TPrintfSpec{};
  const char* p = cursor;
  if (!p || *p != '%') return false;
  ++p;
  if (p[0] >= '1' && p[0] <= '9' && p[1] == '$') {
    spec.arg_index = p[0] - '0';
    p += 2;
  }
  for (;; ++p) {
    if (*p == '-')
      spec.left = true;
    else if (*p == '+')
      spec.plus = true;
    else if (*p == ' ')
      spec.space = true;
    else if (*p == '0')
      spec.zero = true;
    else
      break;
  }
  if (*p == '*') {
    spec.width_star = true;
    ++p;
  } else {
    spec.width = read_decimal(p);
  }
  if (*p == '.') {
    ++p;
    spec.has_precision = true;
    if (*p == '*') {
      spec.precision_star = true;
      ++p;
    } else {
      spec.precision = read_decimal(p);
    }
  }
  // Argument sizes follow this system's 64-bit Linux ABI: long, intmax_t,
  // size_t and ptrdiff_t are 8 bytes.
  switch (*p) {
    case 'h':
      if (p[1] == 'h') {
        spec.size = 1;
        p += 2;
      } else {
        spec.size = 2;
        ++p;
      }
      break;
    case 'l':
      if (p[1] == 'l') {
        spec.size = 8;
        p += 2;
      } else {
        spec.size = static_cast<int>(sizeof(long));
        ++p;
        if (*p == 's') spec.wide = true;
      }
      break;
    case 'L':
      spec.size = 8;
      spec.long_double = true;
      ++p;
      break;
    case 'q':
    case 't':
    case 'z':
    case 'j':
      spec.size = 8;
      ++p;
      break;
    case 'I':
      if (p[1] == '3' && p[2] == '2') {
        spec.size = 4;
        p += 3;
      } else if (p[1] == '6' && p[2] == '4') {
        spec.size = 8;
        p += 3;
      } else {
        spec.size = 4;
        ++p;
      }
      break;
    default:
      break;
  }
  const char c = *p;
  switch (c) {
    case '%': case 'c': case 'd': case 'i': case 'o': case 'u': case 'x': case 'p':
    case 's': case 'e': case 'f': case 'g': case 'n':
      spec.conversion = c;
      break;
    case 'X': case 'S': case 'E': case 'F': case 'G':
      spec.conversion = static_cast<char>(c - 'A' + 'a');
      spec.upper = true;
      break;
    default:
      return false;
  }
  if (spec.conversion != 'e' && spec.conversion != 'f' && spec.conversion != 'g') spec.long_double = false;
  cursor = p + 1;
  return true;
}

std::string printf_format_one(const TPrintfSpec& spec, TPrintfArgs& args, size_t /*produced*/) {
  if (spec.arg_index != 0) return "Argument index (n$) not supported";
  int width = spec.width;
  bool left = spec.left;
  if (spec.width_star) {
    width = va_arg(args.ap, int);
    if (width < 0) {
      left = true;
      width = width == INT32_MIN ? kMaxWidth : -width;
    }
    if (width > kMaxWidth) width = kMaxWidth;
  }
  bool has_prec = spec.has_precision;
  int prec = spec.precision;
  if (spec.precision_star) {
    prec = va_arg(args.ap, int);
    if (prec < 0) has_prec = false;
    if (prec > kMaxWidth) prec = kMaxWidth;
  }

  switch (spec.conversion) {
    case '%':
      return "%";
    case 'c':
      return pad_text(std::string(1, static_cast<char>(va_arg(args.ap, int))), width, left);
    case 'd':
    case 'i': {
      const int64_t v = read_signed(spec, args);
      const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      std::string sign = v < 0 ? "-" : (spec.plus ? "+" : (spec.space ? " " : ""));
      return integer_text(spec, std::to_string(mag), sign, width, left, has_prec, prec);
    }
    case 'o':
    case 'u':
    case 'x': {
      const uint64_t v = read_unsigned(spec, args);
      const int base = spec.conversion == 'o' ? 8 : (spec.conversion == 'u' ? 10 : 16);
      return integer_text(spec, int_to_base_ansi(v, base, 1, !spec.upper, false), "", width, left, has_prec, prec);
    }
    case 'p': {
      const auto v = reinterpret_cast<uintptr_t>(va_arg(args.ap, void*));
      return integer_text(spec, int_to_base_ansi(v, 16, 1, true, false), "", width, left, has_prec, prec);
    }
    case 's': {
      std::string text;
      if (spec.wide) {
        const wchar_t* w = va_arg(args.ap, const wchar_t*);
        if (w) {
          for (size_t i = 0; w[i] && (!has_prec || static_cast<int>(i) < prec); ++i)
            utf8_append(text, static_cast<char32_t>(w[i]));
        }
      } else {
        const char* s = va_arg(args.ap, const char*);
        if (s) text.assign(s, has_prec ? strnlen(s, static_cast<size_t>(prec)) : std::strlen(s));
      }
      if (spec.upper)
        for (char& ch : text)
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      return pad_text(std::move(text), width, left);
    }
    case 'e':
    case 'f':
    case 'g': {
      const double v = spec.long_double ? static_cast<double>(va_arg(args.ap, long double)) : va_arg(args.ap, double);
      return float_text(spec, v, width, left, has_prec, prec);
    }
    case 'n':
      (void)va_arg(args.ap, void*);
      return {};
    default:
      return {};
  }
}

std::string c_vsprintf(const char* format, va_list args) {
  if (!format || !*format) return {};
  TPrintfArgs cursor;
  va_copy(cursor.ap, args);
  std::string out;
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      if (!next) next = p + std::strlen(p);
      out.append(p, static_cast<size_t>(next - p));
      p = next;
      continue;
    }
    TPrintfSpec spec;
    if (!printf_parse_spec(p, spec)) break;
    try {
      out += printf_format_one(spec, cursor, out.size());
    } catch (...) {
      va_end(cursor.ap);
      return "exception in printf_wrap";
    }
  }
  va_end(cursor.ap);
  return out;
}

std::string c_sprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = c_vsprintf(format, ap);
  va_end(ap);
  return s;
}

std::string pad_ansi(std::string_view text, int width, char fill, bool right_justify) {
  if (width <= 0 || text.size() >= static_cast<size_t>(width)) return std::string(text);
  std::string pad(static_cast<size_t>(width) - text.size(), fill);
  return right_justify ? pad + std::string(text) : std::string(text) + pad;
}

std::string int_to_base_ansi(uint64_t value, int base, int min_width, bool lower_case, bool pad_with_spaces) {
  if (base < 2 || base > 36) return {};
  const char* digits = lower_case ? "0123456789abcdefghijklmnopqrstuvwxyz" : "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  char buf[64];
  int n = 0;
  do {
    buf[n++] = digits[value % static_cast<unsigned>(base)];
    value /= static_cast<unsigned>(base);
  } while (value);
  std::string s(buf, buf + n);
  std::string out(s.rbegin(), s.rend());
  if (min_width > kMaxWidth) min_width = kMaxWidth;
  return pad_ansi(out, min_width, pad_with_spaces ? ' ' : '0', true);
}

}  // namespace qel
