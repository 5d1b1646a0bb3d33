#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "filters/audio_filter_base.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace qel {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A record of the format holding the given values: per channel (planar) or
// frame by frame (interleaved); count = values / channels.
template <class T>
TAudioSampleBase make_record(AVSampleFormat fmt, int rate, int channels, const std::vector<T>& values,
                             double ts = 0) {
  TAudioSampleBase r;
  r.sample_format = fmt;
  r.sample_rate = rate;
  r.frame_size = 1024;
  AVChannelLayout layout{};
  av_channel_layout_from_mask(&layout, channel_count_to_mask(channels));
  r.set_layout(layout);
  r.timestamp = ts;
  const int count = static_cast<int>(values.size()) / channels;
  if (av_sample_fmt_is_planar(fmt)) {
    std::vector<std::vector<T>> planes(channels);
    std::vector<const uint8_t*> table;
    for (int c = 0; c < channels; ++c) {
      planes[c].assign(values.begin() + c * count, values.begin() + (c + 1) * count);
      table.push_back(reinterpret_cast<const uint8_t*>(planes[c].data()));
    }
    EXPECT_TRUE(r.add_samples(table.data(), count));
  } else {
    const uint8_t* table[1] = {reinterpret_cast<const uint8_t*>(values.data())};
    EXPECT_TRUE(r.add_samples(table, count));
  }
  return r;
}

template <class T>
std::vector<T> plane(const TAudioSampleBase& r, int p) {
  const auto* data = reinterpret_cast<const T*>(r.buffers()[p]);
  const int64_t n = r.data_size() / static_cast<int64_t>(sizeof(T));
  return std::vector<T>(data, data + n);
}

// Memory standing in for a decoded frame: two float planes and their table.
struct FakeFrame {
  std::vector<float> left{0.1f, 0.2f, 0.3f, 0.4f};
  std::vector<float> right{-0.1f, -0.2f, -0.3f, -0.4f};
  uint8_t* data[2] = {reinterpret_cast<uint8_t*>(left.data()), reinterpret_cast<uint8_t*>(right.data())};

  TAudioSampleBase view(double ts = 1.0) {
    TAudioSampleBase r;
    r.sample_format = AV_SAMPLE_FMT_FLTP;
    r.sample_rate = 4;
    r.frame_size = 4;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    r.set_layout(stereo);
    EXPECT_TRUE(r.map_samples(data, 4));
    r.timestamp = ts;
    return r;
  }
};

// The edge cases of the record, one row each.
TEST(AudioSampleRecord, EdgeCases) {
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"delete all advances a known time stamp by what was held",
       [] {
         auto r = make_record<int16_t>(AV_SAMPLE_FMT_S16, 8, 1, {1, 2, 3, 4}, 2.0);
         EXPECT_EQ(4, r.delete_samples(-1, true));
         EXPECT_EQ(0, r.sample_count);
         EXPECT_DOUBLE_EQ(2.5, r.timestamp);
         EXPECT_TRUE(r.own_buffer());  // planes kept for reuse
         auto u = make_record<int16_t>(AV_SAMPLE_FMT_S16, 8, 1, {1, 2}, kNaN);
         EXPECT_EQ(2, u.delete_samples(-1, true));
         EXPECT_TRUE(std::isnan(u.timestamp));
         EXPECT_EQ(0, u.delete_samples(0, true));
         // The request, not what was held, moves the time stamp.
         auto w = make_record<int16_t>(AV_SAMPLE_FMT_S16, 8, 1, {1, 2}, 0);
         EXPECT_EQ(2, w.delete_samples(4, true));
         EXPECT_DOUBLE_EQ(0.5, w.timestamp);
       }},
      {"deleting from a view advances its own pointers only",
       [] {
         FakeFrame frame;
         TAudioSampleBase r = frame.view();
         EXPECT_FALSE(r.own_buffer());
         EXPECT_EQ(3, r.delete_samples(3, false));
         EXPECT_EQ(1, r.sample_count);
         EXPECT_EQ(1.0, r.timestamp);
         EXPECT_EQ(0.4f, reinterpret_cast<const float*>(r.buffers()[0])[0]);
         EXPECT_EQ(-0.4f, reinterpret_cast<const float*>(r.buffers()[1])[0]);
         EXPECT_EQ(reinterpret_cast<uint8_t*>(frame.left.data()), frame.data[0]);  // the frame's table
         EXPECT_EQ((std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}), frame.left);
       }},
      {"growing a view copies it into owned planes, the viewed memory untouched",
       [] {
         FakeFrame frame;
         TAudioSampleBase r = frame.view();
         r.delete_samples(1, true);
         const float more_l[] = {0.5f}, more_r[] = {-0.5f};
         const uint8_t* more[] = {reinterpret_cast<const uint8_t*>(more_l), reinterpret_cast<const uint8_t*>(more_r)};
         ASSERT_TRUE(r.add_samples(more, 1));
         EXPECT_TRUE(r.own_buffer());
         EXPECT_EQ((std::vector<float>{0.2f, 0.3f, 0.4f, 0.5f}), plane<float>(r, 0));
         EXPECT_EQ((std::vector<float>{-0.2f, -0.3f, -0.4f, -0.5f}), plane<float>(r, 1));
         reinterpret_cast<float*>(r.buffers()[0])[0] = 9;
         EXPECT_EQ((std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}), frame.left);
         EXPECT_EQ((std::vector<float>{-0.1f, -0.2f, -0.3f, -0.4f}), frame.right);
         EXPECT_EQ(nullptr, r.buffers()[2]);
         // The 128 bytes behind the held samples are zero.
         const uint8_t* tail = r.buffers()[1] + r.data_size();
         EXPECT_EQ(std::vector<uint8_t>(128, 0), std::vector<uint8_t>(tail, tail + 128));
       }},
      {"map_samples needs rate, channels and frame size",
       [] {
         FakeFrame frame;
         TAudioSampleBase r = frame.view();
         r.frame_size = 0;
         EXPECT_FALSE(r.map_samples(frame.data, 4));
         EXPECT_EQ(nullptr, r.buffers());
         EXPECT_EQ(0, r.sample_count);
         r.frame_size = 4;
         r.sample_format = AV_SAMPLE_FMT_NONE;
         EXPECT_FALSE(r.map_samples(frame.data, 4));
       }},
      {"mix outside the record gives 0, another rate -1",
       [] {
         auto dst = make_record<float>(AV_SAMPLE_FMT_FLT, 10, 1, {0.1f, 0.1f}, 1.0);
         auto before = make_record<float>(AV_SAMPLE_FMT_FLT, 10, 1, {0.5f, 0.5f}, 0.8);
         auto after = make_record<float>(AV_SAMPLE_FMT_FLT, 10, 1, {0.5f}, 1.2);
         auto other = make_record<float>(AV_SAMPLE_FMT_FLT, 11, 1, {0.5f}, 1.0);
         auto no_time = make_record<float>(AV_SAMPLE_FMT_FLT, 10, 1, {0.5f}, kNaN);
         auto planar = make_record<float>(AV_SAMPLE_FMT_FLTP, 10, 1, {0.5f}, 1.0);
         EXPECT_EQ(0, dst.mix(before, 0));
         EXPECT_EQ(0, dst.mix(after, 0));
         EXPECT_EQ(-1, dst.mix(other, 0));
         EXPECT_EQ(-1, dst.mix(no_time, 0));
         EXPECT_EQ(-1, dst.mix(planar, 0));
         EXPECT_EQ(-1, dst.mix(dst, 1e6));  // a gain beyond any float
         EXPECT_EQ((std::vector<float>{0.1f, 0.1f}), plane<float>(dst, 0));
       }},
      {"mix saturates 16-bit and limits float samples",
       [] {
         auto a = make_record<int16_t>(AV_SAMPLE_FMT_S16, 10, 2, {32767, -32768, 20000, -20000});
         auto b = make_record<int16_t>(AV_SAMPLE_FMT_S16, 10, 2, {32767, -32768, 20000, -20000});
         EXPECT_EQ(2, a.mix(b, 0));
         EXPECT_EQ((std::vector<int16_t>{32767, -32768, 32767, -32768}), plane<int16_t>(a, 0));
         auto f = make_record<float>(AV_SAMPLE_FMT_FLT, 10, 1, {0.75f, -0.75f});
         auto g = make_record<float>(AV_SAMPLE_FMT_FLT, 10, 1, {0.75f, -0.75f});
         EXPECT_EQ(2, f.mix(g, 0));
         EXPECT_EQ((std::vector<float>{1.0f, -1.0f}), plane<float>(f, 0));
       }},
      {"mix over part of the record, with a gain",
       [] {
         // The source starts one sample before the record: its sample 1 meets sample 0.
         auto dst = make_record<int16_t>(AV_SAMPLE_FMT_S16P, 10, 1, {100, 100, 100}, 1.0);
         auto src = make_record<int16_t>(AV_SAMPLE_FMT_S16P, 10, 1, {1000, 1001, 1003}, 0.9);
         EXPECT_EQ(3, dst.mix(src, 20 * std::log10(0.5)));
         EXPECT_EQ((std::vector<int16_t>{600, 602, 100}), plane<int16_t>(dst, 0));
         auto late = make_record<float>(AV_SAMPLE_FMT_FLTP, 10, 1, {0.5f, 0.5f, 0.5f}, 1.2);
         auto early = make_record<float>(AV_SAMPLE_FMT_FLTP, 10, 1, {0.25f, 0.25f, 0.25f}, 1.0);
         EXPECT_EQ(1, early.mix(late, 0));
         EXPECT_EQ((std::vector<float>{0.25f, 0.25f, 0.75f}), plane<float>(early, 0));
       }},
      {"apply_gain: 0 dB leaves samples alone, S16P is refused",
       [] {
         auto r = make_record<int16_t>(AV_SAMPLE_FMT_S16P, 10, 1, {3, -3});
         EXPECT_TRUE(r.apply_gain(0));
         EXPECT_FALSE(r.apply_gain(6));
         EXPECT_EQ((std::vector<int16_t>{3, -3}), plane<int16_t>(r, 0));
         auto s = make_record<int16_t>(AV_SAMPLE_FMT_S16, 10, 2, {3, -3, 30000, -30000});
         EXPECT_TRUE(s.apply_gain(20));
         EXPECT_EQ((std::vector<int16_t>{30, -30, 32767, -32768}), plane<int16_t>(s, 0));
         EXPECT_FALSE(s.apply_gain(std::nan("")));
         EXPECT_FALSE(s.apply_gain(1e6));
         EXPECT_EQ((std::vector<int16_t>{30, -30, 32767, -32768}), plane<int16_t>(s, 0));
         auto f = make_record<float>(AV_SAMPLE_FMT_FLTP, 10, 2, {0.05f, 0.5f, -0.05f, -0.5f});
         EXPECT_TRUE(f.apply_gain(20));
         EXPECT_EQ((std::vector<float>{0.5f, 1.0f}), plane<float>(f, 0));
         EXPECT_EQ((std::vector<float>{-0.5f, -1.0f}), plane<float>(f, 1));
       }},
      {"rescale 1, 2, 3, 4 to twice its duration",
       [] {
         auto r = make_record<float>(AV_SAMPLE_FMT_FLTP, 4, 2, {1, 2, 3, 4, -1, -2, -3, -4});
         EXPECT_TRUE(r.rescale(2.0));
         EXPECT_EQ((std::vector<float>{1, 1, 2, 2, 3, 3, 4, 4}), plane<float>(r, 0));
         EXPECT_EQ((std::vector<float>{-1, -1, -2, -2, -3, -3, -4, -4}), plane<float>(r, 1));
         auto s = make_record<int16_t>(AV_SAMPLE_FMT_S16, 4, 2, {1, -1, 2, -2, 3, -3});
         EXPECT_TRUE(s.rescale(1.5));
         EXPECT_EQ((std::vector<int16_t>{1, -1, 1, -1, 2, -2, 2, -2, 3, -3, 3, -3}), plane<int16_t>(s, 0));
         EXPECT_TRUE(s.rescale(1.5));    // the same duration
         EXPECT_FALSE(s.rescale(0.5));   // shorter: not supported
         auto d = make_record<double>(AV_SAMPLE_FMT_DBL, 4, 1, {1, 2});
         EXPECT_FALSE(d.rescale(1.0));
         EXPECT_EQ(2, d.sample_count);
         TAudioSampleBase empty;
         EXPECT_FALSE(empty.rescale(1.0));
       }},
      {"a moved owning record takes its planes; the source is empty",
       [] {
         auto r = make_record<float>(AV_SAMPLE_FMT_FLTP, 4, 2, {1, 2, -1, -2});
         const uint8_t* planes = r.buffers()[0];
         TAudioSampleBase moved = std::move(r);
         EXPECT_EQ(planes, moved.buffers()[0]);
         EXPECT_TRUE(moved.own_buffer());
         EXPECT_EQ(nullptr, r.buffers());  // NOLINT(bugprone-use-after-move): moved-from state is defined
         EXPECT_EQ(0, r.sample_count);
         FakeFrame frame;
         TAudioSampleBase view = frame.view();
         view.delete_samples(1, false);
         TAudioSampleBase other;
         other = std::move(view);
         EXPECT_EQ(0.2f, reinterpret_cast<const float*>(other.buffers()[0])[0]);
       }},
      {"map without OnlyExtra frees what the record owned and views the source",
       [] {
         auto owner = make_record<float>(AV_SAMPLE_FMT_FLTP, 8, 2, {1, 2, -1, -2}, 3.0);
         FakeFrame frame;
         TAudioSampleBase src = frame.view(5.0);
         EXPECT_FALSE(owner.map(src, false));  // the rates differ
         EXPECT_FALSE(owner.own_buffer());
         EXPECT_EQ(4, owner.sample_count);
         EXPECT_EQ(5.0, owner.timestamp);
         EXPECT_EQ(frame.data[1], owner.buffers()[1]);
         // A view of this record's own planes is not taken over: freeing
         // would pull them from under it.
         auto keeper = make_record<float>(AV_SAMPLE_FMT_FLTP, 4, 1, {1, 2});
         TAudioSampleBase look;
         look.map(keeper, false);
         look.delete_samples(1, false);
         keeper.map(look, false);
         EXPECT_TRUE(keeper.own_buffer());
         EXPECT_EQ((std::vector<float>{1, 2}), plane<float>(keeper, 0));
       }},
      {"map with OnlyExtra takes the format without samples",
       [] {
         auto src = make_record<int32_t>(AV_SAMPLE_FMT_S32, 48000, 6, std::vector<int32_t>(12, 7), 9.0);
         src.service = AV_AUDIO_SERVICE_TYPE_COMMENTARY;
         auto r = make_record<float>(AV_SAMPLE_FMT_FLTP, 4, 2, {1, 2, -1, -2}, 3.0);
         EXPECT_FALSE(r.map(src, true));
         EXPECT_TRUE(r.compare(src));
         EXPECT_TRUE(r.map(src, true));
         EXPECT_EQ(0, r.sample_count);
         EXPECT_EQ(0.0, r.timestamp);
         EXPECT_EQ(nullptr, r.buffers());
         EXPECT_EQ(0x60Fu, r.ch_layout.u.mask);
         EXPECT_EQ(1024, r.frame_size);
       }},
      {"adding a record to itself",
       [] {
         auto r = make_record<int16_t>(AV_SAMPLE_FMT_S16P, 10, 2, {1, 2, 3, -1, -2, -3});
         EXPECT_TRUE(r.add(r));
         EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 1, 2, 3}), plane<int16_t>(r, 0));
         EXPECT_EQ((std::vector<int16_t>{-1, -2, -3, -1, -2, -3}), plane<int16_t>(r, 1));
         auto other = make_record<int16_t>(AV_SAMPLE_FMT_S16, 10, 2, {1, 2});
         EXPECT_FALSE(r.add(other));
       }},
      {"add from a time inside the source",
       [] {
         auto src = make_record<float>(AV_SAMPLE_FMT_FLT, 10, 1, {1, 2, 3, 4}, 1.0);
         auto r = make_record<float>(AV_SAMPLE_FMT_FLT, 10, 1, {0});
         EXPECT_TRUE(r.add(src, 1.2));
         EXPECT_EQ((std::vector<float>{0, 3, 4}), plane<float>(r, 0));
         EXPECT_TRUE(r.add(src, 1.4));  // the end: nothing to add
         EXPECT_FALSE(r.add(src, 0.9));
         EXPECT_FALSE(r.add(src, 1.5));
         EXPECT_EQ(3, r.sample_count);
       }},
      {"store appends behind the end, dropping what overlaps",
       [] {
         TAudioSampleBase r;
         auto first = make_record<int16_t>(AV_SAMPLE_FMT_S16, 10, 1, {1, 2, 3}, 0.0);
         EXPECT_EQ(1, r.store(first, 0));
         EXPECT_EQ(0.0, r.timestamp);
         auto overlapping = make_record<int16_t>(AV_SAMPLE_FMT_S16, 10, 1, {8, 9, 4, 5}, 0.1);
         EXPECT_EQ(1, r.store(overlapping, 0));
         EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 4, 5}), plane<int16_t>(r, 0));
         auto inside = make_record<int16_t>(AV_SAMPLE_FMT_S16, 10, 1, {7}, 0.2);
         EXPECT_EQ(1, r.store(inside, 0));
         EXPECT_EQ(5, r.sample_count);
         auto late = make_record<int16_t>(AV_SAMPLE_FMT_S16, 10, 1, {6}, 9.0);  // a gap is not filled
         EXPECT_EQ(1, r.store(late, 0));
         EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 4, 5, 6}), plane<int16_t>(r, 0));
         auto stereo = make_record<int16_t>(AV_SAMPLE_FMT_S16, 10, 2, {6, 6});
         EXPECT_EQ(-1, r.store(stereo, 0));
         TAudioSampleBase none;
         none.sample_format = AV_SAMPLE_FMT_S16;
         none.sample_rate = 10;
         none.set_layout(r.ch_layout);
         none.timestamp = 100;
         EXPECT_EQ(0, r.store(none, 0));
       }},
      {"read_samples fills a gap, then takes up to the wanted duration",
       [] {
         auto src = make_record<float>(AV_SAMPLE_FMT_FLTP, 10, 1, {1, 2, 3, 4, 5}, 0.2);
         TAudioSampleBase r;
         EXPECT_EQ(5, r.read_samples(src, 1.0, true));  // the empty record takes src's time
         EXPECT_EQ(0, src.sample_count);
         auto next = make_record<float>(AV_SAMPLE_FMT_FLTP, 10, 1, {6, 7, 8, 9}, 0.9);
         EXPECT_EQ(2, r.read_samples(next, 0.9, true));
         EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 0, 0, 6, 7}), plane<float>(r, 0));
         EXPECT_NEAR(1.1, next.timestamp, 1e-12);
         EXPECT_EQ(2, next.sample_count);
         // An overlapping source loses its overlap first.
         auto over = make_record<float>(AV_SAMPLE_FMT_FLTP, 10, 1, {1, 2, 10}, 0.9);
         EXPECT_EQ(1, r.read_samples(over, 1.2, true));
         EXPECT_EQ(10.0f, plane<float>(r, 0).back());
         auto mono16 = make_record<int16_t>(AV_SAMPLE_FMT_S16, 10, 1, {1});
         EXPECT_EQ(-1, r.read_samples(mono16, 2.0, false));
         TAudioSampleBase empty;
         EXPECT_EQ(0, r.read_samples(empty, 2.0, false));
       }},
      {"silence and padding",
       [] {
         auto r = make_record<int16_t>(AV_SAMPLE_FMT_S16, 10, 2, {5, 5});
         EXPECT_EQ(3, r.fill_silence(0.4));
         EXPECT_EQ((std::vector<int16_t>{5, 5, 0, 0, 0, 0, 0, 0}), plane<int16_t>(r, 0));
         EXPECT_EQ(0, r.fill_silence(0.1));
         EXPECT_DOUBLE_EQ(0.2, r.pad(6));
         EXPECT_EQ(6, r.sample_count);
         EXPECT_EQ(0.0, r.pad(2));
         auto p = make_record<float>(AV_SAMPLE_FMT_FLTP, 10, 2, {1, 2, 3, 4});
         EXPECT_EQ(3, p.fill_of_silence(0.3));
         EXPECT_EQ((std::vector<float>{0, 0, 0}), plane<float>(p, 0));
         EXPECT_EQ((std::vector<float>{0, 0, 0}), plane<float>(p, 1));
         EXPECT_EQ(0, p.fill_of_silence(kNaN));
       }},
      {"plane tables, typed planes and growth",
       [] {
         auto r = make_record<int32_t>(AV_SAMPLE_FMT_S32P, 10, 3, {1, 2, 3, 4, 5, 6});
         uint8_t* table[3] = {};
         EXPECT_EQ(3, r.get_samples_buffer_table(table, 1));
         EXPECT_EQ(4, *reinterpret_cast<int32_t*>(table[1]));
         EXPECT_EQ(nullptr, r.get_samples_buffer_interleaved());
         EXPECT_EQ(3u, r.get_buffers<int32_t>().size());
         EXPECT_EQ(6, r.get_buffers_at<int32_t>(1)[2][0]);
         EXPECT_TRUE(r.get_buffers_at<int32_t>(3).empty());
         EXPECT_TRUE(r.get_buffers_at<int32_t>(-1).empty());
         TBufferArray<int32_t> fresh = r.append_buffers<int32_t>(2);
         ASSERT_EQ(3u, fresh.size());
         fresh[0][1] = 42;
         EXPECT_EQ(4, r.sample_count);
         EXPECT_EQ(42, plane<int32_t>(r, 0)[3]);
         EXPECT_TRUE(r.reserve_samples(3));
         EXPECT_EQ(4, r.sample_count);
         EXPECT_TRUE(r.reserve_samples(9));
         EXPECT_EQ(9, r.sample_count);
         EXPECT_EQ(1, plane<int32_t>(r, 0)[0]);
         auto s = make_record<int16_t>(AV_SAMPLE_FMT_S16, 10, 2, {1, 2, 3, 4});
         EXPECT_EQ(1, s.get_samples_buffer_table(table, 1));
         EXPECT_EQ(3, *reinterpret_cast<int16_t*>(table[0]));
         EXPECT_EQ(s.buffers()[0], s.get_samples_buffer_interleaved());
         TAudioSampleBase none;
         EXPECT_EQ(0, none.get_samples_buffer_table(table, 0));
         EXPECT_TRUE(none.get_buffers<int16_t>().empty());
         EXPECT_FALSE(none.add_samples(table, 1));  // no format to grow in
       }},
      {"a layout with its own channel map is copied, not shared",
       [] {
         AVChannelLayout custom{};
         custom.order = AV_CHANNEL_ORDER_CUSTOM;
         custom.nb_channels = 2;
         custom.u.map = static_cast<AVChannelCustom*>(av_calloc(2, sizeof(AVChannelCustom)));
         ASSERT_NE(nullptr, custom.u.map);
         custom.u.map[0].id = AV_CHAN_FRONT_CENTER;
         custom.u.map[1].id = AV_CHAN_LOW_FREQUENCY;
         TAudioSampleBase r;
         r.set_layout(custom);
         av_channel_layout_uninit(&custom);
         ASSERT_EQ(AV_CHANNEL_ORDER_CUSTOM, r.ch_layout.order);
         EXPECT_EQ(AV_CHAN_LOW_FREQUENCY, r.ch_layout.u.map[1].id);
         TAudioSampleBase copy;
         copy.map(r, true);
         r.init();
         EXPECT_EQ(AV_CHAN_FRONT_CENTER, copy.ch_layout.u.map[0].id);
       }},
      {"description line",
       [] {
         auto r = make_record<float>(AV_SAMPLE_FMT_FLTP, 48000, 6, std::vector<float>(12, 0.0f), 1.234);
         EXPECT_EQ("1.23s: fltp, 48000Hz, 6Ch., 1024, 5.1(side), 2 samples", r.desc());
         r.init();
         EXPECT_EQ(0, r.sample_rate);
         EXPECT_EQ(nullptr, r.buffers());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run();
  }
}

TEST(AudioSampleRoutines, LevelsGainAndMasks) {
  std::vector<float> a{0.5f, -0.25f, 0.0f, 0.0f}, b{0.0f, 0.0f, -0.75f, 0.5f};
  const float* planes[] = {a.data(), b.data()};
  EXPECT_DOUBLE_EQ(std::sqrt((0.25 + 0.0625 + 0.5625 + 0.25) / 8), planes_rms(planes, 4, 2, 1.0));
  EXPECT_DOUBLE_EQ(std::sqrt((0.25 + 0.0625 + 0.5625 + 0.25) / 8) / 4, planes_rms(planes, 4, 2, 2.0));
  EXPECT_EQ(0.0, planes_rms(planes, 0, 2, 1.0));
  EXPECT_DOUBLE_EQ(0.5625, planes_peak_squared(planes, 4, 2));

  // A full-scale sample ends the scan; with more than eight planes only the
  // current plane's.
  std::vector<std::vector<float>> many(9, std::vector<float>{0.1f, 1.0f, 0.2f});
  many[8][2] = -1.5f;
  std::vector<const float*> mp;
  for (auto& p : many) mp.push_back(p.data());
  EXPECT_DOUBLE_EQ(2.25, planes_peak_squared(mp.data(), 3, 9));
  EXPECT_DOUBLE_EQ(1.0, planes_peak_squared(mp.data(), 3, 8));

  std::vector<float> out_a(4), out_b(4);
  float* out[] = {out_a.data(), out_b.data()};
  planes_apply_gain(planes, out, 4, 2, 2.0);
  EXPECT_EQ((std::vector<float>{1.0f, -0.5f, 0.0f, 0.0f}), out_a);
  EXPECT_EQ((std::vector<float>{0.0f, 0.0f, -1.5f, 1.0f}), out_b);

  const uint64_t masks[] = {0x2, 0x4, 0x3, 0x103, 0x603, 0x607, 0x60F, 0x70F, 0x63F, 0x2};
  for (int channels = 0; channels <= 9; ++channels) EXPECT_EQ(masks[channels], channel_count_to_mask(channels)) << channels;
}

}  // namespace
}  // namespace qel
