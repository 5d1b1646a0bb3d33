// The index file of a disc structure (BDMV/index.bdmv, AVCHD INDEX.BDM): what
// a player runs first, what it runs for the top menu and the titles, each an
// HDMV movie object or a BD-J object; an AVCHD index adds an "IDEX" block in
// its extension data with the disc name, maker values, recording time and the
// table that pairs titles with playlists. Loader, writer (assembled in memory,
// written in one call) and dump.
//
// File (big-endian): "INDX", the version, the start addresses of the indexes
// block and of the extension data (0 when there is none), 24 zero bytes, the
// application information at offset 40 (its length 34, two flag bytes, 32
// bytes of content provider data), then the indexes block: its length, the
// first-play and top-menu objects (12 bytes each), the number of titles and 12
// bytes per title. An object's first word holds its type in bits 31-30 (1 HDMV,
// 2 BD-J); a title's also its access type in bits 29-28.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "bd/ds_base.h"
#include "bd/ds_base_bytes.h"
#include "bd/ds_model_bdmv_extension_data.h"
#include "core/U_enhanced_collections.h"
#include "core/rtl_classes.h"
#include "core/rtl_stream.h"

namespace qel {

class TblkAppInfoBDMV {
 public:
  // At the stream's position (its length field). A length of 0 leaves the
  // rest unread; the set holds hdFileErrorRead when the length claims more
  // bytes than the stream holds.
  EHdErrors read(TStream& source);
  // Length 34, the two flag bytes, the user data cut or padded to 32 bytes.
  void write(TStream& destination) const;
  void ToStrings(TStringList& lines) const;

  uint32_t FLength = 0;
  uint8_t FReservedByte1 = 0;  // the two flag bytes as read
  uint8_t FReservedByte2 = 0;
  uint8_t FInitialOutputModePreference = 0;  // 0 or 1
  uint8_t FContentExistsFlag = 0;            // 0 or 1
  uint8_t FVideoFormat = 0;                  // 4 bits
  uint8_t FFrameRate = 0;                    // 4 bits
  THDByteCollection ContentProviderUserData;
};

// First-play or top-menu object: 12 bytes in the file, the type word first.
class TIndexesObject {
 public:
  virtual ~TIndexesObject() = default;

  // The 8 bytes after the type word.
  virtual void read(TStream& source) = 0;
  // All 12 bytes, the type word first.
  virtual void write(TStream& destination) const = 0;
  virtual void ToStrings(TStringList& lines) const = 0;
  virtual std::unique_ptr<TIndexesObject> Clone() const = 0;
};

class TFirstPlayBackTitleType1 : public TIndexesObject {
 public:
  void read(TStream& source) override;
  void write(TStream& destination) const override;
  void ToStrings(TStringList& lines) const override;
  std::unique_ptr<TIndexesObject> Clone() const override { return std::make_unique<TFirstPlayBackTitleType1>(*this); }

  uint16_t FirstPlayBackMObjIDRef = 0;
  uint8_t HDMVTitlePlaybackType = 0;  // 2 bits
  uint16_t ReservedWord = 0;          // the playback-type word as read
  uint32_t ReservedLongWord = 0;
};

class TFirstPlayBackTitleType2 : public TIndexesObject {
 public:
  void read(TStream& source) override;
  void write(TStream& destination) const override;
  void ToStrings(TStringList& lines) const override;
  std::unique_ptr<TIndexesObject> Clone() const override { return std::make_unique<TFirstPlayBackTitleType2>(*this); }

  uint8_t BDJTitlePlaybackType = 0;
  std::string FirstPlayBackBDJOFileName;  // 5 characters in the file
  uint8_t ReservedByte = 0;
  uint16_t ReservedWord = 0;  // the playback-type word as read
};

class TTopMenuObjectType1 : public TIndexesObject {
 public:
  void read(TStream& source) override;
  void write(TStream& destination) const override;
  void ToStrings(TStringList& lines) const override;
  std::unique_ptr<TIndexesObject> Clone() const override { return std::make_unique<TTopMenuObjectType1>(*this); }

  uint16_t TopMenuMObjIdRef = 0;
  uint8_t ZeroOne = 0;  // the playback type
  uint32_t ReservedLongWord = 0;
  uint16_t ReservedWord = 0;  // the playback-type word as read
};

class TTopMenuObjectType2 : public TIndexesObject {
 public:
  void read(TStream& source) override;
  void write(TStream& destination) const override;
  void ToStrings(TStringList& lines) const override;
  std::unique_ptr<TIndexesObject> Clone() const override { return std::make_unique<TTopMenuObjectType2>(*this); }

  uint8_t OneOne = 0;  // the playback type
  std::string TopMenuBDJOFileName;  // 5 characters in the file
  uint8_t ReservedByte = 0;
  uint16_t ReservedWord = 0;  // the playback-type word as read
};

// A first-play or top-menu object of a type the model does not know, kept as
// its 12 bytes and written back as they came.
class TIndexesObjectRaw : public TIndexesObject {
 public:
  explicit TIndexesObjectRaw(uint32_t type_word = 0) : TypeWord(type_word) {}

  void read(TStream& source) override;
  void write(TStream& destination) const override;
  void ToStrings(TStringList& lines) const override;
  std::unique_ptr<TIndexesObject> Clone() const override { return std::make_unique<TIndexesObjectRaw>(*this); }

  uint32_t TypeWord = 0;
  std::array<uint8_t, 8> Data{};  // the bytes after the type word
};

// The object a title runs: 8 bytes behind the title's type word.
class TTitleObjectType {
 public:
  virtual ~TTitleObjectType() = default;

  // The object type the title's word carries for this class.
  virtual uint8_t ObjectType() const = 0;
  virtual void read(TStream& source) = 0;
  virtual void write(TStream& destination) const = 0;
  virtual void ToStrings(TStringList& lines) const = 0;
  virtual std::unique_ptr<TTitleObjectType> Clone() const = 0;
};

class TTItleObjectType1 : public TTitleObjectType {
 public:
  uint8_t ObjectType() const override { return 1; }
  void read(TStream& source) override;
  void write(TStream& destination) const override;
  void ToStrings(TStringList& lines) const override;
  std::unique_ptr<TTitleObjectType> Clone() const override { return std::make_unique<TTItleObjectType1>(*this); }

  uint8_t HDMVTitlePlaybackType = 0;
  uint16_t TitleMObjIDRef = 0;
};

class TTItleObjectType2 : public TTitleObjectType {
 public:
  uint8_t ObjectType() const override { return 2; }
  void read(TStream& source) override;
  void write(TStream& destination) const override;
  void ToStrings(TStringList& lines) const override;
  std::unique_ptr<TTitleObjectType> Clone() const override { return std::make_unique<TTItleObjectType2>(*this); }

  uint8_t BDJTitlePlaybackType = 0;
  std::string TitleBDJOFileName;  // 5 characters in the file
};

// A title object of a type the model does not know: its 8 bytes as read.
class TTitleObjectRaw : public TTitleObjectType {
 public:
  explicit TTitleObjectRaw(uint8_t object_type = 0) : FObjectType(object_type) {}

  uint8_t ObjectType() const override { return FObjectType; }
  void read(TStream& source) override;
  void write(TStream& destination) const override;
  void ToStrings(TStringList& lines) const override;
  std::unique_ptr<TTitleObjectType> Clone() const override { return std::make_unique<TTitleObjectRaw>(*this); }

  std::array<uint8_t, 8> Data{};

 private:
  uint8_t FObjectType;
};

class TMovieTitle : public TCollectionItem {
 public:
  void AssignTo(TCollectionItem& target) const override;

  uint16_t MovieTitleMObjIDRef = 0;  // not in the file (the object carries the id)
  uint8_t TitleAccessType = 0;       // 2 bits
  uint8_t TitleObjectType = 0;       // as read: 1 HDMV, 2 BD-J
  uint32_t ReservedWord = 0;         // the title's first word as read
  std::unique_ptr<TTitleObjectType> TitleObject;
};

class THDMovieTitleCollection : public TGenericCollection<TMovieTitle> {};

class TblkIndexes {
 public:
  // The bytes after the block's length field.
  uint32_t DataLength() const { return 26 + 12 * static_cast<uint32_t>(MovieTitle.Count()); }
  void Assign(const TblkIndexes& source);

  uint32_t FLength = 0;
  uint8_t FirstPlayBackObjectType = 0;  // 1 HDMV, 2 BD-J
  uint8_t TopMenuObjectType = 0;
  std::unique_ptr<TIndexesObject> FirstPlayBackTitle;
  std::unique_ptr<TIndexesObject> TopMenuObject;
  uint32_t ReservedLongWord1 = 0;  // the first-play type word as read
  uint32_t ReservedLongWord2 = 0;  // the top-menu type word as read
  uint16_t FNumberOfTitles = 0;    // as read
  THDMovieTitleCollection MovieTitle;
};

// The user-interface part of an "IDEX" block: maker values, disc name and
// recording time. In the file: its length (310 + the RFFU length), the maker
// id and model code, a 32-byte maker area, write-protect flag, menu thumbnail
// index, time zone, 7 BCD bytes of recording time, a zero byte, character set,
// name length, 255 bytes of name, RFFU length and RFFU.
class TblkUIAppInfoAVCHD {
 public:
  // At the stream's position (its length field).
  EHdErrors read(TStream& source);
  void write(TStream& destination) const;
  // The bytes after the length field.
  uint32_t DataLength() const;

  uint32_t FLength = 0;  // as read
  uint16_t MakerID = 0;
  uint16_t MakerModelCode = 0;
  THDByteCollection MakerPrivateArea;  // 32 bytes in the file
  uint16_t AVCHDWriteProtectFlag = 0;
  uint16_t RefToMenuThumbnailIndex = 0;
  uint8_t TimeZone = 0;
  THDByteCollection RecordTimeAndDate;  // 7 BCD bytes
  uint8_t AVCHDCharacterSet = 0;
  uint8_t FAVCHDNameLength = 0;  // as read
  std::string AVCHDName;         // at most 255 characters in the file
  uint32_t FLength2 = 0;         // as read
  std::string RFFU;
};

// A list of playlist names (5 characters each) of the table of playlists.
class TFPAndMTPlayLists {
 public:
  EHdErrors read(TStream& source);
  void write(TStream& destination) const;
  uint32_t DataLength() const { return 2 + 6 * static_cast<uint32_t>(PlayListsFileNames.Count()); }

  uint32_t FLength = 0;                // as read
  uint16_t FNumberOfPlayLists = 0;     // as read
  TStringList PlayListsFileNames;
};

class TblkMovieTitlePlayListPair : public TCollectionItem {
 public:
  void AssignTo(TCollectionItem& target) const override;

  std::string PlayListFileName;  // 5 characters in the file
  uint8_t PlayListAttribute = 0;
  uint16_t RefToTitleID = 0;
};

class THDMovieTitlePlayListPairCollection : public TGenericCollection<TblkMovieTitlePlayListPair> {
 public:
  TblkMovieTitlePlayListPair* AddInit(const std::string& name, uint8_t attribute, uint16_t ref);
  // Raises EListError outside 0 .. Count - 1.
  TblkMovieTitlePlayListPair* getTPLPair(int index) const;
};

class TblkTableOfPlayLists {
 public:
  EHdErrors read(TStream& source);
  void write(TStream& destination) const;
  // The bytes after the length field.
  uint32_t DataLength() const;
  void Assign(const TblkTableOfPlayLists& source);

  uint32_t FLength = 0;  // as read
  TFPAndMTPlayLists blkFirstPlayBackTitlePlayLists;
  TFPAndMTPlayLists blkMenuTitlePlayLists;
  THDMovieTitlePlayListPairCollection blkMovieTitlePlayListPair;
  uint16_t FNumberOfTitlePlayListPair = 0;  // as read
};

// Maker private data of an "IDEX" block: header and raw entries.
using TblkIndexMakersPrivateData = TblkMakerPrivateData;

// One "IDEX" data block. Addresses count from its first byte.
class TblkIndexExtensionData : public TCollectionItem {
 public:
  // Reads the block that starts at the stream's position; false (nothing
  // read beyond the indicator) when it is not an "IDEX" block.
  bool read(TStream& source, EHdErrors& result);
  // Writes the block with placeholders for its start addresses; the maker
  // private data goes out when it was read or holds bytes.
  void write(TStream& destination);
  void PatchAddresses(TStream& destination) const;
  uint32_t DataLength() const;
  bool HasMakersPrivateData() const;
  void AssignTo(TCollectionItem& target) const override;

  std::string ExtTypeIndicator = "IDEX";
  uint32_t FTableOfPlayListStartAddress = 0;
  uint32_t FMakersPrivateDataStartAddress = 0;  // 0 when absent
  int64_t FTOPSAOffset = -1;  // while writing: positions of the two address fields
  int64_t FMPDSAOffset = -1;
  TblkUIAppInfoAVCHD blkUIAppInfoAVCHD;
  TblkTableOfPlayLists blkTableOfPlayLists;
  TblkIndexMakersPrivateData blkIndexMakersPrivateData;
};

using THDblkIndexExtensionDataCollection = TGenericCollection<TblkIndexExtensionData>;

class TIndexExtensionData : public TExtensionData {
 public:
  // To another TIndexExtensionData: the raw bytes, the entries and the blocks.
  void AssignTo(TExtensionData& target) const override;

  THDblkIndexExtensionDataCollection blkindexExtensionData;  // block i belongs to entry i

 protected:
  int DataBlockCount() const override { return blkindexExtensionData.Count(); }
  void ClearDataBlocks() override { blkindexExtensionData.Clear(); }
  std::unique_ptr<TExtensionData> NewEmpty() const override;
  bool ReadDataBlock(TStream& source, const TExtDataEntry& entry, EHdErrors& result) override;
  uint32_t DataBlockLength(int index) const override;
  void WriteDataBlock(TStream& destination, int index) override;
  void PatchDataBlock(TStream& destination, int index) const override;
};

class THdIndex {
 public:
  // hdIndexFileError when the file does not exist or cannot be opened (its
  // name is found without regard to case); otherwise as Load(stream).
  EHdError Load(const std::string& file_name);
  // Reads the file from the stream's first byte: hdOK; hdIndexFileError when
  // the type indicator is not "INDX"; hdFileErrorRead when a start address or
  // length points outside the file or into another block; hdIndexBlkIndexError
  // when the titles run beyond the indexes block. A stream that ends inside a
  // fixed field raises EReadError naming the file and the field. What was
  // read before a failure stays; loading into a filled index adds to it.
  EHdError Load(TStream& source);
  // Builds the file and writes it (an existing one replaced) only when the
  // build succeeded: hdOK, or hdIndexFileError when the model lacks an object
  // or the file cannot be created.
  EHdError Save(const std::string& file_name);
  // Builds the file in memory and writes it in one call: hdOK, or
  // hdIndexFileError (nothing written) when the first-play or top-menu object
  // or a title's object is missing.
  EHdError Save(TStream& destination);
  void ToStringList(TStringList& lines) const;
  // Copies the three blocks, the type indicators and the file name.
  void Assign(const THdIndex& source);

  TblkAppInfoBDMV blkAppInfoBDMV;
  TblkIndexes blkIndexes;
  TIndexExtensionData IndexExtensionData;
  uint32_t FIndexesStartAddress = 0;
  uint32_t FExtensionDataStartAddress = 0;
  bool IsKnownExtensionData = false;
  std::string TypeIndicator = "INDX";
  std::string TypeIndicator2 = "0200";
  std::string FileName;
};

}  // namespace qel
