// Delphi-compatible text formatting: the typed argument record that formatted
// texts carry (TVarRec, 18 kinds), the regional settings that numbers and dates
// are written with (TFormatSettings), and Format with its %-directives.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qel {

// Kind codes of a format argument. The numbers are stored in binary logs.
enum class EVarType : uint8_t {
  vtInteger = 0,        // 32-bit integer
  vtBoolean = 1,
  vtChar = 2,           // one 8-bit character
  vtExtended = 3,       // floating value (double)
  vtString = 4,         // short string: at most 255 bytes
  vtPointer = 5,        // address (display only)
  vtPChar = 6,          // 8-bit C string
  vtObject = 7,         // object reference (display only)
  vtClass = 8,          // class reference (display only)
  vtWideChar = 9,       // one UTF-16 code unit
  vtPWideChar = 10,     // UTF-16 C string (held as UTF-8)
  vtAnsiString = 11,    // 8-bit string
  vtCurrency = 12,      // 64-bit integer scaled by 10,000
  vtVariant = 13,       // variant, held as its text
  vtInterface = 14,     // counted reference (display: the address)
  vtWideString = 15,    // held as UTF-8
  vtInt64 = 16,
  vtUnicodeString = 17  // held as UTF-8
};

inline constexpr int kVarTypeCount = 18;

// One typed argument. It owns what it holds (texts are copied, an interface
// keeps its counted reference), so a vector of them is a self-contained list.
// Plain C++ values convert implicitly, so Format("%d of %s", {3, name}) works;
// the kinds without a natural C++ type have named makers.
class TVarRec {
 public:
  TVarRec() = default;  // vtInteger 0
  TVarRec(int v) : kind_(EVarType::vtInteger), int_(v) {}
  TVarRec(long v) : kind_(EVarType::vtInt64), int_(v) {}
  TVarRec(long long v) : kind_(EVarType::vtInt64), int_(v) {}
  // Unsigned values travel as 64-bit integers (bit pattern kept for 64 bits,
  // so %u and %x show them right).
  TVarRec(unsigned v) : kind_(EVarType::vtInt64), int_(v) {}
  TVarRec(unsigned long v) : kind_(EVarType::vtInt64), int_(static_cast<int64_t>(v)) {}
  TVarRec(unsigned long long v) : kind_(EVarType::vtInt64), int_(static_cast<int64_t>(v)) {}
  TVarRec(bool v) : kind_(EVarType::vtBoolean), int_(v ? 1 : 0) {}
  TVarRec(char v) : kind_(EVarType::vtChar), int_(static_cast<uint8_t>(v)) {}
  TVarRec(char16_t v) : kind_(EVarType::vtWideChar), int_(v) {}
  TVarRec(double v) : kind_(EVarType::vtExtended), float_(v) {}
  TVarRec(const char* v) : kind_(EVarType::vtUnicodeString), text_(v ? v : "") {}
  TVarRec(std::string_view v) : kind_(EVarType::vtUnicodeString), text_(v) {}
  TVarRec(const std::string& v) : kind_(EVarType::vtUnicodeString), text_(v) {}
  TVarRec(std::string&& v) : kind_(EVarType::vtUnicodeString), text_(std::move(v)) {}
  TVarRec(std::u16string_view v);
  TVarRec(std::nullptr_t) : kind_(EVarType::vtPointer) {}
  template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char> &&
             !std::is_same_v<std::remove_cv_t<T>, char16_t>)
  TVarRec(T* p) : kind_(EVarType::vtPointer), int_(static_cast<int64_t>(reinterpret_cast<uintptr_t>(p))) {}

  static TVarRec Integer(int32_t v) { return TVarRec(static_cast<int>(v)); }
  static TVarRec Int64(int64_t v) { return make_int(EVarType::vtInt64, v); }
  static TVarRec Boolean(bool v) { return TVarRec(v); }
  static TVarRec AnsiChar(uint8_t v) { return make_int(EVarType::vtChar, v); }
  static TVarRec WideChar(char16_t v) { return TVarRec(v); }
  static TVarRec Extended(double v) { return TVarRec(v); }
  // Scaled by 10,000: 12345 is 1.2345.
  static TVarRec Currency(int64_t scaled) { return make_int(EVarType::vtCurrency, scaled); }
  // Cut to 255 bytes.
  static TVarRec ShortString(std::string_view bytes);
  static TVarRec PChar(std::string_view bytes) { return make_text(EVarType::vtPChar, bytes); }
  static TVarRec AnsiString(std::string_view bytes) { return make_text(EVarType::vtAnsiString, bytes); }
  static TVarRec PWideChar(std::string_view utf8) { return make_text(EVarType::vtPWideChar, utf8); }
  static TVarRec WideString(std::string_view utf8) { return make_text(EVarType::vtWideString, utf8); }
  static TVarRec UnicodeString(std::string_view utf8) { return make_text(EVarType::vtUnicodeString, utf8); }
  static TVarRec Variant(std::string_view text) { return make_text(EVarType::vtVariant, text); }
  static TVarRec Pointer(const void* p) { return make_address(EVarType::vtPointer, p); }
  static TVarRec Object(const void* p) { return make_address(EVarType::vtObject, p); }
  static TVarRec Class(const void* p) { return make_address(EVarType::vtClass, p); }
  // Keeps the object alive while the argument lives.
  static TVarRec Interface(std::shared_ptr<const void> ref);
  // An address as a plain number: pointer, object, class and interface
  // arguments read back from a stored form, which refer to nothing.
  static TVarRec StoredAddress(EVarType kind, uint64_t address);
  // A record of a kind code outside the 18 known ones (from damaged input).
  static TVarRec Unknown(uint8_t kind_code);

  EVarType kind() const { return kind_; }
  uint8_t kind_code() const { return static_cast<uint8_t>(kind_); }
  // The integral payload: integer, boolean (0/1), characters, int64, currency
  // (scaled), addresses.
  int64_t int_value() const { return int_; }
  double float_value() const { return float_; }
  // The text of the string kinds, the variant's text.
  const std::string& text() const { return text_; }
  const std::shared_ptr<const void>& reference() const { return ref_; }
  uint64_t address() const { return static_cast<uint64_t>(int_); }
  bool is_text_kind() const;

 private:
  static TVarRec make_int(EVarType kind, int64_t v);
  static TVarRec make_text(EVarType kind, std::string_view text);
  static TVarRec make_address(EVarType kind, const void* p);

  EVarType kind_ = EVarType::vtInteger;
  int64_t int_ = 0;
  double float_ = 0.0;
  std::string text_;
  std::shared_ptr<const void> ref_;
};

// An owned list of arguments.
using TVarRecArray = std::vector<TVarRec>;

// A non-owning view of an argument list: a braced list at the call site
// ({5, "x"}), an argument array or any contiguous run of TVarRec.
class TFormatArgs {
 public:
  TFormatArgs() = default;
  TFormatArgs(std::initializer_list<TVarRec> list) : args_(list.begin(), list.size()) {}
  TFormatArgs(const TVarRecArray& list) : args_(list) {}
  TFormatArgs(std::span<const TVarRec> list) : args_(list) {}

  size_t size() const { return args_.size(); }
  bool empty() const { return args_.empty(); }
  const TVarRec& operator[](size_t i) const { return args_[i]; }
  auto begin() const { return args_.begin(); }
  auto end() const { return args_.end(); }
  std::span<const TVarRec> span() const { return args_; }

 private:
  std::span<const TVarRec> args_;
};

// Regional settings for numbers, money and dates. Separators are texts (UTF-8)
// so that a locale with a multi-byte separator fits.
struct TFormatSettings {
  std::string CurrencyString;
  uint8_t CurrencyFormat = 0;   // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 0;    // 0 "($1)" ... 15 "(1 $)"
  uint8_t CurrencyDecimals = 2;
  std::string ThousandSeparator;
  std::string DecimalSeparator;
  std::string DateSeparator;
  std::string TimeSeparator;
  std::string ListSeparator;
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::string TimeAMString;
  std::string TimePMString;
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;
  uint16_t TwoDigitYearCenturyWindow = 50;

  // The culture-independent settings: "," thousands, "." decimals, "/" and
  // ":" separators, English names, 24-hour times.
  static const TFormatSettings& Invariant();
};

// The process's default settings, which Format and FormatDateTime use when no
// settings are given. They start as the invariant settings; the locale code
// replaces them. Readers get a snapshot that stays valid while they use it.
std::shared_ptr<const TFormatSettings> default_format_settings();
void set_default_format_settings(const TFormatSettings& settings);

// Formats a text with Delphi's directives:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// index, width and precision are decimal numbers or "*" (taken from the next
// argument, which must be an integer); type is one of d u x e f g n m s p
// (either case); "%%" is a percent sign. Raises EConvertError with
// "Format '...' invalid or incompatible with argument" when a directive is
// malformed or does not fit its argument, and "No argument for format '...'"
// when the list runs out.
std::string Format(std::string_view format, TFormatArgs args);
std::string Format(std::string_view format, TFormatArgs args, const TFormatSettings& settings);

// Floating-point texts as the general format gives them (up to 15 significant
// digits, shortest form), e.g. 2.5 -> "2.5", 1e20 -> "1E20".
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& settings);
// A currency value (scaled by 10,000) with up to four decimals, shortest form.
std::string CurrToStr(int64_t scaled);
std::string CurrToStr(int64_t scaled, const TFormatSettings& settings);
// Upper-case hexadecimal of the value, at least `digits` digits.
std::string IntToHex(uint64_t value, int digits);

}  // namespace qel
