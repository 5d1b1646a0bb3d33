// The clip-information file (CLIPINF/nnnnn.clpi, AVCHD nnnnn.CPI) of one
// transport-stream clip: clip info, sequence info (STC sequences), program
// info (the streams with their attributes), the entry-point map (CPI), clip
// marks kept raw and the extension data; its loader, its writer with the start
// addresses patched in at the end, and its dump. THDClipInfCollection holds
// the files of one disc structure.
//
// Header (big-endian): "HDMV", the version (four digits), the start addresses
// of sequence info, program info, CPI, clip marks and extension data (0 when
// there is none), 12 zero bytes, then the clip info block at offset 40. Every
// block starts with its length (the bytes after the length field).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bd/ds_base.h"
#include "bd/ds_base_bytes.h"
#include "bd/ds_model_bdmv_clipinf_extension.h"
#include "bd/ds_model_bdmv_cpi.h"
#include "bd/ds_model_bdmv_stream_attributes.h"
#include "bd/ds_model_bdmv_structure_owner.h"
#include "core/U_enhanced_collections.h"
#include "core/rtl_classes.h"
#include "core/rtl_stream.h"

namespace qel {

class TTSTypeInfoBlock {
 public:
  std::string Formatidentifier;    // 4 characters in the file
  uint32_t FLength = 0;            // as read
  std::string NetworkInformation;  // 9 characters
  std::string StreamFormatName;    // 16 characters
  uint8_t ValidityFlag = 0;
};

// Clip info: 176 bytes after its length, 192 with the following-clip fields
// of IsCC5.
class TblkClipInfo {
 public:
  EHdErrors read(TStream& source);
  // Cuts the TS type info texts to their widths (in the object too) and pads
  // every text of the block with zero bytes to its width.
  void write(TStream& destination);
  uint32_t DataLength() const;
  void ToStringList(TStringList& lines) const;

  uint8_t ApplicationType = 0;
  uint8_t ClipstreamType = 0;
  std::string FollowingClipCodecIdentifier;      // 4 characters
  std::string FollowingClipInformationFileName;  // 5 characters
  uint8_t FollowingClipStreamType = 0;
  uint8_t IsCC5 = 0;  // 0 or 1
  uint32_t FLength = 0;  // as read
  uint32_t NumberOfSourcePackets = 0;
  uint32_t TSRecordingRate = 0;
  TTSTypeInfoBlock TSTypeInfoBlock;
  // What the block holds behind the fields above (the font list of a
  // text-subtitle clip, further ATC deltas), written back as read.
  THDByteCollection TrailingBytes;
};

class TSTCSequence : public TCollectionItem {
 public:
  void AssignTo(TCollectionItem& target) const override;

  uint16_t PCR_PID = 0;
  uint32_t PresentationEndTime = 0;    // 45 kHz
  uint32_t PresentationStartTime = 0;  // 45 kHz
  uint32_t SPN_STC_Start = 0;
};

// Sequence info: one ATC sequence with its STC sequences.
class TblkSequenceInfo : public TGenericCollection<TSTCSequence> {
 public:
  TSTCSequence* add() { return Add(); }
  EHdErrors read(TStream& source);
  void write(TStream& destination) const;
  uint32_t DataLength() const;
  void Assign(const TCollection& source) override;
  void ToStringList(TStringList& lines) const;

  uint32_t FLength = 0;
  uint8_t FNumberOfSTCSequences = 0;  // as read
  uint8_t One = 1;                    // number of ATC sequences
  uint32_t SPN_ATC_Start = 0;
  uint8_t Zero = 0;  // offset of the STC identifiers
  THDByteCollection TrailingBytes;  // what the block holds behind the sequences
};

// One stream of the program info.
class TblkStreamCodingInfo : public TCollectionItem {
 public:
  // The coding-type byte to write: the one read while it still names
  // streamCodingType (so a code without a tag of its own goes back as it
  // came), else the tag's code.
  uint8_t CodingTypeByte() const;
  // PID, tag and coding byte, and a new attribute of the tag's class filled
  // from this one's.
  void AssignTo(TCollectionItem& target) const override;

  TStreamAttributePtr blkStreamCodingType;  // nullptr for a stream without attributes
  uint8_t FLength = 0;                      // as read
  ETsStreamTag streamCodingType = ETsStreamTag::tsstUnknown;
  uint8_t FCodingType = 0xF7;  // as read
  uint16_t StreamPID = 0;
};

class TblkProgramInfo : public TGenericCollection<TblkStreamCodingInfo> {
 public:
  TblkStreamCodingInfo* add() { return Add(); }
  // The attributes of the first stream with that PID; nullptr when none.
  TStreamAttributeType* FindStreamByPID(uint16_t pid) const;
  // Each stream is positioned by its length byte; the set holds
  // hdFileErrorRead when the block or a stream is longer than the stream.
  EHdErrors read(TStream& source);
  void write(TStream& destination) const;
  uint32_t DataLength() const;
  void Assign(const TCollection& source) override;
  void ToStringList(TStringList& lines) const;
  // The file has one program sequence.
  bool One() const { return true; }

  uint32_t FLength = 0;
  uint8_t FNumberOfStreamsInPS = 0;  // as read
  uint16_t ProgramMapPID = 0;
  uint32_t SPNProgramSequebceStart = 0;
  THDByteCollection TrailingBytes;  // what the block holds behind the streams
};

class TblkClipMark {
 public:
  EHdErrors read(TStream& source);
  void write(TStream& destination) const;

  THDByteCollection Blob;
  uint32_t FLength = 0;  // as read
};

class THDClipInfCollection;

class THdClipInformationFile : public TCollectionItem {
 public:
  explicit THdClipInformationFile(IHdStructureOwner* owner = nullptr);

  // Loads the file that the stream holds from its first byte: hdOK,
  // hdClipInfFileError (fewer than 24 bytes), hdClipInfFileTypeIndicatorError
  // (not "HDMV"), hdFileErrorRead (a start address beyond the stream, or a
  // block longer than it). A stream that ends inside a field raises EReadError.
  // full_read reads the entry-point tables as well.
  EHdError Load(TStream& stream, bool full_read);
  // Loads a file of a structure: hdClipInfFileError when it does not exist or
  // cannot be opened, hdM2TSFileError when its transport stream (found
  // without regard to case) cannot be opened; otherwise as above.
  EHdError Load(const std::string& path, bool full_read);
  // "HDMV" followed by four decimal digits.
  static bool probe(const std::string& path);
  static bool probe(TStream& stream);
  // Writes the file (its folder made when missing, an existing file replaced).
  EHdError save(const std::string& path);
  // Writes the file at the stream's position; addresses count from there.
  EHdError save(TStream& stream);
  // The dump; rebuilds the entry-point tables first.
  void ToStringList(TStringList& lines);
  // Into another THdClipInformationFile: type indicators, names, paths and
  // every block. Any other target raises EConvertError.
  void AssignTo(TCollectionItem& target) const override;

  // Size of the transport stream; taken from its folder entry on first use.
  int64_t FileSize();
  void SetFileSize(int64_t size) { FFileSize = size; }
  std::string strFileSize() { return file_size_to_str(FileSize()); }

  const TStringList* F3DFileList = nullptr;  // the owning structure's, not owned
  TblkClipInfo blkClipInfo;
  TblkClipMark blkClipMark;
  TblkCPI blkCPI;
  TblkProgramInfo blkProgramInfo;
  TblkSequenceInfo blkSequenceInfo;
  TClipInfoExtensionData ClipInfoExtensionData;
  uint32_t FClipMarkStartAddres = 0;
  uint32_t FCPIStartAddress = 0;
  uint32_t FExtensionDataStartAddress = 0;
  uint32_t FProgramInfoStartAddress = 0;
  uint32_t FSequenceInfoStartAddress = 0;
  bool Is3D = false;
  std::string OriginalStructurePath;
  std::string TypeIndicator = "HDMV";
  std::string TypeIndicator2 = "0200";
  std::string ClipInfFileName;
  std::string SourceM2TSLocation;

 private:
  void decide_3d();

  IHdStructureOwner* FOwner;
  int64_t FFileSize = -1;
};

class THDClipInfCollection : public TGenericCollection<THdClipInformationFile> {
 public:
  explicit THDClipInfCollection(IHdStructureOwner* owner = nullptr);

  THdClipInformationFile* add() { return Add(); }
  // The owning structure's state; tdUK without an owner.
  E3dState Is3D() const;
  IHdStructureOwner* Owner() const { return FOwner; }
  // Exact comparisons; nullptr when none.
  THdClipInformationFile* FindByClipInfFileName(const std::string& name) const;
  THdClipInformationFile* FindByLocation(const std::string& path) const;

 private:
  IHdStructureOwner* FOwner;
};

}  // namespace qel
