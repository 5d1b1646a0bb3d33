// Operations on format argument lists: owned copies, a diagnostic text per
// argument, the binary record of one argument (as the binary log stores it),
// and the formatters that never fail on a format that does not fit its
// arguments (tolerant_format, safe_format).
#pragma once

#include <string>
#include <string_view>

#include "core/rtl_format.h"
#include "core/rtl_stream.h"

namespace qel {

// A list that owns everything its arguments hold.
TVarRecArray copy_arg_list(TFormatArgs args);
// Releases what the list holds and empties it.
void free_arg_list(TVarRecArray& list);

// "Integer = 5", "Ansichar = \"A\" (#$41)" ...
std::string arg_to_debug_text(const TVarRec& arg);

// One kind byte, then the value (little-endian, vints and vint strings as the
// stream helpers write them). Raise EWriteError / EReadError on short
// transfers. Pointer, object, class and interface arguments read back hold
// the stored number only, for display.
void write_arg(TStream& stream, const TVarRec& arg);
void read_arg(TStream& stream, TVarRec& arg);

// Puts each argument's plain text in place of its directive, whatever the
// directive's letter, width and precision; a directive without an argument
// becomes "[arg. out of range]". Never raises.
std::string tolerant_format(std::string_view format, TFormatArgs args);
// Format, falling back to tolerant_format on a conversion error.
std::string safe_format(std::string_view format, TFormatArgs args);

// The plain text of an argument as tolerant_format writes it.
std::string arg_to_text(const TVarRec& arg);

}  // namespace qel
