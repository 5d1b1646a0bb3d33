#include "bd/ds_vsc_dvd_streams.h"

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"

namespace qel {

QEL_CLASS_PROPS(TVscDvdVideoStream) {
  return {QEL_P(AspectRatio), QEL_P(CodingMode), QEL_P(Height), QEL_P(Width), QEL_P(Standard),
          QEL_P(LetterBoxed), QEL_P(DisableAutomaticLetterBox), QEL_P(DisableAutomaticPanScan)};
}
QEL_CLASS_PROPS(TVscDvdBaseStreamItem) { return {QEL_P(Language), QEL_P(PID)}; }
QEL_CLASS_PROPS(TVscDvdAudioStream) { return {QEL_P(AudioStreamControl)}; }
QEL_CLASS_PROPS(TVscDvdPgStream) {
  return {QEL_P(ForThirdsStream), QEL_P(WideStream), QEL_P(LetterBoxStream), QEL_P(PanScanStream),
          QEL_P(ModelStreamIndex)};
}
QEL_CLASS_PROPS(TVscDvdBaseStreamCollectionClass) { return {}; }
QEL_CLASS_PROPS(TVscDvdAudioStreamsCollection) { return {}; }
QEL_CLASS_PROPS(TVscDvdPgStreamsCollection) { return {}; }

namespace {

const char* bool_text(bool value) { return value ? "True" : "False"; }

}  // namespace

uint16_t dvd_audio_stream_pid(uint8_t coding_mode, uint8_t stream_number) {
  const auto n = static_cast<uint16_t>(stream_number & 7);
  switch (coding_mode) {
    case 0: return static_cast<uint16_t>(0x80 + n);
    case 2: return static_cast<uint16_t>(0xC0 + n);
    case 3: return static_cast<uint16_t>(0x1C0 + n);
    case 4: return static_cast<uint16_t>(0xA0 + n);
    case 6: return static_cast<uint16_t>(0x88 + n);
    // Mode 5 is reserved: a fixed linear-PCM id (0xA1) would count the packets
    // of the LPCM stream numbered 1 on it.
    default: return 0xFFFF;
  }
}

uint8_t dvd_audio_coding_mode_of_pid(uint16_t pid) {
  if (pid >= 0x80 && pid <= 0x87) return 0;
  if (pid >= 0x88 && pid <= 0x8F) return 6;
  if (pid >= 0xA0 && pid <= 0xAF) return 4;
  if (pid >= 0xC0 && pid <= 0xCF) return 2;
  if (pid >= 0x1C0 && pid <= 0x1CF) return 3;
  return 1;
}

// --- video ------------------------------------------------------------------------

void TVscDvdVideoStream::AssignFromAttributes(const TIFoAttributes& attributes) {
  AspectRatio = attributes.AspectRatio();
  CodingMode = attributes.CodingMode();
  Height = attributes.Height();
  Width = attributes.Width();
  Standard = static_cast<uint8_t>(attributes.Standard());
  DisableAutomaticLetterBox = attributes.DisableAutomaticLetterBox();
  DisableAutomaticPanScan = attributes.DisableAutomaticPanScan();
  LetterBoxed = attributes.LetterBoxed();
}

void TVscDvdVideoStream::AssignTo(TObject& target) const {
  auto* video = dynamic_cast<TVscDvdVideoStream*>(&target);
  if (video == nullptr) raise_assign_error(*this, target);
  video->Enabled = Enabled;
  video->Expanded = Expanded;
  video->Focused = Focused;
  video->Selected = Selected;
  video->AspectRatio = AspectRatio;
  video->CodingMode = CodingMode;
  video->Height = Height;
  video->Width = Width;
  video->Standard = Standard;
  video->LetterBoxed = LetterBoxed;
  video->DisableAutomaticLetterBox = DisableAutomaticLetterBox;
  video->DisableAutomaticPanScan = DisableAutomaticPanScan;
}

std::string TVscDvdVideoStream::CodingModeToString() const { return CodingMode <= 1 ? "Mpeg-2" : ""; }

std::string TVscDvdVideoStream::StandardToString() const {
  switch (Standard) {
    case 0: return "NTSC";
    case 1: return "PAL";
    default: return "";
  }
}

std::string TVscDvdVideoStream::AspectRatioToString() const {
  switch (AspectRatio) {
    case 0: return "4:3";
    case 1: return "not specified";
    case 2: return "reserved";
    case 3: return "16:9";
    default: return "";
  }
}

std::string TVscDvdVideoStream::Resolution() const {
  return Format("%dx%d (%s)", {Width, Height, StandardToString()});
}

std::string TVscDvdVideoStream::ToString() const {
  return Format(
      "Video stream: %s, %s channels, %s , %s, Letterboxe: %s, Disable automatic letterbox: %s, "
      "Disable automatic PanScan: %s",
      {CodingModeToString(), StandardToString(), Resolution(), AspectRatioToString(), bool_text(LetterBoxed),
       bool_text(DisableAutomaticLetterBox), bool_text(DisableAutomaticPanScan)});
}

void TVscDvdVideoStream::LogStream(const TLoggerKeys& keys) const {
  if (!keys.empty()) multi_logger().Log(keys, ToString());
}

// --- audio and subpicture items ---------------------------------------------------

TVscDvdBaseStreamItem::TVscDvdBaseStreamItem(THDProjectOwnedCollection& collection)
    : THDProjectCollectionItem(collection) {
  Selected = true;
}

void TVscDvdBaseStreamItem::AssignTo(TCollectionItem& target) const {
  auto* item = dynamic_cast<TVscDvdBaseStreamItem*>(&target);
  if (item == nullptr) raise_assign_error(*this, target);
  item->Enabled = Enabled;
  item->Expanded = Expanded;
  item->Focused = Focused;
  item->Language = Language;
  item->PID = PID;
  item->Selected = Selected;
}

void TVscDvdBaseStreamItem::LogStream(const TLoggerKeys& keys) const {
  if (!keys.empty()) multi_logger().Log(keys, ToString());
}

std::string TVscDvdBaseStreamItem::language_or(const char* fallback) const {
  return Language.find_first_not_of(' ') == std::string::npos ? fallback : Language;
}

TVscDvdAudioStream::TVscDvdAudioStream(THDProjectOwnedCollection& collection) : TVscDvdBaseStreamItem(collection) {}

void TVscDvdAudioStream::AssignTo(TCollectionItem& target) const {
  auto* audio = dynamic_cast<TVscDvdAudioStream*>(&target);
  if (audio == nullptr) raise_unable_to_assign(*this, target);
  TVscDvdBaseStreamItem::AssignTo(target);
  audio->attribs = attribs;
  audio->AudioStreamControl = AudioStreamControl;
}

std::string TVscDvdAudioStream::ToShortString() const {
  return Format("$%s, %s, %d, %s",
                {IntToHex(PID, 2), attribs.audio_coding_mode_text(), attribs.audio_channel_count(), language_or("unk")});
}

std::string TVscDvdAudioStream::ToString() const {
  return Format("Audio stream $%s: %s, %s, %s channels, %s , Mode %s, %s",
                {IntToHex(PID, 2), attribs.audio_coding_mode_text(), language_or("unk"),
                 std::to_string(attribs.audio_channel_count()), attribs.audio_sample_rate_text(),
                 attribs.audio_application_mode_text(), attribs.audio_quantization_text()});
}

TVscDvdPgStream::TVscDvdPgStream(THDProjectOwnedCollection& collection) : TVscDvdBaseStreamItem(collection) {}

void TVscDvdPgStream::AssignTo(TCollectionItem& target) const {
  auto* pg = dynamic_cast<TVscDvdPgStream*>(&target);
  if (pg == nullptr) raise_unable_to_assign(*this, target);
  TVscDvdBaseStreamItem::AssignTo(target);
  pg->ForThirdsStream = ForThirdsStream;
  pg->WideStream = WideStream;
  pg->LetterBoxStream = LetterBoxStream;
  pg->PanScanStream = PanScanStream;
  pg->ModelStreamIndex = ModelStreamIndex;
}

uint8_t TVscDvdPgStream::GetStreamUsed(uint8_t display_mode) const {
  switch (static_cast<EPgFor>(display_mode)) {
    case EPgFor::pgf43: return ForThirdsStream;
    case EPgFor::pgfWide: return WideStream;
    case EPgFor::pgfLetterBox: return LetterBoxStream;
    case EPgFor::pgfPanScan: return PanScanStream;
  }
  return 0;
}

std::string TVscDvdPgStream::ToShortString() const { return Format("%d, %s", {Index(), language_or("unk")}); }

std::string TVscDvdPgStream::ToString() const {
  return Format("Sutitle stream %d: %s", {Index(), language_or("Unknown")});
}

// --- collections ------------------------------------------------------------------

TVscDvdBaseStreamItem* TVscDvdBaseStreamCollectionClass::Stream(int index) const {
  if (index < 0 || index >= Count()) index_error(index);
  return static_cast<TVscDvdBaseStreamItem*>(Items(index));
}

bool TVscDvdBaseStreamCollectionClass::HasPID(uint16_t pid) const {
  for (int i = 0; i < Count(); ++i)
    if (Stream(i)->PID == pid) return true;
  return false;
}

bool TVscDvdBaseStreamCollectionClass::HasManuallyAddedStreams() const {
  for (int i = 0; i < Count(); ++i)
    if (Stream(i)->ManuallyAdded) return true;
  return false;
}

void TVscDvdBaseStreamCollectionClass::Sort(bool log_actions, const TLoggerKeys& keys) {
  bool moved = true;
  while (moved) {
    moved = false;
    for (int i = 0; i + 1 < Count(); ++i) {
      if (Stream(i)->PID <= Stream(i + 1)->PID) continue;
      if (log_actions) LogStreams(keys, true);
      Move(i, i + 1);
      if (log_actions) {
        LogStreams(keys, true);
        if (!keys.empty()) multi_logger().Log(keys, "--");
      }
      moved = true;
    }
  }
}

void TVscDvdBaseStreamCollectionClass::MoveTo(int index, TVscDvdBaseStreamCollectionClass& dst) {
  if (typeid(dst) != typeid(*this)) throw Exception("Unable to move object between different kinds of collections");
  TVscDvdBaseStreamItem* item = Stream(index);
  // Items are held by pointer: adding to dst (even when dst is this
  // collection) leaves item and its index where they are.
  item->AssignTo(*dst.TCollection::Add());
  Delete(index);
}

void TVscDvdBaseStreamCollectionClass::AssignTo(TVscDvdBaseStreamCollectionClass& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (int i = 0; i < Count(); ++i) Stream(i)->AssignTo(*dest.TCollection::Add());
}

void TVscDvdBaseStreamCollectionClass::LogStreams(const TLoggerKeys& keys, bool short_output) const {
  if (keys.empty()) return;
  if (!short_output) {
    for (int i = 0; i < Count(); ++i) Stream(i)->LogStream(keys);
    return;
  }
  std::string line = StreamsCaption();
  if (Count() == 0) line += " []";
  for (int i = 0; i < Count(); ++i) line += (i == 0 ? "[" : " [") + Stream(i)->ToShortString() + "]";
  multi_logger().Log(keys, line);
}

TVscDvdAudioStream* TVscDvdAudioStreamsCollection::Add(uint16_t new_pid) {
  TVscDvdAudioStream* stream = Add();
  stream->PID = new_pid;
  stream->attribs.set_audio_coding_mode(dvd_audio_coding_mode_of_pid(new_pid));
  return stream;
}

TVscDvdAudioStream* TVscDvdAudioStreamsCollection::GetItemByPid(uint16_t pid) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->PID == pid) return Items(i);
  return nullptr;
}

}  // namespace qel
