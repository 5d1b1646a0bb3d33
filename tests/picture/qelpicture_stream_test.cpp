#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/rtl_stream.h"
#include "ffmpeg/ffmpeg_compat.h"
#include "support/ffmpeg_tool_runner.h"
#include "picture/qelpicture_base.h"
#include "picture_test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::FramePtr;

constexpr size_t kHeader = 21;
constexpr size_t kFixed = 120;

TQelPictureBase fresh() {
  TQelPictureBase p;
  p.init();
  return p;
}

// The 2 x 2 BGRA picture of the examples: default alignment, four pixels.
TQelPictureBase small_bgra() {
  TQelPictureBase p = fresh();
  EXPECT_TRUE(p.alloc(2, 2, AV_PIX_FMT_BGRA, 0));
  const uint8_t pixels[2][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}};
  for (int y = 0; y < 2; ++y) std::memcpy(p.data[0] + y * p.linesize[0], pixels[y], 8);
  p.timestamp = 1.25;
  return p;
}

std::vector<uint8_t> saved(const TQelPictureBase& p, E_QelPictureBaseFormat form) {
  TMemoryStream s;
  EXPECT_TRUE(p.SaveToStream(&s, form));
  return s.Bytes();
}

// A folder of its own for one test, inside the test program's fixture folder.
class ScratchDir {
 public:
  ScratchDir() : path_(fs::path(test::fixture_dir()) / ("scratch_" + std::to_string(counter_++))) {
    fs::create_directories(path_);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(path_), {})); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Python reads the saved forms with struct and zlib, independently of our reader.
nlohmann::json python_reading(const std::string& path) {
  const std::string script = R"(
import json, struct, sys, zlib, math
data = open(sys.argv[1], 'rb').read()
head = data[:21].decode('ascii')
body = data[21:] if head == 'QELGRAPHICRAWHEADERV2' else zlib.decompress(data[21:])
f = struct.unpack('<4s6i3d6i3i4i4i', body[:120])
print(json.dumps({'size': len(data), 'head': head, 'magic': f[0].decode(), 'width': f[1], 'height': f[2],
  'main_alpha': f[3], 'blend': f[4], 'alpha_blend': f[5], 'pix_fmt': f[6], 'par': f[7],
  'timestamp': 'nan' if math.isnan(f[8]) else f[8], 'duration': f[9], 'flags': f[10],
  'colour': list(f[11:16]), 'buffer_size': f[16], 'align': f[17], 'av_error': f[18],
  'offsets': list(f[19:23]), 'linesizes': list(f[23:27]), 'body_size': len(body),
  'pixels': list(body[len(body) - f[16]:][:8])}))
)";
  const std::string script_path = path + ".py";
  std::ofstream(script_path) << script;
  int status = 0;
  const std::string out = test::run_tool("python3 " + test::quoted(script_path) + " " + test::quoted(path), &status);
  EXPECT_EQ(status, 0) << out;
  return nlohmann::json::parse(out);
}

TEST(PictureStream, SmallBgraRawAndZipAsPythonReadsThem) {
  TQelPictureBase p = small_bgra();
  ASSERT_EQ(p.linesize[0], 64);
  ASSERT_EQ(p.buffer_size, 192);
  ScratchDir dir;
  const std::string raw_path = dir.file("small.qel"), zip_path = dir.file("small_zip.qel");
  const std::vector<uint8_t> raw = saved(p, VGF_RAW);
  const std::vector<uint8_t> zip = saved(p, VGF_BZIP);
  write_bytes(raw_path, raw);
  write_bytes(zip_path, zip);

  const nlohmann::json r = python_reading(raw_path);
  EXPECT_EQ(r["size"], 333);
  EXPECT_EQ(r["head"], "QELGRAPHICRAWHEADERV2");
  EXPECT_EQ(r["magic"], "QPB3");
  EXPECT_EQ(r["width"], 2);
  EXPECT_EQ(r["height"], 2);
  EXPECT_EQ(r["main_alpha"], 255);
  EXPECT_EQ(r["pix_fmt"], 28);  // AV_PIX_FMT_BGRA in the 8 series
  EXPECT_EQ(r["par"], 1.0);
  EXPECT_EQ(r["timestamp"], 1.25);
  EXPECT_EQ(r["colour"], nlohmann::json({0, 2, 2, -1, 0}));
  EXPECT_EQ(r["buffer_size"], 192);
  EXPECT_EQ(r["align"], 64);
  EXPECT_EQ(r["av_error"], 192);
  EXPECT_EQ(r["offsets"], nlohmann::json({0, -1, -1, -1}));
  EXPECT_EQ(r["linesizes"], nlohmann::json({64, 0, 0, 0}));
  EXPECT_EQ(r["pixels"], nlohmann::json({1, 2, 3, 4, 5, 6, 7, 8}));

  const nlohmann::json z = python_reading(zip_path);
  EXPECT_EQ(z["head"], "QELGRAPHICZIPHEADERV2");
  EXPECT_EQ(z["body_size"], 312);
  // The zip form's body, inflated, is the raw form's body byte for byte.
  std::vector<uint8_t> inflated(312);
  uLongf size = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &size, zip.data() + kHeader, zip.size() - kHeader), Z_OK);
  ASSERT_EQ(size, 312u);
  EXPECT_TRUE(std::equal(inflated.begin(), inflated.end(), raw.begin() + kHeader));
  p.free_data(true);
}

TEST(PictureStream, SaveAndLoadKeepEveryStoredField) {
  for (E_QelPictureBaseFormat form : {VGF_RAW, VGF_BZIP}) {
    SCOPED_TRACE(form);
    TQelPictureBase p = fresh();
    ASSERT_TRUE(p.alloc(33, 17, AV_PIX_FMT_YUV420P10LE, 0));
    test::fill_planes(p, 11);
    p.main_alpha = 128;
    p.blend_mode = BM_ALPHATOP;
    p.alpha_blend_mode = ABM_OVERWRITE;
    p.pixel_aspect_ratio = 16.0 / 15.0;
    p.timestamp = std::numeric_limits<double>::quiet_NaN();
    p.duration = 0.04;
    p.flags = kPictFlagKeyFrame | kPictFlagInterlaced | kPictFlagMasteringPrimaries | kPictFlagMasteringLuminance |
              kPictFlagContentLightLevel;
    p.color_range = 1;
    p.color_primaries = 9;
    p.color_trc = 16;
    p.colorspace = 9;
    p.chroma_location = 2;
    p.primary_red_x = 0.68, p.primary_red_y = 0.32, p.primary_green_x = 0.265;
    p.primary_green_y = 0.69, p.primary_blue_x = 0.15, p.primary_blue_y = 0.06;
    p.max_luminance = 1000, p.min_luminance = 0.005, p.max_cll = 1000, p.max_fall = 400;
    TMemoryStream s;
    ASSERT_TRUE(p.SaveToStream(&s, form));
    if (form == VGF_RAW) {
      EXPECT_EQ(s.GetSize(), int64_t{kHeader + kFixed + 48 + 16 + 8} + p.buffer_size);
    }
    s.SetPosition(0);
    TQelPictureBase q = fresh();
    E_QelPictureBaseFormat got = form == VGF_RAW ? VGF_BZIP : VGF_RAW;
    ASSERT_TRUE(q.LoadFromStream(&s, got));
    EXPECT_EQ(got, form);
    EXPECT_TRUE(q.is_initialized());
    EXPECT_TRUE(q.own_buffer);
    EXPECT_TRUE(std::isnan(q.timestamp));
    for (auto [a, b] : {std::pair{p.main_alpha, q.main_alpha}, {p.blend_mode, q.blend_mode},
                        {p.alpha_blend_mode, q.alpha_blend_mode}, {p.flags, q.flags}, {p.color_range, q.color_range},
                        {p.color_primaries, q.color_primaries}, {p.color_trc, q.color_trc},
                        {p.colorspace, q.colorspace}, {p.chroma_location, q.chroma_location},
                        {p.buffer_size, q.buffer_size}, {p.buffer_align, q.buffer_align}, {p.av_error, q.av_error}})
      EXPECT_EQ(a, b);
    for (auto [a, b] : {std::pair{p.pixel_aspect_ratio, q.pixel_aspect_ratio}, {p.duration, q.duration},
                        {p.primary_red_x, q.primary_red_x}, {p.primary_blue_y, q.primary_blue_y},
                        {p.max_luminance, q.max_luminance}, {p.min_luminance, q.min_luminance}})
      EXPECT_EQ(a, b);
    EXPECT_EQ(q.max_cll, 1000u);
    EXPECT_EQ(q.max_fall, 400u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(q.linesize[i], p.linesize[i]);
      EXPECT_EQ(q.data[i] ? q.data[i] - q.buffer_base : -1, p.data[i] ? p.data[i] - p.buffer_base : -1);
    }
    std::string difference;
    EXPECT_TRUE(test::same_pixels(p, q, difference)) << difference;
    p.free_data(true);
    q.free_data(true);
  }
}

// Stored, bit 17 announces both HDR level blocks; in memory luminance and
// light level have a bit each, and an all-zero block reads back as absent.
TEST(PictureStream, HdrBlocksBySizeAndBits) {
  struct Case {
    int32_t flags;
    size_t blocks;   // bytes between the fixed part and the pixels
    int32_t stored;  // stored flags
  } cases[] = {
      {0, 0, 0},
      {kPictFlagMasteringPrimaries, 48, 0x10000},
      {kPictFlagMasteringPrimaries | kPictFlagMasteringLuminance, 48 + 24, 0x30000},
      {kPictFlagMasteringPrimaries | kPictFlagMasteringLuminance | kPictFlagContentLightLevel, 48 + 24, 0x30000},
      {kPictFlagMasteringLuminance, 24, 0x20000},
      {kPictFlagContentLightLevel, 24, 0x20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    TQelPictureBase p = small_bgra();
    p.flags = c.flags | kPictFlagKeyFrame;
    p.max_luminance = 1000;
    p.min_luminance = 0.01;
    p.max_cll = 500;
    p.max_fall = 100;
    const std::vector<uint8_t> bytes = saved(p, VGF_RAW);
    EXPECT_EQ(bytes.size(), kHeader + kFixed + c.blocks + 192);
    int32_t stored = 0;
    std::memcpy(&stored, bytes.data() + kHeader + 52, 4);
    EXPECT_EQ(stored, c.stored | kPictFlagKeyFrame);
    TMemoryStream s(bytes);
    TQelPictureBase q = fresh();
    E_QelPictureBaseFormat form;
    ASSERT_TRUE(q.LoadFromStream(&s, form));
    EXPECT_EQ(q.flags, p.flags);
    EXPECT_EQ(q.max_cll, (c.flags & kPictFlagContentLightLevel) ? 500u : 0u);
    EXPECT_EQ(q.max_luminance, (c.flags & kPictFlagMasteringLuminance) ? 1000.0 : 0.0);
    p.free_data(true);
    q.free_data(true);
  }
}

TEST(PictureStream, TestsrcRowsSurviveFiles) {
  const std::vector<uint8_t> rows = test::read_file(test::picture_fixture_folder() + "/testsrc.bgra");
  ASSERT_EQ(rows.size(), 64u * 48 * 4);
  TQelPictureBase p = fresh();
  ASSERT_TRUE(p.alloc(64, 48, AV_PIX_FMT_BGRA, 0));
  for (int y = 0; y < 48; ++y) std::memcpy(p.data[0] + y * p.linesize[0], rows.data() + y * 256, 256);
  ScratchDir dir;
  for (E_QelPictureBaseFormat form : {VGF_RAW, VGF_BZIP}) {
    SCOPED_TRACE(form);
    const std::string path = dir.file(form == VGF_RAW ? "testsrc.qel" : "testsrc_zip.qel");
    ASSERT_TRUE(p.SaveToFile(path, form));
    TQelPictureBase q = fresh();
    ASSERT_TRUE(q.LoadFromFile(path));
    for (int y = 0; y < 48; ++y)
      ASSERT_EQ(std::memcmp(q.data[0] + y * q.linesize[0], rows.data() + y * 256, 256), 0) << "row " << y;
    q.free_data(true);
  }
  EXPECT_EQ(dir.entries(), 2u) << "no temporary file left behind";
  TQelPictureBase missing = fresh();
  EXPECT_FALSE(missing.LoadFromFile(dir.file("none.qel")));
  p.free_data(true);
}

TEST(PictureStream, SaveToFileReplacesTheWholeFileAndAFailedSaveKeepsIt) {
  ScratchDir dir;
  const std::string path = dir.file("picture.qel");
  TQelPictureBase big = fresh();
  ASSERT_TRUE(big.alloc(64, 64, AV_PIX_FMT_BGRA, 0));
  ASSERT_TRUE(big.SaveToFile(path, VGF_RAW));
  TQelPictureBase p = small_bgra();
  ASSERT_TRUE(p.SaveToFile(path, VGF_RAW));
  EXPECT_EQ(fs::file_size(path), 333u);  // nothing of the longer old file remains
  TQelPictureBase empty = fresh();
  EXPECT_FALSE(empty.SaveToFile(path, VGF_RAW));
  EXPECT_EQ(test::read_file(path), saved(p, VGF_RAW));
  EXPECT_EQ(dir.entries(), 1u);
  EXPECT_FALSE(p.SaveToFile(dir.file("picture.qel/inside"), VGF_RAW));  // a file is no folder
  big.free_data(true);
  p.free_data(true);
}

TEST(PictureStream, AViewOfALargerBufferReadsBackAsTheSameView) {
  TQelPictureBase p = fresh();
  ASSERT_TRUE(p.alloc(40, 30, AV_PIX_FMT_YUV420P, 0));
  test::fill_planes(p, 5);
  TQelPictureBase v = fresh();
  ASSERT_TRUE(v.MapIntersect(TRect32{7, 5, 30, 26}, p));
  TMemoryStream s;
  ASSERT_TRUE(v.SaveToStream(&s, VGF_RAW));
  EXPECT_EQ(s.GetSize(), int64_t{kHeader + kFixed} + p.buffer_size);
  s.SetPosition(0);
  TQelPictureBase q = fresh();
  E_QelPictureBaseFormat form;
  ASSERT_TRUE(q.LoadFromStream(&s, form));
  EXPECT_EQ(q.width, 23);
  EXPECT_EQ(q.height, 21);
  EXPECT_EQ(q.data[0] - q.buffer_base, v.data[0] - v.buffer_base);
  std::string difference;
  EXPECT_TRUE(test::same_pixels(v, q, difference)) << difference;
  p.free_data(true);
  q.free_data(true);
}

TEST(PictureStream, WriterRefusals) {
  TQelPictureBase p = small_bgra();
  TMemoryStream s;
  EXPECT_FALSE(p.SaveToStream(nullptr, VGF_RAW));
  EXPECT_FALSE(p.SaveToStream(&s, static_cast<E_QelPictureBaseFormat>(2)));
  // A view onto a frame has no block size of its own.
  FramePtr f = test::new_frame();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = f->height = 16;
  ASSERT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  TQelPictureBase view = fresh();
  ASSERT_TRUE(view.MapFromAVFrame(f.get()));
  EXPECT_FALSE(view.SaveToStream(&s, VGF_RAW));
  TQelPictureBase hw = p;
  hw.own_buffer = false;
  hw.pixel_format = AV_PIX_FMT_VAAPI;
  EXPECT_FALSE(hw.SaveToStream(&s, VGF_RAW));
  TQelPictureBase outside = p;  // a plane that lies outside its block
  outside.own_buffer = false;
  outside.linesize[0] = 200;
  EXPECT_FALSE(outside.SaveToStream(&s, VGF_RAW));
  TQelPictureBase stray;
  EXPECT_FALSE(stray.SaveToStream(&s, VGF_RAW));
  EXPECT_EQ(s.GetSize(), 0) << "nothing written";
  p.free_data(true);
}

TEST(PictureStream, IdentificationPutsThePositionBack) {
  TQelPictureBase p = small_bgra();
  TMemoryStream s;
  s.Write("junk!", 5);
  ASSERT_TRUE(p.SaveToStream(&s, VGF_BZIP));
  E_QelPictureBaseFormat form = VGF_RAW;
  s.SetPosition(0);
  EXPECT_FALSE(TQelPictureBase::IsQelPictureStream(&s, form));
  EXPECT_EQ(s.GetPosition(), 0);
  s.SetPosition(5);
  EXPECT_TRUE(TQelPictureBase::IsQelPictureStream(&s, form));
  EXPECT_EQ(form, VGF_BZIP);
  EXPECT_EQ(s.GetPosition(), 5);
  s.SetPosition(s.GetSize() - 3);
  EXPECT_FALSE(TQelPictureBase::IsQelPictureStream(&s, form));
  EXPECT_EQ(s.GetPosition(), s.GetSize() - 3);
  EXPECT_FALSE(TQelPictureBase::IsQelPictureStream(nullptr, form));
  // The picture after other data loads from there.
  s.SetPosition(5);
  TQelPictureBase q = fresh();
  ASSERT_TRUE(q.LoadFromStream(&s, form));
  EXPECT_EQ(q.timestamp, 1.25);
  p.free_data(true);
  q.free_data(true);
}

// A damaged body fails before its pixel block is allocated or read: the
// stream stops right behind the fixed part, the record is initialised and empty.
TEST(PictureStream, DamagedBodiesFailBeforeAllocating) {
  TQelPictureBase p = small_bgra();
  const std::vector<uint8_t> good = saved(p, VGF_RAW);
  auto patched = [&](size_t body_offset, int32_t value) {
    std::vector<uint8_t> bytes = good;
    std::memcpy(bytes.data() + kHeader + body_offset, &value, 4);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"line size beyond the block", patched(104, 200)},
      {"plane offset beyond the block", patched(88, 150)},
      {"plane offset negative", patched(88, -1)},
      {"a plane the format lacks", patched(92, 0)},
      {"block of 2^31 bytes", patched(76, INT32_MIN)},
      {"block over the ceiling", patched(76, 268435456)},
      {"block larger than the stream", patched(76, 200000000)},
      {"block of 0 bytes", patched(76, 0)},
      {"unknown pixel format", patched(24, 100000)},
      {"hardware pixel format", patched(24, ffcompat::pix_fmt_to_stored(AV_PIX_FMT_VAAPI))},
      {"no width", patched(4, 0)},
      {"huge height", patched(8, 0x40000000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream s(c.bytes);
    TQelPictureBase q = fresh();
    ASSERT_TRUE(q.alloc(8, 8, AV_PIX_FMT_GRAY8, 0));  // released by the attempt
    E_QelPictureBaseFormat form;
    EXPECT_FALSE(q.LoadFromStream(&s, form));
    EXPECT_TRUE(q.is_initialized());
    EXPECT_TRUE(q.is_empty());
    EXPECT_EQ(q.buffer_base, nullptr);
    EXPECT_EQ(s.GetPosition(), int64_t{kHeader + kFixed});

    // The same body compressed: refused as well, before anything is allocated.
    std::vector<uint8_t> body(c.bytes.begin() + kHeader, c.bytes.end());
    uLongf packed_size = compressBound(body.size());
    std::vector<uint8_t> zip(kHeader + packed_size);
    std::memcpy(zip.data(), "QELGRAPHICZIPHEADERV2", kHeader);
    ASSERT_EQ(compress2(zip.data() + kHeader, &packed_size, body.data(), body.size(), 9), Z_OK);
    zip.resize(kHeader + packed_size);
    TMemoryStream z(zip);
    EXPECT_FALSE(q.LoadFromStream(&z, form));
    EXPECT_TRUE(q.is_empty());
  }
  p.free_data(true);
}

TEST(PictureStream, BrokenStreamsLeaveAnEmptyRecord) {
  TQelPictureBase p = small_bgra();
  const std::vector<uint8_t> good = saved(p, VGF_RAW);
  const std::vector<uint8_t> zip = saved(p, VGF_BZIP);
  std::vector<uint8_t> bad_magic = good;
  bad_magic[kHeader] = 'X';
  std::vector<uint8_t> bad_header = good;
  bad_header[5] = 'x';
  std::vector<uint8_t> bad_zip = zip;
  bad_zip[kHeader + 4] ^= 0xFF;
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"magic", bad_magic},
      {"header", bad_header},
      {"cut in the header", {good.begin(), good.begin() + 10}},
      {"cut in the fixed part", {good.begin(), good.begin() + 60}},
      {"cut in the pixels", {good.begin(), good.end() - 1}},
      {"cut zip", {zip.begin(), zip.end() - 5}},
      {"damaged zip", bad_zip},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    TMemoryStream s(bytes);
    TQelPictureBase q = fresh();
    E_QelPictureBaseFormat form;
    EXPECT_FALSE(q.LoadFromStream(&s, form));
    EXPECT_TRUE(q.is_initialized());
    EXPECT_TRUE(q.is_empty());
  }
  TQelPictureBase q = fresh();
  E_QelPictureBaseFormat form;
  EXPECT_FALSE(q.LoadFromStream(nullptr, form));
  p.free_data(true);
}

// Stored forms number pixel formats as the 8 series does (one lower than 5.1
// above its XVMC entry); every software format of this build has a number.
TEST(PictureStream, StoredPixelFormatNumbers) {
  const std::vector<std::pair<const char*, int32_t>> numbers = {
      {"yuv420p", 0}, {"bgra", 28}, {"bayer_grbg16be", 150}, {"yuv440p10le", 151}, {"yuv440p12be", 154}};
  for (const auto& [name, stored] : numbers) {
    SCOPED_TRACE(name);
    const AVPixelFormat fmt = av_get_pix_fmt(name);
    EXPECT_EQ(ffcompat::pix_fmt_to_stored(fmt), stored);
    EXPECT_EQ(ffcompat::pix_fmt_from_stored(stored), fmt);
  }
  EXPECT_EQ(ffcompat::pix_fmt_to_stored(AV_PIX_FMT_NONE), -1);
  EXPECT_EQ(ffcompat::pix_fmt_from_stored(-1), AV_PIX_FMT_NONE);
  EXPECT_EQ(ffcompat::pix_fmt_from_stored(100000), AV_PIX_FMT_NONE);
  EXPECT_EQ(ffcompat::pix_fmt_from_stored(INT32_MAX), AV_PIX_FMT_NONE);
  for (int v = 0; v < AV_PIX_FMT_NB; ++v) {
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(v);
    const int32_t stored = ffcompat::pix_fmt_to_stored(fmt);
    if (stored >= 0) {
      EXPECT_EQ(ffcompat::pix_fmt_from_stored(stored), fmt) << v;
    } else {
      EXPECT_TRUE(av_pix_fmt_desc_get(fmt)->flags & AV_PIX_FMT_FLAG_HWACCEL) << v;
    }
  }
}

}  // namespace
}  // namespace qel
