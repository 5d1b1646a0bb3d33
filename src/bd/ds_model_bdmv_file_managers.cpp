#include "bd/ds_model_bdmv_file_managers.h"

#include <algorithm>

#include "bd/ds_base_bytes.h"
#include "bd/ds_base_paths.h"
#include "bd/ds_base_texts.h"
#include "bd/ds_model_bdmv_structure.h"
#include "core/utils_text.h"
#include "dvd/fileSystem_Udf.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"

namespace qel {

namespace {

using enum EHdStructureFileType;
using enum EHdFileCheckResult;

// How many folders a search below a folder may enter.
constexpr int kIndexSearchFolderLimit = 100;

bool same_ci(std::string_view a, std::string_view b) { return ansi_compare_text(a, b) == 0; }

std::string upper(std::string_view text) {
  std::string out(text);
  ansi_upper_in_place(out);
  return out;
}

// The "/" separated components of a path with their start offsets.
struct TComponent {
  size_t start, end;
};
std::vector<TComponent> components_of(std::string_view path) {
  std::vector<TComponent> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > start) parts.push_back({start, i});
      start = i + 1;
    }
  }
  return parts;
}

// The path cut behind the last folder "BDMV" that holds a folder "BACKUP"
// (both any case), so a file of the backup leads to the main structure;
// npos when the path has no such pair.
size_t bdmv_backup_cut(std::string_view path) {
  const std::vector<TComponent> parts = components_of(path);
  for (size_t i = parts.size(); i-- > 1;) {
    const TComponent& bdmv = parts[i - 1];
    const TComponent& backup = parts[i];
    if (same_ci(path.substr(bdmv.start, bdmv.end - bdmv.start), "BDMV") &&
        same_ci(path.substr(backup.start, backup.end - backup.start), "BACKUP"))
      return bdmv.end;
  }
  return std::string_view::npos;
}

// The end of the first folder "BDMV" (any case) of the path; npos when none.
size_t first_bdmv_end(std::string_view path) {
  for (const TComponent& part : components_of(path))
    if (same_ci(path.substr(part.start, part.end - part.start), "BDMV")) return part.end;
  return std::string_view::npos;
}

// Recycle bins and the freedesktop trash keep deleted structures.
bool in_trash(const std::string& upper_path) {
  return upper_path.find("RECYCLE.BIN") != std::string::npos || upper_path.find("/.TRASH") != std::string::npos;
}

// The index files of structures in folder and below it (only files right
// inside a folder named BDMV count); the one to take, or empty.
std::string search_index_below(const std::string& folder) {
  std::vector<std::string> found;
  int counter = 0;
  find_files_recursive(found, path_include_trailing_delimiter(folder), "Index.*", counter, {}, 2, true,
                       kIndexSearchFolderLimit);
  std::vector<std::string> candidates;
  for (const std::string& path : found) {
    const std::string ext = upper(path_extract_ext(path));
    const std::string upper_path = upper(path);
    const std::string parent = path_extract_name(path_exclude_trailing_delimiters(path_extract_dir(path)));
    if ((ext == ".BDMV" || ext == ".BDM") && same_ci(parent, "BDMV") &&
        upper_path.find("BDMV/INDEX.") != std::string::npos && !in_trash(upper_path))
      candidates.push_back(path);
  }
  if (candidates.empty()) return {};
  if (candidates.size() == 1) return candidates.front();
  // The main index rather than its backup copy.
  const bool first_backup = upper(candidates[0]).find("BACKUP") != std::string::npos;
  const bool second_backup = upper(candidates[1]).find("BACKUP") != std::string::npos;
  if (first_backup != second_backup) return first_backup ? candidates[1] : candidates[0];
  return candidates.front();
}

std::string search_image_below(const std::string& folder) {
  std::vector<std::string> found;
  int counter = 0;
  find_files_recursive(found, path_include_trailing_delimiter(folder), "*.iso", counter, {}, 2, true,
                       kIndexSearchFolderLimit);
  for (const std::string& path : found)
    if (upper(path_extract_ext(path)) == ".ISO" && !in_trash(upper(path))) return path;
  return {};
}

bool is_main_kind(EHdStructureFileType kind) {
  return kind == sftIndex || kind == sftMovieObject || kind == sftPlaylist || kind == sftClipInf;
}

// The folder of a kind relative to the structure's base folder, without
// slashes; empty for the root kinds.
std::string sub_folder_of_kind(EHdStructureFileType kind) {
  switch (kind) {
    case sftPlaylist: return "PLAYLIST";
    case sftClipInf: return "CLIPINF";
    case sftTransportStream: return "STREAM";
    case sftSsif: return "STREAM/SSIF";
    case sftBckIndex:
    case sftBckMovieObject: return "BACKUP";
    case sftBckPlaylist: return "BACKUP/PLAYLIST";
    case sftBckClipInf: return "BACKUP/CLIPINF";
    default: return {};
  }
}

}  // namespace

ESourceFileFormat ResolveSourcePath(std::string& path, bool upward_search) {
  if (const size_t cut = bdmv_backup_cut(path); cut != std::string::npos) path.resize(cut);

  const std::string ext = upper(path_extract_ext(path));
  const std::string name = upper(path_extract_name_no_ext(path_extract_name(path)));
  if (ext == ".ISO") return ESourceFileFormat::sffISO;
  if (name == "INDEX" && (ext == ".BDM" || ext == ".BDMV")) return ESourceFileFormat::sffNormal;

  const std::string real = resolve_existing_path(path);
  const std::string search_folder = !real.empty() && dir_exists(real) ? real : path_extract_dir(real.empty() ? path : real);
  if (!search_folder.empty() && dir_exists(search_folder)) {
    if (std::string index = search_index_below(search_folder); !index.empty()) {
      path = index;
      return ESourceFileFormat::sffNormal;
    }
    if (std::string image = search_image_below(search_folder); !image.empty()) {
      path = image;
      return ESourceFileFormat::sffISO;
    }
  }
  if (!upward_search) return ESourceFileFormat::sffUK;

  if (const size_t bdmv_end = first_bdmv_end(path); bdmv_end != std::string::npos) {
    const std::string bdmv = path.substr(0, bdmv_end);
    for (const char* index_name : {"/index.bdm", "/index.bdmv"}) {
      const std::string found = resolve_existing_path(bdmv + index_name);
      if (!found.empty() && file_exists(found)) {
        path = found;
        return ESourceFileFormat::sffNormal;
      }
    }
    return ESourceFileFormat::sffUK;
  }
  std::string folder = path_exclude_trailing_delimiters(path);
  for (;;) {
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return ESourceFileFormat::sffError;
    folder.resize(slash);
    const std::string step = folder.empty() ? "/" : folder;
    if (!dir_exists(step)) continue;
    if (std::string index = search_index_below(step); !index.empty()) {
      path = index;
      return ESourceFileFormat::sffNormal;
    }
    if (folder.empty()) return ESourceFileFormat::sffError;
  }
}

// ---------------------------------------------------------------- THdFileManager

THdFileManager::THdFileManager(THdFileManagersHolder& owner, const std::string& file_name)
    : FOwner(owner), FLongName(file_name) {
  FShortName = path_extract_name_no_ext(path_extract_name(file_name));
  const std::string ext = path_extract_ext(file_name, true);
  if (same_ci(ext, "BDM") || same_ci(ext, "bdmv"))
    FKind = same_ci(FShortName, "index") ? sftIndex : sftMovieObject;
  else if (same_ci(ext, "MPL") || same_ci(ext, "mpls"))
    FKind = sftPlaylist;
  else if (same_ci(ext, "CPI") || same_ci(ext, "clpi"))
    FKind = sftClipInf;
  else if (same_ci(ext, "MTS") || same_ci(ext, "m2ts"))
    FKind = sftTransportStream;
  else if (same_ci(ext, "ssif"))
    FKind = sftSsif;
  FRequestedKind = FKind;
}

THdFileManager::THdFileManager(THdFileManagersHolder& owner, const std::string& short_file_name,
                               EHdStructureFileType file_type)
    : FOwner(owner), FShortName(short_file_name), FKind(file_type), FRequestedKind(file_type) {
  if (FShortName.empty()) {
    if (file_type == sftIndex)
      FShortName = "index";
    else if (file_type == sftMovieObject)
      FShortName = owner.InExtSize() == EHdOutputType::otLegacy83 ? "MOVIEOBJ" : "MovieObject";
  }
  FLongName = long_name_of_kind(FKind);
}

std::string THdFileManager::file_name_of_kind(EHdStructureFileType kind) const {
  std::string ext;
  file_ext_of_kind(FOwner.InExtSize(), kind, ext);
  return FShortName + "." + ext;
}

std::string THdFileManager::long_name_of_kind(EHdStructureFileType kind) const {
  const std::string sub = sub_folder_of_kind(kind);
  return FOwner.BaseFolder() + (sub.empty() ? std::string() : sub + "/") + file_name_of_kind(kind);
}

bool THdFileManager::SwitchToBackup() {
  switch (FKind) {
    case sftIndex: FKind = sftBckIndex; return true;
    case sftMovieObject: FKind = sftBckMovieObject; return true;
    case sftPlaylist: FKind = sftBckPlaylist; return true;
    case sftClipInf: FKind = sftBckClipInf; return true;
    default: return false;
  }
}

EHdFileCheckResult THdFileManager::GetFileEntry(TFileEntry*& entry) {
  entry = nullptr;
  if (TDirEntry* folder = FOwner.FolderOfKind(FKind)) entry = folder->FindAnyFileEntry(file_name_of_kind(FKind), true);
  if (entry != nullptr) return fcrOk;
  if (!is_main_kind(FKind)) return fcrMissing;
  const EHdStructureFileType main_kind = FKind;
  SwitchToBackup();
  if (TDirEntry* folder = FOwner.FolderOfKind(FKind)) entry = folder->FindAnyFileEntry(file_name_of_kind(FKind), true);
  if (entry == nullptr) {
    // Missing in both places: the main file is what is missing, so problem
    // lists that leave out the backup kinds still name it.
    FKind = main_kind;
    return fcrMissing;
  }
  FLongName = long_name_of_kind(FKind);
  return fcrOk;
}

EHdFileCheckResult THdFileManager::GetLinkedM2tsFileEntry(TFileEntry*& entry) {
  entry = nullptr;
  if (TDirEntry* folder = FOwner.DeStream())
    entry = folder->FindAnyFileEntry(FShortName + "." + stream_ext(FOwner.InExtSize()), true);
  return entry != nullptr ? fcrOk : fcrMissingM2ts;
}

EHdFileCheckResult THdFileManager::GetLinkedSsifFileEntry(TFileEntry*& entry) {
  entry = nullptr;
  if (TDirEntry* folder = FOwner.DeSsif())
    entry = folder->FindAnyFileEntry(FShortName + "." + ssif_ext(FOwner.InExtSize()), true);
  return entry != nullptr ? fcrOk : fcrMissingSsif;
}

EHdFileCheckResult THdFileManager::Check() {
  if (FState != fcrUnkn) return FState;
  TFileEntry* entry = nullptr;
  EHdFileCheckResult state = GetFileEntry(entry);
  if (state == fcrOk && entry->Size() == 0) state = fcrEmpty;
  if (FKind == sftClipInf) {
    TFileEntry* stream = nullptr;
    if (GetLinkedM2tsFileEntry(stream) != fcrOk || stream->Size() == 0) state = fcrMissingM2ts;
  }
  if (state == fcrOk) {
    bool right_kind = false;
    if (std::unique_ptr<TStream> stream = FOwner.GetStream(entry)) {
      try {
        switch (FKind) {
          case sftIndex:
          case sftBckIndex: right_kind = is_index_stream(*stream); break;
          case sftMovieObject:
          case sftBckMovieObject: right_kind = is_movie_object_stream(*stream); break;
          case sftPlaylist:
          case sftBckPlaylist: right_kind = is_playlist_stream(*stream); break;
          case sftClipInf:
          case sftBckClipInf: right_kind = is_clip_info_stream(*stream); break;
          default: right_kind = true; break;
        }
      } catch (const std::exception&) {
        right_kind = false;  // a file that cannot be read to its type indicator
      }
    }
    if (!right_kind) state = fcrCorrupted;
  }
  FState = state;
  return FState;
}

// ---------------------------------------------------------------- THdFileManagersHolder

THdFileManagersHolder::THdFileManagersHolder(THdStructure& owner) : FOwner(owner) {}

THdFileManagersHolder::~THdFileManagersHolder() = default;

void THdFileManagersHolder::SetImageTree(std::shared_ptr<TImageTree> tree) {
  FImageTree = std::move(tree);
  clear_dir_entries();
}

void THdFileManagersHolder::clear_dir_entries() {
  FDeRoot = FBckDeRoot = FDeMetaData = FDePlaylist = FBckDePlaylist = nullptr;
  FDeStream = FDeClipInf = FBckDeClipInf = FDeSsif = nullptr;
}

std::string THdFileManagersHolder::BaseFolder() const {
  switch (FSourceFileFormat) {
    case ESourceFileFormat::sffNormal: return path_extract_dir(FOwner.src, true);
    case ESourceFileFormat::sffISO: return FOwner.RootDir;
    default: return {};
  }
}

EHdError THdFileManagersHolder::BuildImageTree(const std::string& new_source) {
  if (!new_source.empty()) FOwner.src = new_source;
  SetImageTree(nullptr);
  FOwner.RootDir.clear();
  auto tree = std::make_shared<TImageTree>();
  FImageTree = tree;
  std::string source = FOwner.src;
  FSourceFileFormat = ResolveSourcePath(source, true);
  FOwner.src = source;

  switch (FSourceFileFormat) {
    case ESourceFileFormat::sffNormal: {
      FInExtSize = same_ci(path_extract_ext(source), ".BDM") ? EHdOutputType::otLegacy83 : EHdOutputType::otBDMVCompliant;
      const std::string bdmv = path_exclude_trailing_delimiters(path_extract_dir(source));
      tree->SetSourceRoot(bdmv);
      tree->ScanSingle();
      const std::string aacs = resolve_existing_path(path_extract_dir(bdmv, true) + "AACS");
      FOwner.IsProtected = !aacs.empty() && dir_exists(aacs);
      break;
    }
    case ESourceFileFormat::sffISO: {
      std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(source);
      if (!file->opened()) return EHdError::hdFileError;
      tree->FileAccessPrefix = "iso<" + source + ">";
      auto image = std::make_shared<TQelIStream>(std::unique_ptr<TStream>(std::move(file)));
      if (!tree->IntfReadFileSystem(image, 0)) return EHdError::hdFileError;
      TFileEntry* index = tree->FindAnyFileEntry("index.bdm");
      FInExtSize = EHdOutputType::otLegacy83;
      if (index == nullptr) {
        index = tree->FindAnyFileEntry("index.bdmv");
        FInExtSize = EHdOutputType::otBDMVCompliant;
      }
      if (index == nullptr) return EHdError::hdFileError;
      // A media path without the root's own (empty) name: "BDMV/".
      std::string root_dir;
      for (const TDirEntry* dir = index->ParentDir(); dir != nullptr && !dir->Root(); dir = dir->ParentDir())
        root_dir.insert(0, dir->JolietName() + "/");
      FOwner.RootDir = root_dir;
      const std::string above = path_extract_dir(path_exclude_trailing_delimiters(root_dir), true);
      FOwner.IsProtected = tree->FindMediaPath(above + "AACS") != nullptr;
      break;
    }
    case ESourceFileFormat::sffNormalNormal:
    case ESourceFileFormat::sffSingleFile:
      break;
    default:
      return EHdError::hdFileError;
  }
  FOwner.Set3DState({});
  SetDirEntries();
  return CheckDirEntry() ? EHdError::hdOK : EHdError::hdFileError;
}

void THdFileManagersHolder::SetDirEntries() {
  clear_dir_entries();
  if (!FImageTree) return;
  const std::string& root = FOwner.RootDir;
  FDeRoot = &FImageTree->rootdir();
  FDePlaylist = FImageTree->FindMediaPath(root + "PLAYLIST");
  FDeClipInf = FImageTree->FindMediaPath(root + "CLIPINF");
  FDeStream = FImageTree->FindMediaPath(root + "STREAM");
  if (FOwner.Is3D() == E3dState::tdYes) FDeSsif = FImageTree->FindMediaPath(root + "STREAM/SSIF");
  FDeMetaData = FImageTree->FindMediaPath(root + "META/DL");
  FBckDeRoot = FImageTree->FindMediaPath(root + "BACKUP");
  FBckDePlaylist = FImageTree->FindMediaPath(root + "BACKUP/PLAYLIST");
  FBckDeClipInf = FImageTree->FindMediaPath(root + "BACKUP/CLIPINF");
}

bool THdFileManagersHolder::CheckDirEntry() const {
  return FDePlaylist != nullptr && FDeClipInf != nullptr && FDeStream != nullptr &&
         (FOwner.Is3D() != E3dState::tdYes || FDeSsif != nullptr);
}

TDirEntry* THdFileManagersHolder::FolderOfKind(EHdStructureFileType kind) const {
  switch (kind) {
    case sftIndex:
    case sftMovieObject: return FDeRoot;
    case sftPlaylist: return FDePlaylist;
    case sftClipInf: return FDeClipInf;
    case sftTransportStream: return FDeStream;
    case sftSsif: return FOwner.Is3D() == E3dState::tdYes ? FDeSsif : nullptr;
    case sftBckIndex:
    case sftBckMovieObject: return FBckDeRoot;
    case sftBckPlaylist: return FBckDePlaylist;
    case sftBckClipInf: return FBckDeClipInf;
    default: return nullptr;
  }
}

THdFileManager& THdFileManagersHolder::FindOrAdd(const std::string& short_file_name, EHdStructureFileType file_type,
                                                 bool& added) {
  std::string name = short_file_name;
  if (name.empty()) {
    if (file_type == sftIndex)
      name = "index";
    else if (file_type == sftMovieObject)
      name = FInExtSize == EHdOutputType::otLegacy83 ? "MOVIEOBJ" : "MovieObject";
  }
  for (const auto& manager : FManagers)
    if (manager->RequestedKind() == file_type && same_ci(manager->ShortName(), name)) {
      added = false;
      return *manager;
    }
  added = true;
  return *FManagers.emplace_back(std::make_unique<THdFileManager>(*this, short_file_name, file_type));
}

THdFileManager& THdFileManagersHolder::FindOrAdd(const std::string& file_name, bool& added) {
  for (const auto& manager : FManagers)
    if (manager->LongName() == file_name) {
      added = false;
      return *manager;
    }
  added = true;
  return *FManagers.emplace_back(std::make_unique<THdFileManager>(*this, file_name));
}

EHdFileCheckResult THdFileManagersHolder::Check(const std::string& short_file_name, EHdStructureFileType file_type) {
  bool added = false;
  return Check(short_file_name, file_type, added);
}

EHdFileCheckResult THdFileManagersHolder::Check(const std::string& short_file_name, EHdStructureFileType file_type,
                                                bool& added) {
  return FindOrAdd(short_file_name, file_type, added).State();
}

EHdFileCheckResult THdFileManagersHolder::Check(const std::string& file_name) {
  bool added = false;
  return Check(file_name, added);
}

EHdFileCheckResult THdFileManagersHolder::Check(const std::string& file_name, bool& added) {
  return FindOrAdd(file_name, added).State();
}

namespace {

bool usable(EHdFileCheckResult state) { return state == fcrOk || state == fcrOkBackup; }

EHdFileCheckResult retrieve(THdFileManagersHolder& holder, THdFileManager& manager, TFileEntry*& entry,
                            std::unique_ptr<TStream>& stream) {
  entry = nullptr;
  stream.reset();
  const EHdFileCheckResult state = manager.State();
  if (!usable(state)) return state;
  const EHdFileCheckResult found = manager.GetFileEntry(entry);
  if (found != fcrOk) {
    entry = nullptr;
    return found;
  }
  stream = holder.GetStream(entry);
  if (!stream) {
    entry = nullptr;
    return fcrMissing;
  }
  return found;
}

}  // namespace

EHdFileCheckResult THdFileManagersHolder::RetrieveFileEntryAndStream(const std::string& short_file_name,
                                                                     EHdStructureFileType file_type,
                                                                     TFileEntry*& entry,
                                                                     std::unique_ptr<TStream>& stream) {
  bool added = false;
  return retrieve(*this, FindOrAdd(short_file_name, file_type, added), entry, stream);
}

EHdFileCheckResult THdFileManagersHolder::RetrieveFileEntryAndStream(const std::string& file_name, TFileEntry*& entry,
                                                                     std::unique_ptr<TStream>& stream) {
  bool added = false;
  return retrieve(*this, FindOrAdd(file_name, added), entry, stream);
}

EHdFileCheckResult THdFileManagersHolder::RetrieveStream(const std::string& short_file_name,
                                                         EHdStructureFileType file_type,
                                                         std::unique_ptr<TStream>& stream) {
  TFileEntry* entry = nullptr;
  return RetrieveFileEntryAndStream(short_file_name, file_type, entry, stream);
}

EHdFileCheckResult THdFileManagersHolder::RetrieveStream(const std::string& file_name,
                                                         std::unique_ptr<TStream>& stream) {
  TFileEntry* entry = nullptr;
  return RetrieveFileEntryAndStream(file_name, entry, stream);
}

EHdFileCheckResult THdFileManagersHolder::RetrieveFileEntry(const std::string& short_file_name,
                                                            EHdStructureFileType file_type, TFileEntry*& entry) {
  std::unique_ptr<TStream> stream;
  return RetrieveFileEntryAndStream(short_file_name, file_type, entry, stream);
}

EHdFileCheckResult THdFileManagersHolder::RetrieveFileEntry(const std::string& file_name, TFileEntry*& entry) {
  std::unique_ptr<TStream> stream;
  return RetrieveFileEntryAndStream(file_name, entry, stream);
}

std::unique_ptr<TStream> THdFileManagersHolder::GetStream(const TFileEntry* entry) const {
  if (entry == nullptr) return nullptr;
  switch (FSourceFileFormat) {
    case ESourceFileFormat::sffNormal: {
      std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(entry->OriginalFilePath());
      if (!file->opened()) return nullptr;
      return file;
    }
    case ESourceFileFormat::sffISO:
      return entry->GetMediaReadStream();
    default:
      return nullptr;
  }
}

std::string THdFileManagersHolder::EntryPath(const TFileEntry& entry) {
  if (!entry.Imported) return entry.OriginalFilePath();
  const TImageTree* tree = entry.Tree();
  std::string media_path = entry.MediaFilePath();
  while (!media_path.empty() && media_path.front() == '/') media_path.erase(0, 1);
  return (tree != nullptr ? tree->FileAccessPrefix : std::string()) + media_path;
}

void THdFileManagersHolder::FillStringList(TStringList& list, EHdFileCheckResults states,
                                           EHdStructureFileTypes file_kinds, bool clear_before) {
  if (clear_before) list.Clear();
  for (const auto& manager : FManagers) {
    const EHdFileCheckResult state = manager->State();
    if (states.contains(state) && file_kinds.contains(manager->Kind()))
      list.Add(manager->LongName() + " ... " + file_check_result_text(state));
  }
}

}  // namespace qel
