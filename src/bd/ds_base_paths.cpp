#include "bd/ds_base_paths.h"

#include <array>
#include <exception>

#include "core/utils_streams.h"
#include "core/utils_text.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"

namespace qel {

namespace {

bool same_ci(std::string_view a, std::string_view b) { return ansi_compare_text(a, b) == 0; }

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && same_ci(text.substr(text.size() - suffix.size()), suffix);
}

// Replaces the last occurrence (any case) of a folder text such as "/CLIPINF/":
// a clip's own folder is the one right before its name, whatever a parent
// folder happens to be called.
std::string replace_last_ci(std::string_view path, std::string_view what, std::string_view with) {
  const size_t at = ansi_lower(path).rfind(ansi_lower(what));
  if (at == std::string::npos) return std::string(path);
  std::string out(path.substr(0, at));
  out += with;
  out += path.substr(at + what.size());
  return out;
}

bool has_ext_ci(std::string_view path, std::string_view ext) { return same_ci(path_extract_ext(path), ext); }

std::string without_trailing_delimiters(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

std::string resolve_existing_path(std::string_view path) {
  if (path.empty()) return {};
  if (path_exists(path)) return std::string(path);
  if (path.front() == '/') return path_find_case_insensitive("/", path.substr(1));
  return path_find_case_insensitive("", path);
}

std::string clip_info_to_stream_path(std::string_view path) {
  const std::string moved = replace_last_ci(path, "/CLIPINF/", "/STREAM/");
  return path_change_ext(moved, has_ext_ci(path, ".CPI") ? ".MTS" : ".m2ts");
}

std::string stream_to_clip_info_path(std::string_view path) {
  const std::string moved = replace_last_ci(path, "/STREAM/", "/CLIPINF/");
  return path_change_ext(moved, has_ext_ci(path, ".MTS") ? ".CPI" : ".clpi");
}

std::string playlist_to_clip_info_path(std::string_view playlist_path, std::string_view clip_name) {
  const std::string moved = replace_last_ci(playlist_path, "/PLAYLIST/", "/CLIPINF/");
  return path_extract_dir(moved, true) + std::string(clip_name) + (has_ext_ci(playlist_path, ".MPL") ? ".CPI" : ".clpi");
}

std::string stream_path_of_clip(std::string_view structure_path, std::string_view clip_name) {
  return path_extract_dir(structure_path, true) + "STREAM/" + std::string(clip_name) +
         (has_ext_ci(structure_path, ".BDM") ? ".MTS" : ".m2ts");
}

std::string index_path_of_file(std::string_view path) {
  const std::string_view index_name = path_extract_ext(path).size() == 4 ? "INDEX.BDM" : "index.bdmv";
  // The last component named BDMV (any case): a parent folder such as
  // "BDMV_rips" or a file name holding the word is no structure folder.
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    if (same_ci(path.substr(start, end - start), "BDMV")) return std::string(path.substr(0, end)) + "/" + std::string(index_name);
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return {};
}

EBdmvStructureFolders bdmv_folder_of_path(std::string_view path) {
  std::string folder(path);
  const std::string real = resolve_existing_path(path);
  if (!real.empty() && file_exists(real)) folder = path_extract_dir(path);
  folder = without_trailing_delimiters(folder);
  // The start of a relative path is a folder boundary too.
  if (folder.empty() || folder.front() != '/') folder.insert(0, "/");
  for (int i = static_cast<int>(EBdmvStructureFolders::bsfAvchdDtn); i <= static_cast<int>(EBdmvStructureFolders::bsfBdmv);
       ++i) {
    const auto kind = static_cast<EBdmvStructureFolders>(i);
    if (ends_with_ci(folder, bdmv_folder_to_str(kind))) return kind;
  }
  return EBdmvStructureFolders::bsfNone;
}

EBdmvStructureFoldersSet all_structure_folders() {
  EBdmvStructureFoldersSet all;
  for (int i = static_cast<int>(EBdmvStructureFolders::bsfAvchdDtn); i <= static_cast<int>(EBdmvStructureFolders::bsfBdmv);
       ++i)
    all.include(static_cast<EBdmvStructureFolders>(i));
  return all;
}

bool find_bd_index_file(std::string_view file_name, std::string& index_path, EBdmvStructureFoldersSet allowed) {
  const std::string real = resolve_existing_path(file_name);
  std::string folder;
  if (!real.empty() && dir_exists(real))
    folder = real;
  else
    folder = path_extract_dir(real.empty() ? std::string(file_name) : real);
  folder = without_trailing_delimiters(folder);

  const EBdmvStructureFolders kind = bdmv_folder_of_path(folder);
  if (kind == EBdmvStructureFolders::bsfNone || !allowed.contains(kind)) return false;
  // The structure's root: the folder without the kind's text that ends it.
  const std::string root = folder.substr(0, folder.size() - std::min(folder.size(), bdmv_folder_to_str(kind).size()));
  for (const char* candidate : {"/BDMV/INDEX.BDMV", "/BDMV/INDEX.BDM"}) {
    index_path = root + candidate;
    const std::string found = resolve_existing_path(index_path);
    if (!found.empty() && file_exists(found)) {
      index_path = found;
      return true;
    }
  }
  return false;
}

EHdOutputType output_type_of_index_stream(TStream& stream) {
  try {
    stream.Seek(12, TSeekOrigin::soBeginning);
    const uint32_t extension_start = stream_read_u32_be(stream);
    if (extension_start == 0) return EHdOutputType::otBDMV;
    stream.Seek(extension_start, TSeekOrigin::soBeginning);
    const uint32_t extension_length = stream_read_u32_be(stream);
    if (extension_length == 0) return EHdOutputType::otBDMV;
    // Data-block start address and three reserved bytes.
    TStreamHelper::check_read(stream, TStreamHelper::skip(stream, 7));
    const uint8_t entries = stream_read_byte(stream);
    const int64_t extension_end = int64_t{extension_start} + 4 + extension_length;
    if (entries != 1 || stream.GetPosition() >= extension_end) return EHdOutputType::otBDMV;
    const uint16_t entry_type = stream_read_u16_be(stream);
    const uint16_t entry_version = stream_read_u16_be(stream);
    if (entry_type != 0x1000 || entry_version != 0x0100) return EHdOutputType::otBDMV;
    const uint32_t entry_start = stream_read_u32_be(stream);
    stream.Seek(int64_t{extension_start} + entry_start, TSeekOrigin::soBeginning);
    std::string indicator;
    TStreamHelper::read_ansi_chars(stream, indicator, 4);
    if (indicator != "IDEX") return EHdOutputType::otBDMV;
    // Passes over the block up to the 32-byte maker area of the AVCHD
    // application information, which records the naming style.
    TStreamHelper::check_read(stream, TStreamHelper::skip(stream, 44));
    std::string maker_text;
    TStreamHelper::read_ansi_chars(stream, maker_text, 32);
    maker_text = ansi_trim(maker_text);
    for (int i = static_cast<int>(EHdOutputType::otLegacy83); i <= static_cast<int>(EHdOutputType::otUnknown); ++i) {
      const auto style = static_cast<EHdOutputType>(i);
      if (same_ci(maker_text, output_type_to_str(style))) return style;
    }
    return EHdOutputType::otLongFormat;
  } catch (const std::exception&) {
    return EHdOutputType::otUnknown;
  }
}

EHdOutputType output_type_of_index_file(std::string_view file_name) {
  const std::string real = resolve_existing_path(file_name);
  if (real.empty() || !file_exists(real)) return EHdOutputType::otUnknown;
  if (has_ext_ci(file_name, ".bdm")) return EHdOutputType::otLegacy83;
  try {
    const std::unique_ptr<TQelFileStream> stream = TQelFileStream::CreateToRead(real);
    return output_type_of_index_stream(*stream);
  } catch (const std::exception&) {
    return EHdOutputType::otUnknown;
  }
}

}  // namespace qel
