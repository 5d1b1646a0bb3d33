#include "ffmpeg/ffmpeg_packets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/mem.h>
}

namespace qel {
namespace {

struct TPacketPtr {
  AVPacket* p = av_packet_alloc();
  ~TPacketPtr() { av_packet_free(&p); }
};

struct TFramePtr {
  AVFrame* f = av_frame_alloc();
  ~TFramePtr() { av_frame_free(&f); }
};

constexpr int64_t kNone = AV_NOPTS_VALUE;

// ---------------------------------------------------------------------------
// Frames

TEST(FrameHelpers, FormatAspectAndServiceType) {
  TFramePtr frame;
  frame_set_format(frame.f, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(frame_pix_fmt(frame.f), AV_PIX_FMT_YUV420P);
  frame_set_sample_fmt(frame.f, AV_SAMPLE_FMT_FLTP);
  EXPECT_EQ(frame_sample_fmt(frame.f), AV_SAMPLE_FMT_FLTP);
  frame.f->width = 720;
  frame.f->height = 576;
  frame.f->sample_aspect_ratio = AVRational{64, 45};
  const AVRational dar = frame_display_aspect(frame.f);
  EXPECT_EQ(dar.num, 16);
  EXPECT_EQ(dar.den, 9);

  EXPECT_EQ(frame_audio_service_type(frame.f), 0);
  AVFrameSideData* short_data = av_frame_new_side_data(frame.f, AV_FRAME_DATA_AUDIO_SERVICE_TYPE, 3);
  ASSERT_TRUE(short_data);
  EXPECT_EQ(frame_audio_service_type(frame.f), 0) << "three bytes hold no value";
  av_frame_remove_side_data(frame.f, AV_FRAME_DATA_AUDIO_SERVICE_TYPE);
  AVFrameSideData* sd = av_frame_new_side_data(frame.f, AV_FRAME_DATA_AUDIO_SERVICE_TYPE, 4);
  const int32_t karaoke = 8;
  std::memcpy(sd->data, &karaoke, 4);
  EXPECT_EQ(frame_audio_service_type(frame.f), 8);
}

// ---------------------------------------------------------------------------
// Time stamps

TEST(PacketTimes, ModesChooseAStamp) {
  const struct {
    int64_t pts, dts;
    uint8_t mode;
    bool found;
    int64_t t;
  } cases[] = {
      {10, 8, 0, true, 10},          {10, 8, 1, true, 8},        {kNone, 8, 0, false, -1},
      {kNone, 8, 2, true, 8},        {10, kNone, 3, true, 10},   {10, 8, 4, true, 8},
      {kNone, 8, 4, true, 8},        {10, 8, 5, true, 10},       {10, kNone, 5, true, 10},
      {10, 8, 6, false, -1},         {kNone, kNone, 2, false, -1},
  };
  for (const auto& c : cases) {
    TPacketPtr pkt;
    pkt.p->pts = c.pts;
    pkt.p->dts = c.dts;
    int64_t t = -1;
    EXPECT_EQ(packet_timestamp(pkt.p, t, c.mode), c.found) << int{c.mode} << " " << c.pts << " " << c.dts;
    EXPECT_EQ(t, c.t) << int{c.mode} << " " << c.pts << " " << c.dts;
  }
}

TEST(PacketTimes, MovesKeepTheDistanceBetweenStamps) {
  const struct {
    const char* what;
    bool to_dts;
    int64_t pts, dts, t;
    int64_t want_pts, want_dts;
  } cases[] = {
      {"dts, both set", true, 100, 90, 1000, 1010, 1000},
      {"dts, only pts", true, 100, kNone, 1000, 1000, kNone},
      {"dts, only dts", true, kNone, 90, 1000, kNone, 1000},
      {"dts, to no time", true, 100, 90, kNone, 100, 90},
      {"pts, both set", false, 100, 90, 1000, 1000, 990},
      {"pts, dts after pts", false, 90, 100, 1000, 1000, 1000},
      {"pts, only dts", false, kNone, 2000, 1000, 1000, 1000},
      {"pts, only dts below", false, kNone, 500, 1000, 1000, 500},
      {"pts, none", false, kNone, kNone, 1000, 1000, kNone},
  };
  for (const auto& c : cases) {
    TPacketPtr pkt;
    pkt.p->pts = c.pts;
    pkt.p->dts = c.dts;
    if (c.to_dts)
      packet_move_to_dts(pkt.p, c.t);
    else
      packet_move_to_pts(pkt.p, c.t);
    EXPECT_EQ(pkt.p->pts, c.want_pts) << c.what;
    EXPECT_EQ(pkt.p->dts, c.want_dts) << c.what;
  }
}

TEST(PacketTimes, ShiftsAndSecondsInTheTimeBase) {
  TPacketPtr pkt;
  pkt.p->pts = 1000;
  pkt.p->dts = kNone;
  pkt.p->time_base = AVRational{1, 90000};
  EXPECT_TRUE(packet_shift_seconds(pkt.p, 1.5));
  EXPECT_EQ(pkt.p->pts, 136000);
  EXPECT_EQ(pkt.p->dts, kNone);
  EXPECT_DOUBLE_EQ(packet_pts_seconds(pkt.p), 136000.0 / 90000);
  EXPECT_TRUE(std::isnan(packet_dts_seconds(pkt.p)));
  EXPECT_FALSE(packet_shift_seconds(pkt.p, std::nan("")));
  EXPECT_FALSE(packet_shift_seconds(pkt.p, 1e300)) << "no 64-bit shift";
  EXPECT_EQ(pkt.p->pts, 136000);

  pkt.p->dts = 50;
  pkt.p->time_base = AVRational{0, 1};
  EXPECT_FALSE(packet_shift_seconds(pkt.p, 1.5));
  EXPECT_EQ(pkt.p->pts, 136000);
  EXPECT_EQ(pkt.p->dts, 50);
  EXPECT_TRUE(std::isnan(packet_pts_seconds(pkt.p)));
}

TEST(PacketFields, ResetKeepsOnlyTheData) {
  TPacketPtr pkt;
  ASSERT_EQ(av_new_packet(pkt.p, 16), 0);
  uint8_t* data = pkt.p->data;
  AVBufferRef* buf = pkt.p->buf;
  pkt.p->pts = 1;
  pkt.p->dts = 2;
  pkt.p->pos = 3;
  pkt.p->duration = 4;
  pkt.p->flags = AV_PKT_FLAG_KEY;
  pkt.p->stream_index = 5;
  pkt.p->time_base = AVRational{1, 25};
  EXPECT_TRUE(packet_is_key(pkt.p));
  EXPECT_TRUE(packet_has_duration(pkt.p));
  packet_reset(pkt.p);
  EXPECT_EQ(pkt.p->data, data);
  EXPECT_EQ(pkt.p->size, 16);
  EXPECT_EQ(pkt.p->buf, nullptr);
  EXPECT_FALSE(packet_has_pts(pkt.p));
  EXPECT_FALSE(packet_has_dts(pkt.p));
  EXPECT_EQ(pkt.p->pos, -1);
  EXPECT_FALSE(packet_has_duration(pkt.p));
  EXPECT_FALSE(packet_is_key(pkt.p));
  EXPECT_EQ(pkt.p->stream_index, 0);
  EXPECT_EQ(pkt.p->time_base.num, 0);
  EXPECT_EQ(pkt.p->time_base.den, 1);
  av_buffer_unref(&buf);  // the reset let go of it without freeing
  pkt.p->data = nullptr;
  pkt.p->size = 0;
  packet_reset(nullptr);

  pkt.p->duration = kNone;
  EXPECT_FALSE(packet_has_duration(pkt.p));
  packet_init(pkt.p);
  EXPECT_EQ(pkt.p->duration, 0);
}

// ---------------------------------------------------------------------------
// An interface in opaque_ref

class IFirst : public virtual IInterface {
 public:
  virtual int value() const = 0;
};
class ISecond : public virtual IInterface {};
class TFirst final : public IFirst {
 public:
  int value() const override { return 42; }
};

TEST(PacketOpaque, TheCarriedInterfaceIsAskedOnceThenReleased) {
  TPacketPtr pkt;
  std::shared_ptr<IFirst> first;
  EXPECT_FALSE(packet_query_opaque(pkt.p, first)) << "no opaque_ref";

  auto object = std::make_shared<TFirst>();
  std::weak_ptr<TFirst> watch = object;
  ASSERT_TRUE(packet_attach_interface(pkt.p, object));
  object.reset();
  EXPECT_FALSE(watch.expired()) << "the packet holds it";
  ASSERT_TRUE(packet_query_opaque(pkt.p, first));
  EXPECT_EQ(first->value(), 42);
  EXPECT_EQ(pkt.p->opaque_ref, nullptr);
  first.reset();
  EXPECT_TRUE(watch.expired());

  ASSERT_TRUE(packet_attach_interface(pkt.p, std::make_shared<TFirst>()));
  std::shared_ptr<ISecond> second;
  EXPECT_FALSE(packet_query_opaque(pkt.p, second)) << "not that interface";
  EXPECT_EQ(pkt.p->opaque_ref, nullptr) << "released all the same";

  // An opaque_ref attached by other code holds no reference of ours.
  pkt.p->opaque_ref = av_buffer_allocz(sizeof(IInterfacePtr));
  EXPECT_FALSE(packet_query_opaque(pkt.p, first));
  EXPECT_EQ(pkt.p->opaque_ref, nullptr);

  // A reference copied with the packet keeps the object for the copy.
  ASSERT_TRUE(packet_attach_interface(pkt.p, std::make_shared<TFirst>()));
  TPacketPtr copy;
  ASSERT_EQ(packet_ref(copy.p, pkt.p), 0);
  ASSERT_TRUE(packet_query_opaque(pkt.p, first));
  ASSERT_TRUE(packet_query_opaque(copy.p, first));
  EXPECT_EQ(first->value(), 42);
}

TEST(PacketOpaque, CarriedInterfaceIsSeenWithoutBeingReleased) {
  TPacketPtr pkt;
  std::shared_ptr<IFirst> first;
  EXPECT_FALSE(packet_carries_interface(pkt.p, first)) << "no opaque_ref";
  EXPECT_EQ(packet_peek_interface(nullptr), nullptr);
  ASSERT_TRUE(packet_attach_interface(pkt.p, std::make_shared<TFirst>()));
  ASSERT_TRUE(packet_carries_interface(pkt.p, first));
  EXPECT_EQ(first->value(), 42);
  std::shared_ptr<ISecond> second;
  EXPECT_FALSE(packet_carries_interface(pkt.p, second)) << "not that interface";
  ASSERT_NE(pkt.p->opaque_ref, nullptr) << "still carried";
  TPacketPtr copy;
  ASSERT_EQ(packet_ref(copy.p, pkt.p), 0);
  first.reset();
  EXPECT_TRUE(packet_carries_interface(copy.p, first)) << "a reference to the packet carries it too";
  // An opaque_ref attached by other code carries nothing of ours.
  av_buffer_unref(&pkt.p->opaque_ref);
  pkt.p->opaque_ref = av_buffer_allocz(sizeof(IInterfacePtr));
  EXPECT_FALSE(packet_carries_interface(pkt.p, first));
}

// ---------------------------------------------------------------------------
// Side data in JSON

struct TSideData {
  AVPacketSideData entry{};
  explicit TSideData(size_t size, AVPacketSideDataType type = AV_PKT_DATA_AUDIO_SERVICE_TYPE) {
    entry.data = static_cast<uint8_t*>(av_mallocz(size));
    entry.size = size;
    entry.type = type;
  }
  ~TSideData() { av_freep(&entry.data); }
};

TEST(SideDataJson, WritesAndReadsBack) {
  TSideData source(4);
  std::memcpy(source.entry.data, "\x01\x02\x03\xFF", 4);
  nlohmann::ordered_json o;
  side_data_to_json(source.entry, o);
  EXPECT_EQ(o.dump(), R"({"type":"AUDIO_SERVICE_TYPE","size":4,"data":"AQID/w=="})");

  TSideData target(4, AV_PKT_DATA_PALETTE);
  side_data_from_json(target.entry, nlohmann::ordered_json::parse(o.dump()));
  EXPECT_EQ(target.entry.type, AV_PKT_DATA_AUDIO_SERVICE_TYPE);
  EXPECT_EQ(target.entry.size, 4u);
  EXPECT_EQ(std::memcmp(target.entry.data, source.entry.data, 4), 0);

  AVPacketSideData empty{};
  empty.type = AV_PKT_DATA_AFD;
  nlohmann::ordered_json no_data;
  side_data_to_json(empty, no_data);
  EXPECT_EQ(no_data.dump(), R"({"type":"AFD","size":0})");
}

TEST(SideDataJson, DamagedOrOversizedInputStaysInsideTheBuffer) {
  const struct {
    const char* json;
    bool kept;             // the entry keeps its 4-byte buffer
    const char* content;   // its bytes afterwards
  } cases[] = {
      {R"({"type":"AFD","size":4,"data":"not base64!"})", true, "abcd"},
      {R"({"type":"AFD","size":4,"data":"AQI"})", true, "\x01\x02" "cd"},  // unpadded
      {R"({"type":"AFD","size":1000000,"data":"AQIDBAUGBwgJ"})", false, ""},
      {R"({"type":"AFD","size":1000000,"data":"AQI="})", true, "\x01\x02" "cd"},
      {R"({"type":"AFD","size":1,"data":"AQIDBAUGBwgJ"})", true, "\x01" "bcd"},
      {R"({"type":"AFD","size":-5,"data":"AQIDBAUGBwgJ"})", true, "abcd"},
      {R"({"type":"AFD","size":"4","data":"AQIDBA=="})", true, "abcd"},
      {R"({"type":"AFD","size":4,"data":7})", true, "abcd"},
      {R"([1,2,3])", true, "abcd"},
  };
  for (const auto& c : cases) {
    TSideData entry(4);
    std::memcpy(entry.entry.data, "abcd", 4);
    side_data_from_json(entry.entry, nlohmann::ordered_json::parse(c.json));
    if (!c.kept) {
      EXPECT_EQ(entry.entry.data, nullptr) << c.json;
      EXPECT_EQ(entry.entry.size, 0u) << c.json;
      continue;
    }
    ASSERT_NE(entry.entry.data, nullptr) << c.json;
    EXPECT_EQ(entry.entry.size, 4u) << c.json;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.entry.data), 4), std::string(c.content, 4)) << c.json;
  }
}

}  // namespace
}  // namespace qel
