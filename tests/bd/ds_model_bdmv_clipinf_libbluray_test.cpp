// libbluray's clip-information reader (bd_read_clpi) as the judge of the
// files we write: a CLPI filled from ffprobe's facts about a real clip must
// read back with the same times, PIDs, coding types, attributes and every
// coarse and fine entry of the EP map.
#include "bd/ds_model_bdmv_clipinf.h"

#include <gtest/gtest.h>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bd_clip_from_facts.h"
#include "bd_fixture.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::BdClipFacts;
using test::bd_clip_fixture;
using test::fill_from_facts;
using test::frame_rate_code;
using test::presentation_code;
using test::stream_of_type;
using test::video_format_code;

struct ClpiDeleter {
  void operator()(CLPI_CL* cl) const { bd_free_clpi(cl); }
};
using ClpiPtr = std::unique_ptr<CLPI_CL, ClpiDeleter>;

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BdClipInfJudge : public ::testing::Test {
 protected:
  void SetUp() override {
    facts_ = &bd_clip_fixture();
    ASSERT_FALSE(facts_->folder.empty());
    ASSERT_EQ(facts_->streams.size(), 2u);
    ASSERT_GE(facts_->key_frames.size(), 4u) << "a key frame every second";
    char tmpl[] = "/tmp/qel_bd_judge_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/BDMV/STREAM");
    fs::create_symlink(facts_->m2ts, root_ + "/BDMV/STREAM/00000.m2ts");
    path_ = root_ + "/BDMV/CLIPINF/00000.clpi";
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  const BdClipFacts* facts_ = nullptr;
  std::string root_, path_;
};

TEST_F(BdClipInfJudge, LibblurayReadsWhatWeWrite) {
  const BdClipFacts& facts = *facts_;
  THdClipInformationFile clip;
  fill_from_facts(facts, clip);
  ASSERT_EQ(clip.save(path_), EHdError::hdOK);

  const ClpiPtr cl(bd_read_clpi(path_.c_str()));
  ASSERT_NE(cl, nullptr) << "libbluray refused the file";
  EXPECT_EQ(cl->clip.clip_stream_type, 1);
  EXPECT_EQ(cl->clip.application_type, 1);
  EXPECT_EQ(cl->clip.is_atc_delta, 0);
  EXPECT_EQ(cl->clip.num_source_packets, facts.size_bytes / 192);
  EXPECT_EQ(cl->clip.ts_recording_rate, facts.size_bytes / 4);
  EXPECT_EQ(cl->clip.ts_type_info.validity, 0x80);
  EXPECT_STREQ(cl->clip.ts_type_info.format_id, "HDMV");

  ASSERT_EQ(cl->sequence.num_atc_seq, 1);
  ASSERT_EQ(cl->sequence.atc_seq[0].num_stc_seq, 1);
  const CLPI_STC_SEQ& stc = cl->sequence.atc_seq[0].stc_seq[0];
  EXPECT_EQ(stc.pcr_pid, facts.pcr_pid);
  EXPECT_EQ(stc.presentation_start_time, clip.blkSequenceInfo.GetItem(0)->PresentationStartTime);
  EXPECT_EQ(stc.presentation_end_time, clip.blkSequenceInfo.GetItem(0)->PresentationEndTime);
  EXPECT_GT(stc.presentation_end_time - stc.presentation_start_time, 3u * 45000);

  ASSERT_EQ(cl->program.num_prog, 1);
  const CLPI_PROG& program = cl->program.progs[0];
  EXPECT_EQ(program.program_map_pid, facts.pmt_pid);
  ASSERT_EQ(program.num_streams, 2);
  for (int i = 0; i < 2; ++i) {
    const CLPI_PROG_STREAM& s = program.streams[i];
    const BdClipFacts::Stream& fact = facts.streams[static_cast<size_t>(i)];
    SCOPED_TRACE(fact.codec_name);
    EXPECT_EQ(s.pid, fact.pid);
    if (fact.codec_type == "video") {
      EXPECT_EQ(s.coding_type, 0x1B);
      EXPECT_EQ(s.format, video_format_code(fact.height));
      EXPECT_EQ(s.rate, frame_rate_code(fact.frame_rate));
      EXPECT_EQ(s.aspect, 3);
    } else {
      EXPECT_EQ(s.coding_type, 0x81);
      EXPECT_EQ(s.format, presentation_code(fact.channels));
      EXPECT_EQ(s.rate, 1);
      EXPECT_STREQ(s.lang, "eng");
    }
  }

  EXPECT_EQ(cl->cpi.type, 1);
  ASSERT_EQ(cl->cpi.num_stream_pid, 1);
  const CLPI_EP_MAP_ENTRY& map = cl->cpi.entry[0];
  EXPECT_EQ(map.pid, stream_of_type(facts, "video").pid);
  EXPECT_EQ(map.ep_stream_type, 1);
  ASSERT_EQ(map.num_ep_fine, static_cast<int>(facts.key_frames.size()));
  // Every key frame is a fine entry; a coarse entry starts where PTS bits
  // 32..20 or SPN bits 31..17 change.
  int coarse = 0;
  for (size_t i = 0; i < facts.key_frames.size(); ++i) {
    const BdClipFacts::KeyFrame& k = facts.key_frames[i];
    SCOPED_TRACE(i);
    const CLPI_EP_FINE& fine = map.fine[i];
    EXPECT_EQ(fine.is_angle_change_point, 0);
    EXPECT_EQ(fine.i_end_position_offset, TEntryPoint::SizeToIEndPosition(k.size));
    EXPECT_EQ(fine.pts_ep, (k.pts >> 9) & 0x7FF);
    EXPECT_EQ(static_cast<uint32_t>(fine.spn_ep), k.spn & 0x1FFFF);
    const bool starts_coarse = i == 0 || (k.pts >> 20) != (facts.key_frames[i - 1].pts >> 20) ||
                               (k.spn >> 17) != (facts.key_frames[i - 1].spn >> 17);
    if (starts_coarse) {
      ASSERT_LT(coarse, map.num_ep_coarse);
      EXPECT_EQ(map.coarse[coarse].ref_ep_fine_id, static_cast<int>(i));
      EXPECT_EQ(map.coarse[coarse].pts_ep, (k.pts >> 19) & 0x3FFF);
      EXPECT_EQ(map.coarse[coarse].spn_ep, k.spn);
      ++coarse;
    }
    // The PTS as libbluray puts it together (45 kHz) is the key frame's.
    const CLPI_EP_COARSE& c = map.coarse[coarse - 1];
    const int64_t pts_45k = (int64_t{c.pts_ep & ~0x01} << 18) + (int64_t{fine.pts_ep} << 8);
    EXPECT_EQ(pts_45k, (k.pts / 2) & ~int64_t{0xFF});
  }
  EXPECT_EQ(map.num_ep_coarse, coarse);
  EXPECT_GE(coarse, 2) << "the clip's times cross 2^20 ticks";
}

TEST_F(BdClipInfJudge, LoadFromTheStructureAndSaveAgain) {
  const BdClipFacts& facts = *facts_;
  THdClipInformationFile clip;
  fill_from_facts(facts, clip);
  ASSERT_EQ(clip.save(path_), EHdError::hdOK);
  const std::vector<uint8_t> first = file_bytes(path_);

  THdClipInformationFile back;
  ASSERT_EQ(back.Load(path_, true), EHdError::hdOK);
  EXPECT_EQ(back.SourceM2TSLocation, root_ + "/BDMV/STREAM/00000.m2ts");
  EXPECT_EQ(back.FileSize(), facts.size_bytes);
  const TStreamPIDEntry& map = *back.blkCPI.GetItem(0);
  ASSERT_EQ(map.EntryPointsCollection.Count(), static_cast<int>(facts.key_frames.size()));
  const BdClipFacts::KeyFrame& second = facts.key_frames[1];
  const TEntryPoint& found = *map.EntryPointsCollection.GetByPTS(second.pts + 100);
  EXPECT_EQ(found.SPNEPStart, second.spn);
  EXPECT_EQ(found.PTSEPStart, second.pts & ~int64_t{0x1FF});

  const std::string again = root_ + "/BDMV/CLIPINF/00001.clpi";
  ASSERT_EQ(back.save(again), EHdError::hdOK);
  EXPECT_EQ(file_bytes(again), first);
}

}  // namespace
}  // namespace qel
