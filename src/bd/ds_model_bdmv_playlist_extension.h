// The extension data of a playlist file: "PLEX" data blocks (entry type
// 0x1000, version 0x0100) with the playlist's metadata (maker and model codes,
// recording date and time zone, character set and name), a mark extension and
// maker data kept as bytes. Any other entry or block makes the base keep the
// whole extension block raw and write it back verbatim.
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

class TblkTimeZone {
 public:
  static constexpr uint32_t DataLength() { return 1; }
  // Bit 7 zero, bit 6 daylight saving, bit 5 sign, bits 4-1 value, bit 0 half hour.
  uint8_t ToByte() const;
  void FromByte(uint8_t value);

  uint8_t DayLightSavingTimeFlag = 0;
  uint8_t HalfHourFlag = 0;
  uint8_t TimeZoneSign = 0;
  uint8_t TimeZoneValue = 0;
};

class TblkPlayListMetaAddData {
 public:
  uint32_t DataLength() const { return static_cast<uint32_t>(Blob.Count()); }
  THDByteCollection Blob;
  uint32_t FLength2 = 0;  // as read
};

class TblkPlayListMeta {
 public:
  // The name field holds at most this many characters; longer names are cut.
  static constexpr size_t kMaxNameLength = 255;
  uint32_t DataLength() const { return 280 + blkPlayListMetaAddData.DataLength(); }

  uint32_t FLength = 0;  // as read
  uint16_t MakerID = 0;
  uint16_t MakerModelCode = 0;
  uint16_t RefToMenuThumbnailIndex = 0xFFFF;
  uint8_t PlayListCharacterSet = 0x90;
  uint8_t FPlayListNameLength = 0;  // as read
  std::string PlayListName;
  THDByteCollection RecordTimeAndDate;  // 7 BCD bytes
  TblkTimeZone blkTimeZone;
  TblkPlayListMetaAddData blkPlayListMetaAddData;
};

class TblkPlayListMarkExt {
 public:
  uint32_t DataLength() const { return static_cast<uint32_t>(UnknwonData.Count()); }
  uint32_t FLength = 0;  // as read
  THDByteCollection UnknwonData;
};

using TblkPlayListMakersPrivateData = TblkMakerPrivateData;

// One "PLEX" data block.
class TblkPlayListExtensionData : public TCollectionItem {
 public:
  // Reads the block that starts at the stream's position; false (nothing
  // read beyond the indicator) when it is not a "PLEX" block. A metadata
  // length beyond the stream puts hdFileErrorRead into result.
  bool read(TStream& source, EHdErrors& result);
  // Writes the block with placeholders for its two start addresses.
  void write(TStream& destination);
  void PatchAddresses(TStream& destination) const;
  uint32_t DataLength() const;
  void AssignTo(TCollectionItem& target) const override;

  std::string ExtTypeIndicator = "PLEX";
  uint32_t FPlayListMarkExtStartAddress = 0;    // from the block's first byte; 0 when absent
  uint32_t FMakersPrivateDataStartAddress = 0;  // from the block's first byte; 0 when absent
  int64_t FPLMESAOffset = -1;                   // while writing: positions of the two address fields
  int64_t FMPDSAOffset = -1;
  TblkPlayListMeta blkPlayListMeta;
  TblkPlayListMarkExt blkPlayListMarkExt;
  TblkPlayListMakersPrivateData blkAuxMakersPrivateData;
};

using THDblkPlayListExtensionDataCollection = TGenericCollection<TblkPlayListExtensionData>;

class TPlayListExtensionData : public TExtensionData {
 public:
  // To another TPlayListExtensionData: the raw bytes, the entries and the
  // data blocks.
  void AssignTo(TExtensionData& target) const override;

  THDblkPlayListExtensionDataCollection blkPlayListExtensionData;  // block i belongs to entry i

 protected:
  int DataBlockCount() const override { return blkPlayListExtensionData.Count(); }
  void ClearDataBlocks() override { blkPlayListExtensionData.Clear(); }
  std::unique_ptr<TExtensionData> NewEmpty() const override;
  bool ReadDataBlock(TStream& block, const TExtDataEntry& entry, EHdErrors& result) override;
  uint32_t DataBlockLength(int index) const override;
  void WriteDataBlock(TStream& destination, int index) override;
  void PatchDataBlock(TStream& destination, int index) const override;
};

}  // namespace qel
