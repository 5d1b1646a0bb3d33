#include "core/U_ExtensionFilter.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using K = TExtensionType;
using O = TFilterOption;

const TExtensionFilter& shared() { return get_extension_filter(); }

TEST(ExtensionFilterShared, EveryExtensionHasTheListedGroupAndKinds) {
  const TExtensionTypes V{K::etVideo}, A{K::etAudio}, VA{K::etVideo, K::etAudio}, VB{K::etVideo, K::etBluray},
      VD{K::etVideo, K::etdvd}, I{K::etIso}, S{K::etSubtitle}, T{K::etText}, P{K::etPlaylist}, IM{K::etImage},
      CH{K::etChapter};
  struct Row {
    const char* group;
    TExtensionTypes kinds;
    const char* exts;  // blank-separated
  };
  // Entries whose kinds differ from their group's are listed as their own rows.
  const Row rows[] = {
      {"Blu-ray/AVCHD", VB, "bdmv BDM"},
      {"High definition video", VB, "m2ts mts"},
      {"High definition video", V, "m2t evo hevc"},
      {"ISO image files", I, "iso img"},
      {"AVI (Audio Video Interleave)", V, "avi"},
      {"DVD Video", VD, "ifo bup"},
      {"MPEG (Motion Picture Expert Group)", VD, "vob"},
      {"MPEG (Motion Picture Expert Group)", V, "vro ps ts mod tod mpeg mpg m4v mp7 dat m2p m2v ts4 trp"},
      {"Matroska", V, "mkv WebM"},
      {"Matroska", A, "WebA"},
      {"mpeg-4, quicktime", V, "mov mp4 3gp"},
      {"Windows media", V, "wm wmv asf wtv"},
      {"Digital Video Recorder", V, "wmr dvr-ms tivo"},
      {"X-Video", V, "xvid Divx"},
      {"AviSynth script", V, "avs"},
      {"Ogg vorbis & theora", A, "ogg"},
      {"Ogg vorbis & theora", V, "ogm ogv"},
      {"Macromedia Flash", V, "flv f4v swf"},
      {"Nullsoft Video", V, "nsv"},
      {"Real media [with support DLL]", VA, "rm ram"},
      {"Real media [with support DLL]", V, "rv rmv rmvb"},
      {"Society of Motion Picture and Television Engineers", VA, "mxf"},
      {"Karaoke formats", V, "cdg"},
      {"IEC International Electronics Commission", V, "dv"},
      {"QEL Video Pattern Generator", V, "vpg"},
      {"Audio files", A,
       "m4a mp1 mp2 mp3 mpga mpu mpa aac ma4 flac mpc wav wave waw wma ac3 dts ape aif au mka ra"},
      {"Text-based subtitles", S, "srt ssa ass smi txt"},
      {"Image-based subtitles", S, "idx sub sup"},
      {"Text file", T, "txt"},
      {"Playlist files", P, "QmpPlaylist m3u wpl wlmp pls asx"},
      {"Still Image files", IM, "jpg jpeg png bmp gif tiff tif pcx cr2"},
      {"Chapter file", CH, "chpt txt"},
  };
  size_t index = 0;
  std::vector<std::string> groups;
  for (const Row& row : rows) {
    if (groups.empty() || groups.back() != row.group) groups.push_back(row.group);
    std::string_view rest = row.exts;
    while (!rest.empty()) {
      const size_t blank = rest.find(' ');
      const std::string_view ext = rest.substr(0, blank);
      rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
      const TExtensionEntry* e = shared().GetExtensionEntry(index++);
      ASSERT_NE(e, nullptr) << ext;
      EXPECT_EQ(e->Extension, ext);
      ASSERT_NE(e->Extensiongroup, nullptr) << ext;
      EXPECT_EQ(e->Extensiongroup->Description, row.group) << ext;
      EXPECT_EQ(e->ExtensionTypes, row.kinds) << ext;
      EXPECT_FALSE(e->Description.empty()) << ext;
    }
  }
  EXPECT_EQ(index, 107u);
  EXPECT_EQ(shared().ext_count(), 107u);
  ASSERT_EQ(shared().group_count(), 27u);
  for (size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(shared().GetExtentiongroup(i)->Description, groups[i]);
    EXPECT_EQ(shared().GetExtentiongroup(i)->Count, int(shared().GetGroupList(i).size()));
  }
  EXPECT_EQ(shared().AllFilesString(), "All supported files");
  EXPECT_EQ(shared().AnyFilesString(), "Any file");
}

TEST(ExtensionFilterShared, KindsOfFileNames) {
  struct Case {
    const char* name;
    TExtensionTypes kinds;
  };
  const Case cases[] = {
      {"/home/u/Film.MKV", {K::etVideo}},
      {".mkv", {K::etVideo}},
      {"mkv", {}},                   // no dot, no extension
      {"/media/x.y/README", {}},     // the dot of a folder name: extension "y/README"
      {"a.", {}},
      {"notes.txt", {K::etSubtitle}},  // the first of the three txt entries
      {"clip.m2ts", {K::etVideo, K::etBluray}},
      {"VTS_01_1.VOB", {K::etVideo, K::etdvd}},
      {"song.ogg", {K::etAudio}},
      {"disc.iso", {K::etIso}},
  };
  for (const Case& c : cases) EXPECT_EQ(shared().GetExtensionTypes(c.name), c.kinds) << c.name;
}

TEST(ExtensionFilterShared, KindFilteredMatches) {
  EXPECT_TRUE(shared().Matches("Film.MKV", {K::etVideo}, nullptr));
  EXPECT_FALSE(shared().Matches("Film.MKV", {K::etAudio}, nullptr));
  EXPECT_FALSE(shared().Matches("Film", {K::etVideo}, nullptr));
  EXPECT_TRUE(shared().Matches("list.txt", {K::etChapter}, nullptr));
  EXPECT_TRUE(shared().Matches("list.txt", {K::etText}, nullptr));
  EXPECT_FALSE(shared().Matches("list.txt", {K::etVideo}, nullptr));
  int key = 0;
  EXPECT_FALSE(shared().Matches("Film.mkv", {K::etVideo}, &key));  // no group has that key

  TExtensionTypes found;
  EXPECT_TRUE(shared().Matches("a.m2ts", {K::etVideo, K::etBluray, K::etAudio}, found));
  EXPECT_EQ(found, (TExtensionTypes{K::etVideo, K::etBluray}));
  EXPECT_TRUE(shared().Matches("a.txt", {K::etSubtitle, K::etText, K::etChapter, K::etImage}, found));
  EXPECT_EQ(found, (TExtensionTypes{K::etSubtitle, K::etText, K::etChapter}));
  EXPECT_FALSE(shared().Matches("a.xyz", {K::etVideo}, found));
  EXPECT_TRUE(found.empty());
}

TEST(ExtensionFilterShared, IsoFilterInQtForm) {
  const TFilterOptions base{O::foIncludeAll, O::foCompactByGroup, O::foIncludeExtension};
  EXPECT_EQ(shared().BuildExtFilter({K::etIso}, TFilterSortType::fstNone, base, nullptr),
            "All supported files (*.iso *.img);;ISO image files (*.iso *.img)");
  TFilterOptions with_any = base;
  with_any.include(O::foIncludeAnyFiles);
  EXPECT_EQ(shared().BuildExtFilter({K::etIso}, TFilterSortType::fstNone, with_any, nullptr),
            "All supported files (*.iso *.img);;ISO image files (*.iso *.img);;Any file (*)");
  EXPECT_EQ(shared().BuildExtFilter({K::etIso}, TFilterSortType::fstBoth, base, nullptr),
            "All supported files (*.img *.iso);;ISO image files (*.img *.iso)");

  TFileTypeItems items;
  shared().BuildExtFilterforVistaDlg({K::etIso}, TFilterSortType::fstNone, with_any, nullptr, items);
  const TFileTypeItems expected{{"All supported files", "*.iso; *.img"},
                                {"ISO image files (*.iso; *.img)", "*.iso; *.img"},
                                {"Any file (*)", "*"}};
  EXPECT_EQ(items, expected);
}

TEST(ExtensionFilterShared, TxtInTheAllLineFollowsTheSortType) {
  auto count_txt = [](const std::string& filter) {
    const std::string first = filter.substr(0, filter.find(";;"));
    size_t n = 0;
    for (size_t p = first.find("*.txt"); p != std::string::npos; p = first.find("*.txt", p + 1)) ++n;
    return n;
  };
  const TExtensionTypes kinds{K::etSubtitle, K::etText, K::etChapter};
  const TFilterOptions opts{O::foIncludeAll, O::foCompactByGroup};
  EXPECT_EQ(count_txt(shared().BuildExtFilter(kinds, TFilterSortType::fstBoth, opts, nullptr)), 1u);
  EXPECT_EQ(count_txt(shared().BuildExtFilter(kinds, TFilterSortType::fstExtension, opts, nullptr)), 1u);
  EXPECT_EQ(count_txt(shared().BuildExtFilter(kinds, TFilterSortType::fstNone, opts, nullptr)), 3u);
  EXPECT_EQ(count_txt(shared().BuildExtFilter(kinds, TFilterSortType::fstDescription, opts, nullptr)), 3u);
}

TEST(ExtensionFilterShared, EmptyKindSetMeansPicturesVideoAudioAndText) {
  const TFilterOptions opts{O::foIncludeAll, O::foCompactByGroup};
  EXPECT_EQ(shared().BuildExtFilter({}, TFilterSortType::fstBoth, opts, nullptr),
            shared().BuildExtFilter({K::etImage, K::etVideo, K::etAudio, K::etText}, TFilterSortType::fstBoth, opts,
                                    nullptr));
  const std::string f = shared().BuildExtFilter({}, TFilterSortType::fstNone, opts, nullptr);
  EXPECT_NE(f.find("Still Image files (*.jpg"), std::string::npos);
  EXPECT_EQ(f.find("ISO image files"), std::string::npos);
}

TEST(ExtensionFilterShared, DialogTitles) {
  using TK = TExtensionTypes;
  struct Case {
    TK kinds;
    bool save;
    const char* title;
  };
  const Case cases[] = {
      {TK{K::etVideo, K::etAudio, K::etSubtitle}, false,
       "Please select the video, audio or subtitle file(s) you want to open"},
      {TK{K::etImage}, false, "Please select the file(s) you want to open"},
      {TK{}, true, "Please enter the filename for save"},
      {TK{K::etIso}, true, "Please enter the ISO image filename you want to save"},
      {TK{K::etdvd, K::etBluray}, false, "Please select the DVD video or Blu-ray video file(s) you want to open"},
      {TK{K::etChapter, K::etVideo}, true, "Please enter the name of the chapter file"},
  };
  for (const Case& c : cases) EXPECT_EQ(shared().BuildDialogTitle(c.kinds, c.save), c.title);
}

TEST(ExtensionFilter, FilterToFileTypes) {
  TExtensionFilter f;
  TFileTypeItems items{{"old", "*.old"}};
  EXPECT_FALSE(f.FilterToFileTypes("", items));
  EXPECT_EQ(items.size(), 1u);  // untouched for an empty text
  ASSERT_TRUE(f.FilterToFileTypes("Text|*.txt;junk;Log|*.log", items));
  const TFileTypeItems expected{{"All supported files", "*.txt;*.log;"}, {"Text", "*.txt"}, {"Log", "*.log"}};
  EXPECT_EQ(items, expected);
  EXPECT_FALSE(f.FilterToFileTypes("no bars;here", items));
  EXPECT_TRUE(items.empty());
}

TEST(ExtensionFilter, PatternMatching) {
  struct Case {
    const char* ext;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"mp3", "mp*", true}, {"mpeg", "mp*", true}, {"mp", "mp*", false}, {"MKV", "mkv", true},
      {"m2ts", "m?ts", true}, {"mts", "m?ts", false}, {"", "*", false}, {"abc", "ab", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TExtensionFilter::extension_matches(c.ext, c.pattern), c.match) << c.ext << " " << c.pattern;
}

TEST(ExtensionFilter, RegistrationRules) {
  TExtensionFilter f;
  int key = 0;
  TExtensiongroup* g = f.RegisterExtensiongroup("Videos", nullptr);
  EXPECT_EQ(f.RegisterExtensiongroup("VIDEOS", &key), g);  // same description: same group, key now set
  EXPECT_EQ(g->Description, "VIDEOS");
  EXPECT_EQ(f.RegisterExtensiongroup("Other name", &key), g);  // found by its key
  EXPECT_EQ(f.group_count(), 1u);

  f.RegisterExtension("", "nothing", {K::etVideo}, g, false);
  EXPECT_EQ(f.ext_count(), 0u);
  f.RegisterExtension("mkv", "first", {K::etVideo}, g, false);
  f.RegisterExtension("MKV", "second", {K::etAudio}, g, false);
  EXPECT_EQ(f.ext_count(), 1u);
  EXPECT_EQ(g->Count, 1);
  EXPECT_EQ(f.FindExtensionEntry("mkv")->Description, "first");
  f.RegisterExtension("MKV", "replaced", {K::etAudio}, g, true);
  EXPECT_EQ(f.ext_count(), 1u);
  EXPECT_EQ(g->Count, 1);
  EXPECT_EQ(f.FindExtensionEntry("mkv")->Description, "replaced");
  EXPECT_EQ(f.GetExtensionTypes("a.mkv"), TExtensionTypes{K::etAudio});

  // Another group may hold the same extension once more.
  TExtensiongroup* h = f.RegisterExtensiongroup("Others", nullptr);
  f.RegisterExtension("mkv", "again", {K::etVideo}, h, false);
  EXPECT_EQ(f.ext_count(), 2u);
  EXPECT_TRUE(f.Matches("a.mkv", &key));

  // Disabled entries take no part in matching.
  f.FindExtensionEntry("mkv")->Enabled = false;
  EXPECT_EQ(f.GetExtensionTypes("a.mkv"), TExtensionTypes{K::etVideo});
  EXPECT_FALSE(f.Matches("a.mkv", &key));

  // Removing a group keeps its entries, without a group.
  f.UnregisterExtensiongroup(static_cast<const void*>(&key));
  EXPECT_EQ(f.group_count(), 1u);
  EXPECT_EQ(f.GetExtensionEntry(0)->Extensiongroup, nullptr);
  EXPECT_EQ(f.FindExtensiongroup(static_cast<const void*>(nullptr)), nullptr);
  EXPECT_EQ(f.FindExtensiongroup(nullptr), nullptr);

  f.UnregisterExtension("MKV");
  EXPECT_EQ(f.ext_count(), 1u);
  EXPECT_EQ(f.FindExtensiongroup("others")->Count, 1);
  f.UnregisterExtension("mkv");
  EXPECT_EQ(f.FindExtensiongroup("others")->Count, 0);
  f.Clear();
  EXPECT_EQ(f.group_count() + f.ext_count(), 0u);
}

TEST(ExtensionFilter, LinesWithoutCompacting) {
  TExtensionFilter f;
  TExtensiongroup* g = f.RegisterExtensiongroup("Group text", nullptr);
  f.RegisterExtension("aaa", "", {K::etVideo}, g, false);
  f.RegisterExtension("bbb", "", {K::etVideo}, nullptr, false);
  f.RegisterExtension("ccc", "Zed", {}, nullptr, false);  // no kinds: always selected
  f.RegisterExtension("ddd", "Dee", {K::etAudio}, nullptr, false);
  EXPECT_EQ(f.BuildExtFilter({K::etVideo}, TFilterSortType::fstNone, {}, nullptr),
            "Group text (*.aaa);;bbb files (*.bbb);;Zed (*.ccc)");
  EXPECT_EQ(f.BuildExtFilter({K::etVideo}, TFilterSortType::fstDescription, {O::foIncludeAll}, nullptr),
            "All supported files (*.aaa *.bbb *.ccc);;bbb files (*.bbb);;Group text (*.aaa);;Zed (*.ccc)");
  // Compact: the group line, then each selected entry without a group (named like above).
  EXPECT_EQ(f.BuildExtFilter({K::etVideo}, TFilterSortType::fstNone, {O::foCompactByGroup}, nullptr),
            "Group text (*.aaa);;bbb files (*.bbb);;Zed (*.ccc)");
  EXPECT_EQ(f.BuildExtFilter({K::etImage}, TFilterSortType::fstNone, {O::foIncludeAll}, nullptr),
            "All supported files (*.ccc);;Zed (*.ccc)");
}

}  // namespace
}  // namespace qel
