// The extension-data block that closes the index, playlist and
// clip-information files, and the header of the maker private data those
// files share.
//
// Extension data: a length (the bytes after it), the start address of the
// first data block, three reserved bytes, the number of entries, one 12-byte
// entry per data block (two identifiers, its start address and its length,
// addresses counted from the block's first byte), then the data blocks, each
// starting at a multiple of 4 from the block's first byte. Each file's own
// extension data derives from TExtensionData and reads and writes its data
// blocks; the base lays them out, patches their addresses once the file is
// written, and keeps the whole block as raw bytes when it cannot stand for it
// exactly (an entry or a data block of another kind, or a layout its own writer
// would not reproduce), so that a file read and written again keeps it.
#pragma once

#include <cstdint>
#include <memory>

#include "bd/ds_base.h"
#include "bd/ds_base_bytes.h"
#include "core/U_enhanced_collections.h"
#include "core/rtl_classes.h"
#include "core/rtl_stream.h"

namespace qel {

// One entry of the table: the identifiers of a data block and where it lies.
class TExtDataEntry : public TCollectionItem {
 public:
  // Copies type and version; length and address are laid out anew on writing.
  void AssignTo(TCollectionItem& target) const override;

  uint32_t FExtDataLength = 0;        // length of the data block
  uint32_t FExtDataStartAddress = 0;  // from the first byte of the extension data
  int64_t FEDSAOffset = -1;           // while writing: stream position of the start-address field
  uint16_t FExtDataType = 0;          // ID1
  uint16_t FExtDataVersion = 0;       // ID2
};

class THDExtDataEntriesCollection : public TGenericCollection<TExtDataEntry> {
 public:
  TExtDataEntry* AddInit(uint16_t ed_type, uint16_t ed_version, uint32_t ed_start_address, uint32_t ed_length);
  // Raises EListError outside 0 .. Count - 1.
  TExtDataEntry* getExtDataItem(int index) const;
};

class TExtensionData {
 public:
  // The only pair of identifiers whose data blocks the model interprets.
  static constexpr uint16_t kKnownType = 0x1000;
  static constexpr uint16_t kKnownVersion = 0x0100;

  TExtensionData() = default;
  virtual ~TExtensionData() = default;
  TExtensionData(const TExtensionData&) = delete;
  TExtensionData& operator=(const TExtensionData&) = delete;

  // Reads the extension data that starts at the stream's position (its length
  // field) and leaves the position behind it; what the object held goes. The
  // set holds hdFileErrorRead when the length claims more bytes than the
  // stream holds, or the entry table or a data block more than the length
  // (what was read up to then stays); a stream that ends inside a fixed field
  // raises EReadError.
  EHdErrors read(TStream& source);
  // Whether write has something to write: the raw block, or entries that
  // each have their data block.
  bool HasData() const;
  // The bytes write puts after the length field; 0 without data.
  uint32_t DataLength() const;
  // Writes the extension data at the stream's position: the raw block as it
  // was read, or the laid-out entries and data blocks with placeholders for
  // their start addresses. Without data only a zero length.
  void write(TStream& destination);
  // Once the whole file is written: fills the placeholders of the last write
  // (the data-block start address, each entry's start address and the
  // addresses inside the data blocks); the position is left unchanged.
  void PatchAddresses(TStream& destination) const;

  // Empties the entries, the data blocks and the raw bytes.
  virtual void Clear();
  // Copies the raw bytes; each file's extension data copies its entries and
  // data blocks too.
  virtual void AssignTo(TExtensionData& target) const;

  // The whole block (length field included) when it is kept raw; empty when
  // the entries and data blocks stand for it.
  THDByteCollection& Blob() { return FBlob; }
  const THDByteCollection& Blob() const { return FBlob; }

  THDExtDataEntriesCollection ExtDataEntries;  // entry i belongs to data block i
  uint32_t FDataBlockStartAddress = 0;         // from the first byte of the extension data
  uint8_t FNumberOfExtDataEntries = 0;         // as read
  uint32_t FLength = 0;                        // as read: the bytes after the length field
  int64_t FDBSAOffset = -1;                    // while writing: position of the data-block start-address field

 protected:
  virtual int DataBlockCount() const = 0;
  virtual void ClearDataBlocks() = 0;
  // An empty extension data of the same class (to check that a block read
  // comes out of the writer byte for byte).
  virtual std::unique_ptr<TExtensionData> NewEmpty() const = 0;
  // Reads the data block of entry (ID1 kKnownType, ID2 kKnownVersion) from
  // block, a stream that holds exactly that block, and appends it as the next
  // data block. False when the block is not of this file's kind (its type
  // indicator differs). Lengths that claim more than the block holds go into
  // result as hdFileErrorRead.
  virtual bool ReadDataBlock(TStream& block, const TExtDataEntry& entry, EHdErrors& result) = 0;
  virtual uint32_t DataBlockLength(int index) const = 0;
  // Writes data block index at the stream's position.
  virtual void WriteDataBlock(TStream& destination, int index) = 0;
  // Fills the placeholders that data block index left while it was written.
  virtual void PatchDataBlock(TStream& destination, int index) const = 0;

 private:
  void keep_raw(TStream& source, int64_t start);
  void write_laid_out(TStream& destination);

  THDByteCollection FBlob;
};

// The maker private data of the index, playlist and clip-information files.
// The index form is its header (length, data-block start address, three
// reserved bytes, number of maker entries) followed by the maker entries and
// their data kept raw; the playlist and clip-information files keep everything
// after the length raw.
class TblkMakerPrivateData {
 public:
  virtual ~TblkMakerPrivateData() = default;

  // Index form. read: the set holds hdFileErrorRead when the length claims more
  // bytes than the stream holds or fewer than its header.
  EHdErrors read(TStream& source);
  // Writes the header with a placeholder for the data-block start address
  // (filled by PatchAddress), then Blob; a zero length when there is nothing.
  void write(TStream& destination);
  void PatchAddress(TStream& destination) const;
  // 8 + the raw bytes, or 0 when the block is absent.
  uint32_t DataLength() const;

  // Playlist and clip-information form: length, then that many raw bytes.
  EHdErrors readRaw(TStream& source);
  void writeRaw(TStream& destination) const;

  virtual void Assign(const TblkMakerPrivateData& source);

  uint32_t FDataBlockStartAddress = 0;
  uint32_t FLength = 0;  // as read: the bytes after the length field
  uint8_t FNumberOfMakerEntries = 0;
  int64_t FDBSAOffset = -1;  // while writing: position of the start-address field
  THDByteCollection Blob;
};

// Writes zero bytes until the position lies a multiple of 4 bytes after start.
void bd_pad_to_4(TStream& destination, int64_t start);
// The offset after padding offset to a multiple of 4.
inline uint64_t bd_padded_4(uint64_t offset) { return (offset + 3) & ~uint64_t{3}; }
// Writes a 32-bit big-endian value at an earlier position and goes back.
void bd_patch_u32(TStream& destination, int64_t position, uint32_t value);

}  // namespace qel
