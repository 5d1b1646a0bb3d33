// Walking a tree of 40 folders with 50 files each: the recursive walker, the
// folder statistics and the plain file listing, per entry.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/path_utils.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  std::string root;
  int files = 0;
  Tree() {
    char tmpl[] = "/tmp/qel_bench_walk_XXXXXX";
    root = mkdtemp(tmpl);
    for (int d = 0; d < 40; ++d) {
      const std::string dir = root + "/d" + std::to_string(d / 8) + "/s" + std::to_string(d);
      fs::create_directories(dir);
      for (int f = 0; f < 50; ++f, ++files) std::ofstream(dir + "/clip" + std::to_string(f) + ".mp4") << "data";
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_RecursiveWalker(benchmark::State& state) {
  using R = qel::EWalkThroughRecurseOption;
  for (auto _ : state) {
    qel::TDirWalkthroughRecursive walker(tree().root, {R::recurse_dir}, "*.mp4",
                                         qel::ENodeInfos{qel::ENodeInfo::ninf_path}, 0);
    qel::TPathInformation entry;
    int n = 0;
    while (walker.next(entry)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * tree().files);
}
BENCHMARK(BM_RecursiveWalker)->Unit(benchmark::kMillisecond);

void BM_FolderSize(benchmark::State& state) {
  using R = qel::EWalkThroughRecurseOption;
  for (auto _ : state) {
    qel::TFolderSizeStats stats;
    qel::TDirectory::Size(stats, tree().root, "*", {qel::EWalkThroughParsingOption::include_normal},
                          {R::recurse_dir});
    benchmark::DoNotOptimize(stats.bytes);
  }
  state.SetItemsProcessed(state.iterations() * tree().files);
}
BENCHMARK(BM_FolderSize)->Unit(benchmark::kMillisecond);

void BM_ListFilesInTree(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> list;
    qel::list_files_in_tree(list, tree().root, "*.mp4");
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * tree().files);
}
BENCHMARK(BM_ListFilesInTree)->Unit(benchmark::kMillisecond);

}  // namespace
