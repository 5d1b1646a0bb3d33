#include "media/scheme_candidates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/progress_base.h"
#include "core/rtl_exceptions.h"
#include "media/media_fixture.h"
#include "os/path_utils.h"
#include "platform/ascii_case.h"

using namespace qel;
namespace fs = std::filesystem;
using K = ELoadedFilesKind;
using Paths = std::vector<std::string>;

namespace {

// Plain local paths stand in for source URIs; `on_lookup` lets a test act
// (cancel the progress) while expansion runs.
std::function<void(std::string_view)> on_lookup;

class CandidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_candidate_uri_functions(
        {[](std::string_view uri) {
           if (on_lookup) on_lookup(uri);
           return file_exists(uri);
         },
         [](std::string_view uri) { return std::string(uri); },
         [](std::string_view uri, bool short_name) {
           return short_name ? path_extract_name_no_ext(uri) : path_extract_name(uri);
         }});
  }
  void TearDown() override {
    on_lookup = nullptr;
    set_candidate_uri_functions(previous_);
  }
  TCandidateUriFunctions previous_;
};

std::string relative(const std::string& path, const std::string& base) { return path.substr(base.size() + 1); }

Paths relative_all(const Paths& paths, const std::string& base) {
  Paths out;
  for (const auto& p : paths) out.push_back(relative(p, base));
  return out;
}

// The source loader's part, reduced: a file inside a VIDEO_TS folder stands
// for its DVD structure, one inside a BDMV folder for its Blu-ray structure
// (named by their VIDEO_TS.IFO and index file); anything else is a file.
void load_pool(TfilteredProtocolList& list) {
  for (std::string candidate; list.PopCandidate(candidate);) {
    std::string scheme = candidate;
    K kind = K::lfkFiles;
    std::vector<std::string> parts;
    path_split_components(candidate, parts);
    std::string folder = "/";
    for (const auto& part : parts) {
      if (ascii_equal_ci(part, "VIDEO_TS")) {
        kind = K::lfkDvd;
        scheme = path_find_case_insensitive(folder, part + "/VIDEO_TS.IFO");
        break;
      }
      if (ascii_equal_ci(part, "BDMV")) {
        kind = K::lfkHdStructure;
        scheme = path_find_case_insensitive(folder, part + "/index.bdmv");
        break;
      }
      folder += part + "/";
    }
    if (list.PushToLoadingQueue(scheme, kind) && kind != K::lfkFiles) list.CutCandidateTree(scheme);
  }
}

}  // namespace

TEST(LoadedFilesKind, Captions) {
  const std::pair<K, const char*> cases[] = {
      {K::lfkNothing, "nothing"},     {K::lfkFiles, "File"},           {K::lfkHdStructure, "BD"},
      {K::lfkDvd, "DVD"},             {K::lfkFileError, "File Error"}, {K::lfkDvdError, "DVD Error"},
      {K::lfkHdStructureError, "BD Error"}, {K::lfkUserAbort, "User Abort"}, {K::lfkProject, ""},
      {K::lfkPlaylist, ""},           {K::lfkPlaylistItem, ""},
  };
  for (const auto& [kind, caption] : cases) EXPECT_EQ(LoadedFilesKindCaption(kind), caption);
  EXPECT_EQ(ELoadedFilesKinds{K::lfkUserAbort}.bits(), 1024);
}

TEST(Candidates, RefusedWithoutUriFunctions) {
  const TCandidateUriFunctions previous = set_candidate_uri_functions({});
  TfilteredProtocolList list;
  EXPECT_THROW(list.ExpandCandidates({"/tmp"}, false), EInvalidOpException);
  set_candidate_uri_functions(previous);
}

// A tree of sources: one candidate per disc structure, the loose media files
// and the image; the files of a structure never come back.
TEST_F(CandidateTest, TreeExpandsToOneCandidatePerStructure) {
  const std::string tree = test::media_fixture_folder() + "/tree";
  ASSERT_FALSE(tree.empty());
  TfilteredProtocolList list;
  EXPECT_EQ(list.ExpandCandidates({tree}, false), ELoadedFilesKinds{K::lfkFiles});
  // Registered media files in name order; ".hidden" is not entered, the
  // playlist file and notes.doc are no registered media.
  EXPECT_EQ(relative_all(list.CandidatesPool(), tree),
            (Paths{"bd/bdmv/INDEX.BDMV", "bd/bdmv/STREAM/00000.m2ts", "disc/VIDEO_TS/VIDEO_TS.BUP",
                   "disc/VIDEO_TS/VIDEO_TS.IFO", "disc/VIDEO_TS/VTS_01_0.BUP", "disc/VIDEO_TS/VTS_01_0.IFO",
                   "disc/VIDEO_TS/VTS_01_1.VOB", "disc2/clip.mkv", "image.iso", "loose/a.mp3", "loose/b.mkv"}));

  load_pool(list);
  Paths queued;
  for (const auto& item : list.LoadQueue()) queued.push_back(LoadedFilesKindCaption(item->Kind) + " " + relative(item->scheme, tree));
  EXPECT_EQ(queued, (Paths{"BD bd/bdmv/INDEX.BDMV", "DVD disc/VIDEO_TS/VIDEO_TS.IFO", "File disc2/clip.mkv",
                           "File image.iso", "File loose/a.mp3", "File loose/b.mkv"}));
  EXPECT_EQ(list.ForbiddenPaths(), (Paths{tree + "/bd/", tree + "/disc"}));
  EXPECT_EQ(list.LoadQueueContainedKinds(), (ELoadedFilesKinds{K::lfkFiles, K::lfkHdStructure, K::lfkDvd}));

  // Expanding the tree again brings back only what no structure fences;
  // "disc2" is a sibling of "disc", not below it.
  list.CleanCandidates();
  list.ExpandCandidates({tree}, false);
  EXPECT_EQ(relative_all(list.CandidatesPool(), tree),
            (Paths{"disc2/clip.mkv", "image.iso", "loose/a.mp3", "loose/b.mkv"}));
}

TEST_F(CandidateTest, ExpandResults) {
  const std::string tree = test::media_fixture_folder() + "/tree";
  TfilteredProtocolList list;
  EXPECT_EQ(list.ExpandCandidates({tree + "/missing"}, false), ELoadedFilesKinds{});
  EXPECT_EQ(list.ExpandCandidates({tree + "/bd/bdmv/PLAYLIST"}, false), ELoadedFilesKinds{K::lfkNothing});
  EXPECT_TRUE(list.CandidatesPool().empty());
  EXPECT_EQ(list.ExpandCandidates({tree + "/loose/a.mp3", tree + "/bd/bdmv/PLAYLIST"}, false),
            (ELoadedFilesKinds{K::lfkFiles, K::lfkNothing}));
  EXPECT_EQ(list.ExpandCandidates({}, false), ELoadedFilesKinds{});
  // AddTop puts the new candidates first, in the order found.
  list.CleanCandidates();
  list.ExpandCandidates({tree + "/image.iso"}, false);
  list.ExpandCandidates({tree + "/loose", tree + "/disc2/clip.mkv"}, true);
  EXPECT_EQ(relative_all(list.CandidatesPool(), tree),
            (Paths{"loose/a.mp3", "loose/b.mkv", "disc2/clip.mkv", "image.iso"}));
}

TEST_F(CandidateTest, CancelBetweenPathsEmptiesThePool) {
  const std::string tree = test::media_fixture_folder() + "/tree";
  TfilteredProtocolList list;
  list.PushToLoadingQueue("/queued.mkv", K::lfkFiles);
  on_lookup = [&](std::string_view uri) {
    IProgressInstancePtr progress;
    if (uri.ends_with("a.mp3") && get_current_progress(progress)) progress->cancel_progress(true);
  };
  const auto result = list.ExpandCandidates({tree + "/loose/b.mkv", tree + "/loose/a.mp3", tree + "/disc2"}, false);
  EXPECT_TRUE(result.has(K::lfkUserAbort));
  EXPECT_TRUE(list.CandidatesPool().empty());
  EXPECT_EQ(list.LoadQueueCount(), 1);
  // Popped-then-cleaned candidates are allowed again.
  EXPECT_TRUE(list.AllowedCandidate(tree + "/loose/b.mkv"));
}

TEST_F(CandidateTest, CancelInsideAWalkKeepsWhatWasPushed) {
  const std::string tree = test::media_fixture_folder() + "/tree";
  TfilteredProtocolList list;
  int pushed = 0;
  // The folder walk asks nothing of the URI functions but the path of each
  // candidate it pushes: cancel after the second one.
  set_candidate_uri_functions({[](std::string_view uri) { return file_exists(uri); },
                               [&](std::string_view uri) {
                                 IProgressInstancePtr progress;
                                 if (++pushed == 2 && get_current_progress(progress)) progress->cancel_progress(true);
                                 return std::string(uri);
                               },
                               [](std::string_view uri, bool) { return std::string(uri); }});
  const auto result = list.ExpandCandidates({tree, tree + "/loose"}, false);
  EXPECT_EQ(result, ELoadedFilesKinds{K::lfkUserAbort});
  EXPECT_EQ(relative_all(list.CandidatesPool(), tree), (Paths{"bd/bdmv/INDEX.BDMV", "bd/bdmv/STREAM/00000.m2ts"}));
}

TEST_F(CandidateTest, ForbiddenRoots) {
  const struct {
    const char* queued;
    K kind;
    const char* candidate;
    bool allowed;
  } cases[] = {
      {"/m/BD/BDMV/index.bdmv", K::lfkHdStructure, "/m/BD/BDMV/STREAM/00001.m2ts", false},
      {"/m/BD/BDMV/index.bdmv", K::lfkHdStructure, "/m/BD/CERTIFICATE/id.bdmv", false},
      {"/m/BD/BDMV/index.bdmv", K::lfkHdStructure, "/m/BD", false},
      {"/m/BD/BDMV/index.bdmv", K::lfkHdStructure, "/m/BD2/BDMV/index.bdmv", true},
      {"/m/BD/BDMV/index.bdmv", K::lfkHdStructure, "/m/bd/BDMV/x.m2ts", true},  // another folder here
      {"/m/bd/bdmv/INDEX.BDMV", K::lfkHdStructure, "/m/bd/bdmv/STREAM/0.m2ts", false},
      {"/m/cam/PRIVATE/AVCHD/BDMV/INDEX.BDM", K::lfkHdStructure, "/m/cam/PRIVATE/AVCHD/BDMV/STREAM/0.MTS", false},
      {"/m/cam/PRIVATE/AVCHD/BDMV/INDEX.BDM", K::lfkHdStructure, "/m/cam/PRIVATE/other.MTS", true},
      {"/m/x/BDMV/STREAM/00000.m2ts", K::lfkHdStructure, "/m/x/BDMV/STREAM/00001.m2ts", true},  // no index: no root
      {"/m/x/BDMV/index.bdmvx", K::lfkHdStructure, "/m/x/BDMV/STREAM/00001.m2ts", true},
      {"/m/DVD/VIDEO_TS/VIDEO_TS.IFO", K::lfkDvd, "/m/DVD/VIDEO_TS/VTS_01_1.VOB", false},
      {"/m/DVD/video_ts/video_ts.ifo", K::lfkDvd, "/m/DVD/AUDIO_TS/x.aob", false},
      {"/m/DVD/VIDEO_TS/VIDEO_TS.IFO", K::lfkDvd, "/m/DVD2/VIDEO_TS/VTS_01_1.VOB", true},
      {"/m/flat/VIDEO_TS.IFO", K::lfkDvd, "/m/flat/VTS_01_1.VOB", false},
      {"/m/flat/VIDEO_TS.IFO", K::lfkDvd, "/m/flatter/a.mkv", true},
      {"/m/DVD/VIDEO_TS/VIDEO_TS.IFO", K::lfkFiles, "/m/DVD/VIDEO_TS/VTS_01_1.VOB", true},
      {"/m/disc.ISO", K::lfkDvd, "/m/a.mkv", true},
      {"/m/BD/BDMV/index.iso", K::lfkHdStructure, "/m/BD/BDMV/a.m2ts", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.queued) + " -> " + c.candidate);
    TfilteredProtocolList list;
    ASSERT_TRUE(list.PushToLoadingQueue(c.queued, c.kind));
    EXPECT_EQ(list.AllowedCandidate(c.candidate), c.allowed);
    // Queuing obeys the same fence.
    EXPECT_EQ(list.PushToLoadingQueue(c.candidate, K::lfkFiles), c.allowed);
  }
}

TEST_F(CandidateTest, QueueTable) {
  TfilteredProtocolList list;
  TFilteredProtocol* first = nullptr;
  TFilteredProtocol* again = nullptr;
  ASSERT_TRUE(list.PushToLoadingQueue("/m/a.mkv", K::lfkFiles, first));
  ASSERT_TRUE(list.PushToLoadingQueue("/m/a.mkv", K::lfkFiles, again));
  EXPECT_EQ(first, again);
  EXPECT_EQ(list.LoadQueueCount(), 1);
  ASSERT_TRUE(list.PushToLoadingQueue("/m/A.mkv", K::lfkFiles));     // another name here
  ASSERT_TRUE(list.PushToLoadingQueue("/m/a.mkv", K::lfkPlaylist));  // another kind
  EXPECT_EQ(list.LoadQueueCount(), 3);
  EXPECT_EQ(list.GetLoadQueueCountByType(K::lfkFiles), 2);
  EXPECT_EQ(list.GetLoadQueueCountByTypes({}), 0);
  EXPECT_EQ(list.GetLoadQueueCountByTypes({K::lfkFiles, K::lfkPlaylist}), 3);
  EXPECT_EQ(list.GetLoadQueueItemByType(K::lfkFiles, 1)->scheme, "/m/A.mkv");
  EXPECT_EQ(list.GetLoadQueueItemByType(K::lfkFiles, 2), nullptr);
  EXPECT_EQ(list.GetLoadQueueItemByType(K::lfkDvd, 0), nullptr);

  first->Opaque = first;
  first->Loaded = true;
  first->MergedSchemes = {"/m/a.mkv", "/m/b.mkv"};
  std::unique_ptr<TFilteredProtocol> popped;
  ASSERT_TRUE(list.PopLoadingQueue(popped));
  EXPECT_EQ(popped->scheme, "/m/a.mkv");
  EXPECT_EQ(popped->MergedSchemes, (Paths{"/m/a.mkv", "/m/b.mkv"}));
  EXPECT_TRUE(popped->Loaded);
  EXPECT_EQ(popped->Opaque, nullptr);
  EXPECT_EQ(popped->TempTitle(), "a.mkv");
  EXPECT_EQ(list.LoadQueueCount(), 2);
  while (list.PopLoadingQueue(popped)) {
  }
  EXPECT_EQ(popped, nullptr);
  EXPECT_EQ(list.LoadQueueContainedKinds(), ELoadedFilesKinds{K::lfkNothing});
}

TEST_F(CandidateTest, MergeSingleFilesByType) {
  using T = TExtensionType;
  const struct {
    std::vector<std::pair<std::string, K>> queued;
    TExtensionTypes types;
    Paths expected;  // scheme [merged schemes] per remaining item
  } cases[] = {
      {{{"/m/1.mkv", K::lfkFiles}, {"/m/a.mp3", K::lfkFiles}, {"/m/2.mp4", K::lfkFiles}, {"/m/3.avi", K::lfkFiles}},
       {T::etVideo},
       {"/m/1.mkv [/m/1.mkv /m/2.mp4 /m/3.avi]", "/m/a.mp3 []"}},
      {{{"/m/a.mp3", K::lfkFiles}, {"/m/1.mkv", K::lfkFiles}, {"/m/b.wav", K::lfkFiles}, {"/m/2.mkv", K::lfkFiles}},
       {T::etVideo, T::etAudio},
       {"/m/a.mp3 [/m/a.mp3 /m/b.wav]", "/m/1.mkv [/m/1.mkv /m/2.mkv]"}},
      // Only single files merge.
      {{{"/m/1.mkv", K::lfkFiles}, {"/m/D/VIDEO_TS/VTS_01_1.VOB", K::lfkDvd}, {"/m/2.mkv", K::lfkFiles}},
       {T::etVideo},
       {"/m/1.mkv [/m/1.mkv /m/2.mkv]", "/m/D/VIDEO_TS/VTS_01_1.VOB []"}},
      {{{"/m/a.mp3", K::lfkFiles}}, {T::etVideo}, {"/m/a.mp3 []"}},
      {{{"/m/1.mkv", K::lfkFiles}}, {T::etVideo}, {"/m/1.mkv [/m/1.mkv]"}},
      {{{"/m/1.mkv", K::lfkFiles}, {"/m/2.mkv", K::lfkFiles}}, {}, {"/m/1.mkv []", "/m/2.mkv []"}},
  };
  auto describe = [](auto count, auto item_at) {
    Paths out;
    for (int n = 0; n < count; ++n) {
      const TFilteredProtocol& item = *item_at(n);
      std::string line = item.scheme + " [";
      for (size_t i = 0; i < item.MergedSchemes.size(); ++i) line += (i ? " " : "") + item.MergedSchemes[i];
      out.push_back(line + "]");
    }
    return out;
  };
  for (const auto& c : cases) {
    TfilteredProtocolList list;
    for (const auto& [scheme, kind] : c.queued) {
      list.PushToLoadingQueue(scheme, kind);
      list.AddFiltered(scheme, kind, false);
    }
    list.LoadQueueMergeSingleFilesByType(c.types);
    list.MergeSingleFilesByType(c.types);
    EXPECT_EQ(describe(list.LoadQueueCount(), [&](int n) { return list.LoadQueue()[n].get(); }), c.expected);
    EXPECT_EQ(describe(list.Count(), [&](int n) { return list.Items(n); }), c.expected);
  }
  // A head merged before keeps its own scheme once; a merged item brings its list.
  TfilteredProtocolList list;
  list.PushToLoadingQueue("/m/1.mkv", K::lfkFiles);
  list.PushToLoadingQueue("/m/2.mkv", K::lfkFiles);
  list.LoadQueue()[1]->MergedSchemes = {"/m/2.mkv", "/m/2b.mkv"};
  list.LoadQueueMergeSingleFilesByType(T::etVideo);
  list.LoadQueueMergeSingleFilesByType(T::etVideo);
  EXPECT_EQ(list.LoadQueue()[0]->MergedSchemes, (Paths{"/m/1.mkv", "/m/2.mkv", "/m/2b.mkv"}));
}

TEST_F(CandidateTest, PoolOperations) {
  TfilteredProtocolList list;
  Paths pushed{"/m/a.mkv", "/m/b.mkv"};
  list.PushCandidate(pushed, false, false);
  Paths top{"/m/x.mkv", "/m/y.mkv", "/m/a.mkv"};
  list.PushCandidate(top, true, false);
  EXPECT_EQ(list.CandidatesPool(), (Paths{"/m/x.mkv", "/m/y.mkv", "/m/a.mkv", "/m/a.mkv", "/m/b.mkv"}));

  EXPECT_EQ(list.PopCandidate(), "/m/x.mkv");
  EXPECT_FALSE(list.AllowedCandidate("/m/x.mkv"));  // taken once: refused until cleaned
  list.PushCandidate("/m/x.mkv", false);
  Paths again{"/m/x.mkv", "/m/z.mkv"};
  list.PushCandidate(again, false, false);
  EXPECT_EQ(again, (Paths{"/m/z.mkv"}));  // the caller's list lost the refused entry
  list.RemoveCandidate("/m/y.mkv");
  list.RemoveCandidate(99);
  EXPECT_FALSE(list.AllowedCandidate("/m/y.mkv"));
  EXPECT_EQ(list.CandidatesPool(), (Paths{"/m/a.mkv", "/m/a.mkv", "/m/b.mkv", "/m/z.mkv"}));

  // A loaded source is refused as a candidate (exact text).
  list.AddFiltered("/m/b.mkv", K::lfkFiles, false);
  EXPECT_FALSE(list.AllowedCandidate("/m/b.mkv"));
  EXPECT_TRUE(list.AllowedCandidate("/m/B.mkv"));
  list.RemoveForbidden();
  EXPECT_EQ(list.CandidatesPool(), (Paths{"/m/a.mkv", "/m/a.mkv", "/m/z.mkv"}));

  list.CleanCandidates();
  EXPECT_TRUE(list.CandidatesPool().empty());
  EXPECT_TRUE(list.AllowedCandidate("/m/x.mkv"));
  std::string none = "unchanged";
  EXPECT_FALSE(list.PopCandidate(none));
  EXPECT_EQ(none, "");

  // A path that resolves to nothing is not pushed.
  set_candidate_uri_functions({[](std::string_view) { return false; }, [](std::string_view) { return std::string(); },
                               [](std::string_view, bool) { return std::string(); }});
  list.PushCandidate("/gone.mkv", false);
  EXPECT_TRUE(list.CandidatesPool().empty());
}

TEST_F(CandidateTest, ExpandingAListAndCuttingATree) {
  const std::string tree = test::media_fixture_folder() + "/tree";
  TfilteredProtocolList list;
  Paths paths{tree + "/bd", tree + "/missing", tree + "/image.iso", tree + "/loose"};
  list.PushCandidate(paths, false, true);
  // Files of a folder come before its sub-folders; ".hidden" is skipped;
  // every file counts, registered or not.
  EXPECT_EQ(relative_all(list.CandidatesPool(), tree),
            (Paths{"bd/bdmv/INDEX.BDMV", "bd/bdmv/PLAYLIST/00000.mpls", "bd/bdmv/STREAM/00000.m2ts", "image.iso",
                   "loose/a.mp3", "loose/b.mkv", "loose/notes.doc"}));
  // A file gives its folder; a folder is taken as it is; nothing becomes forbidden.
  list.CutCandidateTree(tree + "/bd/bdmv/INDEX.BDMV");
  list.CutCandidateTree(tree + "/loo");
  EXPECT_EQ(relative_all(list.CandidatesPool(), tree),
            (Paths{"image.iso", "loose/a.mp3", "loose/b.mkv", "loose/notes.doc"}));
  list.CutCandidateTree(tree + "/loose");
  EXPECT_EQ(relative_all(list.CandidatesPool(), tree), (Paths{"image.iso"}));
  EXPECT_TRUE(list.AllowedCandidate(tree + "/loose/a.mp3"));
}

TEST_F(CandidateTest, ResultList) {
  TfilteredProtocolList list;
  EXPECT_EQ(list.ContainedKinds(), ELoadedFilesKinds{K::lfkNothing});
  list.AddFiltered("/m/a.mkv", K::lfkFiles, false);
  list.AddFiltered("/m/DVD", K::lfkDvd, true);
  TFilteredProtocol source("/m/b.mkv", K::lfkFiles);
  source.MergedSchemes = {"/m/b.mkv", "/m/c.mkv"};
  source.Loaded = true;
  const TFilteredProtocol* added = list.AddFiltered(source);
  EXPECT_EQ(added->MergedSchemes, source.MergedSchemes);
  EXPECT_FALSE(added->Loaded);
  EXPECT_TRUE(list.Items(1)->ReadProtected);

  EXPECT_EQ(list.GetCountByTypes({}), 3);
  EXPECT_EQ(list.GetCountByTypes({K::lfkDvd}), 1);
  EXPECT_EQ(list.GetCountByType(K::lfkFiles), 2);
  EXPECT_EQ(list.GetItemByType(K::lfkFiles, 1), added);
  EXPECT_EQ(list.ContainedKinds(), (ELoadedFilesKinds{K::lfkFiles, K::lfkDvd}));
  Paths files{"old"};
  EXPECT_EQ(list.BuildWithKind(files, K::lfkFiles), 2);
  EXPECT_EQ(files, (Paths{"/m/a.mkv", "/m/b.mkv"}));

  list.PushToLoadingQueue("/m/D/VIDEO_TS/VIDEO_TS.IFO", K::lfkDvd);
  list.DiscardedFiles.insert({"/m/z", "/m/a", "/m/z"});
  EXPECT_EQ(list.DiscardedFiles.size(), 2u);
  list.Reset();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.ForbiddenPaths().empty());
  EXPECT_TRUE(list.DiscardedFiles.empty());
  EXPECT_EQ(list.LoadQueueCount(), 1);
}
