// Code pages: the table, the alias lookup, converters and their cache, with the
// iconv program as the judge of what glibc converts.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/ffmpeg_tool_runner.h"
#include "text/iconv_lib.h"

namespace qel {
namespace {

using test::fixture_dir;
using test::quoted;
using test::run_shell;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The whole text through a converter (4 output bytes per input byte plus 2,
// as the subtitle track sizes it); nullopt when the conversion fails.
std::optional<std::string> convert_all(ICpConverter& c, std::string_view in) {
  std::string out(in.size() * 4 + 2, '\0');
  const char* src = in.data();
  int64_t src_left = static_cast<int64_t>(in.size());
  char* dst = out.data();
  int64_t dst_left = static_cast<int64_t>(out.size());
  if (c.convert(src, src_left, dst, dst_left) < 0) return std::nullopt;
  const char* none = nullptr;
  int64_t zero = 0;
  if (c.convert(none, zero, dst, dst_left) < 0) return std::nullopt;  // closing shift sequence
  out.resize(out.size() - static_cast<size_t>(dst_left));
  return out;
}

// Bytes made by the iconv program from UTF-8 text.
std::string iconv_made(const std::string& utf8, const std::string& code_page) {
  const std::string in = fixture_dir() + "/cp_in.txt";
  const std::string out = fixture_dir() + "/cp_out_" + code_page + ".txt";
  write_all(in, utf8);
  int status = -1;
  run_shell("iconv -f UTF-8 -t " + code_page + " " + quoted(in) + " > " + quoted(out), &status);
  EXPECT_EQ(status, 0) << code_page;
  return read_all(out);
}

TEST(CodePageTable, RowsAndUnspecifiedEntry) {
  const auto& rows = code_page_rows();
  ASSERT_EQ(rows.size(), 124u);
  auto& table = code_page_table();
  EXPECT_EQ(table.size(), 125u);
  const TCodePageData& unspecified = table.at("UnspecifiedCodepage");
  EXPECT_EQ(unspecified.DisplayIndex, "z-unspecified");
  EXPECT_EQ(unspecified.DisplayLevel, 99);
  EXPECT_EQ(unspecified.HumanReadableName, "Unspecified");
  EXPECT_EQ(unspecified.AllAliases, ";UnspecifiedCodepage;");
  // No main name, alias or display index occurs twice; every row lists its main name.
  std::set<std::string> names, indexes;
  for (const auto& row : rows) {
    EXPECT_TRUE(indexes.insert(row.display_index).second) << row.display_index;
    EXPECT_NE(std::string_view(row.aliases).find(";" + std::string(row.main_name) + ";"), std::string_view::npos);
    std::string_view all(row.aliases);
    for (size_t p = 0; p < all.size();) {
      const size_t e = all.find(';', p + 1);
      EXPECT_TRUE(names.insert(std::string(all.substr(p + 1, e - p - 1))).second) << all.substr(p + 1, e - p - 1);
      p = e + 1;
    }
    EXPECT_EQ(table.at(row.main_name).DisplayIndex, row.display_index);
  }
  // The Unicode forms' names for people carry an em dash.
  for (int r = 19; r <= 24; ++r)
    EXPECT_NE(std::string_view(rows[r - 1].human_name).find("\xE2\x80\x94"), std::string_view::npos) << r;
  EXPECT_EQ(table.at("CP1252").HumanReadableName, "Western languages");
  EXPECT_EQ(table.at("KOI8-R").DisplayLevel, 2);
}

TEST(CodePageAlias, Lookups) {
  const struct {
    const char* name;
    bool found;
    const char* main;
  } cases[] = {
      {"WINDOWS-1252", true, "CP1252"},  {"windows-1252", false, ""},  {"", true, "UTF-8"},
      {"UnspecifiedCodepage", false, ""}, {"PT154", true, "CP154"},    {"MS_KANJI", true, "SHIFT-JIS"},
      {"LATIN", false, ""},              {"437", true, "CP437"},       {"BIG5-HKSCS:2008", true, "BIG5-HKSCS"},
  };
  for (const auto& c : cases) {
    std::string main = "left over";
    EXPECT_EQ(find_main_codepage_name(c.name, main), c.found) << c.name;
    EXPECT_EQ(main, c.main) << c.name;
  }
}

TEST(CodePageConverter, OpensByMainNameAliasOrRawName) {
  const struct {
    const char* from;
    const char* to;
    bool valid;
    const char* source;  // codepage_source as read
    const char* main_source;
    const char* main_dest;
  } cases[] = {
      {"WINDOWS-1251", "", true, "WINDOWS-1251", "CP1251", "UTF-8"},
      // Lower case is no alias, but glibc opens the raw name.
      {"windows-1252", "UTF-8", true, "windows-1252", "windows-1252", "UTF-8"},
      // glibc knows CP154 only as PT154.
      {"CP154", "UTF-8", true, "CP154", "CP154", "UTF-8"},
      {"KZ-1048", "UTF-8", true, "KZ-1048", "KZ-1048", "UTF-8"},
      {"MACGREEK", "UTF-8", false, "MACGREEK", "MACGREEK", "UTF-8"},
      {"NO-SUCH-CODE-PAGE", "UTF-8", false, "NO-SUCH-CODE-PAGE", "NO-SUCH-CODE-PAGE", "UTF-8"},
  };
  for (const auto& c : cases) {
    TCpConverter conv(c.from, c.to);
    EXPECT_EQ(conv.valid(), c.valid) << c.from;
    EXPECT_EQ(conv.codepage_source(), c.source);
    EXPECT_EQ(conv.source_main_name(), c.main_source);
    EXPECT_EQ(conv.dest_main_name(), c.main_dest);
  }
  // Two empty names: the ANSI code page to UTF-8.
  TCpConverter both_empty("", "");
  EXPECT_TRUE(both_empty.valid());
  EXPECT_EQ(both_empty.codepage_source(), "CP" + std::to_string(ansi_code_page()));
  EXPECT_EQ(both_empty.codepage_dest(), "UTF-8");
  // CP154 converts like glibc's PT154: 0xAA is U+04D8 (Cyrillic schwa).
  TCpConverter kazakh("CP154", "UTF-8");
  EXPECT_EQ(convert_all(kazakh, "\xAA").value_or("failed"), "\xD3\x98");
}

TEST(CodePageConverter, CacheSharesConvertersAndMatchesResolvedNames) {
  ICpConverterRef a, b, lower, empty1, empty2, spelled;
  ASSERT_TRUE(get_cp_converter("CP1251", "UTF-8", a));
  const size_t after_first = cp_converter_cache_count();
  ASSERT_TRUE(get_cp_converter("CP1251", "UTF-8", b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(cp_converter_cache_count(), after_first);
  ASSERT_TRUE(get_cp_converter("cp1251", "UTF-8", lower));
  EXPECT_NE(lower, a);
  EXPECT_EQ(cp_converter_cache_count(), after_first + 1);
  // An empty name resolves before the match: repeated requests share one converter.
  ASSERT_TRUE(get_cp_converter("", "", empty1));
  const size_t after_empty = cp_converter_cache_count();
  ASSERT_TRUE(get_cp_converter("", "", empty2));
  EXPECT_EQ(empty1, empty2);
  EXPECT_EQ(cp_converter_cache_count(), after_empty);
  ASSERT_TRUE(get_cp_converter("CP" + std::to_string(ansi_code_page()), "UTF-8", spelled));
  EXPECT_EQ(spelled, empty1);
  // Unknown to iconv: false, nothing cached.
  ICpConverterRef none = a;
  EXPECT_FALSE(get_cp_converter("NO-SUCH-CODE-PAGE", "UTF-8", none));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(cp_converter_cache_count(), after_empty);
}

// Every row opens exactly when the iconv program accepts its main name or one
// of its aliases; the 31 others open under none of their aliases.
TEST(CodePageConverter, AvailabilityAgreesWithTheIconvProgram) {
  std::string script;
  for (const auto& row : code_page_rows()) {
    std::string_view all(row.aliases);
    for (size_t p = 0; p < all.size();) {
      const size_t e = all.find(';', p + 1);
      const std::string alias(all.substr(p + 1, e - p - 1));
      script += "if iconv -f " + quoted(alias) + " -t UTF-8 </dev/null >/dev/null 2>&1; then echo " +
                quoted(std::string(row.main_name)) + "; fi\n";
      p = e + 1;
    }
  }
  const std::string path = fixture_dir() + "/cp_probe.sh";
  write_all(path, script);
  std::set<std::string> accepted;
  for (const auto& line : test::split_lines(run_shell("bash " + quoted(path)))) accepted.insert(line);
  int unavailable = 0;
  for (const auto& row : code_page_rows()) {
    TCpConverter conv(row.main_name, "UTF-8");
    EXPECT_EQ(conv.valid(), accepted.count(row.main_name) == 1) << row.main_name;
    if (!conv.valid()) ++unavailable;
  }
  EXPECT_EQ(unavailable, 31);
}

// Text made by the iconv program converts back to the original UTF-8, and the
// original converts to the same bytes.
TEST(CodePageConverter, RoundTripsAgainstTheIconvProgram) {
  const struct {
    const char* code_page;
    const char* utf8;
  } cases[] = {
      {"CP1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! \xE2\x84\x96 5\n"},
      {"CP932", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\xAD\x97\xE5\xB9\x95 ABC\xEF\xBD\xB1\n"},
      {"GB18030", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE5\xB9\x95 \xF0\x9F\x98\x80 \xE2\x82\xAC\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_page);
    const std::string bytes = iconv_made(c.utf8, c.code_page);
    ASSERT_FALSE(bytes.empty());
    ASSERT_NE(bytes, c.utf8);
    ICpConverterRef to_utf8, from_utf8;
    ASSERT_TRUE(get_cp_converter(c.code_page, "UTF-8", to_utf8));
    ASSERT_TRUE(get_cp_converter("UTF-8", c.code_page, from_utf8));
    EXPECT_EQ(convert_all(*to_utf8, bytes).value_or("failed"), c.utf8);
    EXPECT_EQ(convert_all(*from_utf8, c.utf8).value_or("failed"), bytes);
  }
}

TEST(CodePageConverter, DiscardRequestSkipsInvalidInput) {
  TCpConverter conv("UTF-8", "CP1252");
  const std::string bad = "A\xFF" "B\xC3\xA9";
  errno = 0;
  EXPECT_FALSE(convert_all(conv, bad).has_value());
  EXPECT_EQ(errno, EILSEQ);
  const int32_t on = 63;
  EXPECT_TRUE(conv.control(ICONV_SET_DISCARD_ILSEQ, &on));
  EXPECT_EQ(convert_all(conv, bad).value_or("failed"), "AB\xE9");
  const int32_t off = 0;
  EXPECT_TRUE(conv.control(ICONV_SET_DISCARD_ILSEQ, &off));
  EXPECT_FALSE(convert_all(conv, bad).has_value());
  EXPECT_FALSE(conv.control(1, &on));  // no other request exists
  TCpConverter closed("NO-SUCH-CODE-PAGE", "UTF-8");
  EXPECT_FALSE(closed.control(ICONV_SET_DISCARD_ILSEQ, &on));
}

// Eight threads share the cached converter of one pair (checked under TSan).
TEST(CpConverterThreads, EightThreadsShareOneConverter) {
  const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80";
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0";
  std::vector<std::thread> threads;
  std::vector<int> good(8, 0);
  std::vector<ICpConverterRef> seen(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        ICpConverterRef c;
        if (!get_cp_converter("WINDOWS-1251", "UTF-8", c)) return;
        seen[static_cast<size_t>(t)] = c;
        if (convert_all(*c, cp1251) == utf8) ++good[static_cast<size_t>(t)];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(good[static_cast<size_t>(t)], 200);
    EXPECT_EQ(seen[static_cast<size_t>(t)], seen[0]);
  }
}

}  // namespace
}  // namespace qel
