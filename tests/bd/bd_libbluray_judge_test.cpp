// libbluray, the library players use, judges a BDMV folder of our index,
// movie objects and disc-library metadata; so does its bd_info tool.
#include <gtest/gtest.h>
#include <libbluray/bluray.h>
#include <libbluray/meta_data.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bd/ds_base_paths.h"
#include "bd/ds_model_bdmv_index.h"
#include "bd/ds_model_bdmv_metadata.h"
#include "bd/ds_model_bdmv_movieobject.h"
#include "bd_test_files.h"
#include "jpeg_test_picture.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

const std::string kDiscName = "Our holiday & more <\xC3\xA9> \xF0\x9F\x98\x80";  // "é" and an emoji

// BDMV with an index (HDMV first play on object 0, top menu on object 1,
// titles on objects 2, 3 and 4, the last one not accessible), five movie
// objects and an English disc-library entry with two generated thumbnails.
void write_disc(const std::string& root) {
  const std::string bdmv = root + "/BDMV";
  fs::create_directories(bdmv + "/META/DL");

  THdIndex index;
  index.blkAppInfoBDMV.ContentProviderUserData.fromString("provider", true);
  auto first = std::make_unique<TFirstPlayBackTitleType1>();
  first->FirstPlayBackMObjIDRef = 0;
  index.blkIndexes.FirstPlayBackTitle = std::move(first);
  auto top = std::make_unique<TTopMenuObjectType1>();
  top->TopMenuMObjIdRef = 1;
  top->ZeroOne = 1;  // interactive
  index.blkIndexes.TopMenuObject = std::move(top);
  for (int i = 0; i < 3; ++i) {
    TMovieTitle& title = *index.blkIndexes.MovieTitle.Add();
    title.TitleAccessType = i == 2 ? 1 : 0;
    auto object = std::make_unique<TTItleObjectType1>();
    object->TitleMObjIDRef = static_cast<uint16_t>(2 + i);
    title.TitleObject = std::move(object);
  }
  ASSERT_EQ(index.Save(bdmv + "/index.bdmv"), EHdError::hdOK);

  TMovieObjectBDMV objects;
  for (int i = 0; i < 5; ++i) {
    TMovieObject& object = *objects.blkMovieObjects.MovieObjects.Add();
    object.TerminalInfo.MenuCallMask = i < 2 ? 1 : 0;
    object.NavigationCommand.Move(EBdmvReservedGPR::gprTempVar_1, static_cast<uint32_t>(i));
    object.NavigationCommand.JumpTitle(1);
  }
  ASSERT_EQ(objects.Save(bdmv + "/MovieObject.bdmv"), EHdError::hdOK);

  THdBdmT meta;
  meta.SetLanguage("eng");
  meta.SetTitle(kDiscName);
  meta.RessourcePict = std::make_shared<test::TJpegTestPicture>(1280, 720);
  ASSERT_TRUE(meta.Save(bdmv + "/META/DL"));
}

struct BlurayCloser {
  void operator()(BLURAY* bd) const { bd_close(bd); }
};

TEST(BdLibblurayJudge, ReadsOurIndexMovieObjectsAndMetadata) {
  test::TempFolder folder;
  write_disc(folder.path());
  const std::string bdmv = folder / "BDMV";

  std::unique_ptr<BLURAY, BlurayCloser> bd(bd_open(folder.path().c_str(), nullptr));
  ASSERT_NE(bd, nullptr);
  const BLURAY_DISC_INFO* info = bd_get_disc_info(bd.get());
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->bluray_detected);
  EXPECT_TRUE(info->first_play_supported);
  EXPECT_TRUE(info->top_menu_supported);
  EXPECT_EQ(info->num_titles, 3u);
  EXPECT_EQ(info->num_hdmv_titles, 3u);
  EXPECT_EQ(info->num_bdj_titles, 0u);
  ASSERT_NE(info->first_play, nullptr);
  EXPECT_EQ(info->first_play->id_ref, 0u);
  ASSERT_NE(info->top_menu, nullptr);
  EXPECT_EQ(info->top_menu->id_ref, 1u);
  EXPECT_TRUE(info->top_menu->interactive);
  for (uint32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(info->titles[i]->id_ref, i + 1);
    EXPECT_EQ(info->titles[i]->accessible, i != 3) << i;
    EXPECT_FALSE(info->titles[i]->bdj);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->provider_data), 8), "provider");
  ASSERT_NE(info->disc_name, nullptr);
  EXPECT_EQ(info->disc_name, kDiscName);

  const META_DL* meta = bd_get_meta(bd.get());
  ASSERT_NE(meta, nullptr);
  EXPECT_STREQ(meta->language_code, "eng");
  EXPECT_EQ(std::string(meta->di_name), kDiscName);
  ASSERT_EQ(meta->thumb_count, 2);
  EXPECT_STREQ(meta->thumbnails[0].path, "./BL_BD_metadata416.jpeg");
  EXPECT_EQ(meta->thumbnails[0].xres, 416u);
  EXPECT_EQ(meta->thumbnails[0].yres, 240u);
  EXPECT_EQ(meta->thumbnails[1].xres, 640u);
  EXPECT_EQ(meta->thumbnails[1].yres, 360u);

  mobj_objects* objects = bd_read_mobj((bdmv + "/MovieObject.bdmv").c_str());
  EXPECT_NE(objects, nullptr);
  if (objects) bd_free_mobj(objects);
}

// bd_info prints what it finds on the disc.
TEST(BdLibblurayJudge, BdInfoReportsOurDisc) {
  test::TempFolder folder;
  write_disc(folder.path());
  std::string output;
  {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("bd_info '" + folder.path() + "' 2>/dev/null").c_str(), "r"),
                                               pclose);
    ASSERT_NE(pipe, nullptr);
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) output.append(buffer.data(), n);
  }
  const std::vector<std::string> lines = {
      "BluRay detected     : yes", "First Play supported: yes", "Top menu supported  : yes",
      "HDMV titles         : 3", "BD-J titles         : 0", "Disc name           : " + kDiscName,
      "Thumbnail count     : 2", "./BL_BD_metadata416.jpeg \t416x240", "./BL_BD_metadata640.jpeg \t640x360"};
  for (const std::string& expected : lines) {
    EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
  }
}

}  // namespace
}  // namespace qel
