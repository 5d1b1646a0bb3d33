// libbluray judges a disc folder of our index, movie objects, two playlists
// and the clip-information file of the BD test clip: the titles' durations,
// chapters, clips, stream PIDs, coding types and languages are what we wrote,
// and its HDMV machine runs the first-play object's PlayPlayList command.
#include <gtest/gtest.h>
#include <libbluray/bluray.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bd_clip_from_facts.h"
#include "bd_disc_fixture.h"
#include "bd_fixture.h"
#include "bd_libbluray_handles.h"
#include "bd_test_files.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::BdClipFacts;
using test::BlurayCloser;
using test::TitleInfoFree;

TEST(BdPlaylistLibbluray, TitlesShowWhatWeWrote) {
  const BdClipFacts& facts = test::bd_clip_fixture();
  ASSERT_FALSE(facts.folder.empty());
  test::TempFolder folder;
  const test::BdDiscTimes times = test::write_bd_disc(folder.path(), facts, false, false);
  const uint32_t in = times.in, out = times.out;

  std::unique_ptr<BLURAY, BlurayCloser> bd(bd_open(folder.path().c_str(), nullptr));
  ASSERT_NE(bd, nullptr);
  ASSERT_EQ(bd_get_titles(bd.get(), TITLES_ALL, 0), 2u);
  for (uint32_t t = 0; t < 2; ++t) {
    std::unique_ptr<BLURAY_TITLE_INFO, TitleInfoFree> info(bd_get_title_info(bd.get(), t, 0));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->playlist, t + 1);
    EXPECT_EQ(info->duration, uint64_t{out - in} * 2);  // 90 kHz
    ASSERT_EQ(info->chapter_count, 3u);
    EXPECT_EQ(info->chapters[2].start, uint64_t{(out - in) / 2} * 2);
    ASSERT_EQ(info->clip_count, 2u);
    EXPECT_STREQ(info->clips[0].clip_id, "00000");
    ASSERT_EQ(info->clips[0].video_stream_count, 1);
    EXPECT_EQ(info->clips[0].video_streams[0].pid, test::stream_of_type(facts, "video").pid);
    EXPECT_EQ(info->clips[0].video_streams[0].coding_type, 0x1B);
    ASSERT_EQ(info->clips[0].audio_stream_count, 1);
    EXPECT_EQ(info->clips[0].audio_streams[0].coding_type, 0x81);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->clips[0].audio_streams[0].lang), 3), "eng");
    ASSERT_EQ(info->clips[0].pg_stream_count, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->clips[0].pg_streams[0].lang), 3), "deu");
  }
  // The HDMV machine runs the first-play object: PlayPlayList(1).
  ASSERT_TRUE(bd_play(bd.get()));
  BD_EVENT event;
  bool played = false;
  for (int i = 0; i < 100 && !played; ++i) {
    unsigned char buffer[6144];
    bd_read_ext(bd.get(), buffer, sizeof buffer, &event);
    while (event.event != BD_EVENT_NONE) {
      if (event.event == BD_EVENT_PLAYLIST && event.param == 1) played = true;
      if (!bd_get_event(bd.get(), &event)) break;
    }
  }
  EXPECT_TRUE(played);
}

}  // namespace
}  // namespace qel
