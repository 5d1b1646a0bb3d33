// The font catalogue over a small font folder (copies of fonts-dejavu-core and
// a two-face collection), with fc-scan, fc-query and an independent python
// reader of "font.cache" as judges.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "font_fixture.h"
#include "support/ffmpeg_tool_runner.h"
#include "text/Freetype_render.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::font_folder;
using test::quoted;
using test::run_tool;
using test::split_lines;

std::string fresh_folder(const std::string& name) {
  const std::string folder = test::fixture_dir() + "/" + name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::vector<uint8_t> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ft_version(const TFont_Cache& c) {
  return std::to_string(c.ftlib_version_major()) + "." + std::to_string(c.ftlib_version_minor()) + "." +
         std::to_string(c.ftlib_version_patch());
}

// A catalogue of the fixture folder, its cache file in a folder of its own.
struct Catalogue {
  explicit Catalogue(const std::string& name) : folder(fresh_folder(name)) {
    cache.set_cache_path(folder + "/Qel/font.cache");
  }
  std::string folder;
  TFont_Cache cache;
};

// Families of every face of a file as fc-scan names them: the last of the
// comma-separated names (the legacy family, name id 1), one line per face.
std::vector<std::string> fc_scan_families(const std::string& file) {
  std::vector<std::string> out;
  for (const auto& line : split_lines(run_tool("fc-scan --format '%{family}\\n' " + quoted(file)))) {
    const size_t comma = line.rfind(',');
    out.push_back(comma == std::string::npos ? line : line.substr(comma + 1));
  }
  return out;
}

// fc-query's charset of one face as ranges ("20-7e a0 ...").
std::vector<TGlyph_range> fc_query_charset(const std::string& file, int index) {
  std::vector<TGlyph_range> out;
  std::istringstream words(
      run_tool("fc-query -i " + std::to_string(index) + " --format '%{charset}' " + quoted(file)));
  std::string w;
  while (words >> w) {
    const size_t dash = w.find('-');
    const uint32_t first = static_cast<uint32_t>(std::stoul(w.substr(0, dash), nullptr, 16));
    const uint32_t last = dash == std::string::npos ? first : static_cast<uint32_t>(std::stoul(w.substr(dash + 1), nullptr, 16));
    out.push_back({first, last});
  }
  return out;
}

const TFontFile_MetaInfo* file_named(const TFont_Cache& c, const std::string& base) {
  for (const auto* f : c.files())
    if (fs::path(f->font_file()).filename() == base) return f;
  return nullptr;
}

TEST(FontCacheGlyphs, RangeCompareAndSearch) {
  TGlyph_map map;
  map.ranges = {{0x20, 0x7E}, {0xA0, 0xFF}, {0x391, 0x391}, {0x1F600, 0x1F64F}};
  const struct {
    uint32_t c;
    bool have;
  } cases[] = {{0x1F, false}, {0x20, true},  {0x7E, true},     {0x7F, false},    {0xA0, true},
               {0x390, false}, {0x391, true}, {0x392, false}, {0x1F64F, true}, {0x1F650, false}};
  for (const auto& c : cases) EXPECT_EQ(map.have_glyph(c.c), c.have) << std::hex << c.c;
  EXPECT_EQ((TGlyph_range{10, 20}.compare(9)), 1);
  EXPECT_EQ((TGlyph_range{10, 20}.compare(21)), -1);
  EXPECT_EQ((TGlyph_range{10, 20}.compare(15)), 0);
  EXPECT_FALSE(TGlyph_map{}.have_glyph(0));
  // Name ids and their texts; 15 has none.
  EXPECT_EQ(TFont_MetaInfo::name_of_id(1), "family");
  EXPECT_EQ(TFont_MetaInfo::name_of_id(22), "wws subfamily");
  EXPECT_EQ(TFont_MetaInfo::name_of_id(15), "id #15");
  EXPECT_EQ(TFont_MetaInfo::name_of_id(23), "id #23");
  TFont_MetaInfo english;
  english.lcid = 1033;
  EXPECT_EQ(english.lang_english_name(), "English");
}

TEST(FontCache, ParsesTheFolderLikeFontconfig) {
  Catalogue cat("fc_parse");
  ASSERT_TRUE(cat.cache.have_library());
  EXPECT_EQ(cat.cache.parse_folder(font_folder()), 7);
  EXPECT_EQ(cat.cache.parse_folder(font_folder()), 0);
  const auto files = cat.cache.files();
  ASSERT_EQ(files.size(), 7u);
  // Byte order of the paths: capitals first, "-" before ".".
  for (size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1]->font_file(), files[i]->font_file());
  const TFontFile_MetaInfo* pair = file_named(cat.cache, "pair.ttc");
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(pair->faces().size(), 2u);
  EXPECT_EQ(pair->faces()[1]->index, 1);
  ASSERT_NE(file_named(cat.cache, "DEJAVUSERIF-BOLD.TTF"), nullptr);  // capital extension
  ASSERT_NE(file_named(cat.cache, "DejaVuSansMono.ttf"), nullptr);    // in the sub-folder
  // Families: per file and face, the last name fc-scan gives.
  for (const auto* file : files) {
    SCOPED_TRACE(file->font_file());
    const auto expected = fc_scan_families(file->font_file());
    ASSERT_EQ(expected.size(), file->faces().size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const std::string* family = file->faces()[i]->family_value(1, 1033);
      ASSERT_NE(family, nullptr);
      EXPECT_EQ(*family, expected[i]);
    }
  }
  EXPECT_TRUE(file_named(cat.cache, "DejaVuSans-Bold.ttf")->faces()[0]->Bold());
  EXPECT_FALSE(file_named(cat.cache, "DejaVuSans-Bold.ttf")->faces()[0]->Italic());
  EXPECT_EQ(cat.cache.families(), (std::vector<std::string>{"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}));
}

// have_glyph agrees with fontconfig's charset over the whole Unicode range
// (fontconfig leaves out the C0 and C1 control characters).
TEST(FontCache, CoverageAgreesWithFcQuery) {
  Catalogue cat("fc_cover");
  cat.cache.parse_folder(font_folder());
  for (const auto& [base, index] : std::vector<std::pair<std::string, int>>{{"DejaVuSans.ttf", 0}, {"pair.ttc", 1}}) {
    SCOPED_TRACE(base);
    const TFontFile_MetaInfo* file = file_named(cat.cache, base);
    ASSERT_NE(file, nullptr);
    TGlyph_map fc;
    fc.ranges = fc_query_charset(file->font_file(), index);
    ASSERT_GT(fc.ranges.size(), 10u);
    const TGlyph_map& ours = file->faces()[static_cast<size_t>(index)]->glyph_map;
    int differences = 0;
    for (uint32_t c = 0; c <= 0x10FFFF && differences < 5; ++c) {
      if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
      if (ours.have_glyph(c) != fc.have_glyph(c)) {
        ADD_FAILURE() << std::hex << "U+" << c << " ours " << ours.have_glyph(c);
        ++differences;
      }
    }
  }
}

TEST(FontCache, FamilyListKeepsTheFirstFileAndFindsFallbacks) {
  Catalogue cat("fc_family");
  cat.cache.parse_folder(font_folder());
  cat.cache.set_default_family("DejaVu Serif");
  std::string path;
  int32_t index = -1;
  // The family's face is that of the file sorting first: DejaVu Serif from
  // DEJAVUSERIF-BOLD.TTF, DejaVu Sans from DejaVuSans-Bold.ttf.
  EXPECT_TRUE(cat.cache.find_family(path, index, "dejavu sans", 0, false, false));
  EXPECT_EQ(fs::path(path).filename(), "DejaVuSans-Bold.ttf");
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(cat.cache.find_family(path, index, "No Such Family", 0, false, false));
  EXPECT_EQ(fs::path(path).filename(), "DEJAVUSERIF-BOLD.TTF");
  ASSERT_NE(cat.cache.default_face(), nullptr);
  EXPECT_EQ(cat.cache.default_face()->owner->font_file(), path);

  // A code point no face covers: the family's face and false, while no
  // fallback has been found.
  EXPECT_EQ(cat.cache.alt_face(), nullptr);
  EXPECT_FALSE(cat.cache.find_family(path, index, "DejaVu Sans Mono", 0x10FFFD, false, false));
  EXPECT_EQ(fs::path(path).filename(), "DejaVuSansMono-Bold.ttf");  // sorts before sub/
  // A code point the mono face lacks but a sans face has: the first such face
  // in catalogue order becomes the fallback.
  const TFace_MetaInfo* mono = file_named(cat.cache, "DejaVuSansMono-Bold.ttf")->faces()[0].get();
  const TFace_MetaInfo* sans = file_named(cat.cache, "DejaVuSans.ttf")->faces()[0].get();
  uint32_t only_sans = 0;
  for (uint32_t c = 0x100; c < 0x30000 && !only_sans; ++c)
    if (sans->glyph_map.have_glyph(c) && !mono->glyph_map.have_glyph(c)) only_sans = c;
  ASSERT_NE(only_sans, 0u);
  EXPECT_TRUE(cat.cache.find_family(path, index, "DejaVu Sans Mono", only_sans, false, false));
  const TFace_MetaInfo* alt = cat.cache.alt_face();
  ASSERT_NE(alt, nullptr);
  EXPECT_TRUE(alt->glyph_map.have_glyph(only_sans));
  EXPECT_EQ(path, alt->owner->font_file());
  for (const auto* f : cat.cache.files()) {
    if (f == alt->owner) break;
    for (const auto& face : f->faces()) EXPECT_FALSE(face->glyph_map.have_glyph(only_sans)) << f->font_file();
  }
  EXPECT_EQ(cat.cache.find_face(only_sans), alt);
  // Once a fallback exists, an uncovered code point gives it, and true.
  EXPECT_TRUE(cat.cache.find_family(path, index, "DejaVu Sans Mono", 0x10FFFD, false, false));
  EXPECT_EQ(path, alt->owner->font_file());
}

TEST(FontCacheFile, WrittenAsLaidOutAndReadBackWithoutParsing) {
  Catalogue first("fc_file1");
  first.cache.parse_folder(font_folder());
  ASSERT_TRUE(first.cache.write_cache());
  const std::string cache_file = first.folder + "/Qel/font.cache";
  int status = -1;
  const std::string listing = test::run_shell("python3 " + quoted(std::string(QEL_TEXT_TEST_DIR) + "/read_font_cache.py") +
                                                  " " + quoted(cache_file) + " " + ft_version(first.cache) + " 2>&1",
                                              &status);
  ASSERT_EQ(status, 0) << listing;
  std::vector<std::string> expected;
  for (const auto* file : first.cache.files())
    for (const auto& face : file->faces()) expected.push_back(file->font_file() + "\t" + std::to_string(face->index) + "\t" + *face->family_value(1, 1033));
  EXPECT_EQ(split_lines(listing), expected);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(first.folder + "/Qel"), fs::directory_iterator()), 1);

  // A second start reads the cache and parses no file.
  TFont_Cache second;
  second.set_cache_path(cache_file);
  ASSERT_TRUE(second.read_cache());
  EXPECT_EQ(second.parse_folder(font_folder()), 0);
  const auto a = first.cache.files(), b = second.files();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]->font_file(), b[i]->font_file());
    ASSERT_EQ(a[i]->faces().size(), b[i]->faces().size());
    for (size_t j = 0; j < a[i]->faces().size(); ++j) {
      const auto& fa = *a[i]->faces()[j];
      const auto& fb = *b[i]->faces()[j];
      EXPECT_EQ(fa.style_flags, fb.style_flags);
      EXPECT_EQ(fa.glyph_map.ranges, fb.glyph_map.ranges);
      EXPECT_EQ(fa.glyph_map.Fnum_Glyphs, fb.glyph_map.Fnum_Glyphs);
      ASSERT_EQ(fa.names.size(), fb.names.size());
      for (size_t k = 0; k < fa.names.size(); ++k) EXPECT_EQ(fa.names[k]->value, fb.names[k]->value);
    }
  }
  EXPECT_EQ(second.families(), first.cache.families());
  // Writing it again gives the same bytes.
  std::vector<uint8_t> again, original = bytes_of(cache_file);
  ASSERT_TRUE(second.write_stream(again));
  EXPECT_EQ(again, original);
}

TEST(FontCacheFile, EntriesOfDeletedFilesAreDropped) {
  Catalogue cat("fc_deleted");
  const std::string copy = cat.folder + "/fonts/Gone.ttf";
  fs::create_directories(cat.folder + "/fonts");
  fs::copy_file(font_folder() + "/DejaVuSans.ttf", copy);
  ASSERT_TRUE(cat.cache.parse_font_file(copy));
  ASSERT_TRUE(cat.cache.parse_font_file(font_folder() + "/DejaVuSerif.ttf"));
  ASSERT_TRUE(cat.cache.write_cache());
  fs::remove(copy);
  TFont_Cache next;
  next.set_cache_path(cat.folder + "/Qel/font.cache");
  ASSERT_TRUE(next.read_cache());
  ASSERT_EQ(next.files().size(), 1u);
  EXPECT_EQ(next.files()[0]->font_file(), font_folder() + "/DejaVuSerif.ttf");
}

// The body of a cache file, and the file made again from a changed body.
std::vector<uint8_t> body_of(const std::vector<uint8_t>& file) {
  uLongf size = file[32] | file[33] << 8 | file[34] << 16 | static_cast<uLongf>(file[35]) << 24;
  std::vector<uint8_t> body(size);
  EXPECT_EQ(uncompress(body.data(), &size, file.data() + 36, file.size() - 36), Z_OK);
  return body;
}
std::vector<uint8_t> with_body(std::vector<uint8_t> file, const std::vector<uint8_t>& body, uint32_t stated) {
  uLongf packed_size = compressBound(body.size());
  std::vector<uint8_t> packed(packed_size);
  compress2(packed.data(), &packed_size, body.data(), body.size(), Z_DEFAULT_COMPRESSION);
  file.resize(36);
  for (int i = 0; i < 4; ++i) file[32 + i] = static_cast<uint8_t>(stated >> (8 * i));
  file.insert(file.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
  return file;
}
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(FontCacheFile, DamagedFilesAreRefused) {
  Catalogue cat("fc_damaged");
  ASSERT_TRUE(cat.cache.parse_font_file(font_folder() + "/DejaVuSans.ttf"));
  ASSERT_TRUE(cat.cache.parse_font_file(font_folder() + "/DejaVuSerif.ttf"));
  std::vector<uint8_t> good;
  ASSERT_TRUE(cat.cache.write_stream(good));
  const std::vector<uint8_t> body = body_of(good);
  const uint32_t size = static_cast<uint32_t>(body.size());
  // Offset of the second file record: count, tag, name text, face count ...
  // found by writing a catalogue of the first file alone.
  TFont_Cache one;
  ASSERT_TRUE(one.parse_font_file(font_folder() + "/DejaVuSans.ttf"));
  std::vector<uint8_t> one_file;
  ASSERT_TRUE(one.write_stream(one_file));
  const size_t second_record = body_of(one_file).size();

  auto changed = [&](auto change) {
    std::vector<uint8_t> b = body;
    change(b);
    return with_body(good, b, static_cast<uint32_t>(b.size()));
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t files_kept;
  } cases[] = {
      {"magic", [&] { auto f = good; f[1] = 'q'; return f; }(), 0},
      {"format version", [&] { auto f = good; put32(f, 16, 79); return f; }(), 0},
      {"FreeType version", [&] { auto f = good; put32(f, 28, static_cast<uint32_t>(cat.cache.ftlib_version_patch() + 1)); return f; }(), 0},
      {"short head", std::vector<uint8_t>(good.begin(), good.begin() + 30), 0},
      {"truncated body", std::vector<uint8_t>(good.begin(), good.end() - 10), 0},
      {"body size claims more", with_body(good, body, size + 1), 0},
      {"body size claims less", with_body(good, body, size - 1), 0},
      {"body over 256 MiB", with_body(good, body, kFontCacheMaxBody + 1), 0},
      {"file count beyond the bytes", changed([](auto& b) { put32(b, 0, 0xFFFFFFFF); }), 0},
      {"name length beyond the bytes", changed([](auto& b) { put32(b, 8, 0x7FFFFFFF); }), 0},
      {"face tag", changed([&](auto& b) {
         const size_t name_units = b[8] | b[9] << 8;
         put32(b, 12 + 2 * name_units + 4, 47);
       }), 0},
      {"range count beyond the bytes", changed([&](auto& b) {
         const size_t name_units = b[8] | b[9] << 8;
         put32(b, 12 + 2 * name_units + 4 + 12 + 16, 0x20000000);
       }), 0},
      {"second file's tag (the first stays)", changed([&](auto& b) { put32(b, second_record, 65); }), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFont_Cache reader;
    EXPECT_FALSE(reader.read_stream(c.bytes));
    EXPECT_EQ(reader.files().size(), c.files_kept);
  }
  TFont_Cache reader;
  EXPECT_TRUE(reader.read_stream(good));
  EXPECT_EQ(reader.files().size(), 2u);

  // A damaged cache file is deleted by read_cache.
  const std::string path = cat.folder + "/Qel/font.cache";
  fs::create_directories(cat.folder + "/Qel");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(cases[1].bytes.data()),
                                              static_cast<std::streamsize>(cases[1].bytes.size()));
  TFont_Cache from_file;
  from_file.set_cache_path(path);
  EXPECT_FALSE(from_file.read_cache());
  EXPECT_FALSE(fs::exists(path));
}

TEST(FontCacheMemory, FontsFromMemoryAreWrittenUnderTheirDigest) {
  Catalogue cat("fc_memory");
  ASSERT_TRUE(cat.cache.write_cache());  // an empty cache file
  const std::string cache_file = cat.folder + "/Qel/font.cache";
  const std::vector<uint8_t> cache_bytes = bytes_of(cache_file);
  const std::vector<uint8_t> sans = bytes_of(font_folder() + "/DejaVuSans.ttf");
  // A name with folder parts that is also the cache file's name.
  ASSERT_TRUE(cat.cache.parse_font_data("attachments/x\\font.cache", sans.data(), sans.size()));
  EXPECT_FALSE(cat.cache.parse_font_data("attachments/x\\font.cache", sans.data(), sans.size()));
  EXPECT_FALSE(cat.cache.parse_font_data("garbage.ttf", cache_bytes.data(), cache_bytes.size()));
  EXPECT_EQ(cat.cache.datafont_count(), 1);
  std::string path;
  int32_t index = -1;
  ASSERT_TRUE(cat.cache.find_family(path, index, "DejaVu Sans", 'A', false, false));
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(cat.folder + "/Qel"));
  EXPECT_NE(fs::path(path).filename(), "font.cache");
  EXPECT_EQ(bytes_of(cache_file), cache_bytes);  // the cache file is untouched
  EXPECT_EQ(bytes_of(path), sans);
  const std::string digest = split_lines(run_tool("sha256sum " + quoted(font_folder() + "/DejaVuSans.ttf")))[0].substr(0, 64);
  EXPECT_EQ(fs::path(path).filename().string().substr(0, 64), digest);
  // A second choice finds the file of the right size and leaves it alone.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string again;
  ASSERT_TRUE(cat.cache.find_family(again, index, "DejaVu Sans", 0, false, false));
  EXPECT_EQ(again, path);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Another catalogue with a different font under the same name gets a file of its own.
  TFont_Cache other;
  other.set_cache_path(cache_file);
  const std::vector<uint8_t> serif = bytes_of(font_folder() + "/DejaVuSerif.ttf");
  ASSERT_TRUE(other.parse_font_data("attachments/x\\font.cache", serif.data(), serif.size()));
  std::string other_path;
  ASSERT_TRUE(other.find_family(other_path, index, "DejaVu Serif", 0, false, false));
  EXPECT_NE(other_path, path);
  EXPECT_EQ(bytes_of(other_path), serif);
  EXPECT_EQ(bytes_of(path), sans);
  // Written into the cache file, a font from memory is dropped on reading.
  ASSERT_TRUE(other.write_cache());
  TFont_Cache reread;
  reread.set_cache_path(cache_file);
  EXPECT_TRUE(reread.read_cache());
  EXPECT_TRUE(reread.files().empty());
}

// Readers look faces up while fonts are added (checked under TSan).
TEST(FontCacheThreads, LookupsWhileFontsAreAdded) {
  Catalogue cat("fc_threads");
  ASSERT_TRUE(cat.cache.parse_font_file(font_folder() + "/DejaVuSans.ttf"));
  const std::vector<uint8_t> serif = bytes_of(font_folder() + "/DejaVuSerif.ttf");
  std::atomic<bool> stop{false};
  std::atomic<int> lookups{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        std::string path;
        int32_t index = 0;
        cat.cache.find_family(path, index, "DejaVu Serif", 0x416, false, false);
        cat.cache.find_face(0x2200);
        cat.cache.families();
        int32_t at = 0;
        cat.cache.find_FontFile(path, at);
        ++lookups;
      }
    });
  EXPECT_EQ(cat.cache.parse_folder(font_folder()), 6);
  for (int i = 0; i < 4; ++i)
    cat.cache.parse_font_data("serif-" + std::to_string(i) + ".ttf", serif.data(), serif.size());
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(cat.cache.write_stream(bytes));
  while (lookups < 8) std::this_thread::yield();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(cat.cache.files().size(), 11u);
  EXPECT_EQ(cat.cache.families(), (std::vector<std::string>{"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}));
}

// The process-wide catalogue reads fontconfig's font folders and keeps its
// cache below $XDG_CACHE_HOME.
TEST(FontCacheGlobal, FontconfigFoldersAndCacheFile) {
  const std::string home = fresh_folder("fc_global_cache");
  setenv("XDG_CACHE_HOME", home.c_str(), 1);
  const auto folders = fontconfig_font_folders();
  EXPECT_NE(std::find(folders.begin(), folders.end(), "/usr/share/fonts"), folders.end());
  TFont_Cache& global = font_cache();
  EXPECT_EQ(&global, &font_cache());
  EXPECT_EQ(global.cache_path(), home + "/Qel/font.cache");
  EXPECT_TRUE(fs::exists(home + "/Qel/font.cache"));
  const auto families = global.families();
  EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Sans"), families.end());
  unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace qel
