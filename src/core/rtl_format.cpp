#include "core/rtl_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/rtl_exceptions.h"
#include "core/utf_convert.h"

namespace qel {

// ---------------------------------------------------------------------------
// TVarRec

TVarRec::TVarRec(std::u16string_view v) : kind_(EVarType::vtUnicodeString), text_(utf16_to_utf8(v)) {}

TVarRec TVarRec::make_int(EVarType kind, int64_t v) {
  TVarRec r;
  r.kind_ = kind;
  r.int_ = v;
  return r;
}

TVarRec TVarRec::make_text(EVarType kind, std::string_view text) {
  TVarRec r;
  r.kind_ = kind;
  r.text_.assign(text);
  return r;
}

TVarRec TVarRec::make_address(EVarType kind, const void* p) {
  return make_int(kind, static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)));
}

TVarRec TVarRec::ShortString(std::string_view bytes) {
  return make_text(EVarType::vtString, bytes.substr(0, 255));
}

TVarRec TVarRec::Interface(std::shared_ptr<const void> ref) {
  TVarRec r = make_address(EVarType::vtInterface, ref.get());
  r.ref_ = std::move(ref);
  return r;
}

TVarRec TVarRec::StoredAddress(EVarType kind, uint64_t address) {
  return make_int(kind, static_cast<int64_t>(address));
}

TVarRec TVarRec::Unknown(uint8_t kind_code) {
  TVarRec r;
  r.kind_ = static_cast<EVarType>(kind_code);
  return r;
}

bool TVarRec::is_text_kind() const {
  switch (kind_) {
    case EVarType::vtString:
    case EVarType::vtPChar:
    case EVarType::vtPWideChar:
    case EVarType::vtAnsiString:
    case EVarType::vtVariant:
    case EVarType::vtWideString:
    case EVarType::vtUnicodeString:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Settings

const TFormatSettings& TFormatSettings::Invariant() {
  static const TFormatSettings invariant = [] {
    TFormatSettings s;
    s.CurrencyString = "\u00A4";
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 0;
    s.CurrencyDecimals = 2;
    s.ThousandSeparator = ",";
    s.DecimalSeparator = ".";
    s.DateSeparator = "/";
    s.TimeSeparator = ":";
    s.ListSeparator = ",";
    s.ShortDateFormat = "MM/dd/yyyy";
    s.LongDateFormat = "dddd, dd MMMMM yyyy";
    s.ShortTimeFormat = "HH:mm";
    s.LongTimeFormat = "HH:mm:ss";
    s.TimeAMString = "AM";
    s.TimePMString = "PM";
    s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
    s.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    s.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    s.TwoDigitYearCenturyWindow = 50;
    return s;
  }();
  return invariant;
}

namespace {

std::mutex g_settings_mutex;
std::shared_ptr<const TFormatSettings>& settings_slot() {
  static std::shared_ptr<const TFormatSettings> slot =
      std::make_shared<const TFormatSettings>(TFormatSettings::Invariant());
  return slot;
}

}  // namespace

std::shared_ptr<const TFormatSettings> default_format_settings() {
  std::lock_guard lock(g_settings_mutex);
  return settings_slot();
}

void set_default_format_settings(const TFormatSettings& settings) {
  auto fresh = std::make_shared<const TFormatSettings>(settings);
  std::lock_guard lock(g_settings_mutex);
  settings_slot() = std::move(fresh);
}

// ---------------------------------------------------------------------------
// Decimal digits of a floating value, rounded half away from zero on the
// decimal digits (as the run-time library does), not on the binary value.

namespace {

// value = 0.d1d2d3... x 10^exp; digits has no trailing zeros; empty is zero.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exp = 0;
};

void strip_trailing_zeros(Decimal& d) {
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.exp = 0;
}

Decimal decompose(double value) {
  Decimal d;
  d.negative = std::signbit(value);
  double a = std::fabs(value);
  if (a == 0.0) {
    d.negative = false;
    return d;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.16e", a);  // 17 significant digits
  // buf: "d.dddddddddddddddde[+-]XX"
  d.digits.push_back(buf[0]);
  const char* p = buf + 2;
  while (*p && *p != 'e') d.digits.push_back(*p++);
  int e = (*p == 'e') ? std::atoi(p + 1) : 0;
  d.exp = e + 1;
  strip_trailing_zeros(d);
  return d;
}

Decimal decompose_currency(int64_t scaled) {
  Decimal d;
  d.negative = scaled < 0;
  uint64_t mag = d.negative ? (0 - static_cast<uint64_t>(scaled)) : static_cast<uint64_t>(scaled);
  if (mag == 0) {
    d.negative = false;
    return d;
  }
  d.digits = std::to_string(mag);
  d.exp = static_cast<int>(d.digits.size()) - 4;
  strip_trailing_zeros(d);
  return d;
}

// Keeps `keep` significant digits, rounding half up.
void round_digits(Decimal& d, int keep) {
  if (keep >= static_cast<int>(d.digits.size())) return;
  if (keep < 0) {
    d.digits.clear();
    d.exp = 0;
    return;
  }
  bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') {
      d.digits[i] = '0';
      --i;
    }
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exp;
    } else {
      ++d.digits[i];
    }
  }
  strip_trailing_zeros(d);
}

char digit_at(const Decimal& d, int index) {
  if (index < 0 || index >= static_cast<int>(d.digits.size())) return '0';
  return d.digits[index];
}

std::string group_thousands(const std::string& int_part, const std::string& sep) {
  if (sep.empty() || int_part.size() <= 3) return int_part;
  std::string out;
  size_t first = int_part.size() % 3;
  if (first == 0) first = 3;
  out.append(int_part, 0, first);
  for (size_t i = first; i < int_part.size(); i += 3) {
    out += sep;
    out.append(int_part, i, 3);
  }
  return out;
}

// Digits of the fixed form (no sign); `d` must already be rounded.
std::string fixed_body(const Decimal& d, int decimals, const TFormatSettings& fs, bool thousands) {
  std::string int_part;
  if (d.digits.empty() || d.exp <= 0) {
    int_part = "0";
  } else {
    for (int i = 0; i < d.exp; ++i) int_part.push_back(digit_at(d, i));
  }
  std::string out = thousands ? group_thousands(int_part, fs.ThousandSeparator) : int_part;
  if (decimals > 0) {
    out += fs.DecimalSeparator;
    for (int i = 0; i < decimals; ++i) out.push_back(digit_at(d, d.exp + i));
  }
  return out;
}

std::string exponent_text(int e, bool always_sign, int min_digits) {
  std::string s = "E";
  if (e < 0)
    s += '-';
  else if (always_sign)
    s += '+';
  std::string digits = std::to_string(e < 0 ? -e : e);
  if (static_cast<int>(digits.size()) < min_digits) s.append(min_digits - digits.size(), '0');
  return s + digits;
}

constexpr int kMaxPrecision = 18;

std::string special_text(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

// ffExponent: `precision` significant digits, sign and three exponent digits.
std::string float_exponent(Decimal d, int precision, const TFormatSettings& fs) {
  precision = std::clamp(precision, 1, kMaxPrecision);
  round_digits(d, precision);
  std::string out = d.negative && !d.digits.empty() ? "-" : "";
  out.push_back(digit_at(d, 0));
  if (precision > 1) {
    out += fs.DecimalSeparator;
    for (int i = 1; i < precision; ++i) out.push_back(digit_at(d, i));
  }
  return out + exponent_text(d.digits.empty() ? 0 : d.exp - 1, true, 3);
}

// ffGeneral: shortest form with `precision` significant digits.
std::string float_general(Decimal d, int precision, const TFormatSettings& fs,
                          int max_precision = kMaxPrecision) {
  precision = std::clamp(precision, 1, max_precision);
  round_digits(d, precision);
  if (d.digits.empty()) return "0";
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exp > precision || d.exp < -3) {
    out.push_back(d.digits[0]);
    if (n > 1) {
      out += fs.DecimalSeparator;
      out.append(d.digits, 1, std::string::npos);
    }
    return out + exponent_text(d.exp - 1, false, 0);
  }
  if (d.exp <= 0) {
    out += "0";
    out += fs.DecimalSeparator;
    out.append(-d.exp, '0');
    out += d.digits;
    return out;
  }
  for (int i = 0; i < d.exp; ++i) out.push_back(digit_at(d, i));
  if (n > d.exp) {
    out += fs.DecimalSeparator;
    out.append(d.digits, d.exp, std::string::npos);
  }
  return out;
}

// ffFixed / ffNumber: `decimals` digits after the separator. Values with more
// integer digits than the run-time's precision switch to the exponent form.
std::string float_fixed(Decimal d, int decimals, const TFormatSettings& fs, bool thousands) {
  decimals = std::clamp(decimals, 0, kMaxPrecision);
  if (d.exp > kMaxPrecision) return float_exponent(d, 15, fs);
  round_digits(d, d.exp + decimals);
  std::string sign = d.negative && !d.digits.empty() ? "-" : "";
  return sign + fixed_body(d, decimals, fs, thousands);
}

std::string float_currency(Decimal d, int decimals, const TFormatSettings& fs) {
  decimals = std::clamp(decimals, 0, kMaxPrecision);
  if (d.exp > kMaxPrecision) return float_exponent(d, 15, fs);
  round_digits(d, d.exp + decimals);
  const std::string body = fixed_body(d, decimals, fs, true);
  const std::string& c = fs.CurrencyString;
  if (!(d.negative && !d.digits.empty())) {
    switch (fs.CurrencyFormat) {
      case 1: return body + c;
      case 2: return c + " " + body;
      case 3: return body + " " + c;
      default: return c + body;
    }
  }
  switch (fs.NegCurrFormat) {
    case 1: return "-" + c + body;
    case 2: return c + "-" + body;
    case 3: return c + body + "-";
    case 4: return "(" + body + c + ")";
    case 5: return "-" + body + c;
    case 6: return body + "-" + c;
    case 7: return body + c + "-";
    case 8: return "-" + body + " " + c;
    case 9: return "-" + c + " " + body;
    case 10: return body + " " + c + "-";
    case 11: return c + " " + body + "-";
    case 12: return c + " -" + body;
    case 13: return body + "- " + c;
    case 14: return "(" + c + " " + body + ")";
    case 15: return "(" + body + " " + c + ")";
    default: return "(" + c + body + ")";
  }
}

bool is_float_kind(const TVarRec& a) {
  return a.kind() == EVarType::vtExtended || a.kind() == EVarType::vtCurrency;
}

Decimal decimal_of(const TVarRec& a) {
  return a.kind() == EVarType::vtCurrency ? decompose_currency(a.int_value()) : decompose(a.float_value());
}

// Cuts a text to at most `max_units` UTF-16 code units, never between the
// two halves of a surrogate pair.
std::string cut_to_units(const std::string& s, size_t max_units) {
  if (s.size() <= max_units) return s;  // never more units than bytes
  std::u16string w = utf8_to_utf16(s);
  if (w.size() <= max_units) return s;
  size_t n = max_units;
  if (n > 0 && w[n - 1] >= 0xD800 && w[n - 1] <= 0xDBFF) --n;
  w.resize(n);
  return utf16_to_utf8(w);
}

std::string text_of_string_arg(const TVarRec& a) {
  switch (a.kind()) {
    case EVarType::vtChar:
      return std::string(1, static_cast<char>(a.int_value()));
    case EVarType::vtWideChar: {
      char16_t ch = static_cast<char16_t>(a.int_value());
      return utf16_to_utf8(std::u16string_view(&ch, 1));
    }
    default:
      return a.text();
  }
}

bool is_string_arg(const TVarRec& a) {
  return a.is_text_kind() || a.kind() == EVarType::vtChar || a.kind() == EVarType::vtWideChar;
}

bool is_integer_arg(const TVarRec& a) {
  return a.kind() == EVarType::vtInteger || a.kind() == EVarType::vtInt64;
}

bool is_pointer_arg(const TVarRec& a) {
  switch (a.kind()) {
    case EVarType::vtPointer:
    case EVarType::vtObject:
    case EVarType::vtClass:
    case EVarType::vtInterface:
      return true;
    default:
      return false;
  }
}

std::string hex_upper(uint64_t v, int min_digits) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.push_back(kHex[v & 15]);
    v >>= 4;
  } while (v);
  while (static_cast<int>(s.size()) < min_digits) s.push_back('0');
  return std::string(s.rbegin(), s.rend());
}

// Widths and precisions are cut here: format texts also come from
// translation files, and one of them must not make us allocate without bound.
constexpr int64_t kMaxWidth = 1 << 20;

class Formatter {
 public:
  Formatter(std::string_view format, TFormatArgs args, const TFormatSettings& fs)
      : fmt_(format), args_(args), fs_(fs) {}

  std::string run() {
    std::string out;
    out.reserve(fmt_.size() + 16);
    size_t i = 0;
    while (i < fmt_.size()) {
      size_t pct = fmt_.find('%', i);
      if (pct == std::string_view::npos) {
        out.append(fmt_.substr(i));
        break;
      }
      out.append(fmt_.substr(i, pct - i));
      pos_ = pct + 1;
      directive(out);
      i = pos_;
    }
    return out;
  }

 private:
  [[noreturn]] void invalid() const {
    throw EConvertError("Format '" + std::string(fmt_) + "' invalid or incompatible with argument");
  }
  [[noreturn]] void missing() const {
    throw EConvertError("No argument for format '" + std::string(fmt_) + "'");
  }

  const TVarRec& next_arg() {
    if (arg_index_ < 0 || static_cast<size_t>(arg_index_) >= args_.size()) missing();
    return args_[static_cast<size_t>(arg_index_++)];
  }

  char peek() const { return pos_ < fmt_.size() ? fmt_[pos_] : '\0'; }

  // Digits or "*" (an integer taken from the arguments); -1 when neither.
  // Returns true when something was read.
  bool scan_number(int64_t& value) {
    if (peek() == '*') {
      ++pos_;
      const TVarRec& a = next_arg();
      if (a.kind() != EVarType::vtInteger) invalid();
      value = std::min(a.int_value(), kMaxWidth);
      return true;
    }
    if (peek() < '0' || peek() > '9') return false;
    int64_t v = 0;
    while (peek() >= '0' && peek() <= '9') {
      if (v <= kMaxWidth) v = v * 10 + (peek() - '0');
      ++pos_;
    }
    value = std::min(v, kMaxWidth);
    return true;
  }

  void directive(std::string& out) {
    if (peek() == '%') {
      ++pos_;
      out.push_back('%');
      return;
    }
    bool left = false;
    int64_t width = -1;
    int64_t prec = -1;
    int64_t number = 0;
    if (scan_number(number)) {
      if (peek() == ':') {
        ++pos_;
        arg_index_ = static_cast<int64_t>(number);
        if (peek() == '-') {
          left = true;
          ++pos_;
        }
        scan_number(width);
      } else {
        width = number;
      }
    } else {
      if (peek() == '-') {
        left = true;
        ++pos_;
      }
      scan_number(width);
    }
    if (peek() == '.') {
      ++pos_;
      if (!scan_number(prec)) prec = 0;
    }
    if (pos_ >= fmt_.size()) invalid();
    char type = fmt_[pos_++];
    if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 'a' + 'A');

    std::string text;
    switch (type) {
      case 'D':
      case 'U':
      case 'X': {
        const TVarRec& a = next_arg();
        if (!is_integer_arg(a)) invalid();
        text = integer_text(a, type, prec);
        break;
      }
      case 'E':
      case 'F':
      case 'G':
      case 'N':
      case 'M': {
        const TVarRec& a = next_arg();
        if (!is_float_kind(a)) invalid();
        text = float_text(a, type, prec);
        break;
      }
      case 'S': {
        const TVarRec& a = next_arg();
        if (!is_string_arg(a)) invalid();
        text = text_of_string_arg(a);
        if (prec >= 0) text = cut_to_units(text, static_cast<size_t>(prec));
        break;
      }
      case 'P': {
        const TVarRec& a = next_arg();
        if (!is_pointer_arg(a)) invalid();
        text = hex_upper(a.address(), static_cast<int>(sizeof(void*) * 2));
        break;
      }
      default:
        invalid();
    }
    if (width > 0) {
      size_t units = utf16_length(text);
      if (static_cast<size_t>(width) > units) {
        std::string pad(static_cast<size_t>(width) - units, ' ');
        text = left ? text + pad : pad + text;
      }
    }
    out += text;
  }

  std::string integer_text(const TVarRec& a, char type, int64_t prec) const {
    const bool is64 = a.kind() == EVarType::vtInt64;
    const int64_t v = a.int_value();
    std::string digits;
    bool negative = false;
    switch (type) {
      case 'D':
        negative = v < 0;
        digits = std::to_string(negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
        break;
      case 'U':
        digits = std::to_string(is64 ? static_cast<uint64_t>(v) : static_cast<uint64_t>(static_cast<uint32_t>(v)));
        break;
      default:
        digits = hex_upper(is64 ? static_cast<uint64_t>(v) : static_cast<uint32_t>(v), 1);
        break;
    }
    if (prec > 0 && static_cast<int64_t>(digits.size()) < prec)
      digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
    return negative ? "-" + digits : digits;
  }

  std::string float_text(const TVarRec& a, char type, int64_t prec) const {
    if (a.kind() == EVarType::vtExtended && !std::isfinite(a.float_value())) return special_text(a.float_value());
    Decimal d = decimal_of(a);
    int p = prec < 0 ? -1 : static_cast<int>(std::min<int64_t>(prec, 1000));
    switch (type) {
      case 'E': return float_exponent(d, p < 0 ? 15 : p, fs_);
      case 'F': return float_fixed(d, p < 0 ? 2 : p, fs_, false);
      case 'G': return float_general(d, p < 0 ? 15 : p, fs_);
      case 'N': return float_fixed(d, p < 0 ? 2 : p, fs_, true);
      default: return float_currency(d, p < 0 ? fs_.CurrencyDecimals : p, fs_);
    }
  }

  std::string_view fmt_;
  TFormatArgs args_;
  const TFormatSettings& fs_;
  size_t pos_ = 0;
  int64_t arg_index_ = 0;
};

}  // namespace

std::string Format(std::string_view format, TFormatArgs args, const TFormatSettings& settings) {
  return Formatter(format, args, settings).run();
}

std::string Format(std::string_view format, TFormatArgs args) {
  auto fs = default_format_settings();
  return Format(format, args, *fs);
}

std::string FloatToStr(double value, const TFormatSettings& settings) {
  if (!std::isfinite(value)) return special_text(value);
  return float_general(decompose(value), 15, settings);
}

std::string FloatToStr(double value) { return FloatToStr(value, *default_format_settings()); }

std::string CurrToStr(int64_t scaled, const TFormatSettings& settings) {
  return float_general(decompose_currency(scaled), 19, settings, 19);
}

std::string CurrToStr(int64_t scaled) { return CurrToStr(scaled, *default_format_settings()); }

std::string IntToHex(uint64_t value, int digits) { return hex_upper(value, digits); }

}  // namespace qel
