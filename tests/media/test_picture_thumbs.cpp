// Picture thumbnails: cache settings, cache paths, making, turning and
// reusing cached thumbnails, and thumbnail writers that never tear a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/rtl_stream.h"
#include "media/QELGDIPLoader.h"
#include "media/QELImageLoader.h"
#include "os/path_utils.h"
#include "picture_fixture.h"
#include "platform/registry.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

using test::quoted;
using test::run_tool;

// A private settings store and cache folder for this test program, set
// before the settings are first read.
class PictureThumbs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool once = [] {
      const std::string root = test::fixture_dir() + "/thumbs_home";
      std::filesystem::create_directories(root + "/config");
      std::filesystem::create_directories(root + "/cache");
      setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
      return true;
    }();
    (void)once;
  }
  void SetUp() override {
    FreeImageLoaders();
    RegisterImageLoader(std::make_unique<TQELGDIPLoader>(), true);
  }
  void TearDown() override { FreeImageLoaders(); }

  static std::string picture_copy(const std::string& name, const std::string& as) {
    const std::string path = test::fixture_dir() + "/" + as;
    test::write_bytes(path, test::read_bytes(test::picture_fixture(name)));
    return path;
  }
  static std::string probe_size(const std::string& file) {
    return run_tool("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + quoted(file));
  }
};

TEST_F(PictureThumbs, SettingsFromTheStore) {
  RegistryStore store = RegistryStore::for_root(RegistryRoot::current_user);
  store.delete_key("Software\\qel");
  TPictureThumbSettings s = read_picture_thumb_settings();
  EXPECT_EQ(s.ThumbExt, ".JPG");
  EXPECT_EQ(s.ThumbQuality, 92);
  EXPECT_EQ(s.ThumbPath, std::string(getenv("XDG_CACHE_HOME")) + "/Qel/ThumbsCache/");
  ASSERT_TRUE(store.write_value("Software\\qel", "ThumbPath", std::string("/srv/thumbs")));
  ASSERT_TRUE(store.write_value("Software\\qel", "ThumbQuality", int32_t{70}));
  ASSERT_TRUE(store.write_value("Software\\qel", "ThumbExt", std::string(".jpeg")));
  s = read_picture_thumb_settings();
  EXPECT_EQ(s.ThumbPath, "/srv/thumbs/");
  EXPECT_EQ(s.ThumbQuality, 70);
  EXPECT_EQ(s.ThumbExt, ".jpeg");
  store.delete_key("Software\\qel");
}

TEST_F(PictureThumbs, CachePaths) {
  const TPictureThumbSettings& s = picture_thumb_settings();
  EXPECT_EQ(LoadPictureThumbPath("/x/y.png"), s.ThumbPath + "x/y.png" + s.ThumbExt);
  EXPECT_EQ(LoadPictureThumbPath("relative/y.png"), "");
  EXPECT_EQ(LoadPictureThumbPath("/x/../../etc/y.png"), "");
  EXPECT_EQ(LoadPictureThumbPath(""), "");
}

TEST_F(PictureThumbs, MadeScaledTurnedAndReused) {
  struct Case {
    const char* picture;
    const char* as;
    int32_t width;
    int32_t height;
    int32_t orientation;
  } cases[] = {{"big.jpg", "t_big.jpg", 512, 384, 0},
               {"small.jpg", "t_small.jpg", 512, 256, 0},
               {"portrait.jpg", "t_portrait.jpg", 512, 384, 6}};
  for (const auto& c : cases) {
    const std::string path = picture_copy(c.picture, c.as);
    const std::string cached = LoadPictureThumbPath(path);
    std::filesystem::remove(cached);
    TBitmap32 b;
    TQELMetaData meta;
    ASSERT_EQ(LoadPictureThumbnail(&b, &meta, path), E_LOAD_RESULT::LOAD_SUCCESS) << c.picture;
    EXPECT_EQ(b.width, c.width) << c.picture;
    EXPECT_EQ(b.height, c.height) << c.picture;
    EXPECT_EQ(meta.ExifData().Orientation, c.orientation) << c.picture;
    EXPECT_EQ(probe_size(cached), std::to_string(c.width) + "," + std::to_string(c.height) + "\n") << c.picture;
    // The second call reads only the cached file: the picture is gone.
    std::filesystem::remove(path);
    TBitmap32 again;
    ASSERT_EQ(LoadPictureThumbnail(&again, nullptr, path), E_LOAD_RESULT::LOAD_SUCCESS) << c.picture;
    EXPECT_EQ(again.width, c.width);
    EXPECT_EQ(again.height, c.height);
  }
}

TEST_F(PictureThumbs, UnreadablePicturesAndModeOne) {
  const std::string broken = test::fixture_dir() + "/broken_thumb.jpg";
  test::write_bytes(broken, {0xFF, 0xD8, 0xFF});
  std::filesystem::remove(LoadPictureThumbPath(broken));
  TBitmap32 b;
  b.set_size(3, 3);
  EXPECT_EQ(LoadPictureThumbnail(&b, nullptr, broken), E_LOAD_RESULT::LOAD_ERROR);
  EXPECT_TRUE(b.empty());
  b.set_size(3, 3);
  EXPECT_NE(LoadPictureOrThumbnail(&b, nullptr, broken, 1), E_LOAD_RESULT::LOAD_SUCCESS);
  EXPECT_TRUE(b.empty());
  EXPECT_FALSE(file_exists(LoadPictureThumbPath(broken)));
  // With a cached thumbnail mode 1 answers it; no loader: error.
  const std::string cached = LoadPictureThumbPath(broken);
  ASSERT_TRUE(create_directory_path(path_extract_dir(cached)));
  test::write_bytes(cached, test::read_bytes(test::picture_fixture("plain.jpg")));
  EXPECT_EQ(LoadPictureOrThumbnail(&b, nullptr, broken, 1), E_LOAD_RESULT::LOAD_SUCCESS);
  EXPECT_EQ(b.width, 64);
  FreeImageLoaders();
  EXPECT_EQ(LoadPictureThumbnail(&b, nullptr, broken), E_LOAD_RESULT::LOAD_ERROR);
}

// Two writers of one thumbnail and a reader: every read finds one whole
// picture, never a mix or a cut, and no temporary file stays behind.
TEST_F(PictureThumbs, ConcurrentWritersNeverTearTheFile) {
  TQELGDIPLoader loader;
  TBitmap32 a;
  TBitmap32 b;
  ASSERT_EQ(loader.LoadFromValidFile(a, test::picture_fixture("plain.jpg"), E_LOAD_MODE::LM_FULLVIEW),
            E_LOAD_RESULT::LOAD_SUCCESS);
  ASSERT_EQ(loader.LoadFromValidFile(b, test::picture_fixture("small.jpg"), E_LOAD_MODE::LM_FULLVIEW),
            E_LOAD_RESULT::LOAD_SUCCESS);
  TMemoryStream ja;
  TMemoryStream jb;
  ASSERT_EQ(loader.SaveToJpgStream(a, nullptr, ja, 80, -1.0f), E_LOAD_RESULT::LOAD_SUCCESS);
  ASSERT_EQ(loader.SaveToJpgStream(b, nullptr, jb, 80, -1.0f), E_LOAD_RESULT::LOAD_SUCCESS);
  const std::string dir = test::fixture_dir() + "/race";
  const std::string file = dir + "/thumb.JPG";
  ASSERT_EQ(loader.SaveThumbFile(a, file, 80), E_LOAD_RESULT::LOAD_SUCCESS);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const auto bytes = test::read_bytes(file);
      if (bytes != ja.Bytes() && bytes != jb.Bytes()) ++torn;
    }
  });
  auto writer = [&](const TBitmap32& bmp) {
    for (int i = 0; i < 30; ++i) loader.SaveThumbFile(bmp, file, 80);
  };
  std::thread w1(writer, std::cref(a));
  std::thread w2(writer, std::cref(b));
  w1.join();
  w2.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "thumb.JPG");
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace qel
