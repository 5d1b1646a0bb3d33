#include "ffmpeg/protocol_base.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/rtl_exceptions.h"
#include "crypto/crypto_hashes_dictionnary.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "ffmpeg/ffmpeg_streams.h"
#include "ffmpeg_test_media.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// A folder of small files for the control-string cases.
const std::string& files_dir() {
  static const std::string dir = [] {
    const std::string d = test::scratch_dir() + "/protocols";
    fs::create_directories(d + "/search");
    std::ofstream(d + "/a.mkv") << "first";
    std::ofstream(d + "/odd \"name\" *<x>?|.mkv") << "odd";
    std::ofstream(d + "/search/only_in_search_folder.mkv") << "found";
    return d;
  }();
  return dir;
}

std::string read_all(TStream& s) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const int64_t got = s.Read(buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// Descriptions

TEST(ProtocolDescription, HeadersAreFoundAndStrippedIgnoringCaseAndBlanks) {
  const Tprotocol& file = *file_protocol();
  const struct {
    const char* control;
    bool has_header;
    const char* stripped;
  } cases[] = {
      {"file:///v/a.mkv", true, "/v/a.mkv"},
      {"  FILE:///v/a.mkv \t", true, "/v/a.mkv"},
      {"File://relative.mkv", true, "relative.mkv"},
      {"/v/a.mkv", false, "/v/a.mkv"},
      {"dvd:///v/VIDEO_TS", false, "dvd:///v/VIDEO_TS"},
      {"file:/", false, "file:/"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file.have_control_header(c.control), c.has_header) << c.control;
    EXPECT_EQ(file.strip_control_header(c.control), c.stripped) << c.control;
  }
  const Tprotocol no_header{"none", "", "", "", nullptr, nullptr};
  EXPECT_FALSE(no_header.have_control_header("file:///v/a.mkv"));
  EXPECT_EQ(no_header.strip_control_header(" x "), "x");
}

// ---------------------------------------------------------------------------
// The pool and the file protocol on real files

TEST(ProtocolPool, FileHeaderInCapitalsWithBlanksGivesAFileManager) {
  const std::string path = files_dir() + "/a.mkv";
  TProtocol_pool pool;
  Iprotocol_managerPtr manager;
  ASSERT_TRUE(pool.get_manager("  FILE://" + path + "  ", manager));
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->main_name(), path);
  EXPECT_EQ(manager->control(), "file://" + path);
  EXPECT_EQ(manager->display_name(), "a");
  EXPECT_EQ(manager->protocol_name(), "file");
  EXPECT_EQ(manager->input_format(), "");
  EXPECT_FALSE(manager->is_streamed());
  EXPECT_TRUE(manager->is_available());
  EXPECT_EQ(manager->last_error(), "");
  EXPECT_THROW(manager->data_size({data_stream}), EAbstractError);
  std::vector<std::string> files;
  EXPECT_EQ(manager->build_filelist(files, true), 1);
  EXPECT_EQ(files, std::vector<std::string>{path + ",5"});
}

TEST(ProtocolPool, BarePathsGoThroughTheFileFallback) {
  const std::string path = files_dir() + "/a.mkv";
  TProtocol_pool pool;
  Iprotocol_managerPtr manager;
  ASSERT_TRUE(pool.get_manager(path, manager));
  EXPECT_EQ(manager->main_name(), path);
  EXPECT_EQ(manager->control(), "file://" + path);
  EXPECT_TRUE(pool.is_available(path));

  for (const std::string& missing : {files_dir() + "/missing.mkv", "file://" + files_dir() + "/missing.mkv",
                                    std::string("   "), std::string()}) {
    EXPECT_FALSE(pool.get_manager(missing, manager)) << missing;
    EXPECT_FALSE(manager) << missing;
    EXPECT_FALSE(pool.is_available(missing)) << missing;
  }
}

TEST(ProtocolPool, ARelativeNameIsFoundThroughTheSearchFolders) {
  const std::string name = "only_in_search_folder.mkv";
  ASSERT_FALSE(fs::exists(name)) << "the test's current folder must not hold it";
  TProtocol_pool pool;
  Iprotocol_managerPtr manager;
  EXPECT_FALSE(pool.get_manager(name, manager)) << "no search folders";
  pool.set_search_pathes({files_dir(), files_dir() + "/search"});
  EXPECT_EQ(pool.search_pathes().size(), 2u);
  ASSERT_TRUE(pool.get_manager(name, manager));
  EXPECT_EQ(manager->main_name(), files_dir() + "/search/" + name);
}

TEST(ProtocolPool, NamesWithCharactersWindowsRefusesStayWhole) {
  const std::string odd = files_dir() + "/odd \"name\" *<x>?|.mkv";
  TProtocol_pool pool;
  Iprotocol_managerPtr manager;
  ASSERT_TRUE(pool.get_manager("file://" + odd, manager));
  EXPECT_EQ(manager->main_name(), odd);
  EXPECT_TRUE(manager->is_available());
  auto stream = manager->build_stream(data_stream, false);
  ASSERT_TRUE(stream);
  EXPECT_EQ(read_all(*stream), "odd");

  // A path that names no file is cut before the first such character.
  TProtocol_File cut(file_protocol(), "file://" + files_dir() + "/a.mkv|track=2");
  EXPECT_EQ(cut.main_name(), files_dir() + "/a.mkv");
  // A control that starts with one is refused.
  EXPECT_FALSE(TProtocol_File::Support(*file_protocol(), "file://|" + files_dir() + "/a.mkv"));
}

TEST(ProtocolPool, StreamsAreNewEachTimeAndIndependent) {
  TProtocol_pool pool;
  Iprotocol_managerPtr manager;
  ASSERT_TRUE(pool.get_manager(files_dir() + "/a.mkv", manager));
  EXPECT_EQ(manager->build_stream(header_stream, false), nullptr);
  auto probe = manager->build_stream(probe_stream, false);
  auto data = manager->build_stream(data_stream, true);
  ASSERT_TRUE(probe && data);
  EXPECT_NE(probe.get(), data.get());
  // Reading through one moves nothing in the other.
  char first[2] = {};
  ASSERT_EQ(probe->Read(first, 2), 2);
  EXPECT_EQ(std::string(first, 2), "fi");
  EXPECT_EQ(read_all(*data), "first");
  EXPECT_EQ(read_all(*probe), "rst");
  probe.reset();
  data->SetPosition(1);
  EXPECT_EQ(read_all(*data), "irst") << "freeing one leaves the other readable";
}

TEST(ProtocolPool, BuildOptionsLeavesOneManagerEntry) {
  TProtocol_pool pool;
  Iprotocol_managerPtr manager;
  ASSERT_TRUE(pool.get_manager(files_dir() + "/a.mkv", manager));
  TStringList options;
  options.Add("probesize=32");
  options.Add("manager=stale");
  ASSERT_TRUE(manager->build_options(options));
  ASSERT_TRUE(manager->build_options(options));
  int entries = 0;
  for (int i = 0; i < options.Count(); ++i) {
    if (options.Strings(i) != "manager") continue;
    ++entries;
    EXPECT_EQ(dynamic_cast<Iprotocol_manager*>(options.Objects(i)), manager.get());
  }
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(options.Count(), 2) << "the stale line went too; the other option stays";
  EXPECT_EQ(options.Strings(0), "probesize=32");
  EXPECT_EQ(options.Objects(1)->ClassName(), "TProtocol_File");
}

// ---------------------------------------------------------------------------
// Other protocols

// A disc protocol as the disc units make them: it takes "dvd://" controls and
// reads nothing until asked.
class TFakeDvdProtocol final : public Tprotocol_structure {
 public:
  static inline int support_calls = 0;
  static bool Support(const Tprotocol& p, std::string_view control) {
    ++support_calls;
    return p.have_control_header(control);
  }
  TFakeDvdProtocol(PProtocol p, std::string_view control) : Tprotocol_structure(p, control) {
    FDisplayName = "Title 1";
    FModelFileName = p->strip_control_header(control);
    Fmain_file = FModelFileName;
  }
  bool open_structure() override {
    Flast_error = "no disc in " + FModelFileName;
    return false;
  }
  bool IsIso() const override { return false; }
  bool get_iso_path(std::string& path) const override {
    path.clear();
    return false;
  }
  std::unique_ptr<TStream> build_stream(protocol_stream_type, bool) override { return nullptr; }
  bool build_options(TStringList&) override { return false; }
  int32_t build_filelist(std::vector<std::string>&, bool) override { return 0; }
  bool is_available() override { return open_structure(); }
};

int g_static_inits = 0;
bool count_static_init() {
  ++g_static_inits;
  return true;
}

const Tprotocol kFakeDvd{"dvd", "fake DVD title protocol", "DVD", "dvd://", count_static_init,
                         protocol_manager_class<TFakeDvdProtocol>()};

TEST(ProtocolPool, ADvdControlReachesOnlyTheDvdProtocol) {
  TProtocol_pool pool;
  g_static_inits = 0;
  EXPECT_TRUE(pool.register_protocol(&kFakeDvd));
  EXPECT_TRUE(pool.register_protocol(&kFakeDvd)) << "a second registration changes nothing";
  EXPECT_EQ(g_static_inits, 1);

  TFakeDvdProtocol::support_calls = 0;
  Iprotocol_managerPtr manager;
  ASSERT_TRUE(pool.get_manager("dvd://" + files_dir() + "/VIDEO_TS", manager));
  EXPECT_EQ(TFakeDvdProtocol::support_calls, 1);
  EXPECT_EQ(manager->protocol_name(), "dvd");
  EXPECT_EQ(manager->input_format(), "DVD");
  EXPECT_EQ(manager->control(), "dvd://" + files_dir() + "/VIDEO_TS");
  EXPECT_EQ(manager->display_name(), "Title 1");
  auto* structure = dynamic_cast<Tprotocol_structure*>(manager.get());
  ASSERT_TRUE(structure);
  EXPECT_EQ(structure->Cluster(), nullptr) << "nothing read before it is needed";
  EXPECT_FALSE(manager->is_available());
  EXPECT_EQ(manager->last_error(), "no disc in " + files_dir() + "/VIDEO_TS");

  // File controls never reach it.
  ASSERT_TRUE(pool.get_manager("file://" + files_dir() + "/a.mkv", manager));
  EXPECT_EQ(manager->protocol_name(), "file");
  EXPECT_EQ(TFakeDvdProtocol::support_calls, 1);
}

TEST(ProtocolPool, AFailingStaticInitIsReported) {
  static const Tprotocol failing{"x", "", "", "x://", [] { return false; }, nullptr};
  TProtocol_pool pool;
  EXPECT_FALSE(pool.register_protocol(&failing));
  Iprotocol_managerPtr manager;
  EXPECT_FALSE(pool.get_manager("x://anything", manager)) << "a protocol without manager class takes nothing";
}

TEST(ProtocolPool, TheProcessWidePoolStartsWithTheFileProtocol) {
  TProtocol_pool& pool = protocol_pool();
  EXPECT_EQ(&pool, &protocol_pool());
  Iprotocol_managerPtr manager;
  ASSERT_TRUE(pool.get_manager("file://" + files_dir() + "/a.mkv", manager));
  EXPECT_EQ(manager->protocol_name(), "file");
}

// ---------------------------------------------------------------------------
// A VOB set cut from one program stream

std::string sha256_hex(const std::string& bytes) {
  IHashPtr hash;
  EXPECT_TRUE(find_hash("sha256", hash));
  return hash->hash_AsHex(std::string_view(bytes));
}

TEST(ProtocolFileVobSet, StreamsThePartsAsOneProgramStream) {
  const std::string folder = test::vob_set_folder();
  const std::string part1 = folder + "/VTS_01_1.VOB";
  const std::string part2 = folder + "/VTS_01_2.VOB";
  Iprotocol_managerPtr manager;
  ASSERT_TRUE(protocol_pool().get_manager("file://" + part1, manager));
  std::vector<std::string> files;
  EXPECT_EQ(manager->build_filelist(files, false), 2);
  EXPECT_EQ(files, (std::vector<std::string>{part1, part2}));
  EXPECT_EQ(manager->display_name(), "VTS_01_1");

  auto stream = manager->build_stream(data_stream, true);
  ASSERT_TRUE(stream);
  EXPECT_EQ(sha256_hex(read_all(*stream)),
            test::sha256_of_output("cat " + test::shell_quote(part1) + " " + test::shell_quote(part2)));

  // FFmpeg reading the manager's stream finds what ffprobe finds in the whole file.
  int status = 0;
  const double expected = std::stod(test::run_tool(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 " + test::shell_quote(test::program_stream_file()),
      &status));
  ASSERT_EQ(status, 0);
  AVFormatContext* context = nullptr;
  ASSERT_GE(ffmpeg_open_input(context, manager->main_name(), nullptr, manager->build_stream(data_stream, false),
                              false, nullptr, nullptr, nullptr),
            0);
  ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
  EXPECT_NEAR(format_duration_seconds(context), expected, 1e-6);
  EXPECT_EQ(context->nb_streams, 2u);
  ffmpeg_close_input(context);
}

TEST(ProtocolFileVobSet, AGrownPartMakesTheSourceUnavailable) {
  const std::string copy = test::scratch_dir() + "/grown_vob";
  fs::create_directories(copy);
  for (const char* name : {"VTS_01_1.VOB", "VTS_01_2.VOB"})
    fs::copy_file(test::vob_set_folder() + "/" + name, copy + "/" + name, fs::copy_options::overwrite_existing);
  Iprotocol_managerPtr manager;
  ASSERT_TRUE(protocol_pool().get_manager(copy + "/VTS_01_1.VOB", manager));
  ASSERT_TRUE(manager->is_available());
  std::ofstream(copy + "/VTS_01_2.VOB", std::ios::app) << "more";
  // A stream still opens (sizes are not checked when reading), and opening it
  // does not make the grown size the recorded one.
  EXPECT_TRUE(manager->build_stream(probe_stream, false));
  EXPECT_FALSE(manager->is_available());
  EXPECT_EQ(manager->last_error(), copy + "/VTS_01_2.VOB");
}

}  // namespace
}  // namespace qel
