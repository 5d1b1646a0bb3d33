// ASS style lines and script heads; ffmpeg, ffprobe and libass (through
// ffmpeg's "ass" filter) judge the scripts written from them.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "core/rtl_format.h"
#include "support/ffmpeg_tool_runner.h"
#include "text/text_typesettings.h"

using namespace qel;
using qel::test::fixture_dir;
using qel::test::quoted;
using qel::test::run_shell;

namespace {

constexpr const char* kDefaultLine =
    "Style: Default,Arial,40.00,&H00FFFFFF,&H00000000,&H00000000,&H7F000000,1,0,0,0,100.00,100.00,1.00,0.00,1,2.00,"
    "1.00,2,75,75,62,0";

std::vector<std::string> split(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    const size_t end = text.find(sep, pos);
    out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) return out;
    pos = end + sep.size();
  }
}

// Field n (0-based) of a style line.
std::string field(const std::string& line, size_t n) {
  return split(line.substr(std::string("Style: ").size()), ",").at(n);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

}  // namespace

TEST(AssStyleLine, DefaultStyle) {
  TTypeSettingEntry s;
  EXPECT_EQ(kDefaultLine, s.build_ass_style_line());
  EXPECT_EQ(23u, split(s.build_ass_style_line(), ",").size());
}

TEST(AssStyleLine, FieldsFollowTheStyle) {
  const struct {
    const char* what;
    std::function<void(TTypeSettingEntry&)> change;
    size_t field;
    const char* want;
  } cases[] = {
      {"empty ASS name writes the name", [](auto& s) { s.SetName("Mine"); s.SetAssStyleName(""); }, 0, "Mine"},
      {"Align TOP_LEFT", [](auto& s) { s.SetAlign(EAlignment::TOP_LEFT); }, 18, "7"},
      {"Align MIDDLE_CENTER", [](auto& s) { s.SetAlign(EAlignment::MIDDLE_CENTER); }, 18, "5"},
      {"opaque box", [](auto& s) { s.SetOpaqueBox(true); }, 15, "3"},
      {"CP1251", [](auto& s) { s.SetCharsetName("CP1251"); }, 22, "204"},
      {"UTF-8", [](auto& s) { s.SetCharsetName("UTF-8"); }, 22, "0"},
      {"size 40.5", [](auto& s) { s.Font()->Setsize(40.5); }, 2, "40.50"},
      {"size rounds to two decimals", [](auto& s) { s.Font()->Setsize(12.3456); }, 2, "12.35"},
      {"negative angle", [](auto& s) { s.SetAngle(-7.5); }, 14, "-7.50"},
      {"italic", [](auto& s) { s.Font()->Setstyle(TFontStyles{}.add(fsItalic)); }, 7, "0"},
      {"italic flag", [](auto& s) { s.Font()->Setstyle(TFontStyles{}.add(fsItalic)); }, 8, "1"},
      {"strike-out", [](auto& s) { s.Font()->Setstyle(TFontStyles{}.add(fsStrikeOut)); }, 10, "1"},
      {"text colour", [](auto& s) { s.SetTextColor(TBGRA::from_color32(0x80112233u)); }, 3, "&H7F332211"},
      {"shadow colour", [](auto& s) { s.Setshadow("#0000FF"); }, 6, "&H00FF0000"},
      {"margins", [](auto& s) { s.SetRightMargin(-3); }, 20, "-3"},
      {"face name comma", [](auto& s) { s.Font()->Setname("Fira,Sans"); }, 1, "Fira;Sans"},
  };
  for (const auto& c : cases) {
    TTypeSettingEntry s;
    c.change(s);
    const std::string line = s.build_ass_style_line();
    EXPECT_EQ(23u, split(line, ",").size()) << c.what;
    EXPECT_EQ(c.want, field(line, c.field)) << c.what << ": " << line;
  }
}

TEST(AssStyleLine, NamesAreMadeSafe) {
  EXPECT_EQ("a;b  Dialogue: 0;x", ass_safe_name("a,b\r\nDialogue: 0,x"));
  EXPECT_EQ("plain name", ass_safe_name("plain name"));
  TTypeSettingEntry s;
  s.SetAssStyleName("a,b\r\nDialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Injected");
  const std::string line = s.build_ass_style_line();
  EXPECT_EQ(std::string::npos, line.find_first_of("\r\n"));
  EXPECT_EQ(23u, split(line, ",").size());
}

TEST(AssStyleLine, NumbersIgnoreTheUsersDecimalSeparator) {
  const auto saved = default_format_settings();
  TFormatSettings comma = *saved;
  comma.DecimalSeparator = ",";
  comma.ThousandSeparator = ".";
  set_default_format_settings(comma);
  TTypeSettingEntry s;
  s.Font()->Setsize(1040.5);
  const std::string line = s.build_ass_style_line();
  set_default_format_settings(*saved);
  EXPECT_EQ("1040.50", field(line, 2));
  EXPECT_EQ(23u, split(line, ",").size());
}

TEST(AssStyleVocabulary, PropertyNames) {
  ASSERT_EQ(25u, ass_style_prop_names.size());
  const char* names[] = {"Name", "FontName", "PrimaryColour", "SecondaryColour", "OutlineColour", "BackColour",
                         "FontSize", "Bold", "Italic", "Underline", "StrikeOut", "treat_fontname_as_pattern",
                         "BorderStyle", "Alignment", "MarginL", "MarginR", "MarginV", "ShadowAlignment", "Shadow",
                         "ScaleX", "ScaleY", "Spacing", "Angle", "Outline", "Blur"};
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(static_cast<ASS_Style_Props>(i), ass_style_prop_names[i].P);
    EXPECT_EQ(names[i], ass_style_prop_names[i].S);
  }
}

TEST(AssScriptHeader, WithoutAListOneDefaultStyle) {
  const std::string head = build_ass_script_header(nullptr, {});
  const auto lines = split(head, "\r\n");
  ASSERT_EQ("", lines.back());  // every line ends with CR LF
  const std::vector<std::string> want = {
      "[Script Info]",
      lines[1],
      lines[2],
      "ScriptType: v4.00+",
      "WrapStyle: 0",
      "ScaledBorderAndShadow: yes",
      "",
      "[V4+ Styles]",
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
      "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
      "MarginR, MarginV, Encoding",
      kDefaultLine,
      "",
      "[Events]",
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
      ""};
  EXPECT_EQ(want, lines);
  EXPECT_EQ("; ", lines[1].substr(0, 2));
  EXPECT_EQ("; ", lines[2].substr(0, 2));
  EXPECT_EQ(split(head, "\n").size(), split(head, "\r\n").size());  // no bare LF
}

TEST(AssScriptHeader, ListPairsAndWrapStyle) {
  TTypeSettingList list;
  list.Add()->SetAssStyleName("First");
  TTypeSettingEntry* second = list.Add();
  second->SetAssStyleName("Second");
  second->SetWrapStyle(E_Wrap_Style::WS_NO_WORDWRAP);
  list.Add()->SetAssStyleName("Third");
  list.set_default_style(second);
  const std::string head =
      build_ass_script_header(&list, {{"PlayResX", "720"}, {"PlayResY", "480"}});
  const auto lines = split(head, "\r\n");
  EXPECT_EQ("ScriptType: v4.00+", lines[3]);
  EXPECT_EQ("PlayResX: 720", lines[4]);
  EXPECT_EQ("PlayResY: 480", lines[5]);
  EXPECT_EQ("WrapStyle: 2", lines[6]);
  EXPECT_EQ("ScaledBorderAndShadow: yes", lines[7]);
  std::vector<std::string> style_names;
  int wrap_lines = 0;
  for (const auto& l : lines) {
    if (l.rfind("Style: ", 0) == 0) style_names.push_back(field(l, 0));
    if (l.rfind("WrapStyle: ", 0) == 0) ++wrap_lines;
  }
  EXPECT_EQ((std::vector<std::string>{"First", "Second", "Third"}), style_names);
  EXPECT_EQ(1, wrap_lines);

  // An empty list gains its "Default" style and writes it.
  TTypeSettingList empty;
  const std::string one = build_ass_script_header(&empty, {});
  EXPECT_EQ(1, empty.Count());
  EXPECT_NE(std::string::npos, one.find("\r\nStyle: Default,Arial,40.00,"));
}

// ---------------------------------------------------------------------------
// ffmpeg and libass as judges.

namespace {

// A three-style script at 720x576 with one event; the third style may carry
// a hostile name.
std::string write_script(const std::string& name, const std::string& third_name) {
  TTypeSettingList list;
  list.Add()->SetAssStyleName("Default");
  TTypeSettingEntry* big = list.Add();
  big->SetAssStyleName("Big");
  big->Font()->Setsize(60);
  big->SetAlign(EAlignment::TOP_CENTER);
  TTypeSettingEntry* third = list.Add();
  third->SetAssStyleName(third_name);
  third->SetOpaqueBox(true);
  third->Font()->Setname("DejaVu Sans,Bold");
  std::string script = build_ass_script_header(&list, {{"PlayResX", "720"}, {"PlayResY", "576"}});
  script += "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Hello world\r\n";
  const std::string path = fixture_dir() + "/" + name;
  write_file(path, script);
  return path;
}

int packet_count(const std::string& path) {
  int status = -1;
  const std::string out = run_shell("ffprobe -v error -show_packets -of csv " + quoted(path) + " 2>&1", &status);
  EXPECT_EQ(0, status) << out;
  int n = 0;
  for (const auto& l : qel::test::split_lines(out))
    if (l.rfind("packet,", 0) == 0) ++n;
  return n;
}

}  // namespace

TEST(AssScriptJudge, FfmpegReadsTheScriptSilently) {
  for (const std::string& third : {std::string("Third"),
                                  std::string("a,b\r\nDialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Injected")}) {
    const std::string path = write_script("plain.ass", third);
    int status = -1;
    // FFmpeg 5.1's null muxer takes a subtitle stream only when it is mapped
    // and given an encoder: the script is decoded and encoded again.
    const std::string out =
        run_shell("ffmpeg -nostdin -v error -i " + quoted(path) + " -map 0 -c:s ass -f null - 2>&1", &status);
    EXPECT_EQ(0, status) << third;
    EXPECT_EQ("", out) << third;
    EXPECT_EQ(1, packet_count(path)) << third;
  }
}

TEST(AssScriptJudge, LibassDrawsTheEvent) {
  const std::string path = write_script("drawn.ass", "a,b\r\nDialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,X");
  const std::string raw = fixture_dir() + "/drawn.gray";
  int status = -1;
  // The filter graph quotes the script's path for the ass filter.
  const std::string out = run_shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=720x576:d=0.2 -vf " +
                                        quoted("ass=filename=" + path) +
                                        " -frames:v 1 -pix_fmt gray -f rawvideo " + quoted(raw) + " 2>&1",
                                    &status);
  ASSERT_EQ(0, status) << out;
  std::ifstream f(raw, std::ios::binary);
  const std::string pixels((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(720u * 576u, pixels.size());
  // White text with a black outline, bottom centred: bright pixels in the
  // lower part of the frame, none in the top third.
  size_t bright_bottom = 0, bright_top = 0;
  for (size_t y = 0; y < 576; ++y)
    for (size_t x = 0; x < 720; ++x)
      if (static_cast<uint8_t>(pixels[y * 720 + x]) > 200) {
        if (y >= 384)
          ++bright_bottom;
        else if (y < 192)
          ++bright_top;
      }
  EXPECT_GT(bright_bottom, 200u);
  EXPECT_EQ(0u, bright_top);
}
