// The playlist file (`BDMV/PLAYLIST/xxxxx.mpls`, type indicator "MPLS"): the
// header with the start addresses of its blocks, the AppInfoPlayList (playback
// type, user-operation mask, flags), the PlayList (play items with their
// angles and STN tables, sub paths with their sub play items), the marks and
// the extension data ("PLEX" metadata). Play items, sub paths and sub play items are positioned
// by their length fields, so bytes the model does not hold at their ends are
// passed over; the multi-clip entries of a sub play item are kept as bytes and
// written back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bd/ds_base.h"
#include "bd/ds_base_bytes.h"
#include "bd/ds_model_bdmv_movieobject.h"
#include "bd/ds_model_bdmv_playlist_extension.h"
#include "bd/ds_model_bdmv_stn_table.h"
#include "core/rtl_classes.h"
#include "core/rtl_stream.h"

namespace qel {

class THdClipInformationFile;
class TVscChapter;
class TVscHdPlayItem;
class TVscHdPlaylist;
class TVscSubPath;
class TVscSubPathCollection;
class TVscSubPlayItem;
class TVscSubPlayItemCollection;

// A list that owns its items and copies them item by item.
template <class T>
class THDOwnedList {
 public:
  THDOwnedList() = default;
  THDOwnedList(const THDOwnedList& source) { Assign(source); }
  THDOwnedList& operator=(const THDOwnedList& source) {
    Assign(source);
    return *this;
  }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  T& add() { return *FItems.emplace_back(std::make_unique<T>()); }
  // nullptr outside 0 .. Count - 1.
  T* GetItem(int32_t index) const {
    return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)].get() : nullptr;
  }
  T* Last() const { return GetItem(Count() - 1); }
  void Delete(int32_t index) {
    if (GetItem(index) != nullptr) FItems.erase(FItems.begin() + index);
  }
  void Clear() { FItems.clear(); }
  void Assign(const THDOwnedList& source) {
    if (&source == this) return;
    FItems.clear();
    for (const auto& item : source.FItems) add() = *item;
  }

 private:
  std::vector<std::unique_ptr<T>> FItems;
};

class TblkAppInfoPlayList {
 public:
  // The bytes after the length field.
  static constexpr uint32_t DataLength() { return 14; }
  void read(TStream& source);
  void write(TStream& destination) const;

  bool RandomAccessFlag() const { return (ReservedWord.GetAsWord(0) & 0x8000) != 0; }
  bool AudioMixFlag() const { return (ReservedWord.GetAsWord(0) & 0x4000) != 0; }
  bool LosslessBypassFlag() const { return (ReservedWord.GetAsWord(0) & 0x2000) != 0; }
  void SetRandomAccessFlag(uint8_t value) { set_flag(0x8000, value); }
  void SetAudioMixFlag(uint8_t value) { set_flag(0x4000, value); }
  void SetLosslessBypassFlag(uint8_t value) { set_flag(0x2000, value); }

  uint32_t FLength = 0;  // as read
  TBdmvUnknownIO ReservedByte{1};
  uint8_t PlaybackType = 1;
  uint16_t PlaybackCount = 0;
  TBdmvUoMask blkUOMaskTable;
  TBdmvUnknownIO ReservedWord{2};

 private:
  void set_flag(uint16_t bit, uint8_t value);
};

class THDAngle {
 public:
  std::string ClipinformationFileName;
  std::string ClipCodecIdentifier = "M2TS";
  uint8_t RefToSTCID = 0;
};

// The angles of a play item beyond its first (the play item's own clip).
class THDAngleCollection : public THDOwnedList<THDAngle> {
 public:
  THDAngle& AddAngle(const std::string& clip_name, const std::string& codec_identifier, uint8_t ref_to_stc_id);
  // The bytes of the angle block: 0 without angles.
  int32_t Size() const { return Count() == 0 ? 0 : 2 + 10 * Count(); }

  uint8_t FNumberOfAngles = 0;  // as read
  uint8_t isDifferentAudios = 0;
  uint8_t isSeamlessAngleChange = 0;
  TBdmvUnknownIO ReservedByte{1};
};

class TPlayItemBase {
 public:
  std::string ClipinformationFileName;  // the clip's five digits
  std::string ClipCodecIdentifier = "M2TS";
  uint16_t ConnectionCondition = 1;
  uint8_t RefToSTCID = 0;
  uint32_t InTime = 0;   // 45 kHz
  uint32_t OutTime = 0;  // 45 kHz
  bool Is3D = false;
  std::string OriginalStructurePath;  // the index file of the structure read from
};

class TPlayItem : public TPlayItemBase {
 public:
  // Reads the item at its length field and leaves the position behind it as
  // its length says. EReadError when the item is longer than the stream or
  // its fields run past its length.
  void read(TStream& source);
  void write(TStream& destination) const;
  // The bytes after the length field.
  uint16_t DataLength() const;

  // The size of the clip's stream file (found beside the structure read
  // from), asked once; -1 when there is none.
  int64_t FileSize();
  void SetFileSize(int64_t size) { FCachedFileSize = size; }
  // The clip-information file of a stream path given; other paths as given.
  std::string SourceClipInfPath() const;
  // Into a controller play item: times, connection, still values, duration,
  // angles, the user-operation mask and the streams of the STN table.
  void AssignTo(TVscHdPlayItem& target) const;
  void SetSourceClipInfPath(std::string path) { FSourceClipInfPath = std::move(path); }

  uint16_t FLength = 0;           // as read
  uint8_t FIsMultiAngle = 0;      // as read
  uint8_t PlayItemRandomAccesFlag = 0;
  uint8_t StillMode = 0;
  uint16_t StillTime = 0;
  TBdmvUoMask blkUOMaskTable;
  TblkSTNTable blkSTNTable;
  THDAngleCollection AngleCollection;

 private:
  int64_t FCachedFileSize = -1;
  std::string FSourceClipInfPath;
};

class TSubPlayItem : public TPlayItemBase {
 public:
  // As TPlayItem::read; the multi-clip entries of a multi-clip item are kept.
  void read(TStream& source);
  void write(TStream& destination) const;
  uint16_t DataLength() const { return static_cast<uint16_t>(28 + MultiClipEntries.Count()); }
  uint32_t SubPlayItemFileSize() const { return 0; }
  // Into a controller sub play item whose clip is looked up from
  // playlist_path (the playlist that owns the sub path).
  void AssignTo(TVscSubPlayItem& target, const std::string& playlist_path) const;

  uint16_t FLength = 0;  // as read
  uint8_t IsMulti = 0;
  TBdmvUnknownIO ReservedLongWord{4};
  uint16_t SyncPlayItemId = 0;
  uint32_t SyncPts = 0;
  // The bytes behind the fixed fields (the clips of a multi-clip item).
  THDByteCollection MultiClipEntries;
};

class THDSubPlayItemCollection : public THDOwnedList<TSubPlayItem> {
 public:
  // Empties dest, then one controller sub play item per sub play item.
  void AssignTo(TVscSubPlayItemCollection& dest, const std::string& playlist_path) const;
};

class TSubPath {
 public:
  void read(TStream& source);
  void write(TStream& destination) const;
  uint32_t DataLength() const;
  void AssignTo(TVscSubPath& target, const std::string& playlist_path) const;

  uint32_t FLength = 0;  // as read
  TBdmvUnknownIO ReservedByte1{1};
  uint8_t SubPathType = 0;
  uint16_t IsRepeat = 0;
  TBdmvUnknownIO ReservedByte2{1};
  uint8_t FNumberOfSubPlayItems = 0;  // as read
  THDSubPlayItemCollection SubPlayItems;
};

class THDSubPathCollection : public THDOwnedList<TSubPath> {
 public:
  // Empties dest, then one controller sub path per sub path.
  void AssignTo(TVscSubPathCollection& dest, const std::string& playlist_path) const;
};

class THDPlayItemCollection : public THDOwnedList<TPlayItem> {
 public:
  // Appends a play item filled from a controller play item (the clip is not
  // consulted): disabled streams and external ones (but interactive
  // graphics) are left out of its STN table.
  TPlayItem& add(const THdClipInformationFile* clip, const TVscHdPlayItem& item);
  using THDOwnedList<TPlayItem>::add;
  // The start of item index within the playlist: the durations (OUT - IN) of
  // the items before it, 45 kHz.
  int64_t OffsetedInTime(int32_t index) const;
};

class TblkPlayList {
 public:
  // Reads the block at its length field. A block that runs past limit (the
  // next block's start, 0 for none) or the stream is left empty.
  void read(TStream& source, uint32_t limit);
  void write(TStream& destination) const;
  uint32_t DataLength() const;

  uint32_t FLength = 0;  // as read
  uint16_t Reserved1 = 0;
  uint16_t FNumberOfPlayItems = 0;  // as read
  uint16_t FNumberOfSubPaths = 0;   // as read
  THDPlayItemCollection PlayItems;
  THDSubPathCollection SubPaths;

 private:
  // Drops the sub-path stream entries that name a sub path or sub play item
  // the playlist does not have.
  void check_sub_path_references();
};

class TPlayListMark {
 public:
  uint8_t Reserved1 = 0;
  uint8_t MarkType = 1;  // 1 entry mark, 2 link point
  uint16_t RefToPlayItemId = 0;
  uint32_t MarkTimeStamp = 0;  // 45 kHz
  uint16_t EntryESPID = 0xFFFF;
  uint32_t Duration = 0;  // 45 kHz
};

class TblkPlayListMarkCollection : public THDOwnedList<TPlayListMark> {
 public:
  void read(TStream& source, uint32_t limit);
  void write(TStream& destination) const;
  uint32_t DataLength() const { return 2 + 14 * static_cast<uint32_t>(Count()); }
  // Appends a mark for the chapter: its type, its play item's index, its
  // time and duration cut to 32 bits, its entry PID.
  TPlayListMark& addChapter(const TVscChapter& chapter);

  uint32_t FLength = 0;                // as read
  uint16_t FNumberOfPlayListMarks = 0;  // as read
};

class THdPlayList {
 public:
  THdPlayList() = default;
  THdPlayList(const THdPlayList& source) { Assign(source); }
  THdPlayList& operator=(const THdPlayList& source) {
    Assign(source);
    return *this;
  }

  // hdIndexFileError when no such file exists.
  EHdErrors Load(const std::string& path);
  // Reads the file from the stream's start: hdPlayListFileError for another
  // type indicator, hdFileErrorRead for a PlayList start address inside the
  // header. A field cut by the end of the stream raises EReadError naming the
  // file and the field.
  EHdErrors Load(TStream& source);
  EHdErrors Save(const std::string& path);
  EHdErrors Save(TStream& destination);
  void Assign(const THdPlayList& source);
  // Fills a controller playlist (what source analysis sees of a disc): the
  // header data, metadata (defaults without extension data), sub paths and
  // play items with their streams and, as chapters, the marks of each. The
  // clip-information path of each play item joins checked_clpi when given.
  void AssignTo(TVscHdPlaylist& target, std::vector<std::string>* checked_clpi = nullptr);

  std::string TypeIndicator = "MPLS";
  std::string TypeIndicator2 = "0200";
  uint32_t FPlayListStartAddress = 0;
  uint32_t FPlayListMarkStartAddress = 0;
  uint32_t FExtensionDataStartAddress = 0;
  THDByteCollection Blob;  // the reserved header bytes as read
  TblkAppInfoPlayList blkAppInfoPlayList;
  TblkPlayList blkPlayList;
  TblkPlayListMarkCollection blkPlayListMarks;
  TPlayListExtensionData PlayListExtensionData;
  std::string PlaylistFileName;
  std::string PlaylistPath;
  // Whether the playlist belongs to a stereoscopic structure; set by the
  // structure that loads it, not copied.
  E3dState Is3D = E3dState::tdUK;
};

class THDPlayListCollection : public THDOwnedList<THdPlayList> {
 public:
  // The first playlist whose PlaylistFileName is name (case-sensitive).
  THdPlayList* FindByPlaylistName(const std::string& name) const;
  // Appends a playlist with the controller playlist's header data, metadata
  // and sub paths (no play items, no marks).
  THdPlayList& addProjectPlaylist(const TVscHdPlaylist& playlist);

  // The clip-information paths the conversions into the controller have met.
  std::vector<std::string> CheckedCLPIList;
};

}  // namespace qel
