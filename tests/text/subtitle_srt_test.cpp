#include "text/subtitle_srt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

std::vector<std::string> texts_of(const TSrt& srt) {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < srt.count(); ++i) texts.push_back(srt.getentry(i).text());
  return texts;
}

// --- the block reader, judged by FFmpeg's SubRip demuxer --------------------------

// A file with a byte-order mark, full stops as separators, a box, the short
// time form, a text line of digits only and a block whose time line has no
// digits (FFmpeg, like the reader, keeps such lines as text of the entry
// before).
const std::string kJudgedSrt =
    "\xEF\xBB\xBF"
    "1\r\n00:00:01,000 --> 00:00:04,500\r\nHello\r\n\r\n"
    "2\n00:00:05.250 --> 00:00:06.750 X1:10 X2:200 Y1:20 Y2:80\nBoxed\n\n"
    "3\n00:00:07,000 --> 00:00:08,000\nThe year\n1984\n\n"
    "4\n-->\nLost line\n\n"
    "5\n0:0:9,5 --> 0:0:12,0\nShort form\n\n"
    "6\n01:02:03,004 --> 01:02:04,000\nLast\n";

TEST(SrtReader, EntryTimesEqualWhatFFprobeReads) {
  if (!test::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  const std::string file = test::fixture_dir() + "/judged.srt";
  std::ofstream(file, std::ios::binary) << kJudgedSrt;
  int status = 0;
  const std::string out = test::run_tool(
      "ffprobe -v error -of csv=p=0 -show_entries packet=pts_time,duration_time " + test::quoted(file), &status);
  ASSERT_EQ(status, 0);
  std::vector<std::pair<double, double>> probed;
  for (const std::string& line : test::split_lines(out)) {
    if (line.empty()) continue;
    const size_t comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    probed.emplace_back(std::stod(line.substr(0, comma)), std::stod(line.substr(comma + 1)));
  }

  TSrt srt;
  srt.set_raw_text(kJudgedSrt);
  ASSERT_EQ(srt.count(), static_cast<int32_t>(probed.size())) << out;
  ASSERT_EQ(srt.count(), 5);
  for (int32_t i = 0; i < srt.count(); ++i) {
    const TSrtEntry e = srt.getentry(i);
    EXPECT_NEAR(e.start_time, probed[static_cast<size_t>(i)].first, 1e-6) << i;
    EXPECT_NEAR(e.end_time - e.start_time, probed[static_cast<size_t>(i)].second, 1e-6) << i;
  }
  // The mark before "1" does not hide the first entry; the digits line and
  // the lines of the broken block stay text of entry 3.
  EXPECT_EQ(srt.getentry(0).id, 1);
  EXPECT_EQ(srt.getentry(0).text(), "Hello");
  EXPECT_EQ(srt.getentry(2).text(), "The year\n1984\n\n4\n-->\nLost line");
  EXPECT_EQ(srt.getentry(3).id, 5);
  const TSrtEntry boxed = srt.getentry(1);
  EXPECT_TRUE(boxed.have_rect);
  EXPECT_EQ(boxed.rect, (TRect32{10, 20, 200, 80}));
  EXPECT_EQ(boxed.sub_avpacket_data(), "{\\an1}{\\move(10,20,200,80)}Boxed");
}

TEST(SrtReader, TimeLineForms) {
  struct TCase {
    const char* time_line;
    double start, end;
  };
  const TCase cases[] = {
      {"00:00:01,000 --> 00:00:04,500", 1.0, 4.5},
      {"00:00:01.000 --> 00:00:04.500", 1.0, 4.5},
      {"0:0:1,0 --> 0:0:2,0", 1.0, 2.0},
      {"00:00:01,5 --> 00:00:02,50", 1.005, 2.05},
      {"99:59:59,999 --> 99:59:59,999", 99 * 3600 + 59 * 60 + 59.999, 99 * 3600 + 59 * 60 + 59.999},
      // What follows the times on the line is neither box nor text.
      {"00:00:03,000 --> 00:00:04,000 position:50%", 3.0, 4.0},
  };
  for (const TCase& c : cases) {
    TSrt srt;
    srt.set_raw_text(std::string("7\n") + c.time_line + "\ntext\n");
    ASSERT_EQ(srt.count(), 1) << c.time_line;
    EXPECT_DOUBLE_EQ(srt.first().start_time, c.start) << c.time_line;
    EXPECT_DOUBLE_EQ(srt.first().end_time, c.end) << c.time_line;
    EXPECT_EQ(srt.first().text(), "text") << c.time_line;
    EXPECT_EQ(srt.first().id, 7);
  }
}

TEST(SrtReader, BadBlocksAreSkippedAndTheNextBlocksStillRead) {
  TSrt srt;
  // 61 minutes is no time line: the first block is skipped whole.
  srt.set_raw_text("1\n00:61:00,000 --> 00:62:00,000\nA\n\n2\n00:00:05,000 --> 00:00:06,000\nB\n");
  ASSERT_EQ(srt.count(), 1);
  EXPECT_EQ(srt.first().id, 2);
  EXPECT_EQ(srt.first().text(), "B");

  // A bad time line after a good block: its lines stay text of the block
  // before, and the block after it is read normally.
  srt.set_raw_text(
      "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:61,000 --> 00:00:62,000\nB\n\n3\n00:00:05,000 --> "
      "00:00:06,000\nC\n");
  EXPECT_EQ(texts_of(srt), (std::vector<std::string>{"A\n\n2\n00:00:61,000 --> 00:00:62,000\nB", "C"}));

  // A block without text is dropped; number lines that are no index lines
  // (the next line is no time line) are passed over.
  srt.set_raw_text("junk\n7\n8\n00:00:01,000 --> 00:00:02,000\n\n9\n00:00:03,000 --> 00:00:04,000\nD");
  ASSERT_EQ(srt.count(), 1);
  EXPECT_EQ(srt.first().id, 9);
  EXPECT_EQ(srt.first().text(), "D");

  // A zero byte ends the text.
  const char with_zero[] = "1\n00:00:01,000 --> 00:00:02,000\nA\0B\n\n2\n00:00:03,000 --> 00:00:04,000\nC";
  srt.set_raw_text(std::string(with_zero, sizeof with_zero - 1));
  EXPECT_EQ(texts_of(srt), (std::vector<std::string>{"A"}));

  for (const char* text : {"", "\n\n  \r\n", "12", "1\n00:00:01,000 -->", "1\n00:00:01,000 --> 00:00:02,000"}) {
    srt.set_raw_text(text);
    EXPECT_EQ(srt.count(), 0) << text;
  }
}

TEST(SrtReader, EqualEntriesReplaceAndOthersSortByTimeAndText) {
  TSrt srt;
  EXPECT_EQ(srt.parse_raw_text(), 0);
  srt.set_raw_text(
      "1\n00:00:02,000 --> 00:00:03,000\nhello\n\n2\n00:00:02,000 --> 00:00:03,000\nHELLO\n\n"
      "3\n00:00:02,000 --> 00:00:03,000\nabc\n\n4\n00:00:01,000 --> 00:00:09,000\nfirst\n\n"
      "5\n00:00:02,000 --> 00:00:02,500\nshort\n");
  EXPECT_EQ(srt.parse_raw_text(), 5);  // the replacing block counts too
  EXPECT_EQ(texts_of(srt), (std::vector<std::string>{"first", "short", "abc", "HELLO"}));
  EXPECT_EQ(srt.getentry(3).id, 2);  // the later block replaced the earlier

  TSrtEntry a = srt.getentry(2);
  TSrtEntry b = a;
  b.start_time += 1e-13;
  EXPECT_EQ(TSrtEntryComparer::Compare(a, b), 0);
  b.start_time += 1e-9;
  EXPECT_EQ(TSrtEntryComparer::Compare(a, b), -1);
}

TEST(SrtReader, ListAccessAndRawBuffers) {
  TSrt srt;
  EXPECT_EQ(srt.header(), "");
  EXPECT_EQ(srt.first().id, 0);
  EXPECT_EQ(srt.last().text_start, nullptr);
  EXPECT_EQ(srt.first_start_time(), 0);
  EXPECT_EQ(srt.last_end_time(), 0);
  EXPECT_EQ(srt.index_of(5), 0);

  const std::string text =
      "xx1\n00:00:01,000 --> 00:00:10,000\nlong\n\n2\n00:00:02,000 --> 00:00:03,000\nB\n\n"
      "3\n00:00:04,000 --> 00:00:05,000\nC\n";
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(srt.set_raw_buffer(bytes, 2), static_cast<int32_t>(text.size() - 2));
  EXPECT_EQ(srt.raw_text(), text.substr(2));
  ASSERT_EQ(srt.count(), 3);
  EXPECT_EQ(srt.first().text(), "long");
  EXPECT_EQ(srt.last().text(), "C");
  EXPECT_EQ(srt.first_start_time(), 1);
  EXPECT_EQ(srt.last_end_time(), 10);
  EXPECT_EQ(srt.set_raw_buffer(bytes, -5), static_cast<int32_t>(text.size()));
  EXPECT_EQ(srt.count(), 2);  // "xx1" is no index line
  EXPECT_EQ(srt.set_raw_buffer(bytes, 1000), 0);
  EXPECT_EQ(srt.count(), 0);

  srt.set_raw_text(text.substr(2));
  EXPECT_EQ(srt.index_of(0.5), 0);
  EXPECT_EQ(srt.index_of(11), srt.count());
  // Moved back over every entry just before that shows the time.
  EXPECT_EQ(srt.index_of(2.5), 0);
  EXPECT_EQ(srt.index_of(4.5), 2);

  // At 4.5 s the long first entry still shows, behind the short second one
  // that has ended.
  std::vector<TSrtEntry> at;
  ASSERT_TRUE(srt.entries_at(4.5, at));
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0].text(), "long");
  EXPECT_EQ(at[1].text(), "C");
  ASSERT_TRUE(srt.entries_at(2.5, at));
  EXPECT_EQ(at.size(), 2u);
  EXPECT_FALSE(srt.entries_at(10.5, at));
  EXPECT_TRUE(at.empty());
}

TEST(SrtReader, BoxesBecomeMoveOrPosition) {
  struct TCase {
    const char* box;
    bool have_rect;
    const char* payload;
  };
  const TCase cases[] = {
      {"X1:10 X2:200 Y1:20 Y2:80", true, "{\\an1}{\\move(10,20,200,80)}<i>t</i>"},
      {"x1:10 x2:5 y1:20 y2:80", true, "{\\an1}{\\pos(10,20)}<i>t</i>"},
      {"X1:10 Y1:20", true, "{\\an1}{\\pos(10,20)}<i>t</i>"},
      {"X1:10 X2:20 Y1:30", false, "<i>t</i>"},
      {"", false, "<i>t</i>"},
  };
  for (const TCase& c : cases) {
    TSrt srt;
    srt.set_raw_text(std::string("1\n00:00:01,000 --> 00:00:02,000 ") + c.box + "\n<i>t</i>\n");
    ASSERT_EQ(srt.count(), 1) << c.box;
    EXPECT_EQ(srt.first().have_rect, c.have_rect) << c.box;
    std::string expected = c.payload;
    expected.replace(expected.find("<i>t</i>"), 8, "{\\i1}t{\\i0}");
    EXPECT_EQ(srt.first().sub_avpacket_data(), expected) << c.box;
  }
}

// --- the text converter ---------------------------------------------------------------

TEST(SrtHtmlToAss, Conversions) {
  struct TCase {
    std::string in, out;
  };
  const TCase cases[] = {
      {"", ""},
      {"<b>Bold</b> and <i>it</i>", "{\\b1}Bold{\\b0} and {\\i1}it{\\i0}"},
      {"<u>u</u><s>s</s>", "{\\u1}u{\\u0}{\\s1}s{\\s0}"},
      {"<font color=#FF0000 size=24>x</font>y", "{\\c&H0000FF&}{\\fs24}x{\\fs}{\\c}{\\fn}y"},
      // Closing the inner font writes the outer font's tag again.
      {"<font color=red>a<font face=\"DejaVu Sans\" size=\"12\">b</font>c</font>d",
       "{\\c&H0000FF&}a{\\fnDejaVu Sans}{\\fs12}b{\\c&H0000FF&}c{\\fs}{\\c}{\\fn}d"},
      {"<font color=\"rgb(0, 128, 255)\">x", "{\\c&HFF8000&}x"},
      {"<font color=nonsense>x</font>", "x{\\fs}{\\c}{\\fn}"},
      {"</font>x", "{\\fs}{\\c}{\\fn}x"},
      {"<FONT color=red>x<B>y<br/>", "xy"},
      {"< b>x", "x"},
      {"<b/>x<i x/>", "x{\\i0}"},
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"a & b &nonsense; c", "a & b &nonsense; c"},
      {"&eacute;&#233;&#xE9;&lt;", "\xC3\xA9\xC3\xA9\xC3\xA9<"},
      {"a\r\nb\n\rc\rd\n\ne", "a\\Nb\\Nc\\Nd\\N\\Ne"},
      {"{y:bi}x", "{\\b1}{\\i1}{\\u0}x"},
      {"{Y:u}", "{\\b0}{\\i0}{\\u1}"},
      {"{P:0}", "{\\an8}"},
      {"{P:1}", "{\\an2}"},
      {"{p:1}", "p"},
      {"{\\an8}top", "{\\an8}top"},
      {"{\\b1}x", "x"},
      {"{o:100 200}", "{\\an7}{\\pos(100,200)}"},
      {"{o:100,200}", ""},
      {"{o:100}", ""},
      {"{c:$0000FF}", "{\\c&H0000FF&}"},
      {"{C:&HFF&}", "{\\c&H0000FF&}"},
      {"{c:255}", "{\\c&H0000FF&}"},
      {"{c:blue}", ""},
      {"{f:Arial}{s:30}", "{\\fnArial}{\\fs30}"},
      {"{hello:world}", "hello"},
      {"{}", ""},
      // Never closed: the opening byte stays as text.
      {"a < b", "a < b"},
      {"x {y", "x {y"},
      {"<<b>x", "<{\\b1}x"},
      {"{a{\\an1}", "{a{\\an1}"},
      {"<font face=\"a>b\">x", "{\\fna>b}x"},
      {"<i \"open>x", "<i \"openx"},
      {"a > b", "a  b"},
      {std::string("a\0<b>", 5), "a"},
  };
  for (const TCase& c : cases) EXPECT_EQ(srt_html_to_ass(c.in), c.out) << c.in;
  // A font never carries over from one text to the next.
  EXPECT_EQ(srt_html_to_ass("<font size=9>x"), "{\\fs9}x");
  EXPECT_EQ(srt_html_to_ass("</font>"), "{\\fs}{\\c}{\\fn}");
}

TEST(SrtHtmlToAss, TagStackFindsTheTwoTopmostEntriesOfAName) {
  TSrtTagStack stack;
  int32_t prev = 0, index = 0;
  EXPECT_TRUE(stack.findlast("font", prev, index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(prev, -1);
  EXPECT_EQ(stack.item(0).ass_tag, "{\\fs}{\\c}{\\fn}");
  EXPECT_TRUE(stack.item(0).closing);
  stack.push(TSrtHtmlTag{"font", "size=1", "{\\fs1}", false});
  stack.push(TSrtHtmlTag{"other", "", "", false});
  stack.push(TSrtHtmlTag{"font", "size=2", "{\\fs2}", false});
  EXPECT_TRUE(stack.findlast("font", prev, index));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(prev, 1);
  EXPECT_FALSE(stack.findlast("b", prev, index));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(prev, -1);
  stack.remove(0);  // the base entry stays
  EXPECT_EQ(stack.count(), 4);
}

}  // namespace
}  // namespace qel
