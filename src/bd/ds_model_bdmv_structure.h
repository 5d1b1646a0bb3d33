// A whole Blu-ray (TBDMV) or AVCHD (TAVCHD) disc structure in memory: its
// index, movie objects, playlists, clip-information files and disc-library
// metadata, with the source it was read from (through the file managers of
// ds_model_bdmv_file_managers) and the folder it is saved to. Source analysis
// creates a set for a folder, index file or image and loads it; authoring
// fills an empty set, hands clip numbers to the multiplexing jobs
// (RequestClipInf, the one call made from several threads at once) and saves
// it as a folder tree, copying the clips' transport streams.
//
// Long operations report through message bags posted to the calling thread's
// current progress instance (a user cancel there ends them with hdUserAbort)
// and stop at their next check after Abort, which any thread may call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bd/ds_base.h"
#include "bd/ds_model_bdmv_clipinf.h"
#include "bd/ds_model_bdmv_file_managers.h"
#include "bd/ds_model_bdmv_index.h"
#include "bd/ds_model_bdmv_metadata.h"
#include "bd/ds_model_bdmv_movieobject.h"
#include "bd/ds_model_bdmv_playlist.h"
#include "bd/ds_model_bdmv_structure_owner.h"
#include "core/rtl_classes.h"
#include "core/utils_highres_time.h"

namespace qel {

class TFileEntry;
class THDProjectCollectionItem;
class THdVsController;
class TAVCHD;

class THdStructure : public IHdStructureOwner {
 public:
  // An empty set that reads from a_source; destroying it frees its image tree.
  explicit THdStructure(const std::string& a_source);
  // An empty set without a source (authoring).
  THdStructure();
  ~THdStructure() override;
  THdStructure(const THdStructure&) = delete;
  THdStructure& operator=(const THdStructure&) = delete;

  // The set for a folder, index file, file inside a structure or image: a
  // TAVCHD for an "INDEX.BDM" index (incomplete structures allowed), a TBDMV
  // for "index.bdmv"; null when the path leads to neither.
  static std::unique_ptr<THdStructure> CreateSpecializedStructureHD(const std::string& path);

  // Builds the image tree of the source; the subclasses read the files.
  virtual EHdError Load(THdLoadMode load_mode, EClipInfLoadMode clpi_load_mode);
  EHdError BuildImageTree(const std::string& new_source) { return FHdFileManager.BuildImageTree(new_source); }
  // Removes every play item and sub play item whose clip-information file or
  // linked stream is unusable: hdOK, hdClipInfFileError or hdUserAbort.
  EHdError CheckClips();
  // Loads a clip-information file of the source by its name (without
  // extension). hdClipInfFileError when the file is unusable, hdM2TSFileError
  // when its linked stream is not found, else the loader's result (the file
  // is added only on hdOK).
  EHdError LoadClipInf(const std::string& name, TFileEntry*& linked_stream, bool is_3d);
  EHdError LoadClipInf(const std::string& name, bool is_3d);
  // An already loaded file of that name (any case) first.
  EHdError LoadClipInf(const std::string& name, THdClipInformationFile*& clip, bool is_3d);
  // Loads the file unless its name is in loaded (then only its linked
  // stream is looked up); adds the name after a successful load.
  EHdError LoadCheckClipInf(TStringList& loaded, const std::string& name, TFileEntry*& linked_stream, bool is_3d);

  // The 3D state from the image tree's STREAM/SSIF folder, else from the
  // SSIF folder of an existing playlist or clip-information file src.
  E3dState Set3DState(const std::string& src) override;
  E3dState Is3D() const override { return FIs3D; }
  const TStringList& ThreeDFileList() const override { return F3DFilesArray; }

  // May be called from any thread; never cleared.
  void Abort() { FisAborted.store(true); }
  bool isAborted() const { return FisAborted.load(); }

  // Writes the structure into dst (or Dst when dst is empty): folders, index
  // and movie objects with their backups, playlists, clip-information files
  // and transport streams.
  virtual EHdError Save(const std::string& dst);

  // The next clip-information file, numbered from the count of files, under
  // the set's lock (multiplexing jobs call it at once); always true.
  bool RequestClipInf(THdClipInformationFile*& clip);
  std::string GetNextAvailableClpiIndex() const;
  std::string GetNextClipInfPath() const;
  std::string GetNextM2tsPath() const;
  // RootFolder, the kind's relative folder and a trailing "/".
  std::string GetStructureFolder(EBdmvStructureFolders kind) const;
  std::string TargetIndexFilePath() const;
  std::string TargetMovieObjectFilePath() const;

  // For the BD input demuxer: a new AVCHD set generated from a copy of the
  // project of item (a controller playlist, or a play item of one) trimmed
  // to that playlist or play item alone, without intro and silently.
  // check_state hdcsYes or hdcsNo is written to the playlist first. Null
  // when the item has no project, nothing remains after the trims or the
  // generation fails.
  static std::unique_ptr<TAVCHD> CreateHdStructForDemuxer(const THDProjectCollectionItem& item,
                                                         bool is_free_structure_on_demuxer_close,
                                                         EHDCheckState check_state);
  // Into a BD structure controller (source analysis): the index's AVCHD and
  // content-provider data (defaults without an AVCHD extension), one
  // controller playlist per playlist (a cancel or Abort stops with the
  // controller's ErrorStatus hdUserAbort), the metadata, and one action of
  // the chapters menu per playlist.
  virtual void AssignTo(THdVsController& dest);

  // Copies the files and the set's own values (not title, language,
  // pictures, AllowIncompleteStructures, RootDir, error status or the file
  // managers) into another set.
  virtual void AssignTo(THdStructure& dest) const;

  // Posts a message bag to the calling thread's current progress instance;
  // returns state, or hdUserAbort when the user cancelled that progress.
  EHdError PostHDMessage(EHDMessageType kind, const std::string& name, EHdError state, int32_t val_int,
                         int64_t val_int64);

  virtual bool IsAVCHD() const = 0;
  virtual std::string RootFolder() const = 0;

  bool IsMetaData() const { return HdInfo.Count() > 0; }
  // Sum of the clips' stream sizes.
  int64_t FileSize();
  std::string strFileSize() { return file_size_to_str(FileSize()); }
  ESourceFileFormat SourceFileFormat() const { return FHdFileManager.SourceFileFormat(); }
  void SetSourceFileFormat(ESourceFileFormat value) { FHdFileManager.SetSourceFileFormat(value); }
  THdFileManagersHolder& HdFileManager() { return FHdFileManager; }

  THDClipInfCollection clipInf{this};
  THDPlayListCollection PlayLists;
  THdIndex IndexBDMV;
  TMovieObjectBDMV movieObject;
  THDBdmTCollection HdInfo;
  std::string Dst;  // destination folder of Save
  EHdError ErrorStatus = EHdError::hdOK;
  bool IsFreeImageTreeOnDestry = false;
  bool IsFreeImageTreeOnLoadEnd = true;  // kept for owners; not read here
  bool IsFreeStructureOnDemuxerClose = true;
  bool FIsIndex = false;
  EHdOutputType OutExtSize = EHdOutputType::otBDMVCompliant;
  bool IsProtected = false;  // the source has an AACS folder
  std::string DemuxName;
  // Folder of the index file inside an image, with a trailing "/"; empty for
  // folder sources.
  std::string RootDir;
  std::string src;  // the source path as given, then as resolved
  bool AllowIncompleteStructures = false;
  std::string Title;
  std::string Language = "eng";
  std::string SmallPict, BigPict;

 protected:
  // Reads the index and the movie-object file of the source; the movie
  // object's result is not used by the loads.
  EHdError LoadIndex();
  EHdError LoadMovieObject();
  EHdError LoadPlayList(const std::string& name, int32_t counter, int32_t total);
  // Every clip-information file of every play item and sub play item.
  EHdError LoadAllClipInf();
  bool LoadMetaData();
  // The folders of the layout in creation order, relative to Dst; false when
  // the output type cannot be saved.
  virtual bool SaveLayout(std::vector<std::string>& folders) const = 0;
  // What a save does before the files are written (TBDMV clears extension data).
  virtual void BeforeSave() {}
  virtual std::string SavedPlaylistName(const THdPlayList& playlist) const = 0;
  virtual void SaveMetaData() {}
  EHdError CopyStreams();
  EHdError CopyBlocks(TStream& source, TStream& target, int64_t size);

  E3dState FIs3D = E3dState::tdUK;

 private:
  int32_t PlayItemsCount();

  std::mutex FCriticalSection;
  TStringList F3DFilesArray;
  int32_t FPlayItemsCount = -1;
  std::atomic<bool> FisAborted{false};
  THRChrono FSaveChrono;
  THdFileManagersHolder FHdFileManager{*this};
};

class TBDMV final : public THdStructure {
 public:
  using THdStructure::THdStructure;

  EHdError Load(THdLoadMode load_mode, EClipInfLoadMode clpi_load_mode) override;
  bool IsAVCHD() const override { return false; }
  std::string RootFolder() const override { return Dst; }
  using THdStructure::AssignTo;
  // The controller's content; its source type becomes FSrcType.
  void AssignTo(THdVsController& dest) override;

  EVscSourceType FSrcType = EVscSourceType::pstUK;

 protected:
  bool SaveLayout(std::vector<std::string>& folders) const override;
  void BeforeSave() override;
  std::string SavedPlaylistName(const THdPlayList& playlist) const override { return playlist.PlaylistFileName; }
  void SaveMetaData() override;
};

class TAVCHD final : public THdStructure {
 public:
  using THdStructure::THdStructure;

  EHdError Load(THdLoadMode load_mode, EClipInfLoadMode clpi_load_mode) override;
  bool IsAVCHD() const override { return true; }
  std::string RootFolder() const override;
  using THdStructure::AssignTo;
  // The controller's content; its source type becomes pstAVCHD.
  void AssignTo(THdVsController& dest) override;

 protected:
  bool SaveLayout(std::vector<std::string>& folders) const override;
  std::string SavedPlaylistName(const THdPlayList& playlist) const override;
};

}  // namespace qel
