// Thumbs: keys of copies and of times, fitting to a size limit, scaled
// copies, and the fetch from the cache file, through a media cluster (a
// stand-in reading a lavfi clip) or a loading function.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

#include "filters/U_ImgFilterBase.h"
#include "media/mm_streams.h"
#include "media/mm_thumb_objects.h"
#include "picture/qelpicture_helpers.h"
#include "thumb_test_support.h"

namespace qel {
namespace {

using test::TFakeCluster;
using test::TFakeClusterFactoryScope;
using test::fake_cluster_counters;
using test::make_thumb_picture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A cluster key as clusters write them.
const std::string kClusterKey = "0123456789ABCDEF0123456789ABCDEF";

// The cache file as python reads it: the 21-byte header, then "QPB3" and the
// fixed part; "w h timestamp exact" where exact says whether the file is
// exactly header + fixed part + pixel block long.
std::string python_cache_file_facts(const std::string& path) {
  static const std::string script = [] {
    const std::string file = test::fixture_dir() + "/qelthumb_facts.py";
    std::ofstream(file) << "import struct,sys\n"
                           "d=open(sys.argv[1],'rb').read()\n"
                           "assert d[:21]==b'QELGRAPHICRAWHEADERV2', d[:21]\n"
                           "f=struct.unpack_from('<4s6i3d6ii',d,21)\n"
                           "assert f[0]==b'QPB3', f[0]\n"
                           "print(f[1],f[2],round(f[8],3),len(d)==21+120+f[16])\n";
    return file;
  }();
  return test::run_shell("python3 " + test::quoted(script) + " " + test::quoted(path) + " 2>&1");
}

std::set<std::string> folder_names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A thumb filled by a loading function with a picture of that size and aspect.
std::shared_ptr<TThumb> loaded_thumb(TThumbServer& server, int w, int h, double pixel_aspect = 1) {
  auto thumb = TThumb::CreateFromLoadFunc("loaded", [=](const IThumbPtr&, const std::string&, TQelPictureBase& p) {
    p = make_thumb_picture(w, h);
    p.pixel_aspect_ratio = pixel_aspect;
    return true;
  });
  thumb->fetch(server);
  return thumb;
}

// ---------------------------------------------------------------------------
// Keys

TEST(ThumbKeys, CopyKeysAreFnv1a64OverSizesAndFilterText) {
  // Digits from python: FNV-1a 64 over struct.pack('<ii', w, h) followed by
  // the filter text's utf-16-le bytes.
  struct Case {
    TThumbSizeAndType key;
    const char* text;
  };
  const Case cases[] = {
      {{64, 36, eThumbType::raw, ""}, "raw.E8398948C45E3DA1"},
      {{64, 36, eThumbType::filtered, "abc"}, "filtered.68A7357D631A1439"},
      {{64, 36, eThumbType::runtime, ""}, "runtime.E8398948C45E3DA1"},
      {{200, 112, eThumbType::raw, ""}, "raw.DC5E37C81667EC9D"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key.dict_key(), c.text);
}

TEST(ThumbKeys, TimeKeysAreMd5OfTheSourceKeyAndTheLittleEndianTime) {
  // python: hashlib.md5(h.encode() + struct.pack('<d', t)).hexdigest()
  // with h = "0123456789ABCDEF0123456789ABCDEF".
  struct Case {
    double time;
    const char* key;
  };
  const Case cases[] = {
      {5.0, "f765b56ecc9ad73c8de37e5393c387ad"},
      {15.0, "12183f2bfc14045050a2ea0455cd2d85"},
      {0.1, "fe662b6fbb671688dace0fb73ab178e1"},
      {1.5, "fe64326039eb6ba03df505259ec316f8"},
      {std::nextafter(1.5, 2.0), "0f0e0a1eeeb71375e567fc1a5a3d6412"},  // the last bit counts
  };
  for (const Case& c : cases) EXPECT_EQ(thumb_time_key(kClusterKey, c.time), c.key) << c.time;
  EXPECT_EQ(thumb_time_key(kClusterKey, kNaN), kClusterKey);
  EXPECT_EQ(thumb_time_key("", 5.0), "") << "a time alone names no source";
}

TEST(ThumbKeys, ClusterThumbsTakeTheClusterKeyAndTheFirstFile) {
  auto source = std::make_shared<TFakeCluster>(kClusterKey, "/media/a.mkv");
  auto at_nan = TThumb::CreateFromCluster(source, kNaN);
  EXPECT_EQ(at_nan->hash(), kClusterKey);
  EXPECT_EQ(at_nan->url(), "/media/a.mkv");
  EXPECT_TRUE(std::isnan(at_nan->at_time()));
  auto at_five = TThumb::CreateFromCluster(source, 5.0);
  EXPECT_EQ(at_five->hash(), "f765b56ecc9ad73c8de37e5393c387ad");
  EXPECT_EQ(at_five->state(), eThumbFetchState::idle);

  auto no_file = TThumb::CreateFromCluster(std::make_shared<TFakeCluster>(kClusterKey, ""), 5.0);
  EXPECT_EQ(no_file->hash(), "");
  EXPECT_EQ(no_file->url(), "");
  EXPECT_EQ(TThumb::CreateFromCluster(nullptr, 1.0)->hash(), "");
  EXPECT_EQ(TThumb::CreateFromUrl("/media/a.mkv", 2.0)->hash(), "") << "made at the first fetch";
}

// ---------------------------------------------------------------------------
// Fitting

TEST(ThumbFit, ScalesDownKeepingTheRatioAndNeverUp) {
  struct Case {
    int w, h;
    TSize32 limit;
    int fit_w, fit_h;
  };
  const Case cases[] = {
      {1920, 1080, {0, 0}, 1920, 1080},
      {1920, 1080, {320, 0}, 320, 180},
      {1920, 1080, {0, 540}, 960, 540},  // a height limit alone keeps the ratio too
      {1920, 1080, {320, -5}, 320, 180},
      {1920, 1080, {320, 320}, 320, 180},
      {1920, 1080, {1000, 100}, 177, 100},
      {1920, 1080, {4000, 4000}, 1920, 1080},
      {1080, 1920, {320, 320}, 180, 320},
      {640, 360, {1920, 0}, 640, 360},
  };
  for (const Case& c : cases) {
    TQelPictureBase p = make_thumb_picture(c.w, c.h);
    p.timestamp = 7.5;
    const bool changed = TThumb::fit_to_max_dimension(p, c.limit);
    EXPECT_EQ(changed, c.w != c.fit_w || c.h != c.fit_h) << c.limit.width << "x" << c.limit.height;
    EXPECT_EQ(p.width, c.fit_w) << c.limit.width << "x" << c.limit.height;
    EXPECT_EQ(p.height, c.fit_h) << c.limit.width << "x" << c.limit.height;
    EXPECT_EQ(p.pixel_format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(p.timestamp, 7.5);
    p.free_data(true);
  }
  TQelPictureBase empty;
  empty.init();
  EXPECT_FALSE(TThumb::fit_to_max_dimension(empty, {10, 10}));
}

TEST(ThumbFit, ALimitSetOnAnAvailableThumbRefitsItsPictureAtOnce) {
  auto server = std::make_shared<TThumbServer>();
  auto thumb = loaded_thumb(*server, 1920, 1080);
  ASSERT_EQ(thumb->state(), eThumbFetchState::available);
  thumb->set_max_dimension({480, 0});
  EXPECT_EQ(thumb->get_thumb_dimension(), (TSize32{480, 270}));
}

// ---------------------------------------------------------------------------
// Scaled copies

TEST(ThumbCopies, RectangleCopiesFitTheRectangleOrKeepItsSize) {
  auto server = std::make_shared<TThumbServer>();
  auto idle = TThumb::CreateFromUrl("x", kNaN);
  EXPECT_EQ(idle->get_thumb_picture(TRect32{0, 0, 200, 200}), nullptr) << "not available";

  auto thumb = loaded_thumb(*server, 1920, 1080);
  struct Case {
    TRect32 rect;
    int w, h;
  };
  const Case cases[] = {
      {{0, 0, 200, 200}, 200, 112},  // 112.5 truncated
      {{10, 10, 110, 30}, 100, 20},  // relatively wider than the picture: kept
      {{0, 0, 0, 50}, 0, 0},
      {{0, 0, 50, 0}, 0, 0},
      {{0, 0, 1, 100}, 0, 0},  // 0.56 rows
  };
  for (const Case& c : cases) {
    auto copy = thumb->get_thumb_picture(c.rect);
    if (c.w == 0) {
      EXPECT_EQ(copy, nullptr);
      continue;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Width(), c.w);
    EXPECT_EQ(copy->Height(), c.h);
    EXPECT_EQ(copy->Picture().pixel_format, AV_PIX_FMT_BGRA);
    EXPECT_EQ(copy->last_use, 0) << "the first the memory limit drops";
  }
  EXPECT_GT(thumb->last_request_time(), 0);
  EXPECT_EQ(thumb->get_thumb_picture(TRect32{0, 0, 200, 200}), thumb->get_thumb_picture(TRect32{5, 5, 205, 205}))
      << "kept by size";
}

TEST(ThumbCopies, WidthCopiesFollowTheDisplayRatioInBgra) {
  auto server = std::make_shared<TThumbServer>();
  auto square_pixels = loaded_thumb(*server, 1920, 1080);
  auto wide_pixels = loaded_thumb(*server, 720, 576, (16.0 / 9) * 576 / 720);
  struct Case {
    std::shared_ptr<TThumb> thumb;
    int32_t max_width;
    int w, h;
  };
  const Case cases[] = {
      {square_pixels, 64, 64, 36},     {square_pixels, 0, 1920, 1080}, {square_pixels, -3, 1920, 1080},
      {square_pixels, 1920, 1920, 1080}, {square_pixels, 5000, 1920, 1080}, {wide_pixels, 64, 64, 36},
      {wide_pixels, 100, 100, 56},  // 56.25
  };
  for (const Case& c : cases) {
    auto copy = c.thumb->get_picture(c.max_width, eThumbType::raw);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Width(), c.w) << c.max_width;
    EXPECT_EQ(copy->Height(), c.h) << c.max_width;
    EXPECT_EQ(copy->Picture().pixel_format, AV_PIX_FMT_BGRA) << "also at full size";
    EXPECT_GT(copy->last_use, 0);
  }
  // Without a filter or a run-time picture those kinds give the raw copy.
  auto raw = square_pixels->get_picture(64, eThumbType::raw);
  EXPECT_EQ(square_pixels->get_picture(64, eThumbType::filtered), raw);
  EXPECT_EQ(square_pixels->get_picture(64, eThumbType::runtime), raw);
  std::set<std::string> keys;
  for (const TThumbSizedRec& rec : square_pixels->list_content()) keys.insert(rec.dict_key);
  EXPECT_EQ(keys.count("raw.E8398948C45E3DA1"), 1u);
  EXPECT_EQ(keys.size(), 2u) << "64x36 and the full size";
}

TEST(ThumbCopies, FilteredCopiesGoThroughTheChainAndCarryItsText) {
  auto server = std::make_shared<TThumbServer>();
  auto thumb = loaded_thumb(*server, 1920, 1080);
  TGpImageFilter chain;
  chain.set_final_width(320);
  chain.set_final_height(240);
  chain.set_final_display_aspect_ratio(4.0 / 3);
  thumb->set_filter(&chain);
  auto filtered = thumb->get_picture(64, eThumbType::filtered);
  ASSERT_NE(filtered, nullptr);
  EXPECT_EQ(filtered->Width(), 64);
  EXPECT_EQ(filtered->Height(), 48) << "the chain's display ratio";
  const std::string key = TThumbSizeAndType{64, 48, eThumbType::filtered, chain.GetConfig()}.dict_key();
  bool found = false;
  for (const TThumbSizedRec& rec : thumb->list_content()) found |= rec.dict_key == key;
  EXPECT_TRUE(found);
  thumb->clear_filtered();
  for (const TThumbSizedRec& rec : thumb->list_content()) EXPECT_NE(rec.dict_key.rfind("filtered.", 0), 0u);

  // A chain that knows no display ratio yet leaves the picture's.
  TGpImageFilter unset;
  thumb->set_filter(&unset);
  auto copy = thumb->get_picture(64, eThumbType::filtered);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Height(), 36);
  thumb->set_filter(nullptr);
}

TEST(ThumbCopies, RuntimePictureCopiesContentAndClear) {
  auto server = std::make_shared<TThumbServer>();
  auto thumb = loaded_thumb(*server, 1920, 1080);
  TQelPictureBase runtime = make_thumb_picture(640, 480, AV_PIX_FMT_BGRA, 200);
  thumb->set_runtime_picture(runtime, false);
  EXPECT_FALSE(runtime.is_empty()) << "copied, still the caller's";
  auto copy = thumb->get_picture(0, eThumbType::runtime);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Width(), 640);
  EXPECT_EQ(thumb->get_thumb_picture(TRect32{0, 0, 64, 64})->Height(), 48) << "the run-time picture's ratio";

  // The same block again changes nothing; a new one drops the run-time copies.
  TQelPictureBase owned = make_thumb_picture(320, 240, AV_PIX_FMT_BGRA, 10);
  thumb->set_runtime_picture(owned, true);
  EXPECT_TRUE(owned.is_empty()) << "taken over";
  auto has_runtime_copy = [&] {
    for (const TThumbSizedRec& rec : thumb->list_content())
      if (rec.dict_key.rfind("runtime.", 0) == 0) return true;
    return false;
  };
  EXPECT_FALSE(has_runtime_copy());
  ASSERT_NE(thumb->get_picture(0, eThumbType::runtime), nullptr);
  EXPECT_TRUE(has_runtime_copy());
  thumb->clear_runtime_picture();
  EXPECT_EQ(thumb->get_picture(0, eThumbType::runtime)->Width(), 1920) << "raw again";
  runtime.free_data(true);

  // Memory: the picture's block and every copy's, not the run-time picture's.
  int64_t copies = 0;
  for (const TThumbSizedRec& rec : thumb->list_content()) {
    EXPECT_EQ(rec.owner.get(), thumb.get());
    copies += rec.mem_used;
  }
  TQelPictureBase same = make_thumb_picture(1920, 1080);
  EXPECT_EQ(thumb->mem_used(), same.buffer_size + copies);
  same.free_data(true);

  const std::string key = thumb->list_content().front().dict_key;
  EXPECT_TRUE(thumb->clear_content(key));
  EXPECT_FALSE(thumb->clear_content(key));
  thumb->clear();
  EXPECT_EQ(thumb->state(), eThumbFetchState::idle);
  EXPECT_TRUE(thumb->list_content().empty());
  EXPECT_EQ(thumb->mem_used(), 0);
  EXPECT_EQ(thumb->get_picture(64, eThumbType::raw), nullptr);
}

TEST(ThumbCopies, GuiEntriesAreFoundByControlNodeAndValue) {
  auto thumb = TThumb::CreateFromUrl("x", kNaN);
  int control_a = 0, control_b = 0, node = 0;
  EXPECT_TRUE(thumb->add_gui_client({&control_a, &node, "12"}));
  EXPECT_TRUE(thumb->add_gui_client({&control_b, nullptr, "7"}));
  EXPECT_FALSE(thumb->add_gui_client({&control_a, nullptr, "13"})) << "replaced";
  TThumbGuiClient found;
  EXPECT_TRUE(thumb->has_gui_control(&control_a, found));
  EXPECT_EQ(found.value, "13");
  EXPECT_FALSE(thumb->has_gui_node(&node, found));
  EXPECT_TRUE(thumb->has_gui_value("7", found));
  EXPECT_EQ(found.control, &control_b);
  EXPECT_EQ(thumb->gui_clients().size(), 2u);
  EXPECT_TRUE(thumb->remove_gui_control(&control_a));
  EXPECT_FALSE(thumb->remove_gui_control(&control_a));
  EXPECT_EQ(thumb->remove_all_gui(), 1);
  EXPECT_TRUE(thumb->gui_clients().empty());
}

// ---------------------------------------------------------------------------
// Fetch

class ThumbFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::new_thumb_folder();
    cache_ = folder_ + "/cache";
    server_ = std::make_shared<TThumbServer>();
    server_->set_cache_path(cache_);
    clip_ = folder_ + "/clip.mkv";
    std::filesystem::copy_file(test::thumb_clip(), clip_);
  }
  int decodes() const { return fake_cluster_counters().decodes.load(); }

  std::string folder_, cache_, clip_;
  std::shared_ptr<TThumbServer> server_;
};

TEST_F(ThumbFetch, AClusterThumbDecodesOnceThenComesFromItsCacheFile) {
  TFakeClusterFactoryScope clusters;
  auto source = std::make_shared<TFakeCluster>(kClusterKey, clip_);
  IThumbPtr thumb = server_->FindOrAddThumbFromCluster(source, 3.0, false);
  auto own = std::dynamic_pointer_cast<IThumbPrivate>(thumb);
  const int before = decodes();
  own->fetch(*server_);
  ASSERT_EQ(thumb->state(), eThumbFetchState::available);
  EXPECT_EQ(decodes(), before + 1);
  EXPECT_EQ(thumb->get_thumb_dimension(), (TSize32{320, 180}));
  const std::string file = cache_ + "/" + thumb->hash() + ".qelthumb";
  EXPECT_EQ(python_cache_file_facts(file), "320 180 3.0 True\n");
  EXPECT_EQ(folder_names(cache_), (std::set<std::string>{thumb->hash() + ".qelthumb"})) << "no temporary left";
  EXPECT_TRUE(fake_cluster_counters().hook_set_while_open);
  EXPECT_TRUE(fake_cluster_counters().hook_cleared_before_close);

  server_->clear();
  EXPECT_EQ(thumb->state(), eThumbFetchState::idle);
  std::filesystem::remove(clip_);
  own->fetch(*server_);
  ASSERT_EQ(thumb->state(), eThumbFetchState::available);
  EXPECT_EQ(decodes(), before + 1) << "read from the cache file";
  EXPECT_EQ(thumb->get_thumb_dimension(), (TSize32{320, 180}));
}

TEST_F(ThumbFetch, ADamagedCacheFileIsDecodedAgainAndReplacedWhole) {
  TFakeClusterFactoryScope clusters;
  auto thumb = TThumb::CreateFromCluster(std::make_shared<TFakeCluster>(kClusterKey, clip_), 1.0);
  thumb->set_max_dimension({160, 0});
  const std::string file = cache_ + "/" + thumb->hash() + ".qelthumb";
  std::filesystem::create_directories(cache_);
  // A damaged file longer than the picture stream: written over in place,
  // its tail would stay behind the new picture.
  std::string damaged = "QELGRAPHICRAWHEADERV2QPB3";
  damaged.resize(400000, 'x');
  std::ofstream(file, std::ios::binary) << damaged;
  const int before = decodes();
  thumb->fetch(*server_);
  ASSERT_EQ(thumb->state(), eThumbFetchState::available);
  EXPECT_EQ(decodes(), before + 1);
  EXPECT_EQ(python_cache_file_facts(file), "160 90 1.0 True\n") << "fitted to the limit, then written";
  EXPECT_EQ(folder_names(cache_).size(), 1u);
}

TEST_F(ThumbFetch, UrlThumbsOfOneFileAtTwoTimesHaveTheirOwnFrames) {
  TFakeClusterFactoryScope clusters;
  std::string file_key;
  ASSERT_TRUE(MakeSourceCacheKey(clip_, file_key, ""));
  auto five = TThumb::CreateFromUrl(clip_, 5.0);
  five->fetch(*server_);
  ASSERT_EQ(five->state(), eThumbFetchState::available);
  EXPECT_EQ(five->hash(), thumb_time_key(file_key, 5.0));
  const int before = decodes();
  auto fifteen = TThumb::CreateFromUrl(clip_, 15.0);
  fifteen->fetch(*server_);
  ASSERT_EQ(fifteen->state(), eThumbFetchState::available);
  EXPECT_EQ(decodes(), before + 1) << "not the 5 s cache file";
  EXPECT_EQ(fifteen->hash(), thumb_time_key(file_key, 15.0));
  auto a = five->get_picture(0, eThumbType::raw);
  auto b = fifteen->get_picture(0, eThumbType::raw);
  ASSERT_TRUE(a && b);
  EXPECT_NE(std::memcmp(a->Picture().data[0], b->Picture().data[0], a->Picture().buffer_size), 0);
  EXPECT_EQ(python_cache_file_facts(cache_ + "/" + fifteen->hash() + ".qelthumb"), "320 180 15.0 True\n");

  // Without a time the file's own key, and the decoded frame's time.
  auto any = TThumb::CreateFromUrl(clip_, kNaN);
  any->fetch(*server_);
  EXPECT_EQ(any->hash(), file_key);
  EXPECT_EQ(any->at_time(), 0.0);
}

TEST_F(ThumbFetch, FailuresEndUnavailable) {
  auto source = std::make_shared<TFakeCluster>(kClusterKey, clip_);
  {
    // No media cluster can be made yet.
    auto thumb = TThumb::CreateFromCluster(source, 2.0);
    thumb->fetch(*server_);
    EXPECT_EQ(thumb->state(), eThumbFetchState::unavailable);
    EXPECT_EQ(thumb->get_picture(64, eThumbType::raw), nullptr);
  }
  TFakeClusterFactoryScope clusters;
  {
    auto missing = TThumb::CreateFromUrl(folder_ + "/none.mkv", 2.0);
    missing->fetch(*server_);
    EXPECT_EQ(missing->state(), eThumbFetchState::unavailable);
    EXPECT_EQ(missing->hash(), "");
  }
  {
    // A decoder that raises: the thumb ends unavailable, never stuck.
    TFakeCluster::raise_in_search = true;
    auto thumb = TThumb::CreateFromCluster(source, 2.0);
    thumb->fetch(*server_);
    EXPECT_EQ(thumb->state(), eThumbFetchState::unavailable);
    TFakeCluster::raise_in_search = false;
  }
  for (bool answer : {false, true}) {
    // A loader that fails, or answers true with no picture.
    auto thumb = TThumb::CreateFromLoadFunc("id", [&](const IThumbPtr&, const std::string&, TQelPictureBase&) {
      return answer;
    });
    thumb->fetch(*server_);
    EXPECT_EQ(thumb->state(), eThumbFetchState::unavailable);
  }
  {
    auto thumb = TThumb::CreateFromLoadFunc("id", [](const IThumbPtr&, const std::string&, TQelPictureBase&) -> bool {
      throw std::runtime_error("loader failed");
    });
    thumb->fetch(*server_);
    EXPECT_EQ(thumb->state(), eThumbFetchState::unavailable);
  }
  EXPECT_FALSE(std::filesystem::exists(cache_)) << "nothing cached";
}

TEST_F(ThumbFetch, AbandonedBeforeOrDuringTheFetch) {
  TFakeClusterFactoryScope clusters;
  auto thumb = TThumb::CreateFromCluster(std::make_shared<TFakeCluster>(kClusterKey, clip_), 2.0);
  const int before = decodes();
  thumb->do_abandon();
  thumb->fetch(*server_);
  EXPECT_EQ(thumb->state(), eThumbFetchState::unavailable);
  EXPECT_EQ(decodes(), before);
  thumb->clear();
  thumb->async_fetch_thumb();  // an idle thumb forgets its stop request
  EXPECT_FALSE(thumb->is_abandoned());
  thumb->fetch(*server_);
  EXPECT_EQ(thumb->state(), eThumbFetchState::available);

  // A fetch is fetching while it works, and do_stop makes it give up.
  auto stopped = TThumb::CreateFromCluster(std::make_shared<TFakeCluster>(kClusterKey, clip_), 4.0);
  EXPECT_FALSE(stopped->do_stop(nullptr, false)) << "nothing in progress";
  TFakeCluster::wait_for_abandon = true;
  std::atomic<int> seen_state{-1};
  TFakeCluster::during_search = [&] { seen_state = static_cast<int>(stopped->state()); };
  std::thread worker([&] { stopped->fetch(*server_); });
  ASSERT_TRUE(test::wait_for([&] { return seen_state.load() >= 0; }));
  EXPECT_EQ(seen_state.load(), static_cast<int>(eThumbFetchState::fetching));
  EXPECT_TRUE(stopped->do_stop(nullptr, false));
  EXPECT_EQ(stopped->state(), eThumbFetchState::unavailable) << "waited for the fetch to end";
  worker.join();
}

TEST_F(ThumbFetch, LoaderThumbsAreFittedAndNeverCached) {
  std::string seen_id;
  IThumbPtr seen_thumb;
  auto thumb = TThumb::CreateFromLoadFunc("menu:12", [&](const IThumbPtr& t, const std::string& id, TQelPictureBase& p) {
    seen_thumb = t;
    seen_id = id;
    p = make_thumb_picture(640, 360);
    return true;
  });
  thumb->set_max_dimension({320, 0});
  thumb->fetch(*server_);
  EXPECT_EQ(thumb->state(), eThumbFetchState::available);
  EXPECT_EQ(seen_id, "menu:12");
  EXPECT_EQ(seen_thumb.get(), thumb.get());
  EXPECT_EQ(thumb->get_thumb_dimension(), (TSize32{320, 180}));
  EXPECT_EQ(thumb->hash(), "");
  EXPECT_EQ(thumb->at_time(), 0.0);
  EXPECT_FALSE(std::filesystem::exists(cache_));
}

}  // namespace
}  // namespace qel
