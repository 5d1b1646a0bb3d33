#include "bd/ds_model_bdmv_stream_attributes.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

#include "core/rtl_format.h"
#include "core/utf_convert.h"
#include "core/utils_streams.h"

namespace qel {

namespace {

constexpr EHdErrors kOk{EHdError::hdOK};
constexpr EHdErrors kUninterpreted{EHdError::hdClipInfWrongStreamAttribute};

// The attribute bytes of a known class, checked against what the stream holds.
std::vector<uint8_t> read_block(TStream& source, size_t size, std::string_view field) {
  bd_need(source, static_cast<int64_t>(size), field);
  std::vector<uint8_t> bytes(size);
  TStreamHelper::read_bytes(source, bytes);
  return bytes;
}

std::string language_at(const std::vector<uint8_t>& bytes, size_t offset) {
  return chars_from_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset, 3));
}

// Exactly three bytes, whatever the length of the text, so that the block
// keeps its size: cut behind the third character, padded with zero bytes.
void put_language(std::vector<uint8_t>& bytes, size_t offset, const std::string& code) {
  const std::string low = low_bytes_of_chars(code);
  for (size_t i = 0; i < 3; ++i) bytes[offset + i] = i < low.size() ? static_cast<uint8_t>(low[i]) : 0;
}

void write_block(TStream& destination, const std::vector<uint8_t>& bytes) {
  destination.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool tag_between(ETsStreamTag tag, ETsStreamTag first, ETsStreamTag last) { return tag >= first && tag <= last; }

}  // namespace

// ------------------------------------------------------------------ base

bool TStreamAttributeType::is_clip_info_family(EHdStructureFileType file_kind) {
  return file_kind == EHdStructureFileType::sftClipInf || file_kind == EHdStructureFileType::sftBckClipInf;
}

uint8_t TStreamAttributeType::DataLength(EHdStructureFileType file_kind) const {
  return static_cast<uint8_t>(1 + attribute_size(file_kind));
}

void TStreamAttributeType::Assign(const TStreamAttributeType& source) {
  if (&source == this) return;
  FBlob = source.FBlob;
  if (typeid(source) == typeid(*this)) FLayoutBytes = source.FLayoutBytes;
}

const std::vector<uint8_t>& TStreamAttributeType::read_layout(TStream& source, EHdStructureFileType file_kind,
                                                               std::string_view field) {
  FLayoutBytes = read_block(source, attribute_size(file_kind), field);
  return FLayoutBytes;
}

std::vector<uint8_t> TStreamAttributeType::layout_to_write(EHdStructureFileType file_kind) const {
  const size_t size = attribute_size(file_kind);
  return FLayoutBytes.size() == size ? FLayoutBytes : std::vector<uint8_t>(size, 0);
}

// ------------------------------------------------------------------ video

bool TStreamAttributeVideo::CanHandle(ETsStreamTag tag) {
  return tag_between(tag, ETsStreamTag::tsstVideoMpeg1, ETsStreamTag::tsstVideoVc1);
}

EHdErrors TStreamAttributeVideo::read(TStream& source, EHdStructureFileType file_kind, uint8_t) {
  const std::vector<uint8_t>& bytes = read_layout(source, file_kind, "video stream attributes");
  VideoFormat = bytes[0] >> 4;
  FrameRate = bytes[0] & 0x0F;
  if (is_clip_info_family(file_kind)) {
    AspectRatio = bytes[1] >> 4;
    CCFlag = (bytes[1] & 0x0F) >> 1;
  }
  return kOk;
}

EHdErrors TStreamAttributeVideo::write(TStream& destination, EHdStructureFileType file_kind) const {
  std::vector<uint8_t> bytes = layout_to_write(file_kind);
  bytes[0] = static_cast<uint8_t>((VideoFormat << 4) | (FrameRate & 0x0F));
  if (is_clip_info_family(file_kind))
    bytes[1] = static_cast<uint8_t>((AspectRatio << 4) | ((CCFlag << 1) & 0x0E) | (bytes[1] & 0x01));
  write_block(destination, bytes);
  return kOk;
}

void TStreamAttributeVideo::ToStringList(TStringList& lines, EHdStructureFileType file_kind) const {
  lines.Add(Format("VideoFormat              : %s (%d)", {VideoFormatToString(), static_cast<int>(VideoFormat)}));
  lines.Add(Format("FrameRate                : %s (%d)", {FrameRateToString(), static_cast<int>(FrameRate)}));
  if (is_clip_info_family(file_kind)) {
    lines.Add(Format("AspectRatio              : %s (%d)", {AspectRatioToString(), static_cast<int>(AspectRatio)}));
    lines.Add(Format("CCFlag                   : %d", {static_cast<int>(CCFlag)}));
  }
}

void TStreamAttributeVideo::Assign(const TStreamAttributeType& source) {
  TStreamAttributeType::Assign(source);
  if (const auto* video = dynamic_cast<const TStreamAttributeVideo*>(&source)) {
    VideoFormat = video->VideoFormat;
    FrameRate = video->FrameRate;
    AspectRatio = video->AspectRatio;
    CCFlag = video->CCFlag;
  }
}

uint8_t TStreamAttributeVideo::VideoQuality() const {
  switch (VideoFormat) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 7: return 3;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    default: return 255;
  }
}

// ------------------------------------------------------------------ audio

bool TStreamAttributeAudio::CanHandle(ETsStreamTag tag) {
  return tag_between(tag, ETsStreamTag::tsstAudioMpeg1, ETsStreamTag::tsstAudioSecondaryDtsHd);
}

EHdErrors TStreamAttributeAudio::read(TStream& source, EHdStructureFileType file_kind, uint8_t) {
  const std::vector<uint8_t>& bytes = read_layout(source, file_kind, "audio stream attributes");
  AudioPresentationType = bytes[0] >> 4;
  SamplingFrequency = bytes[0] & 0x0F;
  AudioLanguageCode = language_at(bytes, 1);
  return kOk;
}

EHdErrors TStreamAttributeAudio::write(TStream& destination, EHdStructureFileType file_kind) const {
  std::vector<uint8_t> bytes = layout_to_write(file_kind);
  bytes[0] = static_cast<uint8_t>((AudioPresentationType << 4) | (SamplingFrequency & 0x0F));
  put_language(bytes, 1, AudioLanguageCode);
  write_block(destination, bytes);
  return kOk;
}

void TStreamAttributeAudio::ToStringList(TStringList& lines, EHdStructureFileType) const {
  lines.Add(Format("AudioPresentationType    : %s (%d)",
                   {AudioPresentationTypeToString(), static_cast<int>(AudioPresentationType)}));
  lines.Add(Format("SamplingFrequency        : %s (%d)",
                   {SamplingFrequencyToString(), static_cast<int>(SamplingFrequency)}));
  lines.Add(Format("AudioLanguageCode        : %s", {AudioLanguageCode}));
}

void TStreamAttributeAudio::Assign(const TStreamAttributeType& source) {
  TStreamAttributeType::Assign(source);
  if (const auto* audio = dynamic_cast<const TStreamAttributeAudio*>(&source)) {
    AudioPresentationType = audio->AudioPresentationType;
    SamplingFrequency = audio->SamplingFrequency;
    AudioLanguageCode = audio->AudioLanguageCode;
  }
}

// ------------------------------------------------- presentation graphics

bool TStreamAttributeOverlayBitmap::CanHandle(ETsStreamTag tag) { return tag == ETsStreamTag::tsstImagePgs; }

EHdErrors TStreamAttributeOverlayBitmap::read(TStream& source, EHdStructureFileType file_kind, uint8_t) {
  OBLanguageCode = language_at(read_layout(source, file_kind, "presentation graphics stream attributes"), 0);
  return kOk;
}

EHdErrors TStreamAttributeOverlayBitmap::write(TStream& destination, EHdStructureFileType file_kind) const {
  std::vector<uint8_t> bytes = layout_to_write(file_kind);
  put_language(bytes, 0, OBLanguageCode);
  write_block(destination, bytes);
  return kOk;
}

void TStreamAttributeOverlayBitmap::ToStringList(TStringList& lines, EHdStructureFileType) const {
  lines.Add(Format("OBLanguageCode           : %s", {OBLanguageCode}));
}

void TStreamAttributeOverlayBitmap::Assign(const TStreamAttributeType& source) {
  TStreamAttributeType::Assign(source);
  if (const auto* pg = dynamic_cast<const TStreamAttributeOverlayBitmap*>(&source)) OBLanguageCode = pg->OBLanguageCode;
}

// -------------------------------------------------- interactive graphics

bool TStreamAttributeMenu::CanHandle(ETsStreamTag tag) { return tag == ETsStreamTag::tsstImageIgs; }

EHdErrors TStreamAttributeMenu::read(TStream& source, EHdStructureFileType file_kind, uint8_t) {
  MBLanguageCode = language_at(read_layout(source, file_kind, "interactive graphics stream attributes"), 0);
  return kOk;
}

EHdErrors TStreamAttributeMenu::write(TStream& destination, EHdStructureFileType file_kind) const {
  std::vector<uint8_t> bytes = layout_to_write(file_kind);
  put_language(bytes, 0, MBLanguageCode);
  write_block(destination, bytes);
  return kOk;
}

void TStreamAttributeMenu::ToStringList(TStringList& lines, EHdStructureFileType) const {
  lines.Add(Format("MBLanguageCode           : %s", {MBLanguageCode}));
}

void TStreamAttributeMenu::Assign(const TStreamAttributeType& source) {
  TStreamAttributeType::Assign(source);
  if (const auto* ig = dynamic_cast<const TStreamAttributeMenu*>(&source)) MBLanguageCode = ig->MBLanguageCode;
}

// ---------------------------------------------------------- text subtitles

bool TStreamAttributeTextSub::CanHandle(ETsStreamTag tag) { return tag == ETsStreamTag::tsstImageTextSubtitle; }

EHdErrors TStreamAttributeTextSub::read(TStream& source, EHdStructureFileType file_kind, uint8_t) {
  const std::vector<uint8_t>& bytes = read_layout(source, file_kind, "text subtitle stream attributes");
  UnKn = bytes[0];
  TSLanguageCode = language_at(bytes, 1);
  return kOk;
}

EHdErrors TStreamAttributeTextSub::write(TStream& destination, EHdStructureFileType file_kind) const {
  std::vector<uint8_t> bytes = layout_to_write(file_kind);
  bytes[0] = UnKn;
  put_language(bytes, 1, TSLanguageCode);
  write_block(destination, bytes);
  return kOk;
}

void TStreamAttributeTextSub::ToStringList(TStringList& lines, EHdStructureFileType) const {
  lines.Add(Format("UnKn                     : %d", {static_cast<int>(UnKn)}));
  lines.Add(Format("TSLanguageCode           : %s", {TSLanguageCode}));
}

void TStreamAttributeTextSub::Assign(const TStreamAttributeType& source) {
  TStreamAttributeType::Assign(source);
  if (const auto* text = dynamic_cast<const TStreamAttributeTextSub*>(&source)) {
    UnKn = text->UnKn;
    TSLanguageCode = text->TSLanguageCode;
  }
}

// ------------------------------------------------------------------ unknown

bool TStreamAttributeUK::CanHandle(ETsStreamTag tag) { return tag == ETsStreamTag::tsstUnknown; }

EHdErrors TStreamAttributeUK::read(TStream& source, EHdStructureFileType, uint8_t block_length) {
  // The length byte counts the coding-type byte, which the caller has read.
  const size_t size = block_length > 0 ? block_length - 1u : 0u;
  FBlob.fromByteArray(read_block(source, size, "stream attributes of an unknown coding type"));
  return kUninterpreted;
}

EHdErrors TStreamAttributeUK::write(TStream& destination, EHdStructureFileType) const {
  write_block(destination, FBlob.Bytes());
  return kUninterpreted;
}

uint8_t TStreamAttributeUK::DataLength(EHdStructureFileType) const {
  return static_cast<uint8_t>(std::min(255, 1 + FBlob.Count()));
}

void TStreamAttributeUK::ToStringList(TStringList& lines, EHdStructureFileType) const {
  lines.Add("Unknown data:");
  FBlob.toHexaNumericStringList(lines, 16);
}

// ------------------------------------------------------------------ factory

namespace {

struct TAttributeClass {
  bool (*can_handle)(ETsStreamTag);
  TStreamAttributePtr (*create)();
};

template <class T>
TAttributeClass class_of() {
  return {&T::CanHandle, [] { return TStreamAttributePtr(std::make_unique<T>()); }};
}

// The registered classes in the order they are asked; the unknown class is
// the fallback, not a member.
const std::vector<TAttributeClass>& attribute_classes() {
  static const std::vector<TAttributeClass> classes = {
      class_of<TStreamAttributeMenu>(), class_of<TStreamAttributeOverlayBitmap>(), class_of<TStreamAttributeTextSub>(),
      class_of<TStreamAttributeAudio>(), class_of<TStreamAttributeVideo>()};
  return classes;
}

}  // namespace

bool TStreamAttributeFactory::CreateStreamAttribute(TStreamAttributePtr& attribute, ETsStreamTag tag) {
  for (const TAttributeClass& cls : attribute_classes())
    if (cls.can_handle(tag)) {
      attribute = cls.create();
      return true;
    }
  attribute = std::make_unique<TStreamAttributeUK>();
  return true;
}

EHdErrors TStreamAttributeFactory::Read(TStreamAttributePtr& attribute, TStream& source, ETsStreamTag tag,
                                        EHdStructureFileType file_kind, uint8_t block_length) {
  CreateStreamAttribute(attribute, tag);
  return attribute->read(source, file_kind, block_length);
}

EHdErrors TStreamAttributeFactory::Write(const TStreamAttributeType& attribute, TStream& destination,
                                         EHdStructureFileType file_kind) {
  return attribute.write(destination, file_kind);
}

void TStreamAttributeFactory::Copy(const TStreamAttributeType& source, ETsStreamTag tag,
                                   TStreamAttributePtr& attribute) {
  CreateStreamAttribute(attribute, tag);
  attribute->Assign(source);
}

}  // namespace qel
