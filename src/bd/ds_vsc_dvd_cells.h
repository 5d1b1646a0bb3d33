// The cells and chapters of a DVD title program chain as the DVD structure
// controller holds them. A cell is one entry of the chain's cell playback
// table (its VOB and cell id, sectors, playback time in frames, still time in
// seconds, the angle-block and seamless flags); a chapter is one program of
// the chain, named by the cell it starts with. Times are frames of the owning
// playlist's frame time (Fps).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bd/ds_vsc_base.h"
#include "core/debug_multiLogger.h"
#include "dvd/dvdvideo_ifo.h"

namespace qel {

// A cell's angle position is a published property of the cell.
QEL_ENUM(EPGCPlaybackInformationCellType, cell_type_normal, cell_type_first_of_angle_block,
         cell_type_middle_of_angle_block, cell_type_last_of_angle_bloc);

class TVscDvdVtst;

// The time of one frame as a fraction of a second (1/25 or 1001/30000).
struct TVscDvdFps {
  int32_t numerator = 1;
  int32_t denominator = 25;
};

// Frames of a still time of that many seconds: seconds / frame time, rounded
// half to even.
int64_t dvd_still_frames(uint8_t still_seconds, const TVscDvdFps& fps);
// Frames as seconds of that frame time.
double dvd_frames_to_seconds(int64_t frames, const TVscDvdFps& fps);

class TVscDvdCell : public THDProjectCollectionItem {
  QEL_CLASS(TVscDvdCell, THDProjectCollectionItem)

 public:
  explicit TVscDvdCell(THDProjectOwnedCollection& collection);

  // Takes the playback and position entry of cell `cell_number` (1-based).
  void AssignFromEntry(const TPGCCellInformationEntry& entry, int32_t cell_number);
  // Every property (not the tree flags) into another cell; the assignment
  // error for any other class.
  void AssignTo(TCollectionItem& target) const override;

  bool AngleBlock() const { return CellAngleType != EPGCPlaybackInformationCellType::cell_type_normal; }
  int32_t Size() const { return LastVobuEnd - EntryVobuSector; }  // sectors
  // The playlist owning the cell's collection; none outside one.
  TVscDvdVtst* Playlist() const;
  // PlayBackTime plus the still time in frames of the playlist's Fps (1/25
  // outside a playlist).
  int64_t FullPlaybackTime() const;
  // "<property>=<value>" for every published property in the class's order,
  // joined by ", ".
  std::string MuxMetaData() const;

  uint8_t BlockType = 0;
  uint8_t CellId = 0;
  uint8_t CommandNumber = 0;
  uint8_t StillTime = 0;  // seconds
  int32_t CellNumber = 0;  // 1-based position in the chain
  int32_t EndTime = 0;
  int32_t EntryVobuSector = 0;
  int32_t FirstIlvuEnd = 0;
  int32_t LastVobuStart = 0;
  int32_t LastVobuEnd = 0;
  int32_t PlayBackTime = 0;  // frames
  bool Restricted = false;
  uint16_t VobId = 0;
  EPGCPlaybackInformationCellType CellAngleType = EPGCPlaybackInformationCellType::cell_type_normal;
  bool InterleavedAllocation = false;
  bool SeamlessAngleChange = false;
  bool SeamlessPlaybackJoint = false;
  bool StcDiscontinuity = false;
};

class TVscDvdChapter : public THDProjectCollectionItem {
  QEL_CLASS(TVscDvdChapter, THDProjectCollectionItem)

 public:
  explicit TVscDvdChapter(THDProjectOwnedCollection& collection);

  void AssignTo(TCollectionItem& target) const override;
  TVscDvdVtst* Playlist() const;
  // The first cell of the playlist with the chapter's CellNumber; none without.
  TVscDvdCell* Cell() const;
  // Frames from the start of the playlist: the full playback times of its
  // cells before the first whose CellNumber is not below the chapter's.
  int64_t MarkTime() const;
  double MarkTimeAsSeconds() const;
  std::string MarkAsStrTime() const;  // "h:nn:ss"
  std::string ToString() const;

  int32_t ProgramNumber = 0;
  int32_t CellNumber = 0;  // the program's entry cell
};

class TVscDvdCellsCollection : public THDCollectionOf<TVscDvdCell> {
  QEL_CLASS(TVscDvdCellsCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;
  using THDCollectionOf::Add;
  // A new cell holding a copy of source.
  TVscDvdCell* Add(const TVscDvdCell& source);
  void AssignTo(TVscDvdCellsCollection& dest) const;
  // "[Cell count nn - V,C[vob,cell]...]".
  std::string ToString() const;
};

class TVscDvdChaptersOverview : public THDCollectionOf<TVscDvdChapter> {
  QEL_CLASS(TVscDvdChaptersOverview, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;
  using THDCollectionOf::Add;
  TVscDvdChapter* Add(int32_t program_number, int32_t cell_number);
  void AssignTo(TVscDvdChaptersOverview& dest) const;
  // Each chapter's ToString under the keys (nothing without keys).
  void LogChapters(const TLoggerKeys& keys) const;
};

}  // namespace qel
