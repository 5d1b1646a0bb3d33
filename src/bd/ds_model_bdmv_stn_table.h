// The stream number table (STN table) of a playlist's play item: the
// elementary streams a player may select while the item plays, in seven lists
// (primary video, primary audio, presentation graphics, interactive graphics,
// secondary audio, secondary video, picture-in-picture graphics). Each stream
// is a pair of a stream entry (where its packets come from) and its stream
// attributes (coding type, format, language).
//
// Entries and attribute blocks are positioned by their own length bytes, so a
// block of a layout the model does not know never shifts the ones after it;
// an entry of an unknown type keeps its bytes and writes them back whole.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bd/ds_base.h"
#include "bd/ds_base_bytes.h"
#include "bd/ds_model_bdmv_stream_attributes.h"
#include "core/rtl_classes.h"
#include "core/rtl_stream.h"

namespace qel {

// The fields of one stream entry type. Each definition reads its fields from
// the entry's bytes after the type byte and puts them back over those bytes.
class TStreamEntryType {
 public:
  virtual ~TStreamEntryType() = default;
  // bytes: the entry's bytes after its type byte (at least 8).
  virtual void read(const std::vector<uint8_t>& bytes) = 0;
  virtual void write(std::vector<uint8_t>& bytes) const = 0;
  virtual void ToStringList(TStringList& lines) const = 0;
  virtual std::unique_ptr<TStreamEntryType> Clone() const = 0;
  // The PID of the stream the entry names; 0 for a type without one.
  virtual uint16_t StreamPID() const { return 0; }
};

// A stream of the play item's own clip.
class TStreamEntryTypeOne : public TStreamEntryType {
 public:
  void read(const std::vector<uint8_t>& bytes) override;
  void write(std::vector<uint8_t>& bytes) const override;
  void ToStringList(TStringList& lines) const override;
  std::unique_ptr<TStreamEntryType> Clone() const override;
  uint16_t StreamPID() const override { return RefToStreamPIDOfMainClip; }

  uint16_t RefToStreamPIDOfMainClip = 0;
};

// A stream of a sub path's clip.
class TStreamEntryTypeTwo : public TStreamEntryType {
 public:
  void read(const std::vector<uint8_t>& bytes) override;
  void write(std::vector<uint8_t>& bytes) const override;
  void ToStringList(TStringList& lines) const override;
  std::unique_ptr<TStreamEntryType> Clone() const override;
  uint16_t StreamPID() const override { return RefToStreamPIDOfSubClip; }

  uint16_t RefToStreamPIDOfSubClip = 0;
  uint8_t RefToSubClipEntryId = 0;
  uint8_t RefToSubPathId = 0;
};

// A stream of the main clip used by a sub path.
class TStreamEntryTypeThree : public TStreamEntryType {
 public:
  void read(const std::vector<uint8_t>& bytes) override;
  void write(std::vector<uint8_t>& bytes) const override;
  void ToStringList(TStringList& lines) const override;
  std::unique_ptr<TStreamEntryType> Clone() const override;
  uint16_t StreamPID() const override { return RefToStreamPIDOfMainClip; }

  uint16_t RefToStreamPIDOfMainClip = 0;
  uint8_t RefToSubPathId = 0;
};

// An entry of another type: its bytes after the type byte, kept as read.
class TStreamEntryTypeUK : public TStreamEntryType {
 public:
  void read(const std::vector<uint8_t>& bytes) override;
  void write(std::vector<uint8_t>& bytes) const override;
  void ToStringList(TStringList& lines) const override;
  std::unique_ptr<TStreamEntryType> Clone() const override;

  THDByteCollection Blob;
};

class TStreamEntry {
 public:
  // A new entry of type 1.
  TStreamEntry();
  TStreamEntry(const TStreamEntry& source) { Assign(source); }
  TStreamEntry& operator=(const TStreamEntry& source) {
    Assign(source);
    return *this;
  }

  // Sets the type and a new, empty definition of its class.
  void SetType(uint8_t type);
  // The length byte, then that many bytes; EReadError when the stream ends
  // first or the length leaves no room for the type byte.
  void read(TStream& source);
  void write(TStream& destination) const;
  // The bytes write puts, the length byte included.
  int32_t Size() const;
  void ToStringList(TStringList& lines, int level) const;
  void Assign(const TStreamEntry& source);
  uint16_t StreamPID() const { return StreamEntryDefinition ? StreamEntryDefinition->StreamPID() : 0; }

  uint8_t FLength = 9;  // as read
  uint8_t seType = 1;
  std::unique_ptr<TStreamEntryType> StreamEntryDefinition;

 private:
  // The bytes after the type byte as read (fields of known types are written
  // over them, so reserved bytes go back as they came).
  std::vector<uint8_t> FBytes;
};

class TStreamAttribute {
 public:
  TStreamAttribute() = default;
  TStreamAttribute(const TStreamAttribute& source) { Assign(source); }
  TStreamAttribute& operator=(const TStreamAttribute& source) {
    Assign(source);
    return *this;
  }

  // Sets the tag and a new attribute of its class.
  void SetCodingType(ETsStreamTag tag);
  // The length byte, then that many bytes, read into the attribute of the
  // coding type's class; EReadError when the stream ends first.
  void read(TStream& source);
  void write(TStream& destination) const;
  int32_t Size() const;
  void ToStringList(TStringList& lines, int level) const;
  void Assign(const TStreamAttribute& source);

  uint8_t FLength = 0;  // as read
  ETsStreamTag streamCodingType = ETsStreamTag::tsstUnknown;
  uint8_t FCodingType = 0;  // as read
  TStreamAttributePtr StreamAttributeDefinition;
};

class TStreamInfoPair {
 public:
  static constexpr uint16_t kNewStreamID = 4081;

  virtual ~TStreamInfoPair() = default;
  virtual void read(TStream& source);
  virtual void write(TStream& destination) const;
  virtual int32_t Size() const { return StreamEntry.Size() + StreamAttribute.Size(); }
  virtual void ToStringList(TStringList& lines, int level) const;
  void Assign(const TStreamInfoPair& source);

  uint16_t StreamID() const { return FStreamID; }
  uint16_t StreamPID() const { return StreamEntry.StreamPID(); }

  TStreamEntry StreamEntry;
  TStreamAttribute StreamAttribute;

 private:
  template <class T>
  friend class TStreamInfoPairList;
  uint16_t FStreamID = kNewStreamID;
};

class TSecondaryAudioStreamInfoPair : public TStreamInfoPair {
 public:
  void read(TStream& source) override;
  void write(TStream& destination) const override;
  int32_t Size() const override;
  void ToStringList(TStringList& lines, int level) const override;
  void Assign(const TSecondaryAudioStreamInfoPair& source);

  uint8_t FNumberOfRefEntries = 0;  // as read
  THDByteCollection PrimaryAudioStreamIDRef;
  TBdmvUnknownIO ReservedByte{1};
};

class TSecondaryVideoStreamInfoPair : public TStreamInfoPair {
 public:
  void read(TStream& source) override;
  void write(TStream& destination) const override;
  int32_t Size() const override;
  void ToStringList(TStringList& lines, int level) const override;
  void Assign(const TSecondaryVideoStreamInfoPair& source);

  uint8_t FNumberOfSecondaryAudioStreamIdRef = 0;  // as read
  uint8_t FNumberOfPiPEntries = 0;                 // as read
  THDByteCollection SecondaryAudioStreamIDRef;
  THDByteCollection PipPGTextStreamIdRef;
  TBdmvUnknownIO ReservedByte1{1};
  TBdmvUnknownIO ReservedByte2{1};
};

// One list of the table.
template <class T>
class TStreamInfoPairList {
 public:
  TStreamInfoPairList() = default;
  TStreamInfoPairList(const TStreamInfoPairList& source) { Assign(source); }
  TStreamInfoPairList& operator=(const TStreamInfoPairList& source) {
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

  // Up to count pairs; the list stops at the first pair that would start at
  // or beyond limit. Each pair's StreamID is its index.
  void read(TStream& source, int32_t count, int64_t limit) {
    for (int32_t i = 0; i < count && source.GetPosition() < limit; ++i) {
      T& pair = add();
      pair.FStreamID = static_cast<uint16_t>(i);
      pair.read(source);
    }
  }
  void write(TStream& destination) const {
    for (const auto& pair : FItems) pair->write(destination);
  }
  int32_t Size() const {
    int32_t size = 0;
    for (const auto& pair : FItems) size += pair->Size();
    return size;
  }
  void ToStringList(TStringList& lines, int level) const {
    for (const auto& pair : FItems) pair->ToStringList(lines, level);
  }
  void Assign(const TStreamInfoPairList& source) {
    if (&source == this) return;
    FItems.clear();
    for (const auto& pair : source.FItems) add().Assign(*pair);
  }

 private:
  std::vector<std::unique_ptr<T>> FItems;
};

using THDStreamInfoPairCollection = TStreamInfoPairList<TStreamInfoPair>;
using THDSecondaryAudioInfoPairCollection = TStreamInfoPairList<TSecondaryAudioStreamInfoPair>;
using THDSecondaryVideoInfoPairCollection = TStreamInfoPairList<TSecondaryVideoStreamInfoPair>;

class TVscHdPlayItem;

class TblkSTNTable {
 public:
  TblkSTNTable() = default;
  TblkSTNTable(const TblkSTNTable& source) { Assign(source); }
  TblkSTNTable& operator=(const TblkSTNTable& source) {
    Assign(source);
    return *this;
  }

  // Reads the table at its length field. EReadError (naming the file and the
  // field) when the table is longer than the stream or its entries run past
  // its length. Bytes behind the last entry are kept and written back.
  void read(TStream& source);
  // EWriteError when a list holds more than 255 pairs or a pair does not fit.
  void write(TStream& destination) const;
  // The length field: the bytes after it.
  uint16_t DataLength() const;
  void ToStringList(TStringList& lines, int level) const;
  void Assign(const TblkSTNTable& source);
  void Clear();
  // Appends one controller stream per entry to the play item's seven lists
  // (sub-path entries become external streams of the playlist's sub paths).
  void AssignTo(TVscHdPlayItem& target) const;

  uint16_t FLength = 0;  // as read
  uint8_t FNumberOfPrimaryVideoStreamEntries = 0;  // the counts as read
  uint8_t FNumberOfPrimaryAudioStreamEntries = 0;
  uint8_t FNumberOfPGTextSTStreamEntries = 0;
  uint8_t FNumberOfIGStreamEntries = 0;
  uint8_t FNumberOfSecondaryAudioStreamEntries = 0;
  uint8_t FNumberOfSecondaryVideoStreamEntries = 0;
  uint8_t FNumberOfPiPPGTextSTStreamEntriesPuls = 0;
  TBdmvUnknownIO ReservedWord{2};
  TBdmvUnknownIO ReservedData{5};

  THDStreamInfoPairCollection PrimaryVideoStreamEntries;
  THDStreamInfoPairCollection PrimaryAudioStreamEntries;
  THDStreamInfoPairCollection PGStreamEntries;
  THDStreamInfoPairCollection IGStreamEntries;
  THDStreamInfoPairCollection PiPPGTextSTStreamEntry;
  THDSecondaryAudioInfoPairCollection SecondaryAudioStreamEntry;
  THDSecondaryVideoInfoPairCollection SecondaryVideoStreamEntry;
  THDByteCollection TrailingBytes;  // what the table holds behind its entries
};

}  // namespace qel
