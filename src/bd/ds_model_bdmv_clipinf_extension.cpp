#include "bd/ds_model_bdmv_clipinf_extension.h"

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utf_convert.h"
#include "core/utils_streams.h"

namespace qel {

namespace {

constexpr EHdErrors kOk{EHdError::hdOK};
constexpr EHdErrors kReadError{EHdError::hdFileErrorRead};

}  // namespace

// ------------------------------------------------------------ stream coding info

uint8_t TblkStreamCodingInfoExt::CodingTypeByte() const {
  return stream_tag_of_coding_type(FCodingType) == streamCodingType ? FCodingType
                                                                    : stream_coding_type_of_tag(streamCodingType);
}

uint8_t TblkStreamCodingInfoExt::DataLength() const { return streamCodingType == ETsStreamTag::tsstVideoH264 ? 11 : 1; }

void TblkStreamCodingInfoExt::AssignTo(TCollectionItem& target) const {
  auto* info = dynamic_cast<TblkStreamCodingInfoExt*>(&target);
  if (info == nullptr || info == this) return;
  info->ConstraintSet0Flag = ConstraintSet0Flag;
  info->ConstraintSet1Flag = ConstraintSet1Flag;
  info->ConstraintSet2Flag = ConstraintSet2Flag;
  info->ConstraintSet3Flag = ConstraintSet3Flag;
  info->HorizontalSize = HorizontalSize;
  info->FLength = FLength;
  info->LevelIDC = LevelIDC;
  info->ProfileIDC = ProfileIDC;
  info->streamCodingType = streamCodingType;
  info->FCodingType = FCodingType;
  info->StreamPID = StreamPID;
}

void TProgramSequence::AssignTo(TCollectionItem& target) const {
  auto* sequence = dynamic_cast<TProgramSequence*>(&target);
  if (sequence == nullptr || sequence == this) return;
  sequence->FNumberOfStreamCodingInfoExtInPS = FNumberOfStreamCodingInfoExtInPS;
  sequence->StreamCodingInfoExts.Assign(StreamCodingInfoExts);
}

// ------------------------------------------------------------ program info extension

EHdErrors TblkProgramInfoExt::read(TStream& source) {
  Clear();
  FLength = bd_read_u32(source, "program info extension length");
  if (bd_bytes_left(source) < int64_t{FLength}) return kReadError;
  if (FLength == 0) return kOk;
  bd_skip(source, 1, "program info extension reserved byte");
  FNumberOfProgramSequences = bd_read_u8(source, "number of program sequences");
  for (int i = 0; i < FNumberOfProgramSequences; ++i) {
    TProgramSequence& sequence = *Add();
    sequence.FNumberOfStreamCodingInfoExtInPS = bd_read_u8(source, "number of stream coding info extensions");
    bd_skip(source, 1, "program sequence reserved byte");
    for (int j = 0; j < sequence.FNumberOfStreamCodingInfoExtInPS; ++j) {
      TblkStreamCodingInfoExt& info = *sequence.StreamCodingInfoExts.Add();
      info.StreamPID = bd_read_u16(source, "stream coding info extension PID");
      info.FLength = bd_read_u8(source, "stream coding info extension length");
      const int64_t start = source.GetPosition();
      if (bd_bytes_left(source) < info.FLength) return kReadError;
      if (info.FLength != 0) {
        info.FCodingType = bd_read_u8(source, "stream coding type");
        info.streamCodingType = stream_tag_of_coding_type(info.FCodingType);
        if (info.streamCodingType == ETsStreamTag::tsstVideoH264 && info.FLength >= 11) {
          info.HorizontalSize = bd_read_u8(source, "H.264 horizontal size");
          info.ProfileIDC = bd_read_u8(source, "H.264 profile");
          const uint8_t flags = bd_read_u8(source, "H.264 constraint flags");
          info.ConstraintSet0Flag = (flags >> 7) & 1;
          info.ConstraintSet1Flag = (flags >> 6) & 1;
          info.ConstraintSet2Flag = (flags >> 5) & 1;
          info.ConstraintSet3Flag = (flags >> 4) & 1;
          info.LevelIDC = bd_read_u8(source, "H.264 level");
        }
      }
      // The next stream starts where the length byte says, whatever this
      // one held.
      source.SetPosition(start + info.FLength);
    }
  }
  return kOk;
}

uint32_t TblkProgramInfoExt::DataLength() const {
  uint32_t length = 2;
  for (int i = 0; i < Count(); ++i) {
    const THDStreamCodingInfoExtCollection& streams = GetItem(i)->StreamCodingInfoExts;
    length += 2;
    for (int j = 0; j < streams.Count(); ++j) length += 3 + streams.GetItem(j)->DataLength();
  }
  return length;
}

void TblkProgramInfoExt::write(TStream& destination) const {
  bd_write_u32(destination, DataLength());
  bd_write_u8(destination, 0);
  bd_write_u8(destination, static_cast<uint8_t>(Count()));
  for (int i = 0; i < Count(); ++i) {
    const THDStreamCodingInfoExtCollection& streams = GetItem(i)->StreamCodingInfoExts;
    bd_write_u8(destination, static_cast<uint8_t>(streams.Count()));
    bd_write_u8(destination, 0);
    for (int j = 0; j < streams.Count(); ++j) {
      const TblkStreamCodingInfoExt& info = *streams.GetItem(j);
      bd_write_u16(destination, info.StreamPID);
      bd_write_u8(destination, info.DataLength());
      bd_write_u8(destination, info.CodingTypeByte());
      if (info.streamCodingType != ETsStreamTag::tsstVideoH264) continue;
      bd_write_u8(destination, info.HorizontalSize);
      bd_write_u8(destination, info.ProfileIDC);
      bd_write_u8(destination, static_cast<uint8_t>((info.ConstraintSet0Flag & 1) << 7 | (info.ConstraintSet1Flag & 1) << 6 |
                                                    (info.ConstraintSet2Flag & 1) << 5 | (info.ConstraintSet3Flag & 1) << 4));
      bd_write_u8(destination, info.LevelIDC);
      TStreamHelper::write_zeros(destination, 6);
    }
  }
}

// ------------------------------------------------------------ "CLEX" block

bool TblkClipInfoExtensionData::read(TStream& source, EHdErrors& result) {
  const int64_t start = source.GetPosition();
  ExtTypeIndicator = bd_read_chars(source, 4, "clip info extension type indicator");
  if (ExtTypeIndicator != "CLEX") return false;
  bd_skip(source, 4, "clip info extension reserved bytes");
  FProgramInfoExtStartAddress = bd_read_u32(source, "program info extension start address");
  FMakersPrivateDataStartAddress = bd_read_u32(source, "maker private data start address");
  bd_skip(source, 24, "clip info extension reserved bytes");
  blkClipInfoExt.FLength = bd_read_u32(source, "clip info extension length");
  if (bd_bytes_left(source) < int64_t{blkClipInfoExt.FLength}) {
    result.include(EHdError::hdFileErrorRead);
    return true;
  }
  blkClipInfoExt.Blob.fromByteArray(bd_read_bytes(source, blkClipInfoExt.FLength, "clip info extension"));
  if (FProgramInfoExtStartAddress != 0) {
    source.SetPosition(start + FProgramInfoExtStartAddress);
    result = result | blkProgramInfoExt.read(source);
  }
  if (FMakersPrivateDataStartAddress != 0 && !result.contains(EHdError::hdFileErrorRead)) {
    source.SetPosition(start + FMakersPrivateDataStartAddress);
    result = result | ClipInfoMakerPrivateData.readRaw(source);
  }
  return true;
}

uint32_t TblkClipInfoExtensionData::DataLength() const {
  uint32_t length = 44 + static_cast<uint32_t>(blkClipInfoExt.Blob.Count());
  if (blkProgramInfoExt.Count() > 0) length += 4 + blkProgramInfoExt.DataLength();
  if (ClipInfoMakerPrivateData.Blob.Count() > 0) length += 4 + static_cast<uint32_t>(ClipInfoMakerPrivateData.Blob.Count());
  return length;
}

void TblkClipInfoExtensionData::write(TStream& destination) {
  const int64_t start = destination.GetPosition();
  bd_write_fixed_chars(destination, ExtTypeIndicator, 4);
  bd_write_u32(destination, 0);
  FPIXSAOffset = destination.GetPosition();
  bd_write_u32(destination, 0);
  FMPDSAOffset = destination.GetPosition();
  bd_write_u32(destination, 0);
  TStreamHelper::write_zeros(destination, 24);
  bd_write_u32(destination, static_cast<uint32_t>(blkClipInfoExt.Blob.Count()));
  blkClipInfoExt.Blob.ToStream(destination);
  FProgramInfoExtStartAddress = 0;
  FMakersPrivateDataStartAddress = 0;
  if (blkProgramInfoExt.Count() > 0) {
    FProgramInfoExtStartAddress = static_cast<uint32_t>(destination.GetPosition() - start);
    blkProgramInfoExt.write(destination);
  }
  if (ClipInfoMakerPrivateData.Blob.Count() > 0) {
    FMakersPrivateDataStartAddress = static_cast<uint32_t>(destination.GetPosition() - start);
    ClipInfoMakerPrivateData.writeRaw(destination);
  }
}

void TblkClipInfoExtensionData::PatchAddresses(TStream& destination) const {
  if (FPIXSAOffset >= 0) bd_patch_u32(destination, FPIXSAOffset, FProgramInfoExtStartAddress);
  if (FMPDSAOffset >= 0) bd_patch_u32(destination, FMPDSAOffset, FMakersPrivateDataStartAddress);
}

void TblkClipInfoExtensionData::AssignTo(TCollectionItem& target) const {
  auto* block = dynamic_cast<TblkClipInfoExtensionData*>(&target);
  if (block == nullptr || block == this) return;
  block->ExtTypeIndicator = ExtTypeIndicator;
  block->blkClipInfoExt = blkClipInfoExt;
  block->blkProgramInfoExt.Assign(blkProgramInfoExt);
  block->blkProgramInfoExt.FLength = blkProgramInfoExt.FLength;
  block->blkProgramInfoExt.FNumberOfProgramSequences = blkProgramInfoExt.FNumberOfProgramSequences;
  block->ClipInfoMakerPrivateData.Assign(ClipInfoMakerPrivateData);
}

// ------------------------------------------------------------ extension data

void TClipInfoExtensionData::AssignTo(TExtensionData& target) const {
  TExtensionData::AssignTo(target);
  auto* clip = dynamic_cast<TClipInfoExtensionData*>(&target);
  if (clip == nullptr || clip == this) return;
  clip->ExtDataEntries.Assign(ExtDataEntries);
  clip->blkClipInfoExtensionData.Assign(blkClipInfoExtensionData);
}

std::unique_ptr<TExtensionData> TClipInfoExtensionData::NewEmpty() const {
  return std::make_unique<TClipInfoExtensionData>();
}

bool TClipInfoExtensionData::ReadDataBlock(TStream& block, const TExtDataEntry&, EHdErrors& result) {
  TblkClipInfoExtensionData* data = blkClipInfoExtensionData.Add();
  try {
    if (data->read(block, result)) return true;
  } catch (const EReadError&) {
    // The stream holds the data block alone: a field beyond it is a part
    // that claims more than the entry's length.
    result.include(EHdError::hdFileErrorRead);
    return true;
  }
  blkClipInfoExtensionData.Delete(data->Index());
  return false;
}

uint32_t TClipInfoExtensionData::DataBlockLength(int index) const {
  return blkClipInfoExtensionData.GetItem(index)->DataLength();
}

void TClipInfoExtensionData::WriteDataBlock(TStream& destination, int index) {
  blkClipInfoExtensionData.GetItem(index)->write(destination);
}

void TClipInfoExtensionData::PatchDataBlock(TStream& destination, int index) const {
  blkClipInfoExtensionData.GetItem(index)->PatchAddresses(destination);
}

void TClipInfoExtensionData::ToStringList(TStringList& lines) const {
  lines.Add("ClipInfoExtensionData");
  lines.Add(Format("Length : 0x%x(%d)", {FLength, FLength}));
  lines.Add(Format("DataBlockStartAddress : 0x%x(%d)", {FDataBlockStartAddress, FDataBlockStartAddress}));
  lines.Add(Format("NumberOfExtDataEntries : 0x%x(%d)", {int{FNumberOfExtDataEntries}, int{FNumberOfExtDataEntries}}));
  for (int i = 0; i < ExtDataEntries.Count(); ++i) {
    const TExtDataEntry& e = *ExtDataEntries.GetItem(i);
    lines.Add(Format("ExtDataType : 0x%x(%d)", {int{e.FExtDataType}, int{e.FExtDataType}}));
    lines.Add(Format("ExtDataVersion : 0x%x(%d)", {int{e.FExtDataVersion}, int{e.FExtDataVersion}}));
    lines.Add(Format("ExtDataStartAddress : 0x%x(%d)", {e.FExtDataStartAddress, e.FExtDataStartAddress}));
    lines.Add(Format("ExtDataLength : 0x%x(%d)", {e.FExtDataLength, e.FExtDataLength}));
  }
  for (int i = 0; i < blkClipInfoExtensionData.Count(); ++i) {
    const TblkClipInfoExtensionData& b = *blkClipInfoExtensionData.GetItem(i);
    lines.Add(Format("ExtTypeIndicator : %s", {b.ExtTypeIndicator}));
    lines.Add(Format("ProgramInfoExtStartAddress : 0x%x(%d)", {b.FProgramInfoExtStartAddress, b.FProgramInfoExtStartAddress}));
    lines.Add(Format("MakersPrivateDataStartAddress : 0x%x(%d)",
                     {b.FMakersPrivateDataStartAddress, b.FMakersPrivateDataStartAddress}));
    lines.Add(Format("ClipInfoExt length : %d", {b.blkClipInfoExt.Blob.Count()}));
    for (int s = 0; s < b.blkProgramInfoExt.Count(); ++s) {
      const THDStreamCodingInfoExtCollection& streams = b.blkProgramInfoExt.GetItem(s)->StreamCodingInfoExts;
      lines.Add(Format("Program sequence %d : %d streams", {s, streams.Count()}));
      for (int j = 0; j < streams.Count(); ++j) {
        const TblkStreamCodingInfoExt& info = *streams.GetItem(j);
        lines.Add(Format("StreamPID : 0x%x(%d)", {int{info.StreamPID}, int{info.StreamPID}}));
        lines.Add(Format("StreamCodingType : %s(%s)",
                         {stream_coding_long_name(info.streamCodingType), IntToHex(info.CodingTypeByte(), 2)}));
        if (info.streamCodingType != ETsStreamTag::tsstVideoH264) continue;
        lines.Add(Format("HorizontalSize : 0x%x(%d)", {int{info.HorizontalSize}, int{info.HorizontalSize}}));
        lines.Add(Format("ProfileIDC : 0x%x(%d)", {int{info.ProfileIDC}, int{info.ProfileIDC}}));
        lines.Add(Format("LevelIDC : 0x%x(%d)", {int{info.LevelIDC}, int{info.LevelIDC}}));
        lines.Add(Format("ConstraintSetFlags : %d%d%d%d", {int{info.ConstraintSet0Flag}, int{info.ConstraintSet1Flag},
                                                           int{info.ConstraintSet2Flag}, int{info.ConstraintSet3Flag}}));
      }
    }
    lines.Add(Format("MakerPrivateData length : %d", {b.ClipInfoMakerPrivateData.Blob.Count()}));
  }
  if (Blob().Count() > 0) {
    lines.Add("Blob following");
    Blob().toHexaNumericStringList(lines, 16);
  }
}

}  // namespace qel
