// The image loader registry, its base loader and the picture object.
#include <gtest/gtest.h>

#include <cstring>

#include "media/QELImageLoader.h"
#include "media/U_QelPicture.h"
#include "os/path_utils.h"
#include "picture_fixture.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

// Takes ".fake" files: a 3 x 2 bitmap, and the image size as metadata.
class FakeLoader : public TQELImageLoader {
 public:
  explicit FakeLoader(int* calls = nullptr) : calls_(calls) {}
  bool IsValidFormat(const std::string& f) override { return path_extract_ext(f) == ".fake"; }
  E_LOAD_RESULT LoadFromValidFile(TBitmap32& b, const std::string&, E_LOAD_MODE) override {
    if (calls_) ++*calls_;
    b.set_size(3, 2);
    return E_LOAD_RESULT::LOAD_SUCCESS;
  }
  E_LOAD_RESULT LoadMetaData(TQELMetaData& m, const std::string& f, TMetaDataType& pending) override {
    TQELImageLoader::LoadMetaData(m, f, pending);
    if (!pending.has(TMetaDataKind::mtImage)) return E_LOAD_RESULT::LOAD_ERROR;
    m.ImageData().Width = 3;
    pending.exclude(TMetaDataKind::mtImage);
    return E_LOAD_RESULT::LOAD_INCOMPLETE;
  }

 private:
  int* calls_;
};

class ThrowingLoader : public TQELImageLoader {
 public:
  bool IsValidFormat(const std::string&) override { return true; }
  E_LOAD_RESULT LoadFromValidFile(TBitmap32&, const std::string&, E_LOAD_MODE) override {
    throw std::runtime_error("broken decoder");
  }
};

class ImageLoaderRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeImageLoaders();
    fake_ = test::fixture_dir() + "/x.fake";
    test::write_bytes(fake_, {1, 2, 3});
    other_ = test::fixture_dir() + "/x.other";
    test::write_bytes(other_, {1});
  }
  void TearDown() override { FreeImageLoaders(); }
  std::string fake_;
  std::string other_;
};

TEST_F(ImageLoaderRegistry, MissingFileAndEmptyRegistry) {
  TBitmap32 b;
  b.set_size(5, 5);
  EXPECT_EQ(LoadPictureWithLoaders(&b, nullptr, fake_ + ".none", E_LOAD_MODE::LM_FULLVIEW, {}),
            E_LOAD_RESULT::LOAD_INVALID_FILENAME);
  EXPECT_EQ(b.width, 5);
  EXPECT_EQ(LoadPictureWithLoaders(&b, nullptr, fake_, E_LOAD_MODE::LM_FULLVIEW, {}), E_LOAD_RESULT::LOAD_ERROR);
  EXPECT_EQ(b.width, 0);
  EXPECT_FALSE(IsPictureFile(fake_));
}

TEST_F(ImageLoaderRegistry, FormatRefusedAndExceptionsContained) {
  RegisterImageLoader(std::make_unique<FakeLoader>(), true);
  TBitmap32 b;
  b.set_size(5, 5);
  EXPECT_EQ(LoadPictureWithLoaders(&b, nullptr, other_, E_LOAD_MODE::LM_FULLVIEW, {}),
            E_LOAD_RESULT::LOAD_INVALID_FILE_FORMAT);
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(IsPictureFile(fake_));
  EXPECT_FALSE(IsPictureFile(test::fixture_dir() + "/missing.fake"));
  RegisterImageLoader(std::make_unique<ThrowingLoader>(), false);
  EXPECT_EQ(LoadPictureWithLoaders(&b, nullptr, other_, E_LOAD_MODE::LM_FULLVIEW, {}),
            E_LOAD_RESULT::LOAD_INVALID_FILE_FORMAT);
  EXPECT_EQ(LoadPictureWithLoaders(&b, nullptr, fake_, E_LOAD_MODE::LM_THUMBNAIL, {}),
            E_LOAD_RESULT::LOAD_SUCCESS);
  EXPECT_EQ(b.width, 3);
}

TEST_F(ImageLoaderRegistry, SecondLoaderOfAClassIsDropped) {
  int first_calls = 0;
  int second_calls = 0;
  RegisterImageLoader(std::make_unique<FakeLoader>(&first_calls), true);
  TQELImageLoader* first = default_image_loader();
  RegisterImageLoader(std::make_unique<FakeLoader>(&second_calls), true);
  EXPECT_EQ(default_image_loader(), first);
  EXPECT_EQ(image_loader_count(), 1);
  TBitmap32 b;
  LoadPictureWithLoaders(&b, nullptr, fake_, E_LOAD_MODE::LM_FULLVIEW, {});
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(second_calls, 0);
  // The exclusive-thumbnail mode goes to the thumbnail-database read instead.
  EXPECT_EQ(LoadPictureWithLoaders(&b, nullptr, fake_, E_LOAD_MODE::LM_EXCLUSIVE_THUMBNAIL, {}),
            E_LOAD_RESULT::LOAD_ERROR);
  EXPECT_EQ(first_calls, 1);
}

TEST_F(ImageLoaderRegistry, MetadataKindsObtained) {
  RegisterImageLoader(std::make_unique<FakeLoader>(), true);
  TQELMetaData m;
  using K = TMetaDataKind;
  EXPECT_EQ(LoadPictureWithLoaders(nullptr, &m, fake_, E_LOAD_MODE::LM_FULLVIEW, {K::mtSystem, K::mtImage}),
            E_LOAD_RESULT::LOAD_SUCCESS);
  EXPECT_EQ(m.MetaDataType, (TMetaDataType{K::mtSystem, K::mtImage}));
  EXPECT_EQ(m.SystemData().Size, 3);
  EXPECT_GT(m.SystemData().DateModified, 40000.0);
  EXPECT_EQ(LoadPictureWithLoaders(nullptr, &m, fake_, E_LOAD_MODE::LM_FULLVIEW, {K::mtImage, K::mtExif}),
            E_LOAD_RESULT::LOAD_INCOMPLETE);
  EXPECT_EQ(m.MetaDataType, (TMetaDataType{K::mtImage}));
  m.Interest = 5;
  EXPECT_EQ(LoadPictureWithLoaders(nullptr, &m, fake_, E_LOAD_MODE::LM_FULLVIEW, {}), E_LOAD_RESULT::LOAD_SUCCESS);
  EXPECT_EQ(m.Interest, 0);
  EXPECT_TRUE(m.MetaDataType.empty());
}

TEST(ImageLoaderBase, ModeNamesAndFolders) {
  EXPECT_EQ(load_mode_name(0), "LM_FULLVIEW");
  EXPECT_EQ(load_mode_name(4), "LM_EXCLUSIVE_THUMBNAIL");
  EXPECT_EQ(load_mode_name(9), "unknown");
  const std::string deep = test::fixture_dir() + "/a/b/c/";
  EXPECT_TRUE(create_directory_path(deep));
  EXPECT_TRUE(dir_exists(deep));
  EXPECT_TRUE(create_directory_path(deep));
  EXPECT_FALSE(create_directory_path(""));
  test::write_bytes(test::fixture_dir() + "/plainfile", {1});
  EXPECT_FALSE(create_directory_path(test::fixture_dir() + "/plainfile/sub"));
}

TEST(QelPicture, AssignReallocatesAndCopiesRowByRow) {
  TQelPicture src(8, 4, AV_PIX_FMT_YUV420P);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? 2 : 4); ++y)
      std::memset(src.picture()->data[p] + y * src.picture()->linesize[p], 10 * p + y, src.picture()->linesize[p]);
  src.picture()->main_alpha = 77;
  TQelPicture dst(2, 2, AV_PIX_FMT_BGRA);
  dst.Assign(&src);
  EXPECT_EQ(dst.width(), 8);
  EXPECT_EQ(dst.picture()->pixel_format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(dst.main_alpha(), 77);
  EXPECT_EQ(dst.picture()->data[1][dst.picture()->linesize[1]], 11);
  EXPECT_EQ(dst.picture()->data[0][3 * dst.picture()->linesize[0] + 7], 3);
  // A larger source line size: only the target's line size per row.
  uint8_t big_rows[4][64] = {};
  for (int y = 0; y < 4; ++y) std::memset(big_rows[y], 50 + y, sizeof big_rows[y]);
  TQelPictureBase wide;
  wide.init();
  uint8_t* planes[4] = {&big_rows[0][0], nullptr, nullptr, nullptr};
  const int32_t lines[4] = {64, 0, 0, 0};
  ASSERT_TRUE(wide.MapFromAvPicture(planes, lines, 4, 4, AV_PIX_FMT_GRAY8, true));
  TQelPicture grey(4, 4, AV_PIX_FMT_GRAY8);
  TQelPicture view;
  ASSERT_TRUE(view.picture()->MapFromQELPict(wide));
  grey.Assign(&view);
  EXPECT_EQ(grey.picture()->data[0][2 * grey.picture()->linesize[0]], 52);
  EXPECT_TRUE(grey.own_buffer());
  // A copy owns its pixels; a reference does not.
  TQelPicture copy(grey);
  EXPECT_NE(copy.picture()->data[0], grey.picture()->data[0]);
  auto ref = TQelPicture::CreateRef(planes, 4, 4, AV_PIX_FMT_GRAY8);
  EXPECT_FALSE(ref->own_buffer());
  EXPECT_EQ(ref->picture()->data[0], planes[0]);
  EXPECT_EQ(ref->picture()->linesize[0], 0);
  EXPECT_STREQ(ref->infos()->name, "gray");
}

}  // namespace
}  // namespace qel
