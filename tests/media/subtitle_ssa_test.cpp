#include "media/subtitle_ssa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "media/media_fixture.h"
#include "support/ffmpeg_tool_runner.h"

using namespace qel;

namespace {

const std::string kEventsFormat = "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

std::string script_with_events(const std::string& dialogue_lines) {
  return "[Script Info]\nScriptType: v4.00+\n\n[Events]\n" + kEventsFormat + dialogue_lines;
}

}  // namespace

TEST(SsaParseTime, Table) {
  const struct {
    const char* text;
    int64_t cs;
  } cases[] = {
      {"1:02:03.04", 372304},   {"0:00:01.50", 150},  {"0:00:02.01", 201},  {"99:59:59.99", 35999999},
      {"0:00:01.500", -2},      {"0:60:00.00", -2},   {"0:00:60.00", -2},   {"100:00:00.00", -2},
      {"0:01", -2},             {"0:00:0a.00", -1},   {"x", -1},            {"0:00:01.5", 105},
      {" 0 : 00 : 01 . 50", 150}, {"0:00:03.00,rest", 300}, {"0:00:01:02:03", 102},
      {"0:00:01.99999999999999999999999999", -2},  // long digit runs never overflow
  };
  for (const auto& c : cases) EXPECT_EQ(ssa_parse_time(c.text), c.cs) << c.text;
}

TEST(SsaReaders, FieldsLinesKeyValues) {
  const std::string text = "  a b  , c,\r\nnext";
  const char* p = text.data();
  const char* end = p + text.size();
  EXPECT_EQ(ssa_read_list(p, end), (TSSAValueList{"a b", "c", ""}));
  EXPECT_EQ(*p, '\r');

  const std::string kv_text = "  Title :  My film  \n";
  p = kv_text.data();
  TSSAKeyValue kv;
  ASSERT_TRUE(ssa_read_key_value(p, kv_text.data() + kv_text.size(), kv));
  EXPECT_EQ(kv.key, "Title");
  EXPECT_EQ(kv.value, "My film");

  const std::string comment = "; made by hand: yes";
  p = comment.data();
  EXPECT_FALSE(ssa_read_key_value(p, comment.data() + comment.size(), kv));
  EXPECT_EQ(ssa_read_comment(p, comment.data() + comment.size()), "made by hand: yes");

  // A line cut short keeps what it read; the text column takes every comma.
  const std::string short_line = "Dialogue: 0,0:00:01.00,0:00:02.00";
  p = short_line.data();
  TSSAValueList values;
  EXPECT_FALSE(ssa_read_dialogue(p, short_line.data() + short_line.size(), 4, values));
  EXPECT_EQ(values, (TSSAValueList{"0", "0:00:01.00", "0:00:02.00", ""}));
  const std::string full_line = "Dialogue: 0,0:00:01.00,0:00:02.00,a, b ,c";
  p = full_line.data();
  EXPECT_TRUE(ssa_read_dialogue(p, full_line.data() + full_line.size(), 4, values));
  EXPECT_EQ(values, (TSSAValueList{"0", "0:00:01.00", "0:00:02.00", "a, b ,c"}));
}

TEST(SsaColumns, KnownNamesExactCaseAndSpeakerColumns) {
  EXPECT_EQ(find_style_property("Angle").style_type, ESSAStyleProps::ssp_Angle);
  EXPECT_EQ(find_style_property("Angle").value_type, ESSAValueType::svt_float);
  EXPECT_EQ(find_style_property("PrimaryColour").value_type, ESSAValueType::svt_color);
  EXPECT_EQ(find_style_property("fontname").style_type, ESSAStyleProps::ssp_Custom);
  EXPECT_EQ(find_event_property("Start").value_type, ESSAValueType::svt_time);
  EXPECT_EQ(find_event_property("Name").event_type, ESSAEventProps::sep_Actor);
  EXPECT_EQ(find_event_property("Actor").event_type, ESSAEventProps::sep_Actor);
  const TSSAEventProperty custom = find_event_property("text");
  EXPECT_EQ(custom.event_type, ESSAEventProps::sep_Custom);
  EXPECT_EQ(custom.value_type, ESSAValueType::svt_string);
  EXPECT_EQ(custom.index, -1);
}

TEST(Tssa, ScriptWithoutEvents) {
  Tssa ssa;
  ssa.set_raw_text("[Script Info]\nTitle: none\n; a note\n[Events]\n" + kEventsFormat);
  EXPECT_EQ(ssa.header(), "");
  EXPECT_EQ(ssa.event_count(), 0);
  EXPECT_EQ(ssa.first_start_time(), 0);
  EXPECT_EQ(ssa.last_end_time(), 0);
  EXPECT_EQ(ssa.index_of(5), 0);
  ASSERT_EQ(ssa.script_infos().size(), 1u);
  EXPECT_EQ(ssa.script_infos()[0].key, "Title");
  EXPECT_EQ(ssa.comments(), (std::vector<std::string>{"a note"}));
  ASSERT_EQ(ssa.events_format().size(), 10u);
  EXPECT_EQ(ssa.events_format()[9].index, 9);
  EXPECT_EQ(ssa.events_format()[9].event_type, ESSAEventProps::sep_Text);
}

TEST(Tssa, DialogueBecomesAnAssPacket) {
  Tssa ssa;
  const std::string head = "[Script Info]\r\nScriptType: v4.00+\r\n\r\n[Events]\r\n" + kEventsFormat;
  ssa.set_raw_text(head +
                   "Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,Hello, world\r\n"
                   "Dialogue: 1,0:00:02.01,0:00:04.00,Top,Bob,1,2,3,fade,{\\i1}Hi\r\n");
  ASSERT_EQ(ssa.event_count(), 2);
  EXPECT_EQ(ssa.events()[0].size(), 10u);
  EXPECT_EQ(ssa.header(), head);

  double start = 0, end = 0;
  EXPECT_EQ(ssa.build_avpacket_data(0, start, end), "0,0,Default,,0,0,0,,Hello, world");
  EXPECT_DOUBLE_EQ(start, 1.5);
  EXPECT_DOUBLE_EQ(end, 3.0);
  // The events format's "Name" column is the speaker.
  EXPECT_EQ(ssa.build_avpacket_data(1, start, end), "1,1,Top,Bob,1,2,3,fade,{\\i1}Hi");

  TSSAPacket packet;
  ASSERT_TRUE(ssa.build_avpacket(1, packet));
  EXPECT_EQ(packet.pts_ms, 2010);  // not 2009, as 2.01 * 1000 truncated would give
  EXPECT_EQ(packet.duration_ms, 1990);

  EXPECT_EQ(ssa.build_avpacket_data(2, start, end), "");
  EXPECT_TRUE(std::isnan(start) && std::isnan(end));
  EXPECT_FALSE(ssa.build_avpacket(-1, packet));
}

TEST(Tssa, ActorColumnAndMissingColumns) {
  Tssa ssa;
  ssa.set_raw_text(
      "[Events]\nFormat: Start, End, Actor, Mood, Text\n"
      "Dialogue: 0:00:01.00,0:00:02.00,Ann,happy,Hey\n");
  double start = 0, end = 0;
  EXPECT_EQ(ssa.build_avpacket_data(0, start, end), "0,,,Ann,,,,,Hey");
  EXPECT_EQ(ssa.events_format()[3].event_type, ESSAEventProps::sep_Custom);
  EXPECT_EQ(ssa.events_format()[3].index, 3);
}

TEST(Tssa, BadTimesGiveNoTimeStamp) {
  Tssa ssa;
  ssa.set_raw_text(script_with_events(
      "Dialogue: 0,0:00:01.500,0:00:03.00,Default,,0,0,0,,three digits\n"
      "Dialogue: 0,0:00:05.00,0:00:04.00,Default,,0,0,0,,ends before it starts\n"
      "Dialogue: 0,0:00:05.00,later,Default,,0,0,0,,end does not read\n"));
  ASSERT_EQ(ssa.event_count(), 3);
  TSSAPacket packet;
  ASSERT_TRUE(ssa.build_avpacket(0, packet));
  EXPECT_EQ(packet.pts_ms, TSSAPacket::kNoTime);
  EXPECT_EQ(packet.duration_ms, 0);
  ASSERT_TRUE(ssa.build_avpacket(1, packet));
  EXPECT_EQ(packet.pts_ms, 5000);
  EXPECT_EQ(packet.duration_ms, 0);
  ASSERT_TRUE(ssa.build_avpacket(2, packet));
  EXPECT_EQ(packet.pts_ms, 5000);
  EXPECT_EQ(packet.duration_ms, 0);
  double start = 0, end = 0;
  ssa.build_avpacket_data(0, start, end);
  EXPECT_DOUBLE_EQ(start, -0.02);  // the seconds keep the reader's error value
  EXPECT_DOUBLE_EQ(ssa.last_end_time(), 4.0);
}

TEST(Tssa, IncompleteAndMisplacedLinesAreDropped) {
  Tssa ssa;
  ssa.set_raw_text(
      "Dialogue: 0,0:00:00.50,0:00:01.00,Default,,0,0,0,,before any format\n"
      "Style: Loose,Arial,20\n"
      "[V4 Styles]\nFormat: Name, Fontname\nStyle: Old,Arial\n"
      "[V4+ Styles]\nFormat: Name, Fontname, Fontsize\nStyle: Big, DejaVu Sans ,40\n"
      "[Events]\n" +
      kEventsFormat +
      "Dialogue: 0,0:00:01.00,0:00:02.00,Default\n"
      "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,not shown\n"
      "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,kept\n");
  // The first dialogue line still marks the end of the header.
  EXPECT_EQ(ssa.header(), "");
  ASSERT_EQ(ssa.event_count(), 1);
  EXPECT_EQ(ssa.events()[0][9], "kept");
  ASSERT_EQ(ssa.styles().size(), 1u);
  EXPECT_EQ(ssa.styles()[0], (TSSAValueList{"Big", "DejaVu Sans", "40"}));
  // "[V4 Styles]" is no styles header: its format line went nowhere and its
  // style line was ignored in the script-info state.
  EXPECT_EQ(ssa.styles_format().size(), 3u);
  const auto& infos = ssa.script_infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].key, "Format");
  EXPECT_EQ(infos[0].value, "Name, Fontname");
}

TEST(Tssa, IndexOfCountsEventsEndingBefore) {
  Tssa ssa;
  ssa.set_raw_text(script_with_events(
      "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,a\n"
      "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,b\n"
      "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,c\n"));
  EXPECT_EQ(ssa.index_of(0), 0);
  EXPECT_EQ(ssa.index_of(2.0), 0);
  EXPECT_EQ(ssa.index_of(2.5), 1);
  EXPECT_EQ(ssa.index_of(6.0), 2);
  EXPECT_EQ(ssa.index_of(100), 3);
}

TEST(Tssa, RawBufferStartIsClampedAndSkipsAMark) {
  const std::string text = "\xEF\xBB\xBF[Events]\n" + kEventsFormat + "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,x\n";
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  Tssa ssa;
  EXPECT_EQ(ssa.set_raw_buffer(bytes, 3), static_cast<int64_t>(text.size() - 3));
  EXPECT_EQ(ssa.event_count(), 1);
  EXPECT_EQ(ssa.set_raw_buffer(bytes, -5), static_cast<int64_t>(text.size()));
  EXPECT_EQ(ssa.events_format().size(), 0u);  // "[Events]" behind the mark is not seen
  EXPECT_EQ(ssa.set_raw_buffer(bytes, 1 << 20), 0);
  EXPECT_EQ(ssa.raw_text(), "");
  EXPECT_EQ(ssa.event_count(), 0);
}

TEST(Tssa, StopsAtNulByte) {
  Tssa ssa;
  std::string text = script_with_events("Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,x\n");
  text += std::string(1, '\0') + "Dialogue: 0,0:00:03.00,0:00:04.00,D,,0,0,0,,y\n";
  ssa.set_raw_text(text);
  EXPECT_EQ(ssa.event_count(), 1);
}

TEST(TssaStyles, StyleLineAndHeader) {
  tssa_style plain;
  EXPECT_EQ(plain.Style(),
            "Style: Default, Arial, 16, &H00FFFFFF, &H00FFFFFF, &H00000000, &H00000000, 0, 0, 0, 1, 1, 0, 2, 10, "
            "10, 10, 0, 1");
  tssa_style named("Sign");
  named.Bold = true;
  named.PrimaryColour.Set_RGBA(0x11, 0x22, 0x33, 0x40);
  EXPECT_EQ(named.Style().substr(0, 31), "Style: Sign, Arial, 16, &HBF332");
  EXPECT_EQ(tssa_style("").Name, "Default");

  tssa_styles list;
  list.items.push_back(std::make_unique<tssa_style>());
  const std::string header = list.styles_header();
  EXPECT_EQ(header,
            "[Script Info]\r\nScriptType: v4.00+\r\n\r\n[V4+ Styles]\r\n"
            "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
            "Italic, Underline, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, "
            "Encoding\r\n" +
                plain.Style() + "\r\n\r\n");
  // Our own header reads back as one style of 19 columns.
  Tssa ssa;
  ssa.set_raw_text(header);
  ASSERT_EQ(ssa.styles().size(), 1u);
  EXPECT_EQ(ssa.styles()[0].size(), 19u);
  EXPECT_EQ(ssa.styles_format()[17].style_type, ESSAStyleProps::ssp_Custom);  // AlphaLevel
}

// FFmpeg's own ASS demuxer is the judge: an .ass written by ffmpeg from an
// SRT, plus hand-written lines with speakers and events out of order.
TEST(Tssa, PacketsMatchFfprobe) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string folder = test::media_fixture_folder() + "/ssa";
  ASSERT_FALSE(folder.empty());
  std::ifstream script_file(folder + "/x.ass", std::ios::binary);
  std::stringstream script;
  script << script_file.rdbuf();
  Tssa ssa;
  ssa.set_raw_text(script.str());
  ASSERT_EQ(ssa.event_count(), 5);

  std::ifstream probe_file(folder + "/probe.json");
  const auto probe = nlohmann::json::parse(probe_file);
  const std::string tb = probe["streams"][0]["time_base"];
  const int64_t tb_num = std::stoll(tb.substr(0, tb.find('/')));
  const int64_t tb_den = std::stoll(tb.substr(tb.find('/') + 1));
  // ffprobe's hex dump: "offset: 4-digit groups  text" per line.
  auto dump_bytes = [](const std::string& dump) {
    std::string bytes;
    for (const auto& line : test::split_lines(dump)) {
      if (line.size() < 10) continue;
      std::string hex;
      for (char c : line.substr(10, 40))
        if (c != ' ') hex += c;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
  };
  std::map<int, nlohmann::json> by_read_order;
  int64_t latest_end_ms = 0;
  for (const auto& pkt : probe["packets"]) {
    const std::string data = dump_bytes(pkt["data"]);
    by_read_order[std::stoi(data.substr(0, data.find(',')))] = {{"data", data}, {"pts", pkt["pts"]},
                                                                {"duration", pkt["duration"]}};
    latest_end_ms = std::max(latest_end_ms, (pkt["pts"].get<int64_t>() + pkt["duration"].get<int64_t>()) *
                                                tb_num * 1000 / tb_den);
  }
  ASSERT_EQ(by_read_order.size(), 5u);
  for (int32_t i = 0; i < ssa.event_count(); ++i) {
    SCOPED_TRACE(i);
    TSSAPacket packet;
    ASSERT_TRUE(ssa.build_avpacket(i, packet));
    const auto& expected = by_read_order.at(i);
    EXPECT_EQ(packet.data, expected["data"].get<std::string>());
    EXPECT_EQ(packet.pts_ms, expected["pts"].get<int64_t>() * tb_num * 1000 / tb_den);
    EXPECT_EQ(packet.duration_ms, expected["duration"].get<int64_t>() * tb_num * 1000 / tb_den);
  }
  EXPECT_EQ(std::llround(ssa.last_end_time() * 1000), latest_end_ms);
  EXPECT_EQ(latest_end_ms, 12340);
}
