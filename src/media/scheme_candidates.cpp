#include "media/scheme_candidates.h"

#include <algorithm>

#include "core/core_interfaces.h"
#include "core/progress_base.h"
#include "core/rtl_exceptions.h"
#include "media/scheme_base.h"
#include "os/path_utils.h"
#include "platform/ascii_case.h"

namespace qel {

namespace {

TCandidateUriFunctions& uri_functions() {
  static TCandidateUriFunctions functions{SchemeSourceExists, SchemeGetFilePath, SchemeGetDisplayName};
  return functions;
}

const TCandidateUriFunctions& installed_uri_functions() {
  const TCandidateUriFunctions& f = uri_functions();
  if (!f.source_exists || !f.file_path || !f.display_name)
    throw EInvalidOpException("Source candidates: the source URI functions are missing");
  return f;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// True when path is root or lies below it, whole components compared.
bool path_below(std::string_view path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root.empty()) return false;
  if (root == "/") return path.starts_with('/');
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

// The "/"-separated components of a path with their offsets.
struct Component {
  size_t offset;
  std::string_view name;
};

std::vector<Component> components_of(std::string_view path) {
  std::vector<Component> out;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    out.push_back({start, path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)});
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// The root folder of a Blu-ray structure named by its index file: the text
// before the last "BDMV" folder (with the separator before it); empty when the
// path holds no BDMV folder with an index file in it.
std::string bluray_root(std::string_view scheme) {
  const auto parts = components_of(scheme);
  bool has_index = false;
  size_t last_bdmv = 0;  // 0: none (a BDMV at the start has no separator before it)
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    if (!ascii_equal_ci(parts[i].name, "BDMV")) continue;
    last_bdmv = i;
    if (ascii_equal_ci(parts[i + 1].name, "index.bdmv") || ascii_equal_ci(parts[i + 1].name, "index.bdm"))
      has_index = true;
  }
  if (!has_index || last_bdmv == 0) return {};
  return std::string(scheme.substr(0, parts[last_bdmv].offset));
}

// The root of a DVD structure named by one of its files: the file's folder,
// or the folder above it when that one is VIDEO_TS.
std::string dvd_root(std::string_view scheme) {
  std::string folder = path_extract_dir(scheme);
  if (ascii_equal_ci(path_extract_name(folder), "VIDEO_TS")) folder = path_extract_dir(folder);
  return folder;
}

bool matches_type(std::string_view scheme, TExtensionType type) {
  const std::string path = installed_uri_functions().file_path(scheme);
  return !path.empty() && get_extension_filter().Matches(path, TExtensionTypes{type}, nullptr);
}

void merge_single_files(TfilteredProtocolList::TItems& items, TExtensionType type) {
  TFilteredProtocol* head = nullptr;
  for (auto it = items.begin(); it != items.end();) {
    TFilteredProtocol& item = **it;
    if (item.Kind != ELoadedFilesKind::lfkFiles || !matches_type(item.scheme, type)) {
      ++it;
      continue;
    }
    if (!head) {
      head = &item;
      if (head->MergedSchemes.empty() || head->MergedSchemes.front() != head->scheme)
        head->MergedSchemes.insert(head->MergedSchemes.begin(), head->scheme);
      ++it;
      continue;
    }
    // A merged list already starts with the item's own scheme.
    if (item.MergedSchemes.empty()) {
      head->MergedSchemes.push_back(item.scheme);
    } else {
      head->MergedSchemes.insert(head->MergedSchemes.end(), item.MergedSchemes.begin(), item.MergedSchemes.end());
    }
    it = items.erase(it);
  }
}

void merge_single_files(TfilteredProtocolList::TItems& items, TExtensionTypes types) {
  for (auto t = static_cast<int>(TExtensionType::etImage); t <= static_cast<int>(TExtensionType::etNoExtension); ++t)
    if (types.has(static_cast<TExtensionType>(t))) merge_single_files(items, static_cast<TExtensionType>(t));
}

ELoadedFilesKinds kinds_of(const TfilteredProtocolList::TItems& items) {
  ELoadedFilesKinds kinds;
  for (const auto& item : items)
    if (static_cast<int>(item->Kind) < 16) kinds.include(item->Kind);
  return kinds.empty() ? ELoadedFilesKinds{ELoadedFilesKind::lfkNothing} : kinds;
}

// Ends a progress on every way out.
struct ProgressEnd {
  IProgressInstancePtr progress;
  ~ProgressEnd() { progress->terminate_progress(); }
};

}  // namespace

TCandidateUriFunctions set_candidate_uri_functions(TCandidateUriFunctions functions) {
  std::swap(uri_functions(), functions);
  return functions;
}

std::string LoadedFilesKindCaption(ELoadedFilesKind kind) {
  using K = ELoadedFilesKind;
  switch (kind) {
    case K::lfkNothing: return "nothing";
    case K::lfkFiles: return "File";
    case K::lfkHdStructure: return "BD";
    case K::lfkDvd: return "DVD";
    case K::lfkFileError: return "File Error";
    case K::lfkDvdError: return "DVD Error";
    case K::lfkHdStructureError: return "BD Error";
    case K::lfkUserAbort: return "User Abort";
    case K::lfkProject:
    case K::lfkPlaylist:
    case K::lfkPlaylistItem: break;
  }
  return {};
}

// ---------------------------------------------------------------- TFilteredProtocol

void TFilteredProtocol::Init(std::string_view scheme_candidate, ELoadedFilesKind kind) {
  scheme = scheme_candidate;
  Kind = kind;
}

void TFilteredProtocol::Assign(const TFilteredProtocol& source) {
  scheme = source.scheme;
  Kind = source.Kind;
  MergedSchemes = source.MergedSchemes;
  Loaded = source.Loaded;
  ReadProtected = source.ReadProtected;
}

std::string TFilteredProtocol::TempTitle() const { return installed_uri_functions().display_name(scheme, false); }

// ---------------------------------------------------------------- pool

ELoadedFilesKinds TfilteredProtocolList::ExpandCandidates(const std::vector<std::string>& paths, bool AddTop) {
  using O = EProgressDisplayOption;
  const ProgressEnd end{new_progress(translate("Expanding candidates"),
                                     SProgressDisplayOptions{O::pdoFormCaption, O::pdoMainProgress, O::pdoCancel}, 500)};
  IProgressInstance& progress = *end.progress;
  ELoadedFilesKinds result;
  // With AddTop the candidates go to the top of the pool in the order found,
  // not each above the one before (which would reverse a folder).
  size_t top = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    progress.set_total_progress(static_cast<float>(i) / static_cast<float>(paths.size()));
    if (progress.is_cancelled()) {
      CleanCandidates();
      result.include(ELoadedFilesKind::lfkUserAbort);
      break;
    }
    result = result | ExpandCandidate(paths[i], AddTop ? &top : nullptr, progress);
    if (result.has(ELoadedFilesKind::lfkUserAbort)) break;
  }
  return result;
}

ELoadedFilesKinds TfilteredProtocolList::ExpandCandidate(const std::string& path, size_t* top,
                                                          IProgressInstance& progress) {
  using K = ELoadedFilesKind;
  using T = TExtensionType;
  if (installed_uri_functions().source_exists(path)) {
    push_candidate_at(path, top);
    return {K::lfkFiles};
  }
  if (!dir_exists(path)) return {};
  static const TExtensionTypes kMediaTypes{T::etImage, T::etVideo,  T::etAudio,   T::etSubtitle, T::etdvd,
                                           T::etBluray, T::etIso, T::etChapter, T::etPlaylist};
  const TExtensionFilter& filter = get_extension_filter();
  ELoadedFilesKinds result{K::lfkNothing};
  TDirWalkthroughRecursive walker(path, {EWalkThroughRecurseOption::recurse_dir}, "",
                                  ENodeInfos{ENodeInfo::ninf_path, ENodeInfo::ninf_name}, 0);
  TPathInformation entry;
  while (walker.next(entry)) {
    if (progress.is_cancelled()) return {K::lfkUserAbort};
    if (filter.Matches(entry.Name, kMediaTypes, nullptr)) {
      push_candidate_at(entry.Path, top);
      result = {K::lfkFiles};
    }
    progress.set_content("Parsing source \"" + path_extract_dir(entry.Path, true) + "\" folder, please wait ...");
  }
  return result;
}

void TfilteredProtocolList::PushCandidate(std::vector<std::string>& list, bool AddTop, bool Expand) {
  RemoveForbidden(list);
  std::vector<std::string> work;
  if (Expand) {
    for (const auto& entry : list) {
      if (dir_exists(entry))
        list_files_in_tree(work, entry, "*");
      else if (file_exists(entry))
        work.push_back(entry);
    }
  } else {
    work = list;
  }
  if (AddTop)
    FCandidatesPool.insert(FCandidatesPool.begin(), work.begin(), work.end());
  else
    FCandidatesPool.insert(FCandidatesPool.end(), work.begin(), work.end());
}

void TfilteredProtocolList::PushCandidate(std::string_view candidate, bool AddTop) {
  size_t top = 0;
  push_candidate_at(candidate, AddTop ? &top : nullptr);
}

void TfilteredProtocolList::push_candidate_at(std::string_view candidate, size_t* top) {
  if (!AllowedCandidate(candidate)) return;
  std::string path = installed_uri_functions().file_path(candidate);
  // An empty entry would read as an empty pool to PopCandidate's callers.
  if (path.empty()) return;
  if (top) {
    *top = std::min(*top, FCandidatesPool.size());
    FCandidatesPool.insert(FCandidatesPool.begin() + static_cast<std::ptrdiff_t>((*top)++), std::move(path));
  } else {
    FCandidatesPool.push_back(std::move(path));
  }
}

bool TfilteredProtocolList::below_forbidden_path(std::string_view path) const {
  return std::any_of(FForbidenPaths.begin(), FForbidenPaths.end(),
                     [&](const std::string& root) { return path_below(path, root); });
}

bool TfilteredProtocolList::AllowedCandidate(std::string_view candidate) const {
  if (contains(FForbidenCandidates, candidate) || below_forbidden_path(candidate)) return false;
  return std::none_of(FItems.begin(), FItems.end(), [&](const auto& item) { return item->scheme == candidate; });
}

std::string TfilteredProtocolList::PopCandidate() {
  std::string candidate;
  PopCandidate(candidate);
  return candidate;
}

bool TfilteredProtocolList::PopCandidate(std::string& candidate) {
  candidate.clear();
  if (FCandidatesPool.empty()) return false;
  candidate = std::move(FCandidatesPool.front());
  FCandidatesPool.erase(FCandidatesPool.begin());
  FForbidenCandidates.push_back(candidate);
  return true;
}

void TfilteredProtocolList::RemoveCandidate(int index) {
  if (index < 0 || index >= static_cast<int>(FCandidatesPool.size())) return;
  FForbidenCandidates.push_back(std::move(FCandidatesPool[static_cast<size_t>(index)]));
  FCandidatesPool.erase(FCandidatesPool.begin() + index);
}

void TfilteredProtocolList::RemoveCandidate(std::string_view candidate) {
  const auto it = std::find(FCandidatesPool.begin(), FCandidatesPool.end(), candidate);
  if (it != FCandidatesPool.end()) RemoveCandidate(static_cast<int>(it - FCandidatesPool.begin()));
}

void TfilteredProtocolList::RemoveForbidden(std::vector<std::string>& list) const {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const std::string& c) { return !AllowedCandidate(c); }),
             list.end());
}

void TfilteredProtocolList::RemoveForbidden() { RemoveForbidden(FCandidatesPool); }

void TfilteredProtocolList::CutCandidateTree(std::string_view path) {
  const std::string root = file_exists(path) ? path_extract_dir(path) : std::string(path);
  FCandidatesPool.erase(std::remove_if(FCandidatesPool.begin(), FCandidatesPool.end(),
                                       [&](const std::string& c) { return path_below(c, root); }),
                        FCandidatesPool.end());
}

void TfilteredProtocolList::CleanCandidates() {
  FCandidatesPool.clear();
  FForbidenCandidates.clear();
}

// ---------------------------------------------------------------- load queue

bool TfilteredProtocolList::PushToLoadingQueue(std::string_view scheme, ELoadedFilesKind kind,
                                               TFilteredProtocol*& candidate) {
  for (const auto& item : FLoadQueue)
    if (item->Kind == kind && item->scheme == scheme) {
      candidate = item.get();
      return true;
    }
  return QueueCandidate(scheme, kind, candidate);
}

bool TfilteredProtocolList::PushToLoadingQueue(std::string_view scheme, ELoadedFilesKind kind) {
  TFilteredProtocol* candidate = nullptr;
  return PushToLoadingQueue(scheme, kind, candidate);
}

bool TfilteredProtocolList::QueueCandidate(std::string_view scheme, ELoadedFilesKind kind,
                                           TFilteredProtocol*& candidate) {
  candidate = nullptr;
  if (below_forbidden_path(scheme)) return false;
  FLoadQueue.push_back(std::make_unique<TFilteredProtocol>(scheme, kind));
  candidate = FLoadQueue.back().get();
  // An image holds its structure inside; nothing beside it is fenced.
  if (ascii_equal_ci(path_extract_ext(scheme), ".iso")) return true;
  std::string root;
  if (kind == ELoadedFilesKind::lfkHdStructure)
    root = bluray_root(scheme);
  else if (kind == ELoadedFilesKind::lfkDvd)
    root = dvd_root(scheme);
  if (!root.empty()) FForbidenPaths.push_back(std::move(root));
  return true;
}

bool TfilteredProtocolList::PopLoadingQueue(std::unique_ptr<TFilteredProtocol>& candidate) {
  candidate.reset();
  if (FLoadQueue.empty()) return false;
  candidate = std::make_unique<TFilteredProtocol>();
  candidate->Assign(*FLoadQueue.front());
  FLoadQueue.erase(FLoadQueue.begin());
  return true;
}

int TfilteredProtocolList::GetLoadQueueCountByType(ELoadedFilesKind kind) const {
  return static_cast<int>(
      std::count_if(FLoadQueue.begin(), FLoadQueue.end(), [&](const auto& item) { return item->Kind == kind; }));
}

int TfilteredProtocolList::GetLoadQueueCountByTypes(ELoadedFilesKinds kinds) const {
  return static_cast<int>(std::count_if(FLoadQueue.begin(), FLoadQueue.end(), [&](const auto& item) {
    return static_cast<int>(item->Kind) < 16 && kinds.has(item->Kind);
  }));
}

TFilteredProtocol* TfilteredProtocolList::GetLoadQueueItemByType(ELoadedFilesKind kind, int n) const {
  for (const auto& item : FLoadQueue)
    if (item->Kind == kind && n-- == 0) return item.get();
  return nullptr;
}

ELoadedFilesKinds TfilteredProtocolList::LoadQueueContainedKinds() const { return kinds_of(FLoadQueue); }

void TfilteredProtocolList::LoadQueueMergeSingleFilesByType(TExtensionType file_type) {
  merge_single_files(FLoadQueue, file_type);
}

void TfilteredProtocolList::LoadQueueMergeSingleFilesByType(TExtensionTypes file_types) {
  merge_single_files(FLoadQueue, file_types);
}

// ---------------------------------------------------------------- loaded sources

TFilteredProtocol* TfilteredProtocolList::AddFiltered(std::string_view scheme, ELoadedFilesKind kind,
                                                      bool read_protected) {
  FItems.push_back(std::make_unique<TFilteredProtocol>(scheme, kind));
  FItems.back()->ReadProtected = read_protected;
  return FItems.back().get();
}

TFilteredProtocol* TfilteredProtocolList::AddFiltered(const TFilteredProtocol& source) {
  TFilteredProtocol* item = AddFiltered(source.scheme, source.Kind, source.ReadProtected);
  item->MergedSchemes = source.MergedSchemes;
  return item;
}

int TfilteredProtocolList::GetCountByType(ELoadedFilesKind kind) const {
  return static_cast<int>(
      std::count_if(FItems.begin(), FItems.end(), [&](const auto& item) { return item->Kind == kind; }));
}

int TfilteredProtocolList::GetCountByTypes(ELoadedFilesKinds kinds) const {
  if (kinds.empty()) return Count();
  return static_cast<int>(std::count_if(FItems.begin(), FItems.end(), [&](const auto& item) {
    return static_cast<int>(item->Kind) < 16 && kinds.has(item->Kind);
  }));
}

TFilteredProtocol* TfilteredProtocolList::GetItemByType(ELoadedFilesKind kind, int n) const {
  for (const auto& item : FItems)
    if (item->Kind == kind && n-- == 0) return item.get();
  return nullptr;
}

ELoadedFilesKinds TfilteredProtocolList::ContainedKinds() const { return kinds_of(FItems); }

int TfilteredProtocolList::BuildWithKind(std::vector<std::string>& list, ELoadedFilesKind kind) const {
  list.clear();
  for (const auto& item : FItems)
    if (item->Kind == kind) list.push_back(item->scheme);
  return static_cast<int>(list.size());
}

void TfilteredProtocolList::MergeSingleFilesByType(TExtensionType file_type) { merge_single_files(FItems, file_type); }

void TfilteredProtocolList::MergeSingleFilesByType(TExtensionTypes file_types) {
  merge_single_files(FItems, file_types);
}

void TfilteredProtocolList::Reset() {
  FItems.clear();
  FForbidenPaths.clear();
  DiscardedFiles.clear();
}

}  // namespace qel
