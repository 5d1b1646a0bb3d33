// The logical stream: ranking, placement and re-binding, matching, the object
// store, notifiers and the stream lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/loadsave_base.h"
#include "media/mm_streams.h"
#include "media/mm_streams_list.h"
#include "mm_test_file.h"
#include "support/cached_fixture.h"

namespace qel {
namespace {

using test::TTestFile;
using R = EMMStreamCompareResult;

std::string fixture() {
  static const std::string dir = test::cached_fixture(
      "media_logical_streams", std::string(QEL_MEDIA_TEST_DIR) + "/make_logical_stream_fixture.sh");
  return dir;
}

std::shared_ptr<TTestFile> open_file(const std::string& name, int32_t x = 0, int32_t y = 0) {
  auto file = std::make_shared<TTestFile>(fixture() + "/" + name, x, y);
  EXPECT_TRUE(file->open()) << name;
  return file;
}

// --- Better_Than --------------------------------------------------------------------

struct TRankCase {
  const char* asked;
  const char* other;
  int64_t other_bit_rate;  // -1: as the file says; else the other's bit rate is set to this
  R expected;
};

TEST(LogicalStreamRanking, BetterThanTable) {
  const TRankCase cases[] = {
      {"ac3_448.mkv", "ac3_192.mkv", -1, R::mmscrBetter},
      {"ac3_192.mkv", "ac3_448.mkv", -1, R::mmscrWorst},
      {"ac3_448.mkv", "ac3_448.mkv", -1, R::mmscrEqual},
      // Equal channels and rate, one bit rate 0: DTS wins unless this is AC-3.
      {"eac3.mkv", "dts.mkv", 0, R::mmscrWorst},
      {"ac3_192.mkv", "dts.mkv", 0, R::mmscrEqual},
      {"aac.mkv", "dts.mkv", -1, R::mmscrWorst},  // AAC has no bit rate in Matroska
      {"ac3_192.mkv", "aac.mkv", -1, R::mmscrBetter},
      {"h264_1080.mkv", "mjpeg_1080.mkv", -1, R::mmscrBetter},
      {"mjpeg_1080.mkv", "h264_1080.mkv", -1, R::mmscrWorst},
      {"h264_480.mkv", "h264_240.mkv", -1, R::mmscrBetter},  // the other's area is smaller
      {"h264_240.mkv", "h264_480.mkv", -1, R::mmscrWorst},
      {"h264_240.mkv", "h264_240.mkv", 500000, R::mmscrWorst},  // equal areas, other's rate higher
      {"h264_240.mkv", "h264_240.mkv", -1, R::mmscrEqual},
      {"h264_240.mkv", "h264_240_444.mkv", -1, R::mmscrBetter},  // 4:2:0 wins on differing formats
      {"h264_240_444.mkv", "h264_240.mkv", -1, R::mmscrWorst},
      {"h264_240.mkv", "ac3_192.mkv", -1, R::mmscrDifferentType},
  };
  for (const TRankCase& c : cases) {
    SCOPED_TRACE(std::string(c.asked) + " vs " + c.other);
    auto asked_file = open_file(c.asked);
    auto other_file = open_file(c.other);
    AVStream* other_stream = other_file->stream(0);
    if (c.other_bit_rate >= 0) other_stream->codecpar->bit_rate = c.other_bit_rate;
    auto asked = std::make_shared<TMultimediaStream>(asked_file, asked_file->stream(0));
    auto other = std::make_shared<TMultimediaStream>(other_file, other_stream);
    EXPECT_EQ(c.expected, asked->Better_Than(other));
  }
}

TEST(LogicalStreamRanking, BitRateRuleAndNoOther) {
  auto file = open_file("h264_240.mkv");
  auto low_file = open_file("h264_240.mkv");
  file->stream(0)->codecpar->bit_rate = 900000;
  low_file->stream(0)->codecpar->bit_rate = 300000;
  auto high = std::make_shared<TMultimediaStream>(file, file->stream(0));
  auto low = std::make_shared<TMultimediaStream>(low_file, low_file->stream(0));
  EXPECT_EQ(R::mmscrBetter, high->Better_Than(low));
  EXPECT_EQ(R::mmscrWorst, low->Better_Than(high));
  EXPECT_EQ(R::mmscrBetter, high->Better_Than(nullptr));
}

// --- constructors ---------------------------------------------------------------------

TEST(LogicalStreamModel, ConstructorsAndAccessors) {
  auto file = open_file("av.mkv");
  TMultimediaStream video(file, file->stream(0));
  EXPECT_EQ(AVMEDIA_TYPE_VIDEO, video.codec_type());
  EXPECT_EQ(320, video.vid_width());
  EXPECT_EQ(240, video.vid_height());
  EXPECT_EQ(25.0, video.vid_frame_rate());
  EXPECT_EQ(1, video.av_stream_count());
  EXPECT_EQ(file->stream(0), video.av_stream());
  EXPECT_EQ(0, video.aud_channel_count());
  TMultimediaStream audio(file, file->stream(1));
  EXPECT_EQ(2, audio.aud_channel_count());
  EXPECT_EQ(48000, audio.aud_sample_rate());
  EXPECT_EQ(0, audio.vid_width());
  EXPECT_EQ(-1, audio.vid_pixel_format());
  EXPECT_TRUE(audio.input_options()->Values("disable_xll").empty());

  auto dts_file = open_file("dts.mkv");
  TMultimediaStream dts(dts_file, dts_file->stream(0));
  EXPECT_EQ("1", dts.input_options()->Values("disable_xll"));

  // From a preview record: no container, facts from the record.
  TPreviewParam params;
  params.Init(file->stream(0));
  TMultimediaStream from_record(params);
  EXPECT_EQ(0, from_record.av_stream_count());
  EXPECT_EQ(AVMEDIA_TYPE_VIDEO, from_record.codec_type());
  EXPECT_EQ(AV_CODEC_ID_H264, from_record.codec_id());
  EXPECT_EQ(0, from_record.vid_width());
  EXPECT_TRUE(std::isnan(from_record.start_ts()));
  EXPECT_EQ(params.GetDescription(), from_record.desc());
  EXPECT_EQ(nullptr, from_record.av_stream());

  // From a bare AVStream: the container has no file.
  TMultimediaStream bare(file->stream(1));
  ASSERT_NE(nullptr, bare.first_input_stream());
  EXPECT_EQ(nullptr, bare.first_input_stream()->owner());
  EXPECT_EQ(AV_CODEC_ID_AC3, bare.codec_id());
}

// --- placement, re-binding and the object store ---------------------------------------

TEST(LogicalStreamStore, SavedStreamLoadsEqualAndRebinds) {
  TLoadSave store;
  {
    auto file = open_file("av.mkv", 0, 0);
    TMultimediaStream stream(file, file->stream(0));
    stream.set_need_decode(true);
    stream.set_default_stream(true);
    stream.set_offset_ts(1.5);
    stream.set_stt_voffset(-12);
    stream.set_Tag(77);
    stream.set_Discard(AVDISCARD_NONKEY);
    stream.input_options()->SetValue("threads", "2");
    stream.output_options()->SetValue("codec", "mpeg2video");
    TTypeSettingEntry* style = nullptr;
    stream.TypeSettings()->FindOrAddByAss("Sign", style);
    stream.first_input_stream()->set_video_filter_config(stream.first_input_stream()->video_filter_config());
    ASSERT_EQ(0, store.read_class("MMStream", 0, &stream));
    // A second, offline container of another play block.
    auto second = std::make_unique<Tavstream_container>();
    auto other = open_file("h264_240.mkv", 1, 0);
    ASSERT_TRUE(second->read_from_stream(other->stream(0), other));
    second->current_stream = nullptr;
    ASSERT_NE(nullptr, stream.add(std::move(second), AVstreamMatch::incompatible));
    ASSERT_EQ(0, store.read_class("MMStream", 0, &stream));
  }
  TMemoryStream bytes;
  store.SaveToStream(bytes, sst_binary);
  bytes.Seek(0, TSeekOrigin::soBeginning);
  TLoadSave loaded;
  ASSERT_GT(loaded.LoadFromStream(bytes), 0);

  auto restored = std::make_shared<TMultimediaStream>();
  ASSERT_TRUE(loaded.write_class("MMStream", 0, restored.get()));
  EXPECT_TRUE(loaded.same_class("MMStream", 0, restored.get()));
  EXPECT_TRUE(store.same_class("MMStream", 0, restored.get()));
  ASSERT_EQ(2, restored->av_stream_count());
  EXPECT_TRUE(restored->need_decode());
  EXPECT_TRUE(restored->default_stream());
  EXPECT_EQ(1.5, restored->offset_ts());
  EXPECT_EQ(-12, restored->stt_voffset());
  EXPECT_EQ(77, restored->Tag());
  EXPECT_EQ(AVDISCARD_NONKEY, restored->Discard());
  EXPECT_EQ("2", restored->input_options()->Values("threads"));
  EXPECT_EQ("mpeg2video", restored->output_options()->Values("codec"));
  EXPECT_EQ(1, restored->TypeSettings()->Count());
  Tavstream_container* first = restored->first_input_stream();
  EXPECT_FALSE(first->online());
  EXPECT_EQ(AV_CODEC_ID_H264, first->off_rec.codec_id);
  EXPECT_EQ(1, restored->last_input_stream()->off_rec.play_position_X);

  // The same file opened again re-binds its stored container.
  auto again = open_file("av.mkv", 0, 0);
  Tavstream_container* bound = nullptr;
  EXPECT_EQ(EMMStreamResult::mmstream_embedded, restored->contains(again, again->stream(0), bound));
  EXPECT_EQ(first, bound);
  EXPECT_TRUE(first->online());
  EXPECT_EQ(again->stream(0), restored->av_stream());  // the current container's
  TPreviewParam params;
  restored->read_params(params);
  EXPECT_EQ(first, params.container);
  EXPECT_EQ(AV_CODEC_ID_H264, params.codec_id);
  // Asking again finds it bound.
  EXPECT_EQ(EMMStreamResult::mmstream_embedded, restored->contains(again, again->stream(0), bound));

  // Another codec at the stored index of the other block is refused.
  auto mjpeg = open_file("mjpeg_1080.mkv", 1, 0);
  EXPECT_EQ(EMMStreamResult::mmstream_notmatching, restored->contains(mjpeg, mjpeg->stream(0), bound));
  EXPECT_EQ(nullptr, bound);
  // A discarded stream is refused whatever the containers.
  auto discarded = open_file("h264_240.mkv", 1, 0);
  discarded->stream(0)->discard = AVDISCARD_ALL;
  EXPECT_EQ(EMMStreamResult::mmstream_notmatching, restored->contains(discarded, discarded->stream(0), bound));
  // A stream of a block this stream already has online: not found here.
  EXPECT_EQ(EMMStreamResult::mmstream_notfound, restored->contains(again, again->stream(1), bound));
}

// --- matching and membership ----------------------------------------------------------

TEST(LogicalStreamMatching, ScoresAndMembership) {
  TMultimediaStream empty;
  Tavstream_container* found = nullptr;
  auto file = open_file("av.mkv");
  EXPECT_EQ(100, empty.match_score(file, file->stream(0), found));
  EXPECT_EQ(AVstreamMatch::perfect_match, empty.is_matching(file, file->stream(0)));
  EXPECT_EQ(AVstreamMatch::perfect_match, empty.current_match());

  TMultimediaStream video(file, file->stream(0));
  EXPECT_EQ(100, video.match_score(file, file->stream(0), found));
  EXPECT_EQ(video.first_input_stream(), found);
  EXPECT_EQ(0, video.match_score(file, file->stream(1), found));  // same file and block, other stream
  EXPECT_EQ(nullptr, found);
  EXPECT_EQ(AVstreamMatch::incompatible, video.is_matching(file, file->stream(1)));

  // A file of the next block scores by the stored record.
  auto next = open_file("h264_240.mkv", 1, 0);
  EXPECT_GT(video.match_score(next, next->stream(0), found), 0);
  EXPECT_TRUE(video.contains(file->stream(0)));
  EXPECT_TRUE(video.contains(file));
  EXPECT_FALSE(video.contains(next));
  Tavstream_container* added = video.add(next, next->stream(0));
  ASSERT_NE(nullptr, added);
  EXPECT_EQ(added, video.add(next, next->stream(0)));  // already there: nothing changes
  EXPECT_EQ(2, video.av_stream_count());
  EXPECT_TRUE(video.contains(added));
  EXPECT_EQ(AVstreamMatch::perfect_match, video.current_match());

  EXPECT_TRUE(video.remove(next, next->stream(0)));
  EXPECT_FALSE(video.remove(next, next->stream(0)));
  EXPECT_TRUE(video.remove(file->stream(0)));
  EXPECT_EQ(0, video.av_stream_count());
  EXPECT_EQ(nullptr, video.av_stream());
}

TEST(LogicalStreamMatching, AddedAudioContainerTakesTheFirstOnesFilterText) {
  auto file = open_file("ac3_448.mkv", 0, 0);
  auto next = open_file("ac3_192.mkv", 1, 0);
  TMultimediaStream audio(file, file->stream(0));
  TGpAudioFilter* chain = audio.first_input_stream()->audio_filter();
  ASSERT_NE(nullptr, chain);
  chain->Volume()->set_gaindB(-6.5);
  Tavstream_container* added = audio.add(next, next->stream(0));
  ASSERT_NE(nullptr, added);
  ASSERT_NE(nullptr, added->audio_filter());
  EXPECT_DOUBLE_EQ(-6.5, added->audio_filter()->Volume()->gaindB());
  EXPECT_EQ(audio.first_input_stream()->audio_filter_config(), added->audio_filter_config());
}

TEST(LogicalStreamMatching, AddAtCompatibleRefusesLanguageDifference) {
  TTestFile hand("hand");
  hand.make_empty();
  auto make_audio = [&](const char* language) {
    AVStream* st = hand.add_stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3, 0, 0);
    st->codecpar->sample_rate = 48000;
    av_channel_layout_default(&st->codecpar->ch_layout, 2);
    st->codecpar->bit_rate = 192000;
    av_dict_set(&st->metadata, "language", language, 0);
    // Languages count as equal only with equal service types.
    auto* service = reinterpret_cast<int32_t*>(
        av_stream_new_side_data(st, AV_PKT_DATA_AUDIO_SERVICE_TYPE, sizeof(int32_t)));
    *service = AV_AUDIO_SERVICE_TYPE_MAIN;
    return st;
  };
  AVStream* eng = make_audio("eng");
  AVStream* fre = make_audio("fre");
  AVStream* eng2 = make_audio("eng");
  TMultimediaStream stream(eng);
  auto container_of = [](AVStream* st) {
    auto c = std::make_unique<Tavstream_container>();
    c->read_from_stream(st, nullptr);
    return c;
  };
  ASSERT_EQ(AVstreamMatch::lang_differ, stream.is_matching(fre));
  EXPECT_EQ(nullptr, stream.add(container_of(fre), AVstreamMatch::compatible));
  EXPECT_NE(nullptr, stream.add(container_of(eng2), AVstreamMatch::compatible));
  EXPECT_NE(nullptr, stream.add(container_of(fre), AVstreamMatch::incompatible));
  EXPECT_EQ(3, stream.av_stream_count());
  EXPECT_EQ(AVstreamMatch::lang_differ, stream.current_match());
}

// --- notifiers ------------------------------------------------------------------------

class TRecorder : public IMMStreamOperationNotify {
 public:
  void stream_operation(IMultimediaStream&, int32_t code, int64_t value, bool* flag) override {
    calls.push_back({code, value, *flag});
    if (code == mmso_selected && refuse_selection) *flag = false;
  }
  struct TCall {
    int32_t code;
    int64_t value;
    bool flag;
    bool operator==(const TCall&) const = default;
  };
  std::vector<TCall> calls;
  bool refuse_selection = false;
};

TEST(LogicalStreamNotify, RegistrationSelectionAndRevocation) {
  TMultimediaStream stream;
  stream.set_index(4);
  auto n = std::make_shared<TRecorder>();
  EXPECT_TRUE(stream.register_streamop_notifier(n));
  EXPECT_FALSE(stream.register_streamop_notifier(n));
  EXPECT_FALSE(stream.register_streamop_notifier(nullptr));
  ASSERT_EQ(1u, n->calls.size());
  EXPECT_EQ((TRecorder::TCall{0, 4, true}), n->calls[0]);

  stream.set_selected(false);  // unchanged: nobody is told
  EXPECT_EQ(1u, n->calls.size());
  stream.set_selected(true);
  EXPECT_TRUE(stream.selected());
  ASSERT_EQ(2u, n->calls.size());
  EXPECT_EQ((TRecorder::TCall{3, 4, true}), n->calls[1]);
  stream.set_selected(true);
  EXPECT_EQ(2u, n->calls.size());

  stream.set_selected(false);
  n->refuse_selection = true;
  stream.set_selected(true);
  EXPECT_FALSE(stream.selected());

  const size_t before = n->calls.size();
  EXPECT_TRUE(stream.revoke_streamop_notifier(n));
  EXPECT_FALSE(stream.revoke_streamop_notifier(n));
  ASSERT_EQ(before + 1, n->calls.size());
  EXPECT_EQ((TRecorder::TCall{4, 4, false}), n->calls.back());
  stream.set_selected(false);
  EXPECT_EQ(before + 1, n->calls.size());
}

// --- the lock, threads and the list ---------------------------------------------------

TEST(LogicalStreamLock, HeldTooLongRaisesWithHolderCount) {
  TMultimediaStream stream;
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    TPreviewParam* p = nullptr;
    stream.lock_params(p);
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stream.unlock_params();
  });
  while (!held) std::this_thread::yield();
  EXPECT_TRUE(stream.is_in_critical_section());
  std::string message;
  try {
    TPreviewParam* p = nullptr;
    stream.lock_params(p);
    stream.unlock_params();
  } catch (const EMultimediaStreamError& e) {
    message = e.what();
  }
  done = true;
  holder.join();
  EXPECT_EQ("Unable to enter in Multimedia Stream Critical section. Outstanding 1", message);
  EXPECT_FALSE(stream.is_in_critical_section());
  // Re-entrant on one thread.
  stream.lock_do([&](TPreviewParam*) { stream.lock_do([](TPreviewParam* p) { p->tag = 5; }); });
  EXPECT_EQ(5, stream.Tag());
}

TEST(LogicalStreamThreads, ReadersAndWriter) {
  auto file = open_file("av.mkv");
  TMultimediaStream stream(file, file->stream(1));
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<int64_t> sink{0};
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        TPreviewParam copy;
        stream.read_params(copy);
        sink += stream.Tag() + stream.bitrate() + stream.aud_channel_count() + stream.stream_index() +
                static_cast<int64_t>(stream.discontinuous()) + stream.Discard() + stream.have_data() +
                static_cast<int64_t>(stream.offset_ts()) + stream.av_stream_count() + copy.tag;
        // The lock is taken by trying, not by queueing: leave the writer room.
        std::this_thread::yield();
      }
    });
  for (int i = 0; i < 200; ++i) {
    stream.lock_do([i](TPreviewParam* p) {
      p->tag = i;
      p->bitrate = i * 1000;
      p->discontinuous = (i & 1) != 0;
    });
    stream.set_offset_ts(i);
    stream.set_Discard(i & 1 ? AVDISCARD_NONKEY : AVDISCARD_DEFAULT);
    stream.set_selected((i & 1) != 0);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(199, stream.Tag());
}

TEST(LogicalStreamLock, OutlivesItsList) {
  auto stream = std::make_shared<TMultimediaStream>();
  IMultimediaStreamListPtr out;
  EXPECT_FALSE(stream->Cluster_list(out));
  {
    auto list = std::make_shared<TMultimediaStreamList>();
    stream->set_Cluster_list(list);
    EXPECT_TRUE(stream->Cluster_list(out));
    EXPECT_EQ(list.get(), out.get());
    out.reset();
  }
  EXPECT_FALSE(stream->Cluster_list(out));
  EXPECT_EQ(nullptr, out);
}

TEST(LogicalStreamModel, OptionsCounterAndMetadata) {
  TMultimediaStream stream;
  EXPECT_FALSE(stream.is_options_changed(true));
  auto file = open_file("av.mkv");
  av_dict_set(&file->stream(1)->metadata, "title", "Main audio", 0);
  TMultimediaStream audio(file, file->stream(1));
  std::string value;
  EXPECT_TRUE(audio.read_metadata("title", value));
  EXPECT_EQ("Main audio", value);
  EXPECT_FALSE(audio.read_metadata("nothing-here", value));
  int object = 3;
  audio.store_instance(typeid(int), &object);
  void* back = nullptr;
  EXPECT_TRUE(audio.retrieve_instance(typeid(int), back));
  EXPECT_EQ(&object, back);
  audio.remove_instance(typeid(int));
  EXPECT_FALSE(audio.retrieve_instance(typeid(int), back));
}

}  // namespace
}  // namespace qel
