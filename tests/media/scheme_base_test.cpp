#include "media/scheme_base.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bd/ds_vsc_playlists.h"
#include "ffmpeg/protocol_base.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

using test::fixture_dir;
using test::run_shell;

const std::string kDiscTail =
    "<DSCR_DSTR_MODE>ANALYSE</DSCR_DSTR_MODE><DISPLAY_NAME>Main</DISPLAY_NAME><PLAYLIST_INDEX>3</PLAYLIST_INDEX>"
    "<STR_OVR>HDCS_YES</STR_OVR><KIND_LIST>v2pkMainFeature,v2pkDefault,<KIND_LIST><HASH>FP</HASH>";

std::string disc_title(std::string_view scheme, std::string_view path, std::string_view mode = "ANALYSE",
                       std::string_view name = "Main", int index = 3, std::string_view override = "HDCS_YES",
                       EV2PlaylistKindSet kinds = {EV2PlaylistKind::v2pkMainFeature, EV2PlaylistKind::v2pkDefault},
                       std::string_view fingerprint = "FP") {
  return SchemeBuildUri(scheme == "dvd://" ? ELoadedFilesKind::lfkDvd : ELoadedFilesKind::lfkHdStructure, mode,
                        path, name, index, kinds, override, fingerprint);
}

TEST(SchemeBuild, KindsAndParts) {
  struct Case {
    std::string built, expected;
  };
  const EV2PlaylistKindSet main_default{EV2PlaylistKind::v2pkMainFeature, EV2PlaylistKind::v2pkDefault};
  const Case cases[] = {
      {SchemeBuildUri(ELoadedFilesKind::lfkFiles, "X", "/m/a.mkv", "", 7, main_default, "HDCS_NO", "H"),
       "file:///m/a.mkv"},
      {SchemeBuildUri(ELoadedFilesKind::lfkFiles, "", "/m/a.mkv", "Film", 0, {}, "", ""),
       "file:///m/a.mkv<DISPLAY_NAME>Film</DISPLAY_NAME>"},
      {disc_title("bluray://", "/discs/one"), "bluray:///discs/one" + kDiscTail},
      {disc_title("dvd://", "/discs/d"), "dvd:///discs/d" + kDiscTail},
      // an empty override is written HDCS_YES; an empty kind set gives the marker twice
      {disc_title("bluray://", "/b", "FILTER", "", -1, "", {}, ""),
       "bluray:///b<DSCR_DSTR_MODE>FILTER</DSCR_DSTR_MODE><DISPLAY_NAME></DISPLAY_NAME>"
       "<PLAYLIST_INDEX>-1</PLAYLIST_INDEX><STR_OVR>HDCS_YES</STR_OVR><KIND_LIST><KIND_LIST><HASH></HASH>"},
      {disc_title("bluray://", "/b", "UNKNOWN", "n", 0, "HDCS_CHILDS", {EV2PlaylistKind::v2pkUK, EV2PlaylistKind::v2pkError}, ""),
       "bluray:///b<DSCR_DSTR_MODE>UNKNOWN</DSCR_DSTR_MODE><DISPLAY_NAME>n</DISPLAY_NAME>"
       "<PLAYLIST_INDEX>0</PLAYLIST_INDEX><STR_OVR>HDCS_CHILDS</STR_OVR><KIND_LIST>v2pkUK,v2pkError,<KIND_LIST>"
       "<HASH></HASH>"},
      {SchemeBuildPlaylistUri("/d/BDMV/index.bdmv", 5),
       "bluray:///d/BDMV/index.bdmv<DSCR_DSTR_MODE>UNKNOWN</DSCR_DSTR_MODE><DISPLAY_NAME>None</DISPLAY_NAME>"
       "<PLAYLIST_INDEX>5</PLAYLIST_INDEX><STR_OVR>HDCS_YES</STR_OVR><KIND_LIST>v2pkDefault,<KIND_LIST><HASH></HASH>"},
      // other kinds and values holding "<" are not representable
      {SchemeBuildUri(ELoadedFilesKind::lfkNothing, "", "/a", "", 0, {}, "", ""), ""},
      {SchemeBuildUri(ELoadedFilesKind::lfkProject, "", "/a", "", 0, {}, "", ""), ""},
      {SchemeBuildUri(ELoadedFilesKind::lfkDvdError, "", "/a", "", 0, {}, "", ""), ""},
      {disc_title("bluray://", "/dis<c"), ""},
      {disc_title("bluray://", "/d", "ANALYSE", "a<b"), ""},
      {disc_title("dvd://", "/d", "ANALYSE", "n", 1, "HDCS_<"), ""},
      {disc_title("dvd://", "/d", "ANALYSE", "n", 1, "HDCS_NO", {}, "x<y"), ""},
      {SchemeBuildUri(ELoadedFilesKind::lfkFiles, "", "/m/a.mkv", "a<b", 0, {}, "", ""), ""},
      {SchemeBuildUri(ELoadedFilesKind::lfkFiles, "", "/m/a<1>.mkv", "Film", 0, {}, "", ""), ""},
      {SchemeBuildUri(ELoadedFilesKind::lfkFiles, "", "/m/a<1>.mkv", "", 0, {}, "", ""), "file:///m/a<1>.mkv"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].built, cases[i].expected) << "case " << i;

  std::string uri = "keep";
  EXPECT_TRUE(SchemeBuildDiscUri(uri, ELoadedFilesKind::lfkDvd, "/d", "<DSCR_DSTR_MODE>FILTER</DSCR_DSTR_MODE>", "FP"));
  EXPECT_EQ(uri, "dvd:///d<DSCR_DSTR_MODE>FILTER</DSCR_DSTR_MODE><HASH>FP</HASH>");
  EXPECT_FALSE(SchemeBuildDiscUri(uri, ELoadedFilesKind::lfkFiles, "/d", "", "FP"));
  EXPECT_EQ(uri, "");
  EXPECT_FALSE(SchemeBuildDiscUri(uri, ELoadedFilesKind::lfkDvd, "/d<", "", "FP"));
}

TEST(SchemeRead, PartsByMarkers) {
  const std::string title = "bluray:///discs/one" + kDiscTail;
  const std::string root = "bluray:///discs/one<DSCR_DSTR_MODE>ANALYSE</DSCR_DSTR_MODE><HASH>FP</HASH>";
  struct Case {
    std::string uri;
    ELoadedFilesKind kind;
    bool tagged_root;
    std::string hash, disc_path, name_short, name_long;
  };
  const Case cases[] = {
      {title, ELoadedFilesKind::lfkHdStructure, false, "FP", "/discs/one", "Main", "Main"},
      // without a display-name part: the text after the last "/" (here of "</HASH>")
      {root, ELoadedFilesKind::lfkHdStructure, true, "FP", "/discs/one", "HASH>", "HASH>"},
      {"dvd:///d/VIDEO_TS" + kDiscTail, ELoadedFilesKind::lfkDvd, false, "FP", "/d/VIDEO_TS", "Main", "Main"},
      {"dvd:///d/VIDEO_TS", ELoadedFilesKind::lfkDvd, false, "", "", "VIDEO_TS", "VIDEO_TS"},
      {"file:///m/movie.mkv", ELoadedFilesKind::lfkFiles, false, "", "", "movie", "movie.mkv"},
      {"/m/movie.mkv<HASH>x</HASH>", ELoadedFilesKind::lfkFiles, false, "", "", "HASH>", "HASH>"},
      {"FILE:///m/movie.mkv", ELoadedFilesKind::lfkFiles, false, "", "", "movie", "movie.mkv"},
      // scheme words keep their case: this is a file source without disc path
      {"BLURAY:///b" + kDiscTail, ELoadedFilesKind::lfkFiles, false, "", "", "Main", "Main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(SchemeGetKind(c.uri), c.kind);
    EXPECT_EQ(SchemeIsTaggedBlurayUri(c.uri), c.tagged_root);
    EXPECT_EQ(SchemeGetHash(c.uri), c.hash);
    EXPECT_EQ(SchemeGetDiscPath(c.uri), c.disc_path);
    EXPECT_EQ(SchemeGetDisplayName(c.uri, true), c.name_short);
    EXPECT_EQ(SchemeGetDisplayName(c.uri, false), c.name_long);
  }
}

TEST(SchemeEdit, OverrideAndStrip) {
  std::string uri = "bluray:///discs/one" + kDiscTail;
  EXPECT_TRUE(SchemeSetStreamOverride("HDCS_NO", uri));
  EXPECT_EQ(uri.substr(uri.size() - 33), "</HASH><STR_OVR>HDCS_NO</STR_OVR>");
  EXPECT_EQ(SchemeCompare(uri, "bluray:///discs/one" + kDiscTail), kSchemeSameButOverride);
  SchemeSetStreamOverrideState(EHDCheckState::hdcsUnknown, uri);
  EXPECT_EQ(uri.find("HDCS_NO"), std::string::npos);
  EXPECT_NE(uri.find("</HASH><STR_OVR>HDCS_UNKNOWN</STR_OVR>"), std::string::npos);
  EXPECT_FALSE(SchemeSetStreamOverride("a<b", uri));
  EXPECT_TRUE(SchemeStripPart(5, uri));
  EXPECT_EQ(uri.find("STR_OVR"), std::string::npos);

  struct Case {
    uint8_t part;
    std::string in, out;
    bool result;
  };
  const Case cases[] = {
      {0, "dvd:///d" + kDiscTail, "/d" + kDiscTail, true},
      {0, "bluray:///b<HASH></HASH>", "/b<HASH></HASH>", true},
      {0, "file:///m/a.mkv", "/m/a.mkv", true},
      {0, "/m/file://a.mkv", "://a.mkv", true},  // "file://" anywhere: the first 7 characters go
      {0, "/m/a.mkv", "/m/a.mkv", true},
      {5, "/m/a.mkv<STR_OVR>x", "/m/a.mkv<STR_OVR>x", true},
      {3, "dvd:///d" + kDiscTail, "dvd:///d" + kDiscTail, false},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(SchemeStripPart(c.part, text), c.result) << c.in;
    EXPECT_EQ(text, c.out);
  }
}

TEST(SchemeCompare, Table) {
  const std::string base = disc_title("bluray://", "/discs/one");
  struct Case {
    std::string a, b;
    int expected;
  };
  const Case cases[] = {
      {base, disc_title("bluray://", "/mnt/other"), kSchemeSame},
      {base, disc_title("bluray://", "/discs/one", "ANALYSE", "Main", 3, "HDCS_YES", {EV2PlaylistKind::v2pkMainFeature, EV2PlaylistKind::v2pkDefault}, "OTHER"), kSchemeSame},
      {base, disc_title("bluray://", "/discs/one", "analyse", "MAIN"), kSchemeSame},
      {base, disc_title("bluray://", "/discs/one", "ANALYSE", "Main", 3, "HDCS_NO"), kSchemeSameButOverride},
      {base, disc_title("bluray://", "/discs/one", "FILTER"), kSchemeDifferent},
      {base, disc_title("bluray://", "/discs/one", "ANALYSE", "Other"), kSchemeDifferent},
      {base, disc_title("bluray://", "/discs/one", "ANALYSE", "Main", 4), kSchemeDifferent},
      {base, disc_title("bluray://", "/discs/one", "ANALYSE", "Main", 3, "HDCS_YES", {}), kSchemeDifferent},
      {base, disc_title("dvd://", "/discs/one"), kSchemeDifferent},
      {"file:///m/a.mkv", "file:///m/a.mkv", kSchemeSame},
      {"file:///m/a.mkv", "file:///m/A.mkv", kSchemeDifferent},  // Linux names differ by case
      {"file:///m/a.mkv", "/m/a.mkv", kSchemeDifferent},
      {"file:///m/a.mkv", base, kSchemeDifferent},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(SchemeCompare(cases[i].a, cases[i].b), cases[i].expected) << "case " << i;
}

void write_file(const std::string& path, size_t size, char fill) {
  std::ofstream out(path, std::ios::binary);
  std::string data(size, fill);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(fill + i * 7 % 251);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

TEST(SchemeResolve, FilesFoldersAndSearchPaths) {
  const std::string dir = fixture_dir() + "/resolve";
  run_shell("mkdir -p " + test::quoted(dir + "/sub"));
  write_file(dir + "/movie.mkv", 10, 'a');
  write_file(dir + "/odd<1>.mkv", 10, 'a');
  write_file(dir + "/sub/found.mkv", 10, 'a');

  struct Case {
    std::string uri;
    bool ok;
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {"file://" + dir + "/movie.mkv", true, dir + "/movie.mkv", true},
      {"file://" + dir + "/movie.mkv<DISPLAY_NAME>M</DISPLAY_NAME>", true, dir + "/movie.mkv", true},
      {dir + "/movie.mkv", true, dir + "/movie.mkv", true},
      {"file://" + dir + "/odd<1>.mkv", true, dir + "/odd<1>.mkv", true},
      {"file://" + dir, true, dir, false},  // a folder resolves but is no file source
      {"file://" + dir + "/missing.mkv", false, "", false},
      {"FILE://" + dir + "/movie.mkv", false, "", false},  // the whole text is the path
      {"found.mkv", true, dir + "/sub/found.mkv", true},   // through the search folders
      {"dvd://" + dir + "/movie.mkv" + kDiscTail, true, dir + "/movie.mkv", true},
      {"dvd://" + dir + kDiscTail, true, dir, false},  // disc path: a folder does not count
      {"", false, "", false},
  };
  const auto saved = protocol_pool().search_pathes();
  protocol_pool().set_search_pathes({dir + "/sub"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    std::string path;
    EXPECT_EQ(SchemeResolveFilePath(c.uri, path), c.ok);
    EXPECT_EQ(SchemeGetFilePath(c.uri), c.path);
    EXPECT_EQ(SchemeSourceExists(c.uri), c.exists);
  }
  protocol_pool().set_search_pathes(saved);
}

TEST(SchemeHook, BlurayPlaylistsNameThemselves) {
  media_install_scheme_builder();
  TBdSchemeBuilder builder = set_bd_scheme_builder({});
  ASSERT_TRUE(builder);
  EXPECT_EQ(builder("UNKNOWN", "/d/BDMV/index.bdmv", "None", 5), SchemeBuildPlaylistUri("/d/BDMV/index.bdmv", 5));
  set_bd_scheme_builder(builder);
}

// --- fingerprints, judged by a python recomputation -------------------------------

// The same rules written again in python: files in name order before the
// sub-folders (not starting with "."), depth first; hashlib over the file
// whole up to 1 MiB, else over three 32 KiB blocks at 0, size/2, size-32 KiB.
std::string python_fingerprint(const std::string& path, const char* mode = "fp") {
  static const char* kScript = R"PY(
import hashlib, os, sys
def digest(p):
    n = os.path.getsize(p); h = hashlib.sha256()
    with open(p, 'rb') as f:
        if n <= 1048576: h.update(f.read())
        else:
            for o in (0, n // 2, n - 32768):
                f.seek(o); h.update(f.read(32768))
    return h.hexdigest()
p = sys.argv[2]
if sys.argv[1] == 'digest':
    print(digest(p))
    sys.exit()
if p.lower().endswith('.iso'):
    print('0001_%016X_V2.10_%s' % (os.path.getsize(p), digest(p)))
    sys.exit()
if not os.path.isdir(p): p = os.path.dirname(p)
state = {'count': 0, 'total': 0, 'largest': 0, 'file': None}
def walk(d):
    entries = sorted(os.listdir(d))
    for e in entries:
        full = os.path.join(d, e)
        if not os.path.isdir(full):
            n = os.path.getsize(full)
            state['count'] += 1; state['total'] += n
            if n > state['largest']: state['largest'] = n; state['file'] = full
    for e in entries:
        full = os.path.join(d, e)
        if os.path.isdir(full) and not e.startswith('.'): walk(full)
walk(p)
print('%08X_%016X_V2.10_%s' % (state['count'], state['total'], digest(state['file'])))
)PY";
  const std::string script = fixture_dir() + "/fingerprint.py";
  std::ofstream(script) << kScript;
  std::string out = run_shell("python3 " + test::quoted(script) + " " + mode + " " + test::quoted(path));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class SchemeFingerprint : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fixture_dir() + "/fingerprint";
    run_shell("rm -rf " + test::quoted(root_) + " && mkdir -p " + test::quoted(root_));
    const std::string two = root_ + "/two";
    run_shell("mkdir -p " + test::quoted(two) + " " + test::quoted(root_ + "/empty") + " " + test::quoted(root_ + "/zeros"));
    write_file(two + "/b.bin", 10, 'b');
    write_file(two + "/a.bin", 20, 'a');
    write_file(root_ + "/zeros/z", 0, 0);
    // exactly 1 MiB (digested whole) and one byte more (three blocks)
    const std::string big = root_ + "/big";
    run_shell("mkdir -p " + test::quoted(big + "/.hidden") + " " + test::quoted(big + "/sub"));
    write_file(big + "/whole.bin", 1048576, 'w');
    write_file(big + "/sub/sampled.bin", 1048577, 's');
    write_file(big + "/.hidden/skipped.bin", 2000000, 'h');
    // tied VOB parts: the earliest in name order wins, whatever the directory order
    const std::string vobs = root_ + "/VIDEO_TS";
    run_shell("mkdir -p " + test::quoted(vobs));
    for (const char* name : {"VTS_01_3.VOB", "VTS_01_1.VOB", "VTS_01_2.VOB"})
      run_shell("truncate -s 1073709056 " + test::quoted(vobs + "/" + name) + " && printf '" + name + "' | dd of=" +
                test::quoted(vobs + "/" + name) + " conv=notrunc status=none");
    write_file(vobs + "/VIDEO_TS.IFO", 12288, 'i');
  }
  static std::string root_;
};
std::string SchemeFingerprint::root_;

TEST_F(SchemeFingerprint, FoldersEqualPython) {
  const std::string two = SourceFingerprint(root_ + "/two");
  EXPECT_EQ(two.substr(0, 32), "00000002_000000000000001E_V2.10_");
  EXPECT_EQ(two, python_fingerprint(root_ + "/two"));
  EXPECT_EQ(SourceFingerprint(root_ + "/two/b.bin"), two);  // a file stands for its folder
  for (const char* sub : {"/big", "/big/sub", "/VIDEO_TS"}) {
    SCOPED_TRACE(sub);
    const std::string mine = SourceFingerprint(root_ + sub);
    EXPECT_FALSE(mine.empty());
    EXPECT_EQ(mine, python_fingerprint(root_ + sub));
  }
  // the tie: the first part in name order is digested
  const std::string vob = SourceFingerprint(root_ + "/VIDEO_TS");
  EXPECT_EQ(vob.substr(vob.size() - 64), python_fingerprint(root_ + "/VIDEO_TS/VTS_01_1.VOB", "digest"));
}

TEST_F(SchemeFingerprint, MissingAndEmptyGiveNothing) {
  for (const std::string& path : {root_ + "/empty", root_ + "/zeros", root_ + "/missing", root_ + "/missing.iso",
                                 root_ + "/two/missing.ISO", std::string()})
    EXPECT_EQ(SourceFingerprint(path), "") << path;
}

TEST_F(SchemeFingerprint, DiscImageEqualsPython) {
  if (!test::have_tool("xorriso")) GTEST_SKIP() << "xorriso missing";
  const std::string image = root_ + "/disc.ISO";
  int status = 0;
  run_shell("xorriso -outdev " + test::quoted(image) + " -map " + test::quoted(root_ + "/big") + " / -commit >/dev/null 2>&1",
            &status);
  ASSERT_EQ(status, 0);
  const std::string mine = SourceFingerprint(image);
  EXPECT_EQ(mine.substr(0, 5), "0001_");
  EXPECT_EQ(mine, python_fingerprint(image));

  std::string uri;
  ASSERT_TRUE(SchemeBuildDiscUri(uri, ELoadedFilesKind::lfkDvd, image, "", ""));
  EXPECT_EQ(SchemeGetHash(uri), mine);
}

}  // namespace
}  // namespace qel
