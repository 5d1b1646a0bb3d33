// The source scan of the disc-image tree: folders, single files, lists of
// source lines and files inside other images placed under folders of the image.
#include <algorithm>
#include <cmath>
#include <set>

#include "core/utils_text.h"
#include "dvd/fileSystem_Udf.h"
#include "os/path_utils.h"

namespace qel {

namespace {

using N = ENodeInfo;

const ENodeInfos kFindData{N::ninf_name,          N::ninf_size,          N::ninf_attribs,
                           N::ninf_creationtime,  N::ninf_lastaccesstime, N::ninf_lastwritetime,
                           N::ninf_lastchangetime, N::ninf_fileid};

bool is_delimiter(char c) { return c == '/' || c == '\\'; }

// Clears the scanning flag however the scan ends.
class TScanGuard {
 public:
  explicit TScanGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~TScanGuard() { flag_ = false; }
  TScanGuard(const TScanGuard&) = delete;
  TScanGuard& operator=(const TScanGuard&) = delete;

 private:
  bool& flag_;
};

// A plain file that can be read: not a folder, a device, a pipe or a socket
// (reading one of those would block or never end).
bool readable_file(const TFileAttributes& a) { return is_file(a); }

// The folder part of a path, without trailing delimiter.
std::string folder_of(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

// "/" and its like lose nothing here (no drives); a stored Windows path loses
// its drive, a relative one gets a leading "/".
static std::string PathWithoutDrive(std::string_view path) {
  if (path.size() <= 2) return {};
  if (path[0] == '\\' && path[1] == '\\') return std::string(path.substr(1));
  if (path[1] == ':') return std::string(path.substr(2));
  if (is_delimiter(path[0])) return std::string(path);
  return "/" + std::string(path);
}

bool TImageTree::ScanSingle() {
  if (FScanning) return false;
  NotifyBuildProgress(0, bio_scan_started);
  const bool ran = ScanSource();
  NotifyBuildProgress(0, bio_scan_finished);
  return ran;
}

void TImageTree::take_root_kind(const std::string& path) {
  const uint8_t flags = volume_kind_flags(path);
  RemoteRoot = (flags & vf_remote) != 0;
  RemovableRoot = (flags & vf_removable) != 0;
}

bool TImageTree::ScanSource() {
  if (FScanning) return false;
  const TScanGuard guard(FScanning);
  TDirEntry* dest = FDestinationRoot.empty() ? FRootDir.get() : ForceMediaPath(FDestinationRoot, true);
  if (dest == nullptr) {
    Log(LK_WARNING, "unable to create destination path \"%s\"", {FDestinationRoot});
    return true;
  }
  const std::string source = path_include_trailing_delimiter(FSourceRoot);
  take_root_kind(source);
  std::vector<std::pair<uint64_t, uint64_t>> visited;
  scan_folder(source, *dest, visited);
  return true;
}

bool TImageTree::scan_folder(const std::string& path, TDirEntry& dir,
                             std::vector<std::pair<uint64_t, uint64_t>>& visited) {
  // A folder reached again through a link is not entered twice, so linked
  // folders never make the scan loop.
  TPathInformation self;
  if (self.init(path, ENodeInfos{N::ninf_fileid}, true)) {
    const std::pair<uint64_t, uint64_t> id{self.FileID.Q[1], self.FileID.Q[0]};
    if (std::find(visited.begin(), visited.end(), id) != visited.end()) return true;
    visited.push_back(id);
  }
  TDirWalkthrough walker(path, "*", true, kFindData);
  if (walker.last_error() != 0) {
    Log(LK_WARNING, "Search of \"%s\" can't complete", {path});
    return true;
  }
  TPathInformation entry;
  while (walker.next(entry)) {
    if (is_dir(entry.Attributes)) {
      NotifyBuildProgress(static_cast<uint16_t>(ScanIndex), bio_dir_entered);
      if (Abort_Query) return false;
      TDirEntry* sub = dir.AddDir(entry);
      if (!scan_folder(path + entry.Name + "/", *sub, visited) || Abort_Query) return false;
      continue;
    }
    if (is_symlink(entry.Attributes)) {
      // A link to a file stands for the file it points to.
      TPathInformation target;
      if (!target.init(path + entry.Name, kFindData, true)) continue;
      target.Name = entry.Name;
      entry = target;
    }
    if (!readable_file(entry.Attributes)) continue;
    if (is_hidden(entry.Attributes) && !FIncludeHidden) continue;
    if (is_system(entry.Attributes) && !FIncludeSystem) continue;
    HasHDFiles = true;
    TFileEntry* file = dir.AddFile(path + entry.Name, entry);
    FCurrentFile = std::static_pointer_cast<TFileEntry>(file->shared_from_this());
    NotifyBuildProgress(static_cast<uint16_t>(ScanIndex), bio_file_added);
    if (Abort_Query) return false;
  }
  return true;
}

bool TImageTree::ScanFile(std::string_view file_name, std::string_view dst_file_name) {
  if (FScanning) return false;
  const TScanGuard guard(FScanning);
  TPathInformation info;
  if (!info.init(file_name, kFindData, true) || !readable_file(info.Attributes)) return true;
  if (is_hidden(info.Attributes) && !FIncludeHidden) return true;
  if (is_system(info.Attributes) && !FIncludeSystem) return true;
  TDirEntry* dest = FDestinationRoot.empty() ? FRootDir.get() : ForceMediaPath(FDestinationRoot, true);
  if (dest == nullptr) {
    Log(LK_WARNING, "unable to create destination path \"%s\"", {FDestinationRoot});
    return true;
  }
  take_root_kind(path_include_trailing_delimiter(folder_of(file_name)));
  HasHDFiles = true;
  info.Name = path_extract_name(file_name);
  TFileEntry* file = dest->AddFile(file_name, dst_file_name, info);
  FCurrentFile = std::static_pointer_cast<TFileEntry>(file->shared_from_this());
  NotifyBuildProgress(static_cast<uint16_t>(ScanIndex), bio_file_added);
  return true;
}

bool TImageTree::ScanIsoSource(std::string_view /*line*/, std::string_view image, std::string_view inner_path,
                               std::string_view dest_folder, std::string_view dst_file_name) {
  if (FScanning) return false;
  const TScanGuard guard(FScanning);

  const std::string prefix = "iso<" + std::string(image) + ">";
  const std::string lowered = utf8_lower(prefix);
  std::shared_ptr<TImageTree> source;
  for (const auto& t : Iso_Sources)
    if (utf8_lower(t->FileAccessPrefix) == lowered) source = t;
  if (!source) {
    auto fresh = std::make_shared<TImageTree>();
    if (fresh->ReadIso(image)) {
      source = fresh;
      Iso_Sources.push_back(fresh);
    }
  }
  if (!source) {
    Log(LK_WARNING, "iso source file \"%s\" not found or invalid", {std::string(image)});
    return false;
  }
  TFileEntry* found = source->FindMediaFile(inner_path);
  if (found == nullptr) {
    Log(LK_WARNING, "iso file \"%s\" in iso image \"%s\" not found", {std::string(inner_path), std::string(image)});
    return false;
  }
  TDirEntry* dest = dest_folder.empty() ? FRootDir.get() : ForceMediaPath(dest_folder, true);
  if (dest == nullptr) {
    Log(LK_WARNING, "unable to create destination path \"%s\"", {std::string(dest_folder)});
    return false;
  }

  auto e = std::make_shared<TFileEntry>(TFileEntry::Token{}, *dest);
  e->FSource_FileEntry = std::static_pointer_cast<TFileEntry>(found->shared_from_this());
  e->FHasSource = true;
  e->FOriginalFilePath = found->OriginalFilePath();
  e->Attributes = found->Attributes;
  e->Time = found->Time;
  e->FSize = found->Size();
  e->FJolietName = found->JolietName();
  e->FIsoName = found->CompIsoName();
  e->IsAvStream = found->IsAvStream;
  e->IsFromNetwork = found->IsFromNetwork;
  e->IsFromRemovableMedia = found->IsFromRemovableMedia;
  e->FFragments.push_back(Tfile_fragment{0, static_cast<uint32_t>(udf_sectors(uint64_t(e->FSize))), e->FSize});
  e->compute_weight();
  FCurrentFile = e;
  ++FileOp_Global_Pos;
  if (FileOpAccept(e.get())) {
    if (!dst_file_name.empty()) e->FJolietName = dst_file_name;
    dest->add_file_entry(std::move(e));
  }
  NotifyBuildProgress(static_cast<uint16_t>(ScanIndex), bio_file_added);
  return true;
}

namespace {

// Whether `folders` (one or more names) occurs in `path` as whole folder
// names: a destination "z" must not match a source folder called "xyz".
bool path_holds_folders(std::string_view path, std::string_view folders) {
  while (!folders.empty() && is_delimiter(folders.front())) folders.remove_prefix(1);
  while (!folders.empty() && is_delimiter(folders.back())) folders.remove_suffix(1);
  if (folders.empty()) return true;
  for (size_t at = path.find(folders); at != std::string_view::npos; at = path.find(folders, at + 1)) {
    const size_t end = at + folders.size();
    if ((at == 0 || is_delimiter(path[at - 1])) && (end == path.size() || is_delimiter(path[end]))) return true;
  }
  return false;
}

}  // namespace

bool TImageTree::scan_list_line(const std::string& raw, size_t line_count, bool preserve_source_path,
                                bool always_use_path_name, bool& aborted) {
  std::string line = ansi_trim(raw);
  const size_t bar = line.find('|');
  if (bar != std::string::npos) line.resize(bar);
  for (const char* all : {"/*.*", "\\*.*"}) {
    const size_t at = line.find(all);
    if (at != std::string::npos) {
      line.erase(at, 4);
      break;
    }
  }
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(ansi_trim(std::string_view(line).substr(start, tab == std::string::npos ? std::string::npos
                                                                                              : tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  fields.resize(std::max<size_t>(fields.size(), 3));
  const std::string& source = fields[0];
  std::string dest_folder = fields[1];
  const std::string& dest_name = fields[2];
  if (source.empty() || source[0] == ';') return false;

  std::string image, inner;
  if (ParseIsoSourcePath(source, image, inner)) {
    if (preserve_source_path) dest_folder = folder_of(inner);
    ScanIsoSource(line, image, inner, dest_folder, dest_name);
    return true;
  }

  if (dir_exists(source)) {
    SetSourceRoot(source);
    if (preserve_source_path) {
      const std::string dest = PathWithoutDrive(source);
      SetDestinationRoot(dest == "/" ? std::string() : dest);
    } else if (always_use_path_name || line_count > 1) {
      std::string trimmed = source;
      while (trimmed.size() > 1 && is_delimiter(trimmed.back())) trimmed.pop_back();
      const std::string name = path_extract_name(trimmed);
      std::string dest = dest_folder.empty() ? name : dest_folder + "/" + name;
      SetDestinationRoot(name.empty() ? std::string() : dest);
    }
    ScanSource();
    aborted = Abort_Query;
    return true;
  }

  TPathInformation info;
  if (!info.init(source, ENodeInfos{N::ninf_attribs}, true) || !is_file(info.Attributes)) return false;
  if (preserve_source_path) {
    const std::string file_folder = folder_of(source);
    std::string dest;
    if (dest_folder.empty() || path_holds_folders(file_folder, dest_folder)) {
      dest = PathWithoutDrive(file_folder);
    } else {
      // The last folders of the source, as many as the destination names,
      // give way to the destination folder.
      const std::string with_delimiter = path_include_trailing_delimiter(dest_folder);
      const auto count = [](std::string_view s) { return std::count_if(s.begin(), s.end(), is_delimiter); };
      const auto wanted = count(with_delimiter);
      if (wanted >= count(source)) {
        dest = PathWithoutDrive(dest_folder);
      } else {
        size_t cut = std::string::npos;
        for (size_t i = 0; i < source.size(); ++i)
          if (is_delimiter(source[i]) && count(std::string_view(source).substr(i + 1)) == wanted) {
            cut = i;
            break;
          }
        dest = PathWithoutDrive(source.substr(0, cut + 1) + dest_folder);
      }
    }
    SetDestinationRoot(dest == "/" ? std::string() : dest);
  } else {
    SetDestinationRoot(dest_folder);
  }
  ScanFile(source, dest_name);
  aborted = Abort_Query;
  return true;
}

bool TImageTree::ScanList(const std::vector<std::string>& list, bool preserve_source_path,
                          bool always_use_path_name, bool clear_first) {
  if (clear_first) Clear();
  NotifyBuildProgress(0, bio_scan_started);
  const size_t n = list.size();
  for (size_t i = 0; i < n; ++i) {
    ScanIndex = static_cast<int32_t>(std::trunc(65535.0 / double(n) * double(i)));
    bool aborted = false;
    scan_list_line(list[i], n, preserve_source_path, always_use_path_name, aborted);
    if (aborted) return false;
  }
  NotifyBuildProgress(0, bio_scan_finished);
  return true;
}

}  // namespace qel
