#include "bd/ds_model_bdmv_structure.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <exception>
#include <vector>

#include "bd/ds_base_paths.h"
#include "core/progress_base.h"
#include "core/rtl_format.h"
#include "core/utils_text.h"
#include "dvd/fileSystem_Udf.h"
#include "log/log_interfaces.h"
#include "os/iostream_classes.h"
#include "os/path_types.h"
#include "os/path_utils.h"

namespace qel {

namespace {

using enum EHdError;
using enum EHDMessageType;

// The stream copy moves clips in blocks of this size and reports at most once
// a second.
constexpr int64_t kCopyBlockBytes = 61'440;
constexpr double kProgressIntervalMs = 1000.0;

bool same_ci(std::string_view a, std::string_view b) { return ansi_compare_text(a, b) == 0; }

std::string upper(std::string_view text) {
  std::string out(text);
  ansi_upper_in_place(out);
  return out;
}

bool usable(EHdFileCheckResult state) {
  return state == EHdFileCheckResult::fcrOk || state == EHdFileCheckResult::fcrOkBackup;
}

// True when both paths name the same existing file (device and inode), so a
// copy of one onto the other would empty the source.
bool same_file(const std::string& a, const std::string& b) {
  TPathInformation first, second;
  const ENodeInfos wanted{ENodeInfo::ninf_fileid};
  if (!first.init(a, wanted, true) || !second.init(b, wanted, true)) return false;
  return first.FileID.Q[0] == second.FileID.Q[0] && first.FileID.Q[1] == second.FileID.Q[1];
}

// The save's stopwatch runs while the save does, exceptions included.
class TChronoRun {
 public:
  explicit TChronoRun(THRChrono& chrono) : FChrono(chrono) {
    FChrono.reset();
    FChrono.start();
  }
  ~TChronoRun() { FChrono.stop(); }
  TChronoRun(const TChronoRun&) = delete;
  TChronoRun& operator=(const TChronoRun&) = delete;

 private:
  THRChrono& FChrono;
};

}  // namespace

// ---------------------------------------------------------------- creation

THdStructure::THdStructure(const std::string& a_source) : IsFreeImageTreeOnDestry(true), src(a_source) {}

THdStructure::THdStructure() = default;

THdStructure::~THdStructure() {
  const std::lock_guard lock(FCriticalSection);
  if (IsFreeImageTreeOnDestry) FHdFileManager.SetImageTree(nullptr);
}

std::unique_ptr<THdStructure> THdStructure::CreateSpecializedStructureHD(const std::string& path) {
  std::string resolved = path;
  const ESourceFileFormat format = ResolveSourcePath(resolved, true);
  std::unique_ptr<THdStructure> set;
  if (format == ESourceFileFormat::sffNormal) {
    if (path_extract_ext(resolved).size() == 4) {
      set = std::make_unique<TAVCHD>(resolved);
      set->AllowIncompleteStructures = true;
    } else {
      set = std::make_unique<TBDMV>(resolved);
    }
  } else if (format == ESourceFileFormat::sffISO) {
    std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(resolved);
    if (!file->opened()) return nullptr;
    TImageTree tree;
    if (!tree.ReadFileSystem(file.get(), 0)) return nullptr;
    if (tree.FindAnyFileEntry("index.bdm") != nullptr) {
      set = std::make_unique<TAVCHD>(resolved);
      set->AllowIncompleteStructures = true;
    } else if (tree.FindAnyFileEntry("index.bdmv") != nullptr) {
      set = std::make_unique<TBDMV>(resolved);
    }
  }
  if (set) {
    set->src = resolved;
    set->SetSourceFileFormat(format);
  }
  return set;
}

// ---------------------------------------------------------------- messages

EHdError THdStructure::PostHDMessage(EHDMessageType kind, const std::string& name, EHdError state, int32_t val_int,
                                     int64_t val_int64) {
  IProgressInstancePtr progress;
  if (!get_current_progress(progress)) return state;
  const double tick = FSaveChrono.Running() ? static_cast<double>(FSaveChrono.Elapsed().Ticks) : 0.0;
  progress->post_message(kProgressMessageBagId, new_hd_message_bag(kind, name, state, val_int, val_int64, tick));
  return progress->cancel_type() == ECancelType::cancel_type_gui ? hdUserAbort : state;
}

// ---------------------------------------------------------------- loading

EHdError THdStructure::Load(THdLoadMode, EClipInfLoadMode) {
  const EHdError built = BuildImageTree({});
  if (built != hdOK) FHdFileManager.SetImageTree(nullptr);
  return built;
}

EHdError THdStructure::LoadIndex() {
  TFileEntry* entry = nullptr;
  std::unique_ptr<TStream> stream;
  if (!usable(FHdFileManager.RetrieveFileEntryAndStream({}, EHdStructureFileType::sftIndex, entry, stream)))
    return hdIndexFileError;
  return IndexBDMV.Load(*stream);
}

EHdError THdStructure::LoadMovieObject() {
  TFileEntry* entry = nullptr;
  std::unique_ptr<TStream> stream;
  if (!usable(FHdFileManager.RetrieveFileEntryAndStream({}, EHdStructureFileType::sftMovieObject, entry, stream)))
    return hdMovieObjectFileError;
  return movieObject.Load(*stream);
}

EHdError THdStructure::LoadPlayList(const std::string& name, int32_t counter, int32_t total) {
  TFileEntry* entry = nullptr;
  std::unique_ptr<TStream> stream;
  if (!usable(FHdFileManager.RetrieveFileEntryAndStream(name, EHdStructureFileType::sftPlaylist, entry, stream)))
    return PostHDMessage(hdMsgPlayListLoaded, name, hdPlayListFileError, 0, 0);
  THdPlayList& playlist = PlayLists.add();
  playlist.Is3D = FIs3D;
  playlist.PlaylistPath = THdFileManagersHolder::EntryPath(*entry);
  playlist.PlaylistFileName = path_extract_name_no_ext(entry->JolietName());
  const EHdErrors loaded = playlist.Load(*stream);
  stream.reset();
  // The lowest code of the set stands for it.
  const EHdError state = loaded.empty() ? hdOK : static_cast<EHdError>(std::countr_zero(loaded.bits()));
  if (playlist.Is3D == E3dState::tdYes) {
    bool any = false;
    for (int32_t i = 0; i < playlist.blkPlayList.PlayItems.Count(); ++i) {
      TPlayItem& item = *playlist.blkPlayList.PlayItems.GetItem(i);
      if (F3DFilesArray.IndexOf(item.ClipinformationFileName) >= 0) {
        item.Is3D = true;
        any = true;
      }
    }
    playlist.Is3D = any ? E3dState::tdYes : E3dState::tdNo;
  }
  return PostHDMessage(hdMsgPlayListLoaded, playlist.PlaylistPath, state, counter, total);
}

bool THdStructure::LoadMetaData() {
  TDirEntry* folder = FHdFileManager.DeMetaData();
  if (FHdFileManager.SourceFileFormat() != ESourceFileFormat::sffNormal || folder == nullptr) return false;
  HdInfo.Clear();
  for (const auto& file : folder->FileList()) {
    const std::string& name = file->JolietName();
    if (!ansi_starts_with(upper(name), "BDMT", false) || upper(path_extract_ext(name)) != ".XML") continue;
    std::unique_ptr<TStream> stream = FHdFileManager.GetStream(file.get());
    THdBdmT* entry = HdInfo.Add();
    entry->Load(stream.get(), THdFileManagersHolder::EntryPath(*file));
    if (entry->Corrupted()) HdInfo.Delete(entry->Index());
  }
  return HdInfo.Count() > 0;
}

EHdError THdStructure::LoadClipInf(const std::string& name, TFileEntry*& linked_stream, bool is_3d) {
  linked_stream = nullptr;
  std::unique_ptr<TStream> stream;
  if (FHdFileManager.RetrieveStream(name, EHdStructureFileType::sftClipInf, stream) != EHdFileCheckResult::fcrOk) {
    PostHDMessage(hdMsgClipInfLoaded, name, hdClipInfFileError, 0, 0);
    return hdClipInfFileError;
  }
  bool added = false;
  THdFileManager& manager = FHdFileManager.FindOrAdd(name, EHdStructureFileType::sftClipInf, added);
  const EHdFileCheckResult linked =
      is_3d ? manager.GetLinkedSsifFileEntry(linked_stream) : manager.GetLinkedM2tsFileEntry(linked_stream);
  // A clip-information file taken from the backup has not had its stream
  // checked; without a stream there is no clip to load.
  if (linked != EHdFileCheckResult::fcrOk) return is_3d ? hdSSIFFileError : hdM2TSFileError;
  THdClipInformationFile* clip = clipInf.add();
  clip->ClipInfFileName = name;
  clip->SourceM2TSLocation = THdFileManagersHolder::EntryPath(*linked_stream);
  // Where a save finds the clip's stream again.
  clip->OriginalStructurePath = src;
  clip->SetFileSize(linked_stream->Size());
  EHdError result = hdUnknownError;
  try {
    result = clip->Load(*stream, true);
  } catch (...) {
    clipInf.Delete(clip->Index());
    throw;
  }
  if (result != hdOK) clipInf.Delete(clip->Index());
  return result;
}

EHdError THdStructure::LoadClipInf(const std::string& name, bool is_3d) {
  TFileEntry* linked = nullptr;
  return LoadClipInf(name, linked, is_3d);
}

EHdError THdStructure::LoadClipInf(const std::string& name, THdClipInformationFile*& clip, bool is_3d) {
  clip = nullptr;
  for (int i = 0; i < clipInf.Count(); ++i)
    if (same_ci(clipInf.GetItem(i)->ClipInfFileName, name)) {
      clip = clipInf.GetItem(i);
      return hdOK;
    }
  const int before = clipInf.Count();
  const EHdError result = LoadClipInf(name, is_3d);
  if (result == hdOK && clipInf.Count() > before) clip = clipInf.Last();
  return result;
}

EHdError THdStructure::LoadCheckClipInf(TStringList& loaded, const std::string& name, TFileEntry*& linked_stream,
                                        bool is_3d) {
  if (loaded.IndexOf(name) >= 0) {
    bool added = false;
    THdFileManager& manager = FHdFileManager.FindOrAdd(name, EHdStructureFileType::sftClipInf, added);
    const EHdFileCheckResult linked =
        is_3d ? manager.GetLinkedSsifFileEntry(linked_stream) : manager.GetLinkedM2tsFileEntry(linked_stream);
    return linked == EHdFileCheckResult::fcrOk ? hdOK : (is_3d ? hdSSIFFileError : hdM2TSFileError);
  }
  const EHdError result = LoadClipInf(name, linked_stream, is_3d);
  if (result == hdOK) loaded.Add(name);
  return result;
}

EHdError THdStructure::LoadAllClipInf() {
  TStringList loaded;
  EHdError result = hdOK;
  for (int32_t p = 0; p < PlayLists.Count(); ++p) {
    THdPlayList& playlist = *PlayLists.GetItem(p);
    for (int32_t i = 0; i < playlist.blkPlayList.PlayItems.Count(); ++i) {
      TPlayItem& item = *playlist.blkPlayList.PlayItems.GetItem(i);
      TFileEntry* linked = nullptr;
      if (LoadCheckClipInf(loaded, item.ClipinformationFileName, linked, item.Is3D) != hdOK) {
        result = hdClipInfFileError;
      } else {
        const std::string stream_path = THdFileManagersHolder::EntryPath(*linked);
        item.SetFileSize(linked->Size());
        item.OriginalStructurePath = src;
        item.SetSourceClipInfPath(stream_to_clip_info_path(stream_path));
      }
      if (isAborted()) return hdUserAbort;
    }
    for (int32_t s = 0; s < playlist.blkPlayList.SubPaths.Count(); ++s) {
      TSubPath& path = *playlist.blkPlayList.SubPaths.GetItem(s);
      for (int32_t i = 0; i < path.SubPlayItems.Count(); ++i) {
        TSubPlayItem& item = *path.SubPlayItems.GetItem(i);
        TFileEntry* linked = nullptr;
        if (LoadCheckClipInf(loaded, item.ClipinformationFileName, linked, false) != hdOK)
          result = hdClipInfFileError;
        else
          item.OriginalStructurePath = src;
        if (isAborted()) return hdUserAbort;
      }
    }
  }
  return result;
}

int32_t THdStructure::PlayItemsCount() {
  if (FPlayItemsCount < 0) {
    FPlayItemsCount = 0;
    for (int32_t p = 0; p < PlayLists.Count(); ++p) {
      const THdPlayList& playlist = *PlayLists.GetItem(p);
      FPlayItemsCount += playlist.blkPlayList.PlayItems.Count() + playlist.blkPlayList.SubPaths.Count();
    }
  }
  return FPlayItemsCount;
}

EHdError THdStructure::CheckClips() {
  EHdError result = hdOK;
  int32_t counter = 0;
  const int32_t total = PlayItemsCount();
  // One clip: good when its clip-information file checks fcrOk and its
  // linked SSIF file (3D play items) or transport stream is found.
  auto check_clip = [&](TPlayItemBase& item, bool play_item) {
    ++counter;
    bool added = false;
    THdFileManager& manager = FHdFileManager.FindOrAdd(item.ClipinformationFileName, EHdStructureFileType::sftClipInf,
                                                       added);
    const EHdFileCheckResult state = manager.State();
    TFileEntry* linked = nullptr;
    const bool is_ssif = play_item && item.Is3D;
    const bool good = state == EHdFileCheckResult::fcrOk &&
                      (is_ssif ? manager.GetLinkedSsifFileEntry(linked) : manager.GetLinkedM2tsFileEntry(linked)) ==
                          EHdFileCheckResult::fcrOk;
    if (added) {
      switch (state) {
        case EHdFileCheckResult::fcrOk: PostHDMessage(hdMsgClipChecked, {}, hdOK, counter, total); break;
        case EHdFileCheckResult::fcrOkBackup: break;
        case EHdFileCheckResult::fcrMissingM2ts:
          PostHDMessage(hdMsgClipChecked, manager.LongName(), hdM2TSFileError, counter, total);
          break;
        case EHdFileCheckResult::fcrMissingSsif:
          PostHDMessage(hdMsgClipChecked, manager.LongName(), hdSSIFFileError, counter, total);
          break;
        default: PostHDMessage(hdMsgClipChecked, manager.LongName(), hdClipInfFileError, counter, total); break;
      }
    }
    if (good) {
      item.OriginalStructurePath = src;
      if (play_item) {
        auto& play = static_cast<TPlayItem&>(item);
        play.SetFileSize(linked->Size());
        play.SetSourceClipInfPath(stream_to_clip_info_path(THdFileManagersHolder::EntryPath(*linked)));
      }
    }
    return good;
  };

  for (int32_t p = 0; p < PlayLists.Count(); ++p) {
    THdPlayList& playlist = *PlayLists.GetItem(p);
    THDPlayItemCollection& items = playlist.blkPlayList.PlayItems;
    for (int32_t i = 0; i < items.Count();) {
      if (check_clip(*items.GetItem(i), true)) {
        ++i;
      } else {
        items.Delete(i);
        result = hdClipInfFileError;
      }
      if (isAborted()) return hdUserAbort;
    }
    for (int32_t s = 0; s < playlist.blkPlayList.SubPaths.Count(); ++s) {
      THDSubPlayItemCollection& subs = playlist.blkPlayList.SubPaths.GetItem(s)->SubPlayItems;
      for (int32_t i = 0; i < subs.Count();) {
        if (check_clip(*subs.GetItem(i), false)) {
          ++i;
        } else {
          subs.Delete(i);
          result = hdClipInfFileError;
        }
        if (isAborted()) return hdUserAbort;
      }
    }
  }
  return result;
}

E3dState THdStructure::Set3DState(const std::string& path) {
  if (const auto& tree = FHdFileManager.ImageTree()) {
    TDirEntry* ssif = tree->FindMediaPath(RootDir + "STREAM/SSIF");
    if (ssif != nullptr && ssif->FileCount() > 0) {
      FIs3D = E3dState::tdYes;
      for (const auto& file : ssif->FileList()) F3DFilesArray.Add(path_extract_name_no_ext(file->JolietName()));
    } else {
      FIs3D = E3dState::tdNo;
    }
    return FIs3D;
  }
  const std::string real = resolve_existing_path(path);
  if (real.empty() || !file_exists(real)) {
    FIs3D = E3dState::tdUK;
    return FIs3D;
  }
  const std::string ext = upper(path_extract_ext(real));
  std::string folder = path_extract_dir(real, true);
  const std::string upper_folder = upper(folder);
  const char* sub = ext == ".MPLS" || ext == ".MPL" ? "PLAYLIST/" : ext == ".CLPI" || ext == ".CLP" ? "CLIPINF/" : nullptr;
  if (sub != nullptr) {
    const size_t at = upper_folder.find(std::string("/") + sub);
    if (at != std::string::npos) folder = folder.substr(0, at) + "/STREAM/SSIF/" + folder.substr(at + 1 + strlen(sub));
    std::vector<std::string> found;
    list_files_matching(found, resolve_existing_path(folder).empty() ? folder : resolve_existing_path(folder),
                        {"*.ssif"});
    for (const std::string& file : found) F3DFilesArray.Add(path_extract_name_no_ext(path_extract_name(file)));
  }
  FIs3D = F3DFilesArray.Count() == 0 ? E3dState::tdNo : E3dState::tdYes;
  return FIs3D;
}

// ---------------------------------------------------------------- TBDMV and TAVCHD loads

EHdError TBDMV::Load(THdLoadMode load_mode, EClipInfLoadMode clpi_load_mode) {
  if (const EHdError built = THdStructure::Load(load_mode, clpi_load_mode); built != hdOK) return built;
  const bool brute_force =
      load_mode == THdLoadMode::lmBruteForcePlaylist || load_mode == THdLoadMode::lmBruteForceClipInf;
  const EHdError index = LoadIndex();
  if (index != hdOK && !brute_force) return index;
  FSrcType = IndexBDMV.IsKnownExtensionData ? EVscSourceType::pstAVCHD : EVscSourceType::pstBDMV;
  LoadMovieObject();

  switch (load_mode) {
    case THdLoadMode::lmNormal:
      log_add(LK_ERROR, "No normal mode implemented");
      return hdMethodNotImplementedYet;
    case THdLoadMode::lmSmartMode:
      log_add(LK_ERROR, "No smart mode implemented");
      return hdMethodNotImplementedYet;
    case THdLoadMode::lmBruteForceClipInf:
      log_add(LK_ERROR, "Load Brute Force ClipInf not used, use add clipinf to MetaStructure instead.");
      return hdMethodNotImplementedYet;
    case THdLoadMode::lmBruteForcePlaylist:
      break;
    default:
      return hdUnknownError;
  }

  TDirEntry* folder = HdFileManager().DePlaylist();
  if (folder == nullptr || folder->FileCount() == 0) return hdPrjEmptyProjectError;
  EHdError result = hdOK;
  const int32_t total = folder->FileCount();
  for (int32_t i = 0; i < total; ++i) {
    const std::string name = path_extract_name_no_ext(folder->FileList()[static_cast<size_t>(i)]->JolietName());
    result = LoadPlayList(name, i + 1, total);
    if (result == hdUserAbort || isAborted()) return hdUserAbort;
  }
  LoadMetaData();
  switch (clpi_load_mode) {
    case EClipInfLoadMode::cilmRemoveMissing:
      CheckClips();
      break;
    case EClipInfLoadMode::cilmSafe:
      if (const EHdError checked = CheckClips(); checked != hdOK) result = checked;
      break;
    case EClipInfLoadMode::cilmFull:
      if (const EHdError loaded = LoadAllClipInf(); loaded != hdOK) result = loaded;
      break;
    case EClipInfLoadMode::cilmNone:
      break;
  }
  return isAborted() ? hdUserAbort : result;
}

EHdError TAVCHD::Load(THdLoadMode load_mode, EClipInfLoadMode clpi_load_mode) {
  if (const EHdError built = THdStructure::Load(load_mode, clpi_load_mode); built != hdOK) return built;
  if (isAborted()) return hdUserAbort;
  if (const EHdError index = LoadIndex(); index != hdOK) return isAborted() ? hdUserAbort : index;
  LoadMovieObject();

  EHdError result = hdOK;
  TStringList loaded;
  int32_t counter = 0;
  const auto& blocks = IndexBDMV.IndexExtensionData.blkindexExtensionData;
  int32_t total = 0;
  if (const TblkIndexExtensionData* first = blocks.First()) {
    const TblkTableOfPlayLists& table = first->blkTableOfPlayLists;
    total = table.blkMovieTitlePlayListPair.Count() + table.blkMenuTitlePlayLists.PlayListsFileNames.Count() +
            table.blkFirstPlayBackTitlePlayLists.PlayListsFileNames.Count();
  }
  for (int b = 0; b < blocks.Count(); ++b) {
    const TblkTableOfPlayLists& table = blocks.GetItem(b)->blkTableOfPlayLists;
    std::vector<std::string> names;
    for (int i = 0; i < table.blkMovieTitlePlayListPair.Count(); ++i)
      names.push_back(table.blkMovieTitlePlayListPair.GetItem(i)->PlayListFileName);
    for (const std::string& name : table.blkMenuTitlePlayLists.PlayListsFileNames.Lines()) names.push_back(name);
    for (const std::string& name : table.blkFirstPlayBackTitlePlayLists.PlayListsFileNames.Lines())
      names.push_back(name);
    for (const std::string& name : names) {
      if (loaded.IndexOf(name) >= 0) continue;
      loaded.Add(name);
      if (const EHdError state = LoadPlayList(name, ++counter, total); state != hdOK) result = state;
      if (result == hdUserAbort || isAborted()) return hdUserAbort;
    }
  }
  if (PlayLists.Count() == 0) return hdPrjEmptyProjectError;
  if (clpi_load_mode == EClipInfLoadMode::cilmSafe || clpi_load_mode == EClipInfLoadMode::cilmFull) {
    result = clpi_load_mode == EClipInfLoadMode::cilmSafe ? CheckClips() : LoadAllClipInf();
    if (result == hdClipInfFileError && AllowIncompleteStructures) result = hdOK;
  }
  return isAborted() ? hdUserAbort : result;
}

// ---------------------------------------------------------------- numbering and folders

bool THdStructure::RequestClipInf(THdClipInformationFile*& clip) {
  const std::lock_guard lock(FCriticalSection);
  const std::string path = GetNextClipInfPath();
  const std::string number = GetNextAvailableClpiIndex();
  clip = clipInf.add();
  clip->ClipInfFileName = number;
  clip->SourceM2TSLocation = clip_info_to_stream_path(path);
  clip->OriginalStructurePath = index_path_of_file(path);
  return true;
}

std::string THdStructure::GetNextAvailableClpiIndex() const { return Format("%.5d", {clipInf.Count()}); }

std::string THdStructure::GetNextClipInfPath() const {
  return GetStructureFolder(EBdmvStructureFolders::bsfClipinf) + GetNextAvailableClpiIndex() + "." +
         clip_info_ext(OutExtSize);
}

std::string THdStructure::GetNextM2tsPath() const {
  return GetStructureFolder(EBdmvStructureFolders::bsfStream) + GetNextAvailableClpiIndex() + "." +
         stream_ext(OutExtSize);
}

std::string THdStructure::GetStructureFolder(EBdmvStructureFolders kind) const {
  return path_exclude_trailing_delimiters(RootFolder()) + bdmv_folder_to_str(kind) + "/";
}

std::string THdStructure::TargetIndexFilePath() const {
  const std::string folder = GetStructureFolder(EBdmvStructureFolders::bsfBdmv);
  return folder + (OutExtSize == EHdOutputType::otLegacy83 ? "INDEX.BDM" : "index.bdmv");
}

std::string THdStructure::TargetMovieObjectFilePath() const {
  const std::string folder = GetStructureFolder(EBdmvStructureFolders::bsfBdmv);
  return folder + (OutExtSize == EHdOutputType::otLegacy83 ? "MOVIEOBJ.BDM" : "MovieObject.bdmv");
}

std::string TAVCHD::RootFolder() const {
  switch (OutExtSize) {
    case EHdOutputType::otLegacy83:
    case EHdOutputType::otLongFormat: return path_include_trailing_delimiter(Dst) + "AVCHD";
    case EHdOutputType::otBDMVCompliant:
    case EHdOutputType::otBDMV: return Dst;
    default: return {};
  }
}

int64_t THdStructure::FileSize() {
  int64_t size = 0;
  for (int i = 0; i < clipInf.Count(); ++i) size += std::max<int64_t>(0, clipInf.GetItem(i)->FileSize());
  return size;
}

// ---------------------------------------------------------------- copies

void THdStructure::AssignTo(THdStructure& dest) const {
  if (&dest == this) return;
  dest.IndexBDMV.Assign(IndexBDMV);
  dest.movieObject.Assign(movieObject);
  dest.PlayLists.Assign(PlayLists);
  dest.clipInf.Assign(clipInf);
  dest.HdInfo.Assign(HdInfo);
  dest.src = src;
  dest.Dst = Dst;
  dest.OutExtSize = OutExtSize;
  dest.DemuxName = DemuxName;
  dest.F3DFilesArray.Clear();
  for (const std::string& name : F3DFilesArray.Lines()) dest.F3DFilesArray.Add(name);
  dest.IsFreeImageTreeOnDestry = IsFreeImageTreeOnDestry;
  dest.IsFreeImageTreeOnLoadEnd = IsFreeImageTreeOnLoadEnd;
  dest.IsFreeStructureOnDemuxerClose = IsFreeStructureOnDemuxerClose;
  dest.FIs3D = FIs3D;
  dest.IsProtected = IsProtected;
  dest.FIsIndex = FIsIndex;
  dest.FPlayItemsCount = -1;
}

// ---------------------------------------------------------------- saving

bool TBDMV::SaveLayout(std::vector<std::string>& folders) const {
  folders = {"",
             "CERTIFICATE",
             "CERTIFICATE/BACKUP",
             "BDMV/BACKUP",
             "BDMV/BACKUP/BDJO",
             "BDMV/BACKUP/JAR",
             "BDMV/BACKUP/PLAYLIST",
             "BDMV/BACKUP/CLIPINF",
             "BDMV/AUXDATA",
             "BDMV/META",
             "BDMV/BDJO",
             "BDMV/META/DL",
             "BDMV/PLAYLIST",
             "BDMV/CLIPINF",
             "BDMV/JAR",
             "BDMV/STREAM"};
  return true;
}

bool TAVCHD::SaveLayout(std::vector<std::string>& folders) const {
  switch (OutExtSize) {
    case EHdOutputType::otLegacy83:
    case EHdOutputType::otLongFormat:
      folders = {"AVCHD",
                 "AVCHD/BDMV/PLAYLIST",
                 "AVCHD/BDMV/CLIPINF",
                 "AVCHD/BDMV/STREAM",
                 "AVCHD/BDMV/BACKUP",
                 "AVCHD/BDMV/BACKUP/PLAYLIST",
                 "AVCHD/BDMV/BACKUP/CLIPINF"};
      return true;
    case EHdOutputType::otBDMVCompliant:
      folders = {"",
                 "CERTIFICATE",
                 "CERTIFICATE/BACKUP",
                 "BDMV/BACKUP",
                 "BDMV/BACKUP/BDJO",
                 "BDMV/BACKUP/PLAYLIST",
                 "BDMV/BACKUP/CLIPINF",
                 "BDMV/AUXDATA",
                 "BDMV/META",
                 "BDMV/BDJO",
                 "BDMV/META/DL",
                 "BDMV/PLAYLIST",
                 "BDMV/CLIPINF",
                 "BDMV/JAR",
                 "BDMV/STREAM"};
      return true;
    default:
      return false;
  }
}

void TBDMV::BeforeSave() {
  IndexBDMV.IndexExtensionData.Clear();
  movieObject.MovieObjectExtensionData.Clear();
  movieObject.TypeIndicator2 = "0200";
  for (int32_t i = 0; i < PlayLists.Count(); ++i) PlayLists.GetItem(i)->PlayListExtensionData.Clear();
  for (int i = 0; i < clipInf.Count(); ++i) clipInf.GetItem(i)->ClipInfoExtensionData.Clear();
}

std::string TAVCHD::SavedPlaylistName(const THdPlayList& playlist) const {
  const TblkPlayListExtensionData* block = playlist.PlayListExtensionData.blkPlayListExtensionData.First();
  return block != nullptr ? block->blkPlayListMeta.PlayListName : std::string();
}

void TBDMV::SaveMetaData() {
  const std::string folder = GetStructureFolder(EBdmvStructureFolders::bsfDl);
  for (int i = 0; i < HdInfo.Count(); ++i)
    if (!HdInfo.GetItem(i)->Save(folder)) break;
}

EHdError THdStructure::Save(const std::string& dst) {
  std::vector<std::string> folders;
  if (!SaveLayout(folders)) return hdFileError;
  if (!dst.empty()) Dst = dst;
  const TChronoRun chrono(FSaveChrono);
  const std::string root = path_include_trailing_delimiter(Dst);
  try {
    for (const std::string& folder : folders)
      if (!force_directories(folder.empty() ? Dst : root + folder)) return hdFileError;
  } catch (const std::exception& e) {
    log_add(LK_ERROR, Format("%s error raised, with message : %s while saving structure.",
                             {std::string(typeid(e).name()), std::string(e.what())}));
    return hdFileError;
  }
  BeforeSave();

  if (isAborted()) return hdUserAbort;
  const std::string backup = GetStructureFolder(EBdmvStructureFolders::bsfBackup);
  const std::string index_path = TargetIndexFilePath();
  const std::string movie_object_path = TargetMovieObjectFilePath();
  PostHDMessage(hdMsgText, {}, IndexBDMV.Save(index_path), 0, 0);
  PostHDMessage(hdMsgText, {}, movieObject.Save(movie_object_path), 0, 0);
  PostHDMessage(hdMsgText, {}, IndexBDMV.Save(backup + path_extract_name(index_path)), 0, 0);
  PostHDMessage(hdMsgText, {}, movieObject.Save(backup + path_extract_name(movie_object_path)), 0, 0);

  if (isAborted()) return hdUserAbort;
  const std::string playlist_folder = GetStructureFolder(EBdmvStructureFolders::bsfPlaylist);
  const std::string backup_playlist_folder = GetStructureFolder(EBdmvStructureFolders::bsfBckPlaylist);
  for (int32_t i = 0; i < PlayLists.Count(); ++i) {
    THdPlayList& playlist = *PlayLists.GetItem(i);
    const std::string name = playlist.PlaylistFileName + "." + playlist_ext(OutExtSize);
    playlist.Save(playlist_folder + name);
    playlist.Save(backup_playlist_folder + name);
    PostHDMessage(hdMsgPlayListSaved, SavedPlaylistName(playlist), hdOK, 0, 0);
  }

  if (isAborted()) return hdUserAbort;
  // Every clip-information file is written, replacing one already there: an
  // older file of the same number describes another clip.
  const std::string clip_folder = GetStructureFolder(EBdmvStructureFolders::bsfClipinf);
  const std::string backup_clip_folder = GetStructureFolder(EBdmvStructureFolders::bsfBckClipinf);
  for (int i = 0; i < clipInf.Count(); ++i) {
    THdClipInformationFile& clip = *clipInf.GetItem(i);
    const std::string name = clip.ClipInfFileName + "." + clip_info_ext(OutExtSize);
    clip.save(clip_folder + name);
    clip.save(backup_clip_folder + name);
    PostHDMessage(hdMsgClipInfSaved, clip.SourceM2TSLocation, hdOK, 0, 0);
  }

  if (isAborted()) return hdUserAbort;
  const EHdError copied = CopyStreams();
  if (copied != hdOK) return copied;
  SaveMetaData();
  return hdOK;
}

EHdError THdStructure::CopyStreams() {
  if (clipInf.Count() == 0) return hdOK;
  EHdError result = hdOK;
  std::string structure = clipInf.GetItem(0)->OriginalStructurePath;
  BuildImageTree(structure);
  IsFreeImageTreeOnLoadEnd = false;
  IsFreeImageTreeOnDestry = true;
  const std::string stream_folder = GetStructureFolder(EBdmvStructureFolders::bsfStream);
  for (int i = 0; i < clipInf.Count(); ++i) {
    THdClipInformationFile& clip = *clipInf.GetItem(i);
    if (PostHDMessage(hdMsgM2tsStart, clip.SourceM2TSLocation, hdOK, 0, 0) == hdUserAbort || isAborted())
      return hdUserAbort;
    const std::string target = stream_folder + clip.ClipInfFileName + "." + stream_ext(OutExtSize);
    EHdError state = hdOK;
    // Only the same file is left alone: a name that differs only in case is
    // another file on Linux and still needs its copy.
    if (!same_file(target, clip.SourceM2TSLocation) && target != clip.SourceM2TSLocation) {
      if (clip.OriginalStructurePath != structure) {
        structure = clip.OriginalStructurePath;
        BuildImageTree(structure);
      }
      TFileEntry* entry = nullptr;
      std::unique_ptr<TStream> source;
      if (usable(HdFileManager().RetrieveFileEntryAndStream(clip.SourceM2TSLocation, entry, source))) {
        std::unique_ptr<TQelFileStream> out = TQelFileStream::CreateToWrite(target, false, false);
        if (!out->opened()) {
          state = hdFileError;
        } else {
          try {
            state = CopyBlocks(*source, *out, 0);
          } catch (...) {
            out.reset();
            delete_file(&target);
            throw;
          }
          out.reset();
          // A partial copy is no clip: it goes rather than pass for one.
          if (state != hdOK) delete_file(&target);
        }
      } else {
        state = hdM2TSFileError;
      }
      if (state != hdOK && state != hdUserAbort) result = state;
    }
    PostHDMessage(hdMsgM2tsEnd, clip.SourceM2TSLocation, state, 0, clip.FileSize());
    if (state == hdUserAbort || isAborted()) return hdUserAbort;
  }
  return result;
}

EHdError THdStructure::CopyBlocks(TStream& source, TStream& target, int64_t size) {
  if (size == 0) {
    size = source.GetSize();
    source.SetPosition(0);
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(size, kCopyBlockBytes)));
  THRChrono interval;
  interval.start();
  int64_t copied = 0;
  while (copied < size) {
    if (isAborted()) return hdUserAbort;
    if (interval.Elapsed().ToMilliseconds() > kProgressIntervalMs) {
      const int32_t percent = static_cast<int32_t>(std::lround(static_cast<double>(copied) * 100.0 / size));
      if (PostHDMessage(hdMsgM2tsProgress, "WM_GO_MSG", hdOK, percent, copied) == hdUserAbort) return hdUserAbort;
      interval.reset();
      interval.start();
    }
    const int64_t count = std::min<int64_t>(static_cast<int64_t>(buffer.size()), size - copied);
    source.ReadBuffer(buffer.data(), count);
    target.WriteBuffer(buffer.data(), count);
    copied += count;
  }
  return hdOK;
}

}  // namespace qel
