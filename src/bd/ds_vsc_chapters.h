// Chapters and sub paths of the controller. A chapter is a playlist mark,
// held by the play item whose time span it falls in (its time in the clip's
// time base) or by a playlist's chapter overview (its time from the start of
// the playlist); mark times count a 45 kHz clock. A sub path with its sub
// play items names the clips and spans that external streams are taken from;
// an external stream's entry in the playlist file refers to its sub play
// item's and sub path's positions, so those are read when asked, never kept.
#pragma once

#include <cstdint>
#include <string>

#include "bd/ds_base.h"
#include "bd/ds_model_bdmv_playlist.h"
#include "bd/ds_vsc_base.h"

namespace qel {

class TVscClipFile;
class TVscHdPlaylist;
class TVscSubPath;

class TVscChapter : public THDProjectCollectionItem {
  QEL_CLASS(TVscChapter, THDProjectCollectionItem)

 public:
  using THDProjectCollectionItem::THDProjectCollectionItem;

  // Seconds from the start of the owning play item, or of the playlist for
  // an overview chapter; -1 for any other owner.
  double MarkTimeAsSeconds() const;
  // The same seconds as "h:nn:ss"; "" for any other owner, or (with an error
  // event) when the text cannot be made.
  std::string MarkAsStrTime() const;
  // The position of the owning play item in its playlist.
  uint16_t RefToPlayItemId() const;
  // Into another chapter only.
  void AssignTo(TCollectionItem& target) const override;
  // "[<index>: hh:nn:ss,zzz]".
  std::string ToString() const;

  int64_t Duration = 0;  // 45 kHz
  uint16_t EntryESPID = 0;
  bool isChapterForPlayItem = false;
  int64_t MarkTimeStamp = 0;  // 45 kHz
  uint8_t MarkType = 0;
};

// The chapters of one play item, kept in time order by AddChapter.
class TVscChaptersCollection : public THDCollectionOf<TVscChapter> {
  QEL_CLASS(TVscChaptersCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;

  // The chapter at mark_time_stamp: the existing one, else a new one moved
  // behind the last chapter that is earlier. play_item_number is not kept:
  // the play item is the collection's owner.
  TVscChapter* AddChapter(uint16_t play_item_number, int64_t mark_time_stamp, int64_t duration, uint8_t mark_type,
                          uint16_t entry_es_pid);
  void AssignTo(TVscChaptersCollection& dest) const;
  // "Chapters in <play item>".
  std::string ToString() const;
};

// A playlist's chapters on its own time line.
class TVscChaptersOverviewCollection : public THDCollectionOf<TVscChapter> {
  QEL_CLASS(TVscChaptersOverviewCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;

  TVscChapter* AddChapterCopy(const TVscChapter& chapter);
  void AssignTo(TVscChaptersOverviewCollection& dest) const;
  // "No playitems" when empty, else "Chapters (<count>): " and each chapter's text.
  std::string ToString() const;
};

class TVscSubPlayItem : public THDProjectCollectionItem {
  QEL_CLASS(TVscSubPlayItem, THDProjectCollectionItem)

 public:
  explicit TVscSubPlayItem(THDProjectOwnedCollection& collection);

  // The controller's clip file whose stream is SourceClpiPath, looked up
  // while none is held (a freed clip file reads as none, so the lookup
  // finds its successor).
  TVscClipFile* ReferedClipInf() const;
  void SetReferedClipInf(TVscClipFile* clip) { FReferedClipInf.set(clip); }
  // The clip file's current five-digit number (also stored) when there is
  // one, else the stored name.
  std::string ClipinformationFileName() const;
  void SetClipinformationFileName(std::string name) { FClipinformationFileName = std::move(name); }
  TVscSubPath* SubPath() const;
  TVscHdPlaylist* Playlist() const { return FPlaylist; }

  // Into another sub play item; EConvertError for any other class.
  void AssignTo(TCollectionItem& target) const override;
  // The playlist file's sub play item: codec "M2TS", the clip's name, STC 0,
  // the times cut to 32 bits, the multi flag and the sync point.
  void AssignTo(TSubPlayItem& target) const;

  std::string ClipCodecIdentifier;
  uint8_t RefToSTCID = 0;
  int64_t TimeIn = 0;   // 45 kHz
  int64_t TimeOut = 0;  // 45 kHz
  std::string SourceClpiPath;
  bool IsMulti = false;
  uint32_t SyncPts = 0;  // 45 kHz
  uint16_t SyncPlayItemId = 0;

 private:
  mutable THDWeakRef<TVscClipFile> FReferedClipInf;
  mutable std::string FClipinformationFileName;
  TVscHdPlaylist* FPlaylist = nullptr;
};

class TVscSubPlayItemCollection : public THDCollectionOf<TVscSubPlayItem> {
  QEL_CLASS(TVscSubPlayItemCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;
  void AssignTo(TVscSubPlayItemCollection& dest) const;
  void AssignTo(THDSubPlayItemCollection& dest) const;
};

class TVscSubPath : public THDProjectCollectionItem {
  QEL_CLASS(TVscSubPath, THDProjectCollectionItem)

 public:
  explicit TVscSubPath(THDProjectOwnedCollection& collection);

  TVscHdPlaylist* Playlist() const { return FPlaylist; }
  void AssignTo(TCollectionItem& target) const override;
  void AssignTo(TSubPath& target) const;

  uint8_t SubPathType = 0;

 private:
  TVscHdPlaylist* FPlaylist;

 public:
  // After FPlaylist: the sub play items read it when they are made.
  TVscSubPlayItemCollection SubPlayItems{this};
};

class TVscSubPathCollection : public THDCollectionOf<TVscSubPath> {
  QEL_CLASS(TVscSubPathCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;
  void AssignTo(TVscSubPathCollection& dest) const;
  void AssignTo(THDSubPathCollection& dest) const;
};

}  // namespace qel
