#include "dvd/dvdvideo_ifo_base.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>

#include "core/core_interfaces.h"
#include "core/rtl_exceptions.h"
#include "core/utils_bitstream.h"
#include "os/path_utils.h"

namespace qel {

namespace {

constexpr std::string_view kInvalidTimeRate = "Invalid video frame rate. allowed values: [24, 25,30]";

uint8_t to_bcd(int value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); }
int from_bcd(uint8_t value) { return (value >> 4) * 10 + (value & 0x0F); }
bool is_bcd(uint8_t value) { return (value >> 4) <= 9 && (value & 0x0F) <= 9; }

std::string two_chars(const uint8_t* bytes) {
  return std::string{static_cast<char>(bytes[0]), static_cast<char>(bytes[1])};
}

// Replaces characters 5-6 of a template ("VTS_xx_...") by the index's digits.
std::string with_index(std::string name, int index) {
  name[4] = static_cast<char>('0' + index / 10);
  name[5] = static_cast<char>('0' + index % 10);
  return name;
}

std::string set_file_name(int index, std::string_view vmg_name, std::string_view vts_template) {
  if (index == 0) return std::string(vmg_name);
  if (index < 1 || index > 99) return {};
  return with_index(std::string(vts_template), index);
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks

bool dvd_check(bool condition, std::string_view message) {
  if (!condition) throw Exception(std::string(message));
  return true;
}

bool dvd_check_fmt(bool condition, std::string_view format, TFormatArgs args) {
  if (!condition) throw Exception(Format(format, args));
  return true;
}

// ---------------------------------------------------------------------------
// Language codes

bool dvd_language_bytes(std::string_view code, uint8_t* bytes) {
  EIntlSearchCriterias criteria{EIntlSearchCriteria::sc_iso639_1, EIntlSearchCriteria::sc_iso639_2};
  ILocaleRef locale = get_international()->get_locale(code, criteria, nullptr);
  std::string iso;
  if (locale && !locale->flags().contains(ELocaleflag::lf_undefined)) iso = locale->iso639_1_lang_code();
  if (iso.size() < 2) {
    bytes[0] = 0;
    bytes[1] = 0;
    return false;
  }
  bytes[0] = static_cast<uint8_t>(iso[0] | 0x20);
  bytes[1] = static_cast<uint8_t>(iso[1] | 0x20);
  return true;
}

// ---------------------------------------------------------------------------
// File names

std::string dvd_ifo_file_name(int index) { return set_file_name(index, "VIDEO_TS.IFO", "VTS_xx_0.IFO"); }
std::string dvd_bup_file_name(int index) { return set_file_name(index, "VIDEO_TS.BUP", "VTS_xx_0.BUP"); }
std::string dvd_menu_vob_file_name(int index) { return set_file_name(index, "VIDEO_TS.VOB", "VTS_xx_0.VOB"); }

std::string dvd_title_vob_file_name(int index, int part) {
  std::string name = set_file_name(index, "VIDEO_TS.VOB", "VTS_xx_x.VOB");
  if (index >= 1 && index <= 99) {
    const int digit = part % 10;
    name[7] = static_cast<char>('0' + (digit < 0 ? -digit : digit));
  }
  return name;
}

bool dvd_parse_ifo_file_name(std::string_view path, int& index, bool keep_case) {
  std::string name = path_extract_name(path);
  if (!keep_case)
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (name.size() != 12) return false;
  const std::string_view n = name;
  if (!n.ends_with(".IFO") && !n.ends_with(".BUP")) return false;
  if (n.starts_with("VIDEO_TS")) {
    index = 0;
    return true;
  }
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!n.starts_with("VTS_") || !digit(n[4]) || !digit(n[5]) || n.substr(6, 2) != "_0") return false;
  index = (n[4] - '0') * 10 + (n[5] - '0');
  return true;
}

std::string dvd_find_file(const std::string& path) {
  if (path.empty() || path_exists(path)) return path;
  const std::string found = path_find_case_insensitive(path_extract_dir(path), path_extract_name(path));
  return found.empty() ? path : found;
}

// ---------------------------------------------------------------------------
// Video attributes. Bit offsets count from bit 0 (0x01) of byte 0 upward, so
// byte 1 bit 3 is offset 11.

uint8_t TDVDVideoAttributes::CodingMode() const { return static_cast<uint8_t>(bits_get_lsb(BinData, 6, 2)); }
void TDVDVideoAttributes::SetCodingMode(uint8_t mode) {
  if (mode <= 1) bits_put_lsb(BinData, 6, 2, mode);
}
EDVDVideoAttributeStandard TDVDVideoAttributes::Standard() const {
  return static_cast<EDVDVideoAttributeStandard>(bits_get_lsb(BinData, 4, 2));
}
void TDVDVideoAttributes::SetStandard(EDVDVideoAttributeStandard standard) {
  bits_put_lsb(BinData, 4, 2, static_cast<uint32_t>(standard));
}
uint8_t TDVDVideoAttributes::AspectRatio() const { return static_cast<uint8_t>(bits_get_lsb(BinData, 2, 2)); }
void TDVDVideoAttributes::SetAspectRatio(uint8_t ratio) {
  if (ratio <= 3) bits_put_lsb(BinData, 2, 2, ratio);
}
bool TDVDVideoAttributes::DisableAutomaticPanScan() const { return bit_get(BinData, 1) != 0; }
void TDVDVideoAttributes::SetDisableAutomaticPanScan(bool value) { bit_put(BinData, 1, value); }
bool TDVDVideoAttributes::DisableAutomaticLetterBox() const { return bit_get(BinData, 0) != 0; }
void TDVDVideoAttributes::SetDisableAutomaticLetterBox(bool value) { bit_put(BinData, 0, value); }
bool TDVDVideoAttributes::CCForLine21_1() const { return bit_get(BinData, 15) != 0; }
void TDVDVideoAttributes::SetCCForLine21_1(bool value) { bit_put(BinData, 15, value); }
bool TDVDVideoAttributes::CCForLine21_2() const { return bit_get(BinData, 14) != 0; }
void TDVDVideoAttributes::SetCCForLine21_2(bool value) { bit_put(BinData, 14, value); }
bool TDVDVideoAttributes::CBR() const { return bit_get(BinData, 13) != 0; }
void TDVDVideoAttributes::SetCBR(bool value) { bit_put(BinData, 13, value); }
EDVDVideoAttributeResolution TDVDVideoAttributes::Resolution() const {
  return static_cast<EDVDVideoAttributeResolution>(bits_get_lsb(BinData, 11, 3));
}
void TDVDVideoAttributes::SetResolution(EDVDVideoAttributeResolution resolution) {
  bits_put_lsb(BinData, 11, 3, static_cast<uint32_t>(resolution));
}
bool TDVDVideoAttributes::LetterBoxed() const { return bit_get(BinData, 10) != 0; }
void TDVDVideoAttributes::SetLetterBoxed(bool value) { bit_put(BinData, 10, value); }
bool TDVDVideoAttributes::Film() const { return bit_get(BinData, 8) != 0; }
void TDVDVideoAttributes::SetFilm(bool value) { bit_put(BinData, 8, value); }

int32_t TDVDVideoAttributes::Width() const {
  const auto standard = Standard();
  if (standard != EDVDVideoAttributeStandard::dva_standard_ntsc &&
      standard != EDVDVideoAttributeStandard::dva_standard_pal)
    return 0;
  switch (static_cast<int>(Resolution())) {
    case 0: return 720;
    case 1: return 704;
    case 2:
    case 3: return 352;
    default: return 0;
  }
}

int32_t TDVDVideoAttributes::Height() const {
  const int resolution = static_cast<int>(Resolution());
  int full = 0;
  if (Standard() == EDVDVideoAttributeStandard::dva_standard_ntsc) full = 480;
  if (Standard() == EDVDVideoAttributeStandard::dva_standard_pal) full = 576;
  if (resolution <= 2) return full;
  if (resolution == 3) return full / 2;
  return 0;
}

std::string TDVDVideoAttributes::CodingModeAsString() const {
  switch (CodingMode()) {
    case 0: return "Mpeg-1";
    case 1: return "Mpeg-2";
    default: return {};
  }
}

std::string TDVDVideoAttributes::StandardAsString() const {
  switch (Standard()) {
    case EDVDVideoAttributeStandard::dva_standard_ntsc: return "NTSC";
    case EDVDVideoAttributeStandard::dva_standard_pal: return "PAL";
    default: return {};
  }
}

std::string TDVDVideoAttributes::AspectRatioAsString() const {
  static constexpr std::string_view kTexts[4] = {"4:3", "not specified", "reserved", "16:9"};
  return std::string(kTexts[AspectRatio()]);
}

std::string TDVDVideoAttributes::CBRAsString() const { return CBR() ? "CBR" : "VBR"; }
std::string TDVDVideoAttributes::LetterBoxedAsString() const { return LetterBoxed() ? "Top and bottom cropped" : ""; }
std::string TDVDVideoAttributes::FilmAsString() const { return Film() ? "Film" : "Camera"; }

std::string TDVDVideoAttributes::ResolutionAsString() const {
  return Format("%dx%d (%s)", {Width(), Height(), StandardAsString()});
}

void TDVDVideoAttributes::Clear() { std::memset(BinData, 0, sizeof BinData); }
void TDVDVideoAttributes::BinRead(const uint8_t* data) { std::memcpy(BinData, data, sizeof BinData); }
int TDVDVideoAttributes::BinWrite(uint8_t* data) const {
  std::memcpy(data, BinData, sizeof BinData);
  return sizeof BinData;
}

// ---------------------------------------------------------------------------
// Audio attributes

uint8_t TDVDAudioAttributes::audio_coding_mode() const { return static_cast<uint8_t>(bits_get_lsb(BinData, 5, 3)); }

std::string TDVDAudioAttributes::audio_coding_mode_text() const {
  static constexpr std::string_view kTexts[8] = {"ac-3",       "invalid",
                                                 "mpeg 1 or 2", "mpeg 2 extension",
                                                 "linear pcm", "meridian lossles packing",
                                                 "dts",        "sdds"};
  return std::string(kTexts[audio_coding_mode()]);
}

std::string TDVDAudioAttributes::audio_language_code() const {
  if (bits_get_lsb(BinData, 2, 2) != 1) return {};
  return two_chars(BinData + 2);
}

uint8_t TDVDAudioAttributes::audio_application_mode() const {
  return static_cast<uint8_t>(bits_get_lsb(BinData, 0, 2));
}

std::string TDVDAudioAttributes::audio_application_mode_text() const {
  static constexpr std::string_view kTexts[4] = {"unspecified", "karaoke", "surround", "invalid"};
  return std::string(kTexts[audio_application_mode()]);
}

uint8_t TDVDAudioAttributes::audio_quantization() const { return static_cast<uint8_t>(bits_get_lsb(BinData, 14, 2)); }

std::string TDVDAudioAttributes::audio_quantization_text() const {
  static constexpr std::string_view kTexts[4] = {"16 bits", "20 bits", "24 bits", "DRC"};
  return std::string(kTexts[audio_quantization()]);
}

int32_t TDVDAudioAttributes::audio_sample_rate() const {
  static constexpr int32_t kRates[4] = {48000, 96000, 192000, 44100};
  return kRates[bits_get_lsb(BinData, 12, 2)];
}

std::string TDVDAudioAttributes::audio_sample_rate_text() const {
  switch (audio_sample_rate()) {
    case 44100: return "44100 kHz";
    case 48000: return "48000 kHz";
    case 96000: return "96000 kHz";
    case 192000: return "192000 kHz";
    default: return "invalid";
  }
}

int32_t TDVDAudioAttributes::audio_channel_count() const { return static_cast<int32_t>(bits_get_lsb(BinData, 8, 3)) + 1; }

uint8_t TDVDAudioAttributes::audio_code_extension() const { return BinData[5]; }

int32_t TDVDAudioAttributes::audio_disposition() const {
  switch (BinData[5]) {
    case 1: return AV_DISPOSITION_DEFAULT;
    case 2: return AV_DISPOSITION_VISUAL_IMPAIRED;
    case 3: return 0x8000;  // directors' comments: FFmpeg has no name for it
    case 4: return AV_DISPOSITION_CAPTIONS;
    default: return 0;
  }
}

void TDVDAudioAttributes::set_audio_coding_mode(uint8_t mode) {
  bits_put_lsb(BinData, 5, 3, mode);
  if (mode != 4) set_audio_quantization(3);
}

void TDVDAudioAttributes::set_audio_quantization(uint8_t quantization) { bits_put_lsb(BinData, 14, 2, quantization); }

void TDVDAudioAttributes::set_audio_sample_rate(int32_t hz) {
  switch (hz) {
    case 48000: bits_put_lsb(BinData, 12, 2, 0); break;
    case 96000: bits_put_lsb(BinData, 12, 2, 1); break;
    case 192000: bits_put_lsb(BinData, 12, 2, 2); break;
    case 44100: bits_put_lsb(BinData, 12, 2, 3); break;
    default: break;
  }
}

void TDVDAudioAttributes::set_audio_channel_count(int32_t count) {
  bits_put_lsb(BinData, 8, 3, static_cast<uint32_t>(count - 1) & 7);
}

void TDVDAudioAttributes::set_audio_language(std::string_view code) {
  const bool known = dvd_language_bytes(code, BinData + 2);
  bits_put_lsb(BinData, 2, 2, known ? 1 : 0);
}

void TDVDAudioAttributes::set_audio_code_extension(int32_t disposition_flags) {
  switch (disposition_flags) {
    case AV_DISPOSITION_DEFAULT: BinData[5] = 1; break;
    case AV_DISPOSITION_COMMENT: BinData[5] = 3; break;
    case AV_DISPOSITION_VISUAL_IMPAIRED: BinData[5] = 2; break;
    default: BinData[5] = 0; break;
  }
}

void TDVDAudioAttributes::clear() { std::memset(BinData, 0, sizeof BinData); }

void TDVDAudioAttributes::menu_preset() {
  BinData[0] &= 0xF0;
  std::memset(BinData + 2, 0, sizeof BinData - 2);
}

void TDVDAudioAttributes::BinRead(const uint8_t* data) { std::memcpy(BinData, data, sizeof BinData); }

// ---------------------------------------------------------------------------
// Subpicture attributes

std::string TDVDSubtitleAttributes::subpicture_language_code() const {
  if (bits_get_lsb(BinData, 0, 2) != 1) return {};
  return two_chars(BinData + 2);
}

void TDVDSubtitleAttributes::set_subpicture_language(std::string_view code) {
  const bool known = dvd_language_bytes(code, BinData + 2);
  bits_put_lsb(BinData, 0, 2, known ? 1 : 0);
}

void TDVDSubtitleAttributes::set_subpicture_code_extension(int32_t flags) {
  auto has = [flags](int32_t bit) { return (flags & bit) != 0; };
  uint8_t value = 0;
  if (flags == 0)
    value = 1;
  else if (has(AV_DISPOSITION_FORCED))
    value = 9;
  else if (has(AV_DISPOSITION_VISUAL_IMPAIRED) && has(AV_DISPOSITION_CAPTIONS))
    value = 6;
  else if (has(AV_DISPOSITION_VISUAL_IMPAIRED) && has(AV_DISPOSITION_COMMENT))
    value = 14;
  else if (has(AV_DISPOSITION_VISUAL_IMPAIRED))
    value = 2;
  else if (has(AV_DISPOSITION_CAPTIONS) && has(AV_DISPOSITION_DESCRIPTIONS))
    value = 7;
  else if (has(AV_DISPOSITION_CAPTIONS))
    value = 5;
  else if (has(AV_DISPOSITION_COMMENT) && has(AV_DISPOSITION_DESCRIPTIONS))
    value = 15;
  else if (has(AV_DISPOSITION_COMMENT))
    value = 13;
  else if (has(AV_DISPOSITION_DESCRIPTIONS))
    value = 3;
  BinData[5] = value;
}

void TDVDSubtitleAttributes::clear() { std::memset(BinData, 0, sizeof BinData); }
void TDVDSubtitleAttributes::menu_preset() { clear(); }
void TDVDSubtitleAttributes::BinRead(const uint8_t* data) { std::memcpy(BinData, data, sizeof BinData); }

// ---------------------------------------------------------------------------
// Multichannel extension and attribute groups

void TDVDMultichannelExtension::Clear() { std::memset(BinData, 0, sizeof BinData); }
void TDVDMultichannelExtension::BinRead(const uint8_t* data) { std::memcpy(BinData, data, sizeof BinData); }
int TDVDMultichannelExtension::BinWrite(uint8_t* data) const {
  std::memcpy(data, BinData, sizeof BinData);
  return sizeof BinData;
}

static_assert(sizeof(TDVDVideoAttributes) == 2 && sizeof(TDVDAudioAttributes) == 8 &&
              sizeof(TDVDSubtitleAttributes) == 6 && sizeof(TDVDMultichannelExtension) == 24 &&
              sizeof(TDVDProhibitedUserOps) == 4 && sizeof(TDVDTime) == 4);
static_assert(sizeof(TMenuAttributes) == 256 && sizeof(TTitleAttributes) == 512);
static_assert(offsetof(TMenuAttributes, nb_subtitles_le) == 84 && offsetof(TTitleAttributes, subtitles) == 86 &&
              offsetof(TTitleAttributes, multichannel_extensions) == 280);
static_assert(std::is_trivially_copyable_v<TTitleAttributes> && std::is_trivially_copyable_v<TMenuAttributes>);

void TMenuAttributes::BinRead(const uint8_t* data) { std::memcpy(static_cast<void*>(this), data, BinSize()); }
int TMenuAttributes::BinWrite(uint8_t* data) const {
  std::memcpy(data, static_cast<const void*>(this), BinSize());
  return BinSize();
}
void TTitleAttributes::BinRead(const uint8_t* data) { std::memcpy(static_cast<void*>(this), data, BinSize()); }
int TTitleAttributes::BinWrite(uint8_t* data) const {
  std::memcpy(data, static_cast<const void*>(this), BinSize());
  return BinSize();
}

// ---------------------------------------------------------------------------
// Prohibited user operations

PROHIBITED_USER_OPERATIONS TDVDProhibitedUserOps::puops() const {
  const uint32_t bits = uint32_t{BinData[0]} | uint32_t{BinData[1]} << 8 | uint32_t{BinData[2]} << 16 |
                        uint32_t{BinData[3]} << 24;
  return PROHIBITED_USER_OPERATIONS::from_bits(bits);
}

void TDVDProhibitedUserOps::set_puops(PROHIBITED_USER_OPERATIONS operations) { uops_store_word(operations.bits()); }

bool TDVDProhibitedUserOps::uops_test_bit(int n) const {
  if (n < 0 || n >= 32) return false;
  return bit_get(BinData, static_cast<uint64_t>(n)) != 0;
}

void TDVDProhibitedUserOps::uops_store_word(uint32_t value) {
  for (int i = 0; i < 4; ++i) BinData[i] = static_cast<uint8_t>(value >> (8 * i));
}

void TDVDProhibitedUserOps::Clear() { std::memset(BinData, 0, sizeof BinData); }
void TDVDProhibitedUserOps::BinRead(const uint8_t* data) { std::memcpy(BinData, data, sizeof BinData); }
int TDVDProhibitedUserOps::BinWrite(uint8_t* data) const {
  std::memcpy(data, BinData, sizeof BinData);
  return sizeof BinData;
}

// ---------------------------------------------------------------------------
// Playback time

void TDVDTime::BinRead(const uint8_t* data) { std::memcpy(BinData, data, sizeof BinData); }
int TDVDTime::BinWrite(uint8_t* data) const {
  std::memcpy(data, BinData, sizeof BinData);
  return sizeof BinData;
}

void TDVDTime::clear() {
  BinData[0] = BinData[1] = BinData[2] = 0;
  BinData[3] &= 0xC0;
}

bool TDVDTime::encode(int hours, int minutes, int seconds, int frames) {
  const int rate = dvd_time_frame_rate(*this);
  const bool valid = hours >= 0 && hours < 100 && minutes >= 0 && minutes < 60 && seconds >= 0 && seconds < 60 &&
                     rate != 0 && frames >= 0 && frames < rate;
  if (!valid) {
    clear();
    return false;
  }
  BinData[0] = to_bcd(hours);
  BinData[1] = to_bcd(minutes);
  BinData[2] = to_bcd(seconds);
  BinData[3] = static_cast<uint8_t>(to_bcd(frames) | (dvd_time_is_25_family(*this) ? 0x40 : 0xC0));
  return true;
}

bool TDVDTime::expand(int& hours, int& minutes, int& seconds, int& frames) const {
  hours = from_bcd(BinData[0]);
  minutes = from_bcd(BinData[1]);
  seconds = from_bcd(BinData[2]);
  frames = from_bcd(BinData[3] & 0x3F);
  return is_bcd(BinData[0]) && is_bcd(BinData[1]) && is_bcd(BinData[2]) && (BinData[3] & 0x0F) <= 9;
}

bool TDVDTime::set_from_frame_count(int64_t count, uint8_t rate) {
  dvd_time_set_frame_rate(*this, rate);
  return dvd_time_set_frames(*this, count);
}

uint8_t dvd_time_frame_rate(const TDVDTime& time) {
  switch (time.BinData[3] >> 6) {
    case 1: return 25;
    case 3: return 30;
    default: return 0;
  }
}

bool dvd_time_is_25_family(const TDVDTime& time) { return (time.BinData[3] & 0x80) == 0; }

bool dvd_time_is_zero(const TDVDTime& time) {
  return time.BinData[0] == 0 && time.BinData[1] == 0 && time.BinData[2] == 0 && (time.BinData[3] & 0x3F) == 0;
}

int64_t dvd_time_to_frames(const TDVDTime& time) {
  int h, m, s, f;
  if (!time.expand(h, m, s, f)) return 0;
  return (int64_t{h} * 3600 + m * 60 + s) * dvd_time_frame_rate(time) + f;
}

int64_t dvd_time_to_ticks(const TDVDTime& time) {
  int h, m, s, f;
  if (!time.expand(h, m, s, f)) return 0;
  const int64_t frame_ticks = dvd_time_is_25_family(time) ? 3600 : 3003;
  return (int64_t{h} * 3600 + m * 60 + s) * 90000 + f * frame_ticks;
}

// Only the rate code changes: the time's digits, minutes included, are the
// time of a chain or cell whose rate is being set, not a new time.
void dvd_time_set_frame_rate(TDVDTime& time, uint8_t rate) {
  dvd_check(rate == 24 || rate == 25 || rate == 30, kInvalidTimeRate);
  const uint8_t code = rate == 30 ? 0xC0 : 0x40;
  time.BinData[3] = static_cast<uint8_t>((time.BinData[3] & 0x3F) | code);
}

bool dvd_time_set_frames(TDVDTime& time, int64_t count) {
  const int64_t rate = dvd_time_frame_rate(time);
  dvd_check(rate != 0, "DVD time without frame rate: a frame count cannot be converted");
  if (count < 0 || count / rate / 3600 >= 100) {
    time.clear();
    return false;
  }
  const int64_t whole_seconds = count / rate;
  return time.encode(static_cast<int>(whole_seconds / 3600), static_cast<int>(whole_seconds / 60 % 60),
                     static_cast<int>(whole_seconds % 60), static_cast<int>(count % rate));
}

bool dvd_time_set_ticks(TDVDTime& time, int64_t ticks) {
  return dvd_time_set_frames(time, ticks / (dvd_time_is_25_family(time) ? 3600 : 3003));
}

// ---------------------------------------------------------------------------
// Frame-rate holder

bool TDVDFrameRate::Invalid() const {
  const uint8_t rate = FrameRate();
  return rate != 24 && rate != 25 && rate != 30;
}
bool TDVDFrameRate::Ntsc() const { return FrameRate() == 30; }
bool TDVDFrameRate::Pal() const { return FrameRate() == 24 || FrameRate() == 25; }
bool TDVDFrameRate::Film() const { return FrameRate() == 24; }

void TDVDFrameRate::SetFrameRate(uint8_t rate) {
  if (FRate.exchange(rate) == rate) return;
  DoChange();
}

void TDVDFrameRate::RegisterOnChangeHandler(const void* owner, TDVDFrameRateChangeProc handler) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FSerialOfOwner.contains(owner)) return;
  const uint64_t serial = ++FNextSerial;
  FSerialOfOwner.emplace(owner, serial);
  FChangeHandlers.emplace(serial, std::move(handler));
}

void TDVDFrameRate::UnregisterOnChangeHandler(const void* owner) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  const auto found = FSerialOfOwner.find(owner);
  if (found == FSerialOfOwner.end()) return;
  FChangeHandlers.erase(found->second);
  FSerialOfOwner.erase(found);
}

void TDVDFrameRate::DoChange() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // A handler may unregister itself or others, or change the rate again: walk
  // a copy, skip what was unregistered meanwhile, and hand each handler the
  // rate current at its call.
  const std::vector<std::pair<uint64_t, TDVDFrameRateChangeProc>> handlers(FChangeHandlers.begin(),
                                                                           FChangeHandlers.end());
  for (const auto& [serial, proc] : handlers) {
    if (!FChangeHandlers.contains(serial)) continue;
    proc(*this, FRate.load());
  }
}

IDVDFrameRateRef new_dvd_frame_rate() { return std::make_shared<TDVDFrameRate>(); }

// ---------------------------------------------------------------------------
// Display modes

std::string dvd_display_mode_text(EDVDDisplayMode mode) {
  switch (mode) {
    case EDVDDisplayMode::DVDDM_NARROW: return translate("4:3 - Narrow 4:3");
    case EDVDDisplayMode::DVDDM_WIDE_AUTO_LETTERBOXED: return translate("16:9 - Letterbox (add black bars)");
    case EDVDDisplayMode::DVDDM_WIDE_AUTO_PANSCAN: return translate("16:9 - Pan Scan (crop to fill)");
    case EDVDDisplayMode::DVDDM_WIDE_UNSPECIFIED: return translate("16:9 - DVD player user setting");
  }
  return translate("invalid display mode");
}

}  // namespace qel
