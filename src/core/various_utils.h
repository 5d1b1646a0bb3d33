// Free-standing helpers called from many places: placeholder substitution in
// translated texts, file-name helpers and free space, character filtering,
// version comparison, time and duration texts, alignment, a length-prefixed
// UTF-16 stream string, a byte-array dump and a four-character-code text.
// None keeps state; all may be called from any thread.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/rtl_datetime.h"
#include "core/rtl_stream.h"

namespace qel {

// --- Paths and files ----------------------------------------------------------
// A path component ends at "/", "\" or ":", so stored Windows paths split too.
// A NUL character is the one character a path cannot hold.

// The last component without its extension; raises EArgumentException for a
// path with invalid characters.
std::string file_name_no_ext(std::string_view path);
// The last component's extension with its "." (or without it); empty when there
// is none or the path holds invalid characters.
std::string file_ext(std::string_view path, bool without_dot = false);
// The absolute, normalised form against the current directory, with a trailing
// "/" when asked; raises EArgumentException for an empty or blank path or one
// with invalid characters.
std::string full_path(std::string_view path, bool trailing_delimiter = false);
// The text before the last "."; the whole text without "."; empty when the
// only "." is the first character.
std::string strip_last_ext(std::string_view name);
// Without \ / : * ? " < > | LF and CR.
std::string remove_invalid_file_chars(std::string_view text);
// Free bytes for the calling user on the volume of folder (empty: the current
// directory); a folder that does not exist yet is asked through its nearest
// existing parent. 0 when nothing can be asked.
uint64_t disk_free_space(std::string_view folder);
// True when the folder (links followed) does not exist or has no entry.
bool folder_is_empty_or_missing(std::string_view folder);
// Clears the thread's last error, then gives the current directory.
std::string current_dir();

// --- Texts ------------------------------------------------------------------------

// A translated text starts with its own placeholder list, "{a, b}", so that
// translators may reorder the placeholders: the list is removed and every
// "{a}" takes values[0], every "{b}" values[1] (empty when missing).
std::string replace_placeholders(std::string_view text, std::span<const std::string> values, char16_t opening = u'{',
                                 char16_t closing = u'}');

// A set of character codes 0 to 255; characters above 255 are never members.
using TCharSet = std::bitset<256>;
TCharSet char_set_of(std::string_view ascii_members);
// Members become replacement (removed when it is U+0000); then every CR LF is
// removed and the result trimmed of characters up to U+0020.
std::string replace_chars_in_set(std::string_view text, const TCharSet& set, char16_t replacement);
// Non-members become replacement (removed when it is U+0000); trimmed only when
// the blank is not a member.
std::string keep_chars_in_set(std::string_view text, const TCharSet& set, char16_t replacement);

// Positive when a is the newer version, negative when b is, 0 when equal:
// "2.9.0.296" against "2.9.0.300" gives -4, "1.2" against "1.2.0" gives 0.
int32_t compare_version_texts(std::string_view a, std::string_view b);

// --- Times and durations (TDateTime: 1.0 is one day) ---------------------------------

// "SECONDS_DEBUG_FORMAT" gives the seconds as "%f"; any other format formats
// seconds / 86400 as a date-time with the user's settings.
std::string seconds_to_text(double seconds, std::string_view format);
// "1 hour 5 minutes 7 seconds " (long) or "2m3s250ms" (short); parts that are 0
// are left out. Whole hours are counted past 24: 25 hours show as 25 hours.
std::string duration_text(TDateTime time, bool short_form, bool with_milliseconds);
// Total minutes and seconds, two digits at least each: "05:07", "120:00".
std::string minutes_seconds_text(TDateTime time, char16_t separator);
// Minutes before the first separator found (tried in the given order) and
// seconds after it; a part that does not parse counts 0; without a separator
// the whole text is the minutes.
TDateTime minutes_seconds_from_text(std::string_view text, std::string_view separators);

// --- Binary helpers -------------------------------------------------------------------

// Rounded up to a multiple of alignment (a power of two).
inline uint64_t align_up_u64(uint64_t value, uint32_t alignment) {
  const uint64_t mask = static_cast<uint64_t>(alignment - 1u);
  return (value + mask) & ~mask;
}
inline uint32_t max_u32(uint32_t a, uint32_t b) { return a > b ? a : b; }
bool same_memory(const void* a, const void* b, size_t length);

// The text's length in UTF-16 code units (32-bit little-endian), then the
// units; true when every byte was written.
bool stream_write_wide_string(TStream& stream, std::string_view text);
// The reverse; false when the length or the units come short.
bool stream_read_wide_string(TStream& stream, std::string& text);

// The bytes as a Pascal constant array declaration, 16 per line. For public
// material only (public keys, test vectors): never dump private keys or other
// secrets into source text.
std::string byte_array_source_text(const void* data, size_t length, std::string_view name);

// Four bytes in memory order as "DXT1" in double quotes, bytes outside 32-127
// as "#$hh", followed by " (0x<eight hex digits>)".
std::string fourcc_text(std::span<const uint8_t, 4> bytes);
// The same for a 32-bit code held in memory (little-endian byte order).
std::string fourcc_text(uint32_t code);

}  // namespace qel
