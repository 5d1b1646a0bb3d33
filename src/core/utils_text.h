// Shared text routines: classification of byte buffers as text and their
// conversion to UTF-8, code-page conversion, fast number texts and prefix-aware
// number scanners, 8-bit string helpers with 0-based positions, and a stream
// over one UTF-8 string.
//
// std::string holds UTF-8 (or raw 8-bit text where a helper says "ansi");
// the UTF-16 scanners work on char16_t ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_stream.h"

namespace qel {

// --- Text kinds and code pages --------------------------------------------

enum class ETextEncoding : uint8_t {
  te_binary = 0,
  te_ascii = 1,
  te_ansi = 2,
  te_utf8 = 3,
  te_utf16be = 4,
  te_utf16le = 5,
};

// Classifies the bytes; bom_length receives the length of a byte-order mark
// (3 for UTF-8, 2 for UTF-16, else 0). UTF-16 is recognised by its mark only.
ETextEncoding detect_text_encoding(const uint8_t* start, const uint8_t* end, int& bom_length);
ETextEncoding detect_text_encoding(std::string_view bytes);

// Converts text of the given kind to UTF-8. te_ansi is read in the Windows
// code page code_page. The bytes are those after any byte-order mark; binary
// or unknown kinds give an empty result.
std::string text_to_utf8(const uint8_t* bytes, size_t count, ETextEncoding kind, int code_page);

// Decodes the slice [start, start + count) of 8-bit text in a Windows code
// page (count < 0: to the end) to UTF-8. Empty when start is outside the text
// or the code page is unknown; a final NUL of the result is dropped. Bytes the
// code page does not define become U+FFFD. Code page 0 (the ANSI code page)
// is read as 1252.
std::string codepage_to_utf8(std::string_view text, int code_page, int start = 0, int count = -1);
// UTF-8 text to a Windows code page; characters it cannot hold become "?".
// Empty for an unknown code page.
std::string utf8_to_codepage(std::string_view text, int code_page);

// True when code-page conversions can read and write this Windows code page
// (the system's iconv knows it).
bool codepage_supported(int code_page);

// The text with every letter lowered by the Unicode (invariant) rules; bytes
// that are not valid UTF-8 are kept as they are.
std::string utf8_lower(std::string_view text);

// True when the text holds a character above U+00FF.
bool has_wide_chars(std::string_view text);

// --- Number texts -----------------------------------------------------------

// Number of hexadecimal digits of the value (1 for 0).
int hex_digit_count(uint64_t value);
// Hexadecimal text at least min_width wide, filled with "0" (or blanks).
std::string int_to_hex_ansi(uint64_t value, int min_width, bool lower_case = false, bool pad_with_spaces = false);
std::string int_to_ansi(int32_t value);
std::string int64_to_ansi(int64_t value);

// Prefix-aware integer scanners. Before the first digit, blanks and "+" are
// skipped, each "-" flips the sign, "#", "$", "&H" and "0x" switch to
// hexadecimal. Digits then run to the end of the range or to a character that
// is neither a digit, a letter nor above 127; a letter that is no digit of the
// mode, or a character above 127, fails the scan. Values too large for the
// result wrap around. An empty range gives 0 and true. The cursor is left on
// the character that ended the scan.
bool scan_integer(const char16_t*& cursor, const char16_t* end, int32_t& value, bool hex = false);
bool scan_int64_w(const char16_t*& cursor, const char16_t* end, int64_t& value, bool hex = false);
bool scan_integer_a(const char*& cursor, const char* end, int32_t& value, bool hex = false);
bool str_to_int_a(std::string_view text, int32_t& value, bool hex = false);

// Lenient signed scan for log texts: blanks, any "+"/"-" signs, "$" or "0x"
// for hexadecimal, digits up to the first non-digit. Without a digit the
// cursor goes back and the result is 0. Never fails.
int64_t scan_signed(const char16_t*& cursor, const char16_t* end);

// Integer part as scan_int64_w, then a fraction after "." (or "," when
// comma_is_decimal) of which four digits count, "%" dividing by 100 and, when
// allow_exponent, "E" with a decimal exponent. A letter or a character above
// 127 fails the scan; anything else ends it.
bool scan_float(const char16_t*& cursor, const char16_t* end, double& value, bool allow_exponent = false,
                bool comma_is_decimal = false);

// The entry of a comma-separated list of numbers nearest to value, in result;
// with after_at each entry's number is the part after "@" ("2@192000" gives
// 192000), else the whole entry. Entries that are no number are passed over;
// among equally near entries the later one wins. False (result unchanged)
// when the list gives no number.
bool nearest_list_value(std::string_view list, double value, double& result, bool after_at);

// --- 8-bit strings (0-based positions, ASCII case rules) --------------------

void ansi_upper_in_place(std::string& text);
// Difference of the first unequal pair of bytes (a-z folded onto A-Z for
// ansi_compare_text), else the difference of the lengths.
int ansi_compare_text(std::string_view a, std::string_view b);
int ansi_compare_str(std::string_view a, std::string_view b);
inline std::string ansi_if(bool condition, std::string_view when_true, std::string_view when_false) {
  return std::string(condition ? when_true : when_false);
}
// Double-quoted text with inner double quotes and backslashes doubled; with
// escape_line_breaks every line break (CR LF, LF CR, CR, LF) becomes "\n".
// A NUL ends the text.
std::string ansi_quote(std::string_view text, bool escape_line_breaks = false);

enum TPadAlignment : int { pad_left = 0, pad_centre = 1, pad_right = 2 };
// Pads the text to length characters (UTF-16 code units) with characters of
// the fill pattern; alignment 0 puts the text first, 2 last, 1 in the middle.
std::string pad_text(std::string_view text, int length, int alignment, std::string_view pattern);

// Index of the first element equal to text (ASCII case ignored unless
// case_sensitive). An empty text or list gives false without touching index;
// no match gives false and -1.
bool index_of_text(std::string_view text, std::span<const std::string> items, int& index, bool case_sensitive = false);
bool index_of_text(std::string_view text, const char* const* items, int count, int& index, bool case_sensitive = false);

inline int ansi_length(std::string_view text) { return static_cast<int>(text.size()); }
// The byte at index, or 0 outside the text.
char ansi_char_at(std::string_view text, int index);
// The first count bytes; for count <= 0 all but the last -count bytes.
std::string ansi_left(std::string_view text, int count);
std::string ansi_copy_from(std::string_view text, int index);
bool ansi_starts_with(std::string_view text, std::string_view prefix, bool ignore_case);
bool ansi_ends_with(std::string_view text, std::string_view suffix, bool ignore_case);
bool ansi_contains(std::string_view text, std::string_view part, bool ignore_case);
int ansi_index_of(std::string_view text, std::string_view part);
int ansi_index_of_char(std::string_view text, char c, int start = 0);
std::string ansi_lower(std::string_view text);
// Without leading and trailing bytes of value 32 or less.
std::string ansi_trim(std::string_view text);

enum TAnsiSplitOption : int {
  split_keep_empty = 1,      // keep empty parts
  split_keep_separator = 2,  // each cut part ends with its separator
  split_trim = 4,            // trim each part as ansi_trim
};
// Parts between separators. At most max_cuts parts are cut at separators
// (negative: no limit); the rest after the last separator used is added as a
// final part when it is not empty. An empty text or separator gives no parts.
std::vector<std::string> ansi_split(std::string_view text, std::string_view separator, int options = 0,
                                    int max_cuts = -1);

// --- A stream over one UTF-8 string ------------------------------------------

struct TUTF8NameValue {
  std::string name;   // written as it is
  std::string value;
};
using TUTF8NameValueList = std::vector<TUTF8NameValue>;
// Encodes one value of a name/value list (for example percent-encoding).
using TValueStringConvertProc = std::function<std::string(const std::string& Src)>;

// Builds request bodies: reads and writes go to the string; AddString and
// SetString change the text without moving the position.
class TUtf8StringStream : public TStream {
 public:
  TUtf8StringStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Read(std::span<uint8_t> buffer, int64_t offset, int64_t count);
  int64_t Write(std::span<const uint8_t> buffer, int64_t offset, int64_t count);
  // New position clamped to 0 ... length.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(FStr.size()); }
  // Changes the text length (new bytes are zero); the position stays.
  bool SetSize(int64_t new_size) override;

  const std::string& Str() const { return FStr; }
  void Clear();
  void AddString(std::string_view text);
  void SetString(std::string_view text);
  // One line per element, each followed by LF.
  void SetString(std::span<const std::string> lines);
  // One "name=value" line per entry, each followed by LF.
  void SetString(const TUTF8NameValueList& list);
  // "name=value" pairs joined with "&", each value passed through convert.
  void SetString(const TUTF8NameValueList& list, const TValueStringConvertProc& convert);

  // False when the file does not exist; raises EStreamError when it exists
  // but cannot be read.
  bool LoadFromFile(const std::string& path);
  // Creates the folder, replaces the file; false when any of that fails.
  bool SaveToFile(const std::string& path);

 private:
  std::string FStr;
  int64_t FPos = 0;
};

}  // namespace qel
