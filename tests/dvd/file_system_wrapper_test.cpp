// The image tree through the file-system interfaces: the VOB cluster of a
// title set read out of the DVD image, folder enumeration with masks and
// access prefixes, file lists, removals through predicates, duplicates, the
// notifier relay of an owned tree, and entries that outlive their node.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "crypto/crypto_hashes_dictionnary.h"
#include "dvd/U_FileSystemWrapper.h"
#include "dvd_fixture.h"
#include "dvd_test_tools.h"
#include "image_fixtures.h"
#include "os/iostream_classes.h"

namespace qel {
namespace {

using test::have_tool;
using test::quoted;
using test::run_shell;
using test::TempFolder;

bool have_image_tools() { return have_tool("genisoimage") && have_tool("xorriso") && have_tool("python3"); }

std::shared_ptr<TImageTree> read_image(const std::string& path) {
  auto tree = std::make_shared<TImageTree>();
  EXPECT_TRUE(tree->ReadIso(path)) << path;
  return tree;
}

std::vector<std::string> names_of(IFolderEnumerator& e) {
  std::vector<std::string> out;
  for (auto f = e.First(); f; f = e.Next()) out.push_back(f->GetJolietName());
  return out;
}

std::string sha256_of(const std::vector<uint8_t>& bytes) {
  IHashPtr hash;
  EXPECT_TRUE(find_hash("sha256", hash));
  return hash ? hash->hash_AsHex(std::span<const uint8_t>(bytes)) : std::string();
}

TEST(FileSystemWrapper, VobClusterOfTheDvdImageHasTheSourceDigest) {
  if (!have_image_tools() || !have_tool("sha256sum")) GTEST_SKIP() << "image tools or sha256sum missing";
  const std::string image = test::dvd_image_path();
  ASSERT_FALSE(image.empty());
  auto tree = read_image(image);
  const std::shared_ptr<IFileSystem> fsys = file_system_wrapper(tree);
  ASSERT_NE(fsys, nullptr);
  EXPECT_EQ(fsys->GetVolumeId(), "DVDFIXTURE");
  EXPECT_EQ(fsys->GetFileAccessPrefix(), "iso<" + image + ">");

  auto cluster = TFileCluster::CreateVobCluster(fsys, 1, false);
  ASSERT_EQ(cluster->Count(), 1);
  EXPECT_EQ(cluster->GetFiles(0)->IFile->GetMediaFilePath(), "/VIDEO_TS/VTS_01_1.VOB");
  auto stream = cluster->GetReadStream(false, 0);
  std::vector<uint8_t> bytes(size_t(stream->GetSize()));
  ASSERT_EQ(stream->Read(bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
  const std::string source = test::dvd_fixture_folder() + "/VIDEO_TS/VTS_01_1.VOB";
  const std::string expected = run_shell("sha256sum " + quoted(source) + " | cut -d' ' -f1");
  EXPECT_EQ(sha256_of(bytes) + "\n", expected);
}

TEST(FileSystemWrapper, EnumerationMasksPrefixesAndFindData) {
  if (!have_image_tools()) GTEST_SKIP() << "image tools missing";
  const std::string image = test::dvd_image_path();
  ASSERT_FALSE(image.empty());
  auto tree = read_image(image);
  const auto fsys = file_system_wrapper(tree);
  std::string prefix = fsys->GetFileAccessPrefix();
  for (char& c : prefix) {
    const unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
  }

  const struct {
    std::string path;
    std::vector<std::string> names;
  } cases[] = {
      {prefix + "/VIDEO_TS/*.VOB", {"VIDEO_TS.VOB", "VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_02_1.VOB"}},
      {prefix + "/video_ts/*.vob", {"VIDEO_TS.VOB", "VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_02_1.VOB"}},
      {"\\VIDEO_TS\\VTS_0?_0.IFO", {"VTS_01_0.IFO", "VTS_02_0.IFO"}},
      {"/VIDEO_TS/*.xyz", {}},
      {"/NO_SUCH/*.*", {}},
  };
  for (const auto& c : cases) {
    auto e = fsys->EnumerateFolder(c.path);
    std::vector<std::string> names = names_of(*e);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.path;
    EXPECT_EQ(e->Next(), nullptr) << c.path;
  }
  EXPECT_EQ(names_of(*fsys->EnumerateFolder("/VIDEO_TS/*.*")).size(), 10u);

  // One directory-listing record of the current file.
  TFolderEnumerationWrapper enumeration(*tree, "/VIDEO_TS/VTS_01_1.VOB");
  TImageFindData data;
  data.cFileName = "stale";
  enumeration.FillFindData(data);
  EXPECT_EQ(data.cFileName, "");
  EXPECT_EQ(data.nFileSizeLow, 0u);
  auto vob = enumeration.First();
  ASSERT_NE(vob, nullptr);
  enumeration.FillFindData(data);
  EXPECT_EQ(data.cFileName, "VTS_01_1.VOB");
  EXPECT_EQ(data.cAlternateFileName, "VTS_01_1.VOB");
  EXPECT_EQ((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow, uint64_t(vob->GetSize()));
  EXPECT_EQ(data.ftLastWriteTime, DateTimeToFileTime(vob->GetUTCModificationTime()));
  EXPECT_NE(data.ftLastWriteTime, 0u);

  // Lookups through the interfaces.
  auto folder = fsys->FindMediaPath(prefix + "/video_ts");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetFileCount(), 10);
  EXPECT_EQ(folder->FindFile("*.*")->GetJolietName(), folder->GetEnumerator()->First()->GetJolietName());
  EXPECT_EQ(fsys->FindMediaFile(prefix + "/VIDEO_TS/vts_02_1.vob")->GetMediaFilePath(), "/VIDEO_TS/VTS_02_1.VOB");
  EXPECT_NE(fsys->FindAnyFileEntry("VTS_02_0.BUP"), nullptr);
  EXPECT_NE(fsys->FindAnyDirEntry("video_ts"), nullptr);
  EXPECT_EQ(fsys->FindMediaPath("/NO_SUCH"), nullptr);
  EXPECT_NE(fsys->GetRootFolder()->FindFileRecursive("VIDEO_TS.IFO"), nullptr);

  auto all = fsys->GetAllFiles();
  EXPECT_EQ(all->GetCount(), tree->TotalFilecount());
  EXPECT_EQ(all->GetItem(-1), nullptr);
  EXPECT_EQ(all->GetItem(all->GetCount()), nullptr);
  EXPECT_NE(all->GetItem(all->GetCount() - 1), nullptr);
  int visited = 0;
  EXPECT_EQ(fsys->ForEachFile([&](const std::shared_ptr<IFileEntry>&) { ++visited; }), all->GetCount());
  EXPECT_EQ(visited, all->GetCount());
  int folders = 0;
  EXPECT_EQ(fsys->ForEachFolder([&](const std::shared_ptr<IFolderEntry>& f) { folders += f->GetIsDirectory(); }),
            tree->TotalDirCount());
  EXPECT_EQ(folders, tree->TotalDirCount());
}

TEST(FileSystemWrapper, RemovalsDuplicatesAndEntriesThatOutliveTheirNode) {
  TempFolder dir;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "sub/e.txt", "sub/deeper/f.txt", "other/g.txt"})
    test::write_file(dir.at(std::string("src/") + name), "12345", 5);
  auto tree = std::make_shared<TImageTree>();
  tree->SetSourceRoot(dir.at("src"));
  ASSERT_TRUE(tree->ScanSingle());
  const auto fsys = file_system_wrapper(tree);
  const auto root = fsys->GetRootFolder();

  // Duplicates: only the exact name of the kept file goes.
  root->FindFile("b.txt")->SetJolietName("a.txt");
  root->FindFile("c.txt")->SetJolietName("A.TXT");
  const auto kept = root->FindFile("a.txt");
  EXPECT_TRUE(kept->GetIsNameDuplicated());
  EXPECT_EQ(root->RemoveDuplicate(kept), 1);
  EXPECT_EQ(root->GetFileCount(), 3);
  EXPECT_EQ(root->FindFile("a.txt")->GetFileEntry(), kept->GetFileEntry());
  EXPECT_FALSE(kept->GetIsNameDuplicated());

  // An entry removed by the tree answers as no entry.
  const auto d = root->FindFile("d.txt");
  EXPECT_EQ(root->RemoveFiles([](const std::shared_ptr<IFileEntry>& f) { return f->GetJolietName() == "d.txt"; },
                              false),
            1);
  EXPECT_EQ(d->GetFileEntry(), nullptr);
  EXPECT_EQ(d->GetJolietName(), "");
  EXPECT_EQ(d->GetSize(), 0);
  EXPECT_FALSE(d->Remove());
  EXPECT_EQ(d->GetMediaReadStream(nullptr), nullptr);
  // ... and so does one removed through itself.
  const auto e = fsys->FindMediaFile("/sub/e.txt");
  EXPECT_TRUE(e->Remove());
  EXPECT_EQ(e->GetFileEntry(), nullptr);
  EXPECT_EQ(fsys->FindMediaFile("/sub/e.txt"), nullptr);
  const auto other = fsys->FindMediaPath("/other");
  EXPECT_EQ(fsys->RemoveFolders([](const std::shared_ptr<IFolderEntry>& f) { return f->GetJolietName() == "other"; }),
            1);
  EXPECT_EQ(other->GetFileCount(), 0);
  EXPECT_TRUE(other->GetEmpty());
  EXPECT_EQ(other->GetJolietName(), "");

  // Everything removed: every file goes, folders stay.
  const int files = tree->TotalFilecount();
  EXPECT_EQ(fsys->RemoveFiles([](const std::shared_ptr<IFileEntry>&) { return true; }), files);
  EXPECT_EQ(tree->TotalFilecount(), 0);
  EXPECT_EQ(tree->TotalDirCount(), 2);
  EXPECT_EQ(fsys->GetScannedFilestotalSize(), 0);
  EXPECT_EQ(tree->CurrentFileIndex, 1);

  // A tree that has gone leaves wrappers that answer as empty.
  const auto sub = fsys->FindMediaPath("/sub");
  tree.reset();
  EXPECT_EQ(fsys->GetRootFolder(), nullptr);
  EXPECT_EQ(sub->GetDirCount(), 0);
  EXPECT_EQ(fsys->GetAllFiles()->GetCount(), 0);
}

class RecordingNotifier : public IFileSystemNotifier {
 public:
  void NotifyFileOperation(const std::shared_ptr<IFileSystem>& sender, const std::shared_ptr<IFileEntry>& cur_file,
                           int64_t local_pos, int64_t local_max, int64_t global_pos, int64_t global_max,
                           bool& op_ok) override {
    senders.insert(sender.get());
    if (cur_file && local_pos == local_max) files.insert(cur_file->GetMediaFilePath());
    EXPECT_LE(global_pos, global_max);
    op_ok = !stop;
  }
  std::set<const IFileSystem*> senders;
  std::set<std::string> files;
  bool stop = false;
};

TEST(FileSystemWrapper, AnOwnedTreeRelaysItsFileOperations) {
  auto owned = std::make_shared<TFileSystemWrapper>(nullptr);
  EXPECT_TRUE(owned->Owned());
  ASSERT_NE(owned->GetRootFolder(), nullptr);
  EXPECT_TRUE(owned->GetRootFolder()->GetEmpty());
  if (!have_image_tools()) GTEST_SKIP() << "image tools missing";

  const std::string image = test::image_fixture_folder() + "/udf.iso";
  auto stream = std::make_shared<TQelIStream>(std::unique_ptr<TStream>(TQelFileStream::CreateToRead(image)));
  ASSERT_TRUE(owned->ReadFileSystem(stream, 0));
  EXPECT_EQ(owned->GetVolumeId(), "UDFTREE");
  EXPECT_FALSE(owned->GetRootFolder()->GetEmpty());

  // Without a notifier the copy goes on.
  TempFolder dir;
  ASSERT_TRUE(owned->RipToFolder(nullptr, dir.at("quiet")));
  auto notifier = std::make_shared<RecordingNotifier>();
  EXPECT_EQ(owned->SetNotifier(notifier), 0);
  ASSERT_TRUE(owned->RipToFolder(stream, dir.at("rip")));
  EXPECT_EQ(notifier->senders, std::set<const IFileSystem*>{owned.get()});
  EXPECT_TRUE(notifier->files.count("/nested/level1/level2/deep.txt"));
  EXPECT_TRUE(notifier->files.count("/big.bin"));
  notifier->stop = true;
  EXPECT_FALSE(owned->RipToFolder(stream, dir.at("stopped")));

  // A file's reader through the interface, over the given raw stream.
  auto big = owned->FindMediaFile("/big.bin");
  auto reader = big->GetMediaReadStream(stream);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->GetSize(), big->GetSize());
  const std::vector<uint8_t> expected = test::read_file_bytes(test::image_fixture_folder() + "/tree/big.bin");
  std::vector<uint8_t> got(expected.size());
  reader->ReadBuffer(got.data(), int64_t(got.size()));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(big->GetOverlapList()->GetCount(), 0);
  owned->Clear();
  EXPECT_TRUE(owned->GetRootFolder()->GetEmpty());
}

}  // namespace
}  // namespace qel
