// Program chains, commands and attribute groups of the dvdauthor fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dvd/dvdvideo_ifo.h"
#include "dvd_fixture.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

const char* const kIfoFiles[] = {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_02_0.IFO"};

Bytes fixture_file(const std::string& name) {
  return test::read_file_bytes(test::dvd_fixture_folder() + "/VIDEO_TS/" + name);
}

// The bytes BinWrite gives for a stored chain: the same, except that a time
// stored without rate code gets the holder's code (01 for PAL).
Bytes expected_rewrite(const Bytes& ifo, const test::PgcLocation& at, int size) {
  Bytes expected(ifo.begin() + at.offset, ifo.begin() + at.offset + size);
  auto with_rate = [&](size_t time_offset) {
    uint8_t& code = expected.at(time_offset + 3);
    if ((code & 0x40) == 0) code = static_cast<uint8_t>((code & 0x3F) | 0x40);
  };
  with_rate(4);
  const size_t cells = expected[3];
  const size_t playback = static_cast<size_t>(expected[232] << 8 | expected[233]);
  for (size_t i = 0; i < cells; ++i) with_rate(playback + 24 * i + 4);
  return expected;
}

struct ReadChain {
  std::string file;
  test::PgcLocation at;
  std::vector<TDVDCommand> pre, post, cell;
};

// Every chain of the fixture, read and re-written; the commands of each.
std::vector<ReadChain> read_all_chains() {
  std::vector<ReadChain> chains;
  for (const char* name : kIfoFiles) {
    const Bytes ifo = fixture_file(name);
    auto rate = new_dvd_frame_rate();
    rate->SetFrameRate(25);
    for (const test::PgcLocation& at : test::find_pgcs(ifo)) {
      SCOPED_TRACE(std::string(name) + " " + at.label);
      TPGC pgc(rate);
      int size = 0;
      EXPECT_NO_THROW(size = pgc.BinRead(ifo.data(), at.offset, at.bound));
      EXPECT_EQ(pgc.SizeMatch(), 0);
      EXPECT_EQ(pgc.BinSize(), size);
      EXPECT_EQ(pgc.commands().FSizeMatch, 0);
      uint8_t known_rate = 0;
      EXPECT_FALSE(pgc.is_FrameRate_inconsistent(known_rate));
      Bytes out(static_cast<size_t>(size), 0);
      EXPECT_EQ(pgc.BinWrite(out.data()), size);
      EXPECT_EQ(out, expected_rewrite(ifo, at, size));
      chains.push_back({name, at, pgc.commands().pre_commands(), pgc.commands().post_commands(),
                        pgc.commands().cell_commands()});
    }
  }
  return chains;
}

TEST(DvdFixture, EveryChainReadsWithoutGapsAndWritesBackIdentically) {
  const std::vector<ReadChain> chains = read_all_chains();
  std::vector<std::string> labels;
  for (const ReadChain& c : chains) labels.push_back(c.file + " " + c.at.label);
  // First play, two VMG menus, the VTS 1 root menu and dvdauthor's entry
  // stub, one title in VTS 1, two in VTS 2.
  EXPECT_EQ(labels, (std::vector<std::string>{"VIDEO_TS.IFO FP", "VIDEO_TS.IFO VMGM en #1", "VIDEO_TS.IFO VMGM en #2",
                                              "VTS_01_0.IFO VTSM en #1", "VTS_01_0.IFO VTSM en #2",
                                              "VTS_01_0.IFO VTS #1", "VTS_02_0.IFO VTS #1", "VTS_02_0.IFO VTS #2"}));
}

TEST(DvdFixture, OurEncodersGiveDvdauthorsCommands) {
  const std::vector<ReadChain> chains = read_all_chains();
  std::map<std::string, const ReadChain*> by_label;
  for (const ReadChain& c : chains) by_label[c.file + " " + c.at.label] = &c;
  auto chain = [&](const std::string& label) -> const ReadChain& {
    EXPECT_TRUE(by_label.count(label)) << label;
    return by_label.count(label) ? *by_label[label] : chains.front();
  };
  using List = std::vector<TDVDCommand>;
  // <fpc>g0 = 7; jump menu 1;</fpc>
  EXPECT_EQ(chain("VIDEO_TS.IFO FP").pre, (List{cmd_set_register_value(0, 1, 7, false, 0), cmd_jump_vmgm_pgc(1)}));
  // <pre>g1 = 5; g2 = g1; button = 1024;</pre>
  EXPECT_EQ(chain("VIDEO_TS.IFO VMGM en #1").pre,
            (List{cmd_set_register_value(1, 1, 5, false, 0), cmd_set_register(2, 1, 1, false, 0), cmd_set_button(1)}));
  // <post>jump title 2;</post> in a VMG menu
  EXPECT_EQ(chain("VIDEO_TS.IFO VMGM en #2").post, (List{cmd_jump_tt(2)}));
  // <pre>audio = 1; subtitle = 64;</pre> and <post>jump title 1 chapter 2;</post>
  EXPECT_EQ(chain("VTS_01_0.IFO VTSM en #1").pre, (List{cmd_set_stream(true, 1, 2, 0, false, 0, false, 0)}));
  EXPECT_EQ(chain("VTS_01_0.IFO VTSM en #1").post, (List{cmd_jump_vts_ptt(2, 1)}));
  // dvdauthor's stub entry menu links to the root menu chain.
  EXPECT_EQ(chain("VTS_01_0.IFO VTSM en #2").pre, (List{cmd_link_pgcn(1)}));
  // <post>call vmgm menu 1;</post> (resume at cell 1) and <post>jump title 2;</post> in a title set
  EXPECT_EQ(chain("VTS_01_0.IFO VTS #1").post, (List{cmd_call_vmgm_pgc(1, 1)}));
  EXPECT_EQ(chain("VTS_02_0.IFO VTS #1").post, (List{cmd_jump_vts_tt(2)}));
}

TEST(DvdFixture, ChainDetailsAndRateChanges) {
  const Bytes ifo = fixture_file("VTS_01_0.IFO");
  const std::vector<test::PgcLocation> chains = test::find_pgcs(ifo);
  const auto title = std::find_if(chains.begin(), chains.end(), [](const auto& c) { return c.label == "VTS #1"; });
  ASSERT_NE(title, chains.end());
  auto rate = new_dvd_frame_rate();
  rate->SetFrameRate(25);
  TPGC pgc(rate);
  pgc.BinRead(ifo.data(), title->offset, title->bound);
  // Chapters at 0, 1 and 2 s: three programs of one cell each, 4 s in all.
  EXPECT_EQ(pgc.NumberOfPrograms(), 3);
  EXPECT_EQ(pgc.NumberOfCells(), 3);
  EXPECT_EQ(dvd_time_to_frames(pgc.header.playback_time), 100);
  int64_t cell_frames = 0;
  for (const TPGCCellInformationEntry& cell : pgc.cells()) cell_frames += dvd_time_to_frames(cell.playback_time);
  EXPECT_EQ(cell_frames, 100);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pgc.programs()[static_cast<size_t>(i)].entry_cell_number, i + 1);
    EXPECT_EQ(pgc.GetCell(i).vob_id, 1);
    EXPECT_EQ(pgc.GetCell(i).cell_id, i + 1);
  }
  EXPECT_TRUE(pgc.header.audio_stream_control[0].stream_available);
  EXPECT_EQ(pgc.header.audio_stream_control[1].Value(), 0x81);
  EXPECT_FALSE(pgc.header.audio_stream_control[2].stream_available);
  EXPECT_TRUE(pgc.header.subtitle_stream_control[0].stream_available);
  EXPECT_FALSE(pgc.header.subtitle_stream_control[1].stream_available);
  // The title set's palette starts with the subtitle's white.
  uint32_t bgra[16];
  pgc.header.WriteCLUTAsBGRA(bgra);
  EXPECT_EQ(bgra[0], 0x00FFFFFFu);

  // To 30 frames and back: only the rate codes move.
  const Bytes header_time(pgc.header.playback_time.BinData, pgc.header.playback_time.BinData + 4);
  rate->SetFrameRate(30);
  EXPECT_EQ(pgc.header.playback_time.BinData[3], header_time[3] | 0x80);
  uint8_t ntsc = 0;
  EXPECT_FALSE(pgc.is_FrameRate_inconsistent(ntsc));
  EXPECT_EQ(ntsc, 30);
  rate->SetFrameRate(25);
  Bytes out(static_cast<size_t>(pgc.BinSize()), 0);
  pgc.BinWrite(out.data());
  EXPECT_EQ(out, expected_rewrite(ifo, *title, pgc.BinSize()));
}

TEST(DvdFixture, AttributeGroupsDescribeTheFixture) {
  struct Audio {
    std::string language;
    int channels;
  };
  struct Row {
    std::string file;
    int at;
    bool menu;
    std::vector<Audio> audio;
    std::vector<std::string> subpictures;
  };
  // What make_dvd_fixture.sh asks dvdauthor for.
  const Row rows[] = {
      {"VIDEO_TS.IFO", 0x100, true, {{"de", 2}}, {"en"}},
      {"VTS_01_0.IFO", 0x100, true, {{"de", 2}}, {}},
      {"VTS_01_0.IFO", 0x200, false, {{"en", 2}, {"fr", 1}}, {"en"}},
      {"VTS_02_0.IFO", 0x200, false, {{"de", 2}}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file + " " + std::to_string(r.at));
    const Bytes ifo = fixture_file(r.file);
    TIFoAttributes attributes(r.menu);
    TPGC chain(attributes.VideoFrameRate());
    EXPECT_EQ(attributes.BinRead(ifo.data() + r.at), r.menu ? 256 : 512);
    EXPECT_EQ(attributes.Standard(), EDVDVideoAttributeStandard::dva_standard_pal);
    EXPECT_EQ(attributes.VideoFrameRate()->FrameRate(), 25);
    EXPECT_EQ(dvd_time_frame_rate(chain.header.playback_time), 25);
    EXPECT_EQ(attributes.CodingModeAsString(), "Mpeg-2");
    EXPECT_EQ(attributes.AspectRatioAsString(), "4:3");
    EXPECT_EQ(attributes.Width(), 720);
    EXPECT_EQ(attributes.Height(), 576);
    EXPECT_EQ(attributes.ResolutionAsString(), "720x576 (PAL)");
    ASSERT_EQ(attributes.NumberOfAudioStreams(), r.audio.size());
    for (size_t i = 0; i < r.audio.size(); ++i) {
      const TDVDAudioAttributes* audio = attributes.AudioAttributesPtr(static_cast<int>(i));
      EXPECT_EQ(audio->audio_language_code(), r.audio[i].language);
      EXPECT_EQ(audio->audio_channel_count(), r.audio[i].channels);
      EXPECT_EQ(audio->audio_coding_mode_text(), "ac-3");
      EXPECT_EQ(audio->audio_sample_rate(), 48000);
      EXPECT_EQ(audio->audio_quantization_text(), "DRC");
    }
    ASSERT_EQ(attributes.NumberOfsubpicStreams(), r.subpictures.size());
    for (size_t i = 0; i < r.subpictures.size(); ++i)
      EXPECT_EQ(attributes.SubTAttributesPtr(static_cast<int>(i))->subpicture_language_code(), r.subpictures[i]);
    // The stored block comes back unchanged (dvdauthor already marks AC-3 as DRC).
    Bytes out(static_cast<size_t>(attributes.BinSize()));
    attributes.BinWrite(out.data());
    EXPECT_EQ(out, Bytes(ifo.begin() + r.at, ifo.begin() + r.at + attributes.BinSize()));
  }
  // VTS 2 has no menus: its menu block is empty, an NTSC reading.
  const Bytes vts2 = fixture_file("VTS_02_0.IFO");
  TIFoAttributes menu(true);
  menu.BinRead(vts2.data() + 0x100);
  EXPECT_EQ(menu.NumberOfAudioStreams(), 0);
  EXPECT_EQ(menu.VideoFrameRate()->FrameRate(), 30);
}

}  // namespace
}  // namespace qel
