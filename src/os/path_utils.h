// The path layer: text operations on paths (forms, parts, joining, normalising,
// relative and full forms, expansion, sanitising, temporary names) and the small
// existence queries and folder creation that every subsystem calls.
//
// Paths are POSIX here: a leading "/" is absolute and "/" separates. Windows
// forms ("C:\x", "C:x", "\\server\share", "\\?\C:\x", "\\?\UNC\server\share")
// still arrive in stored files; they are recognised by their prefix, and inside
// such a path both "\" and "/" separate, "\" is written and comparisons ignore
// ASCII case. In a POSIX path "\" is an ordinary file-name character and
// comparisons are exact, as the file system's are. Names of disc structures
// (VIDEO_TS, BDMV, ...) are matched without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_exceptions.h"
#include "os/path_types.h"

namespace qel {

enum class EPathKind : uint8_t {
  pk_relative = 0,
  pk_drive_absolute = 1,
  pk_rooted = 2,  // "/x": absolute on this system
  pk_drive_relative = 3,
  pk_unc = 4,
  pk_long = 5,
  pk_long_unc = 6,
};

enum class ESanitizeMode : uint8_t { sm_plain = 0, sm_short_name = 1, sm_dos83 = 2, sm_iso_level2 = 3, sm_long = 4 };

// Raised for malformed paths; FErrorCode holds the system error when one applies.
class EPathException : public Exception {
 public:
  explicit EPathException(const std::string& message, int error_code = 0)
      : Exception(message), FErrorCode(error_code) {}
  int FErrorCode;
};
QEL_DECLARE_EXCEPTION(EPathTooLongException, Exception);

// --- classification and parts (no file-system access) ---
EPathKind path_get_kind(std::string_view path);
// Length of the prefix before the first component ("\\" 2, "\\?\" 4, "\\?\UNC\" 8).
size_t path_parse_prefix(std::string_view path, EPathKind& kind);
// "/" always separates; "\" only inside Windows-form paths (see windows_form).
bool is_path_delimiter(char c, bool windows_form = false);
// True for the kinds that only stored Windows paths have.
bool path_kind_is_windows_form(EPathKind kind);
bool path_is_absolute(std::string_view path);
bool path_is_relative(std::string_view path);
bool path_has_wildcards(std::string_view text);

std::string path_extract_dir(std::string_view path, bool trailing_delimiter = false);
std::string path_extract_name(std::string_view path);
std::string path_extract_ext(std::string_view path, bool without_dot = false, bool last_dot = true);
std::string path_change_ext(std::string_view path, std::string_view new_ext, bool last_dot = true);
std::string path_extract_name_no_ext(std::string_view path, bool last_dot_only = true);
void path_split_dir_name(std::string_view path, bool keep_delimiter, std::string& dir, std::string& name);
std::string path_exclude_trailing_delimiters(std::string_view path);
std::string path_include_trailing_delimiter(std::string_view path);
bool path_same_text(std::string_view a, std::string_view b);
// A DVD-Video file name (VIDEO_TS.IFO, VTS_01_1.VOB ...), in any letter case.
bool is_dvd_video_file_name(std::string_view path);

struct TPath {
  // Returns the kind; raises EPathException when the name part holds a ";".
  static EPathKind split(std::string_view path, bool keep_delimiter, std::string& dir, std::string& name);
  static EPathKind split(std::string_view path, bool keep_delimiter, bool last_dot, std::string& dir,
                         std::string& base, std::string& ext);
};

// --- joining, alternatives and search ---
std::string path_combine(std::string_view folder, std::string_view name, bool must_exist = false,
                         bool alternatives = false);
std::string path_combine_sub(std::string_view folder, std::string_view subfolder, std::string_view name,
                             bool must_exist = false, bool alternatives = false);
std::string path_resolve(Tknown_folder kind, std::string_view name, bool must_exist = false,
                         bool alternatives = false);
std::string path_resolve_in(Tknown_folder kind, std::string_view subfolder, std::string_view name,
                            bool must_exist = false, bool alternatives = false);
bool path_search_in_folders(const std::vector<std::string>& folders, std::string_view name, std::string& found);
bool path_locate_file(std::string& path, const std::vector<std::string>& folders, bool search_by_name);
// Looks in the name's own folder, the current folder, then along PATH.
std::string path_find_on_search_path(std::string_view name);
std::string path_find_in_folders(std::string_view name, const std::vector<std::string>& folders);
// The existing entry below folder whose components equal relative ignoring
// case (an exact match wins); empty when there is none. For disc structures
// written by systems that do not keep letter case.
std::string path_find_case_insensitive(std::string_view folder, std::string_view relative);

// --- components and forms ---
EPathKind path_split_components(std::string_view path, std::vector<std::string>& components);
std::string path_join_components(const std::vector<std::string>& components, EPathKind kind);
std::string path_normalize(std::string_view path);
std::string path_relative_to(std::string_view base_folder, std::string_view target);
std::vector<std::string> path_list_split(std::string_view text);
std::string path_to_long_form(std::string_view path, bool only_when_long);
std::string path_full(std::string_view path);
std::string path_root(std::string_view path);
std::string path_expand(std::string_view path, bool known_folder_names = true);
std::string path_short_name(std::string_view path);
// True when second is first or lies inside it (whole components compared).
bool path_contains(std::string_view first, std::string_view second);

// --- names ---
void random_name(std::string& out, int count);
std::string temp_file_name(std::string_view prefix, bool delete_afterwards, std::string_view folder = {});
std::string name_hash16(std::string_view name);
bool is_valid_file_name_char(char16_t c);
std::string file_name_sanitize(std::string_view name, bool folder_component, ESanitizeMode mode,
                               char16_t replacement, int max_length, bool& changed);
std::string path_sanitize(std::string_view path, ESanitizeMode mode, bool& changed);

// --- existence and folders ---
bool file_exists(std::string_view path, bool follow_links = true);
bool dir_exists(std::string_view path, bool follow_links = true);
bool path_exists(std::string_view path, bool follow_links = true);
bool force_directories(std::string_view folder);
bool force_file_directory(std::string_view file_path);
uint64_t path_file_size(std::string_view path);

}  // namespace qel
