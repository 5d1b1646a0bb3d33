// The extension data of a clip-information file. AVCHD clips carry "CLEX"
// data blocks (entry ID1 0x1000, ID2 0x0100): a clip info extension kept raw,
// a program info extension (per stream of each program sequence its coding
// type and, for H.264, profile, level, constraint flags and horizontal size)
// and maker private data kept raw.
//
// "CLEX" block (offsets from its first byte): "CLEX" (4), zero (4), program
// info extension start (4, 0 when absent), maker private data start (4, 0 when
// absent), zero (24), clip info extension length (4) and bytes, then the
// program info extension: length (4), zero (1), number of program sequences
// (1), per sequence the number of streams (1) and a zero byte, per stream the
// PID (2), a length (1: 11 for H.264, 1 otherwise), the coding-type byte and
// for H.264 the horizontal size, profile, a flag byte (bits 7..4 constraint
// sets 0..3), level and 6 zero bytes; then the maker private data (length and
// bytes).
#pragma once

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

// Maker private data of a "CLEX" block: the length, then the content raw.
using TClipInfoMakerPrivateData = TblkMakerPrivateData;

class TblkStreamCodingInfoExt : public TCollectionItem {
 public:
  // The coding-type byte to write: the one read while it still names
  // streamCodingType (so codes without a tag of their own go back as they
  // came), else the tag's code.
  uint8_t CodingTypeByte() const;
  // The length byte: 11 for H.264, 1 otherwise.
  uint8_t DataLength() const;
  void AssignTo(TCollectionItem& target) const override;

  uint8_t ConstraintSet0Flag = 0;
  uint8_t ConstraintSet1Flag = 0;
  uint8_t ConstraintSet2Flag = 0;
  uint8_t ConstraintSet3Flag = 0;
  uint8_t HorizontalSize = 0;
  uint8_t FLength = 0;  // as read
  uint8_t LevelIDC = 0;
  uint8_t ProfileIDC = 0;
  ETsStreamTag streamCodingType = ETsStreamTag::tsstUnknown;
  uint8_t FCodingType = 0xF7;  // as read
  uint16_t StreamPID = 0;
};

using THDStreamCodingInfoExtCollection = TGenericCollection<TblkStreamCodingInfoExt>;

class TProgramSequence : public TCollectionItem {
 public:
  void AssignTo(TCollectionItem& target) const override;

  uint8_t FNumberOfStreamCodingInfoExtInPS = 0;  // as read
  THDStreamCodingInfoExtCollection StreamCodingInfoExts;
};

class TblkProgramInfoExt : public TGenericCollection<TProgramSequence> {
 public:
  // At the stream's position (its length field). Each stream is positioned by
  // its length byte. The set holds hdFileErrorRead when a length claims more
  // bytes than the stream holds.
  EHdErrors read(TStream& source);
  void write(TStream& destination) const;
  // The bytes after the length field.
  uint32_t DataLength() const;

  uint32_t FLength = 0;                   // as read
  uint8_t FNumberOfProgramSequences = 0;  // as read
};

class TblkClipInfoExt {
 public:
  THDByteCollection Blob;
  uint32_t FLength = 0;  // as read
};

// One "CLEX" data block.
class TblkClipInfoExtensionData : public TCollectionItem {
 public:
  // Reads the block that starts at the stream's position; false (nothing
  // read beyond the indicator) when it is not a "CLEX" block.
  bool read(TStream& source, EHdErrors& result);
  // Writes the block with placeholders for its two start addresses.
  void write(TStream& destination);
  void PatchAddresses(TStream& destination) const;
  uint32_t DataLength() const;
  // Copies ExtTypeIndicator and the three parts.
  void AssignTo(TCollectionItem& target) const override;

  TblkClipInfoExt blkClipInfoExt;
  TblkProgramInfoExt blkProgramInfoExt;
  TClipInfoMakerPrivateData ClipInfoMakerPrivateData;
  std::string ExtTypeIndicator = "CLEX";
  uint32_t FMakersPrivateDataStartAddress = 0;  // from the block's first byte; 0 when absent
  uint32_t FProgramInfoExtStartAddress = 0;     // from the block's first byte; 0 when absent
  int64_t FMPDSAOffset = -1;                    // while writing: positions of the two address fields
  int64_t FPIXSAOffset = -1;
};

using THDblkClipInfoExtensionDataCollection = TGenericCollection<TblkClipInfoExtensionData>;

class TClipInfoExtensionData : public TExtensionData {
 public:
  // To another TClipInfoExtensionData: the raw bytes, the entries and the
  // data blocks.
  void AssignTo(TExtensionData& target) const override;
  void ToStringList(TStringList& lines) const;

  THDblkClipInfoExtensionDataCollection blkClipInfoExtensionData;  // block i belongs to entry i

 protected:
  int DataBlockCount() const override { return blkClipInfoExtensionData.Count(); }
  void ClearDataBlocks() override { blkClipInfoExtensionData.Clear(); }
  std::unique_ptr<TExtensionData> NewEmpty() const override;
  bool ReadDataBlock(TStream& block, const TExtDataEntry& entry, EHdErrors& result) override;
  uint32_t DataBlockLength(int index) const override;
  void WriteDataBlock(TStream& destination, int index) override;
  void PatchDataBlock(TStream& destination, int index) const override;
};

}  // namespace qel
