#include "bd/ds_model_bdmv_playlist_extension.h"

#include <string>

#include "core/rtl_exceptions.h"
#include "core/utf_convert.h"
#include "core/utils_streams.h"

namespace qel {

namespace {

// Exactly four bytes, cut or padded with zero bytes.
void write_indicator(TStream& destination, const std::string& indicator) {
  bd_write_fixed_chars(destination, indicator, 4);
}

// The first width characters of a text.
std::string cut_text(const std::string& text, size_t width) {
  const std::u16string units = utf8_to_utf16(text);
  return units.size() <= width ? text : utf16_to_utf8(units.substr(0, width));
}

}  // namespace

uint8_t TblkTimeZone::ToByte() const {
  return static_cast<uint8_t>((DayLightSavingTimeFlag & 1) << 6 | (TimeZoneSign & 1) << 5 |
                              (TimeZoneValue & 0x0F) << 1 | (HalfHourFlag & 1));
}

void TblkTimeZone::FromByte(uint8_t value) {
  DayLightSavingTimeFlag = (value >> 6) & 1;
  TimeZoneSign = (value >> 5) & 1;
  TimeZoneValue = (value >> 1) & 0x0F;
  HalfHourFlag = value & 1;
}

bool TblkPlayListExtensionData::read(TStream& source, EHdErrors& result) {
  const int64_t start = source.GetPosition();
  ExtTypeIndicator = bd_read_chars(source, 4, "playlist extension type indicator");
  if (ExtTypeIndicator != "PLEX") return false;
  bd_skip(source, 4, "playlist extension version");
  FPlayListMarkExtStartAddress = bd_read_u32(source, "playlist mark extension start address");
  FMakersPrivateDataStartAddress = bd_read_u32(source, "maker private data start address");
  bd_skip(source, 24, "playlist extension reserved bytes");
  TblkPlayListMeta& meta = blkPlayListMeta;
  meta.FLength = bd_read_u32(source, "playlist meta length");
  if (bd_bytes_left(source) < int64_t{meta.FLength}) {
    result.include(EHdError::hdFileErrorRead);
    return true;
  }
  meta.MakerID = bd_read_u16(source, "maker id");
  meta.MakerModelCode = bd_read_u16(source, "maker model code");
  bd_skip(source, 4, "playlist meta reserved bytes");
  meta.RefToMenuThumbnailIndex = bd_read_u16(source, "ref to menu thumbnail index");
  meta.blkTimeZone.FromByte(bd_read_u8(source, "time zone"));
  meta.RecordTimeAndDate.fromByteArray(bd_read_bytes(source, 7, "record time and date"));
  bd_skip(source, 1, "playlist meta reserved byte");
  meta.PlayListCharacterSet = bd_read_u8(source, "playlist character set");
  meta.FPlayListNameLength = bd_read_u8(source, "playlist name length");
  meta.PlayListName = bd_read_chars(source, meta.FPlayListNameLength, "playlist name");
  bd_skip(source, 255 - meta.FPlayListNameLength, "playlist name");
  TblkPlayListMetaAddData& add = meta.blkPlayListMetaAddData;
  add.FLength2 = bd_read_u32(source, "additional metadata length");
  if (bd_bytes_left(source) < int64_t{add.FLength2}) {
    result.include(EHdError::hdFileErrorRead);
    return true;
  }
  add.Blob.fromByteArray(bd_read_bytes(source, add.FLength2, "additional metadata"));
  if (FPlayListMarkExtStartAddress != 0) {
    source.SetPosition(start + FPlayListMarkExtStartAddress);
    blkPlayListMarkExt.FLength = bd_read_u32(source, "playlist mark extension length");
    blkPlayListMarkExt.UnknwonData.fromByteArray(
        bd_read_bytes(source, blkPlayListMarkExt.FLength, "playlist mark extension"));
  }
  if (FMakersPrivateDataStartAddress != 0) {
    source.SetPosition(start + FMakersPrivateDataStartAddress);
    result = result | blkAuxMakersPrivateData.readRaw(source);
  }
  return true;
}

uint32_t TblkPlayListExtensionData::DataLength() const {
  uint32_t length = blkPlayListMeta.DataLength() + 44;
  if (blkPlayListMarkExt.DataLength() > 0) length += 4 + blkPlayListMarkExt.DataLength();
  if (blkAuxMakersPrivateData.Blob.Count() > 0) length += 4 + static_cast<uint32_t>(blkAuxMakersPrivateData.Blob.Count());
  return length;
}

void TblkPlayListExtensionData::write(TStream& destination) {
  const int64_t start = destination.GetPosition();
  write_indicator(destination, ExtTypeIndicator);
  bd_write_u32(destination, 0);
  FPLMESAOffset = destination.GetPosition();
  bd_write_u32(destination, 0);
  FMPDSAOffset = destination.GetPosition();
  bd_write_u32(destination, 0);
  TStreamHelper::write_zeros(destination, 24);
  const TblkPlayListMeta& meta = blkPlayListMeta;
  bd_write_u32(destination, meta.DataLength());
  bd_write_u16(destination, meta.MakerID);
  bd_write_u16(destination, meta.MakerModelCode);
  bd_write_u32(destination, 0);
  bd_write_u16(destination, meta.RefToMenuThumbnailIndex);
  bd_write_u8(destination, meta.blkTimeZone.ToByte());
  std::vector<uint8_t> date = meta.RecordTimeAndDate.Bytes();
  date.resize(7, 0);
  TStreamHelper::write_buffer(destination, date.data(), 7);
  bd_write_u8(destination, 0);
  bd_write_u8(destination, meta.PlayListCharacterSet);
  // A name longer than its length byte can say is cut to fit.
  const std::string name = cut_text(meta.PlayListName, TblkPlayListMeta::kMaxNameLength);
  bd_write_u8(destination, static_cast<uint8_t>(utf8_to_utf16(name).size()));
  bd_write_fixed_chars(destination, name, 255);
  bd_write_u32(destination, meta.blkPlayListMetaAddData.DataLength());
  meta.blkPlayListMetaAddData.Blob.ToStream(destination);
  FPlayListMarkExtStartAddress = 0;
  FMakersPrivateDataStartAddress = 0;
  if (blkPlayListMarkExt.DataLength() > 0) {
    FPlayListMarkExtStartAddress = static_cast<uint32_t>(destination.GetPosition() - start);
    bd_write_u32(destination, blkPlayListMarkExt.DataLength());
    blkPlayListMarkExt.UnknwonData.ToStream(destination);
  }
  if (blkAuxMakersPrivateData.Blob.Count() > 0) {
    FMakersPrivateDataStartAddress = static_cast<uint32_t>(destination.GetPosition() - start);
    blkAuxMakersPrivateData.writeRaw(destination);
  }
}

void TblkPlayListExtensionData::PatchAddresses(TStream& destination) const {
  if (FPLMESAOffset >= 0) bd_patch_u32(destination, FPLMESAOffset, FPlayListMarkExtStartAddress);
  if (FMPDSAOffset >= 0) bd_patch_u32(destination, FMPDSAOffset, FMakersPrivateDataStartAddress);
}

void TblkPlayListExtensionData::AssignTo(TCollectionItem& target) const {
  auto* block = dynamic_cast<TblkPlayListExtensionData*>(&target);
  if (block == nullptr || block == this) return;
  block->ExtTypeIndicator = ExtTypeIndicator;
  block->blkPlayListMeta = blkPlayListMeta;
  block->blkPlayListMarkExt = blkPlayListMarkExt;
  block->blkAuxMakersPrivateData.Assign(blkAuxMakersPrivateData);
}

void TPlayListExtensionData::AssignTo(TExtensionData& target) const {
  TExtensionData::AssignTo(target);
  auto* playlist = dynamic_cast<TPlayListExtensionData*>(&target);
  if (playlist == nullptr || playlist == this) return;
  playlist->ExtDataEntries.Assign(ExtDataEntries);
  playlist->blkPlayListExtensionData.Assign(blkPlayListExtensionData);
}

std::unique_ptr<TExtensionData> TPlayListExtensionData::NewEmpty() const {
  return std::make_unique<TPlayListExtensionData>();
}

bool TPlayListExtensionData::ReadDataBlock(TStream& block, const TExtDataEntry&, EHdErrors& result) {
  TblkPlayListExtensionData* data = blkPlayListExtensionData.Add();
  try {
    if (data->read(block, result)) return true;
  } catch (const EReadError&) {
    // The stream holds the data block alone: a field beyond it is a part
    // that claims more than the entry's length.
    result.include(EHdError::hdFileErrorRead);
    return true;
  }
  blkPlayListExtensionData.Delete(data->Index());
  return false;
}

uint32_t TPlayListExtensionData::DataBlockLength(int index) const {
  return blkPlayListExtensionData.GetItem(index)->DataLength();
}

void TPlayListExtensionData::WriteDataBlock(TStream& destination, int index) {
  blkPlayListExtensionData.GetItem(index)->write(destination);
}

void TPlayListExtensionData::PatchDataBlock(TStream& destination, int index) const {
  blkPlayListExtensionData.GetItem(index)->PatchAddresses(destination);
}

}  // namespace qel
