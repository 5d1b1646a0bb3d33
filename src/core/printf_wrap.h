// Formatting of C format strings with C argument lists, for the messages that
// the linked C libraries (FFmpeg, libass) hand over through their callbacks.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// One parsed directive.
struct TPrintfSpec {
  int arg_index = 0;        // n of "n$", 0 when none
  bool left = false;        // "-"
  bool plus = false;        // "+"
  bool space = false;       // " "
  bool zero = false;        // "0"
  bool width_star = false;  // width from the argument list
  int width = 0;
  bool has_precision = false;
  bool precision_star = false;  // precision from the argument list
  int precision = 0;
  int size = 0;              // argument size in bytes; 0: that of the conversion
  bool long_double = false;  // "L" on a floating conversion
  bool wide = false;         // "ls": a wide string
  bool upper = false;        // the conversion letter was upper case
  char conversion = 0;       // lower case: % c d i o u x p s e f g n
};

// A C argument list being consumed. The directives take their arguments from
// it in order.
struct TPrintfArgs {
  va_list ap;
};

// Parses the directive at cursor (which points at "%"); on success the cursor
// moves past it. False for a directive this formatter does not support.
bool printf_parse_spec(const char*& cursor, TPrintfSpec& spec);

// Text of one directive, consuming its arguments. `produced` is the number of
// characters formatted so far.
std::string printf_format_one(const TPrintfSpec& spec, TPrintfArgs& args, size_t produced);

// The whole format. An unsupported directive ends the text there; a failure
// while formatting gives "exception in printf_wrap".
std::string c_vsprintf(const char* format, va_list args);
std::string c_sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Fill characters before (right_justify) or after the text up to width.
std::string pad_ansi(std::string_view text, int width, char fill, bool right_justify);
// Digits of value in base 2..36 (other bases give ""), at least min_width of
// them, padded with zeros or blanks.
std::string int_to_base_ansi(uint64_t value, int base, int min_width, bool lower_case, bool pad_with_spaces);

}  // namespace qel
