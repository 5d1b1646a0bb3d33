// File clusters and their atoms: builders for the multi-part file sets, checks
// that parts have not changed, and opening of each part.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/rtl_exceptions.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"

namespace qel {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string vts_name(int title_set, int part) {
  char name[32];
  std::snprintf(name, sizeof name, "VTS_%.2d_%d.VOB", title_set, part);
  return name;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Disc structures written elsewhere may use another letter case.
std::string existing_path(std::string_view folder, std::string_view name) {
  std::string exact = path_combine(folder, name);
  if (file_exists(exact)) return exact;
  std::string other = path_find_case_insensitive(folder, name);
  return other.empty() ? exact : other;
}

}  // namespace

// ---------------------------------------------------------------- names

std::string vob_file_name(int title_set, bool menu) {
  if (title_set == 0) return "VIDEO_TS.VOB";
  return vts_name(title_set, menu ? 0 : 1);
}

bool parse_vob_name(std::string_view path, int& title_set, int& part) {
  const std::string name = upper_ascii(path_extract_name(path));
  if (name.size() != 12 || name.compare(8, 4, ".VOB") != 0) return false;
  if (name == "VIDEO_TS.VOB") {
    title_set = 0;
    part = 0;
    return true;
  }
  if (name.compare(0, 4, "VTS_") != 0 || name[6] != '_') return false;
  const int ts = 10 * (name[4] - '0') + (name[5] - '0');
  const int p = name[7] - '0';
  if (ts < 1 || ts > 99 || p < 0 || p > 9) return false;
  title_set = ts;
  part = p;
  return true;
}

bool is_clip_info_name(std::string_view path) {
  const std::string name = path_extract_name(path);
  const size_t dot = name.find('.');
  if (dot != 5) return false;
  for (size_t i = 0; i < 5; ++i)
    if (!is_digit(name[i])) return false;
  const std::string_view ext = std::string_view(name).substr(6);
  return ext == "CPI" || ext == "clpi";
}

std::string spanned_part_name(std::string_view base_name, int k) {
  char number[16];
  std::snprintf(number, sizeof number, "%2.2d", k);
  std::string ext = path_extract_ext(base_name);
  const std::string stem(base_name.substr(0, base_name.size() - ext.size()));
  // A name without an extension takes "." as its extension.
  if (ext.empty()) ext = ".";
  return stem + number + ext;
}

// ---------------------------------------------------------------- atoms

// The atoms and clusters publish nothing; they are described so that the stored
// forms name them.
QEL_CLASS_PROPS(TFileAtom) { return {}; }
QEL_CLASS_PROPS(TFileCluster) { return {}; }

TFileAtom::~TFileAtom() { close_stream(); }

TFileCluster* TFileAtom::Cluster() const { return dynamic_cast<TFileCluster*>(Collection()); }

std::string TFileAtom::GetBaseDir() const {
  if (!path_is_relative(FFileName)) return path_extract_dir(FFileName, true);
  TFileCluster* cluster = Cluster();
  return cluster ? cluster->BaseDir() : std::string();
}

std::string TFileAtom::GetPath() const {
  TFileCluster* cluster = Cluster();
  if (cluster && path_is_relative(FFileName)) return path_combine(cluster->BaseDir(), FFileName);
  return FFileName;
}

void TFileAtom::SetPath(std::string_view path) {
  TFileCluster* cluster = Cluster();
  if (cluster && path_is_absolute(path)) {
    const std::string base = cluster->BaseDir();
    if (!base.empty() && dir_exists(base)) {
      std::string relative = path_relative_to(base, path);
      if (relative.rfind("./", 0) == 0) relative.erase(0, 2);
      FFileName = relative;
      return;
    }
  }
  FFileName = std::string(path);
}

void TFileAtom::SetFileSize(int64_t size) {
  FFileSize = size;
  FMaxFileSize = std::max(FMaxFileSize, size);
  if (stream_) stream_->SetSize(size);
}

bool TFileAtom::Check_file() {
  Fcheck_size = IFile ? IFile->GetSize() : static_cast<int64_t>(path_file_size(GetPath()));
  return Fcheck_size == FFileSize;
}

bool TFileAtom::Delete_File() {
  if (!delete_file_retry(GetPath(), 200)) return false;
  FFileSize = 0;
  FMaxFileSize = FOriginalSizeLimit;
  return true;
}

void TFileAtom::AssignTo(TCollectionItem& target) const {
  auto* other = dynamic_cast<TFileAtom*>(&target);
  if (!other) return;
  other->SetPath(GetPath());
  other->IFile = IFile;
  other->FCluster_offset = FCluster_offset;
  other->FOriginalSizeLimit = FOriginalSizeLimit;
  other->FMaxFileSize = FMaxFileSize;
  other->FFileSize = FFileSize;
  other->Fcheck_size = Fcheck_size;
}

void TFileAtom::close_stream() {
  stream_ = nullptr;
  owned_stream_.reset();
  entry_stream_.reset();
}

bool TFileAtom::open_read(bool no_size_check) {
  close_stream();
  bool ok = false;
  if (IFile) {
    entry_stream_ = IFile->GetMediaReadStream(nullptr);
    stream_ = entry_stream_ ? entry_stream_->GetNativeStream() : nullptr;
    ok = stream_ && stream_->GetSize() >= FFileSize;
  } else {
    try {
      auto file = std::make_unique<TQelFileStream>(GetPath(), EFileAccess::read_access,
                                                   EFileShareMode::share_allow_readwrite,
                                                   EFileOpenMode::fom_open_existing, EFileFlagSet{}, 2000);
      if (file->opened()) {
        const int64_t size = file->GetSize();
        if (no_size_check) {
          FFileSize = size;
          ok = size >= 0;
        } else {
          ok = size == FFileSize;
        }
      }
      owned_stream_ = std::move(file);
      stream_ = owned_stream_.get();
    } catch (const Exception&) {
      ok = false;
    }
  }
  FMaxFileSize = FFileSize;
  if (!ok) close_stream();
  return ok;
}

void TFileAtom::open_rw() {
  close_stream();
  const EFileShareMode tries[] = {EFileShareMode::share_allow_read, EFileShareMode::share_allow_all,
                                  EFileShareMode::share_deny};
  std::unique_ptr<TQelFileStream> file;
  for (EFileShareMode share : tries) {
    file = std::make_unique<TQelFileStream>(GetPath(), EFileAccess::rw_access, share,
                                            EFileOpenMode::fom_open_always,
                                            EFileFlagSet{EFileFlags::flag_force_directories}, 2000);
    if (file->opened()) {
      owned_stream_ = std::move(file);
      stream_ = owned_stream_.get();
      return;
    }
  }
  file->check_io_error("open RW");
  // An error code of 0 would not raise; a stream that did not open is a failure all the same.
  throw EStreamError("File \"" + GetPath() + "\" could not be opened\r\nApp. info: open RW");
}

// ---------------------------------------------------------------- cluster

TFileCluster::TFileCluster() : TCollection([] { return std::make_unique<TFileAtom>(); }) {}

TFileCluster::~TFileCluster() {
  if (FDeleteOnDestroy) {
    for (int i = 0; i < Count(); ++i) GetFiles(i)->close_stream();
    Delete();
  }
  Clear();
}

TFileAtom* TFileCluster::new_atom(int64_t offset, std::string_view path, int64_t max_size, int64_t size) {
  auto* atom = static_cast<TFileAtom*>(Add());
  atom->FCluster_offset = offset;
  atom->SetPath(path);
  atom->FFileSize = size;
  atom->FOriginalSizeLimit = max_size;
  atom->FMaxFileSize = std::max(max_size, size);
  return atom;
}

TFileAtom* TFileCluster::AddFileAtom(std::string_view path, int64_t max_size) {
  TFileAtom* previous = LastFile();
  const int64_t offset = previous ? previous->FCluster_offset + previous->FMaxFileSize : 0;
  TFileAtom* atom = new_atom(offset, path, max_size, 0);
  atom->FFileSize = static_cast<int64_t>(path_file_size(atom->GetPath()));
  atom->FMaxFileSize = std::max(max_size, atom->FFileSize);
  if (previous && atom->FFileSize > 0 && previous->FFileSize > 0) previous->FMaxFileSize = previous->FFileSize;
  return atom;
}

TFileAtom* TFileCluster::AddInterfacedFileAtom(const std::shared_ptr<IFileEntry>& entry, int64_t max_size) {
  if (!entry) return nullptr;
  TFileAtom* previous = LastFile();
  const int64_t offset = previous ? previous->FCluster_offset + previous->FMaxFileSize : 0;
  TFileAtom* atom = new_atom(offset, entry->GetJolietName(), max_size, entry->GetSize());
  atom->IFile = entry;
  if (previous && atom->FFileSize > 0 && previous->FFileSize > 0) previous->FMaxFileSize = previous->FFileSize;
  return atom;
}

TFileAtom* TFileCluster::InsertFileAtom(int index, std::string_view file_name, int64_t max_size) {
  if (index >= Count()) return AddFileAtom(file_name, max_size);
  index = std::max(index, 0);
  const int64_t offset = GetFiles(index)->FCluster_offset;
  TFileAtom* atom = new_atom(offset, file_name, max_size, 0);
  atom->FFileSize = static_cast<int64_t>(path_file_size(atom->GetPath()));
  atom->FMaxFileSize = std::max(max_size, atom->FFileSize);
  Move(Count() - 1, index);
  for (int i = index + 1; i < Count(); ++i) GetFiles(i)->FCluster_offset += atom->FFileSize;
  return atom;
}

bool TFileCluster::RemoveFileAtom(int index) {
  if (index < 0 || index >= Count()) return false;
  const int64_t removed = GetFiles(index)->FFileSize;
  TCollection::Delete(index);
  for (int i = index; i < Count(); ++i) GetFiles(i)->FCluster_offset -= removed;
  return true;
}

void TFileCluster::SetFiles(int index, const TFileAtom& source) {
  if (TFileAtom* atom = GetFiles(index)) source.AssignTo(*atom);
}

int64_t TFileCluster::size() const {
  int64_t total = 0;
  for (int i = 0; i < Count(); ++i) total += GetFiles(i)->FFileSize;
  return total;
}

std::string TFileCluster::BaseDir() const {
  if (FBaseDir.empty() && Count() > 0 && !GetFiles(0)->FFileName.empty())
    return path_extract_dir(GetFiles(0)->FFileName, true);
  return FBaseDir;
}

void TFileCluster::SetBaseDir(std::string_view folder) {
  std::string trimmed(folder);
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
  size_t start = 0;
  while (start < trimmed.size() && std::isspace(static_cast<unsigned char>(trimmed[start]))) ++start;
  trimmed.erase(0, start);
  FBaseDir = trimmed.empty() ? std::string() : path_include_trailing_delimiter(trimmed);
}

std::string TFileCluster::file_names() const {
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    if (i) out += ';';
    out += GetFiles(i)->GetPath();
  }
  return out;
}

void TFileCluster::set_file_names(std::string_view text) {
  Clear();
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == ',' || c == ';') {
      ++i;
      continue;
    }
    size_t end = i;
    if (c == '"' || c == '\'') {
      const size_t close = text.find(c, i + 1);
      end = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      while (end < text.size() && text[end] != ' ' && text[end] != ',' && text[end] != ';') ++end;
    }
    AddFileAtom(text.substr(i, end - i), 0);
    i = end;
  }
}

bool TFileCluster::Check(std::string& mf) {
  mf.clear();
  for (int i = 0; i < Count(); ++i) {
    if (!GetFiles(i)->Check_file()) {
      mf = GetFiles(i)->GetPath();
      return false;
    }
  }
  return true;
}

int TFileCluster::Check_and_fix(std::string* report) {
  int fixed = 0;
  for (int i = 0; i < Count(); ++i) {
    TFileAtom* atom = GetFiles(i);
    const std::string path = atom->GetPath();
    const bool exists = atom->IFile || file_exists(path);
    if (atom->Check_file()) continue;
    const int64_t found = atom->Fcheck_size;
    if (report) {
      char line[96];
      if (exists) {
        std::snprintf(line, sizeof line, "\" changed: expected size %lld bytes, got %lld.\r\n",
                      static_cast<long long>(atom->FFileSize), static_cast<long long>(found));
        *report += "File \"" + path_extract_name(path) + line;
      } else {
        std::snprintf(line, sizeof line, "\" not found: expected size %lld bytes.\r\n",
                      static_cast<long long>(atom->FFileSize));
        *report += "File \"" + path + line;
      }
    }
    const int64_t delta = found - atom->FFileSize;
    atom->FFileSize = found;
    for (int j = i + 1; j < Count(); ++j) GetFiles(j)->FCluster_offset += delta;
    ++fixed;
  }
  return fixed;
}

bool TFileCluster::Exists() const {
  for (int i = 0; i < Count(); ++i)
    if (!file_exists(GetFiles(i)->GetPath())) return false;
  return true;
}

bool TFileCluster::Delete() {
  bool all = true;
  for (int i = 0; i < Count(); ++i) all = GetFiles(i)->Delete_File() && all;
  return all;
}

bool TFileCluster::Equals(const TFileCluster* other) const {
  if (other == this) return true;
  if (!other || other->Count() != Count() || Count() == 0) return false;
  for (int i = 0; i < Count(); ++i)
    if (GetFiles(i)->FFileName != other->GetFiles(i)->FFileName) return false;
  return true;
}

void TFileCluster::Assign(const TCollection& source) {
  if (&source == this) return;
  if (auto* other = dynamic_cast<const TFileCluster*>(&source)) FBaseDir = other->FBaseDir;
  TCollection::Assign(source);
}

int TFileCluster::Get_FileList(std::vector<std::string>& list, bool with_size) const {
  for (int i = 0; i < Count(); ++i) {
    std::string item = GetFiles(i)->GetPath();
    if (with_size) item += "," + std::to_string(GetFiles(i)->FFileSize);
    list.push_back(std::move(item));
  }
  return Count();
}

int TFileCluster::IndexAtPos(int64_t pos) const {
  if (pos < 0) return -1;
  for (int i = 0; i < Count(); ++i) {
    const TFileAtom* a = GetFiles(i);
    if (pos >= a->FCluster_offset && pos < a->FCluster_offset + a->FFileSize) return i;
  }
  return -1;
}

// ---------------------------------------------------------------- builders

void TFileCluster::BuildCluster(std::string_view first_file) {
  SetBaseDir(path_extract_dir(first_file, true));
  const std::string ext = lower_ascii(path_extract_ext(first_file));
  if (ext == ".vob") {
    BuildVobReaderCluster(first_file, nullptr);
  } else if (ext == ".avi") {
    Clear();
    if (file_exists(first_file)) AddFileAtom(first_file, 0);
  } else {
    BuildTsReaderCluster(first_file);
  }
}

void TFileCluster::BuildVobReaderCluster(std::string_view first_file,
                                         const std::shared_ptr<IFileSystem>& file_system) {
  Clear();
  std::string folder, name;
  path_split_dir_name(first_file, false, folder, name);
  int part = name.size() >= 8 && is_digit(name[7]) ? name[7] - '0' : -1;
  if (upper_ascii(name) == "VIDEO_TS.VOB") part = 0;
  auto numbered = [&name](int n) {
    std::string other = name;
    other[7] = static_cast<char>('0' + n);
    return other;
  };

  std::shared_ptr<IFolderEntry> root = file_system ? file_system->GetRootFolder() : nullptr;
  if (!file_system || !root || root->GetEmpty()) {
    if (part <= 0) {
      AddFileAtom(folder.empty() ? path_combine(BaseDir(), first_file) : std::string(first_file), 0);
      return;
    }
    const std::string where = folder.empty() ? path_exclude_trailing_delimiters(BaseDir()) : folder;
    AddFileAtom(existing_path(where, name), 0);
    for (int n = part + 1; n <= 9; ++n) {
      const std::string next = existing_path(where, numbered(n));
      if (!file_exists(next)) break;
      AddFileAtom(next, 0);
    }
    return;
  }

  if (folder.empty() || folder == "/" || folder == "\\") folder = "/VIDEO_TS";
  std::shared_ptr<IFolderEntry> dir = file_system->FindMediaPath(folder);
  if (!dir) return;
  if (part < 0) {
    AddInterfacedFileAtom(dir->FindFile(name), 0);
    return;
  }
  AddInterfacedFileAtom(dir->FindFile(name), 0);
  if (part == 0) return;
  for (int n = part + 1; n <= 9; ++n) {
    std::shared_ptr<IFileEntry> entry = dir->FindFile(numbered(n));
    if (!entry) break;
    AddInterfacedFileAtom(entry, 0);
  }
}

void TFileCluster::BuildVobSetReaderCluster(std::string_view file_set, bool menu) {
  Clear();
  std::string folder, name;
  path_split_dir_name(file_set, false, folder, name);
  if (folder.empty()) folder = path_exclude_trailing_delimiters(BaseDir());
  int ts = 0;
  if (name.size() >= 6 && is_digit(name[4]) && is_digit(name[5])) ts = (name[4] - '0') * 10 + (name[5] - '0');
  if (ts != 0) {
    if (menu) {
      const std::string p = existing_path(folder, vts_name(ts, 0));
      if (file_exists(p)) AddFileAtom(p, 0);
      return;
    }
    for (int n = 1; n <= 9; ++n) {
      const std::string p = existing_path(folder, vts_name(ts, n));
      if (!file_exists(p)) break;
      AddFileAtom(p, 0);
    }
    return;
  }
  const std::string vob = existing_path(folder, path_change_ext(name, ".VOB"));
  if (file_exists(vob)) AddFileAtom(vob, 0);
}

void TFileCluster::BuildTsReaderCluster(std::string_view first_file) {
  Clear();
  AddFileAtom(first_file, 0);
  const std::string ext = path_extract_ext(first_file);
  const std::string stem(first_file.substr(0, first_file.size() - ext.size()));
  char suffix[16];
  std::string base(first_file);
  int first_number = 1;
  if (file_exists(stem + ".001")) {
    base = stem;
    // A first file that is itself a numbered part: the numbering goes on after
    // it, so that no part is listed twice.
    if (ext.size() == 4 && is_digit(ext[1]) && is_digit(ext[2]) && is_digit(ext[3]))
      first_number = std::stoi(ext.substr(1)) + 1;
  }
  bool found = false;
  for (int n = first_number; n <= 998; ++n) {
    std::snprintf(suffix, sizeof suffix, ".%.3d", n);
    const std::string part = base + suffix;
    if (!file_exists(part)) break;
    AddFileAtom(part, 0);
    found = true;
  }
  if (found || (first_number > 1)) return;
  // movie.1.ts, movie.2.ts ...: the number before the extension, same width.
  const size_t dot = stem.rfind('.');
  if (dot == std::string::npos || dot + 1 >= stem.size()) return;
  const std::string digits = stem.substr(dot + 1);
  if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), is_digit)) return;
  if (digits.find_first_of("/\\") != std::string::npos) return;
  const std::string prefix = stem.substr(0, dot);
  const int width = static_cast<int>(digits.size());
  for (long long n = std::stoll(digits) + 1;; ++n) {
    char number[32];
    std::snprintf(number, sizeof number, ".%.*lld", width, n);
    const std::string part = prefix + number + ext;
    if (!file_exists(part)) break;
    AddFileAtom(part, 0);
  }
}

void TFileCluster::BuildMultiFileCluster(const std::vector<std::string>& files) {
  Clear();
  for (const std::string& item : files) {
    const std::string full = path_full(item);
    if (!file_exists(full)) continue;
    if (FBaseDir.empty()) SetBaseDir(path_extract_dir(full, true));
    AddFileAtom(full, 0);
  }
}

void TFileCluster::BuildSingleFileCluster(std::string_view file) {
  SetBaseDir(path_extract_dir(file, true));
  AddFileAtom(file, 0);
}

void TFileCluster::BuildVobWriterCluster(std::string_view vob_name) {
  Clear();
  int ts = 0, part = 0;
  if (parse_vob_name(vob_name, ts, part)) {
    SetBaseDir(path_extract_dir(vob_name, true));
    if (ts == 0) {
      AddFileAtom(path_combine(BaseDir(), "VIDEO_TS.VOB"), kVobPartMaxSize);
    } else if (part == 0) {
      AddFileAtom(path_combine(BaseDir(), vts_name(ts, 0)), kVobPartMaxSize);
    } else {
      for (int n = 1; n <= 9; ++n) AddFileAtom(path_combine(BaseDir(), vts_name(ts, n)), kVobPartMaxSize);
    }
    return;
  }
  if (is_clip_info_name(vob_name)) {
    std::string stream_file(vob_name);
    const std::string upper = upper_ascii(stream_file);
    const size_t at = upper.find("/CLIPINF/");
    if (at != std::string::npos) stream_file.replace(at, 9, "/STREAM/");
    const bool cpi = upper_ascii(path_extract_ext(stream_file)) == ".CPI";
    stream_file = path_change_ext(stream_file, cpi ? ".MTS" : ".m2ts");
    SetBaseDir(path_extract_dir(stream_file, true));
    AddFileAtom(stream_file, 0);
    return;
  }
  BuildSingleFileCluster(vob_name);
}

void TFileCluster::BuildVobWriterCluster(int title_set, bool menu) {
  Clear();
  if (menu) {
    AddFileAtom(path_combine(BaseDir(), title_set == 0 ? std::string("VIDEO_TS.VOB") : vts_name(title_set, 0)),
                kVobPartMaxSize);
    return;
  }
  for (int n = 1; n <= 9; ++n) AddFileAtom(path_combine(BaseDir(), vts_name(title_set, n)), kVobPartMaxSize);
}

void TFileCluster::BuildSpannedWriterFileCluster(std::string_view base_name, int file_count, int64_t base_size) {
  Clear();
  if (file_count < 1) return;
  AddFileAtom(path_combine(BaseDir(), base_name), base_size);
  for (int k = 0; k + 1 < file_count; ++k)
    AddFileAtom(path_combine(BaseDir(), spanned_part_name(base_name, k)), base_size);
}

void TFileCluster::BuildSpannedReaderFileCluster(std::string_view base_name) {
  Clear();
  const std::string first = path_combine(BaseDir(), base_name);
  if (!file_exists(first)) return;
  AddFileAtom(first, 0);
  for (int k = 0; k < 100; ++k) {
    const std::string part = path_combine(BaseDir(), spanned_part_name(base_name, k));
    if (part == first || !file_exists(part)) break;
    AddFileAtom(part, 0);
  }
}

// ---------------------------------------------------------------- class operations

namespace {

std::unique_ptr<TFileCluster> cluster_in(std::string_view folder) {
  auto cluster = std::make_unique<TFileCluster>();
  cluster->SetBaseDir(folder);
  return cluster;
}

}  // namespace

std::unique_ptr<TFileCluster> TFileCluster::CreateCluster(std::string_view first_file) {
  auto c = cluster_in(path_extract_dir(first_file, true));
  c->BuildCluster(first_file);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(std::string_view first_file) {
  auto c = cluster_in(path_extract_dir(first_file, true));
  c->BuildVobReaderCluster(first_file, nullptr);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(const std::shared_ptr<IFileSystem>& file_system,
                                                             std::string_view first_file) {
  auto c = cluster_in(path_extract_dir(first_file, true));
  c->BuildVobReaderCluster(first_file, file_system);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(std::string_view folder, int ts_num, bool menu_vob) {
  auto c = cluster_in(path_include_trailing_delimiter(folder));
  c->BuildVobReaderCluster(vob_file_name(ts_num, menu_vob), nullptr);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(const std::shared_ptr<IFileSystem>& file_system,
                                                             int ts_num, bool menu_vob) {
  const std::string prefix = file_system ? file_system->GetFileAccessPrefix() : std::string();
  auto c = cluster_in(prefix + "/VIDEO_TS/");
  c->BuildVobReaderCluster(vob_file_name(ts_num, menu_vob), file_system);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobSetReaderCluster(std::string_view one_file, bool menu) {
  auto c = cluster_in(path_extract_dir(one_file, true));
  c->BuildVobSetReaderCluster(one_file, menu);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateTsCluster(std::string_view first_file) {
  auto c = cluster_in(path_extract_dir(first_file, true));
  c->BuildTsReaderCluster(first_file);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobWriterCluster(std::string_view directory, int title_set,
                                                                   bool menu) {
  auto c = std::make_unique<TFileCluster>();
  c->FBaseDir = std::string(directory);
  c->BuildVobWriterCluster(title_set, menu);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateMultifileCluster(std::string_view file_list) {
  return CreateMultifileCluster(path_list_split(file_list));
}

std::unique_ptr<TFileCluster> TFileCluster::CreateMultifileCluster(const std::vector<std::string>& file_list) {
  auto c = cluster_in(file_list.empty() ? std::string() : path_extract_dir(path_full(file_list.front()), true));
  c->BuildMultiFileCluster(file_list);
  return c;
}

std::unique_ptr<TFileClusterReadOnlyStream> TFileCluster::CreateSpannedReaderStream(std::string_view base_file,
                                                                                    bool cached) {
  auto c = cluster_in(path_extract_dir(base_file, true));
  c->BuildSpannedReaderFileCluster(path_extract_name(base_file));
  return std::make_unique<TFileClusterReadOnlyStream>(std::move(c), cached);
}

std::unique_ptr<TFileClusterRWStream> TFileCluster::CreateSpannedWriterStream(std::string_view base_file,
                                                                             int64_t total_size) {
  constexpr int64_t kPart = int64_t(1) << 30;
  auto c = cluster_in(path_extract_dir(base_file, true));
  const std::string name = path_extract_name(base_file);
  // Parts of an earlier set would otherwise be appended to, or read back
  // behind the new data by the spanned reader.
  {
    TFileCluster old;
    old.SetBaseDir(c->BaseDir());
    old.BuildSpannedReaderFileCluster(name);
    old.Delete();
  }
  const int64_t parts = std::max<int64_t>(total_size, 0) / kPart + 1;
  c->BuildSpannedWriterFileCluster(name, static_cast<int>(std::min<int64_t>(parts, 101)), kPart);
  return std::make_unique<TFileClusterRWStream>(std::move(c));
}

std::unique_ptr<TFileClusterReadOnlyStream> TFileCluster::GetReadStream(bool use_cache,
                                                                        uint16_t errors_tolerated) {
  auto s = std::make_unique<TFileClusterReadOnlyStream>(*this, use_cache);
  s->SetErrosTolerated(errors_tolerated);
  return s;
}

std::unique_ptr<TFileClusterReadOnlyStream> TFileCluster::GetReadStream(std::unique_ptr<TFileCluster> cluster,
                                                                        bool use_cache,
                                                                        uint16_t errors_tolerated) {
  auto s = std::make_unique<TFileClusterReadOnlyStream>(std::move(cluster), use_cache);
  s->SetErrosTolerated(errors_tolerated);
  return s;
}

std::unique_ptr<TFileClusterRWStream> TFileCluster::GetRWStream() {
  return std::make_unique<TFileClusterRWStream>(*this);
}

std::unique_ptr<TFileClusterRWStream> TFileCluster::GetRWStream(std::unique_ptr<TFileCluster> cluster) {
  return std::make_unique<TFileClusterRWStream>(std::move(cluster));
}

std::unique_ptr<TFileClusterVoidStream> TFileCluster::GetVoidStream() {
  return std::make_unique<TFileClusterVoidStream>(*this);
}

std::unique_ptr<TFileClusterVoidStream> TFileCluster::GetVoidStream(std::unique_ptr<TFileCluster> cluster) {
  return std::make_unique<TFileClusterVoidStream>(std::move(cluster));
}

}  // namespace qel
