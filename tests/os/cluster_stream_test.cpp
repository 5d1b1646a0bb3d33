// Streams over file clusters, the fragmented stream over disc-image extents, and
// the stream wrapper with its hook.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>

#include "core/rtl_exceptions.h"
#include "crypto/crypto_hashes.h"
#include "os/iostream_classes.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

using test::have_tool;

std::string pattern_bytes(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class ClusterStreams : public ::testing::Test {
 protected:
  void SetUp() override { root_ = make_dir("/tmp"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static std::string make_dir(const std::string& parent) {
    std::string tmpl = parent + "/qel_cstream_test_XXXXXX";
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl;
  }
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  void put(const std::string& rel, const std::string& bytes) const {
    fs::create_directories(fs::path(at(rel)).parent_path());
    std::ofstream(at(rel), std::ios::binary) << bytes;
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::string read_all(TStream& s, size_t block = 4096) {
    std::string out;
    std::vector<char> buf(block);
    for (;;) {
      int64_t n = s.Read(buf.data(), static_cast<int64_t>(block));
      if (n <= 0) break;
      out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
  }
  std::string root_;
};

// ---------------------------------------------------------------- read-write

TEST_F(ClusterStreams, WritesFillEachPartToItsMaximumThenGoOn) {
  TFileCluster c;
  c.SetBaseDir(at("out"));
  for (int i = 1; i <= 3; ++i) c.AddFileAtom(at("out/part" + std::to_string(i)), 100);
  const std::string data = pattern_bytes(250, 1);
  {
    auto s = c.GetRWStream();
    EXPECT_EQ(c.Stream(), s.get());
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_EQ(s->Write(data.data(), 130), 130);
    EXPECT_EQ(fs::file_size(at("out/part1")), 100u);
    EXPECT_EQ(fs::file_size(at("out/part2")), 30u);
    EXPECT_FALSE(fs::exists(at("out/part3")));  // created only when written to
    // At the end of a part that is not full, a read finds the end, not an error.
    char ch = 0;
    EXPECT_EQ(s->Read(&ch, 1), 0);
    EXPECT_EQ(s->ErrorsReported(), 0);
    EXPECT_FALSE(fs::exists(at("out/part3")));
    // The end of a part selects that part; the next write goes to the next part.
    EXPECT_EQ(s->Seek(100, TSeekOrigin::soBeginning), 100);
    EXPECT_EQ(s->CurrentFileIndex(), 0);
    EXPECT_EQ(s->Write(data.data() + 100, 150), 150);
    EXPECT_EQ(s->GetSize(), 250);
    EXPECT_EQ(s->Seek(0, TSeekOrigin::soBeginning), 0);
    EXPECT_EQ(read_all(*s, 7), data);
    // A write past the last part's maximum is refused loudly; what fits stays.
    EXPECT_EQ(s->Seek(0, TSeekOrigin::soEnd), 250);
    EXPECT_THROW(s->Write(data.data(), 60), EWriteError);
    EXPECT_EQ(s->GetSize(), 300);
  }
  EXPECT_EQ(c.Stream(), nullptr);
  EXPECT_EQ(contents(at("out/part1")) + contents(at("out/part2")) + contents(at("out/part3")),
            data + data.substr(0, 50));
  // A new stream over the same files starts at the end of what is there.
  auto again = c.GetRWStream();
  EXPECT_EQ(again->GetPosition(), 300);
  EXPECT_EQ(again->ErrosTolerated(), 0);
  again.reset();
  TFileClusterStream plain(c);  // the base form tolerates all but the last few read errors
  EXPECT_EQ(plain.GetPosition(), 300);
  EXPECT_EQ(plain.ErrosTolerated(), 0xFFF7);
  EXPECT_EQ(c.Stream(), &plain);
}

TEST_F(ClusterStreams, APartThatCannotBeCreatedRaisesWithItsContext) {
  put("blocker", "a file where a folder should be");
  TFileCluster c;
  c.BuildVobWriterCluster(at("blocker/VTS_01_1.VOB"));
  try {
    c.GetRWStream();
    FAIL() << "no exception";
  } catch (const EStreamError& e) {
    const std::string msg = e.what();
    EXPECT_EQ(msg.rfind("File \"" + at("blocker/VTS_01_1.VOB") + "\" encountered an error 0x", 0), 0u) << msg;
    EXPECT_NE(msg.find("\r\nApp. info: open RW"), std::string::npos) << msg;
  }
  EXPECT_EQ(c.Stream(), nullptr);
}

TEST_F(ClusterStreams, SizeChangeSpreadsOverTheParts) {
  TFileCluster c;
  for (int i = 1; i <= 3; ++i) c.AddFileAtom(at("sz" + std::to_string(i)), 100);
  auto s = c.GetRWStream();
  const std::string data = pattern_bytes(300, 2);
  s->WriteBuffer(data.data(), 300);
  EXPECT_TRUE(s->SetSize(150));
  EXPECT_EQ(s->GetSize(), 150);
  EXPECT_EQ(s->GetPosition(), 150);
  EXPECT_EQ(fs::file_size(at("sz1")), 100u);
  EXPECT_EQ(fs::file_size(at("sz2")), 50u);
  EXPECT_EQ(fs::file_size(at("sz3")), 0u);
  EXPECT_EQ(c.GetFiles(1)->FileSize(), 50);
  s->WriteBuffer("tail", 4);
  s->SetPosition(0);
  EXPECT_EQ(read_all(*s), data.substr(0, 150) + "tail");
}

// ---------------------------------------------------------------- read-only

TEST_F(ClusterStreams, ReadOnlyStreamCrossesParts) {
  const std::string a = pattern_bytes(100, 3), b = pattern_bytes(50, 4);
  put("r1", a);
  put("r2", b);
  auto c = TFileCluster::CreateMultifileCluster(std::vector<std::string>{at("r1"), at("r2")});
  for (bool cached : {false, true}) {
    auto s = c->GetReadStream(cached, 0);
    EXPECT_EQ(s->GetSize(), 150);
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_EQ(s->Seek(90, TSeekOrigin::soBeginning), 90);
    std::string buf(120, '\0');
    EXPECT_EQ(s->Read(buf.data(), 120), 60) << cached;
    EXPECT_EQ(buf.substr(0, 60), a.substr(90) + b) << cached;
    EXPECT_EQ(s->GetPosition(), 150);
    EXPECT_EQ(s->Seek(-200, TSeekOrigin::soCurrent), 0);
    EXPECT_EQ(s->Seek(10, TSeekOrigin::soEnd), 150);
    EXPECT_EQ(s->Write("x", 1), 0);
  }
}

TEST_F(ClusterStreams, CacheServesSeeksBackWithoutTheFile) {
  const std::string a = pattern_bytes(300 * 1024, 5);
  put("big", a);
  auto c = TFileCluster::CreateMultifileCluster(std::vector<std::string>{at("big")});
  auto s = c->GetReadStream(true, 0);
  std::string buf(1000, '\0');
  ASSERT_EQ(s->Read(buf.data(), 1000), 1000);
  // Change the file under the stream: what is still cached comes from the cache.
  {
    std::fstream f(at("big"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);
    f << "CHANGED";
  }
  EXPECT_EQ(s->Seek(10, TSeekOrigin::soBeginning), 10);
  ASSERT_EQ(s->Read(buf.data(), 7), 7);
  EXPECT_EQ(buf.substr(0, 7), a.substr(10, 7));
  // Elsewhere, a 200 KiB read (past the cache size) delivers the bytes there.
  std::string big(200 * 1024, '\0');
  EXPECT_EQ(s->Seek(90 * 1024, TSeekOrigin::soBeginning), 90 * 1024);
  ASSERT_EQ(s->Read(big.data(), static_cast<int64_t>(big.size())), static_cast<int64_t>(big.size()));
  EXPECT_EQ(big, a.substr(90 * 1024, 200 * 1024));
  // Small reads running over the end of the cache refill it.
  EXPECT_EQ(s->Seek(127 * 1024, TSeekOrigin::soBeginning), 127 * 1024);
  std::string across(3000, '\0');
  ASSERT_EQ(s->Read(across.data(), 3000), 3000);
  EXPECT_EQ(across, a.substr(127 * 1024, 3000));
}

TEST_F(ClusterStreams, ChangedOrMissingPartRefusesTheReadStream) {
  put("m1", std::string(10, 'a'));
  put("m2", std::string(20, 'b'));
  auto c = TFileCluster::CreateMultifileCluster(std::vector<std::string>{at("m1"), at("m2")});
  put("m2", std::string(25, 'b'));
  try {
    c->GetReadStream(false, 0);
    FAIL() << "no exception";
  } catch (const EStreamError& e) {
    EXPECT_EQ(std::string(e.what()),
              "File \"m2\" has been modified or deleted, or you do not have sufficient rights to read it.");
  }
  EXPECT_EQ(c->GetFiles(0)->stream(), nullptr);  // every part closed again
  EXPECT_EQ(c->Stream(), nullptr);
  c->SetNoSizeCheck(true);
  auto s = c->GetReadStream(false, 0);
  EXPECT_EQ(s->GetSize(), 35);
  EXPECT_EQ(read_all(*s), std::string(10, 'a') + std::string(25, 'b'));
  s.reset();
  fs::remove(at("m1"));
  EXPECT_THROW(c->GetReadStream(false, 0), EStreamError);
}

// An image entry whose stream fails after a number of good reads.
class FlakyStream : public TStream {
 public:
  explicit FlakyStream(int64_t size) : size_(size) {}
  int64_t Read(void* buffer, int64_t count) override {
    if (fail_) return -1;
    const int64_t n = std::max<int64_t>(0, std::min(count, size_ - pos_));
    std::memset(buffer, 'i', static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return -1; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    pos_ = origin == TSeekOrigin::soBeginning ? offset : origin == TSeekOrigin::soCurrent ? pos_ + offset
                                                                                          : size_ + offset;
    return pos_;
  }
  int64_t GetSize() override { return size_; }
  bool fail_ = false;

 private:
  int64_t size_, pos_ = 0;
};

// The operations the cluster does not use answer as an entry that has gone.
class NullEntry : public IFileEntry {
 public:
  TFileEntry* GetFileEntry() override { return nullptr; }
  TDateTime GetUTCAccessTime() override { return 0; }
  TDateTime GetUTCAttributesTime() override { return 0; }
  int32_t GetTimeBiais() override { return 0; }
  TDateTime GetUTCCreationTime() override { return 0; }
  bool GetIsDirectory() override { return false; }
  TDateTime GetUTCModificationTime() override { return 0; }
  int64_t GetUniqueId() override { return 0; }
  void SetUniqueId(int64_t) override {}
  std::string GetIsoName() override { return {}; }
  void SetJolietName(const std::string&) override {}
  uint32_t GetAttributes() override { return 0; }
  bool GetContiguous() override { return false; }
  void SetSize(int64_t) override {}
  bool GetIsAvStream() override { return false; }
  std::string GetOriginalFilePath() override { return {}; }
  void SetOriginalFilePath(const std::string&) override {}
  std::string GetMediaFilePath() override { return {}; }
  std::string GetOriginalFileDrive() override { return {}; }
  int32_t GetFileIndex() override { return 0; }
  bool GetImported() override { return false; }
  uint32_t GetMediaStartLba() override { return 0; }
  uint32_t GetMediaEndLba() override { return 0; }
  uint64_t GetAllocationSize() override { return 0; }
  bool GetOutOfBound() override { return false; }
  bool GetOverlap() override { return false; }
  int32_t GetOverlapCount() override { return 0; }
  bool GetFragmented() override { return false; }
  bool GetIsEncrypted() override { return false; }
  bool IsHugeFile() override { return false; }
  bool Remove() override { return false; }
  bool GetIsNameDuplicated() override { return false; }
  void SetMediaStartLba(uint32_t) override {}
  bool GetSelected() override { return false; }
  void SetSelected(bool) override {}
  std::shared_ptr<IFileList> GetOverlapList() override { return nullptr; }
};

class FakeEntry : public NullEntry {
 public:
  FakeEntry(std::string name, int64_t size) : name_(std::move(name)), size_(size) {}
  std::string GetJolietName() override { return name_; }
  int64_t GetSize() override { return size_; }
  std::shared_ptr<IStreamWrapper> GetMediaReadStream(const std::shared_ptr<IStreamWrapper>&) override {
    auto stream = std::make_unique<FlakyStream>(size_);
    last_ = stream.get();
    return std::make_shared<TQelIStream>(std::move(stream));
  }
  FlakyStream* last_ = nullptr;

 private:
  std::string name_;
  int64_t size_;
};

class FakeFolder : public IFolderEntry {
 public:
  bool GetEmpty() override { return entries_.empty(); }
  std::shared_ptr<IFileEntry> FindFile(const std::string& name) override {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second;
  }
  std::map<std::string, std::shared_ptr<FakeEntry>> entries_;

  TDateTime GetUTCAccessTime() override { return 0; }
  TDateTime GetUTCAttributesTime() override { return 0; }
  int32_t GetTimeBiais() override { return 0; }
  TDateTime GetUTCCreationTime() override { return 0; }
  bool GetIsDirectory() override { return true; }
  TDateTime GetUTCModificationTime() override { return 0; }
  int64_t GetUniqueId() override { return 0; }
  void SetUniqueId(int64_t) override {}
  std::string GetJolietName() override { return {}; }
  std::string GetIsoName() override { return {}; }
  void SetJolietName(const std::string&) override {}
  int32_t GetDirCount() override { return 0; }
  int32_t GetFileCount() override { return static_cast<int32_t>(entries_.size()); }
  std::shared_ptr<IFileEntry> FindFileRecursive(const std::string& name) override { return FindFile(name); }
  int32_t ForEachFile(const TFileEntryCallback&, bool) override { return 0; }
  int32_t RemoveFiles(const TFileEntryPredicate&, bool) override { return 0; }
  int32_t ForEachFolder(const TFolderEntryCallback&, bool) override { return 0; }
  int32_t RemoveFolders(const TFolderEntryPredicate&, bool) override { return 0; }
  std::shared_ptr<IFolderEnumerator> GetEnumerator() override { return nullptr; }
  int32_t RemoveDuplicate(const std::shared_ptr<IFileEntry>&) override { return 0; }
  int32_t ClearSelection() override { return 0; }
  void SelectAll() override {}
  int32_t RemoveSelected() override { return 0; }
  std::shared_ptr<IFileList> GetAllFiles() override { return nullptr; }
};

class FakeFileSystem : public IFileSystem {
 public:
  std::shared_ptr<IFolderEntry> GetRootFolder() override { return folder_; }
  std::shared_ptr<IFolderEntry> FindMediaPath(const std::string& path) override {
    asked_ = path;
    return path == "/VIDEO_TS" ? folder_ : nullptr;
  }
  std::string GetFileAccessPrefix() override { return "iso:"; }
  std::shared_ptr<FakeFolder> folder_ = std::make_shared<FakeFolder>();
  std::string asked_;

  int32_t SetNotifier(const std::shared_ptr<IFileSystemNotifier>&) override { return 0; }
  bool ReadFileSystem(const std::shared_ptr<IStreamWrapper>&, int32_t) override { return false; }
  void Clear() override {}
  std::shared_ptr<IFileEntry> FindMediaFile(const std::string&) override { return nullptr; }
  std::shared_ptr<IFileEntry> FindAnyFileEntry(const std::string&) override { return nullptr; }
  std::shared_ptr<IFolderEntry> FindAnyDirEntry(const std::string&) override { return nullptr; }
  bool RipToFolder(const std::shared_ptr<IStreamWrapper>&, const std::string&) override { return false; }
  int32_t GetNotifyTimeSlice() override { return 0; }
  void SetNotifyTimeSlice(int32_t) override {}
  int32_t ForEachFile(const TFileEntryCallback&) override { return 0; }
  int32_t RemoveFiles(const TFileEntryPredicate&) override { return 0; }
  int32_t ForEachFolder(const TFolderEntryCallback&) override { return 0; }
  int32_t RemoveFolders(const TFolderEntryPredicate&) override { return 0; }
  std::string GetVolumeId() override { return {}; }
  void SetFileAccessPrefix(const std::string&) override {}
  std::shared_ptr<IFolderEnumerator> EnumerateFolder(const std::string&) override { return nullptr; }
  std::shared_ptr<IFileList> GetAllFiles() override { return nullptr; }
  int64_t GetScannedFilestotalSize() override { return 0; }
};

TEST_F(ClusterStreams, ImageEntriesAndTheReadErrorTolerance) {
  auto fsys = std::make_shared<FakeFileSystem>();
  for (int p = 1; p <= 3; ++p) {
    const std::string name = "VTS_01_" + std::to_string(p) + ".VOB";
    fsys->folder_->entries_[name] = std::make_shared<FakeEntry>(name, 100 * p);
  }
  auto c = TFileCluster::CreateVobCluster(fsys, 1, false);
  EXPECT_EQ(fsys->asked_, "/VIDEO_TS");
  ASSERT_EQ(c->Count(), 3);
  EXPECT_EQ(c->size(), 600);
  EXPECT_EQ(c->GetFiles(2)->Cluster_offset(), 300);
  EXPECT_EQ(c->BaseDir(), "iso:/VIDEO_TS/");
  EXPECT_EQ(TFileCluster::CreateVobCluster(fsys, "VTS_01_2.VOB")->Count(), 2);

  struct Case {
    uint16_t tolerated;
    bool corrupted_after_first, corrupted_after_second;
  } cases[] = {{0, true, true}, {1, false, true}, {0xFFFF, false, false}};
  for (const auto& k : cases) {
    auto s = c->GetReadStream(false, k.tolerated);
    int calls = 0;
    s->OnUntoleratedError = [&](TFileClusterStream& sender) {
      EXPECT_EQ(&sender, s.get());
      ++calls;
    };
    std::string buf(150, '\0');
    ASSERT_EQ(s->Read(buf.data(), 150), 150);
    EXPECT_EQ(buf, std::string(150, 'i'));
    auto* entry = static_cast<FakeEntry*>(c->GetFiles(1)->IFile.get());
    entry->last_->fail_ = true;
    EXPECT_EQ(s->Read(buf.data(), 10), -1);
    EXPECT_EQ(s->Corrupted(), k.corrupted_after_first) << k.tolerated;
    EXPECT_EQ(s->Read(buf.data(), 10), -1);
    EXPECT_EQ(s->Corrupted(), k.corrupted_after_second) << k.tolerated;
    EXPECT_EQ(s->ErrorsReported(), 2);
    EXPECT_EQ(calls, int(k.corrupted_after_first) + int(k.corrupted_after_second));
  }
}

// ---------------------------------------------------------------- void

TEST_F(ClusterStreams, VoidStreamCountsWithoutStoring) {
  TFileCluster c;
  auto s = c.GetVoidStream();
  EXPECT_EQ(c.Stream(), s.get());
  EXPECT_EQ(s->Write("0123456789", 10), 10);
  EXPECT_EQ(s->Seek(0, TSeekOrigin::soEnd), 10);
  EXPECT_EQ(s->Seek(5, TSeekOrigin::soBeginning), 5);
  char buf[8] = {'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u'};
  EXPECT_EQ(s->Read(buf, 8), 5);
  EXPECT_EQ(std::string(buf, 8), "uuuuuuuu");
  EXPECT_EQ(s->Read(buf, 8), 0);
  EXPECT_EQ(s->Seek(50, TSeekOrigin::soBeginning), 10);
  EXPECT_TRUE(s->SetSize(-4));
  EXPECT_EQ(s->GetSize(), 0);
}

// ---------------------------------------------------------------- fragmented

TEST(FragmentedStream, ExtentsJoinEndToEnd) {
  const std::string image = pattern_bytes(210 * 2048, 9);
  TMemoryStream source(std::span(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
  Tfile_fragment a{100, 3, 5000}, b{10, 1, 2048};
  TFragmented_stream s(source, {a, b}, 0);
  EXPECT_EQ(s.GetSize(), 7048);
  std::string all(8000, '\0');
  EXPECT_EQ(s.Read(all.data(), 8000), 7048);
  EXPECT_EQ(all.substr(0, 7048), image.substr(100 * 2048, 5000) + image.substr(10 * 2048, 2048));
  EXPECT_EQ(s.Seek(5000, TSeekOrigin::soBeginning), 5000);
  char c = 0;
  EXPECT_EQ(s.Read(&c, 1), 1);
  EXPECT_EQ(c, image[20480]);
  EXPECT_EQ(s.Seek(-3, TSeekOrigin::soEnd), 7045);
  EXPECT_EQ(s.Seek(99999, TSeekOrigin::soCurrent), 7048);
  EXPECT_EQ(s.Read(&c, 1), 0);

  // Writes land in the extents, nowhere else.
  TFragmented_stream w(source, {Tfile_fragment{2, 1, 10}, Tfile_fragment{5, 1, 10}}, 1);
  EXPECT_EQ(w.Write("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26), 20);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(source.Memory()) + 2048, 10), "ABCDEFGHIJ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(source.Memory()) + 4 * 2048, 10), "KLMNOPQRST");
  EXPECT_EQ(source.Memory()[2048 + 10], static_cast<uint8_t>(image[2048 + 10]));

  TFragmented_stream one(source, {Tfile_fragment{100, 3, 5000}}, 0);
  EXPECT_TRUE(one.SetSize(6144));
  EXPECT_EQ(one.GetSize(), 6144);
  std::string grown(7000, '\0');
  EXPECT_EQ(one.Read(grown.data(), 7000), 6144);
  EXPECT_EQ(grown.substr(0, 6144), image.substr(100 * 2048, 6144));
  EXPECT_FALSE(s.SetSize(10));
}

TEST_F(ClusterStreams, FragmentedStreamReadsFilesOutOfAnXorrisoImage) {
  if (!have_tool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  const std::string one = pattern_bytes(10000, 21), two = pattern_bytes(4096 * 3 + 17, 22);
  put("tree/d/one.bin", one);
  put("tree/two.bin", two);
  test::run_shell("xorriso -outdev " + at("x.iso") + " -map " + at("tree") + " / >/dev/null 2>&1");
  ASSERT_TRUE(fs::exists(at("x.iso")));
  // "File data lba:  0 ,  start ,  blocks ,  size , 'path'" per extent.
  auto extents = [&](const std::string& path) {
    TFragment_Array out;
    std::istringstream lines(test::run_shell("xorriso -indev " + at("x.iso") + " -find " + path +
                                 " -exec report_lba -- 2>&1"));
    std::string line;
    while (std::getline(lines, line)) {
      unsigned xt = 0, lba = 0, blocks = 0;
      long long size = 0;
      if (std::sscanf(line.c_str(), "File data lba: %u , %u , %u , %lld", &xt, &lba, &blocks, &size) == 4)
        out.push_back(Tfile_fragment{lba, blocks, size});
    }
    return out;
  };
  const TFragment_Array e1 = extents("/d/one.bin"), e2 = extents("/two.bin");
  ASSERT_FALSE(e1.empty());
  ASSERT_FALSE(e2.empty());
  auto image = TQelFileStream::CreateToRead(at("x.iso"));
  ASSERT_TRUE(image->opened());
  {
    TFragmented_stream s(*image, e1, 0);
    EXPECT_EQ(read_all(s, 3000), one);
  }
  // Extents of two files read as one stream; the image stream is cloned, so
  // moving it meanwhile does not disturb the fragmented stream.
  TFragment_Array both = e2;
  both.insert(both.end(), e1.begin(), e1.end());
  TFragmented_stream s(*image, both, 0);
  EXPECT_NE(&s.Source_stream(), image.get());
  std::string first(5000, '\0');
  ASSERT_EQ(s.Read(first.data(), 5000), 5000);
  image->Seek(0, TSeekOrigin::soBeginning);
  EXPECT_EQ(first + read_all(s), two + one);
}

// ---------------------------------------------------------------- parts made by split

TEST_F(ClusterStreams, SplitPartsReadBackAsTheOriginal) {
  if (!have_tool("split") || !have_tool("sha256sum")) GTEST_SKIP() << "coreutils missing";
  put("src/rec.ts", pattern_bytes(300000, 31));
  test::run_shell("cd " + at("src") + " && split -d -a 3 -b 70000 rec.ts rec.ts. 2>&1");
  const std::string expected = test::run_shell("sha256sum " + at("src/rec.ts")).substr(0, 64);
  auto c = TFileCluster::CreateCluster(at("src/rec.ts.000"));
  ASSERT_EQ(c->Count(), 5);  // 4 x 70000 + 20000
  auto s = c->GetReadStream(true, 0);
  EXPECT_EQ(s->GetSize(), 300000);
  Tsha2 sha("sha256");
  const std::vector<uint8_t> digest = sha.hash(*s);
  std::string hex;
  for (uint8_t b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  EXPECT_EQ(hex, expected);
  s.reset();

  std::ofstream(at("src/rec.ts.002"), std::ios::binary | std::ios::app) << "more";
  try {
    c->GetReadStream(true, 0);
    FAIL() << "no exception";
  } catch (const EStreamError& e) {
    EXPECT_NE(std::string(e.what()).find("rec.ts.002\" has been modified or deleted"), std::string::npos);
  }
}

// ---------------------------------------------------------------- spanned sets

TEST_F(ClusterStreams, SpannedWriterAndReaderAgreeOnTheParts) {
  EXPECT_EQ(TFileCluster::CreateSpannedWriterStream(at("plan/c.img"), int64_t(1) << 30)->FileCluster().Count(), 2);
  EXPECT_EQ(TFileCluster::CreateSpannedWriterStream(at("plan/c.img"), 5)->FileCluster().Count(), 1);

  // Parts of 1000 bytes stand in for the 1 GiB ones.
  put("sp/cache.img", "");
  put("sp/cache03.img", "stale part of an older set");
  TFileCluster w;
  w.SetBaseDir(at("sp"));
  w.BuildSpannedWriterFileCluster("cache.img", 3, 1000);
  const std::string data = pattern_bytes(2500, 41);
  {
    auto s = w.GetRWStream();
    s->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  EXPECT_EQ(fs::file_size(at("sp/cache01.img")), 500u);
  fs::remove(at("sp/cache03.img"));  // the writer stream of the class removes these itself
  auto r = TFileCluster::CreateSpannedReaderStream(at("sp/cache.img"), true);
  EXPECT_EQ(r->FileCluster().Count(), 3);
  EXPECT_TRUE(r->Owned());
  EXPECT_EQ(read_all(*r), data);

  // A new set under the same name starts empty and leaves no older part behind.
  put("sp/cache02.img", "x");
  put("sp/cache03.img", "y");
  r.reset();
  {
    auto s = TFileCluster::CreateSpannedWriterStream(at("sp/cache.img"), 10);
    EXPECT_EQ(s->GetPosition(), 0);
    s->WriteBuffer("fresh", 5);
  }
  EXPECT_FALSE(fs::exists(at("sp/cache02.img")));
  EXPECT_FALSE(fs::exists(at("sp/cache03.img")));
  EXPECT_EQ(read_all(*TFileCluster::CreateSpannedReaderStream(at("sp/cache.img"), false)), "fresh");
}

// ---------------------------------------------------------------- a whole VOB part

// A buffer of `size` bytes whose contents repeat a period of `period` bytes,
// mapped from one small memory file so that a gigabyte costs a megabyte.
class RepeatingBuffer {
 public:
  RepeatingBuffer(size_t size, size_t period) : period_(period) {
    fd_ = memfd_create("qel_pattern", 0);
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(period)) != 0) return;
    pattern_ = pattern_bytes(period, 77);
    if (pwrite(fd_, pattern_.data(), period, 0) != static_cast<ssize_t>(period)) return;
    slots_ = (size + period - 1) / period;
    void* base = mmap(nullptr, slots_ * period, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(base);
    for (size_t i = 0; i < slots_; ++i)
      if (mmap(base_ + i * period, period, PROT_READ, MAP_SHARED | MAP_FIXED, fd_, 0) == MAP_FAILED) return;
    ok_ = true;
  }
  ~RepeatingBuffer() {
    if (base_) munmap(base_, slots_ * period_);
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  const uint8_t* data() const { return base_; }
  uint8_t at(uint64_t offset) const { return static_cast<uint8_t>(pattern_[offset % period_]); }
  // True when bytes equal the pattern from offset on.
  bool matches(uint64_t offset, const uint8_t* bytes, size_t n) const {
    while (n > 0) {
      const size_t in_period = offset % period_;
      const size_t run = std::min(n, period_ - in_period);
      if (std::memcmp(bytes, pattern_.data() + in_period, run) != 0) return false;
      bytes += run;
      offset += run;
      n -= run;
    }
    return true;
  }

 private:
  size_t period_;
  int fd_ = -1;
  std::string pattern_;
  size_t slots_ = 0;
  uint8_t* base_ = nullptr;
  bool ok_ = false;
};

// tmpfs when it has room, so that a gigabyte is written to memory, not disc.
std::string roomy_temp_parent() {
  struct statvfs v {};
  if (statvfs("/dev/shm", &v) == 0 && uint64_t(v.f_bavail) * v.f_frsize > (uint64_t(3) << 30)) return "/dev/shm";
  return "/tmp";
}

TEST(VobTitleSet, OneWriteFillsTheFirstPartExactlyAndStartsTheSecond) {
  const int64_t total = kVobPartMaxSize + 4096;
  RepeatingBuffer source(static_cast<size_t>(total), 257 * 4096);
  ASSERT_TRUE(source.ok());
  std::string tmpl = roomy_temp_parent() + "/qel_vob_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl + "/VIDEO_TS";
  {
    TFileCluster c;
    c.BuildVobWriterCluster(dir + "/VTS_01_1.VOB");
    auto s = c.GetRWStream();
    EXPECT_EQ(s->Write(source.data(), total), total);
    EXPECT_EQ(s->GetSize(), total);
    EXPECT_EQ(s->Seek(kVobPartMaxSize, TSeekOrigin::soBeginning), kVobPartMaxSize);
    EXPECT_EQ(s->CurrentFileIndex(), 0);
  }
  EXPECT_EQ(fs::file_size(dir + "/VTS_01_1.VOB"), 1073709056u);
  EXPECT_EQ(fs::file_size(dir + "/VTS_01_2.VOB"), 4096u);
  EXPECT_FALSE(fs::exists(dir + "/VTS_01_3.VOB"));
  // The parts laid end to end are the source.
  uint64_t offset = 0;
  bool same = true;
  std::vector<uint8_t> block(8 << 20);
  for (const char* part : {"/VTS_01_1.VOB", "/VTS_01_2.VOB"}) {
    std::ifstream in(dir + part, std::ios::binary);
    while (same && in) {
      in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
      const size_t n = static_cast<size_t>(in.gcount());
      same = source.matches(offset, block.data(), n);
      offset += n;
    }
  }
  EXPECT_TRUE(same);
  EXPECT_EQ(offset, uint64_t(total));
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

// ---------------------------------------------------------------- wrapper and hook

class RecordingHook : public IStreamHook {
 public:
  void after_read(IStreamWrapper&, int64_t offset, const void* buffer, int32_t count) override {
    log += "r" + std::to_string(offset) + ":" + std::string(static_cast<const char*>(buffer), count) + " ";
  }
  void before_write(IStreamWrapper&, int64_t offset, const void* buffer, int32_t count) override {
    log += "w" + std::to_string(offset) + ":" + std::string(static_cast<const char*>(buffer), count) + " ";
  }
  std::string log;
};

TEST_F(ClusterStreams, WrapperTellsItsHookOfEveryTransfer) {
  auto file = TQelFileStream::CreateToWrite(at("w/hooked.txt"), true, false);
  auto wrapper = std::make_shared<TQelIStream>(*file);
  EXPECT_EQ(wrapper->GetPath(), at("w/hooked.txt"));
  EXPECT_EQ(wrapper->GetNativeStream(), file.get());
  auto hook = std::make_shared<RecordingHook>();
  EXPECT_EQ(wrapper->RegisterHook(hook), 0);
  wrapper->write("abc", 3);
  TStream* native = wrapper->GetNativeStream();
  ASSERT_NE(native, file.get());
  native->WriteBuffer("de", 2);
  native->SetPosition(1);
  char buf[4] = {};
  EXPECT_EQ(native->Read(buf, 3), 3);
  wrapper->SetPosition(0);
  wrapper->ReadBuffer(buf, 2);
  EXPECT_EQ(hook->log, "w0:abc w3:de r1:bcd r0:ab ");
  EXPECT_EQ(wrapper->GetSize(), 5);
  wrapper->RegisterHook(nullptr);
  EXPECT_EQ(wrapper->GetNativeStream(), file.get());
}

// A wrapper without a native stream, handing out at most `step` bytes a read.
class ChunkOnlyWrapper : public TQelIStream {
 public:
  ChunkOnlyWrapper(std::unique_ptr<TStream> s) : TQelIStream(std::move(s)) {}
  TStream* GetNativeStream() override { return nullptr; }
  int32_t read(void* buffer, int32_t count) override {
    reads.push_back(count);
    return TQelIStream::read(buffer, count);
  }
  std::vector<int32_t> reads;
};

TEST_F(ClusterStreams, WrapperCopiesInChunksWithoutANativeSource) {
  const std::string data = pattern_bytes(70000, 51);
  auto src_mem = std::make_unique<TMemoryStream>(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  ChunkOnlyWrapper source(std::move(src_mem));
  auto target = std::make_shared<TQelIStream>(std::make_unique<TMemoryStream>());
  EXPECT_EQ(target->CopyFrom(&source, 0), 70000);
  EXPECT_EQ(source.reads, (std::vector<int32_t>{0x8000, 0x8000, 0x8000, 0x8000}));  // the last one came back empty
  EXPECT_EQ(target->GetSize(), 70000);
  source.SetPosition(0);
  source.reads.clear();
  EXPECT_EQ(target->CopyFrom(&source, 40000), 40000);
  EXPECT_EQ(source.reads, (std::vector<int32_t>{0x8000, 40000 - 0x8000}));
  EXPECT_EQ(target->CopyFrom(nullptr, 10), 0);
  // Between native streams: the class library copy.
  auto native_source = std::make_shared<TQelIStream>(std::make_unique<TMemoryStream>(
      std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size())));
  auto sink = std::make_shared<TQelIStream>(std::make_unique<TMemoryStream>());
  EXPECT_EQ(sink->CopyFrom(native_source.get(), 0), 70000);
  sink->SetPosition(0);
  std::string back(70000, '\0');
  sink->ReadBuffer(back.data(), 70000);
  EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace qel
