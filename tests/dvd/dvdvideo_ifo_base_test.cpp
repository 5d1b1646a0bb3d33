#include "dvd/dvdvideo_ifo_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "dvd_test_tools.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

template <size_t N>
Bytes bytes_of(const uint8_t (&data)[N]) {
  return Bytes(data, data + N);
}

using test::raised;

TDVDTime time_of(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) { return TDVDTime{{b0, b1, b2, b3}}; }

// --- checks and file names -----------------------------------------------------

TEST(DvdCheck, RaisesTheMessageOnlyWhenTheConditionFails) {
  EXPECT_TRUE(dvd_check(true, "never"));
  EXPECT_EQ(raised([] { dvd_check(false, "Broken table"); }), "Broken table");
  EXPECT_TRUE(dvd_check_fmt(true, "%d", {1}));
  EXPECT_EQ(raised([] { dvd_check_fmt(false, "Need %d, got %d bytes", {12, 7}); }), "Need 12, got 7 bytes");
}

TEST(DvdFileNames, NamesPerIndexAndPart) {
  struct Row {
    int index;
    std::string ifo, bup, menu_vob, title_vob_part_13;
  };
  const Row rows[] = {
      {0, "VIDEO_TS.IFO", "VIDEO_TS.BUP", "VIDEO_TS.VOB", "VIDEO_TS.VOB"},
      {7, "VTS_07_0.IFO", "VTS_07_0.BUP", "VTS_07_0.VOB", "VTS_07_3.VOB"},
      {12, "VTS_12_0.IFO", "VTS_12_0.BUP", "VTS_12_0.VOB", "VTS_12_3.VOB"},
      {99, "VTS_99_0.IFO", "VTS_99_0.BUP", "VTS_99_0.VOB", "VTS_99_3.VOB"},
      {100, "", "", "", ""},
      {-1, "", "", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(dvd_ifo_file_name(r.index), r.ifo);
    EXPECT_EQ(dvd_bup_file_name(r.index), r.bup);
    EXPECT_EQ(dvd_menu_vob_file_name(r.index), r.menu_vob);
    EXPECT_EQ(dvd_title_vob_file_name(r.index, 13), r.title_vob_part_13);
  }
  EXPECT_EQ(dvd_title_vob_file_name(1, 1), "VTS_01_1.VOB");
}

TEST(DvdFileNames, ParseIfoAndBupNames) {
  struct Row {
    std::string path;
    bool keep_case;
    bool ok;
    int index;
  };
  const Row rows[] = {
      {"/media/dvd/video_ts/vts_03_0.bup", false, true, 3},
      {"c:\\dvd\\video_ts\\vts_03_0.bup", false, true, 3},  // a stored Windows path
      {"VIDEO_TS.BUP", false, true, 0},
      {"VIDEO_TS.IFO", false, true, 0},
      {"VTS_00_0.IFO", false, true, 0},
      {"VTS_42_0.IFO", false, true, 42},
      {"VTS_03_1.IFO", false, false, 0},
      {"VIDEO_TS.VOB", false, false, 0},
      {"VTS_3_0.IFO", false, false, 0},
      {"VTS_0A_0.IFO", false, false, 0},
      {"VTS_03_0.IFOX", false, false, 0},
      {"vts_03_0.ifo", true, false, 0},
      {"", false, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    int index = -7;
    EXPECT_EQ(dvd_parse_ifo_file_name(r.path, index, r.keep_case), r.ok);
    if (r.ok) {
      EXPECT_EQ(index, r.index);
    }
  }
}

// --- video attributes ----------------------------------------------------------

TEST(DvdVideoAttributes, FieldsSitAtTheirBits) {
  TDVDVideoAttributes v{};
  v.SetCodingMode(1);
  EXPECT_EQ(bytes_of(v.BinData), (Bytes{0x40, 0x00}));
  v.SetCodingMode(2);  // refused
  EXPECT_EQ(v.CodingMode(), 1);
  v.SetStandard(EDVDVideoAttributeStandard::dva_standard_pal);
  v.SetAspectRatio(3);
  v.SetAspectRatio(4);  // refused
  v.SetDisableAutomaticPanScan(true);
  EXPECT_EQ(v.BinData[0], 0x5E);
  v.SetDisableAutomaticLetterBox(true);
  v.SetCCForLine21_1(true);
  v.SetLetterBoxed(true);
  v.SetFilm(true);
  EXPECT_EQ(bytes_of(v.BinData), (Bytes{0x5F, 0x85}));
  v.SetCCForLine21_2(true);
  v.SetResolution(EDVDVideoAttributeResolution::dva_resolution_half_d1);
  EXPECT_EQ(v.BinData[1], 0xD5);
  EXPECT_TRUE(v.CCForLine21_1() && v.CCForLine21_2() && v.LetterBoxed() && v.Film());
  EXPECT_TRUE(v.DisableAutomaticPanScan() && v.DisableAutomaticLetterBox());
  EXPECT_EQ(v.AspectRatio(), 3);
  EXPECT_EQ(v.CodingModeAsString(), "Mpeg-2");
  EXPECT_EQ(v.AspectRatioAsString(), "16:9");
  EXPECT_EQ(v.LetterBoxedAsString(), "Top and bottom cropped");
  EXPECT_EQ(v.FilmAsString(), "Film");
  EXPECT_EQ(v.CBRAsString(), "VBR");

  uint8_t out[2] = {};
  EXPECT_EQ(v.BinWrite(out), 2);
  TDVDVideoAttributes copy{};
  copy.BinRead(out);
  EXPECT_EQ(bytes_of(copy.BinData), bytes_of(v.BinData));
  copy.Clear();
  EXPECT_EQ(bytes_of(copy.BinData), (Bytes{0, 0}));
  EXPECT_EQ(copy.CodingModeAsString(), "Mpeg-1");
  EXPECT_EQ(copy.AspectRatioAsString(), "4:3");
  EXPECT_EQ(copy.LetterBoxedAsString(), "");
  EXPECT_EQ(copy.FilmAsString(), "Camera");
}

TEST(DvdVideoAttributes, SizeFromStandardAndResolution) {
  using S = EDVDVideoAttributeStandard;
  struct Row {
    S standard;
    int resolution;
    int width, height;
    std::string text;
  };
  const Row rows[] = {
      {S::dva_standard_ntsc, 0, 720, 480, "720x480 (NTSC)"}, {S::dva_standard_ntsc, 1, 704, 480, "704x480 (NTSC)"},
      {S::dva_standard_ntsc, 2, 352, 480, "352x480 (NTSC)"}, {S::dva_standard_ntsc, 3, 352, 240, "352x240 (NTSC)"},
      {S::dva_standard_pal, 0, 720, 576, "720x576 (PAL)"},   {S::dva_standard_pal, 3, 352, 288, "352x288 (PAL)"},
      {S::dva_standard_pal, 7, 0, 0, "0x0 (PAL)"},           {S::dva_standard_invalid_10, 0, 0, 0, "0x0 ()"},
      {S::dva_standard_invalid_11, 1, 0, 0, "0x0 ()"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    TDVDVideoAttributes v{};
    v.SetStandard(r.standard);
    v.SetResolution(static_cast<EDVDVideoAttributeResolution>(r.resolution));
    EXPECT_EQ(v.Width(), r.width);
    EXPECT_EQ(v.Height(), r.height);
    EXPECT_EQ(v.ResolutionAsString(), r.text);
  }
}

TEST(DvdVideoAttributes, CbrIsTheTopBitOfTheResolution) {
  TDVDVideoAttributes v{};
  v.SetStandard(EDVDVideoAttributeStandard::dva_standard_pal);
  v.SetResolution(EDVDVideoAttributeResolution::dva_resolution_sif);
  EXPECT_EQ(v.ResolutionAsString(), "352x288 (PAL)");
  v.SetCBR(true);
  EXPECT_EQ(static_cast<int>(v.Resolution()), 7);
  EXPECT_EQ(v.Width(), 0);
  EXPECT_EQ(v.Height(), 0);
  EXPECT_EQ(v.CBRAsString(), "CBR");
  v.SetResolution(EDVDVideoAttributeResolution::dva_resolution_full_d1);
  EXPECT_FALSE(v.CBR());
  EXPECT_EQ(v.StandardAsString(), "PAL");
}

// --- audio and subpicture attributes ---------------------------------------------

TEST(DvdAudioAttributes, ReadersAndTexts) {
  // AC-3, language present, surround; DRC, 48 kHz, 6 channels; "en"; byte 5 = 3.
  const uint8_t stored[8] = {0x06, 0xC5, 'e', 'n', 0, 3, 0, 0};
  TDVDAudioAttributes a{};
  a.BinRead(stored);
  EXPECT_EQ(a.audio_coding_mode(), 0);
  EXPECT_EQ(a.audio_coding_mode_text(), "ac-3");
  EXPECT_EQ(a.audio_language_code(), "en");
  EXPECT_EQ(a.audio_application_mode_text(), "surround");
  EXPECT_EQ(a.audio_quantization_text(), "DRC");
  EXPECT_EQ(a.audio_sample_rate(), 48000);
  EXPECT_EQ(a.audio_sample_rate_text(), "48000 kHz");
  EXPECT_EQ(a.audio_channel_count(), 6);
  EXPECT_EQ(a.audio_code_extension(), 3);
  EXPECT_EQ(a.audio_disposition(), 0x8000);

  const char* modes[8] = {"ac-3", "invalid", "mpeg 1 or 2", "mpeg 2 extension", "linear pcm", "meridian lossles packing",
                          "dts", "sdds"};
  for (int mode = 0; mode < 8; ++mode) {
    a.BinData[0] = static_cast<uint8_t>(mode << 5);
    EXPECT_EQ(a.audio_coding_mode_text(), modes[mode]);
    EXPECT_EQ(a.audio_language_code(), "");  // language type 00
  }
  const struct {
    uint8_t byte1;
    int rate;
    const char* text;
  } rates[] = {{0x00, 48000, "48000 kHz"}, {0x10, 96000, "96000 kHz"}, {0x20, 192000, "192000 kHz"},
               {0x30, 44100, "44100 kHz"}};
  for (const auto& r : rates) {
    a.BinData[1] = r.byte1;
    EXPECT_EQ(a.audio_sample_rate(), r.rate);
    EXPECT_EQ(a.audio_sample_rate_text(), r.text);
  }
  const int dispositions[6][2] = {{0, 0}, {1, 0x1}, {2, 0x100}, {3, 0x8000}, {4, 0x10000}, {5, 0}};
  for (const auto& d : dispositions) {
    a.BinData[5] = static_cast<uint8_t>(d[0]);
    EXPECT_EQ(a.audio_disposition(), d[1]) << d[0];
  }
}

TEST(DvdAudioAttributes, Writers) {
  TDVDAudioAttributes a{};
  a.set_audio_coding_mode(4);
  a.set_audio_quantization(2);  // 24 bits
  a.set_audio_coding_mode(4);   // linear PCM keeps the quantisation
  EXPECT_EQ(a.audio_quantization_text(), "24 bits");
  a.set_audio_coding_mode(0);  // AC-3 is always DRC
  EXPECT_EQ(a.BinData[1] >> 6, 3);
  EXPECT_EQ(a.BinData[0] >> 5, 0);

  a.set_audio_sample_rate(44100);
  EXPECT_EQ(a.audio_sample_rate(), 44100);
  a.set_audio_sample_rate(32000);  // not a DVD rate: unchanged
  EXPECT_EQ(a.audio_sample_rate(), 44100);
  a.set_audio_sample_rate(96000);
  EXPECT_EQ((a.BinData[1] >> 4) & 3, 1);

  a.set_audio_channel_count(2);
  EXPECT_EQ(a.BinData[1] & 7, 1);
  a.set_audio_channel_count(9);  // cut to the field
  EXPECT_EQ(a.audio_channel_count(), 1);

  const int extensions[][2] = {{0, 0}, {1, 1}, {8, 3}, {256, 2}, {0x40, 0}, {1 | 8, 0}};
  for (const auto& e : extensions) {
    a.set_audio_code_extension(e[0]);
    EXPECT_EQ(a.BinData[5], e[1]) << e[0];
  }
}

TEST(DvdAudioAttributes, LanguageFromTheLocaleTables) {
  TDVDAudioAttributes a{};
  a.BinData[0] = 0xC0;  // coding mode 6 (DTS) stays
  a.set_audio_language("fre");
  EXPECT_EQ(a.audio_language_code(), "fr");
  EXPECT_EQ(a.BinData[0], 0xC4);
  a.set_audio_language("DE");
  EXPECT_EQ(a.audio_language_code(), "de");
  EXPECT_EQ(a.BinData[2], 'd');
  a.set_audio_language("qqq");  // unknown
  EXPECT_EQ(a.audio_language_code(), "");
  EXPECT_EQ(a.BinData[0], 0xC0);
  EXPECT_EQ(a.BinData[2], 0);
  EXPECT_EQ(a.BinData[3], 0);

  TDVDSubtitleAttributes s{};
  s.set_subpicture_language("eng");
  EXPECT_EQ(s.subpicture_language_code(), "en");
  EXPECT_EQ(s.BinData[0], 0x01);
  s.set_subpicture_language("");
  EXPECT_EQ(s.subpicture_language_code(), "");
  EXPECT_EQ(s.BinData[0], 0x00);
}

TEST(DvdAudioAttributes, PresetsAndClear) {
  const uint8_t stored[8] = {0x95, 0xC5, 'e', 'n', 0x11, 3, 0x22, 0x33};
  TDVDAudioAttributes a{};
  a.BinRead(stored);
  a.menu_preset();
  EXPECT_EQ(bytes_of(a.BinData), (Bytes{0x90, 0xC5, 0, 0, 0, 0, 0, 0}));
  a.clear();
  EXPECT_EQ(bytes_of(a.BinData), Bytes(8, 0));

  const uint8_t sub_stored[6] = {0x01, 0, 'e', 'n', 0, 9};
  TDVDSubtitleAttributes s{};
  s.BinRead(sub_stored);
  EXPECT_EQ(s.subpicture_language_code(), "en");
  s.menu_preset();
  EXPECT_EQ(bytes_of(s.BinData), Bytes(6, 0));
}

TEST(DvdSubtitleAttributes, CodeExtensionFromDispositions) {
  const int rows[][2] = {
      {0, 1},
      {0x40 | 0x100, 9},
      {0x40, 9},
      {0x100 | 0x10000, 6},
      {0x100 | 0x8, 14},
      {0x100, 2},
      {0x10000 | 0x20000, 7},
      {0x10000, 5},
      {0x8 | 0x20000, 15},
      {0x8, 13},
      {0x20000, 3},
      {0x1, 0},
      {0x200, 0},
  };
  for (const auto& r : rows) {
    TDVDSubtitleAttributes s{};
    s.set_subpicture_code_extension(r[0]);
    EXPECT_EQ(s.BinData[5], r[1]) << std::hex << r[0];
  }
}

TEST(DvdAttributeGroups, LayoutAndCopies) {
  Bytes block(512);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
  TTitleAttributes title{};
  title.BinRead(block.data());
  EXPECT_EQ(title.audios[1].BinData[0], block[12]);
  EXPECT_EQ(title.subtitles[31].BinData[5], block[86 + 6 * 31 + 5]);
  EXPECT_EQ(title.multichannel_extensions[7].BinData[23], block[280 + 24 * 7 + 23]);
  Bytes out(512);
  EXPECT_EQ(title.BinWrite(out.data()), 512);
  EXPECT_EQ(out, block);

  TMenuAttributes menu{};
  menu.BinRead(block.data());
  EXPECT_EQ(menu.subtitles[27].BinData[0], block[86 + 6 * 27]);
  Bytes menu_out(256);
  EXPECT_EQ(menu.BinWrite(menu_out.data()), 256);
  EXPECT_EQ(menu_out, Bytes(block.begin(), block.begin() + 256));
  EXPECT_EQ(TMenuAttributes::BinSize(), 256);

  TDVDMultichannelExtension m{};
  m.BinRead(block.data());
  uint8_t m_out[24];
  EXPECT_EQ(m.BinWrite(m_out), 24);
  m.Clear();
  EXPECT_EQ(bytes_of(m.BinData), Bytes(24, 0));
}

// --- prohibited user operations ---------------------------------------------------

TEST(DvdProhibitedUserOps, SetMembersAndStoredBits) {
  using P = PROHIBITED_USER_OPERATION;
  TDVDProhibitedUserOps u{};
  u.uops_store_word(0x400000);
  EXPECT_EQ(bytes_of(u.BinData), (Bytes{0, 0, 0x40, 0}));
  EXPECT_EQ(u.puops(), PROHIBITED_USER_OPERATIONS({P::PUO_ANGLE_CHANGE}));
  EXPECT_TRUE(u.uops_test_bit(22));
  EXPECT_FALSE(u.uops_test_bit(21));

  u.set_puops({P::PUO_TIME_PLAY_ON_SEARCH, P::PUO_FORWARD_SCAN, P::PUO_VIDEO_PRESENTATION_MODE_CHANGE});
  EXPECT_EQ(bytes_of(u.BinData), (Bytes{0x01, 0x01, 0x00, 0x01}));
  uint8_t out[4];
  EXPECT_EQ(u.BinWrite(out), 4);
  TDVDProhibitedUserOps back{};
  back.BinRead(out);
  EXPECT_TRUE(back.puops().contains(P::PUO_FORWARD_SCAN));
  back.Clear();
  EXPECT_TRUE(back.puops().empty());
}

// --- playback times ----------------------------------------------------------------

TEST(DvdTime, EncodeChecksRangesAndKeepsTheRateCode) {
  TDVDTime t = time_of(0, 0, 0, 0x40);  // 25 frames
  EXPECT_TRUE(t.encode(1, 2, 3, 24));
  EXPECT_EQ(bytes_of(t.BinData), (Bytes{0x01, 0x02, 0x03, 0x64}));
  EXPECT_FALSE(t.encode(1, 2, 3, 25));
  EXPECT_EQ(bytes_of(t.BinData), (Bytes{0, 0, 0, 0x40}));

  TDVDTime ntsc = time_of(0, 0, 0, 0xC0);
  EXPECT_TRUE(ntsc.encode(99, 59, 59, 29));
  EXPECT_EQ(bytes_of(ntsc.BinData), (Bytes{0x99, 0x59, 0x59, 0xE9}));

  const int invalid[][4] = {{100, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 30}, {-1, 0, 0, 0}, {0, 0, 0, -1}};
  for (const auto& v : invalid) {
    TDVDTime x = time_of(0x12, 0x34, 0x56, 0xD7);
    EXPECT_FALSE(x.encode(v[0], v[1], v[2], v[3]));
    EXPECT_EQ(bytes_of(x.BinData), (Bytes{0, 0, 0, 0xC0}));
  }

  // Codes 00 and 10 carry no rate: encode refuses; 10 stays in the 30 family.
  TDVDTime none = time_of(0, 0, 0, 0x00);
  EXPECT_FALSE(none.encode(0, 0, 1, 0));
  TDVDTime ten = time_of(0x01, 0, 0, 0x80);
  ten.clear();
  EXPECT_EQ(bytes_of(ten.BinData), (Bytes{0, 0, 0, 0x80}));
}

TEST(DvdTime, ExpandCountsAndTicks) {
  struct Row {
    TDVDTime time;
    bool valid;
    int h, m, s, f;
    int64_t frames, ticks;
  };
  const Row rows[] = {
      {time_of(0x00, 0x00, 0x01, 0xC1), true, 0, 0, 1, 1, 31, 93003},
      {time_of(0x00, 0x00, 0x01, 0x41), true, 0, 0, 1, 1, 26, 93600},
      {time_of(0x01, 0x23, 0x45, 0x70), true, 1, 23, 45, 30, 5025 * 25 + 30, 5025LL * 90000 + 30 * 3600},
      {time_of(0x00, 0x10, 0x00, 0x87), true, 0, 10, 0, 7, 7, 600 * 90000LL + 7 * 3003},  // code 10: no rate
      {time_of(0x00, 0x0A, 0x00, 0x41), false, 0, 10, 0, 1, 0, 0},
      {time_of(0xA0, 0x00, 0x00, 0x41), false, 100, 0, 0, 1, 0, 0},
      {time_of(0x00, 0x00, 0x00, 0x4A), false, 0, 0, 0, 10, 0, 0},
      {time_of(0x00, 0x99, 0x00, 0x40), true, 0, 99, 0, 0, 99 * 60 * 25, 99 * 60 * 90000LL},  // ranges unchecked
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(bytes_of(r.time.BinData)));
    int h = -1, m = -1, s = -1, f = -1;
    EXPECT_EQ(r.time.expand(h, m, s, f), r.valid);
    EXPECT_EQ(h, r.h);
    EXPECT_EQ(m, r.m);
    EXPECT_EQ(s, r.s);
    EXPECT_EQ(f, r.f);
    EXPECT_EQ(dvd_time_to_frames(r.time), r.frames);
    EXPECT_EQ(dvd_time_to_ticks(r.time), r.ticks);
  }
}

TEST(DvdTime, RateCodeQueries) {
  const struct {
    uint8_t byte3;
    int rate;
    bool family25;
  } rows[] = {{0x00, 0, true}, {0x40, 25, true}, {0x80, 0, false}, {0xC0, 30, false}};
  for (const auto& r : rows) {
    const TDVDTime t = time_of(0, 0, 0, r.byte3);
    EXPECT_EQ(dvd_time_frame_rate(t), r.rate);
    EXPECT_EQ(dvd_time_is_25_family(t), r.family25);
    EXPECT_TRUE(dvd_time_is_zero(t));
  }
  EXPECT_FALSE(dvd_time_is_zero(time_of(0, 0, 0, 0x41)));
  EXPECT_FALSE(dvd_time_is_zero(time_of(0, 1, 0, 0x40)));
}

TEST(DvdTime, SetFrameRateChangesOnlyTheRateCode) {
  TDVDTime t = time_of(0x01, 0x23, 0x45, 0x50);  // 01:23:45 frame 10 at 25
  dvd_time_set_frame_rate(t, 30);
  EXPECT_EQ(bytes_of(t.BinData), (Bytes{0x01, 0x23, 0x45, 0xD0}));
  dvd_time_set_frame_rate(t, 24);
  EXPECT_EQ(bytes_of(t.BinData), (Bytes{0x01, 0x23, 0x45, 0x50}));
  dvd_time_set_frame_rate(t, 25);
  EXPECT_EQ(bytes_of(t.BinData), (Bytes{0x01, 0x23, 0x45, 0x50}));
  for (int bad : {0, 23, 29, 50, 60}) {
    EXPECT_EQ(raised([&] { dvd_time_set_frame_rate(t, static_cast<uint8_t>(bad)); }),
              "Invalid video frame rate. allowed values: [24, 25,30]")
        << bad;
  }
  EXPECT_EQ(bytes_of(t.BinData), (Bytes{0x01, 0x23, 0x45, 0x50}));
}

TEST(DvdTime, FromFrameCountsAndTicks) {
  TDVDTime t{};
  EXPECT_TRUE(t.set_from_frame_count(90000, 30));
  EXPECT_EQ(bytes_of(t.BinData), (Bytes{0x00, 0x50, 0x00, 0xC0}));
  EXPECT_TRUE(t.set_from_frame_count(24, 24));  // a 24-frame time counts as 25
  EXPECT_EQ(bytes_of(t.BinData), (Bytes{0x00, 0x00, 0x00, 0x64}));
  EXPECT_TRUE(t.set_from_frame_count(100LL * 3600 * 25 - 1, 25));
  EXPECT_EQ(bytes_of(t.BinData), (Bytes{0x99, 0x59, 0x59, 0x64}));
  EXPECT_FALSE(t.set_from_frame_count(100LL * 3600 * 25, 25));  // 100 hours
  EXPECT_EQ(bytes_of(t.BinData), (Bytes{0, 0, 0, 0x40}));
  EXPECT_FALSE(dvd_time_set_frames(t, -1));
  EXPECT_THROW(t.set_from_frame_count(10, 29), Exception);

  TDVDTime ticks = time_of(0, 0, 0, 0xC0);
  EXPECT_TRUE(dvd_time_set_ticks(ticks, 31 * 3003));
  EXPECT_EQ(bytes_of(ticks.BinData), (Bytes{0x00, 0x00, 0x01, 0xC1}));
  EXPECT_TRUE(dvd_time_set_ticks(ticks, 93003));  // 30 frames of 3003 ticks and a rest
  EXPECT_EQ(bytes_of(ticks.BinData), (Bytes{0x00, 0x00, 0x01, 0xC0}));
  ticks = time_of(0, 0, 0, 0x40);
  EXPECT_TRUE(dvd_time_set_ticks(ticks, 93600 + 3599));  // rounds down to the frame
  EXPECT_EQ(bytes_of(ticks.BinData), (Bytes{0x00, 0x00, 0x01, 0x41}));

  // A count needs a rate code to be converted.
  for (uint8_t code : {uint8_t{0x00}, uint8_t{0x80}}) {
    TDVDTime none = time_of(0, 0, 0, code);
    EXPECT_EQ(raised([&] { dvd_time_set_frames(none, 10); }),
              "DVD time without frame rate: a frame count cannot be converted");
    EXPECT_THROW(dvd_time_set_ticks(none, 36000), Exception);
  }
}

// --- frame-rate holder --------------------------------------------------------------

TEST(DvdFrameRate, PropertiesPerRate) {
  const struct {
    uint8_t rate;
    bool pal, ntsc, film, invalid;
  } rows[] = {{24, true, false, true, false},  {25, true, false, false, false}, {30, false, true, false, false},
              {0, false, false, false, true},  {29, false, false, false, true}, {50, false, false, false, true}};
  TDVDFrameRate holder;
  EXPECT_EQ(holder.FrameRate(), 30);
  for (const auto& r : rows) {
    holder.SetFrameRate(r.rate);
    EXPECT_EQ(holder.FrameRate(), r.rate);
    EXPECT_EQ(holder.Pal(), r.pal) << int{r.rate};
    EXPECT_EQ(holder.Ntsc(), r.ntsc) << int{r.rate};
    EXPECT_EQ(holder.Film(), r.film) << int{r.rate};
    EXPECT_EQ(holder.Invalid(), r.invalid) << int{r.rate};
  }
}

TEST(DvdFrameRate, HandlersRunInOrderOnlyOnChange) {
  TDVDFrameRate holder;
  std::vector<std::string> calls;
  int a = 0, b = 0;
  holder.RegisterOnChangeHandler(&a, [&](IDVDFrameRate& sender, uint8_t rate) {
    EXPECT_EQ(&sender, &holder);
    calls.push_back("a" + std::to_string(rate));
  });
  holder.RegisterOnChangeHandler(&b, [&](IDVDFrameRate&, uint8_t rate) { calls.push_back("b" + std::to_string(rate)); });
  holder.RegisterOnChangeHandler(&a, [&](IDVDFrameRate&, uint8_t) { calls.push_back("second a"); });  // ignored
  holder.SetFrameRate(30);  // fresh holder: already 30
  EXPECT_TRUE(calls.empty());
  holder.SetFrameRate(25);
  EXPECT_EQ(calls, (std::vector<std::string>{"a25", "b25"}));
  holder.UnregisterOnChangeHandler(&a);
  holder.UnregisterOnChangeHandler(&a);  // absent: nothing
  holder.SetFrameRate(24);
  EXPECT_EQ(calls, (std::vector<std::string>{"a25", "b25", "b24"}));
  holder.DoChange();
  EXPECT_EQ(calls.back(), "b24");
  EXPECT_EQ(calls.size(), 4u);
}

TEST(DvdFrameRate, HandlersMayUnregisterAndChangeTheRate) {
  auto holder = new_dvd_frame_rate();
  std::vector<std::string> calls;
  int a = 0, b = 0, c = 0;
  // a removes b and switches 25 to 30 once; b must not run after its removal,
  // and c sees the rate in force when it is called.
  holder->RegisterOnChangeHandler(&a, [&](IDVDFrameRate& sender, uint8_t rate) {
    calls.push_back("a" + std::to_string(rate));
    sender.UnregisterOnChangeHandler(&b);
    if (rate == 25) sender.SetFrameRate(30);
  });
  holder->RegisterOnChangeHandler(&b, [&](IDVDFrameRate&, uint8_t rate) { calls.push_back("b" + std::to_string(rate)); });
  holder->RegisterOnChangeHandler(&c, [&](IDVDFrameRate& sender, uint8_t rate) {
    calls.push_back("c" + std::to_string(rate));
    sender.UnregisterOnChangeHandler(&c);
  });
  holder->SetFrameRate(25);
  EXPECT_EQ(calls, (std::vector<std::string>{"a25", "a30", "c30"}));
  EXPECT_EQ(holder->FrameRate(), 30);
}

TEST(DvdFrameRate, AHandlerThatRaisesStopsTheChangeButNotTheHolder) {
  TDVDFrameRate holder;
  int a = 0;
  holder.RegisterOnChangeHandler(&a, [](IDVDFrameRate&, uint8_t rate) { dvd_check(rate != 0, "no rate"); });
  EXPECT_EQ(raised([&] { holder.SetFrameRate(0); }), "no rate");
  holder.SetFrameRate(25);  // the lock was released by the raise
  EXPECT_EQ(holder.FrameRate(), 25);
}

// --- small records ---------------------------------------------------------------

TEST(DvdSmallRecords, LayerBreakKeyAndDisplayModes) {
  TLayerBreakEntry e{};
  e.prev_vobu_size = 0x7FFFFFFF;
  e.this_vobu_size = 2;
  EXPECT_EQ(e.vobu_pair_size(), 0x80000001LL);
  EXPECT_EQ(dvd_display_mode_text(EDVDDisplayMode::DVDDM_NARROW), "4:3 - Narrow 4:3");
  EXPECT_EQ(dvd_display_mode_text(EDVDDisplayMode::DVDDM_WIDE_AUTO_LETTERBOXED), "16:9 - Letterbox (add black bars)");
  EXPECT_EQ(dvd_display_mode_text(EDVDDisplayMode::DVDDM_WIDE_AUTO_PANSCAN), "16:9 - Pan Scan (crop to fill)");
  EXPECT_EQ(dvd_display_mode_text(EDVDDisplayMode::DVDDM_WIDE_UNSPECIFIED), "16:9 - DVD player user setting");
  EXPECT_EQ(dvd_display_mode_text(static_cast<EDVDDisplayMode>(4)), "invalid display mode");
}

}  // namespace
}  // namespace qel
