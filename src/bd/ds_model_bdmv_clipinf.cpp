#include "bd/ds_model_bdmv_clipinf.h"

#include <algorithm>
#include <vector>

#include "bd/ds_base_paths.h"
#include "core/rtl_datetime.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utf_convert.h"
#include "core/utils_streams.h"
#include "os/U_WinUtils.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"

namespace qel {

namespace {

constexpr EHdErrors kOk{EHdError::hdOK};
constexpr EHdErrors kReadError{EHdError::hdFileErrorRead};
constexpr EHdStructureFileType kClipFamily = EHdStructureFileType::sftClipInf;

// The layout sizes of the clip info block: without and with the following-clip
// fields.
constexpr uint32_t kClipInfoLength = 176;
constexpr uint32_t kClipInfoCC5Length = 192;

// A text read from a fixed-width field, without the zero bytes that pad it.
std::string read_padded_text(TStream& source, int32_t width, std::string_view field) {
  std::string text = bd_read_chars(source, width, field);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The first width characters of a text.
std::string cut_text(const std::string& text, size_t width) {
  const std::u16string units = utf8_to_utf16(text);
  return units.size() <= width ? text : utf16_to_utf8(units.substr(0, width));
}

// Reads the length of a block and checks it against the stream: false when
// the block claims more bytes than the stream holds.
bool read_block_length(TStream& source, uint32_t& length, std::string_view field) {
  length = bd_read_u32(source, field);
  return bd_bytes_left(source) >= int64_t{length};
}

// The bytes between the position and the block's end, when there are any.
void read_trailing(TStream& source, int64_t block_end, THDByteCollection& bytes) {
  const int64_t count = block_end - source.GetPosition();
  if (count > 0) bytes.fromByteArray(bd_read_bytes(source, count, "block data"));
}

std::string hex_dec(uint64_t value) { return Format("0x%x(%d)", {value, value}); }

std::string time_line(const char* name, uint32_t ticks_45k) {
  const double seconds = ticks_45k / 45000.0;
  return Format("%s : %d %.4fs (%s)", {name, ticks_45k, seconds, FormatDateTime("hh:nn:ss.zzz", seconds / 86400.0)});
}

}  // namespace

// ---------------------------------------------------------------- clip info

EHdErrors TblkClipInfo::read(TStream& source) {
  TrailingBytes.Clear();
  const int64_t start = source.GetPosition();
  if (!read_block_length(source, FLength, "clip info length")) return kReadError;
  if (FLength == 0) return kOk;
  bd_skip(source, 2, "clip info reserved bytes");
  ClipstreamType = bd_read_u8(source, "clip stream type");
  ApplicationType = bd_read_u8(source, "application type");
  IsCC5 = bd_read_u32(source, "clip info flags") & 1;
  TSRecordingRate = bd_read_u32(source, "TS recording rate");
  NumberOfSourcePackets = bd_read_u32(source, "number of source packets");
  bd_skip(source, 128, "clip info reserved bytes");
  TSTypeInfoBlock.FLength = bd_read_u16(source, "TS type info length");
  if (TSTypeInfoBlock.FLength != 0) {
    TSTypeInfoBlock.ValidityFlag = bd_read_u8(source, "TS type info validity flag");
    TSTypeInfoBlock.Formatidentifier = read_padded_text(source, 4, "TS format identifier");
    TSTypeInfoBlock.NetworkInformation = read_padded_text(source, 9, "TS network information");
    TSTypeInfoBlock.StreamFormatName = read_padded_text(source, 16, "TS stream format name");
  }
  if (IsCC5) {
    bd_skip(source, 1, "following clip reserved byte");
    FollowingClipStreamType = bd_read_u8(source, "following clip stream type");
    bd_skip(source, 4, "following clip reserved bytes");
    FollowingClipInformationFileName = read_padded_text(source, 5, "following clip information file name");
    FollowingClipCodecIdentifier = read_padded_text(source, 4, "following clip codec identifier");
    bd_skip(source, 1, "following clip reserved byte");
  }
  read_trailing(source, start + 4 + FLength, TrailingBytes);
  return kOk;
}

uint32_t TblkClipInfo::DataLength() const {
  return (IsCC5 ? kClipInfoCC5Length : kClipInfoLength) + static_cast<uint32_t>(TrailingBytes.Count());
}

void TblkClipInfo::write(TStream& destination) {
  TSTypeInfoBlock.Formatidentifier = cut_text(TSTypeInfoBlock.Formatidentifier, 4);
  TSTypeInfoBlock.NetworkInformation = cut_text(TSTypeInfoBlock.NetworkInformation, 9);
  TSTypeInfoBlock.StreamFormatName = cut_text(TSTypeInfoBlock.StreamFormatName, 16);
  bd_write_u32(destination, DataLength());
  bd_write_u16(destination, 0);
  bd_write_u8(destination, ClipstreamType);
  bd_write_u8(destination, ApplicationType);
  bd_write_u32(destination, IsCC5 & 1u);
  bd_write_u32(destination, TSRecordingRate);
  bd_write_u32(destination, NumberOfSourcePackets);
  TStreamHelper::write_zeros(destination, 128);
  bd_write_u16(destination, 30);
  bd_write_u8(destination, TSTypeInfoBlock.ValidityFlag);
  bd_write_fixed_chars(destination, TSTypeInfoBlock.Formatidentifier, 4);
  bd_write_fixed_chars(destination, TSTypeInfoBlock.NetworkInformation, 9);
  bd_write_fixed_chars(destination, TSTypeInfoBlock.StreamFormatName, 16);
  if (IsCC5) {
    bd_write_u8(destination, 0);
    bd_write_u8(destination, FollowingClipStreamType);
    bd_write_u32(destination, 0);
    bd_write_fixed_chars(destination, FollowingClipInformationFileName, 5);
    bd_write_fixed_chars(destination, FollowingClipCodecIdentifier, 4);
    bd_write_u8(destination, 0);
  }
  TrailingBytes.ToStream(destination);
}

void TblkClipInfo::ToStringList(TStringList& lines) const {
  lines.Add("blkClipInf");
  lines.Add("Length : " + hex_dec(FLength));
  lines.Add("ClipstreamType : " + hex_dec(ClipstreamType));
  lines.Add("ApplicationType : " + hex_dec(ApplicationType));
  lines.Add("IsCC5 : " + hex_dec(IsCC5));
  lines.Add("TSRecordingRate : " + hex_dec(TSRecordingRate));
  lines.Add("NumberOfSourcePackets : " + hex_dec(NumberOfSourcePackets));
  lines.Add("ValidityFlag : " + hex_dec(TSTypeInfoBlock.ValidityFlag));
  lines.Add("Formatidentifier : " + TSTypeInfoBlock.Formatidentifier);
  lines.Add("NetworkInformation : " + TSTypeInfoBlock.NetworkInformation);
  lines.Add("StreamFormatName : " + TSTypeInfoBlock.StreamFormatName);
  if (IsCC5) {
    lines.Add("FollowingClipStreamType : " + hex_dec(FollowingClipStreamType));
    lines.Add("FollowingClipInformationFileName : " + FollowingClipInformationFileName);
    lines.Add("FollowingClipCodecIdentifier : " + FollowingClipCodecIdentifier);
  }
  if (TrailingBytes.Count() > 0) {
    lines.Add("Blob following");
    TrailingBytes.toHexaNumericStringList(lines, 16);
  }
}

// ---------------------------------------------------------------- sequence info

void TSTCSequence::AssignTo(TCollectionItem& target) const {
  auto* sequence = dynamic_cast<TSTCSequence*>(&target);
  if (sequence == nullptr || sequence == this) return;
  sequence->PCR_PID = PCR_PID;
  sequence->PresentationEndTime = PresentationEndTime;
  sequence->PresentationStartTime = PresentationStartTime;
  sequence->SPN_STC_Start = SPN_STC_Start;
}

EHdErrors TblkSequenceInfo::read(TStream& source) {
  Clear();
  TrailingBytes.Clear();
  const int64_t start = source.GetPosition();
  if (!read_block_length(source, FLength, "sequence info length")) return kReadError;
  bd_skip(source, 1, "sequence info reserved byte");
  One = bd_read_u8(source, "number of ATC sequences");
  SPN_ATC_Start = bd_read_u32(source, "SPN of the ATC start");
  FNumberOfSTCSequences = bd_read_u8(source, "number of STC sequences");
  Zero = bd_read_u8(source, "offset of the STC identifiers");
  bd_need(source, 14 * int64_t{FNumberOfSTCSequences}, "STC sequences");
  for (int i = 0; i < FNumberOfSTCSequences; ++i) {
    TSTCSequence& sequence = *Add();
    sequence.PCR_PID = bd_read_u16(source, "PCR PID");
    sequence.SPN_STC_Start = bd_read_u32(source, "SPN of the STC start");
    sequence.PresentationStartTime = bd_read_u32(source, "presentation start time");
    sequence.PresentationEndTime = bd_read_u32(source, "presentation end time");
  }
  read_trailing(source, start + 4 + FLength, TrailingBytes);
  return kOk;
}

uint32_t TblkSequenceInfo::DataLength() const { return 8 + 14 * static_cast<uint32_t>(Count()) + TrailingBytes.Count(); }

void TblkSequenceInfo::write(TStream& destination) const {
  if (Count() > 255) throw EWriteError(Format("Sequence info with %d STC sequences: at most 255 fit", {Count()}));
  bd_write_u32(destination, DataLength());
  bd_write_u8(destination, 0);
  bd_write_u8(destination, One);
  bd_write_u32(destination, SPN_ATC_Start);
  bd_write_u8(destination, static_cast<uint8_t>(Count()));
  bd_write_u8(destination, Zero);
  for (int i = 0; i < Count(); ++i) {
    const TSTCSequence& sequence = *GetItem(i);
    bd_write_u16(destination, sequence.PCR_PID);
    bd_write_u32(destination, sequence.SPN_STC_Start);
    bd_write_u32(destination, sequence.PresentationStartTime);
    bd_write_u32(destination, sequence.PresentationEndTime);
  }
  TrailingBytes.ToStream(destination);
}

void TblkSequenceInfo::Assign(const TCollection& source) {
  if (&source == this) return;
  if (const auto* info = dynamic_cast<const TblkSequenceInfo*>(&source)) {
    FLength = info->FLength;
    FNumberOfSTCSequences = info->FNumberOfSTCSequences;
    One = info->One;
    SPN_ATC_Start = info->SPN_ATC_Start;
    Zero = info->Zero;
    TrailingBytes = info->TrailingBytes;
  }
  TGenericCollection<TSTCSequence>::Assign(source);
}

void TblkSequenceInfo::ToStringList(TStringList& lines) const {
  lines.Add("blkSequenceInfo");
  lines.Add("Length : " + hex_dec(FLength));
  lines.Add("NumberOfATCSequences : " + hex_dec(One));
  lines.Add("SPN_ATC_Start : " + hex_dec(SPN_ATC_Start));
  lines.Add("NumberOfSTCSequences : " + hex_dec(static_cast<uint32_t>(Count())));
  lines.Add("OffsetSTCId : " + hex_dec(Zero));
  for (int i = 0; i < Count(); ++i) {
    const TSTCSequence& s = *GetItem(i);
    lines.Add("PCR_PID : " + hex_dec(s.PCR_PID));
    lines.Add("SPN_STC_Start : " + hex_dec(s.SPN_STC_Start));
    lines.Add(time_line("PresentationStartTime", s.PresentationStartTime));
    lines.Add(time_line("PresentationEndTime", s.PresentationEndTime));
    lines.Add(time_line("Duration", s.PresentationEndTime - s.PresentationStartTime));
  }
  if (TrailingBytes.Count() > 0) {
    lines.Add("Blob following");
    TrailingBytes.toHexaNumericStringList(lines, 16);
  }
}

// ---------------------------------------------------------------- program info

uint8_t TblkStreamCodingInfo::CodingTypeByte() const {
  return stream_tag_of_coding_type(FCodingType) == streamCodingType ? FCodingType
                                                                    : stream_coding_type_of_tag(streamCodingType);
}

void TblkStreamCodingInfo::AssignTo(TCollectionItem& target) const {
  auto* info = dynamic_cast<TblkStreamCodingInfo*>(&target);
  if (info == nullptr || info == this) return;
  info->StreamPID = StreamPID;
  info->streamCodingType = streamCodingType;
  info->FCodingType = FCodingType;
  info->FLength = FLength;
  if (blkStreamCodingType)
    TStreamAttributeFactory::Copy(*blkStreamCodingType, streamCodingType, info->blkStreamCodingType);
  else
    info->blkStreamCodingType.reset();
}

TStreamAttributeType* TblkProgramInfo::FindStreamByPID(uint16_t pid) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->StreamPID == pid) return GetItem(i)->blkStreamCodingType.get();
  return nullptr;
}

EHdErrors TblkProgramInfo::read(TStream& source) {
  Clear();
  TrailingBytes.Clear();
  const int64_t start = source.GetPosition();
  if (!read_block_length(source, FLength, "program info length")) return kReadError;
  if (FLength == 0) return kOk;
  bd_skip(source, 2, "number of program sequences");
  SPNProgramSequebceStart = bd_read_u32(source, "SPN of the program sequence start");
  ProgramMapPID = bd_read_u16(source, "program map PID");
  FNumberOfStreamsInPS = bd_read_u8(source, "number of streams");
  bd_skip(source, 1, "program info reserved byte");
  for (int i = 0; i < FNumberOfStreamsInPS; ++i) {
    // A stream cut off by the end of the file fails the whole block.
    if (bd_bytes_left(source) < 3) return kReadError;
    TblkStreamCodingInfo& info = *Add();
    info.StreamPID = bd_read_u16(source, "stream PID");
    info.FLength = bd_read_u8(source, "stream coding info length");
    if (bd_bytes_left(source) < info.FLength) return kReadError;
    if (info.FLength == 0) continue;
    info.FCodingType = bd_read_u8(source, "stream coding type");
    info.streamCodingType = stream_tag_of_coding_type(info.FCodingType);
    // The attributes are read from their own bytes, padded to the size of the
    // known layouts, so that a length byte shorter than the layout never
    // reads into the next stream.
    std::vector<uint8_t> bytes = bd_read_bytes(source, info.FLength - 1, "stream attributes");
    if (bytes.size() < 20) bytes.resize(20, 0);
    TMemoryStream attributes(bytes);
    TStreamAttributeFactory::Read(info.blkStreamCodingType, attributes, info.streamCodingType, kClipFamily,
                                  info.FLength);
  }
  read_trailing(source, start + 4 + FLength, TrailingBytes);
  return kOk;
}

uint32_t TblkProgramInfo::DataLength() const {
  uint32_t length = 10;
  for (int i = 0; i < Count(); ++i) {
    const TblkStreamCodingInfo& info = *GetItem(i);
    length += 3 + (info.blkStreamCodingType ? info.blkStreamCodingType->DataLength(kClipFamily) : 0);
  }
  return length + static_cast<uint32_t>(TrailingBytes.Count());
}

void TblkProgramInfo::write(TStream& destination) const {
  if (Count() > 255) throw EWriteError(Format("Program info with %d streams: at most 255 fit", {Count()}));
  bd_write_u32(destination, DataLength());
  bd_write_u16(destination, 0x0001);
  bd_write_u32(destination, SPNProgramSequebceStart);
  bd_write_u16(destination, ProgramMapPID);
  bd_write_u8(destination, static_cast<uint8_t>(Count()));
  bd_write_u8(destination, 0);
  for (int i = 0; i < Count(); ++i) {
    const TblkStreamCodingInfo& info = *GetItem(i);
    bd_write_u16(destination, info.StreamPID);
    if (!info.blkStreamCodingType) {
      bd_write_u8(destination, 0);
      continue;
    }
    bd_write_u8(destination, info.blkStreamCodingType->DataLength(kClipFamily));
    bd_write_u8(destination, info.CodingTypeByte());
    TStreamAttributeFactory::Write(*info.blkStreamCodingType, destination, kClipFamily);
  }
  TrailingBytes.ToStream(destination);
}

void TblkProgramInfo::Assign(const TCollection& source) {
  if (&source == this) return;
  if (const auto* info = dynamic_cast<const TblkProgramInfo*>(&source)) {
    FLength = info->FLength;
    FNumberOfStreamsInPS = info->FNumberOfStreamsInPS;
    ProgramMapPID = info->ProgramMapPID;
    SPNProgramSequebceStart = info->SPNProgramSequebceStart;
    TrailingBytes = info->TrailingBytes;
  }
  TGenericCollection<TblkStreamCodingInfo>::Assign(source);
}

void TblkProgramInfo::ToStringList(TStringList& lines) const {
  lines.Add("blkProgramInfo");
  lines.Add("Length : " + hex_dec(FLength));
  lines.Add("SPNProgramSequenceStart : " + hex_dec(SPNProgramSequebceStart));
  lines.Add("ProgramMapPID : " + hex_dec(ProgramMapPID));
  lines.Add("NumberOfStreamsInPS : " + hex_dec(static_cast<uint32_t>(Count())));
  for (int i = 0; i < Count(); ++i) {
    const TblkStreamCodingInfo& info = *GetItem(i);
    lines.Add("StreamPID : " + hex_dec(info.StreamPID));
    lines.Add(Format("StreamCodingType : %s(%s)",
                     {stream_coding_long_name(info.streamCodingType), IntToHex(info.CodingTypeByte(), 2)}));
    if (info.blkStreamCodingType) info.blkStreamCodingType->ToStringList(lines, kClipFamily);
  }
  if (TrailingBytes.Count() > 0) {
    lines.Add("Blob following");
    TrailingBytes.toHexaNumericStringList(lines, 16);
  }
}

// ---------------------------------------------------------------- clip marks

EHdErrors TblkClipMark::read(TStream& source) {
  Blob.Clear();
  if (!read_block_length(source, FLength, "clip mark length")) return kReadError;
  Blob.fromByteArray(bd_read_bytes(source, FLength, "clip marks"));
  return kOk;
}

void TblkClipMark::write(TStream& destination) const {
  bd_write_u32(destination, static_cast<uint32_t>(Blob.Count()));
  Blob.ToStream(destination);
}

// ---------------------------------------------------------------- the file

THdClipInformationFile::THdClipInformationFile(IHdStructureOwner* owner) : FOwner(owner) {
  if (FOwner) F3DFileList = &FOwner->ThreeDFileList();
}

int64_t THdClipInformationFile::FileSize() {
  if (FFileSize == -1) FFileSize = static_cast<int64_t>(find_file_size(SourceM2TSLocation));
  return FFileSize;
}

void THdClipInformationFile::decide_3d() {
  Is3D = false;
  if (FOwner == nullptr) return;
  if (FOwner->Is3D() == E3dState::tdUK) {
    FOwner->Set3DState(SourceM2TSLocation.empty() ? ClipInfFileName : stream_to_clip_info_path(SourceM2TSLocation));
    F3DFileList = &FOwner->ThreeDFileList();
  }
  Is3D = FOwner->Is3D() == E3dState::tdYes && F3DFileList != nullptr &&
         F3DFileList->IndexOf(path_extract_name_no_ext(path_extract_name(ClipInfFileName))) >= 0;
}

EHdError THdClipInformationFile::Load(TStream& stream, bool full_read) {
  stream.SetPosition(0);
  const int64_t size = stream.GetSize();
  if (size < 24) return EHdError::hdClipInfFileError;
  decide_3d();
  // A block the file does not have must not survive from an earlier content.
  blkClipInfo = TblkClipInfo();
  blkSequenceInfo.Clear();
  blkProgramInfo.Clear();
  blkCPI.Clear();
  blkClipMark = TblkClipMark();
  ClipInfoExtensionData.Clear();

  TypeIndicator = bd_read_chars(stream, 4, "clip information type indicator");
  if (TypeIndicator != "HDMV") return EHdError::hdClipInfFileTypeIndicatorError;
  TypeIndicator2 = bd_read_chars(stream, 4, "clip information version");
  FSequenceInfoStartAddress = bd_read_u32(stream, "sequence info start address");
  FProgramInfoStartAddress = bd_read_u32(stream, "program info start address");
  FCPIStartAddress = bd_read_u32(stream, "CPI start address");
  FClipMarkStartAddres = bd_read_u32(stream, "clip mark start address");
  FExtensionDataStartAddress = bd_read_u32(stream, "extension data start address");
  for (const uint32_t address : {FSequenceInfoStartAddress, FProgramInfoStartAddress, FCPIStartAddress,
                                 FClipMarkStartAddres, FExtensionDataStartAddress})
    if (address > size) return EHdError::hdFileErrorRead;

  bd_skip(stream, 12, "clip information reserved bytes");
  EHdErrors result = blkClipInfo.read(stream);
  const auto read_at = [&](uint32_t address, auto&& reader) {
    if (address == 0 || result.contains(EHdError::hdFileErrorRead)) return;
    stream.SetPosition(address);
    result = result | reader();
  };
  read_at(FSequenceInfoStartAddress, [&] { return blkSequenceInfo.read(stream); });
  read_at(FProgramInfoStartAddress, [&] { return blkProgramInfo.read(stream); });
  read_at(FCPIStartAddress, [&] { return blkCPI.read(stream, full_read); });
  read_at(FClipMarkStartAddres, [&] { return blkClipMark.read(stream); });
  read_at(FExtensionDataStartAddress, [&] { return ClipInfoExtensionData.read(stream); });
  return result.contains(EHdError::hdFileErrorRead) ? EHdError::hdFileErrorRead : EHdError::hdOK;
}

EHdError THdClipInformationFile::Load(const std::string& path, bool full_read) {
  const std::string real = resolve_existing_path(path);
  if (real.empty() || !file_exists(real)) return EHdError::hdClipInfFileError;
  ClipInfFileName = path_extract_name_no_ext(real);
  OriginalStructurePath = index_path_of_file(real);
  const std::string stream_path = clip_info_to_stream_path(real);
  std::string found = resolve_existing_path(stream_path);
  if (found.empty()) found = stream_path;
  {
    const std::unique_ptr<TQelFileStream> clip = TQelFileStream::CreateToRead(found);
    if (!clip->opened()) return EHdError::hdM2TSFileError;
    SourceM2TSLocation = found;
    FFileSize = clip->GetSize();
  }
  const std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(real);
  if (!file->opened()) return EHdError::hdClipInfFileError;
  return Load(*file, full_read);
}

bool THdClipInformationFile::probe(const std::string& path) {
  const std::string real = resolve_existing_path(path);
  if (real.empty() || !file_exists(real)) return false;
  const std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(real);
  return file->opened() && probe(*file);
}

bool THdClipInformationFile::probe(TStream& stream) {
  stream.SetPosition(0);
  uint8_t header[8];
  if (!TStreamHelper::try_read(stream, header, 8)) return false;
  return std::equal(header, header + 4, "HDMV") &&
         std::all_of(header + 4, header + 8, [](uint8_t c) { return c >= '0' && c <= '9'; });
}

EHdError THdClipInformationFile::save(const std::string& path) {
  force_directories(path_extract_dir(path));
  // Built in memory first: the file gets one write, not one per field.
  TMemoryStream image;
  const EHdError result = save(image);
  const std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToWrite(path, false, true);
  file->WriteBuffer(image.Memory(), image.GetSize());
  return result;
}

EHdError THdClipInformationFile::save(TStream& stream) {
  const int64_t start = stream.GetPosition();
  bd_write_fixed_chars(stream, TypeIndicator, 4);
  bd_write_fixed_chars(stream, TypeIndicator2, 4);
  FSequenceInfoStartAddress = FProgramInfoStartAddress = FCPIStartAddress = FClipMarkStartAddres =
      FExtensionDataStartAddress = 0;
  TStreamHelper::write_zeros(stream, 20 + 12);
  blkClipInfo.write(stream);
  const auto here = [&] { return static_cast<uint32_t>(stream.GetPosition() - start); };
  FSequenceInfoStartAddress = here();
  blkSequenceInfo.write(stream);
  FProgramInfoStartAddress = here();
  blkProgramInfo.write(stream);
  FCPIStartAddress = here();
  blkCPI.write(stream);
  FClipMarkStartAddres = here();
  blkClipMark.write(stream);
  if (ClipInfoExtensionData.HasData()) {
    FExtensionDataStartAddress = here();
    ClipInfoExtensionData.write(stream);
  }
  const int64_t end = stream.GetPosition();
  stream.SetPosition(start + 8);
  for (const uint32_t address : {FSequenceInfoStartAddress, FProgramInfoStartAddress, FCPIStartAddress,
                                 FClipMarkStartAddres, FExtensionDataStartAddress})
    bd_write_u32(stream, address);
  stream.SetPosition(end);
  if (FCPIStartAddress != 0 && blkCPI.DataLength() != 0) blkCPI.PatchAddresses(stream);
  if (FExtensionDataStartAddress != 0) ClipInfoExtensionData.PatchAddresses(stream);
  return EHdError::hdOK;
}

void THdClipInformationFile::ToStringList(TStringList& lines) {
  const std::string bar(60, '_');
  lines.Add(bar);
  lines.Add("   ____   _       ____   ___");
  lines.Add("  / ___| | |     |  _ \\ |_ _|");
  lines.Add(" | |     | |     | |_) | | |");
  lines.Add(" | |___  | |___  |  __/  | |");
  lines.Add("  \\____| |_____| |_|    |___|");
  lines.Add("");
  lines.Add(bar);
  lines.Add(Format("File : %s", {ClipInfFileName}));
  lines.Add(Format("TypeIndicator : %s", {TypeIndicator}));
  lines.Add(Format("TypeIndicator2 : %s", {TypeIndicator2}));
  blkClipInfo.ToStringList(lines);
  blkSequenceInfo.ToStringList(lines);
  blkProgramInfo.ToStringList(lines);
  lines.Add("blkCPI");
  lines.Add("Length : " + hex_dec(blkCPI.FLength));
  lines.Add("CPIType : " + hex_dec(blkCPI.CPIType));
  for (int i = 0; i < blkCPI.Count(); ++i) {
    TStreamPIDEntry& entry = *blkCPI.GetItem(i);
    entry.BuildEPTables();
    entry.ToStringList(lines, EHdLogDetailLevel::ldlNormal, true, false, false);
  }
  lines.Add("blkClipMark");
  lines.Add("Length : " + hex_dec(blkClipMark.FLength));
  if (blkClipMark.Blob.Count() > 0) {
    lines.Add("Blob following");
    blkClipMark.Blob.toHexaNumericStringList(lines, 16);
  }
  ClipInfoExtensionData.ToStringList(lines);
}

void THdClipInformationFile::AssignTo(TCollectionItem& target) const {
  auto* file = dynamic_cast<THdClipInformationFile*>(&target);
  if (file == nullptr) throw EConvertError("Cannot assign a THdClipInformationFile to a " + target.ClassName());
  if (file == this) return;
  file->TypeIndicator = TypeIndicator;
  file->TypeIndicator2 = TypeIndicator2;
  file->ClipInfFileName = ClipInfFileName;
  file->SourceM2TSLocation = SourceM2TSLocation;
  file->OriginalStructurePath = OriginalStructurePath;
  file->blkClipInfo = blkClipInfo;
  file->blkSequenceInfo.Assign(blkSequenceInfo);
  file->blkProgramInfo.Assign(blkProgramInfo);
  file->blkCPI.Assign(blkCPI);
  file->blkClipMark = blkClipMark;
  file->ClipInfoExtensionData.Clear();
  ClipInfoExtensionData.AssignTo(file->ClipInfoExtensionData);
}

// ---------------------------------------------------------------- collection

THDClipInfCollection::THDClipInfCollection(IHdStructureOwner* owner)
    : TGenericCollection<THdClipInformationFile>([this] { return std::make_unique<THdClipInformationFile>(FOwner); }),
      FOwner(owner) {}

E3dState THDClipInfCollection::Is3D() const { return FOwner ? FOwner->Is3D() : E3dState::tdUK; }

THdClipInformationFile* THDClipInfCollection::FindByClipInfFileName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->ClipInfFileName == name) return GetItem(i);
  return nullptr;
}

THdClipInformationFile* THDClipInfCollection::FindByLocation(const std::string& path) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->SourceM2TSLocation == path) return GetItem(i);
  return nullptr;
}

}  // namespace qel
