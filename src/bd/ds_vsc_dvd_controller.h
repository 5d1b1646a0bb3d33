// The DVD structure controller: what the program reads from a DVD-Video
// structure (a VIDEO_TS folder or an ISO image) for source analysis and the
// DVD demuxer. Every title program chain of every title set becomes one
// playlist (TVscDvdVtst) with its video attributes, audio and subpicture
// streams, cells, chapters and durations; an ISO source keeps the image's
// file tree so that the title sets' files are read from inside the image.
//
// The DVD demuxer works on a standalone copy of one playlist
// (CreateVtstForDemuxer), which outlives the controller: over an ISO it reads
// the image into a tree of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bd/ds_base.h"
#include "bd/ds_vsc_base.h"
#include "bd/ds_vsc_dvd_cells.h"
#include "bd/ds_vsc_dvd_streams.h"
#include "core/debug_multiLogger.h"
#include "dvd/fileSystem_Udf.h"

namespace qel {

class TDvdVsController;

// The file system of an ISO image file, read from sector 0; the tree is empty
// when the file does not open or holds no file system it reads.
std::shared_ptr<TImageTree> dvd_read_image_tree(const std::string& image_path);

// One title program chain of a title set.
class TVscDvdVtst : public THDProjectCollectionItem {
  QEL_CLASS(TVscDvdVtst, THDProjectCollectionItem)

 public:
  // A playlist of a controller's collection.
  explicit TVscDvdVtst(THDProjectOwnedCollection& collection);
  // A playlist outside any controller: IsIso, LocalErrorStatus and
  // ProjectSourcePath are its own fields.
  TVscDvdVtst();

  // A standalone copy of playlist for the demuxer; over an ISO it reads the
  // image into a tree of its own. An output check state of hdcsYes or hdcsNo
  // is set on the copy and all its streams; other states keep the copied ones.
  static std::unique_ptr<TVscDvdVtst> CreateVtstForDemuxer(const TVscDvdVtst& playlist,
                                                           bool isFreeStructureOnDMuxerClose,
                                                           EHDCheckState iOutputCheckState);

  // Into another playlist: the fields, then the five owned parts (not the
  // image tree); the assignment error for any other class.
  void AssignTo(TCollectionItem& target) const override;

  // The controller owning the playlist's collection; none outside one.
  TDvdVsController* Project() const;
  // "[Id:nn,nn]" with BigIndex and LittleIndex.
  std::string Id() const;
  bool IsIso() const;
  void SetIsIso(bool value) { FIsIso = value; }
  EHdError LocalErrorStatus() const;
  void SetLocalErrorStatus(EHdError value) { FLocalErrorStatus = value; }
  std::string ProjectSourcePath() const;
  void SetProjectSourcePath(const std::string& value) { FProjectSourcePath = value; }
  // The playlist's own tree, else the controller's; none without.
  TImageTree* LocalImageTree() const;
  // The title set's IFO path for a folder; for an ISO the image path (or the
  // copied path of a standalone copy with its own tree).
  std::string DemuxerPath() const;
  void SetDemuxerPath(const std::string& value) { FDemuxerPath = value; }

  // Frames of Fps: the cells' playback and still times.
  int64_t Duration() const;
  float DurationInSeconds() const;
  std::string DurationInString() const;  // "h:nn:ss"
  float ExpectedDurationInSeconds() const;
  std::string ExpectedDurationInString() const;
  bool EntryPgc() const { return (PgcCategory >> 31) != 0; }
  uint8_t TitleNumber() const { return static_cast<uint8_t>((PgcCategory >> 24) & 0x7F); }
  int64_t FileSize() const;  // sectors of the cells

  // Deletes every audio stream never found in the data; changed tells
  // whether one was deleted. With keys, the lists before and after are logged.
  void ConsolidateAudioStreams(const TLoggerKeys& keys, bool& changed);
  // Deletes the cell and every chapter starting at it.
  void RemoveCell(int cell_index);
  // One line per cell: its MuxMetaData.
  void SetMuxMetaData(std::vector<std::string>& meta_data) const;
  void LogPlaylist(const TLoggerKeys& keys, bool full_detail) const;

  uint8_t Angle = 0;  // 255 after loading
  TVscDvdAudioStreamsCollection AudioStreams{this};
  int32_t BigIndex = 0;     // the title set: nn of VTS_nn_0.IFO
  TVscDvdCellsCollection Cells{this};
  TVscDvdChaptersOverview ChaptersOverview{this};
  EHDCheckState Enabled = EHDCheckState::hdcsYes;
  int64_t ExpectedDuration = 0;  // frames: the chain's own playback time
  TVscDvdFps Fps;
  bool FreeOnDemuxerClose = false;
  int32_t LittleIndex = 0;  // 1-based chain of the title set's title chain table
  uint32_t PgcCategory = 0;  // bit 31 entry, bits 24-30 title number, bits 0-15 parental mask
  TVscDvdPgStreamsCollection PGStreams{this};
  std::string PhysicalSourcePath;  // the listed IFO (or BUP) path; the IFO name inside an ISO
  std::string RootPath;            // the controller's SourcePath
  std::string strDuration;
  TVscDvdVideoStream VideoStream;

 private:
  std::string FDemuxerPath;
  bool FIsIso = false;
  EHdError FLocalErrorStatus = EHdError::hdOK;
  std::shared_ptr<TImageTree> FLocalImageTree;
  std::string FProjectSourcePath;
};

class TVscDvdVtstsCollection : public THDCollectionOf<TVscDvdVtst> {
  QEL_CLASS(TVscDvdVtstsCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;
  void AssignTo(TVscDvdVtstsCollection& dest) const;
};

class TDvdVsController : public THDProjectPersistent {
  QEL_CLASS(TDvdVsController, THDProjectPersistent)

 public:
  TDvdVsController();
  // Loads the structure; ErrorStatus hdUnknownError when no title set loaded.
  explicit TDvdVsController(const std::string& source_path);

  // Loads a VIDEO_TS.IFO path (or, with the extension ".ISO", an image file):
  // the number of title sets loaded, -1 for an image without VIDEO_TS.IFO.
  // Missing or damaged title sets are left out.
  int LoadFromFile(const std::string& source_path);
  // Playlists, SourcePath, IsIso and ErrorStatus (not the image tree) into
  // another controller; the assignment error for any other class.
  void AssignTo(TObject& target) const;

  EHdError ErrorStatus = EHdError::hdOK;
  std::shared_ptr<TImageTree> ImageTree;  // an ISO source's file system
  bool IsIso = false;
  TVscDvdVtstsCollection Playlists{this};
  std::string SourcePath;

 private:
  void add_title_set(TIFO& ifo, const std::string& listed_name);
};

}  // namespace qel
