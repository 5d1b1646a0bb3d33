// TIFoAttributes: the attribute group of one IFO domain.
#include <algorithm>
#include <cstring>

#include "core/utils_bitstream.h"
#include "dvd/dvdvideo_ifo.h"

namespace qel {

namespace {

constexpr int kMenuSubpictureEntries = 28;

}  // namespace

TIFoAttributes::TIFoAttributes(bool menu) : Fmenu(menu), Fattributes{}, FVideoFrameRate(new_dvd_frame_rate()) {
  FVideoFrameRate->RegisterOnChangeHandler(this, [this](IDVDFrameRate&, uint8_t rate) {
    dvd_check(rate == 24 || rate == 25 || rate == 30,
              "Invalid video frame rate. Possible values are 25 (Pal) or 30 (Ntsc)");
    SetStandard(rate == 30 ? EDVDVideoAttributeStandard::dva_standard_ntsc
                           : EDVDVideoAttributeStandard::dva_standard_pal);
  });
}

TIFoAttributes::~TIFoAttributes() { FVideoFrameRate->UnregisterOnChangeHandler(this); }

void TIFoAttributes::Clear() { Fattributes = TTitleAttributes{}; }

int TIFoAttributes::BinRead(const uint8_t* bytes) {
  std::memcpy(static_cast<void*>(&Fattributes), bytes, static_cast<size_t>(BinSize()));
  uint8_t rate = 0;
  if (Standard() == EDVDVideoAttributeStandard::dva_standard_ntsc) rate = 30;
  if (Standard() == EDVDVideoAttributeStandard::dva_standard_pal) rate = 25;
  FVideoFrameRate->SetFrameRate(rate);
  return BinSize();
}

int TIFoAttributes::BinWrite(uint8_t* destination) {
  const int streams = std::min<int>(NumberOfAudioStreams(), 8);
  for (int i = 0; i < streams; ++i) {
    TDVDAudioAttributes& audio = Fattributes.audios[i];
    if (audio.audio_coding_mode() != 4) audio.set_audio_quantization(3);
  }
  std::memcpy(destination, static_cast<const void*>(&Fattributes), static_cast<size_t>(BinSize()));
  return BinSize();
}

uint16_t TIFoAttributes::NumberOfAudioStreams() const { return get_u16_be(Fattributes.nb_audio_le); }
void TIFoAttributes::SetNumberOfAudioStreams(uint16_t value) { put_u16_be(Fattributes.nb_audio_le, value); }
uint16_t TIFoAttributes::NumberOfsubpicStreams() const { return get_u16_be(Fattributes.nb_subtitles_le); }
void TIFoAttributes::SetNumberOfsubpicStreams(uint16_t value) { put_u16_be(Fattributes.nb_subtitles_le, value); }

TDVDAudioAttributes* TIFoAttributes::AudioAttributesPtr(int index) {
  dvd_check(index >= 0 && index < 8, "Audio index out of bound");
  return &Fattributes.audios[index];
}

// A menu block ends after 28 subpicture entries: a pointer to a 29th would
// reach bytes that are never read from or written to the file.
TDVDSubtitleAttributes* TIFoAttributes::SubTAttributesPtr(int index) {
  const int count = Fmenu ? kMenuSubpictureEntries : 32;
  dvd_check(index >= 0 && index < count, "Subtitle attribute index out of bound");
  return &Fattributes.subtitles[index];
}

TDVDMultichannelExtension* TIFoAttributes::MultiChannelExtensionPtr(int index) {
  if (Fmenu) return nullptr;
  dvd_check(index >= 0 && index < 8, "Multichannel extension index out of bound");
  return &Fattributes.multichannel_extensions[index];
}

}  // namespace qel
