#include "media/scheme_base.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "bd/ds_vsc_playlists.h"
#include "core/utils_codecs.h"
#include "crypto/crypto_hashes_dictionnary.h"
#include "ffmpeg/protocol_base.h"
#include "os/path_utils.h"
#include "platform/ascii_case.h"
#include "platform/file_system.h"

namespace qel {

namespace {

constexpr std::string_view kFileScheme = "file://";
constexpr std::string_view kBlurayScheme = "bluray://";
constexpr std::string_view kDvdScheme = "dvd://";

constexpr std::string_view kModeOpen = "<DSCR_DSTR_MODE>";
constexpr std::string_view kModeClose = "</DSCR_DSTR_MODE>";
constexpr std::string_view kNameOpen = "<DISPLAY_NAME>";
constexpr std::string_view kNameClose = "</DISPLAY_NAME>";
constexpr std::string_view kIndexOpen = "<PLAYLIST_INDEX>";
constexpr std::string_view kIndexClose = "</PLAYLIST_INDEX>";
constexpr std::string_view kOverrideOpen = "<STR_OVR>";
constexpr std::string_view kOverrideClose = "</STR_OVR>";
constexpr std::string_view kKindList = "<KIND_LIST>";
constexpr std::string_view kHashOpen = "<HASH>";
constexpr std::string_view kHashClose = "</HASH>";

constexpr std::string_view kFingerprintVersion = "V2.10";
constexpr std::string_view kDefaultOverride = "HDCS_YES";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }
bool holds_lt(std::string_view text) { return contains(text, "<"); }

// The text between the first opening marker and the first closing marker;
// empty when either is missing or the closing one comes first.
std::string_view part_between(std::string_view uri, std::string_view open, std::string_view close) {
  const size_t at = uri.find(open);
  const size_t end = uri.find(close);
  if (at == std::string_view::npos || end == std::string_view::npos) return {};
  const size_t from = at + open.size();
  if (end < from) return {};
  return uri.substr(from, end - from);
}

// The text between the first and the second kind-list marker.
std::string_view kind_list_part(std::string_view uri) {
  const size_t first = uri.find(kKindList);
  if (first == std::string_view::npos) return {};
  const size_t from = first + kKindList.size();
  const size_t second = uri.find(kKindList, from);
  if (second == std::string_view::npos) return {};
  return uri.substr(from, second - from);
}

std::string_view scheme_of(ELoadedFilesKind kind) {
  return kind == ELoadedFilesKind::lfkHdStructure ? kBlurayScheme : kDvdScheme;
}

std::string hex_digits(uint64_t value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*" PRIX64, width, value);
  return buffer;
}

// The SHA-256 file fingerprint in lower-case hexadecimal; empty on failure.
std::string file_digest(const std::string& path) {
  IHashPtr hash;
  if (!find_hash("sha256", hash) || !hash) return {};
  std::vector<uint8_t> digest;
  if (!hash->hash_file(path, digest) || digest.empty()) return {};
  return hex_encode(digest, false);
}

struct TFingerprintWalk {
  uint64_t files = 0;
  uint64_t total_bytes = 0;
  uint64_t largest = 0;
  std::string digest_file;
  std::set<std::pair<uint64_t, uint64_t>> visited;  // folders entered (device, inode): a linked loop ends

  // Files first, then sub-folders not starting with "."; both in byte order
  // of their names, so two copies of a structure walk alike whatever order
  // their file systems list entries in (ties of equal sizes pick the same file).
  void walk(const std::string& folder) {
    FsNodeInfo info;
    if (!fs_node_info(folder, true, info) || !visited.insert({info.device, info.inode}).second) return;
    std::vector<std::string> names, folders;
    list_folder_entries(&names, &folders, folder, {"*"}, {"*"});
    std::sort(names.begin(), names.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& file : names) {
      FsNodeInfo file_info;
      const uint64_t size = fs_node_info(file, true, file_info) ? file_info.size_bytes : 0;
      ++files;
      total_bytes += size;
      if (size > largest) {
        largest = size;
        digest_file = file;
      }
    }
    for (const std::string& sub : folders) walk(sub);
  }
};

}  // namespace

// --- building ----------------------------------------------------------------------

std::string SchemeBuildUri(ELoadedFilesKind kind, std::string_view mode, std::string_view path,
                           std::string_view display_name, int32_t playlist_index, EV2PlaylistKindSet kind_list,
                           std::string_view stream_override, std::string_view fingerprint) {
  if (kind == ELoadedFilesKind::lfkFiles) {
    if (display_name.empty()) return std::string(kFileScheme) + std::string(path);
    if (holds_lt(display_name) || holds_lt(path)) return {};
    return std::string(kFileScheme) + std::string(path) + std::string(kNameOpen) + std::string(display_name) +
           std::string(kNameClose);
  }
  if (kind != ELoadedFilesKind::lfkHdStructure && kind != ELoadedFilesKind::lfkDvd) return {};
  if (stream_override.empty()) stream_override = kDefaultOverride;
  for (std::string_view value : {mode, path, display_name, stream_override, fingerprint})
    if (holds_lt(value)) return {};
  std::string uri(scheme_of(kind));
  uri += path;
  uri += kModeOpen;
  uri += mode;
  uri += kModeClose;
  uri += kNameOpen;
  uri += display_name;
  uri += kNameClose;
  uri += kIndexOpen;
  uri += std::to_string(playlist_index);
  uri += kIndexClose;
  uri += kOverrideOpen;
  uri += stream_override;
  uri += kOverrideClose;
  uri += kKindList;
  for (int i = 0; i <= static_cast<int>(EV2PlaylistKind::v2pkError); ++i) {
    const auto member = static_cast<EV2PlaylistKind>(i);
    if (!kind_list.contains(member)) continue;
    uri += playlist_kind_to_str(member);
    uri += ',';
  }
  uri += kKindList;
  uri += kHashOpen;
  uri += fingerprint;
  uri += kHashClose;
  return uri;
}

std::string SchemeBuildPlaylistUri(std::string_view path, int32_t playlist_index) {
  return SchemeBuildUri(ELoadedFilesKind::lfkHdStructure, "UNKNOWN", path, "None", playlist_index,
                        EV2PlaylistKindSet{EV2PlaylistKind::v2pkDefault}, kDefaultOverride, {});
}

bool SchemeBuildDiscUri(std::string& uri, ELoadedFilesKind kind, std::string_view disc_path, std::string_view suffix,
                        std::string_view fingerprint) {
  uri.clear();
  if (kind != ELoadedFilesKind::lfkHdStructure && kind != ELoadedFilesKind::lfkDvd) return false;
  if (holds_lt(disc_path) || holds_lt(fingerprint)) return false;
  const std::string hash = fingerprint.empty() ? SourceFingerprint(disc_path) : std::string(fingerprint);
  uri = std::string(scheme_of(kind)) + std::string(disc_path) + std::string(suffix) + std::string(kHashOpen) + hash +
        std::string(kHashClose);
  return true;
}

void media_install_scheme_builder() {
  set_bd_scheme_builder([](std::string_view mode, const std::string& structure_path, std::string_view display_name,
                           int32_t playlist_index) {
    return SchemeBuildUri(ELoadedFilesKind::lfkHdStructure, mode, structure_path, display_name, playlist_index,
                          EV2PlaylistKindSet{EV2PlaylistKind::v2pkDefault}, kDefaultOverride, {});
  });
}

// --- editing -----------------------------------------------------------------------

bool SchemeSetStreamOverride(std::string_view value, std::string& uri) {
  if (holds_lt(value)) return false;
  SchemeStripPart(5, uri);
  uri += kOverrideOpen;
  uri += value;
  uri += kOverrideClose;
  return true;
}

void SchemeSetStreamOverrideState(EHDCheckState state, std::string& uri) {
  SchemeSetStreamOverride(check_state_to_str(state), uri);
}

bool SchemeStripPart(uint8_t part, std::string& uri) {
  if (part == 0) {
    switch (SchemeGetKind(uri)) {
      case ELoadedFilesKind::lfkHdStructure:
        uri.erase(0, kBlurayScheme.size());
        break;
      case ELoadedFilesKind::lfkDvd:
        uri.erase(0, kDvdScheme.size());
        break;
      default:
        if (contains(uri, kFileScheme)) uri.erase(0, kFileScheme.size());
        break;
    }
    return true;
  }
  if (part == 5) {
    const size_t at = uri.find(kOverrideOpen);
    const size_t end = uri.find(kOverrideClose);
    if (at != std::string::npos && end != std::string::npos && end >= at)
      uri.erase(at, end + kOverrideClose.size() - at);
    return true;
  }
  return false;
}

// --- reading -----------------------------------------------------------------------

ELoadedFilesKind SchemeGetKind(std::string_view uri) {
  if (starts_with(uri, kBlurayScheme)) return ELoadedFilesKind::lfkHdStructure;
  if (starts_with(uri, kDvdScheme)) return ELoadedFilesKind::lfkDvd;
  return ELoadedFilesKind::lfkFiles;
}

bool SchemeIsTaggedBlurayUri(std::string_view uri) {
  if (!starts_with(uri, kBlurayScheme)) return false;
  for (std::string_view marker : {kModeOpen, kModeClose, kHashOpen, kHashClose})
    if (!contains(uri, marker)) return false;
  for (std::string_view marker : {kNameOpen, kNameClose, kIndexOpen, kIndexClose, kOverrideOpen, kOverrideClose})
    if (contains(uri, marker)) return false;
  return true;
}

std::string SchemeGetHash(std::string_view uri) {
  if (SchemeGetKind(uri) == ELoadedFilesKind::lfkFiles) return {};
  return std::string(part_between(uri, kHashOpen, kHashClose));
}

bool SchemeExtractDisplayName(std::string_view uri, std::string& name, bool short_name) {
  if (contains(uri, kNameOpen) && contains(uri, kNameClose)) {
    name = part_between(uri, kNameOpen, kNameClose);
    return true;
  }
  name = short_name ? path_extract_name_no_ext(uri, true) : path_extract_name(uri);
  return true;
}

std::string SchemeGetDisplayName(std::string_view uri, bool short_name) {
  std::string name;
  SchemeExtractDisplayName(uri, name, short_name);
  return name;
}

bool SchemeExtractDiscPath(std::string_view uri, std::string& path) {
  path.clear();
  const size_t lt = uri.find('<');
  if (lt != std::string_view::npos) {
    for (std::string_view scheme : {kBlurayScheme, kDvdScheme}) {
      const size_t at = uri.find(scheme);
      if (at == std::string_view::npos) continue;
      const size_t from = at + scheme.size();
      if (lt >= from) path = uri.substr(from, lt - from);
      break;
    }
  }
  return !path.empty();
}

std::string SchemeGetDiscPath(std::string_view uri) {
  std::string path;
  SchemeExtractDiscPath(uri, path);
  return path;
}

bool SchemeResolveFilePath(std::string_view uri, std::string& path) {
  if (SchemeGetKind(uri) != ELoadedFilesKind::lfkFiles) return SchemeExtractDiscPath(uri, path);
  if (starts_with(uri, kFileScheme)) {
    const std::string_view rest = uri.substr(kFileScheme.size());
    // "<" is legal in a Linux name: a text that names an existing file whole
    // is that file, not a path followed by tagged parts.
    if (!rest.empty() && file_exists(rest))
      path = rest;
    else
      path = rest.substr(0, rest.find('<'));
  } else {
    path = uri;
  }
  if (path.empty()) return false;
  if (dir_exists(path)) return true;
  return path_locate_file(path, protocol_pool().search_pathes(), false);
}

std::string SchemeGetFilePath(std::string_view uri) {
  std::string path;
  if (!SchemeResolveFilePath(uri, path)) return {};
  return path;
}

bool SchemeSourceExists(std::string_view uri) {
  if (uri.empty()) return false;
  if (SchemeGetKind(uri) == ELoadedFilesKind::lfkFiles) {
    const std::string path = SchemeGetFilePath(uri);
    return !path.empty() && file_exists(path);
  }
  const std::string path = SchemeGetDiscPath(uri);
  return !path.empty() && file_exists(path);
}

int SchemeCompare(std::string_view a, std::string_view b) {
  const ELoadedFilesKind kind = SchemeGetKind(a);
  if (kind != SchemeGetKind(b)) return kSchemeDifferent;
  if (kind == ELoadedFilesKind::lfkFiles) return a == b ? kSchemeSame : kSchemeDifferent;
  const std::pair<std::string_view, std::string_view> parts[] = {
      {kModeOpen, kModeClose}, {kIndexOpen, kIndexClose}, {kNameOpen, kNameClose}};
  for (const auto& [open, close] : parts)
    if (!ascii_equal_ci(part_between(a, open, close), part_between(b, open, close))) return kSchemeDifferent;
  if (!ascii_equal_ci(kind_list_part(a), kind_list_part(b))) return kSchemeDifferent;
  if (part_between(a, kOverrideOpen, kOverrideClose) != part_between(b, kOverrideOpen, kOverrideClose))
    return kSchemeSameButOverride;
  return kSchemeSame;
}

std::string SourceFingerprint(std::string_view path_in) {
  const std::string path(path_in);
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool image = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                     ascii_equal_ci(std::string_view(path).substr(dot), ".iso");
  std::string count_text, size_text, digest_file;
  if (image) {
    FsNodeInfo info;
    if (!fs_node_info(path, true, info) || (info.mode & 0170000) != 0100000) return {};
    count_text = "0001";
    size_text = hex_digits(info.size_bytes, 16);
    digest_file = path;
  } else {
    std::string folder;
    if (dir_exists(path))
      folder = path;
    else if (file_exists(path))
      folder = path_extract_dir(path);
    else
      return {};
    TFingerprintWalk walk;
    walk.walk(folder);
    count_text = hex_digits(walk.files, 8);
    size_text = hex_digits(walk.total_bytes, 16);
    digest_file = walk.digest_file;
  }
  if (digest_file.empty()) return {};
  const std::string digest = file_digest(digest_file);
  if (digest.empty()) return {};
  return count_text + "_" + size_text + "_" + std::string(kFingerprintVersion) + "_" + digest;
}

}  // namespace qel
