#include "bd/ds_model_bdmv_extension_data.h"

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utils_streams.h"

namespace qel {

namespace {

constexpr EHdErrors kOk{EHdError::hdOK};
constexpr EHdErrors kReadError{EHdError::hdFileErrorRead};

}  // namespace

void bd_pad_to_4(TStream& destination, int64_t start) {
  const int64_t offset = destination.GetPosition() - start;
  const int64_t padding = static_cast<int64_t>(bd_padded_4(static_cast<uint64_t>(offset))) - offset;
  TStreamHelper::write_zeros(destination, padding);
}

void bd_patch_u32(TStream& destination, int64_t position, uint32_t value) {
  const int64_t back = destination.GetPosition();
  destination.SetPosition(position);
  bd_write_u32(destination, value);
  destination.SetPosition(back);
}

// ------------------------------------------------------------ entries

void TExtDataEntry::AssignTo(TCollectionItem& target) const {
  auto* entry = dynamic_cast<TExtDataEntry*>(&target);
  if (entry == nullptr || entry == this) return;
  entry->FExtDataType = FExtDataType;
  entry->FExtDataVersion = FExtDataVersion;
}

TExtDataEntry* THDExtDataEntriesCollection::AddInit(uint16_t ed_type, uint16_t ed_version,
                                                    uint32_t ed_start_address, uint32_t ed_length) {
  TExtDataEntry* entry = Add();
  entry->FExtDataType = ed_type;
  entry->FExtDataVersion = ed_version;
  entry->FExtDataStartAddress = ed_start_address;
  entry->FExtDataLength = ed_length;
  return entry;
}

TExtDataEntry* THDExtDataEntriesCollection::getExtDataItem(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return GetItem(index);
}

// ------------------------------------------------------------ extension data

void TExtensionData::Clear() {
  ExtDataEntries.Clear();
  ClearDataBlocks();
  FBlob.Clear();
}

void TExtensionData::AssignTo(TExtensionData& target) const {
  if (&target != this) target.FBlob = FBlob;
}

void TExtensionData::keep_raw(TStream& source, int64_t start) {
  source.SetPosition(start);
  FBlob.fromByteArray(bd_read_bytes(source, int64_t{FLength} + 4, "extension data"));
}

EHdErrors TExtensionData::read(TStream& source) {
  Clear();
  const int64_t start = source.GetPosition();
  FLength = bd_read_u32(source, "extension data length");
  if (FLength == 0) return kOk;
  // The header alone takes 8 of the bytes the length counts.
  if (FLength < 8 || bd_bytes_left(source) < int64_t{FLength}) return kReadError;
  const int64_t end = start + 4 + FLength;
  FDataBlockStartAddress = bd_read_u32(source, "extension data start address");
  bd_skip(source, 3, "extension data reserved bytes");
  FNumberOfExtDataEntries = bd_read_u8(source, "number of extension data entries");
  if (int64_t{FNumberOfExtDataEntries} * 12 > int64_t{FLength} - 8) return kReadError;

  bool understood = true;
  for (int i = 0; i < FNumberOfExtDataEntries; ++i) {
    TExtDataEntry* entry = ExtDataEntries.Add();
    entry->FExtDataType = bd_read_u16(source, "extension data type");
    entry->FExtDataVersion = bd_read_u16(source, "extension data version");
    entry->FExtDataStartAddress = bd_read_u32(source, "extension data start address");
    entry->FExtDataLength = bd_read_u32(source, "extension data length");
    if (entry->FExtDataType != kKnownType || entry->FExtDataVersion != kKnownVersion) understood = false;
  }

  EHdErrors result = kOk;
  for (int i = 0; understood && i < ExtDataEntries.Count(); ++i) {
    const TExtDataEntry& entry = *ExtDataEntries.GetItem(i);
    // A data block lies inside the extension data, or the block could not be
    // kept whole.
    if (int64_t{entry.FExtDataStartAddress} + entry.FExtDataLength > end - start) return kReadError;
    source.SetPosition(start + entry.FExtDataStartAddress);
    TMemoryStream block(bd_read_bytes(source, entry.FExtDataLength, "extension data block"));
    understood = ReadDataBlock(block, entry, result);
    if (result.contains(EHdError::hdFileErrorRead)) return result;
  }

  if (!understood) {
    // Entries and data blocks always come in pairs: a block kept raw has neither.
    ExtDataEntries.Clear();
    ClearDataBlocks();
    keep_raw(source, start);
    return result;
  }
  // What the writer would make of the block must be the block itself, or the
  // block is kept raw beside what was read from it.
  const std::unique_ptr<TExtensionData> copy = NewEmpty();
  AssignTo(*copy);
  TMemoryStream rewritten;
  copy->write(rewritten);
  copy->PatchAddresses(rewritten);
  source.SetPosition(start);
  const std::vector<uint8_t> original = bd_read_bytes(source, end - start, "extension data");
  if (rewritten.Bytes() != original) FBlob.fromByteArray(original);
  source.SetPosition(end);
  return result;
}

bool TExtensionData::HasData() const {
  return FBlob.Count() > 0 || (ExtDataEntries.Count() > 0 && ExtDataEntries.Count() == DataBlockCount());
}

uint32_t TExtensionData::DataLength() const {
  if (FBlob.Count() >= 4) return static_cast<uint32_t>(FBlob.Count() - 4);
  if (!HasData()) return 0;
  uint64_t offset = 12 + 12 * uint64_t(ExtDataEntries.Count());
  for (int i = 0; i < DataBlockCount(); ++i) offset = bd_padded_4(offset) + DataBlockLength(i);
  return static_cast<uint32_t>(offset - 4);
}

void TExtensionData::write(TStream& destination) {
  FDBSAOffset = -1;
  if (FBlob.Count() > 0) {
    // Every address inside the block counts from its first byte, so the block
    // stays valid wherever it lands.
    FBlob.ToStream(destination);
    return;
  }
  write_laid_out(destination);
}

void TExtensionData::write_laid_out(TStream& destination) {
  const int64_t start = destination.GetPosition();
  const uint32_t length = DataLength();
  bd_write_u32(destination, length);
  if (length == 0) return;
  if (ExtDataEntries.Count() > 255)
    throw EWriteError(Format("Extension data with %d entries: at most 255 fit", {ExtDataEntries.Count()}));
  FDBSAOffset = destination.GetPosition();
  TStreamHelper::write_zeros(destination, 7);
  bd_write_u8(destination, static_cast<uint8_t>(ExtDataEntries.Count()));
  for (int i = 0; i < ExtDataEntries.Count(); ++i) {
    TExtDataEntry& entry = *ExtDataEntries.GetItem(i);
    entry.FExtDataLength = DataBlockLength(i);
    bd_write_u16(destination, entry.FExtDataType);
    bd_write_u16(destination, entry.FExtDataVersion);
    entry.FEDSAOffset = destination.GetPosition();
    bd_write_u32(destination, 0);
    bd_write_u32(destination, entry.FExtDataLength);
  }
  bd_pad_to_4(destination, start);
  FDataBlockStartAddress = static_cast<uint32_t>(destination.GetPosition() - start);
  for (int i = 0; i < ExtDataEntries.Count(); ++i) {
    bd_pad_to_4(destination, start);
    ExtDataEntries.GetItem(i)->FExtDataStartAddress = static_cast<uint32_t>(destination.GetPosition() - start);
    WriteDataBlock(destination, i);
  }
}

void TExtensionData::PatchAddresses(TStream& destination) const {
  if (FBlob.Count() > 0 || FDBSAOffset < 0) return;
  bd_patch_u32(destination, FDBSAOffset, FDataBlockStartAddress);
  for (int i = 0; i < ExtDataEntries.Count(); ++i) {
    const TExtDataEntry& entry = *ExtDataEntries.GetItem(i);
    if (entry.FEDSAOffset >= 0) bd_patch_u32(destination, entry.FEDSAOffset, entry.FExtDataStartAddress);
    PatchDataBlock(destination, i);
  }
}

// ------------------------------------------------------------ maker private data

EHdErrors TblkMakerPrivateData::read(TStream& source) {
  FLength = bd_read_u32(source, "maker private data length");
  Blob.Clear();
  if (FLength == 0) return kOk;
  if (FLength < 8 || bd_bytes_left(source) < int64_t{FLength}) return kReadError;
  FDataBlockStartAddress = bd_read_u32(source, "maker private data start address");
  bd_skip(source, 3, "maker private data reserved bytes");
  FNumberOfMakerEntries = bd_read_u8(source, "number of maker entries");
  Blob.fromByteArray(bd_read_bytes(source, int64_t{FLength} - 8, "maker private data"));
  return kOk;
}

uint32_t TblkMakerPrivateData::DataLength() const {
  if (FLength == 0 && Blob.Count() == 0) return 0;
  return 8 + static_cast<uint32_t>(Blob.Count());
}

void TblkMakerPrivateData::write(TStream& destination) {
  FDBSAOffset = -1;
  FLength = DataLength();
  bd_write_u32(destination, FLength);
  if (FLength == 0) return;
  FDBSAOffset = destination.GetPosition();
  TStreamHelper::write_zeros(destination, 7);
  bd_write_u8(destination, FNumberOfMakerEntries);
  Blob.ToStream(destination);
}

void TblkMakerPrivateData::PatchAddress(TStream& destination) const {
  if (FDBSAOffset >= 0) bd_patch_u32(destination, FDBSAOffset, FDataBlockStartAddress);
}

EHdErrors TblkMakerPrivateData::readRaw(TStream& source) {
  FLength = bd_read_u32(source, "maker private data length");
  Blob.Clear();
  if (FLength == 0) return kOk;
  if (bd_bytes_left(source) < int64_t{FLength}) return kReadError;
  Blob.fromByteArray(bd_read_bytes(source, FLength, "maker private data"));
  return kOk;
}

void TblkMakerPrivateData::writeRaw(TStream& destination) const {
  bd_write_u32(destination, static_cast<uint32_t>(Blob.Count()));
  Blob.ToStream(destination);
}

void TblkMakerPrivateData::Assign(const TblkMakerPrivateData& source) {
  if (&source == this) return;
  FDataBlockStartAddress = source.FDataBlockStartAddress;
  FLength = source.FLength;
  FNumberOfMakerEntries = source.FNumberOfMakerEntries;
  Blob = source.Blob;
}

}  // namespace qel
