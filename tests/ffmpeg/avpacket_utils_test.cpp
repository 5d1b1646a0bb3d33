// Packet patches, monotonic slices and the monotonizer on hand-made inputs
// (streams and packets built here); stored packets and their queue are in
// stored_packet_queue_test.cpp, the runs over generated files in
// monotonizer_media_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_stream.h"
#include "crypto/crypto_hashes.h"
#include "ffmpeg/FFmpeg_avpacket_utils.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "ffmpeg_test_media.h"

namespace qel {
namespace {

using test::new_packet;
using test::TFormatPtr;
using test::TPacketPtr;

constexpr int64_t kNone = AV_NOPTS_VALUE;
constexpr AVRational k90k{1, 90000};

AVStream* add_stream(AVFormatContext* ctx, AVMediaType type, AVRational time_base, int64_t start = kNone) {
  AVStream* st = avformat_new_stream(ctx, nullptr);
  st->codecpar->codec_type = type;
  st->time_base = time_base;
  st->start_time = start;
  if (type == AVMEDIA_TYPE_VIDEO) {
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    st->avg_frame_rate = AVRational{25, 1};
    st->r_frame_rate = AVRational{25, 1};
  } else if (type == AVMEDIA_TYPE_AUDIO) {
    st->codecpar->codec_id = AV_CODEC_ID_MP2;
    st->codecpar->sample_rate = 48000;
    st->codecpar->frame_size = 1152;
  } else if (type == AVMEDIA_TYPE_SUBTITLE) {
    st->codecpar->codec_id = AV_CODEC_ID_DVB_SUBTITLE;
  }
  return st;
}

int64_t ticks(double seconds) { return std::llround(seconds * 90000); }

// ---------------------------------------------------------------------------
// Patches

TEST(PacketPatch, ListsFollowTheValueOrder) {
  TPacketPtr pkt;
  pkt.p = new_packet(2, 300, 200, 40, false, 32);
  TPacketPatch patch;
  ASSERT_TRUE(patch.add_matcher(pkt.p, kPatchMatchValues));
  ASSERT_EQ(patch.match_list.size(), 3u);
  EXPECT_EQ(patch.match_list[0].value_type, packvalue_index);
  EXPECT_EQ(patch.match_list[1].value_type, packvalue_dts);
  EXPECT_EQ(patch.match_list[2].value_type, packvalue_size);
  ASSERT_TRUE(patch.add_patcher(pkt.p, kRestampValues));
  ASSERT_EQ(patch.patch_list.size(), 2u);
  EXPECT_EQ(patch.patch_list[0].value_type, packvalue_pts);
  EXPECT_EQ(patch.patch_list[1].value_type, packvalue_dts);
  EXPECT_TRUE(patch.add_matcher(pkt.p, 0));
  EXPECT_TRUE(patch.match_list.empty());
}

TEST(PacketPatch, DropRulesReStampsAndTheFirstMatch) {
  TPacketPtr pkt, other;
  pkt.p = new_packet(0, 1000, 1000, 40, true, 20);
  other.p = new_packet(0, 1000, 1001, 40, true, 20);

  TPacketPatchList list;
  TPacketPatch& none = list.add();
  EXPECT_FALSE(none.match(pkt.p)) << "a patch without matchers matches nothing";

  TPacketPatch& drop = list.add();
  ASSERT_TRUE(drop.add_matcher(pkt.p, kPatchMatchValues));
  EXPECT_TRUE(drop.match(pkt.p));
  EXPECT_FALSE(drop.match(other.p));
  EXPECT_FALSE(drop.Patch(pkt.p)) << "no patchers: a drop rule";

  TPacketPatch& restamp = list.add();
  ASSERT_TRUE(restamp.add_matcher(pkt.p, kPatchMatchValues));
  TPacketPtr target;
  target.p = new_packet(0, 7, 1000, 40, true, 20);
  ASSERT_TRUE(restamp.add_patcher(target.p, kRestampValues));

  const TPacketPatch* found = nullptr;
  ASSERT_TRUE(list.find_patch(pkt.p, found));
  EXPECT_EQ(found, &drop) << "the earliest matching patch";
  list.Delete(1);
  ASSERT_TRUE(list.find_patch(pkt.p, found));
  EXPECT_EQ(found, &restamp);
  EXPECT_TRUE(found->Patch(pkt.p));
  EXPECT_EQ(pkt.p->pts, 7);
  EXPECT_EQ(pkt.p->dts, 1000);
  EXPECT_FALSE(list.find_patch(other.p, found));
}

TEST(PacketPatch, DurationKeepsItsLow32Bits) {
  TPacketPtr pkt;
  pkt.p = new_packet(0, 0, 0, 0x100000001LL, false);
  TPacketValueEntry e;
  ASSERT_TRUE(e.init(packvalue_duration, pkt.p, nullptr));
  EXPECT_EQ(e.value32(), 1);
  EXPECT_FALSE(e.match(pkt.p, nullptr));
  pkt.p->duration = 1;
  EXPECT_TRUE(e.match(pkt.p, nullptr));
}

TEST(PacketPatch, PayloadEntriesAndTheDataArea) {
  TPacketPtr src, dst;
  src.p = new_packet(1, 10, 10, 40, true, 100, 3);
  dst.p = new_packet(4, 50, 45, 20, false, 60, 9);
  dst.p->pos = 1234;

  // The whole packet, kept in the data area, matches and rebuilds it.
  TPacketPatch whole;
  ASSERT_TRUE(whole.add_matcher(src.p, packvalue_bit(packvalue_hash) | packvalue_bit(packvalue_data)));
  ASSERT_TRUE(whole.add_patcher(dst.p, packvalue_bit(packvalue_packet)));
  EXPECT_EQ(whole.data_size(), 100u + 40u + 60u);
  EXPECT_TRUE(whole.match(src.p));
  TPacketPtr changed;
  changed.p = new_packet(1, 10, 10, 40, true, 100, 4);
  EXPECT_FALSE(whole.match(changed.p)) << "other payload bytes";
  ASSERT_TRUE(whole.Patch(src.p));
  EXPECT_EQ(src.p->stream_index, 4);
  EXPECT_EQ(src.p->pts, 50);
  EXPECT_EQ(src.p->dts, 45);
  EXPECT_EQ(src.p->duration, 20);
  EXPECT_EQ(src.p->pos, 1234);
  ASSERT_EQ(src.p->size, 60);
  EXPECT_EQ(std::memcmp(src.p->data, dst.p->data, 60), 0);

  // A hash cannot be written; convdur never matches.
  TPacketValueEntry hash, convdur;
  ASSERT_TRUE(hash.init(packvalue_hash, dst.p, nullptr));
  EXPECT_EQ(hash.hash64(), packet_payload_hash64(dst.p));
  EXPECT_FALSE(hash.patch(dst.p, nullptr));
  ASSERT_TRUE(convdur.init(packvalue_convdur, dst.p, nullptr));
  EXPECT_FALSE(convdur.match(dst.p, nullptr));
  TPacketValueEntry no_store;
  EXPECT_FALSE(no_store.init(packvalue_packet, dst.p, nullptr)) << "needs a storage callback";

  // Offsets and lengths from a damaged block never reach past the data area.
  TPacketPatch damaged;
  whole.AssignTo(damaged);
  damaged.data_base.resize(30);
  EXPECT_FALSE(damaged.Patch(dst.p));
  damaged.patch_list[0].set_data_offset(29);
  EXPECT_FALSE(damaged.Patch(dst.p));
  TPacketPtr copy_of;
  copy_of.p = new_packet(1, 10, 10, 40, true, 100, 3);
  EXPECT_FALSE(damaged.match(copy_of.p));
}

TEST(PacketPatch, PatchBetweenTwoPackets) {
  TPacketPtr src, dst, same;
  src.p = new_packet(0, 100, 100, 40, true, 8);
  dst.p = new_packet(0, 100, 100, 40, true, 8);
  av_packet_unref(dst.p);
  ASSERT_EQ(av_packet_ref(dst.p, src.p), 0);  // the same payload
  dst.p->pts = 250;
  dst.p->flags = 0;
  TPacketPatch patch;
  ASSERT_TRUE(patch.add_packet(src.p, dst.p, kPatchMatchValues));
  ASSERT_EQ(patch.patch_list.size(), 2u);
  EXPECT_EQ(patch.patch_list[0].value_type, packvalue_pts);
  EXPECT_EQ(patch.patch_list[1].value_type, packvalue_flags);
  ASSERT_TRUE(patch.match(src.p));
  ASSERT_TRUE(patch.Patch(src.p));
  EXPECT_EQ(src.p->pts, 250);
  EXPECT_EQ(src.p->flags, 0);

  TPacketPatch nothing;
  EXPECT_TRUE(nothing.add_packet(dst.p, dst.p, kPatchMatchValues)) << "nothing differs";
  EXPECT_TRUE(nothing.match_list.empty());
  EXPECT_FALSE(nothing.add_packet(nullptr, dst.p, kPatchMatchValues));

  // An entry's own stream form.
  TPacketValueEntry e;
  ASSERT_TRUE(e.init(packvalue_pts, dst.p, nullptr));
  TMemoryStream s;
  ASSERT_TRUE(e.SaveToStream(s));
  EXPECT_EQ(s.GetSize(), 16);
  s.SetPosition(0);
  TPacketValueEntry back;
  ASSERT_TRUE(back.LoadFromStream(s));
  EXPECT_EQ(back.rec_version, 1);
  EXPECT_EQ(back.rec_size, 16);
  EXPECT_EQ(back.value64(), 250);
  EXPECT_FALSE(back.LoadFromStream(s)) << "a short read";
}

TEST(PacketPatch, PayloadFingerprintIsTheLegacyHaval) {
  TPacketPtr pkt;
  pkt.p = av_packet_alloc();
  av_new_packet(pkt.p, 3);
  std::memcpy(pkt.p->data, "abc", 3);
  // The legacy HAVAL-256/5 of "abc" folded to 64 bits (the crypto suite's
  // reference value).
  EXPECT_EQ(packet_payload_hash64(pkt.p), 0x0adebfca63a3e268ULL);
}

TEST(PacketPatch, StreamFormRoundTrip) {
  TPacketPtr a, b;
  a.p = new_packet(1, 100, 90, 40, true, 8);
  b.p = new_packet(1, 200, 190, 40, true, 8);
  TPacketPatch patch;
  ASSERT_TRUE(patch.add_matcher(a.p, packvalue_bit(packvalue_index) | packvalue_bit(packvalue_dts)));
  ASSERT_TRUE(patch.add_patcher(b.p, kRestampValues));
  TMemoryStream s;
  ASSERT_TRUE(patch.SaveToStream(s));
  ASSERT_EQ(s.GetSize(), 16 + 64);
  const uint8_t* bytes = s.Memory();
  int32_t head[4];
  std::memcpy(head, bytes, 16);
  EXPECT_EQ(head[0], 2);
  EXPECT_EQ(head[1], 2);
  EXPECT_EQ(head[2], 16);
  EXPECT_EQ(head[3], 0);
  for (int e = 0; e < 4; ++e) EXPECT_EQ(bytes[16 + 16 * e] | bytes[17 + 16 * e] | bytes[18 + 16 * e] | bytes[19 + 16 * e], 0);

  s.SetPosition(0);
  TPacketPatch back;
  ASSERT_TRUE(back.LoadFromStream(s));
  ASSERT_EQ(back.match_list.size(), 2u);
  ASSERT_EQ(back.patch_list.size(), 2u);
  EXPECT_EQ(std::memcmp(back.match_list.data(), patch.match_list.data(), 32), 0);
  EXPECT_EQ(std::memcmp(back.patch_list.data(), patch.patch_list.data(), 32), 0);

  // A list with data in its patches.
  TPacketPatchList list;
  ASSERT_TRUE(list.add().add_matcher(a.p, packvalue_bit(packvalue_packet)));
  patch.AssignTo(list.add());
  TMemoryStream ls;
  ASSERT_TRUE(list.SaveToStream(ls));
  ls.SetPosition(0);
  TPacketPatchList list_back;
  ASSERT_TRUE(list_back.LoadFromStream(ls));
  ASSERT_EQ(list_back.count(), 2);
  EXPECT_TRUE(list_back.items(0).match(a.p));
  EXPECT_FALSE(list_back.items(0).match(b.p));
}

TEST(PacketPatch, DamagedFormsAreRefusedBeforeAllocating) {
  struct TCase {
    const char* what;
    int32_t nb_match, nb_patch, entry_size;
    uint32_t data_size;
  };
  const TCase cases[] = {
      {"negative matcher count", -1, 0, 16, 0},
      {"2^31 - 1 matchers", 0x7FFFFFFF, 0, 16, 0},
      {"patchers beyond the data", 0, 1000, 16, 0},
      {"entry size 12", 1, 0, 12, 0},
      {"a 4 GiB data area", 0, 0, 16, 0xFFFFFFF0u},
  };
  for (const TCase& c : cases) {
    TMemoryStream s;
    const int32_t head[4] = {c.nb_match, c.nb_patch, c.entry_size, static_cast<int32_t>(c.data_size)};
    s.Write(head, 16);
    s.Write(std::vector<uint8_t>(32, 0).data(), 32);
    s.SetPosition(0);
    TPacketPatch p;
    EXPECT_FALSE(p.LoadFromStream(s)) << c.what;
    EXPECT_LE(p.match_list.size() + p.patch_list.size(), 2u) << c.what;
  }
  TMemoryStream s;
  const int32_t huge = 0x7FFFFFFF;
  s.Write(&huge, 4);
  s.SetPosition(0);
  TPacketPatchList list;
  EXPECT_FALSE(list.LoadFromStream(s));
  EXPECT_EQ(list.count(), 0);
}

// ---------------------------------------------------------------------------
// Slices

// A slice bound to a hand-made input, fed one packet at a time.
struct TSliceBench {
  TFormatPtr fmt{avformat_alloc_context()};
  std::unique_ptr<TMonotonicSlice> first = std::make_unique<TMonotonicSlice>(nullptr);
  std::vector<std::unique_ptr<TMonotonicSlice>> added;

  TSliceBench() = default;
  AVStream* add(AVMediaType type, AVRational tb = k90k) { return add_stream(fmt.get(), type, tb); }
  void init() { first->AvInit(fmt.get()); }
  // The verdict on a packet at t seconds (pts = dts) checked against slice.
  TSliceCheckResult feed(TMonotonicSlice& slice, int index, double t, int64_t duration = 0, bool key = false,
                         TMonotonicSlice** target = nullptr) {
    TPacketPtr pkt;
    pkt.p = new_packet(index, ticks(t), ticks(t), duration, key);
    TMonotonicSlice* out = nullptr;
    const TSliceCheckResult r = slice.check_update(out, pkt.p, fmt->streams[index]);
    if (r == scr_add) added.emplace_back(out);
    if (target) *target = out;
    return r;
  }
  // A 25 fps run of video packets from start to end (exclusive).
  void run(TMonotonicSlice& slice, int index, double start, double end) {
    for (double t = start; t < end - 1e-9; t += 0.04) feed(slice, index, t, 3600);
  }
};

TEST(MonotonicSlice, JumpsWithinTheThresholdsStay) {
  struct TCase {
    const char* what;
    double next;
    TSliceCheckResult verdict;
  };
  const TCase cases[] = {
      {"a forward jump of 20 s stays (the gap is kept)", 10 + 20, scr_inside},
      {"a forward jump of 30 s opens a slice", 10 + 30, scr_add},
      {"a backward step of 3 s stays", 10 - 3, scr_inside},
      {"a backward step of 7 s opens a slice", 10 - 7, scr_add},
  };
  for (const TCase& c : cases) {
    TSliceBench b;
    b.add(AVMEDIA_TYPE_VIDEO);
    b.init();
    b.run(*b.first, 0, 0, 10);
    EXPECT_EQ(b.feed(*b.first, 0, c.next, 3600), c.verdict) << c.what;
    if (c.verdict == scr_add) {
      ASSERT_EQ(b.added.size(), 1u);
      EXPECT_EQ(b.added[0]->index(), 1);
      EXPECT_EQ(b.added[0]->name(), "Section #2");
      EXPECT_EQ(b.first->next_slice(), b.added[0].get());
    }
  }
}

TEST(MonotonicSlice, SubtitlesNeverOpenASlice) {
  TSliceBench b;
  b.add(AVMEDIA_TYPE_VIDEO);
  b.add(AVMEDIA_TYPE_SUBTITLE);
  b.init();
  b.run(*b.first, 0, 0, 4);
  EXPECT_EQ(b.feed(*b.first, 1, 1.0), scr_inside);
  EXPECT_EQ(b.feed(*b.first, 1, 2.0), scr_inside);
  EXPECT_EQ(b.feed(*b.first, 1, 500.0), scr_discard_packet);
  EXPECT_TRUE(b.added.empty());
  EXPECT_EQ(b.first->next_slice(), nullptr);
}

TEST(MonotonicSlice, FrameDurationsWithoutPacketDurations) {
  TSliceBench b;
  b.add(AVMEDIA_TYPE_VIDEO);
  AVStream* broken = b.add(AVMEDIA_TYPE_VIDEO);
  broken->avg_frame_rate = AVRational{25, 0};
  b.init();
  EXPECT_DOUBLE_EQ(b.first->stream(0).infos.frame_duration, 0.04);
  EXPECT_EQ(b.first->stream(1).infos.frame_duration, 0) << "a rate with a zero term is unknown, never inf";
  for (int k = 0; k < 5; ++k) EXPECT_EQ(b.feed(*b.first, 0, 0.04 * k), scr_inside);
  EXPECT_NEAR(b.first->stream(0).Fpkt_duration, 0.04, 1e-12);
  EXPECT_NEAR(b.first->stream(0).infos.timestamp_max, 0.2, 1e-9) << "the range grows by 0.04 per packet";
}

TEST(MonotonicSlice, EnteringAndReadiness) {
  TSliceBench b;
  b.add(AVMEDIA_TYPE_VIDEO);
  b.add(AVMEDIA_TYPE_AUDIO);
  b.init();
  TStreamTimeSlice& video = b.first->stream(0);
  TStreamTimeSlice& audio = b.first->stream(1);
  b.feed(*b.first, 1, 0.0);
  EXPECT_TRUE(audio.entered()) << "audio from its first time stamp";
  b.feed(*b.first, 0, 0.0);
  b.feed(*b.first, 0, 0.04);
  EXPECT_FALSE(video.entered());
  EXPECT_FALSE(b.first->ready());
  b.feed(*b.first, 0, 0.08);
  EXPECT_TRUE(video.entered()) << "video from its third";
  EXPECT_TRUE(b.first->ready());

  // In a later slice every stream has entered at once; the slice is ready
  // once each open continuous stream carries a time stamp, and an entered
  // stream without one does not pull its start to 0.
  TMonotonicSlice second(b.first.get());
  EXPECT_TRUE(second.stream(0).entered());
  EXPECT_TRUE(second.stream(1).entered());
  b.feed(second, 0, 50.0, 3600);
  EXPECT_FALSE(second.ready());
  EXPECT_DOUBLE_EQ(second.ts_min(), 50.0);
  b.feed(second, 1, 49.99, 2160);
  EXPECT_TRUE(second.ready());
  EXPECT_DOUBLE_EQ(second.ts_min(), 49.99);

  // One continuous stream spanning 8 s makes a slice ready on its own.
  TSliceBench c;
  c.add(AVMEDIA_TYPE_VIDEO);
  c.add(AVMEDIA_TYPE_VIDEO);
  c.init();
  c.feed(*c.first, 0, 0.0, 3600);
  c.feed(*c.first, 0, 7.9, 3600);
  EXPECT_FALSE(c.first->ready());
  c.feed(*c.first, 0, 7.98, 3600);
  EXPECT_TRUE(c.first->ready()) << "8.0 s spanned while stream 1 has not entered";
}

TEST(MonotonicSlice, CompleteSlicesAcceptOnlyTheirRange) {
  TSliceBench b;
  b.add(AVMEDIA_TYPE_VIDEO);
  b.init();
  b.run(*b.first, 0, 0, 2);
  b.first->signal_end();
  double lo = 0, hi = 0;
  ASSERT_TRUE(b.first->get_ts_range(lo, hi));
  EXPECT_TRUE(b.first->can_enter(hi + 0.0005, false));
  EXPECT_FALSE(b.first->can_enter(hi + 0.01, false));
  EXPECT_TRUE(b.first->can_enter(lo - 0.0005, false));

  TSliceBench open;
  open.add(AVMEDIA_TYPE_VIDEO);
  open.init();
  EXPECT_TRUE(open.first->can_enter(1e6, false)) << "an empty slice takes anything";
  open.run(*open.first, 0, 10, 12);
  EXPECT_TRUE(open.first->can_enter(10 - 4.9, false));
  EXPECT_FALSE(open.first->can_enter(10 - 4.9, true)) << "half a second back when discontinuous";
  EXPECT_TRUE(open.first->can_enter(12 + 24.9, false));
}

TEST(MonotonicSlice, DiscontinuousStreamWithoutRange) {
  TSliceBench b;
  AVStream* cover = b.add(AVMEDIA_TYPE_VIDEO);
  cover->disposition |= AV_DISPOSITION_ATTACHED_PIC;
  b.init();
  EXPECT_FALSE(b.first->stream(0).infos.continuous);
  EXPECT_EQ(b.feed(*b.first, 0, 5.0), scr_inside) << "before its first packet any time is taken";
  EXPECT_NE(b.feed(*b.first, 0, 0.0), scr_inside) << "0 lies below the smallest positive double";
  EXPECT_EQ(b.feed(*b.first, 0, 1.0), scr_inside);
}

TEST(MonotonicSlice, ABogusFirstTimeStampIsReBased) {
  TSliceBench b;
  b.add(AVMEDIA_TYPE_VIDEO);
  b.init();
  EXPECT_EQ(b.feed(*b.first, 0, 1000.0, 3600), scr_inside);
  EXPECT_EQ(b.feed(*b.first, 0, 0.0, 3600), scr_patch_timestamp);
  const TStreamSlice& s = b.first->stream(0).infos;
  EXPECT_NEAR(s.timestamp_min, -0.04, 1e-9);
  EXPECT_NEAR(s.timestamp_max, 0.04, 1e-9);
}

TEST(MonotonicSlice, StreamFormRoundTripAndDamage) {
  TSliceBench b;
  b.add(AVMEDIA_TYPE_VIDEO);
  b.add(AVMEDIA_TYPE_AUDIO);
  b.init();
  b.run(*b.first, 0, 0, 3);
  TMemoryStream s;
  ASSERT_TRUE(b.first->SaveToStream(s));
  EXPECT_EQ(s.GetSize(), 4 + 10 + 4 + 4 + 2 * 88);
  s.SetPosition(0);
  TMonotonicSlice back(nullptr);
  ASSERT_TRUE(back.LoadFromStream(s));
  EXPECT_EQ(back.name(), "Section #1");
  ASSERT_EQ(back.count(), 2);
  EXPECT_EQ(std::memcmp(&back.stream(0).infos, &b.first->stream(0).infos, 88), 0);
  EXPECT_DOUBLE_EQ(back.stream(0).Fpkt_ts, back.stream(0).infos.timestamp_min);

  // Records of another size: the first 88 bytes are read, the rest skipped.
  TMemoryStream wide;
  const std::string name = "x";
  const int32_t len = 1, count = 2, size = 96;
  wide.Write(&len, 4);
  wide.Write(name.data(), 1);
  wide.Write(&count, 4);
  wide.Write(&size, 4);
  for (int k = 0; k < 2; ++k) {
    TStreamSlice rec{};
    rec.index = k;
    rec.timestamp_min = 3.5;
    wide.Write(&rec, 88);
    wide.Write(std::vector<uint8_t>(8, 0xEE).data(), 8);
  }
  wide.SetPosition(0);
  TMonotonicSlice loaded(nullptr);
  ASSERT_TRUE(loaded.LoadFromStream(wide));
  ASSERT_EQ(loaded.count(), 2);
  EXPECT_EQ(loaded.stream(1).infos.index, 1);
  EXPECT_DOUBLE_EQ(loaded.stream(1).Fpkt_ts, 3.5);

  struct TCase {
    const char* what;
    int32_t name_len, count, size;
  };
  const TCase damaged[] = {
      {"a name longer than the data", 0x7FFFFFFF, 1, 88},
      {"2^31 - 1 records", 0, 0x7FFFFFFF, 88},
      {"negative record count", 0, -1, 88},
      {"records of no bytes", 0, 1000000, 0},
  };
  for (const TCase& c : damaged) {
    TMemoryStream d;
    d.Write(&c.name_len, 4);
    d.Write(&c.count, 4);
    d.Write(&c.size, 4);
    d.Write(std::vector<uint8_t>(88, 0).data(), 88);
    d.SetPosition(0);
    TMonotonicSlice x(nullptr);
    EXPECT_FALSE(x.LoadFromStream(d)) << c.what;
    EXPECT_LE(x.count(), 1) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The monotonizer on hand-made inputs

struct TMonoBench {
  TFormatPtr fmt{avformat_alloc_context()};
  TMonotonizer mono;
  struct TOut {
    int32_t index;
    double time;  // seconds on the monotonic time line
  };
  std::vector<TOut> out;

  AVStream* add(AVMediaType type, int64_t start = kNone) { return add_stream(fmt.get(), type, k90k, start); }
  void init() { mono.avinit(fmt.get(), false, 0); }
  void handle(int index, double t, int64_t duration = 3600, bool key = true) {
    AVPacket* p = new_packet(index, ticks(t), ticks(t), duration, key);
    mono.handle_packet(p, 0, false);
    EXPECT_EQ(p, nullptr) << "always consumed";
  }
  void pop_all() {
    AVPacket* p = nullptr;
    double off = 0;
    while (mono.pop_packet(p, off)) out.push_back({p->stream_index, p->pts / 90000.0 + off});
    av_packet_free(&p);
  }
};

TEST(Monotonizer, SecondRunContinuesTheTimeLine) {
  TMonoBench b;
  b.add(AVMEDIA_TYPE_VIDEO);
  b.init();
  for (int k = 0; k <= 2500; ++k) b.handle(0, k * 0.04);  // 0 .. 100 s
  for (int k = 0; k <= 1250; ++k) b.handle(0, k * 0.04);  // 0 .. 50 s
  b.mono.signal_end(b.fmt.get());
  b.pop_all();
  ASSERT_EQ(b.mono.slice_count(), 2);
  EXPECT_EQ(b.mono.slice(1).index(), 1);
  EXPECT_EQ(b.mono.slice(1).name(), "Section #2");
  ASSERT_EQ(b.out.size(), 2501u + 1251u);
  EXPECT_NEAR(b.out[2501].time, 100.04, 1e-6) << "the first slice's duration, its last frame included";
  for (size_t k = 1; k < b.out.size(); ++k) ASSERT_GT(b.out[k].time, b.out[k - 1].time) << k;
  EXPECT_TRUE(b.mono.Completed());
  EXPECT_NEAR(b.mono.total_ts_duration(), 100.04 + 50.04, 1e-6);
  EXPECT_NEAR(b.fmt->duration, 150080000, 1) << "signal_end sets the input's duration";
}

TEST(Monotonizer, AStrayJumpRemovesItsSection) {
  TMonoBench b;
  b.add(AVMEDIA_TYPE_VIDEO);
  b.add(AVMEDIA_TYPE_AUDIO);
  b.init();
  for (int k = 0; k < 100; ++k) {
    b.handle(0, k * 0.04);
    b.handle(1, k * 0.04, 2160);
  }
  b.handle(0, 64.0);  // a stray packet 60 s ahead opens a slice before any audio reached it
  EXPECT_EQ(b.mono.slice_count(), 2);
  b.handle(0, 4.0);   // the next one continues the first slice
  EXPECT_EQ(b.mono.slice_count(), 1);
  ASSERT_EQ(b.mono.patch().count(), 1) << "a drop rule for the stray packet";
  EXPECT_TRUE(b.mono.patch().items(0).patch_list.empty());
  b.mono.signal_end(b.fmt.get());
  b.pop_all();
  EXPECT_EQ(b.out.size(), 201u);
  for (const auto& o : b.out) EXPECT_LT(o.time, 10.0);
}

TEST(Monotonizer, PopWaitsForTheFirstSlice) {
  TMonoBench b;
  b.add(AVMEDIA_TYPE_VIDEO);
  b.add(AVMEDIA_TYPE_AUDIO);
  b.init();
  b.handle(0, 0.0);
  b.handle(0, 0.04);  // video has not entered yet (three stamps), audio has none
  b.handle(0, 100.0); // a later slice, ready at once
  b.pop_all();
  EXPECT_TRUE(b.out.empty()) << "packets leave in arrival order";
  EXPECT_TRUE(b.mono.has_packet());
  b.mono.signal_end(b.fmt.get());
  b.pop_all();
  EXPECT_EQ(b.out.size(), 3u);
}

TEST(Monotonizer, InputFiguresAtBinding) {
  // flv: the start moves to the earliest stream, the duration shrinks by it.
  {
    TMonoBench b;
    b.fmt->iformat = av_find_input_format("flv");
    b.add(AVMEDIA_TYPE_VIDEO, ticks(2.5));
    b.add(AVMEDIA_TYPE_AUDIO, ticks(2.0));
    b.fmt->start_time = 0;
    b.fmt->duration = 10000000;
    b.init();
    EXPECT_EQ(b.fmt->start_time, 2000000);
    EXPECT_EQ(b.fmt->duration, 8000000);
    EXPECT_EQ(b.mono.av_start(), 2000000);
  }
  // Durations outside 1 s .. one day are unknown.
  const struct {
    int64_t duration;
    bool known;
  } durations[] = {{90000LL * 1000000, false}, {500000, false}, {kNone, false}, {1000000, true}, {86400LL * 1000000, true}};
  for (const auto& d : durations) {
    TMonoBench b;
    b.add(AVMEDIA_TYPE_VIDEO);
    b.fmt->duration = d.duration;
    b.init();
    EXPECT_EQ(b.mono.av_duration() != kNone, d.known) << d.duration;
    EXPECT_EQ(b.mono.Discontinuous(), !d.known) << d.duration;
  }
}

TEST(Monotonizer, StreamOffsets) {
  const struct {
    const char* what;
    double video_start, audio_start;
    int32_t moved;
    double audio_offset;
  } cases[] = {
      {"40 s apart", 10, 50, 1, -40},
      {"20 s apart", 10, 30, 0, 0},
      {"30 s apart", 0, 30, 1, -30},
  };
  for (const auto& c : cases) {
    TMonoBench b;
    b.add(AVMEDIA_TYPE_VIDEO, ticks(c.video_start));
    b.add(AVMEDIA_TYPE_AUDIO, ticks(c.audio_start));
    b.init();
    EXPECT_EQ(b.mono.init_packet_offset(b.fmt.get()), c.moved) << c.what;
    EXPECT_EQ(b.mono.header().have_stream_offset != 0, c.moved != 0) << c.what;
    if (c.moved) {
      ASSERT_EQ(b.mono.packet_offsets().size(), 2u);
      EXPECT_EQ(b.mono.packet_offsets()[0], 0);
      EXPECT_EQ(b.mono.packet_offsets()[1], ticks(c.audio_offset)) << c.what;
    }
  }
  // A stream whose start is unknown keeps its stamps.
  TMonoBench b;
  b.add(AVMEDIA_TYPE_VIDEO, ticks(0));
  b.add(AVMEDIA_TYPE_AUDIO, ticks(45));
  b.add(AVMEDIA_TYPE_AUDIO);
  b.init();
  ASSERT_EQ(b.mono.packet_offsets().size(), 3u);
  EXPECT_EQ(b.mono.packet_offsets()[1], ticks(-45));
  EXPECT_EQ(b.mono.packet_offsets()[2], 0);
}

// An input of size bytes read through the layer's I/O context.
struct TByteInput {
  TFormatPtr fmt{avformat_alloc_context()};
  std::vector<uint8_t> bytes;
  explicit TByteInput(size_t size) : bytes(size) {
    for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(k * 7 + k / 251);
    std::unique_ptr<TStream> s = std::make_unique<TMemoryStream>(bytes);
    fmt->pb = avio_open_stream(s, false, 4096);
    add_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, k90k);
    fmt->duration = 10000000;
  }
  ~TByteInput() { avio_stream_close(fmt->pb); }
  std::vector<uint8_t> expected_hash(std::initializer_list<size_t> offsets, int64_t mtime) const {
    auto h = THaval::create_buggy();
    h->Init();
    for (size_t o : offsets) h->Update(bytes.data() + o, 2048);
    h->Update(&mtime, 8);
    std::vector<uint8_t> digest(32);
    h->Finish(digest.data());
    return digest;
  }
};

TEST(Monotonizer, SampleDigests) {
  const struct {
    size_t size;
    std::initializer_list<size_t> offsets;
  } cases[] = {{3000, {0}}, {5000, {0, 5000 - 2048}}, {10000, {0, 10000 - 2048, 5000}}};
  for (const auto& c : cases) {
    TByteInput in(c.size);
    avio_seek(in.fmt->pb, 100, SEEK_SET);
    TMonotonizer m;
    m.avinit(in.fmt.get(), false, 777);
    EXPECT_EQ(m.file_size(), static_cast<int64_t>(c.size));
    EXPECT_EQ(m.header().hash_type, 1);
    const std::vector<uint8_t> expected = in.expected_hash(c.offsets, 777);
    EXPECT_EQ(std::memcmp(m.header().hash, expected.data(), 32), 0) << c.size;
    EXPECT_EQ(avio_tell(in.fmt->pb), 100) << "the position is restored";
    EXPECT_EQ(m.hash_string().size(), 32u);
  }
  TByteInput in(1000);
  TMonotonizer a, b;
  a.avinit(in.fmt.get(), false, 1);
  b.avinit(in.fmt.get(), false, 2);
  EXPECT_NE(a.hash_string(), b.hash_string()) << "the change time joins the digest";
  TMonotonizer live;
  live.avinit(in.fmt.get(), true, 1);
  EXPECT_EQ(live.file_size(), 0);
  EXPECT_EQ(live.hash_string(), std::string(32, '0'));
}

// A completed block of a hand-made input with a digest.
struct TBlockBench {
  TByteInput in{6000};
  TMonotonizer mono;
  TMemoryStream block;
  TBlockBench() {
    add_stream(in.fmt.get(), AVMEDIA_TYPE_AUDIO, k90k);
    mono.avinit(in.fmt.get(), false, 5);
    for (int k = 0; k < 100; ++k) {
      AVPacket* p = new_packet(0, ticks(k * 0.04), ticks(k * 0.04), 3600, true);
      mono.handle_packet(p, 0, false);
    }
    mono.signal_end(in.fmt.get());
    EXPECT_TRUE(mono.SaveToStream(block));
  }
  std::vector<uint8_t> bytes() const { return block.Bytes(); }
};

TEST(Monotonizer, BlockIsRefusedUnlessItIsThisInputsAndWhole) {
  TBlockBench b;
  const std::vector<uint8_t> good = b.bytes();
  ASSERT_GT(good.size(), 96u);
  EXPECT_EQ(std::memcmp(good.data(), "MONOTONIC SECTIONS", 18), 0);

  auto load = [&](const std::vector<uint8_t>& bytes, int64_t mtime = 5) {
    TMonotonizer m;
    m.avinit(b.in.fmt.get(), false, mtime);
    TMemoryStream s(bytes);
    const bool ok = m.LoadFromStream(s);
    return std::make_pair(ok, m.slice_count());
  };
  EXPECT_EQ(load(good), std::make_pair(true, 1));
  EXPECT_EQ(load(good, 6), std::make_pair(false, 1)) << "another change time";

  auto edited = [&](size_t offset, const void* value, size_t n) {
    std::vector<uint8_t> e = good;
    std::memcpy(e.data() + offset, value, n);
    return e;
  };
  const uint8_t vminor4 = 4;
  const int64_t other_size = 6001;
  const int32_t sections_2_31 = INT32_MIN, sections_max = INT32_MAX, sections_0 = 0, streams_huge = 0x7FFFFFFF;
  const uint8_t zero_hash[32] = {};
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } refused[] = {
      {"vminor 4", edited(19, &vminor4, 1)},
      {"another file size", edited(40, &other_size, 8)},
      {"2^31 slices", edited(20, &sections_2_31, 4)},
      {"2^31 - 1 slices", edited(20, &sections_max, 4)},
      {"no slices", edited(20, &sections_0, 4)},
      {"another stream count", edited(88, &streams_huge, 4)},
      {"a zero digest", edited(56, zero_hash, 32)},
      {"a short header", std::vector<uint8_t>(good.begin(), good.begin() + 95)},
  };
  for (const auto& r : refused) {
    TMonotonizer m;
    m.avinit(b.in.fmt.get(), false, 5);
    TMemoryStream s(r.bytes);
    EXPECT_FALSE(m.LoadFromStream(s)) << r.what;
    EXPECT_EQ(m.slice_count(), 1) << r.what << ": nothing changed";
    EXPECT_NE(m.current_slice(), nullptr) << r.what;
  }
  // Cut inside the slices: what loaded stays, nothing is current.
  TMonotonizer m;
  m.avinit(b.in.fmt.get(), false, 5);
  TMemoryStream cut(std::vector<uint8_t>(good.begin(), good.begin() + 150));
  EXPECT_FALSE(m.LoadFromStream(cut));
  EXPECT_EQ(m.current_slice(), nullptr);
  EXPECT_FALSE(m.Completed());

  TMonotonizer live;
  live.avinit(b.in.fmt.get(), true, 5);
  TMemoryStream none;
  EXPECT_FALSE(live.SaveToStream(none)) << "no digest, no block";
  EXPECT_EQ(none.GetSize(), 0);
}

TEST(Monotonizer, SeeksBeforeAnalysisAndAcrossSlices) {
  TMonotonizer fresh;
  int64_t v = -1;
  EXPECT_EQ(fresh.perform_seek(30, 0, false, v, 0), seek_timestamp);
  EXPECT_EQ(v, 30000000) << "30 s before analysis";
  EXPECT_EQ(fresh.perform_seek(0, 0, false, v, 0), seek_restart);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(fresh.perform_seek(2, 1.5, true, v, 0), seek_binary);
  EXPECT_EQ(v, 3500000);

  TMonoBench b;
  b.add(AVMEDIA_TYPE_VIDEO);
  b.fmt->duration = 30000000;
  b.init();
  for (int k = 0; k < 250; ++k) b.handle(0, k * 0.04);       // 0 .. 10 s
  for (int k = 0; k < 250; ++k) b.handle(0, 50 + k * 0.04);  // 50 .. 60 s
  b.mono.signal_end(b.fmt.get());
  ASSERT_EQ(b.mono.slice_count(), 2);
  const int64_t duration_before = b.fmt->duration;

  const struct {
    double at;
    ESeekStyle style;
    int64_t value;
  } seeks[] = {
      {0, seek_restart, 0},
      {5, seek_timestamp, 5000000},
      {12, seek_timestamp, 52000000},   // 2 s into the second slice, which starts at 50 s
      {100, seek_outside, 20000000},    // beyond the end: the end
  };
  for (const auto& s : seeks) {
    EXPECT_EQ(b.mono.perform_seek(s.at, 0, false, v, 0), s.style) << s.at;
    EXPECT_EQ(v, s.value) << s.at;
  }
  b.mono.signal_end(b.fmt.get());
  EXPECT_EQ(b.fmt->duration, duration_before) << "signal_end after a seek changes nothing";
  EXPECT_EQ(b.mono.getstream_start_ts(0), 0);
  EXPECT_THROW(b.mono.getstream_start_ts(3), EArgumentOutOfRangeException);
}

}  // namespace
}  // namespace qel
