// The streams of a DVD title program chain as the DVD structure controller
// holds them: the title set's video attributes, and the audio and subpicture
// streams the chain lists, each identified by the PID (the stream id of its
// packets in the VOB data) that the DVD demuxer matches. Source analysis
// counts how often each stream occurs in the data (FoundOne), adds streams
// that only the data shows (ManuallyAdded) and drops audio streams that never
// occur.
#pragma once

#include <cstdint>
#include <string>

#include "bd/ds_base.h"
#include "bd/ds_vsc_base.h"
#include "core/debug_multiLogger.h"
#include "dvd/dvdvideo_ifo.h"

namespace qel {

// The PID of an audio stream, the stream id of its packets: by the coding
// mode of its attribute and the stream number n (0..7) of its entry in the
// chain's audio stream control: AC-3 0x80 + n, MPEG-1 0xC0 + n, MPEG-2
// extension 0x1C0 + n, linear PCM 0xA0 + n, DTS 0x88 + n; 0xFFFF for the
// reserved and unknown modes (1, 5, 7), whose packets cannot be told apart.
uint16_t dvd_audio_stream_pid(uint8_t coding_mode, uint8_t stream_number);
// The coding mode an audio stream seen only in the data is given by its PID:
// 0x80-0x87 AC-3 (0), 0x88-0x8F DTS (6), 0xA0-0xAF linear PCM (4), 0xC0-0xCF
// MPEG-1 (2), 0x1C0-0x1CF MPEG-2 extension (3), anything else 1.
uint8_t dvd_audio_coding_mode_of_pid(uint16_t pid);

// The title set's video attributes for one chain.
class TVscDvdVideoStream : public THDProjectPersistent {
  QEL_CLASS(TVscDvdVideoStream, THDProjectPersistent)

 public:
  // Takes the video attributes of a title domain.
  void AssignFromAttributes(const TIFoAttributes& attributes);
  // Into another video stream: Enabled, the tree flags and the attributes
  // (not OccurenceCount); the assignment error for any other class.
  void AssignTo(TObject& target) const;

  void FoundOne() { ++OccurenceCount; }
  // "Mpeg-2" for coding modes 0 and 1, else "".
  std::string CodingModeToString() const;
  // "NTSC" (0), "PAL" (1), else "".
  std::string StandardToString() const;
  // "4:3", "not specified", "reserved", "16:9", else "".
  std::string AspectRatioToString() const;
  // "<width>x<height> (<standard>)".
  std::string Resolution() const;
  std::string ToString() const;
  virtual void LogStream(const TLoggerKeys& keys) const;

  uint8_t AspectRatio = 0;  // 0 4:3, 1 not specified, 2 reserved, 3 16:9
  uint8_t CodingMode = 0;
  EHDCheckState Enabled = EHDCheckState::hdcsYes;
  int32_t Height = 0;
  int32_t Width = 0;
  uint8_t Standard = 0;  // 0 NTSC, 1 PAL
  bool LetterBoxed = false;
  bool DisableAutomaticLetterBox = false;
  bool DisableAutomaticPanScan = false;
  int32_t OccurenceCount = 0;  // packets of the stream found in the data
};

// One audio or subpicture stream of a chain.
class TVscDvdBaseStreamItem : public THDProjectCollectionItem {
  QEL_CLASS(TVscDvdBaseStreamItem, THDProjectCollectionItem)

 public:
  explicit TVscDvdBaseStreamItem(THDProjectOwnedCollection& collection);

  // Enabled, the tree flags, Language and PID (not OccurenceCount nor
  // ManuallyAdded); the assignment error for a foreign class.
  void AssignTo(TCollectionItem& target) const override;
  void FoundOne() { ++OccurenceCount; }
  virtual std::string ToShortString() const = 0;
  virtual std::string ToString() const = 0;
  // Writes ToString under the keys (nothing without keys).
  virtual void LogStream(const TLoggerKeys& keys) const;

  EHDCheckState Enabled = EHDCheckState::hdcsYes;
  int32_t OccurenceCount = 0;
  bool ManuallyAdded = false;  // added from the data, not listed by the chain
  std::string Language;        // two letters; empty when unknown
  uint16_t PID = 0;

 protected:
  // Language, or fallback when it is blank.
  std::string language_or(const char* fallback) const;
};

class TVscDvdAudioStream : public TVscDvdBaseStreamItem {
  QEL_CLASS(TVscDvdAudioStream, TVscDvdBaseStreamItem)

 public:
  explicit TVscDvdAudioStream(THDProjectOwnedCollection& collection);
  // Only into another audio stream ("Unable to assign ... !" otherwise).
  void AssignTo(TCollectionItem& target) const override;
  // "$<PID>, <coding mode>, <channels>, <language or unk>".
  std::string ToShortString() const override;
  std::string ToString() const override;

  uint16_t AudioStreamControl = 0;  // available * 0x80 + stream number
  TDVDAudioAttributes attribs{};
};

class TVscDvdPgStream : public TVscDvdBaseStreamItem {
  QEL_CLASS(TVscDvdPgStream, TVscDvdBaseStreamItem)

 public:
  explicit TVscDvdPgStream(THDProjectOwnedCollection& collection);
  // Only into another subpicture stream ("Unable to assign ... !" otherwise).
  void AssignTo(TCollectionItem& target) const override;
  // The stream number for a display mode (an EPgFor value); 0 for others.
  uint8_t GetStreamUsed(uint8_t display_mode) const;
  // "<index>, <language or unk>".
  std::string ToShortString() const override;
  std::string ToString() const override;

  uint8_t ForThirdsStream = 0;
  uint8_t WideStream = 0;
  uint8_t LetterBoxStream = 0;
  uint8_t PanScanStream = 0;
  uint8_t ModelStreamIndex = 0;  // 0..31: the entry in the chain's subpicture stream control
};

// The audio or subpicture streams of a chain.
class TVscDvdBaseStreamCollectionClass : public THDProjectOwnedCollection {
  QEL_CLASS(TVscDvdBaseStreamCollectionClass, THDProjectOwnedCollection)

 public:
  using THDProjectOwnedCollection::THDProjectOwnedCollection;

  TVscDvdBaseStreamItem* Stream(int index) const;
  bool HasPID(uint16_t pid) const;
  bool HasManuallyAddedStreams() const;
  // Ascending PID by bubble passes; equal PIDs keep their order. With
  // log_actions each move is logged between two short stream lists.
  void Sort(bool log_actions, const TLoggerKeys& keys);
  // Moves item index into dst (a copy added there, the item deleted here);
  // Exception "Unable to move object between different kinds of collections"
  // when dst is of another class.
  void MoveTo(int index, TVscDvdBaseStreamCollectionClass& dst);
  // Empties dest and adds a copy of every stream.
  void AssignTo(TVscDvdBaseStreamCollectionClass& dest) const;
  virtual std::string StreamsCaption() const = 0;
  // Short: one line of every ToShortString; long: each stream's LogStream.
  void LogStreams(const TLoggerKeys& keys, bool short_output) const;
};

class TVscDvdAudioStreamsCollection
    : public THDCollectionOf<TVscDvdAudioStream, TVscDvdBaseStreamCollectionClass> {
  QEL_CLASS(TVscDvdAudioStreamsCollection, TVscDvdBaseStreamCollectionClass)

 public:
  using THDCollectionOf::THDCollectionOf;
  using THDCollectionOf::Add;
  // A stream seen only in the data: that PID, the coding mode its range gives.
  TVscDvdAudioStream* Add(uint16_t new_pid);
  // The first stream with that PID; none without.
  TVscDvdAudioStream* GetItemByPid(uint16_t pid) const;
  std::string StreamsCaption() const override { return "Audio streams: "; }
};

class TVscDvdPgStreamsCollection : public THDCollectionOf<TVscDvdPgStream, TVscDvdBaseStreamCollectionClass> {
  QEL_CLASS(TVscDvdPgStreamsCollection, TVscDvdBaseStreamCollectionClass)

 public:
  using THDCollectionOf::THDCollectionOf;
  std::string StreamsCaption() const override { return "Subtitle streams: "; }
};

}  // namespace qel
