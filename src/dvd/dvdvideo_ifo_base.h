// The base vocabulary of the DVD-Video model: VIDEO_TS file names, the
// attribute records of IFO files (video, audio, subpicture, multichannel
// extension and the 256/512-byte attribute groups), the prohibited user
// operations, the BCD playback time, the frame-rate holder that the program
// chains of a domain share, display modes, and the raising checks that all IFO
// and command code validates with.
//
// Every record holds its bytes exactly as they stand in the IFO file and reads
// or writes its fields in place; bit numbers in comments count 7 (most
// significant) to 0 within a byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/rtl_enum_set.h"
#include "core/rtl_format.h"
#include "core/rtl_interface.h"

namespace qel {

// ---------------------------------------------------------------------------
// Checks: true when the condition holds, else raise Exception with the message.

bool dvd_check(bool condition, std::string_view message);
bool dvd_check_fmt(bool condition, std::string_view format, TFormatArgs args);

// ---------------------------------------------------------------------------
// File names. Index 0 is the video manager, 1..99 the title sets; any other
// index gives an empty name.

std::string dvd_ifo_file_name(int index);                  // VIDEO_TS.IFO, VTS_xx_0.IFO
std::string dvd_bup_file_name(int index);                  // VIDEO_TS.BUP, VTS_xx_0.BUP
std::string dvd_menu_vob_file_name(int index);             // VIDEO_TS.VOB, VTS_xx_0.VOB
std::string dvd_title_vob_file_name(int index, int part);  // VIDEO_TS.VOB, VTS_xx_p.VOB (p = part mod 10)
// Index of an IFO or BUP file named by the path's last component: VIDEO_TS
// gives 0, VTS_nn_0 gives nn. The name is upper-cased first unless keep_case.
bool dvd_parse_ifo_file_name(std::string_view path, int& index, bool keep_case = false);
// The path of the existing file that the path names, its last component
// matched ignoring letter case (an exact match wins); the path itself when
// there is none. VIDEO_TS folders written elsewhere may use any letter case.
std::string dvd_find_file(const std::string& path);

// The two lower-case letters of a language (ISO 639-1 or 639-2 code, looked up
// in the locale tables) into bytes[0..1]; false and two zeros for a language
// the tables do not know or that has no two-letter code.
bool dvd_language_bytes(std::string_view code, uint8_t* bytes);

// ---------------------------------------------------------------------------
// Video attributes (2 bytes).

enum class EDVDVideoAttributeStandard : uint8_t {
  dva_standard_ntsc = 0,
  dva_standard_pal = 1,
  dva_standard_invalid_10 = 2,
  dva_standard_invalid_11 = 3
};

enum class EDVDVideoAttributeResolution : uint8_t {
  dva_resolution_full_d1 = 0,       // 720 wide
  dva_resolution_broadcast_d1 = 1,  // 704 wide
  dva_resolution_half_d1 = 2,       // 352 wide
  dva_resolution_sif = 3            // 352 wide, half height
  // 4..7 read back when the CBR bit (the field's top bit) is set.
};

struct TDVDVideoAttributes {
  uint8_t BinData[2];

  uint8_t CodingMode() const;  // byte 0 bits 7-6: 0 MPEG-1, 1 MPEG-2
  void SetCodingMode(uint8_t mode);  // only 0 and 1 are taken
  EDVDVideoAttributeStandard Standard() const;  // byte 0 bits 5-4
  void SetStandard(EDVDVideoAttributeStandard standard);
  uint8_t AspectRatio() const;  // byte 0 bits 3-2: 0 4:3, 3 16:9
  void SetAspectRatio(uint8_t ratio);  // only 0..3 are taken
  bool DisableAutomaticPanScan() const;  // byte 0 bit 1
  void SetDisableAutomaticPanScan(bool value);
  bool DisableAutomaticLetterBox() const;  // byte 0 bit 0
  void SetDisableAutomaticLetterBox(bool value);
  bool CCForLine21_1() const;  // byte 1 bit 7
  void SetCCForLine21_1(bool value);
  bool CCForLine21_2() const;  // byte 1 bit 6
  void SetCCForLine21_2(bool value);
  // Byte 1 bit 5, which is also the top bit of the 3-bit Resolution field.
  bool CBR() const;
  void SetCBR(bool value);
  EDVDVideoAttributeResolution Resolution() const;  // byte 1 bits 5-3
  void SetResolution(EDVDVideoAttributeResolution resolution);
  bool LetterBoxed() const;  // byte 1 bit 2
  void SetLetterBoxed(bool value);
  bool Film() const;  // byte 1 bit 0: film, else camera
  void SetFilm(bool value);

  int32_t Width() const;   // 720, 704, 352 or 0 (unknown standard or resolution)
  int32_t Height() const;  // 480/240 (NTSC), 576/288 (PAL) or 0

  std::string CodingModeAsString() const;
  std::string StandardAsString() const;
  std::string AspectRatioAsString() const;
  std::string CBRAsString() const;
  std::string LetterBoxedAsString() const;
  std::string FilmAsString() const;
  std::string ResolutionAsString() const;  // "720x576 (PAL)"

  void Clear();
  void BinRead(const uint8_t* data);
  int BinWrite(uint8_t* data) const;  // returns 2
};

// ---------------------------------------------------------------------------
// Audio attributes of one stream (8 bytes).

struct TDVDAudioAttributes {
  uint8_t BinData[8];

  uint8_t audio_coding_mode() const;  // byte 0 bits 7-5
  std::string audio_coding_mode_text() const;
  // The language code of bytes 2-3 when byte 0 bits 3-2 say one is there.
  std::string audio_language_code() const;
  uint8_t audio_application_mode() const;  // byte 0 bits 1-0
  std::string audio_application_mode_text() const;
  uint8_t audio_quantization() const;  // byte 1 bits 7-6 (3: DRC)
  std::string audio_quantization_text() const;
  int32_t audio_sample_rate() const;  // Hz, from byte 1 bits 5-4
  std::string audio_sample_rate_text() const;
  int32_t audio_channel_count() const;  // byte 1 bits 2-0, plus one
  uint8_t audio_code_extension() const;  // byte 5
  // Byte 5 as FFmpeg stream disposition flags.
  int32_t audio_disposition() const;

  // Every mode but linear PCM (4) also sets the quantisation field to DRC.
  void set_audio_coding_mode(uint8_t mode);
  void set_audio_quantization(uint8_t quantization);
  void set_audio_sample_rate(int32_t hz);  // 44100, 48000, 96000, 192000; others ignored
  void set_audio_channel_count(int32_t count);
  // Looks the code (ISO 639-1 or 639-2) up in the locale tables; an unknown
  // language clears the language type and bytes 2-3.
  void set_audio_language(std::string_view code);
  void set_audio_code_extension(int32_t disposition_flags);

  void clear();
  // Keeps the coding mode, the multichannel flag and byte 1; zeroes the rest.
  void menu_preset();
  void BinRead(const uint8_t* data);
};
using PDVDAudioAttributes = TDVDAudioAttributes*;

// Subpicture attributes of one stream (6 bytes).
struct TDVDSubtitleAttributes {
  uint8_t BinData[6];

  std::string subpicture_language_code() const;
  void set_subpicture_language(std::string_view code);
  void set_subpicture_code_extension(int32_t disposition_flags);

  void clear();
  void menu_preset();  // zeroes all 6 bytes, as clear
  void BinRead(const uint8_t* data);
};
using PDVDSubtitleAttributes = TDVDSubtitleAttributes*;

// Multichannel extension of one audio stream (24 bytes), kept opaque.
struct TDVDMultichannelExtension {
  uint8_t BinData[24];

  void Clear();
  void BinRead(const uint8_t* data);
  int BinWrite(uint8_t* data) const;  // returns 24
};

// Attribute group of a menu domain: the 256 bytes at 0x100 of a VMG or VTS
// information file. Counts are big-endian despite the field names.
struct TMenuAttributes {
  TDVDVideoAttributes video;
  uint8_t nb_audio_le[2];
  TDVDAudioAttributes audios[8];
  uint8_t reserved1[16];
  uint8_t nb_subtitles_le[2];
  TDVDSubtitleAttributes subtitles[28];
  uint8_t reserved2[2];

  void BinRead(const uint8_t* data);
  int BinWrite(uint8_t* data) const;
  static constexpr int BinSize() { return 256; }
};

// Attribute group of a title domain: the 512 bytes at 0x200 of a VTS
// information file.
struct TTitleAttributes {
  TDVDVideoAttributes video;
  uint8_t nb_audio_le[2];
  TDVDAudioAttributes audios[8];
  uint8_t reserved1[16];
  uint8_t nb_subtitles_le[2];
  TDVDSubtitleAttributes subtitles[32];
  uint8_t reserved2[2];
  TDVDMultichannelExtension multichannel_extensions[8];
  uint8_t reserved3[40];

  void BinRead(const uint8_t* data);
  int BinWrite(uint8_t* data) const;
  static constexpr int BinSize() { return 512; }
};

// ---------------------------------------------------------------------------
// Prohibited user operations (4 bytes): member n is bit (n mod 8) of stored
// byte (n div 8).

enum class PROHIBITED_USER_OPERATION : uint8_t {
  PUO_TIME_PLAY_ON_SEARCH,
  PUO_PTT_PLAY_ON_SEARCH,
  PUO_TITLE_PLAY,
  PUO_STOP,
  PUO_GO_UP,
  PUO_TIME_OR_PTT_SEARCH,
  PUO_TOPPG_OR_PREVPG_SEARCH,
  PUO_NEXTPG_SEARCH,
  PUO_FORWARD_SCAN,
  PUO_BACKWARD_SCAN,
  PUO_MENU_CALL_TITLE,
  PUO_MENU_CALL_ROOT,
  PUO_MENU_CALL_SUBPICTURE,
  PUO_MENU_CALL_AUDIO,
  PUO_MENU_CALL_ANGLE,
  PUO_MENU_CALL_PTT,
  PUO_RESUME,
  PUO_BUTTON_SELECT_OR_ACTIVATE,
  PUO_STILL_OFF,
  PUO_PAUSE_ON,
  PUO_AUDIO_STREAM_CHANGE,
  PUO_SUBPICTURE_STREAM_CHANGE,
  PUO_ANGLE_CHANGE,
  PUO_KARAOKE_AUDIO_MIX_CHANGE,
  PUO_VIDEO_PRESENTATION_MODE_CHANGE
};
using PROHIBITED_USER_OPERATIONS = TEnumSet<PROHIBITED_USER_OPERATION, uint32_t>;

struct TDVDProhibitedUserOps {
  uint8_t BinData[4];

  PROHIBITED_USER_OPERATIONS puops() const;
  void set_puops(PROHIBITED_USER_OPERATIONS operations);
  bool uops_test_bit(int n) const;
  // The value's little-endian bytes become the stored bytes.
  void uops_store_word(uint32_t value);

  void Clear();
  void BinRead(const uint8_t* data);
  int BinWrite(uint8_t* data) const;  // returns 4
};

// ---------------------------------------------------------------------------
// Playback time (4 bytes): hours, minutes, seconds as BCD; byte 3 bits 5-0 the
// frames as BCD and bits 7-6 the rate code (01: 25 fps, 11: 30 fps, 00 and 10:
// no rate).

struct TDVDTime {
  uint8_t BinData[4];

  void BinRead(const uint8_t* data);
  int BinWrite(uint8_t* data) const;  // returns 4
  // Zeroes the time; the rate code stays.
  void clear();
  // Stores the time when h < 100, m < 60, s < 60 and f is below the time's
  // rate (which must be set); otherwise clears it. Codes 00/10 are normalised
  // to 01/11. Returns the validity.
  bool encode(int hours, int minutes, int seconds, int frames);
  // Always delivers the four decimal values; false when a digit is not decimal.
  bool expand(int& hours, int& minutes, int& seconds, int& frames) const;
  // Sets the rate, then the time from a frame count at that rate.
  bool set_from_frame_count(int64_t count, uint8_t rate);
};

uint8_t dvd_time_frame_rate(const TDVDTime& time);  // 25, 30, or 0 without rate
bool dvd_time_is_25_family(const TDVDTime& time);   // codes 00 and 01
bool dvd_time_is_zero(const TDVDTime& time);         // rate code ignored
int64_t dvd_time_to_frames(const TDVDTime& time);    // 0 when a digit is not decimal
int64_t dvd_time_to_ticks(const TDVDTime& time);     // 90 kHz ticks; 0 when invalid
// Sets the rate code only (24 and 25 give 01, 30 gives 11); the time's digits
// stay. Any other rate raises.
void dvd_time_set_frame_rate(TDVDTime& time, uint8_t rate);
// Set the time from a count at its own rate; raise when the time carries no
// rate code, return false (time cleared) when the count is 100 hours or more.
bool dvd_time_set_frames(TDVDTime& time, int64_t count);
bool dvd_time_set_ticks(TDVDTime& time, int64_t ticks);

// ---------------------------------------------------------------------------
// Frame-rate holder shared by an attribute group and the program chains of its
// domain. Handlers are keyed by their owner (one per owner); they run in
// registration order, on the thread that changed the rate, under the holder's
// re-entrant lock, so a handler may change the rate or (un)register handlers.

class IDVDFrameRate;
using TDVDFrameRateChangeProc = std::function<void(IDVDFrameRate& sender, uint8_t rate)>;

class IDVDFrameRate : public IInterface {
 public:
  virtual uint8_t FrameRate() const = 0;
  virtual bool Invalid() const = 0;  // not 24, 25 or 30
  virtual bool Ntsc() const = 0;     // 30
  virtual bool Pal() const = 0;      // 24 or 25
  virtual bool Film() const = 0;     // 24
  // Does nothing when the rate is the current one; else stores it and calls DoChange.
  virtual void SetFrameRate(uint8_t rate) = 0;
  // Ignored when the owner already has a handler.
  virtual void RegisterOnChangeHandler(const void* owner, TDVDFrameRateChangeProc handler) = 0;
  virtual void UnregisterOnChangeHandler(const void* owner) = 0;
  virtual void DoChange() = 0;
};
using IDVDFrameRateRef = std::shared_ptr<IDVDFrameRate>;

class TDVDFrameRate : public IDVDFrameRate {
 public:
  TDVDFrameRate() = default;
  uint8_t FrameRate() const override { return FRate.load(); }
  bool Invalid() const override;
  bool Ntsc() const override;
  bool Pal() const override;
  bool Film() const override;
  void SetFrameRate(uint8_t rate) override;
  void RegisterOnChangeHandler(const void* owner, TDVDFrameRateChangeProc handler) override;
  void UnregisterOnChangeHandler(const void* owner) override;
  void DoChange() override;

 private:
  std::atomic<uint8_t> FRate{30};
  std::recursive_mutex FLock;
  // Keyed by a serial that grows with each registration, so the map's order is
  // the registration order and a later handler of the same owner is told
  // apart from an earlier one. Every chain of a domain registers here: lookups
  // stay logarithmic however many chains an IFO holds.
  std::map<uint64_t, TDVDFrameRateChangeProc> FChangeHandlers;
  std::unordered_map<const void*, uint64_t> FSerialOfOwner;
  uint64_t FNextSerial = 0;
};

IDVDFrameRateRef new_dvd_frame_rate();

// ---------------------------------------------------------------------------
// Small shared records.

// A cell of a program chain as the multiplexer and menu builder name it.
struct TVobCellrecord {
  uint16_t vob;
  uint8_t cell;
};
using TVobCellList = std::vector<TVobCellrecord>;

// One layer-break candidate of a VIDEO_TS set.
struct TLayerBreakEntry {
  bool cell_boundary;
  int32_t sector_index;
  int32_t Ts_Number;
  int32_t PGC_Number;
  int32_t Cell_number;
  int64_t playback_time;
  int32_t vobu_index;
  int32_t prev_vobu_size;
  int32_t this_vobu_size;

  // The key the candidate list is ordered by.
  int64_t vobu_pair_size() const { return int64_t{prev_vobu_size} + this_vobu_size; }
};

enum class EDVDDisplayMode : uint8_t {
  DVDDM_NARROW = 0,
  DVDDM_WIDE_AUTO_LETTERBOXED = 1,
  DVDDM_WIDE_AUTO_PANSCAN = 2,
  DVDDM_WIDE_UNSPECIFIED = 3
};

// The translated text of a display mode.
std::string dvd_display_mode_text(EDVDDisplayMode mode);

}  // namespace qel
