// The streams of a controller play item and the overview of them that a
// playlist keeps. A play item holds seven stream lists (primary and secondary
// video and audio, presentation graphics, interactive graphics,
// picture-in-picture); each stream is one elementary stream of the clip (or,
// when it refers to a sub play item, of another clip: an external stream)
// with its attribute block, its enabled state and its PID. The lists answer
// their aggregate enabled state, whether every stream can be written to a
// disc, and sort by PID.
//
// An overview entry stands for one distinct stream across a playlist's play
// items; its accessors list the play-item streams behind it, so enabling the
// entry enables that stream in every play item. At most one entry of an
// overview is the default.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bd/ds_base.h"
#include "bd/ds_model_bdmv_stream_attributes.h"
#include "bd/ds_vsc_base.h"

namespace qel {

class TVscHdPlayItem;
class TVscSubPlayItem;
class TblkStreamCodingInfo;

// Whether a stream of that coding type can be written to a disc: H.264,
// HEVC, LPCM, AC-3, presentation and interactive graphics.
bool is_stream_coding_supported(ETsStreamTag tag);

// One elementary stream of a play item.
class TVscStreamBase : public THDProjectCollectionItem {
  QEL_CLASS(TVscStreamBase, THDProjectCollectionItem)

 public:
  explicit TVscStreamBase(THDProjectOwnedCollection& collection);

  EHDCheckState Enabled() const { return FEnabled; }
  // A new value is stored and tells the play item that its state changed;
  // the current value again does nothing.
  void SetEnabled(EHDCheckState value);
  bool IsExternal() const { return FIsExternal; }
  void SetIsExternal(bool value) { FIsExternal = value; }
  // The play item the stream belongs to; none outside a play item's list.
  TVscHdPlayItem* PlayItem() const { return FPlayItem; }
  // The sub play item of an external stream; none once it is freed.
  TVscSubPlayItem* SubPlayItem() const { return FSubPlayItem.get(); }
  // Also sets IsExternal: true with a sub play item, false without.
  void SetSubPlayItem(TVscSubPlayItem* value);

  bool isStreamsSupported() const { return is_stream_coding_supported(streamCodingType); }
  // The sub play item's clip-information file name when external, else empty.
  std::string ClipinformationFileName() const;
  // When external, the position of the sub play item in its sub path and of
  // that sub path in the playlist's sub paths; else 0.
  uint8_t RefToSubClipEntryId() const;
  uint8_t RefToSubPathId() const;

  // 0 video, 1 audio, 2 interactive graphics, 3 presentation graphics.
  virtual uint8_t StreamCategory() const = 0;
  // Takes PID, coding type and attributes of a clip-information stream.
  virtual void AssignFromCodingInfo(const TblkStreamCodingInfo& source);
  // Into another stream (base fields, then the kind's attributes) or into an
  // overview entry of the same kind; EConvertError otherwise.
  void AssignTo(TCollectionItem& target) const override;
  // "<kind> stream <PID> in <play item>"; a conversion error while the text
  // is made is logged as an error with the class's prefix and gives "".
  std::string ToString() const;

  EHdError ErrorStatus = EHdError::hdOK;
  std::string ExternalPath;
  uint16_t PID = 0;
  ETsStreamTag streamCodingType = ETsStreamTag::tsstUnknown;
  EStreamKind StreamKind = EStreamKind::skMain;

 protected:
  // Copies the kind's attributes into a target whose base part is copied;
  // false when the target is of another kind.
  virtual bool assign_kind_to(TCollectionItem& target) const = 0;
  virtual const char* text_prefix() const = 0;
  virtual const char* error_prefix() const = 0;

 private:
  EHDCheckState FEnabled = EHDCheckState::hdcsYes;
  bool FIsExternal = false;
  TVscHdPlayItem* FPlayItem;
  THDWeakRef<TVscSubPlayItem> FSubPlayItem;
};

class TVscVideoStream : public TVscStreamBase {
  QEL_CLASS(TVscVideoStream, TVscStreamBase)

 public:
  using TVscStreamBase::TVscStreamBase;
  uint8_t StreamCategory() const override { return 0; }
  void AssignFromCodingInfo(const TblkStreamCodingInfo& source) override;

  TStreamAttributeVideo StreamAttribute;

 protected:
  bool assign_kind_to(TCollectionItem& target) const override;
  const char* text_prefix() const override { return "Video stream "; }
  const char* error_prefix() const override { return "TprjVideoStream.ToString "; }
};

class TVscAudioStream : public TVscStreamBase {
  QEL_CLASS(TVscAudioStream, TVscStreamBase)

 public:
  using TVscStreamBase::TVscStreamBase;
  uint8_t StreamCategory() const override { return 1; }
  void AssignFromCodingInfo(const TblkStreamCodingInfo& source) override;

  TStreamAttributeAudio StreamAttribute;

 protected:
  bool assign_kind_to(TCollectionItem& target) const override;
  const char* text_prefix() const override { return "Audio stream "; }
  const char* error_prefix() const override { return "TprjAudioStream.ToString "; }
};

class TVscIgStream : public TVscStreamBase {
  QEL_CLASS(TVscIgStream, TVscStreamBase)

 public:
  using TVscStreamBase::TVscStreamBase;
  uint8_t StreamCategory() const override { return 2; }
  void AssignFromCodingInfo(const TblkStreamCodingInfo& source) override;
  // Only into another interactive-graphics stream.
  void AssignTo(TCollectionItem& target) const override;

  TStreamAttributeMenu StreamAttribute;

 protected:
  bool assign_kind_to(TCollectionItem& target) const override;
  const char* text_prefix() const override { return "Menu stream "; }
  const char* error_prefix() const override { return "TprjStream.ToString "; }
};

class TvscPgStream : public TVscStreamBase {
  QEL_CLASS(TvscPgStream, TVscStreamBase)

 public:
  using TVscStreamBase::TVscStreamBase;
  uint8_t StreamCategory() const override { return 3; }
  void AssignFromCodingInfo(const TblkStreamCodingInfo& source) override;
  // An overlay bitmap goes to StreamAttribute, a text subtitle to
  // TextSubStreamAttribute; EConvertError "Unable to assign %s to any stream
  // attribute" for any other class.
  void AssignStreamAttribute(const TStreamAttributeType& source);

  TStreamAttributeOverlayBitmap StreamAttribute;
  TStreamAttributeTextSub TextSubStreamAttribute;

 protected:
  bool assign_kind_to(TCollectionItem& target) const override;
  const char* text_prefix() const override { return "Subtitle stream "; }
  const char* error_prefix() const override { return "TprjStream.ToString "; }
};

// One stream list of a play item.
class TVscStreamsCollectionBase : public THDProjectOwnedCollection {
  QEL_CLASS(TVscStreamsCollectionBase, THDProjectOwnedCollection)

 public:
  using THDProjectOwnedCollection::THDProjectOwnedCollection;

  TVscStreamBase* Stream(int index) const;
  // hdcsNo when empty or every stream is hdcsNo, hdcsYes when none is,
  // hdcsChilds otherwise.
  EHDCheckState Enabled() const;
  // hdcsChilds changes nothing; any other value is set on every stream.
  void SetEnabled(EHDCheckState value);
  int EnabledStreamsCount() const;
  // Every stream supported (true when empty).
  bool areStreamsSupported() const;
  bool hasExternalStreams() const;
  // Ascending PID; streams with equal PIDs keep their order.
  void SortStreams();
  // Empties dest, copies the tree flags, then appends a copy of each stream.
  void AssignTo(TVscStreamsCollectionBase& dest) const;
};

class TVscVideoStreamsCollection : public THDCollectionOf<TVscVideoStream, TVscStreamsCollectionBase> {
  QEL_CLASS(TVscVideoStreamsCollection, TVscStreamsCollectionBase)
 public:
  using THDCollectionOf::THDCollectionOf;
};
class TVscAudioStreamsCollection : public THDCollectionOf<TVscAudioStream, TVscStreamsCollectionBase> {
  QEL_CLASS(TVscAudioStreamsCollection, TVscStreamsCollectionBase)
 public:
  using THDCollectionOf::THDCollectionOf;
};
class TVscPgStreamsCollection : public THDCollectionOf<TvscPgStream, TVscStreamsCollectionBase> {
  QEL_CLASS(TVscPgStreamsCollection, TVscStreamsCollectionBase)
 public:
  using THDCollectionOf::THDCollectionOf;
};
class TVscIgStreamsCollection : public THDCollectionOf<TVscIgStream, TVscStreamsCollectionBase> {
  QEL_CLASS(TVscIgStreamsCollection, TVscStreamsCollectionBase)
 public:
  using THDCollectionOf::THDCollectionOf;
};

// One play-item stream an overview entry stands for; the stream is not
// owned and reads as none once it is freed.
class TVscStreamsAccessors : public THDProjectCollectionItem {
  QEL_CLASS(TVscStreamsAccessors, THDProjectCollectionItem)

 public:
  using THDProjectCollectionItem::THDProjectCollectionItem;
  TVscStreamBase* Ori() const { return FOri.get(); }
  void SetOri(TVscStreamBase* stream) { FOri.set(stream); }
  void AssignTo(TCollectionItem& target) const override;
  std::string ToString() const { return {}; }

 private:
  THDWeakRef<TVscStreamBase> FOri;
};

class TVscStreamsAccessorsCollection : public THDCollectionOf<TVscStreamsAccessors> {
  QEL_CLASS(TVscStreamsAccessorsCollection, THDProjectOwnedCollection)

 public:
  using THDCollectionOf::THDCollectionOf;
  TVscStreamsAccessors* AddStream(TVscStreamBase* stream);
  void AssignTo(TVscStreamsAccessorsCollection& dest) const;
  std::string ToString() const { return {}; }
};

// One entry of a playlist's stream overview.
class TVscOverviewStreamBase : public THDProjectCollectionItem {
  QEL_CLASS(TVscOverviewStreamBase, THDProjectCollectionItem)

 public:
  explicit TVscOverviewStreamBase(THDProjectOwnedCollection& collection);

  // From the referenced streams: hdcsNo without any, hdcsYes or hdcsNo when
  // all agree, else hdcsChilds. Freed streams are passed over.
  EHDCheckState Enabled() const;
  // hdcsChilds changes nothing; any other value is set on every stream.
  void SetEnabled(EHDCheckState value);
  bool IsDefault() const { return FIsDefault; }
  // True first clears IsDefault on every entry of the same overview.
  void SetIsDefault(bool value);
  EStnType StnType() const { return FStnType; }
  // Written by the playlist when it builds its overview.
  void SetStnType(EStnType value) { FStnType = value; }
  // "Primary", "Subtitle", "Menu", "Secondary", "Picture in picture".
  std::string StnTypeToString() const;

  virtual std::string ToShortString() const = 0;
  // "<kind> stream <PID> in <playlist>"; a conversion error is logged and gives "".
  std::string ToString() const;

  std::string ClipOwner;
  bool IsExternal = false;
  uint16_t PID = 0;
  ETsStreamTag streamCodingType = ETsStreamTag::tsstUnknown;
  EStreamKind StreamKind = EStreamKind::skMain;
  TVscStreamsAccessorsCollection Streams{this};

 protected:
  virtual const char* text_prefix() const = 0;
  virtual const char* error_prefix() const = 0;

 private:
  bool FIsDefault = false;
  EStnType FStnType = EStnType::stPrimaryVideo;
};

class TVscOverviewVideoStream : public TVscOverviewStreamBase {
  QEL_CLASS(TVscOverviewVideoStream, TVscOverviewStreamBase)

 public:
  using TVscOverviewStreamBase::TVscOverviewStreamBase;
  // Into the same class only: PID, the four attributes and the coding type.
  void AssignTo(TCollectionItem& target) const override;
  // "[%x, %s]": PID and video format.
  std::string ToShortString() const override;
  std::string AspectRatioToString() const { return aspect_ratio_to_str(AspectRatio); }
  std::string CCFlagToString() const { return std::to_string(CCFlag); }
  std::string FrameRateToString() const { return frame_rate_to_str(FrameRate); }
  std::string VideoFormatToString() const { return video_format_to_str(VideoFormat); }

  uint8_t AspectRatio = 0;
  uint8_t CCFlag = 0;
  uint8_t FrameRate = 0;
  uint8_t VideoFormat = 0;

 protected:
  const char* text_prefix() const override { return "Video stream "; }
  const char* error_prefix() const override { return "TprjVideoStream.ToString "; }
};

class TVscOverviewAudioStream : public TVscOverviewStreamBase {
  QEL_CLASS(TVscOverviewAudioStream, TVscOverviewStreamBase)

 public:
  using TVscOverviewStreamBase::TVscOverviewStreamBase;
  void AssignTo(TCollectionItem& target) const override;
  // "[%x %s %s]": PID, language and the codec's short name.
  std::string ToShortString() const override;
  std::string AudioPresentationTypeToString() const { return audio_presentation_type_to_str(AudioPresentationType); }
  std::string SamplingFrequencyToString() const { return sampling_frequency_to_str(SamplingFrequency); }

  std::string AudioLanguageCode;
  uint8_t AudioPresentationType = 0;
  uint8_t SamplingFrequency = 0;

 protected:
  const char* text_prefix() const override { return "Audio stream "; }
  const char* error_prefix() const override { return "TprjAudioStream.ToString "; }
};

class TVscOverviewPgStream : public TVscOverviewStreamBase {
  QEL_CLASS(TVscOverviewPgStream, TVscOverviewStreamBase)

 public:
  using TVscOverviewStreamBase::TVscOverviewStreamBase;
  void AssignTo(TCollectionItem& target) const override;
  // "[%x %s %s]": PID, language and the coding type in hexadecimal.
  std::string ToShortString() const override;

  std::string OBLanguageCode;

 protected:
  const char* text_prefix() const override { return "Subtitle stream "; }
  const char* error_prefix() const override { return "TprjSubtitleStream.ToString "; }
};

class TVscStreamsOverviewBase : public THDProjectOwnedCollection {
  QEL_CLASS(TVscStreamsOverviewBase, THDProjectOwnedCollection)

 public:
  using THDProjectOwnedCollection::THDProjectOwnedCollection;

  TVscOverviewStreamBase* Entry(int index) const;
  // The first entry marked default; none without.
  TVscOverviewStreamBase* DefaultStream() const;
  bool GetDefaultButton(TVscOverviewStreamBase*& entry) const {
    entry = DefaultStream();
    return entry != nullptr;
  }
  // Into an overview of the same class: emptied, then a copy of each entry.
  void AssignTo(TVscStreamsOverviewBase& dest) const;
  // "<kind> streams in <playlist>".
  std::string ToString() const;

 protected:
  virtual const char* text_prefix() const = 0;
};

class TVscVideoStreamsOverviewCollection
    : public THDCollectionOf<TVscOverviewVideoStream, TVscStreamsOverviewBase> {
  QEL_CLASS(TVscVideoStreamsOverviewCollection, TVscStreamsOverviewBase)
 public:
  using THDCollectionOf::THDCollectionOf;

 protected:
  const char* text_prefix() const override { return "Video streams in "; }
};
class TVscAudioStreamsOverviewCollection
    : public THDCollectionOf<TVscOverviewAudioStream, TVscStreamsOverviewBase> {
  QEL_CLASS(TVscAudioStreamsOverviewCollection, TVscStreamsOverviewBase)
 public:
  using THDCollectionOf::THDCollectionOf;

 protected:
  const char* text_prefix() const override { return "Audio streams in "; }
};
class TVscPgStreamsOverviewCollection : public THDCollectionOf<TVscOverviewPgStream, TVscStreamsOverviewBase> {
  QEL_CLASS(TVscPgStreamsOverviewCollection, TVscStreamsOverviewBase)
 public:
  using THDCollectionOf::THDCollectionOf;

 protected:
  const char* text_prefix() const override { return "Subtitle streams in "; }
};

}  // namespace qel
