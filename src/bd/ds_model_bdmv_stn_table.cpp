#include "bd/ds_model_bdmv_stn_table.h"

#include <string>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utils_streams.h"

namespace qel {

namespace {

constexpr EHdStructureFileType kPlaylistFamily = EHdStructureFileType::sftPlaylist;
// The bytes of a known entry after its length byte: type and 8 field bytes.
constexpr int32_t kEntryLength = 9;
constexpr int32_t kEntryFieldBytes = 8;
// The attribute bytes a known class reads in a playlist.
constexpr int32_t kAttributeBytes = 4;

std::string hex(uint32_t value) { return Format("0x%x", {value}); }

uint16_t get16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value);
}

// A reference list: a count byte, a reserved byte, the references, a pad byte
// when their number is odd.
void read_references(TStream& source, uint8_t& count, TBdmvUnknownIO& reserved, THDByteCollection& references,
                     std::string_view field) {
  count = bd_read_u8(source, field);
  reserved.read(source);
  references.fromByteArray(bd_read_bytes(source, count, field));
  if (count % 2 != 0) bd_skip(source, 1, field);
}

void write_references(TStream& destination, const THDByteCollection& references, uint8_t reserved) {
  if (references.Count() > 255) throw EWriteError(Format("%d stream references: at most 255 fit", {references.Count()}));
  bd_write_u8(destination, static_cast<uint8_t>(references.Count()));
  bd_write_u8(destination, reserved);
  references.ToStream(destination);
  if (references.Count() % 2 != 0) bd_write_u8(destination, 0);
}

int32_t references_size(const THDByteCollection& references) {
  return 2 + references.Count() + references.Count() % 2;
}

std::unique_ptr<TStreamEntryType> definition_of_type(uint8_t type) {
  switch (type) {
    case 1: return std::make_unique<TStreamEntryTypeOne>();
    case 2: return std::make_unique<TStreamEntryTypeTwo>();
    case 3: return std::make_unique<TStreamEntryTypeThree>();
    default: return std::make_unique<TStreamEntryTypeUK>();
  }
}

}  // namespace

// ---------------------------------------------------------- entry types

void TStreamEntryTypeOne::read(const std::vector<uint8_t>& bytes) { RefToStreamPIDOfMainClip = get16(bytes, 0); }

void TStreamEntryTypeOne::write(std::vector<uint8_t>& bytes) const { put16(bytes, 0, RefToStreamPIDOfMainClip); }

void TStreamEntryTypeOne::ToStringList(TStringList& lines) const {
  lines.Add("RefToStreamPIDOfMainClip : " + hex(RefToStreamPIDOfMainClip));
}

std::unique_ptr<TStreamEntryType> TStreamEntryTypeOne::Clone() const {
  return std::make_unique<TStreamEntryTypeOne>(*this);
}

void TStreamEntryTypeTwo::read(const std::vector<uint8_t>& bytes) {
  RefToSubPathId = bytes[0];
  RefToSubClipEntryId = bytes[1];
  RefToStreamPIDOfSubClip = get16(bytes, 2);
}

void TStreamEntryTypeTwo::write(std::vector<uint8_t>& bytes) const {
  bytes[0] = RefToSubPathId;
  bytes[1] = RefToSubClipEntryId;
  put16(bytes, 2, RefToStreamPIDOfSubClip);
}

void TStreamEntryTypeTwo::ToStringList(TStringList& lines) const {
  lines.Add(Format("RefToSubPathId           : %d", {RefToSubPathId}));
  lines.Add(Format("RefToSubClipEntryId      : %d", {RefToSubClipEntryId}));
  lines.Add("RefToStreamPIDOfSubClip  : " + hex(RefToStreamPIDOfSubClip));
}

std::unique_ptr<TStreamEntryType> TStreamEntryTypeTwo::Clone() const {
  return std::make_unique<TStreamEntryTypeTwo>(*this);
}

void TStreamEntryTypeThree::read(const std::vector<uint8_t>& bytes) {
  RefToSubPathId = bytes[0];
  RefToStreamPIDOfMainClip = get16(bytes, 1);
}

void TStreamEntryTypeThree::write(std::vector<uint8_t>& bytes) const {
  bytes[0] = RefToSubPathId;
  put16(bytes, 1, RefToStreamPIDOfMainClip);
}

void TStreamEntryTypeThree::ToStringList(TStringList& lines) const {
  lines.Add(Format("RefToSubPathId           : %d", {RefToSubPathId}));
  lines.Add("RefToStreamPIDOfMainClip : " + hex(RefToStreamPIDOfMainClip));
}

std::unique_ptr<TStreamEntryType> TStreamEntryTypeThree::Clone() const {
  return std::make_unique<TStreamEntryTypeThree>(*this);
}

void TStreamEntryTypeUK::read(const std::vector<uint8_t>& bytes) { Blob.fromByteArray(bytes); }

void TStreamEntryTypeUK::write(std::vector<uint8_t>& bytes) const { bytes = Blob.Bytes(); }

void TStreamEntryTypeUK::ToStringList(TStringList&) const {}

std::unique_ptr<TStreamEntryType> TStreamEntryTypeUK::Clone() const {
  return std::make_unique<TStreamEntryTypeUK>(*this);
}

// ---------------------------------------------------------- stream entry

TStreamEntry::TStreamEntry() : StreamEntryDefinition(std::make_unique<TStreamEntryTypeOne>()) {}

void TStreamEntry::SetType(uint8_t type) {
  seType = type;
  StreamEntryDefinition = definition_of_type(type);
  FBytes.clear();
}

void TStreamEntry::read(TStream& source) {
  FLength = bd_read_u8(source, "stream entry length");
  if (FLength == 0) throw EReadError(Format("%sstream entry of length 0 at position %d",
                                            {bd_file_prefix(source), source.GetPosition() - 1}));
  bd_need(source, FLength, "stream entry");
  seType = bd_read_u8(source, "stream entry type");
  FBytes = bd_read_bytes(source, FLength - 1, "stream entry");
  StreamEntryDefinition = definition_of_type(seType);
  if (seType >= 1 && seType <= 3) {
    // A known entry shorter than its layout is read as if padded with zeros.
    std::vector<uint8_t> fields = FBytes;
    if (fields.size() < kEntryFieldBytes) fields.resize(kEntryFieldBytes, 0);
    StreamEntryDefinition->read(fields);
  } else {
    StreamEntryDefinition->read(FBytes);
  }
}

void TStreamEntry::write(TStream& destination) const {
  std::vector<uint8_t> bytes = FBytes;
  if (bytes.size() < kEntryFieldBytes) bytes.resize(kEntryFieldBytes, 0);
  if (StreamEntryDefinition) StreamEntryDefinition->write(bytes);
  if (bytes.size() > 254) throw EWriteError(Format("Stream entry of %d bytes: at most 254 fit", {bytes.size()}));
  bd_write_u8(destination, static_cast<uint8_t>(bytes.size() + 1));
  bd_write_u8(destination, seType);
  if (!bytes.empty()) TStreamHelper::write_buffer(destination, bytes.data(), static_cast<int64_t>(bytes.size()));
}

int32_t TStreamEntry::Size() const {
  if (const auto* unknown = dynamic_cast<const TStreamEntryTypeUK*>(StreamEntryDefinition.get()))
    return 2 + unknown->Blob.Count();
  const int32_t fields = static_cast<int32_t>(FBytes.size());
  return 2 + (fields < kEntryFieldBytes ? kEntryFieldBytes : fields);
}

void TStreamEntry::ToStringList(TStringList& lines, int level) const {
  if (level >= 2) lines.Add(Format("Length                   : %d", {FLength}));
  lines.Add(Format("seType                   : %d", {seType}));
  if (StreamEntryDefinition) StreamEntryDefinition->ToStringList(lines);
}

void TStreamEntry::Assign(const TStreamEntry& source) {
  if (&source == this) return;
  FLength = source.FLength;
  seType = source.seType;
  FBytes = source.FBytes;
  StreamEntryDefinition = source.StreamEntryDefinition ? source.StreamEntryDefinition->Clone() : nullptr;
}

// ---------------------------------------------------------- stream attributes

void TStreamAttribute::SetCodingType(ETsStreamTag tag) {
  streamCodingType = tag;
  FCodingType = stream_coding_type_of_tag(tag);
  TStreamAttributeFactory::CreateStreamAttribute(StreamAttributeDefinition, tag);
}

void TStreamAttribute::read(TStream& source) {
  StreamAttributeDefinition.reset();
  FLength = bd_read_u8(source, "stream attributes length");
  if (FLength == 0) return;
  bd_need(source, FLength, "stream attributes");
  FCodingType = bd_read_u8(source, "stream coding type");
  streamCodingType = stream_tag_of_coding_type(FCodingType);
  // The attributes are read from their own bytes, padded to the known layout,
  // so a short length byte never reads into the next entry.
  std::vector<uint8_t> bytes = bd_read_bytes(source, FLength - 1, "stream attributes");
  if (bytes.size() < kAttributeBytes) bytes.resize(kAttributeBytes, 0);
  TMemoryStream attributes(bytes);
  TStreamAttributeFactory::Read(StreamAttributeDefinition, attributes, streamCodingType, kPlaylistFamily, FLength);
}

void TStreamAttribute::write(TStream& destination) const {
  if (!StreamAttributeDefinition) {
    bd_write_u8(destination, 0);
    return;
  }
  bd_write_u8(destination, StreamAttributeDefinition->DataLength(kPlaylistFamily));
  // The byte read goes back while it still names the tag (a code without a
  // tag of its own keeps its value).
  bd_write_u8(destination, stream_tag_of_coding_type(FCodingType) == streamCodingType
                               ? FCodingType
                               : stream_coding_type_of_tag(streamCodingType));
  TStreamAttributeFactory::Write(*StreamAttributeDefinition, destination, kPlaylistFamily);
}

int32_t TStreamAttribute::Size() const {
  return 1 + (StreamAttributeDefinition ? StreamAttributeDefinition->DataLength(kPlaylistFamily) : 0);
}

void TStreamAttribute::ToStringList(TStringList& lines, int level) const {
  if (level >= 2) lines.Add(Format("Length                   : %d", {FLength}));
  lines.Add(Format("streamCodingType         : %s (%s)",
                   {stream_coding_short_name(streamCodingType), stream_coding_type_to_hex(streamCodingType)}));
  if (StreamAttributeDefinition) StreamAttributeDefinition->ToStringList(lines, kPlaylistFamily);
}

void TStreamAttribute::Assign(const TStreamAttribute& source) {
  if (&source == this) return;
  FLength = source.FLength;
  FCodingType = source.FCodingType;
  streamCodingType = source.streamCodingType;
  if (source.StreamAttributeDefinition)
    TStreamAttributeFactory::Copy(*source.StreamAttributeDefinition, streamCodingType, StreamAttributeDefinition);
  else
    StreamAttributeDefinition.reset();
}

// ---------------------------------------------------------- pairs

void TStreamInfoPair::read(TStream& source) {
  StreamEntry.read(source);
  StreamAttribute.read(source);
}

void TStreamInfoPair::write(TStream& destination) const {
  StreamEntry.write(destination);
  StreamAttribute.write(destination);
}

void TStreamInfoPair::ToStringList(TStringList& lines, int level) const {
  lines.Add(Format("-- Stream %d", {FStreamID}));
  StreamEntry.ToStringList(lines, level);
  StreamAttribute.ToStringList(lines, level);
}

void TStreamInfoPair::Assign(const TStreamInfoPair& source) {
  StreamEntry = source.StreamEntry;
  StreamAttribute = source.StreamAttribute;
}

void TSecondaryAudioStreamInfoPair::read(TStream& source) {
  TStreamInfoPair::read(source);
  read_references(source, FNumberOfRefEntries, ReservedByte, PrimaryAudioStreamIDRef,
                  "primary audio stream references");
}

void TSecondaryAudioStreamInfoPair::write(TStream& destination) const {
  TStreamInfoPair::write(destination);
  write_references(destination, PrimaryAudioStreamIDRef, ReservedByte.GetAsByte(0));
}

int32_t TSecondaryAudioStreamInfoPair::Size() const {
  return TStreamInfoPair::Size() + references_size(PrimaryAudioStreamIDRef);
}

void TSecondaryAudioStreamInfoPair::ToStringList(TStringList& lines, int level) const {
  TStreamInfoPair::ToStringList(lines, level);
  lines.Add(Format("NumberOfRefEntries       : %d", {FNumberOfRefEntries}));
  lines.Add("ReservedByte             : " + ReservedByte.ToHexString(-1));
  lines.Add("PrimaryAudioStreamIDRef  : " + PrimaryAudioStreamIDRef.toHexaNumericString(level));
}

void TSecondaryAudioStreamInfoPair::Assign(const TSecondaryAudioStreamInfoPair& source) {
  TStreamInfoPair::Assign(source);
  PrimaryAudioStreamIDRef = source.PrimaryAudioStreamIDRef;
  ReservedByte.Assign(source.ReservedByte);
}

void TSecondaryVideoStreamInfoPair::read(TStream& source) {
  TStreamInfoPair::read(source);
  read_references(source, FNumberOfSecondaryAudioStreamIdRef, ReservedByte1, SecondaryAudioStreamIDRef,
                  "secondary audio stream references");
  read_references(source, FNumberOfPiPEntries, ReservedByte2, PipPGTextStreamIdRef, "PiP PG stream references");
}

void TSecondaryVideoStreamInfoPair::write(TStream& destination) const {
  TStreamInfoPair::write(destination);
  write_references(destination, SecondaryAudioStreamIDRef, 0);
  write_references(destination, PipPGTextStreamIdRef, 0);
}

int32_t TSecondaryVideoStreamInfoPair::Size() const {
  return TStreamInfoPair::Size() + references_size(SecondaryAudioStreamIDRef) + references_size(PipPGTextStreamIdRef);
}

void TSecondaryVideoStreamInfoPair::ToStringList(TStringList& lines, int level) const {
  TStreamInfoPair::ToStringList(lines, level);
  lines.Add(Format("NumberOfSecondaryAudioRef: %d", {FNumberOfSecondaryAudioStreamIdRef}));
  lines.Add("ReservedByte1            : " + ReservedByte1.ToHexString(-1));
  lines.Add("SecondaryAudioStreamIDRef: " + SecondaryAudioStreamIDRef.toHexaNumericString(level));
  lines.Add(Format("NumberOfPiPEntries       : %d", {FNumberOfPiPEntries}));
  lines.Add("ReservedByte2            : " + ReservedByte2.ToHexString(-1));
  lines.Add("PipPGTextStreamIdRef     : " + PipPGTextStreamIdRef.toHexaNumericString(level));
}

void TSecondaryVideoStreamInfoPair::Assign(const TSecondaryVideoStreamInfoPair& source) {
  TStreamInfoPair::Assign(source);
  SecondaryAudioStreamIDRef = source.SecondaryAudioStreamIDRef;
  PipPGTextStreamIdRef = source.PipPGTextStreamIdRef;
}

// ---------------------------------------------------------- table

void TblkSTNTable::Clear() {
  PrimaryVideoStreamEntries.Clear();
  PrimaryAudioStreamEntries.Clear();
  PGStreamEntries.Clear();
  IGStreamEntries.Clear();
  PiPPGTextSTStreamEntry.Clear();
  SecondaryAudioStreamEntry.Clear();
  SecondaryVideoStreamEntry.Clear();
  TrailingBytes.Clear();
}

void TblkSTNTable::read(TStream& source) {
  Clear();
  FLength = bd_read_u16(source, "STN table length");
  bd_need(source, FLength, "STN table");
  const int64_t limit = source.GetPosition() + FLength;
  ReservedWord.read(source);
  FNumberOfPrimaryVideoStreamEntries = bd_read_u8(source, "number of primary video streams");
  FNumberOfPrimaryAudioStreamEntries = bd_read_u8(source, "number of primary audio streams");
  FNumberOfPGTextSTStreamEntries = bd_read_u8(source, "number of PG streams");
  FNumberOfIGStreamEntries = bd_read_u8(source, "number of IG streams");
  FNumberOfSecondaryAudioStreamEntries = bd_read_u8(source, "number of secondary audio streams");
  FNumberOfSecondaryVideoStreamEntries = bd_read_u8(source, "number of secondary video streams");
  FNumberOfPiPPGTextSTStreamEntriesPuls = bd_read_u8(source, "number of PiP PG streams");
  ReservedData.read(source);
  PrimaryVideoStreamEntries.read(source, FNumberOfPrimaryVideoStreamEntries, limit);
  PrimaryAudioStreamEntries.read(source, FNumberOfPrimaryAudioStreamEntries, limit);
  PGStreamEntries.read(source, FNumberOfPGTextSTStreamEntries, limit);
  PiPPGTextSTStreamEntry.read(source, FNumberOfPiPPGTextSTStreamEntriesPuls, limit);
  IGStreamEntries.read(source, FNumberOfIGStreamEntries, limit);
  SecondaryAudioStreamEntry.read(source, FNumberOfSecondaryAudioStreamEntries, limit);
  SecondaryVideoStreamEntry.read(source, FNumberOfSecondaryVideoStreamEntries, limit);
  const int64_t position = source.GetPosition();
  if (position > limit)
    throw EReadError(Format("%sSTN table: the stream entries end at position %d, behind the table's end %d",
                            {bd_file_prefix(source), position, limit}));
  if (position < limit) TrailingBytes.fromByteArray(bd_read_bytes(source, limit - position, "STN table"));
}

uint16_t TblkSTNTable::DataLength() const {
  const int32_t length = 14 + PrimaryVideoStreamEntries.Size() + PrimaryAudioStreamEntries.Size() +
                         PGStreamEntries.Size() + PiPPGTextSTStreamEntry.Size() + IGStreamEntries.Size() +
                         SecondaryAudioStreamEntry.Size() + SecondaryVideoStreamEntry.Size() + TrailingBytes.Count();
  if (length > 0xFFFF) throw EWriteError(Format("STN table of %d bytes: at most 65535 fit", {length}));
  return static_cast<uint16_t>(length);
}

void TblkSTNTable::write(TStream& destination) const {
  const auto count_byte = [](int32_t count) {
    if (count > 255) throw EWriteError(Format("STN table list of %d streams: at most 255 fit", {count}));
    return static_cast<uint8_t>(count);
  };
  bd_write_u16(destination, DataLength());
  ReservedWord.WriteBytes(destination, 0, -1);
  bd_write_u8(destination, count_byte(PrimaryVideoStreamEntries.Count()));
  bd_write_u8(destination, count_byte(PrimaryAudioStreamEntries.Count()));
  bd_write_u8(destination, count_byte(PGStreamEntries.Count()));
  bd_write_u8(destination, count_byte(IGStreamEntries.Count()));
  bd_write_u8(destination, count_byte(SecondaryAudioStreamEntry.Count()));
  bd_write_u8(destination, count_byte(SecondaryVideoStreamEntry.Count()));
  bd_write_u8(destination, count_byte(PiPPGTextSTStreamEntry.Count()));
  ReservedData.WriteBytes(destination, 0, -1);
  PrimaryVideoStreamEntries.write(destination);
  PrimaryAudioStreamEntries.write(destination);
  PGStreamEntries.write(destination);
  PiPPGTextSTStreamEntry.write(destination);
  IGStreamEntries.write(destination);
  SecondaryAudioStreamEntry.write(destination);
  SecondaryVideoStreamEntry.write(destination);
  TrailingBytes.ToStream(destination);
}

void TblkSTNTable::Assign(const TblkSTNTable& source) {
  if (&source == this) return;
  ReservedWord.Assign(source.ReservedWord);
  ReservedData.Assign(source.ReservedData);
  PrimaryVideoStreamEntries = source.PrimaryVideoStreamEntries;
  PrimaryAudioStreamEntries = source.PrimaryAudioStreamEntries;
  PGStreamEntries = source.PGStreamEntries;
  IGStreamEntries = source.IGStreamEntries;
  PiPPGTextSTStreamEntry = source.PiPPGTextSTStreamEntry;
  SecondaryAudioStreamEntry = source.SecondaryAudioStreamEntry;
  SecondaryVideoStreamEntry = source.SecondaryVideoStreamEntry;
  TrailingBytes = source.TrailingBytes;
}

void TblkSTNTable::ToStringList(TStringList& lines, int level) const {
  lines.Add(std::string(60, '-'));
  lines.Add("    blkSTNTable");
  lines.Add("Length                   : " + hex(FLength));
  lines.Add("ReservedWord             : " + ReservedWord.ToHexString(-1));
  lines.Add(Format("Counts                   : %d %d %d %d %d %d %d",
                   {FNumberOfPrimaryVideoStreamEntries, FNumberOfPrimaryAudioStreamEntries,
                    FNumberOfPGTextSTStreamEntries, FNumberOfIGStreamEntries, FNumberOfSecondaryAudioStreamEntries,
                    FNumberOfSecondaryVideoStreamEntries, FNumberOfPiPPGTextSTStreamEntriesPuls}));
  lines.Add("ReservedData             : " + ReservedData.ToHexString(-1));
  const auto list = [&](const auto& pairs, const char* heading) {
    if (pairs.Count() == 0) return;
    lines.Add(Format(heading, {pairs.Count()}));
    pairs.ToStringList(lines, level);
  };
  list(PrimaryVideoStreamEntries, "      Primary Video streams, Count %d");
  list(PrimaryAudioStreamEntries, "      Primary Audio streams, Count %d");
  list(PGStreamEntries, "      PG streams, Count %d");
  list(PiPPGTextSTStreamEntry, "      PG streams, Count %d");
  list(IGStreamEntries, "      IG streams, Count %d");
  list(SecondaryAudioStreamEntry, "      Secondary Audio streams, Count %d");
  list(SecondaryVideoStreamEntry, "      Secondary Video Streams, Count %d");
}

}  // namespace qel
