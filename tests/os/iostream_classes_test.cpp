#include "os/iostream_classes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/rtl_exceptions.h"
#include "platform/win_errors.h"
#include "os_temp_folder_test.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

class FileStreams : public test::TempFolderTest {
 protected:
  std::string contents(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(FileStreams, MissingFileGivesAClosedStreamNotAnException) {
  auto s = TQelFileStream::CreateToRead(at("missing.ifo"));
  EXPECT_FALSE(s->opened());
  EXPECT_EQ(s->last_error(), int32_t(ERROR_FILE_NOT_FOUND));
  EXPECT_THROW(TQelFileStream(at("x"), static_cast<EFileAccess>(8), EFileShareMode::share_deny,
                              EFileOpenMode::fom_open_existing, {}),
               EArgumentException);
}

TEST_F(FileStreams, WriteIntoNewFoldersThenReadBack) {
  const std::string path = at("a/b/VIDEO_TS.IFO");
  {
    auto w = TQelFileStream::CreateToWrite(path, false, false);
    ASSERT_TRUE(w->opened());
    EXPECT_EQ(w->GetPath(), path);
    EXPECT_EQ(w->GetBaseDir(), at("a/b/"));
    w->WriteBuffer("DVDVIDEO-VMG", 12);
    EXPECT_EQ(w->GetSize(), 12);
    EXPECT_TRUE(w->SetSize(8));
    EXPECT_EQ(w->GetPosition(), 12);  // a size change leaves the position
  }
  auto r = TQelFileStream::CreateToRead(path);
  ASSERT_TRUE(r->opened());
  char buf[16] = {};
  EXPECT_EQ(r->Read(buf, sizeof buf), 8);
  EXPECT_EQ(std::string(buf, 8), "DVDVIDEO");
}

TEST_F(FileStreams, NoRetryFailsAtOnceOnAHeldFile) {
  const std::string path = at("held.vob");
  auto holder = TQelFileStream::CreateToWrite(path, false, false);
  ASSERT_TRUE(holder->opened());
  auto t0 = std::chrono::steady_clock::now();
  auto second = TQelFileStream::CreateToWrite(path, false, true);
  EXPECT_FALSE(second->opened());
  EXPECT_EQ(second->last_error(), int32_t(ERROR_SHARING_VIOLATION));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
}

TEST_F(FileStreams, FailedTransfersRaiseOrReturnMinusOne) {
  std::ofstream(at("ro.bin")) << "abc";
  auto s = TQelFileStream::CreateToRead(at("ro.bin"));
  ASSERT_TRUE(s->opened());
  try {
    s->Write("x", 1);
    FAIL() << "no exception";
  } catch (const EStreamError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("File \"" + at("ro.bin") + "\" encountered an error 0x"), std::string::npos) << msg;
    EXPECT_NE(msg.find("\r\nApp. info: write failure"), std::string::npos) << msg;
  }
  s->set_ignore_error(true);
  EXPECT_EQ(s->Write("x", 1), -1);
  EXPECT_NE(s->last_error(), 0);
  EXPECT_EQ(contents(at("ro.bin")), "abc");
}

TEST_F(FileStreams, TemporaryDeleteOnCloseAndPreallocate) {
  const std::string path = at("t/tmp.bin");
  {
    auto t = TQelFileStream::CreateTemporary(path, true);
    ASSERT_TRUE(t->opened());
    EXPECT_TRUE(t->delete_on_close());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(t->Preallocate(4096));
    EXPECT_EQ(t->GetSize(), 4096);
    EXPECT_TRUE(t->Preallocate(100));  // smaller: unchanged
    EXPECT_EQ(t->GetSize(), 4096);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileStreams, CloneNeverEmptiesTheFile) {
  const std::string path = at("c.bin");
  auto w = TQelFileStream::CreateToWrite(path, true, false);
  w->WriteBuffer("123456", 6);
  auto clone = w->Clone();
  ASSERT_TRUE(clone->opened());
  EXPECT_EQ(clone->GetSize(), 6);
}

TEST_F(FileStreams, BufferedWindowKeepsUntouchedBytes) {
  const std::string path = at("buf.bin");
  std::ofstream(path, std::ios::binary) << std::string(200, 'x');
  {
    TQELCachedFileStream s(path, EFileAccess::rw_access, EFileShareMode::share_allow_read,
                           EFileOpenMode::fom_open_existing, {}, 64);
    ASSERT_TRUE(s.opened());
    s.WriteBuffer("0123456789", 10);
    EXPECT_EQ(s.Seek(100, TSeekOrigin::soBeginning), 100);
    s.WriteBuffer("ABCDEFGHIJ", 10);
    EXPECT_EQ(s.GetSize(), 200);  // the length on disk
    char c = 0;
    EXPECT_EQ(s.Seek(5, TSeekOrigin::soBeginning), 5);
    EXPECT_EQ(s.Read(&c, 1), 1);
    EXPECT_EQ(c, '5');
    // A transfer as large as the window goes straight to the file.
    std::string big(64, 'B');
    EXPECT_EQ(s.Seek(130, TSeekOrigin::soBeginning), 130);
    EXPECT_EQ(s.Write(big.data(), 64), 64);
    EXPECT_EQ(s.Seek(0, TSeekOrigin::soEnd), 200);
  }
  std::string expected = "0123456789" + std::string(90, 'x') + "ABCDEFGHIJ" + std::string(20, 'x') +
                         std::string(64, 'B') + std::string(6, 'x');
  EXPECT_EQ(contents(path), expected);
}

TEST_F(FileStreams, BufferedSizeCountsBytesNotYetFlushed) {
  const std::string path = at("grow.bin");
  std::ofstream(path, std::ios::binary) << std::string(20, 'x');
  TQELCachedFileStream s(path, EFileAccess::rw_access, EFileShareMode::share_allow_read,
                         EFileOpenMode::fom_open_existing, {}, 64);
  ASSERT_TRUE(s.opened());
  EXPECT_EQ(s.Seek(15, TSeekOrigin::soBeginning), 15);
  s.WriteBuffer("0123456789", 10);
  EXPECT_EQ(fs::file_size(path), 20u);  // still in the window
  EXPECT_EQ(s.GetSize(), 25);
  EXPECT_EQ(s.Seek(0, TSeekOrigin::soEnd), 25);
  EXPECT_EQ(fs::file_size(path), 25u);
}

TEST_F(FileStreams, OpeningRoutines) {
  std::unique_ptr<TQelFileStream> s;
  EXPECT_FALSE(open_file_stream(at("none"), s, 1, false));
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(get_last_error(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(open_rw_file_stream(at("d1/d2/log.txt"), s, 1, true));
  ASSERT_NE(dynamic_cast<TQELCachedFileStream*>(s.get()), nullptr);
  EXPECT_EQ(static_cast<TQELCachedFileStream*>(s.get())->BufferSize(), 32678u);
  s->WriteBuffer("line\n", 5);
  s.reset();
  EXPECT_EQ(contents(at("d1/d2/log.txt")), "line\n");
  EXPECT_TRUE(open_file_stream(at("d1/d2/log.txt"), s, 2, false));
  EXPECT_FALSE(open_file_stream(at("d1/d2/log.txt"), s, 3, false));
  EXPECT_EQ(s, nullptr);
}

}  // namespace
}  // namespace qel
