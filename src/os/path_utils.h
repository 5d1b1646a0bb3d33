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
#include <functional>
#include <memory>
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
  int ErrorCode() const { return FErrorCode; }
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

// --- drives, volumes and handles --------------------------------------------
// Drive letters, mapped network drives and device names do not exist here:
// path_to_universal_name answers false and device_path_to_drive_path gives the
// path unchanged. Volumes are the mounts of /proc/self/mountinfo.

enum EVolumeFlag : uint8_t {
  vf_case_sensitive = 0x01,  // names are looked up case-sensitively
  vf_case_preserved = 0x02,
  vf_fixed = 0x04,
  vf_remote = 0x08,
  vf_removable = 0x10,
  vf_reparse_points = 0x20,  // the file system keeps symbolic links
};

bool path_to_universal_name(std::string& path);
std::string device_path_to_drive_path(std::string_view path);
// The name the system keeps for an open descriptor; empty when there is none.
std::string handle_object_name(THandle handle);
// The path of an open file; empty for an invalid descriptor, a pipe or a socket.
std::string handle_path(THandle handle);
// Size and free bytes (for the calling user) of the volume holding the path or
// its nearest existing parent ("" = the current folder). False with both 0 when
// nothing answers; the thread's last error then tells why. Windows drive forms
// ("C:\\x", "\\\\server\\share") name no volume here.
bool get_disk_space(std::string_view path, uint64_t& total_bytes, uint64_t& free_bytes);
// The label of the volume mounted exactly at the path (a mount point); empty
// for other folders and for volumes without a label.
std::string volume_label(std::string_view path);
// EVolumeFlag bits of the volume holding root (nullptr: the current folder); 0
// when nothing is known.
uint8_t volume_kind_flags(const std::string* root);
inline uint8_t volume_kind_flags(const std::string& root) { return volume_kind_flags(&root); }
// Flags by class: 0 the current volume, 1 fixed, 2 and 3 removable, 4
// removable with case preserved, others 0.
uint8_t volume_class_flags(int volume_class);

// --- attributes, times, links -------------------------------------------------

// True when the path exists (a dangling link too). With follow_links a link
// gives its target's attributes, or {faInvalid} when the target is missing.
bool path_get_attributes(std::string_view path, bool follow_links, bool with_rights, TFileAttributes& attributes);
// The Windows attribute word of the entry itself (links not followed), or
// 0xFFFFFFFF when there is none.
uint32_t find_data_attributes(std::string_view path);
// Applies what this system can keep of the set: read-only removes every write
// permission, its absence gives the owner write permission back. Hidden is a
// matter of the name here and is not changed.
bool path_set_attributes(std::string_view path, TFileAttributes attributes, bool resolve_link);
bool path_get_information(std::string_view path, TPathInformation& info, ENodeInfos wanted, bool follow_links);
// The four times (local or UTC). The creation time is the birth time where the
// file system keeps one, else the oldest of last write and change.
bool path_get_times(std::string_view path, TDateTime& creation, TDateTime& last_access, TDateTime& last_write,
                    TDateTime& change, bool local, bool follow_links);
// Sets the last access and last write times of an open file (nullptr: keep).
// Creation and change times cannot be set on this system; a call that gives
// only those answers false.
bool file_set_times(THandle handle, const TDateTime* creation, const TDateTime* last_access,
                    const TDateTime* last_write, const TDateTime* change, bool local);
bool file_set_times_from_information(THandle handle, const TPathInformation& info);
// The target stored in a symbolic link; empty for anything else.
std::string get_reparse_target(std::string_view path);
// A link's stored target as a path: a relative one is taken from the link's folder.
std::string path_link_target(std::string_view link, std::string_view stored);
// The path with a final link resolved (a relative target from the link's folder);
// a path that is no link comes back as it is when absolute, else is looked for
// along the search path.
std::string path_resolve_link(std::string_view path);

// --- write checks --------------------------------------------------------------

// Tests that a file can be written in the folder: an existing file (file_name,
// or the folder itself when it is a file) is opened for writing; otherwise a
// probe file is created exclusively under a new random name, written with up
// to 4096 bytes of the required size, opened again and deleted. A notifier may
// pick another folder and ask for another try.
ETouchResult touch_folder(std::string& folder, const std::string* file_name, uint64_t required_bytes,
                          ITouchResultNotify* notifier);
// Tests that path can be written: a new file is probed through an exclusive
// temporary file beside it that is renamed onto the path only while the path
// is still free, then removed.
ETouchResult touch_file(std::string_view path, uint64_t required_bytes, ITouchResultNotify* notifier);
// TOUCH_DIR_NOT_FOUND when the folder is missing but its volume has the space.
ETouchResult check_free_space(std::string_view folder, uint64_t required_bytes);

// --- tree removal ---------------------------------------------------------------

struct TDeleteCounters {
  uint32_t last_error = 0;
  uint32_t files = 0;
  uint32_t files_failed = 0;
  uint64_t bytes = 0;
  uint64_t bytes_failed = 0;
  uint32_t folders = 0;
  uint32_t folders_failed = 0;
  uint32_t links = 0;
  uint32_t links_failed = 0;
  bool no_failures() const { return last_error == 0 && files_failed == 0 && folders_failed == 0 && links_failed == 0; }
};
// Removes a folder tree without ever following a link: links inside are
// removed as links, a folder that is itself a link loses only the link. Never
// changes the process's current folder. A path that is no folder gives
// last_error 267.
void delete_tree_ex(TDeleteCounters& counters, std::string_view folder, bool delete_files, bool recurse,
                    bool remove_emptied_parents);
bool delete_tree(std::string_view folder);
std::string error_text(uint32_t code);

// --- directory walking -----------------------------------------------------------

// Wildcard mask: "*", "?", [set], [a-z], [!set]; whole names, any letter case.
class TMaskFileMatcher : public IMaskMatcher {
 public:
  explicit TMaskFileMatcher(std::string_view mask = {}) { prepare(mask); }
  void prepare(std::string_view mask);
  std::string mask() const override { return FMask; }
  bool match(std::string_view name) override;

 private:
  std::string FMask;
  bool FMatchAll = true;
  std::u32string FPattern;  // the mask in code points, letters folded
};

// The same mask turned into a regular expression (PCRE2, UTF-8, caseless, anchored).
class TMaskPcreFileMatcher : public IMaskMatcher {
 public:
  explicit TMaskPcreFileMatcher(std::string_view mask = {}) { prepare(mask); }
  ~TMaskPcreFileMatcher() override;
  TMaskPcreFileMatcher(const TMaskPcreFileMatcher&) = delete;
  TMaskPcreFileMatcher& operator=(const TMaskPcreFileMatcher&) = delete;
  void prepare(std::string_view mask);
  std::string mask() const override { return Fmask; }
  bool match(std::string_view name) override;
  // The expression made from the mask ("*.mp4" gives "^.*\\.mp4$").
  const std::string& expression() const { return FExpression; }
  static std::string mask_to_expression(std::string_view mask);

 private:
  void release();
  std::string Fmask;
  bool FMatchAll = true;
  std::string FExpression;
  void* FRegEx = nullptr;    // pcre2_code*
  void* FMatchData = nullptr;  // pcre2_match_data*
};

std::shared_ptr<IMaskMatcher> new_mask_matcher(std::string_view mask, bool regular);

// Visited paths compared after upper-casing, hashed into buckets kept in hash order.
class TDupeCheckList : public IPathList {
 public:
  struct TPathStorage {
    uint32_t index;
    uint32_t hash;
    std::string path;
  };
  explicit TDupeCheckList(uint32_t size = 256);
  uint32_t count() const override { return FCount; }
  void Clear() override;
  bool find_or_add(std::string_view path) override;
  std::vector<std::string> getlist() const override;
  // True when the path was added (it was not there).
  bool add(std::string_view path);

 private:
  std::vector<std::vector<TPathStorage>> FBuckets;
  uint32_t FBucketCount;
  uint32_t FCount = 0;
};

// The entries of one folder ("." and ".." never), filtered by the mask unless
// all_dir lets folders through, in name order (bytes compared), as NTFS lists
// them; the order readdir gives is arbitrary. A folder that cannot be read
// yields nothing and leaves its error in last_error (ERROR_NO_MORE_FILES at a
// normal end).
class TDirWalkthrough : public IDirWalkthrough {
 public:
  TDirWalkthrough(std::string_view path, std::string_view mask, bool all_dir, ENodeInfos info_level,
                  uint32_t buffer_length = 65536);
  ~TDirWalkthrough() override;
  ENodeInfos infos_req() const override { return Finfos_req; }
  void set_infos_req(ENodeInfos wanted) override { Finfos_req = wanted; }
  int32_t last_error() const override { return Flast_error; }
  std::string base_path() const override { return Fbase_path; }
  std::string mask() const override { return FMask; }
  std::string last_dir() const override;
  bool have_mask() const { return Fhave_mask; }
  bool next(TPathInformation& entry) override;

 private:
  std::string Fbase_path;
  std::string FMask;
  ENodeInfos Finfos_req;
  int32_t Flast_error = 0;
  bool Fhave_mask = false;
  bool Fall_dir = false;
  std::vector<std::string> FNames;  // the folder's entries, sorted, read at construction
  size_t FNext = 0;
  int32_t Fend_error = 0;  // the error that ended the listing
  std::unique_ptr<TMaskFileMatcher> FMatcher;
};

// Walks a tree depth-first and yields its non-folder entries. Every folder is
// entered at most once, recognised by its device and inode, so linked folders
// never make it loop.
class TDirWalkthroughRecursive : public IDirWalkthrough {
 public:
  TDirWalkthroughRecursive(std::string_view path, EWalkThroughRecurseOptions recurse_opt, std::string_view mask,
                           ENodeInfos info_level, int depth_limit);
  ~TDirWalkthroughRecursive() override;
  ENodeInfos infos_req() const override { return Finfos_req; }
  void set_infos_req(ENodeInfos wanted) override { Finfos_req = wanted; }
  int32_t last_error() const override;
  std::string base_path() const override { return Fbase_path; }
  std::string mask() const override { return FMask; }
  std::string last_dir() const override;
  bool next(TPathInformation& entry) override;

 private:
  struct Visited;
  std::string Fbase_path;
  std::string FMask;
  ENodeInfos Finfos_req;
  EWalkThroughRecurseOptions FRecurseOpt;
  int FDepthLimit;
  bool Fall_dir;
  std::vector<std::unique_ptr<TDirWalkthrough>> FWtStack;
  std::unique_ptr<TDirWalkthrough> FWtCurrent;
  std::unique_ptr<Visited> FParsed;
};

std::shared_ptr<IDirWalkthrough> new_recursive_walker(std::string_view path, std::string_view mask,
                                                      EWalkThroughRecurseOptions recurse_opt, ENodeInfos info_level,
                                                      int depth_limit);

// Appends folder + name of every non-folder entry matching the mask, then goes
// through the subfolders not starting with "." (both in name order; linked folders are entered
// once). counter counts the folders visited, the start folder included; a limit
// above 0 stops at that count. With a filter, files are taken only from folders
// whose path (ending with "/") holds it: mode 0 at the start, 1 at the end, else anywhere.
void find_files_recursive(std::vector<std::string>& list, std::string_view folder, std::string_view mask,
                          int& counter, std::string_view folder_filter = {}, int filter_mode = 2,
                          bool recurse = true, int limit = 0);
void list_files_in_tree(std::vector<std::string>& list, std::string_view folder, std::string_view mask);
void list_folder_entries(std::vector<std::string>* files, std::vector<std::string>* folders, std::string_view folder,
                         const std::vector<std::string>& file_masks, const std::vector<std::string>& folder_masks);
void list_files_single_mask(std::vector<std::string>* files, std::vector<std::string>* folders,
                            std::string_view folder, std::string_view mask, std::string_view folder_mask);
void list_files_matching(std::vector<std::string>& list, std::string_view folder, const std::vector<std::string>& masks);
void list_files_excluding(std::vector<std::string>& list, std::string_view folder, const std::vector<std::string>& masks,
                          const std::vector<std::string>& excluded_words);
// Full paths of the entries chosen by the options, depth-first in walk order.
void list_directory(std::vector<std::string>& out, std::string_view folder, std::string_view mask,
                    EWalkThroughParsingOptions folder_options, EWalkThroughParsingOptions file_options,
                    EWalkThroughRecurseOptions recurse_options);
void list_directory_ex(std::vector<std::string>& out, std::string_view folder, std::string_view mask, bool recurse);
void list_directory_ex(std::vector<std::string>& out, std::string_view folder, std::string_view mask);

// Flags a walk_tree visitor sets for the entry it was given.
enum : uint8_t { wt_take = 0x01, wt_stop_folder = 0x02, wt_cancel = 0x04 };
// Visitor of walk_tree: the folder read (with "/"), the depth (0 at the
// start), the entry and the flags byte (wt_*), which is not reset between calls.
using TWalkThroughCb = std::function<void(const std::string& folder, int depth, TPathInformation& entry,
                                          uint8_t& flags)>;
// Walks a tree: with a visitor, pre-order (a taken folder, linked ones too, is
// descended, each at most once); without, post-order through plain folders.
// Returns the entries taken, or -1 when a visitor cancelled.
int64_t walk_tree(const TWalkThroughCb& visitor, const TWalkThroughCb& post_visitor, std::string_view folder,
                  std::string_view mask, ENodeInfos info_level);

struct TFolderSizeStats {
  uint32_t reserved = 0;
  uint32_t files = 0;
  uint32_t files_skipped = 0;
  uint64_t bytes = 0;
  uint64_t skipped = 0;
  uint32_t folders = 0;
  uint32_t folders_not_entered = 0;
  uint32_t links = 0;
  uint32_t links_skipped = 0;
  bool times_set = false;
  TDateTime earliest[4] = {0, 0, 0, 0};  // creation, last access, last write, change
  TDateTime latest[4] = {0, 0, 0, 0};
};

struct TDirectory {
  static void Size(TFolderSizeStats& stats, std::string_view folder, std::string_view mask,
                   EWalkThroughParsingOptions file_options, EWalkThroughRecurseOptions recurse_options);
};

// True when the folder yields no entry (also when it cannot be read).
bool dir_is_empty(std::string_view folder);

}  // namespace qel
