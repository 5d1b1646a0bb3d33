// Source candidates: the paths a user adds go through one
// TfilteredProtocolList. Folders are expanded into the files worth looking at
// (the pool); the source loader pops them one by one, queues what it accepts
// with its kind (file, DVD or Blu-ray structure), and the list then holds the
// loaded sources. Everything below a queued disc structure's root is refused
// from then on, so that the files of a DVD or Blu-ray folder never come back as
// single files; single files of one file type can be merged into one source.
//
// Paths are POSIX: a disc root is found by "/"-separated components, with the
// names BDMV, index.bdmv (or index.bdm) and VIDEO_TS matched without regard to
// case; "below a root" compares whole components ("/m/DVD" does not fence
// "/m/DVD2"); every other comparison of paths is exact, as the file system's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/U_ExtensionFilter.h"
#include "core/rtl_reflection.h"
#include "core/progress_interfaces.h"
#include "media/loaded_files_kind.h"

namespace qel {

// What candidates need of the source-URI functions: SchemeSourceExists,
// SchemeGetFilePath and SchemeGetDisplayName unless others are set (tests
// watch or steer the lookups through them). Using candidates with an empty
// function raises EInvalidOpException.
struct TCandidateUriFunctions {
  // An existing file, or a disc URI whose disc path is an existing file.
  std::function<bool(std::string_view uri)> source_exists;
  // The local path of a file source (resolved), or a disc URI's disc path; empty when it cannot be resolved.
  std::function<std::string(std::string_view uri)> file_path;
  std::function<std::string(std::string_view uri, bool short_name)> display_name;
};
// Installs the functions; returns the previous ones.
TCandidateUriFunctions set_candidate_uri_functions(TCandidateUriFunctions functions);

// One source candidate.
class TFilteredProtocol {
 public:
  TFilteredProtocol() = default;
  TFilteredProtocol(std::string_view scheme_candidate, ELoadedFilesKind kind) { Init(scheme_candidate, kind); }
  // Copies would copy Opaque, which Assign leaves alone.
  TFilteredProtocol(const TFilteredProtocol&) = delete;
  TFilteredProtocol& operator=(const TFilteredProtocol&) = delete;

  void Init(std::string_view scheme_candidate, ELoadedFilesKind kind);
  // Scheme, kind, merged schemes, Loaded and ReadProtected; not Opaque.
  void Assign(const TFilteredProtocol& source);
  // The display name of the scheme (the long form).
  std::string TempTitle() const;

  std::string scheme;  // the source URI or local path
  ELoadedFilesKind Kind = ELoadedFilesKind::lfkNothing;
  // The schemes of every single file merged into this one, its own first;
  // empty when nothing was merged.
  std::vector<std::string> MergedSchemes;
  bool Loaded = false;         // set by the loader once the source loaded
  bool ReadProtected = false;  // set by the loader for protected media
  void* Opaque = nullptr;      // the loader's own object; not owned
};

class TfilteredProtocolList {
 public:
  using TItems = std::vector<std::unique_ptr<TFilteredProtocol>>;

  // --- the candidate pool ---

  // Expands each path in turn (a source is pushed as it is, a folder gives
  // its registered media files, walked in name order) under a cancellable
  // progress; with AddTop they go to the top of the pool in the order found.
  // The union of the kinds found: {lfkFiles} when anything was
  // pushed, {lfkNothing} for a folder without media, {lfkUserAbort} on a
  // cancel; a cancel noticed between two paths also empties the pool and the
  // forbidden candidates.
  ELoadedFilesKinds ExpandCandidates(const std::vector<std::string>& paths, bool AddTop);
  // Drops the refused entries from list (the caller's list changes), then
  // pushes the rest; with Expand a folder gives every file below it (files of
  // a folder before its sub-folders, folders starting with "." skipped, name
  // order) and a missing path nothing. AddTop puts them at the top of the pool
  // in their own order.
  void PushCandidate(std::vector<std::string>& list, bool AddTop, bool Expand);
  // Pushes the local path of an allowed candidate.
  void PushCandidate(std::string_view candidate, bool AddTop);
  // Refused: a candidate taken before, one below a forbidden path, or the
  // scheme of a loaded source.
  bool AllowedCandidate(std::string_view candidate) const;
  // The first pool entry, which becomes a forbidden candidate; empty when the pool is empty.
  std::string PopCandidate();
  bool PopCandidate(std::string& candidate);
  // Takes an entry out of the pool as a forbidden candidate.
  void RemoveCandidate(int index);
  void RemoveCandidate(std::string_view candidate);
  // Deletes from list (the pool without argument) every entry AllowedCandidate refuses.
  void RemoveForbidden(std::vector<std::string>& list) const;
  void RemoveForbidden();
  // Deletes from the pool everything below path (the folder of path when it
  // names a file); those entries do not become forbidden.
  void CutCandidateTree(std::string_view path);
  // Empties the pool and the forbidden candidates.
  void CleanCandidates();

  // --- the load queue ---

  // Queues a source unless the same scheme with the same kind is queued
  // (that item is given back) or it lies below a forbidden path (false). A
  // queued disc structure (not an ".iso") makes its root a forbidden path.
  bool PushToLoadingQueue(std::string_view scheme, ELoadedFilesKind kind, TFilteredProtocol*& candidate);
  bool PushToLoadingQueue(std::string_view scheme, ELoadedFilesKind kind);
  // A copy of the first queued item, which leaves the queue; false when empty.
  bool PopLoadingQueue(std::unique_ptr<TFilteredProtocol>& candidate);
  int GetLoadQueueCountByType(ELoadedFilesKind kind) const;
  // Items whose kind is in the set; an empty set counts none.
  int GetLoadQueueCountByTypes(ELoadedFilesKinds kinds) const;
  // The n-th (from 0) queued item of that kind; nullptr when there is none.
  TFilteredProtocol* GetLoadQueueItemByType(ELoadedFilesKind kind, int n) const;
  int LoadQueueCount() const { return static_cast<int>(FLoadQueue.size()); }
  ELoadedFilesKinds LoadQueueContainedKinds() const;
  // The first queued single file of the type becomes the head; every later
  // single file of that type joins the head's merged schemes and leaves the queue.
  void LoadQueueMergeSingleFilesByType(TExtensionType file_type);
  // The same for each type of the set, from etImage to etNoExtension.
  void LoadQueueMergeSingleFilesByType(TExtensionTypes file_types);
  const TItems& LoadQueue() const { return FLoadQueue; }

  // --- the loaded sources (the list's own items) ---

  TFilteredProtocol* AddFiltered(std::string_view scheme, ELoadedFilesKind kind, bool read_protected);
  // Scheme, kind, read-protected flag and merged schemes of the source.
  TFilteredProtocol* AddFiltered(const TFilteredProtocol& source);
  int GetCountByType(ELoadedFilesKind kind) const;
  // Items whose kind is in the set; an empty set counts every item.
  int GetCountByTypes(ELoadedFilesKinds kinds) const;
  TFilteredProtocol* GetItemByType(ELoadedFilesKind kind, int n) const;
  // The set of the items' kinds; {lfkNothing} for an empty list.
  ELoadedFilesKinds ContainedKinds() const;
  // Replaces list by the schemes of the items of that kind, in order; their number.
  int BuildWithKind(std::vector<std::string>& list, ELoadedFilesKind kind) const;
  void MergeSingleFilesByType(TExtensionType file_type);
  void MergeSingleFilesByType(TExtensionTypes file_types);
  // Empties the items, the forbidden paths and the discarded files; the pool,
  // the forbidden candidates and the queue stay.
  void Reset();
  int Count() const { return static_cast<int>(FItems.size()); }
  TFilteredProtocol* Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }

  // --- what the loader keeps here ---

  ELoadedFilesKinds AllowedSources;     // the kinds the loader may produce
  std::set<std::string> DiscardedFiles;  // paths the loader rejected (sorted, each once)
  const std::vector<std::string>& CandidatesPool() const { return FCandidatesPool; }
  const std::vector<std::string>& ForbiddenPaths() const { return FForbidenPaths; }

 private:
  // Adds the file's candidates to the pool; what was found (see ExpandCandidates).
  // top: where the next candidate goes in the pool (advanced by each one);
  // nullptr appends.
  ELoadedFilesKinds ExpandCandidate(const std::string& path, size_t* top, IProgressInstance& progress);
  void push_candidate_at(std::string_view candidate, size_t* top);
  bool QueueCandidate(std::string_view scheme, ELoadedFilesKind kind, TFilteredProtocol*& candidate);
  bool below_forbidden_path(std::string_view path) const;

  std::vector<std::string> FForbidenPaths;       // roots of queued disc structures
  std::vector<std::string> FForbidenCandidates;  // candidates taken out of the pool
  std::vector<std::string> FCandidatesPool;      // local paths waiting, in order
  TItems FLoadQueue;
  TItems FItems;
};

// What the source loader tells while it loads (sender: the loader).
// Loading starts for a kind, with a text to show.
using TOnStartLoading = std::function<void(TObject* sender, ELoadedFilesKind kind, const std::string& info)>;
// A candidate is about to be loaded; clearing accept skips it.
using TOnBeforeItemLoaded =
    std::function<void(TObject* sender, const std::string& candidate, ELoadedFilesKind kind, bool& accept)>;
// The item at index of the loaded list is done; success may be changed.
using TOnItemLoaded =
    std::function<void(TObject* sender, TfilteredProtocolList& loaded, int index, bool& success)>;
// A copy-protected disc was found; sorter_removed: its sorter was taken out.
using TOnProtectedMediaDetected =
    std::function<void(TObject* sender, const std::string& scheme, ELoadedFilesKind kind, bool sorter_removed)>;
// Loading ended with the kinds found.
using TOnEndLoading = std::function<void(TObject* sender, ELoadedFilesKinds kinds, bool success)>;

}  // namespace qel
