// The stream list of a source: placing the AVStreams of opened files, keeping
// one video stream, the main video size, selection, the log overview, Clear
// and its guard, accepting streams, lookups and changes, notifier forwarding,
// the object store and the enumerators.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/loadsave_base.h"
#include "core/rtl_exceptions.h"
#include "log/log_group.h"
#include "media/mm_streams_list.h"
#include "mm_test_file.h"
#include "support/cached_fixture.h"

namespace qel {
namespace {

using test::TTestFile;
using Res = EMMStreamResult;

std::string stream_list_fixture() {
  static const std::string dir = test::cached_fixture(
      "media_stream_list", std::string(QEL_MEDIA_TEST_DIR) + "/make_stream_list_fixture.sh");
  return dir;
}

std::shared_ptr<TTestFile> open_list_file(const std::string& name, int32_t x = 0, int32_t y = 0) {
  auto file = std::make_shared<TTestFile>(stream_list_fixture() + "/" + name, x, y);
  EXPECT_TRUE(file->open()) << name;
  return file;
}

// Every stream of the file placed in the list, as a file registers them.
std::vector<IMultimediaStreamPtr> place_all(TMultimediaStreamList& list, const std::shared_ptr<TTestFile>& file) {
  std::vector<IMultimediaStreamPtr> placed;
  for (unsigned i = 0; i < file->AVcontext()->nb_streams; ++i) {
    IMultimediaStreamPtr found;
    Tavstream_container* container = nullptr;
    list.find(file, file->stream(static_cast<int>(i)), found, container);
    placed.push_back(found);
  }
  return placed;
}

std::string lang_of(const IMultimediaStreamPtr& stream) { return stream->locale()->iso639_1_lang_code(); }

// --- placement --------------------------------------------------------------------------

TEST(StreamListFind, SecondBlockAttachesEnglishAndCreatesFrench) {
  auto list = std::make_shared<TMultimediaStreamList>();
  auto first = open_list_file("en_ac3.mkv", 0);
  IMultimediaStreamPtr found;
  Tavstream_container* container = nullptr;
  ASSERT_EQ(Res::mmstream_created, list->find(first, first->stream(0), found, container));
  EXPECT_EQ(nullptr, container);
  const IMultimediaStreamPtr english = found;
  IMultimediaStreamListPtr linked;
  ASSERT_TRUE(english->Cluster_list(linked));
  EXPECT_EQ(list, linked);

  auto second = open_list_file("en_fr_ac3.mkv", 1);
  EXPECT_EQ(Res::mmstream_attached, list->find(second, second->stream(0), found, container));
  EXPECT_EQ(english, found);
  EXPECT_EQ(nullptr, container);
  EXPECT_EQ(2, english->av_stream_count());
  EXPECT_EQ(Res::mmstream_created, list->find(second, second->stream(1), found, container));
  EXPECT_NE(english, found);
  EXPECT_EQ("fr", lang_of(found));
  EXPECT_EQ(2, list->GetCount());

  // Asked again, each AVStream is already its stream's.
  EXPECT_EQ(Res::mmstream_embedded, list->find(second, second->stream(0), found, container));
  EXPECT_EQ(english, found);
  ASSERT_NE(nullptr, container);
  EXPECT_EQ(second->stream(0), container->current_stream);

  // Another file of block 1 never shares a stream with the file already there.
  auto beside = open_list_file("en_ac3.mkv", 1);
  EXPECT_EQ(Res::mmstream_created, list->find(beside, beside->stream(0), found, container));
  EXPECT_EQ(3, list->GetCount());

  // A discarded AVStream is refused by the first stream asked.
  auto discarded = open_list_file("en_ac3.mkv", 2);
  discarded->stream(0)->discard = AVDISCARD_ALL;
  EXPECT_EQ(Res::mmstream_notmatching, list->find(discarded, discarded->stream(0), found, container));
  EXPECT_EQ(english, found);
  EXPECT_EQ(Res::mmstream_notfound, list->find(discarded, nullptr, found, container));
  EXPECT_EQ(nullptr, found);
  EXPECT_EQ(3, list->GetCount());
}

TEST(StreamListFind, WithoutAutoAddNothingIsMadeOrAttached) {
  auto list = std::make_shared<TMultimediaStreamList>();
  EXPECT_TRUE(list->auto_add());
  auto first = open_list_file("en_ac3.mkv", 0);
  place_all(*list, first);
  list->set_auto_add(false);
  auto second = open_list_file("en_fr_ac3.mkv", 1);
  IMultimediaStreamPtr found;
  Tavstream_container* container = nullptr;
  EXPECT_EQ(Res::mmstream_notfound, list->find(second, second->stream(1), found, container));
  EXPECT_EQ(nullptr, found);
  EXPECT_EQ(Res::mmstream_notfound, list->find(second, second->stream(0), found, container));
  EXPECT_EQ(1, list->GetCount());
  EXPECT_EQ(1, list->Getstream_by_index(0)->av_stream_count());
}

// A stream whose placement answers are set by the test.
class TScriptedStream : public TMultimediaStream {
 public:
  explicit TScriptedStream(AVstreamMatch match) : match_(match) {}
  using TMultimediaStream::add;
  using TMultimediaStream::is_matching;
  AVstreamMatch is_matching(const IMMSingletonPtr&, const AVStream*) override { return match_; }
  Tavstream_container* add(const IMMSingletonPtr&, AVStream*) override {
    ++added;
    return nullptr;
  }
  int added = 0;

 private:
  AVstreamMatch match_;
};

TEST(StreamListFind, BestFitWinsAndTheEarliestAmongEquals) {
  using M = AVstreamMatch;
  struct TCase {
    std::vector<M> matches;
    int chosen;  // -1: a new stream is made
  };
  const TCase cases[] = {
      {{M::lang_differ, M::compatible_lang_differ, M::compatible}, 2},
      {{M::compatible, M::compatible_lang_differ, M::compatible}, 0},
      {{M::compatible, M::lang_differ, M::compatible_lang_differ}, 0},
      {{M::lang_differ, M::lang_differ}, 0},
      {{M::compatible_lang_differ, M::lang_differ, M::compatible_lang_differ}, 0},
      {{M::compatible, M::perfect_match, M::perfect_match}, 1},
      {{M::incompatible, M::already_exists}, -1},
  };
  auto file = std::make_shared<TTestFile>("/m/hand.mkv");
  file->make_empty();
  AVStream* audio = file->add_stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3, 0, 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.chosen) + " of " + testing::PrintToString(c.matches.size()));
    auto list = std::make_shared<TMultimediaStreamList>();
    std::vector<std::shared_ptr<TScriptedStream>> streams;
    for (M m : c.matches) {
      streams.push_back(std::make_shared<TScriptedStream>(m));
      list->Add_stream(streams.back());
    }
    IMultimediaStreamPtr found;
    Tavstream_container* container = nullptr;
    const Res answer = list->find(file, audio, found, container);
    for (size_t i = 0; i < streams.size(); ++i)
      EXPECT_EQ(static_cast<int>(i) == c.chosen ? 1 : 0, streams[i]->added) << i;
    if (c.chosen >= 0) {
      EXPECT_EQ(Res::mmstream_attached, answer);
      EXPECT_EQ(streams[static_cast<size_t>(c.chosen)], found);
    } else {
      EXPECT_EQ(Res::mmstream_created, answer);
      EXPECT_EQ(static_cast<int32_t>(streams.size()) + 1, list->GetCount());
    }
  }
}

TEST(StreamListFind, BestMatchTakesTheHighestPositiveScore) {
  auto list = std::make_shared<TMultimediaStreamList>();
  Tavstream_container* container = nullptr;
  IMultimediaStreamPtr found;
  auto second = open_list_file("en_fr_ac3.mkv", 1);
  EXPECT_EQ(0, list->best_match(second, second->stream(0), container, found));
  EXPECT_EQ(nullptr, found);

  auto first = open_list_file("de_fr_en_ac3.mkv", 0);
  const auto placed = place_all(*list, first);
  // The English stream of block 1 fits the English stream of block 0 best.
  const int32_t score = list->best_match(second, second->stream(0), container, found);
  EXPECT_GT(score, 0);
  EXPECT_EQ(placed[2], found);
  // Its own AVStream scores 100 with its container.
  EXPECT_EQ(100, list->best_match(first, first->stream(1), container, found));
  EXPECT_EQ(placed[1], found);
  ASSERT_NE(nullptr, container);
  EXPECT_EQ(first->stream(1), container->current_stream);
}

// --- video streams ----------------------------------------------------------------------

TEST(StreamListVideo, RemoveExtraVideoStreamsKeepsTheBest) {
  struct TCase {
    std::vector<std::string> files;  // every stream of each file, each file a block of its own
    std::vector<std::string> kept;   // video: the description's codec and size; else the codec; in list order
  };
  const TCase cases[] = {
      {{"cover.mp4"}, {"H264 320x240"}},
      {{"wide_tall.mkv"}, {"H264 1440x1080"}},
      {{"cover.png", "cover.png"}, {}},
      {{"cover.png"}, {"PNG 64x64"}},
      {{"en_ac3.mkv", "wide_tall.mkv"}, {"ac3", "H264 1440x1080"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.files.back());
    auto list = std::make_shared<TMultimediaStreamList>();
    std::vector<std::shared_ptr<TTestFile>> files;
    std::vector<IMultimediaStreamPtr> all;
    for (const std::string& name : c.files) {
      files.push_back(open_list_file(name, static_cast<int32_t>(files.size())));
      for (unsigned i = 0; i < files.back()->AVcontext()->nb_streams; ++i)
        all.push_back(std::make_shared<TMultimediaStream>(files.back(), files.back()->stream(static_cast<int>(i))));
    }
    for (const auto& s : all) list->Add_stream(s);
    list->RemoveExtraVideoStreams();
    std::vector<std::string> kept;
    for (const auto& s : list->ToArray()) {
      const std::string desc = s->desc();
      kept.push_back(s->codec_type() == AVMEDIA_TYPE_VIDEO ? desc.substr(0, desc.find(' ', desc.find(' ') + 1))
                                                          : avcodec_get_name(s->codec_id()));
    }
    EXPECT_EQ(c.kept, kept);
    // Streams that left are no longer linked to the list.
    for (const auto& s : all) {
      IMultimediaStreamListPtr linked;
      EXPECT_EQ(list->IndexOf(s, false) >= 0, s->Cluster_list(linked));
    }
  }
}

TEST(StreamListVideo, MainVideoResolutionTakesLargestWidthAndHeight) {
  auto list = std::make_shared<TMultimediaStreamList>();
  int32_t width = -1, height = -1;
  EXPECT_FALSE(list->main_video_resolution(width, height, true));
  EXPECT_EQ(0, width);
  EXPECT_EQ(0, height);
  auto audio = open_list_file("en_ac3.mkv", 0);
  place_all(*list, audio);
  EXPECT_FALSE(list->main_video_resolution(width, height, true));

  auto video = open_list_file("wide_tall.mkv", 0);
  const auto placed = place_all(*list, video);
  ASSERT_EQ(3, list->GetCount());
  EXPECT_TRUE(list->main_video_resolution(width, height, true));
  EXPECT_EQ(1920, width);
  EXPECT_EQ(1080, height);
  // Only selected streams count unless the selection is ignored.
  EXPECT_FALSE(list->main_video_resolution(width, height, false));
  EXPECT_EQ(0, width);
  list->SetSelected(AVMEDIA_TYPE_VIDEO, placed[0]);
  EXPECT_TRUE(list->main_video_resolution(width, height, false));
  EXPECT_EQ(1920, width);
  EXPECT_EQ(800, height);
}

// --- selection --------------------------------------------------------------------------

TEST(StreamListSelect, ByLanguageTagAndPolicy) {
  auto list = std::make_shared<TMultimediaStreamList>();
  auto file = open_list_file("de_fr_en_ac3.mkv");
  const auto audio = place_all(*list, file);
  ASSERT_EQ(3u, audio.size());
  ASSERT_EQ("de", lang_of(audio[0]));
  EXPECT_EQ(nullptr, list->GetSelected(AVMEDIA_TYPE_AUDIO));
  for (const auto& s : audio) s->set_selected(true);
  EXPECT_TRUE(list->SelectStream("no_stream_tag", AVMEDIA_TYPE_AUDIO));
  for (const auto& s : audio) EXPECT_FALSE(s->selected());

  list->SetSelected(AVMEDIA_TYPE_AUDIO, audio[0]);
  EXPECT_TRUE(list->SelectStream("fr", AVMEDIA_TYPE_AUDIO));
  EXPECT_TRUE(audio[0]->selected());  // the German stream stays selected
  EXPECT_TRUE(audio[1]->selected());
  EXPECT_FALSE(audio[2]->selected());
  EXPECT_EQ(audio[0], list->GetSelected(AVMEDIA_TYPE_AUDIO));
  EXPECT_FALSE(list->SelectStream("it", AVMEDIA_TYPE_AUDIO));
  EXPECT_FALSE(list->SelectStream("FR", AVMEDIA_TYPE_AUDIO));  // codes are compared exactly
  EXPECT_FALSE(list->SelectStream("en", AVMEDIA_TYPE_SUBTITLE));
  EXPECT_FALSE(audio[2]->selected());
  EXPECT_TRUE(list->SelectStream("NO_STREAM_TAG", AVMEDIA_TYPE_VIDEO));  // other kinds untouched
  EXPECT_TRUE(audio[1]->selected());
  list->SetSelected(AVMEDIA_TYPE_AUDIO, nullptr);
  EXPECT_EQ(nullptr, list->GetSelected(AVMEDIA_TYPE_AUDIO));

  // The policies that deselect a kind.
  auto av = open_list_file("av_subs.mkv", 1);
  const auto placed = place_all(*list, av);
  for (const auto& s : list->ToArray()) s->set_selected(true);
  list->set_autoselect_mode(EAutoSelectMode::AUTOSELECT_PLAYBACK);
  EXPECT_TRUE(placed[0]->selected());
  list->set_autoselect_mode(EAutoSelectMode::AUTOSELECT_PLAYBACK_NOSTT);
  EXPECT_EQ(EAutoSelectMode::AUTOSELECT_PLAYBACK_NOSTT, list->autoselect_mode());
  EXPECT_EQ(nullptr, list->GetSelected(AVMEDIA_TYPE_SUBTITLE));
  EXPECT_TRUE(placed[0]->selected());
  placed[2]->set_selected(true);
  list->set_autoselect_mode(EAutoSelectMode::AUTOSELECT_PLAYBACK_NOSTT);  // unchanged: nothing happens
  EXPECT_TRUE(placed[2]->selected());
  list->set_autoselect_mode(EAutoSelectMode::AUTOSELECT_PLAYBACK_AUDIO);
  EXPECT_EQ(nullptr, list->GetSelected(AVMEDIA_TYPE_VIDEO));
  EXPECT_TRUE(placed[1]->selected());
  EXPECT_TRUE(placed[2]->selected());
}

// --- the log ----------------------------------------------------------------------------

std::vector<std::string> lines_of(const ILogGroupRef& group) {
  std::vector<std::string> lines;
  for (const auto& e : group->child_list()) lines.push_back(e->text());
  return lines;
}

TEST(StreamListLog, OneGroupPerKindAndLinesLastFirst) {
  auto list = std::make_shared<TMultimediaStreamList>();
  auto file = open_list_file("av_subs.mkv");
  const int ids[] = {0x1E0, 0xBD, 0x20, 0x21};
  for (int i = 0; i < 4; ++i) file->stream(i)->id = ids[i];
  const auto placed = place_all(*list, file);
  placed[1]->set_Discard(AVDISCARD_ALL);
  auto hand = std::make_shared<TTestFile>("/m/data.ts");
  hand->make_empty();
  AVStream* data = hand->add_stream(AVMEDIA_TYPE_DATA, AV_CODEC_ID_BIN_DATA, 0, 0);
  data->index = 7;
  data->id = 0x1FF;
  list->Add_stream(std::make_shared<TMultimediaStream>(hand, data));

  auto root = TLogGroup::Create("streams");
  list->LogDetails(root);
  const std::vector<ILogGroupRef> groups = root->group_list();
  ASSERT_EQ(4u, groups.size());
  std::vector<std::string> titles;
  for (const auto& g : groups) titles.push_back(g->text());
  EXPECT_EQ((std::vector<std::string>{"Subtitle streams", "Audio streams", "Video streams", "Other streams"}), titles);
  EXPECT_EQ((std::vector<std::string>{"[Idx, Id: 3,$21] " + placed[3]->desc(), "[Idx, Id: 2,$20] " + placed[2]->desc()}),
            lines_of(groups[0]));
  EXPECT_EQ(std::vector<std::string>{"DISCARDED: " + placed[1]->desc()}, lines_of(groups[1]));
  EXPECT_EQ(std::vector<std::string>{"[Idx, Id: 0,$1E0] " + placed[0]->desc()}, lines_of(groups[2]));
  ASSERT_EQ(1u, groups[3]->child_list().size());
  EXPECT_EQ(0u, groups[3]->child_list()[0]->text().find("[Idx, Id: 7,$1FF] "));
  for (const auto& g : groups)
    for (const auto& e : g->child_list()) EXPECT_EQ(LK_INFO, e->log_type());

  // Only the kinds present get a group.
  auto audio_only = std::make_shared<TMultimediaStreamList>();
  audio_only->Add_stream(placed[1]);
  auto second = TLogGroup::Create("audio");
  audio_only->LogDetails(second);
  ASSERT_EQ(1u, second->group_list().size());
  EXPECT_EQ("Audio streams", second->group_list()[0]->text());
  // Groups and their children point at each other until cleared.
  root->clear();
  second->clear();
}

// --- accepting streams ------------------------------------------------------------------

TEST(StreamListAccept, ByKindAndCodec) {
  struct TCase {
    AVMediaType kind;
    AVCodecID codec;
    bool accepted;
  };
  const TCase cases[] = {
      {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, true},
      {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_NONE, false},
      {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3, true},
      {AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP, true},
      {AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_HDMV_PGS_SUBTITLE, true},
      {AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_WEBVTT, true},
      {AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVB_TELETEXT, false},
      {AVMEDIA_TYPE_ATTACHMENT, AV_CODEC_ID_TTF, true},
      {AVMEDIA_TYPE_ATTACHMENT, AV_CODEC_ID_OTF, false},
      {AVMEDIA_TYPE_DATA, AV_CODEC_ID_BIN_DATA, false},
      {AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE, false},
  };
  TMultimediaStreamList list;
  auto file = std::make_shared<TTestFile>("/m/hand.mkv");
  file->make_empty();
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(av_get_media_type_string(c.kind)) + " " + avcodec_get_name(c.codec));
    AVStream* st = file->add_stream(c.kind, c.codec, 0, 0);
    st->discard = AVDISCARD_ALL;
    EXPECT_EQ(c.accepted, list.accept_stream(st));
    // An accepted stream is taken back in; a refused one stays discarded.
    EXPECT_EQ(c.accepted ? AVDISCARD_DEFAULT : AVDISCARD_ALL, st->discard);
  }
  EXPECT_FALSE(list.accept_stream(nullptr));
}

// --- lookups and changes ----------------------------------------------------------------

TEST(StreamListLookups, ByKindIndexTagAndStream) {
  auto list = std::make_shared<TMultimediaStreamList>();
  auto file = open_list_file("av_subs.mkv");
  const auto placed = place_all(*list, file);
  ASSERT_EQ(4, list->GetCount());
  placed[3]->set_linked_to_output(true);
  placed[3]->set_Tag(33);

  EXPECT_EQ(2, list->count_by_type(AVMEDIA_TYPE_SUBTITLE, false));
  EXPECT_EQ(1, list->count_by_type(AVMEDIA_TYPE_SUBTITLE, true));
  EXPECT_EQ(1, list->GetCount_linked(AVMEDIA_TYPE_SUBTITLE));
  EXPECT_EQ(0, list->GetCount_linked(AVMEDIA_TYPE_VIDEO));
  EXPECT_EQ(placed[3], list->stream_by_type(AVMEDIA_TYPE_SUBTITLE, 1, false));
  EXPECT_EQ(placed[3], list->stream_by_type(AVMEDIA_TYPE_SUBTITLE, 0, true));
  EXPECT_EQ(nullptr, list->stream_by_type(AVMEDIA_TYPE_SUBTITLE, 2, false));
  EXPECT_EQ(nullptr, list->stream_by_type(AVMEDIA_TYPE_SUBTITLE, -1, false));
  EXPECT_EQ(3, list->IndexOf(placed[3], false));
  EXPECT_EQ(1, list->IndexOf(placed[3], true));
  EXPECT_EQ(-1, list->IndexOf(std::make_shared<TMultimediaStream>(), false));

  EXPECT_EQ(placed[2], list->Getstream_by_index(2));
  try {
    list->Getstream_by_index(4);
    ADD_FAILURE() << "no error";
  } catch (const EListError& e) {
    EXPECT_STREQ("List index out of bounds (4)", e.what());
  }
  EXPECT_EQ(placed[1], list->Getstream_by_avstream(file->stream(1)));
  EXPECT_EQ(nullptr, list->Getstream_by_avstream(nullptr));
  IMultimediaStreamPtr found;
  EXPECT_TRUE(list->find_stream(placed[2]->first_input_stream(), found));
  EXPECT_EQ(placed[2], found);
  EXPECT_FALSE(list->find_stream(static_cast<const Tavstream_container*>(nullptr), found));
  EXPECT_TRUE(list->find_stream(int64_t{33}, found));
  EXPECT_EQ(placed[3], found);
  EXPECT_FALSE(list->find_stream(int64_t{34}, found));
  EXPECT_TRUE(list->find_stream(file, file->stream(0), found));
  EXPECT_EQ(placed[0], found);
  int32_t index = -1;
  EXPECT_TRUE(list->find_stream(placed[1], index));
  EXPECT_EQ(1, index);

  // Containers of one kind, or of every kind.
  int calls = 0;
  EXPECT_EQ(2, list->enum_avstream([&](Tavstream_container& c) {
    EXPECT_EQ(AVMEDIA_TYPE_SUBTITLE, c.off_rec.codec_type);
    ++calls;
  }, AVMEDIA_TYPE_SUBTITLE));
  EXPECT_EQ(2, calls);
  auto second = open_list_file("av_subs.mkv", 1);
  place_all(*list, second);
  EXPECT_EQ(4, list->GetCount());
  EXPECT_EQ(8, list->enum_avstream(nullptr, -1));
  EXPECT_EQ(2, list->enum_avstream(nullptr, AVMEDIA_TYPE_AUDIO));

  // Each container knows its logical stream through its file's list.
  IMultimediaStreamPtr parent;
  Tavstream_container* container = placed[1]->last_input_stream();
  EXPECT_FALSE(container->get_parent_MMStream(parent));  // the file has no list yet
  second->set_streams(list);
  EXPECT_TRUE(container->get_parent_MMStream(parent));
  EXPECT_EQ(placed[1], parent);
  Tavstream_container loose;
  EXPECT_FALSE(loose.get_parent_MMStream(parent));
  EXPECT_EQ(nullptr, parent);
  second->set_streams(std::make_shared<TMultimediaStreamList>());
  EXPECT_FALSE(container->get_parent_MMStream(parent));
  second->set_streams(nullptr);
}

TEST(StreamListChanges, AddFindOrAddAndRemove) {
  auto list = std::make_shared<TMultimediaStreamList>();
  EXPECT_EQ(1, list->RefCount());
  auto file = open_list_file("av_subs.mkv");
  auto a = std::make_shared<TMultimediaStream>(file, file->stream(0));
  EXPECT_TRUE(list->FindOrAdd_stream(a));
  EXPECT_FALSE(list->FindOrAdd_stream(a));
  EXPECT_FALSE(list->FindOrAdd_stream(IMultimediaStreamPtr()));
  IMultimediaStreamListPtr linked;
  EXPECT_TRUE(a->Cluster_list(linked));
  EXPECT_EQ(list, linked);
  EXPECT_EQ(2, list->RefCount());
  linked.reset();

  // An AVStream no stream holds gets a stream of its own, without a file.
  IMultimediaStreamPtr found;
  EXPECT_TRUE(list->FindOrAdd_stream(file->stream(1), found));
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(nullptr, found->first_input_stream()->owner());
  IMultimediaStreamPtr again;
  EXPECT_FALSE(list->FindOrAdd_stream(file->stream(1), again));
  EXPECT_EQ(found, again);
  EXPECT_FALSE(list->FindOrAdd_stream(static_cast<AVStream*>(nullptr), again));
  EXPECT_EQ(nullptr, again);

  TPreviewParam params;
  params.Init(file->stream(2));
  const IMultimediaStreamPtr from_record = list->Add_stream(params);
  EXPECT_EQ(AVMEDIA_TYPE_SUBTITLE, from_record->codec_type());
  EXPECT_EQ(3, list->GetCount());

  EXPECT_EQ(-1, list->Remove_stream(a->first_input_stream()));  // containers leave through their stream
  EXPECT_EQ(3, list->GetCount());
  EXPECT_EQ(2, list->Remove_stream(from_record));
  EXPECT_EQ(-1, list->Remove_stream(from_record));
  EXPECT_FALSE(from_record->Cluster_list(linked));
  EXPECT_FALSE(list->Remove_stream(5));
  EXPECT_TRUE(list->Remove_stream(1));
  EXPECT_FALSE(found->Cluster_list(linked));

  // By AVStream: the container goes, and the stream with its last one.
  auto next = open_list_file("av_subs.mkv", 1);
  a->add(next, next->stream(0));
  list->Add_stream(found);
  ASSERT_EQ(2, a->av_stream_count());
  EXPECT_EQ(-1, list->Remove_stream(next->stream(0)));
  EXPECT_EQ(1, a->av_stream_count());
  EXPECT_EQ(2, list->GetCount());
  EXPECT_EQ(0, list->Remove_stream(file->stream(0)));
  EXPECT_EQ(0, a->av_stream_count());
  EXPECT_FALSE(a->Cluster_list(linked));
  EXPECT_EQ(1, list->GetCount());
  EXPECT_EQ(-1, list->Remove_stream(static_cast<const AVStream*>(nullptr)));
  EXPECT_EQ(-1, list->Remove_stream(file->stream(3)));

  // A stream's related streams: one list, made on first request.
  const IMultimediaStreamListPtr related = a->related_streams();
  ASSERT_NE(nullptr, related);
  EXPECT_EQ(related, a->related_streams());
  EXPECT_EQ(0, related->GetCount());
}

TEST(StreamListDecoders, CloseAvstreamUnbindsTheContainer) {
  // Decoders are never opened here: closing finds nothing to free, and the
  // container is still unbound and its stream's time reset.
  auto list = std::make_shared<TMultimediaStreamList>();
  auto file = open_list_file("av_subs.mkv");
  const auto placed = place_all(*list, file);
  Tavstream_container* container = placed[0]->first_input_stream();
  container->video_filter();
  placed[0]->set_zerobased_ts(4.5);
  EXPECT_FALSE(list->close_avstream(file->stream(0)));
  EXPECT_EQ(0.0, placed[0]->zerobased_ts());
  EXPECT_FALSE(container->online());
  EXPECT_FALSE(placed[0]->contains(file->stream(0)));
  EXPECT_EQ(1, placed[0]->av_stream_count());
  EXPECT_FALSE(list->close_avstream(file->stream(0)));  // no stream holds it now
  EXPECT_FALSE(list->close_avstream(nullptr));
  EXPECT_EQ(4, list->close_decoders());
}

// --- notifiers --------------------------------------------------------------------------

class TListRecorder : public IMMStreamOperationNotify {
 public:
  void stream_operation(IMultimediaStream& stream, int32_t code, int64_t, bool*) override {
    calls.emplace_back(&stream, code);
  }
  int count(int32_t code) const {
    int n = 0;
    for (const auto& c : calls) n += c.second == code;
    return n;
  }
  std::vector<std::pair<IMultimediaStream*, int32_t>> calls;
};

TEST(StreamListNotify, ForwardedToEveryStreamNowAndLater) {
  auto list = std::make_shared<TMultimediaStreamList>();
  auto a = std::make_shared<TMultimediaStream>();
  auto b = std::make_shared<TMultimediaStream>();
  list->Add_stream(a);
  list->Add_stream(b);
  auto n = std::make_shared<TListRecorder>();
  EXPECT_EQ(0, list->register_streamop_notifier(nullptr));
  EXPECT_TRUE(a->register_streamop_notifier(n));
  EXPECT_EQ(1, list->register_streamop_notifier(n));  // a had it already
  EXPECT_EQ(2, n->count(mmso_registered));
  auto later = std::make_shared<TMultimediaStream>();
  list->Add_stream(later);
  EXPECT_EQ(3, n->count(mmso_registered));
  EXPECT_EQ(later.get(), n->calls.back().first);

  // Leaving by index or by stream revokes it; leaving by AVStream does not.
  list->Remove_stream(later);
  EXPECT_EQ(1, n->count(mmso_revoked));
  EXPECT_FALSE(later->revoke_streamop_notifier(n));

  EXPECT_EQ(2, list->revoke_streamop_notifier(n));
  EXPECT_EQ(3, n->count(mmso_revoked));
  list->Add_stream(later);
  EXPECT_EQ(3, n->count(mmso_registered));  // the list forgot it

  auto other = std::make_shared<TListRecorder>();
  list->register_streamop_notifier(other);
  EXPECT_EQ(0, list->revoke_streamop_notifier(nullptr));  // the list forgets all; the streams keep theirs
  EXPECT_EQ(0, other->count(mmso_revoked));
  list->Add_stream(std::make_shared<TMultimediaStream>());
  EXPECT_EQ(3, other->count(mmso_registered));
}

// --- the object store -------------------------------------------------------------------

TEST(StreamListStore, SavedListLoadsEqualAndRebinds) {
  TLoadSave store;
  {
    auto list = std::make_shared<TMultimediaStreamList>();
    auto file = open_list_file("av_subs.mkv");
    const auto placed = place_all(*list, file);
    placed[0]->set_need_decode(true);
    placed[1]->set_offset_ts(0.25);
    placed[3]->input_options()->SetValue("encoding", "CP1252");
    for (size_t i = 0; i < placed.size(); ++i) placed[i]->set_Tag(static_cast<int64_t>(100 + i));
    ASSERT_EQ(0, store.read_class("MMStreamList", 0, list.get()));
    EXPECT_TRUE(store.same_class("MMStreamList", 0, list.get()));
  }
  TMemoryStream bytes;
  store.SaveToStream(bytes, sst_binary);
  bytes.Seek(0, TSeekOrigin::soBeginning);
  TLoadSave loaded;
  ASSERT_GT(loaded.LoadFromStream(bytes), 0);

  auto restored = std::make_shared<TMultimediaStreamList>();
  restored->Add_stream(std::make_shared<TMultimediaStream>());  // loading replaces what was there
  ASSERT_TRUE(loaded.write_class("MMStreamList", 0, restored.get()));
  EXPECT_TRUE(loaded.same_class("MMStreamList", 0, restored.get()));
  EXPECT_TRUE(store.same_class("MMStreamList", 0, restored.get()));
  ASSERT_EQ(4, restored->GetCount());
  const AVMediaType kinds[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_SUBTITLE};
  for (int i = 0; i < 4; ++i) {
    const IMultimediaStreamPtr s = restored->Getstream_by_index(i);
    EXPECT_EQ(kinds[i], s->codec_type());
    EXPECT_EQ(100 + i, s->Tag());
    ASSERT_EQ(1, s->av_stream_count());
    EXPECT_FALSE(s->first_input_stream()->online());
    IMultimediaStreamListPtr linked;
    EXPECT_TRUE(s->Cluster_list(linked));
    EXPECT_EQ(restored, linked);
  }
  EXPECT_TRUE(restored->Getstream_by_index(0)->need_decode());
  EXPECT_EQ(0.25, restored->Getstream_by_index(1)->offset_ts());
  EXPECT_EQ("CP1252", restored->Getstream_by_index(3)->input_options()->Values("encoding"));

  // The file opened again finds its stored streams.
  auto again = open_list_file("av_subs.mkv");
  const auto placed = place_all(*restored, again);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(restored->Getstream_by_index(i), placed[static_cast<size_t>(i)]);
  EXPECT_EQ(4, restored->GetCount());
  EXPECT_TRUE(restored->Getstream_by_index(2)->first_input_stream()->online());
}

TEST(StreamListStore, PuttingAnItemReplacesTheEntry) {
  auto list = std::make_shared<TMultimediaStreamList>();
  auto old_stream = std::make_shared<TMultimediaStream>();
  list->Add_stream(old_stream);
  auto n = std::make_shared<TListRecorder>();
  list->register_streamop_notifier(n);
  TLoadSave store;
  TsavedClass& node = *store.root_for("MMStreamList", 0);
  auto fresh = std::make_shared<TMultimediaStream>();
  list->enum_set(node, 0, fresh);
  EXPECT_EQ(fresh, list->Getstream_by_index(0));
  IMultimediaStreamListPtr linked;
  EXPECT_FALSE(old_stream->Cluster_list(linked));
  EXPECT_TRUE(fresh->Cluster_list(linked));
  EXPECT_EQ(1, n->count(mmso_revoked));
  EXPECT_EQ(2, n->count(mmso_registered));
  list->enum_set(node, 3, old_stream);  // outside the list: nothing
  list->enum_set(node, 0, nullptr);
  EXPECT_EQ(fresh, list->Getstream_by_index(0));
  std::string name;
  int32_t id = -1;
  std::shared_ptr<TObject> item;
  list->enum_get(node, 0, name, id, item);
  EXPECT_EQ("MMStream", name);
  EXPECT_EQ(0, id);
  EXPECT_EQ(fresh.get(), dynamic_cast<TMultimediaStream*>(item.get()));
}

// --- Clear and the enumerators on several threads -----------------------------------------

// A stream that runs a hook when a Clear takes it out of its list.
class TClearHookStream : public TMultimediaStream {
 public:
  void set_Cluster_list(const IMultimediaStreamListPtr& list) override {
    if (!list && hook) std::exchange(hook, nullptr)();
    TMultimediaStream::set_Cluster_list(list);
  }
  std::function<void()> hook;
};

TEST(StreamListThreads, ClearDuringClearReturnsAtOnce) {
  auto list = std::make_shared<TMultimediaStreamList>();
  auto hooked = std::make_shared<TClearHookStream>();
  list->Add_stream(hooked);
  list->Add_stream(std::make_shared<TMultimediaStream>());

  // On the clearing thread itself.
  int32_t count_inside = -1;
  hooked->hook = [&] {
    list->Clear();
    count_inside = list->GetCount();
  };
  list->Clear();
  EXPECT_EQ(2, count_inside);
  EXPECT_EQ(0, list->GetCount());

  // From another thread while the first Clear runs.
  list->Add_stream(hooked);
  list->Add_stream(std::make_shared<TMultimediaStream>());
  std::atomic<bool> inside{false}, release{false};
  hooked->hook = [&] {
    inside = true;
    while (!release) std::this_thread::yield();
  };
  std::thread first([&] { list->Clear(); });
  while (!inside) std::this_thread::yield();
  list->Clear();
  EXPECT_EQ(2, list->GetCount());
  release = true;
  first.join();
  EXPECT_EQ(0, list->GetCount());

  // Later Clears work.
  list->Add_stream(std::make_shared<TMultimediaStream>());
  list->Clear();
  EXPECT_EQ(0, list->GetCount());
}

TEST(StreamListThreads, EnumeratorsWalkACopyWhileAnotherThreadChangesTheList) {
  auto list = std::make_shared<TMultimediaStreamList>();
  for (int i = 0; i < 3; ++i) list->Add_stream(std::make_shared<TMultimediaStream>());

  // A walk sees the streams present when it began.
  IMultimediaStreamEnumeratorPtr walk = list->GetEnumerator();
  TMultimediaStreamEnum objects = list->GetTEnumerator();
  const std::vector<IMultimediaStreamPtr> before = list->ToArray();
  const auto objects_before = list->ToOjectArray();
  ASSERT_EQ(3u, objects_before.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(before[i], objects_before[i]);
  list->Clear();
  std::vector<IMultimediaStreamPtr> seen;
  EXPECT_EQ(nullptr, walk->GetCurrent());
  while (walk->MoveNext()) seen.push_back(walk->GetCurrent());
  EXPECT_EQ(before, seen);
  EXPECT_FALSE(walk->MoveNext());
  int twice = 0;
  while (objects.MoveNext()) ++twice;
  objects.Reset();
  while (objects.MoveNext()) {
    EXPECT_NE(nullptr, objects.GetCurrent());
    ++twice;
  }
  EXPECT_EQ(6, twice);

  std::atomic<bool> stop{false};
  std::atomic<int64_t> walked{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&, r] {
      while (!stop) {
        int n = 0;
        if (r == 0) {
          for (auto e = list->GetEnumerator(); e->MoveNext();) n += e->GetCurrent() != nullptr;
        } else {
          for (TMultimediaStreamEnum e = list->GetTEnumerator(); e.MoveNext();) n += e.GetCurrent() != nullptr;
        }
        walked += n;
        std::this_thread::yield();
      }
    });
  std::vector<IMultimediaStreamPtr> mine;
  for (int round = 0; round < 300; ++round) {
    auto s = std::make_shared<TMultimediaStream>();
    list->Add_stream(s);
    mine.push_back(s);
    if (round % 3 == 2) {
      list->Remove_stream(mine.front());
      mine.erase(mine.begin());
      list->Remove_stream(0);
    }
    if (round % 50 == 49) list->Clear();
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GE(walked.load(), 0);
  for (const auto& s : list->ToArray()) EXPECT_NE(nullptr, s);
}

}  // namespace
}  // namespace qel
